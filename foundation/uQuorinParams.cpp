/*
 * Holds the one session object and fills it with settings. The data name set by SetDataName maps
 * to a host-system name, and that name picks the INI file which ReadLocalParams reads for
 * databases, code types, paths and the host interface class. Repositories and the organisation
 * GUID then come from params.ini through ReadFromIni, or from the program database through
 * ReadFromDB when files are kept there. Work belonging to other layers goes through the Services
 * slots, which are tested before use because they may be empty. Host-system name, key path and
 * HTML path are derived on first use and kept in fields.
 */
#include "foundation/uQuorinParams.h"

#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksGUID.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksInputChecks.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksOSUtilities.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unistd.h>

TQuorinParams* QuorinParams = nullptr;

TQuorinParams& RequiredQuorinParams() {
  if (!QuorinParams) throw Exception(NoSessionMessage);
  return *QuorinParams;
}

namespace {

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing. An empty path is no folder.
bool FolderExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// A failure is swallowed here, so a caller that depends on the folder has to test for it
// afterwards, as the key folder step in ReadLocalParams does.
void ForceFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
}

const char* BoolText(bool value) {
  return value ? "True" : "False";
}

// The sections named prefix + n (ignoring case) with 1 <= n <= last, by n,
// each n once (the first section of it), as the sections are named where
// they are held. A count in a file is checked against the sections it
// holds, never looped over.
std::vector<std::pair<int, std::string>> NumberedSections(const std::vector<std::string>& sections,
                                                          std::string_view prefix, int64_t last) {
  // For example, the sections Repository2, repository1, Repository1 and Repository7 with last = 2
  // give (1, repository1) and (2, Repository2). The name is kept as found because callers read the
  // section by it. A last of 0 or less gives an empty list.
  std::vector<std::pair<int, std::string>> numbered;
  for (const std::string& name : sections) {
    int n = 0;
    if (name.size() > prefix.size() && SameText(std::string_view(name).substr(0, prefix.size()), prefix) &&
        ListEntryNumber(std::string_view(name).substr(prefix.size()), n) && n <= last)
      numbered.emplace_back(n, name);
  }
  // The sort must be stable: sections with the same number stay in the order they were held, so
  // the removal of duplicates below keeps the first of them.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  numbered.erase(std::unique(numbered.begin(), numbered.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 numbered.end());
  return numbered;
}

// A repository count beyond the sections held goes to the log, naming the
// setting: the repositories held are read.
void TellRepositoryCount(int64_t count, std::size_t held, const std::string& where) {
  // Only a count that is too high is reported. Sections numbered above the count were already left
  // out by NumberedSections, so held never includes them.
  if (count <= static_cast<int64_t>(held)) return;
  KestrinLog().Log("[Repositories] Count=" + IntToStr(count) + " in " + where +
                       " counts more repositories than the " + IntToStr(static_cast<int64_t>(held)) +
                       " sections [Repository<n>] it holds",
                   lmGeneral, llWarning);
}

// The first number from 1 that the sections numbered do not have.
int FirstMissing(const std::vector<std::pair<int, std::string>>& numbered) {
  // Relies on the ascending, duplicate-free order of NumberedSections. Numbers 1, 3 give 2, an
  // empty list gives 1, and 1, 2 without a gap give 3.
  int n = 1;
  for (const auto& entry : numbered) {
    if (entry.first != n) break;
    ++n;
  }
  return n;
}

} // namespace

// The mapping file is read again at every call, so a changed mapping takes effect at the next path
// that is built, without a new session.
std::string ReadMappedIniPath() {
  const std::string programFolder = GetProgramDir();
  TIniFile ini(FileInFolder(programFolder, "Inifilepath.INI"));
  return IncludeTrailingPathDelimiter(ini.ReadString("MappedINIFile", "Path", programFolder));
}

