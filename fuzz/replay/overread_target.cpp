// A target that reads one byte past its input when the input is "overread": the replay build's
// own test, which shows that such a read in a real target fails the replay.
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input == "overread") {
    const volatile char past = input.data()[size];
    (void)past;
  }
  return 0;
}
