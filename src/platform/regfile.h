// The registry editor's text format: "REGEDIT4" and "Windows Registry Editor Version 5.00".
//
// Reading accepts both versions, stored as ANSI (UTF-8, or Windows-1252 line by line where a
// line is not UTF-8) or as UTF-16LE with its byte-order mark:
//
//   Windows Registry Editor Version 5.00
//   ; a comment
//   [HKEY_CURRENT_USER\SOFTWARE\Quillon\Brightleaf]      create the key
//   "skin"="demo\\demo.skn"                              string; \\ and \" are the escapes
//   @="default value"                                    the key's default value
//   "days"=dword:0000002a                                DWORD, up to eight hex digits
//   "batTotal"=hex:01,02,03,\                            binary; "\" continues the line
//     ab,cd
//   "old"=hex(2):41,00,00,00                             bytes of another type (here 2)
//   "gone"=-                                             delete the value
//   [-HKEY_CURRENT_USER\SOFTWARE\Old]                    delete the key and all below it
//
// Hives are written HKEY_CURRENT_USER / HKCU or HKEY_LOCAL_MACHINE / HKLM. Writing produces
// version 5.00.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/result.h"

namespace bl {

enum class RegFileVersion { Regedit4, Version5 };

// A parsed file: the steps to apply, in file order, and the line each came from.
struct RegFile {
  RegFileVersion version = RegFileVersion::Version5;
  std::vector<RegOperation> operations;
  std::vector<int> lines;  // operations[i] came from line lines[i] (counted from 1)
};

// Why a file could not be read: the line (from 1; 0 for the file as a whole) and the fault.
struct RegFileError {
  int line = 0;
  std::string reason;
};
std::string DescribeRegFileError(const RegFileError& error);  // "line 7: unknown value type"

// Parses a whole file. A malformed line fails the whole file, so nothing of it is applied.
Expected<RegFile, RegFileError> ParseRegFile(std::string_view bytes);

enum class RegFileEncoding { Utf16le, Utf8 };

// Writes keys as a version 5.00 file: UTF-16LE with byte-order mark (what the registry editor
// writes), or UTF-8 without one (for terminals and text tools; read back just the same). A
// hive's own key is written only when it holds values. A string that the format cannot hold
// as text (control characters, inner zeros, no terminator) is written as hex(1) so that it
// reads back byte for byte.
std::string WriteRegFile(std::span<const RegKeyContents> keys, RegFileEncoding encoding);

// Parses a file and applies it to the store as one transaction. The reason of a failure
// names the line ("line 7: ...") when the file is at fault.
Status ImportRegFile(RegistryStore& store, std::string_view bytes);

}  // namespace bl
