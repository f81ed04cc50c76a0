// Query parameters: the conditions and portable forms of every type in one
// table, the checks on parts that stand unquoted in SQL, value texts and
// presets on a fixed clock, the portable XML element, the file element, the
// list, and the values of an SQL Statement parameter run on an SQLite host.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <sstream>

#include "engine/uQueryParams.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksParseData.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/support/FixedClock.h"

namespace {

// Friday 13 March 2026, mid-morning.
const TDateTime FixedNow = TDateTime(EncodeDate(2026, 3, 13).Val + 0.4);

TDateTime Day(int year, int month, int day) {
  return EncodeDate(year, month, day);
}

// Gives the message of the exception thrown by the call, or an empty text when it returns
// normally, so one comparison covers success and failure. Exceptions not derived from
// std::exception pass through and fail the test.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Supplies what parameter texts depend on besides the parameter itself: today's date for presets
// and the host's user list for HOSTUSERS.
class ParamTest : public DataModuleTest {
protected:
  // As a member it is in place before SetUp runs and stays until after TearDown, so the whole test
  // sees the same day.
  TFixedClock Clock{FixedNow};

  void SetUp() override {
    DataModuleTest::SetUp();
    TSQLUserList& users = UserList(*Params);
    // GP and gp differ only in case. HOSTUSERS('GP') must find both 7 and 12 and leave out the
    // nurse, 9.
    for (auto [id, function] : {std::pair{7, "GP"}, {9, "Nurse"}, {12, "gp"}}) {
      TSQLUser& user = users.AddNew();
      user.SetUser(id, "", "", "", "");
      user.UserFunction = function;
    }
    // The users were added by hand and not read from a host, so the list is marked as loaded here.
    users.Loaded = true;
  }
};

// One row sets up a parameter and gives the text expected from each of its forms, so a change to
// one type's output shows up beside its other forms.
struct TConditionCase {
  const char* Name;
  TParamType Type;
  const char* Comparator;
  Variant Value1;
  Variant Value2;
  // Used by the list types and by SQL statements, whose lines stand here one by one. The
  // single-value types take Value1 and Value2 instead.
  std::vector<std::string> Values;
  const char* Field2;
  // SQLCondition(true, 0), SQLCondition(false, 5), BinaryCondition("Code"), ConditionText.
  const char* SQL;
  const char* SQLCut;
  const char* Binary;
  const char* Readable;
  // GetValue1Stored, GetValue2Stored, GetValue1ISOText, GetValue1Bespoke.
  const char* Stored1;
  const char* Stored2;
  const char* ISO;
  const char* Bespoke;
  // The type of one item picked for the parameter: a period or a date list gives a date, a number
  // list an integer, and types without such an item ptNone.
  TParamType HelpItem;
};

TEST_F(ParamTest, ConditionsAndPortableFormsOfEveryType) {
  const Variant none;
  const Variant feb1 = Day(2003, 2, 1), feb28 = Day(2003, 2, 28), jan1 = Day(2026, 1, 1);
  // The later date comes first, so the list rows also show that the values are sorted before they
  // are written.
  const std::vector<std::string> dates = {"15/03/2003", "01/02/2003"};
  // clang-format off
  const std::vector<TConditionCase> cases = {
      // name, type, comparator, value 1, value 2, values, second field,
      //   SQL; SQL without comparator cut to 5; binary form on Code; readable form,
      //   stored value 1; stored value 2; ISO text; bespoke value; help item type
      {"none", ptNone, "=", none, none, {}, "",
       "= ", "", "", "",
       "", "", "", "", ptNone},
      {"text trimmed and quoted", ptText, "=", " O'Brien ", none, {}, "",
       "= 'O''Brien'", "'O''Bri'", "Code = Convert(varbinary(5),' O''Br')", "= 'O''Brien'",
       " O'Brien ", "", " O'Brien ", " O'Brien ", ptText},
      {"text LIKE", ptText, "LIKE", "G30%", none, {}, "",
       "LIKE 'G30%'", "'G30%'", "SUBSTRING(Code,1,3) = Convert(varbinary(5),'G30')", "LIKE 'G30%'",
       "G30%", "", "G30%", "G30%", ptText},
      {"text padded", ptText, "=", "G30", none, {}, "",
       "= 'G30'", "'G30'", "Code = Convert(varbinary(5),'G30..')", "= 'G30'",
       "G30", "", "G30", "G30", ptText},
      {"empty text", ptText, "=", "", none, {}, "",
       "= NULL", "NULL", "Code = Convert(varbinary(5),'.....')", "= NULL",
       "", "", "", "", ptText},
      {"integer", ptInteger, ">", "0042", none, {}, "",
       "> 42", "42", "", "> 42",
       "42", "", "42", "42", ptInteger},
      {"float", ptFloat, "<=", 2.5, none, {}, "",
       "<= 2.5", "2.5", "", "<= 2.5",
       "2.5", "", "2.5", "2.5", ptFloat},
      {"period", ptPeriod, "BETWEEN", feb1, feb28, {}, "",
       "BETWEEN '01/02/2003' AND '28/02/2003'", "'01/02/2003' AND '28/02/2003'", "", "BETWEEN 01/02/2003 AND 28/02/2003",
       "20030201", "20030228", "2003-02-01", "2003-02-01", ptDate},
      {"date", ptDate, "=", jan1, none, {}, "",
       "= '01/01/2026'", "'01/01/2026'", "", "= '01/01/2026'",
       "20260101", "", "2026-01-01", "2026-01-01", ptDate},
      {"integer range", ptIntegerRange, "BETWEEN", 1, "10", {}, "",
       "BETWEEN 1 AND 10", "1 AND 10", "", "BETWEEN 1 AND 10",
       "1", "10", "1", "1", ptInteger},
      {"float range", ptFloatRange, "BETWEEN", 0.5, 1.25, {}, "",
       "BETWEEN 0.5 AND 1.25", "0.5 AND 1.25", "", "BETWEEN 0.5 AND 1.25",
       "0.5", "1.25", "0.5", "0.5", ptFloat},
      {"number list sorted", ptNumberList, "IN", none, none, {"3", "1", "2"}, "",
       "IN ( 1, 2, 3)", "( 1, 2, 3)", "", "IN ( 1, 2, 3)",
       "1|2|3", "", "1|2|3", "1|2|3", ptInteger},
      {"number list canonical", ptNumberList, "not in", none, none, {" 007", "1.50", "-2e3"}, "",
       "not in ( 7, -2000, 1.5)", "( 7, -2000, 1.5)", "", "not in (  007, -2e3, 1.50)",
       " 007|-2e3|1.50", "", " 007|-2e3|1.50", " 007|-2e3|1.50", ptInteger},
      {"empty number list", ptNumberList, "IN", none, none, {}, "",
       "IN ()", "()", "", "IN ()",
       "", "", "", "", ptInteger},
      {"date list", ptDateList, "IN", none, none, dates, "",
       "IN ('01/02/2003','15/03/2003')", "('01/02/2003','15/03/2003')", "", "IN ( '01/02/2003', '15/03/2003')",
       "01/02/2003|15/03/2003", "", "01/02/2003|15/03/2003", "01/02/2003|15/03/2003", ptDate},
      {"text list", ptTextList, "IN", none, none, {"b", "a", "b", "O'Neil"}, "",
       "IN ( 'O''Neil', 'a', 'b')", "( 'O''Nei', 'a', 'b')",
       "Code IN ( Convert(varbinary(5),'O''Neil'), Convert(varbinary(5),'a'), Convert(varbinary(5),'b') )",
       "IN ( 'O''Neil', 'a', 'b')",
       "O'Neil|a|b", "", "O'Neil|a|b", "O'Neil|a|b", ptText},
      {"sql statement subquery", ptSQLStatement, "=", none, none, {"select ID", "from T"}, "",
       "= (select ID\r\nfrom T\r\n)", "(select ID\r\nfrom T\r\n)", "", "= (select ID\r\nfrom T\r\n)",
       "select ID\r\nfrom T", "", "select ID\r\nfrom T", "select ID\r\nfrom T", ptNone},
      {"sql statement host users", ptSQLStatement, "in", none, none, {"HOSTUSERS('GP')"}, "",
       "in (7\r\n,\r\n12\r\n)", "(7\r\n,\r\n12\r\n)", "", "in (HOSTUSERS('GP')\r\n)",
       "HOSTUSERS('GP')", "", "HOSTUSERS('GP')", "HOSTUSERS('GP')", ptNone},
      {"sql statement all host users", ptSQLStatement, "IN", none, none, {"hostusers()"}, "",
       "IN (7\r\n,\r\n9\r\n,\r\n12\r\n)", "(7\r\n,\r\n9\r\n,\r\n12\r\n)", "", "IN (hostusers()\r\n)",
       "hostusers()", "", "hostusers()", "hostusers()", ptNone},
      {"preset range", ptPreset, "BETWEEN", "this year", none, {}, "",
       "BETWEEN '01/01/2026' AND '31/12/2026'", "'01/01/2026' AND '31/12/2026'", "", "'01/01/2026' AND '31/12/2026'",
       "this year", "", "this year", "2026-01-01", ptNone},
      {"preset day", ptPreset, "=", "Yesterday", none, {}, "",
       "= '12/03/2026'", "'12/03/2026'", "", "'12/03/2026'",
       "Yesterday", "", "Yesterday", "2026-03-12", ptNone},
      {"integer pair", ptIntegerPair, "=", " 5", "7", {}, "p.TYPE",
       "= 5 AND p.TYPE = 7", "5 AND p.TYPE = 7", "", "",
       " 5", "7", " 5", " 5", ptIntegerPair},
      {"text pair", ptTextPair, "=", "a b ", "x'y", {}, "KIND",
       "= 'a b ' AND KIND = 'x''y'", "'a b ' AND KIND = 'x''y'", "", "",
       "a b ", "x'y", "a b ", "a b ", ptTextPair},
      {"system item", ptSystemItem, "", none, none, {}, "",
       " ", "", "", "",
       "", "", "", "", ptSystemItem},
      {"integer period", ptIntegerPeriod, "BETWEEN", feb1, feb28, {}, "",
       "BETWEEN 20030201 AND 20030228", "20030201 AND 20030228", "", "BETWEEN 01/02/2003 AND 28/02/2003",
       "20030201", "20030228", "2003-02-01", "2003-02-01", ptIntegerDate},
      {"integer date", ptIntegerDate, ">=", jan1, none, {}, "",
       ">= 20260101", "20260101", "", ">= '01/01/2026'",
       "20260101", "", "2026-01-01", "2026-01-01", ptIntegerDate},
      {"integer date list", ptIntegerDateList, "IN", none, none, dates, "",
       "IN (20030201,20030315)", "(20030201,20030315)", "", "IN ( '01/02/2003', '15/03/2003')",
       "01/02/2003|15/03/2003", "", "01/02/2003|15/03/2003", "01/02/2003|15/03/2003", ptIntegerDate},
      {"string period", ptStringPeriod, "BETWEEN", feb1, feb28, {}, "",
       "BETWEEN '20030201' AND '20030228'", "'20030201' AND '20030228'", "", "BETWEEN 01/02/2003 AND 28/02/2003",
       "20030201", "20030228", "2003-02-01", "2003-02-01", ptStringDate},
      {"string date", ptStringDate, "=", jan1, none, {}, "",
       "= '20260101'", "'20260101'", "", "= '01/01/2026'",
       "20260101", "", "2026-01-01", "2026-01-01", ptStringDate},
      {"string date list", ptStringDateList, "IN", none, none, dates, "",
       "IN ('20030201','20030315')", "('20030201','20030315')", "", "IN ( '01/02/2003', '15/03/2003')",
       "01/02/2003|15/03/2003", "", "01/02/2003|15/03/2003", "01/02/2003|15/03/2003", ptStringDate},
      {"text range", ptTextRange, "BETWEEN", " A10", "B20 ", {}, "",
       "BETWEEN 'A10' AND 'B20'", "'A10' AND 'B20'",
       "Code BETWEEN Convert(varbinary(5),' A10.') AND Convert(varbinary(5),'B20 .')", "",
       " A10", "B20 ", " A10", " A10", ptTextRange},
  };
  // clang-format on
  for (const TConditionCase& c : cases) {
    // All rows run the same checks, so the row's name is needed to tell which one failed.
    SCOPED_TRACE(c.Name);
    TQueryParameter parameter;
    parameter.SetParamName("P");
    parameter.SetParamType(c.Type);
    parameter.SetComparator(c.Comparator);
    parameter.SetValue1(c.Value1);
    parameter.SetValue2(c.Value2);
    parameter.SetValues(c.Values);
    parameter.Field2 = c.Field2;
    // A length of 0 means no cut. Texts are trimmed here, and blank text becomes NULL.
    EXPECT_EQ(c.SQL, parameter.SQLCondition(true, 0));
    // The cut to 5 counts characters before quotes are doubled: O'Brien becomes O'Bri and is then
    // written 'O''Bri'. Numbers and dates are not cut.
    EXPECT_EQ(c.SQLCut, parameter.SQLCondition(false, 5));
    // Single texts are brought to five characters without trimming: G30 is filled up with dots to
    // 'G30..', and " O'Brien " is cut to " O'Br". LIKE compares just the part before the percent
    // sign, and list items are neither filled nor cut. Types with no binary form give an empty
    // text.
    EXPECT_EQ(c.Binary, parameter.BinaryCondition("Code"));
    // The readable form keeps number list items as they were typed, " 007" and "1.50", where the
    // SQL has 7 and 1.5. Both follow the text order of the items, which is why -2000 comes after
    // 7.
    EXPECT_EQ(c.Readable, parameter.ConditionText());
    // The stored form writes dates as yyyymmdd and joins list values with a bar. An integer is
    // normalised, 0042 to 42, while the values of an integer pair keep their blanks.
    EXPECT_EQ(c.Stored1, parameter.GetValue1Stored());
    EXPECT_EQ(c.Stored2, parameter.GetValue2Stored());
    EXPECT_EQ(c.ISO, parameter.GetValue1ISOText());
    // This differs from the ISO text for presets alone: "this year" stays a name there and becomes
    // its first day, 2026-01-01, here.
    EXPECT_EQ(c.Bespoke, parameter.GetValue1Bespoke());
    EXPECT_EQ(c.HelpItem, parameter.HelpItemParamType());

    // The stored forms read back give the same condition.
    TQueryParameter copy;
    copy.SetParamName("P");
    copy.SetParamType(c.Type);
    copy.SetComparator(c.Comparator);
    // The stored values do not carry the second field, and the pair types refuse to build a
    // condition without one.
    copy.Field2 = c.Field2;
    // The type has to be set before this, because it decides how the text is read: as a date, a
    // number, or several values separated by bars.
    copy.SetValue1FromPortable(parameter.GetValue1Stored());
    copy.SetValue2FromPortable(parameter.GetValue2Stored());
    EXPECT_EQ(c.SQL, copy.SQLCondition(true, 0));
  }
}

TEST_F(ParamTest, PartsThatStandUnquotedInSQLAreChecked) {
  // Expected holds either the finished condition or the message of the exception, whichever the
  // call should end with.
  struct TCase {
    const char* Name;
    TParamType Type;
    const char* Comparator;
    std::vector<std::string> Values;
    Variant Value1;
    const char* Field2;
    // Rows choose their own call because a part is checked only where it is written into the
    // result. The comparator "; drop table T" passes when the condition is asked for without its
    // comparator, which gives just 5.
    std::function<std::string(TQueryParameter&)> Call;
    const char* Expected;
  };
  // Comparators are compared with a fixed list regardless of case and of blanks or tabs between
  // words, but are written as they were given. NOT is accepted in front of another comparator, not
  // alone.
  const auto sql = [](TQueryParameter& p) { return p.SQLCondition(true, 0); };
  const auto binary = [](TQueryParameter& p) { return p.BinaryCondition("Code"); };
  // clang-format off
  const std::vector<TCase> cases = {
      // name, type, comparator, values, value 1, second field, call, result or message
      {"comparator with a tail", ptInteger, "= 1 OR 1=1 --", {}, 5, "", sql,
       "Age Comparator is not a valid comparator: = 1 OR 1=1 --"},
      {"comparator not in the list", ptInteger, "<>", {}, 5, "", sql,
       "Age Comparator is not a valid comparator: <>"},
      {"NOT alone", ptInteger, "NOT", {}, 5, "", sql,
       "Age Comparator is not a valid comparator: NOT"},
      {"NOT before a comparator, any case", ptTextList, "Not  Starting\tWith", {"a"}, {}, "", sql,
       "Not  Starting\tWith ( 'a')"},
      {"comparator of the binary form", ptText, "= x", {}, "G30", "", binary,
       "Age Comparator is not a valid comparator: = x"},
      {"comparator left out of the condition", ptInteger, "; drop table T", {}, 5, "",
       [](TQueryParameter& p) { return p.SQLCondition(false, 0); },
       "5"},
      {"number list item with SQL", ptNumberList, "IN", {"1) OR (1=1"}, {}, "", sql,
       "Age Value list item is not a valid number: 1) OR (1=1"},
      {"number list item in hex", ptNumberList, "IN", {"0x10"}, {}, "", sql,
       "Age Value list item is not a valid number: 0x10"},
      {"number list item not finite", ptNumberList, "IN", {"1e999"}, {}, "", sql,
       "Age Value list item is not a valid number: 1e999"},
      {"integer pair value with SQL", ptIntegerPair, "=", {}, "1 OR 1=1", "KIND", sql,
       "Age Value 1 is not a valid number: 1 OR 1=1"},
      {"pair field with SQL", ptTextPair, "=", {}, "a", "KIND = 1; drop table T", sql,
       "Age Field2 is not a valid field name: KIND = 1; drop table T"},
      {"pair field with an empty part", ptIntegerPair, "=", {}, "1", "p..TYPE", sql,
       "Age Field2 is not a valid field name: p..TYPE"},
      {"empty pair field", ptIntegerPair, "=", {}, "1", "", sql,
       "Age Field2 is not a valid field name: "},
      {"empty list in the binary form", ptTextList, "IN", {}, {}, "", binary,
       "Age has no values for a binary condition"},
  };
  // clang-format on
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQueryParameter parameter;
    // The messages begin with the parameter's name, so this name opens most of the expected texts.
    parameter.SetParamName("Age");
    parameter.SetParamType(c.Type);
    parameter.SetComparator(c.Comparator);
    parameter.SetValues(c.Values);
    parameter.SetValue1(c.Value1);
    // A valid second value in each row means that a refused pair is refused for its first value or
    // its field, not for this one.
    parameter.SetValue2("2");
    parameter.Field2 = c.Field2;
    std::string actual;
    try {
      // Result and message go into the same variable, so a text that is wrongly accepted shows up
      // in the failure as the condition it produced.
      actual = c.Call(parameter);
    } catch (const std::exception& e) {
      actual = e.what();
    }
    // List items must be finite decimal numbers: 0x10 is refused for its notation and 1e999
    // because it is too large for a float. A field name may have parts joined by dots, but no part
    // may be empty, so p..TYPE fails where p.TYPE passes.
    EXPECT_EQ(c.Expected, actual);
  }
}

