#pragma once
// The remote data service: a host database reached through the system's own
// data service instead of a local database client. IRemoteDataService is the
// service's set of operations; every operation that concerns a database takes
// the host's data name first, so one service serves every remote host.
//
// The process holds one service client (RvnDataService()). Its first Connect
// makes the service: one installed with SetRvnDataService, otherwise the
// service plug-in that the installation names, otherwise the in-process
// service (uRvnLocalDataService) that serves the data names of
// "RvnDataServer.INI" over the system's own drivers. The connected flag is the
// result of the last Connect and is what every remote host reports as its
// connected state. Every other operation needs that flag: without it it
// raises "Remote function uninitialised: ;" (GetDataset: "Rvn Data Service
// not loaded"). Failures of the service pass through with their own messages.
//
// A service plug-in is a shared library exporting one factory entry point,
// RvnIF (TRvnIFFunc), that returns a new service. The installation setting
// RemoteDataService names it: a plain file name is looked up in the
// installation's library folder only (never on the library search path), an
// absolute path is taken as it stands; "InProcess" (or no setting) means the
// in-process service. The plug-in must be built with the same compiler and library as the
// program, as it hands back a C++ object.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ksVariants.h"

class TClientDataSet;

// Texts of the client.
inline constexpr const char* RemoteUninitialisedText = "Remote function uninitialised: ;";
inline constexpr const char* RemoteNotLoadedText = "Rvn Data Service not loaded";
inline constexpr const char* RemoteLoadErrorText = "Error loading Rvn Data Service";
inline constexpr const char* RemoteLibraryNotFoundText =
    "RvnServiceIF.dll library can not be loaded or not found. ";
inline constexpr const char* RemoteEntryNotFoundText = "RvnServiceIF.dll RvnIF function not found. ";
// The installation setting naming the service plug-in.
inline constexpr const char* RemoteServiceSetting = "RemoteDataService";
inline constexpr const char* RemoteServiceInProcess = "InProcess";
// The factory entry point of a service plug-in.
inline constexpr const char* RemoteServiceEntryPoint = "RvnIF";

// The service's operations. Failures are raised as exceptions whose message
// is shown to the user unchanged.
class IRemoteDataService {
public:
  virtual ~IRemoteDataService() = default;

  // Loading and connecting: the result becomes the connected flag.
  virtual bool Connect(const std::string& remoteURL) = 0;
  virtual void Disconnect() = 0;

