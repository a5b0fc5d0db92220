// The job phases of the program: the composition given at construction, and
// the encoder phase with its worker thread, progress timer, completion and
// stop.
//
// The window's thread calls every function. The worker uses the ProgramState
// and the WindowPort given to StartEncodeWorker until it is joined; StopJob,
// the next StartEncodeWorker or the destructor joins it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "app/job_phases.h"
#include "encoding/encoder_run.h"

namespace quenlay {

class MovieJobPhases : public JobPhases {
 public:
  // Writes the intermediate file (JobPhases::ComposeIntermediateMovie's
  // contract).
  using Composer = std::function<bool(ProgramState&, WindowPort&)>;

  explicit MovieJobPhases(Composer composer);
  // Ends a running encoder and joins the worker. A worker that may be
  // waiting on a message box must have been stopped by StopJob before.
  ~MovieJobPhases() override;
  MovieJobPhases(const MovieJobPhases&) = delete;
  MovieJobPhases& operator=(const MovieJobPhases&) = delete;

  bool ComposeIntermediateMovie(ProgramState& state, WindowPort& port) override;
  // Joins the previous job's worker (dispatching the window's messages
  // while it still waits for a box) and starts EncodeWorker on a new thread.
  void StartEncodeWorker(ProgramState& state, WindowPort& port) override;
  void OnProgressTimer(ProgramState& state, WindowPort& port) override;
  // Harmless without a job. Answers the boxes the worker waits on (so the
  // join cannot wait for the window's own thread), ends the encoder process
  // when it runs, and joins the worker, also one that has already cleared
  // `encoderRunning`. A run it cut short leaves no movie and no encoder
  // program behind: both are deleted.
  void StopJob(ProgramState& state, WindowPort& port) override;

  // Whether the last job's encoder put a new movie at `outputPath`.
  bool MadeMovie() const { return run_.made != 0; }

  // The verdict of the last run (for tests and the batch front end).
  const EncoderRun& Run() const { return run_; }
  // Hands the encoder's console text of every later run, as it arrives, to
  // `observer` on the worker thread. Not while a worker runs.
  void ObserveEncoderText(ConsoleTextObserver observer) { run_.onConsoleText = std::move(observer); }

 private:
  Composer composer_;
  EncoderRun run_;
  std::thread worker_;
  std::atomic<bool> workerDone_{false};  // the worker's procedure has returned
};

}  // namespace quenlay
