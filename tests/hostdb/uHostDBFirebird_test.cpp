// InterBase hosts on embedded Firebird: the shared operations, the commit
// rule, transactions, drops of tables in use, catalogue texts and statistics.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uIBFuncs.h"
#include "tests/hostdb/HostDBCases.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/FirebirdTestConnection.h"

INSTANTIATE_TEST_SUITE_P(Engines, HostDBTest, ::testing::Values(TTestEngine::Firebird),
                         [](const auto& info) { return TestEngineName(info.param); });

class IBHost : public HostDBTest {
protected:
  void SetUp() override {
    HostDBTest::SetUp();
    SetIBBaseLevel(0);
  }
  void TearDown() override {
    SetIBBaseLevel(0);
    HostDBTest::TearDown();
  }
  TDBConnection& Db() { return Host.GetConnection(); }
  int64_t Count(const std::string& table) {
    auto other = Database->Connect();
    auto query = other->OpenQuery("select count(*) from " + table);
    return query->FieldValue(0).AsInteger();
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, IBHost, ::testing::Values(TTestEngine::Firebird),
                         [](const auto& info) { return TestEngineName(info.param); });

TEST_P(IBHost, CommitRetainingKeepsTheTransactionOnCurrentServers) {
  EXPECT_LE(5, IBBaseLevel(Db()));
  ASSERT_TRUE(Host.HostMakeTable("KSTT1", "ID INTEGER"));
  ASSERT_TRUE(Host.HostExecSQL("insert into KSTT1 values (1)"));
  EXPECT_TRUE(Db().InTransaction());
  // Committed all the same: another connection sees the row.
  EXPECT_EQ(1, Count("KSTT1"));

  SetIBBaseLevel(4);
  ASSERT_TRUE(Host.HostExecSQL("insert into KSTT1 values (2)"));
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_EQ(2, Count("KSTT1"));
}

TEST_P(IBHost, Transactions) {
  ASSERT_TRUE(Host.HostMakeTable("KSTT2", "ID INTEGER"));
  ASSERT_TRUE(Host.HostBeginTransaction());
  EXPECT_TRUE(Host.InTransaction);
  Db().ExecSQL("insert into KSTT2 values (1)");
  ASSERT_TRUE(Host.HostRollbackTransaction());
  EXPECT_FALSE(Host.InTransaction);
  EXPECT_EQ(0, Count("KSTT2"));

  ASSERT_TRUE(Host.HostBeginTransaction());
  Db().ExecSQL("insert into KSTT2 values (2)");
  ASSERT_TRUE(Host.HostCommitTransaction());
  EXPECT_FALSE(Host.InTransaction);
  EXPECT_TRUE(Db().InTransaction()); // commit-retaining
  EXPECT_EQ(1, Count("KSTT2"));
  EXPECT_TRUE(Reported.empty());
}

TEST_P(IBHost, DropOfATableInUseIsFalse) {
  ASSERT_TRUE(Host.HostMakeTable("KSTT3", "ID INTEGER"));
  auto other = Database->Connect();
  other->StartTransaction();
  auto query = other->OpenQuery("select * from KSTT3");
  EXPECT_FALSE(IBDropTable("KSTT3", Db()));
  EXPECT_FALSE(Db().InTransaction());
  // A prepared statement keeps its table in use until it is freed.
  query.reset();
  other->Disconnect();
  EXPECT_TRUE(IBDropTable("KSTT3", Db()));
  EXPECT_FALSE(IBTableExists("KSTT3", Db()));
  // A table that is not there is dropped, and the drop's transaction ends.
  EXPECT_TRUE(IBDropTable("KSTT3", Db()));
  EXPECT_FALSE(Db().InTransaction());
}

// A process killed while it drops a table, at each of the drop's writes to
// the database file in turn (strace makes the kill at the Nth write): the
// engine frees the table's pages and forgets their list before the drop's
// transaction commits, so a kill in between leaves the table in the
// catalogue with no pages. The next drop removes what is left all the same,
// and validation finds no damage, whatever the write the kill came at.
namespace {

constexpr const char* KilledDropTable = "KSKILLED";

// A table of a few hundred pages with an index, as a run's tables are.
void MakeTableToDrop(const std::string& file) {
  std::filesystem::copy_file(FirebirdTemplate(), file);
  auto db = ConnectFirebirdTestFile(file);
  db->StartTransaction();
  db->ExecSQL(std::string("CREATE TABLE ") + KilledDropTable + " (ID INTEGER, NAME VARCHAR(200))");
  db->Commit();
  db->StartTransaction();
  db->ExecSQL(std::string("CREATE INDEX IXKILLED ON ") + KilledDropTable + " (ID)");
  db->Commit();
  db->StartTransaction();
  db->ExecSQL(std::string("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 2000) DO BEGIN "
                          "INSERT INTO ") +
              KilledDropTable + " VALUES (:I, LPAD('', 200, 'x')); I = I + 1; END END");
  db->Commit();
  db->Disconnect();
}

std::string RunCaptured(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe))
      output.append(buffer, got);
    pclose(pipe);
  }
  return output;
}

