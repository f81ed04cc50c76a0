// The host database's settings, the host list, host-system codes, the DDL
// rewrites, connection strings and the checks of the access kind. Operations
// on real databases are in the per-engine test programs.

#include "hostdb/uHostObjects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uADOFuncs.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostDBUtils.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Checks how a host's settings are read and which rules follow from them, without needing a
// database server. Tests on this fixture write keys to an INI below a temporary folder and read
// them back, directly through ReadParams or through a whole session; the later tests fill hosts
// and lists in memory. A host is steered by its Interface and IntDBType, so the table-driven tests
// set those two fields and compare the text, exception or server type that comes out. Reports and
// decryption go through the services of a session, which a test must create before the call that
// uses them.
class HostSettings : public ::testing::Test {
protected:
  void SetUp() override {
    // The final 1 lets setenv replace a value left by an earlier test, so that each test looks
    // into its own Tmp. Only the program folder is created; tests put the redirecting INI and the
    // log there.
    setenv("QUORIN_PROGRAM_DIR", Tmp.File("program").c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", Tmp.File("config").c_str(), 1);
    fs::create_directories(Tmp.Path() / "program");
  }

  // Writes the keys into the section of the test INI and reads them into a new host.
  bool Read(const std::vector<std::pair<std::string, std::string>>& keys, THostDataBase& host,
            const std::string& section = "HostDB") {
    // The INI object is still alive when ReadParams opens the same path below, so this helper
    // depends on WriteString reaching the file at once and not on destruction.
    TIniFile ini(IniPath());
    for (const auto& [key, value] : keys)
      ini.WriteString(section, key, value);
    // ReadParams gets only the path and the two error outputs; the section comes from the host and
    // has to be set first.
    host.SectionName = section;
    return host.ReadParams(IniPath(), ErrorText, ErrorCode);
  }

  std::string IniPath() const { return Tmp.File("System 6000.INI"); }

  // GoogleTest builds a new fixture object for each test, so keys written by one test are not in
  // the INI of the next. Within one test they add up.
  TTempDir Tmp;
  std::string ErrorText;
  int ErrorCode = 0;
};

} // namespace

// The numbers, flag and character set differ from the defaults of an empty section, so a key that
// is skipped shows up as a wrong value. DBName also has to win over the display name that belongs
// to the storage code.
TEST_F(HostSettings, EveryKeyIsRead) {
  THostDataBase host;
  ASSERT_TRUE(Read({{"DBName", "Practice"},
                    {"Interface", "2"},
                    {"DBStorageName", "999TXSYNERGY"},
                    {"Alias", "synergy"},
                    {"Database", "/data/host.fdb"},
                    {"CharSet", "WIN1252"},
                    {"MachineName", "server1"},
                    {"SQLDialect", "3"},
                    {"DataName", "SYN"},
                    {"RemoteURL", "https://reports.example/service"},
                    {"IntDBType", "5"},
                    {"DateFormat", "2"},
                    {"IncludeRCTermCode", "1"},
                    {"ConnectionString", "Driver={FreeTDS};Server=db;UID=sa;PWD=secret"},
                    {"Login", "reader"},
                    {"Password", "pw"},
                    {"TempFilesDir", "/var/tmp/q"}},
                   host));
  EXPECT_EQ("Practice", host.DBName);
  // The INI holds the kind as a number: 2 is the ADO interface.
  EXPECT_EQ(dbiADO, host.Interface);
  EXPECT_EQ("999TXSYNERGY", host.DBStorageName);
  EXPECT_EQ("synergy", host.Alias);
  EXPECT_EQ("/data/host.fdb", host.Database);
  EXPECT_EQ("WIN1252", host.CharSet);
  EXPECT_EQ("server1", host.MachineName);
  EXPECT_EQ(3, host.SQLDialect);
  EXPECT_EQ("SYN", host.DataName);
  EXPECT_EQ("https://reports.example/service", host.RemoteURL);
  EXPECT_EQ(5, host.IntDBType);
  EXPECT_EQ(2, host.DateFormat);
  EXPECT_TRUE(host.IncludeRCTermCode);
  EXPECT_EQ("Driver={FreeTDS};Server=db;UID=sa;PWD=secret", host.ConnectionString);
  EXPECT_EQ("reader", host.Login);
  EXPECT_EQ("pw", host.Password);
  EXPECT_EQ("/var/tmp/q", host.TempFilesDir);
}

