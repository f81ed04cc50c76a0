// Several quorin-run processes on one demo setup, through the embedded
// Firebird program database and host (and, built for the server, through the
// private Firebird server): runs at the same time both complete, runs that
// build one population at once each read their own rows and leave one whole
// build, repeated runs leave no temporary table behind, a temporary table is
// registered before it is made, what a killed run left is purged by the next
// login, and two users at once keep to their own locks and tables.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "engine/uQueryParams.h"
#include "engine/uRunTurn.h"
#include "engine/uSQLHelp.h"
#include "engine/uSQLLock.h"
#include "foundation/ksGUID.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksDBConnection.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/FirebirdOwnServer.h"
#include "tests/support/FirebirdTestConnection.h"
#include "tests/tools/DemoRunSupport.h"

namespace {

const char* const DiabetesRegisterGUID = "{1165C91E-8F4D-4CB5-A3F2-020FD336C4D9}";

struct TRunResult {
  int Status = -1;
  std::string Output;
};

std::string RunCommand(const std::string& report, const std::string& login = TDemoRunSetup::Login,
                       const std::string& password = TDemoRunSetup::Password) {
  return "ASAN_OPTIONS=detect_leaks=0 QUORIN_PASSWORD=" + ShellQuote(password) + " " +
         ShellQuote(QUORIN_RUN_EXE) + " " + DemoFirebirdDataName + " " + login + " " + ShellQuote(report) +
         " < /dev/null";
}

TRunResult RunReport(const TDemoRunSetup& setup, const std::string& report,
                     const std::string& login = TDemoRunSetup::Login,
                     const std::string& password = TDemoRunSetup::Password) {
  const std::string out = setup.Folder.File("run.out");
  const int status =
      std::system((RunCommand(report, login, password) + " > " + ShellQuote(out) + " 2>&1").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(out)};
}

// A number read from a Firebird file of the setup (embedded: while no run has it open).
int64_t CountIn(const std::string& file, const std::string& sql) {
  auto connection = ConnectFirebirdTestFile(file);
  auto query = connection->OpenQuery(sql);
  const int64_t value = query->FieldValue(0).AsInteger();
  query->Close();
  query.reset();
  connection->Disconnect();
  return value;
}

// Runs one statement on a Firebird file of the setup.
void ExecIn(const std::string& file, const std::string& sql) {
  auto connection = ConnectFirebirdTestFile(file);
  connection->StartTransaction();
  connection->ExecSQL(sql);
  connection->Commit();
  connection->Disconnect();
}

int64_t HostTempTables(const TDemoRunSetup& setup) {
  return CountIn(setup.Layout.FirebirdHostFile,
                 "select count(*) from rdb$relations where rdb$relation_name like 'KSTT%'");
}

int64_t RegisterRows(const TDemoRunSetup& setup) {
  return CountIn(setup.Layout.ProgramDatabaseFile, "select count(*) from KSSQLTEMPTABLES");
}

int64_t LockRows(const TDemoRunSetup& setup) {
  return CountIn(setup.Layout.ProgramDatabaseFile, "select count(*) from KSSQLLOCKS");
}

// Registers a report of the given statements on the Firebird host in the setup.
void RegisterReport(const TDemoRunSetup& setup, const std::string& name,
                    const std::vector<std::string>& sqls) {
  const std::string folder = setup.Folder.File("reports-" + name);
  std::filesystem::create_directories(folder);
  std::string statements;
  for (std::size_t i = 0; i < sqls.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    statements += "\t\t<Statement Sequence=\"" + number + "\" StatementName=\"Statement " + number +
                  "\" Description=\"Step " + number + "\" DBType=\"999DEMO\" GUID=\"" + CreateGUIDString() +
                  "\">" + sqls[i] + "</Statement>\n";
  }
  WriteFileBytes(
      folder + "/" + name + ".kql",
      "<?xml version=\"1.0\"?>\n<Query SQLName=\"" + name + "\" GUID=\"" + CreateGUIDString() +
          "\" Author=\"Test\" Version=\"1.00\" EditDate=\"2025-03-31T09:00:00\" DBType=\"999DEMO\" "
          "DBVersion=\"1.0\" ApplicationVersion=\"0.1.0.0\" QueryPublished=\"No\" "
          "RunPeriod=\"1899-12-30T00:00:00\" CreateExportFile=\"false\" IsTemplate=\"false\" "
          "EmailBlocked=\"false\" ClearWorksheets=\"false\" "
          "xmlns=\"http://www.vexaquorin.org/quorinquery\">\n"
          "\t<Description>A test report.</Description>\n\t<Parameters Count=\"0\" />\n"
          "\t<Statements Count=\"" +
          std::to_string(sqls.size()) + "\">\n" + statements +
          "\t</Statements>\n\t<Outputs Count=\"0\" />\n</Query>\n");
  TToolSession session;
  session.Login(DemoFirebirdDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  ASSERT_EQ(std::vector<std::string>{name}, RegisterDemoReports(folder));
}

// A quorin-run child whose output is read line by line as it comes.
class TRunChild {
public:
  explicit TRunChild(const std::string& command) {
    // The shell reports its process id, then becomes the run.
    FPipe = popen(("echo $$; exec env " + command + " 2>&1").c_str(), "r");
    char line[64];
    if (FPipe && fgets(line, sizeof line, FPipe)) Pid = static_cast<pid_t>(std::stol(line));
  }
  ~TRunChild() {
    if (!FPipe) return;
    if (Pid > 0) kill(Pid, SIGKILL);
    pclose(FPipe);
  }
  TRunChild(const TRunChild&) = delete;
  TRunChild& operator=(const TRunChild&) = delete;

  // Reads up to the line that starts with prefix: that line (without its
  // end), or empty when the output ended first.
  std::string ReadUntil(const std::string& prefix) {
    char line[4096];
    while (FPipe && fgets(line, sizeof line, FPipe)) {
      Output += line;
      std::string text = line;
      if (text.rfind(prefix, 0) != 0) continue;
      while (!text.empty() && text.back() == '\n')
        text.pop_back();
      return text;
    }
    return "";
  }
  // Reads the rest; the exit status.
  int Finish() {
    ReadUntil(std::string(1, '\0'));
    const int status = pclose(FPipe);
    FPipe = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t Pid = -1;
  std::string Output;

private:
  FILE* FPipe = nullptr;
};

// The run's exit status; a run still there after five minutes (ten times the
// quiet time of the runs that wait for it) is killed, and fails the test.
int FinishWithinFiveMinutes(TRunChild& run) {
  using TClock = std::chrono::steady_clock;
  std::atomic<bool> ended{false};
  std::thread guard([&] {
    for (const TClock::time_point end = TClock::now() + std::chrono::minutes(5);
         !ended.load() && TClock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ended.load()) kill(run.Pid, SIGKILL);
  });
  const int status = run.Finish();
  ended.store(true);
  guard.join();
  return status;
}

} // namespace

// Runs of one report into the same output folder started together take their
// turn: each says that it waits and for whom, one can be stopped while it
// waits, and the result file each run names holds that run's own result when
// it names it.
TEST(DemoSessions, RunsOfOneReportTakeTheirTurn) {
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string report = "Diabetes register";
  const std::vector<std::string> codes = {"C10E%", "C10F%"};
  auto command = [&](const std::string& code) {
    return "ASAN_OPTIONS=detect_leaks=0 QUORIN_PASSWORD=" + ShellQuote(TDemoRunSetup::Password) + " " +
           ShellQuote(QUORIN_RUN_EXE) + " " + DemoFirebirdDataName + " " + TDemoRunSetup::Login + " " +
           ShellQuote(report) + " " + ShellQuote("DiabetesCodes=" + code) + " < /dev/null";
  };
  auto resultOf = [](const std::string& line) {
    return ReadResultFile(line.substr(std::string("Result file: ").size()));
  };
  // Each value's result alone.
  std::vector<TResultFile> alone;
  for (const std::string& code : codes) {
    TRunChild run(command(code));
    const std::string line = run.ReadUntil("Result file: ");
    ASSERT_NE("", line) << run.Output;
    alone.push_back(resultOf(line));
    ASSERT_EQ(0, run.Finish()) << run.Output;
  }
  ASSERT_FALSE(alone[0].Sets.empty());
  ASSERT_EQ(alone[0].Sets.size(), alone[1].Sets.size());
  ASSERT_NE(alone[0].Sets.back().Rows, alone[1].Sets.back().Rows);

  // The turn is held (as a run on another workstation would hold it) while
  // three runs start.
  TRunTurn held;
  ASSERT_TRUE(held.Take(setup.Layout.OutputDir(DemoFirebirdDataName), DiabetesRegisterGUID,
                        "the run held by the test", nullptr, nullptr));
  std::vector<std::unique_ptr<TRunChild>> runs;
  for (const std::string& code : {codes[0], codes[1], std::string("C10%")})
    runs.push_back(std::make_unique<TRunChild>(command(code)));
  for (auto& run : runs) {
    const std::string waiting = run->ReadUntil("Waiting for its turn: ");
    ASSERT_NE("", waiting) << run->Output;
    EXPECT_NE(std::string::npos, waiting.find("the run held by the test")) << waiting;
  }
  // Stopped while it waits: nothing was run.
  kill(runs[2]->Pid, SIGINT);
  EXPECT_EQ(130, runs[2]->Finish()) << runs[2]->Output;
  EXPECT_NE(std::string::npos,
            runs[2]->Output.find("interrupted while waiting for its turn; nothing was run"))
      << runs[2]->Output;
  EXPECT_EQ(std::string::npos, runs[2]->Output.find("[1/")) << runs[2]->Output;

  // The two others run one after the other; each file is read the moment
  // its run names it.
  held.Release();
  std::vector<TResultFile> together(2);
  std::vector<int> status(2, -1);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < 2; ++i)
    readers.emplace_back([&, i] {
      const std::string line = runs[i]->ReadUntil("Result file: ");
      if (!line.empty()) together[i] = resultOf(line);
      status[i] = runs[i]->Finish();
    });
  for (std::thread& reader : readers)
    reader.join();
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(codes[i]);
    EXPECT_EQ(0, status[i]) << runs[i]->Output;
    ASSERT_EQ(alone[i].Sets.size(), together[i].Sets.size()) << runs[i]->Output;
    for (std::size_t set = 0; set < alone[i].Sets.size(); ++set)
      EXPECT_EQ(alone[i].Sets[set].Rows, together[i].Sets[set].Rows) << alone[i].Sets[set].StatementName;
  }
  EXPECT_EQ(0, HostTempTables(setup));
  EXPECT_EQ(0, RegisterRows(setup));
  EXPECT_EQ(0, LockRows(setup));
}

