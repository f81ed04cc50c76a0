// Desktop (BDE) hosts on SQLite files: the shared operations and the
// desktop routine set's own rules.

#include <filesystem>

#include "foundation/ksIniFiles.h"
#include "hostdb/uBDEFuncs.h"
#include "tests/hostdb/HostDBCases.h"

// Runs the shared host cases on SQLite files, then tests the desktop routines directly and the way
// an alias leads to a database file. The routine tests work on the host's own connection, so what
// a routine does and what the host sees are the same database. The alias tests build their own
// folders and hosts, and point QUORIN_CONFIG_DIR at a temporary folder before any alias is looked
// up.
INSTANTIATE_TEST_SUITE_P(Engines, HostDBTest, ::testing::Values(TTestEngine::SQLite),
                         [](const auto& info) { return TestEngineName(info.param); });

class BDEHost : public HostDBTest {
protected:
  TDBConnection& Db() { return Host.GetConnection(); }
};

INSTANTIATE_TEST_SUITE_P(Engines, BDEHost, ::testing::Values(TTestEngine::SQLite),
                         [](const auto& info) { return TestEngineName(info.param); });

TEST_P(BDEHost, MakeTableOfAnExistingTableRunsNothing) {
  ASSERT_TRUE(BDEMakeTable("KSTT1", "ID INTEGER", Db()));
  Db().ExecSQL("insert into KSTT1 values (1)");
  // The name is already taken, so the result is false and the new definition is not run. The row
  // and the ID column checked next show that the first table was left alone.
  EXPECT_FALSE(BDEMakeTable("KSTT1", "OTHER VARCHAR(5)", Db()));
  EXPECT_EQ(1, BDEGetIntegerFromSQL("select count(*) from KSTT1", Db()));
  EXPECT_EQ("ID", Db().DescribeTable("KSTT1").at(0).Name);
}

TEST_P(BDEHost, TempTableByDatabaseKind) {
  // Kind 0 makes a temporary table, which lives in the connection's temp schema.
  ASSERT_TRUE(BDEMakeTempTable("KSTT2", "ID INTEGER", Db(), 0));
  EXPECT_EQ(1, BDEGetIntegerFromSQL("select count(*) from sqlite_temp_master where name = 'KSTT2'", Db()));
  // Kind 6 makes an ordinary table, so it is listed in sqlite_master and not in the temporary
  // schema.
  ASSERT_TRUE(BDEMakeTempTable("KSTT3", "ID INTEGER", Db(), 6));
  EXPECT_EQ(1, BDEGetIntegerFromSQL("select count(*) from sqlite_master where name = 'KSTT3'", Db()));
  // The grant that SQLite refuses does not fail the temporary table.
  EXPECT_TRUE(BDETableExists("KSTT3", Db()));

  EXPECT_TRUE(BDEPrepareTable("KSTT4", "ID INTEGER", Db(), 0));
  // The trailing comma makes the definition invalid. Only the start of the message is compared,
  // since the text after it comes from the database.
  const std::string message = FailureOf([&] { BDEPrepareTable("KSTT4", "ID INTEGER,", Db(), 0); });
  EXPECT_EQ(0u, message.find("Error preparing temp tableCREATE TEMP TABLE KSTT4\r\n(ID INTEGER,)\r\n\r\n"))
      << message;
}

// Kind 4 returns false without asking the database, and the counts keep the -1 they were given.
TEST_P(BDEHost, CatalogueTextsOnlyForInterBaseKind) {
  std::vector<std::string> source, inputNames, inputTypes, outputNames, outputTypes;
  int inputs = -1, outputs = -1;
  EXPECT_FALSE(BDEGetStoredProcSource("P", Db(), source, inputs, outputs, 4));
  EXPECT_FALSE(BDEGetViewSource("V", Db(), source, 4));
  EXPECT_FALSE(BDEGetProcedureParams("P", Db(), inputNames, inputTypes, outputNames, outputTypes, 4));
  EXPECT_EQ(-1, inputs);
  // Kind 1 asks the InterBase catalogue, which this database does not have.
  const std::string message = FailureOf([&] { BDEGetViewSource("V", Db(), source, 1); });
  EXPECT_EQ(0u, message.find("Error retrieving relation parameter information\r\nselect RDB$VIEW_SOURCE from "
                             "RDB$RELATIONS where RDB$RELATION_NAME = 'V'\r\n\r\n"))
      << message;
}

// The host counts a missing table as dropped and reports nothing; any other failure returns false
// and is reported.
TEST_P(BDEHost, MissingTableDroppedThroughTheHostIsTrueAndOtherFailuresAreReported) {
  EXPECT_TRUE(Host.HostDropTable("KSTT404"));
  // A view is not dropped by "drop table": reported with code 47.
  Db().ExecSQL("create view V1 as select 1 as X");
  EXPECT_FALSE(Host.HostDropTable("V1"));
  ASSERT_EQ(1u, Reported.size());
  EXPECT_EQ(47, Reported[0].second);
  EXPECT_EQ(0u, Reported[0].first.find("HostDropTable Error\r\nEror running SQL\r\ndrop table V1\r\n"));
}

