// Field scanner: each letter's conversion, the walk over fields, and the format checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "nmea/nmea.hpp"
#include "tests/nmea/nmea_test_lines.hpp"

namespace {

using nmea_test::is_poisoned;
using nmea_test::poison;

// Scans `field` as the field after the type field, into a poisoned output; a failed scan must
// leave that output as it was.
template <class T, char letter>
std::optional<T> scan_one(const std::string& field) {
  // The letter is a template parameter because the format must be a constant: nmea_scan checks a
  // plain format against its outputs while compiling. The leading '_' passes over the type field
  // without needing an output.
  static constexpr char format[] = {'_', letter, '\0'};
  // The field "next" behind the tested one shows that a conversion ends at its comma. An empty
  // `field` gives "$GPXXX,,next", which is a field that is present but empty, not a missing one.
  const std::string line = "$GPXXX," + field + ",next";
  T out;
  poison(&out);
  if (nmea_scan(line.c_str(), format, &out)) return out;
  // The output was filled with 0xA5 beforehand, so a single changed byte shows that a failing
  // conversion had already stored something.
  EXPECT_TRUE(is_poisoned(out)) << "a failed scan wrote its output";
  return std::nullopt;
}

// The number is value divided by scale, so 4916.45 is 491645 over 100 and no floating point is
// involved. Scale 0 marks a field without a number, which keeps it apart from a real zero such as
// "-0" with scale 1. Where ok is false, value and scale are not compared.
struct ScaledCase {
  const char* field;
  bool ok;
  int32_t value;
  int32_t scale;
};

// The cases around the 32-bit limit show which digits survive. For "214748364.79" the 7 still fits
// and gives 2147483647 with scale 10, and the 9 is dropped. For "214748364.8" the 8 would give
// 2147483648, so it is dropped and the scale stays 1. Too many digits before the point fail
// instead, because dropping those would change the magnitude.
TEST(nmea_scan, LetterF_Table) {
  const ScaledCase cases[] = {
      {"4916.45", true, 491645, 100},
      {"-0.5", true, -5, 10},
      {"12", true, 12, 1},
      {"12.", true, 12, 1},
      {" 7", true, 7, 1},
      {"   7.5", true, 75, 10},
      {"", true, 0, 0},
      {"   ", true, 0, 0},  // blanks only: no number
      {".", false, 0, 0},
      {"-", false, 0, 0},
      {"+", false, 0, 0},
      {"-.", false, 0, 0},
      {"7 ", false, 0, 0},  // blank after a digit
      {"- 7", false, 0, 0},  // blank after a sign
      {". 7", false, 0, 0},  // blank after a point
      {"+5", true, 5, 1},
      {"5+", false, 0, 0},  // sign after a digit
      {"1.-5", false, 0, 0},
      {"+-5", false, 0, 0},  // second sign
      {"--5", false, 0, 0},
      {"1.2.3", false, 0, 0},  // second point
      {"..5", false, 0, 0},
      {".5", true, 5, 10},
      {"-.5", true, -5, 10},
      {".-5", true, -5, 10},  // sign and point in either order before the first digit
      {"00012", true, 12, 1},
      {"-0", true, 0, 1},
      {"1e5", false, 0, 0},
      {"0x10", false, 0, 0},
      {"1.5X", false, 0, 0},
      {"2147483647", true, 2147483647, 1},
      {"2147483648", false, 0, 0},  // beyond 32 bits before the point
      {"99999999999", false, 0, 0},
      {"-2147483647", true, -2147483647, 1},
      {"-2147483648", false, 0, 0},  // digits gather before the sign: the smallest is -2^31+1
      // Fraction digits that would leave 32 bits are dropped with the rest of the field.
      {"1.23456789012", true, 1234567890, 1000000000},
      {"2147483647.5", true, 2147483647, 1},
      {"214748364.79", true, 2147483647, 10},
      {"214748364.8", true, 214748364, 1},
      // Ten or more fraction digits: reading stops before the scale would pass 10^9.
      {"0.123456789", true, 123456789, 1000000000},
      {"0.1234567891", true, 123456789, 1000000000},
      {"0.0000000000", true, 0, 1000000000},
      {"-0.00000000001", true, 0, 1000000000},
      {"0.12345678912X", true, 123456789, 1000000000},  // the dropped rest is not examined
  };
  for (const ScaledCase& c : cases) {
    SCOPED_TRACE(std::string("field '") + c.field + "'");
    const auto got = scan_one<nmea_scaled, 'f'>(c.field);
    // An ASSERT, so that past this line an empty result means an expected refusal and a filled one
    // has numbers to compare.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) continue;
    EXPECT_EQ(got->value, c.value);
    EXPECT_EQ(got->scale, c.scale);
  }
}

// The value counts where ok is true; for a refused field it is a filler.
struct IntegerCase {
  const char* field;
  bool ok;
  int32_t value;
};

// 'i' differs from 'f' in two ways that callers must know. A number out of range is clamped, so
// "2147483648" gives INT32_MAX where 'f' fails. A field of blanks fails here, while 'f' takes it
// as no number. The two agree on the empty field, which is accepted, but here it gives a plain 0
// that cannot be told from a written "0".
TEST(nmea_scan, LetterI_Table) {
  const IntegerCase cases[] = {
      {"08", true, 8},
      {"12A", false, 0},  // a field character after the number
      {"-3", true, -3},
      {"+5", true, 5},
      {" 5", true, 5},
      {"  -5", true, -5},
      {"0", true, 0},
      {"", true, 0},
      {"   ", false, 0},  // no digit: the field's first character is tested, and it is a blank
      {"-", false, 0},
      {"+", false, 0},
      {"- 5", false, 0},
      {"5 ", false, 0},
      {"8.5", false, 0},
      {"2147483647", true, INT32_MAX},
      {"2147483648", true, INT32_MAX},  // beyond the range: the nearest limit
      {"99999999999999999999", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"-2147483649", true, INT32_MIN},
      {"-99999999999999999999", true, INT32_MIN},
      {"99999999999X", false, 0},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(std::string("field '") + c.field + "'");
    const auto got = scan_one<int32_t, 'i'>(c.field);
    ASSERT_EQ(got.has_value(), c.ok);
    if (got) {
      EXPECT_EQ(*got, c.value);
    }
  }
}

// There is no ok column because none of these fields is refused. The first character is taken as
// it stands, a blank included, and the rest of the field is ignored. An empty field gives NUL, so
// a caller can tell it from a blank.
TEST(nmea_scan, LetterC_Table) {
  const struct {
    const char* field;
    char expected;
  } cases[] = {{"A", 'A'}, {"AB", 'A'}, {"", '\0'}, {" ", ' '}, {"~", '~'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("field '") + c.field + "'");
    const auto got = scan_one<char, 'c'>(c.field);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
}

// The result is a sign: 1 for north and east, -1 for south and west, and 0 for an empty field. The
// first character decides, so "NX" passes, and lower case is refused.
TEST(nmea_scan, LetterD_Table) {
  const struct {
    const char* field;
    bool ok;
    int expected;
  } cases[] = {
      {"N", true, 1},  {"E", true, 1},   {"S", true, -1},  {"W", true, -1},
      {"", true, 0},   {"NX", true, 1},  {"X", false, 0},  {"n", false, 0},
      {" ", false, 0}, {"-", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("field '") + c.field + "'");
    const auto got = scan_one<int, 'd'>(c.field);
    ASSERT_EQ(got.has_value(), c.ok);
    if (got) {
      EXPECT_EQ(*got, c.expected);
    }
  }
}

// The fraction is brought to six places: ".5" becomes 500000 and ".000001" becomes 1. Further
// digits are cut off, not rounded, so ".123456789" gives 123456 and not 123457. An empty field
// gives -1 in each member, because zeros would read as midnight. The six leading digits are
// required, but what follows them does not make the field fail.
TEST(nmea_scan, LetterBigT_Table) {
  const struct {
    const char* field;
    bool ok;
    nmea_clock expected;
  } cases[] = {
      {"123519", true, {12, 35, 19, 0}},
      {"123519.5", true, {12, 35, 19, 500000}},
      {"123519.25", true, {12, 35, 19, 250000}},
      {"123519.123456789", true, {12, 35, 19, 123456}},
      {"123519.000001", true, {12, 35, 19, 1}},
      {"123519X", true, {12, 35, 19, 0}},
      {"123519.5X", true, {12, 35, 19, 500000}},
      {"123519.", true, {12, 35, 19, 0}},
      {"999999", true, {99, 99, 99, 0}},  // no range check
      {"", true, {-1, -1, -1, -1}},
      {"1235", false, {}},
      {"12351", false, {}},
      {"12a519", false, {}},
      {" 23519", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("field '") + c.field + "'");
    const auto got = scan_one<nmea_clock, 'T'>(c.field);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) continue;
    EXPECT_EQ(got->hours, c.expected.hours);
    EXPECT_EQ(got->minutes, c.expected.minutes);
    EXPECT_EQ(got->seconds, c.expected.seconds);
    EXPECT_EQ(got->microseconds, c.expected.microseconds);
  }
}

// Day, month and year take two digits each, and the year stays as sent, so 94 carries no century.
// The range is not checked: "999999" is accepted as 99, 99, 99, and a caller that needs a real
// date must test it. An empty field gives -1 in each member.
TEST(nmea_scan, LetterBigD_Table) {
  const struct {
    const char* field;
    bool ok;
    nmea_calendar expected;
  } cases[] = {
      {"230394", true, {23, 3, 94}},
      {"230394xyz", true, {23, 3, 94}},  // characters after the sixth are not examined
      {"999999", true, {99, 99, 99}},
      {"", true, {-1, -1, -1}},
      {"2303", false, {}},
      {"23039a", false, {}},
      {" 30394", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("field '") + c.field + "'");
    const auto got = scan_one<nmea_calendar, 'D'>(c.field);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) continue;
    EXPECT_EQ(got->day, c.expected.day);
    EXPECT_EQ(got->month, c.expected.month);
    EXPECT_EQ(got->year, c.expected.year);
  }
}

