/*
 * Turns the text of a registry file into a list of operations on keys and values, and writes keys
 * with their values back out as such a text. For reading, the bytes are decoded into numbered
 * lines, which a Parser walks in one pass; a key line sets the hive and path that the value lines
 * after it apply to. The first bad line ends the parse with a line number and a reason, and no
 * operations are handed out. The writer gives each value the plainest form that keeps its exact
 * bytes, falling back to hex.
 */
#include "platform/regfile.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "platform/text.h"

namespace bl {
namespace {

constexpr std::wstring_view kHeader4 = L"REGEDIT4";
constexpr std::wstring_view kHeader5 = L"Windows Registry Editor Version 5.00";
constexpr std::size_t kWrapColumn = 80;  // hex data is wrapped to lines of at most 80

// ---- Reading: bytes to lines -------------------------------------------------------------

// One physical line of the file and its number.
struct SourceLine {
  // Counts from 1 and includes blank lines, so it matches what a text editor shows.
  int number = 0;
  std::wstring text;
};

// A line feed at the very end adds no empty last line: "a\nb\n" gives two lines, since start then
// equals the size of the text.
std::vector<SourceLine> SplitWideLines(std::wstring_view text) {
  std::vector<SourceLine> lines;
  int number = 1;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    lines.push_back(SourceLine{number++, std::wstring(line)});
    start = end + 1;
  }
  return lines;
}

// UTF-16LE after its byte-order mark; pairs of surrogates make one character.
std::wstring DecodeUtf16le(std::string_view bytes) {
  // An odd last byte is dropped, since only whole units are counted. The casts to unsigned char
  // matter: a byte of 0x80 or more could otherwise be sign-extended and spoil the upper bits of
  // the unit.
  std::wstring text;
  text.reserve(bytes.size() / 2);
  auto unit = [&bytes](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
  };
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      // For example the units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. This needs
      // a wchar_t of 32 bits.
      text += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      // A surrogate without its partner becomes U+FFFD, so the text holds no half characters.
      text += (u >= 0xD800 && u <= 0xDFFF) ? L'\uFFFD' : static_cast<wchar_t>(u);
    }
  }
  return text;
}

// The file's lines: UTF-16LE when it starts with that byte-order mark, otherwise ANSI, each
// line UTF-8 when it is valid UTF-8 and Windows-1252 when not.
std::vector<SourceLine> DecodeLines(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return SplitWideLines(DecodeUtf16le(bytes.substr(2)));
  // The mark has to go before the lines are split, or it would stick to the header and Run would
  // not recognise it.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::vector<SourceLine> lines;
  int number = 1;
  std::size_t start = 0;
  // Splitting comes before decoding so that each line can have its own encoding. That works
  // because the byte of a line feed does not occur inside a multi-byte UTF-8 character.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(SourceLine{number++, DecodeTextLine(line)});
    start = end + 1;
  }
  return lines;
}

// ---- Reading: one line at a time ---------------------------------------------------------

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view TrimLeft(std::wstring_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  return text;
}

std::wstring_view TrimRight(std::wstring_view text) {
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Nothing but blanks, or blanks and a ';' comment.
bool IsEmptyRest(std::wstring_view rest) {
  rest = TrimLeft(rest);
  return rest.empty() || rest.front() == L';';
}

// The size test keeps a text shorter than the prefix from matching; folding both sides makes
// "DWORD:" and "dword:" equal.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() &&
         FoldRegistryName(text.substr(0, prefix.size())) == FoldRegistryName(prefix);
}

// The parser's running state and its error.
class Parser {
 public:
  Expected<RegFile, RegFileError> Run(std::string_view bytes);

 private:
  // A failure at the current line.
  FailureOf<RegFileError> Fail(std::string reason) const {
    return FailureOf<RegFileError>{RegFileError{line_, std::move(reason)}};
  }
  bool ParseKeyLine(std::wstring_view text);
  bool ParseValueLine(std::wstring_view text, const std::vector<SourceLine>& lines,
                      std::size_t& index);
  std::optional<std::wstring> ParseQuoted(std::wstring_view& text);
  bool ParseHexBytes(std::wstring_view text, std::vector<std::uint8_t>& out);
  void Add(RegOperation operation) {
    // The two lists grow together: lines[i] is the number of the line on which operations[i]
    // starts.
    file_.operations.push_back(std::move(operation));
    file_.lines.push_back(line_);
  }

