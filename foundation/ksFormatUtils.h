#pragma once
// Text forms of dates, times and numbers. Every routine takes the format
// settings to use; the default is the one global FormatSettings, whose values
// are fixed UK defaults and never read from the process locale, so stored
// files and generated SQL look the same on every machine.

#include "foundation/ksSysUtils.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TFormatSettings {
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dd mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};
  // Index 0 is Sunday, as DayOfWeek - 1.
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
  // A two-digit year is placed in the century that puts it within this many
  // years before the current year (0: always the current century).
  int TwoDigitYearCenturyWindow = 50;
};

// The settings every routine uses unless it is given others.
extern TFormatSettings FormatSettings;

// ---------------------------------------------------------------------------
// Dates and times to text

// Format codes: d dd ddd dddd ddddd (short date) dddddd (long date), m mm mmm
// mmmm (minutes when right after an hour code), yy yyyy, h hh, n nn, s ss,
// z zzz, t (short time) tt (long time), c (short date and long time, the time
// left out at midnight), am/pm a/p ampm, "/" and ":" for the settings'
// separators, text in "..." or '...' copied as it stands. An empty format is "c".
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings = FormatSettings);
std::string DateToStr(TDateTime value, const TFormatSettings& settings = FormatSettings);
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings);
// Short date and long time; the time is left out at midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings);

// ---------------------------------------------------------------------------
// Text to dates and times

// Dates are read in the order of the short date format (day, month, year here)
// with the date separator; a missing year is the current year, a year of one or
// two digits goes through the century window. Times are h[:n[:s[.z]]] with an
// optional AM/PM. Failures raise EConvertError "'<s>' is not a valid date",
// "'<s>' is not a valid time" or "'<s>' is not a valid date and time".
bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& settings = FormatSettings);
bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& settings = FormatSettings);
bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& settings = FormatSettings);
TDateTime StrToDate(std::string_view s, const TFormatSettings& settings = FormatSettings);
TDateTime StrToTime(std::string_view s, const TFormatSettings& settings = FormatSettings);
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& settings = FormatSettings);
TDateTime StrToDateDef(std::string_view s, TDateTime def, const TFormatSettings& settings = FormatSettings);
TDateTime StrToDateTimeDef(std::string_view s, TDateTime def,
                           const TFormatSettings& settings = FormatSettings);

// ---------------------------------------------------------------------------
// Floating-point numbers

// General format with 15 significant digits: "0.1", "-2.5", "1E-5", "1.5E20"
// (exponent form below 0.0001 and from 1E15 on), "NAN", "INF", "-INF".
std::string FloatToStr(double value, const TFormatSettings& settings = FormatSettings);
// FloatToStr by the plain route: the value written with 18 significant digits
// and rounded half up to 15. FloatToStr takes a faster route to the same text;
// this one stays as the yardstick it is checked against.
std::string FloatToStrGeneral(double value, const TFormatSettings& settings = FormatSettings);
// FloatToStr's text written from first on, without allocating; returns its
// end. The text takes at most FloatTextSize characters. AppendFloat adds it
// to out.
constexpr std::size_t FloatTextSize = 32;
char* FloatToChars(char* first, double value, const TFormatSettings& settings = FormatSettings);
void AppendFloat(std::string& out, double value, const TFormatSettings& settings = FormatSettings);

// Picture format: 0 (digit), # (digit if needed), . (decimal separator),
// , (thousands, anywhere before the point), E+ E- e+ e- (exponent), up to three
// sections separated by ";" (positive; negative; zero), text in "..." or '...'
// and any other character copied. An empty format gives FloatToStr.
std::string FormatFloat(std::string_view format, double value,
                        const TFormatSettings& settings = FormatSettings);

// Accepts blanks around, a sign, digits with the decimal separator and an
// optional exponent; no thousands separators. StrToFloat raises EConvertError
// "'<s>' is not a valid floating point value".
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& settings = FormatSettings);
double StrToFloat(std::string_view s, const TFormatSettings& settings = FormatSettings);
double StrToFloatDef(std::string_view s, double def, const TFormatSettings& settings = FormatSettings);

