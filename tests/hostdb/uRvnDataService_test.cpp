// The remote data-service client: its connected state and texts, the loader
// of service plug-ins, and the in-process service over SQLite databases
// reached through remote hosts.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "foundation/ksIniFiles.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsCalcColumns.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uRvnDataService.h"
#include "hostdb/uRvnLocalDataService.h"
#include "platform/db/ksClientDataSet.h"
#include "tests/platform/DBTestEngines.h"
#include "tests/support/TestSupport.h"

namespace {

// The text for a call that raises nothing is not empty, so it cannot be mistaken for an exception
// with an empty message. Only exceptions derived from std::exception are turned into text.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A program folder of its own, with the installation's settings and the data
// service's INI; the client starts afresh and is reset afterwards.
class RemoteServiceTest : public ::testing::Test {
protected:
  // The client and the environment are shared by the whole process. The folders are set first and
  // the client is dropped last, so the next use makes one that finds this test's folders.
  void SetUp() override {
    setenv("QUORIN_PROGRAM_DIR", Folder.File("program").c_str(), 1);
    setenv("QUORIN_LIB_DIR", QUORIN_TEST_PLUGIN_DIR, 1);
    std::filesystem::create_directories(Folder.File("program"));
    SetRvnDataService(nullptr);
  }
  // The client goes before the folder variables it was working with are removed.
  void TearDown() override {
    SetRvnDataService(nullptr);
    unsetenv("QUORIN_PROGRAM_DIR");
    unsetenv("QUORIN_LIB_DIR");
  }

  // The setting is read when the client loads a service, so it must be written before Connect. A
  // client that still has a service loaded needs a Disconnect first.
  void SetServiceSetting(const std::string& value) {
    TIniFile ini(Folder.File("program/Installation.ini"));
    ini.WriteString("Installation", RemoteServiceSetting, value);
  }
  void ServeDataName(const std::string& dataName, const std::string& connectionString) {
    TIniFile ini(Folder.File("program/RvnDataServer.INI"));
    ini.WriteString(RvnDataServerSection, dataName, connectionString);
  }

