// quorin-run: runs one saved report through the run engine, as the program
// runs it, and prints where its query-result file (and workbook) is; or runs
// it once per item of an SQL help, gathering the sheets of every run into one
// workbook; or lists the saved reports, or a report's parameters. See
// README.md beside this file.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/uPreprocessor.h"
#include "engine/uQueryCats.h"
#include "engine/uQueryParams.h"
#include "engine/uQueryRunner.h"
#include "engine/uRunTurn.h"
#include "engine/uSQLHelp.h"
#include "engine/uSQLLock.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uTempTables.h"
#include "platform/db/ksDBConnection.h"
#include "platform/db/ksFirebirdDriver.h"
#include "platform/hostif/uHostSystemInterface.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tools/common/uToolMain.h"
#include "tools/runner/uRunInterrupt.h"
#include "tools/runner/uToolSession.h"

namespace {

const char* const Usage =
    "Usage: quorin-run [--iterate [PARAMETER=]HELP] [--target WORKBOOK] DATANAME USER REPORT [NAME=VALUE "
    "...]\n"
    "  or:  quorin-run --list DATANAME USER\n"
    "  or:  quorin-run --parameters DATANAME USER REPORT\n"
    "  or:  quorin-run --help | --version\n"
    "Runs the saved report REPORT of the catalogue on the data name DATANAME as the\n"
    "user USER and prints the path of its query-result file (and of its workbook).\n"
    "  NAME=VALUE          sets the report's parameter NAME before the run. VALUE is\n"
    "                      written as the query file stores it: dates as yyyymmdd,\n"
    "                      list items joined by \"|\" (items of date lists as\n"
    "                      dd/mm/yyyy); a second value (periods, ranges, pairs)\n"
    "                      follows the first after \"~\". Every value is checked\n"
    "                      before the first statement runs.\n"
    "  --iterate [PARAMETER=]HELP\n"
    "                      runs the report once for every item of the SQL help HELP,\n"
    "                      with the parameter PARAMETER set to the item; without\n"
    "                      PARAMETER, the one parameter whose pick lists offer HELP.\n"
    "  --target WORKBOOK   gathers the worksheets of every run into the workbook\n"
    "                      WORKBOOK (.xlsx), each named after its item; needed with\n"
    "                      --iterate when the report writes a workbook.\n"
    "  --list              lists the saved reports of the catalogue that USER may\n"
    "                      open, each with its category.\n"
    "  --parameters        lists the parameters of REPORT with their types, their\n"
    "                      current values (as NAME=VALUE takes them) and the form\n"
    "                      each expects.\n"
    "Ctrl-C (SIGINT) or SIGTERM stops the run at once: its temporary tables are\n"
    "dropped, the previous result file stays, and the exit status is 130 on\n"
    "SIGINT, 143 on SIGTERM. When the database engine or its server does not\n"
    "answer within seconds, the tool ends without waiting for it, as if killed\n"
    "(the same statuses), and the next login clears what the run left.\n"
    "\n"
    "The password is taken from the environment variable QUORIN_PASSWORD or, on a\n"
    "terminal, asked for. Set QUORIN_PROGRAM_DIR and QUORIN_CONFIG_DIR as for the\n"
    "program: on a setup made by quorin-setup (the demo or a practice) in DEST,\n"
    ". DEST/quorin-env.sh sets both; on a demo made by the source tree's\n"
    "scripts/make-demo.sh DEST, . DEST/demo-env.sh.\n";

// A plain line after the system's own message where that message is written
// for those who know the system's insides.
struct TPlainLine {
  const char* Start;
  const char* Line;
};

const TPlainLine PlainLines[] = {
    {"Query locked by User", "Someone else has the report open; the run went ahead without its lock."},
    {"Error Running ", "A statement of the report failed on its database: the lines above are the "
                       "database's own message and the SQL it was sent."},
    {"Error exporting data", "The result file could not be written; the previous result file is kept."},
    {"You do not have access rights", "Ask an administrator to give this user the right to use the system."},
};

std::string WithPlainLine(const std::string& text) {
  const std::string message = WithoutNextWork(text);
  for (const TPlainLine& entry : PlainLines)
    if (message.rfind(entry.Start, 0) == 0) return message + "\r\n" + entry.Line;
  return message;
}

// Whether a database engine's message tells of a user name or password it
// refused (Firebird, SQL Server, PostgreSQL).
bool CredentialsRefused(const std::string& text) {
  for (const char* words : {"Your user name and password are not defined", "Login failed for user",
                            "password authentication failed"})
    if (text.find(words) != std::string::npos) return true;
  return false;
}

std::string PathsSettingLine(const char* key, const std::string& ini) {
  return std::string("Set ") + key + " in [Paths] of " + ini + " to a folder that exists.";
}

// The key of a database's section that says where the database is, by the
// way it is reached.
std::string LocationKey(const THostDataBase& database) {
  switch (database.Interface) {
  case dbiBDE:
    return "Alias=";
  case dbiADO:
    return "ConnectionString=";
  case dbiRemote:
    return "RemoteURL=";
  case dbiInterBase:
    break;
  }
  return "Database=";
}

// What a Firebird server did to an attach that failed, by the engine's
// message: it did not answer, closed or refused the connection (the server
// is away), has a name no host has, or answered with a refusal of its own
// (empty).
std::string ServerAction(const std::string& detail) {
  if (detail.find("does not answer") != std::string::npos) return "does not answer";
  if (detail.find(" is not known\r\n") != std::string::npos) return "is not known";
  for (const char* words : {"connection shutdown", "Error reading data from the connection",
                            "Error writing data to the connection", "connection lost", "was lost"})
    if (detail.find(words) != std::string::npos)
      return "closed the connection while the database was being opened (the server stopped or restarted, "
             "or the network went)";
  for (const char* words : {"Connection refused", "Failed to establish a connection"})
    if (detail.find(words) != std::string::npos) return "refused the connection";

  return "";
}

// What to check when a database of the setup could not be opened: the
// server, named with what it did, or the keys of its section.
std::string DatabaseFailureLine(const THostDataBase& database, const std::string& detail,
                                const std::string& what, const std::string& ini) {
  const std::string place = " in [" + database.SectionName + "] of " + ini;
  std::string server, path;
  // A failure that names the server: the server was tried, or answered.
  if (database.Interface == dbiInterBase && SplitFirebirdServerAddress(database.Database, server, path) &&
      (detail.find("does not answer") != std::string::npos ||
       detail.find("Firebird server " + server) != std::string::npos)) {
    if (detail.find("has not opened the database within") != std::string::npos)
      return "The Firebird server " + server + " that " + what +
             " is on answers, but did not open it in time (it may be busy recovering it): try again later.";
    const std::string action = ServerAction(detail);
    if (action.empty())
      return "The Firebird server " + server + " that " + what +
             " is on answered, and refused to open it: the lines above are its message. Check that "
             "Database=" +
             place + " names a database of that server that may be opened now.";
    return "The Firebird server " + server + " that " + what + " is on " + action +
           ": check that the server runs and that this machine reaches it, and that Database=" + place +
           " names it.";
  }
  return "Check Interface=, IntDBType= and " + LocationKey(database) + place + ".";
}

// The user running the tool owns the setup's program folder.
bool RunByProgramFolderOwner() {
  struct stat folder {};
  return stat(GetProgramDir().c_str(), &folder) == 0 && folder.st_uid == geteuid();
}

// Whether the database that failed was opened with the installation's own
// server login (KestrinISC4) rather than the user's: the program database,
// or a Firebird host whose section names no login of its own.
bool InstallationLoginUsed(int code, TQuorinParams& params) {
  if (!params.KestrinISC4) return false;
  if (code == lcProgramDBLoginFailed) return true;
  if (code != lcHostDBLoginFailed) return false;
  // The hosts are connected in order up to the first that fails.
  THostDatabaseList& hosts = HostDBList(params);
  int failed = 0;
  while (failed < hosts.GetCount() && hosts.GetItem(failed).Connected())
    ++failed;
  return failed < hosts.GetCount() && hosts.GetItem(failed).Interface == dbiInterBase &&
         hosts.GetItem(failed).Login.empty();
}

// The server refused the installation's login: the user's name and password
// are not at fault, the installation's settings are.
std::string InstallationLoginLine(TQuorinParams& params, const std::string& ini) {
  std::string place = "[Installation] of " + FileInFolder(GetProgramDir(), "Installation.ini");
  try {
    if (!TIniFile(ini).ReadString("Security", "IBPassword", "").empty()) place = "[Security] of " + ini;
  } catch (const std::exception&) {
    // The installation's file is the usual place.
  }
  return "The database server refused the installation's server login " + params.IBLogin +
         " (IBLogin in [Security] of " + ini + "): check that login's password, IBPassword in " + place + ".";
}

// The line after a failed login that says what to fix: the user name and
// the password only when they were refused, else the setting, the file or
// the folder at fault.
std::string LoginFailureLine(const ELoginFailed& failure, TQuorinParams& params, TDataModuleSQL& dataModule) {
  std::string ini = "the data name's INI file";
  try {
    ini = params.GetHostINIPath();
    // Every setting would read as missing: the file itself is at fault.
    std::error_code error;
    if (std::filesystem::exists(ini, error) && access(ini.c_str(), R_OK) != 0)
      return "quorin-run cannot read " + ini + ": give the user running it the right to read that file.";
  } catch (const std::exception&) {
    // A data name that names no file: the message says so.
  }
  // A clinical database the user may not read or write: the message names
  // the file and the right, and no setting is at fault.
  // The hosts are connected in order up to the first that fails.
  if (failure.Code == lcHostDBLoginFailed) {
    THostDatabaseList& hosts = HostDBList(params);
    int failed = 0;
    while (failed < hosts.GetCount() && hosts.GetItem(failed).Connected())
      ++failed;
    if (failed < hosts.GetCount() && hosts.GetItem(failed).Interface == dbiBDE &&
        DesktopDatabaseProblem(hosts.GetItem(failed)).RightMissing)
      return "";
  }
  if (CredentialsRefused(failure.Detail) && InstallationLoginUsed(failure.Code, params))
    return InstallationLoginLine(params, ini);
  if (failure.Code == lcIncorrectPassword || CredentialsRefused(failure.Detail))
    return "Check the user name and password.";
  if (failure.Detail.find("Permission denied") != std::string::npos) {
    // Another user can be told to run it as the owner; the owner cannot.
    if (RunByProgramFolderOwner())
      return "The user running quorin-run owns the setup's program folder (" + GetProgramDir() +
             ") but may not use a file or folder the lines above name: give its owner the right to read and "
             "write it again.";
    return "The user running quorin-run may not write a file or folder the lines above name: run it as the "
           "user who owns the setup's program folder (" +
           GetProgramDir() + "), or give this user the right to write there.";
  }
  switch (failure.Code) {
  case lcParameterFileMissing:
    return "The data name's INI file " + ini + " is missing: check the data name.";
  case lcSQLScriptPathUnread:
  case lcSQLScriptFolderMissing:
    return PathsSettingLine("SQLScriptPath", ini);
  case lcSQLHelpFolderMissing:
  case lcSQLHelpPathEmpty:
    return PathsSettingLine("SQLHelpPath", ini);
  case lcOutputPathUnread:
  case lcOutputFolderMissing:
    return PathsSettingLine("DefaultOutputPath", ini);
  case lcParameterPathUnread:
  case lcParameterFolderMissing:
    return PathsSettingLine("ParamPath", ini);
  case lcKeyFolderNotCreated:
    return "Set KeyPath in [Paths] of " + ini + " to a folder the user may write.";
  case lcHostClassMissing:
    return (params.InterfaceClassName.empty()
                ? "[Interface] of " + ini + " names no host system (ClassName= is not set)"
                : "ClassName=" + params.InterfaceClassName + " in [Interface] of " + ini +
                      " names no host system of this program") +
           ": write ClassName=" + LocalHostSystemClassName +
           " for the local host system, whose users quorin-hostadmin makes.";
  case lcParamsIniMissing:
    return "The parameter folder (ParamPath in [Paths] of " + ini + ") holds no params.ini.";
  case lcHostDBParamsUnread:
    return "Correct the host database's section of " + ini + ": the lines above say what could not be read.";
  case lcProgramDBLoginFailed:
    return "The program database could not be opened: the lines above are its engine's message. " +
           DatabaseFailureLine(dataModule.ProgramDatabase(), failure.Detail, "the program database", ini);
  case lcHostDBLoginFailed: {
    const std::string line =
        "The host database could not be opened: the message names it and gives its engine's error. ";
    // The hosts are connected in order up to the first that fails.
    THostDatabaseList& hosts = HostDBList(params);
    for (int i = 0; i < hosts.GetCount(); ++i)
      if (!hosts.GetItem(i).Connected())
        return line + DatabaseFailureLine(hosts.GetItem(i), failure.Detail, "the host database", ini);
    return line + "Check Interface=, IntDBType= and Database= in [HostDB] of " + ini + ".";
  }
  default:
    return "";
  }
}

// The line that tells that the data name's host system is the local one and
// its users database is not there; empty otherwise (the login tells the
// other faults of the setup).
std::string MissingUsersDatabaseText(const std::string& dataName) {
  const std::string ini =
      FindFileIgnoreCase(ReadMappedIniPath(), TQuorinParams::MapHostSystemName(dataName) + ".INI");
  if (!SameText(TIniFile(ini).ReadString("Interface", "ClassName", ""), LocalHostSystemClassName)) return {};
  const std::string file = TLocalHostDatabase::FileNameFromIni(ini);
  const std::string folder = std::filesystem::path(file).parent_path().string();
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(folder, error))
    return "The folder " + folder + " of the local host system's users database " + file +
           " does not exist: correct Database= in [Interface] of " + ini;
  if (std::filesystem::exists(file, error) || error) return {};
  return "The local host system's users database " + file +
         " does not exist: correct Database= in [Interface] of " + ini +
         ", or make the database with its first user: quorin-hostadmin --ini " + ShellWord(ini) +
         " --create user LOGIN --admin --password";
}

