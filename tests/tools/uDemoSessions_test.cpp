// Several quorin-run processes on one demo setup, through the embedded
// Firebird program database and host: runs at the same time both complete,
// repeated runs leave no temporary table behind, and what a killed run left
// is purged by the next login.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/ksGUID.h"
#include "platform/db/ksDBConnection.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/tools/DemoRunSupport.h"

namespace {

struct TRunResult {
  int Status = -1;
  std::string Output;
};

std::string RunCommand(const std::string& report) {
  return "ASAN_OPTIONS=detect_leaks=0 QUORIN_PASSWORD=" + ShellQuote(TDemoRunSetup::Password) + " " +
         ShellQuote(QUORIN_RUN_EXE) + " " + DemoFirebirdDataName + " " + TDemoRunSetup::Login + " " +
         ShellQuote(report) + " < /dev/null";
}

TRunResult RunReport(const TDemoRunSetup& setup, const std::string& report) {
  const std::string out = setup.Folder.File("run.out");
  const int status = std::system((RunCommand(report) + " > " + ShellQuote(out) + " 2>&1").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(out)};
}

// A number read from an embedded Firebird file while no run has it open.
int64_t CountIn(const std::string& file, const std::string& sql) {
  auto connection = CreateDBConnection(TDBEngine::Firebird);
  TDBConnectParams params;
  params.Database = file;
  params.UserName = "SYSDBA";
  connection->Connect(params);
  auto query = connection->OpenQuery(sql);
  const int64_t value = query->FieldValue(0).AsInteger();
  query->Close();
  query.reset();
  connection->Disconnect();
  return value;
}

int64_t HostTempTables(const TDemoRunSetup& setup) {
  return CountIn(setup.Layout.FirebirdHostFile,
                 "select count(*) from rdb$relations where rdb$relation_name like 'KSTT%'");
}

int64_t RegisterRows(const TDemoRunSetup& setup) {
  return CountIn(setup.Layout.ProgramDatabaseFile, "select count(*) from KSSQLTEMPTABLES");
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

} // namespace

TEST(DemoSessions, TwoRunsAtTheSameTimeBothComplete) {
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

TEST(DemoSessions, RepeatedRunsLeaveNoTemporaryTable) {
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

  const TRunResult next = RunReport(setup, "Medication by BNF chapter");
  ASSERT_EQ(0, next.Status) << next.Output;
  EXPECT_EQ(0, HostTempTables(setup));
  EXPECT_EQ(0, RegisterRows(setup));
}

// The warnings of a run reach its output after the run's tables are dropped.
TEST(DemoSessions, TheRunnerPrintsTheRunsWarnings) {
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
