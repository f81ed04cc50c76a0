// The explorer on the demo setup, driven headless: the order of the Queries
// tree, the rights on reports (a sub-category the user may not open, a user
// without the design right), unpublished reports, deleting through a detail
// line, and query files dropped on a category (imported there, re-imports
// replacing the report of their GUID, a name of another report refused); the
// run dialog opened from the explorer runs and closes, giving back its lock,
// and SIGTERM with the run dialog open ends the session cleanly.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QShortcutEvent>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <deque>
#include <ibase.h>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "designer/uQuerySaveDlg.h"
#include "designer/uSQLAssistant.h"
#include "engine/uQueryCats.h"
#include "engine/uSQLLock.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uTableCats.h"
#include "platform/db/ksFirebirdDriver.h"
#include "shell/uExplorer.h"
#include "shell/uQueryFinishedDlg.h"
#include "shell/uRunQueryDlg.h"
#include "shell/uSignalQuit.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/UnreadableQueryFolder.h"
#include "tools/demogen/uDemoDatabase.h"
#include "tools/demogen/uDemoReports.h"
#include "tools/demogen/uDemoRepository.h"
#include "tools/runner/uToolSession.h"
#include "ui/uQtAdapt.h"
#include "ui/uQtPrompter.h"
#include "ui/uSessionWork.h"

namespace {

const char* const AccessMessage =
    "You do not have access rights to this report\r\nPlease talk to your System Administrator";

// Accepts the next modal dialog of that name once it shows.
void AcceptDialogWhenShown(const QString& name) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, name] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog->objectName() != name) return;
    timer->stop();
    timer->deleteLater();
    dialog->accept();
  });
  timer->start();
}

class ExplorerTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::remove(Demo->UserIniFile());
    // As the administrator: the demo's reports filed in a category of their
    // own with three sub-categories, the designer refused "Secret", and the
    // diabetes report filed there.
    {
      TToolSession admin;
      admin.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
      TVexaQueryCat demo;
      demo.SetNameAndImage(DemoReportsCategory, 0);
      ASSERT_TRUE(demo.SaveToDB());
      DemoID = demo.CategoryID;
      Exec(admin, "update KSSQLFILES set CATEGORYID = :C, QUERYPUBLISHED = 'Y'", {Variant(DemoID)});
      for (const char* name : {"Beta", "alpha", "Secret"}) {
        TVexaQueryCat category;
        category.ParentCategoryID = DemoID;
        category.SetNameAndImage(name, 1);
        ASSERT_TRUE(category.SaveToDB());
        IDs[name] = category.CategoryID;
      }
      TPermissions permissions;
      ASSERT_TRUE(permissions.SetFlag(IDs["Secret"], DesignerUser.UserID, 0));
      for (int user : {DesignerUser.UserID, PlainUser.UserID})
        ASSERT_TRUE(TPermissions().SetFlag(DemoID, user, 1));
      Exec(admin, "update KSSQLFILES set CATEGORYID = :C where SQLNAME = :N",
           {Variant(IDs["Secret"]), Variant("Diabetes register")});
    }
    Session = std::make_unique<TShellSession>();
  }
  void TearDown() override {
    Explorer.reset();
    Form.reset();
    Session.reset();
  }
  static void Exec(TToolSession& session, const std::string& sql, const std::vector<Variant>& values) {
    session.DataModule().NewQuery({sql}, values)->ExecSQL();
  }
  // Values of the first column of the program database's rows.
  std::vector<std::string> Column(const std::string& sql, const std::vector<Variant>& values) {
    auto query = Session->DataModule->NewQuery({sql}, values);
    query->Open();
    std::vector<std::string> result;
    for (; !query->Eof(); query->Next())
      result.push_back(VarToStr(query->GetDataset().FieldValue(0)));
    query->Close();
    return result;
  }
  void Start(const char* login, const char* password, const char* dataName = DemoSQLiteDataName) {
    Form = std::make_unique<TMainForm>(Session->Context(), ReadCommandLine({dataName, login, password}));
    ASSERT_TRUE(Initialise(*Form));
    TExplorerHooks hooks;
    hooks.RunReport = [this](const std::string& name) {
      Runs.push_back(name);
      if (RunReport) RunReport(name);
    };
    hooks.DesignReport = [this](const std::string& name) { Designs.push_back(name); };
    hooks.OpenTable = [this](const std::string& host, const std::string& relation) {
      Tables.push_back(host + "/" + relation);
    };
    // As the program makes it: the main window's explorer.
    Explorer = std::make_unique<TExplorerForm>(Form->WindowContext(), hooks);
    Explorer->resize(500, 900);
    Explorer->show();
    WaitForSessionWork();
    Explorer->TreeSQL->expandAll();
  }
  QTreeWidgetItem* Node(const std::string& text) {
    const auto found = Explorer->TreeSQL->findItems(QStr(text), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  }
  std::vector<std::string> Children(QTreeWidgetItem* node) {
    std::vector<std::string> texts;
    for (int i = 0; i < node->childCount(); ++i)
      texts.push_back(StdStr(node->child(i)->text(0)));
    return texts;
  }
  bool Enabled(const char* command) {
    Explorer->Shell().UpdateActions();
    return Explorer->Shell().Action(command)->isEnabled();
  }
  void Trigger(const char* command) {
    Explorer->Shell().UpdateActions();
    Explorer->Shell().Action(command)->trigger();
    WaitForSessionWork();
  }
  // Tools > Delete Orphaned Queries chosen with the keyboard in the main
  // window (Alt+T, then Down to the item and Return); returns once its work
  // has ended.
  void ChooseDeleteOrphansByKeys() {
    Form->show();
    Form->activateWindow();
    // Shortcuts go to the application's active window, which a closed menu can still be.
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == Form.get(); }));
    Form->UpdateActions();
    auto* tools = Form->findChild<QMenu*>("dxBarSubTools");
    ASSERT_NE(nullptr, tools);
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : Form.get();
    QTest::keyClick(focus, Qt::Key_T, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([tools] { return tools->isVisible(); }));
    QAction* item = Form->findChild<QAction*>("DeleteOrphansItem");
    ASSERT_NE(nullptr, item);
    for (int i = 0; i < 40 && tools->activeAction() != item; ++i)
      QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Down);
    ASSERT_EQ(item, tools->activeAction());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Return);
    QMenuBar* bar = Form->menuBar();
    ASSERT_TRUE(
        QTest::qWaitFor([bar] { return !QApplication::activePopupWidget() && !bar->activeAction(); }));
    WaitForSessionWork();
  }
  std::string LastMessage() const {
    return Session->Prompter.Entries.empty() ? "" : Session->Prompter.Entries.back().Message;
  }
  // A query file of a demo report under a new name (and a new GUID unless one is given).
  std::string QueryFile(const std::string& name, const std::string& guid = "") {
    TVexaQuery report;
    const std::string source = (SourceRoot() / "data/demo/reports/Condition register.kql").string();
    EXPECT_TRUE(report.LoadFromFile(source));
    report.SetSQLName(name);
    if (guid.empty())
      report.NewGUID();
    else
      report.GUID = guid;
    const std::string path = Files.File(name + ".kql");
    EXPECT_TRUE(report.SaveToFile(path));
    return path;
  }
  // Drops the files on the Queries tree at the node.
  void Drop(const std::vector<std::string>& paths, QTreeWidgetItem* target) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& path : paths)
      urls << QUrl::fromLocalFile(QStr(path));
    mime->setUrls(urls);
    QTreeWidget* tree = Explorer->TreeSQL;
    const QPoint at = tree->viewport()->mapTo(Explorer.get(), tree->visualItemRect(target).center());
    // The drop reaches the widget that accepted the drag's entry.
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Explorer.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Explorer.get(), &drop);
    WaitForSessionWork();
    delete mime;
  }

  std::unique_ptr<TShellSession> Session;
  int DemoID = 0;
  std::map<std::string, int> IDs;
  TTempDir Files;
  std::unique_ptr<TMainForm> Form;
  std::unique_ptr<TExplorerForm> Explorer;
  std::vector<std::string> Runs, Designs, Tables;
  // The user clicks the report's node, then double-clicks it (the commands'
  // states are recomputed in between, as when the loop idles).
  void DoubleClick(QTreeWidgetItem* node) {
    QTreeWidget* tree = Explorer->TreeSQL;
    tree->scrollToItem(node);
    const QPoint at = tree->visualItemRect(node).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    Explorer->Shell().UpdateActions();
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
  }
  // Runs the report as well when set (the program opens the run dialog).
  std::function<void(const std::string& name)> RunReport;
};

// Handles the modal windows that open, as a user would, every 20 ms: each
// step gets the active modal window and says whether it acted. Gives up
// (rejecting what is open) after a minute.
class TModalDriver {
public:
  explicit TModalDriver(std::function<bool(QWidget* modal)> step) : FStep(std::move(step)) {
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (++FTicks > 3000) {
        TimedOut = true;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        return;
      }
      if (modal) FStep(modal);
    });
    FTimer.start();
  }
  bool TimedOut = false;

private:
  std::function<bool(QWidget*)> FStep;
  QTimer FTimer;
  int FTicks = 0;
};

// A key pressed in the window: on its focused widget, so shortcuts and
// default buttons resolve as they do for a user.
void PressKey(QWidget* window, Qt::Key key) {
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus && focus->window() == window ? focus : window, key);
}

