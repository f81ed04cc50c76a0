// Window keys: which keys name the same shown object. Window places: a
// saved place off every screen is brought onto one, and a new window opens
// inside the work area, not on top of another. The contract's keys: items
// trigger their command but own no key, which actions own a key where the
// focus is, a disabled command's reason in its tooltip and the status bar;
// a dialog that does not close under its own work; and the guard that fails
// a test on Qt's warnings of a broken window.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <thread>

#include "foundation/ksCancelToken.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksSQLiteDriver.h"
#include "shell/uQueryFinishedDlg.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/QtWarningGuard.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowContractCheck.h"
#include "ui/uQtAdapt.h"
#include "ui/uQtPrompter.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"
#include "ui/uTitleRoom.h"

namespace {

// Two screens side by side; the first (primary) has a panel along its top.
const std::vector<QRect> Screens = {QRect(0, 24, 1280, 1000), QRect(1280, 0, 1024, 768)};

TEST(WindowPlaceTest, APlaceOffTheScreensIsBroughtOntoTheScreenItOverlapsMost) {
  const struct {
    const char* Name;
    QRect Saved;
    QRect Placed;
  } cases[] = {
      {"on the primary screen", QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},
      {"across both screens", QRect(1100, 100, 400, 300), QRect(1100, 100, 400, 300)},
      {"off every screen", QRect(-3000, -2000, 400, 300), QRect(0, 24, 400, 300)},
      {"title bar under the panel", QRect(100, 0, 400, 300), QRect(100, 24, 400, 300)},
      {"below the second screen's bottom", QRect(1400, 600, 400, 300), QRect(1400, 468, 400, 300)},
      {"beyond the right edge", QRect(2200, 100, 400, 300), QRect(1904, 100, 400, 300)},
      {"larger than any screen", QRect(-50, -50, 3000, 2000), QRect(0, 24, 1280, 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Placed, PlaceOnScreens(c.Saved, Screens));
  }
}

TEST(WindowPlaceTest, ANewWindowOpensInsideTheWorkAreaBesideTheOthers) {
  const QRect area = Screens.front();
  EXPECT_EQ(area.topLeft(), PlaceNewWindow(QSize(600, 400), area, {}));
  // The main window's strip at the top left, the explorer beside it, then a
  // designer, each where it covers the ones shown least and never right on
  // top of one.
  std::vector<QRect> shown = {QRect(area.topLeft(), QSize(650, 120))};
  const QPoint explorer = PlaceNewWindow(QSize(430, 680), area, shown);
  EXPECT_EQ(QPoint(650, 24), explorer);
  shown.emplace_back(explorer, QSize(430, 680));
  for (const QSize& size : {QSize(910, 680), QSize(910, 680), QSize(300, 200)}) {
    const QRect designer(PlaceNewWindow(size, area, shown), size);
    EXPECT_TRUE(area.contains(designer)) << designer.x() << "," << designer.y();
    for (const QRect& other : shown)
      EXPECT_NE(other.topLeft(), designer.topLeft()) << designer.x() << "," << designer.y();
    shown.push_back(designer);
  }
  // A window larger than the area is made to fit it.
  EXPECT_EQ(area.topLeft(), PlaceNewWindow(QSize(5000, 5000), area, {}));
}

// Real windows on the screen of the offscreen platform, with their places in
// a settings file of their own.
TEST(WindowPlaceTest, ShownWindowsHaveTheirFramesInsideTheWorkArea) {
  TestApplication();
  TTempDir folder;
  const std::string ini = folder.File("KsVexaQuorin.ini");
  WriteFileBytes(ini, "[Lost]\nFormTop=-4000\nFormLeft=9000\nFormHeight=300\nFormWidth=400\nWindowState=0\n");
  TQuorinParams params;
  TDataModuleSQL dataModule;
  TRecordingPrompter prompter;
  const TShellContext context{params, dataModule, prompter, {}};
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

  QWidget lost;
  lost.setObjectName("Lost");
  TShellWindow lostShell(lost, context);
  lostShell.IniStore.IniFileName = ini;
  lost.show();
  EXPECT_TRUE(area.contains(lost.frameGeometry()));
  EXPECT_EQ(QSize(400, 300), lost.size());

  // Two new windows of the same kind and size: inside the work area, apart.
  QWidget first, second;
  std::vector<std::unique_ptr<TShellWindow>> shells;
  for (QWidget* window : {&first, &second}) {
    window->setObjectName("NewWindow");
    window->resize(300, 200);
    shells.push_back(std::make_unique<TShellWindow>(*window, context));
    shells.back()->IniStore.IniFileName = ini;
    window->show();
    EXPECT_TRUE(area.contains(window->frameGeometry()));
    EXPECT_EQ(QSize(300, 200), window->size());
  }
  EXPECT_NE(first.frameGeometry().topLeft(), second.frameGeometry().topLeft());
  EXPECT_FALSE(first.frameGeometry().intersects(second.frameGeometry()));
  shells.clear();
  lostShell.SaveState();
  // Saved again, the place is the one shown.
  TIniFile saved(ini);
  EXPECT_EQ(lost.frameGeometry().top(), saved.ReadInteger("Lost", "FormTop", INT_MIN));
  EXPECT_EQ(lost.frameGeometry().left(), saved.ReadInteger("Lost", "FormLeft", INT_MIN));
}

// A main window holding the contract as the program's windows do.
struct TKeysWindow : QMainWindow {
  explicit TKeysWindow(TShellContext context) : Shell(*this, std::move(context)) {
    setObjectName("KeysWindow");
    resize(400, 300);
  }
  TShellWindow Shell;
};

class ShellWindowKeysTest : public ::testing::Test {
protected:
  void SetUp() override {
    Session = std::make_unique<TShellSession>();
    Window = std::make_unique<TKeysWindow>(Session->Context());
    Tree = new QTreeWidget(Window.get());
    Tree->setObjectName("Tree");
    Window->setCentralWidget(Tree);
  }
  void TearDown() override {
    Window.reset();
    Session.reset();
  }
  QAction* Command(const char* name, QKeySequence key, int& runs) {
    QAction* command = Window->Shell.AddCommand(name, name, [&runs] { ++runs; });
    command->setShortcut(key);
    Window->addAction(command);
    return command;
  }
  void ShowActive() {
    Window->show();
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    Tree->setFocus();
    Window->Shell.UpdateActions();
  }
  static void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TKeysWindow> Window;
  QTreeWidget* Tree = nullptr;
};

TEST_F(ShellWindowKeysTest, AnItemTriggersItsCommandAndOwnsNoKeyOfItsOwn) {
  int runs = 0;
  Command("ActionOpen", QKeySequence(Qt::CTRL | Qt::Key_O), runs);
  QToolBar* bar = Window->addToolBar("Bar");
  QMenu* menu = Window->menuBar()->addMenu("&Report");
  // The same command on a toolbar, in a menu and in a tree's context menu.
  Window->Shell.AddItem(bar, "BtnOpen", "ActionOpen");
  QAction* menuItem = Window->Shell.AddItem(menu, "MenuOpen", "ActionOpen");
  Window->Shell.AddItem(Tree, "TreeOpen", "ActionOpen");
  ShowActive();
  for (const char* item : {"BtnOpen", "MenuOpen", "TreeOpen"})
    EXPECT_TRUE(Window->Shell.Action(item)->shortcuts().isEmpty()) << item;
  // The menu shows the key.
  EXPECT_EQ("ActionOpen\tCtrl+O", StdStr(menuItem->text()));
  EXPECT_TRUE(Window->Shell.KeyClashes().empty());
  Press(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(1, runs);
  Window->Shell.Action("TreeOpen")->trigger();
  EXPECT_EQ(2, runs);
}

TEST_F(ShellWindowKeysTest, AKeyClashesWhereTheFocusIsWhenMoreThanOneEnabledActionOwnsIt) {
  // A frame whose key acts inside it, an edit outside it.
  auto* central = new QWidget(Window.get());
  auto* frame = new QWidget(central);
  auto* inFrame = new QLineEdit(frame);
  (new QVBoxLayout(frame))->addWidget(inFrame);
  auto* outside = new QLineEdit(central);
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(frame);
  layout->addWidget(outside);
  Window->setCentralWidget(central);
  Tree = nullptr;
  auto action = [](const char* name, QWidget* owner, QKeySequence key, Qt::ShortcutContext context) {
    auto* made = new QAction(name, owner);
    made->setObjectName(name);
    made->setShortcut(key);
    made->setShortcutContext(context);
    owner->addAction(made);
    return made;
  };
  QAction* windowK = action("WindowK", Window.get(), QKeySequence(Qt::CTRL | Qt::Key_K), Qt::WindowShortcut);
  QAction* frameK =
      action("FrameK", frame, QKeySequence(Qt::CTRL | Qt::Key_K), Qt::WidgetWithChildrenShortcut);
  QAction* windowJ = action("WindowJ", Window.get(), QKeySequence(Qt::CTRL | Qt::Key_J), Qt::WindowShortcut);
  auto* shortcutJ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_J), Window.get());
  shortcutJ->setObjectName("ShortcutJ");
  shortcutJ->setEnabled(false);
  Window->show();
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  const TShellWindow& shell = Window->Shell;
  using TClashes = std::vector<std::string>;
  // The frame's key acts only inside it.
  EXPECT_EQ(TClashes{}, shell.KeyClashes(outside));
  EXPECT_EQ(TClashes{"Ctrl+K: WindowK, FrameK"}, shell.KeyClashes(inFrame));
  EXPECT_EQ((std::vector<QObject*>{windowK}), shell.KeyOwners(QKeySequence(Qt::CTRL | Qt::Key_K), outside));
  // Qt agrees: the key is ambiguous there and does nothing, and the test fails.
  int frameRuns = 0;
  QObject::connect(frameK, &QAction::triggered, [&frameRuns] { ++frameRuns; });
  inFrame->setFocus();
  EXPECT_NONFATAL_FAILURE(QTest::keyClick(inFrame, Qt::Key_K, Qt::ControlModifier),
                          "Ambiguous shortcut overload");
  EXPECT_EQ(0, frameRuns);
  // A disabled action owns no key, nor does a hidden one.
  windowK->setEnabled(false);
  EXPECT_EQ(TClashes{}, shell.KeyClashes(inFrame));
  EXPECT_EQ((std::vector<QObject*>{frameK}), shell.KeyOwners(QKeySequence(Qt::CTRL | Qt::Key_K), inFrame));
  QTest::keyClick(inFrame, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(1, frameRuns);
  // A shortcut object owns keys as an action does.
  shortcutJ->setEnabled(true);
  EXPECT_EQ(TClashes{"Ctrl+J: WindowJ, ShortcutJ"}, shell.KeyClashes(outside));
  windowJ->setVisible(false);
  EXPECT_EQ(TClashes{}, shell.KeyClashes(outside));
}

#ifndef NDEBUG
TEST_F(ShellWindowKeysTest, DebugBuildsWarnWhenTwoEnabledCommandsOwnOneKey) {
  bool both = false;
  int runs = 0;
  Window->Shell.OnCommandEnabled = [&both](const std::string& name) { return both || name == "ActionA"; };
  Command("ActionA", QKeySequence(Qt::CTRL | Qt::Key_K), runs);
  Command("ActionB", QKeySequence(Qt::CTRL | Qt::Key_K), runs);
  ShowActive();
  both = true;
  EXPECT_NONFATAL_FAILURE(Window->Shell.UpdateActions(), "Key owned by more than one action");
  // Told once.
  Window->Shell.UpdateActions();
}
#endif

TEST_F(ShellWindowKeysTest, ADisabledCommandSaysWhyInItsTooltipAndTheStatusBar) {
  const std::string reason = "Only published reports can be opened";
  bool published = false;
  Window->Shell.OnCommandState = [&published, reason](const std::string& name, std::string& why) {
    if (name != "ActionOpen" || published) return true;
    why = reason;
    return false;
  };
  int runs = 0;
  QAction* open = Command("ActionOpen", QKeySequence(Qt::CTRL | Qt::Key_O), runs);
  open->setToolTip("Open");
  open->setStatusTip("Open");
  QToolBar* bar = Window->addToolBar("Bar");
  QAction* button = Window->Shell.AddItem(bar, "BtnOpen", "ActionOpen");
  QStatusBar* status = Window->statusBar();
  ShowActive();
  EXPECT_FALSE(open->isEnabled());
  EXPECT_EQ(reason, Window->Shell.DisabledReason("ActionOpen"));
  EXPECT_EQ(reason, StdStr(open->toolTip()));
  EXPECT_EQ(reason, StdStr(button->toolTip()));
  // Hovering its button shows the reason in the status bar.
  QWidget* shown = bar->widgetForAction(button);
  ASSERT_NE(nullptr, shown);
  EXPECT_EQ(reason, StdStr(shown->toolTip()));
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(shown->mapToGlobal(QPoint(1, 1))));
  QApplication::sendEvent(shown, &enter);
  EXPECT_EQ(reason, StdStr(status->currentMessage()));
  status->clearMessage();
  // So does its key, which runs nothing.
  Press(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(0, runs);
  EXPECT_EQ(reason, StdStr(status->currentMessage()));
  // Enabled, the command has its own hints back.
  published = true;
  Window->Shell.UpdateActions();
  EXPECT_TRUE(open->isEnabled());
  EXPECT_EQ("", Window->Shell.DisabledReason("ActionOpen"));
  EXPECT_EQ("Open", StdStr(open->toolTip()));
  EXPECT_EQ("Open", StdStr(open->statusTip()));
  EXPECT_EQ("ActionOpen", StdStr(button->toolTip()));
  Press(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(1, runs);
}

// A window's commands as a table: a key owned twice in it, or a command
// named twice, is refused before any of it is added.
TEST_F(ShellWindowKeysTest, ACommandTableOwningAKeyTwiceIsRefusedNamingTheWindowAndTheKey) {
  using TRow = TShellWindow::TCommandRow;
  const struct {
    const char* Name;
    TShellWindow::TCommandTable Table;
    const char* Refusal;
  } cases[] = {
      {"one key, two commands",
       {{.Name = "ActionOpen", .Caption = "Open", .Keys = {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {.Name = "ActionOverview", .Caption = "Overview", .Keys = {QKeySequence(Qt::CTRL | Qt::Key_O)}}},
       "The key Ctrl+O is owned twice in the window KeysWindow: ActionOpen, ActionOverview"},
      {"the second key of a command",
       {{.Name = "ActionRefresh",
         .Caption = "Refresh",
         .Keys = {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_F5)}},
        TRow{.Name = "ActionRun", .Caption = "Run", .Keys = {QKeySequence(Qt::Key_F5)}}},
       "The key F5 is owned twice in the window KeysWindow: ActionRefresh, ActionRun"},
      {"one command, two rows",
       {{.Name = "ActionOpen", .Caption = "Open"}, {.Name = "ActionOpen", .Caption = "Open again"}},
       "The command ActionOpen is declared twice in the window KeysWindow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      Window->Shell.AddCommands(c.Table);
      ADD_FAILURE() << "The table was taken";
    } catch (const std::exception& e) {
      EXPECT_EQ(c.Refusal, std::string(e.what()));
    }
    EXPECT_TRUE(Window->Shell.Commands().empty());
    EXPECT_TRUE(Window->actions().isEmpty());
  }
  // One key in two tables of a window is the window's rule to settle
  // (each enabled where the other is not), not the table's.
  Window->Shell.AddCommands(
      {{.Name = "ActionOpen", .Caption = "Open", .Keys = {QKeySequence(Qt::CTRL | Qt::Key_O)}}});
  EXPECT_THROW(Window->Shell.AddCommands({{.Name = "ActionOpen", .Caption = "Open"}}), std::exception);
  EXPECT_NO_THROW(Window->Shell.AddCommands(
      {{.Name = "ActionOverview", .Caption = "Overview", .Keys = {QKeySequence(Qt::CTRL | Qt::Key_O)}}}));
}

TEST_F(ShellWindowKeysTest, ATableCommandFollowsItsEnabledRuleOnEachRecomputeAfterTheWindowsRule) {
  bool locked = false, published = false;
  int opened = 0, asked = 0, selected = 0;
  Window->Shell.OnCommandEnabled = [&locked](const std::string&) { return !locked; };
  auto* edit = new QLineEdit(Window.get());
  edit->setObjectName("Edit");
  Window->statusBar()->addWidget(edit);
  Window->Shell.AddCommands({
      {.Name = "ActionOpen",
       .Caption = "Open Report",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_O)},
       .Hint = "Open",
       .Run = [&opened] { ++opened; },
       .Enabled =
           [&published, &asked](std::string& reason) {
             ++asked;
             if (!published) reason = "Only published reports can be opened";
             return published;
           }},
      {.Name = "EditSelectAll",
       .Caption = "Select &All",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_A)},
       .Reach = TShellWindow::krControl,
       .Run = [&selected] { ++selected; }},
      {.Name = "EditDelete",
       .Caption = "&Delete",
       .Keys = {QKeySequence(Qt::Key_Delete)},
       .Reach = TShellWindow::krFocus,
       .Checkable = true},
  });
  QAction* open = Window->Shell.Action("ActionOpen");
  ASSERT_NE(nullptr, open);
  EXPECT_EQ("Open Report", StdStr(open->text()));
  EXPECT_EQ("Open", StdStr(open->statusTip()));
  EXPECT_TRUE(Window->Shell.Action("EditDelete")->isCheckable());
  // The window answers the keys of its commands, but not those its
  // controls answer themselves.
  EXPECT_EQ(Qt::WindowShortcut, open->shortcutContext());
  EXPECT_EQ(Qt::WidgetWithChildrenShortcut, Window->Shell.Action("EditDelete")->shortcutContext());
  EXPECT_EQ((QList<QAction*>{open, Window->Shell.Action("EditDelete")}), Window->actions());
  ShowActive();
  EXPECT_FALSE(open->isEnabled());
  EXPECT_EQ("Only published reports can be opened", Window->Shell.DisabledReason("ActionOpen"));
  Press(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(0, opened);
  // The rule follows the state at the next recompute.
  published = true;
  Window->Shell.UpdateActions();
  EXPECT_TRUE(open->isEnabled());
  EXPECT_EQ("", Window->Shell.DisabledReason("ActionOpen"));
  Press(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(1, opened);
  // The window's rule comes first: a command it refuses is not asked.
  locked = true;
  asked = 0;
  Window->Shell.UpdateActions();
  EXPECT_FALSE(open->isEnabled());
  EXPECT_EQ(0, asked);
  // Ctrl+A reaches the focused control, not the command.
  locked = false;
  Window->Shell.UpdateActions();
  edit->setFocus();
  EXPECT_TRUE(Window->Shell.KeyOwners(QKeySequence(Qt::CTRL | Qt::Key_A), edit).empty());
  Press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(0, selected);
  EXPECT_TRUE(Window->Shell.KeyClashes(edit).empty());
}

TEST_F(ShellWindowKeysTest, ADialogButtonRunsItsCommandAndFollowsItsEnabledState) {
  bool allowed = false;
  int saved = 0;
  auto* save = new QPushButton("Save", Window.get());
  Window->statusBar()->addWidget(save);
  Window->Shell.AddCommands({{.Name = "ActSave",
                              .Caption = "Save",
                              .Run = [&saved] { ++saved; },
                              .Enabled = [&allowed](std::string&) { return allowed; }}});
  Window->Shell.BindButton(save, "ActSave");
  ShowActive();
  EXPECT_FALSE(save->isEnabled());
  allowed = true;
  Window->Shell.UpdateActions();
  ASSERT_TRUE(save->isEnabled());
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_EQ(1, saved);
}

// A dialog shown while its window is busy has no control to give the focus
// to; once the job ends, its default button takes it and Return runs it.
TEST_F(ShellWindowKeysTest, ADialogShownWhileBusyGivesItsDefaultButtonTheFocusOnceIdle) {
  QDialog dialog;
  dialog.setObjectName("BusyDialog");
  TShellWindow shell(dialog, Session->Context());
  int runs = 0;
  auto* other = new QPushButton("Other", &dialog);
  auto* run = new QPushButton("Run", &dialog);
  run->setDefault(true);
  auto* layout = new QHBoxLayout(&dialog);
  layout->addWidget(other);
  layout->addWidget(run);
  shell.AddCommands({{.Name = "ActOther", .Caption = "Other", .Run = [] {}},
                     {.Name = "ActRun", .Caption = "Run", .Run = [&runs] { ++runs; }}});
  shell.BindButton(other, "ActOther");
  shell.BindButton(run, "ActRun");
  shell.OwnWorkRunning = true;
  shell.UpdateActions();
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  EXPECT_EQ(nullptr, QApplication::focusWidget());
  shell.OwnWorkRunning = false;
  shell.UpdateActions();
  EXPECT_EQ(run, QApplication::focusWidget());
  Press(Qt::Key_Return);
  EXPECT_EQ(1, runs);
}

// While a dialog's own work runs, Escape, reject() and the title bar's
// close stop the work and leave the dialog open, telling no one it finished;
// a dialog that goes all the same stops its work, and what the work sends it
// through Reaching no longer arrives.
TEST_F(ShellWindowKeysTest, ADialogStopsItsOwnWorkInsteadOfClosingUnderIt) {
  const struct {
    const char* Name;
    std::function<void(QDialog&)> Close;
  } ways[] = {
      {"Escape", [](QDialog&) { Press(Qt::Key_Escape); }},
      {"reject", [](QDialog& dialog) { dialog.reject(); }},
      {"title bar's close", [](QDialog& dialog) { dialog.windowHandle()->close(); }},
  };
  // Work that runs until it is stopped (for at most a minute).
  auto untilStopped = [](std::atomic<bool>& stopped, std::function<void()> each = nullptr) {
    return [&stopped, each] {
      for (int i = 0; i < 60000 && !CancelRequested(); ++i) {
        if (each) each();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      stopped = CancelRequested();
    };
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Name);
    QDialog dialog;
    dialog.setObjectName("WorkingDialog");
    TShellWindow shell(dialog, Session->Context());
    auto* edit = new QLineEdit(&dialog);
    auto* layout = new QHBoxLayout(&dialog);
    layout->addWidget(edit);
    int finished = 0;
    QObject::connect(&dialog, &QDialog::finished, [&finished] { ++finished; });
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    edit->setFocus();
    std::atomic<bool> stopped = false;
    shell.RunJob("Working", untilStopped(stopped));
    // A job that has not started yet is dropped at a close: this one runs.
    while (!Session->Work->RunsWorkOf(&shell))
      std::this_thread::yield();
    way.Close(dialog);
    WaitForSessionWork();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(0, finished);
    // Idle, it closes.
    Press(Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(1, finished);
  }

  auto dialog = std::make_unique<QDialog>();
  dialog->setObjectName("GoingDialog");
  auto* shell = new TShellWindow(*dialog, Session->Context());
  std::atomic<bool> stopped = false, sent = false;
  int reached = 0;
  auto reach = shell->Reaching([&reached](int step) { reached += step; });
  shell->RunJob("Working", untilStopped(stopped, [&reach, &sent] {
                  reach(1);
                  sent = true;
                }));
  while (!sent)
    QCoreApplication::processEvents();
  dialog.reset();
  const int before = reached;
  WaitForSessionWork();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(before, reached);
}

// A dialog opened with exec() whose job does not heed its stop: the first
// Escape asks the job to stop and the title says so, the dialog staying; the
// second closes it, and the job left to the session never reaches it (its
// end, a step through Reaching). A dialog whose job only waits behind another
// window's closes at the first Escape, its job dropped without running.
TEST_F(ShellWindowKeysTest, ADialogWhoseJobIgnoresItsStopClosesAtTheSecondClose) {
  std::atomic<bool> release = false, cancelSeen = false, started = false;
  // A job that sees its cancel and goes on until the test releases it.
  auto stubborn = [&] {
    started = true;
    while (!release) {
      if (CancelRequested()) cancelSeen = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  const struct {
    const char* Name;
    bool Queued;
    std::function<void(QDialog&)> Close;
  } cases[] = {
      {"Escape", false, [](QDialog&) { Press(Qt::Key_Escape); }},
      {"title bar's close", false, [](QDialog& dialog) { dialog.windowHandle()->close(); }},
      {"Escape, waiting behind another window's job", true, [](QDialog&) { Press(Qt::Key_Escape); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    const bool queued = test.Queued;
    release = cancelSeen = started = false;
    QDialog dialog;
    dialog.setObjectName("StuckDialog");
    dialog.setWindowTitle("Saving");
    TShellWindow shell(dialog, Session->Context());
    // The dialog's own rule waits on its work, as a save's does.
    bool working = false;
    shell.OnCanClose = [&working](std::string& reason) {
      if (working) reason = "Please wait for the save";
      return !working;
    };
    auto* edit = new QLineEdit(&dialog);
    (new QHBoxLayout(&dialog))->addWidget(edit);
    int ends = 0, reached = 0;
    std::atomic<bool> ownRan = false;
    auto reach = shell.Reaching([&reached] { ++reached; });
    bool titled = false, stayed = false, closed = false;
    if (queued) Session->Work->Submit("Another window's work", stubborn);
    QTimer::singleShot(0, &dialog, [&] {
      dialog.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
      edit->setFocus();
      working = true;
      shell.RunJob(
          "Stuck",
          [&] {
            ownRan = true;
            if (!queued) stubborn();
            reach();
          },
          [&ends, &working](const std::string&) {
            ++ends;
            working = false;
          });
      while (!started)
        QCoreApplication::processEvents();
      if (!queued) {
        test.Close(dialog);
        for (int i = 0; i < 1000 && !cancelSeen; ++i)
          QTest::qWait(1);
        titled = dialog.windowTitle().contains(TShellWindow::StoppingTitle);
        stayed = dialog.isVisible();
      }
      test.Close(dialog);
      closed = !dialog.isVisible();
      if (closed) return;
      // Still held: the job is let go so that the test ends.
      release = true;
      WaitForSessionWork();
      dialog.reject();
    });
    EXPECT_EQ(QDialog::Rejected, dialog.exec());
    EXPECT_TRUE(closed);
    if (!queued) {
      EXPECT_TRUE(cancelSeen);
      EXPECT_TRUE(titled) << dialog.windowTitle().toStdString();
      EXPECT_TRUE(stayed);
    }
    EXPECT_EQ("Saving", dialog.windowTitle().toStdString());
    EXPECT_EQ(0, shell.WorkJobsRunning());
    EXPECT_TRUE(Session->Messages().empty()) << Session->Messages().front();
    release = true;
    WaitForSessionWork();
    QCoreApplication::processEvents();
    EXPECT_EQ(0, ends);
    EXPECT_EQ(0, reached);
    EXPECT_EQ(!queued, ownRan.load());
  }
}

// A window that goes with one job of its own running and one waiting: the
// running one is stopped and runs on (what it holds is its own), the waiting
// one never runs, and nothing reaches the gone window (run under the address
// sanitizer, a body or an end that did would use freed memory).
TEST_F(ShellWindowKeysTest, AGoneWindowsWaitingJobNeverRuns) {
  std::atomic<bool> release = false, started = false, waitingRan = false, cancelSeen = false;
  int ends = 0;
  {
    auto dialog = std::make_unique<QDialog>();
    dialog->setObjectName("GoingDialog");
    auto* shell = new TShellWindow(*dialog, Session->Context());
    auto owned = std::make_shared<std::string>("the job's own");
    shell->RunJob(
        "Running",
        [&, owned, reach = shell->Reaching([&ends, dialog = dialog.get()] {
          ++ends;
          dialog->setWindowTitle("reached");
        })] {
          started = true;
          while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          cancelSeen = CancelRequested();
          EXPECT_EQ("the job's own", *owned);
          reach();
        },
        [&ends](const std::string&) { ++ends; });
    shell->RunJob(
        "Waiting", [&] { waitingRan = true; }, [&ends](const std::string&) { ++ends; });
    while (!started)
      QCoreApplication::processEvents();
    dialog.reset();
  }
  release = true;
  WaitForSessionWork();
  QCoreApplication::processEvents();
  EXPECT_TRUE(cancelSeen);
  EXPECT_FALSE(waitingRan);
  EXPECT_EQ(0, ends);
}

// A window's job without an end of its own that fails is told in a box: a
// statement the user stopped (the window's Stop, by its key, interrupts it
// in the engine) in an information box with the engine's words, since the
// user asked for it; a statement that fails by itself in an error box.
TEST_F(ShellWindowKeysTest, AJobTheUserStoppedIsToldAsInformationAndAFailureAsAnError) {
  TTempDir folder;
  TDBConnectParams params;
  params.Database = folder.File("host.db");
  CreateSQLiteDatabase(params.Database);
  Window->Shell.AddCommands({{.Name = "ActionStop",
                              .Caption = "Stop",
                              .Keys = {QKeySequence::Cancel},
                              .Run = [this] { Window->Shell.StopJob(); },
                              .WhileBusy = true}});
  ShowActive();
  const struct {
    const char* Name;
    std::string SQL;
    bool Stopped;
    TMsgDlgType Shown;
    const char* Says;
  } cases[] = {
      {"stopped", "with recursive N(I) as (select 1 union all select I + 1 from N) select count(*) from N",
       true, TMsgDlgType::mtInformation, "interrupt"},
      {"failed", "select count(*) from NO_SUCH_TABLE", false, TMsgDlgType::mtError, "no such table"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    std::atomic<bool> started = false;
    Window->Shell.RunJob("Counting", [&started, params, sql = test.SQL] {
      auto connection = CreateSQLiteConnection();
      connection->Connect(params);
      started = true;
      connection->OpenQuery(sql);
    });
    if (test.Stopped) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 60000));
      Press(Qt::Key_Escape);
    }
    const std::size_t before = Session->Prompter.Entries.size();
    const bool ended = QTest::qWaitFor([&] { return !Session->Work->Busy(); }, 60000);
    if (!ended) Session->Work->Cancel();
    ASSERT_TRUE(ended) << "the job did not end";
    ASSERT_EQ(before + 1, Session->Prompter.Entries.size());
    const TRecordingPrompter::TEntry& shown = Session->Prompter.Entries.back();
    EXPECT_EQ(test.Shown, shown.DlgType) << shown.Message;
    EXPECT_NE(std::string::npos, LowerCase(shown.Message).find(test.Says)) << shown.Message;
    EXPECT_EQ(static_cast<TMsgDlgButtons>(mbOK), shown.Buttons);
  }
}

// A dialog laid out to its few controls is widened to its title when shown,
// so that the window manager does not cut the title; a wider window keeps
// its width.
TEST(WindowPlaceTest, AWindowNarrowerThanItsTitleIsWidenedToItWhenShown) {
  QApplication& application = TestApplication();
  InstallTitleRoom(application);
  TBareShellContext bare;
  TdlgQueryFinished finished(bare.Context(), nullptr);
  finished.adjustSize();
  ASSERT_LT(finished.width(), TitleRoomWidth(finished)) << "the dialog is wide enough without the room";
  finished.show();
  EXPECT_GE(finished.width(), TitleRoomWidth(finished));
  EXPECT_GT(TitleRoomWidth(finished), QFontMetrics(QApplication::font()).horizontalAdvance("Query complete"));

  QWidget wide;
  wide.setWindowTitle("W");
  wide.resize(900, 200);
  wide.show();
  EXPECT_EQ(900, wide.width());
}

TEST(QtWarningGuardTest, AFailedConnectionFailsTheTest) {
  TestApplication();
  QObject sender;
  QObject receiver;
  auto noSuchSignal = [&] { QObject::connect(&sender, SIGNAL(gone()), &receiver, SLOT(deleteLater())); };
  EXPECT_NONFATAL_FAILURE(noSuchSignal(), "QObject::connect");
  auto noSender = [&] { QObject::connect(nullptr, SIGNAL(destroyed()), &receiver, SLOT(deleteLater())); };
  EXPECT_NONFATAL_FAILURE(noSender(), "QObject::connect");
  EXPECT_TRUE(IsBrokenWindowWarning("QAction::event: Ambiguous shortcut overload: Ctrl+D"));
  EXPECT_FALSE(IsBrokenWindowWarning("This plugin does not support propagateSizeHints()"));
}

TEST(ShellWindowStandardKeyTest, AStandardKeyThePlatformLeavesEmptyTakesTheGivenOne) {
  TestApplication();
  const QKeySequence given(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
  const QKeySequence platform(QKeySequence::SaveAs);
  EXPECT_EQ(platform.isEmpty() ? given : platform, TShellWindow::StandardKey(QKeySequence::SaveAs, given));
  EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_O), TShellWindow::StandardKey(QKeySequence::Open, given));
}

struct TKeyCase {
  const char* Name;
  TWindowKey A;
  TWindowKey B;
  bool Same;
};

TEST(WindowKeyTest, KeysNameTheSameObjectOnlyOfTheSameKind) {
  const char* guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
  const TKeyCase cases[] = {
      {"same SQLID", TWindowKey::Query(12), TWindowKey::Query(12), true},
      {"other SQLID", TWindowKey::Query(12), TWindowKey::Query(13), false},
      {"GUID ignoring case", TWindowKey::QueryGUID(guid),
       TWindowKey::QueryGUID("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"), true},
      {"SQLID against GUID", TWindowKey::Query(0), TWindowKey::QueryGUID(""), false},
      {"relation ignoring case", TWindowKey::Relation("DemoPractice", "PATIENT"),
       TWindowKey::Relation("DEMOPRACTICE", "patient"), true},
      {"relation of another host", TWindowKey::Relation("DemoPractice", "PATIENT"),
       TWindowKey::Relation("DemoPracticeFB", "PATIENT"), false},
      {"host and relation not run together", TWindowKey::Relation("AB", "C"), TWindowKey::Relation("A", "BC"),
       false},
      {"none against a query", TWindowKey(), TWindowKey::Query(0), false},
      {"none", TWindowKey(), TWindowKey(), true},
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Same, c.A == c.B) << c.A.Text() << " / " << c.B.Text();
    EXPECT_EQ(c.Same, c.B == c.A);
  }
  EXPECT_EQ(TWindowKey::wkQuery, TWindowKey::QueryGUID(guid).Kind());
  EXPECT_EQ(TWindowKey::wkRelation, TWindowKey::Relation("H", "R").Kind());
  EXPECT_EQ(12, TWindowKey::Query(12).SQLID());
  EXPECT_EQ("PATIENT", TWindowKey::Relation("DemoPractice", "PATIENT").RelationName());
}

// The window contract's check, linked into every window test program: a
// QMainWindow or QDialog of the program without its contract fails the test
// that shows it, and the walk of the top-level windows names it whether it
// shows or not; Qt's own dialogs (the prompter's boxes, the platform's
// choosers) and windows holding the contract are not faults.
TEST(WindowContractCheckTest, AWindowOutsideTheContractIsNamedByItsClassAndName) {
  TestApplication();
  TBareShellContext bare;
  QDialog dialog;
  dialog.setObjectName("LooseDlg");
  dialog.setWindowTitle("Loose");
  QMainWindow main;
  main.setObjectName("LooseMain");
  EXPECT_EQ(
      "The window QDialog LooseDlg (\"Loose\") holds no TShellWindow: it is outside the window contract",
      WindowContractFault(dialog));
  EXPECT_EQ(0u, WindowContractFault(main).find("The window QMainWindow LooseMain"));
  const std::vector<std::string> hidden = TopLevelContractFaults();
  for (const std::string& fault : {WindowContractFault(dialog), WindowContractFault(main)})
    EXPECT_NE(hidden.end(), std::find(hidden.begin(), hidden.end(), fault)) << fault;
  EXPECT_NONFATAL_FAILURE(dialog.show(), "QDialog LooseDlg");
  dialog.hide();
  {
    // With its contract the same window passes.
    TShellWindow shell(dialog, bare.Context());
    EXPECT_EQ("", WindowContractFault(dialog));
    dialog.show();
    dialog.hide();
  }
  TShellWindow mainShell(main, bare.Context());
  EXPECT_EQ("", WindowContractFault(main));
  // A widget that is no main window or dialog, and Qt's own dialogs, are not the contract's.
  QWidget plain;
  EXPECT_EQ("", WindowContractFault(plain));
  QMessageBox box;
  QFileDialog files;
  QColorDialog colour;
  QInputDialog input;
  for (const QWidget* own : std::initializer_list<const QWidget*>{&box, &files, &colour, &input})
    EXPECT_EQ("", WindowContractFault(*own)) << own->metaObject()->className();
  // Of the windows here, only the loose dialog is outside the contract now.
  const std::vector<std::string> left = TopLevelContractFaults();
  EXPECT_EQ(1, std::count(left.begin(), left.end(), WindowContractFault(dialog)));
  for (const std::string& fault : left)
    EXPECT_EQ(std::string::npos, fault.find("LooseMain")) << fault;
}

// The box that offers to stop the running job: Stop and Continue, Continue
// the default and Escape's (as an unattended box answers), each button its
// own answer.
TEST(StopPromptTest, TheBoxOffersStopAndContinueWithContinueTheDefault) {
  TestApplication();
  const TMsgDlgButtons buttons = mbStop | mbContinue;
  std::unique_ptr<QMessageBox> box =
      TQtPrompter::CreateBox("Running Diabetes register", TMsgDlgType::mtConfirmation, buttons);
  ASSERT_EQ(2, box->buttons().size());
  ASSERT_NE(nullptr, box->defaultButton());
  EXPECT_EQ("&Continue", box->defaultButton()->text().toStdString());
  EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->escapeButton());
  EXPECT_EQ(mrContinue, TQtPrompter::UnattendedAnswer(buttons));
  struct TCase {
    const char* Press;
    int Answer;
  };
  for (const TCase& c :
       {TCase{"&Stop", mrStop}, TCase{"&Continue", mrContinue}, TCase{"Escape", mrContinue}}) {
    SCOPED_TRACE(c.Press);
    QTimer::singleShot(0, [c] {
      auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(nullptr, shown);
      if (std::string(c.Press) == "Escape") {
        QTest::keyClick(shown, Qt::Key_Escape);
        return;
      }
      for (QAbstractButton* button : shown->buttons())
        if (button->text() == c.Press) QTest::mouseClick(button, Qt::LeftButton);
    });
    EXPECT_EQ(c.Answer,
              TQtPrompter().MessageDlg("Running Diabetes register", TMsgDlgType::mtConfirmation, buttons));
  }
}

// A box nobody may see (an automation start, a program ending on a signal)
// is answered unattended and its text is the log's line, as an error or a
// warning by its kind.
TEST(StopPromptTest, AnUnshownBoxLogsItsOwnText) {
  TestApplication();
  TTempDir logFolder;
  KestrinLog().InitLogging("KsVexaQuorin.exe", logFolder.File("Errorlog.log"), "", "", true, "", 0, 0, false);
  TQtPrompter prompter;
  prompter.ServerMode = true;
  EXPECT_EQ(mrNo, prompter.MessageDlg("Save changes to Diabetes register?", TMsgDlgType::mtConfirmation,
                                      mbYes | mbNo | mbCancel));
  prompter.MessageDlg("Unable to save the report", TMsgDlgType::mtError, mbOK);
  const std::string log = ReadFileBytes(KestrinLog().ErrorLogFile());
  EXPECT_NE(std::string::npos, log.find("Save changes to Diabetes register?")) << log;
  EXPECT_NE(std::string::npos, log.find("Unable to save the report")) << log;
  EXPECT_EQ(std::string::npos, log.find("not shown")) << log;
}

} // namespace