// Scans `field` with 's' into a poisoned buffer of N characters.
template <std::size_t N>
std::optional<std::string> scan_text(const std::string& field) {
  const std::string line = "$GPXXX," + field + ",next";
  char out[N];
  poison(&out);
  // The address of the array carries its size N, which limits the copy. The buffer becomes a
  // string on success alone: the 0xA5 filling contains no NUL, so reading it as text after a
  // failure would run past its end.
  if (nmea_scan(line.c_str(), "_s", &out)) return std::string(out);
  EXPECT_TRUE(is_poisoned(out)) << "a failed scan wrote its output";
  return std::nullopt;
}

// "1234567" is the longest text for eight places, since the eighth holds the NUL. An empty field
// succeeds and leaves an empty string.
TEST(nmea_scan, LetterS_FieldThatFits_CopiedWithItsNul) {
  const struct {
    const char* field;
    const char* expected;
  } cases[] = {{"hello", "hello"}, {"", ""}, {"a b", "a b"}, {"1234567", "1234567"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("field '") + c.field + "'");
    EXPECT_EQ(scan_text<8>(c.field), c.expected);
  }
}

TEST(nmea_scan, LetterS_FieldLongerThanTheBuffer_FailsAndLeavesItUntouched) {
  // Eight characters need nine places with the NUL.
  EXPECT_EQ(scan_text<8>("12345678"), std::nullopt);
  // A single place holds just the NUL, so the empty text is the one that fits.
  EXPECT_EQ(scan_text<1>(""), "");
  EXPECT_EQ(scan_text<1>("a"), std::nullopt);
}

