/*
 * Exercises TKestrinLog through the bytes it leaves on disk: a test configures a log with
 * InitLogging, writes to it directly or through a TDataModuleLogging session, then reads the files
 * back. The fixture points the configuration, program and runtime folders into one temporary
 * folder through environment variables, which have to be set before a log is initialised. With the
 * clock fixed, the time stamp is a constant and whole files can be compared. Messages logged
 * before initialisation are dropped, and a second initialisation changes nothing.
 */
#include "foundation/ksKestrinLog.h"

#include "foundation/ksIniFiles.h"
#include "foundation/ksSysUtils.h"
#include "tests/support/FixedClock.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string Stamp = "13/12/2026 10:05:00";
// The start line has a bare colon after the stamp, while a message has a colon and a blank, so the
// two kinds of line can be told apart.
const std::string Started = Stamp + ":Log Started\r\n";

// Every folder the log uses points into a private temporary folder, and the
// clock stands still.
class KestrinLogTest : public ::testing::Test {
protected:
  TFixedClock Clock{TDateTime(EncodeDate(2026, 12, 13) + EncodeTime(10, 5, 0, 0))};

  void SetUp() override {
    setenv("QUORIN_CONFIG_DIR", FTemp.File("config").c_str(), 1);
    setenv("QUORIN_PROGRAM_DIR", FTemp.File("program").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", FTemp.File("run").c_str(), 1);
    // Only the configuration folder is made in advance. The program and runtime folders are left
    // for the log to create when it needs them.
    fs::create_directories(FTemp.File("config"));
  }

  std::string LogFile() const { return FTemp.File("program/Errorlog.log"); }
  std::string IniFile() const { return FTemp.File("config/KestrinLogging.ini"); }
  // A maximum of 0 means the log is not rotated, so tests that pass none find their lines in one
  // file.
  void Init(TKestrinLog& log, int maxLogSize = 0, bool startNew = false) {
    log.InitLogging("KsVexaQuorin.exe", FTemp.File("program/Errorlog.log"), "", "", startNew, "", maxLogSize,
                    0, false);
  }

  TTempDir FTemp;
};

} // namespace

TEST_F(KestrinLogTest, MissingIniIsCreatedAndTheLogStarts) {
  TKestrinLog log;
  log.Log("before initialisation", 1, 1); // ignored
  // The .txt extension is replaced: the log opened is Errorlog.log, in a folder that InitLogging
  // has to create as well.
  log.InitLogging("KsVexaQuorin.exe", FTemp.File("program/Errorlog.txt"), "", "", false, "", 0, 0, false);

  EXPECT_TRUE(log.Initialised());
  EXPECT_EQ(LogFile(), log.ErrorLogFile());
  EXPECT_EQ(2, log.Level());
  TIniFile ini(IniFile());
  EXPECT_EQ(2, ini.ReadInteger("Logging", "Level", -1));
  EXPECT_TRUE(ini.ValueExists("Logging", "TCP"));
  EXPECT_TRUE(ini.ValueExists("Logging", "HTTP"));
  EXPECT_EQ(Started, ReadFileBytes(LogFile()));

  // A second configuration is ignored.
  log.InitLogging("Other", FTemp.File("other/x.log"), "", "", true, "", 0, 0, false);
  EXPECT_EQ(LogFile(), log.ErrorLogFile());
  EXPECT_FALSE(fs::exists(FTemp.File("other")));
}

// The start line is written only when the file is created or started anew, so reopening an
// existing log leaves its bytes as they were.
TEST_F(KestrinLogTest, ExistingLogIsKeptUnlessStartedNew) {
  fs::create_directories(FTemp.File("program"));
  WriteFileBytes(LogFile(), "old line\r\n");
  {
    TKestrinLog log;
    Init(log);
    EXPECT_EQ("old line\r\n", ReadFileBytes(LogFile()));
  }
  TKestrinLog log;
  Init(log, 0, true);
  EXPECT_EQ(Started, ReadFileBytes(LogFile()));
}

