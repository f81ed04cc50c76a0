// The SQL help dialogs on the demo setup: the help definition's checks in
// their order, a failing dynamic SELECT and SQL that alters metadata saving
// nothing, GUIDs and versions of new and edited helps, the format
// completion, and the help list's tree (deleting, importing, choosing), the
// item selection on the demo's dynamic help.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "designer/uDateEdit.h"
#include "designer/uParamDlg.h"
#include "designer/uParamListFrame.h"
#include "designer/uSQLHelpDlg.h"
#include "designer/uSQLHelpListDlg.h"
#include "engine/uSQLHelp.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/uHostObjects.h"
#include "tests/designer/ModalAnswer.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "ui/KsRzOverrides.h"

namespace {

std::string Text(const QString& text) {
  return text.toStdString();
}

// Saves help as a new fixed help of one item "One" (value 1) of its type.
void SaveOneItemHelp(TSQLHelp& help, const std::string& name, const std::string& category,
                     const std::string& description, TParamType type) {
  help.SetHelpName(name);
  help.Category = category;
  help.Description = description;
  help.ParamType = type;
  TSQLHelpItem& item = help.GetItems().AddNew();
  item.SetParamName("One");
  item.SetParamType(type);
  item.SetValue1(Variant("1"));
  help.NewGUID();
  help.Loaded = true;
  help.Save();
}

// Holds the session's worker with a job of its own until released: the jobs
// submitted meanwhile wait behind it, so what they read stays unread while the
// window thread goes on.
class TWorkerHold {
public:
  TWorkerHold() {
    SessionWork().Submit("Holding the worker", [released = FReleased] {
      while (!*released)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  ~TWorkerHold() { Release(); }
  void Release() { *FReleased = true; }

private:
  std::shared_ptr<std::atomic<bool>> FReleased = std::make_shared<std::atomic<bool>>(false);
};

// While it lives, closes each modal dialog of that class that is still open
// once the session's work has ended (a dialog that should have closed on its
// own), and counts them.
template <class TDialog> class TLeftOpen {
public:
  TLeftOpen() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto* dialog = dynamic_cast<TDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible() || SessionWork().Busy()) return;
      ++Count;
      dialog->QDialog::done(QDialog::Rejected);
    });
    FTimer.start(20);
  }
  int Count = 0;

private:
  QTimer FTimer;
};

class SQLHelpDlgTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    Session = std::make_unique<TShellSession>();
  }
  void TearDown() override {
    Form.reset();
    Session.reset();
  }
  void Login(const std::string& login, const std::string& password) {
    Form = std::make_unique<TMainForm>(Session->Context(),
                                       ReadCommandLine({DemoSQLiteDataName, login, password}));
    ASSERT_TRUE(Initialise(*Form));
  }
  static void ShowActive(QDialog& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }
  // A new help's dialog filled so that every check passes (fixed, no items).
  static void FillValid(TSQLHelpDlg& dialog, const std::string& name) {
    dialog.EditName->setText(QString::fromStdString(name));
    dialog.CBParamType->setCurrentIndex(0);
    dialog.CBCategory->setCurrentText("Tests");
    dialog.EditDescription->setText("Codes for tests");
    dialog.EditVersion->setText("1.0");
  }
  // The registration of the help of that name, read again from the program database.
  static bool Registered(const std::string& name) {
    TSQLHelpList list;
    list.LoadFromDB();
    return list.FindByName(name) != nullptr;
  }
  std::vector<std::string> Messages() const { return Session->Messages(); }
  // The session's jobs have ended and the windows have recomputed their commands.
  static void Settle() {
    WaitForSessionWork();
    QCoreApplication::processEvents();
  }
  static void WaitWhile(const std::function<bool()>& busy) {
    while (busy())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
};

