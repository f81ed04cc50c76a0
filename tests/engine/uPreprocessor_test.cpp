// Preprocessing of statements into the SQL their host runs: directives,
// comments, the metadata right, expansions, parameter tokens, quoted dates,
// calculated fields, identifier decryption and temporary-table names, on an
// SQLite host.

#include <gtest/gtest.h>

#include <cstring>

#include "engine/uPopulations.h"
#include "engine/uPreprocessor.h"
#include "engine/uQueryParams.h"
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
#include "hostdb/uQueryFunc.h"
#include "hostdb/uSQLUsers.h"
#include "hostdb/uTempTables.h"
#include "platform/crypto/ksCiphers.h"
#include "platform/crypto/ksCryptoUtils.h"
#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/support/FixedClock.h"

namespace {

class PreprocessorTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    HostDB(*Params).SetDBStorageName("HOSTA");
    ASSERT_TRUE(ConnectSQLiteHost());
    Query = std::make_unique<TVexaQuery>();
  }
  void TearDown() override {
    Query.reset();
    DataModuleTest::TearDown();
  }

  TQueryParameter& AddText(const std::string& name, const std::string& value) {
    TQueryParameter& parameter = Query->GetParameters().AddNew();
    parameter.SetParamName(name);
    parameter.SetParamType(ptText);
    parameter.SetComparator("=");
    parameter.SetValue1(Variant(value));
    return parameter;
  }
  TQueryParameter& AddInteger(const std::string& name, int value) {
    TQueryParameter& parameter = Query->GetParameters().AddNew();
    parameter.SetParamName(name);
    parameter.SetParamType(ptInteger);
    parameter.SetComparator(">");
    parameter.SetValue1(Variant(static_cast<int64_t>(value)));
    return parameter;
  }
  TStatement& AddStatement(const std::string& sql) {
    TStatement& statement = Query->GetStatements().AddNew();
    statement.SetSQL(sql);
    return statement;
  }
  // The processed text of a one-statement run, or the failure's message.
  std::string Process(const std::string& sql) {
    TStatement& statement = AddStatement(sql);
    Query->SetCurrentStatementQuiet(Query->GetStatements().IndexOf(&statement));
    try {
      Query->ProcessStatementSQL();
    } catch (const std::exception& e) {
      return e.what();
    }
    return JoinLines(Query->WorkingSQL);
  }
  // The failure of processing sql as statement "Failing" after one statement
  // that processes.
  EPreprocessError Failure(const std::string& sql) {
    if (Query->GetStatements().GetCount() == 0) AddStatement("select 1 from t");
    TStatement& statement = AddStatement(sql);
    statement.StatementName = "Failing";
    Query->SetCurrentStatementQuiet(Query->GetStatements().IndexOf(&statement));
    try {
      Query->ProcessStatementSQL();
    } catch (const EPreprocessError& e) {
      return e;
    }
    ADD_FAILURE() << "processed: " << sql;
    return EPreprocessError("");
  }
  void GrantAlterMetadata(int flag) {
    TSQLUser& user = CurrentUser(*Params);
    TPermission& permission = user.Permissions->AddNew();
    permission.ObjectID = permAlterMetadata;
    permission.Flag = flag;
  }

  std::unique_ptr<TVexaQuery> Query;
};

TEST_F(PreprocessorTest, CreateTempTableDefinesTheTableOnce) {
  EXPECT_EQ("CREATE TEMP TABLE T1 (A INTEGER, B CHAR(10))",
            Process("CREATE TEMP TABLE T1 (A INTEGER, B CHAR(10))"));
  ASSERT_EQ(1, Query->GetTempTables().GetCount());
  EXPECT_EQ("A INTEGER, B CHAR(10)", Query->GetTempTables().GetItem(0)->FieldDefs);
  ASSERT_TRUE(Query->ProcessStatementSQL());
  EXPECT_EQ(1, Query->GetTempTables().GetCount());
  EXPECT_EQ("A temporary table of this name already exists", Process("CREATE TEMP TABLE T1 (A INTEGER)"));
}

TEST_F(PreprocessorTest, DirectiveMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE TEMP TABLE T2 A INTEGER", "Missing opening bracket in temporary table create statement"},
      {"CREATE TEMP TABLE T2 (A INTEGER", "Missing closing bracket in temporary table create statement"},
      {"create index (a)", "Missing table name temporary table index create statement"},
      {"select a, b from t INTO VARIABLES $VA$, $VNone$", "Parameter None not found"},
      {"CREATE POPULATION P9 ID INTEGER", "Missing opening bracket in population create statement"},
      {"CREATE POPULATION P9 (ID INTEGER", "Missing closing bracket in population create statement"},
  };
  AddText("A", "x");
  for (const auto& [sql, message] : cases)
    EXPECT_EQ(message, Process(sql)) << sql;
}

TEST_F(PreprocessorTest, FailuresCarryTheStatementAndWhereTheFailingTokenStands) {
  // Anchor: the text whose first place in the SQL is where the failure stands.
  struct TCase {
    const char* SQL;
    const char* Anchor;
    const char* Message;
  };
  const TCase cases[] = {
      {"CREATE TEMP TABLE T2 A INTEGER", "T2", "Missing opening bracket in temporary table create statement"},
      {"create temp table t2 (a integer", "(", "Missing closing bracket in temporary table create statement"},
      {"CREATE POPULATION P9 ID INTEGER", "P9", "Missing opening bracket in population create statement"},
      {"create index (a)", "index", "Missing table name temporary table index create statement"},
      {"select a, b from t INTO VARIABLES $VA$, $VNone$", "$VNone$", "Parameter None not found"},
      {"select dropped from t; drop table x", "drop table", "You do not have permission to alter metadata"},
      {"select a from t where $EXPAND_OR{ a = $VA$", "$EXPAND_OR", "No closing } for EXPAND_OR clause"},
  };
  AddText("A", "x");
  for (const TCase& c : cases) {
    const EPreprocessError failure = Failure(c.SQL);
    EXPECT_EQ(c.Message, std::string(failure.what())) << c.SQL;
    EXPECT_EQ(static_cast<int>(std::string(c.SQL).find(c.Anchor)) + 1, failure.Position) << c.SQL;
    EXPECT_EQ("Failing", failure.StatementName) << c.SQL;
    EXPECT_EQ(Query->GetStatements().GetCount() - 1, failure.StatementIndex) << c.SQL;
  }
}

