/*
 * Keeps the parameters of a query and turns the type, comparator and values of each into SQL
 * condition text, stored text and portable text, and back again. The type decides which value
 * fields count, whether the value list is kept sorted and free of duplicates, and how a text is
 * checked and converted, so the loading code sets the type before the values. Setters report a
 * difference to the owning query through Changed. The SQL of a statement parameter runs through a
 * query object made on first use, and its values are kept until they are reset. The list finds
 * parameters by name without regard to case.
 */
#include "engine/uQueryParams.h"

#include <algorithm>
#include <array>
#include <map>

#include "engine/uParamConditions.h"
#include "engine/uVexaQuery.h"
#include "foundation/KsXMLUtilities.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksInputChecks.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"

namespace {

// The help item type of each parameter type, by number.
constexpr std::array<TParamType, 23> HelpItemTypes = {
    ptNone,        ptText,        ptInteger,    ptFloat,      ptDate,        ptDate,
    ptInteger,     ptFloat,       ptInteger,    ptDate,       ptText,        ptNone,
    ptNone,        ptIntegerPair, ptTextPair,   ptSystemItem, ptIntegerDate, ptIntegerDate,
    ptIntegerDate, ptStringDate,  ptStringDate, ptStringDate, ptTextRange};

// The types whose second value is a date as well; GetValue2Stored writes that value as yyyymmdd
// for these alone.
bool IsPeriodParamType(TParamType t) {
  return t == ptPeriod || t == ptIntegerPeriod || t == ptStringPeriod;
}

// An integer pair belongs here for its second value only. Its first value may be any number, so
// PortableKind and SQLCondition treat it as a general number instead.
bool IsIntegerGroup(TParamType t, int number) {
  return t == ptInteger || t == ptIntegerRange || (number == 2 && t == ptIntegerPair);
}

bool IsFloatGroup(TParamType t) {
  return t == ptFloat || t == ptFloatRange;
}

// Null and the empty string that ClearValues leaves behind both count as no value, so the stored
// forms write the same empty text for either.
bool IsClearValue(const Variant& value) {
  return VarIsClear(value) || (VarIsStr(value) && value.StringView().empty());
}

// The lines of an SQL text, each followed by a line break.
std::string LinesText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\r\n";
  return text;
}

std::string JoinValues(const std::vector<std::string>& values, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i)
    text += (i > 0 ? separator : std::string()) + values[i];
  return text;
}

// Dates and times are listed with the texts because their SQL literals need quotes too. InListItem
// asks this before it looks at the value itself.
bool IsQuotedFieldKind(TFieldType fieldType) {
  switch (fieldType) {
  case ftString:
  case ftFixedChar:
  case ftWideString:
  case ftMemo:
  case ftFmtMemo:
  case ftDate:
  case ftTime:
  case ftDateTime:
  case ftTimeStamp:
    return true;
  default:
    return false;
  }
}

// A value of the first column of an SQL Statement parameter's SQL as an item
// of an IN list: numbers as they are, anything else quoted.
std::string InListItem(const Variant& value, TFieldType fieldType) {
  // NULL has to stay bare: in quotes it would be a text of four letters.
  if (VarIsClear(value)) return "NULL";
  // The column type comes first: 123 from an integer column stays bare, while 123 from a text
  // column goes through the quoting although it may look like a number.
  if (!IsQuotedFieldKind(fieldType) && VarIsNumeric(value)) return VarToStr(value);
  return QuoteSQLStringOrNull(VarToStr(value));
}

} // namespace

// These types keep their items in FValues, sorted and without duplicates. ptSQLStatement uses
// FValues as well but must stay out of this list, since sorting its lines would destroy the SQL.
bool IsListParamType(TParamType paramType) {
  return paramType == ptNumberList || paramType == ptDateList || paramType == ptTextList ||
         paramType == ptIntegerDateList || paramType == ptStringDateList;
}

// For a type that is not named here GetValue2Stored gives an empty text, even if FValue2 still
// holds something from an earlier type.
bool HasSecondValueParamType(TParamType t) {
  switch (t) {
  case ptPeriod:
  case ptIntegerPeriod:
  case ptStringPeriod:
  case ptIntegerRange:
  case ptFloatRange:
  case ptIntegerPair:
  case ptTextPair:
  case ptTextRange:
    return true;
  default:
    return false;
  }
}

// Types whose FValue1 is itself a date. ptPreset is left out because its value names a period, and
// the date lists because their dates are texts in FValues.
bool IsDateParamType(TParamType t) {
  return t == ptPeriod || t == ptDate || t == ptIntegerPeriod || t == ptIntegerDate || t == ptStringPeriod ||
         t == ptStringDate;
}

// ---------------------------------------------------------------------------
// TQueryParameter: life cycle and copies

TQueryParameter::TQueryParameter(TVexaQuery* query) : FQuery(query) {}

// A destructor is noexcept by default, so an exception that escaped from Close would end the
// program.
TQueryParameter::~TQueryParameter() {
  if (!FDataQuery) return;
  try {
    FDataQuery->Close();
  } catch (...) {
    // A statement that fails to close is freed all the same.
  }
}

// The copy has three levels: CopyValues takes the description, type, values, Field2 and Published;
// AssignValue adds the comparator; this adds the name and the help GUIDs. The owning query, the
// host database and DoNotDelete stay those of the target.
void TQueryParameter::Assign(const TQueryParameter& source) {
  AssignValue(source);
  SetParamName(source.FParamName);
  FSQLHelpGUIDs = source.FSQLHelpGUIDs;
}

void TQueryParameter::AssignValue(const TQueryParameter& source) {
  SetComparator(source.FComparator);
  CopyValues(source);
}

