// The query document without a database: header defaults and texts, names
// and paths, the current statement, search, the dataset wizard, recursion,
// unused parameters, header copies, dependent files and the password.

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uQueryOutput.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksFormatUtils.h"
#include "hostdb/uHostObjects.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/support/FixedClock.h"

namespace {

// Exercises a query document, and the list that holds such documents, against temporary folders
// and a fixed clock, without running SQL on a host. The fixture prepares the session parameters
// and folders first and then creates one query, which the tests fill through Add and read back
// through SQLs or the query's own getters. Many tests also plant files in the script or output
// folder, because names, renames, templates and existence checks depend on what lies there.
// Expected errors are checked by their text as well as by being raised.
class VexaQueryTest : public DataModuleTest {
protected:
  // Now() stays at 3 March 2024, 09:05, which is where the expected texts "03/03/2024" and "0905"
  // come from.
  TFixedClock Clock{TDateTime(EncodeDate(2024, 3, 3) + EncodeTime(9, 5, 0, 0))};

  // The order matters: the base fixture supplies Params and Tmp, and the query comes last because
  // its constructor needs the session and takes ApplicationVersion from it.
  void SetUp() override {
    DataModuleTest::SetUp();
    Params->ApplicationVersion = "3.2.1.7";
    Params->DefaultOutputPath = (Tmp.Path() / "out").string();
    Params->SQLScriptPath = (Tmp.Path() / "sql").string();
    std::filesystem::create_directories(Params->DefaultOutputPath);
    std::filesystem::create_directories(Params->SQLScriptPath);
    Query = std::make_unique<TVexaQuery>();
  }
  // The reverse of SetUp: the query is destroyed before the base fixture takes the session down.
  void TearDown() override {
    Query.reset();
    DataModuleTest::TearDown();
  }
  // The returned reference points into the query's own statement list, so it is good only while
  // that statement stays there.
  TStatement& Add(const std::string& sql) {
    TStatement& statement = Query->GetStatements().AddNew();
    statement.SetSQL(sql);
    return statement;
  }
  // Copies the statement texts in list order, so a test can compare content and order in one
  // expectation.
  std::vector<std::string> SQLs() {
    std::vector<std::string> texts;
    for (int i = 0; i < Query->GetStatements().GetCount(); ++i)
      texts.push_back(Query->GetStatements().GetItem(i)->GetSQL());
    return texts;
  }
  // Held by pointer so that its creation and destruction can be placed exactly within SetUp and
  // TearDown, and so a test can replace it.
  std::unique_ptr<TVexaQuery> Query;
};

// Each case starts with a query called Audit that has a workbook, plants at most one file under
// the new name, and tries the rename. The GUID inside a definition file decides whose it is: the
// same GUID allows the rename, another GUID or an unreadable file refuses it. A workbook already
// under the new name refuses it as well. Names are matched without regard to case.
TEST_F(VexaQueryTest, ARenameNeverTakesOverAnotherQuerysFiles) {
  const std::string mine = "{11111111-2222-3333-4444-555555555555}";
  const std::string theirs = "{99999999-8888-7777-6666-555555555555}";
  // The smallest definition that carries a name and a GUID, the two things the cases vary.
  auto queryFile = [](const std::string& name, const std::string& guid) {
    return "<?xml version=\"1.0\"?>\n<Query SQLName=\"" + name + "\" GUID=\"" + guid +
           "\">\n<Statements Count=\"0\" />\n</Query>\n";
  };
  struct Case {
    const char* name;
    std::string newName;
    std::string file;     // Params->SQLScriptPath / file, when not empty
    std::string contents; // of that file
    bool renamed;
  };
  const Case cases[] = {
      {"nothing of the new name", "Review", "", "", true},
      {"another query's file", "Review", "Review.kql", queryFile("Review", theirs), false},
      {"another query's file in other case", "Review", "REVIEW.kql", queryFile("REVIEW", theirs), false},
      {"this query's own file", "Review", "Review.kql", queryFile("Review", mine), true},
      {"a file that is not a query", "Review", "Review.kql", "not xml", false},
      {"another query's workbook", "Review", "out/Review.xlsx", "their book", false},
      {"another query's workbook in other case", "Review", "out/review.xlsx", "their book", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are emptied for each case; otherwise the Review.xlsx left by a successful
    // rename would block the next one.
    for (const auto& entry : std::filesystem::directory_iterator(Params->SQLScriptPath))
      std::filesystem::remove(entry.path());
    for (const auto& entry : std::filesystem::directory_iterator(Params->DefaultOutputPath))
      std::filesystem::remove(entry.path());
    TVexaQuery query;
    query.SetSQLName("Audit");
    query.GUID = mine;
    // The workbook is written under the old name, so its place afterwards shows whether the rename
    // moved it.
    WriteFileBytes(query.GetWorkbookPath(), "my book");
    // The prefix out/ selects the output folder and is cut off by substr(4): out/Review.xlsx
    // becomes Review.xlsx there. With an empty file name this is just the folder path, and nothing
    // is written to it.
    const std::string planted = c.file.rfind("out/", 0) == 0
                                    ? Params->DefaultOutputPath + "/" + c.file.substr(4)
                                    : Params->SQLScriptPath + "/" + c.file;
    if (!c.file.empty()) WriteFileBytes(planted, c.contents);
    if (c.renamed) {
      query.SetSQLName(c.newName);
      EXPECT_EQ(c.newName, query.GetSQLName());
      EXPECT_EQ("my book", ReadFileBytes(Params->DefaultOutputPath + "/" + c.newName + ".xlsx"));
    } else {
      // A refused rename must change nothing: the old name stays and the workbook is still found
      // under it.
      EXPECT_THROW(query.SetSQLName(c.newName), Exception);
      EXPECT_EQ("Audit", query.GetSQLName());
      EXPECT_EQ("my book", ReadFileBytes(Params->DefaultOutputPath + "/Audit.xlsx"));
    }
    // The planted file keeps its contents whether or not the rename went through, even when it is
    // the query's own definition: renaming does not rewrite it.
    if (!c.file.empty()) {
      EXPECT_EQ(c.contents, ReadFileBytes(planted));
    }
  }

  // The messages.
  WriteFileBytes(Params->SQLScriptPath + "/Other.kql", queryFile("Other", theirs));
  // No definition called Book exists, so only the workbook stands in the way and the second
  // message is the one raised.
  WriteFileBytes(Params->DefaultOutputPath + "/Book.xlsx", "their book");
  // The last case above left Audit.xlsx in the output folder, so this query has a workbook as soon
  // as it takes the name.
  Query->SetSQLName("Audit");
  Query->GUID = mine;
  try {
    Query->SetSQLName("Other");
    ADD_FAILURE() << "renamed onto another query";
  } catch (const Exception& e) {
    EXPECT_EQ("This name is already used by another query", e.Message());
  }
  try {
    Query->SetSQLName("Book");
    ADD_FAILURE() << "renamed onto another query's workbook";
  } catch (const Exception& e) {
    EXPECT_EQ("The workbook " + Params->DefaultOutputPath + "/Book.xlsx belongs to another query",
              e.Message());
  }
}

// Loading differs from SetSQLName when the new name's workbook is taken: the load succeeds and the
// name changes, but both workbooks stay where they are with their own contents.
TEST_F(VexaQueryTest, ALoadTakesTheFilesNameButMovesNoWorkbookOverAnother) {
  Query->SetSQLName("Audit");
  WriteFileBytes(Query->GetWorkbookPath(), "my book");
  WriteFileBytes(Params->DefaultOutputPath + "/Review.xlsx", "their book");
  const std::string file = Params->SQLScriptPath + "/copy.kql";
  // The name comes from the SQLName attribute, Review, and not from the file being called
  // copy.kql.
  WriteFileBytes(file, "<?xml version=\"1.0\"?>\n<Query SQLName=\"Review\" EditDate=\"2024-03-01T09:05:00\" "
                       "RunPeriod=\"1899-12-30T00:00:00\">\n<Statements Count=\"0\" />\n</Query>\n");
  ASSERT_TRUE(Query->LoadFromFile(file));
  EXPECT_EQ("Review", Query->GetSQLName());
  EXPECT_EQ("my book", ReadFileBytes(Params->DefaultOutputPath + "/Audit.xlsx"));
  EXPECT_EQ("their book", ReadFileBytes(Params->DefaultOutputPath + "/Review.xlsx"));
}

// The texts follow from the fixture's clock and application version. A query that has not run says
// so, and an edit date of NoDate gives an empty text instead of a formatted zero date.
TEST_F(VexaQueryTest, NewQueryDefaultsAndTexts) {
  EXPECT_EQ(1.0, Query->Version);
  EXPECT_EQ("1.00", Query->GetVersionText());
  EXPECT_EQ(-1, Query->CurrentOutputIndex);
  // The index starts at 0 even though there is no statement yet, so it alone does not prove that a
  // current statement exists.
  EXPECT_EQ(0, Query->CurrentStatementIndex);
  EXPECT_EQ(Now().Val, Query->EditDate.Val);
  EXPECT_EQ("3.2.1.7", Query->ApplicationVersion);
  EXPECT_EQ("Version 1.00, Edited on 03/03/2024", Query->GetVersionInfo());
  EXPECT_EQ("Not run", Query->GetRunStatusText());
  Query->RunDate = Now();
  EXPECT_EQ("Run on 03/03/2024 at 09:05", Query->GetRunStatusText());
  EXPECT_EQ("0905", Query->GetRunTimeText());
  Query->EditDate = NoDate;
  EXPECT_EQ("", Query->GetEditDateText());

  Query->ApplicationVersion = "3.3.0.0";
  EXPECT_TRUE(Query->IsFromNewerVersion());
  Query->ApplicationVersion = "3.2.1.9";
  EXPECT_FALSE(Query->IsFromNewerVersion());
}

// A window refreshes from OnChange, so the handler must see the new value.
TEST_F(VexaQueryTest, OnChangeHandlersReadTheNewValue) {
  // The objects are built before any handler is attached, so the changes made while setting up are
  // not recorded.
  TStatement& statement = Add("SELECT 1");
  auto& grid = dynamic_cast<TQueryOutputGrid&>(*Query->GetOutputs().AddNew(otOutputGrid));
  TOutputObject& data = grid.OutputObjects.AddNew(odtDataSet);
  data.ObjectName = "Data";
  auto& filter = dynamic_cast<TOutputAutoFilter&>(grid.OutputObjects.AddNew(odtAutoFilter));
  TQueryParameter& parameter = Query->GetParameters().AddNew();
  // Pairs a setter with the getter a window would use, so the value can be read back from inside
  // the notification.
  struct Case {
    const char* name;
    std::function<void()> set;
    std::function<std::string()> read;
    std::string expected;
  };
  const Case cases[] = {
      {"author", [&] { Query->SetAuthor("Ann"); }, [&] { return Query->GetAuthor(); }, "Ann"},
      {"description", [&] { Query->SetDescription("Audit"); }, [&] { return Query->GetDescription(); },
       "Audit"},
      {"version", [&] { Query->SetVersion(2.5); }, [&] { return Query->GetVersionText(); }, "2.50"},
      {"e-mail blocked", [&] { Query->SetEmailBlocked(true); },
       [&] { return std::string(Query->GetEmailBlocked() ? "yes" : "no"); }, "yes"},
      {"name", [&] { Query->SetSQLName("Review"); }, [&] { return Query->GetSQLName(); }, "Review"},
      {"print header", [&] { Query->SetPrintHeader("Top"); }, [&] { return Query->GetPrintHeader(); }, "Top"},
      {"print footer", [&] { Query->SetPrintFooter("End"); }, [&] { return Query->GetPrintFooter(); }, "End"},
      {"statement SQL", [&] { statement.SetSQL("SELECT 2"); }, [&] { return statement.GetSQL(); },
       "SELECT 2"},
      {"statement description", [&] { statement.SetDescription("Count"); },
       [&] { return statement.GetDescription(); }, "Count"},
      {"parameter name", [&] { parameter.SetParamName("Age"); }, [&] { return parameter.GetParamName(); },
       "Age"},
      {"output name", [&] { grid.SetOutputName("Sheet"); }, [&] { return grid.GetOutputName(); }, "Sheet"},
      {"auto-filter left end", [&] { filter.SetLeftObject(&data); },
       [&] { return filter.GetLeftObject() ? filter.LeftObjectName : std::string("none"); }, "Data"},
      {"auto-filter right end", [&] { filter.SetRightObject(&data); },
       [&] { return filter.GetRightObject() ? filter.RightObjectName : std::string("none"); }, "Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    // The value is read at the moment of the call. A setter that notified before storing would
    // record the old value, and one that notified twice would record two entries; both fail the
    // comparison with a single expected value.
    Query->OnChange = [&](TVexaQuery&) { seen.push_back(c.read()); };
    c.set();
    EXPECT_EQ(std::vector<std::string>{c.expected}, seen);
  }
  // The handler refers to locals of the loop that no longer exist, so it is detached before
  // anything else can change the query.
  Query->OnChange = nullptr;
}

// Writing rounds to two decimals, so 2.567 becomes 2.57. Reading accepts a point or a comma,
// ignores surrounding blanks, and gives 0 for empty or unreadable text.
TEST(QueryVersion, WrittenWithAPointAndReadWithEither) {
  EXPECT_EQ("1.00", VersionToText(1));
  EXPECT_EQ("2.57", VersionToText(2.567));
  const std::pair<const char*, double> cases[] = {{"1.00", 1.0},    {"1,00", 1.0}, {"2,5", 2.5},
                                                  {" 3.25 ", 3.25}, {"", 0},       {"x", 0}};
  for (const auto& [text, value] : cases)
    EXPECT_EQ(value, TextToVersion(text)) << text;
}

TEST_F(VexaQueryTest, NamesArePlainFileNamesAndTheWorkbookFollowsARename) {
  Query->SetSQLName("Audit");
  EXPECT_EQ("Audit.kql", Query->GetFileName());
  EXPECT_EQ(Params->SQLScriptPath + "/Audit.kql", Query->GetFilePath());
  EXPECT_EQ("Audit_q.zip", Query->GetZipFileName());
  // A name with a folder separator or a parent reference would lead out of the script folder. It
  // is refused and the name stays Audit.
  for (const char* bad : {"../x", "a/b", "a\\b", ".."})
    EXPECT_THROW(Query->SetSQLName(bad), EFileNameError) << bad;
  EXPECT_EQ("Audit", Query->GetSQLName());

  WriteFileBytes(Query->GetWorkbookPath(), "book");
  // A change of case alone leaves the file on disk as Audit.xlsx. The next rename must still find
  // it, although the query is by then called AUDIT, and move it to Review.xlsx.
  Query->SetSQLName("AUDIT");
  EXPECT_TRUE(std::filesystem::exists(Params->DefaultOutputPath + "/Audit.xlsx"));
  Query->SetSQLName("Review");
  EXPECT_FALSE(std::filesystem::exists(Params->DefaultOutputPath + "/Audit.xlsx"));
  EXPECT_EQ("book", ReadFileBytes(Params->DefaultOutputPath + "/Review.xlsx"));

  // The result file is named after the GUID, so it does not depend on the query's name. A GUID
  // that is not well formed gives an empty text.
  Query->GUID = "{11111111-2222-3333-4444-555555555555}";
  EXPECT_EQ("{11111111-2222-3333-4444-555555555555}.kqd", Query->GetResultFileName());
  Query->GUID = "junk";
  EXPECT_EQ("", Query->GetGUIDText());
}

// Covers both ways of selecting a statement and the search that moves through the statements by
// index and position.
TEST_F(VexaQueryTest, CurrentStatementAndSearch) {
  int changes = 0;
  Query->OnStatementChange = [&](TVexaQuery&) { ++changes; };
  EXPECT_EQ(nullptr, Query->GetCurrentStatement());
  try {
    // Index 0 is already out of range for an empty query, and setting it raises an error, whereas
    // reading the current statement just gives null.
    Query->SetCurrentStatement(0);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("Statement index out of range", e.Message());
  }
  Add("select a from t where x = 'needle'");
  Add("select b from t");
  Add("select NEEDLE, c from t\r\nwhere needle = 1");
  Query->SetCurrentStatement(2);
  // The quiet form moves the selection without calling OnStatementChange, so the count stays at 1
  // while the current statement becomes the one at index 1.
  Query->SetCurrentStatementQuiet(1);
  EXPECT_EQ(1, changes);
  EXPECT_EQ(Query->GetStatements().GetItem(1), Query->GetCurrentStatement());

  // Positions count from 1 and a line break counts as two characters. Starting at 10 passes over
  // NEEDLE at 8 and finds the match on the second line at 32.
  int index = 2, position = 10;
  EXPECT_TRUE(Query->FindInStatements("Needle", index, position, true));
  EXPECT_EQ(2, index);
  EXPECT_EQ(32, position);
  // One past the last match in the last statement, the search carries on from the first statement,
  // where the word begins at 28, after the quote.
  position = 33;
  EXPECT_TRUE(Query->FindInStatements("needle", index, position, true));
  EXPECT_EQ(0, index);
  EXPECT_EQ(28, position);
  index = 1;
  position = 0;
  EXPECT_TRUE(Query->FindInStatements("needle", index, position, false));
  EXPECT_EQ(2, index);
  EXPECT_EQ(8, position);
  // A search that finds nothing leaves both the index and the position as they were passed in.
  index = 1;
  position = 0;
  EXPECT_FALSE(Query->FindInStatements("missing", index, position, false));
  EXPECT_EQ(1, index);
  EXPECT_EQ(0, position);
}

// Two expansions that turn one marked statement into several: the dataset wizard's marker, and a
// RECURSE line that repeats a statement for each parameter.
TEST_F(VexaQueryTest, DataSetWizardAndRecursion) {
  Add("select 1 from t");
  TStatement& marked = Add("{APPLY DATASETWIZARD}");
  marked.TemplateGUID = "{TEMPLATE}";
  // The marked statement is replaced in place by the three given ones, and the statement before it
  // is left alone.
  Query->ApplyDataSetWizard({"create table A (x int)", "CREATE INDEX I ON A(x)", "<EXTERNALDATA/>"});
  EXPECT_EQ((std::vector<std::string>{"select 1 from t", "create table A (x int)", "CREATE INDEX I ON A(x)",
                                      "<EXTERNALDATA/>"}),
            SQLs());
  // Each new statement inherits the TemplateGUID of the marker it replaces, so it still belongs to
  // the same template.
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ("{TEMPLATE}", Query->GetStatements().GetItem(i)->TemplateGUID);
  // The descriptions are derived from the kind of SQL: a table, an index or external data.
  EXPECT_EQ("Creating temporary table", Query->GetStatements().GetItem(1)->GetDescription());
  EXPECT_EQ("Creating index on temporary table", Query->GetStatements().GetItem(2)->GetDescription());
  EXPECT_EQ("Getting external data from host system, please wait.....",
            Query->GetStatements().GetItem(3)->GetDescription());

  TQueryParameter one, two;
  one.SetParamName("P1");
  two.SetParamName("P2");
  TVexaQuery recursive;
  recursive.GetStatements().AddNew().SetSQL("{RECURSE Practice}\r\nselect * from t where p = $VPractice$");
  // The RECURSE line is removed and the placeholder takes the parameter's name: $VPractice$
  // becomes $VP1$. One parameter gives one statement.
  recursive.ExpandRecursion("Practice", {&one});
  ASSERT_EQ(1, recursive.GetStatements().GetCount());
  EXPECT_EQ("select * from t where p = $VP1$", recursive.GetStatements().GetItem(0)->GetSQL());
  // The first expansion used up the marker, so it is put back. Two parameters now give two
  // statements in the order passed, and the [5] after the placeholder is kept.
  recursive.GetStatements().GetItem(0)->SetSQL("{RECURSE Practice}\r\nselect $VPractice$[5] from t");
  recursive.ExpandRecursion("Practice", {&one, &two});
  ASSERT_EQ(2, recursive.GetStatements().GetCount());
  EXPECT_EQ("select $VP1$[5] from t", recursive.GetStatements().GetItem(0)->GetSQL());
  EXPECT_EQ("select $VP2$[5] from t", recursive.GetStatements().GetItem(1)->GetSQL());
}

TEST_F(VexaQueryTest, UnusedParametersArePurgedUnlessKept) {
  // $vused$ keeps the parameter Used despite the different case, and $VSeries$ keeps Series 2,
  // whose name adds a number to the one in the text.
  Add("select * from t where a = $vused$ and b = $VSeries$");
  for (const char* name : {"Used", "Unused", "Kept", "Series 2"}) {
    TQueryParameter& parameter = Query->GetParameters().AddNew();
    parameter.SetParamName(name);
    // Kept appears in no statement; only this flag saves it from the purge.
    parameter.DoNotDelete = std::string(name) == "Kept";
  }
  Query->PurgeUnusedParameters();
  std::vector<std::string> names;
  for (int i = 0; i < Query->GetParameters().GetCount(); ++i)
    names.push_back(Query->GetParameters().GetItem(i)->GetParamName());
  EXPECT_EQ((std::vector<std::string>{"Used", "Kept", "Series 2"}), names);
}

// The copied header carries the import templates as new objects: the template has the same name
// but a different address, so each query owns its own.
TEST_F(VexaQueryTest, HeaderCopyGivesTheCopyItsOwnTemplates) {
  Query->SetSQLName("Main");
  Query->SetAuthor("Dr A");
  Query->Version = 2.5;
  Query->IsTemplate = true;
  Query->GetHostDataBase().SetDBStorageName("HOSTZ");
  auto templateQuery = std::make_unique<TVexaQuery>();
  templateQuery->SetSQLName("Base");
  Query->GetImportTemplates().push_back(std::move(templateQuery));
  TVexaQuery copy;
  copy.AssignHeader(*Query);
  EXPECT_EQ("Main", copy.GetSQLName());
  EXPECT_EQ("Dr A", copy.GetAuthor());
  EXPECT_EQ(2.5, copy.Version);
  EXPECT_TRUE(copy.IsTemplate);
  EXPECT_EQ("HOSTZ", copy.GetHostDataBase().DBStorageName);
  ASSERT_EQ(1u, copy.GetImportTemplates().size());
  EXPECT_EQ("Base", copy.GetImportTemplates()[0]->GetSQLName());
  EXPECT_NE(Query->GetImportTemplates()[0].get(), copy.GetImportTemplates()[0].get());
}

// Templates whose definitions are written to the query folder, imported
// into Query by their header only.
TEST_F(VexaQueryTest, ImportTemplatesAreReplacedByTheirCurrentDefinition) {
  // Saves a full definition to the query folder but gives Query only its header, so the statements
  // can reach Query only by reading the file again. The returned GUID marks the statements that
  // belong to the template.
  auto writeTemplate = [&](const std::string& name, const std::vector<std::string>& sql,
                           const std::string& parameter) {
    TVexaQuery definition;
    definition.SetSQLName(name);
    definition.NewGUID();
    definition.IsTemplate = true;
    for (const std::string& text : sql)
      definition.GetStatements().AddNew().SetSQL(text);
    TQueryParameter& added = definition.GetParameters().AddNew();
    added.SetParamName(parameter);
    // The value names its template, which lets the test tell whose parameter survived.
    added.SetValue1FromPortable("from " + name);
    EXPECT_TRUE(definition.SaveToFile(Params->SQLScriptPath + "/" + definition.GetFileName()));
    auto header = std::make_unique<TVexaQuery>();
    header->AssignHeader(definition);
    Query->GetImportTemplates().push_back(std::move(header));
    return definition.GetGUIDText();
  };
  const std::string first = writeTemplate("First", {"select 1", "select 2"}, "Start");
  const std::string second = writeTemplate("Second", {"select 3"}, "End");
  // The query's own statement sits between old copies of the two templates'.
  Add("old first").TemplateGUID = first;
  // Without a TemplateGUID a statement is the query's own, and a refresh must keep it in its place
  // between the templates.
  Add("own");
  Add("old second a").TemplateGUID = second;
  Add("old second b").TemplateGUID = second;
  // Has the same name as a parameter of the first template, to show which of the two wins.
  TQueryParameter& own = Query->GetParameters().AddNew();
  own.SetParamName("Start");
  own.SetValue1FromPortable("mine");

  ASSERT_TRUE(Query->RefreshImportTemplates());
  // Each template's statements take the place of its old ones whatever their number: one becomes
  // two for First, two become one for Second.
  EXPECT_EQ((std::vector<std::string>{"select 1", "select 2", "own", "select 3"}), SQLs());
  std::vector<std::string> marks;
  for (const TStatement& statement : Query->GetStatements())
    marks.push_back(statement.TemplateGUID);
  EXPECT_EQ((std::vector<std::string>{first, first, "", second}), marks);
  EXPECT_EQ(0, Query->CurrentStatementIndex);
  ASSERT_NE(nullptr, Query->GetParameters().FindByName("End"));
  // The template's parameter replaced the query's own one of the same name, so the value is no
  // longer "mine".
  EXPECT_EQ("from First", Query->GetParameters().FindByName("Start")->Value1Text());

  // A template whose file is gone takes its statements with it; with none
  // left the refresh fails.
  std::filesystem::remove(Params->SQLScriptPath + "/" + Query->GetImportTemplates()[1]->GetFileName());
  ASSERT_TRUE(Query->RefreshImportTemplates());
  EXPECT_EQ((std::vector<std::string>{"select 1", "select 2", "own"}), SQLs());
  // Removes the query's own statement, so that losing the remaining template leaves nothing at
  // all.
  Query->GetStatements().Delete(2);
  std::filesystem::remove(Params->SQLScriptPath + "/" + Query->GetImportTemplates()[0]->GetFileName());
  EXPECT_FALSE(Query->RefreshImportTemplates());
  EXPECT_EQ(0, Query->GetStatements().GetCount());
}

// The files are gathered from the attributes of EXTERNALDATA tags, whose values stand between
// dollar signs: an ID gives a file name as it is, a GUID gives one ending in .eqd. Other
// statements add nothing.
TEST_F(VexaQueryTest, DependentFilesComeFromExternalDataStatements) {
  Params->UsesEQDFiles = true;
  Params->UsesKSXFiles = true;
  // The elements after the opening tag are left unclosed, and its attributes are read all the
  // same.
  Add("<EXTERNALDATA GUID=$G1$ ID=$b.ksx$>\r\n\t<Parameters><P/>");
  Add("<EXTERNALDATA ID=$a.ksx$/>");
  Add("select 1 from t");
  // The result is not in statement order: a.ksx comes first although b.ksx was added before it.
  EXPECT_EQ((std::vector<std::string>{"a.ksx", "b.ksx", "G1.eqd"}), Query->GetDependentFiles());

  // The tag is recognised in mixed case too, and an ID that is a path and not a plain file name
  // stops the whole call.
  Add("<ExternalData ID=$../../etc/passwd$/>");
  try {
    Query->GetDependentFiles();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("Error parsing Ext Dataset XML\r\n'../../etc/passwd' is not a valid file name", e.Message());
  }
  // The bad statement is removed first, so the next error can only come from the one added after
  // it.
  Query->GetStatements().Delete(3);
  // Here the opening tag itself never ends, which is an error, unlike the unclosed elements above.
  Add("<ExternalData ID=$x$");
  try {
    Query->GetDependentFiles();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(0u, e.Message().find("Error parsing Ext Dataset XML\r\n")) << e.Message();
  }
}

// The stored form must not contain the plain text, while GetPassword gives it back. An empty
// password is stored as an empty string.
TEST_F(VexaQueryTest, PasswordIsKeptEnciphered) {
  int changes = 0;
  Query->OnChange = [&](TVexaQuery&) { ++changes; };
  EXPECT_EQ("", Query->GetPassword());
  Query->SetPassword("secret");
  EXPECT_FALSE(Query->GetStoredPassword().empty());
  EXPECT_EQ(std::string::npos, Query->GetStoredPassword().find("secret"));
  EXPECT_EQ("secret", Query->GetPassword());
  Query->SetPassword("");
  EXPECT_EQ("", Query->GetStoredPassword());
  // One notification for each of the two SetPassword calls; reading the password raises none.
  EXPECT_EQ(2, changes);
  // While Loading is set, a setter stores its value without calling OnChange, so the count stays
  // at 2.
  Query->Loading = true;
  Query->SetAuthor("x");
  EXPECT_EQ(2, changes);
}

// Naming a query writes no definition, so the first answer is no. The file found later differs
// from Audit.kql in the case of both its name and its extension.
TEST_F(VexaQueryTest, DefinitionExistsIgnoringCase) {
  Query->SetSQLName("Audit");
  EXPECT_FALSE(Query->DefinitionExists());
  WriteFileBytes(Params->SQLScriptPath + "/AUDIT.KQL", "<Query/>");
  EXPECT_TRUE(Query->DefinitionExists());
}

// The current index is 0 with no statement behind it. Each of these operations reports that index
// as a list error, while GetCurrentStatement returns null for the same state.
TEST_F(VexaQueryTest, WorkOnTheCurrentStatementOfAnEmptyQueryRaisesTheListError) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"prepare", [&] { Query->PrepareCurrentStatement(); }},
      {"process", [&] { Query->ProcessStatementSQL(); }},
      {"execute", [&] { Query->ExecuteStatement(); }},
  };
  for (const auto& [name, work] : cases) {
    try {
      work();
      ADD_FAILURE() << name << ": no error";
    } catch (const Exception& e) {
      EXPECT_EQ("List index out of bounds (0)", e.Message()) << name;
    }
  }
  EXPECT_EQ(nullptr, Query->GetCurrentStatement());
}

