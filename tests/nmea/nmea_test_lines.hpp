#pragma once
// Helpers shared by the parser's tests.

#include <cstdio>
#include <cstring>
#include <string>

namespace nmea_test {

// "$" + body + "*hh" with hh the exclusive-or of the body's characters, the NMEA 0183 checksum,
// in upper-case hex.
inline std::string with_checksum(const std::string& body) {
  unsigned sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return "$" + body + "*" + hex;
}

// Fills an output with 0xA5 so a test can tell whether a call wrote to it.
template <class T>
void poison(T* place) {
  std::memset(static_cast<void*>(place), 0xA5, sizeof *place);
}

template <class T>
bool is_poisoned(const T& place) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&place);
  for (std::size_t k = 0; k < sizeof place; ++k) {
    if (bytes[k] != 0xA5) return false;
  }
  return true;
}

}  // namespace nmea_test
