// The main window on the demo setup, driven headless: the start-up's login
// paths with a recording prompter, the commands each user's rights open or
// hide, the caption's modes, the window lists (naming, removal by identity,
// the Windows menu), the repositories menu, "Drop All Temporary Tables",
// the form state's round trip and the refusals to close.

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "designer/uFrameStatements.h"
#include "designer/uSQLAssistant.h"
#include "designer/uSQLEditor.h"
#include "designer/uSQLForm.h"
#include "designer/uStatementsPane.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksGUID.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "shell/uExplorer.h"
#include "shell/uProgressDialog.h"
#include "shell/uSignalQuit.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/HeldRun.h"
#include "ui/uQtAdapt.h"

namespace {

// A window of a later part of the program: a plain widget with its contract.
class TTestWindow : public QWidget {
public:
  TTestWindow(TShellContext context, TWindowKey key, const std::string& title)
      : Shell(*this, std::move(context), std::move(key)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(title));
  }
  TShellWindow Shell;
};

class MainFormTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::remove(Demo->UserIniFile());
    Session = std::make_unique<TShellSession>();
  }
  void TearDown() override {
    // A job the window started (the explorer's) ends before the window and
    // the session it uses are freed.
    WaitForSessionWork();
    Form.reset();
    Session.reset();
  }

  // A main window made from the command line; the login dialog is recorded
  // and answered with DialogAnswer.
  TMainForm& MakeForm(const std::vector<std::string>& args) {
    TMainFormWindows windows;
    windows.ExecuteLoginDlg = [this](const std::string& dataName, const std::string& login,
                                     const std::string& password, const std::string& failure) {
      DialogCalls.push_back({dataName, login, password, failure});
      return DialogAnswer;
    };
    if (!DesignerWindows)
      windows.Makers[TWindowKey::wkQuery] = [this](const TWindowKey& key,
                                                   const std::string& name) -> TShellWindow* {
        if (!key.IsQueryName() || name == "missing.kql") return nullptr;
        ++WindowsMade;
        return &(new TTestWindow(Session->Context(), TWindowKey::QueryGUID(CreateGUIDString()), name))->Shell;
      };
    windows.Makers[TWindowKey::wkRelation] = [this](const TWindowKey& key,
                                                    const std::string& relation) -> TShellWindow* {
      return &(new TTestWindow(Session->Context(), key, relation))->Shell;
    };
    Form = std::make_unique<TMainForm>(Session->Context(), ReadCommandLine(args), std::move(windows));
    return *Form;
  }
  // A new session (and no main window) in place of the test's first.
  void NewSession() {
    Form.reset();
    Session.reset();
    Session = std::make_unique<TShellSession>();
  }
  TMainForm& LoggedInForm(const std::string& login, const std::string& password,
                          std::vector<std::string> more = {},
                          const std::string& dataName = DemoSQLiteDataName) {
    std::vector<std::string> args = {dataName, login, password};
    args.insert(args.end(), more.begin(), more.end());
    TMainForm& form = MakeForm(args);
    EXPECT_TRUE(Initialise(form)) << (Session->Messages().empty() ? "" : Session->Messages().back());
    return form;
  }

  struct TDialogCall {
    std::string DataName, Login, Password, Failure;
  };
  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
  std::vector<TDialogCall> DialogCalls;
  bool DialogAnswer = false;
  int WindowsMade = 0;
  // A query opens in the program's own designer window.
  bool DesignerWindows = false;
};

TEST_F(MainFormTest, AutomaticLoginStartsWithoutTheDialog) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  EXPECT_TRUE(form.LoggedIn);
  EXPECT_TRUE(DialogCalls.empty());
  EXPECT_TRUE(Session->Messages().empty());
  EXPECT_FALSE(Session->Progress->isVisible());
  EXPECT_EQ("Kestrin Quorin - " + HostDB(*Session->Params).DBName, form.CaptionText());
  form.ShowInterface();
  SaveScreenshot(form, "MainForm");
}

TEST_F(MainFormTest, FailedAutomaticLoginFallsBackToTheDialog) {
  TMainForm& form = MakeForm({DemoSQLiteDataName, TDemoRunSetup::Login, "wrong password"});
  EXPECT_FALSE(Initialise(form));
  ASSERT_EQ(1u, DialogCalls.size());
  EXPECT_EQ(DemoSQLiteDataName, DialogCalls[0].DataName);
  EXPECT_EQ(TDemoRunSetup::Login, DialogCalls[0].Login);
  EXPECT_EQ("wrong password", DialogCalls[0].Password);
  EXPECT_FALSE(form.LoggedIn);
  // The automatic login's failure is logged and told in the dialog, in the
  // words of the dialog's own refusal; no box comes before it.
  EXPECT_EQ("The user name or the password is not correct. Check both and try again.",
            DialogCalls[0].Failure);
  EXPECT_TRUE(Session->Messages().empty());
}

TEST_F(MainFormTest, TwoArgumentsShowTheDialog) {
  DialogAnswer = false;
  TMainForm& form = MakeForm({DemoSQLiteDataName, TDemoRunSetup::Login});
  EXPECT_FALSE(form.AutoLogin);
  EXPECT_FALSE(Initialise(form));
  ASSERT_EQ(1u, DialogCalls.size());
  // The dialog asks for the password, the login filled in; nothing failed.
  EXPECT_EQ(TDemoRunSetup::Login, DialogCalls[0].Login);
  EXPECT_EQ("", DialogCalls[0].Password);
  EXPECT_EQ("", DialogCalls[0].Failure);
}

