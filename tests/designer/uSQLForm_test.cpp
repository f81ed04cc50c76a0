// The query designer window on the demo setup, driven headless with keys and
// the mouse: opening (password, lock, unreadable file), saving under the same
// and a new name, the Output page's guard, Stop and close during a long
// statement on SQLite and on Firebird, the SQL script's write failure, the
// window's list entry by SQLID, and the editor, variable, layout and output
// files commands.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QShortcutEvent>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QWhatsThis>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include "designer/uEditorOptionsDlg.h"
#include "designer/uFrameStatements.h"
#include "designer/uOutputFileFrame.h"
#include "designer/uParamDlg.h"
#include "designer/uParamListFrame.h"
#include "designer/uProgressFrame.h"
#include "designer/uQuerySaveDlg.h"
#include "designer/uResultGrid.h"
#include "designer/uSQLEditor.h"
#include "designer/uSQLErrorForm.h"
#include "designer/uSQLForm.h"
#include "designer/uSQLHelpListDlg.h"
#include "designer/uSQLStatusForm.h"
#include "designer/uStatementsPane.h"
#include "designer/uTemplatesPage.h"
#include "engine/uQueryCats.h"
#include "engine/uQueryParams.h"
#include "engine/uSQLHelp.h"
#include "engine/uSQLLock.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "shell/uExplorer.h"
#include "shell/uRunQueryDlg.h"
#include "shell/uStartOptions.h"
#include "tests/designer/ModalAnswer.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/HeldRun.h"
#include "ui/KsRzOverrides.h"
#include "ui/uQtAdapt.h"

namespace {

// Statements that run until they are stopped (hours on any machine).
const char* const LongSQLite =
    "SELECT COUNT(*) AS N FROM (WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 "
    "FROM C WHERE X < 4000000000) SELECT X FROM C)";
const char* const LongFirebird =
    "SELECT COUNT(*) AS N FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D";

void TypeInto(QDialog& dialog, const char* editName, const QString& text) {
  auto* edit = dialog.findChild<QLineEdit*>(editName);
  ASSERT_NE(nullptr, edit);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

} // namespace

class SQLFormTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::remove(Demo->UserIniFile());
    Session = std::make_unique<TShellSession>();
  }
  void TearDown() override {
    std::vector<QPointer<TSQLForm>> forms;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TSQLForm*>(window)) forms.emplace_back(form);
    for (const QPointer<TSQLForm>& form : forms)
      delete form.data();
    Settle(nullptr);
    Main.reset();
    Session.reset();
  }

  TMainForm& LoggedIn(const char* dataName = DemoSQLiteDataName, const char* login = TDemoRunSetup::Login,
                      const char* password = TDemoRunSetup::Password) {
    // A refused automatic login fails the test instead of waiting in the modal login dialog.
    TMainFormWindows windows;
    windows.ExecuteLoginDlg = [](const std::string& name, const std::string& user, const std::string&,
                                 const std::string&) {
      ADD_FAILURE() << "The automatic login of " << user << " to " << name << " was refused";
      return false;
    };
    Main = std::make_unique<TMainForm>(Session->Context(), ReadCommandLine({dataName, login, password}),
                                       std::move(windows));
    EXPECT_TRUE(Initialise(*Main));
    return *Main;
  }

  // The setup's first category; one is made when there is none.
  static int FirstCategoryID() {
    TVexaQueryCatList categories;
    categories.LoadFromDB(false);
    if (categories.GetCount() > 0) return categories.GetItem(0)->CategoryID;
    TVexaQueryCat& category = categories.AddNew();
    category.SetNameAndImage("Test reports", 0);
    EXPECT_TRUE(category.SaveToDB());
    return category.CategoryID;
  }

  // A stored query of the setup (its catalogue row and file); its SQLID.
  static int StoreQuery(const std::string& name, const std::vector<std::string>& statements,
                        const std::string& password = "") {
    TVexaQuery query;
    query.SetSQLName(name);
    query.CategoryID = FirstCategoryID();
    for (const std::string& sql : statements)
      query.GetStatements().AddNew().SetSQL(sql);
    if (!password.empty()) query.SetPassword(password);
    EXPECT_TRUE(query.Save());
    return query.SQLID;
  }

  // The designer the main window opened on the name (empty: a new query), once its opening has ended.
  QPointer<TSQLForm> Open(const std::string& name) {
    QPointer<TSQLForm> form = qobject_cast<TSQLForm*>(Main->OpenWindow(TWindowKey::QueryName(name)));
    Settle(form);
    return form;
  }

  // A new query whose statements are sql, shown and opened.
  QPointer<TSQLForm> NewQuery(const std::vector<std::string>& statements) {
    QPointer<TSQLForm> form = Open("");
    if (!form) return form;
    TVexaQuery& query = form->Query();
    query.GetStatements().GetItem(0)->SetSQL(statements.front());
    for (std::size_t i = 1; i < statements.size(); ++i)
      query.GetStatements().AddNew().SetSQL(statements[i]);
    form->FrameStatements->Reload();
    return form;
  }

  static bool LockRowExists(int sqlID) {
    TVexaQuery probe;
    return TSQLLock(&probe).ReadLock(sqlID);
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Main;
};

TEST_F(SQLFormTest, NewQueryShowsOneStatementWithTheResultPagesHidden) {
  TMainForm& main = LoggedIn();
  main.UpdateActions();
  ASSERT_TRUE(main.Action("FileNew1")->isEnabled());
  main.Action("FileNew1")->trigger();
  Settle(nullptr);
  ASSERT_EQ(1, main.QueryWindowCount());
  auto* form = qobject_cast<TSQLForm*>(main.Windows().Find(main.Windows().Keys().front()));
  ASSERT_NE(nullptr, form);
  EXPECT_EQ("Query - UnNamed1", StdStr(form->windowTitle()));
  EXPECT_EQ(1, form->Query().GetStatements().GetCount());
  EXPECT_FALSE(form->PageControl->isTabVisible(TSQLForm::pgDataSet));
  EXPECT_FALSE(form->PageControl->isTabVisible(TSQLForm::pgOutput));
  // Typing marks the query changed.
  form->FrameStatements->Editor()->setFocus();
  QTest::keyClicks(form->FrameStatements->Editor(), "SELECT 1 AS ONE FROM RDB");
  EXPECT_EQ("Query - UnNamed1*", StdStr(form->windowTitle()));
  EXPECT_EQ("SELECT 1 AS ONE FROM RDB", form->Query().GetStatements().GetItem(0)->GetSQL());
  // Shift+F1 enters context-help mode.
  QTest::keyClick(form, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
  QWhatsThis::leaveWhatsThisMode();
}

// Publish, chosen from the Query menu with the keyboard, changes the
// published flag that is saved with the query: the close key asks to
// save it as it asks for any change, and Cancel keeps the window and the change.
TEST_F(SQLFormTest, PublishIsAChangeTheCloseAsksToSave) {
  LoggedIn();
  StoreQuery("Publish test", {"SELECT 1 AS ONE FROM PATIENT"});
  QPointer<TSQLForm> form = Open("Publish test");
  ASSERT_TRUE(form && form->Opened());
  ASSERT_FALSE(form->Modified);
  ASSERT_FALSE(form->Query().QueryPublished);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->FrameStatements->Editor()->setFocus();
  form->Shell().UpdateActions();
  QAction* publish = form->findChild<QAction*>("dxBarBPublishItem");
  ASSERT_NE(nullptr, publish);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(nullptr, menu);
  for (int i = 0; i < 20 && menu->activeAction() != publish; ++i)
    QTest::keyClick(menu, Qt::Key_Down);
  ASSERT_EQ(publish, menu->activeAction());
  // Publishing before a run is confirmed (Yes).
  QTest::keyClick(menu, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }));
  EXPECT_TRUE(form->Query().QueryPublished);
  EXPECT_TRUE(form->Modified);
  Session->Prompter.Answers = {mrCancel};
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->FrameStatements->Editor()->setFocus();
  form->Shell().UpdateActions();
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(nullptr, focus);
  // The platform's close key (Ctrl+W on the desktops that name it, else Ctrl+F4).
  QTest::keySequence(focus, QKeySequence(QKeySequence::Close));
  Settle(form);
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ("You have changed this query, do you wish to save it before closing ?",
            Session->Messages().back());
  EXPECT_TRUE(form->Query().QueryPublished);
  Session->Prompter.Answers = {mrNo};
  form->close();
  Settle(form);
}