TEST_F(SQLHelpDlgTest, SaveChecksRunInOrderShowingTheirPageAndControl) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  struct TCase {
    std::function<void(TSQLHelpDlg&)> Break;
    std::string Message;
    bool PropertiesPage;
    std::function<QWidget*(TSQLHelpDlg&)> Focus;
  };
  const TCase cases[] = {
      {[](TSQLHelpDlg& d) { d.EditName->clear(); }, "You must specify a name", false,
       [](TSQLHelpDlg& d) { return d.EditName; }},
      {[](TSQLHelpDlg& d) { d.EditName->setText("CHRONIC Conditions"); },
       "This name is already used by an SQL help", false, [](TSQLHelpDlg& d) { return d.EditName; }},
      {[](TSQLHelpDlg& d) { d.EditDescription->clear(); }, "You must enter a description", true,
       [](TSQLHelpDlg& d) { return d.EditDescription; }},
      {[](TSQLHelpDlg& d) { d.CBCategory->setCurrentText(""); }, "You must specify a category", false,
       [](TSQLHelpDlg& d) { return d.CBCategory; }},
      {[](TSQLHelpDlg& d) { d.EditVersion->setText("one"); }, "You must enter a valid version number", true,
       [](TSQLHelpDlg& d) { return d.EditVersion; }},
      {[](TSQLHelpDlg& d) { d.CBParamType->setCurrentIndex(-1); }, "You select a value type", false,
       [](TSQLHelpDlg& d) { return d.CBParamType; }},
      {[](TSQLHelpDlg& d) { d.CBHelpType->setCurrentIndex(1); }, "You must enter a select string", false,
       [](TSQLHelpDlg& d) { return d.MemoSQLSelectString; }},
      {[](TSQLHelpDlg& d) {
         d.CBHelpType->setCurrentIndex(1);
         d.MemoSQLSelectString->setPlainText("READCODE FROM READCODES");
       },
       "You must enter a format description string", false, [](TSQLHelpDlg& d) { return d.EditFormatStr; }},
      {[](TSQLHelpDlg&) {}, "You must define at least one help item", false,
       [](TSQLHelpDlg& d) { return d.ParamListFrame1->RzListParams; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TSQLHelp help;
    TSQLHelpDlg dialog(Session->Context(), true, help, nullptr);
    Settle();
    ShowActive(dialog);
    FillValid(dialog, "Checked help");
    c.Break(dialog);
    // Whichever page is in front, the check shows the page of its control.
    dialog.Pages->setCurrentWidget(c.PropertiesPage ? dialog.PageHelp : dialog.PageProperties);
    const std::size_t before = Messages().size();
    QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
    Settle();
    ASSERT_EQ(before + 1, Messages().size());
    EXPECT_EQ(c.Message, Messages().back());
    EXPECT_EQ(c.PropertiesPage ? dialog.PageProperties : dialog.PageHelp, dialog.Pages->currentWidget());
    EXPECT_TRUE(c.Focus(dialog)->hasFocus());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(help.HasGUID());
  }
  EXPECT_FALSE(Registered("Checked help"));
}

TEST_F(SQLHelpDlgTest, TheNameCheckWaitsForTheHelpsReadAsAJob) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  // The session has not read its helps yet.
  SessionSQLHelpList()->Reset();
  TSQLHelp help;
  TSQLHelpDlg dialog(Session->Context(), true, help, nullptr);
  Settle();
  ShowActive(dialog);
  FillValid(dialog, "CHRONIC Conditions");
  const std::size_t before = Messages().size();
  QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
  // Save returned at once: the helps are being read by the dialog's job,
  // and the name is checked when it ends.
  EXPECT_EQ(before, Messages().size());
  EXPECT_TRUE(dialog.Shell().OwnWorkRunning);
  Settle();
  EXPECT_TRUE(SessionSQLHelpList()->Loaded);
  ASSERT_EQ(before + 1, Messages().size());
  EXPECT_EQ("This name is already used by an SQL help", Messages().back());
  EXPECT_TRUE(dialog.EditName->hasFocus());
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(SQLHelpDlgTest, ADynamicHelpWhoseSelectFailsSavesNothing) {
  // The designer may design but not alter metadata.
  Login(DesignerUser.Login, DesignerUser.Password);
  struct TCase {
    std::string Select;
    std::string Error;
  };
  const TCase cases[] = {
      {"NOSUCHCOLUMN FROM READCODES", "no such column"},
      {"READCODE FROM READCODES WHERE 0 = 1 UNION SELECT 'x' FROM (DROP TABLE READCODES)",
       "You do not have permission to alter metadata"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Select);
    TSQLHelp help;
    TSQLHelpDlg dialog(Session->Context(), true, help, nullptr);
    Settle();
    ShowActive(dialog);
    FillValid(dialog, "Failing help");
    dialog.CBHelpType->setCurrentIndex(1);
    dialog.MemoSQLSelectString->setPlainText(QString::fromStdString(c.Select));
    dialog.EditFormatStr->setText("1");
    const std::size_t before = Messages().size();
    QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
    Settle();
    ASSERT_EQ(before + 1, Messages().size());
    const std::string message = Messages().back();
    EXPECT_EQ(0u, message.find("Error creating sql help list\r\n")) << message;
    EXPECT_NE(std::string::npos, message.find(c.Error)) << message;
    EXPECT_TRUE(dialog.EditFormatStr->hasFocus());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(help.HasGUID());
    EXPECT_EQ(0, help.SQLHelpID);
  }
  EXPECT_FALSE(Registered("Failing help"));
  EXPECT_FALSE(std::filesystem::exists(Session->Params->SQLHelpPath + "/Failing help.kqh"));
  EXPECT_TRUE(HostDB(*Session->Params).HostTableExists("READCODES"));
}

TEST_F(SQLHelpDlgTest, ARenamedHelpWhoseTestFailsKeepsItsFileUnderItsName) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  TSQLHelp* demo = list->FindByName("Chronic conditions");
  ASSERT_NE(nullptr, demo);
  TSQLHelpDlg dialog(Session->Context(), false, *demo, nullptr);
  Settle();
  ShowActive(dialog);
  const std::string file = demo->GetFilePath();
  ASSERT_TRUE(std::filesystem::exists(file));
  dialog.EditName->setText("Renamed conditions");
  dialog.MemoSQLSelectString->setPlainText("NOSUCHCOLUMN FROM READCODES");
  QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
  Settle();
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(0u, Messages().back().find("Error creating sql help list\r\n"));
  // Nothing was saved: the registered help's file is where its registration says.
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(Session->Params->SQLHelpPath + "/Renamed conditions.kqh"));
  EXPECT_EQ("Chronic conditions", demo->GetHelpName());
}

