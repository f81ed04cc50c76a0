/*
 * Checks how a session object turns environment variables, INI files and service callbacks into
 * settings, and which code and message each failure gives. The SessionTest fixture points the
 * environment at a temporary folder and maps the INI folder before it creates the session. Each
 * test then writes the INI entries it needs and calls Read. Read hands back success or failure, a
 * message and a numeric code. Session objects register themselves in the global QuorinParams and a
 * second live one is refused, so the name tests keep theirs on the stack and the fixture drops its
 * own in TearDown.
 */
#include "foundation/uQuorinParams.h"

#include "foundation/ksAppPaths.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// A session with its program folder, INI folder and paths in a temporary folder.
class SessionTest : public ::testing::Test {
protected:
  // Prepares all that a read needs except the host INI itself, so a test that writes nothing more
  // sees the failure for a missing file. The config and keys folders are not made here; the tests
  // that depend on them say so.
  void SetUp() override {
    setenv("QUORIN_PROGRAM_DIR", (Tmp.Path() / "program").c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", (Tmp.Path() / "config").c_str(), 1);
    fs::create_directories(Tmp.Path() / "program");
    fs::create_directories(Tmp.Path() / "ini");
    for (const char* folder : {"sql", "help", "out", "params"})
      fs::create_directories(Tmp.Path() / folder);
    // The session finds host INI files through this mapping: Path names the ini folder, with a
    // trailing slash, and the host system's file name is appended to it.
    TIniFile mapping(Tmp.File("program/Inifilepath.INI"));
    mapping.WriteString("MappedINIFile", "Path", Tmp.File("ini") + "/");
    Params = std::make_unique<TQuorinParams>();
    Params->SetDataName("S6000GDB");
    // With this set, a read does not need a host interface class.
    // HostClassMustExistUnlessNoHostConnect turns it off to reach that check.
    Params->NoHostConnect = true;
  }
  // Frees the session before the next fixture creates one, since two may not exist together.
  void TearDown() override { Params.reset(); }

  // The data name S6000GDB stands for the host system "System 6000", and that name plus .INI is
  // the file looked for in the mapped folder.
  std::string HostIni() const { return Tmp.File("ini/System 6000.INI"); }

  // A host-system INI whose paths all exist; tests then break one of them.
  void WriteGoodIni() {
    // Can be called again to restore the five paths after a test has broken one. It rewrites just
    // these keys, so other sections a test has added are not reset by it.
    TIniFile ini(HostIni());
    ini.WriteString("Paths", "SQLScriptPath", Tmp.File("sql"));
    ini.WriteString("Paths", "SQLHelpPath", Tmp.File("help"));
    ini.WriteString("Paths", "DefaultOutputPath", Tmp.File("out"));
    ini.WriteString("Paths", "ParamPath", Tmp.File("params"));
    // No folder of this name exists yet; a successful read creates it.
    ini.WriteString("Paths", "KeyPath", Tmp.File("keys"));
    // The read fails with code 12 when ParamPath exists but holds no params.ini, so a good setup
    // includes one, here with no repositories.
    TIniFile params(Tmp.File("params/params.ini"));
    params.WriteString("Repositories", "Count", "0");
  }

  // Passes both outputs straight through. A failure fills in the code, but the message may be left
  // as the caller set it, as code 5 shows in PathFailuresReportTheFirstOneOnly.
  bool Read(std::string& message, int& code) { return Params->ReadLocalParams(message, code); }

  // Declared before Params, so it is destroyed after the session that uses its folders.
  TTempDir Tmp;
  std::unique_ptr<TQuorinParams> Params;
};

} // namespace