TEST_F(ExplorerTest, CategoriesComeBeforeReportsEachInTheUsersAlphabeticalOrder) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  QTreeWidgetItem* demo = Node(DemoReportsCategory);
  ASSERT_NE(nullptr, demo);
  // Letter case does not order: "alpha" comes before "Beta".
  const std::vector<std::string> expected = {"alpha",
                                             "Beta",
                                             "Secret",
                                             "Condition register",
                                             "Flu vaccination 65 and over",
                                             "Hypertension blood pressure control",
                                             "Indicator prevalence",
                                             "Medication by BNF chapter",
                                             "Practice indicators"};
  EXPECT_EQ(expected, Children(demo));
  // Under a report, its run status and version lines.
  ASSERT_EQ(2, Node("Condition register")->childCount());
  EXPECT_EQ("Not run", StdStr(Node("Condition register")->child(0)->text(0)).substr(0, 7));
}

TEST_F(ExplorerTest, AReportInASubCategoryTheUserMayNotOpenIsNeitherRunNorChanged) {
  Start(DesignerUser.Login, DesignerUser.Password);
  QTreeWidgetItem* report = Node("Diabetes register");
  ASSERT_NE(nullptr, report);
  const struct {
    const char* Command;
  } cases[] = {{"ActionOpen"}, {"ActionDesign"}, {"ActionCopy"}, {"ActionDeleteSQLFile"}, {"ActionRename"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Command);
    Session->Prompter.Entries.clear();
    // A detail line acts on its report.
    Explorer->TreeSQL->setCurrentItem(Node("Diabetes register")->child(1));
    ASSERT_TRUE(Enabled(test.Command));
    Trigger(test.Command);
    EXPECT_EQ(AccessMessage, LastMessage());
  }
  EXPECT_TRUE(Runs.empty());
  EXPECT_TRUE(Designs.empty());
  EXPECT_EQ(std::vector<std::string>{"Diabetes register"},
            Column("select SQLNAME from KSSQLFILES where SQLNAME = :N", {Variant("Diabetes register")}));
  // Reports of a category they may open run and open in the designer.
  Explorer->TreeSQL->setCurrentItem(Node("Condition register"));
  Trigger("ActionOpen");
  Trigger("ActionDesign");
  EXPECT_EQ(std::vector<std::string>{"Condition register"}, Runs);
  EXPECT_EQ(std::vector<std::string>{"Condition register"}, Designs);
}

TEST_F(ExplorerTest, WithoutTheDesignRightReportsAreOnlyRun) {
  Start(PlainUser.Login, PlainUser.Password);
  ASSERT_NE(nullptr, Node("Condition register"));
  Explorer->TreeSQL->setCurrentItem(Node("Condition register"));
  for (const char* command :
       {"ActionDesign", "ActionCopy", "ActionDeleteSQLFile", "ActionRename", "ActionUnlock"})
    EXPECT_FALSE(Enabled(command)) << command;
  EXPECT_TRUE(Enabled("ActionOpen"));
}

// One root per host; the program database, whose own name ends in
// "Database", is not called a database twice.
TEST_F(ExplorerTest, TheDatabasePageNamesEachHostOnce) {
  Start(DesignerUser.Login, DesignerUser.Password);
  Explorer->PagesExplorer->setCurrentIndex(1);
  WaitForSessionWork();
  std::vector<std::string> roots;
  for (int i = 0; i < Explorer->TreeDB->topLevelItemCount(); ++i)
    roots.push_back(StdStr(Explorer->TreeDB->topLevelItem(i)->text(0)));
  std::vector<std::string> expected;
  for (int i = 0; i < HostDBList(*Session->Params).GetCount(); ++i) {
    const std::string& name = HostDBList(*Session->Params).GetItem(i).DBName;
    expected.push_back(name == "Quorin Database" ? name : name + " Database");
  }
  EXPECT_EQ(expected, roots);
  EXPECT_NE(std::find(roots.begin(), roots.end(), "Quorin Database"), roots.end());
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

TEST_F(ExplorerTest, EveryKeyOfTheExplorerReachesItsOneCommandFromTheTree) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  Explorer->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Explorer.get()));
  Explorer->TreeSQL->setFocus();
  Explorer->TreeSQL->setCurrentItem(Node("Condition register"));
  Explorer->Shell().UpdateActions();
  TKeyRecorder recorder;
  for (const auto& [name, command] : Explorer->Shell().Commands())
    command->installEventFilter(&recorder);
  const struct {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    const char* Command;
  } cases[] = {{Qt::Key_O, Qt::ControlModifier, "ActionOpen"},
               {Qt::Key_D, Qt::ControlModifier, "ActionDesign"},
               {Qt::Key_Delete, Qt::NoModifier, "ActionDeleteSQLFile"},
               {Qt::Key_F2, Qt::NoModifier, "ActionRename"},
               {Qt::Key_W, Qt::ControlModifier, "ActOverview"},
               {Qt::Key_R, Qt::ControlModifier, "ActionRefresh"},
               {Qt::Key_F5, Qt::NoModifier, "ActionRefresh"},
               {Qt::Key_A, Qt::ControlModifier, "ActionViewSQLAssistant"},
               {Qt::Key_F1, Qt::NoModifier, "ActionHelp"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Command);
    recorder.Reached.clear();
    ASSERT_EQ(Explorer->TreeSQL, QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), test.Key, test.Modifiers);
    EXPECT_EQ(std::vector<std::string>{test.Command}, recorder.Reached);
  }
  EXPECT_TRUE(Explorer->Shell().KeyClashes().empty());
}

TEST_F(ExplorerTest, TheExplorersKeysRunDesignRefreshAndHelpAsAUserPressesThem) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  Explorer->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Explorer.get()));
  // The commands' states as the loop left them idle.
  auto press = [this](Qt::Key key, Qt::KeyboardModifiers modifiers) {
    Explorer->Shell().UpdateActions();
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    WaitForSessionWork();
  };
  auto select = [this](const char* report) {
    Explorer->TreeSQL->setFocus();
    Explorer->TreeSQL->setCurrentItem(Node(report));
    Explorer->Shell().UpdateActions();
  };
  select("Condition register");
  press(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(std::vector<std::string>{"Condition register"}, Runs);
  // Return and Enter on the tree open the report, as a double click does;
  // on a category they open nothing.
  select("Diabetes register");
  press(Qt::Key_Return, Qt::NoModifier);
  select("Practice indicators");
  press(Qt::Key_Enter, Qt::KeypadModifier);
  Explorer->TreeSQL->setCurrentItem(Explorer->TreeSQL->topLevelItem(0));
  press(Qt::Key_Return, Qt::NoModifier);
  EXPECT_EQ((std::vector<std::string>{"Condition register", "Diabetes register", "Practice indicators"}),
            Runs);
  select("Condition register");
  press(Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(std::vector<std::string>{"Condition register"}, Designs);
  // Both refresh keys build the tree afresh: a marked node is gone.
  for (Qt::Key key : {Qt::Key_R, Qt::Key_F5}) {
    const Qt::KeyboardModifiers modifiers = key == Qt::Key_R ? Qt::ControlModifier : Qt::NoModifier;
    Node("Condition register")->setData(0, Qt::UserRole + 77, "marked");
    select("Condition register");
    press(key, modifiers);
    Explorer->TreeSQL->expandAll();
    ASSERT_NE(nullptr, Node("Condition register"));
    EXPECT_FALSE(Node("Condition register")->data(0, Qt::UserRole + 77).isValid()) << key;
  }
  Session->Prompter.Entries.clear();
  select("Condition register");
  press(Qt::Key_F1, Qt::NoModifier);
  EXPECT_NE(std::string::npos, LastMessage().find("\"explorerwindow\"")) << LastMessage();
}

TEST_F(ExplorerTest, ADisabledCommandSaysWhyInItsTooltipAndWhenItsKeyIsPressed) {
  Session.reset();
  {
    TToolSession admin;
    admin.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    Exec(admin, "update KSSQLFILES set QUERYPUBLISHED = 'N' where SQLNAME = :N",
         {Variant("Condition register")});
  }
  Session = std::make_unique<TShellSession>();
  Start(PlainUser.Login, PlainUser.Password);
  Explorer->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Explorer.get()));
  Explorer->TreeSQL->setFocus();
  const struct {
    const char* Report;
    const char* Command;
    const char* Item;
    Qt::Key Key;
    std::string Reason;
  } cases[] = {
      {"Condition register", "ActionOpen", "TreeActionOpen", Qt::Key_O,
       "Only published reports can be opened"},
      {"Practice indicators", "ActionDesign", "TreeActionDesign", Qt::Key_D,
       "You do not have the right to design reports"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Command);
    Explorer->TreeSQL->setCurrentItem(Node(test.Report));
    EXPECT_FALSE(Enabled(test.Command));
    EXPECT_EQ(test.Reason, Explorer->Shell().DisabledReason(test.Command));
    EXPECT_EQ(test.Reason, StdStr(Explorer->Shell().Action(test.Command)->toolTip()));
    EXPECT_EQ(test.Reason, StdStr(Explorer->Shell().Action(test.Item)->toolTip()));
    Explorer->statusBar()->clearMessage();
    QTest::keyClick(QApplication::focusWidget(), test.Key, Qt::ControlModifier);
    WaitForSessionWork();
    EXPECT_EQ(test.Reason, StdStr(Explorer->statusBar()->currentMessage()));
  }
  EXPECT_TRUE(Runs.empty());
  EXPECT_TRUE(Designs.empty());
  // A published report opens: Open has its own hint back.
  Explorer->TreeSQL->setCurrentItem(Node("Practice indicators"));
  EXPECT_TRUE(Enabled("ActionOpen"));
  EXPECT_EQ("", Explorer->Shell().DisabledReason("ActionOpen"));
  EXPECT_EQ("Open report", StdStr(Explorer->Shell().Action("ActionOpen")->toolTip()));
}

