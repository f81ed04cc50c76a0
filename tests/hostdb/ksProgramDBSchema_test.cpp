// The program database's schema scripts: the Firebird script run by
// scripts/create-program-db.sh makes a database on which the system's own
// statements work; the SQL Server script declares the same tables and columns
// in the same order (and runs on a server when QUORIN_MSSQL_DSN names one).

#include "tests/support/ProgramDBTemplate.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ksParseData.h"
#include "foundation/ksSysUtils.h"
#include "platform/db/ksDBConnection.h"
#include "tests/hostdb/SQLScriptSplitter.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestSupport.h"

namespace {

// Checks the schema scripts from two sides: by running SQL on a live Firebird database, and by
// comparing the scripts' text with one expected column list. Each fixture test opens its own copy
// of the template database, so the rows it adds stay out of the other tests. The script tests read
// a script from the source tree, split it into statements or batches and parse each CREATE TABLE
// into ordered column names. ExpectedTables joins the two sides: the live tables and both parsed
// scripts are held against it. The last test also drops, on a real server, what it created.
std::string ReadScript(const std::string& name) {
  return ReadFileBytes((SourceRoot() / "data" / "programdb" / name).string());
}

// Gives each test a connected Firebird database of its own. Tests may insert, roll back and
// reconnect freely, because the file under FPath is a copy and the template itself is not opened
// here.
class ProgramDBTest : public ::testing::Test {
protected:
  void SetUp() override {
    FPath = FFolder.File("program.fdb");
    // The copy has to exist before Connect, which is given only the path of the file and no
    // instruction to create it.
    std::filesystem::copy_file(ProgramDBTemplate(), FPath);
    TDBConnectParams params;
    params.Database = FPath;
    FConnection = CreateDBConnection(TDBEngine::Firebird);
    FConnection->Connect(params);
  }

  // Takes the first column of the first row, so the query must return at least one row. The
  // statement is held in a local variable so that it outlives the reading of its field.
  int64_t Integer(const std::string& sql) {
    auto statement = FConnection->OpenQuery(sql);
    return statement->FieldValue(0).AsInteger();
  }

