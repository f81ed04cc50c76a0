/*
 * A THostDataBase takes one database's settings from a section of an ini file and hands its
 * operations to an access object, made on first use for the interface set there; the settings
 * therefore have to be read before the first operation. The program's own making, preparing and
 * dropping of tables runs through AsProgramTable, which names the table in hand. A guarded
 * connection asks MayChangeMetadata, which compares a request with that name and with the
 * temporary tables made so far. THostDatabaseList owns the hosts, and its item 0 is the primary
 * host that searches fall back on. DesktopDatabaseProblem stands apart and puts into words why a
 * database file cannot be used.
 */
#include "hostdb/uHostObjects.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostDBUtils.h"

namespace {

const char* BoolText(bool value) {
  return value ? "True" : "False";
}

// The clear value of a setting that may be stored encrypted.
std::string SettingValue(const std::string& key, const std::string& value) {
  // A value without the prefix is plain text and is returned as it stands.
  if (!StartsText(EncryptedValuePrefix, value)) return value;
  const std::string cipherText = value.substr(std::string(EncryptedValuePrefix).size());
  std::string clear;
  if (QuorinParams && QuorinParams->Services.RSADecrypt) {
    try {
      clear = QuorinParams->Services.RSADecrypt(cipherText);
    } catch (const std::exception&) {
      clear.clear();
    }
  }
  // A missing decryption service, an exception and an empty result all arrive here, and the error
  // keeps the cipher text from being used as if it were the clear value. ReadParams catches it and
  // fails the read. A prefix with nothing after it raises no error.
  if (clear.empty() && !cipherText.empty())
    throw Exception("The encrypted value of " + key +
                    " cannot be decrypted with the installation's key pair");
  return clear;
}

// Opens and closes the log's trace section of a routine.
class TLogSection {
public:
  explicit TLogSection(std::string name) : FName(std::move(name)) { KestrinLog().EnterMethod(FName); }
  // As a destructor it also closes the section when reading the settings throws.
  ~TLogSection() { KestrinLog().ExitMethod(FName); }

private:
  std::string FName;
};

} // namespace

// InterBase gets " date" for " datetime", SQL Server the reverse, and other dialects keep the text
// unchanged. For SQL Server the character after DATE belongs to each pattern, so a DATETIME is not
// matched again. "born date, seen date not null" first becomes "BORN DATE, SEEN DATETIME NOT NULL"
// and then, by the comma pattern, "BORN DATETIME, SEEN DATETIME NOT NULL". The upper-casing covers
// the whole text, quoted literals included.
std::string RewriteTableDDL(const TSQLDialect& dialect, const std::string& ddl) {
  if (dialect.IsInterBase()) return StringReplace(ddl, " datetime", " date", rfReplaceAll | rfIgnoreCase);
  if (!dialect.IsSQLServer()) return ddl;
  std::string result = UpperCase(StringReplace(ddl, " DATE ", " DATETIME ", rfReplaceAll | rfIgnoreCase));
  result = UpperCase(StringReplace(result, " DATE,", " DATETIME,", rfReplaceAll | rfIgnoreCase));
  return UpperCase(StringReplace(result, " DATE)", " DATETIME)", rfReplaceAll | rfIgnoreCase));
}

std::string CreateTableText(TIntDBType intDBType, const std::string& name, const std::string& ddl) {
  return "CREATE TABLE " + name + "\r\n(" + RewriteTableDDL(intDBType, ddl) + ")";
}

namespace {

// A file name as the file that names it means it: a relative one in that
// file's folder, whichever folder the program runs in.
std::string InFolderOf(const std::string& settingsFile, const std::string& name) {
  std::filesystem::path path(name);
  // With the settings file /etc/app/host.ini, the name data/../main.db becomes /etc/app/main.db;
  // an absolute name skips both steps.
  if (path.is_relative() && !settingsFile.empty())
    path = std::filesystem::path(settingsFile).parent_path() / path;
  // Still relative when the settings file is unnamed or is itself given by a relative path. The
  // current folder then completes it, and if that cannot be found the relative path is kept.
  if (path.is_relative()) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (!error) path = absolute;
  }
  // Works on the text alone, so the file need not exist and links are not followed.
  return path.lexically_normal().string();
}

} // namespace

