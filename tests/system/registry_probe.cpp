// registry_probe: runs registry steps in a process of its own, after making
// the conditions a test asks for, and prints one line per step.
//
//   registry_probe [CONDITION...] STEP...
//
// Conditions, made in this order (the first two in a mount namespace of the
// probe's own, so nothing outside it sees them):
//   --read-only-mount   the prefix folder becomes a read-only bind mount
//   --full-disk         the prefix folder becomes a small tmpfs holding a copy
//                       of its registry.db, then filled up
//   --as-user UID       the probe goes on as that user and group
// Steps, on HKEY_LOCAL_MACHINE\SOFTWARE\Probe:
//   write NAME TEXT     prints "write STATUS"
//   read NAME           prints "read STATUS TEXT"
//   prefix              prints "prefix FOLDER" and "refusal TEXT"
//   hold MODE           takes the database with BEGIN MODE (IMMEDIATE or
//                       EXCLUSIVE), prints "held" and waits to be ended
// Exit status 0, 2 for a bad command line, 77 when a condition cannot be made
// here (no right to mount, for example). A probe ends itself after 120 s.
#include <grp.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system/prefix.h"
#include "platform/system/registry.h"
#include "platform/system/text.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\Probe";

int Unavailable(const char* what) {
  std::printf("unavailable %s: %s\n", what, std::strerror(errno));
  return 77;
}

bool PrivateMounts() {
  static bool done = false;
  if (done) return true;
  done = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return done;
}

int ReadOnlyMount(const std::string& folder) {
  if (!PrivateMounts()) return Unavailable("mount namespace");
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return Unavailable("read-only bind mount");
  return 0;
}

int FullDisk(const std::string& folder) {
  if (!PrivateMounts()) return Unavailable("mount namespace");
  const std::string database = folder + "/registry.db";
  std::ifstream in(database, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=512k,mode=0755") != 0) return Unavailable("tmpfs");
  std::ofstream(database, std::ios::binary) << bytes;
  std::FILE* filler = std::fopen((folder + "/filler").c_str(), "wb");
  if (!filler) return Unavailable("filler");
  static const char block[4096] = {};
  while (std::fwrite(block, 1, sizeof block, filler) == sizeof block && std::fflush(filler) == 0) {
  }
  std::fclose(filler);
  return 0;
}

int AsUser(const char* uidText) {
  const auto id = static_cast<uid_t>(std::strtoul(uidText, nullptr, 10));
  if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) return Unavailable("user switch");
  return 0;
}

int Hold(const char* mode) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(platform::RegistryDatabasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return 1;
  const std::string begin = std::string("BEGIN ") + mode + ";";
  if (sqlite3_exec(db, begin.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  ::alarm(120);
  const std::string prefix = platform::PrefixFolder();
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string option = argv[i];
    int rc = 0;
    if (option == "--read-only-mount") rc = ReadOnlyMount(prefix);
    else if (option == "--full-disk") rc = FullDisk(prefix);
    else if (option == "--as-user" && i + 1 < argc) rc = AsUser(argv[++i]);
    else return 2;
    if (rc != 0) return rc;
  }
  for (; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "write" && i + 2 < argc) {
      platform::RegKey key;
      long status = key.Create(platform::HKEY_LOCAL_MACHINE, kKey);
      if (status == platform::ERROR_SUCCESS) status = key.SetString(argv[i + 1], platform::Utf8ToUtf16(argv[i + 2]));
      std::printf("write %ld\n", status);
      i += 2;
    } else if (step == "read" && i + 1 < argc) {
      platform::RegKey key;
      std::u16string text;
      long status = key.Open(platform::HKEY_LOCAL_MACHINE, kKey);
      if (status == platform::ERROR_SUCCESS) status = key.QueryString(argv[i + 1], &text);
      std::printf("read %ld %s\n", status, platform::Utf16ToUtf8(text).c_str());
      i += 1;
    } else if (step == "prefix") {
      std::printf("prefix %s\nrefusal %s\n", platform::PrefixFolder().c_str(), platform::PrefixRefusal().c_str());
    } else if (step == "hold" && i + 1 < argc) {
      return Hold(argv[i + 1]);
    } else {
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
