#include "hostdb/uHostObjects.h"

#include <filesystem>

#include "foundation/ksAppPaths.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uADOFuncs.h"
#include "hostdb/uBDEFuncs.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uIBFuncs.h"
#include "hostdb/uRvnDataService.h"
#include "platform/db/ksClientDataSet.h"

namespace {

const char* BoolText(bool value) {
  return value ? "True" : "False";
}

// The clear value of a setting that may be stored encrypted.
std::string SettingValue(const std::string& key, const std::string& value) {
  if (!StartsText(EncryptedValuePrefix, value)) return value;
  const std::string cipherText = value.substr(std::string(EncryptedValuePrefix).size());
  std::string clear;
  // A host read without a session (a tool on a bare host) has no key pair:
  // its encrypted values are refused below.
  if (QuorinParams && QuorinParams->Services.RSADecrypt) {
    try {
      clear = QuorinParams->Services.RSADecrypt(cipherText);
    } catch (const std::exception&) {
      clear.clear();
    }
  }
  if (clear.empty() && !cipherText.empty())
    throw Exception("The encrypted value of " + key +
                    " cannot be decrypted with the installation's key pair");
  return clear;
}

// Opens and closes the log's trace section of a routine.
class TLogSection {
public:
  explicit TLogSection(std::string name) : FName(std::move(name)) { KestrinLog().EnterMethod(FName); }
  ~TLogSection() { KestrinLog().ExitMethod(FName); }

private:
  std::string FName;
};

} // namespace

std::string RewriteTableDDL(TIntDBType intDBType, const std::string& ddl) {
  switch (intDBType) {
  case 1:
    return StringReplace(ddl, " datetime", " date", rfReplaceAll | rfIgnoreCase);
  case 2:
  case 5: {
    std::string result = UpperCase(StringReplace(ddl, " DATE ", " DATETIME ", rfReplaceAll | rfIgnoreCase));
    result = UpperCase(StringReplace(result, " DATE,", " DATETIME,", rfReplaceAll | rfIgnoreCase));
    return UpperCase(StringReplace(result, " DATE)", " DATETIME)", rfReplaceAll | rfIgnoreCase));
  }
  default:
    return ddl;
  }
}

std::string ResolveBDEAlias(const std::string& alias) {
  TIniFile aliases(GetWindowsDir() + "BDEAliases.ini");
  const std::string path = aliases.ReadString("Aliases", alias, "");
  return path.empty() ? alias : path;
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
  FServerType = hstUnknown;
  IncludeRCTermCode = false;
}

void THostDataBase::Assign(const THostDataBase& source) {
  DBName = source.DBName;
  IntDBType = source.IntDBType;
  Version = source.Version;
  SetDBStorageName(source.DBStorageName);
  DataName = source.DataName;
  RemoteURL = source.RemoteURL;
}

void THostDataBase::SetDBStorageName(const std::string& code) {
  DBStorageName = code;
  DBName = HostSystemDisplayName(code);
}

bool THostDataBase::ReadParams(const std::string& fileName, std::string& errorText, int& errorCode) {
  std::error_code existsError;
  if (!std::filesystem::is_regular_file(fileName, existsError)) {
    errorText = "Host DB Parameter file missing";
    errorCode = 1;
    return false;
  }
  try {
    TIniFile ini(fileName);
    DBName = ini.ReadString(SectionName, "DBName", DBName);
    TLogSection section("Reading values for DB: " + DBName);
    auto log = [](const std::string& label, const std::string& value) {
      KestrinLog().Log(label, 1, 4, value);
    };
    const int interfaceValue = ini.ReadInteger(SectionName, "Interface", 1);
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
    log("ConnectionString", MaskConnectionPasswords(ConnectionString));
    Login = ini.ReadString(SectionName, "Login", "");
    Password = SettingValue("Password", ini.ReadString(SectionName, "Password", ""));
    TempFilesDir = ini.ReadString(SectionName, "TempFilesDir", "");
    if (SameText(TempFilesDir, "%TEMP%")) TempFilesDir = GetTempDirectory();
    return true;
  } catch (const std::exception& e) {
    errorText = "Error reading Hostdatabase parameters for " + Alias + "\r\n" + e.what();
    errorCode = 13;
    return false;
  }
}

