/*
 * Turns a list of moments into one captioned grid picture of the panel. RunSheetCommand checks the
 * options, builds the moments (listed by --times or walked by SheetMoments), then freezes what the
 * frames share in a SheetPlan. RenderFrames hands the moments to threads, and RenderFrame gives
 * each one its own folder, registry copy and session. Once the threads have joined, LayOutSheet
 * measures the pictures, ComposeSheet draws them with their captions, and the result is written.
 * The registry copy has to exist before the first frame starts, and its folder has to last until
 * the final frame is done.
 */
#include "sheet_command.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "panel_commands.h"
#include "panel_session.h"
#include "picture_output.h"
#include "platform/device_root.h"
#include "platform/fonts.h"
#include "platform/gdi.h"
#include "platform/text.h"
#include "script.h"

namespace bl::cli {
namespace fs = std::filesystem;

namespace {

constexpr std::array<OptionRule, 14> kSheetOptions = {{
    kDeviceOption,
    {"screen", OptionArgument::Required},
    {"from", OptionArgument::Required},
    {"to", OptionArgument::Required},
    {"step", OptionArgument::Required},
    {"times", OptionArgument::Required},
    {"columns", OptionArgument::Required},
    {"script", OptionArgument::Required},
    {"jobs", OptionArgument::Required},
    {"out", OptionArgument::Required},
    kZoomOption,
    kGreyOption,
    kDitherOption,
    kRotateOption,
}};

// Upper bounds for the values given to --columns and --jobs; the column count is later trimmed to
// the number of frames and the job count to the number of moments.
constexpr int kLargestColumns = 64;
constexpr int kLargestJobs = 64;
// The sheet's pixels, zoom included, are bounded so that a long list of moments cannot ask
// for more memory than a desktop has: 40 million pixels are 120 MB of colour.
constexpr std::int64_t kLargestSheetPixels = 40'000'000;

// The sheet's layout: a margin around and between the cells, each cell a frame with its
// caption band below.
constexpr int kMargin = 6;
constexpr int kCaptionHeight = 18;
constexpr COLORREF kSheetColor = RGB(236, 236, 236);
constexpr COLORREF kCaptionColor = RGB(0, 0, 0);

// Signed 64-bit, but SheetMoments multiplies it by unsigned counts, so the tick arithmetic there
// is done in unsigned 64-bit.
constexpr std::int64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

struct StepUnit {
  std::string_view suffix;
  std::int64_t seconds;  // 0: a calendar day
};

// No suffix here is the ending of another, so at most one entry matches a text and the order does
// not matter. A new unit that ends like an existing one would have to stand before it.
constexpr StepUnit kStepUnits[] = {{"min", 60}, {"s", 1}, {"h", 3600}, {"d", 0}};

// A whole number of 1 to 9 digits.
std::optional<int> SmallCount(std::string_view digits) {
  // Nine digits at most keep the value below 1,000,000,000, which fits an int, so the conversion
  // cannot overflow.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  // Signs, blanks and decimal points are refused here, so "-3" and "1.5" give nullopt.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return ReadDecimalInt(Utf8ToWide(digits));
}

// What every frame shares: read once on the main thread before the workers start.
struct SheetPlan {
  // The threads share one plan by const reference and without a lock, so it must not change while
  // frames render.
  fs::path deviceRoot;
  fs::path registryCopy;  // the device's registry as it was when the sheet began
  SessionOptions session;
  std::optional<Script> script;
};

// One frame: a fresh session on its own copy of the registry, in its own runtime folder,
// with the clock at the moment; its picture once idle (and after the script).
Expected<HBITMAP> RenderFrame(const SheetPlan& plan, const FILETIME& moment) {
  // Declared before the store and the session, so it is destroyed after them and the folder object
  // outlives everything that works inside it.
  Expected<TemporaryFolder> folder = TemporaryFolder::Make();
  if (!folder) return Failure{folder.error()};
  const fs::path registryFile = folder->Path() / kRegistryFileName;
  std::error_code copied;
  // Copies from the plan's copy, not from the device, so each frame starts from the same registry
  // state whatever the other frames have written.
  fs::copy_file(plan.registryCopy, registryFile, copied);
  if (copied) return Failure{"cannot copy the registry: " + copied.message()};
  Expected<std::unique_ptr<RegistryStore>> store =
      RegistryStore::Open(registryFile, StoreCreation::OpenExisting);
  if (!store) return Failure{store.error()};

  // A copy of the shared options, because the start time and the runtime folder differ from frame
  // to frame.
  SessionOptions options = plan.session;
  options.startTime = moment;
  options.runtimeFolder = folder->Path() / "brightleaf";
  Expected<std::unique_ptr<PanelSession>> session =
      PanelSession::Open(DeviceRoot{plan.deviceRoot, std::move(*store)}, options);
  if (!session) return Failure{session.error()};
  if (Status started = (*session)->StartInProcess(); !started) return Failure{started.error()};
  if (plan.script) {
    if (Status ran = RunScript(**session, *plan.script); !ran) return Failure{ran.error()};
  }
  // The picture is fetched while the item still runs. The null check waits until after StopItem,
  // so a missing picture also leaves the item stopped.
  HBITMAP picture = (*session)->Driver()->Picture();
  (*session)->StopItem();
  if (!picture) return Failure{"the panel drew no picture"};
  return picture;
}

// Renders every moment on `jobs` threads. Each frame lands in its own slot, so the order in
// which the threads finish changes nothing.
Expected<std::vector<HBITMAP>> RenderFrames(const SheetPlan& plan, const std::vector<FILETIME>& moments,
                                            int jobs) {
  // Both vectors get their full size before any thread starts. Each thread then writes only to the
  // elements of the indexes it drew, so no lock is needed and nothing is reallocated under another
  // thread.
  std::vector<HBITMAP> pictures(moments.size());
  std::vector<std::string> errors(moments.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic increment gives each index to exactly one thread. With 3 moments and 2 threads
    // the indexes 0, 1 and 2 are rendered, and the draws of 3 and 4 end the two loops.
    for (std::size_t i = next++; i < moments.size(); i = next++) {
      Expected<HBITMAP> picture = RenderFrame(plan, moments[i]);
      if (picture) {
        pictures[i] = *picture;
      } else {
        // A failed frame does not stop the others; the remaining moments are still rendered before
        // the failure is reported.
        errors[i] = picture.error();
      }
    }
  };
  std::vector<std::thread> workers;
  // Counts from 1 because the calling thread does a share of the work itself: 4 jobs start 3
  // threads, and 1 job starts none.
  for (int j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  // Read only after the joins. The scan goes in moment order, so when several frames fail the
  // earliest in the list is reported, whichever thread finished first.
  for (std::size_t i = 0; i < moments.size(); ++i) {
    if (!errors[i].empty()) return Failure{"the frame at " + WideToUtf8(MomentCaption(moments[i])) + ": " + errors[i]};
  }
  return pictures;
}

// The cores this process may run on.
int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask respects a restriction to fewer cores than the machine has; if it cannot be
  // read, one job is used.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// All sizes are in pixels before zoom. Cells are uniform: as wide as the widest frame, with room
// for the tallest.
struct SheetLayout {
  int columns = 1;
  int rows = 1;
  int cellWidth = 0;
  int frameHeight = 0;
  int width = 0;
  int height = 0;
};

// Needs at least one frame, since none would make the column count 0 and the row count divide by
// it; RunSheetCommand refuses an empty list of moments beforehand.
SheetLayout LayOutSheet(const std::vector<HBITMAP>& frames, int columns) {
  SheetLayout layout;
  layout.columns = std::min<int>(columns, static_cast<int>(frames.size()));
  // Rounds up so that a partly filled last row counts: 10 frames in 4 columns give (10 + 3) / 4 =
  // 3 rows.
  layout.rows = (static_cast<int>(frames.size()) + layout.columns - 1) / layout.columns;
  for (const HBITMAP& frame : frames) {
    layout.cellWidth = std::max(layout.cellWidth, frame->Width());
    layout.frameHeight = std::max(layout.frameHeight, frame->Height());
  }
  // One margin before each column and one after the last: 4 columns of 200 pixels make 4 * 206 + 6
  // = 830.
  layout.width = layout.columns * (layout.cellWidth + kMargin) + kMargin;
  layout.height = layout.rows * (layout.frameHeight + kCaptionHeight + kMargin) + kMargin;
  return layout;
}

// The sheet: frames in rows, left to right, each with its moment centred below it in the
// panel's own text drawing.
HBITMAP ComposeSheet(const std::vector<HBITMAP>& frames, const std::vector<FILETIME>& moments,
                     const SheetLayout& layout, FontLibrary& fonts) {
  const HBITMAP sheet = std::make_shared<Bitmap>(layout.width, layout.height, RowOrder::TopDown, false);
  const std::unique_ptr<DeviceContext> dc = CreateMemoryDC(&fonts);
  SelectObject(*dc, sheet);
  FillRect(*dc, RECT{0, 0, layout.width, layout.height}, CreateSolidBrush(kSheetColor));
  LOGFONT description;
  // By the GDI convention a negative height asks for the character height without internal
  // leading, not the full line cell.
  description.lfHeight = -12;
  CopyText(description.lfFaceName, L"Tahoma");
  SelectObject(*dc, CreateFontIndirect(description));
  SetBkMode(*dc, TRANSPARENT);
  SetTextColor(*dc, kCaptionColor);

  // Only a source for BitBlt, with no text drawn through it, so it gets no font library.
  const std::unique_ptr<DeviceContext> source = CreateMemoryDC(nullptr);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Cells fill row by row: with 4 columns, frame 5 lands in column 1 of row 1. For cells of 200
    // by 100 pixels its corner is at 6 + 206 = 212 across and 6 + 124 = 130 down.
    const int column = static_cast<int>(i) % layout.columns;
    const int row = static_cast<int>(i) / layout.columns;
    const int left = kMargin + column * (layout.cellWidth + kMargin);
    const int top = kMargin + row * (layout.frameHeight + kCaptionHeight + kMargin);
    SelectObject(*source, frames[i]);
    BitBlt(*dc, left, top, frames[i]->Width(), frames[i]->Height(), *source, 0, 0, SRCCOPY);
    // The caption starts below the tallest frame's height, not below this frame's own, so captions
    // in a row line up even when frame sizes differ.
    RECT caption{left, top + layout.frameHeight, left + layout.cellWidth,
                 top + layout.frameHeight + kCaptionHeight};
    DrawText(*dc, MomentCaption(moments[i]), caption, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  return sheet;
}

// The moments of --times, or of --from, --to and --step.
Expected<std::vector<FILETIME>> ReadMoments(const ParsedArguments& arguments) {
  // Giving just one of the three options is enough to count as a range, so a mix with --times or
  // an incomplete set is reported instead of ignored.
  const bool range = arguments.Has("from") || arguments.Has("to") || arguments.Has("step");
  if (const std::optional<std::string> times = arguments.Value("times")) {
    if (range) return Failure{"--times excludes --from, --to and --step"};
    std::vector<FILETIME> moments;
    std::string_view rest = *times;
    // Moments keep the order in which they were given, and repeated ones are kept too. A trailing
    // comma leaves an empty last piece, which goes through the parser like the others.
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view text = rest.substr(0, comma);
      // Checked before the next piece is parsed, so a list of exactly the largest size passes and
      // one more entry fails.
      if (moments.size() >= static_cast<std::size_t>(kLargestSheetFrames)) {
        return Failure{"--times names more than " + std::to_string(kLargestSheetFrames) + " moments"};
      }
      const std::optional<FILETIME> moment = ParseLocalTimestamp(text);
      if (!moment) {
        return Failure{"--times: \"" + std::string(text) + "\" is not a local time YYYY-MM-DDTHH:MM:SS"};
      }
      moments.push_back(*moment);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return moments;
  }
  if (!range) return Failure{"sheet needs --from T --to T --step DURATION, or --times T1,T2,..."};
  const std::optional<std::string> fromText = arguments.Value("from");
  const std::optional<std::string> toText = arguments.Value("to");
  const std::optional<std::string> stepText = arguments.Value("step");
  if (!fromText || !toText || !stepText) return Failure{"--from, --to and --step go together"};
  const std::optional<FILETIME> from = ParseLocalTimestamp(*fromText);
  if (!from) return Failure{"--from \"" + *fromText + "\" is not a local time YYYY-MM-DDTHH:MM:SS"};
  const std::optional<FILETIME> to = ParseLocalTimestamp(*toText);
  if (!to) return Failure{"--to \"" + *toText + "\" is not a local time YYYY-MM-DDTHH:MM:SS"};
  const std::optional<SheetStep> step = ParseSheetStep(*stepText);
  if (!step) {
    return Failure{"--step \"" + *stepText + "\" is not a duration: a whole number with s, min, h or d (3h, 30d), at most " +
                   std::to_string(kLongestStepDays) + " days"};
  }
  return SheetMoments(*from, *to, *step);
}

}  // namespace

// Fills exactly one field of the step, and SheetMoments chooses between calendar days and fixed
// seconds by whether days is above 0. "15min" becomes 15 * 60 = 900 seconds, while "2d" becomes 2
// days and no seconds.
std::optional<SheetStep> ParseSheetStep(std::string_view text) {
  for (const StepUnit& unit : kStepUnits) {
    if (!text.ends_with(unit.suffix)) continue;
    const std::optional<int> count = SmallCount(text.substr(0, text.size() - unit.suffix.size()));
    if (!count || *count < 1) return std::nullopt;
    // The product is computed in 64 bits, so nine digits of hours cannot overflow. The limit of
    // 100,000 days is 8,640,000,000 seconds, which allows at most 2,400,000h.
    if (unit.seconds == 0 ? *count > kLongestStepDays : *count * unit.seconds > kLongestStepDays * 86'400LL) {
      return std::nullopt;
    }
    SheetStep step;
    if (unit.seconds == 0) {
      step.days = *count;
    } else {
      step.seconds = *count * unit.seconds;
    }
    return step;
  }
  return std::nullopt;
}

Expected<std::vector<FILETIME>> SheetMoments(const FILETIME& from, const FILETIME& to,
                                             const SheetStep& step) {
  const std::uint64_t first = FileTimeToCount(from);
  const std::uint64_t last = FileTimeToCount(to);
  // The counts are unsigned, so this has to come before `last - first`, which would otherwise wrap
  // to a huge span.
  if (first > last) return Failure{"--from is later than --to"};
  const std::uint64_t stepTicks = step.days > 0 ? static_cast<std::uint64_t>(step.days) * kTicksPerDay
                                                : static_cast<std::uint64_t>(step.seconds) * kTicksPerSecond;
  // A step of zero would keep the loop below on the same offset, adding one moment again and again
  // until the frame limit.
  if (stepTicks == 0 || stepTicks > static_cast<std::uint64_t>(kLongestStepDays) * kTicksPerDay) {
    return Failure{"--step must be from 1 second to " + std::to_string(kLongestStepDays) + " days"};
  }
  FILETIME localFrom;
  if (step.days > 0 && !FileTimeToLocalFileTime(from, localFrom)) return Failure{"--from is out of range"};
  // Local days run up to a day ahead of or behind universal time; the slack lets the walk
  // reach a last local day that lies past `to` in plain ticks.
  const std::uint64_t slack = step.days > 0 ? 2 * kTicksPerDay : 0;
  std::vector<FILETIME> moments;
  // From noon to noon over a spring clock change is 23 hours of universal time. The one-day offset
  // of 24 hours is past 23 but within 23 + 48, so the second noon is still reached. The comparison
  // with `last` makes the exact cut, so the slack adds no moment after `to`.
  for (std::uint64_t offset = 0; offset <= last - first + slack; offset += stepTicks) {
    FILETIME moment;
    if (step.days > 0) {
      // The same local time of day, a whole number of days later on the calendar.
      if (!LocalFileTimeToFileTime(CountToFileTime(FileTimeToCount(localFrom) + offset), moment)) break;
    } else {
      moment = CountToFileTime(first + offset);
    }
    // A moment equal to `to` is kept: 3h steps from 00:00 to 06:00 give three moments, and up to
    // 07:00 they give the same three.
    if (FileTimeToCount(moment) > last) break;
    // Comes after the end check, so a walk that yields exactly the largest number of frames
    // succeeds.
    if (moments.size() >= static_cast<std::size_t>(kLargestSheetFrames)) {
      return Failure{"the steps make more than " + std::to_string(kLargestSheetFrames) +
                     " moments; take a longer --step or a shorter span"};
    }
    moments.push_back(moment);
  }
  return moments;
}

std::wstring MomentCaption(const FILETIME& moment) {
  FILETIME local;
  SYSTEMTIME t;
  // A moment that cannot be converted yields "?" instead of an error, since the caption is also
  // used inside RenderFrames' failure text.
  if (!FileTimeToLocalFileTime(moment, local) || !FileTimeToSystemTime(local, t)) return L"?";
  wchar_t text[32];
  if (t.wSecond != 0) {
    std::swprintf(text, std::size(text), L"%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.wYear}, unsigned{t.wMonth},
                  unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
  } else {
    std::swprintf(text, std::size(text), L"%04u-%02u-%02u %02u:%02u", unsigned{t.wYear}, unsigned{t.wMonth},
                  unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute});
  }
  return text;
}

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const OptionRule> SheetOptions() { return kSheetOptions; }

// Goes from cheap checks to costly work: options and script are settled before the device is
// opened, and the device is copied before any frame renders. Unusable options, a bad script or a
// device that does not open return kExitUsage; later trouble returns kExitFailure.
int RunSheetCommand(const ParsedArguments& arguments) {
  if (!arguments.positionals.empty()) {
    return Complain(kExitUsage, "sheet takes no argument \"" + arguments.positionals[0] + "\"");
  }
  const std::optional<std::string> out = arguments.Value("out");
  if (!out || out->empty()) return Complain(kExitUsage, "sheet needs --out sheet.png");
  Expected<SessionOptions> session = ReadSessionOptions(arguments);
  if (!session) return Complain(kExitUsage, session.error());
  const Expected<PictureOptions> picture = ReadPictureOptions(arguments);
  if (!picture) return Complain(kExitUsage, picture.error());
  const Expected<std::vector<FILETIME>> moments = ReadMoments(arguments);
  if (!moments) return Complain(kExitUsage, moments.error());
  // A walk by days can end before its first moment when a time conversion fails, and the layout
  // cannot take an empty list.
  if (moments->empty()) return Complain(kExitUsage, "sheet has no moment to render");

  // Near-square by default: 10 moments give 4 columns, and the largest list of 1000 gives 32.
  int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(moments->size()))));
  if (const std::optional<std::string> text = arguments.Value("columns")) {
    const std::optional<int> count = SmallCount(*text);
    if (!count || *count < 1 || *count > kLargestColumns) {
      return Complain(kExitUsage, "--columns must be a whole number from 1 to " + std::to_string(kLargestColumns));
    }
    columns = *count;
  }
  int jobs = AvailableCores();
  if (const std::optional<std::string> text = arguments.Value("jobs")) {
    const std::optional<int> count = SmallCount(*text);
    if (!count || *count < 1 || *count > kLargestJobs) {
      return Complain(kExitUsage, "--jobs must be a whole number from 1 to " + std::to_string(kLargestJobs));
    }
    jobs = *count;
  }
  // More threads than moments would have nothing to do; 16 cores and 3 moments make 3 jobs.
  jobs = std::min<int>(jobs, static_cast<int>(moments->size()));

