#pragma once
// Catalogue rows, the query list and edit locks on a program database, shared
// by the engine programs: each defines ConnectQueryStore for its engine and
// may define RaceForLock.

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "engine/uEngineStart.h"
#include "engine/uSQLLock.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksDBDriverBase.h"
#include "platform/hostif/uFakeHostSystem.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/support/FixedClock.h"
#include "tests/support/UnreadableQueryFolder.h"

// Points the program database at a fresh database of the engine holding the
// program's tables, and connects it.
void ConnectQueryStore(THostDataBase& database, const TTempDir& folder);
// Statements that make reading the catalogue's rows with an SQLID above
// sqlID fail, and that mend it.
struct TBrokenRows {
  std::string Break;
  std::string Mend;
};
TBrokenRows UnreadableQueryRows(int sqlID);

class QueryStoreTest : public DataModuleTest {
protected:
  TFixedClock Clock{TDateTime(EncodeDate(2024, 3, 1).Val + EncodeTime(9, 5, 0, 0).Val)};

  void SetUp() override {
    DataModuleTest::SetUp();
    if (IsSkipped()) return;
    // The hooks of the program's start, gone with the fixture's token.
    Hooks.Remove();
    Hooks = InstallEngineHooks(*Params, *DM);
    Params->ApplicationVersion = "3.2.1.7";
    Params->SQLScriptPath = (Tmp.Path() / "sql").string();
    Params->DefaultOutputPath = (Tmp.Path() / "out").string();
    std::filesystem::create_directories(Params->SQLScriptPath);
    std::filesystem::create_directories(Params->DefaultOutputPath);
    auto host = std::make_unique<TFakeHostSystem>();
    TFakeHostUser user;
    user.Title = "Dr";
    user.Forenames = "Ann";
    user.Surname = "Smith";
    user.UserID = 17;
    host->Script->Users.push_back(user);
    user.Title = "Mr";
    user.Forenames = "Bob";
    user.Surname = "Jones";
    user.UserID = 23;
    host->Script->Users.push_back(user);
    Params->Slots.Set<THostSystemInterface>(std::move(host));
    CurrentUser(*Params).SetUser(23, "Mr", "Bob", "Jones", "");
    ConnectQueryStore(DM->ProgramDatabase(), Tmp);
    ASSERT_TRUE(DM->Connected());
  }
  std::unique_ptr<TVexaQuery> NewQuery(const std::string& name) {
    auto query = std::make_unique<TVexaQuery>();
    query->SetSQLName(name);
    TStatement& statement = query->GetStatements().AddNew();
    statement.SetSQL("SELECT 1 FROM RDB$DATABASE");
    return query;
  }
  int64_t Count(const std::string& sql) { return DM->GetIntegerFromSQL(sql); }
  std::string Text(const std::string& sql) {
    Variant value;
    DM->GetValueFromSQL(sql, value);
    return value.IsNull() || value.IsEmpty() ? std::string() : Trim(value.AsString());
  }
};

