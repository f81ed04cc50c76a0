#include "platform/db/ksRowStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/db/ksDBTypes.h"

namespace {

std::atomic<uint64_t> LastGeneration{0};

uint64_t NewGeneration() {
  return LastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
}

[[noreturn]] void RaiseFileError(const char* what) {
  throw EDatabaseError(std::string("Cannot keep the rows in a temporary file (") + what +
                       "): " + std::generic_category().message(errno));
}

// How a value is encoded: its tag byte, then its bytes. Booleans are in the
// tag; integers, amounts and dates of whole days are variable-length numbers.
enum TTag : unsigned char {
  tgEmpty,
  tgNull,
  tgFalse,
  tgTrue,
  tgInteger,   // zigzag number
  tgCurrency,  // zigzag number of the scaled amount
  tgFloat,     // eight bytes
  tgDateTime,  // eight bytes
  tgWholeDays, // zigzag number of days (no time, not -0)
  tgString,    // length, bytes
  tgBytes,     // length, bytes
  tgArray,     // eight bytes: the index among the stored Variants
};

// A variable-length number takes at most this many bytes.
constexpr std::size_t MaxNumberBytes = 10;

char* WriteNumber(char* out, uint64_t number) {
  if (number < 0x80) {
    *out = static_cast<char>(number);
    return out + 1;
  }
  // Seven bits a byte, low bits first; the high bit marks a following byte.
  while (number >= 0x80) {
    *out++ = static_cast<char>((number & 0x7F) | 0x80);
    number >>= 7;
  }
  *out++ = static_cast<char>(number);
  return out;
}

uint64_t ReadNumber(const unsigned char*& p) {
  uint64_t number = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = *p++;
    number |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return number;
  }
}

// Signed numbers small in either direction take few bytes.
uint64_t ZigZag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

int64_t UnZigZag(uint64_t number) {
  return static_cast<int64_t>(number >> 1) ^ -static_cast<int64_t>(number & 1);
}

template <typename T> T ReadRaw(const unsigned char*& p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  p += sizeof value;
  return value;
}

// Decodes the value at p; the position after it.
const unsigned char* DecodeValue(const unsigned char* p, TRowStore::TStoredValue& value,
                                 const std::vector<Variant>& others) {
  switch (static_cast<TTag>(*p++)) {
  case tgEmpty:
    value.Kind = TVarKind::Empty;
    break;
  case tgNull:
    value.Kind = TVarKind::Null;
    break;
  case tgFalse:
  case tgTrue:
    value.Kind = TVarKind::Boolean;
    value.Integer = p[-1] == tgTrue ? 1 : 0;
    break;
  case tgInteger:
    value.Kind = TVarKind::Integer;
    value.Integer = UnZigZag(ReadNumber(p));
    break;
  case tgCurrency:
    value.Kind = TVarKind::Currency;
    value.Integer = UnZigZag(ReadNumber(p));
    break;
  case tgFloat:
    value.Kind = TVarKind::Float;
    value.Float = ReadRaw<double>(p);
    break;
  case tgDateTime:
    value.Kind = TVarKind::DateTime;
    value.Float = ReadRaw<double>(p);
    break;
  case tgWholeDays:
    value.Kind = TVarKind::DateTime;
    value.Float = static_cast<double>(UnZigZag(ReadNumber(p)));
    break;
  case tgString:
  case tgBytes: {
    value.Kind = p[-1] == tgString ? TVarKind::String : TVarKind::Bytes;
    const std::size_t size = static_cast<std::size_t>(ReadNumber(p));
    value.Text = std::string_view(reinterpret_cast<const char*>(p), size);
    p += size;
    break;
  }
  default:
    value.Kind = TVarKind::Array;
    value.Other = &others[static_cast<std::size_t>(ReadRaw<uint64_t>(p))];
  }
  return p;
}

// Pages read back from the file, kept per reading thread: a few recent ones,
// named by the store's generation and the page's index.
struct TLoadedPage {
  uint64_t Generation = 0;
  std::size_t Page = 0;
  std::vector<char> Bytes;
};
thread_local TLoadedPage LoadedPages[2];
thread_local unsigned NextLoadedPage = 0;

} // namespace

