// Where the time of a movie job goes: the components mark the stretches of
// their work with ScopedPhase, and a front end that wants to know (the batch
// front end's hidden timing option) switches the collection on and reads the
// totals at the end. Off by default, when a mark costs one relaxed load.
//
// Time is counted exclusively per thread: a phase entered inside another
// (the compressor handing a packet to the multiplexer) pauses the outer one
// until it ends, so the phases of one thread never count the same time
// twice. Phases of different threads overlap in wall time; their thread CPU
// times add up to what the process spent in them.
//
// Thread-safe: marks are made from any thread; totals are relaxed atomics.
#pragma once

#include <cstdint>

namespace platform {

enum class Phase : int {
  kPhotoDecoding,           // reading photos and reducing them to the frame's scale
  kRendering,               // fitting photos into the frame, composing and delivering frames
  kMusicDecoding,           // decoding and converting the music for the audio stream
  kIntermediateCompression, // the video and audio compressors of the intermediate file
  kAviWriting,              // the AVI multiplexer and the file writer
  kFinalEncoding,           // the external encoder (its process's own CPU time)
  kCount
};

struct PhaseTotal {
  int64_t wallNanoseconds = 0;
  int64_t cpuNanoseconds = 0;
  int64_t entries = 0;
};

// A short lower-case name ("photo decoding").
const char* PhaseName(Phase phase);

void EnablePhaseTimes(bool enabled);
bool PhaseTimesEnabled();
PhaseTotal PhaseTimeOf(Phase phase);
// Adds time measured outside ScopedPhase (another process's CPU time);
// ignored while collection is off.
void AddPhaseTime(Phase phase, int64_t wallNanoseconds, int64_t cpuNanoseconds);

// Counts the time from construction to destruction to `phase`, on this
// thread, minus the phases entered inside it. Scopes nest strictly.
class ScopedPhase {
 public:
  explicit ScopedPhase(Phase phase);
  ~ScopedPhase();
  ScopedPhase(const ScopedPhase&) = delete;
  ScopedPhase& operator=(const ScopedPhase&) = delete;

 private:
  bool active_ = false;
  int outer_ = -1;  // the phase this one paused, -1 for none
};

}  // namespace platform
