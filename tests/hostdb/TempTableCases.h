/*
 * Follows temporary tables in two databases at once: the host, where they are made, and the
 * program database, where KSSQLTEMPTABLES records them. SetUp connects the program database, then
 * names the host HOSTA and connects it; that name ties a register row to this host. Tests create
 * tables through TTempTable, or use MakeHostTable and Register to get a table without a row or a
 * row without a table. After a drop or purge, HostHas and RegisterRows ask both sides. Hosts of
 * the dbiBDE kind are not searched for unregistered tables, and ScansCatalogue adapts the expected
 * results to that.
 */
#pragma once
// Temporary tables created, registered, counted and purged for real on a host
// of one engine, with the register in an embedded Firebird program database
// made by the program's own schema script (it alone provides GET_TTNO). Each
// engine's program defines TempTableHostEngine and includes these cases.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ksFormatUtils.h"
#include "foundation/ksGUID.h"
#include "foundation/ksParseData.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSessionRegister.h"
#include "hostdb/uTempTables.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/platform/DBTestEngines.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/FixedClock.h"
#include "tests/support/TestHosts.h"

// A const at namespace scope is private to its source file by default; extern makes this name the
// one the engine's program defines.
extern const TTestEngine TempTableHostEngine;

namespace {

// A TDateTime counts in days, so Today - 2 is 1 March 2024 and adding 0.5 gives noon.
const TDateTime Today = EncodeDate(2024, 3, 3);

} // namespace

class TempTableTest : public DataModuleTest {
protected:
  TFixedClock Clock{TDateTime(Today + EncodeTime(9, 5, 0, 0))};

  void SetUp() override {
    DataModuleTest::SetUp();
    std::string reason;
    // The skip leaves SetUp at once, before anything is connected, on a machine without this
    // engine.
    if (!TTestDatabase::Available(TempTableHostEngine, reason)) GTEST_SKIP() << reason;
    ASSERT_TRUE(ConnectProgramDBCopy(DM->ProgramDatabase(), Tmp));

    HostData = std::make_unique<TTestDatabase>(TempTableHostEngine);
    THostDataBase& host = Host();
    // This is the name the register stores in HOSTDATABASE for tables made here; the rows inserted
    // by hand below use the same one.
    host.SetDBStorageName("HOSTA");
    ASSERT_TRUE(ConnectTestHost(host, *HostData));
    // On a shared server the tables of this test are kept apart in a schema of their own.
    if (!HostData->Schema().empty()) {
      host.HostExecSQL("create schema if not exists " + HostData->Schema());
      // With the search path set, table names without a prefix resolve to this schema, so the
      // tests can use the same statements on every engine.
      host.HostExecSQL("set search_path to " + HostData->Schema());
    }
  }

  THostDataBase& Host() { return HostDB(*Params); }
  bool ScansCatalogue() { return Host().Interface != dbiBDE; }

  int64_t RegisterRows(const std::string& where = "") {
    return DM->GetIntegerFromSQL("select count(*) from KSSQLTEMPTABLES" +
                                 (where.empty() ? "" : " where " + where));
  }
  // Writes a register row alone: no table is made on the host, and no owning session is recorded.
  void Register(const std::string& tableName, const std::string& guid, TDateTime created,
                const std::string& hostCode) {
    DM->ExecSQL("insert into KSSQLTEMPTABLES (TABLENAME, GUID, CREATEDATE, HOSTDATABASE) values ('" +
                tableName + "', '" + guid + "', " + DateToSQLLiteral(1, created) + ", '" + hostCode + "')");
  }
  // A table made on the host behind the register's back.
  void MakeHostTable(const std::string& name) { ASSERT_TRUE(Host().HostMakeTable(name, "ID INTEGER")); }
  // PostgreSQL folds unquoted names to lower case, so its branch compares both sides in upper
  // case.
  bool HostHas(const std::string& name) {
    // The ODBC table list of a PostgreSQL server spans every schema, those
    // of the tests running beside this one too: this test's schema is asked.
    if (!HostData->Schema().empty())
      return Host().HostGetIntegerFromSQL(
                 "select count(*) from information_schema.tables where table_schema = current_schema() and "
                 "upper(table_name) = " +
                 QuotedStr(UpperCase(name))) > 0;
    return Host().HostTableExists(name);
  }

