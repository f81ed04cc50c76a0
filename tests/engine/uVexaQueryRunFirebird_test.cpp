// Query runs on an embedded Firebird (InterBase) host.

#include "tests/engine/QueryRunCases.h"

const TTestEngine RunHostEngine = TTestEngine::Firebird;
