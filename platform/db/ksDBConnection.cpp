/*
 * Turns an engine value into a new connection of its driver, and gives the identifier quoting for
 * engines without a rule of their own.
 */
#include "platform/db/ksDBConnection.h"

#include "platform/db/ksFirebirdDriver.h"
#include "platform/db/ksODBCDriver.h"
#include "platform/db/ksSQLiteDriver.h"

std::unique_ptr<TDBConnection> CreateDBConnection(TDBEngine engine) {
  switch (engine) {
  case TDBEngine::SQLite:
    return CreateSQLiteConnection();
  case TDBEngine::Firebird:
    return CreateFirebirdConnection();
  case TDBEngine::ODBC:
    return CreateODBCConnection();
  }
  throw EDatabaseError("Unknown database engine");
}

std::string TDBConnection::QuoteIdentifier(const std::string& name) const {
  std::string result = "\"";
  for (char c : name) {
    // The name a"b comes out as "a""b".
    if (c == '"') result += '"';
    result += c;
  }
  return result + "\"";
}
