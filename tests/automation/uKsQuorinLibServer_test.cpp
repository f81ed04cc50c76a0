// The automation server in this process on a private session bus, driven by
// a bus client of its own, on the demo setup (embedded Firebird program
// database, SQLite host): the interface as clients see it, the logins, runs
// of a demo report by GUID with its outputs, the variables, the report's
// lock, the category check, and the queue of calls; the table that dispatch
// follows against the interface description.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pugixml.hpp>
#include <set>
#include <thread>

#include "automation/uKsQuorinLibServer.h"
#include "engine/uQueryCats.h"
#include "engine/uSQLLock.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksGUID.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLUsers.h"
#include "platform/db/ksDataSet.h"
#include "platform/db/ksFirebirdDriver.h"
#include "shell/uRepositoryDlg.h"
#include "shell/uRunScriptDlg.h"
#include "tests/automation/AutomationTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/FirebirdOwnServer.h"
#include "tests/support/FirebirdTestServer.h"
#include "tests/support/ForeignRunTurn.h"
#include "tests/support/UnreadableQueryFolder.h"
#include "tools/demogen/uDemoRepository.h"
#include "ui/uQueuedCall.h"
#include "ui/uSessionWork.h"

namespace {

const char* const DiabetesGUID = "{1165C91E-8F4D-4CB5-A3F2-020FD336C4D9}";

// Whether this process holds the file open (the server looks at a run's
// turn through it while the run waits).
bool OpenInThisProcess(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::weakly_canonical(path, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError) == file) return true;
  }
  return false;
}

class AutomationServerTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    TestApplication();
    Bus = std::make_unique<TPrivateSessionBus>(Folder.File("services"));
    ASSERT_NE("", Bus->Address());
  }
  void TearDown() override {
    if (Server) Server->Stop();
    Server.reset();
    Form.reset();
    Session.reset();
    SetProcessMessagesHook(nullptr);
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("server");
    Bus.reset();
  }

  // Starts server, puts the demo setup's databases on it and starts the
  // automation server on that setup.
  void ServeTheDemoFrom(TOwnFirebirdServer& server) {
    ASSERT_TRUE(server.Start());
    TDemoLayout layout(Folder.File("served"));
    ASSERT_EQ("", WriteServedDemoSetup(layout, server.Address(), server.Password()));
    StartServer();
  }

  // The session, the main window of an automation start and the server on
  // the private bus; a client connection.
  void StartServer() {
    Session = std::make_unique<TShellSession>();
    InstallShellMessagePump();
    Form = std::make_unique<TMainForm>(Session->Context(), ReadCommandLine({"/AUTOMATION"}));
    QDBusConnection serverBus = QDBusConnection::connectToBus(Bus->QAddress(), "server");
    Server = std::make_unique<TKsQuorinLibServer>(
        TAutomationContext{*Session->Params, *Session->DataModule, *Form, true}, serverBus);
    Server->OnQuit = [this] { ++QuitCount; };
    ASSERT_TRUE(Server->Start());
    Client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(Bus->QAddress(), "client"));
    ASSERT_TRUE(Client->isConnected());
  }

  QDBusMessage Call(const QString& member, const QList<QVariant>& args = {}) {
    return CallAndWait(*Client, member, args);
  }
  // The first answer of a call that must succeed.
  QVariant Answer(const QString& member, const QList<QVariant>& args = {}) {
    const QDBusMessage reply = Call(member, args);
    EXPECT_EQ(QDBusMessage::ReplyMessage, reply.type()) << reply.errorMessage().toStdString();
    return reply.arguments().value(0);
  }
  bool LogIn(const char* login = TDemoRunSetup::Login, const char* password = TDemoRunSetup::Password) {
    return Answer("Login", {DemoSQLiteDataName, login, password, ""}).toBool();
  }
  bool LoggedInProperty() {
    const QDBusMessage reply =
        CallAndWait(*Client, AutomationCall("Get", {AutomationInterfaceName, "LoggedIn"},
                                            "org.freedesktop.DBus.Properties"));
    return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
  }
  void SetInstallation(const std::string& key, const std::string& value) {
    TIniFile(Demo->Layout.ProgramDir + "/Installation.ini").WriteString("Installation", key, value);
  }
  // Rows of the program database, as text of the named columns.
  std::vector<std::vector<std::string>> Rows(const std::string& sql, const std::vector<Variant>& values,
                                             const std::vector<std::string>& columns) {
    auto query = Session->DataModule->NewQuery({sql}, values);
    query->Open();
    std::vector<std::vector<std::string>> rows;
    for (; !query->Eof(); query->Next()) {
      std::vector<std::string> row;
      for (const std::string& column : columns) {
        const Variant* value = FindFieldValue(column, query->GetDataset());
        row.push_back(value && !value->IsNull() ? VarToStr(*value) : "<null>");
      }
      rows.push_back(row);
    }
    query->Close();
    return rows;
  }
  void Execute(const std::string& sql, const std::vector<Variant>& values) {
    auto query = Session->DataModule->NewQuery({sql}, values);
    query->ExecSQL();
  }
  int DiabetesSQLID() {
    return std::stoi(
        Rows("select SQLID from KSSQLFILES where GUID = :GUID", {Variant(DiabetesGUID)}, {"sqlid"})
            .at(0)
            .at(0));
  }

  TTempDir Folder;
  std::unique_ptr<TPrivateSessionBus> Bus;
  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
  std::unique_ptr<TKsQuorinLibServer> Server;
  std::unique_ptr<QDBusConnection> Client;
  int QuitCount = 0;
};

TEST_F(AutomationServerTest, ClientsSeeTheDescribedInterfaceAndNothingRunsBeforeALogin) {
  StartServer();
  // Introspection lists the members in order; the events are signals only.
  const QDBusMessage introspection =
      CallAndWait(*Client, AutomationCall("Introspect", {}, "org.freedesktop.DBus.Introspectable"));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(introspection.arguments().value(0).toString().toStdString().c_str()));
  pugi::xml_node interface =
      document.child("node").find_child_by_attribute("interface", "name", AutomationInterfaceName);
  ASSERT_TRUE(interface);
  EXPECT_STREQ("Login", interface.first_child().attribute("name").value());
  EXPECT_STREQ("LoginExt", interface.last_child().attribute("name").value());
  EXPECT_TRUE(interface.find_child_by_attribute("signal", "name", "OnClosedByUser"));

  for (const char* member :
       {"OnClosedByUser", "ClosedByUser", "SelectedQueryChanged", "OnSelectedQueryChanged"}) {
    SCOPED_TRACE(member);
    EXPECT_EQ("org.freedesktop.DBus.Error.UnknownMethod", Call(member).errorName().toStdString());
  }
  EXPECT_EQ("org.freedesktop.DBus.Error.InvalidArgs",
            Call("Login", {"only an alias"}).errorName().toStdString());
  const QDBusMessage set = CallAndWait(
      *Client,
      AutomationCall("Set", {AutomationInterfaceName, "LoggedIn", QVariant::fromValue(QDBusVariant(true))},
                     "org.freedesktop.DBus.Properties"));
  EXPECT_EQ("org.freedesktop.DBus.Error.PropertyReadOnly", set.errorName().toStdString());

  // Not logged in: members that need the program database are refused with
  // the interface's NotLoggedIn error, which says what to do.
  EXPECT_FALSE(LoggedInProperty());
  const QList<std::pair<QString, QList<QVariant>>> needLogin = {
      {"RunQuery", {DiabetesGUID, QStringList()}},  {"GetOutputsForQuery", {DiabetesGUID}},
      {"GetReportNameForGUID", {DiabetesGUID}},     {"DeleteOrphanedQueries", {}},
      {"GetSelectedQuery", {"g", "n", true, "p"}},  {"RunScript", {"Diabetes audit.kqs"}},
      {"ImportRepository", {"/tmp/index.kqr", ""}},
  };
  for (const auto& [member, args] : needLogin) {
    SCOPED_TRACE(member.toStdString());
    const QDBusMessage reply = Call(member, args);
    EXPECT_EQ(QDBusMessage::ErrorMessage, reply.type());
    EXPECT_EQ(AutomationNotLoggedInError, reply.errorName().toStdString());
    EXPECT_NE(std::string::npos, reply.errorMessage().toStdString().find("Login"))
        << reply.errorMessage().toStdString();
  }
  const QDBusMessage category = Call("GetQueryCategoryXML", {"Anything"});
  EXPECT_EQ("Log in before asking for a category", category.arguments().value(1).toString().toStdString());
  EXPECT_FALSE(Answer("ImportQuery", {"x", ""}).toBool());
  EXPECT_EQ(0, QuitCount);
}

