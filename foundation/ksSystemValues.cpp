/*
 * Expands $ tokens in a text, ignoring ASCII case, into dates, organisation values and formatted
 * times, and keeps a catalogue of token names for display. Both substitution functions replace the
 * fixed tokens first and then work through the age-date calls, where each pass finds one call,
 * computes its date and replaces that call's exact text wherever it occurs. They differ in date
 * form: one writes and reads ordinary date text with optional quoting, the other yyyy-mm-dd
 * without quotes. Order matters, since a token that begins another token's name must be replaced
 * after it. The catalogue is separate from the substitution code, so a new entry there does not
 * make a token expand.
 */
#include "foundation/ksSystemValues.h"

#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"

#include <climits>
#include <cstring>

namespace {

const char* const CRLF = "\r\n";

std::string ReplaceIgnoringCase(const std::string& text, const std::string& pattern,
                                const std::string& value) {
  return StringReplace(text, pattern, value, rfReplaceAll | rfIgnoreCase);
}

// Only the text is folded, so token must be given in upper case or it will not match.
bool ContainsToken(const std::string& text, const std::string& token) {
  return UpperCase(text).find(token) != std::string::npos;
}

// strchr also finds the terminating zero, so a zero character inside s is dropped too.
std::string WithoutChars(const std::string& s, const char* chars) {
  std::string result;
  for (char c : s)
    if (!std::strchr(chars, c)) result += c;
  return result;
}

int ReadCount(const std::string& s) {
  // The trim is needed for blanks after the number, which StrToInt rejects. A sign and hex digits
  // are accepted as StrToInt does.
  const int64_t value = StrToInt(Trim(s));
  // A value such as 3000000000 parses as 64 bits but does not fit an int; it fails with StrToInt's
  // own wording instead of being cut.
  if (value < INT_MIN || value > INT_MAX)
    throw EConvertError("'" + Trim(s) + "' is not a valid integer value");
  return static_cast<int>(value);
}

// One use of a token with its argument list: the form found (the INT form
// when the text has one), and the text between its "(" and the first ")".
struct TTokenCall {
  // Form is in upper case whatever the text holds, while Argument keeps its case, so Text() has to
  // be replaced ignoring case.
  std::string Form;
  std::string Argument;
  bool IsInt = false;
  // The whole call as it stands, "(" and ")" included; replacing it always
  // removes at least this use of the token.
  std::string Text() const { return Form + "(" + Argument + ")"; }
};

// Raises EConvertError when the token is not followed directly by "(", or no
// ")" closes the list: such a token could never be replaced.
TTokenCall FindCall(const std::string& text, const std::string& token, bool hasIntForm) {
  // Folding keeps the length, so positions found in upper are valid in text.
  const std::string upper = UpperCase(text);
  TTokenCall call;
  // The INT form is looked for in the whole text and handled first. Otherwise a search for the
  // plain token could stop at the INT call, find "I" where "(" is expected, and raise.
  call.IsInt = hasIntForm && upper.find(token + "INT") != std::string::npos;
  call.Form = call.IsInt ? token + "INT" : token;
  // Callers test ContainsToken first, so this search finds the form.
  const std::size_t open = upper.find(call.Form) + call.Form.size();
  if (open >= text.size() || text[open] != '(')
    throw EConvertError("An argument list in brackets must follow " + call.Form);
  // The first ")" ends the list, so an argument cannot itself contain one.
  const std::size_t close = text.find(')', open + 1);
  if (close == std::string::npos) throw EConvertError("The argument list of " + call.Form + " is not closed");
  call.Argument = text.substr(open + 1, close - open - 1);
  return call;
}

// ISO takes precedence over QuoteValues, and it also decides how a base date inside an argument
// list is read.
struct TDateForms {
  bool ISO = false;
  bool QuoteValues = false;
};

TDateTime ReadBaseDate(const std::string& s, const TDateForms& forms) {
  if (!forms.ISO) return StrToDate(s);
  const TDateTime date = ISODateTextToDate(s);
  // NoDate stands for text that could not be read; it is raised as an error here so that it does
  // not enter the date arithmetic.
  if (date.Val == NoDate.Val) throw EConvertError("'" + s + "' is not a valid date");
  return date;
}

struct TAgeUnit {
  const char* Token;
  // Takes the count first and the base date second.
  TDateTime (*Minus)(int, TDateTime);
};

// Tokens must be in upper case for ContainsToken, and none may be the start of another: the loop
// for the shorter one would meet the longer and raise because no "(" follows.
const TAgeUnit AgeUnits[] = {
    {"$AGEDATEYRS", DateMinusYears},
    {"$AGEDATEMONTHS", DateMinusMonths},
    {"$AGEDATEWEEKS", DateMinusWeeks},
    {"$AGEDATEDAYS", DateMinusDays},
};

// The first form that applies wins: ISO, then INT, then quoted, then plain. Under ISO an INT call
// therefore also gives yyyy-mm-dd. A null plainFormat means DateToStr.
std::string AgeDateValue(const TTokenCall& call, TDateTime date, const TDateForms& forms,
                         const char* plainFormat) {
  if (forms.ISO) return FormatDateTime("yyyy-mm-dd", date);
  if (call.IsInt) return IntToStr(DateToIntDate(date));
  if (forms.QuoteValues) return DateToQuotedDMY(date);
  return plainFormat ? FormatDateTime(plainFormat, date) : DateToStr(date);
}

std::string SubstituteAgeDates(std::string text, const TDateForms& forms) {
  for (const TAgeUnit& unit : AgeUnits) {
    while (ContainsToken(text, unit.Token)) {
      try {
        const TTokenCall call = FindCall(text, unit.Token, true);
        // Comparison signs inside the brackets are dropped, so "(>=2)" reads as the count 2.
        const std::string work = WithoutChars(call.Argument, "=><");
        std::vector<std::string> parts;
        SplitText(work, ',', parts);
        int count = 0;
        TDateTime base;
        // Two parts are a count and a base date. Otherwise the whole argument is read as the
        // count, so "1,2,3" raises instead of losing its extra parts.
        if (parts.size() == 2) {
          count = ReadCount(parts[0]);
          // Apostrophes are removed so that a base date already quoted for SQL can still be read.
          base = ReadBaseDate(Trim(WithoutChars(parts[1], "'")), forms);
        } else {
          count = ReadCount(work);
          base = Now();
        }
        // The closing bracket is part of the match, so replacing "$AGEDATEYRS(1)" leaves
        // "$AGEDATEYRS(10)" for a later pass. Identical calls are all replaced at once.
        text = ReplaceIgnoringCase(text, call.Text(),
                                   AgeDateValue(call, unit.Minus(count, base), forms, nullptr));
      } catch (const std::exception& e) {
        // Any failure is raised again as a plain Exception naming the token, with the cause on a
        // second line. A handler for EConvertError alone will not catch it.
        throw Exception(std::string(unit.Token) + " not formatted correctly " + CRLF + e.what());
      }
    }
  }

  // Handled apart from the table because it takes three counts, with an optional base date as the
  // fourth part.
  while (ContainsToken(text, "$AGEDATEYMD")) {
    try {
      const TTokenCall call = FindCall(text, "$AGEDATEYMD", true);
      std::vector<std::string> parts;
      SplitText(WithoutChars(call.Argument, "=><'"), ',', parts);
      // Thrown inside the try, so the handler below catches it and it appears as the second line
      // of the final message.
      if (parts.size() < 3) throw Exception("AGEDATEYMD not formatted correctly, too few parameters");
      const TDateTime base = parts.size() == 4 ? ReadBaseDate(Trim(parts[3]), forms) : Now();
      const TDateTime date =
          DateMinusYMD(ReadCount(parts[0]), ReadCount(parts[1]), ReadCount(parts[2]), base);
      // The plain form has its own format here, where the other age tokens use DateToStr.
      text = ReplaceIgnoringCase(text, call.Text(), AgeDateValue(call, date, forms, "dd/mm/yyyy"));
    } catch (const std::exception& e) {
      throw Exception(std::string("AGEDATEYMD not formatted correctly ") + CRLF + e.what());
    }
  }
  return text;
}

std::string SubstituteCommon(std::string text, const TSystemValueSources& sources, bool quote) {
  // quote governs only the organisation name and code; the query version below is passed through
  // QuoteSQLStringOrNull in either case.
  auto literal = [quote](const std::string& value) { return quote ? QuoteSQLStringOrNull(value) : value; };
  text = ReplaceIgnoringCase(text, "$ORGNAME", literal(sources.OrgName));
  text = ReplaceIgnoringCase(text, "$ORGCODE", literal(sources.OrgCode));
  return ReplaceIgnoringCase(text, "$QUERYVERSION", QuoteSQLStringOrNull(sources.QueryVersion));
}

} // namespace

