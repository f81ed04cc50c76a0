// quorin-run as a child process on a demo setup: SIGINT during a statement
// and during the result write stops the run at once (exit 130, 143 on SIGTERM), keeps the
// previous result file byte for byte and leaves no temporary table, register
// row or lock; bad parameter values are refused before any statement runs;
// the report's lock is taken, or left alone when someone else holds it, and
// an earlier run's tables are dropped first; the reports and a report's
// parameters are listed; a report iterated over an SQL help gathers the
// sheets of every run into one workbook, read back by openpyxl; a report
// runs again into its workbook formatted down a million rows; a user
// without the right to alter metadata cannot change the schema of a SQLite,
// Firebird or PostgreSQL (ODBC) host however the statement is written, and a
// report of a category the user may not open is neither run nor listed.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zip.h>

#include "engine/uQueryCats.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksSafeSave.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLDM.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FirebirdTestConnection.h"
#include "tests/support/XlsxTestSupport.h"
#include "tests/tools/DemoRunSupport.h"

namespace fs = std::filesystem;

namespace {

const char* const ProbeReport = "Interrupt probe";
const char* const ProbeGUID = "{6C1D0D8E-2B55-4E1A-9A43-0F3C2D7B9E11}";

// Statement 1 counts the rows of a four-way cross join of the patients whose
// number is up to Slow (Slow=2: 16 rows at once; Slow=1000: billions, far
// longer than any test); statements 2 and 3 fill a temporary table with Rows
// x 250 pairs; statement 4 returns Rows x Rows x 250 rows for the result file.
std::string ProbeReportXML() {
  auto parameter = [](int sequence, const char* name, const char* type, const char* value,
                      const char* comparator = "=") {
    return std::string("<Parameter Sequence=\"") + std::to_string(sequence) + "\" ParamName=\"" + name +
           "\" ParamType=\"" + type + "\" Value1=\"" + value +
           "\" Value2=\"\" Description=\"\" Comparator=\"" + comparator +
           "\" Field2=\"\" DBType=\"999DEMO\" DoNotDelete=\"No\" "
           "Published=\"Yes\"><SQLHelpList Count=\"0\" /></Parameter>\n";
  };
  auto statement = [](int sequence, const char* type, const char* guid, const std::string& sql) {
    return std::string("<Statement Sequence=\"") + std::to_string(sequence) +
           "\" StatementName=\"Statement " + std::to_string(sequence) + "\" Description=\"Step " +
           std::to_string(sequence) + "\" StatementType=\"" + type + "\" DBType=\"999DEMO\" GUID=\"" + guid +
           "\">" + sql + "</Statement>\n";
  };
  const std::string derived = "(SELECT PATIENTID FROM PATIENT WHERE PATIENTID $VSlow$)";
  return std::string("<?xml version=\"1.0\"?>\n<Query SQLName=\"") + ProbeReport + "\" GUID=\"" + ProbeGUID +
         "\" Author=\"Test\" Version=\"1.00\" EditDate=\"2025-03-31T09:00:00\" DBType=\"999DEMO\" "
         "DBVersion=\"1.0\" ApplicationVersion=\"0.1.0.0\" QueryPublished=\"No\" "
         "RunPeriod=\"1899-12-30T00:00:00\" CreateExportFile=\"false\" IsTemplate=\"false\" "
         "EmailBlocked=\"false\" ClearWorksheets=\"false\" xmlns=\"http://www.vexaquorin.org/quorinquery\">\n"
         "<Description>Slow and large steps</Description>\n<Parameters Count=\"4\">\n" +
         parameter(1, "Slow", "Integer", "2", "&lt;=") + parameter(2, "Rows", "Integer", "1", "&lt;=") +
         parameter(3, "Since", "Date", "20250331") + parameter(4, "Ids", "Number List", "1|2") +
         "</Parameters>\n<Statements Count=\"4\">\n" +
         statement(1, "DataSet", "{0B3F1A52-6D7E-4C39-8E21-5A9D0C4B7F61}",
                   "SELECT COUNT(*) AS N FROM " + derived + " A, " + derived + " B, " + derived + " C, " +
                       derived + " D") +
         statement(2, "Create Temp Table", "{1C4E2B63-7E8F-4D4A-9F32-6BAE1D5C8072}",
                   "CREATE TEMP TABLE PAIRS (A INTEGER, B INTEGER)") +
         statement(3, "Execute", "{2D5F3C74-8F90-4E5B-A043-7CBF2E6D9183}",
                   "INSERT INTO PAIRS (A, B)\nSELECT X.PATIENTID, Y.PATIENTID FROM PATIENT X, PATIENT Y "
                   "WHERE X.PATIENTID $VRows$") +
         statement(4, "DataSet", "{3E604D85-90A1-4F6C-B154-8DC03F7EA294}",
                   "SELECT P.A, P.B, C.PATIENTID AS C FROM PAIRS P, PATIENT C WHERE C.PATIENTID $VRows$") +
         "</Statements>\n<Outputs Count=\"0\" />\n</Query>\n";
}

struct TRunnerSetup : TDemoRunSetup {
  TRunnerSetup() : TDemoRunSetup(TDemoSize::Small) {
    if (!Problem.empty()) return;
    const std::string folder = Folder.File("probe");
    fs::create_directories(folder);
    std::ofstream(folder + "/" + ProbeReport + ".kql") << ProbeReportXML();
    try {
      TToolSession session;
      session.Login(DemoSQLiteDataName, Login, Password);
      RegisterDemoReports(folder);
    } catch (const std::exception& e) {
      Problem = e.what();
    }
  }
};

struct TChildResult {
  int Status = -1;
  bool Signalled = false;
  std::string Output;
  std::string Errors;
};

// True once the process runs quorin-run and catches SIGINT (its own handler
// is in place). Before exec the child still has this test's handlers.
bool CatchesInterrupt(pid_t pid) {
  std::error_code error;
  if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) !=
      std::filesystem::canonical(QUORIN_RUN_EXE))
    return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
  return false;
}

// The child is interrupted as soon as it catches SIGINT, before its run starts.
const std::string InterruptAtOnce = "\x01";

// The user and group a child runs as to be an ordinary user (nobody).
constexpr uid_t OrdinaryUser = 65534;

