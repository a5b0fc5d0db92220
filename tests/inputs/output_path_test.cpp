#include "inputs/output_path.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using quenlay::OutputEnvironment;
using quenlay::OutputLocation;
using quenlay::OutputPathCheck;
using quenlay::ValidateOutputPath;

// Paths in the cases: {R} stands for a scratch folder, {H} for the home
// folder ({R}/home); both exist, as do {R}/out and {R}/drive.
std::string Expand(std::string text, const std::string& root) {
  for (size_t at; (at = text.find("{H}")) != std::string::npos;) text.replace(at, 3, root + "/home");
  for (size_t at; (at = text.find("{R}")) != std::string::npos;) text.replace(at, 3, root);
  return text;
}

std::string Backslashed(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

class OutputPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch.Root();
    fs::create_directories(root + "/home");
    fs::create_directories(root + "/out");
    fs::create_directories(root + "/drive");
    environment = OutputEnvironment{root + "/prefix", root + "/home", "mp4"};
  }
  OutputPathCheck Validate(QString& field) { return ValidateOutputPath(field, environment, location); }

  testing_support::TempPrefix scratch;
  std::string root;
  OutputEnvironment environment;
  OutputLocation location;
};

struct ValidCase {
  const char* field;
  const char* outputPath;
  const char* outputFolder;
};

void PrintTo(const ValidCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class ValidOutputPathTest : public OutputPathTest, public ::testing::WithParamInterface<ValidCase> {};

TEST_P(ValidOutputPathTest, SettlesThePathsAndShowsThemInTheField) {
  const ValidCase& c = GetParam();
  QString field = QString::fromStdString(Expand(c.field, root));
  ASSERT_EQ(Validate(field), OutputPathCheck::kValid);
  const std::string outputPath = Expand(c.outputPath, root);
  EXPECT_EQ(location.outputPath, outputPath);
  EXPECT_EQ(location.outputFolder, Expand(c.outputFolder, root));
  EXPECT_EQ(location.intermediatePath, Expand(c.outputFolder, root) + "TempData.avi");
  EXPECT_EQ(field.toStdString(), outputPath);
  EXPECT_TRUE(fs::is_directory(location.outputFolder));
  EXPECT_FALSE(fs::exists(outputPath)) << "the write test leaves no file behind";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ValidOutputPathTest,
    ::testing::Values(
        // The default output: "Quenlay" beside the Windows folder, created.
        ValidCase{"", "{R}/Quenlay/Output.mp4", "{R}/Quenlay/"},
        ValidCase{"   ", "{R}/Quenlay/Output.mp4", "{R}/Quenlay/"},
        // A folder (the drive root of the original) gets "Output.mp4".
        ValidCase{"{R}/drive/", "{R}/drive/Output.mp4", "{R}/drive/"},
        // Relative paths start at the home folder.
        ValidCase{"movies", "{H}/movies.mp4", "{H}/"},
        ValidCase{"movies/", "{H}/movies/Output.mp4", "{H}/movies/"},
        ValidCase{"~/film", "{H}/film.mp4", "{H}/"},
        ValidCase{"~", "{H}/Output.mp4", "{H}/"},
        // Extensions: only mp4 and mpeg4 stay.
        ValidCase{"{R}/out/clip.avi", "{R}/out/clip.mp4", "{R}/out/"},
        ValidCase{"{R}/out/clip.MPEG4", "{R}/out/clip.MPEG4", "{R}/out/"},
        ValidCase{"{R}/out/clip.Mp4", "{R}/out/clip.Mp4", "{R}/out/"},
        ValidCase{"{R}/out/clip.", "{R}/out/clip.mp4", "{R}/out/"},
        ValidCase{"{R}/out/.mp4", "{R}/out/Output.mp4", "{R}/out/"},
        ValidCase{"{R}/out/clip.mp4  ", "{R}/out/clip.mp4", "{R}/out/"},
        // A dot in a folder name is not an extension.
        ValidCase{"{R}/out/my.clips/clip", "{R}/out/my.clips/clip.mp4", "{R}/out/my.clips/"},
        ValidCase{"{R}/out/.hidden/clip", "{R}/out/.hidden/clip.mp4", "{R}/out/.hidden/"},
        // One missing folder level is created.
        ValidCase{"{R}/out/new/clip.mp4", "{R}/out/new/clip.mp4", "{R}/out/new/"},
        // Characters the original's file system refused are plain name
        // characters here and pass the encoder's command line.
        ValidCase{"{R}/out/What?.mp4", "{R}/out/What?.mp4", "{R}/out/"},
        ValidCase{"{R}/out/a|b <c> *d*", "{R}/out/a|b <c> *d*.mp4", "{R}/out/"},
        ValidCase{"{R}/out/it's: 50% 'n' $HOME", "{R}/out/it's: 50% 'n' $HOME.mp4", "{R}/out/"},
        ValidCase{"{R}/out/caf\u00e9 \u2013 \u65e5\u672c", "{R}/out/caf\u00e9 \u2013 \u65e5\u672c.mp4",
                  "{R}/out/"}));

TEST_F(OutputPathTest, BackslashesAreSeparators) {
  QString field = QString::fromStdString(Backslashed(root + "/out/clip"));
  ASSERT_EQ(Validate(field), OutputPathCheck::kValid);
  EXPECT_EQ(location.outputPath, root + "/out/clip.mp4");
  EXPECT_EQ(location.outputFolder, root + "/out/");
  EXPECT_EQ(field.toStdString(), root + "/out/clip.mp4");

  field = QString::fromStdString("sub\\");
  fs::create_directories(root + "/home/sub");
  ASSERT_EQ(Validate(field), OutputPathCheck::kValid);
  EXPECT_EQ(location.outputPath, root + "/home/sub/Output.mp4");
}

// An earlier movie stays until the encoder has a complete new one to put in
// its place; the write test leaves nothing of its own.
TEST_F(OutputPathTest, TheWriteTestKeepsTheEarlierMovieAndEveryOtherFile) {
  { std::ofstream(root + "/out/clip.mp4") << "old movie"; }
  { std::ofstream(root + "/out/clip.avi") << "source"; }
  QString field = QString::fromStdString(root + "/out/clip.avi");
  ASSERT_EQ(Validate(field), OutputPathCheck::kValid);
  std::stringstream kept;
  kept << std::ifstream(root + "/out/clip.mp4").rdbuf();
  EXPECT_EQ(kept.str(), "old movie");
  EXPECT_TRUE(fs::exists(root + "/out/clip.avi"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root + "/out"), fs::directory_iterator()), 2);
}

