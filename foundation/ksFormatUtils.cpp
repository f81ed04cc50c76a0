#include "foundation/ksFormatUtils.h"

#include "foundation/ksStringFuncs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

TFormatSettings FormatSettings;

namespace {

// ---------------------------------------------------------------------------
// Decimal digits of a double, as the platform produces them: the value is first
// written with 18 significant digits (its extended precision), then rounded
// half away from zero to the digits asked for. Value = 0.Digits x 10^Exponent;
// no Digits means zero.

struct TDecimal {
  bool Negative = false;
  int Exponent = 0;
  std::string Digits;
};

constexpr int kNoDecimalLimit = 9999;

TDecimal FloatToDecimal(double value, int precision, int decimals) {
  TDecimal result;
  result.Negative = std::signbit(value);
  if (value == 0.0) return result;
  // The correctly rounded 18 significant digits, as "%.17e" writes them;
  // to_chars is several times quicker than the printf family, which matters
  // to exports that format every value of a million rows.
  char buffer[64];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer - 1, std::fabs(value), std::chars_format::scientific, 17);
  *written.ptr = '\0';
  // buffer: d.ddddddddddddddddde[+-]XX
  std::string digits;
  digits += buffer[0];
  const char* p = buffer + 2;
  while (*p >= '0' && *p <= '9')
    digits += *p++;
  int exponent = std::atoi(p + 1) + 1;

  int keep = precision;
  if (decimals != kNoDecimalLimit && exponent + decimals < keep) keep = exponent + decimals;
  if (keep > static_cast<int>(digits.size())) keep = static_cast<int>(digits.size());
  if (keep < 0) {
    result.Negative = false;
    return result;
  }
  bool roundUp = keep < static_cast<int>(digits.size()) && digits[keep] >= '5';
  digits.resize(keep);
  if (roundUp) {
    int i = keep - 1;
    while (i >= 0 && digits[i] == '9')
      digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exponent;
      if (keep == 0) digits.assign(1, '1');
    }
  }
  while (!digits.empty() && digits.back() == '0')
    digits.pop_back();
  if (digits.empty()) {
    result.Negative = false;
    return result;
  }
  result.Exponent = exponent;
  result.Digits = std::move(digits);
  return result;
}

// Appends the value in decimal with zeros in front up to width digits, as
// "%0*lld" writes it (the sign counts towards the width), without a
// temporary string.
void AppendPadded(std::string& out, int64_t value, int width) {
  char digits[24];
  int count = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += '-';
  const int zeros = width - count - (value < 0 ? 1 : 0);
  if (zeros > 0) out.append(static_cast<std::size_t>(zeros), '0');
  char text[24];
  for (int i = 0; i < count; ++i)
    text[i] = digits[count - 1 - i];
  out.append(text, static_cast<std::size_t>(count));
}

std::string Pad(int64_t value, int width) {
  std::string result;
  AppendPadded(result, value, width);
  return result;
}

bool StartsTextAt(std::string_view s, std::size_t at, std::string_view prefix) {
  return at + prefix.size() <= s.size() && SameText(s.substr(at, prefix.size()), prefix);
}

// ---------------------------------------------------------------------------
// Date-time formats

// An hour is on the 12-hour clock when an am/pm code follows it before the
// next hour code.
bool TwelveHourClockAhead(std::string_view format, std::size_t from) {
  bool betweenQuotes = false;
  for (std::size_t p = from; p < format.size(); ++p) {
    char c = format[p];
    if ((c == 'a' || c == 'A') && !betweenQuotes)
      return StartsTextAt(format, p, "am/pm") || StartsTextAt(format, p, "a/p") ||
             StartsTextAt(format, p, "ampm");
    if ((c == 'h' || c == 'H') && !betweenQuotes) return false;
    if (c == '\'' || c == '"') betweenQuotes = !betweenQuotes;
  }
  return false;
}