// An entry in the aliases file wins; without one, the alias is itself taken as the file name. Each
// is completed from the folder of the file it was written in, so the two cases pass different
// files to InFolderOf.
std::string ResolveBDEAlias(const std::string& alias, const std::string& settingsFile) {
  const std::string aliasesFile = GetWindowsDir() + "BDEAliases.ini";
  TIniFile aliases(aliasesFile);
  const std::string path = aliases.ReadString("Aliases", alias, "");
  return path.empty() ? InFolderOf(settingsFile, alias) : InFolderOf(aliasesFile, path);
}

// The tests build on one another, and the first that fails supplies the text; an empty result
// means that none did. The value true goes with the answers where the running user lacks a file
// right, as opposed to a wrong setting.
TDesktopDatabaseProblem DesktopDatabaseProblem(const THostDataBase& host) {
  const std::string where = " in [" + host.SectionName + "]" +
                            (host.SettingsFileName.empty() ? "" : " of " + host.SettingsFileName);
  if (host.Alias.empty())
    return {"No database file is named: Alias=" + where +
            " is empty; write there the SQLite file of the database"};
  const std::string aliasesFile = GetWindowsDir() + "BDEAliases.ini";
  const std::string file = ResolveBDEAlias(host.Alias, host.SettingsFileName);
  // Looked up apart from ResolveBDEAlias, which does not tell where its path came from; the
  // messages must point at the file that holds the setting to correct.
  const bool listed = !TIniFile(aliasesFile).ReadString("Aliases", host.Alias, "").empty();
  const std::string setting =
      listed ? "the alias " + host.Alias + " in [Aliases] of " + aliasesFile + " (Alias=" + where + ")"
             : "Alias=" + where;
  std::error_code error;
  // One status serves both tests below, and the form with an error code does not throw.
  const auto status = std::filesystem::status(file, error);
  if (!std::filesystem::exists(status)) {
    // The alias may be listed in a file this user may not read.
    if (!listed && std::filesystem::exists(aliasesFile, error) && access(aliasesFile.c_str(), R_OK) != 0)
      return {"The database aliases file " + aliasesFile +
                  " cannot be read: the user running this may not read it, so the alias " + host.Alias +
                  " (Alias=" + where + ") names no file; give that user the right to read " + aliasesFile,
              true};
    return {"The database file " + file + " does not exist: correct " + setting};
  }
  if (!std::filesystem::is_regular_file(status))
    return {"The database file " + file + " is not a file: correct " + setting};
  // access judges by the real user and group ids of the process, not the effective ones.
  if (access(file.c_str(), R_OK) != 0)
    return {"The database file " + file + " that " + setting +
                " names cannot be read: the user running this may not read it; give that user the right to "
                "read and write it",
            true};
  // An SQLite file starts with its format's name. An empty file is none: the
  // engine would take it as a new database and write into it.
  std::string head(16, '\0');
  {
    std::ifstream in(file, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A short file puts the stream into a failed state, but gcount still tells how much arrived.
    // Without the cut, an empty file would look like sixteen zero bytes and miss the test that
    // follows.
    head.resize(static_cast<std::size_t>(in.gcount()));
  }
  if (head.empty())
    return {"The database file " + file + " is empty, not an SQLite database: correct " + setting};
  // The length is given because the sixteenth byte is a zero, which would be lost if the literal
  // were read as a C string.
  if (head != std::string("SQLite format 3\0", 16))
    return {"The database file " + file + " is not an SQLite database: correct " + setting};
  const std::string folder = std::filesystem::path(file).parent_path().string();
  // SQLite also puts its rollback journal beside the database file, so the right to write the file
  // alone is not enough. A path without a folder part is tested against the current folder.
  if (access(file.c_str(), W_OK) != 0 || access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
    return {
        "The database file " + file + " that " + setting +
            " names is read-only for the user running this, who must be able to write it and its folder " +
            folder +
            " (each report makes its temporary tables in it): give that user the right to write both",
        true};
  return {};
}

// ---------------------------------------------------------------------------
// THostDataBase

THostDataBase::THostDataBase() {
  SetDefaults();
}

THostDataBase::~THostDataBase() = default;

void THostDataBase::SetDefaults() {
  IntDBType = 1;
  Version = "1.0";
  DateFormat = 0;
  // Back at unknown, the type is asked of the access object again by GetServerType.
  FServerType = hstUnknown;
  IncludeRCTermCode = false;
}

// Interface, alias, credentials and access objects are left out, so the target goes on using its
// own connection.
void THostDataBase::Assign(const THostDataBase& source) {
  DBName = source.DBName;
  IntDBType = source.IntDBType;
  Version = source.Version;
  SetDBStorageName(source.DBStorageName);
  DataName = source.DataName;
  RemoteURL = source.RemoteURL;
}

// DBName always follows the code here. Whoever wants another name has to set it after this call,
// as ReadParams does.
void THostDataBase::SetDBStorageName(const std::string& code) {
  DBStorageName = code;
  DBName = HostSystemDisplayName(code);
}

bool THostDataBase::ReadParams(const std::string& fileName, std::string& errorText, int& errorCode) {
  std::error_code existsError;
  if (!std::filesystem::is_regular_file(fileName, existsError)) {
    errorText = "Host DB Parameter file missing";
    errorCode = lcParameterFileMissing;
    return false;
  }
  try {
    TIniFile ini(fileName);
    // Kept because a relative Alias is later resolved from this file's folder.
    SettingsFileName = fileName;
    // Read early only to give the trace section a name; without an entry the former name serves.
    // The value is replaced twice further down.
    DBName = ini.ReadString(SectionName, "DBName", DBName);
    TLogSection section("Reading values for DB: " + DBName);
    auto log = [](const std::string& label, const std::string& value) {
      KestrinLog().Log(label, lmGeneral, llTrace, value);
    };
    const int interfaceValue = ini.ReadInteger(SectionName, "Interface", 1);
    // The number is taken over as it is; FindAccess later gives no access object for one above
    // dbiRemote.
    Interface = static_cast<THostDBInterface>(interfaceValue);
    log("DBInterface", IntToStr(interfaceValue));
    SetDBStorageName(ini.ReadString(SectionName, "DBStorageName", ""));
    Alias = ini.ReadString(SectionName, "Alias", "");
    log("Alias", Alias);
    Database = ini.ReadString(SectionName, "Database", "");
    log("DBPath", Database);
    CharSet = ini.ReadString(SectionName, "CharSet", "None");
    log("Charset", CharSet);
    MachineName = ini.ReadString(SectionName, "MachineName", "");
    log("HostMachineName", MachineName);
    SQLDialect = ini.ReadInteger(SectionName, "SQLDialect", 1);
    // Has to come after SetDBStorageName, which would otherwise overwrite the configured name with
    // the display name of the code.
    DBName = ini.ReadString(SectionName, "DBName", "");
    log("DBName", DBName);
    DataName = ini.ReadString(SectionName, "DataName", "");
    log("Dataname", DataName);
    RemoteURL = ini.ReadString(SectionName, "RemoteURL", "");
    log("RemoteURL", RemoteURL);
    IntDBType = ini.ReadInteger(SectionName, "IntDBType", 1);
    log("IntDBType", IntToStr(IntDBType));
    DateFormat = static_cast<uint8_t>(ini.ReadInteger(SectionName, "DateFormat", 0));
    log("DateFormat", IntToStr(DateFormat));
    IncludeRCTermCode = ini.ReadBool(SectionName, "IncludeRCTermCode", false);
    log("IncludeRCTermCode", BoolText(IncludeRCTermCode));
    ConnectionString = SettingValue("ConnectionString", ini.ReadString(SectionName, "ConnectionString", ""));
    // The string can carry a password, so it is masked for the trace; Login and Password below are
    // not logged.
    log("ConnectionString", MaskConnectionPasswords(ConnectionString));
    Login = ini.ReadString(SectionName, "Login", "");
    Password = SettingValue("Password", ini.ReadString(SectionName, "Password", ""));
    TempFilesDir = ini.ReadString(SectionName, "TempFilesDir", "");
    // Replaced only when %TEMP% is the whole value, in either case of letters; within a longer
    // path it stays as written.
    if (SameText(TempFilesDir, "%TEMP%")) TempFilesDir = GetTempDirectory();
    return true;
  } catch (const std::exception& e) {
    // Settings read before the failure keep their new values and the later ones their old, so
    // after false the object may hold a mixture.
    errorText = "Error reading Hostdatabase parameters for " + Alias + "\r\n" + e.what();
    errorCode = lcHostDBParamsUnread;
    return false;
  }
}

THostAccess* THostDataBase::FindAccess() const {
  // Interface is the index into FAccess, so a number past the last known interface has to be
  // stopped before it is used.
  if (Interface > dbiRemote) return nullptr;
  std::unique_ptr<THostAccess>& slot = FAccess[Interface];
  // Each interface has a slot of its own: after a change of Interface another object is made and
  // the earlier one stays where it was. If none could be made, the slot stays empty and the next
  // call tries again.
  if (!slot) slot = CreateHostAccess(const_cast<THostDataBase&>(*this), Interface);
  return slot.get();
}

// For operations that cannot go on without an access object. FindAccess serves those that have an
// answer without one, such as Connected and Disconnect.
THostAccess& THostDataBase::Access() const {
  THostAccess* access = FindAccess();
  if (!access) throw EAssertionFailed("Host DB Interface unknown");
  return *access;
}

TDBConnection& THostDataBase::GetConnection() {
  return Access().Connection();
}

std::unique_ptr<TDBConnection> THostDataBase::NewConnection(TDBEngine engine) const {
  std::unique_ptr<TDBConnection> connection =
      FConnectionFactory ? FConnectionFactory(engine) : CreateDBConnection(engine);
  // SetMetadataGuarded reaches only connections that exist when it is called, so one made later
  // has to take the guard here.
  if (FMetadataGuarded && connection) connection->SetMetadataGuard(MetadataGuard());
  return connection;
}

void THostDataBase::SetMetadataGuarded(bool guarded) {
  FMetadataGuarded = guarded;
  // Goes through the slots of all interfaces, not just the current one. A slot without a
  // connection needs nothing now, since NewConnection reads the flag.
  for (const std::unique_ptr<THostAccess>& access : FAccess)
    if (TDBConnection* connection = access ? access->MadeConnection() : nullptr)
      connection->SetMetadataGuard(guarded ? MetadataGuard() : TMetadataGuard());
}

// The guard holds a pointer to this host, so the host must neither move nor go while a connection
// can still ask. It decides at each request, and changes to FProgramTable and FOwnTempTables
// therefore count at once, without setting the guard again.
TMetadataGuard THostDataBase::MetadataGuard() const {
  return [this](const TMetadataRequest& request) { return MayChangeMetadata(request); };
}

namespace {

// A table name as the program keeps it and as a statement may quote it.
std::string BareName(const std::string& name) {
  return Trim(StringReplace(name, "\"", "", rfReplaceAll));
}

bool SameName(const std::string& a, const std::string& b) {
  const std::string bare = BareName(a);
  // Two empty names do not match. FProgramTable is empty between the program's own operations, and
  // a request that names no table must not pass as one of them.
  return !bare.empty() && SameText(bare, BareName(b));
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// IXP<n>_<m> on KSPOP<n>: the name the program gives a population's index.
bool IsPopulationIndex(const std::string& name, const std::string& table) {
  const std::string index = BareName(name);
  const std::string population = BareName(table);
  const std::size_t underscore = index.rfind('_');
  // A position below 3 would make the subtraction further down wrap round, as with "A_1".
  if (underscore == std::string::npos || underscore < 3 || !StartsText("IXP", index) ||
      !StartsText("KSPOP", population))
    return false;
  // IXP12_3 has its underscore at position 5, so the number is the 2 characters from position 3,
  // "12". It fits KSPOP12 but not KSPOP1, and IXP_3 fails because its number is empty.
  const std::string number = index.substr(3, underscore - 3);
  return AllDigits(number) && AllDigits(index.substr(underscore + 1)) && population.substr(5) == number;
}

} // namespace

bool THostDataBase::MayChangeMetadata(const TMetadataRequest& request) const {
  if (!FMetadataGuarded) return true;
  // True only while AsProgramTable is running an operation on this very table.
  const bool programTable = SameName(request.Table, FProgramTable);
  // Where the engine keeps the session's temporary tables apart (SQLite's
  // temp database, IntDBType 0), a table of any other database is never one
  // of them, whatever its name.
  const bool apart = Interface == dbiBDE && TSQLDialect(IntDBType).HasEngineTempTables() &&
                     !request.Schema.empty() && !SameText(request.Schema, "temp");
  const bool ownTable =
      !apart && std::any_of(FOwnTempTables.begin(), FOwnTempTables.end(),
                            [&request](const std::string& name) { return SameName(request.Table, name); });
  switch (request.Action) {
  case TSchemaAction::Create:
    // Being listed as a temporary table is not enough to create one; the program must have the
    // table in hand.
    if (request.Object == TSchemaObject::Table) return programTable;
    // Indexes are allowed more widely, because statements outside AsProgramTable may add them to
    // temporary tables and population tables.
    if (request.Object == TSchemaObject::Index)
      return programTable || ownTable || IsPopulationIndex(request.Name, request.Table);
    return false;
  case TSchemaAction::Grant:
    return request.Object == TSchemaObject::Table && programTable;
  case TSchemaAction::Drop:
    // An index or a trigger goes with its table.
    if (request.Object == TSchemaObject::View || request.Object == TSchemaObject::Other) return false;
    return programTable || ownTable;
  case TSchemaAction::Alter:
    return request.Object == TSchemaObject::Table && (programTable || ownTable);
  case TSchemaAction::Other:
    // An action without a rule of its own is refused.
    break;
  }
  return false;
}

// The destructor of scope empties the name even when work throws, so the permission ends with the
// operation. It empties the slot and does not restore an earlier name, so calls must not be
// nested: the inner one would end the permission of the outer.
template <typename TWork> auto THostDataBase::AsProgramTable(const std::string& name, TWork work) {
  struct TScope {
    std::string& Slot;
    ~TScope() { Slot.clear(); }
  } scope{FProgramTable};
  FProgramTable = name;
  return work();
}

// Takes the columns as they come, without the RewriteTableDDL step of HostMakeTempTable.
bool THostDataBase::ServeMakeTable(const std::string& name, const std::string& columns) {
  THostAccess& access = Access();
  const bool made = AsProgramTable(name, [&] { return access.MakeTable(name, columns); });
  // Listed also when MakeTable answered false, but not when it threw.
  FOwnTempTables.push_back(name);
  return made;
}

// The name is not added to FOwnTempTables, so unless it is there already the table is open to
// changes only during this call.
bool THostDataBase::ServePrepareTable(const std::string& name, const std::string& columns) {
  THostAccess& access = Access();
  return AsProgramTable(name, [&] { return access.PrepareTable(name, columns); });
}

// Callers run this ahead of their try block. A call on an interface without transactions therefore
// raises, while an error from the database becomes a report and false.
void THostDataBase::CheckTransactionInterface(const char* message) const {
  if (!Access().HasTransactions()) throw EAssertionFailed(message);
}

void THostDataBase::CheckBlobInterface(const char* message) const {
  if (!Access().HasBlobs()) throw EAssertionFailed(message);
}

bool THostDataBase::Connect(const std::string& login, const std::string& password) {
  return Access().Connect(login, password);
}

void THostDataBase::Disconnect() {
  if (THostAccess* access = FindAccess()) access->Disconnect();
}

bool THostDataBase::Connected() const {
  THostAccess* access = FindAccess();
  return access && access->Connected();
}

std::unique_ptr<TDBStatement> THostDataBase::NewQuery(const std::string& sql) {
  return GetConnection().Prepare(sql);
}

// A failure is reported and gives null, which the caller has to test for; NewQuery lets the
// exception through.
std::unique_ptr<TDataSet> THostDataBase::CreateDynamicDataset(const std::string& sql) {
  try {
    return Access().OpenDataset(sql);
  } catch (const std::exception& e) {
    HostReportError(std::string("Dynamic SQL Help Error\r\n") + e.what(), ecDynamicSQLHelp);
    return nullptr;
  }
}

TDBRelationList& THostDataBase::GetDBRelationList() {
  // The refresh either sets FRelationList or throws, so the pointer below is not null.
  if (!FRelationList) RefreshDBRelationList();
  return *FRelationList;
}

void THostDataBase::RefreshDBRelationList() {
  if (FRelationList) {
    // Refreshed in place, so references handed out by GetDBRelationList stay valid.
    FRelationList->Refresh();
    return;
  }
  auto list = std::make_unique<TDBRelationList>(this);
  // A dictionary that could not be read is not kept: the next request reads it again.
  list->Refresh();
  FRelationList = std::move(list);
}

THostServerType THostDataBase::GetServerType() {
  if (FServerType != hstUnknown) return FServerType;
  // An answer of unknown is stored too but does not count as found, so the next call asks again.
  FServerType = Access().ServerType();
  return FServerType;
}

double THostDataBase::GetSQLServerVersion() {
  // A stored value of 1.0 or more is final, including the 1.0 stored when there is no access
  // object.
  if (FSQLServerVersion >= 1.0) return FSQLServerVersion;
  THostAccess* access = FindAccess();
  FSQLServerVersion = access ? access->SQLServerVersion() : 1.0;
  return FSQLServerVersion;
}

std::string THostDataBase::GetMSCatalogPrefix() {
  if (!FCatalogPrefix.empty()) return FCatalogPrefix;
  THostAccess* access = FindAccess();
  const std::string name = access ? access->CatalogName() : std::string();
  // A catalogue named Prac gives "Prac..", to be put before a table name; between the two dots SQL
  // Server fills in the default schema. An empty name is not kept, so the next call asks again.
  if (!name.empty()) FCatalogPrefix = name + "..";
  return FCatalogPrefix;
}

// ---------------------------------------------------------------------------
// Operations

bool THostDataBase::HostExecSQL(const std::string& sql) {
  // No program table is named here, so under the guard a schema change in the statement has only
  // the rules for own temporary tables and population indexes to rely on.
  return Access().ExecSQL(sql);
}

int64_t THostDataBase::HostGetIntegerFromSQL(const std::string& sql) {
  return Access().GetIntegerFromSQL(sql);
}

Variant THostDataBase::HostGetValueFromSQL(const std::string& sql) {
  return Access().GetValueFromSQL(sql);
}

int64_t THostDataBase::GetMaxValue(const std::string& column, const std::string& table) {
  // Both names go into the text unchanged and must already be quoted where the database needs it.
  // Over no rows MAX is null, and the result is what GetIntegerFromSQL makes of that.
  return HostGetIntegerFromSQL("select MAX(" + column + ") from " + table);
}

bool THostDataBase::HostTestSQL(const std::string& sql) {
  // Host-user lists are made by the program, not the database: nothing to test.
  if (UpperCase(sql).find("HOSTUSERS(") != std::string::npos) return true;
  return Access().TestSQL(sql);
}

bool THostDataBase::HostTableExists(const std::string& name) {
  return Access().TableExists(name);
}

bool THostDataBase::HostDropTable(const std::string& name) {
  THostAccess& access = Access();
  try {
    return AsProgramTable(name, [&] { return access.DropTable(name); });
  } catch (const std::exception& e) {
    // A table that was not there counts as dropped. This is told from the wording of the error.
    if (IsMissingTableMessage(e.what())) return true;
    HostReportError(std::string("HostDropTable Error\r\n") + e.what(), ecHostWrite);
    return false;
  }
}

// Reports nothing and gives no result: an exception goes on to the caller, also one for a missing
// table.
void THostDataBase::HostDropTableNow(const std::string& name) {
  AsProgramTable(name, [&] { Access().DropTableNow(name); });
}

bool THostDataBase::HostMakeTable(const std::string& name, const std::string& ddl) {
  THostAccess& access = Access();
  // The text is fitted to the access object's own dialect before the table is made.
  return AsProgramTable(name, [&] { return access.MakeTable(name, RewriteTableDDL(access.Dialect(), ddl)); });
}

bool THostDataBase::HostMakeTempTable(const std::string& name, const std::string& ddl) {
  THostAccess& access = Access();
  const bool made = AsProgramTable(
      name, [&] { return access.MakeTempTable(name, RewriteTableDDL(access.Dialect(), ddl)); });
  // Lets later statements alter, index or drop the table under the guard once this call is over.
  // An exception from MakeTempTable leaves the name off the list.
  FOwnTempTables.push_back(name);
  return made;
}

// The form of the columns depends on the server found by GetServerType, not on the access object's
// dialect as in HostMakeTable.
bool THostDataBase::HostPrepareTable(const std::string& name, const std::string& ddl) {
  THostAccess& access = Access();
  // SQL Server definitions are checked as they will be created (an existing
  // "datetime" stays as it is).
  const std::string columns = GetServerType() == hstSQLServer
                                  ? RewriteTableDDL(TSQLDialect::SQLServer(), ddl)
                                  : StringReplace(ddl, " datetime", " date", rfReplaceAll | rfIgnoreCase);
  return AsProgramTable(name, [&] { return access.PrepareTable(name, columns); });
}

bool THostDataBase::HostBeginTransaction() {
  CheckTransactionInterface("Host DB Interface not Interbase or ADO");
  bool result = false;
  try {
    result = Access().BeginTransaction();
  } catch (const std::exception& e) {
    HostReportError(std::string("HostBeginTransaction Error\r\n") + e.what(), ecHostBeginTransaction);
    result = false;
  }
  // Set from the outcome, so a start that failed or was refused leaves the flag false.
  InTransaction = result;
  return result;
}

bool THostDataBase::HostCommitTransaction() {
  CheckTransactionInterface("Host DB Interface is not Interbase or ADO");
  // Dropped before the attempt, so it is false even after a failed commit. HostRollbackTransaction
  // does not look at the flag and can still be called then.
  InTransaction = false;
  try {
    return Access().CommitTransaction();
  } catch (const std::exception& e) {
    HostReportError(std::string("HostCommitTransaction Error\r\n") + e.what(), ecHostCommit);
    return false;
  }
}

bool THostDataBase::HostRollbackTransaction() {
  CheckTransactionInterface("Host DB Interface not Interbase or ADO");
  InTransaction = false;
  try {
    return Access().RollbackTransaction();
  } catch (const std::exception& e) {
    HostReportError(std::string("HostRollbackTransaction Error\r\n") + e.what(), ecHostRollback);
    return false;
  }
}

// The value comes back in text; a database error comes as an exception, since there is no result
// to test.
void THostDataBase::HostReadTextBlob(const std::string& table, const std::string& keyColumn,
                                     const std::string& keyValue, const std::string& blobColumn,
                                     std::string& text) {
  CheckBlobInterface("Host DB Interface is not ADOor remote");
  Access().ReadTextBlob(table, keyColumn, keyValue, blobColumn, text);
}

bool THostDataBase::HostReadTextBlobToFile(const std::string& table, const std::string& keyColumn,
                                           const std::string& keyValue, const std::string& blobColumn,
                                           const std::string& fileName) {
  CheckBlobInterface("Host DB Interface is not ADO or remote");
  return Access().ReadTextBlobToFile(table, keyColumn, keyValue, blobColumn, fileName);
}

bool THostDataBase::HostReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                                             const std::string& keyValue, const std::string& blobColumn,
                                             const std::string& fileName) {
  CheckBlobInterface("Host DB Interface is not ADO or remote");
  return Access().ReadBinaryBlobToFile(table, keyColumn, keyValue, blobColumn, fileName);
}

bool THostDataBase::HostWriteTextBlob(const std::string& table, const std::string& keyColumn,
                                      const std::string& keyValue, const std::string& blobColumn,
                                      const std::string& text) {
  CheckBlobInterface("Host DB Interface is not ADO or Remote");
  // Among the blob operations only this one turns a database error into a report and false; the
  // others let the exception through.
  try {
    return Access().WriteTextBlob(table, keyColumn, keyValue, blobColumn, text);
  } catch (const std::exception& e) {
    HostReportError(std::string("HostWriteTextBlob Error\r\n") + e.what(), ecHostWrite);
    return false;
  }
}

bool THostDataBase::HostWriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                                              const std::string& keyValue, const std::string& blobColumn,
                                              const std::string& fileName) {
  CheckBlobInterface("Host DB Interface is not ADO or Remote");
  return Access().WriteTextBlobFromFile(table, keyColumn, keyValue, blobColumn, fileName);
}

bool THostDataBase::HostWriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                                                const std::string& keyValue, const std::string& blobColumn,
                                                const std::string& fileName) {
  CheckBlobInterface("Host DB Interface is not ADO or remote");
  return Access().WriteBinaryBlobFromFile(table, keyColumn, keyValue, blobColumn, fileName);
}

