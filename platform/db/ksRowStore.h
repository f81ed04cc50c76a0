#pragma once
// Rows of values held compactly for the in-memory dataset. A row's values
// are encoded one after another (a tag byte, which holds a boolean; integers,
// amounts and dates of whole days as variable-length numbers; eight bytes for
// floats and other dates; a length and the bytes for texts) into pages of
// two megabytes, so holding a row costs the bytes of its values and no
// heap block per value. Pages beyond a memory bound are written to a
// temporary file of the store's own, which no other process can open and
// which nothing on disk names: it goes when the store goes, however it goes.
//
// Rows are read back into a row of Variants that the reader keeps and
// passes in again, so the texts' blocks are refilled rather than allocated.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ksVariants.h"

// Page memory comes straight from the system, aligned so that the system
// can back it with large pages: a fault per page rather than per 4 KB.
// Whole pages a store gives back are kept (up to a store's default memory
// bound of them) for the next store, which writes them without faulting.
struct TRowPageMemory {
  std::size_t Size = 0;
  void operator()(char* bytes) const noexcept;
};

class TRowStore {
public:
  // Bytes of encoded rows a store keeps in memory before it writes pages out.
  static constexpr std::size_t DefaultMemoryBound = std::size_t{256} << 20;
  // Pages are a quarter of the bound, at most this and at least 4 KB.
  static constexpr std::size_t PageSize = std::size_t{2} << 20;

  explicit TRowStore(std::size_t width, std::size_t memoryBound = DefaultMemoryBound);
  ~TRowStore();
  TRowStore(const TRowStore&) = delete;
  TRowStore& operator=(const TRowStore&) = delete;

  std::size_t Width() const { return FWidth; }
  std::size_t RowCount() const { return FRowCount; }

  // A new row is given value by value (Width of them), then ended: appended
  // at the end, or put in place of an existing row. Values are encoded
  // straight into the page the row goes to.
  void Add(const Variant& value);
  void EndRow();
  void EndRowReplacing(std::size_t row);

  // Decodes the row into values (resized to Width).
  void ReadRow(std::size_t row, std::vector<Variant>& values) const;

  // A value as it lies in the store, read without making a Variant: a
  // boolean (0 or 1), an integer or a currency's scaled amount in Integer, a
  // float or a date-time in Float, the bytes of a text or byte string in
  // Text; an array is the stored Variant in Other.
  struct TStoredValue {
    TVarKind Kind = TVarKind::Empty;
    int64_t Integer = 0;
    double Float = 0;
    std::string_view Text;
    const Variant* Other = nullptr;
    // The value as the dataset reads it.
    Variant AsVariant() const;
  };
  // Reads the row's values (Width of them) into values. Texts are views of
  // the held bytes: they stay valid until the store changes or the reading
  // thread reads another row.
  void ReadStoredRow(std::size_t row, TStoredValue* values) const;

  // Bytes of pages held in memory, and whether any page went to the file.
  std::size_t MemoryInUse() const { return FMemoryInUse; }
  bool HasSpilled() const { return FFile >= 0; }
  // Identifies the store's current contents among every store of the
  // process: a new number when rows are replaced, never reused.
  uint64_t Generation() const { return FGeneration; }

private:
  static std::unique_ptr<char[], TRowPageMemory> AllocatePage(std::size_t size);

  struct TPage {
    std::unique_ptr<char[], TRowPageMemory> Data; // null once written to the file
    std::size_t Size = 0;                         // bytes used
    std::size_t Capacity = 0;
    uint64_t FileOffset = 0;
  };

  // Room for size more bytes of the row being added, in the last page: a
  // row that outgrows its page moves to a new one.
  char* Reserve(std::size_t size) {
    if (!FPages.empty()) {
      TPage& page = FPages.back();
      if (page.Capacity - page.Size - FRowBytes >= size) return page.Data.get() + page.Size + FRowBytes;
    }
    return ReserveInNewPage(size);
  }
  char* ReserveInNewPage(std::size_t size);
  // Ends the row being added; its place in the store.
  uint64_t Place();
  void SpillPages();
  void OpenFile();
  // The bytes of a page, read from the file into a buffer of the reading
  // thread when the page was written out.
  const char* PageBytes(std::size_t page) const;

  std::size_t FWidth;
  std::size_t FMemoryBound;
  std::size_t FPageSize; // smaller under a small bound
  std::size_t FMemoryInUse = 0;
  std::size_t FAdded = 0;
  // Bytes of the row being added, after the last page's used bytes.
  std::size_t FRowBytes = 0;
  std::vector<TPage> FPages;
  std::size_t FFirstInMemory = 0; // pages before it are in the file
  // Per row: page index in the upper 32 bits, offset in the lower 32; kept
  // in blocks that never move, so that adding rows copies none.
  static constexpr std::size_t PlaceBlockRows = 8192;
  uint64_t& PlaceOf(std::size_t row) { return FPlaces[row / PlaceBlockRows][row % PlaceBlockRows]; }
  uint64_t PlaceOf(std::size_t row) const { return FPlaces[row / PlaceBlockRows][row % PlaceBlockRows]; }
  std::vector<std::unique_ptr<uint64_t[]>> FPlaces;
  std::size_t FRowCount = 0;
  // Values the encoding has no form for (arrays), kept as they are.
  std::vector<Variant> FOthers;
  int FFile = -1;
  uint64_t FFileSize = 0;
  uint64_t FGeneration;
};