// Reads a date-time format and hands its parts in order to the sink, which
// either writes a value by them (FormatDateTime) or keeps them as steps
// (TDateTimePicture). The settings' own formats that a code stands for are
// read in place, at most two levels deep. The sink has:
//   Text(std::string_view)          text written as it stands
//   Year(bool fourDigits)
//   Month(int count), Day(int count) digits of width count (1 or 2), the
//                                   short name (3) or the long name (4; more
//                                   for a month)
//   Hour(int width, bool twelveHour), Minute(int width), Second(int width),
//   MilliSecond(int width)
//   AmPm(std::string_view am, std::string_view pm)
//   BeginTime() -> std::size_t, EndTime(std::size_t) around the time that
//                                   follows the date of "c": left out at
//                                   midnight (00:00:00)
template <class TSink>
void ScanDateTimeFormat(std::string_view format, const TFormatSettings& settings, TSink& sink, int level) {
  if (format.empty() || level > 2) return;
  char lastToken = ' ';
  std::size_t i = 0;
  while (i < format.size()) {
    const char starter = format[i];
    char token = UpCase(starter);
    if (token >= 'A' && token <= 'Z') {
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    const std::size_t start = i++;
    auto count = [&] {
      while (i < format.size() && format[i] == starter)
        ++i;
      return static_cast<int>(i - start);
    };
    switch (token) {
    case 'Y':
      sink.Year(count() > 2);
      break;
    case 'M':
      sink.Month(count());
      break;
    case 'D': {
      const int n = count();
      if (n <= 4)
        sink.Day(n);
      else
        ScanDateTimeFormat(n == 5 ? settings.ShortDateFormat : settings.LongDateFormat, settings, sink,
                           level + 1);
      break;
    }
    case 'H': {
      const int n = count();
      sink.Hour(n > 2 ? 2 : n, TwelveHourClockAhead(format, i));
      break;
    }
    case 'N': {
      const int n = count();
      sink.Minute(n > 2 ? 2 : n);
      break;
    }
    case 'S': {
      const int n = count();
      sink.Second(n > 2 ? 2 : n);
      break;
    }
    case 'Z':
      sink.MilliSecond(count() == 1 ? 1 : 3);
      break;
    case 'T':
      ScanDateTimeFormat(count() == 1 ? settings.ShortTimeFormat : settings.LongTimeFormat, settings, sink,
                         level + 1);
      break;
    case 'C': {
      count();
      ScanDateTimeFormat(settings.ShortDateFormat, settings, sink, level + 1);
      const std::size_t mark = sink.BeginTime();
      sink.Text(" ");
      ScanDateTimeFormat(settings.LongTimeFormat, settings, sink, level + 1);
      sink.EndTime(mark);
      break;
    }
    case 'A':
      if (StartsTextAt(format, start, "am/pm")) {
        sink.AmPm(format.substr(start, 2), format.substr(start + 3, 2));
        i = start + 5;
      } else if (StartsTextAt(format, start, "a/p")) {
        sink.AmPm(format.substr(start, 1), format.substr(start + 2, 1));
        i = start + 3;
      } else if (StartsTextAt(format, start, "ampm")) {
        sink.AmPm(settings.TimeAMString, settings.TimePMString);
        i = start + 4;
      } else {
        sink.Text(format.substr(start, 1));
      }
      break;
    case '/':
      sink.Text(std::string_view(&settings.DateSeparator, 1));
      break;
    case ':':
      sink.Text(std::string_view(&settings.TimeSeparator, 1));
      break;
    case '"':
    case '\'': {
      std::size_t close = format.find(starter, i);
      if (close == std::string_view::npos) close = format.size();
      sink.Text(format.substr(i, close - i));
      i = close < format.size() ? close + 1 : close;
      break;
    }
    default:
      sink.Text(format.substr(start, 1));
      break;
    }
  }
}

// Writes one value by a format as ScanDateTimeFormat reads it.
class TDateTimeFormatter {
public:
  TDateTimeFormatter(TDateTime value, const TFormatSettings& settings) : FValue(value), FSettings(settings) {
    DecodeDate(value, FYear, FMonth, FDay);
    DecodeTime(value, FHour, FMin, FSec, FMSec);
    FResult.reserve(32);
  }

  void Text(std::string_view text) { FResult += text; }
  void Year(bool fourDigits) {
    if (fourDigits)
      AppendPadded(FResult, FYear, 4);
    else
      AppendPadded(FResult, FYear % 100, 2);
  }
  void Month(int count) {
    if (count <= 2)
      AppendPadded(FResult, FMonth, count);
    else
      FResult += count == 3 ? FSettings.ShortMonthNames[FMonth - 1] : FSettings.LongMonthNames[FMonth - 1];
  }
  void Day(int count) {
    if (count <= 2)
      AppendPadded(FResult, FDay, count);
    else
      FResult += count == 3 ? FSettings.ShortDayNames[DayOfWeek(FValue) - 1]
                            : FSettings.LongDayNames[DayOfWeek(FValue) - 1];
  }
  void Hour(int width, bool twelveHour) {
    int hour = FHour;
    if (twelveHour) {
      if (hour == 0)
        hour = 12;
      else if (hour > 12)
        hour -= 12;
    }
    AppendPadded(FResult, hour, width);
  }
  void Minute(int width) { AppendPadded(FResult, FMin, width); }
  void Second(int width) { AppendPadded(FResult, FSec, width); }
  void MilliSecond(int width) { AppendPadded(FResult, FMSec, width); }
  void AmPm(std::string_view am, std::string_view pm) { FResult += FHour >= 12 ? pm : am; }
  std::size_t BeginTime() const { return FResult.size(); }
  void EndTime(std::size_t mark) {
    if (FHour == 0 && FMin == 0 && FSec == 0) FResult.resize(mark);
  }

  std::string Result() { return std::move(FResult); }

private:
  TDateTime FValue;
  const TFormatSettings& FSettings;
  int FYear = 0, FMonth = 0, FDay = 0, FHour = 0, FMin = 0, FSec = 0, FMSec = 0;
  std::string FResult;
};

// ---------------------------------------------------------------------------
// Text to dates and times

class TScanner {
public:
  TScanner(std::string_view s, const TFormatSettings& settings) : FText(s), FSettings(settings) {}

  bool AtEnd() const { return FPos >= FText.size(); }

  void ScanBlanks() {
    while (FPos < FText.size() && FText[FPos] == ' ')
      ++FPos;
  }

  bool ScanChar(char c) {
    ScanBlanks();
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }

  bool ScanText(std::string_view text) {
    ScanBlanks();
    if (!text.empty() && StartsTextAt(FText, FPos, text)) {
      FPos += text.size();
      return true;
    }
    return false;
  }

  // Up to four digits; digitCount tells how many were read.
  bool ScanNumber(int& value, int& digitCount) {
    ScanBlanks();
    std::size_t start = FPos;
    value = 0;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9' && FPos - start < 4)
      value = value * 10 + (FText[FPos++] - '0');
    digitCount = static_cast<int>(FPos - start);
    return digitCount > 0;
  }

  // Digits read as a fraction of a second, to whole milliseconds.
  bool ScanMilliseconds(int& msec) {
    std::size_t start = FPos;
    msec = 0;
    int scale = 100;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
      msec += (FText[FPos++] - '0') * scale;
      scale /= 10;
    }
    return FPos > start;
  }

  bool ScanDate(TDateTime& value) {
    int n1, n2, n3 = 0, l1, l2, l3 = 0;
    if (!ScanNumber(n1, l1) || !ScanChar(FSettings.DateSeparator) || !ScanNumber(n2, l2)) return false;
    bool hasThird = false;
    std::size_t before = FPos;
    if (ScanChar(FSettings.DateSeparator)) {
      if (!ScanNumber(n3, l3)) return false;
      hasThird = true;
    } else {
      FPos = before;
    }
    int year, month, day, yearDigits;
    switch (DateOrder()) {
    case 'M':
      month = n1, day = n2, year = n3, yearDigits = l3;
      break;
    case 'Y':
      if (hasThird)
        year = n1, month = n2, day = n3, yearDigits = l1;
      else
        year = 0, month = n1, day = n2, yearDigits = 0;
      break;
    default:
      day = n1, month = n2, year = n3, yearDigits = l3;
      break;
    }
    auto currentYear = [] {
      int y, m, d;
      DecodeDate(Date(), y, m, d);
      return y;
    };
    if (!hasThird) {
      year = currentYear();
    } else if (year <= 99 && yearDigits <= 2) {
      int window = FSettings.TwoDigitYearCenturyWindow;
      int centuryBase = currentYear() - window;
      year += centuryBase / 100 * 100;
      if (window > 0 && year < centuryBase) year += 100;
    }
    return TryEncodeDate(year, month, day, value);
  }

  bool ScanTime(TDateTime& value) {
    int baseHour = ScanAmPm();
    int hour, min = 0, sec = 0, msec = 0, digits;
    if (!ScanNumber(hour, digits)) return false;
    if (ScanChar(FSettings.TimeSeparator)) {
      if (!ScanNumber(min, digits)) return false;
      if (ScanChar(FSettings.TimeSeparator)) {
        if (!ScanNumber(sec, digits)) return false;
        if (ScanChar(FSettings.DecimalSeparator) && !ScanMilliseconds(msec)) return false;
      }
    }
    if (baseHour < 0) baseHour = ScanAmPm();
    if (baseHour >= 0) {
      if (hour == 0 || hour > 12) return false;
      if (hour == 12) hour = 0;
      hour += baseHour;
    }
    ScanBlanks();
    return TryEncodeTime(hour, min, sec, msec, value);
  }

private:
  // 0 for AM, 12 for PM, -1 when neither stands here.
  int ScanAmPm() {
    if (ScanText(FSettings.TimeAMString) || ScanText("AM")) return 0;
    if (ScanText(FSettings.TimePMString) || ScanText("PM")) return 12;
    return -1;
  }

  // 'D', 'M' or 'Y': the first date part of the short date format.
  char DateOrder() const {
    for (char c : FSettings.ShortDateFormat) {
      char u = UpCase(c);
      if (u == 'D' || u == 'M' || u == 'Y') return u;
    }
    return 'D';
  }

  std::string_view FText;
  const TFormatSettings& FSettings;
  std::size_t FPos = 0;
};

