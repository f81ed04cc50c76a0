// The repository dialogs on the demo setup and its published repository,
// driven headless: the filter buttons and their state in the user's INI, a
// query of another database type asked about and imported again on Yes, the
// newer-version questions of a bulk import answered Yes to All and No to
// All, the edit dialog's checks before it publishes (a folder that holds
// other files is asked about), a save stopped by the ways a user closes the
// dialog, and a save killed at each change it makes to the folder.

#include "shell/uRepositoryDlg.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/uFolderLock.h"
#include "engine/uQueryCats.h"
#include "engine/uRepository.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksGUID.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "shell/uEditRepositoryDlg.h"
#include "shell/uExplorer.h"
#include "shell/uProgressDialog.h"
#include "shell/uRepositoryFrame.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/support/FixedClock.h"
#include "tests/support/OtherUsers.h"
#include "tools/demogen/uDemoRepository.h"
#include "tools/runner/uToolSession.h"

namespace {

const char* const FluGUID = "{2D5A588F-2F9C-477E-90C0-9CEA1443F1DA}";
const char* const ConditionGUID = "{41EF71F1-2026-425E-83BF-8B1ADA447011}";

class RepositoryDlgTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    // Every copy of the setup a test starts on has the demo repository.
    try {
      TToolSession admin;
      admin.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
      PublishDemoRepository(Demo->Layout);
    } catch (const std::exception& e) {
      FAIL() << "The demo repository was not published: " << e.what();
    }
    std::filesystem::remove(Demo->UserIniFile());
    Session = std::make_unique<TShellSession>();
    Form = std::make_unique<TMainForm>(
        Session->Context(),
        ReadCommandLine({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
    ASSERT_TRUE(Initialise(*Form));
  }
  void TearDown() override {
    Form.reset();
    Session.reset();
  }

  // The import dialog on the demo repository (or the index at url), once
  // its index was read.
  TRepositoryDlg* OpenDialog(const std::string& url = "") {
    auto repository = std::make_shared<TRepository>();
    repository->Name = DemoRepositoryName;
    repository->URL = url.empty() ? DemoRepositoryIndex(Demo->Layout) : url;
    TRepositoryDlg* dialog = nullptr;
    bool told = false;
    ExecuteRepositoryDlg(Session->Context(), repository, nullptr, [&](TRepositoryDlg* opened) {
      dialog = opened;
      told = true;
    });
    while (!told)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return dialog;
  }
  void Close(TRepositoryDlg* dialog) {
    QPointer<TRepositoryDlg> guard(dialog);
    dialog->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
  }
  // Runs a command of the dialog that tells its end.
  template <typename Run> void Await(Run run) {
    bool done = false;
    run([&] { done = true; });
    while (!done)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    WaitForSessionWork();
  }
  void DeleteQueryRow(const std::string& guid) {
    auto query =
        Session->DataModule->NewQuery({"delete from KSSQLFILES where GUID = :GUID"}, {Variant(guid)});
    query->ExecSQL();
    if (TVexaQueryList* shared = SharedQueryList()) shared->LoadFromDB();
  }
  bool Stored(const std::string& guid) { return SQLIDFromGUID(guid) > 0; }
  void Select(TRepositoryDlg& dialog, const std::string& guid) {
    QTreeWidgetItem* node = dialog.RepositoryFrame1->FindItemNode(guid);
    ASSERT_NE(nullptr, node) << guid;
    dialog.RepositoryFrame1->TreeRepository->setCurrentItem(node);
  }
  std::vector<std::string> QuestionsAsked() const {
    std::vector<std::string> questions;
    for (const auto& entry : Session->Prompter.Entries)
      if (entry.Buttons & mbYes) questions.push_back(entry.Message);
    return questions;
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
};

TEST_F(RepositoryDlgTest, FilterButtonsChooseTheStatesShownAndAreKept) {
  DeleteQueryRow(FluGUID);
  TRepositoryDlg* dialog = OpenDialog();
  ASSERT_NE(nullptr, dialog) << (Session->Messages().empty() ? "" : Session->Messages().back());
  EXPECT_EQ("Repository : Demo reports", dialog->windowTitle().toStdString());
  std::vector<std::string> lines = dialog->RepositoryFrame1->TreeLines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "    Flu vaccination 65 and over [new]"));
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "    Condition register [same]"));
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "      Author: Demo"));
  SaveScreenshot(*dialog, "RepositoryDlg");

  // Only the new items.
  QTest::mouseClick(dialog->btnOld, Qt::LeftButton);
  QTest::mouseClick(dialog->btnUpdated, Qt::LeftButton);
  const std::string edited =
      FormatDateTime("DD/MM/YY", dialog->Repository().GetQueries().FindByGUID(FluGUID)->EditDate);
  EXPECT_EQ((std::vector<std::string>{"Queries", "  Demo reports", "    Flu vaccination 65 and over [new]",
                                      "      Version: 1.00", "      Author: Demo",
                                      "      Last edited on " + edited, "SQL Help Items"}),
            dialog->RepositoryFrame1->TreeLines());
  EXPECT_TRUE(dialog->PanelNew->isVisibleTo(dialog));
  EXPECT_FALSE(dialog->PanelSameOrOlder->isVisibleTo(dialog));
  // All three up: the two roots and no legend.
  QTest::mouseClick(dialog->btnNew, Qt::LeftButton);
  EXPECT_EQ((std::vector<std::string>{"Queries", "SQL Help Items"}), dialog->RepositoryFrame1->TreeLines());
  for (QLabel* panel : {dialog->PanelNew, dialog->PanelUpdate, dialog->PanelSameOrOlder})
    EXPECT_FALSE(panel->isVisibleTo(dialog)) << panel->objectName().toStdString();
  QTest::mouseClick(dialog->btnNew, Qt::LeftButton);
  Close(dialog);

  TIniFile ini(Demo->UserIniFile());
  EXPECT_TRUE(ini.ReadBool("RepositoryDlg", "New1Checked", false));
  EXPECT_FALSE(ini.ReadBool("RepositoryDlg", "SameorOlder1Checked", true));
  EXPECT_FALSE(ini.ReadBool("RepositoryDlg", "Update1Checked", true));
  dialog = OpenDialog();
  ASSERT_NE(nullptr, dialog);
  EXPECT_TRUE(dialog->btnNew->isChecked());
  EXPECT_FALSE(dialog->btnOld->isChecked());
  EXPECT_FALSE(dialog->btnUpdated->isChecked());
  Close(dialog);
}

// An entry's detail lines show under it when its node is opened by key, once
// however often it opens; a detail line selected stands for its entry, and
// the tree's text is the same before and after.
TEST_F(RepositoryDlgTest, AnEntrysDetailsShowWhenItsNodeOpensByKey) {
  TRepositoryDlg* dialog = OpenDialog();
  ASSERT_NE(nullptr, dialog) << (Session->Messages().empty() ? "" : Session->Messages().back());
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
  TRepositoryFrame& frame = *dialog->RepositoryFrame1;
  const std::vector<std::string> lines = frame.TreeLines();
  Select(*dialog, FluGUID);
  QTreeWidgetItem* node = frame.FindItemNode(FluGUID);
  frame.TreeRepository->setFocus();
  ASSERT_EQ(frame.TreeRepository, QApplication::focusWidget());
  const std::string edited =
      FormatDateTime("DD/MM/YY", dialog->Repository().GetQueries().FindByGUID(FluGUID)->EditDate);
  const std::vector<std::string> expected{"Version: 1.00", "Author: Demo", "Last edited on " + edited};
  auto details = [&] {
    std::vector<std::string> texts;
    for (int i = 0; i < node->childCount(); ++i)
      texts.push_back(node->child(i)->text(0).toStdString());
    return texts;
  };

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  ASSERT_TRUE(node->isExpanded());
  EXPECT_EQ(expected, details());
  EXPECT_EQ(lines, frame.TreeLines());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(node->child(0), frame.TreeRepository->currentItem());
  bool isHelp = true;
  EXPECT_EQ(FluGUID, frame.SelectedGUID(isHelp));
  EXPECT_FALSE(isHelp);
  // To the entry, closed, opened again.
  for (Qt::Key key : {Qt::Key_Left, Qt::Key_Left, Qt::Key_Right})
    QTest::keyClick(QApplication::focusWidget(), key);
  EXPECT_TRUE(node->isExpanded());
  EXPECT_EQ(expected, details());
  EXPECT_EQ(lines, frame.TreeLines());
  Close(dialog);
}

