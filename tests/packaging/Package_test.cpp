// The Debian package of this build: CPack's DEB generator makes it; it holds
// the programs, the desktop entry, the icon, the metainfo, the D-Bus
// interface description, the copyright file, the changelog and a manual page
// per program, declares the libraries, engines and tools the programs need,
// its desktop entry and metainfo pass their validators, and the programs
// unpacked from it into a scratch root make the demo and a practice setup,
// log in to both and run a report there, with nothing of the source tree.
// The build's own quorin-setup makes a setup too, and refuses a folder it
// cannot use, or stops, without leaving what it made.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/ksIniFiles.h"
#include "foundation/ksSysUtils.h"
#include "tests/support/FirebirdTestServer.h"
#include "tests/support/TestSupport.h"

namespace {

struct TCommand {
  int Status = -1;
  std::string Output;
};

// Runs a shell command line; its standard output and error together.
TCommand RunCommand(const std::string& commandLine) {
  TCommand result;
  FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.Output.append(buffer, got);
  const int status = pclose(pipe);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The text as one word of a shell command line.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of KEY= in a settings file.
std::string SettingValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

// What isql-fb answers to a query on a database of a setup, with the setup's
// engine configuration.
TCommand QueryProgramDatabase(const std::string& dest, const std::string& database, const std::string& query,
                              const std::string& credentials = "") {
  return RunCommand("printf '%s\\n' " + Quote(query) +
                    " | env FIREBIRD=" + Quote(dest + "/program/Firebird") +
                    " FIREBIRD_LOCK=" + Quote(dest + "/program/Firebird/lock") + " " + credentials +
                    " isql-fb -q -b " + Quote(database));
}

// Each test makes the package and unpacks it into a scratch root (ctest runs
// every test in a process of its own).
class Package : public ::testing::Test {
protected:
  // Run first by each test.
  void MakePackage() {
    // zstd: the quickest of the generator's compressions for a sanitizer build.
    const TCommand made =
        RunCommand(std::string(QUORIN_CPACK) + " -G DEB --config " + Quote(QUORIN_CPACK_CONFIG) + " -B " +
                   Quote(Folder.Path().string()) + " -D CPACK_DEBIAN_COMPRESSION_TYPE=zstd");
    ASSERT_EQ(0, made.Status) << made.Output;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path()))
      if (entry.path().extension() == ".deb") Deb = entry.path().string();
    ASSERT_NE("", Deb) << made.Output;
    Root = Folder.File("root");
    const TCommand unpacked = RunCommand("dpkg -x " + Quote(Deb) + " " + Quote(Root));
    ASSERT_EQ(0, unpacked.Status) << unpacked.Output;
  }

  // A command line run with the unpacked programs first on PATH and nothing
  // else of this process's environment but what is given.
  TCommand RunInstalled(const std::string& home, const std::string& commandLine,
                        const std::string& environment = "") const {
    return RunCommand("env -i PATH=" + Quote(Root + "/usr/bin:/usr/bin:/bin") + " HOME=" + Quote(home) +
                      " ASAN_OPTIONS=detect_leaks=0 " + environment + " bash -c " + Quote(commandLine));
  }

  void CheckFiles() const;
  void CheckDemo() const;
  void CheckPractice() const;
  void CheckPracticeLogin() const;

  TTempDir Folder;
  std::string Deb;
  std::string Root;
};

