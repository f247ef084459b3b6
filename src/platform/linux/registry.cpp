#include "platform/registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "platform/text.h"

namespace bl {
namespace fs = std::filesystem;

// Tables. A key row holds its hive, its parent, its path below the hive in stored case
// ("display") and folded ("path", the lookup name). The hive's own key has the path "".
// Values belong to a key and go with it when the key is deleted.
namespace {

constexpr int kSchemaVersion = 1;
// How long a call waits for another connection's write lock before it fails: patient calls
// (the command line, seeding) wait seconds; brief ones (a render's statistics) wait so little
// that a locked store cannot hold up a redraw. The wait goes in small steps.
constexpr int kPatientLockWaitMs = 5000;
constexpr int kBriefLockWaitMs = 40;
constexpr int kLockWaitStepMs = 5;
// The write-ahead log is copied into the store once it holds this many pages (1 MiB), by
// whichever connection commits then; connections leave it in place when they close.
constexpr int kCheckpointPages = 256;
// The write-ahead log index as SQLite maps it: pages of 32 KiB, the first starting with two
// copies of the 48-byte header (version 3007000; byte 12 is set once the index is made).
constexpr int kWalIndexPageBytes = 32768;
constexpr std::uint32_t kWalIndexVersion = 3007000;
constexpr std::size_t kWalIndexHeaderWords = 12;
constexpr std::size_t kWalIndexIsInitByte = 12;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER REFERENCES reg_keys(id) ON DELETE CASCADE,
  hive INTEGER NOT NULL,
  name TEXT NOT NULL,
  display TEXT NOT NULL,
  path TEXT NOT NULL,
  UNIQUE(hive, path));
CREATE INDEX IF NOT EXISTS reg_keys_parent ON reg_keys(parent);
CREATE TABLE IF NOT EXISTS reg_values(
  key INTEGER NOT NULL REFERENCES reg_keys(id) ON DELETE CASCADE,
  fold TEXT NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS reg_imports(
  file TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  hash INTEGER NOT NULL,
  imported_at INTEGER NOT NULL);
INSERT OR IGNORE INTO reg_keys(id, parent, hive, name, display, path) VALUES
  (1, NULL, 1, '', '', ''), (2, NULL, 2, '', '', '');
PRAGMA user_version = 1;
)sql";

// The import records came after the first stores were made; a store without the table gets
// it when opened, and stores of either kind read the same to every version.
constexpr const char* kImportsTable = R"sql(
reg_imports(
  file TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  hash INTEGER NOT NULL,
  imported_at INTEGER NOT NULL);
)sql";

// The key-path separator and the one character that sorts right after it, which bound the
// folded paths of a key's subtree: every path below "A" lies in ["A\", "A]").
constexpr wchar_t kSeparator = L'\\';
constexpr wchar_t kAfterSeparator = L']';

