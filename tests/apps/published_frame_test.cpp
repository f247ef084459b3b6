// The frame both window presenters keep: a picture put is compared with the kept one only
// inside the area its publisher says may differ, and the window's thread is woken once for
// the changes that gather until it takes them.
#include "window_shared/published_frame.h"

#include <gtest/gtest.h>

namespace bl::cli {
namespace {

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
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

  EXPECT_FALSE(frame.Put(picture, whole)) << "black, as the frame starts";
  picture.SetPixel(2, 1, RGB(10, 20, 30));
  EXPECT_FALSE(frame.Put(picture, RECT{4, 0, 8, 6})) << "the change lies outside the area";
  EXPECT_FALSE(frame.Put(picture, RECT{20, 20, 30, 30})) << "an area off the picture";
  EXPECT_TRUE(frame.Put(picture, RECT{0, 0, 4, 3}));
  picture.SetPixel(6, 4, RGB(1, 2, 3));
  EXPECT_FALSE(frame.Put(picture, RECT{-5, -5, 50, 50})) << "a change already waits";
  EXPECT_TRUE(Same(TakeChanged(frame), RECT{2, 1, 7, 5}));
  EXPECT_FALSE(frame.Take([](const FrameChange&) {})) << "nothing waits after a take";

  // What was put is kept: the same picture again is no change.
  EXPECT_FALSE(frame.Put(picture, whole));
  // A new size is taken whole, whatever the area.
  Bitmap larger(9, 6, RowOrder::TopDown, false);
  EXPECT_TRUE(frame.Put(larger, RECT{}));
  bool resized = false;
  frame.Take([&](const FrameChange& change) {
    resized = change.resized;
    EXPECT_TRUE(Same(change.changed, RECT{0, 0, 9, 6}));
    EXPECT_EQ(change.pixels[(4 * 9 + 6) * 3], 0) << "the larger picture is black";
  });
  EXPECT_TRUE(resized);
}

}  // namespace
}  // namespace bl::cli