  // Builds the object only. Nothing exists on the host or in the register until CreateOnHost is
  // called.
  std::unique_ptr<TTempTable> NewTable(const std::string& name, const std::string& guid = Guid1) {
    return std::make_unique<TTempTable>(name, "ID INTEGER, NAME VARCHAR(20)", guid, &Host());
  }

  // Static because NewTable uses it as a default argument, which a non-static member cannot be.
  static inline const std::string Guid1 = "{11111111-2222-3333-4444-555555555555}";
  static inline const std::string Guid2 = "{AAAAAAAA-2222-3333-4444-555555555555}";
  std::unique_ptr<TTestDatabase> HostData;
};

TEST_F(TempTableTest, CreatedTableIsRegisteredAndDropped) {
  auto table = NewTable("Pats");
  EXPECT_TRUE(IsTempTableName(table->TableName)) << table->TableName;
  // An entry joins the name given to the object, a dot and the column, and ends with a space.
  EXPECT_EQ((std::vector<std::string>{"Pats.ID ", "Pats.NAME "}), table->Fields);
  EXPECT_FALSE(table->Created);
  table->Prepare();
  // Prepare checks the statement without running it, so there must be no table yet.
  EXPECT_FALSE(HostHas(table->TableName));
  table->CreateOnHost();
  EXPECT_TRUE(table->Created);
  EXPECT_TRUE(HostHas(table->TableName));
  ASSERT_TRUE(Host().HostExecSQL("insert into " + table->TableName + " values (1, 'a')"));
  EXPECT_EQ(1, RegisterRows("TABLENAME = '" + table->TableName + "' and GUID = '" + Guid1 +
                            "' and HOSTDATABASE = 'HOSTA' and CREATEDATE = '2024-03-03'"));

  // AddIndex returns the statement and leaves running it to the caller. Indexes are numbered from
  // 0, and the column given as "id" comes out in upper case.
  EXPECT_EQ("CREATE INDEX " + table->IndexName(0) + " ON " + table->TableName + "( ID)",
            table->AddIndex("id"));
  ASSERT_TRUE(Host().HostExecSQL(table->AddIndex("NAME")));
  // Dropping undoes both sides, the table and its register row, and also resets the object's flag
  // and its list of indexes.
  table->Drop();
  EXPECT_FALSE(table->Created);
  EXPECT_TRUE(table->Indexes.empty());
  EXPECT_FALSE(HostHas(table->TableName));
  EXPECT_EQ(0, RegisterRows());
  EXPECT_TRUE(Sink->Entries.empty());
}

// A host guarded for a user without the right to alter metadata checks,
// makes, indexes, fills and drops the program's temporary tables, and
// refuses every other change of its schema with the program's refusal.
TEST_F(TempTableTest, AGuardedHostRunsTheProgramsTableWorkAndRefusesAnyOther) {
  // Made before the guard is switched on, since creating it afterwards would itself be refused.
  MakeHostTable("CANARY");
  Host().SetMetadataGuarded(true);
  auto table = NewTable("Pats");
  table->Prepare();
  table->CreateOnHost();
  ASSERT_TRUE(Host().HostExecSQL(table->AddIndex("ID")));
  ASSERT_TRUE(Host().HostExecSQL("insert into " + table->TableName + " (ID) values (1)"));
  // These statements come close to permitted ones: a temporary table's name with a digit added, an
  // index named like the program's own but on a foreign table, a temporary table named only in a
  // comment, and a no-break space (bytes C2 A0) where a blank belongs.
  for (const std::string& sql :
       {std::string("DROP TABLE CANARY"), std::string("CREATE TABLE OTHER (ID INTEGER)"),
        "CREATE TABLE " + table->TableName + "0 (ID INTEGER)",
        std::string("CREATE INDEX AX9_0 ON CANARY( ID)"),
        std::string("CREATE VIEW V1 AS SELECT ID FROM CANARY"), "DROP TABLE CANARY -- " + table->TableName,
        std::string("drop\xC2\xA0table CANARY")}) {
    SCOPED_TRACE(sql);
    try {
      Host().HostExecSQL(sql);
      ADD_FAILURE() << "ran";
    } catch (const std::exception& e) {
      // The text must be the program's refusal. An error from the engine would also raise an
      // exception, but would mean that the statement had got through.
      EXPECT_NE(std::string::npos, std::string(e.what()).find(MetadataRefusalText)) << e.what();
    }
  }
  EXPECT_TRUE(HostHas("CANARY"));
  EXPECT_FALSE(HostHas(table->TableName + "0"));
  table->Drop();
  EXPECT_FALSE(HostHas(table->TableName));
  EXPECT_EQ(0, RegisterRows());
  Host().SetMetadataGuarded(false);
  ASSERT_TRUE(Host().HostExecSQL("DROP TABLE CANARY"));
}

