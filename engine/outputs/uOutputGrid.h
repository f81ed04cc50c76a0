#pragma once
// The grid output: a spreadsheet layout designed once and filled anew by
// every run. Output objects sit on a sparse sheet of cells: a block of one
// statement's result rows (a data set), a label, a variable, a calculated
// cell (a cell function), a chart or an auto filter. Each object has an
// anchor (Row, Col, both from 1) and, for data sets, an extent that follows
// the number of rows the statement returned. Beside the objects the grid
// keeps a cell matrix with per-cell formatting, column widths and row
// heights, and the sheet settings.
//
// Objects carry a unique positive id within their grid; chart series and
// auto-filter ends refer to objects by id, so removing an object never
// leaves a link to freed memory (the links to it are cleared).
//
// Data sets read the rows their statement fetched when it ran, by record
// and field, straight from memory; nothing runs or walks a cursor again.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/outputs/uOutputFont.h"
#include "engine/outputs/uOutputFunc.h"
#include "engine/outputs/uQueryOutput.h"
#include "engine/outputs/uSSChart.h"
#include "engine/outputs/uSSConditionalFormats.h"
#include "engine/outputs/uSSStyles.h"
#include "foundation/ksObjectList.h"
#include "foundation/ksSysUtils.h"

class TClientDataSet;
class TQueryOutputGrid;
class TStatement;

// The largest worksheet: counts read from files are capped to it.
inline constexpr int MaxGridRows = 1048576;
inline constexpr int MaxGridCols = 16384;

// A rectangle of 1-based (or, from GetCellRect, 0-based) columns and rows,
// edges included.
struct TGridRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TGridRect&) const = default;
};

// Raised by cell functions: a range that holds the function's own cell, or
// cell functions whose ranges hold each other. Reading a cell's text passes
// it on instead of turning it into an empty text.
class ECellFuncError : public Exception {
public:
  using Exception::Exception;
};

// The rows a statement fetched when it ran, when it holds them in memory;
// null when it has none (never run, closed, or a failed run). Nothing is
// opened or run to answer.
const TClientDataSet* FetchedRows(TStatement* statement);

// A number read strictly: the whole text (blanks around it allowed) is an
// optional sign, digits with at most one decimal point, and an optional
// exponent. False for anything else ("1-2", ".", "1,000", "inf", "").
bool ParseCellNumber(const std::string& text, double& value);

class TOutputField {
public:
  std::string FieldName;
  TOutputFunc Func;
};

