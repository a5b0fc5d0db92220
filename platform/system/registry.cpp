#include "platform/system/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/system/prefix.h"
#include "platform/system/text.h"

namespace platform {

struct RegistryWaitState {
  std::chrono::steady_clock::time_point deadline;
  bool gaveUp = false;
};

namespace {

// Keys are rows addressed by their case-folded full path ("" is the hive
// root, which always exists and has no row). Values hang off the folded key
// path. WITHOUT ROWID keeps both tables ordered by their keys.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  hive INTEGER NOT NULL, path TEXT NOT NULL, parent TEXT NOT NULL,"
    "  name TEXT NOT NULL, display TEXT NOT NULL,"
    "  PRIMARY KEY(hive, path)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(hive, parent);"
    "CREATE TABLE IF NOT EXISTS vals("
    "  hive INTEGER NOT NULL, key TEXT NOT NULL, fold TEXT NOT NULL,"
    "  name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    "  PRIMARY KEY(hive, key, fold)) WITHOUT ROWID;";

// How long one call waits for a database another process holds, unless the
// calling thread's RegistryWaitLimit ends sooner.
constexpr std::chrono::seconds kBusyWait{30};

thread_local RegistryWaitState* waitLimit = nullptr;    // the innermost RegistryWaitLimit
thread_local std::chrono::steady_clock::time_point waitStart;  // of the current lock attempt

// SQLite's busy handler: runs on the thread whose statement found the
// database locked; `count` is 0 at the first retry of an attempt.
int WaitWhileBusy(void*, int count) {
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) waitStart = now;
  auto deadline = waitStart + kBusyWait;
  if (waitLimit && waitLimit->deadline < deadline) deadline = waitLimit->deadline;
  if (now >= deadline) return 0;
  constexpr int kPausesMs[] = {1, 2, 5, 10, 20, 50, 100};
  const auto pause = std::chrono::milliseconds(kPausesMs[std::min<size_t>(count, std::size(kPausesMs) - 1)]);
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
  return 1;
}

// The status of a failed read or write; a database that stayed busy is
// ERROR_BUSY, and ends the calling thread's waiting under its limit.
LSTATUS Failure(int rc, LSTATUS otherwise) {
  if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
    if (waitLimit) waitLimit->gaveUp = true;
    return ERROR_BUSY;
  }
  if ((rc & 0xFF) == SQLITE_READONLY) return ERROR_ACCESS_DENIED;
  return otherwise;
}
LSTATUS ReadFailure(int rc) { return Failure(rc, ERROR_CANTREAD); }
LSTATUS WriteFailure(int rc) { return Failure(rc, ERROR_CANTWRITE); }

// A "file:" address with the characters that have a meaning in one escaped.
std::string FileUri(const std::string& path, const char* query) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

// Whether the database file says it is in write-ahead-log mode (format
// version 2 at bytes 18 and 19 of its header).
bool InWalMode(const std::string& path) {
  unsigned char header[20] = {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  return read && (header[18] == 2 || header[19] == 2);
}

bool FolderWritable(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return ::access(folder.c_str(), W_OK) == 0;
}

std::mutex damageMutex;
std::optional<RegistryDamage> damageFound;  // guarded by damageMutex

// Why the database file is damaged, or "" when it reads as a database (or
// cannot be judged now: another process holds it, it cannot be opened).
std::string Damage(const std::string& path) {
  sqlite3* db = nullptr;
  std::string damage;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1);", -1, &check, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(check);
    if ((rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT) {
      damage = sqlite3_errstr(rc);
    } else if (rc == SQLITE_ROW) {
      const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
      if (verdict && std::strcmp(verdict, "ok") != 0) damage = std::string("damaged: ") + verdict;
    }
    sqlite3_finalize(check);
  }
  sqlite3_close_v2(db);
  return damage;
}

