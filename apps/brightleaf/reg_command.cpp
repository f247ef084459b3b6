/*
 * Carries out one registry action against the store of the device that the arguments select. The
 * entry point checks the action, its argument count and its options before it opens the device,
 * then hands the store to the function for that action. Keys, names and text arrive as UTF-8 and
 * are widened for the store. Bad arguments and a device that cannot be opened end with the usage
 * status; store, file and output errors end with the failure status.
 */
#include "reg_command.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>

#include "platform/files.h"
#include "platform/regfile.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace bl::cli {
namespace {

constexpr std::array<OptionRule, 3> kRegOptions = {
    kDeviceOption, OptionRule{"dword", OptionArgument::None}, OptionRule{"utf8", OptionArgument::None}};

constexpr const char* kUsage =
    "usage: brightleaf reg import FILE | export [KEY] [--utf8] | get KEY NAME | "
    "set KEY NAME VALUE [--dword]";

// A KEY argument: its hive and path, or why it is not one.
Expected<HivePath> ParseKeyArgument(const std::string& argument) {
  std::optional<HivePath> key = SplitHivePath(Utf8ToWide(argument));
  if (!key) {
    return Failure{"KEY \"" + argument + "\" must begin with HKEY_CURRENT_USER, HKCU, "
                   "HKEY_LOCAL_MACHINE or HKLM"};
  }
  return *key;
}

// A DWORD argument: decimal (-2147483648 .. 4294967295) or hexadecimal after "0x".
std::optional<std::uint32_t> ParseDwordArgument(const std::string& text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // The prefix is skipped by hand because from_chars in base 16 does not take one. Unsigned
  // parsing accepts no minus sign, so 0x-1 fails, and a number over 32 bits, such as 0x100000000,
  // gives an out-of-range error.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    std::uint32_t value = 0;
    const auto [last, error] = std::from_chars(begin + 2, end, value, 16);
    if (error != std::errc() || last != end || text.size() == 2) return std::nullopt;
    return value;
  }
  // 64 bits hold both the negative and the unsigned range, so one parse covers them. The last !=
  // end test refuses trailing text, as in 12a.
  std::int64_t value = 0;
  const auto [last, error] = std::from_chars(begin, end, value, 10);
  if (error != std::errc() || last != end || value < -2147483648LL || value > 4294967295LL) {
    return std::nullopt;
  }
  // The conversion wraps modulo 2^32: -1 becomes 4294967295 and -2147483648 becomes 2147483648.
  return static_cast<std::uint32_t>(value);
}

// The flush brings out errors that buffering would hide, such as a full disk, while the caller can
// still report them. The length is passed along, so the zero bytes of UTF-16LE text are written
// too.
bool WriteOut(std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

// How `get` shows a value: strings as text, a DWORD in decimal, other data as hex bytes.
std::string ShowValue(const RegValue& value) {
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    return WideToUtf8(RegistryStringText(value.data));
  }
  // A REG_DWORD whose data is not four bytes long falls through to the hex form, since the
  // fixed-size span needs exactly four.
  if (value.type == REG_DWORD && value.data.size() == 4) {
    return std::to_string(RegistryDwordValue(std::span<const std::uint8_t, 4>(value.data.data(), 4)));
  }
  // Bytes 0x01 and 0xff show as 01,ff; empty data gives an empty string.
  std::string hex;
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", value.data[i]);
    if (i > 0) hex += ',';
    hex += byte;
  }
  return hex;
}

int Import(RegistryStore& store, const std::string& file) {
  Expected<std::string> bytes = ReadFileContents(file);
  if (!bytes) return Complain(kExitFailure, bytes.error());
  // The import's reason gets the file name in front, while a read error above is passed on as it
  // comes.
  if (Status imported = ImportRegFile(store, *bytes); !imported) {
    return Complain(kExitFailure, file + ": " + imported.error());
  }
  return 0;
}

// Collects every tree before anything is written, so a root that fails leaves standard output
// empty.
int Export(RegistryStore& store, const std::optional<std::string>& keyArgument, bool utf8) {
  std::vector<HivePath> roots;
  if (keyArgument) {
    Expected<HivePath> key = ParseKeyArgument(*keyArgument);
    if (!key) return Complain(kExitUsage, key.error());
    roots.push_back(*key);
  } else {
    // Without KEY both hives are exported from their roots, which the empty path stands for.
    roots = {HivePath{Hive::CurrentUser, L""}, HivePath{Hive::LocalMachine, L""}};
  }
  std::vector<RegKeyContents> keys;
  for (const HivePath& root : roots) {
    Expected<std::vector<RegKeyContents>> tree = store.ExportTree(root.hive, root.path);
    if (!tree) return Complain(kExitFailure, (keyArgument ? *keyArgument + ": " : "") + tree.error());
    std::move(tree->begin(), tree->end(), std::back_inserter(keys));
  }
  // A terminal gets text it can show; a file or pipe the registry editor's UTF-16LE form.
  const bool text8 = utf8 || ::isatty(STDOUT_FILENO) == 1;
  const std::string text = WriteRegFile(keys, text8 ? RegFileEncoding::Utf8 : RegFileEncoding::Utf16le);
  if (!WriteOut(text)) return Complain(kExitFailure, "cannot write to standard output");
  return 0;
}

