// SQLite-only behaviour: DDL checked at prepare, ISO date texts, missing
// files, one statement per call unless a script is asked for, and the drop
// guard.

#include "tests/platform/DBTestEngines.h"

namespace {

TEST(SQLiteDriver, PrepareChecksDDLWithoutRunningIt) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  auto create = connection->Prepare("CREATE TEMP TABLE TMP1 (ADDED date, NAME varchar(10))");
  EXPECT_THROW(connection->Prepare("CREATE TABLE TMP2 ADDED date)"), EDatabaseError);
  EXPECT_EQ(0, connection->OpenQuery("select count(*) from sqlite_temp_master")->FieldValue(0).AsInteger());
  create->Execute();
  EXPECT_EQ(1, connection->OpenQuery("select count(*) from sqlite_temp_master")->FieldValue(0).AsInteger());
}

TEST(SQLiteDriver, DatesAreStoredAsISOText) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecSQL("create table T (D date, S timestamp, X date)");
  auto insert = connection->Prepare("insert into T values (:D, :S, 'not a date')");
  insert->SetParam("D", EncodeDate(2001, 9, 8));
  insert->SetParam("S", ComposeDateTime(EncodeDate(2001, 9, 8), EncodeTime(10, 11, 12, 0)));
  insert->Execute();
  auto raw = connection->OpenQuery("select D || '|' || S from T");
  EXPECT_EQ("2001-09-08|2001-09-08 10:11:12", raw->FieldValue(0).AsString());
  auto typed = connection->OpenQuery("select D, X from T");
  EXPECT_EQ(TVarKind::DateTime, typed->FieldValue(0).Kind());
  // A text that is no date is kept as it is rather than lost.
  EXPECT_EQ("not a date", typed->FieldValue(1).AsString());
}

TEST(SQLiteDriver, MissingFileIsAnError) {
  TTempDir folder;
  auto connection = CreateDBConnection(TDBEngine::SQLite);
  TDBConnectParams params;
  params.Database = folder.File("absent.db");
  try {
    connection->Connect(params);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string::npos, e.Message().find("unable to open database file")) << e.Message();
  }
  EXPECT_FALSE(connection->Connected());
  EXPECT_FALSE(std::filesystem::exists(params.Database));
}

bool HasTable(TDBConnection& connection, const std::string& name) {
  auto query = connection.Prepare("select count(*) from sqlite_master where name = :N");
  query->SetParam("N", name);
  query->Open();
  return query->FieldValue(0).AsInteger() == 1;
}

int64_t Rows(TDBConnection& connection) {
  return connection.OpenQuery("select count(*) from N")->FieldValue(0).AsInteger();
}

// A text holding a second statement runs nothing through ExecSQL or Prepare;
// a script runs every statement. A NUL byte after a statement (where the
// engine stops reading) ends the call with an error instead of a loop.
TEST(SQLiteDriver, OneCallRunsOneStatementUnlessItIsAScript) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecSQL("create table N (A integer)");
  connection->ExecSQL("create table CANARY (A integer)");
  const struct {
    std::string SQL;
    const char* Message; // empty: one statement, which runs
  } cases[] = {
      {"insert into N values (1); drop table CANARY",
       "Only one statement can be run at a time: drop table CANARY"},
      {"insert into N values (1);drop table CANARY;",
       "Only one statement can be run at a time: drop table CANARY;"},
      {"insert into N values (1) -- x\n; select 1", "Only one statement can be run at a time: select 1"},
      {std::string("INSERT INTO N VALUES (3)\0", 25), "The SQL text holds a NUL byte at position 25"},
      {std::string("INSERT INTO N VALUES (3);\0drop table CANARY", 43),
       "The SQL text holds a NUL byte at position 26"},
      {"insert into N values (1);", ""},
      {"insert into N values (1); -- note\n /* note */ ;; ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL);
    const int64_t before = Rows(*connection);
    for (int call = 0; call < 2; ++call) {
      try {
        if (call == 0)
          connection->ExecSQL(c.SQL);
        else
          connection->Prepare(c.SQL)->Execute();
        EXPECT_EQ("", std::string(c.Message));
        EXPECT_EQ(before + 1 + call, Rows(*connection));
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(c.Message, e.Message());
        EXPECT_EQ(before, Rows(*connection));
      }
    }
    EXPECT_TRUE(HasTable(*connection, "CANARY"));
  }
  connection->ExecScript("insert into N values (7); create table T2 (A integer); insert into T2 values (8);");
  EXPECT_EQ(1, connection->OpenQuery("select count(*) from N where A = 7")->FieldValue(0).AsInteger());
  EXPECT_EQ(1, connection->OpenQuery("select count(*) from T2 where A = 8")->FieldValue(0).AsInteger());
  EXPECT_THROW(connection->ExecScript(std::string("insert into N values (9)\0", 25)), EDatabaseError);
}

