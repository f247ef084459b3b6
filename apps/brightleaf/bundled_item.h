// The item library built with this program. A plain window session loads the item library of
// the installation folder as a home screen does; when that file is the very library built with
// this program (the same GNU build id), the library's item is this program's own engine, so
// the session runs it in-process on the program's copy instead of mapping a second copy of the
// whole engine. Any other file (another build, a third-party item) is loaded as before.
#pragma once

#include <filesystem>
#include <string>

namespace bl::cli {

// The build id of libbrightleaf.so as built with this program, lowercase hex; empty when the
// build could not read it, and then no file counts as that library.
extern const char kBundledItemBuildId[];

// The GNU build id of a 64-bit little-endian ELF file, lowercase hex; empty when the file
// cannot be read, is not such a file or carries none. Reads at most the headers and notes.
std::string ElfBuildId(const std::filesystem::path& file);

// True when `file` is the item library built with this program.
bool IsBundledItemLibrary(const std::filesystem::path& file);

}  // namespace bl::cli
