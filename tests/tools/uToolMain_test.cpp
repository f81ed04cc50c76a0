// Every program of the installation as a process with no display: --help
// prints the usage on standard output, --version the version with the
// database clients' versions, both with exit status 0 and without making or
// opening anything; an unknown option is told in one line and a pointer to
// --help on standard error, with exit status 2, which each manual page lists
// with the program's other exit statuses; quorin without a display says so in
// one line (exit 1).

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs the program with the environment given (and nothing else), standard
// input from /dev/null.
TRun RunProgram(const std::string& exe, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const TTempDir& outputs) {
  const std::string out = outputs.File("out.txt"), err = outputs.File("err.txt");
  TChildCommand command;
  command.Program = exe;
  command.Arguments = args;
  command.OnlySet = true;
  command.Set = env;
  command.StdOut = out;
  command.StdErr = err;
  const pid_t pid = StartChild(command);
  int status = 0;
  waitpid(pid, &status, 0);
  TRun run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Out = ReadFileBytes(out);
  run.Err = ReadFileBytes(err);
  return run;
}

std::set<std::string> Entries(const std::filesystem::path& folder) {
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    entries.insert(std::filesystem::relative(entry.path(), folder).string());
  return entries;
}

struct TProgram {
  const char* Name;
  const char* Exe;
};

const TProgram Programs[] = {
    {"quorin", QUORIN_EXE},
    {"quorin-run", QUORIN_RUN_EXE},
    {"quorin-demogen", QUORIN_DEMOGEN_EXE},
    {"quorin-hostadmin", QUORIN_HOSTADMIN_EXE},
    {"quorin-screenshots", QUORIN_SCREENSHOTS_EXE},
};

// No display, and every folder a program could write to inside home, which
// starts empty: the folders of a setup are there but empty.
class ToolMain : public testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(Home.Path() / "program");
    std::filesystem::create_directories(Home.Path() / "config");
    Env = {"HOME=" + Home.Path().string(),
           "QUORIN_PROGRAM_DIR=" + Home.File("program"),
           "QUORIN_CONFIG_DIR=" + Home.File("config"),
           "XDG_RUNTIME_DIR=" + Home.Path().string(),
           "FIREBIRD_LOCK=" + Home.File("locks"),
           "PATH=/usr/bin:/bin",
           "ASAN_OPTIONS=detect_leaks=0"};
    Before = Entries(Home.Path());
  }

  TTempDir Home, Outputs;
  std::vector<std::string> Env;
  std::set<std::string> Before;
};

TEST_F(ToolMain, HelpVersionAndAWrongOptionAreAnsweredWithoutADisplayOrASetup) {
  const std::string version = QUORIN_VERSION;
  for (const TProgram& program : Programs) {
    SCOPED_TRACE(program.Name);
    const std::string usage = std::string("Usage: ") + program.Name + " ";
    for (const char* help : {"--help", "-h"}) {
      const TRun run = RunProgram(program.Exe, {help}, Env, Outputs);
      EXPECT_EQ(0, run.Status) << run.Err;
      EXPECT_EQ(0u, run.Out.rfind(usage, 0)) << run.Out;
      EXPECT_EQ("", run.Err);
    }
    const TRun shown = RunProgram(program.Exe, {"--version"}, Env, Outputs);
    EXPECT_EQ(0, shown.Status) << shown.Err;
    EXPECT_EQ(std::string(program.Name) + " " + version + "\n",
              shown.Out.substr(0, shown.Out.find('\n') + 1));
    EXPECT_NE(std::string::npos, shown.Out.find(std::string("\nSQLite ") + sqlite3_libversion() + "\n"));
    EXPECT_NE(std::string::npos, shown.Out.find("\nFirebird client LI-V")) << shown.Out;
    EXPECT_NE(std::string::npos, shown.Out.find("\nODBC driver manager 03.")) << shown.Out;
    EXPECT_EQ("", shown.Err);

    const TRun wrong = RunProgram(program.Exe, {"--no-such-option"}, Env, Outputs);
    EXPECT_EQ(2, wrong.Status);
    EXPECT_EQ("", wrong.Out);
    EXPECT_EQ(std::string(program.Name) + ": Unknown option --no-such-option\nTry '" + program.Name +
                  " --help'.\n",
              wrong.Err);
  }
  // Nothing was made in the setup's folders or the home folder.
  EXPECT_EQ(Before, Entries(Home.Path()));
}

