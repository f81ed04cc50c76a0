// The local host system on real SQLite files: logins, the logged-in user,
// look-ups, and searches with their hit lists and locks shared by two
// sessions; a login never makes the users database.

#include "platform/hostif/uLocalHostSystem.h"

#include "foundation/ksIniFiles.h"
#include "platform/hostif/uHostPasswords.h"
#include "tests/support/FixedClock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Writes one user with a freshly hashed password. The database matches users by login name, so a
// repeated name would replace the earlier user.
void AddUser(TLocalHostDatabase& database, int userID, const std::string& login, const std::string& password,
             bool administrator, const std::string& title, const std::string& forenames,
             const std::string& surname, const std::string& function, bool active) {
  TLocalHostUser user;
  user.UserID = userID;
  user.LoginName = login;
  // Few iterations keep the tests quick; the stored text says how many.
  user.PasswordHash = HashHostPassword(password, 1000);
  user.IsAdministrator = administrator;
  user.Title = title;
  user.Forenames = forenames;
  user.Surname = surname;
  user.UserFunction = function;
  user.Active = active;
  database.WriteUser(user);
}

// A host-system INI naming "host.db" beside it, with three users (one no
// longer active) and an organisation.
class LocalHostTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The relative name resolves beside the INI, to the same path that DatabaseFile() returns.
    TIniFile(IniFile()).WriteString("Interface", "Database", "host.db");
    // Opening creates the file and its tables. The connection closes when SetUp ends, before a
    // test opens its own.
    TLocalHostDatabase database(DatabaseFile());
    // The tests rely on these ids: 7 is the administrator, 8 an ordinary user, and 9 is inactive
    // and the highest, which makes the next free id 10.
    AddUser(database, 7, "ASmith", "correct horse", true, "Dr", "Ann", "Smith", "GP", true);
    AddUser(database, 8, "bjones", "s3cret", false, "Mr", "Bob", "Jones", "Nurse", true);
    AddUser(database, 9, "cgone", "gone", false, "Ms", "Cat", "Gone", "Receptionist", false);
    database.SetOrganisation("Riverside Surgery", "A81001", "Riverside Surgery (licence 4411)");
  }

  std::string IniFile() const { return Tmp.File("System.INI"); }
  std::string DatabaseFile() const { return Tmp.File("host.db"); }

  // Reads a hit list through a connection of its own, past the search objects, so it sees what was
  // really stored. Ordering by hit number keeps the sequence in which the ids were given.
  std::vector<int> Hits(int searchID) {
    TLocalHostDatabase database(DatabaseFile());
    auto query = database.Connection().Prepare(
        "SELECT PATIENTID FROM HOSTSEARCHHITS WHERE SEARCHID = :ID ORDER BY HITNO");
    query->SetParam("ID", searchID);
    std::vector<int> hits;
    for (query->Open(); !query->Eof(); query->Next())
      hits.push_back(static_cast<int>(query->FieldValue(0).AsInteger()));
    return hits;
  }

  TTempDir Tmp;
};

} // namespace

// Login names are matched without regard to case or surrounding spaces, while passwords must match
// exactly. An inactive user is refused even with the correct password.
TEST_F(LocalHostTest, LoginChecksNameAndPassword) {
  struct Case {
    const char* Login;
    const char* Password;
    bool Expected;
  };
  const Case cases[] = {
      {"ASmith", "correct horse", true},
      {"asmith", "correct horse", true},
      {" ASMITH ", "correct horse", true},
      {"ASmith", "Correct horse", false},
      {"ASmith", "correct horse ", false},
      {"ASmith", "", false},
      {"bjones", "correct horse", false},
      {"nobody", "correct horse", false},
      {"cgone", "gone", false},
      {"", "", false},
  };
  // One object serves all the rows, so the first refusal also shows that the login before it is
  // dropped.
  TLocalHostSystem host(IniFile());
  for (const Case& c : cases) {
    EXPECT_EQ(c.Expected, host.Login("S6000GDB", c.Login, c.Password)) << c.Login << "/" << c.Password;
    if (!c.Expected) {
      // After a refusal, asking for the user raises an exception instead of returning an empty
      // record.
      EXPECT_THROW(host.LoggedUser(), Exception) << c.Login;
    }
  }
}

