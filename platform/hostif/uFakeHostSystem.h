#pragma once
// A host system for tests. The test sets its users, answers and failures
// through Script and reads back what was asked of it: every member called
// (by its name, in order), the last login's arguments, the external-data
// requests and cancellations. A member named in Script->Failures raises
// Exception with the text given there instead of answering.

#include "platform/hostif/uHostSystemInterface.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct TFakeHostUser {
  std::string LoginName; // matched ignoring case
  std::string Password;  // matched exactly
  bool IsAdministrator = false;
  std::string Title;
  std::string Forenames;
  std::string Surname;
  std::string UserFunction;
  int UserID = 0;
  bool Active = true;
};

struct TFakeHostScript;

class TFakeHostSearch : public THostSearch {
public:
  TFakeHostSearch(std::weak_ptr<TFakeHostScript> script, std::string name)
      : FScript(std::move(script)), Name(std::move(name)) {}

  std::string SearchName() override;
  bool ClearHitlist() override;
  Variant DateRan() override;
  int NoOfHits() override;
  bool ApplyLock(std::string& text) override;
  bool UnLock() override;
  void Populate(const Variant& ids) override;

private:
  std::weak_ptr<TFakeHostScript> FScript;

public:
  std::string Name;
  Variant DateRanValue = Null();
  std::vector<int> Hits;
  // The argument of the last Populate, as given.
  Variant PopulatedWith;
  bool Locked = false;
  // When set, ApplyLock refuses with LockReason.
  bool RefuseLock = false;
  std::string LockReason;
};

// Made only by TFakeHostSystem, which shares it with its search list and searches.
struct TFakeHostScript : std::enable_shared_from_this<TFakeHostScript> {
  std::vector<TFakeHostUser> Users;
  std::string DBVersionText = "1.0";
  THostOrganisation OrganisationValue;
  std::string LicenseText;
  std::string TermCodeField;
  bool HitLists = true;
  // The host's searches; SQLReadAll lists them.
  std::vector<std::shared_ptr<TFakeHostSearch>> Searches;
  // AddExternalSearch answers false (the host refuses the name).
  bool RefuseNewSearches = false;

  // External data: ExternalDataStatus answers these in turn, repeating the
  // last; with none it answers 1 (finished). ExternalMessage goes with them.
  std::vector<int> ExternalStatuses;
  std::string ExternalMessage;
  int NextHandle = 1;

  // Member name -> message of the Exception it raises.
  std::map<std::string, std::string> Failures;

  // Records.
  std::vector<std::string> Calls;
  std::string LoginDataName;
  std::string LoginName;
  std::string LoginPassword;
  std::string IniFileName;
  std::vector<std::string> ExternalRequests;
  std::vector<int> CancelledHandles;
  int LoggedIndex = -1; // the logged-in entry of Users
  std::size_t StatusCalls = 0;

  void Fail(const std::string& member, const std::string& message) { Failures[member] = message; }
  // Records the call and raises its scripted failure.
  void Call(const std::string& member);
  // Adds a search to the host's searches.
  std::shared_ptr<TFakeHostSearch> AddSearch(const std::string& name);
};

class TFakeHostSearchList : public THostSearchList {
public:
  explicit TFakeHostSearchList(std::shared_ptr<TFakeHostScript> script) : FScript(std::move(script)) {}

  void SQLReadAll() override;
  int Count() override;
  std::shared_ptr<THostSearch> Item(int index) override;
  bool AddExternalSearch(const std::string& name) override;

private:
  std::shared_ptr<TFakeHostScript> FScript;
  std::vector<std::shared_ptr<TFakeHostSearch>> FItems;
};

class TFakeHostSystem : public THostSystemInterface {
public:
  TFakeHostSystem();

  std::shared_ptr<TFakeHostScript> Script;

  void InitLogging(const std::string& errorLogFile, const std::string& applicationLogFile,
                   const std::string& sqlLogFile, int maxSize, int customerID) override;
  void SetInifileName(const std::string& fileName) override;

  bool Login(const std::string& dataName, const std::string& loginName, const std::string& password) override;
  THostLoggedUser LoggedUser() override;
  void Logout() override;

  std::string DBVersion() override;
  THostOrganisation Organisation() override;
  std::string LicenseString() override;
  std::vector<THostActiveUser> ActiveUsers() override;
  std::string UserNameFromID(const Variant& userID) override;
  std::string TermCodeFieldName() override;

  bool SupportsHitLists() override;
  THostSearchList& SearchList() override;

  int ExternalDataInit(const std::string& requestXML) override;
  int ExternalDataStatus(int handle, std::string& message) override;
  void ExternalDataCancel(int handle) override;

private:
  TFakeHostSearchList FSearchList;
};
