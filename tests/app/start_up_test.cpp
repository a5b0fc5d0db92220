// Start-up of the main window, its settings, and its layout.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTreeWidget>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "app/about_dialog.h"
#include "main_dialog_fixture.h"
#include "options/dialog_controls.h"
#include "options/settings.h"
#include "options/settings_dialog.h"
#include "platform/system/prefix.h"
#include "support/registry_probe.h"

namespace {

using namespace app_testing;
using quenlay::ReadSetting;
using quenlay::WriteSetting;

// No SetUp: each test creates the window itself, after preparing settings or the prefix.
class StartUpTest : public MainDialogFixture {};

// The order of codec calls on a first start, where the set-up writes its settings.
const std::vector<std::string> kFirstRun = {"RegisterServerDll Stavrel.dll", "RegisterWithRegsvr32 Stavrel.dll",
                                            "InstallEncoderLibraries", "ResolveEncoderPath", "CheckXvidCodec"};
// With the database held, only the steps that read run: encoder path and codec check.
const std::vector<std::string> kBusyRun = {"ResolveEncoderPath", "CheckXvidCodec"};
// A later start registers the filter again without regsvr32 or the library install.
const std::vector<std::string> kLaterRun = {"RegisterServerDll Stavrel.dll", "ResolveEncoderPath", "CheckXvidCodec"};

// The first start leaves StartUp at "1", the program's version and the program folder, with its
// trailing slash, as InstallDir.
TEST_F(StartUpTest, FirstStartWritesTheSettingsAndRunsTheFirstRunSetUp) {
  CreateWindow();
  ASSERT_TRUE(dialog->Initialized());
  EXPECT_EQ(codecs.calls, kFirstRun);
  EXPECT_EQ(ReadSetting(u"StartUp"), u"1");
  EXPECT_EQ(ReadSetting(u"Version"), u"2.1.02");
  const std::string programFolder = dialog->State().programFolder;
  ASSERT_FALSE(programFolder.empty());
  EXPECT_EQ(programFolder.back(), '/');
  EXPECT_EQ(ReadSetting(u"InstallDir"), std::u16string(programFolder.begin(), programFolder.end()));
}

// With StartUp already "1", the stored Version and InstallDir stay as they are, even when they
// differ from this program's.
TEST_F(StartUpTest, LaterStartsOnlyRegisterTheFilterAgainAndKeepAnyVersion) {
  ASSERT_TRUE(WriteSetting(u"StartUp", u"1"));
  ASSERT_TRUE(WriteSetting(u"Version", u"1.0 beta"));
  ASSERT_TRUE(WriteSetting(u"InstallDir", u"/elsewhere/"));
  CreateWindow();
  EXPECT_EQ(codecs.calls, kLaterRun);
  EXPECT_EQ(ReadSetting(u"Version"), u"1.0 beta");
  EXPECT_EQ(ReadSetting(u"InstallDir"), u"/elsewhere/");
}

// Only the exact text "1" counts: "1 " with a trailing space runs the whole first-run set-up and
// is then rewritten to "1".
TEST_F(StartUpTest, AnyStartUpTextButOneMeansFirstRun) {
  ASSERT_TRUE(WriteSetting(u"StartUp", u"1 "));
  CreateWindow();
  EXPECT_EQ(codecs.calls, kFirstRun);
  EXPECT_EQ(ReadSetting(u"StartUp"), u"1");
}

// With writes refused, StartUp is never saved, so the second window runs the first-run set-up
// again; codecs.calls is not cleared between them, giving kFirstRun twice.
TEST_F(StartUpTest, WithoutRightsToWriteTheFirstRunSetUpRunsAtEveryStart) {
  testing_support::TempPrefix::SetLimited(true);
  CreateWindow();
  CreateWindow();
  std::vector<std::string> twice = kFirstRun;
  twice.insert(twice.end(), kFirstRun.begin(), kFirstRun.end());
  EXPECT_EQ(codecs.calls, twice);
  EXPECT_EQ(ReadSetting(u"StartUp"), u"");
  EXPECT_TRUE(dialog->Initialized()) << "failed writes are not reported";
}

// The settings database held by another program: the start waits a few
// seconds at most, goes on with what it could read, and says so once.
TEST_F(StartUpTest, ADatabaseHeldByAnotherProgramIsReportedOnceAndDoesNotStopTheStart) {
  // Each lock mode is tried in turn; both block the settings write, so they expect the same calls.
  const struct {
    const char* mode;
    std::vector<std::string> calls;
  } cases[] = {
      // The set-up that writes waits for a free database (the next start);
      // reading and the XviD check go on.
      {"IMMEDIATE", kBusyRun},
      {"EXCLUSIVE", kBusyRun},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new TempPrefix for each case, living until the end of the iteration, so no settings from
    // an earlier case carry over.
    testing_support::TempPrefix fresh;
    // Records are cleared so the single-message and call checks see only this case.
    port.ClearRecords();
    codecs.calls.clear();
    ASSERT_EQ(ReadSetting(u"StartUp"), u"") << "sets the prefix up";
    // The database is held before the window exists, so the whole start runs against the lock.
    testing_support::DatabaseHolder holder(c.mode);
    ASSERT_TRUE(holder.Held());
    CreateWindow();
    EXPECT_TRUE(dialog->Initialized());
    EXPECT_EQ(codecs.calls, c.calls);
    const auto messages = port.Messages();
    // The start reads and writes several settings, yet the busy database is reported only once.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.toStdString(),
              "Settings can't be saved because the settings database \"" + platform::RegistryDatabasePath() +
                  "\" is busy: another program is using it. Quenlay continues with the settings it could read.");
    EXPECT_EQ(messages[0].caption, "Quenlay");
    // The lock is released and the dialog destroyed while this case's prefix still exists.
    holder.Release();
    dialog.reset();
  }
}

