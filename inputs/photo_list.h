// The photo list: the rows of the list view (file name, creation date,
// folder) and, in step with them, `photoPaths`, the full paths the
// composition reads; entry i always belongs to row i.
//
// PhotoList works on widgets and a path list owned by the main window, which
// outlive it. Window thread only.
#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QTreeWidget;

namespace quenlay {

// The picture extensions a folder is searched for, in this order.
inline constexpr const char* kPhotoExtensions[] = {"jpg", "jpeg", "bmp", "gif"};

struct FoundPhoto {
  std::string name;  // the file name as the file system reports it
  std::string path;  // the folder, "/" and the name
};

// The files of `folder` (not its sub-folders) with the extension, matched
// without regard to case, in directory order. The folder is taken exactly as
// given, blanks at its end included.
std::vector<FoundPhoto> FindFolderPhotos(const std::string& folder, const std::string& extension);

// The paths a "Browse" of `folder` adds to the list, in list order: all
// "jpg" files, then "jpeg", "bmp", "gif". None when `folder` is empty.
std::vector<std::string> FolderPhotoPaths(const std::string& folder);

class PhotoList : public QObject {
 public:
  struct Controls {
    QTreeWidget* listView;      // control 3007
    QLineEdit* foldersEdit;     // control 3005: the folders chosen so far
    QLabel* countLabel;         // control 1054
    QAbstractButton* removeButton;  // control 3008: Delete acts only while it is enabled
  };

  PhotoList(const Controls& controls, std::vector<std::string>& photoPaths);

  // The three left-aligned columns, each a third of the list's client width.
  void SetUpColumns();

  // Adds every picture of `folder` (none when it is empty, the picker having
  // been cancelled): all "jpg" files, then "jpeg", "bmp", "gif", each in the
  // directory order; records the folder in the folders edit.
  void AddFolder(const std::string& folder);
  // Appends the folder's files with the extension; returns the row count.
  // The folder is taken exactly as given, blanks at its end included.
  int ScanFolderForPhotos(const std::string& folder, const std::string& extension);

  void RemoveSelected();  // "Remove" and the Delete key
  void RemoveAll();
  void MoveUp();
  void MoveDown();
  // Removes one entry equal to `path` (compared exactly), the one
  // at `row` when that entry is equal, so that the entries stay in step with
  // the rows when the same folder was added twice. Always true.
  bool RemovePhotoPath(const std::string& path, int row = -1);
  void UpdatePhotoCount();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int SelectedRow() const;
  void ExchangeRows(int a, int b);

  Controls controls_;
  std::vector<std::string>& photoPaths_;
};

}  // namespace quenlay
