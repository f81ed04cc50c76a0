// A practice user's day, driven as the user drives the program: the program
// runs whole (its program block, login dialog, main window and explorer) on
// the demo setup that scripts/make-demo.sh makes, and every step is a key or
// a mouse click sent to the focused widget of the active window, so the
// program's shortcuts resolve through Qt's shortcut map as they do for a
// user, and its modal dialogs are answered as a user answers them.
//
// Each journey runs in a process of its own; a journey is a list of steps,
// each waiting for what the user would wait for (a dialog, a list filled, a
// command enabled) before it acts. A step that waits too long ends the
// journey with what the user would have seen.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "designer/uSQLForm.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksDataSet.h"
#include "shell/uProgramBlock.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestSupport.h"
#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"

namespace fs = std::filesystem;

namespace {

std::string ShellQuote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The demo setup as a practice gets it from scripts/make-demo.sh, made once
// for the suite with this build's programs; empty Problem when made.
struct TJourneyDemo {
  TTempDir Folder;
  std::string Root = Folder.File("demo");
  std::string Problem;

  TJourneyDemo() {
    const std::string log = Folder.File("make-demo.log");
    const std::string command =
        "ASAN_OPTIONS=detect_leaks=0 QUORIN_DEMOGEN=" + ShellQuote(QUORIN_DEMOGEN_EXE) +
        " QUORIN_HOSTADMIN=" + ShellQuote(QUORIN_HOSTADMIN_EXE) + " bash " +
        ShellQuote((SourceRoot() / "scripts" / "make-demo.sh").string()) + " " + ShellQuote(Root) + " > " +
        ShellQuote(log) + " 2>&1";
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      Problem = "make-demo.sh failed:\n" + ReadFileBytes(log);
  }
};

// --- The driver, in the program's process

// A step of a journey: it waits until Ready, then acts as the user would.
struct TStep {
  std::string Name;
  std::function<bool()> Ready;
  std::function<void()> Act;
};

// Where the journey writes what it did and why it stopped.
std::string JourneyLogFile;
std::vector<TStep>* JourneySteps = nullptr;
std::size_t NextStep = 0;
QElapsedTimer StepClock;
// A step waits this long for its moment: runs under the sanitizers on a
// loaded machine are slow.
constexpr qint64 StepTimeoutMs = 180000;

void Note(const std::string& line) {
  std::ofstream(JourneyLogFile, std::ios::app) << line << "\n";
}

// What the user sees now, for a journey that stopped.
std::string Scene() {
  std::ostringstream scene;
  QWidget* modal = QApplication::activeModalWidget();
  QWidget* active = QApplication::activeWindow();
  QWidget* focus = QApplication::focusWidget();
  scene << "active modal: " << (modal ? StdStr(modal->objectName()) : "none")
        << "; active window: " << (active ? StdStr(active->objectName()) : "none") << "; focus: "
        << (focus ? StdStr(focus->objectName()) + " (" + focus->metaObject()->className() + ")" : "none")
        << "; session busy: " << (SessionWork().Busy() ? "yes" : "no") << "; windows:";
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible()) scene << " " << StdStr(widget->objectName());
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->objectName() == "SQLForm") {
      if (auto* state = widget->findChild<QLabel*>("StateLabel"))
        scene << "; designer state: " << StdStr(state->text());
      if (auto* error = widget->findChild<QWidget*>("SQLErrorForm"))
        scene << "; error window " << (error->isVisible() ? "shown" : "hidden");
      if (auto* pages = widget->findChild<QTabWidget*>("PageControl1"))
        scene << "; page " << StdStr(pages->currentWidget()->objectName());
    }
  if (modal)
    for (QLineEdit* edit : modal->findChildren<QLineEdit*>())
      scene << "; " << StdStr(edit->objectName()) << " = \"" << StdStr(edit->text()) << "\"";
  if (modal)
    for (QAbstractButton* button : modal->findChildren<QAbstractButton*>())
      scene << "; button " << StdStr(button->text()) << (button->isEnabled() ? "" : " (disabled)");
  // The explorer's reports as the user sees them.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* tree = widget->isVisible() ? widget->findChild<QTreeWidget*>("TreeSQL") : nullptr) {
      scene << "; reports:";
      for (QTreeWidgetItemIterator item(tree, QTreeWidgetItemIterator::NotHidden); *item; ++item)
        scene << " [" << StdStr((*item)->text(0)) << ((*item) == tree->currentItem() ? " (current)" : "")
              << "]";
    }
  return scene.str();
}