// A prefix that another user could have filled: the start names it and
// stops before anything is read from it or set up in it.
TEST_F(StartUpTest, ARefusedPrefixIsNamedAndTheWindowIsNotRun) {
  // One case changes the owner, the other the mode; each should be refused by itself.
  const struct {
    const char* what;
    uid_t owner;
    mode_t mode;
    const char* fault;
  } cases[] = {
      {"another user's", 4321, 0755, "belongs to another user (uid 4321)"},
      {"writable by all", 0, 0777, "can be written by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempPrefix fresh;
    port.ClearRecords();
    codecs.calls.clear();
    // The prefix folder is made here so its owner and mode can be set before the start; changing
    // the owner to another uid needs a privileged process.
    ASSERT_EQ(::mkdir(fresh.Prefix().c_str(), 0755), 0);
    ASSERT_EQ(::chown(fresh.Prefix().c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(fresh.Prefix().c_str(), c.mode), 0);
    CreateWindow();
    EXPECT_FALSE(dialog->Initialized());
    // Nothing is called or read when the prefix is refused.
    EXPECT_TRUE(codecs.calls.empty());
    const auto messages = port.MessageTexts();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].toStdString(),
              "Quenlay can't use its settings folder: \"" + fresh.Prefix() + "\" " + c.fault +
                  ".\n\nThe folder and its registry.db must belong to you and be writable by you alone. "
                  "Correct the owner or the permissions, or name another folder in QUENLAY_PREFIX, and start "
                  "Quenlay again.");
    // The refusal comes before the settings database would be created.
    EXPECT_FALSE(std::filesystem::exists(fresh.Prefix() + "/registry.db"));
    dialog.reset();
  }
}

// A fresh window starts idle with empty inputs and mp4 output, and its folders are derived from
// the scratch prefix.
TEST_F(StartUpTest, TheWindowStartsIdleWithItsFoldersIconColumnsAndMenu) {
  CreateWindow();
  const quenlay::ProgramState& state = dialog->State();
  EXPECT_EQ(dialog->windowTitle(), "Quenlay");
  EXPECT_FALSE(dialog->windowIcon().isNull());
  EXPECT_EQ(state.windowsFolder, platform::WindowsFolder());
  EXPECT_EQ(state.windowsFolder, prefix.Prefix());
  // The system folder is the prefix with "/system32" appended.
  EXPECT_EQ(state.systemFolder, prefix.Prefix() + "/system32");
  EXPECT_DOUBLE_EQ(state.options.frameRate, 29.97);
  EXPECT_EQ(state.jobActive, 0);
  EXPECT_EQ(state.stopRequested, 0);
  EXPECT_EQ(state.encoderRunning, 0);
  EXPECT_EQ(state.encoderConfirmed, 0);
  EXPECT_EQ(state.progressCounter, 0);
  EXPECT_EQ(state.compressAudio, 1);
  EXPECT_EQ(state.outputExtension, "mp4");
  EXPECT_TRUE(state.photoPaths.empty());
  EXPECT_TRUE(state.musicPaths.empty());

  // The progress bar runs from 0 to 100, the scale the encoder phase's 81 is read on.
  auto* bar = Get<QProgressBar>(3002);
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  auto* list = Get<QTreeWidget>(3007);
  EXPECT_EQ(list->columnCount(), 3);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);

  // Each ASSERT precedes the dereference, since MenuCommand returns null for an unknown id.
  ASSERT_NE(dialog->MenuCommand(40006), nullptr);
  EXPECT_EQ(dialog->MenuCommand(40006)->text(), "E&xit\tAlt+F4");
  ASSERT_NE(dialog->MenuCommand(32772), nullptr);
  EXPECT_EQ(dialog->MenuCommand(32772)->text(), "&Context Help\tF1");
  ASSERT_NE(dialog->MenuCommand(32771), nullptr);
  EXPECT_EQ(dialog->MenuCommand(32771)->text(), "&About");
}