void Package::CheckFiles() const {
  const TCommand contents = RunCommand("dpkg-deb --contents " + Quote(Deb));
  ASSERT_EQ(0, contents.Status) << contents.Output;
  for (const char* file :
       {"./usr/bin/quorin\n", "./usr/bin/quorin-run\n", "./usr/bin/quorin-demogen\n",
        "./usr/bin/quorin-hostadmin\n", "./usr/bin/quorin-setup\n",
        "./usr/share/applications/org.kestrin.Quorin.desktop\n",
        "./usr/share/icons/hicolor/scalable/apps/org.kestrin.Quorin.svg\n",
        "./usr/share/icons/hicolor/48x48/apps/org.kestrin.Quorin.png\n",
        "./usr/share/metainfo/org.kestrin.Quorin.metainfo.xml\n",
        "./usr/share/dbus-1/interfaces/org.kestrin.Quorin.KsQuorinLib.xml\n",
        "./usr/share/quorin/programdb/firebird.sql\n", "./usr/share/quorin/demo/reports/",
        "./usr/share/doc/quorin/copyright\n", "./usr/share/doc/quorin/changelog.gz\n",
        "./usr/share/man/man1/quorin.1.gz\n", "./usr/share/man/man1/quorin-run.1.gz\n",
        "./usr/share/man/man1/quorin-demogen.1.gz\n", "./usr/share/man/man1/quorin-hostadmin.1.gz\n",
        "./usr/share/man/man1/quorin-setup.1.gz\n"})
    EXPECT_NE(std::string::npos, contents.Output.find(file)) << file;

  const TCommand depends = RunCommand("dpkg-deb --field " + Quote(Deb) + " Depends");
  ASSERT_EQ(0, depends.Status) << depends.Output;
  for (const char* package : {"libsqlite3-0", "libfbclient2", "libodbc2", "libqt6widgets6", "libqt6dbus6",
                              "firebird3.0-server-core", "firebird3.0-utils", "qt6-qpa-plugins"})
    EXPECT_NE(std::string::npos, depends.Output.find(package)) << package << " in " << depends.Output;

  // The maintainer is the project's, and the description's lines are its
  // text (a list in CMake would put a ";" at the start of lines).
  const TCommand fields = RunCommand("dpkg-deb --field " + Quote(Deb) + " Maintainer Description");
  ASSERT_EQ(0, fields.Status) << fields.Output;
  EXPECT_EQ(std::string::npos, fields.Output.find("localhost")) << fields.Output;
  EXPECT_NE(std::string::npos, fields.Output.find("Maintainer: Quorin maintainers <")) << fields.Output;
  EXPECT_EQ(std::string::npos, fields.Output.find("\n ;")) << fields.Output;

  // The changelog's latest entry is this version, and the manual pages are
  // the programs' own help.
  const TCommand changelog = RunCommand("zcat " + Quote(Root + "/usr/share/doc/quorin/changelog.gz"));
  EXPECT_EQ(0u, changelog.Output.rfind(std::string("quorin (") + QUORIN_PACKAGE_VERSION + ") ", 0))
      << changelog.Output;
  EXPECT_NE(std::string::npos, ReadFile(Root + "/usr/share/doc/quorin/copyright").find("License: "));
  const TCommand page = RunCommand("zcat " + Quote(Root + "/usr/share/man/man1/quorin-setup.1.gz"));
  EXPECT_NE(std::string::npos, page.Output.find("quorin\\-setup demo")) << page.Output;
  const TCommand runPage = RunCommand("zcat " + Quote(Root + "/usr/share/man/man1/quorin-run.1.gz"));
  EXPECT_NE(std::string::npos, runPage.Output.find("\\-\\-iterate")) << runPage.Output;

  const TCommand desktop = RunCommand("desktop-file-validate " +
                                      Quote(Root + "/usr/share/applications/org.kestrin.Quorin.desktop"));
  EXPECT_EQ(0, desktop.Status) << desktop.Output;
  const TCommand metainfo = RunCommand("appstreamcli validate --no-net " +
                                       Quote(Root + "/usr/share/metainfo/org.kestrin.Quorin.metainfo.xml"));
  EXPECT_EQ(0, metainfo.Status) << metainfo.Output;

  const TCommand version = RunInstalled(Folder.Path().string(), "quorin-run --version");
  EXPECT_EQ(0, version.Status) << version.Output;
  EXPECT_EQ(0u, version.Output.rfind(std::string("quorin-run ") + QUORIN_VERSION + "\n", 0))
      << version.Output;
}

// The two commands an administrator types after installing: the demo made by
// the installed programs, then a saved report run on it by the installed
// quorin-run.
void Package::CheckDemo() const {
  TTempDir home;
  const std::string dest = home.File("quorin-demo");
  const TCommand made = RunInstalled(home.Path().string(), "quorin-setup demo " + Quote(dest));
  ASSERT_EQ(0, made.Status) << made.Output;
  EXPECT_NE(std::string::npos, made.Output.find("quorin-run DemoPractice drdemo")) << made.Output;

  const TCommand run = RunInstalled(home.Path().string(),
                                    ". " + Quote(dest + "/quorin-env.sh") + " && command -v quorin-run && " +
                                        "quorin-run DemoPractice drdemo 'Diabetes register'",
                                    "QUORIN_PASSWORD=DemoGP-1");
  ASSERT_EQ(0, run.Status) << run.Output;
  EXPECT_EQ(0u, run.Output.rfind(Root + "/usr/bin/quorin-run\n", 0)) << run.Output;
  // The report's workbook, in the data name's output folder.
  bool workbook = false;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dest + "/RedezazUvod/Output/DemoPractice"))
    workbook = workbook || entry.path().extension() == ".xlsx";
  EXPECT_TRUE(workbook) << run.Output;
}