std::string Quoted(const std::string& text) {
  return "'" + ReplaceAll(text, "'", "'\\''") + "'";
}

} // namespace

// The child of the test below: drops the table in the file that
// QUORIN_KILLED_DROP names by IBDropTable, and stops.
TEST(IBKilledDrop, Child) {
  const std::string file = EnvValue("QUORIN_KILLED_DROP");
  if (file.empty()) GTEST_SKIP() << "run by IBKilledDrop.ADropKilledAtAnyWriteLeavesATableTheNextDropRemoves";
  auto db = ConnectFirebirdTestFile(file);
  EXPECT_TRUE(IBDropTable(KilledDropTable, *db));
}

TEST(IBKilledDrop, ADropKilledAtAnyWriteLeavesATableTheNextDropRemoves) {
  if (FirebirdTestsUseServer()) GTEST_SKIP() << "kills a process of the embedded engine";
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
  TTempDir folder;
  const std::string prepared = folder.File("prepared.fdb"), file = folder.File("killed.fdb");
  MakeTableToDrop(prepared);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  int kills = 0;
  for (int write = 1; write < 200; ++write) {
    SCOPED_TRACE("killed at write " + std::to_string(write));
    std::filesystem::remove(file);
    std::filesystem::copy_file(prepared, file);
    const int status =
        std::system(("strace -f -qq -o /dev/null -P " + Quoted(file) +
                     " -e trace=pwrite64 -e inject=pwrite64:signal=KILL:when=" + std::to_string(write) +
                     " env QUORIN_KILLED_DROP=" + Quoted(file) + " " + Quoted(self) +
                     " --gtest_filter=IBKilledDrop.Child > /dev/null 2>&1")
                        .c_str());
    // The drop completed before the write counted: every kill point is passed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    ++kills;
    auto db = ConnectFirebirdTestFile(file);
    EXPECT_TRUE(IBDropTable(KilledDropTable, *db));
    EXPECT_FALSE(IBTableExists(KilledDropTable, *db));
    db->Disconnect();
    // No page of the file is of a kind other than its references say, and
    // none is lost to a table that no longer has its list of pages. (Pages
    // the killed process had taken and not yet linked are warnings, orphans
    // that validation gives back. A kill at one write of the table's commit
    // leaves a system index one entry short, "index page errors", which the
    // engine alone makes and only a backup and restore rebuilds.)
    const std::string validation =
        RunCaptured("gfix -v -full -user " + Quoted(FirebirdTestUser()) + " " + Quoted(file));
    for (const char* fault : {"wrong page type", "database page errors", "data page errors",
                              "pointer page errors", "record level errors"})
      EXPECT_EQ(std::string::npos, validation.find(fault)) << validation;
    if (HasFailure()) break;
  }
  // The drop writes a few dozen pages: each was a kill point.
  EXPECT_LT(5, kills);
}

// Rows changed in a table give the engine garbage to collect; on a server its
// collector holds the table until a drop waits for it.
TEST_P(IBHost, ATableWhoseRowsChangedDropsAtOnce) {
  ASSERT_TRUE(Host.HostMakeTable("KSTT10", "ID INTEGER"));
  for (int i = 1; i <= 20; ++i)
    ASSERT_TRUE(Host.HostExecSQL("insert into KSTT10 values (" + IntToStr(i) + ")"));
  ASSERT_TRUE(Host.HostExecSQL("update KSTT10 set ID = ID + 100"));
  ASSERT_TRUE(Host.HostExecSQL("delete from KSTT10 where ID > 110"));
  EXPECT_EQ(10, Host.HostGetIntegerFromSQL("select count(*) from KSTT10"));
  EXPECT_TRUE(IBDropTable("KSTT10", Db()));
  EXPECT_FALSE(IBTableExists("KSTT10", Db()));
}

