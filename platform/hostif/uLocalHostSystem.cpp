/*
 * Answers the host-system interface from a local users database. The host object, its search list
 * and the search items share one TLocalHostState, which holds the INI file name, the open database
 * and the logged-in user. The database is opened by the first call that needs it and kept until
 * the INI file name changes. Login sets LoggedUserID in that state; the calls that change hits,
 * lock a search or add one need it and raise an exception while it is 0. The search list starts
 * empty, so SQLReadAll has to run before stored searches show in it.
 */
#include "platform/hostif/uLocalHostSystem.h"

#include "foundation/ksIniFiles.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "platform/crypto/ksCryptoUtils.h"
#include "platform/hostif/uHostPasswords.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unistd.h>

namespace {

// Used for a missing login and also when the logged-in id is no longer found in the database, so
// both read the same to the user.
const std::string NotLoggedIn = "Not logged in to the host system";

// Checked against when the login name is unknown, so that a refusal takes as
// long whether or not the name exists.
const std::string& UnknownUserHash() {
  // Made once from 16 random bytes and kept for the life of the process. The random password
  // itself is not kept, and Login refuses an unknown name whatever the check against this hash
  // returns.
  static const std::string hash = HashHostPassword(Base64Encode(RandomBytes(16)));
  return hash;
}

// One saved search: its id, its name and the shared state. Counts and dates are asked of the
// database at each call, while the name is the copy taken when the item was made.
class TLocalHostSearchItem : public THostSearch {
public:
  TLocalHostSearchItem(std::shared_ptr<TLocalHostState> state, int searchID, std::string name)
      : FState(std::move(state)), FSearchID(searchID), FSearchName(std::move(name)) {}

  std::string SearchName() override { return FSearchName; }
  // Needs a login: RequireLoggedUser raises before ClearHits is entered.
  bool ClearHitlist() override {
    return FState->GetDatabase().ClearHits(FSearchID, FState->RequireLoggedUser());
  }
  // Reading the date and the number of hits needs no login, unlike the calls that change the
  // search.
  Variant DateRan() override { return FState->GetDatabase().GetDateRan(FSearchID); }
  int NoOfHits() override { return FState->GetDatabase().GetHitCount(FSearchID); }
  // Lock and unlock pass the user logged in at the time of the call, not the one who was logged in
  // when the item was made.
  bool ApplyLock(std::string& text) override {
    return FState->GetDatabase().LockSearch(FSearchID, FState->RequireLoggedUser(), text);
  }
  bool UnLock() override {
    return FState->GetDatabase().UnlockSearch(FSearchID, FState->RequireLoggedUser());
  }
  void Populate(const Variant& ids) override;

private:
  std::shared_ptr<TLocalHostState> FState;
  int FSearchID;
  std::string FSearchName;
};

// Collects the whole list before calling SetHits, so that one bad id raises an exception with no
// hits passed on. A clear variant is allowed and passes an empty list.
void TLocalHostSearchItem::Populate(const Variant& ids) {
  // Taken first, so that a missing login is reported ahead of any fault in the ids.
  int userID = FState->RequireLoggedUser();
  std::vector<int> patientIDs;
  if (VarIsArray(ids)) {
    // The bounds come from the array, as a variant array need not start at 0. The high bound is
    // inclusive.
    for (int i = ids.ArrayLowBound(); i <= ids.ArrayHighBound(); ++i) {
      int64_t id = ids[i].AsInteger();
      // Tested in 64 bits before the cast: 4294967301 would otherwise be cut to 5 and put another
      // patient in the list.
      if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
        throw Exception("Patient id " + IntToStr(id) + " is out of range");
      patientIDs.push_back(static_cast<int>(id));
    }
  } else if (!VarIsClear(ids)) {
    // A single number is refused too, not taken as a list of one.
    throw Exception("A hit list is filled from Null or an array of patient ids");
  }
  FState->GetDatabase().SetHits(FSearchID, userID, patientIDs);
}

// The users database that the host-system INI names, opened as it exists: a
// login never makes it, as a mistyped setting or a practice without users
// yet would then become a new, empty host whose refusal reads as a wrong
// password. Each fault names the file and the setting to correct.
std::unique_ptr<TLocalHostDatabase> OpenUsersDatabase(const std::string& iniFileName) {
  const std::string file = TLocalHostDatabase::FileNameFromIni(iniFileName);
  const std::string setting = "Database= in [Interface] of " + iniFileName;
  const std::string folder = std::filesystem::path(file).parent_path().string();
  // With an error code these tests return false instead of throwing, so a path that cannot be
  // examined also ends in one of the messages below.
  std::error_code error;
  // A bare file name has no folder part and is looked for in the current directory, so the folder
  // test is skipped. The folder comes before the file so that the message names the outermost part
  // that is missing.
  if (!folder.empty() && !std::filesystem::is_directory(folder, error))
    throw Exception("The folder " + folder + " of the local host system's users database " + file +
                    " does not exist: correct " + setting + ".");
  if (!std::filesystem::exists(file, error))
    throw Exception("The local host system's users database " + file + " does not exist: correct " + setting +
                    ", or make the database with its first user: quorin-hostadmin --ini " +
                    ShellWord(iniFileName) + " --create user LOGIN --admin --password");
  // The setting is right: the read right is missing.
  if (access(file.c_str(), R_OK) != 0)
    throw Exception(
        "The local host system's users database " + file +
        " cannot be read: the user running this may not read it; give that user the right to read "
        "and write that file.");
  // A readable file may still not be a usable database. The cause given by the open is kept inside
  // a message that also names the file and the setting.
  try {
    return std::make_unique<TLocalHostDatabase>(file, TLocalHostDatabase::TOpen::ExistingOnly);
  } catch (const std::exception& e) {
    throw Exception("The local host system's users database " + file + " cannot be used: " + e.what() +
                    ". Correct " + setting + ".");
  }
}

} // namespace