// The checks run from the general to the particular and stop at the first thing missing, since
// each later one needs what the earlier ones established. The mapping is judged readable before
// its path is used, and the folder is judged present and readable before a file is looked for in
// it.
std::string MissingSetupText(const std::string& dataName) {
  std::string missing = MissingSetupFolder();
  if (!missing.empty()) return missing;
  // The installation's secrets, which settings this user may not read would
  // silently replace by the defaults.
  const std::string installation = FileInFolder(GetProgramDir(), "Installation.ini");
  // An absent file passes, because only a file that exists but cannot be read would hide its
  // settings behind the defaults.
  if (FileExists(installation) && access(installation.c_str(), R_OK) != 0)
    return "The installation's settings file " + installation +
           " cannot be read: the user running this may not read it; give that user the right to read that "
           "file";
  if (dataName.empty()) return missing;
  // A mapping this user may not read would read as the program folder.
  const std::string mapping = FileInFolder(GetProgramDir(), "Inifilepath.INI");
  if (FileExists(mapping) && access(mapping.c_str(), R_OK) != 0)
    return "The settings file " + mapping +
           " cannot be read: the user running this may not read it; give that user the right to read that "
           "file";
  // The program folder exists now, so reading the mapping makes nothing.
  const std::string iniFolder = ReadMappedIniPath();
  if (!FolderExists(iniFolder))
    return "The folder of the host-system INI files " + iniFolder + " (Inifilepath.INI in " +
           GetProgramDir() + ") does not exist";
  // Both rights are needed on the folder: read to list its names for the search that ignores case,
  // and execute to reach the files inside it.
  if (access(iniFolder.c_str(), R_OK | X_OK) != 0)
    return "The folder of the host-system INI files " + iniFolder +
           " cannot be read: the user running this may not read it; give that user the right to read and "
           "enter that folder";
  const std::string name = TQuorinParams::MapHostSystemName(dataName);
  // The plain-name test comes first, so a data name containing path parts is never searched for
  // outside the INI folder. The message gives both the data name and the mapped name because the
  // two can differ.
  if (!IsPlainFileName(name) || !FileExists(FindFileIgnoreCase(iniFolder, name + ".INI")))
    return "There is no data name " + dataName + ": " + name + ".INI is not in " + iniFolder;
  return {};
}

TQuorinParams::TQuorinParams() {
  // Throwing before the assignment leaves the global pointing at the first object. The destructor
  // does not run for an object whose constructor threw, so the existing session is undisturbed.
  if (QuorinParams) throw Exception("Attempt to create duplicate QuorinParams object");
  QuorinParams = this;
}

TQuorinParams::~TQuorinParams() {
  // The release happens in the destructor body, while the global still points here and the
  // members, Slots among them, are still alive. An exception leaving a destructor would end the
  // program, so a failure is logged instead.
  if (Services.ReleaseHostInterface) {
    try {
      Services.ReleaseHostInterface(*this);
    } catch (const std::exception& e) {
      KestrinLog().Log("Releasing the host interface failed", lmGeneral, llWarning, e.what());
    }
  }
  if (QuorinParams == this) QuorinParams = nullptr;
}

void TQuorinParams::SetDataName(const std::string& name) {
  // The check comes before any field changes, so a refused name leaves the session with its
  // previous data name and caches.
  CheckPlainFileName(MapHostSystemName(name));
  if (name != DataName) {
    HostSystemName.clear();
    HTMLPath.clear();
  }
  DataName = name;
}

// Known aliases are looked up first, ignoring case, so "s6000gdb" gives "System 6000". The tilde
// rule applies only to names not in the table, and a name matching neither is returned unchanged
// as its own host-system name.
std::string TQuorinParams::MapHostSystemName(const std::string& alias) {
  struct Mapping {
    const char* Alias;
    const char* Name;
  };
  static constexpr Mapping kMappings[] = {
      {"ibasemcs", "Premiere"},       {"mcs2000_tun", "Premiere"},       {"S6000", "System 6000"},
      {"System 6000", "System 6000"}, {"S6000GDB", "System 6000"},       {"prespoligdb", "Mereline"},
      {"EMISGV", "EMIS GV"},          {"emisodbcconnection", "EMIS GV"}, {"EMIS PCS", "EMIS PCS"},
      {"EMISPCS", "EMIS PCS"},
  };
  for (const Mapping& m : kMappings)
    if (SameText(alias, m.Alias)) return m.Name;
  if (alias.find('~') != std::string::npos && UpperCase(alias).find("EMIS") != std::string::npos)
    return "EMIS";
  return alias;
}

