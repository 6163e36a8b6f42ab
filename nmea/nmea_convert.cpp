// Conversions of scanned numbers to the fix's single-precision values. Single precision on
// purpose: the Cortex-M4 has a single-precision FPU, and double would be done in software.

#include "nmea/nmea.hpp"

namespace {

// The quiet not-a-number with the sign bit clear.
constexpr float not_a_number = __builtin_nanf("");

// scale x 100 fits in 32 bits up to this magnitude.
constexpr int32_t largest_coordinate_scale = 21474836;

}  // namespace

float nmea_coord_degrees(nmea_scaled number) {
  const int32_t scale = number.scale;
  if (scale == 0 || scale > largest_coordinate_scale || scale < -largest_coordinate_scale) {
    return not_a_number;
  }
  // ddmm.mmmm: the whole degrees are the digits above the last two before the point.
  const int32_t per_degree = scale * 100;
  const int32_t whole = number.value / per_degree;
  const int32_t minutes = number.value - whole * per_degree;  // keeps the sign of value
  return static_cast<float>(whole) + static_cast<float>(minutes) / static_cast<float>(scale * 60);
}

float nmea_scaled_value(nmea_scaled number) {
  if (number.scale == 0) return not_a_number;
  return static_cast<float>(number.value) / static_cast<float>(number.scale);
}
