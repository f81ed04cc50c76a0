// The Debian package of this build: CPack's DEB generator makes it; it holds
// the programs, the desktop entry, the icon, the metainfo, the D-Bus
// interface description, the copyright file, the changelog and a manual page
// per program, declares the libraries, engines and tools the programs need,
// its desktop entry and metainfo pass their validators, and the programs
// unpacked from it into a scratch root make the demo and an empty practice
// setup and run a report there, with nothing of the source tree.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace
