// The demo setup as scripts/make-demo.sh makes it: its settings files open a
// session on each data name, connect the host and the program database and
// log in to the local host system with the passwords data/demo/README.md
// gives; both hosts hold the generated data; the installation settings cover
// every setting the code reads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "foundation/ksIniFiles.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uHostSystemInterface.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/DemoTestSupport.h"
#include "tools/demogen/uDemoSetup.h"

namespace fs = std::filesystem;

namespace {

const fs::path SourceRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

std::string ShellQuote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs make-demo.sh with the programs of this build; its exit status.
int MakeDemo(const std::string& dest, const std::string& logFile) {
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 QUORIN_DEMOGEN=" + ShellQuote(QUORIN_DEMOGEN_EXE) +
      " QUORIN_HOSTADMIN=" + ShellQuote(QUORIN_HOSTADMIN_EXE) + " bash " +
      ShellQuote((SourceRoot / "scripts" / "make-demo.sh").string()) + " " + ShellQuote(dest) + " > " +
      ShellQuote(logFile) + " 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One small demo setup for the whole program.
struct TDemoFixture {
  TTempDir Folder;
  std::string Dest;
  std::string Log;
  int Status = -1;

  TDemoFixture() {
    fs::create_directories(Folder.Path() / "locks");
    setenv("FIREBIRD_LOCK", (Folder.Path() / "locks").c_str(), 1);
    Dest = Folder.File("demo");
    Status = MakeDemo(Dest, Folder.File("make-demo.log"));
    Log = ReadFileBytes(Folder.File("make-demo.log"));
  }
};

TDemoFixture& Demo() {
  static TDemoFixture fixture;
  return fixture;
}

struct TDemoUser {
  std::string Login;
  std::string Password;
  bool Active = true;
};

// The users and passwords as data/demo/README.md lists them: rows of the form
// "| `login` | `password` | name | role |"; an inactive user's role says "inactive".
std::vector<TDemoUser> DocumentedUsers() {
  std::ifstream in(SourceRoot / "data" / "demo" / "README.md");
  std::vector<TDemoUser> users;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream stream(line.substr(1));
    std::string cell;
    while (std::getline(stream, cell, '|'))
      cells.push_back(Trim(StringReplace(cell, "`", "", rfReplaceAll)));
    if (cells.size() < 4) continue;
    users.push_back({cells[0], cells[1], cells[3].find("inactive") == std::string::npos});
  }
  return users;
}

class DemoSetupTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(0, Demo().Status) << Demo().Log;
    setenv("QUORIN_PROGRAM_DIR", Layout.ProgramDir.c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", Layout.ConfigDir.c_str(), 1);
  }
  TDemoLayout Layout{Demo().Dest};
};

class DemoSessionTest : public DemoSetupTest, public ::testing::WithParamInterface<const char*> {};

} // namespace

