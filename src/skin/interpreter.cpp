// The interpreter core. Keywords handled here (everything else goes to the command families):
//   region, endregion, jumpregion, updateregions    region blocks and their variants
//   if, else, endif                                  conditional blocks
//   defregion, defregion-override, defregion-copy    region rectangles
//   cleararea, clearregion                           restoring the background (mode 1)
//   offset, offsetadd                                the current offset
//   activatebuttons, deactivatebuttons               taps on a region's buttons
//   options                                          folders and calendar texts
#include "skin/interpreter.h"

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "online/buffers.h"
#include "online/connection.h"
#include "platform/draw_trace.h"
#include "platform/text.h"
#include "skin/buttons.h"
#include "skin/command_table.h"
#include "skin/conditions.h"
#include "skin/keyword_index.h"
#include "skin/render_context.h"
#include "skin/skin_diagnostics.h"
#include "skin/skin_file.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

constexpr std::wstring_view kRegionPrefix = L"region";
constexpr std::wstring_view kOffsetRegionPrefix = L"offset_";

bool IsBlankOrTab(wchar_t c) { return c == L' ' || c == L'\t'; }

wchar_t* SkipBlanks(wchar_t* text) {
  while (IsBlankOrTab(*text)) ++text;
  return text;
}

enum class Flow { Continue, EndOfFile };

// The edge of a region's rectangle an "offset_" coordinate reads.
enum class Edge { Left, Top };

// Which buttons a region block that is passed over takes with it.
enum class NestedButtons { Keep, Release };

std::wstring MissingEndRegion(int region, int variant) {
  return L"region " + std::to_wstring(region) + L", " + std::to_wstring(variant) +
         L" has no \"endregion," + std::to_wstring(region) + L"," + std::to_wstring(variant) +
         L"\": the rest of the file is skipped";
}

// Open "if" blocks whose opening lines a render remembers for its diagnostics; deeper ones
// are counted only.
constexpr std::size_t kRememberedIfs = 64;

// One render's walk through the skin file: the file, the interpreter's line and the skips.
class Interpreter {
 public:
  Interpreter(RenderContext& context, LineSource* file) : context_(context), file_(file) {
    context_.lineNotes = &lineNotes_;
  }
  ~Interpreter() { context_.lineNotes = nullptr; }
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Every line to the end of the file.
  void Run();

  static std::vector<std::wstring_view> Keywords() {
    std::vector<std::wstring_view> keywords;
    for (const CoreCommand& command : kCoreCommands) keywords.emplace_back(command.keyword);
    return keywords;
  }

 private:
  using CoreHandler = Flow (Interpreter::*)(wchar_t* args);
  struct CoreCommand {
    std::wstring_view keyword;
    CoreHandler handler;
  };
  static const std::array<CoreCommand, 17> kCoreCommands;
  // The handler of a core keyword, null for any other.
  static const CoreHandler* FindCoreCommand(std::wstring_view keyword) {
    static const KeywordIndex<CoreHandler> kIndex(kCoreCommands,
                                                  [](const CoreCommand& command) { return command.handler; });
    return kIndex.Find(keyword);
  }

  wchar_t* LineEnd() { return line_.data() + line_.size(); }
  int NextInt(wchar_t*& rest) { return bl::NextInt(context_, rest, LineEnd()); }
  int CutInt(wchar_t*& rest, wchar_t* end) {
    return ReadDecimalInt(TakeToken(context_.state.skin.variables, rest, end));
  }

  // Reads the next line the interpreter looks at: the next physical line (piece), or in a
  // region update at the top level the next region line.
  bool NextLine(bool first);
  bool ReadLine() { return file_ != nullptr && file_->ReadLine(line_); }
  // The lines a skip passes over go to their own buffer, which no other line uses meanwhile.
  bool ReadSkipLine() { return file_ != nullptr && file_->ReadLine(skipLine_); }
  // The first token of the skip line after its blanks; `rest`, when given, gets the rest.
  std::wstring_view SkipLineKeyword(wchar_t** rest = nullptr) {
    wchar_t* at = SkipBlanks(skipLine_.data());
    const std::wstring_view first =
        TakeToken(context_.state.skin.variables, at, skipLine_.data() + skipLine_.size());
    if (rest != nullptr) *rest = at;
    return first;
  }