// The non-empty parts of a key path; repeated and outer separators are ignored.
std::vector<std::wstring_view> KeyParts(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(kSeparator, start);
    if (end == std::wstring_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The platform's own registry limits, so that no file or caller can make the store hold
// keys nested without end or names of any length.
Status CheckKeyParts(std::span<const std::wstring_view> parts) {
  if (parts.size() > kMaxKeyDepth) {
    return Failure{"the key path is more than " + std::to_string(kMaxKeyDepth) + " levels deep"};
  }
  for (const std::wstring_view part : parts) {
    if (part.size() > kMaxKeyNameChars) {
      return Failure{"a key name is longer than " + std::to_string(kMaxKeyNameChars) + " characters"};
    }
  }
  return {};
}

Status CheckValueName(std::wstring_view name) {
  if (name.size() > kMaxValueNameChars) {
    return Failure{"the value name is longer than " + std::to_string(kMaxValueNameChars) + " characters"};
  }
  return {};
}

// A file path as an SQLite URI: every byte but unreserved characters and "/" percent-encoded.
std::string FileUri(const fs::path& path, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path.native()) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       u == '-' || u == '.' || u == '_' || u == '~' || u == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[u >> 4];
      uri += kHex[u & 0xF];
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

std::wstring JoinParts(std::span<const std::wstring_view> parts, bool folded) {
  std::wstring out;
  for (const std::wstring_view part : parts) {
    if (!out.empty()) out += kSeparator;
    out += folded ? FoldRegistryName(part) : std::wstring(part);
  }
  return out;
}

// A prepared statement, finalised on destruction.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(statement_); }
  sqlite3_stmt*& Slot() { return statement_; }
  sqlite3_stmt* Get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Binds parameters for one use of a statement and resets it when the use ends, so a cached
// statement is always ready for its next caller.
class Use {
 public:
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Use& Int(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Use& Text(int index, std::wstring_view text) {
    const std::string utf8 = WideToUtf8(text);
    sqlite3_bind_text(statement_, index, utf8.data(), static_cast<int>(utf8.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Use& Blob(int index, std::span<const std::uint8_t> data) {
    // A zero-length blob needs a non-null pointer, or it would bind as NULL.
    static constexpr std::uint8_t kNothing = 0;
    sqlite3_bind_blob(statement_, index, data.empty() ? &kNothing : data.data(),
                      static_cast<int>(data.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int Step() { return sqlite3_step(statement_); }
  sqlite3_stmt* Get() const { return statement_; }
  std::int64_t ColumnInt(int column) const { return sqlite3_column_int64(statement_, column); }
  std::wstring ColumnText(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    if (text == nullptr) return {};
    return Utf8ToWide(std::string_view(reinterpret_cast<const char*>(text),
                                       static_cast<std::size_t>(size)));
  }
  std::vector<std::uint8_t> ColumnBlob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    if (data == nullptr || size <= 0) return {};
    return std::vector<std::uint8_t>(data, data + size);
  }

 private:
  sqlite3_stmt* statement_;
};

}  // namespace

struct RegistryStore::Statements {
  Statement beginRead, beginWrite, commit, rollback;
  Statement findKey, findKeyDisplay, insertKey, deleteTree, subkeys, treeKeys;
  Statement queryValue, queryKeyValue, upsertValue, deleteValue, values;
  Statement readImport, writeImport;
  Statement dataVersion;
};

std::wstring_view HiveName(Hive hive) {
  return hive == Hive::LocalMachine ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER";
}

std::optional<HivePath> SplitHivePath(std::wstring_view fullPath) {
  const std::size_t end = std::min(fullPath.find(kSeparator), fullPath.size());
  const std::wstring hiveName = FoldRegistryName(fullPath.substr(0, end));
  HivePath result;
  if (hiveName == L"HKEY_CURRENT_USER" || hiveName == L"HKCU") {
    result.hive = Hive::CurrentUser;
  } else if (hiveName == L"HKEY_LOCAL_MACHINE" || hiveName == L"HKLM") {
    result.hive = Hive::LocalMachine;
  } else {
    return std::nullopt;
  }
  if (end < fullPath.size()) result.path = std::wstring(fullPath.substr(end + 1));
  return result;
}

std::array<std::uint8_t, 4> RegistryDwordBytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::uint32_t RegistryDwordValue(std::span<const std::uint8_t, 4> bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

std::vector<std::uint8_t> RegistryStringBytes(std::wstring_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2 + 2);
  auto put = [&bytes](std::uint32_t unit) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (const wchar_t w : text) {
    auto c = static_cast<std::uint32_t>(w);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  put(0);
  return bytes;
}

std::wstring RegistryStringText(std::span<const std::uint8_t> bytes) {
  std::wstring text;
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t unit = std::uint32_t{bytes[2 * i]} | std::uint32_t{bytes[2 * i + 1]} << 8;
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const std::uint32_t low = std::uint32_t{bytes[2 * i + 2]} | std::uint32_t{bytes[2 * i + 3]} << 8;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        text += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    text += (unit >= 0xD800 && unit <= 0xDFFF) ? L'\uFFFD' : static_cast<wchar_t>(unit);
  }
  return text;
}

std::wstring FoldRegistryName(std::wstring_view name) { return FoldName(name); }

bool IsEmptyStoreFile(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const fs::path wal = path.string() + "-wal";
  if (fs::exists(wal, error) && fs::file_size(wal, error) != 0) return false;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return false;
  if (size == 0) return true;
  sqlite3* db = nullptr;
  bool empty = false;
  if (sqlite3_open_v2(FileUri(path, "mode=ro&immutable=1").c_str(), &db,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      empty = sqlite3_column_int64(statement, 0) == 0;
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return empty;
}

// ---- Opening ----------------------------------------------------------------------------

RegistryStore::RegistryStore(sqlite3* db, fs::path path)
    : db_(db), path_(std::move(path)), statements_(std::make_unique<Statements>()) {}

RegistryStore::~RegistryStore() {
  EndHeldRead();
  statements_.reset();  // statements go before the connection they belong to
  sqlite3_close(db_);
}

// Waits for another connection's lock in steps, up to the current call's limit; the time
// waited is counted, so that callers can see what a lock cost them.
int RegistryStore::OnBusy(void* self, int attempts) {
  auto* store = static_cast<RegistryStore*>(self);
  if (static_cast<long long>(attempts) * kLockWaitStepMs >= store->lockWaitLimitMs_) return 0;
  sqlite3_sleep(kLockWaitStepMs);
  store->lockWaitedMs_.fetch_add(kLockWaitStepMs, std::memory_order_relaxed);
  return 1;
}

Expected<std::unique_ptr<RegistryStore>> RegistryStore::Open(const fs::path& path,
                                                             StoreCreation creation) {
  Expected<std::unique_ptr<RegistryStore>> writable = OpenWritable(path, creation);
  if (writable || creation == StoreCreation::CreateIfMissing) return writable;
  // A store this process may not change (a read-only file, or a folder where SQLite cannot
  // make its side files) is still read; every change it is asked for then fails.
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return writable;
  Expected<std::unique_ptr<RegistryStore>> readable = OpenReadOnly(path);
  if (readable) return readable;
  return writable;
}

Expected<std::unique_ptr<RegistryStore>> RegistryStore::OpenWritable(const fs::path& path,
                                                                     StoreCreation creation) {
  // The connection. This object serialises its own calls, so SQLite's per-connection mutex
  // is not needed.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (creation == StoreCreation::CreateIfMissing) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  std::unique_ptr<RegistryStore> store(new RegistryStore(db, path));
  if (rc != SQLITE_OK) {
    return Failure{path.filename().string() + " cannot be opened (" +
                   (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")"};
  }
  if (sqlite3_db_readonly(db, "main") == 1) {
    return Failure{path.filename().string() + " cannot be opened for writing"};
  }

  // Wait for other processes instead of failing at once; WAL lets readers and one
  // writer work side by side; NORMAL syncing in WAL mode never corrupts and loses nothing when
  // a process crashes (a power loss may take the last commits back). A closing connection
  // leaves the log as it is rather than copying it into the store: a commit is in the log
  // once it returns, and the next connection reads it from there, so a short-lived process
  // (a render, `reg get`) makes neither a new log nor the four syncs of a checkpoint.
  sqlite3_busy_handler(db, &RegistryStore::OnBusy, store.get());
  sqlite3_extended_result_codes(db, 1);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  const std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                              "PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=" +
                              std::to_string(kCheckpointPages) + ";";
  // The journal mode the store ended up in (a file system without shared memory keeps the
  // old one): only a store in WAL mode has a log index to look at.
  std::string journalMode;
  const auto keepJournalMode = [](void* out, int columns, char** values, char** names) -> int {
    if (columns == 1 && values[0] != nullptr && std::string_view(names[0]) == "journal_mode") {
      *static_cast<std::string*>(out) = values[0];
    }
    return 0;
  };
  if (sqlite3_exec(db, pragmas.c_str(), keepJournalMode, &journalMode, nullptr) != SQLITE_OK) {
    return Failure{store->Reason("cannot be prepared")};
  }

  // The tables, then the statements every call reuses.
  if (Status created = store->CreateSchema(); !created) return Failure{created.error()};
  if (Status prepared = store->Prepare(); !prepared) return Failure{prepared.error()};
  store->walIndexUsable_ = journalMode == "wal";
  return store;
}

Expected<std::unique_ptr<RegistryStore>> RegistryStore::OpenReadOnly(const fs::path& path) {
  // Read-only, through the write-ahead log's shared index when it can be had; else (nothing
  // may be made beside the file) the file alone, taken as unchanging.
  for (const char* query : {"mode=ro", "mode=ro&immutable=1"}) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(FileUri(path, query).c_str(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<RegistryStore> store(new RegistryStore(db, path));
    if (rc != SQLITE_OK) continue;
    store->readOnly_ = true;
    sqlite3_busy_handler(db, &RegistryStore::OnBusy, store.get());
    sqlite3_extended_result_codes(db, 1);
    if (!store->CreateSchema() || !store->Prepare()) continue;
    return store;
  }
  return Failure{path.filename().string() + " cannot be read"};
}

std::string RegistryStore::Reason(std::string_view what) const {
  // SQLite's own text only when it has one: after a step that merely found nothing there is
  // no error to name.
  const int code = sqlite3_errcode(db_);
  std::string reason = path_.filename().string() + " " + std::string(what);
  if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) {
    reason += " (";
    reason += sqlite3_errmsg(db_);
    reason += ")";
  }
  return reason;
}

Status RegistryStore::CheckWritable() const {
  if (readOnly_) return Failure{path_.filename().string() + " is read-only"};
  return {};
}

// Sets how long the current call waits for another connection's lock (under the connection's
// mutex, so it holds for that call alone).
class CallLockWait {
 public:
  CallLockWait(int& limit, LockWait wait) : limit_(limit) {
    limit_ = wait == LockWait::Brief ? kBriefLockWaitMs : kPatientLockWaitMs;
  }
  CallLockWait(const CallLockWait&) = delete;
  CallLockWait& operator=(const CallLockWait&) = delete;
  ~CallLockWait() { limit_ = kPatientLockWaitMs; }

 private:
  int& limit_;
};

Status RegistryStore::CreateSchema() {
  auto userVersion = [this]() -> int {
    sqlite3_stmt* statement = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      version = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    return version;
  };
  int version = userVersion();
  if (version < 0) return Failure{Reason("cannot be read")};
  if (version > kSchemaVersion) return Failure{Reason("was made by a newer version")};
  if (version == kSchemaVersion) {
    const std::string imports = std::string("CREATE TABLE IF NOT EXISTS ") + kImportsTable;
    if (sqlite3_exec(db_, imports.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return {};
    // A store that cannot be changed and predates the import records: an empty table of them
    // for this connection alone, so that it reads as a store that has imported nothing.
    const std::string temporary = std::string("CREATE TEMP TABLE IF NOT EXISTS ") + kImportsTable;
    if (readOnly_ && sqlite3_exec(db_, temporary.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
      return {};
    }
    return Failure{Reason("cannot take its tables")};
  }

  // A new store: make the tables once, under the write lock, in case another process is
  // making them at the same moment.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Failure{Reason("cannot be locked")};
  }
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string reason = Reason("cannot take its tables");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return Failure{reason};
  }
  return {};
}

Status RegistryStore::Prepare() {
  struct Entry {
    Statement* statement;
    const char* sql;
  };
  Statements& s = *statements_;
  // Subtree bounds: ?2 the folded path, ?3 = ?2 + "\", ?4 = ?2 + "]".
  const std::array<Entry, 18> entries = {{
      {&s.beginRead, "BEGIN DEFERRED"},
      {&s.beginWrite, "BEGIN IMMEDIATE"},
      {&s.commit, "COMMIT"},
      {&s.rollback, "ROLLBACK"},
      {&s.findKey, "SELECT id FROM reg_keys WHERE hive = ?1 AND path = ?2"},
      {&s.findKeyDisplay, "SELECT id, display FROM reg_keys WHERE hive = ?1 AND path = ?2"},
      {&s.insertKey,
       "INSERT INTO reg_keys(parent, hive, name, display, path) VALUES(?1, ?2, ?3, ?4, ?5)"},
      {&s.deleteTree,
       "DELETE FROM reg_keys WHERE hive = ?1 AND (path = ?2 OR (path >= ?3 AND path < ?4))"},
      {&s.subkeys, "SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY path"},
      {&s.treeKeys,
       "SELECT id, display, path FROM reg_keys WHERE hive = ?1 AND "
       "(?2 = '' OR path = ?2 OR (path >= ?3 AND path < ?4))"},
      {&s.queryValue, "SELECT type, data FROM reg_values WHERE key = ?1 AND fold = ?2"},
      {&s.queryKeyValue,
       "SELECT k.id, v.type, v.data FROM reg_keys AS k LEFT JOIN reg_values AS v "
       "ON v.key = k.id AND v.fold = ?3 WHERE k.hive = ?1 AND k.path = ?2"},
      {&s.upsertValue,
       "INSERT INTO reg_values(key, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
       "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"},
      {&s.deleteValue, "DELETE FROM reg_values WHERE key = ?1 AND fold = ?2"},
      {&s.values, "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY fold"},
      {&s.readImport,
       "SELECT size, modified, hash, imported_at FROM reg_imports WHERE file = ?1"},
      {&s.writeImport,
       "INSERT INTO reg_imports(file, size, modified, hash, imported_at) "
       "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(file) DO UPDATE SET size = excluded.size, "
       "modified = excluded.modified, hash = excluded.hash, imported_at = excluded.imported_at"},
      {&s.dataVersion, "PRAGMA data_version"},
  }};
  for (const Entry& entry : entries) {
    if (sqlite3_prepare_v3(db_, entry.sql, -1, SQLITE_PREPARE_PERSISTENT,
                           &entry.statement->Slot(), nullptr) != SQLITE_OK) {
      return Failure{Reason("cannot prepare its statements")};
    }
  }
  return {};
}

// ---- Transactions -----------------------------------------------------------------------

Status RegistryStore::Execute(sqlite3_stmt* statement) {
  Use use(statement);
  const int rc = use.Step();
  if ((rc & 0xFF) == SQLITE_BUSY) return Failure{Reason("is locked by another program")};
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return Failure{Reason("failed a step")};
  return {};
}

Status RegistryStore::Begin(sqlite3_stmt* begin) { return Execute(begin); }

Status RegistryStore::Commit() {
  Status done = Execute(statements_->commit.Get());
  if (!done) Rollback();
  return done;
}

void RegistryStore::Rollback() {
  if (!sqlite3_get_autocommit(db_)) (void)Execute(statements_->rollback.Get());
}

// ---- Held reads ---------------------------------------------------------------------------

bool RegistryStore::HoldReads() {
  std::lock_guard lock(connectionMutex_);
  if (readHolder_ != std::thread::id()) return false;
  readHolder_ = std::this_thread::get_id();
  return true;
}

void RegistryStore::ReleaseReads() {
  std::lock_guard lock(connectionMutex_);
  if (readHolder_ != std::this_thread::get_id()) return;
  EndHeldRead();
  readHolder_ = std::thread::id();
}

// Before a read: the holder's reads go into its one read transaction, begun at its first; any
// other thread's read ends that transaction first, so that it sees every commit made so far.
// A transaction that cannot be begun leaves each read its own.
void RegistryStore::EnterRead() {
  if (readHolder_ != std::this_thread::get_id()) {
    EndHeldRead();
    return;
  }
  if (heldReadOpen_) return;
  heldReadOpen_ = static_cast<bool>(Begin(statements_->beginRead.Get()));
}

// Ends the holder's read transaction, if one is open; the holder's next read begins another.
void RegistryStore::EndHeldRead() {
  if (!heldReadOpen_) return;
  heldReadOpen_ = false;
  if (!sqlite3_get_autocommit(db_)) (void)Commit();
}

// ---- Keys -------------------------------------------------------------------------------

std::optional<std::int64_t> RegistryStore::FindKey(Hive hive, std::wstring_view foldedPath,
                                                   std::string& error) {
  Use use(statements_->findKey.Get());
  use.Int(1, static_cast<std::int64_t>(hive)).Text(2, foldedPath);
  const int rc = use.Step();
  if (rc == SQLITE_ROW) return use.ColumnInt(0);
  if (rc != SQLITE_DONE) error = Reason("cannot be read");
  return std::nullopt;
}

Status RegistryStore::Checkpoint() {
  std::lock_guard lock(connectionMutex_);
  EndHeldRead();
  int logFrames = -1;
  int copiedFrames = -1;
  if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copiedFrames) !=
      SQLITE_OK) {
    return Failure{Reason("cannot copy the log into the store")};
  }
  return {};
}

Status RegistryStore::CopyTo(const fs::path& file) {
  std::lock_guard lock(connectionMutex_);
  EndHeldRead();
  // VACUUM INTO takes the file name as a bound value: a name is never read as SQL.
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, "VACUUM INTO ?1", -1, &statement, nullptr) != SQLITE_OK) {
    return Failure{Reason("cannot copy")};
  }
  const std::string name = file.string();
  sqlite3_bind_text(statement, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return Failure{Reason("cannot copy to " + name)};
  return {};
}

// The change mark's cheap check. SQLite itself decides that the pages a connection keeps are
// still the store's by comparing the log index header with the one it saw at its last read:
// every commit (through any connection, of any process), every restart of the log and every
// recovery writes the header anew with its change counter incremented, and a restart also
// draws new salts (a recovery rebuilds it from the log itself, so it comes out equal only for
// the same log). So a header equal to the one read just before the database last answered
// means no commit has happened since, and the version it answered still holds; the mark is
// then had from memory, without a transaction. The header is read before the database is
// asked, so a commit between the two moves it and costs a second question, never a missed
// change. The header is read as SQLite reads it (the first copy, then the second, which a
// writer writes first): copies that differ (a commit in progress), an index that is not
// made, or no index to look at (not in WAL mode, a read-only store whose index may be a copy
// of this process's own) all ask the database. The index cannot be replaced under this
// connection: SQLite keeps a shared lock on the store and on the index for as long as the
// connection is open in WAL mode, and only a connection that is the last one may make the
// index anew or leave WAL mode.
std::optional<WalIndexHeader> RegistryStore::ReadWalIndexHeader() {
  if (!walIndexUsable_ || readOnly_) return std::nullopt;
  // The index as this connection's own file maps it; no file of it is opened here, since
  // closing one would drop this process's locks on it.
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
      file->pMethods->xShmMap == nullptr) {
    return std::nullopt;
  }
  void volatile* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, kWalIndexPageBytes, 0, &region) != SQLITE_OK || region == nullptr) {
    return std::nullopt;
  }
  // Each word is loaded with acquire order, so no later load (the second copy, the database's
  // answer) is made before it.
  auto* words = static_cast<std::uint32_t*>(const_cast<void*>(region));
  const auto load = [words](std::size_t i) {
    return std::atomic_ref<std::uint32_t>(words[i]).load(std::memory_order_acquire);
  };
  WalIndexHeader first;
  WalIndexHeader second;
  for (std::size_t i = 0; i < kWalIndexHeaderWords; ++i) first.words[i] = load(i);
  for (std::size_t i = 0; i < kWalIndexHeaderWords; ++i) second.words[i] = load(kWalIndexHeaderWords + i);
  if (first != second || first.words[0] != kWalIndexVersion) return std::nullopt;
  std::array<std::uint8_t, sizeof(first.words)> bytes{};
  std::memcpy(bytes.data(), first.words.data(), bytes.size());
  if (bytes[kWalIndexIsInitByte] == 0) return std::nullopt;
  return first;
}

std::optional<RegistryChangeMark> RegistryStore::ChangeMark() {
  std::lock_guard lock(connectionMutex_);
  // A write that found its value already stored counts as the change it stands for.
  const std::int64_t own = sqlite3_total_changes64(db_) + unchangedWrites_;
  const std::optional<WalIndexHeader> header = ReadWalIndexHeader();
  if (header && markHeader_ == header) return RegistryChangeMark{markDataVersion_, own};
  // The database as it is now, not as a held read saw it.
  EndHeldRead();
  markHeader_.reset();
  Use use(statements_->dataVersion.Get());
  if (use.Step() != SQLITE_ROW) return std::nullopt;
  markDataVersion_ = use.ColumnInt(0);
  markHeader_ = header;
  return RegistryChangeMark{markDataVersion_, own};
}

std::int64_t RegistryStore::OwnChanges() {
  std::lock_guard lock(connectionMutex_);
  return sqlite3_total_changes64(db_) + unchangedWrites_;
}

Expected<RegKey> RegistryStore::OpenKey(Hive hive, std::wstring_view path) {
  std::lock_guard lock(connectionMutex_);
  EnterRead();
  const std::vector<std::wstring_view> parts = KeyParts(path);
  if (Status fits = CheckKeyParts(parts); !fits) return Failure{fits.error()};
  std::string error;
  const std::optional<std::int64_t> id = FindKey(hive, JoinParts(parts, true), error);
  if (!id) return Failure{error.empty() ? std::string("no such key") : error};
  return RegKey{*id};
}

Expected<std::int64_t> RegistryStore::CreateKeyLocked(Hive hive, std::wstring_view path) {
  // Walk down from the hive's own key, making each missing part under its parent.
  if (Status writable = CheckWritable(); !writable) return Failure{writable.error()};
  const std::vector<std::wstring_view> parts = KeyParts(path);
  if (Status fits = CheckKeyParts(parts); !fits) return Failure{fits.error()};
  std::int64_t parent = 0;
  {
    Use root(statements_->findKey.Get());
    root.Int(1, static_cast<std::int64_t>(hive)).Text(2, L"");
    if (root.Step() != SQLITE_ROW) return Failure{Reason("has lost a hive key")};
    parent = root.ColumnInt(0);
  }
  std::wstring display;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::wstring folded = JoinParts(std::span(parts).first(i + 1), true);
    Use find(statements_->findKeyDisplay.Get());
    find.Int(1, static_cast<std::int64_t>(hive)).Text(2, folded);
    const int rc = find.Step();
    if (rc == SQLITE_ROW) {
      parent = find.ColumnInt(0);
      display = find.ColumnText(1);
      continue;
    }
    if (rc != SQLITE_DONE) return Failure{Reason("cannot be read")};
    display = display.empty() ? std::wstring(parts[i]) : display + kSeparator + std::wstring(parts[i]);
    Use insert(statements_->insertKey.Get());
    insert.Int(1, parent).Int(2, static_cast<std::int64_t>(hive)).Text(3, parts[i]);
    insert.Text(4, display).Text(5, folded);
    if (insert.Step() != SQLITE_DONE) return Failure{Reason("cannot take the key")};
    parent = sqlite3_last_insert_rowid(db_);
  }
  return parent;
}

Expected<RegKey> RegistryStore::CreateKey(Hive hive, std::wstring_view path, LockWait wait) {
  std::lock_guard lock(connectionMutex_);
  EndHeldRead();
  const CallLockWait waiting(lockWaitLimitMs_, wait);
  if (Status fits = CheckKeyParts(KeyParts(path)); !fits) return Failure{fits.error()};
  // Most calls find the key already there; only a missing one takes the write lock.
  std::string error;
  if (auto id = FindKey(hive, JoinParts(KeyParts(path), true), error)) return RegKey{*id};
  if (!error.empty()) return Failure{error};
  if (Status writable = CheckWritable(); !writable) return Failure{writable.error()};
  if (Status begun = Begin(statements_->beginWrite.Get()); !begun) return Failure{begun.error()};
  Expected<std::int64_t> id = CreateKeyLocked(hive, path);
  if (!id) {
    Rollback();
    return Failure{id.error()};
  }
  if (Status done = Commit(); !done) return Failure{done.error()};
  return RegKey{*id};
}

Status RegistryStore::DeleteKeyTreeLocked(Hive hive, std::wstring_view path) {
  if (Status writable = CheckWritable(); !writable) return writable;
  const std::wstring folded = JoinParts(KeyParts(path), true);
  if (folded.empty()) return Failure{"a hive cannot be deleted"};
  Use use(statements_->deleteTree.Get());
  use.Int(1, static_cast<std::int64_t>(hive)).Text(2, folded);
  use.Text(3, folded + kSeparator).Text(4, folded + kAfterSeparator);
  if (use.Step() != SQLITE_DONE) return Failure{Reason("cannot delete it")};
  return {};
}

Status RegistryStore::DeleteKeyTree(Hive hive, std::wstring_view path) {
  std::lock_guard lock(connectionMutex_);
  EndHeldRead();
  if (Status writable = CheckWritable(); !writable) return writable;
  if (Status begun = Begin(statements_->beginWrite.Get()); !begun) return begun;
  if (Status deleted = DeleteKeyTreeLocked(hive, path); !deleted) {
    Rollback();
    return deleted;
  }
  return Commit();
}

Expected<std::vector<std::wstring>> RegistryStore::EnumSubkeys(RegKey key) {
  std::lock_guard lock(connectionMutex_);
  EnterRead();
  std::vector<std::wstring> names;
  Use use(statements_->subkeys.Get());
  use.Int(1, key.id);
  int rc = 0;
  while ((rc = use.Step()) == SQLITE_ROW) names.push_back(use.ColumnText(0));
  if (rc != SQLITE_DONE) return Failure{Reason("cannot be read")};
  return names;
}

// ---- Values -----------------------------------------------------------------------------

namespace {

// Copies the value in columns (type, data) of the current row into buffer when it fits.
QueryResult CopyValue(sqlite3_stmt* statement, int typeColumn, std::span<std::uint8_t> buffer) {
  QueryResult result;
  result.type = static_cast<std::uint32_t>(sqlite3_column_int64(statement, typeColumn));
  const auto* data =
      static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, typeColumn + 1));
  result.size = static_cast<std::size_t>(sqlite3_column_bytes(statement, typeColumn + 1));
  if (result.size > buffer.size()) {
    result.status = QueryStatus::MoreData;
    return result;
  }
  result.status = QueryStatus::Found;
  if (result.size > 0) std::copy_n(data, result.size, buffer.begin());
  return result;
}

}  // namespace

Expected<QueryResult> RegistryStore::QueryValue(RegKey key, std::wstring_view name,
                                                std::span<std::uint8_t> buffer) {
  std::lock_guard lock(connectionMutex_);
  EnterRead();
  Use use(statements_->queryValue.Get());
  use.Int(1, key.id).Text(2, FoldRegistryName(name));
  const int rc = use.Step();
  if (rc == SQLITE_DONE) return QueryResult{};
  if (rc != SQLITE_ROW) return Failure{Reason("cannot be read")};
  return CopyValue(use.Get(), 0, buffer);
}

Expected<RegistryStore::KeyQueryResult> RegistryStore::QueryKeyValue(
    Hive hive, std::wstring_view path, std::wstring_view name, std::span<std::uint8_t> buffer) {
  std::lock_guard lock(connectionMutex_);
  EnterRead();
  Use use(statements_->queryKeyValue.Get());
  use.Int(1, static_cast<std::int64_t>(hive)).Text(2, JoinParts(KeyParts(path), true));
  use.Text(3, FoldRegistryName(name));
  const int rc = use.Step();
  KeyQueryResult result;
  if (rc == SQLITE_DONE) return result;
  if (rc != SQLITE_ROW) return Failure{Reason("cannot be read")};
  result.keyFound = true;
  if (sqlite3_column_type(use.Get(), 1) != SQLITE_NULL) result.value = CopyValue(use.Get(), 1, buffer);
  return result;
}

Expected<std::optional<RegValue>> RegistryStore::ReadValue(RegKey key, std::wstring_view name) {
  std::lock_guard lock(connectionMutex_);
  EnterRead();
  Use use(statements_->queryValue.Get());
  use.Int(1, key.id).Text(2, FoldRegistryName(name));
  const int rc = use.Step();
  if (rc == SQLITE_DONE) return std::optional<RegValue>();
  if (rc != SQLITE_ROW) return Failure{Reason("cannot be read")};
  return std::optional<RegValue>(
      RegValue{std::wstring(name), static_cast<std::uint32_t>(use.ColumnInt(0)), use.ColumnBlob(1)});
}

Status RegistryStore::SetValueLocked(RegKey key, std::wstring_view name, std::uint32_t type,
                                     std::span<const std::uint8_t> data) {
  if (Status writable = CheckWritable(); !writable) return writable;
  if (Status fits = CheckValueName(name); !fits) return fits;
  Use use(statements_->upsertValue.Get());
  use.Int(1, key.id).Text(2, FoldRegistryName(name)).Text(3, name);
  use.Int(4, type).Blob(5, data);
  const int rc = use.Step();
  if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) return Failure{"no such key"};
  if (rc != SQLITE_DONE) return Failure{Reason("cannot take the value")};
  return {};
}

bool RegistryStore::HoldsValue(RegKey key, std::wstring_view name, std::uint32_t type,
                               std::span<const std::uint8_t> data) {
  Use use(statements_->queryValue.Get());
  use.Int(1, key.id).Text(2, FoldRegistryName(name));
  if (use.Step() != SQLITE_ROW) return false;
  if (use.ColumnInt(0) != static_cast<std::int64_t>(type)) return false;
  const auto* stored = static_cast<const std::uint8_t*>(sqlite3_column_blob(use.Get(), 1));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(use.Get(), 1));
  return size == data.size() && (size == 0 || std::equal(data.begin(), data.end(), stored));
}

