// quorin-run as a child process on a demo setup whose Firebird program
// database went wrong: a population build set aside as damaged is left as it
// is by every later run, each of which tells on standard error and in the
// error log that the file needs repair and ends as usual; and a run whose
// engine never returns from detaching the program database (a library
// loaded into it stands for such an engine) still ends, on SIGTERM within
// moments and without one once the detach limit has passed, keeping what it
// wrote.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "engine/uPopulations.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uSQLDM.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/DemoRunSupport.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

const char* const Report = "Practice indicators";

struct TChild {
  pid_t Pid = -1;
  std::string OutFile;
  std::string ErrFile;
};

// quorin-run with the arguments, its output and errors into files of folder;
// with preload, that library loaded into it.
TChild StartRun(const TTempDir& folder, const std::vector<std::string>& arguments,
                const std::string& preload = "") {
  TChild child{-1, folder.File("out.txt"), folder.File("err.txt")};
  TChildCommand command;
  command.Program = QUORIN_RUN_EXE;
  command.Arguments = arguments;
  command.StdOut = child.OutFile;
  command.StdErr = child.ErrFile;
  command.Set = {"ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                 std::string("QUORIN_PASSWORD=") + TDemoRunSetup::Password};
  if (!preload.empty()) command.Set.push_back("LD_PRELOAD=" + preload);
  child.Pid = StartChild(command);
  return child;
}

// The child's exit status once it has ended within limit; -1 (the child
// killed) when it has not.
int WaitEnd(pid_t pid, std::chrono::seconds limit) {
  const TClock::time_point end = TClock::now() + limit;
  int status = 0;
  while (TClock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

std::string ErrorLog(const TDemoRunSetup& setup) {
  return ReadFileBytes(setup.Layout.ProgramDir + "/Errorlog.log");
}

} // namespace

// A build the engine reported damaged is set aside with the time its file
// was made (here on a sound table, as the purge marks one): a drop of such a
// table can leave the engine unable ever to detach, so no later run tries it;
// each tells of the repair and ends.
TEST(RunnerEnd, ABuildSetAsideAsDamagedIsLeftAndToldAtEveryRun) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  std::string table;
  {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    TPopulation build;
    build.SetPopulationName("Damaged");
    build.OwnerGUID = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    build.Definition = "ID INTEGER";
    ASSERT_TRUE(build.Register());
    table = build.GetTableName();
    ASSERT_TRUE(session.DataModule().ExecSQL(
        "UPDATE KSPOPULATIONS SET POPULATIONNAME = NULL, DELWITHSESSION = 'N', OWNERSESSION = "
        "'{99999999-8888-7777-6666-000000000009}', CREATEDATE = (SELECT MON$CREATION_DATE FROM MON$DATABASE) "
        "WHERE POPULATIONID = " +
        IntToStr(build.PopulationID)));
  }
  const std::string told = "Population table " + table + " cannot be dropped";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TTempDir output;
    const TChild child = StartRun(output, {DemoSQLiteDataName, TDemoRunSetup::Login, Report});
    EXPECT_EQ(0, WaitEnd(child.Pid, std::chrono::seconds(120))) << ReadFileBytes(child.ErrFile);
    const std::string errors = ReadFileBytes(child.ErrFile);
    EXPECT_NE(std::string::npos, errors.find(told)) << errors;
    EXPECT_NE(std::string::npos, errors.find("The program database needs repair")) << errors;
    EXPECT_NE(std::string::npos, errors.find("gbak -b -skip_data " + table + " ")) << errors;
    EXPECT_NE(std::string::npos, ReadFileBytes(child.OutFile).find("Result file: ")) << errors;
    EXPECT_EQ(static_cast<std::size_t>(run), Occurrences(ErrorLog(setup), told)) << ErrorLog(setup);
  }
  TToolSession session;
  session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  EXPECT_TRUE(session.DataModule().TableExists(table));
}

// The engine never returns from detaching the program database once the run
// has written its result file: SIGTERM ends the tool within moments, and with
// no signal the detach limit does; the result file stays and both the
// terminal and the error log say what happened.
TEST(RunnerEnd, ARunWhoseProgramDatabaseNeverDetachesStillEnds) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  struct TCase {
    const char* Name;
    bool Signal;
    std::chrono::seconds Within;
  };
  const TCase cases[] = {
      {"on SIGTERM", true, std::chrono::seconds(10)},
      {"past the detach limit", false, std::chrono::seconds(60)},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Name);
    TTempDir output;
    const std::size_t logStart = ErrorLog(setup).size();
    const TChild child =
        StartRun(output, {DemoSQLiteDataName, TDemoRunSetup::Login, Report}, QUORIN_STUCK_DETACH_LIB);
    bool written = false;
    for (const TClock::time_point end = TClock::now() + std::chrono::seconds(120);
         !written && TClock::now() < end;) {
      written = ReadFileBytes(child.OutFile).find("Result file: ") != std::string::npos;
      if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(written) << ReadFileBytes(child.ErrFile);
    // The tool is in the detach by now.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(0, waitpid(child.Pid, nullptr, WNOHANG)) << "the tool ended before the detach";
    if (entry.Signal) kill(child.Pid, SIGTERM);
    EXPECT_EQ(0, WaitEnd(child.Pid, entry.Within)) << ReadFileBytes(child.ErrFile);
    const std::string errors = ReadFileBytes(child.ErrFile);
    EXPECT_NE(std::string::npos, errors.find("did not finish closing a database")) << errors;
    EXPECT_NE(std::string::npos,
              ErrorLog(setup).substr(logStart).find("did not return from detaching a database"));
    const std::string out = ReadFileBytes(child.OutFile);
    const std::size_t path = out.find("Result file: ");
    ASSERT_NE(std::string::npos, path);
    const std::string file = Trim(out.substr(path + 13, out.find('\n', path) - path - 13));
    EXPECT_TRUE(fs::exists(file)) << file;
  }
}
