/*
 * Writes a grid's output objects into a sheet of the query's workbook, either formatted object by
 * object or as plain texts for the whole grid. ExportExcel drives the work: it chooses the sheet,
 * sets sizes, header and footer, then adds each data set as a row source and writes labels and
 * cell functions directly. A row source holds references to its object, records and workbook, so
 * these must stay alive and unchanged until its rows have been read. Values become cells through
 * their text in DataTextCell, or directly where a plain value needs no text. Charts, column
 * fitting, filters and frozen panes follow the objects, and saving comes last.
 */
#include "engine/outputs/uOutputGridExcel.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "engine/outputs/uOutputGrid.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksClientDataSet.h"

// Swaps the outer two bytes and leaves the middle one: 0x0080FF becomes 0xFF8000. The mask first
// drops whatever lies above 24 bits, so a negative stored number is also handled.
std::uint32_t ExcelColour(int bgr) {
  const auto c = static_cast<std::uint32_t>(bgr) & 0xFFFFFFu;
  return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}

// Every path sets both type and markers, so the caller can draw with them even when the result is
// false. The markers flag serves the line charts; scatter and radar charts carry their markers in
// the type itself and leave the flag false.
bool ExcelChartType(int chartType, TXlsxChartType& type, bool& markers) {
  using T = TXlsxChartType;
  markers = false;
  switch (chartType) {
  case 1:
    type = T::Area;
    return true;
  case 76:
    type = T::AreaStacked;
    return true;
  case 77:
    type = T::AreaStacked100;
    return true;
  case 4:
    type = T::Line;
    return true;
  case 63:
    type = T::LineStacked;
    return true;
  case 64:
    type = T::LineStacked100;
    return true;
  case 65:
    type = T::Line;
    markers = true;
    return true;
  case 66:
    type = T::LineStacked;
    markers = true;
    return true;
  case 67:
    type = T::LineStacked100;
    markers = true;
    return true;
  case 5:
    type = T::Pie;
    return true;
  case -4120:
    type = T::Doughnut;
    return true;
  case 51:
    type = T::Column;
    return true;
  case 52:
    type = T::ColumnStacked;
    return true;
  case 53:
    type = T::ColumnStacked100;
    return true;
  case 57:
    type = T::Bar;
    return true;
  case 58:
    type = T::BarStacked;
    return true;
  case 59:
    type = T::BarStacked100;
    return true;
  case -4169:
    type = T::Scatter;
    return true;
  case 72:
    type = T::ScatterSmoothMarkers;
    return true;
  case 73:
    type = T::ScatterSmooth;
    return true;
  case 74:
    type = T::ScatterStraightMarkers;
    return true;
  case 75:
    type = T::ScatterStraight;
    return true;
  case -4151:
    type = T::Radar;
    return true;
  case 81:
    type = T::RadarMarkers;
    return true;
  case 82:
    type = T::RadarFilled;
    return true;
  // Three-dimensional and special forms: the flat chart nearest to them.
  case -4098:
    type = T::Area;
    return false;
  case 78:
    type = T::AreaStacked;
    return false;
  case 79:
    type = T::AreaStacked100;
    return false;
  case -4101:
    type = T::Line;
    return false;
  case 88:
  case 89:
  case 90:
  case 91:
    type = T::Line;
    markers = true;
    return false;
  case 68:
  case 69:
  case 70:
  case 71:
  case -4102:
    type = T::Pie;
    return false;
  case 80:
    type = T::Doughnut;
    return false;
  case 15:
  case 87:
    type = T::Scatter;
    return false;
  case 54:
  case -4100:
  case 92:
  case 98:
  case 99:
  case 105:
  case 106:
  case 112:
    type = T::Column;
    return false;
  case 55:
  case 93:
  case 100:
  case 107:
    type = T::ColumnStacked;
    return false;
  case 56:
  case 94:
  case 101:
  case 108:
    type = T::ColumnStacked100;
    return false;
  case 60:
  case 95:
  case 102:
  case 109:
    type = T::Bar;
    return false;
  case 61:
  case 96:
  case 103:
  case 110:
    type = T::BarStacked;
    return false;
  case 62:
  case 97:
  case 104:
  case 111:
    type = T::BarStacked100;
    return false;
  case 83:
  case 84:
  case 85:
  case 86:
    type = T::Area;
    return false;
  default:
    type = T::Column;
    return false;
  }
}

