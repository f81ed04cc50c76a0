/*
 * Builds the page that manages a query's outputs (grids, data set exports and hit lists) and keeps
 * its buttons, bars and editors in step with the query's current output. The constructor makes the
 * three editor frames, registers the commands with the shell and then builds the bars, which find
 * those commands by name. A change of the current output returns through the query's event to
 * CurrentOutputChanged, which loads the matching frame and shows its bars; edits go the other way,
 * from a bar or command to the frame or grid, and are reported through Changed. FBarsLocked and
 * FFillingCombos are set while the code itself fills controls, so that their signals do not write
 * back. Exports run as shell jobs, one at a time.
 */
#include "designer/output/uOutputPage.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <filesystem>
#include <memory>
#include <utility>

#include "designer/output/uCellLabelDlg.h"
#include "designer/output/uDataExportFrame.h"
#include "designer/output/uFormatCellDlg.h"
#include "designer/output/uHitListFrame.h"
#include "designer/output/uOutputFrame.h"
#include "designer/output/uOutputGridView.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uQueryDatasetExport.h"
#include "engine/outputs/uQueryHitlist.h"
#include "engine/outputs/uSSConditionalFormats.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uSQLDM.h"
#include "ui/PopUpText.h"
#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"

namespace {

// A name's position is the export kind: SetExportKind casts the combo's index to TGridExportKind,
// and UpdateExportControls casts the grid's kind back to an index. A new kind goes at the same
// place in both, and the clamp to 5 in SetExportKind must grow with it.
const char* const ExportKinds[] = {"None",     "Excel via COM", "Excel speed COM",
                                   "CSV File", "XML File",      "MIQUEST CSV"};
// The position is the border type handed to SetBorderType, and ShowSelectionFormat selects by the
// type the object returns. There are 13 names, so its clamp to 0..12 must follow when one is
// added.
const char* const BorderNames[] = {"None",
                                   "Top",
                                   "Bottom",
                                   "Bottom double",
                                   "All borders",
                                   "Left",
                                   "Outside borders",
                                   "Right",
                                   "Thick outside borders",
                                   "Thick bottom",
                                   "Top and bottom",
                                   "Top and double bottom",
                                   "Top and thick bottom"};

QIcon Icon(QStyle::StandardPixmap pixmap) {
  return QApplication::style()->standardIcon(pixmap);
}

QIcon TypeIcon(TOutputType type) {
  return Icon(type == otOutputGrid   ? QStyle::SP_FileDialogDetailedView
              : type == otDataExport ? QStyle::SP_DialogSaveButton
                                     : QStyle::SP_FileDialogListView);
}

} // namespace

// The order matters: the frames come first because the command and bar handlers call them, then
// the commands, because BarItem asks the shell for them by name, then the bars, because the layout
// below takes them.
TOutputPage::TOutputPage(TShellWindow& shell, TVexaQuery& query, QWidget* parent)
    : QWidget(parent), FShell(shell), FQuery(query) {
  setObjectName("pgOutput");
  const TShellContext& context = shell.Context();
  // Asked once and kept, as the shell tests the New Hitlist Output command again and again.
  FHostHitLists = HostSupportsHitLists(context.Params);
  OutputFrame1 = new TOutputFrame(context, this);
  DataExportFrame1 = new TDataExportFrame(context, this);
  HitlistFrame1 = new THitlistFrame(context, this);
  OutputFrame1->SetQuery(&query);
  OutputFrame1->OnModified = [this] { Changed(); };
  DataExportFrame1->OnModified = [this] { Changed(); };
  HitlistFrame1->OnModified = [this] { Changed(); };
  OutputFrame1->OnRedrawn = [this] { UpdateExportControls(); };
  OutputFrame1->OnSelectionChanged = [this] { ShowSelectionFormat(); };
  CreateCommands();
  CreateBars();
  // Set after CreateBars, which makes the combo. The frame gets a function rather than a value, so
  // it reads the direction chosen at the moment it asks. Index 1 is "Right", by the order in which
  // CreateOutputLayoutBar adds the items.
  OutputFrame1->FillDirection = [this] { return dxBarCBDirection->currentIndex() == 1 ? odRight : odDown; };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(OutputsBar);
  layout->addWidget(OutputGridBar);
  layout->addWidget(OutputLayoutBar);
  // The bars stay outside the stack, so changing the editor does not disturb them. The blank
  // FEmpty is what the page shows when there is no current output.
  FEditors = new QStackedWidget(this);
  FEmpty = new QWidget(FEditors);
  FEditors->addWidget(FEmpty);
  FEditors->addWidget(OutputFrame1);
  FEditors->addWidget(DataExportFrame1);
  FEditors->addWidget(HitlistFrame1);
  layout->addWidget(FEditors, 1);
  HideEditors();

  // Dropped on the worker, where it never touches the page: a run makes each
  // output current as it writes it; the page keeps the user's.
  FQuery.OnCurrentOutputChange = [this, &service = FShell.Context().WorkService()](TVexaQuery&) {
    // The reference to the service was taken when the lambda was made, on the thread that built
    // the page, so on the worker this test reads nothing through the page pointer.
    if (!service.OnWorker()) CurrentOutputChanged();
  };
}

// The window lets go of the query's events before the query goes.
TOutputPage::~TOutputPage() = default;

// The frames' OnModified and the page's own edits both come through here, so the owner has one
// event to set. It may be left unset.
void TOutputPage::Changed() {
  if (OnModified) OnModified();
}

// --- Commands and bars

