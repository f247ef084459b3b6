#include "platform/device_root.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cctype>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/regfile.h"
#include "platform/text.h"

namespace bl {
namespace fs = std::filesystem;

namespace {

constexpr std::wstring_view kTodayItemKey = L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf";

bool IsRegFile(const fs::directory_entry& entry) {
  std::error_code error;
  if (!entry.is_regular_file(error)) return false;
  std::string extension = entry.path().extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".reg";
}

// Removes a temporary store and the side files SQLite may have left beside it.
void RemoveStoreFiles(const fs::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::remove(fs::path(path.string() + suffix), ignored);
  }
}

// True when both name the same existing folder.
bool SameFolder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return !a.empty() && !b.empty() && fs::equivalent(a, b, error) && !error;
}

}  // namespace

Expected<std::vector<fs::path>> ListRegFiles(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (!IsRegFile(entry)) continue;
    if (files.size() == kMaxRegFiles) {
      return Failure{folder.string() + " holds more than " + std::to_string(kMaxRegFiles) +
                     " .reg files"};
    }
    files.push_back(entry.path());
  }
  if (error) return Failure{"cannot list " + folder.string() + ": " + error.message()};
  std::sort(files.begin(), files.end());
  return files;
}

namespace {

// One settings file read for an import: its operations, the record the import leaves and
// when the file last changed.
struct ReadRegFile {
  RegFile parsed;
  RegImportRecord record;
  std::int64_t changedNanoseconds = 0;
};

// How long before an import a file's last change must lie for its size and modification time
// to vouch for its contents. File times are coarse (a clock tick, a second or two on some file
// systems), so a write made just after the file was read can leave both as they were; one made
// after a change that lies this far back cannot.
constexpr std::int64_t kSettledNanoseconds = 2'000'000'000;

bool SettledBefore(std::int64_t changedNanoseconds, std::int64_t seconds) {
  return changedNanoseconds <= seconds * 1'000'000'000 - kSettledNanoseconds;
}

// True when the file is, without reading it, still the one the record was made from: the same
// size and modification time, and no change to it since well before that import.
bool UnchangedSinceImport(const RegImportRecord& record, const FileFacts& facts) {
  return record.size == facts.size && record.modified == facts.modifiedNanoseconds &&
         SettledBefore(facts.changedNanoseconds, record.importedAt);
}

// Reads and parses a settings file; the reason of a failure starts with the file's name.
Expected<ReadRegFile> ReadSettingsFile(const fs::path& file) {
  const std::string name = file.filename().string();
  const Expected<FileFacts> facts = ReadFileFacts(file);
  if (!facts) return Failure{name + ": " + facts.error()};
  if (facts->size > kMaxRegFileBytes) {
    return Failure{name + ": larger than " + std::to_string(kMaxRegFileBytes >> 20) + " MiB"};
  }
  Expected<std::string> bytes = ReadFileContents(file);
  if (!bytes) return Failure{bytes.error()};
  if (bytes->size() > kMaxRegFileBytes) {
    return Failure{name + ": larger than " + std::to_string(kMaxRegFileBytes >> 20) + " MiB"};
  }
  Expected<RegFile, RegFileError> parsed = ParseRegFile(*bytes);
  if (!parsed) return Failure{name + ": " + DescribeRegFileError(parsed.error())};
  ReadRegFile read;
  read.parsed = std::move(*parsed);
  read.record.file = name;
  read.record.size = bytes->size();
  read.record.modified = facts->modifiedNanoseconds;
  read.record.hash = ContentHash(*bytes);
  read.record.importedAt = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  read.changedNanoseconds = facts->changedNanoseconds;
  return read;
}

enum class SeedRecords { Keep, Skip };

// Seeds from the *.reg files of `folder` as one import; with SeedRecords::Keep each file's
// import record is kept too (the root's own files, so that the next start does not import
// them again).
Status SeedFromFolder(RegistryStore& store, const fs::path& folder, const fs::path& installDir,
                      SeedRecords records) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return Failure{"seed folder " + folder.string() + " not found"};
  }
  Expected<std::vector<fs::path>> files = ListRegFiles(folder);
  if (!files) return Failure{files.error()};

  // All of them as one import; a faulty file leaves the store untouched.
  std::vector<RegOperation> operations;
  std::vector<RegImportRecord> kept;
  for (const fs::path& file : *files) {
    Expected<ReadRegFile> read = ReadSettingsFile(file);
    if (!read) return Failure{folder.string() + "/" + read.error()};
    std::move(read->parsed.operations.begin(), read->parsed.operations.end(),
              std::back_inserter(operations));
    if (records == SeedRecords::Keep) kept.push_back(std::move(read->record));
  }
  if (Status applied = store.Apply(operations); !applied) return applied;
  for (const RegImportRecord& record : kept) {
    if (Status noted = store.ApplyImport({}, record); !noted) return noted;
  }

  // The installation folder, unless the seed named one.
  if (Expected<RegKey> item = store.OpenKey(Hive::LocalMachine, kTodayItemKey)) {
    Expected<QueryResult> found = store.QueryValue(*item, L"InstlDir", {});
    if (found && found->status != QueryStatus::Missing) return {};
  }
  Expected<RegKey> item = store.CreateKey(Hive::LocalMachine, kTodayItemKey);
  if (!item) return Failure{item.error()};
  const std::vector<std::uint8_t> installFolder =
      RegistryStringBytes(Utf8ToWide(installDir.string()));
  return store.SetValue(*item, L"InstlDir", REG_SZ, installFolder);
}

}  // namespace

