#pragma once
// Scripts opening, locking and closing stored queries on a program database,
// shared by the engine programs: each defines ConnectScriptStore for its engine.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/uEngineStart.h"
#include "engine/uSQLLock.h"
#include "engine/uScripts.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "platform/hostif/uFakeHostSystem.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/support/TestSupport.h"

// Points the program database at a fresh database of the engine holding the
// program's tables, and connects it.
void ConnectScriptStore(THostDataBase& database, const TTempDir& folder);

class ScriptTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    if (IsSkipped()) return;
    Hooks.Remove();
    Hooks = InstallEngineHooks(*Params, *DM);
    Params->ApplicationVersion = "3.2.1.7";
    Params->SQLScriptPath = (Tmp.Path() / "sql").string();
    std::filesystem::create_directories(Params->SQLScriptPath);
    auto host = std::make_unique<TFakeHostSystem>();
    for (const auto& [id, forenames, surname] :
         {std::tuple{17, "Ann", "Smith"}, std::tuple{23, "Bob", "Jones"}}) {
      TFakeHostUser user;
      user.Title = "Dr";
      user.Forenames = forenames;
      user.Surname = surname;
      user.UserID = id;
      host->Script->Users.push_back(user);
    }
    Params->Slots.Set<THostSystemInterface>(std::move(host));
    CurrentUser(*Params).SetUser(23, "Dr", "Bob", "Jones", "");
    ConnectScriptStore(DM->ProgramDatabase(), Tmp);
    ASSERT_TRUE(DM->Connected());
    Audit = Store("Audit");
    Outputs = Store("Outputs");
  }

  struct TStored {
    int SQLID = 0;
    std::string GUID;
  };
  // A saved query with one statement and one parameter.
  TStored Store(const std::string& name) {
    TVexaQuery query;
    query.SetSQLName(name);
    query.GetStatements().AddNew().SetSQL("SELECT 1 FROM RDB$DATABASE");
    EXPECT_TRUE(query.Save()) << (Sink->Entries.empty() ? "" : Sink->Entries.back().Message);
    return {query.SQLID, query.GUID};
  }
  // A script whose steps name these GUIDs in order (empty: none).
  std::string WriteScript(const std::vector<std::string>& guids) {
    std::string steps;
    for (const std::string& guid : guids)
      steps += "<ScriptStep StepType=\"OpenQuery\" Visible=\"true\" QueryGUID=\"" + guid + "\"/>";
    const std::string path = Tmp.File("script.kqs");
    WriteFileBytes(path,
                   "<Script ScriptName=\"Two reports\"><ScriptSteps>" + steps + "</ScriptSteps></Script>");
    return path;
  }
  int64_t Count(const std::string& sql) { return DM->GetIntegerFromSQL(sql); }
  int64_t LockRows(int sqlID) {
    return Count("SELECT COUNT(*) FROM KSSQLLOCKS WHERE SQLID = " + IntToStr(sqlID) + " AND USERID = 23");
  }

  TStored Audit;
  TStored Outputs;
};