  Flow InterpretLine();
  void CheckLine(std::wstring_view keyword, const wchar_t* args) {
    CheckSkinLineOnce(context_, context_.state.skin.cleanLines.lines, CurrentLine(), keyword, args);
  }

  // Diagnostics: the line being interpreted, the blocks open at the end of the file.
  bool Checking() const { return context_.diagnostics.Active(); }
  bool CheckingStructure() const { return Checking() && context_.mode == RenderMode::Full; }
  int CurrentLine() const { return context_.diagnostics.line; }
  void MarkLine();
  void Report(std::wstring_view text) { ReportDiagnostic(context_.diagnostics, text); }
  void ReportAt(int line, std::wstring_view text) { ReportDiagnosticAt(context_.diagnostics, line, text); }
  void OpenIf(int line);
  void CloseIf(std::wstring_view keyword);
  void ReportOpenBlocks();
  Flow FalseIf(int ifLine);
  Flow SkippedToEnd(int line, std::wstring_view text);

  bool FindNextRegionLine(const wchar_t* current);
  bool SkipToElse();
  bool SkipToEndif();
  bool SkipRegionBlock(int region, int variant, NestedButtons nested);

  void RestoreBackground(const RECT& rect);

  Flow Region(wchar_t* args);
  Flow PassOverRegion(wchar_t* args);
  Flow EndRegion(wchar_t* args);
  Flow JumpRegion(wchar_t* args);
  Flow UpdateRegions(wchar_t* args);
  Flow If(wchar_t* args);
  Flow Else(wchar_t* args);
  Flow Endif(wchar_t* args);
  Flow DefRegion(wchar_t* args);
  Flow DefRegionOverride(wchar_t* args);
  Flow DefRegionCopy(wchar_t* args);
  Flow ClearArea(wchar_t* args);
  Flow ClearRegion(wchar_t* args);
  Flow Offset(wchar_t* args);
  Flow OffsetAdd(wchar_t* args);
  Flow ActivateButtons(wchar_t* args);
  Flow DeactivateButtons(wchar_t* args);
  Flow Options(wchar_t* args) {
    SkinOptions(context_, args, LineEnd());
    return Flow::Continue;
  }

  void SetRegionRect(wchar_t* args);
  bool OffsetCoordinate(std::wstring_view token, Edge edge, int& value);

  RenderContext& context_;
  LineSource* file_;
  std::array<wchar_t, kSkinLineChars> line_{};
  TokenNotes lineNotes_;
  std::array<wchar_t, kSkipLineChars> skipLine_{};

  // What the diagnostics keep: the opening line of each open region block (by stack entry)
  // and "if" block, the first "endif" a false "if" passed over, the last line reported long.
  std::array<int, kRegionStackDepth> regionLines_{};
  std::array<int, kRememberedIfs> ifLines_{};
  long ifDepth_ = 0;
  int passedEndif_ = 0;
  int longLineReported_ = 0;
};

const std::array<Interpreter::CoreCommand, 17> Interpreter::kCoreCommands = {{
    {L"region", &Interpreter::Region},
    {L"endregion", &Interpreter::EndRegion},
    {L"jumpregion", &Interpreter::JumpRegion},
    {L"updateregions", &Interpreter::UpdateRegions},
    {L"if", &Interpreter::If},
    {L"else", &Interpreter::Else},
    {L"endif", &Interpreter::Endif},
    {L"defregion", &Interpreter::DefRegion},
    {L"defregion-override", &Interpreter::DefRegionOverride},
    {L"defregion-copy", &Interpreter::DefRegionCopy},
    {L"cleararea", &Interpreter::ClearArea},
    {L"clearregion", &Interpreter::ClearRegion},
    {L"offset", &Interpreter::Offset},
    {L"offsetadd", &Interpreter::OffsetAdd},
    {L"activatebuttons", &Interpreter::ActivateButtons},
    {L"deactivatebuttons", &Interpreter::DeactivateButtons},
    {L"options", &Interpreter::Options},
}};

