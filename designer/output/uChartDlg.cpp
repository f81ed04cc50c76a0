/*
 * Edits a chart on a private working copy, FWorking, and copies it back to the chart object only
 * on OK. LoadChart fills the controls from the copy; afterwards a change in a control runs
 * ReadControls, which rereads the general settings into the copy and has the preview repainted.
 * Series are handled apart: their fields reach the copy only through ApplySeries, and PlotRange
 * sets up the series from a cell range. FUpdating marks changes made by the code itself, so that
 * their signals are not taken for user edits.
 */
#include "designer/output/uChartDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "designer/output/uChartPreview.h"
#include "designer/output/uFormatCellDlg.h"
#include "designer/output/uOutputDlgSupport.h"
#include "engine/outputs/uOutputGridExcel.h"
#include "engine/outputs/uSSStyles.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksParseData.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"

namespace {

// Indexed by tab position, so the order must match the order in which the constructor builds the
// pages.
const char* const PageHelp[] = {"Createinitialchart", "SetChartlabels", "SetChartcolourandfonts",
                                "EditChartseries"};
// LegendPosition is the index here plus one, so "Top" at index 2 is stored as 3. The names also
// end the radio buttons' object names.
const char* const LegendNames[] = {"Bottom", "Corner", "Top", "Right", "Left"};
const QString NewSeriesText = "New Series";

// The flat type the workbook writer draws in place of a type it cannot draw.
std::string FlatTypeName(TXlsxChartType type, bool markers) {
  using T = TXlsxChartType;
  // The names are spelled as in ChartDlgTypeNames, so the note names an entry the user can find in
  // the list. Only the three line types depend on markers; the scatter and radar types have
  // separate values for that.
  switch (type) {
  case T::Area:
    return "Area";
  case T::AreaStacked:
    return "Area Stacked";
  case T::AreaStacked100:
    return "Area Stacked 100";
  case T::Bar:
    return "Bar Clustered";
  case T::BarStacked:
    return "Bar Stacked";
  case T::BarStacked100:
    return "Bar Stacked 100";
  case T::Column:
    return "Clustered column";
  case T::ColumnStacked:
    return "Stacked Column";
  case T::ColumnStacked100:
    return "Stacked Column 100";
  case T::Doughnut:
    return "Doughnut";
  case T::Line:
    return markers ? "LineMarkers" : "Line";
  case T::LineStacked:
    return markers ? "LineMarkers Stacked" : "LineStacked";
  case T::LineStacked100:
    return markers ? "LineMarkers Stacked 100" : "LineStacked100";
  case T::Pie:
    return "Pie";
  case T::Scatter:
    return "XY Scatter";
  case T::ScatterStraight:
    return "XY Scatter Lines No Markers";
  case T::ScatterStraightMarkers:
    return "XY Scatter Lines";
  case T::ScatterSmooth:
    return "XY Scatter Smooth No Markers";
  case T::ScatterSmoothMarkers:
    return "XY Scatter Smooth";
  case T::Radar:
    return "Radar";
  case T::RadarMarkers:
    return "Radar Markers";
  case T::RadarFilled:
    return "Radar Filled";
  }
  // Reached only by a value without a case above.
  return "Clustered column";
}

QGroupBox* Group(const QString& title, QWidget* parent) {
  return new QGroupBox(title, parent);
}

// A page of the tabs, named and under its title: its column of groups.
QVBoxLayout* AddPage(QTabWidget* tabs, const char* name, const QString& title) {
  auto* page = new QWidget(tabs);
  page->setObjectName(name);
  tabs->addTab(page, title);
  return new QVBoxLayout(page);
}

// A group under its title at the end of the column: the grid of its fields.
QGridLayout* AddGridGroup(QBoxLayout* column, const QString& title) {
  // The parent comes from the column, so the column must already be installed in a widget;
  // otherwise the group would be created without a parent.
  auto* group = Group(title, column->parentWidget());
  column->addWidget(group);
  return new QGridLayout(group);
}

// The field and its label (whose mnemonic moves the focus to it) in a row of
// the grid, from column on; the field spans span columns.
void AddFieldRow(QGridLayout* grid, int row, int column, const QString& caption, QWidget* field,
                 int span = 1) {
  // The label takes one column and the field span columns after it. A field at column 0 with span
  // 2 fills columns 1 and 2, so the next free column is 3.
  auto* label = new QLabel(caption, grid->parentWidget());
  label->setBuddy(field);
  grid->addWidget(label, row, column);
  grid->addWidget(field, row, column + 1, 1, span);
}

QCheckBox* Box(const QString& caption, const char* name, QWidget* parent) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  return box;
}

QSpinBox* Spin(const char* name, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  // QSpinBox clamps what it is given, so a stored position outside 0 to 20000 is shown, and later
  // read back, as the nearer bound.
  spin->setRange(0, 20000);
  return spin;
}

QLabel* InvalidMark(QWidget* parent, const char* name) {
  auto* label = new QLabel("Invalid Range!", parent);
  label->setObjectName(name);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0xE0, 0x30, 0x30));
  label->setPalette(palette);
  // Keeps its place when hidden, so the fields do not jump.
  QSizePolicy policy = label->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  label->setSizePolicy(policy);
  return label;
}

// The series' name as the list shows it: its name, else its name cell's text.
std::string ListName(const TksSSChartSeries& series, const std::vector<TPreviewSeries>& drawn,
                     std::size_t index) {
  // A literal name wins, then the name read for the preview at the same position. Without either,
  // the number counts from one, so index 2 gives "Series3".
  if (!series.SeriesName.empty()) return series.SeriesName;
  if (index < drawn.size()) return drawn[index].Name;
  return "Series" + std::to_string(index + 1);
}

} // namespace