struct TAssignment {
  TQueryParameter* Parameter = nullptr;
  std::string Value1;
  std::string Value2;
  bool HasValue2 = false;
};

// A statement uses the parameter's value as it stands: its token appears in
// the statement and no statement fills it with INTO VARIABLES.
bool IsUsedAsGiven(const TVexaQuery& query, const TQueryParameter& parameter) {
  const std::string token = UpperCase(parameter.GetToken());
  bool used = false;
  const TStatementList& statements = query.GetStatements();
  for (int i = 0; i < statements.GetCount(); ++i) {
    const std::string text = UpperCase(statements.GetItem(i)->GetSQL());
    const std::size_t into = text.find("INTO VARIABLES");
    const std::size_t at = text.find(token);
    if (into != std::string::npos && text.find(token, into) != std::string::npos) return false;
    if (at != std::string::npos) used = true;
  }
  return used;
}

// Every NAME=VALUE is checked before any is set, and so are the stored values
// the statements use: all the problems are told at once.
std::vector<TAssignment> CheckedAssignments(TVexaQuery& query, const std::vector<std::string>& texts) {
  std::vector<TAssignment> assignments;
  std::vector<std::string> problems;
  for (const std::string& text : texts) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) throw EUsage("A parameter value is written NAME=VALUE");
    const std::string name = text.substr(0, equals);
    TAssignment assignment;
    assignment.Parameter = query.GetParameters().FindByName(name);
    if (!assignment.Parameter) {
      problems.push_back("The report " + query.GetSQLName() + " has no parameter " + name);
      continue;
    }
    assignment.Value1 = text.substr(equals + 1);
    const std::size_t tilde = assignment.Value1.find('~');
    if (HasSecondValueParamType(assignment.Parameter->GetParamType()) && tilde != std::string::npos) {
      assignment.Value2 = assignment.Value1.substr(tilde + 1);
      assignment.Value1.erase(tilde);
      assignment.HasValue2 = true;
    }
    std::string problem = assignment.Parameter->CheckPortableValue(assignment.Value1, 1);
    if (problem.empty() && assignment.HasValue2)
      problem = assignment.Parameter->CheckPortableValue(assignment.Value2, 2);
    if (!problem.empty())
      problems.push_back(problem);
    else
      assignments.push_back(assignment);
  }
  // The stored values of the other parameters the statements use, except
  // those a statement fills (INTO VARIABLES) before they are used.
  TQueryParamList& parameters = query.GetParameters();
  for (int i = 0; i < parameters.GetCount(); ++i) {
    TQueryParameter& parameter = *parameters.GetItem(i);
    const bool given = std::any_of(assignments.begin(), assignments.end(),
                                   [&](const TAssignment& entry) { return entry.Parameter == &parameter; });
    if (given || !IsUsedAsGiven(query, parameter)) continue;
    std::string problem;
    try {
      problem = parameter.CheckPortableValue(parameter.GetValue1Stored(), 1);
      if (problem.empty() && HasSecondValueParamType(parameter.GetParamType()))
        problem = parameter.CheckPortableValue(parameter.GetValue2Stored(), 2);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) problems.push_back(problem + " (the value stored with the report)");
  }
  if (!problems.empty())
    throw Exception(JoinLines(problems) + "\r\nNo statement was run. quorin-run --parameters " +
                    "lists the report's parameters and the form of each.");
  return assignments;
}

