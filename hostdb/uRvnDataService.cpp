/*
 * Gives the program one client object through which database work reaches a data service, made
 * in-process, created by a plug-in library or handed in ready-made. Connect obtains the service on
 * demand and records whether it accepted the URL; the data calls then pass through Required, which
 * raises unless that succeeded, and go on to the service with their arguments unchanged. A service
 * made by a library must be destroyed before the library is closed, so Unload does both in that
 * order. The free functions at the end share a single client across the process.
 */
#include "hostdb/uRvnDataService.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/ksAppPaths.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/uRvnLocalDataService.h"

namespace {

// dlerror returns null when no loader error is pending, and a std::string must not be built from
// null, hence the fallback text. Reading the error also clears it, so call this once per failure
// and keep the result.
std::string LoaderError() {
  const char* text = dlerror();
  return text ? text : "unknown reason";
}

} // namespace

// ---------------------------------------------------------------------------
// Plug-in libraries

std::string GetPluginDir() {
  // A non-empty QUORIN_LIB_DIR wins; an empty one counts as unset. Otherwise the folder is derived
  // from the executable: /opt/app/bin/server drops its file name and "bin" and gives
  // /opt/app/lib/quorin/. The trailing delimiter lets callers append a file name directly.
  const char* folder = std::getenv("QUORIN_LIB_DIR");
  if (folder && *folder) return IncludeTrailingPathDelimiter(folder);
  const std::filesystem::path exe = GetExeName();
  return IncludeTrailingPathDelimiter((exe.parent_path().parent_path() / "lib" / "quorin").string());
}

// Turns the setting into a path and opens it, returning a handle the caller must pass to dlclose.
// Plain file names are looked for in the plug-in folder only, absolute paths are taken as they
// are, and anything else raises, so the result doesn't depend on the current folder through a
// relative setting.
void* LoadPluginLibrary(const std::string& setting) {
  std::string path;
  if (IsPlainFileName(setting))
    path = GetPluginDir() + setting;
  else if (std::filesystem::path(setting).is_absolute())
    path = setting;
  else
    throw Exception("'" + setting +
                    "' is neither a file of the installation's library folder nor an absolute path");
  // A path with a "/" never goes through the library search path.
  dlerror();
  // RTLD_NOW makes unresolved functions fail here, where the reason can be reported, rather than
  // at a later call. RTLD_LOCAL keeps the plug-in's symbols from being used to resolve libraries
  // loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw Exception(LoaderError());
  return handle;
}

// ---------------------------------------------------------------------------
// TRvnServiceClient

TRvnServiceClient::TRvnServiceClient() = default;

TRvnServiceClient::~TRvnServiceClient() {
  // An exception must not leave a destructor, or the process would be terminated, so whatever the
  // service's Disconnect raises is swallowed.
  try {
    Disconnect();
  } catch (...) {
    // The process is ending: nothing is left to tell.
  }
  // Still needed after Disconnect, which returns early when not connected, keeps a service that
  // has no library, and skips Unload if the service raises.
  FService.reset();
  Unload();
}

// Does nothing without a library, so an in-process or handed-in service survives it. With one, the
// service goes first because its code, destructor included, lives in the library; after dlclose
// that destructor could no longer be run.
void TRvnServiceClient::Unload() noexcept {
  if (FLibrary) {
    FService.reset();
    dlclose(FLibrary);
    FLibrary = nullptr;
  }
}

// Makes sure FService is set, keeping one that is already there, so the setting is read only when
// a service has to be made. The members are assigned at the very end of the library path: a load
// that raises leaves both null and the next Connect starts afresh.
void TRvnServiceClient::MakeService() {
  if (FService) return;
  const std::string setting = Trim(InstallSetting(RemoteServiceSetting));
  // No setting means the in-process service. FLibrary stays null for it, which is how Unload knows
  // to leave it alone.
  if (setting.empty() || SameText(setting, RemoteServiceInProcess)) {
    FService = CreateLocalRemoteDataService();
    return;
  }
  KestrinLog().Log("Loading the remote data service", lmGeneral, llTrace, setting);
  void* library = nullptr;
  try {
    library = LoadPluginLibrary(setting);
  } catch (const std::exception& e) {
    throw Exception(std::string(RemoteLibraryNotFoundText) + e.what());
  }
  // Clears any older loader error, so that the reason reported below belongs to this dlsym.
  dlerror();
  auto factory = reinterpret_cast<TRvnIFFunc>(dlsym(library, RemoteServiceEntryPoint));
  if (!factory) {
    // The reason is copied before dlclose, which can itself replace the pending loader error.
    const std::string reason = LoaderError();
    dlclose(library);
    throw Exception(std::string(RemoteEntryNotFoundText) + reason);
  }
  std::unique_ptr<IRemoteDataService> service(factory());
  if (!service) {
    dlclose(library);
    throw Exception(std::string(RemoteEntryNotFoundText) + "The entry point made no service");
  }
  // From here the client owns both: a non-null FLibrary means that FService was made by that
  // library.
  FService = std::move(service);
  FLibrary = library;
}

