#pragma once
// The host clinical system's interface object: what the session calls on the
// host to log a user in and read who that is, the organisation, the active
// users and a few look-ups; the host's saved searches with their hit lists;
// and requests for external data handed to the host. Implementations are
// built in and chosen by class name from the registry below; nothing is ever
// loaded because a file names it.
//
// A call that fails raises Exception with the host's message; the callers
// decide whether that is reported or turned into a failure value.

#include "foundation/ksSysUtils.h"
#include "foundation/ksVariants.h"

class TQuorinParams;

#include <memory>
#include <string>
#include <vector>

// The user the host logged in.
struct THostLoggedUser {
  bool IsAdministrator = false;
  std::string ForeNames;
  std::string Surname;
  std::string Title;
  int UserID = 0;
};

// One entry of the host's active users.
struct THostActiveUser {
  std::string Forenames;
  std::string Surname;
  std::string Title;
  std::string UserFunction;
  int UserID = 0;
};

struct THostOrganisation {
  std::string Name;
  std::string NationalCode;
};

// One saved search of the host and its hit list (the ids of its patients).
class THostSearch {
public:
  virtual ~THostSearch() = default;

  virtual std::string SearchName() = 0;
  // Empties the hit list; false when the host refuses.
  virtual bool ClearHitlist() = 0;
  // When the hit list was last filled; Null when never.
  virtual Variant DateRan() = 0;
  virtual int NoOfHits() = 0;
  // Takes the search for the logged-in user; on refusal false, with the
  // host's reason in text.
  virtual bool ApplyLock(std::string& text) = 0;
  // Gives the lock back; false when this user did not hold it.
  virtual bool UnLock() = 0;
  // Replaces the hit list: Null for no ids, or a one-dimensional array of
  // integer ids.
  virtual void Populate(const Variant& ids) = 0;
};

// The host's collection of searches. Items stay valid for as long as a
// caller holds them, also after a new read.
class THostSearchList {
public:
  virtual ~THostSearchList() = default;

  // Reads the searches from the host again.
  virtual void SQLReadAll() = 0;
  virtual int Count() = 0;
  // Index from 0; raises for an index outside the list.
  virtual std::shared_ptr<THostSearch> Item(int index) = 0;
  // Creates a search of that name on the host and appends it as the last
  // item; false (and nothing added) when the host refuses the name.
  virtual bool AddExternalSearch(const std::string& name) = 0;
};

// Why the host refused the last login.
enum class THostLoginRefusal {
  Unknown,          // the host does not say
  WrongCredentials, // no such user, or the password is not the user's
  InactiveUser,     // the right password of a user whose account is not active
};

class THostSystemInterface : public TObject {
public:
  // The host's own logging; the maximum size is in bytes.
  virtual void InitLogging(const std::string& errorLogFile, const std::string& applicationLogFile,
                           const std::string& sqlLogFile, int maxSize, int customerID) = 0;
  // The host-system INI of the session.
  virtual void SetInifileName(const std::string& fileName) = 0;

  // True when the host accepts the credentials; the user then is LoggedUser.
  virtual bool Login(const std::string& dataName, const std::string& loginName,
                     const std::string& password) = 0;
  // Why the last Login returned false. A host tells an inactive account only
  // to whoever gave its right password, so that a refusal never shows which
  // login names exist.
  virtual THostLoginRefusal LoginRefusal() { return THostLoginRefusal::Unknown; }
  // Raises while nobody is logged in.
  virtual THostLoggedUser LoggedUser() = 0;
  virtual void Logout() = 0;

  // Version text of the host database.
  virtual std::string DBVersion() = 0;
  virtual THostOrganisation Organisation() = 0;
  // The text identifying the organisation (shown as its name).
  virtual std::string LicenseString() = 0;
  virtual std::vector<THostActiveUser> ActiveUsers() = 0;
  // The user's name, empty for an id the host does not know.
  virtual std::string UserNameFromID(const Variant& userID) = 0;
  virtual std::string TermCodeFieldName() = 0;

  virtual bool SupportsHitLists() = 0;
  virtual THostSearchList& SearchList() = 0;

  // Starts an external-data request; the result is its handle.
  virtual int ExternalDataInit(const std::string& requestXML) = 0;
  // 1 finished, 2 or 3 failed (message says why), anything else still running.
  virtual int ExternalDataStatus(int handle, std::string& message) = 0;
  virtual void ExternalDataCancel(int handle) = 0;
};

// ---------------------------------------------------------------------------
// Registry of the built-in classes, keyed by class name ignoring case.

// A host system whose users, organisation and searches live in tables of a
// database named by the host-system INI (uLocalHostSystem).
inline constexpr const char* LocalHostSystemClassName = "Quorin.LocalHostSystem";
// The scriptable stand-in for tests (uFakeHostSystem).
inline constexpr const char* FakeHostSystemClassName = "Quorin.FakeHostSystem";

std::vector<std::string> GetHostInterfaceClassNames();
// A new object of the registered class, given the path of the session's
// host-system INI; nullptr when no class of that name is registered.
std::unique_ptr<THostSystemInterface> CreateHostSystemInterface(const std::string& className,
                                                                const std::string& hostIniFileName);

// Fills the session's hooks: creating puts the object of the INI's class into
// the session's host interface slot (false for an unknown class); releasing
// logs out and frees it, a failing logout only being logged.
void SetHostInterfaceServices(TQuorinParams& params);
// The session's host interface object; nullptr when there is none.
THostSystemInterface* GetHostInterface(TQuorinParams& params);