TEST_F(RepositoryDlgTest, AnotherDatabaseTypeIsAskedAboutAndImportedOnYes) {
  for (int answer : {mrNo, mrYes}) {
    DeleteQueryRow(ConditionGUID);
    Session->Prompter.Entries.clear();
    Session->Prompter.Answers = {answer};
    TRepositoryDlg* dialog = OpenDialog();
    ASSERT_NE(nullptr, dialog);
    dialog->Repository().GetQueries().FindByGUID(ConditionGUID)->DBType = "OTHERDB";
    Select(*dialog, ConditionGUID);
    EXPECT_TRUE(dialog->Shell().Action("actImportSelected")->isEnabled());
    Await([&](auto done) { dialog->ImportSelected(done); });
    const std::vector<std::string> questions = QuestionsAsked();
    ASSERT_EQ(1u, questions.size()) << answer;
    EXPECT_EQ(0u, questions[0].find("The query : Condition register\r\nis designed for a different database"))
        << questions[0];
    EXPECT_EQ(questions[0].size() - 26, questions[0].rfind("\r\nDo you wish to continue?")) << questions[0];
    EXPECT_EQ(answer == mrYes, Stored(ConditionGUID)) << answer;
    Close(dialog);
  }
}

// An import files a query into the categories read again first: when they
// cannot be read (told by the error report), nothing is imported.
TEST_F(RepositoryDlgTest, AnImportStopsWhenTheCategoriesCannotBeRead) {
  DeleteQueryRow(ConditionGUID);
  TRepositoryDlg* dialog = OpenDialog();
  ASSERT_NE(nullptr, dialog);
  // Every category row now fails to be read.
  Session->DataModule->NewQuery({"alter table KSSQLCATEGORIES add UNREADABLE computed by (1 / 0)"}, {})
      ->ExecSQL();
  Session->Prompter.Entries.clear();
  Select(*dialog, ConditionGUID);
  Await([&](auto done) { dialog->ImportSelected(done); });
  const std::vector<std::string> messages = Session->Messages();
  // The failed read is all the user is told of (the first use of the list reads it too).
  ASSERT_FALSE(messages.empty());
  for (const std::string& message : messages)
    EXPECT_NE(std::string::npos, message.find("divide by zero")) << message;
  EXPECT_FALSE(Stored(ConditionGUID));
  EXPECT_FALSE(dialog->RepositoryFrame1->Importing());
  Close(dialog);
}

TEST_F(RepositoryDlgTest, ImportAllTakesEveryQueryInAndClosesTheDialog) {
  // Two of the repository's queries are taken out of the store first.
  TRepositoryDlg* browse = OpenDialog();
  ASSERT_NE(nullptr, browse);
  std::vector<std::string> removed;
  for (QTreeWidgetItemIterator it(browse->RepositoryFrame1->TreeRepository); *it && removed.size() < 2; ++it)
    if ((*it)->data(0, Qt::UserRole).toInt() == TRepositoryFrame::nkQuery)
      removed.push_back((*it)->data(0, Qt::UserRole + 1).toString().toStdString());
  Close(browse);
  ASSERT_EQ(2u, removed.size());
  for (const std::string& guid : removed) {
    DeleteQueryRow(guid);
    ASSERT_FALSE(Stored(guid));
  }

  auto importAll = [this](const std::string& url) {
    auto repository = std::make_shared<TRepository>();
    repository->Name = DemoRepositoryName;
    repository->URL = url;
    std::optional<bool> read;
    ExecuteRepositoryDlgImportAll(Session->Context(), repository, nullptr,
                                  [&](bool result, const std::string& message) {
                                    read = result;
                                    if (!result) {
                                      EXPECT_EQ(0u, message.find("Unable to read repository"));
                                    }
                                  });
    while (!read)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    WaitForSessionWork();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return *read;
  };
  EXPECT_TRUE(importAll(DemoRepositoryIndex(Demo->Layout)));
  for (const std::string& guid : removed)
    EXPECT_TRUE(Stored(guid)) << guid;
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_EQ(nullptr, dynamic_cast<TRepositoryDlg*>(window));

  Session->Prompter.Entries.clear();
  EXPECT_FALSE(
      importAll((std::filesystem::temp_directory_path() / "no-such-repository" / "index.xml").string()));
  ASSERT_FALSE(Session->Prompter.Entries.empty());
  EXPECT_EQ(0u, Session->Prompter.Entries.back().Message.find("Unable to read repository"));
}

TEST_F(RepositoryDlgTest, NewerVersionQuestionsOfABulkImport) {
  struct TCase {
    const char* Name;
    std::deque<int> Answers;
    int Questions;
    // Which of the three marked queries were imported.
    std::vector<bool> Imported;
  };
  const TCase cases[] = {
      {"YesToAllAsksOnce", {mrYesToAll}, 1, {true, true, true}},
      {"NoToAllEndsTheImport", {mrNo, mrNoToAll}, 2, {false, false, false}},
      {"YesThenNo", {mrYes, mrNo, mrYes}, 3, {true, false, true}},
  };
  for (const TCase& c : cases) {
    Session->Prompter.Entries.clear();
    Session->Prompter.Answers = c.Answers;
    TRepositoryDlg* dialog = OpenDialog();
    ASSERT_NE(nullptr, dialog);
    // The first three queries in the tree's order were written by a newer program.
    std::vector<std::string> marked;
    for (QTreeWidgetItemIterator it(dialog->RepositoryFrame1->TreeRepository); *it && marked.size() < 3; ++it)
      if ((*it)->data(0, Qt::UserRole).toInt() == TRepositoryFrame::nkQuery)
        marked.push_back((*it)->data(0, Qt::UserRole + 1).toString().toStdString());
    ASSERT_EQ(3u, marked.size());
    for (const std::string& guid : marked)
      dialog->Repository().GetQueries().FindByGUID(guid)->ApplicationVersion = "99.0.0.0";
    Await([&](auto done) { dialog->ImportQueries(done); });
    EXPECT_EQ(c.Questions, static_cast<int>(QuestionsAsked().size())) << c.Name;
    for (const std::string& question : QuestionsAsked())
      EXPECT_NE(std::string::npos, question.find("was written with a newer version of Quorin")) << c.Name;
    for (std::size_t i = 0; i < marked.size(); ++i) {
      // An imported entry is replaced by the query as stored, from its file.
      const bool imported =
          dialog->Repository().GetQueries().FindByGUID(marked[i])->ApplicationVersion != "99.0.0.0";
      EXPECT_EQ(c.Imported[i], imported) << c.Name << " " << i;
    }
    EXPECT_TRUE(dialog->DoneButton->isVisibleTo(dialog)) << c.Name;
    Close(dialog);
  }
}

// The repository editor has the keyboard again once its progress window
// has gone.
template <class TDialog> void KeyboardBackOn(TDialog& dialog) {
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == dialog.windowHandle(); }, 10000));
}

// Shows the repository editor as the program does and waits until it has
// read its repository and has the keyboard back.
void ShowLoaded(TEditRepositoryDlg& dialog) {
  bool loaded = false;
  dialog.OnLoaded = [&loaded] { loaded = true; };
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  const bool read = QTest::qWaitFor([&loaded] { return loaded; }, 60000);
  dialog.OnLoaded = nullptr;
  ASSERT_TRUE(read);
  ASSERT_NO_FATAL_FAILURE(KeyboardBackOn(dialog));
}