TEST_F(VexaQueryTest, QueryListPositionsAndRemovals) {
  TVexaQueryList list;
  // Two queries share SQLID 7, which the removals by SQLID below depend on.
  for (const auto& [name, sqlID] : {std::pair{"Beta", 7}, {"alpha", 8}, {"Gamma", 7}}) {
    TVexaQuery& query = list.AddNew();
    query.SetSQLName(name);
    query.SQLID = sqlID;
  }
  auto names = [&] {
    std::string text;
    for (const TVexaQuery& query : list)
      text += query.GetSQLName() + " ";
    return text;
  };
  try {
    list.GetItem(3);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("List index out of bounds (3)", e.Message());
  }
  // An index past the end makes Delete return false, whereas GetItem raises an error for the same
  // index.
  EXPECT_FALSE(list.Delete(3));
  list.Move(0, 3); // outside the list: nothing moves
  // The sort ignores case; by character codes, alpha would come after Beta and Gamma.
  list.SortByName();
  EXPECT_EQ("alpha Beta Gamma ", names());

  // The last query of that SQLID goes first.
  TVexaQuery* gamma = list.GetItem(2);
  // Extracting passes ownership to the caller without destroying the query, so the pointer taken
  // before remains valid. An unknown SQLID gives null.
  std::unique_ptr<TVexaQuery> taken = list.ExtractBySQLID(7);
  EXPECT_EQ(gamma, taken.get());
  EXPECT_EQ(nullptr, list.ExtractBySQLID(99));
  // Beta is the only query left with SQLID 7, so the first call deletes it and the second finds
  // nothing.
  EXPECT_TRUE(list.DeleteBySQLID(7));
  EXPECT_FALSE(list.DeleteBySQLID(7));
  EXPECT_EQ("alpha ", names());
  // The list takes ownership back and puts the query at the end, from where Move brings it to the
  // front.
  list.Add(std::move(taken));
  list.Move(1, 0);
  EXPECT_EQ("Gamma alpha ", names());
  list.DeleteByName("ALPHA"); // exact names only
  EXPECT_EQ(2, list.GetCount());
  list.DeleteByName("alpha");
  EXPECT_EQ(gamma, list.Last());
}

