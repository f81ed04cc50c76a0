// SQLite-only behaviour: DDL checked at prepare, ISO date texts, missing files.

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

} // namespace
