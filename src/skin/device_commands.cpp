// Device commands:
//   memory, analog, x, y, needle                                two needles: store, program
//   memory, progusedbar, x, y, length, height, colour           program memory in use
//   memory, barused|barfree, x, y, length, height, colour       the split bar: store | program
//   memory, kind, x, y, prefix, suffix, flags, number format    a memory figure as text
//   storage, card, analog, x, y, needle                         a card's used part
//   storage, card, bar, x, y, length, height, colour
//   storage, card, kind, x, y, prefix, suffix, flags, format    a card figure, "?" without one
//   uptime, x, y, softreset|battery, duration, prefix, suffix, flags
//   uptime, x, y, softreset|battery, time, date format, time format, prefix, suffix, flags
//   battery, kind, x, y, prefix, suffix, flags                  a battery figure as text
//                                                               ("analog", "bar": meter family)
//   extbattery, x, y, prefix, suffix, flags                     the extension battery's percent
// and, for the other families, the power and storage conditions, the device operations of
// "calcvar" and the backlight tap action.
//
// The memory figures are sampled once per render (the render context's slot), on the first
// command that needs them; card figures are queried by every "storage" command. Power figures
// are the record the last sample left (the host samples before each render).
#include "skin/device_commands.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "config/config.h"
#include "device/backlight.h"
#include "device/memory.h"
#include "device/power.h"
#include "device/uptime.h"
#include "graphics/colors.h"
#include "graphics/text.h"
#include "platform/text.h"
#include "platform/time.h"
#include "skin/date_format.h"
#include "skin/meter_commands.h"
#include "skin/sun_moon_commands.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

constexpr std::wstring_view kDefaultNumberFormat = L"%.2f";
constexpr std::wstring_view kNoCardFigure = L"?";
constexpr std::wstring_view kUnknownRemainingTime = L"--:--";

// ---- Text output --------------------------------------------------------------------------

// The arguments text commands end with: x and y (offset applied), prefix, suffix, flags.
TextPlacement ReadTextPlacement(RenderContext& context, wchar_t*& args, wchar_t* lineEnd) {
  TextPlacement placement;
  placement.at = NextPosition(context, args, lineEnd);
  NextAffixes(context, args, lineEnd, placement);
  return placement;
}

template <typename... Values>
std::wstring Printed(const wchar_t* format, Values... values) {
  std::array<wchar_t, 64> text{};
  std::swprintf(text.data(), text.size(), format, values...);
  return std::wstring(TextOf(text));
}

// A figure through the skin's number format; an empty format is "%.2f".
std::wstring NumberText(std::wstring_view format, double value) {
  return FormatRealPattern(format.empty() ? kDefaultNumberFormat : format, value);
}

// ---- "memory" -----------------------------------------------------------------------------

// The render's memory sample, taken on first use.
const MemorySample& Sample(RenderContext& context) {
  TakeMemorySample(context.memory, context.state.files, &context.state.device.ini,
                   &context.state.device.memoryStatus);
  return context.memory;
}

// The figures of a sample as doubles (a free figure above its whole must not wrap around).
struct MemoryFigures {
  double programTotal;
  double programFree;
  double storeSize;
  double storeFree;
  double Total() const { return programTotal + storeSize; }
  double ProgramUsed() const { return programTotal - programFree; }
  double StoreUsed() const { return storeSize - storeFree; }
};

MemoryFigures Figures(RenderContext& context) {
  const MemorySample& s = Sample(context);
  return MemoryFigures{static_cast<double>(s.programTotal), static_cast<double>(s.programFree),
                       static_cast<double>(s.storeSize), static_cast<double>(s.storeFree)};
}

// part / whole, nullopt for an empty whole.
std::optional<double> Share(double part, double whole) {
  if (whole == 0.0) return std::nullopt;
  return part / whole;
}

