// Images, image buttons, buttons, the power-on button, program icons and rounded rectangles.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "platform/shell.h"
#include "skin/buttons.h"
#include "skin/tokenizer.h"

namespace bl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The two colours mark the halves of the test pictures, so a single pixel read later tells which
// half of a source was drawn there.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// A PNG of w × h pixels: the left half in `left`, the right half in `right`, all opaque, or
// with alpha 0 where `clearFrom` says (x >= clearFrom).
void WriteTestPng(const fs::path& path, int w, int h, COLORREF left, COLORREF right,
                  int clearFrom = 1 << 30) {
  // The folder is made first, so a caller may name one that does not exist yet, such as the deep
  // icon theme path in ShortcutTest.
  fs::create_directories(path.parent_path());
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // With a width of 40, columns 0 to 19 take the left colour and 20 to 39 the right one; an
      // odd width gives its extra column to the right half.
      const COLORREF c = x < w / 2 ? left : right;
      // The four bytes go in as red, green, blue, alpha, which is the order PNG_FORMAT_RGBA below
      // tells libpng to expect.
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(GetRValue(c)),
                                   static_cast<std::uint8_t>(GetGValue(c)),
                                   static_cast<std::uint8_t>(GetBValue(c)),
                                   static_cast<std::uint8_t>(x >= clearFrom ? 0 : 255)});
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  // A row stride of 0 makes libpng assume rows packed without padding, as the loop above lays them
  // out. ASSERT_TRUE leaves only this helper on failure, so the calling test runs on without its
  // picture.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr))
      << image.message;
}

// The edges become a vector so that one matcher or one EXPECT_EQ compares all four, and a failure
// prints them together.
std::vector<int> RectOf(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// Puts one picture in the image folder and one directly in the skins folder, so tests can tell
// which folder a name was looked up in.
class ImageCommandTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // Replacement is on after the options loader; the tests pick their flags per image.
    state_->skin.style.useReplacement = 0;
    // The width is twice the height: an image button takes the left 20 columns as its normal face
    // and the right 20 as its pressed face.
    WriteTestPng(root_ / "skins" / "images" / "button.png", 40, 20, kRed, kBlue);
    WriteTestPng(root_ / "skins" / "plain.png", 4, 4, kRed, kRed);
  }
};

TEST(ApplyImageFlagsTest, LettersSetTheTwoSwitches) {
  struct Case {
    const wchar_t* flags;
    int transparency;
    int replacement;
  };
  // The order of the letters does not matter, other letters are passed over, and a capital T does
  // not count as t.
  const Case cases[] = {{L"tr", 1, 1}, {L"rt", 1, 1}, {L"t", 1, 0}, {L"r", 0, 1},
                        {L"", 0, 0},   {L"xyz", 0, 0}, {L"T", 0, 0}};
  for (const Case& c : cases) {
    DrawingStyle style;
    // Both switches start at 7, a value no case expects, so a 0 in the results proves that the
    // function wrote it and did not merely leave the field alone.
    style.useTransparency = 7;
    style.useReplacement = 7;
    EXPECT_EQ(ApplyImageFlags(style, c.flags), 1);
    EXPECT_EQ(style.useTransparency, c.transparency) << c.flags;
    EXPECT_EQ(style.useReplacement, c.replacement) << c.flags;
  }
}