[[noreturn]] void RaiseConvert(std::string_view s, const char* what) {
  throw EConvertError("'" + std::string(s) + "' is not a valid " + what);
}

// ---------------------------------------------------------------------------
// Text to numbers: the accepted form, rewritten for from_chars.

bool NormaliseNumber(std::string_view s, char decimalSeparator, std::string& out) {
  std::size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ')
    ++i;
  while (n > i && s[n - 1] == ' ')
    --n;
  out.clear();
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') out += '-';
    ++i;
  }
  bool anyDigit = false;
  while (i < n && s[i] >= '0' && s[i] <= '9')
    out += s[i++], anyDigit = true;
  if (i < n && s[i] == decimalSeparator) {
    out += '.';
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9')
      out += s[i++], anyDigit = true;
  }
  if (!anyDigit) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    out += 'e';
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) out += s[i++];
    bool expDigit = false;
    while (i < n && s[i] >= '0' && s[i] <= '9')
      out += s[i++], expDigit = true;
    if (!expDigit) return false;
  }
  return i == n;
}

// For a normalised number text out of range: true when it is too small rather
// than too large.
bool IsUnderflow(const std::string& text) {
  long double wide = 0.0L;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), wide);
  (void)end;
  if (error == std::errc()) return std::fabs(wide) < 1.0L;
  std::size_t e = text.find('e');
  return e != std::string::npos && e + 1 < text.size() && text[e + 1] == '-';
}

// For a normalised number text too large for a double: true, with value the
// largest double of its sign, when the text is no larger than the largest
// double written with 15 significant digits.
bool IsLargestWritten(const std::string& text, double& value) {
  constexpr long double LargestWritten = 1.79769313486232e308L;
  long double wide = 0.0L;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), wide);
  (void)end;
  if (error != std::errc() || std::fabs(wide) > LargestWritten) return false;
  value = std::copysign(std::numeric_limits<double>::max(), static_cast<double>(wide));
  return true;
}

// ---------------------------------------------------------------------------
// FormatFloat

// The section of a picture format with index `index` (0 positive, 1 negative,
// 2 zero); empty when there is no such section.
std::string_view FindSection(std::string_view format, int index) {
  std::size_t start = 0;
  int current = 0;
  char quote = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      if (current == index) return format.substr(start, i - start);
      ++current;
      start = i + 1;
    }
  }
  return current == index ? format.substr(start) : std::string_view();
}

struct TPicture {
  int DigitsBeforePoint = 0; // 0 and # before the point
  int ZerosBeforePoint = 0;  // placeholders from the first 0 to the point
  int DigitsAfterPoint = 0;  // 0 and # after the point
  int ZerosAfterPoint = 0;   // placeholders up to the last 0 after the point
  bool Thousands = false;
  bool Scientific = false;
};