// These texts link the combo box to the chart type in both directions: LoadChart finds the entry
// by ChartTypeToText, and ReadControls passes the chosen text to TextToChartType. A spelling
// changed here alone breaks that match, and the chart then opens with no type selected.
const std::vector<std::string>& ChartDlgTypeNames() {
  static const std::vector<std::string> names = {"3D Area",
                                                 "3D Area Stacked",
                                                 "3D Area Stacked 100",
                                                 "3D Column",
                                                 "3D Column Stacked",
                                                 "3D Column Stacked 100",
                                                 "3D Line",
                                                 "3D Pie",
                                                 "3D Pie Exploded",
                                                 "Area",
                                                 "Area Stacked",
                                                 "Area Stacked 100",
                                                 "Bar Clustered",
                                                 "Bar Of Pie",
                                                 "Bar Stacked",
                                                 "Bar Stacked",
                                                 "Bar Stacked 100",
                                                 "Bubble 3D Effect",
                                                 "Clustered",
                                                 "Clustered column",
                                                 "Cone Bar Clustered",
                                                 "Cone Bar Stacked",
                                                 "Cone Bar Stacked100",
                                                 "Cone Col",
                                                 "Cone Col Clustered",
                                                 "Cone Col Stacked",
                                                 "Cone Col Stacked100",
                                                 "Cylinder Bar Clustered",
                                                 "Cylinder Bar Stacked",
                                                 "Cylinder Bar Stacked100",
                                                 "Cylinder Col",
                                                 "Cylinder Col Clustered",
                                                 "Cylinder Col Stacked",
                                                 "Cylinder Col Stacked100",
                                                 "Doughnut",
                                                 "Doughnut Exploded",
                                                 "Line",
                                                 "LineMarkers",
                                                 "LineMarkers Stacked",
                                                 "LineMarkers Stacked 100",
                                                 "LineStacked",
                                                 "LineStacked100",
                                                 "Pie",
                                                 "Pie Exploded",
                                                 "Pie Of Pie",
                                                 "Pyramid Bar Clustered",
                                                 "Pyramid Bar Stacked",
                                                 "Pyramid Bar Stacked 100",
                                                 "Pyramid Col",
                                                 "Pyramid Col Clustered",
                                                 "Pyramid Col Stacked",
                                                 "Pyramid Col Stacked100",
                                                 "Radar",
                                                 "Radar Filled",
                                                 "Radar Markers",
                                                 "Stacked Column",
                                                 "Stacked Column 100",
                                                 "Stock HLC",
                                                 "Stock VOHLC",
                                                 "Surface Top View",
                                                 "Surface Top View Wireframe",
                                                 "Surface Wireframe",
                                                 "XY Scatter",
                                                 "XY Scatter Lines",
                                                 "XY Scatter Lines No Markers",
                                                 "XY Scatter Smooth",
                                                 "XY Scatter Smooth No Markers"};
  return names;
}

std::string ChartTypeFallbackNote(int chartType) {
  TXlsxChartType type = TXlsxChartType::Column;
  bool markers = false;
  // True means that the workbook can draw the type itself, so no note is needed. Otherwise type
  // and markers describe the replacement: Column gives a note naming a flat "Clustered column"
  // chart.
  if (ExcelChartType(chartType, type, markers)) return {};
  return "Workbooks show this type as a flat \"" + FlatTypeName(type, markers) + "\" chart.";
}

// Reduces the four label switches to one number, with value ahead of percentage: a chart with both
// on gives 2. Labels that show neither, such as the series name alone, give 4.
int ChartDataLabelType(const TksSSChart& chart) {
  if (!chart.HasDataLabels()) return -4142;
  if (chart.labValue) return 2;
  if (chart.labPercentage) return 5;
  return 4;
}

