// The compressor choice against a scripted device enumerator: the order of
// preference and the fallback list, the XviD prompt and installer, the
// start-up check, the rules of the name lookup, the enumerator's failure
// messages, and the audio compressor.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <QFile>
#include <fstream>
#include <string>
#include <vector>

#include "app/program_state.h"
#include "app/scripted_window_port.h"
#include "codecs/audio_compressor.h"
#include "codecs/compressor_choice.h"
#include "fake_devices.h"
#include "options/settings.h"
#include "platform/com/com.h"
#include "platform/filters/base_unknown.h"
#include "platform/system/prefix.h"
#include "platform/system/process.h"
#include "support/temp_prefix.h"

namespace {

using codecs_testing::Devices;
using codecs_testing::FakeDevices;
using codecs_testing::FakeEntry;
using quenlay::Answer;
using quenlay::MessageButtons;

// Compared whole with each message's text, so PromptsShown counts only this exact wording, and the
// code under test must show the same text for the counts to hold.
const QString kPrompt = QStringLiteral(
    "Quenlay need a video codec. Please install the XviD.exe in order to get the high-quality product. To install "
    "it now?");
// The code under test appends the program folder to this text, so the tests expect this prefix
// followed by programFolder_ with its trailing separator.
const QString kInstallFailed = QStringLiteral("Failed to install the XviD codec. Please install it manually from ");
// Shown when the system device enumerator cannot be created, which is what
// FakeDevices::kNoDeviceEnumerator scripts.
const QString kNoSystemEnumerator = QStringLiteral("Failed to create system enumerator");
// Shown when a category cannot be enumerated, which is what FakeDevices::kNoClassEnumerator
// scripts.
const QString kNoClassEnumerator = QStringLiteral("Failed to create class enumerator");

// Friendly names, matched whole and with letter case. kXvid and kFfdshow are tried first, and the
// choice cases place kDivx through kIndeo in the fallback list's order of preference.
constexpr char16_t kXvid[] = u"XviD MPEG-4 Codec";
constexpr char16_t kFfdshow[] = u"ffdshow video encoder";
constexpr char16_t kDivx[] = u"DivX 5.0.5 Codec";
constexpr char16_t kV3[] = u"Microsoft MPEG-4 Video Codec V3";
constexpr char16_t kV2[] = u"Microsoft MPEG-4 Video Codec V2";
constexpr char16_t kV1[] = u"Microsoft MPEG-4 Video Codec V1";
constexpr char16_t kWmv9[] = u"Microsoft Windows Media Video 9";
constexpr char16_t kCinepak[] = u"Cinepak Codec by Radius";
constexpr char16_t kVideo1[] = u"Microsoft Video 1";
constexpr char16_t kIndeo[] = u"Intel Indeo(R) Video R3.2";

// Converts to std::string so EXPECT_EQ compares and prints plain UTF-8 strings instead of
// std::u16string.
std::string Utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

class CompressorLookupTest : public testing::Test {
 protected:
  // Runs once before the suite. COM must be up and the fake registered before the first lookup
  // creates the system device enumerator, because the first registered table wins.
  static void SetUpTestSuite() {
    com::CoInitialize();
    codecs_testing::InstallFakeDeviceEnumerator();
  }

  // Each test gets a fresh temporary prefix. The program folder keeps its trailing slash because
  // the installer path is built by appending "XviD.exe" to it. installed_ is the marker file that
  // entries added by InstallerBrings wait for.
  void SetUp() override {
    Devices().Reset();
    programFolder_ = prefix_.Root() + "/program/";
    ASSERT_EQ(::mkdir(programFolder_.c_str(), 0755), 0);
    state_.programFolder = programFolder_;
    state_.systemFolder = platform::SystemFolder();
    installed_ = prefix_.Root() + "/installed";
  }

  // By now every enumeration object and every compressor handed out must have been released, and
  // no installer may still be marked active.
  void TearDown() override {
    EXPECT_EQ(codecs_testing::LiveEnumerationObjects(), 0) << "enumeration objects left unreleased";
    EXPECT_EQ(dshow::CUnknown::ObjectCount(), 0) << "compressors left unreleased";
    EXPECT_EQ(state_.installerActive, 0);
  }

