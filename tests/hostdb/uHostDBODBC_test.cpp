// ADO hosts through ODBC on SQLite (and on SQL Server when QUORIN_MSSQL_DSN
// names one), and the SQL Server statements checked as text through a
// recording connection over SQLite.

#include "hostdb/uADOFuncs.h"
#include "tests/hostdb/ADOHostCases.h"

// Runs the shared host cases on SQLite and SQL Server through ODBC, then checks SQL Server
// statements without needing that server. For the second part the host is given a connection that
// passes its work to SQLite and logs the statements. SQLite refuses several of them, so those
// tests catch the error and look in the log for the exact text sent. The log belongs to the
// fixture and starts empty for each test.
INSTANTIATE_TEST_SUITE_P(Engines, HostDBTest,
                         ::testing::Values(TTestEngine::ODBCSQLite, TTestEngine::ODBCSQLServer),
                         [](const auto& info) { return TestEngineName(info.param); });
INSTANTIATE_TEST_SUITE_P(Engines, ADOHost,
                         ::testing::Values(TTestEngine::ODBCSQLite, TTestEngine::ODBCSQLServer),
                         [](const auto& info) { return TestEngineName(info.param); });

// No transaction is begun first, so SQLite itself refuses the commit. The host returns false and
// reports the failure once, with code 50, instead of throwing.
TEST_P(ADOHost, CommitRefusedByTheServerIsReported) {
  if (GetParam() != TTestEngine::ODBCSQLite) GTEST_SKIP() << "SQLite refuses a commit outside a transaction";
  EXPECT_FALSE(Host.HostCommitTransaction());
  EXPECT_FALSE(Host.InTransaction);
  ASSERT_EQ(1u, Reported.size());
  EXPECT_EQ(50, Reported[0].second);
  EXPECT_EQ(0u, Reported[0].first.find(
                    "HostCommitTransaction Error\r\nError running SQL\r\nCOMMIT TRANSACTION\r\n"))
      << Reported[0].first;
}

namespace {

// An ODBC connection to SQLite that calls itself SQL Server and records every
// statement it is given.
class TRecordingConnection : public TDBConnection {
public:
  // The log is held by reference and stays with the caller, so it can be read while the host owns
  // the connection.
  explicit TRecordingConnection(std::vector<std::string>& log)
      : FInner(CreateDBConnection(TDBEngine::ODBC)), FLog(log) {}
  TDBEngine Engine() const override { return TDBEngine::ODBC; }
  void Connect(const TDBConnectParams& params) override { FInner->Connect(params); }
  void Disconnect() override { FInner->Disconnect(); }
  bool Connected() const override { return FInner->Connected(); }
  void StartTransaction() override { FInner->StartTransaction(); }
  void Commit() override { FInner->Commit(); }
  void CommitRetaining() override { FInner->CommitRetaining(); }
  void Rollback() override { FInner->Rollback(); }
  bool InTransaction() const override { return FInner->InTransaction(); }
  // Logged before it runs, so a statement that SQLite refuses with an exception is still on
  // record.
  int64_t ExecSQL(const std::string& sql) override {
    FLog.push_back(sql);
    return FInner->ExecSQL(sql);
  }
  std::unique_ptr<TDBStatement> Prepare(const std::string& sql, bool paramCheck) override {
    FLog.push_back(sql);
    return FInner->Prepare(sql, paramCheck);
  }
  TFieldDefs DescribeTable(const std::string& name) override { return FInner->DescribeTable(name); }
  std::vector<std::string> GetTableNames() override { return FInner->GetTableNames(); }
  std::vector<std::string> GetViewNames() override { return FInner->GetViewNames(); }
  std::vector<std::string> GetProcedureNames() override { return FInner->GetProcedureNames(); }
  // This call has no SQL text of its own, so a marker with the procedure's name is logged in its
  // place; a test can then see which name was passed down.
  std::vector<TProcedureParam> GetProcedureParams(const std::string& name) override {
    FLog.push_back("SQLProcedureColumns " + name);
    return FInner->GetProcedureParams(name);
  }
  bool GetProcedureSource(const std::string& name, std::string& source) override {
    return FInner->GetProcedureSource(name, source);
  }
  bool GetViewSource(const std::string& name, std::string& source) override {
    return FInner->GetViewSource(name, source);
  }
  std::vector<TIndexDef> GetIndexes(const std::string& name) override { return FInner->GetIndexes(name); }
  // Only the version text is replaced; the other values are those of the SQLite database.
  TDatabaseInfo GetDatabaseInfo() override {
    TDatabaseInfo info = FInner->GetDatabaseInfo();
    info.Version = "Microsoft SQL Server 15.00.2000";
    return info;
  }
  void Cancel() override { FInner->Cancel(); }

private:
  std::unique_ptr<TDBConnection> FInner;
  std::vector<std::string>& FLog;
};

class SQLServerText : public ::testing::Test {
protected:
  void SetUp() override {
    Host.Interface = dbiADO;
    Host.IntDBType = 2;
    Host.ConnectionString = Database.Params().Database;
    // Has to be set before Connect. Whatever engine the host asks for, it gets a recording
    // connection that writes to this fixture's log.
    Host.SetConnectionFactory([this](TDBEngine) { return std::make_unique<TRecordingConnection>(Log); });
  }
  // Compares whole statements, so line breaks, spacing and letter case all have to match.
  bool Sent(const std::string& sql) const { return std::find(Log.begin(), Log.end(), sql) != Log.end(); }