const std::vector<TSystemParamDef>& SystemParamDefs() {
  // Built once, on the first call, and not changed afterwards, so references and element addresses
  // stay valid while the program runs. ListSystemParams hands out such addresses.
  static const std::vector<TSystemParamDef> defs = {
      {"TODAY", "Today's date", SystemParamDateType},
      {"ORGNAME", "Organisation name", SystemParamTextType},
      {"ORGCODE", "Organisation code", SystemParamTextType},
      {"QUERYVERSION", "Query Version", SystemParamTextType},
      {"USERFUNCTIONFROMID(ID)", "Returns user function from passed User ID", SystemParamFunctionType},
      {"TODAYINT", "Today's date", SystemParamDateType},
      {"ADDSTRINGS(InputField1, OutputField, U)pperL)owerOrM)ixed, OuputLength, InputField 2..n)",
       "Inputfield1 and 2 must be a valid fields in the dataset", SystemParamFunctionType},
      {"AGEDATEYRS(1)", "Date of number of years within bracket", SystemParamDateType},
      {"AGEDATEYRSINT(1)", "Date of number of years within bracket", SystemParamDateType},
      {"AGEDATEMONTHS(1)", "Date of number of months within bracket", SystemParamDateType},
      {"AGEDATEMONTHSINT(1)", "Date of number of months within bracket", SystemParamDateType},
      {"AGEDATEWEEKS(1)", "Date of number of weeks within bracket", SystemParamDateType},
      {"AGEDATEWEEKSINT(1)", "Date of number of weeks within bracket", SystemParamDateType},
      {"AGEDATEDAYS(1)", "Date of number of days within bracket", SystemParamDateType},
      {"AGEDATEDAYSINT(1)", "Date of number of days within bracket", SystemParamDateType},
      {"AGEDATEYMD(1,1,1)", "Date of number of years monts and days within bracket", SystemParamDateType},
      {"BASE64IDTOINT(InputField, [OutputField])", "Parses VIRA string identifier to Integer",
       SystemParamFunctionType},
      {"CALCDATE(DateField, OutputField, CalcString)",
       "Where date has a number of years months or days applied to it in the calc string (e.g. \"-3M\" will "
       "subtract 3 months, qParamFunction",
       SystemParamFunctionType},
      {"AGEDATEYMDINT(1,1,1)", "Date of number of years months and days within bracket", SystemParamDateType},
      {"DATETOMONTHSAGE(DateField, OutputField, BaseDate, MonthsorYears)",
       "Where date is subtracted from base date and Years or months difference are calculated",
       SystemParamFunctionType},
      {"EXPAND_OR{readcode $VVariable Base name$}",
       "Where the OR clause is expanded to use avery variable with a matching root name",
       SystemParamFunctionType},
      {"ENCRYPTID(InputField, [OutputField])", "Encrypts Integer identifier", SystemParamFunctionType},
      {"ENCRYPTVAMPID(InputField, [OutputField])", "Encrypts VIRA string identifier",
       SystemParamFunctionType},
      {"FORMATCURRENTTIME(FormatString)",
       "The current data and time formatted according to the format string", SystemParamDateType},
      {"FORMATDATE(InputField, OutputField, FormatString)",
       "Inputfield must be a valid fields in the dataset", SystemParamFunctionType},
      {"GETSUBFIELD(InputField, OutputField, SubFieldIndex, Delimiter, FieldType, FieldLength, [null "
       "inputfield])",
       "Outputs the specified subfield in inputfield as the chosen datatype, optionally nulls out the input "
       "field",
       SystemParamFunctionType},
      {"GETSUBSTRING(InputField, OutputField, StartIndex, Length, [PadString], [null inputfield])",
       "Outputs the specified substring in inputfield  starting at StartIndex for Length characters, "
       "optionally: pads output with Padstring, nulls out the input field",
       SystemParamFunctionType},
      {"INTDATETODATE(InputField, [OutputField])", "Parses Integer date to date", SystemParamFunctionType},
      {"INTDATETOMONTHSAGE(DateField, OutputField, BaseDate, MonthsorYears)",
       "Where date held as string (YYYYMMDD) is subtracted from base date and years or months difference are "
       "calculated",
       SystemParamFunctionType},
      {"RANDOMINT(OutputField, [MaxValue])", "Returns a random integer beween 0 and MaxValue",
       SystemParamFunctionType},
      {"RJDECRYPTSTR(InputField, [OutputField])",
       "Decrypts unique 24 char string for license authority back to ID", SystemParamFunctionType},
      {"RJENCRYPTIDTOSTR(InputField, [OutputField])",
       "Encrypts Integer to unique 24 char string for license authority", SystemParamFunctionType},
      {"SUBTRACTTIME(LaterTimeField, OutputField, EarlierTimeField [, DateField])",
       "Where LaterTimeField and EarlierTimeField are times held in string fields in the form HH:MM, "
       "DateField is an optional parameter containing the date that both times relates to",
       SystemParamFunctionType},
  };
  return defs;
}