void TOutputPage::CreateCommands() {
  // The tests below ask the query afresh each time instead of holding a grid pointer, which would
  // be left dangling once that output was deleted.
  auto grid = [this] { return CurrentGrid(); };
  // The current output is a grid shown on the page.
  auto onPage = [this] { return isVisible() && CurrentGrid() && OutputFrame1->isVisible(); };
  // Null when the page or the grid frame is hidden, even if the frame still has a selection. The
  // commands on a single object are therefore off while another kind of output is shown.
  auto selected = [this, onPage] { return onPage() ? OutputFrame1->SelectedObject() : nullptr; };
  auto hasGrid = [grid](std::string&) { return grid() != nullptr; };
  // Stricter than hasGrid: the frame must be visible and have finished loading the grid. Commands
  // that change cells use this one, while printing and the header and footer need just a current
  // grid.
  auto gridLoaded = [this, onPage](std::string&) { return onPage() && OutputFrame1->Loaded; };
  // A checkable action flips its own tick when clicked. Filling the ticks again from the selection
  // afterwards makes them show what the font really holds, also when nothing was selected to
  // change.
  auto fontStyle = [this](int flag) {
    OutputFrame1->ToggleFontStyle(flag);
    ShowSelectionFormat();
  };
  // The names are keys: the bars and FShell.Action look the commands up by them, so a name changed
  // here has to change there too. The designated initialisers must keep the order in which the
  // command's members are declared, Keys before Icon and Checkable, and those before Run and
  // Enabled, or the list does not compile.
  FShell.AddCommands({
      {.Name = "ActionNewGridOutput",
       .Caption = "New Output Grid",
       .Icon = TypeIcon(otOutputGrid),
       .Run = [this] { NewOutput(otOutputGrid); }},
      {.Name = "ActionNewDatasetExportOutput",
       .Caption = "New Dataset Export",
       .Icon = TypeIcon(otDataExport),
       .Run = [this] { NewOutput(otDataExport); }},
      {.Name = "ActionNewHitlistOutput",
       .Caption = "New Hitlist Output",
       .Icon = TypeIcon(otHitlist),
       .Run = [this] { NewOutput(otHitlist); },
       // A hit list on a host without them could never be completed.
       .Enabled =
           [this](std::string& reason) {
             // The reason is filled in just when the command is off; the other tests here leave it
             // untouched.
             if (!FHostHitLists) reason = "The host system does not keep hit lists";
             return FHostHitLists;
           }},
      {.Name = "ActionDeleteOutput",
       .Caption = "Delete output",
       .Icon = Icon(QStyle::SP_TrashIcon),
       .Run = [this] { DeleteOutput(); },
       .Enabled = [this](std::string&) { return FQuery.GetOutputs().GetCount() > 0; }},
      {.Name = "dxBarBClearOutputs",
       .Caption = "Clear outputs",
       .Icon = Icon(QStyle::SP_DialogResetButton),
       .Run = [this] { ClearOutputs(); },
       .Enabled = [this](std::string&) { return FQuery.GetOutputs().GetCount() > 0; }},
      {.Name = "ActionRename",
       .Caption = "Rename output",
       .Run = [this] { RenameOutput(); },
       .Enabled = [this](std::string&) { return FQuery.GetCurrentOutput() != nullptr; }},
      {.Name = "ActionRefreshExport",
       .Caption = "Refresh Export",
       .Icon = Icon(QStyle::SP_BrowserReload),
       .Run = [this] { RefreshExport(); },
       .Enabled = [grid](std::string&) { return grid() && grid()->ExportToExcel != gekNotSet; }},
      {.Name = "dxBarAutoClear",
       .Caption = "Auto Clear Cells",
       .Checkable = true,
       .Run =
           [this] {
             // The grid's own value is flipped, not copied from the action's tick.
             // UpdateExportControls below then sets the tick from the grid, so the two agree even
             // if the click found no grid.
             if (TQueryOutputGrid* grid = CurrentGrid()) {
               grid->AutoClearCells = !grid->AutoClearCells;
               Changed();
             }
             UpdateExportControls();
           },
       .Enabled = [grid](std::string&) { return grid() && grid()->IsExcelExport(); }},
      {.Name = "dxBarBViewExcel",
       .Caption = "View Excel SpreadSheet",
       .Run = [this] { ViewWorkbook(); },
       .Enabled =
           [this, grid](std::string&) {
             return grid() && grid()->IsExcelExport() && FShell.Context().DataModule.ExcelAvailable();
           }},
      {.Name = "ActionHeader",
       .Caption = "Define print header",
       .Run = [this] { DefineHeader(true); },
       .Enabled = hasGrid},
      {.Name = "ActionFooter",
       .Caption = "Define print footer",
       .Run = [this] { DefineHeader(false); },
       .Enabled = hasGrid},
      {.Name = "ActionPrint",
       .Caption = "Print",
       .Icon = Icon(QStyle::SP_DialogYesButton),
       .Run = [this] { Print(); },
       .Enabled = hasGrid},
      {.Name = "ActionPrintPreview",
       .Caption = "Print Preview",
       .Icon = Icon(QStyle::SP_FileDialogContentsView),
       .Run = [this] { PrintPreview(); },
       .Enabled = hasGrid},

      {.Name = "ActionFontBold",
       .Caption = "Bold Font",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_B)},
       .Checkable = true,
       .Run = [fontStyle] { fontStyle(FontStyleBold); },
       .Enabled = gridLoaded},
      {.Name = "ActionItalicFont",
       .Caption = "ITalic Font",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_I)},
       .Checkable = true,
       .Run = [fontStyle] { fontStyle(FontStyleItalic); },
       .Enabled = gridLoaded},
      {.Name = "ActionUnderlineFont",
       .Caption = "Underline",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_U)},
       .Checkable = true,
       .Run = [fontStyle] { fontStyle(FontStyleUnderline); },
       .Enabled = gridLoaded},
      {.Name = "ActionJustifyLeft",
       .Caption = "Justify Left",
       .Run = [this] { OutputFrame1->SetAlignment(0); },
       .Enabled = gridLoaded},
      {.Name = "ActionJustifyCentre",
       .Caption = "Justify Centre",
       .Run = [this] { OutputFrame1->SetAlignment(2); },
       .Enabled = gridLoaded},
      {.Name = "ActionJustifyRight",
       .Caption = "Justify Right",
       .Run = [this] { OutputFrame1->SetAlignment(1); },
       .Enabled = gridLoaded},
      {.Name = "ActionWrap",
       .Caption = "Wrap text",
       .Checkable = true,
       .Run = [this] { OutputFrame1->SetWordWrap(FShell.Action("ActionWrap")->isChecked()); },
       .Enabled = gridLoaded},
      {.Name = "dxBarFormatCells",
       .Caption = "Format cells",
       .Run = [this] { FormatCells(); },
       .Enabled = gridLoaded},
      {.Name = "ActionInsertRow",
       .Caption = "Insert Row",
       .Run = [this] { OutputFrame1->InsertRow(); },
       .Enabled = gridLoaded},
      {.Name = "ActionDeleteRow",
       .Caption = "Delete Row",
       .Run = [this] { OutputFrame1->DeleteRow(); },
       .Enabled = gridLoaded},
      {.Name = "ActionInsertCol",
       .Caption = "Insert Column",
       .Run = [this] { OutputFrame1->InsertCol(); },
       .Enabled = gridLoaded},
      {.Name = "ActionDeleteCol",
       .Caption = "Delete column",
       .Run = [this] { OutputFrame1->DeleteCol(); },
       .Enabled = gridLoaded},
      {.Name = "ActionFillDown",
       .Caption = "Fill Down",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_D)},
       .Run = [this] { OutputFrame1->Fill(TOutputFrame::fdDown); },
       .Enabled = [this,
                   onPage](std::string&) { return onPage() && OutputFrame1->CanFill(TOutputFrame::fdDown); }},
      {.Name = "ActionFillRight",
       .Caption = "Fill Right",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_R)},
       .Run = [this] { OutputFrame1->Fill(TOutputFrame::fdRight); },
       .Enabled =
           [this, onPage](std::string&) { return onPage() && OutputFrame1->CanFill(TOutputFrame::fdRight); }},
      {.Name = "ActionDelOutObject",
       .Caption = "Delete output object",
       .Keys = {QKeySequence(Qt::ALT | Qt::Key_Delete)},
       .Icon = Icon(QStyle::SP_DialogDiscardButton),
       .Run = [this] { OutputFrame1->DeleteObject(OutputFrame1->SelectedObject()); },
       .Enabled = [selected](std::string&) { return selected() != nullptr; }},
      {.Name = "ActionEditOutputObject",
       .Caption = "Edit output object",
       .Run = [this] { OutputFrame1->EditSelectedObject(); },
       .Enabled = [this, onPage](std::string&) { return onPage() && OutputFrame1->CanEditSelected(); }},
      {.Name = "ActionGoToStatement",
       .Caption = "Go To Statement",
       .Run = [this] { GoToStatement(); },
       .Enabled =
           [selected](std::string&) {
             // An object can be there without a statement behind it, so both are tested.
             // GoToStatement repeats the test before it uses them.
             const TOutputObject* object = selected();
             return object && object->Statement;
           }},
      {.Name = "actOOUp",
       .Caption = "Move up",
       .Keys = {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U)},
       .Icon = Icon(QStyle::SP_ArrowUp),
       .Run = [this] { OutputFrame1->MoveObject(-1); },
       .Enabled = [this, onPage](std::string&) { return onPage() && OutputFrame1->CanMove(-1); }},
      {.Name = "actOODown",
       .Caption = "Move Down",
       .Keys = {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D)},
       .Icon = Icon(QStyle::SP_ArrowDown),
       .Run = [this] { OutputFrame1->MoveObject(1); },
       .Enabled = [this, onPage](std::string&) { return onPage() && OutputFrame1->CanMove(1); }},
      {.Name = "ActionClearGrid",
       .Caption = "Clear grid",
       .Run =
           [this] {
             // "No" is the default button, and any answer but yes leaves the grid as it is.
             if (FShell.Context().Prompter.MessageDlg("Clear all objects from the grid",
                                                      TMsgDlgType::mtConfirmation,
                                                      mbYes | mbNo | mbDefaultNo) != mrYes)
               return;
             // Made after the question, so that it is not held while the dialog is open, and kept
             // to the end of the lambda, past ClearGrid.
             TActionUpdateSuspension suspension(FShell);
             OutputFrame1->ClearGrid();
           },
       .Enabled = gridLoaded},
      {.Name = "ActionResetColWidths",
       .Caption = "Reset Column Widths",
       .Run = [this] { OutputFrame1->ResetColWidths(); },
       .Enabled = gridLoaded},
      {.Name = "ActionResetRowHeights",
       .Caption = "Reset Row Heights",
       .Run = [this] { OutputFrame1->ResetRowHeights(); },
       .Enabled = gridLoaded},
  });
}

