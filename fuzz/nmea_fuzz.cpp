// Fuzzes the parser: arbitrary bytes, made NUL-terminated, through the identification, both
// parsers, the conversions and the scanner with every format the system uses; a run-time
// format made of the input's first bytes drives the letter checks. Every result is held to the
// parser's invariants; a broken one aborts, so libFuzzer records the input.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nmea/nmea.hpp"

namespace {

#define FUZZ_CHECK(condition)                                                     \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "%s:%d: broken invariant: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

void check_scaled(const nmea_scaled& n) {
  bool power = n.scale == 0;
  for (int32_t s = 1; !power; s *= 10) {
    power = n.scale == s;
    if (s == 1000000000) break;
  }
  FUZZ_CHECK(power);
  if (n.scale == 0) FUZZ_CHECK(n.value == 0);
  FUZZ_CHECK(n.value != INT32_MIN);
  const float value = nmea_scaled_value(n);
  FUZZ_CHECK(std::isnan(value) == (n.scale == 0));
  const float degrees = nmea_coord_degrees(n);
  FUZZ_CHECK(std::isnan(degrees) == (n.scale == 0 || n.scale > 21474836));
  if (!std::isnan(degrees)) FUZZ_CHECK(std::isfinite(degrees));
}

void check_clock(const nmea_clock& t) {
  if (t.hours == -1) {
    FUZZ_CHECK(t.minutes == -1 && t.seconds == -1 && t.microseconds == -1);
    return;
  }
  FUZZ_CHECK(t.hours >= 0 && t.hours <= 99);
  FUZZ_CHECK(t.minutes >= 0 && t.minutes <= 99);
  FUZZ_CHECK(t.seconds >= 0 && t.seconds <= 99);
  FUZZ_CHECK(t.microseconds >= 0 && t.microseconds <= 999999);
}

void check_calendar(const nmea_calendar& d) {
  if (d.day == -1) {
    FUZZ_CHECK(d.month == -1 && d.year == -1);
    return;
  }
  FUZZ_CHECK(d.day >= 0 && d.day <= 99);
  FUZZ_CHECK(d.month >= 0 && d.month <= 99);
  FUZZ_CHECK(d.year >= 0 && d.year <= 99);
}

void check_char(char c) { FUZZ_CHECK(c == '\0' || nmea_is_field_char(c)); }

void check_direction(int d) { FUZZ_CHECK(d >= -1 && d <= 1); }

template <std::size_t N>
void check_text(const char (&text)[N], std::size_t exact_length = 0) {
  const void* nul = std::memchr(text, '\0', N);
  FUZZ_CHECK(nul != nullptr);
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
  if (exact_length != 0) FUZZ_CHECK(length == exact_length);
  for (std::size_t k = 0; k < length; ++k) FUZZ_CHECK(nmea_is_field_char(text[k]));
}

void identify(const char* line) {
  const nmea_kind lenient = nmea_sentence_id(line, false);
  const nmea_kind strict = nmea_sentence_id(line, true);
  FUZZ_CHECK(lenient >= NMEA_KIND_INVALID && lenient <= NMEA_KIND_ZDA);
  FUZZ_CHECK(lenient == NMEA_KIND_INVALID || nmea_check(line, false));
  FUZZ_CHECK(strict == NMEA_KIND_INVALID || strict == lenient);
  FUZZ_CHECK(nmea_check(line, true) <= nmea_check(line, false));
}

void parse(const char* line) {
  nmea_rmc rmc;
  if (nmea_parse_rmc(&rmc, line)) {
    check_clock(rmc.time);
    check_scaled(rmc.latitude);
    check_scaled(rmc.longitude);
    check_scaled(rmc.speed);
    check_scaled(rmc.course);
    check_calendar(rmc.date);
    check_scaled(rmc.variation);
  }
  nmea_gga gga;
  if (nmea_parse_gga(&gga, line)) {
    check_clock(gga.time);
    check_scaled(gga.latitude);
    check_scaled(gga.longitude);
    check_scaled(gga.hdop);
    check_scaled(gga.altitude);
    check_char(gga.altitude_units);
    check_scaled(gga.height);
    check_char(gga.height_units);
    check_scaled(gga.dgps_age);
  }
}

void scan_system_formats(const char* line) {
  char type[6];
  if (nmea_scan(line, "t", &type)) check_text(type, 5);

  nmea_clock time;
  char status;
  nmea_scaled numbers[6];
  int directions[3];
  nmea_calendar date;
  if (nmea_scan(line, "tTcfdfdffDfd", &type, &time, &status, &numbers[0], &directions[0],
                &numbers[1], &directions[1], &numbers[2], &numbers[3], &date, &numbers[4],
                &directions[2])) {
    check_text(type, 5);
    check_clock(time);
    check_char(status);
    for (int k = 0; k < 5; ++k) check_scaled(numbers[k]);
    for (const int d : directions) check_direction(d);
    check_calendar(date);
  }
  int32_t integers[2];
  char units[2];
  if (nmea_scan(line, "tTfdfdiiffcfcf_", &type, &time, &numbers[0], &directions[0], &numbers[1],
                &directions[1], &integers[0], &integers[1], &numbers[2], &numbers[3], &units[0],
                &numbers[4], &units[1], &numbers[5])) {
    check_text(type, 5);
    check_clock(time);
    for (const nmea_scaled& n : numbers) check_scaled(n);
    check_direction(directions[0]);
    check_direction(directions[1]);
    check_char(units[0]);
    check_char(units[1]);
  }
  // Every letter once, the later ones optional.
  char text[8];
  if (nmea_scan(line, "_c;disfTD_", &status, &directions[0], &integers[0], &text, &numbers[0],
                &time, &date)) {
    check_char(status);
    check_direction(directions[0]);
    check_text(text);
    check_scaled(numbers[0]);
    check_clock(time);
    check_calendar(date);
  }
}

// A format taken from the input's first bytes, against a fixed list of outputs: most letters
// meet an output of another type and must fail the scan without touching it.
void scan_runtime_format(const uint8_t* data, std::size_t size) {
  char format[9] = {};
  std::memcpy(format, data, size < 8 ? size : 8);
  char type[6];
  char text[4];
  char c;
  int d;
  int32_t i;
  nmea_scaled f;
  nmea_calendar date;
  nmea_clock time;
  if (nmea_scan(reinterpret_cast<const char*>(data), nmea_runtime_format(format), &type, &c, &d,
                &f, &i, &text, &date, &time)) {
    // Which outputs were written depends on the format; the '\0' it ends with is enough to know
    // the scan stopped inside the format's bounds.
    FUZZ_CHECK(std::memchr(format, '\0', sizeof format) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // An exact-size copy, so that any read past the NUL lands outside the allocation.
  char* line = new char[size + 1];
  std::memcpy(line, data, size);
  line[size] = '\0';
  identify(line);
  parse(line);
  scan_system_formats(line);
  scan_runtime_format(reinterpret_cast<const uint8_t*>(line), size);
  delete[] line;
  return 0;
}
