#pragma once
// The demo setup's folders and settings files, and the two host databases in
// it. The same data is reached under two data names: "DemoPractice" on an
// SQLite file (access kind 0, through a BDE alias) and "DemoPracticeFB" on an
// embedded Firebird file (access kind 1). Both share one program database and
// one local host system (users, organisation, searches).
//
//   DEST/program/         program-data folder (QUORIN_PROGRAM_DIR):
//                         Inifilepath.INI, Installation.ini, KsVexaQuorin.ini
//   DEST/config/          configuration folder (QUORIN_CONFIG_DIR): BDEAliases.ini
//   DEST/ini/             DemoPractice.INI, DemoPracticeFB.INI and the local
//                         host system's LocalHostSystem.db
//   DEST/data/            DemoPractice.db, DemoPractice.fdb, Program.fdb
//   DEST/RedezazUvod/     Queries, Help, Params (params.ini), Keys, and
//                         Output/<data name>
//
// The program database and the local host's users are made by
// scripts/make-demo.sh with the program's own tools.

#include "tools/demogen/uDemoData.h"

#include <string>
#include <vector>

inline constexpr const char* DemoSQLiteDataName = "DemoPractice";
inline constexpr const char* DemoFirebirdDataName = "DemoPracticeFB";

// Absolute paths of the parts of a setup in the folder given.
struct TDemoLayout {
  explicit TDemoLayout(const std::string& dest);

  std::string Root;
  std::string ProgramDir;
  std::string ConfigDir;
  std::string IniDir;
  std::string DataDir;
  std::string ScriptRoot;
  std::string QueryDir;
  std::string HelpDir;
  std::string ParamDir;
  std::string KeyDir;
  std::string SQLiteHostFile;
  std::string FirebirdHostFile;
  std::string ProgramDatabaseFile;
  std::string LocalHostDatabaseFile;
  // A Firebird server ("host/port") that holds the program database and the
  // Firebird host, so that users on several machines share one setup; empty:
  // the embedded engine opens the files. On a server both are opened with the
  // installation's login: ServerLogin and the installation setting
  // IBPassword.
  std::string Server;
  std::string ServerLogin;
  // The name under which the settings reach a Firebird file of the setup.
  std::string FirebirdDatabaseName(const std::string& file) const;

  // The host-system INI of a data name.
  std::string HostIniFile(const std::string& dataName) const;
  // The default output folder of a data name.
  std::string OutputDir(const std::string& dataName) const;
};

// Values of the demo installation's settings ([Installation] of
// "Installation.ini"): good for generated data only.
struct TDemoInstallSetting {
  const char* Key;
  const char* Value;
};
const std::vector<TDemoInstallSetting>& DemoInstallSettings();

// Makes the folders and writes the settings files. Raises when the folder
// exists and is not empty.
void WriteDemoSettings(const TDemoLayout& layout);
// Both host databases filled with the data, in the folders the settings made.
void WriteDemoDatabases(const TDemoLayout& layout, const TDemoData& data);
// The settings, then both host databases.
void WriteDemoSetup(const TDemoLayout& layout, const TDemoData& data);

// Sets the demo organisation in the local host system and adds one host
// administrator (user 1) with the password, for tests and benchmarks that
// make their own setup.
void WriteDemoAdministrator(const TDemoLayout& layout, const std::string& login, const std::string& surname,
                            const std::string& password);
