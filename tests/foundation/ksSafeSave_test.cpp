/*
 * Runs saves in throwaway folders and checks what is left on disk: content, mode bits, links and
 * leftover temporaries. SafeSaveFile does a whole save in one call, while TSafeFile is used
 * directly where a test needs to see the temporary or abandon it half written. The helpers in the
 * unnamed namespace fix the random name part, rebuild a temporary's name and backdate files, so
 * collisions and expiry can be arranged in advance.
 */
#include "foundation/ksSafeSave.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Replaces the random part of temporary names with a fixed cycle of names for
// one test, so links can be planted at every name a save will try.
class TFixedNames {
public:
  // The installed source captures this and advances FNext, so the object must stay where it is
  // until the destructor has put the previous source back.
  explicit TFixedNames(std::vector<std::string> names) : FNames(std::move(names)) {
    FPrevious = SetSafeSaveNameSource([this] { return FNames[FNext++ % FNames.size()]; });
  }
  // Puts back the source that was active before, so later tests don't draw from this cycle.
  ~TFixedNames() { SetSafeSaveNameSource(std::move(FPrevious)); }

private:
  std::vector<std::string> FNames;
  std::size_t FNext = 0;
  TSafeNameSource FPrevious;
};

// TempNameFor("q.xml", "00000000000000ff") gives ".q.xml.~00000000000000ff.sav", a hidden name
// beside the target.
std::string TempNameFor(const std::string& target, const std::string& random) {
  return "." + target + ".~" + random + ".sav";
}

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits. A
// failed stat is reported and leaves the zeroed struct, so the result is 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
  return st.st_mode & 07777;
}

// AT_SYMLINK_NOFOLLOW backdates a link itself rather than the file it points to, which the link in
// the cleanup test relies on.
void SetAge(const std::string& path, time_t seconds) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

} // namespace

TEST(SafeSave, PlantedLinksAtTheTemporaryNamesDoNotRedirectTheSave) {
  const std::vector<std::string> names = {"00000000000000a1", "00000000000000a2", "00000000000000a3",
                                          "00000000000000a4"};
  struct Case {
    const char* name;
    std::size_t linksPlanted; // at the first names of the cycle
    bool saved;
  };
  const Case cases[] = {
      {"links at all but the last name", 3, true},
      {"links at every name the save can choose", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string victim = dir.File("victim.txt");
    WriteFileBytes(victim, "victim");
    const std::string target = dir.File("report.xml");
    WriteFileBytes(target, "old");
    for (std::size_t i = 0; i < c.linksPlanted; ++i) {
      // One dangling link too: O_CREAT alone would create its target.
      const std::string pointsAt = i == 0 ? dir.File("created-through-link") : victim;
      fs::create_symlink(pointsAt, dir.File(TempNameFor("report.xml", names[i])));
    }
    // The cycle starts at names[0], where the links begin. With three links planted the first
    // three names are taken and the fourth is free; with four, repeating the cycle never finds a
    // free one, so the save has to throw.
    TFixedNames fixed(names);
    if (c.saved) {
      SafeSaveFile(target, "new");
      EXPECT_EQ("new", ReadFileBytes(target));
      EXPECT_FALSE(fs::is_symlink(target));
    } else {
      EXPECT_THROW(SafeSaveFile(target, "new"), ESafeSaveError);
      EXPECT_EQ("old", ReadFileBytes(target));
    }
    EXPECT_EQ("victim", ReadFileBytes(victim));
    EXPECT_FALSE(fs::exists(dir.File("created-through-link")));
    for (std::size_t i = 0; i < c.linksPlanted; ++i)
      EXPECT_TRUE(fs::is_symlink(dir.File(TempNameFor("report.xml", names[i]))));
  }
}

TEST(SafeSave, TemporaryNamesAreRandomAndOfTheSaveForm) {
  TTempDir dir;
  const std::string target = dir.File("q.xml");
  // Both files are open on the same target at once, so their temporaries have to differ.
  TSafeFile first(target), second(target);
  const std::string a = fs::path(first.TempPath()).filename().string();
  const std::string b = fs::path(second.TempPath()).filename().string();
  EXPECT_NE(a, b);
  EXPECT_TRUE(IsSafeSaveTempName(a)) << a;
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(0, a.rfind(".q.xml.~", 0)) << a;
  EXPECT_EQ(0600, ModeOf(first.TempPath()));
}

TEST(SafeSave, KeepsTheTargetsModeAndGivesANewFileTheUmasksMode) {
  struct Case {
    const char* name;
    bool exists;
    mode_t before; // of the existing file, or the umask for a new one
    mode_t expected;
  };
  const Case cases[] = {
      {"owner only stays owner only", true, 0600, 0600}, {"group readable stays so", true, 0640, 0640},
      {"read-only stays read-only", true, 0444, 0444},   {"new file under umask 022", false, 022, 0644},
      {"new file under umask 077", false, 077, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string target = dir.File("q.xml");
    // The umask belongs to the whole process. It is set to 022 for a known start and put back
    // right after the save, before the checks.
    mode_t saved = ::umask(022);
    if (c.exists) {
      WriteFileBytes(target, "old");
      ASSERT_EQ(0, ::chmod(target.c_str(), c.before));
    } else {
      ::umask(c.before);
    }
    SafeSaveFile(target, "new");
    ::umask(saved);
    EXPECT_EQ("new", ReadFileBytes(target));
    // For a new file the expected mode is 0666 without the umask bits: 022 gives 0644 and 077
    // gives 0600.
    EXPECT_EQ(c.expected, ModeOf(target));
  }
}

TEST(SafeSave, AnUncommittedFileLeavesTheTargetAndNoTemporary) {
  TTempDir dir;
  const std::string target = dir.File("q.xml");
  WriteFileBytes(target, "old");
  {
    // The block ends without a commit, so the destructor alone has to remove the temporary.
    TSafeFile file(target);
    file.Write("half of it");
    EXPECT_TRUE(fs::exists(file.TempPath()));
  }
  EXPECT_EQ("old", ReadFileBytes(target));
  std::vector<std::string> left;
  // Listing the whole folder also catches a leftover under an unexpected name.
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"q.xml"}, left);
}

