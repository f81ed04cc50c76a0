#pragma once
// Users of the host clinical system with the rights the program database
// keeps for them, and the list of the host's active users.
//
// A right is read as an integer flag: 1 granted, 0 refused, -1 no row for the
// user. Callers enable a command on exactly 1, hide it on exactly 0 and show
// it disabled on -1. A host administrator holds every right except altering
// metadata, which is read from the administrator's own rows like anyone's.

#include <memory>
#include <string>
#include <vector>

#include "foundation/ksSysUtils.h"
#include "hostdb/uPermissions.h"

class TSQLUser : public TObject {
public:
  TSQLUser();
  ~TSQLUser() override;
  TSQLUser(const TSQLUser&) = delete;
  TSQLUser& operator=(const TSQLUser&) = delete;

  // -1 for the built-in administrator, 0 for the user of a session without host.
  int UserID = 0;
  std::string Title;
  std::string Forenames;
  std::string Surname;
  // Set for the built-in administrator only.
  std::string Login;
  // The user's job title on the host.
  std::string UserFunction;
  bool IsAdministrator = false;
  // Shared with the jobs that read or store them (they hold a copy of the pointer).
  std::shared_ptr<TPermissions> Permissions;

  // Names, id and administrator flag cleared; Login and UserFunction kept.
  void Clear();
  void SetUser(int userID, const std::string& title, const std::string& forenames, const std::string& surname,
               const std::string& login);
  // Title + " " + Forenames + " " + Surname.
  std::string GetFullName() const;

  int CanUseSystem() const;
  int CanDesign() const;
  int CanSetCategories() const;
  int AutoAllowCategories() const;
  int CanEditDataDictionary() const;
  int CanEditRepositories() const;
  int CanImportRepositories() const;
  // The stored flag, for administrators too.
  int CanAlterMetadata() const;
  // An administrator may; otherwise the stored flag of the category decides,
  // and without one whether new categories are allowed automatically.
  bool CanAccessCategory(int categoryID) const;

private:
  int Right(int permissionID) const;
};

class TSQLUserList : public TObject {
public:
  TSQLUserList() = default;
  ~TSQLUserList() override;

  // Set by whoever filled the list.
  bool Loaded = false;

  void Add(std::unique_ptr<TSQLUser> user);
  TSQLUser& AddNew();
  // Frees all, last first.
  void Clear();
  TSQLUser* Last() const { return FItems.empty() ? nullptr : FItems.back().get(); }
  TSQLUser& GetItem(int index) const { return *FItems.at(static_cast<std::size_t>(index)); }
  int GetCount() const { return static_cast<int>(FItems.size()); }

  // The function of the last user in the list with that id; empty when none.
  void GetUserFunction(int userID, std::string& text) const;
  // By user function, then surname, then forenames, each ignoring case.
  void Sort();

private:
  std::vector<std::unique_ptr<TSQLUser>> FItems;
};