TEST_F(ImageCommandTest, ImagePathsComeFromTheImageFolderOrTheConfiguration) {
  // The path ends at the first comma. It is also taken relative to the skins folder and not to the
  // image folder, or the result would hold "images" twice.
  SetConfig(L"image", L"logo", L"images\\button.png,ignored");
  // A leading backslash makes the path absolute, so neither the base path nor the image folder is
  // put in front of it.
  SetConfig(L"image", L"absolute", L"\\skins\\plain.png");
  WriteSkin(
      "image,1,2,plain.png,\n"                   // no folder yet: a doubled backslash
      "options,imagedir,images\n"
      "offset,10,100\n"
      "image,1,2,button.png,tr\n"
      "image,0,0,%logo%,\n"
      "image,0,0,%absolute%,\n"
      "image,0,0,%missing%,\n"
      "image,0,0,nosuchfile.png,\n");
  FullRender();
  const std::vector<std::string> images = Ops("image");
  // Six image lines give four drawings: the unknown %missing% and the file that does not exist
  // draw nothing and do not stop the render.
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(TraceString(images[0], "path"), "\\skins\\\\plain.png");
  EXPECT_EQ(TraceString(images[1], "path"), "\\skins\\images\\button.png");
  // The offset (10, 100) is added to the line's (1, 2), and the size comes from the picture
  // itself.
  EXPECT_NE(images[1].find("\"x\":11,\"y\":102,\"w\":40,\"h\":20"), std::string::npos) << images[1];
  EXPECT_EQ(TraceString(images[2], "path"), "\\skins\\images\\button.png");
  EXPECT_EQ(TraceString(images[3], "path"), "\\skins\\plain.png");
  // The images drawn later at (10, 100) cover this pixel as well, but their left parts are red
  // too, so the check holds whichever was painted last.
  EXPECT_EQ(GetPixel(*target_, 11, 102), kRed);
  // The last image line's empty flags switched both off for later images.
  EXPECT_EQ(state_->skin.style.useTransparency, 0);
  EXPECT_EQ(state_->skin.style.useReplacement, 0);
}

// Skins were written for a file system that ignores letter case: the base path, the skin's
// name, the image folder and the image names may each be spelt otherwise than the files.
TEST_F(ImageCommandTest, SkinSpellingFoldersAndImagesInOtherCasesDrawsEverything) {
  SetConfig(L"", L"BasePath", L"\\SKINS");
  SetConfig(L"", L"skin", L"Test.SKN");
  WriteSkin(
      "options,imagedir,Images\n"
      "image,0,0,BUTTON.png,\n"             // the PNG loader
      "image,0,30,..\\PLAIN.PNG,\n"          // the shell's loader, one folder up
      "image,0,60,..\\..\\..\\..\\plain.png,\n");  // ".." never leaves the device root
  FullRender();
  const std::vector<std::string> images = Ops("image");
  // The third image is clamped to the root, where there is no plain.png; the fixture's copy lies
  // one folder below, so only two images are drawn.
  ASSERT_EQ(images.size(), 2u);
  // The traced path keeps the skin's own spelling and its unresolved "..", so it does not show
  // which file was opened; the pixels below do.
  EXPECT_EQ(TraceString(images[0], "path"), "\\SKINS\\Images\\BUTTON.png");
  EXPECT_EQ(TraceString(images[1], "path"), "\\SKINS\\Images\\..\\PLAIN.PNG");
  EXPECT_EQ(GetPixel(*target_, 1, 1), kRed);
  EXPECT_EQ(GetPixel(*target_, 30, 1), kBlue);
  EXPECT_EQ(GetPixel(*target_, 1, 31), kRed);
}

TEST_F(ImageCommandTest, ImageFlagsStayInTheSharedStyle) {
  WriteSkin("image,0,0,plain.png,tr\n");
  FullRender();
  // The flags are written into the style held by the state, not into a copy for the one image, so
  // they can still be read after the render has ended.
  EXPECT_EQ(state_->skin.style.useTransparency, 1);
  EXPECT_EQ(state_->skin.style.useReplacement, 1);
}