// The alias decides three things: the display name, the INI file name made from it, and the
// default folder. A name with no mapping stands for itself, and its folder is 999 plus the name,
// so host~other gives 999host~other. Vision keeps its name but still has a folder of its own,
// 999ipsvision.
TEST(QuorinParamsNames, HostSystemNamesAndFolders) {
  struct Case {
    const char* Alias;
    const char* Name;
    const char* Folder;
  };
  const Case cases[] = {
      {"S6000GDB", "System 6000", "999txs6000"},     {"ibasemcs", "Premiere", "999txpremint"},
      {"EMISPCS", "EMIS PCS", "999emispcs"},         {"c:~emis~lv", "EMIS", "999emis"},
      {"host~other", "host~other", "999host~other"}, {"Vision", "Vision", "999ipsvision"},
  };
  for (const Case& c : cases) {
    // Created inside the loop so that each session is gone before the next is constructed.
    TQuorinParams params;
    params.SetDataName(c.Alias);
    EXPECT_EQ(c.Name, params.GetHostSystemName()) << c.Alias;
    EXPECT_EQ(std::string(c.Name) + ".INI", params.GetHostINIFileName());
    EXPECT_EQ(c.Folder, params.GetDefaultSystemFolder());
  }
}

// The constructor publishes the object in the global QuorinParams. A refused second construction
// must leave that pointer on the first object, which is why it is compared again after the
// exception.
TEST(QuorinParamsNames, OnlyOneSessionAtATime) {
  TQuorinParams first;
  EXPECT_EQ(&first, QuorinParams);
  try {
    TQuorinParams second;
    FAIL() << "a second session was created";
  } catch (const Exception& e) {
    EXPECT_EQ("Attempt to create duplicate QuorinParams object", e.Message());
  }
  EXPECT_EQ(&first, QuorinParams);
}

TEST(QuorinParamsNames, DataNameMustBeAPlainFileNameAndResetsTheCache) {
  TQuorinParams params;
  params.SetDataName("S6000");
  // Asking for the name before the change gives a cached value the chance to exist. If SetDataName
  // did not drop it, the next check would still see System 6000.
  EXPECT_EQ("System 6000", params.GetHostSystemName());
  params.SetDataName("Vision");
  EXPECT_EQ("Vision", params.GetHostSystemName());
  // The data name becomes part of a file name, so path separators and an empty name are refused by
  // an exception. The previous name, Vision, must survive both refusals.
  EXPECT_THROW(params.SetDataName("../../etc/passwd"), EFileNameError);
  EXPECT_THROW(params.SetDataName(""), EFileNameError);
  EXPECT_EQ("Vision", params.DataName);
}

// The words space and tab select those characters, while other text such as | is used as it
// stands. For the qualifier, {none} means no quoting and yields an empty string. Without any
// setting the pair is a comma and a double quote.
TEST(QuorinParamsNames, ExportDelimiterAndQualifier) {
  TQuorinParams params;
  EXPECT_EQ(",", params.GetExportDelimiter());
  EXPECT_EQ("\"", params.GetTextQualifier());
  params.SetExportDelimiter("space");
  EXPECT_EQ(" ", params.GetExportDelimiter());
  params.SetExportDelimiter("tab");
  EXPECT_EQ("\t", params.GetExportDelimiter());
  params.SetExportDelimiter("|");
  EXPECT_EQ("|", params.GetExportDelimiter());
  params.SetTextQualifier("{none}");
  EXPECT_EQ("", params.GetTextQualifier());
  params.SetTextQualifier("'");
  EXPECT_EQ("'", params.GetTextQualifier());
}

// SetUp has written the mapping but no host INI, so the read stops at its first check and names
// the full path it tried.
TEST_F(SessionTest, MissingHostIniIsCodeOne) {
  std::string message;
  int code = 0;
  EXPECT_FALSE(Read(message, code));
  EXPECT_EQ(1, code);
  EXPECT_EQ("Parameter file " + HostIni() + " missing", message);
}