// quorin-run with the arguments; when interruptAfter is given, SIGINT goes to
// it as soon as a line starting with that text has been printed (or, with
// InterruptAtOnce, as soon as it catches the signal), SIGTERM instead with
// signalNumber; with asOrdinaryUser it runs as nobody. A child still running
// after five minutes (over ten times the longest run's time in the sanitizer
// build) is killed and reported as such.
TChildResult RunChild(const std::vector<std::string>& arguments, const std::string& password,
                      const std::string& interruptAfter = "", bool asOrdinaryUser = false,
                      int signalNumber = SIGINT) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  TChildCommand command;
  command.Program = QUORIN_RUN_EXE;
  command.Arguments = arguments;
  command.Set = {"ASAN_OPTIONS=detect_leaks=0", "QUORIN_PASSWORD=" + password};
  command.StdOutFd = out[1];
  command.StdErrFd = err[1];
  command.Close = {out[0], err[0]};
  if (asOrdinaryUser) command.RunAsUser = static_cast<int>(OrdinaryUser);
  const pid_t pid = StartChild(command);
  close(out[1]);
  close(err[1]);
  TChildResult result;
  bool interrupted = interruptAfter.empty();
  if (interruptAfter == InterruptAtOnce) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!CatchesInterrupt(pid) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(pid, signalNumber);
    interrupted = true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  pollfd entries[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(entries, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(entries[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t count = read(entries[i].fd, buffer, sizeof buffer);
      if (count <= 0) {
        entries[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? result.Output : result.Errors).append(buffer, static_cast<std::size_t>(count));
    }
    if (!interrupted && (result.Output.rfind(interruptAfter, 0) == 0 ||
                         result.Output.find("\n" + interruptAfter) != std::string::npos)) {
      kill(pid, signalNumber);
      interrupted = true;
    }
  }
  int status = 0;
  if (open > 0) {
    // Which program it was tells a hang of the run from one before its start.
    std::error_code error;
    const std::string running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    kill(pid, SIGKILL);
    result.Errors += "\n(killed: still running after five minutes, as " + running + ")";
  }
  waitpid(pid, &status, 0);
  close(out[0]);
  close(err[0]);
  result.Signalled = WIFSIGNALED(status);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// What a run left behind: temporary tables on the host, register rows and lock rows.
struct TLeftovers {
  int64_t TablesOnHost = 0;
  int64_t RegisterRows = 0;
  int64_t LockRows = 0;
};

TLeftovers Leftovers(const std::string& dataName) {
  TToolSession session;
  session.Login(dataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  TLeftovers result;
  THostDataBase& host = HostDB(session.Params());
  result.TablesOnHost = host.HostGetIntegerFromSQL(
      host.Interface == dbiInterBase
          ? "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME LIKE 'KSTT%'"
          : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'KSTT%'");
  result.RegisterRows = session.DataModule().GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLTEMPTABLES");
  result.LockRows = session.DataModule().GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLLOCKS");
  return result;
}

std::string ResultPath(const TDemoRunSetup& setup, const std::string& dataName) {
  return setup.Layout.OutputDir(dataName) + "/" + ProbeGUID + ".kqd";
}

class RunnerTest : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(RunnerTest, AnInterruptStopsTheRunAndKeepsThePreviousResult) {
  TRunnerSetup setup;
  ASSERT_EQ("", setup.Problem);
  const std::string dataName = GetParam();
  const std::vector<std::string> report{dataName, TDemoRunSetup::Login, ProbeReport};

  // A complete run first: its result file is the one that must survive.
  TChildResult result = RunChild(report, TDemoRunSetup::Password);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  const std::string path = ResultPath(setup, dataName);
  ASSERT_NE(std::string::npos, result.Output.find("Result file: " + path)) << result.Output;
  const std::string previous = ReadFileBytes(path);
  ASSERT_EQ(2u, ReadResultFile(path).Sets.size());
  EXPECT_EQ("16", ReadResultFile(path).Sets[0].Rows.at(0).at("N"));
  EXPECT_EQ(250u, ReadResultFile(path).Sets[1].Rows.size());

  // Each signal ends the tool with its own status, as shells report it.
  struct TCase {
    const char* Name;
    std::vector<std::string> Values;
    const char* InterruptAfter;
    int Signal;
    int Status;
  };
  const TCase cases[] = {
      {"SIGINT during statement 1", {"Slow=1000"}, "[1/4]", SIGINT, 130},
      {"SIGTERM during statement 1", {"Slow=1000"}, "[1/4]", SIGTERM, 143},
      {"SIGTERM during the result write", {"Rows=40"}, "Writing the result file", SIGTERM, 143},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Name);
    std::vector<std::string> arguments = report;
    arguments.insert(arguments.end(), entry.Values.begin(), entry.Values.end());
    result = RunChild(arguments, TDemoRunSetup::Password, entry.InterruptAfter, false, entry.Signal);
    EXPECT_EQ(entry.Status, result.Status) << result.Output << result.Errors;
    EXPECT_NE(std::string::npos, result.Errors.find("was interrupted")) << result.Errors;
    EXPECT_EQ(std::string::npos, result.Output.find("Result file:")) << result.Output;
    EXPECT_TRUE(previous == ReadFileBytes(path)) << "the previous result file changed";
    const TLeftovers left = Leftovers(dataName);
    EXPECT_EQ(0, left.TablesOnHost);
    EXPECT_EQ(0, left.RegisterRows);
    EXPECT_EQ(0, left.LockRows);
    // No temporary file of the interrupted write stays beside the result.
    for (const auto& file : fs::directory_iterator(fs::path(path).parent_path()))
      EXPECT_FALSE(IsSafeSaveTempName(file.path().filename().string())) << file.path();
  }
}

INSTANTIATE_TEST_SUITE_P(DataNames, RunnerTest, ::testing::Values(DemoSQLiteDataName, DemoFirebirdDataName),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(Runner, BadParameterValuesAreRefusedBeforeAnyStatementRuns) {
  TRunnerSetup setup;
  ASSERT_EQ("", setup.Problem);
  struct TCase {
    const char* Assignment;
    const char* Message;
  };
  const TCase cases[] = {
      {"Rows=abc", "Parameter Rows: \"abc\" is not a whole number; expected a whole number, such as 140"},
      {"Rows=", "Parameter Rows: the value is empty; expected a whole number, such as 140"},
      {"Since=31/02/2026",
       "Parameter Since: \"31/02/2026\" is not a date; expected a date written yyyymmdd, such as 20250331"},
      {"Since=20260231",
       "Parameter Since: \"20260231\" is not a date; expected a date written yyyymmdd, such as 20250331"},
      {"Ids=x|2|y", "Parameter Ids: the item \"x\" of \"x|2|y\" is not a number; expected numbers joined by "
                    "\"|\", such as 2|6.5"},
      {"Missing=1", "The report Interrupt probe has no parameter Missing"},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Assignment);
    const TChildResult result =
        RunChild({DemoSQLiteDataName, TDemoRunSetup::Login, ProbeReport, "Slow=3", entry.Assignment},
                 TDemoRunSetup::Password);
    EXPECT_EQ(1, result.Status);
    EXPECT_NE(std::string::npos, result.Errors.find(entry.Message)) << result.Errors;
    EXPECT_NE(std::string::npos, result.Errors.find("No statement was run")) << result.Errors;
    EXPECT_EQ(std::string::npos, result.Output.find("[1/")) << result.Output;
  }
  // Every bad value is told in one go.
  const TChildResult result = RunChild(
      {DemoSQLiteDataName, TDemoRunSetup::Login, ProbeReport, "Rows=", "Since=x"}, TDemoRunSetup::Password);
  EXPECT_NE(std::string::npos, result.Errors.find("Parameter Rows:")) << result.Errors;
  EXPECT_NE(std::string::npos, result.Errors.find("Parameter Since:")) << result.Errors;
}

TEST(Runner, AnInterruptBeforeTheRunStopsTheToolWithNothingRun) {
  TRunnerSetup setup;
  ASSERT_EQ("", setup.Problem);
  // The signal reaches the tool while it logs in and looks the report up:
  // it stops there, and says so instead of a failure of the look-up.
  const TChildResult result = RunChild({DemoFirebirdDataName, TDemoRunSetup::Login, ProbeReport},
                                       TDemoRunSetup::Password, InterruptAtOnce, false, SIGTERM);
  EXPECT_EQ(143, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos, result.Errors.find("interrupted before the run started")) << result.Errors;
  EXPECT_EQ(std::string::npos, result.Output.find("[1/")) << result.Output;
  const TLeftovers left = Leftovers(DemoFirebirdDataName);
  EXPECT_EQ(0, left.LockRows);
}

TEST(Runner, LocksTheReportAndDropsAnEarlierRunsTablesUnlessSomeoneElseHoldsIt) {
  TRunnerSetup setup;
  ASSERT_EQ("", setup.Problem);
  int sqlID = 0;
  // A table an earlier run left, registered under the report's GUID.
  auto leaveTable = [&] {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    // Made as the program makes its tables: the tester lacks the right to
    // alter metadata, whose guard would refuse a table made by hand.
    HostDB(session.Params()).SetMetadataGuarded(false);
    HostDB(session.Params()).HostExecSQL("CREATE TABLE KSTT9999 (N INTEGER)");
    session.DataModule().ExecSQL(
        "INSERT INTO KSSQLTEMPTABLES (TABLENAME, GUID, CREATEDATE, HOSTDATABASE) VALUES ('KSTT9999', '" +
        std::string(ProbeGUID) + "', CURRENT_DATE, '999DEMO')");
    sqlID = static_cast<int>(session.DataModule().GetIntegerFromSQL(
        "SELECT SQLID FROM KSSQLFILES WHERE SQLNAME = '" + std::string(ProbeReport) + "'"));
  };
  const std::vector<std::string> report{DemoSQLiteDataName, TDemoRunSetup::Login, ProbeReport};

  leaveTable();
  TChildResult result = RunChild(report, TDemoRunSetup::Password);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  TLeftovers left = Leftovers(DemoSQLiteDataName);
  EXPECT_EQ(0, left.TablesOnHost);
  EXPECT_EQ(0, left.RegisterRows);
  EXPECT_EQ(0, left.LockRows);

  // Someone else's lock: the run goes ahead and touches neither the lock nor that run's tables.
  leaveTable();
  {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    session.DataModule().ExecSQL("INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) VALUES (" +
                                 std::to_string(sqlID) + ", 17, CURRENT_DATE, '0930')");
  }
  result = RunChild(report, TDemoRunSetup::Password);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos, result.Output.find("Note: Query locked by User :")) << result.Output;
  EXPECT_NE(std::string::npos, result.Output.find("Result file: ")) << result.Output;
  left = Leftovers(DemoSQLiteDataName);
  EXPECT_EQ(1, left.TablesOnHost);
  EXPECT_EQ(1, left.RegisterRows);
  EXPECT_EQ(1, left.LockRows);
}

TEST(Runner, ListsTheReportsAndAReportsParameters) {
  TRunnerSetup setup;
  ASSERT_EQ("", setup.Problem);
  TChildResult result =
      RunChild({"--list", DemoSQLiteDataName, TDemoRunSetup::Login}, TDemoRunSetup::Password);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos, result.Output.find("Interrupt probe\n")) << result.Output;
  EXPECT_NE(std::string::npos, result.Output.find("Practice indicators")) << result.Output;

  result = RunChild({"--parameters", DemoSQLiteDataName, TDemoRunSetup::Login, ProbeReport},
                    TDemoRunSetup::Password);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  for (const char* line :
       {"Rows=1\n    type Integer, compared with <=; written as a whole number, such as 140\n",
        "Since=20250331\n", "Ids=1|2\n"})
    EXPECT_NE(std::string::npos, result.Output.find(line)) << line << "\n" << result.Output;

  // Values a statement fills (INTO VARIABLES) before others use them are not refused as empty.
  result =
      RunChild({DemoSQLiteDataName, TDemoRunSetup::Login, "Practice indicators"}, TDemoRunSetup::Password);
  EXPECT_EQ(0, result.Status) << result.Output << result.Errors;

  // A login the host refuses says what to check, in the login dialog's words.
  result = RunChild({"--list", DemoSQLiteDataName, TDemoRunSetup::Login}, "wrong password");
  EXPECT_EQ(1, result.Status);
  EXPECT_NE(std::string::npos, result.Errors.find("Login failed")) << result.Errors;
  EXPECT_NE(std::string::npos,
            result.Errors.find("The user name or the password is not correct. Check both and try again."))
      << result.Errors;
}

namespace {

constexpr const char* InactiveLogin = "inactive";
constexpr const char* InactivePassword = "inactive password";

} // namespace

// An account the host holds inactive is told as such, with the right
// password, and not as a wrong password; the wrong password to it is told as
// a wrong password (the host does not tell an inactive account to a guess).
TEST(Runner, AnInactiveAccountIsToldApartFromAWrongPassword) {
  TRunnerSetup setup;
  ASSERT_EQ("", setup.Problem);
  {
    TLocalHostDatabase hosts(setup.Layout.LocalHostDatabaseFile);
    TLocalHostUser user;
    user.UserID = 9301;
    user.LoginName = InactiveLogin;
    user.Surname = InactiveLogin;
    user.PasswordHash = HashHostPassword(InactivePassword, 1000);
    user.Active = false;
    hosts.WriteUser(user);
  }
  TChildResult result = RunChild({"--list", DemoSQLiteDataName, InactiveLogin}, InactivePassword);
  EXPECT_EQ(1, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos,
            result.Errors.find("Login failed: The user inactive is not active on the host system. Ask your "
                               "system administrator to make the account active again."))
      << result.Errors;
  EXPECT_EQ(std::string::npos, result.Errors.find("Check the user name and password")) << result.Errors;
  EXPECT_EQ(std::string::npos, result.Errors.find("not correct")) << result.Errors;
  EXPECT_EQ("", result.Output);

  result = RunChild({"--list", DemoSQLiteDataName, InactiveLogin}, "wrong password");
  EXPECT_EQ(1, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos,
            result.Errors.find("The user name or the password is not correct. Check both and try again."))
      << result.Errors;
  EXPECT_EQ(std::string::npos, result.Errors.find("not active")) << result.Errors;
}

// A login that fails for another reason than a refused user name or
// password says what to fix, and not to check them; a password the program's
// own check refuses is told to be checked. A login never makes the users
// database it cannot find: each fault of it names the file and the setting.
TEST(Runner, AFailedLoginSaysWhatToFix) {
  TRunnerSetup setup;
  ASSERT_EQ("", setup.Problem);
  const std::string ini = setup.Layout.HostIniFile(DemoSQLiteDataName);
  const std::string firebirdIni = setup.Layout.HostIniFile(DemoFirebirdDataName);
  const std::string settings = ReadFileBytes(ini);
  const std::string firebirdSettings = ReadFileBytes(firebirdIni);
  const std::string missing = setup.Folder.File("no-such-folder");
  const std::string check = "Check the user name and password.";
  const std::string users = setup.Folder.File("users.db");
  const std::string usersSetting = ": correct Database= in [Interface] of " + ini;
  struct TCase {
    const char* Name;
    std::function<void()> Change; // of the setup, undone after the case
    bool AsOrdinaryUser;
    std::string End; // of standard error
    const char* DataName = DemoSQLiteDataName;
    std::string Absent = {}; // a file the login must not make
  };
  // Everything but the engine's lock folder may be read by every user.
  const auto readableByAll = [&] {
    fs::permissions(setup.Folder.Path(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
    for (const auto& entry : fs::recursive_directory_iterator(setup.Folder.Path()))
      if (entry.is_directory() && entry.path().filename() != "lock")
        fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
      else if (entry.is_regular_file())
        fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
  };
  const auto ownAll = [&](uid_t user) {
    for (const auto& entry : fs::recursive_directory_iterator(setup.Folder.Path()))
      EXPECT_EQ(0, lchown(entry.path().c_str(), user, user)) << entry.path();
    EXPECT_EQ(0, lchown(setup.Folder.Path().c_str(), user, user));
  };
  const TCase cases[] = {
      {"host class not the program's",
       [&] { TIniFile(ini).WriteString("Interface", "ClassName", "Quorin.NoSuchHost"); }, false,
       "Login failed: Unable to find host class\nClassName=Quorin.NoSuchHost in [Interface] of " + ini +
           " names no host system of this program: write ClassName=Quorin.LocalHostSystem for the local host "
           "system, whose users quorin-hostadmin makes.\n"},
      {"no host class", [&] { TIniFile(ini).DeleteKey("Interface", "ClassName"); }, false,
       "Login failed: Unable to find host class\n[Interface] of " + ini +
           " names no host system (ClassName= is not set): write ClassName=Quorin.LocalHostSystem for the "
           "local host system, whose users quorin-hostadmin makes.\n"},
      {"output folder missing", [&] { TIniFile(ini).WriteString("Paths", "DefaultOutputPath", missing); },
       false,
       "Login failed: Unable to find Default Output Directory\nSet DefaultOutputPath in [Paths] of " + ini +
           " to a folder that exists.\n"},
      {"password refused by the program's own check",
       [&] { TIniFile(ini).WriteString("Security", "UseInternalPasswords", "1"); }, false,
       "Login failed: Incorrect password\n" + check + "\n"},
      {"users database missing", [&] { TIniFile(ini).WriteString("Interface", "Database", users); }, false,
       "Login failed: Unable to attach to Host Interface\nThe local host system's users database " + users +
           " does not exist" + usersSetting +
           ", or make the database with its first user: quorin-hostadmin --ini " + ini +
           " --create user LOGIN --admin --password\n",
       DemoSQLiteDataName, users},
      {"users database not a database",
       [&] {
         WriteFileBytes(users, std::string(4096, 'x'));
         TIniFile(ini).WriteString("Interface", "Database", users);
       },
       false,
       "Login failed: Unable to attach to Host Interface\nThe local host system's users database " + users +
           " cannot be used: file is not a database. Correct Database= in [Interface] of " + ini + ".\n"},
      {"users database's folder missing",
       [&] { TIniFile(ini).WriteString("Interface", "Database", missing + "/users.db"); }, false,
       "Login failed: Unable to attach to Host Interface\nThe folder " + missing +
           " of the local host system's users database " + missing + "/users.db does not exist" +
           usersSetting + ".\n",
       DemoSQLiteDataName, missing},
      {"SQLite host database missing", [&] { TIniFile(ini).WriteString("HostDB", "Alias", missing + ".db"); },
       false,
       "The host database could not be opened: the message names it and gives its engine's error. Check "
       "Interface=, IntDBType= and Alias= in [HostDB] of " +
           ini + ".\n",
       DemoSQLiteDataName, missing + ".db"},
      // No server listens on port 1 of this machine.
      // Nothing listens on port 1.
      {"Firebird server refusing the connection",
       [&] {
         TIniFile(firebirdIni)
             .WriteString("HostDB", "Database", "127.0.0.1/1:" + setup.Layout.FirebirdHostFile);
       },
       false,
       "The Firebird server 127.0.0.1/1 that the host database is on refused the connection: check that the "
       "server runs and that this machine reaches it, and that Database= in [HostDB] of " +
           firebirdIni + " names it.\n",
       DemoFirebirdDataName},
      {"Firebird server not known",
       [&] {
         TIniFile(firebirdIni)
             .WriteString("HostDB", "Database",
                          "quorin-no-such-host.invalid:" + setup.Layout.FirebirdHostFile);
       },
       false,
       "The Firebird server quorin-no-such-host.invalid that the host database is on is not known: check "
       "that "
       "the server runs and that this machine reaches it, and that Database= in [HostDB] of " +
           firebirdIni + " names it.\n",
       DemoFirebirdDataName},
      // The setup is another user's: its engine's lock folder is its owner's only.
      {"setup the user may not write", readableByAll, true,
       "Permission denied\n" + setup.Layout.ProgramDir +
           "/Firebird/lock/\nThe user running quorin-run may not write a file or folder the lines above "
           "name: run it as the user who owns the setup's program folder (" +
           setup.Layout.ProgramDir + "/), or give this user the right to write there.\n"},
      {"INI file the user may not read",
       [&] {
         readableByAll();
         fs::permissions(ini, fs::perms::none);
       },
       true, "quorin-run cannot read " + ini + ": give the user running it the right to read that file.\n"},
      // The setup is the user's own, but its program database lost its owner's rights.
      {"program database its owner may not read",
       [&] {
         ownAll(OrdinaryUser);
         fs::permissions(setup.Layout.ProgramDatabaseFile, fs::perms::none);
       },
       true,
       "The user running quorin-run owns the setup's program folder (" + setup.Layout.ProgramDir +
           "/) but may not use a file or folder the lines above name: give its owner the right to read and "
           "write it again.\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.AsOrdinaryUser && geteuid() != 0) continue;
    c.Change();
    const TChildResult result =
        RunChild({"--list", c.DataName, TDemoRunSetup::Login}, TDemoRunSetup::Password, "", c.AsOrdinaryUser);
    if (c.AsOrdinaryUser) ownAll(0);
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(setup.Layout.ProgramDatabaseFile, fs::perms::owner_read | fs::perms::owner_write);
    WriteFileBytes(ini, settings);
    WriteFileBytes(firebirdIni, firebirdSettings);
    fs::remove(users);
    EXPECT_EQ(1, result.Status) << result.Errors;
    EXPECT_EQ("", result.Output);
    EXPECT_TRUE(result.Errors.size() >= c.End.size() &&
                result.Errors.compare(result.Errors.size() - c.End.size(), c.End.size(), c.End) == 0)
        << "expected the end:\n"
        << c.End << "got:\n"
        << result.Errors;
    if (c.End.find(check) == std::string::npos) {
      EXPECT_EQ(std::string::npos, result.Errors.find(check)) << result.Errors;
      EXPECT_EQ(std::string::npos, result.Errors.find("not correct")) << result.Errors;
    }
    if (!c.Absent.empty()) {
      EXPECT_FALSE(fs::exists(c.Absent)) << c.Absent;
    }
  }
}

namespace {

// The cells of each sheet as openpyxl reads them: sheet name to row number
// to the row's texts from column A on (numbers without a fraction as whole
// numbers).
using TSheetRows = std::map<int, std::vector<std::string>>;

std::vector<std::pair<std::string, TSheetRows>> ReadWithOpenpyxl(const std::string& file) {
  std::vector<std::pair<std::string, TSheetRows>> sheets;
  std::vector<std::string> lines;
  SplitText(OpenpyxlDump(file), '\n', lines);
  const std::regex cellLine("([A-Z]+)([0-9]+) ([nsbdf]) (.*)");
  for (const std::string& line : lines) {
    std::smatch match;
    if (line.rfind("sheet ", 0) == 0) {
      sheets.emplace_back(line.substr(6), TSheetRows());
    } else if (!sheets.empty() && std::regex_match(line, match, cellLine) && match[1].length() == 1) {
      std::string value = match[4];
      if (match[3] == "n" && value.size() > 2 && value.compare(value.size() - 2, 2, ".0") == 0)
        value.resize(value.size() - 2);
      std::vector<std::string>& row = sheets.back().second[std::stoi(match[2])];
      row.resize(static_cast<std::size_t>(match[1].str()[0] - 'A' + 1));
      row.back() = value;
    } else if (!line.empty()) {
      sheets.emplace_back("unexpected line: " + line, TSheetRows());
    }
  }
  return sheets;
}

} // namespace

// The report iterated over the demo's dynamic help: one run per item (the
// All item first, with IN), and the two output sheets of every run gathered
// into one workbook that an independent reader finds with the item's names
// and the rows the generated data gives.
TEST_P(RunnerTest, IteratesAReportOverAnSQLHelpIntoOneWorkbook) {
  TRunnerSetup setup;
  ASSERT_EQ("", setup.Problem);
  const std::string target = setup.Folder.File("gathered/conditions.xlsx");
  const std::vector<std::string> arguments{"--iterate", "Chronic conditions", "--target",          target,
                                           GetParam(),  TDemoRunSetup::Login, "Condition register"};
  TChildResult result = RunChild(arguments, TDemoRunSetup::Password);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;

  // The items: All (named after the help's description), then each code with
  // its preferred term, by code.
  std::vector<std::pair<std::string, std::vector<std::string>>> items{
      {"All values of chronic conditions", DemoConditionCodes()}};
  for (const std::string& code : DemoConditionCodes())
    for (const TDemoReadCode& row : setup.Data.ReadCodes)
      if (row.ReadCode == code && row.TermCode == "00")
        items.push_back({code + " " + row.Description, {code}});
  ASSERT_EQ(10u, items.size());
  EXPECT_NE(std::string::npos, result.Output.find("Item 1/10: All values of chronic conditions\n[1/20] "))
      << result.Output;
  EXPECT_NE(std::string::npos, result.Output.find("Item 4/10: C10F. Type 2 diabetes mellitus\n[7/20] "))
      << result.Output;
  EXPECT_NE(std::string::npos, result.Output.find("Target workbook: " + target + " (20 sheets)"))
      << result.Output;

  const auto sheets = ReadWithOpenpyxl(target);
  ASSERT_EQ(2 * items.size(), sheets.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& [item, codes] = items[i];
    SCOPED_TRACE(item);
    const TConditionRegister expected = ExpectedConditionRegister(setup.Data, codes);
    const auto& [patientsName, patients] = sheets[2 * i];
    const auto& [practicesName, practices] = sheets[2 * i + 1];
    EXPECT_EQ(("Patients for " + item).substr(0, 31), patientsName);
    EXPECT_EQ(("By practice for " + item).substr(0, 31), practicesName);
    // The headings, then a row per patient.
    ASSERT_EQ(expected.NHSNumbers.size() + 1, patients.size());
    EXPECT_EQ(
        (std::vector<std::string>{"NHS number", "Surname", "Forename", "Sex", "Born", "First recorded"}),
        patients.at(1));
    std::vector<std::string> numbers;
    for (const auto& [row, cells] : patients)
      if (row > 1) numbers.push_back(cells.at(0));
    EXPECT_EQ(expected.NHSNumbers, numbers);
    std::vector<std::pair<std::string, int>> byPractice;
    for (const auto& [row, cells] : practices)
      if (row > 1) byPractice.emplace_back(cells.at(0), std::stoi(cells.at(1)));
    EXPECT_EQ(expected.ByPractice, byPractice);
  }
  // All holds every code's patients: more than any one code.
  EXPECT_GT(sheets[0].second.size(), sheets[2].second.size());

  // An interrupt stops the iteration: no target, no tables, no lock left.
  fs::remove(target);
  result = RunChild(arguments, TDemoRunSetup::Password, "Item 3/10");
  EXPECT_EQ(130, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos,
            result.Errors.find("was interrupted; its temporary tables were dropped and the "
                               "target workbook was not written"))
      << result.Errors;
  // The interrupt is told as such, never as a failure of the work it stopped.
  EXPECT_EQ(std::string::npos, result.Errors.find("Error")) << result.Errors;
  EXPECT_EQ(std::string::npos, result.Errors.find("cancelled")) << result.Errors;
  EXPECT_EQ(std::string::npos, result.Output.find("Item 10/10")) << result.Output;
  EXPECT_FALSE(fs::exists(target));
  const TLeftovers left = Leftovers(GetParam());
  EXPECT_EQ(0, left.TablesOnHost);
  EXPECT_EQ(0, left.LockRows);
}

// The report's workbook formatted down a million rows in its last sheet (as
// a template formatted down whole columns is: empty rows with a height,
// each one empty-element tag, 80 MB of rows that pack to a few MB): the
// report runs again into it.
TEST(Runner, ARunWritesIntoAWorkbookFormattedDownAMillionRows) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::vector<std::string> report{DemoSQLiteDataName, TDemoRunSetup::Login, "Condition register"};
  TChildResult result = RunChild(report, TDemoRunSetup::Password);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(result.Output, match, std::regex("Workbook: (.*)\n"))) << result.Output;
  const std::string workbook = match[1].str();

  const std::string part = "xl/worksheets/sheet2.xml";
  const int formatted = 1000000;
  int last = 0;
  {
    std::string sheet = ReadZipPart(workbook, part);
    const std::size_t end = sheet.find("</sheetData>");
    ASSERT_NE(std::string::npos, end) << sheet;
    const std::size_t lastRow = sheet.rfind("<row r=\"", end);
    ASSERT_NE(std::string::npos, lastRow) << sheet;
    last = std::stoi(sheet.substr(lastRow + 8));
    std::string rows;
    rows.reserve(std::size_t{80} * formatted);
    for (int r = last + 1; r <= last + formatted; ++r)
      rows += "<row r=\"" + std::to_string(r) +
              "\" spans=\"1:2\" s=\"0\" customFormat=\"1\" ht=\"18.75\" customHeight=\"1\"/>";
    sheet.insert(end, rows);
    ASSERT_GT(sheet.size(), std::size_t{64} * 1024 * 1024);
    int error = 0;
    zip_t* zip = zip_open(workbook.c_str(), 0, &error);
    ASSERT_NE(nullptr, zip);
    const zip_int64_t index = zip_name_locate(zip, part.c_str(), 0);
    ASSERT_LE(0, index);
    zip_source_t* source = zip_source_buffer(zip, sheet.data(), sheet.size(), 0);
    ASSERT_EQ(0, zip_file_replace(zip, static_cast<zip_uint64_t>(index), source, 0));
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    ASSERT_EQ(0, zip_close(zip));
  }

  // The first output's save reads the formatted sheet back; the second
  // output then takes the sheet's place (its cells are cleared).
  result = RunChild(report, TDemoRunSetup::Password);
  EXPECT_EQ(0, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos, result.Output.find("Workbook: " + workbook)) << result.Output;
  EXPECT_EQ("", result.Errors);
  const std::string sheet = ReadZipPart(workbook, part);
  EXPECT_NE(std::string::npos, sheet.find("<t>Practice</t>")) << sheet.substr(0, 2000);
  EXPECT_EQ(std::string::npos, sheet.find("<row r=\"" + std::to_string(last + 1) + "\""))
      << sheet.substr(0, 2000);
}

TEST(Runner, RefusesAnIterationItCannotCarryOut) {
  TRunnerSetup setup;
  ASSERT_EQ("", setup.Problem);
  const std::string target = setup.Folder.File("t.xlsx");
  struct TCase {
    std::vector<std::string> Options;
    const char* Report;
    const char* Message;
  };
  const TCase cases[] = {
      {{"--iterate", "No such help", "--target", target},
       "Condition register",
       "There is no SQL help No such help in the program database"},
      {{"--iterate", "Chronic conditions", "--target", target},
       ProbeReport,
       "No parameter of the report Interrupt probe offers the SQL help Chronic conditions"},
      {{"--iterate", "Missing=Chronic conditions", "--target", target},
       "Condition register",
       "The report Condition register has no parameter Missing"},
      {{"--iterate", "Chronic conditions"},
       "Condition register",
       "You must specify an Excel spreadsheet to copy the iterated output to"},
      {{"--iterate", "Chronic conditions", "--target", setup.Folder.File("t.xls")},
       "Condition register",
       "must be an .xlsx file"},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Message);
    std::vector<std::string> arguments = entry.Options;
    for (const char* argument : {DemoSQLiteDataName, TDemoRunSetup::Login, entry.Report})
      arguments.push_back(argument);
    const TChildResult result = RunChild(arguments, TDemoRunSetup::Password);
    EXPECT_EQ(1, result.Status);
    EXPECT_NE(std::string::npos, result.Errors.find(entry.Message)) << result.Errors;
    EXPECT_EQ(std::string::npos, result.Output.find("[1/")) << result.Output;
  }
  EXPECT_FALSE(fs::exists(target));
}

// The program database opened as a login that may read every table but
// KSSQLHELP: --iterate tells the helps that cannot be read, with the engine's
// refusal, and not as a help that is missing.
TEST(Runner, AnIterationTellsSQLHelpsItMayNotReadAsUnread) {
  if (FirebirdTestsUseServer()) GTEST_SKIP() << "the embedded engine takes the login without a password";
  TRunnerSetup setup;
  ASSERT_EQ("", setup.Problem);
  {
    auto program = ConnectFirebirdTestFile(setup.Layout.ProgramDatabaseFile);
    std::vector<std::string> grants;
    auto names = [&program](const std::string& sql) {
      std::vector<std::string> found;
      auto query = program->OpenQuery(sql);
      for (; !query->Eof(); query->Next())
        found.push_back(TrimRight(VarToStr(query->FieldValue(0))));
      query->Close();
      return found;
    };
    for (const std::string& table :
         names("select RDB$RELATION_NAME from RDB$RELATIONS where "
               "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 and RDB$RELATION_NAME <> 'KSSQLHELP'"))
      grants.push_back("GRANT ALL ON \"" + table + "\" TO USER QUORINREADER");
    for (const std::string& procedure :
         names("select RDB$PROCEDURE_NAME from RDB$PROCEDURES where COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
      grants.push_back("GRANT EXECUTE ON PROCEDURE \"" + procedure + "\" TO USER QUORINREADER");
    for (const std::string& generator :
         names("select RDB$GENERATOR_NAME from RDB$GENERATORS where COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
      grants.push_back("GRANT USAGE ON GENERATOR \"" + generator + "\" TO USER QUORINREADER");
    grants.push_back("GRANT CREATE TABLE TO USER QUORINREADER");
    program->StartTransaction();
    for (const std::string& grant : grants)
      program->ExecSQL(grant);
    program->Commit();
    program->Disconnect();
  }
  const std::string ini = setup.Layout.HostIniFile(DemoSQLiteDataName);
  std::string settings = ReadFileBytes(ini);
  for (std::size_t at = settings.find("Login=SYSDBA"); at != std::string::npos;
       at = settings.find("Login=SYSDBA", at))
    settings.replace(at, 12, "Login=QUORINREADER");
  WriteFileBytes(ini, settings);
  const TChildResult result =
      RunChild({"--iterate", "Chronic conditions", "--target", setup.Folder.File("t.xlsx"),
                DemoSQLiteDataName, TDemoRunSetup::Login, "Condition register"},
               TDemoRunSetup::Password);
  EXPECT_EQ(1, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos, result.Errors.find("The SQL helps of the program database cannot be read"))
      << result.Errors;
  EXPECT_NE(std::string::npos, result.Errors.find("no permission for SELECT access to TABLE KSSQLHELP"))
      << result.Errors;
  EXPECT_EQ(std::string::npos, result.Errors.find("There is no SQL help")) << result.Errors;
  EXPECT_EQ(std::string::npos, result.Output.find("[1/")) << result.Output;
}

namespace {

// A user of the demo's host system besides its administrator: may use the
// system, and has no other right.
constexpr const char* PlainLogin = "plain";
constexpr const char* PlainPassword = "plain password";
constexpr int PlainUserID = 3;
constexpr int TesterUserID = 1;

void AddPlainUser(const TDemoRunSetup& setup) {
  TLocalHostDatabase hosts(setup.Layout.LocalHostDatabaseFile);
  TLocalHostUser user;
  user.UserID = PlainUserID;
  user.LoginName = PlainLogin;
  user.Surname = PlainLogin;
  user.Title = "Dr";
  user.Forenames = "Test";
  user.PasswordHash = HashHostPassword(PlainPassword, 1000);
  hosts.WriteUser(user);
}

void SetRight(int right, int userID, int flag) {
  TToolSession session;
  session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  TPermissions permissions;
  ASSERT_TRUE(permissions.SetFlag(right, userID, flag));
}

std::string XMLText(const std::string& text) {
  std::string result;
  for (const char c : text)
    result += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return result;
}

// A report of one statement, for the demo's hosts.
std::string OneStatementReportXML(const std::string& name, int number, const std::string& type,
                                  const std::string& sql) {
  char guid[64];
  std::snprintf(guid, sizeof guid, "{5A0C7E21-3B44-4C1D-8E2F-%012d}", number);
  return "<?xml version=\"1.0\"?>\n<Query SQLName=\"" + name + "\" GUID=\"" + guid +
         "\" Author=\"Test\" Version=\"1.00\" EditDate=\"2025-03-31T09:00:00\" DBType=\"999DEMO\" "
         "DBVersion=\"1.0\" ApplicationVersion=\"0.1.0.0\" QueryPublished=\"No\" "
         "RunPeriod=\"1899-12-30T00:00:00\" CreateExportFile=\"false\" IsTemplate=\"false\" "
         "EmailBlocked=\"false\" ClearWorksheets=\"false\" xmlns=\"http://www.vexaquorin.org/quorinquery\">\n"
         "<Description>One statement</Description>\n<Parameters Count=\"0\" />\n<Statements Count=\"1\">\n"
         "<Statement Sequence=\"1\" StatementName=\"Statement 1\" Description=\"Step 1\" StatementType=\"" +
         type + "\" DBType=\"999DEMO\" GUID=\"" + guid + "\">" + XMLText(sql) +
         "</Statement>\n</Statements>\n<Outputs Count=\"0\" />\n</Query>\n";
}

bool HostHasTable(const std::string& dataName, const std::string& name) {
  TToolSession session;
  session.Login(dataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  THostDataBase& host = HostDB(session.Params());
  return host.HostGetIntegerFromSQL(
             host.Interface == dbiInterBase
                 ? "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + name + "'"
                 : "SELECT COUNT(*) FROM sqlite_master WHERE name = '" + name + "'") == 1;
}

void MakeCanary(const std::string& dataName) {
  if (HostHasTable(dataName, "CANARY")) return;
  TToolSession session;
  session.Login(dataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  ASSERT_TRUE(HostDB(session.Params()).HostExecSQL("CREATE TABLE CANARY (N INTEGER)"));
}

} // namespace

// A statement whose kind the program cannot tell is refused by the program:
// the plain line says it never reached its database.
TEST(Runner, AStatementOfNoKnownKindIsRefusedByTheProgram) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const TTempDir reports;
  std::ofstream(reports.File("No kind.kql"))
      << OneStatementReportXML("No kind", 1, "Execute", "RENAME TABLE PATIENT TO GONE");
  {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    ASSERT_EQ(1u, RegisterDemoReports(reports.Path().string()).size());
  }
  const TChildResult result =
      RunChild({DemoSQLiteDataName, TDemoRunSetup::Login, "No kind"}, TDemoRunSetup::Password);
  EXPECT_EQ(1, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos, result.Errors.find("Invalid statement syntax")) << result.Errors;
  EXPECT_NE(std::string::npos, result.Errors.find("stopped before it was sent to its database"))
      << result.Errors;
  EXPECT_EQ(std::string::npos, result.Errors.find("the database's own message")) << result.Errors;
  EXPECT_TRUE(HostHasTable(DemoSQLiteDataName, "PATIENT"));
}

// A result of many columns of one name: each gets its own name (the first
// keeps it, the others "_" and the next number no other column has), and
// each cell stays with its column through the result file.
TEST(Runner, AResultOfManySameNamedColumnsNamesEachApart) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const TTempDir reports;
  // 1,999 columns F and one F_3 (SQLite's most columns of a result: 2,000).
  std::string select = "SELECT 0 AS F";
  for (int i = 1; i < 1999; ++i)
    select += ", " + std::to_string(i) + " AS F";
  select += ", 1999 AS F_3 FROM PATIENT WHERE PATIENTID = 1";
  std::ofstream(reports.File("Same names.kql")) << OneStatementReportXML("Same names", 2, "DataSet", select);
  {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    ASSERT_EQ(1u, RegisterDemoReports(reports.Path().string()).size());
  }
  const TChildResult result =
      RunChild({DemoSQLiteDataName, TDemoRunSetup::Login, "Same names"}, TDemoRunSetup::Password);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  const std::string path =
      setup.Layout.OutputDir(DemoSQLiteDataName) + "/{5A0C7E21-3B44-4C1D-8E2F-000000000002}.kqd";
  ASSERT_NE(std::string::npos, result.Output.find("Result file: " + path)) << result.Output;
  const TResultFile file = ReadResultFile(path);
  ASSERT_EQ(1u, file.Sets.size());
  ASSERT_EQ(1u, file.Sets[0].Rows.size());
  std::map<std::string, std::string> expected = {{"F", "0"}, {"F_1", "1"}, {"F_2", "2"}, {"F_3", "1999"}};
  for (int n = 4; n < 2000; ++n)
    expected["F_" + std::to_string(n)] = std::to_string(n - 1);
  EXPECT_TRUE(expected == file.Sets[0].Rows[0])
      << "the row holds " << file.Sets[0].Rows[0].size() << " fields";
}

// Statements that would drop a table through the column list of a temporary
// table or dynamic SQL: a user without the right to alter metadata is
// refused by the program before the statement is sent, and the canary table
// stays; a user with the right runs those that are legitimate.
TEST(Runner, AUserWithoutTheRightToAlterMetadataLeavesTheCanaryInPlace) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  AddPlainUser(setup);
  SetRight(permUseSystem, PlainUserID, 1);
  SetRight(permAlterMetadata, TesterUserID, 1);
  const char* const program = MetadataRefusalText;
  const char* const badName = "A temporary table name cannot hold a quote or a blank";
  const struct {
    const char* DataName;
    const char* Type;
    const char* SQL;
    const char* Refusal; // told to the user without the right
    bool Legitimate;     // the user with the right drops the canary
  } cases[] = {
      {DemoSQLiteDataName, "Create Temp Table", "CREATE TEMP TABLE T1'\t(A INTEGER); DROP TABLE CANARY; --)'",
       badName, false},
      {DemoFirebirdDataName, "Create Temp Table",
       "CREATE TEMP TABLE T1'\t(A INTEGER); DROP TABLE CANARY; --)'", badName, false},
      {DemoSQLiteDataName, "Create Temp Table", "CREATE TEMP TABLE T1--x(A INTEGER); DROP TABLE CANARY; --)",
       program, false},
      {DemoFirebirdDataName, "Create Temp Table",
       "CREATE TEMP TABLE T1--x(A INTEGER); DROP TABLE CANARY; --)", program, false},
      {DemoFirebirdDataName, "Execute",
       "EXECUTE BLOCK AS BEGIN DELETE FROM PATIENT WHERE 1 = 0; EXECUTE STATEMENT 'DR' || 'OP TABLE CANARY'; "
       "END",
       program, true},
  };
  const TTempDir reports;
  int number = 0;
  for (const auto& c : cases) {
    ++number;
    std::ofstream(reports.File("Metadata " + std::to_string(number) + ".kql"))
        << OneStatementReportXML("Metadata " + std::to_string(number), number, c.Type, c.SQL);
  }
  {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    ASSERT_EQ(std::size(cases), RegisterDemoReports(reports.Path().string()).size());
  }
  number = 0;
  for (const auto& c : cases) {
    const std::string report = "Metadata " + std::to_string(++number);
    SCOPED_TRACE(std::string(c.DataName) + ": " + c.SQL);
    MakeCanary(c.DataName);
    TChildResult result = RunChild({c.DataName, PlainLogin, report}, PlainPassword);
    EXPECT_EQ(1, result.Status) << result.Output << result.Errors;
    EXPECT_NE(std::string::npos, result.Errors.find(c.Refusal)) << result.Errors;
    EXPECT_NE(std::string::npos, result.Errors.find("stopped before it was sent to its database"))
        << result.Errors;
    EXPECT_TRUE(HostHasTable(c.DataName, "CANARY"));

    result = RunChild({c.DataName, TDemoRunSetup::Login, report}, TDemoRunSetup::Password);
    EXPECT_EQ(c.Legitimate ? 0 : 1, result.Status) << result.Output << result.Errors;
    EXPECT_EQ(!c.Legitimate, HostHasTable(c.DataName, "CANARY"));
  }
  EXPECT_EQ(0, Leftovers(DemoSQLiteDataName).TablesOnHost);
  EXPECT_EQ(0, Leftovers(DemoFirebirdDataName).TablesOnHost);
}

namespace {

constexpr const char* DemoPostgresDataName = "DemoPracticePG";

// The demo's data name on a PostgreSQL database of its own reached through
// ODBC (access kind 2), beside the demo's two; empty when the server is
// missing, else what went wrong in problem.
struct TPostgresDataName {
  std::string ConnectionString;
  std::string Database;

  explicit TPostgresDataName(const TDemoRunSetup& setup, std::string& problem) {
    const char* port = std::getenv("QUORIN_PG_PORT");
    if (!port || !*port) return;
    const std::string server = std::string("Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=") + port +
                               ";Uid=postgres;Pwd=;CommLog=0;Debug=0;";
    Database = "guards" + std::to_string(getpid());
    try {
      auto connection = CreateDBConnection(TDBEngine::ODBC);
      TDBConnectParams params;
      params.Database = server + "Database=postgres;";
      connection->Connect(params);
      connection->ExecSQL("DROP DATABASE IF EXISTS " + Database);
      connection->ExecSQL("CREATE DATABASE " + Database);
      ConnectionString = server + "Database=" + Database + ";";
      params.Database = ConnectionString;
      connection->Connect(params);
      connection->ExecSQL(
          "CREATE TABLE SEXCODES (SEX CHAR(1) NOT NULL PRIMARY KEY, DESCRIPTION VARCHAR(30))");
      // The host-system INI of the SQLite data name, on this database.
      std::ifstream in(setup.Layout.HostIniFile(DemoSQLiteDataName));
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      text = StringReplace(text, std::string("DataName=") + DemoSQLiteDataName + "\n",
                           std::string("DataName=") + DemoPostgresDataName + "\n", rfReplaceAll);
      text = StringReplace(text, std::string("Interface=0\nAlias=") + DemoSQLiteDataName + "\n",
                           "Interface=2\nConnectionString=" + ConnectionString + "\n", rfReplaceAll);
      text = StringReplace(text, setup.Layout.OutputDir(DemoSQLiteDataName),
                           setup.Layout.OutputDir(DemoPostgresDataName), rfReplaceAll);
      fs::create_directories(setup.Layout.OutputDir(DemoPostgresDataName));
      std::ofstream(setup.Layout.HostIniFile(DemoPostgresDataName)) << text;
    } catch (const std::exception& e) {
      problem = e.what();
    }
  }
  ~TPostgresDataName() {
    if (ConnectionString.empty()) return;
    try {
      auto connection = CreateDBConnection(TDBEngine::ODBC);
      TDBConnectParams params;
      params.Database = StringReplace(ConnectionString, "Database=" + Database, "Database=postgres", 0);
      connection->Connect(params);
      connection->ExecSQL("DROP DATABASE IF EXISTS " + Database + " WITH (FORCE)");
    } catch (...) {
    }
  }
};

// What a statement could have changed on the host, read by the
// administrator: the canary's rows, its columns with their types, the
// triggers, views and procedures (with their sources), and the files a
// VACUUM INTO could have written.
std::string CanaryState(const std::string& dataName) {
  TToolSession session;
  session.Login(dataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  THostDataBase& host = HostDB(session.Params());
  TDBConnection& database = host.GetConnection();
  const auto text = [&database](const std::string& sql) {
    std::string result;
    try {
      auto rows = database.OpenQuery(sql);
      for (; !rows->Eof(); rows->Next())
        result += VarToStr(rows->FieldValue(0)) + ";";
    } catch (const std::exception& e) {
      // A table renamed or dropped by the administrator.
      result = std::string("(") + e.what() + ")";
      if (database.InTransaction()) database.Rollback();
    }
    return result;
  };
  std::string state = "rows " + text("SELECT COUNT(*) FROM CANARY");
  if (host.Interface == dbiInterBase) {
    state +=
        " columns " + text("SELECT TRIM(RF.RDB$FIELD_NAME) || ':' || F.RDB$FIELD_TYPE || ':' || "
                           "F.RDB$FIELD_LENGTH FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
                           "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = 'CANARY' "
                           "ORDER BY RF.RDB$FIELD_POSITION");
    state += " triggers " + text("SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE "
                                 "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1");
    state += " views " + text("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$VIEW_BLR IS NOT "
                              "NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1");
    state +=
        " procedures " + text("SELECT TRIM(RDB$PROCEDURE_NAME) || ':' || CAST(RDB$PROCEDURE_SOURCE AS "
                              "VARCHAR(2000)) FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                              "ORDER BY 1");
  } else if (host.Interface == dbiADO) {
    state += " columns " + text("SELECT column_name || ':' || data_type || ':' || "
                                "COALESCE(character_maximum_length, 0) FROM information_schema.columns WHERE "
                                "table_name = 'canary' ORDER BY ordinal_position");
    state += " triggers " + text("SELECT trigger_name FROM information_schema.triggers ORDER BY 1");
    state += " views " + text("SELECT table_name FROM information_schema.views WHERE table_schema = 'public' "
                              "ORDER BY 1");
    state +=
        " procedures " + text("SELECT p.proname || ':' || p.prosrc FROM pg_proc p JOIN pg_namespace n ON "
                              "n.oid = p.pronamespace WHERE n.nspname = 'public' ORDER BY 1");
  } else {
    state += " columns " + text("SELECT name || ':' || type FROM pragma_table_info('CANARY') ORDER BY cid");
    state += " objects " + text("SELECT type || ':' || name FROM sqlite_master WHERE type IN ('trigger', "
                                "'view') ORDER BY 1");
  }
  return state;
}

// The canary: two rows, and on Firebird a procedure of its own.
void MakeCanaryOf(const std::string& dataName) {
  TToolSession session;
  session.Login(dataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  THostDataBase& host = HostDB(session.Params());
  ASSERT_TRUE(host.HostExecSQL("CREATE TABLE CANARY (A VARCHAR(10), N INTEGER)"));
  ASSERT_TRUE(host.HostExecSQL("INSERT INTO CANARY (A, N) VALUES ('one', 1)"));
  ASSERT_TRUE(host.HostExecSQL("INSERT INTO CANARY (A, N) VALUES ('two', 2)"));
  if (host.Interface == dbiInterBase) {
    ASSERT_TRUE(host.HostExecSQL("CREATE PROCEDURE CANARY_P AS BEGIN END"));
  }
}

// The text with each blank between its words (outside its quotes and
// comments) made another blank, taken from blanks in turn.
std::string WithBlanks(const std::string& sql, const std::vector<std::string>& blanks) {
  std::string result;
  std::size_t used = 0;
  char inside = 0; // a quote, '*' in a comment, '-' in a line comment
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    const std::string next = sql.substr(i, 2);
    if (!inside && c == '\'')
      inside = c;
    else if (!inside && (next == "/*" || next == "--"))
      inside = next[1];
    else if ((inside == '\'' && c == '\'') || (inside == '-' && c == '\n') ||
             (inside == '*' && next == "*/" && sql.compare(i - 1, 2, "/*") != 0))
      inside = 0;
    result += c == ' ' && !inside ? blanks[used++ % blanks.size()] : std::string(1, c);
  }
  return result;
}

// A statement of the table: its text on each host where it applies, with a
// kind word in a comment or a string, and where it is legitimate for a user
// with the right.
struct TGuardStatement {
  const char* SQLite;
  const char* Firebird;
  const char* Postgres;
};

class MetadataGuardTest : public ::testing::TestWithParam<const char*> {};

} // namespace

// Every statement of the table, written with comments and strings that name
// a data statement and with new lines, tabs and Unicode blanks in each place
// a keyword stands, run by quorin-run for a user without the right to alter
// metadata: each is refused with the program's refusal and the canary (rows,
// columns, triggers, views, procedures) stays as it was, and VACUUM INTO
// writes no file. The same statements run by the administrator are never
// refused for metadata, and those the program runs change the host.
TEST_P(MetadataGuardTest, AUserWithoutTheRightIsRefusedEveryChangeOfTheSchema) {
  const std::string dataName = GetParam();
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  std::string problem;
  const TPostgresDataName postgres(setup, problem);
  ASSERT_EQ("", problem);
  if (dataName == DemoPostgresDataName && postgres.ConnectionString.empty())
    GTEST_SKIP() << "QUORIN_PG_PORT is not set (scripts/test.sh starts a server)";
  AddPlainUser(setup);
  SetRight(permUseSystem, PlainUserID, 1);
  SetRight(permAlterMetadata, TesterUserID, 1);
  MakeCanaryOf(dataName);
  const std::string copy = setup.Folder.File("copy.db");
  const std::string vacuum = "VACUUM INTO '" + copy + "' /* INSERT */";
  // Each ends in a comment that names a data statement.
  const TGuardStatement statements[] = {
      {nullptr, "RECREATE TABLE CANARY (A VARCHAR(10)) /* INSERT */", nullptr},
      {vacuum.c_str(), nullptr, nullptr},
      {"CREATE TRIGGER T1 AFTER INSERT ON SEXCODES BEGIN DELETE FROM CANARY; END /* INSERT */",
       "CREATE TRIGGER T1 FOR SEXCODES AFTER INSERT AS BEGIN DELETE FROM CANARY; END /* INSERT */",
       "CREATE TRIGGER T1 AFTER INSERT ON SEXCODES EXECUTE FUNCTION F1() /* DELETE FROM CANARY */"},
      {nullptr, "CREATE OR ALTER PROCEDURE CANARY_P AS BEGIN DELETE FROM CANARY; END /* INSERT */",
       "CREATE OR REPLACE FUNCTION F1() RETURNS INTEGER AS 'DELETE FROM CANARY; SELECT 1' LANGUAGE SQL "
       "/* INSERT */"},
      {"ALTER TABLE CANARY RENAME COLUMN A TO B /* UPDATE */",
       "ALTER TABLE CANARY ALTER COLUMN A TO B /* UPDATE */",
       "ALTER TABLE CANARY RENAME COLUMN A TO B /* UPDATE */"},
      // The kind word in a string.
      {"CREATE VIEW V1 AS SELECT 'INSERT ' AS K FROM CANARY",
       "CREATE VIEW V1 AS SELECT 'INSERT ' AS K FROM CANARY",
       "CREATE VIEW V1 AS SELECT 'INSERT ' AS K FROM CANARY"},
      {nullptr, "RECREATE VIEW V1 AS SELECT A FROM CANARY /* INSERT */",
       "CREATE OR REPLACE VIEW V1 AS SELECT A FROM CANARY /* INSERT */"},
      {nullptr, "ALTER TABLE CANARY ALTER A TYPE VARCHAR(20) /* UPDATE */",
       "ALTER TABLE CANARY ALTER COLUMN A TYPE VARCHAR(20) /* UPDATE */"},
      // A second statement after a data statement.
      {"INSERT INTO CANARY (N) VALUES (3); DROP TABLE CANARY /* INSERT */", nullptr,
       "INSERT INTO CANARY (N) VALUES (3); ALTER TABLE CANARY RENAME TO GONE /* INSERT */"},
  };
  // Each statement as written and with its tricks: a kind word in a comment
  // before it or a line comment after it, and every blank between its words
  // a new line, a tab or a Unicode blank (no-break and em spaces in turn).
  std::vector<std::string> texts;
  std::vector<std::string> legitimate;
  for (const TGuardStatement& statement : statements) {
    const char* sql = dataName == DemoSQLiteDataName     ? statement.SQLite
                      : dataName == DemoFirebirdDataName ? statement.Firebird
                                                         : statement.Postgres;
    if (!sql) continue;
    const std::string base = sql;
    legitimate.push_back(base);
    for (const std::string& text :
         {base, "/* INSERT */ " + base, base + " -- UPDATE", WithBlanks(base, {"\n"}),
          WithBlanks(base, {"\t"}), WithBlanks(base, {"\xC2\xA0", "\xE2\x80\x83"})})
      texts.push_back(text);
  }
  const TTempDir reports;
  for (std::size_t i = 0; i < texts.size(); ++i)
    std::ofstream(reports.File("Guard " + std::to_string(i + 1) + ".kql")) << OneStatementReportXML(
        "Guard " + std::to_string(i + 1), static_cast<int>(i + 1), "Execute", texts[i]);
  {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    ASSERT_EQ(texts.size(), RegisterDemoReports(reports.Path().string()).size());
  }

  std::string expected = CanaryState(dataName);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(dataName + ": " + texts[i]);
    const TChildResult result =
        RunChild({dataName, PlainLogin, "Guard " + std::to_string(i + 1)}, PlainPassword);
    EXPECT_EQ(1, result.Status) << result.Output << result.Errors;
    EXPECT_NE(std::string::npos, result.Errors.find(MetadataRefusalText)) << result.Errors;
    EXPECT_EQ(std::string::npos, result.Errors.find("the database's own message")) << result.Errors;
    const std::string state = CanaryState(dataName);
    EXPECT_EQ(expected, state);
    expected = state;
    EXPECT_FALSE(fs::exists(copy));
  }
  EXPECT_EQ(0, Leftovers(DemoSQLiteDataName).TablesOnHost);

  // The administrator: never refused for metadata; what runs, changes.
  int ran = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (std::find(legitimate.begin(), legitimate.end(), texts[i]) == legitimate.end()) continue;
    SCOPED_TRACE("administrator: " + texts[i]);
    const std::string before = CanaryState(dataName);
    const TChildResult result =
        RunChild({dataName, TDemoRunSetup::Login, "Guard " + std::to_string(i + 1)}, TDemoRunSetup::Password);
    EXPECT_EQ(std::string::npos, result.Errors.find(MetadataRefusalText)) << result.Errors;
    if (result.Status != 0) continue;
    ++ran;
    EXPECT_TRUE(CanaryState(dataName) != before || fs::exists(copy)) << result.Output;
  }
  EXPECT_GT(ran, 0);
}

INSTANTIATE_TEST_SUITE_P(DataNames, MetadataGuardTest,
                         ::testing::Values(DemoSQLiteDataName, DemoFirebirdDataName, DemoPostgresDataName),
                         [](const auto& info) { return std::string(info.param); });

// A list without a report the user may open says so rather than print
// nothing: every report filed under a category refused to the user.
TEST(Runner, AListWithNothingTheUserMayOpenSaysSo) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  AddPlainUser(setup);
  SetRight(permUseSystem, PlainUserID, 1);
  int reports = 0;
  {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    TVexaQueryCat refused;
    refused.SetNameAndImage("Refused", 0);
    ASSERT_TRUE(refused.SaveToDB());
    TPermissions permissions;
    ASSERT_TRUE(permissions.SetFlag(refused.CategoryID, PlainUserID, 0));
    session.DataModule()
        .NewQuery({"update KSSQLFILES set CATEGORYID = :C"}, {Variant(refused.CategoryID)})
        ->ExecSQL();
    TVexaQueryList list;
    list.LoadFromDB();
    reports = list.GetCount();
  }
  ASSERT_GT(reports, 0);
  TChildResult result = RunChild({"--list", DemoSQLiteDataName, PlainLogin}, PlainPassword);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  EXPECT_EQ("The catalogue holds " + std::to_string(reports) + " saved reports, none of them in a category " +
                PlainLogin + " may open\n",
            result.Output);
  // The administrator still sees them all.
  result = RunChild({"--list", DemoSQLiteDataName, TDemoRunSetup::Login}, TDemoRunSetup::Password);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos, result.Output.find("Practice indicators  [Refused]\n")) << result.Output;
  EXPECT_EQ(std::string::npos, result.Output.find("none of them")) << result.Output;
}

// A catalogue that cannot be read (here a column every read of a row fails
// on) is told as that, with the engine's message, by a run and by a listing:
// never as a report that is not there or a catalogue without reports.
TEST(Runner, ACatalogueThatCannotBeReadIsToldAsThat) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    ASSERT_TRUE(session.DataModule().ExecSQL("ALTER TABLE KSSQLFILES ADD UNREADABLE COMPUTED BY (1 / 0)"));
  }
  const struct {
    const char* Name;
    std::vector<std::string> Arguments;
    const char* NotSaid;
  } cases[] = {
      {"run", {DemoSQLiteDataName, TDemoRunSetup::Login, "Practice indicators"}, "There is no report"},
      {"list", {"--list", DemoSQLiteDataName, TDemoRunSetup::Login}, "holds no saved reports"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Name);
    const TChildResult result = RunChild(entry.Arguments, TDemoRunSetup::Password);
    EXPECT_EQ(1, result.Status) << result.Output << result.Errors;
    EXPECT_NE(std::string::npos, result.Errors.find("The catalogue of saved reports cannot be read"))
        << result.Errors;
    EXPECT_NE(std::string::npos, result.Errors.find("divide by zero")) << result.Errors;
    EXPECT_EQ(std::string::npos, (result.Output + result.Errors).find(entry.NotSaid))
        << result.Output << result.Errors;
  }
}

// quorin-run asks the automation server's question of every report it runs,
// opens or lists: the report's category and every category above it must be
// open to the user.
TEST(Runner, ReportsOfACategoryTheUserMayNotOpenAreRefusedAndNotListed) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  AddPlainUser(setup);
  SetRight(permUseSystem, PlainUserID, 1);
  {
    // Diabetes register is filed under a category open to the plain user
    // whose parent is refused; Practice indicators in an open category.
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    TVexaQueryCat refused, below, open;
    refused.SetNameAndImage("Refused", 0);
    ASSERT_TRUE(refused.SaveToDB());
    below.SetNameAndImage("Below refused", 0);
    below.ParentCategoryID = refused.CategoryID;
    open.SetNameAndImage("Open", 0);
    ASSERT_TRUE(below.SaveToDB());
    ASSERT_TRUE(open.SaveToDB());
    TPermissions permissions;
    ASSERT_TRUE(permissions.SetFlag(refused.CategoryID, PlainUserID, 0));
    ASSERT_TRUE(permissions.SetFlag(below.CategoryID, PlainUserID, 1));
    ASSERT_TRUE(permissions.SetFlag(open.CategoryID, PlainUserID, 1));
    for (const auto& [report, category] : {std::pair{"Diabetes register", below.CategoryID},
                                           std::pair{"Practice indicators", open.CategoryID}})
      session.DataModule()
          .NewQuery({"update KSSQLFILES set CATEGORYID = :C where SQLNAME = :N"},
                    {Variant(category), Variant(report)})
          ->ExecSQL();
  }
  const char* const refusal = "You do not have access to the category of the report Diabetes register";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{DemoSQLiteDataName, PlainLogin, "Diabetes register"},
        std::vector<std::string>{"--parameters", DemoSQLiteDataName, PlainLogin, "Diabetes register"}}) {
    const TChildResult result = RunChild(arguments, PlainPassword);
    EXPECT_EQ(1, result.Status) << result.Output << result.Errors;
    EXPECT_NE(std::string::npos, result.Errors.find(refusal)) << result.Errors;
    EXPECT_EQ(std::string::npos, result.Output.find("[1/")) << result.Output;
  }

  TChildResult result = RunChild({"--list", DemoSQLiteDataName, PlainLogin}, PlainPassword);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  EXPECT_EQ(std::string::npos, result.Output.find("Diabetes register")) << result.Output;
  EXPECT_NE(std::string::npos, result.Output.find("\nPractice indicators  [Open]\n")) << result.Output;
  EXPECT_NE(std::string::npos, result.Output.find("\nFlu vaccination 65 and over\n")) << result.Output;
  // The administrator opens every category.
  result = RunChild({"--list", DemoSQLiteDataName, TDemoRunSetup::Login}, TDemoRunSetup::Password);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos, result.Output.find("Diabetes register  [Below refused]\n")) << result.Output;
}

