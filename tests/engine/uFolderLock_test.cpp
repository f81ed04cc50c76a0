// The lock of a folder shared by several Unix users, and the run turns in
// such a folder: who may take which lock, a writer that waits among readers,
// the holder a wait that gives up names, and locks where the file system
// takes an exclusive lock only on a descriptor open for writing (NFS).

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

#include "engine/uFolderLock.h"
#include "engine/uRepository.h"
#include "engine/uRunTurn.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* TurnGUID = "{6A1C0E5B-1111-4A2B-9C3D-0123456789AB}";

std::string TurnFile(const std::string& folder) {
  return folder + "/." + TurnGUID + ".run";
}

// The case that runs in a child as another user: what QUORIN_LOCK_ACT says,
// in the folder QUORIN_LOCK_FOLDER, told on its output.
TEST(FolderLockChild, Act) {
  const char* act = std::getenv("QUORIN_LOCK_ACT");
  const char* folder = std::getenv("QUORIN_LOCK_FOLDER");
  if (!act || !folder) GTEST_SKIP() << "run by the tests of other users";
  const std::string action = act;
  if (action == "exclusive") {
    TFolderLock lock(folder);
    const bool taken = lock.Lock(true, 0.5);
    std::cout << "exclusive " << taken << "\n" << lock.Problem() << "\n";
    lock.Unlock();
    std::cout << "shared " << lock.Lock(false, 5) << "\n";
  } else if (action == "turn") {
    TRunTurn turn;
    int asked = 0;
    const bool taken = turn.Take(
        folder, TurnGUID, "member", [](const std::string&) { std::cout << "waited\n"; },
        [&] { return ++asked > 5; },
        [](const std::string& text) { std::cout << "no turn: " << text << "\n"; });
    struct stat st {};
    ::lstat(TurnFile(folder).c_str(), &st);
    std::cout << "taken " << taken << " owner " << st.st_uid << "\n";
  } else if (action == "sticky") {
    std::cout << "refusal [" << StickyOutputRefusal({std::string(folder) + "/result.kqd"}) << "]\n";
  }
}

// A folder of the group, 2775, owned by the owner, that other users reach.
struct TGroupFolder {
  TTempDir Dir;
  std::string Path = Dir.File("shared");
  TGroupFolder() {
    ::chmod(Dir.Path().c_str(), 0755);
    std::filesystem::create_directory(Path);
    EXPECT_EQ(0, ::chown(Path.c_str(), OtherUsers::Owner, OtherUsers::Group));
    EXPECT_EQ(0, ::chmod(Path.c_str(), 02775));
  }
  // Runs the child case as uid with action; its output.
  std::string Act(unsigned uid, bool inGroup, const std::string& action, bool nfs) {
    std::vector<std::string> set = {"QUORIN_LOCK_ACT=" + action, "QUORIN_LOCK_FOLDER=" + Path};
    if (nfs)
      for (const std::string& variable : OtherUsers::NfsFlock(QUORIN_NFS_FLOCK_LIB))
        set.push_back(variable);
    const std::string out = Dir.File("child.out");
    const int code = OtherUsers::RunCaseAs(uid, inGroup ? OtherUsers::Group : uid, inGroup,
                                           "FolderLockChild.Act", set, out);
    const std::string text = ReadFileBytes(out);
    EXPECT_EQ(0, code) << text;
    return text;
  }
};

