// Table categories read from an embedded Firebird program database, with the
// workstation's selection in "Tablecats.ini" of the configuration folder.

#include <filesystem>

#include "foundation/ksAppPaths.h"
#include "foundation/ksIniFiles.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uTableCats.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"

// Checks that table categories load in name order, that their selection survives from one list to
// the next, that a relation finds its category and that a failed read is reported. Each test
// starts from its own copy of the program database with three categories, which load as Admin,
// Clinical, Clinical at indexes 0 to 2. The selection travels through the INI file, written when a
// list is destroyed and read by the next LoadFromDB.
class TableCatsTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    // Must precede the inserts; a fatal failure in SetUp also keeps the test body from running.
    ASSERT_TRUE(ConnectProgramDBCopy(DM->ProgramDatabase(), Tmp));
    DM->ExecSQL("INSERT INTO KSTABLECATEGORIES VALUES(1, 'Clinical  ', 3)");
    DM->ExecSQL("INSERT INTO KSTABLECATEGORIES VALUES(2, 'Admin', 1)");
    DM->ExecSQL("INSERT INTO KSTABLECATEGORIES VALUES(3, 'Clinical', 4)");
  }
};

TEST_F(TableCatsTest, LoadsInNameOrderAllSelectedWithoutTheFile) {
  TTableCatList list;
  list.LoadFromDB();
  ASSERT_EQ(3, list.GetCount());
  EXPECT_EQ("Admin", list.GetItem(0)->CategoryName);
  EXPECT_EQ(1, list.GetItem(0)->ImageIndex);
  EXPECT_EQ("Clinical", list.GetItem(1)->CategoryName);
  for (TTableCat& category : list)
    EXPECT_TRUE(category.Selected) << category.CategoryName;
  // A missing selection file is no error.
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(TableCatsTest, SelectionIsKeptPerNameInTheConfigurationFolder) {
  const std::string workingFolder = std::filesystem::current_path().string();
  {
    TTableCatList list;
    list.LoadFromDB();
    list.GetItem(0)->Selected = false; // Admin
    // Index 1 stays selected here, yet loads unselected below, because one section holds one value
    // for both.
    list.GetItem(2)->Selected = false; // one of the two named Clinical
    // Freeing the list saves the selection.
  }
  EXPECT_EQ(workingFolder, std::filesystem::current_path().string());
  const std::string file = (Tmp.Path() / "config" / "Tablecats.ini").string();
  ASSERT_EQ(file, TTableCatList::SelectionFileName());
  TIniFile ini(file);
  // The default is true, so false can only come from the file.
  EXPECT_FALSE(ini.ReadBool("Admin", "Selected", true));

  TTableCatList list;
  list.LoadFromDB();
  EXPECT_FALSE(list.GetItem(0)->Selected);
  // Both categories named Clinical read the one section.
  EXPECT_FALSE(list.GetItem(1)->Selected);
  EXPECT_FALSE(list.GetItem(2)->Selected);
}

TEST_F(TableCatsTest, FindForRelationLooksANegativeIdUpOnce) {
  DM->ExecSQL("INSERT INTO KSTABLES VALUES('PATIENTS', NULL, 2)");
  TTableCatList& list = DM->GetTableCategories();
  EXPECT_EQ(&list, &DM->GetTableCategories());
  TVexaTable relation(nullptr);
  relation.TableName = "PATIENTS";
  // A negative id makes FindForRelation read KSTABLES by table name and store the id it finds,
  // here 2, in the relation.
  relation.CategoryID = -1;
  TTableCat* category = list.FindForRelation(relation);
  ASSERT_NE(nullptr, category);
  EXPECT_EQ("Admin", category->CategoryName);
  EXPECT_EQ(2, relation.CategoryID);
  // A second read would now give category 1, Clinical; getting Admin again shows that the stored
  // id is used.
  DM->ExecSQL("UPDATE KSTABLES SET CATEGORYID = 1");
  EXPECT_EQ(category, list.FindForRelation(relation));
  EXPECT_EQ("Admin", relation.GetCategoryName());

  // An unknown id that is not negative is not looked up again, though KSTABLES has a valid one.
  relation.CategoryID = 99;
  EXPECT_EQ(nullptr, list.FindForRelation(relation));
  EXPECT_EQ("", relation.GetCategoryName());
}

TEST_F(TableCatsTest, ReadErrorIsReportedWithCode6) {
  DM->ExecSQL("DROP TABLE KSTABLECATEGORIES");
  TTableCatList list;
  // The failed read does not throw: the list stays empty and the sink gets one entry.
  list.LoadFromDB();
  EXPECT_EQ(0, list.GetCount());
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(ecTableCategories, Sink->Entries[0].Code);
}
