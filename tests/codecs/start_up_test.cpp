// The program's start-up with its real codec environment on a fresh machine:
// this test program stands in its own program folder beside copies of
// Stavrel.dll, regsvr32 and XviD.exe, as the program stands in build/bin.
// Also the video compressor choice over the compressors registered in the
// registry, and the XviD installer itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <filesystem>
#include <iterator>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/scripted_window_port.h"
#include "codecs/audio_compressor.h"
#include "codecs/compressor_choice.h"
#include "codecs/system_codec_environment.h"
#include "options/settings.h"
#include "platform/com/com.h"
#include "platform/filters/base_filter.h"
#include "platform/filters/filter_classes.h"
#include "platform/media/compressor_registry.h"
#include "platform/media/guids.h"
#include "platform/media/media_classes.h"
#include "platform/system/files.h"
#include "platform/system/prefix.h"
#include "platform/system/process.h"
#include "platform/system/registry.h"
#include "platform/system/text.h"
#include "support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using quenlay::Answer;
using quenlay::ReadSetting;
using quenlay::WriteSetting;
using testing_support::TempPrefix;

// The class id of Stavrel.dll's filter, parsed once at static initialisation; the dereference
// relies on the braced text being well formed.
const com::GUID kStavrel = *com::GuidFromString("{D781FD6A-DBF5-4E25-BA0E-AEF70729C491}");
// The key under HKEY_CLASSES_ROOT that StavrelServer extends with "\\InprocServer32"; the second
// start of the first test deletes this whole tree so the program must register the filter again.
const char kStavrelKey[] = "CLSID\\{D781FD6A-DBF5-4E25-BA0E-AEF70729C491}";
// The program's exact question text: Prompts() matches messages against it by equality, so it must
// stay character for character the same as the program's text.
const QString kPrompt = QStringLiteral(
    "Quenlay need a video codec. Please install the XviD.exe in order to get the high-quality product. To install "
    "it now?");
// Only the start of the message: the expected text is this prefix followed at once by the program
// folder, which ends in '/'.
const QString kInstallFailed = QStringLiteral("Failed to install the XviD codec. Please install it manually from ");
// The UTF-16 form of the name that FindCompressorByName is asked for; the narrow "XviD MPEG-4
// Codec" literals below must stay equal to it.
constexpr char16_t kXvid[] = u"XviD MPEG-4 Codec";