void Interpreter::Run() {
  // The lines found clean at earlier renders, for the checks of this one.
  std::unique_lock<std::mutex> cleanLines;
  if (Checking()) cleanLines = std::unique_lock(context_.state.skin.cleanLines.mutex);
  for (bool first = true; NextLine(first); first = false) {
    MarkLine();
    if (InterpretLine() == Flow::EndOfFile) return;
  }
  ReportOpenBlocks();
}

// The line the next reports and drawing records belong to.
void Interpreter::MarkLine() {
  DiagnosticScope& scope = context_.diagnostics;
  if (!scope.Active()) return;
  scope.line = file_->LineNumber();
  scope.keyword = {};
  if (scope.trace != nullptr) scope.trace->SetSourceLine(scope.line);
}

void Interpreter::OpenIf(int line) {
  if (!CheckingStructure()) return;
  if (ifDepth_ >= 0 && static_cast<std::size_t>(ifDepth_) < ifLines_.size()) {
    ifLines_[static_cast<std::size_t>(ifDepth_)] = line;
  }
  ++ifDepth_;
}

void Interpreter::CloseIf(std::wstring_view keyword) {
  if (!CheckingStructure()) return;
  if (ifDepth_ > 0) {
    --ifDepth_;
    return;
  }
  Report(Quoted(keyword) + L" with no open \"if\"");
}

void Interpreter::ReportOpenBlocks() {
  if (!CheckingStructure()) return;
  const long remembered = std::min<long>(ifDepth_, static_cast<long>(ifLines_.size()));
  for (long i = 0; i < remembered; ++i) {
    ReportAt(ifLines_[static_cast<std::size_t>(i)],
             L"\"if\" block runs to the end of the file without \"endif\"");
  }
  for (int i = 1; i < context_.stackSize; ++i) {
    ReportAt(regionLines_[static_cast<std::size_t>(i)],
             L"region " + std::to_wstring(context_.regionStack[static_cast<std::size_t>(i)]) +
                 L" block runs to the end of the file without \"endregion\"");
  }
}

// A skip that ran to the end of the file: reported at the line that started it.
Flow Interpreter::SkippedToEnd(int line, std::wstring_view text) {
  if (Checking()) ReportAt(line, text);
  return Flow::EndOfFile;
}

// In a region update the lines between region blocks at the top level are never interpreted:
// from the first line on, and whenever a block closes or is passed over at the top level,
// the interpreter moves straight to the next region line.
bool Interpreter::NextLine(bool first) {
  if (context_.mode == RenderMode::RegionUpdate && context_.AtTopLevel()) {
    if (first) return ReadLine() && FindNextRegionLine(SkipBlanks(line_.data()));
    return FindNextRegionLine(nullptr);
  }
  return ReadLine();
}

// One line. Comments are passed over; a line naming a variable outside 0..29 in a
// placeholder does nothing, except that the block structure stays intact: such an "if" is
// false, such a "region" block is passed over as not shown, and "else", "endif" and
// "endregion" (whose arguments are never looked at) work as always.
Flow Interpreter::InterpretLine() {
  wchar_t* const text = SkipBlanks(line_.data());
  if (text[0] == L'/' && text[1] == L'/') return Flow::Continue;

  // A further piece of a long line is interpreted as a line of its own, as always; it is
  // reported once and not checked as a command.
  bool checking = Checking();
  if (checking && file_->ContinuesLine()) {
    checking = false;
    if (longLineReported_ != CurrentLine()) {
      longLineReported_ = CurrentLine();
      Report(L"line longer than " + std::to_wstring(kSkinLineChars - 1) +
             L" characters: the rest is read as a line of its own");
    }
  }

  // One record of the tokenizer for the whole line, which the handlers' cuts share.
  lineNotes_ = TokenNotes{};
  TokenNotes& notes = lineNotes_;
  wchar_t* args = text;
  const std::wstring_view name = TakeToken(context_.state.skin.variables, args, LineEnd(), &notes);
  if (checking) context_.diagnostics.keyword = name;
  if (notes.unknownVariable) {
    if (checking) {
      std::wstring placeholder = UnknownPlaceholder(args);
      if (placeholder.empty()) placeholder = UnknownPlaceholder(name);
      Report(std::wstring(name) + L": placeholder " + Quoted(placeholder) +
             L" names no variable (var0 to var29); the line does nothing");
    }
    if (name == L"if") return FalseIf(CurrentLine());
    if (name == L"region") return PassOverRegion(args);
    if (name != L"else" && name != L"endif" && name != L"endregion") return Flow::Continue;
  }

  if (const CoreHandler* handler = FindCoreCommand(name)) {
    if (checking) CheckLine(name, args);
    return (this->*(*handler))(args);
  }
  if (const CommandHandler handler = FindSkinCommand(name)) {
    if (checking) CheckLine(name, args);
    handler(context_, args, LineEnd());
  } else if (checking && !name.empty()) {
    if (!IsPrePassKeyword(name)) {
      ReportUnknownKeyword(context_, name);
    } else if (name == L"height" && text != line_.data()) {
      Report(L"height: blanks before \"height,\" hide it: the starting height is read only from "
             L"a line that begins with it");
    }
  }
  return Flow::Continue;
}

