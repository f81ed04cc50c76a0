#pragma once
// The Output page of the query designer: the editor of the query's current
// output and every command that acts on outputs. The "Outputs" bar holds one
// check button per output besides the commands that add, delete, clear and
// rename outputs, choose a grid's export kind (which exports at once) and
// print; the "Output Grid" bars hold the formatting, row, column and object
// commands, which act through the output designer frame. At most one of the
// three editor frames (grid designer, data export, hit list) shows, for the
// current output's type. The output buttons stand first in their bar, so that
// they stay in sight however narrow the window.
//
// The page's commands are the designer window's: they are added to its
// window contract, so they follow its busy state, with their enabled rules
// in the page's command table.

#include <QWidget>
#include <functional>
#include <string>

#include "engine/uQueryEnums.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFontComboBox;
class QPrinter;
class QSpinBox;
class QStackedWidget;
class QToolBar;
class QToolButton;
class TDataExportFrame;
class THitlistFrame;
class TOutputFrame;
class TQueryOutputGrid;
class TShellWindow;
class TVexaQuery;

class TOutputPage : public QWidget {
public:
  TOutputPage(TShellWindow& shell, TVexaQuery& query, QWidget* parent = nullptr);
  ~TOutputPage() override;

  // The window's part.
  std::function<void()> OnModified;
  // The statement of that index becomes current on the Edit page.
  std::function<void(int statementIndex)> OnGoToStatement;
  // An export wrote files: the window shows its Output Files page as they stand.
  std::function<void()> OnExported;

  TOutputFrame* OutputFrame1;
  THitlistFrame* HitlistFrame1;
  TDataExportFrame* DataExportFrame1;
  QToolBar* OutputsBar;
  QToolBar* OutputGridBar;
  QToolBar* OutputLayoutBar;
  QActionGroup* OutputButtons;
  QComboBox* dxBarImageCBExport;
  QComboBox* dxBarCBDirection;
  QFontComboBox* dxBarFontNameCombo;
  QComboBox* dxBarComboFontSize;
  QComboBox* dxBarBBorders;
  QSpinBox* dxBarSpinRows;
  QSpinBox* dxBarSpinCols;
  QSpinBox* spLimitRecords;
  QCheckBox* chkGridLines;
  QCheckBox* chkHeaders;
  QToolButton* RzColorCells;

  // --- What the window and the commands call
  void LoadOutputButtons();
  void AddOutputButton(int index);
  void CurrentOutputChanged();
  void ShowOutputBars();
  void ShowOutputEditor();
  void UpdateExportControls();
  bool ValidOutputName(const std::string& name);

  void NewOutput(TOutputType type);
  void DeleteOutput();
  void ClearOutputs();
  void RenameOutput();
  // Sets the current grid's export kind and exports it at once (a job).
  void SetExportKind(int kind);
  void RefreshExport();
  void ViewWorkbook();
  void PrintTo(QPrinter& printer);
  void PrintPreview();
  void Print();
  void DefineHeader(bool header);
  void GoToStatement();

  TQueryOutputGrid* CurrentGrid() const;
  // The window is going: the frames let go of the outputs (an open cell
  // editor is closed without writing).
  void Release();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void CreateCommands();
  // Format Cells: the selected object's colour and font, in a dialog.
  void FormatCells();
  void CreateBars();
  // CreateBars' parts, one per tool bar, and what they share: a command's
  // item on a bar (without the command's key) and a labelled control.
  void CreateOutputsBar();
  void CreateOutputGridBar();
  void CreateOutputLayoutBar();
  QAction* BarItem(QToolBar* bar, const char* commandName);
  void BarLabel(QToolBar* bar, const QString& text, QWidget* buddy);
  QToolButton* ColourButton(const char* name, const QString& caption, std::function<void(int)> chosen);
  void RemoveOutputButtons();
  void HideEditors();
  void Export(TQueryOutputGrid* grid, int kind);
  void ShowSelectionFormat();
  void Changed();

  TShellWindow& FShell;
  TVexaQuery& FQuery;
  QStackedWidget* FEditors;
  QWidget* FEmpty;
  // The separator after the output buttons, which stand first in the bar.
  QAction* FOutputButtonsEnd = nullptr;
  bool FFillingCombos = false;
  bool FBarsLocked = false;
  // An export of the page is running; the grid whose export was asked for
  // meanwhile (made once, when the running one has ended).
  bool FExporting = false;
  TQueryOutputGrid* FExportAgain = nullptr;
  // The host system keeps hit lists (asked once, when the page is made).
  bool FHostHitLists = false;
};
