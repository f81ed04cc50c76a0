/*
 * Computes the extra columns of a query that are written as calls such as
 * $CALCDATE(field,output,+30D). TQueryFuncList matches the call text against a keyword table and
 * creates the function object, whose constructor parses and checks the arguments once. For each
 * row CalcFields runs the functions in the order they were added, passes each result through
 * OutputValue to fit the declared type and size, and writes it to the output field, which must
 * already exist in the data set. Since functions read and may clear fields of the same row, that
 * order matters. The functions share the list's authority, host kind and identifier cipher, which
 * is built on first use.
 */
#include "hostdb/uQueryFunc.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/ksFormatUtils.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLDialect.h"
#include "hostdb/uSQLUsers.h"
#include "platform/crypto/ksCiphers.h"
#include "platform/db/ksDataSet.h"

namespace {

// The text cut to at most size bytes without splitting a UTF-8 character.
std::string CutText(std::string text, int size) {
  // A negative size means no limit, while a size of 0 cuts the text to nothing.
  if (size < 0 || text.size() <= static_cast<std::size_t>(size)) return text;
  std::size_t end = static_cast<std::size_t>(size);
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the byte that starts
  // it. For example, "aé" has three bytes; cut to 2 it would split the é, so end drops to 1 and
  // "a" is left.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
  return text;
}

std::string WithoutQuotes(const std::string& text) {
  return StringReplace(text, "'", "", rfReplaceAll);
}

// An argument that must be a whole number.
bool ArgToInt(const std::string& text, int& value) {
  int64_t number = 0;
  if (!IsNumeric(text) || !TryStrToInt(text, number)) return false;
  value = static_cast<int>(number);
  return true;
}

// Whole years or months in the days between two dates, counted without sign.
Variant AgeBetween(TDateTime date, TDateTime baseDate, bool months) {
  // The sign is dropped, so a date after the base date gives the same age as one equally far
  // before it.
  const double days = std::trunc(std::fabs(date.Val - baseDate.Val));
  // The divisors are the mean lengths of a year and a month (365.25 / 12 = 30.4375). 400 days give
  // 1 year (1.09) or 13 months (13.14); 365 days still give 0 years and 366 give 1.
  return Variant(static_cast<long long>(std::trunc(days / (months ? 30.4375 : 365.25))));
}

// The date n months on, keeping the day of the month or, when the target
// month is shorter, taking its last day.
TDateTime AddMonths(TDateTime date, int n) {
  int year = 0, month = 0, day = 0;
  DecodeDate(date, year, month, day);
  // Counts months from year 0 with January as 0. For 31 January 2023 plus 1 month the total is
  // 24277, which gives year 2023 and month 2; the day is then held to 28.
  const int total = year * 12 + (month - 1) + n;
  // Integer division rounds toward zero, so a negative total needs the shift by 11 to round down.
  // A total of -1 gives year -1 and month 12 rather than a month of 0.
  const int newYear = total >= 0 ? total / 12 : (total - 11) / 12;
  const int newMonth = total - newYear * 12 + 1;
  const int lastDay = DaysInAMonth(newYear, newMonth);
  return EncodeDate(newYear, newMonth, day > lastDay ? lastDay : day);
}

[[noreturn]] void Raise(const std::string& text) {
  throw Exception(text);
}

} // namespace

// ---------------------------------------------------------------------------
// TQueryFunc

TQueryFunc::TQueryFunc(const TQueryFuncList& list, const std::string& callText,
                       const std::string& defaultOutputField, TFieldType outputDataType, int outputSize,
                       bool needsArguments)
    : FList(list), FCallText(callText), FOutputDataType(outputDataType), FOutputSize(outputSize),
      FAuthorityName(list.AuthorityName()), FAuthorityId(list.AuthorityId()), FHostKind(list.HostKind()) {
  // The name is what stands before the first bracket, including the leading $; it is used in error
  // messages.
  const std::size_t open = callText.find('(');
  FFunctionName = open == std::string::npos ? callText : callText.substr(0, open);
  // Arguments are taken from the last opening bracket up to the next closing one. In
  // $ADDSTRINGS(a,b) these stand at 12 and 16, so three characters, "a,b", are cut out. Without a
  // closing bracket the rest of the text is used.
  const std::size_t lastOpen = callText.rfind('(');
  if (lastOpen != std::string::npos) {
    const std::size_t close = callText.find(')', lastOpen);
    const std::string inner =
        callText.substr(lastOpen + 1, close == std::string::npos ? std::string::npos : close - lastOpen - 1);
    // A blank list leaves FParams empty, so that $NAME( ) counts as having no arguments in the
    // check below.
    if (!Trim(inner).empty()) SplitText(inner, ',', FParams);
  }
  FInputField = Arg(0);
  // The second argument names the output field; the function's own default applies when it is
  // missing or blank.
  FOutputField = Arg(1).empty() ? defaultOutputField : Arg(1);
  if (needsArguments && FParams.empty()) RaiseArgumentError(" parameter count less than two");
}

