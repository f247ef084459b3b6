// Comparing doubles that come out of the C library's mathematics (sin, cos, atan2 and the
// like) within a count of units in the last place, instead of bit for bit: those functions
// are not correctly rounded, and another C library, or another version of this one, may give
// the last bit differently. A changed constant or a wrong term still moves a result by far
// more than the few units allowed here.
//
//   EXPECT_TRUE(WithinUlps(SunDeclination(0.0443), 22.722008747337082, 1));
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>

namespace bl::testing {

// The number of steps from one double to the next that lead from a to b: 0 for equal values,
// 1 for neighbours (+0 and -0 count as neighbours). Maximal when either is NaN.
inline std::uint64_t UlpDistance(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<std::uint64_t>::max();
  if (a == b && std::signbit(a) == std::signbit(b)) return 0;
  // Doubles ordered as unsigned integers: negatives below positives, each side in order.
  const auto ordered = [](double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    return (bits & kSign) != 0 ? ~bits : bits | kSign;
  };
  const std::uint64_t x = ordered(a);
  const std::uint64_t y = ordered(b);
  return x > y ? x - y : y - x;
}

// Success when `actual` is at most `ulps` units in the last place from `expected`; the failure
// names both values to the last digit and the distance between them.
inline ::testing::AssertionResult WithinUlps(double actual, double expected, std::uint64_t ulps) {
  const std::uint64_t distance = UlpDistance(actual, expected);
  if (distance <= ulps) return ::testing::AssertionSuccess();
  std::ostringstream text;
  text << std::setprecision(17) << actual << " is ";
  if (distance == std::numeric_limits<std::uint64_t>::max()) {
    text << "not comparable with ";
  } else {
    text << distance << " ulps from ";
  }
  text << expected << " (at most " << ulps << " allowed)";
  return ::testing::AssertionFailure() << text.str();
}

}  // namespace bl::testing
