#pragma once
// A program session for benchmarks that run statements and outputs through
// the engine: settings and data module of a throw-away installation in
// folder, with the primary host opened on an SQLite file.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/ksHooks.h"
#include "foundation/ksIniFiles.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"

struct TBenchSession {
  std::unique_ptr<TQuorinParams> Params;
  std::unique_ptr<TDataModuleSQL> DM;
  THooksToken Hooks;
};

// Outputs are written into folder.
inline void OpenBenchSession(TBenchSession& session, const std::string& folder, const std::string& dbFile) {
  setenv("QUORIN_PROGRAM_DIR", (folder + "/program").c_str(), 1);
  setenv("QUORIN_CONFIG_DIR", (folder + "/config").c_str(), 1);
  std::filesystem::create_directories(folder + "/program");
  TIniFile install(folder + "/program/Installation.ini");
  install.WriteString("Installation", "IdentifierPassphrase",
                      "Benchmark passphrase of the installation: 68 characters, digits 01234");
  install.WriteString("Installation", "StringCipherKey", "bench string cipher key");
  session.Params = std::make_unique<TQuorinParams>();
  session.DM = std::make_unique<TDataModuleSQL>(std::make_shared<TRecordingErrorSink>());
  session.Hooks = session.DM->InstallSessionServices(*session.Params);
  THostDataBase& host = HostDB(*session.Params);
  host.Interface = dbiBDE;
  host.Alias = dbFile;
  host.IntDBType = 4;
  if (!host.Connect("SYSDBA", "")) {
    std::fprintf(stderr, "cannot connect the host\n");
    std::exit(1);
  }
  session.Params->DefaultOutputPath = folder;
}

inline void CloseBenchSession(TBenchSession& session) {
  session.Hooks.Remove();
  session.DM.reset();
  session.Params.reset();
}
