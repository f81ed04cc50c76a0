#pragma once
// The "Chart designer": edits the chart definition of a chart object of a
// grid output. Its pages (plot, labels, colour and font, series) write into
// a working copy of the definition, and a preview beside them draws the
// chart from the cells of the output's last run; OK copies the working
// definition into the object and links its series to the data sets whose
// ranges they use.
//
// Ranges are typed or taken from the selection of the output's grid view
// that the caller hands in (the wizard buttons beside the range fields).

#include <QDialog>
#include <memory>
#include <string>

#include "engine/outputs/uOutputGrid.h"
#include "ui/uShellWindow.h"

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QWidget;
class TChartPreview;
class TColourCombo;

// The stored type names the type list offers, sorted as the list shows them
// ("Bar Stacked" twice, as the design has it).
const std::vector<std::string>& ChartDlgTypeNames();

// The note shown under the type list: empty when the workbook writer draws
// the type, else the flat type that stands in for it.
std::string ChartTypeFallbackNote(int chartType);

// The workbook's data-label type for the four label boxes: -4142 none, 2
// value, 5 label and percentage, 4 label.
int ChartDataLabelType(const TksSSChart& chart);

class TChartDlg : public QDialog {
public:
  // selection: the grid view's selection when the dialog opened, 1-based
  // (all zero when nothing is selected).
  TChartDlg(const TShellContext& context, TOutputChart& chartObject, const TGridRect& selection,
            QWidget* parent = nullptr);
  ~TChartDlg() override;

  TShellWindow& Shell() { return FShell; }
  // The definition the pages edit; the object's one is untouched until OK.
  TksSSChart& Working() { return *FWorking; }
  // Copies the working definition into the object (OK).
  void StoreSettings();

  QTabWidget* RzPageControl1;
  // Plot chart
  QLineEdit* edtRange;
  QPushButton* btnRange;
  QRadioButton* radRows;
  QRadioButton* radCols;
  QWidget* pnlProps;
  QSpinBox* edLeft;
  QSpinBox* edWidth;
  QSpinBox* edTop;
  QSpinBox* edHeight;
  QComboBox* cbChartType;
  QLabel* lblTypeNote;
  // Labels
  QCheckBox* chkSeries;
  QCheckBox* chkCategory;
  QCheckBox* chkValue;
  QCheckBox* chkPercentage;
  QLineEdit* edtTitle;
  QLineEdit* edtCategory;
  QLineEdit* edtAxisTitle;
  QCheckBox* chkShowLegend;
  QWidget* grpLegendPos;
  QRadioButton* radLegend[5];
  // Colour and font
  QFontComboBox* cbFont;
  TColourCombo* cbColour;
  QCheckBox* chkColourAuto;
  QCheckBox* chkBorder;
  QCheckBox* chkShadow;
  TColourCombo* cbPlotColour;
  QCheckBox* chkPlotColorAuto;
  QCheckBox* chkPlotBorder;
  // Series
  QListWidget* lstSeries;
  QLineEdit* edtName;
  QLineEdit* edtValues;
  QLineEdit* edtCatLabels;
  QPushButton* btnName;
  QPushButton* btnValues;
  QPushButton* btnCatLabels;
  QLabel* lblInvalidName;
  QLabel* lblInvalidValues;
  QLabel* lblInvalidCatLabels;
  QPushButton* btnAddSeries;
  QPushButton* btnApplySeries;
  QPushButton* btnRemoveSeries;
  TChartPreview* Preview;

  // Plots the range of edtRange with series in rows or columns.
  void PlotRange();
  void AddSeries();
  void ApplySeries();
  void RemoveSeries();
  bool CanAddSeries() const;
  bool CanApplySeries() const;
  bool CanRemoveSeries() const;

private:
  void BuildPlotPage();
  void BuildLabelsPage();
  void BuildColoursPage();
  void BuildSeriesPage();
  void LoadChart();
  void FillSeriesList(int select);
  void ShowSeries();
  void UpdateInvalidMarks();
  void UpdateTypeNote();
  void UpdateControls();
  void ReadControls();
  bool PageChangeAllowed(int page);
  bool IsOwnRef(const std::string& text) const;
  std::string SelectionRef() const;

  TShellWindow FShell;
  TOutputChart& FChartObject;
  TQueryOutputGrid& FOutput;
  TGridRect FSelection;
  std::unique_ptr<TksSSChart> FWorking;
  bool FUpdating = false;
  bool FPendingNew = false;
  int FCurrentPage = 0;
};

// Opens the chart designer on the chart object; true when the object's
// definition was updated. Refused with a message when the grid output is
// not written to a workbook.
bool ExecuteChartDlg(QWidget* parent, const TShellContext& context, TOutputChart& chartObject,
                     const TGridRect& selection = {});