// A bar of the used share of a whole: width min(length, f × length), gradient at f.
void DrawShareBar(RenderContext& context, wchar_t* args, wchar_t* lineEnd, double used,
                  double whole) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const int length = NextInt(context, args, lineEnd);
  const int height = NextInt(context, args, lineEnd);
  const std::wstring color(NextText(context, args, lineEnd));
  const std::optional<double> f = Share(used, whole);
  if (!f) return;
  DrawMeterBar(context, x, y, std::min(static_cast<double>(length), *f * length), height, color,
               f);
}

// "memory", "analog", x, y, needle: the storage needle at store used / total × 180 − 90, then
// the program needle at 90 − program used / total × 180. Nothing without any figures.
void MemoryAnalog(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const std::wstring needle(NextText(context, args, lineEnd));
  const MemoryFigures m = Figures(context);
  const std::optional<double> store = Share(m.StoreUsed(), m.Total());
  const std::optional<double> program = Share(m.ProgramUsed(), m.Total());
  if (!store || !program) return;
  DrawNeedle(context, x, y, needle, TruncateWhole(*store * 180.0 - 90.0));
  DrawNeedle(context, x, y, needle, TruncateWhole(90.0 - *program * 180.0));
}

// "memory", "progusedbar", x, y, length, height, colour: program memory in use.
void MemoryProgramBar(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const MemoryFigures m = Figures(context);
  DrawShareBar(context, args, lineEnd, m.ProgramUsed(), m.programTotal);
}

// The split bar: one bar of the given length stands for the total, the object store's part
// from its left end, program memory's part up to its right end, a one-pixel separator where
// the store's whole ends. `left` and `right` are the parts drawn (used or free figures).
void DrawSplitBar(RenderContext& context, wchar_t* args, wchar_t* lineEnd, double left,
                  double right) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const int length = NextInt(context, args, lineEnd);
  const int height = NextInt(context, args, lineEnd);
  const std::wstring color(NextText(context, args, lineEnd));
  const MemoryFigures m = Figures(context);
  const double total = m.Total();
  if (total == 0.0) return;

  // The split point.
  const int s = TruncateWhole(m.storeSize / total * length);

  // The separator: a one-pixel rectangle in the colour's pen over the current brush.
  const int lineX = WrapAdd(x, s);
  const HPEN pen = CreatePen(PS_SOLID, 1, ParseColor(color, context.state.config.registry));
  const HPEN oldPen = SelectObject(context.target, pen);
  Rectangle(context.target, lineX, y, WrapAdd(lineX, 1), WrapAdd(y, height));
  SelectObject(context.target, oldPen);

  // The two parts; gradient colours at the used shares of each whole.
  const double leftWidth = left / total * length;
  const double rightWidth = right / total * length;
  const int rightX = WrapSub(WrapAdd(x, length), TruncateWhole(rightWidth));
  DrawMeterBar(context, x, y, leftWidth, height, color, Share(m.StoreUsed(), m.storeSize));
  DrawMeterBar(context, rightX, y, rightWidth, height, color,
               Share(m.ProgramUsed(), m.programTotal));
}

// "memory", "barused", ...: the used parts of the store and of program memory.
void MemoryBarUsed(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const MemoryFigures m = Figures(context);
  DrawSplitBar(context, args, lineEnd, m.StoreUsed(), m.ProgramUsed());
}

// "memory", "barfree", ...: the free parts.
void MemoryBarFree(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const MemoryFigures m = Figures(context);
  DrawSplitBar(context, args, lineEnd, m.storeFree, m.programFree);
}

struct MemoryForm {
  std::wstring_view word;
  CommandHandler draw;
};

constexpr std::array<MemoryForm, 4> kMemoryForms = {{
    {L"analog", &MemoryAnalog},
    {L"progusedbar", &MemoryProgramBar},
    {L"barused", &MemoryBarUsed},
    {L"barfree", &MemoryBarFree},
}};

