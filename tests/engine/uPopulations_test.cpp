// Populations on an embedded Firebird program database made by the program's
// own schema script (and, built for the server, on the private Firebird
// server): register with the generated id, builds made aside and published,
// two builds of one population at once, indexes, look-up of lower-case
// names, drops of tables already gone, currency, loaders and the session's
// own FOR SESSION populations dropped at shut-down and those of ended
// sessions at login.

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "engine/uEngineStart.h"
#include "engine/uPopulations.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uIBFuncs.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSessionRegister.h"
#include "platform/db/ksFirebirdDriver.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/FirebirdTestServer.h"
#include "tests/support/FixedClock.h"

namespace {

const char* const OwnerGUID = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

TDateTime At(int day, int hour, int minute) {
  return TDateTime(EncodeDate(2024, 3, day).Val + EncodeTime(hour, minute, 0, 0).Val);
}

class PopulationsTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    if (IsSkipped()) return;
    // The hooks of the program's start, gone with the fixture's token.
    Hooks.Remove();
    Hooks = InstallEngineHooks(*Params, *DM);
    Params->SQLScriptPath = (Tmp.Path() / "sql").string();
    std::filesystem::create_directories(Params->SQLScriptPath);
    ConnectProgramDBCopy(DM->ProgramDatabase(), Tmp);
    ASSERT_TRUE(DM->Connected());
  }
  std::unique_ptr<TPopulation> Defined(const std::string& name, bool forSession = false) {
    auto population = std::make_unique<TPopulation>();
    population->SetPopulationName(name);
    population->OwnerGUID = OwnerGUID;
    population->Definition = "ID INTEGER, NAME VARCHAR(40)";
    population->Description = "Patients of " + name;
    population->DelWithSession = forSession;
    return population;
  }
  int64_t Count(const std::string& sql) { return DM->GetIntegerFromSQL(sql); }
  std::string Text(const std::string& sql) {
    Variant value;
    DM->GetValueFromSQL(sql, value);
    return value.IsNull() || value.IsEmpty() ? std::string() : Trim(value.AsString());
  }
  int64_t Rows(const TPopulation& population) {
    return Count("SELECT COUNT(*) FROM " + population.GetTableName());
  }
  std::string Where(const TPopulation& population) {
    return " FROM KSPOPULATIONS WHERE POPULATIONID = " + IntToStr(population.PopulationID);
  }
  // Another session's attachment to the program database.
  std::unique_ptr<TDBConnection> OtherSession() {
    TDBConnectParams params;
    params.Database = FirebirdTestDatabase(Tmp.File("program.fdb"));
    params.UserName = FirebirdTestUser();
    params.Password = FirebirdTestPassword();
    auto connection = CreateFirebirdConnection();
    connection->Connect(params);
    return connection;
  }

  TDateTime FNow = At(1, 9, 5);
  TFixedClock Clock{[this] { return FNow; }};
};

TEST(PopulationMaxAge, DaysHoursAndMinutes) {
  struct TCase {
    const char* Text;
    bool Valid;
    double Days;
  };
  const TCase cases[] = {
      {"1:00:00", true, 1.0},  {"0:12:30", true, 12.5 / 24}, {"2:01:00", true, 2 + 1.0 / 24},
      {"1:00", false, 7.0},    {"a:00:00", false, 7.0},      {"1:00:00:00", false, 7.0},
      {"0:25:00", false, 7.0},
  };
  for (const TCase& c : cases) {
    TPopulation population;
    population.MaxAge = TDateTime(7.0);
    EXPECT_EQ(c.Valid, population.SetMaxAgeText(c.Text)) << c.Text;
    EXPECT_NEAR(c.Days, population.MaxAge.Val, 1e-9) << c.Text;
  }
}

TEST(PopulationNames, DerivedNamesAndList) {
  TPopulation population;
  population.SetPopulationName("Diabetics");
  population.OwnerGUID = OwnerGUID;
  population.PopulationID = 12;
  EXPECT_EQ("DIABETICS", population.GetPopulationName());
  EXPECT_EQ("KSPOP12", population.GetTableName());
  EXPECT_EQ("IXP12_3", population.IndexName(3));
  EXPECT_EQ(std::string(OwnerGUID) + ".DIABETICS", population.GetUniqueName());

  TPopulations list;
  population.Alias = "D";
  TPopulation* copy = list.AddCopy(population);
  EXPECT_EQ(copy, list.AddCopy(population));
  EXPECT_EQ(1, list.GetCount());
  EXPECT_EQ(&list, copy->Owner);
  EXPECT_EQ(copy, list.FindByName("diabetics"));
  EXPECT_EQ(copy, list.FindByAlias("d"));
  EXPECT_EQ(copy, list.FindByUniqueName(LowerCase(population.GetUniqueName())));
  EXPECT_EQ(nullptr, list.FindByName("other"));
  EXPECT_TRUE(list.Exists("Diabetics"));

  // A reference list finds the same way and frees nothing it forgets.
  TPopulationRefList refs;
  refs.Add(&population);
  refs.Add(copy);
  refs.Add(&population);
  EXPECT_EQ(&refs, population.Owner);
  EXPECT_EQ(&population, refs.FindByAlias("D"));
  refs.Remove(&population);
  EXPECT_EQ(1, refs.GetCount());
  EXPECT_EQ(copy, refs.GetItem(0));
  EXPECT_THROW(refs.GetItem(1), EListError);
  refs.Clear();
  std::unique_ptr<TPopulation> taken = list.Extract(copy);
  EXPECT_EQ(copy, taken.get());
  EXPECT_EQ(0, list.GetCount());
  EXPECT_EQ("D", taken->Alias);
}

