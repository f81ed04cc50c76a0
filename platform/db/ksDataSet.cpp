/*
 * Resolves fields by name and reads the current row through one set of rules, whether a value is
 * calculated, cleared or supplied by the derived dataset. A derived class moves the row and then
 * calls RowChanged, which resets the per-row state and runs the OnCalcFields hook that fills the
 * calculated values. Reads hand out references into the dataset or to one shared Null, so they
 * must be used before the row moves. The free functions at the end add defaults for absent and
 * Null fields.
 */
#include "platform/db/ksDataSet.h"

#include "foundation/ksSysUtils.h"

namespace {

const Variant& NullValue() {
  static const Variant null = Variant::Null();
  return null;
}

// The no-date value of the date routines.
constexpr double NoDateValue = -70000.0;

} // namespace

// A linear search where the first match wins: with fields ID, NAME, Name, asking for "name" gives
// 1.
int TDataSet::FindField(std::string_view name) const {
  for (std::size_t i = 0; i < FFieldDefs.size(); ++i)
    if (SameText(FFieldDefs[i].Name, name)) return static_cast<int>(i);
  return -1;
}

int TDataSet::FieldIndex(std::string_view name) const {
  int index = FindField(name);
  if (index < 0) throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return index;
}

// The order of the tests matters. Calculated fields are answered before Eof is asked, and one
// added since FCalcValues was last sized reads as Null instead of past the vector's end.
const Variant& TDataSet::FieldValue(int index) const {
  if (index < 0 || index >= FieldCount()) throw EDatabaseError("Field index out of range");
  if (!GetActive()) return NullValue();
  if (FFieldDefs[index].Calculated)
    return index < static_cast<int>(FCalcValues.size()) ? FCalcValues[index] : NullValue();
  if (Eof()) return NullValue();
  if (static_cast<std::size_t>(index) < FClearedValues.size() && FClearedValues[index]) return NullValue();
  return GetDataValue(index);
}

// Must keep the same precedence as FieldValue: a change to one belongs in the other.
void TDataSet::RowValues(std::vector<const Variant*>& values) const {
  const std::size_t count = FFieldDefs.size();
  values.resize(count);
  const bool active = GetActive();
  const bool eof = active && Eof();
  for (std::size_t index = 0; index < count; ++index) {
    if (active && FFieldDefs[index].Calculated) {
      values[index] = index < FCalcValues.size() ? &FCalcValues[index] : &NullValue();
    } else if (!active || eof || (index < FClearedValues.size() && FClearedValues[index])) {
      values[index] = &NullValue();
    } else {
      values[index] = &GetDataValue(static_cast<int>(index));
    }
  }
}

Variant TDataSet::TakeFieldValue(int index) {
  const Variant& value = FieldValue(index);
  // Moves only when the stored slot is the very object FieldValue chose. For a cleared field
  // FieldValue gives the shared Null, so the addresses differ and a copy is returned.
  if (Variant* own = TakeableDataValue(index); own == &value) return std::move(*own);
  return value;
}

void TDataSet::AddCalcField(TFieldDef fieldDef) {
  fieldDef.Calculated = true;
  fieldDef.ReadOnly = true;
  FFieldDefs.push_back(std::move(fieldDef));
  FHasCalcFields = true;
}

void TDataSet::SetFieldCalculated(int index) {
  if (index < 0 || index >= FieldCount()) throw EDatabaseError("Field index out of range");
  FFieldDefs[index].Calculated = true;
  FHasCalcFields = true;
}

void TDataSet::SetCalcValue(int index, Variant value) {
  if (index < 0 || index >= FieldCount() || !FFieldDefs[index].Calculated)
    throw EDatabaseError("Field '" +
                         (index >= 0 && index < FieldCount() ? FFieldDefs[index].Name : IntToStr(index)) +
                         "' is not a calculated field");
  // Growing may reallocate, so pointers taken earlier to calculated values do not survive it.
  if (FCalcValues.size() < FFieldDefs.size()) FCalcValues.resize(FFieldDefs.size(), Variant::Null());
  FCalcValues[index] = std::move(value);
}

void TDataSet::ClearFieldValue(int index) {
  if (index < 0 || index >= FieldCount()) throw EDatabaseError("Field index out of range");
  if (FClearedValues.size() < FFieldDefs.size()) FClearedValues.resize(FFieldDefs.size(), false);
  FClearedValues[index] = true;
}

void TDataSet::ClearCalcValues() {
  if (!FHasCalcFields) return;
  FCalcValues.assign(FFieldDefs.size(), Variant::Null());
}

// Derived classes must have updated Eof before calling this. Cleared marks go first, even without
// calculated fields, or they would hide the new row's data. Calculated values are reset before the
// hook, so one it leaves unset reads as Null, not as the previous row's value.
void TDataSet::RowChanged() {
  FClearedValues.clear();
  if (!FHasCalcFields) return;
  ClearCalcValues();
  if (OnCalcFields && !Eof()) OnCalcFields(*this);
}

int64_t GetFieldAsInteger(std::string_view fieldName, const TDataSet& dataSet) {
  int index = dataSet.FindField(fieldName);
  if (index < 0) return 0;
  const Variant& value = dataSet.FieldValue(index);
  return VarIsEmptyOrNull(value) ? 0 : value.AsInteger();
}

double GetFieldAsFloat(std::string_view fieldName, const TDataSet& dataSet) {
  int index = dataSet.FindField(fieldName);
  if (index < 0) return 0.0;
  const Variant& value = dataSet.FieldValue(index);
  return VarIsEmptyOrNull(value) ? 0.0 : value.AsFloat();
}

TDateTime GetFieldAsDateTime(std::string_view fieldName, const TDataSet& dataSet) {
  int index = dataSet.FindField(fieldName);
  // Zero would be a real date here, 30 Dec 1899, so absence needs a value of its own.
  if (index < 0) return TDateTime(NoDateValue);
  const Variant& value = dataSet.FieldValue(index);
  return VarIsEmptyOrNull(value) ? TDateTime(NoDateValue) : value.AsDateTime();
}

std::string GetFieldAsString(std::string_view fieldName, const TDataSet& dataSet) {
  int index = dataSet.FindField(fieldName);
  if (index < 0) return {};
  return VarToStr(dataSet.FieldValue(index));
}

const Variant* FindFieldValue(std::string_view fieldName, const TDataSet& dataSet) {
  const int index = dataSet.FindField(fieldName);
  if (index < 0) return nullptr;
  const Variant& value = dataSet.FieldValue(index);
  return value.IsNull() || value.IsEmpty() ? nullptr : &value;
}

std::string GetFieldAsTrimmedString(std::string_view fieldName, const TDataSet& dataSet) {
  const Variant* value = FindFieldValue(fieldName, dataSet);
  return value ? Trim(value->AsString()) : std::string();
}