// The publish command says what it will do to the report designed, alike
// in the command, the Query menu and the toolbar: a published report offers
// "Unpublish", which the toolbar's button does without asking, and then
// "Publish", which the menu does after its question.
TEST_F(SQLFormTest, PublishSaysWhatItWillDoToThePublishedReport) {
  LoggedIn();
  {
    TVexaQuery published;
    published.SetSQLName("Published report");
    published.CategoryID = FirstCategoryID();
    published.GetStatements().AddNew().SetSQL("SELECT 1 AS ONE FROM PATIENT");
    published.QueryPublished = true;
    ASSERT_TRUE(published.Save());
  }
  QPointer<TSQLForm> form = Open("Published report");
  ASSERT_TRUE(form && form->Opened());
  ASSERT_TRUE(form->Query().QueryPublished);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->FrameStatements->Editor()->setFocus();
  form->Shell().UpdateActions();
  QAction* command = form->Shell().Action("dxBarBPublish");
  QAction* menuItem = form->findChild<QAction*>("dxBarBPublishItem");
  QAction* barItem = form->findChild<QAction*>("barPublish");
  ASSERT_TRUE(command && menuItem && barItem);
  auto* bar = form->findChild<QToolBar*>("dxBarManager1Bar1");
  ASSERT_NE(nullptr, bar);
  QWidget* button = bar->widgetForAction(barItem);
  ASSERT_NE(nullptr, button);
  // The picture drawn, as the pixels of a 16-pixel rendering.
  const auto picture = [](const QAction* action) {
    const QImage image = action->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
  };
  const auto expectShown = [&](const char* caption) {
    for (const QAction* action : {command, menuItem, barItem}) {
      SCOPED_TRACE(StdStr(action->objectName()));
      EXPECT_EQ(caption, StdStr(action->text()));
      EXPECT_FALSE(action->icon().isNull());
      EXPECT_EQ(command->icon().cacheKey(), action->icon().cacheKey());
    }
    EXPECT_EQ(caption, StdStr(button->toolTip()));
  };
  expectShown("Unpublish");
  const QByteArray unpublishPicture = picture(command);

  QTest::mouseClick(button, Qt::LeftButton);
  Settle(form);
  EXPECT_FALSE(form->Query().QueryPublished);
  EXPECT_TRUE(Session->Messages().empty()) << Session->Messages().front();
  expectShown("Publish");
  EXPECT_NE(unpublishPicture, picture(command));

  // Back by the Query menu, with the keyboard: the report has not run here, so it asks.
  form->FrameStatements->Editor()->setFocus();
  form->Shell().UpdateActions();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(nullptr, menu);
  for (int i = 0; i < 20 && menu->activeAction() != menuItem; ++i)
    QTest::keyClick(menu, Qt::Key_Down);
  ASSERT_EQ(menuItem, menu->activeAction());
  Session->Prompter.Answers = {mrYes};
  QTest::keyClick(menu, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }));
  Settle(form);
  EXPECT_EQ(std::vector<std::string>{"Are you sure you wish to publish a query before running it ?"},
            Session->Messages());
  EXPECT_TRUE(form->Query().QueryPublished);
  expectShown("Unpublish");
  Session->Prompter.Answers = {mrNo};
  form->close();
  Settle(form);
}

TEST_F(SQLFormTest, PasswordIsAskedIgnoringCaseAndCancelClosesTheWindow) {
  LoggedIn();
  const int id = StoreQuery("Password test", {"SELECT 1 AS ONE FROM PATIENT"}, "Secret");
  // A wrong password keeps the prompt; the right one in other letters opens.
  WhenDialog([](QDialog& dialog) {
    TypeInto(dialog, "edPassword", "wrong");
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    TypeInto(dialog, "edPassword", "sECRET");
    QTest::keyClick(&dialog, Qt::Key_Return);
  });
  QPointer<TSQLForm> form = Open("Password test");
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->Opened());
  EXPECT_EQ(std::vector<std::string>{"Incorrect password"}, Session->Messages());
  EXPECT_TRUE(LockRowExists(id));
  form->close();
  Settle(form);
  EXPECT_FALSE(form);
  EXPECT_FALSE(LockRowExists(id));

  WhenDialog([](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
  form = Open("Password test");
  EXPECT_FALSE(form);
  EXPECT_EQ(0, Main->QueryWindowCount());
  EXPECT_FALSE(LockRowExists(id));
}

TEST_F(SQLFormTest, RefusedOpeningsLeaveNoWindow) {
  LoggedIn();
  const int lockedID = StoreQuery("Locked elsewhere", {"SELECT 1 AS ONE FROM PATIENT"});
  TVexaQuery holder;
  TSQLLock lock(&holder);
  ASSERT_TRUE(lock.Lock(lockedID));
  TVexaQuery unreadable;
  StoreQuery("Unreadable", {"SELECT 1 AS ONE FROM PATIENT"});
  unreadable.SetSQLName("Unreadable");
  std::ofstream(unreadable.GetFilePath(), std::ios::trunc) << "not a query file";

  struct TCase {
    const char* Name;
    std::string Message;
  } cases[] = {{"Locked elsewhere", lock.LockedMessage().substr(0, lock.LockedMessage().find("\r\n"))},
               {"Unreadable", "Unable to read query"},
               {"No such query", "Unable to read query"}};
  for (const TCase& c : cases) {
    Session->Prompter.Entries.clear();
    QPointer<TSQLForm> form = Open(c.Name);
    EXPECT_FALSE(form) << c.Name;
    EXPECT_EQ(0, Main->QueryWindowCount()) << c.Name;
    // The engine may have said what is wrong with the file first; the refusal comes last.
    ASSERT_FALSE(Session->Messages().empty()) << c.Name;
    EXPECT_EQ(c.Message, Session->Messages().back().substr(0, c.Message.size())) << c.Name;
  }
  lock.Unlock();
}

TEST_F(SQLFormTest, SaveAsUnderTheSameNameKeepsTheRowAndUnderANewNameTakesANewOne) {
  LoggedIn();
  const int id = StoreQuery("Save as test", {"SELECT 1 AS ONE FROM PATIENT"});
  ASSERT_NE(0, FirstCategoryID());
  QPointer<TSQLForm> form = Open("Save as test");
  ASSERT_TRUE(form && form->Opened());

  auto saveAs = [&](const QString& name) {
    WhenDialog([this, name](QDialog& dialog) {
      // The categories load first; Save waits for them.
      auto* save = dialog.findChild<QPushButton*>("btnSave");
      while (!save->isEnabled())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      TypeInto(dialog, "edName", name);
      const std::size_t messages = Session->Prompter.Entries.size();
      QTest::mouseClick(save, Qt::LeftButton);
      // A refusal keeps the dialog open: it is cancelled so that the test goes on and fails.
      while (dialog.isVisible() && Session->Prompter.Entries.size() == messages)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      if (dialog.isVisible()) dialog.reject();
    });
    bool saved = false;
    form->ActionSaveAsExecute([&saved](bool ok) { saved = ok; });
    Settle(form);
    return saved;
  };

  ASSERT_TRUE(saveAs("SAVE AS TEST"));
  EXPECT_EQ(id, form->Query().SQLID);
  EXPECT_EQ("Query - SAVE AS TEST", StdStr(form->windowTitle()));
  EXPECT_TRUE(LockRowExists(id));

  ASSERT_TRUE(saveAs("Save as copy"));
  const int copyID = form->Query().SQLID;
  EXPECT_NE(id, copyID);
  EXPECT_FALSE(LockRowExists(id));
  EXPECT_TRUE(LockRowExists(copyID));
  EXPECT_EQ("Save as copy", Main->WindowName(form->Shell().Key()));
  EXPECT_TRUE(Session->Messages().empty()) << Session->Messages().front();
}

// Records the commands a key reaches (an ambiguous key marked so) in place of running them.
class TKeyRecorder : public QObject {
public:
  std::vector<std::string> Reached;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Shortcut) return false;
    Reached.push_back(StdStr(watched->objectName()) +
                      (static_cast<QShortcutEvent*>(event)->isAmbiguous() ? " (ambiguous)" : ""));
    return true;
  }
};