void TQueryParameter::CopyValues(const TQueryParameter& source) {
  // For a preset, GetDescription returns the computed dates, so the copy's Description holds the
  // period as it was on the day of copying.
  Description = source.GetDescription();
  // The type goes before SetValues, which applies the sort rule of the type that is set at that
  // moment.
  SetParamType(source.FParamType);
  FValue1 = source.FValue1;
  FValue2 = source.FValue2;
  SetValues(source.FValues);
  Field2 = source.Field2;
  Published = source.Published;
}

// Leaves empty strings rather than nulls; IsClearValue treats the two alike.
void TQueryParameter::ClearValues() {
  SetValue1(Variant(std::string()));
  SetValue2(Variant(std::string()));
  FValues.clear();
}

// The next call of GetSQLStatementValues gathers the values again instead of returning the kept
// ones.
void TQueryParameter::ResetSQLValues() {
  FSQLValues.reset();
}

// ---------------------------------------------------------------------------
// Fields

void TQueryParameter::Changed() {
  if (FQuery) FQuery->Changed();
}

// Setting the same text again reports nothing to the query. The comparison is exact, so a change
// of case alone does count as a change.
void TQueryParameter::SetParamName(const std::string& text) {
  if (text == FParamName) return;
  FParamName = text;
  Changed();
}

void TQueryParameter::SetComparator(const std::string& text) {
  if (text == FComparator) return;
  FComparator = text;
  Changed();
}

void TQueryParameter::SetParamType(TParamType paramType) {
  if (paramType == FParamType) return;
  FParamType = paramType;
  // Values already held are sorted as soon as the type becomes a list type. Changing the type back
  // does not restore their earlier order.
  ApplySortRule();
  Changed();
}

void TQueryParameter::SetValue1(const Variant& value) {
  // The difference is judged by text but the value is stored in either case: the number 5
  // replacing the text "5" changes what FValue1 holds without reporting a change.
  const bool differs = VarToStr(value) != VarToStr(FValue1);
  FValue1 = value;
  if (differs) Changed();
}

void TQueryParameter::SetValue2(const Variant& value) {
  const bool differs = VarToStr(value) != VarToStr(FValue2);
  FValue2 = value;
  if (differs) Changed();
}

// std::unique drops only neighbouring duplicates, so the sort must come first. The order is that
// of texts, not numbers: "9", "10", "10" becomes "10", "9".
void TQueryParameter::ApplySortRule() {
  if (!IsListParamType(FParamType)) return;
  std::sort(FValues.begin(), FValues.end());
  FValues.erase(std::unique(FValues.begin(), FValues.end()), FValues.end());
}

void TQueryParameter::SetValues(const std::vector<std::string>& values) {
  FValues = values;
  ApplySortRule();
}

void TQueryParameter::AddValue(const std::string& value) {
  if (IsListParamType(FParamType)) {
    // The binary search relies on the list being sorted already, which ApplySortRule and this
    // insertion keep true. Adding "3" to "1", "5" puts it between them; adding "5" again does
    // nothing.
    auto it = std::lower_bound(FValues.begin(), FValues.end(), value);
    if (it == FValues.end() || *it != value) FValues.insert(it, value);
  } else {
    FValues.push_back(value);
  }
}

// The host is looked up on first use and then remembered. The pointer is borrowed, and nothing
// here frees it.
THostDataBase* TQueryParameter::GetHostDataBase() {
  if (!FHostDataBase) FHostDataBase = &HostDB(RequiredQuorinParams());
  return FHostDataBase;
}

void TQueryParameter::SetHostDataBase(THostDataBase& host) {
  if (&host == FHostDataBase) return;
  FHostDataBase = &host;
  // A query object that exists already must follow the new host; otherwise GetQuery picks the new
  // host up when it makes one.
  if (FDataQuery) FDataQuery->SetHost(host);
}

void TQueryParameter::SetDBType(const std::string& storageName) {
  SetHostDataBase(HostDBList(RequiredQuorinParams()).FindByStorageName(storageName));
}

// The query object is made on the first call and reused until the parameter is destroyed, so
// callers must close it before giving it new SQL.
TKsQuery& TQueryParameter::GetQuery() {
  if (!FDataQuery) {
    THostDataBase* host = GetHostDataBase();
    if (!host) throw Exception(FParamName + " has no host database");
    FDataQuery = std::make_unique<TKsQuery>(*host);
  }
  return *FDataQuery;
}

// ---------------------------------------------------------------------------
// Readers

std::string TQueryParameter::GetToken() const {
  return "$V" + FParamName + "$";
}

// Parameters that differ only in a trailing number share a root: "Region 1" and "Region 2" both
// give "Region". If there is no blank, or the last word is not numeric, the name comes back as it
// is, untrimmed.
std::string TQueryParameter::GetRootName() const {
  const std::string name = Trim(FParamName);
  const std::size_t blank = name.rfind(' ');
  if (blank != std::string::npos && IsNumeric(name.substr(blank + 1))) return Trim(name.substr(0, blank));
  return FParamName;
}

std::string TQueryParameter::GetRootToken() const {
  return "$V" + GetRootName() + "$";
}

std::string TQueryParameter::GetDescription() const {
  return FParamType == ptPreset ? GetPresetText() : Description;
}

TParamType TQueryParameter::HelpItemParamType() const {
  // The table is indexed by the number of the type, so its order must follow that of TParamType. A
  // type beyond its end gives ptNone instead of reading past the array.
  return FParamType < HelpItemTypes.size() ? HelpItemTypes[FParamType] : ptNone;
}

