/*
 * Runs TKsZipRetrieve against real archives in a temporary folder and compares the files, folder
 * listings and messages it leaves behind. Archives with awkward entries are built by MakeZip
 * straight through libzip, and ZipNames reads names back the same way, so neither depends on the
 * class under test. ExtractZip reports failure by returning 0 and filling its message argument,
 * while AddFileToZip throws Exception. Limits and the download function enter through the
 * constructor, which lets the tests use small limits and a local copy in place of the network.
 */
#include "platform/zip/ksZipStore.h"

#include "foundation/ksSysUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <vector>
#include <zip.h>

namespace fs = std::filesystem;

namespace {

// A name ending in '/' becomes a folder entry and its Data is ignored, unless Link is set.
struct TEntrySpec {
  std::string Name;
  std::string Data;
  bool Link = false; // a Unix symbolic link whose target is Data
};

// Builds an archive entry by entry, names exactly as given.
void MakeZip(const std::string& zipFile, const std::vector<TEntrySpec>& entries) {
  int code = 0;
  // ZIP_TRUNCATE discards an archive already at this path. The hostile cases rely on it, since
  // they reuse one file name in each pass.
  zip_t* archive = zip_open(zipFile.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(nullptr, archive);
  for (const TEntrySpec& entry : entries) {
    zip_int64_t index;
    if (!entry.Link && !entry.Name.empty() && entry.Name.back() == '/') {
      index = zip_dir_add(archive, entry.Name.c_str(), 0);
    } else {
      // The last argument 0 leaves ownership of the bytes with the caller. libzip reads them only
      // in zip_close, so entries must stay alive and unchanged until then.
      zip_source_t* source = zip_source_buffer(archive, entry.Data.data(), entry.Data.size(), 0);
      index = zip_file_add(archive, entry.Name.c_str(), source, 0);
    }
    ASSERT_GE(index, 0) << entry.Name;
    // For Unix entries the file mode sits in the upper 16 bits of the external attributes: S_IFLNK
    // | 0777 is 0xA1FF, stored as 0xA1FF0000. Without it the entry would be an ordinary file
    // containing the target's path.
    if (entry.Link)
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
  }
  ASSERT_EQ(0, zip_close(archive));
}

// Entry names as stored in the archive.
std::set<std::string> ZipNames(const std::string& zipFile) {
  std::set<std::string> names;
  zip_t* archive = zip_open(zipFile.c_str(), ZIP_RDONLY, nullptr);
  // An archive that cannot be opened gives an empty set, so the caller's comparison fails instead
  // of the helper crashing.
  if (!archive) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
    names.insert(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
  zip_discard(archive);
  return names;
}

// The error_code overload yields an end iterator for a missing folder, so a missing and an empty
// folder both return an empty set. Only one level is listed, with subfolders included by name.
std::set<std::string> FolderNames(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.insert(entry.path().filename().string());
  return names;
}

} // namespace

TEST(ZipStore, WhatIsAddedIsExtractedUnderBaseNames) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "publish" / "sub");
  const std::string query = dir.File("publish/sub/Monthly Audit.kql");
  const std::string help = dir.File("publish/Practices.kqh");
  const std::string zipFile = dir.File("publish/repository.zip");
  WriteFileBytes(query, "<Query>old</Query>");
  // The CR LF pair would expose any text-mode conversion on the way in or out, because the result
  // is compared byte for byte.
  WriteFileBytes(help, std::string(300000, 'h') + "\r\nend");

  TKsZipRetrieve store;
  EXPECT_EQ(1, store.AddFileToZip(query, zipFile, 0));
  EXPECT_EQ(1, store.AddFileToZip(help, zipFile, 0)); // into the existing archive
  WriteFileBytes(query, "<Query>new \xC3\xA9</Query>");
  EXPECT_EQ(1, store.AddFileToZip(query, zipFile, 0)); // replaces the entry of that name
  EXPECT_EQ((std::set<std::string>{"Monthly Audit.kql", "Practices.kqh"}), ZipNames(zipFile));
  // The exact listing also shows that no temporary file stays beside the archive. The query file
  // is not in it because it lives in sub.
  EXPECT_EQ((std::set<std::string>{"Practices.kqh", "repository.zip", "sub"}),
            FolderNames(dir.Path() / "publish"));

