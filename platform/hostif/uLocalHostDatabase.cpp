/*
 * Keeps the local host system's users, organisation and saved searches in one SQLite file, with
 * all access going through a single connection. The constructor checks or creates the file,
 * connects, then adds missing tables, so the queries below can rely on the schema and on the
 * single HOSTSYSTEM row. MakeNew runs that same constructor on a temporary file and then moves the
 * finished database to its real name. Writes that take several statements go through InTransaction
 * and succeed or fail as a whole. Search locks are columns of HOSTSEARCHES, and the writes test
 * them inside their own UPDATE conditions.
 */
#include "platform/hostif/uLocalHostDatabase.h"

#include "foundation/ksErrorCodes.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "platform/db/ksDBTypes.h"
#include "platform/db/ksSQLiteDriver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// WriteUser refuses a password hash that does not begin with this text, which keeps a plain
// password from being stored by mistake.
const char* const PasswordHashPrefix = "$pbkdf2-sha256$";

// Name is compared with the tables found in the file. Create has to contain "CREATE TABLE "
// exactly so, because CreateMissingTables turns that text into "CREATE TABLE IF NOT EXISTS ".
struct TTableDef {
  const char* Name;
  const char* Create;
};

const TTableDef Tables[] = {
    {"HOSTSYSTEM", "CREATE TABLE HOSTSYSTEM (DBVERSION VARCHAR(20) NOT NULL, ORGNAME VARCHAR(100), "
                   "NATIONALCODE VARCHAR(20), LICENSESTRING VARCHAR(200))"},
    {"HOSTUSERS",
     "CREATE TABLE HOSTUSERS (USERID INTEGER NOT NULL PRIMARY KEY, LOGINNAME VARCHAR(40) NOT NULL, "
     "LOGINKEY VARCHAR(40) NOT NULL UNIQUE, PASSWORDHASH VARCHAR(200) NOT NULL, "
     "ISADMINISTRATOR INTEGER NOT NULL, TITLE VARCHAR(20), FORENAMES VARCHAR(60), "
     "SURNAME VARCHAR(60), USERFUNCTION VARCHAR(60), ACTIVE INTEGER NOT NULL)"},
    {"HOSTSEARCHES", "CREATE TABLE HOSTSEARCHES (SEARCHID INTEGER NOT NULL PRIMARY KEY, "
                     "SEARCHNAME VARCHAR(100) NOT NULL UNIQUE, DATERAN TIMESTAMP, LOCKEDBY INTEGER, "
                     "LOCKEDAT TIMESTAMP)"},
    {"HOSTSEARCHHITS", "CREATE TABLE HOSTSEARCHHITS (SEARCHID INTEGER NOT NULL, HITNO INTEGER NOT NULL, "
                       "PATIENTID INTEGER NOT NULL, PRIMARY KEY (SEARCHID, HITNO))"},
};

// Shared by the three user queries. ReadUser fetches its fields by name, so a column it reads has
// to be listed here too.
const char* const UserColumns =
    "USERID, LOGINNAME, PASSWORDHASH, ISADMINISTRATOR, TITLE, FORENAMES, SURNAME, "
    "USERFUNCTION, ACTIVE";

// Expects the row set to stand on a row, so callers test Eof first. The two flags are stored as
// integers, and any value other than 0 counts as true.
TLocalHostUser ReadUser(const TDataSet& row) {
  TLocalHostUser user;
  user.UserID = static_cast<int>(GetFieldAsInteger("USERID", row));
  user.LoginName = GetFieldAsString("LOGINNAME", row);
  user.PasswordHash = GetFieldAsString("PASSWORDHASH", row);
  user.IsAdministrator = GetFieldAsInteger("ISADMINISTRATOR", row) != 0;
  user.Title = GetFieldAsString("TITLE", row);
  user.Forenames = GetFieldAsString("FORENAMES", row);
  user.Surname = GetFieldAsString("SURNAME", row);
  user.UserFunction = GetFieldAsString("USERFUNCTION", row);
  user.Active = GetFieldAsInteger("ACTIVE", row) != 0;
  return user;
}