TEST_F(MainFormTest, ServerModeReturnsFalseWithoutDialogOrBox) {
  TMainForm& form = MakeForm({"/AUTOMATION", TDemoRunSetup::Login, "wrong password"});
  EXPECT_TRUE(form.ServerMode);
  EXPECT_FALSE(Initialise(form));
  EXPECT_TRUE(DialogCalls.empty());
  EXPECT_TRUE(Session->Messages().empty());
}

TEST_F(MainFormTest, UserWithoutTheSystemRightIsRefused) {
  TMainForm& form = MakeForm({DemoSQLiteDataName, BarredUser.Login, BarredUser.Password});
  EXPECT_FALSE(Initialise(form));
  EXPECT_EQ(std::vector<std::string>{"You do not have access rights to this system\r\nPlease talk to your "
                                     "System Administrator"},
            Session->Messages());
}

TEST_F(MainFormTest, OtherFailuresNameTheHostDatabase) {
  Session->ClientDM.reset();
  TMainForm& form = MakeForm({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password});
  EXPECT_FALSE(Initialise(form));
  EXPECT_EQ(std::vector<std::string>{"Unable to connect to Host Database :RvnClientDM not assigned"},
            Session->Messages());
}

TEST_F(MainFormTest, NoHostConnectStillChecksTheCredentials) {
  // Without host connection the user would be an administrator: the
  // embedded program database checks no password, so the start is refused
  // and the dialog appears instead.
  TMainForm& form = MakeForm({DemoSQLiteDataName, TDemoRunSetup::Login, "anything", "NOHOSTCONNECT"});
  EXPECT_FALSE(Initialise(form));
  EXPECT_FALSE(form.LoggedIn);
  EXPECT_EQ(1u, DialogCalls.size());
}

TEST_F(MainFormTest, CaptionShowsDebugMode) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password, {"DEBUG"});
  EXPECT_EQ("Kestrin Quorin - " + HostDB(*Session->Params).DBName + " [Debug Mode]", form.CaptionText());
  EXPECT_EQ(form.CaptionText(), form.windowTitle().toStdString());
}

// The window is the strip of its menu and toolbar: no empty band lies below them.
TEST_F(MainFormTest, TheWindowEndsBelowItsToolbar) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  int bottom = form.menuBar()->geometry().bottom();
  for (const QToolBar* bar : form.findChildren<QToolBar*>())
    if (bar->isVisible()) bottom = std::max(bottom, bar->geometry().bottom());
  EXPECT_LE(form.height() - 1 - bottom, 2);
}

TEST_F(MainFormTest, CaptionShowsNoHostConnection) {
  TMainForm& form = MakeForm({"A~B", "user", "pw", "NOHOSTCONNECT"});
  EXPECT_EQ("EMIS", Session->DataModule->DataName);
  EXPECT_EQ("A~B", Session->Params->ConnectionString);
  EXPECT_TRUE(Session->Params->NoHostConnect);
  const std::string caption = form.CaptionText();
  EXPECT_EQ(" HOST DB NOT CONNECTED", caption.substr(caption.size() - 22));
  MakeForm({"DEBUG"});
  EXPECT_EQ("DEBUG", Session->DataModule->DataName);
  EXPECT_NE(std::string::npos, Form->CaptionText().find(" [Debug Mode]"));
}

struct TRightsCase {
  const char* Login;
  const char* Password;
  std::vector<std::string> Enabled;
  std::vector<std::string> Disabled;
  std::vector<std::string> Hidden;
  std::vector<std::string> Shown;
};

TEST_F(MainFormTest, RightsOpenAndHideCommands) {
  const TRightsCase cases[] = {
      {TDemoRunSetup::Login,
       TDemoRunSetup::Password,
       {"FileNew1", "ActionDropTempTables", "ActionDeleteOrphans", "HelpAbout1", "FileExit1", "ActDbExplorer",
        "ActionUsers", "ActionCategories"},
       {},
       {},
       {"dxBarBUsers", "dxBarSubRepositories", "dxBarBCategories", "FileNewItem", "dxBarBSQLHelp",
        "dxBarSubRepository", "dxBarBEditRepository", "dxBarBAddRepository"}},
      {DesignerUser.Login,
       DesignerUser.Password,
       {"FileNew1", "HelpAbout1"},
       {"ActionDropTempTables", "ActionUsers", "ActionCategories"},
       {"dxBarBUsers", "dxBarSubRepositories", "dxBarBCategories"},
       {"FileNewItem", "dxBarBSQLHelp", "dxBarSubRepository", "dxBarBEditRepository", "dxBarBAddRepository"}},
      {PlainUser.Login,
       PlainUser.Password,
       {"HelpAbout1"},
       {"FileNew1", "ActionDropTempTables", "ActionSQLHelp"},
       {"dxBarBUsers"},
       {"FileNewItem", "dxBarSubRepositories", "dxBarBCategories", "dxBarBSQLHelp", "dxBarSubRepository"}},
  };
  for (const TRightsCase& c : cases) {
    SCOPED_TRACE(c.Login);
    NewSession();
    TMainForm& form = LoggedInForm(c.Login, c.Password);
    form.UpdateActions();
    for (const std::string& name : c.Enabled)
      EXPECT_TRUE(form.Action(name)->isEnabled()) << name;
    for (const std::string& name : c.Disabled)
      EXPECT_FALSE(form.Action(name)->isEnabled()) << name;
    for (const std::string& name : c.Hidden) {
      EXPECT_FALSE(form.Action(name)->isVisible()) << name;
      EXPECT_TRUE(form.ItemHidden(name)) << name;
    }
    for (const std::string& name : c.Shown)
      EXPECT_TRUE(form.Action(name)->isVisible()) << name;
    // A second application of the rights shows nothing hidden again.
    form.ApplyUserRights();
    for (const std::string& name : c.Hidden)
      EXPECT_FALSE(form.Action(name)->isVisible()) << name;
  }
}

