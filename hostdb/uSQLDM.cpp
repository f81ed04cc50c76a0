/*
 * Keeps the one program-wide object that holds the connection to the program database and the
 * services built on it: login, PARAMS settings, stored files, error reports, ciphers and the zip
 * store. The constructor registers the object in a global pointer, and InstallSessionServices then
 * hands its methods to the session as hooks, which Login checks for before it does anything. Login
 * opens the program database, then the host databases, and the query and settings methods work
 * over the connection it leaves open. Many values are read on first use and kept in members.
 * DisconnectAll and the destructor undo this in a fixed order, because kept queries and the
 * session register depend on the connection.
 */
#include "hostdb/uSQLDM.h"

#include <filesystem>

#include "foundation/ksAppPaths.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksGUID.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSessionRegister.h"
#include "hostdb/uTableCats.h"
#include "hostdb/uTempTables.h"
#include "platform/crypto/ksCiphers.h"
#include "platform/crypto/ksRSAKeyPair.h"
#include "platform/db/ksDataSet.h"
#include "platform/db/ksFirebirdDriver.h"
#include "platform/hostif/uHostSystemInterface.h"
#include "platform/xlsx/ksXlsxWriter.h"
#include "platform/zip/ksZipStore.h"

namespace fs = std::filesystem;

// Does not own the object: the constructor sets it as its last step and the destructor clears it,
// so a constructor that raises never leaves it pointing at a half-built module.
TDataModuleSQL* DataModuleSQL = nullptr;

// For callers that cannot work without the module: they get an exception with a fixed message
// instead of a null pointer.
TDataModuleSQL& RequiredDataModuleSQL() {
  if (!DataModuleSQL) throw Exception(NoDataModuleMessage);
  return *DataModuleSQL;
}

// Works at any time in the program's life: with a data module the report goes through its log and
// error sink, without one it goes to the log alone.
void ReportProgramError(const std::string& message, int code) {
  if (DataModuleSQL) {
    DataModuleSQL->ReportError(message, code);
    return;
  }
  try {
    KestrinLog().Log(message, code, llError);
  } catch (...) {
    // A report never raises.
  }
}

