// The query file without a program database: the golden document read and
// written back byte for byte, elements found by Sequence, attributes left
// out or kept when empty, the header-only pass, and the failures with their
// codes and messages.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uQueryOutput.h"
#include "engine/uQueryFile.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSafeSave.h"
#include "hostdb/uHostObjects.h"
#include "tests/hostdb/DataModuleTestSupport.h"

namespace {

const std::filesystem::path GoldenDir = SourceRoot() / "tests" / "engine" / "golden";

class QueryFileTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    Params->ApplicationVersion = "3.2.1.7";
    Params->SQLScriptPath = (Tmp.Path() / "sql").string();
    Params->DefaultOutputPath = (Tmp.Path() / "out").string();
    std::filesystem::create_directories(Params->SQLScriptPath);
    std::filesystem::create_directories(Params->DefaultOutputPath);
    HostDB(*Params).SetDBStorageName("LV");
    HostDB(*Params).Version = "5.1";
    Query = std::make_unique<TVexaQuery>();
  }
  void TearDown() override {
    Query.reset();
    DataModuleTest::TearDown();
  }
  std::string QueryFile(const std::string& name) const { return Params->SQLScriptPath + "/" + name + ".kql"; }
  std::string Saved() {
    const std::string path = Tmp.File("saved.kql");
    EXPECT_TRUE(Query->SaveToFile(path));
    return ReadFileBytes(path);
  }
  std::unique_ptr<TVexaQuery> Query;
};

std::string MinimalQuery(const std::string& attributes, const std::string& body,
                         const std::string& name = "Q") {
  return "<?xml version=\"1.0\"?>\n<Query SQLName=\"" + name +
         "\" EditDate=\"2024-03-01T09:05:00\" "
         "RunPeriod=\"1899-12-30T00:00:00\" " +
         attributes + ">\n" + body + "</Query>\n";
}

TEST_F(QueryFileTest, GoldenFileRoundTripsByteForByte) {
  const std::string golden = (GoldenDir / "query_roundtrip.kql").string();
  ASSERT_TRUE(Query->LoadFromFile(golden));
  EXPECT_TRUE(Query->Loaded);
  EXPECT_EQ("Diabetes audit", Query->GetSQLName());
  EXPECT_EQ("Dr A & B", Query->GetAuthor());
  EXPECT_EQ(2.5, Query->Version);
  EXPECT_EQ("Line one\r\nLine two", Query->GetPrintFooter());
  EXPECT_EQ("Patients with diabetes & no HbA1c <12 months>\r\nSecond line", Query->GetDescription());
  EXPECT_TRUE(Query->QueryPublished);
  EXPECT_TRUE(Query->GetEmailBlocked());
  EXPECT_TRUE(Query->CreateExportFile);
  EXPECT_EQ("ENC123", Query->GetStoredPassword());
  EXPECT_EQ("QOF extract", Query->GetExtract().ExtractName);
  ASSERT_EQ(1u, Query->GetImportTemplates().size());
  EXPECT_EQ("Base population", Query->GetImportTemplates()[0]->GetSQLName());
  ASSERT_EQ(2, Query->GetStatements().GetCount());
  const TStatement& first = *Query->GetStatements().GetItem(0);
  EXPECT_EQ(stExecute, first.StatementType);
  EXPECT_EQ("INSERT INTO AUDIT SELECT ID FROM PATIENT\r\nWHERE AGE > 17 AND NAME = 'O''Neil & Co'",
            first.GetSQL());
  EXPECT_EQ("{22222222-3333-4444-5555-666666666666}", first.TemplateGUID);
  ASSERT_EQ(3, Query->GetParameters().GetCount());
  EXPECT_EQ("A81001|A81002", Query->GetParameters().GetItem(0)->GetValue1Stored());
  EXPECT_EQ("O'Neil & Co", Query->GetParameters().GetItem(1)->GetValue1Stored());
  ASSERT_EQ(2, Query->GetOutputs().GetCount());
  EXPECT_EQ(otDataExport, Query->GetOutputs().GetItem(1)->GetOutputType());
  auto* grid = dynamic_cast<TQueryOutputGrid*>(Query->GetOutputs().GetItem(0));
  ASSERT_NE(nullptr, grid);
  EXPECT_EQ("Summary", grid->GetOutputName());
  EXPECT_EQ("Counts", grid->Description);
  EXPECT_EQ(gekCOM, grid->ExportToExcel);
  EXPECT_FALSE(grid->ShowGrid);
  EXPECT_EQ(120, grid->GetColWidth(2));
  const TOutputObjectList& objects = grid->OutputObjects;
  ASSERT_EQ(7, objects.GetCount());
  std::vector<TOutputDataType> kinds;
  for (const TOutputObject& object : objects)
    kinds.push_back(object.DataType);
  EXPECT_EQ((std::vector<TOutputDataType>{odtText, odtDataSet, odtFunction, odtVariable, odtEmpty, odtChart,
                                          odtAutoFilter}),
            kinds);
  const TOutputObject& patients = *objects.GetItem(1);
  EXPECT_EQ(Query->GetStatements().GetItem(1), patients.Statement);
  EXPECT_EQ("LEFTSTR,3", patients.FieldList.GetItem(1)->Func.FunctionText);
  EXPECT_EQ(1, patients.GetConditionalFormats().Count());
  EXPECT_EQ(cfPercent, dynamic_cast<const TOutputCellFunc&>(*objects.GetItem(2)).FuncType);
  EXPECT_EQ(11, objects.GetItem(0)->GetBorderType());
  // Links are ids of the objects, resolved after all were read.
  const TksSSChartSeries& series =
      *dynamic_cast<const TOutputChart&>(*objects.GetItem(5)).Chart.Series.GetItem(0);
  EXPECT_EQ(patients.GetObjectId(), series.ValueObjectId);
  EXPECT_EQ(objects.GetItem(0)->GetObjectId(), series.NameObjectId);
  const auto& filter = dynamic_cast<const TOutputAutoFilter&>(*objects.GetItem(6));
  EXPECT_EQ(&patients, filter.GetLeftObject());
  EXPECT_EQ(&patients, filter.GetRightObject());

  EXPECT_EQ(ReadFileBytes(golden), Saved());
}