TEST_F(SQLFormTest, EveryKeyTheDesignNamesReachesItsCommandFromTheEditor) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery(
      {"SELECT 1 AS ONE FROM PATIENT", "SELECT 2 AS TWO FROM PATIENT", "SELECT 3 AS THREE FROM PATIENT"});
  ASSERT_TRUE(form && form->Opened());
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  // The middle statement: the next and the previous one can be reached.
  form->FrameStatements->SetCurrentStatement(1);
  TSQLEditor& editor = form->FrameStatements->Frame().Editor();
  editor.setFocus();
  form->Shell().UpdateActions();
  TKeyRecorder recorder;
  for (const auto& [name, command] : form->Shell().Commands())
    command->installEventFilter(&recorder);
  for (QShortcut* shortcut : form->findChildren<QShortcut*>())
    shortcut->installEventFilter(&recorder);
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
  const struct {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    const char* Command;
  } cases[] = {{Qt::Key_S, ctrl, "ActionSave"},
               {Qt::Key_S, ctrlShift, "ActionSaveAs"},
               {Qt::Key_Insert, ctrl, "ActionNewStatement"},
               {Qt::Key_Delete, ctrl, "ActionDelStatement"},
               {Qt::Key_N, ctrl, "ActionNextStatement"},
               {Qt::Key_P, ctrl, "ActionPreviousStatement"},
               {Qt::Key_F, ctrl, "dxBarBSearchKey"},
               {Qt::Key_R, ctrl, "dxBarBReplaceKey"},
               {Qt::Key_Return, ctrl, "ActionRunSQL"},
               {Qt::Key_F9, Qt::NoModifier, "ActionRunToCursor"},
               {Qt::Key_F5, Qt::NoModifier, "ActionRunAll"},
               {Qt::Key_F, ctrlShift, "ActionBeautify"},
               {Qt::Key_N, ctrlShift, "dxBarBNewVariable"},
               {Qt::Key_H, ctrlShift, "ActionSQLHelp"},
               {Qt::Key_F1, Qt::NoModifier, "dxBarBHelp"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Command);
    recorder.Reached.clear();
    ASSERT_EQ(&editor, QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), test.Key, test.Modifiers);
    EXPECT_EQ(std::vector<std::string>{test.Command}, recorder.Reached);
  }
  // The editor's pop-up keys stay its own.
  recorder.Reached.clear();
  QSignalSpy dates(&editor, &TSQLEditor::DateRequested);
  QTest::keyClick(&editor, Qt::Key_D, ctrl);
  EXPECT_EQ(1, dates.count());
  EXPECT_TRUE(recorder.Reached.empty());
  EXPECT_EQ(std::vector<std::string>{}, form->Shell().KeyClashes());
  // Nor does a key clash while the menu bar has the focus (Alt pressed).
  EXPECT_EQ(std::vector<std::string>{}, form->Shell().KeyClashes(form->menuBar()));
}

// Edit > Delete deletes in the focused text; where the focus is in no text
// (the templates list) it is disabled and says why, and Delete stays the
// list's own key.
TEST_F(SQLFormTest, EditDeleteWorksOnTheFocusedTextAndLeavesTheDeleteKeyToTheTemplatesList) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"SELECT 1 AS ONE FROM PATIENT"});
  ASSERT_TRUE(form && form->Opened());
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  TSQLEditor& editor = form->FrameStatements->Frame().Editor();
  editor.setFocus();
  QTextCursor cursor = editor.textCursor();
  cursor.setPosition(0);
  cursor.setPosition(7, QTextCursor::KeepAnchor);
  editor.setTextCursor(cursor);
  form->Shell().UpdateActions();
  QAction* deleteText = form->Shell().Action("EditDelete1");
  ASSERT_NE(nullptr, deleteText);
  EXPECT_TRUE(deleteText->isEnabled());
  EXPECT_EQ(QKeySequence(QKeySequence::Delete), deleteText->shortcut());
  // The Edit menu lists it.
  QMenu* editMenu = nullptr;
  for (QAction* entry : form->menuBar()->actions())
    if (entry->text() == "&Edit") editMenu = entry->menu();
  ASSERT_NE(nullptr, editMenu);
  EXPECT_TRUE(editMenu->actions().contains(deleteText));
  EXPECT_EQ(std::vector<QObject*>{deleteText}, form->Shell().KeyOwners(QKeySequence::Delete, &editor));
  deleteText->trigger();
  EXPECT_EQ("1 AS ONE FROM PATIENT", editor.toPlainText().toStdString());
  // The key, pressed in the editor, deletes the character after the cursor.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
  EXPECT_EQ(" AS ONE FROM PATIENT", editor.toPlainText().toStdString());
  EXPECT_EQ(std::vector<std::string>{}, form->Shell().KeyClashes());

  form->PageControl->setCurrentIndex(TSQLForm::pgTemplates);
  QListWidget* templates = form->TemplatesPage->lstTemplates;
  templates->setFocus();
  ASSERT_EQ(templates, QApplication::focusWidget());
  form->Shell().UpdateActions();
  EXPECT_FALSE(deleteText->isEnabled());
  EXPECT_EQ("Delete works on the text where the cursor is", form->Shell().DisabledReason("EditDelete1"));
  for (QObject* owner : form->Shell().KeyOwners(QKeySequence::Delete, templates))
    EXPECT_EQ("ActionDelTemplate", owner->objectName().toStdString());
  EXPECT_EQ(std::vector<std::string>{}, form->Shell().KeyClashes(templates));
}

TEST_F(SQLFormTest, CtrlInsInTheEditorAddsAStatementThatTakesWhatIsTypedNext) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"SELECT 1 AS ONE FROM PATIENT"});
  ASSERT_TRUE(form && form->Opened());
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  TSQLEditor& editor = form->FrameStatements->Frame().Editor();
  editor.setFocus();
  editor.selectAll();
  form->Shell().UpdateActions();
  QApplication::clipboard()->setText("on the clipboard");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert, Qt::ControlModifier);
  auto& statements = form->Query().GetStatements();
  ASSERT_EQ(2, statements.GetCount());
  EXPECT_EQ(1, form->Query().CurrentStatementIndex);
  // Nothing was copied.
  EXPECT_EQ("on the clipboard", StdStr(QApplication::clipboard()->text()));
  ASSERT_EQ(&editor, QApplication::focusWidget());
  QTest::keyClicks(QApplication::focusWidget(), "SELECT 2 AS TWO FROM PATIENT");
  form->FrameStatements->StoreEditorText();
  EXPECT_EQ("SELECT 1 AS ONE FROM PATIENT", statements.GetItem(0)->GetSQL());
  EXPECT_EQ("SELECT 2 AS TWO FROM PATIENT", statements.GetItem(1)->GetSQL());
}

TEST_F(SQLFormTest, SaveAsByKeyTakesTheTypedNameAndEnterSaves) {
  LoggedIn();
  const int id = StoreQuery("Keyed save", {"SELECT 1 AS ONE FROM PATIENT"});
  QPointer<TSQLForm> form = Open("Keyed save");
  ASSERT_TRUE(form && form->Opened());
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->FrameStatements->Frame().Editor().setFocus();
  form->Shell().UpdateActions();
  bool typed = false;
  WhenDialogOf<TQuerySaveDlg>([&typed](TQuerySaveDlg& dialog) {
    while (!dialog.btnSave->isEnabled())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Active, as a window manager makes a new dialog; the name field takes the focus.
    dialog.activateWindow();
    (void)QTest::qWaitForWindowActive(&dialog);
    (void)QTest::qWaitFor([&dialog] { return QApplication::focusWidget() == dialog.edName; }, 2000);
    if (QApplication::focusWidget() == dialog.edName) {
      typed = true;
      QTest::keyClicks(dialog.edName, "Keyed copy");
      QTest::keyClick(dialog.edName, Qt::Key_Return);
      while (dialog.Checking() || (dialog.isVisible() && !dialog.btnSave->isEnabled()))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      QCoreApplication::processEvents();
    }
    // Not saved: cancelled so that the test goes on and fails.
    if (dialog.isVisible()) dialog.reject();
  });
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  Settle(form);
  EXPECT_TRUE(typed) << "the name field had not the focus";
  EXPECT_EQ("Keyed copy", form->Query().GetSQLName());
  EXPECT_NE(id, form->Query().SQLID);
  EXPECT_NE(0, form->Query().SQLID);
  EXPECT_TRUE(Session->Messages().empty()) << Session->Messages().front();
}

