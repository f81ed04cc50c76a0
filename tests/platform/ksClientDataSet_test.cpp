#include <gtest/gtest.h>

#include "platform/db/ksClientDataSet.h"

namespace {

class ClientDataSet : public ::testing::Test {
protected:
  void SetUp() override {
    FData.AddFieldDef({"ID", ftInteger});
    FData.AddFieldDef({"NAME", ftString, 20});
    FData.AddFieldDef({"BORN", ftDate});
    FData.AddFieldDef({"SCORE", ftFloat});
    FData.CreateDataSet();
    FData.AppendRecord({1, "Smith", EncodeDate(1970, 1, 2), 1.5});
    FData.AppendRecord({2, "jones", Null(), Null()});
    FData.AppendRecord({3, "Jonesy", EncodeDate(1980, 5, 6)});
    FData.First();
  }
  TClientDataSet FData;
};

TEST_F(ClientDataSet, ReadsForwardAndCounts) {
  EXPECT_EQ(3, FData.RecordCount());
  std::vector<std::string> names;
  for (FData.First(); !FData.Eof(); FData.Next())
    names.push_back(FData.FieldByName("name").AsString());
  EXPECT_EQ((std::vector<std::string>{"Smith", "jones", "Jonesy"}), names);
  EXPECT_TRUE(FData.FieldValue(0).IsNull());
  EXPECT_THROW(FData.FieldByName("MISSING"), EDatabaseError);
}

TEST_F(ClientDataSet, FieldReadersGiveDefaultsForAbsentAndNullFields) {
  FData.SetRecNo(1);
  EXPECT_EQ(2, GetFieldAsInteger("ID", FData));
  EXPECT_EQ(0, GetFieldAsInteger("MISSING", FData));
  EXPECT_EQ(0.0, GetFieldAsFloat("SCORE", FData));
  EXPECT_EQ(-70000.0, GetFieldAsDateTime("BORN", FData).Val);
  EXPECT_EQ(-70000.0, GetFieldAsDateTime("MISSING", FData).Val);
  EXPECT_EQ("", GetFieldAsString("MISSING", FData));
  EXPECT_EQ("jones", GetFieldAsString("NAME", FData));
  FData.First();
  EXPECT_EQ(EncodeDate(1970, 1, 2).Val, GetFieldAsDateTime("BORN", FData).Val);
  EXPECT_EQ(1.5, GetFieldAsFloat("SCORE", FData));
  EXPECT_EQ("1", GetFieldAsString("ID", FData));
}

TEST_F(ClientDataSet, LocateByOneOrSeveralFields) {
  struct TCase {
    const char* Fields;
    Variant Values;
    unsigned Options;
    int Expected; // -1: not found
  };
  const TCase cases[] = {{"ID", 3, loNone, 2},
                         {"NAME", "JONES", loNone, -1},
                         {"NAME", "JONES", loCaseInsensitive, 1},
                         {"NAME", "Jon", loPartialKey, 2},
                         {"NAME", "jon", loPartialKey | loCaseInsensitive, 1},
                         {"ID;NAME", VarArrayOf({2, "jones"}), loNone, 1},
                         {"ID; NAME", VarArrayOf({2, "Smith"}), loNone, -1},
                         {"BORN", Null(), loNone, 1}};
  for (const TCase& c : cases) {
    FData.First();
    EXPECT_EQ(c.Expected >= 0, FData.Locate(c.Fields, c.Values, c.Options)) << c.Fields;
    EXPECT_EQ(c.Expected >= 0 ? c.Expected : 0, FData.RecNo()) << c.Fields;
  }
  EXPECT_THROW(FData.Locate("ID;NAME", 1), EDatabaseError);
}

TEST_F(ClientDataSet, EditsAndCalculatedFields) {
  TClientDataSet data;
  data.AddFieldDef({"A", ftInteger});
  data.AddCalcField({"DOUBLED", ftInteger});
  int calls = 0;
  data.OnCalcFields = [&calls](TDataSet& row) {
    ++calls;
    if (!row.FieldValue(0).IsNull()) row.SetCalcValue(1, row.FieldValue(0).AsInteger() * 2);
  };
  data.CreateDataSet();
  data.Append();
  EXPECT_TRUE(data.FieldValue(1).IsNull());
  data.SetFieldValue("A", 21);
  data.AppendRecord({5});
  data.First();
  EXPECT_EQ(42, data.FieldByName("DOUBLED").AsInteger());
  data.Next();
  EXPECT_EQ(10, data.FieldByName("DOUBLED").AsInteger());
  EXPECT_GE(calls, 4);
  EXPECT_THROW(data.SetCalcValue(0, 1), EDatabaseError);
  EXPECT_THROW(data.AppendRecord({1, 2, 3}), EDatabaseError);
  data.Next();
  EXPECT_THROW(data.SetFieldValue(0, 1), EDatabaseError);
}

TEST_F(ClientDataSet, ACalculationClearsItsInputForTheCurrentRowOnly) {
  TClientDataSet data;
  data.AddFieldDef({"A", ftInteger});
  data.AddCalcField({"COPY", ftInteger});
  data.OnCalcFields = [](TDataSet& row) {
    row.SetCalcValue(1, row.FieldValue(0));
    row.ClearFieldValue(0);
  };
  data.CreateDataSet();
  data.AppendRecord({7});
  data.AppendRecord({8});
  data.First();
  EXPECT_EQ(7, data.FieldValue(1).AsInteger());
  EXPECT_TRUE(data.FieldValue(0).IsNull());
  data.Next();
  EXPECT_EQ(8, data.FieldValue(1).AsInteger());
  EXPECT_TRUE(data.FieldValue(0).IsNull());
  EXPECT_THROW(data.ClearFieldValue(2), EDatabaseError);
}

} // namespace