// 't' wants a '$' and five characters before the field ends, and stores the five without the '$'.
// "$GP,RMC" fails because the comma ends the field after two. The line is passed directly here,
// since scan_one would use up the type field with its '_'.
TEST(nmea_scan, LetterT_Table) {
  const struct {
    const char* line;
    bool ok;
    const char* expected;
  } cases[] = {
      {"$GPRMC,1", true, "GPRMC"},
      {"$GPRMCX,1", true, "GPRMC"},  // characters after the fifth are not examined
      {"$GPRMC", true, "GPRMC"},
      {"$GPRM,1", false, ""},   // four characters after '$'
      {"$GP,RMC", false, ""},
      {"GPRMC,1", false, ""},   // no '$'
      {"", false, ""},
      {"$GP\tMC", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("line '") + c.line + "'");
    char type[6];
    poison(&type);
    ASSERT_EQ(nmea_scan(c.line, "t", &type), c.ok);
    if (c.ok) {
      EXPECT_STREQ(type, c.expected);
    } else {
      EXPECT_TRUE(is_poisoned(type));
    }
  }
}

// The line has one field and '_' takes it, so nothing is left for 't'. Other letters after ';'
// fall back to the value of an empty field, but 't' has no such value and fails.
TEST(nmea_scan, LetterT_MissingField_FailsEvenWhenOptional) {
  char type[6];
  EXPECT_FALSE(nmea_scan("$GPRMC", "_;t", &type));
}

