#pragma once
// The settings and session object: what the session was started with, what the
// host-system INI and the parameter INI (or the PARAMS table) say, and the
// objects of the session. Exactly one exists at a time.

#include "foundation/ksSlotStore.h"
#include "foundation/ksSysUtils.h"
#include "foundation/ksSystemValues.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One configured query repository as the parameter INI or PARAMS table lists it.
struct TRepositoryDef {
  std::string Name;
  std::string URL;
  std::string Hint;
};

class TQuorinParams;

// What the upper layers plug into the session. Each slot is optional: an empty
// slot means the layer that fills it is not present in this program.
struct TQuorinParamsServices {
  // Reads the host database sections "HostDB", "HostDB1" .. of the host-system
  // INI into the host list, replacing the extra hosts of an earlier read.
  std::function<void(TQuorinParams&, const std::string& iniPath, int dbCount)> ReadHostDatabases;
  // Creates the host interface object of the class named by [Interface]
  // ClassName; false when no such class is registered.
  std::function<bool(TQuorinParams&, const std::string& className)> CreateHostInterface;
  // Logs out of and releases the host interface object, when there is one.
  std::function<void(TQuorinParams&)> ReleaseHostInterface;
  // Replaces the repository list with these definitions.
  std::function<void(TQuorinParams&, const std::vector<TRepositoryDef>&)> SetRepositories;
  // The key-pair ciphers of the data module; an empty result when no key pair is loaded.
  std::function<std::string(const std::string&)> RSAEncrypt;
  std::function<std::string(const std::string&)> RSADecrypt;
  // Rows of the program database's PARAMS table.
  std::function<std::string(const std::string& section, const std::string& valueName, const std::string& def)>
      ReadParamString;
  std::function<void(const std::string& section, const std::string& valueName, const std::string& value)>
      WriteParamString;
  // The section names the PARAMS table holds, each once.
  std::function<std::vector<std::string>()> ReadParamSections;
  // The central error report (message box or log line, by start mode).
  std::function<void(const std::string& message, int code)> ReportError;
  // The text identifying the organisation, from the host interface object
  // (the value of $ORGNAME); empty without one.
  std::function<std::string(TQuorinParams&)> GetHostIDString;
  // The primary host's host-system code and version text.
  std::function<std::string(TQuorinParams&)> GetHostDBType;
  std::function<std::string(TQuorinParams&)> GetHostDBVersion;
  // Reloads the template queries into the query layer's list in the slots,
  // sorted by name.
  std::function<void(TQuorinParams&)> LoadTemplateQueries;
  // The temporary tables of the register and the hosts: their count, dropping
  // them all (the error lines come back) and the login's purge.
  std::function<int64_t(TQuorinParams&)> CountTempTables;
  std::function<void(TQuorinParams&, std::string& errors)> DropAllTempTables;
  std::function<void(TQuorinParams&)> PurgeTempTables;
};

class TQuorinParams {
public:
  // Raises "Attempt to create duplicate QuorinParams object" while another exists.
  TQuorinParams();
  ~TQuorinParams();
  TQuorinParams(const TQuorinParams&) = delete;
  TQuorinParams& operator=(const TQuorinParams&) = delete;

  TQuorinParamsServices Services;

  // Session
  std::string DataName;
  std::string LoginName;
  std::string LoginPassword;
  std::string ConnectionString;
  bool NoHostConnect = false;
  bool HostLoggedIn = false;
  // Why the host refused the last login, in words for the user (which the
  // login dialog shows in place of the sequence's own text); empty when the
  // last login was not refused by the host.
  std::string HostLoginRefusal;
  std::string OrgCode;
  std::string OrganisationGUID;
  std::string ApplicationVersion;
  bool ExcelDrawCharts = true;

  // Host-system INI
  int DBCount = 1;
  int IntDBType = 1;
  bool StoreFilesInDB = false;
  bool BrowserReadCode = false;
  bool BrowserS6ReadCode = false;
  bool BrowserICPC = false;
  bool BrowserDrugs = false;
  bool BrowserPathology = false;
  bool BrowserImmunisations = false;
  bool UseInternalPasswords = false;
  std::string IBLogin;
  std::string IBPassword;
  bool KestrinISC4 = false;
  std::string MorbidityCodeType;
  std::string PrescriptionCodeType;
  std::string TestCodeType;
  bool UsesEQDFiles = false;
  bool UsesKSXFiles = false;
  std::string SystemFolder;
  std::string SQLScriptPath;
  std::string SQLHelpPath;
  std::string DefaultOutputPath;
  std::string ParamPath;
  std::string KeyPath;
  std::string InterfaceClassName;
  std::string HostSystemName; // cache of GetHostSystemName
  std::string HTMLPath;       // cache of GetHTMLPath