// The server stops while a run waits for its turn: the run fails naming the
// server, and promises no reconnection for a next work the tool never does.
TEST(DemoSessions, ARunWhoseServerStoppedPromisesNoReconnection) {
  if (!FirebirdTestsUseServer()) GTEST_SKIP() << "runs against the Firebird server (label fbserver)";
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TTempDir folder;
  TOwnFirebirdServer server(folder.File("fb-server"));
  ASSERT_TRUE(server.Start());
  TDemoLayout layout(folder.File("demo"));
  ASSERT_EQ("", WriteServedDemoSetup(layout, server.Address(), server.Password()));
  TRunTurn held;
  ASSERT_TRUE(held.Take(layout.OutputDir(DemoFirebirdDataName), DiabetesRegisterGUID,
                        "the run held by the test", nullptr, nullptr));
  TRunChild run(RunCommand("Diabetes register"));
  ASSERT_NE("", run.ReadUntil("Waiting for its turn: ")) << run.Output;
  ASSERT_TRUE(server.Halt());
  held.Release();
  EXPECT_EQ(1, run.Finish()) << run.Output;
  EXPECT_NE(std::string::npos, run.Output.find("was lost")) << run.Output;
  EXPECT_NE(std::string::npos, run.Output.find("Firebird server " + server.Address())) << run.Output;
  EXPECT_EQ(std::string::npos, run.Output.find("next work")) << run.Output;
}