TEST_F(AutomationServerTest, LoginsKeepTheSessionTheyMadeAndTheKeyIsChecked) {
  StartServer();
  SetInstallation(TKsQuorinLib::AutomationKeySetting, "");
  // Without a key set up, no key opens RvnLogin.
  QDBusMessage rvn = Call("RvnLogin", {DemoSQLiteDataName, ""});
  EXPECT_EQ(QList<QVariant>({false, "Check key failed", 0}), rvn.arguments());

  ASSERT_TRUE(LogIn());
  EXPECT_TRUE(LoggedInProperty());
  EXPECT_TRUE(Form->LoggedIn);
  // Another alias on a connected session: false, the session untouched.
  EXPECT_FALSE(
      Answer("Login", {"OtherPractice", TDemoRunSetup::Login, TDemoRunSetup::Password, ""}).toBool());
  EXPECT_EQ(DemoSQLiteDataName, Session->DataModule->DataName);
  EXPECT_TRUE(LoggedInProperty());
  // The same alias in another case is the current one.
  EXPECT_TRUE(Answer("Login", {QString(DemoSQLiteDataName).toLower(), "", "", ""}).toBool());

  SetInstallation(TKsQuorinLib::AutomationKeySetting, "the installation's key");
  for (const char* key : {"", "the installation's ke", "the installation's key!", "THE INSTALLATION'S KEY"}) {
    SCOPED_TRACE(key);
    rvn = Call("RvnLogin", {DemoSQLiteDataName, key});
    EXPECT_EQ(QList<QVariant>({false, "Check key failed", 0}), rvn.arguments());
  }
  rvn = Call("RvnLogin", {DemoSQLiteDataName, "the installation's key"});
  EXPECT_EQ(QList<QVariant>({true, "", 0}), rvn.arguments());
  EXPECT_EQ(0, QuitCount);
  SetInstallation(TKsQuorinLib::AutomationKeySetting, "");
}

// A second client joins the session the first one made only as the
// session's user: as another it is refused, whatever its password, and the
// session stays as it was.
TEST_F(AutomationServerTest, ASecondClientJoinsTheSessionOnlyAsItsUser) {
  StartServer();
  ASSERT_TRUE(LogIn());
  QDBusConnection second = QDBusConnection::connectToBus(Bus->QAddress(), "second");
  ASSERT_TRUE(second.isConnected());
  for (const char* password : {"wrong", PlainUser.Password}) {
    SCOPED_TRACE(password);
    const QDBusMessage reply =
        CallAndWait(second, "Login", {QString(DemoSQLiteDataName).toLower(), PlainUser.Login, password, ""});
    EXPECT_EQ(AutomationLoginFailedError, reply.errorName().toStdString());
    EXPECT_NE(std::string::npos,
              reply.errorMessage().toStdString().find("logged in to " + std::string(DemoSQLiteDataName) +
                                                      " as " + TDemoRunSetup::Login))
        << reply.errorMessage().toStdString();
    EXPECT_TRUE(LoggedInProperty());
    EXPECT_EQ(TDemoRunSetup::Login, Session->DataModule->LoginName);
  }
  // The session's user, in other letters, joins it.
  QDBusMessage reply =
      CallAndWait(second, "Login", {DemoSQLiteDataName, QString(TDemoRunSetup::Login).toUpper(), "", ""});
  EXPECT_EQ(QList<QVariant>({true}), reply.arguments()) << reply.errorMessage().toStdString();
  // No data name: the interface's error for it, while logged in too.
  reply = CallAndWait(second, "Login", {"", TDemoRunSetup::Login, TDemoRunSetup::Password, ""});
  EXPECT_EQ(AutomationUnknownDataNameError, reply.errorName().toStdString());
  EXPECT_EQ("Diabetes register", Answer("GetReportNameForGUID", {DiabetesGUID}).toString().toStdString());
  QDBusConnection::disconnectFromBus("second");
}

TEST_F(AutomationServerTest, NoHostConnectInAnyCaseLogsInWithoutTheHost) {
  SetInstallation("AllowUncheckedMaintenanceSessions", "1");
  StartServer();
  EXPECT_TRUE(Answer("Login", {DemoSQLiteDataName, "nohostconnect", "", ""}).toBool());
  EXPECT_TRUE(Session->Params->NoHostConnect);
  EXPECT_EQ("Non-connected", CurrentUser(*Session->Params).Forenames);
  EXPECT_TRUE(LoggedInProperty());
  SetInstallation("AllowUncheckedMaintenanceSessions", "0");
}

TEST_F(AutomationServerTest, ARefusedLoginIsAnsweredWithItsReasonAndTheServerStays) {
  StartServer();
  // A data name with no setup, then a wrong password: each the interface's
  // error with its reason.
  QDBusMessage reply = Call("Login", {"NoSuchPractice", TDemoRunSetup::Login, TDemoRunSetup::Password, ""});
  EXPECT_EQ(AutomationUnknownDataNameError, reply.errorName().toStdString());
  EXPECT_NE(std::string::npos,
            reply.errorMessage().toStdString().find("There is no data name NoSuchPractice"))
      << reply.errorMessage().toStdString();
  reply = Call("Login", {DemoSQLiteDataName, TDemoRunSetup::Login, "not the password", ""});
  EXPECT_EQ(AutomationLoginFailedError, reply.errorName().toStdString());
  EXPECT_NE(std::string::npos, reply.errorMessage().toStdString().find("check the user name and password"))
      << reply.errorMessage().toStdString();
  // No data name at all.
  reply = Call("Login", {"", TDemoRunSetup::Login, TDemoRunSetup::Password, ""});
  EXPECT_EQ(AutomationUnknownDataNameError, reply.errorName().toStdString());
  EXPECT_NE(std::string::npos, reply.errorMessage().toStdString().find("The data name is empty"))
      << reply.errorMessage().toStdString();
  // A query folder that is not there: the answer names it and its setting,
  // not the password.
  const std::string ini = Demo->Layout.HostIniFile(DemoSQLiteDataName);
  const std::string scripts = TIniFile(ini).ReadString("Paths", "SQLScriptPath", "");
  const std::string missing = Folder.File("no such reports folder");
  TIniFile(ini).WriteString("Paths", "SQLScriptPath", missing);
  reply = Call("Login", {DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password, ""});
  TIniFile(ini).WriteString("Paths", "SQLScriptPath", scripts);
  EXPECT_EQ(AutomationLoginFailedError, reply.errorName().toStdString());
  EXPECT_NE(std::string::npos,
            reply.errorMessage().toStdString().find("Unable to find SQL Script Directory " + missing +
                                                    " (SQLScriptPath in [Paths]"))
      << reply.errorMessage().toStdString();
  EXPECT_EQ(std::string::npos, reply.errorMessage().toStdString().find("password"))
      << reply.errorMessage().toStdString();
  // The server stays for the same client: no login is left behind, and its
  // next login succeeds.
  QCoreApplication::processEvents();
  EXPECT_EQ(0, QuitCount);
  EXPECT_FALSE(LoggedInProperty());
  EXPECT_EQ(AutomationNotLoggedInError,
            Call("RunQuery", {DiabetesGUID, QStringList()}).errorName().toStdString());
  EXPECT_TRUE(LogIn());
  EXPECT_TRUE(LoggedInProperty());
  EXPECT_EQ(0, QuitCount);
}