// An index of count reports with a name and no GUID, then a report of each
// of guids (its files are not there), one of them with the name longName.
std::string WriteBulkIndex(const std::string& path, int count, const std::vector<std::string>& guids,
                           const std::string& longName) {
  std::string text = R"(<?xml version="1.0"?><QueryRepository><Queries Count=")" +
                     std::to_string(count + static_cast<int>(guids.size())) + R"(" QueryPath=".\">)";
  int sequence = 0;
  for (int i = 0; i < count; ++i)
    text += R"(<Query Sequence=")" + std::to_string(++sequence) + R"(" SQLName="Report )" +
            std::to_string(i) + R"(" Category="Bulk" Version="1.00"/>)";
  for (std::size_t i = 0; i < guids.size(); ++i)
    text += R"(<Query Sequence=")" + std::to_string(++sequence) + R"(" SQLName=")" +
            (i == 0 ? longName : "Missing " + std::to_string(i)) + R"(" GUID=")" + guids[i] +
            R"(" Category="Missing" Version="1.00"/>)";
  text += R"(</Queries><SQLHelpList Count="0" SQLHelpPath=".\"/></QueryRepository>)";
  WriteFileBytes(path, text);
  return path;
}

std::vector<std::string> NewGUIDs(int count) {
  std::vector<std::string> guids;
  for (int i = 0; i < count; ++i)
    guids.push_back(CreateGUIDString());
  return guids;
}

// An index of 20,000 reports without GUIDs (and a few with GUIDs whose files
// are missing): the tree shares one picture among its nodes and cuts a name
// too long for a line; Import Queries walks the reports in a loop to its
// end; Stop, and a stop of the session's work (as Exit and a signal make),
// end the import after the report being imported.
TEST_F(RepositoryDlgTest, ABulkImportOfTwentyThousandEntriesIsALoopThatStops) {
  TTempDir folder;
  const std::string longName = "Long " + std::string(100000, 'n');
  const std::vector<std::string> guids = NewGUIDs(40);
  const std::string index = WriteBulkIndex(folder.File("Bulk.kqr"), 20000, guids, longName);
  TRepositoryDlg* dialog = OpenDialog(index);
  ASSERT_NE(nullptr, dialog) << (Session->Messages().empty() ? "" : Session->Messages().back());
  QTreeWidget& tree = *dialog->RepositoryFrame1->TreeRepository;
  std::set<qint64> pictures;
  int items = 0;
  for (QTreeWidgetItemIterator it(&tree); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toInt() == TRepositoryFrame::nkQuery) {
      ++items;
      pictures.insert((*it)->icon(0).cacheKey());
    }
  EXPECT_EQ(20040, items);
  EXPECT_EQ(1u, pictures.size());
  QTreeWidgetItem* longNode = dialog->RepositoryFrame1->FindItemNode(guids[0]);
  ASSERT_NE(nullptr, longNode);
  const std::string shown = longNode->text(0).toStdString();
  EXPECT_EQ(longName.substr(0, RepositoryShownNameBytes) + "...", shown);
  EXPECT_GT(1000, longNode->toolTip(0).size());

  // To its end: each report with a GUID is tried (its file is missing).
  std::size_t told = Session->Messages().size();
  Await([&](auto done) { dialog->ImportQueries(done); });
  EXPECT_LE(told + guids.size(), Session->Messages().size());
  EXPECT_FALSE(dialog->RepositoryFrame1->Stopped());
  EXPECT_EQ(dialog->ProgressFrame1->Bar->maximum(), dialog->ProgressFrame1->Bar->value());

  std::function<void()> quitAgain = [&] {
    if (dialog->RepositoryFrame1->Importing()) Session->Work->RequestQuit(quitAgain);
  };
  const struct {
    const char* Name;
    std::function<void()> Stop;
  } stops[] = {
      {"Stop", [&] { QTest::mouseClick(dialog->ProgressFrame1->StopButton, Qt::LeftButton); }},
      // As the shut-down on a signal asks it, again while work is left.
      {"the session's work stopped", [&] { Session->Work->RequestQuit(quitAgain); }},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.Name);
    told = Session->Messages().size();
    bool done = false;
    dialog->ImportQueries([&] { done = true; });
    while (!done && Session->Messages().size() < told + 3)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    stop.Stop();
    while (!done)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    WaitForSessionWork();
    EXPECT_TRUE(dialog->RepositoryFrame1->Stopped());
    EXPECT_GT(told + 20, Session->Messages().size());
    EXPECT_FALSE(dialog->RepositoryFrame1->Importing());
  }
  Close(dialog);
}

// The main window's import of a whole repository (the automation server's
// ImportRepository) goes through the import dialog: a report taken out of
// the store comes back, and an index that cannot be read says why.
TEST_F(RepositoryDlgTest, TheMainWindowImportsAWholeRepositoryThroughTheImportDialog) {
  DeleteQueryRow(FluGUID);
  ASSERT_FALSE(Stored(FluGUID));
  auto import = [this](const std::string& file, std::string& message) {
    std::optional<bool> read;
    Form->ImportRepository(file, "any key", [&](bool result, const std::string& why) {
      read = result;
      message = why;
    });
    while (!read)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    WaitForSessionWork();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return *read;
  };
  std::string message;
  EXPECT_TRUE(import(DemoRepositoryIndex(Demo->Layout), message));
  EXPECT_EQ("", message);
  EXPECT_TRUE(Stored(FluGUID));
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_EQ(nullptr, dynamic_cast<TRepositoryDlg*>(window));
  EXPECT_FALSE(import((std::filesystem::temp_directory_path() / "no-such-repository.kqr").string(), message));
  EXPECT_EQ(0u, message.find("Unable to read repository \r\n")) << message;
}

// Loading steps the progress window through its three parts and lists the
// explorer's categories, which the explorer reads first when it has none.
TEST_F(RepositoryDlgTest, TheEditDialogStepsItsProgressAndTakesTheExplorersCategories) {
  // As the program makes them: the main window's explorer, and the dialog
  // with the main window's context.
  TExplorerForm explorer(Form->WindowContext());
  ASSERT_EQ(&explorer, Form->Explorer());
  ASSERT_EQ(nullptr, explorer.QueryCategories());
  auto open = [this] {
    auto dialog =
        std::make_unique<TEditRepositoryDlg>(Form->WindowContext(), DemoRepositoryIndex(Demo->Layout));
    bool loaded = false;
    dialog->OnLoaded = [&] { loaded = true; };
    dialog->show();
    while (!loaded)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return dialog;
  };
  std::unique_ptr<TEditRepositoryDlg> dialog = open();
  ASSERT_NE(nullptr, explorer.QueryCategories());
  EXPECT_EQ(explorer.QueryCategories(), dialog->Categories());
  ASSERT_GT(explorer.QueryCategories()->GetCount(), 0);
  EXPECT_EQ(explorer.QueryCategories()->GetCount(), dialog->TreeSQL->topLevelItemCount());
  EXPECT_EQ("Reading repository XML File DONE\r\nLoading local queries DONE\r\nLoading local SQL Help "
            "DONE\r\nFinishing",
            Session->Progress->MemoText());
  EXPECT_EQ(3, Session->Progress->Position());
  EXPECT_EQ(3, Session->Progress->TotalParts());
  EXPECT_FALSE(Session->Progress->isVisible());
  // A second dialog takes the list the explorer holds now.
  dialog.reset();
  const TVexaQueryCatList* held = explorer.QueryCategories();
  dialog = open();
  EXPECT_EQ(held, dialog->Categories());
}