// The server goes silent (stopped where it is) under a run that has started:
// SIGTERM still ends the run within seconds, as the signal would kill it,
// saying that the engine did not answer, and the previous result file is as
// it was.
TEST(DemoSessions, ARunWhoseServerWentSilentEndsOnSigterm) {
  if (!FirebirdTestsUseServer()) GTEST_SKIP() << "runs against the Firebird server (label fbserver)";
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  using TClock = std::chrono::steady_clock;
  TTempDir folder;
  TOwnFirebirdServer server(folder.File("fb-server"));
  ASSERT_TRUE(server.Start());
  TDemoLayout layout(folder.File("demo"));
  ASSERT_EQ("", WriteServedDemoSetup(layout, server.Address(), server.Password()));
  std::string resultFile;
  {
    TRunChild first(RunCommand("Diabetes register"));
    const std::string line = first.ReadUntil("Result file: ");
    ASSERT_EQ(0, first.Finish()) << first.Output;
    resultFile = line.substr(std::string("Result file: ").size());
  }
  const std::string previous = ReadFileBytes(resultFile);
  ASSERT_NE("", previous);

  // The run has started and waits for its turn; the server goes silent, and
  // the run's next call to it waits for an answer.
  TRunTurn held;
  ASSERT_TRUE(held.Take(layout.OutputDir(DemoFirebirdDataName), DiabetesRegisterGUID,
                        "the run held by the test", nullptr, nullptr));
  TRunChild run(RunCommand("Diabetes register"));
  ASSERT_NE("", run.ReadUntil("Waiting for its turn: ")) << run.Output;
  ASSERT_TRUE(server.Pause());
  held.Release();
  // The run's request comes about 5 s after the turn is free in the
  // sanitizer build: a hang's bound ten times that and more.
  bool waits = false;
  for (const TClock::time_point end = TClock::now() + std::chrono::minutes(5);
       !waits && TClock::now() < end;) {
    waits = server.RequestWaits();
    if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(waits) << "the run sent nothing to the server";

  const TClock::time_point signalled = TClock::now();
  kill(run.Pid, SIGTERM);
  // It ends about 5 s after SIGTERM in the sanitizer build.
  const int status = FinishWithinFiveMinutes(run);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - signalled).count();
  EXPECT_EQ(128 + SIGTERM, status) << run.Output;
  EXPECT_LE(took, 30) << run.Output;
  EXPECT_NE(std::string::npos, run.Output.find("the database engine did not answer")) << run.Output;
  EXPECT_EQ(previous, ReadFileBytes(resultFile));
  ASSERT_TRUE(server.Resume());
}