std::string TQuorinParams::GetHostSystemName() {
  // The cache is cleared only by SetDataName. Code that assigns the public DataName field directly
  // after the first call would go on getting the name derived from the old value.
  if (HostSystemName.empty()) HostSystemName = MapHostSystemName(DataName);
  return HostSystemName;
}

std::string TQuorinParams::GetHostINIFileName() {
  return GetHostSystemName() + ".INI";
}

std::string TQuorinParams::GetHostINIPath() {
  const std::string name = GetHostINIFileName();
  // DataName is a public field and can be set without the check in SetDataName, so the name is
  // checked again before it becomes part of a path. This makes the method raise on an unsuitable
  // name; ReadLocalParams catches that, the persisted login methods let it through.
  CheckPlainFileName(GetHostSystemName());
  return FileInFolder(ReadMappedIniPath(), name);
}

std::string TQuorinParams::GetDefaultSystemFolder() {
  struct Mapping {
    const char* Name;
    const char* Folder;
  };
  static constexpr Mapping kFolders[] = {
      {"Premiere", "999txpremint"}, {"System 6000", "999txs6000"}, {"Synergy", "999txsynergy"},
      {"EMIS", "999emis"},          {"EMIS GV", "999emisgv"},      {"EMIS PCS", "999emispcs"},
      {"Vision", "999ipsvision"},   {"GPASS", "999gpass"},         {"Microtest", "999microtest"},
  };
  const std::string name = GetHostSystemName();
  for (const Mapping& m : kFolders)
    if (SameText(name, m.Name)) return m.Folder;
  // A host system not in the table gets the prefix and its own name, so "Abc" gives "999Abc".
  return "999" + name;
}

// Program folder + folder with files kept in the program database; otherwise the
// folder beside "RedezazUvod" in the query folder's path, or empty.
std::string TQuorinParams::PathUnderScriptRoot(const std::string& folder) {
  // The folder name is appended directly, so this relies on GetProgramDir ending with a path
  // separator, as the FileCache path in ReadLocalParams does.
  if (StoreFilesInDB) return GetProgramDir() + folder;
  static const std::string kRoot = "RedezazUvod";
  // Finds the root ignoring case and cuts the path there: with "/data/RedezazUvod/Queries" and the
  // folder "HTML" the result is "/data/RedezazUvod/HTML". The position found in the upper-case
  // copy is used on the original, which holds only while upper-casing keeps the length.
  const std::size_t at = UpperCase(SQLScriptPath).find(UpperCase(kRoot));
  if (at == std::string::npos) return {};
  return SQLScriptPath.substr(0, at) + kRoot + "/" + folder;
}

std::string TQuorinParams::GetKeyPath() {
  // A KeyPath already read from the INI file wins over the derived one. An empty result is not
  // remembered as final, so a later call tries again once SQLScriptPath is known.
  if (KeyPath.empty()) KeyPath = PathUnderScriptRoot("Keys");
  return KeyPath;
}

std::string TQuorinParams::GetHTMLPath() {
  if (HTMLPath.empty()) HTMLPath = PathUnderScriptRoot("HTML");
  return HTMLPath;
}

