// The table viewer, the data-dictionary editor and the unique-values dialog
// on the demo setup's SQLite host (and a Firebird host), driven headless:
// the Indexes page only where there are index definitions, the Data page
// read-only and read a batch at a time, the editor's Cancel leaving the
// stored category, and the distinct values of a field whose names need
// quoting on each engine.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "designer/uEditDataDictionaryDlg.h"
#include "designer/uSQLAssistant.h"
#include "designer/uTableForm.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uTableCats.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/TestHosts.h"
#include "ui/uQtAdapt.h"

namespace {

class TableFormTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    Login(DemoSQLiteDataName);
    if (HasFatalFailure()) return;
    THostDataBase& host = HostDB(*Session->Params);
    // The suite shares one demo setup: what a test before made goes first.
    for (const char* sql : {"drop view if exists ENDLESS", "drop table if exists LONGINDEXED",
                            "drop table if exists INDEXED", "drop table if exists PLAINROWS"})
      ASSERT_TRUE(host.HostExecSQL(sql)) << sql;
    for (const char* sql : {"create table PLAINROWS (ID integer, NAME varchar(20))",
                            "create table INDEXED (ID integer, CODE varchar(10))",
                            "create index IX_INDEXED_CODE on INDEXED (CODE)"})
      ASSERT_TRUE(host.HostExecSQL(sql)) << sql;
    ASSERT_TRUE(host.HostExecSQL("insert into INDEXED values (1, 'A')"));
    ASSERT_TRUE(
        host.HostExecSQL("with recursive n(i) as (select 0 union all select i + 1 from n where i < 449) "
                         "insert into PLAINROWS select i, 'row ' || (i % 3) from n"));
    host.RefreshDBRelationList();
  }
  void TearDown() override {
    // Windows closed by the test go (and queue their last work) while the
    // session and its relations are still there.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    WaitForSessionWork();
    Form.reset();
    Session.reset();
  }
  // A new session logged in to the setup of that name. The tests make the
  // hosts' tables as their administrator would: outside the metadata guard
  // of the demo's user, who lacks the right.
  void Login(const char* dataName) {
    // Windows closed before go while their session is still there.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    WaitForSessionWork();
    Form.reset();
    Session.reset();
    Session = std::make_unique<TShellSession>();
    Form = std::make_unique<TMainForm>(
        Session->Context(), ReadCommandLine({dataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
    ASSERT_TRUE(Initialise(*Form));
    for (int i = 0; i < HostDBList(*Session->Params).GetCount(); ++i)
      HostDBList(*Session->Params).GetItem(i).SetMetadataGuarded(false);
  }
  // A shown table window on the primary host's relation, filled.
  TTableForm* Open(const char* name) {
    TShellWindow* shell = CreateTableWindow(Session->Context(), HostDB(*Session->Params).DBName, name);
    EXPECT_NE(nullptr, shell);
    if (!shell) return nullptr;
    auto* window = static_cast<TTableForm*>(&shell->Window());
    window->show();
    WaitForSessionWork();
    EXPECT_TRUE(window->Filled());
    return window;
  }
  TVexaDBRelation& Relation(const char* name) {
    return *HostDB(*Session->Params).GetDBRelationList().FindByName(name);
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
};

TEST_F(TableFormTest, TheIndexesPageIsShownOnlyForATableWithIndexDefinitions) {
  const struct {
    const char* Table;
    bool Indexes;
  } cases[] = {{"PLAINROWS", false}, {"INDEXED", true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Table);
    TTableForm* window = Open(test.Table);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(test.Indexes, window->PageVisible(window->TabIndexes));
    EXPECT_FALSE(window->PageVisible(window->TabSource));
    EXPECT_TRUE(window->PageVisible(window->TabData));
    EXPECT_EQ(window->TabFields, window->RzPageControl1->currentWidget());
    EXPECT_EQ(2, window->FieldFrame->Fields->rowCount());
    if (test.Indexes) {
      EXPECT_EQ("IX_INDEXED_CODE", StdStr(window->TapdsIndex->item(0, 1)->text()));
    }
    EXPECT_EQ(std::string("Table - ") + test.Table, StdStr(window->windowTitle()));
    window->close();
    WaitForSessionWork();
  }
}

// A long index name shows whole, in its bold font.
TEST_F(TableFormTest, TheIndexNamesShowWhole) {
  THostDataBase& host = HostDB(*Session->Params);
  ASSERT_TRUE(host.HostExecSQL("create table LONGINDEXED (ID integer)"));
  ASSERT_TRUE(host.HostExecSQL("create index IX_LONGINDEXED_BY_THE_ROWS_IDENTIFIER on LONGINDEXED (ID)"));
  host.RefreshDBRelationList();
  TTableForm* window = Open("LONGINDEXED");
  ASSERT_NE(nullptr, window);
  window->RzPageControl1->setCurrentWidget(window->TabIndexes);
  WaitForSessionWork();
  QStandardItem* name = window->TapdsIndex->item(0, 1);
  ASSERT_NE(nullptr, name);
  const int needed = QFontMetrics(name->font()).horizontalAdvance(name->text());
  EXPECT_GT(window->IndexGrid->columnWidth(1), needed);
  window->close();
  WaitForSessionWork();
}

TEST_F(TableFormTest, TheDataPageShowsTheRowsReadOnlyABatchAtATime) {
  TTableForm* window = Open("PLAINROWS");
  ASSERT_NE(nullptr, window);
  window->RzPageControl1->setCurrentWidget(window->TabData);
  WaitForSessionWork();
  TRelationDataModel* data = window->DataModel();
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(TRelationDataModel::BatchRows, data->rowCount());
  EXPECT_EQ(2, data->columnCount());
  EXPECT_EQ("row 1", data->index(1, 1).data().toString().toStdString());
  // The host's rows are never edited here.
  EXPECT_FALSE(data->flags(data->index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_EQ(QAbstractItemView::NoEditTriggers, window->GridView->editTriggers());
  while (data->canFetchMore({})) {
    data->fetchMore({});
    WaitForSessionWork();
  }
  EXPECT_EQ(450, data->rowCount());
  EXPECT_TRUE(data->AtEnd());
  window->close();
  WaitForSessionWork();
}

// Escape stops a read of the rows that would run for hours (a view no row
// of which ever qualifies), on each engine: the job ends (its end is the
// stop's) with the engine's cancel, the window shows it, holds no row and
// can be closed; the command is enabled only while the window reads; the
// host's connection takes the next statement.
// Done has the platform's key that closes a window, pressed where the focus is.
TEST_F(TableFormTest, CtrlWClosesTheWindowAsDoneDoes) {
  QPointer<TTableForm> window = Open("PLAINROWS");
  ASSERT_TRUE(window);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  window->RzPageControl1->setFocus();
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(nullptr, focus);
  QTest::keyClick(focus, Qt::Key_W, Qt::ControlModifier);
  WaitForSessionWork();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);
}

TEST_F(TableFormTest, StopEndsAReadOfTheRows) {
  const struct {
    const char* DataName;
    const char* View;
    const char* Error;
  } cases[] = {
      {DemoSQLiteDataName,
       "create view ENDLESS as with recursive n(i) as (select 1 union all select i + 1 from n) "
       "select i from n where i = 0",
       "interrupt"},
      // A cross join of the catalogue no index can narrow.
      {DemoFirebirdDataName,
       "recreate view ENDLESS (I) as select A.RDB$TYPE from RDB$TYPES A, RDB$TYPES B, RDB$TYPES C, "
       "RDB$TYPES D, RDB$TYPES E where A.RDB$TYPE + B.RDB$TYPE + C.RDB$TYPE + D.RDB$TYPE + E.RDB$TYPE < 0",
       "cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.DataName);
    if (c.DataName != std::string(DemoSQLiteDataName)) Login(c.DataName);
    if (HasFatalFailure()) return;
    THostDataBase& host = HostDB(*Session->Params);
    ASSERT_TRUE(host.HostExecSQL(c.View));
    host.RefreshDBRelationList();
    TTableForm* window = Open("ENDLESS");
    ASSERT_NE(nullptr, window);
    EXPECT_FALSE(window->ActionStop->isEnabled());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->RzPageControl1->setCurrentWidget(window->TabData);
    while (SessionWork().RunningJobName() != "Reading the rows of ENDLESS")
      QCoreApplication::processEvents();
    TRelationDataModel* data = window->DataModel();
    ASSERT_NE(nullptr, data);
    EXPECT_TRUE(data->Fetching());
    EXPECT_TRUE(window->ActionStop->isEnabled());
    window->GridView->setFocus();
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window->GridView, Qt::Key_Escape);
    WaitForSessionWork();
    EXPECT_FALSE(data->Fetching());
    EXPECT_TRUE(data->AtEnd());
    EXPECT_NE(std::string::npos, data->Error().find(c.Error)) << data->Error();
    EXPECT_EQ(0, data->rowCount());
    EXPECT_FALSE(window->ActionStop->isEnabled());
    EXPECT_TRUE(window->close());
    WaitForSessionWork();
    EXPECT_GT(host.HostGetIntegerFromSQL("select count(*) from PATIENT"), 0);
  }
}

// Stop (Escape) while the window's reading of its relation still waits its
// turn behind other work: the reading ends as it starts, and says so in an
// information box, since the user asked for it, not in an error box.
TEST_F(TableFormTest, StopBeforeTheRelationIsReadIsToldAsInformation) {
  std::atomic<bool> holding = false, release = false;
  Session->Work->Submit("Holding the worker", [&] {
    holding = true;
    for (int i = 0; i < 60000 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!holding)
    std::this_thread::yield();
  TShellWindow* shell = CreateTableWindow(Session->Context(), HostDB(*Session->Params).DBName, "PLAINROWS");
  ASSERT_NE(nullptr, shell);
  QPointer<TTableForm> window = static_cast<TTableForm*>(&shell->Window());
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  ASSERT_TRUE(window->ActionStop->isEnabled());
  // The key goes where the focus is in the window (the window itself while
  // its pages wait for what they show).
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus && focus->window() == window ? focus : window.data(), Qt::Key_Escape);
  const std::size_t before = Session->Prompter.Entries.size();
  release = true;
  WaitForSessionWork();
  ASSERT_EQ(before + 1, Session->Prompter.Entries.size());
  EXPECT_EQ("The reading of the relation was stopped", Session->Prompter.Entries.back().Message);
  EXPECT_EQ(TMsgDlgType::mtInformation, Session->Prompter.Entries.back().DlgType);
  EXPECT_FALSE(window->ActionStop->isEnabled());
  EXPECT_TRUE(window->close());
}

TEST_F(TableFormTest, CancellingTheEditorLeavesTheStoredCategory) {
  for (const char* name : {"Clinical", "Reference"})
    Session->DataModule
        ->NewQuery({"insert into KSTABLECATEGORIES (CATEGORYNAME, IMAGEINDEX) values (:N, 0)"},
                   {Variant(name)})
        ->ExecSQL();
  Session->DataModule->GetTableCategories().LoadFromDB();
  TVexaDBRelation& relation = Relation("PLAINROWS");
  const int64_t before = relation.CategoryID;
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "Save" : "Cancel");
    // The editor, once it shows filled: another category and description, then Save or Cancel.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, save] {
      auto* dialog = dynamic_cast<TEditDataDictionaryDlg*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->Filled()) return;
      timer->stop();
      timer->deleteLater();
      dialog->TableCatsCB->setCurrentIndex(dialog->TableCatsCB->findText("Reference"));
      dialog->dxMemTabDesc->setPlainText("Rows for the viewer");
      if (save)
        dialog->Save();
      else
        dialog->reject();
    });
    timer->start();
    const bool saved = ExecuteEditDataDictionaryDlg(Session->Context(), relation);
    WaitForSessionWork();
    EXPECT_EQ(save, saved);
    if (!save) {
      EXPECT_EQ(before, relation.CategoryID);
    }
  }
  EXPECT_EQ(Session->DataModule->GetTableCategoryID("PLAINROWS"), relation.CategoryID);
  EXPECT_NE(before, relation.CategoryID);
  EXPECT_EQ("Rows for the viewer", relation.GetDescription());
}