TEST_F(SQLHelpDlgTest, ANewHelpGetsAGUIDWhichEditingKeepsAndItsVersionNeverGoesDown) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelp help;
  {
    TSQLHelpDlg dialog(Session->Context(), true, help, nullptr);
    Settle();
    ShowActive(dialog);
    FillValid(dialog, "Test codes");
    dialog.EditVersion->setText("2.00");
    // A fixed item through the variable dialog, as New Item opens it.
    WhenDialog([](QDialog& modal) {
      auto* item = dynamic_cast<TParamDlg*>(&modal);
      ASSERT_NE(nullptr, item);
      EXPECT_EQ("Edit fixed SQL Help Item", Text(item->windowTitle()));
      EXPECT_FALSE(item->BtnHelp->isEnabled());
      item->EditName->setText("Code A");
      item->CBType->setCurrentText("Text");
      item->ChooseType(ptText);
      item->EditValue1->setText("A1234");
      item->CBComparator->setCurrentText("=");
      QTest::mouseClick(item->BtnSave, Qt::LeftButton);
      if (item->isVisible()) item->reject();
    });
    dialog.NewItem();
    ASSERT_EQ(1, dialog.Copy().GetItems().GetCount());
    ASSERT_EQ(1, dialog.ParamListFrame1->RowCount());
    QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
    Settle();
    ASSERT_EQ(QDialog::Accepted, dialog.result()) << (Messages().empty() ? "" : Messages().back());
  }
  ASSERT_TRUE(help.HasGUID());
  EXPECT_GT(help.SQLHelpID, 0);
  EXPECT_EQ("2.00", help.GetVersionText());
  EXPECT_TRUE(Registered("Test codes"));
  EXPECT_TRUE(std::filesystem::exists(help.GetFilePath()));
  const std::string guid = help.GUID;
  {
    TSQLHelpDlg dialog(Session->Context(), false, help, nullptr);
    Settle();
    EXPECT_EQ("Edit : Test codes", Text(dialog.windowTitle()));
    EXPECT_FALSE(dialog.CBHelpType->isEnabled());
    ShowActive(dialog);
    dialog.EditVersion->setText("1.50");
    dialog.EditDescription->setText("Codes for tests, edited");
    QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
    Settle();
    ASSERT_EQ(QDialog::Accepted, dialog.result()) << (Messages().empty() ? "" : Messages().back());
  }
  EXPECT_EQ(guid, help.GUID);
  EXPECT_EQ("2.00", help.GetVersionText());
  EXPECT_EQ("Codes for tests, edited", help.Description);
  EXPECT_EQ(1, help.GetItems().GetCount());
  // A name that differs from another help's only in case is its own name.
  {
    TSQLHelpDlg dialog(Session->Context(), false, help, nullptr);
    Settle();
    ShowActive(dialog);
    dialog.EditName->setText("TEST codes");
    QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
    Settle();
    EXPECT_EQ(QDialog::Accepted, dialog.result()) << (Messages().empty() ? "" : Messages().back());
  }
  EXPECT_EQ(guid, help.GUID);
}

TEST_F(SQLHelpDlgTest, CtrlFCompletesTheFormatFunctionAfterTheBracket) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelp help;
  TSQLHelpDlg dialog(Session->Context(), true, help, nullptr);
  Settle();
  ShowActive(dialog);
  dialog.CBHelpType->setCurrentIndex(1);
  struct TCase {
    const char* Typed;
    const char* Completed;
  };
  for (const TCase c :
       {TCase{"2(L", "2(LeftStr,1)"}, TCase{"1 + (i", "1 + (Initials)"}, TCase{"(M", "(MidStr,1,1)"},
        TCase{"3(r", "3(RightStr,1)"}, TCase{"2(Q", "2(Q"}, TCase{"1 + 2", "1 + 2"}}) {
    SCOPED_TRACE(c.Typed);
    dialog.EditFormatStr->setText(c.Typed);
    dialog.EditFormatStr->setFocus();
    dialog.EditFormatStr->end(false);
    QTest::keyClick(dialog.EditFormatStr, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(c.Completed, Text(dialog.EditFormatStr->text()));
    EXPECT_EQ(static_cast<int>(std::strlen(c.Completed)), dialog.EditFormatStr->cursorPosition());
  }
}

// --- The help list and the item selection

TEST_F(SQLHelpDlgTest, DeletingTheLastHelpOfACategoryRemovesItsNode) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelp solo;
  SaveOneItemHelp(solo, "Solo help", "Solo", "The one help of its category", ptInteger);
  ASSERT_TRUE(Registered("Solo help"));
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  TSQLHelpListDlg dialog(Session->Context(), *list, ptNone, false);
  ShowActive(dialog);
  Settle();
  ASSERT_FALSE(dialog.Loading());
  QTreeWidgetItem* category = dialog.CategoryNode("Solo");
  ASSERT_NE(nullptr, category);
  ASSERT_EQ(1, category->childCount());
  ASSERT_NE(nullptr, dialog.CategoryNode("Demo"));
  // Only a help node opens, copies and deletes.
  dialog.TreeSQLHelp->setCurrentItem(category);
  dialog.Shell().UpdateActions();
  EXPECT_FALSE(dialog.Shell().Action("ActDelete")->isEnabled());
  dialog.TreeSQLHelp->setCurrentItem(category->child(0));
  dialog.Shell().UpdateActions();
  ASSERT_TRUE(dialog.Shell().Action("ActDelete")->isEnabled());
  Session->Prompter.Answers.push_back(mrYes);
  dialog.Shell().Action("ActDelete")->trigger();
  Settle();
  EXPECT_EQ("Are you sure you wish to delete Solo help ?", Messages().back());
  EXPECT_EQ(nullptr, dialog.CategoryNode("Solo"));
  EXPECT_NE(nullptr, dialog.CategoryNode("Demo"));
  EXPECT_EQ(nullptr, list->FindByName("Solo help"));
  EXPECT_FALSE(Registered("Solo help"));
}

