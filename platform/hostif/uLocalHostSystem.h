#pragma once
// The local host system: a working host whose users, organisation and saved
// searches with their hit lists live in the tables of uLocalHostDatabase. The
// database file is named by [Interface] Database of the host-system INI and
// opened on first use; [Interface] TermCodeFieldName names the term-code
// field of the host's tables ("Unknown" when not set). It takes no external
// data requests.

#include "platform/hostif/uHostSystemInterface.h"
#include "platform/hostif/uLocalHostDatabase.h"

#include <memory>
#include <string>
#include <vector>

// What the local host's objects share: the database and who is logged in.
// Searches handed out keep it alive after the host object has gone.
struct TLocalHostState {
  std::string IniFileName;
  std::unique_ptr<TLocalHostDatabase> Database;
  int LoggedUserID = 0; // 0 while nobody is logged in

  TLocalHostDatabase& GetDatabase();
  // The logged-in user's id; raises "Not logged in to the host system".
  int RequireLoggedUser() const;
};

class TLocalHostSearchList : public THostSearchList {
public:
  explicit TLocalHostSearchList(std::shared_ptr<TLocalHostState> state) : FState(std::move(state)) {}

  void SQLReadAll() override;
  int Count() override { return static_cast<int>(FItems.size()); }
  std::shared_ptr<THostSearch> Item(int index) override;
  bool AddExternalSearch(const std::string& name) override;

private:
  std::shared_ptr<TLocalHostState> FState;
  std::vector<std::shared_ptr<THostSearch>> FItems;
};

class TLocalHostSystem : public THostSystemInterface {
public:
  explicit TLocalHostSystem(const std::string& hostIniFileName);

  void InitLogging(const std::string& errorLogFile, const std::string& applicationLogFile,
                   const std::string& sqlLogFile, int maxSize, int customerID) override;
  void SetInifileName(const std::string& fileName) override;

  bool Login(const std::string& dataName, const std::string& loginName, const std::string& password) override;
  THostLoginRefusal LoginRefusal() override { return FLoginRefusal; }
  THostLoggedUser LoggedUser() override;
  void Logout() override;

  std::string DBVersion() override;
  THostOrganisation Organisation() override;
  std::string LicenseString() override;
  std::vector<THostActiveUser> ActiveUsers() override;
  std::string UserNameFromID(const Variant& userID) override;
  std::string TermCodeFieldName() override;

  bool SupportsHitLists() override { return true; }
  THostSearchList& SearchList() override { return FSearchList; }

  int ExternalDataInit(const std::string& requestXML) override;
  int ExternalDataStatus(int handle, std::string& message) override;
  void ExternalDataCancel(int handle) override;

private:
  std::shared_ptr<TLocalHostState> FState;
  TLocalHostSearchList FSearchList;
  THostLoginRefusal FLoginRefusal = THostLoginRefusal::Unknown;
};
