#pragma once
// The tables of the local host system, kept in an SQLite file of their own:
//
//   HOSTSYSTEM      one row: DBVERSION, ORGNAME, NATIONALCODE, LICENSESTRING
//   HOSTUSERS       USERID (key), LOGINNAME, LOGINKEY (the login name in upper
//                   case, unique), PASSWORDHASH (uHostPasswords), ISADMINISTRATOR,
//                   TITLE, FORENAMES, SURNAME, USERFUNCTION, ACTIVE
//   HOSTSEARCHES    SEARCHID (key), SEARCHNAME (unique, case matters), DATERAN,
//                   LOCKEDBY (user id), LOCKEDAT
//   HOSTSEARCHHITS  SEARCHID, HITNO (from 0), PATIENTID
//
// Opened to be made (the administration tool's --create, the demo's set-up),
// the file (mode 0600) is created when missing; opened as it exists (a
// login), a missing file or one without the users' table is refused. Either
// way any other missing table is created.
// Passwords are never stored: only their salted hashes.

#include "foundation/ksSysUtils.h"
#include "foundation/ksVariants.h"
#include "platform/db/ksDBConnection.h"
#include "platform/hostif/uHostSystemInterface.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TLocalHostUser {
  int UserID = 0;
  std::string LoginName;
  std::string PasswordHash;
  bool IsAdministrator = false;
  std::string Title;
  std::string Forenames;
  std::string Surname;
  std::string UserFunction;
  bool Active = true;
};

// "Title Forenames Surname", leaving out the empty parts.
std::string LocalHostUserName(const TLocalHostUser& user);

// The tables of the SQLite file, looked at only (opened read-only, no
// checkpoint), so that a file that is then refused keeps its bytes in every
// journal mode; raises the engine's error when it is no database.
std::vector<std::string> InspectDatabaseTables(const std::string& fileName);

struct TLocalHostSearch {
  int SearchID = 0;
  std::string SearchName;
};

// Raised by TLocalHostDatabase::MakeNew when another process made the users
// database at the name first; the message names the file.
class ELocalHostDatabaseTaken : public Exception {
public:
  explicit ELocalHostDatabaseTaken(const std::string& fileName)
      : Exception("The users database " + fileName + " was made by another process at the same moment"),
        FileName(fileName) {}
  std::string FileName;
};

class TLocalHostDatabase {
public:
  // Version text of the tables made by this program.
  static constexpr const char* TablesVersion = "1.0";

  enum class TOpen { CreateMissing, ExistingOnly };
  // ExistingOnly raises "The file ... does not exist" for a missing file and
  // "... holds no users of the local host system" for a database without
  // the table HOSTUSERS; the engine's error for a file it cannot read.
  explicit TLocalHostDatabase(const std::string& fileName, TOpen open = TOpen::CreateMissing);
  TLocalHostDatabase(const TLocalHostDatabase&) = delete;
  TLocalHostDatabase& operator=(const TLocalHostDatabase&) = delete;

  // Makes a new users database at fileName, where there is no file or an
  // empty one (no bytes, or a database without tables), fill writing its first
  // content. It is built whole in a file of this process beside it and put at
  // the name only while the name is still free (or still holds the empty
  // file, which it replaces keeping its mode), so that nobody sees a half-made
  // database and of two makers at once only one succeeds: the other gets
  // ELocalHostDatabaseTaken, and a file at the name is never removed. A link
  // at the name is refused, naming it. On failure the file built is removed.
  static void MakeNew(const std::string& fileName, const std::function<void(TLocalHostDatabase&)>& fill);

  // The file named by [Interface] Database of the host-system INI; a relative
  // name is taken in the INI's folder, and without the key the file is
  // "LocalHostSystem.db" there.
  static std::string FileNameFromIni(const std::string& iniFileName);

  const std::string& FileName() const { return FFileName; }
  TDBConnection& Connection() { return *FConnection; }

  // Users. Login names are matched ignoring case.
  bool FindUser(const std::string& loginName, TLocalHostUser& user);
  bool FindUserByID(int userID, TLocalHostUser& user);
  // Ordered by user id.
  std::vector<TLocalHostUser> GetUsers(bool activeOnly);
  // One above the highest user id, 1 for the first user.
  int NextUserID();
  // Adds the user or replaces the user of the same login name. Raises for an
  // empty login name, a user id below 1 (0 and -1 stand for the session's
  // own users), or a password hash that is not one of uHostPasswords.
  void WriteUser(const TLocalHostUser& user);

  std::string GetDBVersion();
  THostOrganisation GetOrganisation();
  std::string GetLicenseString();
  void SetOrganisation(const std::string& name, const std::string& nationalCode,
                       const std::string& licenseString);

  // Searches, in the order they were made.
  std::vector<TLocalHostSearch> GetSearches();
  // The new search's id; 0 when the name is empty or already taken.
  int AddSearch(const std::string& name);
  std::string GetSearchName(int searchID);
  // Null when the hit list was never filled.
  Variant GetDateRan(int searchID);
  int GetHitCount(int searchID);
  // The lock belongs to one user at a time; taking it again is allowed to
  // the holder. On refusal reason names the holder.
  bool LockSearch(int searchID, int userID, std::string& reason);
  bool UnlockSearch(int searchID, int userID);
  // False when another user holds the search's lock.
  bool ClearHits(int searchID, int userID);
  // Replaces the hit list and stamps the run date; raises when another user
  // holds the search's lock.
  void SetHits(int searchID, int userID, const std::vector<int>& patientIDs);

private:
  void CreateMissingTables();
  // The lock holder's name for a refusal.
  std::string LockedByText(int searchID);
  template <typename Fn> auto InTransaction(Fn work) -> decltype(work());

  std::string FFileName;
  std::unique_ptr<TDBConnection> FConnection;
};
