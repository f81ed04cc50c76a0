// Hit-list outputs end to end: a query's statement on an SQLite host fills a
// saved search of the local host system, whose hit lists and locks live in
// its own SQLite file; a second session of the same host holds locks.

#include "engine/outputs/uQueryHitlist.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "engine/uEngineStart.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksIniFiles.h"
#include "hostdb/uHostSearches.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uLocalHostSystem.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/support/FixedClock.h"

namespace {

// Two stores take part: the patient table reached through HostDB, and clinical.db, which holds
// users, searches, locks and hits. SetUp fills both and puts asmith's logged-in session into the
// Params slots. A test then makes a statement with Run, binds it with NewHitlist and calls
// Populate. Hits and DateRan open clinical.db afresh for each call, so they show what was stored
// and not what the session remembers, while refusals are read from Sink.
class HitlistTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    // The assignment below evaluates its right side first, so without this call the new hooks
    // would be installed while the old ones were still in place.
    Hooks.Remove();
    Hooks = InstallEngineHooks(*Params, *DM);
    HostDB(*Params).SetDBStorageName("HOSTA");
    ASSERT_TRUE(ConnectSQLiteHost());
    Exec("CREATE TABLE PATIENT (ID INTEGER, NAME VARCHAR(30), CODE VARCHAR(10))");
    Exec("INSERT INTO PATIENT VALUES (101, 'Ann', '11')");
    // The one CODE that is not a number; it sits in the middle row by ID, so a run over CODE meets
    // a usable 11 before it fails.
    Exec("INSERT INTO PATIENT VALUES (205, 'Bob', 'x12')");
    Exec("INSERT INTO PATIENT VALUES (307, 'Cy', '13')");

    // The host system is built from this ini file and has to end up at the same clinical.db that
    // the helpers open by its full path.
    TIniFile(HostIni()).WriteString("Interface", "Database", "clinical.db");
    {
      // The inner block destroys this database object before the host system logs in on the same
      // file.
      TLocalHostDatabase database(Tmp.File("clinical.db"));
      AddUser(database, 7, "asmith", "Ann", "Smith");
      AddUser(database, 8, "bjones", "Bob", "Jones");
      Diabetics = database.AddSearch("Diabetics");
    }
    auto host = std::make_unique<TLocalHostSystem>(HostIni());
    ASSERT_TRUE(host->Login("", "asmith", "pw"));
    // The slot takes ownership and leaves host empty, so the login has to come first.
    Params->Slots.Set<THostSystemInterface>(std::move(host));

    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Registers");
  }
  void TearDown() override {
    // As a fixture member the query would otherwise live on until after the base class has torn
    // down.
    Query.reset();
    DataModuleTest::TearDown();
  }

  static void AddUser(TLocalHostDatabase& database, int id, const std::string& login,
                      const std::string& forenames, const std::string& surname) {
    TLocalHostUser user;
    user.UserID = id;
    user.LoginName = login;
    user.PasswordHash = HashHostPassword("pw", 1000);
    user.Title = "Dr";
    user.Forenames = forenames;
    user.Surname = surname;
    database.WriteUser(user);
  }
  std::string HostIni() const { return Tmp.File("Host.INI"); }
  // ASSERT_TRUE returns only from Exec itself: a failing statement fails the test, but the caller
  // still carries on.
  void Exec(const std::string& sql) { ASSERT_TRUE(HostDB(*Params).HostExecSQL(sql)) << sql; }

  TStatement& Run(const std::string& sql) {
    TStatement& statement = Query->GetStatements().AddNew();
    statement.SetSQL(sql);
    // The new statement is the last in the list, hence count minus one. EXPECT is used because
    // gtest's ASSERT macros cannot return from a function with a result.
    EXPECT_TRUE(Query->RunToStatement(Query->GetStatements().GetCount() - 1));
    return statement;
  }
  // A hit list of the statement into the Diabetics search, as the query file loads it.
  std::unique_ptr<TQueryOutputHitlist> NewHitlist(TStatement& statement, const std::string& field = "ID") {
    auto output = std::make_unique<TQueryOutputHitlist>(Query.get());
    output->SetOutputName("Register");
    pugi::xml_document document;
    pugi::xml_node element = document.append_child("Output").append_child("OutputHitlist");
    element.append_attribute("StatementName").set_value(statement.StatementName.c_str());
    element.append_attribute("SearchName").set_value("Diabetics");
    element.append_attribute("FieldName").set_value(field.c_str());
    // The reader is handed the Output element, the parent of OutputHitlist, and finds the
    // statement by its name.
    EXPECT_TRUE(output->ReadHitlistElement(document.first_child()));
    return output;
  }
  std::vector<int> Hits() {
    TLocalHostDatabase database(Tmp.File("clinical.db"));
    // Ordering by HITNO keeps the stored sequence, so a list filled as 307, 205, 101 is not
    // mistaken for a sorted one.
    auto query = database.Connection().Prepare(
        "SELECT PATIENTID FROM HOSTSEARCHHITS WHERE SEARCHID = :ID ORDER BY HITNO");
    query->SetParam("ID", Diabetics);
    std::vector<int> hits;
    for (query->Open(); !query->Eof(); query->Next())
      hits.push_back(static_cast<int>(query->FieldValue(0).AsInteger()));
    return hits;
  }
  Variant DateRan() { return TLocalHostDatabase(Tmp.File("clinical.db")).GetDateRan(Diabetics); }
  std::vector<std::string> Reports() const {
    std::vector<std::string> texts;
    for (const TRecordingErrorSink::TEntry& entry : Sink->Entries)
      texts.push_back(IntToStr(entry.Code) + " " + entry.Message);
    return texts;
  }

  TDateTime FNow = TDateTime(EncodeDate(2024, 3, 1).Val + EncodeTime(9, 5, 0, 0).Val);
  // The lambda reads FNow at each call, so a test moves the time just by assigning FNow; adding 1
  // is one day.
  TFixedClock Clock{[this] { return FNow; }};
  int Diabetics = 0;
  std::unique_ptr<TVexaQuery> Query;
};

