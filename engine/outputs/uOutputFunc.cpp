/*
 * Turns a field's value into the text an output shows or writes, as directed by a function text
 * such as UpperCase or LeftStr,3. Evaluate is the core: it takes the trimmed text, finds the
 * function by name, reads its arguments by position and gives an empty text on an exception. The
 * XML, CSV and MIQUEST methods build on it, treating dates and qualifiers by the field's declared
 * type. Callers may also write plain values through TrimmedFieldText without Evaluate, so both
 * routes must give the same text.
 */
#include "engine/outputs/uOutputFunc.h"

#include <cctype>
#include <limits>
#include <vector>

#include "foundation/ksFormatUtils.h"
#include "foundation/ksObjectList.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "platform/db/ksDataSet.h"

namespace {

bool IsNullField(const TOutputFieldValue* field) {
  return field == nullptr || field->Value == nullptr || VarIsEmptyOrNull(*field->Value);
}

TFieldType TypeOf(const TOutputFieldValue* field) {
  return field != nullptr && field->Def != nullptr ? field->Def->DataType : ftUnknown;
}

bool IsDateType(TFieldType type) {
  return type == ftDate || type == ftDateTime;
}

// The functions by name, matched at the start of the function text ignoring
// case; fnNone for any other text (the plain value).
enum TFunctionName {
  fnNone,
  fnLeftStr,
  fnRightStr,
  fnMidStr,
  fnInitials,
  fnCleanString,
  fnInitialledName,
  fnFormatFloat,
  fnRGDateIntegerToDate,
  fnMixCase,
  fnUpperCase,
  fnLowerCase,
  fnBase64Integer,
};

// The text only has to begin with a name, so arguments don't disturb the match: leftstr,3 gives
// fnLeftStr.
TFunctionName FunctionNameOf(std::string_view text) {
  static constexpr struct {
    std::string_view Name;
    TFunctionName Function;
  } names[] = {
      {"LEFTSTR", fnLeftStr},         {"RIGHTSTR", fnRightStr},
      {"MIDSTR", fnMidStr},           {"INITIALS", fnInitials},
      {"CLEANSTRING", fnCleanString}, {"INITIALLEDNAME", fnInitialledName},
      {"FORMATFLOAT", fnFormatFloat}, {"RGDATEINTEGERTODATE", fnRGDateIntegerToDate},
      {"MIXCASE", fnMixCase},         {"UPPERCASE", fnUpperCase},
      {"LOWERCASE", fnLowerCase},     {"BASE64INTEGER", fnBase64Integer},
  };
  if (text.empty()) return fnNone;
  // Most texts name no function: only names with the same first letter are compared.
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
  for (const auto& entry : names)
    if (entry.Name.front() == first && StartsText(entry.Name, text)) return entry.Function;
  return fnNone;
}

std::string CleanString(const std::string& v) {
  return Trim(StringReplace(v, "  ", " ", rfReplaceAll));
}

// A count of zero or less gives an empty text, one at or past the length the whole text; abcde
// with 2 gives de. The early returns keep the subtraction from wrapping below zero.
std::string RightStr(const std::string& v, int n) {
  if (n <= 0) return std::string();
  if (static_cast<std::size_t>(n) >= v.size()) return v;
  return v.substr(v.size() - static_cast<std::size_t>(n));
}

std::string WithoutApostrophes(const std::string& text) {
  std::string result;
  for (char c : text)
    if (c != '\'') result += c;
  return result;
}

} // namespace

// The result is a view into either the field's own string or scratch, so both must stay alive and
// unchanged while it is used. A null field gives an empty view.
std::string_view TrimmedFieldText(const TOutputFieldValue* field, std::string& scratch) {
  if (IsNullField(field)) return {};
  const Variant& value = *field->Value;
  // A string value is taken as it is, whatever the field's declared type; only other kinds are
  // formatted.
  if (value.Kind() == TVarKind::String) return TrimView(value.StringView());
  switch (TypeOf(field)) {
  case ftDate:
    scratch = DateToStr(value.AsDateTime());
    break;
  case ftTime:
    scratch = TimeToStr(value.AsDateTime());
    break;
  default:
    scratch = VarToStr(value);
  }
  return TrimView(scratch);
}

