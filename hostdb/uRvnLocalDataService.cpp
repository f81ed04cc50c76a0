/*
 * Carries out the remote data operations inside the process, over the system's own drivers.
 * Connect reads the data names and their connection strings from an INI file but opens no
 * database; Host opens one the first time a name is used and keeps it in FHosts for later calls.
 * The SQL, table, blob and pump operations go through Host, so Connect has to come first or the
 * name is unknown. External data requests go to the session's host interface instead, and bespoke
 * requests live in FBespokeRequests under handles given out here.
 */
#include "hostdb/uRvnLocalDataService.h"

#include <filesystem>

#include "foundation/ksAppPaths.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uADOFuncs.h"
#include "hostdb/uBespokeData.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uQueryFunc.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/hostif/uHostSystemInterface.h"

// One running bespoke request. The object stays alive as long as its entry in FBespokeRequests,
// because Handle means something only to the object that issued it.
struct TRvnLocalDataService::TBespokeRequest {
  TBespokeDataDLL Object;
  // The object's own handle of the request.
  int Handle = 0;
};

namespace {

// Names match without regard to case and the first match wins. A missing item gives an empty
// string, so callers cannot tell it from an item left blank.
std::string ItemOf(const std::vector<std::pair<std::string, std::string>>& items, const char* key) {
  for (const auto& [name, value] : items)
    if (SameText(name, key)) return value;
  return {};
}

// The connection string without the items that only this service reads.
std::string WithoutItems(const std::vector<std::pair<std::string, std::string>>& items,
                         std::initializer_list<const char*> keys) {
  // Rebuilds the string from its split items in their original order. With IntDBType as the key,
  // "Provider=X;IntDBType=2;Data Source=Y" becomes "Provider=X;Data Source=Y".
  std::string text;
  for (const auto& [name, value] : items) {
    bool skip = false;
    for (const char* key : keys)
      skip = skip || SameText(name, key);
    if (skip) continue;
    // The separator goes before an item, and only once something has been written, so a skipped
    // first or last item leaves no stray ";".
    if (!text.empty()) text += ";";
    text += name + "=" + value;
  }
  return text;
}

// Looks the interface up afresh on each call and turns a null result into an exception, so the
// callers can use the reference without a check of their own.
THostSystemInterface& SessionHostInterface() {
  THostSystemInterface* host = GetHostInterface(RequiredQuorinParams());
  if (!host) throw Exception("The session has no host system to take external data requests");
  return *host;
}

} // namespace

// Builds a host that is configured but not yet connected; the caller owns it and connects it. The
// Provider item picks the interface: SQLite, Firebird, or ADO for anything else, including a
// string with no Provider at all.
std::unique_ptr<THostDataBase> HostOfConnectionString(const std::string& dataName,
                                                      const std::string& connectionString) {
  const auto items = SplitConnectionString(connectionString);
  const std::string provider = ItemOf(items, "Provider");
  auto host = std::make_unique<THostDataBase>();
  host->DataName = dataName;
  host->SectionName = dataName;
  host->DBName = dataName;
  const std::string intDBType = ItemOf(items, "IntDBType");
  if (SameText(provider, "SQLite")) {
    host->Interface = dbiBDE;
    host->Alias = ItemOf(items, "Data Source");
    host->IntDBType = 4;
  } else if (SameText(provider, "Firebird")) {
    host->Interface = dbiInterBase;
    host->Database = ItemOf(items, "Data Source");
    host->Login = ItemOf(items, "User ID");
    host->Password = ItemOf(items, "Password");
    const std::string charSet = ItemOf(items, "Character Set");
    // Without a "Character Set" item the host keeps the character set it was constructed with.
    if (!charSet.empty()) host->CharSet = charSet;
    host->IntDBType = 1;
  } else {
    host->Interface = dbiADO;
    // ADO gets the whole connection string, so the item meant for this service is taken out first;
    // the other two branches copy single items and need no such step.
    host->ConnectionString = WithoutItems(items, {"IntDBType"});
    host->IntDBType = 4;
  }
  // An explicit IntDBType overrides the kind chosen above. For an ADO string, "IntDBType=2" gives
  // 2, while text that is not a number falls back to the 4 already set.
  if (!intDBType.empty()) host->IntDBType = static_cast<int>(StrToIntDef(intDBType, host->IntDBType));
  return host;
}