TQueryFunc::~TQueryFunc() = default;

// A missing argument reads as empty text, so constructors can ask for optional ones without
// checking the count first.
std::string TQueryFunc::Arg(std::size_t index) const {
  return index < FParams.size() ? Trim(FParams[index]) : std::string();
}

void TQueryFunc::RaiseArgumentError(const std::string& text) const {
  Raise("Function " + FFunctionName + text);
}

const TRijndaelCipher& TQueryFunc::IdentifierCipher() const {
  return FList.IdentifierCipher();
}

// An exact match on the name wins over one that differs only in case, so fields such as "ID" and
// "Id" can both be reached. An unknown name throws, so callers need no test of the index.
int TQueryFunc::FindField(const std::string& name, const TDataSet& dataSet) {
  const TFieldDefs& defs = dataSet.GetFieldDefs();
  for (std::size_t i = 0; i < defs.size(); ++i)
    if (defs[i].Name == name) return static_cast<int>(i);
  for (std::size_t i = 0; i < defs.size(); ++i)
    if (SameText(defs[i].Name, name)) return static_cast<int>(i);
  throw Exception("Cannot find field : " + name);
}

// Returns a reference to the data set's own value, looked up by name on each call. Code that
// changes the field must copy what it still needs first.
const Variant& TQueryFunc::InputValue(const TDataSet& dataSet) const {
  return dataSet.FieldValue(FindField(FInputField, dataSet));
}

std::string TQueryFunc::GetColumnSQL() const {
  std::string column;
  switch (FOutputDataType) {
  case ftString:
    // The literal is as long as the output size, which gives the column its width: size 5 yields
    // 'DDDDD' followed by the output name.
    column = "'" + std::string(static_cast<std::size_t>(FOutputSize > 0 ? FOutputSize : 0), 'D') + "'";
    break;
  case ftSmallint:
  case ftInteger:
    column = "0";
    break;
  case ftDate:
    column = "'01/01/1900'";
    break;
  default:
    break;
  }
  return column + " " + FOutputField;
}

Variant TQueryFunc::Calculate(TDataSet&) {
  return Variant::Null();
}

// Fits a raw result to the declared output. Null stays Null for every type, text is cut to the
// output size and a date loses its time of day. Functions can therefore return what is easiest for
// them, such as a number for a text column.
Variant TQueryFunc::OutputValue(const Variant& value) const {
  if (VarIsEmptyOrNull(value)) return Variant::Null();
  switch (FOutputDataType) {
  case ftString:
    // A string output left at size 0 would become empty here, so functions that start with 0 must
    // call SetOutput in their constructor.
    return Variant(CutText(VarToStr(value), FOutputSize));
  case ftSmallint:
  case ftInteger:
    return Variant(static_cast<long long>(value.AsInteger()));
  case ftFloat:
    return Variant(value.AsFloat());
  case ftDate:
    return Variant(DateOf(value.AsDateTime()));
  case ftDateTime:
    return Variant(value.AsDateTime());
  default:
    return value;
  }
}

// ---------------------------------------------------------------------------
// FORMATDATE

TDateFormatFunc::TDateFormatFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "DateFormat", ftString, 30) {
  if (ArgCount() < 3) RaiseArgumentError("No date string format specified");
  FFormatString = Arg(2);
}

Variant TDateFormatFunc::Calculate(TDataSet& dataSet) {
  try {
    const Variant& value = InputValue(dataSet);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    const TDateTime date = value.AsDateTime();
    // A format that starts with AGE asks for the time from the field's date until now instead of a
    // formatted date. An AGE form not listed below gives Null.
    if (StartsText("AGE", FFormatString)) {
      const TDateTime now = Now();
      int years = 0, months = 0, days = 0;
      GetPeriod(years, months, days, date, now);
      if (StartsText("AGEYEARS", FFormatString)) return Variant(years);
      // An age of 3 years and 4 months gives 3 * 12 + 4 = 40.
      if (StartsText("AGEMONTHS", FFormatString)) return Variant(years * 12 + months);
      if (StartsText("AGEDAYS", FFormatString))
        return Variant(static_cast<long long>(std::trunc(now.Val - date.Val)));
      if (StartsText("AGEYM", FFormatString)) return Variant(IntToStr(years) + "y " + IntToStr(months) + "m");
      return Variant::Null();
    }
    std::string text;
    try {
      // The N is stripped and the rest used as an ordinary format. The day's number, Monday being
      // 1, is then put in front, so "Wed" becomes "3 Wed" and the texts sort in week order. A text
      // that starts with none of the English names below stays without a number.
      if (StartsText("NDDD", FFormatString)) {
        text = FormatDateTime(FFormatString.substr(1), date);
        static const char* const DayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        for (int day = 0; day < 7; ++day)
          if (text.compare(0, 3, DayNames[day]) == 0) {
            text = IntToStr(day + 1) + " " + text;
            break;
          }
      } else {
        text = FormatDateTime(FFormatString, date);
      }
    } catch (const std::exception&) {
      throw Exception("Error formatting date string");
    }
    return Variant(text);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error formatting date string\r\n") + e.what());
  }
}