TEST_F(LocalHostTest, LoggedUserUntilLogoutOrAFailedLogin) {
  TLocalHostSystem host(IniFile());
  ASSERT_TRUE(host.Login("S6000GDB", "bjones", "s3cret"));
  THostLoggedUser user = host.LoggedUser();
  EXPECT_FALSE(user.IsAdministrator);
  EXPECT_EQ("Bob", user.ForeNames);
  EXPECT_EQ("Jones", user.Surname);
  EXPECT_EQ("Mr", user.Title);
  EXPECT_EQ(8, user.UserID);

  // A second login without a logout in between replaces the user.
  ASSERT_TRUE(host.Login("S6000GDB", "ASMITH", "correct horse"));
  EXPECT_EQ(7, host.LoggedUser().UserID);
  EXPECT_TRUE(host.LoggedUser().IsAdministrator);

  host.Logout();
  // Caught by hand because the exact message is checked, not just the type.
  try {
    host.LoggedUser();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ("Not logged in to the host system", e.Message());
  }

  // A refused login does not leave the previous user logged in.
  ASSERT_TRUE(host.Login("S6000GDB", "bjones", "s3cret"));
  EXPECT_FALSE(host.Login("S6000GDB", "ASmith", "wrong"));
  EXPECT_THROW(host.LoggedUser(), Exception);
}

TEST_F(LocalHostTest, PasswordsAreStoredOnlyAsSaltedHashes) {
  {
    TLocalHostDatabase database(DatabaseFile());
    TLocalHostUser user;
    // The stored record is read first so that writing it back changes nothing but the hash.
    ASSERT_TRUE(database.FindUser("bjones", user));
    user.PasswordHash = HashHostPassword("Tr0ub4dor&3");
    database.WriteUser(user);
    TLocalHostUser other;
    ASSERT_TRUE(database.FindUser("cgone", other));
    // Both users get the same password, so the hashes can differ only through their salts.
    other.PasswordHash = HashHostPassword("Tr0ub4dor&3");
    database.WriteUser(other);

    ASSERT_TRUE(database.FindUser("bjones", user));
    ASSERT_TRUE(database.FindUser("cgone", other));
    // These hashes use the default iteration count, unlike the 1000 that AddUser asks for.
    EXPECT_EQ(0u, user.PasswordHash.rfind("$pbkdf2-sha256$600000$", 0)) << user.PasswordHash;
    EXPECT_NE(user.PasswordHash, other.PasswordHash);

    // Writing a clear password in place of a hash is refused.
    user.PasswordHash = "Tr0ub4dor&3";
    EXPECT_THROW(database.WriteUser(user), Exception);
  }
  // The block above has closed the database, so the raw file can be read for traces of clear text.
  std::string bytes = ReadFileBytes(DatabaseFile());
  // Without this check an empty read would let the searches below pass for nothing.
  ASSERT_FALSE(bytes.empty());
  for (const char* password : {"Tr0ub4dor&3", "correct horse", "s3cret"})
    EXPECT_EQ(std::string::npos, bytes.find(password)) << password;

  TLocalHostSystem host(IniFile());
  // Login takes the iteration count from the stored text, so hashes with different counts work
  // side by side.
  EXPECT_TRUE(host.Login("", "bjones", "Tr0ub4dor&3"));
  EXPECT_FALSE(host.Login("", "bjones", "s3cret"));
}

