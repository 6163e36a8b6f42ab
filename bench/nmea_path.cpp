/*
 * Identifies the line once and lets its kind pick the parser and the fields of the caller's fix to
 * write. Each parser fills a local record first, so a rejected line leaves the fix untouched.
 * Position and time come from both kinds.
 */
#include "bench/nmea_path.hpp"

#include "nmea/nmea.hpp"

extern "C" __attribute__((noinline)) bool nmea_path_line(const char* line, nmea_path_fix* fix) {
  switch (nmea_sentence_id(line, false)) {
    case NMEA_KIND_GGA: {
      nmea_gga gga;
      if (!nmea_parse_gga(&gga, line)) return false;
      // Degrees and minutes become plain degrees: 4807.038 north gives 48 + 7.038 / 60, about
      // 48.1173.
      fix->latitude = nmea_coord_degrees(gga.latitude);
      fix->longitude = nmea_coord_degrees(gga.longitude);
      fix->altitude = nmea_scaled_value(gga.altitude);
      fix->altitude_unit = gga.altitude_units;
      fix->satellites = gga.satellites_tracked;
      fix->hours = gga.time.hours;
      fix->minutes = gga.time.minutes;
      fix->seconds = gga.time.seconds;
      return true;
    }
    case NMEA_KIND_RMC: {
      nmea_rmc rmc;
      if (!nmea_parse_rmc(&rmc, line)) return false;
      fix->latitude = nmea_coord_degrees(rmc.latitude);
      fix->longitude = nmea_coord_degrees(rmc.longitude);
      // Speed and course come from RMC alone; altitude and satellites keep their earlier values.
      fix->speed = nmea_scaled_value(rmc.speed);
      fix->course = nmea_scaled_value(rmc.course);
      fix->hours = rmc.time.hours;
      fix->minutes = rmc.time.minutes;
      fix->seconds = rmc.time.seconds;
      return true;
    }
    default:
      return false;
  }
}