TEST_F(PreprocessorTest, CreatePopulationDefinesTheStatementsPopulation) {
  const std::pair<const char*, bool> cases[] = {
      {"CREATE POPULATION FOR SESSION P1 (ID INTEGER)", true},
      {"CREATE POPULATION P1 (ID INTEGER)", false},
  };
  for (const auto& [sql, forSession] : cases) {
    Query = std::make_unique<TVexaQuery>();
    const std::string processed = Process(sql);
    TPopulation* population = Query->GetStatements().Last()->Population.get();
    ASSERT_NE(nullptr, population) << processed;
    // The name is the population's table from the name pass on.
    EXPECT_EQ(StringReplace(sql, " P1 ", " " + population->GetQualifiedTableName() + " ", rfNone), processed);
    EXPECT_EQ("P1", population->GetPopulationName());
    EXPECT_EQ("ID INTEGER", population->Definition);
    EXPECT_EQ(forSession, population->DelWithSession) << sql;
    EXPECT_EQ(1, Query->GetOwnPopulations().GetCount());
    ASSERT_TRUE(Query->ProcessStatementSQL());
    EXPECT_EQ(1, Query->GetOwnPopulations().GetCount());
  }
  EXPECT_EQ("A population of this name already exists", Process("CREATE POPULATION p1 (ID INTEGER)"));
}

class UsePopulationTest : public PreprocessorTest {
protected:
  void SetUp() override {
    PreprocessorTest::SetUp();
    ASSERT_TRUE(ConnectSQLiteProgramDB());
    DM->ExecSQL("CREATE TABLE KSPOPULATIONS (POPULATIONID INTEGER PRIMARY KEY, POPULATIONNAME VARCHAR(100), "
                "OWNERGUID VARCHAR(38), DELWITHSESSION CHAR(1), DESCRIPTION VARCHAR(250), CREATEDATE DATE, "
                "OWNERSESSION VARCHAR(38))");
    DM->ExecSQL("INSERT INTO KSPOPULATIONS (POPULATIONID, POPULATIONNAME, OWNERGUID) VALUES (7, 'P1', '" +
                Owner + "')");
    auto list = std::make_unique<TVexaQueryList>();
    auto owner = std::make_unique<TVexaQuery>();
    owner->GUID = Other;
    owner->SetSQLName("Maker");
    owner->SetCategoryName("Lists");
    list->Add(std::move(owner));
    DM->Slots.Set(std::move(list));
  }
  const std::string Owner = "{6F1C2B9A-0000-4000-8000-000000000001}";
  const std::string Other = "{6F1C2B9A-0000-4000-8000-000000000002}";
};

TEST_F(UsePopulationTest, Messages) {
  const std::pair<std::string, std::string> cases[] = {
      {"USE POPULATION " + Owner + ".P1 (1:00:00)", "use population requires 2 arguments (dd:hh:mm, alias)"},
      {"USE POPULATION " + Owner + ".P1 (1:00, X)",
       "use population Check date argument badly formatted should be 'dd:hh:mm'"},
      {"USE POPULATION " + Other + ".P1 (1:00:00, X)",
       "You must run the report Maker in category Lists before running this report"},
      {"USE POPULATION {6F1C2B9A-0000-4000-8000-000000000003}.P1 (1:00:00, X)",
       "Population {6F1C2B9A-0000-4000-8000-000000000003}.P1 not found"},
  };
  for (const auto& [sql, message] : cases)
    EXPECT_EQ(message, Process(sql)) << sql;
}

TEST_F(UsePopulationTest, TheAliasNamesThePopulationsTable) {
  const std::string processed = Process("USE POPULATION " + Owner + ".P1 (1:00:00, X)");
  TPopulation* used = Query->GetStatements().Last()->UsedPopulation;
  ASSERT_NE(nullptr, used);
  EXPECT_EQ("X", used->Alias);
  EXPECT_EQ(1, Query->GetUsedPopulations().GetCount());
  const std::string table = used->GetQualifiedTableName();
  EXPECT_EQ("select " + table + ".ID from " + table + " where " + table + ".ID > 1",
            Process("select X.ID from X where X.ID > 1"));
  EXPECT_EQ("select ID from " + table, Process("select ID from X"));
}

TEST_F(PreprocessorTest, CreateIndexOnATempTableBecomesItsIndexStatement) {
  Process("CREATE TEMP TABLE T1 (A INTEGER)");
  TTempTable& table = *Query->GetTempTables().GetItem(0);
  EXPECT_EQ("CREATE INDEX " + table.IndexName(0) + " ON T1( A)", Process("create index ix on T1(a)"));
  EXPECT_EQ("CREATED INDEX " + table.IndexName(0) + " ON T1( A)", Process("create index ix2 on t1 (A)"));
  // An index on a table of the host is the user's own metadata change.
  EXPECT_EQ("You do not have permission to alter metadata", Process("create index ix on other(a)"));
  GrantAlterMetadata(1);
  EXPECT_EQ("create index ix on other(a)", Process("create index ix on other(a)"));
}

