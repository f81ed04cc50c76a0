/*
 * Turns data into raw deflate pieces, on several threads when there is enough of it, and frames
 * such pieces as a zip archive written strictly forward. Submit cuts the pending text into a job
 * that sits in two queues: FQueue, from which the workers take it, and FInFlight, which keeps the
 * order of the input for the calling thread. Deliver runs on the calling thread, so the sink, the
 * CRC and the byte counts need no lock; FLock guards FQueue, FStopping and the Done flags. The CRC
 * and the sizes are complete once Finish has returned. TZipWriter counts the bytes it puts out and
 * remembers its entries, from which its own Finish builds the directory.
 */
#include "platform/zip/ksZipWriter.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "foundation/ksSysUtils.h"

namespace {

// Deflate can refer back at most 32768 bytes, so a longer dictionary would gain nothing.
constexpr std::size_t WindowSize = 32768;

class TDeflater {
public:
  explicit TDeflater(int level) {
    // Negative window bits ask zlib for raw deflate without its own header and checksum, as zip
    // entries need; 15 bits are the 32 KB of WindowSize.
    if (deflateInit2(&FStream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Exception("The deflate stream cannot be set up");
  }
  ~TDeflater() { deflateEnd(&FStream); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  void Deflate(std::string_view in, std::string_view dictionary, bool last, std::string& out) {
    // A reset keeps the level and the allocated memory but forgets the last block, so one deflater
    // can serve many blocks.
    deflateReset(&FStream);
    if (!dictionary.empty() &&
        deflateSetDictionary(&FStream, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size())) != Z_OK)
      throw Exception("The deflate dictionary cannot be set");
    // The bound is only a first guess, with some room for the flush marker; the loop below doubles
    // the buffer if it proves too small.
    out.resize(deflateBound(&FStream, static_cast<uLong>(in.size())) + 64);
    FStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    FStream.avail_in = static_cast<uInt>(in.size());
    std::size_t used = 0;
    for (;;) {
      FStream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      FStream.avail_out = static_cast<uInt>(out.size() - used);
      const int result = deflate(&FStream, last ? Z_FINISH : Z_SYNC_FLUSH);
      used = out.size() - FStream.avail_out;
      if (result == Z_STREAM_ERROR) throw Exception("Deflating failed");
      // The last piece is complete at Z_STREAM_END. A sync flush is complete once the input is
      // used up and room is left over: a buffer filled to the brim may mean that zlib still holds
      // bytes.
      if (last ? result == Z_STREAM_END : (FStream.avail_in == 0 && FStream.avail_out > 0)) break;
      out.resize(out.size() * 2);
    }
    out.resize(used);
  }

private:
  z_stream FStream{};
};

// Appends the low bytes of value, lowest first: 0x0800 in 2 bytes becomes 00 08. Higher bits are
// dropped, so sizes and offsets are capped before they come here.
void PutLE(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// In a 32-bit zip field this value means that the real one is in the zip64 extra field. A size of
// exactly this value therefore needs zip64 too, hence the comparisons with >=.
constexpr std::uint64_t Max32 = 0xFFFFFFFFu;

} // namespace

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask can be smaller than the machine, for example under taskset. If it cannot be
  // read, the hardware count is used, which may be 0 and is raised to 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string RawDeflate(std::string_view data, int level, bool last, std::string_view dictionary) {
  TDeflater deflater(level);
  std::string out;
  deflater.Deflate(data, dictionary, last, out);
  return out;
}

// ---------------------------------------------------------------------------

TParallelDeflate::TParallelDeflate(TSink sink, int level, unsigned threads, bool lastInStream,
                                   std::size_t blockSize)
    : FSink(std::move(sink)), FLevel(level), FThreads(threads == 0 ? UsableProcessors() : threads),
      FLastInStream(lastInStream), FBlockSize(std::max<std::size_t>(blockSize, WindowSize)) {
  // Pending text is checked after an append, so it can run past the block size; the spare 64 KB
  // lets small overruns fit without a reallocation.
  FPending.reserve(FBlockSize + std::size_t{64} * 1024);
}

// Workers empty the queue before they leave, but what they make here is not delivered: without
// Finish the rest of the stream is lost.
TParallelDeflate::~TParallelDeflate() {
  {
    // Set under the lock, so that a worker between testing the condition and going to sleep cannot
    // miss the wake-up.
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = true;
  }
  FWorkReady.notify_all();
  for (std::thread& worker : FWorkers)
    worker.join();
}

// Keeps any exception in the job, because one leaving a worker thread would end the program;
// Deliver raises it again on the calling thread.
void TParallelDeflate::Run(TJob& job, int level) {
  try {
    // Each thread keeps its deflater from job to job and builds a new one only when the level
    // changes.
    thread_local std::unique_ptr<TDeflater> deflater;
    thread_local int deflaterLevel = -100;
    if (!deflater || deflaterLevel != level) {
      deflater = std::make_unique<TDeflater>(level);
      deflaterLevel = level;
    }
    job.Crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(job.In.data()), static_cast<uInt>(job.In.size())));
    deflater->Deflate(job.In, job.Dictionary, job.Last, job.Out);
  } catch (...) {
    job.Error = std::current_exception();
  }
}

