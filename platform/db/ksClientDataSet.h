#pragma once
// The in-memory dataset: field definitions and rows of values, filled from any
// dataset or appended row by row, read and edited in place. Rows are held
// compactly (ksRowStore); beyond a memory bound they go to a temporary file.
// A value of the current row read by reference (FieldValue) stays valid until
// the dataset moves to another row or is changed, as with any dataset; values
// of other rows are read as copies (ValueAt), which for a text shares its
// bytes rather than copying them.

#include <memory>
#include <string_view>
#include <vector>

#include "platform/db/ksDataSet.h"
#include "platform/db/ksRowStore.h"

enum TLocateOption : unsigned { loNone = 0, loCaseInsensitive = 1, loPartialKey = 2 };

class TClientDataSet : public TDataSet {
public:
  TClientDataSet() = default;
  // Rows beyond memoryBound bytes are kept in a temporary file.
  explicit TClientDataSet(std::size_t memoryBound) : FMemoryBound(memoryBound) {}
  ~TClientDataSet() override;

  // Definitions are set while the dataset is closed.
  void AddFieldDef(TFieldDef fieldDef);
  void SetFieldDefs(TFieldDefs fieldDefs);
  // Opens the dataset empty with the definitions given.
  void CreateDataSet();
  // Replaces definitions and rows by those of the source, read from its
  // current row to its end, or at most maxRows of them when maxRows >= 0
  // (the source then stands on the first row left unread); calculated fields
  // of the source become data.
  void LoadFromDataSet(TDataSet& source, int maxRows = -1);
  void Close();

  bool GetActive() const override { return FActive; }
  bool Eof() const override { return FRecNo >= RecordCount(); }
  void Next() override;
  bool IsEmpty() const override { return RecordCount() == 0; }
  void First();
  int RecordCount() const { return FRows ? static_cast<int>(FRows->RowCount()) : 0; }
  // Bytes of rows held in memory; true once rows went to the temporary file.
  std::size_t HeldBytes() const { return FRows ? FRows->MemoryInUse() : 0; }
  bool RowsSpilled() const { return FRows && FRows->HasSpilled(); }
  // 0-based index of the current row; RecordCount() past the end.
  int RecNo() const { return FRecNo; }
  void SetRecNo(int recNo);
  // The stored value of a field of any row, leaving the current row where it
  // is; raises "Row <row> out of range" or "Field index <index> out of range".
  Variant ValueAt(int row, int index) const;
  // The stored values of a row (FieldCount of them) without making Variants,
  // for writers that turn many rows into text; raises as ValueAt. Texts are
  // views of the held bytes, valid until the dataset changes or the thread
  // reads held rows again.
  using TStoredValue = TRowStore::TStoredValue;
  void ReadStoredRow(int row, TStoredValue* values) const;
  // A second open dataset over the same held rows: the same field
  // definitions, a current row of its own (the first), and no OnCalcFields
  // (calculated fields read as Null). The rows stay while either dataset
  // holds them, and a change made through either is seen by both. Two
  // threads may read the two datasets at once while neither changes the
  // rows; each moves only its own current row.
  std::unique_ptr<TClientDataSet> ShareRows() const;

  // Adds a row of Nulls at the end and makes it current.
  void Append();
  // Adds a row at the end (one value per field, missing ones Null) and makes it current.
  void AppendRecord(std::vector<Variant> values);
  // Changes a field of the current row.
  void SetFieldValue(int index, Variant value);
  void SetFieldValue(std::string_view name, Variant value) {
    SetFieldValue(FieldIndex(name), std::move(value));
  }

  // Moves to the first row whose fields (names separated by ";") equal the
  // values (one value, or an array with one per field); false leaves the
  // position unchanged.
  bool Locate(std::string_view keyFields, const Variant& keyValues, unsigned options = loNone);

protected:
  const Variant& GetDataValue(int index) const override;

private:
  void CheckActive() const;
  void CheckCurrentRow() const;
  bool RowMatches(int row, const std::vector<int>& fields, const std::vector<Variant>& values,
                  unsigned options) const;

  // The row's values as this thread last decoded them.
  const std::vector<Variant>& Row(int row) const;

  // Shared with the datasets ShareRows made.
  std::shared_ptr<TRowStore> FRows;
  std::size_t FMemoryBound = TRowStore::DefaultMemoryBound;
  // The current row's values, decoded when first read there: they stay as
  // long as the dataset stays on that row with those contents.
  mutable std::vector<Variant> FCurrent;
  mutable int FCurrentRow = -1;
  mutable uint64_t FCurrentGeneration = 0;
  int FRecNo = 0;
  bool FActive = false;
};