TEST_F(AutomationServerTest, RunQueryWritesTheOutputsThatGetOutputsForQueryLists) {
  StartServer();
  ASSERT_TRUE(LogIn());
  EXPECT_EQ("Diabetes register", Answer("GetReportNameForGUID", {DiabetesGUID}).toString().toStdString());
  EXPECT_EQ("Diabetes register",
            Answer("GetReportNameForGUID", {QString(DiabetesGUID).toLower()}).toString().toStdString());
  const std::string before =
      Rows("select RUNDATE from KSSQLFILES where GUID = :GUID", {Variant(DiabetesGUID)}, {"rundate"})
          .at(0)
          .at(0);

  ASSERT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());
  const QStringList outputs = Answer("GetOutputsForQuery", {DiabetesGUID}).toStringList();
  bool workbook = false, csv = false;
  for (const QString& path : outputs) {
    EXPECT_TRUE(std::filesystem::exists(path.toStdString())) << path.toStdString();
    workbook = workbook || path.endsWith(".xlsx");
    csv = csv || path.endsWith("Diabetes register_Register.csv");
  }
  EXPECT_TRUE(workbook);
  EXPECT_TRUE(csv);
  // The run is in the catalogue and the report is left unlocked.
  EXPECT_NE(before,
            Rows("select RUNDATE from KSSQLFILES where GUID = :GUID", {Variant(DiabetesGUID)}, {"rundate"})
                .at(0)
                .at(0));
  EXPECT_TRUE(Rows("select SQLID from KSSQLLOCKS", {}, {"sqlid"}).empty());

  // An unknown GUID: the interface's UnknownReport error naming it; a malformed one: the error.
  const QString unknown = QString::fromStdString(CreateGUIDString());
  for (const auto& [member, args] :
       QList<std::pair<QString, QList<QVariant>>>{{"RunQuery", {unknown, QStringList()}},
                                                  {"GetOutputsForQuery", {unknown}},
                                                  {"GetReportNameForGUID", {unknown}}}) {
    SCOPED_TRACE(member.toStdString());
    const QDBusMessage reply = Call(member, args);
    EXPECT_EQ(AutomationUnknownReportError, reply.errorName().toStdString());
    EXPECT_NE(std::string::npos,
              reply.errorMessage().toStdString().find("There is no saved report with the GUID " +
                                                      unknown.toUpper().toStdString()))
        << reply.errorMessage().toStdString();
  }
  for (const char* malformed : {"1165C91E-8F4D-4CB5-A3F2-020FD336C4D9", "{1165C91E}", ""}) {
    SCOPED_TRACE(malformed);
    const QDBusMessage reply = Call("RunQuery", {malformed, QStringList()});
    EXPECT_EQ(AutomationErrorName, reply.errorName().toStdString());
    EXPECT_NE(std::string::npos, reply.errorMessage().toStdString().find("is not a GUID"));
  }
  // Without an explorer nothing is selected.
  const QDBusMessage selected = Call("GetSelectedQuery", {"g", "n", true, "p"});
  EXPECT_EQ(QList<QVariant>({false, "g", "n", true, "p"}), selected.arguments());
}

// RunScript shows the script runner on the script and answers once the user
// has closed it; the script's report is unlocked by then.
TEST_F(AutomationServerTest, RunScriptAnswersWhenTheScriptRunnerCloses) {
  StartServer();
  ASSERT_TRUE(LogIn());
  const QString script = QString::fromStdString(Session->Params->SQLScriptPath + "/Diabetes audit.kqs");
  QDBusPendingCall pending = Client->asyncCall(AutomationCall("RunScript", {script}), 120000);
  TdlgRunScript* runner = nullptr;
  while (!runner || runner->Working() || SessionWork().Busy() || runner->PageHtml().empty()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!runner) runner = Form->findChild<TdlgRunScript*>();
  }
  EXPECT_EQ("Running Script - Diabetes audit", runner->windowTitle().toStdString());
  EXPECT_EQ(1u, Rows("select SQLID from KSSQLLOCKS", {}, {"sqlid"}).size());
  QCoreApplication::processEvents();
  EXPECT_FALSE(pending.isFinished());
  // Stop asks before it closes the runner.
  Session->Prompter.Answers.push_back(mrYes);
  TShellWindow::Of(runner)->UpdateActions();
  ASSERT_TRUE(runner->BtnStop->isEnabled());
  runner->BtnStop->click();
  ASSERT_EQ(1u, Session->Prompter.Entries.size());
  while (!pending.isFinished())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(QDBusMessage::ReplyMessage, pending.reply().type()) << pending.error().message().toStdString();
  WaitForSessionWork();
  EXPECT_TRUE(Rows("select SQLID from KSSQLLOCKS", {}, {"sqlid"}).empty());
}

TEST_F(AutomationServerTest, VariablesSetOnlyTheValuesOfTheReportsParameters) {
  StartServer();
  ASSERT_TRUE(LogIn());
  auto runDate = [&] {
    return Rows("select RUNDATE from KSSQLFILES where GUID = :GUID", {Variant(DiabetesGUID)}, {"rundate"})
        .at(0)
        .at(0);
  };
  const std::string neverRun = runDate();
  const struct {
    const char* Variable;
    const char* Problem;
  } refused[] = {
      {"DiabetesCodes~Text~C10%", "is not of the form"},
      {"Nobody~Text~x~~~~~", "has no parameter Nobody"},
      {"DiabetesCodes~Text~x~~~= 1 OR 1=1 --~~", "may set only the parameter's values"},
      {"DiabetesCodes~Integer~x~~~~~", "may set only the parameter's values"},
      {"DiabetesCodes~~x~~~~PATIENT.ID~", "may set only the parameter's values"},
      {"AuditPeriod~~20240401~not a date~~~~", "AuditPeriod"},
      {"DiabetesCodes~~~~~~~", "The variable DiabetesCodes gives no value"},
  };
  for (const auto& entry : refused) {
    SCOPED_TRACE(entry.Variable);
    const QDBusMessage reply = Call("RunQuery", {DiabetesGUID, QStringList{entry.Variable}});
    EXPECT_EQ(AutomationErrorName, reply.errorName().toStdString());
    EXPECT_NE(std::string::npos, reply.errorMessage().toStdString().find(entry.Problem))
        << reply.errorMessage().toStdString();
    EXPECT_NE(std::string::npos, reply.errorMessage().toStdString().find("The report was not run"));
  }
  EXPECT_EQ(runDate(), neverRun);

  ASSERT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());
  std::string csvPath;
  for (const QString& path : Answer("GetOutputsForQuery", {DiabetesGUID}).toStringList())
    if (path.endsWith("Diabetes register_Register.csv")) csvPath = path.toStdString();
  ASSERT_NE("", csvPath);
  const std::string everyone = ReadFileBytes(csvPath);
  // A code no patient has: the register is empty; the type given as the
  // report has it is accepted.
  ASSERT_TRUE(
      Answer("RunQuery", {DiabetesGUID, QStringList{"", "DiabetesCodes~text~ZZZ%~~~LIKE~~"}}).toBool());
  const std::string nobody = ReadFileBytes(csvPath);
  EXPECT_LT(nobody.size(), everyone.size());
  EXPECT_EQ(std::string::npos, nobody.find("C10"));
}