// A refusal of a link at the users database's name, naming it and where it
// points: a link would make the database somewhere the setting does not say.
void RefuseLink(const std::string& fileName) {
  // symlink_status looks at the name itself without following it. With the error code passed in, a
  // missing file does not throw but counts as no link, so the function simply returns.
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(fileName, error))) return;
  const std::string target = std::filesystem::read_symlink(fileName, error).string();
  throw Exception("The users database " + fileName + " is a link (to " + target +
                  "), not a file: name the file itself");
}

// Whether the file holds nothing yet: no bytes, or a database without tables.
// Looked at only, so that a file that is not empty keeps its bytes.
bool IsEmptyDatabase(const std::string& fileName) {
  // A file without bytes is settled here, before the database engine is involved. When the size
  // cannot be read, the decision falls to the table check below.
  std::error_code error;
  if (std::filesystem::file_size(fileName, error) == 0 && !error) return true;
  try {
    return InspectDatabaseTables(fileName).empty();
  } catch (const std::exception&) {
    // A file that cannot be opened as a database counts as not empty, so MakeNew will not replace
    // it.
    return false;
  }
}

// A file this process made (its own O_EXCL success, mode 0600) under a
// temporary name beside the users database. Unless it is put at the name, it
// is removed when this ends, and only while the temporary name still holds
// it (checked by device and inode).
class TMadeFile {
public:
  // mkostemp overwrites the six X characters in place, so it needs a modifiable string: "users.db"
  // becomes "users.db.new-" plus six characters. Staying in the target's folder keeps both names
  // on one file system, which link and rename require.
  explicit TMadeFile(const std::string& fileName) {
    std::string pattern = fileName + ".new-XXXXXX";
    const int handle = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (handle < 0)
      throw Exception("Unable to create the host database " + fileName + ": " +
                      std::generic_category().message(errno));
    // Device and inode identify the file itself, whatever its name later refers to. The destructor
    // compares them before it removes anything.
    struct stat status {};
    ::fstat(handle, &status);
    ::close(handle);
    FName = pattern;
    FDevice = status.st_dev;
    FInode = status.st_ino;
  }
  // After MakeNew has used link, the database has two names and this removes just the temporary
  // one; the content stays under the real name. After Placed the name is empty, so lstat fails and
  // nothing is removed.
  ~TMadeFile() {
    struct stat status {};
    if (::lstat(FName.c_str(), &status) == 0 && status.st_dev == FDevice && status.st_ino == FInode)
      ::unlink(FName.c_str());
  }
  // A copy would carry the same name and identity, and its destructor would remove the file while
  // the other object still needs it.
  TMadeFile(const TMadeFile&) = delete;
  TMadeFile& operator=(const TMadeFile&) = delete;

  const std::string& Name() const { return FName; }
  // Gives the new file the group and permission bits of the one it is about to replace. The group
  // is set first because changing it can clear the set-id bits of the mode. An owner of -1 leaves
  // the owner as it is, and if the file cannot be opened it keeps mode 0600.
  void TakeModeOf(const struct stat& replaced) {
    const int handle = ::open(FName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) return;
    if (::fchown(handle, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
      // Not a group of this user's: the file keeps the user's.
    }
    ::fchmod(handle, replaced.st_mode & 07777);
    ::close(handle);
  }
  // Renamed into place: nothing left to remove.
  void Placed() { FName.clear(); }

private:
  std::string FName;
  dev_t FDevice = 0;
  ino_t FInode = 0;
};

} // namespace

// Uses a connection of its own, which is closed when the function returns, so a later read-write
// connection does not meet it.
std::vector<std::string> InspectDatabaseTables(const std::string& fileName) {
  auto connection = CreateSQLiteConnection();
  TDBConnectParams params;
  params.Database = fileName;
  params.InspectOnly = true;
  connection->Connect(params);
  return connection->GetTableNames();
}

