// The background music: `musicPaths`, whose first entry is the music used.
// Window thread only.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace quenlay {

// The file dialog's filter: "mp3 file", "wma file", "wave file", "mpg file"
// and "All Files", the first one selected.
QString MusicFileFilter();

// A file chosen in the dialog replaces any earlier music.
void SetChosenMusic(const QString& path, std::vector<std::string>& musicPaths);

// The music field lost the focus: its text, exactly as the file dialog put
// it there (blanks at the end included), is appended when it names an
// existing file; an empty (or blanks-only) text empties the list.
void TakeMusicFieldText(const QString& text, std::vector<std::string>& musicPaths);

// True when `text` names an existing regular file.
bool NamesExistingFile(const QString& text);

}  // namespace quenlay
