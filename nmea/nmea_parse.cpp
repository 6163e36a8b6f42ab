// RMC and GGA parsers: one scan each, then the type check and the hemisphere signs.

#include "nmea/nmea.hpp"

namespace {

// Type characters 3 to 5 of the talker-and-type field ("GPRMC" -> "RMC").
inline bool type_is(const char* type, char a, char b, char c) {
  return type[2] == a && type[3] == b && type[4] == c;
}

}  // namespace

bool nmea_parse_rmc(nmea_rmc* record, const char* sentence) {
  if (record == nullptr) return false;
  char type[6];
  char status;
  int latitude_direction;
  int longitude_direction;
  int variation_direction;
  if (!nmea_scan(sentence, "tTcfdfdffDfd", &type, &record->time, &status, &record->latitude,
                 &latitude_direction, &record->longitude, &longitude_direction, &record->speed,
                 &record->course, &record->date, &record->variation, &variation_direction)) {
    return false;
  }
  if (!type_is(type, 'R', 'M', 'C')) return false;
  record->valid = status == 'A';
  // A direction letter is not checked against its axis: 'N' and 'E' keep the sign, 'S' and 'W'
  // turn it, an empty direction field zeroes the value (its scale stays).
  record->latitude.value *= latitude_direction;
  record->longitude.value *= longitude_direction;
  record->variation.value *= variation_direction;
  return true;
}

bool nmea_parse_gga(nmea_gga* record, const char* sentence) {
  if (record == nullptr) return false;
  char type[6];
  int latitude_direction;
  int longitude_direction;
  if (!nmea_scan(sentence, "tTfdfdiiffcfcf_", &type, &record->time, &record->latitude,
                 &latitude_direction, &record->longitude, &longitude_direction,
                 &record->fix_quality, &record->satellites_tracked, &record->hdop,
                 &record->altitude, &record->altitude_units, &record->height,
                 &record->height_units, &record->dgps_age)) {
    return false;
  }
  if (!type_is(type, 'G', 'G', 'A')) return false;
  record->latitude.value *= latitude_direction;
  record->longitude.value *= longitude_direction;
  return true;
}
