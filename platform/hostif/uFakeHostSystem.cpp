/*
 * Plays a host system from a script held in memory. Each overridden member of the host, its search
 * list and its searches first goes through TFakeHostScript::Call, which records the name and
 * raises any scripted failure before the member reads or changes anything else. Host and search
 * list share ownership of the script, while searches refer to it weakly and raise once it is gone.
 * LoggedUser needs a successful Login before it, and the search list stays empty until SQLReadAll
 * or AddExternalSearch fills it.
 */
#include "platform/hostif/uFakeHostSystem.h"

#include "foundation/ksSysUtils.h"

namespace {

// The lock ends with this function, so the reference is good only while the host system or its
// list still owns the script. Use it at once and do not store it.
TFakeHostScript& ScriptOf(const std::weak_ptr<TFakeHostScript>& script) {
  auto held = script.lock();
  if (!held) throw Exception("The host system has been released");
  return *held;
}

} // namespace

void TFakeHostScript::Call(const std::string& member) {
  // Recorded before the failure is looked up, so a call that raises still shows in Calls. The
  // failure stays in the map and is raised again at the next call.
  Calls.push_back(member);
  auto failure = Failures.find(member);
  if (failure != Failures.end()) throw Exception(failure->second);
}

// weak_from_this works only for a script owned by a shared_ptr, as the one TFakeHostSystem makes
// is; with a script on the stack the search would get an empty reference.
std::shared_ptr<TFakeHostSearch> TFakeHostScript::AddSearch(const std::string& name) {
  // The search refers back weakly, so the script and its searches never hold each other.
  Searches.push_back(std::make_shared<TFakeHostSearch>(weak_from_this(), name));
  return Searches.back();
}

// ---------------------------------------------------------------------------
// Searches

std::string TFakeHostSearch::SearchName() {
  ScriptOf(FScript).Call("SearchName");
  return Name;
}

bool TFakeHostSearch::ClearHitlist() {
  ScriptOf(FScript).Call("ClearHitlist");
  // Only the hits go; DateRanValue and PopulatedWith keep what the last Populate left.
  Hits.clear();
  return true;
}

Variant TFakeHostSearch::DateRan() {
  ScriptOf(FScript).Call("DateRan");
  return DateRanValue;
}

int TFakeHostSearch::NoOfHits() {
  ScriptOf(FScript).Call("NoOfHits");
  return static_cast<int>(Hits.size());
}

bool TFakeHostSearch::ApplyLock(std::string& text) {
  ScriptOf(FScript).Call("ApplyLock");
  if (RefuseLock) {
    text = LockReason;
    return false;
  }
  Locked = true;
  return true;
}

bool TFakeHostSearch::UnLock() {
  ScriptOf(FScript).Call("UnLock");
  // The answer tells whether a lock was held, so a second UnLock in a row gives false.
  bool wasLocked = Locked;
  Locked = false;
  return wasLocked;
}

void TFakeHostSearch::Populate(const Variant& ids) {
  ScriptOf(FScript).Call("Populate");
  // The new hits are gathered apart and moved in at the end, so an argument that raises leaves the
  // old hits, date and PopulatedWith as they were. Null gives an empty hit list, but still sets
  // the date.
  std::vector<int> hits;
  if (VarIsArray(ids)) {
    // The bounds are asked of the array because a Variant array need not start at 0.
    for (int i = ids.ArrayLowBound(); i <= ids.ArrayHighBound(); ++i)
      hits.push_back(static_cast<int>(ids[i].AsInteger()));
  } else if (!VarIsNull(ids)) {
    throw Exception("A hit list is filled from Null or an array of patient ids");
  }
  PopulatedWith = ids;
  Hits = std::move(hits);
  DateRanValue = Now();
}

// ---------------------------------------------------------------------------
// Search list

void TFakeHostSearchList::SQLReadAll() {
  FScript->Call("SQLReadAll");
  // Copies the pointers, so the search objects are shared but the list is a snapshot: a search
  // added to the script later appears only after the next SQLReadAll.
  FItems = FScript->Searches;
}

int TFakeHostSearchList::Count() {
  FScript->Call("Count");
  return static_cast<int>(FItems.size());
}

std::shared_ptr<THostSearch> TFakeHostSearchList::Item(int index) {
  FScript->Call("Item");
  if (index < 0 || index >= static_cast<int>(FItems.size()))
    throw Exception("Search list index out of bounds (" + IntToStr(index) + ")");
  return FItems[static_cast<std::size_t>(index)];
}

bool TFakeHostSearchList::AddExternalSearch(const std::string& name) {
  FScript->Call("AddExternalSearch");
  if (FScript->RefuseNewSearches) return false;
  // The new search joins both the script and this list. The next SQLReadAll replaces FItems as a
  // whole, so it is not listed twice.
  FItems.push_back(FScript->AddSearch(name));
  return true;
}

