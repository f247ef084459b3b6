/*
 * Checks the JSON lines that drawing leaves in a trace, from the quoting of single strings up to
 * whole drawing calls. A TraceRecord is built by chained calls and appended to a DrawTrace, which
 * gives the records back as separate lines or as one text. Drawing functions append their own
 * record while a trace is attached to their context with SetDrawTrace, and stop once it is
 * detached. Expected lines are mostly compared character by character, so key order, spacing and
 * number format are part of what is held fixed.
 */
#include "platform/draw_trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "font_fixture.h"
#include "platform/gdi.h"

namespace bl {
namespace {

using testing::Canvas;
using testing::Describe;
using testing::TestFonts;

TEST(TraceJson, StringsAreQuotedEscapedUtf8) {
  struct Case {
    std::wstring text;
    std::string json;
  };
  const Case cases[] = {
      {L"plain", "\"plain\""},
      {L"a\"b\\c", "\"a\\\"b\\\\c\""},
      {L"\n\t\r\b\f\x01\x1f", "\"\\n\\t\\r\\b\\f\\u0001\\u001f\""},
      {L"\u00e4\u20ac", "\"\xc3\xa4\xe2\x82\xac\""},
      {L"\U0001F600", "\"\xf0\x9f\x98\x80\""},
      {std::wstring(1, static_cast<wchar_t>(0xD800)), "\"\xef\xbf\xbd\""},  // not a scalar value
      {std::wstring(1, static_cast<wchar_t>(0x110000)), "\"\xef\xbf\xbd\""},
      {L"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonQuote(c.text), c.json);
  // The byte FF cannot occur in UTF-8 and is replaced by U+FFFD, while the valid two-byte
  // character before it passes through unchanged.
  EXPECT_EQ(JsonQuoteUtf8("caf\xc3\xa9 \xff"), "\"caf\xc3\xa9 \xef\xbf\xbd\"");
}

TEST(TraceRecords, OtherLayersAppendTheirOwnRecords) {
  DrawTrace trace;
  trace.Append(TraceRecord("render").Int("mode", 1));
  trace.Append(TraceRecord("image")
                   .Text("path", L"\\skins\\demo\\moon.png")
                   .Int("x", 3)
                   .Int("y", -4)
                   .Int("w", 10)
                   .Int("h", 12)
                   .Real("angle", 12.5));
  // JSON has no notation for NaN, so Real writes null, just as Null does.
  trace.Append(TraceRecord("odd").Real("nan", std::nan("")).Null("none").Utf8("u", "\xc3\xa4"));
  const std::vector<std::string> lines = trace.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"op":"render","mode":1})");
  EXPECT_EQ(lines[1], R"({"op":"image","path":"\\skins\\demo\\moon.png","x":3,"y":-4,"w":10,"h":12,"angle":12.5})");
  EXPECT_EQ(lines[2], "{\"op\":\"odd\",\"nan\":null,\"none\":null,\"u\":\"\xc3\xa4\"}");
  // The text ends with a newline after the last record too, so it can be extended by simple
  // appending.
  EXPECT_EQ(trace.Text(), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
  trace.Clear();
  EXPECT_EQ(trace.Size(), 0u);
}

TEST(TraceRecords, EachPrimitiveAppendsOneLine) {
  struct Case {
    const char* name;
    std::function<void(DeviceContext&, DeviceContext& source)> draw;
    std::string expected;
  };
  // Rectangles are written as left, top, right, bottom, so a copy's size is turned into far edges:
  // x 2 with width 4 gives 6, and y 3 with height 5 gives 8. Colours are written as RRGGBB, and a
  // null brush or pen as null.
  const std::vector<Case> cases = {
      {"fill", [](DeviceContext& dc, DeviceContext&) { FillRect(dc, RECT{1, 2, 3, 4}, CreateSolidBrush(RGB(0x12, 0x34, 0x56))); },
       R"({"op":"fill","rect":[1,2,3,4],"color":"123456"})"},
      {"fill null", [](DeviceContext& dc, DeviceContext&) { FillRect(dc, RECT{1, 2, 3, 4}, GetStockBrush(NULL_BRUSH)); },
       R"({"op":"fill","rect":[1,2,3,4],"color":null})"},
      {"rect",
       [](DeviceContext& dc, DeviceContext&) {
         SelectObject(dc, CreatePen(PS_SOLID, 2, RGB(255, 0, 0)));
         SelectObject(dc, GetStockBrush(NULL_BRUSH));
         Rectangle(dc, 0, 1, 10, 11);
       },
       R"({"op":"rect","rect":[0,1,10,11],"pen":"ff0000","penWidth":2,"brush":null})"},
      {"roundrect",
       [](DeviceContext& dc, DeviceContext&) {
         // No pen is selected, so the expected line also fixes the pen a new context starts with:
         // black, one pixel wide.
         SelectObject(dc, CreateSolidBrush(RGB(0, 0, 255)));
         RoundRect(dc, 5, 6, 50, 13, 6, 6);
       },
       R"({"op":"roundrect","rect":[5,6,50,13],"ellipse":[6,6],"pen":"000000","penWidth":1,"brush":"0000ff"})"},
      {"line",
       [](DeviceContext& dc, DeviceContext&) {
         MoveToEx(dc, 1, 2, nullptr);
         LineTo(dc, 7, 9);
       },
       R"({"op":"line","from":[1,2],"to":[7,9],"color":"000000","width":1})"},
      {"polygon",
       [](DeviceContext& dc, DeviceContext&) {
         // A null pen is recorded with width 0. The white brush in the expected line is the
         // default, as none is selected.
         SelectObject(dc, GetStockPen(NULL_PEN));
         const POINT points[] = {{0, 0}, {9, 0}, {4, 8}};
         Polygon(dc, points);
       },
       R"({"op":"polygon","points":[[0,0],[9,0],[4,8]],"pen":null,"penWidth":0,"brush":"ffffff"})"},
      {"pixel", [](DeviceContext& dc, DeviceContext&) { SetPixel(dc, 3, 4, RGB(1, 2, 3)); },
       R"({"op":"pixel","x":3,"y":4,"color":"010203"})"},
      {"blit", [](DeviceContext& dc, DeviceContext& source) { BitBlt(dc, 2, 3, 4, 5, source, 1, 1, SRCCOPY); },
       R"({"op":"blit","rect":[2,3,6,8],"src":[1,1,5,6]})"},
      {"transparent blit",
       [](DeviceContext& dc, DeviceContext& source) { TransparentBlt(dc, 0, 0, 8, 8, source, 0, 0, 4, 4, RGB(255, 0, 255)); },
       R"({"op":"blit","rect":[0,0,8,8],"src":[0,0,4,4],"key":"ff00ff"})"},
      // Copies placed at the end of the int range record their true far edges.
      {"blit at the int limit",
       [](DeviceContext& dc, DeviceContext& source) { BitBlt(dc, 2147483647, 0, 8, 8, source, 2147483647, -5, SRCCOPY); },
       R"({"op":"blit","rect":[2147483647,0,2147483655,8],"src":[2147483647,-5,2147483655,3]})"},
      {"transparent blit at the int limit",
       [](DeviceContext& dc, DeviceContext& source) {
         // The far edges need more than 32 bits: 2147483647 + 2147483647 = 4294967294. The left
         // edge starts at the smallest int, and -2147483648 + 2147483647 = -1.
         TransparentBlt(dc, -2147483647 - 1, 2147483647, 2147483647, 2147483647, source, 2147483647, 2147483647,
                        2147483647, 2147483647, RGB(255, 0, 255));
       },
       R"({"op":"blit","rect":[-2147483648,2147483647,-1,4294967294],"src":[2147483647,2147483647,4294967294,4294967294],"key":"ff00ff"})"},
      {"icon",
       [](DeviceContext& dc, DeviceContext&) {
         HBITMAP color = CreateCompatibleBitmap(dc, 16, 16);
         HBITMAP mask = CreateCompatibleBitmap(dc, 16, 16);
         // DrawIcon is given just a position, so the 16 by 16 in the record has to come from the
         // icon's bitmaps.
         DrawIcon(dc, 4, 5, CreateIconIndirect(ICONINFO{mask, color}));
       },
       R"({"op":"icon","x":4,"y":5,"w":16,"h":16})"},
      {"text",
       [](DeviceContext& dc, DeviceContext&) {
         SetTextColor(dc, RGB(0xAB, 0xCD, 0xEF));
         RECT rect{10, 20, 110, 40};
         DrawText(dc, L"Sunny \"22\u00b0\"", rect, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
       },
       "{\"op\":\"text\",\"rect\":[10,20,110,40],\"text\":\"Sunny \\\"22\xc2\xb0\\\"\",\"color\":\"abcdef\"}"},
  };
  for (const Case& c : cases) {
    // A new canvas for each case keeps a pen, brush or text colour selected by one from showing up
    // in the next one's record.
    Canvas canvas(64, 64, RGB(255, 255, 255), &TestFonts());
    Canvas source(8, 8);
    DrawTrace trace;
    // Attached last, so that setting up the canvas cannot add a line to the count checked below.
    SetDrawTrace(*canvas.dc, &trace);
    c.draw(*canvas.dc, *source.dc);
    const std::vector<std::string> lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0], c.expected) << c.name;
  }
}

TEST(TraceRecords, MeasuringAndUntracedContextsAppendNothing) {
  Canvas canvas(64, 64, RGB(255, 255, 255), &TestFonts());
  SelectObject(*canvas.dc, CreateFontIndirect(Describe(L"DejaVu Sans", -12)));
  DrawTrace trace;
  SetDrawTrace(*canvas.dc, &trace);
  RECT rect{0, 0, 0, 0};
  // DT_CALCRECT makes DrawText measure without drawing, so it must leave no record. The same goes
  // for moving the pen position and for reading a pixel.
  DrawText(*canvas.dc, L"measure me", rect, DT_CALCRECT | DT_SINGLELINE);
  SIZE size;
  GetTextExtentPoint32(*canvas.dc, L"and me", &size);
  GetPixel(*canvas.dc, 1, 1);
  MoveToEx(*canvas.dc, 1, 1, nullptr);
  EXPECT_EQ(trace.Size(), 0u);

  TextOut(*canvas.dc, 2, 3, L"drawn");
  EXPECT_EQ(trace.Size(), 1u);
  SetDrawTrace(*canvas.dc, nullptr);
  TextOut(*canvas.dc, 2, 3, L"not traced");
  FillRect(*canvas.dc, RECT{0, 0, 5, 5}, GetStockBrush(BLACK_BRUSH));
  EXPECT_EQ(trace.Size(), 1u);
  // Searching backwards from position 0 can match at the very start or not at all, which makes
  // this a prefix test. The far edges are left out because they depend on the font's measurements.
  EXPECT_EQ(trace.Lines()[0].rfind(R"({"op":"text","rect":[2,3,)", 0), 0u) << trace.Lines()[0];
}

TEST(TraceRecords, ConcurrentAppendsKeepEveryLine) {
  DrawTrace trace;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes t while earlier threads are
    // still running.
    threads.emplace_back([&trace, t] {
      for (int i = 0; i < 250; ++i) trace.Append(TraceRecord("pixel").Int("x", t).Int("y", i));
    });
  }
  // Read while the writers may still be appending. The trace only grows here, so this snapshot can
  // be at most as long as the final text, which holds 4 * 250 = 1000 lines.
  std::size_t seenWhileWriting = trace.Text().size();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(trace.Size(), 1000u);
  EXPECT_LE(seenWhileWriting, trace.Text().size());
}

}  // namespace
}  // namespace bl
