// ODBC-only behaviour on the test PostgreSQL server: what the driver adds to
// the connection string.

#include "tests/platform/DBTestEngines.h"

// psqlODBC keeps a few hundred bytes per failed statement until it unloads;
// the leak is the driver's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:psqlodbcw.so\n";
}

namespace {

// The server trusts every local login, so a password is never refused: what
// shows is whether any of it escaped its braces into keys of its own
// (psqlODBC runs the SQL of a ConnSettings key at connect).
TEST(ODBCDriver, PasswordsWithBracesAndSemicolonsStayOneValue) {
  std::string reason;
  if (!TTestDatabase::Available(TTestEngine::ODBCPostgres, reason)) GTEST_SKIP() << reason;
  const std::string base = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + EnvValue("QUORIN_PG_PORT") +
                           ";Database=postgres";
  const char* passwords[] = {
      "plain", "a}b", "}", "x};ConnSettings=SET application_name TO hijacked;Y={", "{x}}y}",
  };
  for (const char* password : passwords) {
    TDBConnectParams params;
    params.Database = base;
    params.UserName = "postgres";
    params.Password = password;
    auto connection = CreateDBConnection(TDBEngine::ODBC);
    ASSERT_NO_THROW(connection->Connect(params)) << password;
    auto query = connection->OpenQuery("select current_setting('application_name')");
    EXPECT_NE("hijacked", VarToStr(query->FieldValue(0))) << password;
    query->Close();
    connection->Disconnect();
  }
}

} // namespace
