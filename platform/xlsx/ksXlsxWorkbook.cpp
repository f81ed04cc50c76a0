/*
 * Holds a workbook's sheets, cells and styles in memory and merges each sheet's layers into one
 * ascending run of rows. Edits go into a row map. A clear also leaves a rectangle behind when
 * stored cells or row sources exist, since those are not changed in place. ForEachRow joins stored
 * cells, sources and edits at the moment of the walk, and LoadCells, FindCell and CopySheet build
 * on it. Walking uses up the row sources, so code that needs their rows again must call LoadCells
 * first. Cells refer to styles by index into the table of the workbook that owns the sheet.
 */
#include "platform/xlsx/ksXlsxWorkbook.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace {
TXlsxFileStamp StampOf(const struct stat& st) {
  TXlsxFileStamp stamp;
  stamp.Exists = true;
  stamp.Device = st.st_dev;
  stamp.Inode = st.st_ino;
  stamp.Size = st.st_size;
  // The seconds are widened before the multiplication, so the product is computed in 64 bits
  // whatever the width of time_t.
  stamp.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}
} // namespace

// Any failure of stat, not just a missing file, gives the default stamp with Exists false. Two
// such stamps compare equal.
TXlsxFileStamp XlsxFileStampOf(const std::string& fileName) {
  struct stat st;
  return ::stat(fileName.c_str(), &st) == 0 ? StampOf(st) : TXlsxFileStamp();
}

TXlsxFileStamp XlsxFileStampOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? StampOf(st) : TXlsxFileStamp();
}

// The Make functions do not check the column; SetCell does that when the cell is placed in a
// sheet.
TXlsxCell TXlsxCell::MakeNumber(int col, double value, int style) {
  TXlsxCell cell;
  cell.Col = col;
  cell.Type = TXlsxCellType::Number;
  cell.Number = value;
  cell.Style = style;
  return cell;
}

TXlsxCell TXlsxCell::MakeString(int col, std::string text, int style) {
  TXlsxCell cell;
  cell.Col = col;
  cell.Type = TXlsxCellType::String;
  cell.Text = std::move(text);
  cell.Style = style;
  return cell;
}

TXlsxCell TXlsxCell::MakeBoolean(int col, bool value, int style) {
  TXlsxCell cell;
  cell.Col = col;
  cell.Type = TXlsxCellType::Boolean;
  cell.Number = value ? 1 : 0;
  cell.Style = style;
  return cell;
}

TXlsxCell TXlsxCell::MakeDate(int col, double serial, int style) {
  TXlsxCell cell;
  cell.Col = col;
  cell.Type = TXlsxCellType::Date;
  cell.Number = serial;
  cell.Style = style;
  return cell;
}

TXlsxCell TXlsxCell::MakeFormula(int col, std::string formula, int style) {
  TXlsxCell cell;
  cell.Col = col;
  cell.Type = TXlsxCellType::Formula;
  // Only one "=" is taken off: "=A1+1" is kept as "A1+1", and a text given without the sign is
  // kept as it is.
  if (!formula.empty() && formula[0] == '=') formula.erase(0, 1);
  cell.Text = std::move(formula);
  cell.Style = style;
  return cell;
}

TXlsxCell TXlsxCell::MakeBlank(int col, int style) {
  TXlsxCell cell;
  cell.Col = col;
  cell.Style = style;
  return cell;
}

