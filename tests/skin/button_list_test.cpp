// A region's button list: newest first over its text pool, its storage kept from one render to
// the next and given back after a huge one, pressed pictures dropped with their records, and
// its limit; and DefineButton's parameter outliving the line buffer it was cut from.
#include "skin/button_list.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "skin/buttons.h"
#include "skin/engine_state.h"

namespace bl::testing {
namespace {

// The parameters of a list, newest first, walked both ways the readers walk it.
std::vector<std::wstring> ListParameters(const ButtonList& list) {
  std::vector<std::wstring> walked;
  for (const ButtonRecord& button : list) walked.emplace_back(list.Parameter(button));
  std::vector<std::wstring> indexed;
  for (std::size_t i = 0; i < list.size(); ++i) indexed.emplace_back(list.Parameter(list[i]));
  EXPECT_EQ(walked, indexed);
  return walked;
}

ButtonRecord OfType(int type) {
  ButtonRecord record;
  record.type = type;
  return record;
}

TEST(ButtonList, NewestFirstWithEveryTextIntactAsThePoolGrows) {
  // Texts of every size: empty, short, longer than the first block, longer than any block;
  // enough of them to fill many blocks, so that views into earlier blocks must stay valid.
  std::vector<std::wstring> texts = {L"", L"a", std::wstring(300, L'x'), std::wstring(20000, L'y'), L""};
  for (int i = 0; i < 3000; ++i) texts.push_back(L"parameter " + std::to_wstring(i));
  ButtonList list;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(list.Add(OfType(static_cast<int>(i)), texts[i]));
  }
  ASSERT_EQ(list.size(), texts.size());
  EXPECT_EQ(list.front().type, static_cast<int>(texts.size() - 1));
  const std::vector<std::wstring> newestFirst(texts.rbegin(), texts.rend());
  EXPECT_EQ(ListParameters(list), newestFirst);
  int type = static_cast<int>(texts.size());
  for (const ButtonRecord& button : list) EXPECT_EQ(button.type, --type);
}

TEST(ButtonList, StorageIsKeptAcrossRenders) {
  ButtonList list;
  const auto render = [&list](int count, std::wstring_view text) {
    list.clear();
    for (int i = 0; i < count; ++i) ASSERT_TRUE(list.Add(OfType(i), text));
  };
  render(1000, L"parameter");
  const std::size_t records = list.RecordCapacity();
  const std::size_t chars = list.TextCapacity();
  const ButtonRecord* oldest = &list[999];
  const wchar_t* firstText = list.Parameter(*oldest).data();

  // The same render again, and a smaller one, reuse what is there.
  for (const int count : {1000, 400, 1000}) {
    render(count, L"parameter");
    EXPECT_EQ(list.RecordCapacity(), records);
    EXPECT_EQ(list.TextCapacity(), chars);
    EXPECT_EQ(&list[static_cast<std::size_t>(count - 1)], oldest);
    EXPECT_EQ(list.Parameter(list[static_cast<std::size_t>(count - 1)]).data(), firstText);
  }
  EXPECT_EQ(list.size(), 1000u);
  EXPECT_EQ(list.Parameter(list[0]), L"parameter");
}

TEST(ButtonList, HugeStorageIsGivenBackAfterSmallRenders) {
  ButtonList list;
  for (int i = 0; i < 50000; ++i) {
    ASSERT_TRUE(list.Add(OfType(i), L"a parameter of some length " + std::to_wstring(i)));
  }
  const std::size_t hugeRecords = list.RecordCapacity();
  const std::size_t hugeChars = list.TextCapacity();

  // A few small renders keep it, in case the huge one comes back.
  list.clear();
  for (int render = 0; render < 3; ++render) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(list.Add(OfType(i), L"small"));
    list.clear();
  }
  EXPECT_EQ(list.RecordCapacity(), hugeRecords);
  EXPECT_EQ(list.TextCapacity(), hugeChars);

  // Once the last renders were all small, the list holds about what they need.
  for (int render = 0; render < 8; ++render) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(list.Add(OfType(i), L"small"));
    list.clear();
  }
  EXPECT_LE(list.RecordCapacity(), 256u);
  EXPECT_LE(list.TextCapacity(), 1024u);
  // And still works.
  ASSERT_TRUE(list.Add(OfType(7), L"after"));
  EXPECT_EQ(ListParameters(list), std::vector<std::wstring>{L"after"});
}

// Buttons of one render with equal parameters share one copy of the text; after the list is
// emptied, the pool is written again and an equal text of the next render is its own copy
// again, whatever the pool now holds where the old copy was.
TEST(ButtonList, EqualTextsShareOneCopyWithinARender) {
  ButtonList list;
  ASSERT_TRUE(list.Add(OfType(1), L"page1"));
  ASSERT_TRUE(list.Add(OfType(2), L"page2"));
  ASSERT_TRUE(list.Add(OfType(3), L"page1"));
  EXPECT_EQ(list[0].parameterAt, list[2].parameterAt);
  EXPECT_NE(list[1].parameterAt, list[2].parameterAt);
  const std::size_t chars = list.TextCapacity();
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(list.Add(OfType(4), i % 2 ? L"page1" : L"page2"));
  EXPECT_EQ(list.TextCapacity(), chars);

  list.clear();
  ASSERT_TRUE(list.Add(OfType(5), L"other"));
  ASSERT_TRUE(list.Add(OfType(6), L"page1"));
  EXPECT_EQ(ListParameters(list), (std::vector<std::wstring>{L"page1", L"other"}));
  EXPECT_NE(list[0].parameterAt, list[1].parameterAt);
}

