// quorin-hostadmin of this build as a process: it writes only into the local
// host system's users database, leaving any other file the settings name
// byte for byte; a --create that fails leaves no file, and a login on a
// users database without users says how to add the first; the users
// database keeps an active administrator; and an administrator gives and
// takes the rights of the windows' User permissions, which quorin-run then
// applies.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ksIniFiles.h"
#include "foundation/ksStringFuncs.h"
#include "platform/crypto/ksCryptoUtils.h"
#include "platform/db/ksDBConnection.h"
#include "platform/db/ksSQLiteDriver.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/DemoRunSupport.h"

// Runs the built tools as child processes and judges them by exit status, exact messages and what
// they leave on disk. HostAdmin goes through RunTool, which uses a shell and plain files for input
// and output; HostAdminOnTerminal drives the same program over a pseudo-terminal for prompts that
// hide what is typed. Tool output goes to the Scratch folder, so that Entries and Checksum, taken
// before and after a command in a test's own folder, show just what the command changed there. The
// output files have fixed names and are overwritten by the next run, so runs through these helpers
// must follow one another and not overlap.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// What one finished run left behind. Status stays -1 when the child gave no exit status, for
// instance when no terminal could be opened or a signal ended it. After a terminal run, Err is
// everything the screen showed, prompts included, and not standard error alone.
struct TResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Where the tools' input and output go, away from the folders the tests
// look into.
const TTempDir& Scratch() {
  // Made on the first call and shared by the tests after it, so a run finds the files of the run
  // before and must replace them.
  static const TTempDir scratch;
  return scratch;
}

// Runs the program with the arguments, input on its standard input, with
// this process's environment and the variables given.
TResult RunTool(const std::string& exe, const std::vector<std::string>& args, const std::string& input = "",
                const std::string& variables = "") {
  // Both outputs are read into the result before returning, so the next run may reuse these names
  // without changing a result already held.
  const std::string in = Scratch().File("tool.in"), out = Scratch().File("tool.out"),
                    err = Scratch().File("tool.err");
  WriteFileBytes(in, input);
  // The variables go in unquoted because the shell must split them: they may hold several
  // assignments, or assignments followed by a command that then gets the program as its argument.
  // A caller therefore quotes values itself. The program and its arguments are quoted here, so a
  // name such as "Diabetes register" stays one argument.
  std::string command = "ASAN_OPTIONS=detect_leaks=0 " + variables + " " + ShellQuote(exe);
  for (const std::string& arg : args)
    command += " " + ShellQuote(arg);
  command += " < " + ShellQuote(in) + " > " + ShellQuote(out) + " 2> " + ShellQuote(err);
  const int status = std::system(command.c_str());
  // The value from system is a wait status, not an exit code: a command that exits with 2 has to
  // be unpacked by WEXITSTATUS to give 2.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(out), ReadFileBytes(err)};
}

// Fixes the program to this build's quorin-hostadmin. A password for --password is passed as a
// line of input, since standard input is a file here and no terminal.
TResult HostAdmin(const std::vector<std::string>& args, const std::string& input = "",
                  const std::string& variables = "") {
  return RunTool(QUORIN_HOSTADMIN_EXE, args, input, variables);
}

