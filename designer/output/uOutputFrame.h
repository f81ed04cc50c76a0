#pragma once
// The output designer: the frame of the designer window's Output page that
// shows and edits a grid output as a spreadsheet. On the left a tree of what
// can be placed (labels, cell functions, charts, the auto filter and the
// fields of every data-set statement) above a tree of the objects placed; on
// the right the spreadsheet view. Items are dragged from the first tree onto
// cells, labels are typed into cells, objects are edited by double-click and
// formatted with the window's commands. The frame keeps no data of its own
// beyond display state: every change goes to the grid output and is reported
// through OnModified.

#include <QWidget>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "designer/output/uDatasetWizard.h"
#include "engine/outputs/uOutputGrid.h"
#include "ui/uShellWindow.h"

class IPrompter;
class QPrinter;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class TOutputGridView;
class TVexaQuery;

// The dialogs that edit output objects, all reached through here: by default
// the designer's own dialogs (opened with the context of the output frame
// that is their parent); a test may plug in its own answers.
struct TOutputObjectEditors {
  // The dataset wizard for a statement dropped on the grid; true on OK
  // (choice.ApplyAutoFilter false when no auto filter may be added).
  std::function<bool(QWidget* parent, IPrompter& prompter, TStatement& statement, bool autoFilterAllowed,
                     TDatasetWizardChoice& choice)>
      DatasetWizard;
  // The function of the output field at fieldIndex of a data set object.
  std::function<bool(QWidget* parent, IPrompter& prompter, TOutputObject& object, int fieldIndex)>
      FieldFunction;
  // A cell function within the grid's rectangle.
  std::function<bool(QWidget* parent, IPrompter& prompter, TOutputCellFunc& function, const TGridRect& grid)>
      CellFunction;
  std::function<bool(QWidget* parent, IPrompter& prompter, TOutputChart& chart)> Chart;
  std::function<bool(QWidget* parent, IPrompter& prompter, TOutputAutoFilter& filter)> AutoFilter;
  // Conditional formats of the object.
  std::function<bool(QWidget* parent, IPrompter& prompter, TOutputObject& object)> ConditionalFormats;
};
TOutputObjectEditors& OutputObjectEditors();

class TOutputFrame : public QWidget {
public:
  // Node images of the trees.
  enum TNodeImage {
    niDataSet = 0,
    niField = 1,
    niRoot = 2,
    niLabel = 3,
    niDatasets = 4,
    niFieldFunc = 5,
    niFunction = 8,
    niChart = 10,
    niAutoFilter = 11
  };
  enum TFillDirection { fdDown = 0, fdRight = 3 };

  TOutputFrame(TShellContext context, QWidget* parent = nullptr);
  const TShellContext& Context() const { return FContext; }

  QTreeWidget* TreeData;
  QTreeWidget* TreeOutputs;
  TOutputGridView* Sheet;

  // The window's part: changes are reported, the fill direction of the
  // window's "Fill" box is read, the toolbar follows the active cell's object.
  std::function<void()> OnModified;
  std::function<TOutputDirection()> FillDirection;
  std::function<void()> OnSelectionChanged;
  std::function<void()> OnRedrawn;

  // Loaded: the grid has been drawn; the window clears it to have the grid
  // drawn again when next shown.
  bool Loaded = false;
  void SetQuery(TVexaQuery* query);
  TQueryOutputGrid* Grid() const { return FGrid; }
  // Shows the grid output (when not loaded): flags, sheet, both trees.
  void LoadOutput(TQueryOutputGrid* grid);
  // Draws the grid again; a field missing from its data set's rows is then
  // asked for (AskMissingFields), by a queued call.
  void Redraw();
  // For each data set object, each output field missing from the rows its
  // statement fetched asks for a replacement ("Choose field"): the chosen
  // name becomes the field's name; no choice leaves the cells "#ERROR" and
  // the object's further missing fields are not asked for (nor, while its
  // rows stay the same, on the next drawing).
  void AskMissingFields();
  void SetRecordLimit(int limit);
  int RecordLimit() const;

  // --- Placing
  // Drops the data-tree item at the sheet cell (0-based).
  void DropItemAt(QTreeWidgetItem* item, int sheetRow, int sheetCol);
  void DropStatement(TStatement* statement, int row, int col);
  // Null or the data-tree node of the statement / the item of that caption.
  QTreeWidgetItem* DataNode(const std::string& caption) const;

  // --- Selection
  // The object at the sheet selection's top-left cell, else the one whose
  // node is selected; none.
  TOutputObject* SelectedObject() const;
  void SelectObject(TOutputObject* object);
  // The objects that intersect the sheet selection.
  std::vector<TOutputObject*> SelectionObjects() const;

  // --- Formatting: every object in the selection, else the grid's default
  void SetAlignment(int alignment);
  void ToggleFontStyle(int style); // FontStyleBold, FontStyleItalic, FontStyleUnderline, FontStyleStrikeOut
  void SetFontName(const std::string& name);
  void SetFontSize(int size);
  void SetFontColour(int colour);
  void SetColour(int colour);
  void SetWordWrap(bool wrap);
  void SetBorderType(int borderType);

  // --- Rows, columns and objects
  void InsertRow();
  void DeleteRow();
  void InsertCol();
  void DeleteCol();
  bool CanFill(TFillDirection direction) const;
  void Fill(TFillDirection direction);
  bool CanMove(int delta) const;
  void MoveObject(int delta);
  // Refused (a warning) for an object a filter uses; true when it went.
  bool DeleteObject(TOutputObject* object);
  void EditSelectedObject();
  bool CanEditSelected() const;
  void SetShowGrid(bool show);
  void SetShowHeaders(bool show);
  void ClearGrid();
  void ResetRowHeights();
  void ResetColWidths();
  void RebuildRowHeights();

  // --- Printing: the sheet's used cells, with the query's header and footer.
  void Print(QPrinter& printer);

private:
  void BuildDataTree();
  void BuildObjectTree();
  QTreeWidgetItem* AddObjectNode(TOutputObject& object);
  QTreeWidgetItem* ObjectNode(const TOutputObject* object) const;
  // The object of an outputs tree node, looked up by the id the node keeps; null when none.
  TOutputObject* ObjectOf(const QTreeWidgetItem* node) const;
  void RefreshObjectNode(TOutputObject& object);
  void Render(TOutputObject& object);
  void ApplyAutoWidth(TOutputObject& object);
  void ApplySizes();
  void Changed();
  void AfterGridEdit();
  void ActiveCellChanged(int sheetRow, int sheetCol);
  bool CanTypeInto(int sheetRow, int sheetCol) const;
  bool EndEdit(int sheetRow, int sheetCol, const QString& text);
  void FormatSelection(const std::function<void(TOutputObject&)>& change,
                       const std::function<void(TQueryOutputGrid&)>& changeDefault);
  TOutputDirection Direction() const;

  TShellContext FContext;
  // A queued AskMissingFields waits.
  bool FAskPending = false;
  // The objects (by id) whose missing field was not replaced, with the rows
  // they were drawn from.
  std::set<std::pair<int, const void*>> FDeclined;
  TVexaQuery* FQuery = nullptr;
  TQueryOutputGrid* FGrid = nullptr;
  bool FUpdating = false;
  bool FSizing = false;
};
