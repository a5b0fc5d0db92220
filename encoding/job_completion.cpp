#include "encoding/job_completion.h"

#include "app/job_phases.h"
#include "encoding/encoder_run.h"
#include "platform/system/files.h"

namespace quenlay {

void ProgressTimerTick(ProgramState& state, WindowPort& port, const EncoderRun& run) {
  if (state.encoderRunning == 1) {
    int position = port.Progress() + 1;
    if (position < kFallbackThreshold) position = ++state.progressCounter;
    port.SetProgress(position >= kHighestRunningPosition ? kHighestRunningPosition : position);
  }
  // Read again: a worker that ended since the first read is completed now.
  if (state.encoderRunning == 0) FinishJob(state, port, run);
}

void FinishJob(ProgramState& state, WindowPort& port, const EncoderRun& run) {
  port.StopTimer(kProgressTimerId);
  port.SetProgress(100);
  SetIdleState(state, port, true);
  port.RepaintNow();

  if (!run.made) {
    // No new movie (a failed run, or one that wrote nothing): whatever the
    // encoder wrote went with its partial file, an earlier movie of the name
    // is untouched, and the temporary files are of no use to anyone.
    platform::DeleteFile(state.intermediatePath);
    platform::DeleteFile(state.encoderPath);
    return;
  }
  const std::optional<uint64_t> size = platform::FileSize(state.outputPath);
  if (!size || *size == 0) return;

  port.Pause(kFinishPause);
  platform::DeleteFile(state.intermediatePath);
  platform::DeleteFile(state.encoderPath);
  if (state.encoderConfirmed == 1) {
    port.ShowMessage(QStringLiteral("The movie has been created successfully!"), QStringLiteral("Congratulation"),
                     MessageButtons::kOk, MessageIcon::kNone);
  } else {
    port.ShowMessage(QStringLiteral("The movie has been created."), QString(), MessageButtons::kOk,
                     MessageIcon::kNone);
  }
  port.SetProgress(0);
}

}  // namespace quenlay
