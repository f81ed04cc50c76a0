#pragma once
// Writing zip archives whose large entries are deflated on several cores.
//
// TParallelDeflate cuts a stream into blocks, deflates the blocks in parallel
// (each primed with the 32 KB before it, so little is lost against one
// stream) and hands the compressed bytes on in order. Every block ends with a
// sync flush, so the blocks joined are one valid raw deflate stream; the
// CRC-32 of the whole input is joined from the blocks' with crc32_combine.
//
// TZipWriter writes an archive front to back (no seeking) from entries whose
// compressed bytes and sizes are known when they are added; zip64 records are
// written only where a size, an offset or the count of entries needs them.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The number of processors this process may run on (at least 1).
unsigned UsableProcessors();

// Deflates text compressed as one raw deflate piece: ended by a sync flush
// (more may follow), or the last piece of its stream.
std::string RawDeflate(std::string_view data, int level, bool last, std::string_view dictionary = {});

class TParallelDeflate {
public:
  using TSink = std::function<void(std::string_view compressed)>;
  // threads 0: one per usable processor. With one thread everything is
  // deflated on the calling thread. The stream is left open (its last block
  // ends with a sync flush) unless lastInStream, so more deflated pieces may
  // follow it.
  explicit TParallelDeflate(TSink sink, int level = 6, unsigned threads = 0, bool lastInStream = true,
                            std::size_t blockSize = 1 << 20);
  ~TParallelDeflate();
  TParallelDeflate(const TParallelDeflate&) = delete;
  TParallelDeflate& operator=(const TParallelDeflate&) = delete;

  // The text not yet handed on: append to it, then call Flow.
  std::string& Pending() { return FPending; }
  void Flow() {
    if (FPending.size() >= FBlockSize) Submit(false);
  }
  void Write(std::string_view data) {
    FPending.append(data);
    Flow();
  }
  // Deflates what is left and waits for every block; raises what a block
  // raised.
  void Finish();

  std::uint32_t Crc() const { return FCrc; }
  std::uint64_t InSize() const { return FInSize; }
  std::uint64_t OutSize() const { return FOutSize; }

private:
  struct TJob {
    std::string In, Dictionary, Out;
    std::uint32_t Crc = 0;
    bool Last = false, Done = false;
    std::exception_ptr Error;
  };
  void Submit(bool last);
  void Deliver(TJob& job);
  void Work();
  static void Run(TJob& job, int level);

  TSink FSink;
  int FLevel;
  unsigned FThreads;
  bool FLastInStream;
  std::size_t FBlockSize;
  std::string FPending, FTail;
  std::uint32_t FCrc = 0;
  std::uint64_t FInSize = 0, FOutSize = 0;
  bool FFinished = false;

  std::mutex FLock;
  std::condition_variable FWorkReady, FJobDone;
  std::deque<std::shared_ptr<TJob>> FQueue, FInFlight;
  std::vector<std::thread> FWorkers;
  bool FStopping = false;
};

class TZipWriter {
public:
  using TSink = std::function<void(std::string_view bytes)>;
  explicit TZipWriter(TSink sink) : FSink(std::move(sink)) {}

  // Adds an entry of deflated bytes (method 8), or stored bytes when
  // deflated is false; writeData must hand exactly compressedSize bytes to
  // the sink it is given.
  void AddEntry(const std::string& name, std::uint32_t crc, std::uint64_t compressedSize, std::uint64_t size,
                bool deflated, const std::function<void(const TSink&)>& writeData);
  // Adds a small entry, deflating it at the level given.
  void AddSmallEntry(const std::string& name, std::string_view data, int level = 6);
  // Writes the central directory; nothing may be added afterwards.
  void Finish();

private:
  struct TEntry {
    std::string Name;
    std::uint32_t Crc = 0;
    std::uint64_t CompressedSize = 0, Size = 0, Offset = 0;
    bool Deflated = true;
  };
  void Put(std::string_view bytes);

  TSink FSink;
  std::uint64_t FOffset = 0;
  std::vector<TEntry> FEntries;
};