Status RegistryStore::SetValue(RegKey key, std::wstring_view name, std::uint32_t type,
                               std::span<const std::uint8_t> data, LockWait wait) {
  std::lock_guard lock(connectionMutex_);
  // The stored value is compared as it is now, never as a held read saw it.
  EndHeldRead();
  const CallLockWait waiting(lockWaitLimitMs_, wait);
  if (Status writable = CheckWritable(); !writable) return writable;
  if (Status fits = CheckValueName(name); !fits) return fits;
  // The panel writes its statistics back on every sample, mostly as they were: a value that
  // already holds these bytes is left as it is, without a write transaction, so such a write
  // neither waits for another program's write lock nor holds one up. Reading it is as good as
  // writing it at that moment.
  if (HoldsValue(key, name, type, data)) {
    ++unchangedWrites_;
    return {};
  }
  if (Status begun = Begin(statements_->beginWrite.Get()); !begun) return begun;
  if (Status set = SetValueLocked(key, name, type, data); !set) {
    Rollback();
    return set;
  }
  return Commit();
}

Status RegistryStore::DeleteValueLocked(RegKey key, std::wstring_view name) {
  if (Status writable = CheckWritable(); !writable) return writable;
  Use use(statements_->deleteValue.Get());
  use.Int(1, key.id).Text(2, FoldRegistryName(name));
  if (use.Step() != SQLITE_DONE) return Failure{Reason("cannot delete it")};
  if (sqlite3_changes(db_) == 0) return Failure{"no such value"};
  return {};
}