void Package::CheckPractice() const {
  TTempDir home;
  const std::string dest = home.File("practice");
  const TCommand made = RunInstalled(home.Path().string(), "quorin-setup practice " + Quote(dest));
  ASSERT_EQ(0, made.Status) << made.Output;

  // The program database with its tables and no reports.
  const TCommand reports = QueryProgramDatabase(dest, dest + "/data/Program.fdb",
                                                "SELECT 'reports=' || COUNT(*) FROM KSSQLFILES;");
  EXPECT_EQ(0, reports.Status) << reports.Output;
  EXPECT_NE(std::string::npos, reports.Output.find("reports=0")) << reports.Output;

  // The installation's settings: readable by the owner only, with secrets of
  // its own, not the demo's published ones.
  const std::string install = dest + "/program/Installation.ini";
  struct stat status {};
  ASSERT_EQ(0, stat(install.c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 0777u);
  const std::string settings = ReadFile(install);
  for (const char* key : {"IdentifierPassphrase", "StringCipherKey", "AutomationAccessKey"}) {
    EXPECT_GE(SettingValue(settings, key).size(), 24u) << key;
    EXPECT_EQ(std::string::npos, SettingValue(settings, key).find("Demo")) << key;
  }
  // The template of a data name's settings names the program database.
  const std::string example = ReadFile(dest + "/ini/DataName.INI.example");
  EXPECT_NE(std::string::npos, example.find("[SQLDB]\nDBName=Quorin Database\nInterface=1\nDatabase=" + dest +
                                            "/data/Program.fdb\n"))
      << example;
  EXPECT_NE(std::string::npos,
            ReadFile(dest + "/quorin-env.sh").find("QUORIN_PROGRAM_DIR='" + dest + "/program'"));

  // A second setup gets other secrets, and a folder in use is refused.
  const std::string other = home.File("other");
  ASSERT_EQ(0, RunInstalled(home.Path().string(), "quorin-setup practice " + Quote(other)).Status);
  EXPECT_NE(SettingValue(settings, "StringCipherKey"),
            SettingValue(ReadFile(other + "/program/Installation.ini"), "StringCipherKey"));
  const TCommand again = RunInstalled(home.Path().string(), "quorin-setup practice " + Quote(dest));
  EXPECT_EQ(1, again.Status) << again.Output;
  EXPECT_NE(std::string::npos, again.Output.find("is not empty")) << again.Output;
}

// A practice set up as its manual page says: made on the practice's clinical
// database (here the demo's generated data in an SQLite file, without one of
// its tables) under a data name of its own, its first user added by
// quorin-hostadmin (no names given), the demo's reports put in the command
// line's way the page names, taking the practice's data name, then logged
// in to by quorin-run, which runs a report; then a second user, given the
// right to use the system by quorin-hostadmin as its page says, runs it too.
void Package::CheckPracticeLogin() const {
  TTempDir home;
  const std::string clinical = home.File("clinical.db");
  const std::string dest = home.File("surgery");
  const TCommand data =
      RunInstalled(home.Path().string(), "quorin-demogen sqlite " + Quote(clinical) + " && sqlite3 " +
                                             Quote(clinical) + " 'DROP TABLE DEREGREASONS'");
  ASSERT_EQ(0, data.Status) << data.Output;
  const TCommand made = RunInstalled(home.Path().string(),
                                     "quorin-setup practice --clinical Riverside=sqlite:" + Quote(clinical) +
                                         " " + Quote(dest));
  ASSERT_EQ(0, made.Status) << made.Output;
  const std::string ini = dest + "/ini/Riverside.INI";
  EXPECT_NE(std::string::npos, made.Output.find("quorin-hostadmin --ini " + Quote(ini) + " --create user"))
      << made.Output;
  EXPECT_NE(std::string::npos,
            made.Output.find("quorin-demogen --user LOGIN --data-name Riverside register " + Quote(dest)))
      << made.Output;
  EXPECT_NE(
      std::string::npos,
      made.Output.find("quorin-hostadmin --data-name Riverside --user LOGIN rights USER --give use-system"))
      << made.Output;

  const std::string password = "QUORIN_PASSWORD=Practice-Boss-1";
  const TCommand user = RunInstalled(home.Path().string(),
                                     "printf '%s\\n' \"$QUORIN_PASSWORD\" | quorin-hostadmin --ini " +
                                         Quote(ini) + " --create user boss --admin --password",
                                     password);
  ASSERT_EQ(0, user.Status) << user.Output;
  const std::string env = ". " + Quote(dest + "/quorin-env.sh") + " && ";
  const TCommand registered =
      RunInstalled(home.Path().string(),
                   env + "quorin-demogen --user boss --data-name Riverside register " + Quote(dest) + " " +
                       Quote(Root + "/usr/share/quorin/demo/reports"),
                   password);
  ASSERT_EQ(0, registered.Status) << registered.Output;
  EXPECT_NE(std::string::npos, registered.Output.find("Registered the report \"Diabetes register\"\n"))
      << registered.Output;
  // Registering gives nobody a right; boss, the administrator, holds every one.
  EXPECT_EQ(std::string::npos, registered.Output.find("Gave the right")) << registered.Output;
  EXPECT_EQ(std::string::npos, registered.Output.find("may not use the system")) << registered.Output;
  EXPECT_EQ(std::string::npos, registered.Output.find(" \n")) << registered.Output;
  // Table categories for the tables the clinical database holds, none for the one it lacks.
  const TCommand filed = QueryProgramDatabase(
      dest, dest + "/data/Program.fdb",
      "SELECT 'filed=' || (SELECT COUNT(*) FROM KSTABLES WHERE TABLENAME = 'PATIENT') || ',' || "
      "(SELECT COUNT(*) FROM KSTABLES WHERE TABLENAME = 'DEREGREASONS') FROM RDB$DATABASE;");
  EXPECT_NE(std::string::npos, filed.Output.find("filed=1,0")) << filed.Output;

  const TCommand run =
      RunInstalled(home.Path().string(), env + "quorin-run Riverside boss 'Diabetes register'", password);
  ASSERT_EQ(0, run.Status) << run.Output;
  bool workbook = false;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dest + "/RedezazUvod/Output/Riverside"))
    workbook = workbook || entry.path().extension() == ".xlsx";
  EXPECT_TRUE(workbook) << run.Output;

  // A second user, added after the reports were registered, runs a report
  // once the administrator gave the right by the command of
  // quorin-hostadmin's page, and not before.
  const std::string passwords = password + " NURSE_PASSWORD=Practice-Nurse-1";
  const TCommand nurse =
      RunInstalled(home.Path().string(),
                   "printf '%s\\n' \"$NURSE_PASSWORD\" | quorin-hostadmin --ini " + Quote(ini) +
                       " user nurse --title Ms --surname Smith --function Nurse --password",
                   passwords);
  ASSERT_EQ(0, nurse.Status) << nurse.Output;
  const std::string nurseRun =
      env + "QUORIN_PASSWORD=$NURSE_PASSWORD quorin-run Riverside nurse 'Diabetes register'";
  const TCommand refused = RunInstalled(home.Path().string(), nurseRun, passwords);
  EXPECT_EQ(1, refused.Status) << refused.Output;
  EXPECT_NE(std::string::npos, refused.Output.find("You do not have access rights")) << refused.Output;
  const TCommand given = RunInstalled(
      home.Path().string(),
      env + "quorin-hostadmin --data-name Riverside --user boss rights nurse --give use-system", passwords);
  ASSERT_EQ(0, given.Status) << given.Output;
  EXPECT_EQ("Gave nurse (Ms Smith, user id 2) the right use-system (Use Quorin)\n", given.Output);
  const TCommand nurseRan = RunInstalled(home.Path().string(), nurseRun, passwords);
  EXPECT_EQ(0, nurseRan.Status) << nurseRan.Output;
  const TCommand hostadminPage =
      RunCommand("zcat " + Quote(Root + "/usr/share/man/man1/quorin-hostadmin.1.gz"));
  for (const char* step : {"quorin\\-hostadmin \\-\\-ini ~/practice/ini/Surgery.INI", "user nurse",
                           "\\-\\-data\\-name Surgery \\-\\-user boss",
                           "rights nurse \\-\\-give use\\-system", "quorin\\-run Surgery nurse"})
    EXPECT_NE(std::string::npos, hostadminPage.Output.find(step)) << step;

  // The manual page says each step, what the host-system INI's settings hold
  // and each way reports come into a practice.
  const TCommand page = RunCommand("zcat " + Quote(Root + "/usr/share/man/man1/quorin-setup.1.gz"));
  for (const char* step :
       {"\\-\\-clinical Surgery=sqlite:", "quorin-hostadmin \\-\\-ini", "\\-\\-create user",
        "ClassName=Quorin.LocalHostSystem", "IntDBType=4", "Interface=2", "REPORTS IN A PRACTICE", "designer",
        "repository", "quorin\\-demogen \\-\\-user boss \\-\\-data\\-name Surgery register",
        "quorin-hostadmin \\-\\-ini ~/practice/ini/Surgery.INI user nurse \\-\\-password",
        "quorin-hostadmin \\-\\-data\\-name Surgery \\-\\-user boss rights nurse \\-\\-give use\\-system"})
    EXPECT_NE(std::string::npos, page.Output.find(step)) << step;
}