struct FailureCase {
  const char* field;
  OutputPathCheck check;
  const char* fieldAfter;  // the field as far as it was normalised
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class FailingOutputPathTest : public OutputPathTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingOutputPathTest, RefusesAndKeepsTheLocation) {
  const FailureCase& c = GetParam();
  { std::ofstream(root + "/out/file") << "a file where a folder is expected"; }
  fs::create_directories(root + "/out/folder.mp4");
  location = OutputLocation{"/previous/movie.mp4", "/previous/", "/previous/TempData.avi"};
  QString field = QString::fromStdString(Expand(c.field, root));
  EXPECT_EQ(Validate(field), c.check);
  EXPECT_EQ(field.toStdString(), Expand(c.fieldAfter, root));
  EXPECT_EQ(location.outputPath, "/previous/movie.mp4");
  EXPECT_EQ(location.outputFolder, "/previous/");
  EXPECT_EQ(location.intermediatePath, "/previous/TempData.avi");
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FailingOutputPathTest,
    ::testing::Values(
        // Two missing levels: only one is created.
        FailureCase{"{R}/out/a/b/clip.mp4", OutputPathCheck::kCannotCreateFolder, "{R}/out/a/b/clip.mp4"},
        // A file where a folder is expected.
        FailureCase{"{R}/out/file/clip", OutputPathCheck::kCannotCreateFolder, "{R}/out/file/clip.mp4"},
        // A folder where the movie should be: never replaced by the movie.
        FailureCase{"{R}/out/folder.mp4", OutputPathCheck::kCannotCreateFile, "{R}/out/folder.mp4"},
        // A location nobody may write to, not even root.
        FailureCase{"/proc/quenlay-test/clip.mp4", OutputPathCheck::kCannotCreateFolder,
                    "/proc/quenlay-test/clip.mp4"},
        // What the encoder's command line cannot carry: a double quote ends
        // the quoted path early; control characters, C0, DEL and C1, cannot
        // be passed through it.
        FailureCase{"{R}/out/my \"best\" clip", OutputPathCheck::kRefusedCharacter,
                    "{R}/out/my \"best\" clip.mp4"},
        FailureCase{"{R}/out/tab\there.mp4", OutputPathCheck::kRefusedCharacter, "{R}/out/tab\there.mp4"},
        FailureCase{"{R}/out/line\nbreak", OutputPathCheck::kRefusedCharacter, "{R}/out/line\nbreak.mp4"},
        FailureCase{"{R}/out/esc\x1b.mp4", OutputPathCheck::kRefusedCharacter, "{R}/out/esc\x1b.mp4"},
        FailureCase{"{R}/out/del\x7f.mp4", OutputPathCheck::kRefusedCharacter, "{R}/out/del\x7f.mp4"},
        FailureCase{"{R}/out/nel\u0085.mp4", OutputPathCheck::kRefusedCharacter, "{R}/out/nel\u0085.mp4"},
        FailureCase{"{R}/in\x01" "folder/clip", OutputPathCheck::kRefusedCharacter,
                    "{R}/in\x01" "folder/clip.mp4"}));

