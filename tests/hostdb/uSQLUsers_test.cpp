// Rights of users as the permission rows give them, and the user list.

#include "hostdb/uSQLUsers.h"

#include <gtest/gtest.h>

namespace {

// Checks the rights a user draws from permission rows and the administrator flag, access to
// categories, the user's names, and the order and lookup of the user list. Give stores a row, and
// RightsOf and AsList gather the eight rights into one vector, so a case compares in a single
// assertion. A right reads 1 when allowed, 0 when denied and -1 when no row says either. Rights
// and categories share the ObjectID numbers, so Give serves both; it copies UserID, which is
// therefore set first.
void Give(TSQLUser& user, int objectID, int flag) {
  TPermission& permission = user.Permissions->AddNew();
  permission.ObjectID = objectID;
  permission.UserID = user.UserID;
  permission.Flag = flag;
}

// RightsOf and AsList fill and read these by position. All are int, so a new right put in a
// different place in one of them would still compile.
struct TRights {
  int UseSystem, Design, SetCategories, AutoAllow, EditDataDictionary, EditRepositories, ImportRepositories,
      AlterMetadata;
};

TRights RightsOf(const TSQLUser& user) {
  return {user.CanUseSystem(),          user.CanDesign(),
          user.CanSetCategories(),      user.AutoAllowCategories(),
          user.CanEditDataDictionary(), user.CanEditRepositories(),
          user.CanImportRepositories(), user.CanAlterMetadata()};
}

std::vector<int> AsList(const TRights& r) {
  return {r.UseSystem,          r.Design,           r.SetCategories,      r.AutoAllow,
          r.EditDataDictionary, r.EditRepositories, r.ImportRepositories, r.AlterMetadata};
}

} // namespace

TEST(SQLUserTest, RightsOfAnAdministratorAUserWithRowsAndOneWithout) {
  TSQLUser administrator;
  administrator.IsAdministrator = true;
  TSQLUser administratorAllowedMetadata;
  administratorAllowedMetadata.IsAdministrator = true;
  // An administrator has seven rights without rows, but altering metadata stays -1 until a row
  // grants it.
  Give(administratorAllowedMetadata, permAlterMetadata, 1);

  TSQLUser withRows;
  withRows.UserID = 12;
  Give(withRows, permUseSystem, 1);
  // The flags alternate, so a method that read its neighbour's row would give the wrong value.
  Give(withRows, permDesign, 0);
  Give(withRows, permSetCategories, 1);
  Give(withRows, permAutoAllow, 0);
  Give(withRows, permEditDataDictionary, 1);
  Give(withRows, permEditRepositories, 0);
  Give(withRows, permImportRepositories, 1);
  Give(withRows, permAlterMetadata, 0);
  Give(withRows, 5, 1); // a category, not a right

  TSQLUser withoutRows;
  withoutRows.UserID = 13;

  const struct {
    const char* Name;
    // A reference, so the users have to be declared before the table and outlive it.
    const TSQLUser& User;
    std::vector<int> Expected;
  } cases[] = {
      {"administrator", administrator, {1, 1, 1, 1, 1, 1, 1, -1}},
      {"administrator allowed metadata", administratorAllowedMetadata, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"user with rows", withRows, {1, 0, 1, 0, 1, 0, 1, 0}},
      {"user without rows", withoutRows, {-1, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, AsList(RightsOf(c.User))) << c.Name;
}

TEST(SQLUserTest, CategoryAccessAStoredDenyBeatsAutoAllow) {
  TSQLUser user;
  user.UserID = 4;
  Give(user, permAutoAllow, 1);
  Give(user, 10, 0);
  Give(user, 11, 1);
  EXPECT_FALSE(user.CanAccessCategory(10));
  EXPECT_TRUE(user.CanAccessCategory(11));
  EXPECT_TRUE(user.CanAccessCategory(12)); // no row: follows auto-allow

  TSQLUser strict;
  Give(strict, permAutoAllow, 0);
  Give(strict, 11, 1);
  EXPECT_TRUE(strict.CanAccessCategory(11));
  EXPECT_FALSE(strict.CanAccessCategory(12));
  TSQLUser noRows;
  // Auto-allow is -1 here, not 0: a test for "not zero" would wrongly open the category.
  EXPECT_FALSE(noRows.CanAccessCategory(12));

  TSQLUser administrator;
  administrator.IsAdministrator = true;
  // The administrator flag wins even over a stored deny.
  Give(administrator, 10, 0);
  EXPECT_TRUE(administrator.CanAccessCategory(10));
}

TEST(SQLUserTest, NamesClearAndFlags) {
  TSQLUser user;
  user.SetUser(8, "", "Bob", "Jones", "bjones");
  user.UserFunction = "Nurse";
  user.IsAdministrator = true;
  // The empty second argument still brings its separating blank; after Clear, three empty parts
  // leave two blanks.
  EXPECT_EQ(" Bob Jones", user.GetFullName());
  user.Clear();
  EXPECT_EQ(0, user.UserID);
  EXPECT_FALSE(user.IsAdministrator);
  EXPECT_EQ("  ", user.GetFullName());
  EXPECT_EQ("bjones", user.Login);
  EXPECT_EQ("Nurse", user.UserFunction);

  TPermissions permissions;
  EXPECT_EQ(-1, permissions.GetFlag(3));
  permissions.AddNew().ObjectID = 3;
  EXPECT_EQ(0, permissions.GetFlag(3)); // a stored 0 is not "no row"
  EXPECT_EQ(nullptr, permissions.FindByObject(4));
}

TEST(SQLUserListTest, SortsByFunctionSurnameAndForenamesIgnoringCase) {
  TSQLUserList list;
  EXPECT_FALSE(list.Loaded);
  const struct {
    int ID;
    const char* Function;
    const char* Surname;
    const char* Forenames;
  } users[] = {
      {1, "nurse", "Jones", "bob"}, {2, "GP", "smith", "Ann"},  {3, "Nurse", "jones", "Alice"},
      {4, "gp", "Brown", "Carl"},   {5, "Admin", "Zed", "Zoe"}, {1, "Duplicate id", "Later", "One"},
  };
  for (const auto& u : users) {
    TSQLUser& user = list.AddNew();
    user.SetUser(u.ID, "", u.Forenames, u.Surname, "");
    user.UserFunction = u.Function;
  }
  std::string function;
  // Looked up before Sort, since "last" depends on list order: sorted, the nurse with id 1 comes
  // last.
  list.GetUserFunction(1, function);
  EXPECT_EQ("Duplicate id", function); // the last user with the id
  // The string still holds "Duplicate id", so this shows that an unknown id empties it.
  list.GetUserFunction(99, function);
  EXPECT_EQ("", function);

  list.Sort();
  std::vector<int> order;
  for (int i = 0; i < list.GetCount(); ++i)
    order.push_back(list.GetItem(i).UserID);
  // Admin, Duplicate id, then gp with Brown before smith, then nurse, where the equal surnames
  // leave Alice before bob.
  EXPECT_EQ((std::vector<int>{5, 1, 4, 2, 3, 1}), order);
  EXPECT_EQ(1, list.Last()->UserID);
  list.Clear();
  EXPECT_EQ(0, list.GetCount());
}