// The application's own section counts only when its AppSpecificLogging is true; otherwise
// [Logging] decides. Section names match without regard to case. A missing or unreadable Level
// falls back to 2, so the sixth row gives 2 although its section is switched on.
TEST_F(KestrinLogTest, LevelComesFromTheLoggingOrTheApplicationSection) {
  struct Case {
    const char* Ini;
    int Level;
  };
  const Case cases[] = {
      {"[Logging]\r\nLevel=3\r\n", 3},
      {"[Logging]\r\nLevel=4\r\n[KsVexaQuorin.exe]\r\nLevel=1\r\n", 4},
      {"[Logging]\r\nLevel=4\r\n[KsVexaQuorin.exe]\r\nAppSpecificLogging=true\r\nLevel=1\r\n", 1},
      {"[Logging]\r\nLevel=4\r\n[ksvexaquorin.EXE]\r\nAppSpecificLogging=1\r\nLevel=3\r\n", 3},
      {"[Logging]\r\nLevel=4\r\n[KsVexaQuorin.exe]\r\nAppSpecificLogging=false\r\nLevel=1\r\n", 4},
      {"[KsVexaQuorin.exe]\r\nAppSpecificLogging=TRUE\r\n", 2},
      {"[Logging]\r\nLevel=x\r\n", 2},
  };
  for (const Case& c : cases) {
    WriteFileBytes(IniFile(), c.Ini);
    TKestrinLog log;
    // Init must overwrite a level set earlier, so a result of 2 cannot be a value left over from
    // before.
    log.SetLevel(4);
    Init(log);
    EXPECT_EQ(c.Level, log.Level()) << c.Ini;
  }
}

// At the default level 2 the third argument decides: 1 and 2 are written, 3 and 4 are dropped. The
// second argument leaves no trace in the output.
TEST_F(KestrinLogTest, OnlyMessagesAtOrBelowTheLevelAreWritten) {
  TKestrinLog log;
  Init(log);
  log.Log("error", 5, 1);
  log.Log("warning", 2, 2, "with detail");
  log.Log("information", 3, 3);
  log.Log("trace", 4, 4);
  // Message text is written as it stands. Using it as a format string would read arguments that
  // were not passed.
  log.Log("100% of 5%s %d", 7, 1);
  log.LogInt("count", 1, 2, -42);
  log.LogStrings("lines", 1, 1, {"select *", "from T"});
  log.LogStrings("hidden", 1, 3, {"x"});
  log.LogSQL("sql", {"select 1"});
  log.SetTimeStamps(false);
  log.Log("no stamp", 1, 1);

  const std::string p = Stamp + ": ";
  EXPECT_EQ(Started + p + "error\r\n" + p + "warning: with detail\r\n" + p + "100% of 5%s %d\r\n" + p +
                "count: -42\r\n" + p + "lines: select *\r\nfrom T\r\n" + "no stamp\r\n",
            ReadFileBytes(LogFile()));
}

// The session remembers the last level it was given and passes a new one on only if it differs.
// Going from 0 to 4 reaches the log, repeating 4 after the INI set the log to 2 does not, and 3
// gets through again.
TEST_F(KestrinLogTest, SessionLevelReachesTheLogOnlyWhenItChanges) {
  TKestrinLog log;
  TDataModuleLogging session(log);
  EXPECT_EQ(0, session.LogLevel());
  session.SetLogLevel(4); // DEBUG on the command line, before the INI is read
  EXPECT_EQ(4, log.Level());
  Init(log); // the INI's level applies to the log
  EXPECT_EQ(2, log.Level());
  session.SetLogLevel(4);
  EXPECT_EQ(2, log.Level());
  EXPECT_EQ(4, session.LogLevel());
  session.SetLogLevel(3);
  EXPECT_EQ(3, log.Level());

  session.Log("through the session", 9, 3, "d");
  session.LogStrings("strings", 9, 4, {"hidden"});
  EXPECT_EQ(Started + Stamp + ": through the session: d\r\n", ReadFileBytes(LogFile()));
}

TEST_F(KestrinLogTest, LogGrownPastItsMaximumMovesToTheFirstFreeSuffix) {
  fs::create_directories(FTemp.File("program"));
  WriteFileBytes(FTemp.File("program/Errorlog.0"), "older");
  TKestrinLog log;
  // The start line takes 33 bytes and each message 63: 19 for the stamp, 2 for the separator, 40
  // of text and 2 for the line end. The log therefore holds 96 bytes after the first message and
  // 159 after the second.
  Init(log, 100);
  const std::string line = std::string(40, 'a');
  log.Log(line, 1, 1); // 42 + 43 bytes: under the maximum
  EXPECT_FALSE(fs::exists(FTemp.File("program/Errorlog.1")));
  log.Log(line, 1, 1); // past it
  const std::string p = Stamp + ": ";
  EXPECT_EQ(Started + p + line + "\r\n" + p + line + "\r\n", ReadFileBytes(FTemp.File("program/Errorlog.1")));
  EXPECT_EQ("older", ReadFileBytes(FTemp.File("program/Errorlog.0")));
  // The move happens within the call that passed the maximum, so the fresh log with its start line
  // exists before the next message arrives.
  EXPECT_EQ(Started, ReadFileBytes(LogFile()));
  log.Log("next", 1, 1);
  EXPECT_EQ(Started + p + "next\r\n", ReadFileBytes(LogFile()));
}