  // Fills the dataset with the result's fields and rows.
  virtual void GetDataset(const std::string& dataName, const std::string& sql, TClientDataSet& dataSet) = 0;
  // The same, with the computed columns of the listed "$" calls, worked out
  // with the authority's identifier key and id for the database kind.
  virtual void GetDatasetEx(const std::string& dataName, const std::string& sql,
                            const std::string& authorityName, int64_t authorityId, int intDBType,
                            const std::vector<std::string>& callTexts, TClientDataSet& dataSet) = 0;
  // At most maxRows rows of the table.
  virtual void GetLimitedDataset(const std::string& dataName, const std::string& tableName,
                                 TClientDataSet& dataSet, int maxRows) = 0;
  virtual bool ExecSQL(const std::string& dataName, const std::string& sql) = 0;
  // Runs insertClause + selectSQL with the computed columns on the service side.
  virtual void ExecSQLEx(const std::string& dataName, const std::string& selectSQL,
                         const std::string& insertClause, const std::string& authorityName,
                         int64_t authorityId, int intDBType, const std::vector<std::string>& callTexts) = 0;
  virtual bool TableExists(const std::string& dataName, const std::string& tableName) = 0;
  // Raises with the database's message when the SQL is invalid.
  virtual bool TestSQL(const std::string& dataName, const std::string& sql) = 0;
  // Fills the list; an entry may carry more after a ";" (callers keep the
  // trimmed part before it).
  virtual void GetTableNames(const std::string& dataName, std::vector<std::string>& names) = 0;
  virtual void GetProcedureNames(const std::string& dataName, std::vector<std::string>& names) = 0;
  virtual void GetViewNames(const std::string& dataName, std::vector<std::string>& names) = 0;
  // Creates the table (permanent and temporary tables alike).
  virtual bool MakeTable(const std::string& dataName, const std::string& tableName,
                         const std::string& ddl) = 0;
  // Checks the definition without creating the table.
  virtual bool PrepareTable(const std::string& dataName, const std::string& tableName,
                            const std::string& ddl) = 0;
  virtual bool ReadBinaryBlobToFile(const std::string& dataName, const std::string& table,
                                    const std::string& keyColumn, const std::string& keyValue,
                                    const std::string& blobColumn, const std::string& fileName) = 0;
  virtual void ReadTextBlob(const std::string& dataName, const std::string& table,
                            const std::string& keyColumn, const std::string& keyValue,
                            const std::string& blobColumn, std::string& text) = 0;
  virtual bool ReadTextBlobToFile(const std::string& dataName, const std::string& table,
                                  const std::string& keyColumn, const std::string& keyValue,
                                  const std::string& blobColumn, const std::string& fileName) = 0;
  // The first field of the first row.
  virtual int64_t GetIntegerFromSQL(const std::string& dataName, const std::string& sql) = 0;
  virtual void GetValueFromSQL(const std::string& dataName, const std::string& sql, Variant& value) = 0;
  // The data names the service serves.
  virtual void GetDBNames(std::vector<std::string>& names) = 0;
  // Inserts or updates the row.
  virtual bool WriteBinaryBlobFromFile(const std::string& dataName, const std::string& table,
                                       const std::string& keyColumn, const std::string& keyValue,
                                       const std::string& blobColumn, const std::string& fileName) = 0;
  virtual bool WriteTextBlob(const std::string& dataName, const std::string& table,
                             const std::string& keyColumn, const std::string& keyValue,
                             const std::string& blobColumn, const std::string& text) = 0;
  virtual bool WriteTextBlobFromFile(const std::string& dataName, const std::string& table,
                                     const std::string& keyColumn, const std::string& keyValue,
                                     const std::string& blobColumn, const std::string& fileName) = 0;
  // Copies the rows of the select into the table as the local data pump
  // does; empty targetFields insert by position.
  virtual void PumpData(const std::string& sourceDataName, const std::string& targetDataName,
                        const std::string& sourceSQL, const std::string& targetTable,
                        const std::vector<std::string>& sourceFields,
                        const std::vector<std::string>& targetFields, int maxRows) = 0;
  // External data: the handle of the started request; status 1 finished,
  // 2 or 3 failed (message says why), any other value still running.
  virtual int ExternalDataInit(const std::string& dataName, const std::string& connectionString,
                               const std::string& loginName, const std::string& loginPassword,
                               const std::string& requestXML) = 0;
  virtual int ExternalDataStatus(int handle, std::string& message) = 0;
  virtual void ExternalDataCancel(int handle) = 0;
  // The SQL Server catalogue name of the database (empty when none).
  virtual void GetMSCatalogName(const std::string& dataName, std::string& name) = 0;
  virtual void GetStoredProcText(const std::string& dataName, const std::string& procName,
                                 std::string& text) = 0;
  // Bespoke data: a handle of 0 or less means nothing was started.
  virtual int BespokeDataInit(const std::string& className, const std::string& sessionDataName,
                              const std::string& hostDataName, const std::string& sessionConnectionString,
                              const std::string& requestXML) = 0;
  virtual int BespokeDataStatus(int handle, std::string& message) = 0;
  virtual void BespokeDataCancel(int handle) = 0;
};

// The factory entry point of a service plug-in: a new service, owned by the caller.
using TRvnIFFunc = IRemoteDataService* (*)();

// The process's service client: the state every remote host shares and the
// operations with their checks. Used on the UI thread only.
class TRvnServiceClient {
public:
  TRvnServiceClient();
  ~TRvnServiceClient();
  TRvnServiceClient(const TRvnServiceClient&) = delete;
  TRvnServiceClient& operator=(const TRvnServiceClient&) = delete;

  // Makes the service on first use (see above) and calls its Connect; the
  // result becomes the connected flag. A failure to make the service or of
  // its Connect raises "Error loading Rvn Data Service" + CR LF + the reason;
  // a failing Connect leaves the service made and the flag false.
  bool Connect(const std::string& remoteURL);
  // When connected: the service's Disconnect, the flag cleared and a loaded
  // plug-in unloaded.
  void Disconnect();
  bool Connected() const { return FConnected; }
  // True once a service has been made or installed.
  bool Loaded() const { return FService != nullptr; }