// quorin-hostadmin on a terminal of its own (standard input and error, where
// it prompts), standard output to a file: each answer is typed once its
// prompt has shown and the terminal's echo is off, as a person types it.
TResult HostAdminOnTerminal(const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& answers) {
  // Returned as it stands, with Status -1, if the terminal cannot be made, so a caller's check of
  // the status fails rather than the helper.
  TResult result;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process
  // itself. The other end can be opened by the child only after grantpt and unlockpt have
  // succeeded.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  const std::string terminal = ptsname(master); // NOLINT(concurrency-mt-unsafe): no other thread opens one
  const std::string out = Scratch().File("terminal.out");
  // Everything the child needs is made before the fork.
  std::vector<std::string> arguments{QUORIN_HOSTADMIN_EXE};
  arguments.insert(arguments.end(), args.begin(), args.end());
  // The helper's own ASAN_OPTIONS goes in first and an inherited one is left out below, so the
  // child sees a single entry for that name.
  std::vector<std::string> variables{"ASAN_OPTIONS=detect_leaks=0"};
  for (char** entry = environ; *entry; ++entry)
    if (std::string(*entry).rfind("ASAN_OPTIONS=", 0) != 0) variables.emplace_back(*entry);
  // These hold pointers into the strings above, so they are filled only once both vectors are
  // complete: a later push could move the strings and leave the pointers dangling. execve needs
  // the null pointer at the end of each list.
  std::vector<char*> argv, envp;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so on Linux the terminal opened next becomes it.
    // That order is what lets a typed Ctrl-C reach the child as an interrupt, and it has to come
    // before the open.
    setsid();
    const int tty = ::open(terminal.c_str(), O_RDWR);
    const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Input and error go to the terminal while output goes to the file, which keeps prompts out of
    // Out. _exit ends the child without running the exit handlers or flushing the stream buffers
    // it copied from the test process.
    if (tty < 0 || output < 0 || dup2(tty, 0) < 0 || dup2(output, 1) < 0 || dup2(tty, 2) < 0) _exit(126);
    ::close(master);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed, as a successful call does not return. 127 is the status a
    // shell gives for a command it cannot find.
    _exit(127);
  }
  std::string screen;
  // Waits up to the given time and adds at most 512 bytes to the screen text. False means that
  // nothing came in time or that the terminal is finished: on Linux, reading this end fails once
  // the child's last descriptor of the other end is closed.
  const auto readSome = [&](int milliseconds) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, milliseconds) <= 0) return false;
    char buffer[512];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) return false;
    screen.append(buffer, static_cast<std::size_t>(got));
    return true;
  };
  // Where the search for the next prompt starts. It moves past each answered prompt, so a prompt
  // that appears twice is answered once for each appearance.
  std::size_t from = 0;
  for (const auto& [prompt, answer] : answers) {
    // One limit of 60 seconds covers both waits for this answer, the prompt and then the echo, so
    // a child that never prompts cannot hold the test for ever here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (screen.find(prompt, from) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      readSome(100);
    termios modes{};
    // The prompt may show before the program has switched echo off. Typing in that gap could put
    // the password on the screen and fail the check that it was not shown. The modes read through
    // this end are those of the child's terminal, and the short reads pace the loop while still
    // collecting output.
    while (std::chrono::steady_clock::now() < deadline && tcgetattr(master, &modes) == 0 &&
           (modes.c_lflag & ECHO) != 0)
      readSome(10);
    // The newline ends the line for a terminal that hands over input line by line. An answer of
    // "\x03" is the Ctrl-C character, which the terminal turns into an interrupt instead of text.
    const std::string line = answer + "\n";
    if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    from = screen.find(prompt, from) + prompt.size();
  }
  // Reads until the child lets go of the terminal, or until 60 seconds pass without output. This
  // comes before waitpid because a child blocked on a full terminal buffer could not exit, and the
  // last messages would be missing from the screen text.
  while (readSome(60000)) {
  }
  int status = 0;
  // Collects the child so that no zombie is left. The terminal is still open at this point;
  // closing it first could hang up on a child that is still running.
  waitpid(pid, &status, 0);
  ::close(master);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Out = ReadFileBytes(out);
  result.Err = screen;
  return result;
}

// A digest of the whole content, so equal values mean unchanged bytes, and a failed comparison
// prints two short strings rather than a database.
std::string Checksum(const std::string& file) {
  return Sha256(ReadFileBytes(file));
}

// A host-system INI of the local host system naming the database file.
std::string WriteIni(const TTempDir& folder, const std::string& name, const std::string& database) {
  // The name may include a folder, as in "ini/Clinical.INI", and that folder is made first. The
  // database name is written as given: the tests use full paths as well as a bare name, which they
  // then expect to find beside the INI.
  const std::string ini = folder.File(name);
  fs::create_directories(fs::path(ini).parent_path());
  TIniFile(ini).WriteString("Interface", "ClassName", "Quorin.LocalHostSystem");
  TIniFile(ini).WriteString("Interface", "Database", database);
  return ini;
}

// Relative paths of everything below the folder, subfolders included: one INI gives "ini" and
// "ini/Surgery.INI". A set makes the comparison independent of the order in which the directory is
// read. It holds names only, so changed content has to be caught by Checksum.
std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    entries.insert(fs::relative(entry.path(), folder).string());
  return entries;
}

} // namespace

