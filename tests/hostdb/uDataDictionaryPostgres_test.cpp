// The data dictionary of a host reached as an ADO connection: PostgreSQL through ODBC.

#include "tests/hostdb/DataDictionaryCases.h"

const TTestEngine DictionaryHostEngine = TTestEngine::ODBCPostgres;

// psqlODBC keeps a few hundred bytes per failed statement until it unloads;
// the leak is the driver's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:psqlodbcw.so\n";
}