TEST_F(HostSettings, DefaultsOfAnEmptySection) {
  // An unrelated section makes the file exist. Without it the read would end with code 1 for a
  // missing file and never reach the defaults.
  TIniFile(IniPath()).WriteString("Other", "X", "1");
  THostDataBase host;
  // A value set beforehand shows that reading replaces the name even when the key is absent:
  // "Before" becomes empty.
  host.DBName = "Before";
  host.SectionName = "HostDB";
  ASSERT_TRUE(host.ReadParams(IniPath(), ErrorText, ErrorCode));
  EXPECT_EQ(dbiInterBase, host.Interface);
  EXPECT_EQ("None", host.CharSet);
  EXPECT_EQ(1, host.SQLDialect);
  EXPECT_EQ(1, host.IntDBType);
  EXPECT_EQ(0, host.DateFormat);
  EXPECT_FALSE(host.IncludeRCTermCode);
  EXPECT_EQ("", host.DBName);
  EXPECT_EQ("1.0", host.Version);
}

// Setting the storage code alone fills DBName with the display name, for example "IPS Vision" for
// 999IPSVISION. ReadParams leaves the value of the DBName key standing in the end, and an absent
// key counts as empty, so the display name does not survive. Changing the order of the two would
// change what unnamed hosts are called.
TEST_F(HostSettings, DisplayNameOfTheCodeGivesWayToTheSecondDBNameRead) {
  THostDataBase withoutName;
  ASSERT_TRUE(Read({{"DBStorageName", "999IPSVISION"}}, withoutName, "HostDB1"));
  EXPECT_EQ("", withoutName.DBName);
  EXPECT_EQ("999IPSVISION", withoutName.DBStorageName);

  // A second section is needed because both reads share one INI file; the host with its own DBName
  // key keeps that name.
  THostDataBase withName;
  ASSERT_TRUE(Read({{"DBStorageName", "999IPSVISION"}, {"DBName", "Vision host"}}, withName, "HostDB2"));
  EXPECT_EQ("Vision host", withName.DBName);
}

TEST_F(HostSettings, TempFolderAndCharSetValues) {
  THostDataBase host;
  // %temp% is a placeholder that the read replaces with the system's temporary folder; it must not
  // stay in the setting as text.
  ASSERT_TRUE(Read({{"TempFilesDir", "%temp%"}}, host));
  EXPECT_EQ(GetTempDirectory(), host.TempFilesDir);
}

TEST_F(HostSettings, MissingFileIsCodeOne) {
  THostDataBase host;
  host.SectionName = "HostDB";
  EXPECT_FALSE(host.ReadParams(Tmp.File("none.INI"), ErrorText, ErrorCode));
  EXPECT_EQ("Host DB Parameter file missing", ErrorText);
  EXPECT_EQ(1, ErrorCode);
}

// The prefix {RSA} marks an encrypted value and is cut off before the rest goes to RSADecrypt.
// With the reversing routine "terces" becomes "secret", and "1=DWP;x=NSD" becomes "DSN=x;PWD=1".
// Password and ConnectionString are both treated this way.
TEST_F(HostSettings, EncryptedSecretsAreDecryptedThroughTheKeyPair) {
  // The host is never handed this session, yet its read uses the session's RSADecrypt. The session
  // therefore has to exist before Read is called.
  TQuorinParams session;
  // A reversible stand-in for the key pair: the cipher text is the clear text reversed.
  session.Services.RSADecrypt = [](const std::string& text) {
    return std::string(text.rbegin(), text.rend());
  };
  THostDataBase host;
  ASSERT_TRUE(Read(
      {{"Alias", "vision"}, {"Password", "{RSA}terces"}, {"ConnectionString", "{RSA}1=DWP;x=NSD"}}, host));
  EXPECT_EQ("secret", host.Password);
  EXPECT_EQ("DSN=x;PWD=1", host.ConnectionString);
}

TEST_F(HostSettings, EncryptedSecretWithoutKeyPairIsAReadingError) {
  TQuorinParams session;
  // An empty result stands for a failed decryption. The read must then return false instead of
  // going on with an empty password, and the message names the alias and the key but not the
  // encrypted value.
  session.Services.RSADecrypt = [](const std::string&) { return std::string(); };
  THostDataBase host;
  EXPECT_FALSE(Read({{"Alias", "vision"}, {"Password", "{RSA}AAAA"}}, host));
  EXPECT_EQ(13, ErrorCode);
  EXPECT_EQ("Error reading Hostdatabase parameters for vision\r\n"
            "The encrypted value of Password cannot be decrypted with the installation's key pair",
            ErrorText);
}