TEST_F(AutomationServerTest, ALockHeldByAnotherUserIsLeftAsItIsAndOnlyTheRunTimeIsStored) {
  StartServer();
  ASSERT_TRUE(LogIn());
  const int sqlID = DiabetesSQLID();
  const int me = CurrentUser(*Session->Params).UserID;
  TVexaQuery stored;
  stored.SQLID = sqlID;
  ASSERT_TRUE(stored.ReadFromDB());
  const std::string file = stored.GetFilePath();
  const std::string fileBefore = ReadFileBytes(file);
  // The holder saved the report meanwhile: the run must not undo it.
  Execute("update KSSQLFILES set EDITDATE = :EDITDATE where SQLID = :SQLID",
          {Variant(TDateTime(43832.12784)), Variant(sqlID)});
  const std::string editDate =
      Rows("select EDITDATE from KSSQLFILES where SQLID = :SQLID", {Variant(sqlID)}, {"editdate"})
          .at(0)
          .at(0);

  const std::vector<std::string> columns = {"sqlid", "userid", "lockdate", "locktime"};
  const struct {
    const char* Case;
    int UserID;
    double DaysOld;
    bool StaysLocked;
  } cases[] = {
      {"another user's fresh lock", DesignerUser.UserID, 0, true},
      {"another user's old lock", DesignerUser.UserID, 3, true},
      {"the same user's fresh lock", me, 0, true},
      {"the same user's lock left behind", me, 3, false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Case);
    const TDateTime when(Now().Val - entry.DaysOld);
    Execute("insert into KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) values (:SQLID, :USERID, :LOCKDATE, "
            ":LOCKTIME)",
            {Variant(sqlID), Variant(entry.UserID), Variant(DateOf(when)),
             Variant(FormatDateTime("hhnn", when))});
    const auto lockBefore = Rows("select * from KSSQLLOCKS", {}, columns);
    Execute("update KSSQLFILES set RUNDATE = NULL where SQLID = :SQLID", {Variant(sqlID)});

    EXPECT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());
    const auto row = Rows("select EDITDATE, RUNDATE from KSSQLFILES where SQLID = :SQLID", {Variant(sqlID)},
                          {"editdate", "rundate"});
    EXPECT_NE("<null>", row.at(0).at(1));
    if (entry.StaysLocked) {
      EXPECT_EQ(lockBefore, Rows("select * from KSSQLLOCKS", {}, columns));
      EXPECT_EQ(editDate, row.at(0).at(0));
      EXPECT_EQ(fileBefore, ReadFileBytes(file));
    } else {
      // Broken, taken for the run and released: the run saved the report.
      EXPECT_TRUE(Rows("select * from KSSQLLOCKS", {}, columns).empty());
      EXPECT_NE(editDate, row.at(0).at(0));
    }
    Execute("delete from KSSQLLOCKS", {});
  }
}

// The program database on a Firebird server that stops under a logged-in
// client: a run, an output listing and the orphan purge each fail with the
// interface's error and the message the program would have shown, naming the
// server; once it is back the next call works, also when it stopped and came
// back between two calls.
TEST_F(AutomationServerTest, CallsOnAStoppedServerSayWhyAndTheServerIsReachedAgainOnceBack) {
  if (FirebirdServerAddress().empty())
    GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
  TOwnFirebirdServer server(Folder.File("fb-server"));
  ServeTheDemoFrom(server);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(LogIn());
  ASSERT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());

  ASSERT_TRUE(server.Halt());
  const QList<std::pair<QString, QList<QVariant>>> calls = {
      {"RunQuery", {DiabetesGUID, QStringList()}},
      {"GetOutputsForQuery", {DiabetesGUID}},
      {"DeleteOrphanedQueries", {}},
  };
  for (const auto& [member, args] : calls) {
    SCOPED_TRACE(member.toStdString());
    const QDBusMessage reply = Call(member, args);
    EXPECT_EQ(AutomationErrorName, reply.errorName().toStdString())
        << reply.arguments().value(0).toString().toStdString();
    EXPECT_NE(std::string::npos,
              reply.errorMessage().toStdString().find("Firebird server " + server.Address()))
        << reply.errorMessage().toStdString();
  }

  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());
  // Away and back between two calls: the next call does not fail first.
  ASSERT_TRUE(server.Halt());
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());
  EXPECT_FALSE(Answer("GetOutputsForQuery", {DiabetesGUID}).toStringList().isEmpty());
  Session->DataModule->DisconnectAll();
}

// A catalogue that cannot be read (a column every read of a row fails on)
// is told as that, with the engine's message: never as a report that is not
// there.
TEST_F(AutomationServerTest, ACatalogueThatCannotBeReadIsToldAsThat) {
  StartServer();
  ASSERT_TRUE(LogIn());
  Execute("ALTER TABLE KSSQLFILES ADD UNREADABLE COMPUTED BY (1 / 0)", {});
  for (const auto& [member, args] : QList<std::pair<QString, QList<QVariant>>>{
           {"RunQuery", {DiabetesGUID, QStringList()}}, {"GetOutputsForQuery", {DiabetesGUID}}}) {
    SCOPED_TRACE(member.toStdString());
    const QDBusMessage reply = Call(member, args);
    EXPECT_EQ(AutomationErrorName, reply.errorName().toStdString());
    EXPECT_NE(std::string::npos,
              reply.errorMessage().toStdString().find("The catalogue of saved reports cannot be read"))
        << reply.errorMessage().toStdString();
    EXPECT_NE(std::string::npos, reply.errorMessage().toStdString().find("divide by zero"))
        << reply.errorMessage().toStdString();
  }
}

// The program database's Firebird server goes silent (stopped where it is,
// as a hung server machine or a cut network looks) under a logged-in client:
// each call that works on the databases is answered within its bound with
// the interface's error saying that the server does not answer, and once the
// server answers again the next call works. A login while the server is away
// says what the database did, not that the password was refused.
TEST_F(AutomationServerTest, CallsOnASilentServerAreAnsweredWithinTheirBound) {
  if (FirebirdServerAddress().empty())
    GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
  TOwnFirebirdServer server(Folder.File("fb-server"));
  ServeTheDemoFrom(server);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(LogIn());
  ASSERT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());

  ASSERT_TRUE(server.Pause());
  const QList<std::pair<QString, QList<QVariant>>> calls = {
      {"RunQuery", {DiabetesGUID, QStringList()}},
      {"GetOutputsForQuery", {DiabetesGUID}},
      {"DeleteOrphanedQueries", {}},
  };
  for (const auto& [member, args] : calls) {
    SCOPED_TRACE(member.toStdString());
    const auto started = std::chrono::steady_clock::now();
    const QDBusMessage reply = CallAndWait(*Client, AutomationCall(member, args), 60000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
    EXPECT_EQ(AutomationErrorName, reply.errorName().toStdString());
    EXPECT_NE(std::string::npos, reply.errorMessage().toStdString().find(
                                     "The Firebird server " + server.Address() + " does not answer"))
        << reply.errorMessage().toStdString();
  }
  // Calls go through again once the look at the server still waiting is answered.
  ASSERT_TRUE(server.Resume());
  EXPECT_TRUE(TurnEventLoopUntil([&] { return !FirebirdServerRemembered(server.Address()); }, 60000));
  EXPECT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());

  // A login while the server is away: what the program database did.
  ASSERT_EQ(QDBusMessage::ReplyMessage, Call("Logout").type());
  WaitForSessionWork();
  Session->DataModule->DisconnectAll();
  ASSERT_TRUE(server.Halt());
  const QDBusMessage reply =
      Call("Login", {DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password, ""});
  EXPECT_EQ(AutomationLoginFailedError, reply.errorName().toStdString());
  const std::string message = reply.errorMessage().toStdString();
  EXPECT_EQ(std::string::npos, message.find("check the user name and password")) << message;
  EXPECT_NE(std::string::npos, message.find("the program database could not be opened")) << message;
  EXPECT_NE(std::string::npos, message.find("Firebird server " + server.Address())) << message;
}