// The same query with its objects and fields in the older numbered forms
// (OutputObject<n> below OutputGrid, Field<n> below FieldList): read into
// the same model, written in the current form.
TEST_F(QueryFileTest, OlderObjectAndFieldFormsReadAsTheCurrentOnes) {
  const std::string golden = ReadFileBytes(GoldenDir / "query_roundtrip.kql");
  std::string old = golden;
  // Objects leave OutputObjects for OutputGrid and lose their Sequence.
  const std::size_t listStart = old.find("<OutputObjects Count=\"7\">");
  const std::size_t listEnd = old.find("</OutputObjects>");
  ASSERT_NE(std::string::npos, listStart);
  std::string objects = old.substr(listStart + 26, listEnd - listStart - 26);
  for (int n = 1; n <= 7; ++n) {
    const std::string open = "<OutputObject Sequence=\"" + std::to_string(n) + "\"";
    const std::size_t at = objects.find(open);
    ASSERT_NE(std::string::npos, at);
    objects.replace(at, open.size(), "<OutputObject" + std::to_string(n));
    const std::size_t close = objects.find("</OutputObject>", at);
    objects.replace(close, 15, "</OutputObject" + std::to_string(n) + ">");
  }
  for (int n = 1; n <= 2; ++n) {
    const std::string open = "<Field Sequence=\"" + std::to_string(n) + "\"";
    objects.replace(objects.find(open), open.size(), "<Field" + std::to_string(n));
  }
  old.replace(listStart, listEnd + 16 - listStart, "<OutputObjects Count=\"7\" />" + objects);
  ASSERT_EQ(std::string::npos, old.find("<OutputObject Sequence"));
  WriteFileBytes(Tmp.File("old.kql"), old);
  ASSERT_TRUE(Query->LoadFromFile(Tmp.File("old.kql")));
  EXPECT_EQ(golden, Saved());
}