// One QApplication for the whole process, made on the first call and never deleted; argc and argv
// are static because QApplication keeps references to them for as long as it lives.
QApplication& Application() {
  static int argc = 1;
  static char name[] = "codecs_start_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// Registry strings come back as UTF-16, while paths here are std::string, so comparisons go
// through this conversion.
std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// True as soon as any video compressor entry's friendly name equals the XviD name exactly; the
// scan is over the registry as it stands at the call.
bool XvidRegistered() {
  for (const dshow::CompressorEntry& entry : dshow::ListCompressors(dshow::CLSID_VideoCompressorCategory)) {
    if (entry.friendlyName == "XviD MPEG-4 Codec") return true;
  }
  return false;
}

// Counts matching entries rather than stopping at the first, so a second run of the installer that
// added a duplicate would show here as 2.
int XvidEntries() {
  int count = 0;
  for (const dshow::CompressorEntry& entry : dshow::ListCompressors(dshow::CLSID_VideoCompressorCategory)) {
    if (entry.friendlyName == "XviD MPEG-4 Codec") ++count;
  }
  return count;
}

// Reads the default value of the filter's InprocServer32 key; a missing key or value both give the
// same sentinel text, which tests compare against.
std::u16string StavrelServer() {
  platform::RegKey key;
  std::u16string path;
  if (key.Open(platform::HKEY_CLASSES_ROOT, std::string(kStavrelKey) + "\\InprocServer32") !=
          platform::ERROR_SUCCESS ||
      key.QueryString("", &path) != platform::ERROR_SUCCESS) {
    return u"<not registered>";
  }
  return path;
}

class CodecStartUpTest : public testing::Test {
 protected:
  // Runs once for the suite: the QApplication exists before any dialog, COM is initialised on the
  // main thread, and the filter and media classes are registered before any test creates an
  // object.
  static void SetUpTestSuite() {
    Application();
    com::CoInitialize();
    dshow::RegisterFilterClasses();
    dshow::RegisterMediaClasses();
  }

  // Each test needs the three files beside the test program; ASSERT ends the test before any
  // start-up runs if one is missing. programFolder_ ends with a separator, since file names are
  // appended directly, as in "/x/bin/" + "XviD.exe".
  void SetUp() override {
    // As the program does before its window starts.
    dshow::RegisterBuiltinCompressors();
    programFolder_ = platform::ProgramFolder();
    ASSERT_TRUE(platform::IsRegularFile(programFolder_ + "Stavrel.dll"));
    ASSERT_TRUE(platform::IsRegularFile(programFolder_ + "XviD.exe"));
    ASSERT_TRUE(platform::IsRegularFile(programFolder_ + "regsvr32"));
  }

  // One run of the program's window: constructed (which runs its start-up),
  // then closed. The registration tool started at a first start is waited
  // for, so that its work is done before the next start.
  void StartProgram() {
    // The scripted port answers the program's questions from its queue or defaultAnswer and
    // records each message; codecs_ is the real environment that copies, registers and runs tools.
    dialog_ = std::make_unique<quenlay::MainDialog>(quenlay::MainDialog::Services{&port_, nullptr, &codecs_});
    ASSERT_TRUE(dialog_->Initialized());
    // EXPECT rather than ASSERT, so that the dialog is still closed and destroyed when the wait
    // times out.
    EXPECT_TRUE(codecs_.WaitForRegistrationTools(std::chrono::seconds(30)));
    // Copied out before the dialog is destroyed, because state_ outlives it and the tests read it
    // afterwards.
    state_ = {dialog_->State().programFolder, dialog_->State().systemFolder, dialog_->State().encoderPath};
    // Closed as by the user before destruction, so that its closing code runs as in the program.
    dialog_->OnCancel();
    dialog_.reset();
  }

  // Collects only messages whose text is the question, checking that each came as a Warning with
  // Yes and No; any other message is ignored, so the count is the number of times the question was
  // asked.
  std::vector<QString> Prompts() const {
    std::vector<QString> prompts;
    for (const auto& message : port_.Messages()) {
      if (message.text == kPrompt) {
        EXPECT_EQ(message.caption, "Warning");
        EXPECT_EQ(message.buttons, quenlay::MessageButtons::kYesNo);
        prompts.push_back(message.text);
      }
    }
    return prompts;
  }

  struct Seen {
    std::string programFolder, systemFolder, encoderPath;
  };

  // Declared first, so it is constructed before the port, the codec environment and the dialog,
  // and destroyed after them.
  TempPrefix prefix_;
  quenlay::ScriptedWindowPort port_;
  quenlay::SystemCodecEnvironment codecs_;
  std::unique_ptr<quenlay::MainDialog> dialog_;
  std::string programFolder_;
  Seen state_;
};

TEST_F(CodecStartUpTest, AFreshMachineGetsTheFilterTheSettingsAndXvidOnceTheUserAgrees) {
  // One Yes is queued for the single question this start asks.
  port_.QueueAnswer(Answer::kYes);
  StartProgram();

  const std::string systemCopy = platform::SystemFolder() + "/Stavrel.dll";
  ASSERT_TRUE(platform::IsRegularFile(systemCopy)) << "Stavrel.dll copied into the system folder";
  // The registry holds the resolved path of the system copy, so it is compared with fs::canonical
  // rather than with the joined string.
  EXPECT_EQ(Utf8(StavrelServer()), fs::canonical(systemCopy).string()) << "and registered there";
  {
    com::ComPtr<dshow::IBaseFilter> filter;
    // Creating the object through COM shows that the registration really leads to a loadable
    // server.
    EXPECT_EQ(com::CoCreateInstance(kStavrel, nullptr, com::CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)), com::S_OK);
  }
  EXPECT_EQ(ReadSetting(u"StartUp"), u"1");
  // The version the program records at its first start.
  EXPECT_EQ(ReadSetting(u"Version"), u"2.1.02");
  EXPECT_EQ(Utf8(ReadSetting(u"InstallDir")), programFolder_);
  EXPECT_EQ(ReadSetting(u"Admin"), u"0") << "no encoder libraries stand beside the program here";
  // The encoder path is the program folder followed by the file name, with no separator added.
  EXPECT_EQ(state_.encoderPath, programFolder_ + "Korvat.dll");
  EXPECT_EQ(state_.systemFolder, platform::SystemFolder());

  // The prompt, answered Yes: XviD.exe ran and registered the compressor.
  EXPECT_EQ(port_.MessageTexts(), std::vector<QString>{kPrompt});
  EXPECT_EQ(Prompts().size(), 1u);
  EXPECT_TRUE(XvidRegistered());
  // Installing during a start does not set this; only a later start that finds the compressor
  // already registered records "1".
  EXPECT_EQ(ReadSetting(u"EncodeInstalled"), u"") << "recorded only when found at a start";
  {
    com::ComPtr<dshow::IBaseFilter> xvid;
    // The installed compressor can be found by its exact name through the same port.
    EXPECT_TRUE(quenlay::FindCompressorByName(port_, kXvid, xvid.ReleaseAndGetAddressOf()));
    EXPECT_TRUE(xvid);
  }

  // The next start: no first-run steps, Stavrel registered again, XviD found
  // and recorded, no prompt.
  port_.ClearRecords();
  // A value no start-up step would write, so that if a first-run step ran again it would overwrite
  // it.
  ASSERT_TRUE(WriteSetting(u"InstallDir", u"/elsewhere/"));
  // The registration and the system copy are removed so that the next start must copy and register
  // the filter again.
  ASSERT_EQ(platform::RegDeleteTree(platform::HKEY_CLASSES_ROOT, kStavrelKey), platform::ERROR_SUCCESS);
  ASSERT_TRUE(platform::DeleteFile(systemCopy));
  StartProgram();
  EXPECT_TRUE(port_.Messages().empty());
  EXPECT_EQ(ReadSetting(u"EncodeInstalled"), u"1");
  EXPECT_EQ(ReadSetting(u"InstallDir"), u"/elsewhere/") << "no first-run step";
  EXPECT_TRUE(platform::IsRegularFile(systemCopy)) << "copied again";
  EXPECT_EQ(Utf8(StavrelServer()), fs::canonical(systemCopy).string()) << "registered again";

  // And later starts do not look again.
  port_.ClearRecords();
  // EncodeInstalled is "1" now, so this start neither looks for the compressor nor asks.
  StartProgram();
  EXPECT_TRUE(port_.Messages().empty());
}