TPicture ScanPicture(std::string_view section) {
  TPicture picture;
  bool afterPoint = false, seenZero = false;
  char quote = 0;
  for (std::size_t i = 0; i < section.size(); ++i) {
    char c = section[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
    case '"':
    case '\'':
      quote = c;
      break;
    case '0':
    case '#':
      if (afterPoint) {
        ++picture.DigitsAfterPoint;
        if (c == '0') picture.ZerosAfterPoint = picture.DigitsAfterPoint;
      } else {
        ++picture.DigitsBeforePoint;
        if (c == '0') seenZero = true;
        if (seenZero) ++picture.ZerosBeforePoint;
      }
      break;
    case '.':
      afterPoint = true;
      break;
    case ',':
      if (!afterPoint) picture.Thousands = true;
      break;
    case 'e':
    case 'E':
      if (i + 1 < section.size() && (section[i + 1] == '+' || section[i + 1] == '-')) {
        picture.Scientific = true;
        // The exponent's digits are not part of the mantissa.
        ++i;
        while (i + 1 < section.size() && section[i + 1] == '0')
          ++i;
      }
      break;
    default:
      break;
    }
  }
  return picture;
}

std::string ApplyPicture(std::string_view section, const TPicture& picture, const TDecimal& number,
                         bool writeMinus, const TFormatSettings& settings) {
  // Integer and fraction digits to place.
  std::string integerDigits, fractionDigits;
  int exponent = 0;
  int point = number.Exponent;
  if (picture.Scientific) {
    exponent = number.Digits.empty() ? 0 : number.Exponent - picture.DigitsBeforePoint;
    point = picture.DigitsBeforePoint;
  }
  if (!number.Digits.empty()) {
    for (int k = 0; k < point; ++k)
      integerDigits += k < static_cast<int>(number.Digits.size()) ? number.Digits[k] : '0';
    for (int k = point; k < static_cast<int>(number.Digits.size()); ++k)
      fractionDigits += k < 0 ? '0' : number.Digits[k];
  }
  if (static_cast<int>(integerDigits.size()) < picture.ZerosBeforePoint)
    integerDigits.insert(0, picture.ZerosBeforePoint - integerDigits.size(), '0');
  int fractionShown = static_cast<int>(fractionDigits.size());
  if (fractionShown > picture.DigitsAfterPoint) fractionShown = picture.DigitsAfterPoint;
  if (fractionShown < picture.ZerosAfterPoint) fractionShown = picture.ZerosAfterPoint;
  fractionDigits.resize(fractionShown, '0');

  std::string result;
  if (writeMinus) result += '-';
  const int integerCount = static_cast<int>(integerDigits.size());
  int placeholder = 0, fractionIndex = 0;
  bool afterPoint = false;
  auto emitIntegerDigit = [&](int index) {
    result += integerDigits[index];
    int remaining = integerCount - 1 - index;
    if (picture.Thousands && remaining > 0 && remaining % 3 == 0) result += settings.ThousandSeparator;
  };
  char quote = 0;
  for (std::size_t i = 0; i < section.size(); ++i) {
    char c = section[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        result += c;
      continue;
    }
    switch (c) {
    case '"':
    case '\'':
      quote = c;
      break;
    case '0':
    case '#':
      if (afterPoint) {
        if (fractionIndex < fractionShown) result += fractionDigits[fractionIndex];
        ++fractionIndex;
      } else {
        // Digits beyond the picture's places go with the first placeholder.
        int first = integerCount - picture.DigitsBeforePoint + placeholder;
        if (placeholder == 0)
          for (int k = 0; k < first; ++k)
            emitIntegerDigit(k);
        if (first >= 0) emitIntegerDigit(first);
        ++placeholder;
      }
      break;
    case '.':
      if (!afterPoint) {
        if (placeholder == 0)
          for (int k = 0; k < integerCount; ++k)
            emitIntegerDigit(k);
        afterPoint = true;
        if (fractionShown > 0) result += settings.DecimalSeparator;
      }
      break;
    case ',':
      break;
    case 'e':
    case 'E':
      if (picture.Scientific && i + 1 < section.size() && (section[i + 1] == '+' || section[i + 1] == '-')) {
        bool alwaysSign = section[i + 1] == '+';
        ++i;
        int width = 0;
        while (i + 1 < section.size() && section[i + 1] == '0')
          ++i, ++width;
        if (width > 4) width = 4;
        result += c;
        if (exponent < 0)
          result += '-';
        else if (alwaysSign)
          result += '+';
        result += Pad(exponent < 0 ? -exponent : exponent, width);
        break;
      }
      result += c;
      break;
    default:
      result += c;
      break;
    }
  }
  return result;
}

} // namespace

// ---------------------------------------------------------------------------

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  TDateTimeFormatter formatter(value, settings);
  ScanDateTimeFormat(format.empty() ? std::string_view("c") : format, settings, formatter, 0);
  return formatter.Result();
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("ddddd", value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("tt", value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& settings) {
  TScanner scanner(s, settings);
  TDateTime result;
  if (!scanner.ScanDate(result)) return false;
  scanner.ScanBlanks();
  if (!scanner.AtEnd()) return false;
  value = result;
  return true;
}

bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& settings) {
  TScanner scanner(s, settings);
  TDateTime result;
  if (!scanner.ScanTime(result) || !scanner.AtEnd()) return false;
  value = result;
  return true;
}

bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& settings) {
  TScanner scanner(s, settings);
  TDateTime date, time;
  if (scanner.ScanDate(date)) {
    scanner.ScanBlanks();
    if (scanner.AtEnd()) {
      value = date;
      return true;
    }
    if (scanner.ScanTime(time) && scanner.AtEnd()) {
      value = ComposeDateTime(date, time);
      return true;
    }
  }
  return TryStrToTime(s, value, settings);
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDate(s, value, settings)) RaiseConvert(s, "date");
  return value;
}