// Each part is trimmed before it is tested, so a part of blanks leaves no double space: "Dr", " "
// and "Example" give "Dr Example".
std::string LocalHostUserName(const TLocalHostUser& user) {
  std::string name;
  for (const std::string* part : {&user.Title, &user.Forenames, &user.Surname}) {
    std::string text = Trim(*part);
    if (text.empty()) continue;
    if (!name.empty()) name += " ";
    name += text;
  }
  return name;
}

// Just ENOENT counts as missing; after any other lstat failure the code carries on and leaves the
// error to the connection. Because lstat does not follow links, a link whose target is gone does
// not count as missing.
TLocalHostDatabase::TLocalHostDatabase(const std::string& fileName, TOpen open) : FFileName(fileName) {
  struct stat status {};
  const bool missing = ::lstat(fileName.c_str(), &status) != 0 && errno == ENOENT;
  if (open == TOpen::ExistingOnly && missing) throw Exception("The file " + fileName + " does not exist");
  if (missing) {
    // The file holds password hashes and patients' ids: readable by its owner
    // only. SQLite takes an empty file as a new database, and gives its
    // journal the same mode. A file that came meanwhile is someone else's,
    // used as it is.
    int handle = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // EEXIST means that something appeared at the name after the lstat above. A file is then used,
    // while a link is refused by RefuseLink below.
    if (handle < 0 && errno != EEXIST)
      throw Exception("Unable to create the host database " + fileName + ": " +
                      std::generic_category().message(errno));
    if (handle >= 0) ::close(handle);
    RefuseLink(fileName);
  }
  TDBConnectParams params;
  params.Database = fileName;
  // The inspection comes before the read-write connection and CreateMissingTables. The other way
  // round, a foreign database would be given this system's tables before it was refused.
  if (open == TOpen::ExistingOnly) {
    const std::vector<std::string> tables = InspectDatabaseTables(fileName);
    if (std::none_of(tables.begin(), tables.end(),
                     [](const std::string& table) { return SameText(table, "HOSTUSERS"); }))
      throw Exception(fileName + " holds no users of the local host system (it has no table HOSTUSERS)");
  }
  FConnection = CreateSQLiteConnection();
  FConnection->Connect(params);
  CreateMissingTables();
}