  // Starts non-empty to show that a successful extraction clears the message.
  std::string message = "stale";
  EXPECT_EQ(1, store.ExtractZip(zipFile, dir.File("import/new"), message));
  EXPECT_EQ("", message);
  EXPECT_EQ((std::set<std::string>{"Monthly Audit.kql", "Practices.kqh"}),
            FolderNames(dir.Path() / "import/new"));
  EXPECT_EQ("<Query>new \xC3\xA9</Query>", ReadFileBytes(dir.File("import/new/Monthly Audit.kql")));
  EXPECT_EQ(ReadFileBytes(help), ReadFileBytes(dir.File("import/new/Practices.kqh")));
}

TEST(ZipStore, AddRefusesMissingFilesAndArchivesThatAreNotZips) {
  TTempDir dir;
  const std::string file = dir.File("a.kql");
  const std::string notZip = dir.File("notes.zip");
  WriteFileBytes(file, "x");
  WriteFileBytes(notZip, "plain text, not an archive");
  TKsZipRetrieve store;
  EXPECT_THROW(store.AddFileToZip(dir.File("missing.kql"), dir.File("out.zip"), 0), Exception);
  // A missing source must be noticed before an archive is created, or an empty out.zip would be
  // left behind.
  EXPECT_FALSE(fs::exists(dir.File("out.zip")));
  EXPECT_THROW(store.AddFileToZip(file, notZip, 0), Exception);
  EXPECT_EQ("plain text, not an archive", ReadFileBytes(notZip));
}

TEST(ZipStore, ExtractReplacesFilesWithoutFollowingLinks) {
  TTempDir dir;
  const std::string zipFile = dir.File("q.zip");
  // The folder entry produces nothing on disk, and docs/a.kql lands directly in out as a.kql,
  // since only base names are used.
  MakeZip(zipFile, {{"docs/", ""}, {"docs/a.kql", "from the archive"}, {"b.kqh", "help"}});
  fs::create_directories(dir.Path() / "out");
  WriteFileBytes(dir.File("victim.txt"), "must stay");
  // Opening out/a.kql for writing would follow this link and overwrite victim.txt. The link itself
  // has to be replaced by a regular file, which the checks below establish from both sides.
  fs::create_symlink(dir.File("victim.txt"), dir.File("out/a.kql"));
  WriteFileBytes(dir.File("out/b.kqh"), "old help");

  TKsZipRetrieve store;
  std::string message;
  EXPECT_EQ(1, store.ExtractZip(zipFile, dir.File("out"), message)) << message;
  EXPECT_EQ("must stay", ReadFileBytes(dir.File("victim.txt")));
  EXPECT_FALSE(fs::is_symlink(dir.File("out/a.kql")));
  EXPECT_EQ("from the archive", ReadFileBytes(dir.File("out/a.kql")));
  EXPECT_EQ("help", ReadFileBytes(dir.File("out/b.kqh")));
  EXPECT_EQ((std::set<std::string>{"a.kql", "b.kqh"}), FolderNames(dir.Path() / "out"));
}