void TParallelDeflate::Work() {
  for (;;) {
    std::shared_ptr<TJob> job;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWorkReady.wait(lock, [this] { return FStopping || !FQueue.empty(); });
      // Woken with an empty queue means stopping; jobs still queued at that moment are run first.
      if (FQueue.empty()) return;
      job = FQueue.front();
      FQueue.pop_front();
    }
    Run(*job, FLevel);
    {
      // Taking the lock also makes the job's output, CRC and error visible to the thread that
      // waits for Done.
      std::lock_guard<std::mutex> lock(FLock);
      job->Done = true;
    }
    FJobDone.notify_all();
  }
}

// Must be called in the order of the input: crc32_combine joins the CRC of all before with that of
// the block that follows, given the block's length. A failed job raises before anything is counted
// or sent.
void TParallelDeflate::Deliver(TJob& job) {
  if (job.Error) std::rethrow_exception(job.Error);
  FCrc = static_cast<std::uint32_t>(crc32_combine(FCrc, job.Crc, static_cast<z_off_t>(job.In.size())));
  FInSize += job.In.size();
  FOutSize += job.Out.size();
  FSink(job.Out);
}

void TParallelDeflate::Submit(bool last) {
  auto job = std::make_shared<TJob>();
  job->In.swap(FPending);
  FPending.reserve(FBlockSize + std::size_t{64} * 1024);
  // Taken before FTail is replaced below, so it is the end of the previous block; the first block
  // gets an empty one.
  job->Dictionary = FTail;
  job->Last = last;
  // Blocks cut by Flow hold at least WindowSize bytes, so the end of one block is enough to fill
  // the next one's dictionary.
  const std::size_t keep = std::min(WindowSize, job->In.size());
  FTail.assign(job->In, job->In.size() - keep, keep);

  // The threads start with the first full block: a stream of one block is
  // deflated where it is written.
  if (FThreads > 1 && FWorkers.empty() && !FFinished)
    for (unsigned i = 0; i < FThreads; ++i)
      FWorkers.emplace_back([this] { Work(); });
  // No workers exist with one thread, or when Finish submits the first block.
  if (FWorkers.empty()) {
    Run(*job, FLevel);
    Deliver(*job);
    return;
  }
  // At most two blocks per thread are held; the oldest goes out first.
  while (FInFlight.size() >= std::size_t{2} * FThreads) {
    std::shared_ptr<TJob> oldest = FInFlight.front();
    {
      std::unique_lock<std::mutex> lock(FLock);
      FJobDone.wait(lock, [&] { return oldest->Done; });
    }
    // Removed before delivery, so a job whose error is raised is not waited for again.
    FInFlight.pop_front();
    Deliver(*oldest);
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.push_back(job);
  }
  FInFlight.push_back(job);
  FWorkReady.notify_one();
}

void TParallelDeflate::Finish() {
  if (FFinished) return;
  // Set before Submit, which then starts no threads for a stream that fits in one block.
  FFinished = true;
  // An empty block still goes out when the stream must be closed or nothing has been delivered
  // yet, so empty input also gives a valid piece.
  if (!FPending.empty() || FLastInStream || FInSize == 0) Submit(FLastInStream);
  while (!FInFlight.empty()) {
    std::shared_ptr<TJob> oldest = FInFlight.front();
    {
      std::unique_lock<std::mutex> lock(FLock);
      FJobDone.wait(lock, [&] { return oldest->Done; });
    }
    FInFlight.pop_front();
    Deliver(*oldest);
  }
}

// ---------------------------------------------------------------------------

void TZipWriter::Put(std::string_view bytes) {
  FSink(bytes);
  FOffset += bytes.size();
}