namespace {

// Whole pages given back by stores, kept for the next store: a page used
// again is written without a fault, where a fresh one costs the system a
// fault and the zeroing of its memory. The pool keeps at most a store's
// memory bound of pages.
struct TFreePages {
  std::mutex Lock;
  std::vector<char*> Pages;
};

TFreePages& FreePages() {
  // Left to the end of the process: a store freed by a static object still finds it.
  static auto* pages = new TFreePages;
  return *pages;
}

constexpr std::size_t MaxFreePages = TRowStore::DefaultMemoryBound / TRowStore::PageSize;

} // namespace

void TRowPageMemory::operator()(char* bytes) const noexcept {
  if (Size == TRowStore::PageSize) {
    TFreePages& pool = FreePages();
    std::lock_guard<std::mutex> hold(pool.Lock);
    if (pool.Pages.size() < MaxFreePages) {
      try {
        pool.Pages.push_back(bytes);
        return;
      } catch (...) {
        // No room to note it: the page goes back to the system.
      }
    }
  }
  ::munmap(bytes, Size);
}

std::unique_ptr<char[], TRowPageMemory> TRowStore::AllocatePage(std::size_t size) {
  const std::size_t unit = size >= PageSize ? PageSize : 4096;
  size = (size + unit - 1) / unit * unit;
  if (size == PageSize) {
    TFreePages& pool = FreePages();
    std::lock_guard<std::mutex> hold(pool.Lock);
    if (!pool.Pages.empty()) {
      char* page = pool.Pages.back();
      pool.Pages.pop_back();
      return std::unique_ptr<char[], TRowPageMemory>(page, TRowPageMemory{size});
    }
  }
  // Twice the size, then what lies outside an aligned span is given back.
  const std::size_t mapped = unit == PageSize ? size + unit : size;
  void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<char*>(memory);
  if (mapped != size) {
    const std::size_t skip = (unit - reinterpret_cast<uintptr_t>(start) % unit) % unit;
    if (skip) ::munmap(start, skip);
    if (mapped - skip - size) ::munmap(start + skip + size, mapped - skip - size);
    start += skip;
    ::madvise(start, size, MADV_HUGEPAGE);
  }
  return std::unique_ptr<char[], TRowPageMemory>(start, TRowPageMemory{size});
}

TRowStore::TRowStore(std::size_t width, std::size_t memoryBound)
    : FWidth(width), FMemoryBound(memoryBound),
      FPageSize(std::clamp(memoryBound / 4, std::size_t{4096}, PageSize)), FGeneration(NewGeneration()) {}

TRowStore::~TRowStore() {
  if (FFile >= 0) ::close(FFile);
}

void TRowStore::Add(const Variant& value) {
  char* out;
  char* end;
  switch (value.Kind()) {
  case TVarKind::Empty:
  case TVarKind::Null:
  case TVarKind::Boolean:
    out = Reserve(1);
    out[0] = static_cast<char>(value.IsEmpty()  ? tgEmpty
                               : value.IsNull() ? tgNull
                                                : (value.InlineBits() != 0 ? tgTrue : tgFalse));
    end = out + 1;
    break;
  case TVarKind::Integer:
  case TVarKind::Currency:
    out = Reserve(1 + MaxNumberBytes);
    out[0] = static_cast<char>(value.Kind() == TVarKind::Integer ? tgInteger : tgCurrency);
    end = WriteNumber(out + 1, ZigZag(value.InlineBits()));
    break;
  case TVarKind::Float:
  case TVarKind::DateTime: {
    const int64_t bits = value.InlineBits();
    double number;
    std::memcpy(&number, &bits, sizeof number);
    out = Reserve(1 + MaxNumberBytes);
    // A date of whole days (the same bits back from the day count) is kept
    // as that count.
    if (value.Kind() == TVarKind::DateTime && std::fabs(number) < 0x1p31) {
      const auto days = static_cast<int64_t>(number);
      const auto back = static_cast<double>(days);
      if (std::bit_cast<int64_t>(back) == bits) {
        out[0] = static_cast<char>(tgWholeDays);
        end = WriteNumber(out + 1, ZigZag(days));
        break;
      }
    }
    out[0] = static_cast<char>(value.Kind() == TVarKind::Float ? tgFloat : tgDateTime);
    std::memcpy(out + 1, &bits, sizeof bits);
    end = out + 9;
    break;
  }
  case TVarKind::String:
  case TVarKind::Bytes: {
    const std::string_view text = value.StringView();
    out = Reserve(1 + MaxNumberBytes + text.size());
    out[0] = static_cast<char>(value.Kind() == TVarKind::String ? tgString : tgBytes);
    end = WriteNumber(out + 1, text.size());
    if (!text.empty()) std::memcpy(end, text.data(), text.size());
    end += text.size();
    break;
  }
  default: {
    const uint64_t index = FOthers.size();
    FOthers.push_back(value);
    out = Reserve(9);
    out[0] = static_cast<char>(tgArray);
    std::memcpy(out + 1, &index, sizeof index);
    end = out + 9;
  }
  }
  FRowBytes += static_cast<std::size_t>(end - out);
  ++FAdded;
}

