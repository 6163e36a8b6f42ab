// Field scanner: walks the comma-separated fields of a sentence under a format, one letter per
// field. Each conversion reads its field once and returns where it stopped; the scanner then
// moves on over the rest of the field from there, so every character is looked at about once.

#include "nmea/nmea.hpp"
#include "nmea/nmea_ascii.hpp"

namespace {

using text = const unsigned char*;

inline bool field_char(unsigned char c) { return nmea_detail::is_field(c); }

inline unsigned digit(unsigned c) { return c - '0'; }  // below 10 only for '0'..'9'

// Largest value v with v * 10 + 7 <= 2147483647: v * 10 + d stays in 32 bits while v is below
// it, and at it only for d up to 7.
constexpr uint32_t tenth_of_max = 214748364;

inline bool leaves_32_bits(uint32_t value, unsigned d) {
  return value >= tenth_of_max && (value > tenth_of_max || d > 7);
}

// Letter 'c'.
text scan_char(text p, char* out) {
  *out = field_char(*p) ? static_cast<char>(*p) : '\0';
  return p;
}

// Letter 'd': only the first character counts.
text scan_direction(text p, int* out) {
  switch (*p) {
    case 'N': case 'E': *out = 1; return p;
    case 'S': case 'W': *out = -1; return p;
    default:
      if (field_char(*p)) return nullptr;
      *out = 0;
      return p;
  }
}

// Letter 'f': [blanks] then, before the first digit, at most one sign and at most one point in
// either order, then digits with at most one point among them. Digits gather into 32 bits before
// the sign is applied, so -2147483648 does not fit. Fraction digits that would take the value
// past 32 bits or the scale past 10^9 are dropped with the rest of the field.
text scan_scaled(text p, nmea_scaled* out) {
  while (*p == ' ') ++p;
  int sign = 0;
  int32_t scale = 0;
  unsigned c = *p;
  for (;;) {
    if (c == '+' || c == '-') {
      if (sign != 0) return nullptr;
      sign = c == '-' ? -1 : 1;
    } else if (c == '.') {
      if (scale != 0) return nullptr;
      scale = 1;
    } else {
      break;
    }
    c = *++p;
  }
  uint32_t value = 0;
  bool any = false;
  unsigned d = digit(c);
  if (scale == 0) {
    if (d < 10) {
      any = true;
      do {
        if (leaves_32_bits(value, d)) return nullptr;
        value = value * 10 + d;
        c = *++p;
      } while ((d = digit(c)) < 10);
    }
    if (c != '.') {
      if (field_char(c)) return nullptr;  // a sign after a digit, a blank, a letter
      if (!any) {
        if (sign != 0) return nullptr;
        out->value = 0;
        out->scale = 0;
        return p;
      }
      scale = 1;
      goto store;
    }
    scale = 1;
    c = *++p;
    d = digit(c);
  }
  if (d < 10) {
    any = true;
    do {
      // Reading stops here; the scanner skips the rest of the field unread.
      if (scale == 1000000000 || leaves_32_bits(value, d)) goto store;
      value = value * 10 + d;
      scale *= 10;
      c = *++p;
    } while ((d = digit(c)) < 10);
  }
  if (field_char(c)) return nullptr;  // a sign after a digit, a second point, a blank, a letter
  if (!any) return nullptr;           // a point, and perhaps a sign, without a digit
store:
  out->value = sign < 0 ? -static_cast<int32_t>(value) : static_cast<int32_t>(value);
  out->scale = scale;
  return p;
}

// Letter 'i': a decimal integer as strtol reads it with base 10, within the field: leading
// blanks, a sign, digits; beyond the 32-bit range it gives the nearest limit.
text scan_integer(text field, int32_t* out) {
  text p = field;
  while (*p == ' ') ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  unsigned d = digit(*p);
  if (d >= 10) {
    // No number: strtol stops at the field's start, which must not be a field character.
    if (field_char(*field)) return nullptr;
    *out = 0;
    return field;
  }
  const unsigned last = negative ? 8 : 7;  // last digit allowed after 214748364
  uint32_t value = 0;
  bool saturated = false;
  do {
    if (value >= tenth_of_max && (value > tenth_of_max || d > last)) {
      saturated = true;
    } else {
      value = value * 10 + d;
    }
    d = digit(*++p);
  } while (d < 10);
  if (field_char(*p)) return nullptr;
  if (saturated) {
    *out = negative ? INT32_MIN : INT32_MAX;
  } else {
    *out = static_cast<int32_t>(negative ? 0u - value : value);
  }
  return p;
}

// Two digits as a number; the caller has checked both.
inline int pair(text p) { return static_cast<int>(digit(p[0]) * 10 + digit(p[1])); }

// True when the six characters from p are digits; stops at the first that is not, so it never
// reads past a NUL.
inline bool six_digits(text p) {
  for (int k = 0; k < 6; ++k) {
    if (digit(p[k]) >= 10) return false;
  }
  return true;
}

// Letter 'T': hhmmss, then optionally '.' and up to six digits of fraction.
text scan_clock(text p, nmea_clock* out) {
  if (!field_char(*p)) {
    *out = {-1, -1, -1, -1};
    return p;
  }
  if (!six_digits(p)) return nullptr;
  out->hours = pair(p);
  out->minutes = pair(p + 2);
  out->seconds = pair(p + 4);
  p += 6;
  int32_t micro = 0;
  if (*p == '.') {
    ++p;
    int n = 0;
    for (unsigned d = digit(*p); n < 6 && d < 10; d = digit(*p)) {
      micro = micro * 10 + static_cast<int32_t>(d);
      ++p;
      ++n;
    }
    for (; n < 6; ++n) micro *= 10;
  }
  out->microseconds = micro;
  return p;
}

// Letter 'D': ddmmyy; characters after the sixth are not examined.
text scan_calendar(text p, nmea_calendar* out) {
  if (!field_char(*p)) {
    *out = {-1, -1, -1};
    return p;
  }
  if (!six_digits(p)) return nullptr;
  out->day = pair(p);
  out->month = pair(p + 2);
  out->year = pair(p + 4);
  return p + 6;
}

// Letter 's': the whole field, when it fits in `size` characters with its NUL.
text scan_text(text p, char* out, std::size_t size) {
  text end = p;
  while (field_char(*end)) ++end;
  const std::size_t length = static_cast<std::size_t>(end - p);
  if (length >= size) return nullptr;
  // A copy that stops on the field's end rather than on a count, so no memcpy is linked in.
  while (field_char(*p)) *out++ = static_cast<char>(*p++);
  *out = '\0';
  return end;
}

// Letter 't': '$' and the five characters of talker and type.
text scan_type(text p, char* out) {
  if (p[0] != '$') return nullptr;  // also a missing or empty field
  for (int k = 1; k <= 5; ++k) {
    if (!field_char(p[k])) return nullptr;
  }
  for (int k = 0; k < 5; ++k) out[k] = static_cast<char>(p[k + 1]);
  out[5] = '\0';
  return p + 6;
}

}  // namespace