TEST_F(PreprocessorTest, IntoVariablesFillsTheResultParameters) {
  AddText("VA", "1");
  AddText("VB", "2");
  AddText("A", "1");
  AddText("B", "2");
  EXPECT_EQ("select a, b from t", Process("select a, b from t INTO VARIABLES $VA$, $VB$"));
  TQueryParamRefList& results = Query->GetStatements().Last()->GetResultParams();
  ASSERT_EQ(2, results.GetCount());
  EXPECT_EQ("A", results.GetItem(0)->GetParamName());
  EXPECT_EQ("B", results.GetItem(1)->GetParamName());
  // A line comment no longer swallows the rest of the flattened statement.
  EXPECT_EQ("select a from t where b = 1",
            Process("select a from t -- all rows\r\nwhere b = 1 INTO VARIABLES $VA$"));
}

TEST_F(PreprocessorTest, CommentsAreRemovedEvenInsideQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {"select '/* x */' from t", "select '' from t"},
      {"/* head */\r\nselect a from t", "select a from t"},
      {"select a */ from t", "select a  from t"},
      {"select a -- kept\r\nfrom t", "select a -- kept\r\nfrom t"},
      {"select a\r\n\r\nfrom t", "select a\r\nfrom t"},
  };
  for (const auto& [sql, expected] : cases)
    EXPECT_EQ(expected, Process(sql)) << sql;
}

TEST_F(PreprocessorTest, MetadataRight) {
  AddText("T 01", "x");
  const char* refused = "You do not have permission to alter metadata";
  const std::pair<const char*, const char*> cases[] = {
      {"drop table t", refused},
      {"delete from t", "delete from t"},
      {"/* note */ drop table t", refused},
      {"-- note\r\ndrop table t", refused},
      {"select 1 from t; drop table x", refused},
      {"select ';drop table x' from t", "select ';drop table x' from t"},
      // Text that becomes a DROP only once the clauses are expanded.
      {"$EXPAND_OR{DROP TABLE $VT$}", refused},
      // Every blank and every comment separates words.
      {"DROP\tTABLE X", refused},
      {"DROP\fTABLE X", refused},
      {"DROP\vTABLE X", refused},
      {"DROP\nTABLE X", refused},
      {"DROP\rTABLE X", refused},
      {"DROP\xC2\xA0TABLE X", refused},
      {"\t\r\n DROP\t\tTABLE X", refused},
      {"DROP\tTABLE X /* INSERT */", refused},
      {"DROP/* x */ TABLE X", refused},
      // The comment pass joins what stood either side: no data statement.
      {"DROP/**/TABLE X", refused},
      {"drop--x\ntable t", refused},
      {"select 1 from t;\f\tdrop table x", refused},
      {"select 1 from t -- note\ndrop table x", refused},
      {"select 1 from t -- note\rdrop table x", refused},
      // Statements need no ";" between them on some hosts.
      {"select 1 from t\r\ndrop table x", refused},
      {"alter table t drop column c", refused},
      // Quotes and comments as each host reads them: [name] and `name`,
      // nested comments, $$ and E'' strings.
      {"select [a'] from t; drop table x; select 'x'", refused},
      {"select `a'` from t; drop table x; select 'x'", refused},
      {"select $$ ' $$; drop table x; select 'x'", refused},
      {"select E'\\''; drop table x; select 'x'", refused},
      {"select \"drop\", dropped, drop_1 from t", "select \"drop\", dropped, drop_1 from t"},
      {"select a -- drop table x\r\nfrom t", "select a -- drop table x\r\nfrom t"},
  };
  for (const auto& [sql, expected] : cases)
    EXPECT_EQ(expected, Process(sql)) << sql;
  // The rows of LOAD DATA become statements on the host too.
  EXPECT_EQ(refused, Process("LOAD DATA t (a) 1;2) drop table x --"));
  EXPECT_NE(refused, Process("LOAD DATA t (a) 1;'drop'"));
  GrantAlterMetadata(1);
  EXPECT_EQ("drop table t", Process("drop table t"));
  EXPECT_EQ("DROP\tTABLE X ", Process("DROP\tTABLE X /* INSERT */"));
}