// Stops server where it is, then sends Client's RunQuery of the Diabetes
// register and, once the run waits on the server, queued's
// GetOutputsForQuery behind it: the run is answered within a minute of the
// silence (the look at the server after 10 s, its answer's 10 s, then at
// most 5 s more for a close), the call behind it within 5 s after it, both
// that the server does not answer. The hang bounds are ten times the quiet
// time of the two calls. silent: when the server was stopped.
void ExpectARunAndACallBehindItToTellTheSilence(TOwnFirebirdServer& server, QDBusConnection& queued,
                                                QDBusConnection& client,
                                                std::chrono::steady_clock::time_point& silent) {
  using TClock = std::chrono::steady_clock;
  ASSERT_TRUE(server.Pause());
  silent = TClock::now();
  QDBusPendingCall run = client.asyncCall(AutomationCall("RunQuery", {DiabetesGUID, QStringList()}), 300000);
  ASSERT_TRUE(TurnEventLoopUntil([&] { return server.RequestWaits(); }, 60000));
  QDBusPendingCall outputs = queued.asyncCall(AutomationCall("GetOutputsForQuery", {DiabetesGUID}), 300000);
  ASSERT_TRUE(TurnEventLoopUntil([&] { return run.isFinished(); }, 300000));
  const TClock::time_point runAnswered = TClock::now();
  ASSERT_TRUE(TurnEventLoopUntil([&] { return outputs.isFinished(); }, 300000));
  const TClock::time_point outputsAnswered = TClock::now();
  EXPECT_LT(runAnswered - silent, std::chrono::seconds(60));
  EXPECT_LT(outputsAnswered - runAnswered, std::chrono::seconds(5));
  for (const QDBusPendingCall* call : {&run, &outputs}) {
    const QDBusMessage reply = call->reply();
    EXPECT_EQ(AutomationErrorName, reply.errorName().toStdString());
    EXPECT_NE(std::string::npos, reply.errorMessage().toStdString().find(
                                     "The Firebird server " + server.Address() + " does not answer"))
        << reply.errorMessage().toStdString();
  }
}

// A client's run meets a server that went silent, and another call waits
// behind it: the run is answered within its bound that the server does not
// answer, and the call queued behind it at once after it with the same
// words (the program remembers the server), rather than after a bound of
// its own; once the server answers again, so does the next run.
TEST_F(AutomationServerTest, ACallQueuedBehindARunOnASilentServerIsAnsweredAtOnceAfterIt) {
  if (FirebirdServerAddress().empty())
    GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
  TOwnFirebirdServer server(Folder.File("fb-server"));
  ServeTheDemoFrom(server);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(LogIn());
  ASSERT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());

  std::chrono::steady_clock::time_point silent;
  ExpectARunAndACallBehindItToTellTheSilence(server, *Client, *Client, silent);
  if (HasFatalFailure()) return;
  // The look at the server still waiting is answered once it is back.
  ASSERT_TRUE(server.Resume());
  EXPECT_TRUE(TurnEventLoopUntil([&] { return !FirebirdServerRemembered(server.Address()); }, 60000));
  EXPECT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());
  WaitForSessionWork();
}

// The close under the run's call to the silent program-database server does
// not end it: the test's switch makes the close reach no engine call, and
// stands for a close that the client library did not carry out. The run is
// left to its thread and the server goes on without it: the client's
// RunQuery is answered within its bound that the server does not answer, a
// second client's call queued behind it at once after it, each Logout within
// its bound, and the last client gone, the server asks to end while the left
// thread still waits. Once the server answers again the left thread returns
// and ends without taking any work, and a new login runs the report.
TEST_F(AutomationServerTest, ARunWhoseCallTheCloseDoesNotEndIsLeftAndTheQueueGoesOn) {
  if (FirebirdServerAddress().empty())
    GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
  using TClock = std::chrono::steady_clock;
  TOwnFirebirdServer server(Folder.File("fb-server"));
  ServeTheDemoFrom(server);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(LogIn());
  QDBusConnection second = QDBusConnection::connectToBus(Bus->QAddress(), "second");
  ASSERT_TRUE(second.isConnected());
  ASSERT_TRUE(CallAndWait(second, AutomationCall("Login", {DemoSQLiteDataName, TDemoRunSetup::Login,
                                                           TDemoRunSetup::Password, ""}))
                  .arguments()
                  .value(0)
                  .toBool());
  ASSERT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());
  struct TInertClose {
    TInertClose() { SetFirebirdCloseInert(true); }
    ~TInertClose() { SetFirebirdCloseInert(false); }
  } inert;

  TClock::time_point silent;
  ExpectARunAndACallBehindItToTellTheSilence(server, second, *Client, silent);
  if (HasFatalFailure()) return;
  EXPECT_EQ(1, TSessionWork::LeftJobsRunning());

  for (QDBusConnection* client : {&second, Client.get()}) {
    const TClock::time_point asked = TClock::now();
    const QDBusMessage logout = CallAndWait(*client, AutomationCall("Logout", {}), 60000);
    EXPECT_EQ(QDBusMessage::ReplyMessage, logout.type()) << logout.errorMessage().toStdString();
    EXPECT_LT(TClock::now() - asked, std::chrono::seconds(5));
  }
  EXPECT_TRUE(TurnEventLoopUntil([&] { return QuitCount == 1; }, 10000));
  EXPECT_LT(TClock::now() - silent, std::chrono::seconds(90));
  EXPECT_EQ(1, TSessionWork::LeftJobsRunning());

  ASSERT_TRUE(server.Resume());
  EXPECT_TRUE(TurnEventLoopUntil([&] { return TSessionWork::LeftJobsRunning() == 0; }, 60000));
  // The session works again on new connections once the server answers.
  EXPECT_TRUE(TurnEventLoopUntil([&] { return !FirebirdServerRemembered(server.Address()); }, 60000));
  ASSERT_TRUE(LogIn());
  EXPECT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());
  WaitForSessionWork();
  QDBusConnection::disconnectFromBus("second");
}

