// Running a console program and reading what it writes, for the encoder
// run: the program's standard output and standard error go into one pipe
// that is read until it breaks.
#pragma once

#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class Process;
}

namespace quenlay {

// The child a worker runs, held so that another thread can end it.
// The worker Adopts the process it started and Releases it once it is done
// with it; End may come from any thread at any time, before, during or after
// the run. Thread-safe; `mutex_` guards every field.
class RunningProcess {
 public:
  // Ends the process held now (and its process group) and, from now on,
  // every process adopted later, at once. Returns at once when nothing is
  // held.
  void End();
  // True when End or Adopt ended a process that had been started.
  bool EndedOne() const;
  // Forgets an earlier End, for a new run. Nothing may be held.
  void Reset();

  // The process is held until Release. False when End came first: the
  // process has then been ended already.
  bool Adopt(platform::Process* process);
  // Waits until the held process has ended, in short turns so that End can
  // still come in between, and reaps it.
  void WaitForExit();
  void Release();

 private:
  mutable std::mutex mutex_;
  platform::Process* process_ = nullptr;
  bool ending_ = false;
  bool endedOne_ = false;
};

// Runs "program arguments" (the two texts joined by one blank) as a command
// line, split the way the original platform splits one, without a shell, in
// `workingFolder` (empty: the caller's), with standard input empty and
// standard output and error both into one pipe. Reads the pipe in chunks of
// at most 100 bytes until it breaks, decoding UTF-8 with one decoder for the
// whole run (a character cut by a chunk's end is completed by the next).
// Chunks are dropped until one holds "["; that chunk and all later ones make
// the captured text. A program that cannot be started gives an empty text.
// `running`, when given, holds the process while it runs. `onText`, when
// given, sees every decoded chunk as it arrives, the dropped ones too, on
// the calling thread.
using ConsoleTextObserver = std::function<void(QStringView chunk)>;
QString RunConsoleCapture(const std::string& program, const std::string& arguments,
                          const std::string& workingFolder, RunningProcess* running = nullptr,
                          const ConsoleTextObserver& onText = {});

}  // namespace quenlay
