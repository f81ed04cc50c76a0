// The chart designer driven headless on a grid output of labels: the refusal
// for an output that writes no workbook, a new chart's place and caption,
// pages closed until a range is plotted, plotting the grid's selection in
// columns or rows, the label and legend mappings, the note for each type a
// workbook shows as a flat stand-in, the series page's checks, and OK and
// Cancel.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "designer/output/uChartDlg.h"
#include "designer/output/uChartPreview.h"
#include "designer/output/uFormatCellDlg.h"
#include "engine/outputs/uOutputGridExcel.h"
#include "engine/outputs/uSSStyles.h"
#include "tests/designer/OutputDialogsTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/XlsxTestSupport.h"
#include "ui/uQtAdapt.h"

namespace {

// The tests drive the chart dialog over a small table that the fixture puts on a grid, with an
// unplotted chart object beside it. They act on the dialog's widgets and then look in two places:
// Working(), the definition being edited, and ChartObject->Chart, which changes when StoreSettings
// or OK runs. Plotting a range comes first, because the other pages stay shut until then.
// Shell().UpdateActions() must run before a test relies on a button or warning that follows from
// the last edit. Modal runs through ExecuteChartDlg need their WhenShown handler registered
// beforehand.
class ChartDlgTest : public OutputDialogsTest {
protected:
  void SetUp() override {
    OutputDialogsTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so this check keeps
    // the lines below from running on a half-built fixture.
    if (HasFatalFailure()) return;
    Grid->ExportToExcel = gekCOM;
    // Patients by age band and sex: headings in row 2, bands in column A.
    const std::vector<std::tuple<int, int, std::string>> cells = {
        {2, 2, "Men"}, {2, 3, "Women"}, {3, 1, "0-9"}, {3, 2, "4"},
        {3, 3, "5"},   {4, 1, "10-19"}, {4, 2, "6"},   {4, 3, "7"},
    };
    // AddLabel takes the row first and then the column, so {3, 2, "4"} lands in B3 and the table
    // fills A2:C4 with A2 left empty.
    for (const auto& [row, col, text] : cells)
      AddLabel(row, col, text);
    ChartObject = static_cast<TOutputChart*>(&Grid->OutputObjects.AddObject(odtChart, 6, 1, nullptr));
  }
  // The default rectangle is left, top, right, bottom: {1, 2, 3, 4} is columns A to C and rows 2
  // to 4. show() returns at once, so the test goes on with the open dialog. It has to be shown
  // because isVisible() is false for a child of a hidden window.
  std::unique_ptr<TChartDlg> Open(const TGridRect& selection = {1, 2, 3, 4}) {
    auto dialog = std::make_unique<TChartDlg>(Context(), *ChartObject, selection);
    dialog->show();
    return dialog;
  }
  // Plots the selection A2:C4 with series in columns.
  static void PlotSelection(TChartDlg& dialog) {
    QTest::mouseClick(dialog.btnRange, Qt::LeftButton);
    dialog.Shell().UpdateActions();
  }
  static std::vector<std::string> ListTexts(const QListWidget* list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i)
      texts.push_back(StdStr(list->item(i)->text()));
    return texts;
  }

  TOutputChart* ChartObject = nullptr;
};

TEST_F(ChartDlgTest, AnOutputThatWritesNoWorkbookIsRefused) {
  Grid->ExportToExcel = gekNotSet;
  EXPECT_FALSE(ExecuteChartDlg(nullptr, Context(), *ChartObject));
  EXPECT_EQ(
      std::vector<std::string>{"You must have created an Excel output before you can create \r\na chart"},
      Messages());
}

TEST_F(ChartDlgTest, ANewChartGoesAfterTheChartsOnTheSheet) {
  auto& other = static_cast<TOutputChart&>(Grid->OutputObjects.AddObject(odtChart, 30, 1, nullptr));
  // Index counts charts from 0 and the caption from 1: with 0 taken, the new chart gets 1 and is
  // announced as Chart 2.
  other.Chart.Index = 0;
  {
    auto dialog = Open();
    EXPECT_EQ("Creating Chart 2", StdStr(dialog->windowTitle()));
    EXPECT_EQ(1, dialog->Working().Index);
    EXPECT_EQ("Clustered column", StdStr(dialog->cbChartType->currentText()));
    EXPECT_FALSE(dialog->pnlProps->isEnabled());
  }
  EXPECT_EQ(-1, ChartObject->Chart.Index); // nothing stored without OK
  // With -1 the dialog was creating a chart; an index already set makes it an edit, and 0 is shown
  // as Chart 1.
  ChartObject->Chart.Index = 0;
  auto dialog = Open();
  EXPECT_EQ("Editing Chart 1", StdStr(dialog->windowTitle()));
}