// Reads the value through its type, so a value that does not convert raises a message such as "Age
// Value 1 does not contain valid integer". The number is 1 or 2; besides the message it matters
// only for an integer pair, whose first value falls through to the plain text branch.
std::string TQueryParameter::ValueText(const Variant& value, int number) const {
  const std::string prefix = FParamName + " Value " + IntToStr(number) + " does not contain valid ";
  if (IsIntegerGroup(FParamType, number)) {
    try {
      return IntToStr(value.AsInteger());
    } catch (const std::exception&) {
      throw Exception(prefix + "integer");
    }
  }
  if (IsFloatGroup(FParamType)) {
    try {
      return FloatToStr(value.AsFloat());
    } catch (const std::exception&) {
      throw Exception(prefix + "float");
    }
  }
  if (IsDateParamType(FParamType)) {
    try {
      return DateToStr(value.AsDateTime());
    } catch (const std::exception&) {
      throw Exception(prefix + "Date");
    }
  }
  try {
    return VarToStr(value);
  } catch (const std::exception&) {
    throw Exception(prefix + "string");
  }
}

std::string TQueryParameter::Value1Text() const {
  return ValueText(FValue1, 1);
}

std::string TQueryParameter::Value2Text() const {
  return ValueText(FValue2, 2);
}

// Does not look at the parameter type; callers use it where the value is known to be a date.
TDateTime TQueryParameter::Value1AsDateTime() const {
  try {
    return FValue1.AsDateTime();
  } catch (const std::exception&) {
    throw Exception(FParamName + " Value 1 does not contain valid date time");
  }
}

TDateTime TQueryParameter::Value2AsDateTime() const {
  try {
    return FValue2.AsDateTime();
  } catch (const std::exception&) {
    throw Exception(FParamName + " Value 2 does not contain valid date time");
  }
}

// ---------------------------------------------------------------------------
// Preset periods

void TQueryParameter::PresetPeriod(TDateTime& start, TDateTime& end, bool& single) const {
  // Today is read once, so start and end are worked out from the same day even when midnight
  // passes during the call.
  const TDateTime today = Date();
  const auto dayFrom = [&](int days) { return TDateTime(today.Val + days); };
  single = false;
  // Both ends begin as today and the single-day cases move only start. For yesterday, end
  // therefore remains today, and callers must test single before they use end.
  start = today;
  end = today;
  switch (TextToPresetPeriod(Value1Text())) {
  case ppThisWeek:
    PeriodThisWeek(start, end, today);
    break;
  case ppThisMonth:
    PeriodThisMonth(start, end, today);
    break;
  case ppThisQuarter:
    PeriodThisQuarter(start, end, today);
    break;
  case ppThisYear:
    PeriodThisYear(start, end, today);
    break;
  case ppYesterday:
    start = dayFrom(-1);
    single = true;
    break;
  case ppLastWeek:
    // Last week is the week that contains the day seven days ago, so the calculation for the
    // current week serves here with a shifted date.
    PeriodThisWeek(start, end, dayFrom(-7));
    break;
  case ppLastMonth:
    PeriodLastMonth(start, end, today);
    break;
  case ppLastQuarter:
    PeriodLastQuarter(start, end, today);
    break;
  case ppLastYear:
    PeriodLastYear(start, end, today);
    break;
  case ppTomorrow:
    start = dayFrom(1);
    single = true;
    break;
  case ppNextWeek:
    PeriodThisWeek(start, end, dayFrom(7));
    break;
  case ppNextMonth:
    PeriodNextMonth(start, end, today);
    break;
  case ppNextQuarter:
    PeriodNextQuarter(start, end, today);
    break;
  case ppNextYear:
    PeriodNextYear(start, end, today);
    break;
  case ppLastYearFromToday:
    PeriodLastYearFromToday(start, end, today);
    break;
  case ppNextYearFromToday:
    PeriodNextYearFromToday(start, end, today);
    break;
  case ppToday:
  // A value that matches none of the cases above is treated as today.
  default:
    single = true;
    break;
  }
}

void TQueryParameter::ComputePresetPeriod() {
  TDateTime start, end;
  bool single = false;
  PresetPeriod(start, end, single);
  PeriodStart = start;
  // For a single day PeriodEnd keeps whatever it held before; only PeriodStart is set.
  if (!single) PeriodEnd = end;
}

// A single day gives just its date, a period gives "between", the start, "and" and the end. The
// dates are computed at each call, so the text moves on with the calendar.
std::string TQueryParameter::GetPresetText() const {
  TDateTime start, end;
  bool single = false;
  PresetPeriod(start, end, single);
  if (single) return DateToStr(start);
  return "between " + DateToStr(start) + " and " + DateToStr(end);
}

std::string TQueryParameter::GetPresetSQL() const {
  if (FParamType != ptPreset) return {};
  TDateTime start, end;
  bool single = false;
  PresetPeriod(start, end, single);
  // A single day yields one quoted date, a period two joined by AND, which is the form that SQL's
  // BETWEEN expects after it.
  if (single) return QuoteSQLStringOrNull(DateToStr(start));
  return QuoteSQLStringOrNull(DateToStr(start)) + " AND " + QuoteSQLStringOrNull(DateToStr(end));
}

// ---------------------------------------------------------------------------
// Conditions

std::string TQueryParameter::SQLStatementText() const {
  return LinesText(FValues);
}

