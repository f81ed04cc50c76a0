// The program quorin as an automation server on a private session bus: after
// /REGSERVER a call to the service's name starts it, and it ends once its
// last client has logged out; /UNREGSERVER takes the registration away; a
// failed login is answered before the process ends; a second automation
// start leaves the name to the process that holds it; the user's own program
// serves clients too and tells them when the user closes it; on a machine
// without a display the activated server logs in and runs a demo report;
// SIGTERM during a client's run leaves no lock and no session row behind,
// and ends within the shut-down's limit when the program database's server
// is silent.

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sqlite3.h>
#include <thread>

#include "platform/db/ksDBConnection.h"
#include "shell/uProgramBlock.h"
#include "tests/automation/AutomationTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/FirebirdOwnServer.h"
#include "tests/support/FirebirdTestServer.h"
#include "tests/tools/DemoRunSupport.h"

namespace {

bool ProcessGone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

class AutomationProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    UsePrivateFirebirdLocks();
    Demo = std::make_unique<TShellDemo>();
    ASSERT_EQ("", Demo->Problem);
    // The bus passes its environment on to the programs it starts.
    Demo->UseFolders();
    setenv("XDG_DATA_HOME", Folder.File("data").c_str(), 1);
    if (Headless) {
      for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        unsetenv(variable);
    } else {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    Bus = std::make_unique<TPrivateSessionBus>(Folder.File("data/dbus-1/services"));
    ASSERT_NE("", Bus->Address());
    setenv("DBUS_SESSION_BUS_ADDRESS", Bus->Address().c_str(), 1);
    TestApplication();
    Client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(Bus->QAddress(), "client"));
    ASSERT_TRUE(Client->isConnected());
  }
  void TearDown() override {
    Client.reset();
    QDBusConnection::disconnectFromBus("client");
    Bus.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_DATA_HOME");
  }
  QDBusMessage Call(const QString& member, const QList<QVariant>& args = {}) {
    return Client->call(AutomationCall(member, args), QDBus::Block, 300000);
  }
  // Logs in as the demo's user through the server the call starts: its
  // process, or 0 when the login failed.
  pid_t LogInAsTheDemoUser() {
    const QDBusMessage login =
        Call("Login", {DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password, ""});
    EXPECT_EQ(QDBusMessage::ReplyMessage, login.type()) << login.errorMessage().toStdString();
    if (login.type() != QDBusMessage::ReplyMessage || !login.arguments().value(0).toBool()) {
      ADD_FAILURE() << "The demo user's login failed";
      return 0;
    }
    return static_cast<pid_t>(Client->interface()->servicePid(AutomationServiceName).value());
  }
  bool NameServed() { return Client->interface()->isServiceRegistered(AutomationServiceName).value(); }
  // Waits (up to a minute) for the condition.
  template <typename TCondition> bool Eventually(TCondition condition) {
    for (int i = 0; i < 600; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
  }

  // The bus, and the programs it starts, see no display at all.
  bool Headless = false;
  TTempDir Folder;
  std::unique_ptr<TShellDemo> Demo;
  std::unique_ptr<TPrivateSessionBus> Bus;
  std::unique_ptr<QDBusConnection> Client;
};

TEST_F(AutomationProgramTest, ACallToTheRegisteredNameStartsTheServerWhichEndsAfterTheLastLogout) {
  const std::string serviceFile = Folder.File("data/dbus-1/services/org.kestrin.Quorin.service");
  ASSERT_EQ(0, WaitExit(StartProgram({"/REGSERVER"}, Folder.File("reg.txt"))))
      << ReadFileBytes(Folder.File("reg.txt"));
  ASSERT_TRUE(std::filesystem::exists(serviceFile));
  EXPECT_TRUE(
      std::filesystem::exists(Folder.File("data/dbus-1/interfaces/org.kestrin.Quorin.KsQuorinLib.xml")));
  ASSERT_FALSE(NameServed());

  const pid_t server = LogInAsTheDemoUser();
  ASSERT_GT(server, 0);
  EXPECT_EQ("Diabetes register", Call("GetReportNameForGUID", {"{1165C91E-8F4D-4CB5-A3F2-020FD336C4D9}"})
                                     .arguments()
                                     .value(0)
                                     .toString()
                                     .toStdString());

  EXPECT_EQ(QDBusMessage::ReplyMessage, Call("Logout").type());
  EXPECT_TRUE(Eventually([&] { return !NameServed() && ProcessGone(server); }));

  ASSERT_EQ(0, WaitExit(StartProgram({"-UnregServer"}, Folder.File("unreg.txt"))));
  EXPECT_FALSE(std::filesystem::exists(serviceFile));
  // Nothing starts for the name any more.
  EXPECT_EQ(QDBusMessage::ErrorMessage, Call("Logout").type());
}