// ---------------------------------------------------------------------------

TLocalHostDatabase& TLocalHostState::GetDatabase() {
  // When the open raises, Database stays null and the next call tries again. The returned
  // reference holds only until SetInifileName drops the database.
  if (!Database) Database = OpenUsersDatabase(IniFileName);
  return *Database;
}

int TLocalHostState::RequireLoggedUser() const {
  // 0 can stand for nobody because user ids start at 1, as the range test in UserNameFromID also
  // has it.
  if (LoggedUserID == 0) throw Exception(NotLoggedIn);
  return LoggedUserID;
}

// Builds the new list aside and moves it in at the end, so a failed read leaves the old items in
// place. Items handed out earlier stay usable, as their holders share ownership.
void TLocalHostSearchList::SQLReadAll() {
  std::vector<std::shared_ptr<THostSearch>> items;
  for (const TLocalHostSearch& search : FState->GetDatabase().GetSearches())
    items.push_back(std::make_shared<TLocalHostSearchItem>(FState, search.SearchID, search.SearchName));
  FItems = std::move(items);
}

std::shared_ptr<THostSearch> TLocalHostSearchList::Item(int index) {
  // The sign is tested before the cast below, which would turn -1 into a huge index.
  if (index < 0 || index >= Count())
    throw Exception("Search list index out of bounds (" + IntToStr(index) + ")");
  return FItems[static_cast<std::size_t>(index)];
}

// The login is required although AddSearch is not given the user. The new item goes to the end of
// the list without reading the other searches again.
bool TLocalHostSearchList::AddExternalSearch(const std::string& name) {
  FState->RequireLoggedUser();
  int searchID = FState->GetDatabase().AddSearch(name);
  // An id of 0 means that no search was added; the list stays as it was.
  if (searchID == 0) return false;
  FItems.push_back(std::make_shared<TLocalHostSearchItem>(FState, searchID, name));
  return true;
}

// ---------------------------------------------------------------------------

TLocalHostSystem::TLocalHostSystem(const std::string& hostIniFileName)
    : FState(std::make_shared<TLocalHostState>()), FSearchList(FState) {
  // Only the name is kept: a wrong file shows up at the first call that opens the database. FState
  // has to stay declared ahead of FSearchList in the class, as the list is built from it.
  FState->IniFileName = hostIniFileName;
}

void TLocalHostSystem::InitLogging(const std::string&, const std::string&, const std::string&, int, int) {
  // The local host writes nothing of its own: its failures reach the session's log as exceptions.
}

void TLocalHostSystem::SetInifileName(const std::string& fileName) {
  // Setting the same name again keeps the open database and the login.
  if (fileName == FState->IniFileName) return;
  // Another INI may name another database: open that one on next use.
  FState->IniFileName = fileName;
  FState->Database.reset();
  // The id belongs to the database just closed; in the next one the same number could be another
  // user.
  FState->LoggedUserID = 0;
}

