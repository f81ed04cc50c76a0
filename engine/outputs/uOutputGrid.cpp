/*
 * Keeps a query's output grid: objects placed at cells (data sets, texts, cell functions, charts,
 * auto filters) and a sparse matrix of cell formats, column widths and row heights. Objects take
 * their rows live from a statement's open query, so the area each one covers follows its record
 * count, field count and direction. Cell functions find their input through the object list, which
 * gives a cell to the first object covering it, and links between objects are kept as ids.
 * Inserting or deleting rows and columns must move the objects, their references and the stored
 * sizes together. SizeToObjects fits the matrix to the objects, and Export picks the writer for
 * the chosen kind.
 */
#include "engine/outputs/uOutputGrid.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uKsQuery.h"
#include "platform/db/ksClientDataSet.h"

namespace {

// Tolerates a missing grid or query, because an object or a list can exist without an owner;
// nothing is marked then.
void MarkChanged(const TQueryOutputGrid* grid) {
  if (grid && grid->GetQuery()) grid->GetQuery()->Changed();
}

std::string Letters(int col) {
  return ColumnToLetters(col, false);
}

std::string CellRef(int col, int row) {
  return Letters(col) + IntToStr(row);
}

std::string AbsoluteRef(int col, int row) {
  return "$" + Letters(col) + "$" + IntToStr(row);
}

// Sizes are held as text, so this also covers blank or non-numeric entries: they give the
// fallback, as does a number that does not fit an int.
int ToInt(const std::string& text, int fallback) {
  int64_t value = 0;
  return TryStrToInt(Trim(text), value) && value >= INT32_MIN && value <= INT32_MAX ? static_cast<int>(value)
                                                                                    : fallback;
}

std::string OutputFolderPath(const std::string& fileName) {
  return FileInFolder(IncludeTrailingPathDelimiter(RequiredQuorinParams().DefaultOutputPath), fileName);
}

} // namespace

// ---------------------------------------------------------------------------
// Rows and numbers