namespace {

const char* const CRLF = "\r\n";

// The session's host databases when the session has read them; none before
// the session exists or after it is gone (the data module outlives it).
THostDatabaseList* SessionHosts() {
  return QuorinParams ? QuorinParams->Slots.Find<THostDatabaseList>() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Report-event handler

void TLogReportEventHandler::QueryRun(const std::string& orgCode, const std::string& queryGUID,
                                      const std::string& outputPath) {
  KestrinLog().Log("Report event: query run", lmGeneral, llInformation,
                   orgCode + " " + queryGUID + " " + outputPath);
}

void TLogReportEventHandler::ConfigureDataExtraction(const std::string& orgCode,
                                                     const std::string& userFullName) {
  KestrinLog().Log("Report event: configure data extraction", lmGeneral, llInformation,
                   orgCode + " " + userFullName);
}

// Answers false after logging, so an installation without a handler of its own is told that
// nothing waits for authorisation.
void TLogReportEventHandler::ReportsAwaitingAuthorisation(const std::string& orgCode, Variant& awaiting) {
  KestrinLog().Log("Report event: reports awaiting authorisation", lmGeneral, llInformation, orgCode);
  awaiting = false;
}

// ---------------------------------------------------------------------------
// Creation and destruction

TDataModuleSQL::TDataModuleSQL(std::shared_ptr<IErrorSink> errorSink) : FErrorSink(std::move(errorSink)) {
  // Checked before anything is created, so a second object fails without touching the key files or
  // the pointer to the first one.
  if (DataModuleSQL) throw Exception("Attempt to create duplicate DataModuleSQL object");
  FProgramDatabase = std::make_unique<THostDataBase>();
  FProgramDatabase->DBName = "Quorin Database";
  FProgramDatabase->SectionName = "SQLDB";
  // Made once per object and handed to the session register at login, so repeated logins through
  // the same module use the same id.
  SessionID = CreateGUIDString();
  FSessionRegister = std::make_unique<TSessionRegister>();
  FKeyPair = std::make_unique<TRSAKeyPair>();
  FIdentifierCipher = std::make_unique<TRijndaelCipher>();
  LoadKeyPair();
  // A missing passphrase does not stop the start-up. FSeedCipher stays null, and SetIdentifierKey
  // raises when somebody needs it.
  const std::string passphrase = InstallSetting(IdentifierPassphraseSetting);
  if (passphrase.empty())
    FLogging.Log("No identifier passphrase is set for this installation: identifiers cannot be encrypted",
                 lmGeneral, llWarning);
  else
    FSeedCipher = std::make_unique<TTripleDESCipher>(passphrase);
  DataModuleSQL = this;
}

// The global pointer is cleared last, so errors reported while the databases disconnect still
// reach this object. The exception of a failed disconnect is caught here because one leaving a
// destructor would end the program.
TDataModuleSQL::~TDataModuleSQL() {
  FReportEventHandler.reset();
  try {
    DisconnectAll();
  } catch (const std::exception& e) {
    FLogging.Log("Disconnecting the databases failed", lmGeneral, llWarning, e.what());
  }
  if (DataModuleSQL == this) DataModuleSQL = nullptr;
}

// The hooks capture this module and the token's action captures params by reference, so both must
// outlive the returned token. The earlier services are copied into the action when it is
// registered, before any hook below is set.
THooksToken TDataModuleSQL::InstallSessionServices(TQuorinParams& params) {
  THooksToken token;
  // Everything installed here goes with the token, and with it the host
  // interface object that only these hooks release (logging out first).
  token.OnRemove([&params, saved = params.Services] {
    // The release must come before the old services are put back, since restoring them replaces
    // the very hook that does the releasing.
    if (params.Services.ReleaseHostInterface) params.Services.ReleaseHostInterface(params);
    params.Services = saved;
  });
  // The host list is the session's first object, so that it is freed last.
  HostDBList(params);
  SetHostInterfaceServices(params);
  InstallHostDatabaseReader(params);
  InstallHostLoginServices(params);
  TQuorinParamsServices& services = params.Services;
  // The local string starts empty and RSAEncrypt leaves it alone when no key pair is loaded or the
  // encryption fails, so the session receives an empty string in those cases and no exception. The
  // decrypting hook behaves the same way.
  services.RSAEncrypt = [this](const std::string& text) {
    std::string result;
    RSAEncrypt(text, result);
    return result;
  };
  services.RSADecrypt = [this](const std::string& text) {
    std::string result;
    RSADecrypt(text, result);
    return result;
  };
  services.ReadParamString = [this](const std::string& section, const std::string& valueName,
                                    const std::string& def) {
    std::string value;
    ReadParamString(section, valueName, def, value);
    return value;
  };
  services.WriteParamString = [this](const std::string& section, const std::string& valueName,
                                     const std::string& value) {
    WriteParamString(section, valueName, value);
  };
  services.ReadParamSections = [this] { return ReadParamSections(); };
  services.ReportError = [this](const std::string& message, int code) { ReportError(message, code); };
  // The session arrives as an argument here, so these hooks answer for the session that calls them
  // and need nothing from this module.
  services.GetHostDBType = [](TQuorinParams& session) { return HostDB(session).DBStorageName; };
  services.GetHostDBVersion = [](TQuorinParams& session) { return HostDB(session).Version; };
  services.CountTempTables = [](TQuorinParams&) { return TTempTableList().CountAll(); };
  services.DropAllTempTables = [](TQuorinParams&, std::string& errors) { TTempTableList().DropAll(errors); };
  services.PurgeTempTables = [](TQuorinParams&) { TTempTableList().Purge(); };
  return token;
}

// The pair of "001.cfg" and "002.cfg" in the program folder. Files of an older
// kind of key (or damaged ones) are not used: a new pair replaces them, and
// whatever was encrypted with the old pair has to be entered again.
void TDataModuleSQL::LoadKeyPair() {
  // Three cases follow: two files that load are used as they are; one file alone, or two that do
  // not load, are logged and replaced; no files at all means a first start, and a pair is made
  // without an error in the log.
  const std::string folder = GetExeDir();
  const bool publicExists = fs::exists(folder + TRSAKeyPair::PublicKeyFileName);
  const bool privateExists = fs::exists(folder + TRSAKeyPair::PrivateKeyFileName);
  if (publicExists && privateExists && FKeyPair->LoadKeys(folder)) return;
  if (publicExists || privateExists)
    FLogging.Log("The key pair files are not a usable RSA-2048 key pair and are replaced by a new pair",
                 lmGeneral, llError,
                 folder + TRSAKeyPair::PublicKeyFileName + ", " + folder + TRSAKeyPair::PrivateKeyFileName);
  try {
    FKeyPair->GenerateKeyPair();
    FKeyPair->StoreKeys(folder);
  } catch (const std::exception& e) {
    // A pair that is not stored would leave what it encrypts unreadable after
    // the next start, so none is used.
    FKeyPair = std::make_unique<TRSAKeyPair>();
    FLogging.Log("The key pair could not be stored", lmGeneral, llError, e.what());
  }
}

// ---------------------------------------------------------------------------
// Login sequence

namespace {

const char* BoolText(bool value) {
  return value ? "True" : "False";
}

// True when connecting the program database with the user's own credentials
// made a server check them.
bool ServerCheckedCredentials(const THostDataBase& database) {
  return database.Access().ServerChecksCredentials();
}

// The session's hooks that the login sequence relies on: the start-up
// installs them once (InstallSessionServices).
void CheckLoginServices(const TQuorinParams& params) {
  const TQuorinParamsServices& services = params.Services;
  if (!services.CreateHostInterface || !services.ReleaseHostInterface || !services.ReadHostDatabases ||
      !services.GetHostIDString || !services.ReportError)
    throw Exception("The session's services are not installed: the program's start-up installs them "
                    "before the login");
}

} // namespace

// Runs the login as a chain in which each step starts only while result is still true: INI file,
// local parameters, program database, files kept in the database, host databases, the program's
// own check, and the maintenance check. The failing step supplies message and code, which are
// logged at the end. Exceptions are turned into a false result, except those of the first two
// calls, which concern a start-up that was not completed, and those raised after the login has
// succeeded.
bool TDataModuleSQL::Login(const std::string& dataName, const std::string& loginName,
                           const std::string& password, std::string& message, int& code) {
  TQuorinParams& params = RequiredQuorinParams();
  CheckLoginServices(params);
  // Removes the refusal left by an earlier attempt, so that what is found there afterwards belongs
  // to this login.
  params.HostLoginRefusal.clear();
  bool result = false;
  try {
    // Stays empty when the data name is refused, and the test below treats an empty path like a
    // missing file, so both end with lcParameterFileMissing.
    std::string iniPath;
    try {
      SetDataName(dataName);
      iniPath = params.GetHostINIPath();
    } catch (const std::exception& e) {
      // A data name that cannot name an INI file names none that exists.
      Log("Data name refused", lmLoginStep, llTrace, e.what());
    }
    LoginName = loginName;
    Password = password;
    Log("Checking for inifile", lmLoginStep, llTrace, iniPath);
    // With an error code passed in, is_regular_file returns false for a path it cannot examine
    // instead of throwing, and the user gets the missing-file message.
    std::error_code ec;
    if (iniPath.empty() || !fs::is_regular_file(iniPath, ec)) {
      message = "INI file missing for " + dataName;
      code = lcParameterFileMissing;
    } else {
      result = params.ReadLocalParams(message, code);
      Log("Result of ReadLocal Params", lmLoginStep, llTrace, BoolText(result));
      if (result) {
        result = FProgramDatabase->ReadParams(iniPath, message, code);
        Log("Result of DB Read Params", lmLoginStep, llTrace, BoolText(result));
      }
      // Records whether a server has checked the user's own password. It is used only at the end,
      // for sessions that connect to no host.
      bool serverChecked = false;
      if (result) {
        try {
          // In this mode the program database is opened with the configured account, not the
          // user's, so a successful connection says nothing about the user's password and
          // serverChecked stays false.
          if (params.KestrinISC4) {
            result = FProgramDatabase->Connect(params.IBLogin, params.IBPassword);
          } else {
            result = FProgramDatabase->Connect(loginName, password);
            serverChecked = result && ServerCheckedCredentials(*FProgramDatabase);
          }
          Log("Result of SQLDB Login", lmLoginStep, llTrace, BoolText(result));
        } catch (const std::exception& e) {
          message = std::string("Quorin database login failed") + CRLF + e.what();
          code = lcProgramDBLoginFailed;
          result = false;
        }
      }
      // Has to follow the connection above, because what it reads comes from the program database.
      if (result && params.StoreFilesInDB) {
        result = params.ReadFromDB(message, code);
        Log("Result of ReadFromDB", lmLoginStep, llTrace, BoolText(result));
      }
      if (result && !params.NoHostConnect) {
        // Every host must accept the user: the loop ends at the first that does not, and its name
        // goes into the message. A host that returns false without raising leaves the brackets
        // empty, as in "Host database login failed for Main[]".
        THostDatabaseList& hosts = HostDBList(params);
        for (int i = 0; i < hosts.GetCount() && result; ++i) {
          THostDataBase& host = hosts.GetItem(i);
          std::string error;
          bool connected = false;
          try {
            connected = host.Connect(loginName, password);
          } catch (const std::exception& e) {
            error = e.what();
          }
          if (!connected) {
            message = "Host database login failed for " + host.DBName + "[" + error + "]";
            code = lcHostDBLoginFailed;
            result = false;
          }
        }
      }
      Log("Result of Host DB Login", lmLoginStep, llTrace, BoolText(result));
      if (result) {
        // Comes after the host connections, so with hosts in use the program's own check is made
        // only for a user whom all of them have accepted.
        result = CheckLoginAndPassword(params, loginName, password, message, code);
        Log("Result of Quorin CheckLoginAndPassword", lmLoginStep, llTrace, BoolText(result));
      }
      // Without host connections no host has vouched for the user, so this further check decides,
      // and it is told whether the program database's server checked the password.
      if (result && params.NoHostConnect)
        result = CheckMaintenanceSession(params, serverChecked, message, code);
    }
  } catch (const std::exception& e) {
    message = e.what();
    result = false;
  }
  if (result) {
    // From here on the login counts as successful. The register is started with the same account
    // that opened the program database, the configured one or the user's, and the clean-up runs
    // after this session has been registered.
    params.WritePersistedLogin();
    FSessionRegister->Start(*FProgramDatabase, SessionID, params.KestrinISC4 ? params.IBLogin : loginName,
                            params.KestrinISC4 ? params.IBPassword : password);
    PurgeAtLogin();
  } else {
    Log(message, code, llError);
  }
  return result;
}

// Clears what ended sessions left behind. The two parts have separate try blocks, so a failure in
// the first does not keep the second from running, and neither failure affects the login: both are
// only logged as warnings.
void TDataModuleSQL::PurgeAtLogin() {
  if (!Connected()) return;
  try {
    if (QuorinParams) QuorinParams->PurgeTempTables();
    if (Services.DropEndedSessionPopulations) Services.DropEndedSessionPopulations(*this);
  } catch (const std::exception& e) {
    Log("Error purging what ended sessions left", ecTempTableRegister, llWarning, e.what());
  }
  try {
    FSessionRegister->RemoveEndedSessionLocks();
  } catch (const std::exception& e) {
    Log("Error removing the query locks of ended sessions", ecTempTableRegister, llWarning, e.what());
  }
}

// ---------------------------------------------------------------------------
// Program database

THostDataBase& TDataModuleSQL::ProgramDatabase() {
  return *FProgramDatabase;
}

bool TDataModuleSQL::Connected() {
  return FProgramDatabase->Connected();
}

// The caller owns the query, which refers to the program database of this module and so must be
// gone before the module is.
std::unique_ptr<TKsQuery> TDataModuleSQL::NewQuery() {
  return std::make_unique<TKsQuery>(*FProgramDatabase);
}

// Binds the values by position, the first value to parameter 0, and returns the query prepared
// this far but neither opened nor executed.
std::unique_ptr<TKsQuery> TDataModuleSQL::NewQuery(const std::vector<std::string>& sql,
                                                   const std::vector<Variant>& values) {
  auto query = NewQuery();
  query->GetSQL() = sql;
  for (std::size_t i = 0; i < values.size(); ++i)
    query->Params().SetParamValue(static_cast<int>(i), values[i]);
  return query;
}

// Gives up all kept queries once another Firebird call has been abandoned. FirebirdCallsLeft is a
// running count: if it was 2 at the last look and is 3 now, the map is emptied and 3 is
// remembered; while it stays 3 the method returns at once.
void TDataModuleSQL::LeaveKeptQueriesOfLeftCalls() {
  const unsigned left = FirebirdCallsLeft();
  if (left == FKeptLeftCount) return;
  FKeptLeftCount = left;
  // The queries are released without being destroyed, on purpose: the abandoned call may still be
  // working with one of them, and there is no telling which. The memory is given up for that, and
  // the clear below removes only null pointers.
  for (auto& [sql, query] : FKeptQueries)
    (void)query.release();
  FKeptQueries.clear();
}

// Returns a query that is reused for every call with the same SQL text, so only the first call
// builds it. The module keeps ownership: do not delete the result, and do not hold it across
// another call with the same text, which binds new values to the same object, or across
// DisconnectAll, which destroys it.
TKsQuery& TDataModuleSQL::KeptQuery(const std::vector<std::string>& sql, const std::vector<Variant>& values) {
  // The work of a thread whose call was left shares nothing with the work
  // that goes on.
  if (FirebirdCallLeftOnThisThread())
    throw EDatabaseError("The work was left waiting for a database server that does not answer", 0, "08006");
  LeaveKeptQueriesOfLeftCalls();
  // The joined lines are the key, so a difference in spacing or case makes a separate query. The
  // lookup adds an empty entry for a new text, which the next block fills.
  std::unique_ptr<TKsQuery>& kept = FKeptQueries[JoinLines(sql)];
  if (!kept) {
    kept = NewQuery();
    kept->GetSQL() = sql;
  }
  for (std::size_t i = 0; i < values.size(); ++i)
    kept->Params().SetParamValue(static_cast<int>(i), values[i]);
  return *kept;
}

// Inserts one row and returns its key in the way each server allows. With "INSERT INTO T (A)",
// "VALUES (5)" and "ID", SQL Server runs INSERT INTO T (A) OUTPUT INSERTED.ID VALUES (5); SQLite
// runs the plain insert and then asks for the row id; other kinds run INSERT INTO T (A) VALUES (5)
// RETURNING ID.
int64_t TDataModuleSQL::InsertReturningKey(const std::string& insertHead, const std::string& valuesClause,
                                           const std::string& keyField, const std::vector<Variant>& values) {
  const TODBCServerKind kind = ProgramDatabase().Access().ServerKind();
  std::vector<std::string> sql = {insertHead};
  // SQL Server accepts the OUTPUT clause only between the column list and VALUES, which is why
  // callers pass the statement in two pieces.
  if (kind == TODBCServerKind::SQLServer) sql.push_back("OUTPUT INSERTED." + keyField);
  sql.push_back(valuesClause);
  std::unique_ptr<TKsQuery> key;
  // last_insert_rowid belongs to the connection and reports its latest insert, so no other insert
  // may come between these two statements. It equals the key column only where that column is the
  // table's integer primary key, as SQLite then uses it as the row id.
  if (kind == TODBCServerKind::SQLite) {
    auto insert = NewQuery(sql, values);
    insert->ExecSQLNoTransaction();
    insert->Close();
    key = NewQuery({"SELECT last_insert_rowid()"}, {});
  } else {
    if (kind != TODBCServerKind::SQLServer) sql.push_back("RETURNING " + keyField);
    key = NewQuery(sql, values);
  }
  // Except on SQLite, this is the moment the row is inserted: the insert itself returns the key as
  // a result set, so it is opened like a select and must not be executed separately as well.
  key->Open();
  if (key->Eof()) throw Exception("The new row gave no " + keyField + ": " + insertHead);
  const int64_t result = key->GetDataset().FieldValue(0).AsInteger();
  key->Close();
  return result;
}

bool TDataModuleSQL::ExecSQL(const std::string& sql) {
  return FProgramDatabase->HostExecSQL(sql);
}

int64_t TDataModuleSQL::GetIntegerFromSQL(const std::string& sql) {
  return FProgramDatabase->HostGetIntegerFromSQL(sql);
}

void TDataModuleSQL::GetValueFromSQL(const std::string& sql, Variant& value) {
  value = FProgramDatabase->HostGetValueFromSQL(sql);
}

bool TDataModuleSQL::TableExists(const std::string& name) {
  return FProgramDatabase->HostTableExists(name);
}

void TDataModuleSQL::LoadSQLHelpCategories() {
  try {
    std::unique_ptr<TKsQuery> query = NewQuery();
    query->GetSQL() = {"select distinct CATEGORY from KSSQLHELP", "ORDER BY CATEGORY"};
    query->Open();
    // Collected in a local list and moved into the member only after the last row, so a read that
    // fails halfway leaves the earlier categories in place.
    std::vector<std::string> categories;
    for (; !query->Eof(); query->Next())
      categories.push_back(VarToStr(query->GetDataset().FieldValue(0)));
    query->Close();
    FSQLHelpCategories = std::move(categories);
  } catch (const std::exception& e) {
    ReportError(std::string("Error reading SQL Help categories, Error: ") + e.what(), ecSQLHelpCategories);
  }
}

int64_t TDataModuleSQL::GetTableCategoryID(const std::string& tableName) {
  return GetIntegerFromSQL("SELECT CATEGORYID FROM KSTABLES WHERE TABLENAME = " +
                           QuoteSQLStringOrNull(tableName));
}

// Loads the list on the first call and keeps it in Slots. Later calls return that same object
// without reading the database again, so the reference stays usable for as long as the slot keeps
// the list.
TTableCatList& TDataModuleSQL::GetTableCategories() {
  if (TTableCatList* list = Slots.Find<TTableCatList>()) return *list;
  TTableCatList& list = Slots.Set(std::make_unique<TTableCatList>());
  list.LoadFromDB();
  return list;
}

bool TDataModuleSQL::QueryCategoryExists(const std::string& name) {
  return GetIntegerFromSQL("select count(*) from KSSQLCATEGORIES where CATEGORYNAME = " +
                           QuoteSQLStringOrNull(name)) > 0;
}

bool TDataModuleSQL::DeleteOrphanedQueries() {
  return DeleteOrphanedQueriesCounted() > 0;
}

std::vector<TOrphanedQuery> TDataModuleSQL::FindOrphanedQueries() {
  return Services.FindMissingQueries ? Services.FindMissingQueries(*this) : std::vector<TOrphanedQuery>();
}

// Passes both pointers on unexamined to the installed hook and returns the number removed, which
// is 0 when there is no hook. The query tree is rebuilt in either case, even if nothing was
// removed.
int TDataModuleSQL::DeleteOrphanedQueriesCounted(const std::vector<int>* only,
                                                 std::vector<std::string>* kept) {
  const int removed = Services.RemoveMissingQueries ? Services.RemoveMissingQueries(*this, only, kept) : 0;
  Services.BuildQueryTree();
  return removed;
}

// The dictionaries are refreshed before the tree is reset, so a tree filled afterwards shows the
// new contents. Without a session only the tree is reset.
void TDataModuleSQL::RefreshDataDictionaries() {
  if (THostDatabaseList* hosts = SessionHosts()) hosts->RefreshDataDictionaries();
  Services.ResetDatabaseTree();
}

// The order matters. Queries of abandoned calls are let go first so that the clear does not
// destroy them, the remaining kept queries are destroyed while their connection is still open, and
// the register ends its row over that connection before it is closed. A failure there is only
// logged, so the databases are disconnected all the same.
void TDataModuleSQL::DisconnectAll() {
  LeaveKeptQueriesOfLeftCalls();
  FKeptQueries.clear();
  try {
    FSessionRegister->Stop();
  } catch (const std::exception& e) {
    Log("Ending the session's register row failed", ecTempTableRegister, llWarning, e.what());
  }
  FProgramDatabase->Disconnect();
  if (THostDatabaseList* hosts = SessionHosts())
    for (int i = 0; i < hosts->GetCount(); ++i)
      hosts->GetItem(i).Disconnect();
}

void TDataModuleSQL::PurgePopulations() {
  if (Connected() && Services.DropSessionPopulations) Services.DropSessionPopulations(*this);
}

// Takes a new number from the database procedure GET_TTNO and builds the name from it: 42 gives
// "KSTT42". Only the name is made here; creating the table is left to the caller.
std::string TDataModuleSQL::NewTempTableName() {
  std::unique_ptr<TKsQuery> query = NewQuery();
  if (FProgramDatabase->Access().Dialect().IsSQLServer()) {
    // On SQL Server the procedure returns the number through an output parameter, so the batch
    // ends with a select that turns it into a row. Elsewhere the procedure is selected from
    // directly, and both ways are read alike below.
    query->GetSQL() = {"DECLARE @ttno INT", "EXECUTE GET_TTNO @ttno OUTPUT", "select TTNO = @ttno"};
    query->SetUniDirectional(false);
  } else {
    query->GetSQL() = {"select TTNO from GET_TTNO"};
  }
  query->Open();
  // Zero stands for failure: an empty result, a null and a returned 0 all leave it at 0 and raise
  // below, so a name "KSTT0" is never given out.
  int64_t number = 0;
  if (!query->Eof()) {
    const Variant& value = query->GetDataset().FieldValue(0);
    if (!value.IsNull()) number = value.AsInteger();
  }
  query->Close();
  if (number == 0) throw Exception("GET_TTNO procedure failed to return a new table id");
  return "KSTT" + IntToStr(number);
}

// ---------------------------------------------------------------------------
// Field look-up

int TDataModuleSQL::FindField(const std::string& name, const TDataSet& dataSet) {
  // The data set's own names come first. Only when they have no match is the first host database
  // asked, through its access object, to find a column that came back without a name; the other
  // hosts are not consulted. A miss in both places raises, so callers always get a usable index.
  int index = dataSet.FindField(name);
  if (index < 0)
    if (THostDatabaseList* hosts = SessionHosts())
      if (hosts->GetCount() > 0)
        if (THostAccess* access = hosts->GetItem(0).FindAccess())
          index = access->FindUnnamedField(name, dataSet);
  if (index < 0) throw EKsFindField("Cannot find field : " + name);
  return index;
}

// Takes the kind of host interface from the caller instead of the session's first host, so it
// needs no session. Unlike FindField it does not turn a negative index into an exception, so the
// caller has to test the result.
int TDataModuleSQL::FindFieldByInterface(int hostInterface, const std::string& name,
                                         const TDataSet& dataSet) {
  const int index = dataSet.FindField(name);
  return index >= 0 ? index : FindUnnamedFieldOfKind(hostInterface, name, dataSet);
}

// ---------------------------------------------------------------------------
// File store

bool TDataModuleSQL::WriteInputFileText(const std::string& fileName, const std::string& text) {
  // Input files are rows of KSINPUTFILES found by FILENAME, and all four input methods treat the
  // content as text.
  return FProgramDatabase->HostWriteTextBlob("KSINPUTFILES", "FILENAME", fileName, "FILECONTENT", text);
}

void TDataModuleSQL::ReadInputFileText(const std::string& fileName, std::string& text) {
  FProgramDatabase->HostReadTextBlob("KSINPUTFILES", "FILENAME", fileName, "FILECONTENT", text);
}

bool TDataModuleSQL::WriteInputFileFromFile(const std::string& fileName, const std::string& diskFile) {
  return FProgramDatabase->HostWriteTextBlobFromFile("KSINPUTFILES", "FILENAME", fileName, "FILECONTENT",
                                                     diskFile);
}

bool TDataModuleSQL::ReadInputFileToFile(const std::string& fileName, const std::string& diskFile) {
  return FProgramDatabase->HostReadTextBlobToFile("KSINPUTFILES", "FILENAME", fileName, "FILECONTENT",
                                                  diskFile);
}

// Output files go through the binary blob calls, unlike input files, so their bytes are not
// handled as text. Writing and reading must stay a matching pair.
bool TDataModuleSQL::WriteOutputFileFromFile(const std::string& fileName, const std::string& diskFile) {
  return FProgramDatabase->HostWriteBinaryBlobFromFile("KSOUTPUTFILES", "FILENAME", fileName, "FILECONTENT",
                                                       diskFile);
}

bool TDataModuleSQL::ReadOutputFileToFile(const std::string& fileName, const std::string& diskFile) {
  return FProgramDatabase->HostReadBinaryBlobToFile("KSOUTPUTFILES", "FILENAME", fileName, "FILECONTENT",
                                                    diskFile);
}

// ---------------------------------------------------------------------------
// PARAMS

// VALUE is a keyword of Firebird, whose schema names the column in quotes.
std::string TDataModuleSQL::ParamsValueColumn() {
  return FProgramDatabase->Access().KeywordColumn("VALUE");
}

// Starts with a space so that it can be appended directly to a statement. Reading and writing
// share it, which keeps both on the same row for a given section and name.
std::string TDataModuleSQL::ParamsWhere(const std::string& section, const std::string& name) {
  return " WHERE SECTIONNAME = " + QuoteSQLStringOrNull(section) +
         " AND VALUENAME = " + QuoteSQLStringOrNull(name);
}

// The default is used only when the query yields no value. A stored empty text is returned as it
// is, whereas ReadParamInteger takes an empty text as a reason to use its default.
void TDataModuleSQL::ReadParamString(const std::string& section, const std::string& name,
                                     const std::string& def, std::string& value) {
  Variant read;
  GetValueFromSQL("SELECT " + ParamsValueColumn() + " FROM PARAMS" + ParamsWhere(section, name), read);
  value = VarIsClear(read) ? def : VarToStr(read);
}

std::vector<std::string> TDataModuleSQL::ReadParamSections() {
  std::unique_ptr<TKsQuery> query = NewQuery();
  query->GetSQL() = {"SELECT DISTINCT SECTIONNAME FROM PARAMS"};
  query->Open();
  std::vector<std::string> sections;
  for (; !query->Eof(); query->Next())
    sections.push_back(VarToStr(query->GetDataset().FieldValue(0)));
  query->Close();
  return sections;
}

// The number is stored as text. A stored "0" therefore gives 0 and not the default, while an empty
// text gives the default; any other text goes to StrToInt, and the default plays no part in it.
int64_t TDataModuleSQL::ReadParamInteger(const std::string& section, const std::string& name, int64_t def) {
  Variant read;
  GetValueFromSQL("SELECT " + ParamsValueColumn() + " FROM PARAMS" + ParamsWhere(section, name), read);
  if (VarIsClear(read)) return def;
  const std::string text = VarToStr(read);
  return text.empty() ? def : StrToInt(text);
}

// Counts the matching rows first, then updates or inserts. The update uses the same condition as
// the count, so if a section and name occur in several rows, all of them receive the new value.
void TDataModuleSQL::WriteParamString(const std::string& section, const std::string& name,
                                      const std::string& value) {
  const std::string where = ParamsWhere(section, name);
  if (GetIntegerFromSQL("SELECT COUNT(*) FROM PARAMS" + where) != 0)
    ExecSQL("UPDATE PARAMS SET " + ParamsValueColumn() + " = " + QuoteSQLStringOrNull(value) + where);
  else
    ExecSQL("INSERT INTO PARAMS (SECTIONNAME, VALUENAME, " + ParamsValueColumn() + ") VALUES (" +
            QuoteSQLStringOrNull(section) + ", " + QuoteSQLStringOrNull(name) + "," +
            QuoteSQLStringOrNull(value) + ")");
}

void TDataModuleSQL::WriteParamInteger(const std::string& section, const std::string& name, int64_t value) {
  WriteParamString(section, name, IntToStr(value));
}

// ---------------------------------------------------------------------------
// Error report and log

void TDataModuleSQL::ReportError(const std::string& message, int code) {
  // Logging comes before the sink, so the message is on record even if showing it fails. Without a
  // sink the log is the only place it appears.
  try {
    FLogging.Log(message, code, llError);
    // Work the user stopped fails because it was stopped: the log keeps the
    // failure, nobody is shown it.
    if (FErrorSink && !CancelRequested()) FErrorSink->ReportError(message, code);
  } catch (...) {
    // The report is the last resort of its callers: it never raises.
  }
}

// A null sink is allowed and turns the display of errors off; ReportError then only logs.
void TDataModuleSQL::SetErrorSink(std::shared_ptr<IErrorSink> errorSink) {
  FErrorSink = std::move(errorSink);
}

void TDataModuleSQL::Log(const std::string& message, int code, int level, const std::string& detail) {
  FLogging.Log(message, code, level, detail);
}

void TDataModuleSQL::LogStrings(const std::string& message, int code, int level,
                                const std::vector<std::string>& lines) {
  FLogging.LogStrings(message, code, level, lines);
}

// ---------------------------------------------------------------------------
// Folders and identities

std::string TDataModuleSQL::GetExeDir() {
  // File names are appended to this folder directly, here and in LoadKeyPair, so the value must
  // end with a path separator.
  if (FExeDir.empty()) FExeDir = GetProgramDir();
  return FExeDir;
}

std::string TDataModuleSQL::GetErrorLogFileName() {
  return GetExeDir() + "Errorlog.log";
}

std::string TDataModuleSQL::GetLogFileName() {
  return GetExeDir() + "QuorinLog.csl";
}

std::string TDataModuleSQL::GetSQLLogFileName() {
  return GetExeDir() + "QuorinSQLLog.csl";
}

std::string TDataModuleSQL::GetMappedIniPath() {
  if (FMappedIniPath.empty()) FMappedIniPath = ReadMappedIniPath();
  return FMappedIniPath;
}

std::string TDataModuleSQL::GetFileVersion() {
  if (FFileVersion.empty()) FFileVersion = GetFileVersionString(GetExeName());
  return FFileVersion;
}

// Zero means not read yet and -1 means the reading failed. After a failure, -1 is returned from
// then on without another attempt or warning, but an id that really reads as 0 is looked up again
// at each call.
int TDataModuleSQL::GetCustomerID() {
  if (FCustomerID == 0) {
    try {
      FCustomerID = Services.GetCustomerID ? Services.GetCustomerID()
                                           : static_cast<int>(StrToIntDef(InstallSetting("CustomerID"), 0));
    } catch (const std::exception& e) {
      FLogging.Log("The customer id could not be read", lmGeneral, llWarning, e.what());
      FCustomerID = -1;
    }
  }
  return FCustomerID;
}

// Also treats 0 as not read yet, but an exception from the hook goes to the caller here, and the
// next call tries again.
int TDataModuleSQL::GetSystemID() {
  if (FSystemID == 0)
    FSystemID = Services.GetSystemID ? Services.GetSystemID()
                                     : static_cast<int>(StrToIntDef(InstallSetting("SystemID"), 0));
  return FSystemID;
}

std::string TDataModuleSQL::GetSystemName() {
  if (FSystemName.empty())
    FSystemName = Services.GetSystemName ? Services.GetSystemName() : InstallSetting("SystemName");
  return FSystemName;
}

// The session is told first, so if it refuses the name by raising, DataName keeps its old value.
// The comparison is exact: changing "main" to "MAIN" is passed on, although IsCurrentDataName
// regards the two as the same name.
void TDataModuleSQL::SetDataName(const std::string& name) {
  if (name == DataName) return;
  RequiredQuorinParams().SetDataName(name);
  DataName = name;
}

bool TDataModuleSQL::IsCurrentDataName(const std::string& name) const {
  return SameText(name, DataName);
}

// ---------------------------------------------------------------------------
// Workbooks

std::string TDataModuleSQL::ExcelVersionText(int versionNumber) {
  switch (versionNumber) {
  case 1:
    return "Excel 97";
  case 2:
    return "Excel 98";
  case 3:
    return "Excel 2000";
  case 4:
    return "Excel 2002";
  case 5:
    return "Excel 2003";
  case 6:
    return "Excel 2007";
  default:
    return "Excel version Unknown";
  }
}

void TDataModuleSQL::CheckExcel() {
  // Workbooks are written by the program's own workbook layer (.xlsx files,
  // charts included), so they are always available; the version is that of
  // the writer built in, not of a spreadsheet program.
  FExcelAvailable = true;
  FExcelVersion = XlsxWriterVersion();
  FExcelVersionSupported = true;
  FExcelChecked = true;
}

bool TDataModuleSQL::ExcelAvailable() {
  if (!FExcelChecked) CheckExcel();
  return FExcelAvailable;
}

std::string TDataModuleSQL::GetExcelVersion() {
  if (!FExcelChecked) CheckExcel();
  return FExcelVersion;
}

bool TDataModuleSQL::ExcelVersionSupported() {
  if (!FExcelChecked) CheckExcel();
  return FExcelVersionSupported;
}

// ---------------------------------------------------------------------------
// Ciphers

bool TDataModuleSQL::KeyPairLoaded() const {
  return FKeyPair->Loaded();
}

// Leaves result as the caller passed it when there is no key pair or the encryption fails, and
// does not raise. Callers should pass in a value they can recognise afterwards, such as an empty
// string. RSADecrypt follows the same rule.
void TDataModuleSQL::RSAEncrypt(const std::string& text, std::string& result) {
  if (!FKeyPair->Loaded()) return;
  try {
    result = FKeyPair->EncryptString(text);
  } catch (const std::exception& e) {
    FLogging.Log("RSA encryption failed", lmGeneral, llWarning, e.what());
  }
}

void TDataModuleSQL::RSADecrypt(const std::string& text, std::string& result) {
  if (!FKeyPair->Loaded()) return;
  try {
    result = FKeyPair->DecryptString(text);
  } catch (const std::exception& e) {
    FLogging.Log("RSA decryption failed", lmGeneral, llWarning, e.what());
  }
}

// Sets the key of FIdentifierCipher from the seed with the help of FSeedCipher, which exists only
// if the passphrase was set when the module was created. Setting it later has no effect until the
// module is created anew.
void TDataModuleSQL::SetIdentifierKey(const std::string& seed) {
  if (!FSeedCipher)
    throw Exception(std::string("The installation setting ") + IdentifierPassphraseSetting +
                    " is not set: identifiers cannot be encrypted");
  ::SetIdentifierKey(*FSeedCipher, *FIdentifierCipher, seed);
}

// Created on first use and then kept, so a later change of the key setting is not noticed. A
// missing key raises without storing anything, and the next call reads the setting again.
const TStringCipher& TDataModuleSQL::StringCipher() {
  if (!FStringCipher) {
    const std::string key = InstallSetting(StringCipherKeySetting);
    if (key.empty())
      throw Exception(std::string("The installation setting ") + StringCipherKeySetting +
                      " is not set: passwords cannot be encrypted");
    FStringCipher = std::make_unique<TStringCipher>(key);
  }
  return *FStringCipher;
}

// Unlike the RSA methods this one lets exceptions through, among them the one for a missing key,
// and result is then unchanged.
void TDataModuleSQL::EncryptString(const std::string& text, std::string& result) {
  result = StringCipher().EncryptString(text);
}

void TDataModuleSQL::DecryptString(const std::string& text, std::string& result) {
  result = StringCipher().DecryptString(text);
}

// ---------------------------------------------------------------------------
// Zip store

TKsZipRetrieve* TDataModuleSQL::ZipStore() {
  // Returns null if the store cannot be created, after reporting the error, so callers must test
  // the pointer. Nothing records the failure, and the next call tries again.
  if (!FZipStore) {
    try {
      FZipStore = std::make_unique<TKsZipRetrieve>(
          TZipLimits{},
          [](const std::string& url, const std::string& fileName, const TDownloadProgress& progress) {
            // The download settings are fetched inside the function, so each download uses those
            // in force at that time and not those from when the store was created.
            DownloadFile(url, fileName, InstallationDownloadSettings(), progress);
          });
    } catch (const std::exception& e) {
      ReportError(std::string("Error creating Zip Retrive object") + CRLF + e.what(), ecZipStore);
    }
  }
  return FZipStore.get();
}

// Success is cleared first and becomes true only when the store returns something other than 0, so
// a missing store or an exception leaves it false. The user has then already been shown the error
// through ReportError, and callers need not report it again.
void TDataModuleSQL::AddFileToZip(const std::string& fileName, const std::string& zipFile, int16_t flag,
                                  bool& success) {
  success = false;
  TKsZipRetrieve* store = ZipStore();
  if (!store) return;
  try {
    success = store->AddFileToZip(fileName, zipFile, flag) != 0;
  } catch (const std::exception& e) {
    ReportError(std::string("Error adding file to zip") + CRLF + e.what(), ecZipStore);
  }
}

// Follows the same pattern as AddFileToZip. The store fills message, which this method leaves
// alone when there is no store.
void TDataModuleSQL::ExtractZip(const std::string& zipFile, const std::string& folder, std::string& message,
                                bool& success, const TDownloadProgress& progress) {
  success = false;
  TKsZipRetrieve* store = ZipStore();
  if (!store) return;
  try {
    success = store->ExtractZip(zipFile, folder, message, progress) != 0;
  } catch (const std::exception& e) {
    ReportError(std::string("Error adding file to zip") + CRLF + e.what(), ecZipStore);
  }
}

// ---------------------------------------------------------------------------
// Report-event handler

IReportEventHandler* TDataModuleSQL::GetReportEventHandler() {
  // The flag is set before the attempt, so a handler that cannot be created is reported once and
  // never tried again. From then on the method returns null, and the three notifying methods below
  // do nothing.
  if (!FReportEventHandler && !FReportEventHandlerTried) {
    FReportEventHandlerTried = true;
    try {
      FReportEventHandler = Services.CreateReportEventHandler ? Services.CreateReportEventHandler()
                                                              : std::make_unique<TLogReportEventHandler>();
    } catch (const std::exception& e) {
      ReportError(std::string("Error instantiating report event handler") + CRLF + e.what(),
                  ecReportEventHandler);
    }
  }
  return FReportEventHandler.get();
}

namespace {
std::string SessionOrgCode() {
  return RequiredQuorinParams().OrgCode;
}
} // namespace

// A missing handler is not an error here, and the session is looked at only when there is one, so
// without a handler the call also works with no session.
void TDataModuleSQL::NotifyQueryRun(const std::string& queryGUID) {
  if (IReportEventHandler* handler = GetReportEventHandler())
    handler->QueryRun(SessionOrgCode(), queryGUID, RequiredQuorinParams().DefaultOutputPath);
}

void TDataModuleSQL::ConfigureDataExtraction() {
  if (IReportEventHandler* handler = GetReportEventHandler())
    handler->ConfigureDataExtraction(SessionOrgCode(),
                                     Services.CurrentUserFullName ? Services.CurrentUserFullName() : "");
}

bool TDataModuleSQL::ReportsAwaitingAuthorisation() {
  IReportEventHandler* handler = GetReportEventHandler();
  if (!handler) return false;
  // Starts as false, so a handler that does not set it counts as having nothing waiting.
  Variant awaiting = false;
  handler->ReportsAwaitingAuthorisation(SessionOrgCode(), awaiting);
  return awaiting.AsBoolean();
}
