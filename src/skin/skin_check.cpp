// The whole-file checks of `brightleaf check`: what only a look at every line of the skin can
// tell, whatever a render's conditions and variants happen to draw.
#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "platform/text.h"
#include "skin/skin_diagnostics.h"
#include "skin/skin_file.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

// Lines the check looks at, and entries it remembers of each kind; a larger skin is checked
// up to there.
constexpr int kCheckedLines = 100000;
// For "if" lines the limit bounds only what is stored; deeper ones are still counted, so that
// their "endif" lines pair up.
constexpr std::size_t kRememberedEntries = 4096;

// Where image lines name their image files (arguments counted from 1 after the keyword; for
// the device families the second word selects the form).
struct ImageArgument {
  // The keyword must match exactly, and one without a rule has no images checked.
  std::wstring_view keyword;
  std::wstring_view form;  // empty: any
  int formArgument;        // which argument holds the form; 0: none
  std::array<int, 2> files;
};

// In "battery,analog,10,20,needle.bmp" argument 1 is the form and argument 4 the image. A 0 in
// `files` marks an unused place, and two numbers are given where a clock names an hour and a
// minute hand.
constexpr ImageArgument kImageArguments[] = {
    {L"image", L"", 0, {3, 0}},
    {L"imagebutton", L"", 0, {3, 0}},
    {L"analogmeter", L"", 0, {4, 0}},
    {L"imagemeter", L"", 0, {4, 0}},
    {L"analogclock", L"", 0, {3, 4}},
    {L"battery", L"analog", 1, {4, 0}},
    {L"memory", L"analog", 1, {4, 0}},
    {L"storage", L"analog", 2, {5, 0}},
    {L"time", L"analog", 4, {5, 6}},
};

// An "if" still waiting for its "endif"; `line` is kept so that a report can point back to where
// the block began.
struct OpenIf {
  int line;
  bool hasElse;
};

// A region block still waiting for its "endregion", with the two numbers that the closing line
// must repeat.
struct OpenRegion {
  int line;
  int region;
  int variant;
};

// A button whose target region is judged after the last line.
struct ButtonUse {
  int line;
  int target;
};

// Walks the file once, keeping stacks of open blocks and tables of regions and buttons, and
// reports as soon as a line settles a question. What depends on later lines waits for the end of
// Run. An object serves one file, since nothing resets its state.
class SkinChecker {
 public:
  SkinChecker(EngineState& state, const DiagnosticScope& scope) : state_(state), scope_(scope) {}

  void Run(TextFileReader& file);
  int Reports() const { return reports_; }

 private:
  void Line(std::span<wchar_t> line);
  // Both report paths end here, so reports_ counts each one; the total becomes the result of
  // CheckWholeSkin.
  void ReportAt(int line, const std::wstring& text) {
    ReportDiagnosticAt(scope_, line, text);
    ++reports_;
  }
  void Report(const std::wstring& text) { ReportAt(line_, text); }
  void CheckImages(std::wstring_view keyword, std::span<const std::wstring_view> arguments);

  EngineState& state_;
  const DiagnosticScope& scope_;
  int reports_ = 0;
  int line_ = 0;
  std::vector<OpenIf> ifs_;
  // Open "if" lines beyond the remembered ones. They lie inside all of those, so "endif" must use
  // up this count before it touches ifs_.
  long deeperIfs_ = 0;
  std::vector<OpenRegion> regions_;
  std::map<int, int> defined_;        // region -> line of its first "defregion"
  // True for a region with at least one "region" line, whatever its variant.
  std::array<bool, kRegionCount> hasBlock_{};
  std::vector<ButtonUse> buttons_;
  // The folder set by the latest "options,imagedir" line above the current one; image lines are
  // looked up in the folder in force where they stand.
  std::wstring imageDir_;
};

