/*
 * Turns parameter values and operators into text for SQL and portable XML. The functions share no
 * state and can be called in any order. Those that check a part hand it back or raise an Exception
 * that names the parameter, so a caller can use the result directly in the text it builds. The
 * small helpers at the top split and classify characters for these checks.
 */
#include "engine/uParamConditions.h"

#include <array>
#include <cctype>
#include <vector>

#include "foundation/KsXMLUtilities.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"

namespace {

constexpr std::array<std::string_view, 10> ComparatorTexts = {
    "=", ">", ">=", "<", "<=", "BETWEEN", "IN", "CONTAINS", "LIKE", "STARTING WITH"};

bool IsBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Runs of blanks count as one separator. The push after the loop keeps the last word, which has no
// blank behind it.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (IsBlankChar(c)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool IsIdentifierStart(char c) {
  // The cast matters: passing a negative char to isalpha is undefined behaviour.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsIdentifierChar(char c) {
  return IsIdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

bool IsIdentifierPart(std::string_view part) {
  if (part.empty() || !IsIdentifierStart(part.front())) return false;
  for (char c : part)
    if (!IsIdentifierChar(c)) return false;
  return true;
}

bool IsDecimalInteger(std::string_view text) {
  std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  // Refuses empty text as well as a lone sign, since in both cases no digit follows start.
  if (start == text.size()) return false;
  for (std::size_t i = start; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Digits, signs, the decimal point and exponent marks only: keeps out the
// hex and currency forms the integer reader would otherwise take.
bool HasOnlyNumberChars(std::string_view text) {
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '+' && c != '.' && c != 'e' &&
        c != 'E')
      return false;
  return true;
}

} // namespace

std::string SQLDateForm(TParamType paramType, TDateTime date) {
  switch (paramType) {
  case ptIntegerPeriod:
  case ptIntegerDate:
  case ptIntegerDateList:
    return IntToStr(DateToIntDate(date));
  case ptStringPeriod:
  case ptStringDate:
  case ptStringDateList:
    return QuoteSQLStringOrNull(IntToStr(DateToIntDate(date)));
  // Every type not listed above lands here, so a new integer or string date type needs its own
  // case.
  default:
    return DateToQuotedDMY(date);
  }
}

bool IsValidComparator(std::string_view text) {
  std::vector<std::string> words = Words(text);
  if (words.empty()) return true;
  // Only one NOT is removed: "NOT NOT IN" leaves "NOT IN", which matches no entry and is refused.
  if (SameText(words.front(), "NOT")) words.erase(words.begin());
  if (words.empty()) return false;
  // Joining with single spaces lets "starting   with" match the table's two-word entry.
  std::string joined = words.front();
  for (std::size_t i = 1; i < words.size(); ++i)
    joined += " " + words[i];
  for (std::string_view comparator : ComparatorTexts)
    if (SameText(joined, comparator)) return true;
  return false;
}

// The result refers to the caller's own string, with its case and spacing kept, so it must not
// outlive that argument.
const std::string& CheckedComparator(const std::string& paramName, const std::string& comparator) {
  if (!IsValidComparator(comparator))
    throw Exception(paramName + " Comparator is not a valid comparator: " + comparator);
  return comparator;
}

std::string CanonicalNumber(const std::string& paramName, const std::string& what, const std::string& text) {
  const std::string trimmed = Trim(text);
  if (HasOnlyNumberChars(trimmed)) {
    int64_t integer = 0;
    // Integers are tried first, so long ones are not rounded by a double; "1.50" and "1e5" go on
    // to the float reader.
    if (IsDecimalInteger(trimmed) && TryStrToInt(trimmed, integer)) return IntToStr(integer);
    double value = 0;
    if (TryStrToFloat(trimmed, value)) return FloatToStr(value);
  }
  throw Exception(paramName + " " + what + " is not a valid number: " + text);
}

const std::string& CheckedFieldName(const std::string& paramName, const std::string& text) {
  bool valid = !text.empty();
  std::size_t start = 0;
  while (valid) {
    const std::size_t dot = text.find('.', start);
    // For "a.b" this checks "a", then "b"; without a further dot the length runs past the end and
    // substr clamps it. "a." leaves an empty last part, which is refused.
    valid = IsIdentifierPart(std::string_view(text).substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!valid) throw Exception(paramName + " Field2 is not a valid field name: " + text);
  return text;
}

std::string BinaryOperand(std::string_view value) {
  return "Convert(varbinary(5)," + QuoteSQLStringOrNull(value) + ")";
}

std::string PortableXMLValue(std::string_view text) {
  // Only characters an XML reader accepts.
  const std::string quoted = DoubleQuoteSQLStringOrNull(XMLCharsOnly(text));
  std::string result;
  result.reserve(quoted.size());
  // One pass over the quoted text, so the ampersands of references written here are not escaped
  // again.
  for (char c : quoted) {
    switch (c) {
    case '&':
      result += "&amp;";
      break;
    case '<':
      result += "&lt;";
      break;
    case '>':
      result += "&gt;";
      break;
    case '\t':
      // An XML reader turns a raw tab or line break in an attribute into a space; a reference
      // preserves it.
      result += "&#9;";
      break;
    case '\n':
      result += "&#10;";
      break;
    case '\r':
      result += "&#13;";
      break;
    default:
      result += c;
    }
  }
  return result;
}
