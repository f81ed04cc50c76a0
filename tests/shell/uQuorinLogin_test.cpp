// The login dialog: the login INI's defaults and layers, the stale data
// name, the order of the checks and their messages, a failed login that
// keeps what was typed, a successful one that remembers the data name, and
// the upper-casing login box of VISION data names.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "shell/uQuorinLogin.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/HeldRun.h"
#include "ui/KsRzOverrides.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"

namespace {

const std::string WrongCredentialsText =
    "The user name or the password is not correct. Check both and try again.";

class LoginDialogTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    Session = std::make_unique<TShellSession>();
  }
  // Login INI files in a folder of the test.
  TLoginIni Ini(const std::string& installation, const std::string& user) {
    const std::string installationFile = Folder.File("install.ini");
    const std::string userFile = Folder.File("user.ini");
    WriteFileBytes(installationFile, installation);
    WriteFileBytes(userFile, user);
    return TLoginIni(installationFile, userFile);
  }
  std::unique_ptr<TQuorinLoginDlg> Dialog(TLoginIni ini) {
    auto dialog = std::make_unique<TQuorinLoginDlg>(Session->Context(), std::move(ini));
    return dialog;
  }

  // The dialog on the demo's login INI, shown, with the demo's login typed
  // and Login clicked: the attempt is under way. None when it cannot open.
  std::unique_ptr<TQuorinLoginDlg> StartDemoLogin() {
    auto dialog = Dialog(Ini(ReadFileBytes(Demo->Layout.ProgramDir + "/KsVexaQuorin.ini"), ""));
    if (!dialog->Prepare()) return nullptr;
    dialog->show();
    QTest::keyClicks(dialog->LoginEdit, TDemoRunSetup::Login);
    QTest::keyClicks(dialog->PasswordEdit, TDemoRunSetup::Password);
    QTest::mouseClick(dialog->LoginBtn, Qt::LeftButton);
    return dialog;
  }
  // Once the stopped attempt has ended, the dialog has closed with no session and no message.
  void ExpectClosedWithoutSession(TQuorinLoginDlg& dialog) {
    WaitForSessionWork();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QDialog::Rejected, dialog.result());
    EXPECT_FALSE(Session->DataModule->Connected());
    EXPECT_TRUE(Session->Messages().empty()) << Session->Messages().front();
  }

  TTempDir Folder;
  std::unique_ptr<TShellSession> Session;
};

TEST_F(LoginDialogTest, IniWithoutKeysOffersTheDefaults) {
  const TLoginIni ini = Ini("", "");
  EXPECT_EQ((std::vector<std::string>{"Mereline", "Premiere"}), ini.DataNames());
  EXPECT_EQ("Premiere", ini.SelectedDataName());
  auto dialog = Dialog(ini);
  ASSERT_TRUE(dialog->Prepare());
  EXPECT_EQ(2, dialog->cboDataName->count());
  EXPECT_EQ("Premiere", dialog->cboDataName->currentText().toStdString());
}

TEST_F(LoginDialogTest, MappedFileAndTheUsersChoice) {
  const std::string mapped = Folder.File("mapped.ini");
  WriteFileBytes(mapped, "[DB]\nDatabases=One|Two|Three\n[DBType]\nName=Two\n");
  TLoginIni ini = Ini("[DB]\nMappedIniFile=" + mapped + "\nDatabases=Ignored\n", "");
  EXPECT_EQ((std::vector<std::string>{"One", "Two", "Three"}), ini.DataNames());
  EXPECT_EQ("Two", ini.SelectedDataName());
  ini.WriteSelectedDataName("Three");
  EXPECT_EQ("Three", ini.SelectedDataName());
  // The installation's files are left as they were.
  EXPECT_EQ("Two", TIniFile(mapped).ReadString("DBType", "Name", ""));
}

TEST_F(LoginDialogTest, StaleDataNameRefusesToOpen) {
  auto dialog = Dialog(Ini("[DB]\nDatabases=A|B\n", "[DBType]\nName=Gone\n"));
  EXPECT_FALSE(dialog->Prepare());
  EXPECT_EQ(std::vector<std::string>{"The database name :'Gone' doesn't exist"}, Session->Messages());
}