// Who may take the folder's lock exclusive: a user of the folder's group
// where locks need a descriptor open for writing (the lock file is theirs to
// write, whoever made it); a user who may only read the folder never (so no
// reader holds every save off), but shared.
TEST(FolderLockUsers, OnlyThoseWhoMayWriteTheFolderTakeItsLockExclusive) {
  const std::string why = OtherUsers::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  {
    TGroupFolder folder;
    // Made by the folder's first user (root here, as any other).
    ASSERT_TRUE(TFolderLock(folder.Path).Opened());
    const std::string member = folder.Act(OtherUsers::Member, true, "exclusive", true);
    EXPECT_NE(std::string::npos, member.find("exclusive 1")) << member;
    const std::string reader = folder.Act(OtherUsers::Reader, false, "exclusive", false);
    EXPECT_NE(std::string::npos, reader.find("exclusive 0")) << reader;
    EXPECT_NE(std::string::npos, reader.find("may only be read by this user")) << reader;
    EXPECT_NE(std::string::npos, reader.find("shared 1")) << reader;
  }
  // Another user's entry at the lock's name that this user may not use as
  // the lock: a file it may not open, a link (to a file elsewhere, or to
  // nothing) and a FIFO (one it may not open, and one it may read, which an
  // open that waited for a writer would hang on). It is replaced where the
  // folder lets this user do so, else its owner is named; a link is never
  // followed, so what it points at stays as it was.
  enum class TKind { File, Link, DanglingLink, Fifo };
  struct TPlanted {
    const char* Name;
    TKind Kind;
    mode_t Mode;
  };
  const TPlanted planted[] = {
      {"a 0600 file", TKind::File, 0600},
      {"a link to a file elsewhere", TKind::Link, 0},
      {"a link to nothing", TKind::DanglingLink, 0},
      {"a 0600 FIFO", TKind::Fifo, 0600},
      {"a FIFO the user may read", TKind::Fifo, 0644},
  };
  for (const TPlanted& entry : planted)
    for (const bool sticky : {false, true}) {
      SCOPED_TRACE(std::string(entry.Name) + (sticky ? " in a sticky folder" : " in a folder of the group"));
      TGroupFolder folder;
      if (sticky) {
        ASSERT_EQ(0, ::chmod(folder.Path.c_str(), 03775));
      }
      const std::string lockName = folder.Path + "/" + FolderLockFileName;
      // A file the member could write, and a name in a folder the member
      // may write: a link followed would open the one or make the other.
      const std::string elsewhere = folder.Dir.File("elsewhere.txt");
      WriteFileBytes(elsewhere, "not a lock");
      ASSERT_EQ(0, ::chown(elsewhere.c_str(), OtherUsers::Owner, OtherUsers::Group));
      ASSERT_EQ(0, ::chmod(elsewhere.c_str(), 0666));
      const std::string nothing = folder.Path + "/made-through-a-link";
      switch (entry.Kind) {
      case TKind::File:
        std::ofstream(lockName).close();
        ASSERT_EQ(0, ::chmod(lockName.c_str(), entry.Mode));
        break;
      case TKind::Link:
        ASSERT_EQ(0, ::symlink(elsewhere.c_str(), lockName.c_str()));
        break;
      case TKind::DanglingLink:
        ASSERT_EQ(0, ::symlink(nothing.c_str(), lockName.c_str()));
        break;
      case TKind::Fifo:
        ASSERT_EQ(0, ::mkfifo(lockName.c_str(), entry.Mode));
        ASSERT_EQ(0, ::chmod(lockName.c_str(), entry.Mode));
        break;
      }
      ASSERT_EQ(0, ::lchown(lockName.c_str(), OtherUsers::Owner, OtherUsers::Owner));
      struct stat before {};
      ASSERT_EQ(0, ::lstat(lockName.c_str(), &before));
      const std::string member = folder.Act(OtherUsers::Member, true, "exclusive", true);
      struct stat after {};
      ASSERT_EQ(0, ::lstat(lockName.c_str(), &after));
      if (sticky) {
        EXPECT_NE(std::string::npos, member.find("exclusive 0")) << member;
        const std::string owner = UserName(OtherUsers::Owner);
        EXPECT_NE(std::string::npos, member.find(entry.Kind == TKind::File ? " of " + owner + ":"
                                                                           : ", and " + owner + " made it"))
            << member;
        EXPECT_EQ(before.st_ino, after.st_ino) << "another user's entry in a sticky folder was replaced";
      } else {
        EXPECT_NE(std::string::npos, member.find("exclusive 1")) << member;
        EXPECT_TRUE(S_ISREG(after.st_mode)) << "the lock's name is not a plain file: " << after.st_mode;
        EXPECT_EQ(OtherUsers::Member, after.st_uid);
      }
      struct stat target {};
      ASSERT_EQ(0, ::stat(elsewhere.c_str(), &target));
      EXPECT_EQ("not a lock", ReadFileBytes(elsewhere));
      EXPECT_EQ(static_cast<mode_t>(S_IFREG | 0666), target.st_mode);
      EXPECT_EQ(OtherUsers::Owner, target.st_uid);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nothing)))
          << "a link at the lock's name was followed";
    }
}

