#include "skin/button_list.h"

#include <algorithm>
#include <cwchar>

namespace bl {
namespace {

// Text blocks start small (most regions hold a handful of buttons) and double up to a size
// that makes the block count of a large list small.
constexpr std::size_t kFirstBlockChars = 256;
constexpr std::size_t kLargestBlockChars = 16384;
// Storage for this many buttons (and a first text block) is always kept.
constexpr std::size_t kKeptButtons = 64;
// Storage is given back when it exceeds this many times what the last emptyings needed.
constexpr std::size_t kGiveBackFactor = 4;

}  // namespace

bool ButtonList::Add(const ButtonRecord& record, std::wstring_view parameter,
                     HBITMAP pressedBitmap) {
  if (records_.size() >= kMaxRegionButtons) {
    ++dropped_;
    return false;
  }
  ButtonRecord& added = records_.emplace_back(record);
  added.parameter = StoreText(parameter);
  added.pressedBitmap = 0;
  if (pressedBitmap) {
    pressedBitmaps_.push_back(std::move(pressedBitmap));
    added.pressedBitmap = static_cast<std::uint16_t>(pressedBitmaps_.size());
  }
  return true;
}

const HBITMAP& ButtonList::PressedBitmap(const ButtonRecord& record) const {
  static const HBITMAP kNone;
  if (record.pressedBitmap == 0 || record.pressedBitmap > pressedBitmaps_.size()) return kNone;
  return pressedBitmaps_[record.pressedBitmap - 1U];
}

std::wstring_view ButtonList::StoreText(std::wstring_view text) {
  if (text.empty()) return {};
  std::uint32_t hash = 2166136261U;
  for (const wchar_t c : text) hash = (hash ^ static_cast<std::uint32_t>(c)) * 16777619U;
  StoredText& stored = storedTexts_[hash % kStoredTextSlots];
  if (stored.generation == generation_ && stored.text == text) return stored.text;
  const std::wstring_view copy = CopyIntoPool(text);
  stored = StoredText{copy, generation_};
  return copy;
}

std::wstring_view ButtonList::CopyIntoPool(std::wstring_view text) {
  // Into the current block when it fits; else the next block that is large enough, a new one
  // put in its place when it is not.
  if (block_ >= blocks_.size() || blocks_[block_].capacity - blockUsed_ < text.size()) {
    if (block_ < blocks_.size()) ++block_;
    blockUsed_ = 0;
    if (block_ >= blocks_.size() || blocks_[block_].capacity < text.size()) {
      const std::size_t previous = block_ > 0 ? blocks_[block_ - 1].capacity : 0;
      const std::size_t capacity =
          std::max(text.size(), std::clamp(previous * 2, kFirstBlockChars, kLargestBlockChars));
      TextBlock block{std::make_unique_for_overwrite<wchar_t[]>(capacity), capacity};
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(block_), std::move(block));
    }
  }
  wchar_t* const at = blocks_[block_].chars.get() + blockUsed_;
  std::wmemcpy(at, text.data(), text.size());
  blockUsed_ += text.size();
  textUsed_ += text.size();
  return std::wstring_view(at, text.size());
}

void ButtonList::clear() {
  recentButtons_[recentNext_] = static_cast<std::uint32_t>(records_.size());
  recentText_[recentNext_] = static_cast<std::uint32_t>(std::min<std::size_t>(textUsed_, UINT32_MAX));
  recentNext_ = (recentNext_ + 1) % kRecentCount;

  records_.clear();
  pressedBitmaps_.clear();
  // The pool is written again from its start: no stored text may be shared any more.
  if (++generation_ == 0) {
    storedTexts_.fill({});
    generation_ = 1;
  }
  block_ = 0;
  blockUsed_ = 0;
  textUsed_ = 0;
  dropped_ = 0;
  GiveBackStorage();
}

void ButtonList::Release() {
  clear();
  Records().swap(records_);
  std::vector<HBITMAP>().swap(pressedBitmaps_);
  std::vector<TextBlock>().swap(blocks_);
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
    std::vector<HBITMAP>().swap(pressedBitmaps_);
  }
  // Text blocks: keep those that held the last emptyings' text, up to the first that reaches it.
  const std::size_t text =
      std::max<std::size_t>(*std::max_element(recentText_.begin(), recentText_.end()), kFirstBlockChars);
  if (TextCapacity() > kGiveBackFactor * text) {
    std::size_t kept = 0;
    std::size_t keptChars = 0;
    while (kept < blocks_.size() && keptChars < text) keptChars += blocks_[kept++].capacity;
    blocks_.resize(kept);
  }
}

std::size_t ButtonList::TextCapacity() const {
  std::size_t chars = 0;
  for (const TextBlock& block : blocks_) chars += block.capacity;
  return chars;
}

}  // namespace bl
