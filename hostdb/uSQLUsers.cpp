/*
 * Holds users with their permission flags and answers what each may do. Most rights go through one
 * look-up that lets administrators pass, while category access adds a fallback for categories
 * without a flag. The list owns its users, and its order matters, because look-ups by ID run from
 * the end.
 */
#include "hostdb/uSQLUsers.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// TSQLUser

TSQLUser::TSQLUser() : Permissions(std::make_unique<TPermissions>()) {
  Clear();
}

TSQLUser::~TSQLUser() = default;

void TSQLUser::Clear() {
  Title.clear();
  Forenames.clear();
  Surname.clear();
  UserID = 0;
  IsAdministrator = false;
}

void TSQLUser::SetUser(int userID, const std::string& title, const std::string& forenames,
                       const std::string& surname, const std::string& login) {
  UserID = userID;
  Title = title;
  Forenames = forenames;
  Surname = surname;
  Login = login;
}

std::string TSQLUser::GetFullName() const {
  return Title + " " + Forenames + " " + Surname;
}

// Gives the raw flag, which can be -1 as well as 0 or 1, so callers compare with 1 rather than
// test for non-zero.
int TSQLUser::Right(int permissionID) const {
  return IsAdministrator ? 1 : Permissions->GetFlag(permissionID);
}

int TSQLUser::CanUseSystem() const {
  return Right(permUseSystem);
}

int TSQLUser::CanDesign() const {
  return Right(permDesign);
}

int TSQLUser::CanSetCategories() const {
  return Right(permSetCategories);
}

int TSQLUser::AutoAllowCategories() const {
  return Right(permAutoAllow);
}

int TSQLUser::CanEditDataDictionary() const {
  return Right(permEditDataDictionary);
}

int TSQLUser::CanEditRepositories() const {
  return Right(permEditRepositories);
}

int TSQLUser::CanImportRepositories() const {
  return Right(permImportRepositories);
}

// Bypasses Right, so being an administrator does not grant this by itself.
int TSQLUser::CanAlterMetadata() const {
  return Permissions->GetFlag(permAlterMetadata);
}

bool TSQLUser::CanAccessCategory(int categoryID) const {
  if (IsAdministrator) return true;
  const int flag = Permissions->GetFlag(categoryID);
  // An explicit flag decides first: 0 refuses even when AutoAllowCategories gives 1. Only -1 falls
  // through to that default.
  if (flag != -1) return flag == 1;
  return AutoAllowCategories() == 1;
}

// ---------------------------------------------------------------------------
// TSQLUserList

TSQLUserList::~TSQLUserList() {
  Clear();
}

void TSQLUserList::Add(std::unique_ptr<TSQLUser> user) {
  FItems.push_back(std::move(user));
}

TSQLUser& TSQLUserList::AddNew() {
  FItems.push_back(std::make_unique<TSQLUser>());
  return *FItems.back();
}

void TSQLUserList::Clear() {
  while (!FItems.empty())
    FItems.pop_back();
}

void TSQLUserList::GetUserFunction(int userID, std::string& text) const {
  text.clear();
  // When two entries share an ID, the later one wins; without a match the text stays empty.
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if ((*it)->UserID == userID) {
      text = (*it)->UserFunction;
      return;
    }
}

void TSQLUserList::Sort() {
  // Equal entries keep their order, but sorting can change which of two duplicate IDs
  // GetUserFunction finds.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const std::unique_ptr<TSQLUser>& a, const std::unique_ptr<TSQLUser>& b) {
                     if (int c = CompareText(a->UserFunction, b->UserFunction)) return c < 0;
                     if (int c = CompareText(a->Surname, b->Surname)) return c < 0;
                     return CompareText(a->Forenames, b->Forenames) < 0;
                   });
}