TEST_F(ParamTest, ValueTextsNameTheParameterWhenAValueDoesNotConvert) {
  // Here Expected is the message alone; an empty one means the call must not throw.
  struct TCase {
    TParamType Type;
    Variant Value1;
    Variant Value2;
    std::function<void(TQueryParameter&)> Call;
    const char* Expected;
  };
  // The text calls and the date calls word their messages differently: "valid Date" comes from
  // Value1Text and "valid date time" from Value1AsDateTime and from a period's condition.
  const auto text1 = [](TQueryParameter& p) { p.Value1Text(); };
  const auto text2 = [](TQueryParameter& p) { p.Value2Text(); };
  const std::vector<TCase> cases = {
      {ptInteger, "abc", {}, text1, "Count Value 1 does not contain valid integer"},
      {ptFloatRange, 1.0, "x", text2, "Count Value 2 does not contain valid float"},
      {ptDate, "31/02/2003", {}, text1, "Count Value 1 does not contain valid Date"},
      {ptIntegerPair, "any text", "x", text2, "Count Value 2 does not contain valid integer"},
      {ptIntegerPair, "any text", 2, text1, ""},
      {ptDate,
       Null(),
       {},
       [](TQueryParameter& p) { p.Value1AsDateTime(); },
       "Count Value 1 does not contain valid date time"},
      {ptPeriod, Day(2003, 1, 1), "no date", [](TQueryParameter& p) { p.SQLCondition(true, 0); },
       "Count Value 2 does not contain valid date time"},
      {ptDateList,
       {},
       {},
       [](TQueryParameter& p) {
         // List values are set inside the call because the shared steps below fill in only the two
         // single values. Date items must be written dd/mm/yyyy, and this message names the item,
         // not the parameter.
         p.SetValues({"2003-02-01"});
         p.SQLCondition(true, 0);
       },
       "'2003-02-01' is not a valid date"},
  };
  for (const TCase& c : cases) {
    TQueryParameter parameter;
    parameter.SetParamName("Count");
    parameter.SetParamType(c.Type);
    parameter.SetValue1(c.Value1);
    parameter.SetValue2(c.Value2);
    // For an integer pair the second value is checked when its text is asked for, but the first is
    // handed out as it stands. That is why "any text" passes with text1 while "x" fails with
    // text2.
    EXPECT_EQ(c.Expected, MessageOf([&] { c.Call(parameter); })) << c.Expected;
  }
}