char* TRowStore::ReserveInNewPage(std::size_t size) {
  const std::size_t need = FRowBytes + size;
  // The row's bytes so far go with it.
  std::string partial;
  if (FRowBytes > 0) partial.assign(FPages.back().Data.get() + FPages.back().Size, FRowBytes);
  // A last page that holds no row yet (a row larger than a page growing
  // value by value) is given up for the larger one.
  if (FWidth > 0 && !FPages.empty() && FPages.back().Size == 0 && FPages.back().Data) {
    FMemoryInUse -= FPages.back().Capacity;
    FPages.pop_back();
    FFirstInMemory = std::min(FFirstInMemory, FPages.size());
  }
  const std::size_t capacity = std::max(need, FPageSize);
  if (FMemoryInUse + capacity > FMemoryBound) SpillPages();
  TPage page;
  page.Capacity = capacity;
  page.Data = AllocatePage(capacity);
  FPages.push_back(std::move(page));
  FMemoryInUse += capacity;
  char* bytes = FPages.back().Data.get();
  if (FRowBytes > 0) std::memcpy(bytes, partial.data(), FRowBytes);
  return bytes + FRowBytes;
}

uint64_t TRowStore::Place() {
  if (FAdded != FWidth) {
    FRowBytes = 0;
    FAdded = 0;
    throw EDatabaseError("A row needs one value per field");
  }
  if (FPages.empty()) Reserve(0);
  TPage& page = FPages.back();
  const uint64_t place = (static_cast<uint64_t>(FPages.size() - 1) << 32) | page.Size;
  page.Size += FRowBytes;
  FRowBytes = 0;
  FAdded = 0;
  return place;
}

void TRowStore::EndRow() {
  const uint64_t place = Place();
  if (FRowCount % PlaceBlockRows == 0)
    FPlaces.push_back(std::make_unique_for_overwrite<uint64_t[]>(PlaceBlockRows));
  PlaceOf(FRowCount++) = place;
}

void TRowStore::EndRowReplacing(std::size_t row) {
  if (row >= FRowCount) throw EDatabaseError("Row " + std::to_string(row) + " out of range");
  // The new encoding goes at the end; the old bytes stay unused, and readers
  // that kept the row decoded see a new generation.
  PlaceOf(row) = Place();
  FGeneration = NewGeneration();
}

void TRowStore::OpenFile() {
  // A folder only this user can enter, holding one file opened here and
  // then unlinked with its folder: the bytes live as long as the handle.
  std::string folder = (std::filesystem::temp_directory_path() / "quorin-rows-XXXXXX").string();
  if (!::mkdtemp(folder.data())) RaiseFileError("folder");
  const std::string file = folder + "/rows";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int openError = errno;
  ::unlink(file.c_str());
  ::rmdir(folder.c_str());
  errno = openError;
  if (fd < 0) RaiseFileError("open");
  FFile = fd;
}