TEST_F(ExplorerTest, TheUsersRightsShapeTheExplorerAsTheMainWindowLogsIn) {
  // As the program does: the explorer is made first, the login applies the rights.
  const struct {
    const TShellDemoUser* User;
    bool Design, Import, Categories;
    // The buttons of rights refused outright are hidden; with no stored row they stay.
    bool ImportButton, CategoriesButton, DesignButtons;
  } cases[] = {
      // designer: design held, import and categories refused.
      {&DesignerUser, true, false, false, false, false, true},
      // plain: no row for any of them.
      {&PlainUser, false, false, false, true, true, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.User->Login);
    Explorer.reset();
    Form.reset();
    Session.reset();
    Session = std::make_unique<TShellSession>();
    TExplorerHooks hooks;
    hooks.DesignReport = [this](const std::string& name) { Designs.push_back(name); };
    Form = std::make_unique<TMainForm>(
        Session->Context(), ReadCommandLine({DemoSQLiteDataName, test.User->Login, test.User->Password}));
    Explorer = std::make_unique<TExplorerForm>(Form->WindowContext(), hooks);
    ASSERT_TRUE(Initialise(*Form));
    Explorer->show();
    WaitForSessionWork();
    Explorer->TreeSQL->expandAll();
    ASSERT_NE(nullptr, Node("Condition register"));
    Explorer->TreeSQL->setCurrentItem(Node("Condition register"));
    EXPECT_EQ(test.Design, Enabled("ActionNew"));
    EXPECT_EQ(test.Design, Enabled("ActionDesign"));
    EXPECT_EQ(test.Import, Enabled("ActionImportSQLFile"));
    EXPECT_EQ(test.Categories, Enabled("ActionSQLCategories"));
    EXPECT_EQ(test.ImportButton, Explorer->Shell().Action("BtnActionImportSQLFile")->isVisible());
    EXPECT_EQ(test.CategoriesButton, Explorer->Shell().Action("BtnActionSQLCategories")->isVisible());
    for (const char* button : {"BtnActionNew", "BtnActionDesign", "BtnActionCopy"})
      EXPECT_EQ(test.DesignButtons, Explorer->Shell().Action(button)->isVisible()) << button;
    // The Database page is shown only to a user who may design.
    EXPECT_EQ(test.Design, Explorer->PagesExplorer->isTabVisible(1));
    // Nor does the keyboard reach a page that is not shown: the arrow on the
    // tab bar and Ctrl+Tab move to it only for a user who may design.
    for (const auto& [key, modifiers, onTabBar] : {std::tuple{Qt::Key_Right, Qt::NoModifier, true},
                                                   std::tuple{Qt::Key_Tab, Qt::ControlModifier, false}}) {
      Explorer->PagesExplorer->setCurrentIndex(0);
      QWidget* target =
          onTabBar ? static_cast<QWidget*>(Explorer->PagesExplorer->tabBar()) : Explorer->TreeSQL;
      target->setFocus();
      QTest::keyClick(QApplication::focusWidget(), key, modifiers);
      WaitForSessionWork();
      EXPECT_EQ(test.Design ? 1 : 0, Explorer->PagesExplorer->currentIndex())
          << (onTabBar ? "arrow" : "Ctrl+Tab");
    }
    Explorer->PagesExplorer->setCurrentIndex(0);
    Designs.clear();
    Explorer->Shell().Action("ActionNew")->trigger();
    EXPECT_EQ(test.Design ? 1u : 0u, Designs.size());

    // A query file dropped from outside is refused: its entry is not
    // accepted, and a drop that comes anyway imports nothing.
    const std::string file = QueryFile(std::string("Dropped by ") + test.User->Login);
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls({QUrl::fromLocalFile(QStr(file))});
    QTreeWidget* tree = Explorer->TreeSQL;
    const QPoint at = tree->viewport()->mapTo(Explorer.get(), tree->visualItemRect(Node("alpha")).center());
    QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Explorer.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    // Were the file imported after all, its save dialog would be accepted.
    auto* accept = new QTimer(Explorer.get());
    accept->setInterval(5);
    QObject::connect(accept, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->accept();
    });
    accept->start();
    QDropEvent drop(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Explorer.get(), &drop);
    WaitForSessionWork();
    EXPECT_TRUE(Column("select SQLID from KSSQLFILES where SQLNAME = :N",
                       {Variant(std::string("Dropped by ") + test.User->Login)})
                    .empty());
  }
}

TEST_F(ExplorerTest, ViewOverviewShowsTheReportsOverviewWindow) {
  // The installation's style sheet of the overview.
  setenv("QUORIN_SHARE_DIR", (SourceRoot() / "data/share").c_str(), 1);
  Start(PlainUser.Login, PlainUser.Password);
  // A detail line gives its report.
  Explorer->TreeSQL->setCurrentItem(Node("Condition register")->child(0));
  ASSERT_TRUE(Enabled("ActOverview"));
  Trigger("ActOverview");
  QDialog* overview = nullptr;
  (void)QTest::qWaitFor([&] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->objectName() == "QueryOverview" && window->isVisible())
        overview = qobject_cast<QDialog*>(window);
    return overview != nullptr;
  });
  ASSERT_NE(nullptr, overview) << (Session->Messages().empty() ? "" : Session->Messages().back());
  auto* browser = overview->findChild<QTextBrowser*>("OverviewBrowser");
  ASSERT_NE(nullptr, browser);
  EXPECT_NE(-1, browser->toPlainText().indexOf("ConditionCode")) << StdStr(browser->toPlainText());
  EXPECT_TRUE(Session->Messages().empty());
  delete overview;
  unsetenv("QUORIN_SHARE_DIR");
}

TEST_F(ExplorerTest, ARefreshedReportSavedElsewhereShowsItsLockAndCategory) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TVexaQuery* report = nullptr;
  Explorer->TreeSQL->setCurrentItem(Node("Condition register"));
  report = Explorer->SelectedQuery();
  ASSERT_NE(nullptr, report);
  const int sqlID = report->SQLID;
  // Another window locks the report and files it in "alpha".
  TVexaQuery holder;
  TSQLLock lock(&holder);
  ASSERT_TRUE(lock.Lock(sqlID));
  auto query = Session->DataModule->NewQuery({"update KSSQLFILES set CATEGORYID = :C where SQLID = :S"},
                                             {Variant(IDs["alpha"]), Variant(sqlID)});
  query->ExecSQL();
  Explorer->RefreshQueryNode(sqlID);
  WaitForSessionWork();
  ASSERT_NE(nullptr, Node("Condition register"));
  EXPECT_EQ("alpha", StdStr(Node("Condition register")->parent()->text(0)));
  EXPECT_EQ("Locked", StdStr(Node("Condition register")->toolTip(0)));
  // A tree built afresh shows the lock too.
  Trigger("ActionRefresh");
  ASSERT_NE(nullptr, Node("Condition register"));
  EXPECT_EQ("Locked", StdStr(Node("Condition register")->toolTip(0)));
  lock.Unlock();
  Explorer->RefreshQueryNode(sqlID);
  WaitForSessionWork();
  EXPECT_EQ("Published", StdStr(Node("Condition register")->toolTip(0)));
}

// The tree read again, whole or one report at a time, shows the nodes the
// user opened and the one chosen as they were.
TEST_F(ExplorerTest, RefreshAndARereadReportKeepTheOpenedNodesAndTheChoice) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  QTreeWidget* tree = Explorer->TreeSQL;
  tree->collapseAll();
  QTreeWidgetItem* demo = Node(DemoReportsCategory);
  ASSERT_NE(nullptr, demo);
  tree->expandItem(demo);
  tree->expandItem(Node("Condition register"));
  tree->setCurrentItem(Node("Condition register")->child(1));
  auto opened = [&] {
    std::vector<std::string> texts;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->isExpanded()) texts.push_back(StdStr((*it)->text(0)));
    return texts;
  };
  const std::vector<std::string> before = opened();
  ASSERT_EQ(2u, before.size()); // the demo category and the report
  const int sqlID = Explorer->SelectedQuery()->SQLID;

  QApplication::setActiveWindow(Explorer.get());
  tree->setFocus();
  ASSERT_EQ(tree, QApplication::focusWidget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
  WaitForSessionWork();
  EXPECT_EQ(before, opened());
  ASSERT_NE(nullptr, tree->currentItem());
  EXPECT_EQ(Node("Condition register")->child(1), tree->currentItem());

  // A save elsewhere rereads the report's node: still open, still chosen.
  Explorer->RefreshQueryNode(sqlID);
  WaitForSessionWork();
  EXPECT_EQ(before, opened());
  EXPECT_EQ(Node("Condition register")->child(1), tree->currentItem());
  // A report chosen among its category's reports keeps the choice too.
  tree->setCurrentItem(Node("Condition register"));
  Explorer->RefreshQueryNode(sqlID);
  WaitForSessionWork();
  EXPECT_EQ(Node("Condition register"), tree->currentItem());
  EXPECT_EQ(before, opened());
}