TEST_F(ImageCommandTest, ImageButtonMakesAPressedImageRecordAndAButton) {
  WriteSkin(
      "options,imagedir,images\n"
      "offset,0,100\n"
      "region,3,0,0\n"
      "imagebutton,10,5,button.png,,4,4,2,7,-1\n"
      "imagebutton,10,5,missing.png,,4,4,2\n"
      "endregion,3,0\n");
  FullRender();
  const auto& buttons = Region(3).buttons;
  // The first line makes two records and the line with the missing picture makes none. Lists run
  // newest first, so the button at index 0 was added after its pressed image at index 1.
  ASSERT_EQ(buttons.size(), 2u);
  const ButtonRecord& button = buttons[0];
  const ButtonRecord& pressed = buttons[1];
  // The width is half of the picture, 40 / 2 = 20, and the offset moves y from 5 to 105. The
  // pressed record covers the same rectangle.
  EXPECT_THAT(RectOf(button.rect), ElementsAre(10, 105, 30, 125));
  EXPECT_EQ(button.targetRegion, 4);
  EXPECT_EQ(button.type, 4);
  EXPECT_EQ(buttons.Parameter(button), L"2");
  // After the parameter come the region marks: 7 marks region 7, while -1 marks no region and asks
  // for a full redraw instead.
  EXPECT_EQ(button.regionMarks[7], 1);
  EXPECT_EQ(button.fullRedraw, 1);

  EXPECT_THAT(RectOf(pressed.rect), ElementsAre(10, 105, 30, 125));
  EXPECT_EQ(pressed.type, kPressedImageButton);
  EXPECT_EQ(pressed.targetRegion, -1);
  // This parameter is not from the skin line: it is the number of the stored bitmap, which
  // PressedBitmap finds for the record.
  EXPECT_EQ(buttons.Parameter(pressed), L"1");
  EXPECT_EQ(pressed.fullRedraw, 0);
  EXPECT_EQ(pressed.frameOnPress, 0);
  const HBITMAP& pressedBitmap = buttons.PressedBitmap(pressed);
  ASSERT_TRUE(pressedBitmap);
  EXPECT_EQ(pressedBitmap->Width(), 20);
  // Column 5 of the pressed bitmap is column 25 of the source, in its blue half.
  EXPECT_EQ(pressedBitmap->Pixel(5, 5), kBlue);
  // Only the normal half is on the surface.
  EXPECT_EQ(GetPixel(*target_, 15, 110), kRed);
  // Had the whole strip been drawn at x = 10, this pixel would show source column 25 and be blue.
  EXPECT_EQ(GetPixel(*target_, 35, 110), kBackgroundColor);

  // Handle numbers go on counting; the old records went with the full render.
  FullRender();
  ASSERT_EQ(Region(3).buttons.size(), 2u);
  EXPECT_EQ(Region(3).buttons.Parameter(Region(3).buttons[1]), L"2");
}

// ---- Buttons ------------------------------------------------------------------------------

struct ButtonCase {
  // The text that follows "button," in a skin line.
  const wchar_t* definition;
  std::vector<int> rect;
  int target;
  int type;
  const wchar_t* parameter;
  // The numbers of the marked regions in ascending order, whatever order the definition names them
  // in.
  std::vector<int> marks;
  int fullRedraw;
  int frameOnPress;
};