// "memory", form or kind, ...: the meter forms above, or a figure of the memory table as text
// ("%.2f" without a number format). A kind outside the table shows prefix and suffix around
// an empty number.
void Memory(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring kind(NextText(context, args, lineEnd));
  for (const MemoryForm& form : kMemoryForms) {
    if (kind == form.word) return form.draw(context, args, lineEnd);
  }
  const TextPlacement placement = ReadTextPlacement(context, args, lineEnd);
  const std::wstring format(NextText(context, args, lineEnd));
  const std::optional<double> value = MemoryValue(Sample(context), kind);
  DrawPlacedText(context, placement, value ? NumberText(format, *value) : std::wstring());
}

// ---- "storage" ----------------------------------------------------------------------------

// A card of section "storage": its path and display name.
struct StorageCard {
  std::wstring path;
  std::wstring displayName;
};

StorageCard ReadStorageCard(RenderContext& context, std::wstring_view name) {
  std::array<wchar_t, kConfigStringChars> value{};
  ReadConfigString(context.state.config, L"storage", name, value);
  wchar_t* const end = value.data() + value.size();
  wchar_t* const path = value.data();
  wchar_t* const displayName = NextToken(context.state.skin.variables, path, end);
  NextToken(context.state.skin.variables, displayName, end);
  return StorageCard{path, displayName};
}

// "storage", card, "analog", x, y, needle: the used share × 180 − 90. Nothing without figures.
void StorageAnalog(RenderContext& context, const std::optional<StorageFigures>& card,
                   wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const std::wstring needle(NextText(context, args, lineEnd));
  if (!card) return;
  const auto total = static_cast<double>(card->totalBytes);
  const std::optional<double> used = Share(total - static_cast<double>(card->freeBytes), total);
  if (!used) return;
  DrawNeedle(context, x, y, needle, TruncateWhole(*used * 180.0 - 90.0));
}

// "storage", card, "bar", x, y, length, height, colour: the used share. Nothing without figures.
void StorageBar(RenderContext& context, const std::optional<StorageFigures>& card, wchar_t* args,
                wchar_t* lineEnd) {
  const auto total = card ? static_cast<double>(card->totalBytes) : 0.0;
  const auto free = card ? static_cast<double>(card->freeBytes) : 0.0;
  DrawShareBar(context, args, lineEnd, total - free, total);
}

// "storage", card, kind, x, y, prefix, suffix, flags, number format: "?" in place of the number
// when the card has no figures; a kind outside the table shows an empty number.
void StorageText(RenderContext& context, const std::optional<StorageFigures>& card,
                 std::wstring_view kind, wchar_t* args, wchar_t* lineEnd) {
  const TextPlacement placement = ReadTextPlacement(context, args, lineEnd);
  const std::wstring format(NextText(context, args, lineEnd));
  if (!card) return DrawPlacedText(context, placement, kNoCardFigure);
  const std::optional<double> value = StorageValue(*card, kind);
  DrawPlacedText(context, placement, value ? NumberText(format, *value) : std::wstring());
}

// "storage", card name, form or kind, ...: the card's display name becomes the name text,
// then its figures as a needle, a bar or text.
void Storage(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring name(NextText(context, args, lineEnd));
  const std::wstring kind(NextText(context, args, lineEnd));
  const StorageCard card = ReadStorageCard(context, name);
  context.nameText = card.displayName;
  const std::optional<StorageFigures> figures =
      QueryStorageFigures(context.state.files, card.path, &context.state.device.ini);
  if (kind == L"analog") return StorageAnalog(context, figures, args, lineEnd);
  if (kind == L"bar") return StorageBar(context, figures, args, lineEnd);
  StorageText(context, figures, kind, args, lineEnd);
}

// ---- "uptime" -----------------------------------------------------------------------------

// One scope's three figures.
struct UptimeScope {
  std::uint64_t offset = 0;
  std::uint64_t periodStart = 0;
  std::uint64_t resetTime = 0;
};