  // Every frame is at most the screen's size: refuse a sheet too large before rendering it.
  const std::int64_t zoomed = static_cast<std::int64_t>(picture->zoom) * picture->zoom;
  const std::int64_t screenPixels = static_cast<std::int64_t>(session->screen.width) * session->screen.height;
  // Zoom counts twice, once for each direction. 100 moments on an 800 by 600 screen are 48 million
  // pixels and are refused even at zoom 1. Margins and captions are not counted yet; the check
  // after the layout covers them.
  if (static_cast<std::int64_t>(moments->size()) * screenPixels * zoomed > kLargestSheetPixels) {
    return Complain(kExitUsage, "the sheet would be larger than " + std::to_string(kLargestSheetPixels / 1'000'000) +
                                    " million pixels; take fewer moments, a smaller --screen or --zoom");
  }

  SheetPlan plan;
  plan.session = *session;
  // Parsed once for all frames, so a line that does not parse is reported before anything is
  // rendered.
  if (const std::optional<std::string> file = arguments.Value("script")) {
    Expected<Script> read = ReadScript(*file);
    if (!read) return Complain(kExitUsage, read.error());
    // Every frame runs the script; files it wrote would be overwritten by frame after frame.
    for (const ScriptCommand& command : read->commands) {
      if (command.verb == ScriptVerb::Snapshot || command.verb == ScriptVerb::Trace ||
          command.verb == ScriptVerb::State) {
        return Complain(kExitUsage, read->name + ":" + std::to_string(command.line) +
                                        ": a sheet's script cannot write files (snapshot, trace, state)");
      }
    }
    plan.script = std::move(*read);
  }