TEST_F(QueryFileTest, HostileGridsLoadWithinTheSheetOrAreRefused) {
  const std::string statements = "<Statements Count=\"1\"><Statement Sequence=\"1\" "
                                 "StatementName=\"S\">SELECT 1</Statement></Statements>";
  // Counts far beyond the sheet, links to objects that are not there.
  WriteFileBytes(
      Tmp.File("huge.kql"),
      MinimalQuery("", statements +
                           "<Outputs Count=\"1\"><Output Sequence=\"1\" OutputName=\"G\" "
                           "OutputType=\"OutputGrid\"><OutputGrid RowCount=\"10000000\" "
                           "ColCount=\"2147483647\" SplitAtRow=\"-5\"><Colwidths>1</Colwidths>"
                           "<OutputObjects Count=\"2147483647\">"
                           "<OutputObject Sequence=\"900\" ObjectName=\"C\" DataType=\"Chart\">"
                           "<OutputChart><ChartObject><ChartSeriesList Count=\"1\"><ChartSeries "
                           "Index=\"1\" ValueDataset=\"57\" NameDataset=\"-3\" /></ChartSeriesList>"
                           "</ChartObject></OutputChart></OutputObject>"
                           "<OutputObject Sequence=\"901\" ObjectName=\"F\" DataType=\"AutoFilter\">"
                           "<OutputAutoFilter LeftObject=\"nobody\" RightObject=\"C\" /></OutputObject>"
                           "<OutputObject Sequence=\"902\" ObjectName=\"D\" DataType=\"DataSet\">"
                           "<OutputDataSet GUID=\"{99999999-9999-9999-9999-999999999999}\" "
                           "StatementName=\"S\" /></OutputObject>"
                           "<OutputObject Sequence=\"903\" ObjectName=\"X\" DataType=\"Function\" "
                           "Row=\"2147483647\" Col=\"-2147483648\" />"
                           "</OutputObjects></OutputGrid></Output></Outputs>"));
  ASSERT_TRUE(Query->LoadFromFile(Tmp.File("huge.kql")));
  auto* grid = dynamic_cast<TQueryOutputGrid*>(Query->GetOutputs().GetItem(0));
  ASSERT_NE(nullptr, grid);
  EXPECT_EQ(MaxGridRows + 1, grid->GetRowCount());
  EXPECT_EQ(MaxGridCols + 1, grid->GetColCount());
  EXPECT_EQ(0, grid->SplitAtRow);
  // The data set whose GUID names no statement is dropped even though a
  // statement of its name exists.
  ASSERT_EQ(3, grid->OutputObjects.GetCount());
  const TksSSChartSeries& series =
      *dynamic_cast<const TOutputChart&>(*grid->OutputObjects.GetItem(0)).Chart.Series.GetItem(0);
  EXPECT_EQ(0, series.ValueObjectId);
  EXPECT_EQ(0, series.NameObjectId);
  const auto& filter = dynamic_cast<const TOutputAutoFilter&>(*grid->OutputObjects.GetItem(1));
  EXPECT_EQ(nullptr, filter.GetLeftObject());
  EXPECT_EQ(grid->OutputObjects.GetItem(0), filter.GetRightObject());
  EXPECT_EQ(MaxGridRows, grid->OutputObjects.GetItem(2)->Row);
  EXPECT_EQ(-1, grid->OutputObjects.GetItem(2)->Col);
  // Written back, the grid keeps what was loaded and nothing dangles.
  const std::string saved = Saved();
  EXPECT_NE(std::string::npos, saved.find("<OutputAutoFilter LeftObject=\"\" RightObject=\"C\" />"));
  EXPECT_EQ(std::string::npos, saved.find("ValueDataset"));

  // An output name that would lead out of the output folder refuses the load.
  WriteFileBytes(
      Tmp.File("escape.kql"),
      MinimalQuery("", statements + "<Outputs Count=\"1\"><Output Sequence=\"1\" OutputName=\"../../etc/x\" "
                                    "OutputType=\"OutputGrid\"><OutputGrid /></Output></Outputs>"));
  const std::size_t mark = Log().size();
  Query = std::make_unique<TVexaQuery>();
  EXPECT_FALSE(Query->LoadFromFile(Tmp.File("escape.kql")));
  EXPECT_NE(std::string::npos, Log().substr(mark).find("'../../etc/x' is not a valid file name"));
  EXPECT_EQ(0, Query->GetOutputs().GetCount());
}

