// quorin-run as a child process on a demo setup whose Firebird program
// database went wrong: a population build set aside as damaged is left as it
// is by every later run, each of which tells on standard error and in the
// error log that the file needs repair and ends as usual; and a run whose
// engine never returns from detaching the program database (a library
// loaded into it stands for such an engine) still ends, on SIGTERM within
// moments and without one once the detach limit has passed, keeping what it
// wrote. A login the engine never returns from ends on SIGTERM, and so does
// quorin-demogen, which also ends past the detach limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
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

// The program (quorin-run by default) with the arguments, its output and
// errors into files of folder; with preload, that library loaded into it,
// with the variables of more.
TChild StartRun(const TTempDir& folder, const std::vector<std::string>& arguments,
                const std::string& preload = "", const std::vector<std::string>& more = {},
                const char* program = QUORIN_RUN_EXE) {
  TChild child{-1, folder.File("out.txt"), folder.File("err.txt")};
  TChildCommand command;
  command.Program = program;
  command.Arguments = arguments;
  command.StdOut = child.OutFile;
  command.StdErr = child.ErrFile;
  command.Set = {"ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                 std::string("QUORIN_PASSWORD=") + TDemoRunSetup::Password};
  if (!preload.empty()) command.Set.push_back("LD_PRELOAD=" + preload);
  command.Set.insert(command.Set.end(), more.begin(), more.end());
  child.Pid = StartChild(command);
  return child;
}

// True once the engine call armed by the file armed has begun to wait for
// ever in the child (the loaded library makes the file's ".waiting"), within
// a minute.
bool WaitsOnTheEngine(const std::string& armed) {
  const TClock::time_point end = TClock::now() + std::chrono::minutes(1);
  while (!fs::exists(armed + ".waiting") && TClock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(armed + ".waiting");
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

// A run whose output (standard output and error) comes through a pipe,
// read as it comes, with the moment each line arrived.
class TPipedRun {
public:
  explicit TPipedRun(const std::vector<std::string>& arguments) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    TChildCommand command;
    command.Program = QUORIN_RUN_EXE;
    command.Arguments = arguments;
    command.Set = {"ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                   std::string("QUORIN_PASSWORD=") + TDemoRunSetup::Password};
    command.StdOutFd = command.StdErrFd = ends[1];
    command.Close = {ends[0]};
    Pid = StartChild(command);
    close(ends[1]);
    FFd = ends[0];
  }
  ~TPipedRun() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    if (FFd >= 0) close(FFd);
  }
  TPipedRun(const TPipedRun&) = delete;
  TPipedRun& operator=(const TPipedRun&) = delete;

  // Reads until a line starts with prefix, within two minutes: when it
  // came, or nothing when the output ended first.
  std::optional<TClock::time_point> ReadUntil(const std::string& prefix) {
    const TClock::time_point end = TClock::now() + std::chrono::minutes(2);
    for (;;) {
      if (Output.rfind(prefix, 0) == 0 || Output.find("\n" + prefix) != std::string::npos) return FLast;
      if (TClock::now() >= end) return std::nullopt;
      pollfd entry{FFd, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t count = read(FFd, buffer, sizeof buffer);
      if (count <= 0) return std::nullopt;
      FLast = TClock::now();
      Output.append(buffer, static_cast<std::size_t>(count));
    }
  }
  // Kills it and reads what it wrote.
  void Kill() {
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
    ReadUntil("\x01");
  }

  pid_t Pid = -1;
  std::string Output;

private:
  int FFd = -1;
  TClock::time_point FLast;
};

// A host database that the engine does not open, telling no reason (a
// client that gives no error's text): the failure still names the database,
// and never ends with an empty line.
TEST(RunnerEnd, AHostTheEngineDoesNotOpenWithoutAReasonIsNamed) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string ini = setup.Layout.HostIniFile(DemoFirebirdDataName);
  std::string settings = ReadFileBytes(ini);
  const std::size_t at = settings.find("DemoPractice.fdb");
  ASSERT_NE(std::string::npos, at) << settings;
  settings.replace(at, std::string("DemoPractice.fdb").size(), "Missing.fdb");
  WriteFileBytes(ini, settings);
  TTempDir output;
  const TChild child = StartRun(output, {"--list", DemoFirebirdDataName, TDemoRunSetup::Login},
                                QUORIN_STUCK_STATEMENTS_LIB, {"QUORIN_TEST_SILENT_ERRORS=1"});
  EXPECT_EQ(1, WaitEnd(child.Pid, std::chrono::seconds(120))) << ReadFileBytes(child.ErrFile);
  const std::string errors = ReadFileBytes(child.ErrFile);
  EXPECT_NE(std::string::npos, errors.find("Unable to connect to IB Host data : ")) << errors;
  EXPECT_NE(std::string::npos, errors.find("The database engine did not open ")) << errors;
  EXPECT_NE(std::string::npos, errors.find("Missing.fdb and gave no reason")) << errors;
}

// kill -9 of a run on the embedded engine at each step of its first
// statement, which makes a temporary table (10 ms steps, finer when the
// statement takes less than 100 ms; at most 11): the next run completes, and its own new
// tables are usable (a kill during the table's commit left the engine's
// pages of the table's relation id for the next table made).
TEST(RunnerEnd, TheRunAfterAKillInTheFirstStatementCompletes) {
  if (FirebirdTestsUseServer()) GTEST_SKIP() << "the embedded engine's own pages";
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::vector<std::string> arguments{DemoFirebirdDataName, TDemoRunSetup::Login, "Diabetes register"};
  auto runsThrough = [&arguments] {
    TTempDir output;
    const TChild next = StartRun(output, arguments);
    EXPECT_EQ(0, WaitEnd(next.Pid, std::chrono::seconds(120))) << ReadFileBytes(next.ErrFile);
    EXPECT_NE(std::string::npos, ReadFileBytes(next.OutFile).find("Result file: "))
        << ReadFileBytes(next.OutFile) << ReadFileBytes(next.ErrFile);
  };
  // How long the first statement takes here.
  TClock::duration length;
  {
    TPipedRun run(arguments);
    const auto first = run.ReadUntil("[1/");
    const auto second = run.ReadUntil("[2/");
    ASSERT_TRUE(first && second) << run.Output;
    length = *second - *first;
    ASSERT_TRUE(run.ReadUntil("Result file: ")) << run.Output;
  }
  const TClock::duration step =
      std::clamp<TClock::duration>(length / 10, std::chrono::milliseconds(1), std::chrono::milliseconds(10));
  // At most 11 kills, from the statement's start (a loaded machine's slow
  // statement is swept as far as they reach).
  int kills = 0;
  for (TClock::duration at{}; at <= length + step && kills < 11; at += step, ++kills) {
    SCOPED_TRACE("killed " +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at).count()) +
                 " ms into statement 1");
    {
      TPipedRun killed(arguments);
      ASSERT_TRUE(killed.ReadUntil("[1/")) << killed.Output;
      std::this_thread::sleep_for(at);
      killed.Kill();
    }
    runsThrough();
    if (HasFailure()) break;
  }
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
      // Bounds for a hang: ten times the quiet time in the sanitizer build
      // (moments on SIGTERM, the 20 s limit without).
      {"on SIGTERM", true, std::chrono::seconds(30)},
      {"past the detach limit", false, std::chrono::seconds(300)},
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

// The engine never returns from the login's attach of the program database,
// or from its statements (a library loaded into the tool stands for an
// engine waiting on a lock that a stopped process holds): SIGTERM still ends
// the tool within moments, as an interrupt before the run, and the error log
// says what was left to the engine.
TEST(RunnerEnd, ALoginTheEngineNeverReturnsFromEndsOnSigterm) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  struct TCase {
    const char* Name;
    const char* Variable;
    const char* Logged;
    // The attach left to the engine ends the login, and the tool with
    // SIGTERM's status; a statement never returning ends the tool as if the
    // signal had killed it.
    int Status;
    // The Firebird client's shutdown thread asks the program before the
    // program's own handler has seen the signal.
    bool ShutdownAskedFirst;
  };
  const TCase cases[] = {
      {"attach", "QUORIN_TEST_STUCK_ATTACH_AFTER", "did not return from attaching ", 128 + SIGTERM, false},
      {"statement", "QUORIN_TEST_STUCK_AFTER",
       "Ending on a signal: the database engine did not return within", 128 + SIGTERM, false},
      {"statement, the client's shutdown asked first", "QUORIN_TEST_STUCK_AFTER",
       "Ending on a signal: the database engine did not return within", 128 + SIGTERM, true},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Name);
    TTempDir output;
    const std::string armed = output.File("stuck");
    WriteFileBytes(armed, "");
    const std::size_t logStart = ErrorLog(setup).size();
    std::vector<std::string> variables = {std::string(entry.Variable) + "=" + armed};
    if (entry.ShutdownAskedFirst) variables.push_back("QUORIN_TEST_SHUTDOWN_ASKED_FIRST=1");
    const TChild child = StartRun(output, {DemoFirebirdDataName, TDemoRunSetup::Login, Report},
                                  QUORIN_STUCK_STATEMENTS_LIB, variables);
    ASSERT_TRUE(WaitsOnTheEngine(armed)) << ReadFileBytes(child.ErrFile);
    ASSERT_EQ(0, waitpid(child.Pid, nullptr, WNOHANG)) << ReadFileBytes(child.ErrFile);
    kill(child.Pid, SIGTERM);
    // The engine is given 5 s: a hang's bound ten times that.
    EXPECT_EQ(entry.Status, WaitEnd(child.Pid, std::chrono::seconds(60))) << ReadFileBytes(child.ErrFile);
    const std::string errors = ReadFileBytes(child.ErrFile);
    EXPECT_NE(std::string::npos, errors.find("interrupted before the run started; nothing was run"))
        << errors;
    EXPECT_EQ("", ReadFileBytes(child.OutFile));
    EXPECT_NE(std::string::npos, ErrorLog(setup).substr(logStart).find(entry.Logged)) << ErrorLog(setup);
  }
}