TEST_F(SQLHelpDlgTest, ImportingARegisteredGUIDAndAnsweringNoChangesNothing) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  TSQLHelpListDlg dialog(Session->Context(), *list, ptNone, false);
  Settle();
  TSQLHelp* demo = list->FindByName("Chronic conditions");
  ASSERT_NE(nullptr, demo);
  ASSERT_TRUE(demo->Loaded || demo->Load());
  TTempDir folder;
  ASSERT_TRUE(demo->SaveToFile(folder.File("Conditions copy.kqh")));
  const int count = list->GetCount();
  Session->Prompter.Answers.push_back(mrNo);
  dialog.Import(folder.File("Conditions copy.kqh"));
  EXPECT_EQ(0u, Messages().back().find("A help item with the same identifier is already in the database\r\n"
                                       "Existing item : Chronic conditions, "));
  EXPECT_EQ(count, list->GetCount());
  EXPECT_EQ(demo, list->FindByName("Chronic conditions"));
  EXPECT_NE(nullptr, dialog.HelpNode(demo));
}

// A help's node finds its help by its GUID in the list as it is now: after
// the list was read again (its helps made anew, the ones listed freed) the
// node chosen is the new help's, in the managing tree and in both trees of
// the helps published for a variable.
TEST_F(SQLHelpDlgTest, AHelpsNodeFindsItsHelpInTheListAsItIsNow) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  TSQLHelpListDlg dialog(Session->Context(), *list, ptNone, false);
  Settle();
  ASSERT_NE(nullptr, list->FindByName("Chronic conditions"));
  dialog.TreeSQLHelp->setCurrentItem(dialog.HelpNode(list->FindByName("Chronic conditions")));
  QTreeWidgetItem* node = dialog.TreeSQLHelp->currentItem();
  ASSERT_NE(nullptr, node);
  ASSERT_TRUE(list->LoadFromDB());
  TSQLHelp* now = list->FindByName("Chronic conditions");
  ASSERT_NE(nullptr, now);
  EXPECT_EQ(now, dialog.SelectedHelp());
  EXPECT_EQ(node, dialog.HelpNode(now));
  const std::string guid = now->GUID;

  // Published for a variable: the available help is added, then removed.
  TSQLHelpList published;
  TParamHelpListDlg helps(Session->Context(), "ConditionCode", published, ptText);
  Settle();
  const auto found =
      helps.TreeAllSQLHelp->findItems("Chronic conditions", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(1, found.size());
  helps.TreeAllSQLHelp->setCurrentItem(found.first());
  found.first()->setSelected(true);
  helps.AddSelected();
  Settle();
  ASSERT_EQ(1, helps.Working().GetCount());
  EXPECT_EQ(guid, helps.Working().GetItem(0)->GUID);
  const auto added =
      helps.TreePublishedHelp->findItems("Chronic conditions", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(1, added.size());
  added.first()->setSelected(true);
  helps.RemoveSelected();
  EXPECT_EQ(0, helps.Working().GetCount());
}

TEST_F(SQLHelpDlgTest, SelectReturnsTheChosenHelpAndNoneForACategory) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  for (const bool category : {true, false}) {
    SCOPED_TRACE(category ? "category" : "help");
    WhenDialog([&](QDialog& modal) {
      auto* dialog = dynamic_cast<TSQLHelpListDlg*>(&modal);
      ASSERT_NE(nullptr, dialog);
      WaitWhile([dialog] { return dialog->Loading(); });
      Settle();
      EXPECT_EQ("Select", Text(dialog->BtnOK->text()));
      EXPECT_FALSE(dialog->ToolBar->isVisible());
      QTreeWidgetItem* node = dialog->CategoryNode("Demo");
      ASSERT_NE(nullptr, node);
      dialog->TreeSQLHelp->setCurrentItem(category ? node : node->child(0));
      QTest::mouseClick(dialog->BtnOK, Qt::LeftButton);
      if (dialog->isVisible()) dialog->reject();
    });
    TSQLHelp* chosen = ExecuteSQLHelpListDlgSelect(Session->Context(), *list, ptText);
    if (category) {
      EXPECT_EQ(nullptr, chosen);
    } else {
      ASSERT_NE(nullptr, chosen);
      EXPECT_EQ("Chronic conditions", chosen->GetHelpName());
    }
  }
}

TEST_F(SQLHelpDlgTest, TheItemsOfADynamicHelpAreReadThenChosenAndFiltered) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  TSQLHelp* demo = list->FindByName("Chronic conditions");
  ASSERT_NE(nullptr, demo);
  struct TCase {
    bool Multiple;
    bool ChooseNone;
    int Expected;
  };
  for (const TCase c : {TCase{false, false, 1}, TCase{true, false, 2}, TCase{false, true, 0}}) {
    SCOPED_TRACE(std::to_string(c.Multiple) + std::to_string(c.ChooseNone));
    demo->ItemsLoaded = false;
    int rows = 0;
    int filtered = 0;
    WhenDialog([&](QDialog& modal) {
      auto* dialog = dynamic_cast<TSelSQLHelpItemDlg*>(&modal);
      ASSERT_NE(nullptr, dialog);
      WaitWhile([dialog] { return dialog->Loading(); });
      SaveScreenshot(*dialog, "SelSQLHelpItemDlg");
      QListView* view = dialog->ListSQLHelpItems;
      rows = view->model()->rowCount();
      // The first item is chosen at once.
      EXPECT_EQ(1, view->selectionModel()->selectedIndexes().size());
      auto click = [view](int row, Qt::KeyboardModifiers keys) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, keys,
                          view->visualRect(view->model()->index(row, 0)).center());
      };
      QTest::keyClicks(dialog->EditFilter, "DIAB");
      filtered = view->model()->rowCount();
      dialog->EditFilter->clear();
      click(1, {});
      click(2, Qt::ControlModifier);
      if (c.ChooseNone) view->selectionModel()->clearSelection();
      QTest::mouseClick(dialog->BtnOK, Qt::LeftButton);
      if (dialog->isVisible()) dialog->reject();
    });
    std::unique_ptr<TSQLHelpItemRefList> chosen =
        ExecuteSelSQLHelpItemDlg(Session->Context(), *demo, c.Multiple);
    EXPECT_GE(rows, 9);
    EXPECT_GE(filtered, 1);
    EXPECT_LT(filtered, rows);
    if (c.Expected == 0) {
      EXPECT_EQ(nullptr, chosen);
      continue;
    }
    ASSERT_NE(nullptr, chosen);
    ASSERT_EQ(c.Expected, chosen->GetCount());
    EXPECT_EQ(demo->GetItems().GetItem(c.Multiple ? 1 : 2), chosen->GetItem(0));
  }
}

} // namespace

