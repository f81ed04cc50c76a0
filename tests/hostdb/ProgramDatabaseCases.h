/*
 * Tries the data module on a real, connected program database: parameters, the repository list,
 * categories, a query of its own and the stopping of a long call. SetUp lets the base fixture
 * prepare DM, then connects the database and requires the connection. Tests write through DM and
 * check both what DM reads back and what SQL counts, so a second row shows where one should have
 * been replaced. Params works on the same tables through hooks, and ReadFromDB hands the
 * repositories it finds to one of them.
 */
#pragma once
// The data module on a connected program database, shared by the engine
// programs: each defines ConnectProgramDatabase for its engine.

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/ksCancelToken.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "tests/hostdb/DataModuleTestSupport.h"

// Points the program database at a fresh database of the engine holding the
// program's tables, and connects it.
void ConnectProgramDatabase(THostDataBase& database, const TTempDir& folder);

class ProgramDatabaseTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    // A skip in the base SetUp leaves only that function, so control comes back here and must stop
    // before DM is used.
    if (IsSkipped()) return;
    ConnectProgramDatabase(DM->ProgramDatabase(), Tmp);
    ASSERT_TRUE(DM->Connected());
  }
};

TEST_F(ProgramDatabaseTest, ParamsAreUpsertedAndEmptyValuesStoredAsNull) {
  DM->WriteParamString("Repositories", "Count", "1");
  DM->WriteParamString("Repositories", "Count", "2");
  // The second write must replace the first: one row, holding "2".
  EXPECT_EQ(1, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM PARAMS WHERE SECTIONNAME = 'Repositories'"));
  std::string value;
  DM->ReadParamString("Repositories", "Count", "none", value);
  EXPECT_EQ("2", value);
  EXPECT_EQ(2, DM->ReadParamInteger("Repositories", "Count", 7));

  // Quotes in names and values stay data.
  DM->WriteParamString("O'Brien's", "Name'); DELETE FROM PARAMS; --", "it's");
  DM->ReadParamString("O'Brien's", "Name'); DELETE FROM PARAMS; --", "", value);
  EXPECT_EQ("it's", value);
  // The two rows are Count and the one with quotes in its name. Had the name been run as SQL, the
  // DELETE in it would have emptied the table.
  EXPECT_EQ(2, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM PARAMS"));

  // An empty value still gets its row, but reads as if the parameter were missing: the caller's
  // default comes back, for text and for integers alike.
  DM->WriteParamString("Organisation", "GUID", "");
  EXPECT_EQ(1, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM PARAMS WHERE SECTIONNAME = 'Organisation'"));
  DM->ReadParamString("Organisation", "GUID", "default", value);
  EXPECT_EQ("default", value);
  DM->ReadParamString("Organisation", "Missing", "default", value);
  EXPECT_EQ("default", value);
  EXPECT_EQ(5, DM->ReadParamInteger("Organisation", "GUID", 5));
  EXPECT_EQ(6, DM->ReadParamInteger("Organisation", "Missing", 6));
  DM->WriteParamInteger("Limits", "Rows", -12);
  EXPECT_EQ(-12, DM->ReadParamInteger("Limits", "Rows", 0));
  DM->WriteParamString("Limits", "Text", "twelve");
  // Text that is no number raises an error and does not fall back on the default, so a damaged
  // setting is noticed.
  EXPECT_THROW(DM->ReadParamInteger("Limits", "Text", 0), EConvertError);

  // The session reads and writes the table through the hooks the data module fills.
  Params->Services.WriteParamString("Session", "Key", "v");
  EXPECT_EQ("v", Params->Services.ReadParamString("Session", "Key", "d"));
}

// The repositories are the Repository<n> sections the table holds, up to
// Count: a count far beyond them reads what is there, in number order.
TEST_F(ProgramDatabaseTest, RepositoriesAreTheSectionsTheTableHolds) {
  std::vector<TRepositoryDef> seen;
  // Replaces the hook that receives the list, so the test sees exactly what ReadFromDB passes on.
  Params->Services.SetRepositories = [&](TQuorinParams&, const std::vector<TRepositoryDef>& list) {
    seen = list;
  };
  DM->WriteParamString("Organisation", "GUID", "{8E2F1F2A-6C1B-4D0E-9C3A-1B2C3D4E5F60}");
  DM->WriteParamString("Repository1", "Name", "Local");
  DM->WriteParamString("Repository1", "URL", "/srv/local");
  DM->WriteParamString("Repository1", "Hint", "Our reports");
  // Number 3 has a URL but no name or hint; both are then read as "ERROR".
  DM->WriteParamString("Repository3", "URL", "/srv/third");
  DM->WriteParamString("Repository12", "Name", "Twelve");
  DM->WriteParamString("REPOSITORY7", "Name", "Seven"); // read as the table spells it
  DM->WriteParamString("Repository03", "Name", "not a number the program writes");
  std::string message;
  int code = 0;
  struct TCase {
    const char* Count;
    std::vector<std::string> Names;
  };
  // Count is the highest number read, not how many there are: 5 takes in 1 and 3 but leaves out 7
  // and 12. The largest 32-bit value shows that the reader does not try each number in turn.
  // Twelve comes last by number, though as text Repository12 sorts before Repository3. With 0 the
  // hook must still be called with an empty list, or seen would keep the names of the case before.
  const TCase cases[] = {{"1", {"Local"}},
                         {"5", {"Local", "ERROR"}},
                         {"2147483647", {"Local", "ERROR", "Seven", "Twelve"}},
                         {"0", {}}};
  for (const TCase& c : cases) {
    DM->WriteParamString("Repositories", "Count", c.Count);
    ASSERT_TRUE(Params->ReadFromDB(message, code)) << message;
    std::vector<std::string> names;
    for (const TRepositoryDef& repository : seen)
      names.push_back(repository.Name);
    ASSERT_EQ(c.Names, names) << c.Count;
  }
  DM->WriteParamString("Repositories", "Count", "5");
  ASSERT_TRUE(Params->ReadFromDB(message, code)) << message;
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("/srv/local", seen[0].URL);
  EXPECT_EQ("Our reports", seen[0].Hint);
  EXPECT_EQ("/srv/third", seen[1].URL);
  EXPECT_EQ("ERROR", seen[1].Hint);
}

TEST_F(ProgramDatabaseTest, HelpCategoriesTableCategoriesAndQueryCategories) {
  for (const char* category : {"Drugs", "Clinical", "Drugs"})
    DM->ExecSQL(std::string("INSERT INTO KSSQLHELP (HELPNAME, CATEGORY) VALUES ('h', '") + category + "')");
  // Drugs was inserted twice; the list holds it once, in alphabetical order.
  DM->LoadSQLHelpCategories();
  EXPECT_EQ((std::vector<std::string>{"Clinical", "Drugs"}), DM->SQLHelpCategories());

  DM->ExecSQL("INSERT INTO KSTABLES (TABLENAME, CATEGORYID) VALUES ('PATIENT', 3)");
  EXPECT_EQ(3, DM->GetTableCategoryID("PATIENT"));
  EXPECT_EQ(0, DM->GetTableCategoryID("NOTHERE"));
  DM->ExecSQL("INSERT INTO KSSQLCATEGORIES (CATEGORYNAME) VALUES ('Audit')");
  EXPECT_TRUE(DM->QueryCategoryExists("Audit"));
  // The trailing quote belongs to the name being looked for, so the answer is false and not a
  // syntax error.
  EXPECT_FALSE(DM->QueryCategoryExists("Audit'"));
  EXPECT_TRUE(DM->TableExists("KSSQLHELP"));

  DM->ExecSQL("DROP TABLE KSSQLHELP");
  DM->LoadSQLHelpCategories();
  // The failed reload reports its error and leaves the list read earlier in place.
  EXPECT_EQ((std::vector<std::string>{"Clinical", "Drugs"}), DM->SQLHelpCategories());
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(15, Sink->Entries[0].Code);
  EXPECT_EQ(0u, Sink->Entries[0].Message.find("Error reading SQL Help categories, Error: "));
}

TEST_F(ProgramDatabaseTest, NewQueryRunsOnTheProgramDatabaseAndDisconnectAllEndsIt) {
  auto query = DM->NewQuery();
  query->GetSQL() = {"SELECT COUNT(*) FROM KSSQLHELP"};
  query->Open();
  // Read by position because the count has no name of its own in the statement.
  EXPECT_EQ(0, query->GetDataset().FieldValue(0).AsInteger());
  query->Close();
  DM->DisconnectAll();
  EXPECT_FALSE(DM->Connected());
}

// A call of the program database made by a job (here one that would count
// for far longer than any test) ends with the engine's cancel when the job is
// stopped; the database serves the next call.
TEST_F(ProgramDatabaseTest, AJobsCancelStopsAProgramDatabaseCall) {
  const TDBEngine engine = DM->ProgramDatabase().GetConnection().Engine();
  if (engine != TDBEngine::Firebird && engine != TDBEngine::SQLite)
    GTEST_SKIP() << "the endless count is written for SQLite and Firebird";
  const bool firebird = engine == TDBEngine::Firebird;
  // The Firebird count joins a system table with itself four times, so the work grows with the
  // fourth power: 100 rows would already give 100,000,000 combinations. The SQLite recursion has
  // no end at all.
  const std::string longCount =
      firebird ? "select count(*) from rdb$fields a, rdb$fields b, rdb$fields c, rdb$fields d"
               : "with recursive N(I) as (select 1 union all select I + 1 from N) select count(*) from N";
  TCancelToken token;
  std::atomic<bool> started{false};
  std::string error = "no error";
  std::thread job([&] {
    // The scope is created on the job's own thread, the one that makes the call to be stopped.
    TCancelScope scope(&token);
    started = true;
    // The exception must be caught here, since one that leaves a thread's function ends the whole
    // program. Its text is kept for the check below.
    try {
      DM->GetIntegerFromSQL(longCount);
    } catch (const std::exception& e) {
      error = e.what();
    }
    AcknowledgeCancel();
  });
  while (!started)
    std::this_thread::yield();
  // The flag is set just before the call, so the pause gives the statement time to start running
  // in the engine before the cancel arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  token.Cancel();
  // The job writes error without a lock, so it may be read only after the join.
  job.join();
  EXPECT_NE(std::string::npos, LowerCase(error).find(firebird ? "operation was cancelled" : "interrupt"))
      << error;
  // An ordinary count must work afterwards, which shows that the cancel ended the call and not the
  // connection.
  EXPECT_EQ(0, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLHELP"));
}