// Builds the part of a condition that follows the field name. With withComparator false the
// comparator is neither written nor checked. A maxLength of zero or less means no limit, and it
// applies to ptText and ptTextList only. A type without a branch adds nothing after the prefix.
std::string TQueryParameter::SQLCondition(bool withComparator, int maxLength) {
  const std::string prefix =
      withComparator ? CheckedComparator(FParamName, FComparator) + " " : std::string();
  const auto cut = [maxLength](const std::string& text) {
    // Copy counts characters from 1, so this keeps the first maxLength of them.
    return maxLength > 0 ? Copy(text, 1, maxLength) : text;
  };
  std::string condition;
  switch (FParamType) {
  case ptText:
    // The text is trimmed, then cut, then quoted. Cutting after quoting could take away the
    // closing quote or count the quotes towards the limit.
    condition = QuoteSQLStringOrNull(cut(Trim(Value1Text())));
    break;
  case ptInteger:
  case ptFloat:
    // Written without quotes, which works because ValueText has put the value through a number
    // conversion and raises if that fails.
    condition = Value1Text();
    break;
  case ptPeriod:
  case ptIntegerPeriod:
  case ptStringPeriod:
    condition =
        SQLDateForm(FParamType, Value1AsDateTime()) + " AND " + SQLDateForm(FParamType, Value2AsDateTime());
    break;
  case ptDate:
  case ptIntegerDate:
  case ptStringDate:
    condition = SQLDateForm(FParamType, Value1AsDateTime());
    break;
  case ptIntegerRange:
  case ptFloatRange:
    condition = Value1Text() + " AND " + Value2Text();
    break;
  case ptNumberList:
    // Each item gets a leading blank, and a comma if another follows: 2 and 6.5 give "( 2, 6.5)",
    // provided CanonicalNumber leaves them as written.
    condition = "(";
    for (std::size_t i = 0; i < FValues.size(); ++i)
      condition += " " + CanonicalNumber(FParamName, "Value list item", FValues[i]) +
                   (i + 1 < FValues.size() ? "," : "");
    condition += ")";
    break;
  case ptDateList:
  case ptIntegerDateList:
  case ptStringDateList:
    condition = "(";
    for (std::size_t i = 0; i < FValues.size(); ++i)
      condition += (i > 0 ? "," : "") + SQLDateForm(FParamType, StrToDate(FValues[i]));
    condition += ")";
    break;
  case ptTextList:
    condition = "(";
    for (std::size_t i = 0; i < FValues.size(); ++i)
      condition += " " + QuoteSQLStringOrNull(cut(FValues[i])) + (i + 1 < FValues.size() ? "," : "");
    condition += ")";
    break;
  // With IN, in any case, the SQL is run first and its values are listed in the condition. Any
  // other comparator gets the SQL itself in parentheses, to be run by the database as a subquery.
  case ptSQLStatement:
    // The SQL is the query author's own and goes into the statement as written.
    if (SameText(FComparator, "IN"))
      condition = "(" + LinesText(GetSQLStatementValues()) + ")";
    else
      condition = "(" + SQLStatementText() + ")";
    break;
  case ptPreset:
    condition = GetPresetSQL();
    break;
  case ptIntegerPair:
    // A pair tests two fields. The comparator applies to the first value only; the second field is
    // compared with "=". Values 4 and 7 with Field2 LineNo give "4 AND LineNo = 7" if the checks
    // return their texts unchanged.
    condition = CanonicalNumber(FParamName, "Value 1", Value1Text()) + " AND " +
                CheckedFieldName(FParamName, Field2) + " = " + Value2Text();
    break;
  case ptTextPair:
    condition = QuoteSQLStringOrNull(Value1Text()) + " AND " + CheckedFieldName(FParamName, Field2) + " = " +
                QuoteSQLStringOrNull(Value2Text());
    break;
  case ptTextRange:
    condition = QuoteSQLStringOrNull(Trim(Value1Text())) + " AND " + QuoteSQLStringOrNull(Trim(Value2Text()));
    break;
  default:
    break;
  }
  return prefix + condition;
}

// Compares through BinaryOperand, for the three text types only; other types get an empty text.
// ptText and ptTextRange use just the first five characters of their values.
std::string TQueryParameter::BinaryCondition(const std::string& fieldText) const {
  if (FParamType != ptText && FParamType != ptTextRange && FParamType != ptTextList) return {};
  std::string b1, b2;
  if (FParamType != ptTextList) {
    // The cut comes before the removal of "%", so "AB%CDE" becomes "AB%CD" and then "ABCD", four
    // characters rather than five.
    b1 = ReplaceAll(Copy(Value1Text(), 1, 5), "%", "");
    if (!VarIsNull(FValue2)) b2 = ReplaceAll(Copy(Value2Text(), 1, 5), "%", "");
  }
  std::string field = fieldText;
  std::string comparator;
  if (FComparator == "LIKE") {
    // The wildcard is replaced by a comparison of leading characters: "AB%" leaves "AB", so the
    // first 2 characters of the field must equal it. The test for LIKE is exact, in capitals.
    field = "SUBSTRING(" + fieldText + ",1," + IntToStr(static_cast<int64_t>(b1.size())) + ")";
    comparator = "=";
  } else {
    comparator = CheckedComparator(FParamName, FComparator);
    // Short operands are filled with dots to five characters, "AB" becoming "AB...". An absent
    // second value stays empty so that it can still be told apart below.
    if (b1.size() < 5) b1.resize(5, '.');
    if (!b2.empty() && b2.size() < 5) b2.resize(5, '.');
  }
  const std::string start = field + " " + comparator + " ";
  if (FParamType == ptText) return start + BinaryOperand(b1);
  if (FParamType == ptTextRange)
    return start + BinaryOperand(b1) + " AND " + (b2.empty() ? "" : BinaryOperand(b2));
  if (FValues.empty()) throw Exception(FParamName + " has no values for a binary condition");
  std::vector<std::string> operands;
  for (const std::string& value : FValues)
    operands.push_back(BinaryOperand(value));
  return start + "( " + JoinValues(operands, ", ") + " )";
}

