// The output designer with its own dialogs plugged in: each editor the
// frame opens is the real dialog, and what the user does in it lands in the
// grid output and its view.

#include <gtest/gtest.h>

#include <QTreeWidget>

#include "tests/designer/OutputTestSupport.h"

using OutputWiringTest = OutputDesignerTest;

TEST_F(OutputWiringTest, AConditionalFormatMadeThroughTheDialogsShowsInTheGridsPreview) {
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID, SURNAME FROM PATIENT ORDER BY PATIENTID LIMIT 4"});
  ASSERT_TRUE(form);
  TQueryOutputGrid& grid = NewGrid(*form);
  TOutputFrame& frame = *Page(*form).OutputFrame1;
  {
    // Answering the drop's wizard with false leaves one object on the grid, which the count below
    // insists on. The braces end this answer's life before the format dialogs open.
    TWizardAnswer cancel(false);
    frame.DropItemAt(frame.DataNode("Statement 1"), 0, 0);
  }
  ASSERT_EQ(1, grid.OutputObjects.GetCount());
  // Cleared because the setup above may already have set it; the check further down then speaks
  // for the conditional format alone.
  form->Modified = false;
  AddConditionalFormatByDialogs(frame, 1, 0, "2", 0xCCFFFF);
  Settle(form);

  const TksSSConditionalFormats& formats = grid.OutputObjects.GetItem(0)->GetConditionalFormats();
  ASSERT_EQ(1, formats.Count()) << Messages();
  EXPECT_EQ(ccEqual, formats.GetItem(0)->Comparator);
  EXPECT_EQ("2", formats.GetItem(0)->Formula1);
  EXPECT_TRUE(form->Modified);
  // The row whose value is 2 is drawn bold on the chosen colour; the others not.
  TOutputGridModel& model = *frame.Sheet->Model();
  // Model rows count from 0 and the statement sorts by id, so row 1 holds patient 2. Asserting the
  // text first ties the font and colour checks to the matching row.
  ASSERT_EQ("2", model.CellText(1, 0).toStdString());
  EXPECT_TRUE(model.data(model.index(1, 0), Qt::FontRole).value<QFont>().bold());
  // The dialogs take colours with red in the lowest byte: 0xCCFFFF is blue CC, green FF, red FF,
  // hence the reversed order here.
  EXPECT_EQ(QColor(0xFF, 0xFF, 0xCC), model.data(model.index(1, 0), Qt::BackgroundRole).value<QColor>());
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(model.data(model.index(2, 0), Qt::FontRole).value<QFont>().bold());
}

TEST_F(OutputWiringTest, AChartMadeFromTheSelectionAppearsInThePlacedObjects) {
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID, SURNAME FROM PATIENT ORDER BY PATIENTID LIMIT 4"});
  ASSERT_TRUE(form);
  TQueryOutputGrid& grid = NewGrid(*form);
  // The name becomes the sheet prefix of the chart's range, 'Register'! below.
  grid.SetOutputName("Register");
  TOutputFrame& frame = *Page(*form).OutputFrame1;
  {
    TDatasetWizardChoice choice;
    choice.ApplyAutoFilter = false;
    TWizardAnswer ok(true, choice);
    frame.DropItemAt(frame.DataNode("Statement 1"), 0, 0);
  }
  // Refused while the output writes no workbook.
  grid.ExportToExcel = gekNotSet;
  // The rectangle is left, top, right, bottom from 0, so this is column A, rows 1 to 5.
  frame.Sheet->SelectRect({0, 0, 0, 4});
  frame.DropItemAt(frame.DataNode("Chart"), 0, 0);
  EXPECT_EQ("You must have created an Excel output before you can create \r\na chart",
            Session->Prompter.Entries.back().Message);
  // Counted after the refusal, as the baseline for the chart added below. The tree shows one child
  // per placed object.
  const int placed = grid.OutputObjects.GetCount();
  EXPECT_EQ(placed, frame.TreeOutputs->topLevelItem(0)->childCount());

  grid.ExportToExcel = gekCOM;
  EXPECT_EQ("'Register'!$A$1:$A$5", AddChartByDialog(frame, {0, 0, 0, 4}, "Patients"));
  ASSERT_EQ(placed + 1, grid.OutputObjects.GetCount()) << Messages();
  const auto* chart = dynamic_cast<const TOutputChart*>(grid.OutputObjects.Last());
  ASSERT_NE(nullptr, chart);
  // The selection A1:A5 became the range the one series is plotted from.
  ASSERT_EQ(1, chart->Chart.Series.Count());
  EXPECT_EQ("'Register'!$A$1:$A$5", chart->Chart.Series.GetItem(0)->ValueRange);
  QTreeWidgetItem* root = frame.TreeOutputs->topLevelItem(0);
  ASSERT_EQ(placed + 1, root->childCount());
  // Children count from 0, so index placed is the entry right after the earlier objects.
  EXPECT_EQ(chart->Chart.GetChartName(), root->child(placed)->text(0).toStdString());
}

TEST_F(OutputWiringTest, FormatCellsOpensTheFormatDialogAndColoursTheSelection) {
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID FROM PATIENT ORDER BY PATIENTID LIMIT 3"});
  ASSERT_TRUE(form);
  TQueryOutputGrid& grid = NewGrid(*form);
  TOutputFrame& frame = *Page(*form).OutputFrame1;
  {
    TWizardAnswer cancel(false);
    frame.DropItemAt(frame.DataNode("Statement 1"), 0, 0);
  }
  frame.Sheet->SelectRect({0, 0, 0, 0});
  // Set up before the command runs, because a modal dialog holds up the caller until it is closed.
  WhenModalIs<TDlgFormatCells>([](TDlgFormatCells& cells) {
    // Clicks near the left edge at half height, where the check mark is; a click on empty space
    // beside the text would not toggle it.
    QTest::mouseClick(cells.chkItalic, Qt::LeftButton, {}, QPoint(4, cells.chkItalic->height() / 2));
    cells.cmbFontColour->SetColour(0x0000FF);
    cells.RzColorCells->SetColour(0xCCFFCC);
    QTest::keyClick(&cells, Qt::Key_Return);
  });
  ASSERT_TRUE(Command(*form, "dxBarFormatCells"));
  const TOutputObject& object = *grid.OutputObjects.GetItem(0);
  EXPECT_EQ(0xCCFFCC, object.Colour);
  EXPECT_EQ(0x0000FF, object.Font.Colour);
  EXPECT_TRUE(object.Font.Italic);
  EXPECT_FALSE(object.Font.Bold);
  TOutputGridModel& model = *frame.Sheet->Model();
  // Only the top cell was selected, yet the third row is italic too: the format belongs to the
  // object that fills the column.
  EXPECT_TRUE(model.data(model.index(2, 0), Qt::FontRole).value<QFont>().italic());
}