// An argument written as an option that is none of the program's, a single
// dash for two included, or an option after the names it goes before, is
// told in one line with a pointer to --help (exit status 2), wherever it
// stands, and nothing is made.
TEST_F(ToolMain, EveryArgumentWrittenAsAnOptionThatIsNoneIsToldAsAMistake) {
  struct TCase {
    const char* Exe;
    std::vector<std::string> Args;
    std::string Told; // after "NAME: "
  };
  const std::string folder = Home.File("new");
  const TCase cases[] = {
      {QUORIN_RUN_EXE, {"-list", "DemoPractice", "drdemo"}, "Unknown option -list (did you mean --list?)"},
      {QUORIN_RUN_EXE, {"-x"}, "Unknown option -x"},
      {QUORIN_RUN_EXE,
       {"DemoPractice", "drdemo", "-parameters"},
       "Unknown option -parameters (did you mean --parameters?)"},
      {QUORIN_RUN_EXE,
       {"DemoPractice", "drdemo", "Report", "--target", "x.xlsx"},
       "--target goes before the data name"},
      {QUORIN_DEMOGEN_EXE, {"-large", "setup", folder}, "Unknown option -large (did you mean --large?)"},
      {QUORIN_DEMOGEN_EXE, {"setup", folder, "--bogus"}, "Unknown option --bogus"},
      {QUORIN_DEMOGEN_EXE,
       {"register", folder, "-user", "boss"},
       "Unknown option -user (did you mean --user?)"},
      {QUORIN_HOSTADMIN_EXE, {"-ini", "x.INI", "users"}, "Unknown option -ini (did you mean --ini?)"},
      {QUORIN_HOSTADMIN_EXE,
       {"--ini", "x.INI", "-create", "users"},
       "Unknown option -create (did you mean --create?)"},
      {QUORIN_HOSTADMIN_EXE,
       {"--database", "x.db", "user", "-admin"},
       "Unknown option -admin (did you mean --admin?)"},
      {QUORIN_EXE, {"DemoPractice", "-x"}, "Unknown option -x"},
  };
  for (const TCase& c : cases) {
    const std::string name = std::filesystem::path(c.Exe).filename().string();
    SCOPED_TRACE(name + " " + c.Args[0]);
    const TRun run = RunProgram(c.Exe, c.Args, Env, Outputs);
    EXPECT_EQ(2, run.Status) << run.Err;
    EXPECT_EQ("", run.Out);
    EXPECT_EQ(name + ": " + c.Told + "\nTry '" + name + " --help'.\n", run.Err);
  }
  EXPECT_EQ(Before, Entries(Home.Path()));
}

// The text with every oldText in it replaced by newText.
std::string Replaced(std::string text, const std::string& oldText, const std::string& newText) {
  for (std::size_t at = text.find(oldText); at != std::string::npos;
       at = text.find(oldText, at + newText.size()))
    text.replace(at, oldText.size(), newText);
  return text;
}