TEST_F(LocalHostTest, WritingUsers) {
  TLocalHostDatabase database(DatabaseFile());
  TLocalHostUser user;
  user.UserID = 20;
  user.LoginName = "dnew";
  user.PasswordHash = HashHostPassword("pw", 1000);

  // Each case spoils one field of a copy of a valid user, so a refusal has a single cause.
  struct Case {
    const char* Name;
    std::function<void(TLocalHostUser&)> Change;
  };
  const Case refused[] = {
      {"no login name", [](TLocalHostUser& u) { u.LoginName = " "; }},
      {"user id 0", [](TLocalHostUser& u) { u.UserID = 0; }},
      {"user id -1", [](TLocalHostUser& u) { u.UserID = -1; }},
      {"no password", [](TLocalHostUser& u) { u.PasswordHash.clear(); }},
      {"id of another user", [](TLocalHostUser& u) { u.UserID = 7; }},
  };
  // The last case pairs a new login name with id 7. A user is replaced by login name, never by id,
  // so taking another user's id is refused.
  for (const Case& c : refused) {
    TLocalHostUser changed = user;
    c.Change(changed);
    EXPECT_THROW(database.WriteUser(changed), Exception) << c.Name;
  }
  // A refused write must leave no row behind: still three users, and the highest id, 9, plus one
  // gives 10.
  EXPECT_EQ(3u, database.GetUsers(false).size());
  EXPECT_EQ(10, database.NextUserID());

  // The same login name in another case replaces the user.
  TLocalHostUser smith;
  // The lower-case name finds the user stored as ASmith, in line with how a login is matched.
  ASSERT_TRUE(database.FindUser("asmith", smith));
  smith.LoginName = "ASMITH";
  smith.UserFunction = "Partner";
  smith.Active = false;
  database.WriteUser(smith);
  std::vector<TLocalHostUser> users = database.GetUsers(false);
  // Still three rows, so the write updated the user in place and took over the new spelling of the
  // name.
  ASSERT_EQ(3u, users.size());
  EXPECT_EQ("ASMITH", users[0].LoginName);
  EXPECT_EQ("Partner", users[0].UserFunction);
  // Smith is now inactive as well as user 9, which leaves only user 8.
  EXPECT_EQ(1u, database.GetUsers(true).size());
}

TEST_F(LocalHostTest, OrganisationVersionAndLookUps) {
  TLocalHostSystem host(IniFile());
  EXPECT_EQ("1.0", host.DBVersion());
  EXPECT_EQ("Riverside Surgery", host.Organisation().Name);
  EXPECT_EQ("A81001", host.Organisation().NationalCode);
  EXPECT_EQ("Riverside Surgery (licence 4411)", host.LicenseString());

  // Ids may be numbers or numeric text. An inactive user still has a name, so old records can be
  // labelled, while an id without a user gives an empty name.
  const std::pair<Variant, std::string> names[] = {
      {Variant(7), "Dr Ann Smith"},
      {Variant("8"), "Mr Bob Jones"},
      {Variant(9), "Ms Cat Gone"},
      {Variant(99), ""},
      {Variant(0), ""},
      {Variant(-1), ""},
  };
  for (const auto& [id, name] : names)
    EXPECT_EQ(name, host.UserNameFromID(id)) << VarToStr(id);
  // Text that is no number is an error, unlike an unknown id.
  EXPECT_THROW(host.UserNameFromID(Variant("seven")), Exception);

  std::vector<THostActiveUser> active = host.ActiveUsers();
  // User 9 is left out here although the name look-up above still finds it.
  ASSERT_EQ(2u, active.size());
  EXPECT_EQ(7, active[0].UserID);
  EXPECT_EQ("Ann", active[0].Forenames);
  EXPECT_EQ("GP", active[0].UserFunction);
  EXPECT_EQ(8, active[1].UserID);
  EXPECT_EQ("Nurse", active[1].UserFunction);

  EXPECT_EQ("Unknown", host.TermCodeFieldName());
  // The INI is changed after the host was created and the new value shows at once, so the setting
  // is read on each call and not kept.
  TIniFile(IniFile()).WriteString("Interface", "TermCodeFieldName", "TERMCODE");
  EXPECT_EQ("TERMCODE", host.TermCodeFieldName());
  EXPECT_TRUE(host.SupportsHitLists());
  // The local host takes no external data, and says so with an exception instead of ignoring the
  // call.
  EXPECT_THROW(host.ExternalDataInit("<EXTERNALDATA/>"), Exception);
}

TEST_F(LocalHostTest, DatabaseFileNamedByTheIni) {
  struct Case {
    const char* Value; // nullptr: no key
    std::string Expected;
  };
  // A relative value is joined to the INI's folder, an absolute one is kept as it is, and a
  // missing key gives a default name beside the INI. None of these databases exists, so working
  // out the name needs no file.
  const Case cases[] = {
      {nullptr, Tmp.File("ini/LocalHostSystem.db")},
      {"practice.db", Tmp.File("ini/practice.db")},
      {"data/practice.db", Tmp.File("ini/data/practice.db")},
      {"/srv/host/practice.db", "/srv/host/practice.db"},
  };
  std::filesystem::create_directories(Tmp.Path() / "ini");
  for (const Case& c : cases) {
    std::string ini = Tmp.File("ini/Host.INI");
    // Starts from no INI at all; otherwise a key written by one case would carry over into the
    // next.
    std::filesystem::remove(ini);
    if (c.Value) TIniFile(ini).WriteString("Interface", "Database", c.Value);
    EXPECT_EQ(c.Expected, TLocalHostDatabase::FileNameFromIni(ini)) << (c.Value ? c.Value : "(none)");
  }
}

