// The query's output list: default names kept in step with positions when
// outputs are inserted and deleted, names that must be plain file names,
// the current output after a delete, and the progress text of the write-all.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uQueryDatasetExport.h"
#include "engine/outputs/uQueryHitlist.h"
#include "engine/outputs/uQueryOutput.h"
#include "engine/uQueryParams.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "foundation/uQuorinParams.h"
#include "tests/hostdb/DataModuleTestSupport.h"

namespace {

// The query is made after the base fixture's SetUp and released before its TearDown, so it lives
// only while whatever the base sets up is in place.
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
  // AddNew first gives the output its default name, then SetOutputName replaces it. A text such as
  // "Output 9" therefore arrives as a set name, yet still has the default form that renumbering
  // looks for.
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
  // One row is a starting list, one operation on it and the names expected afterwards. Index
  // counts from 0, and -1 for an insert means before the first output.
  struct TCase {
    std::vector<std::string> Before;
    char Operation; // 'd' delete at Index, 'i' insert after Index
    int Index;
    std::vector<std::string> After;
  };
  // A name of the form "Output n" takes the number of its position; other names stay. Deleting
  // index 0 of Output 1, Totals, Output 3 moves the last one to position 2, so it becomes Output
  // 2. Inserting at -1 before Totals, Output 9 pushes Output 9 to position 3, so it becomes Output
  // 3. An insert index past the end, 5 in a list of one, appends.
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
    // The rows share one query, so the list is emptied first; leftovers would shift the positions
    // and with them the expected default names.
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
  // The refused type gives null and adds nothing, which is why the next output added is still
  // called Output 1.
  EXPECT_EQ(nullptr, Outputs().AddNew(otExcelMerge));
  Outputs().AddNew(otOutputGrid);
  Outputs().AddNew(otHitlist);
  EXPECT_EQ((std::vector<std::string>{"Output 1", "Output 2"}), Names());
  EXPECT_TRUE(Outputs().HasHitlistOutputs());
  EXPECT_EQ(otHitlist, Outputs().GetItem(1)->GetOutputType());
  // Two outputs have indexes 0 and 1, so 2 is the first index out of range. It throws instead of
  // being ignored.
  EXPECT_THROW(Outputs().Delete(2), Exception);
}

TEST_F(QueryOutputListTest, OutputNamesMustBePlainFileNames) {
  TQueryOutput& output = *Outputs().AddNew(otOutputGrid);
  // An output's name becomes part of its file name, so separators of either kind and the two dot
  // names are refused. The exception comes before the name changes, which leaves the default name
  // in place.
  for (const std::string bad : {"../x", "a/b", "a\\b", "..", "."}) {
    EXPECT_THROW(output.SetOutputName(bad), EFileNameError) << bad;
    EXPECT_EQ("Output 1", output.GetOutputName());
  }
  output.SetOutputName("Totals 2024");
  EXPECT_EQ("Totals 2024", output.GetOutputName());
}

TEST_F(QueryOutputListTest, DeletingTheCurrentOutputSelectsTheOneBefore) {
  Fill({"A", "B"});
  // Three changes are expected: selecting A, deleting A and deleting B. After A goes, index 0
  // stays current and now means B; after B goes, nothing is left and the index becomes -1.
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
  // The walk makes the outputs current in turn and does not restore the earlier selection, so
  // after two outputs the index stays at 1.
  Outputs().ExportFiles();
  EXPECT_EQ((std::vector<std::string>{"Writing Output 'A'", "Writing Output 'B'"}), texts);
  EXPECT_EQ(1, Query->CurrentOutputIndex);
}

TEST_F(QueryOutputListTest, OutputFilesFollowTheOutputsInOrder) {
  Params->DefaultOutputPath = Tmp.Path().string();
  Query->SetSQLName("Audit");
  // Position decides the number in a file name even where an output has no file of its own. The
  // second grid, with gekNotSet, yields none, so the names go from Output 1 to Output 3. The
  // fifth, gekSpeedCOM, adds the workbook path, which is listed first.
  const std::vector<TGridExportKind> kinds = {gekCSV, gekNotSet, gekXML, gekMIQUEST, gekSpeedCOM};
  for (TGridExportKind kind : kinds)
    static_cast<TQueryOutputGrid*>(Outputs().AddNew(otOutputGrid))->ExportToExcel = kind;
  Outputs().AddNew(otDataExport);
  const std::string folder = Tmp.Path().string() + "/";
  EXPECT_EQ((std::vector<std::string>{Query->GetWorkbookPath(), folder + "Audit_Output 1.csv",
                                      folder + "Audit_Output 3.xml", folder + "Audit_Output 4.csv",
                                      folder + "Audit_Output 6.csv"}),
            Query->GetOutputFileList());
  Query->CreateExportFile = true;
  // Removing the gekSpeedCOM grid takes the workbook path out of the list. The data export moves
  // from position 6 to 5 and its default name, and so its file name, follows.
  Outputs().Delete(4);
  // The cast relies on the delete above: index 4 held a grid before it and holds the data export
  // now.
  static_cast<TQueryDatasetExport*>(Outputs().GetItem(4))->ExportType = detXML;
  EXPECT_EQ((std::vector<std::string>{folder + "Audit_Output 1.csv", folder + "Audit_Output 3.xml",
                                      folder + "Audit_Output 4.csv", folder + "Audit_Output 5.xml",
                                      Query->GetResultFilePath()}),
            Query->GetOutputFileList());
  EXPECT_EQ(folder + "Audit_Output 3.xml", Query->FetchOutputFile(1));
  // The list has five files, the result file being the last because CreateExportFile is set. Index
  // 5 is past the end and gives an empty text, not an exception.
  EXPECT_EQ("", Query->FetchOutputFile(5));
}