// The dialog works on copies of the colour and font, so cancelling leaves the object untouched.
// Afterwards each difference is applied through the frame's own setters, the same ones the bar
// buttons use, rather than written into the object here.
void TOutputPage::FormatCells() {
  TOutputObject* object = OutputFrame1->SelectedObject();
  if (!object) return;
  int colour = object->Colour;
  TOutputFont font = object->Font;
  if (!ExecuteFormatCellsDlg(this, FShell.Context(), colour, font)) return;
  // A copy, not a reference: the calls below may change object->Font while the remaining values
  // are still to be compared.
  const TOutputFont was = object->Font;
  if (colour != object->Colour) OutputFrame1->SetColour(colour);
  if (font.Colour != was.Colour) OutputFrame1->SetFontColour(font.Colour);
  // The frame can only flip a style, so it is called just where the two differ. With bold on
  // before and off in the dialog, one flip turns it off; with bold on in both, a flip would
  // wrongly remove it.
  if (font.Bold != was.Bold) OutputFrame1->ToggleFontStyle(FontStyleBold);
  if (font.Italic != was.Italic) OutputFrame1->ToggleFontStyle(FontStyleItalic);
  if (font.Underline != was.Underline) OutputFrame1->ToggleFontStyle(FontStyleUnderline);
  if (font.StrikeOut != was.StrikeOut) OutputFrame1->ToggleFontStyle(FontStyleStrikeOut);
  ShowSelectionFormat();
}

