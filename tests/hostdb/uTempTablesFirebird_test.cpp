// Temporary tables on an InterBase host (embedded Firebird), and the naming
// rules, which depend only on the host's settings.

#include "tests/hostdb/TempTableCases.h"

// Sets Firebird as the host engine and checks how temporary tables and their indexes are named,
// how field definitions are split, how the reference list finds and forgets tables, and which
// names count as temporary. Numbered names draw on the sequence GEN_TTNO of the program database,
// so tests that expect a fixed number restart it first.
const TTestEngine TempTableHostEngine = TTestEngine::Firebird;

TEST_F(TempTableTest, PhysicalAndIndexNamesByHostKind) {
  struct TCase {
    int IntDBType;
    const char* TempFilesDir;
    const char* TableName;
    const char* FirstIndex;
  };
  // Kinds 1 and 4 use the bare number, and kind 6 adds .DBF, which reaches the index name unless a
  // folder is set. Kind 0 keeps the logical name.
  const TCase cases[] = {
      {1, "", "KSTT7", "AX7_0"},         {4, "", "KSTT7", "AX7_0"},
      {6, "", "KSTT7.DBF", "AX7.DBF_0"}, {6, "C:\\T\\", "\"C:\\T\\KSTT7.DBF\"", "AX7_0"},
      {0, "", "Pats", "Pats_0"},
  };
  THostDataBase& other = HostDBList(*Params).AddNew();
  for (const TCase& c : cases) {
    // Restarted at 6, the sequence next gives 7; without this in each round the numbers would
    // climb.
    DM->ExecSQL("ALTER SEQUENCE GEN_TTNO RESTART WITH 6");
    other.IntDBType = c.IntDBType;
    other.TempFilesDir = c.TempFilesDir;
    // Constructed after the host's settings are in place, since the name is read from it at once.
    TTempTable table("Pats", "id integer", Guid1, &other);
    EXPECT_EQ(c.TableName, table.TableName) << c.IntDBType << c.TempFilesDir;
    EXPECT_EQ(c.FirstIndex, table.IndexName(0)) << c.IntDBType << c.TempFilesDir;
  }
}

TEST_F(TempTableTest, AddIndexReusesAnIndexOfTheSameColumn) {
  DM->ExecSQL("ALTER SEQUENCE GEN_TTNO RESTART WITH 41");
  TTempTable table("Pats", "ID INTEGER", Guid1, &Host());
  ASSERT_EQ("KSTT42", table.TableName);
  EXPECT_EQ("CREATE INDEX AX42_0 ON KSTT42( PATID)", table.AddIndex("PatId"));
  EXPECT_EQ("CREATE INDEX AX42_1 ON KSTT42( ADDED)", table.AddIndex("added"));
  // The column matches "PatId" whatever its case, so index 0 is named again, the text says CREATED
  // and Indexes does not grow.
  EXPECT_EQ("CREATED INDEX AX42_0 ON KSTT42( PATID)", table.AddIndex("PATID"));
  EXPECT_EQ((std::vector<std::string>{"PatId", "added"}), table.Indexes);
}

TEST_F(TempTableTest, FieldEntriesAndLookups) {
  TTempTable table("Pats", " id integer,name  varchar(20) , flag", Guid1, &Host());
  // Names are upper-cased and keep one blank; "flag", with no type after it, leaves only the
  // prefix.
  EXPECT_EQ((std::vector<std::string>{"Pats.ID ", "Pats.NAME ", "Pats."}), table.Fields);
  table.SetFieldDefs("X INTEGER");
  EXPECT_EQ((std::vector<std::string>{"Pats.X "}), table.Fields);

  TTempTableRefList list;
  list.Add(&table);
  EXPECT_EQ(&table, list.FindByName("PATS"));
  EXPECT_EQ(&table, list.FindByTableName(LowerCase(table.TableName)));
  EXPECT_EQ(table.TableName, list.GetTableName("pats"));
  // A name not in the list comes back unchanged.
  EXPECT_EQ("Other", list.GetTableName("Other"));
  EXPECT_EQ(table.TableName, list.GetFullTableName("Pats"));
  list.Remove(std::string("PATS")); // exact names only
  EXPECT_EQ(1, list.GetCount());
  list.Remove(std::string("Pats"));
  EXPECT_EQ(0, list.GetCount());
  try {
    list.GetItem(0);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("List index out of bounds (0)", e.Message());
  }
  // A table listed twice is forgotten everywhere at once.
  list.Add(&table);
  list.Add(&table);
  // Removing by pointer drops both entries, and the table itself lives on with statement number
  // -1.
  list.Remove(&table);
  EXPECT_EQ(0, list.GetCount());
  EXPECT_EQ(-1, table.GetStatementNo());
}

TEST(TempTableName, OnlyKSTTFollowedByDigitsIsOurs) {
  // Case and trailing blanks do not matter, but at least one digit must follow and nothing else
  // may, so even KSTT1.DBF is not matched.
  const std::pair<const char*, bool> cases[] = {{"KSTT1", true},     {"kstt42  ", true}, {"KSTT", false},
                                                {"KSTTYPES", false}, {"KSTT12A", false}, {"XKSTT1", false},
                                                {"KSTT1.DBF", false}};
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(expected, IsTempTableName(name)) << name;
}
