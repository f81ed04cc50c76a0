/*
 * Lays out a demo setup under one root folder and writes its settings files, its two host
 * databases and, on request, a local administrator. TDemoLayout works out the paths once and the
 * writers take them from it, so that the settings and the files they name agree. Its server fields
 * are not set by the constructor; a caller who wants a Firebird server fills them in before the
 * settings are written. The settings step comes before the databases, because it makes the folders
 * and refuses a root that already has content.
 */
#include "tools/demogen/uDemoSetup.h"

#include "foundation/ksSafeSave.h"
#include "foundation/ksSysUtils.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tools/demogen/uDemoDatabase.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The host-system code stamped on the demo's queries: the same for both data
// names, so a report written on one runs on the other.
const char* const DemoHostSystemCode = "999DEMO";
// The host-system code by which statements name the program database.
const char* const ProgramDatabaseHostCode = "999KSQUORIN";
// The organisation GUID of the demo's parameter file.
const char* const DemoOrganisationGUID = "{6D3E0A1C-5B2F-4C8E-9A71-0D5E3C2B1A90}";

// An absolute name would replace the folder instead of being added to it, so names are passed as
// relative ones.
std::string Join(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

// Turns a failed save into the general Exception with the file's name in it, so that callers need
// to know only one type.
void WriteTextFile(const std::string& fileName, const std::string& text) {
  try {
    SafeSaveFile(fileName, text);
  } catch (const ESafeSaveError& e) {
    throw Exception("Cannot write " + fileName + ": " + e.Reason());
  }
}

// Makes missing parents too and accepts a folder that is already there.
void MakeFolder(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw Exception("Cannot make the folder " + folder + ": " + error.message());
}

// Returns the INI text of one data name without writing it. The firebird choice changes the
// heading and the first host section; the program database, the paths and the local host system
// come out the same for both names, apart from the output folder.
std::string HostIniText(const TDemoLayout& layout, const std::string& dataName, bool firebird) {
  std::string text;
  text += "; Host-system settings of the demo data name " + dataName + ": generated\n";
  text += "; general-practice data (nothing in it is about a real person) ";
  text += firebird ? (layout.Server.empty() ? "in an embedded\n; Firebird file.\n"
                                            : "in a Firebird\n; database on a server.\n")
                   : "in an SQLite\n; file named by a BDE alias.\n";
  // The embedded engine checks no password; a server gets the installation's login.
  const std::string login = layout.Server.empty() ? "Login=SYSDBA\n" : "";
  // The count covers this section and [HostDB1] below; a host section added or removed there has
  // to change it.
  text += "\n[HostDB]\nDBCount=2\n";
  text += "DBStorageName=" + std::string(DemoHostSystemCode) + "\n";
  text += "DBName=Demo Practice\n";
  text += "DataName=" + dataName + "\n";
  // The Firebird branch names the database itself, with the server in front if there is one. The
  // SQLite branch names only an alias, whose file stands in BDEAliases.ini under the same data
  // name.
  if (firebird) {
    text += "Interface=1\n";
    text += "Database=" + layout.FirebirdDatabaseName(layout.FirebirdHostFile) + "\n";
    text += "CharSet=UTF8\nSQLDialect=3\nIntDBType=1\n" + login;
  } else {
    text += "Interface=0\n";
    text += "Alias=" + dataName + "\n";
    text += "IntDBType=4\n";
  }
  text += "UsesEQDFiles=0\nUsesKSXFiles=0\n";

  // Statements of the program database's host-system code run on this host:
  // the populations that reports make and read live in the program database.
  text += "\n; The program database as a second host: statements written for host-system\n";
  text += "; code " + std::string(ProgramDatabaseHostCode) + " (populations) run on it.\n";
  // The same database as in [SQLDB] below. The two must stay in step, or populations would be
  // written to one database and looked for in another.
  text += "[HostDB1]\nDBStorageName=" + std::string(ProgramDatabaseHostCode) + "\n";
  text += "DBName=Quorin Database\nInterface=1\n";
  text += "Database=" + layout.FirebirdDatabaseName(layout.ProgramDatabaseFile) + "\n";
  text += "CharSet=UTF8\nSQLDialect=3\nIntDBType=1\n" + login;

  text += "\n; The program database.\n[SQLDB]\nDBName=Quorin Database\nInterface=1\n";
  text += "Database=" + layout.FirebirdDatabaseName(layout.ProgramDatabaseFile) + "\n";
  text += "CharSet=UTF8\nSQLDialect=3\nIntDBType=1\n" + login + "StoreFilesInDB=0\n";

  text += "\n[Browsers]\nReadCode=0\nS6ReadCode=0\nICPC=0\nPathology=0\nImmunisations=0\n";
  // An embedded setup writes no IBLogin line. With a server the login is written here, while the
  // password stays in Installation.ini.
  if (layout.Server.empty())
    text += "\n[Security]\nUseInternalPasswords=0\nKestrinISC4=0\n";
  else
    text += "\n; The server's login of the installation (its password is the installation's\n"
            "; IBPassword setting).\n[Security]\nUseInternalPasswords=0\nKestrinISC4=1\nIBLogin=" +
            layout.ServerLogin + "\n";
  text += "\n[CodeTypes]\nMorbidity=READ2\nPrescription=READ2\nTest=READ2\n";

  // The output folder is separate for each data name; the scripts, helps, parameters and keys are
  // shared by both.
  text += "\n[Paths]\n";
  text += "SQLScriptPath=" + layout.QueryDir + "\n";
  text += "SQLHelpPath=" + layout.HelpDir + "\n";
  text += "DefaultOutputPath=" + layout.OutputDir(dataName) + "\n";
  text += "ParamPath=" + layout.ParamDir + "\n";
  text += "KeyPath=" + layout.KeyDir + "\n";

  text += "\n; The local host system: its users, organisation and searches live in the\n";
  text += "; SQLite file named here (relative to this folder), shared by both demo data names.\n";
  text += "[Interface]\nClassName=Quorin.LocalHostSystem\n";
  // Only the bare file name is written, which works as long as the layout keeps this database in
  // IniDir, beside the INI.
  text += "Database=" + fs::path(layout.LocalHostDatabaseFile).filename().string() + "\n";
  text += "TermCodeFieldName=TERMCODE\n";
  return text;
}

} // namespace