const TClientDataSet* FetchedRows(TStatement* statement) {
  // A null result stands for every way of having no rows: no statement, no query, a query that is
  // not open, a data set of another class, or an exception on the way. The pointer belongs to the
  // query, so it must not be kept once the query may be closed or run again.
  if (!statement || !statement->HasQuery()) return nullptr;
  try {
    TKsQuery& query = statement->GetQuery();
    if (!query.GetActive()) return nullptr;
    return dynamic_cast<const TClientDataSet*>(&query.GetDataset());
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Takes the whole trimmed text or nothing: "1e3" gives 1000, while "1,200" and "12 kg" fail. On
// failure value is left as it was, so callers set their own default.
bool ParseCellNumber(const std::string& text, double& value) {
  const std::string trimmed = Trim(text);
  std::string_view digits = trimmed;
  // std::from_chars accepts a leading minus but no leading plus, so "+5" would fail without this
  // step.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  // Only digits, one point, a sign and an exponent: from_chars alone would
  // also take "inf", "nan" and hexadecimal forms.
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' && c != 'e' &&
        c != 'E')
      return false;
  double parsed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  // The end check rejects text with something left after the number, such as "1.2.3", which
  // from_chars would read as 1.2.
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// ---------------------------------------------------------------------------
// TOutputFieldList

void TOutputFieldList::AddFieldNames(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    AddNew().FieldName = name;
}

TOutputField& TOutputFieldList::Add(std::unique_ptr<TOutputField> field) {
  return FItems.AddItem(std::move(field));
}

TOutputField& TOutputFieldList::AddNew() {
  return FItems.AddItem(std::make_unique<TOutputField>());
}

void TOutputFieldList::RenameField(const std::string& oldName, const std::string& newName) {
  // Renames the first field whose name matches without regard to case; an unknown name changes
  // nothing.
  if (TOutputField* field = FindByName(oldName)) field->FieldName = newName;
}

TOutputField* TOutputFieldList::FindByName(const std::string& name) const {
  for (TOutputField& field : FItems)
    if (SameText(field.FieldName, name)) return &field;
  return nullptr;
}

void TOutputFieldList::Assign(const TOutputFieldList& other) {
  // The list empties itself before reading, so other must be a different list. The name and the
  // function of each field are what is carried over.
  Clear();
  for (const TOutputField& field : other) {
    TOutputField& copy = AddNew();
    copy.FieldName = field.FieldName;
    copy.Func = field.Func;
  }
}

// ---------------------------------------------------------------------------
// TOutputGrid

void TOutputGrid::SetSize(int cols, int rows) {
  // One more than the limit is allowed because objects number their columns and rows from 1 and
  // use those numbers directly as matrix indexes, which leaves index 0 as an extra column and row.
  cols = std::clamp(cols, 0, MaxGridCols + 1);
  rows = std::clamp(rows, 0, MaxGridRows + 1);
  FCells.clear();
  FColCount = cols;
  FRowCount = rows;
  ColWidths.assign(static_cast<std::size_t>(cols), "30");
  // Rows are as high as rows are unless set otherwise: no entry is kept for
  // them, so a grid of a worksheet's million rows costs nothing.
  RowHeights.clear();
}

void TOutputGrid::Resize(int cols, int rows) {
  cols = std::clamp(cols, 0, MaxGridCols + 1);
  rows = std::clamp(rows, 0, MaxGridRows + 1);
  // Unlike SetSize, this keeps the cells that still fit and the sizes already set.
  const int previousRows = GetRowCount();
  // Cells are keyed by column first and row second, the reverse of the argument order of GetCell.
  std::erase_if(FCells, [cols, rows](const auto& entry) {
    return entry.first.first >= cols || entry.first.second >= rows;
  });
  // Width entries of the removed columns go; new columns are 64 wide.
  if (cols < FColCount) {
    // Fewer widths than columns may be held. Without the size check, resize would lengthen the
    // list with empty texts instead of cutting it.
    if (ColWidths.size() > static_cast<std::size_t>(cols)) ColWidths.resize(static_cast<std::size_t>(cols));
  } else {
    for (int c = FColCount; c < cols; ++c)
      ColWidths.push_back("64");
  }
  // The height entries of removed rows go; new rows are 20 high, as rows
  // without an entry are.
  (void)previousRows;
  // Heights are held only as far as one was set, so the list is cut but never lengthened here; a
  // grid of 1000 rows with 3 entries keeps its 3 entries when resized to 500.
  if (RowHeights.size() > static_cast<std::size_t>(rows)) RowHeights.resize(static_cast<std::size_t>(rows));
  FColCount = cols;
  FRowCount = rows;
}

void TOutputGrid::CheckCell(int row, int col) const {
  if (col < 0 || col >= FColCount || row < 0 || row >= GetRowCount())
    throw Exception("Out Of Range: Col = " + IntToStr(col) + ",Row = " + IntToStr(row));
}

TOutputCell& TOutputGrid::GetCell(int row, int col) {
  CheckCell(row, col);
  // Asking for a cell creates its entry, so this form is meant for writing. Reading through the
  // const form leaves the matrix sparse.
  return FCells[{col, row}];
}

const TOutputCell& TOutputGrid::GetCell(int row, int col) const {
  CheckCell(row, col);
  // One shared blank stands in for every cell without an entry, so reading adds nothing to the
  // matrix.
  static const TOutputCell blank;
  const auto found = FCells.find({col, row});
  return found == FCells.end() ? blank : found->second;
}

void TOutputGrid::Clear() {
  FCells.clear();
  FColCount = 0;
  FRowCount = 0;
  ColWidths.clear();
  RowHeights.clear();
}

// ---------------------------------------------------------------------------
// TOutputObject

TOutputObject::TOutputObject(TQueryOutputGrid* owner, TOutputDataType dataType)
    : DataType(dataType), FOwner(owner), FBorderStyle(std::make_unique<TksSSBorderStyle>()),
      FConditionalFormats(std::make_unique<TksSSConditionalFormats>(owner ? owner->GetQuery() : nullptr)) {
  // The style has to match the initial border type from the start, as SetBorderType is otherwise
  // the place that brings the two together.
  ApplyBorderPreset(*FBorderStyle, FBorderType);
}

TOutputObject::~TOutputObject() = default;

void TOutputObject::SetBorderType(int borderType) {
  FBorderType = borderType;
  // Applies the preset over the current style, so border details set by hand are to be set after
  // this call.
  ApplyBorderPreset(GetBorderStyle(), borderType);
}

const TClientDataSet* TOutputObject::GetRows() const {
  return FetchedRows(Statement);
}

int TOutputObject::GetRecordCount() const {
  const TClientDataSet* rows = GetRows();
  return rows ? rows->RecordCount() : 0;
}

int TOutputObject::LeftCol() const {
  // Row and Col are the anchor, where the first record stands. With direction left the records run
  // backwards from it: Col 10 with 4 records covers columns 7 to 10, so the left edge is 10 - 4 +
  // 1 = 7. With fewer than two records the edge is the anchor itself.
  if (Direction == odLeft && HasData()) {
    const int rc = GetRecordCount();
    if (rc >= 2) return Col - rc + 1;
  }
  return Col;
}

int TOutputObject::RightCol() const {
  const int fc = FieldList.GetCount();
  // Records run across for left and right, fields run across for up and down. With direction down,
  // Col 2 and 3 fields end at column 4; without fields or data the object still covers its anchor.
  switch (Direction) {
  case odLeft:
    return Col;
  case odRight:
    return HasData() ? Col + GetRecordCount() - 1 : Col;
  default:
    return fc > 0 ? Col + fc - 1 : Col;
  }
}

int TOutputObject::TopRow() const {
  // Records go upwards from the anchor: Row 5 with 3 records starts at row 3.
  if (Direction == odUp && HasData()) return Row - GetRecordCount() + 1;
  return Row;
}

int TOutputObject::BottomRow() const {
  const int fc = FieldList.GetCount();
  switch (Direction) {
  case odDown:
    return HasData() ? Row + GetRecordCount() - 1 : Row;
  case odUp:
    return Row;
  default:
    return fc > 0 ? Row + fc - 1 : Row;
  }
}

int TOutputObject::GetColSpan() const {
  // An object without a statement takes one cell. With a statement, the side along which records
  // run is 0 while nothing is fetched, unlike the edges above, which are built to fall back to the
  // anchor.
  if (!Statement) return 1;
  return Direction == odLeft || Direction == odRight ? GetRecordCount() : FieldList.GetCount();
}

int TOutputObject::GetRowSpan() const {
  if (!Statement) return 1;
  return Direction == odLeft || Direction == odRight ? FieldList.GetCount() : GetRecordCount();
}

std::string TOutputObject::RangeText() const {
  const int left = LeftCol(), top = TopRow(), right = RightCol(), bottom = BottomRow();
  if (left == right && top == bottom) return CellRef(left, top);
  return CellRef(left, top) + ":" + CellRef(right, bottom);
}

std::string TOutputObject::SheetRangeRef() const {
  const int left = LeftCol(), top = TopRow(), right = RightCol(), bottom = BottomRow();
  // Gives an absolute reference for use from other places in a workbook, in the form
  // 'Name'!$B$2:$D$9, with the second half left out for a single cell.
  std::string text = "'" + (FOwner ? FOwner->GetOutputName() : std::string()) + "'!" + AbsoluteRef(left, top);
  if (left != right || top != bottom) text += ":" + AbsoluteRef(right, bottom);
  return text;
}

std::string TOutputObject::TopLeftCellRef() const {
  return CellRef(LeftCol(), TopRow());
}

std::string TOutputObject::BottomRightCellRef() const {
  const int left = LeftCol(), top = TopRow(), right = RightCol(), bottom = BottomRow();
  if (left == right && top == bottom) return CellRef(left, top);
  return CellRef(right, bottom);
}

TGridRect TOutputObject::GetCellRect() const {
  // Converts from positions counted from 1 to a rectangle counted from 0. IntersectsRect and
  // ContainsCell expect positions counted from 1, so this result must not be passed to them
  // unchanged.
  return {LeftCol() - 1, TopRow() - 1, RightCol() - 1, BottomRow() - 1};
}

bool TOutputObject::ContainsCell(int row, int col) const {
  // Both edges belong to the object. The arguments are row then column, while GetCellValue and
  // GetCellText take column then row.
  return TopRow() <= row && row <= BottomRow() && LeftCol() <= col && col <= RightCol();
}

bool TOutputObject::IntersectsRect(const TGridRect& rect) const {
  // The overlap of two rectangles, without visiting their cells.
  const int top = std::max(rect.Top, TopRow()), bottom = std::min(rect.Bottom, BottomRow());
  const int left = std::max(rect.Left, LeftCol()), right = std::min(rect.Right, RightCol());
  return top <= bottom && left <= right;
}

std::string TOutputObject::GetDisplayText() const {
  // Works on a copy, so Text keeps its placeholders and each call uses the current parameter
  // descriptions. Without an owner or a query the text comes back unreplaced.
  std::string text = Text;
  TVexaQuery* query = FOwner ? FOwner->GetQuery() : nullptr;
  if (!query) return text;
  const TQueryParamList& parameters = query->GetParameters();
  // Parameters are replaced one after another, so a description that itself holds the token of a
  // later parameter is expanded too. System parameters come last and therefore also apply inside
  // inserted descriptions.
  for (int i = 0; i < parameters.GetCount(); ++i) {
    const TQueryParameter& parameter = *parameters.GetItem(i);
    const std::string token = "$V" + parameter.GetParamName() + "$";
    if (text.find(token) != std::string::npos)
      text = StringReplace(text, token, parameter.GetDescription(), rfReplaceAll);
  }
  return RequiredQuorinParams().SubstituteSystemParams(text, false, VersionToText(query->Version));
}

std::string TOutputObject::ExcelText() const {
  std::string text = GetDisplayText();
  // Takes out the first marker only. The date test follows, so a text that is a date once the
  // marker is gone is rewritten as "yyyy-mm-dd"; other texts stay as they are.
  const std::size_t marker = text.find("$EXCELFUNC");
  if (marker != std::string::npos) text.erase(marker, std::string("$EXCELFUNC").size());
  TDateTime date{0};
  if (IsValidDate(text) && TryStrToDate(text, date)) return FormatDateTime("yyyy-mm-dd", date);
  return text;
}

// Record and field count from 0. The field is looked up by name in the fetched rows, so the order
// of the list need not match the order of the query's columns; an unknown name gives false.
bool TOutputObject::GetFieldValue(int record, int field, TOutputFieldValue& value, Variant& held) const {
  const TClientDataSet* rows = GetRows();
  if (!rows || record < 0 || record >= rows->RecordCount() || field < 0 || field >= FieldList.GetCount())
    return false;
  const int index = rows->FindField(FieldList.GetItem(field)->FieldName);
  if (index < 0) return false;
  value.Def = &rows->GetFieldDefs()[static_cast<std::size_t>(index)];
  // The value is placed in the caller's held variable and value points to it, so held must live as
  // long as value is used and must not be reused in between.
  held = rows->ValueAt(record, index);
  value.Value = &held;
  return true;
}

std::string TOutputObject::GetCellValue(int col, int row) const {
  try {
    // Only directions down and right can be read by cell; with left and up every cell gives an
    // empty text, which counts as 0 in Calculate.
    if (Direction != odDown && Direction != odRight) return {};
    if (!HasData()) return GetDisplayText();
    TOutputFieldValue value;
    Variant held;
    const bool down = Direction == odDown;
    // The distance from the anchor gives record and field. With direction down, Row 5 and Col 2,
    // the cell at column 3, row 7 is record 2, field 1, both counted from 0.
    const int record = down ? row - Row : col - Col;
    const int field = down ? col - Col : row - Row;
    if (!GetFieldValue(record, field, value, held)) return {};
    // The raw field text: the field's function is not applied.
    return TOutputFunc().Evaluate(&value);
  } catch (const ECellFuncError&) {
    // Cell function errors must pass through: a function that depends on itself would otherwise
    // read as an empty text and yield a wrong total without notice. Other failures leave the cell
    // empty.
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

void TOutputObject::Assign(const TOutputObject& source) {
  // Copies looks, not place or data: position, statement and field list stay. A text object takes
  // the source's text with its placeholders already replaced, so later parameter changes no longer
  // affect it.
  Font = source.Font;
  Alignment = source.Alignment;
  if (DataType == odtText) Text = source.GetDisplayText();
  ApplyBorderPreset(*FBorderStyle, FBorderType);
}

void TOutputObject::Clear() {
  DataType = odtEmpty;
  Direction = odDown;
  Statement = nullptr;
  Text.clear();
  Alignment = 0;
  Colour = 0xFFFFFF;
  FConditionalFormats->Clear();
}

// Kinds without links, references to cells or worksheet parts of their own.
void TOutputObject::ResolveLinks(const std::function<int(int)>&,
                                 const std::function<int(const std::string&)>&) {}

bool TOutputObject::LinksTo(int) const {
  return false;
}

void TOutputObject::ClearLinksTo(const std::unordered_set<int>&) {}

void TOutputObject::ColDeleted(int) {}

void TOutputObject::RowDeleted(int) {}

void TOutputObject::ColInserted(int) {}

void TOutputObject::RowInserted(int) {}

void TOutputObject::DrawOnWorksheet(TXlsxSheet&, const std::function<std::string(int)>&) {}

std::string TOutputObject::AutoFilterRange() const {
  return {};
}

// ---------------------------------------------------------------------------
// TOutputCellFunc

// ---------------------------------------------------------------------------
// TOutputCellFunc

TOutputCellFunc::TOutputCellFunc(TQueryOutputGrid* owner) : TOutputObject(owner, odtFunction) {
  Clear();
}

void TOutputCellFunc::Clear() {
  // The base Clear sets the type to empty, so the function type has to be restored after it. A
  // left edge of 0 marks the range as not set, which Calculate and GetFormulaText both test.
  TOutputObject::Clear();
  DataType = odtFunction;
  InputCellX = InputCellY = 0;
  RangeLeft = RangeTop = RangeRight = RangeBottom = 0;
  FormatString.clear();
}

void TOutputCellFunc::Assign(const TOutputObject& source) {
  TOutputObject::Assign(source);
  if (const auto* other = dynamic_cast<const TOutputCellFunc*>(&source)) {
    InputCellX = other->InputCellX;
    InputCellY = other->InputCellY;
    FormatString = other->FormatString;
    RangeLeft = other->RangeLeft;
    RangeTop = other->RangeTop;
    RangeRight = other->RangeRight;
    RangeBottom = other->RangeBottom;
    FuncType = other->FuncType;
  }
}

double TOutputCellFunc::Calculate() const {
  // Catches a range that directly includes the function's own cell. Indirect circles, where two
  // functions read each other, are caught by FCalculating below.
  if (RangeLeft <= Col && Col <= RangeRight && RangeTop <= Row && Row <= RangeBottom)
    throw ECellFuncError("A cell output function cannot refer to itself");
  if (RangeLeft <= 0) return 0;
  // The flag is still set only when reading the range has led back to this same function. Without
  // the check the calls would go on without end.
  if (FCalculating)
    throw ECellFuncError("The cell output function " + ObjectName + " at " + CellRef(Col, Row) +
                         " depends on its own value through the ranges of other cell functions");
  const TOutputObjectList* objects = GetOwner() ? &GetOwner()->OutputObjects : nullptr;
  if (!objects) return 0;
  FCalculating = true;
  // Clears the flag on every way out, including an exception from a nested function; otherwise the
  // next calculation would be reported as circular.
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FCalculating};

  // Only cells that objects cover are read (the others count as 0), so a
  // range as large as the sheet costs no more than the objects inside it.
  double sum = 0, lowest = 0, highest = 0;
  double covered = 0;
  const TGridRect range{RangeLeft, RangeTop, RangeRight, RangeBottom};
  for (const TOutputObject& object : *objects) {
    if (!object.IntersectsRect(range)) continue;
    const int left = std::max(range.Left, object.LeftCol()), right = std::min(range.Right, object.RightCol());
    const int top = std::max(range.Top, object.TopRow()), bottom = std::min(range.Bottom, object.BottomRow());
    for (int c = left; c <= right; ++c)
      for (int r = top; r <= bottom; ++r) {
        // A cell belongs to the first object in list order that contains it.
        if (objects->ObjectAt(r, c) != &object) continue;
        double value = 0;
        // Text, blanks and anything else that is no plain number count as 0, and still count as a
        // cell for the mean.
        if (!ParseCellNumber(object.GetCellValue(c, r), value)) value = 0;
        // The first cell sets both bounds; starting from the initial 0 would give a minimum of 0
        // for a range holding only 5 and 7.
        lowest = covered == 0 ? value : std::min(lowest, value);
        highest = covered == 0 ? value : std::max(highest, value);
        sum += value;
        covered += 1;
      }
  }
  // The size of the whole range, computed in double because columns times rows can exceed an int.
  // A range whose edges are the wrong way round has 0 cells.
  const double cells = RangeRight >= RangeLeft && RangeBottom >= RangeTop
                           ? (static_cast<double>(RangeRight) - RangeLeft + 1) *
                                 (static_cast<double>(RangeBottom) - RangeTop + 1)
                           : 0;
  // Cells nobody covers read as 0.
  if (covered < cells) {
    lowest = covered == 0 ? 0 : std::min(lowest, 0.0);
    highest = covered == 0 ? 0 : std::max(highest, 0.0);
  }
  // Example: a range of 4 cells, 3 of them covered and holding 5, 7 and 9. The sum is 21, the mean
  // 21 / 4 = 5.25, the maximum 9, and the minimum 0 because of the uncovered cell.
  switch (FuncType) {
  case cfSum:
    return sum;
  case cfMin:
    return cells > 0 ? lowest : objects->GetCellFloat(RangeLeft, RangeTop);
  case cfMax:
    return cells > 0 ? highest : objects->GetCellFloat(RangeLeft, RangeTop);
  case cfMean:
    return cells > 0 ? sum / cells : 0;
  case cfPercent:
    // The share of the input cell in the sum: 5 of a sum of 20 gives 25. A sum of 0 or less gives
    // 0, which also avoids dividing by zero.
    return sum > 0 ? objects->GetCellFloat(InputCellX, InputCellY) / sum * 100 : 0;
  default:
    return 0;
  }
}

std::string TOutputCellFunc::GetDisplayText() const {
  // Calculates afresh on each call, so the text follows the current rows; errors about self
  // reference reach the caller.
  const double value = Calculate();
  return FormatString.empty() ? FloatToStr(value) : FormatFloat(FormatString, value);
}

std::string TOutputCellFunc::GetFormulaText() const {
  std::string text = RangeLeft == 0 ? std::string("Undefined function")
                                    : CellFuncTypeToText(FuncType) + "(" + CellRef(RangeLeft, RangeTop) +
                                          ":" + CellRef(RangeRight, RangeBottom) + ")";
  // The percent form names its input cell first, as in "B2 As " followed by the function and its
  // range.
  if (FuncType == cfPercent) text = CellRef(InputCellX, InputCellY) + " As " + text;
  return text;
}

void TOutputCellFunc::ColDeleted(int col) {
  // Only positions beyond the deleted column move. A range over columns 3 to 6 becomes 3 to 5 when
  // column 4 goes, and also when column 3 goes, since column 4 then moves into place 3. An unset 0
  // stays 0.
  for (int* index : {&InputCellX, &RangeLeft, &RangeRight})
    if (*index > col) --*index;
}

void TOutputCellFunc::RowDeleted(int row) {
  for (int* index : {&InputCellY, &RangeTop, &RangeBottom})
    if (*index > row) --*index;
}

void TOutputCellFunc::ColInserted(int col) {
  // Positions at the new column move as well: columns 3 to 6 become 3 to 7 for an insert at 4, and
  // 4 to 7 for an insert at 3. An unset 0 stays 0 for inserts from column 1 on.
  for (int* index : {&InputCellX, &RangeLeft, &RangeRight})
    if (*index >= col) ++*index;
}

void TOutputCellFunc::RowInserted(int row) {
  for (int* index : {&InputCellY, &RangeTop, &RangeBottom})
    if (*index >= row) ++*index;
}

// ---------------------------------------------------------------------------
// Charts and auto filters

TOutputChart::TOutputChart(TQueryOutputGrid* owner) : TOutputObject(owner, odtChart) {
  // A chart stands at no cell. Position -1 keeps it out of cell lookups and function ranges, which
  // work on positions from 1.
  Row = -1;
  Col = -1;
}

void TOutputChart::ResolveLinks(const std::function<int(int)>& objectIdAt,
                                const std::function<int(const std::string&)>&) {
  Chart.ResolveLinks(objectIdAt);
}

void TOutputChart::DrawOnWorksheet(TXlsxSheet& sheet, const std::function<std::string(int)>& rangeOfObject) {
  Chart.ApplyToWorksheet(sheet, rangeOfObject);
}

void TOutputChart::ClearLinksTo(const std::unordered_set<int>& objectIds) {
  // An id of 0 means no object, as FindById finds nothing for it. Each series can point to three
  // objects, and any of them may be among those removed.
  const auto clear = [&objectIds](int& id) {
    if (objectIds.count(id) > 0) id = 0;
  };
  for (TksSSChartSeries& series : Chart.Series) {
    clear(series.ValueObjectId);
    clear(series.NameObjectId);
    clear(series.CatNamesObjectId);
  }
}

TOutputAutoFilter::TOutputAutoFilter(TQueryOutputGrid* owner) : TOutputObject(owner, odtAutoFilter) {
  Row = -1;
  Col = -1;
}

void TOutputAutoFilter::ResolveLinks(const std::function<int(int)>&,
                                     const std::function<int(const std::string&)>& idOfName) {
  // Links are given by name and turned into ids here, so this has to run when all objects they
  // name are in the list.
  LeftObjectId = idOfName(LeftObjectName);
  RightObjectId = idOfName(RightObjectName);
}

bool TOutputAutoFilter::LinksTo(int objectId) const {
  return LeftObjectId == objectId || RightObjectId == objectId;
}

void TOutputAutoFilter::ClearLinksTo(const std::unordered_set<int>& objectIds) {
  if (objectIds.count(LeftObjectId) > 0) LeftObjectId = 0;
  if (objectIds.count(RightObjectId) > 0) RightObjectId = 0;
}

TOutputObject* TOutputAutoFilter::GetLeftObject() const {
  // Looks the object up by id each time instead of holding a pointer, so a removed object gives
  // null and not a dangling pointer.
  return GetOwner() && LeftObjectId > 0 ? GetOwner()->OutputObjects.FindById(LeftObjectId) : nullptr;
}

TOutputObject* TOutputAutoFilter::GetRightObject() const {
  return GetOwner() && RightObjectId > 0 ? GetOwner()->OutputObjects.FindById(RightObjectId) : nullptr;
}

void TOutputAutoFilter::SetLeftObject(TOutputObject* object) {
  // The comparison has to come before the id changes, since GetLeftObject reads that id. Id and
  // name are set together because ResolveLinks derives the id from the name again.
  const bool differs = object != GetLeftObject();
  LeftObjectId = object ? object->GetObjectId() : 0;
  LeftObjectName = object ? object->ObjectName : std::string();
  if (differs) MarkChanged(GetOwner());
}

void TOutputAutoFilter::SetRightObject(TOutputObject* object) {
  const bool differs = object != GetRightObject();
  RightObjectId = object ? object->GetObjectId() : 0;
  RightObjectName = object ? object->ObjectName : std::string();
  if (differs) MarkChanged(GetOwner());
}

std::string TOutputAutoFilter::GetRangeText() const {
  const TOutputObject* left = GetLeftObject();
  const TOutputObject* right = GetRightObject();
  // The range runs from the top left cell of one object to the bottom right cell of the other, so
  // both must exist; otherwise there is no range and the text is empty.
  if (!left || !right) return {};
  return left->TopLeftCellRef() + ":" + right->BottomRightCellRef();
}

// ---------------------------------------------------------------------------
// TOutputObjectList

TOutputObjectList::~TOutputObjectList() {
  FItems.Clear();
}

TOutputObject& TOutputObjectList::AddNew(TOutputDataType dataType) {
  std::unique_ptr<TOutputObject> object;
  // The concrete class is chosen here by type; types without a class of their own share
  // TOutputObject.
  switch (dataType) {
  case odtFunction:
    object = std::make_unique<TOutputCellFunc>(FOwner);
    break;
  case odtChart:
    object = std::make_unique<TOutputChart>(FOwner);
    break;
  case odtAutoFilter:
    object = std::make_unique<TOutputAutoFilter>(FOwner);
    break;
  default:
    object = std::make_unique<TOutputObject>(FOwner, dataType);
  }
  // Ids stay with an object when the list is reordered, which positions do not, so links between
  // objects rest on them.
  object->FObjectId = FOwner ? FOwner->NewObjectId() : GetCount() + 1;
  TOutputObject& added = FItems.AddItem(std::move(object));
  MarkChanged(FOwner);
  return added;
}

TOutputObject& TOutputObjectList::AddObject(TOutputDataType dataType, int row, int col,
                                            TStatement* statement) {
  TOutputObject& object = AddNew(dataType);
  object.Row = row;
  object.Col = col;
  object.Statement = statement;
  object.DataType = dataType;
  // The count already includes the new object, so the first one is called "OutputData 1". A text
  // object shows this name until it gets a text.
  object.ObjectName = "OutputData " + IntToStr(GetCount());
  if (dataType == odtText) object.Text = object.ObjectName;
  if (FOwner) {
    object.Font = FOwner->DefaultFont;
    object.Alignment = FOwner->DefaultAlignment;
    object.WordWrap = FOwner->DefaultWordWrap;
    object.Colour = FOwner->DefaultColour;
  }
  return object;
}

void TOutputObjectList::RenameField(const TStatement* statement, const std::string& oldName,
                                    const std::string& newName) {
  for (TOutputObject& object : FItems)
    if (object.Statement == statement) object.FieldList.RenameField(oldName, newName);
}

bool TOutputObjectList::CanDeleteObject(const TOutputObject* object) const {
  if (!object) return true;
  for (const TOutputObject& item : FItems)
    if (item.LinksTo(object->GetObjectId())) return false;
  return true;
}

void TOutputObjectList::ClearLinksTo(const std::unordered_set<int>& objectIds) {
  for (TOutputObject& item : FItems)
    item.ClearLinksTo(objectIds);
}

void TOutputObjectList::RemoveObject(TOutputObject* object) {
  if (object) RemoveObjects({object});
}

void TOutputObjectList::RemoveObjects(const std::vector<TOutputObject*>& objects) {
  if (objects.empty()) return;
  // Used only to compare addresses, so pointers to objects not in the list are ignored.
  const std::unordered_set<const TOutputObject*> going(objects.begin(), objects.end());
  std::unordered_set<int> ids;
  TOwningList<TOutputObject> kept;
  // Moves the items out one by one from the front, which keeps the order of those that stay. The
  // id is noted before a removed item is destroyed at the end of its turn, so the pointers passed
  // in are invalid afterwards.
  while (FItems.GetCount() > 0) {
    std::unique_ptr<TOutputObject> item = FItems.ExtractAt(0);
    if (going.count(item.get()) > 0)
      ids.insert(item->GetObjectId());
    else
      kept.Add(std::move(item));
  }
  FItems = std::move(kept);
  // Done once for all ids after the removal, so only the remaining objects are visited.
  ClearLinksTo(ids);
}

void TOutputObjectList::RemoveStatementObjects(const TStatement* statement) {
  // Collects first and removes afterwards, because removing while walking the list would upset the
  // loop.
  std::vector<TOutputObject*> objects;
  for (TOutputObject& object : FItems)
    if (object.Statement == statement) objects.push_back(&object);
  RemoveObjects(objects);
}

void TOutputObjectList::Clear() {
  FItems.Clear();
}

TOutputObject* TOutputObjectList::ObjectAt(int row, int col) const {
  // List order decides who owns a cell that several objects cover, so moving objects in the list
  // can change cell texts and function results.
  for (TOutputObject& object : FItems)
    if (object.ContainsCell(row, col)) return &object;
  return nullptr;
}

std::string TOutputObjectList::GetCellText(int col, int row) const {
  const TOutputObject* object = ObjectAt(row, col);
  return object ? object->GetCellValue(col, row) : std::string();
}

double TOutputObjectList::GetCellFloat(int col, int row) const {
  double value = 0;
  return ParseCellNumber(GetCellText(col, row), value) ? value : 0;
}

int TOutputObjectList::AutoWidthTopRow(int col) const {
  // -1 means that no object with automatic width covers the column.
  int result = -1;
  for (const TOutputObject& object : FItems)
    if (object.Autowidth && object.LeftCol() <= col && col <= object.RightCol())
      if (result < 0 || object.TopRow() < result) result = object.TopRow();
  return result;
}

int TOutputObjectList::AutoWidthBottomRow(int col) const {
  int result = -1;
  for (const TOutputObject& object : FItems)
    if (object.Autowidth && object.LeftCol() <= col && col <= object.RightCol())
      result = std::max(result, object.BottomRow());
  return result;
}

bool TOutputObjectList::IntersectsRect(const TGridRect& rect) const {
  return std::any_of(FItems.begin(), FItems.end(),
                     [&rect](const TOutputObject& object) { return object.IntersectsRect(rect); });
}

bool TOutputObjectList::HasAutoFilter() const {
  return std::any_of(FItems.begin(), FItems.end(),
                     [](const TOutputObject& object) { return object.DataType == odtAutoFilter; });
}

TOutputObject* TOutputObjectList::FindByName(const std::string& name) const {
  for (TOutputObject& object : FItems)
    if (SameText(object.ObjectName, name)) return &object;
  return nullptr;
}

TOutputObject* TOutputObjectList::FindById(int objectId) const {
  if (objectId <= 0) return nullptr;
  for (TOutputObject& object : FItems)
    if (object.GetObjectId() == objectId) return &object;
  return nullptr;
}

int TOutputObjectList::PositionOfId(int objectId) const {
  if (objectId <= 0) return -1;
  for (int i = 0; i < FItems.GetCount(); ++i)
    if (FItems.GetItem(i)->GetObjectId() == objectId) return i;
  return -1;
}

void TOutputObjectList::Move(int curIndex, int newIndex) {
  if (curIndex < 0 || newIndex < 0 || curIndex >= GetCount() || newIndex >= GetCount()) return;
  FItems.Move(curIndex, newIndex);
  // Names carry the position, so both places get the name for their new number, replacing any name
  // these two objects had.
  SetDefaultName(*FItems.GetItem(curIndex));
  SetDefaultName(*FItems.GetItem(newIndex));
  MarkChanged(FOwner);
}

void TOutputObjectList::SetDefaultName(TOutputObject& object) const {
  object.ObjectName = "OutputData " + IntToStr(IndexOf(&object) + 1);
}

// ---------------------------------------------------------------------------
// TQueryOutputGrid

TQueryOutputGrid::TQueryOutputGrid(TVexaQuery* query)
    : TQueryOutput(query, otOutputGrid), OutputObjects(this) {
  Cells.SetSize(1, 1);
}

TQueryOutputGrid::~TQueryOutputGrid() {
  // Objects hold a pointer to this grid, so they are removed while the grid is still whole.
  OutputObjects.Clear();
}

int TQueryOutputGrid::GetColWidth(int col) const {
  if (col < 0 || static_cast<std::size_t>(col) >= Cells.ColWidths.size()) return 64;
  return ToInt(Cells.ColWidths[static_cast<std::size_t>(col)], 64);
}

int TQueryOutputGrid::GetRowHeight(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= Cells.RowHeights.size()) return 20;
  return ToInt(Cells.RowHeights[static_cast<std::size_t>(row)], 20);
}

// Sizes of the matrix's columns and rows; entries past the ones held are
// added only for a size that differs from the default.
void TQueryOutputGrid::SetColWidth(int col, int value) {
  std::vector<std::string>& widths = Cells.ColWidths;
  // Positions outside both the grid and the list are ignored.
  if (col < 0 || col >= std::max(Cells.GetColCount(), static_cast<int>(widths.size()))) return;
  // For a column without an entry, the default of 64 needs no storing. Any other value fills the
  // gap before it with "64", which GetColWidth would have returned for those columns anyway.
  if (static_cast<std::size_t>(col) >= widths.size()) {
    if (value == 64) return;
    widths.resize(static_cast<std::size_t>(col) + 1, "64");
  }
  widths[static_cast<std::size_t>(col)] = IntToStr(value);
}

void TQueryOutputGrid::SetRowHeight(int row, int value) {
  std::vector<std::string>& heights = Cells.RowHeights;
  if (row < 0 || row >= std::max(Cells.GetRowCount(), static_cast<int>(heights.size()))) return;
  if (static_cast<std::size_t>(row) >= heights.size()) {
    if (value == 20) return;
    heights.resize(static_cast<std::size_t>(row) + 1, "20");
  }
  heights[static_cast<std::size_t>(row)] = IntToStr(value);
}

void TQueryOutputGrid::InsertCol(int col) {
  for (TOutputObject& object : OutputObjects) {
    // The anchor moves when it is at or after the new column. ColInserted then lets the object
    // adjust references it holds to other cells.
    if (object.Col >= col) ++object.Col;
    object.ColInserted(col);
  }
  Cells.Resize(Cells.GetColCount() + 1, Cells.GetRowCount());
  std::vector<std::string>& widths = Cells.ColWidths;
  // Resize has made room at the end, and copying from the last entry down keeps each width until
  // it is moved. Widths 30, 50, 70 with an insert at 1 first become 30, 50, 70, 64 and end as 30,
  // 64, 50, 70.
  for (int i = static_cast<int>(widths.size()) - 1; i >= col + 1 && i >= 1; --i)
    widths[static_cast<std::size_t>(i)] = widths[static_cast<std::size_t>(i - 1)];
  SetColWidth(col, 64);
  MarkChanged(this);
}

void TQueryOutputGrid::InsertRow(int row) {
  for (TOutputObject& object : OutputObjects) {
    if (object.Row >= row) ++object.Row;
    object.RowInserted(row);
  }
  Cells.Resize(Cells.GetColCount(), Cells.GetRowCount() + 1);
  MarkChanged(this);
}

void TQueryOutputGrid::DeleteCol(int col) {
  // All objects are checked before anything moves, so a refusal leaves the grid unchanged. It also
  // means no anchor can be in the deleted column itself.
  for (const TOutputObject& object : OutputObjects)
    if (object.LeftCol() <= col && col <= object.RightCol())
      throw Exception("You cannot delete a Col that contains an output object");
  for (TOutputObject& object : OutputObjects) {
    if (object.Col >= col) --object.Col;
    object.ColDeleted(col);
  }
  // The shift must come before Resize, which cuts the last entry. Widths 30, 50, 70 without column
  // 1 become 30, 70, 70 and then 30, 70.
  std::vector<std::string>& widths = Cells.ColWidths;
  for (std::size_t i = static_cast<std::size_t>(std::max(col, 0)); i + 1 < widths.size(); ++i)
    widths[i] = widths[i + 1];
  Cells.Resize(std::max(Cells.GetColCount() - 1, 0), Cells.GetRowCount());
  MarkChanged(this);
}

void TQueryOutputGrid::DeleteRow(int row) {
  // The same order as in DeleteCol: refuse first, then move objects and references.
  for (const TOutputObject& object : OutputObjects)
    if (object.TopRow() <= row && row <= object.BottomRow())
      throw Exception("You cannot delete a row that contains an output object");
  for (TOutputObject& object : OutputObjects) {
    if (object.Row >= row) --object.Row;
    object.RowDeleted(row);
  }
  // Heights usually cover only the first rows, so Resize alone would not cut the doubled last
  // entry. With 20, 35, 50 in a grid of 100 rows, deleting row 1 gives 20, 50, 50; the last must
  // be dropped here, as 3 entries are within 99 rows.
  std::vector<std::string>& heights = Cells.RowHeights;
  for (std::size_t i = static_cast<std::size_t>(std::max(row, 0)); i + 1 < heights.size(); ++i)
    heights[i] = heights[i + 1];
  // The last entry moved up: the row below the entries is as high as rows are.
  if (static_cast<std::size_t>(std::max(row, 0)) < heights.size()) heights.pop_back();
  Cells.Resize(Cells.GetColCount(), std::max(Cells.GetRowCount() - 1, 0));
  MarkChanged(this);
}

void TQueryOutputGrid::GetExtent(int& cols, int& rows) const {
  // For the matrix and a worksheet the extent ends at the sheet limits; GetFileExtent itself is
  // bound only by the range of an int.
  GetFileExtent(cols, rows);
  cols = std::min(cols, MaxGridCols + 1);
  rows = std::min(rows, MaxGridRows + 1);
}

void TQueryOutputGrid::GetFileExtent(int& cols, int& rows) const {
  // Sums are made in 64 bits, so a late position plus a large record count cannot overflow before
  // the limit is applied.
  int64_t maxRows = 0, maxCols = 0;
  for (const TOutputObject& object : OutputObjects) {
    if (object.DataType == odtDataSet) {
      const int64_t rc = object.GetRecordCount();
      const int64_t fc = object.FieldList.GetCount();
      const bool down = object.Direction == odDown;
      // A data set at Row 2 with 10 records fills rows 2 to 11 and gives 12, and the final + 1
      // makes 13 rows, index 0 included. Charts and auto filters add nothing to the extent.
      maxRows = std::max(maxRows, object.Row + (down ? rc : fc));
      maxCols = std::max(maxCols, object.Col + (down ? fc : rc));
    } else if (object.DataType == odtText || object.DataType == odtFunction) {
      maxRows = std::max<int64_t>(maxRows, object.Row);
      maxCols = std::max<int64_t>(maxCols, object.Col);
    }
  }
  constexpr int64_t most = std::numeric_limits<int>::max();
  cols = static_cast<int>(std::min(maxCols + 1, most));
  rows = static_cast<int>(std::min(maxRows + 1, most));
}

void TQueryOutputGrid::SizeToObjects() {
  int cols = 0, rows = 0;
  GetExtent(cols, rows);
  // Resize, not SetSize, so formats and widths already set within the new extent survive.
  Cells.Resize(cols, rows);
}

// The result tells whether the object has cells to format; it is false for charts, auto filters
// and data sets without data. Cells beyond the matrix are skipped, so SizeToObjects should come
// first to have all of them formatted.
bool TQueryOutputGrid::FormatObjectCells(const TOutputObject& object) {
  auto format = [this, &object](int row, int col, bool colour) {
    TOutputCell& cell = Cells.GetCell(row, col);
    cell.Font = object.Font;
    cell.Alignment = object.Alignment;
    cell.WordWrap = object.WordWrap;
    if (colour) cell.Colour = object.Colour;
  };
  switch (object.DataType) {
  case odtChart:
  case odtAutoFilter:
    return false;
  case odtDataSet: {
    if (!object.HasData()) return false;
    const int rc = object.GetRecordCount();
    const int fc = object.FieldList.GetCount();
    const bool down = object.Direction == odDown;
    for (int r = 0; r < rc; ++r)
      for (int f = 0; f < fc; ++f) {
        const int row = down ? object.Row + r : object.Row + f;
        const int col = down ? object.Col + f : object.Col + r;
        // GetCell raises outside the matrix, so the position is tested first. The break ends only
        // the current record's fields; the next record is tried again.
        if (row < 0 || col < 0 || row >= Cells.GetRowCount() || col >= Cells.GetColCount()) break;
        format(row, col, true);
      }
    return true;
  }
  default:
    if (object.Row >= 0 && object.Col >= 0 && object.Row < Cells.GetRowCount() &&
        object.Col < Cells.GetColCount())
      format(object.Row, object.Col, false);
    return true;
  }
}

std::string TQueryOutputGrid::AutoWidthRangeText(int col) const {
  const int top = OutputObjects.AutoWidthTopRow(col);
  const int bottom = OutputObjects.AutoWidthBottomRow(col);
  // The range spans from the highest to the lowest automatic-width object, gaps included: objects
  // in rows 5 to 10 and 20 to 30 of column C give C5:C30.
  if (top < 0 || bottom < 0) return {};
  return CellRef(col, top) + ":" + CellRef(col, bottom);
}

bool TQueryOutputGrid::IsOwnRangeRef(const std::string& text) const {
  const std::size_t bang = text.find('!');
  if (bang == std::string::npos) return false;
  if (!SameText(text.substr(0, bang), GetSheetRefName())) return false;
  std::string rest = text.substr(bang + 1);
  int col = 0, row = 0;
  bool colAbsolute = false, rowAbsolute = false;
  // ParseCellRef takes the reference it reads off the front of rest, so what remains decides:
  // nothing means a single cell, a colon must be followed by a second reference, and anything left
  // after that makes the text no range of this grid.
  if (!ParseCellRef(rest, col, row, colAbsolute, rowAbsolute, false)) return false;
  if (rest.empty()) return true;
  if (rest[0] != ':') return false;
  rest.erase(0, 1);
  return ParseCellRef(rest, col, row, colAbsolute, rowAbsolute, false) && rest.empty();
}

std::string TQueryOutputGrid::GetCSVFileName() const {
  return (GetQuery() ? GetQuery()->GetSQLName() : std::string()) + "_" + GetOutputName() + ".csv";
}

std::string TQueryOutputGrid::GetXMLFileName() const {
  return (GetQuery() ? GetQuery()->GetSQLName() : std::string()) + "_" + GetOutputName() + ".xml";
}

std::string TQueryOutputGrid::GetCSVFilePath() const {
  return OutputFolderPath(GetCSVFileName());
}

std::string TQueryOutputGrid::GetXMLFilePath() const {
  return OutputFolderPath(GetXMLFileName());
}

void TQueryOutputGrid::RenameField(TStatement* statement, const std::string& oldName,
                                   const std::string& newName) {
  OutputObjects.RenameField(statement, oldName, newName);
}

void TQueryOutputGrid::StatementRemoved(const TStatement* statement) {
  // Objects hold a plain pointer to their statement and read rows through it, so they have to go
  // with the statement.
  OutputObjects.RemoveStatementObjects(statement);
}

void TQueryOutputGrid::WriteAfterRun() {
  Export(ExportToExcel);
}

void TQueryOutputGrid::Export(TGridExportKind kind) {
  switch (kind) {
  // Both kinds use the same Excel writer and differ only in the flag passed to it.
  case gekCOM:
  case gekSpeedCOM:
    ExportExcel(kind == gekSpeedCOM);
    break;
  case gekCSV:
    ExportCSV();
    break;
  case gekXML:
    ExportXML();
    break;
  case gekMIQUEST:
    ExportMIQUESTCSV();
    break;
  default:
    break;
  }
}

void TQueryOutputGrid::ExportFile() {
  // Excel kinds are left out here, so only the kinds that write a file of their own are run.
  if (!IsExcelExport()) WriteAfterRun();
}

void TQueryOutputGrid::AddOutputFiles(std::vector<std::string>& files) const {
  // MIQUEST output uses the same .csv name as plain CSV. The paths are worked out from the names
  // and the output folder, without checking that the files exist.
  if (ExportToExcel == gekCSV || ExportToExcel == gekMIQUEST)
    files.push_back(GetCSVFilePath());
  else if (ExportToExcel == gekXML)
    files.push_back(GetXMLFilePath());
}

void TQueryOutputGrid::LoadFromXML(pugi::xml_node outputElement) {
  pugi::xml_node grid = outputElement.child("OutputGrid");
  // Accepts both layouts: the grid in an OutputGrid child, or directly in the output element when
  // there is no such child.
  LoadGridElement(grid ? grid : outputElement);
}

void TQueryOutputGrid::SaveToXML(pugi::xml_node outputElement) const {
  WriteOutputAttributes(outputElement);
  SaveGridElement(outputElement);
}