std::map<int, std::string> CategoryNames() {
  std::map<int, std::string> names;
  auto read = RequiredDataModuleSQL().NewQuery({"select CATEGORYID, CATEGORYNAME from KSSQLCATEGORIES"}, {});
  for (read->Open(); !read->Eof(); read->Next()) {
    const TDataSet& row = read->GetDataset();
    names[static_cast<int>(row.FieldValue(0).AsInteger())] = Trim(VarToStr(row.FieldValue(1)));
  }
  read->Close();
  return names;
}

// The reports the user may open, each with its category.
// The reports of the catalogue the user may open; a line that says so when
// there are none, or none the user may open.
void ListReports(const std::string& user) {
  TVexaQueryList list;
  // A catalogue that cannot be read is told as that, not as an empty one.
  try {
    list.ReadFromDB();
  } catch (const std::exception& e) {
    throw Exception(std::string(CatalogueUnreadText) + "\r\n" + WithoutNextWork(e.what()));
  }
  list.SortByName();
  const std::map<int, std::string> categories = CategoryNames();
  int listed = 0;
  for (int i = 0; i < list.GetCount(); ++i) {
    TVexaQuery& query = *list.GetItem(i);
    if (!CanAccessQueryCategory(query.CategoryID)) continue;
    ++listed;
    std::cout << query.GetSQLName();
    const auto category = categories.find(query.CategoryID);
    if (category != categories.end() && !category->second.empty())
      std::cout << "  [" << category->second << "]";
    std::cout << "\n";
  }
  if (list.GetCount() == 0)
    std::cout << "The catalogue holds no saved reports\n";
  else if (listed == 0)
    std::cout << "The catalogue holds " << list.GetCount() << " saved report"
              << (list.GetCount() == 1 ? "" : "s") << ", none of them in a category " << user
              << " may open\n";
}