// Scans for a date or time letter outside quotes, escapes and brackets. "0.00" and "[Red]0" give
// false, "yyyy-mm-dd" and "[h]:mm" give true, and so does "0 d", while "0 \"d\"" does not because
// its letter is quoted.
bool IsDateNumFormat(const std::string& numFormat) {
  bool inQuote = false;
  for (std::size_t i = 0; i < numFormat.size(); ++i) {
    char c = numFormat[i];
    if (inQuote) {
      if (c == '"') inQuote = false;
      continue;
    }
    if (c == '"') {
      inQuote = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i; // the next character is literal
    } else if (c == '[') {
      // [Red], [$-409] are not date parts; [h], [mm], [ss] are elapsed times
      std::size_t close = numFormat.find(']', i);
      // A bracket that is never closed ends the scan, and the format counts as no date.
      if (close == std::string::npos) return false;
      std::string inner = numFormat.substr(i + 1, close - i - 1);
      if (!inner.empty() &&
          (std::tolower(static_cast<unsigned char>(inner[0])) == 'h' ||
           std::tolower(static_cast<unsigned char>(inner[0])) == 'm' ||
           std::tolower(static_cast<unsigned char>(inner[0])) == 's') &&
          inner.find_first_not_of("hHmMsS") == std::string::npos)
        return true;
      // Continues after the closing bracket, so the letters of a colour name such as the "d" in
      // [Red] are not taken for a day.
      i = close;
    } else {
      char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (l == 'g' && numFormat.compare(i, 7, "General") == 0)
        i += 6;
      else if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's')
        return true;
    }
  }
  return false;
}

// Letters are digits 1 to 26 with no zero, hence the n - 1 in both the remainder and the division.
// For col 27, n is 28: the remainder 1 gives "B", n becomes 1 and gives "A", so the result is
// "AB". For col 701 it is "ZZ". A negative col gives an empty string.
std::string XlsxColumnLetters(int col) {
  std::string letters;
  int n = col + 1;
  while (n > 0) {
    int rem = (n - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + rem));
    n = (n - 1) / 26;
  }
  return letters;
}

std::string XlsxRangeText(const TXlsxRange& range) {
  std::string first = XlsxColumnLetters(range.FirstCol) + std::to_string(range.FirstRow + 1);
  if (range.FirstRow == range.LastRow && range.FirstCol == range.LastCol) return first;
  return first + ":" + XlsxColumnLetters(range.LastCol) + std::to_string(range.LastRow + 1);
}

namespace {

// Reads one cell reference at pos and moves pos past what it read. row and col are set only on
// success, but pos may have moved on failure too. Text after the reference is left to the caller,
// which has to check pos.
bool ParseCell(const std::string& text, std::size_t& pos, int& row, int& col) {
  if (pos < text.size() && text[pos] == '$') ++pos;
  long c = 0;
  std::size_t start = pos;
  // Three letters are enough for the last column: "XFD" is 24 * 676 + 6 * 26 + 4 = 16384, which
  // equals XlsxMaxCols. A fourth letter stays unread and makes the row number below fail.
  while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos])) && pos - start < 3) {
    c = c * 26 + (std::toupper(static_cast<unsigned char>(text[pos])) - 'A' + 1);
    ++pos;
  }
  if (pos == start || c > XlsxMaxCols) return false;
  if (pos < text.size() && text[pos] == '$') ++pos;
  long r = 0;
  start = pos;
  // Eight digits cover the largest row and keep r below 100000000, so it cannot overflow even a
  // 32-bit long.
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 8) {
    r = r * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start || r < 1 || r > XlsxMaxRows) return false;
  row = static_cast<int>(r - 1);
  col = static_cast<int>(c - 1);
  return true;
}

// Cells of b replace the cells of a in the same column; both ordered.
void Overlay(std::vector<TXlsxCell>& a, std::vector<TXlsxCell>& b) {
  // With nothing beneath, the vectors are swapped and no cell is moved one by one. b is used up in
  // the merge too, so a caller must not rely on its cells afterwards.
  if (a.empty()) {
    a.swap(b);
    return;
  }
  if (b.empty()) return;
  std::vector<TXlsxCell> merged;
  merged.reserve(a.size() + b.size());
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j >= b.size() || (i < a.size() && a[i].Col < b[j].Col))
      merged.push_back(std::move(a[i++]));
    else {
      // Where both have the column, the cell of a is skipped and that of b taken. Columns 0, 2, 5
      // under 2, 3 give 0, 2 (from b), 3, 5, which keeps one cell per column.
      if (i < a.size() && a[i].Col == b[j].Col) ++i;
      merged.push_back(std::move(b[j++]));
    }
  }
  a.swap(merged);
}

} // namespace

