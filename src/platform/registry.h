// The registry store: the device's registry in an SQLite database (registry.db in the device
// root).
//
// Two hives, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, hold keys named by backslash-separated
// paths. Key names and value names compare without regard to case, as on the platform, and
// keep the case they were first written with. Values are typed bytes: a string is stored as
// UTF-16LE with its terminator, a DWORD as four little-endian bytes, binary as it is.
//
// Every call is one short transaction, so another process's change is seen at the next read
// and a crash loses nothing that a call reported as done; only a thread that holds its reads
// (HoldReads) has them share one read transaction. The database runs in WAL mode with a
// busy timeout, so several processes share one store.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bl {

enum class Hive : std::int64_t { CurrentUser = 1, LocalMachine = 2 };

// Value types, numbered as on the platform.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
std::wstring_view HiveName(Hive hive);

// A full key path split into its hive and the path below it. The hive may be written
// HKEY_CURRENT_USER or HKCU, HKEY_LOCAL_MACHINE or HKLM, in any case; nullopt for another.
struct HivePath {
  Hive hive = Hive::CurrentUser;
  std::wstring path;  // "" = the hive's own key
};
std::optional<HivePath> SplitHivePath(std::wstring_view fullPath);

// The stored form of a string value: UTF-16LE with the terminator (characters beyond U+FFFF
// as surrogate pairs).
std::vector<std::uint8_t> RegistryStringBytes(std::wstring_view text);
// The text of stored string bytes, up to the first zero unit or the end (an odd last byte is
// ignored, unpaired surrogates become U+FFFD).
std::wstring RegistryStringText(std::span<const std::uint8_t> bytes);
// The stored form of a DWORD value: four little-endian bytes, and back.
std::array<std::uint8_t, 4> RegistryDwordBytes(std::uint32_t value);
std::uint32_t RegistryDwordValue(std::span<const std::uint8_t, 4> bytes);

// The name a key or value is compared by: the platform's case-insensitive comparison, done by
// folding to upper case (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters).
std::wstring FoldRegistryName(std::wstring_view name);

// An open key: a handle that stays valid until the key is deleted. Plain value.
struct RegKey {
  std::int64_t id = 0;
};

struct RegValue {
  std::wstring name;  // "" = the key's default value
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> data;
};

// One key of an exported tree with its values, in the order an export writes them.
struct RegKeyContents {
  Hive hive = Hive::CurrentUser;
  std::wstring path;  // below the hive, in stored case; "" = the hive's own key
  std::vector<RegValue> values;
};

enum class QueryStatus { Found, Missing, MoreData };

// What a value query found. For MoreData `size` is the size the value needs.
struct QueryResult {
  QueryStatus status = QueryStatus::Missing;
  std::uint32_t type = REG_NONE;
  std::size_t size = 0;
};

// One step of an import: the registry editor's text format is a list of these.
struct RegOperation {
  enum class Kind { CreateKey, DeleteKeyTree, SetValue, DeleteValue };
  Kind kind = Kind::CreateKey;
  Hive hive = Hive::CurrentUser;
  std::wstring path;
  std::wstring valueName;  // SetValue, DeleteValue
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> data;
};

// What the store last imported from one settings file of the device root: the file's name,
// size, modification time and a hash of its contents, and when the import happened. The
// contents decide whether the file changed since; the rest tells when and what, and lets a
// file untouched since well before the import pass without being read.
struct RegImportRecord {
  std::string file;            // the file's name in the device root
  std::uint64_t size = 0;      // bytes
  std::int64_t modified = 0;   // nanoseconds since 1970, UTC
  std::uint64_t hash = 0;      // 64-bit FNV-1a of the contents
  std::int64_t importedAt = 0; // seconds since 1970, UTC; also when the file was last found
                               // unchanged (its times recorded anew)
};

enum class StoreCreation { OpenExisting, CreateIfMissing };

// The header of SQLite's write-ahead log index as it lies at the start of registry.db-shm
// (48 bytes, native byte order): every commit, log restart and recovery writes it anew with its
// change counter incremented. Compared as a whole.
struct WalIndexHeader {
  std::array<std::uint32_t, 12> words{};
  bool operator==(const WalIndexHeader&) const = default;
};

// What RegistryStore::ChangeMark returns: the database's version as other connections leave it
// and the count of changes made through this connection.
struct RegistryChangeMark {
  std::int64_t dataVersion = 0;
  std::int64_t ownChanges = 0;
  bool operator==(const RegistryChangeMark&) const = default;
};

