#pragma once
// The versions of the database engines' client libraries this process has
// loaded, for the programs' --version.

#include <string>
#include <vector>

struct TClientVersion {
  std::string Name;
  std::string Version;
};

// SQLite, the Firebird client and the ODBC driver manager, as each reports
// itself; nothing is connected or attached to ask them.
std::vector<TClientVersion> EngineClientVersions();

// What a program's --version prints: "<program> <version>" on the first
// line, then one line per engine client and per extra entry.
std::string ProgramVersionText(const std::string& program, const std::vector<TClientVersion>& extra = {});