TEST_F(QueryFileTest, ParameterChangedInMemoryIsSavedAndReadBack) {
  ASSERT_TRUE(Query->LoadFromFile((GoldenDir / "query_roundtrip.kql").string()));
  TQueryParameter& quote = *Query->GetParameters().GetItem(1);
  quote.SetValue1(Variant(std::string("Smith <& Sons>")));
  quote.SetComparator("LIKE");
  quote.Published = true;
  TQueryParameter& added = Query->GetParameters().AddNew();
  added.SetParamName("Count");
  added.SetParamType(ptInteger);
  added.SetValue1(Variant(int64_t(42)));
  Saved();

  TVexaQuery reread;
  ASSERT_TRUE(reread.LoadFromFile(Tmp.File("saved.kql")));
  ASSERT_EQ(4, reread.GetParameters().GetCount());
  const TQueryParameter& quoteBack = *reread.GetParameters().GetItem(1);
  EXPECT_EQ("Quote", quoteBack.GetParamName());
  EXPECT_EQ("Smith <& Sons>", quoteBack.GetValue1Stored());
  EXPECT_EQ("LIKE", quoteBack.GetComparator());
  EXPECT_TRUE(quoteBack.Published);
  EXPECT_TRUE(quoteBack.DoNotDelete);
  const TQueryParameter& countBack = *reread.GetParameters().GetItem(3);
  EXPECT_EQ("Count", countBack.GetParamName());
  EXPECT_EQ(ptInteger, countBack.GetParamType());
  EXPECT_EQ("42", countBack.GetValue1Stored());
  const TQueryParameter& practiceBack = *reread.GetParameters().GetItem(0);
  EXPECT_EQ((std::vector<std::string>{"A81001", "A81002"}), practiceBack.GetValues());
  EXPECT_EQ((std::vector<std::string>{"{55555555-6666-7777-8888-999999999999}"}),
            practiceBack.GetSQLHelpGUIDs());
}

TEST_F(QueryFileTest, EntriesAreReadBySequenceAndGapsSkipped) {
  const std::string text = MinimalQuery(
      "", "<Statements Count=\"3\">"
          "<Statement Sequence=\"3\" StatementName=\"C\">SELECT 3</Statement>"
          "<Statement Sequence=\"1\" StatementName=\"A\" StatementType=\"DataSet\">INSERT INTO T VALUES "
          "(1)</Statement>"
          "</Statements>"
          "<Outputs Count=\"3\">"
          "<Output Sequence=\"1\" OutputName=\"G1\" OutputType=\"OutputGrid\"><OutputGrid /></Output>"
          "<Output Sequence=\"2\" OutputName=\"M\" OutputType=\"ExcelMerge\" />"
          "<Output Sequence=\"3\" OutputName=\"G2\" OutputType=\"OutputGrid\"><OutputGrid /></Output>"
          "</Outputs>");
  WriteFileBytes(Tmp.File("in.kql"), text);
  ASSERT_TRUE(Query->LoadFromFile(Tmp.File("in.kql")));
  ASSERT_EQ(2, Query->GetStatements().GetCount());
  EXPECT_EQ("A", Query->GetStatements().GetItem(0)->StatementName);
  EXPECT_EQ(stExecute, Query->GetStatements().GetItem(0)->StatementType);
  EXPECT_EQ("C", Query->GetStatements().GetItem(1)->StatementName);
  // The ExcelMerge output has no object: it is dropped and the grids keep their names.
  const std::string saved = Saved();
  EXPECT_NE(std::string::npos, saved.find("<Outputs Count=\"2\">"));
  EXPECT_NE(std::string::npos, saved.find("<Output Sequence=\"1\" OutputName=\"G1\""));
  EXPECT_NE(std::string::npos, saved.find("<Output Sequence=\"2\" OutputName=\"G2\""));
  EXPECT_EQ(std::string::npos, saved.find("ExcelMerge"));
}

TEST_F(QueryFileTest, EmptyAttributes) {
  Query->SetSQLName("Plain");
  Query->GetStatements().AddNew().StatementName = "";
  HostDB(*Params).SetDBStorageName("");
  const std::string saved = Saved();
  // Empty texts whose reader default is empty are left out...
  for (const char* absent : {"Author=", "PrintHeader=", "PrintFooter=", "Password=", "TemplateGUID="})
    EXPECT_EQ(std::string::npos, saved.find(absent)) << absent;
  // ... the others are written, so that they do not read back as something else.
  EXPECT_NE(std::string::npos, saved.find("DBType=\"\""));
  EXPECT_NE(std::string::npos, saved.find("StatementName=\"\""));

  TVexaQuery reread;
  reread.SetPrintHeader("left over");
  ASSERT_TRUE(reread.LoadFromFile(Tmp.File("saved.kql")));
  EXPECT_EQ("", reread.GetAuthor());
  EXPECT_EQ("", reread.GetPrintHeader());
  EXPECT_EQ("", reread.GetStoredPassword());
  EXPECT_EQ("", reread.GetHostDataBase().DBStorageName);
}