// quorin-demogen as every program that opens the engine: SIGTERM or SIGINT
// ends it at once while the engine never returns from its login's attach, and without a
// signal it ends past the detach limit when the engine never returns from
// detaching, having done its work.
TEST(RunnerEnd, DemogenEndsWhateverTheEngineDoes) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::vector<std::string> publishing = {"--user", TDemoRunSetup::Login, "publish", setup.Layout.Root};
  // Each signal ends it as that signal, also when the Firebird client's
  // shutdown thread asks the program before the program's handler has run.
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE("attach never returns, signal " + std::to_string(signal));
    TTempDir output;
    const std::string armed = output.File("stuck");
    WriteFileBytes(armed, "");
    const TChild child =
        StartRun(output, publishing, QUORIN_STUCK_STATEMENTS_LIB,
                 {"QUORIN_TEST_STUCK_ATTACH_AFTER=" + armed, "QUORIN_TEST_SHUTDOWN_ASKED_FIRST=1"},
                 QUORIN_DEMOGEN_EXE);
    ASSERT_TRUE(WaitsOnTheEngine(armed)) << ReadFileBytes(child.ErrFile);
    ASSERT_EQ(0, waitpid(child.Pid, nullptr, WNOHANG)) << ReadFileBytes(child.ErrFile);
    kill(child.Pid, signal);
    EXPECT_EQ(128 + signal, WaitEnd(child.Pid, std::chrono::seconds(60))) << ReadFileBytes(child.ErrFile);
    EXPECT_EQ(std::string::npos, ReadFileBytes(child.OutFile).find("Repository written"));
  }
  {
    SCOPED_TRACE("detach never returns");
    TTempDir output;
    const std::size_t logStart = ErrorLog(setup).size();
    const TChild child = StartRun(output, publishing, QUORIN_STUCK_DETACH_LIB, {}, QUORIN_DEMOGEN_EXE);
    // Past the 20 s detach limit: a hang's bound ten times the quiet run.
    EXPECT_EQ(0, WaitEnd(child.Pid, std::chrono::seconds(300))) << ReadFileBytes(child.ErrFile);
    const std::string errors = ReadFileBytes(child.ErrFile);
    EXPECT_NE(std::string::npos,
              errors.find("quorin-demogen: the database engine did not finish closing a database"))
        << errors;
    EXPECT_NE(std::string::npos, ReadFileBytes(child.OutFile).find("Repository written")) << errors;
    EXPECT_NE(std::string::npos,
              ErrorLog(setup).substr(logStart).find("did not return from detaching a database"));
  }
}