// What a start lacks is named in one line, and nothing is made.
TEST_F(SessionTest, MissingSetupIsNamedInOneLine) {
  // One start-up situation: at most one environment variable is changed, then the text for the
  // given data name is compared. A null Variable leaves the environment as SetUp made it.
  struct TCase {
    const char* Name;
    const char* Variable; // changed for the case
    std::string Value;    // empty: the variable is removed
    std::string DataName;
    std::string Told; // empty: nothing is missing
  };
  // A folder that is never created. It also serves as XDG_DATA_HOME, so that with
  // QUORIN_PROGRAM_DIR removed the default program folder becomes typo/quorin/, which is missing
  // too.
  const std::string typo = Tmp.File("typo");
  const TCase cases[] = {
      {"all there", nullptr, "", "S6000GDB", ""},
      {"folders only", nullptr, "", "", ""},
      {"program folder", "QUORIN_PROGRAM_DIR", typo, "S6000GDB",
       "The program-data folder " + typo + "/ that QUORIN_PROGRAM_DIR names does not exist"},
      {"default program folder", "QUORIN_PROGRAM_DIR", "", "",
       "The program-data folder " + typo +
           "/quorin/ does not exist: set QUORIN_PROGRAM_DIR to the setup's "
           "program-data folder"},
      {"configuration folder", "QUORIN_CONFIG_DIR", typo, "",
       "The configuration folder " + typo + "/ that QUORIN_CONFIG_DIR names does not exist"},
      {"data name", nullptr, "", "Elsewhere",
       "There is no data name Elsewhere: Elsewhere.INI is not in " + Tmp.File("ini") + "/"},
      {"not a file name", nullptr, "", "../ini/System 6000",
       "There is no data name ../ini/System 6000: ../ini/System 6000.INI is not in " + Tmp.File("ini") + "/"},
  };
  // With this file present S6000GDB resolves, while Elsewhere has no INI of its own. The name
  // ../ini/System 6000 would lead back to this very file if it were simply joined to the folder,
  // yet it must be reported as no data name.
  WriteFileBytes(HostIni(), "[HostDB]\nDBCount=1\n");
  // SetUp names this folder but does not make it. Without it the cases that expect an empty text
  // would be told that the configuration folder is missing.
  fs::create_directories(Tmp.Path() / "config");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A variable used in a case must be one that SetUp sets: getenv returns null for an unset one,
    // and a string cannot be built from null.
    const std::string saved = c.Variable ? std::getenv(c.Variable) : "";
    setenv("XDG_DATA_HOME", typo.c_str(), 1);
    // An empty Value means the variable is removed, which is a different case from naming a
    // missing folder: the message then tells the user to set it.
    if (c.Variable && c.Value.empty()) unsetenv(c.Variable);
    if (c.Variable && !c.Value.empty()) setenv(c.Variable, c.Value.c_str(), 1);
    EXPECT_EQ(c.Told, MissingSetupText(c.DataName));
    // Asking what is missing must not create the folder as a side effect.
    EXPECT_FALSE(fs::exists(typo));
    // Put back before the next case, so that each one starts from the complete setup.
    if (c.Variable) setenv(c.Variable, saved.c_str(), 1);
  }
  // The environment belongs to the whole process, so the override must not reach later tests.
  unsetenv("XDG_DATA_HOME");
  // The mapping names a folder that is not there.
  TIniFile(Tmp.File("program/Inifilepath.INI")).WriteString("MappedINIFile", "Path", typo + "/");
  // The message names the mapping file as well as the folder, since the mapping is where the wrong
  // path has to be corrected.
  EXPECT_EQ("The folder of the host-system INI files " + typo + "/ (Inifilepath.INI in " +
                Tmp.File("program") + "/) does not exist",
            MissingSetupText("S6000GDB"));
}

