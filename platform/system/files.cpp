#include "platform/system/files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/system/prefix.h"
#include "platform/system/text.h"

namespace platform {
namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t pos = path.rfind('/');
  if (pos == std::string::npos) return ".";
  return pos == 0 ? "/" : path.substr(0, pos);
}

// Whether the path names something inside the folder (compared after
// resolving both, so "a/../system32/x" is caught as well).
bool IsInside(const std::string& path, const std::string& folder) {
  char resolvedFolder[PATH_MAX];
  char resolvedParent[PATH_MAX];
  if (!::realpath(folder.c_str(), resolvedFolder)) return false;
  if (!::realpath(FolderOf(path).c_str(), resolvedParent)) return false;
  std::string f = resolvedFolder, p = resolvedParent;
  return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

// File systems store times far beyond what a count of nanoseconds since 1970
// can hold (past 2262); a time beyond even FileTime's range is clamped.
FileTime FromTimespec(int64_t sec, int64_t nsec) {
  using Ticks = FileTime::duration;
  constexpr int64_t perSecond = std::chrono::duration_cast<Ticks>(std::chrono::seconds(1)).count();
  constexpr int64_t maxSeconds = Ticks::max().count() / perSecond - 1;
  constexpr int64_t minSeconds = Ticks::min().count() / perSecond + 1;
  if (sec > maxSeconds) return FileTime::max();
  if (sec < minSeconds) return FileTime::min();
  return FileTime(Ticks(sec * perSecond) + std::chrono::duration_cast<Ticks>(std::chrono::nanoseconds(nsec)));
}

// The original's file-name pattern: '*' matches any run of characters, '?'
// one character (one UTF-8 sequence), anything else itself with ASCII case
// folded. fnmatch's FNM_CASEFOLD folds by the locale instead: under a
// Turkish locale "GIF" would not match "gif" and "İ" would match "i".
bool MatchesPattern(std::string_view pattern, std::string_view name) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  auto isContinuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  size_t p = 0, n = 0;
  size_t starPattern = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = ++p;
      starName = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      ++n;
      while (n < name.size() && isContinuation(name[n])) ++n;
    } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
      ++p;
      ++n;
    } else if (starPattern != std::string_view::npos) {
      // Let the last '*' take one more character and try again from there.
      p = starPattern;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool CopyFileOver(const std::string& from, const std::string& to) {
  if (IsLimitedUser() && IsInside(to, SystemFolder())) {
    errno = EACCES;
    return false;
  }
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // Copy under a temporary name, then rename: a reader never sees half a
  // file, and a failed copy leaves the old target as it was.
  std::string temp = to + ".copy-" + std::to_string(::getpid());
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool DeleteFile(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool CreateDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool PathExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<FileTime> FileCreationTime(const std::string& path) {
  struct statx sx{};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    if (sx.stx_mask & STATX_BTIME) return FromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    return FromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  }
  return FileModificationTime(path);
}

std::optional<FileTime> FileModificationTime(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

std::vector<std::string> FindFiles(const std::string& folder, std::string_view pattern) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!MatchesPattern(pattern, name)) continue;
    // d_type may be unknown (some file systems); stat then, following links
    // as the original's search did.
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) regular = IsRegularFile(JoinPath(folder, name));
    if (regular) names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string fa = FoldCase(a), fb = FoldCase(b);
    return fa != fb ? fa < fb : a < b;
  });
  return names;
}

std::string ProgramPath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ProgramFolder() {
  std::string path = ProgramPath();
  size_t pos = path.rfind('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ModulePath(const void* addressInModule) {
  Dl_info info{};
  if (::dladdr(addressInModule, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  std::string name = info.dli_fname;
  // The main executable may be reported by the name it was started with.
  char resolved[PATH_MAX];
  if (::realpath(name.c_str(), resolved)) return resolved;
  return name;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  while (!out.empty() && out.back() == '/' && out.size() > 1) out.pop_back();
  size_t skip = 0;
  while (skip < name.size() && name[skip] == '/') ++skip;
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name.substr(skip));
  return out;
}

}  // namespace platform
