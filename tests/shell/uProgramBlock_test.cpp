// quorin as a process: the automation switches are refused with a plain
// message by a program without an automation server; on the demo
// setup the program logs in from its command line, the password no longer
// shows in the process table, and SIGTERM closes the window the way Exit
// does (form state saved, exit status 0), also when the engine never
// returns from a detach, a statement or the login's attach.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/ksIniFiles.h"
#include "shell/uProgramBlock.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

std::string CommandLineOf(pid_t pid) {
  return ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
}

// The program's main window was shown within a minute: the error log says so
// (the start logs at the DEBUG level).
bool Shown(const std::string& log) {
  for (int i = 0; i < 600; ++i) {
    if (ReadFileBytes(log).find("Finished  ShowInterface") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The process ended within limit, its wait status in status; one still
// running is killed.
bool EndsWithin(pid_t pid, int& status, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

TEST(ProgramBlock, AutomationSwitchesAreRefusedPlainlyWithoutAnAutomationServer) {
  for (const char* word : {"/AUTOMATION", "-Embedding", "/RegServer", "/UNREGSERVER"}) {
    SCOPED_TRACE(word);
    std::string name = "quorin", argument = word;
    char* argv[] = {name.data(), argument.data(), nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(2, RunQuorinProgram(2, argv, TAutomationEntry{}));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("This program has no automation server: " +
                                                          AutomationSwitchText(FindAutomationSwitch({word})) +
                                                          " cannot be served"));
  }
}

TEST(ProgramBlock, StartsOnTheDemoHidesThePasswordAndEndsOnSigterm) {
  UsePrivateFirebirdLocks();
  TShellDemo demo;
  ASSERT_EQ("", demo.Problem);
  demo.UseFolders();
  const std::string log = demo.Layout.ProgramDir + "/Errorlog.log";
  const pid_t pid = StartProgram({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password, "DEBUG"},
                                 demo.Folder.File("err.txt"));
  ASSERT_TRUE(Shown(log)) << ReadFileBytes(demo.Folder.File("err.txt"));
  const std::string commandLine = CommandLineOf(pid);
  EXPECT_EQ(std::string::npos, commandLine.find(TDemoRunSetup::Password));
  EXPECT_NE(std::string::npos, commandLine.find(TDemoRunSetup::Login));
  kill(pid, SIGTERM);
  EXPECT_EQ(0, WaitExit(pid));
  EXPECT_EQ(0, TIniFile(demo.UserIniFile()).ReadInteger("SaveState", "WindowState", -1));
  EXPECT_NE(std::string::npos, ReadFileBytes(log).find("Passed initialise, creating forms"));
  // The password typed as an argument is still taken, with a warning.
  EXPECT_NE(std::string::npos, ReadFileBytes(log).find(PasswordArgumentWarning));
}

// An engine that never returns from detaching the program database (a
// library loaded into the program stands for it, as the embedded engine does
// on a file damaged by a kill): SIGTERM still ends the program, its form
// state saved, once the detach has been waited for a moment, and the error
// log says the detach was left.
TEST(ProgramBlock, EndsOnSigtermWhenTheEngineNeverDetachesTheProgramDatabase) {
  UsePrivateFirebirdLocks();
  TShellDemo demo;
  ASSERT_EQ("", demo.Problem);
  demo.UseFolders();
  const std::string log = demo.Layout.ProgramDir + "/Errorlog.log";
  const pid_t pid = StartProgram({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password, "DEBUG"},
                                 demo.Folder.File("err.txt"), {"LD_PRELOAD=" QUORIN_STUCK_DETACH_LIB});
  ASSERT_TRUE(Shown(log)) << ReadFileBytes(demo.Folder.File("err.txt"));
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(EndsWithin(pid, status, std::chrono::minutes(1))) << "still running a minute after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(0, TIniFile(demo.UserIniFile()).ReadInteger("SaveState", "WindowState", -1));
  EXPECT_NE(std::string::npos, ReadFileBytes(log).find("did not return from detaching a database"));
}

// An engine that stops returning from statements before SIGTERM comes (a
// library loaded into the program stands for it), so the session's closing
// job never ends: the shut-down gives up on it after its limit, and the
// program ends without waiting for the job, saying so in the error log and
// in its exit status.
TEST(ProgramBlock, EndsOnSigtermWhenAJobNeverReturnsFromTheEngine) {
  UsePrivateFirebirdLocks();
  TShellDemo demo;
  ASSERT_EQ("", demo.Problem);
  demo.UseFolders();
  const std::string log = demo.Layout.ProgramDir + "/Errorlog.log";
  const std::string stuck = demo.Folder.File("stuck");
  const pid_t pid =
      StartProgram({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password, "DEBUG"},
                   demo.Folder.File("err.txt"),
                   {"LD_PRELOAD=" QUORIN_STUCK_STATEMENTS_LIB, "QUORIN_TEST_STUCK_AFTER=" + stuck});
  ASSERT_TRUE(Shown(log)) << ReadFileBytes(demo.Folder.File("err.txt"));
  WriteFileBytes(stuck, "");
  kill(pid, SIGTERM);
  int status = 0;
  // The shut-down gives up after 15 s: a hang's bound ten times that and more.
  ASSERT_TRUE(EndsWithin(pid, status, std::chrono::minutes(5))) << "still running five minutes after SIGTERM";
  // The status says that the program gave up on the work.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == GaveUpExitStatus) << status;
  const std::string written = ReadFileBytes(log);
  EXPECT_NE(std::string::npos, written.find("windows or work still open are left")) << written;
  EXPECT_NE(std::string::npos, written.find("did not end; the program ends without waiting for it"))
      << written;
}

// An engine that never returns from the login's attach of the program
// database (a library loaded into the program stands for it, as an engine
// waits on a lock that a stopped process holds): SIGTERM ends the program
// within moments, the attach left to the engine, as the error log says.
TEST(ProgramBlock, EndsOnSigtermWhenTheEngineNeverReturnsFromTheLoginsAttach) {
  UsePrivateFirebirdLocks();
  TShellDemo demo;
  ASSERT_EQ("", demo.Problem);
  demo.UseFolders();
  const std::string log = demo.Layout.ProgramDir + "/Errorlog.log";
  const std::string stuck = demo.Folder.File("stuck");
  WriteFileBytes(stuck, "");
  const pid_t pid =
      StartProgram({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password, "DEBUG"},
                   demo.Folder.File("err.txt"),
                   {"LD_PRELOAD=" QUORIN_STUCK_STATEMENTS_LIB, "QUORIN_TEST_STUCK_ATTACH_AFTER=" + stuck});
  // The login's attach waits on the engine (the library marks the wait).
  bool waiting = false;
  for (int i = 0; i < 600 && !waiting; ++i) {
    waiting = std::filesystem::exists(stuck + ".waiting");
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(waiting) << ReadFileBytes(demo.Folder.File("err.txt"));
  kill(pid, SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_TRUE(EndsWithin(pid, status, std::chrono::minutes(1))) << "still running a minute after SIGTERM";
  // Before the shut-down would give up on the login's job (15 s): the attach
  // is left after about three seconds, the rest is the end of a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(14));
  const std::string written = ReadFileBytes(log);
  EXPECT_NE(std::string::npos, written.find("did not return from attaching")) << written;
  EXPECT_EQ(std::string::npos, written.find("Passed initialise")) << written;
}

// The password of QUORIN_PASSWORD logs in a start with the data name and
// the login only, and no warning is logged.
TEST(ProgramBlock, LogsInWithThePasswordOfTheEnvironmentWithoutAWarning) {
  UsePrivateFirebirdLocks();
  TShellDemo demo;
  ASSERT_EQ("", demo.Problem);
  demo.UseFolders();
  const std::string log = demo.Layout.ProgramDir + "/Errorlog.log";
  // The switch words count as arguments: the logging settings set the level.
  TIniFile(demo.Layout.ConfigDir + "/KestrinLogging.ini").WriteInteger("Logging", "Level", 4);
  setenv(ProgramPasswordVariable, TDemoRunSetup::Password, 1);
  const pid_t pid = StartProgram({DemoSQLiteDataName, TDemoRunSetup::Login}, demo.Folder.File("err.txt"));
  unsetenv(ProgramPasswordVariable);
  ASSERT_TRUE(Shown(log)) << ReadFileBytes(demo.Folder.File("err.txt"));
  kill(pid, SIGTERM);
  EXPECT_EQ(0, WaitExit(pid));
  EXPECT_EQ(std::string::npos, ReadFileBytes(log).find(PasswordArgumentWarning));
}

// The names of every window on the X display, as xwininfo lists them.
std::string WindowNames(const std::string& display) {
  std::string names;
  FILE* pipe = popen(("xwininfo -display " + display + " -root -tree 2>&1").c_str(), "r");
  if (!pipe) return names;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    names.append(buffer, got);
  pclose(pipe);
  return names;
}

// On a real X display the window manager shows the main window's title as
// the platform gives it: the program is named once, by the caption.
TEST(ProgramBlock, TheWindowTitleOnADisplayNamesTheProgramOnce) {
  UsePrivateFirebirdLocks();
  TShellDemo demo;
  ASSERT_EQ("", demo.Problem);
  demo.UseFolders();
  // An X server of the test's own, which writes its display number to the pipe.
  int numberPipe[2];
  ASSERT_EQ(0, pipe(numberPipe));
  TChildCommand xServer;
  xServer.Program = "Xvfb";
  xServer.Arguments = {"-displayfd",  std::to_string(numberPipe[1]), "-nolisten", "tcp", "-screen", "0",
                       "1280x1024x24"};
  xServer.StdIn.clear();
  xServer.StdErr = "/dev/null";
  xServer.Close = {numberPipe[0]};
  const pid_t server = StartChild(xServer);
  close(numberPipe[1]);
  std::string number;
  char c = 0;
  while (read(numberPipe[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(numberPipe[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;

  const std::string log = demo.Layout.ProgramDir + "/Errorlog.log";
  TChildCommand program;
  program.Program = QUORIN_EXE;
  program.Arguments = {DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password, "DEBUG"};
  program.Set = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "ASAN_OPTIONS=detect_leaks=0"};
  program.StdIn.clear();
  program.StdErr = demo.Folder.File("err.txt");
  const pid_t pid = StartChild(program);
  const bool shown = Shown(log);
  const std::string names = WindowNames(display);
  kill(pid, SIGTERM);
  WaitExit(pid);
  kill(server, SIGTERM);
  WaitExit(server);
  ASSERT_TRUE(shown) << ReadFileBytes(demo.Folder.File("err.txt"));
  const std::size_t at = names.find("\"Kestrin Quorin - ");
  ASSERT_NE(std::string::npos, at) << names;
  const std::string title = names.substr(at + 1, names.find('"', at + 1) - at - 1);
  EXPECT_EQ(std::string::npos, title.find("Kestrin Quorin", 1)) << title;
}

// Every file and folder under the folder, as paths relative to it.
std::set<std::string> Entries(const std::filesystem::path& folder) {
  std::set<std::string> entries;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::end(it); it.increment(error))
    entries.insert(std::filesystem::relative(it->path(), folder).string());
  return entries;
}

// A mistyped setup folder or data name: the program says which, on standard
// error and in a box (which SIGTERM closes), and ends having made nothing.
TEST(ProgramBlock, AMistypedFolderOrDataNameIsToldAndNothingIsMade) {
  TTempDir folder, errors;
  const TDemoLayout layout(folder.File("demo"));
  WriteDemoSettings(layout);
  const TDemoLayout mistyped(folder.File("demo-typo"));
  struct TCase {
    const char* Name;
    std::string ProgramDir;
    std::vector<std::string> Args;
    std::string Told;
  };
  const TCase cases[] = {
      {"program folder",
       mistyped.ProgramDir,
       {},
       "The program-data folder " + mistyped.ProgramDir + "/ that QUORIN_PROGRAM_DIR names does not exist"},
      {"data name",
       layout.ProgramDir,
       {"DemoPractise", TDemoRunSetup::Login, TDemoRunSetup::Password},
       "There is no data name DemoPractise: DemoPractise.INI is not in " + layout.IniDir + "/"},
  };
  setenv("QUORIN_CONFIG_DIR", layout.ConfigDir.c_str(), 1);
  std::filesystem::permissions(errors.Path(), std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", errors.Path().c_str(), 1);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    setenv("QUORIN_PROGRAM_DIR", c.ProgramDir.c_str(), 1);
    const std::set<std::string> before = Entries(folder.Path());
    const std::string err = errors.File(std::string(c.Name) + ".txt");
    const pid_t pid = StartProgram(c.Args, err);
    // The toolkit may note things of its own on standard error too.
    std::size_t at = std::string::npos;
    for (int i = 0; i < 600 && at == std::string::npos; ++i) {
      at = ReadFileBytes(err).find("quorin: ");
      if (at == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(1, WaitExit(pid));
    const std::string said = ReadFileBytes(err);
    const std::string line = at == std::string::npos ? said : said.substr(at, said.find('\n', at) + 1 - at);
    EXPECT_EQ("quorin: " + c.Told + "\n", line) << said;
    EXPECT_EQ(before, Entries(folder.Path()));
  }
}

} // namespace
