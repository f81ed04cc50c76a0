/*
 * Holds a dataset's rows in a row store and gives cursor movement, reading, editing and searching
 * over them. Field definitions are set while the dataset is closed; CreateDataSet then makes a
 * store of that width and opens it. Rows are decoded on demand, the current one into a member
 * buffer and others into a small cache per thread, and both copies are checked against the store's
 * generation. ShareRows gives a second dataset the same store with a cursor of its own.
 */
#include "platform/db/ksClientDataSet.h"

namespace {

// Rows decoded by this thread, named by their store's generation and their
// index; the least recently used goes first.
struct TDecodedRow {
  // Zero marks an entry without a usable row.
  uint64_t Generation = 0;
  std::size_t Row = 0;
  uint64_t LastUse = 0;
  std::vector<Variant> Values;
};
// Kept per thread, so lookups need no lock. The entries serve all datasets of the thread and name
// no store, so a hit is right only while no two stores share a generation number.
thread_local TDecodedRow DecodedRows[4];
thread_local uint64_t DecodeClock = 0;

} // namespace

TClientDataSet::~TClientDataSet() = default;

// The reference points into the thread's cache and holds only until calls for other rows, from
// whichever dataset, reuse the entry. Copy what must last longer. The row number is not checked
// here.
const std::vector<Variant>& TClientDataSet::Row(int row) const {
  const uint64_t generation = FRows->Generation();
  const auto index = static_cast<std::size_t>(row);
  TDecodedRow* oldest = &DecodedRows[0];
  for (TDecodedRow& decoded : DecodedRows) {
    if (decoded.Generation == generation && decoded.Row == index) {
      decoded.LastUse = ++DecodeClock;
      return decoded.Values;
    }
    if (decoded.LastUse < oldest->LastUse) oldest = &decoded;
  }
  // Invalidated before the read: if ReadRow throws, the half-filled entry must not match a later
  // lookup.
  oldest->Generation = 0;
  FRows->ReadRow(index, oldest->Values);
  oldest->Generation = generation;
  oldest->Row = index;
  oldest->LastUse = ++DecodeClock;
  return oldest->Values;
}

void TClientDataSet::AddFieldDef(TFieldDef fieldDef) {
  // The store's width is fixed from the definitions when the dataset is opened, so they must not
  // change while it is open.
  if (FActive) throw EDatabaseError("Cannot perform this operation on an open dataset");
  FFieldDefs.push_back(std::move(fieldDef));
}

void TClientDataSet::SetFieldDefs(TFieldDefs fieldDefs) {
  if (FActive) throw EDatabaseError("Cannot perform this operation on an open dataset");
  FFieldDefs = std::move(fieldDefs);
}

void TClientDataSet::CreateDataSet() {
  if (FFieldDefs.empty()) throw EDatabaseError("Missing data provider or data packet");
  MakeFieldNamesUnique(FFieldDefs);
  FRows = std::make_shared<TRowStore>(FFieldDefs.size(), FMemoryBound);
  FRecNo = 0;
  FActive = true;
  ClearCalcValues();
}

// Copies from the source's current row onwards without rewinding it. A negative maxRows means no
// limit, and 0 copies the fields alone. The Calculated marks are dropped because the copied values
// are now stored data like the rest.
void TClientDataSet::LoadFromDataSet(TDataSet& source, int maxRows) {
  Close();
  FFieldDefs = source.GetFieldDefs();
  for (TFieldDef& def : FFieldDefs)
    def.Calculated = false;
  CreateDataSet();
  // Values are copied from the source's row as they stand, so a statement
  // refills its own row and nothing is allocated per value; the row is taken
  // whole, with the source's state asked once for it.
  std::vector<const Variant*> values;
  try {
    for (int n = 0; !source.Eof() && (maxRows < 0 || n < maxRows); ++n) {
      source.RowValues(values);
      for (const Variant* value : values)
        FRows->Add(*value);
      FRows->EndRow();
      source.Next();
    }
  } catch (...) {
    // A partly filled dataset is not left open.
    Close();
    throw;
  }
  FRecNo = 0;
  RowChanged();
}

// The field definitions stay, so CreateDataSet can open it again. A store shared with another
// dataset lives on there.
void TClientDataSet::Close() {
  FActive = false;
  FRows.reset();
  FRecNo = 0;
  FCurrentRow = -1;
}