TEST_F(QueryStoreTest, FirstSaveInsertsAndTakesTheGeneratedSQLID) {
  // Ids already used, so the new one cannot be guessed as 1.
  auto earlier = NewQuery("Earlier");
  ASSERT_TRUE(earlier->Save()) << (Sink->Entries.empty() ? "" : Sink->Entries[0].Message);
  auto query = NewQuery("Audit's list");
  query->GUID = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
  query->Version = 2.5;
  query->CategoryID = 4;
  query->QueryPublished = true;
  query->RunDate = TDateTime(EncodeDate(2024, 2, 29).Val + EncodeTime(13, 7, 0, 0).Val);
  ASSERT_TRUE(query->Save());
  EXPECT_TRUE(Sink->Entries.empty());
  EXPECT_NE(0, query->SQLID);
  EXPECT_NE(earlier->SQLID, query->SQLID);
  EXPECT_EQ(query->SQLID, Count("SELECT SQLID FROM KSSQLFILES WHERE SQLNAME = 'Audit''s list'"));
  // Never stored, so it got a new GUID whatever it had.
  EXPECT_NE("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", query->GUID);
  EXPECT_EQ(query->GUID, Text("SELECT GUID FROM KSSQLFILES WHERE SQLID = " + IntToStr(query->SQLID)));
  EXPECT_EQ("1307", Text("SELECT RUNTIME FROM KSSQLFILES WHERE SQLID = " + IntToStr(query->SQLID)));
  EXPECT_EQ(250, Count("SELECT CAST(QUERYVERSION * 100 AS INTEGER) FROM KSSQLFILES WHERE SQLID = " +
                       IntToStr(query->SQLID)));
  EXPECT_TRUE(query->Registered);
  EXPECT_TRUE(std::filesystem::exists(Params->SQLScriptPath + "/Audit's list.kql"));

  // A second save updates the row and keeps its id and GUID.
  const int sqlID = query->SQLID;
  const std::string guid = query->GUID;
  query->SetSQLName("Audit list");
  query->Version = 3;
  ASSERT_TRUE(query->Save());
  EXPECT_EQ(sqlID, query->SQLID);
  EXPECT_EQ(guid, query->GUID);
  EXPECT_EQ(2, Count("SELECT COUNT(*) FROM KSSQLFILES"));
  EXPECT_EQ("Audit list", Text("SELECT SQLNAME FROM KSSQLFILES WHERE SQLID = " + IntToStr(sqlID)));

  // Read back by id and by name.
  TVexaQuery byID;
  byID.SQLID = sqlID;
  ASSERT_TRUE(byID.ReadFromDB());
  EXPECT_EQ("Audit list", byID.GetSQLName());
  EXPECT_EQ(guid, byID.GUID);
  EXPECT_EQ(3.0, byID.Version);
  EXPECT_EQ(4, byID.CategoryID);
  EXPECT_TRUE(byID.QueryPublished);
  EXPECT_EQ(EncodeDate(2024, 2, 29).Val + EncodeTime(13, 7, 0, 0).Val, byID.RunDate.Val);
  EXPECT_EQ(Now().Val, byID.EditDate.Val);
  TVexaQuery byName;
  byName.SetSQLName("Audit list");
  ASSERT_TRUE(byName.ReadFromDB());
  EXPECT_EQ(sqlID, byName.SQLID);
  byName.SetSQLName("Nothing");
  byName.SQLID = 0;
  EXPECT_FALSE(byName.ReadFromDB());

  // Open reads the row, then the whole file.
  TVexaQuery opened;
  opened.SQLID = sqlID;
  ASSERT_TRUE(opened.Open());
  EXPECT_EQ(1, opened.GetStatements().GetCount());
}

// The row is written at the end of every run through a statement the session
// keeps prepared: a program database whose connection was closed and made
// again since (as after a lost link) still takes the row.
TEST_F(QueryStoreTest, TheRowIsWrittenAfterTheProgramDatabaseConnectionIsMadeAgain) {
  auto query = NewQuery("Reconnected");
  ASSERT_TRUE(query->Save());
  const std::string version =
      "SELECT CAST(QUERYVERSION * 100 AS INTEGER) FROM KSSQLFILES WHERE SQLID = " + IntToStr(query->SQLID);
  query->Version = 2;
  ASSERT_TRUE(SaveQueryRow(*query));
  EXPECT_EQ(200, Count(version));
  TDBConnection& connection = DM->ProgramDatabase().GetConnection();
  const TDBConnectParams params = dynamic_cast<TDBConnectionBase&>(connection).Params();
  connection.Disconnect();
  connection.Connect(params);
  query->Version = 4;
  ASSERT_TRUE(SaveQueryRow(*query)) << (Sink->Entries.empty() ? "" : Sink->Entries[0].Message);
  EXPECT_EQ(400, Count(version));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLFILES"));
}