void ListParameters(TVexaQuery& query) {
  TQueryParamList& parameters = query.GetParameters();
  if (parameters.GetCount() == 0) std::cout << "The report " << query.GetSQLName() << " has no parameters\n";
  for (int i = 0; i < parameters.GetCount(); ++i) {
    TQueryParameter& parameter = *parameters.GetItem(i);
    const TParamType type = parameter.GetParamType();
    std::string value;
    try {
      value = parameter.GetValue1Stored();
      if (HasSecondValueParamType(type)) value += "~" + parameter.GetValue2Stored();
    } catch (const std::exception& e) {
      value = "(" + std::string(e.what()) + ")";
    }
    std::cout << parameter.GetParamName() << "=" << value << "\n"
              << "    type " << ParamTypeToText(type) << ", compared with " << parameter.GetComparator()
              << "; written as " << PortableValueForm(type, 1);
    if (HasSecondValueParamType(type)) std::cout << " ~ " << PortableValueForm(type, 2);
    std::cout << "\n";
    if (!parameter.GetDescription().empty()) std::cout << "    " << parameter.GetDescription() << "\n";
  }
}

// One retry: a cancel sent to a connection just after its last call can stop
// the next call instead, and clean-up must not be lost to it.
template <typename TWork> void WithRetry(TWork work) {
  try {
    work();
  } catch (const std::exception&) {
    work();
  }
}