TEST(ZipStore, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
  TTempDir dir;
  const std::string absolute = dir.File("absolute.txt");
  TZipLimits small;
  // Each archive below starts with a 500-byte entry that counts towards these limits. For "archive
  // too large" the running total is 500, then 1500, then 2500, so two.txt is the entry that passes
  // 2000. Its three entries exactly meet MaxEntries and are not refused for their number.
  small.MaxFileSize = 1000;
  small.MaxTotalSize = 2000;
  small.MaxEntries = 3;
  struct Case {
    const char* name;
    std::vector<TEntrySpec> entries;
    TZipLimits limits;
    std::string refusedEntry;
  };
  // refusedEntry is the name the message must quote. Cases with {} for limits use the default
  // TZipLimits, so the zip bomb, 8 MiB of zeros that deflate to very little, has to be refused
  // without any tightening. The same-name case clashes only because folders are dropped on
  // extraction.
  const Case cases[] = {
      {"parent folder", {{"../evil.txt", "x"}}, {}, "../evil.txt"},
      {"parent folder inside a path", {{"sub/../../evil.txt", "x"}}, {}, "sub/../../evil.txt"},
      {"parent folder with backslashes", {{"..\\evil.txt", "x"}}, {}, "..\\evil.txt"},
      {"absolute path", {{absolute, "x"}}, {}, absolute},
      {"drive letter", {{"C:\\evil.txt", "x"}}, {}, "C:\\evil.txt"},
      {"symbolic link", {{"evil.txt", dir.File("victim.txt"), true}}, {}, "evil.txt"},
      {"zip bomb", {{"bomb.txt", std::string(8 * 1024 * 1024, '\0')}}, {}, "bomb.txt"},
      {"file too large", {{"big.txt", std::string(1001, 'b')}}, small, "big.txt"},
      {"archive too large",
       {{"one.txt", std::string(1000, '1')}, {"two.txt", std::string(1000, '2')}},
       small,
       "two.txt"},
      {"two files of one name", {{"a/same.txt", "1"}, {"b/same.txt", "2"}}, {}, "b/same.txt"},
  };
  WriteFileBytes(dir.File("victim.txt"), "must stay");
  for (const Case& c : cases) {
    fs::remove_all(dir.File("out"));
    const std::string zipFile = dir.File("hostile.zip");
    // A harmless entry comes first, so an extractor that checked and wrote entry by entry would
    // leave good.txt behind and fail the listing below.
    std::vector<TEntrySpec> entries{{"good.txt", std::string(500, 'g')}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    MakeZip(zipFile, entries);
    // The archive really holds the hostile name.
    ASSERT_EQ(1u, ZipNames(zipFile).count(c.refusedEntry)) << c.name;

    TKsZipRetrieve store(c.limits);
    std::string message;
    EXPECT_EQ(0, store.ExtractZip(zipFile, dir.File("out"), message)) << c.name;
    EXPECT_NE(std::string::npos, message.find("\"" + c.refusedEntry + "\"")) << c.name << ": " << message;
    EXPECT_EQ(std::set<std::string>{}, FolderNames(dir.Path() / "out")) << c.name;
    // This listing covers the parent of out, where "../evil.txt" and the absolute path would land.
    // It also shows that out itself was not created.
    EXPECT_EQ((std::set<std::string>{"hostile.zip", "victim.txt"}), FolderNames(dir.Path())) << c.name;
    EXPECT_EQ("must stay", ReadFileBytes(dir.File("victim.txt"))) << c.name;
  }

  // Too many entries, whatever their names.
  MakeZip(dir.File("many.zip"), {{"1.txt", "1"}, {"2.txt", "2"}, {"3.txt", "3"}, {"4.txt", "4"}});
  std::string message;
  // Four plainly named entries against a limit of three: the count alone causes the refusal, and
  // the message gives the limit rather than an entry name.
  EXPECT_EQ(0, TKsZipRetrieve(small).ExtractZip(dir.File("many.zip"), dir.File("out"), message));
  EXPECT_NE(std::string::npos, message.find("more than 3 entries")) << message;
  EXPECT_EQ(std::set<std::string>{}, FolderNames(dir.Path() / "out"));
}

TEST(ZipStore, ArchivesThatCannotBeRead) {
  TTempDir dir;
  // Begins with the signature of a local file header but has no central directory, so a check of
  // the first bytes alone would accept it.
  WriteFileBytes(dir.File("broken.zip"), "PK\x03\x04 not really");
  TKsZipRetrieve store;
  for (const std::string& zipFile : {dir.File("missing.zip"), dir.File("broken.zip")}) {
    std::string message;
    EXPECT_EQ(0, store.ExtractZip(zipFile, dir.File("out"), message)) << zipFile;
    EXPECT_NE(std::string::npos, message.find(zipFile)) << message;
  }
}

TEST(ZipStore, WebAddressesGoThroughTheDownloader) {
  TTempDir dir;
  const std::string served = dir.File("served.zip");
  MakeZip(served, {{"Audit.kql", "<Query/>"}});
  const std::string url = "https://repository.example/queries/Audit_q.zip";

  std::string message;
  // A store built without a download function cannot fetch anything, so a web address fails with a
  // message naming it.
  EXPECT_EQ(0, TKsZipRetrieve().ExtractZip(url, dir.File("out"), message));
  EXPECT_NE(std::string::npos, message.find(url)) << message;

  // The caller's progress reaches the downloader, and its answer comes back.
  std::string asked;
  bool goOn = false;
  // Stands in for the network: it records the address, reports 5 of 10 bytes through the progress
  // callback and puts the served archive where the store asked for it.
  TKsZipRetrieve fetching(
      {}, [&](const std::string& address, const std::string& fileName, const TDownloadProgress& progress) {
        asked = address;
        goOn = progress(5, 10);
        fs::copy_file(served, fileName, fs::copy_options::overwrite_existing);
      });
  int64_t seen = 0;
  EXPECT_EQ(1, fetching.ExtractZip(url, dir.File("out"), message, [&](int64_t received, int64_t) {
    seen = received;
    return true;
  })) << message;
  EXPECT_EQ(url, asked);
  EXPECT_EQ(5, seen);
  EXPECT_TRUE(goOn);
  EXPECT_EQ("<Query/>", ReadFileBytes(dir.File("out/Audit.kql")));

  TKsZipRetrieve failing({}, [](const std::string&, const std::string&, const TDownloadProgress&) {
    throw Exception("HTTP error 404");
  });
  EXPECT_EQ(0, failing.ExtractZip(url, dir.File("out2"), message));
  // The text of an exception from the downloader becomes the message unchanged, and the target
  // folder is not created.
  EXPECT_EQ("HTTP error 404", message);
  EXPECT_FALSE(fs::exists(dir.File("out2")));
}

TEST(ZipStore, EntryHoldingMoreThanItDeclaresIsNotKept) {
  TTempDir dir;
  const std::string zipFile = dir.File("liar.zip");
  MakeZip(zipFile, {{"bomb.txt", std::string(8 * 1024 * 1024, '\0')}});
  // Declare 100 bytes in the local and the central header, below every limit.
  std::string bytes = ReadFileBytes(zipFile);
  // Offsets of the uncompressed size from the start of each header. The field is four bytes,
  // little-endian, so 64 00 00 00 reads as 100. The archive has a single entry, so the first match
  // of each signature is the right header.
  const std::pair<std::string, std::size_t> sizeFields[] = {{"PK\x03\x04", 22}, {"PK\x01\x02", 24}};
  for (const auto& [signature, offset] : sizeFields) {
    std::size_t header = bytes.find(signature);
    ASSERT_NE(std::string::npos, header);
    // The explicit length is needed because the bytes contain zeros, at which a plain C string
    // would end.
    bytes.replace(header + offset, 4, std::string("\x64\x00\x00\x00", 4));
  }
  WriteFileBytes(zipFile, bytes);

  std::string message;
  // The declared 100 bytes pass the checks made before writing, so the excess shows only while
  // unpacking. Whatever was written by then must be removed again.
  EXPECT_EQ(0, TKsZipRetrieve().ExtractZip(zipFile, dir.File("out"), message));
  EXPECT_NE(std::string::npos, message.find("Cannot unpack bomb.txt")) << message;
  EXPECT_NE(std::string::npos, message.find("it holds more data than it declares")) << message;
  EXPECT_EQ(std::set<std::string>{}, FolderNames(dir.Path() / "out"));
}