  RegFile file_;
  // The line that errors and operations are charged to. Run sets it once per entry, so a fault in
  // a continued hex line is reported at the line where the value starts.
  int line_ = 0;
  // Set by the Parse functions before they report failure; Run joins it with line_ into the error
  // it returns.
  std::string error_;
  // False until the first key line. Until then hive_ and path_ hold no target, and ParseValueLine
  // refuses values.
  bool haveKey_ = false;
  bool keyDeleted_ = false;
  Hive hive_ = Hive::CurrentUser;
  std::wstring path_;
};

// Parses a hexadecimal number of 1 to 8 digits that makes up the whole text.
std::optional<std::uint32_t> ParseHex32(std::wstring_view text) {
  // The limit of 8 digits means that the number fits 32 bits (at most FFFFFFFF). With the digit
  // check below, this leaves from_chars nothing to fail on, so its result is not looked at.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::string narrow;
  for (const wchar_t c : text) {
    const bool digit = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (!digit) return std::nullopt;
    narrow += static_cast<char>(c);
  }
  std::uint32_t value = 0;
  std::from_chars(narrow.data(), narrow.data() + narrow.size(), value, 16);
  return value;
}

std::optional<std::wstring> Parser::ParseQuoted(std::wstring_view& text) {
  // text starts at the opening quote; on success it is left after the closing one.
  std::wstring out;
  // Starts at 1 to skip the opening quote, which the caller has checked. The text passed in is one
  // line, so a string cannot run on into the next.
  for (std::size_t i = 1; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'"') {
      text.remove_prefix(i + 1);
      return out;
    }
    if (c == L'\\') {
      // Both escaped characters are taken in one step, so an escaped quote does not end the
      // string: "a\"b" reads as a"b.
      if (i + 1 < text.size() && (text[i + 1] == L'\\' || text[i + 1] == L'"')) {
        out += text[++i];
        continue;
      }
      error_ = "a backslash in quotes must be written \\\\ (or \\\" for a quote)";
      return std::nullopt;
    }
    out += c;
  }
  error_ = "missing closing quote";
  return std::nullopt;
}

// Appends the bytes of a comma-separated list to out. On failure out may already hold the bytes
// before the bad one, so the caller must drop it, as ParseValueLine does with its operation.
bool Parser::ParseHexBytes(std::wstring_view text, std::vector<std::uint8_t>& out) {
  text = TrimRight(text);
  if (!text.empty() && text.back() == L',') text.remove_suffix(1);  // "01,02," is tolerated
  // An empty list is a value of zero length, not an error; HexLines writes such a value with
  // nothing after the colon.
  if (TrimLeft(text).empty()) return true;
  std::size_t start = 0;
  // The <= lets an empty item at the end be seen. "01,,02" and "01,,", which still ends in a comma
  // after one is taken off, both fail on an empty item.
  while (start <= text.size()) {
    std::size_t end = text.find(L',', start);
    if (end == std::wstring_view::npos) end = text.size();
    const std::wstring_view item = TrimRight(TrimLeft(text.substr(start, end - start)));
    // Two digits at most, so the cast to a byte below loses nothing. One digit is accepted: "f" is
    // 0x0f.
    const std::optional<std::uint32_t> byte = item.size() <= 2 ? ParseHex32(item) : std::nullopt;
    if (!byte) {
      error_ = "bad hex byte \"" + WideToUtf8(item) + "\"";
      return false;
    }
    out.push_back(static_cast<std::uint8_t>(*byte));
    start = end + 1;
  }
  return true;
}

