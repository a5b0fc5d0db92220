#include "inputs/photo_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <locale.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/system/process.h"
#include "support/temp_prefix.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;
using quenlay::PhotoList;

QApplication& Application() {
  static int argc = 1;
  static char name[] = "inputs_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's test input devices go away at exit before it would.
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// Writes a 2x2 picture under the path's exact bytes; Qt writes no GIF, so a
// GIF gets the bytes of a 1x1 one.
void WritePhoto(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  QByteArray bytes;
  if (extension == ".gif" || extension == ".GIF") {
    static const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0,
                                         0xff, 0xff, 0xff, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b};
    bytes = QByteArray(reinterpret_cast<const char*>(kGif), sizeof kGif);
  } else {
    QImage image(2, 2, QImage::Format_RGB888);
    image.fill(Qt::darkCyan);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const char* format = (extension == ".bmp" || extension == ".BMP") ? "BMP" : "JPG";
    ASSERT_TRUE(image.save(&buffer, format)) << path;
  }
  std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

// The Turkish locale, whose case rules differ from ASCII ("I" lowers to a
// dotless "ı", "İ" to "i"), made current for this thread while the object
// lives. A machine without it installed gets a private copy compiled from the
// locale sources into `folder`; Valid() is false when neither works.
class TurkishLocale {
 public:
  explicit TurkishLocale(const std::string& folder) {
    locale_ = ::newlocale(LC_ALL_MASK, "tr_TR.UTF-8", nullptr);
    if (!locale_) locale_ = CompilePrivateCopy(folder);
    if (locale_) previous_ = ::uselocale(locale_);
  }
  ~TurkishLocale() {
    if (!locale_) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  bool Valid() const { return locale_ != nullptr; }

 private:
  static locale_t CompilePrivateCopy(const std::string& folder) {
    auto localedef = platform::Process::Start(
        "localedef", {"localedef", "-i", "tr_TR", "-f", "UTF-8", folder + "/tr_TR.UTF-8"}, {});
    if (!localedef) return nullptr;
    if (!localedef->Wait(60000)) {
      localedef->Terminate();
      return nullptr;
    }
    // The library reads LOCPATH when a locale is loaded, not afterwards. It
    // keeps its split copy of LOCPATH for good, which is no leak of ours.
    ::setenv("LOCPATH", folder.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    locale_t locale = ::newlocale(LC_ALL_MASK, "tr_TR.UTF-8", nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    ::unsetenv("LOCPATH");
    return locale;
  }

  locale_t locale_ = nullptr;
  locale_t previous_ = nullptr;
};

// Widgets need the application before they are made.
struct WithApplication {
  WithApplication() { Application(); }
};

class PhotoListTest : public ::testing::Test, private WithApplication {
 protected:
  void SetUp() override {
    view.resize(563, 122);
    photos = std::make_unique<PhotoList>(PhotoList::Controls{&view, &folders, &count, &remove}, paths);
    photos->SetUpColumns();
  }

  // A folder holding the given files (photos or not) below the scratch folder.
  std::string MakeFolder(const std::string& name, std::initializer_list<const char*> files) {
    const std::string folder = scratch.Root() + "/" + name;
    fs::create_directories(folder);
    for (const char* file : files) WritePhoto(folder + "/" + file);
    return folder;
  }

  std::vector<std::string> RowNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < view.topLevelItemCount(); ++i) names.push_back(view.topLevelItem(i)->text(0).toStdString());
    return names;
  }
  int SelectedRow() const {
    const auto selected = view.selectedItems();
    return selected.isEmpty() ? -1 : view.indexOfTopLevelItem(selected.first());
  }
  void Select(int row) { view.setCurrentItem(view.topLevelItem(row)); }

  // Entry i of photoPaths must be the folder and name of row i.
  void ExpectInStep() const {
    ASSERT_EQ(static_cast<int>(paths.size()), view.topLevelItemCount());
    for (int i = 0; i < view.topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = view.topLevelItem(i);
      EXPECT_EQ(QString::fromStdString(paths[i]), row->text(2) + "/" + row->text(0)) << "row " << i;
    }
    EXPECT_EQ(count.text(), paths.empty() ? QString() : QString::number(paths.size()));
  }

  testing_support::TempPrefix scratch;
  QTreeWidget view;
  QLineEdit folders;
  QLabel count;
  QPushButton remove;
  std::vector<std::string> paths;
  std::unique_ptr<PhotoList> photos;
};

TEST_F(PhotoListTest, ColumnsAreAThirdOfTheClientWidthEach) {
  ASSERT_EQ(view.columnCount(), 3);
  EXPECT_EQ(view.headerItem()->text(0), "File Name");
  EXPECT_EQ(view.headerItem()->text(1), "Create Date");
  EXPECT_EQ(view.headerItem()->text(2), "Path");
  const int width = (563 - 2 * view.frameWidth()) / 3;
  for (int column = 0; column < 3; ++column) EXPECT_EQ(view.columnWidth(column), width);
}

TEST_F(PhotoListTest, AddsJpgThenJpegBmpGifInNameOrderWithoutSubFoldersOrOtherFiles) {
  const std::string folder =
      MakeFolder("Trip", {"a.gif", "zebra.jpg", "b.jpg", "PHOTO.JPG", "C.JPEG", "d.bmp", "notes.txt", "e.png"});
  fs::create_directories(folder + "/inner.jpg");  // a folder named like a photo
  MakeFolder("Trip/sub", {"deep.jpg"});

  photos->AddFolder(folder);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"b.jpg", "PHOTO.JPG", "zebra.jpg", "C.JPEG", "d.bmp", "a.gif"}));
  ExpectInStep();
  EXPECT_EQ(paths.front(), folder + "/b.jpg");
  EXPECT_EQ(folders.text().toStdString(), folder);
  EXPECT_EQ(count.text(), "6");
  EXPECT_EQ(SelectedRow(), -1) << "rows are added unselected";
  const QRegularExpression date("^\\d\\d-\\d\\d-\\d\\d\\d\\d$");
  for (int i = 0; i < view.topLevelItemCount(); ++i) {
    EXPECT_TRUE(date.match(view.topLevelItem(i)->text(1)).hasMatch()) << view.topLevelItem(i)->text(1).toStdString();
    EXPECT_EQ(view.topLevelItem(i)->text(2).toStdString(), folder);
  }
}

