#pragma once
// A data module and a session in a temporary program folder, with the
// installation's cipher settings and a log file of the test program.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksSQLiteDriver.h"
#include "tests/support/FirebirdTestServer.h"
#include "tests/support/ProgramDBTemplate.h"
#include "tests/support/TestHosts.h"
#include "tests/support/TestSupport.h"

// The log of the whole test program (the log is configured once per process).
inline const std::string& TestLogFile() {
  static TTempDir folder;
  static std::string file = [] {
    std::string name = folder.File("Errorlog.log");
    KestrinLog().InitLogging("KsVexaQuorin.exe", name, "", "", true, "", 0, 0, false);
    return name;
  }();
  return file;
}

// Points a database at a copy of the embedded Firebird program database made
// by the schema script, in the folder, and connects it.
inline bool ConnectProgramDBCopy(THostDataBase& database, const TTempDir& folder) {
  database.Interface = dbiInterBase;
  database.IntDBType = 1;
  std::filesystem::copy_file(ProgramDBTemplate(), folder.File("program.fdb"));
  database.Database = FirebirdTestDatabase(folder.File("program.fdb"));
  return database.Connect(FirebirdTestUser(), FirebirdTestPassword());
}

class DataModuleTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string reason;
    if (!FirebirdTestServerAvailable(reason)) GTEST_SKIP() << reason;
    TestLogFile();
    KestrinLog().SetLevel(2);
    setenv("QUORIN_PROGRAM_DIR", ProgramDir().c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", (Tmp.Path() / "config").c_str(), 1);
    std::filesystem::create_directories(ProgramDir());
    TIniFile install(ProgramDir() + "/Installation.ini");
    install.WriteString("Installation", "IdentifierPassphrase",
                        "Test passphrase of the installation: 68 characters, digits 0123456789");
    install.WriteString("Installation", "StringCipherKey", "test string cipher key");
    Params = std::make_unique<TQuorinParams>();
    Sink = std::make_shared<TRecordingErrorSink>();
    MakeDM();
  }
  void TearDown() override {
    if (!DM) return;
    DropDM();
    Params.reset();
  }
  // A new data module with the session's hooks, as the program's start makes it.
  void MakeDM() {
    DM = std::make_unique<TDataModuleSQL>(Sink);
    Hooks = DM->InstallSessionServices(*Params);
  }
  // The hooks go first, then the data module.
  void DropDM() {
    Hooks.Remove();
    DM.reset();
  }

  std::string ProgramDir() const { return (Tmp.Path() / "program").string(); }
  // Points the session's primary host at a new SQLite file in the test's
  // folder and connects it.
  bool ConnectSQLiteHost() {
    return ConnectTestHost(HostDB(*Params), TTestEngine::SQLite,
                           NewTestHostDatabase(TTestEngine::SQLite, Tmp.File("host.db")), 0);
  }
  // Points the program database at a new SQLite file reached through ODBC
  // (access kind ADO), for tests that make only the tables they need.
  bool ConnectSQLiteProgramDB() {
    return ConnectTestHost(DM->ProgramDatabase(), TTestEngine::ODBCSQLite,
                           NewTestHostDatabase(TTestEngine::ODBCSQLite, Tmp.File("program.db")));
  }
  // The log lines written since the test began.
  std::string Log() const { return ReadFileBytes(TestLogFile()); }

  TTempDir Tmp;
  std::unique_ptr<TQuorinParams> Params;
  std::shared_ptr<TRecordingErrorSink> Sink;
  std::unique_ptr<TDataModuleSQL> DM;
  THooksToken Hooks;
};