// Runs in three steps: build the database under a temporary name, let fill write to it, then
// publish it by link when the name was free or by rename over an empty file. An exception at any
// step unwinds through made, whose destructor removes the temporary file.
void TLocalHostDatabase::MakeNew(const std::string& fileName,
                                 const std::function<void(TLocalHostDatabase&)>& fill) {
  RefuseLink(fileName);
  struct stat before {};
  const bool missing = ::lstat(fileName.c_str(), &before) != 0 && errno == ENOENT;
  TMadeFile made(fileName);
  {
    // The block ends the database object, and with it the connection, before the file is
    // published. The temporary file already exists with no bytes, so the constructor takes it as a
    // new database and creates the tables before fill runs.
    TLocalHostDatabase database(made.Name());
    fill(database);
  }
  if (missing) {
    // link(2) never replaces: of two makers only one gets the name.
    if (::link(made.Name().c_str(), fileName.c_str()) != 0) {
      // errno is saved first because the file system calls inside RefuseLink can change it.
      const int error = errno;
      RefuseLink(fileName);
      if (error == EEXIST) throw ELocalHostDatabaseTaken(fileName);
      throw Exception("Unable to create the host database " + fileName + ": " +
                      std::generic_category().message(error));
    }
    // The destructor of made now drops the temporary name; the database lives on under fileName.
    return;
  }
  // An empty file is replaced while this process holds its lock and it is
  // still the file found empty: a second maker finds it replaced.
  const int handle = ::open(fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // The open uses O_NOFOLLOW and so fails on a link; RefuseLink then replaces the system's error
  // text with one that names the link and its target.
  if (handle < 0) {
    const int error = errno;
    RefuseLink(fileName);
    throw Exception("Unable to open the host database " + fileName + ": " +
                    std::generic_category().message(error));
  }
  // Closing the handle also gives up the flock. The closer is destroyed when the function is left,
  // so the lock lasts until after the rename and is released on the exceptions too.
  struct TClose {
    int Handle;
    ~TClose() { ::close(Handle); }
  } closer{handle};
  bool locked = false;
  // Tries without blocking up to 100 times with 0.1 seconds between, so the wait ends after about
  // 10 seconds.
  for (int tries = 0; tries < 100 && !locked; ++tries) {
    locked = ::flock(handle, LOCK_EX | LOCK_NB) == 0;
    if (!locked) ::usleep(100000);
  }
  if (!locked)
    throw Exception("The host database " + fileName + " is held by another process: run the command again");
  // held is the file that was locked, now is whatever the name points to at this moment, and
  // before is what was seen at the start. All three have to be the same file. If another maker
  // renamed its database into place during the wait, now shows a different inode. Emptiness is
  // tested last, under the lock, because the same file may have been filled meanwhile.
  struct stat held {};
  struct stat now {};
  if (::fstat(handle, &held) != 0 || ::lstat(fileName.c_str(), &now) != 0 || now.st_dev != held.st_dev ||
      now.st_ino != held.st_ino || held.st_ino != before.st_ino || held.st_dev != before.st_dev ||
      !IsEmptyDatabase(fileName))
    throw ELocalHostDatabaseTaken(fileName);
  // What it replaces keeps its mode and group.
  made.TakeModeOf(held);
  // rename swaps the name in one step, so a process opening it finds either the empty file or the
  // finished database.
  if (::rename(made.Name().c_str(), fileName.c_str()) != 0)
    throw Exception("Unable to create the host database " + fileName + ": " +
                    std::generic_category().message(errno));
  // The temporary name no longer exists, so the destructor is told to leave it alone.
  made.Placed();
}

// With the INI at "/srv/host/system.ini", a Database value of "users.db" gives
// "/srv/host/users.db", while an absolute path is returned unchanged. An empty value is treated
// like a missing key.
std::string TLocalHostDatabase::FileNameFromIni(const std::string& iniFileName) {
  TIniFile ini(iniFileName);
  std::filesystem::path file = ini.ReadString("Interface", "Database", "");
  if (file.empty()) file = "LocalHostSystem.db";
  if (file.is_relative()) file = std::filesystem::path(iniFileName).parent_path() / file;
  return file.string();
}

// Commits when work returns, whatever it returns: a result of false or 0 does not undo anything.
// Rollback happens on an exception, including one from Commit. The work passed in must not call
// InTransaction again, and the methods here that are used inside it only read.
template <typename Fn> auto TLocalHostDatabase::InTransaction(Fn work) -> decltype(work()) {
  FConnection->StartTransaction();
  try {
    // A void result cannot be held in a variable, so that case has its own branch. In the other
    // one the result is kept until Commit has succeeded, so the caller gets no value for work that
    // was not stored.
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      FConnection->Commit();
    } else {
      auto result = work();
      FConnection->Commit();
      return result;
    }
  } catch (...) {
    // A failing rollback is logged and not thrown, so that the caller still receives the exception
    // that caused it.
    try {
      FConnection->Rollback();
    } catch (const std::exception& e) {
      KestrinLog().Log("Local host system rollback failed", lmGeneral, llWarning, e.what());
    }
    throw;
  }
}

