// The result grid over a statement's in-memory rows: rows shown in batches
// as the grid scrolls, Record Count then sorting and filtering, and the form
// view with a memo field in a memo; texts show as texts (an SQLite
// expression's too) and binary values as "(BLOB)".

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include "designer/uResultGrid.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksSQLiteDriver.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/TestSupport.h"
#include "ui/uQtAdapt.h"

namespace {

std::unique_ptr<TClientDataSet> Rows(int count) {
  auto data = std::make_unique<TClientDataSet>();
  data->AddFieldDef({"ID", ftInteger});
  data->AddFieldDef({"NAME", ftString, 20});
  data->AddFieldDef({"NOTES", ftMemo});
  data->CreateDataSet();
  for (int i = 0; i < count; ++i)
    data->AppendRecord(
        {Variant(count - i), Variant("Name " + std::to_string(i)), Variant("line one\nline two")});
  return data;
}

} // namespace

TEST(ResultGrid, RowsAreFetchedAsTheGridScrollsWithoutACopy) {
  TestApplication();
  auto data = Rows(10000);
  TResultGrid grid;
  grid.resize(600, 400);
  grid.show();
  grid.Bind(data.get(), "Statement 1");
  EXPECT_EQ("Results for: Statement 1", StdStr(grid.ResultsPanel->text()));
  EXPECT_EQ(TResultGridModel::BatchSize, grid.Model()->rowCount());
  EXPECT_FALSE(grid.SortingEnabled());
  // Scrolling to the end asks for the next batch only.
  grid.tvDBGrid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  QCoreApplication::processEvents();
  EXPECT_GT(grid.Model()->rowCount(), TResultGridModel::BatchSize);
  EXPECT_LT(grid.Model()->rowCount(), 10000);
  EXPECT_EQ("line one\nline two", StdStr(grid.Model()->index(0, 2).data().toString()));
  EXPECT_EQ("10000", StdStr(grid.Model()->index(0, 0).data().toString()));

  QTest::mouseClick(grid.btnRecordCount, Qt::LeftButton);
  EXPECT_EQ("10000", StdStr(grid.btnRecordCount->text()));
  EXPECT_EQ(10000, grid.Model()->rowCount());
  ASSERT_TRUE(grid.SortingEnabled());
  grid.tvDBGrid->sortByColumn(0, Qt::AscendingOrder);
  EXPECT_EQ("1", StdStr(grid.tvDBGrid->model()->index(0, 0).data().toString()));
  QTest::keyClicks(grid.FilterEdit, "Name 999");
  // "Name 999" and "Name 9990" to "Name 9999".
  EXPECT_EQ(11, grid.tvDBGrid->model()->rowCount());

  grid.Release();
  EXPECT_FALSE(grid.Bound());
  EXPECT_EQ("Record Count", StdStr(grid.btnRecordCount->text()));
  EXPECT_FALSE(grid.SortingEnabled());
}