TDBConnection& THostDataBase::Connection(std::unique_ptr<TDBConnection>& slot, TDBEngine engine) {
  if (!slot) slot = FConnectionFactory ? FConnectionFactory(engine) : CreateDBConnection(engine);
  return *slot;
}

TDBConnection& THostDataBase::GetADOConnection() {
  return Connection(FADOConnection, TDBEngine::ODBC);
}

TDBConnection& THostDataBase::GetBDEDatabase() {
  return Connection(FBDEDatabase, TDBEngine::SQLite);
}

TDBConnection& THostDataBase::GetIBDatabase() {
  return Connection(FIBDatabase, TDBEngine::Firebird);
}

void THostDataBase::CheckInterface() const {
  if (Interface > dbiRemote) throw EAssertionFailed("Host DB Interface unknown");
}

void THostDataBase::CheckTransactionInterface(const char* message) const {
  CheckInterface();
  if (Interface != dbiInterBase && Interface != dbiADO) throw EAssertionFailed(message);
}

void THostDataBase::CheckBlobInterface(const char* message) const {
  CheckInterface();
  if (Interface != dbiADO && Interface != dbiRemote) throw EAssertionFailed(message);
}

bool THostDataBase::Connect(const std::string& login, const std::string& password) {
  CheckInterface();
  switch (Interface) {
  case dbiInterBase:
    return ConnectIB(login, password);
  case dbiBDE:
    return ConnectBDE(login, password);
  case dbiADO:
    return ConnectADO();
  default:
    return ConnectRemote();
  }
}

bool THostDataBase::ConnectIB(const std::string& login, const std::string& password) {
  try {
    TDBConnection& database = GetIBDatabase();
    database.Disconnect();
    FIBParams.clear();
    TDBConnectParams params;
    params.Database = Database;
    if (!Login.empty()) {
      params.UserName = Login;
      params.Password = Password;
    } else if (QuorinParams && QuorinParams->KestrinISC4) { // a bare host has no session
      params.UserName = QuorinParams->IBLogin;
      params.Password = QuorinParams->IBPassword;
    } else {
      params.UserName = login;
      params.Password = password;
    }
    FIBParams.push_back("USER_NAME=" + params.UserName);
    FIBParams.push_back("PASSWORD=" + params.Password);
    if (!SameText(Trim(CharSet), "None")) {
      params.CharSet = CharSet;
      FIBParams.push_back("lc_ctype=" + CharSet);
    }
    database.Connect(params);
    return database.Connected();
  } catch (const std::exception& e) {
    throw Exception(std::string("Unable to connect to IB Host data : \r\n") + e.what());
  }
}

bool THostDataBase::ConnectBDE(const std::string& login, const std::string& password) {
  try {
    TDBConnection& database = GetBDEDatabase();
    database.Disconnect();
    TDBConnectParams params;
    params.Database = ResolveBDEAlias(Alias);
    // SQLite keeps no private or network files: TempFilesDir has nothing to do here.
    params.UserName = Login.empty() ? login : Login;
    params.Password = Password.empty() ? password : Password;
    database.Connect(params);
    return true;
  } catch (const std::exception& e) {
    throw Exception(std::string("Unable to connect to BDE Host data : \r\n") + e.what());
  }
}

bool THostDataBase::ConnectADO() {
  try {
    TDBConnection& connection = GetADOConnection();
    connection.Disconnect();
    TDBConnectParams params;
    params.Database = ADOConnectionStringToODBC(ConnectionString);
    connection.Connect(params);
    if (IntDBType == 5) HostExecSQL("SET LANGUAGE 'British'");
    return true;
  } catch (const std::exception& e) {
    throw Exception(std::string("Unable to connect to ADO Host data : \r\n") + e.what());
  }
}