TEST_F(LoginDialogTest, ChecksInOrderThenLogsIn) {
  TLoginIni ini = Ini(ReadFileBytes(Demo->Layout.ProgramDir + "/KsVexaQuorin.ini"), "");
  auto dialog = Dialog(ini);
  ASSERT_TRUE(dialog->Prepare());
  dialog->show();
  SaveScreenshot(*dialog, "LoginDialog");
  EXPECT_EQ(DemoSQLiteDataName, dialog->cboDataName->currentText().toStdString());
  EXPECT_EQ(dialog->LoginEdit, dialog->focusWidget());

  QTest::mouseClick(dialog->LoginBtn, Qt::LeftButton);
  QTest::keyClicks(dialog->LoginEdit, TDemoRunSetup::Login);
  QTest::mouseClick(dialog->LoginBtn, Qt::LeftButton);
  EXPECT_EQ((std::vector<std::string>{"You must enter a user name", "You must enter a password"}),
            Session->Messages());

  QTest::keyClicks(dialog->PasswordEdit, "wrong password");
  QTest::mouseClick(dialog->LoginBtn, Qt::LeftButton);
  WaitForSessionWork();
  ASSERT_EQ(3u, Session->Messages().size());
  EXPECT_EQ(WrongCredentialsText, Session->Messages().back());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(TDemoRunSetup::Login, dialog->LoginEdit->text().toStdString());
  EXPECT_EQ("wrong password", dialog->PasswordEdit->text().toStdString());

  dialog->PasswordEdit->clear();
  QTest::keyClicks(dialog->PasswordEdit, TDemoRunSetup::Password);
  QTest::keyClick(dialog->PasswordEdit, Qt::Key_Return);
  WaitForSessionWork();
  EXPECT_EQ(QDialog::Accepted, dialog->result());
  EXPECT_EQ(DemoSQLiteDataName, TIniFile(ini.UserFile()).ReadString("DBType", "Name", ""));
  EXPECT_TRUE(Session->DataModule->Connected());
}

// Opened after the command line's login was refused, the dialog says why,
// filled in with what was given, and the password typed next replaces the
// refused one.
TEST_F(LoginDialogTest, ARefusedCommandLineLoginIsToldInTheDialog) {
  auto dialog = Dialog(Ini(ReadFileBytes(Demo->Layout.ProgramDir + "/KsVexaQuorin.ini"), ""));
  dialog->DataName = DemoSQLiteDataName;
  dialog->LoginName = TDemoRunSetup::Login;
  dialog->Password = "Wrong";
  dialog->LoginFailure = WrongCredentialsText;
  ASSERT_TRUE(dialog->Prepare());
  dialog->show();
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  EXPECT_TRUE(dialog->StatusLabel->isVisible());
  EXPECT_EQ(WrongCredentialsText, dialog->StatusLabel->text().toStdString());
  EXPECT_EQ(dialog->PasswordEdit, QApplication::focusWidget());
  QTest::keyClicks(QApplication::focusWidget(), TDemoRunSetup::Password);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  WaitForSessionWork();
  EXPECT_EQ(QDialog::Accepted, dialog->result());
  EXPECT_TRUE(Session->DataModule->Connected());
  EXPECT_TRUE(Session->Messages().empty());
}

