// Temporary tables on a desktop (BDE) host: an SQLite file.

#include "tests/hostdb/TempTableCases.h"

const TTestEngine TempTableHostEngine = TTestEngine::SQLite;

TEST_F(TempTableTest, KindZeroHostsUseTheLogicalNameAndTakeNoNumber) {
  Host().IntDBType = 0;
  const int64_t before = DM->GetIntegerFromSQL("select gen_id(GEN_TTNO, 0) from rdb$database");
  TTempTable table("Pats", "ID INTEGER", Guid1, &Host());
  EXPECT_EQ("Pats", table.TableName);
  EXPECT_EQ(before, DM->GetIntegerFromSQL("select gen_id(GEN_TTNO, 0) from rdb$database"));
  table.CreateOnHost();
  // Kind 0 makes the connection's own temporary table.
  EXPECT_EQ(1, Host().HostGetIntegerFromSQL("select count(*) from sqlite_temp_master where name = 'Pats'"));
  EXPECT_EQ(1, RegisterRows("TABLENAME = 'Pats'"));
  table.Drop();
  EXPECT_EQ(0, Host().HostGetIntegerFromSQL("select count(*) from sqlite_temp_master where name = 'Pats'"));
  EXPECT_EQ(0, RegisterRows());
}

// On a kind 0 host the session's temporary tables live in the engine's temp
// database under their logical names: one named like a table of the host
// does not open that table to a user without the right to alter metadata.
TEST_F(TempTableTest, AKindZeroTemporaryTableDoesNotOpenTheHostTableOfItsName) {
  Host().IntDBType = 0;
  MakeHostTable("CANARY");
  Host().SetMetadataGuarded(true);
  TTempTable table("CANARY", "ID INTEGER", Guid1, &Host());
  table.CreateOnHost();
  ASSERT_TRUE(Host().HostExecSQL("ALTER TABLE temp.CANARY ADD COLUMN NAME VARCHAR(10)"));
  for (const char* sql :
       {"ALTER TABLE main.CANARY RENAME COLUMN ID TO GONE", "ALTER TABLE main.CANARY ADD X INTEGER",
        "CREATE INDEX main.AX1_0 ON CANARY (ID)"}) {
    SCOPED_TRACE(sql);
    try {
      Host().HostExecSQL(sql);
      ADD_FAILURE() << "ran";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(MetadataRefusalText)) << e.what();
    }
  }
  EXPECT_EQ(1, Host().HostGetIntegerFromSQL("select count(*) from pragma_table_info('CANARY', 'main')"));
  table.Drop();
  Host().SetMetadataGuarded(false);
}