// Makes a button whose menu is a grid of palette colours and calls chosen with the stored colour
// value, not a QColor. The button owns the menu, so deleting the button takes the swatches along.
// The caller still has to put the button into a bar.
QToolButton* TOutputPage::ColourButton(const char* name, const QString& caption,
                                       std::function<void(int)> chosen) {
  auto* button = new QToolButton(this);
  button->setObjectName(name);
  button->setText(caption);
  button->setToolTip(caption);
  // The button has no action of its own: a press opens the menu at once.
  button->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(button);
  auto* palette = new QWidget(menu);
  auto* grid = new QGridLayout(palette);
  grid->setSpacing(2);
  const std::vector<int>& colours = OutputPalette();
  // The swatches are squares as high as a line of text, so they grow with the page's font.
  const int side = fontMetrics().height();
  for (std::size_t i = 0; i < colours.size(); ++i) {
    auto* swatch = new QToolButton(palette);
    const QColor colour = ShownColour(colours[i]);
    // The names are built from the button's name and the palette index, for example
    // dxBarColorCBColour0 for the first swatch, which keeps them distinct between the colour
    // buttons.
    swatch->setObjectName(QString("%1Colour%2").arg(name).arg(i));
    swatch->setToolTip(colour.name());
    swatch->setFixedSize(side, side);
    swatch->setStyleSheet(QString("QToolButton{background:%1;border:1px solid palette(mid);}"
                                  "QToolButton:focus,QToolButton:hover{border:2px solid palette(highlight);}")
                              .arg(colour.name()));
    const int value = colours[i];
    // The handler runs long after this loop and function have ended, so it copies the menu
    // pointer, the function and the value. A click on a widget inside a menu does not close the
    // menu, so that is done here, before the colour is applied.
    connect(swatch, &QToolButton::clicked, this, [menu, chosen, value] {
      menu->close();
      chosen(value);
    });
    // Eight swatches to a row: entry 7 ends row 0, and entry 40, the first of the pale shades,
    // lands in row 5, column 0. The 56 colours fill seven full rows.
    grid->addWidget(swatch, static_cast<int>(i) / 8, static_cast<int>(i) % 8);
  }
  // The widget action takes ownership of the palette widget and lets it stand in the menu like an
  // entry.
  auto* action = new QWidgetAction(menu);
  action->setDefaultWidget(palette);
  menu->addAction(action);
  button->setMenu(menu);
  return button;
}

// Puts a command into a bar under its own item name, for example barActionPrint for ActionPrint,
// so that item and command can be told apart.
QAction* TOutputPage::BarItem(QToolBar* bar, const char* commandName) {
  QAction* added = FShell.AddItem(bar, std::string("bar") + commandName, commandName);
  // The keys stay with the command itself. If the bar's item answered to Ctrl+B as well, Qt would
  // find the shortcut ambiguous and trigger neither.
  added->setShortcut(QKeySequence());
  return added;
}

// Adds both the caption and its control, so callers must not add the control again. The buddy
// makes the letter after & in the caption work: Alt+W in "Split at Ro&w" moves the focus to the
// row box. These bars already use E, W, O, C, F, Z, B, L, G and A, and a repeated letter would
// become ambiguous.
void TOutputPage::BarLabel(QToolBar* bar, const QString& text, QWidget* buddy) {
  auto* caption = new QLabel(text, bar);
  caption->setBuddy(buddy);
  caption->setContentsMargins(6, 0, 3, 0);
  bar->addWidget(caption);
  bar->addWidget(buddy);
}

void TOutputPage::CreateBars() {
  CreateOutputsBar();
  CreateOutputGridBar();
  CreateOutputLayoutBar();
}

void TOutputPage::CreateOutputsBar() {
  OutputsBar = new QToolBar("Outputs", this);
  OutputsBar->setObjectName("OutputsBar");
  OutputsBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The output buttons come first, before this separator: a bar narrower than
  // its items moves the last ones into its overflow menu, and the buttons
  // must stay in sight to show and switch the current output.
  FOutputButtonsEnd = OutputsBar->addSeparator();
  // AddOutputButton shows it again with the first button; without buttons it would be a stray line
  // at the start of the bar.
  FOutputButtonsEnd->setVisible(false);
  for (const char* name : {"ActionNewGridOutput", "ActionNewDatasetExportOutput", "ActionNewHitlistOutput",
                           "ActionDeleteOutput", "dxBarBClearOutputs", "ActionRename"})
    BarItem(OutputsBar, name);
  OutputsBar->addSeparator();
  dxBarImageCBExport = new QComboBox(OutputsBar);
  dxBarImageCBExport->setObjectName("dxBarImageCBExport");
  for (const char* kind : ExportKinds)
    dxBarImageCBExport->addItem(kind);
  BarLabel(OutputsBar, "&Export Type", dxBarImageCBExport);
  // The activated signal comes from the user's choice and not from setCurrentIndex. It also comes
  // when the entry already shown is picked again, which therefore writes the export once more.
  connect(dxBarImageCBExport, &QComboBox::activated, this, [this](int index) {
    if (!FBarsLocked) SetExportKind(index);
  });
  for (const char* name : {"ActionRefreshExport", "dxBarAutoClear", "dxBarBViewExcel"})
    BarItem(OutputsBar, name);
  dxBarSpinRows = new QSpinBox(OutputsBar);
  dxBarSpinRows->setObjectName("dxBarSpinRows");
  dxBarSpinRows->setRange(0, MaxGridRows);
  dxBarSpinCols = new QSpinBox(OutputsBar);
  dxBarSpinCols->setObjectName("dxBarSpinCols");
  dxBarSpinCols->setRange(0, MaxGridCols);
  BarLabel(OutputsBar, "Split at Ro&w", dxBarSpinRows);
  BarLabel(OutputsBar, "C&ol", dxBarSpinCols);
  // Setting a spin box from code sends valueChanged too, and this handler stores both boxes at
  // once, so the lock is essential. Say the boxes show 2 and 1 and a grid with 5 and 3 is loaded:
  // setting the rows to 5 would at once store 5 and the old 1 in the grid, its 3 would be lost,
  // and the query would be marked as changed.
  auto split = [this] {
    TQueryOutputGrid* grid = CurrentGrid();
    if (FBarsLocked || !grid || !OutputFrame1->Loaded) return;
    grid->SplitAtRow = dxBarSpinRows->value();
    grid->SplitAtCol = dxBarSpinCols->value();
    Changed();
  };
  connect(dxBarSpinRows, &QSpinBox::valueChanged, this, split);
  connect(dxBarSpinCols, &QSpinBox::valueChanged, this, split);
  spLimitRecords = new QSpinBox(OutputsBar);
  spLimitRecords->setObjectName("spLimitRecords");
  spLimitRecords->setRange(0, MaxGridRows);
  // Qt shows this text in place of the minimum, here 0, which is the value that means no limit.
  spLimitRecords->setSpecialValueText("All");
  BarLabel(OutputsBar, "Re&cords", spLimitRecords);
  // Waits for Enter or the loss of focus, so that typing 150 does not load the grid for 1 and for
  // 15 on the way.
  connect(spLimitRecords, &QSpinBox::editingFinished, this, [this] {
    // Leaving the box without a new value also ends the edit, and without this test that would
    // reload the whole grid.
    if (spLimitRecords->value() == OutputFrame1->RecordLimit()) return;
    OutputFrame1->SetRecordLimit(spLimitRecords->value());
    // The limit belongs to the frame and not to a grid, so it stays in force when another output
    // is chosen. The grid is loaded again because the number of rows shown for its data sets
    // depends on it.
    if (CurrentGrid()) OutputFrame1->LoadOutput(CurrentGrid());
  });
  OutputsBar->addSeparator();
  for (const char* name : {"ActionPrint", "ActionPrintPreview", "ActionHeader", "ActionFooter"})
    BarItem(OutputsBar, name);
  OutputButtons = new QActionGroup(this);
  // Ticking one button unticks the one before, so the current output shows as a single pressed
  // button.
  OutputButtons->setExclusive(true);
}