namespace {

// -?(0|[1-9][0-9]*)(.[0-9]+)?([Ee][+-]?[0-9]+)? with at most 15 significant
// digits before the exponent: the zeros that only place the point (0.0042)
// are not counted, so every such text reads back as the same value.
bool IsPlainNumber(const std::string& text) {
  std::size_t i = 0, n = text.size(), digits = 0;
  // Stays true until the first digit other than 0, across the decimal point as well. So 0.0042
  // counts 2 digits and 100 counts 3, while 1.50 counts 3 because its last zero comes after a
  // significant digit.
  bool leading = true;
  auto count = [&](char c) {
    if (leading && c == '0') return;
    leading = false;
    ++digits;
  };
  if (i < n && text[i] == '-') ++i;
  // The cast matters: std::isdigit is undefined for a negative char, which a byte of accented text
  // can be.
  if (i >= n || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  // Refuses 007, so that codes keep their zeros as text; 0 and 0.5 pass.
  if (text[i] == '0' && i + 1 < n && std::isdigit(static_cast<unsigned char>(text[i + 1]))) return false;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
    count(text[i++]);
  if (i < n && text[i] == '.') {
    ++i;
    // A point needs a digit after it: "5." stays text.
    if (i >= n || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
      count(text[i++]);
  }
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= n || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
      ++i;
  }
  // The whole text must be used up, so "12 " or "12kg" is no number. A 16-digit reference number
  // is refused too, as a double could change its last digit.
  return i == n && digits <= 15;
}

// Accepts exactly ten characters in the form 2024-01-31 and leaves the calendar check to
// TryEncodeDate. The serial is set on success only.
bool IsoDate(const std::string& text, double& serial) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // With all eight places known to be digits, the std::stoi calls below cannot throw.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  TDateTime date;
  if (!TryEncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2)),
                     date))
    return false;
  // The workbook counts days from 1900 (with its phantom 29 Feb 1900): dates
  // before March 1900 are kept as text.
  if (date.Val < 61) return false;
  serial = date.Val;
  return true;
}

} // namespace

// Row and Col count from 1, so a data set written down from row 11 can hold ten records fewer than
// the sheet has rows. Only the direction of the records is measured; the fields' direction is
// checked in ExportExcel.
int WorksheetRecordLimit(const TOutputObject& object) {
  if (object.Row < 1 || object.Col < 1) return -1;
  return object.Direction == odDown ? XlsxMaxRows - (object.Row - 1) : XlsxMaxCols - (object.Col - 1);
}

// The rows flag names the dimension that overflows, not the object's direction: a data set written
// across can also run out of rows through its fields.
std::string WorksheetLimitMessage(const std::string& objectName, bool rows) {
  return "Output object " + objectName + " would need more than " +
         std::to_string(rows ? XlsxMaxRows : XlsxMaxCols) + (rows ? " rows" : " columns") +
         ", the most a worksheet can hold";
}

// The tests cannot compete for a text: a date's second hyphen already fails the number test. An
// empty text still gives a cell, so that its style, borders included, reaches the sheet.
TXlsxCell DataTextCell(int col, const std::string& text, int style) {
  if (text.empty()) return TXlsxCell::MakeBlank(col, style);
  if (IsPlainNumber(text)) {
    double value = 0;
    // std::from_chars ignores the locale, so the point is always the decimal mark. A text such as
    // 1e999 has the right form but exceeds a double; ec reports this and the text is kept.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size())
      return TXlsxCell::MakeNumber(col, value, style);
  }
  double serial = 0;
  if (IsoDate(text, serial)) return TXlsxCell::MakeDate(col, serial, style);
  return TXlsxCell::MakeString(col, text, style);
}