// A report open in a designer whose file went: Delete Orphaned Queries keeps
// it and names its holder. When its catalogue row goes all the same (another
// user unlocked and deleted it), Ctrl+S says so and writes nothing; No leaves
// it unsaved, Yes registers it again under its name and GUID, writes its file
// and holds the new row's lock.
TEST_F(SQLFormTest, ASaveOfAReportNoLongerInTheCatalogueSaysSoAndOffersToRegisterItAgain) {
  namespace fs = std::filesystem;
  LoggedIn();
  const int id = StoreQuery("Orphaned while open", {"SELECT PATIENTID FROM PATIENT"});
  QPointer<TSQLForm> form = Open("Orphaned while open");
  ASSERT_TRUE(form && form->Opened());
  const std::string guid = form->Query().GetGUIDText();
  const std::string file = form->Query().GetFilePath();
  ASSERT_TRUE(fs::remove(file));
  std::vector<std::string> kept;
  EXPECT_EQ(0, Session->DataModule->DeleteOrphanedQueriesCounted(nullptr, &kept));
  const std::string me = GetUserNameFromID(*Session->Params, CurrentUser(*Session->Params).UserID);
  EXPECT_EQ(std::vector<std::string>{"Orphaned while open is open in " + me + "'s designer and was kept"},
            kept);
  auto rows = [this] {
    return Session->DataModule->GetIntegerFromSQL(
        "select count(*) from KSSQLFILES where SQLNAME = 'Orphaned while open'");
  };
  EXPECT_EQ(1, rows());
  // Gone all the same.
  Session->DataModule->ExecSQL("delete from KSSQLLOCKS where SQLID = " + std::to_string(id));
  Session->DataModule->ExecSQL("delete from KSSQLFILES where SQLID = " + std::to_string(id));
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  TSQLEditor& editor = form->FrameStatements->Frame().Editor();
  editor.setFocus();
  editor.moveCursor(QTextCursor::End);
  QTest::keyClicks(QApplication::focusWidget(), " WHERE PATIENTID > 0");
  ASSERT_TRUE(form->Modified);
  const std::string told = "The report Orphaned while open is no longer in the catalogue of saved reports";
  Session->Prompter.Answers = {mrNo};
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
  Settle(form);
  ASSERT_EQ(1u, Session->Messages().size());
  EXPECT_EQ(0u, Session->Messages()[0].find(told)) << Session->Messages()[0];
  EXPECT_EQ(static_cast<TMsgDlgButtons>(mbYes | mbNo), Session->Prompter.Entries[0].Buttons);
  EXPECT_EQ(0, rows());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(form->Modified);
  Session->Prompter.Entries.clear();
  Session->Prompter.Answers = {mrYes};
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
  Settle(form);
  ASSERT_EQ(1u, Session->Messages().size()) << Session->Messages().back();
  EXPECT_EQ(0u, Session->Messages()[0].find(told));
  EXPECT_EQ(1, rows());
  const int again = form->Query().SQLID;
  EXPECT_NE(id, again);
  EXPECT_EQ(again, SQLIDFromGUID(guid));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(LockRowExists(again));
  EXPECT_FALSE(form->Modified);
}

TEST_F(SQLFormTest, AUserWhoMayNotDesignStoresNoReport) {
  LoggedIn();
  const int id = StoreQuery("Stored before", {"SELECT 1 AS ONE FROM PATIENT"});
  Main.reset();
  LoggedIn(DemoSQLiteDataName, PlainUser.Login, PlainUser.Password);
  const std::string refusal =
      "You do not have the right to design reports\r\nPlease talk to your System Administrator";
  // Were the save dialog shown after all, it would save under this name.
  auto* accept = new QTimer(Main.get());
  accept->setInterval(5);
  QObject::connect(accept, &QTimer::timeout, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    if (auto* name = dialog->findChild<QLineEdit*>("edName")) name->setText("Saved anyway");
    if (auto* save = dialog->findChild<QPushButton*>("btnSave"); save && save->isEnabled())
      QTest::mouseClick(save, Qt::LeftButton);
  });
  accept->start();
  const struct {
    const char* Name;
    bool SaveAs;
  } cases[] = {{"", false}, {"Stored before", false}, {"Stored before", true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.Name) + (test.SaveAs ? " save as" : " save"));
    QPointer<TSQLForm> form = Open(test.Name);
    ASSERT_TRUE(form && form->Opened());
    form->FrameStatements->Editor()->setFocus();
    QTest::keyClicks(form->FrameStatements->Editor(), " ");
    Session->Prompter.Entries.clear();
    bool saved = true;
    if (test.SaveAs)
      form->ActionSaveAsExecute([&saved](bool ok) { saved = ok; });
    else
      form->ActionSaveExecute([&saved](bool ok) { saved = ok; });
    Settle(form);
    EXPECT_FALSE(saved);
    EXPECT_EQ(std::vector<std::string>{refusal}, Session->Messages());
    EXPECT_TRUE(form->Modified);
    // The lock on the stored report is still this window's.
    if (test.Name[0]) {
      EXPECT_TRUE(LockRowExists(id));
    }
    Session->Prompter.Answers = {mrNo};
    form->close();
    Settle(form);
  }
  EXPECT_TRUE(TVexaQuery().IsNameAvailable("Saved anyway"));
}

TEST_F(SQLFormTest, TheExplorerFollowsTheDesignersLocksSavesAndRuns) {
  LoggedIn();
  StoreQuery("Listed report", {"SELECT PATIENTID FROM PATIENT"});
  // As the program does: a report's changes reach the explorer's node.
  ReportNodeChanged = [](int sqlID) {
    if (ExplorerForm) ExplorerForm->RefreshQueryNode(sqlID);
  };
  TExplorerForm explorer(Session->Context());
  explorer.show();
  Settle(nullptr);
  auto node = [&explorer](const char* name) -> QTreeWidgetItem* {
    const auto found = explorer.TreeSQL->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  };
  ASSERT_NE(nullptr, node("Listed report"));
  EXPECT_NE("Locked", node("Listed report")->toolTip(0).toStdString());

  QPointer<TSQLForm> form = Open("Listed report");
  ASSERT_TRUE(form && form->Opened());
  Settle(form);
  EXPECT_EQ("Locked", node("Listed report")->toolTip(0).toStdString());

  // The run button says whether the current statement has run.
  for (const char* name : {"ActionRunSQL", "barActionRunSQL"})
    EXPECT_EQ("Run Statement", form->Shell().Action(name)->toolTip().toStdString()) << name;
  form->Shell().UpdateActions();
  form->Shell().Action("ActionRunSQL")->trigger();
  Settle(form);
  ASSERT_TRUE(form->Query().GetStatements().GetItem(0)->Done);
  for (const char* name : {"ActionRunSQL", "barActionRunSQL"})
    EXPECT_EQ("Re-Run Statement", form->Shell().Action(name)->toolTip().toStdString()) << name;

  // Saved under a new name, the report is listed; the old one is free again.
  WhenDialog([this](QDialog& dialog) {
    auto* save = dialog.findChild<QPushButton*>("btnSave");
    while (!save->isEnabled())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    TypeInto(dialog, "edName", "Listed copy");
    const std::size_t messages = Session->Prompter.Entries.size();
    QTest::mouseClick(save, Qt::LeftButton);
    while (dialog.isVisible() && Session->Prompter.Entries.size() == messages)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (dialog.isVisible()) dialog.reject();
  });
  bool saved = false;
  form->ActionSaveAsExecute([&saved](bool ok) { saved = ok; });
  Settle(form);
  ASSERT_TRUE(saved);
  Settle(form);
  ASSERT_NE(nullptr, node("Listed copy"));
  EXPECT_EQ("Locked", node("Listed copy")->toolTip(0).toStdString());
  EXPECT_NE("Locked", node("Listed report")->toolTip(0).toStdString());

  Session->Prompter.Answers = {mrNo};
  form->close();
  Settle(form);
  EXPECT_FALSE(form);
  EXPECT_NE("Locked", node("Listed copy")->toolTip(0).toStdString());
  ReportNodeChanged = nullptr;
}

TEST_F(SQLFormTest, OutputPageIsRefusedUntilEveryDataSetStatementHasRun) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"SELECT PATIENTID FROM PATIENT"});
  ASSERT_TRUE(form);
  form->show();
  form->RunToCursor();
  Settle(form);
  ASSERT_TRUE(form->PageControl->isTabVisible(TSQLForm::pgOutput)) << Session->Messages().size();
  // The result closed: the statement must run again before the output can be seen.
  form->CloseResult();
  Settle(form);
  ASSERT_FALSE(form->Query().AllDataSetsRun());
  QTabBar* tabs = form->PageControl->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(TSQLForm::pgOutput).center());
  EXPECT_EQ(TSQLForm::pgEdit, form->PageControl->currentIndex());
  EXPECT_EQ(std::vector<std::string>{"You must run the query before viewing the output"},
            Session->Messages());

  form->RunToCursor();
  Settle(form);
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(TSQLForm::pgOutput).center());
  EXPECT_EQ(TSQLForm::pgOutput, form->PageControl->currentIndex());
}

TEST_F(SQLFormTest, RunStatementShowsItsRowsAndAFailureInTheErrorPane) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"SELECT PATIENTID FROM PATIENT", "SELECT NO_SUCH_COLUMN FROM PATIENT"});
  ASSERT_TRUE(form);
  form->show();
  QTest::keyClick(form->FrameStatements->Editor(), Qt::Key_Return, Qt::ControlModifier);
  Settle(form);
  ASSERT_EQ(TSQLForm::pgDataSet, form->PageControl->currentIndex());
  EXPECT_TRUE(form->ResultGrid->Bound());
  EXPECT_EQ("Results for: " + form->Query().GetStatements().GetItem(0)->StatementName,
            StdStr(form->ResultGrid->ResultsPanel->text()));
  EXPECT_GT(form->ResultGrid->Model()->rowCount(), 0);

  form->PageControl->setCurrentIndex(TSQLForm::pgEdit);
  form->FrameStatements->SetCurrentStatement(1);
  form->Shell().Action("ActionRunSQL")->trigger();
  Settle(form);
  EXPECT_TRUE(form->ErrorForm->isVisible());
  EXPECT_NE(std::string::npos, form->ErrorForm->Frame->MessageText().find("NO_SUCH_COLUMN"));
  EXPECT_NE(std::string::npos, StdStr(form->ErrorForm->Frame->SQLMemo->toPlainText()).find("NO_SUCH_COLUMN"));
}