TEST_F(PhotoListTest, ExtensionsMatchWithoutCaseWhateverTheLocale) {
  const std::string folder =
      MakeFolder("Türkçe", {"PHOTO.GIF", "IMAGE.JPG", "pic.Jpeg", "ICON.BMP", "small.gif"});
  // Only ASCII letters fold: a dotted capital I is not the "i" of "gif".
  WritePhoto(folder + "/dotted.G\u0130F");
  TurkishLocale turkish(scratch.Root());
  if (!turkish.Valid()) GTEST_SKIP() << "no tr_TR.UTF-8 locale and no localedef to make one";

  photos->AddFolder(folder);
  EXPECT_EQ(RowNames(),
            (std::vector<std::string>{"IMAGE.JPG", "pic.Jpeg", "ICON.BMP", "PHOTO.GIF", "small.gif"}));
  ExpectInStep();
}

// A picked folder is used exactly as the picker returned it: here a name may
// end in a blank, and "trail " is not "trail".
TEST_F(PhotoListTest, APickedFolderIsUsedExactlyBlanksAtItsEndIncluded) {
  struct Case {
    const char* picked;
    std::vector<std::string> rows;
  };
  MakeFolder("trail ", {"in-blank.jpg"});
  MakeFolder("trail", {"in-plain.jpg"});
  MakeFolder("alone\t", {"tab.bmp"});  // no sibling without the tab
  for (const Case& c : {Case{"trail ", {"in-blank.jpg"}}, Case{"trail", {"in-plain.jpg"}},
                        Case{"alone\t", {"tab.bmp"}}}) {
    SCOPED_TRACE(testing::Message() << "picked \"" << c.picked << "\"");
    const std::string folder = scratch.Root() + "/" + c.picked;
    photos->RemoveAll();
    photos->AddFolder(folder);
    EXPECT_EQ(RowNames(), c.rows);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], folder + "/" + c.rows[0]);
    EXPECT_EQ(view.topLevelItem(0)->text(2).toStdString(), folder);
    EXPECT_EQ(folders.text().toStdString(), folder);
    ExpectInStep();
    Select(0);
    photos->RemoveSelected();
    EXPECT_TRUE(paths.empty()) << "the row's entry is found again by its exact path";
  }
}

TEST_F(PhotoListTest, FoldersAppendAndCancelChangesNothing) {
  const std::string first = MakeFolder("one", {"b.gif", "a.jpg"});
  const std::string second = MakeFolder("two", {"c.bmp"});
  const std::string empty = MakeFolder("none", {"readme.txt"});
  photos->AddFolder(first);
  photos->AddFolder("");  // the picker was cancelled
  EXPECT_EQ(folders.text().toStdString(), first);
  photos->AddFolder(second);
  photos->AddFolder(first);  // the same folder again adds its photos again
  photos->AddFolder(empty);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"a.jpg", "b.gif", "c.bmp", "a.jpg", "b.gif"}));
  EXPECT_EQ(folders.text().toStdString(), first + ";" + second + ";" + first + ";" + empty);
  ExpectInStep();
}

