// The folder of the running program as the component set-up derives it when
// `programFolder` is still empty: the program file's path up to and including
// its last separator ("/" or "\").
#pragma once

#include <string>
#include <string_view>

namespace quenlay {

// npos when the path holds no separator.
inline size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

// Empty when the path holds no separator.
inline std::string FolderOfProgramFile(std::string_view programFile) {
  const size_t pos = LastSeparator(programFile);
  return pos == std::string_view::npos ? std::string() : std::string(programFile.substr(0, pos + 1));
}

}  // namespace quenlay