// A login never makes the users database: a missing file, a file that is no
// database, a database without the users' table and a missing folder are
// each refused with the file and the setting to correct (and, for a missing
// file, how to make it), and the login leaves nothing behind. The
// administration's open makes a missing file, readable by its owner only.
TEST_F(LocalHostTest, ALoginNeverMakesTheUsersDatabase) {
  const std::string ini = Tmp.File("ini/Other.INI");
  // Starts in lower case for use in mid-sentence. Where it opens a sentence, the cases put a
  // capital C before substr(1), turning "correct" into "Correct".
  const std::string setting = "correct Database= in [Interface] of " + ini;
  struct TCase {
    const char* Name;
    std::string Database; // as [Interface] Database= names it
    std::string Contents; // of the file; none when empty
    std::string Told;
  };
  const std::string missingFolder = Tmp.File("ini/gone");
  std::filesystem::create_directories(Tmp.Path() / "ini");
  const TCase cases[] = {
      {"missing file", Tmp.File("ini/users.db"), "",
       "The local host system's users database " + Tmp.File("ini/users.db") + " does not exist: " + setting +
           ", or make the database with its first user: quorin-hostadmin --ini " + ini +
           " --create user LOGIN --admin --password"},
      {"no database", Tmp.File("ini/users.db"), std::string(2048, 'x'),
       "The local host system's users database " + Tmp.File("ini/users.db") +
           " cannot be used: file is not a database. C" + setting.substr(1) + "."},
      {"no users' table", DatabaseFile(), "",
       "The local host system's users database " + DatabaseFile() + " cannot be used: " + DatabaseFile() +
           " holds no users of the local host system (it has no table HOSTUSERS). C" + setting.substr(1) +
           "."},
      {"missing folder", missingFolder + "/users.db", "",
       "The folder " + missingFolder + " of the local host system's users database " + missingFolder +
           "/users.db does not exist: " + setting + "."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The first two cases share this path, so a file left by one must not reach the other.
    std::filesystem::remove(Tmp.File("ini/users.db"));
    if (!c.Contents.empty()) WriteFileBytes(c.Database, c.Contents);
    // This case needs a real database that lacks just one table, so a full one is made and the
    // users' table dropped. The block closes it before the login.
    if (c.Database == DatabaseFile()) {
      std::filesystem::remove(DatabaseFile());
      TLocalHostDatabase made(DatabaseFile());
      made.Connection().ExecSQL("DROP TABLE HOSTUSERS");
    }
    TIniFile(ini).WriteString("Interface", "Database", c.Database);
    // Created outside the try block: naming an unusable database does no harm until the login
    // opens it.
    TLocalHostSystem host(ini);
    try {
      host.Login("", "ASmith", "correct horse");
      ADD_FAILURE() << "logged in";
    } catch (const std::exception& e) {
      // The whole text is compared, since it is what tells an administrator which file and setting
      // to look at.
      EXPECT_EQ(c.Told, std::string(e.what()));
    }
    // The file may exist afterwards only if the case put it there. That holds for the second and
    // third cases; the other two must still have none.
    EXPECT_EQ(!c.Contents.empty() || c.Database == DatabaseFile(), std::filesystem::exists(c.Database));
    EXPECT_FALSE(std::filesystem::exists(missingFolder));
  }

  std::filesystem::remove(Tmp.File("ini/users.db"));
  // Opening the database class directly is the path that does create a missing file, in contrast
  // to the logins above.
  TLocalHostDatabase made(Tmp.File("ini/users.db"));
  // Only its owner may read the users' hashes and the patients' ids.
  EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::status(Tmp.File("ini/users.db")).permissions());
  EXPECT_EQ(4u, made.Connection().GetTableNames().size());
  // A new database carries its schema version from the start, while the organisation reads as
  // empty text until it is set.
  EXPECT_EQ("1.0", made.GetDBVersion());
  EXPECT_EQ("", made.GetOrganisation().NationalCode);
}