// The '*' ends the fields, so the type is the one field here and the letters after ';' find
// nothing. The outputs are poisoned first, which proves that the empty values are written and not
// left over. The call also shows that nmea_scan does not verify the checksum: the characters of
// GPXXX give 4F, yet "*00" is accepted.
TEST(nmea_scan, MissingFieldsAfterSemicolon_GetTheEmptyFieldValues) {
  char type[6];
  char c;
  int d;
  nmea_scaled f;
  int32_t i;
  char s[4];
  nmea_clock clock;
  nmea_calendar date;
  poison(&c), poison(&d), poison(&f), poison(&i), poison(&s), poison(&clock), poison(&date);
  ASSERT_TRUE(nmea_scan("$GPXXX*00", "t;cdfisTD_", &type, &c, &d, &f, &i, &s, &clock, &date));
  EXPECT_EQ(c, '\0');
  EXPECT_EQ(d, 0);
  EXPECT_EQ(f.value, 0);
  EXPECT_EQ(f.scale, 0);
  EXPECT_EQ(i, 0);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(clock.hours, -1);
  EXPECT_EQ(clock.minutes, -1);
  EXPECT_EQ(clock.seconds, -1);
  EXPECT_EQ(clock.microseconds, -1);
  EXPECT_EQ(date.day, -1);
  EXPECT_EQ(date.month, -1);
  EXPECT_EQ(date.year, -1);
}

// The same values as for missing fields, but without ';' in the format. A comma is enough to make
// a field present, so a line of bare commas satisfies a format whose fields are required.
TEST(nmea_scan, EmptyFieldsBetweenCommas_GetTheEmptyFieldValues) {
  char type[6];
  char c;
  int d;
  nmea_scaled f;
  int32_t i;
  char s[4];
  nmea_clock clock;
  nmea_calendar date;
  poison(&c), poison(&d), poison(&f), poison(&i), poison(&s), poison(&clock), poison(&date);
  ASSERT_TRUE(nmea_scan("$GPXXX,,,,,,,,", "tcdfisTD_", &type, &c, &d, &f, &i, &s, &clock, &date));
  EXPECT_EQ(c, '\0');
  EXPECT_EQ(d, 0);
  EXPECT_EQ(f.scale, 0);
  EXPECT_EQ(i, 0);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(clock.hours, -1);
  EXPECT_EQ(date.day, -1);
}

struct WalkCase {
  const char* name;
  const char* line;
  bool ok;
};

// A comma opens a field even when nothing follows it, so "$GPXXX,1," has two fields after the type
// and the second 'i' gets 0. A '*' or a control character closes the list: in "$GPXXX,1\r,2" the 2
// is out of reach and the second 'i' fails.
TEST(nmea_scan, FieldCount_Table) {
  // Format "tii" unless the case says otherwise; each 'i' takes one field after the type.
  const WalkCase two_fields[] = {
      {"two fields", "$GPXXX,1,2", true},
      {"extra fields are ignored", "$GPXXX,1,2,3,4", true},
      {"one field short", "$GPXXX,1", false},
      {"field before '*' is the last", "$GPXXX,1*00", false},
      {"empty last field", "$GPXXX,1,", true},
      {"empty last field before '*'", "$GPXXX,1,*00", true},
      {"carriage return ends the fields", "$GPXXX,1\r,2", false},
      {"control character ends the fields", "$GPXXX,1\t,2", false},
  };
  for (const WalkCase& c : two_fields) {
    SCOPED_TRACE(c.name);
    char type[6];
    int32_t a;
    int32_t b;
    EXPECT_EQ(nmea_scan(c.line, "tii", &type, &a, &b), c.ok);
  }
}

// The first 'f' reads 1.5 as 15 over 10. The second finds no field and gets value 0 with scale 0.
// The last call scans the same line without ';' and fails, so the difference comes from the format
// alone.
TEST(nmea_scan, SemicolonMakesLaterFieldsOptional) {
  char type[6];
  nmea_scaled a;
  nmea_scaled b;
  poison(&b);
  ASSERT_TRUE(nmea_scan("$GPXXX,1.5", "t;ff", &type, &a, &b));
  EXPECT_EQ(a.value, 15);
  EXPECT_EQ(a.scale, 10);
  EXPECT_EQ(b.value, 0);
  EXPECT_EQ(b.scale, 0);
  EXPECT_FALSE(nmea_scan("$GPXXX,1.5", "tff", &type, &a, &b));
}