// The generic "text" property lets labels, edits and buttons be compared in one loop; labels 1054
// and 1055 start empty until photos are counted or a job runs.
TEST_F(StartUpTest, ControlsCarryTheirIdsTextsAndKinds) {
  CreateWindow();
  const struct {
    int id;
    const char* text;
  } texts[] = {{3016, "Browse"},        {3003, "Browse"},         {3017, "Browse"},      {3000, "GO"},
               {1015, "Photos Folder:"}, {1016, "Selected Photos"}, {3008, "Remove"},      {3009, "RemoveAll"},
               {1014, "Background Music:"}, {4921, "Output Path:"}, {1002, "Up"},          {1003, "Down"},
               {1052, "?"},              {1053, "!"},              {1054, ""},            {1055, ""},
               {1008, "Setting"},        {2, "Exit"},
               {1056, "Please select your favorite music and pictures, and then click the \"GO\"  to create your movie!"}};
  for (const auto& t : texts) {
    QWidget* control = dialog->Control(t.id);
    ASSERT_NE(control, nullptr) << t.id;
    const QString text = control->property("text").toString();
    EXPECT_EQ(text, QString::fromUtf8(t.text)) << t.id;
  }
  // GO is the default button, the folder and music fields are read-only, and only the output path
  // can be typed.
  EXPECT_TRUE(Button(3000)->isDefault());
  EXPECT_TRUE(Edit(3005)->isReadOnly());
  EXPECT_TRUE(Edit(3010)->isReadOnly());
  EXPECT_FALSE(Edit(3011)->isReadOnly());
  for (int id : {1015, 1014, 4921}) EXPECT_TRUE(Get<QLabel>(id)->alignment() & Qt::AlignRight) << id;
}

// The walk starts at 3016 and follows the focus chain, keeping only widgets with a control id that
// accept Tab focus, so labels are skipped.
TEST_F(StartUpTest, TabOrderFollowsTheTemplate) {
  CreateWindow();
  const std::vector<int> expected = {3016, 3003, 3000, 3005, 3007, 3008, 3009, 3010,
                                     3011, 3017, 1002, 1003, 1052, 1053, 1008, 2};
  std::vector<int> order;
  QWidget* first = dialog->Control(3016);
  QWidget* widget = first;
  do {
    const QVariant id = widget->property("controlId");
    if (id.isValid() && widget->focusPolicy() & Qt::TabFocus) order.push_back(id.toInt());
    widget = widget->nextInFocusChain();
  } while (widget != first && order.size() < 40);
  EXPECT_EQ(order, expected);
}

// Showing the window gives the focus to 3016, and a focused push button becomes the default while
// it holds it.
TEST_F(StartUpTest, TheFirstControlInTabOrderStartsWithTheFocus) {
  CreateWindow();
  dialog->show();
  EXPECT_EQ(dialog->focusWidget(), dialog->Control(3016)) << "not the default button GO";
  // A push button with the focus takes Enter itself; GO is the default again
  // once the focus moves to a control that is not a push button.
  EXPECT_TRUE(Button(3016)->isDefault());
  EXPECT_FALSE(Button(3000)->isDefault());
}

// Every control of the three dialogs stands where its dialog units put it:
// 1.5 pixels across and 1.625 down per unit.
void ExpectLaidOutInDialogUnits(const QWidget& root, const char* what) {
  // Each laid-out control holds "x,y,w,h" in dialog units; edges are rounded separately, so
  // neighbouring controls share edges: x=10,y=8,w=50,h=14 gives left 15, top 13, width 90-15=75,
  // height 36-13=23, since 22×1.625=35.75 rounds to 36.
  std::set<int> ids;
  int controls = 0;
  for (const QWidget* control : root.findChildren<QWidget*>()) {
    const QString units = control->property("dialogUnits").toString();
    // Widgets without dialog units, such as inner parts of controls, are not checked.
    if (units.isEmpty()) continue;
    ++controls;
    const QStringList parts = units.split(',');
    ASSERT_EQ(parts.size(), 4);
    const double x = parts[0].toInt(), y = parts[1].toInt(), w = parts[2].toInt(), h = parts[3].toInt();
    const QRect expected(qRound(x * 1.5), qRound(y * 1.625), qRound((x + w) * 1.5) - qRound(x * 1.5),
                         qRound((y + h) * 1.625) - qRound(y * 1.625));
    EXPECT_EQ(control->geometry(), expected) << what << " " << control->objectName().toStdString();
    const int id = control->property("controlId").toInt();
    // Id -1 may repeat; every other id must appear only once in a dialog.
    if (id != -1) {
      EXPECT_TRUE(ids.insert(id).second) << what << ": id " << id << " twice";
    }
  }
  // More than two controls must be found, so a dialog without the property cannot pass empty.
  EXPECT_GT(controls, 2) << what;
}

TEST_F(StartUpTest, DialogsAreLaidOutInDialogUnits) {
  CreateWindow();
  // The parent of GO holds the main window's laid-out controls and has the fixed size checked
  // below.
  ExpectLaidOutInDialogUnits(*dialog->Control(3000)->parentWidget(), "main window");
  EXPECT_EQ(dialog->Control(3000)->parentWidget()->size(), QSize(606, 470));
  quenlay::SettingsDialog settings;
  ExpectLaidOutInDialogUnits(settings, "Setting");
  EXPECT_EQ(settings.size(), QSize(378, 284));
  quenlay::AboutDialog about;
  ExpectLaidOutInDialogUnits(about, "About");
  EXPECT_EQ(about.windowTitle(), "About Quenlay");
}

}  // namespace