// A clinical database in WAL mode named as the users database is refused and
// left byte for byte: its log is neither checkpointed nor removed.
TEST_F(LocalHostTest, ALoginLeavesAWalModeDatabaseItRefusesAsItWas) {
  std::filesystem::create_directories(Tmp.Path() / "ini");
  const std::string clinical = Tmp.File("ini/clinical.db");
  // SQLite normally merges and deletes the log when the last connection closes. The first shell
  // command turns that off, so the table and its row are left waiting in the log file.
  ASSERT_EQ(0, std::system(("printf '.dbconfig no_ckpt_on_close on\\nPRAGMA journal_mode=WAL;\\nCREATE TABLE "
                            "PATIENT (PATIENTID INTEGER);\\nINSERT INTO PATIENT VALUES (1);\\n' | sqlite3 '" +
                            clinical + "' > /dev/null")
                               .c_str()));
  // Both files are captured before the login, to be compared byte for byte afterwards.
  const std::string bytes = ReadFileBytes(clinical), log = ReadFileBytes(clinical + "-wal");
  // An empty log would mean that the setup failed and the test proved nothing.
  ASSERT_FALSE(log.empty());
  const std::string ini = Tmp.File("ini/Other.INI");
  TIniFile(ini).WriteString("Interface", "Database", "clinical.db");
  TLocalHostSystem host(ini);
  try {
    host.Login("", "ASmith", "correct horse");
    ADD_FAILURE() << "logged in";
  } catch (const std::exception& e) {
    // Only the reason is matched here; the full wording is covered by the test above.
    EXPECT_NE(std::string::npos, std::string(e.what()).find("has no table HOSTUSERS")) << e.what();
  }
  EXPECT_EQ(bytes, ReadFileBytes(clinical));
  EXPECT_EQ(log, ReadFileBytes(clinical + "-wal"));
}