// The page's SYNOPSIS holds every form of the program's usage (the "Usage:"
// line and each "or:" line of its --help), each whole, and its DESCRIPTION
// none of them and no version line.
TEST_F(ToolMain, EveryManualPagesSynopsisListsEachFormOfItsUsageWhole) {
  const std::string setup = std::filesystem::path(QUORIN_MAN_DIR).parent_path().string() + "/quorin-setup";
  const TProgram pages[] = {Programs[0], Programs[1], Programs[2], Programs[3], {"quorin-setup", ""}};
  for (const TProgram& program : pages) {
    SCOPED_TRACE(program.Name);
    const TRun help = RunProgram(*program.Exe ? program.Exe : setup, {"--help"}, Env, Outputs);
    ASSERT_EQ(0, help.Status) << help.Err;
    std::vector<std::string> forms;
    std::istringstream lines(help.Out);
    for (std::string line; std::getline(lines, line);) {
      const std::string lead = forms.empty() ? "Usage: " : "  or:  ";
      if (line.rfind(lead, 0) != 0) break;
      forms.push_back(line.substr(lead.size()));
    }
    ASSERT_FALSE(forms.empty()) << help.Out;

    const TRun page = RunProgram(
        "/bin/gzip", {"-dc", std::string(QUORIN_MAN_DIR) + "/" + program.Name + ".1.gz"}, Env, Outputs);
    ASSERT_EQ(0, page.Status) << page.Err;
    const std::size_t start = page.Out.find("\n.SH SYNOPSIS\n");
    ASSERT_NE(std::string::npos, start) << page.Out;
    const std::size_t end = page.Out.find("\n.SH ", start + 1);
    // The synopsis's forms as text: each ".B NAME" line starts one, its
    // arguments follow, ".br" ends it; the fonts and spacing marks go.
    std::vector<std::string> listed;
    std::istringstream section(page.Out.substr(start + 14, end - start - 14));
    for (std::string line; std::getline(section, line);) {
      if (line == ".br") continue;
      if (line.rfind(".B ", 0) == 0) {
        listed.push_back(line.substr(3));
        continue;
      }
      for (const char* mark : {"\\fI", "\\fR", "\\fB", "\\,", "\\/", "\\&"})
        line = Replaced(line, mark, "");
      line = Replaced(line, "\\-", "-");
      if (!listed.empty()) listed.back() += " " + line;
    }
    EXPECT_EQ(forms, listed);
    const std::string description = page.Out.substr(end);
    EXPECT_EQ(std::string::npos, description.find("or:")) << description;
    EXPECT_EQ(std::string::npos, description.find("Firebird client")) << description;
  }
}

// Each option of the program's usage is the term of one entry of its page,
// whose text follows it whole (an entry split in two would leave an ".IP"
// paragraph after it, and one whose text starts on the next line a ".HP"
// term), and the DESCRIPTION starts with what the program does, not with an
// option. quorin-run's paragraphs after its options stay apart.
TEST_F(ToolMain, TheToolsPagesDescribeEachOptionOnceWhole) {
  for (const TProgram& program : {Programs[1], Programs[2], Programs[3]}) {
    SCOPED_TRACE(program.Name);
    const TRun help = RunProgram(program.Exe, {"--help"}, Env, Outputs);
    ASSERT_EQ(0, help.Status) << help.Err;
    // The options of the usage's forms, but --help and --version.
    std::set<std::string> options;
    std::istringstream lines(help.Out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Usage: ", 0) != 0 && line.rfind("  or:  ", 0) != 0) break;
      std::istringstream words(line);
      for (std::string word; words >> word;) {
        word.erase(0, word.find_first_not_of("[("));
        word.erase(word.find_last_not_of("])|.") + 1);
        if (word.rfind("--", 0) == 0 && word != "--help" && word != "--version") options.insert(word);
      }
    }
    ASSERT_FALSE(options.empty()) << help.Out;

    const TRun page = RunProgram(
        "/bin/gzip", {"-dc", std::string(QUORIN_MAN_DIR) + "/" + program.Name + ".1.gz"}, Env, Outputs);
    ASSERT_EQ(0, page.Status) << page.Err;
    std::map<std::string, int> described;
    std::istringstream source(page.Out);
    std::string previous, line;
    bool term = false, inEntry = false;
    while (std::getline(source, line)) {
      if (term) {
        // The entry's term: its options in bold ("\fB\-\-name\fR").
        const std::string text = Replaced(Replaced(line, "\\-", "-"), "\\fR", " ");
        for (std::size_t at = text.find("\\fB--"); at != std::string::npos; at = text.find("\\fB--", at + 1))
          ++described[text.substr(at + 3, text.find(' ', at) - at - 3)];
        inEntry = true;
      } else if (line.rfind(".IP", 0) == 0) {
        EXPECT_FALSE(inEntry) << "an entry split after: " << previous;
      } else if (line.rfind(".SH", 0) == 0 || line.rfind(".SS", 0) == 0) {
        inEntry = false;
      }
      term = line == ".TP";
      previous = line;
    }
    for (const std::string& option : options)
      EXPECT_EQ(1, described[option]) << option;
    EXPECT_EQ(std::string::npos, page.Out.find("\n.HP\n")) << page.Out;
    if (program.Name == std::string("quorin-run")) {
      EXPECT_NE(std::string::npos, page.Out.find("what the run left.\n.PP\nThe password")) << page.Out;
    }

    const std::size_t description = page.Out.find("\n.SH DESCRIPTION\n");
    ASSERT_NE(std::string::npos, description);
    const std::string first =
        page.Out.substr(description + 17, page.Out.find('\n', description + 17) - description - 17);
    EXPECT_NE('.', first[0]) << first;
    EXPECT_EQ(std::string::npos, first.find("\\-\\-")) << first;
  }
}