// '_' puts no condition on the content, but the field must exist: the trailing comma of "$GPXXX,"
// is enough, and without it the scan fails unless ';' came before.
TEST(nmea_scan, SkippedField_MustBePresentUnlessOptional) {
  char type[6];
  EXPECT_TRUE(nmea_scan("$GPXXX,", "t_", &type));
  EXPECT_FALSE(nmea_scan("$GPXXX", "t_", &type));
  EXPECT_TRUE(nmea_scan("$GPXXX", "t;_", &type));
  EXPECT_TRUE(nmea_scan("$GPXXX,anything at all", "t_", &type));
}

// Several letters stop before the end of their field. The scanner has to skip the rest up to the
// comma, or the leftover would be read as the next field: here the second 'c' would get 'B'.
TEST(nmea_scan, NextFieldStartsAfterTheComma_NotWhereTheConversionStopped) {
  char type[6];
  char first;
  char second;
  ASSERT_TRUE(nmea_scan("$GPXXX,AB,C", "tcc", &type, &first, &second));
  EXPECT_EQ(first, 'A');
  EXPECT_EQ(second, 'C');

  int direction;
  nmea_clock clock;
  int32_t number;
  nmea_calendar date;
  // Three fields leave characters behind: "X" after the direction, "X9" after the time and "1"
  // after the date. The 7 reaches 'i' only if the scanner steps over the "X9" before it.
  ASSERT_TRUE(nmea_scan("$GPXXX,NX,123519.5X9,7,2303941,8", "tdTiD", &type, &direction, &clock,
                        &number, &date));
  EXPECT_EQ(direction, 1);
  EXPECT_EQ(clock.microseconds, 500000);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(date.year, 94);
}

// A scan writes its outputs as it goes and does not undo them. Here 'i' fails on "A" after the
// type and the speed have been stored, so a false result does not mean that the outputs are
// unchanged.
TEST(nmea_scan, Failure_KeepsEarlierOutputsAndLeavesTheFailingOneUntouched) {
  char type[6];
  nmea_scaled speed;
  int32_t count;
  nmea_scaled later;
  poison(&count);
  poison(&later);
  EXPECT_FALSE(nmea_scan("$GPXXX,1.5,A,2", "tfif", &type, &speed, &count, &later));
  EXPECT_STREQ(type, "GPXXX");
  EXPECT_EQ(speed.value, 15);
  EXPECT_TRUE(is_poisoned(count));
  EXPECT_TRUE(is_poisoned(later));
}

// Both ways of passing a format must refuse a null sentence: the literal checked by the compiler
// and the one wrapped for run time.
TEST(nmea_scan, NullSentence_Fails) {
  char type[6];
  EXPECT_FALSE(nmea_scan(nullptr, "t", &type));
  EXPECT_FALSE(nmea_scan(nullptr, nmea_runtime_format("t"), &type));
}

// Without a letter no field is asked for, so even an empty line succeeds. A ';' takes no field
// either.
TEST(nmea_scan, EmptyFormat_SucceedsWithoutReading) {
  EXPECT_TRUE(nmea_scan("", ""));
  EXPECT_TRUE(nmea_scan("$", ";"));
}

// The '$' belongs to the first field. 's' copies it along, whereas 't' insists on it and leaves it
// out.
TEST(nmea_scan, FirstFieldHoldsTheDollar) {
  char first[8];
  ASSERT_TRUE(nmea_scan("$GPXXX,1", "s", &first));
  EXPECT_STREQ(first, "$GPXXX");
}

// ---- Formats known only at run time ----

TEST(nmea_scan, RuntimeFormat_ScansLikeACompiledOne) {
  const char* line = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
  char type[6];
  nmea_clock time;
  char status;
  nmea_scaled latitude;
  int north;
  nmea_scaled longitude;
  int east;
  nmea_scaled speed;
  nmea_scaled course;
  nmea_calendar date;
  nmea_scaled variation;
  int west;
  // nmea_runtime_format marks a format that the compiler does not check, so each letter is
  // compared with the type of its output during the scan.
  ASSERT_TRUE(nmea_scan(line, nmea_runtime_format("tTcfdfdffDfd"), &type, &time, &status,
                        &latitude, &north, &longitude, &east, &speed, &course, &date, &variation,
                        &west));
  EXPECT_STREQ(type, "GPRMC");
  EXPECT_EQ(time.seconds, 19);
  EXPECT_EQ(status, 'A');
  // 4807.038 is kept as sent, degrees and minutes run together: 4807038 over 1000 means 48 degrees
  // and 07.038 minutes.
  EXPECT_EQ(latitude.value, 4807038);
  EXPECT_EQ(north, 1);
  EXPECT_EQ(longitude.scale, 1000);
  EXPECT_EQ(east, 1);
  EXPECT_EQ(speed.value, 224);
  EXPECT_EQ(course.value, 844);
  EXPECT_EQ(date.day, 23);
  EXPECT_EQ(variation.value, 31);
  EXPECT_EQ(west, -1);
}