// A Logout behind a run that waits on a silent server (a job that cannot
// heed its stop) is answered within its bound, and the last client gone,
// the automation start ends the way Exit does while work runs.
TEST_F(AutomationServerTest, ALogoutBehindWorkThatDoesNotEndIsAnsweredWithinItsBound) {
  if (FirebirdServerAddress().empty())
    GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
  TOwnFirebirdServer server(Folder.File("fb-server"));
  ServeTheDemoFrom(server);
  if (HasFatalFailure()) return;
  int exits = 0;
  Form->OnExitWhileBusy = [&exits] { ++exits; };
  ASSERT_TRUE(LogIn());
  // The run waits for its turn, then for the silent server.
  TForeignRunTurn other(Session->Params->DefaultOutputPath, DiabetesGUID);
  ASSERT_TRUE(other.Started());
  const std::string& turnFile = other.File;
  ASSERT_TRUE(TurnEventLoopUntil([&] { return IsFileInUse(turnFile); }, 30000));
  QDBusPendingCall run = Client->asyncCall(AutomationCall("RunQuery", {DiabetesGUID, QStringList()}), 300000);
  ASSERT_TRUE(TurnEventLoopUntil([&] { return OpenInThisProcess(turnFile); }, 60000));
  ASSERT_TRUE(server.Pause());
  other.End();
  ASSERT_TRUE(TurnEventLoopUntil([&] { return server.RequestWaits(); }, 60000));

  const auto started = std::chrono::steady_clock::now();
  const QDBusMessage logout = CallAndWait(*Client, AutomationCall("Logout", {}), 60000);
  EXPECT_EQ(QDBusMessage::ReplyMessage, logout.type()) << logout.errorMessage().toStdString();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(TurnEventLoopUntil([&] { return exits == 1; }, 10000));
  EXPECT_FALSE(run.isFinished());

  ASSERT_TRUE(server.Resume());
  EXPECT_TRUE(TurnEventLoopUntil([&] { return run.isFinished(); }));
  WaitForSessionWork();
  Form->OnExitWhileBusy = nullptr;
}

// A client's run waits while another process runs the report into the same
// output folder, and runs once that run has ended; meanwhile another
// client's calls (a login, another report's outputs) are answered, not held
// behind the wait.
TEST_F(AutomationServerTest, RunQueryWaitsItsTurnBehindAnotherProcesssRunAndHoldsNoOtherClient) {
  StartServer();
  ASSERT_TRUE(LogIn());
  // The other process holds the turn until it is ended.
  TForeignRunTurn other(Session->Params->DefaultOutputPath, DiabetesGUID);
  ASSERT_TRUE(other.Started());
  const std::string& turnFile = other.File;
  ASSERT_TRUE(TurnEventLoopUntil([&] { return IsFileInUse(turnFile); }, 30000));

  QDBusPendingCall pending =
      Client->asyncCall(AutomationCall("RunQuery", {DiabetesGUID, QStringList()}), 300000);
  // The run looks at the turn's file while it waits.
  ASSERT_TRUE(TurnEventLoopUntil([&] { return OpenInThisProcess(turnFile); }, 60000));
  QDBusConnection second = QDBusConnection::connectToBus(Bus->QAddress(), "second");
  ASSERT_TRUE(second.isConnected());
  QDBusMessage reply =
      CallAndWait(second, AutomationCall("Login", {DemoSQLiteDataName, TDemoRunSetup::Login, "", ""}), 30000);
  EXPECT_EQ(QList<QVariant>({true}), reply.arguments()) << reply.errorMessage().toStdString();
  reply = CallAndWait(
      second, AutomationCall("GetOutputsForQuery", {"{2D5A588F-2F9C-477E-90C0-9CEA1443F1DA}"}), 30000);
  EXPECT_EQ(QDBusMessage::ReplyMessage, reply.type()) << reply.errorMessage().toStdString();
  QDBusConnection::disconnectFromBus("second");
  QCoreApplication::processEvents();
  EXPECT_FALSE(pending.isFinished());
  other.End();
  ASSERT_TRUE(TurnEventLoopUntil([&] { return pending.isFinished(); }));
  EXPECT_EQ(QDBusMessage::ReplyMessage, pending.reply().type())
      << pending.reply().errorMessage().toStdString();
  EXPECT_EQ(QList<QVariant>({true}), pending.reply().arguments());
}

TEST_F(AutomationServerTest, ImportRepositoryBringsBackTheReportsOfARepository) {
  const char* fluGUID = "{2D5A588F-2F9C-477E-90C0-9CEA1443F1DA}";
  std::string index;
  {
    TToolSession admin;
    admin.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    PublishDemoRepository(Demo->Layout);
    index = DemoRepositoryIndex(Demo->Layout);
  }
  StartServer();
  ASSERT_TRUE(LogIn());
  // A report gone from the catalogue comes back with the import.
  Execute("delete from KSSQLFILES where GUID = :GUID", {Variant(fluGUID)});
  EXPECT_EQ(AutomationUnknownReportError, Call("GetReportNameForGUID", {fluGUID}).errorName().toStdString());
  // The import goes through the import dialog, one job per item, and
  // pumps no messages on the window thread; the dialog closes at its end.
  int windowThreadPumps = 0;
  SetProcessMessagesHook([&] {
    if (!SessionWork().OnWorker()) ++windowThreadPumps;
  });
  EXPECT_TRUE(Answer("ImportRepository", {QString::fromStdString(index), "any key"}).toBool());
  InstallShellMessagePump();
  EXPECT_EQ(0, windowThreadPumps);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_EQ(nullptr, dynamic_cast<TRepositoryDlg*>(window));
  EXPECT_EQ("Flu vaccination 65 and over",
            Answer("GetReportNameForGUID", {fluGUID}).toString().toStdString());

  const QDBusMessage missing = Call("ImportRepository", {Folder.File("no such index.kqr").c_str(), ""});
  EXPECT_EQ(AutomationErrorName, missing.errorName().toStdString());
  EXPECT_EQ(0u, missing.errorMessage().toStdString().find("Unable to read repository"))
      << missing.errorMessage().toStdString();
}

// An index of 20,000 entries with a name and no GUID beside the demo's
// reports: the import walks them without growing the stack, answers, and
// brings back the report taken out of the catalogue.
TEST_F(AutomationServerTest, ImportRepositoryOfTwentyThousandEntriesWithoutGUIDsAnswers) {
  const char* fluGUID = "{2D5A588F-2F9C-477E-90C0-9CEA1443F1DA}";
  std::string index;
  {
    TToolSession admin;
    admin.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    PublishDemoRepository(Demo->Layout);
    index = DemoRepositoryIndex(Demo->Layout);
  }
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(index.c_str()));
  pugi::xml_node queries = document.child("QueryRepository").child("Queries");
  ASSERT_TRUE(queries);
  const int published = queries.attribute("Count").as_int();
  for (int i = 1; i <= 20000; ++i) {
    pugi::xml_node entry = queries.append_child("Query");
    entry.append_attribute("Sequence") = published + i;
    entry.append_attribute("SQLName") = ("Bulk " + std::to_string(i)).c_str();
    entry.append_attribute("Category") = "Bulk";
  }
  queries.attribute("Count") = published + 20000;
  ASSERT_TRUE(document.save_file(index.c_str()));

  StartServer();
  ASSERT_TRUE(LogIn());
  Execute("delete from KSSQLFILES where GUID = :GUID", {Variant(fluGUID)});
  EXPECT_TRUE(Answer("ImportRepository", {QString::fromStdString(index), "any key"}).toBool());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_EQ(nullptr, dynamic_cast<TRepositoryDlg*>(window));
  EXPECT_EQ("Flu vaccination 65 and over",
            Answer("GetReportNameForGUID", {fluGUID}).toString().toStdString());
}

