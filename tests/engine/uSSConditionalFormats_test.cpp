// Conditional formats: the designer's text comparison, formula values with
// parameter tokens and system values, display texts, and the
// ConditionalFormat element with its errors.

#include <gtest/gtest.h>

#include "engine/outputs/uSSConditionalFormats.h"
#include "engine/uQueryParams.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/support/FixedClock.h"

namespace {

// Builds a condition that belongs to no query, so its formulas are used as they stand. The type
// stays at its default, a comparison with the cell value. The second formula matters only for the
// two between comparators.
TksSSConditionalFormat Format(TConditionComparator comparator, const std::string& a,
                              const std::string& b = "") {
  TksSSConditionalFormat format(nullptr);
  format.Comparator = comparator;
  format.Formula1 = a;
  format.Formula2 = b;
  return format;
}

// The bounds are the texts "10" and "20". Both count as inside, so not-between is false for them.
// "5" is outside because it sorts after "20", not because it is smaller. "9" is greater than "10"
// by its first character, and "100" is not less because it is "10" with more text behind it. An
// undefined comparator matches nothing.
TEST(ConditionalFormatTest, MatchesComparesTexts) {
  const struct {
    TConditionComparator Comparator;
    const char* Value;
    bool Expected;
  } cases[] = {
      {ccBetween, "15", true},     {ccBetween, "10", true},        {ccBetween, "20", true},
      {ccBetween, "25", false},    {ccNotBetween, "5", true},      {ccNotBetween, "25", true},
      {ccNotBetween, "10", false}, {ccNotBetween, "20", false},    {ccEqual, "10", true},
      {ccEqual, "010", false},     {ccNotEqual, "11", true},       {ccGreater, "9", true},
      {ccLess, "100", false},      {ccGreaterOrEqual, "10", true}, {ccLessOrEqual, "10", true},
      {ccLessOrEqual, "2", false}, {ccUndefined, "10", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, Format(c.Comparator, "10", "20").Matches(c.Value))
        << ConditionComparatorToText(c.Comparator) << " " << c.Value;
  // Texts, not numbers: "10" sorts before "9".
  EXPECT_FALSE(Format(ccGreater, "9").Matches("10"));
  // Case-sensitive, by character code.
  EXPECT_FALSE(Format(ccEqual, "abc").Matches("ABC"));
  // In character codes the capital letters come before the small ones: Z is 90 and a is 97.
  EXPECT_TRUE(Format(ccGreater, "Z").Matches("a"));
  // An expression condition is never previewed.
  TksSSConditionalFormat expression = Format(ccEqual, "10");
  // As a cell value condition this would match "10", so only the changed type can make the result
  // false.
  expression.ConditionType = ConditionTypeExpression;
  EXPECT_FALSE(expression.Matches("10"));
}

TEST(ConditionalFormatTest, DisplayTexts) {
  // The second formula appears only in the two between texts, and an undefined comparator shows
  // nothing at all.
  const struct {
    TConditionComparator Comparator;
    const char* Expected;
  } cases[] = {
      {ccUndefined, ""},
      {ccBetween, "between 1 and 2"},
      {ccNotBetween, "NOT between 1 and 2"},
      {ccEqual, "equals 1"},
      {ccNotEqual, "doesn't equal 1"},
      {ccGreater, "greater than 1"},
      {ccLess, "less than 1"},
      {ccGreaterOrEqual, "greater than or equal to 1"},
      {ccLessOrEqual, "less than or equal to 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, Format(c.Comparator, "1", "2").GetDisplayText());
  TksSSConditionalFormat expression = Format(ccEqual, "=A1>3");
  // An expression shows its formula behind a fixed prefix; the comparator set above plays no part
  // in the text.
  expression.ConditionType = ConditionTypeExpression;
  EXPECT_EQ("Formula : =A1>3", expression.GetDisplayText());
}

TEST(ConditionalFormatTest, ComparatorTexts) {
  // Reading ignores case, and an unknown name gives ccUndefined instead of an error.
  EXPECT_EQ(ccLessOrEqual, ConditionComparatorFromText("less_or_equal"));
  EXPECT_EQ(ccNotBetween, ConditionComparatorFromText("NOT_BETWEEN"));
  EXPECT_EQ(ccUndefined, ConditionComparatorFromText("LESSTHAN"));
  EXPECT_EQ(ccUndefined, ConditionComparatorFromText(""));
  // Counts on the comparators being numbered without gaps from ccUndefined to ccLessOrEqual. One
  // added after the last would not be covered here.
  for (int i = ccUndefined; i <= ccLessOrEqual; ++i) {
    const auto comparator = static_cast<TConditionComparator>(i);
    EXPECT_EQ(comparator, ConditionComparatorFromText(ConditionComparatorToText(comparator)));
  }
}

// The returned node only points into the document, so the caller must keep the document alive
// while using it. Malformed text is reported, but the test goes on.
pugi::xml_node Parse(pugi::xml_document& document, const char* text) {
  EXPECT_TRUE(document.load_string(text));
  return document.document_element();
}

// Saves the formats straight into an OutputObject element, without a list element around them, as
// one unindented line that can be compared exactly.
std::string Written(const TksSSConditionalFormats& formats) {
  pugi::xml_document document;
  pugi::xml_node object = document.append_child("OutputObject");
  formats.SaveToXML(object);
  std::ostringstream out;
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

TEST(ConditionalFormatTest, ElementRoundTrip) {
  TksSSConditionalFormats formats(nullptr);
  TksSSConditionalFormat& between = formats.AddFormat();
  between.Comparator = ccBetween;
  between.Formula1 = "10";
  between.Formula2 = "20";
  between.Colour = 255;
  between.Font.Colour = 16711680;
  between.Font.Size = 12;
  between.Font.Bold = true;
  between.Font.StrikeOut = true;
  TksSSConditionalFormat& expression = formats.AddFormat();
  expression.ConditionType = ConditionTypeExpression;
  // The second format leaves its font, colour and second formula alone, so the expected text also
  // shows the defaults.
  expression.Comparator = static_cast<TConditionComparator>(ccUndefined);
  expression.Formula1 = "=$A1<\"x\"";

  // Child elements must come in this order. The defaults of the second format are size 10, font
  // colour 0 and colour 16777215. Its empty second formula is left out, and in the first formula
  // the less-than sign is escaped while the quotes are not.
  const std::string expected =
      "<OutputObject>"
      "<ConditionalFormat><ConditionType>1</ConditionType>"
      "<Font Size=\"12\" Colour=\"16711680\" Bold=\"Yes\" Italic=\"No\" Underline=\"No\" "
      "Strikethrough=\"Yes\"/>"
      "<Colour>255</Colour><Comparator>BETWEEN</Comparator><Formula1>10</Formula1><Formula2>20</Formula2>"
      "</ConditionalFormat>"
      "<ConditionalFormat><ConditionType>2</ConditionType>"
      "<Font Size=\"10\" Colour=\"0\" Bold=\"No\" Italic=\"No\" Underline=\"No\" Strikethrough=\"No\"/>"
      "<Colour>16777215</Colour><Comparator>UNDEFINED</Comparator><Formula1>=$A1&lt;\"x\"</Formula1>"
      "</ConditionalFormat>"
      "</OutputObject>";
  const std::string text = Written(formats);
  EXPECT_EQ(expected, text);

  pugi::xml_document document;
  TksSSConditionalFormats read(nullptr);
  read.AddFormat(); // cleared by the read
  read.LoadFromXML(Parse(document, text.c_str()));
  ASSERT_EQ(2, read.Count());
  const TksSSConditionalFormat& first = *read.GetItem(0);
  EXPECT_EQ(ccBetween, first.Comparator);
  EXPECT_EQ(255, first.Colour);
  // One comparison covers the size, the colour and the style flags.
  EXPECT_EQ(between.Font, first.Font);
  EXPECT_EQ("20", first.Formula2);
  const TksSSConditionalFormat& second = *read.GetItem(1);
  EXPECT_EQ(2, second.ConditionType);
  EXPECT_EQ("=$A1<\"x\"", second.Formula1);
  // An element that was not written reads back as empty text, so writing again leaves it out
  // again.
  EXPECT_EQ("", second.Formula2);
  EXPECT_EQ(text, Written(read));

  // The copy is compared by its written form, which takes in both formats with their fonts.
  TksSSConditionalFormats copy(nullptr);
  copy.Assign(read);
  EXPECT_EQ(text, Written(copy));
}

TEST(ConditionalFormatTest, ElementReadingRules) {
  pugi::xml_document document;
  TksSSConditionalFormats formats(nullptr);
  // The fields differ in strictness. A condition type that is no number, or is missing, falls back
  // to the cell value type; an unknown comparator becomes undefined; spaces around a colour are
  // ignored. A style flag depends on the exact capital letter, so "yes" leaves bold off while "Y"
  // sets italic.
  formats.LoadFromXML(Parse(document,
                            "<OutputObject><ConditionalFormat><ConditionType>x</ConditionType>"
                            "<Font Bold=\"yes\" Italic=\"Y\" Strikethrough=\"No\"/><Colour> 42 </Colour>"
                            "<Comparator>less_or_equal</Comparator></ConditionalFormat>"
                            "<ConditionalFormat><Font/><Colour>1</Colour><Comparator>LESSTHAN</Comparator>"
                            "</ConditionalFormat></OutputObject>"));
  ASSERT_EQ(2, formats.Count());
  const TksSSConditionalFormat& first = *formats.GetItem(0);
  EXPECT_EQ(ConditionTypeCellValue, first.ConditionType);
  EXPECT_FALSE(first.Font.Bold); // only a capital Y sets a flag
  EXPECT_TRUE(first.Font.Italic);
  EXPECT_EQ(42, first.Colour);
  EXPECT_EQ(ccLessOrEqual, first.Comparator);
  EXPECT_EQ(ccUndefined, formats.GetItem(1)->Comparator);

  const struct {
    const char* Text;
    const char* Message;
  } failures[] = {
      {"<O><ConditionalFormat><Colour>1</Colour></ConditionalFormat></O>",
       "Missing XML node for Conditional Format"},
      {"<O><ConditionalFormat><Font/><Colour>red</Colour></ConditionalFormat></O>",
       "'red' is not a valid integer value"},
      {"<O><ConditionalFormat><Font/></ConditionalFormat></O>", "'' is not a valid integer value"},
  };
  // A format without a Font element is refused with a message that names only the format. A colour
  // that is no number is refused too, and a missing one is treated as empty text, hence the empty
  // quotes in the last message.
  for (const auto& f : failures) {
    pugi::xml_document bad;
    try {
      formats.LoadFromXML(Parse(bad, f.Text));
      // Reached only when the bad element was accepted.
      ADD_FAILURE() << f.Text;
    } catch (const Exception& e) {
      EXPECT_EQ(f.Message, e.Message());
    }
  }
}

// Adds nothing of its own; it gives the test the data module set up by the base class.
class ConditionalFormulaTest : public DataModuleTest {};

TEST_F(ConditionalFormulaTest, ParameterTokensAndSystemValues) {
  // Holds the date still, so that $TODAY has a known value, 2024-03-03.
  TFixedClock clock{TDateTime(EncodeDate(2024, 3, 3))};
  // Declared before the formats, which keep a pointer to it, so it is destroyed after them.
  TVexaQuery query;
  TQueryParameter& minAge = query.GetParameters().AddNew();
  minAge.SetParamName("MinAge");
  minAge.SetParamType(ptInteger);
  // The integer is put into a formula as the text 65, without quotes.
  minAge.SetValue1(65);
  TksSSConditionalFormats formats(&query);
  TksSSConditionalFormat& format = formats.AddFormat();
  // A new format gets the query from its list; without it there would be no parameters to look up.
  EXPECT_EQ(&query, format.GetQuery());

  const struct {
    const char* Formula;
    const char* Expected;
  } cases[] = {
      {"$VMinAge$", "65"},
      {"=A1>$VMinAge$+$VMinAge$", "=A1>65+65"},
      // Found ignoring case but replaced only in its exact case.
      {"$VMINAGE$", "$VMINAGE$"},
      // Without any $V token nothing is replaced, not even system values.
      {"$TODAY", "$TODAY"},
      {"$VMinAge$ $TODAY", "65 2024-03-03"},
      {"$VOther$", "$VOther$"},
  };
  // Both formulas get the same text because both must follow the same rules. A token is replaced
  // wherever it occurs, so two of them give 65+65, and one that names no parameter stays as it is.
  // $TODAY is replaced in the fifth case only because a $V token stands beside it.
  for (const auto& c : cases) {
    format.Formula1 = c.Formula;
    format.Formula2 = c.Formula;
    EXPECT_EQ(c.Expected, format.GetFormula1Value()) << c.Formula;
    EXPECT_EQ(c.Expected, format.GetFormula2Value()) << c.Formula;
  }
  format.Comparator = ccBetween;
  format.Formula1 = "$VMinAge$";
  format.Formula2 = "70";
  // The comparison uses the replaced formulas: "66" lies between "65" and "70". Against the raw
  // token it would fail, since "$" sorts before the digits but the upper bound and the displayed
  // text would not show 65.
  EXPECT_TRUE(format.Matches("66"));
  EXPECT_EQ("between 65 and 70", format.GetDisplayText());
}

} // namespace
