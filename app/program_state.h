// The state of the running program: the inputs of the next movie, the paths
// of a job and the flags the window shares with a job's worker thread. The
// main window owns the one instance; the job phases read and write it.
//
// Paths are native byte strings (UTF-8 as far as they are text) with "/" as
// separator; folders end in "/" except `systemFolder`. The std::atomic<int>
// flags (0 or 1) may be read and written from any thread; every other field
// belongs to the window's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "options/movie_options.h"

namespace quenlay {

class WindowPort;

struct ProgramState {
  std::vector<std::string> photoPaths;  // in movie order, entry i = row i of the list
  std::vector<std::string> musicPaths;  // the first entry is the music used
  MovieOptions options;

  std::string outputExtension = "mp4";
  std::string outputPath;        // the final movie, set by ValidateOutputPath
  std::string outputFolder;
  std::string intermediatePath;  // outputFolder + "TempData.avi"
  std::string encoderPath;       // where the encoder program is written and run
  std::string windowsFolder;
  std::string systemFolder;
  std::string programFolder;

  std::atomic<int> stopRequested{0};     // the window is closing
  std::atomic<int> jobActive{0};         // set and cleared only by SetIdleState
  std::atomic<int> encoderRunning{0};    // the encoder phase of a job runs
  std::atomic<int> encoderConfirmed{0};  // the encoder finished the movie
  int progressCounter = 0;               // fallback position of the encoder phase
  std::atomic<int> installerActive{0};   // a codec installer runs
  pid_t installerProcess = 0;
  int compressAudio = 1;                 // compress the music track
};

// The one switch between the idle and the busy window: sets `jobActive` to
// the opposite of `idle` and has the port show the state (busy: GO disabled
// and reading "Processing", the editing buttons disabled; idle: all enabled
// and the progress bar at 0). Window thread only.
void SetIdleState(ProgramState& state, WindowPort& port, bool idle);

}  // namespace quenlay