TEST_F(RepositoryDlgTest, EditDialogChecksItsFieldsAndAsksBeforeAFolderOfOtherFiles) {
  TTempDir folder;
  // A note and another repository (its index and a query) share the folder.
  const std::map<std::string, std::string> others = {{"Audit - missed reviews.kql", "its query"},
                                                     {"Audit reports.kqr", "another repository's index"},
                                                     {"notes.txt", "kept"}};
  for (const auto& [name, bytes] : others)
    WriteFileBytes(folder.File(name), bytes);
  auto* dialog = new TEditRepositoryDlg(Session->Context(), DemoRepositoryIndex(Demo->Layout));
  std::unique_ptr<TEditRepositoryDlg> owner(dialog);
  ASSERT_NO_FATAL_FAILURE(ShowLoaded(*dialog));
  EXPECT_EQ("Edit Repository", dialog->windowTitle().toStdString());
  EXPECT_NE(nullptr, dialog->RepositoryFrame1->FindItemNode(FluGUID));
  SaveScreenshot(*dialog, "EditRepositoryDlg");
  // Every report's name shows whole in the tree, however narrow its pane.
  dialog->resize(900, 520);
  QCoreApplication::processEvents();
  QTreeWidget& tree = *dialog->RepositoryFrame1->TreeRepository;
  tree.expandAll();
  QCoreApplication::processEvents();
  QTreeWidgetItem* longest = dialog->RepositoryFrame1->FindItemNode("{552F221E-B7AB-4E7C-A3AC-F54654B36822}");
  ASSERT_NE(nullptr, longest);
  EXPECT_EQ("Hypertension blood pressure control", longest->text(0).toStdString());
  const QRect cell = tree.visualItemRect(longest);
  EXPECT_GE(cell.width() - tree.iconSize().width(), tree.fontMetrics().horizontalAdvance(longest->text(0)));
  // The index's own folder (".\\" in the index file) shows as this system writes it.
  EXPECT_EQ("./", dialog->EditQueryPath->text().toStdString());
  EXPECT_EQ("./", dialog->EditHelpPath->text().toStdString());

  int asked = 0;
  dialog->AskIndexPath = [&] {
    ++asked;
    return std::string();
  };
  auto save = [&] {
    bool result = false;
    Await([&](auto done) {
      dialog->Save([&, done](bool saved) {
        result = saved;
        done();
      });
    });
    return result;
  };
  dialog->BtnEditPath->clear();
  EXPECT_FALSE(save());
  EXPECT_EQ("You must define a local path for the repository", Session->Messages().back());
  EXPECT_EQ(1, asked);
  dialog->BtnEditPath->setText(QString::fromStdString(folder.File("Published.kqr")));
  dialog->EditQueryPath->clear();
  EXPECT_FALSE(save());
  EXPECT_EQ("You must define a query path for the repository", Session->Messages().back());
  dialog->EditQueryPath->setText("./");
  dialog->EditHelpPath->clear();
  EXPECT_FALSE(save());
  EXPECT_EQ("You must define a help path for the repository", Session->Messages().back());
  dialog->EditHelpPath->setText(".\\");

  // The folder holds files of its own: No leaves it as it was; on Yes the
  // repository is written among them and every one of them stays.
  Session->Prompter.Answers = {mrNo};
  EXPECT_FALSE(save());
  EXPECT_NE(std::string::npos,
            Session->Messages().back().find(
                "holds other files:\r\nAudit - missed reviews.kql\r\nAudit reports.kqr\r\nnotes.txt\r\n"))
      << Session->Messages().back();
  EXPECT_FALSE(std::filesystem::exists(folder.File("Published.kqr")));
  Session->Prompter.Answers = {mrYes};
  EXPECT_TRUE(save()) << Session->Messages().back();
  EXPECT_TRUE(std::filesystem::exists(folder.File("Published.kqr")));
  for (const auto& [name, bytes] : others)
    EXPECT_EQ(bytes, ReadFileBytes(folder.File(name))) << name;
  // Either form is written as index files name the index's folder.
  const std::string index = ReadFileBytes(folder.File("Published.kqr"));
  EXPECT_NE(std::string::npos, index.find("QueryPath=\".\\\"")) << index;
  EXPECT_NE(std::string::npos, index.find("SQLHelpPath=\".\\\"")) << index;
}

TEST_F(RepositoryDlgTest, RemovingAnItemTakesItOutOfTheRepository) {
  auto* dialog = new TEditRepositoryDlg(Session->Context(), DemoRepositoryIndex(Demo->Layout));
  std::unique_ptr<TEditRepositoryDlg> owner(dialog);
  ASSERT_NO_FATAL_FAILURE(ShowLoaded(*dialog));
  const int before = dialog->Repository().GetQueries().GetCount();
  QTreeWidgetItem* node = dialog->RepositoryFrame1->FindItemNode(FluGUID);
  ASSERT_NE(nullptr, node);
  dialog->RepositoryFrame1->TreeRepository->setCurrentItem(node);
  dialog->Shell().UpdateActions();
  ASSERT_TRUE(dialog->Shell().Action("ActionRemove")->isEnabled());
  dialog->Shell().Action("ActionRemove")->trigger();
  EXPECT_EQ(before - 1, dialog->Repository().GetQueries().GetCount());
  EXPECT_EQ(nullptr, dialog->RepositoryFrame1->FindItemNode(FluGUID));

  // A help taken out is listed on the SQL Help page again, and added back from there.
  const char* helpGUID = "{39DC3C9B-1A7E-43D0-993A-9233DA084F1E}";
  auto listedHelps = [&] {
    std::vector<std::string> names;
    for (QTreeWidgetItemIterator it(dialog->TreeSQLHelp); *it; ++it)
      if ((*it)->parent() && (*it)->parent()->parent()) names.push_back((*it)->text(0).toStdString());
    return names;
  };
  EXPECT_TRUE(listedHelps().empty());
  dialog->RepositoryFrame1->TreeRepository->setCurrentItem(dialog->RepositoryFrame1->FindItemNode(helpGUID));
  dialog->Shell().UpdateActions();
  dialog->Shell().Action("ActionRemove")->trigger();
  EXPECT_EQ((std::vector<std::string>{"Chronic conditions"}), listedHelps());
  dialog->PageControl1->setCurrentIndex(1);
  for (QTreeWidgetItemIterator it(dialog->TreeSQLHelp); *it; ++it)
    if ((*it)->text(0) == "Chronic conditions") (*it)->setSelected(true);
  dialog->Shell().UpdateActions();
  ASSERT_TRUE(dialog->Shell().Action("ActionAdd")->isEnabled());
  dialog->Shell().Action("ActionAdd")->trigger();
  WaitForSessionWork();
  EXPECT_TRUE(listedHelps().empty());
  EXPECT_NE(nullptr, dialog->RepositoryFrame1->FindItemNode(helpGUID));

  // The version publishing stamps is the user's while the dialog lives.
  dialog->edtVersion->clear();
  QTest::keyClicks(dialog->edtVersion, "9.9.9.9");
  EXPECT_EQ("9.9.9.9", Session->Params->ApplicationVersion);
  owner.reset();
  EXPECT_EQ(Session->DataModule->GetFileVersion(), Session->Params->ApplicationVersion);
}

// The files of a folder (hidden ones aside, unless asked for) by name, with
// their bytes; a folder in it as "(folder)".
std::map<std::string, std::string> FolderFiles(const std::string& folder, bool hidden = false) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.' && !hidden) continue;
    files[name] = entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : std::string("(folder)");
  }
  return files;
}

// A copy of the demo's published repository, to save over.
std::string CopyOfDemoRepository(const TDemoLayout& layout, const std::string& folder) {
  std::filesystem::copy(std::filesystem::path(DemoRepositoryIndex(layout)).parent_path(), folder,
                        std::filesystem::copy_options::recursive);
  return folder + "/" + DemoRepositoryName + ".kqr";
}

// A new version of every stored report (not a template) and SQL help, so
// that each file a save writes differs from the one it replaces.
void NewVersionOfEveryReport() {
  TVexaQueryList queries;
  queries.LoadFromDB();
  for (TVexaQuery& query : queries) {
    if (query.IsTemplate) continue;
    ASSERT_TRUE(query.Load(true)) << query.GetSQLName();
    query.Version += 1;
    ASSERT_TRUE(query.Save()) << query.GetSQLName();
  }
  TSQLHelpList helps;
  helps.LoadFromDB();
  for (TSQLHelp& help : helps) {
    ASSERT_TRUE(help.Load()) << help.GetHelpName();
    help.Version += 1;
    help.Save();
  }
}

// The repository editor's progress window is a window of the editor's: the
// window manager keeps it above the editor, and the editor's modality lets
// it take input.
void ExpectProgressOver(TEditRepositoryDlg& dialog, const TProgressDlg& progress) {
  ASSERT_TRUE(progress.isVisible());
  ASSERT_NE(nullptr, progress.windowHandle());
  EXPECT_EQ(dialog.windowHandle(), progress.windowHandle()->transientParent());
}

// Records, each time the progress window shows, whether the editor's own
// window was shown before it: a window manager keeps a window over the one
// it is transient for only when that one is there as it maps.
class TShownOver : public QObject {
public:
  explicit TShownOver(QWidget& dialog) : FDialog(dialog) {}
  std::vector<bool> Shown;

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show)
      Shown.push_back(FDialog.windowHandle() && FDialog.windowHandle()->isVisible());
    return false;
  }

private:
  QWidget& FDialog;
};

