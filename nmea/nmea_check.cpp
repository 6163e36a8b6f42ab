// Sentence check and identification.

#include "nmea/nmea.hpp"
#include "nmea/nmea_ascii.hpp"

namespace {

inline int hex_digit(unsigned char c) {
  if (static_cast<unsigned char>(c - '0') < 10) return c - '0';
  const unsigned char upper = c & 0xDF;  // folds 'a'..'f' onto 'A'..'F'
  if (static_cast<unsigned char>(upper - 'A') < 6) return upper - 'A' + 10;
  return -1;
}

// The three type characters packed for one comparison.
template <class Char>
constexpr uint32_t type_key(const Char* t) {
  return static_cast<uint32_t>(static_cast<unsigned char>(t[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(t[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(t[2])) << 16;
}

// The types of NMEA_KIND_GBS .. NMEA_KIND_ZDA, in the order of their values.
constexpr uint32_t kind_keys[9] = {type_key("GBS"), type_key("GGA"), type_key("GLL"),
                                   type_key("GSA"), type_key("GST"), type_key("GSV"),
                                   type_key("RMC"), type_key("VTG"), type_key("ZDA")};

}  // namespace

int hex2int(char c) { return hex_digit(static_cast<unsigned char>(c)); }

bool nmea_check(const char* sentence, bool strict) {
  if (sentence == nullptr || sentence[0] != '$') return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sentence) + 1;
  unsigned sum = 0;
  unsigned c;
  // The checksum walk: every printable character up to '*' (the NUL, a control character and a
  // byte with the high bit set all end it).
  while ((nmea_detail::ascii.of[c = *p] & nmea_detail::ends_checksum) == 0) {
    sum ^= c;
    ++p;
  }
  if (c == '*') {
    // p[2] is read only when p[1] is a hex digit, so never past the NUL.
    const int high = hex_digit(p[1]);
    if (high < 0) return false;
    const int low = hex_digit(p[2]);
    if (low < 0) return false;
    if (static_cast<unsigned>(high * 16 + low) != sum) return false;
    p += 3;
  } else if (strict) {
    return false;
  }
  while (*p == '\r' || *p == '\n') ++p;
  return *p == '\0';
}

nmea_kind nmea_sentence_id(const char* sentence, bool strict) {
  if (!nmea_check(sentence, strict)) return NMEA_KIND_INVALID;
  // The talker-and-type field as the scanner's 't' letter reads it: '$' (already checked) and
  // five field characters; characters after the fifth are not looked at.
  const unsigned char* type = reinterpret_cast<const unsigned char*>(sentence) + 1;
  for (int k = 0; k < 5; ++k) {
    if (!nmea_detail::is_field(type[k])) return NMEA_KIND_INVALID;
  }
  const uint32_t key = type_key(type + 2);
  for (int k = 0; k < 9; ++k) {
    if (kind_keys[k] == key) return static_cast<nmea_kind>(NMEA_KIND_GBS + k);
  }
  return NMEA_KIND_OTHER;
}
