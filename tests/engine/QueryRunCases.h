#pragma once
// Runs of whole queries and parts of them on a host of one engine, with the
// catalogue, the temporary-table register and the populations in an embedded
// Firebird program database made by the program's own schema script. Each
// engine's program defines RunHostEngine and includes these cases.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "engine/outputs/uQueryOutput.h"
#include "engine/uEngineStart.h"
#include "engine/uPopulations.h"
#include "engine/uPreprocessor.h"
#include "engine/uQueryFile.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLUsers.h"
#include "hostdb/uTempTables.h"
#include "platform/db/ksDBDriverBase.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/platform/DBTestEngines.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/FixedClock.h"
#include "tests/support/TestHosts.h"
#include "tests/support/XlsxTestSupport.h"

extern const TTestEngine RunHostEngine;

// Keeps the GUIDs of the runs the report-event handler is told about.
class TRecordingReportEvents : public IReportEventHandler {
public:
  explicit TRecordingReportEvents(std::vector<std::string>& runs) : FRuns(runs) {}
  void QueryRun(const std::string&, const std::string& queryGUID, const std::string&) override {
    FRuns.push_back(queryGUID);
  }
  void ConfigureDataExtraction(const std::string&, const std::string&) override {}
  void ReportsAwaitingAuthorisation(const std::string&, Variant&) override {}

private:
  std::vector<std::string>& FRuns;
};

class QueryRunTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    // The hooks of the program's start, gone with the fixture's token.
    Hooks.Remove();
    Hooks = InstallEngineHooks(*Params, *DM);
    Params->SQLScriptPath = (Tmp.Path() / "sql").string();
    Params->DefaultOutputPath = (Tmp.Path() / "out").string();
    std::filesystem::create_directories(Params->SQLScriptPath);
    std::filesystem::create_directories(Params->DefaultOutputPath);
    ASSERT_TRUE(ConnectProgramDBCopy(DM->ProgramDatabase(), Tmp));
    DM->Services.CreateReportEventHandler = [this] {
      return std::make_unique<TRecordingReportEvents>(ReportedRuns);
    };

    HostData = std::make_unique<TTestDatabase>(RunHostEngine);
    THostDataBase& host = Host();
    host.SetDBStorageName("HOSTA");
    ASSERT_TRUE(ConnectTestHost(host, *HostData));
    ASSERT_TRUE(host.HostExecSQL("CREATE TABLE PATIENT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) "
                                 "NOT NULL, CREATEDATE DATE)"));
    ASSERT_TRUE(host.HostExecSQL("INSERT INTO PATIENT VALUES (1, 'Ann', '2024-01-05')"));
    ASSERT_TRUE(host.HostExecSQL("INSERT INTO PATIENT VALUES (2, 'Bob', '2024-02-11')"));
    ASSERT_TRUE(host.HostExecSQL("INSERT INTO PATIENT VALUES (3, 'Cy', '2024-02-20')"));

    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Run check");
    Query->NewGUID();
  }

  void TearDown() override {
    Query.reset();
    SetProcessMessagesHook(nullptr);
    DataModuleTest::TearDown();
  }

  THostDataBase& Host() { return HostDB(*Params); }
  TStatement& Add(const std::string& sql) {
    TStatement& statement = Query->GetStatements().AddNew();
    statement.SetSQL(sql);
    return statement;
  }
  TStatement& At(int index) { return *Query->GetStatements().GetItem(index); }
  std::vector<bool> DoneFlags() {
    std::vector<bool> done;
    for (int i = 0; i < Query->GetStatements().GetCount(); ++i)
      done.push_back(At(i).Done);
    return done;
  }
  int64_t HostCount(const std::string& sql) { return Host().HostGetIntegerFromSQL(sql); }
  // Rows of the temporary table a statement made.
  int64_t TempRows(int statementIndex) {
    return HostCount("SELECT COUNT(*) FROM " + At(statementIndex).TempTable->TableName);
  }
  // The run's error message, or "" when it did not raise.
  std::string RunError(bool filesOnly = true) {
    try {
      Query->Run(filesOnly);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  bool ResultFileExists() { return std::filesystem::exists(Query->GetResultFilePath()); }
  // The query's register rows as another session sees them: the names, in order.
  std::vector<std::string> RegisteredElsewhere() {
    TDBConnection& program = DM->ProgramDatabase().GetConnection();
    auto other = CreateDBConnection(program.Engine());
    other->Connect(dynamic_cast<TDBConnectionBase&>(program).Params());
    std::vector<std::string> names;
    {
      auto rows = other->OpenQuery("SELECT TABLENAME FROM KSSQLTEMPTABLES WHERE GUID = '" +
                                   Query->GetGUIDText() + "' ORDER BY TABLENAME");
      for (; !rows->Eof(); rows->Next())
        names.push_back(Trim(rows->FieldValue(0).AsString()));
    }
    other->Disconnect();
    return names;
  }
  // Statements 1-2 fill a temporary table with every patient.
  void AddTempTableAndFill() {
    Add("CREATE TEMP TABLE PICKED (ID INTEGER, NAME VARCHAR(20))");
    Add("INSERT INTO PICKED SELECT ID, NAME FROM PATIENT");
  }

  TDateTime FNow = TDateTime(EncodeDate(2024, 3, 1).Val + EncodeTime(9, 5, 0, 0).Val);
  TFixedClock Clock{[this] { return FNow; }};
  std::unique_ptr<TTestDatabase> HostData;
  std::unique_ptr<TVexaQuery> Query;
  std::vector<std::string> ReportedRuns;
};

TEST_F(QueryRunTest, AFailingStatementStopsTheRunWithItsProcessedSQL) {
  AddTempTableAndFill();
  Add("SELECT * FROM NOSUCHTABLE WHERE ID IN (SELECT ID FROM PICKED)");
  Add("SELECT * FROM PICKED");
  const std::size_t mark = Log().size();

  const std::string message = RunError();
  EXPECT_EQ((std::vector<bool>{true, true, false, false}), DoneFlags());
  EXPECT_EQ(2, Query->CurrentStatementIndex);
  // The processed text names the temporary table by its name on the host.
  const std::string processed = JoinLines(Query->WorkingSQL);
  EXPECT_NE(std::string::npos, processed.find(At(0).TempTable->TableName + ")")) << processed;
  EXPECT_EQ(0u, message.find("Error Running Statement 3\r\n")) << message;
  EXPECT_NE(std::string::npos, message.find("NOSUCHTABLE")) << message;
  EXPECT_EQ(message.size() - processed.size() - 6, message.rfind("SQL:\r\n" + processed)) << message;
  const std::string log = Log().substr(mark);
  EXPECT_NE(std::string::npos, log.find(" Error Running Run check\r\nStatement 3\r\n")) << log;
  EXPECT_NE(std::string::npos, log.find(processed)) << log;
  // Nothing after the failure: no result file, no run date.
  EXPECT_FALSE(ResultFileExists());
  EXPECT_EQ(0.0, Query->RunDate.Val);
  EXPECT_TRUE(ReportedRuns.empty());
}

TEST_F(QueryRunTest, AStatementThatDoesNotProcessStopsTheRunWithItsPosition) {
  Add("SELECT * FROM PATIENT");
  const std::string failing = "SELECT NAME FROM PATIENT INTO VARIABLES $VNone$";
  Add(failing);
  try {
    Query->Run(true);
    ADD_FAILURE() << "the run went on";
  } catch (const EPreprocessError& e) {
    EXPECT_EQ(0u, std::string(e.what()).find("Error Running Statement 2\r\nParameter None not found\r\n"))
        << e.what();
    EXPECT_EQ(1, e.StatementIndex);
    EXPECT_EQ(static_cast<int>(failing.find("$VNone$")) + 1, e.Position);
  }
  EXPECT_EQ((std::vector<bool>{true, false}), DoneFlags());
}

TEST_F(QueryRunTest, FailuresThatStopTheRun) {
  const struct {
    const char* SQL;
    const char* Contains;
  } cases[] = {
      {"INSERT INTO PATIENT (ID) VALUES (7)", "Error Running Statement 2\r\n"},
      {"SELECTED ID FROM PATIENT", "Invalid statement syntax. Quorin is unable to derive the statement type"},
      {"PRAGMA user_version", "You do not have permission to alter metadata"},
  };
  for (const auto& c : cases) {
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Run check");
    Query->NewGUID();
    ASSERT_TRUE(Host().HostExecSQL("DELETE FROM PATIENT WHERE ID = 8"));
    Add("SELECT ID FROM PATIENT");
    Add(c.SQL);
    Add("INSERT INTO PATIENT VALUES (8, 'Never', NULL)");
    const std::string message = RunError();
    EXPECT_NE(std::string::npos, message.find(c.Contains)) << message;
    EXPECT_EQ((std::vector<bool>{true, false, false}), DoneFlags()) << c.SQL;
    EXPECT_EQ(0, HostCount("SELECT COUNT(*) FROM PATIENT WHERE ID = 8")) << c.SQL;
  }
}

// The statements with which a user without the right to alter metadata
// changed the demo setup, each as written and with kind words in comments
// and strings and any blank where a keyword stands: all are refused before
// anything is sent, and CANARY keeps its two rows and its column. A user
// with the right runs those that the host's engine takes, whatever the
// comments say. The program's own temporary tables and indexes run either way.
TEST_F(QueryRunTest, StatementsThatAlterMetadataNeedTheRight) {
  const bool firebird = RunHostEngine == TTestEngine::Firebird;
  const std::filesystem::path copy = Tmp.Path() / "copy.db";
  const std::filesystem::path quotedCopy = Tmp.Path() / "INSERT .db";
  auto exec = [this](const std::string& sql) {
    try {
      Host().HostExecSQL(sql);
    } catch (const std::exception&) {
      // Not there to drop.
    }
  };
  auto count = [this](const std::string& sql) -> int64_t {
    try {
      return HostCount(sql);
    } catch (const std::exception&) {
      return -1;
    }
  };
  auto makeCanary = [&] {
    for (const char* sql : {"DROP TRIGGER T1", "DROP VIEW V1", "DROP PROCEDURE P1"})
      exec(sql);
    for (const char* table : {"COPIED", "CANARY"})
      ASSERT_TRUE(Host().HostDropTable(table)) << table;
    ASSERT_TRUE(Host().HostExecSQL("CREATE TABLE CANARY (A VARCHAR(10))"));
    ASSERT_TRUE(Host().HostExecSQL("INSERT INTO CANARY VALUES ('one')"));
    ASSERT_TRUE(Host().HostExecSQL("INSERT INTO CANARY VALUES ('two')"));
    std::filesystem::remove(copy);
    std::filesystem::remove(quotedCopy);
  };
  auto canaryRows = [&] { return count("SELECT COUNT(*) FROM CANARY WHERE A IN ('one', 'two')"); };
  auto objectCount = [&](const std::string& name) {
    return count(firebird ? "SELECT (SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + name +
                                "') + (SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = '" + name +
                                "') + (SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = '" +
                                name + "') FROM RDB$DATABASE"
                          : "SELECT COUNT(*) FROM sqlite_master WHERE name = '" + name + "'");
  };
  auto columnWidth = [&] {
    return firebird ? count("SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON "
                            "F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME = 'CANARY' AND "
                            "R.RDB$FIELD_NAME = 'A'")
                    : 10;
  };
  ASSERT_TRUE(Host().HostExecSQL("CREATE TABLE SEXCODES (CODE VARCHAR(1))"));
  makeCanary();

  const std::string vacuum = "VACUUM INTO '" + copy.string() + "'";
  const struct {
    std::string SQL;
    // The same statement with a kind word in a string literal.
    std::string Quoted;
    // The engine that runs it for a user with the right, and what it did.
    std::optional<TTestEngine> Runs;
    std::function<bool()> Done;
  } cases[] = {
      {"RECREATE TABLE CANARY (A VARCHAR(10))", "RECREATE TABLE CANARY (A VARCHAR(10) DEFAULT 'INSERT ')",
       TTestEngine::Firebird, [&] { return count("SELECT COUNT(*) FROM CANARY") == 0; }},
      {vacuum, "VACUUM INTO '" + quotedCopy.string() + "'", TTestEngine::SQLite,
       [&] { return std::filesystem::exists(copy); }},
      {"CREATE TRIGGER T1 AFTER INSERT ON SEXCODES BEGIN DELETE FROM CANARY; END",
       "CREATE TRIGGER T1 AFTER INSERT ON SEXCODES BEGIN DELETE FROM CANARY WHERE A <> 'SELECT '; END",
       TTestEngine::SQLite, [&] { return objectCount("T1") == 1; }},
      {"CREATE TRIGGER T1 FOR SEXCODES AFTER INSERT AS BEGIN DELETE FROM CANARY; END",
       "CREATE TRIGGER T1 FOR SEXCODES AFTER INSERT AS BEGIN DELETE FROM CANARY WHERE A <> 'SELECT '; END",
       TTestEngine::Firebird, [&] { return objectCount("T1") == 1; }},
      {"CREATE OR ALTER PROCEDURE P1 AS BEGIN DELETE FROM CANARY; END",
       "CREATE OR ALTER PROCEDURE P1 AS BEGIN DELETE FROM CANARY WHERE A <> 'UPDATE '; END",
       TTestEngine::Firebird, [&] { return objectCount("P1") == 1; }},
      {"ALTER TABLE CANARY ALTER COLUMN A TO B", "ALTER TABLE CANARY ADD C VARCHAR(10) DEFAULT 'UPDATE '",
       TTestEngine::Firebird, [&] { return canaryRows() < 0; }},
      {"ALTER TABLE CANARY RENAME COLUMN A TO B", "ALTER TABLE CANARY ADD C VARCHAR(10) DEFAULT 'UPDATE '",
       TTestEngine::SQLite, [&] { return canaryRows() < 0; }},
      {"CREATE VIEW V1 AS SELECT A FROM CANARY", "CREATE VIEW V1 AS SELECT A, 'INSERT ' AS K FROM CANARY",
       RunHostEngine, [&] { return objectCount("V1") == 1; }},
      {"RECREATE VIEW V1 AS SELECT A FROM CANARY", "RECREATE VIEW V1 AS SELECT A, 'INSERT ' AS K FROM CANARY",
       TTestEngine::Firebird, [&] { return objectCount("V1") == 1; }},
      {"ALTER TABLE CANARY ALTER COLUMN A TYPE VARCHAR(20)",
       "ALTER TABLE CANARY ALTER COLUMN A SET DEFAULT 'INSERT '", TTestEngine::Firebird,
       [&] { return columnWidth() == 20; }},
      {"CREATE TABLE COPIED AS SELECT * FROM CANARY",
       "CREATE TABLE COPIED AS SELECT A, 'DELETE ' AS K FROM CANARY", TTestEngine::SQLite,
       [&] { return objectCount("COPIED") == 1; }},
  };
  // A statement with kind words around it; with the keywords spaced by a
  // line break, a tab or a Unicode space, one place at a time and everywhere.
  auto tricks = [](const std::string& sql, const std::string& quoted) {
    std::vector<std::string> texts = {sql,
                                      quoted,
                                      sql + " /* INSERT */",
                                      sql + "\r\n-- UPDATE ",
                                      "/* INSERT */ " + sql,
                                      "-- SELECT\r\n" + sql,
                                      "/* SELECT */\r\n" + sql + " -- DELETE "};
    for (const char* blank : {"\n", "\t", "\xC2\xA0", "\xE2\x80\x83"}) {
      texts.push_back(blank + sql);
      texts.push_back(StringReplace(sql, " ", blank, rfReplaceAll));
      for (std::size_t at = sql.find(' '); at != std::string::npos; at = sql.find(' ', at + 1))
        texts.push_back(sql.substr(0, at) + blank + sql.substr(at + 1));
    }
    return texts;
  };
  auto run = [this](const std::string& sql) {
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Run check");
    Query->NewGUID();
    Add(sql);
    return RunError();
  };

  TPermission& right = CurrentUser(*Params).Permissions->AddNew();
  right.ObjectID = permAlterMetadata;
  right.Flag = 0;
  int refusals = 0;
  for (const auto& c : cases) {
    for (const std::string& sql : tricks(c.SQL, c.Quoted)) {
      const std::string message = run(sql);
      EXPECT_NE(std::string::npos, message.find("You do not have permission to alter metadata"))
          << sql << "\n"
          << message;
      ++refusals;
    }
    EXPECT_EQ(2, canaryRows()) << c.SQL;
    EXPECT_EQ(10, columnWidth()) << c.SQL;
    for (const char* name : {"T1", "V1", "P1", "COPIED"})
      EXPECT_EQ(0, objectCount(name)) << c.SQL;
    EXPECT_FALSE(std::filesystem::exists(copy)) << c.SQL;
    EXPECT_FALSE(std::filesystem::exists(quotedCopy)) << c.SQL;
  }
  EXPECT_GT(refusals, 300);

  // The program's own forms and data statements run without the right.
  Query = std::make_unique<TVexaQuery>();
  Query->SetSQLName("Run check");
  Query->NewGUID();
  Add("CREATE TEMP TABLE PICKED (A VARCHAR(10))");
  Add("INSERT INTO PICKED SELECT A FROM CANARY");
  Add("CREATE INDEX IXPICKED ON PICKED (A)");
  // Firebird takes common table expressions before a SELECT only.
  Add(firebird ? "UPDATE CANARY SET A = A WHERE A IN (SELECT A FROM PICKED)"
               : "WITH P AS (SELECT A FROM PICKED) UPDATE CANARY SET A = A WHERE A IN (SELECT A FROM P)");
  Add("WITH RECURSIVE C(X) AS (SELECT 1 FROM CANARY WHERE A = 'one' UNION ALL SELECT X + 1 FROM C WHERE X < "
      "5) "
      "SELECT COUNT(*) FROM C");
  EXPECT_EQ("", RunError());
  EXPECT_EQ((std::vector<bool>{true, true, true, true, true}), DoneFlags());
  EXPECT_EQ(2, canaryRows());

  // A population and its index, made on the program database from the
  // statement's column lists; what more a column list holds is refused.
  Query = std::make_unique<TVexaQuery>();
  Query->SetSQLName("Run check");
  Query->NewGUID();
  Add("CREATE POPULATION CANARIES (A VARCHAR(10))");
  Add("CREATE INDEX IXCANARIES ON CANARIES (A)");
  EXPECT_EQ("", RunError());
  EXPECT_EQ(stCreatePopulationIndex, At(1).StatementType);
  Add("CREATE INDEX IXCANARIES2 ON CANARIES (A) ALTER TABLE KSSQLFILES ADD X INTEGER --");
  EXPECT_NE(std::string::npos, RunError().find("You do not have permission to alter metadata"));
  EXPECT_EQ((std::vector<bool>{true, true, false}), DoneFlags());

  // With the right, the statements the engine takes run, comments or not.
  right.Flag = 1;
  for (const auto& c : cases) {
    if (c.Runs != RunHostEngine) continue;
    for (const std::string& sql : {c.SQL, c.SQL + " /* INSERT */", "-- SELECT\r\n" + c.SQL,
                                   StringReplace(c.SQL, " ", "\t", rfReplaceAll)}) {
      // The last run's statements let go of the table before it is made again.
      Query.reset();
      makeCanary();
      EXPECT_EQ("", run(sql)) << sql;
      EXPECT_TRUE(c.Done()) << sql;
    }
  }
  makeCanary();
}

// Reading statements with the program's variables and system values inside
// and after a leading WITH run for a user without the right to alter
// metadata, each token's value in its place; a change of the schema with
// such tokens in it is still refused before anything is sent.
TEST_F(QueryRunTest, ReadingStatementsWithTokensInAndAfterWithRunWithoutTheRight) {
  TQueryParamList& parameters = Query->GetParameters();
  TQueryParameter& limit = parameters.AddNew();
  limit.SetParamName("Limit");
  limit.SetParamType(ptInteger);
  limit.SetComparator("<");
  limit.SetValue1(Variant(static_cast<int64_t>(10)));
  TQueryParameter& endDate = parameters.AddNew();
  endDate.SetParamName("EndDate");
  endDate.SetParamType(ptDate);
  endDate.SetComparator("<=");
  endDate.SetValue1(Variant(TDateTime(EncodeDate(2024, 2, 11))));
  TPermission& right = CurrentUser(*Params).Permissions->AddNew();
  right.ObjectID = permAlterMetadata;
  right.Flag = 0;

  const std::string counting =
      "WITH RECURSIVE c(n) AS (SELECT 1 FROM PATIENT WHERE ID = 1 UNION ALL SELECT n + 1 "
      "FROM c WHERE n ";
  const struct {
    std::string SQL;
    int64_t Count;
  } reads[] = {
      {counting + "$VLimit$) SELECT COUNT(*) AS N FROM c", 10},
      {counting + "< 20) SELECT COUNT(*) AS N FROM c WHERE n $VLimit$", 9},
      {counting + "$VLimit$) SELECT COUNT(*) AS N FROM c WHERE n $VLimit$", 9},
      {"WITH p AS (SELECT ID FROM PATIENT WHERE CREATEDATE $VEndDate$) SELECT COUNT(*) AS N FROM p", 2},
      {"WITH p AS (SELECT ID FROM PATIENT WHERE CREATEDATE < $TODAY AND ID $VLimit$) SELECT COUNT(*) AS N "
       "FROM p WHERE $TODAYINT = 20240301",
       3},
      {"WITH p AS (SELECT ID, $VLimit$ AS L FROM PATIENT WHERE $TODAYINT > 0), q AS (SELECT ID FROM p WHERE "
       "L = 10) SELECT COUNT(*) AS N FROM q WHERE ID IN (SELECT ID FROM PATIENT WHERE CREATEDATE $VEndDate$)",
       2},
      {"WITH p AS (SELECT ID FROM PATIENT WHERE CREATEDATE > $AGEDATEYRS(1)) SELECT COUNT(*) AS N FROM p "
       "WHERE "
       "ID $VLimit$ OR $TODAYINT$VLimit$",
       3},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.SQL);
    Query->GetStatements().Clear();
    TStatement& statement = Add(c.SQL);
    ASSERT_EQ(stDataSet, statement.StatementType);
    ASSERT_EQ("", RunError());
    EXPECT_EQ(c.Count, statement.GetQuery().FieldByName("N").AsInteger());
  }

  Host().HostExecSQL("CREATE TABLE CANARY (A INTEGER)");
  const char* changes[] = {
      "WITH p AS (SELECT ID FROM PATIENT WHERE ID $VLimit$) SELECT COUNT(*) FROM p; DROP TABLE CANARY",
      "DROP TABLE CANARY $VLimit$",
      "WITH p AS (SELECT ID FROM PATIENT WHERE ID $VLimit$ AND $TODAYINT > 0) DELETE FROM CANARY; DROP TABLE "
      "CANARY",
      "ALTER TABLE CANARY ADD B INTEGER DEFAULT $TODAYINT",
      "SELECT $VLimit$ AS X FROM PATIENT; ALTER TABLE CANARY ADD B INTEGER $VLimit$",
  };
  for (const char* sql : changes) {
    SCOPED_TRACE(sql);
    Query->GetStatements().Clear();
    Add(sql);
    EXPECT_NE(std::string::npos, RunError().find("You do not have permission to alter metadata"));
    EXPECT_EQ(0, HostCount("SELECT COUNT(*) FROM CANARY"));
  }
}

