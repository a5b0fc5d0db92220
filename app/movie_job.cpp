#include "app/movie_job.h"

#include "platform/system/files.h"
#include "platform/system/prefix.h"

namespace quenlay {
namespace {

std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.pop_back();
  return text;
}

}  // namespace

OutputPathCheck ValidateOutputField(ProgramState& state, WindowPort& port, QString& fieldText,
                                    const std::function<void(const QString&)>& showField) {
  const OutputEnvironment environment{platform::WindowsFolder(), platform::HomeFolder(), state.outputExtension};
  OutputLocation location{state.outputPath, state.outputFolder, state.intermediatePath};
  const OutputPathCheck check = ValidateOutputPath(fieldText, environment, location);
  if (showField) showField(fieldText);
  if (check != OutputPathCheck::kValid) {
    ShowAppMessage(port, OutputPathMessage(check, fieldText, location));
    return check;
  }
  state.outputPath = location.outputPath;
  state.outputFolder = location.outputFolder;
  state.intermediatePath = location.intermediatePath;
  return check;
}

bool StartMovieJob(ProgramState& state, WindowPort& port, JobPhases& phases) {
  if (!CheckJobInputs(state, port)) return false;
  if (!phases.ComposeIntermediateMovie(state, port)) return false;
  // A close confirmed while the composition dispatched messages: the window
  // is going, so no encoder phase starts even if the file got finished.
  if (state.stopRequested) return false;

  // An earlier movie at `outputPath` stays until the encoder has made the
  // new one complete, which then replaces it (EncodeMovie).
  state.encoderRunning = 1;
  state.progressCounter = kEncoderStartPosition;
  port.Pause(kEncoderStartPause);
  port.StartTimer(kProgressTimerId, kProgressTimerPeriod,
                  [&state, &port, &phases] { phases.OnProgressTimer(state, port); });
  port.SetProgress(kEncoderStartPosition);
  phases.StartEncodeWorker(state, port);
  return true;
}

void CleanUpJob(ProgramState& state, WindowPort& port, JobPhases& phases, CodecEnvironment& codecs) {
  state.stopRequested = 1;
  // The encoder process and the worker end before anything else: the file
  // below is free then, and nothing runs on once the window has gone. The
  // worker may have cleared `encoderRunning`, or the job may have finished
  // already, while it still waits on a box: it is joined all the same.
  phases.StopJob(state, port);
  if (state.jobActive) {
    const std::string path = TrimTrailingBlanks(state.intermediatePath);
    if (!path.empty()) {
      // A file still held by the encoder is retried; a file that is gone
      // already (the first run of this clean-up deleted it) is done.
      for (int attempt = 0; attempt <= kDeleteRetries; ++attempt) {
        if (platform::DeleteFile(path) || !platform::PathExists(path)) break;
        port.Pause(kDeleteRetryPause);
      }
    }
    port.StopTimer(kProgressTimerId);
  }
  if (state.installerActive) codecs.EndInstaller(state);
}

}  // namespace quenlay