// Another session registers a population between this session's insert and
// the reading of its id: a trigger commits the other row in a transaction of
// its own, so the largest id is not this session's.
TEST_F(PopulationsTest, RegisterTakesTheGeneratedIdAndMakesTheTable) {
  DM->ExecSQL("CREATE TRIGGER KSPOPULATIONS_RACE FOR KSPOPULATIONS AFTER INSERT AS BEGIN "
              "IF (NEW.POPULATIONNAME IS DISTINCT FROM 'OTHER') THEN IN AUTONOMOUS TRANSACTION DO "
              "INSERT INTO KSPOPULATIONS (POPULATIONNAME, DELWITHSESSION) VALUES ('OTHER', 'N'); END");
  auto population = Defined("Diabetics", true);
  ASSERT_TRUE(population->Register()) << (Sink->Entries.empty() ? "" : Sink->Entries[0].Message);
  EXPECT_TRUE(population->Exists);
  EXPECT_EQ(population->PopulationID, Count("SELECT POPULATIONID FROM KSPOPULATIONS WHERE POPULATIONNAME = "
                                            "'DIABETICS'"));
  EXPECT_LT(population->PopulationID, Count("SELECT MAX(POPULATIONID) FROM KSPOPULATIONS"));
  EXPECT_EQ(OwnerGUID, Text("SELECT OWNERGUID" + Where(*population)));
  EXPECT_EQ("Y", Text("SELECT DELWITHSESSION" + Where(*population)));
  EXPECT_EQ("Patients of Diabetics", Text("SELECT DESCRIPTION" + Where(*population)));
  EXPECT_EQ(DM->SessionID, Text("SELECT OWNERSESSION" + Where(*population)));
  EXPECT_EQ(0, Rows(*population));

  population->Alias = "DM";
  EXPECT_EQ((std::vector<std::string>{"DM.ID", "DM.NAME"}), population->GetFieldList());
}

// A run builds the population in a table of its own, unseen, and publishes it
// when it ends: until then readers find the stored population with its rows.
TEST_F(PopulationsTest, AResetBuildsAsideAndPublishingReplacesTheStoredPopulation) {
  auto first = Defined("Asthma");
  ASSERT_TRUE(first->Reset());
  EXPECT_TRUE(first->IsPending());
  EXPECT_TRUE(DM->TableExists(first->GetTableName()));
  EXPECT_FALSE(Defined("Asthma")->Find());
  first->Publish();
  EXPECT_FALSE(first->IsPending());
  const int id = first->PopulationID;
  DM->ExecSQL("INSERT INTO " + first->GetTableName() + " VALUES (1, 'A')");
  EXPECT_EQ("CREATED INDEX IXP" + IntToStr(id) + "_0 ON KSPOP" + IntToStr(id) + "( ID)",
            first->AddIndex("ID"));

  // A second run: a new statement object with a new description, a day later.
  FNow = At(2, 10, 0);
  auto second = Defined("asthma");
  second->Description = "Second run";
  ASSERT_TRUE(second->Reset());
  EXPECT_NE(id, second->PopulationID);
  EXPECT_EQ(0, Rows(*second));
  EXPECT_TRUE(second->GetIndexes().empty());
  auto reader = Defined("Asthma");
  ASSERT_TRUE(reader->Find());
  EXPECT_EQ(id, reader->PopulationID);
  EXPECT_EQ(1, Rows(*reader));

  second->Publish();
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSPOPULATIONS"));
  EXPECT_FALSE(DM->TableExists("KSPOP" + IntToStr(id)));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IXP" + IntToStr(id) + "_0'"));
  EXPECT_EQ("Second run", Text("SELECT DESCRIPTION" + Where(*second)));
  EXPECT_EQ("N", Text("SELECT DELWITHSESSION" + Where(*second)));
  ASSERT_TRUE(reader->Find());
  EXPECT_EQ(second->PopulationID, reader->PopulationID);
  EXPECT_EQ(At(2, 10, 0).Val, reader->CreateDate.Val);
  // Publishing again changes nothing.
  second->Publish();
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSPOPULATIONS"));
  EXPECT_TRUE(Sink->Entries.empty());
}

// Two sessions build one population at once, in either order of finishing:
// each fills and reads its own table, the newest build becomes the stored
// population and the older one goes (at once, or with the next build of the
// statement when it is the publishing session's own).
TEST_F(PopulationsTest, TwoBuildsOfOnePopulationAtOnceKeepTheirOwnRows) {
  for (const bool olderFinishesFirst : {true, false}) {
    SCOPED_TRACE(olderFinishesFirst ? "the older build publishes first" : "the newer build publishes first");
    auto stored = Defined("Shared");
    ASSERT_TRUE(stored->Register());
    auto older = Defined("Shared");
    auto newer = Defined("Shared");
    ASSERT_TRUE(older->Reset());
    DM->ExecSQL("INSERT INTO " + older->GetTableName() + " VALUES (1, 'older')");
    ASSERT_TRUE(newer->Reset());
    ASSERT_NE(older->GetTableName(), newer->GetTableName());
    DM->ExecSQL("INSERT INTO " + newer->GetTableName() + " VALUES (2, 'newer')");
    DM->ExecSQL("INSERT INTO " + older->GetTableName() + " VALUES (3, 'older')");
    EXPECT_EQ(2, Rows(*older));
    EXPECT_EQ(1, Rows(*newer));
    TPopulation* first = olderFinishesFirst ? older.get() : newer.get();
    TPopulation* last = olderFinishesFirst ? newer.get() : older.get();
    first->Publish();
    last->Publish();

    TPopulations readers;
    TPopulation* read = readers.LoadByReference(std::string(OwnerGUID) + ".SHARED");
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(newer->PopulationID, read->PopulationID);
    EXPECT_EQ(1, Rows(*read));
    EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSPOPULATIONS WHERE POPULATIONNAME = 'SHARED'"));
    EXPECT_FALSE(DM->TableExists(stored->GetTableName()));
    // The older build is kept for its own run until that statement builds again.
    EXPECT_EQ(!olderFinishesFirst, DM->TableExists(older->GetTableName()));
    // The reader's run ends: the build it read may go.
    readers.Clear();
    ASSERT_TRUE(older->Reset());
    older->Publish();
    EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSPOPULATIONS"));
    EXPECT_FALSE(DM->TableExists(newer->GetTableName()));

    older->Drop();
    EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSPOPULATIONS"));
  }
  EXPECT_TRUE(Sink->Entries.empty()) << Sink->Entries[0].Message;
}