// Not interchangeable with SQLCondition: the comparator goes in unchecked, dates appear as
// DateToStr writes them rather than in the SQL form of the type, and no query is run.
std::string TQueryParameter::ConditionText() const {
  const std::string& c = FComparator;
  std::string list;
  switch (FParamType) {
  case ptInteger:
  case ptFloat:
    return c + " " + Value1Text();
  case ptText:
  case ptDate:
  case ptIntegerDate:
  case ptStringDate:
    return c + " " + QuoteSQLStringOrNull(Trim(Value1Text()));
  case ptPeriod:
  case ptIntegerRange:
  case ptFloatRange:
  case ptIntegerPeriod:
  case ptStringPeriod:
    return c + " " + Value1Text() + " AND " + Value2Text();
  case ptNumberList:
    for (std::size_t i = 0; i < FValues.size(); ++i)
      list += (i > 0 ? "," : "") + (" " + FValues[i]);
    return c + " (" + list + ")";
  case ptDateList:
  case ptTextList:
  case ptIntegerDateList:
  case ptStringDateList:
    for (std::size_t i = 0; i < FValues.size(); ++i)
      list += (i > 0 ? "," : "") + (" " + QuoteSQLStringOrNull(FValues[i]));
    return c + " (" + list + ")";
  // Shows the SQL itself for every comparator, including IN, where SQLCondition would run it and
  // list the values.
  case ptSQLStatement:
    return c + " (" + SQLStatementText() + ")";
  case ptPreset:
    return GetPresetSQL();
  default:
    return {};
  }
}

// Returns the values with a separate "," entry between them, so three values give five entries.
// They are gathered once and kept; the reference is good until ResetSQLValues or the end of the
// parameter.
const std::vector<std::string>& TQueryParameter::GetSQLStatementValues() {
  if (FSQLValues) return *FSQLValues;
  const std::string sql = JoinLines(FValues);
  std::vector<std::string> lines;
  const auto add = [&lines](const std::string& value) {
    if (!lines.empty()) lines.push_back(",");
    lines.push_back(value);
  };
  const std::string upperSQL = UpperCase(sql);
  // SQL that contains HOSTUSERS( is not sent to the database but answered from the user list, with
  // the user numbers as values.
  if (Pos("HOSTUSERS(", upperSQL) > 0) {
    // The filter is what remains of the argument: HOSTUSERS('Clerk') is taken in capitals, loses
    // its parenthesis and then its quotes, and leaves CLERK. SameText makes up for the capitals.
    // HOSTUSERS() leaves an empty filter, which lets every user through.
    std::string filter = ReplaceFirst(TextAfter(upperSQL, "("), ")", "");
    for (const char* removed : {"\r", "\n", " ", "'"})
      filter = ReplaceAll(filter, removed, "");
    const TSQLUserList& users = GetUserList(RequiredQuorinParams());
    for (int i = 0; i < users.GetCount(); ++i) {
      const TSQLUser& user = users.GetItem(i);
      if (filter.empty() || SameText(user.UserFunction, filter)) add(IntToStr(user.UserID));
    }
  } else {
    try {
      TKsQuery& query = GetQuery();
      // The query object is reused, and an earlier run that failed between Open and the final
      // Close may have left it open.
      query.Close();
      query.SetSQL(FValues);
      query.Open();
      TDataSet& dataSet = query.GetDataset();
      // The type of the first column is read once and holds for all rows. With ftUnknown, numeric
      // values stay bare and others are quoted.
      const TFieldType fieldType = dataSet.FieldCount() > 0 ? dataSet.GetFieldDefs()[0].DataType : ftUnknown;
      for (; !dataSet.Eof(); dataSet.Next())
        add(InListItem(dataSet.FieldValue(0), fieldType));
      query.Close();
    } catch (const std::exception& e) {
      throw Exception("Error running SQL Help Item SQL :\r\n" + sql + "\r\n" + e.what());
    }
  }
  // Kept only after everything has succeeded, so a statement that raised is tried again at the
  // next call.
  FSQLValues = std::make_unique<std::vector<std::string>>(std::move(lines));
  return *FSQLValues;
}

// ---------------------------------------------------------------------------
// Stored and portable forms. A value that is not there is stored as an empty
// text, which reads back as no value.

std::string TQueryParameter::GetValue1Stored() const {
  // Lists and SQL statements are handled before the test for a clear value because their content
  // is in FValues and FValue1 says nothing about them. "|" separates list items and so cannot be
  // part of one.
  if (IsListParamType(FParamType)) return JoinValues(FValues, "|");
  if (FParamType == ptSQLStatement) return JoinLines(FValues);
  if (IsClearValue(FValue1)) return {};
  // A fixed form that does not depend on regional settings and that PortableValue reads back: 31
  // March 2025 is stored as 20250331.
  if (IsDateParamType(FParamType)) return FormatDateTime("yyyymmdd", Value1AsDateTime());
  return Value1Text();
}

std::string TQueryParameter::GetValue2Stored() const {
  if (!HasSecondValueParamType(FParamType) || IsClearValue(FValue2)) return {};
  return IsPeriodParamType(FParamType) ? FormatDateTime("yyyymmdd", Value2AsDateTime()) : Value2Text();
}

// Differs from the stored form only for types whose first value is a date: 2025-03-31 in place of
// 20250331. Date lists keep their stored form.
std::string TQueryParameter::GetValue1ISOText() const {
  if (IsDateParamType(FParamType))
    return IsClearValue(FValue1) ? std::string() : FormatDateTime("yyyy-mm-dd", Value1AsDateTime());
  return GetValue1Stored();
}

// A preset is reduced to the first day of its period; the end is computed but not returned.
std::string TQueryParameter::GetValue1Bespoke() const {
  if (FParamType == ptPreset) {
    TDateTime start, end;
    bool single = false;
    PresetPeriod(start, end, single);
    return FormatDateTime("yyyy-mm-dd", start);
  }
  return GetValue1ISOText();
}