// Returns the service's own answer; false is a refusal without an exception. Failures to load and
// exceptions from the service's Connect both come out with RemoteLoadErrorText on the first line
// and the cause on the next. After either kind of failure a service already made is kept, and a
// further Connect uses it again.
bool TRvnServiceClient::Connect(const std::string& remoteURL) {
  // Cleared first, so an exception below leaves the client unconnected and Required refuses data
  // calls.
  FConnected = false;
  try {
    MakeService();
    FConnected = FService->Connect(remoteURL);
  } catch (const std::exception& e) {
    throw Exception(std::string(RemoteLoadErrorText) + "\r\n" + e.what());
  }
  return FConnected;
}

void TRvnServiceClient::Disconnect() {
  if (!FConnected) return;
  // Cleared before the service is told, so the client counts as disconnected even if that call
  // raises. When it returns, a library service is destroyed and its library closed, and the next
  // Connect reads the setting again; a service without a library is kept for reuse.
  FConnected = false;
  if (FService) FService->Disconnect();
  Unload();
}

// Takes ownership and leaves the client unconnected, so Connect must follow. The old service is
// destroyed without its Disconnect being called. Passing null makes the next Connect build one
// from the setting.
void TRvnServiceClient::SetService(std::unique_ptr<IRemoteDataService> service) {
  FConnected = false;
  // Must come before the assignment: it destroys a library-made service while its library is still
  // open, and nulls FLibrary so that a later Unload won't destroy the new service.
  Unload();
  FService = std::move(service);
}

// The gate for the data calls: raises the given text unless Connect succeeded. The reference is
// good only until Disconnect or SetService, so callers use it at once and don't store it.
IRemoteDataService& TRvnServiceClient::Required(const char* text) {
  if (!FConnected || !FService) throw Exception(text);
  return *FService;
}

// Passes its own text for the unconnected case, where the other data calls rely on the default of
// Required.
void TRvnServiceClient::GetDataset(const std::string& dataName, const std::string& sql,
                                   TClientDataSet& dataSet) {
  Required(RemoteNotLoadedText).GetDataset(dataName, sql, dataSet);
}

void TRvnServiceClient::GetDatasetEx(const std::string& dataName, const std::string& sql,
                                     const std::string& authorityName, int64_t authorityId, int intDBType,
                                     const std::vector<std::string>& callTexts, TClientDataSet& dataSet) {
  Required().GetDatasetEx(dataName, sql, authorityName, authorityId, intDBType, callTexts, dataSet);
}

void TRvnServiceClient::GetLimitedDataset(const std::string& dataName, const std::string& tableName,
                                          TClientDataSet& dataSet, int maxRows) {
  Required().GetLimitedDataset(dataName, tableName, dataSet, maxRows);
}

// A false result is the service's; a missing connection raises instead. Exceptions from the
// service pass through without the heading that Connect adds. The same holds for the other calls
// returning bool.
bool TRvnServiceClient::ExecSQL(const std::string& dataName, const std::string& sql) {
  return Required().ExecSQL(dataName, sql);
}

void TRvnServiceClient::ExecSQLEx(const std::string& dataName, const std::string& selectSQL,
                                  const std::string& insertClause, const std::string& authorityName,
                                  int64_t authorityId, int intDBType,
                                  const std::vector<std::string>& callTexts) {
  Required().ExecSQLEx(dataName, selectSQL, insertClause, authorityName, authorityId, intDBType, callTexts);
}

bool TRvnServiceClient::TableExists(const std::string& dataName, const std::string& tableName) {
  return Required().TableExists(dataName, tableName);
}

bool TRvnServiceClient::TestSQL(const std::string& dataName, const std::string& sql) {
  return Required().TestSQL(dataName, sql);
}

// The list isn't cleared here, so whether names replace or join its contents is up to the service.
// Unconnected, it stays untouched, because Required raises first.
void TRvnServiceClient::GetTableNames(const std::string& dataName, std::vector<std::string>& names) {
  Required().GetTableNames(dataName, names);
}

void TRvnServiceClient::GetProcedureNames(const std::string& dataName, std::vector<std::string>& names) {
  Required().GetProcedureNames(dataName, names);
}

void TRvnServiceClient::GetViewNames(const std::string& dataName, std::vector<std::string>& names) {
  Required().GetViewNames(dataName, names);
}

bool TRvnServiceClient::MakeTable(const std::string& dataName, const std::string& tableName,
                                  const std::string& ddl) {
  return Required().MakeTable(dataName, tableName, ddl);
}

bool TRvnServiceClient::PrepareTable(const std::string& dataName, const std::string& tableName,
                                     const std::string& ddl) {
  return Required().PrepareTable(dataName, tableName, ddl);
}

// The file name is handed on as text and no file is opened here, so a relative name is resolved
// wherever the service does its work.
bool TRvnServiceClient::ReadBinaryBlobToFile(const std::string& dataName, const std::string& table,
                                             const std::string& keyColumn, const std::string& keyValue,
                                             const std::string& blobColumn, const std::string& fileName) {
  return Required().ReadBinaryBlobToFile(dataName, table, keyColumn, keyValue, blobColumn, fileName);
}