// The order of the steps matters. StoreFilesInDB decides where the paths come from, the script
// path supplies the default key path, and ParamPath has to be known before ReadFromIni. Fields are
// filled as reading proceeds, so a false return leaves those already read in place.
bool TQuorinParams::ReadLocalParams(std::string& message, int& code) {
  std::string iniPath;
  try {
    iniPath = GetHostINIPath();
  } catch (const Exception& e) {
    message = e.Message();
    code = lcParameterFileMissing;
    return false;
  }
  if (!FileExists(iniPath)) {
    message = "Parameter file " + iniPath + " missing";
    code = lcParameterFileMissing;
    return false;
  }
  TIniFile ini(iniPath);

  DBCount = ini.ReadInteger("HostDB", "DBCount", 1);
  KestrinLog().LogInt("Database count", lmLoginStep, llTrace, DBCount);
  // Hosts 1 .. DBCount-1 are the sections [HostDB1] onwards: a count beyond
  // them is refused by name rather than read host by host.
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  // DBCount counts [HostDB] as well, so the highest numbered section is DBCount - 1. With
  // DBCount=1 the limit is 0 and no numbered section is needed. The subtraction is done in 64 bits
  // so that the smallest int cannot overflow.
  const auto hosts = NumberedSections(sections, "HostDB", int64_t(DBCount) - 1);
  if (static_cast<int64_t>(hosts.size()) < int64_t(DBCount) - 1) {
    // With DBCount=4 and only [HostDB1] and [HostDB3] present, two sections are found where three
    // are needed. The first gap is 2, so the message names [HostDB2] and gives 2 as the fitting
    // count: [HostDB] and [HostDB1].
    const int missing = FirstMissing(hosts);
    message = "DBCount=" + IntToStr(DBCount) + " in [HostDB] of " + iniPath + " counts " + IntToStr(DBCount) +
              " host databases, but there is no section [HostDB" + IntToStr(missing) +
              "]: DBCount is the number of host database sections ([HostDB], then [HostDB1] onwards), here " +
              IntToStr(missing);
    code = lcHostDBParamsUnread;
    // The primary host is still read although the step fails, so the host list is filled from
    // [HostDB] alone and not left with the hosts of an earlier read.
    if (Services.ReadHostDatabases) Services.ReadHostDatabases(*this, iniPath, 1);
    return false;
  }
  if (Services.ReadHostDatabases) Services.ReadHostDatabases(*this, iniPath, DBCount);

  IntDBType = ini.ReadInteger("SQLDB", "IntDBType", 1);
  StoreFilesInDB = ini.ReadBool("SQLDB", "StoreFilesInDB", false);
  ApplicationVersion = GetFileVersionString(GetExeName());

  BrowserReadCode = ini.ReadBool("Browsers", "ReadCode", false);
  BrowserS6ReadCode = ini.ReadBool("Browsers", "S6ReadCode", false);
  BrowserICPC = ini.ReadBool("Browsers", "ICPC", false);
  BrowserDrugs = ini.ReadBool("Browsers", "ICPC", false);
  BrowserPathology = ini.ReadBool("Browsers", "Pathology", false);
  BrowserImmunisations = ini.ReadBool("Browsers", "Immunisations", false);
  UseInternalPasswords = ini.ReadBool("Security", "UseInternalPasswords", false);
  IBLogin = ini.ReadString("Security", "IBLogin", "quorin");
  IBPassword = ini.ReadString("Security", "IBPassword", InstallSetting("IBPassword"));
  KestrinISC4 = ini.ReadBool("Security", "KestrinISC4", false);
  MorbidityCodeType = ini.ReadString("CodeTypes", "Morbidity", "READ2");
  PrescriptionCodeType = ini.ReadString("CodeTypes", "Prescription", "READ2");
  TestCodeType = ini.ReadString("CodeTypes", "Test", "READ2");

  // The default depends on the data name as given, not on the mapped host-system name; a value in
  // the INI file overrides it.
  UsesEQDFiles = ini.ReadBool("HostDB", "UsesEQDFiles", SameText(DataName, "EMIS"));
  KestrinLog().Log("Alias", lmGeneral, llTrace, DataName);
  KestrinLog().Log("UsesEQDFiles", lmGeneral, llTrace, BoolText(UsesEQDFiles));
  UsesKSXFiles = ini.ReadBool("HostDB", "UsesKSXFiles", SameText(DataName, "Microtest"));

  SystemFolder = ini.ReadString("Paths", "SystemFolder", GetDefaultSystemFolder());

  bool ok = true;
  if (StoreFilesInDB) {
    // With files kept in the program database, one cache folder under the program folder serves
    // scripts, help and output, and the path keys of the INI file are not consulted.
    SQLScriptPath = GetProgramDir() + "FileCache";
    ForceFolder(SQLScriptPath);
    SQLHelpPath = SQLScriptPath;
    DefaultOutputPath = SQLScriptPath;
    ParamPath = GetProgramDir();
  } else {
    struct PathKey {
      const char* Key;
      std::string* Field;
      int EmptyCode;
      const char* EmptyText; // null: the code has no text of its own
      int MissingCode;
      const char* MissingText;
    };
    const PathKey keys[] = {
        {"SQLScriptPath", &SQLScriptPath, lcSQLScriptPathUnread, "Unable to read SQL Script Path",
         lcSQLScriptFolderMissing, "Unable to find SQL Script Directory"},
        {"SQLHelpPath", &SQLHelpPath, lcSQLHelpPathEmpty, nullptr, lcSQLHelpFolderMissing,
         "Unable to find SQL Help Directory"},
        {"DefaultOutputPath", &DefaultOutputPath, lcOutputPathUnread, "Unable to read Default Output Path",
         lcOutputFolderMissing, "Unable to find Default Output Directory"},
        {"ParamPath", &ParamPath, lcParameterPathUnread, "Unable to read Parameter Path",
         lcParameterFolderMissing, "Unable to find Default Parameter"},
    };
    // All four fields are filled even after a failure, but only the first problem sets the message
    // and code, so later ones do not overwrite it. Where the table has no text for an empty path,
    // message keeps what the caller passed in.
    for (const PathKey& k : keys) {
      *k.Field = ini.ReadString("Paths", k.Key, "");
      if (!ok) continue;
      if (k.Field->empty()) {
        if (k.EmptyText) message = k.EmptyText;
        code = k.EmptyCode;
        ok = false;
      } else if (!FolderExists(*k.Field)) {
        message = k.MissingText;
        code = k.MissingCode;
        ok = false;
      }
    }
  }

  // The default is worked out from StoreFilesInDB and SQLScriptPath, so this must follow the path
  // block. If neither the INI file nor the script path yields a folder, KeyPath is empty, cannot
  // be created, and the step ends with lcKeyFolderNotCreated.
  KeyPath = ini.ReadString("Paths", "KeyPath", GetKeyPath());
  if (ok && !FolderExists(KeyPath)) {
    ForceFolder(KeyPath);
    if (!FolderExists(KeyPath)) {
      message = "Unable to create Key Directory: \r\n" + KeyPath;
      code = lcKeyFolderNotCreated;
      ok = false;
    }
  }

  InterfaceClassName = ini.ReadString("Interface", "ClassName", "");
  // Any interface from an earlier read is released before a new one is made, and also when
  // NoHostConnect means that none will follow.
  if (Services.ReleaseHostInterface) Services.ReleaseHostInterface(*this);
  if (!NoHostConnect) {
    bool created = false;
    try {
      // An empty slot, a false result and an exception all end as lcHostClassMissing; the
      // exception's own text goes only to the log. This runs even when a path has already failed,
      // and its message then replaces the earlier one.
      created = Services.CreateHostInterface && Services.CreateHostInterface(*this, InterfaceClassName);
    } catch (const std::exception& e) {
      KestrinLog().Log("Unable to find host class", lcHostClassMissing, llError, e.what());
    }
    if (!created) {
      message = "Unable to find host class";
      code = lcHostClassMissing;
      ok = false;
    }
  }

  // params.ini is read only when everything before it succeeded. With StoreFilesInDB the same
  // settings come from ReadFromDB, which is not called here and is left to the caller.
  if (ok && !StoreFilesInDB) return ReadFromIni(message, code);
  return ok;
}