  TTempDir Folder;
};

TEST_F(RemoteServiceTest, EveryOperationNeedsAConnectedService) {
  TRvnServiceClient& client = RvnDataService();
  TClientDataSet rows;
  std::vector<std::string> names;
  std::string text;
  Variant value;
  // The arguments are dummies, because the check for a connected service comes before they are
  // used. A new client operation needs its own entry here to be covered.
  const std::vector<std::function<void()>> operations = {
      [&] { client.GetDatasetEx("D", "select 1", "A", 1, 4, {}, rows); },
      [&] { client.GetLimitedDataset("D", "T", rows, 20); },
      [&] { client.ExecSQL("D", "delete from T"); },
      [&] { client.ExecSQLEx("D", "select 1", "insert into T", "A", 1, 4, {}); },
      [&] { client.TableExists("D", "T"); },
      [&] { client.TestSQL("D", "select 1"); },
      [&] { client.GetTableNames("D", names); },
      [&] { client.GetProcedureNames("D", names); },
      [&] { client.GetViewNames("D", names); },
      [&] { client.MakeTable("D", "T", "(A integer)"); },
      [&] { client.PrepareTable("D", "T", "(A integer)"); },
      [&] { client.ReadBinaryBlobToFile("D", "T", "K", "1", "B", "f"); },
      [&] { client.ReadTextBlob("D", "T", "K", "1", "B", text); },
      [&] { client.ReadTextBlobToFile("D", "T", "K", "1", "B", "f"); },
      [&] { client.GetIntegerFromSQL("D", "select 1"); },
      [&] { client.GetValueFromSQL("D", "select 1", value); },
      [&] { client.GetDBNames(names); },
      [&] { client.WriteBinaryBlobFromFile("D", "T", "K", "1", "B", "f"); },
      [&] { client.WriteTextBlob("D", "T", "K", "1", "B", "x"); },
      [&] { client.WriteTextBlobFromFile("D", "T", "K", "1", "B", "f"); },
      [&] { client.PumpData("D", "E", "select 1", "T", {}, {}, 0); },
      [&] { client.ExternalDataInit("D", "cs", "user", "pw", "<R/>"); },
      [&] { client.ExternalDataStatus(1, text); },
      [&] { client.ExternalDataCancel(1); },
      [&] { client.GetMSCatalogName("D", text); },
      [&] { client.GetStoredProcText("D", "P", text); },
      [&] { client.BespokeDataInit("C", "S", "D", "cs", "<R/>"); },
      [&] { client.BespokeDataStatus(1, text); },
      [&] { client.BespokeDataCancel(1); },
  };
  for (std::size_t i = 0; i < operations.size(); ++i)
    EXPECT_EQ(RemoteUninitialisedText, ErrorOf(operations[i])) << "operation " << i;
  // GetDataset stands apart from the list because it answers with a different text.
  EXPECT_EQ(RemoteNotLoadedText, ErrorOf([&] { client.GetDataset("D", "select 1", rows); }));
  EXPECT_FALSE(client.Connected());
  // Disconnecting a client that never connected does nothing.
  client.Disconnect();
  EXPECT_FALSE(client.Loaded());
}

TEST_F(RemoteServiceTest, APlugInFromTheInstallationFolderServesAfterAGoodConnect) {
  SetServiceSetting("RemoteServicePlugin.so");
  TRvnServiceClient& client = RvnDataService();
  // The last Connect decides the state of every remote host.
  EXPECT_FALSE(client.Connect("bad"));
  // The plug-in is in memory but the connection was refused. Loaded and Connected are separate
  // states, and operations need the second.
  EXPECT_TRUE(client.Loaded());
  EXPECT_EQ(RemoteUninitialisedText, ErrorOf([&] { client.GetIntegerFromSQL("Practice", "abc"); }));
  EXPECT_TRUE(client.Connect("good"));
  EXPECT_TRUE(RvnDataServiceConnected());
  // The test plug-in's answer matches the length of the text it is sent: 3 for "abc" here and 1
  // for "x" at the end.
  EXPECT_EQ(3, client.GetIntegerFromSQL("Practice", "abc"));
  // The service's own failures pass through unchanged.
  EXPECT_EQ("The service refused: drop table T",
            ErrorOf([&] { client.ExecSQL("Practice", "drop table T"); }));
  // A failed Connect also ends the good connection made before it; the old one is not kept.
  EXPECT_FALSE(client.Connect("bad"));
  EXPECT_EQ(RemoteUninitialisedText, ErrorOf([&] { client.GetIntegerFromSQL("Practice", "abc"); }));

  EXPECT_TRUE(client.Connect("good"));
  // Disconnecting unloads the plug-in as well, so the next Connect reads the setting again and can
  // load from another place.
  client.Disconnect();
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.Loaded());
  EXPECT_EQ(RemoteUninitialisedText, ErrorOf([&] { client.GetIntegerFromSQL("Practice", "abc"); }));

  // An absolute path is taken as it stands.
  SetServiceSetting(std::string(QUORIN_TEST_PLUGIN_DIR) + "/RemoteServicePlugin.so");
  // The library folder now points to a place without the plug-in, so the load can succeed only
  // through the absolute path.
  setenv("QUORIN_LIB_DIR", Folder.File("empty").c_str(), 1);
  EXPECT_TRUE(client.Connect("good"));
  EXPECT_EQ(1, client.GetIntegerFromSQL("Practice", "x"));
}

