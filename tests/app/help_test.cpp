// The help page: shown by the desktop's opener, and when that cannot be
// done, the user is told where the page is.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QAction>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/qt_window_port.h"
#include "main_dialog_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace app_testing;

std::string ReadText(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

class HelpTest : public MainDialogFixture {
 protected:
  void SetUp() override {
    CreateWindow();
    dialog->State().programFolder = prefix.Root() + "/";
    page = prefix.Root() + "/Quenlay.html";
  }
  std::string page;
};

TEST_F(HelpTest, ThePageIsShownOrTheUserIsToldWhereItIs) {
  struct Case {
    const char* name;
    bool pagePresent;
    bool viewerShowsIt;
    int opened;
    const char* message;  // {P}: the page's path
  };
  const Case cases[] = {
      {"shown", true, true, 1, nullptr},
      {"no viewer", true, false, 1, "The help page can't be opened. Please open \"{P}\" in a web browser."},
      {"no page", false, true, 0, "The help page \"{P}\" can't be found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pagePresent) std::ofstream(page) << "<html></html>";
    else fs::remove(page);
    port.documentsOpen = c.viewerShowsIt;
    for (const auto& ask : {std::function<void()>([&] { Button(1052)->click(); }),
                            std::function<void()>([&] { dialog->MenuCommand(32772)->trigger(); })}) {
      port.ClearRecords();
      ask();
      EXPECT_EQ(port.openedDocuments.size(), static_cast<size_t>(c.opened));
      if (c.opened) {
        EXPECT_EQ(port.openedDocuments[0].toStdString(), page);
      }
      if (c.message == nullptr) {
        EXPECT_TRUE(port.Messages().empty());
      } else {
        std::string expected = c.message;
        expected.replace(expected.find("{P}"), 3, page);
        ASSERT_EQ(port.Messages().size(), 1u);
        EXPECT_EQ(port.Messages()[0].text.toStdString(), expected);
        EXPECT_EQ(port.Messages()[0].caption, "Quenlay");
      }
    }
  }
}

TEST(HelpPageTest, ThePageIsCopiedBesideTheProgram) {
  EXPECT_TRUE(fs::is_regular_file(std::string(QUENLAY_BIN_DIR) + "/Quenlay.html"));
}

// The Qt port runs the desktop's opener, xdg-open, and takes its answer: one
// that fails at once has no way to show the page; one still running after a
// moment shows it in a viewer it waits for, and is left running.
class DesktopOpenerTest : public ::testing::Test, private WithApplication {
 protected:
  void SetUp() override {
    bin = scratch.Root() + "/bin";
    fs::create_directories(bin);
    oldPath = getenv("PATH") ? getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);
    for (const char* name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
      if (const char* value = getenv(name)) saved.emplace_back(name, value);
      ::unsetenv(name);
    }
    document = scratch.Root() + "/Quenlay.html";
    std::ofstream(document) << "<html></html>";
  }
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // A stand-in opener: records its argument and its process id, then runs `body`.
  void FakeOpener(const std::string& body) {
    const std::string path = bin + "/xdg-open";
    std::ofstream(path) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << scratch.Root() << "/argument'\necho $$ > '"
                        << scratch.Root() << "/pid'\n"
                        << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  testing_support::TempPrefix scratch;
  std::string bin, oldPath, document;
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(DesktopOpenerTest, TheOpenersAnswerDecides) {
  struct Case {
    const char* body;
    bool shown;
  };
  for (const Case& c : {Case{"exit 0", true}, Case{"exit 3", false}, Case{"exit 4", false}}) {
    SCOPED_TRACE(c.body);
    FakeOpener(c.body);
    quenlay::QtWindowPort port;
    EXPECT_EQ(port.OpenDocument(QString::fromStdString(document)), c.shown);
    EXPECT_EQ(ReadText(scratch.Root() + "/argument"), document);
  }
}

TEST_F(DesktopOpenerTest, AViewerTheOpenerWaitsForIsShownAndLeftRunning) {
  // A wall-clock limit of its own: the viewer ends after 60 s at the latest.
  FakeOpener("exec /bin/sleep 60");
  quenlay::QtWindowPort port;
  EXPECT_TRUE(port.OpenDocument(QString::fromStdString(document)));
  const pid_t viewer = std::stoi(ReadText(scratch.Root() + "/pid"));
  EXPECT_EQ(::kill(viewer, 0), 0) << "the viewer still runs";
  ::kill(viewer, SIGKILL);
}

TEST_F(DesktopOpenerTest, WithoutAnOpenerOrBrowserNothingClaimsToShowThePage) {
  quenlay::QtWindowPort port;  // nothing on PATH
  EXPECT_FALSE(port.OpenDocument(QString::fromStdString(document)));
}

}  // namespace
