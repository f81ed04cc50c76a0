#pragma once
// The central data module: the program database and its helpers (temporary
// table names, the file store, the PARAMS table), the program-wide error
// report with numbered codes and the log wrappers, the program's folders and
// identities, field look-up with the hosts' fallbacks, the ciphers (key pair,
// identifier key, string cipher), and the two companion services it alone
// calls: the zip store and the report-event handler.
//
// Exactly one exists at a time (DataModuleSQL); the program creates it first
// and frees it last.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ksHooks.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksSlotStore.h"
#include "foundation/ksSysUtils.h"
#include "foundation/ksVariants.h"
#include "hostdb/ksErrorSink.h"
#include "platform/net/ksDownload.h"

class TDataSet;
class THostDataBase;
class TKsQuery;
class TKsZipRetrieve;
class TQuorinParams;
class TRSAKeyPair;
class TRijndaelCipher;
class TSessionRegister;
class TStringCipher;
class TTableCatList;
class TTripleDESCipher;
class TDataModuleSQL;

// A field that neither its name nor the host's fallbacks find.
class EKsFindField : public Exception {
public:
  using Exception::Exception;
};

// The report-event handler: told about every completed query run, asked to
// configure data extraction and whether reports await authorisation. What it
// does with the notices is its own business; the built-in one logs them.
class IReportEventHandler {
public:
  virtual ~IReportEventHandler() = default;
  virtual void QueryRun(const std::string& orgCode, const std::string& queryGUID,
                        const std::string& outputPath) = 0;
  virtual void ConfigureDataExtraction(const std::string& orgCode, const std::string& userFullName) = 0;
  // Sets awaiting to a boolean.
  virtual void ReportsAwaitingAuthorisation(const std::string& orgCode, Variant& awaiting) = 0;
};

// Writes each notice to the log (level 3); no report ever awaits authorisation.
class TLogReportEventHandler : public IReportEventHandler {
public:
  void QueryRun(const std::string& orgCode, const std::string& queryGUID,
                const std::string& outputPath) override;
  void ConfigureDataExtraction(const std::string& orgCode, const std::string& userFullName) override;
  void ReportsAwaitingAuthorisation(const std::string& orgCode, Variant& awaiting) override;
};

// A saved query whose file is gone.
struct TOrphanedQuery {
  int SQLID = 0;
  std::string Name;
};

// What later layers plug into the data module. An empty slot means the layer
// is not present in this program, and the operation that needs it does nothing.
struct TDataModuleSQLServices {
  // The query engine's shared query list, held in the data module's slots:
  // made when missing and loaded from the program database while empty.
  std::function<void(TDataModuleSQL&)> LoadQueryList;
  // Reads the query list from the program database as it is now and gives
  // the queries whose files are gone. Raises when the list, the query folder
  // or the stored files cannot be read.
  std::function<std::vector<TOrphanedQuery>(TDataModuleSQL&)> FindMissingQueries;
  // The same, then removes from the list (and from the program database)
  // the queries whose files are gone, only those with one of the SQLIDs
  // when given; the number removed. A query someone holds locked is kept,
  // and said so in kept when given. Raises as FindMissingQueries, before
  // removing any.
  std::function<int(TDataModuleSQL&, const std::vector<int>* only, std::vector<std::string>* kept)>
      RemoveMissingQueries;
  // Drops the populations made to last only for this session.
  std::function<void(TDataModuleSQL&)> DropSessionPopulations;
  // Drops the FOR SESSION populations of sessions that no longer run (the
  // login's purge).
  std::function<void(TDataModuleSQL&)> DropEndedSessionPopulations;
  // The explorer sets these while it exists: rebuild its query tree, reset
  // its database tree. They run on the explorer's thread, also when work on
  // the worker raises them.
  TReceiverHook BuildQueryTree;
  TReceiverHook ResetDatabaseTree;
  // The full name of the current user.
  std::function<std::string()> CurrentUserFullName;
  // Makes the report-event handler; by default the logging one.
  std::function<std::unique_ptr<IReportEventHandler>()> CreateReportEventHandler;
  // The update client's ids of this installation. Until it is present they
  // come from the installation settings CustomerID, SystemID and SystemName.
  std::function<int()> GetCustomerID;
  std::function<int()> GetSystemID;
  std::function<std::string()> GetSystemName;
};

