#include "inputs/music_choice.h"

#include <QFile>

#include "platform/system/files.h"

namespace quenlay {

QString MusicFileFilter() {
  return QStringLiteral(
      "mp3 file (*.mp3);;wma file (*.wma);;wave file (*.wav);;mpg file (*.mpg);;All Files (*)");
}

void SetChosenMusic(const QString& path, std::vector<std::string>& musicPaths) {
  musicPaths.assign(1, QFile::encodeName(path).toStdString());
}

bool NamesExistingFile(const QString& text) {
  return !text.isEmpty() && platform::IsRegularFile(QFile::encodeName(text).toStdString());
}

// The field is read-only: its text is what the file dialog returned, and a
// name that ends in blanks is a different file here, so it is taken whole.
void TakeMusicFieldText(const QString& text, std::vector<std::string>& musicPaths) {
  if (text.trimmed().isEmpty()) {
    musicPaths.clear();
  } else if (NamesExistingFile(text)) {
    musicPaths.push_back(QFile::encodeName(text).toStdString());
  }
}

}  // namespace quenlay