std::optional<UptimeScope> ReadUptimeScope(RenderContext& context, std::wstring_view word) {
  UptimeStatistics s;
  {
    // The statistics come from the store only when it changed since they were last seen.
    const SamplingGuard held(context.state.device.samplingLock);
    s = ReadUptimeStatistics(context.state.config, context.state.device.uptime.statistics);
  }
  if (word == L"softreset") {
    return UptimeScope{s.softresetOffset, s.softresetPeriodStart, s.softresetResetTime};
  }
  if (word == L"battery") {
    return UptimeScope{s.batteryOffset, s.batteryPeriodStart, s.batteryResetTime};
  }
  return std::nullopt;
}

// "duration": the running time in whole minutes as "%i:%02i" of hours and minutes.
void UptimeDuration(RenderContext& context, const UptimeScope& scope, TextPlacement& placement,
                    wchar_t* args, wchar_t* lineEnd) {
  NextAffixes(context, args, lineEnd, placement);
  const std::uint64_t now = FileTimeToCount(context.state.clock.NowUtc());
  const std::uint64_t minutes =
      UptimeRunningTime(scope.offset, scope.periodStart, now) /
      static_cast<std::uint64_t>(kTicksPerMinute);
  DrawPlacedText(context, placement,
            Printed(L"%llu:%02llu", static_cast<unsigned long long>(minutes / 60),
                    static_cast<unsigned long long>(minutes % 60)));
}

// "time": the scope's reset moment in local time through the date and time formats; an empty
// value when it cannot be placed on the local calendar.
void UptimeResetTime(RenderContext& context, const UptimeScope& scope, TextPlacement& placement,
                     wchar_t* args, wchar_t* lineEnd) {
  const std::wstring dateFormat(NextText(context, args, lineEnd));
  const std::wstring timeFormat(NextText(context, args, lineEnd));
  NextAffixes(context, args, lineEnd, placement);
  FILETIME local;
  SYSTEMTIME time;
  std::array<wchar_t, kDateTimeChars> text{};
  if (FileTimeToLocalFileTime(CountToFileTime(scope.resetTime), local) &&
      FileTimeToSystemTime(local, time)) {
    FormatDateTime(context.state.locale, time, dateFormat.c_str(), timeFormat.c_str(), text);
  }
  DrawPlacedText(context, placement, TextOf(text));
}

// "uptime", x, y, scope, form, ...: "softreset" or "battery", then "duration" or "time". Any
// other scope or form draws nothing.
void Uptime(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  TextPlacement placement;
  placement.at = NextPosition(context, args, lineEnd);
  const std::wstring scopeWord(NextText(context, args, lineEnd));
  const std::wstring form(NextText(context, args, lineEnd));
  const std::optional<UptimeScope> scope = ReadUptimeScope(context, scopeWord);
  if (!scope) return;
  if (form == L"duration") return UptimeDuration(context, *scope, placement, args, lineEnd);
  if (form == L"time") return UptimeResetTime(context, *scope, placement, args, lineEnd);
}

// ---- "battery" and "extbattery" -----------------------------------------------------------

bool BatteryEstimateShown(const PowerSnapshot& power) {
  return power.record.ACLineStatus == 0 && power.record.BatteryLifePercent != kBatteryUnknown;
}

// "remaining": the percentage.
std::wstring RemainingText(const PowerSnapshot& power) {
  return Printed(L"%i", power.record.BatteryLifePercent);
}

// "esttime": minutes = trunc(percent × seconds per percent / 60) as hours and two-digit
// minutes; "0:00" on external power or with the percentage unknown.
std::wstring EstimatedTimeText(const PowerSnapshot& power) {
  int minutes = 0;
  if (BatteryEstimateShown(power)) {
    minutes = TruncateWhole(power.record.BatteryLifePercent * power.secondsPerPercent / 60.0);
  }
  return Printed(L"%i:%.02i", minutes / 60, minutes % 60);
}