// Paths are checked in the order script, help, output, parameter, and the first failure ends the
// read. An empty entry and a missing folder have separate codes. For the help path the empty entry
// is 5 and the missing folder 4, the reverse of the order used for the other three.
TEST_F(SessionTest, PathFailuresReportTheFirstOneOnly) {
  struct Case {
    const char* Key;
    const char* Value; // "" empty, otherwise a folder that does not exist
    int Code;
    const char* Message;
  };
  // The text (unchanged) is what the test puts in message beforehand; finding it afterwards shows
  // that code 5 arrives without a message.
  const Case cases[] = {
      {"SQLScriptPath", "", 2, "Unable to read SQL Script Path"},
      {"SQLScriptPath", "nowhere", 3, "Unable to find SQL Script Directory"},
      {"SQLHelpPath", "", 5, "(unchanged)"},
      {"SQLHelpPath", "nowhere", 4, "Unable to find SQL Help Directory"},
      {"DefaultOutputPath", "", 6, "Unable to read Default Output Path"},
      {"DefaultOutputPath", "nowhere", 7, "Unable to find Default Output Directory"},
      {"ParamPath", "", 8, "Unable to read Parameter Path"},
      {"ParamPath", "nowhere", 9, "Unable to find Default Parameter"},
  };
  for (const Case& c : cases) {
    // Repairs the path broken by the previous case, so that just this case's key is wrong.
    WriteGoodIni();
    TIniFile ini(HostIni());
    ini.WriteString("Paths", c.Key, *c.Value ? Tmp.File(c.Value) : "");
    // Breaks the help path as well. Still getting 2 or 3 rather than 4 proves that the read
    // stopped at the script path.
    if (std::string(c.Key) == "SQLScriptPath") ini.WriteString("Paths", "SQLHelpPath", Tmp.File("nowhere"));
    std::string message = "(unchanged)";
    int code = 0;
    EXPECT_FALSE(Read(message, code)) << c.Key;
    EXPECT_EQ(c.Code, code) << c.Key << "=" << c.Value;
    EXPECT_EQ(c.Message, message) << c.Key << "=" << c.Value;
  }
}

TEST_F(SessionTest, KeyFolderIsCreatedOrReported) {
  WriteGoodIni();
  std::string message;
  int code = 0;
  ASSERT_TRUE(Read(message, code)) << message;
  // The fixture never made this folder, so its presence shows that the read created it.
  EXPECT_TRUE(fs::is_directory(Tmp.File("keys")));

  // A plain file stands where a parent folder would have to be, so blocker/keys cannot be created
  // whatever rights the process has.
  WriteFileBytes(Tmp.File("blocker"), "x");
  TIniFile(HostIni()).WriteString("Paths", "KeyPath", Tmp.File("blocker/keys"));
  EXPECT_FALSE(Read(message, code));
  EXPECT_EQ(10, code);
  EXPECT_EQ("Unable to create Key Directory: \r\n" + Tmp.File("blocker/keys"), message);
}

TEST_F(SessionTest, HostClassMustExistUnlessNoHostConnect) {
  WriteGoodIni();
  TIniFile(HostIni()).WriteString("Interface", "ClassName", "Host.Interface");
  // Switches the class check on. With no CreateHostInterface callback installed, nothing can
  // supply the named class and the read ends with code 11.
  Params->NoHostConnect = false;
  std::string message;
  int code = 0;
  EXPECT_FALSE(Read(message, code));
  EXPECT_EQ(11, code);
  EXPECT_EQ("Unable to find host class", message);

  std::string askedFor;
  // Returning true tells the read that the interface exists. The name is recorded to prove that it
  // comes from ClassName in [Interface].
  Params->Services.CreateHostInterface = [&](TQuorinParams&, const std::string& name) {
    askedFor = name;
    return true;
  };
  EXPECT_TRUE(Read(message, code));
  EXPECT_EQ("Host.Interface", askedFor);
}