void TLocalHostDatabase::CreateMissingTables() {
  // A complete database is only read (a user may only read it). Otherwise
  // each statement tests and makes under the database's write lock, so that
  // two processes opening a new file at once make each table and the one
  // row once.
  const std::vector<std::string> existing = FConnection->GetTableNames();
  // Table names are compared ignoring case. The row count below runs just when this is true, since
  // without HOSTSYSTEM that query would fail.
  const bool complete =
      std::all_of(std::begin(Tables), std::end(Tables), [&existing](const TTableDef& table) {
        return std::any_of(existing.begin(), existing.end(),
                           [&table](const std::string& name) { return SameText(name, table.Name); });
      });
  if (complete && FConnection->OpenQuery("SELECT COUNT(*) FROM HOSTSYSTEM")->FieldValue(0).AsInteger() > 0)
    return;
  InTransaction([&] {
    // Goes through the whole list, not just the missing tables; IF NOT EXISTS makes the statement
    // do nothing for a table that is already there.
    for (const TTableDef& table : Tables)
      FConnection->ExecSQL(
          StringReplace(table.Create, "CREATE TABLE ", "CREATE TABLE IF NOT EXISTS ", rfNone));
    // The test and the insert are one statement, so a second process finds the row and adds none.
    // The organisation's fields start empty until SetOrganisation fills them.
    auto insert =
        FConnection->Prepare("INSERT INTO HOSTSYSTEM (DBVERSION, ORGNAME, NATIONALCODE, LICENSESTRING) "
                             "SELECT :DBVERSION, '', '', '' WHERE NOT EXISTS (SELECT 1 FROM HOSTSYSTEM)");
    insert->SetParam("DBVERSION", TablesVersion);
    insert->Execute();
  });
}

// ---------------------------------------------------------------------------
// Users

bool TLocalHostDatabase::FindUser(const std::string& loginName, TLocalHostUser& user) {
  auto query =
      FConnection->Prepare(std::string("SELECT ") + UserColumns + " FROM HOSTUSERS WHERE LOGINKEY = :KEY");
  // WriteUser builds LOGINKEY in the same way, and the two have to stay alike: " anna " and "Anna"
  // both look for "ANNA". The column is unique, so at most one row matches.
  query->SetParam("KEY", UpperCase(Trim(loginName)));
  query->Open();
  // When nothing is found, user is left as the caller passed it. Inactive users are found as well,
  // so a caller that cares has to test Active.
  if (query->Eof()) return false;
  user = ReadUser(*query);
  return true;
}

bool TLocalHostDatabase::FindUserByID(int userID, TLocalHostUser& user) {
  auto query =
      FConnection->Prepare(std::string("SELECT ") + UserColumns + " FROM HOSTUSERS WHERE USERID = :ID");
  query->SetParam("ID", userID);
  query->Open();
  if (query->Eof()) return false;
  user = ReadUser(*query);
  return true;
}

std::vector<TLocalHostUser> TLocalHostDatabase::GetUsers(bool activeOnly) {
  std::string sql = std::string("SELECT ") + UserColumns + " FROM HOSTUSERS";
  if (activeOnly) sql += " WHERE ACTIVE <> 0";
  sql += " ORDER BY USERID";
  std::vector<TLocalHostUser> users;
  for (auto query = FConnection->OpenQuery(sql); !query->Eof(); query->Next())
    users.push_back(ReadUser(*query));
  return users;
}

// MAX over an empty table still returns one row, holding Null, which gives 1. With ids 1, 2 and 7
// the result is 8, so gaps are not filled.
int TLocalHostDatabase::NextUserID() {
  Variant highest = FConnection->OpenQuery("SELECT MAX(USERID) FROM HOSTUSERS")->FieldValue(0);
  return highest.IsNull() ? 1 : static_cast<int>(highest.AsInteger()) + 1;
}