TEST_F(AutomationProgramTest, AFailedLoginIsAnsweredWithItsReasonAndTheProcessStaysForTheClient) {
  const pid_t server = StartProgram({"/AUTOMATION"}, Folder.File("err.txt"));
  ASSERT_TRUE(Eventually([&] { return NameServed(); })) << ReadFileBytes(Folder.File("err.txt"));
  const QDBusMessage login =
      Call("Login", {DemoSQLiteDataName, TDemoRunSetup::Login, "not the password", ""});
  ASSERT_EQ(QDBusMessage::ErrorMessage, login.type());
  EXPECT_EQ(AutomationLoginFailedError, login.errorName().toStdString());
  EXPECT_NE(std::string::npos, login.errorMessage().toStdString().find("check the user name and password"))
      << login.errorMessage().toStdString();
  // The same client's next call reaches the same process, which still serves it.
  const QDBusMessage again =
      Call("Login", {DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password, ""});
  ASSERT_EQ(QDBusMessage::ReplyMessage, again.type()) << again.errorMessage().toStdString();
  EXPECT_TRUE(again.arguments().value(0).toBool());
  EXPECT_FALSE(ProcessGone(server));
  EXPECT_EQ(QDBusMessage::ReplyMessage, Call("Logout").type());
  EXPECT_EQ(0, WaitExit(server));
}

TEST_F(AutomationProgramTest, ASecondAutomationStartLeavesTheNameToTheProcessHoldingIt) {
  ASSERT_TRUE(Client->registerService(AutomationServiceName));
  const pid_t second = StartProgram({"-Embedding"}, Folder.File("err.txt"));
  EXPECT_EQ(1, WaitExit(second));
  EXPECT_NE(std::string::npos,
            ReadFileBytes(Folder.File("err.txt")).find("could not be offered on the session bus"));
  EXPECT_NE(std::string::npos, ReadFileBytes(Demo->Layout.ProgramDir + "/Errorlog.log")
                                   .find("Another process of the program serves automation clients"));
  Client->unregisterService(AutomationServiceName);
}

TEST_F(AutomationProgramTest, TheUsersProgramServesClientsAndTellsThemWhenItCloses) {
  const pid_t program = StartProgram({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password},
                                     Folder.File("err.txt"));
  ASSERT_TRUE(Eventually([&] { return NameServed(); })) << ReadFileBytes(Folder.File("err.txt"));
  // The OnClosedByUser signal starts this timer.
  QTimer closed;
  closed.setSingleShot(true);
  closed.setInterval(3600000);
  ASSERT_TRUE(Client->connect(AutomationServiceName, AutomationObjectPath, AutomationInterfaceName,
                              "OnClosedByUser", &closed, SLOT(start())));
  const QDBusMessage logged = Client->call(
      AutomationCall("Get", {AutomationInterfaceName, "LoggedIn"}, "org.freedesktop.DBus.Properties"));
  EXPECT_TRUE(logged.arguments().value(0).value<QDBusVariant>().variant().toBool());
  // The user's session is the one logged in: another alias is refused.
  EXPECT_FALSE(Call("Login", {"OtherPractice", "", "", ""}).arguments().value(0).toBool());
  EXPECT_TRUE(Call("Login", {DemoSQLiteDataName, "", "", ""}).arguments().value(0).toBool());

  // Closing the window (SIGTERM does it as Exit does) tells the clients.
  kill(program, SIGTERM);
  EXPECT_EQ(0, WaitExit(program));
  EXPECT_TRUE(TurnEventLoopUntil([&] { return closed.isActive(); }, 10000));
}

const char* const DiabetesGUID = "{1165C91E-8F4D-4CB5-A3F2-020FD336C4D9}";

