/*
 * Loads a folder's SQL helps, reports and query scripts into a logged-in setup, finds the local
 * users who lack a right, and files the demo's tables under categories. Registration runs in
 * stages: helps, then reports, then scripts, each item being read and checked before it is stored.
 * A failure raises at once, and no step here takes back the items stored before it. The session's
 * data module and parameters are shared by the stages, so the functions that touch them raise when
 * there is no session.
 */
#include "tools/demogen/uDemoReports.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "engine/uSQLHelp.h"
#include "engine/uScripts.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "platform/hostif/uHostSystemInterface.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tools/common/uToolMain.h"
#include "tools/demogen/uDemoDatabase.h"

namespace fs = std::filesystem;

namespace {

// What the readers report while one file is read, kept for the refusal that
// names the file (the data module's log keeps them too).
class TReaderReports {
public:
  // Saves the current sink before putting the recorder in its place. FRecorder is already built
  // when the body runs, because members are initialised before it.
  TReaderReports() : FDataModule(RequiredDataModuleSQL()), FSaved(FDataModule.GetErrorSink()) {
    FDataModule.SetErrorSink(FRecorder);
  }
  // Puts the earlier sink back on the way out, also when a refusal is raised. The callers build
  // their message with Reason() before unwinding gets here, so the recorded entries are still
  // there to be quoted.
  ~TReaderReports() { FDataModule.SetErrorSink(FSaved); }
  TReaderReports(const TReaderReports&) = delete;
  TReaderReports& operator=(const TReaderReports&) = delete;

  // The reader's reasons in one text; a reader that refused without one
  // (an incomplete element) is said to have done so.
  std::string Reason() const {
    // Two entries "A\r\nB" and "C" become "A B; C", so the refusal stays on one line.
    std::string reason;
    for (const TRecordingErrorSink::TEntry& entry : FRecorder->Entries)
      reason += (reason.empty() ? "" : "; ") + StringReplace(entry.Message, "\r\n", " ", rfReplaceAll);
    return reason.empty() ? "an element the reader needs is missing or incomplete" : reason;
  }

private:
  // Declared before FSaved, whose initialiser reads the sink through this reference; swapping the
  // two would read an unset reference.
  TDataModuleSQL& FDataModule;
  std::shared_ptr<IErrorSink> FSaved;
  std::shared_ptr<TRecordingErrorSink> FRecorder = std::make_shared<TRecordingErrorSink>();
};

// The files of the folder with the extension, in name order.
std::vector<fs::path> FilesOf(const std::string& folder, const std::string& extension) {
  std::vector<fs::path> files;
  // A folder that cannot be opened gives an empty walk with the error set. Without the check after
  // the loop it would look like a folder that has no such files.
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path());
  if (error) throw Exception("Cannot read the folder " + folder + ": " + error.message());
  // The file system lists entries in no fixed order; sorting makes each run register the files in
  // the same order and stop at the same first bad one.
  std::sort(files.begin(), files.end());
  return files;
}

// Handles each help completely, from reading to storing, before it opens the next, so a bad third
// file is met when the first two are already registered.
std::vector<std::string> RegisterDemoHelps(const std::vector<fs::path>& files) {
  std::vector<std::string> names;
  for (const fs::path& file : files) {
    TSQLHelp help;
    {
      // The inner block ends the recording before the checks and the save, whose messages then go
      // to the usual sink again.
      TReaderReports reports;
      if (!help.LoadFromFile(file.string()))
        throw Exception("The SQL help file " + file.string() + " cannot be read: " + reports.Reason());
    }
    const std::string name = help.GetHelpName();
    // The comparison is exact, including case: a file "Age.kqh" must hold the help "Age", and one
    // holding "age" is refused.
    if (name + ".kqh" != file.filename().string())
      throw Exception("The SQL help file " + file.string() + " holds the SQL help \"" + name + "\"");
    TSQLHelpList* registered = SharedSQLHelpList();
    if (!registered) throw Exception("No session: log in first");
    // Either match is enough to refuse: the same identifier under a new name, or the same name
    // with a new identifier.
    if (registered->FindByGUID(help.GUID) || registered->NameExists(name, 0))
      throw Exception("The SQL help \"" + name + "\" or its identifier is registered already");
    // The row first, then the file, as the program saves a help.
    help.SQLHelpID = 0;
    // The file is written only when the row was accepted, since the second call is skipped after
    // the first fails.
    if (!help.SaveToDB() || !help.SaveXML())
      throw Exception("The SQL help \"" + name + "\" could not be stored");
    // The shared list was filled before this row existed. Its loaded mark is cleared because the
    // duplicate test for the next file looks in this same list.
    registered->Loaded = false;
    names.push_back(name);
  }
  return names;
}

} // namespace