void SkinChecker::Run(TextFileReader& file) {
  std::array<wchar_t, kSkinLineChars> line{};
  while (file.ReadLine(line) && file.LineNumber() <= kCheckedLines) {
    // The rest of an overlong line does not start with a keyword, so it is passed over.
    if (file.ContinuesLine()) continue;
    line_ = file.LineNumber();
    Line(line);
  }
  for (const OpenIf& open : ifs_) ReportAt(open.line, L"\"if\" block runs to the end of the file without \"endif\"");
  for (const OpenRegion& open : regions_) {
    ReportAt(open.line, L"region " + std::to_wstring(open.region) + L" block runs to the end of the file without \"endregion\"");
  }
  // Judged only now because a region's block may stand below the button that names it.
  for (const ButtonUse& button : buttons_) {
    if (hasBlock_[static_cast<std::size_t>(button.target)]) continue;
    ReportAt(button.line, L"button: its region " + std::to_wstring(button.target) +
                              L" has no region block, so a tap on it redraws nothing");
  }
}

// Cuts one line into keyword and arguments, updates the block stacks and tables, then has the
// image files checked. Cutting works in place, so the views in `cut` hold only until the next line
// is read into the buffer.
void SkinChecker::Line(std::span<wchar_t> line) {
  wchar_t* const end = line.data() + line.size();
  wchar_t* text = line.data();
  while (*text == L' ' || *text == L'\t') ++text;
  if (text[0] == L'/' && text[1] == L'/') return;

  // The keyword and up to 16 arguments, as views into the line that cutting leaves behind.
  TokenNotes notes;
  wchar_t* rest = text;
  const std::wstring_view keyword = TakeToken(state_.skin.variables, rest, end, &notes);
  std::array<std::wstring_view, 16> cut{};
  std::size_t count = 0;
  while (*rest != L'\0' && count < cut.size()) cut[count++] = TakeToken(state_.skin.variables, rest, end, &notes);
  const std::span<const std::wstring_view> arguments(cut.data(), count);
  // Counts arguments from 1, as the rule tables do; a missing argument reads as 0.
  const auto number = [&](std::size_t n) { return n <= arguments.size() ? ReadDecimalInt(arguments[n - 1]) : 0; };

  if (keyword == L"if") {
    if (ifs_.size() < kRememberedEntries) {
      ifs_.push_back({line_, false});
    } else {
      ++deeperIfs_;
    }
  } else if (keyword == L"else") {
    // For an "if" that was only counted there is no record of an earlier "else", so nothing can be
    // said about this one.
    if (deeperIfs_ > 0) return;
    if (ifs_.empty()) {
      Report(L"\"else\" with no open \"if\"");
    } else if (ifs_.back().hasElse) {
      Report(L"a second \"else\" for the \"if\" of line " + std::to_wstring(ifs_.back().line));
    } else {
      ifs_.back().hasElse = true;
    }
  } else if (keyword == L"endif") {
    if (deeperIfs_ > 0) {
      --deeperIfs_;
    } else if (ifs_.empty()) {
      Report(L"\"endif\" with no open \"if\"");
    } else {
      // Only the "endif" proves that no "else" will come, so the report is made here but placed at
      // the line of the "if".
      if (!ifs_.back().hasElse) {
        ReportAt(ifs_.back().line, L"\"if\" has no \"else\": while it is false, the lines after its \"endif\" (line " +
                                       std::to_wstring(line_) + L") are skipped up to the next \"else\"");
      }
      ifs_.pop_back();
    }
  } else if (keyword == L"region") {
    const int n = number(1);
    // The number is checked first because it indexes hasBlock_.
    if (IsRegionNumber(n)) hasBlock_[static_cast<std::size_t>(n)] = true;
    if (regions_.size() < kRememberedEntries) regions_.push_back({line_, n, number(2)});
  } else if (keyword == L"endregion") {
    if (regions_.empty()) {
      Report(L"\"endregion\" with no open region block");
      return;
    }
    const OpenRegion open = regions_.back();
    // Popped even when the numbers differ, so that one wrong "endregion" does not upset the
    // pairing of the blocks around it. A block "region,3,1" closed by "endregion,3,2" is reported
    // because 1 and 2 differ.
    regions_.pop_back();
    if (open.region != number(1) || open.variant != number(2)) {
      Report(L"\"endregion," + std::to_wstring(number(1)) + L"," + std::to_wstring(number(2)) +
             L"\" closes the block of region " + std::to_wstring(open.region) + L", " +
             std::to_wstring(open.variant) + L" (line " + std::to_wstring(open.line) +
             L"), which is passed over only up to \"endregion," + std::to_wstring(open.region) + L"," +
             std::to_wstring(open.variant) + L"\"");
    }
  } else if (keyword == L"defregion") {
    const int n = number(1);
    if (!IsRegionNumber(n)) return;
    // emplace leaves an existing entry alone, so a third definition is also reported against the
    // first one's line.
    const auto [at, inserted] = defined_.emplace(n, line_);
    if (!inserted) {
      Report(L"defregion: region " + std::to_wstring(n) + L" already has its rectangle from line " +
             std::to_wstring(at->second));
    }
  } else if (keyword == L"options" && !arguments.empty() && arguments[0] == L"imagedir") {
    // Without a value the folder becomes empty rather than keeping the former one.
    imageDir_ = arguments.size() > 1 ? std::wstring(arguments[1]) : std::wstring();
  } else if ((keyword == L"button" || keyword == L"imagebutton") && buttons_.size() < kRememberedEntries) {
    const int target = number(5);
    // Only valid numbers are stored, because Run uses them as an index into hasBlock_.
    if (IsRegionNumber(target) && target != kOutsideRegion) buttons_.push_back({line_, target});
  }
  CheckImages(keyword, arguments);
}