namespace {

// The names of the help nodes of a published-help tree, in order.
std::vector<std::string> HelpNames(QTreeWidget& tree) {
  std::vector<std::string> names;
  QTreeWidgetItem* root = tree.topLevelItem(0);
  for (int i = 0; root && i < root->childCount(); ++i)
    for (int j = 0; j < root->child(i)->childCount(); ++j)
      names.push_back(Text(root->child(i)->child(j)->text(0)));
  return names;
}

} // namespace

TEST_F(SQLHelpDlgTest, APublishedHelpIsOfferedAgainOnlyInAnotherVersionAndAddingItKeepsThePublishedCopy) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  TSQLHelp* demo = list->FindByName("Chronic conditions");
  ASSERT_NE(nullptr, demo);
  ASSERT_TRUE(demo->Loaded || demo->Load());
  const double registered = demo->Version;
  const struct {
    const char* Case;
    double PublishedVersion;
    bool Offered;
  } cases[] = {
      {"same version", registered, false},
      {"same in hundredths", registered + 0.001, false},
      {"registered one is newer", registered - 0.5, true},
      {"published copy is newer", registered + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // The dialog reads the registered helps again: the list's helps are new each time.
    demo = list->FindByName("Chronic conditions");
    ASSERT_NE(nullptr, demo);
    ASSERT_TRUE(demo->Loaded || demo->Load());
    TSQLHelpList published;
    TSQLHelp& copy = published.AddNew();
    copy.Assign(*demo, true);
    copy.Version = c.PublishedVersion;
    TParamHelpListDlg dialog(Session->Context(), "ConditionCode", published, ptText);
    dialog.show();
    Settle();
    WaitWhile([] { return SessionWork().Busy(); });
    Settle();
    EXPECT_EQ(std::vector<std::string>{"Chronic conditions"}, HelpNames(*dialog.TreePublishedHelp));
    const std::vector<std::string> available = HelpNames(*dialog.TreeAllSQLHelp);
    const auto found = std::find(available.begin(), available.end(), "Chronic conditions");
    EXPECT_EQ(c.Offered, found != available.end());
    // Only help nodes can be chosen.
    EXPECT_FALSE(dialog.TreeAllSQLHelp->topLevelItem(0)->flags() & Qt::ItemIsSelectable);
    if (!c.Offered) continue;
    QTreeWidgetItem* root = dialog.TreeAllSQLHelp->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i)
      for (int j = 0; j < root->child(i)->childCount(); ++j)
        root->child(i)->child(j)->setSelected(root->child(i)->child(j)->text(0) == "Chronic conditions");
    ASSERT_TRUE(dialog.BtnAdd->isEnabled());
    QTest::mouseClick(dialog.BtnAdd, Qt::LeftButton);
    Settle();
    // The help is published once, in the version it was published in.
    ASSERT_EQ(1, dialog.Working().GetCount());
    EXPECT_EQ(CompareHelpVersions(c.PublishedVersion, dialog.Working().GetItem(0)->Version), 0);
    EXPECT_EQ(std::vector<std::string>{"Chronic conditions"}, HelpNames(*dialog.TreePublishedHelp));
  }
}

// --- Reading a help's file as a job

namespace {

// A registered fixed help of one item whose file has gone; its registration
// and file go when the guard does.
struct TUnreadableHelp {
  TSQLHelp Help;
  TUnreadableHelp() {
    SaveOneItemHelp(Help, "Unreadable help", "Unreadable", "A help whose file has gone", ptText);
    std::filesystem::remove(Help.GetFilePath());
  }
  ~TUnreadableHelp() {
    try {
      Help.Delete();
    } catch (...) {
    }
  }
};

// The help of that name in the list, and its node's place in the dialog's tree.
TSQLHelp* Select(TSQLHelpListDlg& dialog, TSQLHelpList& list, const std::string& name) {
  TSQLHelp* help = list.FindByName(name);
  if (!help) return nullptr;
  dialog.TreeSQLHelp->setCurrentItem(dialog.HelpNode(help));
  dialog.Shell().UpdateActions();
  return help;
}

} // namespace