std::unique_ptr<IRemoteDataService> CreateLocalRemoteDataService() {
  return std::make_unique<TRvnLocalDataService>();
}

// Only remembers the file name; nothing is read before Connect. An empty name makes Connect look
// in the program's folder.
TRvnLocalDataService::TRvnLocalDataService(std::string iniFileName) : FIniFileName(std::move(iniFileName)) {}

TRvnLocalDataService::~TRvnLocalDataService() {
  // An exception leaving a destructor would end the program, so a database that fails to
  // disconnect must not get past this point.
  try {
    Disconnect();
  } catch (...) {
    // Best effort: the connections close with their hosts.
  }
}

// The URL is ignored, since the data names come from the INI file. It can be called again to
// reread that file: hosts whose entry is unchanged stay open. Failures are raised, so the result
// is true whenever it returns.
bool TRvnLocalDataService::Connect(const std::string&) {
  const std::string fileName =
      FIniFileName.empty() ? FileInFolder(GetProgramDir(), RvnDataServerIniName) : FIniFileName;
  if (!std::filesystem::exists(fileName))
    throw Exception(std::string("The data service has no ") + RvnDataServerIniName + ": " + fileName +
                    " not found");
  TIniFile ini(fileName);
  std::vector<std::string> values;
  ini.ReadSectionValues(RvnDataServerSection, values);
  std::map<std::string, std::string> connections;
  FNames.clear();
  for (const std::string& line : values) {
    // Only the first "=" separates name from value, because the connection string contains more of
    // them: "SALES=Provider=SQLite;Data Source=x" gives the name "SALES" and the value
    // "Provider=SQLite;Data Source=x". Lines without "=" are passed over.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = Trim(line.substr(0, equals));
    // The upper-case key is what Host looks up, which makes data names case-insensitive.
    connections[UpperCase(name)] = line.substr(equals + 1);
    // Keeps the spelling and order of the INI file for GetDBNames, which the upper-case map keys
    // would lose.
    FNames.push_back(name);
  }
  // Databases whose connection string changed are reached afresh.
  for (auto it = FHosts.begin(); it != FHosts.end();) {
    auto found = connections.find(it->first);
    // FConnections still holds the strings of the previous Connect here, so this compares old with
    // new. It has to run before the move below, after which every host would look unchanged. A
    // name dropped from the file loses its host too.
    if (found == connections.end() || found->second != FConnections[it->first])
      it = FHosts.erase(it);
    else
      ++it;
  }
  FConnections = std::move(connections);
  KestrinLog().Log("Data service serves data names", lmGeneral, llTrace,
                   IntToStr(static_cast<int64_t>(FConnections.size())));
  return true;
}

void TRvnLocalDataService::Disconnect() {
  // Requests go before the hosts because they load into the hosts' databases. Destroying one waits
  // for a load still running, so this call can take a while.
  FBespokeRequests.clear();
  for (auto& [name, host] : FHosts)
    host->Disconnect();
  // FConnections and FNames are kept, so a later operation on this object would open its database
  // again through Host.
  FHosts.clear();
}

namespace {

// One flag for the whole process, shared by all instances of the service.
bool MetadataGuardedFlag = false;

// The host with the guard the session's user calls for.
THostDataBase& Guarded(THostDataBase& host) {
  // Runs on every lookup through Host, so a host opened earlier follows a change of the flag at
  // its next operation. The comparison spares the setter when nothing changed.
  if (host.GetMetadataGuarded() != MetadataGuardedFlag) host.SetMetadataGuarded(MetadataGuardedFlag);
  return host;
}

} // namespace

void SetLocalServiceMetadataGuarded(bool guarded) {
  // Open hosts are not touched here; each takes the new value when Host next returns it.
  MetadataGuardedFlag = guarded;
}

bool LocalServiceMetadataGuarded() {
  return MetadataGuardedFlag;
}