bool TQuorinParams::ReadFromIni(std::string& message, int& code) {
  const std::string path = FileInFolder(IncludeTrailingPathDelimiter(ParamPath), "params.ini");
  if (!FileExists(path)) {
    message = "Parameter file missing";
    code = lcParamsIniMissing;
    return false;
  }
  TIniFile ini(path);
  const int count = ini.ReadInteger("Repositories", "Count", 0);
  std::string guid = ini.ReadString("Organisation", "GUID", "");
  std::vector<TRepositoryDef> repositories;
  // Repository n for each section "Repository<n>" present with n up to Count,
  // in order of n: the sections are looked at once, whatever the count.
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  // Names for which SectionExists says no are dropped before numbering, so they neither become
  // repositories nor count as held in the warning.
  std::erase_if(sections, [&ini](const std::string& name) { return !ini.SectionExists(name); });
  const auto numbered = NumberedSections(sections, "Repository", count);
  TellRepositoryCount(count, numbered.size(), path);
  for (const auto& entry : numbered) {
    const std::string& section = entry.second;
    repositories.push_back({ini.ReadString(section, "Name", "ERROR"), ini.ReadString(section, "URL", "ERROR"),
                            ini.ReadString(section, "Hint", "ERROR")});
  }
  if (Services.SetRepositories) Services.SetRepositories(*this, repositories);
  // A first run finds no GUID, so one is made and written back; later runs read the same value and
  // the organisation keeps its identity.
  if (guid.empty()) {
    guid = CreateGUIDString();
    ini.WriteString("Organisation", "GUID", guid);
  }
  OrganisationGUID = guid;
  return true;
}