bool ParseXlsxRange(const std::string& text, TXlsxRange& range) {
  std::size_t pos = 0;
  // The result is built aside, so range is unchanged when the text is refused.
  TXlsxRange result;
  if (!ParseCell(text, pos, result.FirstRow, result.FirstCol)) return false;
  if (pos == text.size()) {
    result.LastRow = result.FirstRow;
    result.LastCol = result.FirstCol;
  } else {
    if (text[pos] != ':') return false;
    ++pos;
    if (!ParseCell(text, pos, result.LastRow, result.LastCol) || pos != text.size()) return false;
  }
  range = result;
  return true;
}

bool IsValidSheetName(const std::string& name) {
  if (name.empty() || name.front() == '\'' || name.back() == '\'') return false;
  std::size_t chars = 0;
  for (unsigned char c : name) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the limit of 31
    // applies to code points rather than bytes.
    if ((c & 0xC0) != 0x80) ++chars;
    if (c < 0x20 || c == ':' || c == '\\' || c == '/' || c == '?' || c == '*' || c == '[' || c == ']')
      return false;
  }
  return chars <= 31;
}

namespace {
// Folds case byte by byte with tolower, so which letters match beyond ASCII depends on the C
// locale. The sizes are compared first because std::equal reads as many bytes of b as a has.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
} // namespace

// ---------------------------------------------------------------- TXlsxSheet

TXlsxSheet::TXlsxSheet(TXlsxWorkbook& workbook, std::string name)
    : FWorkbook(workbook), FName(std::move(name)) {}

TXlsxSheet::~TXlsxSheet() = default;

void TXlsxSheet::SetName(const std::string& name) {
  if (name == FName) return;
  if (!IsValidSheetName(name)) throw EXlsxError("Invalid worksheet name '" + name + "'");
  for (int i = 0; i < FWorkbook.SheetCount(); ++i) {
    const TXlsxSheet& other = FWorkbook.Sheet(i);
    // The sheet itself is left out of the comparison, so a rename that changes only the case of
    // its name is allowed.
    if (&other != this && SameNameIgnoringCase(other.Name(), name))
      throw EXlsxError("A worksheet named '" + name + "' already exists");
  }
  FName = name;
}

void TXlsxSheet::SetCell(int row, const TXlsxCell& cell) {
  if (row < 0 || row >= XlsxMaxRows || cell.Col < 0 || cell.Col >= XlsxMaxCols)
    throw EXlsxError("Cell outside the worksheet (row " + std::to_string(row + 1) + ", column " +
                     std::to_string(cell.Col + 1) + ")");
  // Creates the row if needed; its Row field must equal the map key. The binary search then keeps
  // the cells ordered with one per column, as Overlay requires.
  TXlsxRowData& data = FRows[row];
  data.Row = row;
  auto it = std::lower_bound(data.Cells.begin(), data.Cells.end(), cell.Col,
                             [](const TXlsxCell& c, int col) { return c.Col < col; });
  if (it != data.Cells.end() && it->Col == cell.Col)
    *it = cell;
  else
    data.Cells.insert(it, cell);
}

void TXlsxSheet::SetNumber(int row, int col, double value, int style) {
  SetCell(row, TXlsxCell::MakeNumber(col, value, style));
}

void TXlsxSheet::SetString(int row, int col, const std::string& text, int style) {
  SetCell(row, TXlsxCell::MakeString(col, text, style));
}

// Stores an unstyled blank instead of removing the cell. The blank replaces a stored or streamed
// cell during the merge and is itself dropped afterwards; a mere removal would let the lower cell
// show through.
void TXlsxSheet::ClearCell(int row, int col) {
  SetCell(row, TXlsxCell::MakeBlank(col, 0));
}

void TXlsxSheet::AddRowSource(std::unique_ptr<TXlsxRowSource> source) {
  FSources.push_back(std::move(source));
}

