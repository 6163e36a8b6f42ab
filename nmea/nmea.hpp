#pragma once
// NMEA 0183 parser: sentence check and identification, the field scanner, the RMC and GGA
// parsers and the two number conversions the fix needs.
//
// Every call takes a NUL-terminated line (the line feed removed, a carriage return may still
// stand at its end) and reads nothing past its terminating NUL. Nothing here allocates, throws,
// blocks or keeps state: every call may run on any thread, the receiver's worker included, and
// two threads may parse different lines at the same time. Character classes are plain ASCII,
// whatever the locale.

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---- Numbers, times and dates as sent ----

// A fixed-point number: value / scale. scale is 1 or a power of ten up to 10^9 (10 to the number
// of digits read after the point); scale 0 means the field held no number.
// Example: "4916.45" -> {491645, 100}.
struct nmea_scaled {
  int32_t value;  // the field's digits read as one integer, with the field's sign
  int32_t scale;  // 10^(digits after the point); 0 when the field was empty
};

// A UTC time of day as sent (no range check: hours may read 99). All four are -1 when the field
// was empty or missing.
struct nmea_clock {
  int hours;         // 0..99
  int minutes;       // 0..99
  int seconds;       // 0..99
  int microseconds;  // 0..999999
};

// A UTC date as sent (no range check). All three are -1 when the field was empty or missing.
struct nmea_calendar {
  int day;    // 0..99
  int month;  // 0..99
  int year;   // the two digits as sent: 94 for 1994 or 2094
};

// ---- Sentence check and identification ----

// Sentence kinds, told by the three type characters after the two-character talker.
enum nmea_kind : int {
  NMEA_KIND_INVALID = -1,  // fails the check, or the first field is no talker and type
  NMEA_KIND_OTHER = 0,     // well formed, but none of the types below
  NMEA_KIND_GBS = 1,
  NMEA_KIND_GGA = 2,
  NMEA_KIND_GLL = 3,
  NMEA_KIND_GSA = 4,
  NMEA_KIND_GST = 5,
  NMEA_KIND_GSV = 6,
  NMEA_KIND_RMC = 7,
  NMEA_KIND_VTG = 8,
  NMEA_KIND_ZDA = 9,
};

// Value of one hexadecimal digit: '0'..'9' -> 0..9, 'A'..'F' and 'a'..'f' -> 10..15, any other
// character -> -1. Example: hex2int('b') -> 11.
int hex2int(char c);

// True when `sentence` is a well-formed NMEA 0183 sentence: '$', then printable ASCII, then
// optionally '*' and two hex digits equal to the exclusive-or of every character between '$'
// and '*', then nothing but carriage returns and line feeds. With `strict` the checksum is
// required; without it a line without '*' passes too (a checksum that is present is always
// compared). No length limit. A null `sentence` gives false.
// Example: nmea_check("$GPGSV,1,1,00*79\r", true) -> true.
bool nmea_check(const char* sentence, bool strict);

// Checks the line (as nmea_check) and tells its kind by the type characters 3 to 5 of the first
// field; the talker is not looked at. The receiver passes `strict` false.
// Example: "$GNRMC,...*hh" -> NMEA_KIND_RMC; "$PUBX,00*33" -> NMEA_KIND_INVALID (short first
// field); "$GPTXT,01*hh" -> NMEA_KIND_OTHER.
nmea_kind nmea_sentence_id(const char* sentence, bool strict);

// True for a character that can be part of a field: printable ASCII (0x20 to 0x7E) other than
// ',' and '*'. Example: nmea_is_field_char(' ') -> true, nmea_is_field_char('*') -> false.
constexpr bool nmea_is_field_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(u - 0x20) < 0x5F && u != ',' && u != '*';
}