TEST_F(QueryFileTest, ApplicationVersionDefaultsAndMissingRequiredAttributes) {
  WriteFileBytes(Tmp.File("old.kql"), "<Query SQLName=\"Old\"><Description>d</Description>"
                                      "<Statements Count=\"1\"><Statement Sequence=\"1\">SELECT 1</Statement>"
                                      "</Statements></Query>");
  // No EditDate, RunPeriod or StatementName: read on, the result is false.
  EXPECT_FALSE(Query->LoadFromFile(Tmp.File("old.kql")));
  EXPECT_TRUE(Query->Loaded);
  EXPECT_EQ("1.2.1.0", Query->ApplicationVersion);
  EXPECT_EQ(1, Query->GetStatements().GetCount());
  EXPECT_EQ(NoDate.Val, Query->EditDate.Val);
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(QueryFileTest, HeaderOnlyLoadReadsDescriptionsWithEntitiesWhole) {
  Query->SetSQLName("Listed");
  WriteFileBytes(
      QueryFile("Listed"),
      MinimalQuery("Version=\"1,25\" IsTemplate=\"TRUE\" Category=\"Audits\" Author=\"Me\"",
                   "<Description>Tom &amp; Jerry &lt;cats&gt; <![CDATA[& more]]> end</Description>"
                   "<ImportTemplates Count=\"1\"><ExtractDef ExtractName=\"X\" ExtractGUID=\"G\" />"
                   "<Template Sequence=\"1\" SQLName=\"T\" ExtractName=\"not this\" /></ImportTemplates>"
                   "<Parameters Count=\"0\" />"
                   "<Statements Count=\"1\"><Statement Sequence=\"1\" StatementName=\"S\" "
                   "GUID=\"{55555555-5555-5555-5555-555555555555}\">SELECT 1</Statement></Statements>",
                   "Listed"));
  ASSERT_TRUE(Query->Load(false));
  EXPECT_TRUE(Query->HeaderLoaded);
  EXPECT_FALSE(Query->Loaded);
  EXPECT_EQ("Tom & Jerry <cats> & more end", Query->GetDescription());
  EXPECT_EQ(1.25, Query->Version);
  EXPECT_TRUE(Query->IsTemplate);
  EXPECT_EQ("Audits", Query->GetCategoryName());
  EXPECT_EQ("Me", Query->GetAuthor());
  EXPECT_EQ("X", Query->GetExtract().ExtractName);
  EXPECT_EQ("G", Query->GetExtract().ExtractGUID);
  EXPECT_EQ(0, Query->GetStatements().GetCount());
  EXPECT_EQ(EncodeDate(2024, 3, 1).Val + EncodeTime(9, 5, 0, 0).Val, Query->EditDate.Val);

  ASSERT_TRUE(Query->Load(true)) << (Sink->Entries.empty() ? "" : Sink->Entries[0].Message);
  EXPECT_EQ(1, Query->GetStatements().GetCount());
  // The full pass joins the text and CDATA children with a blank.
  EXPECT_EQ("Tom & Jerry <cats>  & more  end", Query->GetDescription());
}

TEST_F(QueryFileTest, FailuresAndTheirCodes) {
  struct Case {
    const char* Name;
    const char* Text; // nullptr: no file
    bool Full;
    int Code;
    const char* Message;
  };
  const Case cases[] = {
      {"missing", nullptr, true, 66, "Query XML error\r\nReport definition missing for \r\nmissing"},
      {"missing header", nullptr, false, 66,
       "Query XML error\r\nReport definition missing for \r\nmissing header"},
      {"syntax", "<Query>\n  <Description>x</Descr>\n</Query>", true, 66,
       "Query XML error\r\nError on line: 2 position: 19 abs at: 27 error msg: Start-end tags mismatch"},
      {"syntax header", "<Query>\n<Statements", false, 66,
       "Query XML error\r\nError on line: 2 position: 11 abs at: 19 error msg: Error parsing start element "
       "tag"},
      {"no root", "<Other SQLName=\"x\" />", true, 9, "Unable to find query node"},
      {"no statements", "<Query EditDate=\"2024-03-01T09:05:00\" />", true, 9,
       "The query file has no Statements element"},
  };
  for (const Case& c : cases) {
    Sink->Entries.clear();
    TVexaQuery query;
    query.SetSQLName(c.Name);
    if (c.Text) WriteFileBytes(QueryFile(c.Name), c.Text);
    EXPECT_FALSE(query.Load(c.Full)) << c.Name;
    EXPECT_FALSE(query.Loading) << c.Name;
    ASSERT_EQ(1u, Sink->Entries.size()) << c.Name;
    EXPECT_EQ(c.Code, Sink->Entries[0].Code) << c.Name;
    EXPECT_EQ(c.Message, Sink->Entries[0].Message) << c.Name;
  }

  // Loading a file by path reports syntax errors with code 9; a missing file is only false.
  Sink->Entries.clear();
  WriteFileBytes(Tmp.File("bad.kql"), "<Query><Statements></Query>");
  EXPECT_FALSE(Query->LoadFromFile(Tmp.File("bad.kql")));
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(9, Sink->Entries[0].Code);
  EXPECT_EQ(0u, Sink->Entries[0].Message.find("Error on line: 1 position: "));
  EXPECT_FALSE(Query->LoadFromFile(Tmp.File("none.kql")));
  EXPECT_EQ(1u, Sink->Entries.size());
}

// Files from outside that must not take the program down or hold it up: too
// deep, not UTF-8, or with counts far beyond their entries. Both the
// header-only and the full read refuse the first two with the file and the
// byte; a count reads the entries present.
TEST_F(QueryFileTest, HostileFilesAreRefusedWithTheFileAndTheByte) {
  const std::string head = MinimalQuery("", "<Description>", "Q");
  const std::string prefix = head.substr(0, head.find("<Description>") + 13);
  std::string nested = prefix;
  for (int i = 0; i < 100000; ++i)
    nested += "<x>";
  for (int i = 0; i < 100000; ++i)
    nested += "</x>";
  nested += "</Description></Query>";
  const std::string statement =
      MinimalQuery("", "<Statements><Statement Sequence=\"1\" StatementName=\"S\">SELECT\r\n\t'a\fb'"
                       "</Statement></Statements>");
  // Query is at depth 1 and Description at 2: the 255th x is the first too deep.
  const std::size_t deepAt = prefix.size() + 254 * 3 + 1;
  const struct {
    const char* Name;
    std::string Text;
    std::string Message;
  } cases[] = {
      {"deep", nested, "elements nested deeper than 256 at byte " + IntToStr(static_cast<int64_t>(deepAt))},
      {"bad byte", prefix + "ab\xC3(</Description></Query>",
       "invalid UTF-8 at byte " + IntToStr(static_cast<int64_t>(prefix.size() + 3))},
      {"lone continuation", prefix + "\x80</Description></Query>",
       "invalid UTF-8 at byte " + IntToStr(static_cast<int64_t>(prefix.size() + 1))},
      {"overlong", prefix + "\xC0\xAF</Description></Query>",
       "invalid UTF-8 at byte " + IntToStr(static_cast<int64_t>(prefix.size() + 1))},
      {"surrogate", prefix + "\xED\xA0\x80</Description></Query>",
       "invalid UTF-8 at byte " + IntToStr(static_cast<int64_t>(prefix.size() + 1))},
      {"in a name", "<Query SQLName=\"\xFF\" />", "invalid UTF-8 at byte 17"},
      {"reference to a surrogate", prefix + "ab&#xD800;</Description></Query>",
       "character reference &#xD800; to a character XML does not allow at byte " +
           IntToStr(static_cast<int64_t>(prefix.size() + 3))},
      {"reference to a non-character", prefix + "&#xFFFE;</Description></Query>",
       "character reference &#xFFFE; to a character XML does not allow at byte " +
           IntToStr(static_cast<int64_t>(prefix.size() + 1))},
      {"reference to a control character", "<Query SQLName=\"a&#1;\" />",
       "character reference &#1; to a character XML does not allow at byte 18"},
      {"raw control character", statement,
       "character U+000C that XML does not allow at byte " +
           IntToStr(static_cast<int64_t>(statement.find('\f') + 1))},
  };
  for (const auto& c : cases) {
    WriteFileBytes(QueryFile(c.Name), c.Text);
    for (const bool full : {false, true}) {
      Sink->Entries.clear();
      TVexaQuery query;
      query.SetSQLName(c.Name);
      EXPECT_FALSE(query.Load(full)) << c.Name;
      ASSERT_EQ(1u, Sink->Entries.size()) << c.Name;
      EXPECT_EQ(66, Sink->Entries[0].Code) << c.Name;
      EXPECT_EQ("Query XML error\r\n" + QueryFile(c.Name) + ": " + c.Message, Sink->Entries[0].Message);
    }
    Sink->Entries.clear();
    EXPECT_FALSE(Query->LoadFromFile(QueryFile(c.Name))) << c.Name;
    ASSERT_EQ(1u, Sink->Entries.size()) << c.Name;
    EXPECT_EQ(QueryFile(c.Name) + ": " + c.Message, Sink->Entries[0].Message);
  }
}

TEST_F(QueryFileTest, CountsFarBeyondTheEntriesReadTheEntriesPresent) {
  const std::string text = MinimalQuery(
      "", "<ImportTemplates Count=\"2147483647\"><Template Sequence=\"7\" SQLName=\"T\" /></ImportTemplates>"
          "<Parameters Count=\"2147483647\"><Parameter Sequence=\"2147483647\" ParamName=\"P\" "
          "ParamType=\"Text\"><SQLHelpList Count=\"2147483647\"><SQLHelp Sequence=\"9\" GUID=\"H9\" />"
          "<SQLHelp3 GUID=\"H3\" /><SQLHelp Sequence=\"03\" GUID=\"not read\" /></SQLHelpList></Parameter>"
          "</Parameters>"
          "<Statements Count=\"2147483647\">"
          "<Statement Sequence=\"2\" StatementName=\"B\">SELECT 2</Statement>"
          "<Statement Sequence=\" 1 \" StatementName=\"A\">SELECT 1</Statement>"
          "<Statement Sequence=\"2\" StatementName=\"second B\">SELECT 3</Statement>"
          "<Statement Sequence=\"-1\" StatementName=\"minus\">SELECT 4</Statement>"
          "<Statement Sequence=\"2147483648\" StatementName=\"past\">SELECT 5</Statement>"
          "</Statements>"
          "<Outputs Count=\"2147483647\"><Output Sequence=\"5\" OutputName=\"G\" OutputType=\"OutputGrid\" />"
          "</Outputs>");
  WriteFileBytes(Tmp.File("counts.kql"), text);
  ASSERT_TRUE(Query->LoadFromFile(Tmp.File("counts.kql")));
  ASSERT_EQ(2, Query->GetStatements().GetCount());
  EXPECT_EQ("A", Query->GetStatements().GetItem(0)->StatementName);
  EXPECT_EQ("B", Query->GetStatements().GetItem(1)->StatementName);
  ASSERT_EQ(1u, Query->GetImportTemplates().size());
  ASSERT_EQ(1, Query->GetParameters().GetCount());
  EXPECT_EQ((std::vector<std::string>{"H3", "H9"}), Query->GetParameters().GetItem(0)->GetSQLHelpGUIDs());
  EXPECT_EQ(1, Query->GetOutputs().GetCount());
}

TEST_F(QueryFileTest, NamesFromTheFileMustBePlainFileNames) {
  WriteFileBytes(Tmp.File("evil.kql"), MinimalQuery("", "<Statements Count=\"0\" />"));
  std::string text = ReadFileBytes(Tmp.File("evil.kql"));
  text.replace(text.find("SQLName=\"Q\""), 11, "SQLName=\"../../etc/x\"");
  WriteFileBytes(Tmp.File("evil.kql"), text);
  EXPECT_FALSE(Query->LoadFromFile(Tmp.File("evil.kql")));
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(9, Sink->Entries[0].Code);
  EXPECT_EQ("", Query->GetSQLName());
}

// What a conforming parser other than the program's own (Python's expat)
// says of a file: "ok" or its error.
std::string ExpatVerdict(const std::string& path) {
  const std::string command =
      "python3 -c 'import sys, xml.parsers.expat as e\n"
      "try:\n e.ParserCreate().Parse(open(sys.argv[1], \"rb\").read(), True); print(\"ok\")\n"
      "except Exception as x: print(x)' '" +
      path + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
    output += buffer;
  return output;
}

// Whatever a query's texts hold, the file it is saved into reads back: what
// no XML reader accepts is written as the replacement character.
TEST_F(QueryFileTest, TextsThatXMLCannotHoldAreSavedAsFilesThatReadBack) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    const char* Name;
    std::string Text;
    std::string ReadBack;
  } cases[] = {
      {"control character", "a\x01z", "a" + replacement + "z"},
      {"U+FFFE", "a\xEF\xBF\xBEz", "a" + replacement + "z"},
      {"U+FFFF", "a\xEF\xBF\xBFz", "a" + replacement + "z"},
      {"surrogate bytes", "a\xED\xA0\x80z", "a\xC3\xAD\xC2\xA0\xC2\x80z"},
      {"tab and e acute", "a\t\xC3\xA9z", "a\t\xC3\xA9z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Texts");
    Query->SetDescription(c.Text);
    Query->SetPrintHeader(c.Text);
    TStatement& statement = Query->GetStatements().AddNew();
    statement.SetSQL("SELECT '" + c.Text + "' FROM T");
    const std::string path = Tmp.File("texts.kql");
    ASSERT_TRUE(Query->SaveToFile(path));
    EXPECT_EQ("ok\n", ExpatVerdict(path));
    TVexaQuery loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path)) << (Sink->Entries.empty() ? "" : Sink->Entries[0].Message);
    EXPECT_EQ(c.ReadBack, loaded.GetDescription());
    EXPECT_EQ(c.ReadBack, loaded.GetPrintHeader());
    EXPECT_EQ("SELECT '" + c.ReadBack + "' FROM T", loaded.GetStatements().GetItem(0)->GetSQL());
  }
}