// A user without the right sends data statements only; every other
// statement is refused before it is sent, however its words are spaced,
// commented or quoted. With the right every statement passes as written.
TEST_F(PreprocessorTest, WithoutTheRightOnlyDataStatementsPass) {
  const char* refused = "You do not have permission to alter metadata";
  const struct {
    const char* SQL;
    const char* Word; // where the refusal stands; empty when the text passes
  } cases[] = {
      {"select a from t", ""},
      {"WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 5) SELECT COUNT(*) FROM C",
       ""},
      {"with a as (select 1 as x) insert into t select x from a", ""},
      {"with a as (select 1 as x) update t set n = 1 where id in (select x from a)", ""},
      {"with a as (select 1 as x) delete from t where id in (select x from a)", ""},
      {"insert into t values (1); update t set a = 2; delete from t where a = 3;", ""},
      {"insert or replace into t values (1)", ""},
      {"update or insert into t values (1) matching (a)", ""},
      {"select a into_count from t", ""},
      {"select (select a into b from c) from t", ""},
      {"select 'VACUUM INTO ''x''', \"ALTER\" from t", ""},
      {"select a from t -- ; vacuum into 'x'", ""},
      {"select a from t /* ; vacuum into 'x' */", ""},
      {"select a from RDB$DATABASE", ""},
      // Statements that are no data statements.
      {"RECREATE TABLE CANARY (A VARCHAR(10))", "RECREATE"},
      {"CREATE TABLE CANARY2 (A VARCHAR(10))", "CREATE"},
      {"CREATE TRIGGER T AFTER INSERT ON SEXCODES BEGIN DELETE FROM CANARY; END", "CREATE"},
      {"CREATE OR ALTER PROCEDURE P AS BEGIN END", "CREATE"},
      {"CREATE VIEW V AS SELECT * FROM CANARY", "CREATE"},
      {"ALTER TABLE CANARY ALTER COLUMN A TO B", "ALTER"},
      {"ALTER TABLE CANARY ALTER COLUMN A TYPE VARCHAR(20)", "ALTER"},
      {"GRANT ALL ON CANARY TO PUBLIC", "GRANT"},
      {"REVOKE ALL ON CANARY FROM PUBLIC", "REVOKE"},
      {"VACUUM INTO '/tmp/copy.db'", "VACUUM"},
      {"ATTACH DATABASE '/tmp/other.db' AS O", "ATTACH"},
      {"DETACH DATABASE O", "DETACH"},
      {"REINDEX", "REINDEX"},
      {"PRAGMA writable_schema = 1", "PRAGMA"},
      {"TRUNCATE TABLE CANARY", "TRUNCATE"},
      // A second statement after a ";", or after a line break where no ";" is needed.
      {"select a from t; vacuum into '/tmp/copy.db'", "vacuum"},
      {"select a from t;pragma writable_schema = 1", "pragma"},
      {"select a from t\r\ncreate table x (a int)", "create"},
      {"insert into t values (1) alter table t add b int", "alter"},
      // A select that makes a table; a write to an engine's own catalogue.
      {"select * into copy from t", "into"},
      {"with a as (select 1 as x) select x into copy from a", "into"},
      {"update RDB$RELATIONS set RDB$DESCRIPTION = null", "RDB$RELATIONS"},
      {"delete from MON$ATTACHMENTS", "MON$ATTACHMENTS"},
      {"insert into main.sqlite_master values (1)", "sqlite_master"},
      {"UPDATE OR ROLLBACK \"sqlite_master\" SET sql = ''", "sqlite_master"},
      // Comments, strings and blanks hold no kind word that counts.
      {"VACUUM INTO '/tmp/copy.db' /* INSERT */", "VACUUM"},
      {"/* select */ VACUUM INTO '/tmp/copy.db'", "VACUUM"},
      {"-- select\r\nVACUUM INTO '/tmp/copy.db'", "VACUUM"},
      {"VACUUM INTO '/tmp/INSERT .db'", "VACUUM"},
      {"VACUUM\xC2\xA0INTO '/tmp/copy.db'", "VACUUM"},
      {"\xE2\x80\x83VACUUM\tINTO\n'/tmp/copy.db'", "VACUUM"},
      {"ALTER TABLE CANARY ALTER COLUMN A TO B /* UPDATE */", "ALTER"},
      {"ALTER\xE2\x80\x83TABLE CANARY ALTER COLUMN A TO B -- UPDATE ", "ALTER"},
      // A character no reading takes for a blank, which a host may.
      {"select 1\xE2\x81\xA0"
       "drop table x",
       "\xE2\x81\xA0"
       "drop"},
      {"select a\xE2\x81\xA0"
       "alter\xE2\x81\xA0"
       "table from t",
       "a\xE2\x81\xA0"
       "alter\xE2\x81\xA0"
       "table"},
      {"select\xC2\xA0"
       "a from t;\xC2\xA0vacuum into 'x'",
       "vacuum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL);
    Query = std::make_unique<TVexaQuery>();
    if (*c.Word) {
      const EPreprocessError failure = Failure(c.SQL);
      EXPECT_EQ(refused, std::string(failure.what()));
      EXPECT_EQ(c.Word, failure.Token());
    } else {
      EXPECT_NE(refused, Process(c.SQL));
    }
  }
  GrantAlterMetadata(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL);
    Query = std::make_unique<TVexaQuery>();
    EXPECT_NE(refused, Process(c.SQL));
  }
}

// The program's own forms run for a user without the right: the tables,
// populations and indexes the program makes from them are checked as they
// are sent.
TEST_F(PreprocessorTest, TheProgramsOwnFormsPassWithoutTheRight) {
  const char* refused = "You do not have permission to alter metadata";
  EXPECT_EQ("CREATE TEMP TABLE T1 (A INTEGER, B CHAR(10))",
            Process("CREATE TEMP TABLE T1 (A INTEGER, B CHAR(10))"));
  EXPECT_EQ(stCreateTempTable, Query->GetStatements().Last()->StatementType);
  const std::string index = Process("CREATE INDEX IX ON T1 (A)");
  EXPECT_EQ(0u, index.find("CREATE INDEX ")) << index;
  EXPECT_TRUE(Query->GetStatements().Last()->MakesTempTableIndex);
  EXPECT_EQ(0u, Process("CREATE INDEX IX2 ON T1 (A)").find("CREATED INDEX "));
  EXPECT_NE(refused, Process("INSERT INTO T1 SELECT 1, 'x' FROM t"));
  EXPECT_NE(refused, Process("LOAD DATA T1 (A, B) 1, 'x';2, 'y'"));
  EXPECT_NE(refused, Process("MOVEDATA FROM HOSTA.T1 TO T2"));
  EXPECT_NE(refused, Process("<ExternalData GUID=\"x\"/>"));
  // The index's column list, the table's and the rows become statements the
  // program sends: nothing more may stand in them.
  EXPECT_EQ(refused, Process("CREATE INDEX IX3 ON T1 (A); VACUUM INTO 'x'; --)"));
  EXPECT_EQ(refused, Process("CREATE TEMP TABLE T2 (A INTEGER); VACUUM INTO 'x'; --)"));
  EXPECT_EQ(refused, Process("CREATE TEMP TABLE T3 (A INTEGER) ALTER TABLE X ADD B INT; --)"));
  EXPECT_EQ(refused, Process("LOAD DATA T1 (A) 1) ALTER TABLE X ADD B INT --"));
  EXPECT_EQ(refused, Process("LOAD DATA T1 GRANT ALL ON X TO PUBLIC -- (A) 1"));
}