TDemoLayout::TDemoLayout(const std::string& dest) {
  // Made absolute because the paths end up in settings files, where the current folder of this run
  // means nothing. From /home, "x/../demo/" becomes "/home/demo/", and the loop below cuts the
  // last slash.
  Root = fs::absolute(dest).lexically_normal().string();
  // Keeps paths built as Root + "/..." free of a double slash. The size test leaves a root of "/"
  // alone.
  while (Root.size() > 1 && Root.back() == '/')
    Root.pop_back();
  ProgramDir = Join(Root, "program");
  ConfigDir = Join(Root, "config");
  IniDir = Join(Root, "ini");
  DataDir = Join(Root, "data");
  // Set before the four folders below, which are built from it.
  ScriptRoot = Join(Root, "RedezazUvod");
  QueryDir = Join(ScriptRoot, "Queries");
  HelpDir = Join(ScriptRoot, "Help");
  ParamDir = Join(ScriptRoot, "Params");
  KeyDir = Join(ScriptRoot, "Keys");
  SQLiteHostFile = Join(DataDir, "DemoPractice.db");
  FirebirdHostFile = Join(DataDir, "DemoPractice.fdb");
  ProgramDatabaseFile = Join(DataDir, "Program.fdb");
  LocalHostDatabaseFile = Join(IniDir, "LocalHostSystem.db");
}

// With the server "host/3050" the file /srv/demo/data/Program.fdb becomes
// "host/3050:/srv/demo/data/Program.fdb". The path is then one on the server's machine.
std::string TDemoLayout::FirebirdDatabaseName(const std::string& file) const {
  return Server.empty() ? file : Server + ":" + file;
}

std::string TDemoLayout::HostIniFile(const std::string& dataName) const {
  return Join(IniDir, dataName + ".INI");
}

// For "DemoPracticeFB" this is Output/DemoPracticeFB under the script root. WriteDemoSettings
// makes this folder for the two demo names only.
std::string TDemoLayout::OutputDir(const std::string& dataName) const {
  return Join(Join(ScriptRoot, "Output"), dataName);
}

// Built at the first call and kept until the program ends, so the reference stays valid. The order
// here is the order of the lines in Installation.ini.
const std::vector<TDemoInstallSetting>& DemoInstallSettings() {
  static const std::vector<TDemoInstallSetting> settings = {
      {"IBPassword", "demopass"},
      {"CustomerID", "9001"},
      {"SystemID", "1"},
      {"SystemName", "Demo workbench"},
      {"IdentifierPassphrase", "Demo identifier passphrase: for generated data only"},
      {"StringCipherKey", "Demo string cipher key: for generated data only"},
      {"AdministratorLogin", "quorinadmin"},
      {"AllowUncheckedMaintenanceSessions", "0"},
      {"RemoteDataService", "InProcess"},
      {"BespokeDataProviders", "None"},
      {"DataStepCancelWait", "60"},
      {"DownloadConnectTimeout", "30"},
      {"DownloadLowSpeedLimit", "1"},
      {"DownloadLowSpeedTime", "60"},
      {"DownloadMaxBytes", "536870912"},
      {"DownloadCABundle", "/etc/ssl/certs/ca-certificates.crt"},
      {"AutomationAccessKey", "Demo automation access key: for generated data only"},
      // Mail: no server or command, so the demo shows every mail to the user
      // through the desktop's mail program.
      {"SupportMailbox", "support@example.org"},
      {"MailFrom", "demo.practice@example.org"},
      {"MailSMTPServer", ""},
      {"MailSMTPUser", ""},
      {"MailCommand", ""},
  };
  return settings;
}

