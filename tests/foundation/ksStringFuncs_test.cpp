/*
 * Pins the text helpers down by example, mostly through tables of input and expected result, from
 * word picking, searching and replacing to name casing, connection strings, digit padding and
 * shell quoting. Much of what is held here is edge behaviour: empty text, a missing delimiter,
 * repeated blanks, and which comparisons ignore case. Functions that look alike differ in such
 * details, so a change to one should be checked against its neighbours' cases too.
 */
#include "foundation/ksStringFuncs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

TEST(StringFuncsWords, CountAndPickWords) {
  EXPECT_EQ(3, WordCount("a  b")); // a double blank counts twice
  EXPECT_EQ(0, WordCount("   "));
  EXPECT_EQ(1, WordCount(" one "));

  // The index starts at 0. A line break or a double blank separates only once here, so "c" is word
  // 2, whereas WordCount counts the gap in a double blank. An index past the end or below 0 gives
  // empty text.
  EXPECT_EQ("c", NthWord("a\r\nb  c", 2));
  EXPECT_EQ("a", NthWord("a\r\nb  c", 0));
  EXPECT_EQ("", NthWord("a b", 2));
  EXPECT_EQ("", NthWord("a b", -1));

  EXPECT_EQ("SELECT", FirstWord("SELECT * FROM t  "));
  // An opening bracket ends the word as a blank does.
  EXPECT_EQ("COUNT", FirstWord("COUNT(*) x"));
  EXPECT_EQ("abc", FirstWord("abc  "));
  EXPECT_EQ("", FirstWord(""));

  EXPECT_EQ("c", LastWord(" a b c "));
  EXPECT_EQ("single", LastWord("  single "));
  EXPECT_EQ("", LastWord("   "));

  // Blanks inside brackets don't end a token, and nesting is counted: in "f(g(x y) z) rest" the
  // first closing bracket still leaves one open, so the token runs to the second.
  EXPECT_EQ("SUM(a + b)", FirstToken("SUM(a + b) AS total"));
  EXPECT_EQ("f(g(x y) z)", FirstToken("f(g(x y) z) rest"));
  EXPECT_EQ("whole", FirstToken("whole"));
}

TEST(StringFuncsWords, SplitText) {
  struct Case {
    const char* text;
    char delim;
    Lines expected;
  };
  // A delimiter at the end adds no empty item, so "a,,b," gives three, but one at the start or in
  // the middle does. Empty text gives no items at all.
  const Case cases[] = {
      {"a,,b,", ',', {"a", "", "b"}}, {"a,,b", ',', {"a", "", "b"}}, {",a", ',', {"", "a"}}, {"", ',', {}},
      {"one", ',', {"one"}},          {"x y", ' ', {"x", "y"}},
  };
  for (const Case& c : cases) {
    // The leftover entry shows that SplitText replaces the list rather than appending to it.
    Lines lines{"left over"};
    SplitText(c.text, c.delim, lines);
    EXPECT_EQ(c.expected, lines) << c.text;
  }
}

TEST(StringFuncsWords, DropFirstLine) {
  EXPECT_EQ("second\r\nthird", DropFirstLine("first\r\nsecond\r\nthird"));
  EXPECT_EQ("second", DropFirstLine("first\nsecond"));
  EXPECT_EQ("only", DropFirstLine("only"));
}

TEST(StringFuncsSearch, TextAroundDelimiters) {
  struct Case {
    const char* text;
    std::string before, after, beforeLast, afterLast;
  };
  // Without a delimiter the pairs behave in opposite ways: TextBefore is empty and TextAfter
  // returns everything, while TextBeforeLast returns everything and TextAfterLast is empty.
  const Case cases[] = {
      {"a=b=c", "a", "b=c", "a=b", "c"},
      {"abc", "", "abc", "abc", ""},
      {"=x", "", "x", "", "x"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.before, TextBefore(c.text, '=')) << c.text;
    EXPECT_EQ(c.after, TextAfter(c.text, '=')) << c.text;
    EXPECT_EQ(c.beforeLast, TextBeforeLast(c.text, '=')) << c.text;
    EXPECT_EQ(c.afterLast, TextAfterLast(c.text, '=')) << c.text;
  }
  EXPECT_EQ("key", TextBefore("key := v", " :="));
}

