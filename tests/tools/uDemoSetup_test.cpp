// The demo setup: its settings files open a session on each data name,
// connect the host and the program database and log in to the local host
// system; the installation settings cover every setting the code reads; and
// scripts/make-demo.sh makes the whole setup, with the data of the default
// seed in both hosts and the users and passwords data/demo/README.md gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "foundation/ksIniFiles.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uHostSystemInterface.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/ProgramDBTemplate.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/DemoTestSupport.h"
#include "tools/demogen/uDemoSetup.h"

namespace fs = std::filesystem;

namespace {

std::string ShellQuote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs make-demo.sh with the programs of this build; its exit status.
int MakeDemo(const std::string& dest, const std::string& logFile, const std::string& options = "") {
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 QUORIN_DEMOGEN=" + ShellQuote(QUORIN_DEMOGEN_EXE) +
                              " QUORIN_HOSTADMIN=" + ShellQuote(QUORIN_HOSTADMIN_EXE) + " bash " +
                              ShellQuote((SourceRoot() / "scripts" / "make-demo.sh").string()) + " " +
                              options + " " + ShellQuote(dest) + " > " + ShellQuote(logFile) + " 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the report with quorin-run of this build on the SQLite data name as
// the user; its exit status, its output in the file out.
int RunReport(const TDemoLayout& layout, const std::string& login, const std::string& password,
              const std::string& report, const std::string& out) {
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 QUORIN_PROGRAM_DIR=" + ShellQuote(layout.ProgramDir) +
      " QUORIN_CONFIG_DIR=" + ShellQuote(layout.ConfigDir) + " QUORIN_PASSWORD=" + ShellQuote(password) +
      " " + ShellQuote(QUORIN_RUN_EXE) + " " + DemoSQLiteDataName + " " + ShellQuote(login) + " " +
      ShellQuote(report) + " < /dev/null > " + ShellQuote(out) + " 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A setup made in this process from the generator's units, with a copy of the
// program-database template and one user whose password hash is cheap
// to check.
struct TLibrarySetup {
  TTempDir Folder;
  TDemoLayout Layout{Folder.File("demo")};

  TLibrarySetup() {
    UsePrivateFirebirdLocks();
    WriteDemoSetup(Layout, GenerateDemoData(DemoOptions(TDemoSize::Small, 1)));
    CopyProgramDBTemplate(Layout.ProgramDatabaseFile);
    TLocalHostDatabase database(Layout.LocalHostDatabaseFile);
    database.SetOrganisation("Riverside Demo Surgery", "DEMO01", "Riverside Demo Surgery");
    TLocalHostUser user;
    user.UserID = 1;
    user.LoginName = "tester";
    user.Surname = "Tester";
    user.PasswordHash = HashHostPassword("test password", 1000);
    database.WriteUser(user);
  }
};

TLibrarySetup& LibrarySetup() {
  static TLibrarySetup setup;
  return setup;
}

void UseFolders(const TDemoLayout& layout) {
  setenv("QUORIN_PROGRAM_DIR", layout.ProgramDir.c_str(), 1);
  setenv("QUORIN_CONFIG_DIR", layout.ConfigDir.c_str(), 1);
}

// Opens a session on the data name as the login sequence does, connects its
// host and the program database, and logs in to the local host system.
void CheckSession(const TDemoLayout& layout, const std::string& dataName, const std::string& login,
                  const std::string& password, int registeredReports) {
  SCOPED_TRACE(dataName);
  UseFolders(layout);
  const bool firebird = dataName == DemoFirebirdDataName;
  TQuorinParams params;
  InstallHostDatabaseReader(params);
  SetHostInterfaceServices(params);
  params.SetDataName(dataName);
  EXPECT_EQ(layout.HostIniFile(dataName), params.GetHostINIPath());

  std::string message;
  int code = 0;
  ASSERT_TRUE(params.ReadLocalParams(message, code)) << code << " " << message;
  EXPECT_EQ(layout.QueryDir, params.SQLScriptPath);
  EXPECT_EQ(layout.HelpDir, params.SQLHelpPath);
  EXPECT_EQ(layout.OutputDir(dataName), params.DefaultOutputPath);
  EXPECT_EQ(layout.ParamDir, params.ParamPath);
  EXPECT_EQ(layout.KeyDir, params.KeyPath);
  EXPECT_EQ(LocalHostSystemClassName, params.InterfaceClassName);
  EXPECT_EQ(2, params.DBCount);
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
    EXPECT_EQ(layout.SQLiteHostFile, ResolveBDEAlias(host.Alias));
  }
  ASSERT_TRUE(host.Connect("", ""));
  EXPECT_TRUE(host.Connected());
  EXPECT_EQ(250, host.HostGetIntegerFromSQL("SELECT COUNT(*) FROM PATIENT"));
  EXPECT_TRUE(host.HostTableExists("JOURNAL"));
  host.Disconnect();

  // The program database is the second host, under the host-system code
  // that statements of populations name.
  ASSERT_EQ(2, HostDBList(params).GetCount());
  THostDataBase& programHost = HostDBList(params).GetItem(1);
  EXPECT_EQ("999KSQUORIN", programHost.DBStorageName);
  EXPECT_EQ(&programHost, &HostDBList(params).FindByStorageName("999KSQUORIN"));
  EXPECT_EQ(dbiInterBase, programHost.Interface);
  EXPECT_EQ(layout.ProgramDatabaseFile, programHost.Database);

  // The local host system.
  THostSystemInterface* hostSystem = GetHostInterface(params);
  ASSERT_NE(nullptr, hostSystem);
  EXPECT_TRUE(hostSystem->Login(dataName, login, password)) << login;
  EXPECT_EQ("DEMO01", hostSystem->Organisation().NationalCode);
  EXPECT_EQ("TERMCODE", hostSystem->TermCodeFieldName());

  // The program database, through the data module.
  TDataModuleSQL dataModule;
  THostDataBase& program = dataModule.ProgramDatabase();
  ASSERT_TRUE(program.ReadParams(params.GetHostINIPath(), message, code)) << message;
  EXPECT_EQ(layout.ProgramDatabaseFile, program.Database);
  ASSERT_TRUE(program.Connect("", ""));
  EXPECT_TRUE(dataModule.Connected());
  EXPECT_TRUE(dataModule.TableExists("KSSQLFILES"));
  EXPECT_EQ(registeredReports, dataModule.GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLFILES"));
  // Every registered report is published: only those are opened for running.
  EXPECT_EQ(registeredReports,
            dataModule.GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLFILES WHERE QUERYPUBLISHED = 'Y'"));
  // Each table of the host has a table category, so the explorer lists it.
  EXPECT_EQ(registeredReports > 0 ? static_cast<int64_t>(DemoTables().size()) : 0,
            dataModule.GetIntegerFromSQL("SELECT COUNT(*) FROM KSTABLES T JOIN KSTABLECATEGORIES C "
                                         "ON C.CATEGORYID = T.CATEGORYID"));
  // The demo's SQL help, under the identifier of its file, registered with the reports.
  EXPECT_EQ(
      registeredReports > 0 ? 1 : 0,
      dataModule.GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLHELP WHERE HELPNAME = 'Chronic conditions' "
                                   "AND GUID = '{39DC3C9B-1A7E-43D0-993A-9233DA084F1E}'"));
  // The installation's string cipher key is there.
  std::string secret, clear;
  dataModule.EncryptString("demo", secret);
  dataModule.DecryptString(secret, clear);
  EXPECT_EQ("demo", clear);
  dataModule.DisconnectAll();
}

struct TDemoUser {
  std::string Login;
  std::string Password;
  bool Active = true;
};

// The users and passwords as data/demo/README.md lists them: rows of the form
// "| `login` | `password` | name | role |"; an inactive user's role says "inactive".
std::vector<TDemoUser> DocumentedUsers() {
  std::ifstream in(SourceRoot() / "data" / "demo" / "README.md");
  std::vector<TDemoUser> users;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream stream(line.substr(1));
    std::string cell;
    while (std::getline(stream, cell, '|'))
      cells.push_back(Trim(StringReplace(cell, "`", "", rfReplaceAll)));
    if (cells.size() < 4 || cells[1].empty()) continue;
    users.push_back({cells[0], cells[1], cells[3].find("inactive") == std::string::npos});
  }
  return users;
}

class DemoSessionTest : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override { LibrarySetup(); }
};

} // namespace