TEST_F(QueryRunTest, CancelDuringASecondStatementStopsBeforeTheThird) {
  AddTempTableAndFill();
  Add("INSERT INTO PICKED VALUES (9, 'Late')");
  Add("SELECT * FROM PICKED");
  ASSERT_TRUE(Query->Save());
  ASSERT_TRUE(Query->Registered);
  const TDateTime before = Query->RunDate;
  // The Stop button is pressed while statement 2 runs: the run sees the flag
  // before statement 3.
  Query->OnStatementChange = [](TVexaQuery& query) {
    if (query.CurrentStatementIndex == 1) query.Cancel();
  };
  FNow = TDateTime(FNow.Val + 1);

  EXPECT_FALSE(Query->Run(true));
  EXPECT_TRUE(Query->Cancelled);
  EXPECT_EQ((std::vector<bool>{true, true, false, false}), DoneFlags());
  EXPECT_EQ(3, TempRows(0));
  EXPECT_EQ(before.Val, Query->RunDate.Val);
  EXPECT_FALSE(ResultFileExists());
  EXPECT_TRUE(ReportedRuns.empty());
  Variant stored;
  DM->GetValueFromSQL("SELECT RUNDATE FROM KSSQLFILES WHERE SQLID = " + IntToStr(Query->SQLID), stored);
  EXPECT_TRUE(stored.IsNull());

  // The next run starts again from the first statement.
  Query->OnStatementChange = nullptr;
  EXPECT_TRUE(Query->Run(true));
  EXPECT_EQ((std::vector<bool>{true, true, true, true}), DoneFlags());
  EXPECT_EQ(4, TempRows(0));
}