// FindNextRegionLine: the first line, from `current` on (null: from the next line read),
// whose first non-blank characters are "region", copied without its blanks into the
// interpreter's line. At end of file the line is made empty and the result is false.
bool Interpreter::FindNextRegionLine(const wchar_t* current) {
  if (current != nullptr && std::wstring_view(current).starts_with(kRegionPrefix)) {
    CopyText(line_, std::wstring(current));
    return true;
  }
  while (ReadSkipLine()) {
    const wchar_t* const text = SkipBlanks(skipLine_.data());
    if (std::wstring_view(text).starts_with(kRegionPrefix)) {
      CopyText(line_, text);
      return true;
    }
  }
  line_[0] = L'\0';
  return false;
}

// SkipToElse: passes over lines up to and including the next "else" of this level; a nested
// "if" is passed over to its "endif" first. False at end of file.
bool Interpreter::SkipToElse() {
  while (ReadSkipLine()) {
    const std::wstring_view first = SkipLineKeyword();
    if (first == L"else") return true;
    if (first == L"if" && !SkipToEndif()) return false;
    if (first == L"endif" && passedEndif_ == 0 && Checking()) passedEndif_ = file_->LineNumber();
  }
  return false;
}

// SkipToEndif: passes over lines up to and including the "endif" of this level, nested "if"
// blocks with their own "endif". Counted rather than recursive, so a skin of many unclosed
// "if" lines cannot exhaust the stack. False at end of file.
bool Interpreter::SkipToEndif() {
  long depth = 1;
  while (ReadSkipLine()) {
    const std::wstring_view first = SkipLineKeyword();
    if (first == L"if") {
      ++depth;
    } else if (first == L"endif" && --depth == 0) {
      return true;
    }
  }
  return false;
}

// Passes over a region block up to its own "endregion, region, variant". With
// NestedButtons::Release (the block is a variant that is not shown), the regions nested in it
// lose their buttons once. False at end of file.
bool Interpreter::SkipRegionBlock(int region, int variant, NestedButtons nested) {
  wchar_t* const end = skipLine_.data() + skipLine_.size();
  while (ReadSkipLine()) {
    wchar_t* rest = nullptr;
    const std::wstring_view first = SkipLineKeyword(&rest);
    if (first == L"endregion") {
      const int n = CutInt(rest, end);
      const int s = CutInt(rest, end);
      if (n == region && s == variant) return true;
    } else if (first == L"region" && nested == NestedButtons::Release) {
      const int m = CutInt(rest, end);
      if (IsRegionNumber(m) && !context_.cleared[static_cast<std::size_t>(m)]) {
        ReleaseRegionButtons(context_.state, m);
        context_.cleared[static_cast<std::size_t>(m)] = true;
      }
    }
  }
  return false;
}

// ---- Regions --------------------------------------------------------------------------

