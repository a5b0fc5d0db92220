// Files and folders as the program uses them. Paths are byte strings (UTF-8 as
// far as they are text; names that are not valid UTF-8 pass through intact).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Microseconds since 1970: the range of file times (hundreds of thousands of
// years either way), where the system clock's nanoseconds end in 2262.
using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// CopyFileW with overwriting: copies the contents to a temporary name beside
// the target and renames it over the target, so a failed copy leaves an
// existing target untouched. Fails into the system folder in limited mode.
bool CopyFileOver(const std::string& from, const std::string& to);
bool DeleteFile(const std::string& path);          // regular files only
// MoveFileExW with MOVEFILE_REPLACE_EXISTING within one folder: `to` is
// replaced in one step (a reader sees the old file or the new one, never a
// part), or left as it was when the move fails.
bool MoveFileReplacing(const std::string& from, const std::string& to);
bool CreateDirectory(const std::string& path);     // one level; false if it exists
bool PathExists(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);
std::optional<uint64_t> FileSize(const std::string& path);
// Birth time where the file system records one, else the modification time.
std::optional<FileTime> FileCreationTime(const std::string& path);
std::optional<FileTime> FileModificationTime(const std::string& path);

// The regular files of a folder whose names match a pattern such as "*.jpg"
// ('*' and '?' wildcards, matched without regard to ASCII case), as names
// without the folder, in case-insensitive name order. An empty list for a
// folder that does not exist or cannot be read.
std::vector<std::string> FindFiles(const std::string& folder, std::string_view pattern);

// The running executable (/proc/self/exe) and its folder, ending in '/'.
std::string ProgramPath();
std::string ProgramFolder();
// The file of the executable or shared library that holds the address.
std::string ModulePath(const void* addressInModule);

// Joins a folder and a name with exactly one '/' between them.
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace platform
