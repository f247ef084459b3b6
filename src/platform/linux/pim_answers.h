// The appointment store's answers kept between processes. Reading a calendar needs libical,
// which brings ICU with it: loading both and parsing costs a few milliseconds in every
// process, while a panel asks the same two questions of the same unchanged files each time.
// The answers are kept in a small private file together with everything they depend on:
// each calendar file of the folder (device, inode, size, modification and change times),
// the zone environment (TZ, TZDIR) and the tzdata files the times were converted with, and
// the program and libical objects that worked them out. A process whose stamps all still
// match takes the answer from the file and never loads libical; any other change reads the
// calendars again. A file that is damaged, cut short or too large is ignored (and replaced
// at the next answer kept).
//
// Ownership: plain records. Reading and writing report failure by value and never throw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pim.h"
#include "platform/pim_query.h"

namespace bl {

inline constexpr std::size_t kMaxPimAnswersBytes = 1 << 20;  // a larger file is ignored
inline constexpr std::size_t kMaxPimAnswerStates = 8;        // stores (folders, states) kept
inline constexpr std::size_t kMaxPimAnswersPerState = 16;    // questions kept for each
inline constexpr std::size_t kMaxPimAnswerSources = 256;     // stamped files of one state

// What a file looked like: whether it exists, its identity, size and its modification and
// status-change times (nanoseconds since the epoch). The change time moves on every write,
// rename into place or metadata change, even when a tool restores the modification time.
struct PimFileStamp {
  std::string path;
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  friend bool operator==(const PimFileStamp&, const PimFileStamp&) = default;
};

// One stat call (following links); a path that cannot be stat'ed is stamped as missing.
PimFileStamp StampPimFile(const std::string& path);

// A question: the folder (calendar or tasks), the restriction's text and the short date
// picture its dates are written in.
struct PimQuestion {
  int folder = 0;
  std::wstring restriction;
  std::wstring datePicture;

  friend bool operator==(const PimQuestion&, const PimQuestion&) = default;
};

// An environment variable's value; nullopt when it is not set.
using PimEnvironmentValue = std::pair<std::string, std::optional<std::string>>;

// One state of a store and the answers given in it.
struct PimAnswerState {
  std::vector<PimFileStamp> calendars;           // the folder's calendar files, by name
  std::vector<PimEnvironmentValue> environment;  // the zone environment
  std::vector<PimFileStamp> sources;             // tzdata, the program, libical
  std::vector<std::pair<PimQuestion, std::vector<PimItem>>> answers;  // newest first
};

struct PimAnswers {
  std::vector<PimAnswerState> states;  // newest first
};

// The file's bytes and back. Decoding is strict: a header, every count within its cap, every
// field inside the bytes, a checksum over them; anything else is nullopt.
std::string EncodePimAnswers(const PimAnswers& answers);
std::optional<PimAnswers> DecodePimAnswers(std::string_view bytes);

// nullopt when the file is missing, too large or does not decode.
std::optional<PimAnswers> ReadPimAnswers(const std::filesystem::path& file);
// Atomically, privately; false when any of it fails (or the answers are too large).
bool WritePimAnswers(const std::filesystem::path& file, const PimAnswers& answers);

// The zone environment the answers depend on (TZ, TZDIR as the process has them), and the
// files the C library reads the process's own zone from.
std::vector<PimEnvironmentValue> PimZoneEnvironment();
std::vector<std::string> LocalZoneFiles();

// The answer kept for a question in the state whose calendars and environment are these and
// whose other sources are unchanged; nullopt when there is none.
std::optional<std::vector<PimItem>> FindPimAnswer(const PimAnswers& answers,
                                                  const std::vector<PimFileStamp>& calendars,
                                                  const std::vector<PimEnvironmentValue>& environment,
                                                  const PimQuestion& question);

// Adds an answer: into its state (made the newest, the question's older answer replaced, the
// oldest answers beyond the cap dropped), or a new state in front, the oldest states beyond
// the cap dropped.
void AddPimAnswer(PimAnswers& answers, PimAnswerState state, const PimQuestion& question,
                  std::vector<PimItem> items);

}  // namespace bl