  void GetDataset(const std::string& dataName, const std::string& sql, TClientDataSet& dataSet);
  void GetDatasetEx(const std::string& dataName, const std::string& sql, const std::string& authorityName,
                    int64_t authorityId, int intDBType, const std::vector<std::string>& callTexts,
                    TClientDataSet& dataSet);
  void GetLimitedDataset(const std::string& dataName, const std::string& tableName, TClientDataSet& dataSet,
                         int maxRows);
  bool ExecSQL(const std::string& dataName, const std::string& sql);
  void ExecSQLEx(const std::string& dataName, const std::string& selectSQL, const std::string& insertClause,
                 const std::string& authorityName, int64_t authorityId, int intDBType,
                 const std::vector<std::string>& callTexts);
  bool TableExists(const std::string& dataName, const std::string& tableName);
  bool TestSQL(const std::string& dataName, const std::string& sql);
  void GetTableNames(const std::string& dataName, std::vector<std::string>& names);
  void GetProcedureNames(const std::string& dataName, std::vector<std::string>& names);
  void GetViewNames(const std::string& dataName, std::vector<std::string>& names);
  bool MakeTable(const std::string& dataName, const std::string& tableName, const std::string& ddl);
  bool PrepareTable(const std::string& dataName, const std::string& tableName, const std::string& ddl);
  bool ReadBinaryBlobToFile(const std::string& dataName, const std::string& table,
                            const std::string& keyColumn, const std::string& keyValue,
                            const std::string& blobColumn, const std::string& fileName);
  void ReadTextBlob(const std::string& dataName, const std::string& table, const std::string& keyColumn,
                    const std::string& keyValue, const std::string& blobColumn, std::string& text);
  bool ReadTextBlobToFile(const std::string& dataName, const std::string& table, const std::string& keyColumn,
                          const std::string& keyValue, const std::string& blobColumn,
                          const std::string& fileName);
  int64_t GetIntegerFromSQL(const std::string& dataName, const std::string& sql);
  void GetValueFromSQL(const std::string& dataName, const std::string& sql, Variant& value);
  void GetDBNames(std::vector<std::string>& names);
  bool WriteBinaryBlobFromFile(const std::string& dataName, const std::string& table,
                               const std::string& keyColumn, const std::string& keyValue,
                               const std::string& blobColumn, const std::string& fileName);
  bool WriteTextBlob(const std::string& dataName, const std::string& table, const std::string& keyColumn,
                     const std::string& keyValue, const std::string& blobColumn, const std::string& text);
  bool WriteTextBlobFromFile(const std::string& dataName, const std::string& table,
                             const std::string& keyColumn, const std::string& keyValue,
                             const std::string& blobColumn, const std::string& fileName);
  void PumpData(const std::string& sourceDataName, const std::string& targetDataName,
                const std::string& sourceSQL, const std::string& targetTable,
                const std::vector<std::string>& sourceFields, const std::vector<std::string>& targetFields,
                int maxRows);
  int ExternalDataInit(const std::string& dataName, const std::string& connectionString,
                       const std::string& loginName, const std::string& loginPassword,
                       const std::string& requestXML);
  int ExternalDataStatus(int handle, std::string& message);
  void ExternalDataCancel(int handle);
  void GetMSCatalogName(const std::string& dataName, std::string& name);
  void GetStoredProcText(const std::string& dataName, const std::string& procName, std::string& text);
  int BespokeDataInit(const std::string& className, const std::string& sessionDataName,
                      const std::string& hostDataName, const std::string& sessionConnectionString,
                      const std::string& requestXML);
  int BespokeDataStatus(int handle, std::string& message);
  void BespokeDataCancel(int handle);

  // Puts a service in place of the one Connect would make (an empty pointer
  // forgets it); the connected flag is cleared and a loaded plug-in unloaded.
  void SetService(std::unique_ptr<IRemoteDataService> service);

private:
  // The service, for an operation other than Connect: raises text unless connected.
  IRemoteDataService& Required(const char* text = RemoteUninitialisedText);
  void MakeService();
  void Unload() noexcept;

  std::unique_ptr<IRemoteDataService> FService;
  void* FLibrary = nullptr;
  bool FConnected = false;
};

// The client of the process.
TRvnServiceClient& RvnDataService();
// Installs the service the client uses (tests, a program with its own
// service); an empty pointer makes Connect choose again.
void SetRvnDataService(std::unique_ptr<IRemoteDataService> service);
// The connected flag of the client.
bool RvnDataServiceConnected();

// The installation's folder of service and provider plug-ins, with a trailing
// "/": QUORIN_LIB_DIR, else <prefix>/lib/quorin (prefix = the executable's
// folder's parent).
std::string GetPluginDir();
// Loads the shared library that an installation setting names: a plain file
// name from GetPluginDir(), an absolute path as it stands; never through the
// library search path. Raises with the loader's reason; the result is the
// handle (release it with dlclose).
void* LoadPluginLibrary(const std::string& setting);
