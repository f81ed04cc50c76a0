#include "engine/outputs/uGridFileWriters.h"

#include <algorithm>
#include <utility>

#include "engine/outputs/uOutputFunc.h"
#include "engine/outputs/uOutputGrid.h"
#include "foundation/KsXMLUtilities.h"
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
  bool Date = false;
};

TGridValueRows::TGridValueRows(const TQueryOutputGrid& grid, TGridTextForm form, std::string qualifier)
    : FForm(form), FQualifier(std::move(qualifier)) {
  grid.GetExtent(FColCount, FRowCount);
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
        }
        plan.Fields.push_back(planField);
      }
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

void TGridValueRows::WriteField(const TPlan& plan, int record, int field, std::string& out) {
  const TPlanField& planField = plan.Fields[static_cast<std::size_t>(field)];
  TOutputFieldValue value;
  const TOutputFieldValue* pointer = nullptr;
  Variant held;
  if (planField.Index >= 0) {
    value.Def = planField.Def;
    held = plan.Rows->ValueAt(record, planField.Index);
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
    const bool qualified = planField.Qualified &&
                           (FForm == TGridTextForm::CSV || (FForm == TGridTextForm::MIQUEST && text != "$1"));
    static const std::string DoubleQuote = "\"";
    if (qualified)
      AppendQualifiedText(out, text, FForm == TGridTextForm::CSV ? FQualifier : DoubleQuote);
    else
      out += text;
    return;
  }
  const TOutputFunc& func = *planField.Func;
  switch (FForm) {
  case TGridTextForm::CSV:
    out = func.GetCSVText(pointer, FQualifier);
    break;
  case TGridTextForm::MIQUEST:
    out = func.GetMIQUESTText(pointer);
    break;
  default:
    out = func.Evaluate(pointer);
  }
}

const std::vector<TGridEntry>& TGridValueRows::ReadRow(int row) {
  for (int index : FTouched) {
    FRow[static_cast<std::size_t>(index)].Kind = TGridEntryKind::Unoccupied;
    FRow[static_cast<std::size_t>(index)].Text.clear();
  }
  FTouched.clear();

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

  for (int index : FActive) {
    const TPlan& plan = FPlans[static_cast<std::size_t>(index)];
    if (plan.Top > row) continue;
    if (plan.IsText) {
      // An empty display text leaves the cell as it was.
      if (!plan.Text.empty()) Place(plan.Col, TGridEntryKind::Text, plan.Text);
      continue;
    }
    const int fieldCount = static_cast<int>(plan.Fields.size());
    if (plan.Down) {
      const int record = row - plan.Row;
      for (int f = 0; f < fieldCount; ++f)
        if (TGridEntry* entry = FieldEntry(plan.Col + f)) WriteField(plan, record, f, entry->Text);
    } else {
      // Records run across the columns, one field per row.
      const int field = row - plan.Row;
      const int last = std::min<int64_t>(plan.RecordCount - 1, static_cast<int64_t>(FColCount) - plan.Col);
      for (int k = std::max(0, 1 - plan.Col); k <= last; ++k)
        if (TGridEntry* entry = FieldEntry(plan.Col + k)) WriteField(plan, k, field, entry->Text);
    }
  }
  return FRow;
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
    if (!AppendGridCSVLine(rows.ReadRow(row), delimiter, writer.Buffer())) continue;
    writer.Buffer() += "\r\n";
    writer.FlushIfFull();
  }
  writer.Commit();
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
  for (int row = 1; row <= rows.GetRowCount(); ++row) {
    const std::vector<TGridEntry>& entries = rows.ReadRow(row);
    out += "\t<Row Index=\"";
    out += std::to_string(row);
    out += "\">\n";
    for (std::size_t col = 0; col < entries.size(); ++col) {
      out += "\t\t<Col Index=\"";
      out += std::to_string(col + 1);
      out += "\" Value=\"";
      AppendXMLEscaped(out, entries[col].Text);
      out += "\" />\n";
    }
    out += "\t</Row>\n";
    writer.FlushIfFull();
  }
  out += "</Output>\n";
  writer.Commit();
}