// quorin's manual page as man shows it: each entry of its options keeps its
// term whole, with the sentence that describes it after it.
TEST_F(ToolMain, QuorinsManualPageShowsEachTermWithItsWholeDescription) {
  const TRun page = RunProgram("/usr/bin/man", {"-l", std::string(QUORIN_MAN_DIR) + "/quorin.1.gz"},
                               {"MANWIDTH=80", "PATH=/usr/bin:/bin"}, Outputs);
  ASSERT_EQ(0, page.Status) << page.Err;
  // Each line without its indent, its blanks (justified) as one.
  std::vector<std::string> lines;
  std::istringstream text(page.Out);
  for (std::string line; std::getline(text, line);) {
    std::istringstream words(Replaced(line, "\u2010", "-"));
    std::string joined;
    for (std::string word; words >> word;)
      joined += (joined.empty() ? "" : " ") + word;
    lines.push_back(joined);
  }
  const std::pair<std::string, std::string> entries[] = {
      {"LOGIN PASSWORD", "log in as LOGIN without the dialog;"},
      {"/REGSERVER, /UNREGSERVER", "writes or removes the session bus's activation"},
  };
  for (const auto& [term, description] : entries) {
    SCOPED_TRACE(term);
    bool found = false;
    for (std::size_t i = 0; i + 1 < lines.size() && !found; ++i)
      found = lines[i] == term && lines[i + 1].rfind(description, 0) == 0;
    EXPECT_TRUE(found) << page.Out;
  }
}

// The exit statuses listed in the EXIT STATUS section of a manual page made
// by the build ("" when the page has no such section).
std::string ListedExitStatuses(const std::string& name, const std::vector<std::string>& env,
                               const TTempDir& outputs) {
  const TRun page =
      RunProgram("/bin/gzip", {"-dc", std::string(QUORIN_MAN_DIR) + "/" + name + ".1.gz"}, env, outputs);
  EXPECT_EQ(0, page.Status) << page.Err;
  const std::size_t start = page.Out.find("\n.SH \"EXIT STATUS\"\n");
  if (start == std::string::npos) return "";
  const std::size_t end = page.Out.find("\n.SH ", start + 1);
  std::istringstream section(page.Out.substr(start, end == std::string::npos ? end : end - start));
  std::string listed, line;
  bool term = false;
  while (std::getline(section, line)) {
    if (term && line.rfind(".B ", 0) == 0) listed += (listed.empty() ? "" : " ") + line.substr(3);
    term = line == ".TP";
  }
  return listed;
}

TEST_F(ToolMain, EveryManualPageListsItsProgramsExitStatuses) {
  struct TCase {
    const char* Name;
    const char* Statuses;
  };
  const TCase cases[] = {
      {"quorin", "0 1 2 3"},
      {"quorin-run", "0 1 2 130 143"},
      // A signal ends them with its own status (EndToolOnSignals).
      {"quorin-demogen", "0 1 2 130 143"},
      {"quorin-hostadmin", "0 1 2 130 143"},
      {"quorin-setup", "0 1 2 129 130 143"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Statuses, ListedExitStatuses(c.Name, Env, Outputs));
  }
}