// A password refused in the dialog is typed again where the focus is once
// the error is told: the focus is back on the password, all of it selected,
// so the right one replaces it and Return logs in (not Cancel, which held
// the focus while the boxes were disabled).
TEST_F(LoginDialogTest, ARefusedPasswordIsTypedAgainAndReturnLogsIn) {
  auto dialog = Dialog(Ini(ReadFileBytes(Demo->Layout.ProgramDir + "/KsVexaQuorin.ini"), ""));
  dialog->LoginName = TDemoRunSetup::Login;
  ASSERT_TRUE(dialog->Prepare());
  dialog->show();
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  ASSERT_EQ(dialog->PasswordEdit, QApplication::focusWidget());
  QTest::keyClicks(QApplication::focusWidget(), "wrong password");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  WaitForSessionWork();
  QCoreApplication::processEvents();
  EXPECT_EQ(std::vector<std::string>{WrongCredentialsText}, Session->Messages());
  ASSERT_TRUE(dialog->isVisible());
  ASSERT_EQ(dialog->PasswordEdit, QApplication::focusWidget());
  EXPECT_EQ("wrong password", dialog->PasswordEdit->selectedText().toStdString());
  QTest::keyClicks(QApplication::focusWidget(), TDemoRunSetup::Password);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  WaitForSessionWork();
  QCoreApplication::processEvents();
  EXPECT_EQ(QDialog::Accepted, dialog->result());
  EXPECT_TRUE(Session->DataModule->Connected());
}

TEST_F(LoginDialogTest, TheDialogSaysItIsConnectingAndItsCancelStopsTheAttempt) {
  auto dialog = StartDemoLogin();
  ASSERT_NE(nullptr, dialog);
  // The login runs as a job: the dialog shows it and only Cancel stays open.
  EXPECT_TRUE(dialog->Connecting());
  EXPECT_TRUE(dialog->StatusLabel->isVisible());
  EXPECT_EQ("Connecting to " + std::string(DemoSQLiteDataName) + "...",
            dialog->StatusLabel->text().toStdString());
  SaveScreenshot(*dialog, "LoginDialogConnecting");
  EXPECT_FALSE(dialog->LoginBtn->isEnabled());
  EXPECT_FALSE(dialog->PasswordEdit->isEnabled());
  EXPECT_TRUE(dialog->CancelBtn->isEnabled());
  QTest::mouseClick(dialog->CancelBtn, Qt::LeftButton);
  // The dialog stays until the attempt has ended, then closes with no session.
  EXPECT_TRUE(dialog->isVisible());
  ExpectClosedWithoutSession(*dialog);
  // The session can log in afterwards as usual.
  dialog->show();
  QTest::mouseClick(dialog->LoginBtn, Qt::LeftButton);
  WaitForSessionWork();
  EXPECT_EQ(QDialog::Accepted, dialog->result());
  EXPECT_TRUE(Session->DataModule->Connected());
}