TDateTime StrToTime(std::string_view s, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToTime(s, value, settings)) RaiseConvert(s, "time");
  return value;
}

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDateTime(s, value, settings)) RaiseConvert(s, "date and time");
  return value;
}

TDateTime StrToDateDef(std::string_view s, TDateTime def, const TFormatSettings& settings) {
  TDateTime value;
  return TryStrToDate(s, value, settings) ? value : def;
}

TDateTime StrToDateTimeDef(std::string_view s, TDateTime def, const TFormatSettings& settings) {
  TDateTime value;
  return TryStrToDateTime(s, value, settings) ? value : def;
}

// ---------------------------------------------------------------------------

namespace {

// The 18 significant digits of a finite |magnitude| rounded half up to 15
// into digits (trailing zeros kept); exponent as TDecimal's.
void Digits18RoundedTo15(double magnitude, char* digits, int& exponent) {
  char buffer[48];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 17);
  // buffer: d.ddddddddddddddddde[+-]XX
  int count = 0;
  const char* p = buffer;
  for (; p < written.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  int e = 0;
  std::from_chars(p + 1 + (p[1] == '+'), written.ptr, e);
  exponent = e + 1;
  if (digits[15] < '5') return;
  int i = 14;
  while (i >= 0 && digits[i] == '9')
    digits[i--] = '0';
  if (i >= 0) {
    ++digits[i];
  } else {
    digits[0] = '1';
    ++exponent;
  }
}

// The significant digits of a finite nonzero |value| rounded to 15, trailing
// zeros dropped, exactly as FloatToDecimal(value, 15, kNoDecimalLimit) gives
// them, without its temporary strings. When the shortest round-trip form has
// at most 15 digits it is already that rounding (the value lies within half a
// unit in the 17th digit of it, for normal values); otherwise the 18 digits
// are rounded half up.
// Returns the digit count; exponent as TDecimal's.
int FloatDigits15(double value, char* digits, int& exponent) {
  char buffer[48];
  const double magnitude = std::fabs(value);
  auto written = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  // buffer: d[.ddd]e[+-]XX
  int count = 0;
  const char* p = buffer;
  for (; p < written.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  // Subnormal values carry fewer bits, so their shortest form can be coarser
  // than 15 digits of the value; they always take the long route.
  if (count > 15 || magnitude < std::numeric_limits<double>::min()) {
    Digits18RoundedTo15(magnitude, digits, exponent);
    count = 15;
  } else {
    int e = 0;
    std::from_chars(p + 1 + (p[1] == '+'), written.ptr, e);
    exponent = e + 1;
  }
  while (count > 0 && digits[count - 1] == '0')
    --count;
  return count;
}

// Lays out a float's significant digits (count of them, the first worth
// 10^(exponent - 1)) as FloatToStr shows them: plain up to 15 whole digits
// and down to 0.0001, else with an exponent. Writes at most FloatTextSize
// characters from out and returns the end.
char* LayOutFloat(char* out, bool negative, const char* digits, int count, int exponent,
                  const TFormatSettings& settings) {
  char* const first = out;
  if (negative) *out++ = '-';
  if (exponent > 15 || exponent < -3) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = settings.DecimalSeparator;
      out = std::copy(digits + 1, digits + count, out);
    }
    *out++ = 'E';
    int shown = exponent - 1;
    if (shown < 0) {
      *out++ = '-';
      shown = -shown;
    }
    return std::to_chars(out, first + FloatTextSize, shown).ptr;
  }
  if (exponent <= 0) {
    *out++ = '0';
    *out++ = settings.DecimalSeparator;
    out = std::fill_n(out, -exponent, '0');
    return std::copy(digits, digits + count, out);
  }
  const int whole = std::min(count, exponent);
  out = std::copy(digits, digits + whole, out);
  if (count < exponent) out = std::fill_n(out, exponent - count, '0');
  if (count > exponent) {
    *out++ = settings.DecimalSeparator;
    out = std::copy(digits + exponent, digits + count, out);
  }
  return out;
}

} // namespace

std::string FloatToStr(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0.0) return "0";
  char digits[24];
  int exponent = 0;
  const int count = FloatDigits15(value, digits, exponent);
  char text[FloatTextSize];
  return std::string(text, LayOutFloat(text, std::signbit(value), digits, count, exponent, settings));
}

std::string FloatToStrGeneral(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  TDecimal number = FloatToDecimal(value, 15, kNoDecimalLimit);
  if (number.Digits.empty()) return "0";
  std::string result = number.Negative ? "-" : "";
  const std::string& digits = number.Digits;
  const int count = static_cast<int>(digits.size());
  if (number.Exponent > 15 || number.Exponent < -3) {
    result += digits[0];
    if (count > 1) {
      result += settings.DecimalSeparator;
      result.append(digits, 1);
    }
    result += 'E';
    int exponent = number.Exponent - 1;
    if (exponent < 0) result += '-';
    result += std::to_string(exponent < 0 ? -exponent : exponent);
  } else if (number.Exponent <= 0) {
    result += '0';
    result += settings.DecimalSeparator;
    result.append(-number.Exponent, '0');
    result += digits;
  } else {
    result.append(digits, 0, std::min(count, number.Exponent));
    if (count < number.Exponent) result.append(number.Exponent - count, '0');
    if (count > number.Exponent) {
      result += settings.DecimalSeparator;
      result.append(digits, number.Exponent);
    }
  }
  return result;
}