// A locked report is drawn with a lock, not with a red failure mark.
TEST_F(ExplorerTest, ALockedReportIsDrawnWithALock) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  Explorer->TreeSQL->setCurrentItem(Node("Condition register"));
  const int sqlID = Explorer->SelectedQuery()->SQLID;
  TVexaQuery holder;
  TSQLLock lock(&holder);
  ASSERT_TRUE(lock.Lock(sqlID));
  Explorer->RefreshQueryNode(sqlID);
  WaitForSessionWork();
  QTreeWidgetItem* locked = Node("Condition register");
  ASSERT_EQ("Locked", StdStr(locked->toolTip(0)));
  const QImage drawn = locked->icon(0).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage failure = Explorer->style()
                             ->standardIcon(QStyle::SP_BrowserStop)
                             .pixmap(16, 16)
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
  EXPECT_NE(failure, drawn);
  int painted = 0, red = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      const QColor colour = drawn.pixelColor(x, y);
      if (colour.alpha() < 128) continue;
      ++painted;
      if (colour.red() > 150 && colour.red() > colour.green() + 60 && colour.red() > colour.blue() + 60)
        ++red;
    }
  EXPECT_GT(painted, 30);
  EXPECT_EQ(0, red);
  // The other reports keep their published mark.
  EXPECT_EQ("Published", StdStr(Node("Practice indicators")->toolTip(0)));
  EXPECT_NE(locked->icon(0).cacheKey(), Node("Practice indicators")->icon(0).cacheKey());
  lock.Unlock();
}

TEST_F(ExplorerTest, AnUnpublishedReportIsDesignedButNeverRun) {
  Session.reset();
  {
    TToolSession admin;
    admin.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    Exec(admin, "update KSSQLFILES set QUERYPUBLISHED = 'N' where SQLNAME = :N",
         {Variant("Condition register")});
  }
  Session = std::make_unique<TShellSession>();
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  Explorer->TreeSQL->setCurrentItem(Node("Condition register"));
  EXPECT_FALSE(Enabled("ActionOpen"));
  Explorer->TreeSQL->setCurrentItem(Node("Condition register"));
  Explorer->statusBar()->clearMessage();
  QTest::keyClick(Explorer->TreeSQL, Qt::Key_Return);
  // Return says why the report does not open.
  EXPECT_EQ("Only published reports can be opened", StdStr(Explorer->statusBar()->currentMessage()));
  Explorer->TreeSQL->itemDoubleClicked(Node("Condition register"), 0);
  WaitForSessionWork();
  EXPECT_TRUE(Runs.empty());
  Trigger("ActionDesign");
  EXPECT_EQ(std::vector<std::string>{"Condition register"}, Designs);
}

// The menu key and Shift+F10 on a tree open its context menu, as a right
// click does, with the commands on the current node; Escape closes it.
TEST_F(ExplorerTest, TheMenuKeyAndShiftF10OpenTheTreesContextMenu) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  Explorer->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Explorer.get()));
  Explorer->TreeSQL->setFocus();
  Explorer->TreeSQL->setCurrentItem(Node("Practice indicators"));
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)},
                                       std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
    SCOPED_TRACE(key);
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(nullptr, menu);
    EXPECT_TRUE(menu->actions().contains(Explorer->Shell().Action("TreeActionOpen")));
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
  }
}

// F2 renames the chosen report in a small dialog. A name refused for its
// characters, or longer than a report's name holds (counted in bytes), is
// told in one box and the dialog stays open with the name as typed; a name
// of the longest length is taken, and the report's row and node follow.
TEST_F(ExplorerTest, RenameKeepsTheDialogOpenForANameItRefusesAndTakesTheLongestName) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  QTreeWidgetItem* node = Node("Condition register");
  ASSERT_NE(nullptr, node);
  const std::string sqlID =
      Column("select SQLID from KSSQLFILES where SQLNAME = :N", {Variant("Condition register")}).at(0);
  const std::string longest(MaxQueryNameBytes, 'R');
  const QString accented = QString(126, QChar(0xE9));
  const struct {
    const char* Name;
    QString Typed;
    std::string Told;
  } refused[] = {
      {"a path", "../../escaped", "A query name cannot contain \"/\", \"\\\", \"..\" or control characters"},
      {"300 plain letters", QString(300, 'x'),
       "A query name holds at most 250 bytes (one for each plain letter, digit or blank): this one has 300"},
      {"126 accented letters", accented,
       "A query name holds at most 250 bytes (one for each plain letter, digit or blank): this one has 252"},
  };
  std::vector<std::string> problems;
  bool done = false;
  TModalDriver driver([&](QWidget* modal) {
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (done || !dialog || dialog->objectName() != "QuerySaveDlg") return false;
    if (QApplication::activeWindow() != dialog) {
      dialog->activateWindow();
      return false;
    }
    done = true;
    auto* edit = dialog->findChild<QLineEdit*>("EditName");
    for (const auto& c : refused) {
      SCOPED_TRACE(c.Name);
      Session->Prompter.Entries.clear();
      edit->setFocus();
      edit->selectAll();
      // Letters beyond ASCII are typed as the keyboard sends them: key and text.
      for (QChar ch : c.Typed)
        if (ch.unicode() < 0x80)
          QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
        else
          QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_Eacute, QString(ch),
                              Qt::NoModifier);
      PressKey(dialog, Qt::Key_Return);
      if (!dialog->isVisible()) {
        ADD_FAILURE() << "the dialog closed";
        return true;
      }
      EXPECT_EQ(std::vector<std::string>{c.Told}, Session->Messages());
      EXPECT_EQ(c.Typed, edit->text());
      EXPECT_EQ(edit, QApplication::focusWidget());
    }
    Session->Prompter.Entries.clear();
    edit->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), QStr(longest));
    PressKey(dialog, Qt::Key_Return);
    return true;
  });
  Explorer->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Explorer.get()));
  Explorer->TreeSQL->setCurrentItem(node);
  Explorer->TreeSQL->setFocus();
  Explorer->Shell().UpdateActions();
  PressKey(Explorer.get(), Qt::Key_F2);
  // The rename's job takes about a second in the sanitizer build.
  ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, 60000));
  WaitForSessionWork();
  EXPECT_FALSE(driver.TimedOut);
  EXPECT_EQ(std::vector<std::string>{}, Session->Messages());
  EXPECT_EQ(std::vector<std::string>{longest},
            Column("select SQLNAME from KSSQLFILES where SQLID = " + sqlID, {}));
  EXPECT_NE(nullptr, Node(longest));
  EXPECT_TRUE(Column("select SQLID from KSSQLLOCKS where SQLID = " + sqlID, {}).empty());
}

TEST_F(ExplorerTest, DeletingThroughADetailLineRemovesTheReportOnceConfirmed) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  Explorer->TreeSQL->setCurrentItem(Node("Practice indicators")->child(0));
  Session->Prompter.Answers = {mrNo};
  Trigger("ActionDeleteSQLFile");
  EXPECT_EQ("Are you sure you want to delete the Query Practice indicators", LastMessage());
  ASSERT_NE(nullptr, Node("Practice indicators"));
  // Refused, the lock was given back: the second attempt is asked again.
  Explorer->TreeSQL->setCurrentItem(Node("Practice indicators")->child(0));
  Session->Prompter.Answers = {mrYes};
  Trigger("ActionDeleteSQLFile");
  EXPECT_EQ(nullptr, Node("Practice indicators"));
  EXPECT_TRUE(
      Column("select SQLID from KSSQLFILES where SQLNAME = :N", {Variant("Practice indicators")}).empty());
}

TEST_F(ExplorerTest, ADroppedQueryFileLandsInItsCategoryAndAReimportReplacesIt) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  const std::string file = QueryFile("Dropped report");
  const std::string guid = [&] {
    TVexaQuery report;
    report.LoadFromFile(file);
    return report.GUID;
  }();
  AcceptDialogWhenShown("QuerySaveDlg");
  Drop({file}, Node("alpha"));
  EXPECT_EQ(std::vector<std::string>{IntToStr(IDs["alpha"])},
            Column("select CATEGORYID from KSSQLFILES where GUID = :G", {Variant(guid)}));
  Explorer->TreeSQL->expandAll();
  ASSERT_NE(nullptr, Node("Dropped report"));
  EXPECT_EQ("alpha", StdStr(Node("Dropped report")->parent()->text(0)));

  // The same GUID dropped again replaces the stored report, now in "Beta".
  Session->Prompter.Answers = {mrYes};
  Drop({file}, Node("Beta"));
  EXPECT_EQ(0u, LastMessage().find("A query with the same identifier is already in the database"));
  EXPECT_EQ(std::vector<std::string>{IntToStr(IDs["Beta"])},
            Column("select CATEGORYID from KSSQLFILES where GUID = :G", {Variant(guid)}));

  // A new GUID under the name of another report is refused: that report stays.
  const std::string clash = Files.File("clash.kql");
  WriteFileBytes(clash, StringReplace(ReadFileBytes(QueryFile("Clash name")), "Clash name",
                                      "Condition register", rfReplaceAll));
  const std::vector<std::string> before =
      Column("select GUID from KSSQLFILES where SQLNAME = :N", {Variant("Condition register")});
  AcceptDialogWhenShown("QuerySaveDlg");
  Drop({clash}, Node("alpha"));
  EXPECT_EQ("A query with the name Condition register already exists", LastMessage());
  EXPECT_EQ(before,
            Column("select GUID from KSSQLFILES where SQLNAME = :N", {Variant("Condition register")}));
}

} // namespace

