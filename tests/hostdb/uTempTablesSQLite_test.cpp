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