int Get(RegistryStore& store, const std::string& keyArgument, const std::string& name) {
  Expected<HivePath> path = ParseKeyArgument(keyArgument);
  if (!path) return Complain(kExitUsage, path.error());
  Expected<RegKey> key = store.OpenKey(path->hive, path->path);
  if (!key) return Complain(kExitFailure, keyArgument + ": " + key.error());
  Expected<std::optional<RegValue>> value = store.ReadValue(*key, Utf8ToWide(name));
  if (!value) return Complain(kExitFailure, value.error());
  // There are two layers here: the Expected fails when the read itself fails, and an empty
  // optional inside it means that the key has no such value.
  if (!*value) return Complain(kExitFailure, keyArgument + ": no value \"" + name + "\"");
  if (!WriteOut(ShowValue(**value) + "\n")) return Complain(kExitFailure, "cannot write to standard output");
  return 0;
}

int Set(RegistryStore& store, const std::string& keyArgument, const std::string& name,
        const std::string& text, bool dword) {
  Expected<HivePath> path = ParseKeyArgument(keyArgument);
  if (!path) return Complain(kExitUsage, path.error());
  std::vector<std::uint8_t> data;
  // VALUE is parsed before the key is created, so a bad number leaves the store as it was.
  if (dword) {
    const std::optional<std::uint32_t> value = ParseDwordArgument(text);
    if (!value) {
      return Complain(kExitUsage, "VALUE \"" + text + "\" is not a DWORD "
                                  "(-2147483648 to 4294967295, or 0x and hex digits)");
    }
    const std::array<std::uint8_t, 4> bytes = RegistryDwordBytes(*value);
    data.assign(bytes.begin(), bytes.end());
  } else {
    data = RegistryStringBytes(Utf8ToWide(text));
  }
  Expected<RegKey> key = store.CreateKey(path->hive, path->path);
  if (!key) return Complain(kExitFailure, keyArgument + ": " + key.error());
  if (Status set = store.SetValue(*key, Utf8ToWide(name), dword ? REG_DWORD : REG_SZ, data); !set) {
    return Complain(kExitFailure, keyArgument + ": " + set.error());
  }
  return 0;
}

}  // namespace

std::span<const OptionRule> RegOptions() { return kRegOptions; }

int RunRegCommand(const ParsedArguments& arguments) {
  // The action and its argument count, checked before the device is touched.
  const std::vector<std::string>& p = arguments.positionals;
  if (p.empty()) return Complain(kExitUsage, std::string("reg needs an action; ") + kUsage);
  const std::string& action = p[0];
  // p is not empty here, so the subtraction cannot wrap.
  const std::size_t given = p.size() - 1;
  const bool fits = (action == "import" && given == 1) || (action == "export" && given <= 1) ||
                    (action == "get" && given == 2) || (action == "set" && given == 3);
  // An unknown action also fails the fits test, so it must be told apart first; otherwise it would
  // be reported as a wrong number of arguments.
  if (action != "import" && action != "export" && action != "get" && action != "set") {
    return Complain(kExitUsage, "unknown reg action \"" + action + "\"; " + kUsage);
  }
  if (!fits) return Complain(kExitUsage, "wrong number of arguments for reg " + action + "; " + kUsage);
  if (arguments.Has("dword") && action != "set") return Complain(kExitUsage, "--dword belongs to reg set");
  if (arguments.Has("utf8") && action != "export") return Complain(kExitUsage, "--utf8 belongs to reg export");

  // The device, then the action.
  Expected<DeviceRoot> device = OpenCommandDevice(arguments);
  if (!device) return Complain(kExitUsage, device.error());
  // The store is reached through device, which must stay in scope until the action returns.
  RegistryStore& store = *device->registry;
  if (action == "import") return Import(store, p[1]);
  if (action == "export") {
    return Export(store, given == 1 ? std::optional<std::string>(p[1]) : std::nullopt,
                  arguments.Has("utf8"));
  }
  if (action == "get") return Get(store, p[1], p[2]);
  // Just set is left here, since the checks above turned unknown actions away; fits has made sure
  // that p[3] exists.
  return Set(store, p[1], p[2], p[3], arguments.Has("dword"));
}

}  // namespace bl::cli
