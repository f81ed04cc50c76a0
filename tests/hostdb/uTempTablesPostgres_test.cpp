// Temporary tables on an ADO host: PostgreSQL through ODBC (psqlODBC).

#include "tests/hostdb/TempTableCases.h"

// psqlODBC keeps a few hundred bytes per failed statement until it unloads;
// the leak is the driver's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:psqlodbcw.so\n";
}

const TTestEngine TempTableHostEngine = TTestEngine::ODBCPostgres;
