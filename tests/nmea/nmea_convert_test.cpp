// Conversions of scanned numbers to the fix's single-precision values.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "nmea/nmea.hpp"

namespace {

// The quiet not-a-number with the sign bit clear, which the fix shows for an empty field.
void expect_positive_quiet_nan(float x) {
  // A NaN compares unequal even to itself, so an equality check could not be used; the value is
  // examined by class, sign and bits instead.
  EXPECT_TRUE(std::isnan(x));
  EXPECT_FALSE(std::signbit(x));
  // Bit 22 is the top fraction bit of a single-precision number, set in a quiet NaN. bit_cast
  // reads the pattern without converting the value.
  EXPECT_NE(std::bit_cast<uint32_t>(x) & 0x00400000u, 0u) << "not a quiet NaN";
}

// The number stands for value / scale, so {4807038, 1000} is 4807.038.
struct DegreesCase {
  nmea_scaled number;
  float expected;
};

// {491645, 100} is 4916.45, so 49 degrees and 16.45 minutes: 49 + 16.45 / 60 = 49.274166. The sign
// belongs to the whole coordinate, so negative input mirrors the positive result.
TEST(nmea_coord_degrees, WorkedExamples) {
  // Degrees and minutes ddmm.mmmm: 4807.038 is 48 degrees 7.038 minutes = 48 + 7.038 / 60.
  const DegreesCase cases[] = {
      {{4807038, 1000}, 48.117298f},
      {{-4807038, 1000}, -48.117298f},
      {{1131000, 1000}, 11.516666f},
      {{491645, 100}, 49.274166f},
      {{0, 1000}, 0.0f},        // a coordinate whose direction field was empty
      {{13836, 1}, 138.6f},     // dddmm without a fraction
      {{5, 100}, 0.0008333333f},  // 0.05 minutes
      {{-5, 100}, -0.0008333333f},
  };
  for (const DegreesCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "{" << c.number.value << ", " << c.number.scale << "}");
    EXPECT_FLOAT_EQ(nmea_coord_degrees(c.number), c.expected);
  }
}

// Scale 0 marks an empty field, and it wins over the value: -4807038 with scale 0 is still no
// number.
TEST(nmea_coord_degrees, ScaleZero_NotANumber) {
  expect_positive_quiet_nan(nmea_coord_degrees({0, 0}));
  expect_positive_quiet_nan(nmea_coord_degrees({-4807038, 0}));
}

TEST(nmea_coord_degrees, ScaleBeyondWhatTimesHundredFits_NotANumber) {
  // 21474836 x 100 fits in 32 bits, 21474837 x 100 does not.
  EXPECT_FALSE(std::isnan(nmea_coord_degrees({123456789, 10000000})));
  // 21474836 x 100 is 2147483600, just under the 32-bit maximum of 2147483647. The limit applies
  // to the size of the scale, so its negative counterpart behaves alike.
  EXPECT_FALSE(std::isnan(nmea_coord_degrees({2147483647, 21474836})));
  EXPECT_FALSE(std::isnan(nmea_coord_degrees({-2147483647, -21474836})));
  expect_positive_quiet_nan(nmea_coord_degrees({1, 21474837}));
  expect_positive_quiet_nan(nmea_coord_degrees({1, -21474837}));
  expect_positive_quiet_nan(nmea_coord_degrees({480703800, 100000000}));
  expect_positive_quiet_nan(nmea_coord_degrees({123456789, 1000000000}));
}

// 2147483647 with scale 1 splits into 21474836 degrees and 47 minutes. The last input is the
// lowest 32-bit value, which has no positive counterpart in 32 bits, so negating it as an integer
// would overflow.
TEST(nmea_coord_degrees, ExtremeValues_StayFinite) {
  EXPECT_FLOAT_EQ(nmea_coord_degrees({2147483647, 1}), 21474836.0f + 47.0f / 60.0f);
  EXPECT_FLOAT_EQ(nmea_coord_degrees({-2147483647, 1}), -(21474836.0f + 47.0f / 60.0f));
  EXPECT_TRUE(std::isfinite(nmea_coord_degrees({-2147483647 - 1, 1})));
}

// Plain division, value / scale, with no degrees and minutes involved.
TEST(nmea_scaled_value, Table) {
  const struct {
    nmea_scaled number;
    float expected;
  } cases[] = {
      {{5454, 10}, 545.4f},
      {{224, 10}, 22.4f},
      {{-31, 10}, -3.1f},
      {{12, 1}, 12.0f},
      {{0, 1}, 0.0f},
      {{123456789, 1000000000}, 0.123456789f},
      {{2147483647, 1}, 2147483647.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "{" << c.number.value << ", " << c.number.scale << "}");
    EXPECT_FLOAT_EQ(nmea_scaled_value(c.number), c.expected);
  }
}

// The same rule as for coordinates: scale 0 gives NaN, never a division by zero or a 0 that looks
// measured.
TEST(nmea_scaled_value, ScaleZero_NotANumber) {
  expect_positive_quiet_nan(nmea_scaled_value({0, 0}));
  expect_positive_quiet_nan(nmea_scaled_value({7, 0}));
}

}  // namespace