TEST_F(QueryStoreTest, RunTimeTextsAndMissingColumns) {
  DM->ExecSQL(
      "INSERT INTO KSSQLFILES (SQLNAME, GUID, RUNDATE, RUNTIME) VALUES ('A', '{G1}', '2024-03-01', '0905')");
  DM->ExecSQL(
      "INSERT INTO KSSQLFILES (SQLNAME, GUID, RUNDATE, RUNTIME) VALUES ('B', '{G2}', '2024-03-01', '95')");
  TVexaQueryList list;
  list.LoadFromDB();
  ASSERT_EQ(2, list.GetCount());
  list.SortByName();
  EXPECT_EQ(EncodeDate(2024, 3, 1).Val + EncodeTime(9, 5, 0, 0).Val, list.GetItem(0)->RunDate.Val);
  EXPECT_EQ(EncodeDate(2024, 3, 1).Val, list.GetItem(1)->RunDate.Val);
  EXPECT_EQ(NoDate.Val, list.GetItem(1)->EditDate.Val);
  EXPECT_EQ(0.0, list.GetItem(1)->Version);
}

TEST_F(QueryStoreTest, NameAndGUIDChecks) {
  auto first = NewQuery("Diabetes");
  ASSERT_TRUE(first->Save());
  auto second = NewQuery("Other");
  ASSERT_TRUE(second->Save());
  const struct {
    const char* Name;
    bool Available;
  } cases[] = {{"Diabetes", false}, {"DIABETES", false}, {"diabetes", false}, {"Other", true}, {"New", true}};
  for (const auto& c : cases)
    EXPECT_EQ(c.Available, second->IsNameAvailable(c.Name)) << c.Name;
  EXPECT_TRUE(first->IsNameAvailable("diaBETES"));

  EXPECT_TRUE(first->IsGUIDUnique());
  EXPECT_EQ(first->SQLID, SQLIDFromGUID(first->GUID));
  EXPECT_EQ(0, SQLIDFromGUID("{00000000-0000-0000-0000-000000000000}"));
  second->GUID = first->GUID;
  EXPECT_FALSE(second->IsGUIDUnique());
}

TEST_F(QueryStoreTest, AFailedRowWritesNoFile) {
  auto first = NewQuery("Taken");
  ASSERT_TRUE(first->Save());
  auto clash = NewQuery("Taken");
  EXPECT_FALSE(clash->Save());
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(3, Sink->Entries[0].Code);
  EXPECT_EQ(0, clash->SQLID);
  EXPECT_FALSE(clash->Registered);
  TVexaQuery reread;
  reread.SetSQLName("Taken");
  ASSERT_TRUE(reread.Load(true));
  EXPECT_EQ(first->GUID, reread.GUID);
}

TEST_F(QueryStoreTest, ListsLoadersAndVersionComparison) {
  auto plain = NewQuery("Zeta");
  plain->CategoryID = 2;
  plain->Version = 1.05;
  ASSERT_TRUE(plain->Save());
  auto model = NewQuery("Alpha");
  model->CategoryID = 2;
  model->IsTemplate = true;
  ASSERT_TRUE(model->Save());
  auto elsewhere = NewQuery("Beta");
  elsewhere->CategoryID = 3;
  ASSERT_TRUE(elsewhere->Save());
  ASSERT_TRUE(plain->GetLock().Lock(plain->SQLID));

  TVexaQueryList templates;
  templates.LoadTemplates();
  ASSERT_EQ(1, templates.GetCount());
  EXPECT_EQ("Alpha", templates.GetItem(0)->GetSQLName());

  TVexaQueryList category;
  category.LoadCategory(2);
  ASSERT_EQ(2, category.GetCount());
  EXPECT_EQ("Alpha", category.GetItem(0)->GetSQLName());
  EXPECT_EQ(0, category.GetItem(0)->GetLock().UserID);
  EXPECT_EQ("Zeta", category.GetItem(1)->GetSQLName());
  EXPECT_EQ(23, category.GetItem(1)->GetLock().UserID);
  EXPECT_EQ(Now().Val, category.GetItem(1)->GetLock().LockDate.Val);

  // A repository entry of version 1.10 against the local 1.05.
  TVexaQuery entry;
  entry.GUID = plain->GUID;
  entry.Version = 1.10;
  TVexaQueryList* shared = SharedQueryList();
  ASSERT_NE(nullptr, shared);
  EXPECT_EQ(3, shared->GetCount());
  EXPECT_EQ(vsNewer, shared->CompareVersion(entry));
  EXPECT_EQ(plain->SQLID, entry.SQLID);
  EXPECT_EQ(2, entry.CategoryID);
  entry.Version = 1.05;
  EXPECT_EQ(vsSame, shared->CompareVersion(entry));
  entry.Version = 1.0;
  EXPECT_EQ(vsOlder, shared->CompareVersion(entry));
  entry.GUID = "{99999999-9999-9999-9999-999999999999}";
  EXPECT_EQ(vsAbsent, shared->CompareVersion(entry));

  // Header-only entries are filled from their files.
  shared->LoadHeaders();
  EXPECT_TRUE(shared->FindByGUID(plain->GUID)->HeaderLoaded);
  plain->GetLock().Unlock();
}