// How long a change waits for another connection's write lock: Patient for seconds (the
// command line), Brief for a few tens of milliseconds (a render's own writes, which are kept
// and made later rather than holding up a redraw).
enum class LockWait { Patient, Brief };

// The platform's registry limits: key paths at most 512 levels deep, key names at most 255
// characters, value names at most 16,383. Longer ones are refused with a reason.
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxKeyNameChars = 255;
inline constexpr std::size_t kMaxValueNameChars = 16383;

// True for a store file that holds nothing: zero bytes, or a database without a single table
// (and no write-ahead log with content beside it). Such a file is seeded like a missing one.
bool IsEmptyStoreFile(const std::filesystem::path& path);

// One connection to a registry store. Owns its sqlite3 connection and its prepared
// statements, released on destruction. Safe to call from several threads (one named mutex
// serialises the calls on this connection); other processes open their own store.
class RegistryStore {
 public:
  // Opens (or creates) the store at `path`, preparing its tables when they are missing. An
  // existing store that this process may not change (a read-only file or folder) opens
  // read-only: reads work, every change fails with "registry.db is read-only".
  static Expected<std::unique_ptr<RegistryStore>> Open(const std::filesystem::path& path,
                                                       StoreCreation creation);
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;
  ~RegistryStore();

  const std::filesystem::path& Path() const { return path_; }
  bool IsReadOnly() const { return readOnly_; }
  // Milliseconds this connection has spent waiting for other connections' locks.
  long long LockWaitedMilliseconds() const { return lockWaitedMs_.load(std::memory_order_relaxed); }

  // Opens an existing key; fails with "no such key" when it does not exist.
  Expected<RegKey> OpenKey(Hive hive, std::wstring_view path);
  // Opens a key, creating it and its missing parents.
  Expected<RegKey> CreateKey(Hive hive, std::wstring_view path, LockWait wait = LockWait::Patient);

  // Copies the value's bytes into buffer when they fit (Found, size = their count). A value
  // larger than buffer gives MoreData and leaves buffer as it was; a missing one Missing.
  Expected<QueryResult> QueryValue(RegKey key, std::wstring_view name,
                                   std::span<std::uint8_t> buffer);
  // Opens the key at `path` and queries one of its values, in one step: what the
  // configuration store does for every read. `keyFound` tells a missing key from a missing
  // value; the query itself behaves as QueryValue.
  struct KeyQueryResult {
    bool keyFound = false;
    QueryResult value;
  };
  Expected<KeyQueryResult> QueryKeyValue(Hive hive, std::wstring_view path, std::wstring_view name,
                                         std::span<std::uint8_t> buffer);
  // The whole value, whatever its size; nullopt when there is none.
  Expected<std::optional<RegValue>> ReadValue(RegKey key, std::wstring_view name);
  // Creates or replaces a value. Fails when the key no longer exists. A value that already
  // holds the same type and bytes is left as it is (no write transaction, so no wait for
  // another connection's lock), which counts as a change in ChangeMark all the same.
  Status SetValue(RegKey key, std::wstring_view name, std::uint32_t type,
                  std::span<const std::uint8_t> data, LockWait wait = LockWait::Patient);
  // Removes a value; fails with "no such value" when there is none.
  Status DeleteValue(RegKey key, std::wstring_view name);
  // Removes a key with all its subkeys and values; a missing key is no failure. A hive's own
  // key cannot be deleted.
  Status DeleteKeyTree(Hive hive, std::wstring_view path);

  // The names of a key's direct subkeys and its values, ordered by folded name.
  Expected<std::vector<std::wstring>> EnumSubkeys(RegKey key);
  Expected<std::vector<RegValue>> EnumValues(RegKey key);

  // The key at `path` and every key below it, parents before children, read in one
  // transaction so that the picture is consistent.
  Expected<std::vector<RegKeyContents>> ExportTree(Hive hive, std::wstring_view path);

  // Applies the steps in order as one transaction: all of them or, on the first failure,
  // none (the reason names the step's position, counted from 1).
  Status Apply(std::span<const RegOperation> operations);

  // Copies every commit from the write-ahead log into the store file and empties the log, so
  // that the file alone holds the store (closing leaves the log beside it). Fails when another
  // connection is reading or writing meanwhile.
  Status Checkpoint();

