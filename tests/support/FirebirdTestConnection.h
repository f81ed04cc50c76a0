#pragma once
// A connection of the tests' own to a Firebird database file: through the
// embedded engine, or the private server when the program is built for it
// (see FirebirdTestServer.h).

#include <memory>
#include <string>

#include "platform/db/ksDBConnection.h"
#include "tests/support/FirebirdTestServer.h"

// Connected to the file as the tests' login; raises when it cannot be.
inline std::unique_ptr<TDBConnection> ConnectFirebirdTestFile(const std::string& file) {
  auto connection = CreateDBConnection(TDBEngine::Firebird);
  TDBConnectParams params;
  params.Database = FirebirdTestDatabase(file);
  params.UserName = FirebirdTestUser();
  params.Password = FirebirdTestPassword();
  connection->Connect(params);
  return connection;
}
