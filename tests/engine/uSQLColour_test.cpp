// The SQL editor's colouring and Beautify core: the words of a text and
// their kinds, the case rules of Beautify, and the colouring after an edit
// against the colouring of the whole new text.

#include "engine/uSQLColour.h"

#include <random>

#include <gtest/gtest.h>

namespace {

// The runs as "K:word" items in text order (K: F font, R reserved, V
// variables, S strings); text outside every run does not show.
std::string Render(std::string_view text, const TSQLColouring& colouring) {
  std::string result;
  for (const TSQLColourRun& run : colouring.Runs) {
    // Indexed by the numeric value of the run's Kind, so the letters must stand in the order of
    // that enumeration, and a new kind needs its letter here.
    static const char kinds[] = {'F', 'R', 'V', 'S'};
    if (!result.empty()) result += ' ';
    result += kinds[static_cast<int>(run.Kind)];
    result += ':';
    // Start and Length count bytes, not characters, so a word such as Ünïcode is cut out whole.
    result += text.substr(static_cast<std::size_t>(run.Start), static_cast<std::size_t>(run.Length));
  }
  return result;
}

struct TColourCase {
  const char* Name;
  const char* Text;
  const char* Expected;
};

// The expected texts are Render's output, so a separator or an uncoloured word shows by its
// absence. In "A<>B AND C" the two comparison signs and the last letter give no item, which leaves
// F:A F:B R:AND.
const TColourCase ColourCases[] = {
    {"keywords in any case", "select Name from Tab", "R:select F:Name R:from F:Tab"},
    {"a last single letter is left uncoloured", "SELECT x", "R:SELECT"},
    {"a one-letter text is left uncoloured", "x", ""},
    {"the empty text", "", ""},
    {"a last word of two letters is coloured", "SELECT ab", "R:SELECT F:ab"},
    // The closing "$" of a token also starts the next word.
    {"a $V token whole with its closing $", "WHERE A = $VStart Date$ AND B",
     "R:WHERE F:A F:= V:$VStart Date$ V:$ R:AND"},
    {"a $V token at the end of the text", "WHERE A = $V", "R:WHERE F:A F:= V:$V"},
    {"an unclosed $V token runs to the end", "A = $VName", "F:A F:= V:$VName"},
    {"system tokens end at the next separator", "D > $TODAY AND E", "F:D V:$TODAY R:AND"},
    {"system token at the end", "D > $TODAY", "F:D V:$TODAY"},
    {"a string to its closing quote", "X = 'a (b), c' OR Y", "F:X F:= S:'a (b), c' R:OR"},
    {"an empty string", "X = '' OR Y", "F:X F:= S:'' R:OR"},
    {"an unclosed string runs to the end", "X = 'abc", "F:X F:= S:'abc"},
    {"a string across lines", "X = 'a\r\nb' OR Y", "F:X F:= S:'a\r\nb' R:OR"},
    {"a quote at a line's end starts a plain word", "X = '\r\nSELECT Y", "F:X F:= S:' R:SELECT"},
    {"brackets and commas on their own", "COUNT(A,B) AS N1", "R:COUNT F:( F:A F:, F:B F:) R:AS F:N1"},
    {"a bracket that ends the text joins the word before it", "COUNT(B)", "R:COUNT F:( F:B)"},
    {"a bar on its own", "A|B C", "F:A F:| F:B"},
    {"less and greater are skipped", "A<>B AND C", "F:A F:B R:AND"},
    {"tab is not a separator", "SELECT\tX FROM Y", "F:SELECT\tX R:FROM"},
    {"CR LF and blanks separate words", "SELECT\r\n  A\r\nFROM B", "R:SELECT F:A R:FROM"},
    {"a $ that is not followed by V", "$Name$ AND B", "V:$Name$ R:AND"},
    {"UTF-8 words", "SELECT Ünïcode FROM Ä", "R:SELECT F:Ünïcode R:FROM F:Ä"},
    {"doubled quotes make two strings", "SELECT 'it''s' XY", "R:SELECT S:'it' S:'s' F:XY"},
    {"a trailing blank", "SELECT ab ", "R:SELECT F:ab"},
};

TEST(SQLColourTest, WordsAndTheirKinds) {
  for (const TColourCase& c : ColourCases) {
    SCOPED_TRACE(c.Name);
    const TSQLColouring colouring = ColourSQL(c.Text);
    EXPECT_EQ(Render(c.Text, colouring), c.Expected);
    // There is one scan point more than there are runs, so the empty text, which has no runs,
    // still has one.
    EXPECT_EQ(colouring.ScanPoints.size(), colouring.Runs.size() + 1);
    for (const TSQLColourRun& run : colouring.Runs) {
      EXPECT_GE(run.Start, 0);
      EXPECT_LE(run.Start + run.Length, static_cast<int>(std::string_view(c.Text).size()));
    }
  }
}

// The lookup has to match whole words in either case. SELECTED begins with a keyword and is still
// refused, and an empty or a very long word must give false as well.
TEST(SQLColourTest, KeywordsOfTheTableOnly) {
  EXPECT_TRUE(IsSQLKeyword("select"));
  EXPECT_TRUE(IsSQLKeyword("Order"));
  EXPECT_FALSE(IsSQLKeyword("SELECTED"));
  EXPECT_FALSE(IsSQLKeyword(""));
  EXPECT_FALSE(IsSQLKeyword(std::string(200, 'A')));
}

// A text, the case rule for its plain words and the result. Keywords come out in upper case under
// all three rules used here.
struct TBeautifyCase {
  const char* Text;
  TBeautifyRule Rule;
  const char* Expected;
};

TEST(SQLColourTest, BeautifyLeavesLiteralsAndTokens) {
  // One text holds what must survive: a string, an identifier in double quotes, a $V token with
  // its closing $ and a system token without one. Among the plain words, Name, Tab and D are left
  // to follow the rule.
  const char* text = "select Name, 'MiXed Case' from Tab\r\nwhere \"QuotedId\" = $VStart$ and D < $Today";
  const TBeautifyCase cases[] = {
      {text, brLowerCase,
       "SELECT name, 'MiXed Case' FROM tab\r\nWHERE \"QuotedId\" = $VStart$ AND d < $Today"},
      {text, brUpperCase,
       "SELECT NAME, 'MiXed Case' FROM TAB\r\nWHERE \"QuotedId\" = $VStart$ AND D < $Today"},
      {text, brLeave, "SELECT Name, 'MiXed Case' FROM Tab\r\nWHERE \"QuotedId\" = $VStart$ AND D < $Today"},
      {"select 'unclosed Lit", brUpperCase, "SELECT 'unclosed Lit"},
      {"where x = 'Ab'", brUpperCase, "WHERE X = 'Ab'"},
  };
  for (const TBeautifyCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " rule " + std::to_string(c.Rule));
    const std::string result = BeautifySQL(c.Text, c.Rule);
    EXPECT_EQ(result, c.Expected);
    // The words stay the words: the colouring keeps its shape.
    const TSQLColouring before = ColourSQL(c.Text);
    const TSQLColouring after = ColourSQL(result);
    EXPECT_EQ(before.ScanPoints, after.ScanPoints);
  }
}

