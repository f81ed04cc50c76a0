// The demo clinical database written to an SQLite file and to an embedded
// Firebird file: both hold exactly the generated rows, keys and dates hold in
// SQL, and Firebird enforces the foreign keys.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/db/ksFirebirdDriver.h"
#include "platform/db/ksSQLiteDriver.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/DemoTestSupport.h"

namespace {

// Both databases made once for the program from one set of data.
struct TDemoDatabases {
  // Members are initialised in the order they are declared, so the folder and the data both exist
  // when the constructor body writes the files. The folder is also destroyed last.
  TTempDir Folder;
  TDemoData Data = GenerateDemoData(DemoOptions(TDemoSize::Small, 3));
  std::string SQLiteFile;
  std::string FirebirdFile;

  TDemoDatabases() {
    std::filesystem::create_directories(Folder.Path() / "locks");
    // The embedded engine takes its lock folder from this variable, so the folder is made and the
    // variable set before the Firebird file is created. The final 1 replaces a value already in
    // the environment.
    setenv("FIREBIRD_LOCK", (Folder.Path() / "locks").c_str(), 1);
    SQLiteFile = Folder.File("demo.db");
    FirebirdFile = Folder.File("demo.fdb");
    CreateDemoSQLiteDatabase(SQLiteFile, Data);
    CreateDemoFirebirdDatabase(FirebirdFile, Data);
  }
};

// Made on the first call, whichever engine asks, so a run of the SQLite cases alone still writes
// the Firebird file. If the constructor throws, the next call tries again.
TDemoDatabases& Databases() {
  static TDemoDatabases databases;
  return databases;
}

// Gives each caller a connection of its own. Asking Databases() for the path is what creates the
// files, so no test has to prepare them.
std::unique_ptr<TDBConnection> Open(TDBEngine engine) {
  auto connection = CreateDBConnection(engine);
  TDBConnectParams params;
  params.Database = engine == TDBEngine::SQLite ? Databases().SQLiteFile : Databases().FirebirdFile;
  params.UserName = "SYSDBA";
  connection->Connect(params);
  return connection;
}

// Sets TODAY only when a value is passed, so statements without that parameter can use the same
// helper. COUNT(*) returns one row even for an empty table, so field 0 can be read straight after
// opening.
int64_t Count(TDBConnection& connection, const std::string& sql, const Variant& today = Variant()) {
  auto query = connection.Prepare(sql);
  if (!today.IsEmpty()) query->SetParam("TODAY", today);
  query->Open();
  return query->FieldValue(0).AsInteger();
}

class DemoDatabaseTest : public ::testing::TestWithParam<TDBEngine> {};

// The result becomes part of the test name, where GoogleTest accepts no spaces or punctuation.
std::string EngineName(const ::testing::TestParamInfo<TDBEngine>& info) {
  return info.param == TDBEngine::SQLite ? "SQLite" : "Firebird";
}

} // namespace

TEST_P(DemoDatabaseTest, HoldsExactlyTheGeneratedRows) {
  auto connection = Open(GetParam());
  auto expected = ExpectedDemoRows(Databases().Data);
  // Looking up a name that is absent from the map would add an empty entry, so the number of
  // tables is compared first.
  ASSERT_EQ(DemoTables().size(), expected.size());
  for (const TDemoTable& table : DemoTables()) {
    const TDemoRows rows = ReadDemoRows(*connection, table);
    // Stops at a wrong count, before a comparison that would print both complete row lists.
    ASSERT_EQ(expected[table.Name].size(), rows.size()) << table.Name;
    EXPECT_EQ(expected[table.Name], rows) << table.Name;
  }
}