// This mark and the two comment marks come from the access object, so an unknown interface raises
// here and gives no default.
std::string THostDataBase::GetStatementTerminator() const {
  return Access().StatementTerminator();
}

std::string THostDataBase::GetCommentStart() const {
  return Access().CommentStart();
}

std::string THostDataBase::GetCommentEnd() const {
  return Access().CommentEnd();
}

// ---------------------------------------------------------------------------
// Host-system codes and the host list

std::string HostSystemDisplayName(const std::string& code) {
  struct TCodeName {
    const char* Code;
    const char* Name;
  };
  static constexpr TCodeName kNames[] = {
      {"999TXPREMINT", "Torex Premiere"},   {"999TXPREMINF", "Torex Premiere UNIX"},
      {"999TXPCCMAN", "Torex PCC Manager"}, {"999KSMERELN", "Kestrin Mereline"},
      {"999KSAPPS", "999KSAPPS"},           {"999txs6000", "Torex System 6000"},
      {"999TXSYNERGY", "Torex Synergy"},    {"999IPSVISION", "IPS Vision"},
  };
  // Compared without regard to case: 999TXS6000 finds the entry written 999txs6000. An empty code
  // matches none and gets the general name.
  for (const TCodeName& entry : kNames)
    if (SameText(code, entry.Code)) return entry.Name;
  return "Unknown system";
}

