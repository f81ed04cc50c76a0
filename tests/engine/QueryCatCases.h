/*
 * Checks how query categories are stored in KSSQLCATEGORIES and read back as trees, filtered by
 * the current user's permissions. The fixture signs in user 23 on a fake host system and connects
 * the store; tests then write rows through Store, set access through Allow and load them into a
 * TVexaQueryCatList. Results are compared both on the loaded objects and by direct SQL, so a wrong
 * row cannot hide behind a correct object. Failures are reported to Sink, which is why tests that
 * expect none end by checking that it is empty.
 */
#pragma once
// Query categories on a program database, shared by the engine programs: each
// defines ConnectCategoryStore for its engine.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "engine/uEngineStart.h"
#include "engine/uQueryCats.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLUsers.h"
#include "platform/hostif/uFakeHostSystem.h"
#include "tests/hostdb/DataModuleTestSupport.h"

// Points the program database at a fresh database of the engine holding the
// program's tables, and connects it.
void ConnectCategoryStore(THostDataBase& database, const TTempDir& folder);

// User 23 ties the fixture together: the fake host's user, the current user and the permissions
// added by Allow must carry the same id.
class QueryCatTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked before the
    // rest of the setup goes on.
    if (IsSkipped()) return;
    // The right side of the next assignment runs while Hooks still holds the old token, so the old
    // hooks are taken out first to keep the two sets from overlapping.
    Hooks.Remove();
    Hooks = InstallEngineHooks(*Params, *DM);
    Params->ApplicationVersion = "3.2.1.7";
    Params->SQLScriptPath = (Tmp.Path() / "sql").string();
    std::filesystem::create_directories(Params->SQLScriptPath);
    auto host = std::make_unique<TFakeHostSystem>();
    TFakeHostUser user;
    user.Title = "Mr";
    user.Forenames = "Bob";
    user.Surname = "Jones";
    user.UserID = 23;
    host->Script->Users.push_back(user);
    Params->Slots.Set<THostSystemInterface>(std::move(host));
    CurrentUser(*Params).SetUser(23, "Mr", "Bob", "Jones", "");
    ConnectCategoryStore(DM->ProgramDatabase(), Tmp);
    // A fatal failure in SetUp keeps the test body from running, so no test works on an
    // unconnected store.
    ASSERT_TRUE(DM->Connected());
  }

  // A stored category; the test fails when it cannot be saved.
  int Store(const std::string& name, int parentID, int imageIndex = 0) {
    TVexaQueryCat category;
    category.SetNameAndImage(name, imageIndex);
    category.ParentCategoryID = parentID;
    // EXPECT is used because ASSERT cannot return from a function with a result. The sink is
    // tested for entries first, since back() on an empty list is undefined.
    EXPECT_TRUE(category.SaveToDB()) << (Sink->Entries.empty() ? "" : Sink->Entries.back().Message);
    return category.CategoryID;
  }
  // Flag 1 allows and 0 refuses; a category with no entry here is a third case, unflagged, which
  // depends on permAutoAllow. That constant can be passed in place of a category id.
  void Allow(int categoryID, int flag) {
    TPermission& permission = CurrentUser(*Params).Permissions->AddNew();
    permission.ObjectID = categoryID;
    permission.UserID = 23;
    permission.Flag = flag;
  }
  std::vector<std::string> Names(const TVexaQueryCatList& list) {
    std::vector<std::string> names;
    for (const TVexaQueryCat& category : list)
      names.push_back(category.CategoryName);
    return names;
  }
  int64_t Count(const std::string& sql) { return DM->GetIntegerFromSQL(sql); }
  // NULL and an empty value both come back as "", and surrounding blanks are trimmed, so padding
  // does not affect a comparison.
  std::string Text(const std::string& sql) {
    Variant value;
    DM->GetValueFromSQL(sql, value);
    return value.IsNull() || value.IsEmpty() ? std::string() : Trim(value.AsString());
  }
};