// A statement the host refuses: the pane shows the line and column the host
// named, and the editor's caret is put there with the word marked.
class SQLFormErrorPlaceTest : public SQLFormTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SQLFormErrorPlaceTest, TheHostsPlaceIsShownInThePaneAndMarkedInTheEditor) {
  LoggedIn(GetParam());
  QPointer<TSQLForm> form = NewQuery({"SELECT PATIENTID\r\nFROM PATIENT\r\nWHERE NO_SUCH_COLUMN = 1"});
  ASSERT_TRUE(form);
  form->show();
  QApplication::setActiveWindow(form);
  TSQLEditor& editor = form->FrameStatements->Frame().Editor();
  editor.setFocus();
  ASSERT_EQ(&editor, QApplication::focusWidget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
  Settle(form);
  ASSERT_TRUE(form->ErrorForm->isVisible());
  TSQLErrorFrame& pane = *form->ErrorForm->Frame;
  EXPECT_TRUE(pane.ShowsError());
  EXPECT_NE(std::string::npos, pane.MessageText().find("NO_SUCH_COLUMN"));
  EXPECT_EQ(3, pane.LineEdit->value());
  EXPECT_EQ(7, pane.ColumnEdit->value());
  EXPECT_EQ("N", StdStr(pane.SQLMemo->textCursor().selectedText()));
  // Every line of the message shows, and the SQL shows its three lines.
  QCoreApplication::processEvents();
  const int line = pane.fontMetrics().lineSpacing();
  EXPECT_GE(pane.MessageMemo->viewport()->height(), pane.MessageMemo->document()->blockCount() * line);
  EXPECT_GE(pane.SQLMemo->viewport()->height(), 3 * line);
  const int place = editor.document()->findBlockByNumber(2).position() + 6;
  EXPECT_EQ(place, editor.textCursor().position());
  EXPECT_EQ(place, editor.ErrorMarkStart());
  EXPECT_EQ(14, editor.ErrorMarkLength());
  EXPECT_EQ(&editor, QApplication::focusWidget());

  // The whole query run (F5): the run's message names the statement, the
  // place still comes from the host.
  editor.ClearErrorMark();
  editor.moveCursor(QTextCursor::Start);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
  Settle(form);
  ASSERT_TRUE(form->ErrorForm->isVisible());
  EXPECT_EQ(0u, pane.MessageText().find("Error Running "));
  EXPECT_EQ(3, pane.LineEdit->value());
  EXPECT_EQ(7, pane.ColumnEdit->value());
  EXPECT_EQ(place, editor.textCursor().position());
  EXPECT_EQ(place, editor.ErrorMarkStart());
}

INSTANTIATE_TEST_SUITE_P(Engines, SQLFormErrorPlaceTest,
                         ::testing::Values(DemoSQLiteDataName, DemoFirebirdDataName),
                         [](const auto& info) { return std::string(info.param); });

// A statement that opens with common table expressions is a data set: the
// designer runs it and shows its rows.
TEST_F(SQLFormTest, AStatementWithCommonTableExpressionsRunsAndShowsItsRows) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE "
                                      "X < 5)\r\nSELECT X * 10 AS N FROM C"});
  ASSERT_TRUE(form);
  form->show();
  EXPECT_EQ(stDataSet, form->Query().GetStatements().GetItem(0)->StatementType);
  form->FrameStatements->Editor()->setFocus();
  QApplication::setActiveWindow(form);
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(nullptr, focused);
  QTest::keyClick(focused, Qt::Key_Return, Qt::ControlModifier);
  Settle(form);
  ASSERT_EQ(TSQLForm::pgDataSet, form->PageControl->currentIndex()) << Session->Messages().size();
  EXPECT_FALSE(form->ErrorForm->isVisible());
  EXPECT_TRUE(form->Query().GetStatements().GetItem(0)->Done);
  QAbstractItemModel* rows = form->ResultGrid->Model();
  ASSERT_EQ(5, rows->rowCount());
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(QString::number((i + 1) * 10), rows->data(rows->index(i, 0)).toString()) << i;
}

// Another window's command key or close while a statement runs names the
// running job and offers to stop it: Continue lets it run, Stop cancels it
// as the Stop command does (a statement of hours, on SQLite).
TEST_F(SQLFormTest, ARefusedKeyOrCloseNamesTheRunningJobAndOffersToStopIt) {
  LoggedIn();
  QPointer<TSQLForm> other = NewQuery({"SELECT PATIENTID FROM PATIENT"});
  QPointer<TSQLForm> form = NewQuery({LongSQLite});
  ASSERT_TRUE(form && other);
  form->show();
  other->show();
  form->Shell().Action("ActionRunSQL")->trigger();
  ASSERT_TRUE(form->Running());
  // Whatever fails below, the run of hours ends with the test.
  struct TStopAtEnd {
    ~TStopAtEnd() { SessionWork().Cancel(); }
  } stopAtEnd;
  while (SessionWork().RunningJobName().empty())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const std::string job = SessionWork().RunningJobName();
  ASSERT_EQ("Running " + form->Query().GetStatements().GetItem(0)->StatementName, job);
  other->Shell().UpdateActions();
  ASSERT_FALSE(other->Shell().Action("ActionRunAll")->isEnabled());

  // The user presses the other window's Run Entire Query key and lets the run continue.
  other->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(other));
  other->FrameStatements->Frame().Editor().setFocus();
  ASSERT_NE(nullptr, QApplication::focusWidget());
  Session->Prompter.Answers.push_back(mrContinue);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
  ASSERT_EQ(1u, Session->Prompter.Entries.size());
  EXPECT_EQ(job + "\r\n\r\nThe command cannot run until it has ended.\r\nStop it now?",
            Session->Prompter.Entries[0].Message);
  EXPECT_EQ(static_cast<TMsgDlgButtons>(mbStop | mbContinue), Session->Prompter.Entries[0].Buttons);
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->Running());

  // Closing the other window: refused while the run goes on; Stop ends the run.
  Session->Prompter.Answers.push_back(mrStop);
  EXPECT_FALSE(other->close());
  ASSERT_EQ(2u, Session->Prompter.Entries.size());
  EXPECT_EQ(job + "\r\n\r\n" + other->Shell().BusyCloseReason + ".\r\nStop it now?",
            Session->Prompter.Entries[1].Message);
  EXPECT_TRUE(other->isVisible());
  Settle(form);
  EXPECT_FALSE(form->Running());
  EXPECT_FALSE(form->Query().GetStatements().GetItem(0)->Done);
  EXPECT_EQ("Cancelled at your request while running " +
                form->Query().GetStatements().GetItem(0)->StatementName + ".",
            form->ErrorForm->Frame->MessageText());
  EXPECT_EQ(2u, Session->Prompter.Entries.size());
  // With the session idle the key runs its command again.
  other->Shell().UpdateActions();
  EXPECT_TRUE(other->Shell().Action("ActionRunAll")->isEnabled());
}

// The designer goes while its run, started by F5, is held at the first
// statement and another job of the window waits behind it: the run goes on
// with the query it holds, its progress and its end never reach the
// designer, the waiting job never runs, and the session runs a query again.
TEST_F(SQLFormTest, ARunWhoseDesignerHasGoneNeverReachesItAndTheDesignersWaitingJobNeverRuns) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"SELECT PATIENTID FROM PATIENT", "SELECT COUNT(*) AS N FROM PATIENT"});
  ASSERT_TRUE(form);
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  THeldRun run(form->Query());
  form->FrameStatements->Editor()->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
  ASSERT_TRUE(run.WaitHeld());
  const TQueuedJob waiting = QueueJobOf(*form, "Waiting behind the run");
  delete form.data();
  QCoreApplication::processEvents();
  run.Release();
  Settle(nullptr);
  EXPECT_FALSE(*waiting.Ran);
  EXPECT_FALSE(*waiting.Told);
  EXPECT_TRUE(Session->Messages().empty());
  EXPECT_EQ(0, Main->QueryWindowCount());
  EXPECT_FALSE(SessionWork().Busy());
  QPointer<TSQLForm> again = NewQuery({"SELECT PATIENTID FROM PATIENT"});
  ASSERT_TRUE(again);
  again->show();
  again->Shell().Action("ActionRunAll")->trigger();
  Settle(again);
  EXPECT_TRUE(again->Query().GetStatements().GetItem(0)->Done);
}

