// The save dialog on the demo setup: typed characters outside the name's
// set are ignored, and the whole name, pasted text included, is checked
// when Save is pressed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "designer/uFrameTreeCats.h"
#include "designer/uQuerySaveDlg.h"
#include "engine/uQueryCats.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "shell/uStartOptions.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uQtAdapt.h"

// Puts the save dialog over a demo-data session and a query object named "Before" that is not yet
// stored, then drives it with simulated keys and clicks. Pressing Save does not settle the outcome
// at once: the event loop must run until Checking() turns false. Only then do the tests read the
// session's messages, the dialog's result and the query's name.
class QuerySaveDlgTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so the failure has to be
    // tested here before the form is built.
    if (HasFatalFailure()) return;
    Session = std::make_unique<TShellSession>();
    Main = std::make_unique<TMainForm>(
        Session->Context(),
        ReadCommandLine({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
    ASSERT_TRUE(Initialise(*Main));
    TVexaQueryCatList categories;
    categories.LoadFromDB(false);
    // Leaves at least one category in the database before a dialog loads its tree.
    if (categories.GetCount() == 0) {
      TVexaQueryCat& category = categories.AddNew();
      category.SetNameAndImage("Test reports", 0);
      ASSERT_TRUE(category.SaveToDB());
    }
    QueryObject = std::make_unique<TVexaQuery>();
    QueryObject->SetSQLName("Before");
  }
  // The dialog goes first because it was built on the query and the session's context. Session
  // work is then waited for while the query, form and session still exist.
  void TearDown() override {
    Dialog.reset();
    WaitForSessionWork();
    QueryObject.reset();
    Main.reset();
    Session.reset();
  }
  // The dialog shown, its categories loaded.
  TQuerySaveDlg& Show() {
    // The new dialog is built before the assignment destroys the old one, so a reference from an
    // earlier Show() is dead afterwards.
    Dialog = std::make_unique<TQuerySaveDlg>(Session->Context(), *QueryObject);
    Dialog->show();
    while (!Dialog->FrameTreeCats1->Loaded())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return *Dialog;
  }
  void PressSave() {
    QTest::mouseClick(Dialog->btnSave, Qt::LeftButton);
    while (Dialog->Checking())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Main;
  std::unique_ptr<TVexaQuery> QueryObject;
  std::unique_ptr<TQuerySaveDlg> Dialog;
};

TEST_F(QuerySaveDlgTest, TypedCharactersOutsideTheNameSetAreIgnored) {
  TQuerySaveDlg& dialog = Show();
  EXPECT_EQ("Before", StdStr(dialog.edName->text()));
  dialog.edName->clear();
  QTest::keyClicks(dialog.edName, "a/b*c\\d:e_1-2.x y");
  // The slash, asterisk, backslash and colon are dropped; the underscore, hyphen, dot and space
  // stay.
  EXPECT_EQ("abcde_1-2.x y", StdStr(dialog.edName->text()));
}

TEST_F(QuerySaveDlgTest, SaveIsTheDefaultAndEnterInTheNameFieldPressesIt) {
  TQuerySaveDlg& dialog = Show();
  dialog.activateWindow();
  // Qt reports a focus widget only within the active window, so the focus checks below depend on
  // this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  EXPECT_TRUE(dialog.btnSave->isDefault());
  ASSERT_EQ(dialog.edName, QApplication::focusWidget());
  // The name is selected: what is typed replaces it.
  QTest::keyClicks(QApplication::focusWidget(), "Typed name");
  EXPECT_EQ("Typed name", StdStr(dialog.edName->text()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  while (dialog.Checking())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_TRUE(Session->Messages().empty());
  EXPECT_EQ(QDialog::Accepted, dialog.result());
  EXPECT_EQ("Typed name", QueryObject->GetSQLName());
}

TEST_F(QuerySaveDlgTest, PastedNamesAreCheckedWhenSaveIsPressed) {
  const std::string refusal = "A query name cannot contain \"/\", \"\\\", \"..\" or control characters";
  struct TCase {
    const char* Pasted;
    std::string Message;
  } cases[] = {{"../x", refusal},
               {"a/b", refusal},
               {"a\\b", refusal},
               {"tab\there", refusal},
               {"", "You must specify a name"},
               {"Pasted name", ""}};
  // The accepted name must stay last: it renames the shared query, and each refused case expects
  // it still to be "Before".
  for (const TCase& c : cases) {
    // The session outlives each dialog, and the messages are compared as a whole list.
    Session->Prompter.Entries.clear();
    TQuerySaveDlg& dialog = Show();
    QApplication::clipboard()->setText(c.Pasted);
    dialog.edName->setFocus();
    // The paste has to replace "Before"; with empty clipboard text it just removes the selection.
    dialog.edName->selectAll();
    QTest::keyClick(dialog.edName, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(c.Pasted, StdStr(dialog.edName->text())) << c.Pasted;
    PressSave();
    if (c.Message.empty()) {
      EXPECT_TRUE(Session->Messages().empty()) << c.Pasted;
      EXPECT_EQ(QDialog::Accepted, dialog.result()) << c.Pasted;
      EXPECT_EQ(c.Pasted, QueryObject->GetSQLName());
    } else {
      EXPECT_EQ(std::vector<std::string>{c.Message}, Session->Messages()) << c.Pasted;
      EXPECT_TRUE(dialog.isVisible()) << c.Pasted;
      EXPECT_EQ("Before", QueryObject->GetSQLName()) << c.Pasted;
    }
  }
}

TEST_F(QuerySaveDlgTest, NameOfAnotherStoredQueryIsRefusedAndTheQuerysOwnIsAccepted) {
  TVexaQuery other;
  other.SetSQLName("Taken name");
  other.GetStatements().AddNew().SetSQL("SELECT PATIENTID FROM PATIENT");
  ASSERT_TRUE(other.Save());
  TQuerySaveDlg& dialog = Show();
  // Differs from the stored name only in case, so the comparison must ignore case.
  dialog.edName->setText("TAKEN NAME");
  PressSave();
  EXPECT_EQ(std::vector<std::string>{"This name is already used by another query"}, Session->Messages());
  EXPECT_TRUE(dialog.isVisible());

  // The stored query itself may keep its name in another case.
  Session->Prompter.Entries.clear();
  Dialog.reset();
  TVexaQuery& same = *QueryObject;
  // With the stored query's GUID, the name's only holder is this query itself, so it is no
  // duplicate.
  same.GUID = other.GUID;
  TQuerySaveDlg& again = Show();
  again.edName->setText("taken NAME");
  PressSave();
  EXPECT_TRUE(Session->Messages().empty());
  EXPECT_EQ(QDialog::Accepted, again.result());
}
