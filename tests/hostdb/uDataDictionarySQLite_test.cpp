// The data dictionary of a host reached as a desktop (BDE) database: an SQLite file.

#include "tests/hostdb/DataDictionaryCases.h"

const TTestEngine DictionaryHostEngine = TTestEngine::SQLite;