// Only top-level categories are checked: a refused or unflagged one hides its
// whole tree, and a sub-category without a flag still shows under an allowed
// parent.
TEST_F(QueryCatTest, TopLevelAccessHidesTheCategoryAndItsTree) {
  const int open = Store("Open", 0, 3);
  const int sub = Store("Sub", open);
  const int closed = Store("Closed", 0);
  const int inner = Store("Inner", closed);
  Store("Deeper", inner);
  Store("Unflagged", 0);
  Allow(open, 1);
  Allow(closed, 0);

  TVexaQueryCatList list;
  // Loaded with true, the list holds top-level categories with the others nested below them; the
  // later load with false puts each category at this level as well.
  list.LoadFromDB(true);
  EXPECT_EQ(std::vector<std::string>{"Open"}, Names(list));
  ASSERT_EQ(1, list.GetItem(0)->GetSubCategoryCount());
  EXPECT_EQ(3, list.GetItem(0)->ImageIndex);
  EXPECT_EQ("Sub", list.GetItem(0)->GetSubCategories().GetItem(0)->CategoryName);
  EXPECT_EQ(open, list.GetItem(0)->GetSubCategories().GetItem(0)->ParentCategoryID);
  EXPECT_EQ(nullptr, list.FindByID(closed));
  EXPECT_EQ(nullptr, list.FindByID(inner));
  // NameByID looks down the tree and gives "" for an id it does not find, whereas IDByName stays
  // on one level and gives 0.
  EXPECT_EQ("Sub", list.NameByID(sub));
  EXPECT_EQ("", list.NameByID(inner));
  EXPECT_EQ(open, list.IDByName("Open"));
  EXPECT_EQ(0, list.IDByName("Sub")); // this level only

  // With automatic access, the unflagged one shows; the refused one never does.
  Allow(permAutoAllow, 1);
  // A second load replaces the contents: two names are expected, not the earlier "Open" plus two
  // more.
  list.LoadFromDB(true);
  EXPECT_EQ((std::vector<std::string>{"Open", "Unflagged"}), Names(list));

  // An administrator sees every category, each entry with its own tree.
  CurrentUser(*Params).IsAdministrator = true;
  list.LoadFromDB(false);
  EXPECT_EQ((std::vector<std::string>{"Closed", "Deeper", "Inner", "Open", "Sub", "Unflagged"}), Names(list));
  ASSERT_NE(nullptr, list.FindByID(inner));
  // Inner is an entry of its own and also part of Closed's tree, so Deeper is reached both from
  // Inner and by going two levels down from item 0.
  EXPECT_EQ(1, list.FindByID(inner)->GetSubCategoryCount());
  EXPECT_EQ("Deeper",
            list.GetItem(0)->GetSubCategories().GetItem(0)->GetSubCategories().GetItem(0)->CategoryName);
  list.DeleteByName("Deeper");
  EXPECT_EQ(5, list.GetCount());
  EXPECT_TRUE(Sink->Entries.empty());
}

// A new row takes the key the database generated, so an update of the second
// of two categories of one name changes that row only.
TEST_F(QueryCatTest, InsertTakesTheGeneratedKeyWhenNamesRepeat) {
  // The apostrophe would end an SQL string literal early if the name were put into the statement
  // unescaped.
  const int first = Store("Audit's", 0, 1);
  TVexaQueryCat second;
  second.SetNameAndImage("Audit's", 2);
  ASSERT_TRUE(second.SaveToDB());
  EXPECT_NE(0, second.CategoryID);
  EXPECT_NE(first, second.CategoryID);
  EXPECT_EQ(second.CategoryID, Count("SELECT MAX(CATEGORYID) FROM KSSQLCATEGORIES"));

  // The object now has a nonzero CategoryID, so this save updates its row instead of inserting
  // another. The first row must keep its name, parent 0 and image 1, while the second gets
  // "Renamed", the first's id and image 4.
  second.SetNameAndImage("Renamed", 4);
  second.ParentCategoryID = first;
  const int id = second.CategoryID;
  ASSERT_TRUE(second.SaveToDB());
  EXPECT_EQ(id, second.CategoryID);
  EXPECT_EQ("Audit's",
            Text("SELECT CATEGORYNAME FROM KSSQLCATEGORIES WHERE CATEGORYID = " + IntToStr(first)));
  EXPECT_EQ(0, Count("SELECT PARENTCATEGORYID FROM KSSQLCATEGORIES WHERE CATEGORYID = " + IntToStr(first)));
  EXPECT_EQ(1, Count("SELECT IMAGEINDEX FROM KSSQLCATEGORIES WHERE CATEGORYID = " + IntToStr(first)));
  EXPECT_EQ("Renamed", Text("SELECT CATEGORYNAME FROM KSSQLCATEGORIES WHERE CATEGORYID = " + IntToStr(id)));
  EXPECT_EQ(first, Count("SELECT PARENTCATEGORYID FROM KSSQLCATEGORIES WHERE CATEGORYID = " + IntToStr(id)));
  EXPECT_EQ(4, Count("SELECT IMAGEINDEX FROM KSSQLCATEGORIES WHERE CATEGORYID = " + IntToStr(id)));

  second.DeleteFromDB();
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLCATEGORIES"));
  EXPECT_EQ(first, Count("SELECT CATEGORYID FROM KSSQLCATEGORIES"));
  EXPECT_TRUE(Sink->Entries.empty());
}

