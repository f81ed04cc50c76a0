#pragma once
// The dataset: field definitions and the values of a current row, read
// forward with Eof and Next. Statements of every driver and the in-memory
// client dataset are datasets. A field marked Calculated takes its value from
// the OnCalcFields hook, which runs each time a row becomes current.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ksVariants.h"
#include "platform/db/ksDBTypes.h"

class TDataSet {
public:
  TDataSet() = default;
  virtual ~TDataSet() = default;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  const TFieldDefs& GetFieldDefs() const { return FFieldDefs; }
  int FieldCount() const { return static_cast<int>(FFieldDefs.size()); }
  // Index of the field of that name, ignoring case; -1 when there is none.
  int FindField(std::string_view name) const;
  // Raises EDatabaseError "Field '<name>' not found".
  int FieldIndex(std::string_view name) const;

  virtual bool GetActive() const = 0;
  virtual bool Eof() const = 0;
  virtual void Next() = 0;
  // True when the open dataset has no rows.
  virtual bool IsEmpty() const = 0;

  // The value of a field of the current row; Null past the end.
  const Variant& FieldValue(int index) const;
  const Variant& FieldByName(std::string_view name) const { return FieldValue(FieldIndex(name)); }
  // FieldValue for a reader that copies the row and moves on: a forward-only
  // statement hands over its own value (which reads as Empty afterwards
  // until the next row), other datasets give a copy.
  Variant TakeFieldValue(int index);
  // Every field's FieldValue of the current row, in field order, asking the
  // dataset's state once for the row: for a reader of whole rows. The
  // values stay until the dataset moves or changes.
  void RowValues(std::vector<const Variant*>& values) const;

  // Calculated fields: a new field appended to the definitions, or an
  // existing one (a placeholder column of the result) switched over.
  void AddCalcField(TFieldDef fieldDef);
  void SetFieldCalculated(int index);
  // Written inside OnCalcFields for the current row.
  void SetCalcValue(int index, Variant value);
  // Inside OnCalcFields: a data field of the current row reads as Null until
  // the next row becomes current (a calculation that consumes its input).
  void ClearFieldValue(int index);
  std::function<void(TDataSet&)> OnCalcFields;

protected:
  // The stored or fetched value of a non-calculated field of the current row.
  virtual const Variant& GetDataValue(int index) const = 0;
  // The stored value of a non-calculated field when the dataset lets a reader
  // take it over; null when it does not.
  virtual Variant* TakeableDataValue(int index) {
    (void)index;
    return nullptr;
  }
  // Called by the datasets each time a row becomes current (and at the end).
  void RowChanged();
  void ClearCalcValues();

  TFieldDefs FFieldDefs;

private:
  std::vector<Variant> FCalcValues;
  std::vector<bool> FClearedValues;
  bool FHasCalcFields = false;
};

// Field readers used when loading model objects from rows. An absent field
// gives 0, 0.0, NoDate (-70000) or ""; so does a Null value.
int64_t GetFieldAsInteger(std::string_view fieldName, const TDataSet& dataSet);
double GetFieldAsFloat(std::string_view fieldName, const TDataSet& dataSet);
TDateTime GetFieldAsDateTime(std::string_view fieldName, const TDataSet& dataSet);
std::string GetFieldAsString(std::string_view fieldName, const TDataSet& dataSet);
// The value of a field of the current row; null when the field is absent or
// its value Null or Empty.
const Variant* FindFieldValue(std::string_view fieldName, const TDataSet& dataSet);
// The text of that value, trimmed; "" when there is none.
std::string GetFieldAsTrimmedString(std::string_view fieldName, const TDataSet& dataSet);
