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
    def.DataType = static_cast<TFieldType>(c.Code);
    def.Size = c.Size;
    EXPECT_EQ(c.Expected, BDEFieldTypeName(def)) << c.Code;
  }
}

TEST(MakeFieldNamesUnique, NamesEmptyAndRepeatedColumns) {
  TFieldDefs defs(5);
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
  EXPECT_FALSE(IsDuplicateKeyError(Exception("UNIQUE constraint failed: T.ID")));
  EXPECT_FALSE(IsDuplicateKeyError(std::runtime_error("attempt to store duplicate value")));
}

TEST(RaiseWithMessage, ADatabaseErrorKeepsItsCodeStateAndClass) {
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