// ---------------------------------------------------------------------------
// SUBTRACTTIME

TTimeStringSubtractFunc::TTimeStringSubtractFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "Time", ftInteger, 0) {
  if (ArgCount() < 3) RaiseArgumentError("No date string format specified");
  // The input field holds the later time and the third argument names the earlier one. The fourth,
  // a date field, is optional and reads as empty when left out.
  FEarlierTimeField = Arg(2);
  FDateField = Arg(3);
}

Variant TTimeStringSubtractFunc::Calculate(TDataSet& dataSet) {
  try {
    const Variant& later = InputValue(dataSet);
    const Variant& earlier = dataSet.FieldValue(FindField(FEarlierTimeField, dataSet));
    TDateTime day(0.0);
    if (!FDateField.empty()) {
      const Variant& dateValue = dataSet.FieldValue(FindField(FDateField, dataSet));
      if (VarIsEmptyOrNull(dateValue)) return Variant::Null();
      // The same day is added to both times and so cancels out in the difference. What the date
      // field does decide is that a Null date gives a Null result.
      day = DateOf(dateValue.AsDateTime());
    }
    if (VarIsEmptyOrNull(later) || VarIsEmptyOrNull(earlier)) return Variant::Null();
    auto timeOf = [day](const Variant& value) {
      const std::string text = VarToStr(value);
      // Takes characters 1-2 as hours and 4-5 as minutes and ignores what stands between them. The
      // separator is put in from the format settings, which StrToTime follows, so "14.30" and
      // "14:30" read alike.
      const TDateTime time =
          StrToTime(Copy(text, 1, 2) + std::string(1, FormatSettings.TimeSeparator) + Copy(text, 4, 2));
      return day.Val + time.Val;
    };
    return Variant(static_cast<long long>(DateTimeToMinutes(TDateTime(timeOf(later) - timeOf(earlier)))));
  } catch (const std::exception&) {
    throw Exception("Error performing time string maths");
  }
}

// ---------------------------------------------------------------------------
// STRDATETOMONTHSAGE, INTDATETOMONTHSAGE

TAgeFromIntDateFunc::TAgeFromIntDateFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "Age", ftSmallint, 0) {
  if (ArgCount() < 4) RaiseArgumentError(" needs 4 parameters");
  const std::string baseDate = Arg(2);
  int64_t number = 0;
  // The base date may be an integer date or a date literal in the host's SQL form; only text that
  // is not numeric goes to the literal parser.
  if (IsNumeric(baseDate))
    FBaseDate = TryStrToInt(baseDate, number) ? IntDateToDate(number) : NoDate;
  else
    FBaseDate = SQLLiteralToDate(baseDate, HostKind());
  // NoDate marks a base date that could not be read. Refusing it here stops the call before any
  // row is computed.
  if (FBaseDate.Val == NoDate.Val) RaiseArgumentError(" needs an integer date as the base date parameter");
  // A capital M anywhere in the fourth argument selects months; anything else gives years.
  FMonths = Arg(3).find('M') != std::string::npos;
}

Variant TAgeFromIntDateFunc::Calculate(TDataSet& dataSet) {
  try {
    const Variant& value = InputValue(dataSet);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    const std::string text = VarToStr(value);
    // Text that is not a number, or a number that is no date, gives Null for that row instead of
    // ending the whole calculation with an error.
    if (!IsNumeric(text)) return Variant::Null();
    const TDateTime date = IntDateToDate(StrToInt(text));
    if (date.Val == NoDate.Val) return Variant::Null();
    return AgeBetween(date, FBaseDate, FMonths);
  } catch (const std::exception&) {
    throw Exception("Error performing agemonths from integer");
  }
}

// ---------------------------------------------------------------------------
// CALCDATE

TDateCalcFunc::TDateCalcFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "CalcDate", ftDate, 0) {
  if (ArgCount() < 3) RaiseArgumentError("DateCalc needs 3 parameters");
  std::string calc = Arg(2);
  // Comparison signs and quotes may surround the expression; they are removed before its length is
  // checked.
  for (const char* removed : {"=", ">", "<", "'"})
    calc = StringReplace(calc, removed, "", rfReplaceAll);
  const std::string quoted = "\"" + calc + "\"";
  if (calc.size() < 3)
    Raise("DateCalc function requires at least three characters [Operator], [Number], [Units]" + quoted);
  int64_t number = 0;
  // The first character counts as the operator and the last as the unit, so "+30D" leaves "30"
  // between them.
  if (!TryStrToInt(calc.substr(1, calc.size() - 2), number))
    Raise("Invalid number in DateCalc function " + quoted);
  // A minus anywhere makes the number negative. Taking the absolute value first keeps a second
  // minus inside the number from turning it positive again: both "-6M" and "+-6M" give -6.
  FNumber = static_cast<int>(calc.find('-') != std::string::npos ? -std::llabs(number) : number);
  // The unit is raised to upper case, so d, m and y work as well.
  FUnit = UpCase(calc.back());
  if (FUnit != 'D' && FUnit != 'M' && FUnit != 'Y')
    Raise("DateCalc function requires the last character to be D,M or Y - " + quoted);
}