class TOutputFieldList {
public:
  // One new field per name, in order.
  void AddFieldNames(const std::vector<std::string>& names);
  TOutputField& Add(std::unique_ptr<TOutputField> field);
  TOutputField& AddNew();
  // Renames the field found by oldName ignoring case.
  void RenameField(const std::string& oldName, const std::string& newName);
  // Ignoring case; null when absent.
  TOutputField* FindByName(const std::string& name) const;
  void Clear() { FItems.Clear(); }
  void Assign(const TOutputFieldList& other);
  // Raises "List index out of bounds (<index>)".
  TOutputField* GetItem(int index) const { return FItems.GetItem(index); }
  int GetCount() const { return FItems.GetCount(); }
  TOutputField* Last() const { return FItems.Last(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  TOwningList<TOutputField> FItems;
};

// Formatting of one cell of the matrix.
struct TOutputCell {
  int Alignment = 0;
  int Colour = 0xFFFFFF;
  TOutputFont Font;
  bool WordWrap = false;
  bool operator==(const TOutputCell&) const = default;
};

// The cell matrix: ColCount columns by RowCount rows (0-based positions),
// column widths and row heights as integer texts (rows past the heights held
// are 20 high). Cells are kept only where
// they were asked for; the others read as a default cell, so a matrix as
// large as a worksheet costs nothing until it is formatted.
class TOutputGrid {
public:
  std::vector<std::string> ColWidths;
  std::vector<std::string> RowHeights;

  // Drops every cell; Cols by Rows, widths "30" appended per column and no
  // height entries (a row without one is 20 high). Counts are capped to the
  // worksheet.
  void SetSize(int cols, int rows);
  // Keeps the cells inside; the width entries of removed columns go, new
  // columns get "64"; the height entries of removed rows go.
  void Resize(int cols, int rows);
  // Raises "Out Of Range: Col = <col>,Row = <row>" outside the matrix.
  TOutputCell& GetCell(int row, int col);
  const TOutputCell& GetCell(int row, int col) const;
  int GetColCount() const { return FColCount; }
  int GetRowCount() const { return FColCount == 0 ? 0 : FRowCount; }
  void Clear();

private:
  void CheckCell(int row, int col) const;

  int FColCount = 0;
  int FRowCount = 0;
  std::map<std::pair<int, int>, TOutputCell> FCells; // keyed by (col, row)
};

class TOutputObject {
public:
  TOutputObject(TQueryOutputGrid* owner, TOutputDataType dataType);
  virtual ~TOutputObject();
  TOutputObject(const TOutputObject&) = delete;
  TOutputObject& operator=(const TOutputObject&) = delete;

  int Alignment = 0; // 0 left, 1 right, 2 centre
  bool Autowidth = false;
  int Col = 0;
  int Colour = 0xFFFFFF;
  TOutputDataType DataType;
  TOutputDirection Direction = odDown;
  TOutputFieldList FieldList;
  TOutputFont Font;
  std::string ObjectName;
  int Row = 0;
  TStatement* Statement = nullptr;
  std::string Text;
  bool WordWrap = false;

  int GetObjectId() const { return FObjectId; }
  TQueryOutputGrid* GetOwner() const { return FOwner; }
  int GetBorderType() const { return FBorderType; }
  // Stores the preset and sets the border's edges by it.
  void SetBorderType(int borderType);
  // The border by BorderType. It is made with the object, never on first
  // use: the designer's grid paints it while a run's export reads it.
  TksSSBorderStyle& GetBorderStyle() { return *FBorderStyle; }
  const TksSSBorderStyle& GetBorderStyle() const { return *FBorderStyle; }
  TksSSConditionalFormats& GetConditionalFormats() { return *FConditionalFormats; }
  const TksSSConditionalFormats& GetConditionalFormats() const { return *FConditionalFormats; }

  // --- Geometry. RC is the statement's record count (0 without rows), FC
  // the number of output fields.
  const TClientDataSet* GetRows() const;
  bool HasData() const { return GetRows() != nullptr; }
  int GetRecordCount() const;
  int LeftCol() const;
  int RightCol() const;
  int TopRow() const;
  int BottomRow() const;
  int GetColSpan() const;
  int GetRowSpan() const;
  std::string RangeText() const;
  // 'Output'!$A$1 or 'Output'!$A$1:$B$2.
  std::string SheetRangeRef() const;
  std::string TopLeftCellRef() const;
  std::string BottomRightCellRef() const;
  // 0-based.
  TGridRect GetCellRect() const;
  bool ContainsCell(int row, int col) const;
  bool IntersectsRect(const TGridRect& rect) const;

  // --- Texts
  const std::string& GetText() const { return Text; }
  void SetText(const std::string& text) { Text = text; }
  // The text with the query's parameter tokens and the system values replaced.
  virtual std::string GetDisplayText() const;
  // The display text without its first "$EXCELFUNC"; a date text as yyyy-mm-dd.
  std::string ExcelText() const;
  // The text the object shows in a cell: a data set's raw field text, a
  // label's display text; empty when the cell shows nothing or the read
  // fails. Cell-function errors pass on (ECellFuncError).
  std::string GetCellValue(int col, int row) const;
  // The field of record (0-based) and output field (0-based) as the field
  // functions take it, its value kept in held; false when there is no such
  // record or field.
  bool GetFieldValue(int record, int field, TOutputFieldValue& value, Variant& held) const;

  virtual void Assign(const TOutputObject& source);
  virtual void Clear();

  // --- What differs by the object's kind; each kind's class overrides these.
  // Reads the kind's part of the object's XML entry (a data set's statement
  // and fields, a label's text); false drops the object.
  virtual bool ReadKindXML(pugi::xml_node objectElement);
  // Writes that part; positionOfObject gives an object's position in the list.
  virtual void WriteKindXML(pugi::xml_node objectElement,
                            const std::function<int(int objectId)>& positionOfObject) const;
  // After a load, turns the links read by list position or by name into ids.
  virtual void ResolveLinks(const std::function<int(int position)>& objectIdAt,
                            const std::function<int(const std::string& name)>& idOfName);
  // True when the object refers to the object of that id.
  virtual bool LinksTo(int objectId) const;
  // Drops the object's references to objects of those ids.
  virtual void ClearLinksTo(const std::unordered_set<int>& objectIds);
  // Follows a column or row deleted or inserted in the grid (see TOutputCellFunc).
  virtual void ColDeleted(int col);
  virtual void RowDeleted(int row);
  virtual void ColInserted(int col);
  virtual void RowInserted(int row);
  // Draws what the object adds to the worksheet beyond its cells (a chart).
  virtual void DrawOnWorksheet(TXlsxSheet& sheet,
                               const std::function<std::string(int objectId)>& rangeOfObject);
  // The cells of the worksheet's auto filter ("A1:C9"); empty for other kinds.
  virtual std::string AutoFilterRange() const;

private:
  friend class TOutputObjectList;
  TQueryOutputGrid* FOwner;
  int FObjectId = 0;
  int FBorderType = 0;
  std::unique_ptr<TksSSBorderStyle> FBorderStyle;
  std::unique_ptr<TksSSConditionalFormats> FConditionalFormats;
};

// A calculated cell: SUM, MIN, MAX, MEAN or PERCENT over a rectangle of cells.
class TOutputCellFunc : public TOutputObject {
public:
  explicit TOutputCellFunc(TQueryOutputGrid* owner);

  std::string FormatString;
  int InputCellX = 0;
  int InputCellY = 0;
  int RangeLeft = 0;
  int RangeTop = 0;
  int RangeRight = 0;
  int RangeBottom = 0;
  TCellFuncType FuncType = cfSum;

  // The computed value; raises ECellFuncError "A cell output function cannot
  // refer to itself" when the range holds the object's own cell, and one
  // naming the functions when cell functions' ranges hold each other.
  std::string GetDisplayText() const override;
  double Calculate() const;
  // "SUM(B2:B10)", "C12 As PERCENT(B2:B10)", "Undefined function".
  std::string GetFormulaText() const;
  void Assign(const TOutputObject& source) override;
  void Clear() override;
  bool ReadKindXML(pugi::xml_node objectElement) override;
  void WriteKindXML(pugi::xml_node objectElement,
                    const std::function<int(int objectId)>& positionOfObject) const override;
  // Indexes above a deleted one drop by one; indexes at or above an
  // inserted one rise by one.
  void ColDeleted(int col) override;
  void RowDeleted(int row) override;
  void ColInserted(int col) override;
  void RowInserted(int row) override;

private:
  mutable bool FCalculating = false;
};

// A chart drawn on the output's worksheet; its series refer to objects by id.
class TOutputChart : public TOutputObject {
public:
  explicit TOutputChart(TQueryOutputGrid* owner);
  TksSSChart Chart;

  bool ReadKindXML(pugi::xml_node objectElement) override;
  void WriteKindXML(pugi::xml_node objectElement,
                    const std::function<int(int objectId)>& positionOfObject) const override;
  void ResolveLinks(const std::function<int(int position)>& objectIdAt,
                    const std::function<int(const std::string& name)>& idOfName) override;
  void ClearLinksTo(const std::unordered_set<int>& objectIds) override;
  void DrawOnWorksheet(TXlsxSheet& sheet,
                       const std::function<std::string(int objectId)>& rangeOfObject) override;
};

// The worksheet's auto filter between two objects, kept by id and by name
// (the names re-link the ends after loading).
class TOutputAutoFilter : public TOutputObject {
public:
  explicit TOutputAutoFilter(TQueryOutputGrid* owner);
  std::string LeftObjectName;
  std::string RightObjectName;
  int LeftObjectId = 0;
  int RightObjectId = 0;
  TOutputObject* GetLeftObject() const;
  TOutputObject* GetRightObject() const;
  // Marks the query changed when the end changes; copies the object's name.
  void SetLeftObject(TOutputObject* object);
  void SetRightObject(TOutputObject* object);
  // The left end's top-left reference, ":" and the right end's bottom-right
  // one; empty when an end is missing.
  std::string GetRangeText() const;

  // An entry without both ends is dropped; the ends are re-linked by name.
  bool ReadKindXML(pugi::xml_node objectElement) override;
  void WriteKindXML(pugi::xml_node objectElement,
                    const std::function<int(int objectId)>& positionOfObject) const override;
  void ResolveLinks(const std::function<int(int position)>& objectIdAt,
                    const std::function<int(const std::string& name)>& idOfName) override;
  bool LinksTo(int objectId) const override;
  void ClearLinksTo(const std::unordered_set<int>& objectIds) override;
  std::string AutoFilterRange() const override { return GetRangeText(); }
};

class TOutputObjectList {
public:
  explicit TOutputObjectList(TQueryOutputGrid* owner) : FOwner(owner) {}
  TOutputObjectList(const TOutputObjectList&) = delete;
  TOutputObjectList& operator=(const TOutputObjectList&) = delete;
  ~TOutputObjectList();

  // A new object of the class for the type, with a new id.
  TOutputObject& AddNew(TOutputDataType dataType);
  // AddNew, placed and named "OutputData <count>", a label taking the name
  // as its text, with the grid's default font, alignment, word wrap and colour.
  TOutputObject& AddObject(TOutputDataType dataType, int row, int col, TStatement* statement);
  void RenameField(const TStatement* statement, const std::string& oldName, const std::string& newName);
  // False when an auto filter ends at the object.
  bool CanDeleteObject(const TOutputObject* object) const;
  // Frees the object; links to it (chart series, auto-filter ends) are cleared.
  void RemoveObject(TOutputObject* object);
  // The same for many objects in one pass of the list.
  void RemoveObjects(const std::vector<TOutputObject*>& objects);
  void RemoveStatementObjects(const TStatement* statement);
  void Clear();

  TOutputObject* ObjectAt(int row, int col) const;
  std::string GetCellText(int col, int row) const;
  // The cell's text as a number, read strictly; 0 for anything else.
  double GetCellFloat(int col, int row) const;
  int AutoWidthTopRow(int col) const;
  int AutoWidthBottomRow(int col) const;
  bool IntersectsRect(const TGridRect& rect) const;
  bool HasAutoFilter() const;
  TOutputObject* FindByName(const std::string& name) const;
  TOutputObject* FindById(int objectId) const;
  // Position of the object with the id, -1 when none.
  int PositionOfId(int objectId) const;
  void Move(int curIndex, int newIndex);
  int IndexOf(const TOutputObject* object) const { return FItems.IndexOf(object); }
  TOutputObject* GetItem(int index) const { return FItems.GetItem(index); }
  int GetCount() const { return FItems.GetCount(); }
  TOutputObject* Last() const { return FItems.Last(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  void SetDefaultName(TOutputObject& object) const;
  TQueryOutputGrid* GetOwner() const { return FOwner; }

private:
  void ClearLinksTo(const std::unordered_set<int>& objectIds);

  TQueryOutputGrid* FOwner;
  TOwningList<TOutputObject> FItems;
};

class TQueryOutputGrid : public TQueryOutput {
public:
  explicit TQueryOutputGrid(TVexaQuery* query);
  ~TQueryOutputGrid() override;

  bool AutoClearCells = false;
  int DefaultAlignment = 0;
  int DefaultColour = 0xFFFFFF;
  TOutputFont DefaultFont;
  bool DefaultWordWrap = false;
  TGridExportKind ExportToExcel = gekNotSet;
  TOutputGrid Cells;
  TOutputObjectList OutputObjects;
  bool ShowGrid = true;
  bool ShowHeaders = true;
  int SplitAtCol = 0;
  int SplitAtRow = 0;

  // The next unused object id.
  int NewObjectId() { return ++FLastObjectId; }

  int GetColWidth(int col) const;
  int GetRowHeight(int row) const;
  void SetColWidth(int col, int value);
  void SetRowHeight(int row, int value);
  int GetColCount() const { return Cells.GetColCount(); }
  int GetRowCount() const { return Cells.GetRowCount(); }
  TGridRect GetGridRect() const { return {1, 1, GetColCount(), GetRowCount()}; }

  void InsertCol(int col);
  void InsertRow(int row);
  // Refused ("You cannot delete a Col that contains an output object") when
  // an object spans the column; nothing changes then.
  void DeleteCol(int col);
  void DeleteRow(int row);
  // The designer's fit of the matrix to the objects.
  void SizeToObjects();
  // The columns and rows SizeToObjects would give, the model unchanged:
  // at most a worksheet's (the cell matrix, the workbook writer).
  void GetExtent(int& cols, int& rows) const;
  // The same without a worksheet's bounds: a CSV or XML file holds every
  // record of its data sets, however many.
  void GetFileExtent(int& cols, int& rows) const;
  bool FormatObjectCells(const TOutputObject& object);
  std::string AutoWidthRangeText(int col) const;
  std::string GetSheetRefName() const { return "'" + GetOutputName() + "'"; }
  bool IsOwnRangeRef(const std::string& text) const;
  bool IsExcelExport() const { return ExportToExcel == gekCOM || ExportToExcel == gekSpeedCOM; }
  bool HasExport() const { return ExportToExcel != gekNotSet; }
  std::string GetCSVFileName() const;
  std::string GetXMLFileName() const;
  std::string GetCSVFilePath() const;
  std::string GetXMLFilePath() const;

  // Writes the export of the kind given (nothing for gekNotSet). The kind is
  // taken as a value: an export running on the worker never reads
  // ExportToExcel, which the designer changes meanwhile.
  void Export(TGridExportKind kind);
  // The writers (uOutputGridExport.cpp); whole clears the sheet's extent
  // first (gekSpeedCOM).
  void ExportExcel(bool whole);
  void ExportCSV();
  void ExportXML();
  void ExportMIQUESTCSV();

  // TQueryOutput
  void RenameField(TStatement* statement, const std::string& oldName, const std::string& newName) override;
  void StatementRemoved(const TStatement* statement) override;
  void LoadFromXML(pugi::xml_node outputElement) override;
  void SaveToXML(pugi::xml_node outputElement) const override;
  void WriteAfterRun() override;
  void ExportFile() override;
  bool IsWorkbookOutput() const override { return IsExcelExport(); }
  void AddOutputFiles(std::vector<std::string>& files) const override;

  // The OutputGrid element (uOutputGridXML.cpp).
  void LoadGridElement(pugi::xml_node gridElement);
  void SaveGridElement(pugi::xml_node outputElement) const;

private:
  int FLastObjectId = 0;
};
