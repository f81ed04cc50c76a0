// quorin as a process: the automation switches are refused with a plain
// message by a program without an automation server; on the demo
// setup the program logs in from its command line, the password no longer
// shows in the process table, and SIGTERM closes the window the way Exit
// does (form state saved, exit status 0).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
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
  // Shown once the log says so (the start logs at the DEBUG level).
  bool shown = false;
  for (int i = 0; i < 600 && !shown; ++i) {
    shown = ReadFileBytes(log).find("Finished  ShowInterface") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(shown) << ReadFileBytes(demo.Folder.File("err.txt"));
  const std::string commandLine = CommandLineOf(pid);
  EXPECT_EQ(std::string::npos, commandLine.find(TDemoRunSetup::Password));
  EXPECT_NE(std::string::npos, commandLine.find(TDemoRunSetup::Login));
  kill(pid, SIGTERM);
  EXPECT_EQ(0, WaitExit(pid));
  EXPECT_EQ(0, TIniFile(demo.UserIniFile()).ReadInteger("SaveState", "WindowState", -1));
  EXPECT_NE(std::string::npos, ReadFileBytes(log).find("Passed initialise, creating forms"));
}

} // namespace
