// Field functions: every function applied to field values of each kind, the
// literal, failures that give an empty text, and the workbook, CSV and
// MIQUEST forms of a value.

#include <gtest/gtest.h>

#include "engine/outputs/uOutputFunc.h"
#include "foundation/ksSysUtils.h"
#include "platform/db/ksClientDataSet.h"

namespace {

// The result holds the addresses of both arguments, not copies, so the definition and the value
// must outlive it. A temporary passed as the value would be gone by the time the field is
// evaluated.
TOutputFieldValue Field(const TFieldDef& def, const Variant& value) {
  return TOutputFieldValue{&def, &value};
}

// A new TOutputFunc for each call keeps one case from influencing the next. The field is a pointer
// so that nullptr can stand for having no field.
std::string Eval(const std::string& functionText, const TOutputFieldValue* field) {
  TOutputFunc func;
  func.FunctionText = functionText;
  return func.Evaluate(field);
}

TEST(OutputFuncTest, FunctionTextTimesValue) {
  const TFieldDef text{"NAME", ftString, 40};
  const TFieldDef number{"N", ftFloat};
  const TFieldDef integer{"I", ftInteger};
  const TFieldDef date{"D", ftDate};
  // MIDSTR counts from one, so 2,3 on Smith gives mit, and a count beyond the length, as in
  // RIGHTSTR,9, returns the whole text. A missing or non-numeric argument gives an empty text
  // instead of an exception. For the date integers, a zero day leaves month and year (20050300 is
  // Mar 2005) and a zero month leaves the year alone. Function names match in any letter case.
  const struct {
    const char* Function;
    const TFieldDef* Def;
    Variant Value;
    const char* Expected;
  } cases[] = {
      {"FieldAsText", &text, "  Smith  ", "Smith"},
      {"LEFTSTR,3", &text, "Smith", "Smi"},
      {"leftstr,3", &text, "Smith", "Smi"},
      {"RIGHTSTR,2", &text, "Smith", "th"},
      {"RIGHTSTR,9", &text, "Smith", "Smith"},
      {"MIDSTR,2,3", &text, "Smith", "mit"},
      {"LEFTSTR", &text, "Smith", ""},
      {"LEFTSTR,x", &text, "Smith", ""},
      {"MIDSTR,2", &text, "Smith", ""},
      {"INITIALS", &text, "john paul jones", "jpj"},
      {"CLEANSTRING", &text, "a    b  c ", "a  b c"},
      {"INITIALLEDNAME", &text, "mrs jane mary smith", "Mrs JM Smith"},
      {"FORMATFLOAT,2", &number, 3.14159, "3.14"},
      {"FORMATFLOAT,0", &number, 3.14159, "3"},
      {"FORMATFLOAT", &number, 3.14159, ""},
      {"FORMATFLOAT,2", &number, Variant::Null(), ""},
      {"FORMATFLOAT,1", &text, "2.25", "2.3"},
      {"FORMATFLOAT,1", &text, "abc", ""},
      {"RGDATEINTEGERTODATE", &integer, 20050303, "03/03/2005"},
      {"RGDATEINTEGERTODATE", &integer, 20050300, "Mar 2005"},
      {"RGDATEINTEGERTODATE", &integer, 20050000, "2005"},
      {"RGDATEINTEGERTODATE", &integer, 0, ""},
      {"RGDATEINTEGERTODATE", &integer, Variant::Null(), ""},
      {"RGDATEINTEGERTODATE", &text, "not a date", ""},
      {"MIXCASE", &text, "o'brien-smith", "O'Brien-Smith"},
      {"UPPERCASE", &text, "Smith", "SMITH"},
      {"LOWERCASE", &text, "Smith", "smith"},
      {"BASE64INTEGER", &text, "A1B2", "3150658"},
      {"BASE64INTEGER", &text, "A1B", "0"},
      {"'N/A'", &text, "Smith", "N/A"},
      {"'it''s'", &text, Variant::Null(), "its"},
      {"FieldAsText", &date, TDateTime(EncodeDate(2005, 3, 3)), "03/03/2005"},
      {"FieldAsText", &integer, 42, "42"},
      {"FieldAsText", &text, Variant::Null(), ""},
  };
  for (const auto& c : cases) {
    // The field points into the table row, which is why the loop takes each case by reference to
    // an array that outlives it.
    const TOutputFieldValue field = Field(*c.Def, c.Value);
    EXPECT_EQ(c.Expected, Eval(c.Function, &field)) << c.Function << " on " << VarToStr(c.Value);
  }
  // No field at all: a literal still gives its text, anything else nothing.
  EXPECT_EQ("N/A", Eval("'N/A'", nullptr));
  EXPECT_EQ("", Eval("BASE64INTEGER", nullptr));
  EXPECT_EQ("", Eval("FieldAsText", nullptr));
}

TEST(OutputFuncTest, ParametersAndMask) {
  TOutputFunc func;
  // Splitting at the commas gives part 0 MIDSTR, part 1 empty, part 2 the number 7 and part 3 abc.
  // An empty part in the middle keeps its place, so later parts don't shift.
  func.FunctionText = "MIDSTR,,7,abc,";
  EXPECT_EQ("MIDSTR", func.GetParam(0));
  EXPECT_EQ("", func.GetParam(1));
  EXPECT_EQ(7, func.GetIntParam(2));
  // Part 3 is abc, and text that is no number reads as 0 without an exception.
  EXPECT_EQ(0, func.GetIntParam(3));
  // The empty last part is dropped, so part 4 is beyond the end.
  EXPECT_THROW(func.GetParam(4), Exception);
  // With no decimals wanted the mask has no decimal point, and a negative count is treated as
  // zero.
  EXPECT_EQ("0", TOutputFunc::FloatMask(0));
  EXPECT_EQ("0", TOutputFunc::FloatMask(-2));
  EXPECT_EQ("0.00", TOutputFunc::FloatMask(2));
}

TEST(OutputFuncTest, EvaluateOnReadsTheCurrentRowByPosition) {
  TClientDataSet data;
  data.AddFieldDef(TFieldDef{"ID", ftInteger});
  data.AddFieldDef(TFieldDef{"NAME", ftString, 20});
  data.CreateDataSet();
  data.AppendRecord({1, "Smith"});
  data.AppendRecord({2, "Jones"});
  // The cursor has to stand on the first record before evaluating, since EvaluateOn reads
  // whichever row is current.
  data.First();
  TOutputFunc func;
  func.FunctionText = "UPPERCASE";
  // Positions count from zero, so 1 is NAME and 0 would be ID.
  func.FieldIndex = 1;
  EXPECT_EQ("SMITH", func.EvaluateOn(data));
  data.Next();
  // The same function object follows the cursor: the value is read at each call and not kept from
  // the previous row.
  EXPECT_EQ("JONES", func.EvaluateOn(data));
  // With two fields, 2 is one past the last. That gives an empty text and no exception, and the
  // literal below still evaluates because it needs no field.
  func.FieldIndex = 2;
  EXPECT_EQ("", func.EvaluateOn(data));
  func.FunctionText = "'literal'";
  EXPECT_EQ("literal", func.EvaluateOn(data));
}

TEST(OutputFuncTest, WorkbookCSVAndMIQUESTForms) {
  const TFieldDef date{"D", ftDate};
  const TFieldDef stamp{"T", ftDateTime};
  const TFieldDef text{"S", ftString, 40};
  const TFieldDef integer{"I", ftInteger};
  // These values are named variables because Field stores their addresses, and the fields built
  // from them are used until the end of the test.
  const Variant march3 = TDateTime(EncodeDate(2005, 3, 3));
  const Variant null = Variant::Null();
  const Variant quoted = "Jo \"JJ\" Lee";
  const Variant dollarOne = "$1";
  const Variant dateText = "04/05/2006";
  const Variant seven = 7;

  // On the text 03/03/2005 this function would leave 03/0, so a full date in the results below
  // proves that the workbook and MIQUEST forms bypass the function for date fields.
  TOutputFunc left4;
  left4.FunctionText = "LEFTSTR,4";
  // No function text is set, so the value passes through as its own text and the checks show only
  // what each output form adds.
  TOutputFunc plain;
  const TOutputFieldValue dateField = Field(date, march3);
  const TOutputFieldValue nullDate = Field(date, null);
  const TOutputFieldValue stampField = Field(stamp, march3);
  const TOutputFieldValue quotedText = Field(text, quoted);
  const TOutputFieldValue dollarText = Field(text, dollarOne);
  const TOutputFieldValue dateAsText = Field(text, dateText);
  const TOutputFieldValue number = Field(integer, seven);

  // Workbook form: dates from the field's own value, date texts rewritten.
  EXPECT_EQ("2005-03-03", left4.GetXMLText(&dateField));
  // A date and time field at midnight is written as the date alone.
  EXPECT_EQ("2005-03-03", plain.GetXMLText(&stampField));
  EXPECT_EQ("", plain.GetXMLText(&nullDate));
  // The text is read day first: 04/05/2006 is 4 May, so it becomes 2006-05-04.
  EXPECT_EQ("2006-05-04", plain.GetXMLText(&dateAsText));
  EXPECT_EQ("7", plain.GetXMLText(&number));

  // CSV: text and date values qualified, the qualifier doubled inside.
  EXPECT_EQ("\"Jo \"\"JJ\"\" Lee\"", plain.GetCSVText(&quotedText, "\""));
  // Only the qualifier in use is doubled. With an apostrophe as qualifier, the double quotes
  // inside stay single.
  EXPECT_EQ("'Jo \"JJ\" Lee'", plain.GetCSVText(&quotedText, "'"));
  EXPECT_EQ("Jo \"JJ\" Lee", plain.GetCSVText(&quotedText, ""));
  // CSV keeps the day-first date text, unlike the workbook form, and a null date still gets its
  // pair of qualifiers. The integer further down is written bare.
  EXPECT_EQ("\"03/03/2005\"", plain.GetCSVText(&dateField, "\""));
  EXPECT_EQ("\"\"", plain.GetCSVText(&nullDate, "\""));
  EXPECT_EQ("7", plain.GetCSVText(&number, "\""));

  // MIQUEST: dates as yyyymmdd whatever the function, $1 bare.
  EXPECT_EQ("\"20050303\"", left4.GetMIQUESTText(&dateField));
  EXPECT_EQ("\"20050303\"", plain.GetMIQUESTText(&stampField));
  EXPECT_EQ("\"\"", plain.GetMIQUESTText(&nullDate));
  // The field is a text field, yet this value gets no quotes, while the ordinary text below is
  // quoted and doubled.
  EXPECT_EQ("$1", plain.GetMIQUESTText(&dollarText));
  EXPECT_EQ("\"Jo \"\"JJ\"\" Lee\"", plain.GetMIQUESTText(&quotedText));
  EXPECT_EQ("7", plain.GetMIQUESTText(&number));
}

// The qualifier around the value and doubled inside it, one character or
// several, wherever it stands; an empty qualifier leaves the value as it is.
TEST(OutputFuncTest, QualifiedTextDoublesTheQualifierInside) {
  struct Case {
    const char* value;
    const char* qualifier;
    const char* expected;
  };
  // With a qualifier of several characters only a full match is doubled. In a||b| the inner pair
  // becomes four bars, the single last bar stays, and the closing pair follows it, giving three at
  // the end. The value of four bars holds two matches, so eight bars plus two at each end make
  // twelve.
  const Case cases[] = {
      {"", "\"", "\"\""},
      {"abc", "\"", "\"abc\""},
      {"\"", "\"", "\"\"\"\""},
      {"\"a\"\"b\"", "\"", "\"\"\"a\"\"\"\"b\"\"\""},
      {"it's", "'", "'it''s'"},
      {"say \"hi\"", "'", "'say \"hi\"'"},
      {"a||b|", "||", "||a||||b|||"},
      {"||||", "||", "||||||||||||"},
      {"a\"b", "", "a\"b"},
  };
  for (const Case& c : cases) {
    // Starting with text already in the buffer shows that AppendQualifiedText adds to the end and
    // leaves what was there. QualifyText must return the same form without that prefix.
    std::string out = "x";
    AppendQualifiedText(out, c.value, c.qualifier);
    EXPECT_EQ(std::string("x") + c.expected, out) << c.value << " in " << c.qualifier;
    EXPECT_EQ(c.expected, QualifyText(c.value, c.qualifier)) << c.value << " in " << c.qualifier;
  }
}

} // namespace