// One package for the checks of its files and of the setups its programs
// make: making it takes a while.
TEST_F(Package, HoldsItsFilesAndItsProgramsMakeTheDemoAndAPracticeSetupAndRunAReport) {
  ASSERT_NO_FATAL_FAILURE(MakePackage());
  {
    SCOPED_TRACE("the package's files");
    CheckFiles();
  }
  {
    SCOPED_TRACE("the demo");
    CheckDemo();
  }
  {
    SCOPED_TRACE("an empty practice setup");
    CheckPractice();
  }
  {
    SCOPED_TRACE("a practice setup logged in to");
    CheckPracticeLogin();
  }
}

// On a named server the program database is made by the server's
// administrator, and the setup reaches it with a login of its own whose
// password is the installation's IBPassword.
TEST_F(Package, MakesAnEmptyPracticeSetupOnANamedFirebirdServer) {
  const std::string server = FirebirdServerAddress();
  if (server.empty())
    GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
  ASSERT_NO_FATAL_FAILURE(MakePackage());
  TTempDir home;
  const std::string dest = home.File("practice");
  const std::string login = "QUORIN_PKG" + std::to_string(getpid());
  const std::string sysdba = "ISC_USER=SYSDBA ISC_PASSWORD=" + Quote(FirebirdServerPassword());
  const TCommand made = RunInstalled(
      home.Path().string(),
      "quorin-setup practice --server " + Quote(server) + " --login " + login + " " + Quote(dest), sysdba);
  ASSERT_EQ(0, made.Status) << made.Output;

  const std::string database = server + ":" + dest + "/data/Program.fdb";
  const std::string password = SettingValue(ReadFile(dest + "/program/Installation.ini"), "IBPassword");
  ASSERT_GE(password.size(), 24u);
  const TCommand reports =
      QueryProgramDatabase(dest, database, "SELECT 'reports=' || COUNT(*) FROM KSSQLFILES;",
                           "ISC_USER=" + login + " ISC_PASSWORD=" + Quote(password));
  EXPECT_EQ(0, reports.Status) << reports.Output;
  EXPECT_NE(std::string::npos, reports.Output.find("reports=0")) << reports.Output;
  const std::string example = ReadFile(dest + "/ini/DataName.INI.example");
  EXPECT_NE(std::string::npos, example.find("Database=" + database + "\n")) << example;
  EXPECT_NE(std::string::npos, example.find("IBLogin=" + login + "\n")) << example;

  // The server's login of the test goes with the test.
  RunCommand("printf '%s\\n' " + Quote("DROP USER " + login + " USING PLUGIN Srp; COMMIT;") + " | env " +
             sysdba + " isql-fb -q -b " + Quote(database));
}