std::vector<std::string> RegisterDemoReports(const std::string& folder, std::vector<std::string>* helps) {
  const std::vector<fs::path> files = FilesOf(folder, ".kql");
  // Tested before the helps are touched, so a folder with helps but no reports raises without
  // registering anything.
  if (files.empty()) throw Exception("There are no reports in " + folder);
  const std::vector<std::string> helpNames = RegisterDemoHelps(FilesOf(folder, ".kqh"));
  // Handed over before the reports are read, so the caller has the help names even if a report
  // raises later.
  if (helps) *helps = helpNames;

  std::vector<std::string> names;
  for (const fs::path& file : files) {
    TVexaQuery query;
    {
      TReaderReports reports;
      if (!query.LoadFromFile(file.string()))
        throw Exception("The report file " + file.string() + " cannot be read: " + reports.Reason());
    }
    const std::string name = query.GetSQLName();
    if (name + ".kql" != file.filename().string())
      throw Exception("The report file " + file.string() + " holds the report \"" + name + "\"");
    // An id other than 0 means that the identifier already has a catalogue row. This runs before
    // the save, so the existing report is left as it is.
    if (SQLIDFromGUID(query.GetGUIDText()) != 0 || !query.IsNameAvailable(name))
      throw Exception("The report \"" + name + "\" or its identifier is in the catalogue already");
    // The row first, so that the file keeps the report's identifier.
    if (!query.SaveToDBAndFile()) throw Exception("The report \"" + name + "\" could not be stored");
    names.push_back(name);
  }
  // The query scripts (".kqs") go to the script folder, where the script
  // runner's file choice opens.
  for (const fs::path& file : FilesOf(folder, ".kqs")) {
    // Loaded only as a test: the script must be readable and have at least one step. The file
    // itself is then copied unchanged.
    TScript script;
    if (!script.LoadFromFile(file.string()) || script.GetSteps().GetCount() == 0)
      throw Exception("The query script " + file.string() + " cannot be read");
    if (!QuorinParams) throw Exception("No session: log in first");
    std::error_code error;
    // Unlike helps and reports, a script of the same name is replaced rather than refused. Copied
    // scripts are not among the names returned.
    fs::copy_file(file, fs::path(QuorinParams->SQLScriptPath) / file.filename(),
                  fs::copy_options::overwrite_existing, error);
    if (error) throw Exception("The query script " + file.string() + " cannot be copied: " + error.message());
  }
  return names;
}

// Takes the users from the local host system's database and their rights from the permissions
// stored for each user id, then keeps the logins that fail the test.
std::vector<std::string> DemoUsersWithout(int objectID) {
  TQuorinParams& params = RequiredQuorinParams();
  std::vector<std::string> logins;
  // An empty result therefore has two meanings: everyone asked about holds the right, or the host
  // system is not the local one.
  if (!SameText(params.InterfaceClassName, LocalHostSystemClassName)) return logins;
  TLocalHostDatabase database(TLocalHostDatabase::FileNameFromIni(params.GetHostINIPath()),
                              TLocalHostDatabase::TOpen::ExistingOnly);
  for (const TLocalHostUser& user : database.GetUsers(true)) {
    if (user.IsAdministrator) continue;
    // A new object for each user, so that no right loaded for one is counted for the next.
    TSQLUser rights;
    rights.UserID = user.UserID;
    std::string errorText;
    if (!rights.Permissions->LoadForUser(user.UserID, errorText)) throw Exception(TerminalText(errorText));
    // The sign picks the test: 12 asks for access to category 12, while 0 or a negative id is read
    // as a permission flag, which must be exactly 1.
    const bool holds =
        objectID > 0 ? rights.CanAccessCategory(objectID) : rights.Permissions->GetFlag(objectID) == 1;
    if (!holds) logins.push_back(user.LoginName);
  }
  return logins;
}