// Statements that run SQL built at run time are refused as a DROP is; the
// tables a statement makes are checked as their database is sent them.
TEST_F(PreprocessorTest, RunTimeSQLAndBuiltTablesNeedTheMetadataRight) {
  const char* refused = "You do not have permission to alter metadata";
  const struct {
    const char* SQL;
    const char* Expected; // the message, or the processed text when it passes
    const char* Word;     // where a refusal stands
  } cases[] = {
      {"EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'DR' || 'OP TABLE X'; END", refused, "EXECUTE"},
      {"execute\n/* x */ statement 'x'", refused, "execute"},
      {"EXEC('DR' + 'OP TABLE X')", refused, "EXEC"},
      {"EXECUTE ('DROP TABLE X')", refused, "EXECUTE"},
      {"EXEC sp_executesql N'DR' + N'OP TABLE X'", refused, "EXEC"},
      {"select 1 sp_executesql N'DR' + N'OP TABLE X'", refused, "sp_executesql"},
      {"select 1 [sp_executesql] N'x'", refused, "sp_executesql"},
      {"EXEC @p N'x'", refused, "EXEC"},
      {"EXEC @rc = @p N'x'", refused, "EXEC"},
      {"DO $$ BEGIN DELETE FROM X; END $$", refused, "DO"},
      {"DO LANGUAGE plpgsql 'BEGIN NULL; END'", refused, "DO"},
      {"do E'BEGIN NULL; END'", refused, "do"},
      {"DO U&'x'", refused, "DO"},
      {"select 1 from t; do 'x'", refused, "do"},
      // A temporary table or population whose column list holds what the
      // statement's own text hid in a comment.
      {"CREATE TEMP TABLE T1--x(A INTEGER); DROP TABLE X; --)", refused, "DROP"},
      {"CREATE POPULATION P1--x(A INTEGER); DROP TABLE X; --)", refused, "DROP"},
      // A name is written into SQL as it stands.
      {"CREATE TEMP TABLE T1'\t(A INTEGER); DROP TABLE X; --)'",
       "A temporary table name cannot hold a quote or a blank", "T1'"},
      {"CREATE TEMP TABLE T\"1 (A INTEGER)", "A temporary table name cannot hold a quote or a blank", "T\"1"},
      {"CREATE TEMP TABLE T 1 (A INTEGER)", "A temporary table name cannot hold a quote or a blank", "T 1"},
      // A procedure runs code of its own.
      {"EXECUTE PROCEDURE P 1", refused, "EXECUTE"},
      {"EXEC dbo.report_rows 1", refused, "EXEC"},
      {"select 1 from t exec dbo.report_rows 1", refused, "exec"},
      // The same words where they run no code of their own.
      {"INSERT INTO t values (1) on conflict do nothing", "INSERT INTO t values (1) on conflict do nothing",
       ""},
      {"select 'EXEC(', \"do\", exec_count, sp_executesql_x from t",
       "select 'EXEC(', \"do\", exec_count, sp_executesql_x from t", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL);
    Query = std::make_unique<TVexaQuery>();
    if (*c.Word) {
      const EPreprocessError failure = Failure(c.SQL);
      EXPECT_EQ(c.Expected, std::string(failure.what()));
      EXPECT_EQ(c.Word, failure.Token());
    } else {
      EXPECT_EQ(c.Expected, Process(c.SQL));
    }
  }
  GrantAlterMetadata(1);
  Query = std::make_unique<TVexaQuery>();
  EXPECT_EQ("EXEC('select 1')", Process("EXEC('select 1')"));
}

TEST_F(PreprocessorTest, FromClauseAndNamesUseThePhysicalTable) {
  Process("CREATE TEMP TABLE T1 (A INTEGER, B INTEGER)");
  Query->GetTempTables().GetItem(0)->TableName = "KSTT12";
  EXPECT_EQ("select a from KSTT12 where b = 1", Process("select a from T1 where b = 1"));
  EXPECT_EQ("INSERT INTO KSTT12 (A) select 1 from u", Process("insert into T1 (A) select 1 from u"));
  EXPECT_EQ("INSERT INTO KSTT12 select a from u where b = 1",
            Process("insert into T1 select a from u -- all\r\nwhere b = 1"));
  EXPECT_EQ("select KSTT12.a from KSTT12 where b = 1", Process("select T1.a from T1 where b = 1"));
  // Names at the very end of the text.
  EXPECT_EQ("select a from KSTT12", Process("select a from T1"));
  EXPECT_EQ("select a from u join KSTT12 on u.a = KSTT12.a",
            Process("select a from u join T1 on u.a = T1.a"));
}