// Cells set in memory are erased at once, while stored and streamed cells are only hidden when the
// sheet is walked. Row heights and hidden flags stay.
void TXlsxSheet::ClearRange(const TXlsxRange& range) {
  for (auto it = FRows.lower_bound(range.FirstRow); it != FRows.end() && it->first <= range.LastRow; ++it)
    std::erase_if(it->second.Cells,
                  [&](const TXlsxCell& c) { return c.Col >= range.FirstCol && c.Col <= range.LastCol; });
  // The source count marks the moment of the clear: with two sources added so far, sources 0 and 1
  // lose their cells in the rectangle and a third one added later keeps them.
  if (FStored || !FSources.empty()) FCleared.emplace_back(range, FSources.size());
}

// A negative height on a row that is not hidden counts as no size, so a size from a lower layer
// still applies in the merge.
void TXlsxSheet::SetRowHeight(int row, double points, bool hidden) {
  if (row < 0 || row >= XlsxMaxRows)
    throw EXlsxError("Row outside the worksheet (" + std::to_string(row + 1) + ")");
  TXlsxRowData& data = FRows[row];
  data.Row = row;
  data.Height = points;
  data.Hidden = hidden;
}

// Only formats whose range is equal are replaced; overlapping ones remain. An empty list just
// removes them.
void TXlsxSheet::SetConditionalFormats(const TXlsxRange& range, std::vector<TXlsxConditionalFormat> formats) {
  std::erase_if(ConditionalFormats, [&](const TXlsxConditionalFormat& f) { return f.Range == range; });
  for (auto& format : formats) {
    format.Range = range;
    ConditionalFormats.push_back(std::move(format));
  }
}

