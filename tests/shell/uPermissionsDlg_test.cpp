// The permissions dialog on the demo setup, driven headless: every change
// is undone by Cancel and kept by Save (one program-database transaction),
// and pass keys start empty, need five characters and a matching check.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <memory>

#include "hostdb/uHostLogin.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLUsers.h"
#include "shell/uPermissionsDlg.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/HeldRun.h"
#include "ui/uQtAdapt.h"
#include "ui/uShellWindow.h"

namespace {

class PermissionsDlgTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    Session = std::make_unique<TShellSession>();
    Form = std::make_unique<TMainForm>(
        Session->Context(),
        ReadCommandLine({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
    ASSERT_TRUE(Initialise(*Form));
  }
  void TearDown() override {
    if (Dialog) Dialog->reject();
    WaitForSessionWork();
    Form.reset();
    Session.reset();
  }
  // The dialog with the plain user selected.
  void Open() {
    ExecutePermissionsDlg(Session->Context(), nullptr, [this](TPermissionsDlg* dialog) { Dialog = dialog; });
    WaitForSessionWork();
    ASSERT_TRUE(Dialog);
    const auto found = Dialog->UserTree->findItems("plain", Qt::MatchContains | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty());
    Dialog->UserTree->setCurrentItem(found.first());
    WaitForSessionWork();
    ASSERT_TRUE(Dialog->Loaded());
  }
  void Close(bool save) {
    if (save)
      Dialog->accept();
    else
      Dialog->reject();
    WaitForSessionWork();
    Dialog = nullptr;
  }
  // The plain user's stored flag on the object; -1 without a row.
  int StoredFlag(int objectID) {
    TPermissions permissions;
    std::string error;
    EXPECT_TRUE(permissions.LoadForUser(PlainUser.UserID, error)) << error;
    return permissions.GetFlag(objectID);
  }
  std::string LastMessage() const {
    return Session->Prompter.Entries.empty() ? "" : Session->Prompter.Entries.back().Message;
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
  QPointer<TPermissionsDlg> Dialog;
};

TEST_F(PermissionsDlgTest, CancelUndoesEveryChangeAndSaveKeepsThem) {
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "Save" : "Cancel");
    Open();
    EXPECT_FALSE(Dialog->SystemBoxes.at(permDesign)->isChecked());
    for (int permission : {permDesign, permEditDataDictionary}) {
      Dialog->SystemBoxes.at(permission)->click();
      WaitForSessionWork();
    }
    Dialog->SetAll(true);
    WaitForSessionWork();
    Close(save);
    EXPECT_EQ(save ? 1 : -1, StoredFlag(permDesign));
    EXPECT_EQ(save ? 1 : -1, StoredFlag(permEditDataDictionary));
    EXPECT_EQ(1, StoredFlag(permUseSystem));
  }
}

// A user's node keeps the user's id: after the session's user list was read
// anew (new user objects), choosing the node loads the user of the list as
// it is now.
TEST_F(PermissionsDlgTest, AUsersNodeFindsItsUserInTheListAsItIsNow) {
  Open();
  QTreeWidgetItem* plain = Dialog->UserTree->currentItem();
  ASSERT_NE(nullptr, Dialog->User());
  EXPECT_EQ(PlainUser.UserID, Dialog->User()->UserID);
  TSQLUserList& users = UserList(*Session->Params);
  users.Clear();
  users.Loaded = false;
  GetUserList(*Session->Params);
  ASSERT_GT(users.GetCount(), 0);
  Dialog->UserTree->setCurrentItem(Dialog->UserTree->topLevelItem(0));
  Dialog->UserTree->setCurrentItem(plain);
  WaitForSessionWork();
  ASSERT_NE(nullptr, Dialog->User());
  EXPECT_EQ(PlainUser.UserID, Dialog->User()->UserID);
  bool inList = false;
  for (int i = 0; i < users.GetCount(); ++i)
    inList = inList || &users.GetItem(i) == Dialog->User();
  EXPECT_TRUE(inList);
  EXPECT_FALSE(Dialog->SystemBoxes.at(permDesign)->isChecked());
}

// The dialog goes, closed twice while a job of its own does not heed the
// stop, and the user picked another user meanwhile, whose permissions wait
// to be read: the read never runs, the running job's end never reaches the
// dialog, and the dialog opens again once the job has ended.
TEST_F(PermissionsDlgTest, ADialogThatHasGoneIsNeverReachedAndItsWaitingReadNeverRuns) {
  Open();
  TSQLUserList& users = UserList(*Session->Params);
  TSQLUser* designer = nullptr;
  for (int i = 0; i < users.GetCount(); ++i)
    if (users.GetItem(i).UserID == DesignerUser.UserID) designer = &users.GetItem(i);
  ASSERT_NE(nullptr, designer);
  ASSERT_TRUE(!designer->Permissions || designer->Permissions->GetCount() == 0) << "read before the test";
  THold hold;
  auto told = std::make_shared<std::atomic<bool>>(false);
  TShellWindow::Of(Dialog)->RunJob("Holding the worker", hold.Point(),
                                   [told](const std::string&) { *told = true; });
  ASSERT_TRUE(hold.WaitHeld());
  const auto found = Dialog->UserTree->findItems("designer", Qt::MatchContains | Qt::MatchRecursive);
  ASSERT_FALSE(found.isEmpty());
  QTest::mouseClick(Dialog->UserTree->viewport(), Qt::LeftButton, {},
                    Dialog->UserTree->visualItemRect(found.first()).center());
  ASSERT_EQ(designer, Dialog->User());
  Dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(Dialog && Dialog->isVisible());
  EXPECT_TRUE(Dialog->windowTitle().contains(TShellWindow::StoppingTitle));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(Dialog);
  hold.Release();
  WaitForSessionWork();
  QCoreApplication::processEvents();
  EXPECT_FALSE(*told);
  ASSERT_NE(nullptr, designer->Permissions);
  EXPECT_EQ(0, designer->Permissions->GetCount());
  EXPECT_FALSE(SessionWork().Busy());
  Open();
  EXPECT_TRUE(Dialog->SystemBoxes.at(permUseSystem)->isChecked());
}

TEST_F(PermissionsDlgTest, APassKeyNeedsFiveCharactersAndIsNeverShown) {
  Session->Params->UseInternalPasswords = true;
  ASSERT_TRUE(TPermissions::WritePassword(PlainUser.UserID, "stored key"));
  Open();
  EXPECT_TRUE(Dialog->pgsPermissions->isTabEnabled(2));
  EXPECT_EQ("", StdStr(Dialog->edtPassword1->text()));
  EXPECT_FALSE(Dialog->btnPassword->isEnabled());
  EXPECT_EQ(15, Dialog->edtPassword1->maxLength());
  const struct {
    const char* Key;
    const char* Check;
    const char* Message;
  } refused[] = {{"abcd", "abcd", "The password must be at least 5 characters long"},
                 {"abcde", "abcdf", "Check password doesn't match password"}};
  for (const auto& test : refused) {
    SCOPED_TRACE(test.Key);
    Dialog->edtPassword1->setText(test.Key);
    Dialog->edtPassword1->textEdited(test.Key);
    Dialog->edtPassword2->setText(test.Check);
    ASSERT_TRUE(Dialog->btnPassword->isEnabled());
    Dialog->btnPassword->click();
    WaitForSessionWork();
    EXPECT_EQ(test.Message, LastMessage());
  }
  Dialog->edtPassword2->setText("abcde");
  Dialog->edtPassword1->setText("abcde");
  Dialog->btnPassword->click();
  WaitForSessionWork();
  EXPECT_FALSE(Dialog->btnPassword->isEnabled());
  Close(true);
  EXPECT_TRUE(TPermissions::CheckPassword(PlainUser.UserID, "abcde"));
  EXPECT_FALSE(TPermissions::CheckPassword(PlainUser.UserID, "stored key"));
}

} // namespace
