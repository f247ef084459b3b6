/*
 * Checks a distance between doubles counted in steps from one representable value to the next, and
 * the tolerance check built on it. The first test runs a table through the distance; the second
 * covers the limit, NaN and the failure text.
 */
#include "ulps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace bl::testing {
namespace {

TEST(UlpDistanceTest, CountsTheDoublesBetween) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  const double one = 1.0;
  const double above = std::nextafter(one, 2.0);
  const double below = std::nextafter(one, 0.0);
  struct Case {
    double a, b;
    std::uint64_t distance;
  };
  // The zeros are separate steps, so kTiny to -kTiny is 3: kTiny to 0.0, to -0.0, to -kTiny.
  // Infinity lies one step past the largest finite double, and a NaN on either side gives kNone.
  const Case cases[] = {
      {one, one, 0},
      {one, above, 1},
      {above, one, 1},
      {below, above, 2},
      {0.0, -0.0, 1},
      {kTiny, -kTiny, 3},  // across both zeros
      {-one, -std::nextafter(one, 2.0), 1},
      {std::numeric_limits<double>::max(), kInf, 1},
      {22.721890743060911, 22.72189074306092, 3},
      {std::nan(""), one, kNone},
      {one, std::nan(""), kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UlpDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
  }
}

TEST(UlpDistanceTest, WithinUlpsAllowsTheStatedCountOnly) {
  const double value = 4.2246367010227193;
  const double twoAbove = std::nextafter(std::nextafter(value, 5.0), 5.0);
  EXPECT_TRUE(WithinUlps(value, value, 0));
  EXPECT_TRUE(WithinUlps(twoAbove, value, 2));
  EXPECT_FALSE(WithinUlps(twoAbove, value, 1));
  // NaN fails even against itself and under a generous limit.
  EXPECT_FALSE(WithinUlps(std::nan(""), std::nan(""), 1000));
  const ::testing::AssertionResult failed = WithinUlps(twoAbove, value, 1);
  EXPECT_STREQ(failed.message(), "4.224636701022721 is 2 ulps from 4.2246367010227193 (at most 1 allowed)");
}

}  // namespace
}  // namespace bl::testing