TEST_F(HitlistTest, RowsFillTheSearchWithExactlyTheirIds) {
  // Descending order differs from the order of insertion, so the check on Hits also proves that
  // row order is kept.
  TStatement& statement = Run("SELECT ID FROM PATIENT ORDER BY ID DESC");
  auto output = NewHitlist(statement);
  EXPECT_EQ((std::vector<std::string>{"Search = Diabetics", "Statement := " + statement.GetCaption(),
                                      "Not run", "No of hits: 0"}),
            output->GetStatusLines());

  ASSERT_TRUE(output->Populate());
  EXPECT_EQ((std::vector<int>{307, 205, 101}), Hits());
  // The list gathers the status lines of its hit lists, an empty line after each.
  TQueryOutputList outputs(Query.get());
  // An output of another type adds no lines: the expected text holds only the four lines of the
  // hit list and its blank one.
  outputs.AddNew(otDataExport);
  outputs.Add(std::move(output));
  EXPECT_EQ((std::vector<std::string>{"Search = Diabetics", "Statement := " + statement.GetCaption(),
                                      "Last run: 01/03/2024", "No of hits: 3", ""}),
            outputs.GetHitlistStatusLines());
  // The lock was given back: another user may take the search.
  TLocalHostSystem other(HostIni());
  ASSERT_TRUE(other.Login("", "bjones", "pw"));
  // The list has to be read before Item(0) is used; Diabetics is the only search here.
  other.SearchList().SQLReadAll();
  std::string reason;
  EXPECT_TRUE(other.SearchList().Item(0)->ApplyLock(reason)) << reason;
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(HitlistTest, NoRowsEmptyTheSearch) {
  // Filling the search first shows that the empty result really replaces three hits.
  auto full = NewHitlist(Run("SELECT ID FROM PATIENT"));
  ASSERT_TRUE(full->Populate());
  ASSERT_EQ(3u, Hits().size());
  auto none = NewHitlist(Run("SELECT ID FROM PATIENT WHERE ID < 0"));
  ASSERT_TRUE(none->Populate());
  EXPECT_EQ(std::vector<int>{}, Hits());
  // The first run has already dated the search, so this shows that a run without rows leaves a
  // date in place.
  EXPECT_FALSE(VarIsNull(DateRan()));
}

TEST_F(HitlistTest, ASearchLockedByAnotherUserIsNotTouched) {
  auto output = NewHitlist(Run("SELECT ID FROM PATIENT"));
  ASSERT_TRUE(output->Populate());
  const Variant ran = DateRan();
  TLocalHostSystem other(HostIni());
  ASSERT_TRUE(other.Login("", "bjones", "pw"));
  other.SearchList().SQLReadAll();
  std::string reason;
  ASSERT_TRUE(other.SearchList().Item(0)->ApplyLock(reason));

  // With a row fewer and the clock a day on, a run that slipped past the lock would show up both
  // in the hits and in the run date.
  Exec("DELETE FROM PATIENT WHERE ID = 205");
  FNow = TDateTime(FNow.Val + 1);
  auto again = NewHitlist(Run("SELECT ID FROM PATIENT"));
  EXPECT_FALSE(again->Populate());
  EXPECT_EQ((std::vector<std::string>{"23 Hitlist Diabetics Locked by Dr Bob Jones"}), Reports());
  EXPECT_EQ((std::vector<int>{101, 205, 307}), Hits());
  EXPECT_EQ(ran.AsDateTime().Val, DateRan().AsDateTime().Val);
}

TEST_F(HitlistTest, ARowWhoseIdIsNoNumberKeepsThePreviousHitList) {
  auto output = NewHitlist(Run("SELECT ID FROM PATIENT"));
  ASSERT_TRUE(output->Populate());
  auto codes = NewHitlist(Run("SELECT CODE FROM PATIENT ORDER BY ID"), "CODE");
  EXPECT_FALSE(codes->Populate());
  ASSERT_EQ(1u, Sink->Entries.size());
  // Exactly one report is made, and its message quotes the offending value.
  EXPECT_EQ(ecOutputRun, Sink->Entries[0].Code);
  EXPECT_NE(std::string::npos, Sink->Entries[0].Message.find("x12")) << Sink->Entries[0].Message;
  // Not even the usable 11 from the first row has reached the search.
  EXPECT_EQ((std::vector<int>{101, 205, 307}), Hits());
  // The search was never locked, so it is free.
  TLocalHostSystem other(HostIni());
  ASSERT_TRUE(other.Login("", "bjones", "pw"));
  other.SearchList().SQLReadAll();
  std::string reason;
  EXPECT_TRUE(other.SearchList().Item(0)->ApplyLock(reason)) << reason;

  // A missing id field and an empty id are refused the same way.
  Sink->Entries.clear();
  EXPECT_FALSE(NewHitlist(Run("SELECT ID FROM PATIENT"), "NOSUCH")->Populate());
  EXPECT_FALSE(NewHitlist(Run("SELECT NULL AS ID"))->Populate());
  EXPECT_EQ(2u, Sink->Entries.size());
  EXPECT_EQ((std::vector<int>{101, 205, 307}), Hits());
}

TEST_F(HitlistTest, LoadingMakesAMissingSearchAndTheElementRoundTrips) {
  TStatement& statement = Run("SELECT ID FROM PATIENT");
  // The name must be set before loading, because the element refers to the statement by it.
  statement.StatementName = "Cohort";
  pugi::xml_document document;
  document.load_string("<Output OutputName=\"Register\" OutputType=\"Hitlist\"><OutputHitlist "
                       "StatementName=\"Cohort\" SearchName=\"Asthma 2024\" FieldName=\"ID\"/></Output>");
  TQueryOutputHitlist output(Query.get());
  ASSERT_TRUE(output.ReadHitlistElement(document.first_child()));
  EXPECT_EQ("Asthma 2024", output.GetSearchName());
  // Comparing addresses shows that the output is bound to the query's own statement.
  EXPECT_EQ(&statement, output.Statement);
  ASSERT_TRUE(output.Populate());
  TLocalHostDatabase database(Tmp.File("clinical.db"));
  // Diabetics comes first and the search made by the load second; the size is asserted before
  // index 1 is used.
  ASSERT_EQ(2u, database.GetSearches().size());
  EXPECT_EQ(3, database.GetHitCount(database.GetSearches()[1].SearchID));

  // Field names are matched by case: "id" leaves ID alone, "ID" renames it.
  output.RenameField(nullptr, "id", "PID");
  EXPECT_EQ("ID", output.FieldName);
  output.RenameField(nullptr, "ID", "PID");
  EXPECT_EQ("PID", output.FieldName);

  pugi::xml_document saved;
  pugi::xml_node element = saved.append_child("Output");
  output.SaveToXML(element);
  pugi::xml_node hitlist = element.child("OutputHitlist");
  EXPECT_EQ("Cohort", std::string(hitlist.attribute("StatementName").value()));
  EXPECT_EQ("Asthma 2024", std::string(hitlist.attribute("SearchName").value()));
  EXPECT_EQ("PID", std::string(hitlist.attribute("FieldName").value()));

  // Incomplete definitions are reported and written without their element.
  output.FieldName.clear();
  pugi::xml_node incomplete = saved.append_child("Output");
  output.SaveToXML(incomplete);
  TQueryOutputHitlist unbound(Query.get());
  // Both incomplete outputs write to the same element, so one check covers them. The first has a
  // statement but no field; this one has no statement, which its report adds.
  unbound.SaveToXML(incomplete);
  EXPECT_FALSE(incomplete.child("OutputHitlist"));
  EXPECT_EQ((std::vector<std::string>{"25 Hitlist output definition incomplete",
                                      "25 Hitlist output definition incomplete : No Statement assigned"}),
            Reports());

  // A search the host refuses to make fails the load.
  Sink->Entries.clear();
  document.load_string(
      "<Output><OutputHitlist StatementName=\"Cohort\" SearchName=\"\" FieldName=\"ID\"/></Output>");
  EXPECT_FALSE(output.ReadHitlistElement(document.first_child()));
  EXPECT_EQ((std::vector<std::string>{"24 Unable to create search "}), Reports());
}

} // namespace