// The owner is dereferenced in the initialiser list, so the chart object must belong to an output
// grid. ExecuteChartDlg checks this before it creates the dialog.
TChartDlg::TChartDlg(const TShellContext& context, TOutputChart& chartObject, const TGridRect& selection,
                     QWidget* parent)
    : QDialog(parent), FShell(*this, context), FChartObject(chartObject), FOutput(*chartObject.GetOwner()),
      FSelection(selection), FWorking(std::make_unique<TksSSChart>()) {
  setObjectName("ChartDlg");
  setWindowTitle("Chart designer");
  FShell.StateSection = "ChartDlg";
  // Stays on until the controls are built and loaded. Without it, the first control filled would
  // trigger ReadControls, which would copy the still empty controls over the working copy.
  FUpdating = true;
  FWorking->Assign(chartObject.Chart);

  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  RzPageControl1 = new QTabWidget(splitter);
  RzPageControl1->setObjectName("RzPageControl1");
  // The order of these four calls fixes the tab numbers used elsewhere: page 0 is the one open
  // without series, page 3 reloads the series fields, and PageHelp follows the same order.
  BuildPlotPage();
  BuildLabelsPage();
  BuildColoursPage();
  BuildSeriesPage();
  // The preview is given the working copy, not the stored chart, so edits can be seen before OK.
  // Cell texts and range checks come from the output through the two callbacks.
  Preview = new TChartPreview(
      *FWorking, [this](int col, int row) { return FOutput.OutputObjects.GetCellText(col, row); },
      [this](const std::string& ref) { return FOutput.IsOwnRangeRef(ref); }, splitter);
  splitter->addWidget(RzPageControl1);
  splitter->addWidget(Preview);
  // Extra width goes to the preview, while the tabs keep theirs.
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 1);

  // StoreSettings cannot refuse, so OK closes the dialog every time.
  const TDialogButtons buttons = AddDialogButtons(*this, FShell, *layout, "OK", "", [this] {
    StoreSettings();
    accept();
  });
  auto* help = new QPushButton("&Help", this);
  help->setObjectName("btnHelp");
  // Help joins the button box that holds OK, so the platform's button order applies to it too.
  if (auto* box = qobject_cast<QDialogButtonBox*>(buttons.OK->parentWidget()))
    box->addButton(help, QDialogButtonBox::HelpRole);
  // The page is read when the topic is asked for, so help follows the current tab. The clamp keeps
  // the index inside PageHelp even when there is no current page, which Qt reports as -1.
  FShell.BindHelp(help,
                  [this] { return std::string(PageHelp[std::clamp(RzPageControl1->currentIndex(), 0, 3)]); });

  // Each command pairs an action with the test that enables it. The actions repeat that test
  // themselves, so they do nothing if they are called while disabled.
  FShell.AddCommands({
      {.Name = "ActAddSeries",
       .Caption = "&Add",
       .Run = [this] { AddSeries(); },
       .Enabled = [this](std::string&) { return CanAddSeries(); }},
      {.Name = "ActApplySeries",
       .Caption = "Apply",
       .Run = [this] { ApplySeries(); },
       .Enabled = [this](std::string&) { return CanApplySeries(); }},
      {.Name = "ActRemoveSeries",
       .Caption = "Remove",
       .Run = [this] { RemoveSeries(); },
       .Enabled = [this](std::string&) { return CanRemoveSeries(); }},
  });
  FShell.BindButton(btnAddSeries, "ActAddSeries");
  FShell.BindButton(btnApplySeries, "ActApplySeries");
  FShell.BindButton(btnRemoveSeries, "ActRemoveSeries");
  LoadChart();
  // Connected after LoadChart, once the tabs are in place. The tab has already changed when this
  // signal arrives, so a refusal has to switch back; the flag stops that second change from being
  // handled again.
  connect(RzPageControl1, &QTabWidget::currentChanged, this, [this](int page) {
    if (FUpdating) return;
    if (!PageChangeAllowed(page)) {
      FUpdating = true;
      RzPageControl1->setCurrentIndex(0);
      FUpdating = false;
      return;
    }
    FCurrentPage = page;
    // The fields are reloaded from the working copy on each visit, so text typed earlier but not
    // applied is dropped.
    if (page == 3) ShowSeries();
  });
  FUpdating = false;
  // Nothing has set the enabled states so far, because the guarded handlers did not run during
  // loading.
  UpdateControls();
}

TChartDlg::~TChartDlg() = default;

void TChartDlg::BuildPlotPage() {
  QVBoxLayout* layout = AddPage(RzPageControl1, "tabChart", "Plot chart");
  QWidget* page = layout->parentWidget();
  QGridLayout* rangeLayout = AddGridGroup(layout, "Range to chart");
  QWidget* rangeGroup = rangeLayout->parentWidget();
  edtRange = new QLineEdit(rangeGroup);
  edtRange->setObjectName("edtRange");
  edtRange->setPlaceholderText("B2:D10");
  btnRange = new QPushButton("Selection", rangeGroup);
  btnRange->setObjectName("btnRange");
  btnRange->setToolTip("Select range from chart");
  AddFieldRow(rangeLayout, 0, 0, "&Data range", edtRange);
  rangeLayout->addWidget(btnRange, 0, 2);
  auto* hint = new QLabel("Type the range you would like charting, or select it in the output grid and click "
                          "the selection button.",
                          rangeGroup);
  hint->setWordWrap(true);
  rangeLayout->addWidget(hint, 1, 0, 1, 3);
  auto* seriesIn = new QHBoxLayout;
  seriesIn->addWidget(new QLabel("Series in:", rangeGroup));
  radRows = new QRadioButton("&Rows", rangeGroup);
  radRows->setObjectName("radRows");
  radCols = new QRadioButton("&Columns", rangeGroup);
  radCols->setObjectName("radCols");
  // Checked before the toggled signal is connected, so the default does not start a plot.
  radCols->setChecked(true);
  seriesIn->addWidget(radRows);
  seriesIn->addWidget(radCols);
  seriesIn->addStretch();
  rangeLayout->addLayout(seriesIn, 2, 0, 1, 3);
  rangeLayout->setColumnStretch(1, 1);

  // Position and appearance share one panel so that UpdateControls can disable them together while
  // there is nothing to chart.
  pnlProps = new QWidget(page);
  pnlProps->setObjectName("pnlProps");
  auto* props = new QVBoxLayout(pnlProps);
  props->setContentsMargins(0, 0, 0, 0);
  QGridLayout* placeLayout = AddGridGroup(props, "Dimensions and position");
  QWidget* place = placeLayout->parentWidget();
  edLeft = Spin("edLeft", place);
  edWidth = Spin("edWidth", place);
  edTop = Spin("edTop", place);
  edHeight = Spin("edHeight", place);
  const std::pair<const char*, QSpinBox*> fields[] = {
      {"&Left", edLeft}, {"&Width", edWidth}, {"T&op", edTop}, {"Hei&ght", edHeight}};
  // Two label and field pairs go in each row: item 3, the height, lands in row 1 with its label in
  // column 2 and its field in column 3.
  for (int i = 0; i < 4; ++i)
    AddFieldRow(placeLayout, i / 2, (i % 2) * 2, fields[i].first, fields[i].second);
  auto* placeHint =
      new QLabel("You can set the position and size of the chart within the worksheet by setting the "
                 "values in these fields (points).",
                 place);
  placeHint->setWordWrap(true);
  placeLayout->addWidget(placeHint, 2, 0, 1, 4);
  auto* look = Group("Chart appearance", pnlProps);
  auto* lookLayout = new QFormLayout(look);
  cbChartType = new QComboBox(look);
  cbChartType->setObjectName("cbChartType");
  for (const std::string& name : ChartDlgTypeNames())
    cbChartType->addItem(QStr(name));
  cbChartType->setMaxVisibleItems(20);
  lookLayout->addRow("Chart &Type", cbChartType);
  lblTypeNote = new QLabel(look);
  lblTypeNote->setObjectName("lblTypeNote");
  lblTypeNote->setWordWrap(true);
  lookLayout->addRow(lblTypeNote);
  props->addWidget(look);
  layout->addWidget(pnlProps);
  layout->addStretch();

  // Takes over the grid selection and plots at once; without a selection the typed range is kept.
  connect(btnRange, &QPushButton::clicked, this, [this] {
    const std::string ref = SelectionRef();
    if (ref.empty()) return;
    edtRange->setText(QStr(ref));
    PlotRange();
  });
  connect(edtRange, &QLineEdit::returnPressed, this, [this] { PlotRange(); });
  // Typing only refreshes the enabled states. The range is plotted on Enter, by the selection
  // button or when the direction changes.
  connect(edtRange, &QLineEdit::textChanged, this, [this] { UpdateControls(); });
  // The two radio buttons exclude each other, so watching one catches a change in either
  // direction. An empty range is left alone, since plotting it would only raise an error message.
  connect(radCols, &QRadioButton::toggled, this, [this] {
    if (!FUpdating && !edtRange->text().isEmpty()) PlotRange();
  });
  for (QSpinBox* spin : {edLeft, edWidth, edTop, edHeight})
    connect(spin, &QSpinBox::valueChanged, this, [this] { ReadControls(); });
  connect(cbChartType, &QComboBox::currentIndexChanged, this, [this] { ReadControls(); });
}

