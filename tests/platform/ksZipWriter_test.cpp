// Parallel deflate and the front-to-back zip writer: blocks deflated on
// several threads join into one stream zlib inflates to the input with the
// CRC zlib computes, and archives written read back through libzip.

#include "platform/zip/ksZipWriter.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <random>

#include "foundation/ksSysUtils.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XlsxTestSupport.h"

namespace {

std::string Inflate(const std::string& packed) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, inflateInit2(&stream, -15));
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  char buffer[65536];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (result == Z_BUF_ERROR) break;
  }
  EXPECT_EQ(Z_STREAM_END, result) << "the stream is not ended";
  EXPECT_EQ(0u, stream.avail_in) << "bytes after the end of the stream";
  inflateEnd(&stream);
  return out;
}

// Rows of text like a sheet's, with random numbers so blocks differ.
std::string SampleText(std::size_t size) {
  std::mt19937 random(7);
  std::string text;
  while (text.size() < size)
    text += "<row r=\"" + std::to_string(random() % 100000) + "\"><c r=\"A1\"><v>" +
            std::to_string(random()) + "</v></c></row>";
  text.resize(size);
  return text;
}

TEST(ParallelDeflate, BlocksJoinIntoOneStreamWithTheWholeCrc) {
  struct TCase {
    unsigned Threads;
    std::size_t BlockSize, Size, WritePiece;
  };
  const TCase cases[] = {
      {1, 1 << 16, 0, 1},             // nothing written
      {1, 1 << 16, 300000, 1000},     // one thread, several blocks
      {4, 1 << 16, 1000000, 777},     // more blocks than threads hold at once
      {3, 1 << 20, 100, 100},         // less than one block
      {8, 1 << 15, 2000000, 1 << 20}, // writes larger than a block
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.Threads) + ", size " + std::to_string(c.Size));
    const std::string text = SampleText(c.Size);
    for (const bool last : {true, false}) {
      std::string packed;
      TParallelDeflate deflate([&](std::string_view bytes) { packed.append(bytes); }, 6, c.Threads, last,
                               c.BlockSize);
      for (std::size_t at = 0; at < text.size(); at += c.WritePiece)
        deflate.Write(std::string_view(text).substr(at, c.WritePiece));
      deflate.Finish();
      // An open stream gets its end from a last piece of its own.
      if (!last) packed += RawDeflate("", 6, true);
      EXPECT_EQ(text, Inflate(packed));
      EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())),
                deflate.Crc());
      EXPECT_EQ(text.size(), deflate.InSize());
      EXPECT_EQ(last ? packed.size() : packed.size() - RawDeflate("", 6, true).size(), deflate.OutSize());
    }
  }
}

TEST(ParallelDeflate, PrimedBlocksPackAlmostAsWellAsOneStream) {
  const std::string text = SampleText(4000000);
  std::string packed;
  TParallelDeflate deflate([&](std::string_view bytes) { packed.append(bytes); }, 6, 4, true, 1 << 18);
  deflate.Write(text);
  deflate.Finish();
  const std::string whole = RawDeflate(text, 6, true);
  EXPECT_LT(static_cast<double>(packed.size()), whole.size() * 1.02)
      << packed.size() << " vs " << whole.size();
}

TEST(ZipWriter, EntriesReadBackThroughLibzip) {
  TTempDir dir;
  const std::string file = dir.File("out.zip");
  const std::string big = SampleText(500000);
  {
    std::string bytes;
    TZipWriter zip([&](std::string_view b) { bytes.append(b); });
    zip.AddSmallEntry("a.xml", "<a>first</a>");
    zip.AddSmallEntry("empty.txt", "");
    // A deflated entry written in pieces: an open stream and its last piece.
    std::string packed;
    TParallelDeflate deflate([&](std::string_view b) { packed.append(b); }, 6, 3, false, 1 << 16);
    deflate.Write(big);
    deflate.Finish();
    const std::string tail = RawDeflate("</end>", 6, true);
    const auto crc = crc32_combine(deflate.Crc(), crc32(0, reinterpret_cast<const Bytef*>("</end>"), 6), 6);
    zip.AddEntry("dir/big.xml", static_cast<std::uint32_t>(crc), packed.size() + tail.size(), big.size() + 6,
                 true, [&](const TZipWriter::TSink& sink) {
                   sink(packed);
                   sink(tail);
                 });
    zip.AddEntry("stored.bin", crc32(0, reinterpret_cast<const Bytef*>("xyz"), 3), 3, 3, false,
                 [](const TZipWriter::TSink& sink) { sink("xyz"); });
    zip.Finish();
    WriteFileBytes(file, bytes);
  }
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(nullptr, archive) << error;
  EXPECT_EQ(4, zip_get_num_entries(archive, 0));
  zip_discard(archive);
  EXPECT_EQ("<a>first</a>", ReadZipPart(file, "a.xml"));
  EXPECT_EQ(big + "</end>", ReadZipPart(file, "dir/big.xml"));
  EXPECT_EQ("xyz", ReadZipPart(file, "stored.bin"));
  // Python's zip reader checks every entry's CRC.
  EXPECT_EQ(0, std::system(("/usr/bin/python3 -c 'import sys, zipfile; "
                            "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' '" +
                            file + "'")
                               .c_str()))
      << "python's zipfile finds a fault";

  // An entry that gets fewer bytes than it declared is refused.
  TZipWriter other([](std::string_view) {});
  EXPECT_THROW(other.AddEntry("short.bin", 0, 5, 5, false, [](const TZipWriter::TSink& sink) { sink("xy"); }),
               Exception);
}

} // namespace