// The demo's Diabetes register with a second statement that reads the host
// database for minutes (a count of billions of numbers next to a patient).
void SlowDiabetesRegister(const TDemoLayout& layout) {
  const std::string file = layout.QueryDir + "/Diabetes register.kql";
  std::string text = ReadFileBytes(file);
  const std::string marker = "GUID=\"{B9516898-7956-47B1-B7DD-E417783897FC}\">";
  const std::size_t begin = text.find(marker);
  const std::size_t end = text.find("</Statement>", begin);
  if (begin == std::string::npos || end == std::string::npos)
    throw std::runtime_error("The Diabetes register's second statement is missing in " + file);
  text.replace(
      begin + marker.size(), end - begin - marker.size(),
      "INSERT INTO DIABETICS (PATIENTID) WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C "
      "WHERE X &lt; 4000000000) SELECT COUNT(*) FROM C, (SELECT 1 FROM PATIENT LIMIT 1)");
  WriteFileBytes(file, text);
}

// A statement reads the SQLite database now: it cannot be locked for writing.
bool HostDatabaseRead(const std::string& file) {
  sqlite3* database = nullptr;
  if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(database);
    return false;
  }
  const bool busy = sqlite3_exec(database, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
  sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(database);
  return busy;
}

// What sessions leave in the program database, read directly (a login
// would clear it): the rows of the session register and the report's locks.
struct TSessionLeftovers {
  int Sessions = -1;
  int Locks = -1;
};
TSessionLeftovers ReadSessionLeftovers(const TDBConnectParams& params, const std::string& guid) {
  auto connection = CreateDBConnection(TDBEngine::Firebird);
  connection->Connect(params);
  auto count = [&](const std::string& sql) {
    auto query = connection->OpenQuery(sql);
    return query->Eof() ? 0 : static_cast<int>(query->FieldValue(0).AsInteger());
  };
  TSessionLeftovers found;
  found.Sessions = count("select count(*) from KSSESSIONS");
  found.Locks =
      count("select count(*) from KSSQLLOCKS L join KSSQLFILES F on F.SQLID = L.SQLID where F.GUID = '" +
            guid + "'");
  if (connection->InTransaction()) connection->Commit();
  connection->Disconnect();
  return found;
}