bool IsQualifiedFieldType(TFieldType type) {
  switch (type) {
  case ftString:
  case ftMemo:
  case ftWideString:
  case ftDate:
  case ftTime:
  case ftDateTime:
    return true;
  default:
    return false;
  }
}

std::string QualifyText(const std::string& value, const std::string& qualifier) {
  if (qualifier.empty()) return value;
  std::string result;
  result.reserve(value.size() + 2 * qualifier.size());
  AppendQualifiedText(result, value, qualifier);
  return result;
}

// Puts the qualifier at both ends and doubles each one inside: with a double quote, a"b becomes
// "a""b". The value must not be a view into out, whose storage may move as it grows.
void AppendQualifiedText(std::string& out, std::string_view value, const std::string& qualifier) {
  if (qualifier.empty()) {
    out += value;
    return;
  }
  if (qualifier.size() == 1) {
    // The common one-character qualifier, looked for by character.
    const char mark = qualifier[0];
    out += mark;
    for (std::size_t at = value.find(mark); at != std::string_view::npos; at = value.find(mark)) {
      // Copies up to and including the mark, writes it again and goes on behind it, so the search
      // never meets the added one.
      out.append(value.data(), at + 1);
      out += mark;
      value.remove_prefix(at + 1);
    }
    out += value;
    out += mark;
    return;
  }
  out += qualifier;
  std::size_t start = 0;
  for (std::size_t at = value.find(qualifier); at != std::string_view::npos;
       at = value.find(qualifier, start)) {
    out.append(value, start, at + qualifier.size() - start);
    out += qualifier;
    start = at + qualifier.size();
  }
  out.append(value, start, std::string_view::npos);
  out += qualifier;
}

// Part 0 is the function's name, so arguments start at 1: in MidStr,2,3 part 2 is 3.
std::string TOutputFunc::GetParam(int n) const {
  std::vector<std::string> parts;
  SplitText(FunctionText, ',', parts);
  if (n < 0 || static_cast<std::size_t>(n) >= parts.size()) RaiseListIndexError(n);
  return parts[static_cast<std::size_t>(n)];
}

int TOutputFunc::GetIntParam(int n) const {
  const std::string part = GetParam(n);
  // Text that is not numeric counts as 0, while a number outside the range of int raises.
  if (!IsNumeric(part)) return 0;
  const int64_t value = StrToInt(part);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw EConvertError("'" + part + "' is not a valid integer value");
  return static_cast<int>(value);
}

// Two decimals give the mask 0.00; zero or fewer give 0.
std::string TOutputFunc::FloatMask(int n) {
  if (n <= 0) return "0";
  return "0." + std::string(static_cast<std::size_t>(n), '0');
}

std::string TOutputFunc::IntDateText(const TOutputFieldValue* field) {
  if (IsNullField(field)) return std::string();
  try {
    const int64_t n = field->Value->AsInteger();
    if (n == 0) return std::string();
    return IntDateToDisplayText(n);
  } catch (const std::exception&) {
    return std::string();
  }
}

// True where Evaluate would return the trimmed value unchanged, so it must stay in step with the
// fnNone case and the apostrophe test there.
bool TOutputFunc::IsPlainValue() const {
  return FunctionNameOf(FunctionText) == fnNone && (FunctionText.empty() || FunctionText[0] != '\'');
}