// The run's own temporary tables, and with the report's lock every table
// registered under its GUID (a run without the lock leaves those of the
// lock holder's run alone).
void DropRunTables(TVexaQuery& query, bool ownLock) {
  // The reset starts the warnings afresh: the run's own are kept, and a
  // table the host keeps (its register row left for the next purge) adds one.
  const std::vector<std::string> warnings = query.RunWarnings;
  WithRetry([&] { query.ResetRun(); });
  query.RunWarnings.insert(query.RunWarnings.begin(), warnings.begin(), warnings.end());
  if (!ownLock) return;
  query.DropTempTables();
  TTempTableList left;
  if (left.LoadByGUID(query.GetGUIDText())) query.DropTempTables();
}

// What --iterate and --target asked for.
struct TIteration {
  bool Iterate = false;
  std::string ParameterName; // empty: the parameter that offers the help
  std::string HelpName;
  std::string Target;
};

// The help and the parameter of --iterate set on the runner, and the target.
void SetUpIteration(TVexaQueryRunner& runner, const TIteration& iteration) {
  TVexaQuery& query = runner.GetQuery();
  if (!iteration.Target.empty()) {
    if (!EndsText(".xlsx", iteration.Target))
      throw Exception("The target workbook " + iteration.Target + " must be an .xlsx file");
    runner.TargetWorkbook = std::filesystem::absolute(iteration.Target).lexically_normal().string();
  }
  if (!iteration.Iterate) return;
  // A list that cannot be read is told as that, never as a missing help.
  TSQLHelp* help = ReadSharedSQLHelpList().FindByName(iteration.HelpName);
  if (!help) throw Exception("There is no SQL help " + iteration.HelpName + " in the program database");
  TQueryParamList& parameters = query.GetParameters();
  int index = -1;
  if (!iteration.ParameterName.empty()) {
    for (int i = 0; i < parameters.GetCount() && index < 0; ++i)
      if (SameText(parameters.GetItem(i)->GetParamName(), iteration.ParameterName)) index = i;
    if (index < 0)
      throw Exception("The report " + query.GetSQLName() + " has no parameter " + iteration.ParameterName);
  } else {
    std::vector<std::string> offering;
    for (int i = 0; i < parameters.GetCount(); ++i) {
      const std::vector<std::string>& guids = parameters.GetItem(i)->GetSQLHelpGUIDs();
      if (std::any_of(guids.begin(), guids.end(),
                      [&](const std::string& guid) { return SameText(guid, help->GUID); })) {
        if (index < 0) index = i;
        offering.push_back(parameters.GetItem(i)->GetParamName());
      }
    }
    if (offering.empty())
      throw Exception("No parameter of the report " + query.GetSQLName() + " offers the SQL help " +
                      help->GetHelpName() + ": name the parameter, as --iterate PARAMETER=HELP");
    if (offering.size() > 1) {
      std::string names;
      for (const std::string& name : offering)
        names += (names.empty() ? "" : ", ") + name;
      throw Exception("The parameters " + names + " of the report " + query.GetSQLName() +
                      " offer the SQL help " + help->GetHelpName() +
                      ": name one, as --iterate PARAMETER=HELP");
    }
  }
  runner.GetHelp().Assign(*help, true);
  if (!runner.GetHelp().Loaded) throw Exception("The SQL help " + help->GetHelpName() + " cannot be read");
  runner.ParamIndex = index;
  // Each run writes the report's own workbook afresh: without a target only
  // the last item's sheets would stay.
  if (runner.TargetWorkbook.empty() && query.HasExcelOutputs())
    throw Exception("You must specify an Excel spreadsheet to copy the iterated output to\r\n"
                    "Name it with --target WORKBOOK.");
}

