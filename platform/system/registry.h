// The registry: hives HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT kept in one
// SQLite database under the prefix.
//
// Key names are backslash-separated paths compared without regard to ASCII
// case; leading, trailing and doubled backslashes are ignored. A value keeps
// its type and raw bytes (REG_SZ as UTF-16LE, with or without a terminating
// null, exactly as written). The value named "" is the key's default value.
//
// Several processes may read and write at once: every write is a transaction
// that waits for the database while another writer holds it, so no write is
// lost. A call waits at most 30 s for a database that another process holds
// (less under a RegistryWaitLimit), then fails with ERROR_BUSY. A missing or
// unreadable database makes reads fail with an error code and never crashes;
// writes never replace a database that cannot be read.
//
// Reads work wherever the database file can be read: on a read-only mount,
// in a prefix of the administrator's, on a full disk. Writes there fail
// (ERROR_ACCESS_DENIED when the file cannot be written, ERROR_CANTWRITE when
// the disk is full). The registry of a prefix that PrefixRefusal (prefix.h)
// refuses is never opened: reads and writes fail with ERROR_ACCESS_DENIED.
// In limited-rights mode (see prefix.h) opening a key of a machine hive for
// writing, and every write through a key, fail with ERROR_ACCESS_DENIED.
//
// All functions are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using LSTATUS = long;
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_BUSY = 170;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_CANTREAD = 1012;
inline constexpr LSTATUS ERROR_CANTWRITE = 1013;
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

enum class Hive : int { LocalMachine = 1, ClassesRoot = 2 };
inline constexpr Hive HKEY_LOCAL_MACHINE = Hive::LocalMachine;
inline constexpr Hive HKEY_CLASSES_ROOT = Hive::ClassesRoot;

// Access asked for when a key is opened.
enum RegAccess : unsigned { KEY_READ = 1, KEY_WRITE = 2, KEY_ALL_ACCESS = 3 };

// An open key. Movable value type; a default-constructed key is not open.
// Operations on a key that was deleted meanwhile fail with ERROR_KEY_DELETED.
class RegKey {
 public:
  RegKey() = default;

  // Opens an existing key below the hive root ("" opens the root itself).
  LSTATUS Open(Hive hive, std::string_view subKey, unsigned access = KEY_READ);
  LSTATUS Open(const RegKey& parent, std::string_view subKey, unsigned access = KEY_READ);
  // Opens the key, creating it and every missing parent first.
  LSTATUS Create(Hive hive, std::string_view subKey, unsigned access = KEY_ALL_ACCESS,
                 bool* created = nullptr);
  LSTATUS Create(const RegKey& parent, std::string_view subKey, unsigned access = KEY_ALL_ACCESS,
                 bool* created = nullptr);
  void Close();

  bool IsOpen() const { return open_; }
  Hive GetHive() const { return hive_; }
  // The key's path as first created (original case), "" for a hive root.
  const std::string& Path() const { return path_; }

  LSTATUS SetValue(std::string_view name, uint32_t type, const void* data, size_t size);
  // REG_SZ as UTF-16LE; with a terminating null unless told otherwise.
  LSTATUS SetString(std::string_view name, std::u16string_view text, bool terminate = true);
  LSTATUS SetDword(std::string_view name, uint32_t value);

  // Type and raw bytes of a value; ERROR_FILE_NOT_FOUND when absent.
  LSTATUS QueryValue(std::string_view name, uint32_t* type, std::vector<uint8_t>* data) const;
  // Type and size in bytes without reading the data; either pointer may be null.
  LSTATUS QueryValueSize(std::string_view name, uint32_t* type, uint32_t* size) const;
  // A REG_SZ or REG_EXPAND_SZ value as text, cut at the first null;
  // ERROR_INVALID_PARAMETER for a value of another type.
  LSTATUS QueryString(std::string_view name, std::u16string* text) const;
  LSTATUS QueryDword(std::string_view name, uint32_t* value) const;

  LSTATUS DeleteValue(std::string_view name);
  // Names of the direct sub-keys / of the values, in case-insensitive order.
  LSTATUS EnumSubKeys(std::vector<std::string>* names) const;
  LSTATUS EnumValues(std::vector<std::string>* names) const;

 private:
  // Makes this handle name an existing key.
  LSTATUS Adopt(Hive hive, unsigned access, std::string fold, std::string path);

  bool open_ = false;
  Hive hive_ = Hive::LocalMachine;
  unsigned access_ = 0;
  std::string path_;  // original case
  std::string fold_;  // case-folded, the database key
};

// Deletes the key and all its sub-keys with their values, depth first.
// ERROR_FILE_NOT_FOUND when the key does not exist.
LSTATUS RegDeleteTree(Hive hive, std::string_view subKey);

// Bounds the waiting of the calling thread's registry calls for a database
// that another process holds: while the object lives, no call waits past
// `total` after it was made, and once one has given up the others fail at
// once with ERROR_BUSY. Limits nest (the sooner end holds). For the start of
// the program, which must not freeze for minutes behind another program.
struct RegistryWaitState;
class RegistryWaitLimit {
 public:
  explicit RegistryWaitLimit(std::chrono::milliseconds total);
  ~RegistryWaitLimit();
  RegistryWaitLimit(const RegistryWaitLimit&) = delete;
  RegistryWaitLimit& operator=(const RegistryWaitLimit&) = delete;

  // Whether a call under this limit failed with ERROR_BUSY.
  bool GaveUp() const;

 private:
  std::unique_ptr<RegistryWaitState> state_;
  RegistryWaitState* outer_;
};

// Whether another program holds the database for writing past the calling
// thread's wait (a RegistryWaitLimit bounds it; a limit that gave up answers
// at once). Writes nothing.
bool RegistryBusy();

// A database file that is damaged (not a database at all, or failing
// SQLite's quick check) is never written over and never silently replaced:
// when its folder can be written it is renamed aside, with its journal, to
// "registry.db.damaged" (or "registry.db.damaged-2" and so on), and a new
// database is made in its place; otherwise reads and writes fail. What was
// found is kept for the program to tell the user.
struct RegistryDamage {
  std::string path;    // the database
  std::string keptAs;  // where the damaged file is now; empty when it could not be moved
  std::string reason;  // SQLite's word for it ("file is not a database")
};
// The damage this process found since the last call, and forgets it.
std::optional<RegistryDamage> TakeRegistryDamage();

// Why the existing database cannot be written ("Read-only file system",
// "Permission denied"), or "" when it can or does not exist yet.
std::string RegistryReadOnlyReason();

// Creates the keys every machine has ("SOFTWARE\Clients", "CLSID", ...).
// Part of the prefix set-up; idempotent.
void CreateBaseKeys();

}  // namespace platform