// Sets a few entries and leaves the others out, so one read shows both values taken from the file
// and the defaults. Defaults differ between similar settings: with no entry BrowserDrugs is true
// and BrowserPathology is false.
TEST_F(SessionTest, IniValuesAndDefaults) {
  WriteGoodIni();
  TIniFile ini(HostIni());
  // Three hosts means [HostDB], [HostDB1] and [HostDB2], because the first section carries no
  // number. Both numbered sections must be present or the count is refused.
  ini.WriteString("HostDB", "DBCount", "3");
  ini.WriteString("HostDB1", "DBName", "Second");
  ini.WriteString("HostDB2", "DBName", "Third");
  ini.WriteString("SQLDB", "IntDBType", "5");
  ini.WriteString("Browsers", "ICPC", "1");
  ini.WriteString("CodeTypes", "Test", "CTV3");
  int hostsRead = 0;
  Params->Services.ReadHostDatabases = [&](TQuorinParams&, const std::string& path, int count) {
    // The callback receives the full path of the host INI and the count, so the hosts themselves
    // are read outside the session object.
    EXPECT_EQ(HostIni(), path);
    hostsRead = count;
  };
  std::string message;
  int code = 0;
  ASSERT_TRUE(Read(message, code)) << message;
  EXPECT_EQ(3, hostsRead);
  EXPECT_EQ(5, Params->IntDBType);
  EXPECT_TRUE(Params->BrowserICPC);
  EXPECT_TRUE(Params->BrowserDrugs);
  EXPECT_FALSE(Params->BrowserPathology);
  EXPECT_EQ("quorin", Params->IBLogin);
  EXPECT_EQ("READ2", Params->MorbidityCodeType);
  EXPECT_EQ("CTV3", Params->TestCodeType);
  // Not read from the INI: it is the default folder that belongs to the data name S6000GDB.
  EXPECT_EQ("999txs6000", Params->SystemFolder);
  EXPECT_FALSE(Params->UsesEQDFiles);
  EXPECT_EQ(QUORIN_VERSION, Params->ApplicationVersion);
}

// DBCount counts the host sections the file holds: a count beyond them is
// refused naming the setting and the first missing section, and no host is
// read for the numbers it names.
TEST_F(SessionTest, AHostCountBeyondTheSectionsIsRefusedByName) {
  struct TCase {
    const char* Count;
    int HostsRead;       // the count handed to the host reader; -1: refused
    const char* Missing; // the section named by the refusal
  };
  // The largest case is the maximum 32-bit integer. It must be refused at HostDB2 just like 3 and
  // 5, with no host read for the numbers in between.
  const TCase cases[] = {
      {"1", 1, ""},         {"2", 2, ""},         {"0", 0, ""},
      {"3", -1, "HostDB2"}, {"5", -1, "HostDB2"}, {"2147483647", -1, "HostDB2"},
  };
  WriteGoodIni();
  TIniFile ini(HostIni());
  // Section names match without regard to case, so hostdb1 counts as the second host. The run then
  // stops at the missing number 2: HostDB3 lies beyond the gap, and HostDB02 is not the same name
  // as HostDB2. That gives the 2 in the expected message.
  ini.WriteString("hostdb1", "DBName", "Second");
  ini.WriteString("HostDB3", "DBName", "Fourth"); // [HostDB2] is missing
  ini.WriteString("HostDB02", "DBName", "not the section of host 2");
  for (const TCase& c : cases) {
    ini.WriteString("HostDB", "DBCount", c.Count);
    // Holds one entry for each call, so the comparison checks how often the reader ran as well as
    // the count it was given.
    std::vector<int> hostsRead;
    Params->Services.ReadHostDatabases = [&](TQuorinParams&, const std::string&, int count) {
      hostsRead.push_back(count);
    };
    std::string message;
    int code = 0;
    const bool read = Read(message, code);
    if (c.HostsRead >= 0) {
      EXPECT_TRUE(read) << c.Count << ": " << message;
      EXPECT_EQ(std::vector<int>{c.HostsRead}, hostsRead) << c.Count;
      continue;
    }
    EXPECT_FALSE(read) << c.Count;
    EXPECT_EQ(13, code) << c.Count;
    EXPECT_EQ(std::string("DBCount=") + c.Count + " in [HostDB] of " + HostIni() + " counts " + c.Count +
                  " host databases, but there is no section [" + c.Missing +
                  "]: DBCount is the number of host database sections ([HostDB], then [HostDB1] onwards), "
                  "here 2",
              message);
    // A refused count still lets the reader run once, for one host.
    EXPECT_EQ(std::vector<int>{1}, hostsRead) << c.Count; // the primary host only
  }
}