TEST_F(OutputPathTest, RefusedNamesLeaveNoFileBehind) {
  QString field = QString::fromStdString(root + "/out/say \"cheese\".mp4");
  ASSERT_EQ(Validate(field), OutputPathCheck::kRefusedCharacter);
  EXPECT_TRUE(fs::is_empty(root + "/out"));
}

// Whatever stands at the path (an entry of another user in a sticky,
// world-writable folder such as /tmp, or in a folder the user may not write)
// must not be followed, waited on or written: nothing at the path is opened,
// and only a regular file may later be replaced by the movie. The check runs as another user in a child process,
// with a wall-clock limit, since a pipe could block it for ever.
TEST_F(OutputPathTest, AnEntryThatCannotBeDeletedIsNeverFollowedOrWaitedOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kOtherUser = 65534;
  constexpr gid_t kOtherGroup = 65534;
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& victim)> make;
    OutputPathCheck check;
  };
  const Case cases[] = {
      {"a link to another file of the user", [](const std::string& path,
                                               const std::string& victim) { fs::create_symlink(victim, path); },
       OutputPathCheck::kCannotCreateFile},
      {"a link to a file not there yet",
       [](const std::string& path, const std::string& victim) { fs::create_symlink(victim + ".new", path); },
       OutputPathCheck::kCannotCreateFile},
      {"a named pipe nobody reads",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
         ::chmod(path.c_str(), 0666);
       },
       OutputPathCheck::kCannotCreateFile},
      {"a regular file it may write",
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << "old movie";
         ::chmod(path.c_str(), 0666);
       },
       OutputPathCheck::kValid},
  };

  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);  // the other user must reach the folders below
  const std::string sticky = root + "/shared";
  fs::create_directories(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string closed = root + "/closed";  // root's, 0755
  fs::create_directories(closed);
  const std::string own = root + "/own";
  fs::create_directories(own);
  ASSERT_EQ(::chown(own.c_str(), kOtherUser, kOtherGroup), 0);

  for (const std::string& folder : {sticky, closed}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " in " << folder);
      const std::string victim = own + "/thesis.txt";
      { std::ofstream(victim, std::ios::trunc) << "years of work"; }
      ASSERT_EQ(::chown(victim.c_str(), kOtherUser, kOtherGroup), 0);
      const std::string path = folder + "/movie.mp4";
      c.make(path, victim);

      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
            ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
          ::_exit(100);
        }
        QString field = QString::fromStdString(path);
        OutputLocation location;
        ::_exit(static_cast<int>(ValidateOutputPath(field, environment, location)));
      }
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      pid_t ended = 0;
      while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the check was still waiting after 20 s";
      } else {
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot become user " << kOtherUser;
        // The movie is written beside its name and renamed over it: in a
        // folder the user may not write, even a writable file cannot be
        // replaced.
        const OutputPathCheck expected =
            folder == closed && c.check == OutputPathCheck::kValid ? OutputPathCheck::kCannotCreateFile : c.check;
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(expected));
      }
      std::stringstream content;
      content << std::ifstream(victim).rdbuf();
      EXPECT_EQ(content.str(), "years of work") << "the other file is untouched";
      EXPECT_FALSE(fs::exists(victim + ".new")) << "nothing is created through a link";
      std::error_code ignored;
      fs::remove(path, ignored);
      fs::remove(victim + ".new", ignored);
    }
  }
}