Variant TDateCalcFunc::Calculate(TDataSet& dataSet) {
  try {
    const Variant& value = InputValue(dataSet);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    // The time of day is dropped, so the result is a plain date for each unit.
    const TDateTime date = DateOf(value.AsDateTime());
    switch (FUnit) {
    case 'D':
      // A TDateTime counts days, so the number is added directly.
      return Variant(TDateTime(date.Val + FNumber));
    case 'M':
      return Variant(AddMonths(date, FNumber));
    default:
      // Years go through the month arithmetic, which also settles leap days: 29 February 2024 plus
      // 1Y becomes 28 February 2025.
      return Variant(AddMonths(date, 12 * FNumber));
    }
  } catch (const std::exception&) {
    throw Exception("Error performing date calc");
  }
}

// ---------------------------------------------------------------------------
// DATETOMONTHSAGE

TAgeFromDateFunc::TAgeFromDateFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "Age", ftSmallint, 0) {
  if (ArgCount() < 4) RaiseArgumentError("AgeFromDate needs 4 parameters");
  // Unlike the integer date functions above, this one passes the base date only to the SQL literal
  // parser.
  FBaseDate = SQLLiteralToDate(Arg(2), HostKind());
  if (FBaseDate.Val == NoDate.Val)
    RaiseArgumentError("AgeFromDate. Second parameter :" + Arg(2) + " is invalid. Should be a valid date");
  FMonths = Arg(3).find('M') != std::string::npos;
}

Variant TAgeFromDateFunc::Calculate(TDataSet& dataSet) {
  try {
    const Variant& value = InputValue(dataSet);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    // The time of day is removed first, so it cannot change the count of whole days.
    return AgeBetween(DateOf(value.AsDateTime()), FBaseDate, FMonths);
  } catch (const std::exception&) {
    throw Exception("Error performing age from date");
  }
}

// ---------------------------------------------------------------------------
// ENCRYPTID, ENCRYPTVAMPID

TCryptIDFunc::TCryptIDFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "ENCRYPTID", ftInteger, 0) {
  // Called only for its effect: the list builds the cipher now, and a missing passphrase setting
  // fails when the function is created rather than on the first row.
  IdentifierCipher();
  std::vector<std::string> lines;
  const std::string id = IntToStr(AuthorityId());
  // The statement depends on the database kind, but both forms take the encrypted identifier as
  // their single parameter and have the authority's number written into the text. For any other
  // kind the lines stay empty and no query is made.
  const TSQLDialect dialect(HostKind());
  if (dialect.IsInterBase())
    lines = {"select encryptid", "from lookup_encryptid(:param1, " + id + " )"};
  else if (dialect.IsSQLServer())
    lines = {"DECLARE @encid INT",
             "EXECUTE LOOKUP_ENCRYPTID @encryptstr = :param1, @licenseid = " + id +
                 ", @encryptid = @encid OUTPUT",
             "select ENCRYPTID = @encid"};
  if (!lines.empty()) {
    // One query object is kept for the life of the function and reopened for each row.
    FLookupQuery = RequiredDataModuleSQL().NewQuery();
    FLookupQuery->GetSQL() = lines;
  }
}

TCryptIDFunc::~TCryptIDFunc() {
  if (!FLookupQuery) return;
  // An exception leaving a destructor would end the program, so a failure to close is swallowed.
  try {
    FLookupQuery->Close();
  } catch (...) {
  }
}

// Turns an identifier into the number the database returns for its cipher text. Only the encrypted
// form is sent as the parameter. No row gives Null; otherwise the first column of the first row is
// the answer.
Variant TCryptIDFunc::Lookup(const std::string& identifier) {
  if (!FLookupQuery) {
    Raise("No identifier look-up for database kind " + IntToStr(HostKind()));
  }
  const std::string cipherText = IdentifierCipher().EncryptString(identifier);
  // The query may still be open if the previous call failed part way, so it is closed before the
  // parameter changes.
  FLookupQuery->Close();
  FLookupQuery->Params().SetParamValue(0, Variant(cipherText));
  FLookupQuery->StartTransaction();
  FLookupQuery->Open();
  // Copied into a Variant of its own, because the field's value belongs to the result set that is
  // closed next.
  Variant result = FLookupQuery->Eof() ? Variant::Null() : FLookupQuery->GetDataset().FieldValue(0);
  FLookupQuery->Close();
  FLookupQuery->Commit();
  return result;
}

Variant TCryptIDFunc::Calculate(TDataSet& dataSet) {
  try {
    const Variant& value = InputValue(dataSet);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    return Lookup(VarToStr(value));
  } catch (const std::exception& e) {
    throw Exception(std::string("Error performing ID encryption\r\n") + e.what());
  }
}

