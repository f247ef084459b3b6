/*
 * Reads the command line's picture options into one options value, then applies them when a
 * picture goes out as a PNG. Writing shapes the picture first, then picks the colour or the grey
 * writer. The same write can run on a thread of its own, whose result stays in the object until
 * that thread is joined.
 */
#include "picture_output.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/png_write.h"

namespace bl::cli {

Expected<int> ReadZoomOption(const ParsedArguments& arguments) {
  const std::optional<std::string> text = arguments.Value("zoom");
  if (!text) return 1;
  if (text->size() != 1 || (*text)[0] < '1' || (*text)[0] > '0' + kLargestPictureZoom) {
    return Failure{"--zoom must be a whole number from 1 to 8"};
  }
  return (*text)[0] - '0';
}

Expected<PictureOptions> ReadPictureOptions(const ParsedArguments& arguments) {
  PictureOptions options;
  Expected<int> zoom = ReadZoomOption(arguments);
  if (!zoom) return Failure{zoom.error()};
  options.zoom = *zoom;
  if (const std::optional<std::string> grey = arguments.Value("grey")) {
    if (*grey == "1" || *grey == "2" || *grey == "4" || *grey == "8") {
      options.greyBits = (*grey)[0] - '0';
    } else {
      return Failure{"--grey must be 1, 2, 4 or 8 (bits a pixel)"};
    }
    // Follows from --grey alone; an explicit --dither replaces it below, so this block must come
    // first. --grey 4 gives Floyd-Steinberg, --grey 8 none.
    options.dither = options.greyBits < 8 ? DitherMode::FloydSteinberg : DitherMode::None;
  }
  if (const std::optional<std::string> dither = arguments.Value("dither")) {
    const std::optional<DitherMode> mode = ParseDitherMode(*dither);
    if (!mode) return Failure{"--dither must be none, ordered or floyd-steinberg"};
    if (options.greyBits == 0) return Failure{"--dither needs --grey BITS"};
    options.dither = *mode;
  }
  if (const std::optional<std::string> rotate = arguments.Value("rotate")) {
    if (*rotate == "0" || *rotate == "90" || *rotate == "180" || *rotate == "270") {
      options.rotation = std::stoi(*rotate);
    } else {
      return Failure{"--rotate must be 0, 90, 180 or 270 (degrees clockwise)"};
    }
  }
  return options;
}

HBITMAP ShapePicture(const Bitmap& picture, const PictureOptions& options) {
  HBITMAP shaped = ZoomPicture(picture, options.zoom);
  if (options.rotation != 0) shaped = RotatePicture(*shaped, options.rotation);
  return shaped;
}

Status WritePicture(const Bitmap& picture, const PictureOptions& options,
                    const std::filesystem::path& path) {
  // A picture neither zoomed nor turned is written as it is, not from a copy.
  const bool asItIs = options.zoom == 1 && options.rotation == 0;
  // With nothing to shape the handle stays empty, so it may be read through only when asItIs is
  // false.
  const HBITMAP shaped = asItIs ? HBITMAP() : ShapePicture(picture, options);
  const Bitmap& output = asItIs ? picture : *shaped;
  const PngWriteResult written =
      options.greyBits == 0 ? WritePng(output, path)
                            : WriteGreyPng(ToGreyLevels(output, options.greyBits, options.dither), path);
  if (!written.ok) return Failure{written.error};
  return {};
}

PictureWriter::PictureWriter(HBITMAP picture, const PictureOptions& options, std::filesystem::path path)
    : picture_(std::move(picture)), options_(options), path_(std::move(path)) {
  try {
    // Started in the body, once every member is built, because the thread reads them through this.
    thread_ = std::thread([this] { Write(); });
  } catch (const std::system_error&) {
    Write();
  }
}

// Joins before the members go: the thread still uses them, and destroying a joinable std::thread
// ends the process.
PictureWriter::~PictureWriter() { Finish(); }

void PictureWriter::Write() {
  written_ = picture_ ? WritePicture(*picture_, options_, path_) : Status(Failure{"no picture to write"});
}

// The join orders the thread's store to written_ before the read here. A second call finds nothing
// to join and returns the same status.
Status PictureWriter::Finish() {
  if (thread_.joinable()) thread_.join();
  return written_;
}

}  // namespace bl::cli
