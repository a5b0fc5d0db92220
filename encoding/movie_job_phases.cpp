#include "encoding/movie_job_phases.h"

#include <chrono>

#include "encoding/job_completion.h"
#include "platform/system/files.h"

namespace quenlay {

MovieJobPhases::MovieJobPhases(Composer composer) : composer_(std::move(composer)) {}

MovieJobPhases::~MovieJobPhases() {
  run_.encoder.End();
  if (worker_.joinable()) worker_.join();
}

bool MovieJobPhases::ComposeIntermediateMovie(ProgramState& state, WindowPort& port) {
  return composer_(state, port);
}

void MovieJobPhases::StartEncodeWorker(ProgramState& state, WindowPort& port) {
  // The last job's worker has cleared `encoderRunning`, but may still wait
  // for its failure box, which only this thread can show: dispatch until it
  // has been answered.
  while (worker_.joinable() && !workerDone_) {
    port.DispatchMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (worker_.joinable()) worker_.join();
  run_.encoder.Reset();
  run_.failed = 0;
  workerDone_ = false;
  worker_ = std::thread([this, &state, &port] {
    EncodeWorker(state, port, run_);
    workerDone_ = true;
  });
}

void MovieJobPhases::OnProgressTimer(ProgramState& state, WindowPort& port) { ProgressTimerTick(state, port, run_); }

void MovieJobPhases::StopJob(ProgramState& state, WindowPort& port) {
  if (!worker_.joinable()) return;
  port.EndWorkerMessages();
  run_.encoder.End();
  worker_.join();
  // The worker deleted the encoder's partial movie; an earlier movie at
  // `outputPath` stays.
  if (run_.encoder.EndedOne()) platform::DeleteFile(state.encoderPath);
}

}  // namespace quenlay