TEST_F(PreprocessorTest, ExpandOr) {
  struct Case {
    const char* name;
    std::vector<std::string> parameters;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"three",
       {"Codes 01", "Codes 02", "Codes 03"},
       "$EXPAND_OR{ T.CODE = $VCodes$}",
       "T.CODE = $VCodes 01$ OR \r\nT.CODE = $VCodes 02$ OR \r\nT.CODE = $VCodes 03$ \r\n"},
      {"gap stops the count",
       {"Codes 01", "Codes 03"},
       "$EXPAND_OR{ T.CODE = $VCodes$}",
       "T.CODE = $VCodes 01$ \r\n"},
      {"no first number", {"Codes 02"}, "a $EXPAND_OR{ T.CODE = $VCodes$} b", "a  b"},
      {"cut values",
       {"Codes 01", "Codes 02"},
       "$EXPAND_OR{ X.C = $VCodes$[5]}",
       "X.C = $VCodes 01$[5] OR \r\nX.C = $VCodes 02$[5] \r\n"},
      {"binary",
       {"Codes 01", "Codes 02"},
       "$EXPAND_BINARY{T.CODE $VCodes$}",
       " $VCodes 01$(BINARY_JOIN T.CODE) OR \r\n $VCodes 02$(BINARY_JOIN T.CODE)\r\n"},
  };
  for (const Case& c : cases) {
    Query = std::make_unique<TVexaQuery>();
    for (const std::string& name : c.parameters)
      AddText(name, "x");
    std::string text = c.text;
    ExpandClauses(*Query, text);
    EXPECT_EQ(c.expected, text) << c.name;
  }
  std::string text = "$EXPAND_OR{A = $VCodes$";
  EXPECT_THROW(ExpandClauses(*Query, text), Exception);
}

TEST_F(PreprocessorTest, AtMostThirtyOneOrClausesAreExpanded) {
  std::string text;
  for (int i = 1; i <= 32; ++i)
    text += "$EXPAND_OR{ C" + std::to_string(i) + " = $VCodes$} ";
  ExpandClauses(*Query, text);
  EXPECT_EQ("$EXPAND_OR{ C32 = $VCodes$}", Trim(text));
}