// The process's exit status once it has ended, or -1 when it still runs
// after bound (then it is killed).
int EndStatusWithin(pid_t pid, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// SIGTERM while a client's run reads the host: the run stops, the report's
// lock is given back and the session's row ended before the process ends,
// as after the last Logout, well before the shut-down's limit.
TEST_F(AutomationProgramTest, SigtermDuringAClientsRunGivesBackTheReportsLockAndEndsTheSessionsRow) {
  SlowDiabetesRegister(Demo->Layout);
  const pid_t server = StartProgram({"/AUTOMATION"}, Folder.File("err.txt"));
  ASSERT_TRUE(Eventually([&] { return NameServed(); })) << ReadFileBytes(Folder.File("err.txt"));
  ASSERT_EQ(server, LogInAsTheDemoUser());
  QDBusPendingCall run = Client->asyncCall(AutomationCall("RunQuery", {DiabetesGUID, QStringList()}), 300000);
  ASSERT_TRUE(Eventually([&] { return HostDatabaseRead(Demo->Layout.SQLiteHostFile); }));

  kill(server, SIGTERM);
  EXPECT_EQ(0, EndStatusWithin(server, std::chrono::seconds(60)));
  TDBConnectParams params;
  params.Database = FirebirdTestDatabase(Demo->Layout.ProgramDatabaseFile);
  params.UserName = FirebirdTestUser();
  params.Password = FirebirdTestPassword();
  const TSessionLeftovers left = ReadSessionLeftovers(params, DiabetesGUID);
  EXPECT_EQ(0, left.Sessions);
  EXPECT_EQ(0, left.Locks);
  EXPECT_EQ(std::string::npos,
            ReadFileBytes(Demo->Layout.ProgramDir + "/Errorlog.log").find("connection shutdown"));
}

// SIGTERM while the Firebird server of the program database is silent
// (stopped with SIGSTOP), during a client's run and with none: the process
// ends within the shut-down's limit, saying that it gave up, and what the
// session holds in the program database stays for the next login, as the
// log says.
TEST_F(AutomationProgramTest, SigtermWhileTheProgramDatabasesServerIsSilentEndsWithinTheLimit) {
  if (FirebirdServerAddress().empty())
    GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "during a run" : "with no run");
    TOwnFirebirdServer fbServer(Folder.File(running ? "fb-run" : "fb-idle"));
    ASSERT_TRUE(fbServer.Start());
    TDemoLayout layout(Folder.File(running ? "served-run" : "served-idle"));
    ASSERT_EQ("", WriteServedDemoSetup(layout, fbServer.Address(), fbServer.Password()));
    SlowDiabetesRegister(layout);
    const pid_t server = StartProgram({"/AUTOMATION"}, Folder.File("err.txt"));
    ASSERT_TRUE(Eventually([&] { return NameServed(); })) << ReadFileBytes(Folder.File("err.txt"));
    ASSERT_EQ(server, LogInAsTheDemoUser());
    std::optional<QDBusPendingCall> run;
    if (running) {
      run = Client->asyncCall(AutomationCall("RunQuery", {DiabetesGUID, QStringList()}), 300000);
      ASSERT_TRUE(Eventually([&] { return HostDatabaseRead(layout.SQLiteHostFile); }));
    }
    ASSERT_TRUE(fbServer.Pause());

    const auto signalled = std::chrono::steady_clock::now();
    kill(server, SIGTERM);
    EXPECT_EQ(GaveUpExitStatus, EndStatusWithin(server, std::chrono::seconds(300)));
    // The limit is 15 s from the signal.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(45));
    const std::string log = ReadFileBytes(layout.ProgramDir + "/Errorlog.log");
    EXPECT_NE(std::string::npos, log.find("are left for the next login to clear")) << log;

    ASSERT_TRUE(fbServer.Resume());
    TDBConnectParams params;
    params.Database = layout.FirebirdDatabaseName(layout.ProgramDatabaseFile);
    params.UserName = "SYSDBA";
    params.Password = fbServer.Password();
    const TSessionLeftovers left = ReadSessionLeftovers(params, DiabetesGUID);
    EXPECT_EQ(1, left.Sessions);
    EXPECT_EQ(running ? 1 : 0, left.Locks);
    fbServer.Halt();
  }
}

class HeadlessAutomationProgramTest : public AutomationProgramTest {
protected:
  HeadlessAutomationProgramTest() { Headless = true; }
};

TEST_F(HeadlessAutomationProgramTest, ACallStartsTheServerWithoutADisplayWhichLogsInAndRunsADemoReport) {
  ASSERT_EQ(0, WaitExit(StartProgram({"/REGSERVER"}, Folder.File("reg.txt"))))
      << ReadFileBytes(Folder.File("reg.txt"));
  const pid_t server = LogInAsTheDemoUser();
  ASSERT_GT(server, 0);
  // The bus started it with neither a display nor a platform chosen for it.
  std::string environment = ReadFileBytes("/proc/" + std::to_string(server) + "/environ");
  std::replace(environment.begin(), environment.end(), '\0', '\n');
  environment.insert(0, "\n");
  for (const char* variable : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}) {
    SCOPED_TRACE(variable);
    EXPECT_EQ(std::string::npos, environment.find(std::string("\n") + variable));
  }
  EXPECT_NE(std::string::npos, environment.find("\nQUORIN_PROGRAM_DIR="));

  const QString report = "{1165C91E-8F4D-4CB5-A3F2-020FD336C4D9}";
  const QDBusMessage run = Call("RunQuery", {report, QStringList{"DiabetesCodes~~C10%~~~~~"}});
  ASSERT_EQ(QDBusMessage::ReplyMessage, run.type()) << run.errorMessage().toStdString();
  EXPECT_TRUE(run.arguments().value(0).toBool());
  const QStringList outputs = Call("GetOutputsForQuery", {report}).arguments().value(0).toStringList();
  EXPECT_FALSE(outputs.isEmpty());
  for (const QString& path : outputs)
    EXPECT_TRUE(std::filesystem::exists(path.toStdString())) << path.toStdString();
  EXPECT_EQ(QDBusMessage::ReplyMessage, Call("Logout").type());
  EXPECT_TRUE(Eventually([&] { return !NameServed() && ProcessGone(server); }));
}

} // namespace