// Only builds the text and runs nothing. The four values pass through ShellWord one by one, so
// that a right such as "Demo reports" stays a single argument despite its space.
std::string DemoRightsCommand(const std::string& dataName, const std::string& administrator,
                              const std::string& user, const std::string& right) {
  return "quorin-hostadmin --data-name " + ShellWord(dataName) + " --user " + ShellWord(administrator) +
         " rights " + ShellWord(user) + " --give " + ShellWord(right);
}

std::vector<std::string> WriteDemoTableCategories() {
  if (!QuorinParams) throw Exception("No session: log in first");
  // "Practice" lists no tables because it is the fallback for those the other three do not name.
  // The order here is also the order of the returned names.
  const struct {
    const char* Name;
    int Image;
    std::vector<std::string> Tables;
  } categories[] = {
      {"Patients", 0, {"PATIENT", "SEXCODES", "DEREGREASONS"}},
      {"Clinical", 1, {"JOURNAL", "READCODES"}},
      {"Medication", 2, {"MEDICATION", "DRUGCODES", "BNFCHAPTERS", "ISSUETYPES"}},
      {"Practice", 3, {}},
  };
  TDataModuleSQL& dataModule = RequiredDataModuleSQL();
  // Looks the id up in the database at each call, so it also finds rows inserted a moment earlier.
  // The caller below takes 0 or less as no such category.
  auto categoryID = [&dataModule](const char* name) {
    return dataModule.GetIntegerFromSQL("select CATEGORYID from KSTABLECATEGORIES where CATEGORYNAME = " +
                                        QuoteSQLStringOrNull(name));
  };
  // Only the tables the host holds: a practice's own clinical database may
  // hold none of the demo's.
  THostDataBase& host = HostDB(*QuorinParams);
  std::vector<std::pair<std::string, const char*>> filed;
  for (const TDemoTable& table : DemoTables()) {
    if (!host.HostTableExists(table.Name)) continue;
    // The fallback stands unless a list names the table: DRUGCODES ends up under "Medication".
    const char* name = "Practice";
    for (const auto& category : categories)
      if (std::find(category.Tables.begin(), category.Tables.end(), table.Name) != category.Tables.end())
        name = category.Name;
    filed.emplace_back(table.Name, name);
  }
  std::vector<std::string> names;
  for (const auto& category : categories) {
    const bool used = std::any_of(filed.begin(), filed.end(),
                                  [&category](const auto& entry) { return entry.second == category.Name; });
    if (!used) continue;
    if (categoryID(category.Name) <= 0)
      dataModule
          .NewQuery({"insert into KSTABLECATEGORIES (CATEGORYNAME, IMAGEINDEX) values (:N, :I)"},
                    {Variant(category.Name), Variant(category.Image)})
          ->ExecSQL();
    names.push_back(category.Name);
  }
  // Runs after the categories are made, because each row needs its category's id. Deleting first
  // means that a second run replaces a table's row instead of adding another, and that a table
  // filed elsewhere moves here.
  for (const auto& [tableName, name] : filed) {
    dataModule.NewQuery({"delete from KSTABLES where TABLENAME = :T"}, {Variant(tableName)})->ExecSQL();
    dataModule
        .NewQuery({"insert into KSTABLES (TABLENAME, CATEGORYID) values (:T, :C)"},
                  {Variant(tableName), Variant(categoryID(name))})
        ->ExecSQL();
  }
  return names;
}