TEST_F(RemoteServiceTest, LoadAndBindFailuresGiveTheirTexts) {
  const std::string loadError = std::string(RemoteLoadErrorText) + "\r\n";
  // The client is dropped before each attempt, so the setting is read anew and no earlier plug-in
  // or failure has a part in the result.
  auto connectError = [](const std::string& setting) {
    SetRvnDataService(nullptr);
    TIniFile ini(std::string(getenv("QUORIN_PROGRAM_DIR")) + "/Installation.ini");
    ini.WriteString("Installation", RemoteServiceSetting, setting);
    return ErrorOf([] { RvnDataService().Connect("good"); });
  };
  const std::string missing = connectError("Missing.so");
  // The message has a fixed order: the general load error, a line break, the cause, and then
  // details that vary. Only the fixed beginning is compared, with the file's name looked for
  // separately.
  EXPECT_EQ(0u, missing.find(loadError + RemoteLibraryNotFoundText)) << missing;
  EXPECT_NE(std::string::npos, missing.find("Missing.so")) << missing;

  const std::string noEntry = connectError("NoEntryPlugin.so");
  // This file is found and loaded but does not export the entry point, so the cause differs from a
  // missing file and the text names the entry, RvnIF.
  EXPECT_EQ(0u, noEntry.find(loadError + RemoteEntryNotFoundText)) << noEntry;
  EXPECT_NE(std::string::npos, noEntry.find("RvnIF")) << noEntry;

  // Only the installation's folder or an absolute path: a library that the
  // search path would find, or a relative path, is never loaded.
  const std::string searchPath = connectError("libc.so.6");
  EXPECT_EQ(0u, searchPath.find(loadError + RemoteLibraryNotFoundText)) << searchPath;
  // The plug-in's own name would load from the library folder. With a folder in front it is
  // neither a plain file name nor an absolute path and is refused.
  const std::string relative = connectError("plugins/RemoteServicePlugin.so");
  EXPECT_EQ(loadError + RemoteLibraryNotFoundText +
                "'plugins/RemoteServicePlugin.so' is neither a file of the installation's library folder nor "
                "an absolute path",
            relative);
  EXPECT_FALSE(RvnDataService().Loaded());
  EXPECT_FALSE(RvnDataServiceConnected());
}

// Remote hosts served in this process from the databases that
// "RvnDataServer.INI" names.
class InProcessServiceTest : public RemoteServiceTest {
protected:
  // The base class makes the program folder first, because the service's INI is written into it.
  // Connecting is left to the tests, so that one of them can remove the INI beforehand.
  void SetUp() override {
    RemoteServiceTest::SetUp();
    // The data name leads to the test database: the host sends only "Practice", and the service
    // finds the connection string under that name in its INI.
    ServeDataName("Practice", "Provider=SQLite;Data Source=" + Database.Params().Database);
    Host.Interface = dbiRemote;
    Host.IntDBType = 4;
    Host.DataName = "Practice";
    // This address selects the service inside the process, so no plug-in setting is written for
    // these tests.
    Host.RemoteURL = "inproc";
  }

  // Made with the fixture, so its file name is known when SetUp writes it into the INI.
  TTestDatabase Database{TTestEngine::SQLite};
  THostDataBase Host;
};

TEST_F(InProcessServiceTest, AMissingINIFailsTheConnect) {
  std::filesystem::remove(Folder.File("program/RvnDataServer.INI"));
  // A missing INI makes Connect raise an error rather than return false, so the call is wrapped to
  // get its text.
  const std::string error = ErrorOf([&] { Host.Connect("", ""); });
  EXPECT_EQ(0u, error.find("Error loading Rvn Data Service\r\nThe data service has no RvnDataServer.INI: "))
      << error;
  EXPECT_FALSE(Host.Connected());
}