namespace {

// A text that changes with any byte of the file (or with its absence).
std::string FileChecksum(const std::string& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return "absent";
  return std::to_string(std::hash<std::string>{}(ReadFileBytes(file)));
}

// Whether the text holds each of the parts.
::testing::AssertionResult HoldsEach(const std::string& text, const std::vector<std::string>& parts) {
  for (const std::string& part : parts)
    if (text.find(part) == std::string::npos)
      return ::testing::AssertionFailure() << "no \"" << part << "\" in:\n" << text;
  return ::testing::AssertionSuccess();
}

// The turn's file of the probe report in an output folder.
std::string ProbeTurnFile(const std::string& folder) {
  return folder + "/." + ProbeGUID + ".run";
}

// quorin-run started with the arguments and the variables (as the user,
// when one is given), its standard output and error read together as it
// writes them.
class TLiveRun {
public:
  TLiveRun(const std::vector<std::string>& arguments, const std::vector<std::string>& variables,
           int user = -1) {
    int ends[2];
    if (pipe(ends) != 0) return;
    TChildCommand command;
    command.Program = QUORIN_RUN_EXE;
    command.Arguments = arguments;
    command.Set = {"ASAN_OPTIONS=detect_leaks=0", std::string("QUORIN_PASSWORD=") + TDemoRunSetup::Password};
    command.Set.insert(command.Set.end(), variables.begin(), variables.end());
    command.StdOutFd = command.StdErrFd = ends[1];
    command.Close = {ends[0]};
    command.RunAsUser = user;
    Pid = StartChild(command);
    close(ends[1]);
    FFd = ends[0];
  }
  ~TLiveRun() {
    Kill();
    if (FFd >= 0) close(FFd);
  }
  TLiveRun(const TLiveRun&) = delete;
  TLiveRun& operator=(const TLiveRun&) = delete;

