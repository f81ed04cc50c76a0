// The tools on a setup: a mistyped setup folder or an unknown data name is
// told in one line before anything is made, and every process on a setup,
// whatever folders its environment names, runs the embedded engine with the
// setup's own configuration and lock folder.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/ksSysUtils.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/DemoRunSupport.h"
#include "tools/runner/uRunInterrupt.h"

namespace fs = std::filesystem;

namespace {

// A process of a tool with a bare environment: the variables given, a home
// folder of the test's own and nothing else of the test's (no QUORIN_ or
// FIREBIRD variables unless given). Standard input is empty; its output and
// errors go to files.
class TToolProcess {
public:
  TToolProcess(const std::string& exe, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, const std::string& folder)
      : FOut(folder + "/" + fs::path(exe).filename().string() + ".out"),
        FErr(folder + "/" + fs::path(exe).filename().string() + ".err") {
    const std::string home = folder + "/home";
    fs::create_directories(home);
    TChildCommand command;
    command.Program = exe;
    command.Arguments = args;
    command.OnlySet = true;
    command.Set = {"PATH=/usr/bin:/bin", "HOME=" + home, "ASAN_OPTIONS=detect_leaks=0"};
    command.Set.insert(command.Set.end(), environment.begin(), environment.end());
    command.StdOut = FOut;
    command.StdErr = FErr;
    FPid = StartChild(command);
  }
  ~TToolProcess() {
    if (FPid > 0 && !FDone) {
      kill(FPid, SIGKILL);
      Wait();
    }
  }
  TToolProcess(const TToolProcess&) = delete;
  TToolProcess& operator=(const TToolProcess&) = delete;

  // Its exit status, or 128 + the signal that ended it.
  int Wait() {
    int status = 0;
    waitpid(FPid, &status, 0);
    FDone = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // True once its output holds the text (false after two minutes or once it ended).
  bool WaitForOutput(const std::string& text) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < limit) {
      if (Output().find(text) != std::string::npos) return true;
      if (waitpid(FPid, nullptr, WNOHANG) != 0) return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Interrupt() const { kill(FPid, SIGINT); }
  std::string Output() const { return ReadFileBytes(FOut); }
  std::string Errors() const { return ReadFileBytes(FErr); }

private:
  std::string FOut;
  std::string FErr;
  pid_t FPid = -1;
  bool FDone = false;
};

std::vector<std::string> SetupEnvironment(const TDemoLayout& layout, const std::string& password) {
  return {"QUORIN_PROGRAM_DIR=" + layout.ProgramDir, "QUORIN_CONFIG_DIR=" + layout.ConfigDir,
          "QUORIN_PASSWORD=" + password};
}

// A report of one statement on the demo host.
std::string ReportXML(const std::string& name, const std::string& guid, const std::string& sql) {
  return "<?xml version=\"1.0\"?>\n<Query SQLName=\"" + name + "\" GUID=\"" + guid +
         "\" Author=\"Test\" Version=\"1.00\" EditDate=\"2025-03-31T09:00:00\" DBType=\"999DEMO\" "
         "DBVersion=\"1.0\" ApplicationVersion=\"0.1.0.0\" QueryPublished=\"No\" "
         "RunPeriod=\"1899-12-30T00:00:00\" CreateExportFile=\"false\" IsTemplate=\"false\" "
         "EmailBlocked=\"false\" ClearWorksheets=\"false\" xmlns=\"http://www.vexaquorin.org/quorinquery\">\n"
         "<Description>Test report</Description>\n<Parameters Count=\"0\" />\n<Statements Count=\"1\">\n"
         "<Statement Sequence=\"1\" StatementName=\"Statement 1\" Description=\"Step 1\" "
         "StatementType=\"DataSet\" DBType=\"999DEMO\" GUID=\"{7A0B1C2D-3E4F-4051-8617-2839A4B5C6D7}\">" +
         sql + "</Statement>\n</Statements>\n<Outputs Count=\"0\" />\n</Query>\n";
}

// Every file and folder under the folder, as paths relative to it.
std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
       it.increment(error))
    entries.insert(fs::relative(it->path(), folder).string());
  return entries;
}

// The folders under root where an embedded engine kept its lock files (the
// engine leaves "fb_init" in every lock folder it used).
std::set<std::string> LockFoldersUsed(const fs::path& root) {
  std::set<std::string> folders;
  for (const std::string& entry : Entries(root))
    if (fs::path(entry).filename() == "fb_init") folders.insert((root / entry).parent_path().string());
  return folders;
}

} // namespace