// Random edits of texts made of the pieces the word rules turn on; after
// each edit the edited colouring must equal the colouring of the whole new
// text, and outside the change it reports the runs must be the old ones.
TEST(SQLColourTest, EditedColouringEqualsWholeColouring) {
  // Quotes, dollars and brackets stand alone as pieces, so an edit can open or close a string or a
  // token and so change the words far behind it.
  static const char* const pieces[] = {"SELECT", " ",  "  ",   "\r\n", "\r", "\n",     "$V", "$",
                                       "'",      "(",  ")",    ",",    "|",  "<",      ">",  "a",
                                       "V",      "xy", "FROM", "\t",   "é",  "$TODAY", "'s'"};
  // The seed is fixed, so a failing round and edit number come up again on the next run.
  std::mt19937 random(20261215);
  // Gives 0 to n - 1, and n must be above 0. The plain remainder gives the same numbers with every
  // standard library, which the library's distributions do not promise.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto piece = [&] {
    std::string result;
    // Counts down to 0 inclusive, so a pick of 0 to 3 joins one to four pieces and the result is
    // not empty.
    for (int i = pick(4); i >= 0; --i)
      result += pieces[pick(static_cast<int>(std::size(pieces)))];
    return result;
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // This loop stops above 0, so a round may also start from the empty text.
    for (int i = pick(40); i > 0; --i)
      text += piece();
    TSQLColouring colouring = ColourSQL(text);
    for (int edit = 0; edit < 40; ++edit) {
      const int size = static_cast<int>(text.size());
      // The + 1 lets an edit fall at the very end. There size - start is 0, removed becomes
      // pick(1), which is 0, and the edit can only append. Positions are bytes, so a cut may also
      // fall inside the é.
      const int start = pick(size + 1);
      const int removed = pick(std::min(size - start, 8) + 1);
      const std::string added = pick(3) == 0 ? std::string() : piece();
      const std::string old = text;
      text.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(removed), added);
      // ColourSQLEdit is given the text already changed and updates colouring in place, so the old
      // runs have to be copied first for the comparison below.
      const TSQLColouring before = colouring;
      const TSQLColourChange change =
          ColourSQLEdit(text, start, removed, static_cast<int>(added.size()), colouring);
      const TSQLColouring whole = ColourSQL(text);
      // Fatal, because the next edit builds on this colouring and one mismatch would be carried
      // through the rest of the round.
      ASSERT_EQ(colouring, whole) << "round " << round << " edit " << edit << ": \"" << old << "\" -> \""
                                  << text << "\"";
      // From and To are positions in the new text. A run that ends by From must be among the old
      // runs as it is, while one from To onward has moved by delta. With 1 byte removed and 3
      // added, delta is 2, and a run now at 50 must have stood at 48. Runs that touch the change
      // are left to the comparison with the whole colouring.
      const int delta = static_cast<int>(added.size()) - removed;
      for (const TSQLColourRun& run : whole.Runs) {
        if (run.Start + run.Length <= change.From) {
          EXPECT_NE(std::find(before.Runs.begin(), before.Runs.end(), run), before.Runs.end());
        } else if (run.Start >= change.To) {
          TSQLColourRun shifted = run;
          shifted.Start -= delta;
          EXPECT_NE(std::find(before.Runs.begin(), before.Runs.end(), shifted), before.Runs.end())
              << "run at " << run.Start << " outside the change " << change.From << ".." << change.To;
        }
      }
    }
  }
}

TEST(SQLColourTest, AnEditFarFromTheEndRescansLittle) {
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "SELECT A, 'b' FROM T WHERE C = $VD$\r\n";
  TSQLColouring colouring = ColourSQL(text);
  const int at = static_cast<int>(text.size() / 2);
  text.insert(static_cast<std::size_t>(at), "x");
  const TSQLColourChange change = ColourSQLEdit(text, at, 0, 1, colouring);
  EXPECT_EQ(colouring, ColourSQL(text));
  // The bound is on the range reported as changed, not on running time. Under 100 bytes means less
  // than three of the 2000 lines.
  EXPECT_LT(change.To - change.From, 100);
}

} // namespace