// A message is appended only to a file that exists. A missing log is neither recreated nor
// reported to the fallback file.
TEST_F(KestrinLogTest, DeletedLogStaysGoneUntilTheNextStart) {
  TKestrinLog log;
  Init(log);
  fs::remove(LogFile());
  log.Log("lost", 1, 1);
  EXPECT_FALSE(fs::exists(LogFile()));
  EXPECT_FALSE(fs::exists(FTemp.File("run/quorin/KestrinLogging.log")));
}

TEST_F(KestrinLogTest, UnusableLogNeverRaises) {
  // A file where the log's folder should be: nothing can be created.
  WriteFileBytes(FTemp.File("blocker"), "");
  TKestrinLog log;
  EXPECT_NO_THROW(
      log.InitLogging("App", FTemp.File("blocker/logs/Errorlog.log"), "", "", true, "", 10, 0, false));
  EXPECT_TRUE(log.Initialised());
  EXPECT_NO_THROW(log.Log("message", 1, 1, "detail"));
  EXPECT_NO_THROW(log.LogStrings("message", 1, 1, {"a"}));

  // A log that exists but cannot be appended to: the error goes to the
  // fallback file in the user's private runtime folder.
  fs::create_directories(FTemp.File("program/Errorlog.log"));
  // A folder bearing the log's name exists but cannot be opened for appending, which forces the
  // error path.
  TKestrinLog blocked;
  Init(blocked);
  EXPECT_NO_THROW(blocked.Log("message", 1, 1));
  const std::string fallback = FTemp.File("run/quorin/KestrinLogging.log");
  const std::string text = ReadFileBytes(fallback);
  EXPECT_EQ(0u, text.find(Stamp + ":Error with file: " + LogFile() + " ")) << text;
  struct stat st {};
  ASSERT_EQ(0, stat(FTemp.File("run/quorin").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ASSERT_EQ(0, stat(fallback.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // A link planted in place of the fallback file is never followed.
  fs::remove(fallback);
  WriteFileBytes(FTemp.File("victim"), "keep");
  fs::create_symlink(FTemp.File("victim"), fallback);
  EXPECT_NO_THROW(blocked.Log("again", 1, 1));
  EXPECT_EQ("keep", ReadFileBytes(FTemp.File("victim")));
}

TEST_F(KestrinLogTest, LinesOfTwoThreadsNeverInterleave) {
  TKestrinLog log;
  // Each line takes 323 bytes, so a log passes 20000 at its 62nd line. The 800 lines cause 12
  // moves, which puts rotation under contention as well as plain writing.
  Init(log, 20000);
  const int count = 400;
  const std::string a(300, 'a'), b(300, 'b');
  std::thread worker([&] {
    for (int i = 0; i < count; ++i)
      log.Log(b, 4, 1);
  });
  for (int i = 0; i < count; ++i)
    log.Log(a, 4, 1);
  // The files may be read only after the join, or lines still on their way would be missed. The
  // worker also uses the locals above by reference.
  worker.join();

  // Gather the current log and every rotated part.
  int seenA = 0, seenB = 0;
  for (const auto& entry : fs::directory_iterator(FTemp.File("program"))) {
    std::istringstream in(ReadFileBytes(entry.path().string()));
    std::string line;
    while (std::getline(in, line)) {
      ASSERT_FALSE(line.empty());
      // getline drops the line feed and keeps the carriage return, so a line without one at its
      // end was torn.
      ASSERT_EQ('\r', line.back());
      line.pop_back();
      if (line == Stamp + ":Log Started") continue;
      if (line == Stamp + ": " + a)
        ++seenA;
      else if (line == Stamp + ": " + b)
        ++seenB;
      else
        FAIL() << "mixed line: " << line.substr(0, 80);
    }
  }
  EXPECT_EQ(count, seenA);
  EXPECT_EQ(count, seenB);
}

TEST_F(KestrinLogTest, UnwritableIniLeavesTheTextLogWorking) {
  WriteFileBytes(FTemp.File("blocker"), "");
  // A regular file cannot hold a folder, so no INI can be created and the built-in level 2
  // applies. This replaces the value from SetUp and has to come before Init.
  setenv("QUORIN_CONFIG_DIR", FTemp.File("blocker/config").c_str(), 1);
  TKestrinLog log;
  EXPECT_NO_THROW(Init(log));
  EXPECT_EQ(2, log.Level());
  log.Log("still written", 1, 2);
  EXPECT_EQ(Started + Stamp + ": still written\r\n", ReadFileBytes(LogFile()));
}