// A selected block goes to the clipboard as tab-separated lines, as the
// grid shows them (a sorted grid in its order); the second command puts the
// column names first. The keys reach the focused grid.
TEST(ResultGrid, ASelectedBlockIsCopiedAsTabSeparatedText) {
  TestApplication();
  auto data = std::make_unique<TClientDataSet>();
  data->AddFieldDef({"ID", ftInteger});
  data->AddFieldDef({"NAME", ftString, 20});
  data->AddFieldDef({"TOWN", ftString, 20});
  data->CreateDataSet();
  data->AppendRecord({Variant(3), Variant("Ann"), Variant("Leeds")});
  data->AppendRecord({Variant(1), Variant("Bob\tJr"), Variant("York")});
  data->AppendRecord({Variant(2), Variant("Cy \"C\""), Variant::Null()});
  const auto memo = Rows(1);
  TResultGrid grid;
  grid.resize(600, 400);
  grid.show();
  grid.Bind(data.get(), "Statement 1");
  QApplication::setActiveWindow(&grid);
  QTableView* view = grid.tvDBGrid;
  view->setFocus();
  auto select = [&](int top, int left, int bottom, int right) {
    view->selectionModel()->select(
        QItemSelection(view->model()->index(top, left), view->model()->index(bottom, right)),
        QItemSelectionModel::ClearAndSelect);
    view->selectionModel()->setCurrentIndex(view->model()->index(top, left), QItemSelectionModel::NoUpdate);
  };
  auto copied = [&](QKeyCombination key) {
    QApplication::clipboard()->clear();
    QTest::keyClick(QApplication::focusWidget(), key.key(), key.keyboardModifiers());
    return StdStr(QApplication::clipboard()->text());
  };
  ASSERT_EQ(view, QApplication::focusWidget());
  select(0, 0, 1, 1);
  EXPECT_EQ("3\tAnn\r\n1\t\"Bob\tJr\"", copied(Qt::CTRL | Qt::Key_C));
  select(1, 1, 2, 2);
  EXPECT_EQ("NAME\tTOWN\r\n\"Bob\tJr\"\tYork\r\n\"Cy \"\"C\"\"\"\t",
            copied(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  // Sorted by ID: the block is copied in the grid's order.
  QTest::mouseClick(grid.btnRecordCount, Qt::LeftButton);
  view->sortByColumn(0, Qt::AscendingOrder);
  view->setFocus();
  select(0, 0, 2, 0);
  EXPECT_EQ("ID\r\n1\r\n2\r\n3", copied(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  // A memo copies its text.
  grid.Bind(memo.get(), "Statement 2");
  view->setFocus();
  select(0, 0, 0, 2);
  EXPECT_EQ("1\tName 0\t\"line one\nline two\"", copied(Qt::CTRL | Qt::Key_C));
  grid.Bind(data.get(), "Statement 1");
  QTest::mouseClick(grid.btnRecordCount, Qt::LeftButton);
  view->sortByColumn(0, Qt::AscendingOrder);
  view->setFocus();
  // Cells apart: their rows and columns, the cells not chosen empty.
  view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
  view->selectionModel()->select(view->model()->index(2, 2), QItemSelectionModel::Select);
  EXPECT_EQ("1\t\r\n\tLeeds", copied(Qt::CTRL | Qt::Key_C));
}

// SQLite gives a column of an expression no declared type: the text of
// substr, || and CASE arrives as a memo, and shows as text; only binary
// values show "(BLOB)".
TEST(ResultGrid, ComputedTextShowsAsTextAndOnlyBinaryValuesAsBlob) {
  TestApplication();
  TTempDir folder;
  TDBConnectParams params;
  params.Database = folder.File("host.db");
  CreateSQLiteDatabase(params.Database);
  auto connection = CreateSQLiteConnection();
  connection->Connect(params);
  connection->ExecSQL("create table PATIENT (SURNAME varchar(20), FORENAME varchar(20), SEX char(1), "
                      "PHOTO blob, NOTES text)");
  connection->ExecSQL("insert into PATIENT values ('Smith', 'Ann', 'F', x'00FF10', 'seen twice')");
  auto statement = connection->OpenQuery(
      "select substr(SURNAME, 1, 3), FORENAME || ' ' || SURNAME, "
      "case SEX when 'F' then 'Female' else 'Male' end, NOTES, PHOTO, x'0102' from PATIENT");
  TClientDataSet rows;
  rows.LoadFromDataSet(*statement);
  TResultGrid grid;
  grid.Bind(&rows, "Statement 1");
  const std::vector<std::string> expected = {"Smi", "Ann Smith", "Female", "seen twice", "(BLOB)", "(BLOB)"};
  ASSERT_EQ(static_cast<int>(expected.size()), grid.Model()->columnCount());
  for (int column = 0; column < grid.Model()->columnCount(); ++column)
    EXPECT_EQ(expected[column], StdStr(grid.Model()->index(0, column).data().toString())) << column;
}

// Once the grid sorts, each caption keeps room for the sort indicator.
TEST(ResultGrid, TheSortIndicatorDoesNotCutACaption) {
  TestApplication();
  auto data = std::make_unique<TClientDataSet>();
  data->AddFieldDef({"PATIENT_IDENTIFIER", ftInteger});
  data->AddFieldDef({"X", ftString, 1});
  data->CreateDataSet();
  data->AppendRecord({Variant(1), Variant("a")});
  TResultGrid grid;
  grid.resize(600, 400);
  grid.show();
  grid.Bind(data.get(), "Statement 1");
  QTest::mouseClick(grid.btnRecordCount, Qt::LeftButton);
  QHeaderView* header = grid.tvDBGrid->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
  ASSERT_EQ(0, header->sortIndicatorSection());
  for (int column = 0; column < 2; ++column)
    EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << column;
}

TEST(ResultGrid, FormViewShowsBlobFieldsInAMemo) {
  TestApplication();
  auto data = Rows(3);
  TResultGrid grid;
  grid.Bind(data.get(), "Statement 1");
  auto* memo = grid.FormView->findChild<QPlainTextEdit*>("memoNOTES");
  ASSERT_NE(nullptr, memo);
  EXPECT_EQ("line one\nline two", StdStr(memo->toPlainText()));
  grid.Navigator->setValue(3);
  EXPECT_EQ(2, grid.FormRow());
  QList<QLineEdit*> edits = grid.FormView->findChildren<QLineEdit*>();
  bool found = false;
  for (QLineEdit* edit : edits)
    found = found || edit->text() == "Name 2";
  EXPECT_TRUE(found);
}
