/*
 * Checks how dollar tokens in a query text are replaced by system values such as today's date, the
 * organisation and dates counted back from today. A fixture fixes the clock and the sources, and
 * its helpers run the same text through the quoted, plain and ISO forms. One table pins the whole
 * entry list with its order and results, and further tables cover matching, optional base dates
 * and bad arguments. The last test goes through a session object, which passes on its own
 * organisation and asks its host for the name on demand.
 */
#include "foundation/ksSystemValues.h"

#include "foundation/uQuorinParams.h"
#include "tests/support/FixedClock.h"

#include <gtest/gtest.h>

namespace {

// 13 December 2026, 14:35:20.
class SystemValuesTest : public ::testing::Test {
protected:
  // The expected dates below are counted from this moment, so changing it means recalculating
  // them. Adding the time to the date is right here because the serial is positive; for a date
  // before 30 December 1899 the time would have to be subtracted.
  TFixedClock Clock{TDateTime(EncodeDate(2026, 12, 13) + EncodeTime(14, 35, 20, 0))};

  void SetUp() override {
    // The apostrophe is there to show quoting: the quoted form must double it, while the plain and
    // ISO forms leave it single.
    Sources.OrgName = "St Mary's Surgery";
    Sources.OrgCode = "A81001";
    Sources.QueryVersion = "1.05";
  }

  // The three helpers differ in the flag or function they use, so a test can send one text through
  // each form and compare the results.
  std::string Quoted(const std::string& text) { return SubstituteSystemValues(text, true, Sources); }
  std::string Plain(const std::string& text) { return SubstituteSystemValues(text, false, Sources); }
  std::string ISO(const std::string& text) { return SubstituteSystemValuesISO(text, Sources); }
  // The message of the exception the SQL substitution raises; empty when none.
  std::string Failure(const std::string& text) {
    try {
      Quoted(text);
    } catch (const Exception& e) {
      return e.Message();
    }
    // An empty result cannot pass as a match in the bad-argument test, because searching it for a
    // non-empty message start finds nothing.
    return {};
  }