// Where the file system takes no lock at all, the refusal says so and what
// the user can do.
TEST(FolderLockUsers, AFileSystemThatTakesNoLockIsTold) {
  const std::string why = OtherUsers::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TGroupFolder folder;
  ASSERT_EQ(0, ::setenv("QUORIN_NFS_NO_LOCKS", "1", 1));
  const std::string member = folder.Act(OtherUsers::Member, true, "exclusive", true);
  ::unsetenv("QUORIN_NFS_NO_LOCKS");
  EXPECT_NE(std::string::npos, member.find("exclusive 0")) << member;
  EXPECT_NE(std::string::npos, member.find("No locks available. The folder's file system refuses the lock"))
      << member;
}

// Readers that come and go so that one always holds the folder do not keep
// a writer out: once it waits, new readers wait for it, and it gets in when
// those present have ended.
TEST(FolderLockTest, AWaitingWriterGetsInWhileReadersComeAndGo) {
  TTempDir dir;
  const std::string folder = dir.Path().string();
  std::atomic<bool> stop = false;
  std::atomic<int> reads = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(7 * i));
      TFolderLock lock(folder);
      while (!stop) {
        if (!lock.Lock(false, 60)) continue;
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        lock.Unlock();
      }
    });
  while (reads < 8)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  TFolderLock writer(folder);
  const bool taken = writer.Lock(true, 20);
  stop = true;
  writer.Unlock();
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_TRUE(taken) << writer.Problem();
}