// The user goes back to the editor from its progress window. The editor
// counts as active while its progress window has the keyboard, so the wait
// is for the keyboard to be the editor's.
void BackToTheDialog(TEditRepositoryDlg& dialog) {
  dialog.activateWindow();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == dialog.windowHandle(); }, 10000));
  ASSERT_NE(nullptr, QApplication::focusWidget());
  ASSERT_EQ(&dialog, QApplication::focusWidget()->window());
}

// Cancel, Escape on the focused control and the title bar's close while the
// dialog saves the repository stop the save, also once it has written a
// file and while it writes the index: the dialog stays (the save's steps and
// end reach it), says in an information box (the user's stop is no error)
// that the save stopped and that the repository was left as it was, and the
// folder keeps its old index and files byte for byte; once idle, Cancel
// closes it. A failure the save meets while its stop is pending is no stop
// of the user's: it stays an error.
TEST_F(RepositoryDlgTest, ClosingTheEditDialogWhileItSavesStopsTheSave) {
  NewVersionOfEveryReport();
  auto cancel = [](TEditRepositoryDlg& dialog) { QTest::mouseClick(dialog.BtnCancel, Qt::LeftButton); };
  const struct {
    const char* Name;
    // The save holds at the progress of this text (its start) the nth time.
    const char* HoldAt;
    int Time;
    std::function<void(TEditRepositoryDlg&)> Close;
  } ways[] = {
      {"Cancel", "Copying ", 1, cancel},
      {"Escape", "Copying ", 1,
       [](TEditRepositoryDlg& dialog) {
         ASSERT_NO_FATAL_FAILURE(BackToTheDialog(dialog));
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
       }},
      {"title bar's close", "Copying ", 1,
       [](TEditRepositoryDlg& dialog) { dialog.windowHandle()->close(); }},
      {"Cancel once a file was written", "Copying ", 2, cancel},
      {"Cancel while the index is written", "Writing repository XML file", 1, cancel},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Name);
    TTempDir folder;
    const std::string index = CopyOfDemoRepository(Demo->Layout, folder.File("Repository"));
    const std::map<std::string, std::string> before = FolderFiles(folder.File("Repository"), true);
    ASSERT_EQ(1u, before.count(std::string(DemoRepositoryName) + ".kqr"));
    // As the program opens it: freed when it closes.
    QPointer<TEditRepositoryDlg> dialog = new TEditRepositoryDlg(Form->WindowContext(), index);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    ASSERT_NO_FATAL_FAILURE(ShowLoaded(*dialog));
    // The save holds at its point until the dialog was asked to close.
    std::atomic<bool> held = false, released = false;
    int times = 0;
    dialog->Repository().OnProgress = [&](const std::string& text, int64_t, int64_t) {
      if (text.rfind(way.HoldAt, 0) != 0 || ++times != way.Time) return;
      held = true;
      for (int i = 0; i < 30000 && !released; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    dialog->BtnSave->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, 60000)) << "the save never came to its point";
    ASSERT_NO_FATAL_FAILURE(ExpectProgressOver(*dialog, *Session->Progress));
    way.Close(*dialog);
    QCoreApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    const std::size_t told = Session->Messages().size();
    released = true;
    WaitForSessionWork();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(told + 1, Session->Messages().size());
    EXPECT_EQ("Saving the repository was stopped: the repository in " + folder.File("Repository") +
                  " was left as it was",
              Session->Messages().back());
    EXPECT_EQ(TMsgDlgType::mtInformation, Session->Prompter.Entries.back().DlgType);
    EXPECT_EQ(static_cast<TMsgDlgButtons>(mbOK), Session->Prompter.Entries.back().Buttons);
    EXPECT_FALSE(Session->Progress->isVisible());
    EXPECT_EQ(before, FolderFiles(folder.File("Repository"), true));
    QTest::mouseClick(dialog->BtnCancel, Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
  }

  // The copy of a report fails (the disk is full) just as Escape asks the
  // save to stop: the failure is told as the error it is.
  TTempDir folder;
  const std::string index = CopyOfDemoRepository(Demo->Layout, folder.File("Repository"));
  const std::map<std::string, std::string> before = FolderFiles(folder.File("Repository"), true);
  QPointer<TEditRepositoryDlg> dialog = new TEditRepositoryDlg(Form->WindowContext(), index);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  ASSERT_NO_FATAL_FAILURE(ShowLoaded(*dialog));
  std::atomic<bool> held = false, released = false;
  dialog->Repository().OnProgress = [&](const std::string& text, int64_t, int64_t) {
    if (text.rfind("Copying ", 0) != 0 || held.exchange(true)) return;
    for (int i = 0; i < 30000 && !released; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    throw Exception("No space left on device");
  };
  dialog->BtnSave->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, 60000)) << "the save never came to its point";
  ASSERT_NO_FATAL_FAILURE(BackToTheDialog(*dialog));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(dialog->Shell().StopAsked());
  const std::size_t told = Session->Messages().size();
  released = true;
  WaitForSessionWork();
  ASSERT_FALSE(dialog.isNull());
  ASSERT_EQ(told + 1, Session->Messages().size());
  EXPECT_EQ("No space left on device", Session->Messages().back());
  EXPECT_EQ(TMsgDlgType::mtError, Session->Prompter.Entries.back().DlgType);
  EXPECT_EQ(before, FolderFiles(folder.File("Repository"), true));
  QTest::mouseClick(dialog->BtnCancel, Qt::LeftButton);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull());
}

// Escape while the dialog waits to read the index (another process holds
// the folder's lock for a save): the reading stops, the dialog says so in an
// information box (not as an error naming the save, nor under "Unable to
// read repository") and closes, so that nothing is ever saved over the
// repository it did not read; the folder stays as it was. Its progress
// window shows over it, as a window of the dialog, once the dialog's own
// window is shown. An index that cannot be read closes it the same way,
// after an error box.
TEST_F(RepositoryDlgTest, EscapeWhileTheDialogWaitsToReadTheIndexIsToldAsAStop) {
  TTempDir folder;
  const std::string index = CopyOfDemoRepository(Demo->Layout, folder.File("Repository"));
  TFolderLock saving(folder.File("Repository"));
  ASSERT_TRUE(saving.Lock(true, 1)) << saving.Problem();
  const std::map<std::string, std::string> before = FolderFiles(folder.File("Repository"), true);
  std::size_t told = Session->Messages().size();
  QPointer<TEditRepositoryDlg> dialog = new TEditRepositoryDlg(Form->WindowContext(), index);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  TShownOver shownOver(*dialog);
  Session->Progress->installEventFilter(&shownOver);
  dialog->show();
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Shell().Busy(); }, 10000));
  Session->Progress->removeEventFilter(&shownOver);
  EXPECT_EQ(std::vector<bool>{true}, shownOver.Shown);
  ASSERT_NO_FATAL_FAILURE(ExpectProgressOver(*dialog, *Session->Progress));
  ASSERT_NO_FATAL_FAILURE(BackToTheDialog(*dialog));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(dialog->Shell().StopAsked());
  auto closed = [&] {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.isNull();
  };
  ASSERT_TRUE(QTest::qWaitFor(closed, 30000));
  WaitForSessionWork();
  ASSERT_EQ(told + 1, Session->Messages().size());
  EXPECT_EQ("Reading the repository " + index + " was stopped", Session->Messages().back());
  EXPECT_EQ(TMsgDlgType::mtInformation, Session->Prompter.Entries.back().DlgType);
  EXPECT_FALSE(Session->Progress->isVisible());
  saving.Unlock();
  EXPECT_EQ(before, FolderFiles(folder.File("Repository"), true));

  WriteFileBytes(index, "<QueryRepository><Queries Count=\"1\">");
  told = Session->Messages().size();
  dialog = new TEditRepositoryDlg(Form->WindowContext(), index);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitFor(closed, 30000));
  ASSERT_EQ(told + 1, Session->Messages().size());
  EXPECT_EQ(0u, Session->Messages().back().find("Unable to read repository \r\nError on line: "))
      << Session->Messages().back();
  EXPECT_EQ(TMsgDlgType::mtError, Session->Prompter.Entries.back().DlgType);
}