// With StoreFilesInDB set, the folders in [Paths] are not used: the script path is missing on disk
// and the read still succeeds. No params.ini has been written either. Scripts and help share one
// folder, output goes to FileCache, and keys go to Keys, both under the program folder.
TEST_F(SessionTest, FilesInDatabaseUseTheProgramFolder) {
  TIniFile ini(HostIni());
  ini.WriteString("SQLDB", "StoreFilesInDB", "1");
  ini.WriteString("Paths", "SQLScriptPath", Tmp.File("nowhere"));
  std::string message;
  int code = 0;
  ASSERT_TRUE(Read(message, code)) << message;
  EXPECT_TRUE(fs::is_directory(Tmp.File("program/FileCache")));
  EXPECT_EQ(Params->SQLScriptPath, Params->SQLHelpPath);
  EXPECT_EQ(Tmp.File("program/FileCache"), Params->DefaultOutputPath);
  EXPECT_EQ(Tmp.File("program/Keys"), Params->KeyPath);
  EXPECT_TRUE(fs::is_directory(Params->KeyPath));
}

TEST_F(SessionTest, ParameterFileRepositoriesAndOrganisationGUID) {
  WriteGoodIni();
  TIniFile params(Tmp.File("params/params.ini"));
  // Replaces the zero written by WriteGoodIni. Numbers 1 and 3 get sections and 2 does not, which
  // must shorten the list rather than add an empty entry.
  params.WriteString("Repositories", "Count", "3");
  params.WriteString("Repository1", "Name", "Central");
  params.WriteString("Repository1", "URL", "http://example.org/repo");
  params.WriteString("Repository3", "Name", "Local");
  std::vector<TRepositoryDef> seen;
  Params->Services.SetRepositories = [&](TQuorinParams&, const std::vector<TRepositoryDef>& list) {
    seen = list;
  };

  std::string message;
  int code = 0;
  ASSERT_TRUE(Read(message, code)) << message;
  ASSERT_EQ(2u, seen.size()); // Repository2 has no section
  EXPECT_EQ("Central", seen[0].Name);
  // A repository entry that is absent from its section reads as the text ERROR.
  EXPECT_EQ("ERROR", seen[0].Hint);
  EXPECT_EQ("Local", seen[1].Name);
  const std::string guid = Params->GetOrganisationGUIDString();
  // The first read finds no GUID, makes one and stores it in params.ini. Its 38 characters are the
  // 36 of a GUID plus two braces.
  EXPECT_EQ(38u, guid.size());
  EXPECT_EQ(guid, TIniFile(Tmp.File("params/params.ini")).ReadString("Organisation", "GUID", ""));

  // The second read must take the stored GUID instead of making another, or the organisation's
  // identity would change at each start.
  ASSERT_TRUE(Read(message, code));
  EXPECT_EQ(guid, Params->GetOrganisationGUIDString());
  ASSERT_EQ(2u, seen.size()); // a second read replaces, never appends

  // A count far beyond the sections reads the sections present, in number order.
  params.WriteString("Repositories", "Count", "2147483647");
  // The sections present now give 1, 3 and 10. Sorted as text, 10 would come before 3, so Local
  // ahead of Ten proves numeric order. The lower-case name matches, but 05 does not, because it is
  // not how the number is written.
  params.WriteString("repository10", "Name", "Ten");
  params.WriteString("Repository05", "Name", "not a number IntToStr writes");
  ASSERT_TRUE(Read(message, code));
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("Local", seen[1].Name);
  EXPECT_EQ("Ten", seen[2].Name);

  fs::remove(Tmp.File("params/params.ini"));
  EXPECT_FALSE(Read(message, code));
  EXPECT_EQ(12, code);
  EXPECT_EQ("Parameter file missing", message);
}