// "region", N, S, B: entered when N shows variant S and either every line is drawn or N is
// pending; otherwise passed over to its "endregion, N, S". A region outside 0..19, and a block
// nested deeper than the stack holds, change nothing and are passed over whole, so that their
// "endregion" cannot close an outer block.
Flow Interpreter::Region(wchar_t* args) {
  const int n = NextInt(args);
  const int s = NextInt(args);
  const int interval = NextInt(args);

  NestedButtons nested = NestedButtons::Keep;
  bool enter = false;
  if (IsRegionNumber(n)) {
    RegionRecord& region = context_.Region(n);
    const bool variantShown = region.state == s;
    const bool drawn = variantShown && (context_.mode == RenderMode::Full || region.pending != 0);
    enter = drawn && context_.stackSize < kRegionStackDepth;
    if (!variantShown) nested = NestedButtons::Release;
    if (drawn && !enter && Checking()) {
      Report(L"region: blocks nested deeper than " + std::to_wstring(kRegionStackDepth - 1) +
             L"; region " + std::to_wstring(n) + L" is passed over");
    }
  }

  if (enter) {
    RegionRecord& region = context_.Region(n);
    regionLines_[static_cast<std::size_t>(context_.stackSize)] = CurrentLine();
    context_.regionStack[static_cast<std::size_t>(context_.stackSize++)] = n;
    region.refreshSeconds = interval;
    region.refreshCountdown = interval;
    region.pending = 0;
    if (!context_.cleared[static_cast<std::size_t>(n)]) {
      ReleaseRegionButtons(context_.state, n);
      context_.cleared[static_cast<std::size_t>(n)] = true;
    }
    // A region update draws the region on a clean background.
    if (context_.mode == RenderMode::RegionUpdate) RestoreBackground(region.rect);
    return Flow::Continue;
  }
  const int line = CurrentLine();
  if (SkipRegionBlock(n, s, nested)) return Flow::Continue;
  return SkippedToEnd(line, MissingEndRegion(n, s));
}

// A "region" line whose variant cannot be known (a placeholder of an unknown variable): its
// block is passed over to its own "endregion" like a variant that is not shown, so that the
// lines inside are not drawn into the enclosing region and that "endregion" closes nothing.
// Nested regions keep their buttons.
Flow Interpreter::PassOverRegion(wchar_t* args) {
  const int n = NextInt(args);
  const int s = NextInt(args);
  const int line = CurrentLine();
  if (SkipRegionBlock(n, s, NestedButtons::Keep)) return Flow::Continue;
  return SkippedToEnd(line, MissingEndRegion(n, s));
}

// "endregion": closes the current block (its arguments are not looked at). The outside region
// at the bottom of the stack is never closed.
Flow Interpreter::EndRegion(wchar_t* /*args*/) {
  if (context_.stackSize > 1) {
    --context_.stackSize;
  } else if (CheckingStructure()) {
    Report(L"\"endregion\" with no open region block");
  }
  return Flow::Continue;
}

// "jumpregion", N, S: region N shows variant S from here on and is drawn by the next region
// update (or further down in this render).
Flow Interpreter::JumpRegion(wchar_t* args) {
  const int n = NextInt(args);
  const int s = NextInt(args);
  if (!IsRegionNumber(n)) return Flow::Continue;
  RegionRecord& region = context_.Region(n);
  region.state = s;
  region.refreshSeconds = -1;
  region.pending = 1;
  return Flow::Continue;
}

// "updateregions", N1, N2, ...: region update only. Each region up to the first empty
// argument becomes pending without an automatic redraw; negative numbers and numbers above 19
// are passed over.
Flow Interpreter::UpdateRegions(wchar_t* args) {
  if (context_.mode != RenderMode::RegionUpdate) return Flow::Continue;
  for (;;) {
    const std::wstring_view token = NextText(context_, args, LineEnd());
    if (token.empty()) break;
    const int n = ReadDecimalInt(token);
    if (!IsRegionNumber(n)) continue;
    context_.Region(n).pending = 1;
    context_.Region(n).refreshSeconds = -99;
  }
  return Flow::Continue;
}

// ---- Conditional blocks -------------------------------------------------------------------

// "if", condition...: true goes on with the next line, false passes over to the "else".
Flow Interpreter::If(wchar_t* args) {
  const int line = CurrentLine();
  if (EvaluateCondition(context_, args, LineEnd())) {
    OpenIf(line);
    return Flow::Continue;
  }
  return FalseIf(line);
}

