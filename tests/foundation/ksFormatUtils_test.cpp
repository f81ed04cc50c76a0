/*
 * Checks the conversions between numbers, currency, dates and text in both directions. Tables pin
 * down exact texts, accepted and refused input, and error messages. The routes that write into a
 * buffer or read a picture once are compared with FloatToStr, FormatFloat and FormatDateTime over
 * large generated sets, so those three have to be right first, and their own tables see to that.
 * The global FormatSettings is read but not changed here: tests that need other separators or
 * formats fill a local TFormatSettings, so no test disturbs another. Parsing tests that depend on
 * today's date run on the FixedClock fixture.
 */
#include "foundation/ksFormatUtils.h"
#include "tests/support/FixedClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Joins the parts through ComposeDateTime instead of adding them. Before 30/12/1899 the day number
// is negative while the fraction still counts forward from midnight, so -1.25 is 29/12/1899 06:00
// and a plain sum would give the wrong time. With the time arguments left out, the result is
// midnight.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, ms));
}

// Fixes today at 15 June 2026 so missing and two-digit years are predictable.
class FixedClock : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture object for each test, so the clock is set up before the test
  // body runs and destroyed after it.
  TFixedClock Clock{At(2026, 6, 15, 10, 30)};
};

// Runs the action and returns the text of its EConvertError. If nothing is thrown, the fixed text
// in brackets comes back, which matches no expected message, so the caller's comparison fails and
// shows why. An exception of another type passes through and fails the test.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "(no EConvertError)";
}

} // namespace

TEST(FormatSettings, DefaultsAreFixedUkForms) {
  const TFormatSettings& fs = FormatSettings;
  EXPECT_EQ("dd/mm/yyyy", fs.ShortDateFormat);
  EXPECT_EQ("dd mmmm yyyy", fs.LongDateFormat);
  EXPECT_EQ("hh:nn", fs.ShortTimeFormat);
  EXPECT_EQ("hh:nn:ss", fs.LongTimeFormat);
  EXPECT_EQ('/', fs.DateSeparator);
  EXPECT_EQ(':', fs.TimeSeparator);
  EXPECT_EQ('.', fs.DecimalSeparator);
  EXPECT_EQ(',', fs.ThousandSeparator);
  // The name arrays count from zero: index 8 is the ninth month, and day 0 is Sunday.
  EXPECT_EQ("Sep", fs.ShortMonthNames[8]);
  EXPECT_EQ("December", fs.LongMonthNames[11]);
  EXPECT_EQ("Sun", fs.ShortDayNames[0]);
  EXPECT_EQ("Saturday", fs.LongDayNames[6]);
  // The window sets where two-digit years change century. With today in 2026 it starts at 2026 -
  // 50 = 1976, so 76 reads as 1976 and 75 as 2075, as the StrToDate table expects.
  EXPECT_EQ(50, fs.TwoDigitYearCenturyWindow);
}

// ---------------------------------------------------------------------------
// Numbers to text

TEST(FloatToStr, GeneralFormWithFifteenSignificantDigits) {
  struct Case {
    double value;
    const char* expected;
  };
  // Fifteen significant digits hide binary noise: 0.1 + 0.2 is stored as 0.30000000000000004 and
  // gives "0.3". Plain notation runs from 0.0001 up to fifteen integer digits, and the exponent
  // form takes over on either side. The exponent has no plus sign and no padding, and negative
  // zero loses its sign.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {100.0, "100"},
      {12345.678, "12345.678"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.9, "1E15"}, // rounding carries into a new digit
      {1234567890123456.0, "1.23456789012346E15"},
      {1e15, "1E15"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-1.5e-7, "-1.5E-7"},
      {1.5e20, "1.5E20"},
      {1e100, "1E100"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, FloatToStr(c.value)) << c.expected;
}

namespace {

// Edge values around each form's limits and rounding carries, then random
// bit patterns over the whole range and random values of everyday size.
std::vector<double> FloatTable() {
  const double inf = std::numeric_limits<double>::infinity();
  // Hand-picked values: both sides of the switches to exponent form at 1e15 and 0.0001, runs of
  // nines that carry when rounded, the smallest denormal, the largest double, and NaN and infinity
  // with both signs.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.1,
                                0.5,
                                2.5,
                                1e15,
                                1e15 - 1,
                                1e16,
                                999999999999999.5,
                                9999999999999999.0,
                                99999999999999.99,
                                0.0001,
                                0.00009999999999999999,
                                0.001,
                                1e-4,
                                1e-5,
                                0.00099999999999999995,
                                0.99999999999999999,
                                0.9999999999999995,
                                0.9999999999999994,
                                9.9999999999999995e-5,
                                1.0 / 3,
                                2.0 / 3,
                                123456789012345678.0,
                                5e-324,
                                -5e-324,
                                2.2250738585072014e-308,
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::epsilon(),
                                1e308,
                                1e-308,
                                1e100,
                                1e-100,
                                std::nan(""),
                                -std::nan(""),
                                inf,
                                -inf,
                                0.30000000000000004,
                                1.0000000000000002,
                                4503599627370496.5,
                                9007199254740993.0,
                                1152921504606846976.0,
                                0.15,
                                0.25};
  for (int i = 0; i < 2000; ++i) {
    values.push_back(i / 7.0);
    // Gives i + 0.25, for example 3.25 for i = 3, a fraction that binary holds exactly, while the
    // sevenths above never end.
    values.push_back((i * 100 + 25) / 100.0);
    // Powers of two from 2^-1000 to 2^999.
    values.push_back(std::ldexp(1.0, i - 1000));
    // Exponents run from -320 to 319, so the sweep starts among the denormals, and pow returns
    // infinity once the exponent passes 308.
    values.push_back(std::pow(10.0, (i % 640) - 320));
    // The nearest double on either side of a power of ten, from 1e-20 to 1e19. Rounding to fifteen
    // digits has to bring both neighbours back to the power itself, and the lower one gets there
    // by a carry through all its nines.
    values.push_back(std::nextafter(std::pow(10.0, (i % 40) - 20), inf));
    values.push_back(std::nextafter(std::pow(10.0, (i % 40) - 20), -inf));
  }
  // The fixed seed repeats the same bit patterns on every run, so a reported value can be looked
  // at again.
  std::mt19937_64 random(20261214);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = random();
    double value;
    // Copying the bytes is the defined way to read an integer's bits as a double. Random patterns
    // spread evenly over the exponents and include NaNs with odd payloads and denormals, which the
    // arithmetic above would hardly reach.
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  std::uniform_real_distribution<double> everyday(-1e7, 1e7);
  std::uniform_int_distribution<int64_t> cents(-10000000000, 10000000000);
  for (int i = 0; i < 100000; ++i) {
    values.push_back(everyday(random));
    values.push_back(static_cast<double>(cents(random)) / 100.0);
    // The remainder is cast to int before 60 is taken off, since in unsigned arithmetic a small
    // remainder would wrap round to a huge number. The shift runs from -60 to 59. The two draws in
    // one argument list have no fixed order, so another compiler may produce other values here.
    values.push_back(std::ldexp(static_cast<double>(cents(random)), static_cast<int>(random() % 120) - 60));
  }
  return values;
}

} // namespace