// Gives the open host of a data name, connecting on first use. The reference stays owned by FHosts
// and is valid until Disconnect, or until a Connect that finds the entry changed or gone.
THostDataBase& TRvnLocalDataService::Host(const std::string& dataName) {
  // Must match the key form that Connect stores: " Sales " and "SALES" both reach the same host.
  const std::string key = UpperCase(Trim(dataName));
  if (auto found = FHosts.find(key); found != FHosts.end()) return Guarded(*found->second);
  auto connection = FConnections.find(key);
  if (connection == FConnections.end())
    throw Exception("Data name '" + dataName + "' is not served by " + RvnDataServerIniName);
  std::unique_ptr<THostDataBase> host = HostOfConnectionString(dataName, connection->second);
  // The guard is set before connecting, so the host is never open with an outdated setting.
  Guarded(*host);
  if (!host->Connect("", "")) throw Exception("Unable to connect to data name " + dataName);
  // Stored only after a successful connect; a failed attempt leaves no entry, and the next call
  // tries again from the start.
  return *(FHosts[key] = std::move(host));
}

void TRvnLocalDataService::GetDataset(const std::string& dataName, const std::string& sql,
                                      TClientDataSet& dataSet) {
  THostDataBase& host = Host(dataName);
  std::unique_ptr<TDataSet> rows = host.Access().OpenDataset(sql);
  // A driver statement still has to be opened before its rows can be read; any other kind of
  // dataset is used as OpenDataset returned it.
  if (auto* statement = dynamic_cast<TDBStatement*>(rows.get())) statement->Open();
  // The caller's dataset is closed only once the query has succeeded, so invalid SQL leaves its
  // previous contents in place.
  dataSet.Close();
  dataSet.LoadFromDataSet(*rows);
}

void TRvnLocalDataService::GetDatasetEx(const std::string& dataName, const std::string& sql,
                                        const std::string& authorityName, int64_t authorityId, int intDBType,
                                        const std::vector<std::string>& callTexts, TClientDataSet& dataSet) {
  TKsQuery query(Host(dataName));
  // The function list has to exist before the calls are added, and the calls and SQL must be in
  // place before PrepareCalculatedFields and the opening that follows.
  query.FunctionList = std::make_unique<TQueryFuncList>(authorityName, authorityId, intDBType);
  for (const std::string& call : callTexts)
    query.AddFunction(call, authorityName, authorityId);
  query.GetSQL() = SplitLines(sql);
  query.PrepareCalculatedFields();
  query.OpenWithAllRows();
  dataSet.Close();
  // The rows are copied while the query is still open; the caller's dataset does not depend on the
  // query afterwards.
  dataSet.LoadFromDataSet(query.GetDataset());
  query.Close();
}

void TRvnLocalDataService::GetLimitedDataset(const std::string& dataName, const std::string& tableName,
                                             TClientDataSet& dataSet, int maxRows) {
  std::unique_ptr<TDBStatement> rows = Host(dataName).GetConnection().OpenQuery("select * from " + tableName);
  dataSet.Close();
  // The structure is taken over before any row, so an empty table still yields a dataset with its
  // fields.
  dataSet.SetFieldDefs(rows->GetFieldDefs());
  dataSet.CreateDataSet();
  const int count = rows->FieldCount();
  // The limit is applied while fetching rather than in the SQL, whose syntax for it differs
  // between databases. With maxRows 2 and five rows in the table, rows 0 and 1 are copied; a limit
  // of 0 or less copies none.
  for (int row = 0; row < maxRows && !rows->Eof(); ++row, rows->Next()) {
    std::vector<Variant> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
      values.push_back(rows->FieldValue(i));
    dataSet.AppendRecord(std::move(values));
  }
  rows->Close();
  // Appending leaves the cursor at the end, and callers expect to start reading at the first row.
  dataSet.First();
}

bool TRvnLocalDataService::ExecSQL(const std::string& dataName, const std::string& sql) {
  return Host(dataName).HostExecSQL(sql);
}

void TRvnLocalDataService::ExecSQLEx(const std::string& dataName, const std::string& selectSQL,
                                     const std::string& insertClause, const std::string& authorityName,
                                     int64_t authorityId, int intDBType,
                                     const std::vector<std::string>& callTexts) {
  TKsQuery query(Host(dataName));
  query.FunctionList = std::make_unique<TQueryFuncList>(authorityName, authorityId, intDBType);
  for (const std::string& call : callTexts)
    query.AddFunction(call, authorityName, authorityId);
  // Insert and select become a single statement: "insert into T (A)" and " select A from S " give
  // "insert into T (A) select A from S".
  query.GetSQL() = {insertClause + " " + Trim(selectSQL)};
  query.RunWithCalculatedFields();
}