TEST(ToolSetup, AMistypedFolderOrDataNameIsToldInOneLineAndNothingIsMade) {
  TTempDir folder, runs;
  const TDemoLayout layout(folder.File("demo"));
  WriteDemoSettings(layout);
  const std::string typo = folder.File("demo-typo");
  const TDemoLayout mistyped(typo);
  struct TCase {
    const char* Name;
    std::string Exe;
    std::vector<std::string> Args;
    std::vector<std::string> Environment;
    std::string Told;
  };
  const std::vector<TCase> cases = {
      {"program folder",
       QUORIN_RUN_EXE,
       {DemoSQLiteDataName, "tester", "Some report"},
       {"QUORIN_PROGRAM_DIR=" + mistyped.ProgramDir, "QUORIN_CONFIG_DIR=" + layout.ConfigDir,
        "QUORIN_PASSWORD=pw"},
       "The program-data folder " + mistyped.ProgramDir + "/ that QUORIN_PROGRAM_DIR names does not exist\n"},
      {"configuration folder",
       QUORIN_RUN_EXE,
       {"--list", DemoSQLiteDataName, "tester"},
       {"QUORIN_PROGRAM_DIR=" + layout.ProgramDir, "QUORIN_CONFIG_DIR=" + mistyped.ConfigDir,
        "QUORIN_PASSWORD=pw"},
       "The configuration folder " + mistyped.ConfigDir + "/ that QUORIN_CONFIG_DIR names does not exist\n"},
      {"data name",
       QUORIN_RUN_EXE,
       {"DemoPractise", "tester", "Some report"},
       SetupEnvironment(layout, "pw"),
       "There is no data name DemoPractise: DemoPractise.INI is not in " + layout.IniDir + "/\n"},
      {"demo setup",
       QUORIN_DEMOGEN_EXE,
       {"--user", "tester", "register", typo, DemoReportsFolder()},
       {"QUORIN_PASSWORD=pw"},
       "There is no demo setup in " + typo + ": its folder " + mistyped.ProgramDir + " does not exist\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::set<std::string> before = Entries(folder.Path());
    TToolProcess tool(c.Exe, c.Args, c.Environment, runs.Path().string());
    EXPECT_EQ(1, tool.Wait()) << tool.Errors();
    EXPECT_EQ(fs::path(c.Exe).filename().string() + ": " + c.Told, tool.Errors());
    EXPECT_EQ("", tool.Output());
    // Nothing made: no folder at the mistyped path, no file in the setup or
    // in the default folders of the home folder.
    EXPECT_FALSE(fs::exists(typo));
    EXPECT_EQ(before, Entries(folder.Path()));
    EXPECT_EQ(std::set<std::string>{}, Entries(runs.File("home")));
  }
}

// quorin-demogen registers reports on a setup while a run of that setup is
// under way, in an environment that names other folders: both use the
// setup's lock folder and no other.
TEST(ToolSetup, AToolAndARunOnOneSetupShareItsLockFolder) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string slow = setup.Folder.File("slow"), fresh = setup.Folder.File("fresh");
  fs::create_directories(slow);
  fs::create_directories(fresh);
  // Billions of rows: the run goes on until it is interrupted.
  WriteFileBytes(slow + "/Lock probe.kql",
                 ReportXML("Lock probe", "{5E1F2A3B-4C5D-4E6F-8071-92A3B4C5D6E7}",
                           "SELECT COUNT(*) AS N FROM PATIENT A, PATIENT B, PATIENT C, PATIENT D"));
  WriteFileBytes(fresh + "/Lock check.kql", ReportXML("Lock check", "{6F2A3B4C-5D6E-4F70-9182-A3B4C5D6E7F8}",
                                                      "SELECT COUNT(*) AS N FROM PATIENT"));
  {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    RegisterDemoReports(slow);
  }
  const std::string runs = setup.Folder.File("runs");
  const std::string elsewhere = setup.Folder.File("elsewhere");
  fs::create_directories(elsewhere + "/program");
  fs::create_directories(elsewhere + "/config");

  TToolProcess run(QUORIN_RUN_EXE, {DemoSQLiteDataName, TDemoRunSetup::Login, "Lock probe"},
                   SetupEnvironment(setup.Layout, TDemoRunSetup::Password), runs);
  ASSERT_TRUE(run.WaitForOutput("[1/")) << run.Output() << run.Errors();

  TToolProcess tool(
      QUORIN_DEMOGEN_EXE, {"--user", TDemoRunSetup::Login, "register", setup.Layout.Root, fresh},
      {"QUORIN_PROGRAM_DIR=" + elsewhere + "/program", "QUORIN_CONFIG_DIR=" + elsewhere + "/config",
       "QUORIN_PASSWORD=" + std::string(TDemoRunSetup::Password)},
      runs);
  EXPECT_EQ(0, tool.Wait()) << tool.Output() << tool.Errors();
  EXPECT_NE(std::string::npos, tool.Output().find("Registered the report \"Lock check\"")) << tool.Output();

  // The run still holds the program database: one lock folder, the setup's.
  EXPECT_EQ(std::set<std::string>{setup.Layout.ProgramDir + "/Firebird/lock"},
            LockFoldersUsed(setup.Folder.Path()));
  EXPECT_FALSE(fs::exists(elsewhere + "/program/Firebird"));
  run.Interrupt();
  EXPECT_EQ(InterruptedExitCode, run.Wait()) << run.Output() << run.Errors();
}