TEST_F(MainFormTest, EveryCommandHasItsWindowAndFollowsTheSession) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  form.UpdateActions();
  for (const char* name : {"FileNew1", "ActDbExplorer", "ActionCategories", "ActionUsers", "ActionSQLHelp",
                           "ActionSupport", "dxBarButtonEditorOptions"})
    EXPECT_TRUE(form.Action(name)->isEnabled()) << name;
  // The demo's primary host is on SQLite: no Firebird statistics.
  EXPECT_FALSE(form.Action("ActionDBInfo")->isEnabled());
  EXPECT_TRUE(form.Action("ActionScript")->isEnabled());
}

// Scheduler and KestrinMerge are enabled only where they are installed; a
// disabled one says why.
TEST_F(MainFormTest, CompanionCommandsSayWhatTheyFound) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  form.UpdateActions();
  for (const char* name : {"ActionUpdate", "ActionEditRepository", "ActionNewRepository"})
    EXPECT_TRUE(form.Action(name)->isEnabled()) << name;
  EXPECT_FALSE(form.Action("ActionScheduler")->isEnabled());
  EXPECT_EQ("The query scheduler is not installed", form.Shell().DisabledReason("ActionScheduler"));
  EXPECT_FALSE(form.Action("ActionKestrinMerge")->isEnabled());
  EXPECT_EQ("The merge tool KestrinMerge is not installed",
            form.Shell().DisabledReason("ActionKestrinMerge"));
  form.Action("ActionUpdate")->trigger();
  ASSERT_EQ(1u, Session->Messages().size());
  EXPECT_EQ(0u, Session->Messages()[0].find("No update source is configured for this installation"));
}

class TInstalledScheduler : public IQueryScheduler {
public:
  explicit TInstalledScheduler(std::vector<std::string>* calls) : Calls(calls) {}
  bool Installed() override { return true; }
  void Connect() override { FConnected = true; }
  void Disconnect() override { FConnected = false; }
  bool Connected() override { return FConnected; }
  void Open() override { Calls->push_back("open scheduler"); }
  void Show() override { Calls->push_back("show scheduler"); }
  std::vector<std::string>* Calls;

private:
  bool FConnected = false;
};

class TInstalledMergeTool : public IMergeTool {
public:
  explicit TInstalledMergeTool(std::vector<std::string>* calls) : Calls(calls) {}
  std::string InstalledPath() override { return "/opt/kestrin/KestrinMerge"; }
  void ActivateOrOpen(const std::string& path) override { Calls->push_back("merge " + path); }
  std::vector<std::string>* Calls;
};

TEST_F(MainFormTest, InstalledCompanionsAreEnabledAndRun) {
  std::vector<std::string> calls;
  Session->ClientDM->Companions.CreateScheduler = [&calls] {
    return std::make_unique<TInstalledScheduler>(&calls);
  };
  Session->ClientDM->Companions.CreateMergeTool = [&calls] {
    return std::make_unique<TInstalledMergeTool>(&calls);
  };
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  form.UpdateActions();
  for (const char* name : {"ActionScheduler", "ActionKestrinMerge"}) {
    EXPECT_TRUE(form.Action(name)->isEnabled()) << name;
    EXPECT_EQ("", form.Shell().DisabledReason(name)) << name;
    form.Action(name)->trigger();
  }
  EXPECT_EQ((std::vector<std::string>{"open scheduler", "show scheduler", "merge /opt/kestrin/KestrinMerge"}),
            calls);
  EXPECT_TRUE(Session->Messages().empty());
}

