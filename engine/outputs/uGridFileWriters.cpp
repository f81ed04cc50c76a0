#include "engine/outputs/uGridFileWriters.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "engine/outputs/uOutputFunc.h"
#include "engine/outputs/uOutputGrid.h"
#include "foundation/KsXMLUtilities.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksSafeSave.h"
#include "foundation/ksSysUtils.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDBTypes.h"

namespace {

// Writes are gathered and handed to the file in blocks of about this size.
constexpr std::size_t WriteBlockSize = 1 << 20;

class TBlockWriter {
public:
  explicit TBlockWriter(const std::string& path) : FFile(path) { FBuffer.reserve(WriteBlockSize + 4096); }
  std::string& Buffer() { return FBuffer; }
  void FlushIfFull() {
    if (FBuffer.size() >= WriteBlockSize) Flush();
  }
  void Commit() {
    Flush();
    FFile.Commit();
  }

private:
  void Flush() {
    FFile.Write(FBuffer);
    FBuffer.clear();
  }
  TSafeFile FFile;
  std::string FBuffer;
};

} // namespace

// One object's contribution to the matrix.
struct TGridValueRows::TPlan {
  int ListIndex = 0;
  int Top = 0;    // first matrix row, clipped
  int Bottom = 0; // last matrix row, clipped
  // Text and cell-function objects: the display text at (Top, Col).
  bool IsText = false;
  std::string Text;
  // Data sets.
  const TClientDataSet* Rows = nullptr;
  bool Down = true;
  int Row = 0;
  int Col = 0;
  int RecordCount = 0;
  std::vector<TPlanField> Fields;
  // The record being written, as the data set holds it.
  std::vector<TClientDataSet::TStoredValue> Stored;
};

// A data set field as the plan writes it.
struct TGridValueRows::TPlanField {
  int Index = -1; // of the data set, -1 for a field it lacks
  const TFieldDef* Def = nullptr;
  const TOutputFunc* Func = nullptr;
  // The function gives the value's own text: it is written straight in.
  bool Plain = false;
  // Text, date and time types: qualified in CSV files.
  bool Qualified = false;
  bool Date = false;     // a date or date-time field
  bool DateOnly = false; // ftDate
  bool TimeOnly = false; // ftTime
};

// The date pictures of the field texts, read once per file.
struct TGridValueRows::TTextForms {
  TDateTimePicture Date{"ddddd"};
  TDateTimePicture Time{"tt"};
  TDateTimePicture DateTime{"c"};
  TDateTimePicture MIQUESTDate{"yyyymmdd"};
};

namespace {

void AppendInteger(std::string& out, int64_t value) {
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A currency amount in its general form: as few decimals as needed.
void AppendCurrency(std::string& out, int64_t scaled) {
  const uint64_t magnitude = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  char text[32];
  char* end = text;
  if (scaled < 0) *end++ = '-';
  end = std::to_chars(end, text + sizeof text, magnitude / 10000).ptr;
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction != 0) {
    *end++ = FormatSettings.DecimalSeparator;
    for (unsigned unit = 1000; fraction != 0; unit /= 10) {
      *end++ = static_cast<char>('0' + fraction / unit);
      fraction %= unit;
    }
  }
  out.append(text, end);
}

const std::string DoubleQuote = "\"";

} // namespace

