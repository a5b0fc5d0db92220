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

void TakeMusicFieldText(const QString& text, std::vector<std::string>& musicPaths) {
  QString trimmed = text;
  while (!trimmed.isEmpty() && trimmed.back().isSpace()) trimmed.chop(1);
  if (trimmed.isEmpty()) {
    musicPaths.clear();
  } else if (NamesExistingFile(trimmed)) {
    musicPaths.push_back(QFile::encodeName(trimmed).toStdString());
  }
}

}  // namespace quenlay