  // Writes a consistent copy of the whole store to a new file `file` (which must not exist),
  // for a run that should change nothing in the store itself.
  Status CopyTo(const std::filesystem::path& file);

  // A mark that moves whenever the store's contents may have changed: a commit by another
  // connection (another process) or any change made through this one. Equal marks mean
  // nothing was written in between, so a value read before still holds. None when the store
  // cannot tell (the caller then reads again). While nothing was committed since the last
  // call, it is answered from the write-ahead log's shared index without a transaction or a
  // lock; otherwise (or when the index cannot be looked at) the database is asked.
  std::optional<RegistryChangeMark> ChangeMark();
  // The second half of the mark alone: the changes made through this connection. Asks
  // nothing of the database file, so it costs far less than ChangeMark.
  std::int64_t OwnChanges();

  // Holds the calling thread's reads in one read transaction until ReleaseReads: it begins at
  // the thread's next read, so its reads cost one transaction together and see the store as
  // it was then. A change through this connection (from any thread), ChangeMark asking the
  // database, and a read by another thread each end the transaction first, so writes keep
  // their timing and durability, and other threads see every commit at once; the holder's next
  // read begins a new one. False, with nothing held, while a thread already holds.
  bool HoldReads();
  // Ends the hold of the calling thread (and its transaction); nothing for another thread.
  void ReleaseReads();

  // The record of the last import of settings file `file`; nullopt when it was never
  // imported.
  Expected<std::optional<RegImportRecord>> ReadImportRecord(std::string_view file);
  // Applies the steps as Apply does and keeps `record` (replacing the file's earlier one),
  // both in one transaction: a failure applies and records nothing.
  Status ApplyImport(std::span<const RegOperation> operations, const RegImportRecord& record);

 private:
  struct Statements;
  RegistryStore(sqlite3* db, std::filesystem::path path);
  static Expected<std::unique_ptr<RegistryStore>> OpenWritable(const std::filesystem::path& path,
                                                               StoreCreation creation);
  static Expected<std::unique_ptr<RegistryStore>> OpenReadOnly(const std::filesystem::path& path);
  static int OnBusy(void* self, int attempts);
  Status CheckWritable() const;

  Status Prepare();
  Status CreateSchema();
  std::string Reason(std::string_view what) const;
  std::optional<std::int64_t> FindKey(Hive hive, std::wstring_view foldedPath, std::string& error);
  Expected<std::int64_t> CreateKeyLocked(Hive hive, std::wstring_view path);
  Status SetValueLocked(RegKey key, std::wstring_view name, std::uint32_t type,
                        std::span<const std::uint8_t> data);
  bool HoldsValue(RegKey key, std::wstring_view name, std::uint32_t type,
                  std::span<const std::uint8_t> data);
  Status DeleteValueLocked(RegKey key, std::wstring_view name);
  Status DeleteKeyTreeLocked(Hive hive, std::wstring_view path);
  Status ApplyLocked(const RegOperation& operation);
  Status ApplyAllLocked(std::span<const RegOperation> operations);
  Expected<std::vector<RegValue>> EnumValuesLocked(std::int64_t key);
  Status Execute(sqlite3_stmt* statement);
  Status Begin(sqlite3_stmt* begin);
  Status Commit();
  void Rollback();
  void EnterRead();
  void EndHeldRead();
  std::optional<WalIndexHeader> ReadWalIndexHeader();

  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  std::unique_ptr<Statements> statements_;
  std::mutex connectionMutex_;  // one call at a time on this connection
  bool readOnly_ = false;
  int lockWaitLimitMs_ = 5000;  // the current call's limit, set under connectionMutex_
  std::atomic<long long> lockWaitedMs_{0};
  std::int64_t unchangedWrites_ = 0;  // SetValue calls that found their value stored, under connectionMutex_
  // The held reads (HoldReads), under connectionMutex_.
  std::thread::id readHolder_;  // none while nobody holds
  bool heldReadOpen_ = false;   // the holder's read transaction is open
  // The change mark's cheap check, under connectionMutex_: whether this connection's
  // write-ahead log index may be looked at, the index header seen just before the database
  // was last asked, and the version it answered then.
  bool walIndexUsable_ = false;
  std::optional<WalIndexHeader> markHeader_;
  std::int64_t markDataVersion_ = 0;
};

}  // namespace bl
