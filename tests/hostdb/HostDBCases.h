/*
 * Runs the same operations of THostDataBase on the engine given as the test parameter and compares
 * results, the leading text of failures and reported errors. SetUp turns the engine into an access
 * kind, fills the connection field that kind uses and connects; the cases ask IsBDE and IsADO
 * where the expected outcome differs. Failures arrive in two ways: statement calls throw, and
 * FailureOf turns the exception into text, while CreateDynamicDataset returns null and reports
 * through the session's hook into Reported.
 */
#pragma once
// Host database operations run against each engine through the access kind
// that reaches it: SQLite as a desktop (BDE) host, Firebird as an InterBase
// host, SQLite and PostgreSQL (and SQL Server when a DSN is given) through
// ODBC as ADO hosts. Each engine's test program instantiates these cases.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "tests/platform/DBTestEngines.h"

// Whatever is not named here counts as reached through ODBC, so an engine with a driver of its own
// needs its own case.
inline THostDBInterface AccessKindOf(TTestEngine engine) {
  switch (engine) {
  case TTestEngine::SQLite:
    return dbiBDE;
  case TTestEngine::Firebird:
    return dbiInterBase;
  default:
    return dbiADO;
  }
}

// A host of the engine's test database, connected.
class HostDBTest : public ::testing::TestWithParam<TTestEngine> {
protected:
  void SetUp() override {
    std::string reason;
    if (!TTestDatabase::Available(GetParam(), reason)) GTEST_SKIP() << reason;
    Session = std::make_unique<TQuorinParams>();
    Session->Services.ReportError = [this](const std::string& message, int code) {
      Reported.emplace_back(message, code);
    };
    Database = std::make_unique<TTestDatabase>(GetParam());
    Host.Interface = AccessKindOf(GetParam());
    // The field to fill follows the access kind: Alias for BDE, Database for InterBase and
    // ConnectionString for ADO.
    switch (GetParam()) {
    case TTestEngine::SQLite:
      Host.Alias = Database->Params().Database;
      Host.IntDBType = 4;
      break;
    case TTestEngine::Firebird:
      Host.Database = Database->Params().Database;
      Host.IntDBType = 1;
      break;
    case TTestEngine::ODBCPostgres: {
      // The test's own schema, made by a first connection, is the search path of the host's.
      Database->Connect();
      Host.ConnectionString = Database->Params().Database + "ConnSettings={set search_path to t" +
                              std::to_string(getpid()) + "};";
      Host.IntDBType = 0;
      break;
    }
    case TTestEngine::ODBCSQLServer:
      Host.ConnectionString = Database->Params().Database;
      Host.IntDBType = 2;
      break;
    default:
      Host.ConnectionString = Database->Params().Database;
      Host.IntDBType = 4;
      break;
    }
    ASSERT_TRUE(
        Host.Connect("SYSDBA", GetParam() == TTestEngine::Firebird ? FirebirdTestPassword() : "masterkey"));
    ASSERT_TRUE(Host.Connected());
  }

  // GoogleTest calls this after a skipped SetUp too, when Host was never connected and Session is
  // still null.
  void TearDown() override {
    Host.Disconnect();
    Session.reset();
  }

  bool IsBDE() const { return Host.Interface == dbiBDE; }
  bool IsIB() const { return Host.Interface == dbiInterBase; }
  bool IsADO() const { return Host.Interface == dbiADO; }