TEST_F(SessionTest, ParametersFromTheProgramDatabase) {
  // Stands in for the database's parameter table, keyed as section/name. The callbacks hold it by
  // reference, so what the session writes can be read back here, and they may run only while this
  // test body is active.
  std::map<std::string, std::string> table = {{"Repositories/Count", "1"},
                                              {"Repository1/URL", "\\\\srv\\repo"}};
  Params->Services.ReadParamString = [&](const std::string& s, const std::string& n, const std::string& d) {
    auto it = table.find(s + "/" + n);
    // An absent entry must give back the caller's default, which is how the missing repository
    // name turns into ERROR below.
    return it == table.end() ? d : it->second;
  };
  Params->Services.WriteParamString = [&](const std::string& s, const std::string& n, const std::string& v) {
    table[s + "/" + n] = v;
  };
  // Derives the section names from the keys, as the part before the first slash. The set removes
  // repeats, since several entries can share one section.
  Params->Services.ReadParamSections = [&] {
    std::set<std::string> sections;
    for (const auto& [key, value] : table)
      sections.insert(key.substr(0, key.find('/')));
    return std::vector<std::string>(sections.begin(), sections.end());
  };
  std::vector<TRepositoryDef> seen;
  Params->Services.SetRepositories = [&](TQuorinParams&, const std::vector<TRepositoryDef>& list) {
    seen = list;
  };
  std::string message;
  int code = 0;
  ASSERT_TRUE(Params->ReadFromDB(message, code));
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("ERROR", seen[0].Name);
  EXPECT_EQ("\\\\srv\\repo", seen[0].URL);
  // Indexing a map adds an empty entry when the key is absent, so two empty strings would compare
  // equal here. The length check on the next line rules that out.
  EXPECT_EQ(table["Organisation/GUID"], Params->GetOrganisationGUIDString());
  EXPECT_EQ(38u, Params->GetOrganisationGUIDString().size());
}

TEST_F(SessionTest, PersistedLoginRoundTripsEncryptedAndStaysOutOfTheLog) {
  // The key-pair cipher belongs to the data module; a reversible stand-in
  // shows that every value goes through it in both directions.
  Params->Services.RSAEncrypt = [](const std::string& s) { return "enc(" + s + ")"; };
  // Undoes the encryption above by dropping four characters in front and one behind: the 16
  // characters of enc(s3cret-pass) give back the 11 between the brackets. Input of five characters
  // or fewer, such as enc(), gives an empty string.
  Params->Services.RSADecrypt = [](const std::string& s) {
    return s.size() > 5 ? s.substr(4, s.size() - 5) : std::string();
  };
  const std::string logFile = Tmp.File("program/Errorlog.log");
  KestrinLog().InitLogging("KsVexaQuorin.exe", logFile, "", "", true, "", 0, 0, false);
  KestrinLog().SetLevel(4);
  std::string message;
  // No host INI exists yet, so there is nowhere to read a login from. This method reports by
  // message alone, without a code.
  EXPECT_FALSE(Params->ReadPersistedLogin(message));
  EXPECT_EQ("INI File missing:" + HostIni(), message);

  WriteGoodIni();
  Params->LoginName = "jsmith";
  Params->LoginPassword = "s3cret-pass";
  Params->ConnectionString = "Server=db;Pwd=hidden-value";
  ASSERT_TRUE(Params->WritePersistedLogin());
  const std::string stored = ReadFileBytes(HostIni());
  // The raw file is searched, so the check covers what is really on disk: the plain password must
  // not follow Param2=, and its encrypted form must.
  EXPECT_EQ(std::string::npos, stored.find("Param2=s3cret"));
  EXPECT_NE(std::string::npos, stored.find("Param2=enc(s3cret-pass)"));

  // Cleared so that the values compared below can come only from the file.
  Params->LoginName.clear();
  Params->LoginPassword.clear();
  Params->ConnectionString.clear();
  ASSERT_TRUE(Params->ReadPersistedLogin(message));
  EXPECT_EQ("jsmith", Params->LoginName);
  EXPECT_EQ("s3cret-pass", Params->LoginPassword);
  EXPECT_EQ("Server=db;Pwd=hidden-value", Params->ConnectionString);

  const std::string log = ReadFileBytes(logFile);
  EXPECT_NE(std::string::npos, log.find("Persisted Login: jsmith"));
  // The encrypted form used here contains the password text too, so this search would also catch
  // the stored value being logged. The login name is allowed in the log, but the password and the
  // connection string are not.
  EXPECT_EQ(std::string::npos, log.find("s3cret"));
  EXPECT_EQ(std::string::npos, log.find("hidden-value"));
}