// Cancel reads the relation again: a read that fails is told, as the
// relation may still hold what it dropped.
TEST_F(TableFormTest, ACancelWhoseReadingAgainFailsIsTold) {
  TVexaDBRelation& relation = Relation("PLAINROWS");
  THostDataBase* host = &HostDB(*Session->Params);
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, host] {
    auto* dialog = dynamic_cast<TEditDataDictionaryDlg*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->Filled()) return;
    timer->stop();
    timer->deleteLater();
    // The table goes from the host meanwhile.
    SessionWork().Submit("Dropping the table", [host] { host->HostExecSQL("drop table PLAINROWS"); });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  });
  timer->start();
  EXPECT_FALSE(ExecuteEditDataDictionaryDlg(Session->Context(), relation));
  WaitForSessionWork();
  QCoreApplication::processEvents();
  const std::vector<std::string> messages = Session->Messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(0u, messages[0].find("The data dictionary of PLAINROWS could not be read again:\r\n"))
      << messages[0];
  EXPECT_NE(std::string::npos, messages[0].find("no such table")) << messages[0];
}

TEST_F(TableFormTest, UniqueValuesAreReadWithQuotedNamesOnEachEngine) {
  TTempDir folder;
  std::unique_ptr<THostDataBase> firebird = MakeConnectedTestHost(TTestEngine::Firebird, folder, "unique");
  ASSERT_TRUE(firebird->Connected());
  ASSERT_TRUE(firebird->HostExecSQL("create table \"Mixed Case\" (\"Val ue\" integer)"));
  ASSERT_TRUE(firebird->HostExecSQL("insert into \"Mixed Case\" values (7)"));
  ASSERT_TRUE(firebird->HostExecSQL("insert into \"Mixed Case\" values (7)"));
  ASSERT_TRUE(firebird->HostExecSQL("insert into \"Mixed Case\" values (8)"));
  firebird->RefreshDBRelationList();
  THostDataBase& sqlite = HostDB(*Session->Params);
  ASSERT_TRUE(sqlite.HostExecSQL("create table \"Mixed Case\" (\"Val ue\" integer)"));
  ASSERT_TRUE(sqlite.HostExecSQL("insert into \"Mixed Case\" values (7), (7), (8)"));
  sqlite.RefreshDBRelationList();
  for (THostDataBase* host : {&sqlite, firebird.get()}) {
    SCOPED_TRACE(host->Interface);
    TVexaDBRelation* relation = host->GetDBRelationList().FindByName("Mixed Case");
    ASSERT_NE(nullptr, relation);
    TUniqueValuesDlg dialog(Session->Context(), relation->TableName, "Val ue", *relation);
    WaitForSessionWork();
    ASSERT_TRUE(dialog.Loaded());
    EXPECT_EQ("", dialog.Error());
    std::vector<std::string> values;
    for (int row = 0; row < dialog.Values->rowCount(); ++row)
      values.push_back(StdStr(dialog.Values->item(row)->text()));
    std::sort(values.begin(), values.end());
    EXPECT_EQ((std::vector<std::string>{"7", "8"}), values);
    EXPECT_EQ("Unique Values for Val ue in Mixed Case", StdStr(dialog.windowTitle()));
  }
}

} // namespace