  // Objects of the upper layers, owned here and freed with the session, the
  // last stored first: the host database list (its first entry is the
  // primary host), the system parameters, the current user, the user list
  // and the host interface object. Each layer reaches its own through
  // accessors of its own (HostDBList, SystemParams, CurrentUser, ...).
  TSlotStore Slots;

  // Changes the session's data name. The host-system name derived from it
  // names an INI file, so it must be one plain file-name component; anything
  // else raises. The cached host-system name and HTML path are reset.
  void SetDataName(const std::string& name);

  // Reading steps; on failure they return false with a message and a code.
  bool ReadLocalParams(std::string& message, int& code);
  bool ReadFromIni(std::string& message, int& code);
  bool ReadFromDB(std::string& message, int& code);
  bool ReadPersistedLogin(std::string& message);
  bool WritePersistedLogin();

  static std::string MapHostSystemName(const std::string& alias);
  std::string GetHostSystemName();
  std::string GetHostINIFileName();
  std::string GetHostINIPath();
  std::string GetDefaultSystemFolder();
  std::string GetHTMLPath();
  std::string GetKeyPath();
  std::string GetOrganisationGUIDString() const { return OrganisationGUID; }
  bool UsesSupportFiles() const { return UsesKSXFiles || UsesEQDFiles; }

  // The primary host's host-system code (stamped on queries and
  // repositories) and version text; empty while no host layer is present.
  std::string GetHostDBType();
  std::string GetHostDBVersion();
  // The template queries, reloaded and sorted by name (the query layer's
  // list type TList in the slots); null while no query layer is present.
  template <class TList> TList* GetQueryList() {
    if (Services.LoadTemplateQueries) Services.LoadTemplateQueries(*this);
    return Slots.Find<TList>();
  }
  // The temporary tables known to the register or found on the hosts,
  // whichever is more; 0 when they cannot be counted.
  int64_t CountTempTables();
  // Drops every temporary table of the register and the hosts and clears the
  // register; errors receives a line per table that could not be dropped.
  // Nothing raises.
  void DropAllTempTables(std::string& errors);
  // Drops the expired temporary tables, those of sessions that no longer
  // run and the unregistered ones on the hosts; nothing raises.
  void PurgeTempTables();

  // System values ($ tokens). queryVersion is the version text of the query
  // the text belongs to ("0.00" form).
  void ListSystemParams(std::vector<TSystemParamLine>& lines, bool all) const;
  std::string SubstituteSystemParams(const std::string& text, bool quoteValues,
                                     const std::string& queryVersion);
  std::string SubstituteSystemParamsISO(const std::string& text, const std::string& queryVersion);

  std::string GetExportDelimiter();
  void SetExportDelimiter(const std::string& value);
  std::string GetTextQualifier() const;
  void SetTextQualifier(const std::string& value);

private:
  std::string FExportDelimiter;
  std::string FTextQualifier;
  bool FTextQualifierSet = false;

  std::string PathUnderScriptRoot(const std::string& folder);
  TSystemValueSources SystemValueSources(const std::string& text, const std::string& queryVersion);
};

// The session object while one exists, else null. Read directly only where
// having no session is a state of its own: error reporting, and routines that
// also serve a bare host database before any login. Work that cannot be done
// without a session asks RequiredQuorinParams.
extern TQuorinParams* QuorinParams;

// The text of the error raised when work needs the session and none exists.
inline constexpr const char* NoSessionMessage = "The session object does not exist";
// The session object; raises NoSessionMessage when there is none.
TQuorinParams& RequiredQuorinParams();

// The folder of the host-system INI files: [MappedINIFile] Path of
// "Inifilepath.INI" in the program folder, by default the program folder;
// always ends with a path separator.
std::string ReadMappedIniPath();

// One line naming what a start on the data name lacks: a setup folder
// (MissingSetupFolder), the folder of the host-system INI files, or the data
// name's own host-system INI file; empty when nothing is missing. An empty
// data name checks the folders alone. Makes nothing: the program and the
// tools ask before they make their session, log or key pair.
std::string MissingSetupText(const std::string& dataName);
