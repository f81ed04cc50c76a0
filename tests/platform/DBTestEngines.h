#pragma once
// Test databases for each engine the drivers reach: a new SQLite file, a copy
// of a Firebird template created once per program, an SQLite file through
// ODBC, a private schema on the test PostgreSQL server (QUORIN_PG_PORT) and,
// when QUORIN_MSSQL_DSN names one, a SQL Server database.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/db/ksDBConnection.h"
#include "platform/db/ksFirebirdDriver.h"
#include "platform/db/ksSQLiteDriver.h"
#include "tests/support/FirebirdTestServer.h"
#include "tests/support/TestSupport.h"

enum class TTestEngine { SQLite, Firebird, ODBCSQLite, ODBCPostgres, ODBCSQLServer };

inline std::string TestEngineName(TTestEngine engine) {
  switch (engine) {
  case TTestEngine::SQLite:
    return "SQLite";
  case TTestEngine::Firebird:
    return "Firebird";
  case TTestEngine::ODBCSQLite:
    return "ODBC_SQLite";
  case TTestEngine::ODBCPostgres:
    return "ODBC_PostgreSQL";
  case TTestEngine::ODBCSQLServer:
    return "ODBC_SQLServer";
  }
  return "?";
}

inline std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The Firebird template database, created on first use and removed at exit.
inline const std::string& FirebirdTemplate() {
  static TTempDir folder;
  static std::string path = [] {
    // The engine's lock files go to a private folder, set before its first call.
    std::filesystem::path locks = folder.Path() / "locks";
    std::filesystem::create_directories(locks);
    setenv("FIREBIRD_LOCK", locks.c_str(), 1);
    std::string file = folder.File("template.fdb");
    TDBConnectParams params;
    params.Database = file;
    CreateFirebirdDatabase(params);
    return file;
  }();
  return path;
}

// One fresh database for one test; removed when the object goes.
class TTestDatabase {
public:
  explicit TTestDatabase(TTestEngine engine) : FEngine(engine) {
    switch (engine) {
    case TTestEngine::SQLite:
      FParams.Database = FFolder.File("test.db");
      CreateSQLiteDatabase(FParams.Database);
      break;
    case TTestEngine::Firebird:
      std::filesystem::copy_file(FirebirdTemplate(), FFolder.File("test.fdb"));
      FParams.Database = FirebirdTestDatabase(FFolder.File("test.fdb"));
      FParams.UserName = FirebirdTestUser();
      FParams.Password = FirebirdTestPassword();
      break;
    case TTestEngine::ODBCSQLite:
      CreateSQLiteDatabase(FFolder.File("test.db"));
      FParams.Database = "Driver=SQLite3;Database=" + FFolder.File("test.db") + ";StepAPI=1";
      break;
    case TTestEngine::ODBCPostgres:
      FParams.Database = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + EnvValue("QUORIN_PG_PORT") +
                         ";Database=postgres;Uid=postgres;Pwd=;CommLog=0;Debug=0;";
      FSchema = "t" + std::to_string(getpid());
      break;
    case TTestEngine::ODBCSQLServer:
      FParams.Database = "DSN=" + EnvValue("QUORIN_MSSQL_DSN");
      break;
    }
  }

  ~TTestDatabase() {
    if (FSchema.empty()) return;
    try {
      auto connection = CreateDBConnection(TDBEngine::ODBC);
      connection->Connect(FParams);
      connection->ExecSQL("drop schema if exists " + FSchema + " cascade");
    } catch (...) {
    }
  }

  // Whether the engine is there to test; the reason to skip when not.
  static bool Available(TTestEngine engine, std::string& reason) {
    if (engine == TTestEngine::Firebird && !FirebirdTestServerAvailable(reason)) return false;
    if (engine == TTestEngine::ODBCPostgres && EnvValue("QUORIN_PG_PORT").empty()) {
      reason = "QUORIN_PG_PORT is not set (scripts/test.sh starts a server)";
      return false;
    }
    if (engine == TTestEngine::ODBCSQLServer && EnvValue("QUORIN_MSSQL_DSN").empty()) {
      reason = "QUORIN_MSSQL_DSN is not set: to run the SQL Server tests, set it to an ODBC data source "
               "(FreeTDS) of an empty SQL Server database";
      return false;
    }
    return true;
  }

  TDBEngine DriverEngine() const {
    switch (FEngine) {
    case TTestEngine::SQLite:
      return TDBEngine::SQLite;
    case TTestEngine::Firebird:
      return TDBEngine::Firebird;
    default:
      return TDBEngine::ODBC;
    }
  }

  std::unique_ptr<TDBConnection> Connect() const {
    auto connection = CreateDBConnection(DriverEngine());
    connection->Connect(FParams);
    if (!FSchema.empty()) {
      connection->ExecSQL("create schema if not exists " + FSchema);
      connection->ExecSQL("set search_path to " + FSchema);
    }
    return connection;
  }

  TTestEngine Engine() const { return FEngine; }
  // The schema of this test's tables on a shared server (PostgreSQL); empty elsewhere.
  const std::string& Schema() const { return FSchema; }
  const TDBConnectParams& Params() const { return FParams; }
  const TTempDir& Folder() const { return FFolder; }

private:
  TTestEngine FEngine;
  TTempDir FFolder;
  TDBConnectParams FParams;
  std::string FSchema;
};