TEST_F(HostSettings, SecretsNeverReachTheLog) {
  TKestrinLog& log = KestrinLog();
  log.InitLogging("HostTest", Tmp.File("program/Errorlog.log"), "", "", true, "", 0, 0, false);
  log.SetLevel(4);
  THostDataBase host;
  // The same password sits in two keys, so a leak through either of them is found by the last
  // check.
  ASSERT_TRUE(Read({{"Alias", "vision"},
                    {"ConnectionString", "Provider=SQLOLEDB.1;Data Source=db;User ID=sa;Password=Sw0rdfish"},
                    {"Password", "Sw0rdfish"}},
                   host));
  const std::string text = ReadFileBytes(log.ErrorLogFile());
  // Finding "Alias" proves that the parameters were logged at all; with an empty log the search
  // for the clear password would pass without meaning anything.
  EXPECT_NE(std::string::npos, text.find("Alias")) << text;
  EXPECT_NE(std::string::npos, text.find("Password=*****")) << text;
  EXPECT_EQ(std::string::npos, text.find("Sw0rdfish")) << text;
}

TEST_F(HostSettings, SessionReadsHostSectionsAndReplacesExtraHostsOnASecondRead) {
  fs::create_directories(Tmp.Path() / "ini");
  // The INI in the program folder redirects the session to another folder for its settings, here
  // given with a closing slash. The host sections below are written to that folder.
  TIniFile(Tmp.File("program/Inifilepath.INI")).WriteString("MappedINIFile", "Path", Tmp.File("ini") + "/");
  TQuorinParams session;
  session.SetDataName("S6000GDB");
  session.NoHostConnect = true;
  // The reader has to be installed before ReadLocalParams, which is the call that fills the host
  // list.
  InstallHostDatabaseReader(session);
  const std::string ini = Tmp.File("ini/System 6000.INI");
  {
    TIniFile file(ini);
    // DBCount includes the primary host. With 3, the first host is read from HostDB and the others
    // from HostDB1 and HostDB2.
    file.WriteString("HostDB", "DBCount", "3");
    file.WriteString("HostDB", "DBStorageName", "999txs6000");
    file.WriteString("HostDB", "DBName", "Main");
    file.WriteString("HostDB1", "DBName", "Second");
    file.WriteString("HostDB2", "DBName", "Third");
  }
  std::string message;
  int code = 0;
  session.ReadLocalParams(message, code);
  THostDatabaseList& list = HostDBList(session);
  ASSERT_EQ(3, list.GetCount());
  // HostDB gives the first entry of the list itself, not a copy, so changes made through either
  // are seen by both.
  EXPECT_EQ(&list.GetItem(0), &HostDB(session));
  EXPECT_EQ("Main", HostDB(session).DBName);
  EXPECT_EQ("HostDB2", list.GetItem(2).SectionName);
  EXPECT_EQ("Third", list.GetItem(2).DBName);

  // Only the count changes; the section HostDB2 stays in the file. A list of two shows that
  // DBCount decides, and that a second read replaces the extra hosts instead of appending them to
  // the three already held.
  TIniFile(ini).WriteString("HostDB", "DBCount", "2");
  session.ReadLocalParams(message, code);
  ASSERT_EQ(2, list.GetCount());
  EXPECT_EQ("Second", list.GetItem(1).DBName);
}

