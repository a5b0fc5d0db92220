/*
 * Fills the list view with the pictures of chosen folders and keeps `photoPaths_` in step with its
 * rows, entry i for row i. AddFolder records the folder in the folders edit and calls
 * ScanFolderForPhotos once per extension; each found file becomes a row holding its display texts
 * and raw name and folder bytes, and its path is appended. RemoveSelected rebuilds the path from a
 * row's raw bytes to drop the matching entry. MoveUp and MoveDown swap two rows' contents and move
 * the path entry the same way. The event filter sends the Delete key to RemoveSelected.
 */
#include "inputs/photo_list.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <chrono>

#include "inputs/path_text.h"
#include "platform/system/files.h"

namespace quenlay {
namespace {

constexpr int kNameColumn = 0;
constexpr int kDateColumn = 1;
constexpr int kFolderColumn = 2;
// Each row keeps the raw bytes of its name and folder beside the texts, so a
// name that is not valid UTF-8 still leads back to its file.
constexpr int kRawRole = Qt::UserRole;

QString DisplayName(const std::string& bytes) { return PathText(bytes); }

// A missing creation time gives an empty date cell; otherwise whole seconds are shown in local
// time as month-day-year.
QString CreationDateText(const std::string& path) {
  const auto created = platform::FileCreationTime(path);
  if (!created) return {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(created->time_since_epoch()).count();
  return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("MM-dd-yyyy"));
}

// "/photos/" or "/photos" with "a.jpg" both give "/photos/a.jpg"; an empty folder gives "/a.jpg".
std::string JoinFolderAndName(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A column that holds no raw bytes (the date column) gives an empty string.
std::string RawText(const QTreeWidgetItem* item, int column) {
  return item->data(column, kRawRole).toByteArray().toStdString();
}

}  // namespace

std::vector<FoundPhoto> FindFolderPhotos(const std::string& folder, const std::string& extension) {
  std::vector<FoundPhoto> photos;
  for (std::string& name : platform::FindFiles(folder, "*." + extension)) {
    // The path is built before `name` is moved into the entry.
    std::string path = JoinFolderAndName(folder, name);
    photos.push_back({std::move(name), std::move(path)});
  }
  return photos;
}

std::vector<std::string> FolderPhotoPaths(const std::string& folder) {
  std::vector<std::string> paths;
  if (folder.empty()) return paths;
  // The extension order matches AddFolder's, so these paths come out in the order the rows would.
  for (const char* extension : kPhotoExtensions) {
    for (FoundPhoto& photo : FindFolderPhotos(folder, extension)) paths.push_back(std::move(photo.path));
  }
  return paths;
}

PhotoList::PhotoList(const Controls& controls, std::vector<std::string>& photoPaths)
    : controls_(controls), photoPaths_(photoPaths) {
  // Routes the list's key presses through eventFilter; `listView` must not be null.
  controls_.listView->installEventFilter(this);
}

void PhotoList::SetUpColumns() {
  QTreeWidget* view = controls_.listView;
  view->setColumnCount(3);
  view->setHeaderLabels({QStringLiteral("File Name"), QStringLiteral("Create Date"), QStringLiteral("Path")});
  view->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  view->header()->setStretchLastSection(false);
  // A list 302 pixels wide with a 1-pixel frame gives (302 - 2) / 3 = 100 per column; the last
  // section does not stretch, so the widths hold.
  const int width = (view->width() - 2 * view->frameWidth()) / 3;
  for (int column = 0; column < 3; ++column) view->setColumnWidth(column, width);
}

void PhotoList::AddFolder(const std::string& folder) {
  if (!folder.empty()) {
    QString folders = controls_.foldersEdit->text();
    // Folders are joined with ";": "a" then "b" reads "a;b".
    if (!folders.isEmpty()) folders += u';';
    controls_.foldersEdit->setText(folders + DisplayName(folder));
    for (const char* extension : kPhotoExtensions) ScanFolderForPhotos(folder, extension);
  }
  UpdatePhotoCount();
}

// The folder is used exactly as the picker returned it: names here may end
// in blanks, and trimming them would list a sibling folder instead.
int PhotoList::ScanFolderForPhotos(const std::string& folder, const std::string& extension) {
  QTreeWidget* view = controls_.listView;
  for (const FoundPhoto& photo : FindFolderPhotos(folder, extension)) {
    // addTopLevelItem gives the view ownership of the item.
    auto* item = new QTreeWidgetItem;
    item->setText(kNameColumn, DisplayName(photo.name));
    item->setData(kNameColumn, kRawRole, QByteArray::fromStdString(photo.name));
    item->setText(kDateColumn, CreationDateText(photo.path));
    item->setText(kFolderColumn, DisplayName(folder));
    item->setData(kFolderColumn, kRawRole, QByteArray::fromStdString(folder));
    view->addTopLevelItem(item);
    // The path is appended with its row, so entry i stays with row i. The return value is the
    // total row count, not the number added.
    photoPaths_.push_back(photo.path);
  }
  return view->topLevelItemCount();
}

int PhotoList::SelectedRow() const {
  const auto selected = controls_.listView->selectedItems();
  if (selected.isEmpty()) return -1;
  return controls_.listView->indexOfTopLevelItem(selected.first());
}

void PhotoList::RemoveSelected() {
  QTreeWidget* view = controls_.listView;
  const int row = SelectedRow();
  if (row >= 0) {
    const QTreeWidgetItem* item = view->topLevelItem(row);
    // The row is passed so that, with a folder added twice, the entry at this row is removed
    // rather than its earlier duplicate.
    RemovePhotoPath(JoinFolderAndName(RawText(item, kFolderColumn), RawText(item, kNameColumn)), row);
    delete view->takeTopLevelItem(row);
    // Removing a row moves the list's current row; only the row above the
    // removed one may end up selected.
    view->clearSelection();
    // Removing row 0 leaves nothing selected.
    if (row > 0) {
      view->setCurrentItem(view->topLevelItem(row - 1));
      view->setFocus();
    }
  }
  UpdatePhotoCount();
  view->window()->update();
}

bool PhotoList::RemovePhotoPath(const std::string& path, int row) {
  // When the entry at `row` does not match, the first equal entry is removed; when none matches,
  // nothing is removed and the result is still true.
  if (row >= 0 && row < static_cast<int>(photoPaths_.size()) && photoPaths_[row] == path) {
    photoPaths_.erase(photoPaths_.begin() + row);
    return true;
  }
  for (auto it = photoPaths_.begin(); it != photoPaths_.end(); ++it) {
    if (*it == path) {
      photoPaths_.erase(it);
      break;
    }
  }
  return true;
}

void PhotoList::RemoveAll() {
  controls_.listView->clear();
  photoPaths_.clear();
  controls_.foldersEdit->clear();
  UpdatePhotoCount();
}

void PhotoList::ExchangeRows(int a, int b) {
  QTreeWidget* view = controls_.listView;
  QTreeWidgetItem* first = view->topLevelItem(a);
  QTreeWidgetItem* second = view->topLevelItem(b);
  // Only the texts and raw bytes of all three columns are swapped; the item objects stay where
  // they are.
  for (int column = 0; column < 3; ++column) {
    const QString text = first->text(column);
    const QVariant raw = first->data(column, kRawRole);
    first->setText(column, second->text(column));
    first->setData(column, kRawRole, second->data(column, kRawRole));
    second->setText(column, text);
    second->setData(column, kRawRole, raw);
  }
}

void PhotoList::MoveUp() {
  const int row = SelectedRow();
  // No selection, or the top row: nothing moves.
  if (row <= 0) return;
  ExchangeRows(row, row - 1);
  controls_.listView->setCurrentItem(controls_.listView->topLevelItem(row - 1));
  controls_.listView->setFocus();
  // Paths [a, b, c] with row 2 selected become [a, c, b], as the rows do.
  std::string path = std::move(photoPaths_[row]);
  photoPaths_.erase(photoPaths_.begin() + row);
  photoPaths_.insert(photoPaths_.begin() + row - 1, std::move(path));
}

void PhotoList::MoveDown() {
  const int row = SelectedRow();
  // No selection, or the last row: nothing moves.
  if (row < 0 || row >= controls_.listView->topLevelItemCount() - 1) return;
  ExchangeRows(row, row + 1);
  controls_.listView->setCurrentItem(controls_.listView->topLevelItem(row + 1));
  controls_.listView->setFocus();
  std::string path = std::move(photoPaths_[row]);
  photoPaths_.erase(photoPaths_.begin() + row);
  photoPaths_.insert(photoPaths_.begin() + row + 1, std::move(path));
}

void PhotoList::UpdatePhotoCount() {
  // An empty list shows an empty label, not "0".
  controls_.countLabel->setText(photoPaths_.empty() ? QString() : QString::number(photoPaths_.size()));
}

bool PhotoList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == controls_.listView && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    // Delete is consumed even while the button is disabled, so the view never receives it.
    if (controls_.removeButton->isEnabled()) RemoveSelected();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quenlay
