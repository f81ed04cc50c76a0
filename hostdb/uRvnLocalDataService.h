#pragma once
// The remote data service served in this process: each data name of
// "RvnDataServer.INI" (in the program-data folder; section [DataNames], one
// line "DataName=connection string" per database) is a database reached
// through the system's own drivers, and every operation of the service runs
// on it the way a host of that kind runs it here.
//
// Connection strings are ADO-style "key=value;..." texts:
//   Provider=SQLite;Data Source=<database file>
//   Provider=Firebird;Data Source=<file or host:path>;User ID=..;Password=..;Character Set=..
//   anything else: an ODBC (or SQL Server OLE DB) connection string, as ADO hosts take it.
// An optional "IntDBType=<n>" item gives the database kind (default 4, or 1
// for Firebird). Connection strings are never written to the log.
//
// External-data requests go to the session's host interface object; bespoke
// requests run through a bespoke-data object of their own on the database of
// the host's data name.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostdb/uRvnDataService.h"

class THostDataBase;
class TBespokeDataDLL;

inline constexpr const char* RvnDataServerIniName = "RvnDataServer.INI";
inline constexpr const char* RvnDataServerSection = "DataNames";

class TRvnLocalDataService : public IRemoteDataService {
public:
  // iniFileName empty: "RvnDataServer.INI" of the program-data folder, read at each Connect.
  explicit TRvnLocalDataService(std::string iniFileName = "");
  ~TRvnLocalDataService() override;

  // Reads the data names; raises when the INI file is missing. The address is not used.
  bool Connect(const std::string& remoteURL) override;
  void Disconnect() override;

  void GetDataset(const std::string& dataName, const std::string& sql, TClientDataSet& dataSet) override;
  void GetDatasetEx(const std::string& dataName, const std::string& sql, const std::string& authorityName,
                    int64_t authorityId, int intDBType, const std::vector<std::string>& callTexts,
                    TClientDataSet& dataSet) override;
  void GetLimitedDataset(const std::string& dataName, const std::string& tableName, TClientDataSet& dataSet,
                         int maxRows) override;
  bool ExecSQL(const std::string& dataName, const std::string& sql) override;
  void ExecSQLEx(const std::string& dataName, const std::string& selectSQL, const std::string& insertClause,
                 const std::string& authorityName, int64_t authorityId, int intDBType,
                 const std::vector<std::string>& callTexts) override;
  bool TableExists(const std::string& dataName, const std::string& tableName) override;
  bool TestSQL(const std::string& dataName, const std::string& sql) override;
  void GetTableNames(const std::string& dataName, std::vector<std::string>& names) override;
  void GetProcedureNames(const std::string& dataName, std::vector<std::string>& names) override;
  void GetViewNames(const std::string& dataName, std::vector<std::string>& names) override;
  bool MakeTable(const std::string& dataName, const std::string& tableName, const std::string& ddl) override;
  bool PrepareTable(const std::string& dataName, const std::string& tableName,
                    const std::string& ddl) override;
  bool ReadBinaryBlobToFile(const std::string& dataName, const std::string& table,
                            const std::string& keyColumn, const std::string& keyValue,
                            const std::string& blobColumn, const std::string& fileName) override;
  void ReadTextBlob(const std::string& dataName, const std::string& table, const std::string& keyColumn,
                    const std::string& keyValue, const std::string& blobColumn, std::string& text) override;
  bool ReadTextBlobToFile(const std::string& dataName, const std::string& table, const std::string& keyColumn,
                          const std::string& keyValue, const std::string& blobColumn,
                          const std::string& fileName) override;
  int64_t GetIntegerFromSQL(const std::string& dataName, const std::string& sql) override;
  void GetValueFromSQL(const std::string& dataName, const std::string& sql, Variant& value) override;
  void GetDBNames(std::vector<std::string>& names) override;
  bool WriteBinaryBlobFromFile(const std::string& dataName, const std::string& table,
                               const std::string& keyColumn, const std::string& keyValue,
                               const std::string& blobColumn, const std::string& fileName) override;
  bool WriteTextBlob(const std::string& dataName, const std::string& table, const std::string& keyColumn,
                     const std::string& keyValue, const std::string& blobColumn,
                     const std::string& text) override;
  bool WriteTextBlobFromFile(const std::string& dataName, const std::string& table,
                             const std::string& keyColumn, const std::string& keyValue,
                             const std::string& blobColumn, const std::string& fileName) override;
  void PumpData(const std::string& sourceDataName, const std::string& targetDataName,
                const std::string& sourceSQL, const std::string& targetTable,
                const std::vector<std::string>& sourceFields, const std::vector<std::string>& targetFields,
                int maxRows) override;
  int ExternalDataInit(const std::string& dataName, const std::string& connectionString,
                       const std::string& loginName, const std::string& loginPassword,
                       const std::string& requestXML) override;
  int ExternalDataStatus(int handle, std::string& message) override;
  void ExternalDataCancel(int handle) override;
  void GetMSCatalogName(const std::string& dataName, std::string& name) override;
  void GetStoredProcText(const std::string& dataName, const std::string& procName,
                         std::string& text) override;
  int BespokeDataInit(const std::string& className, const std::string& sessionDataName,
                      const std::string& hostDataName, const std::string& sessionConnectionString,
                      const std::string& requestXML) override;
  int BespokeDataStatus(int handle, std::string& message) override;
  void BespokeDataCancel(int handle) override;

  // The database of the data name, connected on first use; raises
  // "Data name '<name>' is not served by RvnDataServer.INI" for one not listed.
  THostDataBase& Host(const std::string& dataName);

private:
  struct TBespokeRequest;

  TBespokeRequest& Request(int handle);

  std::string FIniFileName;
  // Data name (upper case) -> connection string.
  std::map<std::string, std::string> FConnections;
  // The data names as the INI writes them, in its order.
  std::vector<std::string> FNames;
  std::map<std::string, std::unique_ptr<THostDataBase>> FHosts;
  std::map<int, std::unique_ptr<TBespokeRequest>> FBespokeRequests;
  int FNextHandle = 1;
};

// Whether the databases the in-process service serves refuse changes of
// their schema other than the program's own (THostDataBase::SetMetadataGuarded):
// on while the session's user lacks the right to alter metadata. Applies to
// the databases served now and later.
void SetLocalServiceMetadataGuarded(bool guarded);
bool LocalServiceMetadataGuarded();

// A host of the access kind the connection string names (see above), not yet connected.
std::unique_ptr<THostDataBase> HostOfConnectionString(const std::string& dataName,
                                                      const std::string& connectionString);
// The in-process service the client makes when the installation names no plug-in.
std::unique_ptr<IRemoteDataService> CreateLocalRemoteDataService();