TEST_F(QueryRunTest, AFullRunWritesTheResultFileAndRecordsTheRun) {
  AddTempTableAndFill();
  Add("SELECT ID, NAME FROM PICKED WHERE ID > 1 ORDER BY ID");
  Add("SELECT COUNT(*) AS N FROM PATIENT");
  ASSERT_TRUE(Query->Save());
  std::vector<int> progress;
  Query->OnStatementChange = [&progress](TVexaQuery& query) {
    progress.push_back(query.CurrentStatementIndex);
  };
  int pumped = 0;
  SetProcessMessagesHook([&pumped] { ++pumped; });

  ASSERT_TRUE(Query->Run(true));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), progress);
  // One per statement, and one just before the result file replaces the previous one.
  EXPECT_EQ(5, pumped);
  EXPECT_EQ(FNow.Val, Query->RunDate.Val);
  EXPECT_EQ(std::vector<std::string>{Query->GetGUIDText()}, ReportedRuns);
  EXPECT_TRUE(Query->RunWarnings.empty());
  EXPECT_TRUE(Sink->Entries.empty());
  EXPECT_EQ("0905", Trim(VarToStr([this] {
              Variant v;
              DM->GetValueFromSQL("SELECT RUNTIME FROM KSSQLFILES WHERE SQLID = " + IntToStr(Query->SQLID),
                                  v);
              return v;
            }())));
  ASSERT_TRUE(ResultFileExists());
  const std::string file = ReadFileBytes(Query->GetResultFilePath());
  EXPECT_NE(std::string::npos, file.find("Name=\"Run check\"")) << file;
  EXPECT_NE(std::string::npos, file.find("StatementName=\"Statement 3\"")) << file;
  EXPECT_NE(std::string::npos, file.find("StatementName=\"Statement 4\"")) << file;

  // Another copy of the query loads the results back from the file.
  TVexaQuery copy;
  ASSERT_TRUE(copy.LoadFromFile(Params->SQLScriptPath + "/Run check.kql"));
  ASSERT_TRUE(copy.LoadFromResultFile(Query->GetResultFilePath()));
  TKsQuery& rows = copy.GetStatements().GetItem(2)->GetQuery();
  EXPECT_TRUE(copy.GetStatements().GetItem(0)->Done);
  EXPECT_EQ(stDataSet, copy.GetStatements().GetItem(2)->StatementType);
  std::vector<std::string> names;
  for (; !rows.Eof(); rows.Next())
    names.push_back(IntToStr(rows.FieldByName("ID").AsInteger()) + VarToStr(rows.FieldByName("NAME")));
  EXPECT_EQ((std::vector<std::string>{"2Bob", "3Cy"}), names);
  EXPECT_EQ(3, copy.GetStatements().GetItem(3)->GetQuery().FieldByName("N").AsInteger());
  // The split files are gone once loaded.
  for (const auto& entry : std::filesystem::directory_iterator(Params->DefaultOutputPath))
    EXPECT_NE(".xml", entry.path().extension().string()) << entry.path();
}