namespace {

// The digits FloatDigits15 gives, by at most one conversion. A value that is
// a whole number of millionths below 1E15 (amounts, counts) takes its digits
// from that whole number; any other is written with 18 significant digits
// and rounded half up to 15. Both agree with FloatDigits15: scaling by an
// exact power of ten and getting a whole number n means the value lies
// within 2^-52 of n relative to it, under a quarter of a unit in the 15th
// digit; and the shortest form FloatDigits15 keeps when it has at most 15
// digits lies within half an ulp (under 0.12 of that unit) of the value, so
// the 18 digits round half up to it.
int FloatDigits15Once(double value, char* digits, int& exponent) {
  static constexpr double Scales[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  const double magnitude = std::fabs(value);
  if (magnitude >= std::numeric_limits<double>::min()) {
    for (int k = 0; k < static_cast<int>(std::size(Scales)); ++k) {
      const double scaled = magnitude * Scales[k];
      if (scaled >= 1e15) break;
      const auto whole = static_cast<uint64_t>(scaled);
      if (static_cast<double>(whole) != scaled) continue;
      const char* end = std::to_chars(digits, digits + 24, whole).ptr;
      int count = static_cast<int>(end - digits);
      exponent = count - k;
      while (count > 0 && digits[count - 1] == '0')
        --count;
      return count;
    }
  }
  Digits18RoundedTo15(magnitude, digits, exponent);
  int count = 15;
  while (count > 0 && digits[count - 1] == '0')
    --count;
  return count;
}

} // namespace

char* FloatToChars(char* first, double value, const TFormatSettings& settings) {
  const auto put = [first](std::string_view text) { return std::copy(text.begin(), text.end(), first); };
  if (std::isnan(value)) return put("NAN");
  if (std::isinf(value)) return put(value < 0 ? "-INF" : "INF");
  if (value == 0.0) return put("0");
  char digits[24];
  int exponent = 0;
  const int count = FloatDigits15Once(value, digits, exponent);
  return LayOutFloat(first, std::signbit(value), digits, count, exponent, settings);
}

void AppendFloat(std::string& out, double value, const TFormatSettings& settings) {
  char text[FloatTextSize];
  out.append(text, FloatToChars(text, value, settings));
}

std::string FormatFloat(std::string_view format, double value, const TFormatSettings& settings) {
  if (format.empty() || std::isnan(value) || std::isinf(value)) return FloatToStr(value, settings);
  bool negative = value < 0;
  std::string_view section = FindSection(format, negative ? 1 : 0);
  bool ownNegativeSection = negative && !section.empty();
  if (section.empty()) section = FindSection(format, 0);
  TPicture picture = ScanPicture(section);
  TDecimal number =
      picture.Scientific
          ? FloatToDecimal(value, std::max(1, picture.DigitsBeforePoint + picture.DigitsAfterPoint),
                           kNoDecimalLimit)
          : FloatToDecimal(value, 18, picture.DigitsAfterPoint);
  if (number.Digits.empty()) {
    // Zero, or a value that rounds to zero: the zero section, else the first.
    section = FindSection(format, 2);
    if (section.empty()) section = FindSection(format, 0);
    return ApplyPicture(section, ScanPicture(section), number, false, settings);
  }
  return ApplyPicture(section, picture, number, negative && !ownNegativeSection, settings);
}

bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& settings) {
  std::string text;
  if (!NormaliseNumber(s, settings.DecimalSeparator, text)) return false;
  double result = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (end != text.data() + text.size()) return false;
  if (error == std::errc::result_out_of_range) {
    // A value too small to represent is zero; one too large is not a number,
    // but for the largest double as FloatToStr writes it, rounded to 15
    // digits past the largest ("1.79769313486232E308").
    if (IsUnderflow(text))
      result = 0.0;
    else if (!IsLargestWritten(text, result))
      return false;
  } else if (error != std::errc() || !std::isfinite(result)) {
    return false;
  }
  value = result;
  return true;
}

double StrToFloat(std::string_view s, const TFormatSettings& settings) {
  double value;
  if (!TryStrToFloat(s, value, settings)) RaiseConvert(s, "floating point value");
  return value;
}

double StrToFloatDef(std::string_view s, double def, const TFormatSettings& settings) {
  double value;
  return TryStrToFloat(s, value, settings) ? value : def;
}

// ---------------------------------------------------------------------------

Currency Currency::FromDouble(double value) {
  double scaled = std::nearbyint(value * 10000.0);
  if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0))
    throw EConvertError("'" + FloatToStr(value) + "' is not a valid currency value");
  return FromScaled(static_cast<int64_t>(scaled));
}

std::string CurrToStr(Currency value, const TFormatSettings& settings) {
  bool negative = value.Scaled < 0;
  uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(value.Scaled) : static_cast<uint64_t>(value.Scaled);
  std::string result = negative ? "-" : "";
  result += std::to_string(magnitude / 10000);
  std::string fraction = Pad(static_cast<int64_t>(magnitude % 10000), 4);
  while (!fraction.empty() && fraction.back() == '0')
    fraction.pop_back();
  if (!fraction.empty()) {
    result += settings.DecimalSeparator;
    result += fraction;
  }
  return result;
}

bool TryStrToCurr(std::string_view s, Currency& value, const TFormatSettings& settings) {
  std::string text;
  if (!NormaliseNumber(s, settings.DecimalSeparator, text)) return false;
  long double parsed = 0.0L;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (end != text.data() + text.size()) return false;
  if (error == std::errc::result_out_of_range) {
    if (!IsUnderflow(text)) return false;
    parsed = 0.0L;
  } else if (error != std::errc()) {
    return false;
  }
  long double scaled = std::nearbyint(parsed * 10000.0L);
  if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L)) return false;
  value = Currency::FromScaled(static_cast<int64_t>(scaled));
  return true;
}

