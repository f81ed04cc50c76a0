/*
 * Converts dates, times, cell references, identifiers and versions between typed values and text,
 * and does calendar arithmetic. Dates are split into year, month and day, changed or formatted as
 * integers, and encoded again; month and quarter moves share one month-shifting helper. Parsers
 * check the shape of a text first and leave the calendar check to the encode routines. Unreadable
 * input mostly comes back as NoDate, a null Variant, an empty text or false, while date arithmetic
 * that leaves the calendar raises. Separators and month names for display come from the shared
 * FormatSettings.
 */
#include "foundation/ksParseData.h"

#include "foundation/ksFormatUtils.h"
#include "foundation/ksStringFuncs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Zero-padded decimal of a fixed width, for the fixed literal patterns.
std::string Pad(int value, int width) {
  // Holds any int with its sign. snprintf cuts a wider result off instead of writing past the end.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A field of digits only (at most 9 of them, so it fits an int).
bool ReadDigits(std::string_view s, int& value) {
  // Nine digits reach 999999999, below the int limit of 2147483647. When the length is refused,
  // value is left untouched; when a later character is refused, it holds the digits read so far.
  if (s.empty() || s.size() > 9) return false;
  value = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The range the calendar routines can decode: 1 Jan 0001 .. 31 Dec 9999.
bool IsCalendarValue(TDateTime dt) {
  return IsCalendarDateTime(dt);
}

// Only the exact values count: 0 with a time of day, such as 0.5, is not a null date.
bool IsNullDate(TDateTime d) {
  return d.Val == 0.0 || d.Val == NoDate.Val;
}

struct TYMD {
  int Year, Month, Day;
};

TYMD Decode(TDateTime d) {
  TYMD r{};
  DecodeDate(d, r.Year, r.Month, r.Day);
  return r;
}

struct THMS {
  int Hour, Min, Sec, MSec;
};

THMS DecodeHMS(TDateTime d) {
  THMS r{};
  DecodeTime(d, r.Hour, r.Min, r.Sec, r.MSec);
  return r;
}

TDateTime MonthStart(int year, int month) {
  return EncodeDate(year, month, 1);
}
TDateTime MonthEnd(int year, int month) {
  return EncodeDate(year, month, DaysInAMonth(year, month));
}

// Year and month moved by a number of months (any sign).
void ShiftMonth(int& year, int& month, int64_t delta) {
  // Months are counted on one line from year 0, so a shift is a plain addition. January 2024 less
  // one month: 2024 * 12 + 0 - 1 = 24287, which is year 2023 with 11 left over, so December.
  int64_t index = int64_t(year) * 12 + (month - 1) + delta;
  // C++ division rounds toward zero, so a negative index is rounded down by hand to keep the
  // leftover month between 0 and 11. Index -1 gives year -1 and leftover 11.
  int64_t y = index >= 0 ? index / 12 : -((-index + 11) / 12);
  year = static_cast<int>(y);
  month = static_cast<int>(index - y * 12) + 1;
}

void MonthPeriod(TDateTime& first, TDateTime& last, TDateTime date, int monthDelta) {
  TYMD d = Decode(date);
  ShiftMonth(d.Year, d.Month, monthDelta);
  // The date was passed by value and decoded already, so a caller may use one variable for both
  // date and first.
  first = MonthStart(d.Year, d.Month);
  last = MonthEnd(d.Year, d.Month);
}

void QuarterPeriod(TDateTime& first, TDateTime& last, TDateTime date, int quarterDelta) {
  TYMD d = Decode(date);
  // First month of the quarter: August gives 7 / 3 * 3 + 1 = 7, July.
  int month = (d.Month - 1) / 3 * 3 + 1;
  // A shift by whole quarters lands on a quarter's first month again, so month + 2 below never
  // passes 12.
  ShiftMonth(d.Year, month, int64_t(quarterDelta) * 3);
  first = MonthStart(d.Year, month);
  last = MonthEnd(d.Year, month + 2);
}

void YearPeriod(TDateTime& first, TDateTime& last, TDateTime date, int yearDelta) {
  int year = Decode(date).Year + yearDelta;
  first = EncodeDate(year, 1, 1);
  last = EncodeDate(year, 12, 31);
}

// Gives one part more than there are delimiters, so an empty text yields a single empty part and
// "A1:" yields "A1" and "". The parts are views into s, which must outlive them.
std::vector<std::string_view> SplitAt(std::string_view s, char delim) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(delim, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

bool IsDigitText(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// Compares two digit texts as numbers of any length.
int CompareDigitTexts(std::string_view a, std::string_view b) {
  // The last digit is kept, so "000" becomes "0" and not an empty text.
  while (a.size() > 1 && a.front() == '0')
    a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0')
    b.remove_prefix(1);
  // Without leading zeros the longer text is the larger number; at equal length character order is
  // numeric order. "010" against "9" becomes "10" against "9" and gives 1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// Eight characters forming a number, as integer dates are kept as texts. A sign
// or a decimal point cannot stand in a date, so only digits pass.
bool IsIntDateText(std::string_view s) {
  return s.size() == 8 && IsNumeric(s) && IsDigitText(s);
}

} // namespace

// ---------------------------------------------------------------------------
// SQL quoting

std::string EscapeSQLQuotes(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\'' || c == '"')
      r += "''";
    else
      r += c;
  }
  return r;
}

std::string QuoteSQLStringOrNull(std::string_view s) {
  // Here and in the double-quoted form an empty text becomes the bare word NULL, not an empty
  // literal.
  if (s.empty()) return "NULL";
  return QuotedStr(s);
}

std::string DoubleQuoteSQLStringOrNull(std::string_view s) {
  if (s.empty()) return "NULL";
  // No double quote is left inside after the escape: a"b is written as "a''b".
  return "\"" + EscapeSQLQuotes(s) + "\"";
}

// ---------------------------------------------------------------------------
// SQL date literals

std::string DateToSQLLiteral(int dbType, TDateTime date) {
  if (IsNullDate(date)) return "NULL";
  TYMD d = Decode(date);
  const std::string y = Pad(d.Year, 4), m = Pad(d.Month, 2), dd = Pad(d.Day, 2);
  // The number picks the server's date layout. 12 March 2024 is '03/12/2024' for 1 and 3,
  // '20240312' for 2, '2024-03-12' for 4, '12.03.2024' for 5 and '12/03/2024' for numbers without
  // a case. For 0 it is an ODBC escape with a leading space.
  switch (dbType) {
  case 0:
    return " {d '" + y + "-" + m + "-" + dd + "'}";
  case 1:
  case 3:
    return "'" + m + "/" + dd + "/" + y + "'";
  case 2:
    return "'" + y + m + dd + "'";
  case 4:
    return "'" + y + "-" + m + "-" + dd + "'";
  case 5:
    return "'" + dd + "." + m + "." + y + "'";
  default:
    return "'" + dd + "/" + m + "/" + y + "'";
  }
}

std::string DateTimeToSQLLiteral(int dbType, TDateTime dateTime) {
  if (IsNullDate(dateTime)) return "NULL";
  TYMD d = Decode(dateTime);
  THMS t = DecodeHMS(dateTime);
  const std::string y = Pad(d.Year, 4), m = Pad(d.Month, 2), dd = Pad(d.Day, 2);
  const std::string hn = Pad(t.Hour, 2) + ":" + Pad(t.Min, 2);
  const std::string hns = hn + ":" + Pad(t.Sec, 2);
  switch (dbType) {
  case 1:
  case 3:
    // Types 1 and 3 carry hours and minutes only, so the seconds are lost here.
    return "'" + m + "/" + dd + "/" + y + " " + hn + "'";
  case 2:
    return "'" + y + m + dd + " " + hns + "'";
  case 4:
    return "'" + y + "-" + m + "-" + dd + " " + hns + "'";
  case 5:
    return "'" + dd + "." + m + "." + y + " " + hns + "'";
  default: // the ODBC escape and dd/mm/yyyy carry the date only
    return DateToSQLLiteral(dbType, dateTime);
  }
}

TDateTime SQLLiteralToDate(std::string_view text, int dbType) {
  std::string s;
  // The quotes go first so that the positions below count from the first character of the date.
  for (char c : text)
    if (c != '\'') s += c;
  // Eight characters is the shortest layout, yyyymmdd.
  if (s.size() < 8) return NoDate;
  // 1-based start positions of year, month and day.
  int yearAt, monthAt, dayAt, yearLen = 4;
  // Fields are taken by position and the separators between them are not checked. For type 4,
  // "2024-03-12" has its year at 1, month at 6 and day at 9; a time after the date is ignored.
  switch (dbType) {
  case 1:
  case 3:
    monthAt = 1, dayAt = 4, yearAt = 7;
    break;
  case 2:
    yearAt = 1, monthAt = 5, dayAt = 7;
    break;
  case 4:
    yearAt = 1, monthAt = 6, dayAt = 9;
    break;
  default:
    dayAt = 1, monthAt = 4, yearAt = 7;
    break;
  }
  int year, month, day;
  TDateTime result;
  // The tests run left to right and stop at the first failure, so the encode sees only fields that
  // were read.
  if (!ReadDigits(Copy(s, yearAt, yearLen), year) || !ReadDigits(Copy(s, monthAt, 2), month) ||
      !ReadDigits(Copy(s, dayAt, 2), day) || !TryEncodeDate(year, month, day, result))
    return NoDate;
  return result;
}

// ---------------------------------------------------------------------------
// ISO date-times

std::string DateTimeToISO(TDateTime dt) {
  // Milliseconds are decoded but not written, so a round trip through the text loses them.
  TYMD d = Decode(dt);
  THMS t = DecodeHMS(dt);
  return Pad(d.Year, 4) + "-" + Pad(d.Month, 2) + "-" + Pad(d.Day, 2) + "T" + Pad(t.Hour, 2) + ":" +
         Pad(t.Min, 2) + ":" + Pad(t.Sec, 2);
}

TDateTime ISOToDateTime(std::string_view s) {
  std::size_t t = s.find('T');
  // The "T" is required: a date alone, such as "2024-03-12", gives NoDate. Use ISODateTextToDate
  // for that form.
  if (t == std::string_view::npos || s == NoDateISOText) return NoDate;
  TDateTime dt;
  if (!ParseISODatePart(s.substr(0, t), dt)) return NoDate;
  // The result is deliberately left untested here: with a readable date and an unreadable time,
  // the value from the date part is returned.
  ParseISOTimePart(s.substr(t + 1), dt);
  return dt;
}

bool MatchesDigitMask(std::string_view s, std::string_view mask) {
  if (s.size() != mask.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '9' in the mask stands for any digit; every other mask character must appear as it is.
    if (mask[i] == '9' ? !IsDigit(s[i]) : s[i] != mask[i]) return false;
  }
  return true;
}

bool ParseISODatePart(std::string_view s, TDateTime& dt) {
  int year, month, day;
  // The masks have already proved these fields to be digits, so the ReadDigits results need no
  // test.
  if (MatchesDigitMask(s, "9999-99-99")) {
    ReadDigits(s.substr(0, 4), year);
    ReadDigits(s.substr(5, 2), month);
    ReadDigits(s.substr(8, 2), day);
  } else if (MatchesDigitMask(s, "99999999")) {
    ReadDigits(s.substr(0, 4), year);
    ReadDigits(s.substr(4, 2), month);
    ReadDigits(s.substr(6, 2), day);
  } else {
    return false;
  }
  TDateTime date;
  if (year == 0 || month == 0 || !TryEncodeDate(year, month, day, date)) return false;
  // Only the date is replaced and the time already in dt stays. On failure dt is not touched.
  dt = ComposeDateTime(date, TimeOf(dt));
  return true;
}

bool ParseISOTimePart(std::string_view s, TDateTime& dt) {
  int msec = 0;
  bool hasFraction = false;
  std::size_t dot = s.find('.');
  if (dot != std::string_view::npos) {
    if (!ReadDigits(s.substr(dot + 1), msec)) return false;
    // Remembered because a fraction is accepted only after seconds: "12:30:15.250" is read,
    // "12:30.250" is refused.
    hasFraction = true;
    s = s.substr(0, dot);
  }
  int hour, min, sec = 0;
  if (MatchesDigitMask(s, "99:99:99")) {
    ReadDigits(s.substr(0, 2), hour);
    ReadDigits(s.substr(3, 2), min);
    ReadDigits(s.substr(6, 2), sec);
  } else if (MatchesDigitMask(s, "999999")) {
    ReadDigits(s.substr(0, 2), hour);
    ReadDigits(s.substr(2, 2), min);
    ReadDigits(s.substr(4, 2), sec);
  } else if (MatchesDigitMask(s, "99:99") && !hasFraction) {
    ReadDigits(s.substr(0, 2), hour);
    ReadDigits(s.substr(3, 2), min);
  } else if (MatchesDigitMask(s, "9999") && !hasFraction) {
    ReadDigits(s.substr(0, 2), hour);
    ReadDigits(s.substr(2, 2), min);
  } else {
    return false;
  }
  TDateTime time;
  if (!TryEncodeTime(hour, min, sec, msec, time)) return false;
  // The counterpart of the date part: the date in dt stays and only the time is replaced, so the
  // two parsers can run one after the other on the same value.
  dt = ComposeDateTime(DateOf(dt), time);
  return true;
}

TDateTime ISODateTextToDate(std::string_view s) {
  // Without its hyphens the text follows the integer-date rules, zero parts included: "2024-03-00"
  // gives 1 March 2024.
  Variant date = IntDateStrToDateVar(StringReplace(s, "-", "", rfReplaceAll));
  return date.IsNull() ? NoDate : date.AsDateTime();
}

// ---------------------------------------------------------------------------
// Integer dates and display

int DateToIntDate(TDateTime d) {
  TYMD r = Decode(d);
  // 12 March 2024 becomes 20240000 + 300 + 12 = 20240312. The order of the numbers is the order of
  // the dates, and the time of day is dropped.
  return r.Year * 10000 + r.Month * 100 + r.Day;
}

Variant IntDateStrToDateVar(std::string_view s) {
  if (!IsIntDateText(s)) return Null();
  int year, month, day;
  ReadDigits(s.substr(0, 4), year);
  ReadDigits(s.substr(4, 2), month);
  ReadDigits(s.substr(6, 2), day);
  TDateTime date;
  // A zero month or day marks a partial date and counts as the first one: "20240300" gives 1 March
  // 2024 and "20240000" gives 1 January 2024. The display routine shows such dates without the
  // missing parts.
  if (!TryEncodeDate(year, month == 0 ? 1 : month, day == 0 ? 1 : day, date)) return Null();
  return Variant(date);
}

namespace {
// The eight-digit text of an integer date: a year before 1000 has leading zeros
// (DateToIntDate of 12 March 229 is 2290312, "02290312").
std::string IntDateText(int64_t n) {
  // Padding stops at seven digits, as eight need none. Negative or longer numbers go through
  // unpadded and then fail the eight-digit test of the callers.
  return n >= 0 && n < 10000000 ? Pad(static_cast<int>(n), 8) : IntToStr(n);
}
} // namespace

TDateTime IntDateToDate(int64_t n) {
  Variant date = IntDateStrToDateVar(IntDateText(n));
  return date.IsNull() ? NoDate : date.AsDateTime();
}

std::string IntDateToDisplayText(int64_t n) {
  return IntDateStrToDisplayText(IntDateText(n));
}

std::string IntDateStrToDisplayText(std::string_view s) {
  if (!IsIntDateText(s)) return "";
  const std::string_view year = s.substr(0, 4), month = s.substr(4, 2), day = s.substr(6, 2);
  // A zero day shortens the text to month name and year, and a zero month as well leaves the year:
  // "20240300" shows March's short name and 2024, "20240000" shows 2024.
  if (day != "00") {
    const char sep = FormatSettings.DateSeparator;
    return std::string(day) + sep + std::string(month) + sep + std::string(year);
  }
  if (month == "00") return std::string(year);
  int m;
  ReadDigits(month, m);
  if (m > 12) return ""; // no such month to name
  // The month is 1 to 12 by now, as "00" and values above 12 have returned, so the index stays
  // within the names.
  return FormatSettings.ShortMonthNames[m - 1] + " " + std::string(year);
}

std::string DateToQuotedDMY(TDateTime d) {
  TYMD r = Decode(d);
  return "'" + Pad(r.Day, 2) + "/" + Pad(r.Month, 2) + "/" + Pad(r.Year, 4) + "'";
}

Variant StrToDateTimeVar(std::string_view s) {
  if (s.empty()) return Null();
  TDateTime value;
  // Dots become slashes first, so "12.03.2024" is read just as "12/03/2024" is.
  if (!TryStrToDateTime(StringReplace(s, ".", "/", rfReplaceAll), value)) return Null();
  return Variant(value);
}

Variant StrToIntVar(std::string_view s) {
  int64_t value;
  if (s.empty() || !TryStrToInt(s, value)) return Null();
  return Variant(static_cast<long long>(value));
}

TDateTime VariantToDate(const Variant& v) {
  // Tested before the conversion, so a missing value becomes NoDate without asking the Variant for
  // a date.
  if (v.IsEmpty() || v.IsNull()) return NoDate;
  TDateTime value = v.AsDateTime();
  return value.Val == NoDate.Val ? NoDate : value;
}

bool IsValidDate(std::string_view s) {
  const char sep = FormatSettings.DateSeparator;
  int separators = 0;
  for (char c : s) {
    if (c == sep)
      ++separators;
    else if (!IsDigit(c))
      return false;
  }
  TDateTime value;
  // Exactly two separators are required, which refuses an empty text and a day and month without a
  // year before the calendar check runs.
  return separators == 2 && TryStrToDate(s, value);
}

int64_t DateTimeToMinutes(TDateTime dt) {
  CheckCalendarDateTime(dt);
  THMS t = DecodeHMS(dt);
  int64_t minutes = int64_t(t.Hour) * 60 + t.Min;
  // The time of day takes the sign of the value so that both parts count in the same direction:
  // day -1 with a time of 06:00 gives -1440 - 360 = -1800. Seconds are dropped.
  return static_cast<int64_t>(std::trunc(dt.Val)) * 1440 + (dt.Val < 0 ? -minutes : minutes);
}

std::string BoolToYesNo(bool b) {
  return b ? "Yes" : "No";
}
std::string BoolToTrueFalse(bool b) {
  return b ? "True" : "False";
}
std::string BoolToYN(bool b) {
  return b ? "Y" : "N";
}
bool YesNoToBool(std::string_view s) {
  // Only a capital "Y" in first place counts: "Y" and "Yes" are true; "y", "True" and an empty
  // text are false.
  return !s.empty() && s[0] == 'Y';
}
bool IntToBool(int64_t n) {
  return n != 0;
}

// ---------------------------------------------------------------------------
// Date arithmetic

TDateTime IncDate(int n, std::string_view unit, TDateTime date) {
  // Widened before the multiplication by 7, which could overflow an int.
  int64_t count = n;
  if (unit == "W") {
    count *= 7;
    unit = "D";
  }
  if (unit == "D") {
    CheckCalendarDateTime(date);
    // Day and week moves add to the value and so keep the time of day. Month and year moves encode
    // a new date from year, month and day, and lose it.
    const TDateTime result(date.Val + double(count));
    if (!IsCalendarDateTime(result)) throw EConvertError("Invalid argument to date encode");
    return result;
  }
  if (unit == "M") {
    // The day is kept where the target month has it: 15 March plus one month is 15 April, while 31
    // March plus one month is 30 April.
    TYMD d = Decode(date);
    ShiftMonth(d.Year, d.Month, count);
    if (d.Day > DaysInAMonth(d.Year, d.Month)) d.Day = d.Month == 2 ? 28 : 30;
    return EncodeDate(d.Year, d.Month, d.Day);
  }
  if (unit == "Y") {
    TYMD d = Decode(date);
    int64_t year = d.Year + count;
    // Tested on the wide value, so the narrowing casts below only see years 1 to 9999.
    if (year < 1 || year > 9999) throw EConvertError("Invalid argument to date encode");
    // 29 February 2024 plus one year is 28 February 2025.
    if (d.Month == 2 && d.Day == 29 && !IsLeapYear(static_cast<int>(year))) d.Day = 28;
    return EncodeDate(static_cast<int>(year), d.Month, d.Day);
  }
  // An unknown unit leaves the date as it is, without an error. The units are capital letters, so
  // "d" is unknown too.
  return date;
}

namespace {

// The count negated, refused when it moves a date further than the calendar
// reaches (1 Jan 0001 to 31 Dec 9999): most is the furthest move in the unit.
int NegatedCount(int n, int most, const char* unit) {
  // The limits come before the negation, which would overflow for the lowest int. A negative count
  // within them is allowed and moves the date forward.
  if (n < -most || n > most)
    throw EConvertError(std::to_string(n) + " " + unit + " is outside the range a date can move (" +
                        std::to_string(most) + " " + unit + " either way)");
  return -n;
}

} // namespace

TDateTime DateMinusYears(int n, TDateTime date) {
  return IncDate(NegatedCount(n, 9998, "years"), "Y", date);
}
TDateTime DateMinusMonths(int n, TDateTime date) {
  // From January of year 1 to December of 9999 is 9998 whole years and 11 months, 119987 months.
  return IncDate(NegatedCount(n, 9998 * 12 + 11, "months"), "M", date);
}
TDateTime DateMinusWeeks(int n, TDateTime date) {
  // The day limit in whole weeks: 3652058 / 7 = 521722.
  return IncDate(NegatedCount(n, 3652058 / 7, "weeks"), "W", date);
}
TDateTime DateMinusDays(int n, TDateTime date) {
  return IncDate(NegatedCount(n, 3652058, "days"), "D", date);
}

TDateTime DateMinusYMD(int years, int months, int days, TDateTime date) {
  // Years go first, then months, then days, and the order shows in the result: 31 May 2023 less
  // one month and one day passes 30 April and ends on 29 April, while taking the day first would
  // end on 30 April.
  return DateMinusDays(days, DateMinusMonths(months, DateMinusYears(years, date)));
}

TDateTime FirstDayOfMonth(TDateTime d) {
  TYMD r = Decode(d);
  return MonthStart(r.Year, r.Month);
}

TDateTime LastDayOfMonth(TDateTime d) {
  TYMD r = Decode(d);
  return MonthEnd(r.Year, r.Month);
}

int DaysInMonth(int month, int year) {
  return DaysInAMonth(year, month);
}

int DayOfWeekMondayFirst(TDateTime d) {
  // Turns a count where Sunday is 1 into one where Monday is 1: Monday (2 + 5) % 7 + 1 = 1, Sunday
  // (1 + 5) % 7 + 1 = 7.
  return (DayOfWeek(d) + 5) % 7 + 1;
}

void GetPeriod(int& years, int& months, int& days, TDateTime fromDate, TDateTime toDate) {
  try {
    if (!IsCalendarValue(fromDate) || !IsCalendarValue(toDate))
      throw EConvertError("Invalid argument to date decode");
    TYMD from = Decode(fromDate), to = Decode(toDate);
    // The end day comes before the start day, so a month is borrowed. From 15 January to 10 March
    // 2024 the month before the end has 29 days: 29 + 10 - 15 = 24 days, with 1 month left.
    if (to.Day < from.Day) {
      int prevYear = to.Year, prevMonth = to.Month;
      ShiftMonth(prevYear, prevMonth, -1);
      const int prevDays = DaysInAMonth(prevYear, prevMonth);
      // A start day that the month before the end lacks counts as that month's
      // last day, so the day count never goes negative.
      days = prevDays + to.Day - std::min(from.Day, prevDays);
      // Pays for the borrowed month by moving the start on by one; a December start rolls into
      // January of the next year.
      ShiftMonth(from.Year, from.Month, 1);
    } else {
      days = to.Day - from.Day;
    }
    months = to.Month - from.Month;
    if (months < 0) {
      // Borrows a year in the same way: November 2023 to February 2024 gives 2 - 11 + 12 = 3
      // months, and the raised start year leaves 0 years.
      months += 12;
      ++from.Year;
    }
    years = to.Year - from.Year;
    if (years < 0) years = 0;
  } catch (const std::exception& e) {
    throw Exception("Error: [Get Period ] " + std::string(e.what()));
  }
}

// ---------------------------------------------------------------------------
// Period presets

void PeriodThisWeek(TDateTime& first, TDateTime& last, TDateTime date) {
  // Steps back to Monday from midnight of the date: Wednesday is day 3, so 2 days are taken off.
  // The last day is that week's Sunday, also at midnight.
  first = TDateTime(DateOf(date).Val - (DayOfWeekMondayFirst(date) - 1));
  last = TDateTime(first.Val + 6);
}

void PeriodThisMonth(TDateTime& first, TDateTime& last, TDateTime date) {
  MonthPeriod(first, last, date, 0);
}
void PeriodThisQuarter(TDateTime& first, TDateTime& last, TDateTime date) {
  QuarterPeriod(first, last, date, 0);
}
void PeriodThisYear(TDateTime& first, TDateTime& last, TDateTime date) {
  YearPeriod(first, last, date, 0);
}
void PeriodLastMonth(TDateTime& first, TDateTime& last, TDateTime date) {
  MonthPeriod(first, last, date, -1);
}
void PeriodLastQuarter(TDateTime& first, TDateTime& last, TDateTime date) {
  QuarterPeriod(first, last, date, -1);
}
void PeriodLastYear(TDateTime& first, TDateTime& last, TDateTime date) {
  YearPeriod(first, last, date, -1);
}

void PeriodLastYearFromToday(TDateTime& first, TDateTime& last, TDateTime date) {
  first = IncDate(-1, "Y", date);
  // The end is the date as given, time of day included, while the start has lost its time in the
  // year move. Both ends fall on the same day of the year, except that 29 February may start from
  // the 28th.
  last = date;
}

void PeriodNextMonth(TDateTime& first, TDateTime& last, TDateTime date) {
  MonthPeriod(first, last, date, 1);
}
void PeriodNextQuarter(TDateTime& first, TDateTime& last, TDateTime date) {
  QuarterPeriod(first, last, date, 1);
}
void PeriodNextYear(TDateTime& first, TDateTime& last, TDateTime date) {
  YearPeriod(first, last, date, 1);
}

void PeriodNextYearFromToday(TDateTime& first, TDateTime& last, TDateTime date) {
  first = date;
  last = IncDate(1, "Y", date);
}

// ---------------------------------------------------------------------------
// Spreadsheet cell references

std::string ColumnToLetters(int col, bool zeroBased) {
  // Widened first, so adding 1 to the highest int does not overflow. Zero and negative columns
  // give an empty text.
  int64_t n = int64_t(col) + (zeroBased ? 1 : 0); // 1-based from here
  std::string letters;
  while (n > 0) {
    // The letters have no zero digit, so 1 is taken off before each division. Column 28: 27 % 26 =
    // 1 is "B", then 27 / 26 = 1 less 1 is 0, "A", giving "AB".
    --n;
    letters.insert(letters.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return letters;
}

bool ParseCellRef(std::string& ref, int& col, int& row, bool& colAbsolute, bool& rowAbsolute,
                  bool zeroBased) {
  // The results are reset first. On failure ref keeps its text, but col and the absolute flags may
  // already hold what was read, so they count only when the result is true.
  col = 0;
  row = 0;
  colAbsolute = false;
  rowAbsolute = false;
  if (ref.empty()) return false;

  std::size_t i = 0;
  if (ref[i] == '$') {
    colAbsolute = true;
    ++i;
  }
  int64_t column = 0;
  std::size_t letters = i;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    column = column * 26 + (ref[i] - 'A' + 1);
    // Tested after each letter, so a long run of letters stops before the wide value can overflow.
    // "AB" gives 1 * 26 + 2 = 28.
    if (column > INT32_MAX) return false;
    ++i;
  }
  if (i == letters) return false;
  col = static_cast<int>(zeroBased ? column - 1 : column);

  if (i < ref.size() && ref[i] == '$') {
    rowAbsolute = true;
    ++i;
  }
  std::size_t digits = i;
  // A minus sign is collected with the digits so that negative rows reach the conversion. A
  // misplaced one, as in "1-2", fails there and the reference is refused.
  while (i < ref.size() && (IsDigit(ref[i]) || ref[i] == '-'))
    ++i;
  if (i == digits) return false;
  int64_t value;
  if (!TryStrToInt(std::string_view(ref).substr(digits, i - digits), value) || value < INT32_MIN ||
      value > INT32_MAX)
    value = 0;
  if (value == 0) return false;
  // Only the characters read are removed, and only on success: "$A$5:B7" leaves ":B7" for the
  // caller to go on with.
  ref.erase(0, i);
  // Only a positive row is moved to counting from 0, so row 5 becomes 4 and a negative row stays
  // as it is.
  row = static_cast<int>(zeroBased && value > 0 ? value - 1 : value);
  return true;
}

std::string NormaliseCellRange(std::string_view ref) {
  std::vector<std::string_view> parts = SplitAt(ref, ':');
  if (parts.size() > 2) return "";
  std::string result;
  for (std::string_view part : parts) {
    // Drops a sheet name up to the last "!", and the rewrite below drops the "$" signs:
    // "Sheet1!$A$1:B5" becomes "A1:B5".
    std::size_t bang = part.rfind('!');
    std::string cell(bang == std::string_view::npos ? part : part.substr(bang + 1));
    int col, row;
    bool colAbsolute, rowAbsolute;
    // Text left over after the reference makes the whole range unreadable, as does either cell
    // failing to parse.
    if (!ParseCellRef(cell, col, row, colAbsolute, rowAbsolute, false) || !cell.empty()) return "";
    if (!result.empty()) result += ":";
    result += ColumnToLetters(col, false) + IntToStr(row);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Host identifiers

int Base64Digit(char c) {
  // The values run 1 to 9, then 10 and 11 for "?" and "@", 12 to 37 for capitals and 38 to 63 for
  // small letters. "0" and characters outside the set both end as 0.
  if (c >= '1' && c <= '9') return c - '0';
  if (c == '?') return 10;
  if (c == '@') return 11;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 12;
  if (c >= 'a' && c <= 'z') return c - 'a' + 38;
  return 0;
}

int Base64IDToInt(std::string_view s) {
  if (s.size() != 4) return 0;
  // Four base-64 digits, the highest first, weighted 64 cubed, 64 squared, 64 and 1. "0010" gives
  // 64, and the largest result, 16777215, fits an int. A text of another length gives 0, just as
  // "0000" does.
  return Base64Digit(s[0]) * 262144 + Base64Digit(s[1]) * 4096 + Base64Digit(s[2]) * 64 + Base64Digit(s[3]);
}

// ---------------------------------------------------------------------------
// Versions

bool IsOlderVersion(std::string_view v1, std::string_view v2) {
  std::vector<std::string_view> a = SplitAt(v1, '.'), b = SplitAt(v2, '.');
  if (a.size() != 4 || b.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // A part that is not all digits on either side is passed over, and the next part decides.
    if (!IsDigitText(a[i]) || !IsDigitText(b[i])) continue;
    int c = CompareDigitTexts(a[i], b[i]);
    if (c != 0) return c < 0;
  }
  return false;
}