namespace {

// Runs "Diabetes register" with quorin-run (command as RunCommand gives it,
// or changed by change) against a private server that goes silent (stopped
// where it is) once the first statement is under way, and holds what every
// such run must do: end with status 1 well within a minute of the silence,
// telling the statement's failure first, and that the server does not
// answer. A run still there after five minutes (ten times its quiet time)
// is killed. The server answers again before this returns.
void ExpectARunOnASilentServerToEndTellingIt(const std::function<void(std::string&)>& change) {
  using TClock = std::chrono::steady_clock;
  TTempDir folder;
  TOwnFirebirdServer server(folder.File("fb-server"));
  ASSERT_TRUE(server.Start());
  TDemoLayout layout(folder.File("demo"));
  ASSERT_EQ("", WriteServedDemoSetup(layout, server.Address(), server.Password()));
  std::string command = RunCommand("Diabetes register");
  if (change) change(command);
  if (::testing::Test::HasFatalFailure()) return;
  TRunChild run(command);
  ASSERT_NE("", run.ReadUntil("[1/")) << run.Output;
  ASSERT_TRUE(server.Pause());
  const TClock::time_point silent = TClock::now();
  const int status = FinishWithinFiveMinutes(run);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - silent).count();
  ASSERT_TRUE(server.Resume());
  EXPECT_EQ(1, status) << run.Output;
  EXPECT_LT(took, 60) << run.Output;
  // The first line after the progress is the statement's failure.
  std::istringstream lines(run.Output);
  std::string line;
  while (std::getline(lines, line) && line.rfind("[", 0) == 0) {
  }
  EXPECT_EQ(0u, line.rfind("quorin-run: Error Running Statement ", 0)) << run.Output;
  EXPECT_NE(std::string::npos,
            run.Output.find("The Firebird server " + server.Address() + " does not answer"))
      << run.Output;
}

} // namespace

// The server goes silent under a run's statement that nobody stops: the
// statement's call is closed within its bound (about 30 s), and every call
// after it to that server fails at once, so the run ends well within a
// minute, telling the statement's failure before anything its clean-up met.
TEST(DemoSessions, ARunWhoseServerWentSilentEndsWithinItsBound) {
  if (!FirebirdTestsUseServer()) GTEST_SKIP() << "runs against the Firebird server (label fbserver)";
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  ExpectARunOnASilentServerToEndTellingIt(nullptr);
}

