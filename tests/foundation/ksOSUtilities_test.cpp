/*
 * Checks the operating-system helpers: version comparison, machine settings, window handling,
 * opening files, the temporary folder, lock probing and path spelling. Settings and window
 * routines go through functions installed for the whole process, so those tests install their own,
 * watch what reaches them and take them out at the end. The file tests use real locks, a real
 * child process and real directory entries in a temporary folder. The search path and current
 * folder also belong to the process, so the opener test puts them back.
 */
#include "foundation/ksOSUtilities.h"

#include "foundation/ksAppPaths.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// The result is 1 when the second version is newer, -1 when the first is, and 0 otherwise. Parts
// compare as numbers, so 2.5.10 is newer than 2.5.9. An empty or non-numeric part among the first
// three makes the answer 0, even where another part differs.
TEST(OSUtilities, CompareVersionsComparesTheFirstThreeParts) {
  struct Case {
    const char* V1;
    const char* V2;
    int Expected;
  };
  const Case cases[] = {
      {"2.5.0.2", "2.6.0.0", 1},   {"2.6.0.0", "2.5.0.2", -1}, {"2.5.0.2", "2.5.0.9", 0},
      {"2.5.0.2", "2.5.0", 0},     {"2.5.0", "2.5.0.2", 0},    {"2.5.0.2", "2.5.0.2.1", 0},
      {"2.5.x.2", "2.6.0.0", 0},   {"2.5..2", "2.6.0.0", 0},   {"10.0.0.0", "9.0.0.0", -1},
      {"2.5.10.0", "2.5.9.0", -1}, {"", "1.0.0.0", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Expected, CompareVersions(c.V1, c.V2)) << c.V1 << " vs " << c.V2;
}

TEST(OSUtilities, FileVersionIsTheBuildsOwnForTheRunningProgramOnly) {
  EXPECT_EQ(std::string(QUORIN_VERSION), GetFileVersionString(GetExeName()));
  // This link leads to the running program, so the path has to be resolved before it is compared
  // with the program's own name.
  EXPECT_EQ(std::string(QUORIN_VERSION), GetFileVersionString("/proc/self/exe"));
  TTempDir dir;
  WriteFileBytes(dir.File("other.bin"), "MZ");
  EXPECT_EQ("", GetFileVersionString(dir.File("other.bin")));
  EXPECT_EQ("", GetFileVersionString(dir.File("missing.bin")));
}

TEST(OSUtilities, MachineSettingsComeFromTheInstalledReader) {
  EXPECT_EQ("", GetProgramFilesDir());
  SetMachineSettingReader([](const std::string& key, const std::string& name) {
    return key == "SOFTWARE\\Microsoft\\Windows\\CurrentVersion" && name == "ProgramFilesDir" ? "/opt" : "";
  });
  EXPECT_EQ("/opt", GetProgramFilesDir());
  EXPECT_EQ("", ReadMachineSetting("SOFTWARE\\Other", "ProgramFilesDir"));

  // The return type is spelled out because a body that only throws would be deduced as void and
  // would not fit the reader's signature.
  SetMachineSettingReader([](const std::string&, const std::string&) -> std::string {
    throw std::runtime_error("settings not readable");
  });
  try {
    GetProgramFilesDir();
    FAIL();
  } catch (const Exception& e) {
    // A standard exception from the reader comes out as the program's own Exception, with the
    // routine's name put in front.
    EXPECT_EQ("[OSUtilities.GetProgramFilesDir]: settings not readable", e.Message());
  }
  SetMachineSettingReader(nullptr);
}

TEST(OSUtilities, WindowRoutinesDoNothingHeadlessAndUseTheInstalledHooks) {
  EXPECT_FALSE(ForceForegroundWindow(42));
  EXPECT_EQ(0u, GetTrayWindow());

  std::string activated, opened, openedIn;
  TWindowHooks hooks;
  hooks.ForceForeground = [](TWindowHandle window) { return window == 42; };
  hooks.TrayWindow = [] { return TWindowHandle(7); };
  hooks.ActivateByCaption = [&](const std::string& caption) {
    activated = caption;
    return caption == "KestrinMerge";
  };
  hooks.OpenFile = [&](const std::string& file, const std::string& folder) {
    opened = file;
    openedIn = folder;
  };
  SetWindowHooks(hooks);
  EXPECT_TRUE(ForceForegroundWindow(42));
  EXPECT_EQ(7u, GetTrayWindow());
  // The hook reports success for this caption, so the file must not be opened. With the caption
  // below it reports failure, and the file is opened in its own folder while the result stays
  // false.
  EXPECT_TRUE(ActivateWindowOrOpenFile("KestrinMerge", "/opt/merge/Merge.exe"));
  EXPECT_EQ("", opened);
  EXPECT_FALSE(ActivateWindowOrOpenFile("Other", "/opt/merge/Merge.exe"));
  EXPECT_EQ("Other", activated);
  EXPECT_EQ("/opt/merge/Merge.exe", opened);
  EXPECT_EQ("/opt/merge", openedIn);
  // The hooks hold references to this test's local strings, so they have to be removed before
  // those go out of scope.
  SetWindowHooks({});
}

TEST(OSUtilities, ShellOpenFilePassesOneAbsoluteArgumentInTheWorkingFolder) {
  TTempDir dir;
  // A stand-in opener on the search path records its arguments and folder.
  fs::create_directory(dir.File("bin"));
  // The script writes to a temporary name and then renames it, so the waiting loop cannot see a
  // half-written result. It calls mv by its full path because the search path will hold only this
  // folder.
  WriteFileBytes(dir.File("bin/xdg-open"), "#!/bin/sh\nprintf '%s|%s|%s' \"$#\" \"$1\" \"$(pwd)\" > \"" +
                                               dir.File("out.tmp") + "\"\n/bin/mv \"" + dir.File("out.tmp") +
                                               "\" \"" + dir.File("out") + "\"\n");
  fs::permissions(dir.File("bin/xdg-open"), fs::perms::owner_all);
  fs::create_directory(dir.File("work"));
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path oldCwd = fs::current_path();
  fs::current_path(dir.Path());
  setenv("PATH", dir.File("bin").c_str(), 1);
  // The name starts with a dash and contains a semicolon and blanks. It must arrive as one
  // argument, made absolute against the current folder and not the working folder; a shell would
  // have split it.
  ShellOpenFile("-x; rm -rf y.txt", dir.File("work"));
  setenv("PATH", oldPath.c_str(), 1);
  fs::current_path(oldCwd);

  // The call does not wait for the opener, so the result is polled for up to 1000 times 10 ms,
  // about ten seconds.
  for (int i = 0; i < 1000 && !fs::exists(dir.File("out")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ("1|" + dir.File("-x; rm -rf y.txt") + "|" + dir.File("work"), ReadFileBytes(dir.File("out")));
}

TEST(OSUtilities, TempDirectoryEndsWithASeparator) {
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ("/var/tmp/", GetTempDirectory());
  unsetenv("TMPDIR");
  EXPECT_EQ("/tmp/", GetTempDirectory());
}

TEST(OSUtilities, IsFileInUseProbesBothLockKinds) {
  TTempDir dir;
  const std::string file = dir.File("Report.xlsx");
  EXPECT_FALSE(IsFileInUse(file)); // does not exist
  EXPECT_FALSE(IsFileInUse(dir.Path().string()));
  WriteFileBytes(file, "data");
  EXPECT_FALSE(IsFileInUse(file));

  {
    int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // This lock belongs to the open descriptor, so a probe through its own descriptor conflicts
    // even within one process. Being shared, it is noticed only by a request for an exclusive
    // lock.
    ASSERT_EQ(0, flock(fd, LOCK_SH));
    EXPECT_TRUE(IsFileInUse(file));
    close(fd);
  }
  EXPECT_FALSE(IsFileInUse(file));
  {
    int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A zero length makes the record lock cover the whole file. Such locks belong to the process,
    // so an ordinary request from the same process would succeed and miss it; the probe has to
    // look another way.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(fd, F_SETLK, &lock));
    EXPECT_TRUE(IsFileInUse(file));
    close(fd);
  }
  EXPECT_FALSE(IsFileInUse(file));
  // The probe leaves no lock of its own behind.
  int fd = open(file.c_str(), O_RDWR);
  // A non-blocking exclusive request succeeds only if nobody else holds a lock of this kind.
  EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
  close(fd);
}

TEST(OSUtilities, LongNamesTakeTheSpellingOnDisk) {
  TTempDir dir;
  fs::create_directories(dir.File("Program Files/Kestrin"));
  WriteFileBytes(dir.File("Program Files/Kestrin/Errorlog.log"), "");
  const std::string root = dir.Path().string();

  EXPECT_EQ("Kestrin", LongNameOfPath(root + "/program files/KESTRIN"));
  EXPECT_EQ("Errorlog.log", LongNameOfPath(root + "/Program Files/Kestrin/ERRORLOG.LOG"));
  // A name not found on disk comes back as it was given, and a path ending in a separator has no
  // last name to return.
  EXPECT_EQ("Missing.txt", LongNameOfPath(root + "/Program Files/Missing.txt"));
  EXPECT_EQ("", LongNameOfPath(root + "/Program Files/"));

  EXPECT_EQ(root + "/Program Files/Kestrin", ExpandLongPathName(root + "/PROGRAM FILES/kestrin/"));
  EXPECT_EQ(root + "/Program Files/Kestrin/Errorlog.log",
            ExpandLongPathName(root + "/program files/kestrin/errorlog.LOG"));
  // Parts are corrected as far as they exist; from the first missing one, here "new", the given
  // spelling stays.
  EXPECT_EQ(root + "/Program Files/new/Sub", ExpandLongPathName(root + "/program files/new/Sub"));
}