// A clinical database, a file that is no database and an empty file named
// as the users database: every command is refused naming the file and the
// setting, with or without --create, and the file keeps its bytes; only
// --create makes the users database, in the empty file.
TEST(HostAdmin, WritesItsTablesOnlyIntoAUsersDatabaseAndLeavesAnyOtherFileAsItWas) {
  TTempDir folder;
  const std::string clinical = folder.File("data/clinical.db");
  fs::create_directories(folder.Path() / "data");
  CreateSQLiteDatabase(clinical);
  {
    // The block ends the connection's life before any command runs, so the tool meets a file that
    // this process no longer has open.
    auto connection = CreateSQLiteConnection();
    TDBConnectParams params;
    params.Database = clinical;
    connection->Connect(params);
    connection->ExecSQL("CREATE TABLE PATIENT (PATIENTID INTEGER, SURNAME VARCHAR(40))");
    connection->ExecSQL("INSERT INTO PATIENT VALUES (1, 'Smith')");
  }
  // A clinical database in WAL mode whose log holds rows not yet in the file.
  const std::string wal = folder.File("data/wal.db");
  // Closing the last connection normally moves the log's rows into the database and deletes the
  // log; no_ckpt_on_close prevents that, so the log outlives the sqlite3 program. The test needs
  // that program on the path. The pipeline's status is that of sqlite3, not of printf.
  ASSERT_EQ(0, std::system(("printf '.dbconfig no_ckpt_on_close on\\nPRAGMA journal_mode=WAL;\\nCREATE TABLE "
                            "PATIENT (PATIENTID INTEGER);\\nINSERT INTO PATIENT VALUES (1);\\n' | sqlite3 " +
                            ShellQuote(wal) + " > /dev/null")
                               .c_str()));
  // Without the log file the WAL cases below would only repeat the ordinary clinical ones.
  ASSERT_TRUE(fs::exists(wal + "-wal"));
  const std::string garbage = folder.File("data/garbage.db"), empty = folder.File("data/empty.db");
  // 2048 letters lack the header a SQLite file starts with. The empty file is a different case,
  // since SQLite takes a file of no bytes as a new database, so the tool has to tell the two apart
  // itself.
  WriteFileBytes(garbage, std::string(2048, 'x'));
  WriteFileBytes(empty, "");
  const std::string clinicalIni = WriteIni(folder, "ini/Clinical.INI", clinical);
  const std::string garbageIni = WriteIni(folder, "ini/Garbage.INI", garbage);
  const std::string emptyIni = WriteIni(folder, "ini/Empty.INI", empty);
  const std::string walIni = WriteIni(folder, "ini/Wal.INI", wal);
  // It ends in --password, so each command built from it can take the password from the input line
  // that the loop supplies.
  const std::vector<std::string> addBoss = {"user", "boss", "--admin", "--password"};

  // File must keep its bytes and be named in the message, Setting is the text saying where that
  // name came from, and Told is the reason. All three are looked for as parts of the message, not
  // as the whole of it.
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string File;
    std::string Setting;
    std::string Told;
  };
  // Takes the head by value, so the appended copy is returned and addBoss can be used again for
  // the next case.
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::string ofClinical = "Database= in [Interface] of " + clinicalIni;
  const std::string ofGarbage = "Database= in [Interface] of " + garbageIni;
  const TCase cases[] = {
      {"clinical, users",
       {"--ini", clinicalIni, "users"},
       clinical,
       ofClinical,
       "holds tables of its own (PATIENT)"},
      {"clinical, create", with({"--ini", clinicalIni, "--create"}, addBoss), clinical, ofClinical,
       "holds tables of its own (PATIENT)"},
      {"clinical by --database, create",
       {"--database", clinical, "--create", "organisation", "--name", "Riverside"},
       clinical,
       "--database",
       "holds tables of its own (PATIENT)"},
      {"no database, users", {"--ini", garbageIni, "users"}, garbage, ofGarbage, "is not a database"},
      {"no database, create", with({"--ini", garbageIni, "--create"}, addBoss), garbage, ofGarbage,
       "is not a database"},
      {"clinical in WAL mode, users",
       {"--ini", walIni, "users"},
       wal,
       "Database= in [Interface] of " + walIni,
       "holds tables of its own (PATIENT)"},
      {"clinical in WAL mode, create", with({"--ini", walIni, "--create"}, addBoss), wal,
       "Database= in [Interface] of " + walIni, "holds tables of its own (PATIENT)"},
      {"clinical named by --ini", with({"--ini", clinical, "--create"}, addBoss), clinical, "[Interface]",
       "is not a host-system INI"},
      {"empty file, no create", with({"--ini", emptyIni}, addBoss), empty,
       "Database= in [Interface] of " + emptyIni, "is empty: --create makes the users database in it"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string before = Checksum(c.File);
    const std::string walBefore = Checksum(wal + "-wal");
    // Listing the folder also catches files that appear beside a database, such as a journal, a
    // log or a shared-memory file, which no checksum of the database itself would show.
    const std::set<std::string> entries = Entries(folder.Path());
    const TResult result = HostAdmin(c.Args, "Boss-Pass-1\n");
    EXPECT_EQ(1, result.Status) << result.Err;
    EXPECT_EQ("", result.Out);
    // rfind with position 0 can match only at the start, so this asks for the prefix and gives 0
    // when it is there.
    EXPECT_EQ(0u, result.Err.rfind("quorin-hostadmin: ", 0)) << result.Err;
    // The space after the file name makes the match end with the name: "wal.db " is not satisfied
    // by a message about "wal.db-wal".
    for (const std::string& named : {c.File + " ", c.Setting, c.Told})
      EXPECT_NE(std::string::npos, result.Err.find(named)) << named << " in " << result.Err;
    EXPECT_EQ(before, Checksum(c.File));
    // Opening and closing a database in WAL mode can empty its log into the main file even if
    // nothing is written, so the log is compared as well as the database.
    EXPECT_EQ(walBefore, Checksum(wal + "-wal"));
    EXPECT_EQ(entries, Entries(folder.Path()));
  }

  // Asked to, it makes the users database in the empty file.
  const TResult made = HostAdmin(with({"--ini", emptyIni, "--create"}, addBoss), "Boss-Pass-1\n");
  ASSERT_EQ(0, made.Status) << made.Err;
  const TResult listed = HostAdmin({"--ini", emptyIni, "users"});
  EXPECT_EQ(0, listed.Status) << listed.Err;
  // A listed user is one line of fields parted by tabs: id, login, role and state. The comparison
  // stops after the tab behind the state, leaving the rest of the line open.
  EXPECT_EQ(0u, listed.Out.rfind("1\tboss\tadmin\tactive\t", 0)) << listed.Out;
}