bool Parser::ParseKeyLine(std::wstring_view text) {
  // The key name ends at the first "]" that only blanks or a comment follow.
  std::size_t close = text.find(L']');
  // A key name may itself contain "]": in "[HKEY_CURRENT_USER\a]b]" the first one is followed by
  // "b]", so the search goes on and the name ends in "a]b".
  while (close != std::wstring_view::npos && !IsEmptyRest(text.substr(close + 1))) {
    close = text.find(L']', close + 1);
  }
  if (close == std::wstring_view::npos) {
    error_ = text.find(L']') == std::wstring_view::npos ? "missing ] after the key name"
                                                        : "text after the key name";
    return false;
  }
  std::wstring_view name = text.substr(1, close - 1);
  // A minus right after the bracket asks for the key and everything below it to be deleted.
  const bool remove = !name.empty() && name.front() == L'-';
  if (remove) name.remove_prefix(1);
  const std::optional<HivePath> split = SplitHivePath(name);
  if (!split) {
    error_ = "unknown hive in \"" + WideToUtf8(name) + "\" (use HKEY_CURRENT_USER or "
             "HKEY_LOCAL_MACHINE)";
    return false;
  }
  // A path that is empty or made up of backslashes alone stands for the hive itself, so this stops
  // a line such as "[-HKEY_CURRENT_USER\]" from wiping it.
  if (remove && FoldRegistryName(split->path).find_first_not_of(L'\\') == std::wstring::npos) {
    error_ = "a hive cannot be deleted";
    return false;
  }
  haveKey_ = true;
  keyDeleted_ = remove;
  hive_ = split->hive;
  path_ = split->path;
  // The key gets an operation of its own even if no values follow, so empty keys survive an export
  // and import.
  RegOperation operation;
  operation.kind = remove ? RegOperation::Kind::DeleteKeyTree : RegOperation::Kind::CreateKey;
  operation.hive = hive_;
  operation.path = path_;
  Add(std::move(operation));
  return true;
}

// Handles one value entry, whose text must start with a quote or "@". A hex value may span several
// lines; index is then moved to the last of them, so that Run goes on after the value.
bool Parser::ParseValueLine(std::wstring_view text, const std::vector<SourceLine>& lines,
                            std::size_t& index) {
  if (!haveKey_) {
    error_ = "a value before any [key] line";
    return false;
  }
  // Values are refused until the next key line, since the key they would belong to has just been
  // removed.
  if (keyDeleted_) {
    error_ = "a value under a deleted key";
    return false;
  }

  // The name, "@" for the default value.
  RegOperation operation;
  operation.hive = hive_;
  operation.path = path_;
  if (text.front() == L'@') {
    text.remove_prefix(1);
  } else {
    std::optional<std::wstring> name = ParseQuoted(text);
    if (!name) return false;
    operation.valueName = std::move(*name);
  }
  // Blanks are allowed on both sides of the equals sign.
  text = TrimLeft(text);
  if (text.empty() || text.front() != L'=') {
    error_ = "missing = after the value name";
    return false;
  }
  text = TrimLeft(text.substr(1));

  // The data, by its form.
  if (!text.empty() && text.front() == L'-') {
    if (!IsEmptyRest(text.substr(1))) {
      error_ = "text after =-";
      return false;
    }
    operation.kind = RegOperation::Kind::DeleteValue;
    Add(std::move(operation));
    return true;
  }
  operation.kind = RegOperation::Kind::SetValue;
  if (!text.empty() && text.front() == L'"') {
    std::optional<std::wstring> value = ParseQuoted(text);
    if (!value) return false;
    if (!IsEmptyRest(text)) {
      error_ = "text after the closing quote";
      return false;
    }
    operation.type = REG_SZ;
    // The bytes include the two-byte terminator, which the text in the file does not show.
    operation.data = RegistryStringBytes(*value);
    Add(std::move(operation));
    return true;
  }
  if (StartsWithNoCase(text, L"dword:")) {
    std::wstring_view digits = text.substr(6);
    const std::size_t comment = digits.find(L';');
    // Without a comment the position is npos and substr keeps the whole text. Blanks before a
    // comment are trimmed, so "dword:1f ; note" gives 0x1f, but a blank right after the colon is
    // left in and makes ParseHex32 refuse the value.
    digits = TrimRight(digits.substr(0, comment));
    const std::optional<std::uint32_t> value = ParseHex32(digits);
    if (!value) {
      error_ = "a dword needs 1 to 8 hex digits";
      return false;
    }
    operation.type = REG_DWORD;
    const std::array<std::uint8_t, 4> bytes = RegistryDwordBytes(*value);
    operation.data.assign(bytes.begin(), bytes.end());
    Add(std::move(operation));
    return true;
  }
  if (StartsWithNoCase(text, L"hex")) {
    text.remove_prefix(3);
    // Plain "hex:" means binary data; a type in brackets replaces this.
    operation.type = REG_BINARY;
    if (!text.empty() && text.front() == L'(') {
      const std::size_t close = text.find(L')');
      // The type is itself hexadecimal, so "hex(b):" is type 11. Any number of up to 8 digits is
      // kept, known type or not.
      const std::optional<std::uint32_t> type =
          close == std::wstring_view::npos ? std::nullopt : ParseHex32(text.substr(1, close - 1));
      if (!type) {
        error_ = "bad type in hex(...)";
        return false;
      }
      operation.type = *type;
      text.remove_prefix(close + 1);
    }
    if (text.empty() || text.front() != L':') {
      error_ = "missing : after hex";
      return false;
    }
    text.remove_prefix(1);
    // Gather the continued lines: a line ending in "\" goes on in the next one.
    std::wstring data;
    for (;;) {
      std::wstring_view piece = text.substr(0, std::min(text.find(L';'), text.size()));
      piece = TrimRight(piece);
      const bool continued = !piece.empty() && piece.back() == L'\\';
      if (continued) piece.remove_suffix(1);
      data += piece;
      if (!continued) break;
      // Advances the caller's index as well, so that Run does not read a continued line as an
      // entry of its own.
      if (++index >= lines.size()) {
        error_ = "the file ends inside a continued line";
        return false;
      }
      text = TrimLeft(lines[index].text);
    }
    // The bytes are parsed after joining, so the comma at the end of one line separates its last
    // byte from the first of the next.
    if (!ParseHexBytes(data, operation.data)) return false;
    Add(std::move(operation));
    return true;
  }
  error_ = "unknown value type (expected \"text\", dword:, hex: or -)";
  return false;
}