void TChartDlg::BuildLabelsPage() {
  QVBoxLayout* layout = AddPage(RzPageControl1, "tabLabels", "Labels");
  QWidget* page = layout->parentWidget();
  QGridLayout* containsLayout = AddGridGroup(layout, "Label Contains");
  QWidget* contains = containsLayout->parentWidget();
  chkSeries = Box("&Series name", "chkSeries", contains);
  chkCategory = Box("Cate&gory name", "chkCategory", contains);
  chkValue = Box("&Value", "chkValue", contains);
  chkPercentage = Box("&Percentage", "chkPercentage", contains);
  containsLayout->addWidget(chkSeries, 0, 0);
  containsLayout->addWidget(chkCategory, 0, 1);
  containsLayout->addWidget(chkValue, 1, 0);
  containsLayout->addWidget(chkPercentage, 1, 1);
  auto* titles = Group("Titles", page);
  auto* titlesLayout = new QFormLayout(titles);
  edtTitle = new QLineEdit(titles);
  edtTitle->setObjectName("edtTitle");
  edtCategory = new QLineEdit(titles);
  edtCategory->setObjectName("edtCategory");
  edtAxisTitle = new QLineEdit(titles);
  edtAxisTitle->setObjectName("edtAxisTitle");
  titlesLayout->addRow("&Title", edtTitle);
  titlesLayout->addRow("Category (&X) axis", edtCategory);
  titlesLayout->addRow("Value (&Y) axis", edtAxisTitle);
  layout->addWidget(titles);
  auto* legend = Group("Legend", page);
  auto* legendLayout = new QVBoxLayout(legend);
  chkShowLegend = Box("Show &legend", "chkShowLegend", legend);
  legendLayout->addWidget(chkShowLegend);
  auto* placement = Group("Placement ", legend);
  placement->setObjectName("grpLegendPos");
  grpLegendPos = placement;
  auto* placementLayout = new QGridLayout(placement);
  auto* radios = new QButtonGroup(this);
  // Three buttons go in a row, so the fifth, at index 4, lands in row 1, column 1. The button ids
  // are these indexes.
  for (int i = 0; i < 5; ++i) {
    radLegend[i] = new QRadioButton(LegendNames[i], placement);
    radLegend[i]->setObjectName(QString("radLegend") + LegendNames[i]);
    radios->addButton(radLegend[i], i);
    placementLayout->addWidget(radLegend[i], i / 3, i % 3);
  }
  legendLayout->addWidget(placement);
  layout->addWidget(legend);
  layout->addStretch();
  for (QCheckBox* box : {chkSeries, chkCategory, chkValue, chkPercentage, chkShowLegend})
    connect(box, &QCheckBox::toggled, this, [this] { ReadControls(); });
  for (QLineEdit* edit : {edtTitle, edtCategory, edtAxisTitle})
    connect(edit, &QLineEdit::textChanged, this, [this] { ReadControls(); });
  // A change of placement toggles two buttons, one off and one on. Reacting only to the one
  // switched on reads the controls once, after the new choice is in place.
  connect(radios, &QButtonGroup::idToggled, this, [this](int, bool on) {
    if (on) ReadControls();
  });
}

