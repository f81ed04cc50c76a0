#include "platform/db/ksRowStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/db/ksDBTypes.h"

namespace {

std::atomic<uint64_t> LastGeneration{0};

uint64_t NewGeneration() {
  return LastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
}

[[noreturn]] void RaiseFileError(const char* what) {
  throw EDatabaseError(std::string("Cannot keep the rows in a temporary file (") + what +
                       "): " + std::strerror(errno));
}

void AppendBytes(std::string& out, const void* bytes, std::size_t size) {
  out.append(static_cast<const char*>(bytes), size);
}

void AppendLength(std::string& out, std::size_t size) {
  // Seven bits a byte, low bits first; the high bit marks a following byte.
  while (size >= 0x80) {
    out.push_back(static_cast<char>((size & 0x7F) | 0x80));
    size >>= 7;
  }
  out.push_back(static_cast<char>(size));
}

std::size_t ReadLength(const unsigned char*& p) {
  std::size_t size = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = *p++;
    size |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return size;
  }
}

template <typename T> T ReadRaw(const unsigned char*& p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  p += sizeof value;
  return value;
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

void TRowPageMemory::operator()(char* bytes) const noexcept {
  ::munmap(bytes, Size);
}

std::unique_ptr<char[], TRowPageMemory> TRowStore::AllocatePage(std::size_t size) {
  const std::size_t unit = size >= PageSize ? PageSize : 4096;
  size = (size + unit - 1) / unit * unit;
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
  const TVarKind kind = value.Kind();
  FScratch.push_back(static_cast<char>(kind));
  switch (kind) {
  case TVarKind::Empty:
  case TVarKind::Null:
    break;
  case TVarKind::Boolean:
    FScratch.push_back(value.AsBoolean() ? 1 : 0);
    break;
  case TVarKind::Integer: {
    const int64_t number = value.AsInteger();
    AppendBytes(FScratch, &number, sizeof number);
    break;
  }
  case TVarKind::Currency: {
    const int64_t scaled = value.AsCurrency().Scaled;
    AppendBytes(FScratch, &scaled, sizeof scaled);
    break;
  }
  case TVarKind::Float: {
    const double number = value.AsFloat();
    AppendBytes(FScratch, &number, sizeof number);
    break;
  }
  case TVarKind::DateTime: {
    const double days = value.AsDateTime().Val;
    AppendBytes(FScratch, &days, sizeof days);
    break;
  }
  case TVarKind::String:
  case TVarKind::Bytes: {
    const std::string_view text = value.StringView();
    AppendLength(FScratch, text.size());
    FScratch.append(text);
    break;
  }
  case TVarKind::Array: {
    const uint64_t index = FOthers.size();
    FOthers.push_back(value);
    AppendBytes(FScratch, &index, sizeof index);
    break;
  }
  }
  ++FAdded;
}

uint64_t TRowStore::Place() {
  if (FAdded != FWidth) {
    FScratch.clear();
    FAdded = 0;
    throw EDatabaseError("A row needs one value per field");
  }
  const std::size_t size = FScratch.size();
  if (FPages.empty() || FPages.back().Capacity - FPages.back().Size < size) {
    if (FMemoryInUse + std::max(size, FPageSize) > FMemoryBound) SpillPages();
    TPage page;
    page.Capacity = std::max(size, FPageSize);
    page.Data = AllocatePage(page.Capacity);
    FPages.push_back(std::move(page));
    FMemoryInUse += FPages.back().Capacity;
  }
  TPage& page = FPages.back();
  std::memcpy(page.Data.get() + page.Size, FScratch.data(), size);
  const uint64_t place = (static_cast<uint64_t>(FPages.size() - 1) << 32) | page.Size;
  page.Size += size;
  FScratch.clear();
  FAdded = 0;
  return place;
}

void TRowStore::EndRow() {
  FRows.push_back(Place());
}

void TRowStore::EndRowReplacing(std::size_t row) {
  if (row >= FRows.size()) throw EDatabaseError("Row " + std::to_string(row) + " out of range");
  // The new encoding goes at the end; the old bytes stay unused, and readers
  // that kept the row decoded see a new generation.
  FRows[row] = Place();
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
  if (row >= FRows.size()) throw EDatabaseError("Row " + std::to_string(row) + " out of range");
  values.resize(FWidth);
  const uint64_t place = FRows[row];
  const auto* p = reinterpret_cast<const unsigned char*>(PageBytes(static_cast<std::size_t>(place >> 32))) +
                  (place & 0xFFFFFFFF);
  for (Variant& value : values) {
    switch (static_cast<TVarKind>(*p++)) {
    case TVarKind::Empty:
      value = Variant();
      break;
    case TVarKind::Null:
      value = Variant::Null();
      break;
    case TVarKind::Boolean:
      value = Variant(*p++ != 0);
      break;
    case TVarKind::Integer:
      value = Variant(static_cast<long long>(ReadRaw<int64_t>(p)));
      break;
    case TVarKind::Currency:
      value = Variant(Currency::FromScaled(ReadRaw<int64_t>(p)));
      break;
    case TVarKind::Float:
      value = Variant(ReadRaw<double>(p));
      break;
    case TVarKind::DateTime:
      value = Variant(TDateTime(ReadRaw<double>(p)));
      break;
    case TVarKind::String:
    case TVarKind::Bytes: {
      const bool bytes = static_cast<TVarKind>(p[-1]) == TVarKind::Bytes;
      const std::size_t size = ReadLength(p);
      const std::string_view text(reinterpret_cast<const char*>(p), size);
      p += size;
      if (bytes)
        value.AssignBytes(text);
      else
        value.AssignText(text);
      break;
    }
    case TVarKind::Array:
      value = FOthers[static_cast<std::size_t>(ReadRaw<uint64_t>(p))];
      break;
    }
  }
}
