// Temporary tables on an ADO host: SQLite through ODBC.

#include "tests/hostdb/TempTableCases.h"

const TTestEngine TempTableHostEngine = TTestEngine::ODBCSQLite;
