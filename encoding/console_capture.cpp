#include "encoding/console_capture.h"

#include <QStringDecoder>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/system/process.h"

namespace quenlay {
namespace {

constexpr size_t kChunkSize = 100;
// A program file written a moment ago can still be open for writing in a
// child that another thread is starting (until that child's exec): its own
// start then fails with ETXTBSY for that moment.
constexpr int kBusyRetries = 50;
constexpr auto kBusyRetryPause = std::chrono::milliseconds(10);
constexpr int kExitPollMs = 50;

}  // namespace

void RunningProcess::End() {
  std::lock_guard lock(mutex_);
  ending_ = true;
  if (process_ != nullptr && process_->IsRunning()) {
    process_->Terminate();
    endedOne_ = true;
  }
}

bool RunningProcess::EndedOne() const {
  std::lock_guard lock(mutex_);
  return endedOne_;
}

void RunningProcess::Reset() {
  std::lock_guard lock(mutex_);
  ending_ = false;
  endedOne_ = false;
}

bool RunningProcess::Adopt(platform::Process* process) {
  std::lock_guard lock(mutex_);
  if (ending_) {
    process->Terminate();
    endedOne_ = true;
    return false;
  }
  process_ = process;
  return true;
}

void RunningProcess::WaitForExit() {
  for (;;) {
    std::lock_guard lock(mutex_);
    if (process_ == nullptr || process_->Wait(kExitPollMs)) return;
  }
}

void RunningProcess::Release() {
  std::lock_guard lock(mutex_);
  process_ = nullptr;
}

QString RunConsoleCapture(const std::string& program, const std::string& arguments,
                          const std::string& workingFolder, RunningProcess* running,
                          const ConsoleTextObserver& onText) {
  const std::string commandLine = program + " " + arguments;
  platform::ProcessOptions options;
  options.workingFolder = workingFolder;
  options.hidden = true;
  options.captureOutput = true;
  std::unique_ptr<platform::Process> process;
  for (int attempt = 0; attempt <= kBusyRetries; ++attempt) {
    int error = 0;
    process = platform::Process::StartCommandLine(commandLine, options, &error);
    if (process != nullptr || error != ETXTBSY) break;
    std::this_thread::sleep_for(kBusyRetryPause);
  }
  if (process == nullptr) return {};
  if (running != nullptr) running->Adopt(process.get());

  QString captured;
  QStringDecoder decoder(QStringDecoder::Utf8);
  bool capturing = false;
  char buffer[kChunkSize];
  for (;;) {
    const long count = process->ReadOutput(buffer, sizeof buffer);
    if (count <= 0) break;  // the pipe is broken: every writer has gone
    const QString chunk = decoder.decode(QByteArrayView(buffer, count));
    if (onText) onText(chunk);
    if (!capturing && chunk.contains(QLatin1Char('['))) capturing = true;
    if (capturing) captured += chunk;
  }
  // Reap the program; the broken pipe says it has ended or is ending.
  if (running != nullptr) {
    running->WaitForExit();
    running->Release();
  } else {
    process->Wait(-1);
  }
  return captured;
}

}  // namespace quenlay
