// Variable commands:
//   storevar, name=value           sets a variable
//   addvar, name, amount           adds to a variable
//   calcspace, y, name             the distance from the y offset down to y
//   calcvar, name, operation, ...  the result of an operation (table below)
// A variable outside 0..29 makes the line do nothing.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "config/config.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "skin/command_table.h"

namespace bl {
namespace {

// Sums and products wrap around as 32-bit integers do on the device.
std::int32_t Wrap(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
}

// A truncated quotient kept inside the 32-bit range (only -2147483648 / -1 leaves it).
std::int32_t TruncateToInt(double value) {
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::trunc(value));
}

// "storevar", name=value: the number after the name's first three characters selects the
// variable; the value follows the first "=". Without "=" nothing changes.
void StoreVar(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring_view token = NextText(context, args, lineEnd);
  const std::size_t equals = token.find(L'=');
  if (equals == std::wstring_view::npos) return;
  const int n = SkinVariableNumber(token);
  if (!IsVariableNumber(n)) return;
  SetVariable(context, n, ReadDecimalInt(token.substr(equals + 1)));
}

// "addvar", name, amount.
void AddVar(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int n = SkinVariableNumber(NextText(context, args, lineEnd));
  const int amount = NextInt(context, args, lineEnd);
  if (!IsVariableNumber(n)) return;
  SetVariable(context, n, Wrap(std::int64_t{VariableValue(context, n)} + amount));
}

// "calcspace", y, name: the variable becomes y minus the y offset. The name is read as
// "var%i"; a name that does not match names variable 0.
void CalcSpace(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int y = NextInt(context, args, lineEnd);
  const std::wstring_view name = NextText(context, args, lineEnd);
  int n = 0;
  if (name.starts_with(L"var")) {
    const std::wstring_view digits = name.substr(3);
    // "%i" needs a number right there (blanks may precede it).
    const std::size_t first = digits.find_first_not_of(L" \t\r\n\v\f");
    if (first != std::wstring_view::npos) {
      std::size_t at = first;
      if (digits[at] == L'+' || digits[at] == L'-') ++at;
      if (at < digits.size() && digits[at] >= L'0' && digits[at] <= L'9') n = ReadDecimalInt(digits);
    }
  }
  if (!IsVariableNumber(n)) return;
  SetVariable(context, n, Wrap(std::int64_t{y} - context.offset.y));
}

// ---- "calcvar" operations -----------------------------------------------------------------
// Each reads its operands from the rest of the line and gives the new value, or nothing to
// leave the variable as it is.

// "/", a, b: a / b in double precision, truncated toward zero; b = 0 changes nothing.
std::optional<std::int32_t> Divide(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int a = NextInt(context, args, lineEnd);
  const int b = NextInt(context, args, lineEnd);
  if (b == 0) return std::nullopt;
  return TruncateToInt(static_cast<double>(a) / static_cast<double>(b));
}

std::optional<std::int32_t> Multiply(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int a = NextInt(context, args, lineEnd);
  const int b = NextInt(context, args, lineEnd);
  return Wrap(std::int64_t{a} * b);
}

std::optional<std::int32_t> Add(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int a = NextInt(context, args, lineEnd);
  const int b = NextInt(context, args, lineEnd);
  return Wrap(std::int64_t{a} + b);
}

std::optional<std::int32_t> Subtract(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int a = NextInt(context, args, lineEnd);
  const int b = NextInt(context, args, lineEnd);
  return Wrap(std::int64_t{a} - b);
}

// "region", N: N's state; a region outside 0..19 changes nothing.
std::optional<std::int32_t> RegionState(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int n = NextInt(context, args, lineEnd);
  if (!IsRegionNumber(n)) return std::nullopt;
  return context.Region(n).state.load();
}

// "dayofweek": today's local day of the week, 0 = Sunday.
std::optional<std::int32_t> DayOfWeek(RenderContext& context, wchar_t* /*args*/,
                                      wchar_t* /*lineEnd*/) {
  return context.state.clock.NowLocal().wDayOfWeek;
}

// "fromconfig", name: the integer of that string value of section "var" (0 when missing).
std::optional<std::int32_t> FromConfig(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring_view name = NextText(context, args, lineEnd);
  std::array<wchar_t, kConfigStringChars> value{};
  ReadConfigString(context.state.config, L"var", name, value);
  return ReadDecimalInt(TextOf(value));
}

// "firstoutlookday": the OLE day number of the selected date, or of now (local) when no date
// is selected, truncated.
std::optional<std::int32_t> FirstOutlookDay(RenderContext& context, wchar_t* /*args*/,
                                            wchar_t* /*lineEnd*/) {
  const SYSTEMTIME& selected = context.state.skin.dates.selectedDate;
  const SYSTEMTIME day = selected.wYear != 0 ? selected : context.state.clock.NowLocal();
  double date = 0.0;
  if (!SystemTimeToVariantTime(day, date)) return std::nullopt;
  return TruncateToInt(date);
}

// The operations of other families (moonphase, battery, ...) come from their family tables.
constexpr std::array<CalcOperation, 8> kOperations = {{
    {L"/", &Divide},
    {L"*", &Multiply},
    {L"+", &Add},
    {L"-", &Subtract},
    {L"region", &RegionState},
    {L"dayofweek", &DayOfWeek},
    {L"fromconfig", &FromConfig},
    {L"firstoutlookday", &FirstOutlookDay},
}};

// "calcvar", name, operation, operands: the variable becomes the operation's result. An
// unknown operation changes nothing.
void CalcVar(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int n = SkinVariableNumber(NextText(context, args, lineEnd));
  const std::wstring_view operation = NextText(context, args, lineEnd);
  if (!IsVariableNumber(n)) return;
  const CalcCompute compute = FindFamilyOperation(operation);
  if (compute == nullptr) return;
  if (const std::optional<std::int32_t> result = compute(context, args, lineEnd)) {
    SetVariable(context, n, *result);
  }
}

constexpr std::array<SkinCommand, 4> kCommands = {{
    {L"storevar", &StoreVar},
    {L"addvar", &AddVar},
    {L"calcspace", &CalcSpace},
    {L"calcvar", &CalcVar},
}};

}  // namespace

CommandFamily VariableFamily() {
  return {.commands = kCommands, .conditions = {}, .operations = kOperations, .actions = {}};
}

}  // namespace bl