// Appends to lines without clearing them; each entry points into the shared catalogue.
void ListSystemParams(std::vector<TSystemParamLine>& lines, bool all) {
  // The short list: the values a report most often prints or filters on.
  static const char* const ShortList[] = {"TODAY",        "TODAYINT",      "ORGNAME",          "ORGCODE",
                                          "QUERYVERSION", "AGEDATEYRS(1)", "AGEDATEYMD(1,1,1)"};
  const std::vector<TSystemParamDef>& defs = SystemParamDefs();
  if (all) {
    for (const TSystemParamDef& def : defs)
      lines.push_back({def.Name, &def});
    return;
  }
  // The outer loop runs over the short list, so lines follow its order and not the catalogue's.
  // Names must match exactly, sample arguments included; one without a match is left out silently,
  // so rename an entry in both places.
  for (const char* name : ShortList)
    for (const TSystemParamDef& def : defs)
      if (std::string(def.Name) == name) lines.push_back({def.Name, &def});
}

std::string SubstituteSystemValues(const std::string& text, bool quoteValues,
                                   const TSystemValueSources& sources) {
  // Read once, so $TODAYINT and $TODAY give the same day even if midnight passes in between.
  const TDateTime today = Date();
  // Must come before $TODAY, which would otherwise turn "$TODAYINT" into the date followed by
  // "INT". The integer form is not quoted.
  std::string result = ReplaceIgnoringCase(text, "$TODAYINT", IntToStr(DateToIntDate(today)));
  const std::string todayText = DateToStr(today);
  result = ReplaceIgnoringCase(result, "$TODAY", quoteValues ? QuoteSQLStringOrNull(todayText) : todayText);
  result = SubstituteCommon(result, sources, quoteValues);
  // Runs after the fixed tokens, so one of them may stand inside an argument list:
  // "$AGEDATEYRS(1,$TODAY)" arrives here with today's date text as its second part.
  result = SubstituteAgeDates(result, {false, quoteValues});

  while (ContainsToken(result, "$FORMATCURRENTTIME")) {
    try {
      // This token has no INT form, hence false.
      const TTokenCall call = FindCall(result, "$FORMATCURRENTTIME", false);
      const std::string format = WithoutChars(call.Argument, "=><");
      // The formatted time goes through QuoteSQLStringOrNull whatever quoteValues says.
      result = ReplaceIgnoringCase(result, call.Text(), QuoteSQLStringOrNull(FormatDateTime(format, Now())));
    } catch (const std::exception& e) {
      throw Exception(std::string("FORMATCURRENTTIME not formatted correctly ") + CRLF + e.what());
    }
  }
  return result;
}

// Dates and organisation values go in bare, so the text must bring its own quotes.
// $FORMATCURRENTTIME is not expanded here and stays as it stands.
std::string SubstituteSystemValuesISO(const std::string& text, const TSystemValueSources& sources) {
  const TDateTime today = Date();
  // As above, the longer token goes first; it gives an integer in this form too.
  std::string result = ReplaceIgnoringCase(text, "$TODAYINT", IntToStr(DateToIntDate(today)));
  result = ReplaceIgnoringCase(result, "$TODAY", FormatDateTime("yyyy-mm-dd", today));
  result = SubstituteCommon(result, sources, false);
  return SubstituteAgeDates(result, {true, false});
}