TEST_F(SQLHelpDlgTest, OpeningAHelpNotReadYetReadsItAsAJobAndFillsTheDialogWhenItEnds) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  TSQLHelpListDlg dialog(Session->Context(), *list, ptNone, false);
  ShowActive(dialog);
  Settle();
  // The list was read again: its helps are registrations, their files not read.
  TSQLHelp* demo = Select(dialog, *list, "Chronic conditions");
  ASSERT_NE(nullptr, demo);
  ASSERT_FALSE(demo->Loaded);

  auto hold = std::make_unique<TWorkerHold>();
  bool checked = false;
  WhenDialogOf<TSQLHelpDlg>([&](TSQLHelpDlg& edit) {
    // The dialog is up and answers while its read waits behind the worker.
    EXPECT_TRUE(edit.Reading());
    EXPECT_FALSE(demo->Loaded);
    EXPECT_EQ("Edit : Chronic conditions", Text(edit.windowTitle()));
    EXPECT_EQ("Reading Chronic conditions...", Text(edit.StatusLabel->text()));
    EXPECT_FALSE(edit.Pages->isEnabled());
    SaveScreenshot(edit, "SQLHelpDlgReading");
    edit.Shell().UpdateActions();
    EXPECT_FALSE(edit.Shell().Action("ActSave")->isEnabled());
    hold->Release();
    WaitWhile([&edit] { return edit.Reading(); });
    Settle();
    EXPECT_TRUE(demo->Loaded);
    EXPECT_TRUE(edit.Pages->isEnabled());
    EXPECT_FALSE(edit.StatusLabel->isVisible());
    EXPECT_EQ("Chronic conditions", Text(edit.EditName->text()));
    EXPECT_EQ(1, edit.CBHelpType->currentIndex());
    EXPECT_FALSE(edit.MemoSQLSelectString->toPlainText().isEmpty());
    EXPECT_EQ(demo->SQLSelectString, Text(edit.MemoSQLSelectString->toPlainText()));
    EXPECT_EQ(demo->GUID, edit.Copy().GUID);
    edit.Shell().UpdateActions();
    EXPECT_TRUE(edit.Shell().Action("ActSave")->isEnabled());
    checked = true;
    QTest::mouseClick(edit.BtnCancel, Qt::LeftButton);
  });
  dialog.OpenSelected();
  EXPECT_TRUE(checked);
  EXPECT_TRUE(Messages().empty()) << Messages().front();
}

TEST_F(SQLHelpDlgTest, CopyReadsTheSourceAsAJobAndEditsTheCopyWhenItEnds) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  TSQLHelpListDlg dialog(Session->Context(), *list, ptNone, false);
  ShowActive(dialog);
  Settle();
  TSQLHelp* demo = Select(dialog, *list, "Chronic conditions");
  ASSERT_NE(nullptr, demo);
  ASSERT_FALSE(demo->Loaded);
  const int count = list->GetCount();

  TWorkerHold hold;
  dialog.Copy();
  // Copy returned at once: no dialog yet, the source waits for the worker and
  // the list's commands wait for the copy.
  EXPECT_EQ(nullptr, QApplication::activeModalWidget());
  EXPECT_FALSE(demo->Loaded);
  EXPECT_EQ("Reading Chronic conditions...", Text(dialog.StatusLabel->text()));
  EXPECT_TRUE(dialog.StatusLabel->isVisible());
  dialog.Shell().UpdateActions();
  EXPECT_FALSE(dialog.Shell().Action("ActCopy")->isEnabled());
  EXPECT_FALSE(dialog.Shell().Action("ActOpen")->isEnabled());

  std::string name, select, guid;
  bool reading = true;
  WhenDialogOf<TSQLHelpDlg>([&](TSQLHelpDlg& edit) {
    reading = edit.Reading();
    name = Text(edit.EditName->text());
    select = Text(edit.MemoSQLSelectString->toPlainText());
    guid = edit.Copy().GUID;
    // Cancel while the dialog still reads its categories would stop the read
    // and leave the dialog open.
    WaitWhile([&edit] { return edit.Shell().WorkJobsRunning() > 0; });
    QTest::mouseClick(edit.BtnCancel, Qt::LeftButton);
  });
  hold.Release();
  Settle();
  WaitWhile([&name] { return name.empty(); });
  Settle();
  EXPECT_FALSE(reading);
  EXPECT_TRUE(demo->Loaded);
  EXPECT_EQ("Copy of Chronic conditions", name);
  EXPECT_EQ(demo->SQLSelectString, select);
  EXPECT_NE(demo->GUID, guid);
  // Cancelled: the copy is not kept.
  EXPECT_EQ(count, list->GetCount());
  EXPECT_EQ(nullptr, list->FindByName("Copy of Chronic conditions"));
  EXPECT_FALSE(dialog.StatusLabel->isVisible());
  dialog.Shell().UpdateActions();
  EXPECT_TRUE(dialog.Shell().Action("ActCopy")->isEnabled());
  EXPECT_TRUE(Messages().empty()) << Messages().front();
}

TEST_F(SQLHelpDlgTest, AHelpWhoseFileIsMissingSaysSoAndLeavesNoDialogOpen) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TUnreadableHelp unreadable;
  const std::string message = "Unable to read file " + unreadable.Help.GetFilePath();
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  for (const char* command : {"ActOpen", "ActCopy", "Items"}) {
    SCOPED_TRACE(command);
    TSQLHelpListDlg dialog(Session->Context(), *list, ptNone, false);
    ShowActive(dialog);
    Settle();
    TSQLHelp* help = Select(dialog, *list, "Unreadable help");
    ASSERT_NE(nullptr, help);
    ASSERT_FALSE(help->Loaded);
    const int count = list->GetCount();
    Session->Prompter.Entries.clear();
    TLeftOpen<QDialog> leftOpen;
    std::unique_ptr<TSQLHelpItemRefList> items;
    if (std::string(command) == "Items")
      items = ExecuteSelSQLHelpItemDlg(Session->Context(), *help, false);
    else
      dialog.Shell().Action(command)->trigger();
    Settle();
    EXPECT_EQ(0, leftOpen.Count);
    EXPECT_EQ(nullptr, items);
    // The engine said what is missing first; the dialogs' refusal comes last.
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(message, Messages().back());
    EXPECT_FALSE(help->Loaded);
    EXPECT_EQ(count, list->GetCount());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.StatusLabel->isVisible());
  }
}