void TOutputPage::CreateOutputGridBar() {
  OutputGridBar = new QToolBar("Output Grid", this);
  OutputGridBar->setObjectName("OutputGridBar");
  for (const char* name : {"ActionFontBold", "ActionItalicFont", "ActionUnderlineFont"})
    BarItem(OutputGridBar, name);
  dxBarFontNameCombo = new QFontComboBox(OutputGridBar);
  dxBarFontNameCombo->setObjectName("dxBarFontNameCombo");
  BarLabel(OutputGridBar, "&Font", dxBarFontNameCombo);
  // This signal is also sent when ShowSelectionFormat sets the combo. Without the flag, just
  // moving the selection would count as a change of font.
  connect(dxBarFontNameCombo, &QFontComboBox::currentFontChanged, this, [this](const QFont& font) {
    if (!FFillingCombos) OutputFrame1->SetFontName(StdStr(font.family()));
  });
  dxBarComboFontSize = new QComboBox(OutputGridBar);
  dxBarComboFontSize->setObjectName("dxBarComboFontSize");
  dxBarComboFontSize->setEditable(true);
  for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28})
    dxBarComboFontSize->addItem(QString::number(size));
  BarLabel(OutputGridBar, "Si&ze", dxBarComboFontSize);
  // An editable combo reports its text at each keystroke as well as on a choice from the list.
  // Empty text, letters, zero and negative numbers are passed over, so clearing the box to type a
  // new size does not touch the cells.
  connect(dxBarComboFontSize, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    bool number = false;
    const int size = text.toInt(&number);
    if (!FFillingCombos && number && size > 0) OutputFrame1->SetFontSize(size);
  });
  OutputGridBar->addSeparator();
  for (const char* name : {"ActionJustifyLeft", "ActionJustifyCentre", "ActionJustifyRight", "ActionWrap"})
    BarItem(OutputGridBar, name);
  OutputGridBar->addSeparator();
  QToolButton* colour =
      ColourButton("dxBarColorCB", "Colour", [this](int value) { OutputFrame1->SetColour(value); });
  // The bar wraps the button in an action, and that action is registered with the shell under the
  // button's name, as this button does not come from a command.
  FShell.AddNamedItem("dxBarColorCB", OutputGridBar->addWidget(colour));
  QToolButton* fontColour = ColourButton("dxBarFontColorCB", "Font Colour",
                                         [this](int value) { OutputFrame1->SetFontColour(value); });
  FShell.AddNamedItem("dxBarFontColorCB", OutputGridBar->addWidget(fontColour));
  dxBarBBorders = new QComboBox(OutputGridBar);
  dxBarBBorders->setObjectName("dxBarBBorders");
  for (const char* name : BorderNames)
    dxBarBBorders->addItem(name);
  BarLabel(OutputGridBar, "&Borders", dxBarBBorders);
  connect(dxBarBBorders, &QComboBox::activated, this, [this](int index) {
    if (!FFillingCombos) OutputFrame1->SetBorderType(index);
  });
  BarItem(OutputGridBar, "dxBarFormatCells");
}

void TOutputPage::CreateOutputLayoutBar() {
  OutputLayoutBar = new QToolBar("Output Grid layout", this);
  OutputLayoutBar->setObjectName("OutputLayoutBar");
  for (const char* name : {"ActionInsertRow", "ActionDeleteRow", "ActionInsertCol", "ActionDeleteCol"})
    BarItem(OutputLayoutBar, name);
  OutputLayoutBar->addSeparator();
  dxBarCBDirection = new QComboBox(OutputLayoutBar);
  dxBarCBDirection->setObjectName("dxBarCBDirection");
  // The order counts: FillDirection in the constructor takes index 1 as right and anything else as
  // down.
  dxBarCBDirection->addItems({"Down", "Right"});
  BarLabel(OutputLayoutBar, "Fi&ll", dxBarCBDirection);
  for (const char* name : {"ActionFillDown", "ActionFillRight"})
    BarItem(OutputLayoutBar, name);
  OutputLayoutBar->addSeparator();
  for (const char* name : {"ActionEditOutputObject", "ActionDelOutObject", "ActionGoToStatement", "actOOUp",
                           "actOODown", "ActionClearGrid", "ActionResetColWidths", "ActionResetRowHeights"})
    BarItem(OutputLayoutBar, name);
  OutputLayoutBar->addSeparator();
  chkGridLines = new QCheckBox("&Grid lines", OutputLayoutBar);
  chkGridLines->setObjectName("chkGridLines");
  chkHeaders = new QCheckBox("He&aders", OutputLayoutBar);
  chkHeaders->setObjectName("chkHeaders");
  OutputLayoutBar->addWidget(chkGridLines);
  OutputLayoutBar->addWidget(chkHeaders);
  // The clicked signal is not sent by setChecked, so ShowOutputEditor can fill both boxes from a
  // grid without the frame being told to change it.
  connect(chkGridLines, &QCheckBox::clicked, this, [this](bool on) { OutputFrame1->SetShowGrid(on); });
  connect(chkHeaders, &QCheckBox::clicked, this, [this](bool on) { OutputFrame1->SetShowHeaders(on); });
  RzColorCells =
      ColourButton("RzColorCells", "Cell colour", [this](int value) { OutputFrame1->SetColour(value); });
  FShell.AddNamedItem("RzColorCells", OutputLayoutBar->addWidget(RzColorCells));
}

// --- Buttons and editors

void TOutputPage::Release() {
  // Each frame keeps the output it was last given, even while another frame is in front, because
  // ShowOutputEditor loads just the one it shows. So the three are emptied together, whatever the
  // current output is.
  OutputFrame1->LoadOutput(nullptr);
  DataExportFrame1->LoadOutput(nullptr);
  HitlistFrame1->LoadOutput(nullptr);
}