bool THostDataBase::ConnectRemote() {
  KestrinLog().Log("Doing remote login to", 1, 4, RemoteURL);
  bool result = RvnDataService().Connect(RemoteURL);
  KestrinLog().Log("Remote login result", 1, 4, BoolText(result));
  if (result && IntDBType == 5) {
    KestrinLog().Log("Setting SQL Server language to British, Remote Dataname:", 1, 4, DataName);
    try {
      HostExecSQL("SET LANGUAGE 'British'");
    } catch (const std::exception& e) {
      KestrinLog().Log("Error SQL Server language to British", 1, 1, e.what());
      result = false;
    }
    KestrinLog().Log("Set SQL Server language to British", 1, 4);
  }
  return result;
}

void THostDataBase::Disconnect() {
  switch (Interface) {
  case dbiBDE:
    if (FBDEDatabase) FBDEDatabase->Disconnect();
    break;
  case dbiInterBase:
    if (FIBDatabase) FIBDatabase->Disconnect();
    break;
  case dbiADO:
    if (FADOConnection) FADOConnection->Disconnect();
    break;
  default:
    break;
  }
}

bool THostDataBase::Connected() const {
  switch (Interface) {
  case dbiBDE:
    return FBDEDatabase && FBDEDatabase->Connected();
  case dbiInterBase:
    return FIBDatabase && FIBDatabase->Connected();
  case dbiADO:
    return FADOConnection && FADOConnection->Connected();
  case dbiRemote:
    return RvnDataServiceConnected();
  }
  return false;
}

std::unique_ptr<TDBStatement> THostDataBase::NewBDEQuery(const std::string& sql) {
  return GetBDEDatabase().Prepare(sql);
}

std::unique_ptr<TDBStatement> THostDataBase::NewIBQuery(const std::string& sql) {
  return GetIBDatabase().Prepare(sql);
}

std::unique_ptr<TDBStatement> THostDataBase::NewADOQuery(const std::string& sql) {
  return GetADOConnection().Prepare(sql);
}

std::unique_ptr<TDataSet> THostDataBase::CreateDynamicDataset(const std::string& sql) {
  try {
    CheckInterface();
    switch (Interface) {
    case dbiBDE:
      return NewBDEQuery(sql);
    case dbiInterBase:
      return NewIBQuery(sql);
    case dbiADO:
      return NewADOQuery(sql);
    default: {
      auto dataSet = std::make_unique<TClientDataSet>();
      RvnDataService().GetDataset(DataName, sql, *dataSet);
      return dataSet;
    }
    }
  } catch (const std::exception& e) {
    HostReportError(std::string("Dynamic SQL Help Error\r\n") + e.what(), 48);
    return nullptr;
  }
}

THostServerType THostDataBase::GetServerType() {
  if (FServerType != hstUnknown) return FServerType;
  CheckInterface();
  switch (Interface) {
  case dbiBDE:
    // Every desktop host here is an SQLite database, which is SQL-based.
    FServerType = hstInterBase;
    break;
  case dbiInterBase:
    FServerType = hstInterBase;
    break;
  case dbiADO:
    FServerType = hstSQLServer;
    break;
  default:
    FServerType = IntDBType == 1                       ? hstInterBase
                  : (IntDBType == 2 || IntDBType == 5) ? hstSQLServer
                                                       : hstUnknown;
    break;
  }
  return FServerType;
}