TEST(StringFuncsSearch, PositionsAndReplacing) {
  // Positions count from 1, leaving 0 for "not found": the last "ab" in "xabyab" starts at the
  // fifth character. An empty search text also gives 0.
  EXPECT_EQ(5u, LastPos("ab", "xabyab"));
  EXPECT_EQ(0u, LastPos("zz", "xabyab"));
  EXPECT_EQ(0u, LastPos("", "xabyab"));

  EXPECT_EQ("xYab", ReplaceFirst("xab", "a", "Ya"));
  EXPECT_EQ("xAb", ReplaceFirst("xAb", "a", "b")); // case-sensitive
  EXPECT_EQ("aaaa", ReplaceAll("aa", "a", "aa"));  // inserted text is not scanned again
  EXPECT_EQ("b-b-", ReplaceAll("a-a-", "a", "b"));
  // An empty search text leaves the input unchanged.
  EXPECT_EQ("same", ReplaceAll("same", "", "x"));

  // Only commas at bracket depth 0 are replaced; the one between c and d is at depth 1.
  EXPECT_EQ("a;b(c,d);e", ReplaceCharOutsideBrackets("a,b(c,d),e", ',', ";"));
  EXPECT_EQ("1 AND 2 AND f(x and y)", ReplaceCharOutsideBrackets("1 & 2 & f(x and y)", '&', "AND"));
  EXPECT_EQ("xYx(y)", ReplaceCharOutsideBrackets("xyx(y)", 'Y', "Y")); // compared ignoring case
  EXPECT_EQ("(a_", ReplaceCharOutsideBrackets("(a)", ')', "_"));       // ")" closes before it is compared

  // The outer blanks go only when the suffix is found; otherwise the text comes back untouched,
  // blanks included.
  EXPECT_EQ("Report", RemoveSuffix(".sql", "  Report.sql "));
  EXPECT_EQ("  Report.txt ", RemoveSuffix(".sql", "  Report.txt "));
  EXPECT_EQ("(x)", WrapIfNotEmpty("x", "(", ")"));
  EXPECT_EQ("", WrapIfNotEmpty("", "(", ")"));
  EXPECT_EQ("cba", ReverseText("abc"));
  // The literals are split because a hex escape takes in every hex digit that follows, and a and b
  // are hex digits.
  EXPECT_EQ("b\xC3\xA9"
            "a",
            ReverseText("a\xC3\xA9"
                        "b")); // é stays one character
  // Only the blanks after the tab are removed; the tab itself stays and stops the trimming.
  EXPECT_EQ(" a\t", TrimTrailingBlanks(" a\t  "));
}

TEST(StringFuncsCase, IsNumeric) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"-12.5", true}, {"12", true},   {"0.5", true},  {".5", true},   {"1.2.3", false},
      {"", false},     {"-", false},   {".", false},   {"-.", false},  {"abc-12", false},
      {"1-2", false},  {"--1", false}, {" 12", false}, {"12a", false}, {"20260101", true},
  };
  // One leading minus and one point are accepted, but at least one digit is needed: ".5" passes
  // while "-." fails.
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, IsNumeric(c.text)) << "'" << c.text << "'";
  EXPECT_TRUE(IsDigitChar('7'));
  EXPECT_FALSE(IsDigitChar('x'));
}

TEST(StringFuncsCase, CaseOutsideQuotes) {
  EXPECT_EQ("SELECT 'mixed Case' FROM T WHERE X = \"Quoted\"",
            UpperCaseOutsideQuotes("select 'mixed Case' from t where x = \"Quoted\""));
  // Either kind of quote closes either kind.
  EXPECT_EQ("where a = 'KEEP\" and' B", LowerCaseOutsideQuotes("WHERE A = 'KEEP\" AND' B"));
  EXPECT_EQ("Abc", CapitaliseFirst("abc"));
  EXPECT_EQ("", CapitaliseFirst(""));
}

TEST(StringFuncsNames, ProperCaseAndAutoCase) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // ProperCaseName lowers the rest of each word and trims the ends, but keeps the blanks between
  // words, as "  JOHN   SMITH " shows.
  const Case proper[] = {
      {"mcdonald", "McDonald"},
      {"macleod", "MacLeod"},
      {"o'brien-smith", "O'Brien-Smith"},
      {"  JOHN   SMITH ", "John   Smith"},
      {"anne macleod", "Anne MacLeod"}, // the rule applies to each word
      {"jane smith-mcdonald", "Jane Smith-McDonald"},
      {"tomacz", "Tomacz"}, // "mac" inside a word is not a prefix
      {"mac", "Mac"},
      {"mc", "Mc"},
      {"", ""},
  };
  for (const Case& c : proper)
    EXPECT_EQ(c.expected, ProperCaseName(c.text)) << c.text;

  // Unlike ProperCaseName, AutoCaseText leaves existing capitals alone: "keep CAPS" becomes "Keep
  // CAPS".
  const Case autoCase[] = {
      {"john smith", "John Smith"}, {"mcdonald", "McDonald"},   {"smith,jo.k-lee", "Smith,Jo.K-Lee"},
      {"o'neil", "O'Neil"},         {"keep CAPS", "Keep CAPS"}, {"amcx", "Amcx"},
  };
  for (const Case& c : autoCase)
    EXPECT_EQ(c.expected, AutoCaseText(c.text)) << c.text;
}