// Connections making tables at the same moment meet on the engine's
// catalogue, and the later commits are refused and tried again: every table
// made is whole all the same, with its record format, and takes a row naming
// its columns from its own connection and from another.
TEST_P(IBHost, TablesMadeByConnectionsAtOnceAreWhole) {
  constexpr int Connections = 6, TablesEach = 20;
  std::vector<std::unique_ptr<TDBConnection>> connections;
  for (int c = 0; c < Connections; ++c)
    connections.push_back(Database->Connect());
  auto tableName = [](int c, int t) { return "KSTTW" + IntToStr(c) + "_" + IntToStr(t); };
  std::vector<std::string> failures(Connections);
  std::vector<std::thread> threads;
  for (int c = 0; c < Connections; ++c)
    threads.emplace_back([&, c] {
      try {
        for (int t = 1; t <= TablesEach; ++t) {
          IBMakeTable(tableName(c, t), "INDICATOR VARCHAR(40), PATIENTS INTEGER", *connections[c]);
          IBExecSQL("insert into " + tableName(c, t) + " (INDICATOR, PATIENTS) values ('Asthma', 1)",
                    *connections[c]);
        }
      } catch (const std::exception& e) {
        failures[c] = e.what();
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  for (const std::string& failure : failures)
    EXPECT_EQ("", failure);

  auto other = Database->Connect();
  EXPECT_EQ(0, FirstIntegerOf("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME starting with "
                              "'KSTTW' and RDB$FORMAT is null",
                              *other));
  other->StartTransaction();
  for (int c = 0; c < Connections; ++c)
    for (int t = 1; t <= TablesEach; ++t) {
      SCOPED_TRACE(tableName(c, t));
      other->ExecSQL("insert into " + tableName(c, t) + " (INDICATOR, PATIENTS) values ('COPD', 2)");
      EXPECT_EQ(3, FirstIntegerOf("select sum(PATIENTS) from " + tableName(c, t), *other));
    }
  other->Commit();
}

TEST_P(IBHost, DateTimeColumnsBecomeDates) {
  ASSERT_TRUE(Host.HostMakeTable("KSTT4", "ID INTEGER, ADDED datetime"));
  EXPECT_EQ(ftDate, Db().DescribeTable("KSTT4").at(1).DataType);
  EXPECT_TRUE(Host.HostPrepareTable("KSTT5", "ADDED datetime"));
  const std::string message = FailureOf([&] { IBMakeTempTable("KSTT6", "ID BADTYPE", Db()); });
  EXPECT_EQ(0u, message.find("Unable to create  temp table\r\nCREATE TABLE KSTT6\r\n(ID BADTYPE)\r\n\r\n"))
      << message;
  const std::string prepare = FailureOf([&] { IBPrepareTable("KSTT6", "ID INTEGER,", Db()); });
  EXPECT_EQ(0u, prepare.find("Error preparing temp tableCREATE TABLE KSTT6\r\n(ID INTEGER,)\r\n\r\n"))
      << prepare;
}

TEST_P(IBHost, TestSQLRollsBack) {
  ASSERT_TRUE(Host.HostMakeTable("KSTT7", "ID INTEGER"));
  EXPECT_TRUE(Host.HostTestSQL("select ID from KSTT7"));
  EXPECT_FALSE(Db().InTransaction());
}

TEST_P(IBHost, ProcedureSourceAndParameters) {
  // Lengths are in bytes: single-byte texts keep the length in characters.
  Db().ExecSQL("create procedure GET_NAME (CODE varchar(10) character set WIN1252, N integer) returns (NAME "
               "varchar(30) character set NONE) as "
               "begin NAME = CODE; suspend; end");
  std::vector<std::string> source;
  int inputs = 0, outputs = 0;
  ASSERT_TRUE(IBGetStoredProcSource("GET_NAME", source, inputs, outputs, Db()));
  EXPECT_EQ(2, inputs);
  EXPECT_EQ(1, outputs);
  ASSERT_EQ(1u, source.size());
  EXPECT_EQ("begin NAME = CODE; suspend; end", source[0]);
  EXPECT_FALSE(IBGetStoredProcSource("NO_SUCH", source, inputs, outputs, Db()));

  std::vector<std::string> inputNames, inputTypes, outputNames, outputTypes;
  ASSERT_TRUE(IBGetProcedureParams(Db(), "GET_NAME", inputNames, inputTypes, outputNames, outputTypes));
  EXPECT_EQ((std::vector<std::string>{"CODE", "N"}), inputNames);
  EXPECT_EQ((std::vector<std::string>{"VARYING (10)", "LONG"}), inputTypes);
  EXPECT_EQ((std::vector<std::string>{"NAME"}), outputNames);
  EXPECT_EQ((std::vector<std::string>{"VARYING (30)"}), outputTypes);
  EXPECT_FALSE(IBGetProcedureParams(Db(), "NO_SUCH", inputNames, inputTypes, outputNames, outputTypes));
  EXPECT_TRUE(inputNames.empty());
}

TEST_P(IBHost, DatabaseStatistics) {
  ASSERT_TRUE(Host.HostMakeTable("KSTT8", "ID INTEGER"));
  ASSERT_TRUE(Host.HostExecSQL("insert into KSTT8 values (1)"));
  std::vector<std::string> lines;
  // The counters may move between two reads of them (a server in SuperClassic
  // mode reads pages into the connection's own cache to answer).
  const TDatabaseInfo before = Db().GetDatabaseInfo();
  GetIBDatabaseInfo(Db(), lines, {ibiAll});
  const TDatabaseInfo info = Db().GetDatabaseInfo();
  auto has = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  auto counter = [&lines](const std::string& name) -> int64_t {
    for (const std::string& line : lines)
      if (line.rfind(name + " = ", 0) == 0) return StrToIntDef(line.substr(name.size() + 3), -1);
    return -1;
  };
  EXPECT_TRUE(has("Base Level = " + IntToStr(info.BaseLevel)));
  EXPECT_TRUE(has("Page Size = " + IntToStr(info.PageSize)));
  for (const char* name : {"Reads", "Writes"}) {
    const int64_t value = counter(name);
    const bool reads = std::string(name) == "Reads";
    EXPECT_LE(reads ? before.Reads : before.Writes, value) << name;
    EXPECT_GE(reads ? info.Reads : info.Writes, value) << name;
  }
  EXPECT_TRUE(has("ATTACHED USERS"));
  EXPECT_EQ(0u, lines.at(0).find("Pages Allocated = "));
  EXPECT_EQ(0u, lines.back().find("Writes = "));

  GetIBDatabaseInfo(Db(), lines, {ibiPageSize, ibiUserNames});
  ASSERT_LE(2u, lines.size());
  EXPECT_EQ("Page Size = " + IntToStr(info.PageSize), lines[0]);
  EXPECT_EQ("ATTACHED USERS", lines[1]);
}

TEST_P(IBHost, CredentialsAndCharacterSet) {
  // The embedded engine takes any login; the server's real logins are tested
  // by the server login tests.
  if (FirebirdTestsUseServer()) GTEST_SKIP() << "a server checks the logins";
  struct Case {
    const char* HostLogin;
    bool KestrinISC4;
    const char* CharSet;
    std::vector<std::string> Expected;
  };
  const Case cases[] = {
      {"HOSTUSER", true, " none ", {"USER_NAME=HOSTUSER", "PASSWORD=hostpw"}},
      {"", true, "None", {"USER_NAME=quorin", "PASSWORD=ibpw"}},
      {"", false, "WIN1252", {"USER_NAME=GIVEN", "PASSWORD=givenpw", "lc_ctype=WIN1252"}},
  };
  Session->IBLogin = "quorin";
  Session->IBPassword = "ibpw";
  for (const Case& c : cases) {
    Host.Login = c.HostLogin;
    Host.Password = "hostpw";
    Host.CharSet = c.CharSet;
    Session->KestrinISC4 = c.KestrinISC4;
    ASSERT_TRUE(Host.Connect("GIVEN", "givenpw"));
    EXPECT_EQ(c.Expected, Host.GetIBParams());
  }
}