// A row that lacks the version or the edit date is repaired from the file when
// a list is loaded; the header texts themselves never write.
TEST_F(QueryStoreTest, HeaderTextsWriteNothingAndAListLoadRepairsAnIncompleteRow) {
  const struct {
    const char* name;
    const char* update;
  } cases[] = {
      {"version 0", "UPDATE KSSQLFILES SET QUERYVERSION = 0"},
      {"no edit date", "UPDATE KSSQLFILES SET EDITDATE = NULL"},
  };
  auto query = NewQuery("Zero");
  query->Version = 1.5;
  ASSERT_TRUE(query->Save());
  const std::string row = "SELECT CAST(QUERYVERSION * 100 AS INTEGER) || ' ' || "
                          "CASE WHEN EDITDATE IS NULL THEN 'none' ELSE 'dated' END FROM KSSQLFILES";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DM->ExecSQL(c.update);
    const std::string before = Text(row);
    TVexaQuery header;
    header.SQLID = query->SQLID;
    ASSERT_TRUE(header.ReadFromDB());
    header.GetVersionText();
    header.GetEditDateText();
    header.GetVersionInfo();
    EXPECT_EQ(before, Text(row));

    TVexaQueryList list;
    list.LoadFromDB();
    ASSERT_EQ(1, list.GetCount());
    EXPECT_EQ("1.50", list.GetItem(0)->GetVersionText());
    EXPECT_EQ("150 dated", Text(row));
  }
}

// --- Locks

TEST_F(QueryStoreTest, LockInsertsOneRowAndRefusesEveryOtherLock) {
  auto query = NewQuery("Locked");
  ASSERT_TRUE(query->Save());
  TSQLLock& lock = query->GetLock();
  ASSERT_TRUE(lock.Lock(query->SQLID));
  EXPECT_TRUE(lock.OwnLock);
  EXPECT_TRUE(lock.LockExists);
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLLOCKS"));
  EXPECT_EQ(23, Count("SELECT USERID FROM KSSQLLOCKS"));
  EXPECT_EQ("0905", Text("SELECT LOCKTIME FROM KSSQLLOCKS"));

  // The same user opening it a second time is refused too.
  TVexaQuery second;
  second.SQLID = query->SQLID;
  try {
    second.GetLock().Lock(query->SQLID);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("Query locked by User :Mr Bob Jones\r\n Since :09:05\r\n on :01/03/2024", e.Message());
  }
  EXPECT_FALSE(second.GetLock().OwnLock);
  EXPECT_TRUE(second.GetLock().IsLocked());

  // Unlocking an object that does not hold the lock leaves the row.
  second.GetLock().Unlock();
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLLOCKS"));
  lock.Unlock();
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLLOCKS"));
  EXPECT_FALSE(lock.OwnLock);
  EXPECT_EQ(0, lock.SQLID);
}

TEST_F(QueryStoreTest, LockHeldByAnotherUserNamesThemAndCanBeRemovedExplicitly) {
  DM->ExecSQL(
      "INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) VALUES (5, 17, '2024-02-28', '1432')");
  TSQLLock lock(nullptr);
  try {
    lock.Lock(5);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("Query locked by User :Dr Ann Smith\r\n Since :14:32\r\n on :28/02/2024", e.Message());
  }
  EXPECT_EQ(17, lock.UserID);
  lock.Unlock();
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLLOCKS"));
  lock.RemoveLock(5);
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLLOCKS"));
  EXPECT_TRUE(lock.Lock(5));
}