// "esttimeconfidence": the confidence, 0 on external power or with the percentage unknown.
std::wstring EstimateConfidenceText(const PowerSnapshot& power) {
  return Printed(L"%i", BatteryEstimateShown(power) ? power.estimateConfidence : 0);
}

// "remainingtime": the platform's remaining seconds as unpadded hours and minutes; "--:--"
// when unknown.
std::wstring RemainingTimeText(const PowerSnapshot& power) {
  const std::uint32_t seconds = power.record.BatteryLifeTime;
  if (seconds == kBatteryLifeUnknown) return std::wstring(kUnknownRemainingTime);
  return Printed(L"%u:%u", seconds / 3600, seconds % 3600 / 60);
}

// "voltage", "current", "consumed": millivolts, milliamperes and milliampere-hours in whole
// units; "temperature" in the field's own units.
std::wstring VoltageText(const PowerSnapshot& power) {
  return Printed(L"%.3f", power.record.BatteryVoltage * 0.001);
}
std::wstring CurrentText(const PowerSnapshot& power) {
  return Printed(L"%.2f", power.record.BatteryAverageCurrent * 0.001);
}
std::wstring ConsumedText(const PowerSnapshot& power) {
  return Printed(L"%.2f", power.record.BatterymAHourConsumed * 0.001);
}
std::wstring TemperatureText(const PowerSnapshot& power) {
  return Printed(L"%.2f", static_cast<double>(power.record.BatteryTemperature));
}

struct BatteryKind {
  const wchar_t* word;
  std::wstring (*value)(const PowerSnapshot& power);
};

constexpr std::array<BatteryKind, 8> kBatteryKinds = {{
    {L"remaining", &RemainingText},
    {L"esttime", &EstimatedTimeText},
    {L"esttimeconfidence", &EstimateConfidenceText},
    {L"remainingtime", &RemainingTimeText},
    {L"voltage", &VoltageText},
    {L"current", &CurrentText},
    {L"consumed", &ConsumedText},
    {L"temperature", &TemperatureText},
}};

// "battery", kind, ...: the meters "analog" and "bar", or a figure of the kinds above between
// prefix and suffix. An unknown kind draws nothing.
void Battery(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring kind(NextText(context, args, lineEnd));
  if (kind == L"analog") return BatteryAnalog(context, args, lineEnd);
  if (kind == L"bar") return BatteryBar(context, args, lineEnd);
  for (const BatteryKind& entry : kBatteryKinds) {
    if (kind != entry.word) continue;
    const TextPlacement placement = ReadTextPlacement(context, args, lineEnd);
    DrawPlacedText(context, placement, entry.value(PowerStatusSnapshot(context.state.device)));
    return;
  }
}

// "extbattery", x, y, prefix, suffix, flags: the extension battery's percentage (Reserved2).
void ExtBattery(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const TextPlacement placement = ReadTextPlacement(context, args, lineEnd);
  const PowerSnapshot power = PowerStatusSnapshot(context.state.device);
  DrawPlacedText(context, placement, Printed(L"%i", power.record.Reserved2));
}

constexpr std::array<SkinCommand, 5> kCommands = {{
    {L"memory", &Memory},
    {L"storage", &Storage},
    {L"uptime", &Uptime},
    {L"battery", &Battery},
    {L"extbattery", &ExtBattery},
}};

SYSTEM_POWER_STATUS_EX2 PowerRecord(RenderContext& context) {
  return PowerStatusSnapshot(context.state.device).record;
}

}  // namespace

// ---- Conditions -----------------------------------------------------------------------------

bool Charging(RenderContext& context, wchar_t* /*args*/, wchar_t* /*lineEnd*/) {
  return PowerRecord(context).BatteryFlag == kBatteryFlagCharging;
}

