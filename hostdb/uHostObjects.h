#pragma once
// One database connection of the system: the program database (section
// "SQLDB") or a host clinical database ("HostDB", "HostDB1", ...), with the
// settings of its INI section, its access kind and the operations every other
// layer runs on it; and the list of the session's host databases.
//
// Access kinds and what reaches them here: desktop databases (BDE) are SQLite
// files, InterBase databases are Firebird (a plain path opens the embedded
// engine, "host:path" a server), ADO connections are ODBC connection strings,
// and remote hosts go through the remote data service (uRvnDataService).
//
// A BDE alias is looked up in section [Aliases] of "BDEAliases.ini" in the
// configuration folder ("Alias=path of the database file"); an alias that is
// not listed there is itself the path of the database file.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/ksSysUtils.h"
#include "foundation/ksVariants.h"
#include "hostdb/uSQLDialect.h"
#include "platform/db/ksDBConnection.h"

class TDBRelationList;
class THostAccess;
class TQuorinParams;

enum THostDBInterface : uint8_t { dbiBDE = 0, dbiInterBase = 1, dbiADO = 2, dbiRemote = 3 };
enum THostServerType : uint8_t { hstUnknown = 0, hstInterBase = 1, hstDesktop = 3, hstSQLServer = 4 };
// Database kind, read through TSQLDialect (hostdb/uSQLDialect.h).
using TIntDBType = int;

// Values of "Password" and "ConnectionString" that start with this marker are
// encrypted with the installation's key pair; any other value is clear text.
inline constexpr const char* EncryptedValuePrefix = "{RSA}";

// A column list rewritten for the dialect: InterBase gets "date" for
// "datetime"; SQL Server gets DATETIME for DATE and the whole text upper-cased.
std::string RewriteTableDDL(const TSQLDialect& dialect, const std::string& ddl);

// The statement that makes a table of the column list on a database of the
// kind, as the host is sent it.
std::string CreateTableText(TIntDBType intDBType, const std::string& name, const std::string& ddl);

// The database file that a BDE alias names: the file that [Aliases] of
// BDEAliases.ini gives for it, or else the alias itself as a file name. A
// relative file name is taken in the folder of the file that names it
// (BDEAliases.ini's, or settingsFile's, the host-system INI that holds
// Alias=), never in the folder the program runs in.
std::string ResolveBDEAlias(const std::string& alias, const std::string& settingsFile = "");

class THostDataBase {
public:
  using TConnectionFactory = std::function<std::unique_ptr<TDBConnection>(TDBEngine)>;

  THostDataBase();
  ~THostDataBase();
  THostDataBase(const THostDataBase&) = delete;
  THostDataBase& operator=(const THostDataBase&) = delete;

  // Settings of the INI section (key names as the fields).
  std::string SectionName;
  std::string DBName;
  THostDBInterface Interface = dbiInterBase;
  std::string DBStorageName;
  std::string Alias;
  std::string Database;
  std::string CharSet = "None";
  std::string MachineName;
  // Kept with the host; the connection keeps the client library's own dialect.
  int SQLDialect = 1;
  std::string DataName;
  std::string RemoteURL;
  TIntDBType IntDBType = 1;
  uint8_t DateFormat = 0;
  bool IncludeRCTermCode = false;
  std::string ConnectionString;
  std::string Login;
  std::string Password;
  std::string TempFilesDir;
  // The INI file the settings were read from (empty when they were not read).
  std::string SettingsFileName;
  // Session state.
  std::string Version = "1.0";
  bool InTransaction = false;

  void SetDefaults();
  // Gives this object the identity of another host (name, kind, version, code, data name, address).
  void Assign(const THostDataBase& source);
  // Sets the host-system code and the display name that goes with it.
  void SetDBStorageName(const std::string& code);
  // Reads SectionName of the INI file; false with a text and a code on failure.
  bool ReadParams(const std::string& fileName, std::string& errorText, int& errorCode);

  // Connects through the access kind; raises on failure (the remote kind only
  // when its service is missing) and returns the connected state.
  bool Connect(const std::string& login, const std::string& password);
  void Disconnect();
  bool Connected() const;

