// Sentence check, hex digits, field characters and identification.

#include <gtest/gtest.h>

#include <string>

#include "nmea/nmea.hpp"
#include "tests/nmea/nmea_test_lines.hpp"

namespace {

using nmea_test::with_checksum;

// kGga and kRmc carry correct checksums, so a table row that appends to kGga or swaps the ending
// of kRmcBare changes one thing only. The two digits are the XOR of the characters between '$' and
// '*', so editing either text means recomputing them.
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
const std::string kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
// kRmc without its '*6A'.
const std::string kRmcBare = kRmc.substr(0, kRmc.size() - 3);

// The expected value is looked up by position in the two digit strings: 'b' matches lower[11], so
// 11 is expected, while 'g' matches nothing and stays -1. Where char is signed, the values 128 to
// 255 reach hex2int as negative characters and must give -1 as well.
TEST(hex2int, EveryCharacter_HexDigitsGiveTheirValueOthersMinusOne) {
  const std::string upper = "0123456789ABCDEF";
  const std::string lower = "0123456789abcdef";
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    int expected = -1;
    for (int v = 0; v < 16; ++v) {
      if (c == upper[v] || c == lower[v]) expected = v;
    }
    EXPECT_EQ(hex2int(static_cast<char>(c)), expected);
  }
}

// Comma and star are excluded because they end a field. The loop takes in both edges of the range:
// 0x1F and 0x7F fail, 0x20 and 0x7E pass, and everything from 0x80 up fails whether char is signed
// or not.
TEST(nmea_is_field_char, EveryCharacter_PrintableAsciiBesidesCommaAndStar) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const bool expected = c >= 0x20 && c <= 0x7E && c != ',' && c != '*';
    EXPECT_EQ(nmea_is_field_char(static_cast<char>(c)), expected);
  }
}

// One line with its result in both modes. The two results differ only in rows without a checksum:
// strict demands one, lenient does without. A checksum that is present but wrong or incomplete
// fails in both.
struct CheckCase {
  const char* name;
  std::string line;
  bool lenient;  // result with strict false
  bool strict;   // result with strict true
};