// Open Report runs after the explorer's job that checks the report's
// category: the run dialog it opens is opened by a queued call, so the
// session is not busy while it is open. Run runs the report (its end opens the
// query-complete box, answered with Enter), Escape closes the dialog and the
// report's lock goes.
TEST_F(ExplorerTest, TheRunDialogOpenedFromTheExplorerRunsClosesAndGivesBackItsLock) {
  RunReport = [this](const std::string& name) {
    ExecuteRunQueryDlg(Session->Context(), name, Explorer.get());
  };
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  QTreeWidgetItem* node = Node("Condition register");
  ASSERT_NE(nullptr, node);
  const int sqlID = std::stoi(
      Column("select SQLID from KSSQLFILES where SQLNAME = :N", {Variant("Condition register")}).at(0));
  std::vector<std::string> steps;
  bool lockedWhileOpen = false;
  std::string lastRun;
  TModalDriver driver([&](QWidget* modal) {
    if (auto* dialog = dynamic_cast<TRunQueryDlg*>(modal)) {
      if (!dialog->Prepared() || dialog->Working() || SessionWork().Busy()) return false;
      if (steps.empty()) {
        lockedWhileOpen = dialog->Locked();
        steps.push_back("Run");
        QTest::mouseClick(dialog->BtnExecute, Qt::LeftButton);
        return true;
      }
      if (steps.back() == "query complete") {
        lastRun = StdStr(dialog->CaptionRun->text());
        steps.push_back("Escape");
        // Closing asks whether to keep the running time: not kept.
        Session->Prompter.Answers = {mrNo};
        PressKey(dialog, Qt::Key_Escape);
        return true;
      }
      return false;
    }
    if (modal->objectName() == "dlgQueryFinished" && !steps.empty() && steps.back() == "Run") {
      if (auto* open = modal->findChild<QCheckBox*>("chkOpenSpreadsheet"); open && open->isVisible())
        QTest::mouseClick(open, Qt::LeftButton, {}, QPoint(4, open->height() / 2));
      steps.push_back("query complete");
      PressKey(modal, Qt::Key_Return);
      return true;
    }
    return false;
  });
  DoubleClick(node);
  WaitForSessionWork();
  EXPECT_FALSE(driver.TimedOut);
  EXPECT_EQ((std::vector<std::string>{"Run", "query complete", "Escape"}), steps);
  EXPECT_EQ(std::vector<std::string>{"Condition register"}, Runs);
  EXPECT_TRUE(lockedWhileOpen);
  EXPECT_NE("Not run", lastRun);
  EXPECT_FALSE(lastRun.empty());
  EXPECT_EQ("Do you wish to save the running time for this report ?", LastMessage());
  EXPECT_TRUE(Column("select USERID from KSSQLLOCKS where SQLID = :S", {Variant(sqlID)}).empty());
  EXPECT_FALSE(SessionWork().Busy());
}

// SIGTERM while the run dialog is open: the dialog is rejected, its lock given
// back, the main window closes as Exit does (the session's populations
// dropped, its row in the sessions' register closed, the databases
// disconnected), and nothing is left for the next login to purge.
TEST_F(ExplorerTest, SigtermWithTheRunDialogOpenEndsTheSessionCleanly) {
  RunReport = [this](const std::string& name) {
    ExecuteRunQueryDlg(Session->Context(), name, Explorer.get());
  };
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  Form->show();
  const std::string sessionID = Session->DataModule->SessionID;
  ASSERT_FALSE(sessionID.empty());
  const std::string sqlID =
      Column("select SQLID from KSSQLFILES where SQLNAME = :N", {Variant("Condition register")}).at(0);
  bool finished = false;
  TSignalShutDown shutDown(
      &TestApplication(), *Form, [this] { Session->Prompter.Answers.assign(10, mrNo); },
      [&] { finished = true; });
  TSignalQuit signalQuit(&TestApplication(), [&] { shutDown.Start(); });
  bool lockedWhenSignalled = false;
  bool signalled = false;
  TModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<TRunQueryDlg*>(modal);
    if (signalled || !dialog || !dialog->Prepared() || SessionWork().Busy()) return false;
    lockedWhenSignalled = dialog->Locked();
    signalled = true;
    std::raise(SIGTERM);
    return true;
  });
  DoubleClick(Node("Condition register"));
  WaitForSessionWork();
  for (int i = 0; i < 1500 && !finished; ++i)
    QTest::qWait(20);
  EXPECT_FALSE(driver.TimedOut);
  ASSERT_TRUE(signalled);
  EXPECT_TRUE(lockedWhenSignalled);
  ASSERT_TRUE(finished);
  EXPECT_FALSE(shutDown.GaveUp());
  EXPECT_EQ(nullptr, QApplication::activeModalWidget());
  EXPECT_FALSE(Form->isVisible());
  EXPECT_FALSE(Explorer->isVisible());
  EXPECT_FALSE(Session->DataModule->Connected());
  // What the next login would purge: nothing of the session that ended.
  Explorer.reset();
  Form.reset();
  WaitForSessionWork();
  Session.reset();
  TToolSession next;
  next.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  auto count = [&next](const std::string& sql, const std::string& value) {
    auto query = next.DataModule().NewQuery({sql}, {Variant(value)});
    query->Open();
    const std::string n = VarToStr(query->GetDataset().FieldValue(0));
    query->Close();
    return n;
  };
  EXPECT_EQ("0", count("select count(*) from KSSQLLOCKS where SQLID = :S", sqlID));
  EXPECT_EQ("0", count("select count(*) from KSSESSIONS where SESSIONID = :S", sessionID));
  EXPECT_EQ("0", count("select count(*) from KSPOPULATIONS where DELWITHSESSION = :S", "Y"));
}

// A signal while a job runs that does not heed its cancel: the shut-down
// waits for it no longer than its limit, then ends whatever is still open.
TEST_F(ExplorerTest, ASignalsShutDownGivesUpOnAJobThatDoesNotEnd) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  Form->show();
  WaitForSessionWork();
  std::atomic<bool> release{false};
  bool jobEnded = false;
  SessionWork().Submit(
      "A job deaf to its cancel",
      [&release] {
        while (!release.load())
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      },
      qApp, [&jobEnded](const std::string&) { jobEnded = true; });
  // The signal comes once the job runs (a job still queued would be dropped).
  for (int i = 0; i < 500 && SessionWork().RunningJobName().empty(); ++i)
    QTest::qWait(10);
  bool finished = false;
  TSignalShutDown shutDown(
      &TestApplication(), *Form, [this] { Session->Prompter.Answers.assign(10, mrNo); },
      [&finished] { finished = true; });
  shutDown.GiveUpAfterMs = 500;
  shutDown.Start();
  // At least 30 s: ten times the give-up and more.
  for (int i = 0; i < 1500 && !finished; ++i)
    QTest::qWait(20);
  const bool jobRanOn = SessionWork().RunningJobName() == "A job deaf to its cancel";
  release.store(true);
  WaitForSessionWork();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(shutDown.GaveUp());
  EXPECT_TRUE(jobRanOn);
  EXPECT_TRUE(jobEnded);
}

namespace {

// Tools > Delete Orphaned Queries, chosen with the keyboard in the main
// window (Alt+T, then Down to the item and Return), on both hosts: a query
// folder renamed, standing as a file or that cannot be opened (a link to
// itself), and a list of reports that cannot be read, are told with what
// failed, nothing is asked and no row goes; an empty folder in its place (a
// share that is not mounted) has the question say first that every report
// would go, and No keeps them; with the folder back, the user is told how
// many reports would go and which, and No keeps them too. Yes deletes, also
// every report.
TEST_F(ExplorerTest, DeleteOrphanedQueriesDeletesNothingItCannotSeeAndAsksFirst) {
  namespace fs = std::filesystem;
  for (const char* dataName : {DemoSQLiteDataName, DemoFirebirdDataName}) {
    SCOPED_TRACE(dataName);
    if (dataName != DemoSQLiteDataName) {
      TearDown();
      SetUp();
      ASSERT_FALSE(HasFatalFailure());
    }
    Start(TDemoRunSetup::Login, TDemoRunSetup::Password, dataName);
    const std::string folder = Session->Params->SQLScriptPath;
    const std::string gone =
        FindFileIgnoreCase(IncludeTrailingPathDelimiter(folder), "Diabetes register.kql");
    ASSERT_FALSE(gone.empty());
    fs::rename(gone, Files.File("Diabetes register.kql"));
    const std::vector<std::string> rows = Column("select SQLNAME from KSSQLFILES order by SQLID", {});
    ASSERT_GT(rows.size(), 1u);
    auto chooseByKeys = [this] { ChooseDeleteOrphansByKeys(); };
    const std::string brokenColumn = "alter table KSSQLFILES add UNREADABLE computed by (1 / 0)";
    std::vector<TUnreadableCase> cases = UnreadableQueryFolderCases(folder, true);
    cases.push_back(
        {"list of reports that cannot be read",
         [&] { Session->DataModule->NewQuery({brokenColumn}, {})->ExecSQL(); },
         [&] { Session->DataModule->NewQuery({"alter table KSSQLFILES drop UNREADABLE"}, {})->ExecSQL(); },
         "The list of reports cannot be read ("});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      c.Break();
      Session->Prompter.Entries.clear();
      chooseByKeys();
      c.Mend();
      ASSERT_EQ(1u, Session->Prompter.Entries.size());
      EXPECT_EQ(TMsgDlgType::mtError, Session->Prompter.Entries[0].DlgType);
      EXPECT_EQ(0u, LastMessage().find(c.Told)) << LastMessage();
      EXPECT_EQ(rows, Column("select SQLNAME from KSSQLFILES order by SQLID", {}));
    }
    const TUnreadableCase empty = EmptyQueryFolderCase(folder, rows.size());
    empty.Break();
    Session->Prompter.Entries.clear();
    Session->Prompter.Answers = {mrNo};
    chooseByKeys();
    empty.Mend();
    ASSERT_EQ(1u, Session->Prompter.Entries.size());
    EXPECT_EQ(TMsgDlgType::mtConfirmation, Session->Prompter.Entries[0].DlgType);
    EXPECT_EQ(
        0u, Session->Prompter.Entries[0].Message.find(empty.Told + ".\r\n\r\n" + std::to_string(rows.size()) +
                                                      " reports have no query file and would be deleted:"))
        << Session->Prompter.Entries[0].Message;
    EXPECT_EQ(rows, Column("select SQLNAME from KSSQLFILES order by SQLID", {}));
    // Asked, No keeps the report; Yes deletes it.
    for (const int answer : {mrNo, mrYes}) {
      Session->Prompter.Entries.clear();
      Session->Prompter.Answers = {answer};
      chooseByKeys();
      ASSERT_LE(1u, Session->Prompter.Entries.size());
      EXPECT_EQ("1 report has no query file and would be deleted:\r\nDiabetes register\r\n\r\nDelete it?",
                Session->Prompter.Entries[0].Message);
      EXPECT_EQ(answer == mrYes ? 2u : 1u, Session->Prompter.Entries.size());
      EXPECT_EQ(answer == mrYes ? rows.size() - 1 : rows.size(),
                Column("select SQLNAME from KSSQLFILES order by SQLID", {}).size());
    }
    EXPECT_EQ("1 orphaned query was deleted", LastMessage());
    // A person's Yes to the question about every report deletes them all.
    empty.Break();
    Session->Prompter.Entries.clear();
    Session->Prompter.Answers = {mrYes};
    chooseByKeys();
    empty.Mend();
    EXPECT_EQ(0u, Column("select SQLNAME from KSSQLFILES order by SQLID", {}).size());
    EXPECT_EQ(std::to_string(rows.size() - 1) + " orphaned queries were deleted", LastMessage());
  }
}