TEST_F(LocalHostTest, SearchesAndHitListsRoundTrip) {
  const TDateTime ranAt = ComposeDateTime(EncodeDate(2024, 3, 5), EncodeTime(14, 30, 15, 0));
  // Holds the clock at one moment, so the run date can be compared exactly below.
  TFixedClock clock(ranAt);

  TLocalHostSystem host(IniFile());
  ASSERT_TRUE(host.Login("", "ASmith", "correct horse"));
  THostSearchList& list = host.SearchList();
  list.SQLReadAll();
  EXPECT_EQ(0, list.Count());
  // Search names are case-sensitive, unlike login names: the same spelling is refused as a
  // duplicate, another case makes a second search, and an empty name is refused.
  EXPECT_TRUE(list.AddExternalSearch("Diabetics"));
  EXPECT_FALSE(list.AddExternalSearch("Diabetics"));
  EXPECT_TRUE(list.AddExternalSearch("diabetics"));
  EXPECT_FALSE(list.AddExternalSearch(""));
  ASSERT_EQ(2, list.Count());
  // Valid positions run from 0 to Count() - 1, so 2 is the first one outside.
  EXPECT_THROW(list.Item(2), Exception);

  std::shared_ptr<THostSearch> diabetics = list.Item(0);
  EXPECT_EQ("Diabetics", diabetics->SearchName());
  // A search that has never been filled has a null run date, not a zero date.
  EXPECT_TRUE(diabetics->DateRan().IsNull());
  EXPECT_EQ(0, diabetics->NoOfHits());

  std::string reason;
  // The usual order for a refresh: take the lock, clear the old hits, fill in the new ones,
  // release the lock.
  ASSERT_TRUE(diabetics->ApplyLock(reason));
  ASSERT_TRUE(diabetics->ClearHitlist());
  // Both bounds are inclusive, so 0 to 2 gives three elements.
  Variant ids = VarArrayCreate(0, 2, varInteger);
  ids.SetElement(0, 101);
  ids.SetElement(1, 205);
  ids.SetElement(2, 150);
  diabetics->Populate(ids);
  EXPECT_TRUE(diabetics->UnLock());
  EXPECT_EQ(3, diabetics->NoOfHits());
  // Populate stamps the run date from the clock, which is fixed, so the two doubles are equal to
  // the last bit.
  EXPECT_EQ(double(ranAt), double(diabetics->DateRan().AsDateTime()));
  // The ids are deliberately unsorted, to show that they keep the order given. The first search
  // added has id 1.
  EXPECT_EQ((std::vector<int>{101, 205, 150}), Hits(1));
  // The second search must stay empty, so hits belong to one search only.
  EXPECT_EQ(std::vector<int>{}, Hits(2));

  // Another session on the same database reads them back in creation order.
  TLocalHostSystem other(IniFile());
  ASSERT_TRUE(other.Login("", "bjones", "s3cret"));
  // The list is filled by this call; a new session has to make it before it can see searches
  // stored by others.
  other.SearchList().SQLReadAll();
  ASSERT_EQ(2, other.SearchList().Count());
  EXPECT_EQ("Diabetics", other.SearchList().Item(0)->SearchName());
  EXPECT_EQ("diabetics", other.SearchList().Item(1)->SearchName());
  EXPECT_EQ(3, other.SearchList().Item(0)->NoOfHits());

  // Null empties the hit list; so does clearing it.
  other.SearchList().Item(0)->Populate(Null());
  // Read through the first session's object after the other one emptied the list, so the count
  // comes from the database and not from a copy in memory.
  EXPECT_EQ(0, diabetics->NoOfHits());
  // Emptying the list by a null still leaves a run date, which tells "ran and found nothing" from
  // "never ran".
  EXPECT_FALSE(diabetics->DateRan().IsNull());
  // Numeric text is accepted as an id and stored as a number.
  diabetics->Populate(VarArrayOf({Variant(5), Variant("6")}));
  EXPECT_EQ((std::vector<int>{5, 6}), Hits(1));
  EXPECT_TRUE(diabetics->ClearHitlist());
  EXPECT_EQ(std::vector<int>{}, Hits(1));

  // Ids that are no 32-bit integers leave the hit list as it was.
  diabetics->Populate(VarArrayOf({Variant(5)}));
  // Two to the power 40 is far beyond 32 bits. The valid 1 before it would show up in the list if
  // ids were stored before all of them had been checked.
  EXPECT_THROW(diabetics->Populate(VarArrayOf({Variant(1), Variant(int64_t(1) << 40)})), Exception);
  EXPECT_THROW(diabetics->Populate(VarArrayOf({Variant(1), Variant("x")})), Exception);
  // Ids joined in one text are not an array, and are refused instead of being split.
  EXPECT_THROW(diabetics->Populate(Variant("101,205")), Exception);
  EXPECT_EQ(std::vector<int>{5}, Hits(1));
}

// Two host objects on one file act as two workstations, so the lock has to live in the database
// and not in either object.
TEST_F(LocalHostTest, LockKeepsOtherUsersOut) {
  TLocalHostSystem smith(IniFile());
  TLocalHostSystem jones(IniFile());
  ASSERT_TRUE(smith.Login("", "ASmith", "correct horse"));
  ASSERT_TRUE(jones.Login("", "bjones", "s3cret"));
  ASSERT_TRUE(smith.SearchList().AddExternalSearch("Asthma"));
  std::shared_ptr<THostSearch> mine = smith.SearchList().Item(0);
  mine->Populate(VarArrayOf({Variant(1), Variant(2)}));
  // Read after the search was added, so both sessions hold an object for the same stored search.
  jones.SearchList().SQLReadAll();
  std::shared_ptr<THostSearch> theirs = jones.SearchList().Item(0);

  std::string reason;
  ASSERT_TRUE(mine->ApplyLock(reason));
  EXPECT_TRUE(mine->ApplyLock(reason)); // the holder may take it again
  EXPECT_FALSE(theirs->ApplyLock(reason));
  // The reason gives the holder's full name, not the login name, so the user knows whom to ask.
  EXPECT_EQ("Locked by Dr Ann Smith", reason);
  // Clearing and unlocking report another user's lock by returning false, but Populate returns
  // nothing and has to raise an exception.
  EXPECT_FALSE(theirs->ClearHitlist());
  EXPECT_THROW(theirs->Populate(Null()), Exception);
  EXPECT_FALSE(theirs->UnLock());
  EXPECT_EQ((std::vector<int>{1, 2}), Hits(1));

  // Succeeds only if the other user's attempt to unlock left the lock in place.
  EXPECT_TRUE(mine->UnLock());
  // With no lock left to release, the answer is false and not an error.
  EXPECT_FALSE(mine->UnLock());
  // Once released, the search is open to the user who was refused before.
  EXPECT_TRUE(theirs->ApplyLock(reason));
  EXPECT_TRUE(theirs->ClearHitlist());
  EXPECT_EQ(std::vector<int>{}, Hits(1));
}