TEST_F(AutomationServerTest, ReportsOfACategoryTheUserMayNotOpenAreRefused) {
  // As the administrator: a category the plain user is refused, one that is
  // open to them, and the demo report filed in the refused one.
  int refusedID = 0, openID = 0;
  {
    TToolSession admin;
    admin.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    TVexaQueryCat refused, open;
    refused.SetNameAndImage("Refused reports", 0);
    open.SetNameAndImage("Open reports", 0);
    ASSERT_TRUE(refused.SaveToDB());
    ASSERT_TRUE(open.SaveToDB());
    refusedID = refused.CategoryID;
    openID = open.CategoryID;
    TPermissions permissions;
    ASSERT_TRUE(permissions.SetFlag(refusedID, PlainUser.UserID, 0));
    ASSERT_TRUE(permissions.SetFlag(openID, PlainUser.UserID, 1));
    auto file = admin.DataModule().NewQuery({"update KSSQLFILES set CATEGORYID = :C where GUID = :G"},
                                            {Variant(refusedID), Variant(DiabetesGUID)});
    file->ExecSQL();
  }
  StartServer();
  ASSERT_TRUE(LogIn(PlainUser.Login, PlainUser.Password));
  const QDBusMessage run = Call("RunQuery", {DiabetesGUID, QStringList()});
  EXPECT_EQ(AutomationErrorName, run.errorName().toStdString());
  EXPECT_EQ("You do not have access to the category of the report Diabetes register",
            run.errorMessage().toStdString());

  QDBusMessage xml = Call("GetQueryCategoryXML", {"Refused reports"});
  EXPECT_EQ(QList<QVariant>({"", "You do not have access to the category Refused reports"}), xml.arguments());
  xml = Call("GetQueryCategoryXML", {"No such category"});
  EXPECT_EQ(QList<QVariant>({"", "Unable to find a category named No such category"}), xml.arguments());
  xml = Call("GetQueryCategoryXML", {"Open reports"});
  EXPECT_EQ("", xml.arguments().value(1).toString().toStdString());
  EXPECT_NE(std::string::npos,
            xml.arguments().value(0).toString().toStdString().find("CategoryName=\"Open reports\""));

  // Filed in the open category, the report runs.
  Execute("update KSSQLFILES set CATEGORYID = :C where GUID = :G", {Variant(openID), Variant(DiabetesGUID)});
  EXPECT_TRUE(Answer("RunQuery", {DiabetesGUID, QStringList()}).toBool());
  // Importing a repository needs the right to.
  const QDBusMessage import = Call("ImportRepository", {"/tmp/index.kqr", ""});
  EXPECT_EQ("You do not have the right to import repositories", import.errorMessage().toStdString());
}

TEST_F(AutomationServerTest, AWindowCloseDuringAClientsRunIsRefusedAndTheRunCompletes) {
  StartServer();
  ASSERT_TRUE(LogIn());
  // Between two statements of the client's run, on the worker, the window is
  // asked to close on its own thread (as a user's Exit would be).
  std::atomic<bool> asked{false};
  bool closed = true;
  bool exitEnabled = true;
  bool dropEnabled = true;
  std::string runningJob;
  SetProcessMessagesHook([&] {
    if (!SessionWork().OnWorker() || asked.exchange(true)) return;
    CallBlocking(Form.get(), [&] {
      runningJob = SessionWork().RunningJobName();
      Form->UpdateActions();
      dropEnabled = Form->Action("ActionDropTempTables")->isEnabled();
      exitEnabled = Form->Action("FileExit1")->isEnabled();
      closed = Form->close();
    });
  });
  const QDBusMessage run = Call("RunQuery", {DiabetesGUID, QStringList()});
  SetProcessMessagesHook(nullptr);
  ASSERT_TRUE(asked);
  EXPECT_EQ("Running Diabetes register", runningJob);
  EXPECT_FALSE(closed);
  EXPECT_FALSE(dropEnabled);
  // Exit stays offered while work runs: it names the work and asks first.
  EXPECT_TRUE(exitEnabled);
  EXPECT_EQ("Running Diabetes register\r\n\r\nPlease wait for the database work in progress to end before "
            "quitting.\r\nStop it now?",
            Session->Messages().back());
  EXPECT_EQ(QDBusMessage::ReplyMessage, run.type()) << run.errorMessage().toStdString();
  EXPECT_TRUE(run.arguments().value(0).toBool());
  EXPECT_TRUE(Session->DataModule->Connected());
  EXPECT_FALSE(Form->Closing);
}

TEST_F(AutomationServerTest, CallsThatDoSomethingWaitTheirTurnAndReadsWaitForTheRunningJob) {
  StartServer();
  std::vector<std::string> answered;
  std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
  std::map<std::string, QDBusMessage> replies;
  auto send = [&](const std::string& name, const QDBusMessage& call) {
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(Client->asyncCall(call, 300000));
    QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished,
                     [&, name](QDBusPendingCallWatcher* w) {
                       answered.push_back(name);
                       replies[name] = w->reply();
                     });
    watchers.push_back(std::move(watcher));
  };
  auto waitFor = [&](std::size_t count) {
    TurnEventLoopUntil([&] { return answered.size() >= count; });
    ASSERT_EQ(count, answered.size());
  };
  // Sent together: the run waits for the login before it, so it finds the
  // session logged in.
  send("Login",
       AutomationCall("Login", {DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password, ""}));
  send("RunQuery", AutomationCall("RunQuery", {DiabetesGUID, QStringList()}));
  waitFor(2);
  EXPECT_EQ((std::vector<std::string>{"Login", "RunQuery"}), answered);
  EXPECT_TRUE(replies["RunQuery"].arguments().value(0).toBool());

  // A read sent while a run is going (sent from the run's first pause
  // between its steps, on the session's worker) waits for the run's job: the
  // session is read by one job at a time. The call sent after the run waits
  // for it too.
  answered.clear();
  std::atomic<bool> held{false};
  SetProcessMessagesHook([&] {
    if (!SessionWork().OnWorker() || held.exchange(true)) return;
    CallBlocking(Form.get(), [&] {
      send("GetReportNameForGUID", AutomationCall("GetReportNameForGUID", {DiabetesGUID}));
    });
  });
  send("RunQuery", AutomationCall("RunQuery", {DiabetesGUID, QStringList()}));
  send("DeleteOrphanedQueries", AutomationCall("DeleteOrphanedQueries"));
  waitFor(3);
  EXPECT_TRUE(held);
  InstallShellMessagePump();
  ASSERT_EQ(3u, answered.size());
  EXPECT_EQ("RunQuery", answered[0]);
  EXPECT_EQ((std::set<std::string>{"GetReportNameForGUID", "DeleteOrphanedQueries"}),
            std::set<std::string>(answered.begin() + 1, answered.end()));
  EXPECT_EQ("Diabetes register",
            replies["GetReportNameForGUID"].arguments().value(0).toString().toStdString());
  EXPECT_EQ(0, QuitCount);

  // The last client's Logout ends a process started for automation.
  EXPECT_EQ(1u, Server->Clients().size());
  EXPECT_EQ(QDBusMessage::ReplyMessage, Call("Logout").type());
  TurnEventLoopUntil([&] { return QuitCount > 0; }, 5000);
  EXPECT_EQ(1, QuitCount);
}