TEST_F(CodecStartUpTest, AnsweringNoLeavesXvidOutAndTheNextStartAsksAgain) {
  // Every question gets No, both on this start and on the next one.
  port_.defaultAnswer = Answer::kNo;
  StartProgram();
  EXPECT_EQ(Prompts().size(), 1u);
  EXPECT_FALSE(XvidRegistered());
  port_.ClearRecords();
  StartProgram();
  EXPECT_EQ(Prompts().size(), 1u);
  // A No leaves EncodeInstalled empty, and that is why the second start asked again.
  EXPECT_EQ(ReadSetting(u"EncodeInstalled"), u"");
}

TEST_F(CodecStartUpTest, WithLimitedRightsNothingReachesTheSystemFolderOrTheRegistry) {
  // Switched back on the last line; only EXPECTs stand in between, so a failed check still reaches
  // the reset.
  TempPrefix::SetLimited(true);
  port_.defaultAnswer = Answer::kYes;
  StartProgram();
  EXPECT_FALSE(platform::PathExists(platform::SystemFolder() + "/Stavrel.dll"));
  EXPECT_EQ(StavrelServer(), u"<not registered>");
  EXPECT_EQ(ReadSetting(u"StartUp"), u"");
  EXPECT_EQ(ReadSetting(u"Admin"), u"");
  // The encoder path is set even when the first-run steps could not write anything.
  EXPECT_EQ(state_.encoderPath, programFolder_ + "Korvat.dll");
  // The installer ran but could not register; its own failure is not reported.
  EXPECT_EQ(port_.MessageTexts(), std::vector<QString>{kPrompt});
  EXPECT_FALSE(XvidRegistered());
  TempPrefix::SetLimited(false);
}