bool TRvnLocalDataService::TableExists(const std::string& dataName, const std::string& tableName) {
  return Host(dataName).HostTableExists(tableName);
}

bool TRvnLocalDataService::TestSQL(const std::string& dataName, const std::string& sql) {
  return Host(dataName).HostTestSQL(sql);
}

void TRvnLocalDataService::GetTableNames(const std::string& dataName, std::vector<std::string>& names) {
  // Replaces whatever the caller's list held, as do the procedure and view lists below.
  names = Host(dataName).GetConnection().GetTableNames();
}

void TRvnLocalDataService::GetProcedureNames(const std::string& dataName, std::vector<std::string>& names) {
  names = Host(dataName).GetConnection().GetProcedureNames();
}

void TRvnLocalDataService::GetViewNames(const std::string& dataName, std::vector<std::string>& names) {
  names = Host(dataName).GetConnection().GetViewNames();
}

// The definitions arrive written for the database kind already.
bool TRvnLocalDataService::MakeTable(const std::string& dataName, const std::string& tableName,
                                     const std::string& ddl) {
  return Host(dataName).ServeMakeTable(tableName, ddl);
}

bool TRvnLocalDataService::PrepareTable(const std::string& dataName, const std::string& tableName,
                                        const std::string& ddl) {
  return Host(dataName).ServePrepareTable(tableName, ddl);
}

// Blobs of one row go through the same statements on every kind of database.
bool TRvnLocalDataService::ReadBinaryBlobToFile(const std::string& dataName, const std::string& table,
                                                const std::string& keyColumn, const std::string& keyValue,
                                                const std::string& blobColumn, const std::string& fileName) {
  // Host is evaluated before the call begins, so an unknown data name raises before the target
  // file is touched.
  return ADOReadBinaryBlobToFile(table, keyColumn, keyValue, blobColumn, fileName,
                                 Host(dataName).GetConnection());
}

void TRvnLocalDataService::ReadTextBlob(const std::string& dataName, const std::string& table,
                                        const std::string& keyColumn, const std::string& keyValue,
                                        const std::string& blobColumn, std::string& text) {
  ADOReadTextBlob(table, keyColumn, keyValue, blobColumn, Host(dataName).GetConnection(), text);
}

bool TRvnLocalDataService::ReadTextBlobToFile(const std::string& dataName, const std::string& table,
                                              const std::string& keyColumn, const std::string& keyValue,
                                              const std::string& blobColumn, const std::string& fileName) {
  return ADOReadTextBlobToFile(table, keyColumn, keyValue, blobColumn, fileName,
                               Host(dataName).GetConnection());
}

int64_t TRvnLocalDataService::GetIntegerFromSQL(const std::string& dataName, const std::string& sql) {
  return Host(dataName).HostGetIntegerFromSQL(sql);
}

void TRvnLocalDataService::GetValueFromSQL(const std::string& dataName, const std::string& sql,
                                           Variant& value) {
  value = Host(dataName).HostGetValueFromSQL(sql);
}

void TRvnLocalDataService::GetDBNames(std::vector<std::string>& names) {
  names = FNames;
}

bool TRvnLocalDataService::WriteBinaryBlobFromFile(const std::string& dataName, const std::string& table,
                                                   const std::string& keyColumn, const std::string& keyValue,
                                                   const std::string& blobColumn,
                                                   const std::string& fileName) {
  return ADOWriteBinaryBlobFromFile(table, keyColumn, keyValue, blobColumn, fileName,
                                    Host(dataName).GetConnection());
}

bool TRvnLocalDataService::WriteTextBlob(const std::string& dataName, const std::string& table,
                                         const std::string& keyColumn, const std::string& keyValue,
                                         const std::string& blobColumn, const std::string& text) {
  return ADOWriteTextBlob(table, keyColumn, keyValue, blobColumn, text, Host(dataName).GetConnection());
}

bool TRvnLocalDataService::WriteTextBlobFromFile(const std::string& dataName, const std::string& table,
                                                 const std::string& keyColumn, const std::string& keyValue,
                                                 const std::string& blobColumn, const std::string& fileName) {
  return ADOWriteTextBlobFromFile(table, keyColumn, keyValue, blobColumn, fileName,
                                  Host(dataName).GetConnection());
}