TEST_F(QueryFileTest, SaveToFileReplacesTheFileWholeAndChangesNothingElse) {
  Query->SetSQLName("Kept");
  const TDateTime editDate = Query->EditDate;
  WriteFileBytes(Tmp.File("kept.kql"), "old contents that are longer than anything written here ... ... ...");
  ASSERT_TRUE(Query->SaveToFile(Tmp.File("kept.kql")));
  EXPECT_EQ("", Query->GUID);
  EXPECT_EQ(editDate.Val, Query->EditDate.Val);
  EXPECT_EQ(0u, ReadFileBytes(Tmp.File("kept.kql")).find("<?xml version=\"1.0\"?>\n<Query SQLName=\"Kept\""));
  // Only the file itself is left in the folder: no temporary file.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Tmp.Path()))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(1, files);
}

TEST_F(QueryFileTest, SaveKeepsAPrivateFilePrivateAndFollowsNoPlantedLink) {
  // Links planted at the first temporary names the save will try point at
  // another user's file; the save must pass them by and keep the file's mode.
  const std::vector<std::string> names = {"1111111111111111", "2222222222222222", "3333333333333333"};
  std::size_t next = 0;
  TSafeNameSource previous = SetSafeSaveNameSource([&] { return names[next++ % names.size()]; });
  const std::string victim = Tmp.File("victim.txt");
  WriteFileBytes(victim, "not yours");
  for (std::size_t i = 0; i < 2; ++i)
    std::filesystem::create_symlink(victim, Tmp.File(".private.kql.~" + names[i] + ".sav"));
  const std::string target = Tmp.File("private.kql");
  WriteFileBytes(target, "old");
  ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
  Query->SetSQLName("Private");
  const bool saved = Query->SaveToFile(target);
  SetSafeSaveNameSource(std::move(previous));
  ASSERT_TRUE(saved);
  EXPECT_EQ("not yours", ReadFileBytes(victim));
  EXPECT_EQ(0u, ReadFileBytes(target).find("<?xml version=\"1.0\"?>\n<Query SQLName=\"Private\""));
  EXPECT_EQ(static_cast<std::filesystem::perms>(0600),
            std::filesystem::status(target).permissions() & std::filesystem::perms::mask);
}

