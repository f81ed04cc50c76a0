// The demo reports on a data name of the remote kind: its primary host is
// served by the in-process data service from the SQLite demo database, and
// every report gives the same result sets as on the SQLite data name itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "engine/uVexaQuery.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uRvnDataService.h"
#include "hostdb/uRvnLocalDataService.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/FixedClock.h"
#include "tests/tools/DemoRunSupport.h"

namespace {

const char* RemoteDataName = "DemoPracticeRemote";

// The result sets of a report's run, in statement order; empty when it did not complete.
std::vector<TResultSet> RunReport(const std::string& name) {
  auto query = std::make_unique<TVexaQuery>();
  query->SetSQLName(name);
  if (!query->Open()) {
    ADD_FAILURE() << "cannot open " << name;
    return {};
  }
  if (!query->Run(true)) {
    ADD_FAILURE() << name << " did not complete";
    return {};
  }
  return ReadResultFile(query->GetResultFilePath()).Sets;
}

} // namespace

TEST(DemoRemote, EveryReportOnTheRemoteDataNameMatchesItsDirectHost) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  // The remote data name: the SQLite data name's settings with its primary
  // host reached through the data service.
  std::string ini = ReadFileBytes(setup.Layout.HostIniFile(DemoSQLiteDataName));
  const std::size_t hostDB1 = ini.find("[HostDB1]");
  ASSERT_NE(std::string::npos, hostDB1);
  std::string primary = ini.substr(0, hostDB1);
  primary = StringReplace(primary, "Interface=0\n", "Interface=3\nRemoteURL=inprocess\n", rfNone);
  primary = StringReplace(primary, std::string("DataName=") + DemoSQLiteDataName + "\n",
                          std::string("DataName=") + RemoteDataName + "\n", rfNone);
  WriteFileBytes(setup.Layout.HostIniFile(RemoteDataName), primary + ini.substr(hostDB1));
  TIniFile(setup.Layout.ProgramDir + "/RvnDataServer.INI")
      .WriteString(RvnDataServerSection, RemoteDataName,
                   "Provider=SQLite;Data Source=" + setup.Layout.SQLiteHostFile);

  // The report that makes the population the others use runs first.
  std::vector<std::string> reports = setup.Reports;
  std::stable_partition(reports.begin(), reports.end(),
                        [](const std::string& name) { return name == "Practice indicators"; });

  TFixedClock clock(TDateTime(EncodeDate(2025, 3, 31).Val + 0.5));
  std::map<std::string, std::vector<TResultSet>> direct;
  {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    for (const std::string& report : reports)
      direct[report] = RunReport(report);
  }
  {
    TToolSession session;
    session.Login(RemoteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    ASSERT_EQ(dbiRemote, HostDB(session.Params()).Interface);
    ASSERT_TRUE(HostDB(session.Params()).Connected());
    for (const std::string& report : reports) {
      SCOPED_TRACE(report);
      const std::vector<TResultSet> remote = RunReport(report);
      const std::vector<TResultSet>& expected = direct[report];
      ASSERT_FALSE(expected.empty());
      ASSERT_EQ(expected.size(), remote.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].StatementGUID, remote[i].StatementGUID);
        EXPECT_EQ(expected[i].Rows, remote[i].Rows) << expected[i].StatementName;
      }
    }
  }
  // The end of the session disconnects the data service.
  EXPECT_FALSE(RvnDataServiceConnected());
  SetRvnDataService(nullptr);
}