TEST_F(LocalHostTest, SearchChangesNeedALoggedInUser) {
  {
    // The block ends this logged-in session, leaving a stored search for a host that has no user
    // yet.
    TLocalHostSystem host(IniFile());
    ASSERT_TRUE(host.Login("", "ASmith", "correct horse"));
    ASSERT_TRUE(host.SearchList().AddExternalSearch("Asthma"));
  }
  TLocalHostSystem host(IniFile());
  EXPECT_THROW(host.SearchList().AddExternalSearch("COPD"), Exception);
  // Reading searches and their counts needs no login; only changes do.
  host.SearchList().SQLReadAll();
  ASSERT_EQ(1, host.SearchList().Count());
  std::shared_ptr<THostSearch> search = host.SearchList().Item(0);
  EXPECT_EQ(0, search->NoOfHits());
  std::string reason;
  // With nobody logged in, even the calls that otherwise answer true or false raise an exception,
  // so a missing login is not mistaken for another user's lock.
  EXPECT_THROW(search->ApplyLock(reason), Exception);
  EXPECT_THROW(search->ClearHitlist(), Exception);
  EXPECT_THROW(search->Populate(Null()), Exception);

  ASSERT_TRUE(host.Login("", "bjones", "s3cret"));
  // The search object was fetched before the login and works now, so it asks its host for the
  // current user at each call.
  EXPECT_TRUE(search->ApplyLock(reason));
  host.Logout();
  // The user who took the lock has logged out, so there is no one on whose behalf it could be
  // released.
  EXPECT_THROW(search->UnLock(), Exception);
}

// A users database that holds no user yet (made with the organisation only)
// refuses every login with what to do, never as a wrong password; once it
// holds a user the login is checked as ever.
TEST_F(LocalHostTest, ALoginOnAUsersDatabaseWithoutUsersSaysHowToAddTheFirst) {
  // The folder name contains a space, so the command quoted in the message works only if the INI
  // path is in quotes.
  const std::string ini = Tmp.File("my practice/Surgery.INI");
  std::filesystem::create_directories(Tmp.Path() / "my practice");
  TIniFile(ini).WriteString("Interface", "Database", "empty.db");
  const std::string file = Tmp.File("my practice/empty.db");
  // The temporary object creates the file, stores the organisation and closes it again within this
  // one statement.
  TLocalHostDatabase(file).SetOrganisation("Riverside Surgery", "A81001", "Riverside Surgery");
  // No login name can exist yet, so both must get the same advice.
  for (const char* login : {"ASmith", "nobody"}) {
    SCOPED_TRACE(login);
    TLocalHostSystem host(ini);
    try {
      host.Login("", login, "correct horse");
      ADD_FAILURE() << "no refusal raised";
    } catch (const std::exception& e) {
      EXPECT_EQ("The local host system's users database " + file +
                    " holds no user yet: add the first user with quorin-hostadmin --ini '" + ini +
                    "' user LOGIN --admin --password",
                std::string(e.what()));
    }
  }
  {
    TLocalHostDatabase database(file);
    AddUser(database, 1, "boss", "Boss-Pass-1", true, "", "", "Boss", "", true);
  }
  TLocalHostSystem host(ini);
  // With one user stored, a wrong password is again an ordinary refusal: false with a reason to
  // query, not an exception.
  EXPECT_FALSE(host.Login("", "boss", "wrong"));
  EXPECT_EQ(THostLoginRefusal::WrongCredentials, host.LoginRefusal());
  EXPECT_TRUE(host.Login("", "boss", "Boss-Pass-1"));
}