  // The message of the call's failure; empty when it did not fail.
  template <typename F> static std::string FailureOf(F&& call) {
    // A call that only returns false gives the same empty text as a success. The prefix checks in
    // the cases then fail, since find on an empty string does not return 0.
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::unique_ptr<TQuorinParams> Session;
  std::vector<std::pair<std::string, int>> Reported;
  std::unique_ptr<TTestDatabase> Database;
  // Declared last and so destroyed first, before the Database it connects to.
  THostDataBase Host;
};

TEST_P(HostDBTest, StatementsAndScalars) {
  ASSERT_TRUE(Host.HostMakeTable("KSTT1", "ID INTEGER, NAME VARCHAR(20)"));
  EXPECT_TRUE(Host.HostTableExists("KSTT1"));
  EXPECT_TRUE(Host.HostExecSQL("insert into KSTT1 (ID, NAME) values (3, 'a')"));
  EXPECT_TRUE(Host.HostExecSQL("insert into KSTT1 (ID, NAME) values (7, 'b')"));
  EXPECT_EQ(2, Host.HostGetIntegerFromSQL("select count(*) from KSTT1"));
  EXPECT_EQ(7, Host.GetMaxValue("ID", "KSTT1"));
  EXPECT_EQ(3, Host.HostGetValueFromSQL("select ID from KSTT1 where NAME = 'a'").AsInteger());

  // Empty results: 0 for integers; Null for values, except on desktop hosts,
  // whose value is read as an integer.
  EXPECT_EQ(0, Host.HostGetIntegerFromSQL("select ID from KSTT1 where ID = 99"));
  // The second argument is used as the text after FROM, so a condition can follow the table name.
  // The maximum of no rows is null, which comes back as 0.
  EXPECT_EQ(0, Host.GetMaxValue("ID", "KSTT1 where ID > 99"));
  const Variant none = Host.HostGetValueFromSQL("select ID from KSTT1 where ID = 99");
  if (IsBDE())
    EXPECT_EQ(0, none.AsInteger());
  else
    EXPECT_TRUE(none.IsNull());
}

TEST_P(HostDBTest, FailuresCarryTheRoutinesTextAndTheStatement) {
  const std::string sql = "insert into NOSUCHTABLE values (1)";
  const std::string message = FailureOf([&] { Host.HostExecSQL(sql); });
  // The spelling "Eror" is part of the desktop host's text and has to match exactly. That text
  // ends in one line break after the statement, the others in two.
  const std::string expected =
      IsBDE() ? "Eror running SQL\r\n" + sql + "\r\n" : "Error running SQL\r\n" + sql + "\r\n\r\n";
  EXPECT_EQ(0u, message.find(expected)) << message;
  // Something must follow the fixed part; it varies by engine, so only its presence is checked.
  EXPECT_GT(message.size(), expected.size());

  const std::string integer = FailureOf([&] { Host.HostGetIntegerFromSQL("select X from NOSUCHTABLE"); });
  // ADO hosts have their own heading for integer reads, while BDE and InterBase hosts share one.
  EXPECT_EQ(0u, integer.find(IsADO() ? "Error getting Integer\r\nselect X from NOSUCHTABLE\r\n\r\n"
                                     : "Error running SQL\r\nselect X from NOSUCHTABLE\r\n\r\n"))
      << integer;
}

TEST_P(HostDBTest, DropTable) {
  // Dropping a table that does not exist counts as success and reports nothing.
  EXPECT_TRUE(Host.HostDropTable("KSTT404"));
  ASSERT_TRUE(Host.HostMakeTable("KSTT2", "ID INTEGER"));
  EXPECT_TRUE(Host.HostDropTable("KSTT2"));
  EXPECT_FALSE(Host.HostTableExists("KSTT2"));
  EXPECT_TRUE(Reported.empty());
}

TEST_P(HostDBTest, TestSQL) {
  // Host-user lists are not in the database: nothing is run.
  EXPECT_TRUE(Host.HostTestSQL("select * from hostusers(1)"));
  ASSERT_TRUE(Host.HostMakeTable("KSTT3", "ID INTEGER"));
  EXPECT_TRUE(Host.HostTestSQL("select ID from KSTT3"));
  const std::string message = FailureOf([&] { Host.HostTestSQL("select ID from NOSUCHTABLE"); });
  EXPECT_EQ(0u, message.find(IsBDE() ? "Eror running SQL\r\n" : "Error testing SQL\r\n")) << message;
}

TEST_P(HostDBTest, MakeAndPrepareTables) {
  EXPECT_TRUE(Host.HostPrepareTable("KSTT4", "ID INTEGER, ADDED DATE"));
  // Preparing succeeds yet leaves no table of that name behind.
  EXPECT_FALSE(Host.HostTableExists("KSTT4"));
  EXPECT_TRUE(Host.HostMakeTempTable("KSTT5", "ID INTEGER, ADDED DATE"));
  EXPECT_TRUE(Host.HostTableExists("KSTT5"));
  EXPECT_TRUE(Host.HostExecSQL("insert into KSTT5 (ID) values (1)"));
  EXPECT_EQ(1, Host.HostGetIntegerFromSQL("select count(*) from KSTT5"));

  // The trailing comma makes the column list invalid, and the message shows it as sent, in the
  // parentheses that HostMakeTable adds.
  const std::string message = FailureOf([&] { Host.HostMakeTable("KSTT6", "ID INTEGER,"); });
  EXPECT_EQ(0u, message.find(IsBDE() ? "Error creating table KSTT6\r\nCREATE TABLE KSTT6\r\n(ID INTEGER,)\r\n"
                                     : "Error creating table\r\nCREATE TABLE KSTT6\r\n(ID INTEGER,)\r\n\r\n"))
      << message;
}

TEST_P(HostDBTest, DynamicDatasetIsUnopened) {
  ASSERT_TRUE(Host.HostMakeTable("KSTT7", "CODE VARCHAR(10)"));
  ASSERT_TRUE(Host.HostExecSQL("insert into KSTT7 (CODE) values ('G30')"));
  auto dataSet = Host.CreateDynamicDataset("select CODE from KSTT7");
  ASSERT_NE(nullptr, dataSet);
  EXPECT_FALSE(dataSet->GetActive());
  // The cast to a reference throws std::bad_cast if the dataset is of another type, so the test
  // fails here rather than on a null pointer.
  auto& statement = dynamic_cast<TDBStatement&>(*dataSet);
  statement.Open();
  EXPECT_EQ("G30", VarToStr(statement.FieldValue(0)));
  statement.Close();

  // A bad statement is found on creation, without Open, and gives null instead of an exception.
  EXPECT_EQ(nullptr, Host.CreateDynamicDataset("select CODE from NOSUCHTABLE"));
  // Exactly one entry also shows that the successful call above reported nothing, and the
  // assertion guards the indexing below.
  ASSERT_EQ(1u, Reported.size());
  EXPECT_EQ(48, Reported[0].second);
  EXPECT_EQ(0u, Reported[0].first.find("Dynamic SQL Help Error\r\n"));
}