// Every argument and the password are checked before anything is made: a
// --create that fails leaves no file; a users database made with the
// organisation alone holds no user, and a login on it says how to add the
// first one.
TEST(HostAdmin, AFailedCreateLeavesNoFile) {
  TTempDir folder;
  const std::string ini = WriteIni(folder, "ini/Surgery.INI", "LocalHostSystem.db");
  const std::string users = folder.File("ini/LocalHostSystem.db");
  // Taken once the INI exists, so the set is "ini" and "ini/Surgery.INI". Each refused command is
  // held against this same set, which means that files left by one case would also fail those
  // after it.
  const std::set<std::string> entries = Entries(folder.Path());
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Input;
    int Status;
    std::string Told;
  };
  // The expected statuses differ by kind: 2 goes with a command line that is wrong in itself and
  // the hint to try --help, 1 with a well-formed command that is refused. The input "\n" is an
  // empty line, hence an empty password, while "" is no input at all.
  const TCase cases[] = {
      {"an empty password",
       {"--ini", ini, "--create", "user", "boss", "--admin", "--password"},
       "\n",
       1,
       "quorin-hostadmin: An empty password is not allowed\n"},
      {"no --password",
       {"--ini", ini, "--create", "user", "boss", "--admin"},
       "",
       2,
       "quorin-hostadmin: A new user needs --password\nTry 'quorin-hostadmin --help'.\n"},
      {"users to list",
       {"--ini", ini, "--create", "users"},
       "",
       1,
       "quorin-hostadmin: The users database " + users +
           " is not made yet, so there are no users to list: --create makes it with its first user (user "
           "LOGIN "
           "--admin --password)\n"},
      {"a first user who is no administrator",
       {"--ini", ini, "--create", "user", "boss", "--password"},
       "Boss-Pass-1\n",
       1,
       "quorin-hostadmin: The first user of a users database is its administrator, who gives the other users "
       "their rights: add boss with --admin (and not --inactive)\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TResult result = HostAdmin(c.Args, c.Input);
    EXPECT_EQ(c.Status, result.Status);
    EXPECT_EQ(c.Told, result.Err);
    EXPECT_EQ(entries, Entries(folder.Path()));
  }
  {
    SCOPED_TRACE("passwords that differ, typed on a terminal");
    const TResult typed =
        HostAdminOnTerminal({"--ini", ini, "--create", "user", "boss", "--admin", "--password"},
                            {{"Password: ", "Boss-Pass-1"}, {"Password again: ", "Boss-Pass-2"}});
    EXPECT_EQ(1, typed.Status) << typed.Err;
    // Searched for rather than compared whole, because Err here also holds the two prompts and the
    // terminal's line ends.
    EXPECT_NE(std::string::npos, typed.Err.find("quorin-hostadmin: The passwords differ")) << typed.Err;
    // No echo: the passwords were not shown.
    EXPECT_EQ(std::string::npos, typed.Err.find("Boss-Pass")) << typed.Err;
    EXPECT_EQ(entries, Entries(folder.Path()));
  }
  {
    SCOPED_TRACE("an interrupt at the prompt");
    // Only the first prompt gets an answer, as the program is expected to end there. The status is
    // merely required not to be 0, which covers both an exit with an error and the -1 for a child
    // ended by the signal.
    const TResult stopped = HostAdminOnTerminal(
        {"--ini", ini, "--create", "user", "boss", "--admin", "--password"}, {{"Password: ", "\x03"}});
    EXPECT_NE(0, stopped.Status);
    // The prompt's line is ended, so the shell's prompt starts a line of its own.
    EXPECT_EQ("Password: \r\n", stopped.Err.substr(stopped.Err.rfind("Password: "))) << stopped.Err;
    EXPECT_EQ(entries, Entries(folder.Path()));
  }
  {
    SCOPED_TRACE("the same passwords, typed on a terminal");
    // The one run that succeeds stands last, since it makes the file whose absence the runs above
    // check.
    const TResult typed =
        HostAdminOnTerminal({"--ini", ini, "--create", "user", "boss", "--admin", "--password"},
                            {{"Password: ", "Boss-Pass-1"}, {"Password again: ", "Boss-Pass-1"}});
    EXPECT_EQ(0, typed.Status) << typed.Err;
    // Exact, since the prompts went to the terminal and only this message reached the output file.
    EXPECT_EQ("Added user boss (id 1)\n", typed.Out);
    EXPECT_TRUE(fs::exists(users));
  }
}