// The dialog opened once a save (the user's Return on Save) is asked: a
// report of the local list joins a new repository first.
void AddFirstLocalReport(TEditRepositoryDlg& dialog) {
  for (QTreeWidgetItemIterator it(dialog.TreeSQL); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toInt() > 0) {
      (*it)->setSelected(true);
      break;
    }
  dialog.Shell().UpdateActions();
  ASSERT_TRUE(dialog.Shell().Action("ActionAdd")->isEnabled());
  dialog.Shell().Action("ActionAdd")->trigger();
  WaitForSessionWork();
  ASSERT_EQ(1, dialog.Repository().GetQueries().GetCount());
}

// The dialog never saves over an index it did not read as it stands: a new
// repository given the path of an existing index, and a repository whose
// index another save changed since the dialog read it, are saved over only
// on the user's Yes; No leaves the folder as it was.
TEST_F(RepositoryDlgTest, TheEditDialogAsksBeforeItSavesOverAnIndexItDidNotRead) {
  TTempDir folder;
  const std::string index = CopyOfDemoRepository(Demo->Layout, folder.File("Repository"));
  const struct {
    const char* Name;
    std::string Path;
    std::string Why;
  } cases[] = {
      {"a new repository", "", " was not read by this window"},
      {"an index changed since it was read", index, " has changed since this window read it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QPointer<TEditRepositoryDlg> dialog = new TEditRepositoryDlg(Form->WindowContext(), c.Path);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    ASSERT_NO_FATAL_FAILURE(ShowLoaded(*dialog));
    if (c.Path.empty()) {
      AddFirstLocalReport(*dialog);
      dialog->BtnEditPath->setText(QString::fromStdString(index));
    } else {
      WriteFileBytes(index, ReadFileBytes(index) + "\n");
    }
    const std::map<std::string, std::string> before = FolderFiles(folder.File("Repository"), true);
    Session->Prompter.Answers = {mrNo};
    const std::size_t told = Session->Messages().size();
    dialog->BtnSave->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    WaitForSessionWork();
    ASSERT_EQ(told + 1, Session->Messages().size());
    EXPECT_EQ("The repository " + index + c.Why +
                  ": saving replaces it, and the files of its reports and SQL help that this repository does "
                  "not list are removed.\r\n\r\nReplace it?",
              Session->Messages().back());
    EXPECT_EQ(static_cast<TMsgDlgButtons>(mbYes | mbNo), Session->Prompter.Entries.back().Buttons);
    EXPECT_EQ(before, FolderFiles(folder.File("Repository"), true));
    ASSERT_FALSE(dialog.isNull());
    QTest::mouseClick(dialog->BtnCancel, Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
  }
}

// Cancel once the save has begun to move its files in does not stop it:
// the new repository is in place, and the dialog says so as it closes.
TEST_F(RepositoryDlgTest, ACancelDuringTheFinalMoveSaysTheRepositoryWasSaved) {
  NewVersionOfEveryReport();
  TTempDir folder;
  const std::string index = CopyOfDemoRepository(Demo->Layout, folder.File("Repository"));
  const std::string old = ReadFileBytes(index);
  QPointer<TEditRepositoryDlg> dialog = new TEditRepositoryDlg(Form->WindowContext(), index);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  ASSERT_NO_FATAL_FAILURE(ShowLoaded(*dialog));
  std::atomic<bool> held = false, released = false;
  dialog->Repository().OnProgress = [&](const std::string& text, int64_t, int64_t) {
    if (text != "Moving the repository's files in") return;
    held = true;
    for (int i = 0; i < 30000 && !released; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  dialog->BtnSave->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, 60000)) << "the save never came to its move";
  QTest::mouseClick(dialog->BtnCancel, Qt::LeftButton);
  ASSERT_TRUE(dialog->Shell().StopAsked());
  const std::size_t told = Session->Messages().size();
  released = true;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
      },
      30000));
  WaitForSessionWork();
  ASSERT_EQ(told + 1, Session->Messages().size());
  EXPECT_EQ("The repository was saved in " + folder.File("Repository") +
                ": the stop came once its files were being moved in, which is not undone",
            Session->Messages().back());
  EXPECT_EQ(TMsgDlgType::mtInformation, Session->Prompter.Entries.back().DlgType);
  EXPECT_NE(old, ReadFileBytes(index));
}

// Edit repository asks for the index in the folder of the configured
// repository, not in the process's working folder.
TEST_F(RepositoryDlgTest, TheEditCommandAsksInTheRepositoryFolder) {
  std::string shown;
  QTimer::singleShot(0, [&] {
    auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, files);
    shown = files->directory().absolutePath().toStdString();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : files, Qt::Key_Escape);
  });
  ExecuteEditRepositoryDlg(Form->WindowContext(), Form.get());
  EXPECT_EQ(std::filesystem::canonical(std::filesystem::path(DemoRepositoryIndex(Demo->Layout)).parent_path())
                .string(),
            shown);
}

// The child of the test below: on a demo setup of its own, publishes a new
// version of the demo's reports but the first, and its helps, into
// QUORIN_PUBLISH_INTO as the edit dialog does; a rename and an unlink of
// the folder's marker come first, for the parent to count the save's own
// calls from.
TEST(RepositoryKilledSave, Child) {
  const char* into = std::getenv("QUORIN_PUBLISH_INTO");
  if (!into) GTEST_SKIP() << "run by the test of killed saves";
  TShellDemo demo;
  ASSERT_EQ("", demo.Problem);
  TToolSession admin;
  admin.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  // Every run writes the same new versions, edit dates included.
  TFixedClock clock(TDateTime(EncodeDate(2025, 4, 1).Val));
  NewVersionOfEveryReport();
  TRepository repository;
  repository.Name = DemoRepositoryName;
  repository.LocalPath = into;
  repository.URL = repository.GetRepositoryFileName();
  repository.QueryPath = ".\\";
  repository.SQLHelpPath = ".\\";
  TVexaQueryCatList categories;
  categories.LoadFromDB(false);
  TVexaQueryList queries;
  queries.LoadFromDB();
  bool first = true;
  for (TVexaQuery& query : queries) {
    if (query.IsTemplate) continue;
    if (first) {
      first = false;
      continue;
    }
    query.SetCategoryName(categories.NameByID(query.CategoryID));
    repository.GetQueries().AddCopyIfNew(query);
  }
  TSQLHelpList helps;
  helps.LoadFromDB();
  for (TSQLHelp& help : helps)
    repository.GetSQLHelps().AddCopyIfNew(help);
  const std::string marker = std::string(into) + ".mark";
  static_cast<void>(::rename(marker.c_str(), (marker + "2").c_str()));
  static_cast<void>(::unlink(marker.c_str()));
  repository.ClearDirectory();
  repository.CopyQueries();
  repository.CopyHelp();
  repository.WriteRepositoryFile();
}

// The files the index of folder names, with their bytes, read as a reader
// of the repository reads them (under the folder's shared lock); the index
// under its own name. Empty when the folder has no index.
std::map<std::string, std::string> RepositoryAsRead(const std::string& folder,
                                                    std::vector<std::string>* notes = nullptr) {
  std::map<std::string, std::string> files;
  const std::string index = std::string(DemoRepositoryName) + ".kqr";
  ReadRepositoryFolder(
      folder,
      [&] {
        std::string text;
        if (!ReadFileBytes(folder + "/" + index, text)) return;
        files[index] = text;
        pugi::xml_document document;
        if (!document.load_string(text.c_str())) return;
        for (const char* list : {"Queries", "SQLHelpList"})
          for (pugi::xml_node entry : document.document_element().child(list).children()) {
            const bool query = std::string(list) == "Queries";
            const std::string name = std::string(entry.attribute(query ? "SQLName" : "HelpName").value()) +
                                     (query ? ".kql" : ".kqh");
            std::string bytes;
            files[name] = ReadFileBytes(folder + "/" + name, bytes) ? bytes : std::string("(missing)");
          }
      },
      notes);
  return files;
}