// The copy of quorin-setup that a build leaves in its packaging folder uses
// the build's programs and the source tree's resources.
std::string BuildSetup() {
  return QUORIN_BUILD_SETUP;
}

// A command line run with the build's quorin-setup, in a home of its own.
TCommand RunBuildSetup(const std::string& home, const std::string& commandLine) {
  return RunCommand("env HOME=" + Quote(home) + " ASAN_OPTIONS=detect_leaks=0 SETUP=" + Quote(BuildSetup()) +
                    " bash -c " + Quote(commandLine));
}

// Every file and folder under the folder, one a line.
std::string Listing(const std::filesystem::path& folder) {
  std::string listing;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    listing += entry.path().string() + "\n";
  return listing;
}

TEST(BuildSetup, MakesAPracticeSetupWithTheBuildsProgramsAndResources) {
  TTempDir home;
  const std::string dest = home.File("practice");
  const TCommand made = RunBuildSetup(home.Path().string(), "\"$SETUP\" practice " + Quote(dest));
  ASSERT_EQ(0, made.Status) << made.Output;
  const TCommand reports = QueryProgramDatabase(dest, dest + "/data/Program.fdb",
                                                "SELECT 'reports=' || COUNT(*) FROM KSSQLFILES;");
  EXPECT_EQ(0, reports.Status) << reports.Output;
  EXPECT_NE(std::string::npos, reports.Output.find("reports=0")) << reports.Output;
}

// A folder whose name holds a quote, a command substitution, a backtick and
// blanks: the environment file, sourced, and the command the setup prints for
// it give the exact paths and run nothing of the name. A line break or
// another control character in the folder's name or a --clinical value,
// which the settings files cannot hold, and an option written wrongly are
// refused in one line and a pointer to --help, and nothing is made.
TEST(BuildSetup, QuotesItsFolderInTheEnvironmentFileAndRefusesWhatItsFilesCannotHold) {
  TTempDir base;
  const std::string dest = base.File("it's $(touch ran1) `touch ran2` a  b");
  const TCommand made = RunBuildSetup(base.Path().string(), "\"$SETUP\" practice " + Quote(dest));
  ASSERT_EQ(0, made.Status) << made.Output;
  const std::string expected = dest + "/program\n" + dest + "/config\n";
  const TCommand sourced = RunCommand(
      "cd " + Quote(base.Path().string()) + " && env -i sh -c '. \"$0\" && printf \"%s\\n%s\\n\" " +
      "\"$QUORIN_PROGRAM_DIR\" \"$QUORIN_CONFIG_DIR\"' " + Quote(dest + "/quorin-env.sh"));
  EXPECT_EQ(0, sourced.Status) << sourced.Output;
  EXPECT_EQ(expected, sourced.Output);
  // The printed command, pasted into a shell.
  const std::string lead = "The programs find the setup with: ";
  const std::size_t at = made.Output.find(lead);
  ASSERT_NE(std::string::npos, at) << made.Output;
  const std::string pasted =
      made.Output.substr(at + lead.size(), made.Output.find('\n', at) - at - lead.size());
  const TCommand run = RunCommand("cd " + Quote(base.Path().string()) + " && env -i bash -c " +
                                  Quote(pasted + " && printf '%s\\n%s\\n' \"$QUORIN_PROGRAM_DIR\" "
                                                 "\"$QUORIN_CONFIG_DIR\""));
  EXPECT_EQ(0, run.Status) << run.Output;
  EXPECT_EQ(expected, run.Output);
  EXPECT_FALSE(std::filesystem::exists(base.File("ran1")));
  EXPECT_FALSE(std::filesystem::exists(base.File("ran2")));

  const std::string clinical = base.File("clinical.db");
  WriteFileBytes(clinical, "");
  struct TCase {
    const char* Name;
    std::string Arguments; // after the script
    std::string Told;
  };
  const TCase cases[] = {
      {"a line break in the folder", "practice " + Quote(base.File("new\nfolder")), "line break"},
      {"a tab in the folder", "demo " + Quote(base.File("new\tfolder")), "line break"},
      {"a line break in --clinical",
       "practice --clinical " + Quote("Clin=sqlite:" + clinical + "\n[Security]\nUseInternalPasswords=1") +
           " " + Quote(base.File("new")),
       "--clinical holds a line break"},
      {"an escape in --clinical",
       "practice --clinical " + Quote("Clin=odbc:DSN=x\x1b[2J") + " " + Quote(base.File("new")),
       "--clinical holds a line break or another control character"},
      {"a single dash", "practice -clinical Clin=sqlite:x " + Quote(base.File("new")),
       "unknown option -clinical (did you mean --clinical?)"},
      {"a single dash before the command", "-help", "unknown option -help (did you mean --help?)"},
      {"an option after the folder", "demo " + Quote(base.File("new")) + " --bogus",
       "unknown option --bogus"},
      {"a known option after the folder", "practice " + Quote(base.File("new")) + " --login X",
       "--login goes before the folder"},
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.Name);
    const std::string before = Listing(base.Path());
    const TCommand refused = RunBuildSetup(base.Path().string(), "\"$SETUP\" " + item.Arguments);
    EXPECT_EQ(2, refused.Status) << refused.Output;
    EXPECT_EQ(0u, refused.Output.rfind("quorin-setup: ", 0)) << refused.Output;
    EXPECT_NE(std::string::npos, refused.Output.find(item.Told)) << refused.Output;
    EXPECT_EQ(2, std::count(refused.Output.begin(), refused.Output.end(), '\n')) << refused.Output;
    EXPECT_NE(std::string::npos, refused.Output.find("\nTry 'quorin-setup --help'.\n")) << refused.Output;
    EXPECT_EQ(before, Listing(base.Path()));
  }
}