TEST_F(ParamTest, PresetsFromTodaysDate) {
  // Weeks run from Monday to Sunday, so Friday 13 March lies in 09/03 to 15/03. Last quarter
  // crosses into the year before, October to December 2025. Names are matched regardless of case,
  // and one that is not known, such as Fortnight, counts as today.
  const std::pair<const char*, const char*> cases[] = {
      {"Today", "13/03/2026"},
      {"This week", "between 09/03/2026 and 15/03/2026"},
      {"This month", "between 01/03/2026 and 31/03/2026"},
      {"This quarter", "between 01/01/2026 and 31/03/2026"},
      {"THIS YEAR", "between 01/01/2026 and 31/12/2026"},
      {"Yesterday", "12/03/2026"},
      {"Last week", "between 02/03/2026 and 08/03/2026"},
      {"Last month", "between 01/02/2026 and 28/02/2026"},
      {"Last quarter", "between 01/10/2025 and 31/12/2025"},
      {"Last year", "between 01/01/2025 and 31/12/2025"},
      {"Tomorrow", "14/03/2026"},
      {"Next week", "between 16/03/2026 and 22/03/2026"},
      {"Next month", "between 01/04/2026 and 30/04/2026"},
      {"Next quarter", "between 01/04/2026 and 30/06/2026"},
      {"Next year", "between 01/01/2027 and 31/12/2027"},
      {"Last year (from today)", "between 13/03/2025 and 13/03/2026"},
      {"Next year (from today)", "between 13/03/2026 and 13/03/2027"},
      {"Fortnight", "13/03/2026"},
  };
  for (const auto& [name, text] : cases) {
    TQueryParameter parameter;
    parameter.SetParamType(ptPreset);
    parameter.SetValue1(name);
    // A preset's description is worked out from its name on the current date, so a text set here
    // must not show through.
    parameter.Description = "ignored for presets";
    EXPECT_EQ(text, parameter.GetDescription()) << name;
  }

  TQueryParameter parameter;
  parameter.SetParamType(ptPreset);
  parameter.SetValue1("Last month");
  parameter.ComputePresetPeriod();
  EXPECT_EQ(Day(2026, 2, 1).Val, parameter.PeriodStart.Val);
  EXPECT_EQ(Day(2026, 2, 28).Val, parameter.PeriodEnd.Val);
  // A preset of a single day sets the start and leaves the end alone. PeriodEnd therefore still
  // holds 28 February from "Last month", and code that reads both has to know which kind of preset
  // it has.
  parameter.SetValue1("Tomorrow");
  parameter.ComputePresetPeriod();
  EXPECT_EQ(Day(2026, 3, 14).Val, parameter.PeriodStart.Val);
  EXPECT_EQ(Day(2026, 2, 28).Val, parameter.PeriodEnd.Val);
  // The value is still "Tomorrow", but the preset SQL depends on the type and is empty for
  // anything but a preset.
  parameter.SetParamType(ptDate);
  EXPECT_EQ("", parameter.GetPresetSQL());
}