// A mistyped host-system INI or database name is refused with its path and
// makes nothing; --create makes a missing database (never a missing INI).
TEST_F(ToolMain, HostAdminRefusesAMissingFileWithItsPathUnlessAskedToCreateIt) {
  namespace fs = std::filesystem;
  const std::string ini = Home.File("ini/Practice.INI"), host = Home.File("ini/Practice.db");
  fs::create_directories(Home.Path() / "ini");
  WriteFileBytes(ini, "[Interface]\nClassName=Quorin.LocalHostSystem\nDatabase=Practice.db\n");
  const std::string mistyped = Home.File("ini/Practise.INI"), loose = Home.File("loose.db");
  const std::vector<std::string> organisation = {"organisation", "--name", "Riverside Surgery"};
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::string Error; // the start of standard error ("" when none)
    std::vector<std::string> Made;
  };
  const auto with = [&organisation](std::vector<std::string> args) {
    args.insert(args.end(), organisation.begin(), organisation.end());
    return args;
  };
  const TCase cases[] = {
      {"mistyped INI",
       with({"--ini", mistyped}),
       1,
       "quorin-hostadmin: The host-system INI file " + mistyped + " does not exist\n",
       {}},
      {"mistyped INI, create asked",
       with({"--ini", mistyped, "--create"}),
       1,
       "quorin-hostadmin: The host-system INI file " + mistyped + " does not exist\n",
       {}},
      {"INI naming a missing database",
       with({"--ini", ini}),
       1,
       "quorin-hostadmin: The host database " + host + " does not exist (--create makes a new one)\n",
       {}},
      {"missing database file",
       with({"--database", loose}),
       1,
       "quorin-hostadmin: The host database " + loose + " does not exist (--create makes a new one)\n",
       {}},
      {"INI naming a missing database, create asked", with({"--ini", ini, "--create"}), 0, "", {host}},
      {"the database made, no create needed", {"--ini", ini, "users"}, 0, "", {host}},
      {"missing database file, create asked", with({"--database", loose, "--create"}), 0, "", {host, loose}},
  };
  std::set<std::string> made = Entries(Home.Path());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun run = RunProgram(QUORIN_HOSTADMIN_EXE, c.Args, Env, Outputs);
    EXPECT_EQ(c.Status, run.Status) << run.Err;
    EXPECT_EQ(c.Error, run.Err);
    for (const std::string& file : c.Made)
      made.insert(fs::relative(file, Home.Path()).string());
    EXPECT_EQ(made, Entries(Home.Path()));
  }
  // The database made on request holds what the command set.
  const TRun shown = RunProgram(QUORIN_HOSTADMIN_EXE, {"--database", loose, "organisation"}, Env, Outputs);
  EXPECT_EQ(0, shown.Status) << shown.Err;
  EXPECT_EQ(0u, shown.Out.rfind("Name: Riverside Surgery\n", 0)) << shown.Out;
}

TEST_F(ToolMain, QuorinWithoutADisplaySaysSoInOneLine) {
  const std::string need = "): the program with windows needs a desktop session\n";
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Env;
    std::string Reason;
  };
  const TCase cases[] = {
      {"no display named", {}, {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      // The third argument is a password, even one that looks like an option.
      {"password like an option",
       {"DemoPractice", "drdemo", "-secret"},
       {},
       "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"display unreachable", {"DemoPractice"}, {"DISPLAY=:4093"}, "could not connect to display :4093"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> env = Env;
    env.insert(env.end(), c.Env.begin(), c.Env.end());
    const TRun run = RunProgram(QUORIN_EXE, c.Args, env, Outputs);
    EXPECT_EQ(1, run.Status) << run.Err;
    EXPECT_EQ("quorin: no display to open the windows on (" + c.Reason + need, run.Err);
    EXPECT_EQ("", run.Out);
  }
}

} // namespace