// Null both when there is no current output and when it is of another kind, so callers need a
// single test.
TQueryOutputGrid* TOutputPage::CurrentGrid() const {
  return dynamic_cast<TQueryOutputGrid*>(FQuery.GetCurrentOutput());
}

void TOutputPage::RemoveOutputButtons() {
  // The group returns its list by value, so taking actions out of the group inside the loop does
  // not disturb the loop.
  for (QAction* action : OutputButtons->actions()) {
    OutputButtons->removeAction(action);
    OutputsBar->removeAction(action);
    delete action;
  }
  FOutputButtonsEnd->setVisible(false);
}

// Buttons are put in front of the separator, so adding them in rising index keeps them in the
// order of the outputs. The button remembers the index and not the output itself, so once an index
// shifts the buttons have to be built again.
void TOutputPage::AddOutputButton(int index) {
  TQueryOutput* output = FQuery.GetOutputs().GetItem(index);
  auto* action = new QAction(TypeIcon(output->GetOutputType()), QStr(output->GetOutputName()), OutputButtons);
  action->setObjectName(QString("OutputButton%1").arg(index));
  action->setToolTip(QStr(output->GetOutputName()));
  action->setCheckable(true);
  action->setData(index);
  OutputsBar->insertAction(FOutputButtonsEnd, action);
  FOutputButtonsEnd->setVisible(true);
  connect(action, &QAction::triggered, this, [this, action] {
    if (FShell.Busy()) return;
    // The change event runs inside this call, and the action is used again after it.
    // CurrentOutputChanged may therefore move the ticks but must not rebuild the buttons, which
    // would delete the action under its own handler.
    FQuery.SetCurrentOutput(action->data().toInt());
    action->setChecked(action->data().toInt() == FQuery.CurrentOutputIndex);
  });
}

// Builds the buttons anew from the query's outputs and ticks the current one. It loads no editor;
// callers follow it with ShowOutputEditor or CurrentOutputChanged.
void TOutputPage::LoadOutputButtons() {
  RemoveOutputButtons();
  const int count = FQuery.GetOutputs().GetCount();
  for (int i = 0; i < count; ++i)
    AddOutputButton(i);
  // With two outputs an index of -1 or 2 becomes 0, while 1 is kept; with no outputs the index is
  // left alone. The field is set directly, without SetCurrentOutput, so nothing is loaded from
  // here.
  if (count > 0 && (FQuery.CurrentOutputIndex < 0 || FQuery.CurrentOutputIndex >= count)) {
    FQuery.CurrentOutputIndex = 0;
  }
  for (QAction* action : OutputButtons->actions())
    action->setChecked(action->data().toInt() == FQuery.CurrentOutputIndex);
}

// Brings the blank page to the front, which hides the grid frame and so switches off the commands
// that need it on the page. The frames keep their outputs, so a caller about to delete one must
// also load null into them.
void TOutputPage::HideEditors() {
  FEditors->setCurrentWidget(FEmpty);
  RzColorCells->setVisible(false);
  OutputGridBar->setVisible(false);
  OutputLayoutBar->setVisible(false);
}

void TOutputPage::ShowOutputBars() {
  const bool grid = CurrentGrid() != nullptr;
  OutputGridBar->setVisible(grid);
  OutputLayoutBar->setVisible(grid);
  chkGridLines->setVisible(grid);
  chkHeaders->setVisible(grid);
}

// Picks the frame by the real type of the current output. It leaves Loaded alone, so a caller that
// wants the grid drawn afresh clears that first.
void TOutputPage::ShowOutputEditor() {
  if (FQuery.GetOutputs().GetCount() == 0) return HideEditors();
  TQueryOutput* output = FQuery.GetCurrentOutput();
  if (!output) return HideEditors();
  if (auto* grid = dynamic_cast<TQueryOutputGrid*>(output)) {
    FEditors->setCurrentWidget(OutputFrame1);
    RzColorCells->setVisible(true);
    FFillingCombos = true;
    chkGridLines->setChecked(grid->ShowGrid);
    chkHeaders->setChecked(grid->ShowHeaders);
    FFillingCombos = false;
    OutputFrame1->LoadOutput(grid);
    // Comes after the load, because it reads the selection from the frame and would otherwise show
    // the format of an object in the previous grid.
    ShowSelectionFormat();
  } else if (auto* exported = dynamic_cast<TQueryDatasetExport*>(output)) {
    FEditors->setCurrentWidget(DataExportFrame1);
    DataExportFrame1->LoadOutput(exported);
  } else if (auto* hitlist = dynamic_cast<TQueryOutputHitlist*>(output)) {
    FEditors->setCurrentWidget(HitlistFrame1);
    RzColorCells->setVisible(true);
    HitlistFrame1->LoadOutput(hitlist);
  }
  // Run for every kind of output: for anything but a grid it sets the export combo to "None" and
  // disables it.
  UpdateExportControls();
}

void TOutputPage::CurrentOutputChanged() {
  // Does nothing while there are no outputs or some data sets have still to run; the output's
  // button sets its own tick in that case. Showing the page loads the editor without this test.
  if (FQuery.GetOutputs().GetCount() == 0 || !FQuery.AllDataSetsRun()) return;
  for (QAction* action : OutputButtons->actions())
    action->setChecked(action->data().toInt() == FQuery.CurrentOutputIndex);
  // Cleared before the new grid is loaded. The split boxes, SetExportKind and the cell commands
  // test Loaded, so they stay off until the frame sets it again.
  if (CurrentGrid()) OutputFrame1->Loaded = false;
  ShowOutputEditor();
  ShowOutputBars();
}

// Events from the worker are ignored by the page and outputs may have come or gone while it was
// hidden, so buttons, editor and bars are all brought up to date here, the buttons first because
// that may correct the current index.
void TOutputPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Entering the page after a run: the grid is drawn again with the new rows.
  LoadOutputButtons();
  OutputFrame1->Loaded = false;
  ShowOutputEditor();
  ShowOutputBars();
}

