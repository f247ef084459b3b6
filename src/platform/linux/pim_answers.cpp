// The appointment store's kept answers: the file's format, reading and writing it, and the
// look-up. The file is binary, in this machine's byte order (it never leaves the machine):
// a header line, the records, and an FNV-1a checksum of everything before it.
#include "platform/linux/pim_answers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/files.h"
#include "platform/linux/cache_file.h"

namespace bl {
namespace {

// Turns kept answers into one byte string and back, and finds or adds single answers in the
// decoded records. Writer and Reader mirror each other: the Write functions and EncodePimAnswers
// put fields down in the exact order in which the Read functions and DecodePimAnswers take them
// up, with no tags between them, so a change on one side needs the same change on the other.
// Decoding checks header and checksum before it parses any record. Looking up compares calendars,
// environment and question in memory first, and only then stamps the state's source files afresh.
constexpr std::string_view kHeader = "brightleaf pim answers 1\n";
// Only the Reader applies this limit, and one longer string makes the whole file undecodable.
constexpr std::size_t kMaxTextUnits = 64 * 1024;  // one string or path, in code units

// ---- Writing -------------------------------------------------------------------------------

class Writer {
 public:
  // The width written is that of T, so the type of a record's field is part of the file format.
  // Fields go out one at a time, which keeps struct padding out of the bytes and the checksum.
  template <typename T>
  void Number(T value) {
    static_assert(std::is_arithmetic_v<T>);
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes_.append(raw, sizeof(T));
  }
  void Flag(bool value) { Number<std::uint8_t>(value ? 1 : 0); }
  void Text(std::string_view text) {
    Number(static_cast<std::uint32_t>(text.size()));
    bytes_.append(text);
  }
  // The length counts code units, not bytes: a three-character string takes 4 + 3 * 4 = 16 bytes.
  void Wide(std::wstring_view text) {
    Number(static_cast<std::uint32_t>(text.size()));
    for (const wchar_t c : text) Number(static_cast<std::uint32_t>(c));
  }
  // An absent value costs only its flag byte; nothing stands in for the value, so the reader must
  // look at the flag before going on.
  template <typename T, typename F>
  void Optional(const std::optional<T>& value, F write) {
    Flag(value.has_value());
    if (value) write(*value);
  }
  std::string& Bytes() { return bytes_; }