void TChartDlg::BuildColoursPage() {
  QVBoxLayout* layout = AddPage(RzPageControl1, "tabColours", "Colour and font");
  QGridLayout* chartLayout = AddGridGroup(layout, "Chart area");
  QWidget* chartArea = chartLayout->parentWidget();
  cbFont = new QFontComboBox(chartArea);
  cbFont->setObjectName("cbFont");
  // Editable so that a font name that is not installed here can still be shown and kept.
  cbFont->setEditable(true);
  cbColour = new TColourCombo(QString(), chartArea);
  cbColour->setObjectName("cbColour");
  chkColourAuto = Box("&Automatic", "chkColourAuto", chartArea);
  chkBorder = Box("&Border", "chkBorder", chartArea);
  chkShadow = Box("&Shadow", "chkShadow", chartArea);
  AddFieldRow(chartLayout, 0, 0, "&Font", cbFont, 2);
  AddFieldRow(chartLayout, 1, 0, "&Colour", cbColour);
  chartLayout->addWidget(chkColourAuto, 1, 2);
  chartLayout->addWidget(chkBorder, 2, 1);
  chartLayout->addWidget(chkShadow, 2, 2);
  chartLayout->setColumnStretch(1, 1);
  QGridLayout* plotLayout = AddGridGroup(layout, "Plot area");
  QWidget* plotArea = plotLayout->parentWidget();
  cbPlotColour = new TColourCombo(QString(), plotArea);
  cbPlotColour->setObjectName("cbPlotColour");
  cbPlotColour->setToolTip("set plot area colour");
  chkPlotColorAuto = Box("A&utomatic", "chkPlotColorAuto", plotArea);
  chkPlotBorder = Box("B&order", "chkPlotBorder", plotArea);
  AddFieldRow(plotLayout, 0, 0, "Co&lour", cbPlotColour);
  plotLayout->addWidget(chkPlotColorAuto, 0, 2);
  plotLayout->addWidget(chkPlotBorder, 1, 1);
  plotLayout->setColumnStretch(1, 1);
  layout->addStretch();
  connect(cbFont, &QComboBox::currentTextChanged, this, [this] { ReadControls(); });
  for (TColourCombo* combo : {cbColour, cbPlotColour})
    connect(combo, &QComboBox::currentIndexChanged, this, [this] { ReadControls(); });
  for (QCheckBox* box : {chkColourAuto, chkBorder, chkShadow, chkPlotColorAuto, chkPlotBorder})
    connect(box, &QCheckBox::toggled, this, [this] { ReadControls(); });
}

void TChartDlg::BuildSeriesPage() {
  QVBoxLayout* layout = AddPage(RzPageControl1, "tabSeries", "Series");
  QGridLayout* grid = AddGridGroup(layout, "Series");
  QWidget* group = grid->parentWidget();
  lstSeries = new QListWidget(group);
  lstSeries->setObjectName("lstSeries");
  lstSeries->setAccessibleName("Series");
  // The list stands beside four rows: the three fields below and the row of buttons.
  grid->addWidget(lstSeries, 0, 0, 4, 1);
  // Builds one row of the page and stores the new widgets in the members passed in. The edit,
  // button and mark parameters are references to pointers, so the members are set when the call
  // returns.
  auto field = [&](int row, const char* caption, QLineEdit*& edit, const char* editName, QPushButton*& button,
                   QLabel*& mark, const char* markName) {
    edit = new QLineEdit(group);
    edit->setObjectName(editName);
    button = new QPushButton("Selection", group);
    button->setToolTip("Copy range from the grid selection");
    mark = InvalidMark(group, markName);
    AddFieldRow(grid, row, 1, caption, edit);
    grid->addWidget(button, row, 3);
    grid->addWidget(mark, row, 4);
    // The edit is captured by value, so the handler holds its own pointer and does not depend on
    // the helper's parameter after the call.
    connect(button, &QPushButton::clicked, this, [this, edit] {
      const std::string ref = SelectionRef();
      if (!ref.empty()) edit->setText(QStr(ref));
    });
    // Typing only refreshes the marks; the working copy changes when the series is applied.
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdateInvalidMarks(); });
  };
  field(0, "&Name:", edtName, "edtName", btnName, lblInvalidName, "lblInvalidName");
  field(1, "&Values:", edtValues, "edtValues", btnValues, lblInvalidValues, "lblInvalidValues");
  field(2, "Category &Labels:", edtCatLabels, "edtCatLabels", btnCatLabels, lblInvalidCatLabels,
        "lblInvalidCatLabels");
  auto* buttons = new QHBoxLayout;
  btnAddSeries = new QPushButton("&Add", group);
  btnAddSeries->setObjectName("btnAddSeries");
  btnAddSeries->setToolTip("Add a series");
  btnApplySeries = new QPushButton("A&pply", group);
  btnApplySeries->setObjectName("btnApplySeries");
  btnApplySeries->setToolTip("Apply series");
  btnRemoveSeries = new QPushButton("&Remove", group);
  btnRemoveSeries->setObjectName("btnRemoveSeries");
  btnRemoveSeries->setToolTip("Remove series");
  buttons->addWidget(btnAddSeries);
  buttons->addWidget(btnApplySeries);
  buttons->addWidget(btnRemoveSeries);
  buttons->addStretch();
  grid->addLayout(buttons, 3, 1, 1, 4, Qt::AlignTop);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(2, 2);
  layout->addStretch();
  // Filling the list also moves its current row, so those changes are ignored and FillSeriesList
  // calls ShowSeries itself.
  connect(lstSeries, &QListWidget::currentRowChanged, this, [this] {
    if (!FUpdating) ShowSeries();
  });
}

// Gives the grid selection as an absolute reference with the sheet name in front, or an empty text
// when there is no selection. Columns and rows count from 1, so a smaller left or top means that
// nothing is selected.
std::string TChartDlg::SelectionRef() const {
  if (FSelection.Left < 1 || FSelection.Top < 1) return {};
  auto cell = [](int col, int row) { return "$" + ColumnToLetters(col, false) + "$" + std::to_string(row); };
  std::string ref = FOutput.GetSheetRefName() + "!" + cell(FSelection.Left, FSelection.Top);
  // A right or bottom edge before the start is taken as the start itself. Left 2, Top 3 with Right
  // 0 and Bottom 0 is therefore a single cell, written without a colon.
  const int right = std::max(FSelection.Left, FSelection.Right),
            bottom = std::max(FSelection.Top, FSelection.Bottom);
  if (right != FSelection.Left || bottom != FSelection.Top) ref += ":" + cell(right, bottom);
  return ref;
}