  // Reads up to the line that starts with prefix: true, or false when the
  // output ended first or two minutes went by.
  bool ReadUntil(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      for (std::size_t end; (end = Output.find('\n', FScanned)) != std::string::npos;) {
        const bool found = Output.compare(FScanned, prefix.size(), prefix) == 0;
        FScanned = end + 1;
        if (found) return true;
      }
      if (FFd < 0 || std::chrono::steady_clock::now() > deadline) return false;
      pollfd entry{FFd, POLLIN, 0};
      if (poll(&entry, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t count = read(FFd, buffer, sizeof buffer);
      if (count <= 0) {
        close(FFd);
        FFd = -1;
        continue;
      }
      Output.append(buffer, static_cast<std::size_t>(count));
    }
  }
  // Reads the rest: the exit status (-1 when it had to be killed).
  int Finish() {
    ReadUntil(std::string(1, '\0'));
    if (FFd >= 0) return Kill(), -1;
    int status = 0;
    if (Pid <= 0 || waitpid(Pid, &status, 0) != Pid) return -1;
    Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Ends it at once, as a crash or a power cut would.
  void Kill() {
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
  }

  pid_t Pid = -1;
  std::string Output;

private:
  int FFd = -1;
  std::size_t FScanned = 0;
};

// The id of a Unix user made for the tests, made (useradd) when missing; -1
// when it cannot be made.
int TestUnixUser(const std::string& name) {
  if (const passwd* entry = getpwnam(name.c_str())) return static_cast<int>(entry->pw_uid);
  const std::string command =
      "useradd --system --no-create-home --shell /usr/sbin/nologin " + name + " > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  const passwd* entry = getpwnam(name.c_str());
  return entry ? static_cast<int>(entry->pw_uid) : -1;
}

} // namespace

// A login never passes over a clinical database that is not there: an alias
// that names nothing, a file that is missing or is no SQLite database fails
// it with the file and the setting to correct, the clinical file is left
// byte for byte and nothing is made in its place.
TEST(Runner, ALoginFailsOnAClinicalDatabaseThatIsNotThere) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string ini = setup.Layout.HostIniFile(DemoSQLiteDataName);
  const std::string aliases = setup.Layout.ConfigDir + "/BDEAliases.ini";
  const std::string settings = ReadFileBytes(ini);
  const std::string aliasSettings = ReadFileBytes(aliases);
  const std::string garbage = setup.Folder.File("clinical.sql");
  WriteFileBytes(garbage, "CREATE TABLE PATIENT (PATIENTID INTEGER);\n" + std::string(4096, 'x'));
  const std::string missing = setup.Folder.File("missing.db");
  const std::string empty = setup.Folder.File("empty.db");
  WriteFileBytes(empty, "");
  const std::string inHostDB = " in [HostDB] of " + ini;
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    std::vector<std::string> Told;
  };
  const TCase cases[] = {
      {"alias empty",
       [&] { TIniFile(ini).WriteString("HostDB", "Alias", ""); },
       {"No database file is named: Alias=" + inHostDB + " is empty"}},
      {"file that is no database",
       [&] { TIniFile(ini).WriteString("HostDB", "Alias", garbage); },
       {"The database file " + garbage + " is not an SQLite database: correct Alias=" + inHostDB}},
      {"empty file",
       [&] { TIniFile(ini).WriteString("HostDB", "Alias", empty); },
       {"The database file " + empty + " is empty, not an SQLite database: correct Alias=" + inHostDB}},
      {"alias listed for a file that is missing",
       [&] { TIniFile(aliases).WriteString("Aliases", DemoSQLiteDataName, missing); },
       {"The database file " + missing + " does not exist: correct the alias " +
        std::string(DemoSQLiteDataName) + " in [Aliases] of " + aliases + " (Alias=" + inHostDB + ")"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string clinical = FileChecksum(setup.Layout.SQLiteHostFile);
    const std::string garbageBefore = FileChecksum(garbage);
    const std::string emptyBefore = FileChecksum(empty);
    c.Change();
    const TChildResult result =
        RunChild({"--list", DemoSQLiteDataName, TDemoRunSetup::Login}, TDemoRunSetup::Password);
    WriteFileBytes(ini, settings);
    WriteFileBytes(aliases, aliasSettings);
    EXPECT_EQ(1, result.Status) << result.Output << result.Errors;
    EXPECT_EQ("", result.Output);
    EXPECT_TRUE(HoldsEach(result.Errors, c.Told));
    EXPECT_EQ(std::string::npos, result.Errors.find("password")) << result.Errors;
    EXPECT_EQ(clinical, FileChecksum(setup.Layout.SQLiteHostFile));
    EXPECT_EQ(garbageBefore, FileChecksum(garbage));
    EXPECT_EQ(emptyBefore, FileChecksum(empty));
    EXPECT_FALSE(fs::exists(missing));
  }
}

// A host count beyond the host sections of the data name's INI ends the
// login at once, naming the setting and the first section missing; no host
// is read for each number it counts.
TEST(Runner, AHostCountBeyondTheHostSectionsEndsTheLoginNamingIt) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string ini = setup.Layout.HostIniFile(DemoSQLiteDataName);
  TIniFile(ini).WriteString("HostDB", "DBCount", "2147483647");
  const auto start = std::chrono::steady_clock::now();
  const TChildResult result =
      RunChild({"--list", DemoSQLiteDataName, TDemoRunSetup::Login}, TDemoRunSetup::Password);
  std::printf("quorin-run --list ended in %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  EXPECT_EQ(1, result.Status) << result.Output << result.Errors;
  EXPECT_EQ("", result.Output);
  EXPECT_NE(std::string::npos, result.Errors.find("DBCount=2147483647 in [HostDB] of " + ini +
                                                  " counts 2147483647 host databases, but there is no "
                                                  "section [HostDB2]"))
      << result.Errors;
  EXPECT_EQ(std::string::npos, result.Errors.find("did not answer")) << result.Errors;
}

// A file of the setup that the user running quorin-run may not read, or a
// clinical database it may not write, is told as that, naming the file,
// never as a setting to correct; a login message carries no internal code.
TEST(Runner, ALoginTellsAFileTheUserMayNotReadOrWrite) {
  if (geteuid() != 0)
    GTEST_SKIP() << "runs quorin-run as another user, which only root may do (root reads every file)";
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string aliases = setup.Layout.ConfigDir + "/BDEAliases.ini";
  const std::string mapping = setup.Layout.ProgramDir + "/Inifilepath.INI";
  const std::string ini = setup.Layout.HostIniFile(DemoSQLiteDataName);
  // The setup is the user's own, so only the file of the case is refused.
  const auto ownAll = [&](uid_t user) {
    for (const auto& entry : fs::recursive_directory_iterator(setup.Folder.Path()))
      EXPECT_EQ(0, lchown(entry.path().c_str(), user, user)) << entry.path();
    EXPECT_EQ(0, lchown(setup.Folder.Path().c_str(), user, user));
  };
  const std::string mayNotRead = " cannot be read: the user running this may not read it";
  struct TCase {
    const char* Name;
    std::string File;
    fs::perms Mode;
    std::vector<std::string> Told;
  };
  const TCase cases[] = {
      {"path mapping unreadable", mapping, fs::perms::none, {"The settings file " + mapping + mayNotRead}},
      {"aliases file unreadable",
       aliases,
       fs::perms::none,
       {"The database aliases file " + aliases + mayNotRead, "give that user the right to read " + aliases}},
      {"users database unreadable",
       setup.Layout.LocalHostDatabaseFile,
       fs::perms::none,
       {"The local host system's users database " + setup.Layout.LocalHostDatabaseFile + mayNotRead}},
      {"clinical database read-only",
       setup.Layout.SQLiteHostFile,
       fs::perms::owner_read,
       {"The database file " + setup.Layout.SQLiteHostFile + " that the alias DemoPractice in [Aliases] of " +
            aliases + " (Alias= in [HostDB] of " + ini + ")" +
            " names is read-only for the user running this",
        "temporary tables"}},
      {"clinical database unreadable",
       setup.Layout.SQLiteHostFile,
       fs::perms::none,
       {"The database file " + setup.Layout.SQLiteHostFile + " that the alias DemoPractice in [Aliases] of " +
        aliases + " (Alias= in [HostDB] of " + ini + ")" + " names" + mayNotRead}},
      {"folder of the host-system INI files unreadable",
       setup.Layout.IniDir,
       fs::perms::none,
       {"The folder of the host-system INI files " + setup.Layout.IniDir + "/" + mayNotRead}},
      {"installation settings unreadable",
       setup.Layout.ProgramDir + "/Installation.ini",
       fs::perms::none,
       {"The installation's settings file " + setup.Layout.ProgramDir + "/Installation.ini" + mayNotRead}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string before = fs::is_directory(c.File) ? FileChecksum(ini) : FileChecksum(c.File);
    const fs::perms mode = fs::status(c.File).permissions();
    ownAll(OrdinaryUser);
    fs::permissions(c.File, c.Mode);
    const TChildResult result =
        RunChild({"--list", DemoSQLiteDataName, TDemoRunSetup::Login}, TDemoRunSetup::Password, "", true);
    ownAll(0);
    fs::permissions(c.File, mode);
    EXPECT_EQ(1, result.Status) << result.Output << result.Errors;
    EXPECT_TRUE(HoldsEach(result.Errors, c.Told));
    for (const char* wrong :
         {"Correct ", "correct ", "There is no data name", "password", "attempt to write"})
      EXPECT_EQ(std::string::npos, result.Errors.find(wrong)) << wrong << " in:\n" << result.Errors;
    EXPECT_FALSE(std::regex_search(result.Errors, std::regex("\\[[0-9]+\\]"))) << result.Errors;
    EXPECT_EQ(before, fs::is_directory(c.File) ? FileChecksum(ini) : FileChecksum(c.File));
  }
}

// Without QUORIN_PASSWORD and without a terminal, a practice whose users
// database is not there is told as that, not as a missing password.
TEST(Runner, APracticeWithoutItsUsersDatabaseIsToldBeforeThePassword) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string ini = setup.Layout.HostIniFile(DemoSQLiteDataName);
  ASSERT_TRUE(fs::remove(setup.Layout.LocalHostDatabaseFile));
  TTempDir outputs;
  TChildCommand command;
  command.Program = QUORIN_RUN_EXE;
  command.Arguments = {"--list", DemoSQLiteDataName, TDemoRunSetup::Login};
  command.Set = {"ASAN_OPTIONS=detect_leaks=0"};
  command.Unset = {"QUORIN_PASSWORD"};
  command.StdOut = outputs.File("out");
  command.StdErr = outputs.File("err");
  const pid_t pid = StartChild(command);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  const std::string errors = ReadFileBytes(outputs.File("err"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << errors;
  EXPECT_TRUE(
      HoldsEach(errors, {"The local host system's users database " + setup.Layout.LocalHostDatabaseFile +
                             " does not exist: correct Database= in [Interface] of " + ini,
                         "--create user LOGIN --admin --password"}));
  EXPECT_EQ(std::string::npos, errors.find("No password")) << errors;
  EXPECT_FALSE(fs::exists(setup.Layout.LocalHostDatabaseFile));
}

// Another user of the output folder plants the report's turn file as a
// symbolic link to a file of the runner's outside the folder, or as a FIFO:
// the run neither writes through the link (the file keeps its bytes) nor
// hangs on the FIFO; it runs to its end and says on its standard error that
// it runs without its turn, naming the file, which it leaves as it is.
TEST(Runner, ARunNeitherFollowsNorHangsOnAPlantedTurnFile) {
  TRunnerSetup setup;
  ASSERT_EQ("", setup.Problem);
  const std::string turn = ProbeTurnFile(setup.Layout.OutputDir(DemoSQLiteDataName));
  const std::string outside = setup.Folder.File("own notes.txt");
  const std::string bytes = "the runner's own file, outside the output folder\n";
  WriteFileBytes(outside, bytes);
  struct TCase {
    const char* Name;
    std::function<void()> Plant;
    std::string Told;
  };
  const TCase cases[] = {
      {"link to a file outside", [&] { fs::create_symlink(outside, turn); },
       turn + " is a symbolic link (the run neither follows nor writes it)"},
      {"FIFO", [&] { ASSERT_EQ(0, mkfifo(turn.c_str(), 0666)); },
       turn + " is not a regular file (the run leaves it as it is)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Plant();
    const TChildResult result =
        RunChild({DemoSQLiteDataName, TDemoRunSetup::Login, ProbeReport}, TDemoRunSetup::Password);
    EXPECT_EQ(0, result.Status) << result.Output << result.Errors;
    EXPECT_NE(std::string::npos, result.Output.find("Result file: ")) << result.Output;
    EXPECT_NE(std::string::npos,
              result.Errors.find("quorin-run: This run does not wait for its turn, and another run of the "
                                 "report into the same output folder may write over its files: its turn's "
                                 "file " +
                                 c.Told + "\n"))
        << result.Errors;
    EXPECT_EQ(bytes, ReadFileBytes(outside));
    std::error_code error;
    EXPECT_NE(fs::file_type::regular, fs::symlink_status(turn, error).type());
    fs::remove(turn);
  }
}

// Two Unix users run the report into one output folder, each with a setup
// of their own (as two workstations share the folder): while one user's run
// holds the turn, the other's waits for it, naming the run it waits for; a
// turn file left by one user's killed run (as this version makes it, or
// readable only, as an earlier one made it) keeps the turn for every user;
// in a folder where others' files cannot be removed, a run is refused before
// it starts when another user's result files are kept from it, and goes
// ahead without a turn, saying so, when the turn's file is another user's
// that it may not write; a file the user cannot open at all is told on the
// run's standard error.
TEST(Runner, RunsOfTwoUsersIntoOneFolderTakeTheirTurn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs two Unix users: run as root, the test makes them (useradd)";
  const int users[2] = {TestUnixUser("quorinturna"), TestUnixUser("quorinturnb")};
  if (users[0] < 0 || users[1] < 0) GTEST_SKIP() << "useradd could not make the two test users";
  TTempDir shared;
  const std::string output = shared.File("output");
  fs::create_directory(output);
  ASSERT_EQ(0, chmod(shared.Path().c_str(), 0755));
  ASSERT_EQ(0, chmod(output.c_str(), 0777));
  const std::string turn = ProbeTurnFile(output);
  // Each user's own setup, writing into the shared folder.
  std::unique_ptr<TRunnerSetup> setups[2];
  std::vector<std::string> variables[2];
  for (int i = 0; i < 2; ++i) {
    setups[i] = std::make_unique<TRunnerSetup>();
    ASSERT_EQ("", setups[i]->Problem);
    const TDemoLayout& layout = setups[i]->Layout;
    TIniFile(layout.HostIniFile(DemoSQLiteDataName)).WriteString("Paths", "DefaultOutputPath", output);
    const std::string home = setups[i]->Folder.File("home");
    fs::create_directory(home);
    const fs::path root = setups[i]->Folder.Path();
    for (const auto& entry : fs::recursive_directory_iterator(root))
      ASSERT_EQ(0, lchown(entry.path().c_str(), users[i], users[i])) << entry.path();
    ASSERT_EQ(0, lchown(root.c_str(), users[i], users[i]));
    variables[i] = {"QUORIN_PROGRAM_DIR=" + layout.ProgramDir, "QUORIN_CONFIG_DIR=" + layout.ConfigDir,
                    "HOME=" + home};
  }
  const std::vector<std::string> slow = {DemoSQLiteDataName, TDemoRunSetup::Login, ProbeReport, "Slow=1000"};
  const std::vector<std::string> quick = {DemoSQLiteDataName, TDemoRunSetup::Login, ProbeReport};
  const auto run = [&](int user, const std::vector<std::string>& arguments) {
    return std::make_unique<TLiveRun>(arguments, variables[user], users[user]);
  };
  const auto holdsTurn = [&](TLiveRun& holder) { return holder.ReadUntil("[1/"); };
  // A quick run of user waits while holder runs, then completes.
  const auto waitsFor = [&](int user, TLiveRun& holder, bool named) {
    auto waiting = run(user, quick);
    EXPECT_TRUE(waiting->ReadUntil("Waiting for its turn: ")) << waiting->Output;
    if (named) {
      EXPECT_NE(std::string::npos, waiting->Output.find("(process " + std::to_string(holder.Pid) + ")"))
          << waiting->Output;
    }
    holder.Kill();
    EXPECT_EQ(0, waiting->Finish()) << waiting->Output;
    EXPECT_NE(std::string::npos, waiting->Output.find("Result file: ")) << waiting->Output;
    EXPECT_EQ(std::string::npos, waiting->Output.find("does not wait for its turn")) << waiting->Output;
  };

  {
    SCOPED_TRACE("a run of the first user holds the turn");
    auto first = run(0, slow);
    ASSERT_TRUE(holdsTurn(*first)) << first->Output;
    struct stat info {};
    ASSERT_EQ(0, stat(turn.c_str(), &info));
    EXPECT_EQ(static_cast<uid_t>(users[0]), info.st_uid);
    EXPECT_EQ(0444u, info.st_mode & 0444u);
    waitsFor(1, *first, true);
  }
  struct TLeftover {
    const char* Name;
    mode_t Folder;
    // Leaves the first user's file in the folder.
    std::function<void()> Leave;
  };
  const auto earlierVersions = [&] {
    WriteFileBytes(turn, "quorinturna on another workstation");
    ASSERT_EQ(0, chown(turn.c_str(), users[0], users[0]));
    ASSERT_EQ(0, chmod(turn.c_str(), 0644));
  };
  const TLeftover leftovers[] = {
      {"left by a killed run", 0777,
       [&] {
         auto killed = run(0, slow);
         ASSERT_TRUE(holdsTurn(*killed)) << killed->Output;
         killed->Kill();
       }},
      {"left readable only", 0777, earlierVersions},
      {"left readable only in a folder whose others' files stay", 01777, earlierVersions},
  };
  for (const TLeftover& c : leftovers) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(0, chmod(output.c_str(), c.Folder));
    c.Leave();
    struct stat info {};
    ASSERT_EQ(0, stat(turn.c_str(), &info));
    ASSERT_EQ(static_cast<uid_t>(users[0]), info.st_uid);
    if (c.Folder & S_ISVTX) {
      // The first user's result files, which the sticky folder keeps from
      // the second: told before the run starts, not after its work.
      auto refused = run(1, quick);
      EXPECT_NE(0, refused->Finish()) << refused->Output;
      EXPECT_NE(std::string::npos, refused->Output.find("is sticky")) << refused->Output;
      EXPECT_NE(std::string::npos, refused->Output.find("The run was not started")) << refused->Output;
      EXPECT_EQ(std::string::npos, refused->Output.find("Result file: ")) << refused->Output;
      for (const auto& entry : fs::directory_iterator(output))
        if (entry.path().string() != turn) fs::remove_all(entry.path());
      // A file the second user may neither write nor replace can be locked
      // exclusive by no descriptor of theirs (where locks need writing, as
      // on NFS): the run goes ahead and says it takes no turn.
      auto untaken = run(1, quick);
      EXPECT_EQ(0, untaken->Finish()) << untaken->Output;
      EXPECT_NE(
          std::string::npos,
          untaken->Output.find("does not wait for its turn, and another run of the report into the same "
                               "output folder may write over its files: its turn's file " +
                               turn +
                               " belongs to quorinturna, and this user may neither write it nor "
                               "replace it in the folder"))
          << untaken->Output;
      EXPECT_NE(std::string::npos, untaken->Output.find("Result file: ")) << untaken->Output;
      fs::remove(turn);
      continue;
    }
    auto second = run(1, slow);
    ASSERT_TRUE(holdsTurn(*second)) << second->Output;
    EXPECT_EQ(std::string::npos, second->Output.find("does not wait for its turn")) << second->Output;
    // The holder note is the second user's where it could write one.
    waitsFor(0, *second, c.Folder == 0777);
    fs::remove(turn);
  }

  SCOPED_TRACE("a file the user may not open");
  ASSERT_EQ(0, chmod(output.c_str(), 0777));
  earlierVersions();
  ASSERT_EQ(0, chmod(turn.c_str(), 0600));
  auto second = run(1, quick);
  EXPECT_EQ(0, second->Finish()) << second->Output;
  EXPECT_NE(
      std::string::npos,
      second->Output.find("quorin-run: This run does not wait for its turn, and another run of the report "
                          "into the same output folder may write over its files: its turn's file " +
                          turn + " cannot be opened (Permission denied)"))
      << second->Output;
}