void Fail(const std::string& why) {
  Note("FAILED: " + why + "\n  " + Scene());
  std::fflush(nullptr);
  // The journey is over: the program goes at once, whatever it holds.
  std::_Exit(3);
}

// One tick of the journey. Each tick is a timer of its own, so that the next
// tick fires inside a modal dialog that the previous step opened.
void Tick() {
  std::vector<TStep>& steps = *JourneySteps;
  if (NextStep >= steps.size()) return;
  TStep& step = steps[NextStep];
  bool ready = false;
  try {
    ready = !step.Ready || step.Ready();
  } catch (const std::exception& e) {
    Fail(step.Name + ": " + e.what());
  }
  if (!ready) {
    if (StepClock.elapsed() > StepTimeoutMs) Fail(step.Name + ": its moment never came");
    QTimer::singleShot(20, &Tick);
    return;
  }
  Note("step: " + step.Name);
  ++NextStep;
  StepClock.restart();
  QTimer::singleShot(20, &Tick);
  try {
    if (step.Act) step.Act();
  } catch (const std::exception& e) {
    Fail(step.Name + ": " + e.what());
  }
}

void StartJourney() {
  StepClock.start();
  QTimer::singleShot(0, &Tick);
}

// --- What the user looks at and does

QWidget* TopLevel(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == name && widget->isVisible()) return widget;
  return nullptr;
}

// No modal is shown, the session is idle and the Run Query dialog's object
// no longer exists, shown or not.
bool RunDialogGone() {
  if (QApplication::activeModalWidget() || SessionWork().Busy()) return false;
  for (QWidget* widget : QApplication::allWidgets())
    if (widget->objectName() == "RunQueryDlg") return false;
  return true;
}

QWidget* ModalNamed(const char* name) {
  QWidget* modal = QApplication::activeModalWidget();
  return modal && modal->isVisible() && modal->objectName() == name ? modal : nullptr;
}

template <class T> T* Child(QWidget* parent, const char* name) {
  return parent ? parent->findChild<T*>(name) : nullptr;
}

// The widget a key goes to: the focused widget of the active window, or the
// window itself when none of its widgets has the focus.
QWidget* Focused() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) focus = QApplication::activeModalWidget();
  if (!focus) focus = QApplication::activeWindow();
  if (!focus) Fail("no window is active");
  return focus;
}

void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(Focused(), static_cast<Qt::Key>(key), modifiers);
}

// Types the text; a line break is the Return key.
void Type(const QString& text) {
  const QStringList lines = text.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    if (i > 0) Key(Qt::Key_Return);
    QTest::keyClicks(Focused(), lines[i]);
  }
}