TEST_F(ParamTest, PortableXMLElement) {
  TQueryParameter text;
  text.SetParamName("Code");
  text.SetParamType(ptText);
  text.SetValue1("G30");
  // A second value that is not set leaves out its attribute, whereas a comparator that is not set
  // is written as a bare NULL without quotes.
  EXPECT_EQ(
      "<Parameter \r\n ParamName=\"Code\" \r\n ParamType=\"Text\" \r\n Value1=\"G30\" \r\n Comparator=NULL "
      "\r\n/>\r\n",
      text.GetPortableXML());

  TQueryParameter period;
  period.SetParamName("Visit");
  period.SetParamType(ptPeriod);
  period.SetComparator("BETWEEN");
  period.SetValue1(Day(2003, 2, 1));
  period.SetValue2(Day(2003, 2, 28));
  // Dates are written as yyyymmdd, the same form that SetValue1FromPortable reads.
  EXPECT_EQ("<Parameter \r\n ParamName=\"Visit\" \r\n ParamType=\"Period\" \r\n Value1=\"20030201\" \r\n "
            "Value2=\"20030228\" \r\n Comparator=\"BETWEEN\" \r\n/>\r\n",
            period.GetPortableXML());

  // Values cannot end the element or add attributes to it.
  TQueryParameter hostile;
  // A double quote in a value is written as two single quotes, so it cannot close the attribute,
  // and reading the element does not bring it back. Angle brackets and ampersands become entities
  // and do come back.
  hostile.SetParamName("a\"/><x y=\"");
  hostile.SetParamType(ptTextList);
  // The order in the element is the sorted one, so the item with the line break comes second.
  hostile.SetValues({"<b>", "x & y", "line\r\nbreak"});
  hostile.SetComparator("IN");
  const std::string xml = hostile.GetPortableXML();
  EXPECT_EQ("<Parameter \r\n ParamName=\"a''/&gt;&lt;x y=''\" \r\n ParamType=\"Text List\" \r\n "
            "Value1=\"&lt;b&gt;|line&#13;&#10;break|x &amp; y\" \r\n Comparator=\"IN\" \r\n/>\r\n",
            xml);
  // Parsing the text proves the escaping. Line breaks are written as character references because
  // an XML reader turns raw ones inside an attribute into blanks.
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml.c_str()));
  pugi::xml_node element = document.child("Parameter");
  // Name, type, first value and comparator make four attributes. A fifth would mean that part of a
  // value had been read as markup.
  EXPECT_EQ(4, std::distance(element.attributes_begin(), element.attributes_end()));
  EXPECT_EQ(std::string("<b>|line\r\nbreak|x & y"), element.attribute("Value1").value());
}

TEST_F(ParamTest, ReadingPortableValues) {
  TQueryParameter date;
  date.SetParamName("Start");
  date.SetParamType(ptDate);
  // A day of 00 is read as the first of the month, so 20260100 gives 1 January 2026.
  date.SetValue1FromPortable("20260100");
  EXPECT_EQ(Day(2026, 1, 1).Val, date.Value1AsDateTime().Val);
  // A date that is not written yyyymmdd gives null without an exception and replaces the earlier
  // value. Numbers behave differently, as the next steps show.
  date.SetValue1FromPortable("2026-01-01");
  EXPECT_TRUE(VarIsNull(date.GetValue1()));

  TQueryParameter count;
  count.SetParamName("Count");
  count.SetParamType(ptInteger);
  count.SetValue1FromPortable("12");
  // A text that is not an integer throws, with the same message for either value, and the 12 set
  // before stays.
  EXPECT_EQ("Error parsing Count from portable value", MessageOf([&] { count.SetValue1FromPortable("1x"); }));
  EXPECT_EQ("Error parsing Count from portable value", MessageOf([&] { count.SetValue2FromPortable("1x"); }));
  EXPECT_EQ("12", count.Value1Text());
  // An empty text is no error for a number; it clears the value to null.
  count.SetValue1FromPortable("");
  EXPECT_TRUE(VarIsNull(count.GetValue1()));
  EXPECT_EQ("", count.GetValue1Stored());

  TQueryParameter list;
  list.SetParamType(ptTextList);
  list.SetValue1("kept");
  // For a list type the portable text fills the list and leaves the single value alone. An empty
  // part between two bars is a value of its own: "b||a" gives three items, the empty one sorted
  // first.
  list.SetValue1FromPortable("b||a");
  EXPECT_EQ((std::vector<std::string>{"", "a", "b"}), list.GetValues());
  EXPECT_EQ("kept", VarToStr(list.GetValue1()));
}