double THostDataBase::GetSQLServerVersion() {
  if (FSQLServerVersion >= 1.0) return FSQLServerVersion;
  if (Interface != dbiADO) {
    FSQLServerVersion = 1.0;
    return FSQLServerVersion;
  }
  FSQLServerVersion = 0;
  try {
    auto query = NewADOQuery("select @@version");
    query->Open();
    if (!query->Eof()) {
      const std::string text = VarToStr(query->FieldValue(0));
      if (text.find("6.5") != std::string::npos)
        FSQLServerVersion = 6.5;
      else if (text.find("7.0") != std::string::npos)
        FSQLServerVersion = 7;
      else if (text.find("8.0") != std::string::npos)
        FSQLServerVersion = 8;
      else if (text.find("9.0") != std::string::npos)
        FSQLServerVersion = 9;
    }
    query->Close();
  } catch (const std::exception&) {
    FSQLServerVersion = 0;
  }
  return FSQLServerVersion;
}

std::string THostDataBase::GetMSCatalogPrefix() {
  if (!FCatalogPrefix.empty()) return FCatalogPrefix;
  std::string name;
  if (Interface == dbiADO)
    name = GetConnectionValue(ConnectionString, "Initial Catalog");
  else if (Interface == dbiRemote)
    RvnDataService().GetMSCatalogName(DataName, name);
  if (!name.empty()) FCatalogPrefix = name + "..";
  return FCatalogPrefix;
}

// ---------------------------------------------------------------------------
// Operations

bool THostDataBase::HostExecSQL(const std::string& sql) {
  CheckInterface();
  switch (Interface) {
  case dbiBDE:
    return BDEExecSQL(sql, GetBDEDatabase());
  case dbiInterBase:
    return IBExecSQL(sql, GetIBDatabase());
  case dbiADO:
    return ADOExecSQL(sql, GetADOConnection());
  default:
    return RvnDataService().ExecSQL(DataName, sql);
  }
}

int64_t THostDataBase::HostGetIntegerFromSQL(const std::string& sql) {
  CheckInterface();
  switch (Interface) {
  case dbiBDE:
    return BDEGetIntegerFromSQL(sql, GetBDEDatabase());
  case dbiInterBase:
    return IBGetIntegerFromSQL(sql, GetIBDatabase());
  case dbiADO:
    return ADOGetIntegerFromSQL(sql, GetADOConnection());
  default:
    return RvnDataService().GetIntegerFromSQL(DataName, sql);
  }
}

Variant THostDataBase::HostGetValueFromSQL(const std::string& sql) {
  CheckInterface();
  Variant value = Variant::Null();
  switch (Interface) {
  case dbiBDE:
    value = Variant(BDEGetIntegerFromSQL(sql, GetBDEDatabase()));
    break;
  case dbiInterBase:
    IBGetValueFromSQL(sql, GetIBDatabase(), value);
    break;
  case dbiADO:
    ADOGetValueFromSQL(sql, GetADOConnection(), value);
    break;
  default:
    RvnDataService().GetValueFromSQL(DataName, sql, value);
    break;
  }
  return value;
}

int64_t THostDataBase::GetMaxValue(const std::string& column, const std::string& table) {
  return HostGetIntegerFromSQL("select MAX(" + column + ") from " + table);
}

bool THostDataBase::HostTestSQL(const std::string& sql) {
  // Host-user lists are made by the program, not the database: nothing to test.
  if (UpperCase(sql).find("HOSTUSERS(") != std::string::npos) return true;
  CheckInterface();
  switch (Interface) {
  case dbiBDE:
    return BDEExecSQL(sql, GetBDEDatabase());
  case dbiInterBase:
    return IBTestSQL(sql, GetIBDatabase());
  case dbiADO:
    return ADOTestSQL(sql, GetADOConnection());
  default:
    return RvnDataService().TestSQL(DataName, sql);
  }
}

bool THostDataBase::HostTableExists(const std::string& name) {
  CheckInterface();
  switch (Interface) {
  case dbiBDE:
    return BDETableExists(name, GetBDEDatabase());
  case dbiInterBase:
    return IBTableExists(name, GetIBDatabase());
  case dbiADO:
    return ADOTableExists(name, GetADOConnection());
  default:
    return RvnDataService().TableExists(DataName, name);
  }
}

