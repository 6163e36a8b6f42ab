// RMC and GGA parsers.

#include <gtest/gtest.h>

#include <string>

#include "nmea/nmea.hpp"
#include "tests/nmea/nmea_test_lines.hpp"

namespace {

using nmea_test::poison;
using nmea_test::with_checksum;

// Both are well-formed for their own parser, and each also serves as the wrong kind of sentence
// for the other one.
const char* const kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
const char* const kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

// Compares the two members separately, not their quotient, because the scale carries meaning of
// its own: {0, 0} is an empty field, while {0, 1000} is a zero that came with three decimals.
void expect_scaled(const nmea_scaled& got, int32_t value, int32_t scale) {
  EXPECT_EQ(got.value, value);
  EXPECT_EQ(got.scale, scale);
}

TEST(nmea_parse_rmc, ExampleSentence_FillsEveryMember) {
  nmea_rmc rmc;
  poison(&rmc);
  // ASSERT ends the test if the parse fails, so the members are compared only after a success.
  ASSERT_TRUE(nmea_parse_rmc(&rmc, kRmc));
  EXPECT_EQ(rmc.time.hours, 12);
  EXPECT_EQ(rmc.time.minutes, 35);
  EXPECT_EQ(rmc.time.seconds, 19);
  EXPECT_EQ(rmc.time.microseconds, 0);
  EXPECT_TRUE(rmc.valid);
  expect_scaled(rmc.latitude, 4807038, 1000);
  expect_scaled(rmc.longitude, 1131000, 1000);
  // "022.4" loses its leading zero and its point, and each digit after the point multiplies the
  // scale by 10: 224 with scale 10.
  expect_scaled(rmc.speed, 224, 10);
  expect_scaled(rmc.course, 844, 10);
  EXPECT_EQ(rmc.date.day, 23);
  EXPECT_EQ(rmc.date.month, 3);
  // The year stays as the two digits sent; no century is added.
  EXPECT_EQ(rmc.date.year, 94);
  // The variation is 3.1 with direction W, which turns the sign: -31 with scale 10.
  expect_scaled(rmc.variation, -31, 10);
}

// The status decides only the valid flag, never whether the parse succeeds. Its first character
// counts, so "AV" is valid, while an empty field or a lower-case 'a' is not.
TEST(nmea_parse_rmc, StatusCharacter_OnlyUpperCaseASetsValid) {
  const struct {
    const char* status;
    bool valid;
  } cases[] = {{"A", true}, {"V", false}, {"a", false}, {"", false}, {"AV", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("status '") + c.status + "'");
    const std::string line = with_checksum(std::string("GPRMC,123519,") + c.status +
                                           ",4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
    nmea_rmc rmc;
    ASSERT_TRUE(nmea_parse_rmc(&rmc, line.c_str()));
    EXPECT_EQ(rmc.valid, c.valid);
    expect_scaled(rmc.latitude, 4807038, 1000);  // parsed the same way whatever the status
  }
}

// A receiver without a position still sends time and date, so empty fields must not fail the
// sentence. Each empty number becomes {0, 0}, which the conversions turn into NaN.
TEST(nmea_parse_rmc, NoFix_EmptyNumbersHaveScaleZeroAndTimeComesThrough) {
  nmea_rmc rmc;
  ASSERT_TRUE(nmea_parse_rmc(&rmc, with_checksum("GPRMC,081836,V,,,,,,,130998,,").c_str()));
  EXPECT_EQ(rmc.time.hours, 8);
  EXPECT_EQ(rmc.time.seconds, 36);
  EXPECT_FALSE(rmc.valid);
  expect_scaled(rmc.latitude, 0, 0);
  expect_scaled(rmc.longitude, 0, 0);
  expect_scaled(rmc.speed, 0, 0);
  expect_scaled(rmc.course, 0, 0);
  expect_scaled(rmc.variation, 0, 0);
  EXPECT_EQ(rmc.date.day, 13);
}

// Time and date have no scale to mark them as empty, and 0 is a real hour or second, so every
// member is set to -1 instead.
TEST(nmea_parse_rmc, EmptyTimeAndDate_MembersMinusOne) {
  nmea_rmc rmc;
  // A receiver without a fix (recorded from a BT-451).
  ASSERT_TRUE(nmea_parse_rmc(&rmc, "$GPRMC,,V,,,,,,,,,,N*53"));
  EXPECT_EQ(rmc.time.hours, -1);
  EXPECT_EQ(rmc.time.minutes, -1);
  EXPECT_EQ(rmc.time.seconds, -1);
  EXPECT_EQ(rmc.time.microseconds, -1);
  EXPECT_EQ(rmc.date.day, -1);
  EXPECT_EQ(rmc.date.month, -1);
  EXPECT_EQ(rmc.date.year, -1);
}

// The value is compared only in rows where ok is true; the 0 in the failing rows is a filler.
struct DirectionCase {
  const char* name;
  const char* latitude;
  const char* direction;
  bool ok;
  int32_t value;
};

// N and E multiply by 1, S and W by -1, and the field does not check that the letter suits a
// latitude. So "-4807.038" with S becomes +4807038. An empty direction multiplies by 0 but leaves
// scale 1000, which makes it a zero coordinate in nmea_coord_degrees, not a NaN. An unknown letter
// fails the whole sentence.
TEST(nmea_parse_rmc, LatitudeDirection_Table) {
  const DirectionCase cases[] = {
      {"north keeps the sign", "4807.038", "N", true, 4807038},
      {"south turns it", "4807.038", "S", true, -4807038},
      {"west turns it like south", "4807.038", "W", true, -4807038},
      {"east keeps it like north", "4807.038", "E", true, 4807038},
      {"own minus sign turned by south", "-4807.038", "S", true, 4807038},
      {"empty direction zeroes the value, keeps the scale", "4807.038", "", true, 0},
      {"only the first character counts", "4807.038", "NX", true, 4807038},
      {"unknown letter", "4807.038", "X", false, 0},
      {"lower-case letter", "4807.038", "n", false, 0},
  };
  for (const DirectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = with_checksum(std::string("GPRMC,123519,A,") + c.latitude + "," +
                                           c.direction + ",01131.000,E,022.4,084.4,230394,003.1,W");
    nmea_rmc rmc;
    ASSERT_EQ(nmea_parse_rmc(&rmc, line.c_str()), c.ok);
    if (c.ok) {
      // Scale 1000 fits every row because each latitude is written with three decimals.
      expect_scaled(rmc.latitude, c.value, 1000);
    }
  }
}

// The count is of fields after the type: time, status, two coordinates with their directions,
// speed, course, date, variation and its direction make eleven. Fewer fail even when only the last
// is absent, while extra ones are left unread, so sentences with a mode indicator still parse.
TEST(nmea_parse_rmc, FieldCount_Table) {
  const struct {
    const char* name;
    std::string line;
    bool ok;
  } cases[] = {
      {"eleven fields", with_checksum("GPRMC,123519,A,4807.038,N,01131.000,E,0,0,230394,3,W"), true},
      {"mode indicator after them is ignored",
       with_checksum("GPRMC,123519,A,4807.038,N,01131.000,E,0,0,230394,3,W,A"), true},
      {"ten fields (no variation direction)",
       with_checksum("GPRMC,123519,A,4807.038,N,01131.000,E,0,0,230394,3"), false},
      {"type field alone", with_checksum("GPRMC"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nmea_rmc rmc;
    EXPECT_EQ(nmea_parse_rmc(&rmc, c.line.c_str()), c.ok);
  }
}

TEST(nmea_parse_gga, ExampleSentence_FillsEveryMember) {
  nmea_gga gga;
  poison(&gga);
  ASSERT_TRUE(nmea_parse_gga(&gga, kGga));
  EXPECT_EQ(gga.time.hours, 12);
  EXPECT_EQ(gga.time.minutes, 35);
  EXPECT_EQ(gga.time.seconds, 19);
  EXPECT_EQ(gga.time.microseconds, 0);
  expect_scaled(gga.latitude, 4807038, 1000);
  expect_scaled(gga.longitude, 1131000, 1000);
  EXPECT_EQ(gga.fix_quality, 1);
  // "08" is read as decimal 8; a leading zero does not make it octal.
  EXPECT_EQ(gga.satellites_tracked, 8);
  expect_scaled(gga.hdop, 9, 10);
  expect_scaled(gga.altitude, 5454, 10);
  EXPECT_EQ(gga.altitude_units, 'M');
  expect_scaled(gga.height, 469, 10);
  EXPECT_EQ(gga.height_units, 'M');
  // The age field is present but empty in the example, so it gets the empty mark and does not fail
  // the parse.
  expect_scaled(gga.dgps_age, 0, 0);
}

// The scale follows each field's own decimals: 3454.89 gives 100 and 13836.1 gives 10, both with
// the sign turned by S and W. The height "-0.5" must come out as -5, which checks that a minus
// sign in front of a zero whole part is not lost.
TEST(nmea_parse_gga, SouthWest_NegatesBothCoordinates) {
  nmea_gga gga;
  ASSERT_TRUE(nmea_parse_gga(
      &gga, with_checksum("GNGGA,001043.00,3454.89,S,13836.1,W,1,05,1.2,53.0,M,-0.5,M,,").c_str()));
  expect_scaled(gga.latitude, -345489, 100);
  expect_scaled(gga.longitude, -138361, 10);
  expect_scaled(gga.height, -5, 10);
  EXPECT_EQ(gga.time.microseconds, 0);
}

// The head ends after the fix quality, so each row that uses it starts at the satellites field.
// Fourteen fields must follow the type, and the last may be empty: "M,," supplies the empty age
// and station, "M," stops at thirteen. An empty whole-number field reads as 0, but "8.5" or a
// letter fails the sentence instead of being cut short.
TEST(nmea_parse_gga, Table) {
  const std::string head = "GPGGA,123519,4807.038,N,01131.000,E,1,";
  const struct {
    const char* name;
    std::string line;
    bool ok;
    int32_t satellites;
  } cases[] = {
      {"empty station field", with_checksum(head + "08,0.9,545.4,M,46.9,M,,"), true, 8},
      {"station field with a number", with_checksum(head + "08,0.9,545.4,M,46.9,M,2.0,0031"), true, 8},
      {"thirteen fields (no station field)", with_checksum(head + "08,0.9,545.4,M,46.9,M,"), false, 0},
      {"empty satellites field", with_checksum(head + ",0.9,545.4,M,46.9,M,,"), true, 0},
      {"fraction in the satellites field", with_checksum(head + "8.5,0.9,545.4,M,46.9,M,,"), false, 0},
      {"letter in the fix quality field",
       with_checksum("GPGGA,123519,4807.038,N,01131.000,E,G,08,0.9,545.4,M,46.9,M,,"), false, 0},
      {"empty everything",
       with_checksum("GPGGA,,,,,,0,00,99.99,,,,,,"), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nmea_gga gga;
    ASSERT_EQ(nmea_parse_gga(&gga, c.line.c_str()), c.ok);
    // The satellite count of a failed row is not compared.
    if (c.ok) {
      EXPECT_EQ(gga.satellites_tracked, c.satellites);
    }
  }
}

// An empty character field gives '\0', which is distinct from any unit letter. The 99.99 between
// the empty fields is still read as 9999 with scale 100, so the fields keep their places.
TEST(nmea_parse_gga, EmptyUnitFields_GiveNul) {
  nmea_gga gga;
  ASSERT_TRUE(nmea_parse_gga(&gga, with_checksum("GPGGA,,,,,,0,00,99.99,,,,,,").c_str()));
  EXPECT_EQ(gga.altitude_units, '\0');
  EXPECT_EQ(gga.height_units, '\0');
  expect_scaled(gga.altitude, 0, 0);
  expect_scaled(gga.hdop, 9999, 100);
  EXPECT_EQ(gga.time.hours, -1);
}

// Only the three letters after the two talker characters select the parser, so other talkers and a
// sixth character pass. Each body starts with its comma, so the type can be put directly in front
// of it.
TEST(nmea_parse, TalkerAndLongerTypeField_AreNotLookedAt) {
  nmea_rmc rmc;
  nmea_gga gga;
  const std::string rmc_body = ",123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
  const std::string gga_body = ",123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
  for (const char* type : {"GNRMC", "GPRMCX", "BDRMC"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(nmea_parse_rmc(&rmc, with_checksum(type + rmc_body).c_str()));
  }
  for (const char* type : {"GNGGA", "GPGGAX", "GLGGA"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(nmea_parse_gga(&gga, with_checksum(type + gga_body).c_str()));
  }
}

TEST(nmea_parse, SentenceOfTheOtherKind_Fails) {
  nmea_rmc rmc;
  nmea_gga gga;
  // Each parser refuses the other's valid sentence by returning false.
  EXPECT_FALSE(nmea_parse_gga(&gga, kRmc));
  EXPECT_FALSE(nmea_parse_rmc(&rmc, kGga));
  // Fields that fit the format, under the wrong type: only the type check refuses them.
  const std::string gga_fields_as_rmc =
      with_checksum("GPRMC,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  const std::string rmc_fields_as_gga =
      with_checksum("GPGGA,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
  EXPECT_FALSE(nmea_parse_gga(&gga, gga_fields_as_rmc.c_str()));
  EXPECT_FALSE(nmea_parse_rmc(&rmc, rmc_fields_as_gga.c_str()));
  // The type is compared with case, so "rmc" is refused although all eleven fields are in order.
  EXPECT_FALSE(nmea_parse_rmc(&rmc, with_checksum("GPrmc,123519,A,4807.038,N,01131.000,E,0,0,230394,3,W").c_str()));
}

// Either pointer may be null on its own; the other argument is valid in each call, so each null is
// tested by itself.
TEST(nmea_parse, NullArguments_Fail) {
  nmea_rmc rmc;
  nmea_gga gga;
  EXPECT_FALSE(nmea_parse_rmc(nullptr, kRmc));
  EXPECT_FALSE(nmea_parse_gga(nullptr, kGga));
  EXPECT_FALSE(nmea_parse_rmc(&rmc, nullptr));
  EXPECT_FALSE(nmea_parse_gga(&gga, nullptr));
}

// The right digits for this body are 6A, as in kRmc, yet "*00" parses. Checking the sum is the job
// of nmea_check, so a caller that needs it must run that as well; a successful parse does not
// imply an intact line.
TEST(nmea_parse, ChecksumIsNotLookedAt) {
  nmea_rmc rmc;
  EXPECT_TRUE(nmea_parse_rmc(
      &rmc, "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*00"));
}

}  // namespace