// Under a guard the engine refuses to drop, or alter, what the guard does not
// allow, however the statement names it; an allowed table and its indexes go.
TEST(SQLiteDriver, TheDropGuardDecidesWhatStatementsMayDrop) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecScript("create table CANARY (A integer, B integer); create index CANARY_A on CANARY (A);"
                         "create view CANARY_V as select A from CANARY;"
                         "create trigger CANARY_T after insert on CANARY begin select 1; end;"
                         "create table MINE (A integer); create index MINE_A on MINE (A);");
  std::vector<TDropRequest> asked;
  ASSERT_TRUE(connection->SetDropGuard([&asked](const TDropRequest& request) {
    asked.push_back(request);
    return request.Table == "MINE";
  }));
  // The guard stays through a new connect.
  connection->Disconnect();
  connection->Connect(database.Params());
  const char* refused[] = {
      "drop table CANARY",
      "DROP TABLE \"canary\"",
      "drop table if exists main.[CANARY]",
      "drop index CANARY_A",
      "drop view CANARY_V",
      "drop trigger CANARY_T",
      "alter table CANARY rename to GONE",
      "alter table CANARY drop column B",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    try {
      connection->ExecSQL(sql);
      ADD_FAILURE() << "ran";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string::npos, e.Message().find("not authorized")) << e.Message();
    }
  }
  // Nor can the schema table be written directly.
  EXPECT_THROW(
      {
        connection->ExecSQL("pragma writable_schema = on");
        connection->ExecSQL("delete from sqlite_master where name = 'CANARY'");
      },
      EDatabaseError);
  EXPECT_TRUE(HasTable(*connection, "CANARY"));
  EXPECT_TRUE(HasTable(*connection, "CANARY_V"));
  // One question per statement, the first refused.
  ASSERT_EQ(std::size(refused), asked.size());
  const std::vector<std::pair<TDropKind, std::string>> kinds = {{asked[0].Kind, asked[0].Name},
                                                                {asked[3].Kind, asked[3].Table},
                                                                {asked[4].Kind, asked[4].Name},
                                                                {asked[5].Kind, asked[5].Table}};
  EXPECT_EQ((std::vector<std::pair<TDropKind, std::string>>{{TDropKind::Table, "CANARY"},
                                                            {TDropKind::Index, "CANARY"},
                                                            {TDropKind::View, "CANARY_V"},
                                                            {TDropKind::Trigger, "CANARY"}}),
            kinds);

  connection->ExecSQL("drop index MINE_A");
  connection->ExecSQL("drop table MINE");
  EXPECT_FALSE(HasTable(*connection, "MINE"));
  // Without a guard every drop runs again.
  ASSERT_TRUE(connection->SetDropGuard(nullptr));
  connection->ExecSQL("drop table CANARY");
  EXPECT_FALSE(HasTable(*connection, "CANARY"));
}

} // namespace