// FloatToStr's fast route must give the plain route's bytes for every value
// of the table.
TEST(FloatToStr, FastRouteMatchesThePlainRoute) {
  const std::vector<double> values = FloatTable();
  int differences = 0;
  for (double value : values) {
    const std::string fast = FloatToStr(value);
    // FloatToStrGeneral is the reference. Comparing texts instead of doubles lets NaN take part,
    // which would never equal itself as a number.
    const std::string plain = FloatToStrGeneral(value);
    // The count goes up only when the texts differ, because && skips the increment otherwise. The
    // first ten differences are printed and the rest just counted, so a broad break does not flood
    // the log, and the check on the total still fails.
    if (fast != plain && ++differences <= 10)
      ADD_FAILURE() << "value " << value << ": " << fast << " vs " << plain;
  }
  EXPECT_EQ(0, differences);
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  // The values cover plain and exponent form with both signs, so the changed separator is checked
  // in each layout.
  for (double value : {1.5, -0.00012345, 1.5e20, -2.5e-7, 123.456})
    EXPECT_EQ(FloatToStrGeneral(value, comma), FloatToStr(value, comma));
}

// FloatToChars and AppendFloat write FloatToStr's text: over the table, and
// over values that are whole numbers of tenths to ten-millionths (and their
// neighbours), whose digits can come from the whole number, up to where the
// 15 digits run out.
TEST(FloatToChars, WritesFloatToStrsText) {
  std::vector<double> values = FloatTable();
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937_64 random(20261215);
  double scale = 1;
  // The scale goes through 1, 10, 100 and on to 10000000, so each whole number below is tried with
  // zero to seven decimal places.
  for (int k = 0; k <= 7; ++k, scale *= 10) {
    // These lie on both sides of the limits: 999999999999999 is the largest fifteen-digit number,
    // and 9007199254740992 is 2^53, after which doubles skip odd integers. The literal ending in
    // 993 is therefore stored as the one ending in 992.
    for (double whole : {1.0, 5.0, 9.0, 10.0, 99.0, 100.0, 12345.0, 999999999999999.0, 1e15, 1e15 + 1,
                         9007199254740992.0, 9007199254740993.0}) {
      values.push_back(whole / scale);
      values.push_back(-whole / scale);
    }
    std::uniform_int_distribution<int64_t> digits(1, 999999999999999);
    for (int i = 0; i < 10000; ++i) {
      // Shifting right by 0 to 47 bits varies the number of digits. Without it nearly all draws
      // would have fourteen or fifteen digits, and short values such as 12.5 would hardly occur.
      const double value = static_cast<double>(digits(random) >> (random() % 48)) / scale;
      values.push_back(value);
      // One step away from a short decimal the shortcut through a whole number no longer holds
      // exactly, yet fifteen digits usually give the same text. The neighbours check that the
      // choice of route does not show.
      values.push_back(std::nextafter(value, inf));
      values.push_back(std::nextafter(value, -inf));
    }
  }
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  int differences = 0;
  std::string appended = "x";
  for (double value : values) {
    char text[FloatTextSize];
    // FloatToChars returns the position after the last character. The text is built from that
    // range, so the test does not count on a terminating zero. The cast on the next lines gives
    // both ends the same pointer type, as the string constructor requires.
    const char* end = FloatToChars(text, value);
    const std::string expected = FloatToStr(value);
    const std::string written(static_cast<const char*>(text), end);
    if (written != expected && ++differences <= 10)
      ADD_FAILURE() << "value " << value << ": " << written << " vs " << expected;
    // Cutting back to the leading "x" shows that AppendFloat adds to what is there instead of
    // replacing it, and lets one string serve for all values.
    appended.resize(1);
    AppendFloat(appended, value, comma);
    if (appended != "x" + FloatToStr(value, comma) && ++differences <= 10)
      ADD_FAILURE() << "value " << value << " with a comma: " << appended;
  }
  EXPECT_EQ(0, differences);
}

TEST(FloatToStr, UsesTheSettingsDecimalSeparator) {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  EXPECT_EQ("-2,5", FloatToStr(-2.5, fs));
  EXPECT_EQ("1,5E-7", FloatToStr(1.5e-7, fs));
}