TEST(StringFuncsNames, SplitAndFormatPersonNames) {
  struct Case {
    const char* name;
    std::string surname, forenames, title, formatted;
  };
  // A title is taken only when another word follows, so "sir" alone becomes the surname.
  // Recognised titles are put into a set form, as "professor" to "Prof.", and the formatted name
  // joins title, initials and surname, leaving out empty parts.
  const Case cases[] = {
      {"mrs jane mary smith", "Smith", "Jane Mary", "Mrs", "Mrs JM Smith"},
      {"professor alan turing", "Turing", "Alan", "Prof.", "Prof. A Turing"},
      {"DR  ian  mcdonald", "McDonald", "Ian", "Dr", "Dr I McDonald"},
      {"john smith", "Smith", "John", "", "J Smith"},
      {"miss smith", "Smith", "", "Miss", "Miss Smith"},
      {"sir", "Sir", "", "", "Sir"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    // The outputs start filled so that a part the name lacks must be cleared, not just left alone.
    std::string surname = "x", forenames = "x", title = "x";
    SplitPersonName(c.name, surname, forenames, title);
    EXPECT_EQ(c.surname, surname) << c.name;
    EXPECT_EQ(c.forenames, forenames) << c.name;
    EXPECT_EQ(c.title, title) << c.name;
    EXPECT_EQ(c.formatted, FormatPersonName(c.name)) << c.name;
  }
  EXPECT_EQ("JMS", Initials("Jane  Mary Smith"));
  EXPECT_EQ("", Initials(""));
}

TEST(StringFuncsConnection, GetConnectionValue) {
  // Blanks around the key and value are dropped, and only the first equals sign splits a pair, so
  // the password keeps its own: "a=b".
  const std::string ado = "Provider=SQLOLEDB.1;Initial Catalog = Sales;Data Source=srv;Password=a=b";
  EXPECT_EQ("Sales", GetConnectionValue(ado, "Initial Catalog"));
  EXPECT_EQ("Sales", GetConnectionValue(ado, "initial catalog"));
  EXPECT_EQ("SQLOLEDB.1", GetConnectionValue(ado, "PROVIDER"));
  EXPECT_EQ("a=b", GetConnectionValue(ado, "Password"));
  EXPECT_EQ("", GetConnectionValue(ado, "User ID"));
  EXPECT_EQ("", GetConnectionValue(ado, ""));

  const std::string odbc = "DRIVER={SQL Server} ; SERVER = db1;DATABASE=  Sales  ;Empty=;Last=z";
  EXPECT_EQ("db1", GetConnectionValueW(odbc, "SERVER"));
  EXPECT_EQ("Sales", GetConnectionValueW(odbc, "DATABASE"));
  EXPECT_EQ("{SQL Server}", GetConnectionValueW(odbc, "DRIVER"));
  EXPECT_EQ("", GetConnectionValueW(odbc, "Empty")); // not the rest of the text
  EXPECT_EQ("z", GetConnectionValueW(odbc, "Last"));
  EXPECT_EQ("", GetConnectionValueW(odbc, "server")); // case-sensitive
}

TEST(StringFuncsDigits, PaddedDigitsMatchPrintfZeroPadding) {
  struct TCase {
    int Value, Width;
  };
  // The width counts the minus sign and is a minimum: -1 at width 4 gives "-001", while 12345 at
  // width 4 keeps all five digits. The smallest int is written as a subtraction because 2147483648
  // doesn't fit an int.
  const TCase cases[] = {{0, 1},
                         {0, 4},
                         {7, 2},
                         {2024, 4},
                         {12345, 4},
                         {-1, 4},
                         {-42, 2},
                         {999, 3},
                         {1000, 3},
                         {2147483647, 1},
                         {-2147483647 - 1, 12},
                         {5, 0}};
  for (const TCase& c : cases) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%0*d", c.Width, c.Value);
    char written[32];
    // The string is built from the buffer and the returned end, so it doesn't depend on a
    // terminating zero.
    EXPECT_EQ(expected, std::string(written, WritePaddedDigits(written, c.Value, c.Width)))
        << c.Value << " width " << c.Width;
  }
}

// A path handed back in a command the user is told to run: as one word the
// shell reads back unchanged, whatever blanks or quotes it holds.
TEST(Text, ShellWordIsReadBackAsOneWord) {
  // Plain paths stay unquoted. A single quote can't stand inside single quotes, so the quoting is
  // closed, an escaped quote added and the quoting opened again. Empty text becomes a pair of
  // quotes, as the shell would otherwise see no word at all.
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/quorin/ini/Surgery.INI", "/srv/quorin/ini/Surgery.INI"},
      {"/srv/My Practice/a.INI", "'/srv/My Practice/a.INI'"},
      {"/srv/it's/a.INI", "'/srv/it'\\''s/a.INI'"},
      {"$HOME;rm", "'$HOME;rm'"},
      {"", "''"},
  };
  for (const auto& [text, word] : cases)
    EXPECT_EQ(word, ShellWord(text)) << text;
}