// Codes are matched without regard to case, as the lower-case row shows. 999KSAPPS is answered
// with the code itself, while an empty or unlisted code gives "Unknown system".
TEST(HostSystemCodes, DisplayNames) {
  struct Case {
    const char* Code;
    const char* Name;
  };
  const Case cases[] = {
      {"999TXPREMINT", "Torex Premiere"},
      {"999txpreminf", "Torex Premiere UNIX"},
      {"999TXPCCMAN", "Torex PCC Manager"},
      {"999KSMERELN", "Kestrin Mereline"},
      {"999KSAPPS", "999KSAPPS"},
      {"999TXS6000", "Torex System 6000"},
      {"999TXSYNERGY", "Torex Synergy"},
      {"999IPSVISION", "IPS Vision"},
      {"", "Unknown system"},
      {"999EMIS", "Unknown system"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Name, HostSystemDisplayName(c.Code)) << c.Code;
}

// A miss returns the first host added, never a null, so a caller cannot tell from the result alone
// whether its code was found. Case counts here, unlike in the display names: "999ipsvision" is a
// miss.
TEST(HostList, FindersCompareExactlyAndFallBackToThePrimaryHost) {
  THostDatabaseList list;
  THostDataBase& primary = list.AddNew();
  primary.SetDBStorageName("999TXS6000");
  // The reference to the primary host is still used after this call, so adding a host must not
  // move those already in the list.
  THostDataBase& vision = list.AddNew();
  vision.SetDBStorageName("999IPSVISION");
  // No name was set; it comes from the storage code.
  EXPECT_EQ("IPS Vision", vision.DBName);

  EXPECT_EQ(&vision, &list.FindByStorageName("999IPSVISION"));
  EXPECT_EQ(&primary, &list.FindByStorageName("999ipsvision"));
  EXPECT_EQ(&primary, &list.FindByStorageName("999NONE"));
  EXPECT_EQ(&vision, &list.FindByName("IPS Vision"));
  EXPECT_EQ(&primary, &list.FindByName("ips vision"));

  THostDataBase stranger;
  EXPECT_EQ(-1, list.IndexOf(&stranger));
  EXPECT_EQ(1, list.IndexOf(&vision));
  EXPECT_EQ(&vision, list.Last());
  list.Clear();
  EXPECT_EQ(0, list.GetCount());
  EXPECT_EQ(nullptr, list.Last());
}

// A report written for another host system asks for its code at every
// statement: that the primary host stands in is told once per code.
TEST(HostList, TheFallBackToThePrimaryHostIsToldOncePerCode) {
  TTempDir tmp;
  TKestrinLog& log = KestrinLog();
  log.InitLogging("HostTest", tmp.File("Errorlog.log"), "", "", true, "", 0, 0, false);
  log.SetLevel(4);
  THostDatabaseList list;
  list.AddNew().SetDBStorageName("999TXS6000");
  // Three rounds of three lookups make nine misses, but only three messages are expected, one for
  // each code or name. The values occur in no other test here, so an earlier miss cannot have used
  // up the message.
  for (int statement = 0; statement < 3; ++statement) {
    list.FindByStorageName("999UNSETA");
    list.FindByStorageName("999UNSETB");
    list.FindByName("Unset host C");
  }
  const std::string text = ReadFileBytes(log.ErrorLogFile());
  for (const char* code : {"999UNSETA", "999UNSETB", "Unset host C"}) {
    std::size_t told = 0;
    // Counting every occurrence catches both a repeated message and a missing one; a plain search
    // would accept repeats.
    for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + 1))
      ++told;
    EXPECT_EQ(1u, told) << code << " in:\n" << text;
  }
}

TEST(HostList, AssignGivesTheIdentityOfTheHost) {
  THostDataBase source;
  source.IntDBType = 5;
  source.Version = "2.3";
  source.SetDBStorageName("999TXSYNERGY");
  source.DataName = "SYN";
  source.RemoteURL = "https://r";
  THostDataBase target;
  // The name "Torex Synergy" was never written directly: the source got it from its storage code,
  // and the target must end up with it too.
  target.Assign(source);
  EXPECT_EQ("Torex Synergy", target.DBName);
  EXPECT_EQ(5, target.IntDBType);
  EXPECT_EQ("2.3", target.Version);
  EXPECT_EQ("999TXSYNERGY", target.DBStorageName);
  EXPECT_EQ("SYN", target.DataName);
  EXPECT_EQ("https://r", target.RemoteURL);
}

TEST(HostList, RefreshGoesOnAfterAFailingHost) {
  TQuorinParams session;
  std::vector<std::pair<std::string, int>> reported;
  session.Services.ReportError = [&reported](const std::string& message, int code) {
    reported.emplace_back(message, code);
  };
  THostDatabaseList list;
  for (const char* name : {"A", "B", "C"})
    list.AddNew().DBName = name;
  std::vector<std::string> refreshed;
  // For host B the exception from Connect leaves the callback before the name is noted.
  // RefreshDataDictionaries has to catch it, report it through the session's services and go on
  // with C, which gives the list A, C and one report with code 59.
  list.OnRefreshDataDictionary = [&refreshed](THostDataBase& host) {
    // A desktop host whose database file cannot be opened.
    if (host.DBName == "B") {
      host.Interface = dbiBDE;
      host.Alias = "/nonexistent-folder/host.db";
      host.Connect("", "");
    }
    refreshed.push_back(host.DBName);
  };
  list.RefreshDataDictionaries();
  EXPECT_EQ((std::vector<std::string>{"A", "C"}), refreshed);
  ASSERT_EQ(1u, reported.size());
  EXPECT_EQ(59, reported[0].second);
  // A position of 0 means that the message starts with this text. What follows comes from the
  // failed connection and is left open.
  EXPECT_EQ(0u, reported[0].first.find("Unable to connect to BDE Host data : \r\n")) << reported[0].first;
}