// Whether this process may make a folder read-only for itself: as root, in a
// mount namespace of its own, with a read-only bind of the folder.
bool CanBindReadOnly(const std::string& folder) {
  if (geteuid() != 0) return true;
  return RunCommand("unshare -m sh -c 'mount --bind -o ro \"$0\" \"$0\"' " + Quote(folder)).Status == 0;
}

// A folder that cannot be made or written is refused in one line that names
// the tool, the folder and the cause, and nothing is made.
TEST(BuildSetup, RefusesAFolderItCannotUseInOneLineAndMakesNothing) {
  struct TCase {
    const char* Name;
    const char* Dest;   // under the test's folder
    const char* Cause;  // in the message
    const char* Locked; // the folder without the write right, or ""
  };
  const TCase cases[] = {
      {"a file given as the folder", "file", "file is not a folder", ""},
      {"a folder under a file", "file/sub/deeper", "file is not a folder", ""},
      {"a new folder in a folder without the write right", "locked/new/deeper", "no write right in",
       "locked"},
      {"an empty folder without the write right", "locked", "no write right", "locked"},
      {"a folder that is not empty", "full", "is not empty", ""},
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.Name);
    TTempDir base;
    WriteFileBytes(base.File("file"), "a file\n");
    std::filesystem::create_directory(base.File("locked"));
    std::filesystem::create_directory(base.File("full"));
    WriteFileBytes(base.File("full/kept"), "kept\n");
    const std::string locked = *item.Locked ? base.File(item.Locked) : "";
    if (!locked.empty() && !CanBindReadOnly(locked)) {
      std::cout << "Not checked (" << item.Name << "): this root process may not make a mount namespace\n";
      continue;
    }
    const std::string before = Listing(base.Path());
    const std::string dest = base.File(item.Dest);
    std::string commandLine = "\"$SETUP\" practice " + Quote(dest);
    // Root writes whatever a folder's modes say: its folder is made
    // read-only by a bind in a mount namespace of the command's own.
    if (!locked.empty() && geteuid() == 0)
      commandLine = "unshare -m sh -c 'mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"' " + Quote(locked) +
                    " \"$SETUP\" practice " + Quote(dest);
    else if (!locked.empty())
      std::filesystem::permissions(locked, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::remove);
    const TCommand refused = RunBuildSetup(base.Path().string(), commandLine);
    if (!locked.empty())
      std::filesystem::permissions(locked, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    EXPECT_EQ(1, refused.Status) << refused.Output;
    EXPECT_EQ(0u, refused.Output.rfind("quorin-setup: ", 0)) << refused.Output;
    EXPECT_EQ(1, std::count(refused.Output.begin(), refused.Output.end(), '\n')) << refused.Output;
    EXPECT_NE(std::string::npos, refused.Output.find(dest)) << refused.Output;
    EXPECT_NE(std::string::npos, refused.Output.find(item.Cause)) << refused.Output;
    EXPECT_EQ(before, Listing(base.Path()));
  }
}