TEST_F(PhotoListTest, RemoveSelectsTheRowAboveExceptForTheFirstRow) {
  photos->AddFolder(MakeFolder("f", {"1.jpg", "2.jpg", "3.jpg", "4.jpg"}));

  photos->RemoveSelected();  // nothing selected
  EXPECT_EQ(RowNames().size(), 4u);

  Select(2);
  photos->RemoveSelected();
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"1.jpg", "2.jpg", "4.jpg"}));
  EXPECT_EQ(SelectedRow(), 1);
  ExpectInStep();

  Select(0);
  photos->RemoveSelected();
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"2.jpg", "4.jpg"}));
  EXPECT_EQ(SelectedRow(), -1);
  ExpectInStep();

  Select(1);
  photos->RemoveSelected();
  Select(0);
  photos->RemoveSelected();
  EXPECT_TRUE(RowNames().empty());
  ExpectInStep();
  EXPECT_EQ(count.text(), "");
}

TEST_F(PhotoListTest, RemovingOneOfTwoEqualRowsKeepsTheListInStep) {
  const std::string folder = MakeFolder("twice", {"a.jpg", "b.jpg"});
  photos->AddFolder(folder);
  photos->AddFolder(folder);  // a, b, a, b
  Select(2);
  photos->RemoveSelected();
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"a.jpg", "b.jpg", "b.jpg"}));
  ExpectInStep();
}

TEST_F(PhotoListTest, UpAndDownMoveTheRowItsPathAndTheSelection) {
  photos->AddFolder(MakeFolder("f", {"1.jpg", "2.jpg", "3.jpg"}));
  photos->MoveUp();  // nothing selected
  photos->MoveDown();
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));

  Select(0);
  photos->MoveUp();  // the first row cannot go up
  EXPECT_EQ(SelectedRow(), 0);
  photos->MoveDown();
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"2.jpg", "1.jpg", "3.jpg"}));
  EXPECT_EQ(SelectedRow(), 1);
  ExpectInStep();
  photos->MoveDown();
  photos->MoveDown();  // the last row cannot go down
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"2.jpg", "3.jpg", "1.jpg"}));
  EXPECT_EQ(SelectedRow(), 2);
  ExpectInStep();
  photos->MoveUp();
  photos->MoveUp();
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
  EXPECT_EQ(SelectedRow(), 0);
  ExpectInStep();
}

TEST_F(PhotoListTest, RemoveAllEmptiesListPathsFoldersAndCount) {
  photos->AddFolder(MakeFolder("f", {"1.jpg", "2.bmp"}));
  Select(1);
  photos->RemoveAll();
  EXPECT_EQ(view.topLevelItemCount(), 0);
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(folders.text(), "");
  EXPECT_EQ(count.text(), "");
}

TEST_F(PhotoListTest, DeleteKeyRemovesOnlyWhileRemoveIsEnabled) {
  photos->AddFolder(MakeFolder("f", {"1.jpg", "2.jpg"}));
  Select(1);
  remove.setEnabled(false);  // a job runs
  QTest::keyClick(&view, Qt::Key_Delete);
  EXPECT_EQ(view.topLevelItemCount(), 2);
  remove.setEnabled(true);
  QTest::keyClick(&view, Qt::Key_Delete);
  EXPECT_EQ(RowNames(), std::vector<std::string>{"1.jpg"});
  ExpectInStep();
}

TEST_F(PhotoListTest, NamesThatAreNotUtf8KeepTheirBytes) {
  const std::string folder = MakeFolder("latin", {"a.jpg"});
  const std::string odd = folder + "/caf\xe9.jpg";  // Latin-1, not UTF-8
  WritePhoto(odd);
  photos->AddFolder(folder);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[1], odd);
  Select(1);
  photos->MoveUp();
  EXPECT_EQ(paths[0], odd) << "moving keeps the raw name";
  photos->RemoveSelected();
  EXPECT_EQ(paths, std::vector<std::string>{folder + "/a.jpg"}) << "the entry of the removed row is the one gone";
  EXPECT_EQ(RowNames(), std::vector<std::string>{"a.jpg"});
}

}  // namespace