TEST_F(ParamTest, PortableValuesAreCheckedBeforeTheyAreSet) {
  // The text is checked against the parameter's type without being set. The message is written for
  // the person who supplied it, with an example of the form expected.
  struct TCase {
    TParamType Type;
    const char* Text;
    // Selects the first or the second value, 1 or 2. Messages about the second one say so.
    int Number;
    // Empty when the text is taken.
    const char* Message;
  };
  // Date forms depend on the type: a single date is yyyymmdd, but dates in a list are dd/mm/yyyy,
  // so 20250331 is right for one and refused in the other. An empty text is fine for a text
  // parameter and refused for an integer.
  const TCase cases[] = {
      {ptInteger, "140", 1, ""},
      {ptInteger, "abc", 1,
       "Parameter P: \"abc\" is not a whole number; expected a whole number, such as 140"},
      {ptInteger, "", 1, "Parameter P: the value is empty; expected a whole number, such as 140"},
      {ptInteger, "1.5", 1,
       "Parameter P: \"1.5\" is not a whole number; expected a whole number, such as 140"},
      {ptFloatRange, "2.5", 2, ""},
      {ptFloatRange, "two", 2,
       "Parameter P: the second value \"two\" is not a number; expected a number, such as 6.5"},
      {ptDate, "20250331", 1, ""},
      {ptDate, "20260231", 1,
       "Parameter P: \"20260231\" is not a date; expected a date written yyyymmdd, such as 20250331"},
      {ptDate, "31/02/2026", 1,
       "Parameter P: \"31/02/2026\" is not a date; expected a date written yyyymmdd, such as 20250331"},
      {ptNumberList, "6|2.5", 1, ""},
      {ptNumberList, "b|1|a", 1,
       "Parameter P: the item \"b\" of \"b|1|a\" is not a number; expected numbers joined by \"|\", such as "
       "2|6.5"},
      {ptDateList, "01/04/2024|31/03/2025", 1, ""},
      {ptDateList, "01/04/2024|20250331", 1,
       "Parameter P: the item \"20250331\" of \"01/04/2024|20250331\" is not a date; expected dates written "
       "dd/mm/yyyy joined by \"|\", such as 01/04/2024|31/03/2025"},
      {ptIntegerPair, "x", 2,
       "Parameter P: the second value \"x\" is not a whole number; expected a whole number, such as 140"},
      {ptText, "", 1, ""},
      {ptTextList, "any|thing", 1, ""},
      // A number is written bare: a blank, tab or control character around
      // it is refused by the check, as the setter refuses it.
      {ptFloat, "6.5", 1, ""},
      {ptFloat, "\t6.5", 1, "Parameter P: \"\t6.5\" is not a number; expected a number, such as 6.5"},
      {ptFloat, "6.5\t", 1, "Parameter P: \"6.5\t\" is not a number; expected a number, such as 6.5"},
      {ptFloat, " 6.5", 1, "Parameter P: \" 6.5\" is not a number; expected a number, such as 6.5"},
      {ptFloat, "6.5\n", 1, "Parameter P: \"6.5\n\" is not a number; expected a number, such as 6.5"},
      {ptFloatRange, "2.5 ", 2,
       "Parameter P: the second value \"2.5 \" is not a number; expected a number, such as 6.5"},
      {ptInteger, " 140", 1,
       "Parameter P: \" 140\" is not a whole number; expected a whole number, such as 140"},
      {ptInteger, "140\x01", 1,
       "Parameter P: \"140\x01\" is not a whole number; expected a whole number, such as 140"},
      {ptNumberList, "6|\t2.5", 1,
       "Parameter P: the item \"\t2.5\" of \"6|\t2.5\" is not a number; expected numbers joined by \"|\", "
       "such as 2|6.5"},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(ParamTypeToText(entry.Type) + " " + entry.Text);
    TQueryParameter parameter;
    parameter.SetParamName("P");
    parameter.SetParamType(entry.Type);
    // The parameter has no value yet, so the check works from the type and the text alone.
    EXPECT_EQ(entry.Message, parameter.CheckPortableValue(entry.Text, entry.Number));
    // A text the check takes is taken by the setter too, and a number it
    // refuses is refused there as well.
    if (entry.Number == 1 && !IsListParamType(entry.Type)) {
      // List types and second values are left out of this comparison, which runs the first-value
      // setter on the same text.
      const std::string setting = MessageOf([&] { parameter.SetValue1FromPortable(entry.Text); });
      if (std::string(entry.Message).empty()) {
        EXPECT_EQ("", setting);
      } else if (*entry.Text && (entry.Type == ptInteger || entry.Type == ptFloat)) {
        // Two refusals by the check are not errors for the setter, so the condition above leaves
        // them out: an empty text sets null, and so does a date that cannot be read.
        EXPECT_NE("", setting);
      }
    }
  }
}

TEST_F(ParamTest, AutomationParts) {
  // A second host is needed so that the host named in the parts can be told apart from the default
  // one.
  THostDataBase& second = HostDBList(*Params).AddNew();
  second.SetDBStorageName("HOSTB");
  TQueryParameter parameter;
  parameter.SetParamName("Start");
  // Eight parts are needed and this has seven, the host's name being absent. The call returns
  // false and changes nothing, so type and comparator keep their starting values.
  EXPECT_FALSE(parameter.AssignFromParts({"Start", "Date", "20260301", "", "From", "=", ""}));
  EXPECT_EQ(ptNone, parameter.GetParamType());
  EXPECT_EQ("", parameter.GetComparator());

  // The order is name, type, first value, second value, description, comparator, second field,
  // host. The type is matched regardless of case, and values are read in their portable form.
  EXPECT_TRUE(parameter.AssignFromParts({"Start", "date", "20260301", "", "From", ">=", "F2", "HOSTB"}));
  EXPECT_EQ(ptDate, parameter.GetParamType());
  EXPECT_EQ(Day(2026, 3, 1).Val, parameter.Value1AsDateTime().Val);
  EXPECT_TRUE(VarIsNull(parameter.GetValue2()));
  EXPECT_EQ("From", parameter.Description);
  EXPECT_EQ(">=", parameter.GetComparator());
  EXPECT_EQ("F2", parameter.Field2);
  EXPECT_EQ(&second, parameter.GetHostDataBase());
  // An empty host name keeps the host chosen before, while the call itself still succeeds.
  EXPECT_TRUE(parameter.AssignFromParts({"Start", "Date", "", "", "", "", "", ""}));
  EXPECT_EQ(&second, parameter.GetHostDataBase());
}

