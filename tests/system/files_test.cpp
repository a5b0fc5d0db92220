/*
 * Tests the file helpers against a fresh prefix for each test. The fixture makes a "photos" folder
 * under the scratch root, and each test fills it with small files to check pattern search, copying
 * over a target, folder creation, sizes, times and deletion. Copies into the system folder are
 * tried with the limited-rights setting switched on, then off, through TempPrefix.
 */
#include "platform/system/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/system/prefix.h"
#include "support/temp_prefix.h"

namespace {

using namespace platform;

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next call; by default it holds one byte.
void Touch(const std::string& path, const std::string& contents = "x") { std::ofstream(path) << contents; }

class FilesTest : public ::testing::Test {
 protected:
  // Must stay declared before dir: members are built in declaration order, and dir reads
  // prefix.Root().
  testing_support::TempPrefix prefix;
  std::string dir = prefix.Root() + "/photos";
  void SetUp() override { ASSERT_TRUE(CreateDirectory(dir)); }
};

TEST_F(FilesTest, FindFilesMatchesExtensionWithoutCaseInNameOrder) {
  for (const char* name : {"c.JPG", "a.gif", "B.jpg", "PHOTO.JPG", "d.jpeg", "e.jpg.txt", "notes"}) Touch(dir + "/" + name);
  ASSERT_EQ(::mkdir((dir + "/folder.jpg").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir + "/missing").c_str(), (dir + "/dangling.jpg").c_str()), 0);
  Touch(dir + "/\xff\xfe-raw.jpg");  // not valid UTF-8: kept as it is

  // Only regular files whose last extension matches, ignoring case, are listed, sorted by name
  // ignoring case. a.gif, d.jpeg, e.jpg.txt, notes, the folder folder.jpg and the dangling link
  // are left out, and the raw-byte name sorts after the letters.
  EXPECT_EQ(FindFiles(dir, "*.jpg"), (std::vector<std::string>{"B.jpg", "c.JPG", "PHOTO.JPG", "\xff\xfe-raw.jpg"}));
  EXPECT_EQ(FindFiles(dir, "*.GIF"), (std::vector<std::string>{"a.gif"}));
  EXPECT_EQ(FindFiles(dir + "/", "*.jpeg"), (std::vector<std::string>{"d.jpeg"}));
  EXPECT_TRUE(FindFiles(dir, "*.bmp").empty());
  EXPECT_TRUE(FindFiles(dir + "/nonexistent", "*.jpg").empty());
  EXPECT_TRUE(FindFiles(dir + "/notes", "*.jpg").empty()) << "a file where a folder is expected";
}

TEST_F(FilesTest, CopyOverwritesAndLeavesTargetOnFailure) {
  Touch(dir + "/src", "new contents");
  Touch(dir + "/dst", "old");
  ASSERT_TRUE(CopyFileOver(dir + "/src", dir + "/dst"));
  // "new contents" is 12 bytes, so this shows the 3-byte target was replaced; the same 12 after
  // the three failing copies shows that each failure left the target as it was.
  EXPECT_EQ(FileSize(dir + "/dst"), 12u);
  EXPECT_FALSE(CopyFileOver(dir + "/missing", dir + "/dst"));
  EXPECT_FALSE(CopyFileOver(dir, dir + "/dst")) << "a folder is not copied";
  EXPECT_FALSE(CopyFileOver(dir + "/src", dir + "/nofolder/dst"));
  EXPECT_EQ(FileSize(dir + "/dst"), 12u);
  EXPECT_EQ(FindFiles(dir, "*").size(), 2u) << "no temporary file is left behind";
}

TEST_F(FilesTest, LimitedUserCannotCopyIntoTheSystemFolder) {
  Touch(dir + "/lib.so", "library");
  const std::string target = SystemFolder() + "/lib.so";
  testing_support::TempPrefix::SetLimited(true);
  EXPECT_FALSE(CopyFileOver(dir + "/lib.so", target));
  // The ".." leads back into the system folder, so the refusal depends on the folder the path
  // reaches, not on how the path is written.
  EXPECT_FALSE(CopyFileOver(dir + "/lib.so", SystemFolder() + "/../system32/lib.so"));
  EXPECT_FALSE(PathExists(target));
  EXPECT_TRUE(CopyFileOver(dir + "/lib.so", dir + "/copy.so")) << "elsewhere copying still works";
  testing_support::TempPrefix::SetLimited(false);
  // Once the setting is cleared, the same copy succeeds, so the refusals above came from the
  // limited setting alone.
  EXPECT_TRUE(CopyFileOver(dir + "/lib.so", target));
}

TEST_F(FilesTest, FoldersSizesAndTimes) {
  EXPECT_FALSE(CreateDirectory(dir)) << "exists already";
  EXPECT_FALSE(CreateDirectory(dir + "/a/b")) << "one level only";
  EXPECT_TRUE(CreateDirectory(dir + "/a"));
  EXPECT_TRUE(IsDirectory(dir + "/a"));
  Touch(dir + "/f", "");
  EXPECT_EQ(FileSize(dir + "/f"), 0u);
  EXPECT_EQ(FileSize(dir + "/a"), std::nullopt);
  EXPECT_EQ(FileSize(dir + "/none"), std::nullopt);
  ASSERT_TRUE(FileCreationTime(dir + "/f"));
  EXPECT_LE(*FileCreationTime(dir + "/f"), *FileModificationTime(dir + "/f"));
  EXPECT_FALSE(DeleteFile(dir + "/a")) << "folders are not deleted as files";
  EXPECT_TRUE(DeleteFile(dir + "/f"));
  EXPECT_FALSE(DeleteFile(dir + "/f"));
}

TEST_F(FilesTest, FileTimesOutsideTheNanosecondRangeKeepTheirDate) {
  const struct {
    int64_t seconds;
    const char* when;
  } cases[] = {
      {10413792000, "2300-01-01"},
      {9999999999, "2286-11-20"},
      {9223372036, "2262-04-11, the last second of a nanosecond count"},
      {9223372037, "the second after"},
      {-315619200, "1960-01-01"},
      {0, "1970-01-01"},
  };
  const std::string path = dir + "/dated.jpg";
  Touch(path);
  for (const auto& c : cases) {
    // Access and modification times are both set to the whole second plus half a second.
    // 9223372036.5 s is 9223372036500000000 ns, just below the largest signed 64-bit count, while
    // 9223372037 s lies past it.
    const timespec times[2] = {{c.seconds, 500000000}, {c.seconds, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << c.when;
    const auto modified = FileModificationTime(path);
    ASSERT_TRUE(modified) << c.when;
    const auto sinceEpoch = modified->time_since_epoch();
    // floor, not a cast toward zero: 1960-01-01 plus half a second is -315619199.5 s, which a cast
    // turns into -315619199, while floor gives -315619200 and leaves 500 ms as the remainder.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(sinceEpoch).count(), c.seconds) << c.when;
    EXPECT_EQ(sinceEpoch - std::chrono::floor<std::chrono::seconds>(sinceEpoch), std::chrono::milliseconds(500))
        << c.when;
  }
}

TEST(PathTest, JoinAndPrefixFolders) {
  // A slash ending the first part and one starting the second become a single slash, and "/"
  // joined with "b" gives "/b", not "//b".
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  testing_support::TempPrefix prefix;
  EXPECT_EQ(WindowsFolder(), prefix.Prefix());
  EXPECT_EQ(SystemFolder(), prefix.Prefix() + "/system32");
  EXPECT_TRUE(IsDirectory(SystemFolder()));
}

}  // namespace