// Shows the selected object's format in the bar, or the grid's defaults when no object is
// selected. Runs after a load, a change of selection or a change of style.
void TOutputPage::ShowSelectionFormat() {
  TQueryOutputGrid* grid = CurrentGrid();
  if (!grid) return;
  TOutputObject* object = OutputFrame1->SelectedObject();
  const TOutputFont& font = object ? object->Font : grid->DefaultFont;
  // Setting the font and size combos sends the same signals as a user's choice. The flag keeps
  // their handlers from applying the shown format to the cells as if it had been chosen.
  FFillingCombos = true;
  FShell.Action("ActionFontBold")->setChecked(font.Bold);
  FShell.Action("ActionItalicFont")->setChecked(font.Italic);
  FShell.Action("ActionUnderlineFont")->setChecked(font.Underline);
  FShell.Action("ActionWrap")->setChecked(object ? object->WordWrap : grid->DefaultWordWrap);
  dxBarFontNameCombo->setCurrentFont(QFont(QStr(font.Name)));
  dxBarComboFontSize->setCurrentText(QString::number(font.Size));
  // Keeps the index inside the 13 names: a type of -1 shows "None" and one of 15 shows the last
  // name, instead of a blank combo.
  dxBarBBorders->setCurrentIndex(object ? std::clamp(object->GetBorderType(), 0, 12) : 0);
  FFillingCombos = false;
}

// Fills the export combo, the split boxes and the record limit from the current grid and the
// frame. It is safe to call at any time on the page's thread, as it changes controls and not the
// grid.
void TOutputPage::UpdateExportControls() {
  TQueryOutputGrid* grid = CurrentGrid();
  FBarsLocked = true;
  QAction* autoClear = FShell.Action("dxBarAutoClear");
  if (grid) {
    dxBarImageCBExport->setCurrentIndex(static_cast<int>(grid->ExportToExcel));
    // File exports always write a whole new file: their cells are always cleared.
    autoClear->setChecked(grid->IsExcelExport() ? grid->AutoClearCells : grid->HasExport());
    dxBarSpinRows->setValue(grid->SplitAtRow);
    dxBarSpinCols->setValue(grid->SplitAtCol);
  } else {
    dxBarImageCBExport->setCurrentIndex(0);
    autoClear->setChecked(false);
  }
  dxBarImageCBExport->setEnabled(grid != nullptr);
  // Setting the value does not send editingFinished, so this does not load the grid again.
  spLimitRecords->setValue(OutputFrame1->RecordLimit());
  FBarsLocked = false;
  // Refresh Export, Auto Clear Cells and View Excel SpreadSheet depend on the export kind, so
  // their tests are run again once the controls are unlocked.
  FShell.UpdateActions();
}

// --- Output commands

void TOutputPage::NewOutput(TOutputType type) {
  TActionUpdateSuspension suspension(FShell);
  Changed();
  FQuery.AddOutput(type);
  // A new output goes to the end of the list: with two outputs already there, the third gets index
  // 2. Its button is added before it becomes current, so that the change event finds a button to
  // tick.
  const int index = FQuery.GetOutputs().GetCount() - 1;
  AddOutputButton(index);
  FQuery.SetCurrentOutput(index);
}

void TOutputPage::DeleteOutput() {
  TQueryOutput* output = FQuery.GetCurrentOutput();
  if (!output) return;
  if (FShell.Context().Prompter.MessageDlg("Are you sure you wish to delete " + output->GetOutputName(),
                                           TMsgDlgType::mtConfirmation, mbYes | mbNo | mbDefaultNo) != mrYes)
    return;
  TActionUpdateSuspension suspension(FShell);
  Changed();
  // The frames let go of the output before it goes.
  FEditors->setCurrentWidget(FEmpty);
  // The hidden frames are emptied too, since any of them may still hold an output from an earlier
  // choice.
  OutputFrame1->LoadOutput(nullptr);
  OutputFrame1->Loaded = false;
  DataExportFrame1->LoadOutput(nullptr);
  HitlistFrame1->LoadOutput(nullptr);
  FQuery.DeleteCurrentOutput();
  // The indexes held by the buttons are stale now: with the first of three outputs gone, 1 and 2
  // have become 0 and 1. A full rebuild renumbers them and corrects the current index if it fell
  // off the end.
  LoadOutputButtons();
  if (FQuery.GetOutputs().GetCount() == 0)
    HideEditors();
  else
    CurrentOutputChanged();
}

// The page lets go first and the query clears last: buttons, editors and the frames' pointers are
// gone before the outputs are destroyed.
void TOutputPage::ClearOutputs() {
  if (FShell.Context().Prompter.MessageDlg(
          "Are you sure that you wish to delete all the outputs for this query", TMsgDlgType::mtConfirmation,
          mbYes | mbNo | mbDefaultNo) != mrYes)
    return;
  TActionUpdateSuspension suspension(FShell);
  Changed();
  RemoveOutputButtons();
  HideEditors();
  OutputFrame1->LoadOutput(nullptr);
  OutputFrame1->Loaded = false;
  DataExportFrame1->LoadOutput(nullptr);
  HitlistFrame1->LoadOutput(nullptr);
  FQuery.GetOutputs().Clear();
  // Written directly to the field, so no change event follows; the page has already been blanked
  // above. NewOutput or LoadOutputButtons gives it a valid value again.
  FQuery.CurrentOutputIndex = -1;
}

// Tells the user itself why a name is refused, so the caller simply stops when this returns false.
bool TOutputPage::ValidOutputName(const std::string& name) {
  IPrompter& prompter = FShell.Context().Prompter;
  if (name.find_first_of("\\/?*[]") != std::string::npos) {
    prompter.MessageDlg("The name may not contain \\ / ? * [ or ] characters", TMsgDlgType::mtWarning, mbOK);
    return false;
  }
  // The name also names the output's sheet and files.
  try {
    // Reports a bad name by throwing; the exception's text is what the user reads.
    CheckPlainFileName(name);
  } catch (const std::exception& e) {
    prompter.MessageDlg(e.what(), TMsgDlgType::mtWarning, mbOK);
    return false;
  }
  return true;
}

void TOutputPage::RenameOutput() {
  TQueryOutput* output = FQuery.GetCurrentOutput();
  if (!output) return;
  // The dialog edits a copy, and the output keeps its old name until the new one has passed the
  // check.
  std::string name = output->GetOutputName();
  if (!ExecuteGetTextDlg(FShell.Context(), name, 30, "Output Grid Name", "Name")) return;
  if (!ValidOutputName(name)) return;
  output->SetOutputName(name);
  Changed();
  // The order of the outputs has not changed, so relabelling the one button is enough and no
  // rebuild is needed.
  for (QAction* action : OutputButtons->actions())
    if (action->data().toInt() == FQuery.CurrentOutputIndex) {
      action->setText(QStr(name));
      action->setToolTip(QStr(name));
    }
}