TEST_F(ParamTest, ParameterCoreAndCopies) {
  TVexaQuery query;
  int changes = 0;
  query.OnChange = [&](TVexaQuery&) { ++changes; };
  TQueryParameter parameter(&query);
  EXPECT_EQ(ptNone, parameter.GetParamType());
  EXPECT_TRUE(parameter.Published);
  EXPECT_FALSE(parameter.DoNotDelete);
  parameter.SetParamName("Age");
  EXPECT_EQ("$VAge$", parameter.GetToken());
  parameter.SetComparator("in");
  // The changes made so far are dropped, so the totals below can be followed step by step.
  changes = 0;
  // The comparator is compared with case, so going from "in" to "IN" counts as a change.
  parameter.SetComparator("IN");
  EXPECT_EQ(1, changes);
  parameter.SetParamType(ptTextList);
  // Setting the type it already has is not a change. The total is then two: the comparator and the
  // first of these calls.
  parameter.SetParamType(ptTextList);
  EXPECT_EQ(2, changes);
  parameter.SetValue1(Variant(5));
  // The number 5 and the text "5" count as the same value, so these two calls add one change
  // between them.
  parameter.SetValue1(Variant("5"));
  EXPECT_EQ(3, changes);

  parameter.SetValues({"b", "a", "b"});
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), parameter.GetValues());
  TQueryParameter ordered;
  // A type that is not a list keeps the order and the duplicates of its values. Switching to a
  // list type sorts them and drops the repeats at that moment, without a new SetValues.
  ordered.SetParamType(ptText);
  ordered.SetValues({"b", "a", "b"});
  EXPECT_EQ((std::vector<std::string>{"b", "a", "b"}), ordered.GetValues());
  ordered.SetParamType(ptTextList);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), ordered.GetValues());

  TQueryParameter source;
  source.SetParamName("Period");
  source.SetParamType(ptPreset);
  source.SetValue1("Today");
  source.SetComparator("=");
  source.Field2 = "F";
  source.Published = false;
  source.DoNotDelete = true;
  source.GetSQLHelpGUIDs() = {"{A}"};
  TQueryParameter target;
  target.SetParamName("Mine");
  // CopyValues leaves the target's name, comparator, help GUIDs and DoNotDelete as they were. It
  // takes over the second field and the published flag.
  target.CopyValues(source);
  EXPECT_EQ("Mine", target.GetParamName());
  EXPECT_EQ("", target.GetComparator());
  // The source has no description of its own. What arrives is the text worked out for its preset,
  // today's date, and it is stored in the target as plain text.
  EXPECT_EQ("13/03/2026", target.Description);
  EXPECT_EQ("F", target.Field2);
  EXPECT_FALSE(target.Published);
  EXPECT_FALSE(target.DoNotDelete);
  EXPECT_TRUE(target.GetSQLHelpGUIDs().empty());
  // Assign goes further and brings the name, the comparator and the help GUIDs as well.
  // DoNotDelete stays behind even here, so a copy can be deleted.
  target.Assign(source);
  EXPECT_EQ("Period", target.GetParamName());
  EXPECT_EQ("=", target.GetComparator());
  EXPECT_EQ((std::vector<std::string>{"{A}"}), target.GetSQLHelpGUIDs());
  EXPECT_FALSE(target.DoNotDelete);

  target.SetParamType(ptText);
  target.SetValues({"x"});
  // Both the single value and the list are emptied, whichever of them the type uses.
  target.ClearValues();
  EXPECT_EQ("", VarToStr(target.GetValue1()));
  EXPECT_TRUE(target.GetValues().empty());
}

TEST_F(ParamTest, RootNames) {
  // A last word is dropped when the whole of it is a number, sign and decimals included: "Rate
  // -1.5" gives Rate. "Visit 1a" keeps its ending because 1a is not a number. Blanks around the
  // dropped number go with it.
  const std::pair<const char*, const char*> cases[] = {
      {"Visit 10", "Visit"}, {"Visit 1a", "Visit 1a"}, {"Visit", "Visit"},
      {"Code  2 ", "Code"},  {"Rate -1.5", "Rate"},    {"Two words 3", "Two words"},
  };
  for (const auto& [name, root] : cases) {
    TQueryParameter parameter;
    parameter.SetParamName(name);
    EXPECT_EQ(root, parameter.GetRootName()) << name;
    EXPECT_EQ(std::string("$V") + root + "$", parameter.GetRootToken()) << name;
  }
}