TEST_F(MainFormTest, WindowsAreListedByTheKeyOfWhatTheyShow) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  auto keyOf = [](QWidget* window) { return TShellWindow::Of(window)->Key(); };
  QWidget* first = form.OpenWindow(TWindowKey::QueryName(""));
  QWidget* second = form.OpenWindow(TWindowKey::QueryName(""));
  EXPECT_EQ("UnNamed1", form.WindowName(keyOf(first)));
  EXPECT_EQ("UnNamed2", form.WindowName(keyOf(second)));
  EXPECT_EQ(second, form.Windows().Find(keyOf(second)));
  first->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // One untitled window open: the next is UnNamed2 too, under a key of its own.
  QWidget* third = form.OpenWindow(TWindowKey::QueryName(""));
  EXPECT_EQ("UnNamed2", form.WindowName(keyOf(third)));
  EXPECT_EQ((std::vector<std::string>{"Query - UnNamed2", "Query - UnNamed2"}), form.WindowMenuCaptions());
  // Taking one of the two of the same name out leaves the other listed.
  const TWindowKey secondKey = keyOf(second);
  form.RemoveWindow(secondKey);
  EXPECT_EQ(nullptr, form.Windows().Find(secondKey));
  delete second;
  EXPECT_EQ(1, form.QueryWindowCount());
  EXPECT_EQ("UnNamed2", form.WindowName(keyOf(third)));
  EXPECT_EQ(std::vector<std::string>{"Query - UnNamed2"}, form.WindowMenuCaptions());

  // An open file is raised, not opened twice; a file that cannot be opened leaves nothing.
  const int made = WindowsMade;
  QWidget* report = form.OpenWindow(TWindowKey::QueryName("Diabetes register.kql"));
  EXPECT_EQ(report, form.OpenWindow(TWindowKey::QueryName("Diabetes register.kql")));
  EXPECT_EQ(made + 1, WindowsMade);
  EXPECT_EQ(nullptr, form.OpenWindow(TWindowKey::QueryName("missing.kql")));
  EXPECT_EQ(2, form.QueryWindowCount());
  // Renamed, the window is found by its new name, under the same key.
  form.RenameWindow(keyOf(report), "Renamed.kql");
  EXPECT_EQ((std::vector<std::string>{"Query - UnNamed2", "Query - Renamed.kql"}), form.WindowMenuCaptions());
  EXPECT_EQ(report, form.OpenWindow(TWindowKey::QueryName("Renamed.kql")));
  EXPECT_EQ(made + 1, WindowsMade);
  // The key's GUID is matched ignoring case.
  std::string guid = keyOf(report).GUID();
  for (char& c : guid)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(report, form.Windows().Find(TWindowKey::QueryGUID(guid)));
  // Opened by the key it is listed under, the window comes forward; a query
  // key listed nowhere names no file to open.
  EXPECT_EQ(report, form.OpenWindow(TWindowKey::QueryGUID(guid)));
  EXPECT_EQ(nullptr, form.OpenWindow(TWindowKey::Query(987654)));
  EXPECT_EQ(nullptr, form.OpenWindow(TWindowKey()));
  EXPECT_EQ(made + 1, WindowsMade);

  // Table windows: one per relation of a host; the same name on another host is another window.
  QWidget* tableA = form.OpenWindow(TWindowKey::Relation("DemoPractice", "PATIENT"));
  EXPECT_EQ(tableA, form.OpenWindow(TWindowKey::Relation("demopractice", "patient")));
  QWidget* tableB = form.OpenWindow(TWindowKey::Relation("DemoPracticeFB", "PATIENT"));
  EXPECT_NE(tableA, tableB);
  EXPECT_EQ(2, form.TableWindowCount());
  // Each of the two items of one caption brings its own window forward.
  const QList<QAction*> items = form.Menu("dxBarSubWindows")->actions();
  ASSERT_EQ(form.WindowMenuCaptions().size(), static_cast<std::size_t>(items.size()));
  ASSERT_GE(items.size(), 2);
  QAction* itemA = items[items.size() - 2];
  QAction* itemB = items[items.size() - 1];
  EXPECT_EQ("Table - PATIENT", itemA->text().toStdString());
  EXPECT_EQ(itemA->text(), itemB->text());
  for (QWidget* table : {tableA, tableB}) {
    form.WindowItemClick(table == tableA ? itemA : itemB);
    EXPECT_TRUE(QTest::qWaitForWindowActive(table));
    EXPECT_EQ(table, QApplication::activeWindow());
  }
  // A window destroyed without closing leaves the list and the menu too.
  delete tableA;
  EXPECT_EQ(1, form.TableWindowCount());
  EXPECT_EQ(nullptr, form.Windows().Find(TWindowKey::Relation("DemoPractice", "PATIENT")));
  EXPECT_EQ((std::vector<std::string>{"Query - UnNamed2", "Query - Renamed.kql", "Table - PATIENT"}),
            form.WindowMenuCaptions());
  form.ShowInterface();
  SaveScreenshot(*form.Menu("dxBarSubWindows"), "WindowsMenu");

  // Quitting is refused while windows are open.
  EXPECT_FALSE(form.close());
  EXPECT_EQ("Please close open windows before quitting", Session->Messages().back());
  EXPECT_TRUE(Session->DataModule->Connected());
  for (QWidget* window : {third, report, tableB})
    window->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.WindowMenuCaptions().empty());
  EXPECT_TRUE(form.close());
  WaitForSessionWork();
  EXPECT_FALSE(Session->DataModule->Connected());
}

TEST_F(MainFormTest, QuittingIsRefusedWhileDatabaseWorkRuns) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  form.ShowInterface();
  std::atomic<bool> release{false};
  SessionWork().Submit("Running a long job", [&] {
    while (!release)
      std::this_thread::yield();
  });
  while (SessionWork().RunningJobName().empty())
    std::this_thread::yield();
  form.UpdateActions();
  const bool enabledDuringWork = form.Action("ActionDropTempTables")->isEnabled();
  const bool closed = form.close();
  release = true;
  WaitForSessionWork();
  EXPECT_FALSE(closed);
  EXPECT_FALSE(enabledDuringWork);
  // The refusal names the running job and offers to stop it; the user lets it run.
  EXPECT_EQ("Running a long job\r\n\r\nPlease wait for the database work in progress to end before "
            "quitting.\r\nStop it now?",
            Session->Messages().back());
  EXPECT_EQ(static_cast<TMsgDlgButtons>(mbStop | mbContinue), Session->Prompter.Entries.back().Buttons);
  EXPECT_TRUE(form.close());
}

// The platform's standard keys where the program names none: Ctrl+N opens a
// new query window, Ctrl+Q quits, pressed as a user presses them.
TEST_F(MainFormTest, CtrlNOpensANewQueryAndCtrlQQuits) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  form.ShowInterface();
  form.activateWindow();
  form.setFocus();
  QApplication::processEvents();
  const int windows = form.QueryWindowCount();
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_N,
                  Qt::ControlModifier);
  WaitForSessionWork();
  EXPECT_EQ(windows + 1, form.QueryWindowCount());
  // With the new window closed (a window still open refuses the quit), the
  // main window is brought forward again.
  for (const TWindowKey& key : form.Windows().Keys())
    if (QWidget* opened = form.Windows().Find(key)) opened->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(windows, form.QueryWindowCount());
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.setFocus();
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_Q,
                  Qt::ControlModifier);
  WaitForSessionWork();
  EXPECT_FALSE(form.isVisible());
}