namespace nmea_detail {

bool scan(const char* sentence, const char* format, const place* places,
          const unsigned char* classes) {
  if (sentence == nullptr || format == nullptr) return false;
  text field = reinterpret_cast<text>(sentence);
  bool optional = false;  // a ';' was seen
  bool stop = false;      // the fields have run out and no ';' was seen yet
  for (;; ++format) {
    const char letter = *format;
    text p = field;
    switch (letter) {
      case '\0': return true;
      case ';':
        optional = true;
        stop = false;
        continue;
      case '_':
        if (stop) return false;
        break;
      default: {
        if (stop) return false;
        // A format checked at compile time needs no look at the classes; a run-time one is held
        // to them here, before any output is touched.
        if (classes != nullptr && (*classes++ & letter_class(letter)) == 0) return false;
        void* const out = (places++)->address;
        switch (letter) {
          case 'c': p = scan_char(p, static_cast<char*>(out)); break;
          case 'd': p = scan_direction(p, static_cast<int*>(out)); break;
          case 'f': p = scan_scaled(p, static_cast<nmea_scaled*>(out)); break;
          case 'i': p = scan_integer(p, static_cast<int32_t*>(out)); break;
          case 's': p = scan_text(p, static_cast<char*>(out), (places++)->size); break;
          case 't': ++places; p = scan_type(p, static_cast<char*>(out)); break;
          case 'D': p = scan_calendar(p, static_cast<nmea_calendar*>(out)); break;
          case 'T': p = scan_clock(p, static_cast<nmea_clock*>(out)); break;
          default: return false;
        }
        if (p == nullptr) return false;
      }
    }
    // Move on over the rest of the field. Once no ',' follows, every later field is missing
    // (the field then points at the character that ended the fields, which reads as empty).
    while (field_char(*p)) ++p;
    if (*p == ',') {
      field = p + 1;
    } else {
      field = p;
      stop = !optional;
    }
  }
}

}  // namespace nmea_detail