bool TChartDlg::IsOwnRef(const std::string& text) const {
  return FOutput.IsOwnRangeRef(text);
}

// Copies the working chart into the controls. FUpdating must be on during the call, as the
// controls are filled one by one and a ReadControls in between would overwrite settings not yet
// shown.
void TChartDlg::LoadChart() {
  TksSSChart& chart = *FWorking;
  edtTitle->setText(QStr(chart.Title));
  edtCategory->setText(QStr(chart.CategoryTitle));
  edtAxisTitle->setText(QStr(chart.AxisTitle));
  edLeft->setValue(chart.Left);
  edWidth->setValue(chart.Width);
  edTop->setValue(chart.Top);
  edHeight->setValue(chart.Height);
  chkSeries->setChecked(chart.labSeriesName);
  chkCategory->setChecked(chart.labCategoryName);
  chkValue->setChecked(chart.labValue);
  chkPercentage->setChecked(chart.labPercentage);
  // An empty font name is shown as Arial, and the next ReadControls stores that name in the
  // working copy.
  cbFont->setEditText(chart.ChartAreaFontName.empty() ? QString("Arial") : QStr(chart.ChartAreaFontName));
  // A chart never coloured (0) shows the workbook's own colours, as automatic does.
  const bool chartAuto = chart.ChartAreaColour == -1 || chart.ChartAreaColour == 0;
  chkColourAuto->setChecked(chartAuto);
  // White is only what the disabled picker shows while the colour is automatic. It becomes the
  // chart's colour if the user clears Automatic without picking another.
  cbColour->SetColour(chartAuto ? 0xFFFFFF : chart.ChartAreaColour);
  chkBorder->setChecked(chart.ChartAreaBorder);
  chkShadow->setChecked(chart.ChartAreaShadow);
  const bool plotAuto = chart.PlotAreaColour == -1 || chart.PlotAreaColour == 0;
  chkPlotColorAuto->setChecked(plotAuto);
  cbPlotColour->SetColour(plotAuto ? 0xFFFFFF : chart.PlotAreaColour);
  chkPlotBorder->setChecked(chart.PlotAreaBorder);
  chkShowLegend->setChecked(chart.HasLegend);
  // A position outside 1 to 5 checks no button, and ReadControls then leaves the stored value as
  // it is.
  if (chart.LegendPosition >= 1 && chart.LegendPosition <= 5)
    radLegend[chart.LegendPosition - 1]->setChecked(true);

  // A negative index marks a chart that has not been placed yet.
  if (chart.Index < 0) {
    // A new chart goes after the charts already on the output's sheet.
    int charts = 0;
    // Counts the other charts that already have an index, leaving out this one and any not yet
    // placed. With two such charts the new one gets index 2.
    for (const TOutputObject& object : FOutput.OutputObjects)
      if (&object != &FChartObject && object.DataType == odtChart &&
          static_cast<const TOutputChart&>(object).Chart.Index >= 0)
        ++charts;
    // Only the working copy gets the index, so after Cancel the stored chart still counts as new.
    chart.Index = charts;
    // A new chart starts as the workbook's own default, a clustered column chart.
    if (ChartTypeToText(chart.ChartType) == "Unknown") chart.ChartType = ChartTypeClusteredColumn;
    setWindowTitle(QStr("Creating " + chart.GetChartName()));
  } else {
    setWindowTitle(QStr("Editing " + chart.GetChartName()));
  }
  FillSeriesList(0);
  // Comes after the default type is settled above. A type whose text is not in the list leaves the
  // combo box without a selection, and ReadControls then keeps the type unchanged.
  cbChartType->setCurrentIndex(cbChartType->findText(QStr(ChartTypeToText(chart.ChartType))));
  UpdateTypeNote();
}

// Rereads every general setting whichever control changed, so one handler serves them all. The
// series fields are not part of it; they wait for ApplySeries.
void TChartDlg::ReadControls() {
  if (FUpdating) return;
  TksSSChart& chart = *FWorking;
  chart.Title = StdStr(edtTitle->text());
  chart.CategoryTitle = StdStr(edtCategory->text());
  chart.AxisTitle = StdStr(edtAxisTitle->text());
  chart.Left = edLeft->value();
  chart.Width = edWidth->value();
  chart.Top = edTop->value();
  chart.Height = edHeight->value();
  // Without a selected entry the type stays, so a type the list does not offer survives the edit.
  if (cbChartType->currentIndex() >= 0) chart.ChartType = TextToChartType(StdStr(cbChartType->currentText()));
  chart.labSeriesName = chkSeries->isChecked();
  chart.labCategoryName = chkCategory->isChecked();
  chart.labValue = chkValue->isChecked();
  chart.labPercentage = chkPercentage->isChecked();
  chart.HasLegend = chkShowLegend->isChecked();
  for (int i = 0; i < 5; ++i)
    if (radLegend[i]->isChecked()) chart.LegendPosition = i + 1;
  chart.ChartAreaFontName = StdStr(cbFont->currentText());
  // A colour left automatic keeps what the definition held (never coloured or automatic).
  if (chkColourAuto->isChecked()) {
    // A colour of 0 stays 0, and another one becomes -1; LoadChart shows both as automatic.
    if (chart.ChartAreaColour != 0) chart.ChartAreaColour = -1;
  } else {
    chart.ChartAreaColour = cbColour->Colour();
  }
  chart.ChartAreaBorder = chkBorder->isChecked();
  chart.ChartAreaShadow = chkShadow->isChecked();
  if (chkPlotColorAuto->isChecked()) {
    if (chart.PlotAreaColour != 0) chart.PlotAreaColour = -1;
  } else {
    chart.PlotAreaColour = cbPlotColour->Colour();
  }
  chart.PlotAreaBorder = chkPlotBorder->isChecked();
  UpdateTypeNote();
  // Comes last because it repaints the preview, which must see the values just stored.
  UpdateControls();
}