void TRvnLocalDataService::PumpData(const std::string& sourceDataName, const std::string& targetDataName,
                                    const std::string& sourceSQL, const std::string& targetTable,
                                    const std::vector<std::string>& sourceFields,
                                    const std::vector<std::string>& targetFields, int maxRows) {
  // This reference survives the second lookup even if that opens a new host, since the map holds
  // pointers and the host itself does not move. Equal data names give one host as both source and
  // target.
  THostDataBase& source = Host(sourceDataName);
  TKsQuery target(Host(targetDataName));
  target.PumpData(source, sourceSQL, targetTable, sourceFields, targetFields, maxRows);
}

// External data is the host system's: the session's host interface object takes the request.
int TRvnLocalDataService::ExternalDataInit(const std::string&, const std::string&, const std::string&,
                                           const std::string&, const std::string& requestXML) {
  // Only the request XML is passed on; the data name, connection string and login are not used.
  // The handle is the host interface's own and has nothing to do with FNextHandle.
  return SessionHostInterface().ExternalDataInit(requestXML);
}

int TRvnLocalDataService::ExternalDataStatus(int handle, std::string& message) {
  return SessionHostInterface().ExternalDataStatus(handle, message);
}

void TRvnLocalDataService::ExternalDataCancel(int handle) {
  SessionHostInterface().ExternalDataCancel(handle);
}

void TRvnLocalDataService::GetMSCatalogName(const std::string& dataName, std::string& name) {
  THostDataBase& host = Host(dataName);
  name = host.Access().CatalogName();
}

void TRvnLocalDataService::GetStoredProcText(const std::string& dataName, const std::string& procName,
                                             std::string& text) {
  // Cleared first, so a procedure whose source cannot be had gives an empty text rather than the
  // caller's old one.
  text.clear();
  TDBConnection& connection = Host(dataName).GetConnection();
  std::string source;
  if (connection.GetProcedureSource(procName, source)) text = source;
}

// A bespoke request runs through an object of its own, loading into the host's database.
int TRvnLocalDataService::BespokeDataInit(const std::string& className, const std::string& sessionDataName,
                                          const std::string& hostDataName,
                                          const std::string& sessionConnectionString,
                                          const std::string& requestXML) {
  // Finds or opens the target database before the request object is made, so an unserved name
  // fails with nothing started.
  THostDataBase& host = Host(hostDataName);
  auto request = std::make_unique<TBespokeRequest>();
  request->Object.Connect(className);
  request->Object.Login(sessionDataName, sessionConnectionString);
  // QuorinParams may be null here; without it, or with no output path set, files go to the
  // system's temporary folder.
  std::string outputPath = QuorinParams ? QuorinParams->DefaultOutputPath : std::string();
  if (outputPath.empty()) outputPath = std::filesystem::temp_directory_path().string();
  request->Handle = request->Object.ExternalDataInitLocal(requestXML, HostConnectionString(host), outputPath);
  // Callers get a number from this service, not the object's own handle, because separate objects
  // could hand out the same one. The request is registered only after it has started, so an
  // exception above destroys it and uses up no number.
  const int handle = FNextHandle++;
  FBespokeRequests[handle] = std::move(request);
  return handle;
}

// Raises for a handle never given out and equally for one already finished or cancelled, as both
// remove the entry.
TRvnLocalDataService::TBespokeRequest& TRvnLocalDataService::Request(int handle) {
  auto found = FBespokeRequests.find(handle);
  if (found == FBespokeRequests.end()) throw Exception("No bespoke data request " + IntToStr(handle));
  return *found->second;
}

int TRvnLocalDataService::BespokeDataStatus(int handle, std::string& message) {
  TBespokeRequest& request = Request(handle);
  const int status = request.Object.ExternalDataStatus(request.Handle, message);
  // Statuses 1, 2 and 3 are final, so the request is released as soon as one is reported, and
  // asking again with that handle raises. Status and message were taken beforehand because the
  // erase destroys the object behind the reference.
  if (status == 1 || status == 2 || status == 3) FBespokeRequests.erase(handle);
  return status;
}

void TRvnLocalDataService::BespokeDataCancel(int handle) {
  TBespokeRequest& request = Request(handle);
  // The object is told to cancel before it is destroyed, so that a running load can be asked to
  // stop before the erase waits for it.
  request.Object.ExternalDataCancel(request.Handle);
  // The caller stops waiting at once: the request's object goes, waiting for a load still running.
  FBespokeRequests.erase(handle);
}
