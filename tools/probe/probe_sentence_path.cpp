// The app's sentence path on one line, as the receiver's worker runs it: identify the line,
// parse it into a record held in the caller's frame, convert the numbers. The line sits in
// writable memory and the results go to volatile sinks, so nothing is folded away.

#include "nmea/nmea.hpp"

// int32_t is long on arm-none-eabi: 'i' takes int32_t and refuses int, 'd' the other way round.
static_assert(nmea_detail::format_fits<int32_t*>("i"));
static_assert(nmea_detail::format_fits<int*>("d"));
static_assert(std::is_same_v<int32_t, int> || !nmea_detail::format_fits<int*>("i"));
static_assert(std::is_same_v<int32_t, int> || !nmea_detail::format_fits<int32_t*>("d"));

char probe_line[96] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
volatile float probe_floats[5];
volatile int probe_ints[4];

// Holds the parsed record, as the sentence handler does; its frame counts in the stack depth.
extern "C" __attribute__((noinline)) void probe_sentence_path(const char* line) {
  switch (nmea_sentence_id(line, false)) {
    case NMEA_KIND_GGA: {
      nmea_gga gga;
      if (!nmea_parse_gga(&gga, line)) return;
      probe_floats[0] = nmea_coord_degrees(gga.latitude);
      probe_floats[1] = nmea_coord_degrees(gga.longitude);
      probe_floats[4] = nmea_scaled_value(gga.altitude);
      probe_ints[0] = gga.altitude_units;
      probe_ints[1] = static_cast<int>(gga.satellites_tracked);
      probe_ints[2] = gga.time.hours;
      probe_ints[3] = gga.time.seconds;
      break;
    }
    case NMEA_KIND_RMC: {
      nmea_rmc rmc;
      if (!nmea_parse_rmc(&rmc, line)) return;
      probe_floats[0] = nmea_coord_degrees(rmc.latitude);
      probe_floats[1] = nmea_coord_degrees(rmc.longitude);
      probe_floats[2] = nmea_scaled_value(rmc.speed);
      probe_floats[3] = nmea_scaled_value(rmc.course);
      probe_ints[2] = rmc.time.hours;
      probe_ints[3] = rmc.time.seconds;
      break;
    }
    default:
      break;
  }
}

int main() {
  probe_sentence_path(probe_line);
  return 0;
}