void TRowStore::SpillPages() {
  if (FFile < 0) OpenFile();
  // Every page in memory goes; the page rows are added to is always new.
  for (; FFirstInMemory < FPages.size(); ++FFirstInMemory) {
    TPage& page = FPages[FFirstInMemory];
    const char* bytes = page.Data.get();
    std::size_t left = page.Size;
    uint64_t offset = FFileSize;
    while (left > 0) {
      const ssize_t written = ::pwrite(FFile, bytes, left, static_cast<off_t>(offset));
      if (written < 0) {
        if (errno == EINTR) continue;
        RaiseFileError("write");
      }
      bytes += written;
      left -= static_cast<std::size_t>(written);
      offset += static_cast<uint64_t>(written);
    }
    page.FileOffset = FFileSize;
    FFileSize = offset;
    FMemoryInUse -= page.Capacity;
    page.Data.reset();
  }
}

const char* TRowStore::PageBytes(std::size_t index) const {
  const TPage& page = FPages[index];
  if (page.Data) return page.Data.get();
  for (TLoadedPage& loaded : LoadedPages)
    if (loaded.Generation == FGeneration && loaded.Page == index) return loaded.Bytes.data();
  TLoadedPage& loaded = LoadedPages[NextLoadedPage++ % 2];
  loaded.Generation = 0;
  loaded.Bytes.resize(page.Size);
  std::size_t done = 0;
  while (done < page.Size) {
    const ssize_t got = ::pread(FFile, loaded.Bytes.data() + done, page.Size - done,
                                static_cast<off_t>(page.FileOffset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) RaiseFileError("read");
    done += static_cast<std::size_t>(got);
  }
  loaded.Generation = FGeneration;
  loaded.Page = index;
  return loaded.Bytes.data();
}

void TRowStore::ReadRow(std::size_t row, std::vector<Variant>& values) const {
  if (row >= FRowCount) throw EDatabaseError("Row " + std::to_string(row) + " out of range");
  values.resize(FWidth);
  const uint64_t place = PlaceOf(row);
  const auto* p = reinterpret_cast<const unsigned char*>(PageBytes(static_cast<std::size_t>(place >> 32))) +
                  (place & 0xFFFFFFFF);
  TStoredValue stored;
  for (Variant& value : values) {
    p = DecodeValue(p, stored, FOthers);
    switch (stored.Kind) {
    case TVarKind::Empty:
      value = Variant();
      break;
    case TVarKind::Null:
      value = Variant::Null();
      break;
    case TVarKind::Boolean:
      value = Variant(stored.Integer != 0);
      break;
    case TVarKind::Integer:
      value = Variant(static_cast<long long>(stored.Integer));
      break;
    case TVarKind::Currency:
      value = Variant(Currency::FromScaled(stored.Integer));
      break;
    case TVarKind::Float:
      value = Variant(stored.Float);
      break;
    case TVarKind::DateTime:
      value = Variant(TDateTime(stored.Float));
      break;
    case TVarKind::String:
      value.AssignText(stored.Text);
      break;
    case TVarKind::Bytes:
      value.AssignBytes(stored.Text);
      break;
    case TVarKind::Array:
      value = *stored.Other;
      break;
    }
  }
}

Variant TRowStore::TStoredValue::AsVariant() const {
  switch (Kind) {
  case TVarKind::Empty:
    return Variant();
  case TVarKind::Null:
    return Variant::Null();
  case TVarKind::Boolean:
    return Variant(Integer != 0);
  case TVarKind::Integer:
    return Variant(static_cast<long long>(Integer));
  case TVarKind::Currency:
    return Variant(Currency::FromScaled(Integer));
  case TVarKind::Float:
    return Variant(Float);
  case TVarKind::DateTime:
    return Variant(TDateTime(Float));
  case TVarKind::String:
    return Variant(Text);
  case TVarKind::Bytes:
    return Variant::FromBytes(Text);
  case TVarKind::Array:
    return *Other;
  }
  return Variant();
}

void TRowStore::ReadStoredRow(std::size_t row, TStoredValue* values) const {
  if (row >= FRowCount) throw EDatabaseError("Row " + std::to_string(row) + " out of range");
  const uint64_t place = PlaceOf(row);
  const auto* p = reinterpret_cast<const unsigned char*>(PageBytes(static_cast<std::size_t>(place >> 32))) +
                  (place & 0xFFFFFFFF);
  for (TStoredValue* value = values; value != values + FWidth; ++value)
    p = DecodeValue(p, *value, FOthers);
}