// The checks come before the transaction, so refused input touches nothing. The hash is tested by
// its prefix alone.
void TLocalHostDatabase::WriteUser(const TLocalHostUser& user) {
  std::string key = UpperCase(Trim(user.LoginName));
  if (key.empty()) throw Exception("A host user needs a login name");
  if (user.UserID < 1) throw Exception("Host user ids start at 1");
  if (user.PasswordHash.rfind(PasswordHashPrefix, 0) != 0)
    throw Exception("The password of host user " + user.LoginName + " is not a password hash");
  // A user is replaced by deleting the row with the same key and inserting a new one, so the user
  // id may change as well. If the id already belongs to another login name, the primary key
  // rejects the insert and the rollback brings the deleted row back.
  InTransaction([&] {
    auto remove = FConnection->Prepare("DELETE FROM HOSTUSERS WHERE LOGINKEY = :KEY");
    remove->SetParam("KEY", key);
    remove->Execute();
    auto insert = FConnection->Prepare("INSERT INTO HOSTUSERS (USERID, LOGINNAME, LOGINKEY, PASSWORDHASH, "
                                       "ISADMINISTRATOR, TITLE, FORENAMES, "
                                       "SURNAME, USERFUNCTION, ACTIVE) VALUES (:USERID, :LOGINNAME, "
                                       ":LOGINKEY, :PASSWORDHASH, :ISADMINISTRATOR, "
                                       ":TITLE, :FORENAMES, :SURNAME, :USERFUNCTION, :ACTIVE)");
    insert->SetParam("USERID", user.UserID);
    insert->SetParam("LOGINNAME", Trim(user.LoginName));
    insert->SetParam("LOGINKEY", key);
    insert->SetParam("PASSWORDHASH", user.PasswordHash);
    insert->SetParam("ISADMINISTRATOR", user.IsAdministrator ? 1 : 0);
    insert->SetParam("TITLE", user.Title);
    insert->SetParam("FORENAMES", user.Forenames);
    insert->SetParam("SURNAME", user.Surname);
    insert->SetParam("USERFUNCTION", user.UserFunction);
    insert->SetParam("ACTIVE", user.Active ? 1 : 0);
    insert->Execute();
  });
}

// ---------------------------------------------------------------------------
// Organisation and version

std::string TLocalHostDatabase::GetDBVersion() {
  // The query object is a temporary that lives until the end of this statement, long enough for
  // the field to be read. No Eof test is made, since CreateMissingTables has provided the row.
  return GetFieldAsString("DBVERSION", *FConnection->OpenQuery("SELECT DBVERSION FROM HOSTSYSTEM"));
}

THostOrganisation TLocalHostDatabase::GetOrganisation() {
  auto query = FConnection->OpenQuery("SELECT ORGNAME, NATIONALCODE FROM HOSTSYSTEM");
  THostOrganisation organisation;
  organisation.Name = GetFieldAsString("ORGNAME", *query);
  organisation.NationalCode = GetFieldAsString("NATIONALCODE", *query);
  return organisation;
}

std::string TLocalHostDatabase::GetLicenseString() {
  return GetFieldAsString("LICENSESTRING", *FConnection->OpenQuery("SELECT LICENSESTRING FROM HOSTSYSTEM"));
}

void TLocalHostDatabase::SetOrganisation(const std::string& name, const std::string& nationalCode,
                                         const std::string& licenseString) {
  // Has no WHERE because the table holds a single row; DBVERSION is left unchanged.
  auto update = FConnection->Prepare("UPDATE HOSTSYSTEM SET ORGNAME = :ORGNAME, NATIONALCODE = "
                                     ":NATIONALCODE, LICENSESTRING = :LICENSESTRING");
  update->SetParam("ORGNAME", name);
  update->SetParam("NATIONALCODE", nationalCode);
  update->SetParam("LICENSESTRING", licenseString);
  update->Execute();
}

// ---------------------------------------------------------------------------
// Searches

std::vector<TLocalHostSearch> TLocalHostDatabase::GetSearches() {
  std::vector<TLocalHostSearch> searches;
  // Ids are given out in ascending order by AddSearch, so ordering by SEARCHID yields the order of
  // creation.
  for (auto query = FConnection->OpenQuery("SELECT SEARCHID, SEARCHNAME FROM HOSTSEARCHES ORDER BY SEARCHID");
       !query->Eof(); query->Next())
    searches.push_back(
        {static_cast<int>(GetFieldAsInteger("SEARCHID", *query)), GetFieldAsString("SEARCHNAME", *query)});
  return searches;
}

