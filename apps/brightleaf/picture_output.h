// The picture options of the commands that write the panel's picture (`render`, `sheet`, and
// the snapshots of `today --headless`):
//
//   --zoom N                         every pixel an N × N block (1 to 8)
//   --grey BITS                      a grey PNG of 1, 2, 4 or 8 bits (Rec. 709 luma)
//   --dither none|ordered|floyd-steinberg   how grey levels are chosen (default
//                                    floyd-steinberg below 8 bits, none at 8)
//   --rotate 0|90|180|270            turned clockwise, for displays mounted on their side
//
// The picture is zoomed first, then turned, then made grey, so that a dither works on the
// pixels the display shows.
#pragma once

#include <filesystem>
#include <span>
#include <thread>

#include "command_line.h"
#include "graphics/picture_conversion.h"
#include "platform/gdi.h"
#include "platform/result.h"

namespace bl::cli {

inline constexpr OptionRule kZoomOption{"zoom", OptionArgument::Required};
inline constexpr OptionRule kGreyOption{"grey", OptionArgument::Required};
inline constexpr OptionRule kDitherOption{"dither", OptionArgument::Required};
inline constexpr OptionRule kRotateOption{"rotate", OptionArgument::Required};

struct PictureOptions {
  int zoom = 1;
  int greyBits = 0;  // 0: a colour PNG
  DitherMode dither = DitherMode::None;
  int rotation = 0;  // degrees clockwise
};

// Reads --zoom alone (1 when absent); the reason names the option.
Expected<int> ReadZoomOption(const ParsedArguments& arguments);
// Reads every picture option the arguments carry; --dither needs --grey.
Expected<PictureOptions> ReadPictureOptions(const ParsedArguments& arguments);

// The picture as the options make it: zoomed and turned (still colour).
HBITMAP ShapePicture(const Bitmap& picture, const PictureOptions& options);
// Writes the picture as the options say, colour or grey.
Status WritePicture(const Bitmap& picture, const PictureOptions& options,
                    const std::filesystem::path& path);

// WritePicture on a thread of its own, so that the caller can go on meanwhile (the render
// command stops its item while the picture is compressed). When no thread can be had the
// picture is written at once, in the caller's thread. The writer owns its share of the
// picture; Finish waits for the write and tells how it went, and so does the destructor.
class PictureWriter {
 public:
  PictureWriter(HBITMAP picture, const PictureOptions& options, std::filesystem::path path);
  PictureWriter(const PictureWriter&) = delete;
  PictureWriter& operator=(const PictureWriter&) = delete;
  ~PictureWriter();

  Status Finish();

 private:
  void Write();

  HBITMAP picture_;
  PictureOptions options_;
  std::filesystem::path path_;
  Status written_;  // set by the writing thread before it ends
  std::thread thread_;
};

}  // namespace bl::cli