// A false "if": on after its "else", whose branch is then open. An "if" without "else" passes
// over its own "endif" to the next "else" of its level, the commonest surprise of a skin.
Flow Interpreter::FalseIf(int ifLine) {
  passedEndif_ = 0;
  if (!SkipToElse()) {
    return SkippedToEnd(ifLine, L"\"if\" is false and no \"else\" follows: the rest of the file is skipped "
                                L"(every \"if\" needs an \"else\")");
  }
  if (passedEndif_ != 0 && Checking()) {
    ReportAt(ifLine, L"\"if\" has no \"else\": while it is false, the lines after its \"endif\" (line " +
                         std::to_wstring(passedEndif_) + L") are skipped up to the next \"else\" (line " +
                         std::to_wstring(file_->LineNumber()) + L")");
  }
  OpenIf(ifLine);
  return Flow::Continue;
}

// "else" reached in normal flow ends the true branch.
Flow Interpreter::Else(wchar_t* /*args*/) {
  const int line = CurrentLine();
  if (!SkipToEndif()) {
    return SkippedToEnd(line, L"\"else\" has no \"endif\": the rest of the file is skipped");
  }
  CloseIf(L"else");
  return Flow::Continue;
}

Flow Interpreter::Endif(wchar_t* /*args*/) {
  CloseIf(L"endif");
  return Flow::Continue;
}

// ---- Region rectangles and the background ---------------------------------------------------

// N, x, y, width, height, count: N's rectangle (offset applied) and its number of variants.
void Interpreter::SetRegionRect(wchar_t* args) {
  const int n = NextInt(args);
  const int x = NextInt(args);
  const int y = NextInt(args);
  const int width = NextInt(args);
  const int height = NextInt(args);
  const int count = NextInt(args);
  if (!IsRegionNumber(n)) return;
  RegionRecord& region = context_.Region(n);
  region.rect.left = WrapAdd(x, context_.offset.x);
  region.rect.top = WrapAdd(y, context_.offset.y);
  region.rect.right = WrapAdd(region.rect.left, width);
  region.rect.bottom = WrapAdd(region.rect.top, height);
  region.stateCount = count;
}

// "defregion": full render only.
Flow Interpreter::DefRegion(wchar_t* args) {
  if (context_.mode == RenderMode::Full) SetRegionRect(args);
  return Flow::Continue;
}

// "defregion-override": both modes.
Flow Interpreter::DefRegionOverride(wchar_t* args) {
  SetRegionRect(args);
  return Flow::Continue;
}

// "defregion-copy", A, B: A takes B's rectangle.
Flow Interpreter::DefRegionCopy(wchar_t* args) {
  const int a = NextInt(args);
  const int b = NextInt(args);
  if (IsRegionNumber(a) && IsRegionNumber(b)) context_.Region(a).rect = context_.Region(b).rect;
  return Flow::Continue;
}

// "cleararea", x, y, width, height: region update only; the area (offset applied) gets the
// background back.
Flow Interpreter::ClearArea(wchar_t* args) {
  if (context_.mode != RenderMode::RegionUpdate) return Flow::Continue;
  const auto [x, y] = bl::NextPosition(context_, args, LineEnd());
  const int width = NextInt(args);
  const int height = NextInt(args);
  RestoreBackground(RECT{x, y, WrapAdd(x, width), WrapAdd(y, height)});
  return Flow::Continue;
}

// "clearregion", N: region update only; N's rectangle gets the background back.
Flow Interpreter::ClearRegion(wchar_t* args) {
  if (context_.mode != RenderMode::RegionUpdate) return Flow::Continue;
  const int n = NextInt(args);
  if (IsRegionNumber(n)) RestoreBackground(context_.Region(n).rect);
  return Flow::Continue;
}

void Interpreter::RestoreBackground(const RECT& rect) {
  BitBlt(context_.target, rect.left, rect.top, WrapSub(rect.right, rect.left),
         WrapSub(rect.bottom, rect.top), context_.background, rect.left, rect.top, SRCCOPY);
}

// ---- The offset ---------------------------------------------------------------------------