// A setup stopped by SIGTERM once it has made its first folders and
// databases, or failing at a step, removes what it made and only that: a
// folder it made with the folders above it, or the contents of the empty
// folder it was given. A new setup in that folder then goes ahead.
TEST(BuildSetup, StoppedOrFailingMidwayRemovesWhatItMade) {
  struct TCase {
    const char* Name;
    const char* Dest;    // under the test's folder; "given" exists, empty
    const char* Removed; // what must be gone after
    const char* Command; // $DEST is the folder
    int Status;
  };
  const TCase cases[] = {
      {"the demo stopped in new folders", "made/demo", "made",
       "\"$SETUP\" demo \"$DEST\" 2> \"$BASE/err\" & setup=$!; "
       "for i in $(seq 600); do [ -e \"$DEST/data/Program.fdb\" ] && break; sleep 0.1; done; "
       "kill -TERM $setup; wait $setup",
       143},
      {"the demo stopped in the empty folder given", "given", "given/data",
       "\"$SETUP\" demo \"$DEST\" 2> \"$BASE/err\" & setup=$!; "
       "for i in $(seq 600); do [ -e \"$DEST/data/Program.fdb\" ] && break; sleep 0.1; done; "
       "kill -TERM $setup; wait $setup",
       143},
      {"a practice whose database cannot be made", "made/practice", "made",
       "ISQL_FB=false \"$SETUP\" practice \"$DEST\" 2> \"$BASE/err\"", 1},
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.Name);
    TTempDir base;
    std::filesystem::create_directory(base.File("given"));
    WriteFileBytes(base.File("kept"), "kept\n");
    const std::string before = Listing(base.Path());
    const std::string dest = base.File(item.Dest);
    const TCommand done =
        RunBuildSetup(base.Path().string(),
                      "BASE=" + Quote(base.Path().string()) + " DEST=" + Quote(dest) + "; " + item.Command);
    EXPECT_EQ(item.Status, done.Status) << done.Output;
    EXPECT_FALSE(std::filesystem::exists(base.File(item.Removed))) << done.Output;
    const std::string message = ReadFileBytes(base.File("err"));
    EXPECT_EQ(0u, message.rfind("quorin-setup: ", 0)) << message;
    EXPECT_EQ(1, std::count(message.begin(), message.end(), '\n')) << message;
    EXPECT_NE(std::string::npos, message.find(dest)) << message;
    std::filesystem::remove(base.File("err"));
    EXPECT_EQ(before, Listing(base.Path()));

    const TCommand again = RunBuildSetup(base.Path().string(), "\"$SETUP\" practice " + Quote(dest));
    EXPECT_EQ(0, again.Status) << again.Output;
  }
}

// The manual page the build made for the build's quorin-setup.
std::string BuildSetupPage() {
  return RunCommand("zcat " + Quote(std::filesystem::path(BuildSetup()).parent_path().string() +
                                    "/doc/quorin-setup.1.gz"))
      .Output;
}

// The permission bits of a file.
unsigned FileMode(const std::string& file) {
  struct stat status {};
  return stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The clinical server's password, given in --clinical or in
// QUORIN_CLINICAL_PASSWORD, is written into the data name's INI only, which
// is then its owner's alone, and never printed; an INI without a password is
// readable by every user as before.
TEST(BuildSetup, KeepsTheClinicalPasswordFromOtherUsersAndOffItsOutput) {
  struct TCase {
    const char* Name;
    std::string Environment;
    std::string Clinical;
    std::string Written; // ConnectionString= of the INI
    std::string Secret;  // "" when none
  };
  const TCase cases[] = {
      {"in --clinical", "", "S=sqlserver:DSN=clin;UID=sa;PWD=Secret-1", "DSN=clin;UID=sa;PWD=Secret-1",
       "Secret-1"},
      {"in the environment", "QUORIN_CLINICAL_PASSWORD=" + Quote("Se;cr}et 2"), "S=odbc:DSN=clin;UID=sa;",
       "DSN=clin;UID=sa;PWD={Se;cr}}et 2}", "Se;cr"},
      {"none", "", "S=sqlserver:DSN=clin;Trusted_Connection=yes", "DSN=clin;Trusted_Connection=yes", ""},
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.Name);
    TTempDir home;
    const std::string dest = home.File("practice");
    const TCommand made =
        RunBuildSetup(home.Path().string(), item.Environment + " \"$SETUP\" practice --clinical " +
                                                Quote(item.Clinical) + " " + Quote(dest));
    ASSERT_EQ(0, made.Status) << made.Output;
    const std::string ini = dest + "/ini/S.INI";
    EXPECT_EQ(item.Written, TIniFile(ini).ReadString("HostDB", "ConnectionString", ""));
    EXPECT_EQ(item.Secret.empty() ? 0644u : 0600u, FileMode(ini));
    if (!item.Secret.empty()) {
      EXPECT_EQ(std::string::npos, made.Output.find(item.Secret)) << made.Output;
    }
    EXPECT_NE(std::string::npos, made.Output.find(ini)) << made.Output;
  }

  // The variable goes with a server's connection string, and once.
  TTempDir base;
  WriteFileBytes(base.File("clinical.db"), "");
  for (const std::string& clinical :
       {"S=sqlite:" + base.File("clinical.db"), std::string("S=odbc:DSN=clin;PWD=one")}) {
    SCOPED_TRACE(clinical);
    const TCommand refused =
        RunBuildSetup(base.Path().string(), "QUORIN_CLINICAL_PASSWORD=two \"$SETUP\" practice --clinical " +
                                                Quote(clinical) + " " + Quote(base.File("new")));
    EXPECT_EQ(2, refused.Status) << refused.Output;
    EXPECT_NE(std::string::npos, refused.Output.find("QUORIN_CLINICAL_PASSWORD")) << refused.Output;
    EXPECT_FALSE(std::filesystem::exists(base.File("new")));
  }
  const std::string page = BuildSetupPage();
  for (const char* told : {"QUORIN_CLINICAL_PASSWORD", "readable by its owner only (mode 0600"})
    EXPECT_NE(std::string::npos, page.find(told)) << told;
}