// Every step naming a query works on the one copy the script opened and
// locked; a closed query is opened and locked afresh when named again, and
// the end of the script leaves none of its locks behind.
TEST_F(ScriptTest, StepsNamingOneQueryShareItsCopyAndLock) {
  auto script = std::make_unique<TScript>();
  ASSERT_TRUE(
      script->LoadFromFile(WriteScript({Audit.GUID, Audit.GUID, LowerCase(Audit.GUID), Outputs.GUID})));
  TScriptSteps& steps = script->GetSteps();
  ASSERT_EQ(4, steps.GetCount());

  TVexaQuery* first = script->OpenQuery(steps.GetItem(0)->QueryGUID);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ("Audit", first->GetSQLName());
  EXPECT_EQ(1, first->GetStatements().GetCount());
  EXPECT_TRUE(first->GetLock().OwnLock);
  EXPECT_EQ(1, LockRows(Audit.SQLID));
  // What a step leaves in the query is there for the next step.
  first->RunWarnings.push_back("from the first step");
  EXPECT_EQ(first, script->OpenQuery(steps.GetItem(1)->QueryGUID));
  EXPECT_EQ(first, script->OpenQuery(steps.GetItem(2)->QueryGUID));
  TVexaQuery* other = script->OpenQuery(steps.GetItem(3)->QueryGUID);
  ASSERT_NE(nullptr, other);
  EXPECT_NE(first, other);
  EXPECT_EQ(2, script->GetOpenQueries().GetCount());
  EXPECT_EQ(1, LockRows(Audit.SQLID));
  EXPECT_EQ(1, LockRows(Outputs.SQLID));

  script->CloseQuery(Audit.GUID);
  EXPECT_EQ(0, LockRows(Audit.SQLID));
  EXPECT_EQ(1, script->GetOpenQueries().GetCount());
  script->CloseQuery(Audit.GUID); // no longer held: nothing happens
  TVexaQuery* fresh = script->OpenQuery(Audit.GUID);
  ASSERT_NE(nullptr, fresh);
  EXPECT_TRUE(fresh->RunWarnings.empty());
  EXPECT_EQ(1, LockRows(Audit.SQLID));

  // Another user's lock of a query the script never opened stays.
  DM->ExecSQL(
      "INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) VALUES (999, 17, '2024-02-28', '1432')");
  script.reset();
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLLOCKS"));
  EXPECT_EQ(17, Count("SELECT USERID FROM KSSQLLOCKS"));
  EXPECT_TRUE(Sink->Entries.empty());
}

// Failures to open leave nothing held and no lock row of the script's.
TEST_F(ScriptTest, QueriesThatCannotBeOpened) {
  TScript script;
  // Not stored at all.
  EXPECT_EQ(nullptr, script.OpenQuery("{01234567-89AB-CDEF-0123-456789ABCDEF}"));

  try {
    script.OpenQuery("Audit");
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ("'Audit' is not a valid GUID value", e.Message());
  }

  // Locked by another user: the holder is named and the script holds nothing.
  DM->ExecSQL("INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) VALUES (" +
              IntToStr(Outputs.SQLID) + ", 17, '2024-02-28', '1432')");
  try {
    script.OpenQuery(Outputs.GUID);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("Query locked by User :Dr Ann Smith\r\n Since :14:32\r\n on :28/02/2024", e.Message());
  }

  // The definition is gone: the catalogue row alone does not open.
  std::filesystem::remove(Params->SQLScriptPath + "/Audit.kql");
  try {
    script.OpenQuery(Audit.GUID);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("Error loading query " + Audit.GUID + "\r\n", e.Message());
  }
  EXPECT_EQ(0, script.GetOpenQueries().GetCount());
  EXPECT_EQ(0, LockRows(Audit.SQLID));
  EXPECT_EQ(0, LockRows(Outputs.SQLID));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLLOCKS"));
}

// An unlock that fails: an explicit close raises and keeps the query held;
// the end of the script only logs it.
TEST_F(ScriptTest, UnlockFailuresRaiseOnCloseAndAreLoggedAtTheEnd) {
  auto script = std::make_unique<TScript>();
  ASSERT_NE(nullptr, script->OpenQuery(Audit.GUID));
  ASSERT_NE(nullptr, script->OpenQuery(Outputs.GUID));
  DM->ExecSQL("DROP TABLE KSSQLLOCKS");

  EXPECT_THROW(script->CloseQuery(Audit.GUID), Exception);
  EXPECT_EQ(2, script->GetOpenQueries().GetCount());
  EXPECT_TRUE(script->GetOpenQueries().FindByGUID(Audit.GUID)->GetLock().OwnLock);

  EXPECT_NO_THROW(script.reset());
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("Error unlocking query Audit at the end of a script")) << log;
  EXPECT_NE(std::string::npos, log.find("Error unlocking query Outputs at the end of a script")) << log;
}
