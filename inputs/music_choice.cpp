#include "inputs/music_choice.h"

#include <QFile>

#include "inputs/path_text.h"
#include "platform/system/files.h"

namespace quenlay {

QString MusicFileFilter() {
  return QStringLiteral(
      "mp3 file (*.mp3);;wma file (*.wma);;wave file (*.wav);;mpg file (*.mpg);;All Files (*)");
}

void SetChosenMusic(const QString& path, std::vector<std::string>& musicPaths) {
  musicPaths.assign(1, PathBytes(path));
}

bool NamesExistingFile(const QString& text) {
  return !text.isEmpty() && platform::IsRegularFile(PathBytes(text));
}

// The field is read-only: its text is what the file dialog returned, and a
// name that ends in blanks is a different file here, so it is taken whole.
void TakeMusicFieldText(const QString& text, std::vector<std::string>& musicPaths) {
  if (text.trimmed().isEmpty()) {
    musicPaths.clear();
  } else if (NamesExistingFile(text)) {
    musicPaths.push_back(PathBytes(text));
  }
}

}  // namespace quenlay
