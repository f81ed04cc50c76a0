#pragma once
// The in-memory dataset: field definitions and rows of values, filled from any
// dataset or appended row by row, read and edited in place.

#include <memory>
#include <string_view>
#include <vector>

#include "platform/db/ksDataSet.h"

enum TLocateOption : unsigned { loNone = 0, loCaseInsensitive = 1, loPartialKey = 2 };

class TClientDataSet : public TDataSet {
public:
  TClientDataSet() = default;

  // Definitions are set while the dataset is closed.
  void AddFieldDef(TFieldDef fieldDef);
  void SetFieldDefs(TFieldDefs fieldDefs);
  // Opens the dataset empty with the definitions given.
  void CreateDataSet();
  // Replaces definitions and rows by those of the source, read from its
  // current row to its end; calculated fields of the source become data.
  void LoadFromDataSet(TDataSet& source);
  void Close();

  bool GetActive() const override { return FActive; }
  bool Eof() const override { return FRecNo >= RecordCount(); }
  void Next() override;
  bool IsEmpty() const override { return RecordCount() == 0; }
  void First();
  int RecordCount() const { return FRowWidth == 0 ? 0 : static_cast<int>(FValues.Size() / FRowWidth); }
  // 0-based index of the current row; RecordCount() past the end.
  int RecNo() const { return FRecNo; }
  void SetRecNo(int recNo);
  // The stored value of a field of any row, leaving the current row where it
  // is; raises "Row <row> out of range" or "Field index <index> out of range".
  const Variant& ValueAt(int row, int index) const;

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

  // Values in blocks of a fixed count: growing never moves stored values,
  // and a million rows cost no more than their values.
  class TValueStore {
  public:
    static constexpr std::size_t BlockShift = 12;
    static constexpr std::size_t BlockSize = std::size_t{1} << BlockShift;
    std::size_t Size() const { return FSize; }
    Variant& operator[](std::size_t i) { return FBlocks[i >> BlockShift][i & (BlockSize - 1)]; }
    const Variant& operator[](std::size_t i) const { return FBlocks[i >> BlockShift][i & (BlockSize - 1)]; }
    void PushBack(Variant value) {
      if ((FSize & (BlockSize - 1)) == 0 && (FSize >> BlockShift) == FBlocks.size())
        FBlocks.push_back(std::make_unique<Variant[]>(BlockSize));
      (*this)[FSize++] = std::move(value);
    }
    void Clear() {
      FBlocks.clear();
      FBlocks.shrink_to_fit();
      FSize = 0;
    }

  private:
    std::vector<std::unique_ptr<Variant[]>> FBlocks;
    std::size_t FSize = 0;
  };

  // Rows stored one after another, FRowWidth values each.
  TValueStore FValues;
  std::size_t FRowWidth = 0;
  int FRecNo = 0;
  bool FActive = false;
};