TEST_F(ChartDlgTest, OtherPagesOpenOnlyOnceARangeIsPlotted) {
  auto dialog = Open();
  // Pages are numbered 0 to 3. A refused change puts page 0 back and adds one message, hence three
  // equal messages after the loop.
  for (int page = 1; page < 4; ++page) {
    dialog->RzPageControl1->setCurrentIndex(page);
    EXPECT_EQ(0, dialog->RzPageControl1->currentIndex()) << page;
  }
  EXPECT_EQ(std::vector<std::string>(3, "You cannot edit series until you have plotted the chart"),
            Messages());
  PlotSelection(*dialog);
  dialog->RzPageControl1->setCurrentIndex(3);
  EXPECT_EQ(3, dialog->RzPageControl1->currentIndex());
  EXPECT_EQ(3u, Messages().size());
}

TEST_F(ChartDlgTest, TheSelectionIsPlottedInColumnsOrRows) {
  auto dialog = Open();
  PlotSelection(*dialog);
  EXPECT_EQ("'Output 1'!$A$2:$C$4", StdStr(dialog->edtRange->text()));
  EXPECT_TRUE(dialog->pnlProps->isEnabled());
  EXPECT_EQ((std::vector<std::string>{"Men", "Women"}), ListTexts(dialog->lstSeries));
  const TksSSChartSeries& men = *dialog->Working().Series.GetItem(0);
  EXPECT_EQ("'Output 1'!$B$3:$B$4", men.ValueRange);
  EXPECT_EQ("'Output 1'!$A$3:$A$4", men.CategoryLabelsRange);
  // grab() renders the widget into a pixmap, which makes it paint now rather than at some later
  // event, so Drawn() reflects the current series. The label texts "5" and "7" in C3:C4 come out
  // as numbers.
  dialog->Preview->grab();
  ASSERT_EQ(2u, dialog->Preview->Drawn().size());
  EXPECT_EQ((std::vector<double>{5, 7}), dialog->Preview->Drawn()[1].Values);
  EXPECT_EQ((std::vector<std::string>{"0-9", "10-19"}), dialog->Preview->Drawn()[1].Categories);
  // Rows: the bands become the series; typed ranges are plotted on Return.
  QTest::mouseClick(dialog->radRows, Qt::LeftButton);
  EXPECT_EQ((std::vector<std::string>{"0-9", "10-19"}), ListTexts(dialog->lstSeries));
  // The typed range has no sheet name or dollar signs; both are added when it is stored. It also
  // holds no heading or label cell, so the one row becomes a series with the made-up name Series1.
  dialog->edtRange->setText("B3:C3");
  QTest::keyClick(dialog->edtRange, Qt::Key_Return);
  EXPECT_EQ((std::vector<std::string>{"Series1"}), ListTexts(dialog->lstSeries));
  EXPECT_EQ("'Output 1'!$B$3:$C$3", dialog->Working().Series.GetItem(0)->ValueRange);
  // Another sheet's range or no range at all is refused; the series stay.
  for (const char* typed : {"'Other'!$A$1:$B$2", "B3:"}) {
    dialog->edtRange->setText(typed);
    QTest::keyClick(dialog->edtRange, Qt::Key_Return);
  }
  EXPECT_EQ(2u, Messages().size());
  EXPECT_EQ(1, dialog->Working().Series.Count());
}