class TDataModuleSQL {
public:
  // Makes the program database object, loads the key pair (creating and
  // storing a new one when the files are missing or unusable) and keys the
  // seed cipher. Raises "Attempt to create duplicate DataModuleSQL object"
  // while another exists. The sink receives the error reports; without one
  // they are only logged.
  explicit TDataModuleSQL(std::shared_ptr<IErrorSink> errorSink = nullptr);
  ~TDataModuleSQL();
  TDataModuleSQL(const TDataModuleSQL&) = delete;
  TDataModuleSQL& operator=(const TDataModuleSQL&) = delete;

  TDataModuleSQLServices Services;

  // Objects of the query engine held for the whole program (the populations,
  // the query list), one per type, freed with the data module after the
  // program database. Each layer reaches its own through its own accessors.
  TSlotStore Slots;

  // Session
  std::string DataName;
  std::string LoginName;
  std::string Password;
  // A new GUID for each data module: marks what this session leaves in the
  // program database for itself alone (session populations).
  std::string SessionID;

  // Installs the session's hooks that the host layers and the data module
  // serve (the host interface object, the host databases of the host-system
  // INI, the host login's look-ups, the key-pair ciphers, the PARAMS table,
  // the error report, the temporary tables) and makes the session's host
  // list. The start-up does it once (InstallEngineServices); the hooks go
  // when the token goes, which must be before the data module and the
  // session. The login raises while they are not installed.
  [[nodiscard]] THooksToken InstallSessionServices(TQuorinParams& params);

  // --- Login sequence
  // Reads the settings of the data name's host system, connects the program
  // database and every host database, logs the user in through the host
  // interface object and checks the program's own pass key when so set. On
  // failure message and code say why (the caller sets them to empty and 0
  // first; some failures leave code 0). Every step logs its result; a
  // successful login is stored for the next start.
  bool Login(const std::string& dataName, const std::string& loginName, const std::string& password,
             std::string& message, int& code);

  // --- Program database
  THostDataBase& ProgramDatabase();
  bool Connected();
  // A new statement object on the program database; the caller frees it.
  std::unique_ptr<TKsQuery> NewQuery();
  // The same holding sql, its parameters bound by position to values.
  std::unique_ptr<TKsQuery> NewQuery(const std::vector<std::string>& sql, const std::vector<Variant>& values);
  // A statement on the program database that the session keeps prepared,
  // one for each text: work that runs on every run of a query takes it
  // instead of preparing its text each time. Its parameters are bound by
  // position to values. A statement whose connection closed or was made again
  // is prepared again when it next runs; they all go when the session
  // disconnects.
  TKsQuery& KeptQuery(const std::vector<std::string>& sql, const std::vector<Variant>& values = {});
  // Inserts one row into a table of the program database and gives the key
  // the database generated for keyField, taken in the insert's own
  // transaction: from the insert itself where the engine returns it, else
  // from the connection's last generated id. insertHead is the
  // "Insert Into TABLE (COLUMNS)" line, valuesClause the "values (...)" line
  // with one named parameter per value. Raises when no key comes back.
  int64_t InsertReturningKey(const std::string& insertHead, const std::string& valuesClause,
                             const std::string& keyField, const std::vector<Variant>& values);
  bool ExecSQL(const std::string& sql);
  int64_t GetIntegerFromSQL(const std::string& sql);
  void GetValueFromSQL(const std::string& sql, Variant& value);
  bool TableExists(const std::string& name);
  // The query list (the query engine's list type TList in the slots), loaded
  // while empty; null while no layer provides it.
  template <class TList> TList* GetQueryList() {
    if (Services.LoadQueryList) Services.LoadQueryList(*this);
    return Slots.Find<TList>();
  }
  // Replaces the help categories with those of the program database; a
  // failure is reported with code 15.
  void LoadSQLHelpCategories();
  const std::vector<std::string>& SQLHelpCategories() const { return FSQLHelpCategories; }
  int64_t GetTableCategoryID(const std::string& tableName);
  // The table categories, made and loaded on first use; the selection is
  // saved when the data module is freed.
  TTableCatList& GetTableCategories();
  bool QueryCategoryExists(const std::string& name);
  // The queries whose files are gone (FindMissingQueries); raises when
  // that cannot be known.
  std::vector<TOrphanedQuery> FindOrphanedQueries();
  // Removes the queries whose files are gone (RemoveMissingQueries), then
  // has the explorer read its query tree again; true when any was removed.
  // Raises, deleting nothing, when the list of queries, the query folder or
  // the stored files cannot be read.
  bool DeleteOrphanedQueries();
  // The same, giving the number of queries removed; only those with one of
  // the SQLIDs when given. What was kept because someone holds it open is
  // said in kept, when given.
  int DeleteOrphanedQueriesCounted(const std::vector<int>* only = nullptr,
                                   std::vector<std::string>* kept = nullptr);
  void RefreshDataDictionaries();
  // Disconnects the program database, then every host database in list order.
  void DisconnectAll();
  void PurgePopulations();
  // This session's row in the register of running sessions, locked while it
  // runs; started by a successful login.
  TSessionRegister& SessionRegister() { return *FSessionRegister; }
  // The login's purge: what sessions that no longer run left behind (their
  // temporary tables and FOR SESSION populations), the expired temporary
  // tables and the unregistered ones on the hosts. Nothing raises.
  void PurgeAtLogin();