void TChartDlg::UpdateTypeNote() {
  const std::string note = ChartTypeFallbackNote(FWorking->ChartType);
  lblTypeNote->setText(QStr(note));
  // Hidden when there is nothing to say, so that the form does not keep an empty row.
  lblTypeNote->setVisible(!note.empty());
}

void TChartDlg::UpdateControls() {
  // Position and type open up as soon as a range is typed, or when the chart already has series.
  pnlProps->setEnabled(!edtRange->text().isEmpty() || FWorking->Series.Count() > 0);
  grpLegendPos->setEnabled(chkShowLegend->isChecked());
  cbColour->setEnabled(!chkColourAuto->isChecked());
  cbPlotColour->setEnabled(!chkPlotColorAuto->isChecked());
  // The same condition under which SelectionRef returns a reference, so the selection buttons are
  // enabled only when they have something to insert.
  const bool selection = FSelection.Left >= 1 && FSelection.Top >= 1;
  for (QPushButton* button : {btnRange, btnName, btnValues, btnCatLabels})
    button->setEnabled(selection);
  Preview->update();
}

void TChartDlg::PlotRange() {
  const std::string range = StdStr(edtRange->text());
  // Only a text with a sheet name is checked here. A plain range such as B2:D10 has no "!" and
  // goes on to the chart, which is given this output's sheet name.
  if (range.find('!') != std::string::npos && !IsOwnRef(range)) {
    FShell.Context().Prompter.MessageDlg("The range must be on this output's sheet", TMsgDlgType::mtError,
                                         mbOK);
    edtRange->setFocus();
    return;
  }
  // A plot starts the series afresh, so a new series not yet applied is given up and the refilled
  // list no longer offers its row.
  FPendingNew = false;
  // The second argument tells whether the series run in columns. The callback supplies cell texts
  // from the output, and false means that the text could not be read as a range.
  if (!FWorking->PlotRange(range, radCols->isChecked(), FOutput.GetSheetRefName(), [this](int col, int row) {
        return FOutput.OutputObjects.GetCellText(col, row);
      })) {
    FShell.Context().Prompter.MessageDlg("\"" + range + "\" is not a range of cells", TMsgDlgType::mtError,
                                         mbOK);
    edtRange->setFocus();
    return;
  }
  FillSeriesList(0);
  UpdateControls();
}

bool TChartDlg::PageChangeAllowed(int page) {
  // Page 0 is allowed before anything else is looked at, so the user can always get back to the
  // place where a chart is plotted.
  if (page == 0 || FWorking->Series.Count() > 0) return true;
  FShell.Context().Prompter.MessageDlg("You cannot edit series until you have plotted the chart",
                                       TMsgDlgType::mtWarning, mbOK);
  return false;
}

void TChartDlg::FillSeriesList(int select) {
  // The old value is kept and put back instead of being set to false, because LoadChart calls this
  // while the flag is already on.
  const bool updating = FUpdating;
  FUpdating = true;
  lstSeries->clear();
  // Read for the names that come from cells. ListName matches the result to the series by
  // position, so both must be walked in the same order.
  const std::vector<TPreviewSeries> drawn = ReadPreviewSeries(
      *FWorking, [this](int col, int row) { return FOutput.OutputObjects.GetCellText(col, row); },
      [this](const std::string& ref) { return IsOwnRef(ref); });
  std::size_t index = 0;
  for (const TksSSChartSeries& series : FWorking->Series)
    lstSeries->addItem(QStr(ListName(series, drawn, index++)));
  // The new series goes last, at the row equal to the series count: with three series it is row 3.
  // ShowSeries, ApplySeries and RemoveSeries recognise it by that position, so nothing may be
  // listed after it.
  if (FPendingNew) lstSeries->addItem(NewSeriesText);
  // The count is checked first because std::clamp needs an upper bound that is not below the lower
  // one, and an empty list would make it -1.
  if (lstSeries->count() > 0) lstSeries->setCurrentRow(std::clamp(select, 0, lstSeries->count() - 1));
  FUpdating = updating;
  // Called directly because the row change above was ignored while the flag was on.
  ShowSeries();
}

void TChartDlg::ShowSeries() {
  const int row = lstSeries->currentRow();
  const bool updating = FUpdating;
  FUpdating = true;
  // Rows beyond the stored series, meaning the pending new one, and an empty selection both show
  // blank fields.
  if (row >= 0 && row < FWorking->Series.Count()) {
    const TksSSChartSeries& series = *FWorking->Series.GetItem(row);
    // One field serves both kinds of name: the cell reference if there is one, else the literal
    // text. ApplySeries separates them again.
    edtName->setText(QStr(series.NameRange.empty() ? series.SeriesName : series.NameRange));
    edtValues->setText(QStr(series.ValueRange));
    edtCatLabels->setText(QStr(series.CategoryLabelsRange));
  } else {
    edtName->clear();
    edtValues->clear();
    edtCatLabels->clear();
  }
  FUpdating = updating;
  UpdateInvalidMarks();
}

