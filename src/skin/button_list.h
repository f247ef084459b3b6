// A region's button list: the tappable areas one render defined while the region was current,
// newest first.
//
// A skin redefines its buttons on every render, so the list is built to be emptied and filled
// again without touching the allocator: the records sit side by side in one array, appended
// and read back to front (the newest first), their parameter texts in one character pool
// owned by the list (a text the list stored a moment ago is shared, not copied again), and the
// pressed pictures of image buttons in a small table beside them. A record is 32 bytes, two to
// a cache line: it names its text by its place in the pool, and packs its flags beside it.
// Emptying the list keeps that storage for the next render, but gives it back when it is far
// larger than what the last renders used, so one huge skin does not hold memory for ever.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/gdi.h"
#include "platform/rect.h"

namespace bl {

inline constexpr int kRegionCount = 20;

// A region's list holds at most this many buttons; a skin that defines more in one region
// loses the rest (a skin file has no size limit, the list must have one).
inline constexpr std::size_t kMaxRegionButtons = 65535;
// And at most this many characters of parameter text (far more than its buttons can use:
// a skin line is short, and equal texts share one copy).
inline constexpr std::size_t kMaxTextChars = (std::size_t{1} << 30) - 1;

// The regions a tap on a button marks pending: bit n for region n.
struct RegionMarks {
  std::uint32_t bits = 0;

  // 1 when region n is marked, 0 otherwise (and for numbers outside 0..19).
  std::uint8_t operator[](std::size_t n) const {
    if (n >= static_cast<std::size_t>(kRegionCount)) return 0;
    return static_cast<std::uint8_t>((bits >> n) & 1U);
  }
  void Set(std::size_t n) {
    if (n < static_cast<std::size_t>(kRegionCount)) bits |= 1U << n;
  }
};

// A tappable area defined by the last render; it belongs to the region that was current when
// the skin defined it. Its parameter text is kept by the list that holds the record
// (ButtonList::Parameter).
struct ButtonRecord {
  RECT rect{};
  std::int32_t targetRegion = -1;  // outside 0..19: none
  std::int32_t type = 0;
  RegionMarks regionMarks;
  // The place of the parameter in the list's text pool, 0 for an empty one; ButtonList::Add
  // sets it.
  std::uint32_t parameterAt : 30 = 0;
  std::uint8_t fullRedraw : 1 = 0;
  std::uint8_t frameOnPress : 1 = 0;
};
static_assert(sizeof(ButtonRecord) == 32, "two button records to a cache line");

class ButtonList {
 public:
  using Records = std::vector<ButtonRecord>;
  using iterator = Records::reverse_iterator;
  using const_iterator = Records::const_reverse_iterator;

  ButtonList() = default;
  ButtonList(const ButtonList&) = delete;
  ButtonList& operator=(const ButtonList&) = delete;

  // Puts a button at the head of the list: the record, its parameter text copied into the
  // list's pool (record.parameterAt is ignored), and for a pressed-image record (type 50) its
  // picture, which the list then holds until the record goes. The parameter of such a record
  // holds the picture's handle number as decimal text, for display; the tap handling draws the
  // list's picture and never turns a parameter text back into a bitmap, so a skin's own
  // type-50 button (which has none) draws nothing. False, with nothing added, when the list
  // already holds kMaxRegionButtons buttons or kMaxTextChars characters of text.
  bool Add(const ButtonRecord& record, std::wstring_view parameter, HBITMAP pressedBitmap = {});

  // Empties the list; the pressed pictures go with their records. The storage stays for the
  // next render unless it is far larger than the last renders needed.
  void clear();
  // Empties the list and frees all its storage, for when no render follows (the window's end).
  void Release();

  // How many buttons Add left out since the list was last emptied.
  std::size_t Dropped() const { return dropped_; }

  // The parameter text of a record of this list; valid until the list next changes.
  std::wstring_view Parameter(const ButtonRecord& record) const;
  // The pressed picture of a record of this list; null for none.
  const HBITMAP& PressedBitmap(const ButtonRecord& record) const;

  // Newest first.
  iterator begin() { return records_.rbegin(); }
  iterator end() { return records_.rend(); }
  const_iterator begin() const { return records_.rbegin(); }
  const_iterator end() const { return records_.rend(); }
  ButtonRecord& front() { return records_.back(); }
  const ButtonRecord& front() const { return records_.back(); }
  // The i-th button, newest first.
  const ButtonRecord& operator[](std::size_t i) const { return records_[records_.size() - 1 - i]; }
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

  // What the list keeps allocated: records, and characters in the text pool.
  std::size_t RecordCapacity() const { return records_.capacity(); }
  std::size_t TextCapacity() const;

 private:
  // A pressed picture and the place of its record in records_.
  struct PressedPicture {
    std::uint32_t record = 0;
    HBITMAP bitmap;
  };

  // The text at a place in the pool, stored there by StoreText; empty for place 0.
  std::wstring_view TextAt(std::size_t at) const;
  // The place of a copy of the text in the pool; 0 for an empty text, or one that does not fit.
  std::uint32_t StoreText(std::wstring_view text);
  void GiveBackStorage();

  // Texts stored since the list was last emptied, by a hash of their characters: a text
  // stored again shares the first copy (skins give many buttons the same parameter). An
  // entry counts only while its generation is the list's, so emptying clears nothing here.
  struct StoredText {
    std::uint32_t at = 0;
    std::uint32_t generation = 0;
  };
  static constexpr std::size_t kStoredTextSlots = 16;
  std::array<StoredText, kStoredTextSlots> storedTexts_{};
  std::uint32_t generation_ = 1;

  Records records_;
  std::vector<PressedPicture> pressedBitmaps_;  // in the order of their records
  // The parameter texts, each its length followed by its characters; place 0 is unused, so
  // that a record's 0 means an empty parameter.
  std::vector<wchar_t> text_;
  std::size_t dropped_ = 0;  // buttons left out since the list was last emptied

  // What the last emptyings found in the list: buttons and text characters.
  static constexpr std::size_t kRecentCount = 8;
  std::array<std::uint32_t, kRecentCount> recentButtons_{};
  std::array<std::uint32_t, kRecentCount> recentText_{};
  std::size_t recentNext_ = 0;
};

}  // namespace bl