Currency StrToCurr(std::string_view s, const TFormatSettings& settings) {
  Currency value;
  if (!TryStrToCurr(s, value, settings)) RaiseConvert(s, "floating point value");
  return value;
}

// ---------------------------------------------------------------------------
// TFloatPicture

namespace {

// A section that the plain writer gives the same text as the picture
// formatter: digit places, thousands and points only, with the integer digits
// placed by a digit place or a point.
bool IsPlainSection(std::string_view section, const TPicture& picture) {
  bool point = false;
  for (char c : section) {
    if (c == '.')
      point = true;
    else if (c != '0' && c != '#' && c != ',')
      return false;
  }
  return picture.DigitsBeforePoint > 0 || point;
}

// Below this magnitude a double holds every integer exactly and the scaled
// values below are whole numbers with room to spare.
constexpr double kExactLimit = 1125899906842624.0; // 2^50

} // namespace

TFloatPicture::TFloatPicture(std::string_view format, const TFormatSettings& settings)
    : FFormat(format), FSettings(settings) {
  if (FFormat.empty()) return;
  for (int index = 0; index < 2; ++index) {
    std::string_view text = FindSection(FFormat, index);
    if (index == 1) {
      FOwnNegativeSection = !text.empty();
      if (!FOwnNegativeSection) break;
    }
    const TPicture picture = ScanPicture(text);
    TSection& section = FSections[index];
    section.Plain = !picture.Scientific && picture.DigitsAfterPoint <= 15 && IsPlainSection(text, picture);
    section.DigitsAfterPoint = picture.DigitsAfterPoint;
    section.ZerosBeforePoint = picture.ZerosBeforePoint;
    section.ZerosAfterPoint = picture.ZerosAfterPoint;
    section.Thousands = picture.Thousands;
    for (int i = 0; i < picture.DigitsAfterPoint; ++i) {
      section.Scale *= 10;
      section.Unit *= 10;
    }
  }
  FZeroText = FormatFloat(FFormat, 0.0, FSettings);
}

void TFloatPicture::AppendDigits(std::string& out, const TSection& section, uint64_t integer,
                                 uint64_t fraction, bool minus) const {
  // The decimals shown: trailing zeros are not significant beyond the
  // picture's zero places.
  int shown = section.DigitsAfterPoint;
  while (shown > section.ZerosAfterPoint && fraction % 10 == 0) {
    fraction /= 10;
    --shown;
  }
  // Written from the right end of a buffer of its own and appended at once;
  // a picture of very many places goes through a string of its size.
  const int places = std::max(20, section.ZerosBeforePoint);
  const int characters = 2 + places + places / 3 + shown;
  const auto length = static_cast<std::size_t>(characters);
  char buffer[96];
  std::string large;
  char* end = buffer + sizeof buffer;
  if (length > sizeof buffer) {
    large.resize(length);
    end = large.data() + length;
  }
  char* p = end;
  if (shown > 0) {
    for (int i = 0; i < shown; ++i) {
      *--p = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    *--p = FSettings.DecimalSeparator;
  }
  // A separator goes between every group of three integer digits.
  const char separator = FSettings.ThousandSeparator;
  for (int written = 0; integer != 0 || written < section.ZerosBeforePoint; ++written) {
    if (section.Thousands && written > 0 && written % 3 == 0) *--p = separator;
    *--p = static_cast<char>('0' + integer % 10);
    integer /= 10;
  }
  if (minus) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

void TFloatPicture::Append(std::string& out, double value) const {
  if (FFormat.empty() || !std::isfinite(value)) {
    out += FormatFloat(FFormat, value, FSettings);
    return;
  }
  const bool negative = value < 0;
  const TSection& section = SectionFor(negative);
  // The picture formatter rounds the value's 18 significant digits half away
  // from zero to the section's decimals. The value scaled by those decimals
  // is within a relative 2^-52 of the number so rounded, so away from a half
  // it rounds to the same whole number.
  const double scaled = std::fabs(value) * section.Scale;
  if (!section.Plain || !(scaled < kExactLimit)) {
    out += FormatFloat(FFormat, value, FSettings);
    return;
  }
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) <= std::max(scaled, 1.0) * 0x1p-40) {
    out += FormatFloat(FFormat, value, FSettings);
    return;
  }
  const uint64_t rounded = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  if (rounded == 0) {
    out += FZeroText;
    return;
  }
  const uint64_t unit = section.Unit;
  AppendDigits(out, section, rounded / unit, rounded % unit, negative && !FOwnNegativeSection);
}

void TFloatPicture::AppendInteger(std::string& out, int64_t value) const {
  const bool negative = value < 0;
  const TSection& section = SectionFor(negative);
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (FFormat.empty() || !section.Plain || magnitude >= static_cast<uint64_t>(kExactLimit)) {
    out += FormatFloat(FFormat, static_cast<double>(value), FSettings);
    return;
  }
  if (magnitude == 0) {
    out += FZeroText;
    return;
  }
  AppendDigits(out, section, magnitude, 0, negative && !FOwnNegativeSection);
}

// ---------------------------------------------------------------------------
// TDateTimePicture

// Keeps the parts of a format as the picture's steps.
struct TDateTimePicture::TCompiler {
  TDateTimePicture& Picture;