int TLocalHostDatabase::AddSearch(const std::string& name) {
  // Trimming serves just this test. The name is stored and compared as given, so "A" and " A" are
  // two different searches.
  if (Trim(name).empty()) return 0;
  return InTransaction([&] {
    auto taken = FConnection->Prepare("SELECT COUNT(*) FROM HOSTSEARCHES WHERE SEARCHNAME = :NAME");
    taken->SetParam("NAME", name);
    taken->Open();
    // Looking first turns a taken name into a plain 0 instead of an error from the UNIQUE column.
    // Both returns of the lambda have to be int, as its result type is deduced from them.
    if (taken->FieldValue(0).AsInteger() > 0) return 0;
    Variant highest = FConnection->OpenQuery("SELECT MAX(SEARCHID) FROM HOSTSEARCHES")->FieldValue(0);
    int searchID = highest.IsNull() ? 1 : static_cast<int>(highest.AsInteger()) + 1;
    auto insert = FConnection->Prepare("INSERT INTO HOSTSEARCHES (SEARCHID, SEARCHNAME) VALUES (:ID, :NAME)");
    insert->SetParam("ID", searchID);
    insert->SetParam("NAME", name);
    insert->Execute();
    return searchID;
  });
}

std::string TLocalHostDatabase::GetSearchName(int searchID) {
  auto query = FConnection->Prepare("SELECT SEARCHNAME FROM HOSTSEARCHES WHERE SEARCHID = :ID");
  query->SetParam("ID", searchID);
  query->Open();
  if (query->Eof()) throw Exception("Search " + IntToStr(searchID) + " not found");
  return GetFieldAsString("SEARCHNAME", *query);
}

// An unknown id raises, so that Null can mean a search without a run date. ClearHits leaves the
// date in place, and filling with an empty list sets it too.
Variant TLocalHostDatabase::GetDateRan(int searchID) {
  auto query = FConnection->Prepare("SELECT DATERAN FROM HOSTSEARCHES WHERE SEARCHID = :ID");
  query->SetParam("ID", searchID);
  query->Open();
  if (query->Eof()) throw Exception("Search " + IntToStr(searchID) + " not found");
  const Variant& value = query->FieldValue(0);
  return value.IsNull() ? Null() : Variant(value.AsDateTime());
}

// COUNT returns a row in any case, so an unknown search gives 0 here, where GetSearchName and
// GetDateRan raise.
int TLocalHostDatabase::GetHitCount(int searchID) {
  auto query = FConnection->Prepare("SELECT COUNT(*) FROM HOSTSEARCHHITS WHERE SEARCHID = :ID");
  query->SetParam("ID", searchID);
  query->Open();
  return static_cast<int>(query->FieldValue(0).AsInteger());
}

// Returns an empty text when nobody holds the lock, which can happen if it was released after the
// caller's refused attempt. A holder who is no longer in HOSTUSERS is shown by number, such as
// "Locked by user 7".
std::string TLocalHostDatabase::LockedByText(int searchID) {
  auto query = FConnection->Prepare("SELECT LOCKEDBY FROM HOSTSEARCHES WHERE SEARCHID = :ID");
  query->SetParam("ID", searchID);
  query->Open();
  if (query->Eof()) return "Search not found";
  const Variant& holder = query->FieldValue(0);
  if (holder.IsNull()) return "";
  TLocalHostUser user;
  int holderID = static_cast<int>(holder.AsInteger());
  return "Locked by " +
         (FindUserByID(holderID, user) ? LocalHostUserName(user) : "user " + IntToStr(holderID));
}