// Delete Orphaned Queries asks on the screen: Return on its question answers
// No and every report stays. A report whose file went while someone holds
// it open (its lock) is kept when Yes deletes the others, and the box that
// tells what was done names it and its holder.
TEST_F(ExplorerTest, DeleteOrphanedQueriesReturnDeletesNothingAndAnOpenReportIsKept) {
  namespace fs = std::filesystem;
  // Every box on the screen, as the program shows it.
  struct TShownPrompter : IPrompter {
    std::vector<std::string> Messages;
    int MessageDlg(const std::string& message, TMsgDlgType dlgType, TMsgDlgButtons buttons) override {
      Messages.push_back(message);
      return TQtPrompter().MessageDlg(message, dlgType, buttons);
    }
  } shown;
  const TShellContext session = Session->Context();
  TShellContext context{*Session->Params, *Session->DataModule, shown, session.Busy};
  context.Work = session.Work;
  context.ClientDM = session.ClientDM;
  context.Progress = session.Progress;
  Form = std::make_unique<TMainForm>(
      context, ReadCommandLine({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
  ASSERT_TRUE(Initialise(*Form));
  const std::string folder = IncludeTrailingPathDelimiter(Session->Params->SQLScriptPath);
  for (const char* name : {"Diabetes register.kql", "Condition register.kql"}) {
    const std::string path = FindFileIgnoreCase(folder, name);
    ASSERT_FALSE(path.empty()) << name;
    fs::rename(path, Files.File(name));
  }
  const std::vector<std::string> rows = Column("select SQLNAME from KSSQLFILES order by SQLID", {});
  // Condition register is open elsewhere: its lock is held.
  const std::vector<std::string> held =
      Column("select SQLID from KSSQLFILES where SQLNAME = :N", {Variant("Condition register")});
  ASSERT_EQ(1u, held.size());
  TVexaQuery holder;
  holder.SQLID = std::stoi(held[0]);
  holder.GetLock().Lock(holder.SQLID);
  const std::string holderName = GetUserNameFromID(*Session->Params, holder.GetLock().UserID);
  // Each box in turn is answered by the step given for it, then by Return on
  // its focused widget.
  std::deque<std::function<void(QMessageBox&)>> steps;
  std::vector<std::string> focusedButtons;
  TModalDriver driver([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box || !box->isVisible()) return false;
    // Active, as a window manager makes a new box.
    if (QApplication::activeWindow() != box) {
      box->activateWindow();
      return false;
    }
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && focus->window() == box);
    if (auto* button = qobject_cast<QAbstractButton*>(focus))
      focusedButtons.push_back(StdStr(button->text()));
    if (!steps.empty()) {
      auto step = steps.front();
      steps.pop_front();
      step(*box);
    } else {
      QTest::keyClick(focus ? focus : box, Qt::Key_Return);
    }
    return true;
  });
  ChooseDeleteOrphansByKeys();
  ASSERT_EQ(1u, shown.Messages.size());
  EXPECT_EQ(0u, shown.Messages[0].find("2 reports have no query file and would be deleted:"))
      << shown.Messages[0];
  EXPECT_EQ(std::vector<std::string>{"&No"}, focusedButtons);
  EXPECT_EQ(rows, Column("select SQLNAME from KSSQLFILES order by SQLID", {}));
  // Yes: the report nobody holds goes, the held one stays and is named.
  shown.Messages.clear();
  steps = {[](QMessageBox& box) { QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton); }};
  ChooseDeleteOrphansByKeys();
  ASSERT_EQ(2u, shown.Messages.size());
  EXPECT_EQ("1 orphaned query was deleted\r\n\r\nCondition register is open in " + holderName +
                "'s designer and was kept",
            shown.Messages[1]);
  EXPECT_TRUE(
      Column("select SQLNAME from KSSQLFILES where SQLNAME = :N", {Variant("Diabetes register")}).empty());
  EXPECT_EQ(
      1u,
      Column("select SQLNAME from KSSQLFILES where SQLNAME = :N", {Variant("Condition register")}).size());
  holder.GetLock().Unlock();
  EXPECT_FALSE(driver.TimedOut);
}

// Tools > Delete Orphaned Queries, chosen with the mouse in the main window,
// deletes the report whose query file went (the session had never read its
// query list) and tells how many it deleted; the explorer, shown or hidden
// while it ran, lists the report no more, before F5 as after it. Run again,
// it says there were none. (Last of the suite: it changes the demo setup the
// suite shares.)
TEST_F(ExplorerTest, DeleteOrphanedQueriesDeletesTellsAndTheExplorerFollowsShownOrHidden) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "explorer hidden" : "explorer shown");
    // Each case on a setup of its own.
    if (hidden) {
      TearDown();
      SetUp();
      ASSERT_FALSE(HasFatalFailure());
    }
    Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
    ASSERT_NE(nullptr, Node("Diabetes register"));
    // The report's file goes, from the folder or the program database that keeps it.
    const std::string file = "Diabetes register.kql";
    const std::string path =
        FindFileIgnoreCase(IncludeTrailingPathDelimiter(Session->Params->SQLScriptPath), file);
    if (!path.empty() && std::filesystem::exists(path))
      std::filesystem::rename(path, Files.File(file));
    else
      Session->DataModule->NewQuery({"delete from KSINPUTFILES where FILENAME = :F"}, {Variant(file)})
          ->ExecSQL();
    if (hidden) Explorer->hide();
    Session->Prompter.Entries.clear();
    auto chooseDeleteOrphans = [this] {
      Form->show();
      Form->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
      Form->UpdateActions();
      auto* tools = Form->findChild<QMenu*>("dxBarSubTools");
      ASSERT_NE(nullptr, tools);
      QMenuBar* bar = Form->menuBar();
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(tools->menuAction()).center());
      ASSERT_TRUE(QTest::qWaitFor([tools] { return tools->isVisible(); }));
      QAction* item = Form->findChild<QAction*>("DeleteOrphansItem");
      ASSERT_NE(nullptr, item);
      ASSERT_TRUE(item->isEnabled());
      QTest::mouseClick(tools, Qt::LeftButton, {}, tools->actionGeometry(item).center());
      WaitForSessionWork();
    };
    chooseDeleteOrphans();
    EXPECT_EQ("1 orphaned query was deleted", LastMessage());
    EXPECT_TRUE(
        Column("select SQLNAME from KSSQLFILES where SQLNAME = :N", {Variant("Diabetes register")}).empty());
    if (hidden) {
      Explorer->show();
      WaitForSessionWork();
    }
    Explorer->TreeSQL->expandAll();
    EXPECT_EQ(nullptr, Node("Diabetes register"));
    EXPECT_NE(nullptr, Node("Condition register"));
    Explorer->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Explorer.get()));
    PressKey(Explorer.get(), Qt::Key_F5);
    WaitForSessionWork();
    Explorer->TreeSQL->expandAll();
    EXPECT_EQ(nullptr, Node("Diabetes register"));
    EXPECT_NE(nullptr, Node("Condition register"));
    chooseDeleteOrphans();
    EXPECT_EQ("No orphaned queries were found", LastMessage());
  }
}