TCryptVAMPIDFunc::TCryptVAMPIDFunc(const TQueryFuncList& list, const std::string& callText)
    : TCryptIDFunc(list, callText) {}

Variant TCryptVAMPIDFunc::Calculate(TDataSet& dataSet) {
  try {
    const Variant& value = InputValue(dataSet);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    // The base-64 identifier is first turned into its integer, and the decimal text of that is
    // looked up. The number therefore matches what ENCRYPTID gives for the same identifier held as
    // an integer.
    return Lookup(IntToStr(Base64IDToInt(VarToStr(value))));
  } catch (const std::exception&) {
    throw Exception("Error performing VIRA entity encryption");
  }
}

// ---------------------------------------------------------------------------
// RJENCRYPTIDTOSTR, RJDECRYPTSTR

namespace {

// The input field's text, or the argument itself (without quotes) when the
// dataset has no field of that name. False for a Null value.
bool IdentifierText(const TQueryFunc& function, const TDataSet& dataSet, std::string& text) {
  // A misspelt field name ends up here too and is taken as literal text, without an error.
  if (dataSet.FindField(function.InputField()) < 0) {
    text = WithoutQuotes(function.InputField());
    return true;
  }
  const Variant& value = dataSet.FieldValue(TQueryFunc::FindField(function.InputField(), dataSet));
  if (VarIsEmptyOrNull(value)) return false;
  text = VarToStr(value);
  return true;
}

} // namespace

TRijndaelIDFunc::TRijndaelIDFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "ENCRYPTID", ftString, 60) {
  // Builds the shared cipher early, so that a missing setting is reported on creation.
  IdentifierCipher();
}

Variant TRijndaelIDFunc::Calculate(TDataSet& dataSet) {
  try {
    std::string text;
    if (!IdentifierText(*this, dataSet, text)) return Variant::Null();
    return Variant(IdentifierCipher().EncryptString(text));
  } catch (const std::exception& e) {
    throw Exception(std::string("Error performing ID Rijndael encryption\r\n") + e.what());
  }
}

TRijndaelDecryptFunc::TRijndaelDecryptFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "DECRYPTID", ftString, 60) {
  // Needs the same cipher as the encrypting function, so a missing setting stops decryption at
  // creation too.
  IdentifierCipher();
}

Variant TRijndaelDecryptFunc::Calculate(TDataSet& dataSet) {
  try {
    std::string text;
    if (!IdentifierText(*this, dataSet, text)) return Variant::Null();
    // Reverses RJENCRYPTIDTOSTR only under the same key, and the key depends on the list's
    // authority name as well as the passphrase.
    return Variant(IdentifierCipher().DecryptString(text));
  } catch (const std::exception& e) {
    throw Exception(std::string("Error performing ID Rijndael Decryption\r\n") + e.what());
  }
}

// ---------------------------------------------------------------------------
// BASE64IDTOINT, INTDATETODATE

TBASE64IDToIntFunc::TBASE64IDToIntFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "IDINT", ftInteger, 0) {}

Variant TBASE64IDToIntFunc::Calculate(TDataSet& dataSet) {
  try {
    const Variant& value = InputValue(dataSet);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    return Variant(Base64IDToInt(VarToStr(value)));
  } catch (const std::exception&) {
    throw Exception("Error performing VIRA entity to integer");
  }
}

TIntDateToDateFunc::TIntDateToDateFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "TrueDate", ftDate, 0) {}

Variant TIntDateToDateFunc::Calculate(TDataSet& dataSet) {
  try {
    const Variant& value = InputValue(dataSet);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    std::string text = VarToStr(value);
    // A year alone stands for its first day: "1985" becomes "19850101".
    if (text.size() == 4) text += "0101";
    // After that step only texts of eight characters are accepted; any other length gives Null.
    if (text.size() != 8) return Variant::Null();
    if (!IsNumeric(text))
      for (char& c : text)
        if (!IsDigitChar(c) && c != '.') c = '0';
    // The number is not used. The call matters only when it throws, which turns the value into the
    // error below.
    StrToInt(text);
    return IntDateStrToDateVar(text);
  } catch (const std::exception&) {
    throw Exception("Error performing Integer Date to integer");
  }
}

// ---------------------------------------------------------------------------
// ADDSTRINGS

TAddStringsFunc::TAddStringsFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "AddString", ftString, 0) {
  // The empty test must come before the next line, which reads the argument's first character.
  if (ArgCount() < 3 || Arg(2).empty()) RaiseArgumentError(" No format type string format specified");
  FCase = UpCase(Arg(2)[0]);
  if (ArgCount() < 4) RaiseArgumentError("No field length specified");
  // The base class was given size 0, which would cut every result to nothing, so the width from
  // the fourth argument has to be set here.
  SetOutput(ftString, static_cast<int>(StrToInt(Arg(3))));
}