// Merges the layers like sorted lists: each head holds the next row of one layer, the smallest row
// number is taken, and every layer that has this row is laid over the result in turn. The row
// passed to visit is reused for the next one, so a visitor that keeps it must copy it. If visit or
// a source throws, the sources are left partly read.
void TXlsxSheet::ForEachRow(const std::function<void(const TXlsxRowData&)>& visit) {
  struct THead {
    TXlsxRowSource* Source;
    TXlsxRowData Row;
    bool Valid;
  };
  std::unique_ptr<TXlsxRowSource> stored;
  if (FStored) {
    // Every cleared rectangle hides stored cells: the reader leaves them out.
    std::vector<TXlsxRange> hidden;
    for (const auto& cleared : FCleared)
      hidden.push_back(cleared.first);
    stored = FStored->OpenRows(FWorkbook, std::move(hidden));
  }
  std::vector<THead> heads;
  // The order of the heads is the order of precedence: stored cells first, then the sources as
  // they were added, each covering those before it.
  if (stored) heads.push_back({stored.get(), {}, false});
  for (auto& source : FSources)
    heads.push_back({source.get(), {}, false});
  for (auto& head : heads)
    head.Valid = head.Source->NextRow(head.Row);
  // Layer of each head: the stored cells lie below every source.
  const std::size_t firstSource = stored ? 1 : 0;
  auto dropCleared = [&](std::size_t headIndex, TXlsxRowData& row) {
    for (const auto& cleared : FCleared) {
      // A named reference, not a structured binding: clang before 16 cannot
      // capture a binding in the lambda below.
      const auto& range = cleared.first;
      if (row.Row < range.FirstRow || row.Row > range.LastRow) continue;
      // A source added after the clear is not cut. With stored cells as head 0 and a clear
      // recorded after one source, head 1 gives 0 >= 1 and is cut, while head 2 gives 1 >= 1 and
      // is kept.
      if (headIndex >= firstSource && headIndex - firstSource >= cleared.second) continue;
      std::erase_if(row.Cells,
                    [&](const TXlsxCell& c) { return c.Col >= range.FirstCol && c.Col <= range.LastCol; });
    }
  };
  auto memory = FRows.begin();
  TXlsxRowData merged;
  int lastRow = -1;
  for (;;) {
    int next = std::numeric_limits<int>::max();
    for (auto& head : heads)
      if (head.Valid) next = std::min(next, head.Row.Row);
    if (memory != FRows.end()) next = std::min(next, memory->first);
    if (next == std::numeric_limits<int>::max()) break;
    // A layer that repeats a row number or goes back would have its row picked here again, so the
    // walk stops with an error rather than deliver rows out of order.
    if (next <= lastRow) throw EXlsxError("Rows out of order at row " + std::to_string(next + 1));
    lastRow = next;
    merged.Row = next;
    merged.Height = -1;
    merged.Hidden = false;
    merged.Cells.clear();
    for (std::size_t h = 0; h < heads.size(); ++h) {
      auto& head = heads[h];
      if (!head.Valid || head.Row.Row != next) continue;
      if (!FCleared.empty()) dropCleared(h, head.Row);
      // Height and Hidden are taken together from the topmost layer that sets either of them; they
      // are not combined across layers.
      if (head.Row.Height >= 0 || head.Row.Hidden) {
        merged.Height = head.Row.Height;
        merged.Hidden = head.Row.Hidden;
      }
      Overlay(merged.Cells, head.Row.Cells);
      // Only the cells are emptied before the next read; the source is handed the other fields
      // with the values of the row before.
      head.Row.Cells.clear();
      head.Valid = head.Source->NextRow(head.Row);
    }
    if (memory != FRows.end() && memory->first == next) {
      const TXlsxRowData& own = memory->second;
      if (own.Height >= 0 || own.Hidden) {
        merged.Height = own.Height;
        merged.Hidden = own.Hidden;
      }
      // Overlay takes the cells out of its second argument, so it works on a copy and the sheet
      // keeps its own cells for the next walk.
      std::vector<TXlsxCell> copy = own.Cells;
      Overlay(merged.Cells, copy);
      ++memory;
    }
    // A blank cell without a style clears what lies beneath it.
    std::erase_if(merged.Cells,
                  [](const TXlsxCell& c) { return c.Type == TXlsxCellType::Blank && c.Style == 0; });
    if (!merged.Cells.empty() || merged.Height >= 0 || merged.Hidden) visit(merged);
  }
  // The sources are spent; the cleared rectangles still hide stored cells.
  FSources.clear();
  // Sources added from now on are numbered from 0 again. With a count of 0 no old rectangle cuts
  // them, though they were all added after those clears.
  for (auto& cleared : FCleared)
    cleared.second = 0;
}

// With neither stored cells nor sources, the rows in memory are already the whole sheet. Otherwise
// the merged rows are collected aside, because ForEachRow reads FRows while it runs, and they
// replace it only once the walk has succeeded. Stored cells and rectangles are then dropped, as
// the merged rows already include their effect.
void TXlsxSheet::LoadCells() {
  if (!FStored && FSources.empty()) return;
  std::map<int, TXlsxRowData> rows;
  ForEachRow([&](const TXlsxRowData& row) { rows.emplace(row.Row, row); });
  FRows.swap(rows);
  FStored.reset();
  FCleared.clear();
  FSources.clear();
}

const TXlsxCell* TXlsxSheet::FindCell(int row, int col) {
  LoadCells();
  auto it = FRows.find(row);
  if (it == FRows.end()) return nullptr;
  // Unstyled blanks can still be in memory when LoadCells had nothing to merge, so they are
  // reported as empty here. The pointer refers into the row's vector, and a later change to the
  // sheet can invalidate it.
  for (const TXlsxCell& cell : it->second.Cells)
    if (cell.Col == col) return cell.Type == TXlsxCellType::Blank && cell.Style == 0 ? nullptr : &cell;
  return nullptr;
}

// Row sizes set in memory go as well, since they live in the same map. The reference to the stored
// cells stays and becomes the sheet's only source of rows.
void TXlsxSheet::DropMemoryCells() {
  FRows.clear();
  FSources.clear();
  FCleared.clear();
}