Expected<RegFile, RegFileError> Parser::Run(std::string_view bytes) {
  const std::vector<SourceLine> lines = DecodeLines(bytes);

  // The header, on the first line that is not blank.
  std::size_t index = 0;
  while (index < lines.size() && TrimRight(TrimLeft(lines[index].text)).empty()) ++index;
  line_ = index < lines.size() ? lines[index].number : 1;
  const std::wstring_view header =
      index < lines.size() ? TrimRight(TrimLeft(lines[index].text)) : std::wstring_view();
  // The comparison is exact, including case. The version is just recorded: later lines are parsed
  // alike for both, and hex data passes on byte for byte.
  if (header == kHeader4) {
    file_.version = RegFileVersion::Regedit4;
  } else if (header == kHeader5) {
    file_.version = RegFileVersion::Version5;
  } else {
    return Fail("not a registry file: the first line must be REGEDIT4 or "
                "Windows Registry Editor Version 5.00");
  }

  // Every further line is blank, a comment, a key or a value.
  for (++index; index < lines.size(); ++index) {
    line_ = lines[index].number;
    const std::wstring_view text = TrimLeft(lines[index].text);
    // Testing for a blank line first is what allows the calls to front() here and below.
    if (TrimRight(text).empty() || text.front() == L';') continue;
    bool parsed = false;
    if (text.front() == L'[') {
      parsed = ParseKeyLine(text);
    } else if (text.front() == L'"' || text.front() == L'@') {
      parsed = ParseValueLine(text, lines, index);
    } else {
      error_ = "not a [key], a value or a ; comment";
    }
    if (!parsed) return Fail(error_);
  }
  // A member is not moved out on return by itself, so the move saves copying the lists. It also
  // empties the parser, which is good for one run.
  return std::move(file_);
}

// ---- Writing -----------------------------------------------------------------------------

std::wstring Escape(std::wstring_view text) {
  // The inverse of ParseQuoted: C:\a is written as C:\\a, and reading it back drops the added
  // backslashes.
  std::wstring out;
  for (const wchar_t c : text) {
    if (c == L'\\' || c == L'"') out += L'\\';
    out += c;
  }
  return out;
}

std::wstring QuotedName(std::wstring_view name) {
  // An empty name is the key's default value.
  return name.empty() ? std::wstring(L"@") : L"\"" + Escape(name) + L"\"";
}

// The text of a string value when the format can hold it exactly: whole UTF-16 units ending
// in the one terminator, no control characters, no unpaired surrogates.
std::optional<std::wstring> StringAsText(std::span<const std::uint8_t> data) {
  // Two bytes are the least that can hold the terminator; exactly that much is an empty string,
  // written as "".
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  if (data[data.size() - 2] != 0 || data[data.size() - 1] != 0) return std::nullopt;
  std::wstring text = RegistryStringText(data);
  for (const wchar_t c : text) {
    // A line feed in the text would split the line in the file, so such strings go out as hex. So
    // does a string that really contains U+FFFD, as it cannot be told from a replaced unit.
    if (c < 0x20 || c == 0x7F || c == 0xFFFD) return std::nullopt;
  }
  // The text must convert back to the same length. The units a, 0, b, 0 take 8 bytes, while "a"
  // alone gives 4, so text form would lose the rest.
  if (RegistryStringBytes(text).size() != data.size()) return std::nullopt;  // inner zero
  return text;
}