namespace {

// A number is written bare in the portable form: a blank, tab or control
// character around it makes it no number. The check of a value and its
// setting read it with these same two readers.
bool IsBareText(std::string_view text) {
  // Where char is signed, bytes from 0x80 upwards are negative and would count as control
  // characters without the cast.
  return !text.empty() && static_cast<unsigned char>(text.front()) > ' ' &&
         static_cast<unsigned char>(text.back()) > ' ';
}

bool ReadPortableInteger(std::string_view text, int64_t& value) {
  return IsBareText(text) && TryStrToInt(text, value);
}

bool ReadPortableFloat(std::string_view text, double& value) {
  return IsBareText(text) && TryStrToFloat(text, value);
}

} // namespace

// Relies on the type being set already. Empty text means no value for every type. Only the integer
// and float types are turned into numbers here; both values of an integer pair stay texts and are
// converted when they are used.
Variant TQueryParameter::PortableValue(const std::string& text) const {
  if (text.empty()) return Variant::Null();
  switch (FParamType) {
  case ptInteger:
  case ptIntegerRange: {
    int64_t value = 0;
    if (!ReadPortableInteger(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
    return Variant(value);
  }
  case ptFloat:
  case ptFloatRange: {
    double value = 0;
    if (!ReadPortableFloat(text, value))
      throw EConvertError("'" + text + "' is not a valid floating point value");
    return Variant(value);
  }
  default:
    break;
  }
  if (IsDateParamType(FParamType)) return IntDateStrToDateVar(text);
  return Variant(text);
}

namespace {

// IntDate is the yyyymmdd form of a single date; ShortDate is the day/month/year form used for the
// items of date lists.
enum class TPortableKind { Any, Integer, Number, IntDate, ShortDate };

// What one value (or one list item) of the type must be.
TPortableKind PortableKind(TParamType paramType, int number) {
  // The number separates the two halves of an integer pair: value 2 is caught here as a whole
  // number, value 1 on the next test as any number.
  if (IsIntegerGroup(paramType, number)) return TPortableKind::Integer;
  if (IsFloatGroup(paramType) || paramType == ptNumberList || (paramType == ptIntegerPair && number == 1))
    return TPortableKind::Number;
  if (paramType == ptDateList || paramType == ptIntegerDateList || paramType == ptStringDateList)
    return TPortableKind::ShortDate;
  if (IsDateParamType(paramType)) return TPortableKind::IntDate;
  return TPortableKind::Any;
}

bool IsPortableItem(TPortableKind kind, const std::string& text) {
  switch (kind) {
  case TPortableKind::Integer: {
    int64_t value = 0;
    return ReadPortableInteger(text, value);
  }
  case TPortableKind::Number: {
    double value = 0;
    return ReadPortableFloat(text, value);
  }
  case TPortableKind::IntDate:
    // The conversion signals an unreadable date by a null result, not by an exception, so that is
    // what is tested.
    return !IntDateStrToDateVar(text).IsNull();
  case TPortableKind::ShortDate: {
    TDateTime value;
    return TryStrToDate(text, value);
  }
  default:
    return true;
  }
}

const char* PortableKindName(TPortableKind kind) {
  switch (kind) {
  case TPortableKind::Integer:
    return "a whole number";
  case TPortableKind::Number:
    return "a number";
  // Stands for the two date kinds. Any does not get this far, since CheckPortableValue returns
  // before it asks for a name.
  default:
    return "a date";
  }
}

} // namespace

// Describes the form that IsPortableItem accepts, so the two must be changed together. Only Number
// and Any can belong to both lists and single values; ShortDate occurs for lists alone.
std::string PortableValueForm(TParamType paramType, int number) {
  const TPortableKind kind = PortableKind(paramType, number);
  const bool list = IsListParamType(paramType);
  switch (kind) {
  case TPortableKind::Integer:
    return "a whole number, such as 140";
  case TPortableKind::Number:
    return list ? "numbers joined by \"|\", such as 2|6.5" : "a number, such as 6.5";
  case TPortableKind::IntDate:
    return "a date written yyyymmdd, such as 20250331";
  case TPortableKind::ShortDate:
    return "dates written dd/mm/yyyy joined by \"|\", such as 01/04/2024|31/03/2025";
  default:
    return list ? "texts joined by \"|\"" : "any text";
  }
}

// Returns an empty text if the value fits, otherwise the whole message, and leaves the parameter
// unchanged. For a whole-number parameter Age, "12x" gives: Parameter Age: "12x" is not a whole
// number; expected a whole number, such as 140. Empty text is refused here for numbers and dates,
// although PortableValue would read it as no value.
std::string TQueryParameter::CheckPortableValue(const std::string& text, int number) const {
  const TPortableKind kind = PortableKind(FParamType, number);
  if (kind == TPortableKind::Any) return {};
  const std::string expected = "; expected " + PortableValueForm(FParamType, number);
  const std::string which = number == 2 ? "the second value " : std::string();
  if (text.empty())
    return "Parameter " + FParamName + ": " + (number == 2 ? "the second value" : "the value") + " is empty" +
           expected;
  if (!IsListParamType(FParamType)) {
    if (IsPortableItem(kind, text)) return {};
    return "Parameter " + FParamName + ": " + which + "\"" + text + "\" is not " + PortableKindName(kind) +
           expected;
  }
  // The items in the order given: the list sorts them once it holds them.
  std::vector<std::string> items;
  SplitText(text, '|', items);
  for (const std::string& item : items)
    if (!IsPortableItem(kind, item))
      return "Parameter " + FParamName + ": the item \"" + item + "\" of \"" + text + "\" is not " +
             PortableKindName(kind) + expected;
  return {};
}

// The type must be set first, as it decides whether the text is split at "|", split into lines or
// converted as one value. Whatever goes wrong inside is replaced by one message that names the
// parameter.
void TQueryParameter::SetValue1FromPortable(const std::string& text) {
  try {
    if (!text.empty() && IsListParamType(FParamType)) {
      std::vector<std::string> values;
      SplitText(text, '|', values);
      SetValues(values);
      return;
    }
    if (!text.empty() && FParamType == ptSQLStatement) {
      SetValues(SplitLines(text));
      return;
    }
    SetValue1(PortableValue(text));
  } catch (const std::exception&) {
    throw Exception("Error parsing " + FParamName + " from portable value");
  }
}

void TQueryParameter::SetValue2FromPortable(const std::string& text) {
  Variant value;
  try {
    value = PortableValue(text);
  } catch (const std::exception&) {
    throw Exception("Error parsing " + FParamName + " from portable value");
  }
  // Outside the try, so that an error raised while the owning query is told of the change is not
  // reported as a parsing error.
  SetValue2(value);
}

std::string TQueryParameter::GetPortableXML() const {
  // Ends each attribute with a blank and a line break. No quotes are added around the values here,
  // so PortableXMLValue has to supply them.
  const std::string next = std::string(" ") + "\r\n";
  std::string xml = "<Parameter \r\n ParamName=" + PortableXMLValue(FParamName) + next +
                    " ParamType=" + PortableXMLValue(ParamTypeToText(FParamType)) + next +
                    " Value1=" + PortableXMLValue(GetValue1Stored());
  const std::string value2 = GetValue2Stored();
  // Value2 is the one attribute that is left out when empty.
  if (!value2.empty()) xml += next + " Value2=" + PortableXMLValue(value2);
  xml += next + " Comparator=" + PortableXMLValue(FComparator) + next + "/>" + "\r\n";
  return xml;
}

// The parts are name, type, value 1, value 2, description, comparator, second field and database
// type. The name is not read here, as the caller has used it to find the parameter. With any other
// number of parts nothing is changed.
bool TQueryParameter::AssignFromParts(const std::vector<std::string>& parts) {
  if (parts.size() != 8) return false;
  // The type goes first because the next two calls read their texts by it. If one of them raises,
  // the new type stays set.
  SetParamType(TextToParamType(parts[1]));
  SetValue1FromPortable(parts[2]);
  SetValue2FromPortable(parts[3]);
  Description = parts[4];
  SetComparator(parts[5]);
  Field2 = parts[6];
  // An empty database type keeps the current host.
  if (!parts[7].empty()) SetDBType(parts[7]);
  return true;
}

// ---------------------------------------------------------------------------
// XML element

void TQueryParameter::SaveToXML(pugi::xml_node element) {
  const THostDataBase* host = GetHostDataBase();
  const std::pair<const char*, std::string> attributes[] = {
      {"ParamName", FParamName},
      {"ParamType", ParamTypeToText(FParamType)},
      {"Value1", GetValue1Stored()},
      {"Value2", GetValue2Stored()},
      {"Description", GetDescription()},
      {"Comparator", FComparator},
      {"Field2", Field2},
      {"DBType", host ? host->DBStorageName : std::string()},
      {"DoNotDelete", BoolToYesNo(DoNotDelete)},
      {"Published", BoolToYesNo(Published)},
  };
  // pugixml copies the text, so passing pointers into these short-lived strings is fine.
  for (const auto& [name, value] : attributes)
    element.append_attribute(name).set_value(value.c_str());
  pugi::xml_node helps = element.append_child("SQLHelpList");
  // Count and the Sequence numbers, which start at 1, are what LoadFromXML uses to pick and order
  // the entries.
  helps.append_attribute("Count").set_value(IntToStr(static_cast<int64_t>(FSQLHelpGUIDs.size())).c_str());
  for (std::size_t i = 0; i < FSQLHelpGUIDs.size(); ++i) {
    pugi::xml_node help = helps.append_child("SQLHelp");
    help.append_attribute("Sequence").set_value(IntToStr(static_cast<int64_t>(i + 1)).c_str());
    help.append_attribute("GUID").set_value(FSQLHelpGUIDs[i].c_str());
  }
}

// The result speaks for ParamName alone, the one attribute read with the found flag; the others
// fall back to defaults.
bool TQueryParameter::LoadFromXML(pugi::xml_node element) {
  bool found = true;
  const std::string name = GetXMLAttr("ParamName", element, found);
  SetParamName(name);
  // Set before the values, whose conversion depends on it.
  SetParamType(TextToParamType(GetXMLAttrDef("ParamType", element, "")));
  SetValue1FromPortable(GetXMLAttrDef("Value1", element, ""));
  SetValue2FromPortable(GetXMLAttrDef("Value2", element, ""));
  Description = GetXMLAttrDef("Description", element, "");
  SetComparator(GetXMLAttrDef("Comparator", element, ""));
  Field2 = GetXMLAttrDef("Field2", element, "");
  const std::string dbType = GetXMLAttrDef("DBType", element, "");
  if (!dbType.empty()) SetDBType(dbType);
  DoNotDelete = GetXMLAttrYNDef("DoNotDelete", element, false);
  // The defaults differ on purpose of meaning: a parameter without the attribute is published,
  // whereas one without DoNotDelete may be deleted.
  Published = GetXMLAttrYNDef("Published", element, true);

  pugi::xml_node helps = element.child("SQLHelpList");
  bool hasCount = true;
  const int count = helps ? GetXMLAttrInt("Count", helps, hasCount) : 0;
  // Without the list element or its Count no help GUIDs are read.
  if (!helps || !hasCount) return found;
  // Entry n is the first SQLHelp child whose Sequence is n, else the first
  // child named SQLHelp<n>; the children are looked at once, whatever the count.
  std::map<int, pugi::xml_node> bySequence, byName;
  for (pugi::xml_node help : helps.children()) {
    if (help.type() != pugi::node_element) continue;
    const std::string_view name = help.name();
    int n = 0;
    // Numbers above Count are ignored, and emplace keeps the first child that claims a number.
    if (name == "SQLHelp" && ListEntryNumber(help.attribute("Sequence").value(), n) && n <= count)
      bySequence.emplace(n, help);
    // The prefix SQLHelp has 7 characters, so SQLHelp3 leaves "3". A plain SQLHelp leaves an empty
    // text here.
    if (name.starts_with("SQLHelp") && ListEntryNumber(name.substr(7), n) && n <= count)
      byName.emplace(n, help);
  }
  // emplace never replaces an entry, so a number found through Sequence wins over the same number
  // found through a name.
  for (const auto& [n, help] : byName)
    bySequence.emplace(n, help);
  // The map runs in ascending order of number, whatever the order in the file. Gaps close up:
  // entries 1 and 3 become the first and second GUID and are saved as 1 and 2.
  for (const auto& entry : bySequence)
    FSQLHelpGUIDs.push_back(entry.second.attribute("GUID").value());
  return found;
}

// ---------------------------------------------------------------------------
// TQueryParamList

TQueryParamList::TQueryParamList(TVexaQuery* query) : FQuery(query) {}

TQueryParamList::~TQueryParamList() = default;

void TQueryParamList::Changed() {
  if (FQuery) FQuery->Changed();
}

// Takes ownership but, unlike AddNew, neither names the parameter nor reports a change to the
// query.
int TQueryParamList::Add(std::unique_ptr<TQueryParameter> parameter) {
  return FItems.Add(std::move(parameter));
}

TQueryParameter& TQueryParamList::AddNew() {
  auto parameter = std::make_unique<TQueryParameter>(FQuery);
  // The number is the count plus one, so with two parameters present the new one is "Parameter 3".
  parameter->SetParamName("Parameter " + IntToStr(GetCount() + 1));
  parameter->SetParamType(ptText);
  TQueryParameter& added = FItems.AddItem(std::move(parameter));
  Changed();
  return added;
}

// An existing parameter of that name, in any case, keeps its own spelling and help GUIDs, since
// AssignValue copies neither. The final sort can move items, so indexes taken before the call no
// longer hold.
void TQueryParamList::MergeParameter(const TQueryParameter& parameter) {
  TQueryParameter* target = FindByName(parameter.GetParamName());
  if (!target) {
    target = &AddNew();
    target->SetParamName(parameter.GetParamName());
  }
  target->AssignValue(parameter);
  Sort();
}

void TQueryParamList::Delete(int index) {
  FItems.Delete(index);
  Changed();
}

// Ownership passes to the caller. The parameter still points to its query and goes on reporting
// changes to it, so the query must outlive it or no setter may be called.
std::unique_ptr<TQueryParameter> TQueryParamList::Extract(int index) {
  std::unique_ptr<TQueryParameter> parameter = FItems.ExtractAt(index);
  Changed();
  return parameter;
}

void TQueryParamList::DeleteByRootName(const std::string& root) {
  // Runs from the end because each deletion moves the later items down by one. The root is
  // compared exactly, with case, unlike the search by name.
  for (int i = GetCount() - 1; i >= 0; --i)
    if (FItems.GetItem(i)->GetRootName() == root) Delete(i);
}

bool TQueryParamList::HasRootName(const std::string& root) const {
  return std::any_of(begin(), end(),
                     [&root](const TQueryParameter& parameter) { return parameter.GetRootName() == root; });
}

void TQueryParamList::Clear() {
  FItems.Clear();
}

// The list keeps ownership of the result, which is null if no name matches.
TQueryParameter* TQueryParamList::FindByName(const std::string& name) const {
  const int index = IndexOfName(name);
  return index < 0 ? nullptr : FItems.GetItem(index);
}

int TQueryParamList::IndexOfName(const std::string& name) const {
  for (int i = 0; i < GetCount(); ++i)
    if (SameText(FItems.GetItem(i)->GetParamName(), name)) return i;
  return -1;
}

// exceptIndex lets a parameter being renamed be compared with the others but not with itself; a
// negative index leaves none out.
bool TQueryParamList::NameExists(const std::string& name, int exceptIndex) const {
  for (int i = 0; i < GetCount(); ++i)
    if (i != exceptIndex && SameText(FItems.GetItem(i)->GetParamName(), name)) return true;
  return false;
}

// The answer comes from this list's parameter of the same name, not from the one passed in; a name
// the list does not have counts as published.
bool TQueryParamList::IsPublished(const TQueryParameter& parameter) const {
  const TQueryParameter* own = FindByName(parameter.GetParamName());
  return own ? own->Published : true;
}

// Names are compared as texts without regard to case, so "Parameter 10" comes before "Parameter
// 2".
void TQueryParamList::Sort() {
  FItems.Sort([](const TQueryParameter& a, const TQueryParameter& b) {
    return CompareText(a.GetParamName(), b.GetParamName()) < 0;
  });
}

// Each element is one parameter as eight parts joined by "~". Elements with another number of
// parts, which includes any with "~" inside a text, and names the list does not have are passed
// over; no parameter is added. A value that cannot be parsed raises and ends the loop, with the
// earlier elements already applied.
void TQueryParamList::AssignFromVariant(const Variant& values) {
  if (!VarIsArray(values)) return;
  for (int i = values.ArrayLowBound(); i <= values.ArrayHighBound(); ++i) {
    const std::string text = VarToStr(values[i]);
    if (text.empty()) continue;
    std::vector<std::string> parts;
    SplitText(text, '~', parts);
    if (parts.size() != 8) continue;
    if (TQueryParameter* parameter = FindByName(parts[0])) parameter->AssignFromParts(parts);
  }
}