// ---------------------------------------------------------------------------
// Currency: a fixed-point amount held as a 64-bit integer scaled by 10000,
// so four decimal places are exact.

struct Currency {
  int64_t Scaled = 0;
  constexpr Currency() = default;
  // Nearest amount, ties to even, as the platform rounds; raises EConvertError
  // when the value does not fit.
  static Currency FromDouble(double value);
  static constexpr Currency FromScaled(int64_t scaled) {
    Currency c;
    c.Scaled = scaled;
    return c;
  }
  double ToDouble() const { return static_cast<double>(Scaled) / 10000.0; }
  friend constexpr bool operator==(Currency a, Currency b) { return a.Scaled == b.Scaled; }
  friend constexpr auto operator<=>(Currency a, Currency b) { return a.Scaled <=> b.Scaled; }
};

// General form: as few decimals as needed, "12.5", "-0.0001", "3".
std::string CurrToStr(Currency value, const TFormatSettings& settings = FormatSettings);
// As TryStrToFloat, then rounded to four decimals; StrToCurr raises
// EConvertError "'<s>' is not a valid floating point value".
bool TryStrToCurr(std::string_view s, Currency& value, const TFormatSettings& settings = FormatSettings);
Currency StrToCurr(std::string_view s, const TFormatSettings& settings = FormatSettings);

// ---------------------------------------------------------------------------
// Pictures read once for many values
//
// A writer that formats every value of many rows reads its pictures once and
// appends each value's text straight to its output, without temporary
// strings. Both take the settings as they are when made; the settings must
// outlive them.

// Append writes what FormatFloat(format, value, settings) returns.
class TFloatPicture {
public:
  explicit TFloatPicture(std::string_view format, const TFormatSettings& settings = FormatSettings);
  void Append(std::string& out, double value) const;
  // The same text as Append(out, static_cast<double>(value)).
  void AppendInteger(std::string& out, int64_t value) const;

private:
  // A section of digit places, thousands and a decimal point only: written
  // here; any other section is left to FormatFloat.
  struct TSection {
    bool Plain = false;
    int DigitsAfterPoint = 0;
    int ZerosBeforePoint = 0;
    int ZerosAfterPoint = 0;
    bool Thousands = false;
    double Scale = 1;  // 10 to the power DigitsAfterPoint
    uint64_t Unit = 1; // the same as a whole number
  };
  const TSection& SectionFor(bool negative) const {
    return negative && FOwnNegativeSection ? FSections[1] : FSections[0];
  }
  // Appends the digits of a plain section: the integer and the section's
  // decimals (fraction holds DigitsAfterPoint of them).
  void AppendDigits(std::string& out, const TSection& section, uint64_t integer, uint64_t fraction,
                    bool minus) const;

  std::string FFormat;
  const TFormatSettings& FSettings;
  TSection FSections[2];
  bool FOwnNegativeSection = false;
  // The text of zero and of every value that rounds to zero.
  std::string FZeroText;
};

// Append writes what FormatDateTime(format, value, settings) returns, raising
// as it does for a value that is no date.
class TDateTimePicture {
public:
  explicit TDateTimePicture(std::string_view format, const TFormatSettings& settings = FormatSettings);
  void Append(std::string& out, TDateTime value) const;

private:
  enum class TCode : uint8_t {
    Text,
    Year2,
    Year4,
    Month,
    MonthShortName,
    MonthLongName,
    Day,
    DayShortName,
    DayLongName,
    Hour,
    Hour12,
    Minute,
    Second,
    MilliSecond,
    AmPm,          // Text when before noon, Text2 after
    SkipAtMidnight // skips the next Width steps when the time is 00:00:00
  };
  struct TStep {
    TCode Code = TCode::Text;
    int Width = 0;
    std::string Text, Text2;
  };
  struct TCompiler;
  void AddText(std::string_view text);

  const TFormatSettings& FSettings;
  std::vector<TStep> FSteps;
  // Steps that text added later is not joined to.
  std::size_t FSealedSteps = 0;
  bool FUsesTime = false;
};
