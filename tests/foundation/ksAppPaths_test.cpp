/*
 * Checks where the program keeps its files and which file names it accepts. Each folder comes from
 * its own environment variable first, then from the XDG or home folder, or for shared resources
 * from the place of the executable. Environment variables belong to the whole process, so the
 * fixture sets its overrides before each of its tests, and a test that needs a default first
 * unsets them. The file tests cover the plain-name rule and the lookup that ignores case, which
 * relies on that rule.
 */
#include "foundation/ksAppPaths.h"

#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Points the program's folders at a private temporary folder for one test.
class AppPathsTest : public ::testing::Test {
protected:
  // Only names paths and makes no folders, so a folder that exists later was created by the getter
  // that was asked for it.
  void SetUp() override {
    setenv("QUORIN_PROGRAM_DIR", FTemp.File("program").c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", FTemp.File("config").c_str(), 1);
    setenv("QUORIN_SHARE_DIR", FTemp.File("share").c_str(), 1);
  }
  TTempDir FTemp;
};

} // namespace

TEST_F(AppPathsTest, FoldersFollowTheirVariablesAndAreCreatedPrivate) {
  EXPECT_EQ(FTemp.File("program") + "/", GetProgramDir());
  EXPECT_EQ(FTemp.File("config") + "/", GetWindowsDir());
  EXPECT_EQ(FTemp.File("share") + "/", GetShareDir());

  struct stat st {};
  ASSERT_EQ(0, stat(FTemp.File("program").c_str(), &st));
  // The mask drops the file type bits; 0700 leaves the folder to its owner alone.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_TRUE(fs::is_directory(FTemp.File("config")));
  // The resource folder is read-only and never made by the program.
  EXPECT_FALSE(fs::exists(FTemp.File("share")));
}

TEST_F(AppPathsTest, WithoutOverridesTheXdgFoldersAreUsed) {
  // SetUp has just set these, and they take precedence over the XDG variables tested here.
  unsetenv("QUORIN_PROGRAM_DIR");
  unsetenv("QUORIN_CONFIG_DIR");
  setenv("XDG_DATA_HOME", FTemp.File("data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", FTemp.File("cfg").c_str(), 1);
  EXPECT_EQ(FTemp.File("data") + "/quorin/", GetProgramDir());
  EXPECT_EQ(FTemp.File("cfg") + "/quorin/", GetWindowsDir());

  // A relative XDG folder is ignored in favour of the home folder's default.
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", FTemp.File("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  EXPECT_EQ(FTemp.File("home") + "/.config/quorin/", GetWindowsDir());
  // Restored from a copy made before HOME was changed, because later tests run in the same
  // process.
  setenv("HOME", oldHome.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
}

TEST(AppPaths, ShareFolderDefaultsBesideTheExecutablesPrefix) {
  unsetenv("QUORIN_SHARE_DIR");
  fs::path exe = GetExeName();
  ASSERT_TRUE(fs::exists(exe));
  // Goes up two levels: /opt/q/bin/app would give /opt/q/share/quorin/.
  EXPECT_EQ((exe.parent_path().parent_path() / "share" / "quorin").string() + "/", GetShareDir());
}

TEST(AppPaths, PlainFileNames) {
  struct Case {
    const char* Name;
    bool Plain;
  };
  // Only the whole names "." and ".." are refused, so dots inside a name are fine. A backslash
  // counts as a separator on this platform too, and control characters are refused.
  const Case cases[] = {
      {"Report 1.kql", true}, {"..hidden", true},    {"a..b", true},      {"", false},
      {".", false},           {"..", false},         {"../x.kql", false}, {"sub/x.kql", false},
      {"/etc/passwd", false}, {"dir\\x.kql", false}, {"a\tb", false},     {"a\nb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Plain, IsPlainFileName(c.Name)) << c.Name;
    if (c.Plain)
      EXPECT_NO_THROW(CheckPlainFileName(c.Name));
    else
      EXPECT_THROW(CheckPlainFileName(c.Name), EFileNameError) << c.Name;
  }
  try {
    CheckPlainFileName("../x.kql");
    // Reached only if nothing was thrown; without it a missing exception would pass unnoticed.
    FAIL();
  } catch (const EFileNameError& e) {
    EXPECT_EQ("'../x.kql' is not a valid file name", e.Message());
  }
}

TEST(AppPaths, FilesAreFoundIgnoringCaseWithTheExactSpellingFirst) {
  TTempDir dir;
  WriteFileBytes(dir.File("KestrinLogging.INI"), "x");
  const std::string folder = dir.Path().string();

  EXPECT_EQ(dir.File("KestrinLogging.INI"), FindFileIgnoreCase(folder, "kestrinlogging.ini"));
  // The folder may end in a slash without doubling it, and the path returned has the spelling on
  // disk, not the one asked for.
  EXPECT_EQ(dir.File("KestrinLogging.INI"), FileInFolder(folder + "/", "KESTRINLOGGING.ini"));
  EXPECT_EQ("", FindFileIgnoreCase(folder, "Other.ini"));
  // A file not there yet gets the spelling asked for.
  EXPECT_EQ(dir.File("Other.ini"), FileInFolder(folder, "Other.ini"));

  // The two names differ only in case, so this part needs a case-sensitive file system. From here
  // an exact match must win over the other spelling.
  WriteFileBytes(dir.File("kestrinlogging.ini"), "y");
  EXPECT_EQ(dir.File("kestrinlogging.ini"), FindFileIgnoreCase(folder, "kestrinlogging.ini"));
  EXPECT_EQ(dir.File("KestrinLogging.INI"), FindFileIgnoreCase(folder, "KestrinLogging.INI"));
  // A name that is not plain is never searched for ignoring case.
  EXPECT_EQ("", FindFileIgnoreCase(folder, "../KESTRINLOGGING.INI"));
  // A folder that does not exist gives an empty result, not an exception.
  EXPECT_EQ("", FindFileIgnoreCase(dir.File("missing"), "x"));
}