// The check goes letter by letter, not over the whole format in advance. That is why "tfdsf" fails
// and still leaves "abc" in the text: its last 'f' is found to have no output after 's' has done
// its work. "Before writing" therefore applies to the output of the failing letter, not to the
// earlier ones.
TEST(nmea_scan, RuntimeFormat_LetterThatDoesNotFitItsOutput_FailsBeforeWriting) {
  const char* line = "$GPXXX,12,N,abc";
  const struct {
    const char* format;
    bool ok;
    const char* text;  // what the last output holds after the call; null: left untouched
  } cases[] = {
      {"tfds", true, "abc"},
      {"tfdsf", false, "abc"},  // a letter without an output
      {"tids", false, nullptr},   // 'i' on a scaled number
      {"tffs", false, nullptr},   // 'f' on a direction
      {"tfdt", false, nullptr},   // 't' on a buffer of four
      {"tfdx", false, nullptr},   // unknown letter
      {"tfd?", false, nullptr},
      {"xfds", false, nullptr},
      {"tfd", true, nullptr},     // outputs left over are not touched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    char type[6];
    nmea_scaled number;
    int direction;
    // "abc" and its NUL fill the four places exactly, while 't' would need six.
    char text[4];
    poison(&text);
    EXPECT_EQ(nmea_scan(line, nmea_runtime_format(c.format), &type, &number, &direction, &text),
              c.ok);
    if (c.text != nullptr) {
      EXPECT_STREQ(text, c.text);
    } else {
      EXPECT_TRUE(is_poisoned(text));
    }
  }
}

// A null format is an ordinary failure, like a null sentence, and does not crash.
TEST(nmea_scan, RuntimeFormat_NullFormat_Fails) {
  EXPECT_FALSE(nmea_scan("$GPXXX", nmea_runtime_format(nullptr)));
}

// ---- Formats checked at compile time ----
// A call whose format does not fit its outputs does not compile; the check behind it is a
// constant expression, so these hold at compile time. nmea_scan_format_error.cpp shows the calls
// themselves being refused.

using nmea_detail::format_fits;
using buffer6 = char (*)[6];
using buffer5 = char (*)[5];

// The format of an RMC sentence, with twelve letters for twelve outputs. Outputs are matched to
// letters in order, and the compiler stops the build if a type or the count differs.
static_assert(format_fits<buffer6, nmea_clock*, char*, nmea_scaled*, int*, nmea_scaled*, int*,
                          nmea_scaled*, nmea_scaled*, nmea_calendar*, nmea_scaled*, int*>(
    "tTcfdfdffDfd"));
// Fifteen letters but fourteen outputs: the final '_' asks for a field to be there and stores
// nothing.
static_assert(format_fits<buffer6, nmea_clock*, nmea_scaled*, int*, nmea_scaled*, int*, int32_t*,
                          int32_t*, nmea_scaled*, nmea_scaled*, char*, nmea_scaled*, char*,
                          nmea_scaled*>("tTfdfdiiffcfcf_"));
static_assert(format_fits<buffer6>("t"));
static_assert(format_fits<buffer6, nmea_scaled*, nmea_scaled*>("t;ff"));
static_assert(format_fits<>("_;_"));
// 's' accepts a buffer of any size at compile time. Whether the text fits is known when the line
// is scanned.
static_assert(format_fits<buffer5>("s"));
static_assert(!format_fits<buffer5>("t"));             // 't' needs six characters
// A plain char pointer has lost the size of its buffer, so the copy could not be limited.
static_assert(!format_fits<char*>("s"));               // 's' needs a sized buffer
static_assert(!format_fits<nmea_scaled*>("i"));        // wrong output type
static_assert(!format_fits<int32_t*>("f"));
static_assert(!format_fits<double*>("f"));
static_assert(!format_fits<nmea_clock*>("D"));
static_assert(!format_fits<nmea_scaled*>("x"));        // unknown letter
static_assert(!format_fits<nmea_scaled*>("ff"));       // a letter without an output
// Stricter than at run time, where outputs left over are accepted and not touched.
static_assert(!format_fits<nmea_scaled*, nmea_scaled*>("f"));  // an output without a letter
// The output must be writable.
static_assert(!format_fits<const char*>("c"));

}  // namespace