// ------------------------------------------------------------- TXlsxWorkbook

std::size_t TXlsxWorkbook::TStyleHash::operator()(const TXlsxStyle& style) const {
  // Equality of styles is decided by operator==, and the hash only has to agree for equal styles.
  // The border lines take four bits each, which is enough for their values 0 to 13.
  std::size_t h = std::hash<std::string>()(style.Font.Name) ^ std::hash<std::string>()(style.NumFormat) * 31;
  h = h * 131 + std::hash<double>()(style.Font.Size);
  h = h * 131 + style.Font.Colour;
  h = h * 131 + style.FillColour;
  h = h * 131 + (style.Font.Bold | style.Font.Italic << 1 | style.Font.Underline << 2 |
                 style.Font.StrikeOut << 3 | style.WrapText << 4);
  h = h * 131 + (static_cast<int>(style.HAlign) << 4 | static_cast<int>(style.VAlign));
  h = h * 131 + (static_cast<int>(style.Left) << 12 | static_cast<int>(style.Top) << 8 |
                 static_cast<int>(style.Right) << 4 | static_cast<int>(style.Bottom));
  return h;
}

TXlsxWorkbook::TXlsxWorkbook() {
  // Must be the first style added: it takes index 0, which new cells carry by default and which
  // the merge relies on to recognise unstyled blanks.
  AddStyle(TXlsxStyle());
}

TXlsxWorkbook::~TXlsxWorkbook() = default;

TXlsxSheet& TXlsxWorkbook::Sheet(int index) const {
  if (index < 0 || index >= SheetCount())
    throw EXlsxError("List index out of bounds (" + std::to_string(index) + ")");
  return *FSheets[index];
}

// Compares the case exactly, unlike AddSheet. With a sheet "Data", looking up "data" gives -1, yet
// adding "data" raises an error.
int TXlsxWorkbook::IndexOfSheet(const std::string& name) const {
  for (int i = 0; i < SheetCount(); ++i)
    if (FSheets[i]->Name() == name) return i;
  return -1;
}

TXlsxSheet* TXlsxWorkbook::FindSheet(const std::string& name) const {
  int index = IndexOfSheet(name);
  return index < 0 ? nullptr : FSheets[index].get();
}

TXlsxSheet& TXlsxWorkbook::AddSheet(const std::string& name, int index) {
  if (!IsValidSheetName(name)) throw EXlsxError("Invalid worksheet name '" + name + "'");
  for (const auto& sheet : FSheets)
    if (SameNameIgnoringCase(sheet->Name(), name))
      throw EXlsxError("A worksheet named '" + name + "' already exists");
  auto sheet = std::make_unique<TXlsxSheet>(*this, name);
  TXlsxSheet& result = *sheet;
  // An index at or past the end appends, just as a negative one does. Sheets are held by pointer,
  // so references to the others stay valid when the list grows.
  if (index < 0 || index >= SheetCount())
    FSheets.push_back(std::move(sheet));
  else
    FSheets.insert(FSheets.begin() + index, std::move(sheet));
  return result;
}

// Takes the lowest free number, so gaps are filled: with "Sheet1" and "sheet3" present the result
// is "Sheet2".
std::string TXlsxWorkbook::NewSheetName() const {
  for (int n = 1;; ++n) {
    std::string name = "Sheet" + std::to_string(n);
    bool taken = false;
    for (const auto& sheet : FSheets)
      taken = taken || SameNameIgnoringCase(sheet->Name(), name);
    if (!taken) return name;
  }
}

void TXlsxWorkbook::DeleteSheet(int index) {
  // Called only for its range check, which raises before anything is erased.
  Sheet(index);
  FSheets.erase(FSheets.begin() + index);
  if (ActiveSheet >= SheetCount()) ActiveSheet = std::max(0, SheetCount() - 1);
}