  // "KSTT" + a number handed out by the program database's GET_TTNO. Raises
  // "GET_TTNO procedure failed to return a new table id" when it gives 0.
  std::string NewTempTableName();

  // --- Field look-up
  // The index of the field of that name in the dataset, ignoring case; when
  // there is none, the fallback of the primary host's access kind. Raises
  // EKsFindField "Cannot find field : " + name.
  int FindField(const std::string& name, const TDataSet& dataSet);
  // The same with the access kind given (0 BDE, 1 InterBase, 2 ADO, 3 remote);
  // -1 when nothing is found.
  static int FindFieldByInterface(int hostInterface, const std::string& name, const TDataSet& dataSet);

  // --- File store: KSINPUTFILES (text) and KSOUTPUTFILES (binary)
  bool WriteInputFileText(const std::string& fileName, const std::string& text);
  void ReadInputFileText(const std::string& fileName, std::string& text);
  bool WriteInputFileFromFile(const std::string& fileName, const std::string& diskFile);
  bool ReadInputFileToFile(const std::string& fileName, const std::string& diskFile);
  bool WriteOutputFileFromFile(const std::string& fileName, const std::string& diskFile);
  bool ReadOutputFileToFile(const std::string& fileName, const std::string& diskFile);

  // --- Settings table PARAMS
  void ReadParamString(const std::string& section, const std::string& name, const std::string& def,
                       std::string& value);
  int64_t ReadParamInteger(const std::string& section, const std::string& name, int64_t def);
  // The section names the PARAMS table holds, each once.
  std::vector<std::string> ReadParamSections();
  void WriteParamString(const std::string& section, const std::string& name, const std::string& value);
  void WriteParamInteger(const std::string& section, const std::string& name, int64_t value);

  // --- Error report and log
  // Logs the message with its code at level 1 and hands it to the error sink,
  // unless the work running on this thread was cancelled. Never raises.
  void ReportError(const std::string& message, int code);
  void SetErrorSink(std::shared_ptr<IErrorSink> errorSink);
  std::shared_ptr<IErrorSink> GetErrorSink() const { return FErrorSink; }
  void Log(const std::string& message, int code, int level, const std::string& detail = "");
  void LogStrings(const std::string& message, int code, int level, const std::vector<std::string>& lines);
  // A new value goes to the session and to the log; the same value again
  // leaves the log's level as it is.
  void SetLogLevel(int value) { FLogging.SetLogLevel(value); }
  int LogLevel() const { return FLogging.LogLevel(); }

  // --- Folders and identities
  // The program folder: the writable program-data folder, with a trailing "/".
  std::string GetExeDir();
  std::string GetErrorLogFileName();
  std::string GetLogFileName();
  std::string GetSQLLogFileName();
  std::string GetMappedIniPath();
  std::string GetFileVersion();
  // Asked of the update client while the cached value is 0; -1 when it fails.
  int GetCustomerID();
  int GetSystemID();
  std::string GetSystemName();
  void SetDataName(const std::string& name);
  bool IsCurrentDataName(const std::string& name) const;

  // --- Workbooks: written by the workbook layer built in, so always
  // available and supported; the version text names that writer and its
  // version.
  void CheckExcel();
  bool ExcelAvailable();
  std::string GetExcelVersion();
  bool ExcelVersionSupported();
  // "Excel 97" for 1 .. "Excel 2007" for 6, else "Excel version Unknown".
  static std::string ExcelVersionText(int versionNumber);