TGridValueRows::TGridValueRows(const TQueryOutputGrid& grid, TGridTextForm form, std::string qualifier)
    : FForm(form), FQualifier(std::move(qualifier)), FForms(std::make_unique<TTextForms>()) {
  grid.GetFileExtent(FColCount, FRowCount);
  FRowCount = std::max(FRowCount, 0);
  FColCount = std::max(FColCount, 0);
  FRow.resize(static_cast<std::size_t>(FColCount));

  int listIndex = 0;
  for (const TOutputObject& object : grid.OutputObjects) {
    TPlan plan;
    plan.ListIndex = listIndex++;
    plan.Row = object.Row;
    plan.Col = object.Col;
    int64_t top = object.Row, bottom = object.Row;
    if (object.DataType == odtDataSet) {
      plan.Rows = object.GetRows();
      if (plan.Rows == nullptr || object.FieldList.GetCount() == 0) continue;
      plan.RecordCount = plan.Rows->RecordCount();
      if (plan.RecordCount == 0) continue;
      plan.Down = object.Direction == odDown;
      for (const TOutputField& field : object.FieldList) {
        TPlanField planField;
        planField.Index = plan.Rows->FindField(field.FieldName);
        planField.Func = &field.Func;
        planField.Plain = field.Func.IsPlainValue();
        if (planField.Index >= 0) {
          planField.Def = &plan.Rows->GetFieldDefs()[static_cast<std::size_t>(planField.Index)];
          planField.Qualified = IsQualifiedFieldType(planField.Def->DataType);
          planField.Date = planField.Def->DataType == ftDate || planField.Def->DataType == ftDateTime;
          planField.DateOnly = planField.Def->DataType == ftDate;
          planField.TimeOnly = planField.Def->DataType == ftTime;
        }
        plan.Fields.push_back(planField);
      }
      plan.Stored.resize(static_cast<std::size_t>(plan.Rows->FieldCount()));
      bottom = top + (plan.Down ? plan.RecordCount : object.FieldList.GetCount()) - 1;
    } else if (object.DataType == odtText || object.DataType == odtFunction) {
      plan.IsText = true;
      plan.Text = object.GetDisplayText();
    } else {
      continue;
    }
    if (bottom < 1 || top > FRowCount) continue;
    plan.Top = static_cast<int>(std::max<int64_t>(top, 1));
    plan.Bottom = static_cast<int>(std::min<int64_t>(bottom, FRowCount));
    FPlans.push_back(std::move(plan));
  }
  FByTop.resize(FPlans.size());
  for (std::size_t i = 0; i < FPlans.size(); ++i)
    FByTop[i] = static_cast<int>(i);
  std::stable_sort(FByTop.begin(), FByTop.end(),
                   [this](int a, int b) { return FPlans[a].Top < FPlans[b].Top; });
}

TGridValueRows::~TGridValueRows() = default;

void TGridValueRows::Place(int col, TGridEntryKind kind, std::string text) {
  if (col < 1 || col > FColCount) return;
  TGridEntry& entry = FRow[static_cast<std::size_t>(col - 1)];
  if (entry.Kind == TGridEntryKind::Unoccupied) FTouched.push_back(col - 1);
  entry.Kind = kind;
  entry.Text = std::move(text);
}

TGridEntry* TGridValueRows::FieldEntry(int col) {
  if (col < 1 || col > FColCount) return nullptr;
  TGridEntry& entry = FRow[static_cast<std::size_t>(col - 1)];
  if (entry.Kind == TGridEntryKind::Unoccupied) FTouched.push_back(col - 1);
  entry.Kind = TGridEntryKind::Field;
  entry.Text.clear();
  return &entry;
}

bool TGridValueRows::AppendValueText(const TPlanField& planField, const TClientDataSet::TStoredValue& value,
                                     std::string& out) {
  const bool dateOrTime = planField.DateOnly || planField.TimeOnly;
  switch (value.Kind) {
  case TVarKind::Integer:
    if (dateOrTime) return false;
    AppendInteger(out, value.Integer);
    return true;
  case TVarKind::Float:
    if (dateOrTime) return false;
    AppendFloat(out, value.Float);
    return true;
  case TVarKind::Currency:
    if (dateOrTime) return false;
    AppendCurrency(out, value.Integer);
    return true;
  case TVarKind::DateTime: {
    const TDateTimePicture& picture =
        planField.DateOnly ? FForms->Date : (planField.TimeOnly ? FForms->Time : FForms->DateTime);
    const std::size_t start = out.size();
    try {
      picture.Append(out, TDateTime(value.Float));
    } catch (const std::exception&) {
      // A value that is no date has no text.
      out.resize(start);
    }
    return true;
  }
  default:
    return false;
  }
}

