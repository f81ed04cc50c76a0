#pragma once
// A base for services of the remote data-service interface made by tests:
// every operation raises "<operation> is not used by this test", so a test
// overrides only the operations it means to see called.

#include <string>
#include <vector>

#include "hostdb/uRvnDataService.h"

class TTestRemoteServiceBase : public IRemoteDataService {
public:
  // Connecting reports success whatever the argument and disconnecting does nothing, so code that
  // opens and closes a session around its work needs no overrides for that.
  bool Connect(const std::string&) override { return true; }
  void Disconnect() override {}
  // The dataset stays as the caller passed it, since the body throws without touching it.
  void GetDataset(const std::string&, const std::string&, TClientDataSet&) override { Unused("GetDataset"); }
  void GetDatasetEx(const std::string&, const std::string&, const std::string&, int64_t, int,
                    const std::vector<std::string>&, TClientDataSet&) override {
    Unused("GetDatasetEx");
  }
  void GetLimitedDataset(const std::string&, const std::string&, TClientDataSet&, int) override {
    Unused("GetLimitedDataset");
  }
  // This body and the others with a result need no return statement: Unused is marked noreturn, so
  // control can't reach their end.
  bool ExecSQL(const std::string&, const std::string&) override { Unused("ExecSQL"); }
  void ExecSQLEx(const std::string&, const std::string&, const std::string&, const std::string&, int64_t, int,
                 const std::vector<std::string>&) override {
    Unused("ExecSQLEx");
  }
  bool TableExists(const std::string&, const std::string&) override { Unused("TableExists"); }
  bool TestSQL(const std::string&, const std::string&) override { Unused("TestSQL"); }
  void GetTableNames(const std::string&, std::vector<std::string>&) override { Unused("GetTableNames"); }
  void GetProcedureNames(const std::string&, std::vector<std::string>&) override {
    Unused("GetProcedureNames");
  }
  void GetViewNames(const std::string&, std::vector<std::string>&) override { Unused("GetViewNames"); }
  bool MakeTable(const std::string&, const std::string&, const std::string&) override { Unused("MakeTable"); }
  bool PrepareTable(const std::string&, const std::string&, const std::string&) override {
    Unused("PrepareTable");
  }
  bool ReadBinaryBlobToFile(const std::string&, const std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&) override {
    Unused("ReadBinaryBlobToFile");
  }
  void ReadTextBlob(const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::string&, std::string&) override {
    Unused("ReadTextBlob");
  }
  bool ReadTextBlobToFile(const std::string&, const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&) override {
    Unused("ReadTextBlobToFile");
  }
  // Raises rather than returning 0, which a caller could take for a real value.
  int64_t GetIntegerFromSQL(const std::string&, const std::string&) override { Unused("GetIntegerFromSQL"); }
  void GetValueFromSQL(const std::string&, const std::string&, Variant&) override {
    Unused("GetValueFromSQL");
  }
  void GetDBNames(std::vector<std::string>&) override { Unused("GetDBNames"); }
  bool WriteBinaryBlobFromFile(const std::string&, const std::string&, const std::string&, const std::string&,
                               const std::string&, const std::string&) override {
    Unused("WriteBinaryBlobFromFile");
  }
  bool WriteTextBlob(const std::string&, const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string&) override {
    Unused("WriteTextBlob");
  }
  bool WriteTextBlobFromFile(const std::string&, const std::string&, const std::string&, const std::string&,
                             const std::string&, const std::string&) override {
    Unused("WriteTextBlobFromFile");
  }
  void PumpData(const std::string&, const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&, const std::vector<std::string>&, int) override {
    Unused("PumpData");
  }
  int ExternalDataInit(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {
    Unused("ExternalDataInit");
  }
  int ExternalDataStatus(int, std::string&) override { Unused("ExternalDataStatus"); }
  void ExternalDataCancel(int) override { Unused("ExternalDataCancel"); }
  void GetMSCatalogName(const std::string&, std::string&) override { Unused("GetMSCatalogName"); }
  void GetStoredProcText(const std::string&, const std::string&, std::string&) override {
    Unused("GetStoredProcText");
  }
  int BespokeDataInit(const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::string&) override {
    Unused("BespokeDataInit");
  }
  int BespokeDataStatus(int, std::string&) override { Unused("BespokeDataStatus"); }
  void BespokeDataCancel(int) override { Unused("BespokeDataCancel"); }

protected:
  // Protected, so an override in a derived class can call it too, for arguments its test does not
  // expect. It must leave by throwing: returning from a noreturn function is undefined behaviour.
  [[noreturn]] static void Unused(const char* operation) {
    // The name comes first: GetDataset gives "GetDataset is not used by this test". Code that
    // catches std::exception catches this too, so the text may turn up in its error handling
    // rather than end the test.
    throw std::runtime_error(std::string(operation) + " is not used by this test");
  }
};