// The statement the run is at (its name; empty when none runs), for the end
// of a run whose database call was left.
std::mutex StatementLock;
std::string StatementRunning;
std::thread::id MainThread;

void SetStatementRunning(const std::string& name) {
  std::lock_guard<std::mutex> guard(StatementLock);
  StatementRunning = name;
}

// On the watch's thread: a call that the close under it did not end was
// left to the thread that made it. That is the tool's only thread of work,
// which will not return: the run's failure is told, as the statement's when
// one runs, and the tool ends without it (its clean-up would only meet the
// same silent server).
void EndOnLeftCall(std::thread::id thread, const std::string& message) {
  if (thread != MainThread) return;
  std::string statement;
  {
    std::lock_guard<std::mutex> guard(StatementLock);
    statement = StatementRunning;
  }
  const std::string text = statement.empty() ? message : "Error Running " + statement + "\r\n" + message;
  std::cout.flush();
  std::cerr << "quorin-run: " << TerminalText(text) << std::endl;
  EndProcessIfFirebirdCallLeft(1);
}

int RunReport(TToolSession& session, TRunInterrupt& interrupt, TVexaQueryRunner& runner,
              const std::vector<std::string>& assignments, const TIteration& iteration) {
  TVexaQuery& query = runner.GetQuery();
  for (const TAssignment& assignment : CheckedAssignments(query, assignments)) {
    assignment.Parameter->SetValue1FromPortable(assignment.Value1);
    if (assignment.HasValue2) assignment.Parameter->SetValue2FromPortable(assignment.Value2);
  }
  SetUpIteration(runner, iteration);

  interrupt.WatchSession(session.DataModule(), session.Params());
  interrupt.RunStarts();
  const std::string reportName = query.GetSQLName();
  const bool gathering = !runner.TargetWorkbook.empty();
  bool ownLock = false;
  bool done = false;
  std::string failure;
  // A statement the program itself stopped never reached its database.
  bool refusedByProgram = false;
  // The interrupt's token is the run's: the engine's loops stop at it, and an
  // error the engine reports once the run was interrupted (a read the
  // interrupt stopped) goes to the log, not to the terminal. The clean-up
  // below runs without it.
  std::optional<TCancelScope> running(std::in_place, &interrupt.Token());
  // Another run of the report into the same output folder would write over
  // this one's files: this run waits for its turn, and holds it until its
  // clean-up is done and its files are named.
  TRunTurn turn;
  query.OnWaitForTurn = [&reportName](TVexaQuery&, const std::string& holder) {
    std::cout << RunTurnWaitText(reportName, TerminalText(holder)) << " (Ctrl-C stops it)" << std::endl;
  };
  query.OnRunWithoutTurn = [](TVexaQuery&, const std::string& text) {
    std::cerr << "quorin-run: " << TerminalText(text) << std::endl;
  };
  const bool turnTaken = query.TakeRunTurn(turn);
  query.OnWaitForTurn = nullptr;
  query.OnRunWithoutTurn = nullptr;
  if (!turnTaken) {
    running.reset();
    interrupt.Acknowledge();
    interrupt.RunEnds();
    std::cerr << "quorin-run: interrupted while waiting for its turn; nothing was run" << std::endl;
    return TRunInterrupt::ExitCode();
  }
  try {
    // As the run dialog: the report is locked for the run, and the tables an
    // earlier run left are dropped first. A lock someone else holds is left
    // as it is, and so are the tables of that holder's run.
    TSQLLock& lock = query.GetLock();
    if (lock.ReadLock(query.SQLID)) {
      std::cout << "Note: " << TerminalText(WithPlainLine(lock.LockedMessage())) << std::endl;
    } else {
      try {
        ownLock = lock.Lock(query.SQLID);
      } catch (const std::exception& e) {
        if (!lock.ReadLock(query.SQLID)) throw;
        std::cout << "Note: " << TerminalText(WithPlainLine(e.what())) << std::endl;
      }
    }
    if (ownLock) query.DropTempTables();

    // The items of a dynamic help are built here, before the first statement.
    const int steps = runner.GetStepCount();
    const int statements = query.GetStatements().GetCount();
    const int items = iteration.Iterate ? runner.GetHelp().GetItems().GetCount() : 0;
    if (iteration.Iterate && items == 0)
      std::cout << "The SQL help " << runner.GetHelp().GetHelpName() << " has no items: the report runs once"
                << std::endl;
    runner.OnProgress = [&runner, steps, statements, items](TVexaQuery& sender, int step) {
      if (items > 0 && sender.CurrentStatementIndex == 0)
        std::cout << "Item " << (step - 1) / std::max(statements, 1) + 1 << "/" << items << ": "
                  << runner.GetCurrentValueText() << std::endl;
      std::cout << "[" << step << "/" << steps << "] " << sender.GetCurrentStatement()->GetCaption()
                << std::endl;
      SetStatementRunning(sender.GetCurrentStatement()->StatementName);
    };
    query.OnWriteResultFile = [](TVexaQuery&) { std::cout << "Writing the result file" << std::endl; };
    SetProcessMessagesHook([&interrupt, &runner] {
      if (interrupt.Interrupted() && !runner.GetQuery().Cancelled) {
        interrupt.Acknowledge();
        runner.Cancel();
      }
    });
    // The whole outputs step: the workbook, the output files, and the
    // result file this tool reports. An iteration keeps the report's own
    // choice: each run would replace the file of the run before.
    if (!iteration.Iterate) query.CreateExportFile = true;
    session.ErrorSink().Hold();
    done = runner.Run();
  } catch (const EPreprocessError& e) {
    failure = WithoutNextWork(e.what());
    refusedByProgram = true;
  } catch (const std::exception& e) {
    failure = WithoutNextWork(e.what());
  }
  SetProcessMessagesHook(nullptr);
  SetStatementRunning("");
  running.reset();
  interrupt.Acknowledge();
  runner.OnProgress = nullptr;
  query.OnWriteResultFile = nullptr;
  // An interrupt after the run completed changes nothing but the clean-up:
  // the run looks for one just before its result file replaces the previous
  // one, so one seen only now came after the file was saved.
  const bool interrupted = interrupt.Interrupted() && !done;
  const bool interruptedAfterSaving = interrupt.Interrupted() && done;
  // The run's failure is told first, then what the run's clean-up met.
  std::string failureText;
  if (refusedByProgram)
    failureText = failure + "\r\nThe statement was stopped before it was sent to its database: the lines "
                            "above say why and show its SQL.";
  // The connection's metadata guard refused it: the program's refusal, not the database's.
  else if (failure.find(MetadataRefusalText) != std::string::npos)
    failureText = failure + "\r\nThe statement was stopped before it ran on its database: the lines above "
                            "say why and show its SQL.";
  else if (!failure.empty())
    failureText = WithPlainLine(failure);
  if (!interrupted && !failureText.empty())
    std::cerr << "quorin-run: " << TerminalText(failureText) << std::endl;
  session.ErrorSink().Release();

  // A command-line run has no later viewer of its working tables.
  try {
    DropRunTables(query, ownLock);
  } catch (const std::exception& e) {
    std::cerr << "quorin-run: " << TerminalText(WithoutNextWork(e.what())) << std::endl;
  }
  if (ownLock) {
    try {
      WithRetry([&] { query.GetLock().Unlock(); });
    } catch (const std::exception& e) {
      std::cerr << "quorin-run: " << TerminalText(WithoutNextWork(e.what())) << std::endl;
    }
  }
  interrupt.RunEnds();

  const std::string kept =
      gathering ? "the target workbook was not written" : "the previous result file was kept";
  if (interrupted) {
    std::cerr << "quorin-run: the run of " << reportName
              << " was interrupted; its temporary tables were dropped and " << kept << std::endl;
    return TRunInterrupt::ExitCode();
  }
  // Told above, as a failure that ends the tool is.
  if (!failureText.empty()) return 1;
  for (const std::string& warning : query.RunWarnings)
    std::cout << "Warning: " << TerminalText(WithoutNextWork(warning)) << "\n";
  if (!done) throw Exception("The run of " + reportName + " did not complete; " + kept);
  if (interruptedAfterSaving)
    std::cerr << "quorin-run: the interrupt came after the run of " << reportName
              << " had completed and saved its results; they were kept" << std::endl;
  if (!iteration.Iterate || query.CreateExportFile)
    std::cout << "Result file: " << query.GetResultFilePath() << std::endl;
  if (query.WorkbookChanged) std::cout << "Workbook: " << query.GetWorkbookPath() << std::endl;
  if (gathering)
    std::cout << "Target workbook: " << runner.TargetWorkbook << " (" << runner.SheetIndex << " sheets)"
              << std::endl;
  return 0;
}