// Kind 1 turns datetime into date and leaves the rest of the text as written. Kinds 2 and 5 turn
// date into DATETIME and put the whole text in capitals; a type that is already datetime is not
// lengthened again. The other kinds listed get their text back unchanged.
TEST(HostDDL, RewritesByDatabaseKind) {
  struct Case {
    int Kind;
    const char* DDL;
    const char* Expected;
  };
  const Case cases[] = {
      {1, "ID INTEGER, ADDED datetime", "ID INTEGER, ADDED date"},
      {1, "ADDED DateTime NOT NULL, B DATE", "ADDED date NOT NULL, B DATE"},
      {2, "ID integer, ADDED date not null", "ID INTEGER, ADDED DATETIME NOT NULL"},
      {5, "ADDED date, SEEN date)", "ADDED DATETIME, SEEN DATETIME)"},
      {5, "ADDED datetime, B int", "ADDED DATETIME, B INT"},
      {0, "ADDED datetime, B date", "ADDED datetime, B date"},
      {4, "ADDED datetime", "ADDED datetime"},
      {6, "ADDED date", "ADDED date"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Expected, RewriteTableDDL(c.Kind, c.DDL)) << c.Kind << " " << c.DDL;
}

// Transactions need an InterBase or ADO host, the blob calls an ADO or remote one. None of these
// hosts is connected and no file "f" is prepared, so the kind has to be checked before anything
// else is touched. The messages are compared to the letter because their wording differs between
// methods.
TEST(HostAccessKinds, WrongKindsAreAssertions) {
  struct Case {
    THostDBInterface Kind;
    std::function<void(THostDataBase&)> Call;
    const char* Message;
  };
  const std::vector<Case> cases = {
      {dbiRemote, [](THostDataBase& h) { h.HostBeginTransaction(); },
       "Host DB Interface not Interbase or ADO"},
      {dbiBDE, [](THostDataBase& h) { h.HostCommitTransaction(); },
       "Host DB Interface is not Interbase or ADO"},
      {dbiRemote, [](THostDataBase& h) { h.HostRollbackTransaction(); },
       "Host DB Interface not Interbase or ADO"},
      {dbiInterBase,
       [](THostDataBase& h) {
         std::string text;
         h.HostReadTextBlob("T", "K", "1", "B", text);
       },
       "Host DB Interface is not ADOor remote"},
      {dbiBDE, [](THostDataBase& h) { h.HostReadTextBlobToFile("T", "K", "1", "B", "f"); },
       "Host DB Interface is not ADO or remote"},
      {dbiInterBase, [](THostDataBase& h) { h.HostReadBinaryBlobToFile("T", "K", "1", "B", "f"); },
       "Host DB Interface is not ADO or remote"},
      {dbiBDE, [](THostDataBase& h) { h.HostWriteBinaryBlobFromFile("T", "K", "1", "B", "f"); },
       "Host DB Interface is not ADO or remote"},
      {dbiInterBase, [](THostDataBase& h) { h.HostWriteTextBlob("T", "K", "1", "B", "x"); },
       "Host DB Interface is not ADO or Remote"},
      {dbiBDE, [](THostDataBase& h) { h.HostWriteTextBlobFromFile("T", "K", "1", "B", "f"); },
       "Host DB Interface is not ADO or Remote"},
  };
  for (const Case& c : cases) {
    THostDataBase host;
    host.Interface = c.Kind;
    try {
      c.Call(host);
      // Reached only when the call returned normally. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "no assertion: " << c.Message;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(std::string(c.Message), e.what());
    }
  }
  THostDataBase unknown;
  // The value 4 lies outside the four known kinds and must end in an assertion, not in the branch
  // of some other kind.
  unknown.Interface = static_cast<THostDBInterface>(4);
  try {
    unknown.HostExecSQL("select 1");
    ADD_FAILURE() << "no assertion for kind 4";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string("Host DB Interface unknown"), e.what());
  }
}