// Raw format prints no indentation or line breaks, so an element can be compared with a single
// string.
std::string ElementText(pugi::xml_node node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

TEST_F(ParamTest, FileElementRoundTrip) {
  THostDataBase& second = HostDBList(*Params).AddNew();
  second.SetDBStorageName("HOSTB");
  // The default host gets a name too, so that a parameter with no host chosen has something to
  // write as its DBType.
  HostDB(*Params).SetDBStorageName("HOSTA");

  TQueryParameter written;
  written.SetParamName("Visit");
  written.SetParamType(ptPeriod);
  written.SetComparator("BETWEEN");
  written.SetValue1(Day(2003, 2, 1));
  written.SetValue2(Day(2003, 2, 28));
  written.Description = "Visit dates";
  written.Field2 = "F2";
  written.DoNotDelete = true;
  written.Published = false;
  // The host is chosen by its storage name, so a host with that name has to be in the list
  // already.
  written.SetDBType("HOSTB");
  written.GetSQLHelpGUIDs() = {"{G1}", "{G2}"};
  pugi::xml_document document;
  pugi::xml_node element = document.append_child("Parameter");
  written.SaveToXML(element);
  // Flags are written as Yes and No, dates as yyyymmdd, and the help items are numbered from 1 in
  // list order.
  EXPECT_EQ(
      "<Parameter ParamName=\"Visit\" ParamType=\"Period\" Value1=\"20030201\" Value2=\"20030228\" "
      "Description=\"Visit dates\" Comparator=\"BETWEEN\" Field2=\"F2\" DBType=\"HOSTB\" DoNotDelete=\"Yes\" "
      "Published=\"No\"><SQLHelpList Count=\"2\"><SQLHelp Sequence=\"1\" GUID=\"{G1}\"/><SQLHelp "
      "Sequence=\"2\" GUID=\"{G2}\"/></SQLHelpList></Parameter>",
      ElementText(element));

  TQueryParameter read;
  EXPECT_TRUE(read.LoadFromXML(element));
  EXPECT_EQ("Visit", read.GetParamName());
  EXPECT_EQ(ptPeriod, read.GetParamType());
  EXPECT_EQ("BETWEEN '01/02/2003' AND '28/02/2003'", read.SQLCondition(true, 0));
  EXPECT_EQ("Visit dates", read.Description);
  EXPECT_EQ("F2", read.Field2);
  EXPECT_TRUE(read.DoNotDelete);
  EXPECT_FALSE(read.Published);
  // Comparing addresses shows that the name in DBType was resolved to the host in the list and not
  // to a new one.
  EXPECT_EQ(&second, read.GetHostDataBase());
  EXPECT_EQ((std::vector<std::string>{"{G1}", "{G2}"}), read.GetSQLHelpGUIDs());

  TQueryParameter preset;
  preset.SetParamName("When");
  preset.SetParamType(ptPreset);
  preset.SetValue1("This month");
  pugi::xml_node presetElement = document.append_child("Parameter");
  preset.SaveToXML(presetElement);
  // The preset's description is worked out when it is saved, so the file holds the period as it
  // was on that day next to the preset's name in Value1.
  EXPECT_EQ(std::string("between 01/03/2026 and 31/03/2026"), presetElement.attribute("Description").value());
  EXPECT_EQ(std::string("HOSTA"), presetElement.attribute("DBType").value());
  // The help list element is written even when there is nothing in it, with a count of 0.
  EXPECT_EQ(std::string("<SQLHelpList Count=\"0\"/>"), ElementText(presetElement.child("SQLHelpList")));
}

TEST_F(ParamTest, FileElementReading) {
  pugi::xml_document document;
  // The help items test two ways of finding an entry: by its Sequence, which puts {A} before {B},
  // and by a number in the element's own name, as in SQLHelp3.
  ASSERT_TRUE(document.load_string(
      "<Parameters>"
      "<Parameter Sequence=\"1\" ParamName=\"Codes\" ParamType=\"number list\" Value1=\"3|1\">"
      "<SQLHelpList Count=\"3\"><SQLHelp Sequence=\"2\" GUID=\"{B}\"/><SQLHelp Sequence=\"1\" GUID=\"{A}\"/>"
      "<SQLHelp3 GUID=\"{C}\"/></SQLHelpList></Parameter>"
      "<Parameter ParamType=\"Integer\" Value1=\"x\"/>"
      "<Parameter ParamType=\"Text\"/>"
      "</Parameters>"));
  pugi::xml_node first = document.child("Parameters").first_child();
  TQueryParameter codes;
  EXPECT_TRUE(codes.LoadFromXML(first));
  EXPECT_EQ(ptNumberList, codes.GetParamType());
  EXPECT_EQ((std::vector<std::string>{"1", "3"}), codes.GetValues());
  // Absent attributes fall back to a parameter that may be deleted and is published.
  EXPECT_FALSE(codes.DoNotDelete);
  EXPECT_TRUE(codes.Published);
  EXPECT_EQ((std::vector<std::string>{"{A}", "{B}", "{C}"}), codes.GetSQLHelpGUIDs());

  TQueryParameter broken;
  // The element has no name, so the message has two blanks where the name would stand. The bad
  // integer throws and is not reported through the return value.
  EXPECT_EQ("Error parsing  from portable value",
            MessageOf([&] { broken.LoadFromXML(first.next_sibling()); }));
  TQueryParameter nameless;
  // A missing name makes the read incomplete and gives false, but the rest is still taken over, as
  // the type shows.
  EXPECT_FALSE(nameless.LoadFromXML(first.next_sibling().next_sibling()));
  EXPECT_EQ(ptText, nameless.GetParamType());
}

// Adds a query that owns the list, so that tests can also watch its change notifications. It is
// released before the base TearDown, as its parameters may point to hosts.
class ParamListTest : public ParamTest {
protected:
  TQueryParameter& Add(const std::string& name) {
    TQueryParameter& parameter = List().AddNew();
    parameter.SetParamName(name);
    return parameter;
  }
  // Goes through the query because List() is not a const method and cannot be called from here.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < Query->GetParameters().GetCount(); ++i)
      names.push_back(Query->GetParameters().GetItem(i)->GetParamName());
    return names;
  }
  TQueryParamList& List() { return Query->GetParameters(); }
  void SetUp() override {
    ParamTest::SetUp();
    Query = std::make_unique<TVexaQuery>();
  }
  void TearDown() override {
    Query.reset();
    ParamTest::TearDown();
  }
  std::unique_ptr<TVexaQuery> Query;
};

TEST_F(ParamListTest, NewParametersAndLookUps) {
  int changes = 0;
  Query->OnChange = [&](TVexaQuery&) { ++changes; };
  List().AddNew();
  List().AddNew();
  changes = 0;
  TQueryParameter& third = List().AddNew();
  // The number of notifications for one new parameter is left open; what matters is that there is
  // at least one.
  EXPECT_GE(changes, 1);
  EXPECT_EQ("Parameter 3", third.GetParamName());
  EXPECT_EQ(ptText, third.GetParamType());
  EXPECT_EQ(Query.get(), third.GetOwnerQuery());
  // Extract hands the parameter to the caller; Delete frees it.
  changes = 0;
  std::unique_ptr<TQueryParameter> first = List().Extract(0);
  EXPECT_EQ(1, changes);
  EXPECT_EQ("Parameter 1", first->GetParamName());
  // The default name comes from the count, not from a search for a free name. After Parameter 1 is
  // taken out two are left, so the new one is Parameter 3 and shares its name with an existing
  // one.
  EXPECT_EQ("Parameter 3", List().AddNew().GetParamName());
  EXPECT_EQ((std::vector<std::string>{"Parameter 2", "Parameter 3", "Parameter 3"}), Names());

  Add("StartDate").Published = false;
  EXPECT_EQ(List().GetItem(3), List().FindByName("startdate"));
  EXPECT_EQ(3, List().IndexOfName("STARTDATE"));
  EXPECT_EQ(-1, List().IndexOfName("Start"));
  EXPECT_EQ(nullptr, List().FindByName("Start"));
  // The second argument is the index to leave out of the search. With 3, the parameter's own
  // position, no clash is found, so a parameter can keep its own name when it is edited.
  EXPECT_TRUE(List().NameExists("startDate", 0));
  EXPECT_FALSE(List().NameExists("startDate", 3));
  TQueryParameter outside;
  outside.SetParamName("STARTDATE");
  // The answer comes from the list's parameter of that name, found regardless of case, and not
  // from the flag of the one passed in. A name the list does not have counts as published.
  EXPECT_FALSE(List().IsPublished(outside));
  outside.SetParamName("Other");
  EXPECT_TRUE(List().IsPublished(outside));
  EXPECT_EQ(List().GetItem(3), List().Last());
  // The list holds four parameters, so 4 is the first index past the end. Reading, deleting and
  // extracting share the same check and message.
  EXPECT_EQ("List index out of bounds (4)", MessageOf([&] { List().GetItem(4); }));
  EXPECT_EQ("List index out of bounds (-1)", MessageOf([&] { List().Delete(-1); }));
  EXPECT_EQ("List index out of bounds (4)", MessageOf([&] { List().Extract(4); }));
}