bool TQuorinParams::ReadFromDB(std::string& message, int& code) {
  // Without a reader this raises instead of returning false, unlike the other failures of this
  // step, which come back as a message and a code.
  if (!Services.ReadParamString) throw Exception("The program database's parameters cannot be read");
  auto read = [this](const std::string& section, const std::string& name, const std::string& def) {
    return Services.ReadParamString(section, name, def);
  };
  // The table holds text, so a count that is not a number becomes 0 and no repositories are read.
  const int64_t count = StrToIntDef(read("Repositories", "Count", "0"), 0);
  std::string guid = read("Organisation", "GUID", "");
  std::vector<TRepositoryDef> repositories;
  // The Repository<n> sections the table holds with n up to Count, in order
  // of n; a key missing from one reads as "ERROR".
  const auto numbered =
      NumberedSections(Services.ReadParamSections ? Services.ReadParamSections() : std::vector<std::string>(),
                       "Repository", count);
  TellRepositoryCount(count, numbered.size(), "the program database's PARAMS table");
  for (const auto& entry : numbered) {
    const std::string& section = entry.second;
    repositories.push_back(
        {read(section, "Name", "ERROR"), read(section, "URL", "ERROR"), read(section, "Hint", "ERROR")});
  }
  if (Services.SetRepositories) Services.SetRepositories(*this, repositories);
  if (guid.empty()) {
    guid = CreateGUIDString();
    // Without a writer the new GUID lasts only as long as this session object.
    if (Services.WriteParamString) Services.WriteParamString("Organisation", "GUID", guid);
  }
  OrganisationGUID = guid;
  if (OrganisationGUID.empty()) {
    message = "Organisation GUID missing in database";
    code = lcOrganisationGUIDMissing;
    return false;
  }
  return true;
}

bool TQuorinParams::ReadPersistedLogin(std::string& message) {
  const std::string path = GetHostINIPath();
  if (!FileExists(path)) {
    message = "INI File missing:" + path;
    return false;
  }
  KestrinLog().Log("Persisted info INI file", lmGeneral, llTrace, path);
  TIniFile ini(path);
  const std::string section = GetHostSystemName();
  // Without a cipher the three login values become empty, yet the method still returns true: the
  // result says that the INI file was found, not that a login was stored in it.
  auto decrypt = [this](const std::string& text) {
    return Services.RSADecrypt ? Services.RSADecrypt(text) : std::string();
  };
  LoginName = decrypt(ini.ReadString(section, "Param1", ""));
  LoginPassword = decrypt(ini.ReadString(section, "Param2", ""));
  ConnectionString = decrypt(ini.ReadString(section, "Param3", ""));
  KestrinLog().Log("Persisted Login", lmGeneral, llTrace, LoginName);
  return true;
}

bool TQuorinParams::WritePersistedLogin() {
  const std::string path = GetHostINIPath();
  // The host-system INI file must already exist; storing a login never creates it.
  if (!FileExists(path)) {
    if (Services.ReportError) Services.ReportError("Parameter file missing", ecPersistedLogin);
    return false;
  }
  // Every value is encrypted before anything is written: without the key pair
  // the cipher gives nothing, and the stored login is left as it was.
  std::string values[3];
  const std::string* clear[3] = {&LoginName, &LoginPassword, &ConnectionString};
  for (int i = 0; i < 3; ++i) {
    if (Services.RSAEncrypt) values[i] = Services.RSAEncrypt(*clear[i]);
    if (values[i].empty()) {
      if (Services.ReportError)
        Services.ReportError("Persisted login not stored: no key pair is loaded", ecPersistedLogin);
      return false;
    }
  }
  TIniFile ini(path);
  const std::string section = GetHostSystemName();
  ini.WriteString(section, "Param1", values[0]);
  ini.WriteString(section, "Param2", values[1]);
  ini.WriteString(section, "Param3", values[2]);
  return true;
}