TEST_F(InProcessServiceTest, StatementsTablesAndBlobsRunOnTheDatabaseOfTheDataName) {
  ASSERT_TRUE(Host.Connect("", ""));
  EXPECT_TRUE(Host.Connected());
  ASSERT_TRUE(Host.HostMakeTable("PATS", "ID integer, NAME varchar(20), NOTES blob"));
  EXPECT_TRUE(Host.HostTableExists("PATS"));
  EXPECT_FALSE(Host.HostTableExists("NOSUCH"));
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(Host.HostExecSQL("insert into PATS (ID, NAME) values (" + std::to_string(i) + ", 'n" +
                                 std::to_string(i) + "')"));
  EXPECT_EQ(3, Host.HostGetIntegerFromSQL("select count(*) from PATS"));
  EXPECT_EQ(2, Host.HostGetValueFromSQL("select ID from PATS where NAME = 'n2'").AsInteger());
  EXPECT_TRUE(Host.HostTestSQL("select ID from PATS"));

  // A statement's rows arrive in a client dataset.
  TKsQuery query(Host);
  query.SetSQL({"select ID, NAME from PATS order by ID"});
  query.Open();
  ASSERT_EQ(3, query.GetRecordCount());
  // The name is compared in capitals, so the check does not depend on the case in which the text
  // arrives.
  EXPECT_EQ("N1", UpperCase(VarToStr(query.FieldByName("NAME"))));

  TRvnServiceClient& client = RvnDataService();
  TClientDataSet limited;
  // The table has three rows and the limit is 2, so the limit is what ends the reading.
  client.GetLimitedDataset("Practice", "PATS", limited, 2);
  EXPECT_EQ(2, limited.RecordCount());
  std::vector<std::string> names;
  // The data name is found in small letters although the INI has "Practice".
  client.GetTableNames("practice", names);
  EXPECT_NE(names.end(), std::find_if(names.begin(), names.end(),
                                      [](const std::string& n) { return SameText(n, "PATS"); }));
  // The vector still holds the table names from before. The exact comparison shows that the call
  // replaces the contents instead of adding to them.
  client.GetDBNames(names);
  EXPECT_EQ(std::vector<std::string>{"Practice"}, names);
  // The text starts as "x", so the empty result proves that the call wrote to it.
  std::string catalog = "x";
  client.GetMSCatalogName("Practice", catalog);
  EXPECT_EQ("", catalog);

  ASSERT_TRUE(Host.HostWriteTextBlob("PATS", "ID", "2", "NOTES", "first note"));
  std::string text;
  Host.HostReadTextBlob("PATS", "ID", "2", "NOTES", text);
  EXPECT_EQ("first note", text);
  // The length is given because the first byte is zero and a plain C string would end there.
  // Reading back the same three bytes shows that nothing is cut off at the zero.
  WriteFileBytes(Folder.File("in.bin"), std::string("\0\1\2", 3));
  ASSERT_TRUE(Host.HostWriteBinaryBlobFromFile("PATS", "ID", "3", "NOTES", Folder.File("in.bin")));
  ASSERT_TRUE(Host.HostReadBinaryBlobToFile("PATS", "ID", "3", "NOTES", Folder.File("out.bin")));
  EXPECT_EQ(std::string("\0\1\2", 3), ReadFileBytes(Folder.File("out.bin")));

  ASSERT_TRUE(Host.HostDropTable("PATS"));
  EXPECT_FALSE(Host.HostTableExists("PATS"));

  // A data name the INI does not list.
  EXPECT_EQ("Data name 'Other' is not served by RvnDataServer.INI",
            ErrorOf([&] { client.ExecSQL("Other", "select 1"); }));
}