// The texts follow the access kind and not the database behind it: a remote host with IntDBType 1
// gets GO and line comments, though its server type is InterBase. The line comment needs the line
// break as its end, or the next statement would become part of it.
TEST(HostAccessKinds, ScriptTextsByKind) {
  struct Case {
    THostDBInterface Kind;
    int IntDBType;
    const char* Terminator;
    const char* CommentStart;
    const char* CommentEnd;
  };
  const Case cases[] = {
      {dbiBDE, 4, ";", "/* ", "*/"},
      {dbiInterBase, 1, ";", "/* ", "*/"},
      {dbiADO, 0, "\r\nGO", "\r\n-- ", "\r\n"},
      {dbiRemote, 1, "\r\nGO", "\r\n-- ", "\r\n"},
  };
  for (const Case& c : cases) {
    THostDataBase host;
    host.Interface = c.Kind;
    host.IntDBType = c.IntDBType;
    EXPECT_EQ(c.Terminator, host.GetStatementTerminator());
    EXPECT_EQ(c.CommentStart, host.GetCommentStart());
    EXPECT_EQ(c.CommentEnd, host.GetCommentEnd());
  }
}

// For BDE, InterBase and ADO hosts the kind alone settles the server type. A remote host is judged
// by IntDBType: 1 is InterBase, 2 and 5 are SQL Server, and 4 stays unknown.
TEST(HostAccessKinds, ServerTypesAndVersionsWithoutAConnection) {
  struct Case {
    THostDBInterface Kind;
    int IntDBType;
    THostServerType Expected;
  };
  const Case cases[] = {
      {dbiBDE, 4, hstInterBase},    {dbiInterBase, 2, hstInterBase}, {dbiADO, 0, hstSQLServer},
      {dbiRemote, 1, hstInterBase}, {dbiRemote, 2, hstSQLServer},    {dbiRemote, 5, hstSQLServer},
      {dbiRemote, 4, hstUnknown},
  };
  for (const Case& c : cases) {
    THostDataBase host;
    host.Interface = c.Kind;
    host.IntDBType = c.IntDBType;
    EXPECT_EQ(c.Expected, host.GetServerType()) << int(c.Kind) << " " << c.IntDBType;
  }
  THostDataBase interBase;
  EXPECT_EQ(1.0, interBase.GetSQLServerVersion());

  THostDataBase ado;
  ado.Interface = dbiADO;
  ado.ConnectionString = "Provider=SQLOLEDB.1;Data Source=db;Initial Catalog=Reports";
  // The two dots leave out the owner between database and table, as SQL Server allows, so the
  // prefix can be put straight before a table name.
  EXPECT_EQ("Reports..", ado.GetMSCatalogPrefix());
  THostDataBase noCatalog;
  noCatalog.Interface = dbiADO;
  noCatalog.ConnectionString = "Driver={FreeTDS};Server=db";
  EXPECT_EQ("", noCatalog.GetMSCatalogPrefix());
  // The same host is asked again with a changed string; the earlier empty answer must not be
  // remembered.
  noCatalog.ConnectionString = "Driver={FreeTDS};Server=db;Initial Catalog=Late";
  EXPECT_EQ("Late..", noCatalog.GetMSCatalogPrefix());
}

TEST(HostAccessKinds, RemoteHostWithoutTheServiceClient) {
  TQuorinParams session;
  std::vector<std::pair<std::string, int>> reported;
  session.Services.ReportError = [&reported](const std::string& message, int code) {
    reported.emplace_back(message, code);
  };
  // The in-process service serves nothing without its INI.
  TTempDir folder;
  // This folder is never created, so the service finds no INI there and connecting has to fail.
  setenv("QUORIN_PROGRAM_DIR", folder.File("program").c_str(), 1);
  THostDataBase remote;
  remote.Interface = dbiRemote;
  try {
    remote.Connect("", "");
    ADD_FAILURE() << "connected without a service";
  } catch (const Exception& e) {
    EXPECT_EQ(
        0u, e.Message().find("Error loading Rvn Data Service\r\nThe data service has no RvnDataServer.INI: "))
        << e.Message();
  }
  // The temporary folder belongs to this test, so the variable must not go on pointing to it for
  // later ones.
  unsetenv("QUORIN_PROGRAM_DIR");
  EXPECT_FALSE(remote.Connected());
  // Without a service this call reports and returns null, whereas Connect throws. The single
  // report below shows that the failure of Connect was not reported a second time.
  EXPECT_EQ(nullptr, remote.CreateDynamicDataset("select 1"));
  ASSERT_EQ(1u, reported.size());
  EXPECT_EQ("Dynamic SQL Help Error\r\nRvn Data Service not loaded", reported[0].first);
  EXPECT_EQ(48, reported[0].second);
}