// DeleteOrphanedQueries, on both hosts, fails with the reason when the
// query folder was renamed or stands as a file, or the list of reports
// cannot be read, and no row goes; an empty folder in its place (a share
// that is not mounted), where every report would go, is refused with its
// own error naming how many, and no row goes either; with the folder back
// it deletes the report whose file went, but not one whose file went while
// someone holds it open.
TEST_F(AutomationServerTest, DeleteOrphanedQueriesFailsRatherThanDeleteWhatItCannotSee) {
  namespace fs = std::filesystem;
  for (const char* dataName : {DemoSQLiteDataName, DemoFirebirdDataName}) {
    SCOPED_TRACE(dataName);
    if (dataName != DemoSQLiteDataName) {
      TearDown();
      SetUp();
      ASSERT_FALSE(HasFatalFailure());
    }
    StartServer();
    ASSERT_TRUE(Answer("Login", {dataName, TDemoRunSetup::Login, TDemoRunSetup::Password, ""}).toBool());
    WaitForSessionWork();
    TDataModuleSQL& dataModule = *Session->DataModule;
    const std::string folder = Session->Params->SQLScriptPath;
    const std::string gone = FindFileIgnoreCase(folder, "Diabetes register.kql");
    ASSERT_FALSE(gone.empty());
    fs::remove(gone);
    const int64_t rows = dataModule.GetIntegerFromSQL("select count(*) from KSSQLFILES");
    std::vector<TUnreadableCase> cases = UnreadableQueryFolderCases(folder, false);
    cases.push_back({"list of reports that cannot be read",
                     [&] { dataModule.ExecSQL("alter table KSSQLFILES add UNREADABLE computed by (1 / 0)"); },
                     [&] { dataModule.ExecSQL("alter table KSSQLFILES drop UNREADABLE"); },
                     "The list of reports cannot be read ("});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      c.Break();
      const QDBusMessage reply = Call("DeleteOrphanedQueries");
      c.Mend();
      EXPECT_EQ(QDBusMessage::ErrorMessage, reply.type());
      EXPECT_NE(std::string::npos, reply.errorMessage().toStdString().find(c.Told))
          << reply.errorMessage().toStdString();
      EXPECT_EQ(rows, dataModule.GetIntegerFromSQL("select count(*) from KSSQLFILES"));
    }
    const TUnreadableCase empty = EmptyQueryFolderCase(folder, static_cast<std::size_t>(rows));
    empty.Break();
    const QDBusMessage refused = Call("DeleteOrphanedQueries");
    empty.Mend();
    EXPECT_EQ(AutomationEveryReportOrphanedError, refused.errorName().toStdString());
    EXPECT_EQ(0u, refused.errorMessage().toStdString().find(empty.Told + "; nothing was deleted"))
        << refused.errorMessage().toStdString();
    EXPECT_EQ(rows, dataModule.GetIntegerFromSQL("select count(*) from KSSQLFILES"));
    // A report whose file went while someone holds it open is kept.
    TVexaQuery holder;
    holder.SQLID = static_cast<int>(
        dataModule.GetIntegerFromSQL("select SQLID from KSSQLFILES where SQLNAME = 'Condition register'"));
    holder.GetLock().Lock(holder.SQLID);
    fs::remove(FindFileIgnoreCase(folder, "Condition register.kql"));
    EXPECT_TRUE(Answer("DeleteOrphanedQueries").toBool());
    holder.GetLock().Unlock();
    EXPECT_EQ(rows - 1, dataModule.GetIntegerFromSQL("select count(*) from KSSQLFILES"));
    EXPECT_EQ(0, dataModule.GetIntegerFromSQL(
                     "select count(*) from KSSQLFILES where SQLNAME = 'Diabetes register'"));
    EXPECT_EQ(1, dataModule.GetIntegerFromSQL(
                     "select count(*) from KSSQLFILES where SQLNAME = 'Condition register'"));
  }
}

// A client's call that came while a window's job ran takes its turn in the
// session's work: it runs when that job ends, before the job the window
// submitted after the call came, and nothing polls meanwhile.
TEST_F(AutomationServerTest, AClientCallWaitingBehindAWindowsJobRunsNext) {
  StartServer();
  ASSERT_TRUE(LogIn());
  WaitForSessionWork();
  std::mutex lock;
  std::vector<std::string> order;
  auto note = [&](const std::string& step) {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(step);
  };
  TDataModuleSQLServices& services = Session->DataModule->Services;
  auto removeMissing = services.RemoveMissingQueries;
  services.RemoveMissingQueries = [&](TDataModuleSQL& dataModule, const std::vector<int>* only,
                                      std::vector<std::string>* kept) {
    note("client's call");
    return removeMissing ? removeMissing(dataModule, only, kept) : false;
  };
  std::atomic<bool> release{false};
  SessionWork().Submit("Window job 1", [&] {
    note("window job 1");
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  // A second client, so that its arrival shows in the server's clients.
  QDBusConnection second = QDBusConnection::connectToBus(Bus->QAddress(), "second");
  QDBusPendingCall pending = second.asyncCall(AutomationCall("DeleteOrphanedQueries"), 300000);
  ASSERT_TRUE(TurnEventLoopUntil([&] { return Server->Clients().size() == 2; }));
  SessionWork().Submit("Window job 2", [&] { note("window job 2"); });
  release = true;
  ASSERT_TRUE(TurnEventLoopUntil([&] { return pending.isFinished(); }));
  WaitForSessionWork();
  EXPECT_EQ(QDBusMessage::ReplyMessage, pending.reply().type())
      << pending.reply().errorMessage().toStdString();
  EXPECT_EQ((std::vector<std::string>{"window job 1", "client's call", "window job 2"}), order);
  services.RemoveMissingQueries = removeMissing;
  QDBusConnection::disconnectFromBus("second");
}

// The calls that read the databases do it in a job of the session's work
// service each, never on the window thread.
TEST_F(AutomationServerTest, ReadsOfTheDatabasesRunAsJobsOfTheSession) {
  StartServer();
  ASSERT_TRUE(LogIn());
  WaitForSessionWork();
  QObject listener;
  int jobsStarted = 0;
  SessionWork().AddBusyListener(&listener, [&] { jobsStarted += SessionWork().Busy() ? 1 : 0; });
  const struct {
    const char* Member;
    QList<QVariant> Args;
    QVariant First;
  } reads[] = {
      {"GetReportNameForGUID", {DiabetesGUID}, "Diabetes register"},
      {"GetQueryCategoryXML", {"No such category"}, ""},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.Member);
    jobsStarted = 0;
    EXPECT_EQ(read.First, Answer(read.Member, read.Args));
    EXPECT_EQ(1, jobsStarted);
  }
  // A GUID of no report is refused from the job, with the interface's error.
  jobsStarted = 0;
  const QDBusMessage unknown = Call("GetOutputsForQuery", {CreateGUIDString().c_str()});
  EXPECT_EQ(AutomationUnknownReportError, unknown.errorName().toStdString());
  EXPECT_EQ(1, jobsStarted);
  // A malformed GUID is answered as the error, from the job.
  jobsStarted = 0;
  const QDBusMessage malformed = Call("GetOutputsForQuery", {"{1165C91E}"});
  EXPECT_EQ(AutomationErrorName, malformed.errorName().toStdString());
  EXPECT_EQ(1, jobsStarted);
}

// Dispatch follows one table; it must say what the interface description
// (which introspection answers and /REGSERVER writes out) says.
TEST(AutomationMembers, TheDispatchTableFollowsTheInterfaceDescription) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(InterfaceDescriptionText().c_str()));
  std::vector<std::string> described, served;
  for (pugi::xml_node method : document.child("node").child("interface").children("method")) {
    std::string takes, answers;
    for (pugi::xml_node arg : method.children("arg"))
      (std::string(arg.attribute("direction").value()) == "out" ? answers : takes) +=
          arg.attribute("type").value();
    described.push_back(std::string(method.attribute("name").value()) + "(" + takes + ") -> (" + answers +
                        ")");
  }
  for (const TKsQuorinLibServer::TMember& member : TKsQuorinLibServer::Members())
    served.push_back(std::string(member.Name) + "(" + member.Takes + ") -> (" + member.Answers + ")");
  EXPECT_EQ(described, served);
}

} // namespace
