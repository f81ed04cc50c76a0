#include "tests/platform/DBConformance.h"

// psqlODBC keeps a few hundred bytes per failed statement until it unloads;
// the leak is the driver's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:psqlodbcw.so\n";
}

INSTANTIATE_TEST_SUITE_P(Engines, DBConformance, ::testing::Values(TTestEngine::ODBCPostgres),
                         [](const auto& info) { return TestEngineName(info.param); });