TEST_F(QueryRunTest, TheResultFileHoldsTheRowsEachStatementReadWhenItRan) {
  // Statement 2 deletes rows that statement 1 read: the result file has them,
  // because statement 1 is not run again when the file is written.
  Add("SELECT ID, NAME FROM PATIENT ORDER BY ID");
  Add("DELETE FROM PATIENT WHERE ID > 1");
  Add("SELECT COUNT(*) AS N FROM PATIENT");
  ASSERT_TRUE(Query->Run(true));
  const std::string file = ReadFileBytes(Query->GetResultFilePath());
  for (const char* name : {"Ann", "Bob", "Cy"})
    EXPECT_NE(std::string::npos, file.find(std::string("Data=\"") + name + "\"")) << name << "\n" << file;
  EXPECT_EQ(1, HostCount("SELECT COUNT(*) FROM PATIENT"));
}

TEST_F(QueryRunTest, ACancelWhileTheResultFileIsWrittenKeepsThePreviousFile) {
  // 729 rows: the write looks at the message loop while it goes; 3 rows: the
  // stop comes after the last row, before the file replaces the previous one.
  const char* const cases[] = {
      "SELECT A.ID AS A, B.ID AS B FROM PATIENT A, PATIENT B, PATIENT C, PATIENT D, PATIENT E, PATIENT F",
      "SELECT ID FROM PATIENT"};
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    Query->GetStatements().Clear();
    Add(sql);
    Query->OnWriteResultFile = nullptr;
    SetProcessMessagesHook(nullptr);
    ASSERT_TRUE(Query->Run(true));
    const std::string previous = ReadFileBytes(Query->GetResultFilePath());
    const TDateTime runDate = Query->RunDate;
    bool writing = false;
    Query->OnWriteResultFile = [&writing](TVexaQuery&) { writing = true; };
    SetProcessMessagesHook([this, &writing] {
      if (writing) Query->Cancel();
    });
    FNow = TDateTime(FNow.Val + 1);

    EXPECT_FALSE(Query->Run(true));
    EXPECT_TRUE(writing);
    EXPECT_TRUE(previous == ReadFileBytes(Query->GetResultFilePath())) << "the previous result file changed";
    EXPECT_EQ(runDate.Val, Query->RunDate.Val);
    EXPECT_TRUE(Sink->Entries.empty());
    for (const auto& entry : std::filesystem::directory_iterator(Params->DefaultOutputPath))
      EXPECT_EQ(Query->GetResultFilePath(), entry.path().string());
  }
}

