// The data steps of the statement object: the data pump between SQLite and
// embedded Firebird hosts (locally and through the in-process data service),
// and the waiting loop of external-data requests over the test host system,
// whose waits are counted instead of slept.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "foundation/ksIniFiles.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uRvnDataService.h"
#include "hostdb/uRvnLocalDataService.h"
#include "platform/db/ksFirebirdDriver.h"
#include "platform/hostif/uFakeHostSystem.h"
#include "tests/platform/DBTestEngines.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestHosts.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs PumpData and RunExternalData of TKsQuery on hosts built in a temporary folder, and judges
// them by row counts, generated SQL and error text. The pump tests read a 1200-row table from an
// SQLite host; the remote ones extend that fixture and reach the same database files by names
// listed in an INI file. The external-data tests install a scripted host system and a hook in
// place of the pause, so a test sets the statuses and can cancel in mid-run. ErrorOf gives "(no
// error)" when nothing is thrown, so a missing exception fails the comparison with the expected
// message.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A Firebird connection that, at every commit, notes how many rows of a table
// another connection sees: the rows committed so far.
class TCommitWatchingConnection : public TDBConnection {
public:
  // The vector is held by reference, so counts noted inside the connection show up directly in the
  // test's own list, and the test can empty it between steps.
  TCommitWatchingConnection(std::string database, std::string table, std::vector<int64_t>& seen)
      : FInner(CreateDBConnection(TDBEngine::Firebird)), FDatabase(std::move(database)),
        FTable(std::move(table)), FSeen(seen) {}
  TDBEngine Engine() const override { return TDBEngine::Firebird; }
  void Connect(const TDBConnectParams& params) override { FInner->Connect(params); }
  void Disconnect() override { FInner->Disconnect(); }
  bool Connected() const override { return FInner->Connected(); }
  void StartTransaction() override { FInner->StartTransaction(); }
  void Commit() override {
    // The inner commit has to come first: another connection sees the rows once they are
    // committed, so watching earlier would note the previous total.
    FInner->Commit();
    Watch();
  }
  void CommitRetaining() override {
    // Watched like a plain commit, so the noted totals do not depend on which of the two the
    // calling code uses.
    FInner->CommitRetaining();
    Watch();
  }
  void Rollback() override { FInner->Rollback(); }
  bool InTransaction() const override { return FInner->InTransaction(); }
  int64_t ExecSQL(const std::string& sql) override { return FInner->ExecSQL(sql); }
  std::unique_ptr<TDBStatement> Prepare(const std::string& sql, bool paramCheck) override {
    return FInner->Prepare(sql, paramCheck);
  }
  TFieldDefs DescribeTable(const std::string& name) override { return FInner->DescribeTable(name); }
  std::vector<std::string> GetTableNames() override { return FInner->GetTableNames(); }
  std::vector<std::string> GetViewNames() override { return FInner->GetViewNames(); }
  std::vector<std::string> GetProcedureNames() override { return FInner->GetProcedureNames(); }
  std::vector<TProcedureParam> GetProcedureParams(const std::string& name) override {
    return FInner->GetProcedureParams(name);
  }
  bool GetProcedureSource(const std::string& name, std::string& source) override {
    return FInner->GetProcedureSource(name, source);
  }
  bool GetViewSource(const std::string& name, std::string& source) override {
    return FInner->GetViewSource(name, source);
  }
  std::vector<TIndexDef> GetIndexes(const std::string& name) override { return FInner->GetIndexes(name); }
  TDatabaseInfo GetDatabaseInfo() override { return FInner->GetDatabaseInfo(); }
  void Cancel() override { FInner->Cancel(); }

private:
  // Commits before the table exists see nothing.
  void Watch() {
    // The commit has already succeeded here, so an error from the count must not reach the caller,
    // who would take it for a failed commit.
    try {
      WatchTable();
    } catch (const std::exception&) {
    }
  }
  void WatchTable() {
    // A second connection is needed because the writing one also sees its own uncommitted rows,
    // which would hide where the commits fall.
    auto other = CreateDBConnection(TDBEngine::Firebird);
    TDBConnectParams params;
    params.Database = FDatabase;
    params.UserName = "SYSDBA";
    other->Connect(params);
    auto count = other->OpenQuery("select count(*) from " + FTable);
    // A total equal to the last one noted is dropped, so a commit that adds no rows leaves no
    // trace: 500, 500, 1000 is kept as 500, 1000.
    const int64_t rows = count->FieldValue(0).AsInteger();
    // The statement is released before the connection it was opened on is closed.
    count.reset();
    other->Disconnect();
    // A commit that made no rows of the table visible says nothing here.
    if (rows > 0 && (FSeen.empty() || FSeen.back() != rows)) FSeen.push_back(rows);
  }