// The organisation's name is asked of the host only when the text needs it.
TSystemValueSources TQuorinParams::SystemValueSources(const std::string& text,
                                                      const std::string& queryVersion) {
  TSystemValueSources sources;
  // The search uses upper-cased text, so "$OrgName" also causes the host to be asked. Without the
  // token, OrgName is left unset.
  if (Services.GetHostIDString && UpperCase(text).find("$ORGNAME") != std::string::npos)
    sources.OrgName = Services.GetHostIDString(*this);
  sources.OrgCode = OrgCode;
  sources.QueryVersion = queryVersion;
  return sources;
}

// The leading :: on the call is essential, because the member hides the free function of the same
// name and would otherwise call itself without end.
void TQuorinParams::ListSystemParams(std::vector<TSystemParamLine>& lines, bool all) const {
  ::ListSystemParams(lines, all);
}

std::string TQuorinParams::SubstituteSystemParams(const std::string& text, bool quoteValues,
                                                  const std::string& queryVersion) {
  const TSystemValueSources sources = SystemValueSources(text, queryVersion);
  return SubstituteSystemValues(text, quoteValues, sources);
}

std::string TQuorinParams::SubstituteSystemParamsISO(const std::string& text,
                                                     const std::string& queryVersion) {
  const TSystemValueSources sources = SystemValueSources(text, queryVersion);
  return SubstituteSystemValuesISO(text, sources);
}

std::string TQuorinParams::GetHostDBType() {
  return Services.GetHostDBType ? Services.GetHostDBType(*this) : std::string();
}

std::string TQuorinParams::GetHostDBVersion() {
  return Services.GetHostDBVersion ? Services.GetHostDBVersion(*this) : std::string();
}

int64_t TQuorinParams::CountTempTables() {
  try {
    return Services.CountTempTables ? Services.CountTempTables(*this) : 0;
  } catch (const std::exception& e) {
    KestrinLog().Log("Error counting temporary tables", ecTempTableRegister, llWarning, e.what());
    return 0;
  }
}

void TQuorinParams::DropAllTempTables(std::string& errors) {
  // Cleared before the attempt, so lines from an earlier call cannot be taken for new ones. An
  // exception goes only to the log, so an empty errors does not by itself prove that the tables
  // were dropped.
  errors.clear();
  try {
    if (Services.DropAllTempTables) Services.DropAllTempTables(*this, errors);
  } catch (const std::exception& e) {
    KestrinLog().Log("Error dropping temporary tables", ecTempTableRegister, llWarning, e.what());
  }
}

void TQuorinParams::PurgeTempTables() {
  try {
    if (Services.PurgeTempTables) Services.PurgeTempTables(*this);
  } catch (const std::exception& e) {
    KestrinLog().Log("Error purging temporary tables", ecTempTableRegister, llWarning, e.what());
  }
}

std::string TQuorinParams::GetExportDelimiter() {
  // The comma is filled in when the delimiter is first asked for, so setting an empty delimiter
  // also leads back to a comma.
  if (FExportDelimiter.empty()) FExportDelimiter = ",";
  return FExportDelimiter;
}

void TQuorinParams::SetExportDelimiter(const std::string& value) {
  // Only the first character is examined, and only in lower case: "space" gives a blank and "tab"
  // a tab character, as does any other value starting with s or t. Other values, such as ";" or
  // "||", are kept whole.
  if (!value.empty() && value[0] == 's')
    FExportDelimiter = " ";
  else if (!value.empty() && value[0] == 't')
    FExportDelimiter = "\t";
  else
    FExportDelimiter = value;
}

std::string TQuorinParams::GetTextQualifier() const {
  // The flag separates never set, which gives the double quote, from set to nothing, which gives
  // no qualifier. Testing the text for emptiness could not tell the two apart.
  return FTextQualifierSet ? FTextQualifier : "\"";
}

void TQuorinParams::SetTextQualifier(const std::string& value) {
  // Both "{none}", matched exactly, and an empty value switch the qualifier off.
  FTextQualifier = value == "{none}" ? std::string() : value;
  FTextQualifierSet = true;
}