  // The access object of the host's kind (uHostAccess), made on first use;
  // raises "Host DB Interface unknown" for a kind outside 0..3. FindAccess
  // gives none for such a kind instead.
  THostAccess& Access() const;
  THostAccess* FindAccess() const;
  // The driver connection of the access kind, made on first use and kept
  // until the host is freed (raises for a remote host, which has none).
  TDBConnection& GetConnection();
  // The connection parameters of the last InterBase connect ("USER_NAME=...",
  // "PASSWORD=...", "lc_ctype=...").
  const std::vector<std::string>& GetIBParams() const { return FIBParams; }
  // Where tests put recording connections; by default the platform's drivers.
  void SetConnectionFactory(TConnectionFactory factory) { FConnectionFactory = std::move(factory); }
  // A new connection of the engine, through the connection factory.
  std::unique_ptr<TDBConnection> NewConnection(TDBEngine engine) const;
  // Whether statements on this host may change its schema only where the
  // change is the program's own: its tables while it makes, checks, grants
  // or drops them (HostMakeTable, HostMakeTempTable, HostPrepareTable,
  // HostDropTable), the session's temporary tables and their indexes, and
  // the indexes of population tables (IXP<n>_<m> on KSPOP<n>). On for a user
  // without the right to alter metadata; each engine's driver enforces it
  // (TDBConnection::SetMetadataGuard), and the remote data service served in
  // this process guards its databases alike.
  void SetMetadataGuarded(bool guarded);
  bool GetMetadataGuarded() const { return FMetadataGuarded; }
  // Whether the guard lets a statement make the change.
  bool MayChangeMetadata(const TMetadataRequest& request) const;
  // The remote data service's table work for its client, whose definitions
  // come written for the database kind: the table is the session's own.
  bool ServeMakeTable(const std::string& name, const std::string& columns);
  bool ServePrepareTable(const std::string& name, const std::string& columns);

  // A bare statement on the access kind's connection; the caller owns it.
  std::unique_ptr<TDBStatement> NewQuery(const std::string& sql);
  // An unopened dataset of the SQL (filled at once for a remote host); on
  // failure the error is reported (code 48) and the result is empty.
  std::unique_ptr<TDataSet> CreateDynamicDataset(const std::string& sql);

  // The data dictionary of this database: made and refreshed on first use.
  TDBRelationList& GetDBRelationList();
  // Reads the data dictionary again (made when it does not exist yet).
  void RefreshDBRelationList();

  THostServerType GetServerType();
  double GetSQLServerVersion();
  std::string GetMSCatalogPrefix();

  // Operations, forwarded to the access object of the kind.
  bool HostExecSQL(const std::string& sql);
  int64_t HostGetIntegerFromSQL(const std::string& sql);
  Variant HostGetValueFromSQL(const std::string& sql);
  int64_t GetMaxValue(const std::string& column, const std::string& table);
  bool HostTestSQL(const std::string& sql);
  bool HostTableExists(const std::string& name);
  bool HostDropTable(const std::string& name);
  // Drops the table and raises the engine's error (HostDropTable reports it).
  void HostDropTableNow(const std::string& name);
  bool HostMakeTable(const std::string& name, const std::string& ddl);
  bool HostMakeTempTable(const std::string& name, const std::string& ddl);
  bool HostPrepareTable(const std::string& name, const std::string& ddl);
  bool HostBeginTransaction();
  bool HostCommitTransaction();
  bool HostRollbackTransaction();
  void HostReadTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                        const std::string& blobColumn, std::string& text);
  bool HostReadTextBlobToFile(const std::string& table, const std::string& keyColumn,
                              const std::string& keyValue, const std::string& blobColumn,
                              const std::string& fileName);
  bool HostReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                                const std::string& keyValue, const std::string& blobColumn,
                                const std::string& fileName);
  bool HostWriteTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                         const std::string& blobColumn, const std::string& text);
  bool HostWriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                                 const std::string& keyValue, const std::string& blobColumn,
                                 const std::string& fileName);
  bool HostWriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                                   const std::string& keyValue, const std::string& blobColumn,
                                   const std::string& fileName);
  // Texts of a script written for this host: statement end and comment wrapping.
  std::string GetStatementTerminator() const;
  std::string GetCommentStart() const;
  std::string GetCommentEnd() const;