  // An installer beside the program: a script that runs `body`.
  void WriteInstaller(const std::string& folder, const std::string& body) {
    const std::string path = folder + "XviD.exe";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before chmod makes it executable.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  // An installer that makes the compressor `name` appear.
  void InstallerBrings(const std::u16string& name) {
    // The entry is tied to installed_ through presentWith, so enumerations list it only after the
    // installer's touch has run. Lookups made before that do not see it.
    WriteInstaller(programFolder_, "touch '" + installed_ + "'");
    Devices().video.push_back({name, FakeEntry::kNone, installed_});
  }

  // FindVideoCompressor; the chosen entry's name, "" when none.
  std::u16string ChooseVideo() {
    dshow::IBaseFilter* filter = nullptr;
    const bool found = quenlay::FindVideoCompressor(state_, port_, &filter);
    // The return value and the out parameter must agree. The filter is released below so that
    // TearDown's count of live compressors reaches zero.
    EXPECT_EQ(found, filter != nullptr);
    if (!filter) return u"";
    const std::u16string name = codecs_testing::NameOf(filter);
    filter->Release();
    return name;
  }

  // Counts only the messages that are the prompt and checks that each has the Warning caption and
  // Yes/No buttons; other messages are ignored.
  int PromptsShown() const {
    int prompts = 0;
    for (const auto& message : port_.Messages()) {
      if (message.text == kPrompt) {
        ++prompts;
        EXPECT_EQ(message.caption, "Warning");
        EXPECT_EQ(message.buttons, MessageButtons::kYesNo);
      }
    }
    return prompts;
  }

  testing_support::TempPrefix prefix_;
  quenlay::ScriptedWindowPort port_;
  quenlay::ProgramState state_;
  std::string programFolder_;
  std::string installed_;
};

// ---- The order of preference and the fallback list ----

struct ChoiceCase {
  const char* what;
  std::vector<std::u16string> installed;  // in the enumerator's order
  Answer answer;                          // to the prompt, when it comes
  std::u16string chosen;                  // "" for none
  // 0 when kXvid or kFfdshow is present and 1 otherwise, since the prompt comes only after both
  // preferred names fail.
  int prompts;
};

TEST_F(CompressorLookupTest, ThePreferredCompressorsComeFirstThenTheFallbackListInItsOrder) {
  // In "the list's order" case the enumerator lists kIndeo first, yet kDivx wins. The fallback
  // list is walked name by name, and each name searches the whole enumeration.
  const ChoiceCase cases[] = {
      {"XviD before ffdshow", {kDivx, kFfdshow, kXvid}, Answer::kNo, kXvid, 0},
      {"ffdshow without XviD", {kV3, kDivx, kFfdshow}, Answer::kNo, kFfdshow, 0},
      {"the list's order, not the enumerator's", {kIndeo, kVideo1, kCinepak, kV2, kV3, kDivx}, Answer::kNo, kDivx, 1},
      {"V3 before V2", {kV2, kV3}, Answer::kNo, kV3, 1},
      {"V2 before V1", {kV1, kV2}, Answer::kNo, kV2, 1},
      {"V1 before Windows Media Video 9", {kWmv9, kV1}, Answer::kNo, kV1, 1},
      {"Windows Media Video 9 before Cinepak", {kCinepak, kWmv9}, Answer::kNo, kWmv9, 1},
      {"Cinepak before Video 1", {kVideo1, kCinepak}, Answer::kNo, kCinepak, 1},
      {"Video 1 before Indeo", {kIndeo, kVideo1}, Answer::kNo, kVideo1, 1},
      {"Indeo last", {kIndeo}, Answer::kNo, kIndeo, 1},
      {"nothing installed", {}, Answer::kNo, u"", 1},
      {"unknown names only", {u"Some Other Codec", u"Microsoft MPEG-4 Video Codec V4"}, Answer::kNo, u"", 1},
      {"Yes without an installer still chooses from the list", {kCinepak}, Answer::kYes, kCinepak, 1},
  };
  // The cases share one fixture, so the scripted devices and the recorded messages are reset for
  // each case.
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    Devices().Reset();
    port_.ClearRecords();
    // Entries without a fault or presentWith, so they are always listed.
    for (const std::u16string& name : c.installed) Devices().video.push_back({name});
    port_.defaultAnswer = c.answer;
    EXPECT_EQ(Utf8(ChooseVideo()), Utf8(c.chosen));
    EXPECT_EQ(PromptsShown(), c.prompts);
  }
}

TEST_F(CompressorLookupTest, AnsweringYesRunsTheInstallerAndPutsXvidFirst) {
  // Yes runs the installer, whose touch makes kXvid appear. kXvid is then chosen ahead of kV3,
  // which was present all along, and a successful install shows no message of its own.
  InstallerBrings(kXvid);
  Devices().video.push_back({kV3});
  port_.QueueAnswer(Answer::kYes);
  EXPECT_EQ(Utf8(ChooseVideo()), Utf8(kXvid));
  EXPECT_EQ(PromptsShown(), 1);
  EXPECT_EQ(port_.Messages().size(), 1u) << "no other message";
}

// With No the installer never runs, so installed_ stays absent and the entry tied to it stays
// hidden; kV3 from the fallback list is chosen.
TEST_F(CompressorLookupTest, AnsweringNoRunsNoInstallerAndLeavesXvidOutOfTheList) {
  InstallerBrings(kXvid);
  Devices().video.push_back({kV3});
  port_.QueueAnswer(Answer::kNo);
  EXPECT_EQ(Utf8(ChooseVideo()), Utf8(kV3));
  EXPECT_FALSE(platform::PathExists(installed_));
}

TEST_F(CompressorLookupTest, AnInstallerThatInstallsNothingCountsAsRunAndTheListGoesOn) {
  // The installer exits with 1 and creates nothing, yet kXvid is still tried once more at the
  // front of the list before kDivx and kV3.
  WriteInstaller(programFolder_, "exit 1");
  Devices().video.push_back({kV3});
  port_.QueueAnswer(Answer::kYes);
  EXPECT_EQ(Utf8(ChooseVideo()), Utf8(kV3));
  // XviD, ffdshow, then XviD again in front of the list, DivX, V3.
  EXPECT_EQ(Devices().classEnumerators, 5);
  EXPECT_EQ(port_.Messages().size(), 1u) << "the installer's own failure is not reported";
}

TEST_F(CompressorLookupTest, TheSecondFfdshowAttemptFindsOneThatAppearedMeanwhile) {
  // The installer brings kFfdshow, which was absent at the first preferred lookup. Nothing else is
  // installed, so it can only be found by a later attempt during the walk of the list.
  InstallerBrings(kFfdshow);
  port_.QueueAnswer(Answer::kYes);
  EXPECT_EQ(Utf8(ChooseVideo()), Utf8(kFfdshow));
}

TEST_F(CompressorLookupTest, AMissingInstallerIsReportedWithTheProgramFolderAndXviDStaysOutOfTheList) {
  // No XviD.exe is written, so starting the installer fails, and the failure message names the
  // program folder.
  Devices().video.push_back({kV3});
  port_.QueueAnswer(Answer::kYes);
  EXPECT_EQ(Utf8(ChooseVideo()), Utf8(kV3));
  const std::vector<QString> texts = port_.MessageTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], kPrompt);
  EXPECT_EQ(texts[1], kInstallFailed + QString::fromStdString(programFolder_));
  EXPECT_TRUE(texts[1].endsWith('/')) << "ends with the program folder's separator";
  const auto failure = port_.Messages()[1];
  // Unlike the prompt, the failure message uses the application title and a single OK button.
  EXPECT_EQ(failure.caption, quenlay::kApplicationTitle);
  EXPECT_EQ(failure.buttons, MessageButtons::kOk);
  // XviD, ffdshow, then DivX and V3: no second XviD attempt.
  EXPECT_EQ(Devices().classEnumerators, 4);
}