bool THostDataBase::HostDropTable(const std::string& name) {
  CheckInterface();
  try {
    switch (Interface) {
    case dbiBDE:
      return BDEExecSQL("drop table " + name, GetBDEDatabase());
    case dbiInterBase:
      return IBDropTable(name, GetIBDatabase());
    case dbiADO:
      return ADODropTable(name, GetADOConnection());
    default:
      return RvnDataService().ExecSQL(DataName, "drop table " + name);
    }
  } catch (const std::exception& e) {
    if (IsMissingTableMessage(e.what())) return true;
    HostReportError(std::string("HostDropTable Error\r\n") + e.what(), 47);
    return false;
  }
}

bool THostDataBase::HostMakeTable(const std::string& name, const std::string& ddl) {
  CheckInterface();
  const std::string columns = RewriteTableDDL(IntDBType, ddl);
  switch (Interface) {
  case dbiBDE:
    return BDEMakeTable(name, columns, GetBDEDatabase());
  case dbiInterBase:
    return IBMakeTable(name, columns, GetIBDatabase());
  case dbiADO:
    return ADOMakeTable(name, columns, GetADOConnection());
  default:
    return RvnDataService().MakeTable(DataName, name, columns);
  }
}

bool THostDataBase::HostMakeTempTable(const std::string& name, const std::string& ddl) {
  CheckInterface();
  const std::string columns = RewriteTableDDL(IntDBType, ddl);
  switch (Interface) {
  case dbiBDE:
    return BDEMakeTempTable(name, columns, GetBDEDatabase(), IntDBType);
  case dbiInterBase:
    return IBMakeTempTable(name, columns, GetIBDatabase());
  case dbiADO:
    return ADOMakeTempTable(name, columns, GetADOConnection());
  default:
    return RvnDataService().MakeTable(DataName, name, columns);
  }
}

bool THostDataBase::HostPrepareTable(const std::string& name, const std::string& ddl) {
  CheckInterface();
  // SQL Server definitions are checked as they will be created (an existing
  // "datetime" stays as it is).
  const std::string columns = GetServerType() == hstSQLServer
                                  ? RewriteTableDDL(2, ddl)
                                  : StringReplace(ddl, " datetime", " date", rfReplaceAll | rfIgnoreCase);
  switch (Interface) {
  case dbiBDE:
    return BDEPrepareTable(name, columns, GetBDEDatabase(), IntDBType);
  case dbiInterBase:
    return IBPrepareTable(name, columns, GetIBDatabase());
  case dbiADO:
    return ADOPrepareTable(name, columns, GetADOConnection());
  default:
    return RvnDataService().PrepareTable(DataName, name, columns);
  }
}

// SQL Server and SQLite take transaction statements in the connection's
// automatic-commit mode; other ODBC drivers (psqlODBC) commit each statement
// on their own there, so their transactions go through the driver.
bool THostDataBase::ADOTransactionsAsStatements() {
  const TODBCServerKind kind = ODBCServerKind(GetADOConnection());
  return kind == TODBCServerKind::SQLServer || kind == TODBCServerKind::SQLite;
}

bool THostDataBase::HostBeginTransaction() {
  CheckTransactionInterface("Host DB Interface not Interbase or ADO");
  bool result = false;
  try {
    if (Interface == dbiInterBase) {
      TDBConnection& database = GetIBDatabase();
      if (database.InTransaction()) IBCommit(database);
      if (!database.InTransaction()) database.StartTransaction();
      result = true;
    } else if (ADOTransactionsAsStatements()) {
      result = HostExecSQL("BEGIN TRANSACTION");
    } else {
      GetADOConnection().StartTransaction();
      result = true;
    }
  } catch (const std::exception& e) {
    HostReportError(std::string("HostBeginTransaction Error\r\n") + e.what(), 49);
    result = false;
  }
  InTransaction = result;
  return result;
}

