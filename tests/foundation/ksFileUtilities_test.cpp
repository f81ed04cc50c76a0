/*
 * Checks the file helpers that work by mask, and the whole-file read, on real files in temporary
 * folders. Masks follow Windows rules and ignore case, and the same kind of mask chooses which
 * files are made writable or copied. Finding nothing to do counts as success, while one failed
 * copy makes the whole call report failure without stopping the others. Several checks count the
 * entries left in the target folder, to catch duplicates and leftovers.
 */
#include "foundation/ksFileUtilities.h"

#include "tests/support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

fs::perms PermsOf(const std::string& path) {
  return fs::status(path).permissions();
}

// Looks at the permission bit instead of trying to write, since root can write to a file whose bit
// is clear.
bool OwnerMayWrite(const std::string& path) {
  return (PermsOf(path) & fs::perms::owner_write) != fs::perms::none;
}

} // namespace

TEST(FileUtilities, MasksMatchLikeWindowsIgnoringCase) {
  struct Case {
    const char* Name;
    const char* Mask;
    bool Matches;
  };
  // "*.*" matches a name with no dot at all, as on Windows. "?" stands for exactly one character,
  // and an empty mask matches nothing here, whereas "*" matches even an empty name.
  const Case cases[] = {
      {"Search1.EQD", "*.eqd", true},
      {"search.eqdx", "*.eqd", false},
      {"noext", "*.*", true},
      {"a.b.eqd", "*.eqd", true},
      {"x.kql", "?.KQL", true},
      {"xy.kql", "?.kql", false},
      {"abc", "a*c", true},
      {"abcd", "a*c", false},
      {"aXbXc", "a*b*c", true},
      {"", "*", true},
      {"exact.txt", "EXACT.TXT", true},
      {"file", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Matches, MatchesMask(c.Name, c.Mask)) << c.Name << " " << c.Mask;
}

TEST(FileUtilities, ClearFileAttributesMakesMatchingFilesWritable) {
  TTempDir dir;
  WriteFileBytes(dir.File("a.eqd"), "a");
  WriteFileBytes(dir.File("b.txt"), "b");
  fs::create_directory(dir.File("sub.eqd"));
  fs::permissions(dir.File("a.eqd"), fs::perms::owner_read);
  fs::permissions(dir.File("b.txt"), fs::perms::owner_read);
  // The folder's name fits the mask on purpose, so only its being a folder can keep it from being
  // changed.
  fs::permissions(dir.File("sub.eqd"), fs::perms::owner_read | fs::perms::owner_exec);

  EXPECT_TRUE(ClearFileAttributes(dir.Path().string(), "*.eqd"));
  EXPECT_TRUE(OwnerMayWrite(dir.File("a.eqd")));
  EXPECT_FALSE(OwnerMayWrite(dir.File("b.txt")));
  EXPECT_FALSE(OwnerMayWrite(dir.File("sub.eqd"))); // folders are left alone
  // A missing folder has nothing to clear and counts as success.
  EXPECT_TRUE(ClearFileAttributes(dir.File("missing"), "*.eqd"));
  fs::permissions(dir.File("sub.eqd"), fs::perms::owner_all);
}

TEST(FileUtilities, CopyFilesByMaskCopiesOverwritingAndMakesCopiesWritable) {
  TTempDir from, to;
  WriteFileBytes(from.File("one.eqd"), "first");
  WriteFileBytes(from.File("two.EQD"), "second");
  WriteFileBytes(from.File("skip.txt"), "no");
  // A read-only source shows that the copy does not keep its permissions: ONE.eqd must be writable
  // afterwards.
  fs::permissions(from.File("one.eqd"), fs::perms::owner_read);
  WriteFileBytes(to.File("ONE.eqd"), "old contents");

  EXPECT_TRUE(CopyFilesByMask(from.Path().string(), to.Path().string(), "*.eqd"));
  // The existing file of the same name, in whatever case, is the one replaced.
  EXPECT_EQ("first", ReadFileBytes(to.File("ONE.eqd")));
  EXPECT_FALSE(fs::exists(to.File("one.eqd")));
  // With no existing file to replace, the copy keeps the spelling of its source.
  EXPECT_EQ("second", ReadFileBytes(to.File("two.EQD")));
  EXPECT_FALSE(fs::exists(to.File("skip.txt")));
  EXPECT_TRUE(OwnerMayWrite(to.File("ONE.eqd")));
  // Exactly ONE.eqd and two.EQD; a third entry would mean a second spelling or a leftover file.
  EXPECT_EQ(2, std::distance(fs::directory_iterator(to.Path()), fs::directory_iterator()));

  EXPECT_TRUE(CopyFilesByMask(from.Path().string(), to.Path().string(), "*.none"));
}

TEST(FileUtilities, CopyFilesByMaskReportsAnyFailedCopy) {
  TTempDir from, to;
  WriteFileBytes(from.File("a.eqd"), "a");
  WriteFileBytes(from.File("b.eqd"), "b");
  // A folder in the way of the first copy; the last copy succeeds.
  fs::create_directory(to.File("a.eqd"));
  // The file inside keeps the folder from being removed or replaced as an empty one could be, so
  // the copy onto a.eqd has to fail.
  WriteFileBytes(to.File("a.eqd/keep"), "k");

  // The result must remember the failure even though b.eqd is copied successfully.
  EXPECT_FALSE(CopyFilesByMask(from.Path().string(), to.Path().string(), "*.eqd"));
  EXPECT_EQ("b", ReadFileBytes(to.File("b.eqd")));
  EXPECT_EQ("k", ReadFileBytes(to.File("a.eqd/keep")));
  // No temporary file is left behind.
  EXPECT_EQ(2, std::distance(fs::directory_iterator(to.Path()), fs::directory_iterator()));

  // The target folder is not created on demand; without it the copy fails.
  EXPECT_FALSE(CopyFilesByMask(from.Path().string(), to.File("missing"), "*.eqd"));
}

TEST(FileUtilities, ReadFileBytesReadsWholeRegularFilesOnly) {
  TTempDir dir;
  // The length is given because the text holds a zero byte and would otherwise end after "first":
  // 5 + 1 + 6 + 2 = 14.
  const std::string bytes("first\0second\r\n", 14);
  WriteFileBytes(dir.File("data.bin"), bytes);
  fs::create_directory(dir.File("folder"));

  std::string read = "stale";
  EXPECT_TRUE(ReadFileBytes(dir.File("data.bin"), read));
  EXPECT_EQ(bytes, read);
  // A missing file and a folder both read as nothing, leaving no stale text.
  for (const std::string& path : {dir.File("missing.bin"), dir.File("folder")}) {
    // Filled again before each call, so an empty string afterwards proves that the failed read
    // cleared it.
    read = "stale";
    EXPECT_FALSE(ReadFileBytes(path, read)) << path;
    EXPECT_EQ("", read) << path;
  }
}