THostDatabaseList::~THostDatabaseList() {
  Clear();
}

// The list takes ownership. A null must not be added, because the searches use each item without a
// test.
void THostDatabaseList::Add(std::unique_ptr<THostDataBase> host) {
  FItems.push_back(std::move(host));
}

// The vector holds pointers, so the reference stays valid while the list grows and ends when the
// host is removed.
THostDataBase& THostDatabaseList::AddNew() {
  FItems.push_back(std::make_unique<THostDataBase>());
  return *FItems.back();
}

void THostDatabaseList::Clear() {
  Truncate(0);
}

// Removes from the back, the last added first. Truncate(1) leaves the primary host alone, and a
// negative index counts as 0.
void THostDatabaseList::Truncate(int index) {
  while (static_cast<int>(FItems.size()) > std::max(index, 0))
    FItems.pop_back();
}

THostDataBase& THostDatabaseList::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) throw Exception("List index out of bounds (" + IntToStr(index) + ")");
  return *FItems[index];
}

// Looks for the object itself, not for an equal name; the -1 for a stranger would make GetItem
// raise.
int THostDatabaseList::IndexOf(const THostDataBase* host) const {
  for (int i = 0; i < GetCount(); ++i)
    if (FItems[i].get() == host) return i;
  return -1;
}