TEST_F(TempTableTest, DropOfATableTheHostNoLongerHasStillClearsItsRegisterRow) {
  auto table = NewTable("Pats");
  table->CreateOnHost();
  // The table is removed without the object's knowledge, so its Drop finds nothing on the host and
  // still has the register row to clear.
  ASSERT_TRUE(Host().HostDropTable(table->TableName));
  ASSERT_FALSE(HostHas(table->TableName));
  table->Drop();
  EXPECT_EQ(0, RegisterRows());
  EXPECT_FALSE(table->Created);
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(TempTableTest, FreeingACreatedTableDropsIt) {
  std::string name;
  {
    auto table = NewTable("Pats");
    table->CreateOnHost();
    // The name is copied because the object moves into the list and is freed before the last
    // checks.
    name = table->TableName;
    TTempTableList owning;
    owning.Add(std::move(table));
    TTempTableRefList referencing;
    referencing.Add(owning.GetItem(0));
    // Clearing the referencing list must leave the table alone. It goes at the end of the block,
    // when the owning list frees the object.
    referencing.Clear();
    EXPECT_TRUE(HostHas(name));
  }
  EXPECT_FALSE(HostHas(name));
  EXPECT_EQ(0, RegisterRows());
}

TEST_F(TempTableTest, FailuresNameTheTable) {
  // The comma at the end makes the column list invalid, so the engine rejects the statement.
  auto table = std::make_unique<TTempTable>("Bad", "ID INTEGER,", Guid1, &Host());
  // SQLite's ODBC driver parses a statement only when it runs it.
  if (TempTableHostEngine != TTestEngine::ODBCSQLite) {
    try {
      table->Prepare();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ("Error creating temporary table Bad", e.Message());
    }
  }
  try {
    table->CreateOnHost();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // Here the heading is followed by a line break and the cause, whereas Prepare above gives the
    // heading alone.
    EXPECT_EQ(0u, e.Message().find("Error creating temporary table Bad\r\n")) << e.Message();
  }
  EXPECT_FALSE(table->Created);
  EXPECT_EQ(0, RegisterRows());
}

TEST_F(TempTableTest, ExpiredPurgeKeepsTablesMadeYesterday) {
  struct TCase {
    const char* Name;
    int DaysAgo;
    bool Survives;
  };
  const TCase cases[] = {{"TwoDays", 2, false}, {"Yesterday", 1, true}, {"Today", 0, true}};
  std::vector<std::unique_ptr<TTempTable>> tables;
  for (const TCase& c : cases) {
    // The tables are created at noon of their day, since the clock supplies the date that is
    // registered.
    Clock.Set(TDateTime(Today - c.DaysAgo + 0.5));
    tables.push_back(NewTable(c.Name));
    tables.back()->CreateOnHost();
  }
  // 0.1 of a day is 02:24. The table of two days ago is then 1.6 days old and goes; yesterday's is
  // 0.6 days old and stays.
  Clock.Set(TDateTime(Today + 0.1));
  TTempTableList purge;
  purge.DropExpired();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const std::string& name = tables[i]->TableName;
    EXPECT_EQ(cases[i].Survives, HostHas(name)) << cases[i].Name;
    EXPECT_EQ(cases[i].Survives ? 1 : 0, RegisterRows("TABLENAME = '" + name + "'")) << cases[i].Name;
  }
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(TempTableTest, DropForGUIDDropsOnlyThatQuerysTables) {
  auto mine = NewTable("Mine", Guid1);
  auto other = NewTable("Other", Guid2);
  mine->CreateOnHost();
  other->CreateOnHost();
  TTempTableList purge;
  purge.DropForGUID(Guid1);
  EXPECT_FALSE(HostHas(mine->TableName));
  EXPECT_TRUE(HostHas(other->TableName));
  EXPECT_EQ(1, RegisterRows());
  ASSERT_TRUE(purge.LoadByGUID(Guid2));
  ASSERT_EQ(1, purge.GetCount());
  EXPECT_EQ(other->TableName, purge.GetItem(0)->TableName);
  // The list finds the host object again from the name in the register row.
  EXPECT_EQ(&Host(), purge.GetItem(0)->Host);
}

// Another session runs the same query at the same time (without the query's
// lock): dropping the query's tables leaves that session's tables alone and
// takes this session's and those of sessions that ended.
TEST_F(TempTableTest, DropForGUIDLeavesTheTablesOfAnotherRunningSession) {
  ASSERT_TRUE(DM->SessionRegister().Start(DM->ProgramDatabase(), DM->SessionID, "SYSDBA", "masterkey"));
  const std::string running = "{0A0A0A0A-0000-4000-8000-000000000011}";
  const std::string ended = "{0A0A0A0A-0000-4000-8000-000000000012}";
  // A second register object on the same database stands for another session that is running at
  // the same time.
  TSessionRegister other;
  ASSERT_TRUE(other.Start(DM->ProgramDatabase(), running, "SYSDBA", "masterkey"));
  auto mine = NewTable("Mine", Guid1);
  mine->CreateOnHost();
  struct TCase {
    const char* Table;
    std::string Session;
    bool Survives;
  };
  // KSTT931 names a session that was never started, and KSTT932 has no owner. Both go, because the
  // purge for one query spares only the tables of other running sessions.
  const TCase cases[] = {{"KSTT930", running, true}, {"KSTT931", ended, false}, {"KSTT932", "", false}};
  for (const TCase& c : cases) {
    MakeHostTable(c.Table);
    DM->ExecSQL(
        "insert into KSSQLTEMPTABLES (TABLENAME, GUID, CREATEDATE, HOSTDATABASE, OWNERSESSION) values ('" +
        std::string(c.Table) + "', '" + Guid1 + "', " + DateToSQLLiteral(1, Today) + ", 'HOSTA', " +
        (c.Session.empty() ? std::string("NULL") : "'" + c.Session + "'") + ")");
  }
  TTempTableList list;
  list.DropForGUID(Guid1);
  EXPECT_FALSE(HostHas(mine->TableName));
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Survives, HostHas(c.Table)) << c.Table;
    EXPECT_EQ(c.Survives ? 1 : 0, RegisterRows(std::string("TABLENAME = '") + c.Table + "'")) << c.Table;
  }
  // Once the other session has stopped, the same call takes its table too.
  other.Stop();
  list.DropForGUID(Guid1);
  EXPECT_FALSE(HostHas("KSTT930"));
  // The list dropped this table without the object knowing. Clearing the flag keeps the destructor
  // from dropping it again.
  mine->Created = false;
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(TempTableTest, RowsOfHostsNotConfiguredHereAreLeftAlone) {
  // Another installation's table of the same physical name on its own host.
  MakeHostTable("KSTT902");
  // Five days old, the row would be expired by its age; its foreign host name is what protects it.
  Register("KSTT902", Guid1, TDateTime(Today - 5), "OTHERHOST");
  TTempTableList purge;
  ASSERT_TRUE(purge.LoadAll());
  EXPECT_EQ(0, purge.GetCount());
  purge.DropExpired();
  purge.DropOrphans();
  // No row for HOSTA names this table, but one for another host does, and that is enough for the
  // orphan purge to leave it.
  EXPECT_TRUE(HostHas("KSTT902"));
  EXPECT_EQ(1, RegisterRows());
}