void WriteDemoSettings(const TDemoLayout& layout) {
  std::error_code error;
  // Comes before anything is written, so a second run into the same root raises instead of
  // overwriting the first setup. A missing or empty folder passes.
  if (fs::exists(layout.Root, error) && !fs::is_empty(layout.Root, error))
    throw Exception("The folder " + layout.Root + " is not empty");

  // The root and the script root are not listed; they come into being as parents of the others.
  // All folders are needed before the files below can be written.
  for (const std::string& folder :
       {layout.ProgramDir, layout.ConfigDir, layout.IniDir, layout.DataDir, layout.QueryDir, layout.HelpDir,
        layout.ParamDir, layout.KeyDir, layout.OutputDir(DemoSQLiteDataName),
        layout.OutputDir(DemoFirebirdDataName)})
    MakeFolder(folder);

  WriteTextFile(Join(layout.ProgramDir, "Inifilepath.INI"),
                "; Where the host-system INI files are.\n[MappedINIFile]\nPath=" + layout.IniDir + "/\n");

  std::string install = "; Settings of the demo installation. The secrets here are published demo values:\n"
                        "; use them with generated data only.\n[Installation]\n";
  // Each setting becomes one line, such as "SystemID=1".
  for (const TDemoInstallSetting& setting : DemoInstallSettings())
    install += std::string(setting.Key) + "=" + setting.Value + "\n";
  WriteTextFile(Join(layout.ProgramDir, "Installation.ini"), install);

  // The names are joined by a bar: "DemoPractice|DemoPracticeFB".
  WriteTextFile(Join(layout.ProgramDir, "KsVexaQuorin.ini"),
                "; The data names the program's login dialog offers.\n[DB]\nDatabases=" +
                    std::string(DemoSQLiteDataName) + "|" + DemoFirebirdDataName +
                    "\n\n[DBType]\nName=" + DemoSQLiteDataName + "\n");

  // Only the SQLite name needs an alias, and its key must equal the Alias line that HostIniText
  // writes.
  WriteTextFile(Join(layout.ConfigDir, "BDEAliases.ini"),
                "; Database files of the BDE aliases.\n[Aliases]\n" + std::string(DemoSQLiteDataName) + "=" +
                    layout.SQLiteHostFile + "\n");

  WriteTextFile(layout.HostIniFile(DemoSQLiteDataName), HostIniText(layout, DemoSQLiteDataName, false));
  WriteTextFile(layout.HostIniFile(DemoFirebirdDataName), HostIniText(layout, DemoFirebirdDataName, true));

  // Starts with no repository listed; PublishDemoRepository later sets the count to 1 in this same
  // file.
  WriteTextFile(Join(layout.ParamDir, "params.ini"), "[Repositories]\nCount=0\n\n[Organisation]\nGUID=" +
                                                         std::string(DemoOrganisationGUID) + "\n");
}

// Both files are filled from the same data, which is why either data name shows the same practice.
// The data folder must exist already.
void WriteDemoDatabases(const TDemoLayout& layout, const TDemoData& data) {
  CreateDemoSQLiteDatabase(layout.SQLiteHostFile, data);
  CreateDemoFirebirdDatabase(layout.FirebirdHostFile, data);
}

void WriteDemoSetup(const TDemoLayout& layout, const TDemoData& data) {
  WriteDemoSettings(layout);
  WriteDemoDatabases(layout, data);
}

// Needs the ini folder of a written setup, since the local host system's database lies there. The
// user id is fixed at 1, so the call suits a new setup and not one whose user 1 is someone else.
void WriteDemoAdministrator(const TDemoLayout& layout, const std::string& login, const std::string& surname,
                            const std::string& password) {
  TLocalHostDatabase database(layout.LocalHostDatabaseFile);
  database.SetOrganisation("Riverside Demo Surgery", "DEMO01", "Riverside Demo Surgery");
  TLocalHostUser user;
  user.UserID = 1;
  user.LoginName = login;
  user.Surname = surname;
  user.IsAdministrator = true;
  // The record takes the password's hash, not the password itself.
  user.PasswordHash = HashHostPassword(password, 1000);
  database.WriteUser(user);
}