// Rows that are their own ancestors (one its own parent, two each other's)
// load once along each path instead of without end.
TEST_F(QueryCatTest, ACycleInTheTableLoads) {
  CurrentUser(*Params).IsAdministrator = true;
  TVexaQueryCat self;
  self.SetNameAndImage("Self", 0);
  ASSERT_TRUE(self.SaveToDB());
  // A row's key is known only after its insert, so a self-reference takes a second save. D and E
  // need the same detour: E is stored under D, then D is updated to sit under E.
  self.ParentCategoryID = self.CategoryID;
  ASSERT_TRUE(self.SaveToDB());
  TVexaQueryCat d;
  d.SetNameAndImage("D", 0);
  ASSERT_TRUE(d.SaveToDB());
  const int e = Store("E", d.CategoryID);
  d.ParentCategoryID = e;
  ASSERT_TRUE(d.SaveToDB());

  TVexaQueryCatList list;
  list.LoadFromDB(false);
  ASSERT_EQ((std::vector<std::string>{"D", "E", "Self"}), Names(list));
  EXPECT_EQ(0, list.GetItem(2)->GetSubCategoryCount());
  // Each path stops before repeating a category: D holds E and E holds nothing there, while the
  // entry E holds D.
  ASSERT_EQ(1, list.GetItem(0)->GetSubCategoryCount());
  EXPECT_EQ("E", list.GetItem(0)->GetSubCategories().GetItem(0)->CategoryName);
  EXPECT_EQ(0, list.GetItem(0)->GetSubCategories().GetItem(0)->GetSubCategoryCount());
  ASSERT_EQ(1, list.GetItem(1)->GetSubCategoryCount());
  EXPECT_EQ("D", list.GetItem(1)->GetSubCategories().GetItem(0)->CategoryName);
  EXPECT_TRUE(Sink->Entries.empty());
}