// The same, and the close under the statement's call does not end it: the
// test's preload makes the client's abort of the call do nothing, and stands
// for a close that the client library did not carry out. The call is left to
// the tool's thread, which never returns from it while the server is silent:
// the tool still tells the statement's failure (the look after 10 s, its
// answer's 10 s, then 5 s more) and ends without waiting for it.
TEST(DemoSessions, ARunWhoseCallTheCloseDoesNotEndEndsWithoutIt) {
  if (!FirebirdTestsUseServer()) GTEST_SKIP() << "runs against the Firebird server (label fbserver)";
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  ExpectARunOnASilentServerToEndTellingIt([](std::string& command) {
    // The preload comes after the sanitizer's runtime, which then lets it be.
    const std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
    ASSERT_EQ(0u, command.find(sanitizer));
    command.replace(0, sanitizer.size(),
                    sanitizer + ":verify_asan_link_order=0 LD_PRELOAD=" +
                        ShellQuote(QUORIN_STUCK_STATEMENTS_LIB) + " QUORIN_TEST_INERT_ABORT=1");
  });
}

// The server of the program database answers, and refuses to open it (the
// database is shut down): the line after the failure names the server and
// what it did, not the keys of the setup's section.
TEST(DemoSessions, ALoginTheServerRefusesNamesTheServer) {
  if (!FirebirdTestsUseServer()) GTEST_SKIP() << "runs against the Firebird server (label fbserver)";
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string database = FirebirdTestDatabase(setup.Layout.ProgramDatabaseFile);
  const std::string gfix = "gfix -user SYSDBA -password " + ShellQuote(FirebirdTestPassword()) + " ";
  ASSERT_EQ(0, std::system((gfix + "-shut full -force 0 " + ShellQuote(database)).c_str()));
  const TRunResult run = RunReport(setup, "Diabetes register");
  std::system((gfix + "-online " + ShellQuote(database)).c_str());
  EXPECT_EQ(1, run.Status) << run.Output;
  EXPECT_NE(std::string::npos, run.Output.find("The Firebird server " + FirebirdServerAddress() +
                                               " that the program database is on answered, and refused "
                                               "to open it"))
      << run.Output;
  EXPECT_EQ(std::string::npos, run.Output.find("Check Interface=")) << run.Output;
}