// While shown, the explorer's database tree follows Drop All Temporary Tables
// from the main window: the temporary table's node goes, the others stay.
TEST_F(ExplorerTest, TheDatabaseTreeFollowsDropAllTemporaryTables) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  THostDataBase& host = HostDB(*Session->Params);
  const bool guarded = host.GetMetadataGuarded();
  host.SetMetadataGuarded(false);
  for (const char* sql : {"drop table if exists KSTT900001", "create table KSTT900001 (ID integer)",
                          "drop table if exists WORKKEPT", "create table WORKKEPT (ID integer)"})
    ASSERT_TRUE(host.HostExecSQL(sql)) << sql;
  host.SetMetadataGuarded(guarded);
  // Filed in a table category, as the explorer lists only filed tables.
  for (const char* sql : {"delete from KSTABLES where TABLENAME in ('KSTT900001', 'WORKKEPT')",
                          "delete from KSTABLECATEGORIES where CATEGORYID = 9902",
                          "insert into KSTABLECATEGORIES (CATEGORYID, CATEGORYNAME, IMAGEINDEX) "
                          "values (9902, 'Work tables', 0)",
                          "insert into KSTABLES (TABLENAME, CATEGORYID) values ('KSTT900001', 9902)",
                          "insert into KSTABLES (TABLENAME, CATEGORYID) values ('WORKKEPT', 9902)"})
    Session->DataModule->NewQuery({sql}, {})->ExecSQL();
  Session->DataModule->GetTableCategories().LoadFromDB();
  // Registered as a run registers the temporary tables it makes.
  Session->DataModule
      ->NewQuery(
          {"insert into KSSQLTEMPTABLES (TABLENAME, GUID, CREATEDATE, HOSTDATABASE) values (:T, :G, :D, :H)"},
          {Variant("KSTT900001"), Variant("{8B0C5C3E-1F52-4C6B-9E0B-6F3D2A1C9E01}"), Variant(Date()),
           Variant(host.DBStorageName)})
      ->ExecSQL();
  host.RefreshDBRelationList();
  Explorer->PagesExplorer->setCurrentIndex(1);
  WaitForSessionWork();
  auto node = [this](const char* name) -> QTreeWidgetItem* {
    const auto found = Explorer->TreeDB->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  };
  ASSERT_NE(nullptr, node("KSTT900001"));
  ASSERT_NE(nullptr, node("WORKKEPT"));
  Form->UpdateActions();
  ASSERT_TRUE(Form->Action("ActionDropTempTables")->isEnabled());
  Form->Action("ActionDropTempTables")->trigger();
  WaitForSessionWork();
  EXPECT_EQ(0, Session->Params->CountTempTables());
  EXPECT_FALSE(host.HostTableExists("KSTT900001"));
  EXPECT_EQ(nullptr, node("KSTT900001"));
  EXPECT_NE(nullptr, node("WORKKEPT"));
}

// While shown, the explorer's Queries tree follows an import of a
// repository from the main window: a report the store had lost is listed
// again once the import ends.
TEST_F(ExplorerTest, TheQueryTreeFollowsARepositoryImport) {
  const char* const flu = "Flu vaccination 65 and over";
  // As the administrator, outside the session: the demo repository published
  // and the report taken out of the store.
  Session.reset();
  {
    TToolSession admin;
    admin.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    PublishDemoRepository(Demo->Layout);
    Exec(admin, "delete from KSSQLFILES where SQLNAME = :N", {Variant(flu)});
  }
  Session = std::make_unique<TShellSession>();
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  ASSERT_NE(nullptr, Node(DemoReportsCategory));
  ASSERT_EQ(nullptr, Node(flu));
  std::optional<bool> imported;
  std::string message;
  Form->ImportRepository(DemoRepositoryIndex(Demo->Layout), "any key",
                         [&](bool result, const std::string& why) {
                           imported = result;
                           message = why;
                         });
  while (!imported)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  WaitForSessionWork();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(*imported) << message;
  Explorer->TreeSQL->expandAll();
  EXPECT_NE(nullptr, Node(flu));
}

// Every table of the Database tree chosen with the arrow keys while a job
// reads the dictionaries anew (as Drop All Temporary Tables and a sort change
// do): the SQL assistant is given each table chosen, from what the tree's own
// reading copied, and the window never looks into a dictionary the worker is
// rebuilding (scripts/tsan.sh runs this case under ThreadSanitizer).
TEST_F(ExplorerTest, EveryTableChosenWhileTheDictionariesAreReadAnewReachesTheAssistant) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  // The demo's tables filed in table categories, as the demo setup files them.
  WriteDemoTableCategories();
  Session->DataModule->GetTableCategories().LoadFromDB();
  HostDB(*Session->Params).RefreshDBRelationList();
  Explorer->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Explorer.get()));
  Explorer->PagesExplorer->setCurrentIndex(1);
  WaitForSessionWork();
  Explorer->TreeDB->expandAll();
  Explorer->TreeDB->setFocus();
  // The tables: the nodes under a host's category.
  auto isTable = [](const QTreeWidgetItem* node) {
    return node && node->parent() && node->parent()->parent();
  };
  int tables = 0;
  for (QTreeWidgetItemIterator it(Explorer->TreeDB); *it; ++it)
    tables += isTable(*it) ? 1 : 0;
  ASSERT_GE(tables, static_cast<int>(DemoTables().size()));
  // The job empties the dictionaries, as a refresh does first, and holds them
  // so while the user chooses every table (phase 1); then it reads them anew,
  // round after round, while the user chooses every table again (phase 2).
  // The phases are told by a relaxed flag, which orders nothing for
  // ThreadSanitizer: a look into a dictionary from the window is a race.
  std::atomic<int> phase{0};
  std::atomic<int> rounds{0};
  std::string refreshError;
  SessionWork().Submit(
      "Reading the dictionaries again",
      [&] {
        THostDatabaseList& hosts = HostDBList(*Session->Params);
        for (int i = 0; i < hosts.GetCount(); ++i)
          hosts.GetItem(i).GetDBRelationList().Clear();
        phase.store(1, std::memory_order_relaxed);
        while (phase.load(std::memory_order_relaxed) == 1)
          std::this_thread::yield();
        while (phase.load(std::memory_order_relaxed) == 2) {
          Session->DataModule->RefreshDataDictionaries();
          for (int i = 0; i < hosts.GetCount(); ++i)
            hosts.GetItem(i).GetDBRelationList().SortByName();
          ++rounds;
        }
      },
      qApp, [&](const std::string& error) { refreshError = error; });
  // Chooses every table with Down from the top; the tables chosen that the
  // assistant was not given.
  auto chooseEveryTable = [&](int& chosenTables) {
    std::vector<std::string> missed;
    PressKey(Explorer.get(), Qt::Key_Home);
    for (QTreeWidgetItem* before = nullptr; Explorer->TreeDB->currentItem() != before;) {
      before = Explorer->TreeDB->currentItem();
      if (isTable(before)) {
        ++chosenTables;
        const std::string name = StdStr(before->text(0));
        if (UpperCase(Explorer->Assistant()->RelationName()) != UpperCase(name)) missed.push_back(name);
      }
      PressKey(Explorer.get(), Qt::Key_Down);
      QCoreApplication::processEvents();
    }
    return missed;
  };
  while (phase.load(std::memory_order_relaxed) != 1)
    QCoreApplication::processEvents();
  for (int next : {2, 3}) {
    SCOPED_TRACE(next == 2 ? "dictionaries emptied" : "dictionaries read anew");
    int chosenTables = 0;
    EXPECT_EQ(std::vector<std::string>{}, chooseEveryTable(chosenTables));
    EXPECT_EQ(tables, chosenTables);
    phase.store(next, std::memory_order_relaxed);
  }
  WaitForSessionWork();
  EXPECT_EQ("", refreshError);
  EXPECT_GT(rounds, 0);
  // In the tree read again since, the last table chosen shows in the assistant with its fields.
  Explorer->TreeDB->expandAll();
  PressKey(Explorer.get(), Qt::Key_End);
  while (!isTable(Explorer->TreeDB->currentItem()) &&
         Explorer->TreeDB->currentItem() != Explorer->TreeDB->topLevelItem(0))
    PressKey(Explorer.get(), Qt::Key_Up);
  WaitForSessionWork();
  ASSERT_TRUE(isTable(Explorer->TreeDB->currentItem()));
  EXPECT_EQ(Explorer->TreeDB->currentItem()->text(0),
            Explorer->Assistant()->Description->LabelTabName->text());
  EXPECT_GT(Explorer->Assistant()->FieldFrame->Fields->rowCount(), 0);
}

// A table category unticked in the filter menu takes its tables out of the
// Database tree when the menu closes; the others stay.
TEST_F(ExplorerTest, ATableCategoryUntickedInTheFilterMenuLeavesTheDatabaseTree) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  WriteDemoTableCategories();
  Session->DataModule->GetTableCategories().LoadFromDB();
  HostDB(*Session->Params).RefreshDBRelationList();
  Explorer->PagesExplorer->setCurrentIndex(1);
  WaitForSessionWork();
  auto node = [this](const char* text) -> QTreeWidgetItem* {
    const auto found = Explorer->TreeDB->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  };
  ASSERT_NE(nullptr, node("MEDICATION"));
  QMenu* menu = Explorer->FilterMenu();
  menu->popup(Explorer->mapToGlobal(QPoint(20, 20)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  QAction* medication = nullptr;
  for (QAction* action : menu->actions())
    if (action->text() == "Medication") medication = action;
  ASSERT_NE(nullptr, medication);
  ASSERT_TRUE(medication->isChecked());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(medication).center());
  EXPECT_FALSE(medication->isChecked());
  ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }));
  QTest::keyClick(menu, Qt::Key_Escape);
  WaitForSessionWork();
  EXPECT_EQ(nullptr, node("MEDICATION"));
  EXPECT_NE(nullptr, node("PATIENT"));
}

// The check of scripts/tsan.sh on itself, disabled for CTest: the window
// thread looks a table up in a std::map, inside the event loop as a
// selection's handler does, and then a job of the session's worker empties
// the map, ordered after the look-up only by a relaxed flag, which orders
// nothing for ThreadSanitizer (the two never touch the map at once). The race
// shows only through the nodes the job frees, which settings that ignore the
// C++ library's calls hide. The script fails unless ThreadSanitizer reports it.
TEST(ExplorerRaceCheck, DISABLED_AMapAJobEmptiesAfterTheWindowLookedIntoItIsReported) {
  TestApplication();
  TSessionWork work;
  std::map<std::string, std::string> dictionary;
  for (int i = 0; i < 50; ++i)
    dictionary["TABLE" + std::to_string(i)] = "the relation read as number " + std::to_string(i);
  std::atomic<bool> lookedUp{false};
  std::string found;
  QTimer::singleShot(0, qApp, [&] {
    auto it = dictionary.find("TABLE7");
    found = it == dictionary.end() ? "" : it->second;
    lookedUp.store(true, std::memory_order_relaxed);
  });
  bool ended = false;
  work.Submit(
      "Emptying the map",
      [&] {
        while (!lookedUp.load(std::memory_order_relaxed))
          std::this_thread::yield();
        for (auto it = dictionary.begin(); it != dictionary.end();)
          it = dictionary.erase(it);
      },
      qApp, [&](const std::string&) { ended = true; });
  while (!ended)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_EQ("the relation read as number 7", found);
}