  // --- Ciphers
  bool KeyPairLoaded() const;
  // Encrypt and decrypt with the key pair. Without a loaded pair, or when the
  // cipher fails, result is left as it was.
  void RSAEncrypt(const std::string& text, std::string& result);
  void RSADecrypt(const std::string& text, std::string& result);
  // Keys the identifier cipher from the seed. Raises when the installation
  // has no identifier passphrase.
  void SetIdentifierKey(const std::string& seed);
  TRijndaelCipher& IdentifierCipher() { return *FIdentifierCipher; }
  // The reversible cipher of query passwords and pass keys. Raises when the
  // installation has no string-cipher key, or for a text it did not make.
  void EncryptString(const std::string& text, std::string& result);
  void DecryptString(const std::string& text, std::string& result);

  // --- Zip store
  void AddFileToZip(const std::string& fileName, const std::string& zipFile, int16_t flag, bool& success);
  // A web archive is downloaded with the installation's download settings;
  // its progress goes to progress, whose false answer cancels it.
  void ExtractZip(const std::string& zipFile, const std::string& folder, std::string& message, bool& success,
                  const TDownloadProgress& progress = {});

  // --- Report-event handler (none when it could not be made)
  IReportEventHandler* GetReportEventHandler();
  void NotifyQueryRun(const std::string& queryGUID);
  void ConfigureDataExtraction();
  bool ReportsAwaitingAuthorisation();

  // Names of the installation settings read by the data module.
  static constexpr const char* IdentifierPassphraseSetting = "IdentifierPassphrase";
  static constexpr const char* StringCipherKeySetting = "StringCipherKey";

private:
  void LoadKeyPair();
  TKsZipRetrieve* ZipStore();
  const TStringCipher& StringCipher();
  std::string ParamsWhere(const std::string& section, const std::string& name);
  std::string ParamsValueColumn();

  TDataModuleLogging FLogging;
  std::shared_ptr<IErrorSink> FErrorSink;
  std::unique_ptr<THostDataBase> FProgramDatabase;
  std::unique_ptr<TSessionRegister> FSessionRegister;
  std::vector<std::string> FSQLHelpCategories;

  std::unique_ptr<TRSAKeyPair> FKeyPair;
  std::unique_ptr<TTripleDESCipher> FSeedCipher;
  std::unique_ptr<TRijndaelCipher> FIdentifierCipher;
  std::unique_ptr<TStringCipher> FStringCipher;
  std::unique_ptr<TKsZipRetrieve> FZipStore;
  std::unique_ptr<IReportEventHandler> FReportEventHandler;
  bool FReportEventHandlerTried = false;

  std::string FExeDir;
  std::string FFileVersion;
  std::string FMappedIniPath;
  std::string FSystemName;
  int FCustomerID = 0;
  int FSystemID = 0;
  bool FExcelChecked = false;
  bool FExcelAvailable = false;
  bool FExcelVersionSupported = false;
  std::string FExcelVersion;
  // Declared last: they go before the program database.
  std::map<std::string, std::unique_ptr<TKsQuery>> FKeptQueries;
  // The process's count of calls left to their threads when the kept
  // queries were made (LeaveKeptQueriesOfLeftCalls).
  unsigned FKeptLeftCount = 0;
  // Once a call was left to its thread, it may be in one of the kept
  // queries, on a connection that is dead: they are left to it, never
  // freed, and new ones are made on the connections made anew.
  void LeaveKeptQueriesOfLeftCalls();
};

// The data module while one exists, else null. Read directly only where
// having none is a state of its own (error reporting, a bare host database
// used before any login); work on the program database asks
// RequiredDataModuleSQL.
extern TDataModuleSQL* DataModuleSQL;

// The text of the error raised when work needs the data module and none exists.
inline constexpr const char* NoDataModuleMessage = "The program database is not available";
// The data module; raises NoDataModuleMessage when there is none.
TDataModuleSQL& RequiredDataModuleSQL();

// Hands an error to the data module's report (message box, log line or test
// recorder by start mode). Without a data module (a tool or test working on a
// bare host database) the error is written to the log. Never raises.
void ReportProgramError(const std::string& message, int code);