bool ExternalPower(RenderContext& context, wchar_t* /*args*/, wchar_t* /*lineEnd*/) {
  return PowerRecord(context).ACLineStatus == kAcLineOnline;
}

bool BatteryStatusUnknown(RenderContext& context, wchar_t* /*args*/, wchar_t* /*lineEnd*/) {
  return PowerRecord(context).BatteryFlag == kBatteryUnknown;
}

bool ExtBatCharging(RenderContext& context, wchar_t* /*args*/, wchar_t* /*lineEnd*/) {
  return PowerRecord(context).Reserved3 == kBatteryFlagCharging;
}

bool ExtBatStatusUnknown(RenderContext& context, wchar_t* /*args*/, wchar_t* /*lineEnd*/) {
  return PowerRecord(context).Reserved3 == kBatteryUnknown;
}

bool StorageCardPresent(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring name(NextText(context, args, lineEnd));
  std::array<wchar_t, kConfigStringChars> value{};
  if (ReadConfigString(context.state.config, L"storage", name, value) == 0) return false;
  const std::wstring_view text = TextOf(value);
  const std::wstring_view path = text.substr(0, text.find(L','));
  if (path.empty()) return false;
  // A card that device.ini lists is inserted for previews, whether or not its folder exists.
  if (QueryStorageFigures(context.state.files, path, &context.state.device.ini)) return true;
  const std::optional<std::filesystem::path> hostPath = context.state.files.MapPath(path);
  std::error_code error;
  return hostPath && std::filesystem::exists(*hostPath, error);
}

// ---- "calcvar" operations -------------------------------------------------------------------

std::optional<std::int32_t> BatteryOperation(RenderContext& context, wchar_t* /*args*/,
                                             wchar_t* /*lineEnd*/) {
  return PowerRecord(context).BatteryLifePercent;
}

std::optional<std::int32_t> ExtBatteryOperation(RenderContext& context, wchar_t* /*args*/,
                                                wchar_t* /*lineEnd*/) {
  return PowerRecord(context).Reserved2;
}

std::optional<std::int32_t> ProgramMemoryUsedPercentOperation(RenderContext& context,
                                                              wchar_t* /*args*/,
                                                              wchar_t* /*lineEnd*/) {
  // The percentage as a double, truncated within the 32-bit range: device.ini may give a free
  // figure far above the total.
  return TruncateWhole(MemoryValue(Sample(context), L"programusedpercent").value_or(0.0));
}

std::optional<std::int32_t> BrightnessOperation(RenderContext& context, wchar_t* /*args*/,
                                                wchar_t* /*lineEnd*/) {
  return ReadBacklightLevel(context.state.config);
}

// ---- Tap action -----------------------------------------------------------------------------

void SetBacklightAction(TapAction& action) {
  SetBacklightBrightness(action.state.config,
                         static_cast<std::uint32_t>(ReadDecimalInt(action.parameter)));
}

// ---- The family -----------------------------------------------------------------------------

CommandFamily DeviceFamily() {
  static constexpr std::array<SkinCondition, 6> kConditions = {{
      {L"charging", &Charging},
      {L"externalpower", &ExternalPower},
      {L"batterystatusunknown", &BatteryStatusUnknown},
      {L"extbatcharging", &ExtBatCharging},
      {L"extbatstatusunknown", &ExtBatStatusUnknown},
      {L"storage", &StorageCardPresent},
  }};
  static constexpr std::array<CalcOperation, 4> kOperations = {{
      {L"battery", &BatteryOperation},
      {L"extbattery", &ExtBatteryOperation},
      {L"programmemoryusedpercent", &ProgramMemoryUsedPercentOperation},
      {L"brightness", &BrightnessOperation},
  }};
  static constexpr std::array<ActionEntry, 1> kActions = {{
      {kActionSetBacklight, &SetBacklightAction},
  }};
  return {.commands = kCommands,
          .conditions = kConditions,
          .operations = kOperations,
          .actions = kActions};
}

}  // namespace bl