void THostDatabaseList::WarnNotConfigured(const std::string& code) const {
  // An empty code is no mistake in the configuration, and the primary host is used without a
  // warning.
  if (code.empty()) return;
  {
    std::lock_guard<std::mutex> lock(FWarnedLock);
    // insert reports whether the code was new, so a missing one is logged once for this list.
    // Names and storage codes share the set, and the lock is released before the log is written.
    if (!FWarned.insert(code).second) return;
  }
  KestrinLog().Log("Host database not configured, the primary host is used", lmGeneral, llWarning, code);
}

// Compared exactly, case included, and of several hosts with the same name the first wins. The
// fallback needs at least one host: on an empty list GetItem raises.
THostDataBase& THostDatabaseList::FindByName(const std::string& name) const {
  for (const auto& host : FItems)
    if (host->DBName == name) return *host;
  WarnNotConfigured(name);
  return GetItem(0);
}

// Differences in case count here, unlike in HostSystemDisplayName, so a code can have a display
// name and still miss its host.
THostDataBase& THostDatabaseList::FindByStorageName(const std::string& code) const {
  for (const auto& host : FItems)
    if (host->DBStorageName == code) return *host;
  WarnNotConfigured(code);
  return GetItem(0);
}

void THostDatabaseList::RefreshDataDictionaries() {
  for (const auto& host : FItems) {
    // The try lies inside the loop, so one host that cannot be read does not keep the rest from
    // being refreshed.
    try {
      // A handler replaces the normal refresh and does not run in addition to it.
      if (OnRefreshDataDictionary)
        OnRefreshDataDictionary(*host);
      else
        host->RefreshDBRelationList();
    } catch (const std::exception& e) {
      HostReportError(e.what(), ecTableNames);
    }
  }
}

