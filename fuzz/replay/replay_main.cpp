// Runs a fuzz target over saved inputs without libFuzzer, so that any compiler's sanitizer
// build can replay the regression folders. Each argument is an input file or a folder whose
// files (subfolders included) run in name order; arguments starting with '-' are libFuzzer's
// options and are ignored, so one command line serves both. As libFuzzer does, the empty input
// runs first. Exits 0 when every input ran, 1 when one could not be read or a folder holds no
// inputs (a crash ends the process through the sanitizer, as under libFuzzer).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// Larger than any input kept in the regression folders; a bigger file is a mistake, not a test.
constexpr std::uintmax_t kMaxInputBytes = 64u << 20;
// Bounds a folder walk (a folder tree by mistake, a link loop).
constexpr std::size_t kMaxInputsPerFolder = 100000;

bool ReadInput(const fs::path& path, std::vector<std::uint8_t>& bytes) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) {
    std::fprintf(stderr, "fuzz replay: cannot read %s: %s\n", path.c_str(), error.message().c_str());
    return false;
  }
  if (size > kMaxInputBytes) {
    std::fprintf(stderr, "fuzz replay: %s is larger than %ju bytes\n", path.c_str(), kMaxInputBytes);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
    return false;
  }
  return true;
}

// The files an argument names: itself, or a folder's regular files in name order.
bool CollectInputs(const fs::path& argument, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (!fs::is_directory(argument, error)) {
    inputs.push_back(argument);
    return true;
  }
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(argument, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) found.push_back(it->path());
    if (found.size() > kMaxInputsPerFolder) {
      std::fprintf(stderr, "fuzz replay: %s holds more than %zu inputs\n", argument.c_str(),
                   kMaxInputsPerFolder);
      return false;
    }
  }
  if (error) {
    std::fprintf(stderr, "fuzz replay: cannot list %s: %s\n", argument.c_str(), error.message().c_str());
    return false;
  }
  // A folder with nothing to replay is a mistake (a wrong path), not a passing run.
  if (found.empty()) {
    std::fprintf(stderr, "fuzz replay: %s holds no inputs\n", argument.c_str());
    return false;
  }
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.starts_with("-")) continue;
    if (!CollectInputs(argument, inputs)) return 1;
  }
  const std::uint8_t none = 0;
  LLVMFuzzerTestOneInput(&none, 0);
  std::vector<std::uint8_t> bytes;
  for (const fs::path& input : inputs) {
    if (!ReadInput(input, bytes)) return 1;
    // A buffer of exactly the input's size, so that a read past its end is caught.
    const auto exact = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(bytes.size(), 1));
    std::copy(bytes.begin(), bytes.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
  }
  std::printf("fuzz replay: ran %zu inputs\n", inputs.size());
  return 0;
}
