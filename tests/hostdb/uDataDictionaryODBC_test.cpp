// The data dictionary of a host reached as an ADO connection: SQLite through ODBC.

#include "tests/hostdb/DataDictionaryCases.h"

const TTestEngine DictionaryHostEngine = TTestEngine::ODBCSQLite;