// quorin-demogen publish writes the demo repository again among another
// repository's files and a file of notes: all of them stay, and of the
// demo repository's old files only those its new index does not name go.
// What the save could not finish of a killed save's leftover (a folder is
// in the way of one of its files) is printed, each note on a line.
TEST(ToolSetup, PublishPrintsWhatItsSaveCouldNotFinish) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string runs = setup.Folder.File("runs");
  fs::create_directories(runs);
  const std::string repository = setup.Layout.Root + "/Repository";
  const std::string leftover = repository + "/.quorin-save.0123456789";
  fs::create_directories(leftover);
  WriteFileBytes(leftover + "/Other reports.kqr", "<QueryRepository/>");
  WriteFileBytes(leftover + "/Blocked.kql", "a report");
  WriteFileBytes(leftover + "/complete", "Other reports.kqr\nBlocked.kql\n");
  fs::create_directories(repository + "/Blocked.kql");
  TToolProcess tool(QUORIN_DEMOGEN_EXE, {"--user", TDemoRunSetup::Login, "publish", setup.Layout.Root},
                    SetupEnvironment(setup.Layout, TDemoRunSetup::Password), runs);
  EXPECT_EQ(0, tool.Wait()) << tool.Output() << tool.Errors();
  EXPECT_TRUE(fs::exists(repository + "/Demo reports.kqr"));
  EXPECT_NE(std::string::npos, tool.Errors().find("Note: A save by ")) << tool.Errors();
  EXPECT_NE(std::string::npos, tool.Errors().find("Blocked.kql")) << tool.Errors();
}

TEST(ToolSetup, PublishKeepsEveryFileItsOldIndexDidNotName) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string runs = setup.Folder.File("runs");
  fs::create_directories(runs);
  const std::string repository = setup.Layout.Root + "/Repository";
  auto publish = [&] {
    TToolProcess tool(QUORIN_DEMOGEN_EXE, {"--user", TDemoRunSetup::Login, "publish", setup.Layout.Root},
                      SetupEnvironment(setup.Layout, TDemoRunSetup::Password), runs);
    EXPECT_EQ(0, tool.Wait()) << tool.Output() << tool.Errors();
  };
  publish();
  const std::string index = repository + "/Demo reports.kqr";
  ASSERT_TRUE(fs::exists(index));
  const std::map<std::string, std::string> others = {
      {"Audit reports.kqr", "another repository's index"},
      {"Audit - missed reviews.kql", "a report of the other repository"},
      {"notes.txt", "notes"}};
  for (const auto& [name, bytes] : others)
    WriteFileBytes(repository + "/" + name, bytes);
  // A report the old index named that is no longer registered.
  const std::string oldIndex = ReadFileBytes(index);
  WriteFileBytes(index, StringReplace(oldIndex, "SQLName=\"Diabetes register\"",
                                      "SQLName=\"Withdrawn report\"", rfReplaceAll));
  WriteFileBytes(repository + "/Withdrawn report.kql", "withdrawn");
  publish();
  for (const auto& [name, bytes] : others)
    EXPECT_EQ(bytes, ReadFileBytes(repository + "/" + name)) << name;
  EXPECT_FALSE(fs::exists(repository + "/Withdrawn report.kql"));
  EXPECT_TRUE(fs::exists(repository + "/Diabetes register.kql"));
  EXPECT_EQ(oldIndex, ReadFileBytes(index));
}