Status SeedRegistry(RegistryStore& store, const DeviceRootOptions& options) {
  return SeedFromFolder(store, options.seedFolder, options.installDir, SeedRecords::Skip);
}

RegImportOutcome ImportChangedRegFiles(const fs::path& root, RegistryStore& store) {
  RegImportOutcome outcome;
  Expected<std::vector<fs::path>> files = ListRegFiles(root);
  if (!files) {
    outcome.failures.push_back(files.error());
    return outcome;
  }
  for (const fs::path& file : *files) {
    const std::string name = file.filename().string();
    Expected<std::optional<RegImportRecord>> last = store.ReadImportRecord(name);
    if (!last) {
      outcome.failures.push_back(name + ": " + last.error());
      continue;
    }
    // A file left alone since its import is not read again at every start.
    if (const Expected<FileFacts> facts = ReadFileFacts(file);
        facts && *last && UnchangedSinceImport(**last, *facts)) {
      continue;
    }
    Expected<ReadRegFile> read = ReadSettingsFile(file);
    if (!read) {
      outcome.failures.push_back(read.error());
      continue;
    }
    if (*last && (*last)->hash == read->record.hash && (*last)->size == read->record.size) {
      // The contents are the imported ones. Once the file has settled, the record says so
      // with its present times, so that later starts can tell without reading it; until
      // then (or when the store takes no writes) it is read and compared as now.
      const bool vouches = UnchangedSinceImport(**last, FileFacts{read->record.size, read->record.modified,
                                                                  read->changedNanoseconds});
      if (!vouches && SettledBefore(read->changedNanoseconds, read->record.importedAt)) {
        (void)store.ApplyImport({}, read->record);
      }
      continue;
    }
    if (Status applied = store.ApplyImport(read->parsed.operations, read->record); !applied) {
      outcome.failures.push_back(read->record.file + ": " + applied.error());
      continue;
    }
    outcome.imported.push_back(read->record.file);
  }
  return outcome;
}

namespace {

// Makes a seeded registry.db in `root`: built under a temporary name, its write-ahead log
// folded into the file and closed, then linked to its real name. When another process got there
// first, its store is kept and ours is dropped. An empty store file (`replaceEmpty`) is
// replaced in one step, together with the empty side files SQLite left beside it.
Status MakeSeededStore(const fs::path& root, const DeviceRootOptions& options, bool replaceEmpty) {
  const Expected<fs::path> made = CreateUniqueFile(root, "registry.db.seed-");
  if (!made) return Failure{made.error()};
  const fs::path& temporary = *made;
  {
    Expected<std::unique_ptr<RegistryStore>> store =
        RegistryStore::Open(temporary, StoreCreation::CreateIfMissing);
    if (!store) {
      RemoveStoreFiles(temporary);
      return Failure{store.error()};
    }
    // The root's own settings files seed it when it has any; the demo's only otherwise.
    Expected<std::vector<fs::path>> own = ListRegFiles(root);
    const Status seeded =
        !own ? Status(Failure{own.error()})
        : own->empty()
            ? SeedRegistry(**store, options)
            : SeedFromFolder(**store, root, options.installDir, SeedRecords::Keep);
    const Status folded = seeded ? (*store)->Checkpoint() : seeded;
    if (!folded) {
      store->reset();
      RemoveStoreFiles(temporary);
      return folded;
    }
  }
  const fs::path final = root / kRegistryFileName;
  if (replaceEmpty) {
    std::error_code ignored;
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(final.string() + suffix, ignored);
    std::error_code renamed;
    fs::rename(temporary, final, renamed);
    if (renamed) {
      const std::string reason = "cannot replace " + final.string() + ": " + renamed.message();
      RemoveStoreFiles(temporary);
      return Failure{reason};
    }
    RemoveStoreFiles(temporary);  // the side files the temporary name may have left
    return {};
  }
  if (const Expected<bool> linked = LinkUnlessTaken(temporary, final); !linked) {
    RemoveStoreFiles(temporary);
    return Failure{linked.error()};
  }
  RemoveStoreFiles(temporary);
  return {};
}

}  // namespace

