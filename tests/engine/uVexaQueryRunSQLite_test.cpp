// Query runs on an SQLite (BDE alias) host.

#include "tests/engine/QueryRunCases.h"

const TTestEngine RunHostEngine = TTestEngine::SQLite;