bool THostDataBase::HostCommitTransaction() {
  CheckTransactionInterface("Host DB Interface is not Interbase or ADO");
  InTransaction = false;
  try {
    if (Interface == dbiInterBase) {
      TDBConnection& database = GetIBDatabase();
      if (database.InTransaction()) IBCommit(database);
      return true;
    }
    if (ADOTransactionsAsStatements()) return HostExecSQL("COMMIT TRANSACTION");
    GetADOConnection().Commit();
    return true;
  } catch (const std::exception& e) {
    HostReportError(std::string("HostCommitTransaction Error\r\n") + e.what(), 50);
    return false;
  }
}

bool THostDataBase::HostRollbackTransaction() {
  CheckTransactionInterface("Host DB Interface not Interbase or ADO");
  InTransaction = false;
  try {
    if (Interface == dbiInterBase) {
      TDBConnection& database = GetIBDatabase();
      if (database.InTransaction()) database.Rollback();
      return true;
    }
    if (ADOTransactionsAsStatements()) return HostExecSQL("ROLLBACK TRANSACTION");
    GetADOConnection().Rollback();
    return true;
  } catch (const std::exception& e) {
    HostReportError(std::string("HostRollbackTransaction Error\r\n") + e.what(), 51);
    return false;
  }
}

void THostDataBase::HostReadTextBlob(const std::string& table, const std::string& keyColumn,
                                     const std::string& keyValue, const std::string& blobColumn,
                                     std::string& text) {
  CheckBlobInterface("Host DB Interface is not ADOor remote");
  if (Interface == dbiADO)
    ADOReadTextBlob(table, keyColumn, keyValue, blobColumn, GetADOConnection(), text);
  else
    RvnDataService().ReadTextBlob(DataName, table, keyColumn, keyValue, blobColumn, text);
}

bool THostDataBase::HostReadTextBlobToFile(const std::string& table, const std::string& keyColumn,
                                           const std::string& keyValue, const std::string& blobColumn,
                                           const std::string& fileName) {
  CheckBlobInterface("Host DB Interface is not ADO or remote");
  if (Interface == dbiADO)
    return ADOReadTextBlobToFile(table, keyColumn, keyValue, blobColumn, fileName, GetADOConnection());
  return RvnDataService().ReadTextBlobToFile(DataName, table, keyColumn, keyValue, blobColumn, fileName);
}

bool THostDataBase::HostReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                                             const std::string& keyValue, const std::string& blobColumn,
                                             const std::string& fileName) {
  CheckBlobInterface("Host DB Interface is not ADO or remote");
  if (Interface == dbiADO)
    return ADOReadBinaryBlobToFile(table, keyColumn, keyValue, blobColumn, fileName, GetADOConnection());
  return RvnDataService().ReadBinaryBlobToFile(DataName, table, keyColumn, keyValue, blobColumn, fileName);
}

bool THostDataBase::HostWriteTextBlob(const std::string& table, const std::string& keyColumn,
                                      const std::string& keyValue, const std::string& blobColumn,
                                      const std::string& text) {
  CheckBlobInterface("Host DB Interface is not ADO or Remote");
  try {
    if (Interface == dbiADO)
      return ADOWriteTextBlob(table, keyColumn, keyValue, blobColumn, text, GetADOConnection());
    return RvnDataService().WriteTextBlob(DataName, table, keyColumn, keyValue, blobColumn, text);
  } catch (const std::exception& e) {
    HostReportError(std::string("HostWriteTextBlob Error\r\n") + e.what(), 47);
    return false;
  }
}

bool THostDataBase::HostWriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                                              const std::string& keyValue, const std::string& blobColumn,
                                              const std::string& fileName) {
  CheckBlobInterface("Host DB Interface is not ADO or Remote");
  if (Interface == dbiADO)
    return ADOWriteTextBlobFromFile(table, keyColumn, keyValue, blobColumn, fileName, GetADOConnection());
  return RvnDataService().WriteTextBlobFromFile(DataName, table, keyColumn, keyValue, blobColumn, fileName);
}