bool TGridValueRows::WritePlainValue(const TPlanField& planField, const TClientDataSet::TStoredValue& value,
                                     std::string& out) {
  std::string_view text;
  switch (value.Kind) {
  case TVarKind::Empty:
  case TVarKind::Null:
    break;
  case TVarKind::String:
    text = TrimView(value.Text);
    break;
  case TVarKind::Integer:
  case TVarKind::Float:
  case TVarKind::Currency:
    // A number's text has no blanks at its ends: where the form does not
    // qualify it, it is written straight in.
    if (!planField.Qualified || FForm == TGridTextForm::Plain) return AppendValueText(planField, value, out);
    [[fallthrough]];
  default:
    FScratch.clear();
    if (!AppendValueText(planField, value, FScratch)) return false;
    text = TrimView(FScratch);
  }
  AppendPlainText(planField, text, out);
  return true;
}

void TGridValueRows::AppendPlainText(const TPlanField& planField, std::string_view text,
                                     std::string& out) const {
  const bool qualified = planField.Qualified &&
                         (FForm == TGridTextForm::CSV || (FForm == TGridTextForm::MIQUEST && text != "$1"));
  if (qualified)
    AppendQualifiedText(out, text, FForm == TGridTextForm::CSV ? FQualifier : DoubleQuote);
  else
    out += text;
}

bool TGridValueRows::WriteMIQUESTDate(const TClientDataSet::TStoredValue& value, std::string& out) {
  FScratch.clear();
  switch (value.Kind) {
  case TVarKind::Empty:
  case TVarKind::Null:
    break;
  case TVarKind::DateTime:
    try {
      FForms->MIQUESTDate.Append(FScratch, TDateTime(value.Float));
    } catch (const std::exception&) {
      FScratch.clear();
    }
    break;
  default:
    return false;
  }
  AppendQualifiedText(out, FScratch, DoubleQuote);
  return true;
}

bool TGridValueRows::NeedsQualifier(std::string_view text) const {
  if (FForm != TGridTextForm::CSV || FQualifier.empty()) return false;
  return text.find_first_of("\r\n") != std::string_view::npos ||
         (!FDelimiter.empty() && text.find(FDelimiter) != std::string_view::npos) ||
         text.find(FQualifier) != std::string_view::npos;
}

void TGridValueRows::WriteField(const TPlan& plan, int field, std::string& out) {
  // In a CSV file a text that is not qualified for its type is qualified all
  // the same when it holds the delimiter, the qualifier or a line break: a
  // reader would otherwise split it.
  const std::size_t start = out.size();
  WriteFieldText(plan, field, out);
  const TPlanField& planField = plan.Fields[static_cast<std::size_t>(field)];
  if (!planField.Qualified && NeedsQualifier(std::string_view(out).substr(start))) {
    const std::string text = out.substr(start);
    out.resize(start);
    AppendQualifiedText(out, text, FQualifier);
  }
}

void TGridValueRows::WriteFieldText(const TPlan& plan, int field, std::string& out) {
  const TPlanField& planField = plan.Fields[static_cast<std::size_t>(field)];
  if (planField.Index >= 0) {
    const TClientDataSet::TStoredValue& stored = plan.Stored[static_cast<std::size_t>(planField.Index)];
    // MIQUEST dates ignore the field's function.
    if (FForm == TGridTextForm::MIQUEST && planField.Date) {
      if (WriteMIQUESTDate(stored, out)) return;
    } else if (planField.Plain && WritePlainValue(planField, stored, out)) {
      return;
    }
  }
  // The general route: the field's function on the value.
  TOutputFieldValue value;
  const TOutputFieldValue* pointer = nullptr;
  Variant held;
  if (planField.Index >= 0) {
    value.Def = planField.Def;
    held = plan.Stored[static_cast<std::size_t>(planField.Index)].AsVariant();
    value.Value = &held;
    pointer = &value;
  }
  // A plain value's text is the field's trimmed text, written in place; the
  // same as the function gives, without its copies.
  const bool plain = planField.Plain && pointer && !(FForm == TGridTextForm::MIQUEST && planField.Date);
  if (plain) {
    std::string_view text;
    try {
      text = TrimmedFieldText(pointer, FScratch);
    } catch (const std::exception&) {
      text = {};
    }
    AppendPlainText(planField, text, out);
    return;
  }
  const TOutputFunc& func = *planField.Func;
  switch (FForm) {
  case TGridTextForm::CSV:
    out += func.GetCSVText(pointer, FQualifier);
    break;
  case TGridTextForm::MIQUEST:
    out += func.GetMIQUESTText(pointer);
    break;
  default:
    out += func.Evaluate(pointer);
  }
}