  TTestDatabase Database{TTestEngine::ODBCSQLite};
  THostDataBase Host;
  std::vector<std::string> Log;
};

} // namespace

// Type 5 in place of the fixture's 2 makes the host send the language statement while connecting.
// SQLite refuses it, so Connect must throw and wrap the driver's error in its own message.
TEST_F(SQLServerText, BritishLanguageIsSetOnConnect) {
  Host.IntDBType = 5;
  try {
    Host.Connect("", "");
    ADD_FAILURE() << "SQLite accepted SET LANGUAGE";
  } catch (const Exception& e) {
    EXPECT_EQ(0u,
              e.Message().find("Unable to connect to ADO Host data : \r\nError running SQL\r\nSET LANGUAGE "
                               "'British'\r\n"))
        << e.Message();
  }
  EXPECT_TRUE(Sent("SET LANGUAGE 'British'"));
}

TEST_F(SQLServerText, ObjectLookUpInSysObjects) {
  ASSERT_TRUE(Host.Connect("", ""));
  // SQLite plays the catalogue table here.
  Host.HostExecSQL("create table sysobjects (xtype varchar(2), name varchar(128))");
  Host.HostExecSQL("insert into sysobjects values ('U', 'KSTT1')");
  // The brackets are taken off before the look-up: [KSTT1] is searched for as 'KSTT1'.
  EXPECT_TRUE(Host.HostTableExists("[KSTT1]"));
  EXPECT_TRUE(Sent("select count(*) from sysobjects\r\nwhere sysobjects.xtype = 'U'\r\nAND name = 'KSTT1'"));
  // The only row is of type 'U', so the same name asked for as type 'P' is not found.
  EXPECT_FALSE(ADOObjectExists("KSTT1", "P", Host.GetConnection()));
}

// A result of 0.0 means the version is unknown and is not kept as an answer, so two calls send the
// query twice.
TEST_F(SQLServerText, VersionIsAskedAgainUntilKnown) {
  ASSERT_TRUE(Host.Connect("", ""));
  EXPECT_EQ(0.0, Host.GetSQLServerVersion());
  EXPECT_EQ(0.0, Host.GetSQLServerVersion());
  EXPECT_EQ(2, std::count(Log.begin(), Log.end(), "select @@version"));
}

TEST_F(SQLServerText, ProcedureTextAndParametersFromTheConnection) {
  ASSERT_TRUE(Host.Connect("", ""));
  std::vector<std::string> lines{"old"};
  int inputs = 0, outputs = 0;
  // The ";1" is cut from the name before the query is built. The lines are emptied before the
  // failure, so the "old" text does not survive the exception.
  EXPECT_THROW(ADOGetStoredProcText("GET_NAME;1", lines, inputs, outputs, Host.GetConnection()), Exception);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(Sent("select OBJECT_DEFINITION(OBJECT_ID('GET_NAME'))"));
  std::vector<std::string> inputNames, inputTypes, outputNames, outputTypes;
  ADOGetProcedureParams(Host.GetConnection(), "GET_NAME;1", inputNames, inputTypes, outputNames, outputTypes);
  EXPECT_TRUE(Sent("SQLProcedureColumns GET_NAME"));
}

TEST_F(SQLServerText, TablesAreMadeWithDateTimesAndGranted) {
  ASSERT_TRUE(Host.Connect("", ""));
  // SQLite refuses the grant after making the table.
  const std::string message = [&] {
    try {
      Host.HostMakeTable("KSTT2", "ADDED date not null, ID integer");
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string();
  }();
  // The definition is put in upper case and its date type becomes DATETIME: "ADDED date not null"
  // is sent as "ADDED DATETIME NOT NULL".
  EXPECT_TRUE(Sent("CREATE TABLE KSTT2\r\n(ADDED DATETIME NOT NULL, ID INTEGER)"));
  EXPECT_TRUE(Sent("GRANT ALL ON KSTT2 TO PUBLIC"));
  EXPECT_EQ(0u, message.find("Error creating table\r\nGRANT ALL ON KSTT2 TO PUBLIC\r\n\r\n")) << message;
  // The check of a definition keeps an existing datetime as it is.
  EXPECT_TRUE(Host.HostPrepareTable("KSTT3", "SEEN datetime, ADDED date, ID int"));
  EXPECT_TRUE(Sent("CREATE TABLE KSTT3\r\n(SEEN DATETIME, ADDED DATETIME, ID INT)"));
}
