// The encoder run of a movie job: on a worker thread, the encoder program is
// written out, run on the intermediate file with a fixed command line, its
// console text read until the pipe breaks and the run judged by that text.
// The worker reports only through ProgramState's flags (`encoderRunning`,
// `encoderConfirmed`), the job's EncoderRun and the message "Failed to
// create the movie.", which it shows through the window port (on the
// window's thread, the worker waiting).
#pragma once

#include <QString>
#include <atomic>
#include <string>

#include "app/program_state.h"
#include "app/window_port.h"
#include "encoding/console_capture.h"

namespace quenlay {

// What one job's worker shares with the window's thread besides the flags
// of ProgramState.
struct EncoderRun {
  RunningProcess encoder;      // the encoder while it runs; the close ends it
  std::atomic<int> failed{0};  // the worker reported "Failed to create the movie."
  std::atomic<int> made{0};    // this run's movie stands at `outputPath`
  // Sees the encoder's console text as it arrives, on the worker thread
  // (a front end that shows the encoder's own progress). Set while no
  // worker runs.
  ConsoleTextObserver onConsoleText;
};

inline const QString kEncodeFailedMessage = QStringLiteral("Failed to create the movie.");

// The encoder's command line: the quoted encoder program, " -i ", the quoted
// intermediate file and a blank; with `highQuality` " -s " and the frame size
// as "<width>X<height>"; the fixed options (two blanks before "-mbd"); a
// blank and the quoted output file. Paths are quoted so that splitting the
// line gives each back exactly, whatever it holds (a quote inside, a
// backslash at its end).
std::string EncoderCommandLine(const ProgramState& state);
// The same, writing to `outputFile` instead of `outputPath`.
std::string EncoderCommandLine(const ProgramState& state, const std::string& outputFile);

// Where the encoder writes the movie until it is complete: a hidden name in
// the movie's folder that keeps its extension (the container follows it),
// "/out/.movie.partial.mp4" for "/out/movie.mp4". Only a complete movie is
// renamed to `outputPath`, so an earlier movie of that name is replaced by a
// whole one or not at all, and a failed run leaves nothing under the name.
std::string PartialMoviePath(const std::string& outputPath);

// What follows "Failed to create the movie." after a run the encoder judged
// failed: its last error line ("The encoder ended with: Error writing
// trailer of /out/.movie.partial.mp4: No space left on device"); without
// one, its last line, or that it stopped in the middle when that is
// progress; "" when it wrote nothing.
QString EncoderFailureCause(const QString& captured);
// The encoder's working folder: `programFolder` without trailing white
// space and without one trailing "/" or "\".
std::string EncoderWorkingFolder(const std::string& programFolder);

// Writes the encoder program's image (the resource "SpecBmp" 207) to `path`,
// executable, replacing a file that is there (a new file renamed over it, so
// a copy still running elsewhere is not disturbed and a failed write leaves
// no half-written program). False when the resource is missing or the file
// cannot be written.
bool WriteEncoderProgram(const std::string& path);

// The job routine on the worker thread. Returns 1 when the run ended without
// a reported failure (confirmed, unconfirmed, skipped on a stop request, or
// ended by the close) and 0 when it showed "Failed to create the movie.".
// The encoder writes PartialMoviePath; a confirmed run's file (or an
// unconfirmed run's non-empty one) is renamed over `outputPath` and
// `run.made` set; every other run deletes it.
// Every way out clears `encoderRunning`; the verdict (`encoderConfirmed`,
// `run.failed`) is set before that, so the window's completion never sees a
// cleared `encoderRunning` without it. The failure message comes after.
int EncodeMovie(ProgramState& state, WindowPort& port, EncoderRun& run);

// The worker thread's procedure: EncodeMovie's result.
int EncodeWorker(ProgramState& state, WindowPort& port, EncoderRun& run);

}  // namespace quenlay