TEST_P(DemoSessionTest, SettingsOpenAConnectedSession) {
  CheckSession(LibrarySetup().Layout, GetParam(), "tester", "test password", 0);
}

TEST_P(DemoSessionTest, AWrongPasswordIsRefused) {
  UseFolders(LibrarySetup().Layout);
  TQuorinParams params;
  SetHostInterfaceServices(params);
  params.SetDataName(GetParam());
  std::string message;
  int code = 0;
  ASSERT_TRUE(params.ReadLocalParams(message, code)) << message;
  ASSERT_NE(nullptr, GetHostInterface(params));
  EXPECT_FALSE(GetHostInterface(params)->Login(GetParam(), "tester", "wrong password"));
  EXPECT_FALSE(GetHostInterface(params)->Login(GetParam(), "nobody", "test password"));
}

INSTANTIATE_TEST_SUITE_P(DataNames, DemoSessionTest,
                         ::testing::Values(DemoSQLiteDataName, DemoFirebirdDataName),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(DemoSetup, InstallationSettingsCoverEverySettingTheCodeReads) {
  TTempDir folder;
  TDemoLayout layout(folder.File("demo"));
  WriteDemoSettings(layout);
  UseFolders(layout);
  // Keys read with InstallSetting("Key") or named by constants "...Setting = "Key"".
  const std::regex direct(R"(InstallSetting\(\s*"([A-Za-z0-9_]+)\")");
  const std::regex named(R"(\w+Setting\s*=\s*\"([A-Za-z0-9_]+)\")");
  std::set<std::string> keys;
  for (const char* sourceFolder :
       {"foundation", "platform", "hostdb", "engine", "designer", "shell", "automation"}) {
    if (!fs::is_directory(SourceRoot() / sourceFolder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(SourceRoot() / sourceFolder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      const std::string text = ReadFileBytes(entry.path().string());
      for (const std::regex* pattern : {&direct, &named})
        for (auto it = std::sregex_iterator(text.begin(), text.end(), *pattern); it != std::sregex_iterator();
             ++it)
          keys.insert((*it)[1].str());
    }
  }
  for (const char* known : {"IBPassword", "IdentifierPassphrase", "StringCipherKey", "CustomerID"})
    EXPECT_EQ(1u, keys.count(known)) << known;
  // With neither a mail server nor a mail command set up, the demo composes
  // mail in the desktop's mail program: those settings are empty on purpose.
  const std::set<std::string> emptyOnPurpose = {"MailSMTPServer", "MailSMTPUser", "MailCommand"};
  for (const std::string& key : keys)
    if (!emptyOnPurpose.count(key)) {
      EXPECT_NE("", InstallSetting(key)) << "Installation.ini has no demo value for " << key;
    }
}

TEST(DemoSetup, SettingsAreNeverWrittenIntoAFolderInUse) {
  TTempDir folder;
  WriteFileBytes(folder.File("keep.txt"), "keep");
  EXPECT_THROW(WriteDemoSettings(TDemoLayout(folder.Path().string())), Exception);
  EXPECT_EQ(1, std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()));
}

// The whole setup as the script makes it, with the programs of this build.
TEST(MakeDemo, BuildsTheDocumentedSetup) {
  TTempDir folder;
  // The script's programs share this process's lock folder: embedded Firebird
  // reads it once per process, so it must outlive this test.
  UsePrivateFirebirdLocks();
  const std::string dest = folder.File("demo");
  ASSERT_EQ(0, MakeDemo(dest, folder.File("log"))) << ReadFileBytes(folder.File("log"));
  const TDemoLayout layout(dest);
  const std::string output = ReadFileBytes(folder.File("log"));
  EXPECT_NE(std::string::npos, output.find("export QUORIN_PROGRAM_DIR='" + layout.ProgramDir + "'"))
      << output;
  EXPECT_NE(std::string::npos, output.find("export QUORIN_CONFIG_DIR='" + layout.ConfigDir + "'")) << output;
  EXPECT_NE(std::string::npos,
            ReadFileBytes(dest + "/demo-env.sh").find("QUORIN_CONFIG_DIR='" + layout.ConfigDir));
  // The folder repository of the demo's reports, offered by the parameter file.
  EXPECT_TRUE(fs::exists(dest + "/Repository/Demo reports.kqr")) << output;
  EXPECT_TRUE(fs::exists(dest + "/Repository/Diabetes register.kql")) << output;
  EXPECT_EQ(dest + "/Repository/Demo reports.kqr",
            TIniFile(layout.ParamDir + "/params.ini").ReadString("Repository1", "URL", ""));

  // Made by another process: the generator gives the same rows on every run,
  // up to the day the demo was made.
  TDemoOptions options = DemoOptions(TDemoSize::Small, 1);
  options.Today = static_cast<int>(Date().Val);
  const auto expected = ExpectedDemoRows(GenerateDemoData(options));
  for (TDBEngine engine : {TDBEngine::SQLite, TDBEngine::Firebird}) {
    auto connection = CreateDBConnection(engine);
    TDBConnectParams connectParams;
    connectParams.Database = engine == TDBEngine::SQLite ? layout.SQLiteHostFile : layout.FirebirdHostFile;
    connectParams.UserName = "SYSDBA";
    connection->Connect(connectParams);
    for (const TDemoTable& table : DemoTables())
      EXPECT_EQ(expected.at(table.Name), ReadDemoRows(*connection, table)) << table.Name;
    connection->Disconnect();
  }

  // The users and passwords of the README.
  const std::vector<TDemoUser> documented = DocumentedUsers();
  ASSERT_GE(documented.size(), 3u);
  {
    TLocalHostDatabase database(layout.LocalHostDatabaseFile);
    ASSERT_EQ(documented.size(), database.GetUsers(false).size());
    int administrators = 0;
    for (const TDemoUser& user : documented) {
      TLocalHostUser stored;
      ASSERT_TRUE(database.FindUser(user.Login, stored)) << user.Login;
      EXPECT_EQ(user.Active, stored.Active) << user.Login;
      EXPECT_TRUE(CheckHostPassword(user.Password, stored.PasswordHash)) << user.Login;
      EXPECT_EQ(std::string::npos, stored.PasswordHash.find(user.Password)) << user.Login;
      if (stored.IsAdministrator) ++administrators;
    }
    EXPECT_EQ(1, administrators);
  }
  // The file holding the hashes is its owner's only.
  EXPECT_EQ(fs::perms::none, fs::status(layout.LocalHostDatabaseFile).permissions() &
                                 (fs::perms::group_all | fs::perms::others_all));

  // The demo reports are registered: a catalogue row and a query file each.
  std::set<std::string> reportFiles;
  for (const auto& entry : fs::directory_iterator(SourceRoot() / "data" / "demo" / "reports"))
    // The reports, and the query scripts beside them in the script folder.
    if (entry.path().extension() == ".kql" || entry.path().extension() == ".kqs")
      reportFiles.insert(entry.path().filename().string());
  ASSERT_GE(reportFiles.size(), 4u);
  std::set<std::string> queryFiles;
  for (const auto& entry : fs::directory_iterator(layout.QueryDir))
    queryFiles.insert(entry.path().filename().string());
  EXPECT_EQ(reportFiles, queryFiles);
  // And its SQL help: the file in the help folder.
  std::set<std::string> helpFiles;
  for (const auto& entry : fs::directory_iterator(layout.HelpDir))
    helpFiles.insert(entry.path().filename().string());
  EXPECT_EQ(std::set<std::string>{"Chronic conditions.kqh"}, helpFiles);

  // A session on each data name, logged in as a documented user.
  const int reports =
      static_cast<int>(std::count_if(reportFiles.begin(), reportFiles.end(), [](const std::string& name) {
        return fs::path(name).extension() == ".kql";
      }));
  CheckSession(layout, DemoSQLiteDataName, documented[0].Login, documented[0].Password, reports);
  CheckSession(layout, DemoFirebirdDataName, documented[1].Login, documented[1].Password, reports);

  // The query files say so too, and the end user the run script names runs them.
  for (const std::string& name : queryFiles) {
    if (fs::path(name).extension() != ".kql") continue;
    EXPECT_NE(std::string::npos, ReadFileBytes(layout.QueryDir + "/" + name).find("QueryPublished=\"Yes\""))
        << name;
  }
  const auto user = std::find_if(documented.begin(), documented.end(),
                                 [](const TDemoUser& entry) { return entry.Login == "drdemo"; });
  ASSERT_NE(documented.end(), user);
  const std::string out = folder.File("run.txt");
  EXPECT_EQ(0, RunReport(layout, user->Login, user->Password, "Diabetes register", out))
      << ReadFileBytes(out);
  EXPECT_NE(std::string::npos, ReadFileBytes(out).find("Result file: ")) << ReadFileBytes(out);
}

TEST(MakeDemo, ANonEmptyFolderIsLeftAlone) {
  TTempDir folder;
  const std::string dest = folder.File("taken");
  fs::create_directories(dest);
  WriteFileBytes(dest + "/keep.txt", "keep");
  EXPECT_EQ(1, MakeDemo(dest, folder.File("log")));
  EXPECT_NE(std::string::npos, ReadFileBytes(folder.File("log")).find("is not empty"));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dest), fs::directory_iterator()));
}