// The server goes silent (stopped where it is) after the login: the SQL
// helps that a parameter's pick lists need are told as unread, with what the
// server did, and not as none registered.
TEST(DemoSessions, SQLHelpsOfASilentServerAreToldAsUnread) {
  if (!FirebirdTestsUseServer()) GTEST_SKIP() << "runs against the Firebird server (label fbserver)";
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TTempDir folder;
  TOwnFirebirdServer server(folder.File("fb-server"));
  ASSERT_TRUE(server.Start());
  TDemoLayout layout(folder.File("demo"));
  ASSERT_EQ("", WriteServedDemoSetup(layout, server.Address(), server.Password()));
  TToolSession session;
  session.Login(DemoFirebirdDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  TQueryParameter parameter;
  parameter.GetSQLHelpGUIDs() = {"{5D0C2E41-7A3B-4F6C-9E12-3B4A5C6D7E8F}"};
  TSQLHelpList helps;
  ASSERT_TRUE(server.Pause());
  std::string message;
  try {
    ResolveParameterHelps(parameter, helps);
  } catch (const std::exception& e) {
    message = e.what();
  }
  ASSERT_TRUE(server.Resume());
  EXPECT_EQ(0u, message.find("The SQL helps of the program database cannot be read\r\n")) << message;
  EXPECT_NE(std::string::npos, message.find("does not answer")) << message;
}

// The installation's server password (IBPassword) is wrong: the line after
// the failure names the installation's server login and the setting, not the
// user's name and password, which nobody refused.
TEST(DemoSessions, AWrongInstallationPasswordNamesTheServerLogin) {
  if (!FirebirdTestsUseServer()) GTEST_SKIP() << "runs against the Firebird server (label fbserver)";
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string installation = setup.Layout.ProgramDir + "/Installation.ini";
  TIniFile(installation).WriteString("Installation", "IBPassword", "not the password");
  const TRunResult run = RunReport(setup, "Diabetes register");
  EXPECT_EQ(1, run.Status) << run.Output;
  EXPECT_NE(std::string::npos,
            run.Output.find("The database server refused the installation's server login " +
                            FirebirdTestUser() + " (IBLogin in [Security] of "))
      << run.Output;
  EXPECT_NE(std::string::npos, run.Output.find("IBPassword in [Installation] of " + installation))
      << run.Output;
  EXPECT_EQ(std::string::npos, run.Output.find("Check the user name and password")) << run.Output;
  EXPECT_EQ(std::string::npos, run.Output.find("not the password")) << run.Output;
}

TEST(DemoSessions, TwoRunsAtTheSameTimeBothComplete) {
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string a = setup.Folder.File("a.out"), b = setup.Folder.File("b.out");
  const std::string command = "(" + RunCommand("Diabetes register") + " > " + ShellQuote(a) +
                              " 2>&1; echo \"exit $?\" >> " + ShellQuote(a) + ") & (" +
                              RunCommand("Hypertension blood pressure control") + " > " + ShellQuote(b) +
                              " 2>&1; echo \"exit $?\" >> " + ShellQuote(b) + ") & wait";
  ASSERT_EQ(0, std::system(command.c_str()));
  for (const std::string& file : {a, b}) {
    const std::string output = ReadFileBytes(file);
    EXPECT_NE(std::string::npos, output.find("Result file: ")) << output;
    EXPECT_NE(std::string::npos, output.find("exit 0\n")) << output;
    EXPECT_EQ(std::string::npos, output.find("Warning")) << output;
  }
  // The installation's own engine configuration, made at the first start.
  EXPECT_NE(
      std::string::npos,
      ReadFileBytes(setup.Layout.ProgramDir + "/Firebird/firebird.conf").find("ServerMode = SuperClassic"));
  EXPECT_EQ(0, HostTempTables(setup));
  EXPECT_EQ(0, RegisterRows(setup));
}

// Several users run the report that stores a population at the same moment,
// twice over: every run completes with the indicators it counted itself, and
// afterwards the stored population is one whole build with no other build's
// table left.
TEST(DemoSessions, RunsBuildingOnePopulationAtOnceAllComplete) {
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  constexpr int Runs = 4;
  std::vector<std::string> outputs;
  std::string command;
  for (int i = 0; i < Runs; ++i) {
    outputs.push_back(setup.Folder.File("indicators-" + std::to_string(i) + ".out"));
    command += "(" + RunCommand("Practice indicators") + " > " + ShellQuote(outputs.back()) +
               " 2>&1; echo \"exit $?\" >> " + ShellQuote(outputs.back()) + ") & ";
  }
  command += "wait";
  const std::vector<std::string> indicators = {"Asthma", "COPD", "Diabetes", "Hypertension"};
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(0, std::system(command.c_str()));
    for (const std::string& file : outputs) {
      const std::string output = ReadFileBytes(file);
      ASSERT_NE(std::string::npos, output.find("exit 0\n")) << output;
      const std::size_t at = output.find("Result file: ");
      ASSERT_NE(std::string::npos, at) << output;
      const TResultFile result = ReadResultFile(output.substr(at + 13, output.find('\n', at) - at - 13));
      std::vector<std::string> stored;
      for (const TResultSet& set : result.Sets)
        if (set.StatementName == "Statement 8")
          for (const auto& row : set.Rows)
            stored.push_back(row.at("INDICATOR"));
      EXPECT_EQ(indicators, stored) << output;
    }
  }
  // The next login purges what the ended sessions could not drop.
  const TRunResult reader = RunReport(setup, "Indicator prevalence");
  ASSERT_EQ(0, reader.Status) << reader.Output;
  const std::string& program = setup.Layout.ProgramDatabaseFile;
  EXPECT_EQ(1, CountIn(program, "select count(*) from KSPOPULATIONS"));
  EXPECT_EQ(1, CountIn(program, "select count(*) from rdb$relations where rdb$relation_name starting with "
                                "'KSPOP' and rdb$relation_name <> 'KSPOPULATIONS'"));
  const int64_t id =
      CountIn(program, "select POPULATIONID from KSPOPULATIONS where POPULATIONNAME = 'INDICATORS'");
  EXPECT_EQ(4, CountIn(program, "select count(*) from KSPOP" + std::to_string(id)));
}

TEST(DemoSessions, RepeatedRunsLeaveNoTemporaryTable) {
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  // Each run's own tables are checked at once: the next login would purge them.
  for (int i = 0; i < 20; ++i) {
    const std::string report = i % 2 ? "Hypertension blood pressure control" : "Diabetes register";
    SCOPED_TRACE(report + " run " + std::to_string(i + 1));
    const TRunResult result = RunReport(setup, report);
    ASSERT_EQ(0, result.Status) << result.Output;
    EXPECT_EQ(std::string::npos, result.Output.find("Warning")) << result.Output;
    ASSERT_EQ(0, HostTempTables(setup));
    ASSERT_EQ(0, RegisterRows(setup));
  }
}

