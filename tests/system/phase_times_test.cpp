/*
 * Checks the per-phase time counters. Each ScopedPhase adds one entry, plus the processor and wall
 * time of its scope, to its phase, but only while collection is on. Nested scopes count for the
 * innermost phase only, totals from several threads add up, and AddPhaseTime adds outside figures
 * unchanged. Totals carry over between tests, so each test compares before and after values.
 */
#include "platform/system/phase_times.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <thread>

namespace {

using platform::Phase;
using platform::PhaseTimeOf;
using platform::ScopedPhase;

// Keeps the calling thread busy for about `nanoseconds` of its own processor time.
void Spin(int64_t nanoseconds) {
  timespec start{}, now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  // volatile keeps the loop from being removed as having no effect. The clock is read only once
  // every 1000 additions, so reading it takes a small share of the time.
  volatile uint64_t sink = 0;
  do {
    for (int i = 0; i < 1000; ++i) sink = sink + i;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) * 1'000'000'000ll + (now.tv_nsec - start.tv_nsec) < nanoseconds);
}

class PhaseTimesTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::EnablePhaseTimes(false); }
};

TEST_F(PhaseTimesTest, NothingIsCountedWhileCollectionIsOff) {
  platform::EnablePhaseTimes(false);
  const platform::PhaseTotal before = PhaseTimeOf(Phase::kRendering);
  {
    ScopedPhase phase(Phase::kRendering);
    Spin(2'000'000);
  }
  platform::AddPhaseTime(Phase::kRendering, 1'000'000, 1'000'000);
  const platform::PhaseTotal after = PhaseTimeOf(Phase::kRendering);
  EXPECT_EQ(after.entries, before.entries);
  EXPECT_EQ(after.cpuNanoseconds, before.cpuNanoseconds);
  EXPECT_EQ(after.wallNanoseconds, before.wallNanoseconds);
}

// The multiplexer's work inside the compressor's is the multiplexer's only:
// an inner phase pauses the outer one, and the outer resumes after it.
TEST_F(PhaseTimesTest, AnInnerPhasePausesTheOuterOne) {
  platform::EnablePhaseTimes(true);
  const platform::PhaseTotal outerBefore = PhaseTimeOf(Phase::kIntermediateCompression);
  const platform::PhaseTotal innerBefore = PhaseTimeOf(Phase::kAviWriting);
  {
    ScopedPhase outer(Phase::kIntermediateCompression);
    Spin(5'000'000);
    {
      ScopedPhase inner(Phase::kAviWriting);
      Spin(60'000'000);
    }
    Spin(5'000'000);
  }
  const platform::PhaseTotal outerAfter = PhaseTimeOf(Phase::kIntermediateCompression);
  const platform::PhaseTotal innerAfter = PhaseTimeOf(Phase::kAviWriting);
  const int64_t outerCpu = outerAfter.cpuNanoseconds - outerBefore.cpuNanoseconds;
  const int64_t innerCpu = innerAfter.cpuNanoseconds - innerBefore.cpuNanoseconds;
  EXPECT_EQ(outerAfter.entries - outerBefore.entries, 1);
  EXPECT_EQ(innerAfter.entries - innerBefore.entries, 1);
  EXPECT_GE(innerCpu, 60'000'000);
  // Both stretches of the outer phase, before and after the inner one, and not the inner one.
  EXPECT_GE(outerCpu, 10'000'000);
  // The outer phase spun only 10 ms itself, so a figure near the inner 60 ms would mean the inner
  // stretch was counted for it too.
  EXPECT_LT(outerCpu, 60'000'000);
  // Wall time is only required to reach half the processor time, a loose bound that checks it is
  // recorded at all.
  EXPECT_GE(innerAfter.wallNanoseconds - innerBefore.wallNanoseconds, innerCpu / 2);
}

TEST_F(PhaseTimesTest, ThreadsAddUpAndAnotherProcessesTimeIsAddedAsGiven) {
  platform::EnablePhaseTimes(true);
  const platform::PhaseTotal before = PhaseTimeOf(Phase::kPhotoDecoding);
  auto work = [] {
    ScopedPhase phase(Phase::kPhotoDecoding);
    Spin(20'000'000);
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  const platform::PhaseTotal afterThreads = PhaseTimeOf(Phase::kPhotoDecoding);
  EXPECT_EQ(afterThreads.entries - before.entries, 2);
  // Two threads of 20 ms each must give at least 40 ms, so the figures of both threads are added,
  // not one replacing the other.
  EXPECT_GE(afterThreads.cpuNanoseconds - before.cpuNanoseconds, 40'000'000);

  const platform::PhaseTotal encoderBefore = PhaseTimeOf(Phase::kFinalEncoding);
  // The second argument is wall time and the third processor time; 5 s of processor against 3 s of
  // wall is accepted as given.
  platform::AddPhaseTime(Phase::kFinalEncoding, 3'000'000'000, 5'000'000'000);
  const platform::PhaseTotal encoderAfter = PhaseTimeOf(Phase::kFinalEncoding);
  EXPECT_EQ(encoderAfter.wallNanoseconds - encoderBefore.wallNanoseconds, 3'000'000'000);
  EXPECT_EQ(encoderAfter.cpuNanoseconds - encoderBefore.cpuNanoseconds, 5'000'000'000);
  EXPECT_EQ(encoderAfter.entries - encoderBefore.entries, 1);
}

}  // namespace