  TSystemValueSources Sources;
};

// One expected entry of the definition list together with the results of its token in three forms.
// A null result means that the token must come back exactly as written, so rows for function
// tokens are still checked and not skipped.
struct TEntryCase {
  const char* Name;
  const char* Description;
  int ParamType;
  // Needed where the name describes its argument and is no usable sample. The name AGEDATEYRS(1)
  // already works as a token, but FORMATCURRENTTIME(FormatString) needs a real format in its
  // place.
  const char* Token; // "$" + Name when null
  // Dates appear as quoted dd/mm/yyyy text, while the INT tokens give bare digits: 13 December
  // 2026 becomes 20261213 without quotes.
  const char* QuotedValue;
  // Most values lose their quotes here, but QUERYVERSION and FORMATCURRENTTIME keep them even in
  // the plain form.
  const char* PlainValue;
  // The AGEDATE tokens ending in INT give a dashed date in this form, so AGEDATEYRSINT(1) becomes
  // 2025-12-13. TODAYINT differs and stays 20261213.
  const char* ISOValue;
};

// Each entry, in order, with what its token becomes. Function tokens are left
// for the calculated-field functions.
const TEntryCase EntryCases[] = {
    {"TODAY", "Today's date", 5, nullptr, "'13/12/2026'", "13/12/2026", "2026-12-13"},
    {"ORGNAME", "Organisation name", 1, nullptr, "'St Mary''s Surgery'", "St Mary's Surgery",
     "St Mary's Surgery"},
    {"ORGCODE", "Organisation code", 1, nullptr, "'A81001'", "A81001", "A81001"},
    {"QUERYVERSION", "Query Version", 1, nullptr, "'1.05'", "'1.05'", "'1.05'"},
    {"USERFUNCTIONFROMID(ID)", "Returns user function from passed User ID", 15, nullptr, nullptr, nullptr,
     nullptr},
    {"TODAYINT", "Today's date", 5, nullptr, "20261213", "20261213", "20261213"},
    {"ADDSTRINGS(InputField1, OutputField, U)pperL)owerOrM)ixed, OuputLength, InputField 2..n)",
     "Inputfield1 and 2 must be a valid fields in the dataset", 15, nullptr, nullptr, nullptr, nullptr},
    {"AGEDATEYRS(1)", "Date of number of years within bracket", 5, nullptr, "'13/12/2025'", "13/12/2025",
     "2025-12-13"},
    {"AGEDATEYRSINT(1)", "Date of number of years within bracket", 5, nullptr, "20251213", "20251213",
     "2025-12-13"},
    {"AGEDATEMONTHS(1)", "Date of number of months within bracket", 5, nullptr, "'13/11/2026'", "13/11/2026",
     "2026-11-13"},
    {"AGEDATEMONTHSINT(1)", "Date of number of months within bracket", 5, nullptr, "20261113", "20261113",
     "2026-11-13"},
    {"AGEDATEWEEKS(1)", "Date of number of weeks within bracket", 5, nullptr, "'06/12/2026'", "06/12/2026",
     "2026-12-06"},
    {"AGEDATEWEEKSINT(1)", "Date of number of weeks within bracket", 5, nullptr, "20261206", "20261206",
     "2026-12-06"},
    {"AGEDATEDAYS(1)", "Date of number of days within bracket", 5, nullptr, "'12/12/2026'", "12/12/2026",
     "2026-12-12"},
    {"AGEDATEDAYSINT(1)", "Date of number of days within bracket", 5, nullptr, "20261212", "20261212",
     "2026-12-12"},
    {"AGEDATEYMD(1,1,1)", "Date of number of years monts and days within bracket", 5, nullptr, "'12/11/2025'",
     "12/11/2025", "2025-11-12"},
    {"BASE64IDTOINT(InputField, [OutputField])", "Parses VIRA string identifier to Integer", 15, nullptr,
     nullptr, nullptr, nullptr},
    {"CALCDATE(DateField, OutputField, CalcString)",
     "Where date has a number of years months or days applied to it in the calc string (e.g. \"-3M\" will "
     "subtract 3 months, qParamFunction",
     15, nullptr, nullptr, nullptr, nullptr},
    {"AGEDATEYMDINT(1,1,1)", "Date of number of years months and days within bracket", 5, nullptr, "20251112",
     "20251112", "2025-11-12"},
    {"DATETOMONTHSAGE(DateField, OutputField, BaseDate, MonthsorYears)",
     "Where date is subtracted from base date and Years or months difference are calculated", 15, nullptr,
     nullptr, nullptr, nullptr},
    {"EXPAND_OR{readcode $VVariable Base name$}",
     "Where the OR clause is expanded to use avery variable with a matching root name", 15, nullptr, nullptr,
     nullptr, nullptr},
    {"ENCRYPTID(InputField, [OutputField])", "Encrypts Integer identifier", 15, nullptr, nullptr, nullptr,
     nullptr},
    {"ENCRYPTVAMPID(InputField, [OutputField])", "Encrypts VIRA string identifier", 15, nullptr, nullptr,
     nullptr, nullptr},
    // Any format string; the ISO form leaves the current time alone.
    {"FORMATCURRENTTIME(FormatString)", "The current data and time formatted according to the format string",
     5, "$FORMATCURRENTTIME(yyyy-mm-dd hh:nn:ss)", "'2026-12-13 14:35:20'", "'2026-12-13 14:35:20'", nullptr},
    {"FORMATDATE(InputField, OutputField, FormatString)", "Inputfield must be a valid fields in the dataset",
     15, nullptr, nullptr, nullptr, nullptr},
    {"GETSUBFIELD(InputField, OutputField, SubFieldIndex, Delimiter, FieldType, FieldLength, [null "
     "inputfield])",
     "Outputs the specified subfield in inputfield as the chosen datatype, optionally nulls out the input "
     "field",
     15, nullptr, nullptr, nullptr, nullptr},
    {"GETSUBSTRING(InputField, OutputField, StartIndex, Length, [PadString], [null inputfield])",
     "Outputs the specified substring in inputfield  starting at StartIndex for Length characters, "
     "optionally: "
     "pads output with Padstring, nulls out the input field",
     15, nullptr, nullptr, nullptr, nullptr},
    {"INTDATETODATE(InputField, [OutputField])", "Parses Integer date to date", 15, nullptr, nullptr, nullptr,
     nullptr},
    {"INTDATETOMONTHSAGE(DateField, OutputField, BaseDate, MonthsorYears)",
     "Where date held as string (YYYYMMDD) is subtracted from base date and years or months difference are "
     "calculated",
     15, nullptr, nullptr, nullptr, nullptr},
    {"RANDOMINT(OutputField, [MaxValue])", "Returns a random integer beween 0 and MaxValue", 15, nullptr,
     nullptr, nullptr, nullptr},
    {"RJDECRYPTSTR(InputField, [OutputField])",
     "Decrypts unique 24 char string for license authority back to ID", 15, nullptr, nullptr, nullptr,
     nullptr},
    {"RJENCRYPTIDTOSTR(InputField, [OutputField])",
     "Encrypts Integer to unique 24 char string for license authority", 15, nullptr, nullptr, nullptr,
     nullptr},
    {"SUBTRACTTIME(LaterTimeField, OutputField, EarlierTimeField [, DateField])",
     "Where LaterTimeField and EarlierTimeField are times held in string fields in the form HH:MM, DateField "
     "is "
     "an optional parameter containing the date that both times relates to",
     15, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

TEST_F(SystemValuesTest, EveryEntryInOrderWithItsValueInEachForm) {
  const std::vector<TSystemParamDef>& defs = SystemParamDefs();
  // Stops the test on a size mismatch, because the loop uses the same index for both lists and
  // would otherwise read past the end of the table.
  ASSERT_EQ(std::size(EntryCases), defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const TEntryCase& c = EntryCases[i];
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(std::string(c.Name), defs[i].Name);
    EXPECT_EQ(std::string(c.Description), defs[i].Description);
    EXPECT_EQ(c.ParamType, defs[i].ParamType);
    const std::string token = c.Token ? c.Token : "$" + std::string(c.Name);
    // The text around the token shows that replacement leaves its neighbours alone, including the
    // semicolon directly after it.
    const std::string text = "a = " + token + ";";
    // A null value stands for the whole input text, so an unreplaced token is compared with its
    // surroundings too.
    auto expected = [&](const char* value) { return value ? "a = " + std::string(value) + ";" : text; };
    EXPECT_EQ(expected(c.QuotedValue), Quoted(text));
    EXPECT_EQ(expected(c.PlainValue), Plain(text));
    EXPECT_EQ(expected(c.ISOValue), ISO(text));
  }
}

TEST_F(SystemValuesTest, ListsAllOrTheShortListPairingNamesWithTheirEntries) {
  std::vector<TSystemParamLine> lines;
  ListSystemParams(lines, true);
  ASSERT_EQ(33u, lines.size());
  EXPECT_EQ("TODAY", lines[0].Name);
  // Compares addresses, not contents: a line points into the definition list itself. Returning a
  // fresh list from each call would break this and leave such pointers dangling.
  EXPECT_EQ(&SystemParamDefs()[32], lines[32].Param);

  std::vector<TSystemParamLine> shortList;
  ListSystemParams(shortList, false);
  ASSERT_EQ(7u, shortList.size());
  for (const TSystemParamLine& line : shortList) {
    // Stops before the next check would read through a null pointer.
    ASSERT_NE(nullptr, line.Param);
    EXPECT_EQ(line.Name, line.Param->Name);
  }
  // Appends to what the lines hold.
  ListSystemParams(shortList, false);
  // Two calls give 7 + 7 = 14 lines, so a caller that wants a fresh list has to clear it first.
  EXPECT_EQ(14u, shortList.size());
}

TEST_F(SystemValuesTest, TokensAreReplacedIgnoringCaseInEveryOccurrence) {
  // A longer token must win over a shorter one that begins it: $todayint becomes 20261213, not the
  // value of $TODAY followed by "int". A leading >= in the argument is dropped. A second argument
  // replaces today as the base, so two weeks before 15/01/2026 is 01/01/2026. A day that the
  // target month lacks moves back to its last day: 31/03/2026 less one month is 28/02/2026, and
  // 29/02/2024 less one year is 28/02/2023.
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"$TODAYINT", "20261213"},
      {"$todayint and $Today", "20261213 and '13/12/2026'"},
      {"x > $AGEDATEYRS(5)", "x > '13/12/2021'"},
      {"x > $agedateyrsint(5)", "x > 20211213"},
      {"$AGEDATEYRS(5) and $AGEDATEYRS(5)", "'13/12/2021' and '13/12/2021'"},
      {"$AGEDATEYRS(2) or $AGEDATEYRSINT(2)", "'13/12/2024' or 20241213"},
      {"$AGEDATEYRS(>=5)", "'13/12/2021'"},
      {"$AGEDATEMONTHS(1, '31/03/2026')", "'28/02/2026'"},
      {"$AGEDATEWEEKS(2,'15/01/2026')", "'01/01/2026'"},
      {"$AGEDATEDAYS( 3 )", "'10/12/2026'"},
      {"$AGEDATEYMD(1,0,0,'29/02/2024')", "'28/02/2023'"},
      {"$AGEDATEYMD(0,1,0) $AGEDATEYMDINT(0,0,1)", "'13/11/2026' 20261212"},
      {"$FORMATCURRENTTIME(hh:nn)", "'14:35'"},
      {"$ORGCODE $orgname", "'A81001' 'St Mary''s Surgery'"},
      {"no tokens at all", "no tokens at all"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, Quoted(c.Text)) << c.Text;
}

TEST_F(SystemValuesTest, ISOFormReadsISOBaseDates) {
  EXPECT_EQ("2026-12-12", ISO("$AGEDATEDAYSINT(1)"));
  // The base date is read as year-month-day here, and the short month still limits the day: 31
  // March less one month gives 28 February.
  EXPECT_EQ("2026-02-28", ISO("$AGEDATEMONTHS(1, '2026-03-31')"));
  // Takes off one year and one day together: 2026-01-15 becomes 2025-01-14.
  EXPECT_EQ("2025-01-14", ISO("$AGEDATEYMD(1,0,1,'2026-01-15')"));
  EXPECT_EQ("$FORMATCURRENTTIME(hh)", ISO("$FORMATCURRENTTIME(hh)"));
  // The day-first form that the SQL substitution accepts is refused here, so base dates cannot be
  // shared between the two forms.
  EXPECT_THROW(ISO("$AGEDATEMONTHS(1, '31/03/2026')"), Exception);
}

TEST_F(SystemValuesTest, BadArgumentsRaiseInsteadOfLooping) {
  // The INT tokens report under the name without INT, and the AGEDATEYMD and FORMATCURRENTTIME
  // messages begin without the dollar sign. The extreme counts must be refused by range:
  // -2147483648 has no positive counterpart in 32 bits, and 2147483647 weeks times 7 does not fit
  // in them either. With too few parameters the same prefix appears twice, because the inner
  // message already carries it.
  const struct {
    const char* Text;
    // Holds just the beginning, since some rows leave the detail after the line break open.
    const char* MessageStart;
  } cases[] = {
      {"$AGEDATEYRS(x)", "$AGEDATEYRS not formatted correctly \r\n'x' is not a valid integer value"},
      {"$AGEDATEYRS (5)", "$AGEDATEYRS not formatted correctly \r\n"},
      {"$AGEDATEYRS", "$AGEDATEYRS not formatted correctly \r\n"},
      {"$AGEDATEMONTHSINT(5", "$AGEDATEMONTHS not formatted correctly \r\n"},
      {"$AGEDATEWEEKS(1,'not a date')", "$AGEDATEWEEKS not formatted correctly \r\n"},
      {"$AGEDATEDAYS(99999999999)", "$AGEDATEDAYS not formatted correctly \r\n"},
      {"$AGEDATEYRS(-2147483648)",
       "$AGEDATEYRS not formatted correctly \r\n-2147483648 years is outside the range a date can move"},
      {"$AGEDATEWEEKSINT(2147483647)",
       "$AGEDATEWEEKS not formatted correctly \r\n2147483647 weeks is outside the range a date can move"},
      {"$AGEDATEYMD(0,-2147483648,0)",
       "AGEDATEYMD not formatted correctly \r\n-2147483648 months is outside the range a date can move"},
      {"$AGEDATEYMD(1,2)",
       "AGEDATEYMD not formatted correctly \r\nAGEDATEYMD not formatted correctly, too few "
       "parameters"},
      {"$AGEDATEYMD", "AGEDATEYMD not formatted correctly \r\n"},
      {"$FORMATCURRENTTIME", "FORMATCURRENTTIME not formatted correctly \r\n"},
      {"$FORMATCURRENTTIME hh)", "FORMATCURRENTTIME not formatted correctly \r\n"},
  };
  for (const auto& c : cases) {
    const std::string message = Failure(c.Text);
    // Position 0 means that the message starts with the expected text; finding it further in is a
    // failure.
    EXPECT_EQ(0u, message.find(c.MessageStart)) << c.Text << " gave: " << message;
  }
}

TEST_F(SystemValuesTest, SessionTakesTheOrganisationFromTheHostOnlyWhenAsked) {
  TQuorinParams params;
  params.OrgCode = "B12345";
  // Counts the calls to the host, so the test can tell a value taken from the session from one
  // that was fetched.
  int asked = 0;
  params.Services.GetHostIDString = [&asked](TQuorinParams&) {
    ++asked;
    return std::string("Castle Practice");
  };
  // The code is set in the session and the text does not mention the name, so the host must not be
  // asked. The version comes from the call's last argument.
  EXPECT_EQ("'B12345' '2.00'", params.SubstituteSystemParams("$ORGCODE $QUERYVERSION", true, "2.00"));
  EXPECT_EQ(0, asked);
  // $ORGNAME is what triggers the single host call. The date shows that the session follows the
  // fixture's fixed clock as well.
  EXPECT_EQ("Castle Practice 2026-12-13", params.SubstituteSystemParamsISO("$ORGNAME $TODAY", "2.00"));
  EXPECT_EQ(1, asked);
  // An empty version becomes the bare word NULL, without the quotes that a filled version keeps
  // even in the plain form.
  EXPECT_EQ("NULL", params.SubstituteSystemParams("$QUERYVERSION", false, ""));
}
