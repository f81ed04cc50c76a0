// The login sequence of the data module and the session's host login, on an
// embedded Firebird program database made by the schema script, SQLite host
// databases, and the fake host or the local host system.

#include <cstdlib>

#include "foundation/ksIniFiles.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "platform/db/ksSQLiteDriver.h"
#include "platform/hostif/uFakeHostSystem.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/ProgramDBTemplate.h"

namespace {

namespace fs = std::filesystem;

const char* const AdministratorName = "SITEADMIN";

// A host-system INI "Riverside.INI" in the program folder (the default mapped
// folder) with two SQLite hosts, the program database, existing folders and
// the fake host's class; the fake host knows Ann (host administrator) and Bob.
class LoginTest : public DataModuleTest {
protected:
  // ResultCodesOfTheSequence calls this again on the same fixture object, so each step has to cope
  // with files that are already there: the database copy overwrites, the INI is removed first,
  // existing host databases are kept and create_directories accepts existing folders.
  void SetUp() override {
    DataModuleTest::SetUp();
    KestrinLog().SetLevel(4);
    TIniFile(ProgramDir() + "/Installation.ini")
        .WriteString("Installation", "AdministratorLogin", AdministratorName);
    // A fresh copy of the template database takes away the pass keys and permission flags that an
    // earlier run of SetUp on this fixture may have been followed by.
    fs::copy_file(ProgramDBTemplate(), Tmp.File("program.fdb"), fs::copy_options::overwrite_existing);
    // Writing to an INI changes only the keys it names. Without the removal, keys such as Param1
    // or UseInternalPasswords from an earlier case would survive into the next one.
    fs::remove(IniPath());
    // The third database is made although DBCount is 2 below; the test of the first failing host
    // raises the count to 3 and expects that file to exist.
    for (const char* host : {"host1.db", "host2.db", "host3.db"})
      if (!fs::exists(Tmp.File(host))) CreateSQLiteDatabase(Tmp.File(host));
    for (const char* folder : {"scripts", "help", "output", "params", "keys"})
      fs::create_directories(Tmp.Path() / folder);
    WriteFileBytes(Tmp.File("params/params.ini"),
                   "[Organisation]\nGUID={8E2F1F2A-6C1B-4D0E-9C3A-1B2C3D4E5F60}\n");
    TIniFile ini(IniPath());
    // The count decides how many hosts are listed. The first host's section is plain "HostDB" and
    // the later ones carry their index, so a count of 2 reads HostDB and HostDB1, and a count of 3
    // adds HostDB2.
    ini.WriteInteger("HostDB", "DBCount", 2);
    ini.WriteInteger("HostDB", "Interface", 0);
    ini.WriteString("HostDB", "DBName", "Main host");
    ini.WriteString("HostDB", "Alias", Tmp.File("host1.db"));
    ini.WriteString("HostDB", "DBStorageName", "999TXPREMINT");
    ini.WriteInteger("HostDB1", "Interface", 0);
    ini.WriteString("HostDB1", "DBName", "Second host");
    ini.WriteString("HostDB1", "Alias", Tmp.File("host2.db"));
    ini.WriteInteger("SQLDB", "Interface", 1);
    ini.WriteString("SQLDB", "Database", Tmp.File("program.fdb"));
    // The owner of the program's tables; users are granted access to them
    // on a server, the embedded engine knows no grants.
    ini.WriteString("SQLDB", "Login", "SYSDBA");
    ini.WriteString("Paths", "SQLScriptPath", Tmp.File("scripts"));
    ini.WriteString("Paths", "SQLHelpPath", Tmp.File("help"));
    ini.WriteString("Paths", "DefaultOutputPath", Tmp.File("output"));
    ini.WriteString("Paths", "ParamPath", Tmp.File("params"));
    ini.WriteString("Paths", "KeyPath", Tmp.File("keys"));
    ini.WriteString("Interface", "ClassName", FakeHostSystemClassName);

    Failures.clear();
    // Every fake host the session makes is scripted before it is used.
    SetHostInterfaceServices(*Params);
    // The factory is copied out before its slot is overwritten. The new one calls the copy, so it
    // wraps the real factory instead of calling itself. It also captures this and reads the
    // fixture's members at the time of the call.
    auto create = Params->Services.CreateHostInterface;
    Params->Services.CreateHostInterface = [this, create](TQuorinParams& params, const std::string& name) {
      const bool made = create(params, name);
      // The cast gives null when the interface is of another class, such as the local host system,
      // or when none was made. Script then keeps its old value and the result of the factory
      // passes through unchanged.
      if (auto* fake = dynamic_cast<TFakeHostSystem*>(GetHostInterface(params))) {
        // Script follows the fake made last, so what a test reads from it, such as Calls, belongs
        // to the most recent login that made a host and not to the earlier ones.
        Script = fake->Script;
        // The number in each entry is the user's ID, which the program database uses for rights
        // and pass keys: 7 is Ann, 8 is Bob. Bob stands before Cat here, while the sorted user
        // list has to give Adams before Jones.
        Script->Users = {{"ann", "pw-ann", true, "Dr", "Ann", "Smith", "GP", 7, true},
                         {"bob", "pw-bob", false, "Mr", "Bob", "Jones", "nurse", 8, true},
                         {"cat", "pw-cat", false, "Ms", "Cat", "Adams", "Nurse", 9, true}};
        // Without this entry the host refuses "siteadmin" even when the pass key in the program
        // database is right. The flag is read when the fake is made, so a test must set it before
        // it logs in.
        if (HostKnowsAdministrator)
          Script->Users.push_back({"siteadmin", "admin-pw", false, "", "", "", "", 50, true});
        Script->DBVersionText = "5.2";
        Script->OrganisationValue = {"Riverside Surgery", "A81001"};
        // The spaces around the text are there to be trimmed: GetHostIDString has to return
        // "Riverside Surgery (licence 4411)" without them.
        Script->LicenseText = "  Riverside Surgery (licence 4411)  ";
        Script->TermCodeField = "READCODE";
        Script->Failures = Failures;
      }
      return made;
    };
  }

