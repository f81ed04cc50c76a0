#pragma once
// The demo setup the benchmarks that log in run on.

#include <cstdlib>
#include <string>

#include "bench/BenchShell.h"
#include "foundation/ksSysUtils.h"
#include "tools/demogen/uDemoSetup.h"

// Writes the demo's databases and settings into the layout's folder, makes
// the program database with the project's script, adds one administrator,
// and points the program at the setup (QUORIN_PROGRAM_DIR, QUORIN_CONFIG_DIR).
inline void MakeBenchDemo(const TDemoLayout& layout, const TDemoData& data, const std::string& login,
                          const std::string& password) {
  WriteDemoSetup(layout, data);
  const std::string script = std::string(QUORIN_SOURCE_DIR) + "/scripts/create-program-db.sh";
  if (std::system(("bash " + ShellQuote(script) + " " + ShellQuote(layout.ProgramDatabaseFile)).c_str()) != 0)
    throw Exception("create-program-db.sh failed");
  WriteDemoAdministrator(layout, login, "Bench", password);
  setenv("QUORIN_PROGRAM_DIR", layout.ProgramDir.c_str(), 1);
  setenv("QUORIN_CONFIG_DIR", layout.ConfigDir.c_str(), 1);
}