void TRvnServiceClient::ReadTextBlob(const std::string& dataName, const std::string& table,
                                     const std::string& keyColumn, const std::string& keyValue,
                                     const std::string& blobColumn, std::string& text) {
  Required().ReadTextBlob(dataName, table, keyColumn, keyValue, blobColumn, text);
}

bool TRvnServiceClient::ReadTextBlobToFile(const std::string& dataName, const std::string& table,
                                           const std::string& keyColumn, const std::string& keyValue,
                                           const std::string& blobColumn, const std::string& fileName) {
  return Required().ReadTextBlobToFile(dataName, table, keyColumn, keyValue, blobColumn, fileName);
}

int64_t TRvnServiceClient::GetIntegerFromSQL(const std::string& dataName, const std::string& sql) {
  return Required().GetIntegerFromSQL(dataName, sql);
}

void TRvnServiceClient::GetValueFromSQL(const std::string& dataName, const std::string& sql, Variant& value) {
  Required().GetValueFromSQL(dataName, sql, value);
}

void TRvnServiceClient::GetDBNames(std::vector<std::string>& names) {
  Required().GetDBNames(names);
}

bool TRvnServiceClient::WriteBinaryBlobFromFile(const std::string& dataName, const std::string& table,
                                                const std::string& keyColumn, const std::string& keyValue,
                                                const std::string& blobColumn, const std::string& fileName) {
  return Required().WriteBinaryBlobFromFile(dataName, table, keyColumn, keyValue, blobColumn, fileName);
}

bool TRvnServiceClient::WriteTextBlob(const std::string& dataName, const std::string& table,
                                      const std::string& keyColumn, const std::string& keyValue,
                                      const std::string& blobColumn, const std::string& text) {
  return Required().WriteTextBlob(dataName, table, keyColumn, keyValue, blobColumn, text);
}

bool TRvnServiceClient::WriteTextBlobFromFile(const std::string& dataName, const std::string& table,
                                              const std::string& keyColumn, const std::string& keyValue,
                                              const std::string& blobColumn, const std::string& fileName) {
  return Required().WriteTextBlobFromFile(dataName, table, keyColumn, keyValue, blobColumn, fileName);
}

void TRvnServiceClient::PumpData(const std::string& sourceDataName, const std::string& targetDataName,
                                 const std::string& sourceSQL, const std::string& targetTable,
                                 const std::vector<std::string>& sourceFields,
                                 const std::vector<std::string>& targetFields, int maxRows) {
  Required().PumpData(sourceDataName, targetDataName, sourceSQL, targetTable, sourceFields, targetFields,
                      maxRows);
}

// The client keeps no record of the number returned; ExternalDataStatus and ExternalDataCancel
// forward whatever handle their caller supplies.
int TRvnServiceClient::ExternalDataInit(const std::string& dataName, const std::string& connectionString,
                                        const std::string& loginName, const std::string& loginPassword,
                                        const std::string& requestXML) {
  return Required().ExternalDataInit(dataName, connectionString, loginName, loginPassword, requestXML);
}

int TRvnServiceClient::ExternalDataStatus(int handle, std::string& message) {
  return Required().ExternalDataStatus(handle, message);
}

void TRvnServiceClient::ExternalDataCancel(int handle) {
  Required().ExternalDataCancel(handle);
}

void TRvnServiceClient::GetMSCatalogName(const std::string& dataName, std::string& name) {
  Required().GetMSCatalogName(dataName, name);
}

void TRvnServiceClient::GetStoredProcText(const std::string& dataName, const std::string& procName,
                                          std::string& text) {
  Required().GetStoredProcText(dataName, procName, text);
}

int TRvnServiceClient::BespokeDataInit(const std::string& className, const std::string& sessionDataName,
                                       const std::string& hostDataName,
                                       const std::string& sessionConnectionString,
                                       const std::string& requestXML) {
  return Required().BespokeDataInit(className, sessionDataName, hostDataName, sessionConnectionString,
                                    requestXML);
}

int TRvnServiceClient::BespokeDataStatus(int handle, std::string& message) {
  return Required().BespokeDataStatus(handle, message);
}

void TRvnServiceClient::BespokeDataCancel(int handle) {
  Required().BespokeDataCancel(handle);
}

// ---------------------------------------------------------------------------

TRvnServiceClient& RvnDataService() {
  // Built on the first call, which C++ makes safe even when threads race for it, and destroyed at
  // normal process exit, when its destructor disconnects and unloads.
  static TRvnServiceClient client;
  return client;
}

// Replaces the service for every user of the shared client, who must connect again before the next
// data call.
void SetRvnDataService(std::unique_ptr<IRemoteDataService> service) {
  RvnDataService().SetService(std::move(service));
}

bool RvnDataServiceConnected() {
  return RvnDataService().Connected();
}