// ---------------------------------------------------------------------------
// Host

TFakeHostSystem::TFakeHostSystem() : Script(std::make_shared<TFakeHostScript>()), FSearchList(Script) {}

void TFakeHostSystem::InitLogging(const std::string&, const std::string&, const std::string&, int, int) {
  Script->Call("InitLogging");
}

void TFakeHostSystem::SetInifileName(const std::string& fileName) {
  Script->Call("SetInifileName");
  Script->IniFileName = fileName;
}

bool TFakeHostSystem::Login(const std::string& dataName, const std::string& loginName,
                            const std::string& password) {
  Script->Call("Login");
  Script->LoginDataName = dataName;
  Script->LoginName = loginName;
  Script->LoginPassword = password;
  // Cleared before the users are tried, so a failed login also ends an earlier session.
  Script->LoggedIndex = -1;
  for (std::size_t i = 0; i < Script->Users.size(); ++i) {
    const TFakeHostUser& user = Script->Users[i];
    if (user.Active && SameText(user.LoginName, loginName) && user.Password == password) {
      Script->LoggedIndex = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

THostLoggedUser TFakeHostSystem::LoggedUser() {
  Script->Call("LoggedUser");
  // Covers -1 (no login) and also an index left past the end when Users was shortened after the
  // login.
  if (Script->LoggedIndex < 0 || Script->LoggedIndex >= static_cast<int>(Script->Users.size()))
    throw Exception("Not logged in to the host system");
  const TFakeHostUser& user = Script->Users[static_cast<std::size_t>(Script->LoggedIndex)];
  return {user.IsAdministrator, user.Forenames, user.Surname, user.Title, user.UserID};
}

void TFakeHostSystem::Logout() {
  Script->Call("Logout");
  Script->LoggedIndex = -1;
}

std::string TFakeHostSystem::DBVersion() {
  Script->Call("DBVersion");
  return Script->DBVersionText;
}

THostOrganisation TFakeHostSystem::Organisation() {
  Script->Call("Organisation");
  return Script->OrganisationValue;
}

std::string TFakeHostSystem::LicenseString() {
  Script->Call("LicenseString");
  return Script->LicenseText;
}

std::vector<THostActiveUser> TFakeHostSystem::ActiveUsers() {
  Script->Call("ActiveUsers");
  std::vector<THostActiveUser> users;
  for (const TFakeHostUser& user : Script->Users)
    if (user.Active)
      users.push_back({user.Forenames, user.Surname, user.Title, user.UserFunction, user.UserID});
  return users;
}

std::string TFakeHostSystem::UserNameFromID(const Variant& userID) {
  Script->Call("UserNameFromID");
  int64_t id = userID.AsInteger();
  // Inactive users are named too, unlike in ActiveUsers. The two trims remove the blanks left by
  // empty parts: title "Dr", no forenames and surname "B" give "Dr " then "Dr" then "Dr B".
  for (const TFakeHostUser& user : Script->Users)
    if (user.UserID == id) return Trim(Trim(user.Title + " " + user.Forenames) + " " + user.Surname);
  return "";
}

std::string TFakeHostSystem::TermCodeFieldName() {
  Script->Call("TermCodeFieldName");
  return Script->TermCodeField;
}

bool TFakeHostSystem::SupportsHitLists() {
  Script->Call("SupportsHitLists");
  return Script->HitLists;
}

THostSearchList& TFakeHostSystem::SearchList() {
  Script->Call("SearchList");
  return FSearchList;
}

int TFakeHostSystem::ExternalDataInit(const std::string& requestXML) {
  Script->Call("ExternalDataInit");
  Script->ExternalRequests.push_back(requestXML);
  // The count belongs to the script and not to a handle, so each new request restarts the statuses
  // for all handles.
  Script->StatusCalls = 0;
  return Script->NextHandle++;
}

int TFakeHostSystem::ExternalDataStatus(int, std::string& message) {
  Script->Call("ExternalDataStatus");
  const std::vector<int>& statuses = Script->ExternalStatuses;
  if (statuses.empty()) return 1;
  // With statuses {0, 0, 1} successive calls use the indexes 0, 1, 2, 2: the count goes on rising
  // while the index stops at the last entry. The list is known not to be empty here, so size() - 1
  // cannot wrap.
  std::size_t at = std::min(Script->StatusCalls++, statuses.size() - 1);
  message = Script->ExternalMessage;
  return statuses[at];
}

void TFakeHostSystem::ExternalDataCancel(int handle) {
  Script->Call("ExternalDataCancel");
  // The handle is only noted; it is not checked against those given out, and the statuses go on as
  // before.
  Script->CancelledHandles.push_back(handle);
}