TEST_F(SQLHelpDlgTest, TheItemsOfAHelpNotReadYetAreReadAsAJobWhileTheDialogShows) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  ASSERT_TRUE(list->LoadFromDB());
  TSQLHelp* demo = list->FindByName("Chronic conditions");
  ASSERT_NE(nullptr, demo);
  ASSERT_FALSE(demo->Loaded);
  auto hold = std::make_unique<TWorkerHold>();
  int rows = 0;
  WhenDialogOf<TSelSQLHelpItemDlg>([&](TSelSQLHelpItemDlg& dialog) {
    EXPECT_TRUE(dialog.Loading());
    EXPECT_FALSE(demo->Loaded);
    EXPECT_FALSE(dialog.BtnOK->isEnabled());
    EXPECT_EQ("Reading the items...", Text(dialog.ListSQLHelpItems->model()->index(0, 0).data().toString()));
    hold->Release();
    WaitWhile([&dialog] { return dialog.Loading(); });
    EXPECT_TRUE(demo->Loaded);
    EXPECT_TRUE(demo->ItemsLoaded);
    rows = dialog.ListSQLHelpItems->model()->rowCount();
    EXPECT_EQ(demo->Description, Text(dialog.DescriptionLabel->text()));
    QListView* view = dialog.ListSQLHelpItems;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(1, 0)).center());
    QTest::mouseClick(dialog.BtnOK, Qt::LeftButton);
    if (dialog.isVisible()) dialog.reject();
  });
  std::unique_ptr<TSQLHelpItemRefList> chosen = ExecuteSelSQLHelpItemDlg(Session->Context(), *demo, false);
  EXPECT_GE(rows, 9);
  ASSERT_NE(nullptr, chosen);
  ASSERT_EQ(1, chosen->GetCount());
  EXPECT_EQ(demo->GetItems().GetItem(1), chosen->GetItem(0));
  EXPECT_TRUE(Messages().empty()) << Messages().front();
}

TEST_F(SQLHelpDlgTest, AddingAHelpNotReadYetToThePublishedHelpReadsItAsAJobAndSaveWaitsForIt) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelpList published;
  TParamHelpListDlg dialog(Session->Context(), "ConditionCode", published, ptText);
  ShowActive(dialog);
  WaitWhile([] { return SessionWork().Busy(); });
  Settle();
  QTreeWidgetItem* node = nullptr;
  const auto found =
      dialog.TreeAllSQLHelp->findItems("Chronic conditions", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(1, found.size());
  node = found.first();
  TSQLHelp* available = dialog.AvailableHelp(node);
  ASSERT_NE(nullptr, available);
  ASSERT_FALSE(available->Loaded);
  node->setSelected(true);
  ASSERT_TRUE(dialog.BtnAdd->isEnabled());

  TWorkerHold hold;
  dialog.AddSelected();
  // Nothing is published until the help has been read; Save waits for it.
  EXPECT_FALSE(available->Loaded);
  EXPECT_EQ(0, dialog.Working().GetCount());
  EXPECT_EQ("Reading the SQL helps...", Text(dialog.StatusLabel->text()));
  EXPECT_FALSE(dialog.BtnAdd->isEnabled());
  EXPECT_FALSE(dialog.BtnSave->isEnabled());
  dialog.BtnSave->click();
  EXPECT_TRUE(dialog.isVisible());
  hold.Release();
  Settle();
  WaitWhile([] { return SessionWork().Busy(); });
  Settle();
  EXPECT_TRUE(available->Loaded);
  ASSERT_EQ(1, dialog.Working().GetCount());
  TSQLHelp* copy = dialog.Working().GetItem(0);
  EXPECT_TRUE(copy->Loaded);
  EXPECT_EQ(available->GUID, copy->GUID);
  EXPECT_FALSE(copy->SQLSelectString.empty());
  EXPECT_EQ(std::vector<std::string>{"Chronic conditions"}, HelpNames(*dialog.TreePublishedHelp));
  EXPECT_FALSE(dialog.StatusLabel->isVisible());
  ASSERT_TRUE(dialog.BtnSave->isEnabled());
  QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
  EXPECT_EQ(QDialog::Accepted, dialog.result());
  EXPECT_TRUE(Messages().empty()) << Messages().front();
}

