// quorin-demogen: makes the demo setup's generated clinical databases and
// settings files. See README.md beside this file.

#include "foundation/ksParseData.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uPermissions.h"
#include "platform/db/ksEmbeddedFirebird.h"
#include "tools/common/uToolMain.h"
#include "tools/demogen/uDemoData.h"
#include "tools/demogen/uDemoDatabase.h"
#include "tools/demogen/uDemoReports.h"
#include "tools/demogen/uDemoRepository.h"
#include "tools/demogen/uDemoSetup.h"
#include "tools/runner/uToolSession.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

// RunToolMain prints this text as it stands for --help and -h. The defaults it names (seed 1,
// SYSDBA, today) are set in Run, so a change there has to be repeated here.
const char* const Usage =
    "Usage: quorin-demogen [--large] [--seed N] [--today YYYY-MM-DD] [--server HOST/PORT [--server-login "
    "LOGIN]] setup DEST\n"
    "  or:  quorin-demogen [--large] [--seed N] [--today YYYY-MM-DD] sqlite FILE\n"
    "  or:  quorin-demogen [--large] [--seed N] [--today YYYY-MM-DD] firebird FILE\n"
    "  or:  quorin-demogen --user LOGIN [--data-name NAME] register DEST REPORTS\n"
    "  or:  quorin-demogen --user LOGIN [--data-name NAME] publish DEST\n"
    "  or:  quorin-demogen --help | --version\n"
    "Makes the demo setup's generated clinical databases and settings files, and\n"
    "registers and publishes saved reports in a setup (the demo, or a practice).\n"
    "\n"
    "Commands:\n"
    "  setup DEST              the demo setup's folders and settings files, and both\n"
    "                          host databases, in DEST (which must be missing or empty)\n"
    "  sqlite FILE             only the clinical database, as a new SQLite file\n"
    "  firebird FILE           only the clinical database, as a new embedded Firebird file\n"
    "  register DEST REPORTS   the SQL helps (.kqh) and reports (.kql) of the folder REPORTS\n"
    "                          registered in the setup in DEST (the demo, or a practice\n"
    "                          made by quorin-setup): help rows and files, catalogue rows\n"
    "                          and query files, and the host's tables that the demo's\n"
    "                          data has their table categories. No user's rights change:\n"
    "                          for each user who may not use the system yet the output\n"
    "                          gives the quorin-hostadmin rights command by which an\n"
    "                          administrator gives the right. Logs in to the data name of\n"
    "                          --data-name as --user with the password from\n"
    "                          QUORIN_PASSWORD, or typed on the terminal\n"
    "  publish DEST            every report registered in the setup in DEST published (its\n"
    "                          catalogue row and query file), and every report and SQL\n"
    "                          help written as a folder repository in DEST/Repository and\n"
    "                          listed in the setup's parameter file; reports in no query\n"
    "                          category are filed under the repository's; for each user\n"
    "                          without access to it the output gives the quorin-hostadmin\n"
    "                          rights command that gives it. On\n"
    "                          the demo both are \"Demo reports\"; on a practice they are\n"
    "                          named after the data name (\"NAME reports\"). Logs in as\n"
    "                          register\n"
    "Options:\n"
    "  --large               a few hundred thousand rows instead of a few thousand\n"
    "  --seed N              another set of data (the default seed is 1)\n"
    "  --today DATE          the last day of the data (YYYY-MM-DD); by default the day\n"
    "                        the data is made, so that ages and periods agree with\n"
    "                        today's clock\n"
    "  --user LOGIN          the user the register and publish commands log in as\n"
    "  --data-name NAME      the data name they log in to (DemoPractice by default;\n"
    "                        on a practice, the data name its --clinical made)\n"
    "  --server HOST/PORT    the setup's settings reach the program database and the\n"
    "                        Firebird host on this Firebird server (the files stay in\n"
    "                        DEST/data)\n"
    "  --server-login LOGIN  the server login of the installation (SYSDBA by\n"
    "                        default); its password is the installation setting\n"
    "                        IBPassword\n";

// The total is larger than the three counts before it added up, because RowCount also includes the
// practices, the drugs and the lookup tables.
void PrintCounts(const TDemoData& data) {
  std::cout << "Patients: " << data.Patients.size() << ", clinical events: " << data.Events.size()
            << ", medication issues: " << data.Issues.size() << ", rows in all: " << data.RowCount() << "\n";
}