TEST(FormatFloat, PictureFormats) {
  struct Case {
    const char* format;
    double value;
    const char* expected;
  };
  // Sections are split by semicolons into positive, negative and zero, and the section is chosen
  // after rounding: 0.2 under "0" becomes 0 and takes the zero section. A semicolon inside quotes
  // does not split. In exponent pictures the integer places set the scale: "00.0e+0" turns 1234.5
  // into 12.345 times 10^2, so "12.3e+2". E+ writes the sign of either kind of exponent, E- that
  // of a negative one only. An empty picture gives the general form.
  const Case cases[] = {
      {"0.00", 1234.5, "1234.50"},
      {"0.00", 0.125, "0.13"}, // exact half rounds away from zero
      {"0.00", 2.675, "2.67"}, // 2.675 is stored just below the half
      {"0.0", 0.05, "0.1"},
      {"0.00", -0.001, "0.00"}, // rounds to zero: no minus sign
      {"0", -0.4, "0"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", -1234.5, "-1,235"},
      {"#,##0", 999999.5, "1,000,000"},
      {"#,##0.00", 0.0, "0.00"},
      {"0.##", 1.5, "1.5"},
      {"0.##", 2.0, "2"},
      {"0.0#", 2.0, "2.0"},
      {"#.##", 0.5, ".5"},
      {"#", 0.0, ""},
      {"000", 7.0, "007"},
      {"000-000", 1234.0, "001-234"},
      {"00", 12345.0, "12345"}, // digits beyond the picture are kept
      {"0.00", 1e20, "100000000000000000000.00"},
      {"0.00;(0.00)", -3.5, "(3.50)"},
      {"0.00;(0.00)", 3.5, "3.50"},
      {"0.00;(0.00);\"zero\"", 0.0, "zero"},
      {"0;-0;\"zero\"", 0.2, "zero"},
      {"0;;\"zero\"", -5.0, "-5"}, // an empty negative section falls back to the first
      {"0.00E+00", 1234.5, "1.23E+03"},
      {"0.0E-0", 0.00012, "1.2E-4"},
      {"0.0E-0", 12000.0, "1.2E4"},
      {"00.0e+0", 1234.5, "12.3e+2"},
      {"0.00E+00", 0.0, "0.00E+00"},
      {"0.0 \"kg\"", 12.34, "12.3 kg"},
      {"'#'0", 5.0, "#5"},
      {"\"a;b\"0;\"neg\"0", -2.0, "neg2"},
      {"", 0.1 + 0.2, "0.3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, FormatFloat(c.format, c.value)) << c.format << " " << c.value;
}

TEST(FormatFloat, UsesTheSettingsSeparators) {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  // In the picture the comma stands for grouping and the point for the decimal place whatever the
  // settings say. The settings decide which characters are written, so here the two trade places.
  EXPECT_EQ("1.234.567,89", FormatFloat("#,##0.00", 1234567.891, fs));
}

// A picture read once writes what FormatFloat writes, for every kind of
// picture and over values near every rounding edge.
TEST(FloatPicture, WritesWhatFormatFloatWrites) {
  const double inf = std::numeric_limits<double>::infinity();
  // The pictures reach the separate layouts: optional and required digits, grouping, literals
  // between digits, one to three sections, exponent form and the empty picture. The last entry is
  // a single string, since adjacent literals are joined.
  const char* const formats[] = {
      "0.00", "0", "#,###,##0.00", "#,###,##0", "#,##0.000", "0.0#", "#.##", "#", ".00", "000",
      "00000.0000000000", "0.000000000000000000", ",", "0,0.00,", "000-000", "0.00;(0.00)",
      "0.00;(0.00);\"zero\"", "0;;\"zero\"", "#,##0;-#,##0.0", "0.00E+00", "0.0 \"kg\"", "'#'0", "",
      // More places than a short number text holds.
      "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000,000.00"};
  std::vector<double> values = {0.0,
                                -0.0,
                                0.125,
                                -0.125,
                                2.675,
                                1.005,
                                0.045,
                                0.005,
                                -0.005,
                                0.0049,
                                0.5,
                                -0.5,
                                1.5,
                                999999.5,
                                0.1,
                                0.3,
                                1e15,
                                1e15 + 0.5,
                                1e16,
                                1e20,
                                -1e20,
                                1e-300,
                                5e-324,
                                123456.789,
                                0.99999,
                                0.999999999999,
                                1125899906842623.5,
                                1125899906842624.0,
                                std::nan(""),
                                inf,
                                -inf,
                                1234567.891,
                                -1234.5};
  std::mt19937_64 random(1512);
  std::uniform_real_distribution<double> everyday(-1e7, 1e7);
  std::uniform_int_distribution<int64_t> cents(-10000000000, 10000000000);
  for (int i = 0; i < 3000; ++i) {
    values.push_back(everyday(random));
    values.push_back(static_cast<double>(cents(random)) / 100.0);
    // Adds half of the third decimal place, so pictures with three places are tried close to a
    // tie.
    values.push_back(static_cast<double>(cents(random)) / 1000.0 + 0.0005);
    // Quarters are exact in binary, so those ending in .5 are true ties for a picture without
    // decimals.
    values.push_back(i / 4.0);
    values.push_back(std::ldexp(static_cast<double>(cents(random)), static_cast<int>(random() % 120) - 60));
    // The double nearest a half of the last decimal place: some lie so near
    // that their 18 significant digits are the half itself.
    const std::string half =
        std::to_string(random() % 10000000) + "." + std::to_string(random() % 1000) + "5";
    // Builds texts such as "1234567.1235", whose last digit is 5, and takes the nearest double.
    // That double lies slightly above or below the decimal tie, or exactly on it, and the picture
    // has to round it the same way as FormatFloat.
    values.push_back(std::strtod(half.c_str(), nullptr));
  }
  int differences = 0;
  for (const char* format : formats) {
    // One picture serves the whole set of values, so anything that one Append left behind in it
    // would show up in a later text.
    const TFloatPicture picture(format);
    for (double value : values) {
      std::string text = "x";
      picture.Append(text, value);
      const std::string expected = "x" + FormatFloat(format, value);
      if (text != expected && ++differences <= 10)
        ADD_FAILURE() << "'" << format << "' " << value << ": " << text << " vs " << expected;
    }
  }
  EXPECT_EQ(0, differences);
}

// Integers written through the picture as FormatFloat writes them as doubles,
// beyond the integers a double holds exactly too.
TEST(FloatPicture, IntegersAsTheirDoubles) {
  // The values straddle 2^50 and go past 2^53, where 2^53 + 1 turns into 2^53 as a double and the
  // text must show the rounded number. The minimum has no positive counterpart in int64_t, so its
  // sign cannot be dropped by plain negation.
  std::vector<int64_t> values = {0,
                                 1,
                                 -1,
                                 999,
                                 1000,
                                 -1000,
                                 1234567,
                                 (int64_t{1} << 50) - 1,
                                 int64_t{1} << 50,
                                 (int64_t{1} << 53) + 1,
                                 std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::min()};
  std::mt19937_64 random(77);
  for (int i = 0; i < 20000; ++i) {
    // Shifting a signed value keeps its sign, so the results range from full size down to 0 and
    // -1, with a similar share for each bit length.
    values.push_back(static_cast<int64_t>(random()) >> (random() % 64));
  }
  int differences = 0;
  for (const char* format : {"#,###,##0", "0", "0.00", "000000", "#;(#);\"none\"", "0.0E+0", "#,##0.##"}) {
    const TFloatPicture picture(format);
    for (int64_t value : values) {
      std::string text;
      picture.AppendInteger(text, value);
      // The cast sets the rule: AppendInteger must write the text of the nearest double, not the
      // exact digits of a large integer.
      const std::string expected = FormatFloat(format, static_cast<double>(value));
      if (text != expected && ++differences <= 10)
        ADD_FAILURE() << "'" << format << "' " << value << ": " << text << " vs " << expected;
    }
  }
  EXPECT_EQ(0, differences);
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  std::string text;
  TFloatPicture("#,##0.00", fs).Append(text, 1234567.891);
  TFloatPicture("#,##0", fs).AppendInteger(text, -1234567);
  // Both calls append to the same string. The minus in the middle is the sign of the second
  // number, not a separator.
  EXPECT_EQ("1.234.567,89-1.234.567", text);
}

// ---------------------------------------------------------------------------
// Text to numbers

TEST(StrToFloat, AcceptedForms) {
  struct Case {
    const char* text;
    double expected;
  };
  // Spaces around the number, a leading plus and a missing digit on one side of the point are
  // accepted, and a value too small for a double becomes 0. The largest double, rounded to fifteen
  // digits, is slightly above what a double can hold, so an ordinary conversion would overflow.
  // Reading it as the maximum is a special rule.
  const Case cases[] = {
      {"1.5", 1.5},
      {" 2.5 ", 2.5},
      {"-1e3", -1000.0},
      {"+.5", 0.5},
      {"5.", 5.0},
      {"1E-5", 1e-5},
      {"0", 0.0},
      {"1e-400", 0.0},
      {"12345678901234567890", 12345678901234567890.0},
      // The largest double as it is written (rounded past it) reads back.
      {"1.79769313486232E308", std::numeric_limits<double>::max()},
      {"-1.79769313486232E308", -std::numeric_limits<double>::max()},
  };
  for (const Case& c : cases) {
    // The starting value of -99 is none of the expected results, so a call that reports success
    // without storing anything is caught.
    double value = -99;
    EXPECT_TRUE(TryStrToFloat(c.text, value)) << c.text;
    EXPECT_EQ(c.expected, value) << c.text;
  }
  for (double largest : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()}) {
    double value = 0;
    // The full circle: FloatToStr writes the largest double rounded upwards, and the reader has to
    // bring back the same double.
    EXPECT_TRUE(TryStrToFloat(FloatToStr(largest), value)) << FloatToStr(largest);
    EXPECT_EQ(largest, value);
  }
}

TEST(StrToFloat, RefusedFormsAndTheirMessage) {
  // The limit is tight: one step in the fifteenth digit above the accepted text for the largest
  // double is already refused. "INF" is refused although FloatToStr writes it, so infinities do
  // not survive a round trip.
  for (const char* text : {"", " ", "abc", "1,5", "1.2.3", "1e", ".", "-", "1e999", "1e5000", "1 2", "0x10",
                           "INF", "1.79769313486233E308", "-1.8E308"}) {
    double value = -99;
    EXPECT_FALSE(TryStrToFloat(text, value)) << text;
    // A refused text must leave the caller's variable as it was.
    EXPECT_EQ(-99, value) << text;
    EXPECT_EQ(7.5, StrToFloatDef(text, 7.5)) << text;
  }
  EXPECT_EQ("'1,5' is not a valid floating point value", MessageOf([] { StrToFloat("1,5"); }));
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  EXPECT_EQ(1.5, StrToFloat("1,5", fs));
}

TEST(FloatText, RoundTripsThroughFifteenDigits) {
  // Texts are compared and not doubles, because fifteen digits do not always identify a double:
  // 1/7 is written as 0.142857142857143, which reads back as a slightly different number. Writing
  // that number again must give the same fifteen digits.
  for (double value : {0.1, -2.75, 1.0 / 7.0, 123456.789, 1e-12, 6.02214076e23})
    EXPECT_EQ(FloatToStr(value), FloatToStr(StrToFloat(FloatToStr(value)))) << value;
}

// ---------------------------------------------------------------------------
// Currency

TEST(Currency, TextForms) {
  struct Case {
    int64_t scaled;
    const char* text;
  };
  // Scaled counts ten-thousandths, so 125000 is 12.5 and -1 is -0.0001. The minimum checks that
  // the sign is handled without negating a value that has no positive counterpart.
  const Case cases[] = {{0, "0"},
                        {30000, "3"},
                        {125000, "12.5"},
                        {-1, "-0.0001"},
                        {12345678, "1234.5678"},
                        {INT64_MIN, "-922337203685477.5808"}};
  for (const Case& c : cases)
    EXPECT_EQ(c.text, CurrToStr(Currency::FromScaled(c.scaled))) << c.text;
  EXPECT_EQ(125000, StrToCurr("12.5").Scaled);
  // A fifth decimal is rounded: 1.23456 is 12345.6 ten-thousandths, which becomes 12346.
  EXPECT_EQ(12346, StrToCurr("1.23456").Scaled);
  // The largest amount has nineteen digits, more than a double can carry. Reading it through a
  // double would round it up to 2^63, which is out of range.
  EXPECT_EQ(9223372036854775807, StrToCurr("922337203685477.5807").Scaled);
  EXPECT_EQ("'12.x' is not a valid floating point value", MessageOf([] { StrToCurr("12.x"); }));
  Currency out;
  // 1e20 is a valid number, but its 10^24 ten-thousandths do not fit in 64 bits, so it is refused.
  EXPECT_FALSE(TryStrToCurr("1e20", out));
}

TEST(Currency, FromDoubleRoundsToFourPlacesAndChecksRange) {
  EXPECT_EQ(15000, Currency::FromDouble(1.5).Scaled);
  EXPECT_EQ(-1, Currency::FromDouble(-0.0001).Scaled);
  EXPECT_EQ(12346, Currency::FromDouble(1.23456).Scaled);
  EXPECT_EQ("'1E300' is not a valid currency value", MessageOf([] { Currency::FromDouble(1e300); }));
  // NaN compares false with both range limits, so a check that asks whether the value is too small
  // or too large would let it pass. It has to be refused in its own right.
  EXPECT_THROW(Currency::FromDouble(std::nan("")), EConvertError);
}

// ---------------------------------------------------------------------------
// Dates and times to text

TEST(FormatDateTime, Codes) {
  // Tuesday 5 March 2024, 14:07:09.045
  const TDateTime dt = At(2024, 3, 5, 14, 7, 9, 45);
  struct Case {
    const char* format;
    const char* expected;
  };
  // The meaning of m depends on what came before: after an hour code it is minutes, even with a
  // literal in between, and elsewhere it is the month. An am/pm mark switches the hour to the
  // twelve-hour clock although it stands after it, so the hour cannot be settled before the rest
  // of the picture is known. Unknown letters are copied, an unclosed quote runs to the end, and an
  // empty picture acts as "c".
  const Case cases[] = {
      {"yyyy-mm-dd", "2024-03-05"},
      {"yyyy-mm-dd hh:nn:ss", "2024-03-05 14:07:09"},
      {"yyyy-mm-dd\"T\"hh:nn:ss.zzz", "2024-03-05T14:07:09.045"},
      {"yyyymmdd", "20240305"},
      {"d/m/yy", "5/3/24"},
      {"y", "24"},
      {"yyy", "2024"},
      {"ddd dd mmm yyyy", "Tue 05 Mar 2024"},
      {"dddd d mmmm", "Tuesday 5 March"},
      {"DDDD D MMMM", "Tuesday 5 March"},
      {"ddddd", "05/03/2024"},
      {"dddddd", "05 March 2024"},
      {"hh:mm", "14:07"},       // m after h is minutes
      {"hh 'h' mm", "14 h 07"}, // also with text between
      {"mm/yyyy hh", "03/2024 14"},
      {"hh:mmm", "14:07"},
      {"h:n:s", "14:7:9"},
      {"z", "45"},
      {"h:nn am/pm", "2:07 pm"},
      {"hh AM/PM", "02 PM"},
      {"h a/p", "2 p"},
      {"hh:nn ampm", "02:07 PM"},
      {"hh:nn", "14:07"}, // no am/pm: 24-hour clock
      {"t", "14:07"},
      {"tt", "14:07:09"},
      {"c", "05/03/2024 14:07:09"},
      {"", "05/03/2024 14:07:09"},
      {"'quoted' yyyy", "quoted 2024"},
      {"\"mm\"mm", "mm03"},
      {"\"open", "open"},
      {"yyyy-mm-dd x", "2024-03-05 x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, FormatDateTime(c.format, dt)) << c.format;
}

// The numeric codes checked over many date-times against the same fields
// written by printf.
TEST(FormatDateTime, NumericCodesOverManyValues) {
  std::mt19937 random(1214);
  for (int i = 0; i < 20000; ++i) {
    // Days stop at 28 so that each one exists in every month. The declarators are evaluated from
    // left to right, so the draws go to the same fields on every run.
    const int y = 1 + static_cast<int>(random() % 9999), m = 1 + static_cast<int>(random() % 12),
              d = 1 + static_cast<int>(random() % 28), h = static_cast<int>(random() % 24),
              n = static_cast<int>(random() % 60), s = static_cast<int>(random() % 60),
              ms = static_cast<int>(random() % 1000);
    const TDateTime value = At(y, m, d, h, n, s, ms);
    char expected[96];
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d.%03d|%d/%d/%02d %d:%d:%d.%d", y,
                  m, d, h, n, s, ms, d, m, y % 100, h, n, s, ms);
    EXPECT_EQ(expected, FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz|d/m/yy h:n:s.z", value));
    std::snprintf(expected, sizeof expected, "%02d/%02d/%04d %02d:%02d:%02d", d, m, y, h, n, s);
    // The first ten characters are the date alone. They are expected when hour, minute and second
    // are all zero, whatever the milliseconds are, because the long time format does not show
    // those.
    EXPECT_EQ(h == 0 && n == 0 && s == 0 ? std::string(expected, 10) : std::string(expected),
              DateTimeToStr(value));
  }
}

TEST(FormatDateTime, TwelveHourClockAtMidnightAndNoon) {
  // Hours 0 and 12 are both written as 12, and the am/pm mark is what tells them apart.
  EXPECT_EQ("12:00 am", FormatDateTime("h:nn am/pm", At(2024, 3, 5)));
  EXPECT_EQ("12:00 pm", FormatDateTime("h:nn am/pm", At(2024, 3, 5, 12)));
}

TEST(FormatDateTime, SeparatorsComeFromTheSettings) {
  TFormatSettings fs;
  fs.DateSeparator = '-';
  fs.TimeSeparator = '.';
  EXPECT_EQ("05-03-2024 14.07.09", FormatDateTime("c", At(2024, 3, 5, 14, 7, 9), fs));
  // A quoted slash is literal text, so it stays a slash although the date separator is now a
  // minus.
  EXPECT_EQ("05/03/2024", FormatDateTime("dd'/'mm\"/\"yyyy", At(2024, 3, 5), fs));
}

// A date picture read once writes what FormatDateTime writes, for every code
// and over many date-times, midnight and noon among them.
TEST(DateTimePicture, WritesWhatFormatDateTimeWrites) {
  TFormatSettings fs;
  // The quoted text in the long time format checks that literals are also honoured inside a format
  // that "c" or "tt" brings in from the settings.
  fs.LongTimeFormat = "hh:nn:ss 'h'";
  fs.ShortDateFormat = "yyyy/mm/dd";
  const char* const formats[] = {
      "yyyymmdd", "YYYYMMDD hh:nn", "yyyy-mm-dd\"T\"hh:nn:ss.zzz", "d/m/yy", "ddd dd mmm yyyy", "dddd d mmmm",
      "ddddd", "dddddd", "hh:mm", "hh 'h' mm", "mm/yyyy hh", "h:nn am/pm", "hh AM/PM", "h a/p", "hh:nn ampm",
      "a", "t", "tt", "c", "c'!'", "", "\"open", "z zzz s n",
      // Text longer than a short date text holds, between the codes.
      "yyyy 'a long text that goes on and on, well past what one short date and time "
      "takes, to see it is written whole' mm 'and after it another one that is just as "
      "long as the first, or longer' dd"};
  // Besides ordinary dates this holds the first and last days of the calendar and two negative
  // values, for which the fraction must still be read as time after midnight.
  std::vector<TDateTime> values = {
      At(2024, 3, 5, 14, 7, 9, 45),      At(2024, 3, 5),      At(2024, 3, 5, 12), At(1, 1, 1),
      At(9999, 12, 31, 23, 59, 59, 999), TDateTime(-70000.0), TDateTime(-1.25)};
  std::mt19937 random(1512);
  for (int i = 0; i < 5000; ++i)
    values.push_back(At(1 + static_cast<int>(random() % 9999), 1 + static_cast<int>(random() % 12),
                        1 + static_cast<int>(random() % 28), static_cast<int>(random() % 24),
                        static_cast<int>(random() % 60), static_cast<int>(random() % 60),
                        static_cast<int>(random() % 1000)));
  int differences = 0;
  for (const TFormatSettings* settings : {&FormatSettings, &fs}) {
    for (const char* format : formats) {
      const TDateTimePicture picture(format, *settings);
      for (TDateTime value : values) {
        std::string text = "x";
        picture.Append(text, value);
        const std::string expected = "x" + FormatDateTime(format, value, *settings);
        if (text != expected && ++differences <= 10)
          ADD_FAILURE() << "'" << format << "' " << value.Val << ": " << text << " vs " << expected;
      }
    }
  }
  EXPECT_EQ(0, differences);
  // Every year's first and last days and the days around the end of
  // February, at a time of day and before 1899 too.
  const TDateTimePicture date("yyyy-mm-dd hh:nn");
  // Goes through the whole calendar, which covers the leap-year rule for centuries: 1900 has no 29
  // February and 2000 has one. In common years 28 February is simply checked twice.
  for (int year = 1; year <= 9999; ++year) {
    for (const auto& [month, day] :
         {std::pair{1, 1}, {2, 28}, {2, DaysInAMonth(year, 2)}, {3, 1}, {12, 31}}) {
      const TDateTime value = At(year, month, day, 18, 30);
      std::string text;
      date.Append(text, value);
      const std::string expected = FormatDateTime("yyyy-mm-dd hh:nn", value);
      if (text != expected && ++differences <= 10) ADD_FAILURE() << text << " vs " << expected;
    }
  }
  // The counter is not reset after the first part, so a difference found there makes this check
  // fail as well.
  EXPECT_EQ(0, differences);
  // A value that is no date is refused as FormatDateTime refuses it.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), 1e20, -693594.0}) {
    std::string text;
    // The picture shows only the time, yet a value outside the calendar must still be refused.
    // -693594 is the day before 1 January 0001.
    EXPECT_THROW(TDateTimePicture("hh:nn").Append(text, TDateTime(bad)), EConvertError) << bad;
  }
}

TEST(DateTime, ValuesOutsideTheCalendarGiveConversionErrors) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double value;
    bool valid;
  };
  // The calendar runs from day -693593, 1 January 0001, to day 2958465, 31 December 9999.
  // -693593.5 is noon on the first day, because the whole part gives the day and the size of the
  // fraction gives the time. Flooring it would land on the day before and refuse a valid value.
  const Case cases[] = {
      {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
      {"plus infinity", inf, false},
      {"minus infinity", -inf, false},
      {"1e20", 1e20, false},
      {"-1e9", -1e9, false},
      {"the day before 1 Jan 0001", -693594.0, false},
      {"the day after 31 Dec 9999", 2958466.0, false},
      {"1 Jan 0001 at noon", -693593.5, true},
      {"31 Dec 9999 just before midnight", 2958465.99, true},
      {"the no-date value", -70000.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TDateTime value(c.value);
    int y = 0, m = 0, d = 0;
    if (c.valid) {
      EXPECT_NO_THROW(DecodeDate(value, y, m, d));
      EXPECT_NO_THROW(DateTimeToStr(value));
      EXPECT_NO_THROW(DayOfWeek(value));
      continue;
    }
    // The exception is caught by hand because its message is checked too, which EXPECT_THROW
    // cannot do.
    try {
      DecodeDate(value, y, m, d);
      ADD_FAILURE() << "decoded as " << y << "-" << m << "-" << d;
    } catch (const EConvertError& e) {
      EXPECT_EQ("Invalid argument to date decode", e.Message());
    }
    EXPECT_THROW(FormatDateTime("dd/mm/yyyy", value), EConvertError);
    EXPECT_THROW(DateTimeToStr(value), EConvertError);
    EXPECT_THROW(DayOfWeek(value), EConvertError);
  }
  // The time of day alone needs only a finite value; a text of it, a date.
  int h, n, sec, ms;
  EXPECT_THROW(DecodeTime(TDateTime(std::numeric_limits<double>::quiet_NaN()), h, n, sec, ms), EConvertError);
  EXPECT_THROW(DecodeTime(TDateTime(-inf), h, n, sec, ms), EConvertError);
  // 1e20 is finite, so a time of day can be taken from it although its day lies far outside the
  // calendar. The next line shows that writing that time as text still needs a valid date.
  EXPECT_NO_THROW(DecodeTime(TDateTime(1e20), h, n, sec, ms));
  EXPECT_THROW(FormatDateTime("hh:nn:ss", TDateTime(1e20)), EConvertError);
}

TEST(DateTimeToStr, ShortDateAndLongTimeWithTheTimeLeftOutAtMidnight) {
  struct Case {
    TDateTime value;
    const char* date;
    const char* time;
    const char* dateTime;
  };
  // Day 0 is 30/12/1899. At midnight DateTimeToStr drops the time, while TimeToStr still writes it
  // in full.
  const Case cases[] = {
      {At(2024, 3, 5, 14, 7, 9), "05/03/2024", "14:07:09", "05/03/2024 14:07:09"},
      {At(2024, 3, 5), "05/03/2024", "00:00:00", "05/03/2024"},
      {At(2024, 12, 31, 0, 0, 1), "31/12/2024", "00:00:01", "31/12/2024 00:00:01"},
      {TDateTime(0), "30/12/1899", "00:00:00", "30/12/1899"},
      {TDateTime(-1.25), "29/12/1899", "06:00:00", "29/12/1899 06:00:00"},
      {TDateTime(-70000), "05/05/1708", "00:00:00", "05/05/1708"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.date, DateToStr(c.value));
    EXPECT_EQ(c.time, TimeToStr(c.value));
    EXPECT_EQ(c.dateTime, DateTimeToStr(c.value));
  }
}

// Only the time that "c" adds is left out at midnight: text and codes after
// it are written, and the settings' own formats are read two levels deep.
TEST(FormatDateTime, TheTimeOfCAloneIsLeftOutAtMidnight) {
  TFormatSettings fs;
  fs.ShortDateFormat = "dd/mm/yy";
  // The two time formats refer to each other, so expanding them without a limit would never end.
  // For "tt" at 09:30 the long format writes "09:30 h " and its t brings in the short format,
  // which writes "09:30 "; the tt inside that is a third level and writes nothing. The result is
  // "09:30 h 09:30 " with its trailing space.
  fs.LongTimeFormat = "hh:nn 'h' t";
  fs.ShortTimeFormat = "hh:nn tt";
  const struct {
    const char* Format;
    TDateTime Value;
    const char* Expected;
  } cases[] = {
      {"c'!' hh", At(2024, 3, 5), "05/03/24! 00"},
      {"c'!' hh", At(2024, 3, 5, 9, 30), "05/03/24 09:30 h 09:30 ! 09"},
      {"c c", At(2024, 3, 5), "05/03/24 05/03/24"},
      {"ddddd", At(2024, 3, 5, 9, 30), "05/03/24"},
      {"tt", At(2024, 3, 5, 9, 30), "09:30 h 09:30 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Expected, FormatDateTime(c.Format, c.Value, fs)) << c.Format;
    // The same expectation is applied to the picture class, so both routes must stop at the same
    // depth and treat midnight alike.
    std::string text;
    TDateTimePicture(c.Format, fs).Append(text, c.Value);
    EXPECT_EQ(c.Expected, text) << c.Format;
  }
}

// ---------------------------------------------------------------------------
// Text to dates and times

TEST_F(FixedClock, StrToDateReadsDayMonthYear) {
  struct Case {
    const char* text;
    TDateTime expected;
  };
  // A missing year comes from the clock, and years of one or two digits go through the century
  // window. Four written digits switch the window off, so "0024" is the year 24 while "24" is
  // 2024.
  const Case cases[] = {
      {"05/03/2024", At(2024, 3, 5)},
      {"5/3/2024", At(2024, 3, 5)},
      {" 5 / 3 / 2024 ", At(2024, 3, 5)},
      {"29/02/2024", At(2024, 2, 29)},
      {"5/3", At(2026, 3, 5)},    // this year
      {"5/3/24", At(2024, 3, 5)}, // two-digit years within 50 years before now
      {"5/3/76", At(1976, 3, 5)},
      {"5/3/75", At(2075, 3, 5)},
      {"5/3/0024", At(24, 3, 5)}, // four digits are taken as written
      {"01/01/1", At(2001, 1, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected.Val, StrToDate(c.text).Val) << c.text;
    // StrToDateTime has to accept a date without a time and give midnight.
    EXPECT_EQ(c.expected.Val, StrToDateTime(c.text).Val) << c.text;
  }
}

TEST_F(FixedClock, StrToDateFollowsTheShortDateOrder) {
  TFormatSettings fs;
  fs.ShortDateFormat = "mm/dd/yyyy";
  // The order of the fields comes from ShortDateFormat: with the month first, the same digits mean
  // 5 March and not 3 May.
  EXPECT_EQ(At(2024, 3, 5).Val, StrToDate("3/5/2024", fs).Val);
  fs.ShortDateFormat = "yyyy-mm-dd";
  // The separator is a setting of its own and is not taken from the dashes in the format, so it
  // has to be changed as well.
  fs.DateSeparator = '-';
  EXPECT_EQ(At(2024, 3, 5).Val, StrToDate("2024-03-05", fs).Val);
}

TEST_F(FixedClock, StrToTimeForms) {
  struct Case {
    const char* text;
    TDateTime expected;
  };
  // Digits after the seconds are a decimal fraction, so ".5" is 500 milliseconds and ".045" is 45.
  // The am/pm mark may stand before or after the time, and 12 AM is hour 0.
  const Case cases[] = {
      {"14:07", EncodeTime(14, 7, 0, 0)},
      {"14:07:09", EncodeTime(14, 7, 9, 0)},
      {"14:07:09.045", EncodeTime(14, 7, 9, 45)},
      {"14:07:09.5", EncodeTime(14, 7, 9, 500)}, // a fraction of a second
      {" 9 ", EncodeTime(9, 0, 0, 0)},
      {"2:07 pm", EncodeTime(14, 7, 0, 0)},
      {"PM 2:07", EncodeTime(14, 7, 0, 0)},
      {"12:00 AM", EncodeTime(0, 0, 0, 0)},
      {"12 PM", EncodeTime(12, 0, 0, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected.Val, StrToTime(c.text).Val) << c.text;
}

TEST_F(FixedClock, StrToDateTimeReadsDateTimeOrTimeAlone) {
  EXPECT_EQ(At(2024, 3, 5, 14, 7, 9).Val, StrToDateTime("05/03/2024 14:07:09").Val);
  EXPECT_EQ(At(2024, 3, 5, 14, 7).Val, StrToDateTime("5/3/2024 2:07 PM").Val);
  // A time on its own gets day 0 and not today's date, so the result equals the bare EncodeTime
  // value.
  EXPECT_EQ(EncodeTime(14, 7, 0, 0).Val, StrToDateTime("14:07").Val);
  // Text written by DateTimeToStr reads back as the same value.
  for (TDateTime value : {At(2024, 3, 5, 14, 7, 9), At(1999, 12, 31), TDateTime(-1.25)})
    EXPECT_EQ(value.Val, StrToDateTime(DateTimeToStr(value)).Val) << DateTimeToStr(value);
}

TEST_F(FixedClock, ParseFailuresAndTheirMessages) {
  // -5 is a marker that must survive all the failed calls below, which shows that refused text
  // does not touch the output.
  TDateTime value = TDateTime(-5);
  for (const char* text : {"", "abc", "31/02/2024", "2024-03-05", "5", "05/03/2024x", "5/3/2024 10:00",
                           "0/3/2024", "5/13/2024", "5//2024"}) {
    // TryStrToDate wants a date and nothing more, so a correct date followed by a time is refused,
    // as is a lone number or the wrong separator.
    EXPECT_FALSE(TryStrToDate(text, value)) << text;
    EXPECT_EQ(-5, value.Val) << text;
  }
  for (const char* text : {"", "25:00", "13:00 PM", "0 AM", "14:", "14:60", "14:07:09.", "abc", "14:07 x"})
    EXPECT_FALSE(TryStrToTime(text, value)) << text;
  for (const char* text : {"05/03/2024 25:00", "05/03/2024 14:07 junk", "31/02/2024 10:00", "x"})
    EXPECT_FALSE(TryStrToDateTime(text, value)) << text;
  EXPECT_EQ(-5, value.Val);

  EXPECT_EQ("'31/02/2024' is not a valid date", MessageOf([] { StrToDate("31/02/2024"); }));
  EXPECT_EQ("'25:00' is not a valid time", MessageOf([] { StrToTime("25:00"); }));
  // The date part is fine and only the hour is wrong, but the message quotes the whole text and
  // speaks of a date and time.
  EXPECT_EQ("'05/03/2024 25:00' is not a valid date and time",
            MessageOf([] { StrToDateTime("05/03/2024 25:00"); }));
  EXPECT_EQ(-7, StrToDateDef("x", TDateTime(-7)).Val);
  EXPECT_EQ(-7, StrToDateTimeDef("x", TDateTime(-7)).Val);
}