// While the session's user lacks the right to alter metadata the databases
// the service serves refuse every change of their schema but the program's
// own table work, whichever operation carries the statement.
TEST_F(InProcessServiceTest, AUserWithoutTheRightChangesOnlyTheTablesTheProgramMakes) {
  // The table is made directly on the database, past the service and before the guard is on, so
  // that there is something to protect.
  Database.Connect()->ExecScript("create table CANARY (ID integer); insert into CANARY (ID) values (1);");
  ASSERT_TRUE(Host.Connect("", ""));
  SetLocalServiceMetadataGuarded(true);
  // The guard is a setting of the process and would reach later tests. The destructor switches it
  // off even when a failed assertion leaves the test early.
  struct TReset {
    ~TReset() { SetLocalServiceMetadataGuarded(false); }
  } reset;
  const std::string copy = Folder.File("copy.db");
  TRvnServiceClient& client = RvnDataService();
  // Three ways to send a statement: as a command, as a query for rows and as a test of its syntax.
  // The guard has to hold on each of them.
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> operations = {
      {"ExecSQL", [&](const std::string& sql) { Host.HostExecSQL(sql); }},
      {"GetDataset",
       [&](const std::string& sql) {
         TClientDataSet rows;
         client.GetDataset("Practice", sql, rows);
       }},
      {"TestSQL", [&](const std::string& sql) { client.TestSQL("Practice", sql); }},
  };
  // Each of the three operations gets each of the five statements. Two of them carry INSERT or
  // UPDATE in a comment, so a check that only looks for such words would let them pass. KSTT8 is
  // named like the program's temporary tables, yet a plain CREATE TABLE for it is refused: the
  // name alone gives no right.
  for (const auto& [operation, call] : operations)
    for (const std::string& sql :
         {std::string("drop table CANARY"), "vacuum into '" + copy + "' /* INSERT */",
          std::string("create trigger T after insert on CANARY begin delete from CANARY; end"),
          std::string("alter table CANARY rename to GONE -- UPDATE"),
          std::string("create table KSTT8 (ID integer)")}) {
      SCOPED_TRACE(operation + ": " + sql);
      const std::string error = ErrorOf([&] { call(sql); });
      EXPECT_NE(std::string::npos, error.find(MetadataRefusalText)) << error;
    }
  // VACUUM INTO leaves the schema alone but would write the whole database to a new file, so the
  // missing file is checked too.
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(Host.HostTableExists("CANARY"));
  EXPECT_EQ(1, Host.HostGetIntegerFromSQL("select count(*) from CANARY"));
  EXPECT_EQ(0, Host.HostGetIntegerFromSQL("select count(*) from sqlite_master where type = 'trigger'"));

  // The program's own temporary table, its index and its drop.
  ASSERT_TRUE(Host.HostMakeTempTable("KSTT7", "ID integer"));
  // The index is sent as an ordinary statement and still passes, because it belongs to a table
  // that the program has just made through HostMakeTempTable.
  ASSERT_TRUE(Host.HostExecSQL("CREATE INDEX AX7_0 ON KSTT7( ID)"));
  ASSERT_TRUE(Host.HostExecSQL("insert into KSTT7 (ID) select ID from CANARY"));
  ASSERT_TRUE(Host.HostDropTable("KSTT7"));
  EXPECT_FALSE(Host.HostTableExists("KSTT7"));

  // A user with the right changes what the guard refused.
  SetLocalServiceMetadataGuarded(false);
  ASSERT_TRUE(Host.HostExecSQL("drop table CANARY"));
  EXPECT_FALSE(Host.HostTableExists("CANARY"));
}

TEST_F(InProcessServiceTest, CalculatedFieldsAreWorkedOutByTheService) {
  ASSERT_TRUE(Host.Connect("", ""));
  ASSERT_TRUE(Host.HostExecSQL("create table P (A varchar(10), B varchar(10), C varchar(10))"));
  ASSERT_TRUE(Host.HostExecSQL("insert into P values ('ann', 'bob', 'cy')"));
  ASSERT_TRUE(
      Host.HostExecSQL("create table J (A varchar(10), B varchar(10), C varchar(10), JOINED varchar(20))"));

  TKsQuery query(Host);
  // The call is taken out of the statement and registered with the query, so the database gets SQL
  // it understands and the function is worked out on the rows afterwards.
  const std::string sql = TakeOutFunctionCalls(
      query, "select A, B, C, $ADDSTRINGS(A, JOINED, U, 20, B, ' ', C) from P", "Auth", 1);
  query.SetSQL({sql});
  // This has to come before Open, so that the calculated column is known when the rows arrive.
  query.PrepareCalculatedFields();
  query.Open();
  ASSERT_EQ(1, query.GetRecordCount());
  // The parts are joined in the order A, B, ' ', C with nothing added between them: ann, bob, a
  // space and cy give "annbob cy", and U turns it into capitals. The 20 leaves enough room for the
  // 9 characters.
  EXPECT_EQ("ANNBOB CY", VarToStr(query.FieldByName("JOINED")));

  // An insert-select with calculated columns runs on the service.
  TKsQuery insert(Host);
  const std::string insertSQL = TakeOutFunctionCalls(
      insert,
      "insert into J (A, B, C, JOINED) select A, B, C, $ADDSTRINGS(A, JOINED, U, 20, B, ' ', C) from P",
      "Auth", 1);
  insert.SetSQL({insertSQL});
  // The select part is read, JOINED is worked out for each row, and the rows are then inserted
  // into J. Open would not do for this statement, because it returns no rows.
  insert.RunWithCalculatedFields();
  TKsQuery check(Host);
  check.SetSQL({"select JOINED from J"});
  check.Open();
  ASSERT_EQ(1, check.GetRecordCount());
  EXPECT_EQ("ANNBOB CY", VarToStr(check.FieldByName("JOINED")));
}

} // namespace