Variant TAddStringsFunc::Calculate(TDataSet& dataSet) {
  try {
    const Variant& value = InputValue(dataSet);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    std::string text = VarToStr(value);
    // The parts to append start at the fifth argument and are added in order; blank ones are
    // skipped.
    for (std::size_t i = 4; i < ArgCount(); ++i) {
      const std::string part = Arg(i);
      if (part.empty()) continue;
      // A part that opens with a quote is literal text, and its first and last characters are
      // dropped: '-' has three characters, of which Copy takes one from position 2. Blanks inside
      // the quotes are kept, while field values are trimmed.
      if (part[0] == '\'')
        text += Copy(part, 2, static_cast<std::ptrdiff_t>(part.size()) - 2);
      else
        text += Trim(VarToStr(dataSet.FieldValue(FindField(part, dataSet))));
    }
    // The case change covers the whole joined text, literals included. A letter other than U, L or
    // M leaves it as it is.
    switch (FCase) {
    case 'U':
      return Variant(UpperCase(text));
    case 'L':
      return Variant(LowerCase(text));
    case 'M':
      return Variant(ProperCaseName(text));
    default:
      return Variant(text);
    }
  } catch (const std::exception& e) {
    throw Exception(std::string("Error adding strings\r\n") + e.what());
  }
}

// ---------------------------------------------------------------------------
// RANDOMINT

TRandomIntFunc::TRandomIntFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "RANDOMINT", ftInteger, 0, false) {
  // This function has no input field: the first argument names the output and the second is the
  // upper limit. The base class has read them as input and output, so the output name is set again
  // here.
  SetOutputField(Arg(0).empty() ? "RANDOMINT" : Arg(0));
  try {
    if (ArgCount() >= 2) FMaxValue = StrToInt(Arg(1));
  } catch (const std::exception& e) {
    throw Exception(std::string("Error Creating Random Integer Function\r\n") + e.what());
  }
  // The seed mixes the bit pattern of the current date and time with the steady clock's count, so
  // each object starts its own sequence. The bits are copied with memcpy because reading a double
  // through an integer pointer is not allowed.
  double now = Now().Val;
  uint64_t bits = 0;
  std::memcpy(&bits, &now, sizeof bits);
  FState = bits ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

Variant TRandomIntFunc::Calculate(TDataSet&) {
  // splitmix64: one step per row.
  FState += 0x9E3779B97F4A7C15ULL;
  // The mixing works on a copy; the state itself only advances by the constant above, as the
  // generator requires.
  uint64_t z = FState;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // A limit of zero or less always gives 0 and so never reaches the division, where 0 would be an
  // error.
  if (FMaxValue <= 0) return Variant(0);
  // The limit itself is never returned: with 6 the results run from 0 to 5.
  return Variant(static_cast<long long>(z % static_cast<uint64_t>(FMaxValue)));
}

// ---------------------------------------------------------------------------
// USERFUNCTIONFROMID

TUserfuncFromID::TUserfuncFromID(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "UserFunction", ftString, 255) {
  // With exactly one argument there can be no output name, so the result always goes to
  // "UserFunction".
  if (ArgCount() != 1) RaiseArgumentError(" only expects one argument");
}

Variant TUserfuncFromID::Calculate(TDataSet& dataSet) {
  try {
    const Variant& value = InputValue(dataSet);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    const int userID = static_cast<int>(value.AsInteger());
    std::string text;
    // The users the login read; a session without them names nobody.
    UserList(RequiredQuorinParams()).GetUserFunction(userID, text);
    return Variant(text);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error performing User function from ID\r\n") + e.what());
  }
}

// ---------------------------------------------------------------------------
// GETSUBFIELD, GETSUBSTRING

TGetSubFieldFunc::TGetSubFieldFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "OutField", ftString, 0) {
  // The sixth argument must be present for every type, although its value is read only as the
  // length of a STRING.
  if (ArgCount() < 6) RaiseArgumentError(" requires six parameters");
  if (!ArgToInt(Arg(2), FSubFieldIndex)) RaiseArgumentError(" requires a numeric third parameter");
  const std::string delimiter = WithoutQuotes(Arg(3));
  // Only the first character separates, so a longer delimiter is shortened to it; an empty one
  // means a blank.
  FDelimiter = delimiter.empty() ? ' ' : delimiter[0];
  FFieldType = UpperCase(Arg(4));
  if (FFieldType == "STRING") {
    int length = 0;
    if (!ArgToInt(Arg(5), length)) RaiseArgumentError(" requires a numeric fourth parameter");
    SetOutput(ftString, length);
  } else if (FFieldType == "INTEGER") {
    SetOutput(ftInteger, 0);
  } else if (FFieldType == "FLOAT") {
    SetOutput(ftFloat, 0);
  } else if (FFieldType == "DATETIME") {
    SetOutput(ftDateTime, 0);
  } else if (FFieldType == "DATE") {
    SetOutput(ftDate, 0);
  } else {
    RaiseArgumentError(". third parameter should be STRING, INTEGER, FLOAT, DATETIME or DATE ");
  }
  // An optional seventh argument starting with Y asks for the input field to be cleared once it
  // has been read.
  FNullInput = ArgCount() >= 7 && StartsText("Y", Arg(6));
}