bool THostDataBase::HostWriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                                                const std::string& keyValue, const std::string& blobColumn,
                                                const std::string& fileName) {
  CheckBlobInterface("Host DB Interface is not ADO or remote");
  if (Interface == dbiADO)
    return ADOWriteBinaryBlobFromFile(table, keyColumn, keyValue, blobColumn, fileName, GetADOConnection());
  return RvnDataService().WriteBinaryBlobFromFile(DataName, table, keyColumn, keyValue, blobColumn, fileName);
}

std::string THostDataBase::GetStatementTerminator() const {
  CheckInterface();
  return Interface == dbiADO || Interface == dbiRemote ? "\r\nGO" : ";";
}

std::string THostDataBase::GetCommentStart() const {
  CheckInterface();
  return Interface == dbiADO || Interface == dbiRemote ? "\r\n-- " : "/* ";
}

std::string THostDataBase::GetCommentEnd() const {
  CheckInterface();
  return Interface == dbiADO || Interface == dbiRemote ? "\r\n" : "*/";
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
  for (const TCodeName& entry : kNames)
    if (SameText(code, entry.Code)) return entry.Name;
  return "Unknown system";
}

THostDatabaseList::~THostDatabaseList() {
  Clear();
}

void THostDatabaseList::Add(std::unique_ptr<THostDataBase> host) {
  FItems.push_back(std::move(host));
}

THostDataBase& THostDatabaseList::AddNew() {
  FItems.push_back(std::make_unique<THostDataBase>());
  return *FItems.back();
}

void THostDatabaseList::Clear() {
  Truncate(0);
}

void THostDatabaseList::Truncate(int index) {
  while (static_cast<int>(FItems.size()) > std::max(index, 0))
    FItems.pop_back();
}

THostDataBase& THostDatabaseList::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) throw Exception("List index out of bounds (" + IntToStr(index) + ")");
  return *FItems[index];
}

int THostDatabaseList::IndexOf(const THostDataBase* host) const {
  for (int i = 0; i < GetCount(); ++i)
    if (FItems[i].get() == host) return i;
  return -1;
}

THostDataBase& THostDatabaseList::FindByName(const std::string& name) const {
  for (const auto& host : FItems)
    if (host->DBName == name) return *host;
  if (!name.empty()) KestrinLog().Log("Host database not configured, the primary host is used", 1, 2, name);
  return GetItem(0);
}

THostDataBase& THostDatabaseList::FindByStorageName(const std::string& code) const {
  for (const auto& host : FItems)
    if (host->DBStorageName == code) return *host;
  if (!code.empty()) KestrinLog().Log("Host database not configured, the primary host is used", 1, 2, code);
  return GetItem(0);
}

void THostDatabaseList::RefreshDataDictionaries() {
  if (!OnRefreshDataDictionary) return;
  for (const auto& host : FItems) {
    try {
      OnRefreshDataDictionary(*host);
    } catch (const std::exception& e) {
      HostReportError(e.what(), 59);
    }
  }
}

THostDatabaseList& HostDBList(TQuorinParams& params) {
  if (!params.HostDBListObject) {
    auto list = std::make_unique<THostDatabaseList>();
    list->AddNew().SectionName = "HostDB";
    params.HostDBListObject = std::move(list);
  }
  return dynamic_cast<THostDatabaseList&>(*params.HostDBListObject);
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
      if (!host.ReadParams(iniPath, errorText, errorCode)) KestrinLog().Log(errorText, errorCode, 1);
    };
    read(list.GetItem(0));
    list.Truncate(1);
    for (int n = 1; n < dbCount; ++n) {
      THostDataBase& host = list.AddNew();
      host.SectionName = "HostDB" + IntToStr(n);
      read(host);
    }
  };
}