namespace {

// Stops the shared setup's server however the test ends.
struct TDemoServerGuard {
  std::string Dest;
  ~TDemoServerGuard() {
    if (fs::exists(Dest + "/server.sh"))
      std::system(("bash " + ShellQuote(Dest + "/server.sh") + " stop").c_str());
  }
};

std::string Quoted(const std::string& text) {
  return ShellQuote(text);
}

bool Listening(int port) {
  const std::string probe = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port);
  return std::system(("bash -c " + ShellQuote(probe) + " 2>/dev/null").c_str()) == 0;
}

struct TDemoRun {
  int Status = -1;
  std::string Output;
};

std::string DemoRunCommand(const TDemoLayout& layout, const std::string& dataName, const TDemoUser& user,
                           const std::string& report, const std::string& out) {
  return "ASAN_OPTIONS=detect_leaks=0 QUORIN_PROGRAM_DIR=" + ShellQuote(layout.ProgramDir) +
         " QUORIN_CONFIG_DIR=" + ShellQuote(layout.ConfigDir) +
         " QUORIN_PASSWORD=" + ShellQuote(user.Password) + " " + ShellQuote(QUORIN_RUN_EXE) + " " + dataName +
         " " + user.Login + " " + ShellQuote(report) + " < /dev/null > " + ShellQuote(out) + " 2>&1";
}