// Ctrl+Q while a job that does not heed its stop runs: Exit names the job and,
// once the user chose to stop it, hands the end to the program's shut-down,
// which ends the program within its limit whatever the job does.
TEST_F(MainFormTest, CtrlQWhileAJobIgnoresItsStopHandsTheEndToTheShutDown) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  form.ShowInterface();
  int shutDowns = 0;
  form.OnExitWhileBusy = [&shutDowns] { ++shutDowns; };
  std::atomic<bool> release{false};
  SessionWork().Submit("Saving the repository", [&] {
    while (!release)
      std::this_thread::yield();
  });
  while (SessionWork().RunningJobName().empty())
    std::this_thread::yield();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.setFocus();
  form.UpdateActions();
  for (const int answer : {mrNo, mrYes}) {
    Session->Prompter.Answers.push_back(answer);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_Q,
                    Qt::ControlModifier);
  }
  release = true;
  WaitForSessionWork();
  const std::vector<std::string> messages = Session->Messages();
  EXPECT_EQ(2, std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
              return message.find("Stop it and exit?") != std::string::npos;
            }));
  EXPECT_EQ("Saving the repository\r\n\r\nThe program cannot end until it has ended.\r\nStop it and exit?",
            Session->Messages().back());
  EXPECT_EQ(1, shutDowns);
  EXPECT_TRUE(form.isVisible());
}

// Ctrl+Q while a job that does not heed its stop runs and a designer holds an
// unsaved change: Exit refuses as it does when no work runs, and starts no
// shut-down (whose boxes nobody answers), so the change stays for the
// designer's own close to ask about. A signal's shut-down still ends the
// program unattended, and its log names the change it gave up.
// Logs into the error log of a new folder, opens a new design by Ctrl+N in
// the shown main window and types into its editor: the designer, modified.
void OpenModifiedDesigner(TMainForm& form, const TTempDir& logFolder, QPointer<TSQLForm>& designer) {
  KestrinLog().InitLogging("KsVexaQuorin.exe", logFolder.File("Errorlog.log"), "", "", true, "", 0, 0, false);
  form.ShowInterface();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.setFocus();
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_N,
                  Qt::ControlModifier);
  WaitForSessionWork();
  ASSERT_EQ(1, form.QueryWindowCount());
  designer = dynamic_cast<TSQLForm*>(form.Windows().Find(form.Windows().Keys().front()));
  ASSERT_NE(nullptr, designer);
  ASSERT_TRUE(QTest::qWaitForWindowActive(designer));
  TSQLEditor& editor = designer->FrameStatements->Frame().Editor();
  editor.setFocus();
  QTest::keyClicks(&editor, "x");
  ASSERT_TRUE(designer->Modified);
}

TEST_F(MainFormTest, CtrlQWhileAJobIgnoresItsStopLeavesAnUnsavedDesignToItsOwnClose) {
  static TTempDir logFolder;
  DesignerWindows = true;
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  QPointer<TSQLForm> designer;
  OpenModifiedDesigner(form, logFolder, designer);
  ASSERT_FALSE(HasFatalFailure());

  bool finished = false;
  TSignalShutDown shutDown(
      &TestApplication(), form, [this] { Session->Prompter.Answers.assign(10, mrNo); },
      [&finished] { finished = true; });
  form.OnExitWhileBusy = [&shutDown] { shutDown.Start("Exit"); };
  THold job;
  SessionWork().Submit("Saving the repository", [point = job.Point()] { point(); });
  ASSERT_TRUE(job.WaitHeld());
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.setFocus();
  form.UpdateActions();
  // Were the user asked to stop the job, the answer would be Yes.
  Session->Prompter.Answers = {mrYes};
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_Q,
                  Qt::ControlModifier);
  EXPECT_EQ("Please close open windows before quitting", Session->Messages().back());
  EXPECT_FALSE(shutDown.Started());
  ASSERT_TRUE(designer);
  EXPECT_TRUE(designer->isVisible());
  EXPECT_TRUE(designer->Modified);

  // SIGTERM's shut-down: unattended, the change given up and logged.
  shutDown.Start();
  job.Release();
  EXPECT_TRUE(QTest::qWaitFor([&finished] { return finished; }, 60000));
  EXPECT_FALSE(shutDown.GaveUp());
  EXPECT_FALSE(designer && designer->isVisible());
  EXPECT_NE(std::string::npos, ReadFileBytes(KestrinLog().ErrorLogFile())
                                   .find("Ending on a signal: the changes to \"UnNamed1\" are not saved"));
}

// SIGTERM while a job that never heeds its stop runs and a designer holds an
// unsaved change: the shut-down gives up at its limit with the designer still
// open, and the log names the design it discards.
TEST_F(MainFormTest, ASignalsGiveUpLogsTheUnsavedDesignItDiscards) {
  static TTempDir logFolder;
  DesignerWindows = true;
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  QPointer<TSQLForm> designer;
  OpenModifiedDesigner(form, logFolder, designer);
  ASSERT_FALSE(HasFatalFailure());
  bool finished = false;
  TSignalShutDown shutDown(
      &TestApplication(), form, [this] { Session->Prompter.Answers.assign(10, mrNo); },
      [&finished] { finished = true; });
  shutDown.GiveUpAfterMs = 1000;
  THold job;
  SessionWork().Submit("Running the query", [point = job.Point()] { point(); });
  ASSERT_TRUE(job.WaitHeld());
  const std::size_t logged = ReadFileBytes(KestrinLog().ErrorLogFile()).size();
  shutDown.Start();
  EXPECT_TRUE(QTest::qWaitFor([&finished] { return finished; }, 60000));
  EXPECT_TRUE(shutDown.GaveUp());
  EXPECT_TRUE(designer && designer->Modified);
  job.Release();
  WaitForSessionWork();
  const std::string log = ReadFileBytes(KestrinLog().ErrorLogFile());
  EXPECT_NE(std::string::npos,
            log.find("Ending on a signal: the changes to \"UnNamed1\" are not saved", logged))
      << log.substr(std::min(logged, log.size()));
  // The program ends at the give-up; here the designer it left goes before
  // the session its window contract reads.
  delete designer.data();
}

