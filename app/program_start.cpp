#include "app/program_start.h"

#include <QFile>
#include <chrono>

#include "inputs/path_text.h"
#include "options/settings.h"
#include "platform/com/com.h"
#include "platform/filters/filter_classes.h"
#include "platform/media/compressor_registry.h"
#include "platform/media/media_classes.h"
#include "platform/system/files.h"
#include "platform/system/prefix.h"
#include "platform/system/registry.h"
#include "platform/system/text.h"

namespace quenlay {
namespace {

// The longest the start waits, all together, for a settings database that
// another program holds.
constexpr auto kStartUpRegistryWait = std::chrono::milliseconds(3000);

QString LocalText(const std::string& bytes) { return PathText(bytes); }

QString PrefixRefusedMessage(const std::string& refusal) {
  return QStringLiteral("Quenlay can't use its settings folder: %1.\n\n"
                        "The folder and its registry.db must belong to you and be writable by you alone. "
                        "Correct the owner or the permissions, or name another folder in QUENLAY_PREFIX, "
                        "and start Quenlay again.")
      .arg(LocalText(refusal));
}

QString SettingsBusyMessage() {
  return QStringLiteral("Settings can't be saved because the settings database \"%1\" is busy: another "
                        "program is using it. Quenlay continues with the settings it could read.")
      .arg(LocalText(platform::RegistryDatabasePath()));
}

QString SettingsDamagedMessage(const platform::RegistryDamage& damage) {
  if (damage.keptAs.empty()) {
    return QStringLiteral("The settings database \"%1\" is damaged (%2) and cannot be moved aside. Quenlay "
                          "continues without its settings; move the file away to start with new ones.")
        .arg(LocalText(damage.path), QString::fromStdString(damage.reason));
  }
  return QStringLiteral("The settings database \"%1\" is damaged (%2). It has been kept as \"%3\", and "
                        "Quenlay starts with new settings.")
      .arg(LocalText(damage.path), QString::fromStdString(damage.reason), LocalText(damage.keptAs));
}

QString SettingsReadOnlyMessage(const std::string& reason) {
  return QStringLiteral("Settings can't be saved because the settings database \"%1\" is read-only (%2). "
                        "Quenlay continues with the settings it could read.")
      .arg(LocalText(platform::RegistryDatabasePath()), QString::fromLocal8Bit(reason));
}

std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.pop_back();
  return text;
}

void Run(const std::function<void()>& hook) {
  if (hook) hook();
}

}  // namespace

void StartMediaPlatform() {
  com::CoInitialize();
  // The platform's built-in classes, before anything asks COM for them, and
  // the compressors a fresh machine has.
  dshow::RegisterFilterClasses();
  dshow::RegisterMediaClasses();
  // A fresh prefix's compressor entries wait a few seconds at most for a
  // settings database that another program holds; the start says so.
  const platform::RegistryWaitLimit registryWait(std::chrono::seconds(3));
  dshow::RegisterBuiltinCompressors();
}

void EndMediaPlatform() { com::CoUninitialize(); }

bool StartProgram(ProgramState& state, CodecEnvironment& codecs, WindowPort& port, const StartUpHooks& hooks) {
  state.stopRequested = 0;
  state.encoderRunning = 0;
  state.encoderConfirmed = 0;
  state.installerActive = 0;
  state.jobActive = 0;

  // A prefix that another user could have filled is not used at all: its
  // registry could send the program to that user's libraries.
  if (const std::string refusal = platform::PrefixRefusal(); !refusal.empty()) {
    ShowAppMessage(port, PrefixRefusedMessage(refusal));
    return false;
  }
  // Another program holding the settings database must not freeze the
  // start: the registry work below waits a few seconds at most, together.
  const platform::RegistryWaitLimit registryWait(kStartUpRegistryWait);

  state.programFolder = platform::ProgramFolder();
  state.windowsFolder = platform::WindowsFolder();
  state.systemFolder = TrimTrailingBlanks(platform::SystemFolder());
  if (state.systemFolder.empty()) return false;

  state.options.frameRate = kFrameRate;
  Run(hooks.foldersFound);

  // Settings. "StartUp" is written before the first-run set-up runs, and
  // whatever its outcome, so that a failed set-up is not repeated.
  const std::u16string startUp = ReadSetting(u"StartUp");
  if (ReadSetting(u"Version").empty()) WriteSetting(u"Version", u"2.1.02");
  ReadSetting(u"InstallDir");
  // The component set-up writes through the filter library's and the
  // registration tool's own registry code, which the limit above does not
  // reach: it waits for a database that is free, or for the next start.
  const bool busy = platform::RegistryBusy();
  if (!busy) codecs.RegisterServerDll(state, kFilterLibrary);
  if (startUp != u"1" && !busy) {
    WriteSetting(u"StartUp", u"1");
    WriteSetting(u"InstallDir", platform::Utf8ToUtf16(state.programFolder));
    codecs.RegisterWithRegsvr32(state, kFilterLibrary);
    codecs.InstallEncoderLibraries(state);
  }
  codecs.ResolveEncoderPath(state);
  if (registryWait.GaveUp()) ShowAppMessage(port, SettingsBusyMessage());
  if (const std::optional<platform::RegistryDamage> damage = platform::TakeRegistryDamage()) {
    ShowAppMessage(port, SettingsDamagedMessage(*damage));
  }
  if (const std::string reason = platform::RegistryReadOnlyReason(); !reason.empty()) {
    ShowAppMessage(port, SettingsReadOnlyMessage(reason));
  }
  Run(hooks.beforeCodecCheck);
  codecs.CheckXvidCodec(state, port);

  state.progressCounter = 0;
  return true;
}

}  // namespace quenlay
