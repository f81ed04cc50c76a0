// ADO hosts through ODBC on PostgreSQL (psqlODBC): the shared operations,
// blobs, transactions, and procedure texts and parameters.

#include "tests/hostdb/ADOHostCases.h"

// psqlODBC keeps a few hundred bytes per failed statement until it unloads;
// the leak is the driver's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:psqlodbcw.so\n";
}

INSTANTIATE_TEST_SUITE_P(Engines, HostDBTest, ::testing::Values(TTestEngine::ODBCPostgres),
                         [](const auto& info) { return TestEngineName(info.param); });
INSTANTIATE_TEST_SUITE_P(Engines, ADOHost, ::testing::Values(TTestEngine::ODBCPostgres),
                         [](const auto& info) { return TestEngineName(info.param); });

TEST_P(ADOHost, ProcedureTextAndParameters) {
  ASSERT_TRUE(Host.HostExecSQL("create function get_name(code varchar(10), n integer) returns varchar as "
                               "$$ select code $$ language sql"));
  std::vector<std::string> lines;
  int inputs = -1, outputs = -1;
  ADOGetStoredProcText("get_name;1", lines, inputs, outputs, Db());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(0u, lines[0].find("CREATE OR REPLACE FUNCTION")) << lines[0];
  EXPECT_EQ(-1, inputs);
  ADOGetStoredProcText("no_such", lines, inputs, outputs, Db());
  EXPECT_TRUE(lines.empty());

  std::vector<std::string> inputNames, inputTypes, outputNames{"x"}, outputTypes;
  ADOGetProcedureParams(Db(), "get_name", inputNames, inputTypes, outputNames, outputTypes);
  EXPECT_EQ((std::vector<std::string>{"code", "n"}), inputNames);
  ASSERT_EQ(2u, inputTypes.size());
  EXPECT_EQ(0u, inputTypes[0].find("varchar")) << inputTypes[0];
  EXPECT_TRUE(outputNames.empty());
}

TEST_P(ADOHost, MissingTableDropIsTrueThroughTheServersMessage) {
  EXPECT_TRUE(ADODropTable("kstt404", Db()));
  EXPECT_TRUE(Host.HostDropTable("kstt404"));
  EXPECT_TRUE(Reported.empty());
}
