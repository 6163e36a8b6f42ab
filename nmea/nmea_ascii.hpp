#pragma once
// Character classes of the parser, one table lookup each (internal to nmea/). Plain ASCII,
// whatever the locale: a byte with the high bit set is never printable.

#include <cstdint>

namespace nmea_detail {

enum : unsigned char {
  ends_checksum = 1,  // not printable (NUL, control, DEL, high bit) or '*': ends the checksum walk
  ends_field = 2,     // not a field character: not printable, ',' or '*'
};

struct ascii_table {
  unsigned char of[256];
};

constexpr ascii_table make_ascii_table() {
  ascii_table t{};
  for (int c = 0; c < 256; ++c) {
    const bool printable = c >= 0x20 && c <= 0x7E;
    unsigned char k = 0;
    if (!printable || c == '*') k |= ends_checksum;
    if (!printable || c == '*' || c == ',') k |= ends_field;
    t.of[c] = k;
  }
  return t;
}

inline constexpr ascii_table ascii = make_ascii_table();

inline bool is_field(unsigned char c) { return (ascii.of[c] & ends_field) == 0; }

}  // namespace nmea_detail