// The same race across the job's progress: the job queues twenty steps to
// the window thread, as every job's progress is queued (QueueCall), and the
// window looks into the map as it shows the last of them. A queued call
// orders what the job did before it before the window's run of it, never
// what the window does then before what the job does next, so
// ThreadSanitizer still reports the race. (A job that queued another step
// after the look-up and before emptying the map would be ordered after the
// look-up by the queue's own lock, which the window thread takes again after
// each call it runs: no race then.)
TEST(ExplorerRaceCheck, DISABLED_AMapEmptiedAcrossQueuedProgressStepsIsReported) {
  TestApplication();
  TSessionWork work;
  std::map<std::string, std::string> dictionary;
  for (int i = 0; i < 50; ++i)
    dictionary["TABLE" + std::to_string(i)] = "the relation read as number " + std::to_string(i);
  std::atomic<bool> lookedUp{false};
  int stepsShown = 0;
  std::string found;
  bool ended = false;
  work.Submit(
      "Emptying the map",
      [&] {
        for (int step = 0; step < 20; ++step)
          QueueCall(qApp, [&] {
            if (++stepsShown < 20) return;
            auto it = dictionary.find("TABLE7");
            found = it == dictionary.end() ? "" : it->second;
            lookedUp.store(true, std::memory_order_relaxed);
          });
        while (!lookedUp.load(std::memory_order_relaxed))
          std::this_thread::yield();
        for (auto it = dictionary.begin(); it != dictionary.end();)
          it = dictionary.erase(it);
      },
      qApp, [&](const std::string&) { ended = true; });
  while (!ended)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(20, stepsShown);
  EXPECT_EQ("the relation read as number 7", found);
}

// A Qt value two threads share: the window thread reads a QString, then a job
// appends to it (Qt's own code grows it), ordered after the read only by a
// relaxed flag. ThreadSanitizer reports it unless its settings hide what Qt's
// library does for this program's threads.
TEST(ExplorerRaceCheck, DISABLED_AQStringAJobAppendsToAfterTheWindowReadItIsReported) {
  TestApplication();
  TSessionWork work;
  QString text = QString("the relation read as number ").repeated(4);
  std::atomic<bool> read{false};
  qsizetype length = 0;
  QTimer::singleShot(0, qApp, [&] {
    // Its characters, read here in the program's own code.
    for (const QChar c : std::as_const(text))
      length += c.isNull() ? 0 : 1;
    read.store(true, std::memory_order_relaxed);
  });
  bool ended = false;
  work.Submit(
      "Appending to the text",
      [&] {
        while (!read.load(std::memory_order_relaxed))
          std::this_thread::yield();
        for (int i = 0; i < 200; ++i)
          text.append(QString::number(i));
      },
      qApp, [&](const std::string&) { ended = true; });
  while (!ended)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(4 * 28, length);
}

// A database engine's answer that a job had the engine write into a buffer of
// this program, read by the window thread ordered after the job's call only by
// a relaxed flag. The engine writes the answer with a call of its own into the
// C library, so ThreadSanitizer sees that write: settings that silence every
// race with the engine's code on one side (and not only the engine's writing
// of its own pages) hide this one.
TEST(ExplorerRaceCheck, DISABLED_AnAnswerTheEngineWroteForAJobAndTheWindowReadIsReported) {
  TestApplication();
  TTempDir folder;
  TDBConnectParams params;
  params.Database = folder.File("check.fdb");
  CreateFirebirdDatabase(params);
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  isc_attach_database(status, 0, params.Database.c_str(), &db, 0, nullptr);
  ASSERT_FALSE(status[0] == 1 && status[1]) << "the check's database did not open";
  char answer[512] = {};
  std::atomic<bool> answered{false};
  std::atomic<bool> read{false};
  int sum = 0;
  TSessionWork work;
  bool ended = false;
  work.Submit(
      "Asking the engine",
      [&] {
        static const char items[] = {isc_info_db_id, isc_info_firebird_version, isc_info_end};
        ISC_STATUS_ARRAY info;
        isc_database_info(info, &db, sizeof items, items, sizeof answer, answer);
        answered.store(true, std::memory_order_relaxed);
        while (!read.load(std::memory_order_relaxed))
          std::this_thread::yield();
      },
      qApp, [&](const std::string&) { ended = true; });
  while (!answered.load(std::memory_order_relaxed))
    std::this_thread::yield();
  for (const char c : answer)
    sum += static_cast<unsigned char>(c);
  read.store(true, std::memory_order_relaxed);
  while (!ended)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  isc_detach_database(status, &db);
  EXPECT_EQ(isc_info_db_id, answer[0]);
  EXPECT_GT(sum, 0);
}

// Work of this program run on Qt D-Bus's own thread (here a call queued to the
// bus's interface object, which lives there), read by the window thread
// ordered only by a relaxed flag. Settings that silence every race on that
// thread, and not only Qt D-Bus's own, hide it. Needs a session bus.
TEST(ExplorerRaceCheck, DISABLED_WorkOnQtDBusThreadTheWindowReadsIsReported) {
  TestApplication();
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected() && bus.interface()) << "no session bus";
  int written = 0;
  std::atomic<bool> done{false};
  QMetaObject::invokeMethod(
      bus.interface(),
      [&] {
        written = 42;
        done.store(true, std::memory_order_relaxed);
      },
      Qt::QueuedConnection);
  while (!done.load(std::memory_order_relaxed))
    std::this_thread::yield();
  EXPECT_EQ(42, written);
}

// A relation's node keeps its host's and its own name: the window shows the
// relation its tree's reading copied, and a command on the node opens the
// dictionary's relation of the moment, after the dictionary was read anew as
// well; one dropped while its node is shown is said when opened, never
// opened, and its node goes when the tree is read again.
TEST_F(ExplorerTest, ARelationsNodeFindsItsRelationInTheDictionaryAsItIsNow) {
  Start(TDemoRunSetup::Login, TDemoRunSetup::Password);
  THostDataBase& host = HostDB(*Session->Params);
  const bool guarded = host.GetMetadataGuarded();
  host.SetMetadataGuarded(false);
  ASSERT_TRUE(host.HostExecSQL("drop table if exists SHORTLIVED"));
  ASSERT_TRUE(host.HostExecSQL("create table SHORTLIVED (ID integer)"));
  // Filed in a table category of its own, as the data-dictionary editor files it.
  for (const char* sql : {"delete from KSTABLES where TABLENAME = 'SHORTLIVED'",
                          "delete from KSTABLECATEGORIES where CATEGORYID = 9901",
                          "insert into KSTABLECATEGORIES (CATEGORYID, CATEGORYNAME, IMAGEINDEX) "
                          "values (9901, 'Short lived', 0)",
                          "insert into KSTABLES (TABLENAME, CATEGORYID) values ('SHORTLIVED', 9901)"})
    Session->DataModule->NewQuery({sql}, {})->ExecSQL();
  Session->DataModule->GetTableCategories().LoadFromDB();
  host.RefreshDBRelationList();
  Explorer->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Explorer.get()));
  Explorer->PagesExplorer->setCurrentIndex(1);
  WaitForSessionWork();
  auto node = [this]() -> QTreeWidgetItem* {
    const auto found = Explorer->TreeDB->findItems("SHORTLIVED", Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  };
  ASSERT_NE(nullptr, node());
  Explorer->TreeDB->setFocus();
  Explorer->TreeDB->setCurrentItem(node());
  // The assistant reads the relation chosen.
  WaitForSessionWork();
  TDBRelationList& list = host.GetDBRelationList();
  EXPECT_EQ(list.FindByName("SHORTLIVED"), Explorer->SelectedRelation());
  EXPECT_EQ(&host, Explorer->SelectedHost());
  // The dictionary read from nothing: new relations, the node finds the new one.
  TVexaDBRelation* before = list.FindByName("SHORTLIVED");
  list.Clear();
  host.RefreshDBRelationList();
  ASSERT_NE(nullptr, list.FindByName("SHORTLIVED"));
  ASSERT_NE(before, list.FindByName("SHORTLIVED"));
  // The window never looks into the dictionary itself: until its tree is read
  // again it holds what its reading copied.
  EXPECT_EQ(before, Explorer->SelectedRelation());
  Explorer->Shell().UpdateActions();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
  WaitForSessionWork();
  EXPECT_EQ(std::vector<std::string>{host.DBName + "/SHORTLIVED"}, Tables);
  // Dropped while its node is shown.
  ASSERT_TRUE(host.HostExecSQL("drop table SHORTLIVED"));
  host.RefreshDBRelationList();
  host.SetMetadataGuarded(guarded);
  ASSERT_EQ(node(), Explorer->TreeDB->currentItem());
  Session->Prompter.Entries.clear();
  Explorer->Shell().UpdateActions();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
  WaitForSessionWork();
  EXPECT_EQ(1u, Tables.size());
  EXPECT_EQ("SHORTLIVED is no longer in the data dictionary of " + host.DBName, LastMessage());
  EXPECT_EQ(nullptr, node());
}

} // namespace