TEST(SQLLockTime, OnlyFourDigitsAddATime) {
  const struct {
    const char* Text;
    double Time;
  } cases[] = {{"0930", EncodeTime(9, 30, 0, 0).Val}, {"930", 0}, {"09:3", 0}, {"2561", 0}, {"", 0}};
  for (const auto& c : cases) {
    TSQLLock lock(nullptr);
    lock.LockDate = EncodeDate(2024, 3, 1);
    lock.AddLockTime(c.Text);
    EXPECT_EQ(EncodeDate(2024, 3, 1).Val + c.Time, lock.LockDate.Val) << c.Text;
  }
}

// The session's query list: the template queries, reloaded on every call and
// sorted by name.
TEST_F(QueryStoreTest, TheSessionsQueryListHoldsTheTemplatesByName) {
  auto names = [this] {
    std::vector<std::string> result;
    auto* list = Params->GetQueryList<TVexaQueryList>();
    if (!list) return result;
    for (int i = 0; i < list->GetCount(); ++i)
      result.push_back(list->GetItem(i)->GetSQLName());
    return result;
  };
  for (const char* name : {"Zulu", "Mike", "Alpha"}) {
    auto query = NewQuery(name);
    query->IsTemplate = std::string(name) != "Mike";
    ASSERT_TRUE(query->Save());
  }
  EXPECT_EQ((std::vector<std::string>{"Alpha", "Zulu"}), names());
  auto later = NewQuery("Bravo");
  later->IsTemplate = true;
  ASSERT_TRUE(later->Save());
  EXPECT_EQ((std::vector<std::string>{"Alpha", "Bravo", "Zulu"}), names());
}

// Delete Orphaned Queries takes for gone only what it could look for: a
// query folder renamed, standing as a file or that cannot be opened (a link
// to itself), and a list of queries read only in part, are errors that name
// what failed, and every row stays. With both readable, only the queries
// whose files went are deleted, and of those only the ones asked for.
TEST_F(QueryStoreTest, OrphanedQueriesGoOnlyWhenTheirFolderAndTheirListCanBeRead) {
  namespace fs = std::filesystem;
  std::vector<std::unique_ptr<TVexaQuery>> queries;
  for (const char* name : {"Kept", "Gone", "Also gone"}) {
    queries.push_back(NewQuery(name));
    ASSERT_TRUE(queries.back()->Save());
  }
  const std::string folder = Params->SQLScriptPath;
  fs::remove(folder + "/Gone.kql");
  fs::remove(folder + "/Also gone.kql");
  const TBrokenRows broken = UnreadableQueryRows(queries[0]->SQLID);
  std::vector<TUnreadableCase> cases = UnreadableQueryFolderCases(folder, true);
  cases.push_back({"list read in part", [&] { DM->ExecSQL(broken.Break); }, [&] { DM->ExecSQL(broken.Mend); },
                   "The list of reports cannot be read ("});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Break();
    for (int call = 0; call < 2; ++call)
      try {
        if (call == 0)
          DM->DeleteOrphanedQueries();
        else
          DM->FindOrphanedQueries();
        ADD_FAILURE() << "no error";
      } catch (const std::exception& e) {
        EXPECT_EQ(0u, std::string(e.what()).find(c.Told)) << e.what();
        EXPECT_NE(std::string::npos, std::string(e.what()).find(": no orphaned query was deleted"))
            << e.what();
      }
    c.Mend();
    EXPECT_EQ(3, Count("SELECT COUNT(*) FROM KSSQLFILES"));
  }

  std::vector<std::string> found;
  for (const TOrphanedQuery& orphan : DM->FindOrphanedQueries())
    found.push_back(orphan.Name);
  std::sort(found.begin(), found.end());
  EXPECT_EQ((std::vector<std::string>{"Also gone", "Gone"}), found);
  const std::vector<int> asked{queries[1]->SQLID, queries[0]->SQLID};
  EXPECT_EQ(1, DM->DeleteOrphanedQueriesCounted(&asked));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'Gone'"));
  EXPECT_EQ(2, Count("SELECT COUNT(*) FROM KSSQLFILES"));
  EXPECT_TRUE(DM->DeleteOrphanedQueries());
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLFILES"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'Kept'"));
  EXPECT_FALSE(DM->DeleteOrphanedQueries());
}