// One coordinate of "offset": a number, or "offset_" and a region number for that region's
// left or top edge; a negative number means the current region. False for a
// region above 19.
bool Interpreter::OffsetCoordinate(std::wstring_view token, Edge edge, int& value) {
  if (!token.starts_with(kOffsetRegionPrefix)) {
    value = ReadDecimalInt(token);
    return true;
  }
  int n = ReadDecimalInt(token.substr(kOffsetRegionPrefix.size()));
  if (n < 0) n = context_.CurrentRegion();
  if (!IsRegionNumber(n)) return false;
  const RECT& rect = context_.Region(n).rect;
  value = edge == Edge::Left ? rect.left : rect.top;
  return true;
}

// "offset", X, Y: the new offset.
Flow Interpreter::Offset(wchar_t* args) {
  const std::wstring_view xToken = NextText(context_, args, LineEnd());
  const std::wstring_view yToken = NextText(context_, args, LineEnd());
  int x = 0;
  int y = 0;
  if (OffsetCoordinate(xToken, Edge::Left, x) && OffsetCoordinate(yToken, Edge::Top, y)) {
    context_.offset = POINT{x, y};
  }
  return Flow::Continue;
}

// "offsetadd", dx, dy.
Flow Interpreter::OffsetAdd(wchar_t* args) {
  const int dx = NextInt(args);
  const int dy = NextInt(args);
  context_.offset.x = WrapAdd(context_.offset.x, dx);
  context_.offset.y = WrapAdd(context_.offset.y, dy);
  return Flow::Continue;
}

// ---- Buttons and options --------------------------------------------------------------------

Flow Interpreter::ActivateButtons(wchar_t* args) {
  const int n = NextInt(args);
  if (IsRegionNumber(n)) context_.Region(n).buttonsActive = 1;
  return Flow::Continue;
}

Flow Interpreter::DeactivateButtons(wchar_t* args) {
  const int n = NextInt(args);
  if (IsRegionNumber(n)) context_.Region(n).buttonsActive = 0;
  return Flow::Continue;
}

// The field of the calendar options block an "options" name sets, or an empty span.
std::span<wchar_t> CalendarOptionText(CalendarOptions& options, std::wstring_view name) {
  struct Field {
    const wchar_t* name;
    std::span<wchar_t> (*field)(CalendarOptions&);
  };
  static constexpr std::array<Field, 11> kFields = {{
      {L"apptformat", [](CalendarOptions& o) -> std::span<wchar_t> { return o.apptformat; }},
      {L"dateformat", [](CalendarOptions& o) -> std::span<wchar_t> { return o.dateformat; }},
      {L"blanktext", [](CalendarOptions& o) -> std::span<wchar_t> { return o.blanktext; }},
      {L"taskformat", [](CalendarOptions& o) -> std::span<wchar_t> { return o.taskformat; }},
      {L"taskoverdue", [](CalendarOptions& o) -> std::span<wchar_t> { return o.taskoverdue; }},
      {L"apptallday", [](CalendarOptions& o) -> std::span<wchar_t> { return o.apptallday; }},
      {L"taskcomplete", [](CalendarOptions& o) -> std::span<wchar_t> { return o.taskcomplete; }},
      {L"today-text", [](CalendarOptions& o) -> std::span<wchar_t> { return o.todayText; }},
      {L"tomorrow-text", [](CalendarOptions& o) -> std::span<wchar_t> { return o.tomorrowText; }},
      {L"calendarfilter", [](CalendarOptions& o) -> std::span<wchar_t> { return o.calendarfilter; }},
      {L"taskfilter", [](CalendarOptions& o) -> std::span<wchar_t> { return o.taskfilter; }},
  }};
  for (const Field& field : kFields) {
    if (name == field.name) return field.field(options);
  }
  return {};
}

}  // namespace

std::vector<std::wstring_view> CoreSkinKeywords() { return Interpreter::Keywords(); }

void SkinOptions(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring_view name = NextText(context, args, lineEnd);
  SkinFolders& folders = context.state.skin.folders;
  if (name == L"weathericondir") {
    const std::wstring_view directory = NextText(context, args, lineEnd);
    const std::wstring_view extension = NextText(context, args, lineEnd);
    CopyText(folders.weatherIconDir, directory);
    if (!extension.empty()) CopyText(folders.iconExtension, extension);
  } else if (name == L"imagedir") {
    CopyText(folders.imageDir, NextText(context, args, lineEnd));
  } else if (const std::span<wchar_t> field = CalendarOptionText(CalendarOptionsOf(context), name);
             !field.empty()) {
    // The rest of the line after the name's comma, commas included, up to the line end.
    std::wstring_view rest(args);
    rest = rest.substr(0, rest.find_first_of(L"\r\n"));
    CopyText(field, rest);
  }
}