int InterruptedBeforeTheRun() {
  std::cerr << "quorin-run: interrupted before the run started; nothing was run" << std::endl;
  return TRunInterrupt::ExitCode();
}

const char* const Options[] = {"--iterate", "--target", "--list", "--parameters"};

int Run(const std::vector<std::string>& args) {
  enum { RunMode, ListMode, ParametersMode } mode = RunMode;
  std::vector<std::string> rest = args;
  TIteration iteration;
  while (!rest.empty() && (rest[0] == "--iterate" || rest[0] == "--target")) {
    if (rest.size() < 2 || rest[1].empty()) throw EUsage(rest[0] + " needs a value");
    if (rest[0] == "--iterate") {
      iteration.Iterate = true;
      const std::size_t equals = rest[1].find('=');
      iteration.ParameterName = equals == std::string::npos ? std::string() : rest[1].substr(0, equals);
      iteration.HelpName = equals == std::string::npos ? rest[1] : rest[1].substr(equals + 1);
      if (iteration.HelpName.empty()) throw EUsage("--iterate needs the name of an SQL help");
    } else {
      iteration.Target = rest[1];
    }
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  const bool iterating = iteration.Iterate || !iteration.Target.empty();
  if (!rest.empty() && rest[0] == "--list") {
    if (iterating) throw EUsage("--iterate and --target go with a run, not with --list");
    mode = ListMode;
    rest.erase(rest.begin());
    if (rest.size() != 2) throw EUsage("--list takes the data name and the user");
  } else if (!rest.empty() && rest[0] == "--parameters") {
    if (iterating) throw EUsage("--iterate and --target go with a run, not with --parameters");
    mode = ParametersMode;
    rest.erase(rest.begin());
    if (rest.size() != 3) throw EUsage("--parameters takes the data name, the user and the report");
  }
  // After the options come names and values only: an argument written as an
  // option there is a mistake, told as one.
  for (const std::string& arg : rest) {
    if (!IsOptionLike(arg)) continue;
    for (const char* option : Options)
      if (arg == option) throw EUsage(arg + " goes before the data name");
    throw UnknownOption(arg, Options);
  }
  if (rest.size() < (mode == ListMode ? 2u : 3u)) throw EUsage("Give the data name, the user and the report");
  const std::string& dataName = rest[0];
  const std::string& user = rest[1];
  // A mistyped setup folder or data name is told before the session makes
  // its log, key pair and engine configuration there.
  if (const std::string missing = MissingSetupText(dataName); !missing.empty()) throw Exception(missing);

  // Without a password to read, a practice without its users database is
  // told as that, not as the missing password (the login tells it otherwise).
  if (!std::getenv(PasswordVariable) && !isatty(STDIN_FILENO))
    if (const std::string missing = MissingUsersDatabaseText(dataName); !missing.empty())
      throw Exception(missing);
  const std::string password = ReadLoginPassword("Password of " + user + ": ");
  // From here an interrupt ends the work: before the run it stops the tool
  // with nothing changed, during the run it cancels the run.
  TRunInterrupt interrupt;
  TToolSession session;
  try {
    session.Login(dataName, user, password);
  } catch (const ELoginRefused& e) {
    // Told already in the user's words: which of the two it is.
    interrupt.Release();
    if (interrupt.Interrupted()) return InterruptedBeforeTheRun();
    throw;
  } catch (const ELoginFailed& e) {
    interrupt.Release();
    if (interrupt.Interrupted()) return InterruptedBeforeTheRun();
    const std::string line = LoginFailureLine(e, session.Params(), session.DataModule());
    throw Exception(line.empty() ? e.Message() : e.Message() + "\r\n" + line);
  } catch (const std::exception& e) {
    interrupt.Release();
    if (interrupt.Interrupted()) return InterruptedBeforeTheRun();
    throw Exception(WithPlainLine(e.what()));
  }
  interrupt.Release();
  if (interrupt.Interrupted()) return InterruptedBeforeTheRun();
  if (mode == ListMode) {
    ListReports(user);
    return 0;
  }

  const std::string& reportName = rest[2];
  TVexaQueryRunner runner;
  TVexaQuery& query = runner.GetQuery();
  query.SetSQLName(reportName);
  bool found = false;
  try {
    // A catalogue that cannot be read raises: "no report" only when it was read.
    found = FindQueryRow(query);
  } catch (const std::exception& e) {
    if (interrupt.Interrupted()) return InterruptedBeforeTheRun();
    throw Exception(WithoutNextWork(e.what()));
  }
  if (interrupt.Interrupted()) return InterruptedBeforeTheRun();
  if (!found)
    throw Exception("There is no report " + reportName +
                    " in the catalogue\r\nquorin-run --list DATANAME USER lists the saved reports.");
  CheckReportCategoryAccess(query.CategoryID, reportName);
  const bool loaded = query.Load(true);
  if (interrupt.Interrupted()) return InterruptedBeforeTheRun();
  if (!loaded) throw Exception("The report " + reportName + " cannot be read");
  if (mode == ParametersMode) {
    ListParameters(query);
    return 0;
  }
  return RunReport(session, interrupt, runner, std::vector<std::string>(rest.begin() + 3, rest.end()),
                   iteration);
}

} // namespace

int main(int argc, char** argv) {
  MainThread = std::this_thread::get_id();
  SetFirebirdCallLeftHandler(EndOnLeftCall);
  // An attach or a detach of a database the engine never returned from was
  // left to it; the engine's own shut-down would wait for it for ever.
  return EndTool("quorin-run", RunToolMain("quorin-run", Usage, argc, argv, Run));
}