Status RegistryStore::DeleteValue(RegKey key, std::wstring_view name) {
  std::lock_guard lock(connectionMutex_);
  EndHeldRead();
  if (Status writable = CheckWritable(); !writable) return writable;
  if (Status begun = Begin(statements_->beginWrite.Get()); !begun) return begun;
  if (Status deleted = DeleteValueLocked(key, name); !deleted) {
    Rollback();
    return deleted;
  }
  return Commit();
}

Expected<std::vector<RegValue>> RegistryStore::EnumValuesLocked(std::int64_t key) {
  std::vector<RegValue> values;
  Use use(statements_->values.Get());
  use.Int(1, key);
  int rc = 0;
  while ((rc = use.Step()) == SQLITE_ROW) {
    values.push_back(RegValue{use.ColumnText(0), static_cast<std::uint32_t>(use.ColumnInt(1)),
                              use.ColumnBlob(2)});
  }
  if (rc != SQLITE_DONE) return Failure{Reason("cannot be read")};
  return values;
}

Expected<std::vector<RegValue>> RegistryStore::EnumValues(RegKey key) {
  std::lock_guard lock(connectionMutex_);
  EnterRead();
  return EnumValuesLocked(key.id);
}

// ---- Export and import ------------------------------------------------------------------

Expected<std::vector<RegKeyContents>> RegistryStore::ExportTree(Hive hive, std::wstring_view path) {
  std::lock_guard lock(connectionMutex_);
  EndHeldRead();
  const std::wstring folded = JoinParts(KeyParts(path), true);
  if (Status begun = Begin(statements_->beginRead.Get()); !begun) return Failure{begun.error()};

  struct Row {
    std::int64_t id;
    std::wstring display;
    std::wstring order;  // folded path with separators sorting before every character
  };
  std::vector<Row> rows;
  {
    Use use(statements_->treeKeys.Get());
    use.Int(1, static_cast<std::int64_t>(hive)).Text(2, folded);
    use.Text(3, folded + kSeparator).Text(4, folded + kAfterSeparator);
    int rc = 0;
    while ((rc = use.Step()) == SQLITE_ROW) {
      std::wstring order = use.ColumnText(2);
      std::replace(order.begin(), order.end(), kSeparator, L'\x01');
      rows.push_back(Row{use.ColumnInt(0), use.ColumnText(1), std::move(order)});
    }
    if (rc != SQLITE_DONE) {
      const std::string reason = Reason("cannot be read");
      Rollback();
      return Failure{reason};
    }
  }
  if (rows.empty()) {
    Rollback();
    return Failure{"no such key"};
  }
  // Parents before children, and each key's subtree before its next sibling.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.order < b.order; });

  std::vector<RegKeyContents> tree;
  for (Row& row : rows) {
    Expected<std::vector<RegValue>> values = EnumValuesLocked(row.id);
    if (!values) {
      Rollback();
      return Failure{values.error()};
    }
    tree.push_back(RegKeyContents{hive, std::move(row.display), std::move(*values)});
  }
  if (Status done = Commit(); !done) return Failure{done.error()};
  return tree;
}