  std::unique_ptr<TDBConnection> FInner;
  std::string FDatabase;
  std::string FTable;
  std::vector<int64_t>& FSeen;
};

class DataPumpTest : public ::testing::Test {
protected:
  void SetUp() override {
    Source = MakeConnectedTestHost(TTestEngine::SQLite, Folder, "source");
    Source->DBStorageName = "SRC";
    ASSERT_TRUE(Source->HostExecSQL("create table SRC (A integer, B varchar(10), C integer)"));
    // One transaction around all the inserts; without it SQLite would commit each of the 1200 rows
    // separately, which is far slower.
    Source->GetConnection().StartTransaction();
    // Row i holds i, 'b' plus i, and ten times i, so a value tells both its row and its column:
    // 250 can be C of row 25 or A of row 250.
    for (int i = 1; i <= 1200; ++i)
      Source->GetConnection().ExecSQL("insert into SRC values (" + std::to_string(i) + ", 'b" +
                                      std::to_string(i) + "', " + std::to_string(i * 10) + ")");
    Source->GetConnection().Commit();
  }

  std::unique_ptr<THostDataBase> FirebirdTarget(const std::string& ddl) {
    auto host = MakeConnectedTestHost(TTestEngine::Firebird, Folder, "target");
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns a host.
    EXPECT_TRUE(host->HostExecSQL(ddl));
    return host;
  }
  static int64_t Count(THostDataBase& host, const std::string& table) {
    return host.HostGetIntegerFromSQL("select count(*) from " + table);
  }

  // Declared before the host, so it is destroyed after it, when the database inside the folder is
  // no longer in use.
  TTempDir Folder;
  std::unique_ptr<THostDataBase> Source;
};