TEST_P(DemoDatabaseTest, KeysAndDatesHoldInSQL) {
  auto connection = Open(GetParam());
  const Variant today(TDateTime(static_cast<double>(Databases().Data.Options.Today)));
  // Each statement counts child rows whose parent is missing, so 0 is the only good answer. The
  // deregistration reason is checked only where it is not null, since a null matches no parent and
  // would count as an orphan.
  const char* const orphans[] = {
      "SELECT COUNT(*) FROM JOURNAL J WHERE NOT EXISTS (SELECT 1 FROM PATIENT P WHERE P.PATIENTID = "
      "J.PATIENTID)",
      "SELECT COUNT(*) FROM JOURNAL J WHERE NOT EXISTS (SELECT 1 FROM READCODES R "
      "WHERE R.READCODE = J.READCODE AND R.TERMCODE = J.TERMCODE)",
      "SELECT COUNT(*) FROM MEDICATION M WHERE NOT EXISTS (SELECT 1 FROM PATIENT P WHERE P.PATIENTID = "
      "M.PATIENTID)",
      "SELECT COUNT(*) FROM MEDICATION M WHERE NOT EXISTS (SELECT 1 FROM DRUGCODES D WHERE D.DRUGCODE = "
      "M.DRUGCODE)",
      "SELECT COUNT(*) FROM PATIENT P WHERE NOT EXISTS (SELECT 1 FROM PRACTICE R WHERE R.PRACTICEID = "
      "P.PRACTICEID)",
      "SELECT COUNT(*) FROM PATIENT P WHERE P.DEREGREASON IS NOT NULL AND NOT EXISTS "
      "(SELECT 1 FROM DEREGREASONS D WHERE D.DEREGREASON = P.DEREGREASON)",
      "SELECT COUNT(*) FROM DRUGCODES D WHERE NOT EXISTS (SELECT 1 FROM BNFCHAPTERS B "
      "WHERE B.BNFCHAPTER = D.BNFCHAPTER)",
  };
  for (const char* sql : orphans)
    EXPECT_EQ(0, Count(*connection, sql)) << sql;

  // For a patient still registered DEREGDATE is null, and comparisons with null are not true, so
  // those parts of the condition add no row. The same holds for the upper limit in the two joins
  // that follow.
  EXPECT_EQ(0, Count(*connection,
                     "SELECT COUNT(*) FROM PATIENT WHERE DATEOFBIRTH > REGDATE OR REGDATE > :TODAY "
                     "OR DEREGDATE > :TODAY OR DEREGDATE <= REGDATE",
                     today));
  EXPECT_EQ(0, Count(*connection,
                     "SELECT COUNT(*) FROM JOURNAL J JOIN PATIENT P ON P.PATIENTID = J.PATIENTID "
                     "WHERE J.EVENTDATE < P.DATEOFBIRTH OR J.EVENTDATE < P.REGDATE OR J.EVENTDATE > :TODAY "
                     "OR J.EVENTDATE > P.DEREGDATE",
                     today));
  EXPECT_EQ(0, Count(*connection,
                     "SELECT COUNT(*) FROM MEDICATION M JOIN PATIENT P ON P.PATIENTID = M.PATIENTID "
                     "WHERE M.ISSUEDATE < P.DATEOFBIRTH OR M.ISSUEDATE < P.REGDATE OR M.ISSUEDATE > :TODAY "
                     "OR M.ISSUEDATE > P.DEREGDATE",
                     today));
  // The comparisons above do compare dates: a year before today, some events lie after "today".
  const Variant yearEarlier(TDateTime(static_cast<double>(Databases().Data.Options.Today - 365)));
  // SQLite sorts any number before any text, so a column and a parameter held in different forms
  // would compare alike for every day. This count must be above zero and the next must take in all
  // events; a mismatch of that kind fails one of the two.
  EXPECT_GT(Count(*connection, "SELECT COUNT(*) FROM JOURNAL WHERE EVENTDATE > :TODAY", yearEarlier), 0);
  EXPECT_EQ(static_cast<int64_t>(Databases().Data.Events.size()),
            Count(*connection, "SELECT COUNT(*) FROM JOURNAL WHERE EVENTDATE <= :TODAY", today));
}

TEST_P(DemoDatabaseTest, DateColumnsAreDates) {
  auto connection = Open(GetParam());
  for (const char* table : {"PATIENT", "JOURNAL", "MEDICATION"}) {
    const TFieldDefs fields = connection->DescribeTable(table);
    int dates = 0;
    for (const TFieldDef& field : fields)
      if (field.DataType == ftDate) ++dates;
    // One date column per table is enough here, although PATIENT has several dates.
    EXPECT_GE(dates, 1) << table;
  }
}

// Runs every DemoDatabaseTest case once per engine, so a new case there has to use SQL that both
// accept.
INSTANTIATE_TEST_SUITE_P(Engines, DemoDatabaseTest, ::testing::Values(TDBEngine::SQLite, TDBEngine::Firebird),
                         EngineName);

TEST(DemoDatabase, FirebirdRefusesRowsThatBreakTheForeignKeys) {
  auto connection = Open(TDBEngine::Firebird);
  // The patient does not exist, as patient IDs count up from 1 to the number of patients.
  EXPECT_THROW(connection->ExecSQL("INSERT INTO JOURNAL (EVENTID, PATIENTID, EVENTDATE, READCODE, TERMCODE) "
                                   "VALUES (999999, 999999, DATE '2020-01-01', 'H33..', '00')"),
               EDatabaseError);
  // Patient 1 does exist, so this time it is the read code that has no parent row.
  EXPECT_THROW(connection->ExecSQL("INSERT INTO JOURNAL (EVENTID, PATIENTID, EVENTDATE, READCODE, TERMCODE) "
                                   "VALUES (999999, 1, DATE '2020-01-01', 'ZZZZZ', '00')"),
               EDatabaseError);
  // Neither refused insert may leave a row behind; the file is shared with the tests that expect
  // exactly the generated rows.
  EXPECT_EQ(static_cast<int64_t>(Databases().Data.Events.size()),
            Count(*connection, "SELECT COUNT(*) FROM JOURNAL"));
}

TEST(DemoDatabase, AnExistingFileIsNeverOverwritten) {
  TTempDir folder;
  const std::string file = folder.File("taken.db");
  WriteFileBytes(file, "keep");
  TDemoOptions options = DemoOptions(TDemoSize::Small, 1);
  options.PatientCount = 2;
  // Generated outside the checks below, so an exception thrown here fails the test and is not
  // taken for a refusal to overwrite.
  const TDemoData data = GenerateDemoData(options);
  EXPECT_THROW(CreateDemoSQLiteDatabase(file, data), Exception);
  EXPECT_THROW(CreateDemoFirebirdDatabase(file, data), Exception);
  // The exceptions alone would not show that the file survived, so its bytes are compared after
  // both attempts.
  EXPECT_EQ("keep", ReadFileBytes(file));
}
