/*
 * Runs the DBConformance tests on SQLite through its own driver.
 */
#include "tests/platform/DBConformance.h"

INSTANTIATE_TEST_SUITE_P(Engines, DBConformance, ::testing::Values(TTestEngine::SQLite),
                         [](const auto& info) { return TestEngineName(info.param); });