void TGridValueRows::ActivatePlans(int row) {
  // Plans that start at or before this row join the active set, which stays
  // in list order so that a later object overwrites an earlier one.
  bool joined = false;
  while (FNextPlan < FByTop.size() && FPlans[static_cast<std::size_t>(FByTop[FNextPlan])].Top <= row) {
    FActive.push_back(FByTop[FNextPlan++]);
    joined = true;
  }
  if (joined) std::sort(FActive.begin(), FActive.end());
  std::erase_if(FActive,
                [this, row](int index) { return FPlans[static_cast<std::size_t>(index)].Bottom < row; });
}

const std::vector<TGridEntry>& TGridValueRows::ReadRow(int row) {
  for (int index : FTouched) {
    FRow[static_cast<std::size_t>(index)].Kind = TGridEntryKind::Unoccupied;
    FRow[static_cast<std::size_t>(index)].Text.clear();
  }
  FTouched.clear();
  ActivatePlans(row);

  for (int index : FActive) {
    TPlan& plan = FPlans[static_cast<std::size_t>(index)];
    if (plan.Top > row) continue;
    if (plan.IsText) {
      // An empty display text leaves the cell as it was.
      if (!plan.Text.empty())
        Place(plan.Col, TGridEntryKind::Text,
              NeedsQualifier(plan.Text) ? QualifyText(plan.Text, FQualifier) : plan.Text);
      continue;
    }
    const int fieldCount = static_cast<int>(plan.Fields.size());
    if (plan.Down) {
      // The record is read once for all its fields.
      plan.Rows->ReadStoredRow(row - plan.Row, plan.Stored.data());
      for (int f = 0; f < fieldCount; ++f)
        if (TGridEntry* entry = FieldEntry(plan.Col + f)) WriteField(plan, f, entry->Text);
    } else {
      // Records run across the columns, one field per row.
      const int field = row - plan.Row;
      const auto last = static_cast<int>(
          std::min<int64_t>(plan.RecordCount - 1, static_cast<int64_t>(FColCount) - plan.Col));
      for (int k = std::max(0, 1 - plan.Col); k <= last; ++k)
        if (TGridEntry* entry = FieldEntry(plan.Col + k)) {
          plan.Rows->ReadStoredRow(k, plan.Stored.data());
          WriteField(plan, field, entry->Text);
        }
    }
  }
  return FRow;
}

bool TGridValueRows::AppendCSVLine(int row, const std::string& delimiter, std::string& out) {
  FDelimiter = delimiter;
  ActivatePlans(row);
  if (FActive.size() == 1) {
    TPlan& plan = FPlans[static_cast<std::size_t>(FActive.front())];
    if (!plan.IsText && plan.Down) {
      // A row of one data set's record alone: its fields' texts go straight
      // into the line, in column order, each cell inside the matrix.
      const int fieldCount = static_cast<int>(plan.Fields.size());
      const int first = std::max(1, plan.Col) - plan.Col;
      const int last = static_cast<int>(std::min<int64_t>(fieldCount - 1, int64_t{FColCount} - plan.Col));
      if (first > last) return false;
      plan.Rows->ReadStoredRow(row - plan.Row, plan.Stored.data());
      for (int f = first; f <= last; ++f) {
        if (f > first) out += delimiter;
        WriteField(plan, f, out);
      }
      return true;
    }
  }
  return AppendGridCSVLine(ReadRow(row), delimiter, out);
}

bool AppendGridCSVLine(const std::vector<TGridEntry>& entries, const std::string& delimiter,
                       std::string& out) {
  const std::size_t start = out.size();
  bool first = true, hasField = false;
  for (const TGridEntry& entry : entries) {
    if (entry.Kind == TGridEntryKind::Unoccupied) continue;
    if (!first) out += delimiter;
    out += entry.Text;
    first = false;
    if (entry.Kind == TGridEntryKind::Field) hasField = true;
  }
  if (hasField) return true;
  for (std::size_t i = start; i < out.size(); ++i)
    if (static_cast<unsigned char>(out[i]) > ' ') return true;
  out.resize(start);
  return false;
}

