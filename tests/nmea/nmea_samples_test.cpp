// The parser on the bundled recordings of real receivers.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "nmea/nmea.hpp"

namespace {

// Binary mode keeps the bytes as recorded. std::getline removes the newline but leaves a carriage
// return at the end of the line, so the parser meets it too. A file that cannot be opened records
// a failure and yields an empty list.
std::vector<std::string> recording_lines(const std::string& name) {
  std::ifstream in(std::string(GPS_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open samples/" << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Accepts 0, the scale of a field without a number, and the powers of ten from 1 to 10^9.
bool scale_ok(const nmea_scaled& n) {
  for (int32_t s = 1; s <= 1000000000; s *= 10) {
    if (n.scale == s) return true;
    // Leaves before the loop multiplies again: 10^10 does not fit in int32_t, and signed overflow
    // is undefined.
    if (s == 1000000000) break;
  }
  return n.scale == 0;
}

class Recording : public testing::TestWithParam<const char*> {};

TEST_P(Recording, EveryRmcAndGgaSentence_Parses) {
  int parsed = 0;
  for (const std::string& line : recording_lines(GetParam())) {
    SCOPED_TRACE(line);
    const nmea_kind kind = nmea_sentence_id(line.c_str(), false);
    if (line.empty() || line[0] == '#') {
      EXPECT_EQ(kind, NMEA_KIND_INVALID);
    }
    if (kind == NMEA_KIND_RMC) {
      nmea_rmc rmc;
      ASSERT_TRUE(nmea_parse_rmc(&rmc, line.c_str()));
      EXPECT_TRUE(scale_ok(rmc.latitude) && scale_ok(rmc.longitude) && scale_ok(rmc.speed));
      const float latitude = nmea_coord_degrees(rmc.latitude);
      // Without a fix the position may be empty, and a comparison with not-a-number fails, so the
      // range is checked for valid sentences.
      if (rmc.valid) {
        EXPECT_LE(std::fabs(latitude), 90.0f);
      }
      ++parsed;
    } else if (kind == NMEA_KIND_GGA) {
      nmea_gga gga;
      ASSERT_TRUE(nmea_parse_gga(&gga, line.c_str()));
      EXPECT_TRUE(scale_ok(gga.latitude) && scale_ok(gga.altitude) && scale_ok(gga.hdop));
      if (gga.fix_quality > 0) {
        EXPECT_LE(std::fabs(nmea_coord_degrees(gga.longitude)), 180.0f);
        EXPECT_GT(gga.satellites_tracked, 0);
      }
      ++parsed;
    }
  }
  // Keeps a recording without usable lines from passing with nothing checked.
  EXPECT_GT(parsed, 0) << "no RMC or GGA sentence in the recording";
}

INSTANTIATE_TEST_SUITE_P(nmea, Recording,
                         testing::Values("bt451.log", "jl-micro-jlt.log", "nl2008u.log",
                                         "quectel-L70.log", "ublox-lea-5q.log"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           // googletest allows letters, digits and underscores in these names, so
                           // "nl2008u.log" becomes "nl2008u_log". Names must also stay unique
                           // after the replacement.
                           std::string name = param.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