TEST(SelectListRule, ComparatorOnlyOutsideSelectLists) {
  const std::pair<const char*, bool> cases[] = {
      {"SELECT $", true},
      {"SELECT * FROM T WHERE A $", false},
      {"UPDATE T SET A = 1 WHERE B $", false},
      {"INSERT INTO T SELECT $", true},
      {"SELECT A FROM T JOIN U ON U.A $", false},
      {"SELECT A FROM T WHERE B IN (SELECT $", true},
      {"SELECT A FROM T WHERE B IN (SELECT C FROM U) AND D $", false},
      {"SELECT A FROM T GROUP BY A HAVING COUNT(*) $", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(expected, IsInSelectList(text)) << text;
}

TEST_F(PreprocessorTest, ParameterTokens) {
  AddInteger("Age", 5);
  TQueryParameter& code = AddText("Code", "ABCDEFG");
  const std::string binary = code.BinaryCondition("T.CODE");
  const std::string binaryConvert = code.BinaryCondition("CONVERT(varchar(10), T.CODE)");
  const std::pair<std::string, std::string> cases[] = {
      {"select $VAge$ from t", "select 5 from t"},
      {"select * from t where a $VAge$", "select * from t where a > 5"},
      {"update t set a = 1 where b $VAge$", "update t set a = 1 where b > 5"},
      {"insert into t select $VAge$ from u", "INSERT INTO t select 5 from u"},
      {"select * from t where a $VAge$ or b $vage$", "select * from t where a > 5 or b > 5"},
      {"select * from t where c $VCode$[5]", "select * from t where c = 'ABCDE'"},
      {"select * from t where $VCode$(BINARY_JOIN T.CODE) and x = 1",
       "select * from t where " + binary + "  and x = 1"},
      {"select * from t where $VCode$(BINARY_JOIN CONVERT(varchar(10), T.CODE)) and x = 1",
       "select * from t where " + binaryConvert + "  and x = 1"},
  };
  for (const auto& [sql, expected] : cases)
    EXPECT_EQ(expected, Process(sql)) << sql;
}

// Each use of a token is replaced by what its own place asks for: a select
// list's value, a condition, the first five characters, a binary comparison.
TEST_F(PreprocessorTest, EachUseOfATokenIsReplacedForItsOwnPlace) {
  AddInteger("Age", 5);
  TQueryParameter& code = AddText("Code", "ABCDEFG");
  const std::string binary = code.BinaryCondition("T.CODE");
  EXPECT_EQ("select 5, 'ABCDEFG' from t where a > 5 and c = 'ABCDE' and " + binary + "  and d = 'ABCDEFG'",
            Process("select $VAge$, $VCode$ from t where a $VAge$ and c $VCode$[5] and "
                    "$VCode$(BINARY_JOIN T.CODE) and d $VCode$"));
  EXPECT_EQ("select 5 from t where " + binary + "  and a > 5 and (select 5 from u) = 1",
            Process("select $VAge$ from t where $VCode$(BINARY_JOIN T.CODE) and a $VAge$ and "
                    "(select $VAge$ from u) = 1"));
}

// Tens of thousands of uses of one token, in the select list and in
// conditions, each replaced as its place asks: the replacement reads the text
// once per parameter, where it read it again for each use.
TEST_F(PreprocessorTest, ThousandsOfUsesOfATokenAreEachReplaced) {
  AddInteger("Age", 5);
  const int uses = 20000;
  std::string select = "select ", expected = "select ";
  std::string where = " from t where 1 = 1", expectedWhere = " from t where 1 = 1";
  for (int i = 0; i < uses; ++i) {
    select += (i ? ", " : "") + std::string("$VAge$");
    expected += (i ? ", " : "") + std::string("5");
    where += " and a" + std::to_string(i) + " $VAge$";
    expectedWhere += " and a" + std::to_string(i) + " > 5";
  }
  std::string text = select + where;
  TSQLValues values;
  ReplaceParameterTokens(*Query, 0, text, values);
  EXPECT_EQ(expected + expectedWhere, values.Resolve(text));
}

TEST_F(PreprocessorTest, QuotedDatesBecomeHostLiterals) {
  HostDB(*Params).IntDBType = 2;
  const std::string literal = DateToSQLLiteral(2, EncodeDate(2024, 2, 1));
  EXPECT_EQ("select a from t where d = " + literal + " and e = 'abc'",
            Process("select a from t where d = '01/02/2024' and e = 'abc'"));
}

// The ODBC form is longer than the quoted date it replaces, so a scan bounded
// by the text's first length would leave a date at the end unconverted.
TEST(QuotedDates, ADateAtTheEndIsConvertedWhenLiteralsGrow) {
  EXPECT_EQ("d BETWEEN  {d '2023-04-01'} AND  {d '2024-03-31'}",
            ConvertQuotedDates("d BETWEEN '01/04/2023' AND '31/03/2024'", 0));
  EXPECT_EQ("d BETWEEN '20230401' AND '20240331'",
            ConvertQuotedDates("d BETWEEN '01/04/2023' AND '31/03/2024'", 2));
}

// Literals are converted wherever they stand, next to one another, at the
// ends of the text, and after an unclosed one nothing is.
TEST(QuotedDates, EveryPlaceOfALiteral) {
  const std::string first = DateToSQLLiteral(2, EncodeDate(2024, 2, 1));
  const std::string second = DateToSQLLiteral(2, EncodeDate(2024, 3, 1));
  const struct {
    const char* Text;
    bool DoubledQuotes;
    std::string Expected;
  } cases[] = {
      {"'01/02/2024'", false, first},
      {"a '01/02/2024''01/03/2024' b", false, "a " + first + second + " b"},
      {"'x' = '01/02/2024' and 'y = '01/03/2024'", false, "'x' = " + first + " and 'y = '01/03/2024'"},
      {"'a''01/02/2024' '01/03/2024'", true, "'a''01/02/2024' " + second},
      {"no literal", false, "no literal"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, ConvertQuotedDates(c.Text, 2, c.DoubledQuotes)) << c.Text;
}

TEST_F(PreprocessorTest, CalculatedFieldsAndStrayTokens) {
  const std::string processed = Process("select $FORMATDATE(DOB, A, dd/mm/yyyy), NAME from t");
  TStatement& statement = *Query->GetStatements().Last();
  ASSERT_EQ(1, statement.GetQuery().GetFunctionList().GetCount());
  EXPECT_EQ("select " + statement.GetQuery().GetFunctionList().Last()->GetColumnSQL() + ", NAME from t",
            processed);
  EXPECT_EQ("Function $FOO has no opening bracket", Process("select a from t where b = $FOO"));
  EXPECT_EQ("Function $VMissing$ has no opening bracket", Process("select a from t where b $VMissing$"));
}

// Calls written without a blank after their commas are each a call.
TEST_F(PreprocessorTest, CalculatedFieldsSideBySide) {
  const std::string processed =
      Process("select $FORMATDATE(DOB, A, dd/mm/yyyy),$FORMATDATE(DOB, B, yyyy),NAME from t");
  TQueryFuncList& functions = Query->GetStatements().Last()->GetQuery().GetFunctionList();
  ASSERT_EQ(2, functions.GetCount());
  EXPECT_EQ("select " + functions.GetItem(0).GetColumnSQL() + "," + functions.GetItem(1).GetColumnSQL() +
                ",NAME from t",
            processed);
}

TEST_F(PreprocessorTest, DecryptedIdentifiersAreQuotedUnlessIntegers) {
  Query->AuthorityName = "Authority A";
  DM->SetIdentifierKey(Query->AuthorityName);
  const std::string number = DM->IdentifierCipher().EncryptString("42");
  const std::string text = DM->IdentifierCipher().EncryptString("A1'B");
  EXPECT_EQ("select a from t where id = 42",
            Process("select a from t where id = $RJDECRYPTSTR('" + number + "')"));
  EXPECT_EQ("select a from t where id = 'A1''B'",
            Process("select a from t where id = $RJDECRYPTSTR('" + text + "')"));
  AddText("Id", number);
  EXPECT_EQ("select a from t where id = 42", Process("select a from t where id = $RJDECRYPTSTR($VId$)"));
  EXPECT_EQ("RJDECRYPTSTR parameter missing", Process("select a from t where id = $RJDECRYPTSTR()"));
  // Each call wherever it stands, once or again, on lines of their own.
  EXPECT_EQ("select a from t where id = 42\r\nor b = 'A1''B'\r\nor c = 42",
            Process("select a from t where id = $RJDECRYPTSTR('" + number + "')\r\nor b = $RJDECRYPTSTR('" +
                    text + "')\r\nor c = $RJDECRYPTSTR('" + number + "')"));
}

// A cipher text is no SQL: a refused word inside one, between the "+", "/"
// and "=" of its text, does not refuse the statement, while what a call
// gives (a decrypted value, a calculated field's column) and every word
// outside the calls is still checked.
TEST_F(PreprocessorTest, RefusedWordsInsideCipherTextsAreNoWordsOfTheStatement) {
  const char* refused = "You do not have permission to alter metadata";
  Query->AuthorityName = "Authority A";
  DM->SetIdentifierKey(Query->AuthorityName);
  TRijndaelCipher& cipher = DM->IdentifierCipher();
  // The key's cipher text of two blocks whose text begins "Q/" + word + "+":
  // the first block is chosen, the second is the key's own block of a full
  // block's padding, so the key deciphers the text (ECB: blocks stand alone).
  const std::string paddingBlock = Base64Decode(cipher.EncryptString("0123456789abcdef")).substr(16);
  const auto holding = [&](const std::string& word) {
    std::string start = "Q/" + word + "+";
    start += std::string(20 - start.size(), 'A');
    return Base64Encode(Base64Decode(start) + std::string(1, '\0') + paddingBlock);
  };
  // Each refused word a cipher text can hold ("_" is no character of one).
  for (const char* word :
       {"CREATE", "RECREATE", "ALTER", "DROP", "GRANT", "REVOKE", "DENY", "TRUNCATE", "EXEC", "EXECUTE",
        "DBCC", "BACKUP", "RESTORE", "BULK", "SHUTDOWN", "drop", "Exec"}) {
    SCOPED_TRACE(word);
    const std::string text = holding(word);
    ASSERT_EQ("Q/" + std::string(word) + "+", text.substr(0, std::strlen(word) + 3));
    const std::string value = QuoteSQLStringOrNull(cipher.DecryptString(text));
    EXPECT_EQ("SELECT COUNT(*) AS N FROM PATIENT WHERE PATIENTID = " + value,
              Process("SELECT COUNT(*) AS N FROM PATIENT WHERE PATIENTID = $RJDECRYPTSTR(" + text + ")"));
    EXPECT_EQ("select a from t where id = " + value + " or b = " + value,
              Process("select a from t where id = $RJDECRYPTSTR('" + text + "') or b = $RJDECRYPTSTR(" +
                      text + ")"));
    // A word outside the calls is read as before.
    EXPECT_EQ(refused,
              Process("select a from t where id = $RJDECRYPTSTR(" + text + "); " + word + " table t"));
  }
  // A calculated field's argument is no word either; the column it makes
  // (named by its second argument) is checked as sent.
  const std::string processed = Process("select $RJDECRYPTSTR(DROP), NAME from t");
  ASSERT_EQ(1, Query->GetStatements().Last()->GetQuery().GetFunctionList().GetCount());
  EXPECT_EQ("select " + Query->GetStatements().Last()->GetQuery().GetFunctionList().Last()->GetColumnSQL() +
                ", NAME from t",
            processed);
  EXPECT_EQ(refused, Process("select $RJDECRYPTSTR(F, DROP), NAME from t"));
  // A call no pass replaces (outside the select list) goes to the host as
  // written, and is checked as written.
  EXPECT_EQ(refused, Process("select a from t where b = $FORMATDATE(DROP)"));
}

TEST_F(PreprocessorTest, RequestValuesAreXMLEscaped) {
  TQueryParameter& name = AddText("Name", "a<b&\"c");
  EXPECT_EQ("<ExternalData GUID=\"x\"><Parameters>" + name.GetPortableXML() + "</Parameters></ExternalData>",
            Process("<ExternalData GUID=\"x\"><Parameters>$VName$</Parameters></ExternalData>"));
  EXPECT_EQ("<BespokeData Name=\"x\"><Parameter Value=\"a&lt;b&amp;&quot;c\"/></BespokeData>",
            Process("<BespokeData Name=\"x\"><Parameter Value=\"$VName$\"/></BespokeData>"));
}

// Values reach the SQL exactly as their quoted form, and no later pass reads them.
TEST_F(PreprocessorTest, ValueContainingItsOwnToken) {
  AddText("Name", "$VName$");
  EXPECT_EQ("select a from t where b = '$VName$'", Process("select a from t where b $VName$"));
}

TEST_F(PreprocessorTest, ValueContainingASystemValueToken) {
  AddText("Name", "$ORGNAME");
  EXPECT_EQ("select a from t where b = '$ORGNAME'", Process("select a from t where b $VName$"));
}

TEST_F(PreprocessorTest, ValueContainingAQuote) {
  AddText("Name", "O'Brien '01/02/2024");
  EXPECT_EQ("select a from t where b = 'O''Brien ''01/02/2024' and c = " +
                DateToSQLLiteral(0, EncodeDate(2024, 2, 1)),
            Process("select a from t where b $VName$ and c = '01/02/2024'"));
}

TEST_F(PreprocessorTest, SystemValuesStandApartFromTheText) {
  TFixedClock clock(TDateTime(EncodeDate(2024, 2, 1).Val + 0.5));
  Process("CREATE TEMP TABLE T1 (A INTEGER)");
  Query->GetTempTables().GetItem(0)->TableName = "KSTT12";
  Params->Services.GetHostIDString = [](TQuorinParams&) { return std::string("Surgery at T1's end"); };
  const std::string today = DateToSQLLiteral(0, EncodeDate(2024, 2, 1));
  const std::pair<std::string, std::string> cases[] = {
      {"select $ORGNAME, $TODAY from T1 where a = 1",
       "select 'Surgery at T1''s end', " + today + " from KSTT12 where a = 1"},
      {"select a from t where d = $AGEDATEYRS(0)", "select a from t where d = " + today},
      // One value after another, and a value inside what is no value.
      {"select a from t where d = x$TODAY$TODAY", "select a from t where d = x" + today + today},
      {"select a from t where f = $NOVALUE($TODAY)", "select a from t where f = $NOVALUE(" + today + ")"},
  };
  for (const auto& [sql, expected] : cases)
    EXPECT_EQ(expected, Process(sql)) << sql;
  // A value token inside a calculated-field call reaches the function as its value.
  const std::string processed =
      Process("select $FORMATDATE(DOB, $ORGCODE, dd/mm/yyyy) from t where d < $TODAY");
  TQueryFuncList& functions = Query->GetStatements().Last()->GetQuery().GetFunctionList();
  ASSERT_EQ(1, functions.GetCount());
  EXPECT_EQ("select " + functions.Last()->GetColumnSQL() + " from t where d < " + today, processed);
}

TEST_F(PreprocessorTest, ValueContainingATempTableName) {
  Process("CREATE TEMP TABLE T1 (A INTEGER)");
  Query->GetTempTables().GetItem(0)->TableName = "KSTT12";
  AddText("Name", "in T1 now");
  EXPECT_EQ("select a from KSTT12 where b = 'in T1 now'", Process("select a from T1 where b $VName$"));
}

} // namespace