std::string TOutputFunc::Evaluate(const TOutputFieldValue* field) const {
  std::string result;
  try {
    if (field != nullptr) {
      std::string scratch;
      const std::string_view trimmed = TrimmedFieldText(field, scratch);
      // The scratch string can be moved only when the view covers it whole; a view that lost
      // blanks, or lies in the field's own string, is copied.
      std::string v = trimmed.data() == scratch.data() && trimmed.size() == scratch.size()
                          ? std::move(scratch)
                          : std::string(trimmed);
      switch (FunctionNameOf(FunctionText)) {
      case fnLeftStr:
        result = Copy(v, 1, GetIntParam(1));
        break;
      case fnRightStr:
        result = RightStr(v, GetIntParam(1));
        break;
      case fnMidStr:
        result = Copy(v, GetIntParam(1), GetIntParam(2));
        break;
      case fnInitials:
        result = Initials(v);
        break;
      case fnCleanString:
        result = CleanString(v);
        break;
      case fnInitialledName:
        result = FormatPersonName(v);
        break;
      case fnFormatFloat:
        // The number comes from the value itself, not from its text, so null is tested first and
        // leaves the result empty.
        if (!IsNullField(field)) result = FormatFloat(FloatMask(GetIntParam(1)), field->Value->AsFloat());
        break;
      case fnRGDateIntegerToDate:
        result = IntDateText(field);
        break;
      case fnMixCase:
        result = ProperCaseName(v);
        break;
      case fnUpperCase:
        result = UpperCase(v);
        break;
      case fnLowerCase:
        result = LowerCase(v);
        break;
      case fnBase64Integer:
        result = IntToStr(Base64IDToInt(v));
        break;
      case fnNone:
        result = std::move(v);
        break;
      }
    }
    // A text that starts with an apostrophe is a literal: it replaces the value and needs no
    // field. 'Total' gives Total.
    if (!FunctionText.empty() && FunctionText[0] == '\'') result = WithoutApostrophes(FunctionText);
  } catch (const std::exception&) {
    result.clear();
  }
  return result;
}

std::string TOutputFunc::EvaluateOn(const TDataSet& dataSet) const {
  // Without a matching field the function text is still evaluated, so a literal keeps its text.
  if (FieldIndex < 0 || FieldIndex >= dataSet.FieldCount()) return Evaluate(nullptr);
  try {
    const TOutputFieldValue field{&dataSet.GetFieldDefs()[static_cast<std::size_t>(FieldIndex)],
                                  &dataSet.FieldValue(FieldIndex)};
    return Evaluate(&field);
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string TOutputFunc::GetXMLText(const TOutputFieldValue* field) const {
  std::string result = Evaluate(field);
  if (IsNullField(field)) return result;
  try {
    // A date field ignores the function's result. For other types a result that reads as a date is
    // rewritten too; if a conversion raises, the evaluated text stands.
    if (IsDateType(TypeOf(field))) return FormatDateTime("yyyy-mm-dd", field->Value->AsDateTime());
    if (IsValidDate(result)) return FormatDateTime("yyyy-mm-dd", StrToDate(result));
  } catch (const std::exception&) {
  }
  return result;
}

std::string TOutputFunc::GetCSVText(const TOutputFieldValue* field) const {
  // Without a session the setting's default, a double quote.
  return GetCSVText(field, QuorinParams != nullptr ? QuorinParams->GetTextQualifier() : std::string("\""));
}

std::string TOutputFunc::GetCSVText(const TOutputFieldValue* field, const std::string& qualifier) const {
  std::string result = Evaluate(field);
  // The declared type decides, not the look of the text: digits from a string field are qualified,
  // those from an integer field are not.
  if (IsQualifiedFieldType(TypeOf(field))) result = QualifyText(result, qualifier);
  return result;
}

std::string TOutputFunc::GetMIQUESTText(const TOutputFieldValue* field) const {
  const TFieldType type = TypeOf(field);
  std::string result;
  // Dates bypass Evaluate, so the function has no effect on them. A null date leaves an empty
  // text, which is then written as a pair of quotes.
  if (IsDateType(type)) {
    try {
      if (!IsNullField(field)) result = FormatDateTime("yyyymmdd", field->Value->AsDateTime());
    } catch (const std::exception&) {
      result.clear();
    }
  } else {
    result = Evaluate(field);
  }
  if (IsQualifiedFieldType(type) && result != "$1") result = QualifyText(result, "\"");
  return result;
}