TEST_F(ChartDlgTest, LabelBoxesAndLegendPlacementsMapToTheStoredValues) {
  auto dialog = Open();
  PlotSelection(*dialog);
  dialog->RzPageControl1->setCurrentIndex(1);
  struct TLabels {
    bool Series, Category, Value, Percentage;
    int Type;
  };
  // Value outranks the other boxes: with percentage, or with series and category, the type is 2.
  // Category with percentage gives 5, series or category alone gives 4, and no box gives -4142.
  const TLabels labels[] = {
      {false, false, false, false, -4142}, {true, false, false, false, 4}, {false, true, false, false, 4},
      {false, true, false, true, 5},       {false, false, true, true, 2},  {true, true, true, false, 2},
  };
  for (const TLabels& c : labels) {
    dialog->chkSeries->setChecked(c.Series);
    dialog->chkCategory->setChecked(c.Category);
    dialog->chkValue->setChecked(c.Value);
    dialog->chkPercentage->setChecked(c.Percentage);
    const TksSSChart& chart = dialog->Working();
    EXPECT_EQ(c.Type, ChartDataLabelType(chart)) << c.Series << c.Category << c.Value << c.Percentage;
    EXPECT_EQ(
        (std::vector<int>{c.Series, c.Category, c.Value, c.Percentage}),
        (std::vector<int>{chart.labSeriesName, chart.labCategoryName, chart.labValue, chart.labPercentage}));
  }
  EXPECT_FALSE(dialog->grpLegendPos->isEnabled());
  // A QCheckBox reacts to clicks on its indicator and text, not on empty space beyond them, so the
  // click goes 4 pixels in at half height instead of the widget's centre.
  QTest::mouseClick(dialog->chkShowLegend, Qt::LeftButton, {},
                    QPoint(4, dialog->chkShowLegend->height() / 2));
  EXPECT_TRUE(dialog->grpLegendPos->isEnabled());
  const std::pair<const char*, int> placements[] = {{"Bottom", LegendBottom},
                                                    {"Corner", LegendCorner},
                                                    {"Top", LegendTop},
                                                    {"Right", LegendRight},
                                                    {"Left", LegendLeft}};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(placements[i].first, StdStr(dialog->radLegend[i]->text()));
    QTest::mouseClick(dialog->radLegend[i], Qt::LeftButton, {},
                      QPoint(4, dialog->radLegend[i]->height() / 2));
    EXPECT_EQ(placements[i].second, dialog->Working().LegendPosition) << placements[i].first;
  }
  dialog->edtTitle->setText("Patients by age");
  // The loop left series, category and value ticked. Clearing value and clicking percentage from a
  // known unticked state leaves series, category and percentage, from which the stored type 5
  // checked at the end follows.
  dialog->chkValue->setChecked(false);
  dialog->chkPercentage->setChecked(false);
  QTest::mouseClick(dialog->chkPercentage, Qt::LeftButton, {},
                    QPoint(4, dialog->chkPercentage->height() / 2));
  dialog->StoreSettings();
  const TksSSChart& stored = ChartObject->Chart;
  EXPECT_EQ(LegendLeft, stored.LegendPosition);
  EXPECT_EQ(1, stored.HasLegend);
  EXPECT_EQ("Patients by age", stored.Title);
  EXPECT_EQ(0, stored.Index);
  EXPECT_EQ(ChartTypeClusteredColumn, stored.ChartType);
  EXPECT_EQ(2, stored.Series.Count());
  EXPECT_EQ(5, ChartDataLabelType(stored));
}

TEST_F(ChartDlgTest, EachTypeAWorkbookCannotDrawNotesItsFlatStandIn) {
  const std::vector<std::string>& names = ChartDlgTypeNames();
  ASSERT_EQ(67u, names.size());
  // This name is listed twice, so the loop below goes through the entries by position; a search by
  // text would reach one of the two.
  EXPECT_EQ(2, std::count(names.begin(), names.end(), "Bar Stacked"));
  auto dialog = Open();
  PlotSelection(*dialog);
  int fallbacks = 0;
  for (int i = 0; i < dialog->cbChartType->count(); ++i) {
    const std::string name = StdStr(dialog->cbChartType->itemText(i));
    dialog->cbChartType->setCurrentIndex(i);
    const int type = dialog->Working().ChartType;
    EXPECT_EQ(TextToChartType(name), type) << name;
    TXlsxChartType flat = TXlsxChartType::Column;
    bool markers = false;
    const bool drawn = ExcelChartType(type, flat, markers);
    EXPECT_EQ(!drawn, dialog->lblTypeNote->isVisible()) << name;
    if (!drawn) ++fallbacks;
  }
  EXPECT_EQ(41, fallbacks); // 26 of the 67 entries are drawn as they are
  const std::pair<const char*, const char*> standIns[] = {
      {"3D Column", "Clustered column"},
      {"Cone Bar Stacked", "Bar Stacked"},
      {"3D Area Stacked 100", "Area Stacked 100"},
      {"3D Pie Exploded", "Pie"},
      {"Doughnut Exploded", "Doughnut"},
      {"Stock VOHLC", "LineMarkers"},
      {"Bubble 3D Effect", "XY Scatter"},
      {"Surface Wireframe", "Area"},
      {"3D Line", "Line"},
      {"Pyramid Col Stacked100", "Stacked Column 100"},
  };
  for (const auto& [name, standIn] : standIns) {
    Choose(dialog->cbChartType, name);
    EXPECT_EQ(std::string("Workbooks show this type as a flat \"") + standIn + "\" chart.",
              StdStr(dialog->lblTypeNote->text()))
        << name;
  }
  Choose(dialog->cbChartType, "Radar Filled");
  EXPECT_FALSE(dialog->lblTypeNote->isVisible());
}

