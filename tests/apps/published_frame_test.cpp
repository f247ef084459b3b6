// The frame both window presenters keep: a picture put is compared with the kept one only
// inside the area its publisher says may differ, and the window's thread is woken once for
// the changes that gather until it takes them.
#include "window_shared/published_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "platform/changed_bytes.h"

namespace bl::cli {
namespace {

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Put with one area.
bool Put(PublishedFrame& frame, const Bitmap& picture, const RECT& area) {
  return frame.Put(picture, std::span<const RECT>(&area, 1));
}

RECT TakeChanged(PublishedFrame& frame) {
  RECT changed{-1, -1, -1, -1};
  frame.Take([&](const FrameChange& change) { changed = change.changed; });
  return changed;
}

TEST(PublishedFrameTest, PutComparesInsideTheAreaAndGathersUntilTaken) {
  PublishedFrame frame(PictureSize{8, 6});
  Bitmap picture(8, 6, RowOrder::TopDown, false);
  const RECT whole{0, 0, 8, 6};

  EXPECT_FALSE(Put(frame, picture, whole)) << "black, as the frame starts";
  picture.SetPixel(2, 1, RGB(10, 20, 30));
  EXPECT_FALSE(Put(frame, picture, RECT{4, 0, 8, 6})) << "the change lies outside the area";
  EXPECT_FALSE(Put(frame, picture, RECT{20, 20, 30, 30})) << "an area off the picture";
  EXPECT_TRUE(Put(frame, picture, RECT{0, 0, 4, 3}));
  picture.SetPixel(6, 4, RGB(1, 2, 3));
  EXPECT_FALSE(Put(frame, picture, RECT{-5, -5, 50, 50})) << "a change already waits";
  EXPECT_TRUE(Same(TakeChanged(frame), RECT{2, 1, 7, 5}));
  EXPECT_FALSE(frame.Take([](const FrameChange&) {})) << "nothing waits after a take";
  // Several areas: each is looked at, the space between them is not.
  picture.SetPixel(0, 0, RGB(5, 5, 5));
  picture.SetPixel(7, 5, RGB(5, 5, 5));
  picture.SetPixel(4, 3, RGB(5, 5, 5));
  const RECT corners[] = {{0, 0, 1, 1}, {7, 5, 8, 6}};
  EXPECT_TRUE(frame.Put(picture, corners));
  EXPECT_TRUE(Same(TakeChanged(frame), RECT{0, 0, 8, 6}));
  picture.SetPixel(4, 3, RGB(0, 0, 0));

  // What was put is kept: the same picture again is no change.
  EXPECT_FALSE(Put(frame, picture, whole));
  // A new size is taken whole, whatever the area.
  Bitmap larger(9, 6, RowOrder::TopDown, false);
  EXPECT_TRUE(Put(frame, larger, RECT{}));
  bool resized = false;
  frame.Take([&](const FrameChange& change) {
    resized = change.resized;
    EXPECT_TRUE(Same(change.changed, RECT{0, 0, 9, 6}));
    EXPECT_EQ(change.pixels[(4 * 9 + 6) * 3], 0) << "the larger picture is black";
  });
  EXPECT_TRUE(resized);
}

// The change comes also as runs of changed rows, each as wide as its own rows' changes, so
// that rows between them are not uploaded; too many runs make the one rectangle around them.
TEST(PublishedFrameTest, ChangedRowsComeAsRunsOfTheirOwnWidth) {
  PublishedFrame frame(PictureSize{40, 80});
  Bitmap picture(40, 80, RowOrder::TopDown, false);
  const RECT whole{0, 0, 40, 80};
  picture.SetPixel(3, 2, RGB(1, 1, 1));
  picture.SetPixel(5, 3, RGB(1, 1, 1));
  ASSERT_TRUE(Put(frame, picture, whole));
  // A second put before the take joins the first.
  picture.SetPixel(30, 20, RGB(2, 2, 2));
  ASSERT_FALSE(Put(frame, picture, whole));
  std::vector<RECT> areas;
  RECT changed{};
  frame.Take([&](const FrameChange& change) {
    areas.assign(change.areas.begin(), change.areas.end());
    changed = change.changed;
  });
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_TRUE(Same(areas[0], RECT{3, 2, 6, 4}));
  EXPECT_TRUE(Same(areas[1], RECT{30, 20, 31, 21}));
  EXPECT_TRUE(Same(changed, RECT{3, 2, 31, 21}));

  // Every other row: more runs than are kept apart.
  for (int y = 0; y < 80; y += 2) picture.SetPixel(1, y, RGB(7, 7, 7));
  ASSERT_TRUE(Put(frame, picture, whole));
  frame.Take([&](const FrameChange& change) { areas.assign(change.areas.begin(), change.areas.end()); });
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_TRUE(Same(areas[0], RECT{1, 0, 2, 79}));
}

// A row copy finds its changed ends sixteen or eight bytes at a time: every length around
// those sizes and a few of their multiples, with the differences at every distance from the
// row's ends and from each other.
TEST(ChangedBytesTest, CopiesFromTheFirstDifferenceToTheLast) {
  for (std::size_t bytes = 1; bytes <= 72; ++bytes) {
    for (std::size_t first = 0; first < bytes; ++first) {
      for (std::size_t last = first + 1; last <= bytes; ++last) {
        std::vector<std::uint8_t> kept(bytes, 7);
        std::vector<std::uint8_t> fresh(bytes, 7);
        fresh[first] = 8;
        fresh[last - 1] = 9;
        const ChangedBytes changed = CopyChangedBytes(kept.data(), fresh.data(), bytes);
        ASSERT_EQ(changed.first, first) << bytes << " bytes, " << first << ".." << last;
        ASSERT_EQ(changed.last, last) << bytes << " bytes, " << first << ".." << last;
        ASSERT_EQ(kept, fresh);
      }
    }
    std::vector<std::uint8_t> kept(bytes, 3);
    const std::vector<std::uint8_t> fresh(bytes, 3);
    const ChangedBytes none = CopyChangedBytes(kept.data(), fresh.data(), bytes);
    EXPECT_EQ(none.first, none.last);
  }
}

}  // namespace
}  // namespace bl::cli