// A string without a Provider passes unchanged. Otherwise the driver or DSN comes from the
// provider, the remaining keys keep their order, and keys without an ODBC counterpart here, such
// as Workstation ID, are dropped. "db.local,1433" is split into Server and Port. An unquoted
// semicolon ends a value, so "a;b" gives the password a, while the quoted "p;w" is kept whole in
// braces.
TEST(ConnectionStrings, OLEDBKeysOfSQLServerBecomeODBCKeys) {
  struct Case {
    const char* Given;
    const char* Expected;
  };
  const Case cases[] = {
      {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Uid=postgres;Pwd=;",
       "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Uid=postgres;Pwd=;"},
      {"Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;Initial Catalog=GPData;"
       "Data Source=SERVER1;Workstation ID=PC12",
       "Driver={FreeTDS};PWD=pw;UID=sa;Database=GPData;Server=SERVER1"},
      {"Provider=SQLNCLI10;Data Source=db.local,1433;Initial Catalog=x;User ID=u;Password=a;b",
       "Driver={FreeTDS};Server=db.local;Port=1433;Database=x;UID=u;PWD=a"},
      {"Provider=SQLOLEDB;Data Source=db;User ID=u;Password=\"p;w\"",
       "Driver={FreeTDS};Server=db;UID=u;PWD={p;w}"},
      {"Provider=MSDASQL.1;Data Source=Reports;User ID=u", "DSN=Reports;UID=u"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Expected, ADOConnectionStringToODBC(c.Given)) << c.Given;
  // A provider that has no ODBC translation must raise an exception instead of yielding a string
  // for the wrong driver.
  EXPECT_THROW(ADOConnectionStringToODBC("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"), Exception);
}

// A value in braces is masked up to its closing brace; stopping at the first semicolon would leave
// "b}" readable. The five asterisks do not show the length.
TEST(ConnectionStrings, PasswordsMaskedForTheLog) {
  EXPECT_EQ("Driver=X;UID=sa;PWD=*****;Server=db",
            MaskConnectionPasswords("Driver=X;UID=sa;PWD={a;b};Server=db"));
  EXPECT_EQ("Provider=SQLOLEDB;Password=*****", MaskConnectionPasswords("Provider=SQLOLEDB;Password=x"));
}

// Mentioning a table is not enough: a table in use exists, and treating it as missing would
// mislead the caller.
TEST(HostMessages, MissingTableTexts) {
  struct Case {
    const char* Message;
    bool Missing;
  };
  const Case cases[] = {
      {"Table unknown KSTT1 does not exist", true},
      {"The table: Path Not Found", true},
      {"no such table: KSTT1", true},
      {"object TABLE \"KSTT1\" is in use", false},
      {"permission denied", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Missing, IsMissingTableMessage(c.Message)) << c.Message;
}

// Access gives the object that belongs to the current Interface. Switching the kind away and back
// must return the same object, so what it holds is not lost. An unknown kind has none, and
// Connected then answers false instead of failing.
TEST(HostAccessKinds, OneAccessObjectPerKindMadeOnFirstUse) {
  THostDataBase host;
  for (THostDBInterface kind : {dbiBDE, dbiInterBase, dbiADO, dbiRemote}) {
    host.Interface = kind;
    THostAccess& access = host.Access();
    EXPECT_EQ(kind, access.Kind());
    EXPECT_EQ(&access, host.FindAccess());
  }
  host.Interface = dbiBDE;
  THostAccess& desktop = host.Access();
  host.Interface = dbiADO;
  host.Interface = dbiBDE;
  EXPECT_EQ(&desktop, &host.Access());
  host.Interface = static_cast<THostDBInterface>(4);
  EXPECT_EQ(nullptr, host.FindAccess());
  EXPECT_FALSE(host.Connected());
}