// With the table dropped, each call in the list must report exactly one error with its own code.
// The made-up id 7 sends the save of "stored" down the update path, while a new category with id 0
// takes the insert path.
TEST_F(QueryCatTest, ErrorsAreReportedWithTheirCodes) {
  TVexaQueryCat stored;
  stored.CategoryID = 7;
  DM->ExecSQL("DROP TABLE KSSQLCATEGORIES");
  const struct {
    const char* Name;
    std::function<void()> Call;
    int Code;
  } cases[] = {
      {"list load", [] { TVexaQueryCatList().LoadFromDB(true); }, 1},
      {"insert", [] { TVexaQueryCat().SaveToDB(); }, 1},
      {"update", [&] { stored.SaveToDB(); }, 1},
      {"sub-categories", [&] { stored.LoadSubCategories(); }, 10},
      {"by name", [] { TVexaQueryCat().LoadByName("Any"); }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Cleared for each case, so the count of one belongs to this call and a failure reported twice
    // would show.
    Sink->Entries.clear();
    c.Call();
    ASSERT_EQ(1u, Sink->Entries.size());
    EXPECT_EQ(c.Code, Sink->Entries[0].Code);
    EXPECT_FALSE(Sink->Entries[0].Message.empty());
  }
  TVexaQueryCat fresh;
  fresh.SetNameAndImage("Kept", 2);
  EXPECT_FALSE(fresh.SaveToDB());
  // A failed insert leaves the id at 0, so the object still counts as new and keeps its name.
  EXPECT_EQ(0, fresh.CategoryID);
  EXPECT_EQ("Kept", fresh.CategoryName);
  // Unlike the calls above, a failed delete comes out as an exception, so its callers have to
  // handle one.
  EXPECT_THROW(stored.DeleteFromDB(), std::exception);
}

// A category read by name carries its queries' headers; its XML lists them.
TEST_F(QueryCatTest, LoadByNameAndTheCategoryXML) {
  const int reports = Store("Reports", 0);
  Store("Other", 0);
  // Beta is saved before Alpha, so the expected order of Alpha, Beta must come from the load and
  // not from the inserts.
  for (const char* name : {"Beta", "Alpha"}) {
    TVexaQuery query;
    query.SetSQLName(name);
    query.SetDescription(std::string("About ") + name);
    query.CategoryID = reports;
    query.GetStatements().AddNew().SetSQL("SELECT 1 FROM RDB$DATABASE");
    ASSERT_TRUE(query.Save());
  }

  TVexaQueryCat category;
  category.LoadByName("Reports");
  EXPECT_EQ(reports, category.CategoryID);
  EXPECT_EQ(2, category.GetStoredQueryCount());
  ASSERT_EQ(2, category.GetQueries().GetCount());
  EXPECT_EQ("Alpha", category.GetQueries().GetItem(0)->GetSQLName());
  EXPECT_EQ("About Alpha", category.GetQueries().GetItem(0)->GetDescription());

  pugi::xml_document document;
  // pugixml leaves the XML declaration out by default; without the extra flag, first_child would
  // be the root element and have no version attribute.
  ASSERT_TRUE(
      document.load_string(category.BuildXML().c_str(), pugi::parse_default | pugi::parse_declaration));
  EXPECT_STREQ("1.0", document.first_child().attribute("version").value());
  pugi::xml_node root = document.child("ReportCategory");
  EXPECT_STREQ("Reports", root.attribute("CategoryName").value());
  EXPECT_STREQ("2", root.attribute("QueryCount").value());
  std::vector<std::string> names;
  for (pugi::xml_node query : root.children("Query")) {
    names.push_back(query.attribute("SQLName").value());
    // In pugixml, empty() on an attribute means that it is missing, not that its text is blank.
    // RunDate is therefore required even though these queries have not run.
    EXPECT_FALSE(query.attribute("RunDate").empty());
    EXPECT_TRUE(query.child("Statements").empty());
  }
  EXPECT_EQ((std::vector<std::string>{"Alpha", "Beta"}), names);

  // The query list of the tree: found and removed by SQLID.
  TVexaQueryCatList list;
  TVexaQueryCat& top = list.AddNew();
  // The queries hang one level below the top, so FindQuery and DeleteQuery have to descend to
  // reach them.
  TVexaQueryCat& below = top.GetSubCategories().AddNew();
  below.LoadQueries();
  EXPECT_EQ(0, below.GetQueries().GetCount()); // id 0 holds none
  below.CategoryID = reports;
  below.LoadQueries();
  ASSERT_EQ(2, below.GetQueries().GetCount());
  const int sqlID = below.GetQueries().GetItem(1)->SQLID;
  // The pointers are compared, so FindQuery must return the category's own item and not a copy.
  EXPECT_EQ(below.GetQueries().GetItem(1), list.FindQuery(sqlID));
  EXPECT_EQ(nullptr, list.FindQuery(sqlID + 1000));
  EXPECT_TRUE(list.DeleteQuery(sqlID));
  EXPECT_FALSE(list.DeleteQuery(sqlID));
  EXPECT_EQ(nullptr, list.FindQuery(sqlID));
  EXPECT_EQ(1, below.GetQueries().GetCount());

  TVexaQueryCat missing;
  // An unknown name is no error: the category stays at id 0 without queries and nothing is
  // reported, whereas a read that fails reports code 5.
  missing.LoadByName("Nothing");
  EXPECT_EQ(0, missing.CategoryID);
  EXPECT_EQ(0, missing.GetQueries().GetCount());
  EXPECT_TRUE(Sink->Entries.empty());
}