// Stop during a statement that would run for hours: the statement is
// cancelled in the engine, and the window is usable again.
class SQLFormStopTest : public SQLFormTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SQLFormStopTest, StopCancelsTheStatementInFlightAndTheWindowRunsAgain) {
  const bool firebird = std::string(GetParam()) == DemoFirebirdDataName;
  LoggedIn(GetParam());
  QPointer<TSQLForm> form = NewQuery({firebird ? LongFirebird : LongSQLite, "SELECT PATIENTID FROM PATIENT"});
  ASSERT_TRUE(form);
  form->show();
  form->Shell().Action("ActionRunSQL")->trigger();
  ASSERT_TRUE(form->Running());
  form->Shell().UpdateActions();
  // Every command but Stop is disabled while the statement runs.
  for (const char* name : {"ActionRunSQL", "ActionRunAll", "ActionSave", "ActionDelStatement", "ActionReset"})
    EXPECT_FALSE(form->Shell().Action(name)->isEnabled()) << name;
  EXPECT_TRUE(form->ActionStop->isEnabled());
  // The layout choice is closed with the commands.
  EXPECT_FALSE(form->LayoutCombo->isEnabled());
  // The window repaints while the job runs; Stop in the status pane stops it.
  QCoreApplication::processEvents();
  ASSERT_TRUE(form->StatusForm->Progress->isVisible());
  QTest::mouseClick(form->StatusForm->Progress->StopButton, Qt::LeftButton);
  Settle(form);
  EXPECT_FALSE(form->Running());
  EXPECT_FALSE(form->Query().GetStatements().GetItem(0)->Done);
  // The stop asked for reads as cancelled, not as a failure.
  EXPECT_TRUE(form->ErrorForm->isVisible());
  EXPECT_FALSE(form->ErrorForm->Frame->ShowsError());
  EXPECT_EQ("Cancelled at your request while running " +
                form->Query().GetStatements().GetItem(0)->StatementName + ".",
            form->ErrorForm->Frame->MessageText());
  EXPECT_FALSE(form->StatusForm->isVisible());
  form->Shell().UpdateActions();
  EXPECT_TRUE(form->LayoutCombo->isEnabled());

  form->FrameStatements->SetCurrentStatement(1);
  form->Shell().UpdateActions();
  ASSERT_TRUE(form->Shell().Action("ActionRunSQL")->isEnabled());
  form->Shell().Action("ActionRunSQL")->trigger();
  Settle(form);
  EXPECT_TRUE(form->Query().GetStatements().GetItem(1)->Done);
  EXPECT_GT(form->ResultGrid->Model()->rowCount(), 0);
  // The status pane's Plan page is there for Firebird hosts only, with the engine's plan of the statement.
  EXPECT_EQ(firebird, form->StatusForm->Pages->isTabVisible(TSQLStatusForm::PlanIndex));
  if (firebird) {
    EXPECT_NE(-1, form->StatusForm->memoPlan->toPlainText().indexOf("PLAN"));
  }
}

TEST_P(SQLFormStopTest, ClosingDuringARunStopsItAndCloses) {
  LoggedIn(GetParam());
  const bool firebird = std::string(GetParam()) == DemoFirebirdDataName;
  QPointer<TSQLForm> form = NewQuery({firebird ? LongFirebird : LongSQLite});
  ASSERT_TRUE(form);
  form->show();
  form->Shell().Action("ActionRunAll")->trigger();
  ASSERT_TRUE(form->Running());
  Session->Prompter.Answers.push_back(mrNo);
  EXPECT_FALSE(form->close());
  Settle(form);
  EXPECT_FALSE(form);
  EXPECT_EQ(0, Main->QueryWindowCount());
  // No "please wait": the run was stopped, then the close asked about the changes as always.
  EXPECT_EQ(std::vector<std::string>{"You have changed this query, do you wish to save it before closing ?"},
            Session->Messages());
}

// The Data Set page chosen while a run goes on shows nothing of the query the
// worker is changing; it shows the rows once the run has ended. Clicked
// during a statement that is still running, it reads nothing of it either.
TEST_P(SQLFormStopTest, TheDataSetPageChosenDuringARunShowsItsRowsOnceTheRunHasEnded) {
  const bool firebird = std::string(GetParam()) == DemoFirebirdDataName;
  LoggedIn(GetParam());
  QPointer<TSQLForm> form = NewQuery({"SELECT PATIENTID FROM PATIENT", firebird ? LongFirebird : LongSQLite});
  ASSERT_TRUE(form);
  form->show();
  form->Shell().Action("ActionRunSQL")->trigger();
  Settle(form);
  ASSERT_EQ(TSQLForm::pgDataSet, form->PageControl->currentIndex());
  ASSERT_TRUE(form->ResultGrid->Bound());
  QTabBar* tabs = form->PageControl->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(TSQLForm::pgEdit).center());
  ASSERT_EQ(TSQLForm::pgEdit, form->PageControl->currentIndex());

  // The run waits behind another job (an automation client's, say; the
  // window's commands are closed meanwhile, so the run is asked for
  // directly): the statement's earlier result is still open, yet the page
  // binds none of it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  SessionWork().Submit("Holding the worker", [released] { released.wait(); });
  form->RunStatement();
  ASSERT_TRUE(form->Running());
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(TSQLForm::pgDataSet).center());
  EXPECT_EQ(TSQLForm::pgDataSet, form->PageControl->currentIndex());
  EXPECT_FALSE(form->ResultGrid->Bound());
  release.set_value();
  Settle(form);
  EXPECT_EQ(TSQLForm::pgDataSet, form->PageControl->currentIndex());
  ASSERT_TRUE(form->ResultGrid->Bound());
  EXPECT_GT(form->ResultGrid->Model()->rowCount(), 0);

  // The whole query runs into the long statement; the pages are clicked
  // while it runs, then it is stopped.
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(TSQLForm::pgEdit).center());
  form->Shell().Action("ActionRunAll")->trigger();
  ASSERT_TRUE(form->Running());
  for (int i = 0; i < 20; ++i) {
    QTest::mouseClick(tabs, Qt::LeftButton, {},
                      tabs->tabRect(i % 2 ? TSQLForm::pgEdit : TSQLForm::pgDataSet).center());
    EXPECT_FALSE(form->ResultGrid->Bound());
    QTest::qWait(10);
  }
  QTest::mouseClick(form->StatusForm->Progress->StopButton, Qt::LeftButton);
  Settle(form);
  EXPECT_FALSE(form->Running());

  // The window is closed by its key with the rows shown: from the moment the
  // close's job, which frees the query's results, is on its way, the grid
  // reads none of them (its end, which closes the window, is told later).
  form->FrameStatements->SetCurrentStatement(0);
  form->Shell().UpdateActions();
  form->Shell().Action("ActionRunSQL")->trigger();
  Settle(form);
  ASSERT_EQ(TSQLForm::pgDataSet, form->PageControl->currentIndex());
  ASSERT_TRUE(form->ResultGrid->Bound());
  Session->Prompter.Answers = {mrNo};
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->ResultGrid->setFocus();
  form->Shell().UpdateActions();
  QTest::keySequence(QApplication::focusWidget(), QKeySequence(QKeySequence::Close));
  ASSERT_TRUE(form);
  ASSERT_TRUE(form->Shell().Busy());
  EXPECT_FALSE(form->ResultGrid->Bound());
  EXPECT_EQ(0, form->ResultGrid->Model()->rowCount());
  Settle(form);
  EXPECT_FALSE(form);
}

INSTANTIATE_TEST_SUITE_P(Engines, SQLFormStopTest,
                         ::testing::Values(DemoSQLiteDataName, DemoFirebirdDataName),
                         [](const auto& info) { return std::string(info.param); });