// The data name is not needed: the host has its one database.
bool TLocalHostSystem::Login(const std::string&, const std::string& loginName, const std::string& password) {
  // Ends an earlier login first, so that a refusal or an exception leaves nobody logged in.
  FState->LoggedUserID = 0;
  // Preset for the plain refusal below; an inactive user and a success each set their own value.
  FLoginRefusal = THostLoginRefusal::WrongCredentials;
  TLocalHostDatabase& database = FState->GetDatabase();
  // A database without users refuses every login: that is told as it is,
  // never as a wrong password.
  if (database.GetUsers(false).empty())
    throw Exception("The local host system's users database " + database.FileName() +
                    " holds no user yet: add the first user with quorin-hostadmin --ini " +
                    ShellWord(FState->IniFileName) + " user LOGIN --admin --password");
  TLocalHostUser user;
  // One password check whether the user exists or not, so that the time
  // taken does not tell either.
  const bool found = database.FindUser(loginName, user);
  const bool matches = CheckHostPassword(password, found ? user.PasswordHash : UnknownUserHash());
  // The test of found is needed besides the match, as an unknown name was checked against a hash
  // that belongs to no user.
  if (!found || !matches) return false;
  // Tested after the password, so that only someone who knows it learns that the user is inactive.
  if (!user.Active) {
    FLoginRefusal = THostLoginRefusal::InactiveUser;
    return false;
  }
  FLoginRefusal = THostLoginRefusal::Unknown;
  FState->LoggedUserID = user.UserID;
  return true;
}

// Reads the user again at each call, so changed names or rights show without a new login.
THostLoggedUser TLocalHostSystem::LoggedUser() {
  TLocalHostUser user;
  if (!FState->GetDatabase().FindUserByID(FState->RequireLoggedUser(), user)) throw Exception(NotLoggedIn);
  THostLoggedUser logged;
  logged.IsAdministrator = user.IsAdministrator;
  logged.ForeNames = user.Forenames;
  logged.Surname = user.Surname;
  logged.Title = user.Title;
  logged.UserID = user.UserID;
  return logged;
}

// The database stays open for the next login.
void TLocalHostSystem::Logout() {
  FState->LoggedUserID = 0;
}

// This call, Organisation, LicenseString and ActiveUsers answer without a login.
std::string TLocalHostSystem::DBVersion() {
  return FState->GetDatabase().GetDBVersion();
}

THostOrganisation TLocalHostSystem::Organisation() {
  return FState->GetDatabase().GetOrganisation();
}

std::string TLocalHostSystem::LicenseString() {
  return FState->GetDatabase().GetLicenseString();
}

std::vector<THostActiveUser> TLocalHostSystem::ActiveUsers() {
  std::vector<THostActiveUser> users;
  for (const TLocalHostUser& user : FState->GetDatabase().GetUsers(true))
    users.push_back({user.Forenames, user.Surname, user.Title, user.UserFunction, user.UserID});
  return users;
}

std::string TLocalHostSystem::UserNameFromID(const Variant& userID) {
  int64_t id = userID.AsInteger();
  TLocalHostUser user;
  // The range is tested before the cast: 4294967297 would be cut to 1 and give the name of the
  // wrong user. An id out of range and an unknown one both give an empty name.
  if (id < 1 || id > std::numeric_limits<int32_t>::max() ||
      !FState->GetDatabase().FindUserByID(static_cast<int>(id), user))
    return "";
  return LocalHostUserName(user);
}

std::string TLocalHostSystem::TermCodeFieldName() {
  // Read from the INI at each call, without opening the database.
  return TIniFile(FState->IniFileName).ReadString("Interface", "TermCodeFieldName", "Unknown");
}

int TLocalHostSystem::ExternalDataInit(const std::string&) {
  throw Exception("The local host system takes no external data requests");
}

// No request can be started, as ExternalDataInit raises, so no handle is valid here or in
// ExternalDataCancel.
int TLocalHostSystem::ExternalDataStatus(int handle, std::string&) {
  throw Exception("No external data request " + IntToStr(handle));
}

void TLocalHostSystem::ExternalDataCancel(int handle) {
  throw Exception("No external data request " + IntToStr(handle));
}