// ---------------------------------------------------------------------------
// TQueryOutputGrid::ExportExcel

namespace {

// A number outside 1 to 13, 0 included, leaves the edge without a line.
TXlsxBorderLine BorderLine(unsigned char lineStyle) {
  switch (lineStyle) {
  case 1:
    return TXlsxBorderLine::Thin;
  case 2:
    return TXlsxBorderLine::Medium;
  case 3:
    return TXlsxBorderLine::Dashed;
  case 4:
    return TXlsxBorderLine::Dotted;
  case 5:
    return TXlsxBorderLine::Thick;
  case 6:
    return TXlsxBorderLine::Double;
  case 7:
    return TXlsxBorderLine::Hair;
  case 8:
    return TXlsxBorderLine::MediumDashed;
  case 9:
    return TXlsxBorderLine::DashDot;
  case 10:
    return TXlsxBorderLine::MediumDashDot;
  case 11:
    return TXlsxBorderLine::DashDotDot;
  case 12:
    return TXlsxBorderLine::MediumDashDotDot;
  case 13:
    return TXlsxBorderLine::SlantDashDot;
  default:
    return TXlsxBorderLine::None;
  }
}

// The styles of an object's cells: one per place in its rectangle (the
// outer edges on the rim, the inside edges between cells).
class TObjectStyles {
public:
  // Copies what it needs from the object now, so later changes to font, colour or borders do not
  // reach the cells. The workbook is kept by reference because At adds styles to it later. Without
  // formatting nothing is read.
  TObjectStyles(TOutputObject& object, TXlsxWorkbook& workbook, const TXlsxRange& range, bool formatted)
      : FWorkbook(workbook), FRange(range), FFormatted(formatted) {
    if (!formatted) return;
    FBase.Font.Name = object.Font.Name;
    FBase.Font.Size = object.Font.Size;
    FBase.Font.Bold = object.Font.Bold;
    FBase.Font.Italic = object.Font.Italic;
    FBase.Font.Underline = object.Font.Underline;
    FBase.WrapText = object.WordWrap;
    FBase.VAlign = object.WordWrap ? TXlsxVAlign::Centre : TXlsxVAlign::Bottom;
    FBase.HAlign = object.Alignment == 2   ? TXlsxHAlign::Centre
                   : object.Alignment == 1 ? TXlsxHAlign::Right
                                           : TXlsxHAlign::Left;
    // White counts as no fill and leaves FillColour at its default; a real white fill would hide
    // the sheet's grid lines.
    if ((object.Colour & 0xFFFFFF) != 0xFFFFFF) FBase.FillColour = ExcelColour(object.Colour);
    TksSSBorderStyle& border = object.GetBorderStyle();
    for (int edge = 0; edge < EdgeCount; ++edge)
      FEdges[edge] = BorderLine(border.GetLineStyle(edge));
  }