// Reads the repository in folder as its readers do, over and over, until
// stopped, and counts the reads that found no index or files of another
// version than the index's (of the old repository or of the saved one).
class TPollingReader {
public:
  TPollingReader(std::string folder, const std::map<std::string, std::string>& old,
                 const std::map<std::string, std::string>& saved)
      : FThread([this, folder = std::move(folder), &old, &saved] {
          const std::string index = std::string(DemoRepositoryName) + ".kqr";
          while (!FStop) {
            const std::map<std::string, std::string> read = RepositoryAsRead(folder);
            ++Reads;
            const std::map<std::string, std::string>* version = !read.count(index)                ? nullptr
                                                                : read.at(index) == old.at(index) ? &old
                                                                                                  : &saved;
            bool whole = version != nullptr && version->at(index) == read.at(index);
            for (const auto& [name, bytes] : read)
              whole = whole && version->count(name) && version->at(name) == bytes;
            if (!whole) ++Faults;
            // Room for the save to take the folder's lock between reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~TPollingReader() { Stop(); }
  void Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }
  std::atomic<int> Reads = 0, Faults = 0;

private:
  std::atomic<bool> FStop = false;
  std::thread FThread;
};

// A save killed at each rename and each unlink it makes (strace makes the
// kill at the Nth call of the save's thread) while another process reads
// the repository over and over: the reader finds at every moment the whole
// old repository or the whole new one, never no index; and after the kill
// the next reader finds the old repository or the new one whole, with
// nothing left of the killed save. Two saves at once into one folder both
// succeed, and the folder holds one of them whole.
TEST_F(RepositoryDlgTest, ASaveKilledAtAnyChangeLeavesAWholeRepository) {
  namespace fs = std::filesystem;
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // True when the child was killed; a trace of its renames and unlinks goes to trace.
  auto publish = [&](const std::string& folder, const std::string& call, int number,
                     const std::string& trace = "/dev/null") {
    const std::string calls = "rename,renameat,renameat2,unlink,unlinkat";
    const std::string command =
        "strace -f -qq -o '" + trace + "' -e trace=" + calls +
        (number > 0 ? " -e inject=" + call + ":signal=KILL:when=" + std::to_string(number) : std::string()) +
        " env QUORIN_PUBLISH_INTO='" + folder + "' '" + self +
        "' --gtest_filter=RepositoryKilledSave.Child > '" + folder + ".out' 2>&1";
    const int status = std::system(command.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(code == 0 || code == 128 + SIGKILL) << "the child ended with " << code << ":\n"
                                                    << ReadFileBytes(folder + ".out");
    return code != 0;
  };
  TTempDir work;
  CopyOfDemoRepository(Demo->Layout, work.File("old"));
  const std::map<std::string, std::string> old = FolderFiles(work.File("old"));
  // The whole save, traced: the numbers of the save's own calls, by call.
  CopyOfDemoRepository(Demo->Layout, work.File("new"));
  const std::string trace = work.File("calls.trace");
  ASSERT_FALSE(publish(work.File("new"), "", 0, trace));
  const std::map<std::string, std::string> saved = FolderFiles(work.File("new"), true);
  const std::map<std::string, std::string> savedFiles = FolderFiles(work.File("new"));
  const std::string index = std::string(DemoRepositoryName) + ".kqr";
  ASSERT_NE(old.at(index), saved.at(index));
  // The report left out went; every other file is new.
  ASSERT_EQ(old.size() - 1, savedFiles.size());
  for (const auto& [name, bytes] : savedFiles)
    ASSERT_NE(old.at(name), bytes) << name;

  // Two saves at once, each in a process of its own.
  {
    SCOPED_TRACE("two saves at once");
    const std::string folder = work.File("both");
    CopyOfDemoRepository(Demo->Layout, folder);
    TPollingReader reader(folder, old, savedFiles);
    std::thread other([&] { EXPECT_FALSE(publish(folder, "", 0)); });
    EXPECT_FALSE(publish(folder, "", 0));
    other.join();
    reader.Stop();
    EXPECT_GT(reader.Reads, 0);
    EXPECT_EQ(0, reader.Faults);
    EXPECT_EQ(saved, FolderFiles(folder, true));
  }

  std::map<std::string, std::vector<int>> points;
  {
    std::istringstream lines(ReadFileBytes(trace));
    std::string thread;
    std::map<std::string, int> counted;
    std::map<std::string, bool> marked;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string pid, rest;
      words >> pid >> rest;
      const std::string call = rest.substr(0, rest.find('('));
      if (thread.empty() && line.find(".mark\"") != std::string::npos) thread = pid;
      if (pid != (thread.empty() ? pid : thread)) continue;
      const int number = ++counted[pid + " " + call];
      if (line.find(".mark\"") != std::string::npos) {
        marked[call] = true;
        continue;
      }
      if (marked[call]) points[call].push_back(number);
    }
  }
  ASSERT_FALSE(points.empty()) << ReadFileBytes(trace);
  int kills = 0, newOnes = 0;
  for (const auto& [call, numbers] : points)
    for (int number : numbers) {
      SCOPED_TRACE(call + " " + std::to_string(number));
      const std::string folder = work.File(call + std::to_string(number));
      CopyOfDemoRepository(Demo->Layout, folder);
      {
        TPollingReader reader(folder, old, savedFiles);
        kills += publish(folder, call, number);
        reader.Stop();
        EXPECT_EQ(0, reader.Faults) << "of " << reader.Reads << " reads";
      }
      // Whatever the killed save left, an index is there.
      EXPECT_TRUE(fs::exists(folder + "/" + index));
      // The next reader finds a whole repository, and nothing of the save.
      TRepository next;
      next.URL = folder + "/" + index;
      std::string message;
      int code = 0;
      EXPECT_TRUE(next.ReadRepositoryFile(message, code)) << message;
      const std::map<std::string, std::string> found = FolderFiles(folder, true);
      if (found.at(index) == old.at(index)) {
        std::map<std::string, std::string> oldWithLock = old;
        oldWithLock[FolderLockFileName] = "";
        oldWithLock[FolderPendingFileName] = "";
        EXPECT_EQ(oldWithLock, found);
      } else {
        ++newOnes;
        EXPECT_EQ(saved, found);
      }
    }
  EXPECT_GT(kills, 0);
  EXPECT_GT(newOnes, 0);
}

// The child of the test below: reads the repository in QUORIN_READ_FOLDER as
// its readers do and tells on its output, each line marked "@@ ", the files
// the index names with a hash of their bytes, the notes of the read, or why
// the read was refused.
TEST(RepositoryReadAsUser, Child) {
  const char* folder = std::getenv("QUORIN_READ_FOLDER");
  if (!folder) GTEST_SKIP() << "run by the test of killed saves read by other users";
  std::vector<std::string> notes;
  try {
    for (const auto& [name, bytes] : RepositoryAsRead(folder, &notes))
      std::cout << "@@ file " << std::hash<std::string>()(bytes) << " " << name << "\n";
  } catch (const std::exception& e) {
    std::cout << "@@ refused " << e.what() << "\n";
  }
  for (const std::string& note : notes)
    std::cout << "@@ note " << note << "\n";
}

// A read by another user as the child above told it.
struct TUserRead {
  std::map<std::string, std::size_t> Files;
  std::vector<std::string> Notes;
  std::string Refused;
  std::string Output;
};

TUserRead ReadAsUser(const std::string& folder, unsigned uid, unsigned gid, bool inGroup,
                     const std::string& out) {
  TUserRead read;
  const int code = OtherUsers::RunCaseAs(uid, gid, inGroup, "RepositoryReadAsUser.Child",
                                         {"QUORIN_READ_FOLDER=" + folder}, out);
  read.Output = ReadFileBytes(out);
  EXPECT_EQ(0, code) << read.Output;
  std::istringstream lines(read.Output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("@@ file ", 0) == 0) {
      std::istringstream words(line.substr(8));
      std::size_t hash = 0;
      words >> hash;
      read.Files[line.substr(8 + std::to_string(hash).size() + 1)] = hash;
    } else if (line.rfind("@@ note ", 0) == 0) {
      read.Notes.push_back(line.substr(8));
    } else if (line.rfind("@@ refused ", 0) == 0) {
      read.Refused = line.substr(11);
    }
  }
  return read;
}

// The hashes of what a whole repository's readers would find.
std::map<std::string, std::size_t> Hashed(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::size_t> hashed;
  for (const auto& [name, bytes] : files)
    hashed[name] = std::hash<std::string>()(bytes);
  return hashed;
}

// A save by one user of a folder shared by a group, killed at a spread of
// the renames by which it moves its files in (strace makes the kill at the
// Nth call) by root, as any user, then read by a second user of the group, by a user who may only
// read the folder, and by the save's owner, in that order: each read shows the
// whole old repository or the whole new one, and removes nothing the index
// names; a user of the group finishes or undoes the save, and its note says
// that the repository was left as it was only when it was; a user who may
// only read (and, in a sticky folder, one who may not move the owner's
// files) may be told to wait for one who may change the folder, naming the
// save's owner; the owner's read always ends the save.
TEST_F(RepositoryDlgTest, ASaveKilledWhileItMovesInIsReadWholeByEveryUser) {
  namespace fs = std::filesystem;
  const std::string why = OtherUsers::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  using namespace OtherUsers;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The save's owner is this process's user (root), whose demo setup the
  // save uses; the folder's group is the member's.
  const unsigned saver = ::geteuid();
  TTempDir work;
  fs::permissions(work.Path(), fs::perms(0755));
  const std::string index = std::string(DemoRepositoryName) + ".kqr";
  // A copy of the demo repository in a folder of the group, mode folderMode.
  const auto groupCopy = [&](const std::string& folder, mode_t folderMode) {
    CopyOfDemoRepository(Demo->Layout, folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(0, ::chown(entry.path().c_str(), saver, Group));
      EXPECT_EQ(0, ::chmod(entry.path().c_str(), 0664));
    }
    EXPECT_EQ(0, ::chown(folder.c_str(), saver, Group));
    EXPECT_EQ(0, ::chmod(folder.c_str(), folderMode));
  };
  // The owner's save into folder, killed at the Nth call when number > 0;
  // true when it was killed.
  const auto publish = [&](const std::string& folder, const std::string& call, int number,
                           const std::string& trace = "/dev/null") {
    const std::string command =
        "strace -f -qq -o '" + trace + "' -e trace=rename,renameat,renameat2,unlink,unlinkat" +
        (number > 0 ? " -e inject=" + call + ":signal=KILL:when=" + std::to_string(number) : std::string()) +
        " env QUORIN_PUBLISH_INTO='" + folder + "' '" + self +
        "' --gtest_filter=RepositoryKilledSave.Child > '" + folder + ".out' 2>&1";
    const int status = std::system(command.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(code == 0 || code == 128 + SIGKILL) << "the save ended with " << code << ":\n"
                                                    << ReadFileBytes(folder + ".out");
    return code != 0;
  };

  const std::string traced = work.File("traced");
  groupCopy(traced, 02775);
  const std::map<std::string, std::size_t> old = Hashed(FolderFiles(traced));
  const std::string trace = work.File("calls.trace");
  ASSERT_FALSE(publish(traced, "", 0, trace));
  const std::map<std::string, std::size_t> saved = Hashed(FolderFiles(traced));
  ASSERT_NE(old.at(index), saved.at(index));
  // The numbers of the save's renames that move a file in or aside: those
  // of a path of the save's folder and one of the repository folder.
  std::vector<int> moves;
  {
    std::istringstream lines(ReadFileBytes(trace));
    std::string thread;
    int counted = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string pid, rest;
      words >> pid >> rest;
      if (thread.empty() && line.find(".mark\"") != std::string::npos) thread = pid;
      if (thread.empty() || pid != thread || rest.rfind("rename(", 0) != 0) continue;
      ++counted;
      const std::size_t save = line.find(".quorin-save.");
      if (save != std::string::npos && line.find("\"" + traced + "/", save) != std::string::npos) {
        const std::size_t first = line.find("\"" + traced + "/");
        const std::size_t second = line.find("\"" + traced + "/", first + 1);
        if (second != std::string::npos &&
            (line.substr(first, second - first).find(".quorin-save.") == std::string::npos) !=
                (line.substr(second).find(".quorin-save.") == std::string::npos))
          moves.push_back(counted);
      }
    }
  }
  ASSERT_GT(moves.size(), 4U) << ReadFileBytes(trace);
  // A spread of them, the first and the last (the index's) among them, and
  // in the sticky folder the middle one and the last: each kill costs a save
  // and three reads, so the kills run three at a time.
  std::vector<std::pair<bool, int>> points;
  constexpr std::size_t Spread = 4;
  for (std::size_t i = 0; i < Spread; ++i)
    points.emplace_back(false, moves[i * (moves.size() - 1) / (Spread - 1)]);
  points.emplace_back(true, moves[moves.size() / 2]);
  points.emplace_back(true, moves.back());

  std::atomic<int> kills = 0;
  std::atomic<std::size_t> next = 0;
  const auto sweep = [&] {
    for (std::size_t point = next++; point < points.size(); point = next++) {
      const auto [sticky, number] = points[point];
      SCOPED_TRACE(std::string(sticky ? "sticky folder" : "folder of the group") + ", rename " +
                   std::to_string(number));
      const std::string folder = work.File((sticky ? "sticky" : "group") + std::to_string(number));
      groupCopy(folder, sticky ? 03775 : 02775);
      if (publish(folder, "rename", number)) ++kills;
      const struct {
        const char* Who;
        unsigned Uid, Gid;
        bool InGroup;
        bool MayBeRefused;
      } readers[] = {{"member", Member, Group, true, sticky},
                     {"reader", Reader, ReaderGroup, false, true},
                     {"owner", saver, Group, true, false}};
      for (const auto& reader : readers) {
        SCOPED_TRACE(reader.Who);
        const TUserRead read =
            ReadAsUser(folder, reader.Uid, reader.Gid, reader.InGroup, folder + "." + reader.Who + ".out");
        if (!read.Refused.empty()) {
          EXPECT_TRUE(reader.MayBeRefused) << read.Output;
          EXPECT_NE(std::string::npos, read.Refused.find("a save by " + UserName(saver))) << read.Output;
          continue;
        }
        ASSERT_TRUE(read.Files.count(index)) << read.Output;
        const std::map<std::string, std::size_t>& whole = read.Files.at(index) == old.at(index) ? old : saved;
        for (const auto& [name, hash] : read.Files)
          EXPECT_EQ(whole.count(name) ? whole.at(name) : 0, hash) << name << "\n" << read.Output;
        for (const std::string& note : read.Notes) {
          if (note.find("left as it was") != std::string::npos) {
            EXPECT_EQ(&old, &whole) << note;
          }
        }
      }
      // The owner's read ended the save: nothing of it is left, and the
      // repository's files have the modes of those they replaced (the
      // index's for a new one), whoever finished the save.
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(std::string::npos, name.find(".quorin-save.")) << name;
        struct stat st;
        if (name[0] != '.' && ::lstat(entry.path().c_str(), &st) == 0) {
          EXPECT_EQ(0664U, st.st_mode & 07777) << name;
        }
      }
    }
  };
  std::vector<std::thread> sweepers;
  for (int i = 0; i < 3; ++i)
    sweepers.emplace_back(sweep);
  for (std::thread& sweeper : sweepers)
    sweeper.join();
  EXPECT_GT(kills, 0);
}

// On a folder where an exclusive lock needs a descriptor open for writing
// (the stand-in for NFS loaded into the save), a save goes through.
TEST_F(RepositoryDlgTest, ASaveGoesThroughWhereLocksNeedWriting) {
  namespace fs = std::filesystem;
  TTempDir work;
  const std::string folder = work.File("nfs");
  CopyOfDemoRepository(Demo->Layout, folder);
  const std::map<std::string, std::string> old = FolderFiles(folder);
  TChildCommand save;
  save.Program = fs::read_symlink("/proc/self/exe").string();
  save.Arguments = {"--gtest_filter=RepositoryKilledSave.Child"};
  save.Set = OtherUsers::NfsFlock(QUORIN_NFS_FLOCK_LIB);
  save.Set.push_back("QUORIN_PUBLISH_INTO=" + folder);
  save.StdOut = save.StdErr = folder + ".out";
  const pid_t pid = StartChild(save);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  const std::string output = ReadFileBytes(folder + ".out");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(std::string::npos, output.find("[  FAILED  ]")) << output;
  const std::string index = std::string(DemoRepositoryName) + ".kqr";
  EXPECT_NE(old.at(index), FolderFiles(folder).at(index)) << output;
}

} // namespace