// Closing the window while the login connects is the same as Cancel: the
// attempt stops and the dialog closes with no session, with no box asking
// to stop the work (the work is the dialog's own). While the attempt only
// waits its turn behind other work, the close is at once: the attempt is
// dropped unrun and the dialog no longer shows it connecting.
TEST_F(LoginDialogTest, ClosingTheWindowWhileConnectingStopsTheAttemptAsCancelDoes) {
  {
    SCOPED_TRACE("the login connecting");
    // The login is held on the worker, once connected, until the close has
    // been asked: it cannot end in between.
    THold connected;
    TDataModuleSQLServices& services = Session->DataModule->Services;
    services.DropEndedSessionPopulations =
        [point = connected.Point(),
         purge = services.DropEndedSessionPopulations](TDataModuleSQL& dataModule) {
          point();
          if (purge) purge(dataModule);
        };
    auto dialog = StartDemoLogin();
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(dialog->Connecting());
    ASSERT_TRUE(connected.WaitHeld());
    EXPECT_FALSE(dialog->close());
    EXPECT_TRUE(dialog->isVisible());
    connected.Release();
    ExpectClosedWithoutSession(*dialog);
  }
  {
    SCOPED_TRACE("the login waiting its turn");
    std::atomic<bool> release{false};
    SessionWork().Submit("Work ahead of the login", [&release] {
      while (!release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    auto dialog = StartDemoLogin();
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(dialog->Connecting());
    EXPECT_TRUE(dialog->close());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->Connecting());
    EXPECT_TRUE(dialog->LoginBtn->isEnabled());
    EXPECT_EQ(nullptr, QApplication::overrideCursor());
    release.store(true);
    ExpectClosedWithoutSession(*dialog);
  }
}

// The host's refusal is told in words a user understands, the sequence's
// own text and code going to the log; an inactive account is told only to
// whoever gave its password.
TEST_F(LoginDialogTest, AHostsRefusalSaysWhichItIs) {
  // The program's log (already started when the demo's session was made).
  static TTempDir logFolder;
  KestrinLog().InitLogging("KsVexaQuorin.exe", logFolder.File("Errorlog.log"), "", "", true, "", 0, 0, false);
  const std::string log = KestrinLog().ErrorLogFile();
  {
    TLocalHostDatabase hosts(Demo->Layout.LocalHostDatabaseFile);
    TLocalHostUser user;
    user.UserID = 9;
    user.LoginName = "retired";
    user.Surname = "Retired";
    user.PasswordHash = HashHostPassword("retired password", 1000);
    user.Active = false;
    hosts.WriteUser(user);
  }
  struct TCase {
    const char* Login;
    const char* Password;
    std::string Told;
  };
  const TCase cases[] = {
      {TDemoRunSetup::Login, "wrong password", WrongCredentialsText},
      {"nobody", "any password", WrongCredentialsText},
      {"retired", "wrong password", WrongCredentialsText},
      {"retired", "retired password",
       "The user retired is not active on the host system. Ask your system administrator to make the account "
       "active again."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Login) + " / " + c.Password);
    Session->Prompter.Entries.clear();
    auto dialog = Dialog(Ini(ReadFileBytes(Demo->Layout.ProgramDir + "/KsVexaQuorin.ini"), ""));
    ASSERT_TRUE(dialog->Prepare());
    dialog->show();
    QTest::keyClicks(dialog->LoginEdit, c.Login);
    QTest::keyClicks(dialog->PasswordEdit, c.Password);
    QTest::mouseClick(dialog->LoginBtn, Qt::LeftButton);
    WaitForSessionWork();
    EXPECT_EQ(std::vector<std::string>{c.Told}, Session->Messages());
    EXPECT_TRUE(dialog->isVisible());
  }
  const std::string logged = ReadFileBytes(log);
  EXPECT_NE(std::string::npos, logged.find("Login refused by the host: Host IF login failed [0]")) << logged;
}

TEST_F(LoginDialogTest, EmptyDataNameIsAskedFirst) {
  auto dialog = Dialog(Ini("[DB]\nDatabases=\n[DBType]\nName=\n", ""));
  // No list at all: nothing to select, so the dialog cannot open on a name.
  EXPECT_FALSE(dialog->Prepare());
  auto second = Dialog(Ini("[DB]\nDatabases=|X\n[DBType]\nName=\n", ""));
  ASSERT_TRUE(second->Prepare());
  Session->Prompter.Entries.clear();
  second->LoginBtnClick();
  EXPECT_EQ(std::vector<std::string>{"You must choose a database"}, Session->Messages());
}

TEST_F(LoginDialogTest, VisionDataNamesUpperCaseTheLoginKeepingTheCaret) {
  auto dialog = Dialog(Ini("[DB]\nDatabases=Premiere|vision3\n", ""));
  ASSERT_TRUE(dialog->Prepare());
  dialog->show();
  EXPECT_FALSE(dialog->LoginUpperCase());
  QTest::keyClicks(dialog->LoginEdit, "ab");
  EXPECT_EQ("ab", dialog->LoginEdit->text().toStdString());
  dialog->cboDataName->setCurrentIndex(1);
  EXPECT_TRUE(dialog->LoginUpperCase());
  dialog->LoginEdit->clear();
  QTest::keyClicks(dialog->LoginEdit, "ab");
  QTest::keyClick(dialog->LoginEdit, Qt::Key_Home);
  QTest::keyClicks(dialog->LoginEdit, "c");
  EXPECT_EQ("CAB", dialog->LoginEdit->text().toStdString());
  EXPECT_EQ(1, dialog->LoginEdit->cursorPosition());
  dialog->cboDataName->setCurrentIndex(0);
  QTest::keyClicks(dialog->LoginEdit, "d");
  EXPECT_EQ("CdAB", dialog->LoginEdit->text().toStdString());
}

} // namespace