  // Cells with the same position relative to the rim share a style, so a range of any size adds at
  // most 16 styles to the workbook. Each is made when a cell first asks for it.
  int At(int row, int col) {
    if (!FFormatted) return 0;
    // One bit each for first row (1), last row (2), first column (4) and last column (8). The top
    // left corner of a larger range gives 5, an inner cell 0, and a range of one cell 15, which
    // takes all four outer edges.
    const int place = (row == FRange.FirstRow) | (row == FRange.LastRow) << 1 |
                      (col == FRange.FirstCol) << 2 | (col == FRange.LastCol) << 3;
    int& style = FPlaces[place];
    if (style < 0) {
      TXlsxStyle s = FBase;
      s.Top = FEdges[place & 1 ? EdgeTop : EdgeInsideHorizontal];
      s.Bottom = FEdges[place & 2 ? EdgeBottom : EdgeInsideHorizontal];
      s.Left = FEdges[place & 4 ? EdgeLeft : EdgeInsideVertical];
      s.Right = FEdges[place & 8 ? EdgeRight : EdgeInsideVertical];
      style = FWorkbook.AddStyle(s);
    }
    return style;
  }

private:
  TXlsxWorkbook& FWorkbook;
  TXlsxRange FRange;
  bool FFormatted;
  TXlsxStyle FBase;
  TXlsxBorderLine FEdges[EdgeCount]{};
  // The index of the style for each place, or -1 until it is made; 0 would not do as the mark,
  // since it is itself a style index.
  int FPlaces[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// A data set object's records as rows: Down puts a record on each row, every
// other direction a record in each column.
class TDataSetRows : public TXlsxRowSource {
public:
  // The number of records is fixed here and used for both the range and the rows, so the data set
  // must not grow or shrink afterwards.
  TDataSetRows(TOutputObject& object, const TClientDataSet& rows, TXlsxWorkbook& workbook, bool formatted)
      : FObject(object), FRows(rows), FDown(object.Direction == odDown), FRecords(rows.RecordCount()),
        FFields(object.FieldList.GetCount()),
        FStyles(object, workbook, Range(object, rows.RecordCount()), formatted) {
    // Names are looked up once per field instead of once per cell. Both lists run parallel to
    // FieldList, and a name that is not found still takes its entry.
    for (const TOutputField& field : object.FieldList) {
      FFieldIndex.push_back(rows.FindField(field.FieldName));
      FPlain.push_back(field.Func.IsPlainValue());
    }
  }

  // Turns the anchor, counted from 1, into corners counted from 0 with the last ones included. Row
  // 3, Col 2 with 10 records of 4 fields gives rows 2 to 11 and columns 1 to 4 when written down,
  // rows 2 to 5 and columns 1 to 10 when written across. No records would put the last corner
  // before the first, so ExportExcel skips such objects beforehand.
  static TXlsxRange Range(const TOutputObject& object, int records) {
    const int fields = object.FieldList.GetCount();
    const bool down = object.Direction == odDown;
    return {object.Row - 1, object.Col - 1, object.Row - 1 + (down ? records : fields) - 1,
            object.Col - 1 + (down ? fields : records) - 1};
  }

  // Gives one worksheet row per call, from top to bottom with its cells from left to right, and
  // false after the last. Written across, a row holds one field of all the records. FLine is never
  // set back, so a source serves a single pass.
  bool NextRow(TXlsxRowData& row) override {
    const int lines = FDown ? FRecords : FFields;
    if (FLine >= lines) return false;
    row.Row = FObject.Row - 1 + FLine;
    // Height, Hidden and Cells are set afresh each time, so the caller may pass the same row
    // object again.
    row.Height = -1;
    row.Hidden = false;
    row.Cells.clear();
    const int across = FDown ? FFields : FRecords;
    for (int i = 0; i < across; ++i) {
      const int record = FDown ? FLine : i, field = FDown ? i : FLine;
      const int col = FObject.Col - 1 + i;
      const int style = FStyles.At(row.Row, col);
      // PlainCell adds the cell itself when it returns true. Either way each place gets exactly
      // one cell, so blanks inside the range keep their borders.
      if (!PlainCell(record, field, col, style, row.Cells))
        row.Cells.push_back(DataTextCell(col, Text(record, field), style));
    }
    ++FLine;
    return true;
  }

private:
  // A plain value whose cell is plain to see without its text: null gives a
  // blank, a whole number of at most 15 digits a number, a number field's
  // float the same double, a date field's date-time a date (its day). False for the
  // others, which go through their text.
  bool PlainCell(int record, int field, int col, int style, std::vector<TXlsxCell>& cells) const {
    const int index = FFieldIndex[static_cast<std::size_t>(field)];
    // A missing field, or one whose function changes the value, needs the text its function makes.
    if (index < 0 || !FPlain[static_cast<std::size_t>(field)]) return false;
    const Variant& value = FRows.ValueAt(record, index);
    const TFieldType type = FRows.GetFieldDefs()[static_cast<std::size_t>(index)].DataType;
    const bool dateType = type == ftDate || type == ftDateTime;
    switch (value.Kind()) {
    case TVarKind::Empty:
    case TVarKind::Null:
      cells.push_back(TXlsxCell::MakeBlank(col, style));
      return true;
    case TVarKind::Integer: {
      // The same limit as in IsPlainNumber, so a number gets the same kind of cell by either path:
      // a 16-digit integer stays text.
      constexpr int64_t Largest = 999999999999999; // 15 digits
      // A bare number in a date or time field must go through its text, or the sheet would show a
      // count instead of a date.
      if (dateType || type == ftTime) return false;
      const int64_t number = value.AsInteger();
      if (number < -Largest || number > Largest) return false;
      cells.push_back(TXlsxCell::MakeNumber(col, static_cast<double>(number), style));
      return true;
    }
    case TVarKind::Float: {
      // The value itself, every digit of it: its text would keep only 15.
      if (type != ftFloat && type != ftCurrency && type != ftBCD && type != ftFMTBcd) return false;
      const double number = value.AsFloat();
      // A cell cannot hold infinity or NaN as a number.
      if (!std::isfinite(number)) return false;
      cells.push_back(TXlsxCell::MakeNumber(col, number, style));
      return true;
    }
    case TVarKind::DateTime: {
      // Days from 1 March 1900 up to the end of year 9999 write as dates.
      const double serial = value.AsFloat();
      // The range is tested as a negated whole so that NaN, which fails every comparison, is
      // refused as well. A value of 45000.75 in a date field is written as day 45000.
      if (!dateType || !(serial >= 61 && serial < 2958466)) return false;
      cells.push_back(TXlsxCell::MakeDate(col, std::floor(serial), style));
      return true;
    }
    default:
      return false;
    }
  }

  std::string Text(int record, int field) const {
    const int index = FFieldIndex[static_cast<std::size_t>(field)];
    const TOutputFunc& func = FObject.FieldList.GetItem(field)->Func;
    // GetXMLText also accepts no value at all, so an unknown field name still gives a cell.
    if (index < 0) return func.GetXMLText(nullptr);
    TOutputFieldValue value;
    value.Def = &FRows.GetFieldDefs()[static_cast<std::size_t>(index)];
    const Variant held = FRows.ValueAt(record, index);
    // The value points at the local copy, so it is good only for the call below.
    value.Value = &held;
    return func.GetXMLText(&value);
  }

  TOutputObject& FObject;
  const TClientDataSet& FRows;
  bool FDown;
  int FRecords, FFields;
  TObjectStyles FStyles;
  // The place of each FieldList entry among the data set's fields, negative when its name is not
  // found.
  std::vector<int> FFieldIndex;
  std::vector<bool> FPlain;
  // The next row to give, counted from 0: a record when written down, otherwise a field.
  int FLine = 0;
};

// The default also catches ccUndefined, which SetConditions must therefore filter out before
// calling.
TXlsxCFOperator ConditionOperator(TConditionComparator comparator) {
  switch (comparator) {
  case ccBetween:
    return TXlsxCFOperator::Between;
  case ccNotBetween:
    return TXlsxCFOperator::NotBetween;
  case ccEqual:
    return TXlsxCFOperator::Equal;
  case ccNotEqual:
    return TXlsxCFOperator::NotEqual;
  case ccGreater:
    return TXlsxCFOperator::GreaterThan;
  case ccLess:
    return TXlsxCFOperator::LessThan;
  case ccGreaterOrEqual:
    return TXlsxCFOperator::GreaterThanOrEqual;
  default:
    return TXlsxCFOperator::LessThanOrEqual;
  }
}

// The object's conditions over its range; the first one the workbook cannot
// take ends the list.
void SetConditions(TXlsxSheet& sheet, const TOutputObject& object, const TXlsxRange& range) {
  std::vector<TXlsxConditionalFormat> conditions;
  const TksSSConditionalFormats& formats = object.GetConditionalFormats();
  // Leaving the loop keeps the conditions gathered so far: with the second of three unusable, just
  // the first is written.
  for (int i = 0; i < formats.Count(); ++i) {
    const TksSSConditionalFormat& format = *formats.GetItem(i);
    TXlsxConditionalFormat condition;
    if (format.ConditionType == ConditionTypeCellValue) {
      // Without this test an undefined comparator would turn into "less than or equal". An
      // expression has no use for a comparator and is not tested.
      if (format.Comparator == ccUndefined) break;
      condition.Type = TXlsxCFType::CellValue;
      condition.Operator = ConditionOperator(format.Comparator);
    } else {
      condition.Type = TXlsxCFType::Expression;
    }
    condition.Formula1 = format.GetFormula1Value();
    condition.Formula2 = format.GetFormula2Value();
    const bool between = format.Comparator == ccBetween || format.Comparator == ccNotBetween;
    // Every condition needs its first formula, but the second is required for the two "between"
    // forms alone.
    if (condition.Formula1.empty() ||
        (condition.Type == TXlsxCFType::CellValue && between && condition.Formula2.empty()))
      break;
    // Drops a second formula the comparison does not use: "equal to 5" with a leftover 9 is
    // written with 5 only. The type is tested too, because an expression may still carry a
    // "between" comparator.
    if (!between || condition.Type != TXlsxCFType::CellValue) condition.Formula2.clear();
    condition.Format.FillColour = ExcelColour(format.Colour);
    condition.Format.FontColour = ExcelColour(format.Font.Colour);
    condition.Format.Bold = format.Font.Bold;
    condition.Format.Italic = format.Font.Italic;
    condition.Format.Underline = format.Font.Underline;
    condition.Format.StrikeOut = format.Font.StrikeOut;
    conditions.push_back(std::move(condition));
  }
  if (!conditions.empty()) sheet.SetConditionalFormats(range, std::move(conditions));
}

// A label or a cell function's value in its anchor cell.
void WriteSingleCell(TXlsxSheet& sheet, TOutputObject& object, bool formatted) {
  const TXlsxRange range{object.Row - 1, object.Col - 1, object.Row - 1, object.Col - 1};
  // An anchor of 0 or less lies off the sheet, and the object is passed over without an error.
  if (range.FirstRow < 0 || range.FirstCol < 0) return;
  TObjectStyles styles(object, sheet.Workbook(), range, formatted);
  const int style = styles.At(range.FirstRow, range.FirstCol);
  TXlsxCell cell;
  if (formatted && object.DataType == odtText) {
    const std::string display = object.GetDisplayText();
    // The marker is looked for in the displayed text, but the formula itself comes from ExcelText.
    // A lone "=" is no formula and stays text.
    const std::string text = object.ExcelText();
    // Only a label marked as a workbook function becomes a formula.
    if (display.find("$EXCELFUNC") != std::string::npos && text.size() > 1 && text[0] == '=')
      cell = TXlsxCell::MakeFormula(range.FirstCol, text, style);
    else
      cell = DataTextCell(range.FirstCol, text, style);
  } else {
    // Whole-grid writing too: the text as displayed, marker and all.
    cell = DataTextCell(range.FirstCol, object.GetDisplayText(), style);
  }
  // Clearing has to come first, or it would remove the new cell.
  sheet.ClearRange(range);
  sheet.SetCell(range.FirstRow, cell);
  if (formatted) SetConditions(sheet, object, range);
}

// True when a workbook output comes before the output in the query's list.
bool AfterAnotherWorkbookOutput(const TVexaQuery& query, const TQueryOutput& output) {
  // Outputs are compared by address, so the one passed must be the list's own element and not a
  // copy.
  for (const TQueryOutput& other : query.GetOutputs()) {
    if (&other == &output) return false;
    if (other.IsWorkbookOutput()) return true;
  }
  return false;
}

// The output's sheet: found by its exact name (replaced in place when the
// output clears its cells); else the first sheet for the query's first
// workbook output, a new sheet for the others.
TXlsxSheet& OutputSheet(TVexaQuery& query, const TQueryOutput& output, TXlsxWorkbook& workbook,
                        bool autoClear) {
  const std::string& name = output.GetOutputName();
  const int found = workbook.IndexOfSheet(name);
  int index = found;
  // Replacing the sheet also drops its old sizes, filters and frozen panes. Without autoClear a
  // sheet that is found keeps everything this export does not overwrite. The old sheet goes first
  // because two sheets cannot share a name.
  if (found >= 0 && autoClear) {
    // A fresh sheet in the old one's place.
    workbook.DeleteSheet(found);
    workbook.AddSheet(name, found);
  } else if (found < 0) {
    if (AfterAnotherWorkbookOutput(query, output)) {
      workbook.AddSheet(name);
      index = workbook.SheetCount() - 1;
    } else {
      // The first workbook output takes over sheet 0, so the workbook must already have a sheet,
      // and no unused one is left in front.
      index = 0;
      workbook.Sheet(0).SetName(name);
    }
  }
  // After several exports the sheet written last is the active one.
  workbook.ActiveSheet = index;
  return workbook.Sheet(index);
}

} // namespace

// With whole true the area of the grid is cleared once and the objects are written as plain texts
// without styles or conditions. With whole false each object clears its own range and brings its
// formatting.
void TQueryOutputGrid::ExportExcel(bool whole) {
  TVexaQuery* query = GetQuery();
  try {
    if (!query) throw Exception("The output belongs to no query");
    // Must be read before ConnectExcel; a workbook that was already open then stays open after
    // saving.
    const bool wasConnected = query->ExcelConnected();
    query->ConnectExcel();
    TXlsxWorkbook& workbook = query->GetWorkbook();
    TXlsxSheet& sheet = OutputSheet(*query, *this, workbook, AutoClearCells);
    // The printed texts carry the parameters' conditions and the system values.
    const std::string header = query->GetPrintHeaderText();
    const std::string footer = query->GetPrintFooterText();
    // An empty text leaves the header or footer the sheet already has.
    if (!header.empty()) sheet.Header = header;
    if (!footer.empty()) sheet.Footer = footer;
    // Widths and heights: screen pixels to the workbook's whole characters
    // and whole points (6.8 pixels a character, 1.3 a point, truncated).
    for (int c = 1; c < GetColCount(); ++c) {
      const int width = GetColWidth(c);
      TXlsxColumn& column = sheet.Columns[c - 1];
      column.Hidden = width < 1;
      // Whole-number form of width / 6.8: 64 pixels give 320 / 34 = 9 characters. A hidden
      // column's width is left as it was.
      const int characters = 5 * width / 34;
      if (width >= 1) column.Width = characters;
    }
    for (int r = 1; r < GetRowCount(); ++r) {
      const int height = GetRowHeight(r);
      const int points = 10 * height / 13;
      // Rows of 20 pixels are given no height of their own. A row of 26 pixels gets 260 / 13 = 20
      // points.
      if (height != 20) sheet.SetRowHeight(r - 1, points);
    }
    if (whole) {
      int cols = 0, rows = 0;
      GetExtent(cols, rows);
      // GetExtent gives counts, hence the - 1 for the last row and column. This has to precede the
      // objects, which would otherwise be wiped out.
      sheet.ClearRange({0, 0, std::min(rows, MaxGridRows) - 1, std::min(cols, MaxGridCols) - 1});
    }
    for (TOutputObject& object : OutputObjects) {
      if (object.DataType == odtDataSet) {
        const TClientDataSet* rows = object.GetRows();
        // Leaving out empty data sets also keeps Range from giving an inverted range.
        if (!rows || rows->RecordCount() == 0 || object.FieldList.GetCount() == 0) continue;
        const TXlsxRange range = TDataSetRows::Range(object, rows->RecordCount());
        if (range.FirstRow < 0 || range.FirstCol < 0) continue;
        // Both limits are tested before the object touches the sheet, and as saving is the last
        // step, a refusal here leaves the file unsaved by this export. The corners count from 0,
        // so equality is already one too many.
        if (range.LastRow >= XlsxMaxRows) throw Exception(WorksheetLimitMessage(object.ObjectName, true));
        if (range.LastCol >= XlsxMaxCols) throw Exception(WorksheetLimitMessage(object.ObjectName, false));
        if (!whole) sheet.ClearRange(range);
        // The sheet takes over the source, but the object, the records and the workbook remain
        // borrowed.
        sheet.AddRowSource(std::make_unique<TDataSetRows>(object, *rows, workbook, !whole));
        if (!whole) SetConditions(sheet, object, range);
      } else if (object.DataType == odtText || object.DataType == odtFunction) {
        WriteSingleCell(sheet, object, !whole);
      }
    }
    if (RequiredDataModuleSQL().ExcelVersionSupported() && RequiredQuorinParams().ExcelDrawCharts) {
      // Offered to every object, not just charts. The function turns the id of a linked object
      // into its range on the sheet, and gives an empty text when no object has that id.
      for (TOutputObject& object : OutputObjects)
        object.DrawOnWorksheet(sheet, [this](int objectId) {
          const TOutputObject* linked = OutputObjects.FindById(objectId);
          return linked ? linked->SheetRangeRef() : std::string();
        });
    }
    for (int c = 1; c < GetColCount(); ++c) {
      const int top = OutputObjects.AutoWidthTopRow(c), bottom = OutputObjects.AutoWidthBottomRow(c);
      // A column without a usable span of rows is not fitted; rows and columns change here from
      // counting from 1 to counting from 0.
      if (top > 0 && bottom >= top) sheet.AutoFits.push_back({c - 1, top - 1, bottom - 1});
    }
    for (const TOutputObject& object : OutputObjects) {
      TXlsxRange range;
      // An object without a readable filter range is passed over. The sheet holds one filter, so
      // the last object with a range decides it, while the columns of all such ranges are fitted.
      if (!ParseXlsxRange(object.AutoFilterRange(), range)) continue;
      sheet.HasAutoFilter = true;
      sheet.AutoFilter = range;
      for (int c = range.FirstCol; c <= range.LastCol; ++c)
        sheet.AutoFits.push_back({c, range.FirstRow, range.LastRow});
    }
    // With no split in the grid, the panes of an existing sheet stay as they are. With one split
    // set, a negative other one counts as 0.
    if (SplitAtCol > 0 || SplitAtRow > 0) {
      sheet.FreezeCols = std::max(0, SplitAtCol);
      sheet.FreezeRows = std::max(0, SplitAtRow);
    }
    sheet.ShowGridLines = ShowGrid;
    sheet.ShowHeadings = ShowHeaders;
    query->SaveWorkbook();
    if (!wasConnected) query->DisconnectExcel();
    // Reached only once the save has gone through without an exception.
    query->WorkbookChanged = true;
  } catch (const std::exception& e) {
    // Failures from any step, the worksheet limits included, reach the caller under this one
    // heading with the cause on the next line.
    throw Exception("Error saving file to Excel\r\n" + std::string(e.what()));
  }
}