// ---- Field scanner ----
//
// nmea_scan(sentence, format, outputs...) walks the comma-separated fields of `sentence` (the
// first field is the one holding the '$'), one format letter per field, and stores each field's
// conversion through the next output. The checksum is not looked at: check the line first.
//
// | letter | output              | conversion                                                     |
// |--------|---------------------|----------------------------------------------------------------|
// | c      | char*               | first character if it is a field character, else NUL           |
// | d      | int*                | direction: 'N'/'E' 1, 'S'/'W' -1, empty 0, anything else fails |
// | f      | nmea_scaled*        | [blanks][sign][digits][.digits]; empty gives {0, 0}            |
// | i      | int32_t*            | decimal integer (blanks, sign; saturates at the 32-bit limits);|
// |        |                     | empty gives 0; a field character after the number fails       |
// | s      | char (*)[N]         | the field's characters and a NUL; fails when they need more   |
// |        |                     | than N characters                                              |
// | t      | char (*)[N], N >= 6 | '$' and five field characters: those five and a NUL           |
// | D      | nmea_calendar*      | ddmmyy; empty gives -1 in every member                         |
// | T      | nmea_clock*         | hhmmss[.ffffff]; empty gives -1 in every member                |
// | _      | (none)              | skips the field unread                                         |
// | ;      | (none)              | consumes no field; every later field is optional               |
//
// The result is true when every letter was handled, false at the first failure: a field that
// does not convert, or a field that is missing (the sentence ended) before ';'. The output of
// the failing letter keeps its contents; outputs handled before it keep what they got. A null
// sentence gives false.
//
// A format written in the code is checked at compile time against the outputs' types: a wrong
// letter, a wrong output type or a wrong number of outputs does not compile. A format known
// only at run time goes through nmea_runtime_format; it is checked letter by letter as it runs,
// and an unknown letter, a letter whose output has another type, or a letter without an output
// fails the scan.
//
// Example: char type[6]; nmea_clock time; nmea_scan("$GPRMC,123519.5,A", "tT", &type, &time)
// -> true, type "GPRMC", time {12, 35, 19, 500000}.

namespace nmea_detail {

// Output classes, one bit each; a type may serve several letters (on x86-64 int32_t is int).
enum : unsigned char {
  output_char = 1,       // c
  output_direction = 2,  // d
  output_scaled = 4,     // f
  output_integer = 8,    // i
  output_text = 16,      // s
  output_type = 32,      // t (a buffer of at least six characters)
  output_calendar = 64,  // D
  output_clock = 128,    // T
};

// One output as the scanner receives it: a buffer output takes two places, its address and its
// size in characters.
union place {
  void* address;
  std::size_t size;
};

template <class T>
struct buffer_traits {
  static constexpr std::size_t size = 0;
};
template <std::size_t N>
struct buffer_traits<char (*)[N]> {
  static constexpr std::size_t size = N;
};

template <class T>
constexpr unsigned char output_class() {
  constexpr std::size_t n = buffer_traits<T>::size;
  unsigned char k = 0;
  if (std::is_same_v<T, char*>) k |= output_char;
  if (std::is_same_v<T, int*>) k |= output_direction;
  if (std::is_same_v<T, int32_t*>) k |= output_integer;
  if (std::is_same_v<T, nmea_scaled*>) k |= output_scaled;
  if (std::is_same_v<T, nmea_calendar*>) k |= output_calendar;
  if (std::is_same_v<T, nmea_clock*>) k |= output_clock;
  if (n >= 1) k |= output_text;
  if (n >= 6) k |= output_type;
  return k;
}

// The class a letter's output must belong to; 0 for a letter that takes no output (';', '_')
// and for an unknown letter.
constexpr unsigned char letter_class(char letter) {
  switch (letter) {
    case 'c': return output_char;
    case 'd': return output_direction;
    case 'f': return output_scaled;
    case 'i': return output_integer;
    case 's': return output_text;
    case 't': return output_type;
    case 'D': return output_calendar;
    case 'T': return output_clock;
    default: return 0;
  }
}

// True when `letters` is a valid format for outputs of the classes `classes` (count of them):
// every letter known, each output-taking letter matched by the next output's class, and every
// output used.
constexpr bool format_fits(const char* letters, const unsigned char* classes, std::size_t count) {
  std::size_t next = 0;
  for (; *letters != '\0'; ++letters) {
    if (*letters == ';' || *letters == '_') continue;
    const unsigned char wanted = letter_class(*letters);
    if (wanted == 0 || next == count || (classes[next] & wanted) == 0) return false;
    ++next;
  }
  return next == count;
}

template <class... Outs>
constexpr bool format_fits(const char* letters) {
  constexpr unsigned char classes[] = {output_class<Outs>()..., 0};
  return format_fits(letters, classes, sizeof...(Outs));
}

// Not constexpr on purpose: naming it in a format check is what turns a format that does not
// fit its outputs into a compile error.
void nmea_format_does_not_fit_its_outputs();

template <class T>
inline void put(place*& at, T* output) {
  (at++)->address = output;
}
template <std::size_t N>
inline void put(place*& at, char (*output)[N]) {
  (at++)->address = output;
  (at++)->size = N;
}

template <class... Outs>
constexpr std::size_t place_count() {
  return (std::size_t{0} + ... + (buffer_traits<Outs>::size != 0 ? 2 : 1));
}

template <class... Outs>
inline constexpr unsigned char output_classes[] = {output_class<Outs>()..., 0};

// The scanner itself. `classes` is null when the format was checked at compile time; otherwise
// it lists the outputs' classes, 0-terminated, and every letter is checked against it.
bool scan(const char* sentence, const char* format, const place* places,
          const unsigned char* classes);

}  // namespace nmea_detail

