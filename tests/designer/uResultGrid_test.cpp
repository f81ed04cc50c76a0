// The result grid over a statement's in-memory rows: rows shown in batches
// as the grid scrolls, Record Count then sorting and filtering, and the form
// view with a BLOB field in a memo.

#include <gtest/gtest.h>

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
#include "shell/uQtAdapt.h"
#include "tests/shell/ShellTestSupport.h"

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
  EXPECT_EQ("(BLOB)", StdStr(grid.Model()->index(0, 2).data().toString()));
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