TEST_F(DataPumpTest, ColumnsByPositionOrByNameIntoAnSQLiteTable) {
  auto target = MakeConnectedTestHost(TTestEngine::SQLite, Folder, "sqlitetarget");
  ASSERT_TRUE(target->HostExecSQL("create table T3 (X integer, Y varchar(10), Z integer)"));
  ASSERT_TRUE(target->HostExecSQL("create table T2 (P integer, Q integer)"));
  TKsQuery query(*target);

  // No target columns: every source column by position.
  query.PumpData(*Source, "select A, B, C from SRC where A <= 25", "T3", {}, {}, 0);
  // The statement built for the pump stays in the query afterwards. Its parameters are numbered
  // from 0 in target order, and without target columns the insert names none.
  EXPECT_EQ((std::vector<std::string>{"INSERT INTO T3", "Values (", ":Params0,", ":Params1,", ":Params2 )"}),
            query.GetSQL());
  EXPECT_EQ(25, Count(*target, "T3"));
  // Source row 25 has C = 250, and C is the third column, as Z is in T3.
  EXPECT_EQ(250, target->HostGetIntegerFromSQL("select Z from T3 where X = 25"));

  // Two target columns from a three-column select: the named source columns.
  query.PumpData(*Source, "select A, B, C from SRC where A <= 3", "T2", {"C", "A"}, {"P", "Q"}, 0);
  EXPECT_EQ(
      (std::vector<std::string>{"INSERT INTO T2", "( ", "P,", "Q ) ", "Values (", ":Params0,", ":Params1 )"}),
      query.GetSQL());
  // The source names C, A pair with P, Q in order, so source row 3 gives P = 30 and Q = 3, and 30
  // / 10 is 3. Taking the columns by position instead would put A into P and B into Q.
  EXPECT_EQ(3, target->HostGetIntegerFromSQL("select P from T2 where Q = 3") / 10);

  // The source count is that of the named columns, one here, not of the three columns the select
  // returns.
  EXPECT_EQ("Destination field count 2 must match source count 1", ErrorOf([&] {
              query.PumpData(*Source, "select A, B, C from SRC", "T2", {"C"}, {"P", "Q"}, 0);
            }));
  // Still the three rows of the pump before: the mismatch is found before a row is written.
  EXPECT_EQ(3, Count(*target, "T2"));

  // At most MaxRows rows; 0 is every row.
  ASSERT_TRUE(target->HostExecSQL("delete from T3"));
  query.PumpData(*Source, "select A, B, C from SRC where A <= 25", "T3", {}, {}, 10);
  EXPECT_EQ(10, Count(*target, "T3"));
  query.PumpData(*Source, "select A, B, C from SRC where A <= 25", "T3", {}, {}, 0);
  // The pump adds to what the table holds: the 10 rows of the limited run plus all 25 of this one.
  EXPECT_EQ(35, Count(*target, "T3"));
}

TEST_F(DataPumpTest, FirebirdCommitsEveryFiveHundredRowsAndAtTheEnd) {
  THostDataBase target;
  std::vector<int64_t> committed;
  const std::string file = Folder.File("watched.fdb");
  std::filesystem::copy_file(FirebirdTemplate(), file);
  // The factory must be in place before the host connects, since connecting is what asks for a
  // connection. It ignores the engine it is given and passes the same file to the watcher, so both
  // connections look at one database.
  target.SetConnectionFactory(
      [&](TDBEngine) { return std::make_unique<TCommitWatchingConnection>(file, "TGT", committed); });
  TDBConnectParams params;
  params.Database = file;
  ASSERT_TRUE(ConnectTestHost(target, TTestEngine::Firebird, params));
  ASSERT_TRUE(target.HostExecSQL("create table TGT (A integer, B varchar(10), C integer)"));
  committed.clear();

  TKsQuery query(target);
  query.PumpData(*Source, "select A, B, C from SRC order by A", "TGT", {}, {}, 0);
  // The 1200 rows make two full blocks of 500 and a rest of 200, so the last total shows the
  // commit at the end.
  EXPECT_EQ((std::vector<int64_t>{500, 1000, 1200}), committed);
  EXPECT_EQ(1200, Count(target, "TGT"));
}

TEST_F(DataPumpTest, RowsBeforeAFailureStayCommitted) {
  auto target = FirebirdTarget("create table UNIQ (A integer not null primary key, B varchar(10))");
  ASSERT_TRUE(Source->HostExecSQL("create table DUPS (A integer, B varchar(10))"));
  ASSERT_TRUE(Source->HostExecSQL("insert into DUPS values (1, 'one')"));
  ASSERT_TRUE(Source->HostExecSQL("insert into DUPS values (2, 'two')"));
  // Repeats key 1, so the third insert breaks the primary key after two good rows.
  ASSERT_TRUE(Source->HostExecSQL("insert into DUPS values (1, 'again')"));
  TKsQuery query(*target);
  const std::string error =
      ErrorOf([&] { query.PumpData(*Source, "select A, B from DUPS", "UNIQ", {}, {}, 0); });
  EXPECT_NE(std::string::npos, error.find("UNIQ")) << error;
  // Counted through a separate host, which sees committed rows only; the pump's own connection
  // could also count rows still pending.
  THostDataBase check;
  TDBConnectParams params;
  params.Database = Folder.File("target.fdb");
  ASSERT_TRUE(ConnectTestHost(check, TTestEngine::Firebird, params));
  EXPECT_EQ(2, Count(check, "UNIQ"));
}