TEST_F(ChartDlgTest, SeriesAreAddedAppliedAndRemovedOnlyWithValidRanges) {
  auto dialog = Open();
  PlotSelection(*dialog);
  // The warnings checked below sit on this page, and isVisible() is false for widgets on a tab
  // that is not current.
  dialog->RzPageControl1->setCurrentIndex(3);
  TChartDlg& d = *dialog;
  EXPECT_EQ("'Output 1'!$B$2", StdStr(d.edtName->text()));
  EXPECT_FALSE(d.lblInvalidCatLabels->isVisible());
  EXPECT_FALSE(d.btnApplySeries->isEnabled()); // nothing changed
  EXPECT_TRUE(d.btnAddSeries->isEnabled());
  EXPECT_TRUE(d.btnRemoveSeries->isEnabled());
  // Category labels left empty are no range of the sheet.
  d.edtCatLabels->clear();
  d.Shell().UpdateActions();
  EXPECT_TRUE(d.lblInvalidCatLabels->isVisible());
  EXPECT_FALSE(d.btnApplySeries->isEnabled());
  d.edtCatLabels->setText("'Output 1'!$A$3:$A$4");
  // Unlike edtRange, this box takes no short form: without the sheet name and dollar signs the
  // range is invalid.
  d.edtValues->setText("B3:B4");
  d.Shell().UpdateActions();
  EXPECT_TRUE(d.lblInvalidValues->isVisible());
  // One cell is a valid range. Male is no reference to a cell, so it is kept as a literal name and
  // the series loses its NameRange.
  d.edtValues->setText("'Output 1'!$B$3:$B$3");
  d.edtName->setText("Male");
  d.Shell().UpdateActions();
  EXPECT_FALSE(d.lblInvalidName->isVisible());
  ASSERT_TRUE(d.btnApplySeries->isEnabled());
  QTest::mouseClick(d.btnApplySeries, Qt::LeftButton);
  const TksSSChartSeries& men = *d.Working().Series.GetItem(0);
  EXPECT_EQ("Male", men.SeriesName);
  EXPECT_EQ("", men.NameRange);
  EXPECT_EQ("'Output 1'!$B$3:$B$3", men.ValueRange);
  EXPECT_EQ((std::vector<std::string>{"Male", "Women"}), ListTexts(d.lstSeries));
  // A new series: its entry waits until Apply adds it.
  d.Shell().UpdateActions();
  QTest::mouseClick(d.btnAddSeries, Qt::LeftButton);
  EXPECT_EQ((std::vector<std::string>{"Male", "Women", "New Series"}), ListTexts(d.lstSeries));
  d.Shell().UpdateActions();
  EXPECT_FALSE(d.btnAddSeries->isEnabled());
  // C2 holds Women, so the list ends up with two entries of that name; a series name need not be
  // unique.
  d.edtName->setText("'Output 1'!$C$2");
  d.edtValues->setText("'Output 1'!$C$3:$C$4");
  d.edtCatLabels->setText("'Output 1'!$A$3:$A$4");
  d.Shell().UpdateActions();
  ASSERT_TRUE(d.btnApplySeries->isEnabled());
  QTest::mouseClick(d.btnApplySeries, Qt::LeftButton);
  ASSERT_EQ(3, d.Working().Series.Count());
  EXPECT_EQ("'Output 1'!$C$2", d.Working().Series.GetItem(2)->NameRange);
  EXPECT_EQ((std::vector<std::string>{"Male", "Women", "Women"}), ListTexts(d.lstSeries));
  EXPECT_EQ(2, d.lstSeries->currentRow());
  d.Shell().UpdateActions();
  // Two of the three series go. The last one cannot be removed, so the button must be off after
  // that.
  QTest::mouseClick(d.btnRemoveSeries, Qt::LeftButton);
  QTest::mouseClick(d.btnRemoveSeries, Qt::LeftButton);
  d.Shell().UpdateActions();
  EXPECT_EQ(1, d.Working().Series.Count());
  EXPECT_FALSE(d.btnRemoveSeries->isEnabled());
}