 private:
  std::string bytes_;
};

void WriteStamp(Writer& w, const PimFileStamp& stamp) {
  w.Text(stamp.path);
  w.Flag(stamp.exists);
  w.Number(stamp.device);
  w.Number(stamp.inode);
  w.Number(stamp.size);
  w.Number(stamp.modified);
  w.Number(stamp.changed);
}

void WriteItem(Writer& w, const PimItem& item) {
  const auto number = [&w](double value) { w.Number(value); };
  // Stored as 0 or 1 rather than as the enum's own value, so renumbering PimItemKind would not
  // change the file.
  w.Number(static_cast<std::uint8_t>(item.kind == PimItemKind::Task ? 1 : 0));
  w.Number(item.oid);
  w.Wide(item.subject);
  w.Optional(item.location, [&w](const std::wstring& text) { w.Wide(text); });
  w.Wide(item.categories);
  w.Optional(item.start, number);
  w.Optional(item.end, number);
  w.Optional(item.startDate, number);
  w.Optional(item.dueDate, number);
  w.Flag(item.allDay);
  w.Flag(item.complete);
  w.Flag(item.recurring);
  w.Flag(item.reminderSet);
  w.Optional(item.importance, [&w](std::int32_t value) { w.Number(value); });
  w.Number(item.sensitivity);
}

// ---- Reading -------------------------------------------------------------------------------

// Reads fields off the bytes; once a field does not fit, every later read fails too.
class Reader {
 public:
  // Keeps a view, not a copy: the bytes must outlive the Reader.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  bool Number(T& value) {
    static_assert(std::is_arithmetic_v<T>);
    // at_ never passes the end, so the subtraction cannot wrap. On failure the value is left as it
    // was and ok_ stays false for good.
    if (!ok_ || bytes_.size() - at_ < sizeof(T)) return ok_ = false;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool Flag(bool& value) {
    std::uint8_t raw = 0;
    if (!Number(raw) || raw > 1) return ok_ = false;
    value = raw == 1;
    return true;
  }
  // A count of records of at least `smallest` bytes each, within `cap`.
  bool Count(std::size_t& count, std::size_t cap, std::size_t smallest) {
    std::uint32_t raw = 0;
    // Dividing the bytes left, instead of multiplying the count, cannot overflow, and it bounds
    // the caller's resize by what the input could really hold. With 40 bytes left and records of
    // at least 16, a count of 2 passes and 3 fails.
    if (!Number(raw) || raw > cap || raw > (bytes_.size() - at_) / smallest) return ok_ = false;
    count = raw;
    return true;
  }
  bool Text(std::string& text) {
    std::size_t size = 0;
    // With a smallest record of one byte, Count has already proved that the whole text is there,
    // so the copy below needs no check of its own.
    if (!Count(size, kMaxTextUnits, 1)) return false;
    text.assign(bytes_.data() + at_, size);
    at_ += size;
    return true;
  }
  bool Wide(std::wstring& text) {
    std::size_t size = 0;
    if (!Count(size, kMaxTextUnits, sizeof(std::uint32_t))) return false;
    text.resize(size);
    for (wchar_t& c : text) {
      std::uint32_t unit = 0;
      // Values above the last Unicode code point are refused; surrogate values are let through.
      if (!Number(unit) || unit > 0x10FFFF) return ok_ = false;
      c = static_cast<wchar_t>(unit);
    }
    return true;
  }
  template <typename T, typename F>
  bool Optional(std::optional<T>& value, F read) {
    bool present = false;
    if (!Flag(present)) return false;
    value.reset();
    if (!present) return true;
    // Read into a local first, so that a failed read leaves the optional empty and not half
    // filled.
    T read_value{};
    if (!read(read_value)) return ok_ = false;
    value = std::move(read_value);
    return true;
  }
  // Bytes left over count as a failure too, which catches a layout that is shorter than the data.
  bool AtEnd() const { return ok_ && at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

bool ReadStamp(Reader& r, PimFileStamp& stamp) {
  return r.Text(stamp.path) && r.Flag(stamp.exists) && r.Number(stamp.device) && r.Number(stamp.inode) &&
         r.Number(stamp.size) && r.Number(stamp.modified) && r.Number(stamp.changed);
}

bool ReadStamps(Reader& r, std::vector<PimFileStamp>& stamps) {
  std::size_t count = 0;
  // 4 is a lower bound, the path's length field alone; a real stamp is longer, and ReadStamp
  // checks each field anyway.
  if (!r.Count(count, kMaxPimAnswerSources, 4)) return false;
  stamps.resize(count);
  for (PimFileStamp& stamp : stamps) {
    if (!ReadStamp(r, stamp)) return false;
  }
  return true;
}

bool ReadItem(Reader& r, PimItem& item) {
  const auto number = [&r](double& value) { return r.Number(value); };
  std::uint8_t kind = 0;
  if (!r.Number(kind) || kind > 1) return false;
  item.kind = kind == 1 ? PimItemKind::Task : PimItemKind::Appointment;
  // The order must stay that of WriteItem; && stops at the first field that fails.
  return r.Number(item.oid) && r.Wide(item.subject) &&
         r.Optional(item.location, [&r](std::wstring& text) { return r.Wide(text); }) &&
         r.Wide(item.categories) && r.Optional(item.start, number) && r.Optional(item.end, number) &&
         r.Optional(item.startDate, number) && r.Optional(item.dueDate, number) && r.Flag(item.allDay) &&
         r.Flag(item.complete) && r.Flag(item.recurring) && r.Flag(item.reminderSet) &&
         r.Optional(item.importance, [&r](std::int32_t& value) { return r.Number(value); }) &&
         r.Number(item.sensitivity);
}

bool ReadState(Reader& r, PimAnswerState& state) {
  if (!ReadStamps(r, state.calendars)) return false;
  std::size_t variables = 0;
  // The smallest variable is 5 bytes: an empty name's 4-byte length and the flag of an unset
  // value.
  if (!r.Count(variables, 16, 5)) return false;
  state.environment.resize(variables);
  for (PimEnvironmentValue& variable : state.environment) {
    if (!r.Text(variable.first) ||
        !r.Optional(variable.second, [&r](std::string& text) { return r.Text(text); })) {
      return false;
    }
  }
  if (!ReadStamps(r, state.sources)) return false;
  std::size_t answers = 0;
  if (!r.Count(answers, kMaxPimAnswersPerState, 13)) return false;
  state.answers.resize(answers);
  for (auto& [question, items] : state.answers) {
    std::size_t count = 0;
    if (!r.Number(question.folder) || !r.Wide(question.restriction) || !r.Wide(question.datePicture) ||
        !r.Count(count, kMaxPimAnswersBytes, 16)) {
      return false;
    }
    items.resize(count);
    for (PimItem& item : items) {
      if (!ReadItem(r, item)) return false;
    }
  }
  return true;
}

// Keeps unset (nullopt) apart from set but empty, so the two compare as different environments.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

PimFileStamp StampPimFile(const std::string& path) {
  PimFileStamp stamp;
  stamp.path = path;
  struct stat info {};
  // A missing file keeps its path with zeros elsewhere, so it equals an earlier stamp of the same
  // missing path, and the file's later appearance shows as a change.
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::int64_t>(info.st_size);
  stamp.modified = Nanoseconds(info.st_mtim);
  stamp.changed = Nanoseconds(info.st_ctim);
  return stamp;
}

std::string EncodePimAnswers(const PimAnswers& answers) {
  Writer w;
  w.Bytes().append(kHeader);
  w.Number(static_cast<std::uint32_t>(answers.states.size()));
  for (const PimAnswerState& state : answers.states) {
    w.Number(static_cast<std::uint32_t>(state.calendars.size()));
    for (const PimFileStamp& stamp : state.calendars) WriteStamp(w, stamp);
    w.Number(static_cast<std::uint32_t>(state.environment.size()));
    for (const auto& [name, value] : state.environment) {
      w.Text(name);
      w.Optional(value, [&w](const std::string& text) { w.Text(text); });
    }
    w.Number(static_cast<std::uint32_t>(state.sources.size()));
    for (const PimFileStamp& stamp : state.sources) WriteStamp(w, stamp);
    w.Number(static_cast<std::uint32_t>(state.answers.size()));
    for (const auto& [question, items] : state.answers) {
      w.Number(question.folder);
      w.Wide(question.restriction);
      w.Wide(question.datePicture);
      w.Number(static_cast<std::uint32_t>(items.size()));
      for (const PimItem& item : items) WriteItem(w, item);
    }
  }
  // Taken before the sum itself is appended, so it covers the header and all records, just as the
  // decoder recomputes it.
  const std::uint64_t sum = ContentHash(w.Bytes());
  w.Number(sum);
  // Bytes() returns a reference, so without the move the whole buffer would be copied.
  return std::move(w.Bytes());
}

std::optional<PimAnswers> DecodePimAnswers(std::string_view bytes) {
  // The length test comes first so that cutting off the 8-byte sum cannot wrap. Header and sum
  // make 33 bytes; an empty set of answers encodes to 37, with its 4-byte state count.
  if (bytes.size() < kHeader.size() + sizeof(std::uint64_t) || bytes.substr(0, kHeader.size()) != kHeader) {
    return std::nullopt;
  }
  const std::string_view body = bytes.substr(0, bytes.size() - sizeof(std::uint64_t));
  std::uint64_t sum = 0;
  std::memcpy(&sum, bytes.data() + body.size(), sizeof sum);
  if (sum != ContentHash(body)) return std::nullopt;
  Reader r(body.substr(kHeader.size()));
  PimAnswers answers;
  std::size_t states = 0;
  // A state takes at least 16 bytes: its four counts, all zero.
  if (!r.Count(states, kMaxPimAnswerStates, 16)) return std::nullopt;
  answers.states.resize(states);
  for (PimAnswerState& state : answers.states) {
    if (!ReadState(r, state)) return std::nullopt;
  }
  if (!r.AtEnd()) return std::nullopt;
  return answers;
}

std::optional<PimAnswers> ReadPimAnswers(const std::filesystem::path& file) {
  const std::optional<std::string> bytes = ReadCacheFile(file, kMaxPimAnswersBytes);
  if (!bytes) return std::nullopt;
  return DecodePimAnswers(*bytes);
}

bool WritePimAnswers(const std::filesystem::path& file, const PimAnswers& answers) {
  const std::string bytes = EncodePimAnswers(answers);
  // The same limit the reader uses, so a file that would be ignored later is not written.
  if (bytes.size() > kMaxPimAnswersBytes) return false;
  return WriteCacheFile(file, bytes);
}

std::filesystem::path DefaultPimAnswersFile() { return DefaultCacheFile("pim-answers"); }

std::vector<PimEnvironmentValue> PimZoneEnvironment() {
  return {{"TZ", Variable("TZ")}, {"TZDIR", Variable("TZDIR")}};
}

std::vector<std::string> LocalZoneFiles() {
  // Without TZ the zone is /etc/localtime; with it, the file it names (under TZDIR, else
  // tzdata's folder), and the rules file a POSIX zone text without rules falls back on.
  const std::optional<std::string> dirValue = Variable("TZDIR");
  const std::string folder = dirValue && !dirValue->empty() ? *dirValue : "/usr/share/zoneinfo";
  std::vector<std::string> files = {"/etc/localtime", folder + "/posixrules"};
  if (std::optional<std::string> zone = Variable("TZ")) {
    // A leading colon is dropped: ":Europe/Berlin" gives /usr/share/zoneinfo/Europe/Berlin when
    // TZDIR is unset. An absolute path is used as it is, and an empty name adds no file.
    std::string name = zone->starts_with(':') ? zone->substr(1) : *zone;
    if (!name.empty()) files.push_back(name.starts_with('/') ? name : folder + "/" + name);
  }
  return files;
}

std::optional<std::vector<PimItem>> FindPimAnswer(const PimAnswers& answers,
                                                  const std::vector<PimFileStamp>& calendars,
                                                  const std::vector<PimEnvironmentValue>& environment,
                                                  const PimQuestion& question) {
  for (const PimAnswerState& state : answers.states) {
    // Vector equality depends on order, so callers must list calendars and variables in the same
    // order each time.
    if (state.calendars != calendars || state.environment != environment) continue;
    const auto answer = std::find_if(state.answers.begin(), state.answers.end(),
                                     [&question](const auto& kept) { return kept.first == question; });
    if (answer == state.answers.end()) continue;
    const bool unchanged = std::all_of(state.sources.begin(), state.sources.end(),
                                       [](const PimFileStamp& source) { return StampPimFile(source.path) == source; });
    // A stale state does not end the search: a later one may have the same calendars and
    // environment but sources that still match.
    if (unchanged) return answer->second;
  }
  return std::nullopt;
}

void AddPimAnswer(PimAnswers& answers, PimAnswerState state, const PimQuestion& question,
                  std::vector<PimItem> items) {
  auto& states = answers.states;
  const auto same = std::find_if(states.begin(), states.end(), [&state](const PimAnswerState& kept) {
    return kept.calendars == state.calendars && kept.environment == state.environment &&
           kept.sources == state.sources;
  });
  if (same != states.end()) {
    // The kept answers replace any that the passed state brought along. They are moved out before
    // the erase, which destroys their old owner.
    state.answers = std::move(same->answers);
    states.erase(same);
  }
  // Removing the older answer before inserting keeps each question once and frees its place:
  // asking a kept question again in a full state goes from 16 to 15 and back to 16, so no other
  // answer is lost.
  state.answers.erase(std::remove_if(state.answers.begin(), state.answers.end(),
                                     [&question](const auto& kept) { return kept.first == question; }),
                      state.answers.end());
  state.answers.insert(state.answers.begin(), {question, std::move(items)});
  if (state.answers.size() > kMaxPimAnswersPerState) state.answers.resize(kMaxPimAnswersPerState);
  // The front is the newest, so the cut below drops from the back: a ninth state pushes out the
  // one added to or renewed longest ago. Look-ups do not change the order.
  states.insert(states.begin(), std::move(state));
  if (states.size() > kMaxPimAnswerStates) states.resize(kMaxPimAnswerStates);
}

}  // namespace bl