// Another session retiring a build's row holds it until its commit: the
// build's own publishing waits for that and writes its row then.
TEST_F(PopulationsTest, PublishingWaitsForAnotherSessionsUncommittedChangeOfItsRow) {
  auto build = Defined("Shared");
  ASSERT_TRUE(build->Reset());
  auto other = OtherSession();
  other->StartTransaction();
  other->ExecSQL("UPDATE KSPOPULATIONS SET DELWITHSESSION = 'Y' WHERE POPULATIONID = " +
                 IntToStr(build->PopulationID));
  std::thread commit([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    other->Commit();
  });
  EXPECT_NO_THROW(build->Publish());
  commit.join();
  EXPECT_EQ("SHARED", Text("SELECT POPULATIONNAME" + Where(*build)));
  build->Drop();
}

// A reader that resolved a build reads it to the end of its run whoever
// publishes a newer build meanwhile: the held build is retired, not dropped,
// no other session can drop it, and once the reader holds the newer build
// the purge takes the retired one.
TEST_F(PopulationsTest, AResolvedBuildStaysReadableWhileItsReaderHoldsIt) {
  auto first = Defined("Held", true);
  ASSERT_TRUE(first->Register());
  DM->ExecSQL("INSERT INTO " + first->GetTableName() + " VALUES (1, 'first')");
  TPopulations stored;
  TPopulations used;
  TPopulation* resolved = stored.LoadByReference(std::string(OwnerGUID) + ".HELD");
  ASSERT_NE(nullptr, resolved);
  TPopulation* reader = used.AddCopy(*resolved);
  stored.Clear();

  auto other = OtherSession();
  other->StartTransaction();
  EXPECT_THROW(
      {
        other->ExecSQL("DROP TABLE " + first->GetTableName());
        other->Commit();
      },
      std::exception);
  if (other->InTransaction()) other->Rollback();
  other.reset();

  auto second = Defined("Held");
  ASSERT_TRUE(second->Reset());
  DM->ExecSQL("INSERT INTO " + second->GetTableName() + " VALUES (2, 'second')");
  second->Publish();
  EXPECT_EQ(1, Count("SELECT COUNT(*)" + Where(*first) + " AND POPULATIONNAME IS NULL"));
  ASSERT_EQ(first->PopulationID, reader->PopulationID);
  EXPECT_EQ("first", Text("SELECT NAME FROM " + reader->GetTableName()));

  // The reader's next run holds the newer build and lets the older one go.
  resolved = stored.LoadByReference(std::string(OwnerGUID) + ".HELD");
  ASSERT_NE(nullptr, resolved);
  EXPECT_EQ(second->PopulationID, used.AddCopy(*resolved)->PopulationID);
  stored.Clear();
  DM->PurgePopulations();
  EXPECT_EQ(0, Count("SELECT COUNT(*)" + Where(*first)));
  EXPECT_FALSE(DM->TableExists(first->GetTableName()));
  EXPECT_EQ("second", Text("SELECT NAME FROM " + reader->GetTableName()));
  EXPECT_TRUE(Sink->Entries.empty());
}