TEST_F(QueryOutputListTest, PrintTextsAndParameterLines) {
  TQueryParameter& practice = Query->GetParameters().AddNew();
  practice.SetParamName("Practice");
  practice.SetParamType(ptText);
  practice.SetValue1(Variant("A81001"));
  // Tokens are matched with case: $VPractice$ is replaced by the parameter's condition text, while
  // $vPractice$ stays in the header as written.
  Query->SetPrintHeader("Audit $VPractice$ / $vPractice$");
  EXPECT_EQ("Audit " + practice.ConditionText() + " / $vPractice$", Query->GetPrintHeaderText());
  EXPECT_EQ("", Query->GetPrintFooterText());
  std::vector<TParameterLine> lines;
  Query->ListParameters(lines, true, true);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Practice", lines[0].Name);
  EXPECT_EQ(&practice, lines[0].Parameter);
  const std::size_t withOwn = lines.size();
  // With the first flag off, the query's own parameter drops out, one line fewer. What remains are
  // system parameters, which have no parameter object to point to.
  Query->ListParameters(lines, false, true);
  EXPECT_EQ(withOwn - 1, lines.size());
  EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](const TParameterLine& line) {
    return line.Parameter == nullptr && line.SystemParam;
  }));
}

// A grid writer's failure stops the walk: the outputs after it are not
// written and the failure goes to the caller with the writer's text.
TEST_F(QueryOutputListTest, AFailingGridWriterStopsTheWriteAll) {
  Params->DefaultOutputPath = Tmp.Path().string();
  Query->SetSQLName("Audit");
  Outputs().AddNew(otOutputGrid);
  auto* failing = static_cast<TQueryOutputGrid*>(Outputs().AddNew(otOutputGrid));
  Outputs().AddNew(otOutputGrid);
  failing->ExportToExcel = gekCSV;
  // The function sits in cell 2,2 and its range runs from 1 to 3 both ways, so the range takes in
  // the function's own cell. That makes the CSV writer fail for this grid.
  auto& self = static_cast<TOutputCellFunc&>(failing->OutputObjects.AddObject(odtFunction, 2, 2, nullptr));
  self.RangeLeft = self.RangeTop = 1;
  self.RangeRight = self.RangeBottom = 3;
  std::vector<std::string> texts;
  Query->SetOutputProgressHandler([&texts](const std::string& text) { texts.push_back(text); });
  try {
    Outputs().ExportFiles();
    FAIL() << "no failure";
  } catch (const std::exception& e) {
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    // The writer's own text after the line break is left open.
    EXPECT_EQ(0u, std::string(e.what()).rfind("Error saving file as CSV\r\n", 0)) << e.what();
  }
  // The text is sent before the output is written, so the failing second output is announced and
  // the third is not.
  EXPECT_EQ((std::vector<std::string>{"Writing Output 'Output 1'", "Writing Output 'Output 2'"}), texts);
  // The failing output stays current after the exception.
  EXPECT_EQ(1, Query->CurrentOutputIndex);
}

// Hit lists and data exports keep their elements as read until their own
// readers exist; a host without hit lists drops them.
TEST_F(QueryOutputListTest, DataExportsAndHitListsAreReadByTheirOwnClasses) {
  // The elements stand out of order on purpose: Sequence puts Rows before Hits. The ExcelMerge
  // element is passed over without making the read incomplete, hence two outputs and a true
  // result.
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(
      "<Outputs Count=\"3\">"
      "<Output Sequence=\"2\" OutputName=\"Hits\" OutputType=\"Hitlist\">"
      "<OutputHitlist FieldName=\"ID\" /></Output>"
      "<Output Sequence=\"1\" OutputName=\"Rows\" Description=\"d\" OutputType=\"DataExport\">"
      "<OutputDataExport Delimiter=\"TAB\" /></Output>"
      "<Output Sequence=\"3\" OutputType=\"ExcelMerge\" /></Outputs>"));
  ASSERT_TRUE(Outputs().LoadFromXML(document.child("Outputs"), true));
  ASSERT_EQ(2, Outputs().GetCount());
  auto* rows = dynamic_cast<TQueryDatasetExport*>(Outputs().GetItem(0));
  ASSERT_NE(nullptr, rows);
  // The word TAB in the file stands for the tab character itself.
  EXPECT_EQ("\t", rows->Delimiter);
  EXPECT_EQ("d", rows->Description);
  auto* hits = dynamic_cast<TQueryOutputHitlist*>(Outputs().GetItem(1));
  ASSERT_NE(nullptr, hits);
  EXPECT_EQ("Hits", hits->GetOutputName());
  // Neither names a statement of the query, so the query file cannot hold them.
  pugi::xml_document saved;
  EXPECT_FALSE(Outputs().SaveToXML(saved.append_child("Outputs")));
  Outputs().Clear();
  // The flag says whether the host has hit lists. Without them the Hitlist element is dropped, and
  // the read still counts as complete.
  ASSERT_TRUE(Outputs().LoadFromXML(document.child("Outputs"), false));
  ASSERT_EQ(1, Outputs().GetCount());
  EXPECT_EQ("Rows", Outputs().GetItem(0)->GetOutputName());
  // A missing OutputName reads, but the read is reported as incomplete.
  ASSERT_TRUE(document.load_string("<Outputs Count=\"1\"><Output Sequence=\"1\" OutputType=\"OutputGrid\" />"
                                   "</Outputs>"));
  EXPECT_FALSE(Outputs().LoadFromXML(document.child("Outputs"), true));
}

} // namespace