// Runs the event loop until it is about to wait for events once: the window
// contracts made before recomputed their commands then.
void RunUntilIdle() {
  QEventLoop loop;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                   &QEventLoop::quit);
  loop.exec();
}

TEST_F(MainFormTest, CommandsAreRecomputedWhenTheLoopIdlesUnlessSuspended) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  QAction* drop = form.Action("ActionDropTempTables");
  QAction* dropItem = form.Action("DropTempTablesItem");
  RunUntilIdle();
  EXPECT_TRUE(drop->isEnabled());
  form.LoggedIn = false;
  RunUntilIdle();
  EXPECT_FALSE(drop->isEnabled());
  EXPECT_FALSE(dropItem->isEnabled());
  {
    // A handler that changes many things holds the recompute until it is done.
    TActionUpdateSuspension suspension(form.Shell());
    form.LoggedIn = true;
    RunUntilIdle();
    EXPECT_FALSE(drop->isEnabled());
  }
  EXPECT_TRUE(drop->isEnabled());
  EXPECT_TRUE(dropItem->isEnabled());
}

// A dialog of a later part of the program, with its contract.
class TTestDialog : public QDialog {
public:
  explicit TTestDialog(TShellContext context) : Shell(*this, std::move(context)) { setObjectName("TestDlg"); }
  TShellWindow Shell;
};

TEST_F(MainFormTest, ADialogRefusesToCloseAndKeepsItsPlace) {
  std::string refusal = "Save the query first";
  TTestDialog dialog(Session->Context());
  EXPECT_EQ(&dialog.Shell, TShellWindow::Of(&dialog));
  dialog.Shell.OnCanClose = [&](std::string& reason) {
    reason = refusal;
    return refusal.empty();
  };
  dialog.show();
  dialog.setGeometry(30, 40, 300, 200);
  EXPECT_FALSE(dialog.close());
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(refusal, Session->Messages().back());
  refusal.clear();

  // While the session is busy the dialog stays, whatever its own rule says.
  bool closedWhileBusy = true;
  std::atomic<bool> release{false};
  QTimer::singleShot(0, [&] {
    // Closed once the job runs (it runs until released).
    while (SessionWork().RunningJobName().empty())
      std::this_thread::yield();
    closedWhileBusy = dialog.close();
    release = true;
  });
  SessionWork().Submit("Holding the session", [&] {
    while (!release)
      std::this_thread::yield();
  });
  WaitForSessionWork();
  EXPECT_FALSE(closedWhileBusy);
  EXPECT_EQ("Holding the session\r\n\r\n" + dialog.Shell.BusyCloseReason + ".\r\nStop it now?",
            Session->Messages().back());

  EXPECT_TRUE(dialog.close());
  TIniFile ini(Demo->UserIniFile());
  EXPECT_EQ(300, ini.ReadInteger("TestDlg", "FormWidth", -1));

  // A second dialog of the same kind opens where the first closed; rejected
  // (no close event) it keeps its new place too.
  TTestDialog again(Session->Context());
  again.show();
  EXPECT_EQ(QRect(30, 40, 300, 200), again.geometry());
  again.setGeometry(60, 70, 320, 210);
  again.reject();
  EXPECT_EQ(320, TIniFile(Demo->UserIniFile()).ReadInteger("TestDlg", "FormWidth", -1));
}

TEST_F(MainFormTest, FormStateRoundTripIncludingMaximised) {
  {
    TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
    form.ShowInterface();
    EXPECT_EQ(1, form.BarStyle);
    form.setGeometry(40, 50, 700, 120);
    form.SetBarStyle(3);
    form.showMaximized();
    ASSERT_TRUE(form.close());
  }
  TIniFile ini(Demo->UserIniFile());
  EXPECT_EQ(2, ini.ReadInteger("SaveState", "WindowState", -1));
  EXPECT_EQ(700, ini.ReadInteger("SaveState", "FormWidth", -1));
  EXPECT_EQ(120, ini.ReadInteger("SaveState", "FormHeight", -1));
  EXPECT_EQ(3, ini.ReadInteger("Menu", "MenuStyle", -1));
  NewSession();
  TMainForm& again = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  again.ShowInterface();
  EXPECT_TRUE(again.isMaximized());
  EXPECT_EQ(3, again.BarStyle);
  again.showNormal();
  EXPECT_EQ(QRect(40, 50, 700, 120), again.normalGeometry());
  EXPECT_TRUE(again.close());
}

TEST_F(MainFormTest, TheExplorerIsToggledAndFollowsTheBarStyleAsDoTheQueryWindows) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  // As the program makes it: the main window's explorer.
  auto explorer = std::make_unique<TExplorerForm>(form.WindowContext());
  form.ShowInterface();
  ASSERT_TRUE(explorer->isVisible());
  QWidget* query = form.OpenWindow(TWindowKey::QueryName("Styled"));
  ASSERT_NE(nullptr, query);
  auto* queryBar = new QToolBar(query);
  QWidget* table = form.OpenWindow(TWindowKey::Relation("Demo", "PATIENT"));
  ASSERT_NE(nullptr, table);
  auto* tableBar = new QToolBar(table);
  tableBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  form.SetBarStyle(3);
  QList<QToolBar*> bars = explorer->findChildren<QToolBar*>();
  ASSERT_EQ(2, bars.size());
  bars.push_back(queryBar);
  for (QToolBar* bar : bars)
    EXPECT_EQ(Qt::ToolButtonTextUnderIcon, bar->toolButtonStyle()) << StdStr(bar->windowTitle());
  EXPECT_EQ(Qt::ToolButtonIconOnly, tableBar->toolButtonStyle());

  // DB Explorer hides the explorer when it is shown and shows it when it is not.
  WaitForSessionWork();
  form.UpdateActions();
  QAction* toggle = form.Action("ActDbExplorer");
  ASSERT_TRUE(toggle->isEnabled());
  toggle->trigger();
  EXPECT_FALSE(explorer->isVisible());
  toggle->trigger();
  EXPECT_TRUE(explorer->isVisible());

  // Whether the SQL assistant is shown is kept for the next explorer.
  QAction* assistant = explorer->Shell().Action("ActionViewSQLAssistant");
  ASSERT_FALSE(assistant->isChecked());
  WaitForSessionWork();
  explorer->Shell().UpdateActions();
  assistant->trigger();
  EXPECT_TRUE(explorer->Assistant()->isVisible());
  explorer->hide();
  EXPECT_TRUE(TIniFile(Demo->UserIniFile()).ReadBool("ExplorerFormState", "ViewSQLAssistant", false));
  explorer.reset();
  explorer = std::make_unique<TExplorerForm>(form.WindowContext());
  explorer->show();
  EXPECT_TRUE(explorer->Shell().Action("ActionViewSQLAssistant")->isChecked());
  EXPECT_TRUE(explorer->Assistant()->isVisible());
  explorer.reset();
  delete query;
  delete table;
}

