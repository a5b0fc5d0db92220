#include "inputs/output_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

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
        ValidCase{"{R}/out/new/clip.mp4", "{R}/out/new/clip.mp4", "{R}/out/new/"}));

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

TEST_F(OutputPathTest, TheWriteTestReplacesTheMovieButNoOtherFile) {
  { std::ofstream(root + "/out/clip.mp4") << "old movie"; }
  { std::ofstream(root + "/out/clip.avi") << "source"; }
  QString field = QString::fromStdString(root + "/out/clip.avi");
  ASSERT_EQ(Validate(field), OutputPathCheck::kValid);
  EXPECT_FALSE(fs::exists(root + "/out/clip.mp4"));
  EXPECT_TRUE(fs::exists(root + "/out/clip.avi"));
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
        // A folder where the movie should be.
        FailureCase{"{R}/out/folder.mp4", OutputPathCheck::kCannotCreateFolder, "{R}/out/folder.mp4"},
        // A location nobody may write to, not even root.
        FailureCase{"/proc/quenlay-test/clip.mp4", OutputPathCheck::kCannotCreateFolder,
                    "/proc/quenlay-test/clip.mp4"},
        // Names the original file system refused; a quote would also break
        // the encoder's command line.
        FailureCase{"{R}/out/my \"best\" clip", OutputPathCheck::kCannotCreateFile,
                    "{R}/out/my \"best\" clip.mp4"},
        FailureCase{"{R}/out/a|b.mp4", OutputPathCheck::kCannotCreateFile, "{R}/out/a|b.mp4"},
        FailureCase{"{R}/out/what?.mp4", OutputPathCheck::kCannotCreateFile, "{R}/out/what?.mp4"},
        FailureCase{"{R}/out/<x>.mp4", OutputPathCheck::kCannotCreateFile, "{R}/out/<x>.mp4"},
        FailureCase{"{R}/out/*.mp4", OutputPathCheck::kCannotCreateFile, "{R}/out/*.mp4"}));

TEST_F(OutputPathTest, RefusedNamesLeaveNoFileBehind) {
  QString field = QString::fromStdString(root + "/out/say \"cheese\".mp4");
  ASSERT_EQ(Validate(field), OutputPathCheck::kCannotCreateFile);
  EXPECT_TRUE(fs::is_empty(root + "/out"));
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

TEST(OutputFieldForFolderTest, NamesTheMovieOutputInTheFolder) {
  using quenlay::OutputFieldForFolder;
  EXPECT_EQ(OutputFieldForFolder("/media/movies", "mp4"), "/media/movies/Output.mp4");
  EXPECT_EQ(OutputFieldForFolder("/media/movies/", "mp4"), "/media/movies/Output.mp4");
  EXPECT_EQ(OutputFieldForFolder("/", "mp4"), "/Output.mp4");
}

}  // namespace