// A wait for the folder that gives up names who holds it: the process and
// its user, as the system lists them.
TEST(FolderLockUsers, AWaitThatGivesUpNamesTheHolder) {
  TTempDir dir;
  ::chmod(dir.Path().c_str(), 0777);
  const std::string folder = dir.Path().string();
  TFolderLock lock(folder);
  ASSERT_TRUE(lock.Opened());
  ::chmod(lock.Path().c_str(), 0666);
  const bool other = ::geteuid() == 0;
  TChildCommand holder;
  holder.Program = "flock";
  holder.Arguments = {"-x", lock.Path(), "sleep", "300"};
  holder.StdOut = holder.StdErr = "/dev/null";
  if (other) holder.RunAsUser = static_cast<int>(OtherUsers::Member);
  const pid_t pid = StartChild(holder);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const int looked = ::open(lock.Path().c_str(), O_RDONLY | O_CLOEXEC);
  while (LockHolders(looked).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(looked);
  const bool taken = lock.Lock(false, 0.2);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(taken);
  EXPECT_NE(std::string::npos, lock.Problem().find("(process " + std::to_string(pid) + " of " +
                                                   UserName(other ? OtherUsers::Member : ::geteuid()) + ")"))
      << lock.Problem();
}

// Runs of two users into one output folder where an exclusive lock needs a
// descriptor open for writing (the stand-in for NFS): a turn's file another
// user left that this user may not write is waited for while its run holds
// it, and replaced by this user's own once free; never taken as no turn.
TEST(FolderLockUsers, RunsOfTwoUsersTakeTurnsWhereLocksNeedWriting) {
  const std::string why = OtherUsers::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TGroupFolder folder;
  {
    // The owner's run holds the turn; its file (left as an older release
    // made it) the member may only read.
    TRunTurn owner;
    ASSERT_TRUE(owner.Take(folder.Path, TurnGUID, "owner", nullptr, nullptr));
    ASSERT_EQ(0, ::chown(TurnFile(folder.Path).c_str(), OtherUsers::Owner, OtherUsers::Group));
    ASSERT_EQ(0, ::chmod(TurnFile(folder.Path).c_str(), 0644));
    const std::string member = folder.Act(OtherUsers::Member, true, "turn", true);
    EXPECT_NE(std::string::npos, member.find("waited")) << member;
    EXPECT_NE(std::string::npos, member.find("taken 0")) << member;
    EXPECT_EQ(std::string::npos, member.find("no turn")) << member;
  }
  // A killed run's file, free: the member's run takes the turn in a file of
  // its own.
  std::ofstream(TurnFile(folder.Path)).close();
  ASSERT_EQ(0, ::chown(TurnFile(folder.Path).c_str(), OtherUsers::Owner, OtherUsers::Group));
  ASSERT_EQ(0, ::chmod(TurnFile(folder.Path).c_str(), 0644));
  const std::string member = folder.Act(OtherUsers::Member, true, "turn", true);
  EXPECT_NE(std::string::npos, member.find("taken 1 owner " + std::to_string(OtherUsers::Member))) << member;
  EXPECT_EQ(std::string::npos, member.find("no turn")) << member;
}

// A leftover of another user's save that a reader may not clear is told at
// the first read of the process, then left alone (not tried again at every
// read). The reader acts as nobody for the file system (setfsuid is per
// thread).
TEST(FolderLockUsers, ALeftoverThatCannotBeClearedIsToldOncePerProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user (nobody) needs root (CI runs as root)";
  TTempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const std::string folder = dir.File("repository");
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  const std::string leftover = folder + "/.quorin-save.00112233aabbccdd";
  std::filesystem::create_directory(leftover);
  std::ofstream(leftover + "/Audit List.kql") << "half written";
  std::vector<std::string> first, second;
  std::thread nobody([&] {
    ::setfsgid(65534);
    ::setfsuid(65534);
    ReadRepositoryFolder(
        folder, [] {}, &first);
    ReadRepositoryFolder(
        folder, [] {}, &second);
  });
  nobody.join();
  ASSERT_EQ(1U, first.size());
  EXPECT_NE(std::string::npos, first[0].find(leftover)) << first[0];
  EXPECT_NE(std::string::npos, first[0].find("of root")) << first[0];
  EXPECT_TRUE(second.empty()) << second[0];
  EXPECT_TRUE(std::filesystem::exists(leftover + "/Audit List.kql"));
}

// A run into a sticky folder that holds a result file of another user is
// told so before it starts; its own file, or none, is no refusal.
TEST(FolderLockUsers, ARunIsToldBeforeItStartsOfAnotherUsersFileInAStickyFolder) {
  const std::string why = OtherUsers::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TGroupFolder folder;
  ASSERT_EQ(0, ::chown(folder.Path.c_str(), 0, 0));
  ASSERT_EQ(0, ::chmod(folder.Path.c_str(), 01777));
  EXPECT_NE(std::string::npos, folder.Act(OtherUsers::Member, true, "sticky", false).find("refusal []"));
  const std::string result = folder.Path + "/result.kqd";
  std::ofstream(result).close();
  ASSERT_EQ(0, ::chmod(result.c_str(), 0666));
  for (const unsigned owner : {OtherUsers::Owner, OtherUsers::Member}) {
    ASSERT_EQ(0, ::chown(result.c_str(), owner, OtherUsers::Group));
    const std::string member = folder.Act(OtherUsers::Member, true, "sticky", false);
    if (owner == OtherUsers::Member) {
      EXPECT_NE(std::string::npos, member.find("refusal []")) << member;
    } else {
      EXPECT_NE(std::string::npos,
                member.find("refusal [Cannot write file " + result + ": it belongs to " + UserName(owner) +
                            ", and the folder " + folder.Path + " is sticky"))
          << member;
    }
  }
}

} // namespace