// to is the index the sheet has afterwards. Moving 0 to 2 in A, B, C first leaves B, C and then
// inserts at 2, giving B, C, A. Both indexes are checked before the list is touched.
void TXlsxWorkbook::MoveSheet(int from, int to) {
  Sheet(from);
  Sheet(to);
  auto sheet = std::move(FSheets[from]);
  FSheets.erase(FSheets.begin() + from);
  FSheets.insert(FSheets.begin() + to, std::move(sheet));
}

namespace {
// An apostrophe in the name is doubled inside the quotes: Bob's becomes 'Bob''s'!.
std::string QuotedSheetRef(const std::string& name) {
  std::string quoted = "'";
  for (char c : name) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'!";
}

// Accepts the quoted and the bare form at the start of ref and always writes the quoted one:
// renaming Data to New turns Data!$B$1 into 'New'!$B$1. The "!" belongs to the prefix, so
// Data2!$B$1 does not match and is returned unchanged.
std::string RenameSheetRef(const std::string& ref, const std::string& from, const std::string& to) {
  for (const std::string& prefix : {QuotedSheetRef(from), from + "!"})
    if (ref.compare(0, prefix.size(), prefix) == 0) return QuotedSheetRef(to) + ref.substr(prefix.size());
  return ref;
}
} // namespace

TXlsxSheet& TXlsxWorkbook::CopySheet(TXlsxSheet& source, const std::string& newName) {
  // The walk below would use up the row sources and leave the source sheet without those rows, so
  // they are loaded into memory first. Stored cells alone can be streamed again and need no
  // loading.
  if (source.HasRowSources()) source.LoadCells();
  TXlsxSheet& copy = AddSheet(newName);
  TXlsxWorkbook& from = source.Workbook();
  std::unordered_map<int, int> styleMap;
  // Style indexes hold only within their own workbook. For a sheet of another one, each style is
  // added here once and its new index remembered for the cells that follow.
  auto mapStyle = [&](int style) {
    if (&from == this) return style;
    auto it = styleMap.find(style);
    if (it != styleMap.end()) return it->second;
    int mapped = AddStyle(from.Style(style));
    styleMap.emplace(style, mapped);
    return mapped;
  };
  source.ForEachRow([&](const TXlsxRowData& row) {
    TXlsxRowData& target = copy.MemoryRows()[row.Row];
    target = row;
    for (TXlsxCell& cell : target.Cells)
      cell.Style = mapStyle(cell.Style);
  });
  copy.Columns = source.Columns;
  copy.AutoFits = source.AutoFits;
  copy.ConditionalFormats = source.ConditionalFormats;
  copy.HasAutoFilter = source.HasAutoFilter;
  copy.AutoFilter = source.AutoFilter;
  copy.FreezeRows = source.FreezeRows;
  copy.FreezeCols = source.FreezeCols;
  copy.ShowGridLines = source.ShowGridLines;
  copy.ShowHeadings = source.ShowHeadings;
  copy.Header = source.Header;
  copy.Footer = source.Footer;
  copy.Charts = source.Charts;
  for (TXlsxChart& chart : copy.Charts)
    for (TXlsxChartSeries& series : chart.Series) {
      series.NameRef = RenameSheetRef(series.NameRef, source.Name(), newName);
      series.ValuesRef = RenameSheetRef(series.ValuesRef, source.Name(), newName);
      series.CategoriesRef = RenameSheetRef(series.CategoriesRef, source.Name(), newName);
    }
  return copy;
}

int TXlsxWorkbook::AddStyle(const TXlsxStyle& style) {
  auto it = FStyleIndex.find(style);
  if (it != FStyleIndex.end()) return it->second;
  int index = StyleCount();
  // Styles are only ever appended, so an index stays valid for the workbook's life, but a
  // reference obtained from Style may not survive the growth of the vector.
  FStyles.push_back(style);
  FStyleIndex.emplace(style, index);
  return index;
}

const TXlsxStyle& TXlsxWorkbook::Style(int index) const {
  if (index < 0 || index >= StyleCount())
    throw EXlsxError("List index out of bounds (" + std::to_string(index) + ")");
  return FStyles[index];
}