TEST_F(ImageCommandTest, DefineButtonReadsTheWholeDefinition) {
  SetConfig(L"shortcut", L"calc", L"\\Windows\\calc.exe,Calculator");
  // Positions are relative to the origin (5, 100): 10,20,30,40 becomes left 15, top 120, right 15
  // + 30 = 45, bottom 120 + 40 = 160. A mark of 25 is out of range and dropped. Only the exact
  // ending "-highlight" is cut off and turns on the frame. "%calc" yields the shortcut's path
  // without its name, an unknown name yields an empty text, and a lone "%" stays. Quotes protect a
  // comma, a 5 behind an empty field marks nothing, and missing numbers count as 0.
  const ButtonCase cases[] = {
      {L"10,20,30,40,2,1,param,3,-1,25,0", {15, 120, 45, 160}, 2, 1, L"param", {0, 3}, 1, 0},
      {L"0,0,5,5,-1,0,notes.txt-highlight", {5, 100, 10, 105}, -1, 0, L"notes.txt", {}, 0, 1},
      {L"0,0,5,5,-1,0,-highlight", {5, 100, 10, 105}, -1, 0, L"", {}, 0, 1},
      {L"0,0,5,5,-1,0,a-highligh", {5, 100, 10, 105}, -1, 0, L"a-highligh", {}, 0, 0},
      {L"0,0,5,5,-1,0,%calc", {5, 100, 10, 105}, -1, 0, L"\\Windows\\calc.exe", {}, 0, 0},
      {L"0,0,5,5,-1,0,%calc-highlight", {5, 100, 10, 105}, -1, 0, L"\\Windows\\calc.exe", {}, 0, 1},
      {L"0,0,5,5,-1,0,%nosuch", {5, 100, 10, 105}, -1, 0, L"", {}, 0, 0},
      {L"0,0,5,5,-1,0,%", {5, 100, 10, 105}, -1, 0, L"%", {}, 0, 0},
      {L"0,0,5,5,-1,6,\"var3=4,x\",,5", {5, 100, 10, 105}, -1, 6, L"var3=4,x", {}, 0, 0},
      {L"1,2", {6, 102, 6, 102}, 0, 0, L"", {}, 0, 0},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.definition));
    // The list is emptied for each case, so the size check below sees only the record just
    // defined.
    ReleaseRegionButtons(*state_, 6);
    // A new zero-filled buffer for each case keeps the tail of a longer earlier definition from
    // being read as part of this one.
    std::array<wchar_t, kSkinLineChars> line{};
    CopyText(line, c.definition);
    EXPECT_EQ(DefineButton(*state_, line.data(), line.data() + line.size(), POINT{5, 100}, {}, L"", 6), 1);
    ASSERT_EQ(Region(6).buttons.size(), 1u);
    const ButtonRecord& button = Region(6).buttons[0];
    EXPECT_EQ(RectOf(button.rect), c.rect);
    EXPECT_EQ(button.targetRegion, c.target);
    EXPECT_EQ(button.type, c.type);
    EXPECT_EQ(Region(6).buttons.Parameter(button), c.parameter);
    std::vector<int> marks;
    for (int n = 0; n < kRegionCount; ++n) {
      if (button.regionMarks[static_cast<std::size_t>(n)]) marks.push_back(n);
    }
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ(button.fullRedraw, c.fullRedraw);
    EXPECT_EQ(button.frameOnPress, c.frameOnPress);
  }
}

TEST_F(ImageCommandTest, ButtonsGoToTheCurrentRegionNewestFirst) {
  WriteSkin(
      "offset,50,50\n"
      "button,0,0,5,5,-1,0,outside\n"
      "region,2,0,0\n"
      "button,0,0,5,5,-1,0,first\n"
      "poweron,-1,13,var1_1\n"
      "button,0,0,5,5,-1,0,second\n"
      "endregion,2,0\n");
  FullRender();
  // The button before the region block is not counted here; it went to the outside region, checked
  // at the end of this part.
  ASSERT_EQ(Region(2).buttons.size(), 3u);
  EXPECT_EQ(Region(2).buttons.Parameter(Region(2).buttons[0]), L"second");
  const ButtonRecord& power = Region(2).buttons[1];
  EXPECT_THAT(RectOf(power.rect), ElementsAre(-10, -10, -9, -9));  // the offset does not apply
  EXPECT_EQ(power.type, 13);
  EXPECT_EQ(Region(2).buttons.Parameter(power), L"var1_1");
  EXPECT_EQ(Region(kOutsideRegion).buttons.size(), 1u);

  // A region update of region 2 replaces its buttons, the power-on button included.
  WriteSkin("region,2,0,0\nbutton,0,0,5,5,-1,0,again\nendregion,2,0\n");
  // A region update draws only blocks of pending regions; without this mark the new block would be
  // passed over and the old three buttons would stay.
  Region(2).pending = 1;
  RegionUpdate();
  ASSERT_EQ(Region(2).buttons.size(), 1u);
  EXPECT_EQ(Region(2).buttons.Parameter(Region(2).buttons[0]), L"again");
  // The new skin has no button outside a block, yet the old one survives, because a region update
  // leaves the outside region's list alone.
  EXPECT_EQ(Region(kOutsideRegion).buttons.size(), 1u);
}

// ---- Shortcuts ------------------------------------------------------------------------------