Status RegistryStore::ApplyLocked(const RegOperation& operation) {
  using Kind = RegOperation::Kind;
  switch (operation.kind) {
    case Kind::CreateKey:
      if (auto id = CreateKeyLocked(operation.hive, operation.path); !id) return Failure{id.error()};
      return {};
    case Kind::DeleteKeyTree:
      return DeleteKeyTreeLocked(operation.hive, operation.path);
    case Kind::SetValue: {
      Expected<std::int64_t> id = CreateKeyLocked(operation.hive, operation.path);
      if (!id) return Failure{id.error()};
      return SetValueLocked(RegKey{*id}, operation.valueName, operation.type, operation.data);
    }
    case Kind::DeleteValue: {
      // Deleting what is not there is no failure, as with the registry editor.
      std::string error;
      const auto id = FindKey(operation.hive, JoinParts(KeyParts(operation.path), true), error);
      if (!error.empty()) return Failure{error};
      if (!id) return {};
      Status deleted = DeleteValueLocked(RegKey{*id}, operation.valueName);
      if (!deleted && deleted.error() != "no such value") return deleted;
      return {};
    }
  }
  return {};
}

Status RegistryStore::ApplyAllLocked(std::span<const RegOperation> operations) {
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (Status applied = ApplyLocked(operations[i]); !applied) {
      return Failure{"step " + std::to_string(i + 1) + ": " + applied.error()};
    }
  }
  return {};
}