// Each main window reaches the explorer made with its context (its host is
// that window): ShowInterface and DB Explorer show and hide that one, never
// the explorer made last in the process, which the automation server answers
// for.
TEST_F(MainFormTest, EachMainWindowReachesTheExplorerMadeWithItsContext) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  auto explorer = std::make_unique<TExplorerForm>(form.WindowContext());
  TMainForm other(Session->Context(), ReadCommandLine({"/AUTOMATION"}));
  auto otherExplorer = std::make_unique<TExplorerForm>(other.WindowContext());
  EXPECT_EQ(explorer.get(), form.Explorer());
  EXPECT_EQ(otherExplorer.get(), other.Explorer());
  EXPECT_EQ(otherExplorer.get(), ExplorerForm);
  form.ShowInterface();
  EXPECT_TRUE(explorer->isVisible());
  EXPECT_FALSE(otherExplorer->isVisible());
  WaitForSessionWork();
  form.UpdateActions();
  QAction* toggle = form.Action("ActDbExplorer");
  ASSERT_TRUE(toggle->isEnabled());
  toggle->trigger();
  EXPECT_FALSE(explorer->isVisible());
  // Shown, the other explorer reads its trees: the command waits for that.
  otherExplorer->show();
  WaitForSessionWork();
  form.UpdateActions();
  toggle->trigger();
  EXPECT_TRUE(explorer->isVisible());
  EXPECT_TRUE(otherExplorer->isVisible());
  // Gone, the explorer is no longer the window's.
  explorer.reset();
  EXPECT_EQ(nullptr, form.Explorer());
  toggle->trigger();
  EXPECT_TRUE(otherExplorer->isVisible());
  otherExplorer.reset();
  EXPECT_EQ(nullptr, other.Explorer());
}

TEST_F(MainFormTest, RepositoriesMenuFollowsTheImportRight) {
  const std::string paramsFile = Demo->Layout.ParamDir + "/params.ini";
  const std::string saved = ReadFileBytes(paramsFile);
  {
    TIniFile params(paramsFile);
    params.WriteString("Repositories", "Count", "2");
    for (int n : {1, 2}) {
      const std::string section = "Repository" + std::to_string(n);
      params.WriteString(section, "Name", "Repository " + std::to_string(n));
      params.WriteString(section, "URL", "/srv/repository" + std::to_string(n));
      params.WriteString(section, "Hint", "Shared reports");
    }
  }
  TMainForm& admin = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  EXPECT_EQ((std::vector<std::string>{"Repository 1", "Repository 2"}), admin.RepositoryMenuCaptions());
  // An item opens its repository: this one cannot be read.
  const QList<QAction*> items = admin.Menu("dxBarSubRepositories")->actions();
  ASSERT_EQ(2, items.size());
  EXPECT_TRUE(items[0]->isEnabled());
  items[0]->trigger();
  WaitForSessionWork();
  ASSERT_FALSE(Session->Messages().empty());
  EXPECT_EQ(0u, Session->Messages().back().find("Unable to read repository \r\n"))
      << Session->Messages().back();
  NewSession();
  TMainForm& designer = LoggedInForm(DesignerUser.Login, DesignerUser.Password);
  EXPECT_TRUE(designer.RepositoryMenuCaptions().empty());
  EXPECT_FALSE(designer.Action("dxBarSubRepositories")->isVisible());
  WriteFileBytes(paramsFile, saved);
}

TEST_F(MainFormTest, DropAllTemporaryTables) {
  // On the Firebird host, whose catalogue the count reads.
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password, {}, DemoFirebirdDataName);
  form.UpdateActions();
  EXPECT_TRUE(form.Action("ActionDBInfo")->isEnabled());
  THostDataBase& host = HostDB(*Session->Params);
  int refreshes = 0;
  std::set<QThread*> refreshThreads;
  SetWindowHook(Session->DataModule->Services.ResetDatabaseTree, &form, [&] {
    ++refreshes;
    refreshThreads.insert(QThread::currentThread());
  });

  form.DropAllTemporaryTables();
  WaitForSessionWork();
  EXPECT_EQ("There are no temporary tables to drop", Session->Messages().back());
  EXPECT_EQ(0, refreshes);

  // A table left as the program leaves one: made outside the guard of a
  // user without the right to alter metadata.
  const bool guarded = host.GetMetadataGuarded();
  host.SetMetadataGuarded(false);
  ASSERT_TRUE(host.HostExecSQL("CREATE TABLE KSTT990001 (A INTEGER)"));
  host.SetMetadataGuarded(guarded);
  const std::string question =
      "DROP 1 TEMPORARY TABLE(S).\r\n\r\nPlease ensure that all other users are logged "
      "out of Quorin \r\nbefore you do this.\r\nProceed ?";
  Session->Prompter.Answers = {mrNo};
  form.DropAllTemporaryTables();
  WaitForSessionWork();
  EXPECT_EQ(question, Session->Messages().back());
  EXPECT_TRUE(host.HostTableExists("KSTT990001"));
  EXPECT_EQ(1, refreshes);

  Session->Prompter.Answers = {mrYes};
  form.DropAllTemporaryTables();
  WaitForSessionWork();
  EXPECT_FALSE(host.HostTableExists("KSTT990001"));
  EXPECT_EQ(2, refreshes);
  EXPECT_FALSE(Session->Progress->isVisible());
  // The data module's hook was told on the window's thread, not the worker's.
  EXPECT_EQ(std::set<QThread*>{form.thread()}, refreshThreads);
}