// Writes the bytes as a list that breaks after a comma, with a backslash to continue and two
// blanks of indent, which ParseValueLine takes off again. A full continued line holds 25 bytes: 2
// + 25 × 3 = 77 characters, plus the backslash.
std::wstring HexLines(std::wstring prefix, std::span<const std::uint8_t> data) {
  std::wstring out;
  std::wstring line = std::move(prefix);
  for (std::size_t i = 0; i < data.size(); ++i) {
    wchar_t piece[4];
    std::swprintf(piece, 4, L"%02x", data[i]);
    std::wstring item = piece;
    if (i + 1 < data.size()) item += L',';
    // If the prefix alone fills the line, as with a long value name, the break comes before the
    // first byte; the name itself is not wrapped, so that line can exceed the limit.
    if (line.size() + item.size() + 1 > kWrapColumn) {  // room for the "\"
      out += line + L"\\\r\n";
      line = L"  ";
    }
    line += item;
  }
  return out + line + L"\r\n";
}

std::wstring ValueLine(const RegValue& value) {
  const std::wstring name = QuotedName(value.name);
  if (value.type == REG_SZ) {
    // A string that fails this test falls through to the typed hex form at the end, which keeps
    // both its type and its exact bytes.
    if (std::optional<std::wstring> text = StringAsText(value.data)) {
      return name + L"=\"" + Escape(*text) + L"\"\r\n";
    }
  }
  // A dword of any other length cannot be written as a number and also goes to the typed hex form.
  if (value.type == REG_DWORD && value.data.size() == 4) {
    const std::uint32_t v = RegistryDwordValue(std::span<const std::uint8_t, 4>(value.data.data(), 4));
    wchar_t digits[9];
    std::swprintf(digits, 9, L"%08x", v);
    return name + L"=dword:" + digits + L"\r\n";
  }
  if (value.type == REG_BINARY) return HexLines(name + L"=hex:", value.data);
  wchar_t type[12];
  // Written in hexadecimal because ParseHex32 reads it so. Twelve characters leave room for 8
  // digits and the terminator.
  std::swprintf(type, 12, L"%x", value.type);
  return HexLines(name + L"=hex(" + type + L"):", value.data);
}

void AppendUtf16le(std::string& out, std::wstring_view text) {
  const std::vector<std::uint8_t> bytes = RegistryStringBytes(text);
  // The terminator is there even for an empty text, so the subtraction cannot go below zero.
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 2);  // no terminator
}

}  // namespace

std::string DescribeRegFileError(const RegFileError& error) {
  // Parser numbers its errors from 1, so zero or less stands for an error that belongs to no line.
  if (error.line <= 0) return error.reason;
  return "line " + std::to_string(error.line) + ": " + error.reason;
}

Expected<RegFile, RegFileError> ParseRegFile(std::string_view bytes) {
  Parser parser;
  return parser.Run(bytes);
}

std::string WriteRegFile(std::span<const RegKeyContents> keys, RegFileEncoding encoding) {
  std::wstring text = std::wstring(kHeader5) + L"\r\n";
  for (const RegKeyContents& key : keys) {
    // A bare hive with no values has nothing to record, while a key without values is still
    // written so that an import creates it.
    if (key.path.empty() && key.values.empty()) continue;
    text += L"\r\n[" + std::wstring(HiveName(key.hive));
    // The path is not escaped: backslashes in a key line are separators, and ParseKeyLine takes
    // them as they stand.
    if (!key.path.empty()) text += L"\\" + key.path;
    text += L"]\r\n";
    for (const RegValue& value : key.values) text += ValueLine(value);
  }
  // Written without a byte-order mark; DecodeLines recognises UTF-8 line by line.
  if (encoding == RegFileEncoding::Utf8) return WideToUtf8(text);
  std::string out = "\xFF\xFE";
  AppendUtf16le(out, text);
  return out;
}

Status ImportRegFile(RegistryStore& store, std::string_view bytes) {
  // The whole file is parsed before the store is touched, so a syntax error on the last line
  // leaves the registry as it was.
  Expected<RegFile, RegFileError> file = ParseRegFile(bytes);
  if (!file) return Failure{DescribeRegFileError(file.error())};
  return store.Apply(file->operations);
}

}  // namespace bl