// Two first users made with --create at once, many times over: whichever
// wins, the users database is there holding each user whose command said
// so, and the other command is told to run again without --create. A link
// at the database's name is refused, naming it, and left as it is.
TEST(HostAdmin, TwoCreatesAtOnceLeaveTheWinnersDatabase) {
  const std::string told = " was made by another quorin-hostadmin at the same moment: run the command "
                           "again without --create\n";
  // Counts the commands that lost. A round can have no loser: if one command is done before the
  // other looks, the second finds a finished database and simply adds its user.
  int raced = 0;
  const int rounds = 4;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    TTempDir folder;
    const std::string ini = WriteIni(folder, "ini/Surgery.INI", "LocalHostSystem.db");
    const std::string users = folder.File("ini/LocalHostSystem.db");
    // Both commands go to one shell as background jobs, so that they overlap, and "wait" holds the
    // shell until both have ended. A plain wait gives 0 whatever the jobs returned, so the outcome
    // of each is read from its own output files below.
    std::string command;
    for (const char* login : {"alpha", "beta"})
      command += "printf 'Pass-1\\n' | ASAN_OPTIONS=detect_leaks=0 " + ShellQuote(QUORIN_HOSTADMIN_EXE) +
                 " --ini " + ShellQuote(ini) + " --create user " + login + " --admin --password > " +
                 ShellQuote(folder.File(std::string(login) + ".out")) + " 2> " +
                 ShellQuote(folder.File(std::string(login) + ".err")) + " & ";
    ASSERT_EQ(0, std::system((command + "wait").c_str()));
    ASSERT_TRUE(fs::exists(users));
    std::string listed;
    {
      // Reads the table directly instead of asking the tool, so a user counts as added only if the
      // row is really stored. The connection is gone before the folder is listed.
      auto connection = CreateSQLiteConnection();
      TDBConnectParams params;
      params.Database = users;
      connection->Connect(params);
      for (auto query = connection->OpenQuery("SELECT LOGINNAME FROM HOSTUSERS"); !query->Eof();
           query->Next())
        listed += query->FieldValue(0).AsString() + "\n";
    }
    for (const char* login : {"alpha", "beta"}) {
      const std::string out = ReadFileBytes(folder.File(std::string(login) + ".out"));
      const std::string err = ReadFileBytes(folder.File(std::string(login) + ".err"));
      // Standard output decides which outcome is checked. A command that reports an added user
      // must have no error text and its row in the table; any other must have no output and
      // exactly the message for the loser.
      if (out.rfind("Added user ", 0) == 0) {
        EXPECT_EQ("", err);
        EXPECT_NE(std::string::npos, listed.find(std::string(login) + "\n")) << login << " in " << listed;
      } else {
        ++raced;
        EXPECT_EQ("", out);
        EXPECT_EQ("quorin-hostadmin: The users database " + users + told, err);
      }
    }
    // Nothing of either maker is left beside it.
    EXPECT_EQ((std::set<std::string>{"Surgery.INI", "LocalHostSystem.db"}), Entries(folder.Path() / "ini"));
  }
  // Left to the scheduler; not asserted, only shown.
  std::cout << "Rounds with a loser: " << raced << " of " << rounds << "\n";

  // The second part needs no race: the database's name is a symbolic link whose target does not
  // exist. Creating through it would put the database at a place the settings do not name.
  TTempDir folder;
  const std::string ini = WriteIni(folder, "ini/Surgery.INI", "LocalHostSystem.db");
  const std::string users = folder.File("ini/LocalHostSystem.db");
  fs::create_symlink(folder.File("elsewhere.db"), users);
  const TResult refused =
      HostAdmin({"--ini", ini, "--create", "user", "boss", "--admin", "--password"}, "Boss-Pass-1\n");
  EXPECT_EQ(1, refused.Status);
  EXPECT_NE(std::string::npos,
            refused.Err.find("The users database " + users + " that Database= in [Interface] of " + ini +
                             " names is a link to " + folder.File("elsewhere.db") + ", which does not exist"))
      << refused.Err;
  // symlink_status looks at the link itself, while exists follows a link to its target. The two
  // checks together show that the link is still there and that nothing was made where it points.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(users)));
  EXPECT_FALSE(fs::exists(folder.File("elsewhere.db")));
  EXPECT_EQ((std::set<std::string>{"Surgery.INI", "LocalHostSystem.db"}), Entries(folder.Path() / "ini"));
}