TEST(DemoSessions, TheTableOfAKilledRunIsPurgedAtTheNextLogin) {
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  // A report whose second statement runs far longer than the test waits.
  RegisterReport(setup, "Slow fill",
                 {"CREATE TEMP TABLE T1 (N INTEGER)",
                  "INSERT INTO T1 SELECT COUNT(*) FROM JOURNAL A, JOURNAL B, JOURNAL C"});

  // The shell reports its process id, then becomes the run.
  FILE* child = popen(("echo $$; exec env " + RunCommand("Slow fill") + " 2>&1").c_str(), "r");
  ASSERT_NE(nullptr, child);
  char line[4096];
  ASSERT_NE(nullptr, fgets(line, sizeof line, child));
  const pid_t pid = static_cast<pid_t>(std::stol(line));
  std::string output;
  bool filling = false;
  while (!filling && fgets(line, sizeof line, child)) {
    output += line;
    filling = std::string(line).rfind("[2/2]", 0) == 0;
  }
  if (filling) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, SIGKILL);
  pclose(child);
  ASSERT_TRUE(filling) << output;
  ASSERT_EQ(1, HostTempTables(setup));
  ASSERT_EQ(1, RegisterRows(setup));
  ASSERT_EQ(1, LockRows(setup));

  const TRunResult next = RunReport(setup, "Medication by BNF chapter");
  ASSERT_EQ(0, next.Status) << next.Output;
  EXPECT_EQ(0, HostTempTables(setup));
  EXPECT_EQ(0, RegisterRows(setup));
  // The killed run's lock went with that login too.
  EXPECT_EQ(0, LockRows(setup));
}

// Every login's purge drops the host tables of the temporary kind that no
// register row names, so a running session's table must never be on the
// host without its row, not even for a moment: the host here refuses any
// such table the moment it is made, asking the program database itself.
TEST(DemoSessions, ATemporaryTableIsRegisteredBeforeItIsMade) {
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  RegisterReport(setup, "Two tables",
                 {"CREATE TEMP TABLE T1 (N INTEGER)", "CREATE TEMP TABLE T2 (N INTEGER)",
                  "SELECT COUNT(*) AS N FROM T1, T2"});
  const std::string& host = setup.Layout.FirebirdHostFile;
  ExecIn(host, "CREATE EXCEPTION KSTT_NOT_REGISTERED 'The table is not registered'");
  // The engine that runs the trigger opens the program database file itself,
  // as the user of the session.
  const std::string check = "EXECUTE STATEMENT ('SELECT COUNT(*) FROM KSSQLTEMPTABLES WHERE TABLENAME = ?') "
                            "(RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME')) ON EXTERNAL '" +
                            setup.Layout.ProgramDatabaseFile + "' INTO :ROWS_FOUND;";
  ExecIn(host, "CREATE TRIGGER KSTT_REGISTERED AFTER CREATE TABLE AS\n"
               "DECLARE ROWS_FOUND INTEGER;\n"
               "BEGIN\n"
               "  IF (RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME') STARTING WITH 'KSTT') THEN\n"
               "  BEGIN\n    " +
                   check +
                   "\n    IF (ROWS_FOUND = 0) THEN EXCEPTION KSTT_NOT_REGISTERED;\n"
                   "  END\n"
                   "END");
  for (int run = 1; run <= 2; ++run) {
    const TRunResult result = RunReport(setup, "Two tables");
    ASSERT_EQ(0, result.Status) << result.Output;
    EXPECT_EQ(std::string::npos, result.Output.find("Warning")) << result.Output;
  }
  EXPECT_EQ(0, HostTempTables(setup));
  EXPECT_EQ(0, RegisterRows(setup));
}

// The warnings of a run reach its output after the run's tables are dropped.
TEST(DemoSessions, TheRunnerPrintsTheRunsWarnings) {
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  RegisterReport(setup, "Twice the same",
                 {"CREATE TEMP TABLE T1 (N INTEGER NOT NULL PRIMARY KEY)", "INSERT INTO T1 VALUES (1)",
                  "INSERT INTO T1 VALUES (1)", "SELECT N FROM T1"});
  const TRunResult result = RunReport(setup, "Twice the same");
  ASSERT_EQ(0, result.Status) << result.Output;
  EXPECT_NE(std::string::npos,
            result.Output.find("Warning: Statement 3 not completed: a duplicate key was refused"))
      << result.Output;
  EXPECT_EQ(0, HostTempTables(setup));
  EXPECT_EQ(0, RegisterRows(setup));
}