void TZipWriter::AddEntry(const std::string& name, std::uint32_t crc, std::uint64_t compressedSize,
                          std::uint64_t size, bool deflated,
                          const std::function<void(const TSink&)>& writeData) {
  // FOffset is read before the header goes out, so the directory will point at the header's first
  // byte.
  TEntry entry{name, crc, compressedSize, size, FOffset, deflated};
  // The local header's zip64 field holds both sizes, so both 32-bit fields are set to Max32 even
  // if one size would fit. Its 20 bytes are 2 for the id, 2 for the length and two sizes of 8.
  const bool zip64 = compressedSize >= Max32 || size >= Max32;
  std::string header;
  PutLE(header, 0x04034b50, 4);
  PutLE(header, zip64 ? 45 : 20, 2); // version needed
  PutLE(header, 0x0800, 2);          // names are UTF-8
  PutLE(header, deflated ? 8 : 0, 2);
  PutLE(header, 0, 2);      // time 00:00
  // A fixed date and time keep the archive's bytes the same for the same entries.
  PutLE(header, 0x0021, 2); // date 1980-01-01
  PutLE(header, crc, 4);
  PutLE(header, zip64 ? Max32 : compressedSize, 4);
  PutLE(header, zip64 ? Max32 : size, 4);
  PutLE(header, name.size(), 2);
  PutLE(header, zip64 ? 20 : 0, 2);
  header += name;
  if (zip64) {
    PutLE(header, 0x0001, 2);
    PutLE(header, 16, 2);
    PutLE(header, size, 8);
    PutLE(header, compressedSize, 8);
  }
  Put(header);
  std::uint64_t written = 0;
  writeData([&](std::string_view bytes) {
    written += bytes.size();
    Put(bytes);
  });
  // The header with the sizes is already out and cannot be corrected, so a wrong count has to
  // raise; the entry is then not listed.
  if (written != compressedSize)
    throw Exception("The zip entry " + name + " did not get the bytes it declared");
  FEntries.push_back(std::move(entry));
}

void TZipWriter::AddSmallEntry(const std::string& name, std::string_view data, int level) {
  const std::string packed = RawDeflate(data, level, true);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  // The sink may use packed by reference, because AddEntry calls it before returning.
  AddEntry(name, crc, packed.size(), data.size(), true, [&](const TSink& sink) { sink(packed); });
}

void TZipWriter::Finish() {
  const std::uint64_t directoryStart = FOffset;
  for (const TEntry& e : FEntries) {
    // Unlike the local header, the directory lists only the values that do not fit, in this fixed
    // order. A small entry at an offset of 5 GB gets 8 bytes here, and 12 with the id and length.
    std::string extra;
    if (e.Size >= Max32) PutLE(extra, e.Size, 8);
    if (e.CompressedSize >= Max32) PutLE(extra, e.CompressedSize, 8);
    if (e.Offset >= Max32) PutLE(extra, e.Offset, 8);
    std::string record;
    PutLE(record, 0x02014b50, 4);
    PutLE(record, 0x0300 | (extra.empty() ? 20 : 45), 2); // made by: Unix
    PutLE(record, extra.empty() ? 20 : 45, 2);
    PutLE(record, 0x0800, 2);
    PutLE(record, e.Deflated ? 8 : 0, 2);
    PutLE(record, 0, 2);
    PutLE(record, 0x0021, 2);
    PutLE(record, e.Crc, 4);
    PutLE(record, std::min(e.CompressedSize, Max32), 4);
    PutLE(record, std::min(e.Size, Max32), 4);
    PutLE(record, e.Name.size(), 2);
    PutLE(record, extra.empty() ? 0 : extra.size() + 4, 2);
    PutLE(record, 0, 2); // comment
    PutLE(record, 0, 2); // disk
    PutLE(record, 0, 2); // internal attributes
    // The upper 16 bits hold the Unix mode: a regular file, rw-r--r--.
    PutLE(record, 0100644u << 16, 4);
    PutLE(record, std::min(e.Offset, Max32), 4);
    record += e.Name;
    if (!extra.empty()) {
      PutLE(record, 0x0001, 2);
      PutLE(record, extra.size(), 2);
      record += extra;
    }
    Put(record);
  }
  const std::uint64_t directorySize = FOffset - directoryStart;
  const std::uint64_t count = FEntries.size();
  std::string end;
  if (directoryStart >= Max32 || count >= 0xFFFF) {
    // Where the zip64 end record starts; the locator written after it points back here.
    const std::uint64_t zip64End = FOffset;
    PutLE(end, 0x06064b50, 4);
    // The record's length without its signature and this field: 2+2+4+4 and four times 8.
    PutLE(end, 44, 8);
    PutLE(end, 45, 2);
    PutLE(end, 45, 2);
    PutLE(end, 0, 4);
    PutLE(end, 0, 4);
    PutLE(end, count, 8);
    PutLE(end, count, 8);
    PutLE(end, directorySize, 8);
    PutLE(end, directoryStart, 8);
    PutLE(end, 0x07064b50, 4);
    PutLE(end, 0, 4);
    PutLE(end, zip64End, 8);
    PutLE(end, 1, 4);
  }
  PutLE(end, 0x06054b50, 4);
  PutLE(end, 0, 2);
  PutLE(end, 0, 2);
  // With 70000 entries this holds 0xFFFF, and readers take the count from the zip64 record.
  PutLE(end, std::min<std::uint64_t>(count, 0xFFFF), 2);
  PutLE(end, std::min<std::uint64_t>(count, 0xFFFF), 2);
  PutLE(end, std::min(directorySize, Max32), 4);
  PutLE(end, std::min(directoryStart, Max32), 4);
  PutLE(end, 0, 2);
  Put(end);
}