// The rows of the query-result file a run printed, as text.
std::string ResultRows(const std::string& output) {
  const std::size_t at = output.find("Result file: ");
  if (at == std::string::npos) return "";
  const std::size_t end = output.find('\n', at);
  const std::string text = ReadFileBytes(output.substr(at + 13, end - at - 13));
  const std::size_t rows = text.find("<StatementResults");
  return rows == std::string::npos ? "" : text.substr(rows);
}

} // namespace

// The shared setup: the program database and the Firebird host on the setup's
// own server, opened with the installation's login; two users' runs at the
// same time complete with the results of runs alone and leave no lock.
TEST(MakeDemo, TheServerSetupServesTwoUsersAtOnce) {
  TTempDir folder;
  // The script's programs share this process's lock folder: embedded Firebird
  // reads it once per process, so it must outlive this test.
  UsePrivateFirebirdLocks();
  const std::string dest = folder.File("demo");
  TDemoServerGuard guard{dest};
  ASSERT_EQ(0, MakeDemo(dest, folder.File("log"), "--server")) << ReadFileBytes(folder.File("log"));
  const TDemoLayout layout(dest);
  const int port = std::stoi(ReadFileBytes(dest + "/server/port"));
  const std::string server = "127.0.0.1/" + std::to_string(port);
  EXPECT_TRUE(Listening(port));

  // The settings name the server; the login's password is only in the
  // installation's settings, which are their owner's only.
  for (const char* dataName : {DemoSQLiteDataName, DemoFirebirdDataName}) {
    const std::string ini = ReadFileBytes(layout.HostIniFile(dataName));
    EXPECT_NE(std::string::npos, ini.find("Database=" + server + ":" + layout.ProgramDatabaseFile))
        << dataName;
    EXPECT_NE(std::string::npos, ini.find("KestrinISC4=1\nIBLogin=QUORIN_DEMO")) << dataName;
    EXPECT_EQ(std::string::npos, ini.find("\nPassword=")) << dataName;
    EXPECT_EQ(std::string::npos, ini.find("IBPassword=")) << dataName;
  }
  EXPECT_NE(std::string::npos, ReadFileBytes(layout.HostIniFile(DemoFirebirdDataName))
                                   .find("Database=" + server + ":" + layout.FirebirdHostFile));
  const std::string password =
      TIniFile(layout.ProgramDir + "/Installation.ini").ReadString("Installation", "IBPassword", "");
  EXPECT_LE(20u, password.size());
  EXPECT_EQ(fs::perms::none, fs::status(layout.ProgramDir + "/Installation.ini").permissions() &
                                 (fs::perms::group_all | fs::perms::others_all));

  const std::vector<TDemoUser> users = DocumentedUsers();
  ASSERT_GE(users.size(), 3u);
  const std::string a = folder.File("a.out"), b = folder.File("b.out");
  const std::string reportA = "Diabetes register", reportB = "Hypertension blood pressure control";
  const std::string both = "(" + DemoRunCommand(layout, DemoFirebirdDataName, users[1], reportA, a) +
                           "; echo \"exit $?\" >> " + Quoted(a) + ") & (" +
                           DemoRunCommand(layout, DemoSQLiteDataName, users[2], reportB, b) +
                           "; echo \"exit $?\" >> " + Quoted(b) + ") & wait";
  ASSERT_EQ(0, std::system(both.c_str()));
  const std::string outputA = ReadFileBytes(a), outputB = ReadFileBytes(b);
  EXPECT_NE(std::string::npos, outputA.find("exit 0\n")) << outputA;
  EXPECT_NE(std::string::npos, outputB.find("exit 0\n")) << outputB;

  // The same reports alone give the same rows.
  const std::string alone = folder.File("alone.out");
  ASSERT_EQ(0, std::system(DemoRunCommand(layout, DemoFirebirdDataName, users[1], reportA, alone).c_str()));
  EXPECT_EQ(ResultRows(ReadFileBytes(alone)), ResultRows(outputA));
  EXPECT_NE("", ResultRows(outputA));
  ASSERT_EQ(0, std::system(DemoRunCommand(layout, DemoSQLiteDataName, users[2], reportB, alone).c_str()));
  EXPECT_EQ(ResultRows(ReadFileBytes(alone)), ResultRows(outputB));

  // No lock row is left, read through the server.
  auto connection = CreateDBConnection(TDBEngine::Firebird);
  connection->Connect(
      {server + ":" + layout.ProgramDatabaseFile, "QUORIN_DEMO", password, "", "WINDOWS-1252"});
  EXPECT_EQ(0, connection->OpenQuery("SELECT COUNT(*) FROM KSSQLLOCKS")->FieldValue(0).AsInteger());
  connection->Disconnect();

  ASSERT_EQ(0, std::system(("bash " + Quoted(dest + "/server.sh") + " stop").c_str()));
  EXPECT_FALSE(Listening(port));
}