// At the window's end no render follows: the list lets all its storage go, and is usable after.
TEST(ButtonList, ReleaseFreesAllStorage) {
  ButtonList list;
  auto picture = std::make_shared<Bitmap>(2, 2, RowOrder::TopDown, false);
  const std::weak_ptr<Bitmap> held = picture;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(list.Add(OfType(i), L"a parameter of some length"));
  ASSERT_TRUE(list.Add(OfType(kPressedImageButton), L"1", std::move(picture)));
  list.Release();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.RecordCapacity(), 0u);
  EXPECT_EQ(list.TextCapacity(), 0u);
  EXPECT_TRUE(held.expired());
  ASSERT_TRUE(list.Add(OfType(3), L"again"));
  EXPECT_EQ(ListParameters(list), std::vector<std::wstring>{L"again"});
}

TEST(ButtonList, PressedPicturesGoWithTheirRecords) {
  ButtonList list;
  auto first = std::make_shared<Bitmap>(2, 2, RowOrder::TopDown, false);
  auto second = std::make_shared<Bitmap>(3, 3, RowOrder::TopDown, false);
  const std::weak_ptr<Bitmap> firstHeld = first;
  const std::weak_ptr<Bitmap> secondHeld = second;
  ASSERT_TRUE(list.Add(OfType(kPressedImageButton), L"1", std::move(first)));
  ASSERT_TRUE(list.Add(OfType(4), L"plain"));
  ASSERT_TRUE(list.Add(OfType(kPressedImageButton), L"2", std::move(second)));

  EXPECT_EQ(list.PressedBitmap(list[0]).get(), secondHeld.lock().get());
  EXPECT_EQ(list.PressedBitmap(list[1]), nullptr);
  EXPECT_EQ(list.PressedBitmap(list[2]).get(), firstHeld.lock().get());
  EXPECT_EQ(list.PressedBitmap(list[2])->Width(), 2);
  // The picture belongs to the record in the list, not to a copy of it.
  const ButtonRecord copy = list[0];
  EXPECT_EQ(list.PressedBitmap(copy), nullptr);
  EXPECT_EQ(list.Parameter(copy), L"2");

  // The list was the last holder: emptying it drops both pictures.
  list.clear();
  EXPECT_TRUE(firstHeld.expired());
  EXPECT_TRUE(secondHeld.expired());

  // A skin's own type-50 record has no picture.
  ASSERT_TRUE(list.Add(OfType(kPressedImageButton), L"1"));
  EXPECT_EQ(list.PressedBitmap(list.front()), nullptr);
}

TEST(ButtonList, AFullListTakesNoMoreButtons) {
  EngineState state;
  ButtonList& list = state.skin.regions[4].buttons;
  for (std::size_t i = 0; i < kMaxRegionButtons; ++i) ASSERT_TRUE(list.Add(OfType(1), L"p"));
  EXPECT_FALSE(list.Add(OfType(2), L"one too many"));

  // A "button" line for the full region is still read, and changes nothing.
  std::array<wchar_t, 64> line{};
  std::wstring(L"1,2,3,4,-1,3,last,1").copy(line.data(), line.size() - 1);
  EXPECT_EQ(DefineButton(state, line.data(), line.data() + line.size(), POINT{0, 0}, {}, L"", 4), 1);
  EXPECT_EQ(list.size(), kMaxRegionButtons);
  EXPECT_EQ(list.front().type, 1);
}

// The parameter is cut from the interpreter's line buffer, which the next line overwrites.
TEST(ButtonList, DefinedParametersOutliveTheLineBuffer) {
  EngineState state;
  std::array<wchar_t, 64> line{};
  const std::vector<std::wstring> lines = {L"1,2,3,4,-1,0,first.txt,1", L"1,2,3,4,-1,0,\"a, b\",2",
                                           L"1,2,3,4,-1,0,framed.txt-highlight,3", L"1,2,3,4,-1,0,,"};
  for (const std::wstring& text : lines) {
    line.fill(L'#');
    text.copy(line.data(), line.size() - 1);
    line[text.size()] = L'\0';
    DefineButton(state, line.data(), line.data() + line.size(), POINT{0, 0}, {}, L"", 2);
  }
  line.fill(L'#');
  const ButtonList& list = state.skin.regions[2].buttons;
  EXPECT_EQ(ListParameters(list), (std::vector<std::wstring>{L"", L"framed.txt", L"a, b", L"first.txt"}));
  EXPECT_EQ(list[1].frameOnPress, 1);
  EXPECT_EQ(list[3].regionMarks[1], 1);
  EXPECT_EQ(list[3].regionMarks[2], 0);
}

}  // namespace
}  // namespace bl::testing