// Writes the grid in the given kind as a shell job and reports on the page when it ends. Kind 0,
// "None", writes nothing, so callers can pass a grid's kind without testing it.
void TOutputPage::Export(TQueryOutputGrid* grid, int kind) {
  if (!grid || kind <= 0) return;
  // One export of the page runs at a time. Asked for meanwhile (each step
  // through the export combo asks), the export is made once when the running
  // one has ended, of the kind the grid has then; the running one writes the
  // kind it was started with.
  if (FExporting) {
    // One place for one grid. Stepping through entries 4 and 5 while 3 is being written leaves the
    // same grid here twice over, and a single export of kind 5 follows. The grid may be deleted
    // meanwhile, so the pointer is just compared, and used only once it is found among the query's
    // outputs.
    FExportAgain = grid;
    return;
  }
  FExporting = true;
  const auto exportKind = static_cast<TGridExportKind>(kind);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The job gets the kind by value, so changing the combo while it runs does not alter what it
  // writes. The captured keep holds a copy of SharedWithJobs for as long as the job exists.
  FShell.RunJob(
      "Exporting " + grid->GetOutputName(),
      [grid, exportKind, keep = FShell.SharedWithJobs] { grid->Export(exportKind); },
      [this, kind](const std::string& error) {
        // Cursor and flag are reset before anything else, also after an error. The message box
        // should not appear under a wait cursor, and with FExporting still set the export asked
        // for meanwhile would only be put aside again.
        QApplication::restoreOverrideCursor();
        FExporting = false;
        if (!error.empty()) {
          // The Excel kinds add no heading of their own, so their error text is shown as it comes.
          const char* prefix = kind == gekCSV       ? "Error saving file as CSV\r\n"
                               : kind == gekXML     ? "Error saving file as XML\r\n"
                               : kind == gekMIQUEST ? "Error saving file as MIQUEST CSV\r\n"
                                                    : "";
          FShell.Context().Prompter.MessageDlg(prefix + error, TMsgDlgType::mtError, mbOK);
        }
        UpdateExportControls();
        if (OnExported) OnExported();
        // The grid asked for meanwhile, when the query still has it.
        if (TQueryOutputGrid* again = std::exchange(FExportAgain, nullptr))
          for (const TQueryOutput& output : FQuery.GetOutputs())
            if (&output == again) {
              // The place was emptied by the exchange, so a request made during this export can be
              // remembered in turn. If the grid has been set to "None" by now, Export returns at
              // once and nothing is written.
              Export(again, again->ExportToExcel);
              break;
            }
      });
}

void TOutputPage::SetExportKind(int kind) {
  TQueryOutputGrid* grid = CurrentGrid();
  if (!grid || !OutputFrame1->Loaded) return;
  kind = std::clamp(kind, 0, 5);
  // The query is marked as changed just for a different kind, but the export below runs either
  // way, so picking the same entry again writes the file anew.
  if (grid->ExportToExcel != static_cast<TGridExportKind>(kind)) Changed();
  grid->ExportToExcel = static_cast<TGridExportKind>(kind);
  // Comes before the export, so that the controls already match the new kind while the job is
  // running.
  UpdateExportControls();
  Export(grid, kind);
}

void TOutputPage::RefreshExport() {
  if (TQueryOutputGrid* grid = CurrentGrid()) Export(grid, grid->ExportToExcel);
}

void TOutputPage::ViewWorkbook() {
  const std::string path = FQuery.GetWorkbookPath();
  IPrompter& prompter = FShell.Context().Prompter;
  // With an error code given, exists does not throw. A path that cannot be read counts as missing
  // and leads to the same message.
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) {
    prompter.MessageDlg("The workbook has not been written yet: " + path, TMsgDlgType::mtInformation, mbOK);
    return;
  }
  // The user may change the file in the spreadsheet program: the query lets
  // go of it, and its next use reads what the user saved.
  FQuery.DisconnectExcel();
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QStr(path))))
    prompter.MessageDlg("No program on this computer opens " + path, TMsgDlgType::mtInformation, mbOK);
}

void TOutputPage::PrintTo(QPrinter& printer) {
  OutputFrame1->Print(printer);
}

void TOutputPage::PrintPreview() {
  if (!CurrentGrid()) return;
  // Declared before the dialog and so destroyed after it, as the dialog keeps a pointer to this
  // printer.
  QPrinter printer(QPrinter::HighResolution);
  QPrintPreviewDialog preview(&printer, this);
  preview.setObjectName("PrintPreview");
  // The dialog asks for the pages again whenever it needs them, for instance after a change of
  // paper or orientation, so the grid is laid out anew on the printer it passes in.
  connect(&preview, &QPrintPreviewDialog::paintRequested, this,
          [this](QPrinter* target) { PrintTo(*target); });
  preview.exec();
}

void TOutputPage::Print() {
  if (!CurrentGrid()) return;
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() == QDialog::Accepted) PrintTo(printer);
}

void TOutputPage::DefineHeader(bool header) {
  const std::string& old = header ? FQuery.GetPrintHeader() : FQuery.GetPrintFooter();
  const std::string text = ExecuteOutputCellLabelDlgHeaderFooter(FShell.Context(), old, FQuery, this);
  // Compared before anything is stored, because old may refer to the query's own string, which the
  // setters below overwrite. The same text leaves the query unmarked.
  if (text == old) return;
  if (header)
    FQuery.SetPrintHeader(text);
  else
    FQuery.SetPrintFooter(text);
  Changed();
}

void TOutputPage::GoToStatement() {
  TOutputObject* object = OutputFrame1->SelectedObject();
  if (!object || !object->Statement) return;
  TStatementList& statements = FQuery.GetStatements();
  // The statement is found by identity, and its 0-based position is what the event receives. If it
  // is not in the list or nobody listens, nothing happens.
  for (int i = 0; i < statements.GetCount(); ++i)
    if (statements.GetItem(i) == object->Statement && OnGoToStatement) OnGoToStatement(i);
}
