// KeywordIndex: the lookup of a line's keyword in a table of keywords, by hash instead of one
// comparison per keyword. Matching stays what a search of the table in order gives: keywords
// are compared exactly and case-sensitively (no prefixes), and of two equal keywords the one
// added first wins.
//
// An index is built once from constant tables and only read after that, so renders on any
// thread may share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace bl {

template <typename Value>
class KeywordIndex {
 public:
  // An index of `entries` (anything iterable whose elements have a .keyword; `valueOf` takes
  // an entry's value out of it), in their order.
  template <typename Entries, typename ValueOf>
  KeywordIndex(const Entries& entries, ValueOf valueOf) {
    std::size_t count = 0;
    for (const auto& entry : entries) {
      static_cast<void>(entry);
      ++count;
    }
    // A table at most half full keeps the probes short.
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.resize(size);
    mask_ = size - 1;
    for (const auto& entry : entries) Add(entry.keyword, valueOf(entry));
  }

  // The value of `keyword`; null when the table has no such keyword.
  const Value* Find(std::wstring_view keyword) const {
    for (std::size_t at = Hash(keyword) & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (!slot.used) return nullptr;
      if (slot.keyword == keyword) return &slot.value;
    }
  }

 private:
  struct Slot {
    std::wstring_view keyword;
    Value value{};
    bool used = false;
  };

  // FNV-1a over the characters: keywords are short, and their hashes spread well.
  static std::size_t Hash(std::wstring_view keyword) {
    std::uint32_t hash = 2166136261U;
    for (const wchar_t c : keyword) {
      hash ^= static_cast<std::uint32_t>(c);
      hash *= 16777619U;
    }
    return hash;
  }

  void Add(std::wstring_view keyword, Value value) {
    for (std::size_t at = Hash(keyword) & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.used && slot.keyword == keyword) return;  // the first one stays
      if (!slot.used) {
        slot = Slot{keyword, value, true};
        return;
      }
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace bl
