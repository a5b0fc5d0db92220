#include "codecs/compressor_choice.h"

#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <vector>

#include "app/program_state.h"
#include "app/window_port.h"
#include "codecs/compressor_lookup.h"
#include "codecs/program_folder.h"
#include "options/settings.h"
#include "platform/media/guids.h"
#include "platform/system/process.h"

namespace quenlay {
namespace {

constexpr char16_t kFfdshowCompressor[] = u"ffdshow video encoder";

// Tried in this order when neither preferred compressor is installed; XviD
// goes in front only once its installer has run.
constexpr const char16_t* kFallbackCompressors[] = {
    u"DivX 5.0.5 Codec",
    u"Microsoft MPEG-4 Video Codec V3",
    u"Microsoft MPEG-4 Video Codec V2",
    u"Microsoft MPEG-4 Video Codec V1",
    u"Microsoft Windows Media Video 9",
    u"ffdshow video encoder",
    u"Cinepak Codec by Radius",
    u"Microsoft Video 1",
    u"Intel Indeo(R) Video R3.2",
};

// Asks whether to install XviD now; true on Yes.
bool UserWantsXvid(WindowPort& port) {
  return port.ShowMessage(QStringLiteral("Quenlay need a video codec. Please install the XviD.exe in order to get "
                                         "the high-quality product. To install it now?"),
                          QStringLiteral("Warning"), MessageButtons::kYesNo,
                          MessageIcon::kWarning) == Answer::kYes;
}

}  // namespace

bool FindCompressorByName(WindowPort& port, std::u16string_view friendlyName, dshow::IBaseFilter** filter) {
  return FindCompressorInCategory(port, dshow::CLSID_VideoCompressorCategory, friendlyName, filter);
}

bool FindVideoCompressor(ProgramState& state, WindowPort& port, dshow::IBaseFilter** filter,
                         const std::string& programFile) {
  if (FindCompressorByName(port, kXvidCompressor, filter)) return true;
  if (FindCompressorByName(port, kFfdshowCompressor, filter)) return true;

  std::vector<const char16_t*> names;
  // A started and ended installer counts, whatever it did.
  if (UserWantsXvid(port) && InstallXvid(state, port, programFile)) names.push_back(kXvidCompressor);
  names.insert(names.end(), std::begin(kFallbackCompressors), std::end(kFallbackCompressors));
  for (const char16_t* name : names) {
    if (FindCompressorByName(port, name, filter)) return true;
  }
  return false;
}

int CheckXvidCodec(ProgramState& state, WindowPort& port, const std::string& programFile) {
  if (ReadSetting(u"EncodeInstalled") == u"1") return 1;
  dshow::IBaseFilter* filter = nullptr;
  if (FindCompressorByName(port, kXvidCompressor, &filter)) {
    WriteSetting(u"EncodeInstalled", u"1");
    filter->Release();
    return 1;
  }
  // Not recorded when the user installs now: the next start looks again.
  if (UserWantsXvid(port)) return InstallXvid(state, port, programFile) ? 1 : 0;
  return 1;
}

bool InstallXvid(ProgramState& state, WindowPort& port, const std::string& programFile) {
  if (state.programFolder.empty()) {
    state.programFolder = FolderOfProgramFile(programFile);
    if (state.programFolder.empty()) return false;
  }
  // The installer's path is the program itself, one argument whatever blanks
  // the program folder holds: it is never split into words.
  const std::string installer = state.programFolder + kXvidInstaller;
  platform::ProcessOptions options;
  options.hidden = true;
  std::unique_ptr<platform::Process> process = platform::Process::Start(installer, {installer}, options);
  if (!process) {
    ShowAppMessage(port, QStringLiteral("Failed to install the XviD codec. Please install it manually from ") +
                             QFile::decodeName(QByteArray::fromStdString(state.programFolder)));
    return false;
  }
  state.installerProcess = process->Pid();
  state.installerActive = 1;
  process->Wait(-1);
  state.installerActive = 0;
  state.installerProcess = 0;
  return true;
}

void EndInstaller(ProgramState& state) {
  if (!state.installerActive || state.installerProcess <= 0) return;
  // The installer is not reaped yet (its waiter clears the flag after
  // reaping), so the process id still names it. A leader of its own process
  // group takes the programs it started along.
  const pid_t pid = state.installerProcess;
  if (::getpgid(pid) == pid) ::kill(-pid, SIGTERM);
  else ::kill(pid, SIGTERM);
}

}  // namespace quenlay