// ---- XviD.exe ----

// Runs an installer with a wall-clock limit; its exit code, -1 when it did not end.
int RunInstaller(const std::string& path, std::string* output = nullptr) {
  // Output is captured and read until ReadOutput gives 0 or less, and only then does the wait for
  // the exit start, limited to 30000 ms.
  platform::ProcessOptions options;
  options.captureOutput = true;
  auto process = platform::Process::Start(path, {path}, options);
  // A start failure gives -1 without touching *output.
  if (!process) return -1;
  char buffer[4096];
  std::string text;
  for (long n; (n = process->ReadOutput(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  int code = -1;
  // On timeout the process is terminated and -1 returned; *output keeps whatever it held before.
  if (!process->Wait(30000, &code)) {
    process->Terminate();
    return -1;
  }
  if (output) *output = text;
  return code;
}

// Two runs in a row must both succeed, leaving a single entry that points at the generic video
// compressor class with libxvid and the XVID FourCC.
TEST_F(CodecStartUpTest, TheInstallerRegistersXvidOnceHoweverOftenItRuns) {
  // Without libxvid in this build the installer has nothing to register, so the test stops here.
  ASSERT_TRUE(dshow::EncoderAvailable("libxvid")) << "this build's libavcodec has libxvid";
  std::string output;
  EXPECT_EQ(RunInstaller(programFolder_ + "XviD.exe", &output), 0) << output;
  EXPECT_EQ(RunInstaller(programFolder_ + "XviD.exe", &output), 0) << output;
  EXPECT_EQ(XvidEntries(), 1);
  for (const dshow::CompressorEntry& entry : dshow::ListCompressors(dshow::CLSID_VideoCompressorCategory)) {
    if (entry.friendlyName != "XviD MPEG-4 Codec") continue;
    EXPECT_EQ(entry.filterClass, dshow::CLSID_VideoCompressor);
    EXPECT_EQ(entry.encoder, "libxvid");
    EXPECT_EQ(entry.fourCC, "XVID");
  }
}

// Without rights the installer must fail with a non-zero exit code and name the codec in its own
// output.
TEST_F(CodecStartUpTest, WithoutRightsTheInstallerRegistersNothingAndSaysSo) {
  TempPrefix::SetLimited(true);
  std::string output;
  EXPECT_NE(RunInstaller(programFolder_ + "XviD.exe", &output), 0);
  EXPECT_NE(output.find("XviD MPEG-4 Codec"), std::string::npos) << output;
  // Rights are restored before the registry is read for the check.
  TempPrefix::SetLimited(false);
  EXPECT_FALSE(XvidRegistered());
}

TEST_F(CodecStartUpTest, TheInstallerRunsFromAProgramFolderWithBlanks) {
  // A program folder with blanks in both parts of its path; InstallXvid is called directly, with
  // only programFolder set in the state.
  const std::string folder = prefix_.Root() + "/Program Files/Quenlay 2.1/";
  fs::create_directories(folder);
  ASSERT_TRUE(platform::CopyFileOver(programFolder_ + "XviD.exe", folder + "XviD.exe"));
  quenlay::ProgramState state;
  state.programFolder = folder;
  EXPECT_TRUE(quenlay::InstallXvid(state, port_));
  EXPECT_TRUE(port_.Messages().empty());
  EXPECT_TRUE(XvidRegistered());
}

TEST_F(CodecStartUpTest, AMissingInstallerIsReportedWithTheProgramFolder) {
  const std::string folder = prefix_.Root() + "/Program Files/Empty/";
  fs::create_directories(folder);
  quenlay::ProgramState state;
  state.programFolder = folder;
  // An empty folder holds no XviD.exe: InstallXvid returns false and shows the prefix followed by
  // the folder as one message.
  EXPECT_FALSE(quenlay::InstallXvid(state, port_));
  EXPECT_EQ(port_.MessageTexts(), std::vector<QString>{kInstallFailed + QString::fromStdString(folder)});
}

// ---- The choice over the registered compressors ----

// Leaves exactly these entries in the video compressor category.
void RegisterOnly(const std::vector<dshow::CompressorEntry>& entries) {
  // Removes every entry present by friendly name, then registers the given ones in order; an
  // ASSERT failure ends only this helper, and gtest still records it as a failure of the test.
  for (const dshow::CompressorEntry& entry : dshow::ListCompressors(dshow::CLSID_VideoCompressorCategory))
    dshow::UnregisterCompressor(dshow::CLSID_VideoCompressorCategory, entry.friendlyName);
  for (const dshow::CompressorEntry& entry : entries)
    ASSERT_EQ(dshow::RegisterCompressor(dshow::CLSID_VideoCompressorCategory, entry), com::S_OK);
}

// By default an entry uses the generic video compressor class with the mpeg4 encoder and FMP4
// FourCC.
dshow::CompressorEntry Video(const char* name, const char* encoder = "mpeg4", const char* fourCC = "FMP4") {
  return {name, dshow::CLSID_VideoCompressor, encoder, fourCC};
}

// Filters that tell which registry entry they were made for: the entry for
// the list's i-th name gives TaggedClass(i) as its filter class.
constexpr int kTags = 10;
// Only Data1 varies, by adding the tag: tag 3 gives Data1 0x7A6C0D03, so the ten tags 0 to 9 give
// ten distinct classes.
constexpr com::GUID TaggedClass(int tag) {
  return {0x7A6C0D00u + static_cast<uint32_t>(tag), 0x4E1B, 0x4A57, {0x9C, 0x3E, 0x51, 0x0B, 0x2D, 0x44, 0x6F, 0x18}};
}

// A filter with no pins whose only job is to remember its tag, which TagOf reads back.
class TaggedFilter : public dshow::CBaseFilter {
 public:
  explicit TaggedFilter(int tag) : dshow::CBaseFilter("TaggedFilter", nullptr, TaggedClass(tag)), tag_(tag) {}
  int GetPinCount() override { return 0; }
  dshow::CBasePin* GetPin(int) override { return nullptr; }
  int Tag() const { return tag_; }

 private:
  int tag_;
};

// The object is held by a reference of its own while it is queried; the query adds the caller's
// reference on success, and the final release drops the temporary one. Aggregation is not checked;
// the outer pointer is ignored.
template <int kTag>
com::HRESULT CreateTagged(com::IUnknown*, com::REFIID iid, void** object) {
  auto* filter = new TaggedFilter(kTag);
  filter->NonDelegatingAddRef();
  const com::HRESULT hr = filter->NonDelegatingQueryInterface(iid, object);
  filter->NonDelegatingRelease();
  return hr;
}

// The sequence runs 0 to kTags-1, so kTag is also the index into classes; the array is static, so
// the pointers stored in the table stay valid after return.
template <int... kTag>
std::vector<com::BuiltinClass> TaggedTable(std::integer_sequence<int, kTag...>) {
  static const com::GUID classes[] = {TaggedClass(kTag)...};
  return {com::BuiltinClass{&classes[kTag], "TaggedFilter", &CreateTagged<kTag>}...};
}

void RegisterTaggedClasses() {
  // The table is built once; every call registers that same table again.
  static const std::vector<com::BuiltinClass> table = TaggedTable(std::make_integer_sequence<int, kTags>{});
  com::CoRegisterBuiltinClasses(table.data(), table.size());
}

// Gives -1 for any filter that is not a TaggedFilter, such as XviD's own compressor in
// AfterTheInstallerRanXvidIsTriedFirst.
int TagOf(dshow::IBaseFilter* filter) {
  auto* tagged = dynamic_cast<TaggedFilter*>(static_cast<dshow::CBaseFilter*>(filter));
  return tagged != nullptr ? tagged->Tag() : -1;
}

// The fallback order the choice must follow; index i is the name whose entry gets TaggedClass(i),
// matching the enum in the test below.
const char* const kListed[kTags] = {
    "XviD MPEG-4 Codec",
    "ffdshow video encoder",
    "DivX 5.0.5 Codec",
    "Microsoft MPEG-4 Video Codec V3",
    "Microsoft MPEG-4 Video Codec V2",
    "Microsoft MPEG-4 Video Codec V1",
    "Microsoft Windows Media Video 9",
    "Cinepak Codec by Radius",
    "Microsoft Video 1",
    "Intel Indeo(R) Video R3.2",
};

TEST_F(CodecStartUpTest, TheChoiceOverRegisteredEntriesFollowsThePreferenceAndTheFallbackList) {
  RegisterTaggedClasses();
  // Tags in the order of kListed, so each enumerator is both an index into kListed and a tag.
  enum { kXvidTag, kFfdshowTag, kDivxTag, kV3Tag, kV2Tag, kV1Tag, kWmv9Tag, kCinepakTag, kVideo1Tag, kIndeoTag };
  // Entries are enumerated in the order of their names, so the list's order
  // shows where it differs from the alphabet.
  const struct {
    std::vector<int> registered;
    int chosen;  // -1: none
    // How many times the question must be asked: 0 only when one of the first two names is chosen.
    int prompts;
  } cases[] = {
      {{kCinepakTag, kDivxTag, kFfdshowTag, kXvidTag}, kXvidTag, 0},
      {{kCinepakTag, kDivxTag, kFfdshowTag}, kFfdshowTag, 0},
      {{kCinepakTag, kIndeoTag, kV2Tag, kDivxTag}, kDivxTag, 1},
      {{kCinepakTag, kIndeoTag, kV2Tag, kV3Tag}, kV3Tag, 1},
      {{kCinepakTag, kIndeoTag, kV1Tag, kV2Tag}, kV2Tag, 1},
      {{kCinepakTag, kIndeoTag, kWmv9Tag, kV1Tag}, kV1Tag, 1},
      {{kCinepakTag, kIndeoTag, kVideo1Tag, kWmv9Tag}, kWmv9Tag, 1},
      {{kIndeoTag, kVideo1Tag, kCinepakTag}, kCinepakTag, 1},
      {{kIndeoTag, kVideo1Tag}, kVideo1Tag, 1},
      {{kIndeoTag}, kIndeoTag, 1},
      {{}, -1, 1},
  };
  // Each question gets No, so the installer never runs and only the registered entries can be
  // chosen.
  port_.defaultAnswer = Answer::kNo;
  quenlay::ProgramState state;
  for (const auto& c : cases) {
    std::vector<dshow::CompressorEntry> entries;
    std::string what;
    for (int tag : c.registered) {
      // Each entry's class is TaggedClass(tag), so the filter that is created reveals which entry
      // it came from.
      entries.push_back({kListed[tag], TaggedClass(tag), "mpeg4", "FMP4"});
      what += std::string(kListed[tag]) + "; ";
    }
    SCOPED_TRACE(what);
    RegisterOnly(entries);
    port_.ClearRecords();
    com::ComPtr<dshow::IBaseFilter> filter;
    // The return value must be true exactly when a filter is expected; in the empty case it is
    // false and the question is still asked once.
    EXPECT_EQ(quenlay::FindVideoCompressor(state, port_, filter.ReleaseAndGetAddressOf()), c.chosen >= 0);
    EXPECT_EQ(filter ? TagOf(filter.Get()) : -1, c.chosen);
    EXPECT_EQ(Prompts().size(), static_cast<size_t>(c.prompts));
  }
}

TEST_F(CodecStartUpTest, AfterTheInstallerRanXvidIsTriedFirst) {
  RegisterTaggedClasses();
  // Only the V3 entry is registered, and the question is answered Yes; programFolder is set so
  // that the installer can be found.
  RegisterOnly({{kListed[3], TaggedClass(3), "mpeg4", "FMP4"}});
  port_.QueueAnswer(Answer::kYes);
  quenlay::ProgramState state;
  state.programFolder = programFolder_;
  com::ComPtr<dshow::IBaseFilter> filter;
  ASSERT_TRUE(quenlay::FindVideoCompressor(state, port_, filter.ReleaseAndGetAddressOf()));
  // After installing, XviD's compressor is tried first and wins, so the filter is not tagged and
  // TagOf gives -1.
  EXPECT_EQ(TagOf(filter.Get()), -1) << "XviD's own compressor, not the V3 entry";
  EXPECT_TRUE(XvidRegistered());
  EXPECT_EQ(port_.MessageTexts(), std::vector<QString>{kPrompt});
}

TEST_F(CodecStartUpTest, EveryNameOfTheListIsFoundAsRegisteredAndOnlyInItsExactCase) {
  const struct {
    const char* name;
    bool prompt;
  } names[] = {
      {"XviD MPEG-4 Codec", false},
      {"ffdshow video encoder", false},
      {"DivX 5.0.5 Codec", true},
      {"Microsoft MPEG-4 Video Codec V3", true},
      {"Microsoft MPEG-4 Video Codec V2", true},
      {"Microsoft MPEG-4 Video Codec V1", true},
      {"Microsoft Windows Media Video 9", true},
      {"Cinepak Codec by Radius", true},
      {"Microsoft Video 1", true},
      {"Intel Indeo(R) Video R3.2", true},
  };
  port_.defaultAnswer = Answer::kNo;
  quenlay::ProgramState state;
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    // Each name is registered alone and must be found; the question comes for every name except
    // the first two.
    RegisterOnly({Video(n.name)});
    port_.ClearRecords();
    com::ComPtr<dshow::IBaseFilter> filter;
    EXPECT_TRUE(quenlay::FindVideoCompressor(state, port_, filter.ReleaseAndGetAddressOf()));
    EXPECT_TRUE(filter);
    EXPECT_EQ(Prompts().size(), n.prompt ? 1u : 0u);

    QString folded = QString::fromUtf8(n.name);
    // Turns an all-lowercase name into capitals and any other name into lowercase, so the result
    // always differs: "ffdshow video encoder" becomes "FFDSHOW VIDEO ENCODER", and "Microsoft
    // Video 1" becomes "microsoft video 1".
    folded = folded == folded.toLower() ? folded.toUpper() : folded.toLower();
    RegisterOnly({Video(folded.toUtf8().constData())});
    port_.ClearRecords();
    // ReleaseAndGetAddressOf empties filter before the call, so the next check sees only this
    // call's result.
    EXPECT_FALSE(quenlay::FindVideoCompressor(state, port_, filter.ReleaseAndGetAddressOf()));
    EXPECT_FALSE(filter);
  }
}

TEST_F(CodecStartUpTest, AnEntryWhoseEncoderThisBuildLacksEndsTheSearchForItsName) {
  // The XviD entry names an encoder the build does not have; the ffdshow entry is usable.
  RegisterOnly({Video("XviD MPEG-4 Codec", "no_such_encoder", "XVID"), Video("ffdshow video encoder")});
  com::ComPtr<dshow::IBaseFilter> filter;
  // The search by name ends at an unusable entry of that name: nothing is created and false is
  // returned.
  EXPECT_FALSE(quenlay::FindCompressorByName(port_, kXvid, filter.ReleaseAndGetAddressOf()));
  EXPECT_FALSE(filter);
  quenlay::ProgramState state;
  EXPECT_TRUE(quenlay::FindVideoCompressor(state, port_, filter.ReleaseAndGetAddressOf())) << "ffdshow next";
  // No question is asked, because the ffdshow name is one of those that does not trigger it.
  EXPECT_TRUE(port_.Messages().empty());
}

TEST_F(CodecStartUpTest, AFreshMachineHasTheBuiltInCompressorsAndTheAudioOne) {
  // No installer and no test entries: what the platform's first use brings.
  quenlay::ProgramState state;
  port_.defaultAnswer = Answer::kNo;
  com::ComPtr<dshow::IBaseFilter> filter;
  // No XviD entry exists on a fresh machine, so the question is asked once even though a built-in
  // compressor is found.
  EXPECT_TRUE(quenlay::FindVideoCompressor(state, port_, filter.ReleaseAndGetAddressOf()));
  EXPECT_EQ(Prompts().size(), 1u);
  // filter is reused, and its address call empties it first, so the check below covers the MP3
  // compressor alone.
  EXPECT_TRUE(quenlay::FindMp3Compressor(state, port_, filter.ReleaseAndGetAddressOf()));
  EXPECT_TRUE(filter);
}

}  // namespace
