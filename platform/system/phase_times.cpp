/*
 * Adds up, per phase, the wall time and this thread's CPU time in nanoseconds, in one set of
 * relaxed atomic totals for the whole process. ScopedPhase keeps each thread's open phase and the
 * clock readings of its last switch in thread-local state. On entry it charges the paused outer
 * phase up to now, and on exit it charges the inner phase and restarts the readings so the outer
 * one resumes. AddPhaseTime writes time measured elsewhere straight into the totals.
 */
#include "platform/system/phase_times.h"

#include <time.h>

#include <atomic>

namespace platform {
namespace {

// Phase values index totals directly, so valid indexes run from 0 to kCount - 1.
constexpr int kPhases = static_cast<int>(Phase::kCount);

struct Totals {
  std::atomic<int64_t> wall{0};
  std::atomic<int64_t> cpu{0};
  std::atomic<int64_t> entries{0};
};

std::atomic<bool> collecting{false};
Totals totals[kPhases];

// The phase this thread is in and since when.
struct ThreadPhase {
  int current = -1;
  int64_t wallStart = 0;
  int64_t cpuStart = 0;
};
// A current of -1 means no phase is open on this thread; the start readings are those of the last
// switch, not of the phase's entry.
thread_local ThreadPhase threadPhase;

int64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  // For example, 2 s and 500 ns give 2000000500.
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Adds time without counting an entry, so resuming an outer phase is not counted as another entry.
void Charge(int phase, int64_t wall, int64_t cpu) {
  totals[phase].wall.fetch_add(wall, std::memory_order_relaxed);
  totals[phase].cpu.fetch_add(cpu, std::memory_order_relaxed);
}

}  // namespace

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kPhotoDecoding: return "photo decoding";
    case Phase::kRendering: return "rendering";
    case Phase::kMusicDecoding: return "music decoding";
    case Phase::kIntermediateCompression: return "intermediate compression";
    case Phase::kAviWriting: return "AVI writing";
    case Phase::kFinalEncoding: return "final encoding";
    case Phase::kCount: break;
  }
  return "?";
}

void EnablePhaseTimes(bool enabled) { collecting.store(enabled, std::memory_order_relaxed); }

bool PhaseTimesEnabled() { return collecting.load(std::memory_order_relaxed); }

PhaseTotal PhaseTimeOf(Phase phase) {
  const Totals& t = totals[static_cast<int>(phase)];
  return {t.wall.load(std::memory_order_relaxed), t.cpu.load(std::memory_order_relaxed),
          t.entries.load(std::memory_order_relaxed)};
}

void AddPhaseTime(Phase phase, int64_t wallNanoseconds, int64_t cpuNanoseconds) {
  if (!PhaseTimesEnabled()) return;
  Charge(static_cast<int>(phase), wallNanoseconds, cpuNanoseconds);
  totals[static_cast<int>(phase)].entries.fetch_add(1, std::memory_order_relaxed);
}

ScopedPhase::ScopedPhase(Phase phase) {
  // The flag is read only here; active_ keeps the destructor in step even if collection is
  // switched off meanwhile.
  if (!PhaseTimesEnabled()) return;
  active_ = true;
  const int64_t wall = Nanoseconds(CLOCK_MONOTONIC);
  const int64_t cpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  ThreadPhase& state = threadPhase;
  outer_ = state.current;
  // For example, rendering entered at 10 ms with a nested phase entered at 14 ms charges rendering
  // 4 ms here.
  if (outer_ >= 0) Charge(outer_, wall - state.wallStart, cpu - state.cpuStart);
  state.current = static_cast<int>(phase);
  state.wallStart = wall;
  state.cpuStart = cpu;
  totals[state.current].entries.fetch_add(1, std::memory_order_relaxed);
}

ScopedPhase::~ScopedPhase() {
  if (!active_) return;
  const int64_t wall = Nanoseconds(CLOCK_MONOTONIC);
  const int64_t cpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  ThreadPhase& state = threadPhase;
  if (state.current >= 0) Charge(state.current, wall - state.wallStart, cpu - state.cpuStart);
  state.current = outer_;
  // Continuing the example, the inner phase ends at 20 ms and rendering at 25 ms, so rendering
  // gets 4 + 5 = 9 ms in all.
  state.wallStart = wall;
  state.cpuStart = cpu;
}

}  // namespace platform