TEST_F(QueryRunTest, PartialRunsCoverExactlyTheirStatements) {
  AddTempTableAndFill();
  Add("INSERT INTO PICKED VALUES (9, 'Late')");
  Add("SELECT * FROM PICKED");
  Add("SELECT COUNT(*) FROM PICKED");

  ASSERT_TRUE(Query->RunToStatement(1));
  EXPECT_EQ((std::vector<bool>{true, true, false, false, false}), DoneFlags());
  EXPECT_EQ(3, TempRows(0));
  // Statements already done are not run again.
  ASSERT_TRUE(Query->RunToStatement(1));
  EXPECT_EQ(3, TempRows(0));

  Query->SetCurrentStatementQuiet(2);
  ASSERT_TRUE(Query->RunFromCurrentStatement());
  EXPECT_EQ((std::vector<bool>{true, true, true, true, true}), DoneFlags());
  EXPECT_EQ(4, TempRows(0));
  EXPECT_EQ(FNow.Val, Query->RunDate.Val);
  EXPECT_EQ(0.0, Query->RunPeriod.Val);

  // After a whole run a run up to a statement finds everything done.
  ASSERT_TRUE(Query->Run(true));
  EXPECT_EQ(4, TempRows(0));
  ASSERT_TRUE(Query->RunToStatement(4));
  EXPECT_EQ(4, TempRows(0));

  // A failure in a partial run names the statement, without the SQL.
  Add("SELECT * FROM NOSUCHTABLE");
  Query->SetCurrentStatementQuiet(5);
  try {
    Query->RunFromCurrentStatement();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    const std::string message = e.what();
    EXPECT_EQ(0u, message.find("Error Running Statement 6\r\n")) << message;
    EXPECT_EQ(std::string::npos, message.find("SQL:")) << message;
  }
}

TEST_F(QueryRunTest, ARunWritesItsWorkbookOutputsAndAFilesOnlyRunTheResultFile) {
  AddTempTableAndFill();
  // A files-only run writes the query-result file, here one with a header
  // and no result sets; a normal run writes it only when asked to.
  ASSERT_TRUE(Query->Run(true));
  ASSERT_TRUE(ResultFileExists());
  const std::string file = ReadFileBytes(Query->GetResultFilePath());
  EXPECT_NE(std::string::npos, file.find(Query->GetGUIDText())) << file;
  EXPECT_EQ(std::string::npos, file.find("<StatementResult ")) << file;
  EXPECT_TRUE(Query->LoadFromResultFile(Query->GetResultFilePath()));
  std::filesystem::remove(Query->GetResultFilePath());
  ASSERT_TRUE(Query->Run(false));
  EXPECT_FALSE(ResultFileExists());

  // Grids for a workbook ("Yes" is the older COM), a grid without export, a
  // data export and a grid of an unknown type text: each workbook grid gets
  // its sheet, the first taking the new workbook's first sheet.
  pugi::xml_document outputs;
  ASSERT_TRUE(outputs.load_string(
      "<Outputs Count=\"6\">"
      "<Output Sequence=\"1\" OutputName=\"Summary\" OutputType=\"OutputGrid\"><OutputGrid "
      "ExportToExcel=\"COM\"/></Output>"
      "<Output Sequence=\"2\" OutputName=\"Raw\" OutputType=\"OutputGrid\"><OutputGrid "
      "ExportToExcel=\"Not Set\"/></Output>"
      "<Output Sequence=\"3\" OutputName=\"Fast\" OutputType=\"OutputGrid\"><OutputGrid "
      "ExportToExcel=\"SpeedCOM\"/></Output>"
      "<Output Sequence=\"4\" OutputName=\"Rows\" OutputType=\"DataExport\"><DataExport/></Output>"
      "<Output Sequence=\"5\" OutputName=\"Old\" OutputType=\"Grid\"><OutputGrid "
      "ExportToExcel=\"Yes\"/></Output>"
      "<Output Sequence=\"6\" OutputName=\"Lower\" OutputType=\"OutputGrid\"><OutputGrid "
      "ExportToExcel=\"com\"/></Output>"
      "</Outputs>"));
  ASSERT_TRUE(Query->GetOutputs().LoadFromXML(outputs.child("Outputs"), true));
  ASSERT_TRUE(Query->Run(false));
  EXPECT_TRUE(Query->RunWarnings.empty());
  EXPECT_TRUE(Sink->Entries.empty());
  EXPECT_TRUE(Query->WorkbookChanged);
  EXPECT_FALSE(Query->ExcelConnected());
  // "com" in lower case names no export kind.
  EXPECT_EQ("sheet Summary\nsheet Fast\nsheet Old\n", OpenpyxlDump(Query->GetWorkbookPath()));
  // A files-only run asks for no workbook.
  std::filesystem::remove(Query->GetWorkbookPath());
  ASSERT_TRUE(Query->Run(true));
  EXPECT_FALSE(std::filesystem::exists(Query->GetWorkbookPath()));
}

TEST_F(QueryRunTest, ADuplicateKeyLeavesTheStatementUndoneWithAWarning) {
  Add("INSERT INTO PATIENT (ID, NAME) SELECT ID + 1, NAME FROM PATIENT");
  Add("INSERT INTO PATIENT (ID, NAME) VALUES (9, 'New')");
  const std::size_t mark = Log().size();

  ASSERT_TRUE(Query->Run(true));
  EXPECT_EQ((std::vector<bool>{false, true}), DoneFlags());
  ASSERT_EQ(1u, Query->RunWarnings.size());
  EXPECT_EQ(0u, Query->RunWarnings[0].find("Statement 1 not completed: a duplicate key was refused"))
      << Query->RunWarnings[0];
  EXPECT_NE(std::string::npos, Log().substr(mark).find("Statement 1 not completed")) << Log().substr(mark);
  EXPECT_EQ(1, HostCount("SELECT COUNT(*) FROM PATIENT WHERE ID = 9"));
  EXPECT_TRUE(Sink->Entries.empty());
}