TEST_F(ChartDlgTest, OKStoresTheDefinitionAndCancelLeavesIt) {
  int changes = 0;
  // Counts the query's change notices: Cancel must give none and OK exactly one.
  Query->OnChange = [&changes](TVexaQuery&) { ++changes; };
  // ExecuteChartDlg does not return until the dialog closes, so the steps are registered before
  // the call and have to end by closing it, here with Escape.
  WhenShown<TChartDlg>([](TChartDlg& dialog) {
    PlotSelection(dialog);
    Choose(dialog.cbChartType, "Pie");
    dialog.edWidth->setValue(320);
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  EXPECT_FALSE(ExecuteChartDlg(nullptr, Context(), *ChartObject, {1, 2, 3, 4}));
  EXPECT_EQ(0, ChartObject->Chart.Series.Count());
  EXPECT_EQ(-1, ChartObject->Chart.Index);
  EXPECT_EQ(0, changes);
  WhenShown<TChartDlg>([](TChartDlg& dialog) {
    PlotSelection(dialog);
    Choose(dialog.cbChartType, "Pie");
    dialog.edWidth->setValue(320);
    dialog.RzPageControl1->setCurrentIndex(2);
    QTest::mouseClick(dialog.chkColourAuto, Qt::LeftButton, {},
                      QPoint(4, dialog.chkColourAuto->height() / 2));
    dialog.cbColour->SetColour(0xCCFFFF);
    QTest::mouseClick(dialog.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  EXPECT_TRUE(ExecuteChartDlg(nullptr, Context(), *ChartObject, {1, 2, 3, 4}));
  const TksSSChart& stored = ChartObject->Chart;
  EXPECT_EQ(5, stored.ChartType);
  EXPECT_EQ(320, stored.Width);
  EXPECT_EQ(0xCCFFFF, stored.ChartAreaColour);
  EXPECT_EQ(0, stored.Index);
  ASSERT_EQ(2, stored.Series.Count());
  EXPECT_EQ("'Output 1'!$C$3:$C$4", stored.Series.GetItem(1)->ValueRange);
  // Series are numbered from 1, unlike the chart's own Index, which is 0 here.
  EXPECT_EQ(2, stored.Series.GetItem(1)->Index);
  EXPECT_EQ(1, changes);
}

// A chart made in the designer, written by the workbook writer, as an
// independent reader (openpyxl) finds it.
TEST_F(ChartDlgTest, AChartMadeInTheDesignerIsReadBackFromTheWorkbook) {
  TTempDir out;
  Session->Params->DefaultOutputPath = out.Path();
  // Renamed before plotting, so the ranges are built with 'Register' and match the sheet name the
  // script asks for.
  Grid->SetOutputName("Register");
  WhenShown<TChartDlg>([](TChartDlg& dialog) {
    PlotSelection(dialog);
    Choose(dialog.cbChartType, "Bar Clustered");
    dialog.RzPageControl1->setCurrentIndex(1);
    dialog.edtTitle->setText("Patients by age");
    dialog.chkShowLegend->setChecked(true);
    dialog.radLegend[4]->setChecked(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  ASSERT_TRUE(ExecuteChartDlg(nullptr, Context(), *ChartObject, {1, 2, 3, 4}));
  Query->SetCurrentOutput(Query->GetOutputs().IndexOf(Grid));
  Grid->Export(Grid->ExportToExcel);
  TTempDir dir;
  const std::string script = dir.File("chart.py");
  // Prints a line with the chart's kind, bar direction and legend place, then the title joined
  // from its text runs, then one line per series with its name, value and label ranges. Labels may
  // be stored as text or number references, so both are tried.
  WriteFileBytes(script, R"PY(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Register"]
for chart in ws._charts:
    print(chart.tagname, chart.barDir, chart.legend.position)
    print("".join(r.t for p in chart.title.tx.rich.p for r in (p.r or [])))
    for s in chart.series:
        print(s.tx.strRef.f, s.val.numRef.f, s.cat.strRef.f if s.cat.strRef else s.cat.numRef.f)
)PY");
  std::string output;
  // pclose runs when the pointer goes out of scope, if popen succeeded. Error output is merged in,
  // so a Python failure shows its text in the comparison below.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen(("/usr/bin/python3 '" + script + "' '" + Query->GetWorkbookPath() + "' 2>&1").c_str(), "r"),
      pclose);
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
    output += buffer;
  EXPECT_EQ("barChart bar l\n"
            "Patients by age\n"
            "'Register'!$B$2 'Register'!$B$3:$B$4 'Register'!$A$3:$A$4\n"
            "'Register'!$C$2 'Register'!$C$3:$C$4 'Register'!$A$3:$A$4\n",
            output);
}

} // namespace