  Expected<DeviceRoot> device = OpenPanelDevice(arguments);
  if (!device) return Complain(kExitUsage, device.error());
  // Holds the registry copy that each frame reads, so it must stay alive until RenderFrames has
  // returned.
  Expected<TemporaryFolder> work = TemporaryFolder::Make();
  if (!work) return Complain(kExitFailure, work.error());
  plan.deviceRoot = device->root;
  plan.registryCopy = work->Path() / kRegistryFileName;
  if (Status copied = device->registry->CopyTo(plan.registryCopy); !copied) {
    return Complain(kExitFailure, copied.error());
  }
  // The copy is complete and the frames open only their own stores, so the device's store is
  // released before rendering. It must stay after CopyTo.
  device->registry.reset();

  std::string fontError;
  // These fonts draw the captions. Loading them first makes a font problem show up before the long
  // rendering, not after it.
  const std::unique_ptr<FontLibrary> fonts = FontLibrary::Create(&fontError);
  if (!fonts) return Complain(kExitFailure, "no fonts: " + fontError);
  Expected<std::vector<HBITMAP>> frames = RenderFrames(plan, *moments, jobs);
  if (!frames) return Complain(kExitFailure, frames.error());
  const SheetLayout layout = LayOutSheet(*frames, columns);
  // Now with margins and captions: 1000 frames of 200 by 190 are 38 million pixels and pass the
  // first check, but their 32 by 32 grid measures 6598 by 6854, about 45 million. It stands before
  // ComposeSheet, which allocates the sheet.
  if (static_cast<std::int64_t>(layout.width) * layout.height * zoomed > kLargestSheetPixels) {
    return Complain(kExitFailure, "the sheet would be larger than " + std::to_string(kLargestSheetPixels / 1'000'000) +
                                      " million pixels");
  }
  const HBITMAP sheet = ComposeSheet(*frames, *moments, layout, *fonts);
  // The sheet is composed at its unzoomed size; the picture options, zoom among them, are handed
  // over only here.
  if (Status written = WritePicture(*sheet, *picture, *out); !written) {
    return Complain(kExitFailure, written.error());
  }
  return 0;
}

}  // namespace bl::cli