  std::string IniPath() const { return ProgramDir() + "/Riverside.INI"; }
  // Each call opens the file anew, so a check made through it sees what the login has written to
  // the file by then.
  TIniFile Ini() const { return TIniFile(IniPath()); }

  struct TResult {
    bool OK;
    int Code;
    std::string Message;
  };
  // Message and code are filled by reference during the call. A code of 0 does not mean success,
  // because a refusal by the host also leaves 0; OK is the value to test.
  TResult Login(const std::string& dataName, const std::string& login, const std::string& password) {
    TResult result{false, 0, ""};
    result.OK = DM->Login(dataName, login, password, result.Message, result.Code);
    return result;
  }
  // The log lines written since the mark.
  std::string LogSince(std::size_t mark) const { return Log().substr(mark); }

  // Null until a login gets as far as making a fake host, so a test may use it only after such a
  // login.
  std::shared_ptr<TFakeHostScript> Script;
  // Maps the name of a host operation to the error text it fails with. It is copied into the
  // script when the fake is made; a failure added after that has to go to the script itself.
  std::map<std::string, std::string> Failures;
  bool HostKnowsAdministrator = false;
};

} // namespace

TEST_F(LoginTest, ASuccessfulLoginFillsTheUserVersionAndOrganisation) {
  const std::size_t mark = Log().size();
  const TResult result = Login("Riverside", "ann", "pw-ann");
  ASSERT_TRUE(result.OK) << result.Message;
  EXPECT_EQ(0, result.Code);

  TSQLUser& user = CurrentUser(*Params);
  EXPECT_EQ(7, user.UserID);
  EXPECT_EQ("Dr Ann Smith", user.GetFullName());
  EXPECT_TRUE(user.IsAdministrator);
  // The user read from the host carries no login name, unlike the built-in administrator's entry
  // in the user list, which does.
  EXPECT_EQ("", user.Login);
  EXPECT_TRUE(Params->HostLoggedIn);
  EXPECT_EQ("5.2", HostDB(*Params).Version);
  EXPECT_EQ("A81001", Params->OrgCode);
  EXPECT_TRUE(DM->Connected());
  ASSERT_EQ(2, HostDBList(*Params).GetCount());
  EXPECT_TRUE(HostDBList(*Params).GetItem(0).Connected());
  EXPECT_TRUE(HostDBList(*Params).GetItem(1).Connected());
  // With no connection string set, the host receives the data name itself. The EMIS test shows the
  // other case.
  EXPECT_EQ("Riverside", Script->LoginDataName);
  EXPECT_EQ(IniPath(), Script->IniFileName);

  // The steps log their results in order; the password is never written.
  const std::string log = LogSince(mark);
  // Each search starts at the place of the previous hit, so a line logged too early is not found
  // and the order is checked as well. After a miss the position stays, and the remaining lines are
  // still looked for.
  std::size_t at = 0;
  for (const char* line :
       {"Checking for inifile", "Result of ReadLocal Params", "Result of DB Read Params",
        "Result of SQLDB Login", "Result of Host DB Login", "Result of Quorin CheckLoginAndPassword"}) {
    const std::size_t found = log.find(line, at);
    EXPECT_NE(std::string::npos, found) << line;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(std::string::npos, log.find("pw-ann"));

  // The login is kept for the next start, encrypted.
  TIniFile ini = Ini();
  for (const char* key : {"Param1", "Param2", "Param3"}) {
    EXPECT_NE("", ini.ReadString("Riverside", key, "")) << key;
    EXPECT_EQ(std::string::npos, ini.ReadString("Riverside", key, "").find("pw-ann"));
  }

  // Rights come from the program database; the organisation's name from the host.
  TPermissions bobs;
  // The flag is stored for user 8, Bob's ID on the host. It gives him 1 for CanDesign, while
  // CanUseSystem, for which nothing was written, answers -1.
  ASSERT_TRUE(bobs.SetFlag(permDesign, 8, 1));
  // The host knows the login as "bob", so the name is matched without regard to case.
  ASSERT_TRUE(Login("Riverside", "BOB", "pw-bob").OK);
  EXPECT_FALSE(CurrentUser(*Params).IsAdministrator);
  EXPECT_EQ(1, CurrentUser(*Params).CanDesign());
  EXPECT_EQ(-1, CurrentUser(*Params).CanUseSystem());
  EXPECT_EQ("Riverside Surgery (licence 4411)", GetHostIDString(*Params));
  // With the quoting argument true the name comes back as an SQL literal in single quotes,
  // otherwise equal to the text of GetHostIDString above.
  EXPECT_EQ("'Riverside Surgery (licence 4411)'", Params->SubstituteSystemParams("$ORGNAME", true, "1.00"));
  EXPECT_EQ("READCODE", GetTermCodeFieldName(*Params));
  EXPECT_EQ("Mr Bob Jones", GetUserNameFromID(*Params, 8));
  EXPECT_TRUE(HostSupportsHitLists(*Params));
}

TEST_F(LoginTest, ResultCodesOfTheSequence) {
  // Arrange spoils one thing in an otherwise good setup, and null leaves it as it is. It gets the
  // failures map because that must be filled before the login makes the fake host. The two cases
  // where the host interface refuses or fails keep code 0, so only OK tells them from a success.
  const struct {
    const char* Name;
    std::function<void(const TTempDir&, TIniFile&, std::map<std::string, std::string>&)> Arrange;
    const char* DataName;
    const char* Password;
    int Code;
    const char* MessageStart;
  } cases[] = {
      {"no INI", nullptr, "Elsewhere", "pw-ann", 1, "INI file missing for Elsewhere"},
      {"no folder for the queries",
       [](const TTempDir& tmp, TIniFile& ini, auto&) {
         ini.WriteString("Paths", "SQLScriptPath", tmp.File("missing"));
       },
       "Riverside", "pw-ann", 3, "Unable to find SQL Script Directory"},
      {"unregistered class",
       [](const TTempDir&, TIniFile& ini, auto&) {
         ini.WriteString("Interface", "ClassName", "Host.Library");
       },
       "Riverside", "pw-ann", 11, "Unable to find host class"},
      {"no parameter INI",
       [](const TTempDir& tmp, TIniFile&, auto&) { fs::remove(tmp.File("params/params.ini")); }, "Riverside",
       "pw-ann", 12, "Parameter file missing"},
      {"program database missing",
       [](const TTempDir& tmp, TIniFile& ini, auto&) {
         ini.WriteString("SQLDB", "Database", tmp.File("nothere/program.fdb"));
       },
       "Riverside", "pw-ann", 15, "Quorin database login failed\r\n"},
      {"first host refuses",
       [](const TTempDir& tmp, TIniFile& ini, auto&) {
         ini.WriteString("HostDB", "Alias", tmp.File("nothere/host1.db"));
       },
       "Riverside", "pw-ann", 16,
       "Host database login failed for Main host[Unable to connect to BDE Host data"},
      {"host refuses the user", nullptr, "Riverside", "wrong", 0, "Host IF login failed"},
      {"host interface fails",
       [](const TTempDir&, TIniFile&, auto& failures) { failures["Login"] = "host is down"; }, "Riverside",
       "pw-ann", 0, "Unable to attach to Host Interface\r\nhost is down"},
      {"internal password wrong",
       [](const TTempDir&, TIniFile& ini, auto&) { ini.WriteBool("Security", "UseInternalPasswords", true); },
       "Riverside", "pw-ann", 17, "Incorrect password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs its own fresh session. SetUp has already run once for the test, so it is
    // torn down first; the framework's closing TearDown then pairs with the last SetUp.
    TearDown();
    SetUp();
    // Opened only after SetUp, which removes and rewrites the file.
    TIniFile ini = Ini();
    if (c.Arrange) c.Arrange(Tmp, ini, Failures);
    const std::size_t mark = Log().size();
    const TResult result = Login(c.DataName, "ann", c.Password);
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(c.Code, result.Code);
    // A position of 0 means that the message starts with the expected text; what follows, such as
    // a path or a driver's words, is left open.
    EXPECT_EQ(0u, result.Message.find(c.MessageStart)) << result.Message;
    EXPECT_FALSE(Params->HostLoggedIn);
    // The failure is logged with its code; nothing is persisted.
    EXPECT_NE(std::string::npos, LogSince(mark).find(result.Message.substr(0, 20)));
    // The INI is opened again to see the state after the login. Param1 is one of the keys that a
    // successful login fills.
    EXPECT_EQ("", Ini().ReadString("Riverside", "Param1", ""));
  }
}

TEST_F(LoginTest, AMissingINIIsFoundBeforeAnythingIsRead) {
  const std::size_t mark = Log().size();
  const TResult result = Login("Elsewhere", "ann", "pw-ann");
  EXPECT_EQ(1, result.Code);
  EXPECT_EQ(std::string::npos, LogSince(mark).find("Result of ReadLocal Params"));
  EXPECT_EQ(std::string::npos, LogSince(mark).find("Result of Host DB Login"));
  // The sequence ends before a host interface is made, so the factory of SetUp has not run and
  // Script is still null here.
  EXPECT_EQ(nullptr, GetHostInterface(*Params));
  EXPECT_FALSE(DM->Connected());
}

TEST_F(LoginTest, TheFirstFailingHostEndsTheConnectingAndLaterHostsAreUntouched) {
  TIniFile ini = Ini();
  // Hosts 0 and 2 are good and host 1 points into a folder that does not exist. Host 2 could
  // connect, so finding it unconnected proves that the loop stopped at host 1.
  ini.WriteInteger("HostDB", "DBCount", 3);
  ini.WriteString("HostDB1", "Alias", Tmp.File("nothere/host2.db"));
  ini.WriteInteger("HostDB2", "Interface", 0);
  ini.WriteString("HostDB2", "DBName", "Third host");
  ini.WriteString("HostDB2", "Alias", Tmp.File("host3.db"));
  const TResult result = Login("Riverside", "ann", "pw-ann");
  EXPECT_EQ(16, result.Code);
  EXPECT_EQ(0u, result.Message.find("Host database login failed for Second host[")) << result.Message;
  THostDatabaseList& hosts = HostDBList(*Params);
  // All three hosts are listed before connecting starts, so the count is 3 although connecting
  // ended at the second.
  ASSERT_EQ(3, hosts.GetCount());
  EXPECT_TRUE(hosts.GetItem(0).Connected());
  EXPECT_FALSE(hosts.GetItem(2).Connected());
  // Script can be read because the interface object is made before the hosts are connected. It has
  // received no calls, so the user's credentials did not reach it.
  EXPECT_TRUE(Script->Calls.empty()); // the host interface was not asked
}

TEST_F(LoginTest, ASecondLoginLeavesNoDuplicatedHostsOrStaleSystemName) {
  ASSERT_TRUE(Login("Riverside", "ann", "pw-ann").OK);
  ASSERT_TRUE(Login("Riverside", "bob", "pw-bob").OK);
  // The list is built anew by each login. Adding to the old one would give 4 hosts here.
  EXPECT_EQ(2, HostDBList(*Params).GetCount());
  EXPECT_EQ(8, CurrentUser(*Params).UserID);

  // Another host system: its own INI, one host, and its own name.
  fs::copy_file(IniPath(), ProgramDir() + "/Lakeside.INI");
  TIniFile lakeside(ProgramDir() + "/Lakeside.INI");
  // The copied file still has its HostDB1 section. The count of 1 alone keeps the second host out
  // of the list.
  lakeside.WriteInteger("HostDB", "DBCount", 1);
  lakeside.WriteString("HostDB", "DBName", "Lakeside host");
  ASSERT_TRUE(Login("Lakeside", "ann", "pw-ann").OK);
  EXPECT_EQ("Lakeside", Params->GetHostSystemName());
  EXPECT_EQ(ProgramDir() + "/Lakeside.INI", Params->GetHostINIPath());
  ASSERT_EQ(1, HostDBList(*Params).GetCount());
  EXPECT_EQ("Lakeside host", HostDB(*Params).DBName);
  EXPECT_EQ("Lakeside", DM->DataName);
}

TEST_F(LoginTest, TheEMISAliasLogsInWithTheProgramCredentials) {
  TIniFile ini = Ini();
  fs::copy_file(IniPath(), ProgramDir() + "/EMIS.INI");
  TIniFile emis(ProgramDir() + "/EMIS.INI");
  emis.WriteString("Security", "IBLogin", "emisuser");
  emis.WriteString("Security", "IBPassword", "emis-pw");
  // When a connection string is set for this alias, the host gets it in place of the data name
  // "EMIS".
  Params->ConnectionString = "emis~practice";
  // The empty login and password are replaced by IBLogin and IBPassword from the INI's Security
  // section. The fake does not know that user and refuses, which is enough: the test reads what
  // the host was handed.
  const TResult refused = Login("EMIS", "", "");
  EXPECT_EQ("Host IF login failed", refused.Message);
  EXPECT_EQ("emis~practice", Script->LoginDataName);
  EXPECT_EQ("emisuser", Script->LoginName);
  EXPECT_EQ("emis-pw", Script->LoginPassword);
  EXPECT_EQ("emisuser", Params->LoginName);
  EXPECT_EQ("emis-pw", Params->LoginPassword);
}

TEST_F(LoginTest, InternalPasswordsAndTheBuiltInAdministrator) {
  Ini().WriteBool("Security", "UseInternalPasswords", true);
  // A user without a pass key cannot log in with a password.
  EXPECT_EQ(17, Login("Riverside", "ann", "pw-ann").Code);
  // Ann is an administrator on the host. User ID 0 without that right shows that the failed login
  // leaves nothing of her in the session.
  EXPECT_EQ(0, CurrentUser(*Params).UserID);
  EXPECT_FALSE(CurrentUser(*Params).IsAdministrator);

  // Pass keys are filed under the user's ID, here Ann's 7, and not under the login name.
  ASSERT_TRUE(TPermissions::WritePassword(7, "pw-ann"));
  EXPECT_TRUE(Login("Riverside", "ann", "pw-ann").OK);

  // The built-in administrator, named in any case: the host accepts the
  // credentials, the user is not read from it.
  HostKnowsAdministrator = true;
  // The built-in administrator has the fixed ID -1, which is the key of the pass key here and the
  // user ID after the login.
  ASSERT_TRUE(TPermissions::WritePassword(-1, "admin-pw"));
  const TResult admin = Login("Riverside", "SiteAdmin", "admin-pw");
  ASSERT_TRUE(admin.OK) << admin.Message;
  TSQLUser& user = CurrentUser(*Params);
  EXPECT_EQ(-1, user.UserID);
  EXPECT_EQ("The Quorin Administrator", user.GetFullName());
  EXPECT_TRUE(user.IsAdministrator);
  EXPECT_EQ(1, user.CanUseSystem());
  // The counts cover this login alone, because it made a new fake. The host checked the
  // credentials once and was not asked for the user's details.
  EXPECT_EQ(1, std::count(Script->Calls.begin(), Script->Calls.end(), "Login"));
  EXPECT_EQ(0, std::count(Script->Calls.begin(), Script->Calls.end(), "LoggedUser"));
  // A second write for the same ID replaces the key, so the password that worked a moment ago is
  // now refused with 17, although the host still accepts it.
  ASSERT_TRUE(TPermissions::WritePassword(-1, "another-pw"));
  EXPECT_EQ(17, Login("Riverside", "siteadmin", "admin-pw").Code);
}

TEST_F(LoginTest, TheUserListPutsTheBuiltInAdministratorFirstAndSorts) {
  ASSERT_TRUE(Login("Riverside", "ann", "pw-ann").OK);
  Ini().WriteBool("Security", "UseInternalPasswords", true);
  ASSERT_TRUE(TPermissions::WritePassword(-1, "admin-pw"));
  // The pass key is right, so the login does not end with 17 but goes on to the host, which
  // refuses. The session can still read the host's user list afterwards.
  const TResult result = Login("Riverside", "siteadmin", "admin-pw");
  // The fake host does not know the administrator's login.
  EXPECT_EQ("Host IF login failed", result.Message);

  TSQLUserList& list = GetUserList(*Params);
  EXPECT_TRUE(list.Loaded);
  std::vector<std::string> names;
  // Function and surname are joined so that one comparison checks both the order and the content.
  // Adams comes before Jones although the one function is written "Nurse" and the other "nurse".
  for (int i = 0; i < list.GetCount(); ++i)
    names.push_back(list.GetItem(i).UserFunction + ":" + list.GetItem(i).Surname);
  EXPECT_EQ(
      (std::vector<std::string>{"Administrator:Administrator", "GP:Smith", "Nurse:Adams", "nurse:Jones"}),
      names);
  // The entry carries the login as it was typed, not the capitals of the installation's setting.
  EXPECT_EQ("siteadmin", list.GetItem(0).Login);
  EXPECT_EQ(-1, list.GetItem(0).UserID);
  // Filled once.
  GetUserList(*Params);
  // Four entries are the built-in administrator and the host's three users. A second filling would
  // have added to them.
  EXPECT_EQ(4, list.GetCount());

  // The fake already exists, so the failure goes straight into its script; the fixture's Failures
  // map would take effect only at the next login.
  Script->Fail("ActiveUsers", "host is down");
  TSQLUserList other;
  Params->LoginName = "ann";
  // The failure does not come out as an exception. It is reported to the sink with code 20, and
  // Loaded stays false, so the empty list does not pass for a filled one.
  FillUserList(*Params, other);
  EXPECT_EQ(0, other.GetCount());
  EXPECT_FALSE(other.Loaded);
  ASSERT_FALSE(Sink->Entries.empty());
  EXPECT_EQ(20, Sink->Entries.back().Code);
  EXPECT_EQ("Unable to populate user list\r\nhost is down", Sink->Entries.back().Message);
}

TEST_F(LoginTest, ASessionWithoutHostNeedsCheckedCredentials) {
  Params->NoHostConnect = true;
  // The embedded program database checks no password: refused.
  TResult result = Login("Riverside", "anyone", "anything");
  EXPECT_FALSE(result.OK);
  EXPECT_EQ(17, result.Code);
  EXPECT_EQ(0u, result.Message.find("A session without host connection needs a login")) << result.Message;
  EXPECT_FALSE(CurrentUser(*Params).IsAdministrator);
  EXPECT_FALSE(Params->HostLoggedIn);
  EXPECT_EQ(nullptr, GetHostInterface(*Params));
  EXPECT_FALSE(HostDB(*Params).Connected());

  // The built-in administrator's pass key checks them.
  Ini().WriteBool("Security", "UseInternalPasswords", true);
  ASSERT_TRUE(TPermissions::WritePassword(-1, "admin-pw"));
  // A wrong password gives the same code as having no way to check one, so the message is needed
  // to tell the two apart.
  EXPECT_EQ(17, Login("Riverside", "siteadmin", "wrong").Code);
  result = Login("Riverside", "siteadmin", "admin-pw");
  ASSERT_TRUE(result.OK) << result.Message;
  TSQLUser& user = CurrentUser(*Params);
  // Without a host the administrator gets ID 0 and a general name, not the -1 of a login through
  // the host, but does get the administrator's right.
  EXPECT_EQ(0, user.UserID);
  EXPECT_EQ("A Non-connected User", user.GetFullName());
  EXPECT_TRUE(user.IsAdministrator);
  // No host is asked, so the version is the fixed text "1.0", the user list is empty and the term
  // code field is "Unknown".
  EXPECT_EQ("1.0", HostDB(*Params).Version);
  EXPECT_FALSE(HostDB(*Params).Connected());
  EXPECT_EQ(0, GetUserList(*Params).GetCount());
  EXPECT_EQ("Unknown", GetTermCodeFieldName(*Params));

  // An installation may let unchecked maintenance sessions in.
  Ini().WriteBool("Security", "UseInternalPasswords", false);
  // With internal passwords off again nothing checks the credentials, and the login is refused
  // until the installation's setting below allows it. That setting already works for the next
  // login of the same session.
  EXPECT_FALSE(Login("Riverside", "anyone", "anything").OK);
  TIniFile(ProgramDir() + "/Installation.ini")
      .WriteString("Installation", AllowUncheckedMaintenanceSetting, "1");
  EXPECT_TRUE(Login("Riverside", "anyone", "anything").OK);
}

TEST_F(LoginTest, TheLocalHostSystemLogsInAndListsItsUsers) {
  TIniFile ini = Ini();
  ini.WriteString("Interface", "ClassName", LocalHostSystemClassName);
  // A name without a folder is looked for in the program folder, where the block below creates the
  // file.
  ini.WriteString("Interface", "Database", "localhost.db");
  {
    // The inner block closes this database before the login opens the same file.
    TLocalHostDatabase database(ProgramDir() + "/localhost.db");
    const struct {
      int ID;
      const char* Login;
      bool Administrator;
      const char* Forenames;
      const char* Surname;
      const char* Function;
    } users[] = {{3, "dlee", false, "Dan", "Lee", "Receptionist"}, {4, "emoss", true, "Eve", "Moss", "GP"}};
    for (const auto& u : users) {
      TLocalHostUser user;
      user.UserID = u.ID;
      user.LoginName = u.Login;
      // The stored value is a hash; each user's password is "pw-" followed by the login, such as
      // "pw-emoss".
      user.PasswordHash = HashHostPassword("pw-" + std::string(u.Login), 1000);
      user.IsAdministrator = u.Administrator;
      user.Title = "Dr";
      user.Forenames = u.Forenames;
      user.Surname = u.Surname;
      user.UserFunction = u.Function;
      database.WriteUser(user);
    }
    database.SetOrganisation("Lakeside Surgery", "B82002", "Lakeside Surgery (licence 12)");
  }

  // The password is Dan's and valid for him, so the refusal shows that it is checked against the
  // named user.
  EXPECT_EQ("Host IF login failed", Login("Riverside", "emoss", "pw-dlee").Message);
  const TResult result = Login("Riverside", "EMOSS", "pw-emoss");
  ASSERT_TRUE(result.OK) << result.Message;
  EXPECT_EQ(4, CurrentUser(*Params).UserID);
  EXPECT_TRUE(CurrentUser(*Params).IsAdministrator);
  EXPECT_EQ("B82002", Params->OrgCode);
  EXPECT_EQ(TLocalHostDatabase::TablesVersion, HostDB(*Params).Version);
  EXPECT_EQ("Lakeside Surgery (licence 12)", GetHostIDString(*Params));

  TSQLUserList& list = GetUserList(*Params);
  // Just the two users written above, sorted by function: GP comes first although the receptionist
  // was written first.
  ASSERT_EQ(2, list.GetCount());
  EXPECT_EQ("GP", list.GetItem(0).UserFunction);
  EXPECT_EQ("Receptionist", list.GetItem(1).UserFunction);
  EXPECT_EQ("Dr Dan Lee", GetUserNameFromID(*Params, 3));
}