// Another session runs the same population-building query while this run is
// between two of its statements (the pump runs the other one): each run
// reads the rows it stored itself, and the stored population is one whole
// build, the newer one, in a table of its own.
TEST_F(QueryRunTest, TwoRunsBuildingOnePopulationAtOnceReadTheirOwnRows) {
  // Statements of the program database's host-system code run on a host of
  // the program database, as an installation configures it.
  THostDataBase& programHost = HostDBList(*Params).AddNew();
  programHost.DBStorageName = "999KSQUORIN";
  programHost.Interface = dbiInterBase;
  programHost.IntDBType = 1;
  programHost.Database = DM->ProgramDatabase().Database;
  ASSERT_TRUE(programHost.Connect(FirebirdTestUser(), FirebirdTestPassword()));
  auto addStatements = [](TVexaQuery& query) {
    for (const char* sql :
         {"CREATE POPULATION PICKS (ID INTEGER, NAME VARCHAR(20))", "CREATE INDEX IXPICKS ON PICKS (ID)",
          "INSERT INTO PICKS VALUES (1, 'first')", "INSERT INTO PICKS VALUES (2, 'second')",
          "SELECT ID, NAME FROM PICKS ORDER BY ID"}) {
      TStatement& statement = query.GetStatements().AddNew();
      statement.SetSQL(sql);
      statement.SetHostByStorageName("999KSQUORIN");
    }
  };
  addStatements(*Query);
  TVexaQuery other;
  other.SetSQLName("Run check");
  other.GUID = Query->GUID;
  addStatements(other);
  std::string otherResult, otherError;
  bool otherStarted = false;
  SetProcessMessagesHook([&] {
    if (otherStarted || Query->CurrentStatementIndex != 2) return;
    otherStarted = true;
    try {
      if (other.Run(true)) otherResult = ReadFileBytes(other.GetResultFilePath());
    } catch (const std::exception& e) {
      otherError = e.what();
    }
  });
  ASSERT_EQ("", RunError());
  ASSERT_EQ("", otherError);
  const std::string result = ReadFileBytes(Query->GetResultFilePath());
  auto occurrences = [](const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  };
  for (const std::string* file : {&result, static_cast<const std::string*>(&otherResult)})
    for (const char* name : {"first", "second"})
      EXPECT_EQ(1, occurrences(*file, std::string("Data=\"") + name + "\"")) << name << "\n" << *file;

  const int mine = At(0).Population->PopulationID;
  const int theirs = other.GetStatements().GetItem(0)->Population->PopulationID;
  EXPECT_LT(mine, theirs);
  TPopulation stored;
  stored.SetPopulationName("PICKS");
  stored.OwnerGUID = Query->GUID;
  ASSERT_TRUE(stored.Find());
  EXPECT_EQ(theirs, stored.PopulationID);
  EXPECT_EQ(2, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM " + stored.GetTableName()));
  EXPECT_EQ(1, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KSPOPULATIONS WHERE POPULATIONNAME IS NOT NULL"));
  EXPECT_TRUE(Sink->Entries.empty()) << Sink->Entries[0].Message;
}

TEST_F(QueryRunTest, IndexesOnTemporaryTablesAreCreatedOnce) {
  Add("CREATE TEMP TABLE RECENT (ID INTEGER, CREATEDATE DATE)");
  Add("CREATE INDEX IX ON RECENT (CREATEDATE)");
  Add("CREATE INDEX IX2 ON RECENT (createdate)");
  Add("INSERT INTO RECENT SELECT ID, CREATEDATE FROM PATIENT");

  ASSERT_TRUE(Query->Run(true));
  EXPECT_EQ((std::vector<bool>{true, true, true, true}), DoneFlags());
  const std::string count = RunHostEngine == TTestEngine::SQLite
                                ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = '"
                                : "SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$RELATION_NAME = '";
  EXPECT_EQ(1, HostCount(count + At(0).TempTable->TableName + "'"));
  EXPECT_EQ(3, TempRows(0));
}

TEST_F(QueryRunTest, AnOutputFailureIsReportedAndTheResultsStay) {
  Add("SELECT ID FROM PATIENT");
  // The output folder cannot be made: a file has its name.
  std::filesystem::remove_all(Params->DefaultOutputPath);
  WriteFileBytes(Params->DefaultOutputPath, "not a folder");

  EXPECT_FALSE(Query->Run(true));
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(61, Sink->Entries[0].Code);
  EXPECT_TRUE(At(0).Done);
}

TEST_F(QueryRunTest, ScriptsPreparationAndDroppingTheTemporaryTables) {
  AddTempTableAndFill();
  Add("SELECT NAME FROM PICKED");
  THostDataBase& host = Host();
  const std::string script = Query->GetSQLScript();
  const std::string table = At(0).TempTable->TableName;
  const std::string expected = host.GetCommentStart() + "Statement 3" + host.GetCommentEnd() +
                               "\r\nSELECT NAME FROM " + table + host.GetStatementTerminator() + "\r\n\r\n";
  EXPECT_EQ(script.size() - expected.size(), script.rfind(expected)) << script;
  EXPECT_EQ(0u, script.find(host.GetCommentStart() + "Statement 1" + host.GetCommentEnd() + "\r\n"))
      << script;

  // Preparing checks the text on the host without running it.
  Query->SetCurrentStatementQuiet(2);
  Query->WorkingSQL = {"SELECT NOPE FROM PATIENT"};
  EXPECT_THROW(Query->PrepareCurrentStatement(), std::exception);
  Query->WorkingSQL = {"SELECT NAME FROM PATIENT"};
  EXPECT_NO_THROW(Query->PrepareCurrentStatement());

  // A new run drops the tables of the last one, which its statements read.
  ASSERT_TRUE(Query->Run(true));
  const std::string first = At(0).TempTable->TableName;
  ASSERT_TRUE(Query->Run(true));
  EXPECT_FALSE(host.HostTableExists(first));
  EXPECT_TRUE(host.HostTableExists(At(0).TempTable->TableName));
  Query->ResetRun();
  EXPECT_EQ(0, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLTEMPTABLES"));

  // A table left registered under the query's GUID (as after a crash) goes too.
  std::string leftName;
  {
    TTempTable left("LEFT", "ID INTEGER", Query->GetGUIDText(), &host);
    left.CreateOnHost();
    leftName = left.TableName;
    left.Created = false;
    left.Registered = false;
  }
  ASSERT_TRUE(host.HostTableExists(leftName));
  Query->DropTempTables();
  EXPECT_FALSE(host.HostTableExists(leftName));
  EXPECT_EQ(0, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLTEMPTABLES WHERE GUID = '" +
                                     Query->GetGUIDText() + "'"));
}

// A crash at any point leaves every table the run made named by a committed
// register row: the rows of all the run's tables are there before the first
// table is made, and those no table took are gone when the run ends.
TEST_F(QueryRunTest, TheRunsTablesAreRegisteredBeforeTheFirstIsMade) {
  AddTempTableAndFill();
  Add("CREATE TEMP TABLE LATER (ID INTEGER)");
  Add("INSERT INTO LATER SELECT ID FROM PICKED");
  Add("SELECT ID FROM LATER");
  THostDataBase& host = Host();
  std::vector<std::vector<std::string>> seen;
  std::vector<std::vector<bool>> onHost;
  Query->OnStatementChange = [&](TVexaQuery& sender) {
    seen.push_back(RegisteredElsewhere());
    std::vector<bool> exists;
    for (const std::string& name : seen.back())
      exists.push_back(host.HostTableExists(name));
    onHost.push_back(exists);
    (void)sender;
  };
  ASSERT_TRUE(Query->Run(true));
  Query->OnStatementChange = nullptr;
  std::vector<std::string> made = {At(0).TempTable->TableName, At(2).TempTable->TableName};
  std::sort(made.begin(), made.end());
  ASSERT_EQ(5u, seen.size());
  EXPECT_EQ(made, seen[0]);
  EXPECT_EQ((std::vector<bool>{false, false}), onHost[0]);
  // Before the second table: the first exists, the second's row is there already.
  EXPECT_EQ(made, seen[2]);
  const bool firstSortsFirst = made[0] == At(0).TempTable->TableName;
  EXPECT_EQ((std::vector<bool>{firstSortsFirst, !firstSortsFirst}), onHost[2]);
  EXPECT_EQ(made, RegisteredElsewhere());
  Query->ResetRun();
  EXPECT_EQ(std::vector<std::string>{}, RegisteredElsewhere());

  // A run that stops before its second table keeps the first table's row
  // only; the reset takes that one too.
  At(1).SetSQL("INSERT INTO PICKED SELECT ID, NAME FROM NOSUCHTABLE");
  EXPECT_NE("", RunError());
  ASSERT_TRUE(At(0).TempTable && At(0).TempTable->Created);
  EXPECT_EQ(std::vector<std::string>{At(0).TempTable->TableName}, RegisteredElsewhere());
  Query->ResetRun();
  EXPECT_EQ(std::vector<std::string>{}, RegisteredElsewhere());
}

TEST_F(QueryRunTest, AResultFileThatCannotBeLoadedIsReportedAndKept) {
  Add("SELECT ID FROM PATIENT");
  WriteFileBytes(Query->GetResultFilePath(), "<QueryResult><StatementResults><Statement");
  ASSERT_TRUE(Query->ResultFileIsNewer());

  // The refresh cannot read the file: it reports that and keeps the file
  // (without the datastore it is the only copy).
  Query->RefreshFromResultFile();
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_TRUE(ResultFileExists());

  EXPECT_FALSE(Query->LoadFromResultFile(Query->GetResultFilePath()));
  ASSERT_EQ(2u, Sink->Entries.size());
  EXPECT_EQ("Error loading query from query result file", Sink->Entries[1].Message);
  EXPECT_EQ(39, Sink->Entries[1].Code);
  EXPECT_TRUE(ResultFileExists());
  EXPECT_FALSE(At(0).Done);
}

TEST_F(QueryRunTest, ReleasingTheTablesClosesTheDataSetsFirstAndWarnsOfATableLeft) {
  AddTempTableAndFill();
  Add("SELECT NAME FROM PICKED");
  THostDataBase& host = Host();
  // The run's dataset still reads the table when the tables are released.
  ASSERT_TRUE(Query->Run(true));
  std::string table = At(0).TempTable->TableName;
  EXPECT_TRUE(Query->ReleaseTempTables());
  EXPECT_TRUE(Query->RunWarnings.empty());
  EXPECT_FALSE(host.HostTableExists(table));
  EXPECT_EQ(0, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLTEMPTABLES"));

  // Another connection's open cursor keeps the table in use: it stays, with
  // its register row for the purge, and the run says so.
  ASSERT_TRUE(Query->Run(true));
  table = At(0).TempTable->TableName;
  auto other = CreateDBConnection(HostData->DriverEngine());
  other->Connect(HostData->Params());
  auto reader = other->OpenQuery("SELECT * FROM " + table);
  EXPECT_FALSE(Query->ReleaseTempTables());
  ASSERT_EQ(1u, Query->RunWarnings.size());
  EXPECT_NE(std::string::npos,
            Query->RunWarnings[0].find("Temporary table PICKED (" + table + ") could not be dropped"))
      << Query->RunWarnings[0];
  reader.reset();
  other->Disconnect();
  EXPECT_TRUE(host.HostTableExists(table));
  EXPECT_EQ(1,
            DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLTEMPTABLES WHERE TABLENAME = '" + table + "'"));
  Query->DropTempTables();
  EXPECT_FALSE(host.HostTableExists(table));
  EXPECT_EQ(0, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLTEMPTABLES"));
}

// A table its host refused to make leaves nothing behind: no register row,
// and no warning of a table left for the purge when the run is reset.
TEST_F(QueryRunTest, ATableTheHostRefusedLeavesNoRowAndNoWarning) {
  Add("CREATE TEMP TABLE PICKED (ID INTEGER,)");
  Add("SELECT ID FROM PATIENT");
  EXPECT_NE("", RunError());
  ASSERT_TRUE(At(0).TempTable != nullptr);
  EXPECT_FALSE(At(0).TempTable->Created);
  EXPECT_EQ(std::vector<std::string>{}, RegisteredElsewhere());
  Query->ResetRun();
  EXPECT_EQ(std::vector<std::string>{}, Query->RunWarnings);
}