TEST_F(ParamListTest, RootNamesMergeAndSort) {
  // By root name, Code 2, Code and Code 1 belong together. CODE 3 differs in case, Code A does not
  // end in a number, and Codes 1 has the root Codes.
  for (const char* name : {"Codes 1", "Code 2", "CODE 3", "Code A", "Code", "Code 1"})
    Add(name);
  // Root names are compared with case, unlike the look-ups by full name.
  EXPECT_FALSE(List().HasRootName("code"));
  EXPECT_TRUE(List().HasRootName("Code"));
  int changes = 0;
  Query->OnChange = [&](TVexaQuery&) { ++changes; };
  List().DeleteByRootName("Code");
  // Each of the three parameters deleted sends its own notification, so a handler runs while the
  // deletion is still under way.
  EXPECT_EQ(3, changes);
  EXPECT_EQ((std::vector<std::string>{"Codes 1", "CODE 3", "Code A"}), Names());

  TQueryParameter incoming;
  incoming.SetParamName("CODE A");
  incoming.SetParamType(ptInteger);
  incoming.SetComparator(">");
  incoming.SetValue1(4);
  // Merging looks for the full name regardless of case. Code A is found, keeps its spelling and
  // takes the type, comparator and value.
  List().MergeParameter(incoming);
  incoming.SetParamName("Age");
  // No parameter is called Age, so this one is added. The list comes out sorted by name, which
  // moves it to the front, and an index taken before a merge may no longer fit.
  List().MergeParameter(incoming);
  EXPECT_EQ((std::vector<std::string>{"Age", "CODE 3", "Code A", "Codes 1"}), Names());
  EXPECT_EQ("> 4", List().FindByName("code a")->SQLCondition(true, 0));
  EXPECT_EQ("> 4", List().FindByName("age")->SQLCondition(true, 0));

  List().Delete(0);
  EXPECT_EQ(3, List().GetCount());
  EXPECT_EQ("CODE 3", List().GetItem(0)->GetParamName());
  List().Clear();
  // Sorting an empty list must do no harm.
  List().Sort();
  EXPECT_EQ(0, List().GetCount());
}

TEST_F(ParamListTest, AutomationValueArray) {
  THostDataBase& second = HostDBList(*Params).AddNew();
  second.SetDBStorageName("HOSTB");
  TQueryParameter& start = Add("Start");
  TQueryParameter& end = Add("End");
  start.SetParamType(ptDate);
  end.SetParamType(ptDate);
  // An entry is one text with its parts separated by tildes, and its first part finds the
  // parameter regardless of case. Empty and null entries are passed over, and so is one whose name
  // is not in the list.
  List().AssignFromVariant(VarArrayOf({
      Variant("start~Date~20260301~~From~>=~~HOSTB"),
      Variant(""),
      Null(),
      Variant("End~Date~20260331~~To~<=~~"),
      Variant("Missing~Date~20260331~~To~<=~~X"),
  }));
  EXPECT_EQ(Day(2026, 3, 1).Val, start.Value1AsDateTime().Val);
  EXPECT_EQ(">=", start.GetComparator());
  EXPECT_EQ(&second, start.GetHostDataBase());
  // The End entry has nothing after its last tilde and leaves its parameter untouched, with
  // neither comparator nor value.
  EXPECT_EQ("", end.GetComparator());
  EXPECT_TRUE(VarIsEmpty(end.GetValue1()));
  // This text has all its parts, so what keeps it from being used is that it is a single text and
  // not an array.
  List().AssignFromVariant(Variant("End~Date~20260331~~To~<=~~X"));
  EXPECT_EQ("", end.GetComparator());
}

// Runs SQL statement parameters on a real table. The column types matter, because they decide how
// the values are written into the condition.
class SQLStatementTest : public ParamTest {
protected:
  void SetUp() override {
    ParamTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test works on a
    // half-prepared host.
    ASSERT_TRUE(ConnectSQLiteHost());
    THostDataBase& host = HostDB(*Params);
    ASSERT_TRUE(host.HostExecSQL("create table T (ID integer, NAME varchar(20), BORN date)"));
    ASSERT_TRUE(host.HostExecSQL("insert into T values (2, 'O''Hara', '2001-02-03')"));
    // The name contains a bracket and a comma, which would split the list if it were written
    // without quotes. The missing date covers null values.
    ASSERT_TRUE(host.HostExecSQL("insert into T values (1, 'x), (1', NULL)"));
    Parameter.SetParamName("People");
    Parameter.SetParamType(ptSQLStatement);
    Parameter.SetComparator("IN");
  }
  void TearDown() override {
    // The connection is closed while the base fixture's objects still exist.
    HostDB(*Params).Disconnect();
    ParamTest::TearDown();
  }
  TQueryParameter Parameter;
};

TEST_F(SQLStatementTest, ValuesOfTheFirstColumnRunOnceUntilReset) {
  Parameter.SetValues({"select ID from T", "order by ID"});
  // Every value stands on its own line and so does the comma between two, giving 1, a comma and 2
  // for the two rows.
  EXPECT_EQ("IN (1\r\n,\r\n2\r\n)", Parameter.SQLCondition(true, 0));
  ASSERT_TRUE(HostDB(*Params).HostExecSQL("insert into T values (3, 'c', NULL)"));
  // The third row is already in the table, but the values from the first run are kept until they
  // are reset.
  EXPECT_EQ("IN (1\r\n,\r\n2\r\n)", Parameter.SQLCondition(true, 0));
  Parameter.ResetSQLValues();
  EXPECT_EQ("IN (1\r\n,\r\n2\r\n,\r\n3\r\n)", Parameter.SQLCondition(true, 0));

  Parameter.SetValues({"select NAME from T order by ID"});
  // The values of the ID query are still held at this point and are dropped before the new
  // statement is used.
  Parameter.ResetSQLValues();
  // Text values are quoted with their own quotes doubled, so the name with the bracket stays a
  // single item. The flag is off, so the comparator is left out.
  EXPECT_EQ("('x), (1'\r\n,\r\n'O''Hara'\r\n,\r\n'c'\r\n)", Parameter.SQLCondition(false, 0));
  Parameter.SetValues({"select BORN from T order by ID"});
  Parameter.ResetSQLValues();
  // The commas are entries of their own, which makes five for three rows. A null is written as
  // NULL without quotes and a date as dd/mm/yyyy inside them.
  EXPECT_EQ((std::vector<std::string>{"NULL", ",", "'03/02/2001'", ",", "NULL"}),
            Parameter.GetSQLStatementValues());
}

TEST_F(SQLStatementTest, FailingSQLIsReportedAndRunAgainNextTime) {
  Parameter.SetValues({"select nope from MISSING"});
  const std::string message = MessageOf([&] { Parameter.SQLCondition(true, 0); });
  // The message must begin with the statement that failed; the next check asks for more text after
  // it, whose wording is left open.
  EXPECT_EQ(0u, message.find("Error running SQL Help Item SQL :\r\nselect nope from MISSING\r\n")) << message;
  EXPECT_GT(message.size(),
            std::string("Error running SQL Help Item SQL :\r\nselect nope from MISSING\r\n").size());
  // With the table in place the same statement works and finds no rows. No reset is called, so the
  // empty list shows that the failed run was not kept as a result.
  ASSERT_TRUE(HostDB(*Params).HostExecSQL("create table MISSING (NOPE integer)"));
  EXPECT_EQ("IN ()", Parameter.SQLCondition(true, 0));
}

} // namespace
