#include "skin/button_list.h"

#include <algorithm>

namespace bl {
namespace {

// A text's length is kept in the character before it.
static_assert(sizeof(wchar_t) >= sizeof(std::uint32_t), "a text length fits one character");

// Storage for this many buttons and text characters is always kept.
constexpr std::size_t kKeptButtons = 64;
constexpr std::size_t kKeptTextChars = 256;
// Storage is given back when it exceeds this many times what the last emptyings needed.
constexpr std::size_t kGiveBackFactor = 4;
// The low 30 bits of a place in the text pool, which is never longer than kMaxTextChars.
constexpr std::uint32_t kTextPlaceBits = (1U << 30) - 1U;

}  // namespace

bool ButtonList::Add(const ButtonRecord& record, std::wstring_view parameter,
                     HBITMAP pressedBitmap) {
  if (records_.size() >= kMaxRegionButtons) {
    ++dropped_;
    return false;
  }
  const std::uint32_t at = StoreText(parameter);
  if (at == 0 && !parameter.empty()) {
    ++dropped_;
    return false;
  }
  ButtonRecord& added = records_.emplace_back(record);
  added.parameterAt = at & kTextPlaceBits;
  if (pressedBitmap) {
    pressedBitmaps_.push_back(
        PressedPicture{static_cast<std::uint32_t>(records_.size() - 1), std::move(pressedBitmap)});
  }
  return true;
}

std::wstring_view ButtonList::Parameter(const ButtonRecord& record) const {
  return TextAt(record.parameterAt);
}

std::wstring_view ButtonList::TextAt(std::size_t at) const {
  if (at == 0 || at >= text_.size()) return {};
  const std::size_t length = static_cast<std::uint32_t>(text_[at]);
  if (length > text_.size() - at - 1) return {};
  return std::wstring_view(text_.data() + at + 1, length);
}

const HBITMAP& ButtonList::PressedBitmap(const ButtonRecord& record) const {
  static const HBITMAP kNone;
  // Only a record of this list has a place in it.
  if (pressedBitmaps_.empty() || records_.empty() || &record < records_.data() ||
      &record >= records_.data() + records_.size()) {
    return kNone;
  }
  const auto place = static_cast<std::uint32_t>(&record - records_.data());
  const auto found =
      std::lower_bound(pressedBitmaps_.begin(), pressedBitmaps_.end(), place,
                       [](const PressedPicture& picture, std::uint32_t p) { return picture.record < p; });
  if (found == pressedBitmaps_.end() || found->record != place) return kNone;
  return found->bitmap;
}

std::uint32_t ButtonList::StoreText(std::wstring_view text) {
  if (text.empty()) return 0;
  std::uint32_t hash = 2166136261U;
  for (const wchar_t c : text) hash = (hash ^ static_cast<std::uint32_t>(c)) * 16777619U;
  StoredText& stored = storedTexts_[hash % kStoredTextSlots];
  if (stored.generation == generation_ && TextAt(stored.at) == text) return stored.at;
  // Place 0 stays unused; the text goes after its length.
  const std::size_t start = std::max<std::size_t>(text_.size(), 1);
  if (start + 1 + text.size() > kMaxTextChars) return 0;
  text_.resize(start);
  text_.push_back(static_cast<wchar_t>(text.size()));
  text_.insert(text_.end(), text.begin(), text.end());
  const auto at = static_cast<std::uint32_t>(start);
  stored = StoredText{at, generation_};
  return at;
}

void ButtonList::clear() {
  recentButtons_[recentNext_] = static_cast<std::uint32_t>(records_.size());
  recentText_[recentNext_] = static_cast<std::uint32_t>(text_.size());
  recentNext_ = (recentNext_ + 1) % kRecentCount;

  records_.clear();
  pressedBitmaps_.clear();
  text_.clear();
  // The pool is written again from its start: no stored text may be shared any more.
  if (++generation_ == 0) {
    storedTexts_.fill({});
    generation_ = 1;
  }
  dropped_ = 0;
  GiveBackStorage();
}

void ButtonList::Release() {
  clear();
  Records().swap(records_);
  std::vector<PressedPicture>().swap(pressedBitmaps_);
  std::vector<wchar_t>().swap(text_);
  recentButtons_.fill(0);
  recentText_.fill(0);
  recentNext_ = 0;
}

void ButtonList::GiveBackStorage() {
  const std::size_t buttons =
      std::max<std::size_t>(*std::max_element(recentButtons_.begin(), recentButtons_.end()), kKeptButtons);
  if (records_.capacity() > kGiveBackFactor * buttons) {
    Records().swap(records_);
    records_.reserve(buttons);
  }
  if (pressedBitmaps_.capacity() > kGiveBackFactor * buttons) {
    std::vector<PressedPicture>().swap(pressedBitmaps_);
  }
  const std::size_t text =
      std::max<std::size_t>(*std::max_element(recentText_.begin(), recentText_.end()), kKeptTextChars);
  if (text_.capacity() > kGiveBackFactor * text) {
    std::vector<wchar_t>().swap(text_);
    text_.reserve(text);
  }
}

std::size_t ButtonList::TextCapacity() const { return text_.capacity(); }

}  // namespace bl