void SkinChecker::CheckImages(std::wstring_view keyword, std::span<const std::wstring_view> arguments) {
  for (const ImageArgument& rule : kImageArguments) {
    if (rule.keyword != keyword) continue;
    if (rule.formArgument != 0) {
      const std::size_t at = static_cast<std::size_t>(rule.formArgument);
      // A line too short to hold its form word matches no form and is left out.
      if (arguments.size() < at || arguments[at - 1] != rule.form) continue;
    }
    for (const int n : rule.files) {
      if (n == 0 || arguments.size() < static_cast<std::size_t>(n)) continue;
      const std::wstring_view file = arguments[static_cast<std::size_t>(n - 1)];
      // Configured names ("%name%") are looked up at render time.
      if (file.empty() || file.starts_with(L'%')) continue;
      std::array<wchar_t, kBasePathChars> basePath{};
      GetBasePath(state_.config, basePath);
      // With base "\Skins", folder "img" and file "a.bmp" this gives "\Skins\img\a.bmp".
      const std::wstring devicePath = std::wstring(TextOf(basePath)) + L"\\" + imageDir_ + L"\\" + std::wstring(file);
      const std::optional<std::filesystem::path> host = state_.files.MapPath(devicePath);
      // Passing an error_code keeps the file test from throwing; a failed test then counts as a
      // file that cannot be opened.
      std::error_code error;
      if (!host) {
        Report(L"cannot open image " + Quoted(devicePath) + L": the path leaves the device root");
      } else if (!std::filesystem::is_regular_file(*host, error)) {
        Report(L"cannot open image " + Quoted(devicePath) + L" (" + Utf8ToWide(host->string()) + L")");
      }
    }
  }
}

}  // namespace

// Returns the number of reports, 0 when there were none. A file that cannot be opened counts as
// one, after ReportSkinFileRead has been called for it.
int CheckWholeSkin(EngineState& state, std::wstring_view skinPath, const DiagnosticScope& scope) {
  const std::unique_ptr<TextFileReader> file = OpenSkinFile(state, skinPath);
  if (!file) {
    ReportSkinFileRead(state, skinPath, false, scope);
    return 1;
  }
  SkinChecker checker(state, scope);
  checker.Run(*file);
  return checker.Reports();
}

}  // namespace bl
