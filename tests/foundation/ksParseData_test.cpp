/*
 * Checks the conversions between text, integers, variants and dates, the date arithmetic built on
 * them, and the helpers for cell references, host identifiers and version numbers. Most tests are
 * tables whose rows pair an input with its expected result, and a loop runs the function on each
 * row and prints the input on failure. Dates are built with D and DT and usually compared as ISO
 * text through Show. NoDate stands for a missing or unreadable date throughout, and many rows pin
 * down which inputs end there and which raise instead.
 */
#include "foundation/ksParseData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

TDateTime D(int y, int m, int d) {
  return EncodeDate(y, m, d);
}
TDateTime DT(int y, int m, int d, int h, int n, int s, int ms = 0) {
  return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, ms));
}

// Dates print as ISO text so a failure shows both sides readably.
std::string Show(TDateTime dt) {
  // The text stops at whole seconds, so values that differ only in milliseconds look equal here
  // and have to be compared through Val. NoDate has a text of its own, which lets rows without a
  // date use the same comparison.
  return DateTimeToISO(dt);
}

} // namespace

// ---------------------------------------------------------------------------
// SQL quoting

TEST(SQLQuoting, QuotesAndNulls) {
  struct Case {
    const char* input;
    const char* escaped;
    const char* quoted;
    const char* doubleQuoted;
  };
  // Empty text becomes NULL without quotes. In the last row the escaped form turns each of the two
  // characters into two apostrophes, giving four, while the apostrophe-quoted form doubles only
  // the apostrophe and keeps the double quote.
  const Case cases[] = {
      {"", "", "NULL", "NULL"},
      {"Smith", "Smith", "'Smith'", "\"Smith\""},
      {"O'Neil", "O''Neil", "'O''Neil'", "\"O''Neil\""},
      // Double quotes survive in an apostrophe-quoted string; the portable
      // XML form still writes them as two apostrophes.
      {"say \"hi\"", "say ''hi''", "'say \"hi\"'", "\"say ''hi''\""},
      {"'\"", "''''", "'''\"'", "\"''''\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.escaped, EscapeSQLQuotes(c.input)) << c.input;
    EXPECT_EQ(c.quoted, QuoteSQLStringOrNull(c.input)) << c.input;
    EXPECT_EQ(c.doubleQuoted, DoubleQuoteSQLStringOrNull(c.input)) << c.input;
  }
}

// ---------------------------------------------------------------------------
// SQL date literals

TEST(SQLDateLiterals, EachDatabaseKind) {
  const TDateTime when = DT(2026, 12, 13, 14, 5, 30);
  struct Case {
    int dbType;
    const char* date;
    const char* dateTime;
  };
  // Kind 0 has a leading blank and loses the time even in the date-time form. Kinds 1 and 3 put
  // the month first and stop at minutes; 2, 4 and 5 go down to seconds. Kinds 6 and 9 both give
  // day, month and year without a time.
  const Case cases[] = {
      {0, " {d '2026-12-13'}", " {d '2026-12-13'}"}, {1, "'12/13/2026'", "'12/13/2026 14:05'"},
      {2, "'20261213'", "'20261213 14:05:30'"},      {3, "'12/13/2026'", "'12/13/2026 14:05'"},
      {4, "'2026-12-13'", "'2026-12-13 14:05:30'"},  {5, "'13.12.2026'", "'13.12.2026 14:05:30'"},
      {6, "'13/12/2026'", "'13/12/2026'"},           {9, "'13/12/2026'", "'13/12/2026'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.date, DateToSQLLiteral(c.dbType, when)) << "DBType " << c.dbType;
    EXPECT_EQ(c.dateTime, DateTimeToSQLLiteral(c.dbType, when)) << "DBType " << c.dbType;
  }
}

TEST(SQLDateLiterals, FixedWidthFieldsAndNulls) {
  // Fields are padded with zeros to their full width, so the year 708 takes four digits.
  EXPECT_EQ("'0708-05-06'", DateToSQLLiteral(4, D(708, 5, 6)));
  EXPECT_EQ("'01.02.2026 03:04:05'", DateTimeToSQLLiteral(5, DT(2026, 2, 1, 3, 4, 5)));
  for (int dbType : {0, 1, 2, 4, 5, 6}) {
    EXPECT_EQ("NULL", DateToSQLLiteral(dbType, NoDate)) << dbType;
    // Day number 0 is 30/12/1899, a real calendar day, yet it is written as NULL just like NoDate.
    EXPECT_EQ("NULL", DateToSQLLiteral(dbType, TDateTime(0))) << dbType;
    EXPECT_EQ("NULL", DateTimeToSQLLiteral(dbType, NoDate)) << dbType;
    EXPECT_EQ("NULL", DateTimeToSQLLiteral(dbType, TDateTime(0))) << dbType;
  }
}

// Apostrophes are removed first, then at least 8 characters must remain, and each field is cut
// from the fixed position its kind prescribes. Text after the date, such as a time, is ignored. In
// "1.12.202" the day field is "1.", which is no number. Fields must be digits only, so "+1" is
// refused although it would convert.
TEST(SQLDateLiterals, ReadBack) {
  struct Case {
    const char* text;
    int dbType;
    TDateTime expected;
  };
  const Case cases[] = {
      {"'13.12.2026'", 5, D(2026, 12, 13)},
      {"13.12.2026", 5, D(2026, 12, 13)},
      {"'12/13/2026'", 1, D(2026, 12, 13)},
      {"'12/13/2026 14:05'", 3, D(2026, 12, 13)},
      {"'20261213 14:05:30'", 2, D(2026, 12, 13)},
      {"'2026-12-13'", 4, D(2026, 12, 13)},
      {"13/12/2026", 0, D(2026, 12, 13)},
      {"13/12/2026", 6, D(2026, 12, 13)},
      {"'29/02/2024'", 7, D(2024, 2, 29)},
      {"1.12.202", 5, NoDate},        // 8 characters, fields misplaced
      {"13.12.26", 5, D(26, 12, 13)}, // the year field holds what stands there
      {"3.12.26", 5, NoDate},         // 7 characters
      {"''''''''''", 4, NoDate},      // nothing left once apostrophes go
      {"'29/02/2026'", 6, NoDate},
      {"'13/12/2026'", 1, NoDate}, // month 13
      {"'ab/cd/2026'", 6, NoDate},
      {"'+1/02/2026'", 6, NoDate},
      {"'00000000'", 2, NoDate},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(c.expected), Show(SQLLiteralToDate(c.text, c.dbType))) << c.text << " " << c.dbType;
}

// ---------------------------------------------------------------------------
// ISO date-times

TEST(ISODateTime, Write) {
  EXPECT_EQ("2026-12-13T10:05:00", DateTimeToISO(DT(2026, 12, 13, 10, 5, 0)));
  EXPECT_EQ(NoDateISOText, DateTimeToISO(NoDate));
  // The whole part counts days from 30/12/1899, so -1 is the 29th. The fraction counts forward
  // from midnight even in a negative value: .25 is 06:00 on that day.
  EXPECT_EQ("1899-12-29T06:00:00", DateTimeToISO(TDateTime(-1.25)));
}

// The two halves fail differently: without a valid date before the T the result is NoDate, while a
// time that cannot be read leaves the date at midnight. Digits after the point are a count of
// milliseconds, so .5 means 5 ms and not half a second.
TEST(ISODateTime, Read) {
  struct Case {
    const char* text;
    TDateTime expected;
  };
  const Case cases[] = {
      {"2026-12-13T10:05:00", DT(2026, 12, 13, 10, 5, 0)},
      {"20261213T100530", DT(2026, 12, 13, 10, 5, 30)},
      {"2026-12-13T10:05", DT(2026, 12, 13, 10, 5, 0)},
      {"2026-12-13T1005", DT(2026, 12, 13, 10, 5, 0)},
      {"2026-12-13T10:05:00.5", DT(2026, 12, 13, 10, 5, 0, 5)}, // whole milliseconds
      {"2026-12-13T10:05:00.250", DT(2026, 12, 13, 10, 5, 0, 250)},
      {"2026-12-13T10:05.5", D(2026, 12, 13)},    // fraction without seconds
      {"2026-12-13T25:00:00", D(2026, 12, 13)},   // invalid time: midnight
      {"2026-12-13T10:05:00Z", D(2026, 12, 13)},  // unknown form: midnight
      {"2026-12-13T10:05:00.x", D(2026, 12, 13)}, // fraction not a number
      {"2026-12-13T", D(2026, 12, 13)},
      {"2026-12-13", NoDate}, // no T
      {"", NoDate},
      {NoDateISOText, NoDate},
      {"2026-02-30T10:00:00", NoDate},
      {"0000-12-13T10:00:00", NoDate},
      {"2026-00-13T10:00:00", NoDate},
      {"2026/12/13T10:00:00", NoDate},
      {"1708-05-06T00:00:00", TDateTime(NoDate.Val + 1)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(c.expected), Show(ISOToDateTime(c.text))) << c.text;
  // Milliseconds are kept exactly, not only to the second shown above.
  EXPECT_EQ(DT(2026, 12, 13, 10, 5, 0, 5).Val, ISOToDateTime("2026-12-13T10:05:00.5").Val);
}

TEST(ISODateTime, PartsReplaceOnlyTheirHalf) {
  TDateTime dt = DT(2020, 1, 2, 8, 30, 0);
  EXPECT_TRUE(ParseISODatePart("2026-12-13", dt));
  EXPECT_EQ("2026-12-13T08:30:00", Show(dt));
  EXPECT_TRUE(ParseISOTimePart("234559", dt));
  EXPECT_EQ("2026-12-13T23:45:59", Show(dt));
  // A part that does not parse returns false and must leave the variable alone: there is no month
  // 13, and below, no minute 60.
  EXPECT_FALSE(ParseISODatePart("2026-13-01", dt));
  EXPECT_FALSE(ParseISOTimePart("12:60", dt));
  EXPECT_EQ("2026-12-13T23:45:59", Show(dt)); // untouched by failures

  // Dates before 1899 keep their time of day positive.
  TDateTime old = TDateTime(-1.25);
  EXPECT_TRUE(ParseISODatePart("18991228", old));
  EXPECT_EQ("1899-12-28T06:00:00", Show(old));
}

TEST(ISODateTime, DigitMask) {
  struct Case {
    const char* text;
    const char* mask;
    bool expected;
  };
  // A 9 in the mask stands for one digit, and other characters must match exactly. The lengths
  // must agree too, so empty text fits only an empty mask.
  const Case cases[] = {
      {"2026-12-13", "9999-99-99", true},
      {"2026-1-13", "9999-99-99", false},
      {"2026/12/13", "9999-99-99", false},
      {"12:30", "99:99", true},
      {"1a:30", "99:99", false},
      {"", "", true},
      {"123", "9999", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, MatchesDigitMask(c.text, c.mask)) << c.text << " " << c.mask;
}

// ---------------------------------------------------------------------------
// Integer dates, display and small conversions

TEST(IntegerDates, FromDateAndQuotedDMY) {
  // The integer is year * 10000 + month * 100 + day, here 20260000 + 1200 + 13; the time of day is
  // dropped.
  EXPECT_EQ(20261213, DateToIntDate(DT(2026, 12, 13, 23, 59, 0)));
  // NoDate is not turned into 0: it is the date 5 May 1708 and is packed like another date.
  EXPECT_EQ(17080505, DateToIntDate(NoDate));
  EXPECT_EQ("'01/02/2026'", DateToQuotedDMY(D(2026, 2, 1)));
}

// The text must be exactly eight digits. "-2026121" and "2026.121" have the right length and would
// convert as numbers, so digits have to be checked one by one. A zero month or day counts as 1,
// but a zero year is refused.
TEST(IntegerDates, TextToDate) {
  struct Case {
    const char* text;
    TDateTime expected; // NoDate where the variant is Null
  };
  const Case cases[] = {
      {"20261213", D(2026, 12, 13)},
      {"20261200", D(2026, 12, 1)}, // a partial date counts from the first
      {"20260000", D(2026, 1, 1)},
      {"20240229", D(2024, 2, 29)},
      {"20260229", NoDate},
      {"20261301", NoDate},
      {"00001213", NoDate},
      {"2026121", NoDate},
      {"202612130", NoDate},
      {"-2026121", NoDate},
      {"2026.121", NoDate},
      {"2026121a", NoDate},
      {"", NoDate},
  };
  for (const Case& c : cases) {
    Variant v = IntDateStrToDateVar(c.text);
    // The variant must be Null exactly where the row expects NoDate, so a NoDate passed on as a
    // real date value would fail.
    EXPECT_EQ(c.expected.Val == NoDate.Val, v.IsNull()) << c.text;
    // The date is taken from the variant only when it is not Null.
    EXPECT_EQ(Show(c.expected), Show(v.IsNull() ? NoDate : v.AsDateTime())) << c.text;
  }
  EXPECT_EQ(Show(D(2026, 12, 13)), Show(IntDateToDate(20261213)));
  // The integer form takes partial dates as the text form does, but reports failure as NoDate
  // because it has no Null to return.
  EXPECT_EQ(Show(D(2026, 3, 1)), Show(IntDateToDate(20260300)));
  EXPECT_EQ(Show(NoDate), Show(IntDateToDate(0)));
  EXPECT_EQ(Show(NoDate), Show(IntDateToDate(20261232)));
  // A date before the year 1000 comes back through its integer, which has
  // fewer than eight digits.
  for (const TDateTime early : {D(229, 3, 12), D(1, 1, 1), D(999, 12, 31)})
    EXPECT_EQ(Show(early), Show(IntDateToDate(DateToIntDate(early))));
  EXPECT_EQ(Show(D(2026, 12, 13)), Show(ISODateTextToDate("2026-12-13")));
  EXPECT_EQ(Show(D(2026, 12, 1)), Show(ISODateTextToDate("2026-12-00")));
  // A day must be present in the text. It may be 00, as in the line above, but it cannot be left
  // out.
  EXPECT_EQ(Show(NoDate), Show(ISODateTextToDate("2026-12")));
  EXPECT_EQ(Show(NoDate), Show(ISODateTextToDate("2026-02-30")));
}

TEST(IntegerDates, DisplayText) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A zero day shows month and year, and a zero month shows the year alone. The month is still
  // checked when the day is zero, so 20261300 gives nothing.
  const Case cases[] = {
      {"20261213", "13/12/2026"}, {"20261200", "Dec 2026"}, {"20260100", "Jan 2026"},
      {"20260000", "2026"},       {"20261300", ""},         {"2026121", ""},
      {"2026.121", ""},           {"abcdefgh", ""},         {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, IntDateStrToDisplayText(c.text)) << c.text;
  EXPECT_EQ("Mar 2026", IntDateToDisplayText(20260300));
  // A negative integer is refused and not read by its digits.
  EXPECT_EQ("", IntDateToDisplayText(-20260300));
  // 2290312 has seven digits and is filled up to 02290312, so the year is 0229.
  EXPECT_EQ("12/03/0229", IntDateToDisplayText(2290312));
}

TEST(IntegerDates, DisplayFollowsTheDateSeparator) {
  // The separator is a setting shared by the whole process. It is put back at the end, or later
  // tests that expect a slash would fail.
  const char saved = FormatSettings.DateSeparator;
  FormatSettings.DateSeparator = '-';
  EXPECT_EQ("13-12-2026", IntDateStrToDisplayText("20261213"));
  EXPECT_TRUE(IsValidDate("13-12-2026"));
  EXPECT_FALSE(IsValidDate("13/12/2026"));
  FormatSettings.DateSeparator = saved;
}

TEST(Conversions, TextToVariants) {
  // Text that cannot be converted gives Null instead of an exception. That covers empty text,
  // words and days that do not exist, such as 31 February.
  EXPECT_TRUE(StrToDateTimeVar("").IsNull());
  EXPECT_TRUE(StrToDateTimeVar("not a date").IsNull());
  EXPECT_TRUE(StrToDateTimeVar("31/02/2026").IsNull());
  EXPECT_EQ(Show(D(2026, 12, 13)), Show(StrToDateTimeVar("13/12/2026").AsDateTime()));
  // Dots are accepted between the date fields although the separator is a slash, and the time may
  // stop at minutes.
  EXPECT_EQ(Show(DT(2026, 12, 13, 10, 5, 0)), Show(StrToDateTimeVar("13.12.2026 10:05").AsDateTime()));

  EXPECT_EQ(42, StrToIntVar("42").AsInteger());
  EXPECT_EQ(-7, StrToIntVar("-7").AsInteger());
  EXPECT_TRUE(StrToIntVar("").IsNull());
  EXPECT_TRUE(StrToIntVar("4x").IsNull());
  // A fraction is refused, not rounded or cut off.
  EXPECT_TRUE(StrToIntVar("1.5").IsNull());
}

TEST(Conversions, VariantToDate) {
  EXPECT_EQ(Show(NoDate), Show(VariantToDate(Variant())));
  EXPECT_EQ(Show(NoDate), Show(VariantToDate(Null())));
  EXPECT_EQ(Show(NoDate), Show(VariantToDate(Variant(NoDate))));
  // -70000 is the day number of 5 May 1708, the value of NoDate itself, so a plain number with
  // that value must also count as no date.
  EXPECT_EQ(Show(NoDate), Show(VariantToDate(Variant(-70000.0))));
  EXPECT_EQ(Show(DT(2026, 12, 13, 10, 5, 0)), Show(VariantToDate(Variant(DT(2026, 12, 13, 10, 5, 0)))));
  // A plain number is taken as a day count, so dates stored as floating point come back unchanged.
  EXPECT_EQ(Show(D(2026, 12, 13)), Show(VariantToDate(Variant(D(2026, 12, 13).Val))));
}

// Needs exactly three fields divided by the current date separator that form a day on the
// calendar. Single digits will do for day and month, but a blank in front or a time behind makes
// the text invalid.
TEST(Conversions, IsValidDate) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"13/12/2026", true},        {"1/2/2026", true},    {"29/02/2024", true},
      {"29/02/2026", false},       {"13/13/2026", false}, {"13/12", false},
      {"13/12/2026/1", false},     {"13-12-2026", false}, {" 13/12/2026", false},
      {"13/12/2026 10:00", false}, {"", false},           {"//", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, IsValidDate(c.text)) << c.text;
}

TEST(Minutes, DaysHoursAndMinutes) {
  struct Case {
    double value;
    int64_t expected;
  };
  // Whole days count 1440 minutes, so 1.5 gives 1440 + 720 = 2160, and left-over seconds are cut
  // off. A negative value is taken as plain arithmetic, -1.25 * 1440 = -1800, unlike the ISO text
  // above, where the fraction of a negative date counts forward.
  const Case cases[] = {
      {0.0, 0},     {1.5, 2160},    {EncodeTime(1, 1, 59, 0).Val, 61}, // seconds do not count
      {-0.5, -720}, {-1.25, -1800}, {2.0 + EncodeTime(23, 59, 0, 0).Val, 2 * 1440 + 23 * 60 + 59},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, DateTimeToMinutes(TDateTime(c.value))) << c.value;
}

TEST(Booleans, TextForms) {
  EXPECT_EQ("Yes", BoolToYesNo(true));
  EXPECT_EQ("No", BoolToYesNo(false));
  EXPECT_EQ("True", BoolToTrueFalse(true));
  EXPECT_EQ("False", BoolToTrueFalse(false));
  EXPECT_EQ("Y", BoolToYN(true));
  EXPECT_EQ("N", BoolToYN(false));
  struct Case {
    const char* text;
    bool expected;
  };
  // Only "Yes" and "Y" in exactly this spelling are true. Case is not folded and blanks are not
  // trimmed, so anything else counts as false.
  const Case cases[] = {{"Yes", true}, {"Y", true}, {"yes", false},
                        {"No", false}, {"", false}, {" Yes", false}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, YesNoToBool(c.text)) << c.text;
  EXPECT_TRUE(IntToBool(-1));
  EXPECT_FALSE(IntToBool(0));
}

// ---------------------------------------------------------------------------
// Date arithmetic

TEST(DateArithmetic, IncDate) {
  struct Case {
    int n;
    const char* unit;
    TDateTime date;
    TDateTime expected;
  };
  // A day missing from the target month falls back to that month's last day, but to 28 for
  // February. Counting 25 months back from January 2026 gives month 12 of 2023, so the year has to
  // be borrowed more than once. Months and years drop the time of day, weeks and days keep it.
  // Unit letters are matched with their case, and an unknown unit returns the date unchanged.
  const Case cases[] = {
      {1, "M", D(2026, 1, 31), D(2026, 2, 28)},
      {1, "M", D(2024, 1, 31), D(2024, 2, 28)}, // February gives 28 even in a leap year
      {1, "M", D(2024, 1, 29), D(2024, 2, 29)}, // a day that exists is kept
      {1, "M", D(2026, 3, 31), D(2026, 4, 30)},
      {-13, "M", D(2026, 3, 15), D(2025, 2, 15)},
      {-12, "M", D(2026, 3, 15), D(2025, 3, 15)},
      {-25, "M", D(2026, 1, 31), D(2023, 12, 31)},
      {2, "M", D(2026, 12, 31), D(2027, 2, 28)},
      {12, "M", D(2026, 3, 15), D(2027, 3, 15)},
      {0, "M", DT(2026, 3, 15, 9, 0, 0), D(2026, 3, 15)}, // months drop the time of day
      {-1, "Y", D(2024, 2, 29), D(2023, 2, 28)},
      {4, "Y", D(2024, 2, 29), D(2028, 2, 29)},
      {1, "Y", DT(2026, 6, 1, 9, 0, 0), D(2027, 6, 1)},
      {1, "W", DT(2026, 12, 13, 9, 30, 0), DT(2026, 12, 20, 9, 30, 0)},
      {-2, "W", D(2026, 1, 5), D(2025, 12, 22)},
      {-1, "D", DT(2026, 3, 1, 9, 30, 0), DT(2026, 2, 28, 9, 30, 0)},
      {5, "X", DT(2026, 3, 1, 9, 30, 0), DT(2026, 3, 1, 9, 30, 0)},
      {5, "m", D(2026, 3, 1), D(2026, 3, 1)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(c.expected), Show(IncDate(c.n, c.unit, c.date))) << c.n << c.unit << " " << Show(c.date);
}

// Results must stay between 1 January of year 1 and 31 December 9999. Leaving that range raises
// instead of wrapping or returning NoDate.
TEST(DateArithmetic, OutOfCalendarRaises) {
  EXPECT_THROW(IncDate(-3000, "Y", D(2026, 1, 1)), EConvertError);
  EXPECT_THROW(IncDate(100000, "M", D(2026, 1, 1)), EConvertError);
  // Days and weeks raise past the calendar's ends as months and years do.
  struct Case {
    int n;
    const char* unit;
    TDateTime date;
  };
  // The largest counts would overflow an int if weeks were first multiplied by 7 in that type. The
  // last row moves by 0 days and must still raise, so the date itself is checked and not only the
  // step.
  const Case cases[] = {
      {1, "D", D(9999, 12, 31)},
      {1, "W", D(9999, 12, 25)},
      {-1, "D", D(1, 1, 1)},
      {-1, "W", D(1, 1, 7)},
      {2147483647, "D", D(2026, 1, 1)},
      {2147483647, "W", D(2026, 1, 1)},
      {1, "D", TDateTime(1e20)},
      {0, "D", TDateTime(std::numeric_limits<double>::quiet_NaN())},
  };
  for (const Case& c : cases)
    EXPECT_THROW(IncDate(c.n, c.unit, c.date), EConvertError) << c.n << c.unit << " " << c.date.Val;
  // Both ends belong to the calendar: landing exactly on the last or first day is allowed.
  EXPECT_EQ(D(9999, 12, 31).Val, IncDate(6, "D", D(9999, 12, 25)).Val);
  EXPECT_EQ(D(1, 1, 1).Val, IncDate(-1, "W", D(1, 1, 8)).Val);
}

TEST(DateArithmetic, MinusForms) {
  // The 31st is chosen so that a step into a shorter month has to adjust the day.
  const TDateTime base = D(2026, 3, 31);
  EXPECT_EQ(Show(D(2025, 3, 31)), Show(DateMinusYears(1, base)));
  EXPECT_EQ(Show(D(2026, 2, 28)), Show(DateMinusMonths(1, base)));
  EXPECT_EQ(Show(D(2026, 3, 17)), Show(DateMinusWeeks(2, base)));
  // A negative count moves forward: minus -3 days is three days later.
  EXPECT_EQ(Show(D(2026, 4, 3)), Show(DateMinusDays(-3, base)));
  // Years, then months, then days: 31 Mar 2026 -> 31 Mar 2025 -> 28 Feb 2025 -> 27 Feb 2025.
  EXPECT_EQ(Show(D(2025, 2, 27)), Show(DateMinusYMD(1, 1, 1, base)));
  // The furthest moves the calendar allows are kept.
  EXPECT_EQ(Show(D(1, 1, 1)), Show(DateMinusDays(3652058, D(9999, 12, 31))));
  // 3652058 is the distance in days between the first and last day of the calendar, so this is the
  // longest move possible, in either direction.
  EXPECT_EQ(Show(D(9999, 12, 31)), Show(DateMinusDays(-3652058, D(1, 1, 1))));
  EXPECT_EQ(Show(D(1, 12, 31)), Show(DateMinusYears(9998, D(9999, 12, 31))));
  // Counts beyond them, INT_MIN and INT_MAX among them, are refused by name.
  using TMinus = TDateTime (*)(int, TDateTime);
  // The counts of 9999 years, 9999 * 12 = 119988 months and 3652059 days each go just one beyond
  // the longest move. For weeks, 521723 * 7 = 3652061 days is too far, while 521722 weeks would
  // still fit. INT_MIN has no positive counterpart in an int, so the range must be checked before
  // the sign is turned.
  const struct {
    TMinus Minus;
    int Count;
    const char* Unit;
  } refused[] = {
      {DateMinusYears, INT_MIN, "years"},  {DateMinusYears, INT_MAX, "years"},
      {DateMinusYears, 9999, "years"},     {DateMinusMonths, INT_MIN, "months"},
      {DateMinusMonths, 119988, "months"}, {DateMinusWeeks, INT_MIN, "weeks"},
      {DateMinusWeeks, -521723, "weeks"},  {DateMinusDays, INT_MIN, "days"},
      {DateMinusDays, 3652059, "days"},
  };
  for (const auto& c : refused) {
    try {
      c.Minus(c.Count, base);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << c.Count << " " << c.Unit;
    } catch (const EConvertError& e) {
      const std::string expected =
          std::to_string(c.Count) + " " + c.Unit + " is outside the range a date can move";
      EXPECT_TRUE(std::string(e.what()).starts_with(expected)) << e.what();
    }
  }
  // The combined form must refuse a bad count in the same way, even when its other two counts are
  // 0.
  EXPECT_THROW(DateMinusYMD(0, INT_MIN, 0, base), EConvertError);
}

TEST(DateArithmetic, MonthBoundsAndDays) {
  EXPECT_EQ(Show(D(2024, 2, 1)), Show(FirstDayOfMonth(DT(2024, 2, 17, 10, 0, 0))));
  EXPECT_EQ(Show(D(2024, 2, 29)), Show(LastDayOfMonth(DT(2024, 2, 17, 10, 0, 0))));
  struct Case {
    int month, year, expected;
  };
  // Century years are leap years only when divisible by 400, so 2000 has 29 days in February while
  // 1900 and 2100 have 28. A month outside the year gives 0 and does not raise.
  const Case cases[] = {{2, 2026, 28}, {2, 2024, 29}, {2, 1900, 28},  {2, 2100, 28},
                        {2, 2000, 29}, {4, 2026, 30}, {12, 2026, 31}, {13, 2026, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, DaysInMonth(c.month, c.year)) << c.month << "/" << c.year;
  // 14 December 2026 is a Monday and counts as 1; the Sunday before it is 7, not 0.
  EXPECT_EQ(1, DayOfWeekMondayFirst(D(2026, 12, 14)));
  EXPECT_EQ(6, DayOfWeekMondayFirst(D(2026, 12, 12)));
  EXPECT_EQ(7, DayOfWeekMondayFirst(D(2026, 12, 13)));
}

TEST(DateArithmetic, GetPeriod) {
  struct Case {
    TDateTime from, to;
    int years, months, days;
  };
  // Negative days borrow from the month before the end date: from the 20th to 15 May is -5 + 30 =
  // 25, and one month fewer. Where the start day does not exist in that month, counting starts
  // from its last day: 31 January plus a month is 28 February, and one day more reaches 1 March.
  // In a leap year that last day is the 29th, unlike in IncDate. With the dates reversed, years
  // stop at 0 while the months still wrap: 3 - 5 + 12 = 10.
  const Case cases[] = {
      {D(2020, 3, 10), D(2026, 5, 15), 6, 2, 5},
      {D(2020, 3, 10), D(2026, 3, 10), 6, 0, 0},
      {D(2020, 3, 20), D(2026, 5, 15), 6, 1, 25}, // borrows April's 30 days
      {D(2020, 11, 20), D(2026, 1, 5), 5, 1, 16}, // borrows December's 31 days
      {D(2020, 12, 20), D(2026, 1, 5), 5, 0, 16}, // the borrowed month passes December
      {D(2020, 5, 1), D(2026, 3, 1), 5, 10, 0},
      {D(2026, 1, 31), D(2026, 3, 1), 0, 1, 1}, // 31 Jan + 1 month = 28 Feb, + 1 day
      {D(2025, 3, 31), D(2026, 3, 1), 0, 11, 1},
      {D(2024, 1, 30), D(2024, 3, 1), 0, 1, 1}, // leap February has 29 days
      {D(2026, 5, 1), D(2020, 3, 1), 0, 10, 0}, // years never go negative
  };
  for (const Case& c : cases) {
    // The starting values match no expected result, so an output that is not set will show.
    int y = -1, m = -1, d = -1;
    GetPeriod(y, m, d, c.from, c.to);
    EXPECT_EQ(c.years, y) << Show(c.from) << " .. " << Show(c.to);
    EXPECT_EQ(c.months, m) << Show(c.from) << " .. " << Show(c.to);
    EXPECT_EQ(c.days, d) << Show(c.from) << " .. " << Show(c.to);
  }
}

TEST(DateArithmetic, GetPeriodRaisesForNonDates) {
  int y, m, d;
  // Neither NaN nor numbers far outside the calendar can be split into year, month and day. The
  // error must come out as the program's own Exception, with its text starting with the routine's
  // label.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), 1e12, -1e12}) {
    try {
      GetPeriod(y, m, d, TDateTime(bad), D(2026, 1, 1));
      ADD_FAILURE() << "no exception for " << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(0u, e.Message().find("Error: [Get Period ] ")) << e.Message();
    }
  }
}

// ---------------------------------------------------------------------------
// Period presets

TEST(PeriodPresets, FirstAndLastDay) {
  using TPeriodFunc = void (*)(TDateTime&, TDateTime&, TDateTime);
  struct Case {
    const char* name;
    TPeriodFunc func;
    TDateTime date, first, last;
  };
  // Weeks run from Monday to Sunday, so Sunday 13 December 2026 closes the week that began on the
  // 7th. Results carry no time of day, even when the given date has one. Next month from 31
  // January must be worked out from the month and not by adding 31 days, which would land in
  // March. The year counted back from 29 February 2024 starts on 28 February 2023, as IncDate
  // gives it.
  const Case cases[] = {
      {"This week (Sunday)", PeriodThisWeek, D(2026, 12, 13), D(2026, 12, 7), D(2026, 12, 13)},
      {"This week (Monday)", PeriodThisWeek, DT(2026, 12, 14, 15, 0, 0), D(2026, 12, 14), D(2026, 12, 20)},
      {"This week (over year end)", PeriodThisWeek, D(2027, 1, 1), D(2026, 12, 28), D(2027, 1, 3)},
      {"This month", PeriodThisMonth, D(2024, 2, 10), D(2024, 2, 1), D(2024, 2, 29)},
      {"This quarter (Q1)", PeriodThisQuarter, D(2026, 3, 31), D(2026, 1, 1), D(2026, 3, 31)},
      {"This quarter (Q2)", PeriodThisQuarter, D(2026, 4, 1), D(2026, 4, 1), D(2026, 6, 30)},
      {"This quarter (Q3)", PeriodThisQuarter, D(2026, 8, 15), D(2026, 7, 1), D(2026, 9, 30)},
      {"This quarter (Q4)", PeriodThisQuarter, D(2026, 12, 13), D(2026, 10, 1), D(2026, 12, 31)},
      {"This year", PeriodThisYear, D(2026, 6, 6), D(2026, 1, 1), D(2026, 12, 31)},
      {"Last month", PeriodLastMonth, D(2026, 3, 31), D(2026, 2, 1), D(2026, 2, 28)},
      {"Last month (January)", PeriodLastMonth, D(2026, 1, 15), D(2025, 12, 1), D(2025, 12, 31)},
      {"Last quarter (Q1)", PeriodLastQuarter, D(2026, 2, 10), D(2025, 10, 1), D(2025, 12, 31)},
      {"Last quarter (Q3)", PeriodLastQuarter, D(2026, 9, 30), D(2026, 4, 1), D(2026, 6, 30)},
      {"Last year", PeriodLastYear, D(2026, 1, 1), D(2025, 1, 1), D(2025, 12, 31)},
      {"Last year (from today)", PeriodLastYearFromToday, D(2024, 2, 29), D(2023, 2, 28), D(2024, 2, 29)},
      {"Next month (31 Jan)", PeriodNextMonth, D(2026, 1, 31), D(2026, 2, 1), D(2026, 2, 28)},
      {"Next month (leap)", PeriodNextMonth, D(2024, 1, 31), D(2024, 2, 1), D(2024, 2, 29)},
      {"Next month (December)", PeriodNextMonth, D(2026, 12, 13), D(2027, 1, 1), D(2027, 1, 31)},
      {"Next quarter (Q4)", PeriodNextQuarter, D(2026, 11, 1), D(2027, 1, 1), D(2027, 3, 31)},
      {"Next quarter (Q2)", PeriodNextQuarter, D(2026, 5, 1), D(2026, 7, 1), D(2026, 9, 30)},
      {"Next year", PeriodNextYear, D(2026, 12, 31), D(2027, 1, 1), D(2027, 12, 31)},
      {"Next year (from today)", PeriodNextYearFromToday, D(2026, 12, 13), D(2026, 12, 13), D(2027, 12, 13)},
  };
  for (const Case& c : cases) {
    TDateTime first, last;
    // The function takes its two results first and the reference date last; both results are
    // overwritten.
    c.func(first, last, c.date);
    EXPECT_EQ(Show(c.first), Show(first)) << c.name;
    EXPECT_EQ(Show(c.last), Show(last)) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Cell references

TEST(CellRefs, ColumnToLetters) {
  struct Case {
    int col;
    bool zeroBased;
    const char* expected;
  };
  // The letters are digits from A = 1 to Z = 26 with no zero, so Z is followed by AA. For 16384
  // the sum is 24 * 676 + 6 * 26 + 4, which gives X, F and D. Zero-based numbers are raised by one
  // first: 701 becomes 702 = 26 * 26 + 26, ZZ. A number before the first column gives empty text.
  const Case cases[] = {{0, true, "A"},        {25, true, "Z"}, {26, true, "AA"},  {701, true, "ZZ"},
                        {702, true, "AAA"},    {1, false, "A"}, {27, false, "AA"}, {52, false, "AZ"},
                        {16384, false, "XFD"}, {0, false, ""},  {-1, true, ""}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, ColumnToLetters(c.col, c.zeroBased)) << c.col;
}

TEST(CellRefs, ParseCellRef) {
  struct Case {
    const char* ref;
    bool zeroBased;
    bool ok;
    int col, row;
    bool colAbs, rowAbs;
    const char* rest;
  };
  // In "$AB$12:C3" the column is 1 * 26 + 2 = 28, both parts are marked absolute, and the unread
  // ":C3" is left for the caller. The row takes in the whole run of digits and minus signs, so
  // "A1-2" fails instead of stopping after A1. Column or row values too large for an int are
  // refused, not wrapped.
  const Case cases[] = {
      {"A1", false, true, 1, 1, false, false, ""},
      {"A1", true, true, 0, 0, false, false, ""},
      {"$AB$12:C3", false, true, 28, 12, true, true, ":C3"},
      {"Z$9", true, true, 25, 8, false, true, ""},
      {"B-3", true, true, 1, -3, false, false, ""}, // only a positive row is made zero-based
      {"", false, false, 0, 0, false, false, ""},
      {"12", false, false, 0, 0, false, false, "12"},     // no column letters
      {"a1", false, false, 0, 0, false, false, "a1"},     // lower case is not a column
      {"A", false, false, 1, 0, false, false, "A"},       // no row
      {"A0", false, false, 1, 0, false, false, "A0"},     // row 0 does not exist
      {"A1-2", false, false, 1, 0, false, false, "A1-2"}, // not an integer
      {"AAAAAAAAAAAAAAAA1", false, false, 0, 0, false, false, "AAAAAAAAAAAAAAAA1"},
      {"A99999999999", false, false, 1, 0, false, false, "A99999999999"},
  };
  for (const Case& c : cases) {
    std::string ref = c.ref;
    // The outputs start with values the plain rows do not expect, so the parser has to set the
    // flags to false itself when there is no dollar sign.
    int col = -7, row = -7;
    bool colAbs = true, rowAbs = true;
    EXPECT_EQ(c.ok, ParseCellRef(ref, col, row, colAbs, rowAbs, c.zeroBased)) << c.ref;
    // For a refused reference only the return value is compared; the other columns of such a row
    // are not checked.
    if (c.ok) {
      EXPECT_EQ(c.col, col) << c.ref;
      EXPECT_EQ(c.row, row) << c.ref;
      EXPECT_EQ(c.colAbs, colAbs) << c.ref;
      EXPECT_EQ(c.rowAbs, rowAbs) << c.ref;
      EXPECT_EQ(c.rest, ref) << c.ref;
    }
  }
}

TEST(CellRefs, NormaliseCellRange) {
  struct Case {
    const char* ref;
    const char* expected;
  };
  // Sheet names and dollar signs are dropped from either corner, and a quoted sheet name may
  // contain blanks. One or two complete corners must use up the whole text; a trailing character,
  // a missing row or a third corner gives an empty result, not a partial range.
  const Case cases[] = {
      {"A1", "A1"},
      {"$B$2", "B2"},
      {"Sheet1!$A$1:$C$10", "A1:C10"},
      {"'My sheet'!AA3:AB4", "AA3:AB4"},
      {"Data!B2:Data!C3", "B2:C3"},
      {"", ""},
      {"A1:", ""},
      {"A1:B", ""},
      {"A1x", ""},
      {"A1:B2:C3", ""},
      {"Sheet1!", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, NormaliseCellRange(c.ref)) << c.ref;
}

// ---------------------------------------------------------------------------
// Host identifiers and versions

TEST(HostIdentifiers, Base64) {
  struct Case {
    const char* text;
    int expected;
  };
  // Digits count 0 to 9, then come ? and @, capitals from 12 and small letters from 38 to 63. The
  // first character weighs most: "1111" is 64 * 64 * 64 + 64 * 64 + 64 + 1. Exactly four
  // characters are needed, so "00001" gives 0 although it ends like "0001". The largest value, for
  // "zzzz", is 16777215.
  const Case cases[] = {
      {"0001", 1},  {"1111", 262144 + 4096 + 64 + 1},
      {"000?", 10}, {"000@", 11},
      {"000A", 12}, {"000Z", 37},
      {"000a", 38}, {"zzzz", 63 * 262144 + 63 * 4096 + 63 * 64 + 63},
      {"00#1", 1}, // a character outside the alphabet counts 0
      {"00001", 0}, {"001", 0},
      {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, Base64IDToInt(c.text)) << c.text;
}

TEST(Versions, IsOlderVersion) {
  struct Case {
    const char* v1;
    const char* v2;
    bool expected;
  };
  // Parts are compared as numbers from left to right, and the first difference decides. Both
  // versions need four parts, or the answer is false either way round. In the row with "x" that
  // part is skipped and the last one decides, 1 against 2. The last row's numbers do not fit 64
  // bits, so converting them to an integer type would not do.
  const Case cases[] = {
      {"2.5.0.2", "2.5.0.10", true},
      {"2.5.0.10", "2.5.0.2", false},
      {"2.5.0.2", "2.5.0.2", false},
      {"1.9.9.9", "2.0.0.0", true},
      {"3.0.0.0", "2.9.9.9", false},
      {"2.5", "2.5.0.10", false},
      {"2.5.0.10", "2.5", false},
      {"2.x.0.1", "2.4.0.2", true},   // a non-numeric part is passed over
      {"2.5.0.01", "2.5.0.1", false}, // equal as numbers
      {"1.0.0.99999999999999999999", "1.0.0.100000000000000000000", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, IsOlderVersion(c.v1, c.v2)) << c.v1 << " vs " << c.v2;
}
