// The query's output list: default names kept in step with positions when
// outputs are inserted and deleted, names that must be plain file names,
// the current output after a delete, and the progress text of the write-all.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/outputs/uQueryOutput.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "tests/hostdb/DataModuleTestSupport.h"

namespace {

class QueryOutputListTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    Query = std::make_unique<TVexaQuery>();
  }
  void TearDown() override {
    Query.reset();
    DataModuleTest::TearDown();
  }
  TQueryOutputList& Outputs() { return Query->GetOutputs(); }
  void Fill(const std::vector<std::string>& names) {
    for (const std::string& name : names)
      Outputs().AddNew(otOutputGrid)->SetOutputName(name);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const TQueryOutput& output : Outputs())
      names.push_back(output.GetOutputName());
    return names;
  }
  std::unique_ptr<TVexaQuery> Query;
};

TEST_F(QueryOutputListTest, DefaultNamesFollowPositionsAndGivenNamesStay) {
  struct TCase {
    std::vector<std::string> Before;
    char Operation; // 'd' delete at Index, 'i' insert after Index
    int Index;
    std::vector<std::string> After;
  };
  const std::vector<TCase> cases = {
      {{"Output 1", "Totals", "Output 3"}, 'd', 0, {"Totals", "Output 2"}},
      {{"Output 1", "Totals", "Output 3"}, 'd', 1, {"Output 1", "Output 2"}},
      {{"Output 1", "Output 2"}, 'i', 0, {"Output 1", "Output 2", "Output 3"}},
      {{"Totals", "Output 9"}, 'i', -1, {"Output 1", "Totals", "Output 3"}},
      // "output" in lower case is a given name.
      {{"Totals", "output x"}, 'd', 0, {"output x"}},
      {{"Output 1"}, 'i', 5, {"Output 1", "Output 2"}},
  };
  for (const TCase& c : cases) {
    Outputs().Clear();
    Fill(c.Before);
    if (c.Operation == 'd')
      Outputs().Delete(c.Index);
    else
      ASSERT_NE(nullptr, Outputs().InsertNew(otDataExport, c.Index));
    EXPECT_EQ(c.After, Names()) << c.Operation << " " << c.Index;
  }
}

TEST_F(QueryOutputListTest, AddNewNamesByCountAndMakesNoExcelMerge) {
  EXPECT_EQ(nullptr, Outputs().AddNew(otExcelMerge));
  Outputs().AddNew(otOutputGrid);
  Outputs().AddNew(otHitlist);
  EXPECT_EQ((std::vector<std::string>{"Output 1", "Output 2"}), Names());
  EXPECT_TRUE(Outputs().HasHitlistOutputs());
  EXPECT_EQ(otHitlist, Outputs().GetItem(1)->GetOutputType());
  EXPECT_THROW(Outputs().Delete(2), Exception);
}

TEST_F(QueryOutputListTest, OutputNamesMustBePlainFileNames) {
  TQueryOutput& output = *Outputs().AddNew(otOutputGrid);
  for (const std::string bad : {"../x", "a/b", "a\\b", "..", "."}) {
    EXPECT_THROW(output.SetOutputName(bad), EFileNameError) << bad;
    EXPECT_EQ("Output 1", output.GetOutputName());
  }
  output.SetOutputName("Totals 2024");
  EXPECT_EQ("Totals 2024", output.GetOutputName());
}

TEST_F(QueryOutputListTest, DeletingTheCurrentOutputSelectsTheOneBefore) {
  Fill({"A", "B"});
  int changes = 0;
  Query->OnCurrentOutputChange = [&changes](TVexaQuery&) { ++changes; };
  Query->SetCurrentOutput(0);
  Query->DeleteCurrentOutput();
  EXPECT_EQ(0, Query->CurrentOutputIndex);
  EXPECT_EQ("B", Query->GetCurrentOutput()->GetOutputName());
  Query->DeleteCurrentOutput();
  EXPECT_EQ(-1, Query->CurrentOutputIndex);
  EXPECT_EQ(nullptr, Query->GetCurrentOutput());
  EXPECT_EQ(3, changes);
}

TEST_F(QueryOutputListTest, ProgressIsSentForEveryOutput) {
  Fill({"A", "B"});
  std::vector<std::string> texts;
  Query->SetOutputProgressHandler([&texts](const std::string& text) { texts.push_back(text); });
  Outputs().ExportFiles();
  EXPECT_EQ((std::vector<std::string>{"Writing Output 'A'", "Writing Output 'B'"}), texts);
  EXPECT_EQ(1, Query->CurrentOutputIndex);
}

} // namespace