void TClientDataSet::CheckActive() const {
  if (!FActive) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TClientDataSet::CheckCurrentRow() const {
  CheckActive();
  if (Eof()) throw EDatabaseError("Cannot perform this operation on an empty dataset");
}

void TClientDataSet::Next() {
  CheckActive();
  // The cursor may go one step past the last row, to RecordCount, and stays there.
  if (FRecNo < RecordCount()) ++FRecNo;
  RowChanged();
}

void TClientDataSet::First() {
  CheckActive();
  FRecNo = 0;
  RowChanged();
}

void TClientDataSet::SetRecNo(int recNo) {
  CheckActive();
  // With 5 rows, 9 becomes 5, the place after the last row, and -2 becomes 0.
  FRecNo = recNo < 0 ? 0 : (recNo > RecordCount() ? RecordCount() : recNo);
  RowChanged();
}

Variant TClientDataSet::ValueAt(int row, int index) const {
  if (row < 0 || row >= RecordCount()) throw EDatabaseError("Row " + std::to_string(row) + " out of range");
  if (index < 0 || index >= static_cast<int>(FRows->Width()))
    throw EDatabaseError("Field index " + std::to_string(index) + " out of range");
  return Row(row)[static_cast<std::size_t>(index)];
}

void TClientDataSet::ReadStoredRow(int row, TStoredValue* values) const {
  if (row < 0 || row >= RecordCount()) throw EDatabaseError("Row " + std::to_string(row) + " out of range");
  FRows->ReadStoredRow(static_cast<std::size_t>(row), values);
}

// No rows are copied: both datasets point at one store, which lives until the last of them lets
// go. The new cursor starts at its own default, not at this one's place.
std::unique_ptr<TClientDataSet> TClientDataSet::ShareRows() const {
  CheckActive();
  auto shared = std::make_unique<TClientDataSet>(FMemoryBound);
  shared->FFieldDefs = FFieldDefs;
  shared->FRows = FRows;
  shared->FActive = true;
  return shared;
}

void TClientDataSet::Append() {
  AppendRecord({});
}

void TClientDataSet::AppendRecord(std::vector<Variant> values) {
  CheckActive();
  const std::size_t width = FRows->Width();
  if (values.size() > width) throw EDatabaseError("Too many values for the dataset's fields");
  static const Variant NullValue = Variant::Null();
  // Adds exactly one value per field, as the store's width demands. Missing values and those for
  // calculated fields go in as null: two values for three plain fields are stored as a, b, null.
  for (std::size_t i = 0; i < width; ++i)
    FRows->Add(i < values.size() && !FFieldDefs[i].Calculated ? values[i] : NullValue);
  FRows->EndRow();
  FRecNo = RecordCount() - 1;
  RowChanged();
}

void TClientDataSet::SetFieldValue(int index, Variant value) {
  CheckCurrentRow();
  if (index < 0 || index >= FieldCount()) throw EDatabaseError("Field index out of range");
  if (FFieldDefs[index].Calculated) {
    SetCalcValue(index, std::move(value));
    return;
  }
  // A copy, because the reference from Row is to the shared cache, which must not be altered. The
  // store takes whole rows, so the unchanged values are added again too.
  std::vector<Variant> row = Row(FRecNo);
  row[static_cast<std::size_t>(index)] = std::move(value);
  for (const Variant& each : row)
    FRows->Add(each);
  FRows->EndRowReplacing(static_cast<std::size_t>(FRecNo));
}

// Decodes the current row again when the cursor has moved or the store's generation has changed.
// The reference is good until the next such reload.
const Variant& TClientDataSet::GetDataValue(int index) const {
  const uint64_t generation = FRows->Generation();
  if (FCurrentRow != FRecNo || FCurrentGeneration != generation) {
    // Unset during the read, so a row that failed to decode is not taken for the current one.
    FCurrentRow = -1;
    FRows->ReadRow(static_cast<std::size_t>(FRecNo), FCurrent);
    FCurrentRow = FRecNo;
    FCurrentGeneration = generation;
  }
  return FCurrent[static_cast<std::size_t>(index)];
}

bool TClientDataSet::RowMatches(int row, const std::vector<int>& fields, const std::vector<Variant>& values,
                                unsigned options) const {
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const Variant& stored = Row(row)[static_cast<std::size_t>(fields[k])];
    const Variant& wanted = values[k];
    // Null matches null and nothing else, whatever the options.
    if (VarIsNull(wanted) || VarIsNull(stored)) {
      if (VarIsNull(wanted) != VarIsNull(stored)) return false;
      continue;
    }
    // The options matter only when at least one side is a string; other values fall through to the
    // plain comparison.
    if (options & (loCaseInsensitive | loPartialKey)) {
      if (VarIsStr(wanted) || VarIsStr(stored)) {
        std::string a = VarToStr(stored), b = VarToStr(wanted);
        // Cuts the stored text to the length of the wanted one: "Smithson" becomes "Smith" and
        // matches "Smith". An empty wanted text thus matches every string.
        if (options & loPartialKey) a = a.substr(0, b.size());
        if (options & loCaseInsensitive ? !SameText(a, b) : a != b) return false;
        continue;
      }
    }
    if (VarCompareValue(stored, wanted) != vrEqual) return false;
  }
  return true;
}

// Searches from the first row, not from the cursor, and stops at the first match. When nothing
// matches, the cursor stays where it was.
bool TClientDataSet::Locate(std::string_view keyFields, const Variant& keyValues, unsigned options) {
  CheckActive();
  std::vector<int> fields;
  std::size_t start = 0;
  // Splits at ";", trims blanks and skips empty names, so "ID; Name;" gives ID and Name.
  while (start <= keyFields.size()) {
    std::size_t end = keyFields.find(';', start);
    if (end == std::string_view::npos) end = keyFields.size();
    std::string name = Trim(keyFields.substr(start, end - start));
    if (!name.empty()) fields.push_back(FieldIndex(name));
    start = end + 1;
  }
  std::vector<Variant> values;
  // One field may be given a plain value or an array of one; several fields need an array with as
  // many values, in the same order.
  if (fields.size() == 1 && !keyValues.IsArray()) {
    values.push_back(keyValues);
  } else {
    if (!keyValues.IsArray() ||
        keyValues.ArrayHighBound() - keyValues.ArrayLowBound() + 1 != static_cast<int>(fields.size()))
      throw EDatabaseError("Locate needs one key value per key field");
    for (int i = keyValues.ArrayLowBound(); i <= keyValues.ArrayHighBound(); ++i)
      values.push_back(keyValues[i]);
  }
  for (int row = 0; row < RecordCount(); ++row) {
    if (RowMatches(row, fields, values, options)) {
      FRecNo = row;
      RowChanged();
      return true;
    }
  }
  return false;
}
