/*
 * Drives one composition run: it looks for a video compressor, registering qcap.dll and searching
 * once more if the first search fails, then builds the timeline and the graph into a
 * CompositionRun and starts the graph. While the graph streams, it waits in 100 ms steps. Each
 * step dispatches window messages, checks for a stop request and turns the graph's current
 * position into a bar value capped at 80. A graph that ends in anything but EC_COMPLETE, with no
 * stop requested, has its error text taken before Release, its intermediate file deleted and its
 * failure shown to the user.
 */
#include "composition/composition_driver.h"

#include "codecs/component_setup.h"
#include "codecs/compressor_choice.h"
#include "composition/compression_graph.h"
#include "composition/timeline_plan.h"
#include "platform/system/files.h"
#include "platform/system/text.h"

namespace quenlay {

using namespace dshow;
using com::FAILED;
using com::S_OK;

namespace {

constexpr LONG kWaitStepMs = 100;
constexpr int kHighestCompositionPosition = 80;

// Takes the text of the graph's error event, when it left one.
QString TakeErrorText(IMediaEvent* events) {
  QString text;
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  // A timeout of 0 drains the events already queued without waiting. Only the first
  // EC_ERRORABORTEX with a non-null second parameter supplies the text, but every event's
  // parameters are freed, used or not.
  while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    if (code == EC_ERRORABORTEX && param2 && text.isEmpty()) {
      const auto* chars = reinterpret_cast<const char16_t*>(param2);
      // The second parameter is read as a BSTR, so SysStringLen gives the length in UTF-16 units
      // and the copy does not depend on a terminator.
      text = QString::fromUtf16(chars, com::SysStringLen(reinterpret_cast<BSTR>(param2)));
    }
    events->FreeEventParams(code, param1, param2);
  }
  return text;
}

}  // namespace

// Stop runs only while control is still held, and it runs before the compressor, grabbers and
// multiplexer references are dropped.
void CompositionRun::Release() {
  seeking.Reset();
  events.Reset();
  if (control) control->Stop();
  videoCompressor.Reset();
  interleaving.Reset();
  graph.Reset();
  control.Reset();
  builder.Reset();
  timeline.Reset();
  sink.Reset();
  mux.Reset();
  audioCompressor.Reset();
  audioGrabber.Reset();
  videoGrabber.Reset();
  detector.Reset();
  // The engine goes last: it owns the front end that the graph's other
  // filters were connected to.
  if (renderEngine) renderEngine->ScrapIt();
  renderEngine.Reset();
}

// The extension is folded before comparing, so "song.MP3" gives 4 and "song.ogg" gives 6. A path
// with no dot, or whose only dot is its first character, also gives 4.
int ProgressDivisor(const std::string& musicPath) {
  const size_t dot = musicPath.rfind('.');
  if (dot == std::string::npos || dot == 0) return 4;
  const std::string extension = platform::FoldCase(musicPath.substr(dot + 1));
  if (extension.empty() || extension == "mp3" || extension == "wav") return 4;
  return 6;
}

int CompositionProgress(int64_t position, int64_t renderDuration, int divisor) {
  // Example: position 50,000,000 of 200,000,000 with divisor 4 gives 25 / 4 = 6.25, and the cast
  // truncates that to 6. renderDuration is never 0 here because RunCompressionGraph substitutes a
  // fallback.
  double percent = static_cast<double>(position) * 100 / static_cast<double>(renderDuration) / divisor;
  if (percent >= kHighestCompositionPosition) percent = kHighestCompositionPosition;
  return static_cast<int>(percent);
}

bool ComposeIntermediateMovie(ProgramState& state, WindowPort& port) {
  CompositionRun run;
  if (!FindVideoCompressor(state, port, run.videoCompressor.ReleaseAndGetAddressOf()) &&
      RegisterServerDll(state, "qcap.dll"))
    FindVideoCompressor(state, port, run.videoCompressor.ReleaseAndGetAddressOf());

  SetIdleState(state, port, false);
  if (!BuildMovieTimeline(state, port, run) || !BuildCompressionGraph(state, port, run) ||
      !RunCompressionGraph(state, port, run)) {
    // Each build phase has already shown its message and made the window idle, so only the objects
    // made so far are released here.
    run.Release();
    return false;
  }
  SetIdleState(state, port, false);

  // Assumes at least one music path.
  const int divisor = ProgressDivisor(state.musicPaths.front());
  LONG code = 0;
  do {
    code = 0;
    // On a timeout the code stays 0 and the loop goes on. Any completion code ends the loop.
    run.events->WaitForCompletion(kWaitStepMs, &code);
    port.DispatchMessages();
    // A stop request leaves the loop with failed false, so the file is kept and no message is
    // shown.
    if (state.stopRequested) break;
    LONGLONG position = 0;
    if (FAILED(run.seeking->GetCurrentPosition(&position))) position = 0;
    port.SetProgress(CompositionProgress(position, run.renderDuration, divisor));
  } while (code == 0);

  // A graph that ended in an error wrote a broken file: the encoder must
  // never see it, and the user must learn what went wrong.
  const bool failed = !state.stopRequested && code != EC_COMPLETE;
  // The error text must be read before Release drops the events interface.
  const QString cause = failed ? TakeErrorText(run.events.Get()) : QString();
  run.Release();
  if (failed) {
    platform::DeleteFile(state.intermediatePath);
    QString text = QStringLiteral("Failed to create the movie.");
    if (!cause.isEmpty()) text += QStringLiteral("\r\n\r\n") + cause;
    ShowAppMessage(port, text);
    SetIdleState(state, port, true);
    return false;
  }
  return true;
}

}  // namespace quenlay