// The message names the first character the path cannot hold.
TEST(OutputPathMessageTest, ARefusedCharacterIsNamed) {
  using quenlay::OutputPathMessage;
  struct Case {
    const char* field;
    const char* message;
  };
  for (const Case& c : {
           Case{"/m/my \"best\".mp4",
                "The output file can't be created. Its path can't hold a double quote (\")."},
           Case{"/m/a\tb\".mp4",
                "The output file can't be created. Its path can't hold the control character U+0009."},
           Case{"/m/\x1b\x7f.mp4",
                "The output file can't be created. Its path can't hold the control character U+001B."},
           Case{"/m/del\x7f.mp4",
                "The output file can't be created. Its path can't hold the control character U+007F."},
           Case{"/m/nel\u0085.mp4",
                "The output file can't be created. Its path can't hold the control character U+0085."},
       }) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(OutputPathMessage(OutputPathCheck::kRefusedCharacter, QString::fromUtf8(c.field)).toStdString(),
              c.message);
  }
}

TEST_F(OutputPathTest, DefaultOutputNeedsTheWindowsFolder) {
  environment.windowsFolder.clear();
  QString field = "  ";
  EXPECT_EQ(Validate(field), OutputPathCheck::kNoOutputDirectory);
  EXPECT_EQ(field, "  ");
  EXPECT_TRUE(location.outputPath.empty());
}

TEST(OutputPathMessageTest, EachFailureHasItsMessage) {
  using quenlay::OutputPathMessage;
  EXPECT_EQ(OutputPathMessage(OutputPathCheck::kValid), "");
  EXPECT_EQ(OutputPathMessage(OutputPathCheck::kNoOutputDirectory), "Please select the output directory!");
  EXPECT_EQ(OutputPathMessage(OutputPathCheck::kCannotCreateFile),
            "The output file can't be created. Please check the directory attributes.");
  EXPECT_EQ(OutputPathMessage(OutputPathCheck::kCannotCreateFolder),
            "Failed to create the directory. Please create the directory manually.");
}

// The system's word on the path at fault follows the message.
TEST_F(OutputPathTest, AFailureNamesThePathAndTheFault) {
  { std::ofstream(root + "/out/file") << "a file where a folder is expected"; }
  struct Case {
    const char* field;
    OutputPathCheck check;
    const char* fault;
  };
  for (const Case& c : {Case{"{R}/out/a/b/clip.mp4", OutputPathCheck::kCannotCreateFolder,
                             "{R}/out/a/b: No such file or directory"},
                        Case{"{R}/out/file/clip.mp4", OutputPathCheck::kCannotCreateFolder,
                             "{R}/out/file: Not a directory"}}) {
    SCOPED_TRACE(c.field);
    QString field = QString::fromStdString(Expand(c.field, root));
    ASSERT_EQ(Validate(field), c.check);
    EXPECT_EQ(quenlay::OutputPathMessage(c.check, field, location).toStdString(),
              quenlay::OutputPathMessage(c.check).toStdString() + "\r\n\r\n" + Expand(c.fault, root));
  }
}

TEST(OutputFieldForFolderTest, NamesTheMovieOutputInTheFolder) {
  using quenlay::OutputFieldForFolder;
  EXPECT_EQ(OutputFieldForFolder("/media/movies", "mp4"), "/media/movies/Output.mp4");
  EXPECT_EQ(OutputFieldForFolder("/media/movies/", "mp4"), "/media/movies/Output.mp4");
  EXPECT_EQ(OutputFieldForFolder("/", "mp4"), "/Output.mp4");
}

}  // namespace