TEST(nmea_check, Table) {
  // The body alone is 215 characters, well over the 82 that the row below names, so a length limit
  // in the check would show up here.
  const std::string long_line = with_checksum("GPTXT,01,01,02," + std::string(200, 'x'));
  // "$GPGGA,1*hh" with the checksum of "GPGGA,1", and a line end put in front of its '*'.
  const std::string summed = with_checksum("GPGGA,1");
  // From the star to the end, "*hh". These digits cover "GPGGA,1" without the line end inserted
  // next, so a check that skipped line ends while summing would find a match. Only the rule that
  // no line end may stand before the star refuses these two lines.
  const std::string star = summed.substr(summed.find('*'));
  const std::string cr_before_correct_sum = "$GPGGA,1\r" + star;
  const std::string lf_before_correct_sum = "$GPGGA,1\n" + star;
  // Rows built through with_checksum have digits that fit their odd characters, so the character
  // rule alone refuses a tab, a DEL or a high-bit byte. Carriage returns and line feeds are
  // accepted in any number, but only as the very last characters. "$*00" passes because the XOR of
  // no characters is 0.
  const CheckCase cases[] = {
      {"correct sentence", kGga, true, true},
      {"closing carriage return", kGga + "\r", true, true},
      {"carriage returns and line feeds in any mix", kGga + "\r\n\n\r\r", true, true},
      {"other character after the line end", kGga + "\r\nX", false, false},
      {"blank after the checksum", kGga + " ", false, false},
      {"third character after the star", kGga + "7", false, false},
      {"second checksum", kGga + "*47", false, false},
      {"lower-case checksum digits", kRmcBare + "*6a", true, true},
      {"wrong checksum", kRmcBare + "*6B", false, false},
      {"star with one hex digit", kRmcBare + "*6", false, false},
      {"star with one hex digit and a carriage return", kRmcBare + "*6\r", false, false},
      {"star with no digit", kRmcBare + "*", false, false},
      {"star followed by a non-hex character", kRmcBare + "*6G", false, false},
      {"no checksum", kRmcBare, true, false},
      {"no checksum, carriage return", kRmcBare + "\r\n", true, false},
      {"tab inside", with_checksum("GPGGA,1\t2"), false, false},
      {"control character at the start", with_checksum("\x01GPGGA"), false, false},
      {"carriage return before the star", "$GPGGA,1\r*00", false, false},
      {"carriage return before a correct checksum", cr_before_correct_sum, false, false},
      {"line feed before a correct checksum", lf_before_correct_sum, false, false},
      {"carriage return then more fields", "$GPGGA,1\r,2", false, false},
      {"line feed then more fields", "$GPGGA,1\n,2", false, false},
      {"high-bit character", with_checksum("GPTXT,caf\xC3\xA9"), false, false},
      {"DEL character", with_checksum("GPTXT,\x7F"), false, false},
      {"longer than 82 characters", long_line, true, true},
      {"dollar alone", "$", true, false},
      {"dollar and carriage return", "$\r", true, false},
      {"empty checksummed body", "$*00", true, true},
      {"empty line", "", false, false},
      {"no dollar", kGga.substr(1), false, false},
      {"another start character", std::string("!").append(kGga, 1), false, false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both modes run on each line, so a change that loosens strict or tightens lenient shows up
    // under the name of its row.
    EXPECT_EQ(nmea_check(c.line.c_str(), false), c.lenient);
    EXPECT_EQ(nmea_check(c.line.c_str(), true), c.strict);
  }
}

// A null line is an ordinary failure in both modes, so callers get false and need no test of their
// own before the call.
TEST(nmea_check, NullLine_Fails) {
  EXPECT_FALSE(nmea_check(nullptr, false));
  EXPECT_FALSE(nmea_check(nullptr, true));
}

TEST(nmea_check, StarAtTheVeryEnd_ReadsNothingPastTheNul) {
  // The line sits at the end of its buffer, so a read past the NUL is caught by AddressSanitizer.
  const char text[] = {'$', 'G', 'P', '*'};
  // Five bytes: the four characters, which have no terminator of their own, and the NUL at index
  // 4. The first checksum digit would be that NUL, so the check has to stop there; looking for the
  // second digit would read index 5, outside the allocation.
  char* line = new char[sizeof text + 1];
  std::memcpy(line, text, sizeof text);
  line[sizeof text] = '\0';
  EXPECT_FALSE(nmea_check(line, false));
  // The same buffer goes through identification, which must be just as careful after the star and
  // report the failed check as NMEA_KIND_INVALID.
  EXPECT_EQ(nmea_sentence_id(line, false), NMEA_KIND_INVALID);
  // The checks above are EXPECT, not ASSERT, so a failure still reaches this release.
  delete[] line;
}

// The strict member is handed to nmea_sentence_id, where it decides, as in nmea_check, whether a
// line without a checksum is acceptable.
struct IdCase {
  const char* name;
  std::string line;
  bool strict;
  nmea_kind expected;
};

// The type is the third to fifth character after the dollar, compared with case: "@!RMC" and
// "GPRMCX" are both RMC, "GPrmc" is OTHER. INVALID is kept for lines that fail the check or whose
// first field is shorter than five characters, so "$PUBX,00*33" is INVALID despite its accepted
// checksum form, while "GP MC" is long enough and only unknown.
TEST(nmea_sentence_id, Table) {
  const IdCase cases[] = {
      {"GBS", with_checksum("GPGBS,1"), false, NMEA_KIND_GBS},
      {"GGA", kGga, false, NMEA_KIND_GGA},
      {"GLL", with_checksum("GPGLL,1"), false, NMEA_KIND_GLL},
      {"GSA", with_checksum("GPGSA,1"), false, NMEA_KIND_GSA},
      {"GST", with_checksum("GPGST,1"), false, NMEA_KIND_GST},
      {"GSV", "$GPGSV,1,1,00*79", true, NMEA_KIND_GSV},
      {"RMC", kRmc, true, NMEA_KIND_RMC},
      {"VTG", with_checksum("GPVTG,1"), false, NMEA_KIND_VTG},
      {"ZDA", with_checksum("GPZDA,1"), false, NMEA_KIND_ZDA},
      {"GN talker", with_checksum("GNRMC,1"), false, NMEA_KIND_RMC},
      {"any talker", with_checksum("@!RMC,1"), false, NMEA_KIND_RMC},
      {"first field of six characters", with_checksum("GPRMCX,1"), false, NMEA_KIND_RMC},
      {"type alone", with_checksum("GPRMC"), false, NMEA_KIND_RMC},
      {"first field of four characters", "$PUBX,00*33", false, NMEA_KIND_INVALID},
      {"lower-case type", with_checksum("GPrmc,1"), false, NMEA_KIND_OTHER},
      {"unknown type", with_checksum("GPTXT,01,01,02,hello"), false, NMEA_KIND_OTHER},
      {"blank in the type", with_checksum("GP MC,1"), false, NMEA_KIND_OTHER},
      {"dollar alone", "$", false, NMEA_KIND_INVALID},
      {"empty checksummed body", "$*00", false, NMEA_KIND_INVALID},
      {"wrong checksum", kRmcBare + "*6B", false, NMEA_KIND_INVALID},
      {"no checksum", kRmcBare + "\r", false, NMEA_KIND_RMC},
      {"no checksum, strict", kRmcBare, true, NMEA_KIND_INVALID},
      {"comment line", "# Name: BT-451", false, NMEA_KIND_INVALID},
      {"empty line", "", false, NMEA_KIND_INVALID},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nmea_sentence_id(c.line.c_str(), c.strict), c.expected);
  }
}

// Null gives the same answer as a line that fails the check.
TEST(nmea_sentence_id, NullLine_Invalid) {
  EXPECT_EQ(nmea_sentence_id(nullptr, false), NMEA_KIND_INVALID);
}

TEST(nmea_kind, Values_RunFromMinusOneToNine) {
  // Other code stores and compares the kinds as plain integers.
  const int values[] = {NMEA_KIND_INVALID, NMEA_KIND_OTHER, NMEA_KIND_GBS, NMEA_KIND_GGA,
                        NMEA_KIND_GLL,     NMEA_KIND_GSA,   NMEA_KIND_GST, NMEA_KIND_GSV,
                        NMEA_KIND_RMC,     NMEA_KIND_VTG,   NMEA_KIND_ZDA};
  // The array lists the kinds in the order of their values, so index 0 holds INVALID at -1 and
  // index 10 holds ZDA at 9. A kind inserted in the middle would shift those after it and fail
  // here.
  for (int k = 0; k < 11; ++k) EXPECT_EQ(values[k], k - 1);
  // Checked while compiling: a signed underlying type lets the -1 of NMEA_KIND_INVALID stay
  // negative in that type.
  static_assert(std::is_signed_v<std::underlying_type_t<nmea_kind>>);
}

}  // namespace