TEST(SafeSave, RemovesOnlyItsOwnTemporariesOlderThanADay) {
  TTempDir dir;
  const time_t day = 24 * 60 * 60;
  struct Entry {
    std::string name;
    time_t age;
    bool kept;
  };
  // Age and name form both decide. The temporary of other.xml goes although q.xml is being saved,
  // and so does one a minute past the day; one an hour short of it stays. The last three are old
  // enough but lack the exact form.
  const Entry entries[] = {
      {TempNameFor("other.xml", "0123456789abcdef"), 2 * day, false},
      {TempNameFor("q.xml", "fedcba9876543210"), day + 60, false},
      {TempNameFor("q.xml", "00000000000000ff"), day - 3600, true},
      {".q.xml.~notrandomdigits!.sav", 2 * day, true},
      {"q.xml.12345.tmp", 2 * day, true},
      {"notes.sav", 2 * day, true},
  };
  for (const Entry& e : entries) {
    WriteFileBytes(dir.File(e.name), "left over");
    SetAge(dir.File(e.name), e.age);
  }
  // A link of the temporary form is not followed nor removed.
  const std::string outside = dir.File("outside.txt");
  WriteFileBytes(outside, "keep");
  const std::string link = dir.File(TempNameFor("q.xml", "aaaaaaaaaaaaaaaa"));
  fs::create_symlink(outside, link);
  // The link is made old enough to expire, so its survival can't be put down to its age.
  SetAge(link, 2 * day);

  SafeSaveFile(dir.File("q.xml"), "new");
  for (const Entry& e : entries)
    EXPECT_EQ(e.kept, fs::exists(dir.File(e.name))) << e.name;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ("keep", ReadFileBytes(outside));
}

TEST(SafeSave, FailuresNameTheFile) {
  TTempDir dir;
  const std::string target = dir.File("missing/q.xml");
  try {
    SafeSaveFile(target, "x");
    FAIL() << "saved into a missing folder";
  } catch (const ESafeSaveError& e) {
    EXPECT_EQ("Cannot save file " + target + ": No such file or directory", e.Message());
  }
}