private:
  friend class THostAccess;
  void CheckTransactionInterface(const char* message) const;
  void CheckBlobInterface(const char* message) const;
  // The guard of this host's connections while metadata is guarded.
  TMetadataGuard MetadataGuard() const;
  // Runs the program's own statements about the table (making, checking,
  // granting, dropping it) on a guarded connection.
  template <typename TWork> auto AsProgramTable(const std::string& name, TWork work);

  THostServerType FServerType = hstUnknown;
  std::string FCatalogPrefix;
  double FSQLServerVersion = 0;
  // One access object per kind, each made when the host first works in it.
  mutable std::array<std::unique_ptr<THostAccess>, dbiRemote + 1> FAccess;
  std::vector<std::string> FIBParams;
  TConnectionFactory FConnectionFactory;
  bool FMetadataGuarded = false;
  // The temporary tables this session made on the host, and the table the
  // program is working on now.
  std::vector<std::string> FOwnTempTables;
  std::string FProgramTable;
  // Freed before the access objects: its relations' datasets use their connections.
  std::unique_ptr<TDBRelationList> FRelationList;
};

// What keeps a desktop host's SQLite database from serving a session: one
// sentence naming the file and the setting or the right to correct (empty
// when nothing does), and whether it is a right of the user running the
// program that is missing rather than a setting that is wrong. A session
// makes its temporary tables in the database, so the file and its folder
// must be writable as well as readable; a file that is not named, missing or
// not an SQLite database is never opened, since the engine would give an
// empty database in its place.
struct TDesktopDatabaseProblem {
  std::string Text;
  bool RightMissing = false;
};
TDesktopDatabaseProblem DesktopDatabaseProblem(const THostDataBase& host);

// The display name of a host-system code ("Unknown system" for codes not known).
std::string HostSystemDisplayName(const std::string& code);

// The session's host databases; entry 0 is the primary host.
class THostDatabaseList : public TObject {
public:
  THostDatabaseList() = default;
  ~THostDatabaseList() override;

  void Add(std::unique_ptr<THostDataBase> host);
  THostDataBase& AddNew();
  // Frees every host, last first.
  void Clear();
  // Removes and frees the hosts from index on.
  void Truncate(int index);
  THostDataBase& GetItem(int index) const;
  int GetCount() const { return static_cast<int>(FItems.size()); }
  THostDataBase* Last() const { return FItems.empty() ? nullptr : FItems.back().get(); }
  int IndexOf(const THostDataBase* host) const;
  // The first host of that display name or host-system code (case matters);
  // the primary host when none has it.
  THostDataBase& FindByName(const std::string& name) const;
  THostDataBase& FindByStorageName(const std::string& code) const;
  // Refreshes the data dictionary of every host (OnRefreshDataDictionary
  // when set); a failure is reported (code 59) and the next host is refreshed.
  void RefreshDataDictionaries();
  // Replaces the refresh of one host's dictionary.
  std::function<void(THostDataBase&)> OnRefreshDataDictionary;

private:
  // Says once per code for the list's life that a code is not configured:
  // every statement of a report written for another host system asks.
  void WarnNotConfigured(const std::string& code) const;

  std::vector<std::unique_ptr<THostDataBase>> FItems;
  mutable std::mutex FWarnedLock;
  mutable std::set<std::string> FWarned;
};

// The session's host list, made with its primary host (section "HostDB") on first use.
THostDatabaseList& HostDBList(TQuorinParams& params);
// The primary host.
THostDataBase& HostDB(TQuorinParams& params);
// Lets the session's reading of the host-system INI read the host sections:
// the primary host, then "HostDB1" .. "HostDB<DBCount-1>", replacing the extra
// hosts of an earlier read.
void InstallHostDatabaseReader(TQuorinParams& params);