// Renames the damaged file (and a journal of it) to the first free
// "<path>.damaged[-N]", unless the file at the path changed meanwhile.
std::string SetAside(const std::string& path, const struct stat& found) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0 || now.st_ino != found.st_ino || now.st_dev != found.st_dev) return {};
  for (int n = 1; n < 100; ++n) {
    const std::string kept = path + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
    if (::access(kept.c_str(), F_OK) == 0 || errno != ENOENT) continue;
    if (::rename(path.c_str(), kept.c_str()) != 0) return {};
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      const std::string extra = path + suffix;
      if (::access(extra.c_str(), F_OK) == 0) ::rename(extra.c_str(), (kept + suffix).c_str());
    }
    return kept;
  }
  return {};
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : prepared_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {
    ok_ = prepared_ == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return ok_; }
  Statement& Bind(int i, int v) {
    if (ok_) ok_ = sqlite3_bind_int(stmt_, i, v) == SQLITE_OK;
    return *this;
  }
  Statement& Bind(int i, std::string_view v) {
    if (ok_) ok_ = sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Statement& BindBlob(int i, const void* data, size_t size) {
    static const char kEmpty = 0;
    if (ok_) ok_ = sqlite3_bind_blob(stmt_, i, size ? data : &kEmpty, static_cast<int>(size), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code (preparing may have found the
  // database busy: reading the schema takes a lock too).
  int Step() { return ok_ ? sqlite3_step(stmt_) : prepared_ != SQLITE_OK ? prepared_ : SQLITE_ERROR; }
  int Int(int col) { return sqlite3_column_int(stmt_, col); }
  std::string Text(int col) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  std::vector<uint8_t> Blob(int col) {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int prepared_;
  bool ok_ = false;
};

// The process's connection to the current prefix's database. A connection
// is reopened when the prefix changes, when the file was replaced, and in a
// child after fork (SQLite connections must not cross a fork).
//
// The database keeps a rollback journal (never a write-ahead log, whose
// shared-memory file must be made even to read): a reader needs nothing but
// the file, so settings can be read on a read-only mount, in a prefix this
// user may not write, or on a full disk. Such a connection is read-only and
// every write through it is refused.
class Database {
 public:
  static Database& Instance() {
    static Database db;
    return db;
  }

  // Runs at exit, and when a library holding its own copy of this layer is
  // unloaded: the connection and its files must not outlive it.
  ~Database() {
    if (db_ && pid_ == ::getpid()) sqlite3_close_v2(db_);
  }

  // Sets the prefix up first: that set-up writes through this class, so it
  // must not run under the lock.
  std::unique_lock<std::mutex> Lock() {
    EnsurePrefix();
    return std::unique_lock<std::mutex>(mutex_);
  }

  // The connection for reading; null when the database does not exist
  // (*error ERROR_FILE_NOT_FOUND), the prefix is refused (ERROR_ACCESS_DENIED)
  // or it cannot be opened (ERROR_CANTREAD). Caller holds Lock().
  sqlite3* ForRead(LSTATUS* error) { return Connect(false, false, error); }
  // A connection that can write; with `create` the database and its schema
  // are made when missing. Caller holds Lock().
  sqlite3* ForWrite(bool create, LSTATUS* error) { return Connect(true, create, error); }

 private:
  sqlite3* Connect(bool write, bool create, LSTATUS* error) {
    const std::string path = RegistryDatabasePath();
    struct stat st{};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (db_ && (path != path_ || pid_ != ::getpid() || !exists || st.st_ino != inode_ || st.st_dev != device_)) {
      // A connection inherited through fork is abandoned, not closed: closing
      // it would touch locks that belong to the parent.
      Drop();
    }
    // Checked at every call: ownership may change while the program runs.
    if (!PrefixRefusal().empty()) {
      Drop();
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    if (db_ && write && readOnly_) {
      // Perhaps writable by now (a remount, a freed disk): try once more.
      if (sqlite3* again = Open(path, true, create, error); again && !sqlite3_db_readonly(again, "main")) {
        Drop();
        Adopt(again, path);
      } else if (again) {
        sqlite3_close_v2(again);
      }
    }
    if (db_) {
      if (write && readOnly_) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
      }
      return db_;
    }
    if (!exists && !create) {
      *error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    if (exists) {
      // A damaged file is set aside before anything is written to it.
      if (const std::string damage = Damage(path); !damage.empty()) {
        const std::string kept = FolderWritable(path) ? SetAside(path, st) : std::string();
        {
          const std::lock_guard<std::mutex> lock(damageMutex);
          damageFound = RegistryDamage{path, kept, damage};
        }
        if (kept.empty()) {
          *error = write ? ERROR_CANTWRITE : ERROR_CANTREAD;
          return nullptr;
        }
        if (!create) {
          *error = ERROR_FILE_NOT_FOUND;
          return nullptr;
        }
      }
    }
    sqlite3* db = Open(path, write, create, error);
    if (!db) return nullptr;
    Adopt(db, path);
    if (write && readOnly_) {
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    return db_;
  }

  // Opens the database for reading and, where the file and its folder allow,
  // for writing. Null (with *error) when it cannot be opened at all.
  static sqlite3* Open(const std::string& path, bool write, bool create, LSTATUS* error) {
    sqlite3* db = nullptr;
    // Without write access to the file SQLite opens it read-only by itself.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db);
      *error = create ? ERROR_CANTWRITE : ERROR_CANTREAD;
      return nullptr;
    }
    if (!sqlite3_db_readonly(db, "main") && InWalMode(path)) {
      // Written by an earlier version in write-ahead-log mode: back to a
      // rollback journal, if no other process has it open just now (no
      // waiting for that: the next connection tries again).
      sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    }
    sqlite3_busy_handler(db, &WaitWhileBusy, nullptr);
    const bool canWrite = !sqlite3_db_readonly(db, "main");
    if (write && create && canWrite) {
      if (int rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        // A file that is no database, a full disk, another writer past the wait.
        sqlite3_close_v2(db);
        *error = WriteFailure(rc);
        return nullptr;
      }
    }
    if (!canWrite && !FolderWritable(path) && !Readable(db)) {
      // A database still in write-ahead-log mode, or one with a journal
      // left by an interrupted write, cannot be read through locks in a
      // folder where no file can be made: read it as it stands.
      sqlite3_close_v2(db);
      db = nullptr;
      const std::string uri = FileUri(path, "immutable=1");
      if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                          nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        *error = ERROR_CANTREAD;
        return nullptr;
      }
    }
    return db;
  }

  // Whether a read gets through, or fails for another cause than a lock.
  static bool Readable(sqlite3* db) {
    Statement probe(db, "SELECT count(*) FROM sqlite_master;");
    const int rc = probe.Step();
    return rc == SQLITE_ROW || (rc & 0xFF) == SQLITE_BUSY;
  }

  void Adopt(sqlite3* db, const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    db_ = db;
    readOnly_ = sqlite3_db_readonly(db, "main") != 0;
    path_ = path;
    pid_ = ::getpid();
    inode_ = st.st_ino;
    device_ = st.st_dev;
  }

  void Drop() {
    if (db_ && pid_ == ::getpid()) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  std::mutex mutex_;
  // All guarded by mutex_.
  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  std::string path_;
  pid_t pid_ = 0;
  ino_t inode_ = 0;
  dev_t device_ = 0;
};

// A write: the process lock, the connection and a transaction. BEGIN
// IMMEDIATE waits (busy handler) for other writers, so concurrent writers
// serialise and none is lost. Without createDatabase a missing database is
// ERROR_FILE_NOT_FOUND (nothing to change); a database that cannot be
// written ERROR_ACCESS_DENIED, one held past the wait ERROR_BUSY, any other
// failure ERROR_CANTWRITE.
class WriteTransaction {
 public:
  explicit WriteTransaction(bool createDatabase) : lock_(Database::Instance().Lock()) {
    db_ = Database::Instance().ForWrite(createDatabase, &status_);
    if (!db_) return;
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    begun_ = rc == SQLITE_OK;
    status_ = begun_ ? ERROR_SUCCESS : WriteFailure(rc);
  }
  ~WriteTransaction() {
    if (begun_) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // ERROR_SUCCESS when the transaction is open.
  LSTATUS status() const { return status_; }
  sqlite3* db() const { return db_; }
  LSTATUS Commit() {
    if (!begun_) return ERROR_CANTWRITE;
    begun_ = false;
    const int rc = sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return ERROR_SUCCESS;
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    return WriteFailure(rc);
  }

 private:
  std::unique_lock<std::mutex> lock_;
  sqlite3* db_ = nullptr;
  bool begun_ = false;
  LSTATUS status_ = ERROR_CANTWRITE;
};

struct KeyPath {
  std::string display;  // components joined by '\', original case
  std::string fold;     // the same, case-folded
  std::vector<std::string> parts;
};

KeyPath Normalise(std::string_view base, std::string_view sub) {
  KeyPath k;
  auto add = [&k](std::string_view s) {
    size_t i = 0;
    while (i <= s.size()) {
      size_t j = s.find('\\', i);
      if (j == std::string_view::npos) j = s.size();
      if (j > i) k.parts.emplace_back(s.substr(i, j - i));
      i = j + 1;
    }
  };
  add(base);
  add(sub);
  for (size_t i = 0; i < k.parts.size(); ++i) {
    if (i) k.display += '\\';
    k.display += k.parts[i];
  }
  k.fold = FoldCase(k.display);
  return k;
}

bool MachineHive(Hive) { return true; }  // both hives are machine-wide

// Whether the key exists; false also when the database cannot be read.
// *error tells which; without a connection it already holds the reason.
// Caller holds the mutex.
bool KeyExists(sqlite3* db, Hive hive, const std::string& fold, LSTATUS* error) {
  if (fold.empty()) return true;
  if (!db) return false;
  Statement st(db, "SELECT display FROM keys WHERE hive=?1 AND path=?2;");
  st.Bind(1, static_cast<int>(hive)).Bind(2, fold);
  int rc = st.Step();
  if (rc == SQLITE_ROW) return true;
  *error = rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ReadFailure(rc);
  return false;
}

std::string DisplayOf(sqlite3* db, Hive hive, const std::string& fold, const std::string& fallback) {
  if (fold.empty() || !db) return fallback;
  Statement st(db, "SELECT display FROM keys WHERE hive=?1 AND path=?2;");
  st.Bind(1, static_cast<int>(hive)).Bind(2, fold);
  return st.Step() == SQLITE_ROW ? st.Text(0) : fallback;
}

bool WriteDenied(Hive hive, unsigned access) {
  return (access & KEY_WRITE) && MachineHive(hive) && IsLimitedUser();
}

}  // namespace

LSTATUS RegKey::Open(Hive hive, std::string_view subKey, unsigned access) {
  Close();
  if (WriteDenied(hive, access)) return ERROR_ACCESS_DENIED;
  KeyPath k = Normalise({}, subKey);
  Database& d = Database::Instance();
  auto lock = d.Lock();
  LSTATUS error = ERROR_SUCCESS;
  sqlite3* db = d.ForRead(&error);
  if (!KeyExists(db, hive, k.fold, &error)) return error;
  return Adopt(hive, access, k.fold, DisplayOf(db, hive, k.fold, k.display));
}

LSTATUS RegKey::Open(const RegKey& parent, std::string_view subKey, unsigned access) {
  if (!parent.open_) return ERROR_INVALID_HANDLE;
  std::string full = parent.path_;
  full += '\\';
  full += subKey;
  return Open(parent.hive_, full, access);
}

LSTATUS RegKey::Create(Hive hive, std::string_view subKey, unsigned access, bool* created) {
  Close();
  if (created) *created = false;
  KeyPath k = Normalise({}, subKey);
  if (IsLimitedUser() && MachineHive(hive)) {
    // A limited user may open an existing key for reading, nothing more.
    if (access & KEY_WRITE) return ERROR_ACCESS_DENIED;
    Database& d = Database::Instance();
    auto lock = d.Lock();
    LSTATUS error = ERROR_SUCCESS;
    sqlite3* db = d.ForRead(&error);
    if (!KeyExists(db, hive, k.fold, &error)) return error == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : error;
    return Adopt(hive, access, k.fold, DisplayOf(db, hive, k.fold, k.display));
  }
  WriteTransaction tx(true);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  sqlite3* db = tx.db();
  bool made = false;
  std::string display, fold;
  for (size_t i = 0; i < k.parts.size(); ++i) {
    std::string parentFold = fold;
    if (i) {
      display += '\\';
      fold += '\\';
    }
    display += k.parts[i];
    fold += FoldCase(k.parts[i]);
    Statement ins(db, "INSERT OR IGNORE INTO keys(hive, path, parent, name, display) VALUES(?1, ?2, ?3, ?4, ?5);");
    ins.Bind(1, static_cast<int>(hive)).Bind(2, fold).Bind(3, parentFold).Bind(4, k.parts[i]).Bind(5, display);
    if (int rc = ins.Step(); rc != SQLITE_DONE) return WriteFailure(rc);
    made = sqlite3_changes(db) > 0;
  }
  std::string shown = DisplayOf(db, hive, k.fold, k.display);
  if (LSTATUS status = tx.Commit(); status != ERROR_SUCCESS) return status;
  if (created) *created = made;
  return Adopt(hive, access, k.fold, std::move(shown));
}

LSTATUS RegKey::Create(const RegKey& parent, std::string_view subKey, unsigned access, bool* created) {
  if (!parent.open_) return ERROR_INVALID_HANDLE;
  std::string full = parent.path_;
  full += '\\';
  full += subKey;
  return Create(parent.hive_, full, access, created);
}

LSTATUS RegKey::Adopt(Hive hive, unsigned access, std::string fold, std::string path) {
  open_ = true;
  hive_ = hive;
  access_ = access;
  fold_ = std::move(fold);
  path_ = std::move(path);
  return ERROR_SUCCESS;
}

void RegKey::Close() {
  open_ = false;
  access_ = 0;
  path_.clear();
  fold_.clear();
}

LSTATUS RegKey::SetValue(std::string_view name, uint32_t type, const void* data, size_t size) {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (!(access_ & KEY_WRITE) || WriteDenied(hive_, access_)) return ERROR_ACCESS_DENIED;
  if (size && !data) return ERROR_INVALID_PARAMETER;
  if (size > 0x7FFFFFFF) return ERROR_INVALID_PARAMETER;
  WriteTransaction tx(true);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  sqlite3* db = tx.db();
  LSTATUS error = ERROR_SUCCESS;
  if (!KeyExists(db, hive_, fold_, &error)) return error == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : error;
  Statement st(db, "INSERT OR REPLACE INTO vals(hive, key, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6);");
  st.Bind(1, static_cast<int>(hive_)).Bind(2, fold_).Bind(3, FoldCase(name)).Bind(4, name)
      .Bind(5, static_cast<int>(type)).BindBlob(6, data, size);
  if (int rc = st.Step(); rc != SQLITE_DONE) return WriteFailure(rc);
  return tx.Commit();
}

LSTATUS RegKey::SetString(std::string_view name, std::u16string_view text, bool terminate) {
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminate) bytes.insert(bytes.end(), {0, 0});
  return SetValue(name, REG_SZ, bytes.data(), bytes.size());
}

LSTATUS RegKey::SetDword(std::string_view name, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return SetValue(name, REG_DWORD, bytes, sizeof bytes);
}

namespace {

// Reads one value's type and, when data is given, its bytes; otherwise only
// its size (the bytes are not fetched). A key deleted since it was opened
// answers ERROR_KEY_DELETED.
LSTATUS LookUpValue(Hive hive, const std::string& fold, std::string_view name, uint32_t* type,
                    std::vector<uint8_t>* data, uint32_t* size) {
  Database& d = Database::Instance();
  auto lock = d.Lock();
  LSTATUS error = ERROR_SUCCESS;
  sqlite3* db = d.ForRead(&error);
  if (!KeyExists(db, hive, fold, &error))
    return error == ERROR_FILE_NOT_FOUND && !fold.empty() ? ERROR_KEY_DELETED : error;
  if (!db) return error;
  Statement st(db, data ? "SELECT type, data FROM vals WHERE hive=?1 AND key=?2 AND fold=?3;"
                        : "SELECT type, length(data) FROM vals WHERE hive=?1 AND key=?2 AND fold=?3;");
  st.Bind(1, static_cast<int>(hive)).Bind(2, fold).Bind(3, FoldCase(name));
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return ReadFailure(rc);
  if (type) *type = static_cast<uint32_t>(st.Int(0));
  if (data) *data = st.Blob(1);
  if (size) *size = static_cast<uint32_t>(st.Int(1));
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegKey::QueryValue(std::string_view name, uint32_t* type, std::vector<uint8_t>* data) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  std::vector<uint8_t> ignored;
  return LookUpValue(hive_, fold_, name, type, data ? data : &ignored, nullptr);
}

LSTATUS RegKey::QueryValueSize(std::string_view name, uint32_t* type, uint32_t* size) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  return LookUpValue(hive_, fold_, name, type, nullptr, size);
}

LSTATUS RegKey::QueryString(std::string_view name, std::u16string* text) const {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  LSTATUS rc = QueryValue(name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  std::u16string out;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  if (text) *text = std::move(out);
  return ERROR_SUCCESS;
}

LSTATUS RegKey::QueryDword(std::string_view name, uint32_t* value) const {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  LSTATUS rc = QueryValue(name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_DWORD || data.size() != 4) return ERROR_INVALID_PARAMETER;
  if (value) *value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
  return ERROR_SUCCESS;
}

LSTATUS RegKey::DeleteValue(std::string_view name) {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (!(access_ & KEY_WRITE) || WriteDenied(hive_, access_)) return ERROR_ACCESS_DENIED;
  WriteTransaction tx(false);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  sqlite3* db = tx.db();
  Statement st(db, "DELETE FROM vals WHERE hive=?1 AND key=?2 AND fold=?3;");
  st.Bind(1, static_cast<int>(hive_)).Bind(2, fold_).Bind(3, FoldCase(name));
  if (int rc = st.Step(); rc != SQLITE_DONE) return WriteFailure(rc);
  bool removed = sqlite3_changes(db) > 0;
  if (LSTATUS status = tx.Commit(); status != ERROR_SUCCESS) return status;
  return removed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

namespace {

LSTATUS ListNames(const char* sql, Hive hive, const std::string& fold, std::vector<std::string>* names) {
  Database& d = Database::Instance();
  auto lock = d.Lock();
  names->clear();
  LSTATUS error = ERROR_SUCCESS;
  sqlite3* db = d.ForRead(&error);
  if (!KeyExists(db, hive, fold, &error)) return error;
  if (!db) return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;  // a root without a database is empty
  Statement st(db, sql);
  st.Bind(1, static_cast<int>(hive)).Bind(2, fold);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) names->push_back(st.Text(0));
  return rc == SQLITE_DONE ? ERROR_SUCCESS : ReadFailure(rc);
}

}  // namespace

LSTATUS RegKey::EnumSubKeys(std::vector<std::string>* names) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  return ListNames("SELECT name FROM keys WHERE hive=?1 AND parent=?2 ORDER BY path;", hive_, fold_, names);
}

LSTATUS RegKey::EnumValues(std::vector<std::string>* names) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  return ListNames("SELECT name FROM vals WHERE hive=?1 AND key=?2 ORDER BY fold;", hive_, fold_, names);
}

LSTATUS RegDeleteTree(Hive hive, std::string_view subKey) {
  if (WriteDenied(hive, KEY_WRITE)) return ERROR_ACCESS_DENIED;
  KeyPath k = Normalise({}, subKey);
  if (k.fold.empty()) return ERROR_ACCESS_DENIED;  // a hive root is never deleted
  WriteTransaction tx(false);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  sqlite3* db = tx.db();
  LSTATUS error = ERROR_SUCCESS;
  if (!KeyExists(db, hive, k.fold, &error)) return error;
  // The key and every path below it: equal, or starting with "<path>\".
  // substr() rather than LIKE, whose wildcards could occur in key names.
  const std::string below = k.fold + "\\";
  for (const char* sql : {"DELETE FROM vals WHERE hive=?1 AND (key=?2 OR substr(key, 1, length(?3))=?3);",
                          "DELETE FROM keys WHERE hive=?1 AND (path=?2 OR substr(path, 1, length(?3))=?3);"}) {
    Statement st(db, sql);
    st.Bind(1, static_cast<int>(hive)).Bind(2, k.fold).Bind(3, below);
    if (int rc = st.Step(); rc != SQLITE_DONE) return WriteFailure(rc);
  }
  return tx.Commit();
}

RegistryWaitLimit::RegistryWaitLimit(std::chrono::milliseconds total)
    : state_(std::make_unique<RegistryWaitState>()), outer_(waitLimit) {
  state_->deadline = std::chrono::steady_clock::now() + total;
  if (outer_ && outer_->deadline < state_->deadline) state_->deadline = outer_->deadline;
  waitLimit = state_.get();
}

RegistryWaitLimit::~RegistryWaitLimit() {
  if (outer_ && state_->gaveUp) outer_->gaveUp = true;
  waitLimit = outer_;
}

bool RegistryWaitLimit::GaveUp() const { return state_->gaveUp; }

std::optional<RegistryDamage> TakeRegistryDamage() {
  const std::lock_guard<std::mutex> lock(damageMutex);
  std::optional<RegistryDamage> damage = std::move(damageFound);
  damageFound.reset();
  return damage;
}

std::string RegistryReadOnlyReason() {
  const std::string path = RegistryDatabasePath();
  if (::access(path.c_str(), F_OK) != 0) return {};
  if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);  // no journal can be made
  return {};
}

bool RegistryBusy() {
  const WriteTransaction probe(false);
  return probe.status() == ERROR_BUSY;
}

void CreateBaseKeys() {
  // What every machine of the original kind has, so that programs may open
  // these keys without creating them.
  RegKey key;
  key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients");
  key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes");
  key.Create(HKEY_CLASSES_ROOT, "CLSID");
}

}  // namespace platform