class ShortcutTest : public ImageCommandTest {
 protected:
  void SetUp() override {
    ImageCommandTest::SetUp();
    // Icon lookup is pointed at the fixture's folders, so themes installed on the machine running
    // the tests cannot change the results.
    setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "share").c_str(), 1);
    // The picture is opaque up to column 39 and clear from 40 on, which the mask test relies on.
    WriteTestPng(root_ / "share" / "icons" / "hicolor" / "48x48" / "apps" / "calc.png", 48, 48,
                 kRed, kBlue, 40);
    WriteTestPng(root_ / "share" / "pixmaps" / "notes.png", 8, 4, kBlue, kBlue);
    // Two decoys come before the right line: an Icon key in another section and one with a
    // language suffix. Spaces around the equals sign must be accepted.
    WriteDeviceFile("apps/calc.desktop",
                    "[Desktop Action new]\nIcon=wrong\n[Desktop Entry]\nName=Calc\n"
                    "Icon[de]=falsch\nIcon = calc\n");
    WriteDeviceFile("apps/notes.desktop", "[Desktop Entry]\nIcon=notes\n");
    // Here Icon holds a full path of the host file system, which is used directly and not looked
    // up as a theme name.
    WriteDeviceFile("apps/absolute.desktop",
                    "[Desktop Entry]\nIcon=" + (root_ / "skins" / "plain.png").string() + "\n");
    WriteDeviceFile("apps/none.desktop", "[Desktop Entry]\nName=None\n");
    WriteDeviceFile("apps/unknown.desktop", "[Desktop Entry]\nIcon=nosuchicon\n");
    WriteDeviceFile("apps/readme.txt", "not a picture");
  }
};