TEST_F(CompressorLookupTest, TheInstallerIsStartedAsOneProgramPathInAFolderWithBlanks) {
  // The script records "$0", its own path, and "$#", its argument count. The expected "XviD.exe|0"
  // proves the installer was started by its whole path with no arguments.
  const std::string folder = prefix_.Root() + "/Program Files (x86)/Quenlay 2/";
  // mkdir does not create parents, so the folder with blanks is made one level at a time.
  ASSERT_EQ(::mkdir((prefix_.Root() + "/Program Files (x86)").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string record = prefix_.Root() + "/arguments";
  WriteInstaller(folder, "printf '%s|%s\\n' \"$0\" \"$#\" > '" + record + "'");
  // The program a command line split at its blanks would start instead.
  const std::string wrong = prefix_.Root() + "/Program";
  // A decoy at the path that splitting the command line at the first blank would start; its -ran
  // marker must never appear.
  std::ofstream(wrong) << "#!/bin/sh\ntouch '" << wrong << "-ran'\n";
  ASSERT_EQ(::chmod(wrong.c_str(), 0755), 0);
  state_.programFolder = folder;
  ASSERT_TRUE(quenlay::InstallXvid(state_, port_));
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, folder + "XviD.exe|0");
  EXPECT_FALSE(platform::PathExists(wrong + "-ran"));
  // A successful start shows no message.
  EXPECT_TRUE(port_.Messages().empty());
}

TEST_F(CompressorLookupTest, TheInstallerFolderComesFromTheProgramFileWhenItIsNotKnownYet) {
  // With programFolder empty, the folder is taken from the program file's path up to its last
  // separator. Here programFolder_ + "quenlay" gives back programFolder_, which is then stored in
  // the state.
  WriteInstaller(programFolder_, "touch '" + installed_ + "'");
  state_.programFolder.clear();
  EXPECT_TRUE(quenlay::InstallXvid(state_, port_, programFolder_ + "quenlay"));
  EXPECT_EQ(state_.programFolder, programFolder_);
  EXPECT_TRUE(platform::PathExists(installed_));

  state_.programFolder.clear();
  // "quenlay" alone has no separator, so no folder can be derived; InstallXvid fails and has
  // nothing to put in a message.
  EXPECT_FALSE(quenlay::InstallXvid(state_, port_, "quenlay")) << "a program file without a folder";
  EXPECT_TRUE(port_.Messages().empty()) << "nothing to name in a message";
}

TEST_F(CompressorLookupTest, TheWindowWaitsForTheInstallerAndReapsIt) {
  const std::string record = prefix_.Root() + "/ran";
  // The script sleeps 0.2 s before writing its marker. Finding the marker right after InstallXvid
  // returns therefore shows that the call waited for the installer to end.
  WriteInstaller(programFolder_, "sleep 0.2; echo $$ > '" + record + "'");
  ASSERT_TRUE(quenlay::InstallXvid(state_, port_));
  EXPECT_TRUE(platform::PathExists(record)) << "returned only after the installer ended";
  EXPECT_EQ(state_.installerActive, 0);
  EXPECT_EQ(state_.installerProcess, 0);
  // Cleared first so that a stale errno cannot satisfy the ECHILD check.
  errno = 0;
  // waitpid(-1, WNOHANG) fails with ECHILD only when this process has no children left, which
  // proves the installer was reaped rather than left behind as a zombie.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the installer is reaped";
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(CompressorLookupTest, EndInstallerEndsARunningInstallerOnly) {
  platform::ProcessOptions options;
  auto child = platform::Process::Start("/bin/sleep", {"sleep", "30"}, options);
  ASSERT_TRUE(child);
  state_.installerProcess = child->Pid();
  // With installerActive at 0, EndInstaller must leave the recorded process alone, so the sleep is
  // still running 100 ms later.
  state_.installerActive = 0;
  quenlay::EndInstaller(state_);
  EXPECT_FALSE(child->Wait(100)) << "no installer recorded as running: nothing is ended";

  // Once marked active, the same pid is ended. The expected code 128 + SIGTERM, which is 143, is
  // how Wait reports the signal here.
  state_.installerActive = 1;
  quenlay::EndInstaller(state_);
  int code = 0;
  ASSERT_TRUE(child->Wait(10000, &code)) << "still running 10 s after EndInstaller";
  EXPECT_EQ(code, 128 + SIGTERM);
  // Reset so that TearDown's check that no installer is active holds.
  state_.installerActive = 0;
}

// ---- The start-up check ----

struct CheckCase {
  const char* what;
  std::u16string encodeInstalled;  // before the check ("" = absent)
  bool xvidInstalled;
  bool installer;  // XviD.exe beside the program
  Answer answer;
  // 1 in every case except Yes with no installer beside the program, where the check returns 0.
  int result;
  int prompts;
  std::u16string encodeInstalledAfter;
  // Class enumerations made. The check looks up kXvid only, so this is 0 or 1.
  int lookups;
  bool installerRan;
};

TEST_F(CompressorLookupTest, TheStartUpCheckLooksForXvidUntilItWasFoundOnce) {
  // EncodeInstalled "1" means XviD was found once, and the check then skips the lookup. Any other
  // text, even "yes", looks again, and only a successful lookup writes "1". After a Yes the
  // installer runs but nothing is recorded, so the next start looks again.
  const CheckCase cases[] = {
      {"recorded: nothing looked up, even when XviD is gone", u"1", false, true, Answer::kYes, 1, 0, u"1", 0, false},
      {"found: recorded", u"", true, true, Answer::kYes, 1, 0, u"1", 1, false},
      {"another recorded text looks again", u"yes", true, true, Answer::kYes, 1, 0, u"1", 1, false},
      {"not found, No", u"", false, true, Answer::kNo, 1, 1, u"", 1, false},
      {"not found, Yes: installed but not recorded yet", u"", false, true, Answer::kYes, 1, 1, u"", 1, true},
      {"not found, Yes, no installer", u"", false, false, Answer::kYes, 0, 1, u"", 1, false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    Devices().Reset();
    port_.ClearRecords();
    // Files persist between cases, so the previous case's installer and marker are removed first.
    std::remove((programFolder_ + "XviD.exe").c_str());
    std::remove(installed_.c_str());
    // Writes an empty value rather than leaving the previous case's setting in place.
    if (c.encodeInstalled.empty()) {
      ASSERT_TRUE(quenlay::WriteSetting(u"EncodeInstalled", u""));
    } else {
      ASSERT_TRUE(quenlay::WriteSetting(u"EncodeInstalled", c.encodeInstalled));
    }
    if (c.xvidInstalled) Devices().video.push_back({kXvid});
    if (c.installer) WriteInstaller(programFolder_, "touch '" + installed_ + "'");
    port_.defaultAnswer = c.answer;

    EXPECT_EQ(quenlay::CheckXvidCodec(state_, port_), c.result);
    EXPECT_EQ(PromptsShown(), c.prompts);
    EXPECT_EQ(Utf8(quenlay::ReadSetting(u"EncodeInstalled")), Utf8(c.encodeInstalledAfter));
    EXPECT_EQ(Devices().classEnumerators, c.lookups);
    EXPECT_EQ(platform::PathExists(installed_), c.installerRan);
    // Without an installer, a Yes ends in the install failure message naming the program folder.
    if (!c.installer && c.answer == Answer::kYes) {
      EXPECT_EQ(port_.MessageTexts().back(), kInstallFailed + QString::fromStdString(programFolder_));
    }
  }
}

// ---- The name lookup ----

struct LookupCase {
  const char* what;
  std::vector<FakeEntry> entries;
  bool found;
  std::vector<std::u16string> bound;
};

TEST_F(CompressorLookupTest, NamesAreComparedWholeAndTheFirstMatchingEntryDecides) {
  // Entries whose property bag or name cannot be read are skipped. The first entry whose name
  // matches decides: if it cannot bind, the search ends with no compressor even though a second
  // kXvid follows.
  const LookupCase cases[] = {
      {"exact name", {{u"Other"}, {kXvid}}, true, {kXvid}},
      {"letter case differs", {{u"xvid mpeg-4 codec"}, {u"XVID MPEG-4 CODEC"}}, false, {}},
      {"a longer name", {{u"XviD MPEG-4 Codec 2"}}, false, {}},
      {"a shorter name", {{u"XviD MPEG-4"}}, false, {}},
      {"trailing blank", {{u"XviD MPEG-4 Codec "}}, false, {}},
      {"an entry without a property bag is skipped", {{kXvid, FakeEntry::kNoPropertyBag}, {kXvid}}, true, {kXvid}},
      {"an entry without a name is skipped", {{kXvid, FakeEntry::kNoName}, {kXvid}}, true, {kXvid}},
      {"a match that does not bind ends the search", {{kXvid, FakeEntry::kNoFilter}, {kXvid}}, false, {}},
      {"no entries", {}, false, {}},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    Devices().Reset();
    Devices().video = c.entries;
    // A non-null sentinel, so the check below proves that the function sets the out parameter to
    // null on failure instead of leaving it unchanged.
    dshow::IBaseFilter* filter = reinterpret_cast<dshow::IBaseFilter*>(1);
    EXPECT_EQ(quenlay::FindCompressorByName(port_, kXvid, &filter), c.found);
    EXPECT_EQ(filter != nullptr, c.found) << "the out parameter is null on failure";
    if (filter) filter->Release();
    // bound lists the entries whose filter was made, which shows which entry decided and that no
    // later entry was tried.
    EXPECT_EQ(Devices().bound, c.bound);
    EXPECT_TRUE(port_.Messages().empty());
  }
}

TEST_F(CompressorLookupTest, AMatchThatDoesNotBindMovesTheChoiceOnToTheNextName) {
  // During the choice, a kXvid entry that cannot bind counts as not found, so kFfdshow is chosen
  // and no prompt is shown.
  Devices().video = {{kXvid, FakeEntry::kNoFilter}, {kFfdshow}};
  EXPECT_EQ(Utf8(ChooseVideo()), Utf8(kFfdshow));
  EXPECT_EQ(PromptsShown(), 0);
}

// ---- The enumerator's failures ----

struct FailureCase {
  FakeDevices::Mode mode;
  QString message;
};

TEST_F(CompressorLookupTest, ABrokenEnumeratorIsReportedForEveryNameTried) {
  // Both modes fail before any entry is read, so each name tried yields one error message and
  // nothing is chosen.
  for (const FailureCase& c : {FailureCase{FakeDevices::kNoDeviceEnumerator, kNoSystemEnumerator},
                               FailureCase{FakeDevices::kNoClassEnumerator, kNoClassEnumerator}}) {
    SCOPED_TRACE(c.message.toStdString());
    Devices().Reset();
    Devices().mode = c.mode;
    Devices().video = {{kXvid}, {kV3}};
    port_.ClearRecords();
    port_.QueueAnswer(Answer::kNo);
    EXPECT_EQ(Utf8(ChooseVideo()), "");

    // Two preferred names, the prompt, then the nine names of the list.
    std::vector<QString> expected(2, c.message);
    expected.push_back(kPrompt);
    // The expected list holds 2 + 1 + 9 = 12 texts.
    expected.insert(expected.end(), 9, c.message);
    EXPECT_EQ(port_.MessageTexts(), expected);
    for (const auto& message : port_.Messages()) {
      if (message.text == kPrompt) continue;
      EXPECT_EQ(message.caption, quenlay::kApplicationTitle);
      EXPECT_EQ(message.buttons, MessageButtons::kOk);
    }

    // The start-up check: the message, then the prompt; nothing recorded.
    port_.ClearRecords();
    port_.QueueAnswer(Answer::kNo);
    // The start-up check returns 1 after its failed lookup and the prompt answered No.
    // EncodeInstalled stays empty because nothing was found.
    EXPECT_EQ(quenlay::CheckXvidCodec(state_, port_), 1);
    EXPECT_EQ(port_.MessageTexts(), (std::vector<QString>{c.message, kPrompt}));
    EXPECT_EQ(quenlay::ReadSetting(u"EncodeInstalled"), u"");

    // The audio compressor: one message.
    port_.ClearRecords();
    // An audio entry is listed, but the broken enumerator fails before reaching it. The lookup
    // returns false with a null filter after one message.
    Devices().audio = {{u"MPEG Layer-3"}};
    dshow::IBaseFilter* filter = nullptr;
    EXPECT_FALSE(quenlay::FindMp3Compressor(state_, port_, &filter));
    EXPECT_EQ(filter, nullptr);
    EXPECT_EQ(port_.MessageTexts(), std::vector<QString>{c.message});
  }
}

// ---- The audio compressor and the music type ----

TEST_F(CompressorLookupTest, TheAudioCompressorIsMpegLayer3InTheAudioCategoryOnly) {
  const LookupCase cases[] = {
      {"present", {{u"Other"}, {u"MPEG Layer-3"}}, true, {u"MPEG Layer-3"}},
      {"letter case differs", {{u"MPEG layer-3"}, {u"mpeg layer-3"}}, false, {}},
      {"does not bind", {{u"MPEG Layer-3", FakeEntry::kNoFilter}, {u"MPEG Layer-3"}}, false, {}},
      {"unreadable entries skipped", {{u"MPEG Layer-3", FakeEntry::kNoName}, {u"MPEG Layer-3"}}, true, {u"MPEG Layer-3"}},
      {"no entries", {}, false, {}},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    Devices().Reset();
    Devices().audio = c.entries;
    // The video category also lists "MPEG Layer-3". In the "no entries" case nothing is found or
    // bound, which shows that the video category is never searched for the audio compressor.
    Devices().video = {{u"MPEG Layer-3"}};
    dshow::IBaseFilter* filter = nullptr;
    EXPECT_EQ(quenlay::FindMp3Compressor(state_, port_, &filter), c.found);
    if (filter) filter->Release();
    EXPECT_EQ(Devices().bound, c.bound);
    EXPECT_TRUE(port_.Messages().empty());
  }
}

TEST(MusicTypeTest, MpegAudioExtensionsGiveThreeInAnyCase) {
  // Code 3 for mp3, mp2, mpeg, mpg and mpega in any case, 0 otherwise. Only the text after the
  // last dot of the file name counts: "a.mp3.wav" gives 0 and "a.wav.mp3" gives 3. A dot in a
  // folder name is ignored, and a trailing blank or a name that is only ".mp3" gives 0.
  const struct {
    const char* path;
    int code;
  } cases[] = {
      {"/music/song.mp3", 3},      {"/music/SONG.MP3", 3},        {"/music/a.Mp2", 3},
      {"/music/a.mpeg", 3},        {"/music/a.MPG", 3},           {"/music/a.mpega", 3},
      {"/music/a.wav", 0},         {"/music/a.wma", 0},           {"/music/a.mp4", 0},
      {"/music/a.mp3 ", 0},        {"/music/a.mp3.wav", 0},       {"/music/a.wav.mp3", 3},
      {"/music/noextension", 0},   {".mp3", 0},                   {"a.mp3", 3},
      {"/music/a.", 0},            {"/music.d/track", 0},         {"/music.mp3/track", 0},
  };
  quenlay::ProgramState state;
  for (const auto& c : cases) {
    EXPECT_EQ(quenlay::GetMusicTypeCode(state, c.path), c.code) << c.path;
  }
}

TEST(MusicTypeTest, AnEmptyPathMeansTheChosenMusic) {
  quenlay::ProgramState state;
  EXPECT_EQ(quenlay::GetMusicTypeCode(state, ""), 0) << "no music at all";
  // An empty path takes the first entry of musicPaths; with no music at all the code is 0.
  state.musicPaths = {"/music/first.MP3", "/music/second.wav"};
  EXPECT_EQ(quenlay::GetMusicTypeCode(state, ""), 3);
  EXPECT_EQ(quenlay::GetMusicTypeCode(state, "/music/other.wav"), 0) << "a given path wins";
  state.musicPaths = {"/music/first.wav", "/music/second.mp3"};
  EXPECT_EQ(quenlay::GetMusicTypeCode(state, ""), 0) << "only the first entry counts";
}

}  // namespace