TEST_F(SQLHelpDlgTest, ClosingWhileASaveRunsWaitsForTheSaveToEnd) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelp help;
  TSQLHelpDlg dialog(Session->Context(), true, help, nullptr);
  Settle();
  ShowActive(dialog);
  FillValid(dialog, "Closed while saving");
  dialog.CBHelpType->setCurrentIndex(1);
  dialog.MemoSQLSelectString->setPlainText("READCODE FROM READCODES");
  dialog.EditFormatStr->setText("1");
  // The registered helps are read: the save's first job tests the SELECT on
  // the copy. Its end is told only when events are next handled: until then
  // the job counts as running.
  TSQLHelpList* list = SessionSQLHelpList();
  ASSERT_NE(nullptr, list);
  if (!list->Loaded) list->LoadFromDB();
  ASSERT_TRUE(list->Loaded);
  dialog.Save();
  ASSERT_TRUE(dialog.Shell().OwnWorkRunning);
  // The save's jobs work on the dialog's copy of the help: Escape and Cancel
  // leave the dialog open, saying why.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  QTest::mouseClick(dialog.BtnCancel, Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(2u, Messages().size());
  EXPECT_EQ("Please wait for the database work in progress to end before closing this window",
            Messages().back());
  Settle();
  WaitWhile([] { return SessionWork().Busy(); });
  EXPECT_EQ(QDialog::Accepted, dialog.result()) << Messages().back();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(help.HasGUID());
  EXPECT_TRUE(Registered("Closed while saving"));
}

// Escape while the items of a pick list built by a select are read stops
// the select in the engine; the dialog stays and says, in an information
// box, that the read ended as the user asked; a select that fails by itself
// is told in an error box. Idle, Escape closes the dialog.
TEST_F(SQLHelpDlgTest, AReadOfTheItemsTheUserStoppedIsToldAsInformation) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  const struct {
    const char* Case;
    const char* Select;
    bool Stop;
    TMsgDlgType Shown;
    const char* Says;
  } cases[] = {
      {"stopped",
       "I FROM (WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N) SELECT I FROM N WHERE I = 0)",
       true, TMsgDlgType::mtInformation, "interrupt"},
      {"failed", "CODE FROM NO_SUCH_TABLE", false, TMsgDlgType::mtError, "no such table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TSQLHelp help;
    help.SetHelpName("Endless codes");
    help.SQLHelpType = shtDynamic;
    help.SQLSelectString = c.Select;
    help.FormatString = "1";
    help.SQLParameter = 1;
    const std::size_t before = Session->Prompter.Entries.size();
    TSelSQLHelpItemDlg dialog(Session->Context(), help, false);
    ShowActive(dialog);
    if (c.Stop) {
      ASSERT_TRUE(
          QTest::qWaitFor([] { return SessionWork().RunningJobName() == "Reading Endless codes"; }, 60000));
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus && focus->window() == &dialog ? focus : &dialog, Qt::Key_Escape);
    }
    const bool ended = QTest::qWaitFor([] { return !SessionWork().Busy(); }, 60000);
    if (!ended) SessionWork().Cancel();
    ASSERT_TRUE(ended) << "the read did not end";
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(before + 1, Session->Prompter.Entries.size());
    const TRecordingPrompter::TEntry& shown = Session->Prompter.Entries.back();
    EXPECT_EQ(c.Shown, shown.DlgType) << shown.Message;
    EXPECT_NE(std::string::npos, LowerCase(shown.Message).find(c.Says)) << shown.Message;
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && focus->window() == &dialog ? focus : &dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
  }
}

TEST_F(SQLHelpDlgTest, ADialogClosedWhileItsHelpReadWaitsDropsTheRead) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelpList* list = SharedSQLHelpList();
  ASSERT_NE(nullptr, list);
  TSQLHelpList published;
  // Each opens its dialog on the help, the worker held before the read starts.
  using THold = std::unique_ptr<TWorkerHold>;
  const struct {
    const char* Case;
    std::function<std::unique_ptr<QDialog>(TSQLHelp*&, THold&)> Open;
  } cases[] = {
      {"definition",
       [this](TSQLHelp*& help, THold& hold) {
         hold = std::make_unique<TWorkerHold>();
         return std::make_unique<TSQLHelpDlg>(Session->Context(), false, *help);
       }},
      {"items",
       [this](TSQLHelp*& help, THold& hold) {
         hold = std::make_unique<TWorkerHold>();
         return std::make_unique<TSelSQLHelpItemDlg>(Session->Context(), *help, false);
       }},
      {"published",
       [this, &published, list](TSQLHelp*& help, THold& hold) {
         auto dialog =
             std::make_unique<TParamHelpListDlg>(Session->Context(), "ConditionCode", published, ptText);
         WaitWhile([] { return SessionWork().Busy(); });
         Settle();
         // The dialog read the session's list again.
         help = list->FindByName("Chronic conditions");
         const auto found =
             dialog->TreeAllSQLHelp->findItems("Chronic conditions", Qt::MatchExactly | Qt::MatchRecursive);
         EXPECT_EQ(1, found.size());
         if (!found.isEmpty()) found.first()->setSelected(true);
         hold = std::make_unique<TWorkerHold>();
         dialog->AddSelected();
         return dialog;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    ASSERT_TRUE(list->LoadFromDB());
    TSQLHelp* demo = list->FindByName("Chronic conditions");
    ASSERT_NE(nullptr, demo);
    THold hold;
    std::unique_ptr<QDialog> dialog = c.Open(demo, hold);
    ASSERT_NE(nullptr, demo);
    ASSERT_FALSE(demo->Loaded);
    ShowActive(*dialog);
    ASSERT_TRUE(TShellWindow::Of(dialog.get())->OwnWorkRunning);
    // The read only waits behind the held worker: Escape closes the dialog
    // at once and drops the read, which never starts; the dialog then goes
    // while the worker is still held.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(TShellWindow::Of(dialog.get())->OwnWorkRunning);
    dialog.reset();
    hold.reset();
    Settle();
    // The read ended on its own copy: the help is as it was, nothing was said.
    EXPECT_FALSE(demo->Loaded);
    EXPECT_EQ(0, published.GetCount());
    EXPECT_TRUE(Messages().empty()) << Messages().front();
  }
}