// A clinical SQLite file that is no database is refused, naming it and the
// option, with nothing made and the file byte for byte; a file whose name
// ends in a blank is written so that the setting reads back that name.
TEST(BuildSetup, RefusesAClinicalFileThatIsNoSQLiteDatabaseAndKeepsItsNameExactly) {
  TTempDir base;
  const std::string text = base.File("clinical.sql");
  WriteFileBytes(text, "CREATE TABLE PATIENT (PATIENTID INTEGER);\n");
  const std::string before = Listing(base.Path());
  const TCommand refused =
      RunBuildSetup(base.Path().string(),
                    "\"$SETUP\" practice --clinical S=sqlite:" + Quote(text) + " " + Quote(base.File("new")));
  EXPECT_EQ(1, refused.Status) << refused.Output;
  EXPECT_EQ(
      "quorin-setup: the clinical database " + text +
          " is not an SQLite database: give --clinical NAME=sqlite:FILE the SQLite file of the practice's "
          "clinical database\n",
      refused.Output);
  EXPECT_EQ(before, Listing(base.Path()));
  EXPECT_EQ("CREATE TABLE PATIENT (PATIENTID INTEGER);\n", ReadFileBytes(text));
  // An empty file too: the engine would take it as a new database and write into it.
  const std::string empty = base.File("empty.db");
  WriteFileBytes(empty, "");
  const std::string withEmpty = Listing(base.Path());
  const TCommand emptyRefused =
      RunBuildSetup(base.Path().string(), "\"$SETUP\" practice --clinical S=sqlite:" + Quote(empty) + " " +
                                              Quote(base.File("new")));
  EXPECT_EQ(1, emptyRefused.Status) << emptyRefused.Output;
  EXPECT_EQ("quorin-setup: the clinical database " + empty +
                " is empty, not an SQLite database: give --clinical NAME=sqlite:FILE the SQLite file of the "
                "practice's clinical database\n",
            emptyRefused.Output);
  EXPECT_EQ(withEmpty, Listing(base.Path()));
  EXPECT_EQ("", ReadFileBytes(empty));

  const std::string blank = base.File("clinical.db ");
  ASSERT_EQ(0, RunCommand("sqlite3 " + Quote(blank) + " 'CREATE TABLE PATIENT (PATIENTID INTEGER)'").Status);
  const std::string dest = base.File("practice");
  const TCommand made = RunBuildSetup(
      base.Path().string(), "\"$SETUP\" practice --clinical S=sqlite:" + Quote(blank) + " " + Quote(dest));
  ASSERT_EQ(0, made.Status) << made.Output;
  EXPECT_EQ(blank, TIniFile(dest + "/ini/S.INI").ReadString("HostDB", "Alias", ""));
  EXPECT_NE(std::string::npos, BuildSetupPage().find("must be able to write it and its folder"));
}

// Data names made by hand from the example, as it and the manual page say,
// each write their outputs in a folder of their own.
TEST(BuildSetup, GivesEachDataNameMadeFromTheExampleAnOutputFolderOfItsOwn) {
  TTempDir home;
  const std::string dest = home.File("practice");
  ASSERT_EQ(0, RunBuildSetup(home.Path().string(), "\"$SETUP\" practice " + Quote(dest)).Status);
  const std::string example = ReadFile(dest + "/ini/DataName.INI.example");
  for (const char* name : {"SiteB", "SiteC"}) {
    SCOPED_TRACE(name);
    const std::string ini = dest + "/ini/" + name + ".INI";
    WriteFileBytes(ini, StringReplace(example, "DATANAME", name, rfReplaceAll));
    EXPECT_EQ(name, TIniFile(ini).ReadString("HostDB", "DataName", ""));
    EXPECT_EQ(dest + "/RedezazUvod/Output/" + name,
              TIniFile(ini).ReadString("Paths", "DefaultOutputPath", ""));
  }
  EXPECT_NE(std::string::npos, BuildSetupPage().find("RedezazUvod/Output/NAME"));
}

// A folder whose name starts with a dash, given after "--", reaches the
// programs the setup runs as a folder, never as an option: the demo's data
// are made there and the setup goes on to its program database (which this
// test lets fail, to keep it short).
TEST(BuildSetup, GivesTheDemoAFolderWhoseNameStartsWithADashAsAFolder) {
  TTempDir base;
  const TCommand failed =
      RunBuildSetup(base.Path().string(),
                    "cd " + Quote(base.Path().string()) + " && ISQL_FB=false \"$SETUP\" demo -- -dash2");
  EXPECT_EQ(1, failed.Status) << failed.Output;
  EXPECT_EQ("quorin-setup: the program database " + base.File("-dash2/data/Program.fdb") +
                " could not be made\n",
            failed.Output);
}

} // namespace