TEST_F(TempTableTest, OrphanPurgeDropsOnlyUnregisteredTablesOfOurKind) {
  auto registered = NewTable("Pats");
  registered->CreateOnHost();
  // Only KSTT followed by nothing but digits counts as a temporary table. KSTTYPES and KSTT9X
  // share the beginning and must stay.
  MakeHostTable("KSTT900");
  MakeHostTable("KSTTYPES");
  MakeHostTable("KSTT9X");
  TTempTableList purge;
  purge.DropOrphans();
  EXPECT_TRUE(HostHas(registered->TableName));
  // The stray table is dropped where the catalogue is searched and remains on a dbiBDE host.
  EXPECT_EQ(!ScansCatalogue(), HostHas("KSTT900"));
  EXPECT_TRUE(HostHas("KSTTYPES"));
  EXPECT_TRUE(HostHas("KSTT9X"));
  EXPECT_EQ(1, RegisterRows());
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(TempTableTest, OrphanPurgeStopsWhenTheRegisterCannotBeRead) {
  MakeHostTable("KSTT900");
  // Without the register, each temporary table on the host would look like an orphan, so a failed
  // read must end the purge before it drops anything.
  DM->ExecSQL("DROP TABLE KSSQLTEMPTABLES");
  TTempTableList purge;
  purge.DropOrphans();
  EXPECT_TRUE(HostHas("KSTT900"));
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(37, Sink->Entries[0].Code);
}

TEST_F(TempTableTest, CountAllIsTheLargerOfRegisterAndHosts) {
  struct TCase {
    int Rows;
    int Tables;
  };
  // The first case has more tables than rows, the second more rows than tables. On a searched host
  // the results are 5 and 4; on a dbiBDE host the rows decide, giving 3 and 4.
  for (const TCase c : {TCase{3, 5}, TCase{4, 2}}) {
    DM->ExecSQL("delete from KSSQLTEMPTABLES");
    // Rows use numbers from 800 and tables from 700, so none of them match and the two counts stay
    // independent.
    for (int i = 0; i < c.Rows; ++i)
      Register("KSTT" + IntToStr(800 + i), Guid1, Today, "HOSTA");
    for (int i = 0; i < c.Tables; ++i)
      if (!HostHas("KSTT" + IntToStr(700 + i))) MakeHostTable("KSTT" + IntToStr(700 + i));
    if (!HostHas("KSTTYPES")) MakeHostTable("KSTTYPES");
    TTempTableList list;
    const int onHost = ScansCatalogue() ? c.Tables : 0;
    EXPECT_EQ(onHost, list.CountOnHost(Host()));
    EXPECT_EQ(c.Rows, list.CountRegistered());
    EXPECT_EQ(std::max(c.Rows, onHost), list.CountAll());
    // The tables are removed by hand because the next case expects its own number of them on the
    // host.
    for (int i = 0; i < c.Tables; ++i)
      Host().HostDropTable("KSTT" + IntToStr(700 + i));
  }
}

TEST_F(TempTableTest, DropAllClearsTheRegisterAndEveryTableOfOurKind) {
  auto first = NewTable("First");
  auto second = NewTable("Second", Guid2);
  first->CreateOnHost();
  second->CreateOnHost();
  MakeHostTable("KSTT900");
  MakeHostTable("KSTTYPES");
  // A row for a host that is not configured here. The other purges leave such rows alone, but
  // DropAll clears it with the rest.
  Register("KSTT901", Guid1, Today, "OTHERHOST");
  TTempTableList list;
  // The old text shows that the call resets the variable when there are no errors.
  std::string errors = "old";
  list.DropAll(errors);
  EXPECT_EQ("", errors);
  EXPECT_FALSE(HostHas(first->TableName));
  EXPECT_FALSE(HostHas(second->TableName));
  EXPECT_EQ(!ScansCatalogue(), HostHas("KSTT900"));
  EXPECT_TRUE(HostHas("KSTTYPES"));
  EXPECT_EQ(0, RegisterRows());
  EXPECT_EQ(0, list.GetCount());
  // Both tables are already gone, so the flags are cleared to keep the destructors from dropping
  // them again.
  first->Created = false;
  second->Created = false;
}

// Several sessions share the register: a login purges what sessions that no
// longer run left behind, and never a running session's tables.
TEST_F(TempTableTest, PurgeDropsTheTablesOfSessionsThatNoLongerRun) {
  ASSERT_TRUE(DM->SessionRegister().Start(DM->ProgramDatabase(), DM->SessionID, "SYSDBA", "masterkey"));
  const std::string running = "{0A0A0A0A-0000-4000-8000-000000000001}";
  const std::string ended = "{0A0A0A0A-0000-4000-8000-000000000002}";
  const std::string unknown = "{0A0A0A0A-0000-4000-8000-000000000003}";
  TSessionRegister other;
  ASSERT_TRUE(other.Start(DM->ProgramDatabase(), running, "SYSDBA", "masterkey"));
  // A session that ended without removing its row: nothing holds its lock.
  DM->ExecSQL("insert into KSSESSIONS (SESSIONID, STARTDATE) values ('" + ended + "', " +
              DateTimeToSQLLiteral(1, Today) + ")");

  auto mine = NewTable("Mine");
  mine->CreateOnHost();
  struct TCase {
    const char* Table;
    std::string Session; // empty: no owner recorded
    int DaysAgo;
    bool Survives;
  };
  // A running session's tables stay however old they are.
  const TCase cases[] = {{"KSTT910", running, 0, true},  {"KSTT911", ended, 0, false},
                         {"KSTT912", unknown, 0, false}, {"KSTT913", "", 0, true},
                         {"KSTT914", running, 3, true},  {"KSTT915", "", 3, false}};
  for (const TCase& c : cases) {
    MakeHostTable(c.Table);
    DM->ExecSQL(
        "insert into KSSQLTEMPTABLES (TABLENAME, GUID, CREATEDATE, HOSTDATABASE, OWNERSESSION) values ('" +
        std::string(c.Table) + "', '" + Guid2 + "', " + DateToSQLLiteral(1, TDateTime(Today - c.DaysAgo)) +
        ", 'HOSTA', " + (c.Session.empty() ? std::string("NULL") : "'" + c.Session + "'") + ")");
  }
  Params->PurgeTempTables();
  EXPECT_TRUE(HostHas(mine->TableName));
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Survives, HostHas(c.Table)) << c.Table;
    EXPECT_EQ(c.Survives ? 1 : 0, RegisterRows(std::string("TABLENAME = '") + c.Table + "'")) << c.Table;
  }
  // The purge also removes the session row that nobody holds. The two left are this session's and
  // the other running one's.
  EXPECT_EQ(0, DM->GetIntegerFromSQL("select count(*) from KSSESSIONS where SESSIONID = '" + ended + "'"));
  EXPECT_EQ(2, DM->GetIntegerFromSQL("select count(*) from KSSESSIONS"));

  // Once the other session has ended, its tables go at the next purge.
  other.Stop();
  Params->PurgeTempTables();
  EXPECT_FALSE(HostHas("KSTT910"));
  EXPECT_FALSE(HostHas("KSTT914"));
  EXPECT_TRUE(HostHas(mine->TableName));
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(TempTableTest, SessionOperationsCountAndDropEveryTable) {
  EXPECT_EQ("HOSTA", Params->GetHostDBType());
  EXPECT_EQ("1.0", Params->GetHostDBVersion());
  auto table = NewTable("Pats");
  table->CreateOnHost();
  // A register row without a table. Two rows against one table on the host give a count of 2, the
  // larger number.
  Register("KSTT920", Guid1, Today, "HOSTA");
  EXPECT_EQ(2, Params->CountTempTables());
  std::string errors = "old";
  // The row without a table must be cleared as well, and its missing table must not be reported as
  // an error.
  Params->DropAllTempTables(errors);
  EXPECT_EQ("", errors);
  EXPECT_FALSE(HostHas(table->TableName));
  EXPECT_EQ(0, RegisterRows());
  EXPECT_EQ(0, Params->CountTempTables());
  table->Created = false;
}