void TChartDlg::UpdateInvalidMarks() {
  const std::string name = StdStr(edtName->text());
  const std::string values = StdStr(edtValues->text());
  const std::string categories = StdStr(edtCatLabels->text());
  // A name without "!" is taken as literal text, so it is not marked. One with "!" is meant as a
  // reference and must lie on this output's sheet.
  lblInvalidName->setVisible(name.find('!') != std::string::npos && !IsOwnRef(name));
  // Empty values are not marked; for a new series CanApplySeries asks for them instead.
  lblInvalidValues->setVisible(!values.empty() && !IsOwnRef(values));
  lblInvalidCatLabels->setVisible(!IsOwnRef(categories));
}

bool TChartDlg::CanAddSeries() const {
  // At most one new series is pending at a time, and the first series has to come from plotting a
  // range.
  return !FPendingNew && FWorking->Series.Count() >= 1;
}

bool TChartDlg::CanApplySeries() const {
  const int row = lstSeries->currentRow();
  if (row < 0) return false;
  if (lblInvalidName->isVisibleTo(this) || lblInvalidValues->isVisibleTo(this) ||
      lblInvalidCatLabels->isVisibleTo(this))
    return false;
  const std::string name = StdStr(edtName->text());
  const std::string values = StdStr(edtValues->text());
  const std::string categories = StdStr(edtCatLabels->text());
  // A new series needs values but may go without a name.
  if (row >= FWorking->Series.Count()) return FPendingNew && !values.empty();
  const TksSSChartSeries& series = *FWorking->Series.GetItem(row);
  const std::string shownName = series.NameRange.empty() ? series.SeriesName : series.NameRange;
  // Compared with the texts ShowSeries put in the fields, so a series without edits has nothing to
  // apply and StoreSettings passes over it.
  return name != shownName || values != series.ValueRange || categories != series.CategoryLabelsRange;
}

bool TChartDlg::CanRemoveSeries() const {
  // The count covers stored series only, so removing one leaves at least one in the chart.
  return FWorking->Series.Count() > 1 && lstSeries->currentRow() >= 0;
}

void TChartDlg::AddSeries() {
  if (!CanAddSeries()) return;
  // Set before the list is filled, since FillSeriesList adds the new row only when the flag is on.
  // The series count passed next is that row's position.
  FPendingNew = true;
  FillSeriesList(FWorking->Series.Count());
  edtName->setFocus();
}

void TChartDlg::ApplySeries() {
  if (!CanApplySeries()) return;
  const int row = lstSeries->currentRow();
  const std::string name = StdStr(edtName->text());
  // The same test as in UpdateInvalidMarks decides whether the name is a cell reference or literal
  // text.
  const bool nameIsRef = name.find('!') != std::string::npos;
  TksSSChartSeries* series = nullptr;
  if (row >= FWorking->Series.Count()) {
    series = &FWorking->Series.Add();
    // Read after the series was added, so numbering starts at 1: the one added to two others gets
    // 3.
    series->Index = FWorking->Series.Count();
    FPendingNew = false;
  } else {
    series = FWorking->Series.GetItem(row);
  }
  series->ValueRange = StdStr(edtValues->text());
  // One of the two names is cleared whenever the other is set, so a former reference cannot hide a
  // newly typed name.
  series->NameRange = nameIsRef ? name : std::string();
  series->SeriesName = nameIsRef ? std::string() : name;
  series->CategoryLabelsRange = StdStr(edtCatLabels->text());
  // Must follow the assignments above, because it reloads the fields from the working copy. The
  // row stays selected, and a new series now has its own place there.
  FillSeriesList(row);
  UpdateControls();
}

void TChartDlg::RemoveSeries() {
  if (!CanRemoveSeries()) return;
  const int row = lstSeries->currentRow();
  if (row < FWorking->Series.Count()) {
    FWorking->Series.Delete(row);
    // Closes the gap left by the deletion: after the second of three is removed, the others are
    // numbered 1 and 2, as ApplySeries would number them.
    int index = 0;
    for (TksSSChartSeries& series : FWorking->Series)
      series.Index = ++index;
  } else {
    // A pending row has no series behind it, so dropping the flag is enough to make it disappear
    // from the refilled list.
    FPendingNew = false;
  }
  FillSeriesList(0);
  UpdateControls();
}

// Gathers what is still only in the controls, including series edits that can be applied, and then
// replaces the stored chart. The order matters, as anything read after the copy would be lost.
void TChartDlg::StoreSettings() {
  ReadControls();
  if (CanApplySeries()) ApplySeries();
  FChartObject.Chart.AssignFromExcel(*FWorking);
  // Links the stored chart's series, not those of the working copy, so it has to wait until the
  // copy is done.
  FChartObject.Chart.Series.LinkOutputObjects(FOutput.OutputObjects);
  // Reports the change to the query when the output belongs to one.
  if (TVexaQuery* query = FOutput.GetQuery()) query->Changed();
}

bool ExecuteChartDlg(QWidget* parent, const TShellContext& context, TOutputChart& chartObject,
                     const TGridRect& selection) {
  TQueryOutputGrid* output = chartObject.GetOwner();
  // The dialog relies on an owning output, so a chart without one is refused here with the same
  // message as an output that is not an Excel export.
  if (!output || !output->IsExcelExport()) {
    context.Prompter.MessageDlg("You must have created an Excel output before you can create \r\na chart",
                                TMsgDlgType::mtError, mbOK);
    return false;
  }
  TChartDlg dialog(context, chartObject, selection, parent);
  return dialog.exec() == QDialog::Accepted;
}