// Hosts of the remote kind served by the in-process service.
class RemoteDataPumpTest : public DataPumpTest {
protected:
  void SetUp() override {
    // The base set-up comes first because it creates the source database that the INI entry below
    // points to.
    DataPumpTest::SetUp();
    setenv("QUORIN_PROGRAM_DIR", Folder.File("program").c_str(), 1);
    std::filesystem::create_directories(Folder.File("program"));
    SetRvnDataService(nullptr);
    Target = FirebirdTarget("create table TGT (A integer, B varchar(10), C integer)");
    TIniFile ini(Folder.File("program/RvnDataServer.INI"));
    // The key is the data name: a remote host whose DataName is "Source" is served from this
    // connection string.
    ini.WriteString(RvnDataServerSection, "Source",
                    "Provider=SQLite;Data Source=" + Folder.File("source.db"));
    ini.WriteString(RvnDataServerSection, "Target",
                    "Provider=Firebird;Data Source=" + Folder.File("target.fdb") + ";User ID=SYSDBA");
    for (auto [host, name] : {std::pair{&RemoteSource, "Source"}, std::pair{&RemoteTarget, "Target"}}) {
      host->Interface = dbiRemote;
      host->DataName = name;
      host->IntDBType = 4;
    }
    // Just the target is connected; the tests hand RemoteSource to the pump without connecting it.
    ASSERT_TRUE(RemoteTarget.Connect("", ""));
  }
  void TearDown() override {
    SetRvnDataService(nullptr);
    // Unset so that a later test does not look for its settings in this test's folder.
    unsetenv("QUORIN_PROGRAM_DIR");
  }

  std::unique_ptr<THostDataBase> Target;
  THostDataBase RemoteSource;
  THostDataBase RemoteTarget;
};

TEST_F(RemoteDataPumpTest, TheServiceCopiesBetweenItsDataNames) {
  TKsQuery query(RemoteTarget);
  query.PumpData(RemoteSource, "select A, B, C from SRC where A <= 25", "TGT", {}, {}, 10);
  EXPECT_EQ(10, RemoteTarget.HostGetIntegerFromSQL("select count(*) from TGT"));
  EXPECT_EQ("Destination field count 2 must match source count 1", ErrorOf([&] {
              query.PumpData(RemoteSource, "select A, B, C from SRC", "TGT", {"C"}, {"A", "C"}, 0);
            }));
  // A remote source feeds a local target too.
  TKsQuery local(*Target);
  local.PumpData(RemoteSource, "select A, B, C from SRC where A > 1190", "TGT", {}, {}, 0);
  // The 10 rows copied through the service plus rows 1191 to 1200 from this pump; the refused call
  // between them added none.
  EXPECT_EQ(20, Count(*Target, "TGT"));
}

// ---------------------------------------------------------------------------
// External data

class ExternalDataTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QUORIN_PROGRAM_DIR", Folder.File("program").c_str(), 1);
    std::filesystem::create_directories(Folder.File("program"));
    auto fake = std::make_unique<TFakeHostSystem>();
    // The script is shared with the fake and has to be fetched before the fake is moved into the
    // slots; through it the tests steer the fake and read what it received.
    Script = fake->Script;
    Params.Slots.Set<THostSystemInterface>(std::move(fake));
    Host = MakeConnectedTestHost(TTestEngine::SQLite, Folder, "host");
    SetPauseHook([this](int milliseconds) {
      // Recorded before OnWait runs, so the callback finds the current wait already counted.
      Waits.push_back(milliseconds);
      if (OnWait) OnWait();
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it must be gone before the fixture is.
    SetPauseHook(nullptr);
    unsetenv("QUORIN_PROGRAM_DIR");
  }

  TTempDir Folder;
  TQuorinParams Params;
  std::shared_ptr<TFakeHostScript> Script;
  std::unique_ptr<THostDataBase> Host;
  std::vector<int> Waits;
  std::function<void()> OnWait;
};

