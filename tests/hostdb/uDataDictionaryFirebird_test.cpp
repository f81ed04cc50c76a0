// The data dictionary of a host reached as an InterBase database: embedded Firebird.

#include "tests/hostdb/DataDictionaryCases.h"

const TTestEngine DictionaryHostEngine = TTestEngine::Firebird;
