#pragma once
// The remote data service as the host database layer calls it. The client of
// the service installs itself here when it is present; until then every remote
// operation raises "Rvn Data Service not loaded". Every call that concerns a
// database passes the host's data name first.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ksVariants.h"

class TClientDataSet;

class IRvnDataService {
public:
  virtual ~IRvnDataService() = default;

  // Connects to the service at the address; the result is the connected flag
  // shared by every remote host.
  virtual bool Connect(const std::string& remoteURL) = 0;
  virtual bool Connected() const = 0;

  virtual void GetDataset(const std::string& dataName, const std::string& sql, TClientDataSet& dataSet) = 0;
  virtual bool ExecSQL(const std::string& dataName, const std::string& sql) = 0;
  // Statements with calculated fields: the service computes the columns of the
  // listed "$" calls itself, with the authority's identifier key and id.
  virtual void GetDatasetEx(const std::string& dataName, const std::string& sql,
                            const std::string& authorityName, int64_t authorityId, int intDBType,
                            const std::vector<std::string>& callTexts, TClientDataSet& dataSet) = 0;
  virtual void ExecSQLEx(const std::string& dataName, const std::string& selectSQL,
                         const std::string& insertClause, const std::string& authorityName,
                         int64_t authorityId, int intDBType, const std::vector<std::string>& callTexts) = 0;
  virtual bool TableExists(const std::string& dataName, const std::string& tableName) = 0;
  virtual bool TestSQL(const std::string& dataName, const std::string& sql) = 0;
  virtual bool MakeTable(const std::string& dataName, const std::string& tableName,
                         const std::string& ddl) = 0;
  virtual bool PrepareTable(const std::string& dataName, const std::string& tableName,
                            const std::string& ddl) = 0;
  virtual int64_t GetIntegerFromSQL(const std::string& dataName, const std::string& sql) = 0;
  virtual void GetValueFromSQL(const std::string& dataName, const std::string& sql, Variant& value) = 0;
  virtual bool ReadBinaryBlobToFile(const std::string& dataName, const std::string& table,
                                    const std::string& keyColumn, const std::string& keyValue,
                                    const std::string& blobColumn, const std::string& fileName) = 0;
  virtual void ReadTextBlob(const std::string& dataName, const std::string& table,
                            const std::string& keyColumn, const std::string& keyValue,
                            const std::string& blobColumn, std::string& text) = 0;
  virtual bool ReadTextBlobToFile(const std::string& dataName, const std::string& table,
                                  const std::string& keyColumn, const std::string& keyValue,
                                  const std::string& blobColumn, const std::string& fileName) = 0;
  virtual bool WriteBinaryBlobFromFile(const std::string& dataName, const std::string& table,
                                       const std::string& keyColumn, const std::string& keyValue,
                                       const std::string& blobColumn, const std::string& fileName) = 0;
  virtual bool WriteTextBlob(const std::string& dataName, const std::string& table,
                             const std::string& keyColumn, const std::string& keyValue,
                             const std::string& blobColumn, const std::string& text) = 0;
  virtual bool WriteTextBlobFromFile(const std::string& dataName, const std::string& table,
                                     const std::string& keyColumn, const std::string& keyValue,
                                     const std::string& blobColumn, const std::string& fileName) = 0;
  virtual void GetMSCatalogName(const std::string& dataName, std::string& name) = 0;
};

// Installs the service client of the process (an empty pointer removes it).
void SetRvnDataService(std::unique_ptr<IRvnDataService> service);
// The service client; raises "Rvn Data Service not loaded" when there is none.
IRvnDataService& RvnDataService();
// The connected flag of the service; false when there is no client.
bool RvnDataServiceConnected();
