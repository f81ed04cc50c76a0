#pragma once
// The session the engine's readers need (a grid element, a query file):
// installation settings in the fuzz folder and a data module, without a
// database, whose errors are recorded.

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/uQuorinParams.h"
#include "fuzz/FuzzSupport.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"

struct TFuzzSession {
  TFuzzSession() {
    const std::filesystem::path program = FuzzFolder() / "program";
    std::filesystem::create_directories(program);
    setenv("QUORIN_PROGRAM_DIR", program.c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", (FuzzFolder() / "config").c_str(), 1);
    TIniFile install((program / "Installation.ini").string());
    install.WriteString("Installation", "IdentifierPassphrase",
                        "Fuzz passphrase of the installation: 68 characters, digits 0123456789");
    install.WriteString("Installation", "StringCipherKey", "fuzz string cipher key");
    KestrinLog().SetLevel(0);
    Params = std::make_unique<TQuorinParams>();
    Sink = std::make_shared<TRecordingErrorSink>();
    DM = std::make_unique<TDataModuleSQL>(Sink);
  }
  std::unique_ptr<TQuorinParams> Params;
  std::shared_ptr<TRecordingErrorSink> Sink;
  std::unique_ptr<TDataModuleSQL> DM;
};