  // Members are destroyed in reverse order of declaration, so FConnection goes before the folder
  // that holds its database file. Keep the folder first.
  TTempDir FFolder;
  std::string FPath;
  std::unique_ptr<TDBConnection> FConnection;
};

// Column orders the system's positional inserts and readers rely on.
const std::vector<std::pair<std::string, std::vector<std::string>>> ExpectedTables = {
    {"KSSQLFILES",
     {"SQLID", "SQLNAME", "GUID", "QUERYPUBLISHED", "CATEGORYID", "RUNDATE", "RUNTIME", "QUERYVERSION",
      "EDITDATE", "ISTEMPLATE"}},
    {"KSINPUTFILES", {"FILENAME", "FILECONTENT", "SAVEDATE"}},
    {"KSOUTPUTFILES", {"FILENAME", "FILECONTENT", "SAVEDATE"}},
    {"KSSQLLOCKS", {"SQLID", "USERID", "LOCKDATE", "LOCKTIME", "OWNERSESSION"}},
    {"KSSQLCATEGORIES", {"CATEGORYID", "PARENTCATEGORYID", "CATEGORYNAME", "IMAGEINDEX"}},
    {"KSSQLHELP",
     {"SQLHELPID", "HELPNAME", "GUID", "DESCRIPTION", "PARAMTYPE", "CATEGORY", "HELPVERSION", "EDITDATE"}},
    {"KSSQLTEMPTABLES", {"TABLENAME", "GUID", "CREATEDATE", "HOSTDATABASE", "OWNERSESSION"}},
    {"KSPOPULATIONS",
     {"POPULATIONID", "POPULATIONNAME", "OWNERGUID", "DELWITHSESSION", "DESCRIPTION", "CREATEDATE",
      "OWNERSESSION"}},
    {"KSSESSIONS", {"SESSIONID", "STARTDATE"}},
    {"KSSQLPERMISSIONS", {"OBJECTID", "USERID", "FLAG"}},
    {"KSPASSWORDS", {"USERID", "PASSKEY"}},
    {"PARAMS", {"SECTIONNAME", "VALUENAME", "VALUE"}},
    {"KSTABLES", {"TABLENAME", "TABDESCRIPTION", "CATEGORYID"}},
    {"KSFIELDS", {"RELATION_NAME", "FIELD_NAME", "REL_DESCRIPTION"}},
    {"KSTABLECATEGORIES", {"CATEGORYID", "CATEGORYNAME", "IMAGEINDEX"}},
};

// Reads the columns back from the live database instead of the script, so it covers what the
// script really built.
TEST_F(ProgramDBTest, EveryTableHasItsColumnsInOrder) {
  for (const auto& [table, columns] : ExpectedTables) {
    std::vector<std::string> actual;
    for (const TFieldDef& def : FConnection->DescribeTable(table))
      actual.push_back(def.Name);
    // Comparing whole vectors catches a missing, an extra and a moved column alike. A swap of
    // USERID and FLAG in KSSQLPERMISSIONS would fail here, while a positional insert of integers
    // might still run and store them the wrong way round.
    EXPECT_EQ(columns, actual) << table;
  }
}

// Starts from whatever number comes first and checks only the steps after it, so the template may
// already have used some numbers. With a first value of 1, the calls must give 2, then 3 inside
// the transaction, then 4 after the reconnect.
TEST_F(ProgramDBTest, GetTTNOHandsOutANewNumberOnEveryCall) {
  int64_t first = Integer("select TTNO from GET_TTNO");
  EXPECT_LT(0, first);
  EXPECT_EQ(first + 1, Integer("select TTNO from GET_TTNO"));
  // A number taken inside a transaction that is rolled back is not handed out again.
  FConnection->StartTransaction();
  EXPECT_EQ(first + 2, Integer("select TTNO from GET_TTNO"));
  FConnection->Rollback();
  // Reconnecting to the same file shows that the counter lives in the database and not in the
  // connection. The number taken before the rollback stays used, hence first + 3 below and not
  // first + 2.
  FConnection->Disconnect();
  TDBConnectParams params;
  params.Database = FPath;
  FConnection->Connect(params);
  EXPECT_EQ(first + 3, Integer("select TTNO from GET_TTNO"));
}

// One uniqueness rule: First must succeed, and Duplicate must then be refused because it repeats
// the key of First.
struct TKeyCase {
  const char* Name;
  const char* First;
  const char* Duplicate;
};

TEST_F(ProgramDBTest, KeyedTablesRefuseASecondRowForTheSameKey) {
  // Where a table has other columns to fill, the duplicate changes them and repeats only the key.
  // The second lock, for example, has another user, date and time but the same SQLID 7, so nothing
  // except the key can cause the refusal. The two file tables are given just their key.
  const TKeyCase cases[] = {
      {"lock per query",
       "INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) VALUES (7, 1, '03/01/2024', '0905')",
       "INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) VALUES (7, 2, '03/02/2024', '1000')"},
      {"permission per object and user", "Insert Into KSSQLPERMISSIONS values (-1,5,1)",
       "Insert Into KSSQLPERMISSIONS values (-1,5,0)"},
      {"pass key per user", "INSERT INTO KSPASSWORDS (USERID, PASSKEY) VALUES(5,'a')",
       "INSERT INTO KSPASSWORDS (USERID, PASSKEY) VALUES(5,'b')"},
      {"setting per section and name",
       "INSERT INTO PARAMS (SECTIONNAME, VALUENAME, \"VALUE\") VALUES ('S', 'N','1')",
       "INSERT INTO PARAMS (SECTIONNAME, VALUENAME, \"VALUE\") VALUES ('S', 'N','2')"},
      {"stored input file", "INSERT INTO KSINPUTFILES (FILENAME) VALUES ('a.kql')",
       "INSERT INTO KSINPUTFILES (FILENAME) VALUES ('a.kql')"},
      {"stored output file", "INSERT INTO KSOUTPUTFILES (FILENAME) VALUES ('a.xlsx')",
       "INSERT INTO KSOUTPUTFILES (FILENAME) VALUES ('a.xlsx')"},
      {"described relation", "INSERT INTO KSTABLES VALUES('PATIENT',NULL,0)",
       "INSERT INTO KSTABLES VALUES('PATIENT','Patients',2)"},
      {"query name", "Insert Into KSSQLFILES (SQLNAME, GUID) VALUES('Q', '{A}')",
       "Insert Into KSSQLFILES (SQLNAME, GUID) VALUES('Q', '{B}')"},
  };
  for (const TKeyCase& c : cases) {
    // An exception here would end the test, so each first row is proved to be valid before its
    // duplicate is tried. The same connection serves all cases and must stay usable after a
    // refused insert.
    FConnection->ExecSQL(c.First);
    EXPECT_THROW(FConnection->ExecSQL(c.Duplicate), EDatabaseError) << c.Name;
  }
  // Rows without a name do not collide.
  FConnection->ExecSQL("Insert Into KSSQLFILES (SQLNAME) VALUES(NULL)");
  FConnection->ExecSQL("Insert Into KSSQLFILES (SQLNAME) VALUES(NULL)");
}

// None of the inserts names an id column, so the database itself has to supply the ids. Each row
// is then looked up again to see that its id is above zero.
TEST_F(ProgramDBTest, NewRowsGetIdsThatReadBackByName) {
  const TDateTime when = ComposeDateTime(EncodeDate(2024, 3, 1), EncodeTime(9, 5, 0, 0));
  // The line breaks between the values are part of the statement and must not disturb it. The date
  // literal carries the time 09:05 as well, which the check on RUNDATE needs.
  FConnection->ExecSQL("Insert Into KSSQLFILES (SQLNAME, GUID, QUERYPUBLISHED, CATEGORYID, RUNDATE, RUNTIME, "
                       "QUERYVERSION, EDITDATE, ISTEMPLATE) VALUES(\n'First',\n'{1}',\n'N',\n3,\n" +
                       DateTimeToSQLLiteral(1, when) + ",\n'0905',\n1.10,\n" + DateTimeToSQLLiteral(1, when) +
                       ",\n'N')");
  FConnection->ExecSQL(
      "Insert Into KSSQLFILES (SQLNAME, GUID, QUERYPUBLISHED, CATEGORYID, RUNDATE, RUNTIME, "
      "QUERYVERSION, EDITDATE, ISTEMPLATE) VALUES('Second','{2}','N',3,NULL,NULL,1.00,NULL,'N')");
  int64_t first = Integer("select SQLID from KSSQLFILES where SQLNAME = 'First'");
  int64_t second = Integer("select SQLID from KSSQLFILES where SQLNAME = 'Second'");
  EXPECT_LT(0, first);
  // Ids must grow in the order of insertion, not merely differ.
  EXPECT_LT(first, second);
  auto row = FConnection->OpenQuery("select * from KSSQLFILES where SQLID = " + IntToStr(first));
  // The version goes in as 1.10 and must come back as the text 1.1, without the trailing zero.
  EXPECT_EQ("1.1", row->FieldByName("QUERYVERSION").AsString());
  // Compares the raw values exactly, so a literal or a column that dropped or rounded the time of
  // day would fail.
  EXPECT_EQ(when.Val, row->FieldByName("RUNDATE").AsDateTime().Val);

  FConnection->ExecSQL(
      "Insert Into KSSQLCATEGORIES(PARENTCATEGORYID, CATEGORYNAME, IMAGEINDEX) values (0,'Audit',2)");
  EXPECT_LT(0, Integer("select CATEGORYID from KSSQLCATEGORIES where CATEGORYNAME = 'Audit'"));

  FConnection->ExecSQL(
      "Insert Into KSSQLHELP (HELPNAME, GUID, DESCRIPTION, PARAMTYPE, CATEGORY, HELPVERSION, "
      "EDITDATE) values ('Codes','{3}',NULL,'Text','General',1.00," +
      DateTimeToSQLLiteral(1, when) + ")");
  EXPECT_LT(0, Integer("select SQLHELPID from KSSQLHELP where HELPNAME = 'Codes'"));

  FConnection->ExecSQL("Insert into KSPOPULATIONS  (POPULATIONNAME, OWNERGUID, DELWITHSESSION, DESCRIPTION, "
                       "CREATEDATE)  Values( 'DIABETICS','{4}','Y',NULL," +
                       DateTimeToSQLLiteral(1, when) + " )");
  // The highest id stands in for a lookup by name. It proves that an id above zero was given, not
  // which row has it.
  EXPECT_LT(0, Integer("select max(POPULATIONID) from KSPOPULATIONS"));
}

// Statements the system runs on its program database, written as it writes them.
TEST_F(ProgramDBTest, TheSystemsStatementsRun) {
  // The last day of a month makes today + 1.0 cross into 1 February, so the CREATEDATE comparison
  // below is built from a date in the next month.
  const TDateTime today = EncodeDate(2024, 1, 31);
  // The order matters in places: the row KSTT1 is inserted before it is selected and deleted, and
  // PATIENT is described before it is queried. Other statements may match no row at all, since
  // only a failure to prepare or run counts.
  const std::vector<std::string> statements = {
      "Insert into KSSQLTEMPTABLES (TABLENAME, GUID, CREATEDATE, HOSTDATABASE, OWNERSESSION) VALUES "
      "('KSTT1','{5A0E8F52-6B2C-4E0A-9F31-2D8C5B7A1E40}'," +
          DateToSQLLiteral(1, today) + ",'EMIS','{0B7C2D1E-3F4A-4B5C-8D6E-7F8091A2B3C4}')",
      "select TABLENAME, GUID, HOSTDATABASE from KSSQLTEMPTABLES\nwhere CREATEDATE < " +
          DateToSQLLiteral(1, TDateTime(today + 1.0)),
      "Delete from KSSQLTEMPTABLES where TABLENAME = 'KSTT1'",
      "INSERT INTO KSTABLES VALUES(\n'PATIENT',\nNULL,\n0)",
      "INSERT INTO KSFIELDS VALUES(\n'PATIENT',\n'SURNAME',\n'Family name')",
      "SELECT REL_DESCRIPTION,  FIELD_NAME\nFROM KSFIELDS\nWHERE RELATION_NAME = 'PATIENT'",
      "SELECT CATEGORYID FROM KSTABLES WHERE TABLENAME = 'PATIENT'",
      "select * from KSTABLECATEGORIES\norder by CATEGORYNAME",
      "INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME, OWNERSESSION) VALUES (\n1,\n17,\n" +
          DateToSQLLiteral(1, today) + ",\n'0905',\n'{0B7C2D1E-3F4A-4B5C-8D6E-7F8091A2B3C4}')",
      "select distinct KSSQLFILES.*, USERID, LOCKDATE, LOCKTIME\nfrom KSSQLFILES left outer join KSSQLLOCKS "
      "on\n"
      "KSSQLLOCKS.SQLID = KSSQLFILES.SQLID\nwhere CATEGORYID = 1\norder by SQLNAME",
      "Delete from KSSQLPERMISSIONS\nwhere OBJECTID = -9\nand USERID = 4",
      "Insert Into KSSQLPERMISSIONS values (\n-9,\n4,\n1)",
      "Select PASSKEY from KSPASSWORDS WHERE userid = 4",
      "select distinct CATEGORY from KSSQLHELP\nORDER BY CATEGORY",
      "select * from KSPOPULATIONS where DELWITHSESSION = 'Y'",
      "UPDATE KSPOPULATIONS  SET DESCRIPTION = NULL, CREATEDATE = " + DateTimeToSQLLiteral(1, today) +
          " WHERE POPULATIONID = 1",
      "SELECT SAVEDATE FROM KSOUTPUTFILES WHERE FILENAME = 'x.kqd'",
      "SELECT \"VALUE\" FROM PARAMS WHERE SECTIONNAME = 'Organisation' AND VALUENAME = 'GUID'",
      "UPDATE PARAMS SET \"VALUE\" = '2' WHERE SECTIONNAME = 'Repositories' AND VALUENAME = 'Count'",
  };
  for (const std::string& sql : statements) {
    try {
      auto statement = FConnection->Prepare(sql, false);
      // Queries are opened and everything else is executed. Trim keeps leading white space from
      // hiding the word select.
      if (StartsText("select", Trim(sql)))
        statement->Open();
      else
        statement->Execute();
    } catch (const std::exception& e) {
      // Records the failure without leaving the loop, so one run lists every statement that fails,
      // each with its SQL and the error text.
      ADD_FAILURE() << sql << "\n" << e.what();
    }
  }
}

// Table name -> column names, in order, of every CREATE TABLE of a script.
std::map<std::string, std::vector<std::string>> DeclaredTables(const std::vector<std::string>& statements) {
  std::map<std::string, std::vector<std::string>> tables;
  for (const std::string& statement : statements) {
    // Indexes, procedures and other statements declare no columns and are passed over.
    if (!StartsText("CREATE TABLE ", statement)) continue;
    std::size_t open = statement.find('(');
    // The prefix "CREATE TABLE " is 13 characters long, so the name is what lies between position
    // 13 and the opening parenthesis. Trim removes a space or line break before that parenthesis.
    std::string name = Trim(statement.substr(13, open - 13));
    std::vector<std::string>& columns = tables[name];
    // Counts the parentheses opened inside the column list. The list's own opening parenthesis is
    // not counted, so 0 means the top level of the list.
    int depth = 0;
    std::string part;
    // Ends one entry of the list. The first word is the column name, unless it opens a table
    // constraint, which adds nothing. The text is cleared before that check, so a skipped
    // constraint cannot run into the next entry.
    auto column = [&] {
      std::istringstream words(part);
      std::string first;
      words >> first;
      part.clear();
      if (first.empty() || SameText(first, "CONSTRAINT") || SameText(first, "PRIMARY") ||
          SameText(first, "UNIQUE"))
        return;
      // A column declared as "VALUE" in quotes has to compare equal to the bare name in
      // ExpectedTables.
      columns.push_back(StringReplace(first, "\"", "", rfReplaceAll));
    };
    for (std::size_t i = open + 1; i < statement.size(); ++i) {
      char c = statement[i];
      if (c == '(') ++depth;
      // The depth is lowered only for a closing parenthesis, and the loop stops at the one that
      // finds it at 0. In (A INT, B NUMERIC(5,2)) the inner one takes the depth from 1 to 0 and
      // the last one ends the list.
      if (c == ')' && depth-- == 0) break;
      // Only a comma at the top level separates entries. The comma in NUMERIC(5,2) is met at depth
      // 1 and stays in the text.
      if (c == ',' && depth == 0)
        column();
      else
        part += c;
    }
    // The last entry has no comma after it and must be ended here, or it would be lost.
    column();
  }
  return tables;
}

TEST(ProgramDBScripts, SQLServerScriptDeclaresTheSameTablesAndColumns) {
  auto firebird = DeclaredTables(SplitSQLScript(ReadScript("firebird.sql"), TScriptDialect::Firebird));
  auto sqlServer = DeclaredTables(SplitSQLScript(ReadScript("sqlserver.sql"), TScriptDialect::SQLServer));
  // Turning the list into a map drops the order of the tables, so the scripts may declare them in
  // any order. The order of columns inside each table still counts.
  std::map<std::string, std::vector<std::string>> expected(ExpectedTables.begin(), ExpectedTables.end());
  EXPECT_EQ(expected, firebird);
  // The SQL Server script keeps GET_TTNO's counter in a table of its own.
  EXPECT_EQ(std::vector<std::string>{"TTNO"}, sqlServer["KSTEMPTABLENUMBERS"]);
  // The counter table is checked on its own and then removed, because the comparison of whole maps
  // would report it as an extra table.
  sqlServer.erase("KSTEMPTABLENUMBERS");
  EXPECT_EQ(expected, sqlServer);
}

TEST(ProgramDBScripts, EveryBatchOfTheSQLServerScriptIsOneStatement) {
  auto batches = SplitSQLScript(ReadScript("sqlserver.sql"), TScriptDialect::SQLServer);
  // Stops the test on an empty list, since back() below needs at least one batch.
  ASSERT_FALSE(batches.empty());
  // Pins the procedure as the last batch and its header up to the OUTPUT parameter, which callers
  // depend on.
  EXPECT_TRUE(StartsText("CREATE PROCEDURE GET_TTNO @ttno INT OUTPUT", batches.back())) << batches.back();
  for (const std::string& batch : batches) {
    EXPECT_TRUE(StartsText("CREATE TABLE ", batch) || StartsText("CREATE INDEX ", batch) ||
                StartsText("CREATE UNIQUE INDEX ", batch) || StartsText("CREATE PROCEDURE ", batch))
        << batch;
    // A forgotten GO would leave a second CREATE in the batch.
    EXPECT_EQ(std::string::npos, batch.find("CREATE ", 1)) << batch;
    // Each opening parenthesis adds 1 and each closing one takes 1 away, so a batch cut off inside
    // a column list ends above 0.
    int depth = 0;
    for (char c : batch)
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    EXPECT_EQ(0, depth) << batch;
    // Batches are separated by GO lines alone, so a semicolon is not expected anywhere, not even
    // in the body of the procedure.
    EXPECT_EQ(std::string::npos, batch.find(';')) << batch;
  }
}

// Script is the raw text, and Expected holds the pieces in order, without terminators, comments or
// outer white space.
struct TSplitCase {
  const char* Name;
  TScriptDialect Dialect;
  const char* Script;
  std::vector<std::string> Expected;
};

TEST(ProgramDBScripts, SplitterHonoursTerminatorsBatchesQuotesAndComments) {
  // In the set term case the semicolons after X and Y stay in the procedure because ^ ends it, and
  // neither SET TERM line is returned as a statement. In the go lines case the second separator is
  // in lower case with spaces around it, and the empty batch before it is dropped. GOTO X and a
  // quoted GO separate nothing.
  const TSplitCase cases[] = {
      {"semicolons", TScriptDialect::Firebird, "A;\nB ;", {"A", "B"}},
      {"set term",
       TScriptDialect::Firebird,
       "SET TERM ^ ;\nCREATE PROCEDURE P AS BEGIN X; Y; END^\nSET TERM ; ^\nZ;",
       {"CREATE PROCEDURE P AS BEGIN X; Y; END", "Z"}},
      {"quoted terminator",
       TScriptDialect::Firebird,
       "INSERT INTO T VALUES ('a;b', \"c;\");",
       {"INSERT INTO T VALUES ('a;b', \"c;\")"}},
      {"comments", TScriptDialect::Firebird, "/* x; */ A; -- y;\nB;", {"A", "B"}},
      {"go lines", TScriptDialect::SQLServer, "A\nB\nGO\n  go  \nC\nGO", {"A\nB", "C"}},
      {"go inside a line", TScriptDialect::SQLServer, "SELECT 'GO'\nGOTO X\nGO", {"SELECT 'GO'\nGOTO X"}},
  };
  for (const TSplitCase& c : cases)
    EXPECT_EQ(c.Expected, SplitSQLScript(c.Script, c.Dialect)) << c.Name;
}

// On a real server: QUORIN_MSSQL_DSN names an empty scratch database.
TEST(ProgramDBScripts, SQLServerScriptBuildsAWorkingDatabase) {
  const char* dsn = std::getenv("QUORIN_MSSQL_DSN");
  // An empty variable counts as unset, so the test is skipped rather than tried with a blank
  // source name.
  if (!dsn || !*dsn)
    GTEST_SKIP() << "QUORIN_MSSQL_DSN is not set: to run the SQL Server tests, set it to an ODBC data "
                    "source (FreeTDS) of an empty SQL Server database";
  auto connection = CreateDBConnection(TDBEngine::ODBC);
  TDBConnectParams params;
  params.Database = std::string("DSN=") + dsn;
  connection->Connect(params);
  for (const std::string& batch : SplitSQLScript(ReadScript("sqlserver.sql"), TScriptDialect::SQLServer))
    connection->ExecSQL(batch);
  // The procedure answers through an output parameter, so the batch declares a variable, passes it
  // and selects it as a one-row result that can be read like a query.
  auto next = [&] {
    auto statement =
        connection->OpenQuery("DECLARE @ttno INT\nEXECUTE GET_TTNO @ttno OUTPUT\nselect TTNO = @ttno");
    return statement->FieldValue(0).AsInteger();
  };
  int64_t first = next();
  EXPECT_LT(0, first);
  // Asks only for a larger number, not for the next one as in the Firebird test.
  EXPECT_LT(first, next());
  connection->ExecSQL("Insert Into KSSQLPERMISSIONS values (-1,5,1)");
  EXPECT_THROW(connection->ExecSQL("Insert Into KSSQLPERMISSIONS values (-1,5,0)"), EDatabaseError);
  // The drops leave the database empty again. The next run needs that, because its CREATE TABLE
  // batches fail on names that already exist.
  for (auto it = ExpectedTables.rbegin(); it != ExpectedTables.rend(); ++it)
    connection->ExecSQL("DROP TABLE " + it->first);
  connection->ExecSQL("DROP PROCEDURE GET_TTNO");
  connection->ExecSQL("DROP TABLE KSTEMPTABLENUMBERS");
}

} // namespace