namespace {

// Where the lines of a render come from: a skin file (its device path) or text in memory.
struct SkinSource {
  std::wstring_view devicePath;  // empty for text in memory
  std::string_view text;
};

int RenderFromSource(EngineState& state, const SkinSource& source, DeviceContext& target,
                            DeviceContext& background, int download, int mode) {
  const RenderMode renderMode = mode == 0 ? RenderMode::Full : RenderMode::RegionUpdate;
  HostValues& host = state.host;
  // Settings another program changes during the render show at the next one.
  const ConfigReadHold settings(state.config);
  if (DrawTrace* trace = target.Trace()) {
    trace->SetSourceLine(DrawTrace::kNoSourceLine);
    trace->Append(TraceRecord("render").Int("mode", static_cast<int>(renderMode)));
    // What the engine draws before the first line (the background copy) is line 0's.
    trace->SetSourceLine(0);
  }

  // A full render starts from the whole background.
  if (renderMode == RenderMode::Full) {
    BitBlt(target, 0, 0, host.workAreaWidth, host.maxHeight, background, 0, 0, SRCCOPY);
  }

  // The per-render state; a full render empties every region's buttons.
  RenderContext context(state, target, background, renderMode, download);
  std::unique_ptr<LineSource> lines;
  if (source.devicePath.empty()) {
    lines = std::make_unique<TextLineSource>(std::string(source.text));
    if (context.diagnostics.Active()) context.diagnostics.file = L"(skin text)";
  } else {
    std::optional<std::filesystem::path> hostPath;
    lines = OpenSkinLines(state, source.devicePath, &hostPath);
    if (context.diagnostics.Active()) {
      context.diagnostics.file = SkinDisplayName(source.devicePath);
      ReportSkinFileRead(state, source.devicePath, lines != nullptr, context.diagnostics, &hostPath);
    }
  }
  if (renderMode == RenderMode::Full) {
    for (int n = 0; n < kRegionCount; ++n) {
      ReleaseRegionButtons(state, n);
      context.cleared[static_cast<std::size_t>(n)] = true;
    }
  }

  // Every line.
  Interpreter(context, lines.get()).Run();
  if (DrawTrace* trace = target.Trace()) trace->SetSourceLine(DrawTrace::kNoSourceLine);

  // End of the skin: the connection goes, no region stays pending, and a full render reports
  // the height the skin left in its y offset.
  ReleaseNetworkConnection(state.online);
  for (RegionRecord& region : state.skin.regions) region.pending = 0;
  if (renderMode == RenderMode::Full && context.offset.y != host.itemHeight) {
    if (ItemWindowPort* window = host.itemWindow.load()) window->PostSetHeight(context.offset.y);
  }
  return 1;
}

}  // namespace

int RenderSkin(EngineState& state, std::wstring_view path, DeviceContext& target,
               DeviceContext& background, int download, int mode) {
  return RenderFromSource(state, SkinSource{path, {}}, target, background, download, mode);
}

int RenderSkinText(EngineState& state, std::string_view text, DeviceContext& target,
                   DeviceContext& background, int download, int mode) {
  return RenderFromSource(state, SkinSource{{}, text}, target, background, download, mode);
}

int RenderOrUpdate(EngineState& state, DeviceContext* target, DeviceContext* background,
                   int download, int mode) {
  if (target == nullptr) {
    // No hold over the downloads: a hold keeps one read of the store open, and with it
    // another program's log copy waiting and this one's picture of the settings old, for as
    // long as the downloads take.
    UpdateAllBuffers(OnlineDevice{state.config, state.files, state.clock, state.online});
  } else if (background != nullptr) {
    const ConfigReadHold settings(state.config);
    std::array<wchar_t, kSkinPathChars> path{};
    SkinFilePath(state, path);
    RenderSkin(state, TextOf(path), *target, *background, download, mode);
  }
  state.host.outlookDataReady = 0;
  return 1;
}

}  // namespace bl