Variant TGetSubFieldFunc::Calculate(TDataSet& dataSet) {
  try {
    // An earlier function of the row may have filled the output already.
    const Variant& current = dataSet.FieldValue(FindField(OutputField(), dataSet));
    // Several calls may share one output field: the first that yields text wins, and later ones
    // hand its value back unchanged without touching their input.
    if (!VarToStr(current).empty()) return current;
    const int input = FindField(InputField(), dataSet);
    const Variant& value = dataSet.FieldValue(input);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    std::vector<std::string> parts;
    SplitText(VarToStr(value), FDelimiter, parts);
    Variant result = Variant::Null();
    // Sub-fields count from 1. With "a;b;c" and index 2 the part is parts[1], "b"; an index below
    // 1 or past the last part leaves the result Null.
    if (FSubFieldIndex >= 1 && parts.size() >= static_cast<std::size_t>(FSubFieldIndex)) {
      const std::string& part = parts[static_cast<std::size_t>(FSubFieldIndex) - 1];
      if (FFieldType == "STRING")
        result = Variant(part);
      else if (FFieldType == "INTEGER")
        result = StrToIntVar(part);
      else if (FFieldType == "FLOAT")
        result = Variant(StrToFloat(part));
      else if (FFieldType == "DATE")
        result = Variant(StrToDate(part));
      else
        result = StrToDateTimeVar(part);
    }
    // Clearing comes last because the result no longer depends on the input by then. It happens
    // even when the sub-field was missing, but not after the early returns above.
    if (FNullInput) dataSet.ClearFieldValue(input);
    return result;
  } catch (const std::exception& e) {
    throw Exception(std::string("Error performing Get Sub Field Function\r\n") + e.what());
  }
}

TGetSubStringFunc::TGetSubStringFunc(const TQueryFuncList& list, const std::string& callText)
    : TQueryFunc(list, callText, "OutField", ftString, 0) {
  if (ArgCount() < 4) RaiseArgumentError(" requires four parameters");
  if (!ArgToInt(Arg(2), FStartIndex)) RaiseArgumentError(" requires a numeric third parameter");
  if (!ArgToInt(Arg(3), FLength)) RaiseArgumentError(" requires a numeric fourth parameter");
  // The pad text is optional and is added as it stands; it does not fill the result up to a width.
  FPadString = WithoutQuotes(Arg(4));
  FNullInput = ArgCount() >= 6 && StartsText("Y", Arg(5));
  // The output must hold the cut text and the pad together: a length of 3 with the pad "-" needs
  // 4.
  SetOutput(ftString, FLength + static_cast<int>(FPadString.size()));
}

Variant TGetSubStringFunc::Calculate(TDataSet& dataSet) {
  try {
    const int input = FindField(InputField(), dataSet);
    const Variant& value = dataSet.FieldValue(input);
    if (VarIsEmptyOrNull(value)) return Variant::Null();
    const std::string text = VarToStr(value);
    Variant result = Variant::Null();
    // The start counts from 1, so "ABCDEF" with start 4 and length 2 gives "DE" plus the pad. Text
    // that ends before the start gives Null, and so does a negative start, which becomes a huge
    // number in the unsigned comparison.
    if (text.size() >= static_cast<std::size_t>(FStartIndex))
      result = Variant(Copy(text, FStartIndex, FLength) + FPadString);
    // A later function on the same input will find it Null, so calls that share a field must have
    // the clearing one last.
    if (FNullInput) dataSet.ClearFieldValue(input);
    return result;
  } catch (const std::exception& e) {
    throw Exception(std::string("Error performing GetSubString Function\r\n") + e.what());
  }
}

// ---------------------------------------------------------------------------
// TQueryFuncList

namespace {

using TFuncFactory = std::unique_ptr<TQueryFunc> (*)(const TQueryFuncList&, const std::string&);

// A constructor has no address, so this wrapper gives each class a plain function of one signature
// that the table can point to.
template <typename T>
std::unique_ptr<TQueryFunc> Make(const TQueryFuncList& list, const std::string& callText) {
  return std::make_unique<T>(list, callText);
}

struct TFuncKeyword {
  // Must be written in upper case, because AddFunction compares it with the upper-cased call text.
  const char* Keyword;
  TFuncFactory Factory;
};

// In the order the keywords are tested.
const TFuncKeyword FuncKeywords[] = {
    {"FORMATDATE", Make<TDateFormatFunc>},
    {"SUBTRACTTIME", Make<TTimeStringSubtractFunc>},
    {"STRDATETOMONTHSAGE", Make<TAgeFromIntDateFunc>},
    {"INTDATETOMONTHSAGE", Make<TAgeFromIntDateFunc>},
    {"CALCDATE", Make<TDateCalcFunc>},
    {"DATETOMONTHSAGE", Make<TAgeFromDateFunc>},
    {"ENCRYPTVAMPID", Make<TCryptVAMPIDFunc>},
    {"ENCRYPTID", Make<TCryptIDFunc>},
    {"RJDECRYPTSTR", Make<TRijndaelDecryptFunc>},
    {"RJENCRYPTIDTOSTR", Make<TRijndaelIDFunc>},
    {"BASE64IDTOINT", Make<TBASE64IDToIntFunc>},
    {"INTDATETODATE", Make<TIntDateToDateFunc>},
    {"ADDSTRINGS", Make<TAddStringsFunc>},
    {"RANDOMINT", Make<TRandomIntFunc>},
    {"USERFUNCTIONFROMID", Make<TUserfuncFromID>},
    {"GETSUBFIELD", Make<TGetSubFieldFunc>},
    {"GETSUBSTRING", Make<TGetSubStringFunc>},
};

} // namespace