TEST_P(BDEHost, TestSQLRunsTheStatement) {
  ASSERT_TRUE(Host.HostMakeTable("KSTT5", "ID INTEGER"));
  // The statement is not rolled back on a desktop host: the row is still there for the count that
  // follows.
  EXPECT_TRUE(Host.HostTestSQL("insert into KSTT5 values (4)"));
  EXPECT_EQ(1, Host.HostGetIntegerFromSQL("select count(*) from KSTT5"));
}

TEST(BDEAlias, AliasNamedInTheAliasFile) {
  TTempDir folder;
  setenv("QUORIN_CONFIG_DIR", folder.File("config").c_str(), 1);
  std::filesystem::create_directories(folder.Path() / "config");
  const std::string file = folder.File("practice.db");
  CreateSQLiteDatabase(file);
  TIniFile(folder.File("config/BDEAliases.ini")).WriteString("Aliases", "PRACTICE", file);
  // The alias is found whatever its letter case, while a name that is not listed comes back
  // unchanged, as the next check shows.
  EXPECT_EQ(file, ResolveBDEAlias("practice"));
  EXPECT_EQ("/data/other.db", ResolveBDEAlias("/data/other.db"));

  THostDataBase host;
  host.Interface = dbiBDE;
  host.Alias = "PRACTICE";
  ASSERT_TRUE(host.Connect("", ""));
  // IntDBType is left unset here, so this is the server type a host has by default.
  EXPECT_EQ(hstInterBase, host.GetServerType());
  EXPECT_TRUE(host.HostMakeTable("KSTT1", "ID INTEGER"));
  host.Disconnect();
  EXPECT_FALSE(host.Connected());

  // The folder does not exist either, so SQLite cannot open or create the file and Connect must
  // throw.
  host.Alias = folder.File("missing/none.db");
  const std::string message = [&] {
    try {
      host.Connect("", "");
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string();
  }();
  EXPECT_EQ(0u, message.find("Unable to connect to BDE Host data : \r\n")) << message;
}

// A relative Alias= is the file in the host-system INI's folder, and a
// relative file in BDEAliases.ini one in that file's folder, whichever folder
// the program runs in: run from a folder holding another database of that
// name, the host is still the INI's. A missing file is told by its whole path.
TEST(BDEAlias, ARelativeFileIsTakenInTheFolderOfTheFileThatNamesIt) {
  TTempDir folder;
  setenv("QUORIN_CONFIG_DIR", folder.File("config").c_str(), 1);
  for (const char* sub : {"config", "config/data", "ini", "elsewhere"})
    std::filesystem::create_directories(folder.Path() / sub);
  // Puts one row in each database saying which one it is, so the test can tell which file was
  // opened when two share a name.
  const auto makeDatabase = [](const std::string& file, const std::string& practice) {
    CreateSQLiteDatabase(file);
    auto connection = CreateSQLiteConnection();
    TDBConnectParams params;
    params.Database = file;
    connection->Connect(params);
    connection->ExecSQL("create table PRACTICE (NAME varchar(20))");
    connection->ExecSQL("insert into PRACTICE values ('" + practice + "')");
  };
  makeDatabase(folder.File("ini/clinical.db"), "ours");
  makeDatabase(folder.File("config/data/listed.db"), "listed");
  // These two lie in the folder the program will run in. Reading "another" would mean that a
  // relative name was resolved against the working folder.
  makeDatabase(folder.File("elsewhere/clinical.db"), "another");
  makeDatabase(folder.File("elsewhere/listed.db"), "another");
  // Relative to the folder of BDEAliases.ini, so it stands for config/data/listed.db.
  TIniFile(folder.File("config/BDEAliases.ini")).WriteString("Aliases", "LISTED", "data/listed.db");
  const std::string ini = folder.File("ini/Surgery.INI");
  TIniFile(ini).WriteString("HostDB", "Interface", "0");
  TIniFile(ini).WriteString("HostDB", "IntDBType", "4");

  // The working folder belongs to the whole process, so it is saved here and put back after the
  // loop for the tests that run later.
  const std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path() / "elsewhere");
  struct TCase {
    const char* Alias;
    std::string Practice; // empty: refused
    std::string Told;
  };
  const TCase cases[] = {
      {"clinical.db", "ours", ""},
      {"LISTED", "listed", ""},
      {"missing.db", "",
       "The database file " + folder.File("ini/missing.db") +
           " does not exist: correct Alias= in [HostDB] of " + ini},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Alias);
    // The alias is rewritten and read by a new host in each round, so nothing carries over from
    // the case before.
    TIniFile(ini).WriteString("HostDB", "Alias", c.Alias);
    THostDataBase host;
    host.SectionName = "HostDB";
    std::string errorText;
    int errorCode = 0;
    ASSERT_TRUE(host.ReadParams(ini, errorText, errorCode)) << errorText;
    try {
      ASSERT_TRUE(host.Connect("", ""));
      EXPECT_EQ(c.Practice,
                host.GetConnection().OpenQuery("select NAME from PRACTICE")->FieldValue(0).AsString());
      host.Disconnect();
    } catch (const Exception& e) {
      // Also reached when a case that should open fails: its Practice is not empty, so this check
      // fails and shows the message. For the missing file, the next check looks for the whole path
      // and the INI to correct.
      EXPECT_EQ("", c.Practice) << e.Message();
      EXPECT_NE(std::string::npos, e.Message().find(c.Told)) << e.Message();
    }
  }
  std::filesystem::current_path(started);
}