// Everything this process does next happens in the setup's own folders,
// whatever the environment said: they are checked first, and the embedded
// engine is prepared from them before its first call, so that this process
// shares the setup's engine configuration and lock folder with every other
// process on the setup. With dataName, the data name's settings are checked too.
void UseSetup(const TDemoLayout& layout, const char* dataName = "") {
  // With an error_code, is_directory returns false on a path it cannot read instead of throwing,
  // so that case gets the message below too.
  std::error_code error;
  if (!std::filesystem::is_directory(layout.ProgramDir, error))
    throw Exception("There is no demo setup in " + layout.Root + ": its folder " + layout.ProgramDir +
                    " does not exist");
  // The tool's start, before any other thread.
  setenv("QUORIN_PROGRAM_DIR", layout.ProgramDir.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
  // The last argument 1 replaces a value already in the environment, so a shell set up for another
  // installation cannot redirect this process. Both variables have to be set before the two calls
  // that follow.
  setenv("QUORIN_CONFIG_DIR", layout.ConfigDir.c_str(), 1);   // NOLINT(concurrency-mt-unsafe)
  // An empty text means that nothing is missing. A gap ends the tool here, before the embedded
  // engine is prepared.
  if (const std::string missing = MissingSetupText(dataName); !missing.empty()) throw Exception(missing);
  PrepareEmbeddedFirebird();
}

// Logs in to the setup's data name as the program would.
void LogInToSetup(TToolSession& session, const std::string& dataName, const std::string& user) {
  // The password is asked for here and is not taken from the command line; the usage text names
  // its two sources.
  const std::string password = ReadLoginPassword("Password of " + user + ": ");
  session.Login(dataName, user, password);
}

// Logs in and registers the reports of the folder.
int Register(const std::string& dest, const std::string& reports, const std::string& dataName,
             const std::string& user) {
  // The setup has to be in use before the session object exists, because the login is meant for
  // the data name in this setup's folders and not for one the environment named earlier.
  UseSetup(TDemoLayout(dest), dataName.c_str());
  TToolSession session;
  LogInToSetup(session, dataName, user);
  std::vector<std::string> helps;
  // The call returns the names of the reports and fills helps through the pointer. It finishes
  // before the first line is printed, so a failure inside it leaves no partial list on the output.
  const std::vector<std::string> names = RegisterDemoReports(reports, &helps);
  for (const std::string& name : helps)
    std::cout << "Registered the SQL help \"" << name << "\"\n";
  for (const std::string& name : names)
    std::cout << "Registered the report \"" << name << "\"\n";
  // Prints a command for each login that lacks the right and changes no rights itself. The user
  // logged in is passed along for the command's text.
  for (const std::string& login : DemoUsersWithout(permUseSystem))
    std::cout << login << " may not use the system yet: an administrator gives the right with "
              << DemoRightsCommand(dataName, user, login, "use-system") << "\n";
  // The range expression runs once, before the loop's first pass, so the categories are already
  // written when the first name is printed.
  for (const std::string& name : WriteDemoTableCategories())
    std::cout << "Gave the host's tables the table category \"" << name << "\"\n";
  return 0;
}

// Logs in and publishes the demo's folder repository.
int Publish(const std::string& dest, const std::string& dataName, const std::string& user) {
  const TDemoLayout layout(dest);
  UseSetup(layout, dataName.c_str());
  TToolSession session;
  LogInToSetup(session, dataName, user);
  // All the publishing happens in this call. The loops below only report what it returned, so an
  // exception here prints none of their lines.
  const TDemoRepositoryContents contents = PublishDemoRepository(layout, dataName);
  for (const std::string& name : contents.Filed)
    std::cout << "Filed the report \"" << name << "\" under the query category \"" << contents.Category
              << "\"\n";
  for (const std::string& name : contents.Reports)
    std::cout << "Published the report \"" << name << "\"\n";
  for (const std::string& name : contents.Helps)
    std::cout << "Published the SQL help \"" << name << "\"\n";
  std::cout << "Repository written: " << DemoRepositoryIndex(layout, dataName) << "\n";
  // Notes go to standard error, which keeps them out of a redirected list of results. They do not
  // change the exit code, which stays 0.
  for (const std::string& note : contents.Notes)
    std::cerr << "Note: " << note << "\n";
  // The users are looked up by the category's id, while the message and the command name the
  // category by its text; both come from the same contents.
  for (const std::string& login : DemoUsersWithout(contents.CategoryID))
    std::cout << login << " may not run the reports of the query category \"" << contents.Category
              << "\" yet: an administrator gives the access with "
              << DemoRightsCommand(dataName, user, login, "category:" + contents.Category) << "\n";
  return 0;
}

// The options that go before the command. Run uses the list to recognise an option in the wrong
// place, and UnknownOption to suggest the right spelling: "-seed" with one more dash equals
// "--seed". A new option needs an entry here as well as a branch in Run. --help and --version are
// absent because RunToolMain answers them before Run is called.
const char* const Options[] = {"--large", "--seed",      "--today",       "--server",
                               "--user",  "--data-name", "--server-login"};

// Reads the options, then the command and its paths, and returns the exit code. For "--seed 7
// sqlite demo.db" the first loop stops with at = 2, so args[at] is the command and the four
// arguments equal at + 2. Wrong use throws EUsage, which RunToolMain turns into exit code 2.
int Run(const std::vector<std::string>& args) {
  TDemoSize size = TDemoSize::Small;
  uint64_t seed = 1;
  // The whole day number of the current date; --today replaces it below.
  int today = static_cast<int>(Date().Val);
  std::string user;
  std::string dataName = DemoSQLiteDataName;
  std::string server;
  std::string serverLogin = "SYSDBA";
  std::size_t at = 0;
  // Stops at the first argument that is not written as an option. A branch that takes a value
  // moves at onto it, and the loop's own step then passes it, so a value such as "-5" is never
  // read as an option.
  for (; at < args.size() && IsOptionLike(args[at]); ++at) {
    if (args[at] == "--large") {
      size = TDemoSize::Large;
    } else if (args[at] == "--seed") {
      int64_t value = 0;
      // The bound is tested first, so args[at + 1] is read only when it exists. "--seed -5" does
      // parse as a number and is refused by the last test, before the cast to unsigned could make
      // it huge.
      if (at + 1 >= args.size() || !TryStrToInt(args[at + 1], value) || value < 0)
        throw EUsage("--seed needs a number from 0");
      seed = static_cast<uint64_t>(value);
      ++at;
    } else if (args[at] == "--today") {
      // A missing value becomes NoDate as well, so the one test below refuses both a missing and
      // an unreadable date.
      const TDateTime day = at + 1 < args.size() ? ISODateTextToDate(args[at + 1]) : NoDate;
      if (day.Val == NoDate.Val) throw EUsage("--today needs a date written YYYY-MM-DD");
      today = static_cast<int>(day.Val);
      ++at;
    } else if (args[at] == "--server" || args[at] == "--server-login") {
      // Both options need a value that is not empty. The conditional in parentheses below yields
      // the variable itself, so the assignment goes to server or to serverLogin.
      if (at + 1 >= args.size() || args[at + 1].empty()) throw EUsage(args[at] + " needs a value");
      (args[at] == "--server" ? server : serverLogin) = args[at + 1];
      ++at;
    } else if (args[at] == "--user") {
      if (at + 1 >= args.size() || args[at + 1].empty()) throw EUsage("--user needs a login name");
      user = args[++at];
    } else if (args[at] == "--data-name") {
      if (at + 1 >= args.size() || args[at + 1].empty()) throw EUsage("--data-name needs a data name");
      dataName = args[++at];
    } else {
      throw UnknownOption(args[at], Options);
    }
  }
  // The command and its paths; an argument written as an option among them
  // is a mistake, told as one.
  for (std::size_t i = at; i < args.size(); ++i) {
    // In "sqlite demo.db --large" the last argument is a known option and is told that it goes
    // before the command; "--huge" in its place is reported as unknown.
    if (!IsOptionLike(args[i])) continue;
    for (const char* option : Options)
      if (args[i] == option) throw EUsage(args[i] + " goes before the command");
    throw UnknownOption(args[i], Options);
  }
  // With options alone, at equals args.size() and there is no command to read, hence the bound.
  // This command and publish return before any data is generated.
  if (at < args.size() && args[at] == "register") {
    if (args.size() != at + 3) throw EUsage("register needs the setup's folder and the reports' folder");
    if (user.empty()) throw EUsage("register needs --user");
    return Register(args[at + 1], args[at + 2], dataName, user);
  }
  if (at < args.size() && args[at] == "publish") {
    if (args.size() != at + 2) throw EUsage("publish needs the setup's folder");
    if (user.empty()) throw EUsage("publish needs --user");
    return Publish(args[at + 1], dataName, user);
  }
  // This also catches an empty command line. After it, args[at] and args[at + 1] both exist.
  if (args.size() != at + 2) throw EUsage("Give one command and its path");
  const std::string& command = args[at];
  const std::string& path = args[at + 1];
  // The name is checked before the data is generated, so a mistyped command fails at once.
  if (command != "setup" && command != "sqlite" && command != "firebird")
    throw EUsage("Unknown command " + command);

  // DemoOptions fills in a fixed last day, which the next line replaces with today's date or the
  // one given.
  TDemoOptions options = DemoOptions(size, seed);
  options.Today = today;
  const TDemoData data = GenerateDemoData(options);
  if (command == "setup") {
    TDemoLayout layout(path);
    layout.Server = server;
    layout.ServerLogin = serverLogin;
    // The server and its login have to be in the layout by now, because they go into the settings.
    // The order of the next calls matters too: UseSetup refuses a setup whose program folder does
    // not exist, and the databases are written once the embedded engine is prepared.
    WriteDemoSettings(layout);
    UseSetup(layout);
    WriteDemoDatabases(layout, data);
    std::cout << "Settings and host databases written in " << layout.Root << "\n";
  } else if (command == "sqlite") {
    CreateDemoSQLiteDatabase(path, data);
  } else {
    // Only "firebird" can arrive here, since other names were refused above.
    CreateDemoFirebirdDatabase(path, data);
  }
  PrintCounts(data);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // Signals are dealt with before any work starts, and the exit code of RunToolMain passes through
  // EndTool.
  EndToolOnSignals();
  return EndTool("quorin-demogen", RunToolMain("quorin-demogen", Usage, argc, argv, Run));
}