TEST_F(MainFormTest, HooksAWindowSetsAreToldOnItsThreadWhileTheWorkRunsOnTheWorker) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  // A report whose query file went, for the command to delete.
  const std::string file = FindFileIgnoreCase(Session->Params->SQLScriptPath, "Diabetes register.kql");
  ASSERT_FALSE(file.empty());
  std::filesystem::remove(file);
  TDataModuleSQLServices& services = Session->DataModule->Services;
  QThread* told = nullptr;
  bool foundOnWorker = false, removedOnWorker = false;
  auto findMissing = services.FindMissingQueries;
  services.FindMissingQueries = [&](TDataModuleSQL& dataModule) {
    foundOnWorker = SessionWork().OnWorker();
    return findMissing(dataModule);
  };
  auto removeMissing = services.RemoveMissingQueries;
  services.RemoveMissingQueries = [&](TDataModuleSQL& dataModule, const std::vector<int>* only,
                                      std::vector<std::string>* kept) {
    removedOnWorker = SessionWork().OnWorker();
    return removeMissing(dataModule, only, kept);
  };
  SetWindowHook(services.BuildQueryTree, &form, [&] { told = QThread::currentThread(); });
  Session->Prompter.Answers = {mrYes};
  form.UpdateActions();
  ASSERT_TRUE(form.Action("ActionDeleteOrphans")->isEnabled());
  form.Action("ActionDeleteOrphans")->trigger();
  // The command returned at once; its job runs on the worker.
  EXPECT_TRUE(SessionWork().Busy());
  form.UpdateActions();
  EXPECT_FALSE(form.Action("ActionDeleteOrphans")->isEnabled());
  WaitForSessionWork();
  EXPECT_TRUE(foundOnWorker);
  EXPECT_TRUE(removedOnWorker);
  EXPECT_EQ("1 orphaned query was deleted", Session->Messages().back());
  EXPECT_EQ(form.thread(), told);
  services.BuildQueryTree.Clear();
  services.FindMissingQueries = findMissing;
  services.RemoveMissingQueries = removeMissing;
}

TEST_F(MainFormTest, ASecondWindowsDatabaseCallQueuesBehindTheFirst) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  QWidget first;
  QWidget second;
  std::atomic<bool> release{false};
  std::vector<std::string> ended;
  std::vector<std::string> errors;
  int64_t count = -1;
  SessionWork().Submit(
      "Counting temporary tables",
      [&] {
        while (!release)
          std::this_thread::yield();
        count = Session->Params->CountTempTables();
      },
      &first,
      [&](const std::string& error) {
        ended.push_back("first");
        errors.push_back(error);
      });
  SessionWork().Submit(
      "Deleting orphaned queries", [&] { Session->DataModule->DeleteOrphanedQueries(); }, &second,
      [&](const std::string& error) {
        ended.push_back("second");
        errors.push_back(error);
      });
  while (SessionWork().RunningJobName().empty())
    QCoreApplication::processEvents();
  EXPECT_EQ("Counting temporary tables", SessionWork().RunningJobName());
  EXPECT_TRUE(SessionWork().Busy());
  release = true;
  WaitForSessionWork();
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), ended);
  EXPECT_EQ((std::vector<std::string>{"", ""}), errors);
  EXPECT_EQ(0, count);
  EXPECT_TRUE(Session->Messages().empty());
  EXPECT_TRUE(form.close());
}

} // namespace

namespace {

TEST_F(MainFormTest, ClosingPurgesTheSessionsPopulationsThenDisconnects) {
  TMainForm& form = LoggedInForm(TDemoRunSetup::Login, TDemoRunSetup::Password);
  form.ShowInterface();
  int purges = 0;
  bool connectedAtPurge = false;
  auto drop = Session->DataModule->Services.DropSessionPopulations;
  ASSERT_TRUE(drop);
  Session->DataModule->Services.DropSessionPopulations = [&](TDataModuleSQL& dataModule) {
    ++purges;
    connectedAtPurge = dataModule.Connected();
    drop(dataModule);
  };
  // The close hands the session's last work to a clean-up job with its
  // progress shown, which a quit asked meanwhile does not take away.
  EXPECT_TRUE(form.close());
  EXPECT_TRUE(form.Closing);
  EXPECT_TRUE(SessionWork().Busy());
  EXPECT_TRUE(Session->Progress->isVisible());
  bool quit = false;
  SessionWork().RequestQuit([&] { quit = true; });
  while (!quit)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  WaitForSessionWork();
  EXPECT_EQ(1, purges);
  EXPECT_TRUE(connectedAtPurge);
  EXPECT_FALSE(Session->DataModule->Connected());
  EXPECT_FALSE(Session->Progress->isVisible());
  EXPECT_TRUE(Session->Messages().empty());
}

} // namespace