TEST_F(QueryFileTest, RepositoryEntryHeader) {
  pugi::xml_document document;
  ParseQueryXML("<Index><Query SQLName=\"Repo\" Version=\"1.10\" Category=\"Shared\" "
                "GUID=\"{66666666-6666-6666-6666-666666666666}\" EditDate=\"2024-02-01T00:00:00\">"
                "<Description>From &amp; for all</Description></Query></Index>",
                document);
  EXPECT_TRUE(Query->ReadHeader(document.child("Index").child("Query")));
  EXPECT_EQ("Repo", Query->GetSQLName());
  EXPECT_EQ(1.1, Query->Version);
  EXPECT_EQ("Shared", Query->GetCategoryName());
  EXPECT_EQ("1.2.1.0", Query->ApplicationVersion);
  EXPECT_EQ("From & for all", Query->GetDescription());
  EXPECT_EQ(vsAbsent, Query->RepositoryState);
}

TEST_F(QueryFileTest, FullyLoadedQueryIsNotReloadedForItsVersionText) {
  Query->SetSQLName("Zero");
  WriteFileBytes(QueryFile("Zero"), MinimalQuery("Version=\"0\"",
                                                 "<Statements Count=\"1\"><Statement Sequence=\"1\" "
                                                 "StatementName=\"S\">SELECT 1</Statement></Statements>",
                                                 "Zero"));
  ASSERT_TRUE(Query->Load(true));
  EXPECT_EQ("0.00", Query->GetVersionText());
  EXPECT_EQ(1, Query->GetStatements().GetCount());
}

} // namespace
