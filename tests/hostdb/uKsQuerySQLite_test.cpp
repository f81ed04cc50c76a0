// The statement object on desktop (SQLite) hosts, and what it does for remote
// hosts and unknown access kinds.

#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/KsQueryCases.h"
#include "tests/support/TestHosts.h"

#include "hostdb/uRvnDataService.h"

// Supplies the SQLite host for the shared statement cases, then tests queries whose host is not a
// plain local database. These build a THostDataBase by hand and set its Interface, which the query
// consults at each operation, so the same calls work, return empty results or raise an error
// naming the operation.
std::unique_ptr<THostDataBase> MakeTestHost(const TTempDir& folder, const std::string& name) {
  return MakeConnectedTestHost(TTestEngine::SQLite, folder, name);
}

TEST(KsQueryRemote, NoParametersAndNoRowsWithoutTheService) {
  THostDataBase host;
  host.Interface = dbiRemote;
  host.DataName = "Practice";
  TKsQuery query(host);
  EXPECT_EQ("Practice", query.DataName());
  EXPECT_FALSE(query.GetUniDirectional());
  try {
    query.Params().SetParamValue(0, 1);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The message names the operation, as it does for an unknown access kind.
    EXPECT_EQ(std::string("DBInterface not defined for SetParamValue"), e.what());
  }
  query.GetSQL() = {"select 1"};
  try {
    query.Open();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string("Rvn Data Service not loaded"), e.what());
  }
  // After the failed Open the query can still be closed and asked for its state: it answers with
  // empty results instead of raising.
  query.Close();
  EXPECT_FALSE(query.GetActive());
  EXPECT_EQ(0, query.GetRecordCount());
  EXPECT_EQ(nullptr, query.GetGridDataset());
  EXPECT_EQ("", query.GetPlan());
}

TEST(KsQueryUnknownKind, EveryOperationNamesItself) {
  THostDataBase host;
  // A number cast to the enumeration, for which each operation listed below has to refuse under
  // its own name.
  host.Interface = static_cast<THostDBInterface>(7);
  TKsQuery query(host);
  struct Case {
    const char* Operation;
    std::function<void()> Call;
  };
  const Case cases[] = {
      {"GetSQL", [&] { query.GetSQL(); }},
      {"GetDataset", [&] { query.GetDataset(); }},
      {"GetActive", [&] { query.GetActive(); }},
      {"GetGridDataset", [&] { query.GetGridDataset(); }},
      {"GetRecordCount", [&] { query.GetRecordCount(); }},
      {"GetPlan", [&] { query.GetPlan(); }},
      {"SetParamValue", [&] { query.Params().SetParamValue(0, 1); }},
  };
  for (const Case& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << c.Operation << ": no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string("DBInterface not defined for ") + c.Operation, e.what());
    }
  }
}

TEST(KsQueryKindChange, AQueryFollowsItsHostToAnotherAccessKind) {
  TTempDir folder;
  THostDataBase host;
  host.Interface = dbiRemote;
  host.DataName = "Practice";
  TKsQuery query(host);
  // Uses the query while its host is still remote, so the change below meets a query already in
  // use.
  EXPECT_FALSE(query.GetUniDirectional());

  // The remote kind's client dataset goes with it.
  host.Interface = dbiBDE;
  host.IntDBType = 4;
  host.Alias = folder.File("kind.db");
  CreateSQLiteDatabase(host.Alias);
  ASSERT_TRUE(host.Connect("", ""));
  query.GetSQL() = {"select 7 as N"};
  query.Open();
  // Reading 7 back shows that the query now runs on the SQLite connection, with no new query
  // object made.
  EXPECT_EQ(7, query.FieldByName("N").AsInteger());
  query.Close();
}