// Two users of one setup at the same time: while the first user's run of a
// report holds its lock and its temporary table, the second user is refused
// that report with the first user's name, runs another report whose results
// are those of a run alone, and its login leaves the first user's table
// alone; once the first run ends, the next login purges what it left.
TEST(DemoSessions, TwoUsersWorkOnOneSetupAtOnce) {
  // The test reads the databases while a run has them open, which only a
  // server allows.
  if (!FirebirdTestsUseServer()) GTEST_SKIP() << "runs against the Firebird server (label fbserver)";
  QUORIN_SKIP_WITHOUT_FB_SERVER();
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  {
    TLocalHostDatabase users(setup.Layout.LocalHostDatabaseFile);
    TLocalHostUser second;
    second.UserID = 2;
    second.LoginName = "second";
    second.Title = "Ms";
    second.Forenames = "Sue";
    second.Surname = "Second";
    second.IsAdministrator = true;
    second.PasswordHash = HashHostPassword("second password", 1000);
    users.WriteUser(second);
  }
  RegisterReport(setup, "Slow fill",
                 {"CREATE TEMP TABLE T1 (N INTEGER)",
                  "INSERT INTO T1 SELECT COUNT(*) FROM JOURNAL A, JOURNAL B, JOURNAL C"});

  // The second user's report alone, for its results.
  const std::string report = "Diabetes register";
  auto resultFileOf = [](const std::string& output) {
    const std::size_t at = output.find("Result file: ");
    if (at == std::string::npos) return std::string();
    const std::size_t end = output.find('\n', at);
    return output.substr(at + 13, end - at - 13);
  };
  const TRunResult alone = RunReport(setup, report, "second", "second password");
  ASSERT_EQ(0, alone.Status) << alone.Output;
  const TResultFile aloneResult = ReadResultFile(resultFileOf(alone.Output));
  ASSERT_FALSE(aloneResult.Sets.empty());

  // The first user's run, held in its slow statement.
  FILE* child = popen(("echo $$; exec env " + RunCommand("Slow fill") + " 2>&1").c_str(), "r");
  ASSERT_NE(nullptr, child);
  char line[4096];
  ASSERT_NE(nullptr, fgets(line, sizeof line, child));
  const pid_t pid = static_cast<pid_t>(std::stol(line));
  // The first user's run ends with the test, whatever fails on the way.
  struct TChildGuard {
    pid_t Pid;
    FILE* Pipe;
    ~TChildGuard() {
      if (!Pipe) return;
      kill(Pid, SIGKILL);
      pclose(Pipe);
    }
  } guard{pid, child};
  std::string output;
  bool filling = false;
  while (!filling && fgets(line, sizeof line, child)) {
    output += line;
    filling = std::string(line).rfind("[2/2]", 0) == 0;
  }
  ASSERT_TRUE(filling) << output;
  EXPECT_EQ(1, HostTempTables(setup));

  std::string refusal;
  {
    TToolSession session;
    session.Login(DemoFirebirdDataName, "second", "second password");
    const int sqlID = static_cast<int>(
        session.DataModule().GetIntegerFromSQL("SELECT SQLID FROM KSSQLFILES WHERE SQLNAME = 'Slow fill'"));
    TSQLLock lock(nullptr);
    try {
      lock.Lock(sqlID);
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    EXPECT_FALSE(lock.OwnLock);
  }
  EXPECT_EQ(0u, refusal.find("Query locked by User :Tester\r\n Since :")) << refusal;

  const TRunResult during = RunReport(setup, report, "second", "second password");
  EXPECT_EQ(0, during.Status) << during.Output;
  const TResultFile duringResult = ReadResultFile(resultFileOf(during.Output));
  ASSERT_EQ(aloneResult.Sets.size(), duringResult.Sets.size());
  for (std::size_t i = 0; i < aloneResult.Sets.size(); ++i)
    EXPECT_EQ(aloneResult.Sets[i].Rows, duringResult.Sets[i].Rows) << aloneResult.Sets[i].StatementName;
  // The running session's table and its register row survived the other logins.
  EXPECT_EQ(1, HostTempTables(setup));
  EXPECT_EQ(1, RegisterRows(setup));

  kill(pid, SIGKILL);
  pclose(child);
  guard.Pipe = nullptr;
  const TRunResult next = RunReport(setup, "Medication by BNF chapter");
  ASSERT_EQ(0, next.Status) << next.Output;
  EXPECT_EQ(0, HostTempTables(setup));
  EXPECT_EQ(0, RegisterRows(setup));
}