// Copy in the Dataset page's grid takes the selected block, tab-separated;
// the grid's second command adds the column names.
TEST_F(SQLFormTest, TheResultGridCopiesASelectedBlock) {
  LoggedIn();
  QPointer<TSQLForm> form =
      NewQuery({"SELECT PATIENTID, 'A' || PATIENTID AS CODE FROM PATIENT ORDER BY PATIENTID LIMIT 2"});
  ASSERT_TRUE(form);
  form->show();
  QApplication::setActiveWindow(form);
  form->FrameStatements->Editor()->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
  Settle(form);
  ASSERT_EQ(TSQLForm::pgDataSet, form->PageControl->currentIndex());
  QTableView* grid = form->ResultGrid->tvDBGrid;
  grid->setFocus();
  ASSERT_EQ(grid, QApplication::focusWidget());
  QAbstractItemModel* rows = grid->model();
  ASSERT_EQ(2, rows->rowCount());
  const std::string first = StdStr(rows->index(0, 0).data().toString());
  const std::string second = StdStr(rows->index(1, 0).data().toString());
  grid->selectionModel()->select(QItemSelection(rows->index(0, 0), rows->index(1, 1)),
                                 QItemSelectionModel::ClearAndSelect);
  QApplication::clipboard()->clear();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(first + "\tA" + first + "\r\n" + second + "\tA" + second,
            StdStr(QApplication::clipboard()->text()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ("PATIENTID\tCODE\r\n" + first + "\tA" + first + "\r\n" + second + "\tA" + second,
            StdStr(QApplication::clipboard()->text()));
}

TEST_F(SQLFormTest, SavingTheSQLScriptReportsAWriteFailure) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"SELECT PATIENTID FROM PATIENT"});
  ASSERT_TRUE(form);
  TTempDir folder;
  const std::string written = folder.File("script.sql");
  form->SaveSQLScript(written);
  Settle(form);
  EXPECT_TRUE(Session->Messages().empty());
  const std::string text = ReadFileBytes(written);
  EXPECT_NE(std::string::npos, text.find("SELECT PATIENTID FROM PATIENT"));
  EXPECT_EQ("\r\n", text.substr(text.size() - 2));

  form->SaveSQLScript(folder.File("no such folder/script.sql"));
  Settle(form);
  ASSERT_EQ(1u, Session->Messages().size());
  EXPECT_EQ(0u, Session->Messages()[0].find("Unable to save the SQL script"));
}

TEST_F(SQLFormTest, WindowPlaceAndSplitterAreKeptInTheUsersSettings) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"SELECT PATIENTID FROM PATIENT"});
  ASSERT_TRUE(form);
  form->show();
  form->resize(700, 500);
  form->FrameStatements->SetSplitterPercent(30);
  Session->Prompter.Answers.push_back(mrNo);
  form->close();
  Settle(form);
  ASSERT_FALSE(form);
  TIniFile ini(Demo->UserIniFile());
  EXPECT_EQ(700, ini.ReadInteger("SQLForm", "FormWidth", 0));
  EXPECT_EQ(0, ini.ReadInteger("SQLForm", "WindowState", -1));
  EXPECT_NEAR(30, ini.ReadInteger("SQLForm", "StatementSplitter", 0), 2);
}

TEST_F(SQLFormTest, TheWindowIsListedUnderItsSQLIDAndOpeningTheQueryAgainBringsItForward) {
  LoggedIn();
  const int id = StoreQuery("Listed query", {"SELECT 1 AS ONE FROM PATIENT"});
  QPointer<TSQLForm> form = Open("Listed query");
  ASSERT_TRUE(form && form->Opened());
  EXPECT_TRUE(form->Shell().Key() == TWindowKey::Query(id)) << form->Shell().Key().Text();
  EXPECT_EQ(form.data(), Main->Windows().Find(TWindowKey::Query(id)));
  EXPECT_EQ("Listed query", Main->WindowName(TWindowKey::Query(id)));

  QPointer<TSQLForm> again = Open("Listed query");
  EXPECT_EQ(form.data(), again.data());
  EXPECT_EQ(1, Main->QueryWindowCount());

  // A copy under a new name: the entry follows the new row. The tests of
  // this program share one setup, so the name is this test's own.
  WhenDialog([this](QDialog& dialog) {
    auto* save = dialog.findChild<QPushButton*>("btnSave");
    while (!save->isEnabled())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    TypeInto(dialog, "edName", "Listed query copy");
    const std::size_t messages = Session->Prompter.Entries.size();
    QTest::mouseClick(save, Qt::LeftButton);
    // A refusal keeps the dialog open: it is cancelled so that the test goes on and fails.
    while (dialog.isVisible() && Session->Prompter.Entries.size() == messages)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (dialog.isVisible()) dialog.reject();
  });
  bool saved = false;
  form->ActionSaveAsExecute([&saved](bool ok) { saved = ok; });
  Settle(form);
  ASSERT_TRUE(saved);
  const int copyID = form->Query().SQLID;
  ASSERT_NE(id, copyID);
  EXPECT_TRUE(form->Shell().Key() == TWindowKey::Query(copyID));
  EXPECT_EQ(form.data(), Main->Windows().Find(TWindowKey::Query(copyID)));
  EXPECT_EQ(nullptr, Main->Windows().Find(TWindowKey::Query(id)));
  EXPECT_EQ("Listed query copy", Main->WindowName(form->Shell().Key()));
  // The first query opens in a window of its own again.
  QPointer<TSQLForm> first = Open("Listed query");
  ASSERT_TRUE(first && first->Opened());
  EXPECT_NE(form.data(), first.data());
  EXPECT_EQ(2, Main->QueryWindowCount());
}

TEST_F(SQLFormTest, APastedPathInTheSaveAsNameIsRefusedAndTheQueryKeepsItsNameAndLock) {
  LoggedIn();
  const int id = StoreQuery("Paste test", {"SELECT 1 AS ONE FROM PATIENT"});
  QPointer<TSQLForm> form = Open("Paste test");
  ASSERT_TRUE(form && form->Opened());
  bool stayed = false;
  WhenDialog([this, &stayed](QDialog& dialog) {
    auto* save = dialog.findChild<QPushButton*>("btnSave");
    while (!save->isEnabled())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    auto* name = dialog.findChild<QLineEdit*>("edName");
    QApplication::clipboard()->setText("../x");
    name->setFocus();
    name->selectAll();
    QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ("../x", StdStr(name->text()));
    QTest::mouseClick(save, Qt::LeftButton);
    while (dialog.isVisible() && Session->Prompter.Entries.empty())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    stayed = dialog.isVisible();
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  bool saved = true;
  form->ActionSaveAsExecute([&saved](bool ok) { saved = ok; });
  Settle(form);
  EXPECT_TRUE(stayed);
  EXPECT_FALSE(saved);
  ASSERT_EQ(1u, Session->Messages().size());
  EXPECT_NE(std::string::npos, Session->Messages()[0].find("cannot contain"));
  EXPECT_EQ("Paste test", form->Query().GetSQLName());
  EXPECT_EQ(id, form->Query().SQLID);
  EXPECT_TRUE(LockRowExists(id));
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::path(form->Query().GetFilePath()).parent_path() / "x"));
}

TEST_F(SQLFormTest, NewVariableListsTheSavedVariableAndCancelLeavesNone) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"SELECT PATIENTID FROM PATIENT"});
  ASSERT_TRUE(form);
  form->show();
  QApplication::setActiveWindow(form);
  TVexaQuery& query = form->Query();
  const int before = query.GetParameters().GetCount();
  form->Modified = false;
  form->UpdateCaption();

  WhenDialog([](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
  QTest::keyClick(form->FrameStatements->Editor(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(before, query.GetParameters().GetCount());
  EXPECT_EQ("Query - UnNamed1", StdStr(form->windowTitle()));

  WhenDialog([](QDialog& dialog) {
    auto* shown = dynamic_cast<TParamDlg*>(&dialog);
    ASSERT_NE(nullptr, shown) << StdStr(dialog.objectName());
    TParamDlg& params = *shown;
    params.EditName->clear();
    QTest::keyClicks(params.EditName, "Start");
    params.CBComparator->setCurrentText("=");
    params.EditValue1->setText("abc");
    QTest::mouseClick(params.BtnSave, Qt::LeftButton);
    if (dialog.isVisible()) dialog.reject();
  });
  QApplication::setActiveWindow(form);
  QTest::keyClick(form->FrameStatements->Editor(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(before + 1, query.GetParameters().GetCount())
      << (Session->Messages().empty() ? "" : Session->Messages().front());
  TQueryParameter* added = query.GetParameters().FindByName("Start");
  ASSERT_NE(nullptr, added);
  EXPECT_TRUE(form->StatusForm->isVisible());
  EXPECT_EQ(added, form->StatusForm->ParamList->SelectedParameter());
  EXPECT_EQ("Query - UnNamed1*", StdStr(form->windowTitle()));
  // The status pane's "Add Variable" is the same command.
  EXPECT_TRUE(form->StatusForm->ParamList->ActionAdd->isEnabled());
}

TEST_F(SQLFormTest, AVariableDroppedFromTheListGoesIntoTheSQLAtTheDropPoint) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"SELECT PATIENTID FROM PATIENT WHERE X = "});
  ASSERT_TRUE(form);
  TQueryParameter& parameter = form->Query().GetParameters().AddNew();
  parameter.SetParamName("Dropped");
  form->StatusForm->ParamList->Reload(true);
  form->show();
  form->StatusForm->show();
  QCoreApplication::processEvents();
  QTreeWidget* list = form->StatusForm->ParamList->RzListParams;
  ASSERT_GE(list->topLevelItemCount(), 1);
  QTreeWidgetItem* row = list->findItems("Dropped", Qt::MatchExactly, 0).value(0);
  ASSERT_NE(nullptr, row);
  std::unique_ptr<QMimeData> data(list->model()->mimeData({list->indexFromItem(row)}));
  ASSERT_NE(nullptr, data);
  auto& editor = form->FrameStatements->Frame().Editor();
  QTextCursor end = editor.textCursor();
  end.movePosition(QTextCursor::End);
  const QPointF at = QRectF(editor.cursorRect(end)).center();
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor.viewport(), &enter);
  QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor.viewport(), &drop);
  EXPECT_EQ("SELECT PATIENTID FROM PATIENT WHERE X = " + parameter.GetToken(),
            form->Query().GetStatements().GetItem(0)->GetSQL());
}