TEST_P(DemoSessionTest, SettingsOpenAConnectedSession) {
  const std::string dataName = GetParam();
  const bool firebird = dataName == DemoFirebirdDataName;
  TQuorinParams params;
  InstallHostDatabaseReader(params);
  SetHostInterfaceServices(params);
  params.SetDataName(dataName);
  EXPECT_EQ(Layout.HostIniFile(dataName), params.GetHostINIPath());

  std::string message;
  int code = 0;
  ASSERT_TRUE(params.ReadLocalParams(message, code)) << code << " " << message;
  EXPECT_EQ(Layout.QueryDir, params.SQLScriptPath);
  EXPECT_EQ(Layout.HelpDir, params.SQLHelpPath);
  EXPECT_EQ(Layout.OutputDir(dataName), params.DefaultOutputPath);
  EXPECT_EQ(Layout.ParamDir, params.ParamPath);
  EXPECT_EQ(Layout.KeyDir, params.KeyPath);
  EXPECT_EQ(LocalHostSystemClassName, params.InterfaceClassName);
  EXPECT_EQ(1, params.DBCount);
  EXPECT_FALSE(params.StoreFilesInDB);
  EXPECT_EQ("{6D3E0A1C-5B2F-4C8E-9A71-0D5E3C2B1A90}", params.OrganisationGUID);
  // The installation's default program-database password reaches the session.
  EXPECT_EQ("demopass", params.IBPassword);

  // The host database.
  THostDataBase& host = HostDB(params);
  EXPECT_EQ(firebird ? dbiInterBase : dbiBDE, host.Interface);
  EXPECT_EQ(firebird ? 1 : 4, host.IntDBType);
  EXPECT_EQ("999DEMO", host.DBStorageName);
  EXPECT_EQ(dataName, host.DataName);
  if (!firebird) {
    EXPECT_EQ(Layout.SQLiteHostFile, ResolveBDEAlias(host.Alias));
  }
  ASSERT_TRUE(host.Connect("", ""));
  EXPECT_TRUE(host.Connected());
  EXPECT_EQ(250, host.HostGetIntegerFromSQL("SELECT COUNT(*) FROM PATIENT"));
  EXPECT_TRUE(host.HostTableExists("JOURNAL"));
  host.Disconnect();

  // The local host system, with the documented passwords.
  THostSystemInterface* hostSystem = GetHostInterface(params);
  ASSERT_NE(nullptr, hostSystem);
  EXPECT_TRUE(hostSystem->Login(dataName, "drdemo", "DemoGP-1"));
  EXPECT_EQ("Demo", hostSystem->LoggedUser().Surname);
  EXPECT_EQ("DEMO01", hostSystem->Organisation().NationalCode);
  EXPECT_EQ("TERMCODE", hostSystem->TermCodeFieldName());
  EXPECT_FALSE(hostSystem->Login(dataName, "drdemo", "wrong password"));

  // The program database, through the data module.
  TDataModuleSQL dataModule;
  THostDataBase& program = dataModule.ProgramDatabase();
  ASSERT_TRUE(program.ReadParams(params.GetHostINIPath(), message, code)) << message;
  EXPECT_EQ(Layout.ProgramDatabaseFile, program.Database);
  ASSERT_TRUE(program.Connect("", ""));
  EXPECT_TRUE(dataModule.Connected());
  EXPECT_TRUE(dataModule.TableExists("KSSQLFILES"));
  EXPECT_EQ(0, dataModule.GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLFILES"));
  // The installation's string cipher key is there.
  std::string secret, clear;
  dataModule.EncryptString("demo", secret);
  dataModule.DecryptString(secret, clear);
  EXPECT_EQ("demo", clear);
  dataModule.DisconnectAll();
}

INSTANTIATE_TEST_SUITE_P(DataNames, DemoSessionTest, ::testing::Values(DemoSQLiteDataName, DemoFirebirdDataName),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(DemoSetupTest, BothHostsHoldTheDataOfTheDefaultSeed) {
  // Made by another process: the generator gives the same rows on every run.
  const auto expected = ExpectedDemoRows(GenerateDemoData(DemoOptions(TDemoSize::Small, 1)));
  for (TDBEngine engine : {TDBEngine::SQLite, TDBEngine::Firebird}) {
    auto connection = CreateDBConnection(engine);
    TDBConnectParams connectParams;
    connectParams.Database = engine == TDBEngine::SQLite ? Layout.SQLiteHostFile : Layout.FirebirdHostFile;
    connectParams.UserName = "SYSDBA";
    connection->Connect(connectParams);
    for (const TDemoTable& table : DemoTables())
      EXPECT_EQ(expected.at(table.Name), ReadDemoRows(*connection, table)) << table.Name;
    connection->Disconnect();
  }
}

TEST_F(DemoSetupTest, LocalHostUsersAreTheDocumentedOnes) {
  const std::vector<TDemoUser> documented = DocumentedUsers();
  ASSERT_GE(documented.size(), 3u);
  TLocalHostDatabase database(Layout.LocalHostDatabaseFile);
  const std::vector<TLocalHostUser> users = database.GetUsers(false);
  ASSERT_EQ(documented.size(), users.size());
  int administrators = 0;
  for (const TDemoUser& expected : documented) {
    TLocalHostUser user;
    ASSERT_TRUE(database.FindUser(expected.Login, user)) << expected.Login;
    EXPECT_EQ(expected.Active, user.Active) << expected.Login;
    EXPECT_TRUE(CheckHostPassword(expected.Password, user.PasswordHash)) << expected.Login;
    EXPECT_EQ(std::string::npos, user.PasswordHash.find(expected.Password)) << expected.Login;
    if (user.IsAdministrator) ++administrators;
  }
  EXPECT_EQ(1, administrators);
  // The file holding the hashes is its owner's only.
  EXPECT_EQ(fs::perms::none, fs::status(Layout.LocalHostDatabaseFile).permissions() &
                                 (fs::perms::group_all | fs::perms::others_all));
}

TEST_F(DemoSetupTest, InstallationSettingsCoverEverySettingTheCodeReads) {
  // Keys read with InstallSetting("Key") or named by constants "...Setting = "Key"".
  const std::regex direct(R"(InstallSetting\(\s*"([A-Za-z0-9_]+)\")");
  const std::regex named(R"(\w+Setting\s*=\s*\"([A-Za-z0-9_]+)\")");
  std::set<std::string> keys;
  for (const char* folder : {"foundation", "platform", "hostdb", "engine", "designer", "shell", "automation"}) {
    if (!fs::is_directory(SourceRoot / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(SourceRoot / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      const std::string text = ReadFileBytes(entry.path().string());
      for (const std::regex* pattern : {&direct, &named})
        for (auto it = std::sregex_iterator(text.begin(), text.end(), *pattern); it != std::sregex_iterator(); ++it)
          keys.insert((*it)[1].str());
    }
  }
  for (const char* known : {"IBPassword", "IdentifierPassphrase", "StringCipherKey", "CustomerID"})
    EXPECT_EQ(1u, keys.count(known)) << known;
  for (const std::string& key : keys)
    EXPECT_NE("", InstallSetting(key)) << "Installation.ini has no demo value for " << key;
}

TEST_F(DemoSetupTest, ANonEmptyFolderIsLeftAlone) {
  TTempDir folder;
  const std::string dest = folder.File("taken");
  fs::create_directories(dest);
  WriteFileBytes(dest + "/keep.txt", "keep");
  EXPECT_EQ(1, MakeDemo(dest, folder.File("log")));
  EXPECT_NE(std::string::npos, ReadFileBytes(folder.File("log")).find("is not empty"));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dest), fs::directory_iterator()));
}