bool TLocalHostDatabase::LockSearch(int searchID, int userID, std::string& reason) {
  // One statement both tests and takes the lock, so two sessions cannot both win.
  auto update = FConnection->Prepare("UPDATE HOSTSEARCHES SET LOCKEDBY = :USERID, LOCKEDAT = :NOW "
                                     "WHERE SEARCHID = :ID AND (LOCKEDBY IS NULL OR LOCKEDBY = :USERID)");
  update->SetParam("USERID", userID);
  update->SetParam("NOW", Now());
  update->SetParam("ID", searchID);
  // Execute gives the number of rows changed. It is 1 when the lock was free or already this
  // user's, in which case LOCKEDAT is renewed, and 0 when another user holds it or the search does
  // not exist.
  if (update->Execute() == 1) return true;
  reason = LockedByText(searchID);
  return false;
}

// The holder is part of the condition, so another user's lock stays untouched. A search that is
// not locked, or does not exist, gives false as well.
bool TLocalHostDatabase::UnlockSearch(int searchID, int userID) {
  auto update = FConnection->Prepare("UPDATE HOSTSEARCHES SET LOCKEDBY = NULL, LOCKEDAT = NULL "
                                     "WHERE SEARCHID = :ID AND LOCKEDBY = :USERID");
  update->SetParam("ID", searchID);
  update->SetParam("USERID", userID);
  return update->Execute() == 1;
}

bool TLocalHostDatabase::ClearHits(int searchID, int userID) {
  return InTransaction([&] {
    // The guarding write takes the database's write lock before the test.
    auto guard = FConnection->Prepare("UPDATE HOSTSEARCHES SET LOCKEDBY = LOCKEDBY "
                                      "WHERE SEARCHID = :ID AND (LOCKEDBY IS NULL OR LOCKEDBY = :USERID)");
    // The UPDATE writes LOCKEDBY back unchanged; what matters is its row count, 1 when the search
    // exists and is free or held by this user. An unknown search therefore also returns false.
    guard->SetParam("ID", searchID);
    guard->SetParam("USERID", userID);
    if (guard->Execute() != 1) return false;
    auto remove = FConnection->Prepare("DELETE FROM HOSTSEARCHHITS WHERE SEARCHID = :ID");
    remove->SetParam("ID", searchID);
    remove->Execute();
    return true;
  });
}

// Stamping the date doubles as the lock test and comes first, so a refusal happens before any hit
// is deleted. If a later insert fails, the rollback restores both the old hits and the old date.
void TLocalHostDatabase::SetHits(int searchID, int userID, const std::vector<int>& patientIDs) {
  InTransaction([&] {
    auto stamp = FConnection->Prepare("UPDATE HOSTSEARCHES SET DATERAN = :NOW "
                                      "WHERE SEARCHID = :ID AND (LOCKEDBY IS NULL OR LOCKEDBY = :USERID)");
    stamp->SetParam("NOW", Now());
    stamp->SetParam("ID", searchID);
    stamp->SetParam("USERID", userID);
    if (stamp->Execute() != 1) {
      // For an id that does not exist, GetSearchName raises its own "not found" error before this
      // message is complete.
      std::string reason = LockedByText(searchID);
      throw Exception("Search " + GetSearchName(searchID) + " cannot be filled: " + reason);
    }
    auto remove = FConnection->Prepare("DELETE FROM HOSTSEARCHHITS WHERE SEARCHID = :ID");
    remove->SetParam("ID", searchID);
    remove->Execute();
    auto insert = FConnection->Prepare(
        "INSERT INTO HOSTSEARCHHITS (SEARCHID, HITNO, PATIENTID) VALUES (:ID, :HITNO, :PATIENTID)");
    // The position in the list becomes HITNO, so order and duplicates are kept: the ids 40, 12, 40
    // become hits 0, 1 and 2, and GetHitCount gives 3. An empty list leaves the search without
    // hits but with a new run date.
    for (std::size_t i = 0; i < patientIDs.size(); ++i) {
      insert->SetParam("ID", searchID);
      insert->SetParam("HITNO", static_cast<int64_t>(i));
      insert->SetParam("PATIENTID", patientIDs[i]);
      insert->Execute();
    }
  });
}