// A format written in the code, checked at compile time against the output types Outs.
template <class... Outs>
struct nmea_format {
  const char* letters;
  consteval nmea_format(const char* text) : letters(text) {
    if (!nmea_detail::format_fits<Outs...>(text)) nmea_detail::nmea_format_does_not_fit_its_outputs();
  }
};

// A format that is known only at run time; checked as the scan runs.
struct nmea_runtime_format {
  const char* letters;
  explicit constexpr nmea_runtime_format(const char* text) : letters(text) {}
};

template <class... Outs>
bool nmea_scan(const char* sentence, nmea_format<std::type_identity_t<Outs>...> format,
               Outs... outputs) {
  constexpr std::size_t count = nmea_detail::place_count<Outs...>();
  nmea_detail::place places[count + 1];
  [[maybe_unused]] nmea_detail::place* at = places;
  (nmea_detail::put(at, outputs), ...);
  places[count].address = nullptr;
  return nmea_detail::scan(sentence, format.letters, places, nullptr);
}

template <class... Outs>
bool nmea_scan(const char* sentence, nmea_runtime_format format, Outs... outputs) {
  constexpr std::size_t count = nmea_detail::place_count<Outs...>();
  nmea_detail::place places[count + 1];
  [[maybe_unused]] nmea_detail::place* at = places;
  (nmea_detail::put(at, outputs), ...);
  places[count].address = nullptr;
  return nmea_detail::scan(sentence, format.letters, places,
                           nmea_detail::output_classes<Outs...>);
}

// ---- RMC and GGA records ----

// Recommended minimum data. Coordinates are degrees and minutes as sent (ddmm.mmmm and
// dddmm.mmmm), signed by their direction fields.
struct nmea_rmc {
  nmea_clock time;         // UTC time of the position
  bool valid;              // the status character is 'A'
  nmea_scaled latitude;    // ddmm.mmmm, negative after 'S' or 'W'
  nmea_scaled longitude;   // dddmm.mmmm, negative after 'S' or 'W'
  nmea_scaled speed;       // speed over ground, knots
  nmea_scaled course;      // course over ground, degrees
  nmea_calendar date;      // UTC date
  nmea_scaled variation;   // magnetic variation, degrees, negative after 'S' or 'W'
};

// Fix data.
struct nmea_gga {
  nmea_clock time;             // UTC time of the fix
  nmea_scaled latitude;        // ddmm.mmmm, negative after 'S' or 'W'
  nmea_scaled longitude;       // dddmm.mmmm, negative after 'S' or 'W'
  int32_t fix_quality;         // fix quality indicator as sent (0 no fix, 1 GPS, 2 DGPS, ...)
  int32_t satellites_tracked;  // satellites in use
  nmea_scaled hdop;            // horizontal dilution of precision
  nmea_scaled altitude;        // antenna altitude above mean sea level, in altitude_units
  char altitude_units;         // unit letter of the altitude, normally 'M'; NUL when empty
  nmea_scaled height;          // height of the geoid above the ellipsoid, in height_units
  char height_units;           // unit letter of the height; NUL when empty
  nmea_scaled dgps_age;        // age of the differential corrections, seconds
};

// Parses an RMC sentence (any talker; the type characters 3 to 5 must be "RMC") into `record`.
// The line should have passed nmea_sentence_id; the checksum is not looked at. Fields after the
// eleventh are ignored. True when the record was filled; on false it may hold some members and
// must not be used. A null record or sentence gives false.
// Example: "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A" -> time
// 12:35:19, valid, latitude {4807038, 1000}, longitude {1131000, 1000}, speed {224, 10},
// course {844, 10}, date 23/03/94, variation {-31, 10}.
bool nmea_parse_rmc(nmea_rmc* record, const char* sentence);

// Parses a GGA sentence (type "GGA") into `record`, as nmea_parse_rmc does. The fourteenth field
// (the differential reference station) is not read but must be present, empty or not.
// Example: "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47" -> fix quality 1,
// 8 satellites, hdop {9, 10}, altitude {5454, 10} 'M', height {469, 10} 'M', dgps_age {0, 0}.
bool nmea_parse_gga(nmea_gga* record, const char* sentence);

// ---- Conversions for the fix ----

// Degrees and minutes (ddmm.mmmm or dddmm.mmmm, signed) to decimal degrees, in single
// precision. Not-a-number (quiet, sign bit clear) when scale is 0 or beyond +-21474836, where
// scale x 100 would leave 32 bits. Example: {4807038, 1000} -> 48.117298.
float nmea_coord_degrees(nmea_scaled number);

// value / scale in single precision; not-a-number (quiet, sign bit clear) when scale is 0.
// Example: {5454, 10} -> 545.4.
float nmea_scaled_value(nmea_scaled number);
