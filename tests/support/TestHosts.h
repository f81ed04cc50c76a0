#pragma once
// Host databases for tests: a host pointed at a test database of an engine
// with the access kind that reaches it (SQLite files through the BDE
// routines, Firebird through the InterBase routines, ODBC through the ADO
// routines) and connected.

#include <memory>
#include <string>

#include "hostdb/uHostObjects.h"
#include "tests/platform/DBTestEngines.h"

// Points the host at the test database's engine and connects it; IntDBType is
// 4 (ISO dates) on SQLite and ODBC and 1 on Firebird unless one is given.
inline bool ConnectTestHost(THostDataBase& host, TTestEngine engine, const TDBConnectParams& params,
                            int intDBType = -1) {
  switch (engine) {
  case TTestEngine::SQLite:
    host.Interface = dbiBDE;
    host.Alias = params.Database;
    break;
  case TTestEngine::Firebird:
    host.Interface = dbiInterBase;
    host.Database = params.Database;
    break;
  default:
    host.Interface = dbiADO;
    host.ConnectionString = params.Database;
    break;
  }
  host.IntDBType = intDBType >= 0 ? intDBType : engine == TTestEngine::Firebird ? 1 : 4;
  return host.Connect(FirebirdTestUser(), engine == TTestEngine::Firebird ? FirebirdTestPassword() : "");
}

inline bool ConnectTestHost(THostDataBase& host, const TTestDatabase& data, int intDBType = -1) {
  return ConnectTestHost(host, data.Engine(), data.Params(), intDBType);
}

// A new database of the engine at the path (a SQLite file, a copy of the empty
// Firebird template, or a SQLite file reached through ODBC).
inline TDBConnectParams NewTestHostDatabase(TTestEngine engine, const std::string& path) {
  TDBConnectParams params;
  params.Database = path;
  if (engine == TTestEngine::Firebird) {
    std::filesystem::copy_file(FirebirdTemplate(), path);
    params.Database = FirebirdTestDatabase(path);
  } else
    CreateSQLiteDatabase(path);
  if (engine == TTestEngine::ODBCSQLite) params.Database = "Driver=SQLite3;Database=" + path + ";StepAPI=1";
  return params;
}

// A host on a new database of the engine in the folder, connected.
inline std::unique_ptr<THostDataBase> MakeConnectedTestHost(TTestEngine engine, const TTempDir& folder,
                                                            const std::string& name) {
  auto host = std::make_unique<THostDataBase>();
  const std::string file = folder.File(name + (engine == TTestEngine::Firebird ? ".fdb" : ".db"));
  ConnectTestHost(*host, engine, NewTestHostDatabase(engine, file));
  return host;
}