// A users database the user running quorin-hostadmin may read but not
// write: a change is refused naming the file and the right, and the file
// keeps its bytes; listing its users still works.
TEST(HostAdmin, AChangeToAUsersDatabaseThisUserMayNotWriteIsToldAsThat) {
  if (geteuid() != 0) GTEST_SKIP() << "runs quorin-hostadmin as another user, which only root may do";
  TTempDir folder;
  // Other users may enter and read the folder but not write in it, so the second user below can
  // reach the database yet cannot make a file beside it.
  fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const std::string database = folder.File("users.db");
  ASSERT_EQ(0, HostAdmin({"--database", database, "--create", "user", "boss", "--admin", "--password"},
                         "Boss-Pass-1\n")
                   .Status);
  fs::permissions(database, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  const std::string before = Checksum(database);
  // Switches user and group to 65534 and drops the supplementary groups, so that no group of
  // root's still gives access to the file.
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  // The variables text ends in the setpriv command, so the shell runs setpriv, which runs env,
  // which runs quorin-hostadmin. The whole chain after setpriv therefore has the lesser rights.
  const TResult refused =
      RunTool("/usr/bin/env", {QUORIN_HOSTADMIN_EXE, "--database", database, "user", "boss", "--title", "Dr"},
              "", "QUORIN_UNUSED=1 " + asNobody);
  EXPECT_EQ(1, refused.Status) << refused.Err;
  EXPECT_EQ(
      "quorin-hostadmin: The users database " + database +
          " cannot be written: the user running this may not write it; give that user the right to write "
          "that file\n",
      refused.Err);
  EXPECT_EQ(before, Checksum(database));
  const TResult listed = RunTool("/usr/bin/env", {QUORIN_HOSTADMIN_EXE, "--database", database, "users"}, "",
                                 "QUORIN_UNUSED=1 " + asNobody);
  EXPECT_EQ(0, listed.Status) << listed.Err;
  EXPECT_EQ(0u, listed.Out.rfind("1\tboss\tadmin\tactive\t", 0)) << listed.Out;
  EXPECT_EQ(before, Checksum(database));
}

// The last active administrator is neither demoted nor made inactive; once
// another user is one, either is done.
TEST(HostAdmin, KeepsAnActiveAdministrator) {
  TTempDir folder;
  const std::string database = folder.File("users.db");
  ASSERT_EQ(0, HostAdmin({"--database", database, "--create", "user", "boss", "--admin", "--password"},
                         "Boss-Pass-1\n")
                   .Status);
  // No --create, as the database exists by now, and no --admin, so boss is still the only
  // administrator when the refusals are tried.
  ASSERT_EQ(0, HostAdmin({"--database", database, "user", "nurse", "--password"}, "Nurse-Pass-1\n").Status);
  const std::string told =
      "quorin-hostadmin: boss is the last active administrator of the local host system: "
      "without one nobody may give the users their rights or manage them. Make another user "
      "an administrator first (quorin-hostadmin --database " +
      database + " user LOGIN --admin)\n";
  for (const char* change : {"--no-admin", "--inactive"}) {
    SCOPED_TRACE(change);
    const std::string before = Checksum(database);
    // The login is typed in capitals, yet the expected message says "boss": the user is found
    // regardless of case and named as stored.
    const TResult refused = HostAdmin({"--database", database, "user", "BOSS", change});
    EXPECT_EQ(1, refused.Status);
    EXPECT_EQ(told, refused.Err);
    EXPECT_EQ(before, Checksum(database));
  }
  // Nurse has to be made an administrator first; the next command is the very change refused above
  // and passes only because of this one.
  ASSERT_EQ(0, HostAdmin({"--database", database, "user", "nurse", "--admin"}).Status);
  EXPECT_EQ(0, HostAdmin({"--database", database, "user", "boss", "--inactive"}).Status);
  const TResult listed = HostAdmin({"--database", database, "users"});
  // Boss is still listed as admin though inactive: the two are separate marks, and only a user
  // with both admin and active counts as the one who must remain.
  EXPECT_EQ(0u, listed.Out.find("1\tboss\tadmin\tinactive\t"));
  EXPECT_NE(std::string::npos, listed.Out.find("\n2\tnurse\tadmin\tactive\t")) << listed.Out;
}

// On the demo setup, whose users database holds the administrator tester: a
// second user added by quorin-hostadmin may not run reports until the
// administrator gives the right to use the system, and may not once it is
// taken; only an administrator gives rights. A users database without users
// is told so at login.
TEST(HostAdmin, AnAdministratorGivesAndTakesTheRightsOfTheUserPermissions) {
  TDemoRunSetup setup(TDemoSize::Small);
  // Problem holds the reason when the setup could not be made, so comparing it with the empty
  // string prints that reason on failure.
  ASSERT_EQ("", setup.Problem);
  setup.UseFolders();
  const std::string ini = setup.Layout.HostIniFile(DemoSQLiteDataName);
  // Quoted because RunTool puts the assignment into the shell command as it is. The nurse's
  // password below has no character that the shell would change.
  const std::string admin = std::string("QUORIN_PASSWORD=") + ShellQuote(TDemoRunSetup::Password);
  const std::string nurse = "QUORIN_PASSWORD=Nurse-Pass-1";
  // Serves as the test for the right to use the system: listing reports ends with 0 for a user who
  // may, and with 1 for one who may not.
  const auto list = [&](const std::string& login, const std::string& password) {
    return RunTool(QUORIN_RUN_EXE, {"--list", DemoSQLiteDataName, login}, "", password);
  };
  // The login is the user who acts, and the first of the arguments is the user whose rights are
  // shown or changed. The password follows from the login: tester's own for tester, the nurse's
  // for anyone else.
  const auto rights = [&](const std::string& login, const std::vector<std::string>& args) {
    std::vector<std::string> line = {"--data-name", DemoSQLiteDataName, "--user", login, "rights"};
    line.insert(line.end(), args.begin(), args.end());
    return HostAdmin(line, "", login == TDemoRunSetup::Login ? admin : nurse);
  };

  {
    SCOPED_TRACE("a users database without users");
    const std::string empty = setup.Layout.IniDir + "/NoUsers.db";
    // The INI is put back byte for byte at the end of the block, because the rest of the test
    // needs the setup's own users database again.
    const std::string saved = ReadFileBytes(ini);
    TIniFile(ini).WriteString("Interface", "Database", "NoUsers.db");
    // Giving only the organisation makes a database with no user in it, the state this block
    // needs.
    ASSERT_EQ(0, HostAdmin({"--ini", ini, "--create", "organisation", "--name", "Riverside"}).Status);
    const TResult refused = list(TDemoRunSetup::Login, admin);
    EXPECT_EQ(1, refused.Status);
    EXPECT_NE(std::string::npos,
              refused.Err.find("The local host system's users database " + empty +
                               " holds no user yet: add the first user with quorin-hostadmin --ini " + ini +
                               " user LOGIN --admin --password"))
        << refused.Err;
    EXPECT_EQ(std::string::npos, refused.Err.find("password is not correct")) << refused.Err;
    WriteFileBytes(ini, saved);
  }

  ASSERT_EQ(
      0, HostAdmin({"--ini", ini, "user", "nurse", "--title", "Ms", "--surname", "Nightingale", "--password"},
                   "Nurse-Pass-1\n")
             .Status);
  // Nurse has a login but no right set, so the refusal must be about access rights and not about
  // the password.
  const TResult before = list("nurse", nurse);
  EXPECT_EQ(1, before.Status);
  EXPECT_NE(std::string::npos, before.Err.find("You do not have access rights to this system")) << before.Err;

  const TResult given = rights(TDemoRunSetup::Login, {"nurse", "--give", "use-system"});
  ASSERT_EQ(0, given.Status) << given.Err;
  EXPECT_EQ("Gave nurse (Ms Nightingale, user id 2) the right use-system (Use Quorin)\n", given.Out);
  const TResult after = list("nurse", nurse);
  EXPECT_EQ(0, after.Status) << after.Err;
  EXPECT_NE(std::string::npos, after.Out.find("Diabetes register")) << after.Out;

  const TResult shown = rights(TDemoRunSetup::Login, {"nurse"});
  EXPECT_EQ(0, shown.Status) << shown.Err;
  EXPECT_EQ(0u, shown.Out.rfind("Rights of nurse (Ms Nightingale, user id 2) on the data name DemoPractice:\n"
                                "  use-system            given    Use Quorin\n"
                                "  auto-allow            not set  ",
                                0))
      << shown.Out;

  {
    SCOPED_TRACE("refusals that change nothing");
    const TResult byNurse = rights("nurse", {"nurse", "--give", "design"});
    EXPECT_EQ(1, byNurse.Status);
    EXPECT_EQ(
        "quorin-hostadmin: Only an administrator of the host system gives and takes rights, and nurse is "
        "not one\n",
        byNurse.Err);
    const TResult unknownRight = rights(TDemoRunSetup::Login, {"nurse", "--give", "everything"});
    EXPECT_EQ(2, unknownRight.Status);
    EXPECT_EQ("quorin-hostadmin: Unknown right everything: the rights are use-system, auto-allow, "
              "show-all-categories, design, edit-data-dictionary, alter-metadata, edit-repositories, import, "
              "edit-categories, and category:NAME\nTry 'quorin-hostadmin --help'.\n",
              unknownRight.Err);
    const TResult twice = rights(TDemoRunSetup::Login, {"nurse", "--give", "design", "--give", "design"});
    EXPECT_EQ(2, twice.Status);
    EXPECT_EQ(0u, twice.Err.rfind("quorin-hostadmin: design given twice in one command\n", 0)) << twice.Err;
    const TResult both = rights(TDemoRunSetup::Login, {"nurse", "--give", "design", "--take", "design"});
    EXPECT_EQ(0u, both.Err.rfind("quorin-hostadmin: design given and taken in one command\n", 0)) << both.Err;
    // One valid right and one unknown category in the same command. The later look at the nurse's
    // rights finds design still "not set", so a command with a bad part stores none of it.
    const TResult unknownCategory =
        rights(TDemoRunSetup::Login, {"nurse", "--give", "design", "--give", "category:No such"});
    EXPECT_EQ(1, unknownCategory.Status);
    EXPECT_NE(std::string::npos, unknownCategory.Err.find("There is no query category \"No such\""))
        << unknownCategory.Err;
    const TResult unknownUser = rights(TDemoRunSetup::Login, {"matron", "--give", "design"});
    EXPECT_EQ(1, unknownUser.Status);
    EXPECT_NE(std::string::npos, unknownUser.Err.find("There is no user matron")) << unknownUser.Err;
    const TResult unchanged = rights(TDemoRunSetup::Login, {"nurse"});
    EXPECT_NE(std::string::npos, unchanged.Out.find("  design                not set  ")) << unchanged.Out;
  }

  const TResult taken = rights(TDemoRunSetup::Login, {"nurse", "--take", "use-system"});
  ASSERT_EQ(0, taken.Status) << taken.Err;
  EXPECT_EQ("Took from nurse (Ms Nightingale, user id 2) the right use-system (Use Quorin)\n", taken.Out);
  EXPECT_EQ(1, list("nurse", nurse).Status);
  // An administrator keeps every right whatever is stored, and is told so.
  const TResult fromAdministrator =
      rights(TDemoRunSetup::Login, {TDemoRunSetup::Login, "--take", "use-system"});
  ASSERT_EQ(0, fromAdministrator.Status) << fromAdministrator.Err;
  EXPECT_NE(std::string::npos,
            fromAdministrator.Out.find(
                "\ntester is an administrator of the host system and still holds every right "
                "but alter-metadata: a right taken from tester holds only once tester is no "
                "administrator"))
      << fromAdministrator.Out;
  EXPECT_EQ(0, list(TDemoRunSetup::Login, admin).Status);

  {
    SCOPED_TRACE("registering and publishing give no right back");
    // Clerk is a user for whom no right was ever set, while the nurse's was given and then taken.
    // Registering must leave both states as they are.
    ASSERT_EQ(0, HostAdmin({"--ini", ini, "user", "clerk", "--password"}, "Clerk-Pass-1\n").Status);
    TTempDir reports;
    const std::string report = ReadFileBytes(DemoReportsFolder() + "/Diabetes register.kql");
    // The replacements below look for exactly this text. If the demo report changed, they would
    // find nothing and the test would register the same report again under its old name and
    // identifier.
    ASSERT_NE(std::string::npos, report.find("SQLName=\"Diabetes register\" GUID=\"{1165C91E-"));
    // The copy differs from the original in its name and in the first digit of its GUID, 1165C91E
    // becoming 2165C91E, which makes it a separate report.
    WriteFileBytes(reports.File("Late register.kql"),
                   StringReplace(StringReplace(report, "SQLName=\"Diabetes register\"",
                                               "SQLName=\"Late register\"", rfNone),
                                 "GUID=\"{1165C91E-", "GUID=\"{2165C91E-", rfNone));
    const auto demogen = [&](const std::vector<std::string>& args) {
      std::vector<std::string> line = {"--user", TDemoRunSetup::Login};
      line.insert(line.end(), args.begin(), args.end());
      return RunTool(QUORIN_DEMOGEN_EXE, line, "", admin);
    };
    const TResult registered = demogen({"register", setup.Layout.Root, reports.Path().string()});
    ASSERT_EQ(0, registered.Status) << registered.Err;
    // Compares the output up to the line about the "Clinical" category, so what follows is left
    // open. Both users are told to be without access, the nurse before the clerk, and each line
    // carries the command that would give it.
    EXPECT_EQ("Registered the report \"Late register\"\n"
              "nurse may not use the system yet: an administrator gives the right with quorin-hostadmin "
              "--data-name DemoPractice --user tester rights nurse --give use-system\n"
              "clerk may not use the system yet: an administrator gives the right with quorin-hostadmin "
              "--data-name DemoPractice --user tester rights clerk --give use-system\n"
              "Gave the host's tables the table category \"Patients\"\n",
              registered.Out.substr(
                  0, registered.Out.find("Gave the host's tables the table category \"Clinical")));
    const TResult published = demogen({"publish", setup.Layout.Root});
    ASSERT_EQ(0, published.Status) << published.Err;
    EXPECT_NE(
        std::string::npos,
        published.Out.find("\nnurse may not run the reports of the query category \"Demo reports\" yet: an "
                           "administrator gives the access with quorin-hostadmin --data-name DemoPractice "
                           "--user tester rights nurse --give 'category:Demo reports'\n"))
        << published.Out;
    EXPECT_EQ(1, list("nurse", nurse).Status);
    EXPECT_EQ(1, list("clerk", "QUORIN_PASSWORD=Clerk-Pass-1").Status);
    for (const char* login : {"nurse", "clerk"}) {
      const TResult shown = rights(TDemoRunSetup::Login, {login});
      // "taken" is a stored refusal and "not set" means that nothing was decided. The expected
      // flags differ for the two users, so the check would notice if registering or publishing had
      // reset either one.
      const std::string flag = login == std::string("nurse") ? "taken" : "not set";
      // The pattern allows any number of spaces between the columns, as the padding depends on the
      // length of the flag.
      EXPECT_TRUE(std::regex_search(shown.Out, std::regex("\n  use-system +" + flag + " +Use Quorin\n")))
          << shown.Out;
      EXPECT_NE(std::string::npos, shown.Out.find("\n  category:Demo reports  not set\n")) << shown.Out;
    }
  }
}