// A click in the middle of the widget.
void Click(QWidget* widget) {
  if (!widget) Fail("nothing to click");
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Brings the top-level window forward and clicks the widget in it, as a user
// reaches a window of the program.
void ClickIn(QWidget* window, QWidget* widget) {
  window->raise();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  Click(widget);
}

bool SessionIdle() {
  return !SessionWork().Busy();
}

// The window's command is enabled, as the user sees its button before
// pressing its key: commands are enabled again when the event loop next
// idles after a job, which a step can come before.
bool CommandEnabled(QWidget* window, const char* command) {
  auto* action = window ? window->findChild<QAction*>(command) : nullptr;
  return action && action->isEnabled();
}

// The program database's lock rows of the report, read as a job of the session.
int LockRowsOf(const std::string& reportName) {
  int rows = -1;
  bool ended = false;
  SessionWork().Submit(
      "Journey: reading the locks",
      [&rows, reportName] {
        auto query = RequiredDataModuleSQL().NewQuery(
            {"select count(*) from KSSQLLOCKS L join KSSQLFILES F on F.SQLID = L.SQLID where F.SQLNAME = :N"},
            {Variant(reportName)});
        query->Open();
        rows = std::stoi(VarToStr(query->GetDataset().FieldValue(0)));
        query->Close();
      },
      qApp,
      [&ended](const std::string& error) {
        if (!error.empty()) Fail("reading the locks: " + error);
        ended = true;
      });
  while (!ended)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return rows;
}

// Runs the program as a user starts it, on the demo setup, with the journey's
// steps; the program's exit status, and the journey's notes in log.
int RunJourney(const std::string& demoRoot, std::vector<TStep> steps, std::string& log,
               const std::string& dataName = "DemoPractice") {
  const std::string logFile = demoRoot + "/journey-" + std::to_string(::getpid()) + ".log";
  std::remove(logFile.c_str());
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QUORIN_PROGRAM_DIR", (demoRoot + "/program").c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", (demoRoot + "/config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QUORIN_PASSWORD");
    JourneyLogFile = logFile;
    JourneySteps = &steps;
    qAddPreRoutine(&StartJourney);
    static char name[] = "quorin";
    std::string dataNameArgument = dataName;
    char* argv[] = {name, dataNameArgument.data(), nullptr};
    const int code = RunQuorinProgram(2, argv);
    if (NextStep < steps.size()) Note("FAILED: the program ended before the step " + steps[NextStep].Name);
    std::fflush(nullptr);
    std::_Exit(NextStep < steps.size() ? 4 : code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  log = ReadFileBytes(logFile);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The run dialog's run has ended with its output files listed.
bool RunEnded() {
  QWidget* dialog = ModalNamed("RunQueryDlg");
  auto* frame = Child<QWidget>(dialog, "OutputFileFrame1");
  auto* files = frame ? frame->findChild<QAbstractItemView*>() : nullptr;
  auto* run = Child<QAbstractButton>(dialog, "BtnExecute");
  // The files are listed before a run too: the run date tells that it ran.
  auto* ran = Child<QLabel>(dialog, "CaptionRun");
  return files && files->model() && files->model()->rowCount() > 0 && run && run->isEnabled() && ran &&
         ran->text() != "Not run";
}

// The button of a box of the program that asks the question and has the
// keyboard; null when no such box is up.
QAbstractButton* BoxButton(const std::string& question, const QString& button) {
  QWidget* box = QApplication::activeModalWidget();
  if (!box || !box->isAncestorOf(QApplication::focusWidget())) return nullptr;
  bool asks = false;
  for (QLabel* label : box->findChildren<QLabel*>())
    asks = asks || StdStr(label->text()).find(question) != std::string::npos;
  if (!asks) return nullptr;
  for (QAbstractButton* candidate : box->findChildren<QAbstractButton*>())
    if (candidate->text() == button) return candidate;
  return nullptr;
}

// The report's completion box is up and has the keyboard.
bool CompletionBoxFocused() {
  QWidget* box = ModalNamed("dlgQueryFinished");
  return box && box->isAncestorOf(QApplication::focusWidget());
}

bool RunEndedOrAsks() {
  return SessionIdle() && (CompletionBoxFocused() || RunEnded());
}

// The user answers the completion box with Enter, once "Open spreadsheet" is
// unticked: no program opens spreadsheets on the journey's desktop.
void AnswerCompletionBox() {
  if (!CompletionBoxFocused()) return;
  auto* open = Child<QAbstractButton>(ModalNamed("dlgQueryFinished"), "chkOpenSpreadsheet");
  if (open && open->isVisible() && open->isChecked())
    QTest::mouseClick(open, Qt::LeftButton, Qt::NoModifier, QPoint(4, open->height() / 2));
  Key(Qt::Key_Return);
}

// The login dialog answered by typing, as the user logs in.
std::vector<TStep> LogIn(const char* login, const char* password) {
  return {
      {"the login dialog asks for the login",
       [] { return ModalNamed("QuorinLoginDlg") && QApplication::focusWidget(); },
       [login, password] {
         Type(login);
         Key(Qt::Key_Tab);
         Type(password);
         Key(Qt::Key_Return);
       }},
      {"the explorer shows the reports",
       [] {
         auto* tree = Child<QTreeWidget>(TopLevel("ExplorerForm"), "TreeSQL");
         return !QApplication::activeModalWidget() && SessionIdle() && tree && tree->topLevelItemCount() > 0;
       },
       nullptr},
  };
}

// Picks the report in the explorer's Queries tree by keyboard: a click in
// the tree, Home, Right opens the first category, Down enters it, then the
// report's name is typed.
std::vector<TStep> PickReport(const char* reportName) {
  return {
      {std::string("pick ") + reportName + " by keyboard", nullptr,
       [reportName] {
         QWidget* explorer = TopLevel("ExplorerForm");
         auto* tree = Child<QTreeWidget>(explorer, "TreeSQL");
         ClickIn(explorer, tree->viewport());
         Key(Qt::Key_Home);
         Key(Qt::Key_Right);
         Key(Qt::Key_Down);
         Type(reportName);
       }},
      {std::string(reportName) + " is the current item",
       [reportName] {
         auto* tree = Child<QTreeWidget>(TopLevel("ExplorerForm"), "TreeSQL");
         return tree->currentItem() && tree->currentItem()->text(0) == reportName;
       },
       nullptr},
  };
}

// --- The designer

TSQLForm* Designer() {
  return qobject_cast<TSQLForm*>(TopLevel("SQLForm"));
}

QPlainTextEdit* Editor() {
  return Child<QPlainTextEdit>(Designer(), "SQLEdit");
}

int StatementCount() {
  auto* grid = Child<QAbstractItemView>(Designer(), "tvStatements");
  return grid && grid->model() ? grid->model()->rowCount() : -1;
}

bool DesignerIdle() {
  TSQLForm* form = Designer();
  return form && !form->WorkPending() && SessionIdle() && !QApplication::activeModalWidget();
}

// A click on the designer's page tab of that caption.
void ClickPage(const QString& caption) {
  auto* pages = Child<QTabWidget>(Designer(), "PageControl1");
  if (!pages) Fail("the designer has no pages");
  for (int i = 0; i < pages->count(); ++i)
    if (pages->tabText(i).remove('&') == caption) {
      QTest::mouseClick(pages->tabBar(), Qt::LeftButton, Qt::NoModifier,
                        pages->tabBar()->tabRect(i).center());
      return;
    }
  Fail("the designer has no page " + StdStr(caption));
}

// Back on the Edit page, a click in the editor, and Ctrl+Ins adds a statement
// whose text the user then types.
std::vector<TStep> AddStatement(const QString& sql) {
  auto before = std::make_shared<int>(-1);
  return {
      {"back to the editor", DesignerIdle,
       [] {
         ClickPage("Edit");
         ClickIn(Designer(), Editor()->viewport());
       }},
      {"Ctrl+Ins in the editor",
       [] { return DesignerIdle() && CommandEnabled(Designer(), "ActionNewStatement"); },
       [before] {
         *before = StatementCount();
         Key(Qt::Key_Insert, Qt::ControlModifier);
       }},
      {"Ctrl+Ins in the editor adds a statement and the editor shows it",
       [before] { return StatementCount() == *before + 1 && Editor()->toPlainText().isEmpty(); },
       [sql] {
         if (QApplication::focusWidget() != Editor()) Fail("the editor lost the focus to the new statement");
         Type(sql);
       }},
      {"what the user typed is the new statement",
       [sql] { return Editor()->toPlainText() == sql && StatementCount() > 0; }, nullptr},
  };
}

std::vector<TStep> Then(std::vector<TStep> steps, std::vector<TStep> more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

class JourneyTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Demo = new TJourneyDemo; }
  static void TearDownTestSuite() {
    delete Demo;
    Demo = nullptr;
  }
  void SetUp() override { ASSERT_EQ("", Demo->Problem); }

  static inline TJourneyDemo* Demo = nullptr;
};

// The demo's end user logs in, picks a report by keyboard, opens it, runs it,
// sees its output files, closes the dialog and finds the report given back.
TEST_F(JourneyTest, TheEndUserRunsAReportFromTheExplorer) {
  const char* report = "Diabetes register";
  std::vector<TStep> steps = Then(LogIn("drdemo", "DemoGP-1"), PickReport(report));
  steps =
      Then(steps, {
                      {"Ctrl+O opens the report",
                       [] { return CommandEnabled(TopLevel("ExplorerForm"), "ActionOpen"); },
                       [] { Key(Qt::Key_O, Qt::ControlModifier); }},
                      {"the run dialog offers Run",
                       [] {
                         QWidget* dialog = ModalNamed("RunQueryDlg");
                         auto* run = Child<QAbstractButton>(dialog, "BtnExecute");
                         return run && run->isEnabled() && dialog->isAncestorOf(QApplication::focusWidget());
                       },
                       [] { Key(Qt::Key_Return); }},
                      // The end of a run may ask a question (the report's completion box)
                      // before or after its files are listed: the user answers it with Enter.
                      {"the run ends", RunEndedOrAsks, AnswerCompletionBox},
                      {"the run has ended", RunEndedOrAsks, AnswerCompletionBox},
                      {"the run dialog lists the output files", [] { return RunEnded() && SessionIdle(); },
                       [] { Key(Qt::Key_Escape); }},
                      {"closing asks whether to save the running time",
                       [] { return BoxButton("save the running time", "&Yes") != nullptr; },
                       [] { Click(BoxButton("save the running time", "&Yes")); }},
                      // The dialog gives the report back as its object goes, which
                      // can be a turn of the loop after it was hidden.
                      {"the dialog closes and the report is given back", RunDialogGone,
                       [report] {
                         const int locks = LockRowsOf(report);
                         if (locks != 0) Fail("the report keeps " + std::to_string(locks) + " lock rows");
                       }},
                      {"the explorer's commands are enabled again",
                       [] {
                         QWidget* explorer = TopLevel("ExplorerForm");
                         for (QAction* action : explorer->findChildren<QAction*>())
                           if (action->objectName() == "ActionOpen") return action->isEnabled();
                         return false;
                       },
                       [] { TopLevel("MainForm")->close(); }},
                  });
  std::string log;
  const int code = RunJourney(Demo->Root, std::move(steps), log);
  EXPECT_EQ(0, code) << log;
  EXPECT_EQ(std::string::npos, log.find("FAILED")) << log;
}

// The command line's data name is the one the login dialog offers and the
// session logs in to, whatever data name the login INI remembers (the demo's
// is DemoPractice, its SQLite host).
TEST_F(JourneyTest, TheCommandLinesDataNameIsTheOneLoggedInTo) {
  std::vector<TStep> steps = {
      {"the login dialog offers the command line's data name",
       [] { return ModalNamed("QuorinLoginDlg") && QApplication::focusWidget(); },
       [] {
         auto* dataName = Child<QComboBox>(ModalNamed("QuorinLoginDlg"), "cboDataName");
         if (!dataName || dataName->currentText() != "DemoPracticeFB")
           Fail("the login dialog offers " + (dataName ? StdStr(dataName->currentText()) : "no data name"));
       }}};
  steps = Then(steps, LogIn("drdemo", "DemoGP-1"));
  steps = Then(steps, {{"the session works on the Firebird host", nullptr, [] {
                          TDataModuleSQL& dataModule = RequiredDataModuleSQL();
                          const THostDataBase& host = HostDB(RequiredQuorinParams());
                          if (dataModule.DataName != "DemoPracticeFB" || host.Interface != dbiInterBase)
                            Fail("the session works on " + dataModule.DataName + ", host kind " +
                                 std::to_string(host.Interface));
                          TopLevel("MainForm")->close();
                        }}});
  std::string log;
  const int code = RunJourney(Demo->Root, std::move(steps), log, "DemoPracticeFB");
  EXPECT_EQ(0, code) << log;
  EXPECT_EQ(std::string::npos, log.find("FAILED")) << log;
}

// The explorer's Queries tree.
QTreeWidget* QueryTree() {
  return Child<QTreeWidget>(TopLevel("ExplorerForm"), "TreeSQL");
}

bool QueryTreeFocused() {
  return QueryTree() && QApplication::focusWidget() == QueryTree();
}

// Right after the login the explorer's tree has the focus: the user picks a
// report with the arrow keys and its name and opens it with Ctrl+O, without
// a click first; when the run dialog closes the focus is back in the tree,
// whose arrow keys move on at once.
TEST_F(JourneyTest, TheExplorersTreeHasTheFocusAfterTheLoginAndAfterTheRunDialog) {
  const char* report = "Diabetes register";
  std::vector<TStep> steps = LogIn("drdemo", "DemoGP-1");
  steps =
      Then(steps,
           {{"the explorer's tree has the focus", QueryTreeFocused,
             [report] {
               Key(Qt::Key_Home);
               Key(Qt::Key_Right);
               Key(Qt::Key_Down);
               Type(report);
             }},
            {std::string(report) + " is picked by keyboard",
             [report] { return QueryTree()->currentItem() && QueryTree()->currentItem()->text(0) == report; },
             [] { Key(Qt::Key_O, Qt::ControlModifier); }},
            {"Ctrl+O opens the run dialog",
             [] {
               auto* run = Child<QAbstractButton>(ModalNamed("RunQueryDlg"), "BtnExecute");
               return run && run->isEnabled() && SessionIdle() && QApplication::focusWidget();
             },
             [] { Key(Qt::Key_Escape); }},
            {"the run dialog closes and the tree has the focus again",
             [] { return !QApplication::activeModalWidget() && SessionIdle() && QueryTreeFocused(); },
             [] { Key(Qt::Key_Down); }},
            {"Down moves on in the tree",
             [report] { return QueryTree()->currentItem() && QueryTree()->currentItem()->text(0) != report; },
             [] { TopLevel("MainForm")->close(); }}});
  std::string log;
  const int code = RunJourney(Demo->Root, std::move(steps), log);
  EXPECT_EQ(0, code) << log;
  EXPECT_EQ(std::string::npos, log.find("FAILED")) << log;
}

// The demo's designer opens a report, runs it whole and switches between its
// outputs, adds statements from the editor with Ctrl+Ins, runs one, stops a
// long one, reads where a wrong one fails, and is ended by a SIGTERM.
TEST_F(JourneyTest, TheDesignerRunsSwitchesOutputsWritesStopsAndReadsAnError) {
  std::vector<TStep> steps = Then(LogIn("demoadmin", "DemoAdmin-1"), PickReport("Diabetes register"));
  steps = Then(steps, {{"Ctrl+D opens the report in the designer",
                        [] { return CommandEnabled(TopLevel("ExplorerForm"), "ActionDesign"); },
                        [] { Key(Qt::Key_D, Qt::ControlModifier); }},
                       {"the designer shows the report", [] { return DesignerIdle() && Editor(); },
                        [] { ClickIn(Designer(), Editor()->viewport()); }},
                       {"F5 in the editor", [] { return CommandEnabled(Designer(), "ActionRunAll"); },
                        [] { Key(Qt::Key_F5); }},
                       {"F5 runs the whole report and shows its outputs",
                        [] {
                          auto* pages = Child<QTabWidget>(Designer(), "PageControl1");
                          return DesignerIdle() && pages->currentWidget()->objectName() == "pgOutput";
                        },
                        nullptr}});
  // Each of the report's outputs is switched to by its button, at the
  // window's width as it opened.
  for (int index : {1, 3, 0}) {
    const std::string name = "OutputButton" + std::to_string(index);
    steps =
        Then(steps, {{"a click on output " + std::to_string(index + 1), DesignerIdle,
                      [name] {
                        auto* bar = Child<QToolBar>(Designer(), "OutputsBar");
                        QAction* button = nullptr;
                        for (QAction* action : bar->actions())
                          if (action->objectName() == QString::fromStdString(name)) button = action;
                        QWidget* widget = button ? bar->widgetForAction(button) : nullptr;
                        if (!widget || !widget->isVisible()) Fail(name + " is not in sight");
                        Click(widget);
                      }},
                     {"output " + std::to_string(index + 1) + " is the current output",
                      [index] { return DesignerIdle() && Designer()->Query().CurrentOutputIndex == index; },
                      nullptr}});
  }
  steps = Then(steps, AddStatement("SELECT COUNT(*) FROM SEXCODES"));
  steps = Then(steps,
               {{"Ctrl+Return runs the statement", [] { return CommandEnabled(Designer(), "ActionRunSQL"); },
                 [] { Key(Qt::Key_Return, Qt::ControlModifier); }},
                {"its rows show",
                 [] {
                   auto* grid = Child<QAbstractItemView>(Designer(), "tvDBGrid");
                   return DesignerIdle() && grid && grid->isVisible() && grid->model() &&
                          grid->model()->rowCount() == 1;
                 },
                 nullptr}});
  // A statement that counts for minutes, unless it is stopped.
  steps = Then(steps, AddStatement("WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C "
                                   "WHERE X < 2000000000) SELECT COUNT(*) FROM C"));
  steps =
      Then(steps,
           {{"Ctrl+Return runs the long statement", [] { return CommandEnabled(Designer(), "ActionRunSQL"); },
             [] { Key(Qt::Key_Return, Qt::ControlModifier); }},
            {"Stop is offered while it runs",
             [] {
               auto* stop = Designer()->findChild<QAction*>("ActionStop");
               return stop && stop->isEnabled() && Designer()->Running();
             },
             [] { Key(Qt::Key_Escape); }},
            {"the statement stops, and reads as cancelled, not as a failure", [] { return DesignerIdle(); },
             [] {
               // The notice tells the user's stop in neutral words.
               auto* memo = Child<QPlainTextEdit>(Designer(), "MemoMessage");
               const QString notice = memo ? memo->toPlainText() : QString();
               if (notice.contains("interrupt", Qt::CaseInsensitive) ||
                   !notice.contains("Cancelled at your request"))
                 Fail("the stop reads \"" + StdStr(notice) + "\"");
             }}});
  // The engine says where a wrong statement fails: line 2, column 14.
  steps = Then(steps, AddStatement("SELECT SEX,\nDESCRIPTION, NOSUCHCOLUMN FROM SEXCODES"));
  steps = Then(steps, {{"Ctrl+Return runs the wrong statement",
                        [] { return CommandEnabled(Designer(), "ActionRunSQL"); },
                        [] { Key(Qt::Key_Return, Qt::ControlModifier); }},
                       {"the error window shows where it fails",
                        [] {
                          QWidget* error = Child<QWidget>(Designer(), "SQLErrorForm");
                          return DesignerIdle() && error && error->isVisible();
                        },
                        [] {
                          QWidget* error = Child<QWidget>(Designer(), "SQLErrorForm");
                          auto* line = error->findChild<QSpinBox*>("seLine");
                          auto* column = error->findChild<QSpinBox*>("seColumn");
                          if (!line || !column || line->value() != 2 || column->value() != 14)
                            Fail("the error pane says line " + std::to_string(line ? line->value() : -1) +
                                 ", column " + std::to_string(column ? column->value() : -1));
                          const QTextCursor caret = Editor()->textCursor();
                          if (caret.blockNumber() != 1 || caret.positionInBlock() != 13)
                            Fail("the caret is at line " + std::to_string(caret.blockNumber() + 1) +
                                 ", column " + std::to_string(caret.positionInBlock() + 1));
                        }}});
  // Save As by key is driven in the designer's own tests
  // (SQLFormTest.SaveAsByKeyTakesTheTypedNameAndEnterSaves).
  // The day ends with a SIGTERM while the designer holds unsaved changes:
  // the program ends cleanly.
  steps = Then(steps, {{"SIGTERM ends the program", DesignerIdle, [] { std::raise(SIGTERM); }}});
  std::string log;
  const int code = RunJourney(Demo->Root, std::move(steps), log);
  EXPECT_EQ(0, code) << log;
  EXPECT_EQ(std::string::npos, log.find("FAILED")) << log;
}

} // namespace