TEST_F(ShortcutTest, IconsComeFromLaunchersThemesAndImageFiles) {
  struct Case {
    const wchar_t* path;
    IconSize size;
    bool found;
    COLORREF centre;  // colour at (side / 4, side / 2)
  };
  // The rows cover a theme icon at both sizes, the pixmaps folder, an absolute path and a plain
  // picture; the failures cover a launcher without an icon, an unknown icon name, a file that is
  // no picture, a missing file and a path leading above the device root.
  const Case cases[] = {
      {L"\\skins\\apps\\calc.desktop", IconSize::Large, true, kRed},
      {L"\\skins\\apps\\calc.desktop", IconSize::Small, true, kRed},
      {L"\\skins\\apps\\notes.desktop", IconSize::Large, true, kBlue},
      {L"\\skins\\apps\\absolute.desktop", IconSize::Large, true, kRed},
      {L"\\skins\\images\\button.png", IconSize::Large, true, kRed},
      {L"\\skins\\apps\\none.desktop", IconSize::Large, false, 0},
      {L"\\skins\\apps\\unknown.desktop", IconSize::Large, false, 0},
      {L"\\skins\\apps\\readme.txt", IconSize::Large, false, 0},
      {L"\\skins\\apps\\missing.exe", IconSize::Large, false, 0},
      {L"\\..\\outside.png", IconSize::Large, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    const Expected<HICON> icon = GetFileIcon(state_->files, c.path, c.size);
    ASSERT_EQ(icon.has_value(), c.found) << (icon ? "" : icon.error());
    if (!c.found) {
      // A failure must carry a message, since the caller has nothing else to report.
      EXPECT_FALSE(icon.error().empty());
      continue;
    }
    const int side = c.size == IconSize::Small ? kSmallIconSide : kLargeIconSide;
    ASSERT_EQ((*icon)->color->Width(), side);
    ASSERT_EQ((*icon)->mask->Height(), side);
    // A quarter of the way across lies in the left half of each picture, so calc.png and
    // button.png must give red here; the middle row stays clear of the margins of wide pictures.
    EXPECT_EQ((*icon)->color->Pixel(side / 4, side / 2), c.centre);
    EXPECT_EQ((*icon)->mask->Pixel(side / 4, side / 2), RGB(0, 0, 0));
  }
}

TEST_F(ShortcutTest, IconMaskFollowsAlphaAndMargins) {
  // calc.png is transparent from x = 40 of 48 on; notes.png is twice as wide as high.
  const Expected<HICON> calc = GetFileIcon(state_->files, L"\\skins\\apps\\calc.desktop", IconSize::Large);
  ASSERT_TRUE(calc);
  // Scaling 48 columns to 32 puts column 31 at about source column 46, past the clear edge at 40.
  // White in the mask means transparent, and the colour there is black.
  EXPECT_EQ((*calc)->mask->Pixel(31, 16), RGB(255, 255, 255));
  EXPECT_EQ((*calc)->color->Pixel(31, 16), RGB(0, 0, 0));
  const Expected<HICON> notes = GetFileIcon(state_->files, L"\\skins\\apps\\notes.desktop", IconSize::Large);
  ASSERT_TRUE(notes);
  // The 8 by 4 picture is scaled to 32 by 16, which leaves 16 of the 32 rows as margin. Row 2
  // falls in the margin and row 16 in the picture.
  EXPECT_EQ((*notes)->mask->Pixel(16, 2), RGB(255, 255, 255));   // top margin
  EXPECT_EQ((*notes)->mask->Pixel(16, 16), RGB(0, 0, 0));
}

TEST_F(ShortcutTest, ShortcutDrawsTheIconAndSetsTheNameText) {
  // Only the first comma separates path and name, so the name keeps its own comma.
  SetConfig(L"shortcut", L"calc", L"\\skins\\apps\\calc.desktop,Calculator, the big one");
  SetConfig(L"shortcut", L"readme", L"\\skins\\apps\\readme.txt,Read me");
  WriteSkin(
      "offset,100,50\n"
      "shortcut,10,20,calc,s\n"
      "text,0,0,[name],l\n"
      "shortcut,0,0,readme,l\n"
      "text,0,0,[name],l\n"
      "shortcut,0,0,missing,l\n"
      "text,0,0,[name],l\n"
      "shortcut,40,0,calc,l\n");
  FullRender();
  // The readme shortcut has no icon but still sets the name. The unknown shortcut leaves the name
  // as it was, hence the repeated text.
  EXPECT_THAT(Texts(), ElementsAre("Calculator, the big one", "Read me", "Read me"));
  const std::vector<std::string> icons = Ops("icon");
  // Of the four shortcut lines only the two for calc draw an icon.
  ASSERT_EQ(icons.size(), 2u);
  // The offset (100, 50) plus (10, 20) gives (110, 70); the letter s asks for 16 pixels a side and
  // l for 32.
  EXPECT_NE(icons[0].find("\"x\":110,\"y\":70,\"w\":16,\"h\":16"), std::string::npos) << icons[0];
  EXPECT_NE(icons[1].find("\"x\":140,\"y\":50,\"w\":32,\"h\":32"), std::string::npos) << icons[1];
  EXPECT_EQ(GetPixel(*target_, 112, 78), kRed);
}

// ---- Rounded rectangles ---------------------------------------------------------------------

TEST_F(ImageCommandTest, DrawRoundRectWithOffsetAndFill) {
  WriteSkin(
      "offset,10,10\n"
      "draw,roundrect,0,0,50,6,255_0_0,f\n"
      "draw,roundrect,0,20,50,30,0_0_255,h\n"
      "draw,circle,0,0,5,5,0_0_0,f\n");
  FullRender();
  const std::vector<std::string> shapes = Ops("roundrect");
  // The circle line names a shape that adds no rounded rectangle to the trace, and the render goes
  // on.
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_NE(shapes[0].find("\"rect\":[10,10,60,16],\"ellipse\":[4,4]"), std::string::npos) << shapes[0];
  // The numbers in the line are x, y, width and height: y runs from 20 + 10 = 30 to 30 + 30 = 60.
  EXPECT_NE(shapes[1].find("\"rect\":[10,30,60,60],\"ellipse\":[6,6]"), std::string::npos) << shapes[1];
  EXPECT_EQ(GetPixel(*target_, 30, 13), kRed);
  EXPECT_EQ(GetPixel(*target_, 30, 45), kBackgroundColor);  // hollow inside
  // This pixel is on the top edge, far enough from the corners that the rounding does not reach
  // it.
  EXPECT_EQ(GetPixel(*target_, 30, 30), kBlue);
}

}  // namespace
}  // namespace bl::testing