  void Add(TCode code, int width = 0) {
    TStep step;
    step.Code = code;
    step.Width = width;
    Picture.FSteps.push_back(std::move(step));
    if (code >= TCode::Hour) Picture.FUsesTime = true;
  }
  void Text(std::string_view text) { Picture.AddText(text); }
  void Year(bool fourDigits) { Add(fourDigits ? TCode::Year4 : TCode::Year2); }
  void Month(int count) {
    if (count <= 2)
      Add(TCode::Month, count);
    else
      Add(count == 3 ? TCode::MonthShortName : TCode::MonthLongName);
  }
  void Day(int count) {
    if (count <= 2)
      Add(TCode::Day, count);
    else
      Add(count == 3 ? TCode::DayShortName : TCode::DayLongName);
  }
  void Hour(int width, bool twelveHour) { Add(twelveHour ? TCode::Hour12 : TCode::Hour, width); }
  void Minute(int width) { Add(TCode::Minute, width); }
  void Second(int width) { Add(TCode::Second, width); }
  void MilliSecond(int width) { Add(TCode::MilliSecond, width); }
  void AmPm(std::string_view am, std::string_view pm) {
    TStep step;
    step.Code = TCode::AmPm;
    step.Text = am;
    step.Text2 = pm;
    Picture.FSteps.push_back(std::move(step));
    Picture.FUsesTime = true;
  }
  std::size_t BeginTime() {
    Add(TCode::SkipAtMidnight);
    return Picture.FSteps.size() - 1;
  }
  void EndTime(std::size_t mark) {
    std::vector<TStep>& steps = Picture.FSteps;
    steps[mark].Width = static_cast<int>(steps.size() - mark - 1);
    // Text after the time is written at midnight too: never joined to it.
    Picture.FSealedSteps = steps.size();
  }
};

TDateTimePicture::TDateTimePicture(std::string_view format, const TFormatSettings& settings)
    : FSettings(settings) {
  TCompiler compiler{*this};
  ScanDateTimeFormat(format.empty() ? std::string_view("c") : format, FSettings, compiler, 0);
}

void TDateTimePicture::AddText(std::string_view text) {
  if (text.empty()) return;
  if (FSteps.size() > FSealedSteps && FSteps.back().Code == TCode::Text) {
    FSteps.back().Text += text;
    return;
  }
  TStep step;
  step.Text = text;
  FSteps.push_back(std::move(step));
}

namespace {

// DecodeDate, with the day of a calendar value worked out here.
void DecodeCalendarDate(TDateTime value, int& year, int& month, int& day) {
  if (!(std::isfinite(value.Val) && value.Val > -693594.0 && value.Val < 2958466.0)) {
    DecodeDate(value, year, month, day); // raises as it does for a value that is no date
    return;
  }
  // Days from 1 March of year 0 (positive for every calendar day), by eras
  // of 400 years.
  const int64_t days = static_cast<int64_t>(std::trunc(value.Val)) + 693899;
  const int64_t era = days / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

} // namespace

void TDateTimePicture::Append(std::string& out, TDateTime value) const {
  int year, month, day, hour = 0, min = 0, sec = 0, msec = 0;
  DecodeCalendarDate(value, year, month, day);
  if (FUsesTime) DecodeTime(value, hour, min, sec, msec);
  // Numbers and short texts gather in a buffer that is appended when full
  // and at the end.
  char buffer[128];
  char* p = buffer;
  auto flush = [&] {
    out.append(buffer, static_cast<std::size_t>(p - buffer));
    p = buffer;
  };
  auto text = [&](const std::string& piece) {
    if (piece.size() > sizeof buffer - static_cast<std::size_t>(p - buffer)) {
      flush();
      if (piece.size() > sizeof buffer) {
        out += piece;
        return;
      }
    }
    p = std::copy(piece.begin(), piece.end(), p);
  };
  for (std::size_t k = 0; k < FSteps.size(); ++k) {
    const TStep& step = FSteps[k];
    int number = 0;
    int width = step.Width;
    switch (step.Code) {
    case TCode::Text:
      text(step.Text);
      continue;
    case TCode::Year2:
      number = year % 100;
      width = 2;
      break;
    case TCode::Year4:
      number = year;
      width = 4;
      break;
    case TCode::Month:
      number = month;
      break;
    case TCode::MonthShortName:
      text(FSettings.ShortMonthNames[month - 1]);
      continue;
    case TCode::MonthLongName:
      text(FSettings.LongMonthNames[month - 1]);
      continue;
    case TCode::Day:
      number = day;
      break;
    case TCode::DayShortName:
      text(FSettings.ShortDayNames[DayOfWeek(value) - 1]);
      continue;
    case TCode::DayLongName:
      text(FSettings.LongDayNames[DayOfWeek(value) - 1]);
      continue;
    case TCode::Hour:
      number = hour;
      break;
    case TCode::Hour12:
      number = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
      break;
    case TCode::Minute:
      number = min;
      break;
    case TCode::Second:
      number = sec;
      break;
    case TCode::MilliSecond:
      number = msec;
      break;
    case TCode::AmPm:
      text(hour >= 12 ? step.Text2 : step.Text);
      continue;
    case TCode::SkipAtMidnight:
      if (hour == 0 && min == 0 && sec == 0) k += static_cast<std::size_t>(step.Width);
      continue;
    }
    // A number takes at most 12 characters, or its width.
    if (static_cast<std::size_t>(std::max(width, 12)) > sizeof buffer - static_cast<std::size_t>(p - buffer))
      flush();
    // The common cases, two digits and a year of four, written in place.
    if (width == 2 && number >= 0 && number < 100) {
      p[0] = static_cast<char>('0' + number / 10);
      p[1] = static_cast<char>('0' + number % 10);
      p += 2;
    } else if (width == 4 && number >= 0 && number < 10000) {
      p[0] = static_cast<char>('0' + number / 1000);
      p[1] = static_cast<char>('0' + number / 100 % 10);
      p[2] = static_cast<char>('0' + number / 10 % 10);
      p[3] = static_cast<char>('0' + number % 10);
      p += 4;
    } else {
      p = WritePaddedDigits(p, number, width);
    }
  }
  flush();
}