TEST_F(SQLFormTest, BeautifyAndTheGridLayoutsAreCommandsOfTheWindow) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"select patientid from patient where x = 'MiXed'"});
  ASSERT_TRUE(form);
  form->show();
  QApplication::setActiveWindow(form);
  EditorOptions().Beautify = 1;
  form->Shell().UpdateActions();
  ASSERT_TRUE(form->Shell().Action("ActionBeautify")->isEnabled());
  form->FrameStatements->Editor()->setFocus();
  QTest::keyClick(form->FrameStatements->Editor(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ("SELECT PATIENTID FROM PATIENT WHERE X = 'MiXed'",
            form->Query().GetStatements().GetItem(0)->GetSQL());
  EXPECT_EQ("Query - UnNamed1*", StdStr(form->windowTitle()));

  // A layout stored under a name, then chosen again after the grid changed.
  QTableView& grid = form->FrameStatements->Frame().Grid();
  grid.setColumnHidden(1, true);
  auto saveLayout = [&](const char* name) {
    WhenDialog([name](QDialog& dialog) {
      TypeInto(dialog, "Edit1", name);
      QTest::keyClick(dialog.findChild<QLineEdit*>("Edit1"), Qt::Key_Return);
    });
    form->Shell().Action("btnSaveLayout")->trigger();
  };
  saveLayout("Narrow");
  const std::string file = GetWindowsDir() + "StFrame_Narrow.ini";
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ("Narrow", StdStr(form->LayoutCombo->currentText()));
  EXPECT_NE(-1, form->LayoutCombo->findText("Default"));
  grid.setColumnHidden(1, false);
  form->LayoutCombo->setCurrentText("Default");
  form->LayoutCombo->setCurrentText("Narrow");
  EXPECT_TRUE(grid.isColumnHidden(1));
  // A name that is a path is refused; nothing is written outside the folder.
  saveLayout("../Escaped");
  EXPECT_EQ(std::vector<std::string>{"\"../Escaped\" is not a valid layout name"}, Session->Messages());
  EXPECT_FALSE(std::filesystem::exists(GetWindowsDir() + "StFrame_../Escaped.ini"));
  EXPECT_EQ(-1, form->LayoutCombo->findText("../Escaped"));
  std::filesystem::remove(file);
}

TEST_F(SQLFormTest, SelectValueHelpPutsTheChosenItemsConditionInPlaceOfTheSelection) {
  LoggedIn();
  TSQLHelp help;
  help.SetHelpName("Designer value help");
  help.Category = "Designer tests";
  help.ParamType = ptInteger;
  TSQLHelpItem& item = help.GetItems().AddNew();
  item.SetParamName("Forty two");
  item.SetParamType(ptInteger);
  item.SetComparator("=");
  item.SetValue1(Variant("42"));
  help.NewGUID();
  help.Loaded = true;
  help.Save();
  QPointer<TSQLForm> form = NewQuery({"SELECT PATIENTID FROM PATIENT WHERE AGE XXX"});
  ASSERT_TRUE(form);
  form->show();
  QApplication::setActiveWindow(form);
  auto& editor = form->FrameStatements->Frame().Editor();
  editor.setFocus();
  QTextCursor cursor = editor.textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 3);
  editor.setTextCursor(cursor);

  WhenDialogOf<TSQLHelpListDlg>([](TSQLHelpListDlg& list) {
    // "Select" waits for the list to load.
    while (list.Loading() || !list.BtnOK->isEnabled())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QTreeWidgetItem* node =
        list.TreeSQLHelp->findItems("Designer value help", Qt::MatchExactly | Qt::MatchRecursive).value(0);
    ASSERT_NE(nullptr, node);
    list.TreeSQLHelp->setCurrentItem(node);
    WhenDialogOf<TSelSQLHelpItemDlg>([](TSelSQLHelpItemDlg& choice) {
      while (choice.Loading() || !choice.BtnOK->isEnabled())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      QTest::mouseClick(choice.BtnOK, Qt::LeftButton);
      if (choice.isVisible()) choice.reject();
    });
    QTest::mouseClick(list.BtnOK, Qt::LeftButton);
  });
  QTest::keyClick(&editor, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
  Settle(form);
  EXPECT_TRUE(Session->Messages().empty()) << Session->Messages().front();
  EXPECT_EQ("SELECT PATIENTID FROM PATIENT WHERE AGE = 42",
            form->Query().GetStatements().GetItem(0)->GetSQL());
  EXPECT_EQ(&editor, form->focusWidget());
}

// Ctrl+Space in the designer's editor opens the completion list, which
// offers a table's fields after its name and a dot wherever the name is a
// table of the data dictionary, whether or not a FROM names it.
TEST_F(SQLFormTest, CtrlSpaceOffersATablesFieldsAfterItsNameAndADot) {
  LoggedIn();
  TVexaDBRelation* patient = HostDB(*Session->Params).GetDBRelationList().FindByName("PATIENT");
  ASSERT_NE(nullptr, patient);
  std::vector<std::string> fields = patient->GetFieldNames();
  std::sort(fields.begin(), fields.end());
  std::vector<std::string> withP;
  for (const std::string& field : fields)
    if (field.rfind("PATIENT.P", 0) == 0) withP.push_back(field);
  ASSERT_FALSE(withP.empty());
  struct TCase {
    const char* Typed;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"SELECT PATIENT.", fields},
      {"SELECT PATIENT.P", withP},
      {"SELECT * FROM JOURNAL WHERE PATIENT.P", withP},
  };
  QPointer<TSQLForm> form = NewQuery({""});
  ASSERT_TRUE(form);
  form->show();
  QApplication::setActiveWindow(form);
  TFrameStatements& frame = form->FrameStatements->Frame();
  QListWidget& list = frame.CompletionList();
  for (const TCase& c : cases) {
    frame.Editor().SetText("");
    frame.Editor().setFocus();
    QTest::keyClicks(QApplication::focusWidget(), c.Typed);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space, Qt::ControlModifier);
    Settle(form);
    std::vector<std::string> offered;
    if (list.isVisible())
      for (int row = 0; row < list.count(); ++row)
        offered.push_back(list.item(row)->text().toStdString());
    EXPECT_EQ(c.Expected, offered) << c.Typed;
    if (list.isVisible()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(c.Typed, form->Query().GetStatements().GetItem(0)->GetSQL());
  }
}

TEST_F(SQLFormTest, TheOutputFilesPageListsTheFilesOfTheLastRun) {
  LoggedIn();
  QPointer<TSQLForm> form = NewQuery({"SELECT PATIENTID FROM PATIENT"});
  ASSERT_TRUE(form);
  form->show();
  EXPECT_FALSE(form->PageControl->isTabVisible(TSQLForm::pgOutputFiles));
  form->Query().CreateExportFile = true;
  std::filesystem::remove(form->Query().GetResultFilePath());
  QTest::keyClick(form->FrameStatements->Editor(), Qt::Key_F5);
  Settle(form);
  ASSERT_TRUE(Session->Messages().empty()) << Session->Messages().front();
  ASSERT_TRUE(form->PageControl->isTabVisible(TSQLForm::pgOutputFiles));
  TOutputFileFrame* frame = form->OutputFileFrame1;
  ASSERT_EQ(1, frame->RowCount());
  EXPECT_TRUE(frame->IsDatasetRow(0));
  EXPECT_EQ(form->Query().GetResultFilePath(), frame->RowFile(0));
  EXPECT_TRUE(std::filesystem::exists(frame->RowFile(0)));
  // Present, the dataset row shows the present dataset's picture.
  EXPECT_EQ(6, frame->RowImage(0));
  QTabBar* tabs = form->PageControl->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(TSQLForm::pgOutputFiles).center());
  EXPECT_EQ(TSQLForm::pgOutputFiles, form->PageControl->currentIndex());
  std::filesystem::remove(form->Query().GetResultFilePath());
}