// Tests only the leading $ and the keyword after it, in any case; brackets and arguments are
// checked later by the constructors. The size must exceed the keyword's to leave room for the $:
// "$RANDOMINT" has 10 characters against 9.
bool IsQueryFunctionCall(std::string_view callText) {
  if (callText.empty() || callText[0] != '$') return false;
  for (const TFuncKeyword& entry : FuncKeywords) {
    const std::string_view keyword = entry.Keyword;
    if (callText.size() > keyword.size() && SameText(callText.substr(1, keyword.size()), keyword))
      return true;
  }
  return false;
}

TQueryFuncList::TQueryFuncList(std::string authorityName, int64_t authorityId, int hostKind)
    : FAuthorityName(std::move(authorityName)), FAuthorityId(authorityId), FHostKind(hostKind) {}

TQueryFuncList::~TQueryFuncList() = default;

// Creates the function that the call text names and returns false when no keyword fits. The first
// character is skipped without being looked at, so the $ has to be tested beforehand with
// IsQueryFunctionCall. Errors in the arguments leave the constructor as exceptions, before
// anything is added.
bool TQueryFuncList::AddFunction(const std::string& callText) {
  const std::string upper = UpperCase(callText);
  bool found = false;
  // The loop does not stop at a match. No keyword in the table begins with another one, so at most
  // one function is added; a new keyword that broke this would add two.
  for (const TFuncKeyword& entry : FuncKeywords) {
    const std::size_t length = std::strlen(entry.Keyword);
    if (upper.size() > length && upper.compare(1, length, entry.Keyword) == 0) {
      // Passes the call as written, not the upper-cased copy, because date formats, literals and
      // field names depend on their case.
      Add(entry.Factory(*this, callText));
      found = true;
    }
  }
  return found;
}

void TQueryFuncList::Add(std::unique_ptr<TQueryFunc> function) {
  // The name must be read before the pointer is moved away on the next line.
  FCalcFieldNames.push_back(function->OutputField());
  FFunctions.push_back(std::move(function));
}

TQueryFunc& TQueryFuncList::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) throw Exception("List index out of bounds (" + IntToStr(index) + ")");
  return *FFunctions[static_cast<std::size_t>(index)];
}

// Drops the functions but keeps the names of their output fields; Clear removes both.
void TQueryFuncList::FreeAll() {
  FFunctions.clear();
}

void TQueryFuncList::Clear() {
  FreeAll();
  FCalcFieldNames.clear();
}

// Computes all functions for the data set's current row, so it has to run once for each row.
// Results are written at once, which lets a function read the output of those before it. An
// exception ends the row with the earlier outputs already set.
void TQueryFuncList::CalcFields(TDataSet& dataSet) {
  for (const auto& function : FFunctions) {
    // Looked up before the calculation, so a missing output field fails before the function does
    // any work, such as a database look-up.
    const int output = TQueryFunc::FindField(function->OutputField(), dataSet);
    Variant value = function->Calculate(dataSet);
    dataSet.SetCalcValue(output, function->OutputValue(value));
  }
}

// Builds the cipher on the first call and keeps it for the list's lifetime, so a later change to
// the setting affects only new lists.
const TRijndaelCipher& TQueryFuncList::IdentifierCipher() const {
  if (!FIdentifierCipher) {
    const std::string passphrase = InstallSetting(TDataModuleSQL::IdentifierPassphraseSetting);
    // An empty passphrase is refused, so identifiers are never encrypted under a key made from
    // nothing.
    if (passphrase.empty())
      throw Exception(std::string("The installation setting ") + TDataModuleSQL::IdentifierPassphraseSetting +
                      " is not set: identifiers cannot be encrypted");
    TTripleDESCipher seedCipher(passphrase);
    auto cipher = std::make_unique<TRijndaelCipher>();
    // The passphrase does not key the Rijndael cipher directly: it keys a Triple DES cipher, which
    // is used together with the authority name to set the identifier key.
    SetIdentifierKey(seedCipher, *cipher, FAuthorityName);
    // Kept only once the key is set, so a failure above leaves no half-prepared cipher and the
    // next call starts afresh.
    FIdentifierCipher = std::move(cipher);
  }
  return *FIdentifierCipher;
}