THostDatabaseList& HostDBList(TQuorinParams& params) {
  if (THostDatabaseList* list = params.Slots.Find<THostDatabaseList>()) return *list;
  auto list = std::make_unique<THostDatabaseList>();
  // The list starts with the primary host and its section name, so HostDB works before settings
  // have been read.
  list->AddNew().SectionName = "HostDB";
  return params.Slots.Set(std::move(list));
}

THostDataBase& HostDB(TQuorinParams& params) {
  return HostDBList(params).GetItem(0);
}

void InstallHostDatabaseReader(TQuorinParams& params) {
  params.Services.ReadHostDatabases = [](TQuorinParams& session, const std::string& iniPath, int dbCount) {
    THostDatabaseList& list = HostDBList(session);
    auto read = [&iniPath](THostDataBase& host) {
      std::string errorText;
      int errorCode = 0;
      // A failed read is logged and the loop goes on. The host stays in the list, which keeps the
      // positions in step with the section numbers.
      if (!host.ReadParams(iniPath, errorText, errorCode)) KestrinLog().Log(errorText, errorCode, llError);
    };
    read(list.GetItem(0));
    // The primary host is read again in place, while the others are destroyed and made anew, which
    // ends references to them. With dbCount 3 the sections are HostDB, HostDB1 and HostDB2; with 1
    // or less only HostDB is left.
    list.Truncate(1);
    for (int n = 1; n < dbCount; ++n) {
      THostDataBase& host = list.AddNew();
      host.SectionName = "HostDB" + IntToStr(n);
      read(host);
    }
  };
}
