/*
 * Runs the DBConformance tests on Firebird, with AddressSanitizer's leak check off.
 */
#include "tests/platform/DBConformance.h"
#include "tests/platform/FirebirdTestProcess.h"

INSTANTIATE_TEST_SUITE_P(Engines, DBConformance, ::testing::Values(TTestEngine::Firebird),
                         [](const auto& info) { return TestEngineName(info.param); });