Expected<DeviceRoot> OpenDeviceRoot(const fs::path& root, RootCreation creation,
                                    const DeviceRootOptions& options) {
  // The folder.
  std::error_code error;
  if (!fs::exists(root, error)) {
    if (creation == RootCreation::MustExist) {
      return Failure{"device root " + root.string() + " does not exist"};
    }
    fs::create_directories(root, error);
    if (error) return Failure{"cannot create device root " + root.string() + ": " + error.message()};
  }
  if (!fs::is_directory(root, error)) {
    return Failure{"device root " + root.string() + " is not a folder"};
  }
  if (SameFolder(root, options.seedFolder)) {
    return Failure{"device root " + root.string() +
                   " is the demo folder itself; use a copy of it instead"};
  }

  // The registry store, seeded when new.
  const fs::path store = root / kRegistryFileName;
  const bool missing = !fs::exists(store, error);
  if (missing || IsEmptyStoreFile(store)) {
    if (Status made = MakeSeededStore(root, options, !missing); !made) return Failure{made.error()};
  }
  Expected<std::unique_ptr<RegistryStore>> registry =
      RegistryStore::Open(store, StoreCreation::OpenExisting);
  if (!registry) return Failure{registry.error()};
  return DeviceRoot{root, std::move(*registry)};
}

Expected<fs::path> DefaultDeviceRootPath(const char* xdgDataHome, const char* home) {
  if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
    return fs::path(xdgDataHome) / "brightleaf" / "device";
  }
  if (home != nullptr && home[0] == '/') {
    return fs::path(home) / ".local" / "share" / "brightleaf" / "device";
  }
  return Failure{"no default device root: neither XDG_DATA_HOME nor HOME is set; use --device DIR"};
}

Expected<DeviceRoot> OpenDefaultDeviceRoot(const fs::path& root, const DeviceRootOptions& options) {
  std::error_code error;
  if (!fs::exists(root, error)) {
    // Copy the seed folder beside the root, leaving out any store it may hold.
    if (!fs::is_directory(options.seedFolder, error)) {
      return Failure{"demo folder " + options.seedFolder.string() + " not found"};
    }
    const fs::path parent = root.parent_path();
    fs::create_directories(parent, error);
    if (error) return Failure{"cannot create " + parent.string() + ": " + error.message()};
    const Expected<fs::path> made = CreateUniqueFolder(parent, root.filename().string() + ".new-");
    if (!made) return Failure{made.error()};
    const fs::path& temporary = *made;
    fs::copy(options.seedFolder, temporary, fs::copy_options::recursive, error);
    if (!error) {
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(temporary / (std::string(kRegistryFileName) + suffix), error);
      }
    }
    if (error) {
      std::error_code ignored;
      fs::remove_all(temporary, ignored);
      return Failure{"cannot copy " + options.seedFolder.string() + ": " + error.message()};
    }
    // The copy takes its name in one step; when another process made the root
    // meanwhile, its copy stays and ours goes.
    fs::rename(temporary, root, error);
    if (error) {
      std::error_code ignored;
      fs::remove_all(temporary, ignored);
      if (!fs::is_directory(root, ignored)) {
        return Failure{"cannot create device root " + root.string() + ": " + error.message()};
      }
    }
  }
  // Open it; its registry is seeded on first use.
  return OpenDeviceRoot(root, RootCreation::MustExist, options);
}

}  // namespace bl