// Work that needs the session or the data module stops with a plain error
// when it is gone: no path lands at the root folder, nothing goes unciphered.
TEST_F(VexaQueryTest, WithoutTheSessionOrTheDataModuleWorkStopsWithAPlainError) {
  Query->SetSQLName("Audit");
  Query->SetPassword("secret");
  EXPECT_EQ(Params->DefaultOutputPath,
            std::filesystem::path(Query->GetResultFilePath()).parent_path().string());
  // Returns the message of whatever the work raised, or a fixed text when it raised nothing, so
  // that a missing error shows up as a failed comparison.
  auto error = [](const std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  // The session is still there at this point. Reading or setting a password and running the query
  // each need the data module.
  DropDM();
  EXPECT_EQ(NoDataModuleMessage, error([&] { Query->GetPassword(); }));
  EXPECT_EQ(NoDataModuleMessage, error([&] { Query->SetPassword("other"); }));
  EXPECT_EQ(NoDataModuleMessage, error([&] { Query->Run(true); }));
  // With the session gone as well, building any path fails, and so does constructing a new query.
  // The fixture's query outlives the session here, so its destruction in TearDown has to manage
  // without one.
  Params.reset();
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"result file", [&] { Query->GetResultFilePath(); }},
      {"workbook", [&] { Query->GetWorkbookPath(); }},
      {"definition", [&] { Query->DefinitionExists(); }},
      {"script", [&] { Query->GetSQLScript(); }},
      {"new query", [] { TVexaQuery another; }},
  };
  for (const auto& [name, work] : cases)
    EXPECT_EQ(NoSessionMessage, error(work)) << name;
}

} // namespace