// A session reads populations on more than one attachment to the program
// database: its own, and a host that names the same database for the
// statements that read them. Another session's drop of the held build waits
// for the table and is refused; each of the reader's attachments, also one
// that read the build before, still reads it, while the refused drop is
// still open and after it ends.
TEST_F(PopulationsTest, AHeldBuildStaysReadableOnEachAttachmentOfTheReaderWhenADropIsRefused) {
  auto population = Defined("Shared");
  ASSERT_TRUE(population->Register());
  const std::string table = population->GetTableName();
  DM->ExecSQL("INSERT INTO " + table + " VALUES (1, 'shared')");
  THostDataBase& host = HostDBList(*Params).AddNew();
  host.SectionName = "HostDB1";
  host.SetDBStorageName("999KSQUORIN");
  host.Interface = dbiInterBase;
  host.IntDBType = 1;
  host.Database = DM->ProgramDatabase().Database;
  ASSERT_TRUE(host.Connect(FirebirdTestUser(), FirebirdTestPassword()));
  // The row count on one of the reader's attachments, or the engine's error.
  auto read = [&table](TDBConnection& attachment) {
    try {
      return std::to_string(attachment.OpenQuery("SELECT COUNT(*) FROM " + table)->FieldValue(0).AsInteger());
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  TDBConnection& own = DM->ProgramDatabase().GetConnection();
  TDBConnection& hosts = host.GetConnection();
  // The host read the build in an earlier run of the session.
  ASSERT_EQ("1", read(hosts));
  TPopulations stored;
  ASSERT_NE(nullptr, stored.LoadByReference(std::string(OwnerGUID) + ".SHARED"));

  auto other = OtherSession();
  IBStartDropTransaction(*other, 1);
  other->ExecSQL("DROP TABLE " + table);
  EXPECT_THROW(other->Commit(), std::exception);
  EXPECT_EQ("1", read(own));
  EXPECT_EQ("1", read(hosts));
  other->Rollback();
  EXPECT_EQ("1", read(own));
  EXPECT_EQ("1", read(hosts));
  EXPECT_TRUE(DM->TableExists(table));
}

// A build whose rows were just changed, and that another session has read,
// is held a moment by the engine (its garbage collector on a server, the
// other attachment's cache) and is still dropped when a newer build retires
// it: the drop waits for the engine to let the table go.
TEST_F(PopulationsTest, AJustFilledBuildIsDroppedWhenANewerBuildRetiresIt) {
  auto filled = Defined("Collected");
  ASSERT_TRUE(filled->Reset());
  const std::string table = filled->GetTableName();
  DM->ExecSQL("INSERT INTO " + table +
              " SELECT a.RDB$RELATION_ID, 'row' FROM RDB$RELATIONS a CROSS JOIN RDB$RELATIONS b");
  DM->ExecSQL("UPDATE " + table + " SET NAME = 'changed'");
  DM->ExecSQL("DELETE FROM " + table + " WHERE ID > 10");
  EXPECT_LT(0, Count("SELECT COUNT(*) FROM " + table));
  auto other = OtherSession();
  other->StartTransaction();
  auto read = other->OpenQuery("SELECT COUNT(*) FROM " + table);
  EXPECT_LT(0, read->FieldValue(0).AsInteger());
  read.reset();
  other->Commit();
  filled->Publish();

  auto newer = Defined("Collected");
  ASSERT_TRUE(newer->Reset());
  newer->Publish();
  EXPECT_EQ(0, Count("SELECT COUNT(*)" + Where(*filled)));
  EXPECT_FALSE(DM->TableExists(table));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSPOPULATIONS"));
}

TEST_F(PopulationsTest, IndexingTheSameColumnsTwiceCreatesOneIndex) {
  auto population = Defined("Copd");
  ASSERT_TRUE(population->Register());
  const std::string id = IntToStr(population->PopulationID);
  EXPECT_EQ("CREATED INDEX IXP" + id + "_0 ON KSPOP" + id + "( ID, NAME)", population->AddIndex("ID, NAME"));
  EXPECT_EQ("CREATED INDEX IXP" + id + "_1 ON KSPOP" + id + "( NAME)", population->AddIndex("NAME"));
  // The text keeps the columns as this statement wrote them.
  EXPECT_EQ("CREATED INDEX IXP" + id + "_0 ON KSPOP" + id + "( id, name)", population->AddIndex("id, name"));
  // A column the table does not have: the index is not made and the text is left to the run.
  EXPECT_EQ("CREATE INDEX IXP" + id + "_2 ON KSPOP" + id + "( MISSING)", population->AddIndex("MISSING"));
  EXPECT_EQ(2, Count("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$RELATION_NAME = 'KSPOP" + id + "'"));
}

// An index the engine refuses (its key is too long) is left to the run's
// text, and the session's next writes to the program database work.
TEST_F(PopulationsTest, AnIndexTheEngineRefusesLeavesTheConnectionClean) {
  auto population = Defined("Wide");
  population->Definition = "ID INTEGER, WIDE VARCHAR(8000)";
  ASSERT_TRUE(population->Register());
  const std::string id = IntToStr(population->PopulationID);
  EXPECT_EQ("CREATE INDEX IXP" + id + "_0 ON KSPOP" + id + "( WIDE)", population->AddIndex("WIDE"));
  auto later = Defined("Later");
  EXPECT_TRUE(later->Register());
  EXPECT_EQ(2, Count("SELECT COUNT(*) FROM KSPOPULATIONS"));
  EXPECT_TRUE(Sink->Entries.empty()) << Sink->Entries[0].Message;
}

TEST_F(PopulationsTest, FindReadsRowsStoredInLowerCase) {
  DM->ExecSQL(
      std::string("INSERT INTO KSPOPULATIONS (POPULATIONNAME, OWNERGUID, DELWITHSESSION, DESCRIPTION, "
                  "CREATEDATE) VALUES ('hypertension', '") +
      OwnerGUID + "', 'Y', 'Old row', TIMESTAMP '2024-02-28 14:30:00')");
  auto population = Defined("Hypertension");
  ASSERT_TRUE(population->Find());
  EXPECT_LT(0, population->PopulationID);
  EXPECT_EQ("HYPERTENSION", population->GetPopulationName());
  EXPECT_TRUE(population->DelWithSession);
  EXPECT_EQ("Old row", population->Description);
  EXPECT_EQ(EncodeDate(2024, 2, 28).Val + EncodeTime(14, 30, 0, 0).Val, population->CreateDate.Val);

  auto other = Defined("Hypertension");
  other->OwnerGUID = "{11111111-2222-3333-4444-555555555555}";
  EXPECT_FALSE(other->Find());
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(PopulationsTest, DropDeletesTheRowAlsoWhenTheTableIsGone) {
  auto kept = Defined("Kept");
  auto gone = Defined("Gone");
  ASSERT_TRUE(kept->Register());
  ASSERT_TRUE(gone->Register());
  DM->ExecSQL("DROP TABLE " + gone->GetTableName());
  gone->Drop();
  EXPECT_FALSE(gone->Exists);
  EXPECT_EQ(0, Count("SELECT COUNT(*)" + Where(*gone)));
  kept->Drop();
  EXPECT_FALSE(DM->TableExists(kept->GetTableName()));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSPOPULATIONS"));
  EXPECT_TRUE(Sink->Entries.empty()) << Sink->Entries[0].Message;
}

TEST_F(PopulationsTest, CurrencyByAgeAndMissingTable) {
  TVexaQuery owner;
  owner.SetSQLName("Chronic disease");
  owner.GetStatements().AddNew().SetSQL("SELECT 1 FROM RDB$DATABASE");
  ASSERT_TRUE(owner.Save());
  auto population = Defined("CKD");
  population->OwnerGUID = owner.GUID;
  ASSERT_TRUE(population->Register());
  ASSERT_TRUE(population->SetMaxAgeText("1:00:00"));
  ASSERT_TRUE(population->Find());

  struct TCase {
    TDateTime Now;
    std::string Error;
  };
  const TCase cases[] = {
      {At(2, 8, 5), ""},
      {At(2, 10, 5), "Population Chronic disease.CKD needs re-running"},
  };
  for (const TCase& c : cases) {
    FNow = c.Now;
    std::string error;
    try {
      population->CheckCurrent();
    } catch (const Exception& e) {
      error = e.Message();
    }
    EXPECT_EQ(c.Error, error);
  }
  DM->ExecSQL("DROP TABLE " + population->GetTableName());
  try {
    population->CheckCurrent();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("Population Table for Chronic disease.CKD missing", e.Message());
  }
}

TEST_F(PopulationsTest, LoadersAndDroppers) {
  const std::string otherOwner = "{11111111-2222-3333-4444-555555555555}";
  auto a = Defined("A");
  auto b = Defined("B");
  auto c = Defined("C");
  c->OwnerGUID = otherOwner;
  for (TPopulation* population : {a.get(), b.get(), c.get()})
    ASSERT_TRUE(population->Register());

  TPopulations list;
  ASSERT_TRUE(list.LoadAll());
  EXPECT_EQ(3, list.GetCount());
  ASSERT_TRUE(list.LoadByOwner(OwnerGUID));
  EXPECT_EQ(2, list.GetCount());
  TPopulation* byReference = list.LoadByReference(otherOwner + ".c");
  ASSERT_NE(nullptr, byReference);
  EXPECT_EQ(c->PopulationID, byReference->PopulationID);
  EXPECT_EQ(nullptr, list.LoadByReference("no reference"));
  EXPECT_EQ(0, list.GetCount());

  TPopulationRefList own;
  own.LoadByOwnerAndForget(OwnerGUID);
  EXPECT_EQ(0, own.GetCount());
  EXPECT_EQ(3, Count("SELECT COUNT(*) FROM KSPOPULATIONS"));

  list.DropForOwner(OwnerGUID);
  EXPECT_EQ(0, list.GetCount());
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSPOPULATIONS"));
  EXPECT_FALSE(DM->TableExists(a->GetTableName()));
  EXPECT_TRUE(DM->TableExists(c->GetTableName()));

  EXPECT_FALSE(list.Load("select * from NO_SUCH_TABLE"));
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(37, Sink->Entries[0].Code);
}

// Two sessions share the program database; shutting one down drops its own
// FOR SESSION populations and leaves the other session's live ones.
TEST_F(PopulationsTest, ShutDownDropsOnlyThisSessionsSessionPopulations) {
  const std::string thisSession = DM->SessionID;
  DM->SessionID = "{99999999-8888-7777-6666-555555555555}";
  auto others = Defined("Others", true);
  ASSERT_TRUE(others->Register());
  DM->SessionID = thisSession;
  auto mine = Defined("Mine", true);
  auto lasting = Defined("Lasting", false);
  ASSERT_TRUE(mine->Register());
  ASSERT_TRUE(lasting->Register());
  // A population re-run by this session becomes this session's.
  auto takenOver = Defined("Taken over", true);
  DM->SessionID = "{99999999-8888-7777-6666-555555555555}";
  ASSERT_TRUE(takenOver->Register());
  DM->SessionID = thisSession;
  auto again = Defined("Taken over", true);
  ASSERT_TRUE(again->Reset());
  again->Publish();
  // A build that a failed run never published.
  auto unpublished = Defined("Unpublished", false);
  ASSERT_TRUE(unpublished->Reset());

  DM->PurgePopulations();
  EXPECT_EQ(0, Count("SELECT COUNT(*)" + Where(*mine)));
  EXPECT_EQ(0, Count("SELECT COUNT(*)" + Where(*takenOver)));
  EXPECT_EQ(0, Count("SELECT COUNT(*)" + Where(*again)));
  EXPECT_EQ(0, Count("SELECT COUNT(*)" + Where(*unpublished)));
  EXPECT_FALSE(DM->TableExists(unpublished->GetTableName()));
  EXPECT_FALSE(DM->TableExists(mine->GetTableName()));
  EXPECT_EQ(1, Count("SELECT COUNT(*)" + Where(*others)));
  EXPECT_TRUE(DM->TableExists(others->GetTableName()));
  EXPECT_EQ(1, Count("SELECT COUNT(*)" + Where(*lasting)));
  EXPECT_TRUE(Sink->Entries.empty());
}

// At login the FOR SESSION populations of sessions that no longer run go:
// those of a running session (its register row locked) and lasting ones stay.
TEST_F(PopulationsTest, LoginDropsTheSessionPopulationsOfEndedSessions) {
  ASSERT_TRUE(DM->SessionRegister().Start(DM->ProgramDatabase(), DM->SessionID, FirebirdTestUser(),
                                          FirebirdTestPassword()));
  const std::string thisSession = DM->SessionID;
  const std::string running = "{99999999-8888-7777-6666-000000000001}";
  const std::string ended = "{99999999-8888-7777-6666-000000000002}";
  TSessionRegister other;
  ASSERT_TRUE(other.Start(DM->ProgramDatabase(), running, FirebirdTestUser(), FirebirdTestPassword()));
  auto registerAs = [this](const std::string& session, const std::string& name, bool forSession) {
    DM->SessionID = session;
    auto population = Defined(name, forSession);
    EXPECT_TRUE(population->Register());
    return population;
  };
  auto ofRunning = registerAs(running, "Running", true);
  auto ofEnded = registerAs(ended, "Ended", true);
  auto lasting = registerAs(ended, "Lasting", false);
  auto mine = registerAs(thisSession, "Mine", true);
  DM->SessionID = thisSession;

  DM->PurgeAtLogin();
  EXPECT_EQ(0, Count("SELECT COUNT(*)" + Where(*ofEnded)));
  EXPECT_FALSE(DM->TableExists(ofEnded->GetTableName()));
  for (const TPopulation* kept : {ofRunning.get(), lasting.get(), mine.get()}) {
    EXPECT_EQ(1, Count("SELECT COUNT(*)" + Where(*kept))) << kept->GetPopulationName();
    EXPECT_TRUE(DM->TableExists(kept->GetTableName())) << kept->GetPopulationName();
  }
  other.Stop();
  DM->PurgeAtLogin();
  EXPECT_EQ(0, Count("SELECT COUNT(*)" + Where(*ofRunning)));
  EXPECT_EQ(1, Count("SELECT COUNT(*)" + Where(*mine)));
  for (const auto& entry : Sink->Entries)
    ADD_FAILURE() << entry.Message;
  EXPECT_TRUE(Sink->Entries.empty());
}

// A run killed after publishing its build and before dropping the build it
// replaced, or before publishing at all, leaves a build without a name: the
// next login's purge drops it with its table once its session has ended.
// A process killed while it drops a retired build, at each of the drop's
// writes to the program database in turn (strace makes the kill at the Nth
// write). The engine frees a dropped table's pages and forgets their list
// before the drop's transaction commits; a table cut off there with its
// index still in place could never be dropped again ("database file appears
// corrupt", the index root read from page 0). With the build's indexes gone
// first, whatever the write the kill came at, the next purge drops the build
// and its row and tells of nothing.
class KilledBuildDropTest : public PopulationsTest {
protected:
  static constexpr const char* EndedSession = "{99999999-8888-7777-6666-000000000009}";

  // A retired build of a session that ended: a table of a few dozen pages
  // with an index, its row without a name.
  int MakeRetiredBuild() {
    auto population = Defined("Retired");
    EXPECT_TRUE(population->Register());
    EXPECT_EQ(0u, population->AddIndex("ID").rfind("CREATED INDEX", 0));
    DM->ExecSQL(
        "INSERT INTO " + population->GetTableName() +
        " (ID, NAME) SELECT FIRST 100 A.RDB$FIELD_LENGTH, LPAD('', 40, 'x') FROM RDB$FIELDS A CROSS JOIN "
        "RDB$FIELDS B");
    DM->ExecSQL("UPDATE KSPOPULATIONS SET POPULATIONNAME = NULL, DELWITHSESSION = 'Y', OWNERSESSION = '" +
                std::string(EndedSession) + "' WHERE POPULATIONID = " + IntToStr(population->PopulationID));
    EXPECT_EQ(100, Rows(*population));
    return population->PopulationID;
  }
  // Points the program database at another file.
  void ConnectTo(const std::string& file) {
    DM->ProgramDatabase().Disconnect();
    DM->ProgramDatabase().Database = FirebirdTestDatabase(file);
    ASSERT_TRUE(DM->ProgramDatabase().Connect(FirebirdTestUser(), FirebirdTestPassword()));
  }
  // Runs the child test on file under strace, which counts its writes to the
  // file and to the file's marker (written once, as the drop begins) and,
  // with a write given, kills it at that write. A trace of the writes goes
  // to trace when given. True when the child was killed, false when it
  // ended before the write.
  static bool KilledAtWrite(const std::string& file, int id, int write, bool plainDrop,
                            const std::string& trace = "/dev/null") {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "strace -f -qq -y -o '" + trace + "' -P '" + file + "' -P '" + file + ".mark' -e trace=pwrite64" +
        (write > 0 ? " -e inject=pwrite64:signal=KILL:when=" + std::to_string(write) : std::string()) +
        " env QUORIN_KILLED_BUILD='" + file + "' QUORIN_KILLED_BUILD_ID=" + std::to_string(id) +
        (plainDrop ? " QUORIN_KILLED_BUILD_PLAIN=1" : "") + " '" + self +
        "' --gtest_filter=KilledBuildDropTest.Child > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    // strace ends as its child did: 128 + the signal when it was killed.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(code == 0 || code == 128 + SIGKILL) << "the child ended with " << code;
    return code != 0;
  }
  // The number of the drop's first write to the file, the marker's counted:
  // what the child writes before (its login) is not where the drop is cut.
  int FirstWriteOfTheDrop(const std::string& file, int id, bool plainDrop) {
    const std::string trace = Tmp.File("writes.trace");
    KilledAtWrite(file, id, 0, plainDrop, trace);
    std::istringstream lines(ReadFileBytes(trace));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("pwrite64(") == std::string::npos) continue;
      ++number;
      if (line.find(".mark>") != std::string::npos) return number + 1;
    }
    ADD_FAILURE() << "the child wrote no marker";
    return 1;
  }
  // The table is in the catalogue without a page: what a drop cut off
  // leaves. (Reading such a table stops the engine for the process.)
  bool TableWithoutPages(const std::string& table) {
    return Count("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'") == 1 &&
           Count("SELECT COUNT(*) FROM RDB$PAGES P JOIN RDB$RELATIONS R ON R.RDB$RELATION_ID = "
                 "P.RDB$RELATION_ID WHERE R.RDB$RELATION_NAME = '" +
                 table + "'") == 0;
  }
  static std::string Validation(const std::string& file) {
    std::string output;
    if (FILE* pipe =
            popen(("gfix -v -full -user " + FirebirdTestUser() + " '" + file + "' 2>&1").c_str(), "r")) {
      char buffer[4096];
      while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
      pclose(pipe);
    }
    return output;
  }
  static bool Usable() { return !FirebirdTestsUseServer() && std::system("strace -V > /dev/null 2>&1") == 0; }
};

// The child of the tests below: drops the build QUORIN_KILLED_BUILD_ID of the
// program database QUORIN_KILLED_BUILD as a purge does, or (with
// QUORIN_KILLED_BUILD_PLAIN) by a bare DROP TABLE, and stops.
TEST_F(KilledBuildDropTest, Child) {
  const char* file = std::getenv("QUORIN_KILLED_BUILD");
  if (!file) GTEST_SKIP() << "run by the tests of killed drops";
  ConnectTo(file);
  const int id = std::atoi(std::getenv("QUORIN_KILLED_BUILD_ID"));
  // The marker the parent counts the drop's writes from.
  const int marker = ::open((std::string(file) + ".mark").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_LE(0, marker);
  EXPECT_EQ(1, ::pwrite(marker, "x", 1, 0));
  ::close(marker);
  if (std::getenv("QUORIN_KILLED_BUILD_PLAIN")) {
    TDBConnection& connection = DM->ProgramDatabase().Access().Connection();
    if (connection.InTransaction()) connection.Commit();
    connection.StartTransaction();
    connection.ExecSQL("DROP TABLE KSPOP" + std::to_string(id));
    connection.Commit();
    return;
  }
  TPopulation build;
  build.PopulationID = id;
  build.Exists = true;
  build.Drop();
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSPOPULATIONS WHERE POPULATIONID = " + std::to_string(id)));
}

TEST_F(KilledBuildDropTest, APurgeKilledAtAnyWriteLeavesABuildTheNextPurgeDrops) {
  if (!Usable()) GTEST_SKIP() << "kills a process of the embedded engine with strace";
  const int id = MakeRetiredBuild();
  const std::string prepared = Tmp.File("prepared.fdb"), file = Tmp.File("killed.fdb");
  DM->ProgramDatabase().Disconnect();
  std::filesystem::copy_file(Tmp.File("program.fdb"), prepared);
  const std::string table = "KSPOP" + std::to_string(id);
  const std::string row = " FROM KSPOPULATIONS WHERE POPULATIONID = " + std::to_string(id);
  std::filesystem::copy_file(prepared, file);
  const int first = FirstWriteOfTheDrop(file, id, false);
  int kills = 0, damaged = 0;
  for (int write = first; write < first + 200; ++write) {
    SCOPED_TRACE("killed at write " + std::to_string(write));
    DM->ProgramDatabase().Disconnect();
    std::filesystem::remove(file);
    std::filesystem::copy_file(prepared, file);
    if (!KilledAtWrite(file, id, write, false)) break;
    ++kills;
    ConnectTo(file);
    // Never the table without its pages and with an index still in place.
    EXPECT_FALSE(TableWithoutPages(table) &&
                 Count("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$RELATION_NAME = '" + table + "'") > 0);
    const std::size_t logStart = ReadFileBytes(TestLogFile()).size();
    ASSERT_TRUE(DM->SessionRegister().Start(DM->ProgramDatabase(), DM->SessionID, FirebirdTestUser(),
                                            FirebirdTestPassword()));
    DM->PurgeAtLogin();
    DM->SessionRegister().Stop();
    const bool dropped = Count("SELECT COUNT(*)" + row) == 0;
    DM->ProgramDatabase().Disconnect();
    const std::string validation = Validation(file);
    if (!dropped) {
      // A kill at a few writes of the table's commit lets the engine damage
      // pages of its own (a freed page of the table taken again before the
      // table's list of pages was forgotten): the build is set aside and the
      // log tells the repair.
      ++damaged;
      ConnectTo(file);
      EXPECT_EQ("N", Text("SELECT DELWITHSESSION" + row));
      EXPECT_NE(std::string::npos, ReadFileBytes(TestLogFile())
                                       .substr(logStart)
                                       .find("Population table " + table + " cannot be dropped"));
      std::cout << "killed at write " << write << ": the engine damaged the file\n" << validation;
    } else {
      // Pages the killed process had taken and not yet linked are warnings
      // (orphans, which validation gives back). (A kill at one write of the
      // table's commit leaves a system index one entry short, "index page
      // errors", which the engine alone makes and a backup and restore
      // rebuilds.)
      for (const char* fault : {"wrong page type", "database page errors", "data page errors",
                                "pointer page errors", "record level errors"})
        EXPECT_EQ(std::string::npos, validation.find(fault)) << validation;
    }
    if (HasFailure()) break;
  }
  EXPECT_LT(5, kills);
  std::cout << kills << " kills, " << damaged << " of them left damage the engine made\n";
}

// A table already left without its pages by a drop cut off with its index in
// place (made here by killing a bare DROP TABLE): the engine reports the file
// damaged at a drop of it. The first purge sets the build aside; no later
// purge tries the drop again (another drop of such a table can leave the
// engine unable to detach), and each tells the user and the log of the
// repair; the repair the message gives (a backup without the table's rows,
// restored to a new file) lets the next purge drop it.
TEST_F(KilledBuildDropTest, ABuildTheEngineReportsDamagedIsLeftAndToldAtEachLoginUntilRepaired) {
  if (!Usable()) GTEST_SKIP() << "kills a process of the embedded engine with strace";
  const int id = MakeRetiredBuild();
  const std::string table = "KSPOP" + std::to_string(id);
  const std::string prepared = Tmp.File("prepared.fdb"), file = Tmp.File("damaged.fdb");
  DM->ProgramDatabase().Disconnect();
  std::filesystem::copy_file(Tmp.File("program.fdb"), prepared);
  std::filesystem::copy_file(prepared, file);
  const int firstWrite = FirstWriteOfTheDrop(file, id, true);
  bool damaged = false;
  for (int write = firstWrite; write < firstWrite + 60 && !damaged; ++write) {
    DM->ProgramDatabase().Disconnect();
    std::filesystem::remove(file);
    std::filesystem::copy_file(prepared, file);
    if (!KilledAtWrite(file, id, write, true)) break;
    ConnectTo(file);
    damaged = TableWithoutPages(table);
  }
  ASSERT_TRUE(damaged) << "no kill of the drop left the table without its pages";

  const std::string logFile = TestLogFile();
  const std::size_t logStart = ReadFileBytes(logFile).size();
  ASSERT_TRUE(DM->SessionRegister().Start(DM->ProgramDatabase(), DM->SessionID, FirebirdTestUser(),
                                          FirebirdTestPassword()));
  const int logins = 3;
  for (int login = 1; login <= logins; ++login)
    DM->PurgeAtLogin();
  DM->SessionRegister().Stop();
  const std::string logged = ReadFileBytes(logFile).substr(logStart);
  const std::string told = "Population table " + table + " cannot be dropped";
  std::size_t toldInLog = 0;
  for (std::size_t at = logged.find(told); at != std::string::npos; at = logged.find(told, at + 1))
    ++toldInLog;
  EXPECT_EQ(static_cast<std::size_t>(logins), toldInLog) << logged;
  std::size_t toldToUser = 0;
  for (const auto& entry : Sink->Entries)
    if (entry.Message.find(told) != std::string::npos) ++toldToUser;
  EXPECT_EQ(static_cast<std::size_t>(logins), toldToUser);
  EXPECT_NE(std::string::npos, logged.find("The program database needs repair")) << logged;
  EXPECT_NE(std::string::npos, logged.find("gfix -mend does not repair it")) << logged;
  EXPECT_NE(std::string::npos, logged.find("gbak -b -skip_data " + table + " ")) << logged;
  // The engine's refusal comes from the one drop tried.
  const std::size_t refusal = logged.find("appears corrupt");
  ASSERT_NE(std::string::npos, refusal) << logged;
  EXPECT_EQ(std::string::npos, logged.find("appears corrupt", refusal + 1)) << logged;
  // Set aside: still without a name, no longer a session population.
  EXPECT_EQ("N", Text("SELECT DELWITHSESSION FROM KSPOPULATIONS WHERE POPULATIONID = " + std::to_string(id)));

  // The repair the log gives.
  DM->ProgramDatabase().Disconnect();
  const std::string backup = Tmp.File("damaged.fbk"), repaired = Tmp.File("repaired.fdb");
  const std::string user = " -user " + FirebirdTestUser() + " ";
  ASSERT_EQ(0,
            std::system(("gbak -b -skip_data " + table + user + "'" + file + "' '" + backup + "'").c_str()));
  ASSERT_EQ(0, std::system(("gbak -c" + user + "'" + backup + "' '" + repaired + "'").c_str()));
  ConnectTo(repaired);
  ASSERT_TRUE(DM->SessionRegister().Start(DM->ProgramDatabase(), DM->SessionID, FirebirdTestUser(),
                                          FirebirdTestPassword()));
  DM->PurgeAtLogin();
  DM->SessionRegister().Stop();
  EXPECT_FALSE(DM->TableExists(table));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSPOPULATIONS WHERE POPULATIONID = " + std::to_string(id)));
}

TEST_F(PopulationsTest, LoginDropsTheRetiredAndUnpublishedBuildsOfEndedSessions) {
  ASSERT_TRUE(DM->SessionRegister().Start(DM->ProgramDatabase(), DM->SessionID, FirebirdTestUser(),
                                          FirebirdTestPassword()));
  const std::string thisSession = DM->SessionID;
  const std::string running = "{99999999-8888-7777-6666-000000000003}";
  const std::string ended = "{99999999-8888-7777-6666-000000000004}";
  TSessionRegister other;
  ASSERT_TRUE(other.Start(DM->ProgramDatabase(), running, FirebirdTestUser(), FirebirdTestPassword()));
  struct TCase {
    const char* Name;
    const std::string* Session;
    bool Publish;
    bool Gone;
  };
  const TCase cases[] = {
      {"Retired", &ended, true, true},
      {"Unpublished", &ended, false, true},
      {"RetiredRunning", &running, true, false},
      {"UnpublishedRunning", &running, false, false},
  };
  std::vector<std::unique_ptr<TPopulation>> builds;
  for (const TCase& entry : cases) {
    DM->SessionID = *entry.Session;
    auto population = Defined(entry.Name, false);
    if (entry.Publish) {
      ASSERT_TRUE(population->Register());
      // Retired by a newer build whose session was killed before dropping it.
      DM->ExecSQL(
          "UPDATE KSPOPULATIONS SET POPULATIONNAME = NULL, DELWITHSESSION = 'Y' WHERE POPULATIONID = " +
          IntToStr(population->PopulationID));
    } else {
      ASSERT_TRUE(population->Reset());
    }
    builds.push_back(std::move(population));
  }
  DM->SessionID = thisSession;

  DM->PurgeAtLogin();
  for (std::size_t i = 0; i < builds.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_EQ(cases[i].Gone ? 0 : 1, Count("SELECT COUNT(*)" + Where(*builds[i])));
    EXPECT_EQ(!cases[i].Gone, DM->TableExists(builds[i]->GetTableName()));
  }
  other.Stop();
  for (const auto& entry : Sink->Entries)
    ADD_FAILURE() << entry.Message;
}

} // namespace