namespace {

void WriteCSV(TGridValueRows& rows, const std::string& path, const std::string& delimiter) {
  TBlockWriter writer(path);
  for (int row = 1; row <= rows.GetRowCount(); ++row) {
    if (!rows.AppendCSVLine(row, delimiter, writer.Buffer())) continue;
    writer.Buffer() += "\r\n";
    writer.FlushIfFull();
  }
  writer.Commit();
}

// How a byte of a value is written in XML: as it is, as an entity, or (a
// control character or a byte of a multi-byte character) by the foundation's
// escaping, which checks the characters.
enum TXMLByte : unsigned char { xbPlain, xbEntity, xbChecked };

constexpr std::array<TXMLByte, 256> XMLBytes = [] {
  std::array<TXMLByte, 256> bytes{};
  for (int c = 0; c < 256; ++c)
    bytes[c] = c < 0x20 || c >= 0x80 ? xbChecked : xbPlain;
  for (char c : {'&', '<', '>', '"'})
    bytes[static_cast<unsigned char>(c)] = xbEntity;
  return bytes;
}();

// The text escaped as AppendXMLEscaped escapes it: runs of plain characters
// are copied whole, and from the first byte that needs its checks the rest
// goes to it.
void AppendXMLValue(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const TXMLByte kind = XMLBytes[static_cast<unsigned char>(text[i])];
    if (kind == xbPlain) continue;
    out.append(text.data() + run, i - run);
    if (kind == xbChecked) {
      AppendXMLEscaped(out, text.substr(i));
      return;
    }
    switch (text[i]) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += "&quot;";
    }
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void AppendAttr(std::string& out, const char* name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendXMLEscaped(out, value);
  out += '"';
}

} // namespace

void WriteGridCSVFile(const TQueryOutputGrid& grid, const std::string& path, const std::string& delimiter,
                      const std::string& qualifier) {
  TGridValueRows rows(grid, TGridTextForm::CSV, qualifier);
  WriteCSV(rows, path, delimiter);
}

void WriteGridMIQUESTFile(const TQueryOutputGrid& grid, const std::string& path) {
  TGridValueRows rows(grid, TGridTextForm::MIQUEST);
  WriteCSV(rows, path, ",");
}

void WriteGridXMLFile(const TQueryOutputGrid& grid, const std::string& path, const TGridXMLHeader& header) {
  TGridValueRows rows(grid, TGridTextForm::Plain);
  TBlockWriter writer(path);
  std::string& out = writer.Buffer();
  out += "<?xml version=\"1.0\"?>\n<Output";
  AppendAttr(out, "OutputName", header.OutputName);
  AppendAttr(out, "OutputTime", header.OutputTime);
  AppendAttr(out, "DBType", header.DBType);
  AppendAttr(out, "DBVersion", header.DBVersion);
  AppendAttr(out, "ApplicationVersion", header.ApplicationVersion);
  out += ">\n";
  // Each column's start of element, made once.
  std::vector<std::string> colStarts(static_cast<std::size_t>(rows.GetColCount()));
  for (std::size_t col = 0; col < colStarts.size(); ++col) {
    colStarts[col] = "\t\t<Col Index=\"";
    AppendInteger(colStarts[col], static_cast<int64_t>(col) + 1);
    colStarts[col] += "\" Value=\"";
  }
  for (int row = 1; row <= rows.GetRowCount(); ++row) {
    const std::vector<TGridEntry>& entries = rows.ReadRow(row);
    out += "\t<Row Index=\"";
    AppendInteger(out, row);
    out += "\">\n";
    for (std::size_t col = 0; col < entries.size(); ++col) {
      out += colStarts[col];
      AppendXMLValue(out, entries[col].Text);
      out += "\" />\n";
    }
    out += "\t</Row>\n";
    writer.FlushIfFull();
  }
  out += "</Output>\n";
  writer.Commit();
}
