// Calls of nmea_scan whose format does not fit the outputs: each FORMAT_CASE must be refused by
// the compiler, case 0 must compile. Compiled by the tests with -fsyntax-only, not linked.

#include "nmea/nmea.hpp"

bool scan_case(const char* line) {
  char type[6];
  char text[5];
  char letter;
  nmea_scaled number;
  int32_t count;
  (void)type, (void)text, (void)letter, (void)number, (void)count;
#if FORMAT_CASE == 0
  return nmea_scan(line, "tfic", &type, &number, &count, &letter);
#elif FORMAT_CASE == 1
  return nmea_scan(line, "tfi", &type, &number, &number);  // 'i' into a scaled number
#elif FORMAT_CASE == 2
  return nmea_scan(line, "t", &text);  // 't' into a buffer of five
#elif FORMAT_CASE == 3
  return nmea_scan(line, "ts", &type, &letter);  // 's' into a single character
#elif FORMAT_CASE == 4
  return nmea_scan(line, "tff", &type, &number);  // one output short
#elif FORMAT_CASE == 5
  return nmea_scan(line, "tx", &type, &number);  // unknown letter
#elif FORMAT_CASE == 6
  return nmea_scan(line, "t", &type, &number);  // one output too many
#endif
}