TEST_F(ExternalDataTest, PollsEverySecondUntilTheHostReportsTheEnd) {
  Script->ExternalStatuses = {0, 0, 1};
  TKsQuery query(*Host);
  query.RunExternalData("<Request/>");
  // Three statuses take three waits, so a wait also comes before the first status is read. 0 keeps
  // the loop going and 1 ends it.
  EXPECT_EQ((std::vector<int>{1000, 1000, 1000}), Waits);
  EXPECT_EQ(std::vector<std::string>{"<Request/>"}, Script->ExternalRequests);
  EXPECT_TRUE(Script->CancelledHandles.empty());
}

TEST_F(ExternalDataTest, FailuresAreWrappedWithTheRequest) {
  TKsQuery query(*Host);
  // Status 3 ends the request as failed, and the host's message becomes the middle line of the
  // error, between the fixed heading and the request text.
  Script->ExternalStatuses = {0, 3};
  Script->ExternalMessage = "No such extract";
  EXPECT_EQ("Error Getting external data :\r\nNo such extract\r\n<R/>",
            ErrorOf([&] { query.RunExternalData("<R/>"); }));
  Script->Fail("ExternalDataStatus", "host gone");
  EXPECT_EQ("Error Getting external data :\r\nExternalDataStatus Error: host gone\r\n<R/>",
            ErrorOf([&] { query.RunExternalData("<R/>"); }));
  Script->Fail("ExternalDataInit", "refused");
  EXPECT_EQ("Error Getting external data :\r\nExternalDataInit Error: refused\r\n<R/>",
            ErrorOf([&] { query.RunExternalData("<R/>"); }));
}

TEST_F(ExternalDataTest, ACancelIsPassedOnAndTheWaitAfterItIsBounded) {
  TIniFile(Folder.File("program/Installation.ini")).WriteString("Installation", "DataStepCancelWait", "5");
  TKsQuery query(*Host);
  // The host ends the request after the cancel: the step ends normally.
  Script->ExternalStatuses = {0, 0, 1};
  // Sets the cancel during the first wait and holds it through the later ones, as pressing cancel
  // once would.
  OnWait = [&] { query.Cancelled = Waits.size() >= 1; };
  query.RunExternalData("<R/>");
  // The flag is still set at the later polls, yet the host is told once.
  EXPECT_EQ(1u, Script->CancelledHandles.size());

  // A host that never ends the request: the step fails as cancelled after
  // five seconds of waits.
  Waits.clear();
  // Without this reset the second run would begin already cancelled.
  query.Cancelled = false;
  // The last status repeats once the list is used up, so a lone 0 never reports an end.
  Script->ExternalStatuses = {0};
  const std::string error = ErrorOf([&] { query.RunExternalData("<R/>"); });
  EXPECT_EQ("Error Getting external data :\r\nThe external data request was cancelled: no end was reported "
            "within 5 seconds of the cancel\r\n<R/>",
            error);
  // The script adds up over both runs: one cancel from each.
  EXPECT_EQ(2u, Script->CancelledHandles.size());
  // One wait in which the cancel is set, then five of a second each up to the limit.
  EXPECT_EQ(6u, Waits.size());

  // The local host system takes no requests, and says so.
  Params.Slots.Set<THostSystemInterface>(CreateHostSystemInterface(LocalHostSystemClassName, ""));
  // The query was made before the slot was changed and still meets the new host system, so the
  // interface is looked up at each run.
  EXPECT_EQ(
      "Error Getting external data :\r\nExternalDataInit Error: The local host system takes no external "
      "data requests\r\n<R/>",
      ErrorOf([&] { query.RunExternalData("<R/>"); }));
}

} // namespace
