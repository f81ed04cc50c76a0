// The automation members that run as jobs of the session's work service, on
// the demo setup without a bus: a Stop that lands between two statements of a
// client's run ends the whole run, on the SQLite host and on the embedded
// Firebird host, and the run's temporary tables are dropped all the same.

#include <gtest/gtest.h>

#include "automation/uKsQuorinLib.h"
#include "engine/uQueryParams.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksSysUtils.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

const char* const DiabetesGUID = "{1165C91E-8F4D-4CB5-A3F2-020FD336C4D9}";

class KsQuorinLibTest : public ShellDemoTest, public ::testing::WithParamInterface<const char*> {
protected:
  void TearDown() override {
    SetProcessMessagesHook(nullptr);
    Form.reset();
    Session.reset();
  }
  TMainForm& LoggedInForm(const std::string& dataName) {
    Session = std::make_unique<TShellSession>();
    Form = std::make_unique<TMainForm>(
        Session->Context(), ReadCommandLine({dataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
    EXPECT_TRUE(Initialise(*Form));
    return *Form;
  }
  int64_t RegisteredTempTables() {
    return Session->DataModule->GetIntegerFromSQL("select count(*) from KSSQLTEMPTABLES");
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
};

TEST_P(KsQuorinLibTest, AStopBetweenTwoStatementsEndsTheWholeRunAndItsTablesAreDropped) {
  TMainForm& form = LoggedInForm(GetParam());
  TKsQuorinLib lib(TAutomationContext{*Session->Params, *Session->DataModule, form, false});
  ASSERT_EQ(0, Session->Params->CountTempTables());
  // The run pumps messages after each statement on the worker: the Stop
  // lands after the first statement (which made a temporary table) and
  // before the second.
  int pumps = 0;
  int64_t tablesAtStop = -1;
  std::string runningName;
  SetProcessMessagesHook([&] {
    if (!SessionWork().OnWorker()) return;
    if (++pumps != 1) return;
    tablesAtStop = Session->Params->CountTempTables();
    runningName = SessionWork().RunningJobName();
    form.StopDatabaseWork();
  });
  bool answered = false;
  bool result = true;
  std::string error = "none";
  lib.RunQuery(DiabetesGUID, {}, [&](bool value, const std::string& text, const std::string&) {
    answered = true;
    result = value;
    error = text;
  });
  // The call returned at once; the run is the session's job.
  EXPECT_TRUE(SessionWork().Busy());
  WaitForSessionWork();
  SetProcessMessagesHook(nullptr);
  ASSERT_TRUE(answered);
  EXPECT_FALSE(result);
  EXPECT_EQ("", error);
  // No statement ran after the Stop.
  EXPECT_EQ(1, pumps);
  // The run registers both its tables before it makes the first.
  EXPECT_EQ(2, tablesAtStop);
  EXPECT_EQ("Running Diabetes register", runningName);
  EXPECT_EQ(0, Session->Params->CountTempTables());
  EXPECT_EQ(0, RegisteredTempTables());
  EXPECT_EQ(0, lib.ActiveRuns());
  EXPECT_TRUE(Session->Messages().empty());

  // The next run is not cancelled, and completes.
  answered = false;
  lib.RunQuery(DiabetesGUID, {}, [&](bool value, const std::string& text, const std::string&) {
    answered = true;
    result = value;
    error = text;
  });
  WaitForSessionWork();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(result) << error;
}

// A run's variables are set by the same parsing that checks them, and none is
// set unless all can be: a number with a tab or a control character around
// it is refused by name before the earlier variables changed anything.
class RunVariablesTest : public ShellDemoTest {};

TEST_F(RunVariablesTest, EveryVariableIsReadBeforeAnyIsSet) {
  TShellSession session;
  TVexaQuery query;
  TQueryParameter& age = query.GetParameters().AddNew();
  age.SetParamName("Age");
  age.SetParamType(ptInteger);
  age.SetValue1(Variant(18LL));
  TQueryParameter& ratio = query.GetParameters().AddNew();
  ratio.SetParamName("Ratio");
  ratio.SetParamType(ptFloat);
  ratio.SetValue1(Variant(0.5));
  for (const std::string& bad : {std::string("6.5\t"), std::string("\t6.5"), std::string("6.5\x01"),
                                 std::string("\x7f"
                                             "6.5"),
                                 std::string("6.5\n")}) {
    SCOPED_TRACE(bad);
    try {
      CheckedRunVariables(query, {"Age~~40~~~~~", "Ratio~~" + bad + "~~~~~"});
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      const std::string message = e.what();
      EXPECT_NE(std::string::npos, message.find("Parameter Ratio: ")) << message;
      EXPECT_NE(std::string::npos, message.find("The report was not run")) << message;
    }
    EXPECT_EQ(18, age.GetValue1().AsInteger());
    EXPECT_EQ(0.5, ratio.GetValue1().AsFloat());
  }
  EXPECT_EQ((std::vector<std::string>{"Age", "Ratio"}),
            CheckedRunVariables(query, {"Age~~40~~~~~", "Ratio~~6.25~~~~~"}));
  EXPECT_EQ(40, age.GetValue1().AsInteger());
  EXPECT_EQ(6.25, ratio.GetValue1().AsFloat());
}

INSTANTIATE_TEST_SUITE_P(Hosts, KsQuorinLibTest, ::testing::Values(DemoSQLiteDataName, DemoFirebirdDataName),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == DemoSQLiteDataName ? "SQLite" : "Firebird";
                         });

} // namespace