Status RegistryStore::Apply(std::span<const RegOperation> operations) {
  std::lock_guard lock(connectionMutex_);
  EndHeldRead();
  if (Status writable = CheckWritable(); !writable) return writable;
  if (Status begun = Begin(statements_->beginWrite.Get()); !begun) return begun;
  if (Status applied = ApplyAllLocked(operations); !applied) {
    Rollback();
    return applied;
  }
  return Commit();
}

// ---- Import records ---------------------------------------------------------------------

Expected<std::optional<RegImportRecord>> RegistryStore::ReadImportRecord(std::string_view file) {
  std::lock_guard lock(connectionMutex_);
  EnterRead();
  Use use(statements_->readImport.Get());
  use.Text(1, Utf8ToWide(file));
  const int rc = use.Step();
  if (rc == SQLITE_DONE) return std::optional<RegImportRecord>();
  if (rc != SQLITE_ROW) return Failure{Reason("cannot read")};
  RegImportRecord record;
  record.file = std::string(file);
  record.size = static_cast<std::uint64_t>(use.ColumnInt(0));
  record.modified = use.ColumnInt(1);
  record.hash = static_cast<std::uint64_t>(use.ColumnInt(2));
  record.importedAt = use.ColumnInt(3);
  return std::optional<RegImportRecord>(std::move(record));
}

Status RegistryStore::ApplyImport(std::span<const RegOperation> operations,
                                  const RegImportRecord& record) {
  std::lock_guard lock(connectionMutex_);
  EndHeldRead();
  if (Status writable = CheckWritable(); !writable) return writable;
  if (Status begun = Begin(statements_->beginWrite.Get()); !begun) return begun;
  if (Status applied = ApplyAllLocked(operations); !applied) {
    Rollback();
    return applied;
  }
  {
    // SQLite's integers are signed 64-bit: the unsigned figures are stored bit for bit.
    Use use(statements_->writeImport.Get());
    use.Text(1, Utf8ToWide(record.file))
        .Int(2, static_cast<std::int64_t>(record.size))
        .Int(3, record.modified)
        .Int(4, static_cast<std::int64_t>(record.hash))
        .Int(5, record.importedAt);
    if (use.Step() != SQLITE_DONE) {
      const std::string reason = Reason("cannot record the import");
      Rollback();
      return Failure{reason};
    }
  }
  return Commit();
}

}  // namespace bl
