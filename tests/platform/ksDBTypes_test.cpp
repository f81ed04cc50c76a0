/*
 * Checks the database helper functions directly, with no connection: the text for a field type,
 * column naming, error classification, re-raising under a new message, and locating a place in SQL
 * text or in an engine's message. Most of the tests run tables of cases, and each failure reports
 * the case it came from. The tests on raising build an error by hand, have a helper throw again
 * from it and inspect what the catcher receives, because code, state, duplicate flag and position
 * do not all survive each kind of raise.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/db/ksDBTypes.h"

namespace {

TEST(BDEFieldTypeName, TextsOfTheTypeCodes) {
  struct TCase {
    int Code;
    int Size;
    const char* Expected;
  };
  // The size appears only in the texts of the sized character types: ftString with 30 gives
  // CHAR(30), while ftWord gives a bare name. A code without a text of its own is shown with its
  // number, so 40 gives UNKNOWN (40), which differs from the plain UNKNOWN of ftUnknown.
  const TCase cases[] = {{ftUnknown, 0, "UNKNOWN"},
                         {ftString, 30, "CHAR(30)"},
                         {ftSmallint, 0, "SMALLINT"},
                         {ftWord, 0, "UNSIGNED INT"},
                         {ftCurrency, 0, "MONEY"},
                         {ftBCD, 0, "BINARY CODED DECIMAL"},
                         {ftDateTime, 0, "DATETIME"},
                         {ftBytes, 0, "BINARY (FIXED BYTES)"},
                         {ftAutoInc, 0, "SERIAL"},
                         {ftMemo, 0, "MEMO"},
                         {ftFixedChar, 5, "CHAR(5)"},
                         {ftWideString, 12, "WIDESTRING(12)"},
                         {ftLargeint, 0, "LARGE INT"},
                         {ftOraClob, 0, "CLOB (ORACLE 8)"},
                         {ftVariant, 0, "UNKNOWN VARIANT"},
                         {ftTimeStamp, 0, "TIMESTAMP"},
                         {ftFMTBcd, 0, "LG. BINARY CODED DEC"},
                         {40, 0, "UNKNOWN (40)"},
                         {-1, 0, "UNKNOWN (-1)"}};
  for (const TCase& c : cases) {
    TFieldDef def;
    // The cast lets the table hold plain numbers such as 40 and -1 beside the named codes.
    def.DataType = static_cast<TFieldType>(c.Code);
    def.Size = c.Size;
    EXPECT_EQ(c.Expected, BDEFieldTypeName(def)) << c.Code;
  }
}

TEST(MakeFieldNamesUnique, NamesEmptyAndRepeatedColumns) {
  TFieldDefs defs(5);
  // Names are compared without regard to case, and blanks alone count as empty. The third name,
  // "a", clashes with "A"; "a_1" is taken by the later "A_1", so it becomes "a_2". Empty names
  // take their position counted from one, giving COLUMN2 and COLUMN5.
  const char* names[] = {"A", "", "a", "A_1", "  "};
  for (int i = 0; i < 5; ++i)
    defs[i].Name = names[i];
  MakeFieldNamesUnique(defs);
  std::vector<std::string> actual;
  for (const TFieldDef& def : defs)
    actual.push_back(def.Name);
  EXPECT_EQ((std::vector<std::string>{"A", "COLUMN2", "a_2", "A_1", "COLUMN5"}), actual);
}

TEST(IsDuplicateKeyError, OnlyDatabaseErrorsOfThatClass) {
  EXPECT_TRUE(IsDuplicateKeyError(EDatabaseError("dup", 2067, "", true)));
  EXPECT_FALSE(IsDuplicateKeyError(EDatabaseError("not null", 1299)));
  // The wording is not consulted: a plain exception with a typical duplicate-key text is still not
  // classed as one.
  EXPECT_FALSE(IsDuplicateKeyError(Exception("UNIQUE constraint failed: T.ID")));
  EXPECT_FALSE(IsDuplicateKeyError(std::runtime_error("attempt to store duplicate value")));
}

TEST(RaiseWithMessage, ADatabaseErrorKeepsItsCodeStateAndClass) {
  // Both values of the flag are tried, so a raise that set it to a constant would fail one of the
  // rounds.
  for (bool duplicate : {true, false}) {
    const EDatabaseError cause("engine text", 2627, "23000", duplicate);
    try {
      RaiseWithMessage("Context\r\nengine text", cause);
    } catch (const EDatabaseError& e) {
      EXPECT_EQ("Context\r\nengine text", e.Message());
      EXPECT_EQ(2627, e.ErrorCode());
      EXPECT_EQ("23000", e.SQLState());
      EXPECT_EQ(duplicate, e.DuplicateKey());
    }
  }
}

TEST(SQLPosition, OffsetsBecomeLinesAndByteColumns) {
  const struct {
    const char* Text;
    std::size_t Offset;
    int Line, Column;
  } cases[] = {
      {"select x", 0, 1, 1},      {"select x", 7, 1, 8},    {"select\r\n  x", 10, 2, 3},
      {"a\nb\nc", 4, 3, 1},       {"select\r\nx", 6, 1, 7}, {"ab", 99, 1, 3}, // past the end: the end
      {"caf\xc3\xa9 x", 6, 1, 7},                                             // columns count bytes
  };
  // Offsets count from zero, lines and columns from one. In "select\r\n  x" the second line starts
  // at offset 8, so offset 10 is column 10 - 8 + 1 = 3. In the accented text the two-byte letter
  // takes offsets 3 and 4, which puts x at offset 6 in column 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " @" + std::to_string(c.Offset));
    const TSQLPosition position = PositionInText(c.Text, c.Offset);
    EXPECT_EQ(c.Line, position.Line);
    EXPECT_EQ(c.Column, position.Column);
  }
}

TEST(SQLPosition, AMessageNamesThePlaceInWords) {
  const struct {
    const char* Message;
    int Line, Column;
  } cases[] = {
      {"Dynamic SQL Error\r\nSQL error code = -206\r\nColumn unknown\r\nX\r\nAt line 1, column 8", 1, 8},
      {"Dynamic SQL Error\r\nToken unknown - line 12, column 345\r\nFROMM", 12, 345},
      {"first line 1, column 2 then line 3, column 4", 3, 4},
      {"no such column: X", 0, 0},
      {"pipeline 2, column 3", 0, 0},
      {"line 0, column 3", 0, 0},
      {"line 2 column 3", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    const TSQLPosition position = PositionInMessage(c.Message);
    EXPECT_EQ(c.Line, position.Line);
    EXPECT_EQ(c.Line == 0 ? 0 : c.Column, position.Column);
  }
}

// The place an engine named stays with the error however its message is
// told again; only a failure that named one becomes a database error.
TEST(RaiseKeepingPosition, ThePlaceTravelsWithANewMessage) {
  EDatabaseError cause("near \"fromm\": syntax error", 1, "42000", true);
  cause.SetPosition({2, 5});
  try {
    RaiseWithMessage("Context\r\n" + cause.Message(), cause);
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(2, e.Position().Line);
    EXPECT_EQ(5, e.Position().Column);
    try {
      RaiseKeepingPosition("Error Running Statement 1\r\n" + e.Message(), e);
    } catch (const EDatabaseError& again) {
      EXPECT_EQ("Error Running Statement 1\r\nContext\r\nnear \"fromm\": syntax error", again.Message());
      EXPECT_EQ(5, ErrorPosition(again).Column);
      // The cause had code 1 and the duplicate flag set, so these values show that this way of
      // raising carries the position on and drops the rest.
      EXPECT_EQ(0, again.ErrorCode());
      EXPECT_FALSE(again.DuplicateKey());
    }
  }
  try {
    RaiseKeepingPosition("told again", EDatabaseError("no place", 1));
  } catch (const EDatabaseError&) {
    // Handlers are tried in order, so the database error has to be caught ahead of the more
    // general Exception.
    ADD_FAILURE() << "raised as a database error";
  } catch (const Exception& e) {
    EXPECT_EQ("told again", e.Message());
    EXPECT_FALSE(ErrorPosition(e).Known());
  }
}

TEST(RaiseWithMessage, OtherFailuresBecomePlainExceptions) {
  try {
    RaiseWithMessage("Context\r\nengine text", std::runtime_error("engine text"));
  } catch (const EDatabaseError&) {
    ADD_FAILURE() << "raised as a database error";
  } catch (const Exception& e) {
    EXPECT_EQ("Context\r\nengine text", e.Message());
  }
}

} // namespace
