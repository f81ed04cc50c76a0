// SQL helps and help lists: the help file, its registration row in an
// embedded Firebird program database, dynamic items from an SQLite host, and
// the help-list operations and element.

#include "engine/uSQLHelp.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/uEngineStart.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSafeSave.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLUsers.h"
#include "platform/hostif/uFakeHostSystem.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/FixedClock.h"

namespace {

// Checks SQL helps through their whole life: the file, the row in KSSQLHELP that registers it, the
// items a dynamic help gets from the host, and the operations on lists of helps. The fixture
// connects a program database and an SQLite host and supplies a help folder, two codes and three
// host users. Tests build a help with FixedHelp, whose items are given and can be saved, or with
// DynamicHelp, whose items appear when LoadDynamicItems is called. A missing or malformed file
// makes Load return false and report to Sink, while a file with the wrong structure or a failing
// dynamic help throws.
class SQLHelpTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    // A skip in the base SetUp ends only that function, so without this return the setup would go
    // on with what the base may not have prepared.
    if (IsSkipped()) return;
    // Removed before the install on the next line, which would otherwise run while the old hooks
    // are still in place.
    Hooks.Remove();
    Hooks = InstallEngineHooks(*Params, *DM);
    Params->ApplicationVersion = "3.2.1.7";
    Params->SQLHelpPath = (Tmp.Path() / "help").string();
    std::filesystem::create_directories(Params->SQLHelpPath);
    auto hostSystem = std::make_unique<TFakeHostSystem>();
    // Two of the functions are nurse and NURSE, so a filter on Nurse must ignore case to find both
    // users and leave the doctor out.
    for (const auto& [id, surname, function] : std::vector<std::tuple<int, std::string, std::string>>{
             {17, "Smith", "Doctor"}, {23, "Jones", "nurse"}, {31, "Patel", "NURSE"}}) {
      TFakeHostUser user;
      user.Title = "Ms";
      user.Forenames = "Al";
      user.Surname = surname;
      user.UserFunction = function;
      user.UserID = id;
      hostSystem->Script->Users.push_back(user);
    }
    // The users have to be in the script before this line, because the move hands the object over
    // and leaves hostSystem empty.
    Params->Slots.Set<THostSystemInterface>(std::move(hostSystem));
    ASSERT_TRUE(ConnectProgramDBCopy(DM->ProgramDatabase(), Tmp));
    ASSERT_TRUE(ConnectSQLiteHost());
    THostDataBase& host = HostDB(*Params);
    ASSERT_TRUE(host.HostExecSQL("CREATE TABLE CODES (CODE VARCHAR(10), TERM VARCHAR(40), WEIGHT DOUBLE, "
                                 "SEEN DATE, N INTEGER)"));
    ASSERT_TRUE(host.HostExecSQL("INSERT INTO CODES VALUES ('C10', 'Diabetes', 1.5, '2024-01-05', 4)"));
    // The blanks around H33 are deliberate: names and values made from this row must come out
    // trimmed. The last three columns are a float, a date and an integer, for the test of item
    // types.
    ASSERT_TRUE(host.HostExecSQL("INSERT INTO CODES VALUES (' H33 ', 'Asthma', 2.5, '2024-02-01', 7)"));
  }

  // Builds the help in memory, and nothing is stored until a test calls Save or SaveToDB. The
  // value of an item equals its name, and the GUID is set here because several tests find the help
  // again by it.
  std::unique_ptr<TSQLHelp> FixedHelp(const std::string& name) {
    auto help = std::make_unique<TSQLHelp>();
    help->SetHelpName(name);
    help->NewGUID();
    help->Description = "Practices";
    help->ParamType = ptText;
    for (const char* value : {"North", "South", "East"}) {
      TSQLHelpItem& item = help->GetItems().AddNew();
      item.SetParamName(value);
      item.SetParamType(ptText);
      item.SetComparator("=");
      item.SetValue1(Variant(std::string(value)));
    }
    return help;
  }
  // The select is given without its leading SELECT, and parameter is the column, counted from 1,
  // whose value an item takes. No GUID is set, as the tests only run these helps and do not save
  // them.
  std::unique_ptr<TSQLHelp> DynamicHelp(const std::string& select, const std::string& format, int parameter) {
    auto help = std::make_unique<TSQLHelp>();
    help->SetHelpName("Codes");
    help->SQLHelpType = shtDynamic;
    help->Description = "the codes";
    help->SQLSelectString = select;
    help->FormatString = format;
    help->SQLParameter = parameter;
    return help;
  }
  // Gives the message of the exception, or an empty text when the items loaded. A test that
  // expects a message therefore also fails when nothing is thrown.
  std::string DynamicError(TSQLHelp& help) {
    try {
      help.LoadDynamicItems();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::vector<std::string> Names(const TSQLHelp& help) {
    std::vector<std::string> names;
    for (const TSQLHelpItem& item : help.GetItems())
      names.push_back(item.GetParamName());
    return names;
  }

  // Reads one value as trimmed text. Null and empty are handled before AsString is called, so a
  // NULL column gives an empty string.
  std::string ValueText(const std::string& sql) {
    Variant value;
    DM->GetValueFromSQL(sql, value);
    return value.IsNull() || value.IsEmpty() ? std::string() : Trim(value.AsString());
  }

  // The date is a number of days and the time a fraction of a day, so their sum is one moment:
  // 9:05 is 545 of 1440 minutes, about 0.378, on 1 March 2024. As a member it is set up before
  // SetUp runs.
  TFixedClock Clock{TDateTime(EncodeDate(2024, 3, 1).Val + EncodeTime(9, 5, 0, 0).Val)};
};

TEST_F(SQLHelpTest, FixedHelpFileRoundTripsAndSkipsAMissingItem) {
  auto help = FixedHelp("Practices");
  help->EditDate = Now();
  help->Version = 1.1;
  help->Save();
  // The streamed message is evaluated only when the assertion fails, and then there is an entry to
  // index.
  ASSERT_TRUE(Sink->Entries.empty()) << Sink->Entries[0].Message;
  std::string text = ReadFileBytes(Params->SQLHelpPath + "/Practices.kqh");
  EXPECT_NE(std::string::npos, text.find("<!DOCTYPE xmlkestrinsqlhelp>")) << text;
  EXPECT_NE(std::string::npos, text.find("Version=\"1.10\"")) << text;
  EXPECT_NE(std::string::npos, text.find("/XML/schemas/KsSQLHelp.xsd\"")) << text;

  TSQLHelp read;
  // Load finds the file by the help's name, so the name has to be set first.
  read.SetHelpName("Practices");
  ASSERT_TRUE(read.Load());
  EXPECT_EQ((std::vector<std::string>{"North", "South", "East"}), Names(read));
  EXPECT_EQ(help->GUID, read.GUID);
  EXPECT_EQ("1.10", read.GetVersionText());
  EXPECT_EQ("Practices", read.Description);

  // The second item gone from the file: the other two are read.
  const std::size_t start = text.find("<HelpItem2"), end = text.find("</HelpItem2>");
  ASSERT_NE(std::string::npos, end);
  // end is where the closing tag begins and 12 is the length of that tag, so the whole element is
  // cut out.
  text.erase(start, end + 12 - start);
  SafeSaveFile(Params->SQLHelpPath + "/Practices.kqh", text);
  // The same object is loaded a second time, so its items must be replaced. If they were added,
  // five names would be listed and not two.
  ASSERT_TRUE(read.Load());
  EXPECT_EQ((std::vector<std::string>{"North", "East"}), Names(read));
}

TEST_F(SQLHelpTest, TheRegisteredHelpsAreListedByCategoryThenName) {
  // The rows go in sorted by neither category nor name, so the expected order cannot come from the
  // order of insertion. Version and edit date are filled in because a row that lacks one is read
  // again from its help file, and these helps have none.
  for (const char* row :
       {"'Zones', 'Beta'", "'Areas', 'West'", "'Zones', 'Alpha'", "'Areas', 'East'", "'Areas', 'Central'"})
    DM->ExecSQL(std::string("Insert Into KSSQLHELP (CATEGORY, HELPNAME, HELPVERSION, EDITDATE) values (") +
                row + ", 1, CURRENT_TIMESTAMP)");
  TSQLHelpList list;
  ASSERT_TRUE(list.LoadFromDB());
  std::vector<std::string> listed;
  for (const TSQLHelp& help : list)
    listed.push_back(help.Category + "/" + help.GetHelpName());
  EXPECT_EQ(
      (std::vector<std::string>{"Areas/Central", "Areas/East", "Areas/West", "Zones/Alpha", "Zones/Beta"}),
      listed);
}

TEST_F(SQLHelpTest, RegistrationTakesTheGeneratedKeyAndUpdatesItsOwnRow) {
  // A row of the same name already there: the new help's id is its own.
  DM->ExecSQL("Insert Into KSSQLHELP (HELPNAME) values ('Practices')");
  auto help = FixedHelp("Practices");
  help->Version = 2.05;
  ASSERT_TRUE(help->SaveToDB());
  const int64_t other = DM->GetIntegerFromSQL("select min(SQLHELPID) from KSSQLHELP");
  // The older row has the lower key. Were the id looked up by name after the insert, the help
  // could end up with that row's key.
  EXPECT_LT(other, help->SQLHelpID);
  help->Category = "Areas";
  ASSERT_TRUE(help->SaveToDB());
  // The second save must update the row of the first one. An insert would make the count 3.
  EXPECT_EQ(2, DM->GetIntegerFromSQL("select count(*) from KSSQLHELP"));

  TSQLHelpList list;
  ASSERT_TRUE(list.LoadFromDB());
  EXPECT_TRUE(list.Loaded);
  // The lower-case GUID checks that the lookup ignores case.
  TSQLHelp* found = list.FindByGUID(LowerCase(help->GUID));
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(help->SQLHelpID, found->SQLHelpID);
  EXPECT_EQ("Areas", found->Category);
  EXPECT_EQ(ptText, found->ParamType);
  EXPECT_EQ("2.05", found->GetVersionText());
  // The id passed in is the one to leave out of the search, so the match can only be the row
  // inserted at the start.
  EXPECT_TRUE(list.NameExists("PRACTICES", help->SQLHelpID)); // the other row
  // Must remove the help's own row by its id, since the remaining row has the same name.
  help->Delete();
  EXPECT_EQ(1, DM->GetIntegerFromSQL("select count(*) from KSSQLHELP"));
  EXPECT_FALSE(std::filesystem::exists(Params->SQLHelpPath + "/Practices.kqh"));
}

TEST_F(SQLHelpTest, StoredFilesLiveInTheInputFileTable) {
  // Files are stored on ODBC program databases; SQLite gives the new key by
  // its last inserted row id.
  ASSERT_TRUE(ConnectSQLiteProgramDB());
  for (const char* ddl :
       {"CREATE TABLE KSSQLHELP (SQLHELPID INTEGER PRIMARY KEY AUTOINCREMENT, HELPNAME VARCHAR(255), GUID "
        "VARCHAR(38), DESCRIPTION VARCHAR(2000), PARAMTYPE VARCHAR(50), CATEGORY VARCHAR(100), HELPVERSION "
        "NUMERIC(9, 2), EDITDATE TIMESTAMP)",
        "CREATE TABLE KSINPUTFILES (FILENAME VARCHAR(255) NOT NULL PRIMARY KEY, FILECONTENT TEXT, SAVEDATE "
        "TIMESTAMP)",
        "INSERT INTO KSSQLHELP (HELPNAME) VALUES ('Stored')"})
    ASSERT_TRUE(DM->ProgramDatabase().HostExecSQL(ddl));
  // From here on Save and Load use the table in place of the help folder.
  Params->StoreFilesInDB = true;
  auto help = FixedHelp("Stored");
  help->Save();
  // The row inserted above took key 1, so the help must report 2.
  EXPECT_EQ(2, help->SQLHelpID);
  EXPECT_FALSE(std::filesystem::exists(Params->SQLHelpPath + "/Stored.kqh"));
  EXPECT_EQ(1, DM->GetIntegerFromSQL("select count(*) from KSINPUTFILES where FILENAME = 'Stored.kqh'"));
  TSQLHelp read;
  read.SetHelpName("Stored");
  // No file was written to the folder, so the three items can only have come from the table.
  ASSERT_TRUE(read.Load());
  EXPECT_EQ(3, read.GetItems().GetCount());
  help->Delete();
  EXPECT_EQ(0, DM->GetIntegerFromSQL("select count(*) from KSINPUTFILES"));
}

TEST_F(SQLHelpTest, LoadFailuresAndStructuralErrors) {
  TSQLHelp help;
  help.SetHelpName("Absent");
  EXPECT_FALSE(help.Load());
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ("File missing for \r\nAbsent", Sink->Entries[0].Message);
  EXPECT_EQ(17, Sink->Entries[0].Code);

  SafeSaveFile(Params->SQLHelpPath + "/Absent.kqh", "<SQLHelp HelpName=\"Absent\">\n<Description>");
  EXPECT_FALSE(help.Load());
  ASSERT_EQ(2u, Sink->Entries.size());
  // Finding the text at index 0 tests for a prefix, which leaves the exact position and the
  // parser's wording open. Sink keeps its earlier entry, so this is the second.
  EXPECT_EQ(0u, Sink->Entries[1].Message.find("Error on line: 2 position: ")) << Sink->Entries[1].Message;

  // These files are well-formed, so parsing succeeds and the check of the structure has to fail.
  // The type is read without regard to case, as "dynamic" in the first case shows, and an unknown
  // or absent type is treated as a fixed help.
  const std::pair<const char*, const char*> cases[] = {
      {"<SQLHelp HelpName=\"Absent\" SQLHelpType=\"dynamic\"/>", "Dynamic help missing from File"},
      {"<SQLHelp HelpName=\"Absent\" SQLHelpType=\"Dynamic\"><DynamicHelp/></SQLHelp>",
       "SQL Select string missing from File"},
      {"<SQLHelp HelpName=\"Absent\" SQLHelpType=\"Other\"/>", "Fixed help missing from File"},
      {"<SQLHelp HelpName=\"Absent\"><FixedHelp/></SQLHelp>", "Help Items missing from File"},
  };
  for (const auto& [xml, message] : cases) {
    SafeSaveFile(Params->SQLHelpPath + "/Absent.kqh", xml);
    try {
      help.Load();
      // Reached only when Load did not throw. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << xml;
    } catch (const std::exception& e) {
      EXPECT_EQ(message, std::string(e.what())) << xml;
    }
  }
}

TEST_F(SQLHelpTest, HelpNamesAreCheckedAndRenamesMoveTheFile) {
  auto help = FixedHelp("Areas");
  // The name becomes a file name, so path separators and .. are refused. A refused name must leave
  // the old one in place, which the check after the loop confirms.
  for (const char* bad : {"a/b", "..", "x\\y"})
    EXPECT_THROW(help->SetHelpName(bad), Exception) << bad;
  EXPECT_EQ("Areas", help->GetHelpName());
  help->Save();
  help->SetHelpName("AREAS");
  // A change of case alone must not move the file. On a case-sensitive file system this line would
  // fail if it had become AREAS.kqh.
  EXPECT_TRUE(std::filesystem::exists(Params->SQLHelpPath + "/Areas.kqh"));
  // The help is now called AREAS but its file is still Areas.kqh, so the rename has to start from
  // the name the file really has.
  help->SetHelpName("Regions");
  EXPECT_FALSE(std::filesystem::exists(Params->SQLHelpPath + "/Areas.kqh"));
  EXPECT_TRUE(std::filesystem::exists(Params->SQLHelpPath + "/Regions.kqh"));
  help->Save();

  TSQLHelp copy;
  // The source has been saved and has an id by now. The copy must be a help of its own, with a new
  // GUID and id 0, or it would share the registration of its source.
  copy.MakeCopyOf(*help);
  EXPECT_EQ("Copy of Regions", copy.GetHelpName());
  EXPECT_NE(help->GUID, copy.GUID);
  EXPECT_TRUE(copy.HasGUID());
  EXPECT_EQ(0, copy.SQLHelpID);
  EXPECT_EQ(3, copy.GetItems().GetCount());
}

TEST_F(SQLHelpTest, VersionTextsUseAPointAndWriteNothing) {
  SafeSaveFile(Params->SQLHelpPath + "/Zero.kqh",
               "<SQLHelp HelpName=\"Zero\"><FixedHelp><HelpItems Count=\"0\"/></FixedHelp></SQLHelp>");
  TSQLHelp help;
  help.SetHelpName("Zero");
  // Version 0 and no edit date are the state that makes a list load repair a row from the help's
  // file. Asking for the texts must not do so, even though a file of that name exists, which the
  // count at the end checks.
  help.Version = 0;
  help.EditDate = NoDate;
  // A comma shows that the version text does not follow the setting. FormatSettings is shared, so
  // the point is put back below, and the checks in between do not stop the test, so a failure
  // cannot skip that step.
  FormatSettings.DecimalSeparator = ',';
  EXPECT_EQ("0.00", help.GetVersionText());
  EXPECT_EQ("", help.GetEditDateText());
  help.Version = 1.5;
  EXPECT_EQ("1.50", help.GetVersionText());
  // Reading accepts a point or a comma, whatever the setting, although only the point is written.
  EXPECT_EQ(1.25, TextToVersion("1.25"));
  EXPECT_EQ(1.25, TextToVersion("1,25"));
  FormatSettings.DecimalSeparator = '.';
  EXPECT_EQ(0, DM->GetIntegerFromSQL("select count(*) from KSSQLHELP where HELPNAME = 'Zero'"));
}

// A registration row that lacks the version or the edit date is read again
// from the help's file and stored when the list is loaded.
TEST_F(SQLHelpTest, AListLoadRepairsAnIncompleteRegistrationRow) {
  const struct {
    const char* name;
    const char* update;
  } cases[] = {
      {"version 0", "update KSSQLHELP set HELPVERSION = 0"},
      {"no edit date", "update KSSQLHELP set EDITDATE = null"},
  };
  auto help = FixedHelp("Regions");
  help->Version = 1.5;
  help->EditDate = Now();
  help->Save();
  ASSERT_TRUE(Sink->Entries.empty()) << Sink->Entries[0].Message;
  // Version and date are reduced to one text that depends on no number or date format: version
  // 1.50 with an edit date reads "150 dated", and version 0 reads "0 dated".
  const std::string row = "select cast(HELPVERSION * 100 as integer) || ' ' || "
                          "case when EDITDATE is null then 'none' else 'dated' end from KSSQLHELP";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DM->ExecSQL(c.update);
    // Makes sure the update has spoilt the row, so the same query after the load proves a repair.
    // The second case starts from the row the first one had repaired.
    EXPECT_NE("150 dated", ValueText(row));
    // A new list for each case, so that its load has to read the row again.
    TSQLHelpList list;
    ASSERT_TRUE(list.LoadFromDB());
    ASSERT_EQ(1, list.GetCount());
    EXPECT_EQ("1.50", list.GetItem(0)->GetVersionText());
    EXPECT_EQ("150 dated", ValueText(row));
  }
}

TEST_F(SQLHelpTest, DynamicItemsFollowTheFormatParts) {
  // Numbers in the format are columns counted from 1 and quoted text is copied. For the second
  // row, 2 gives Asthma, then comes the dash, and 1 gives H33 without its blanks. ORDER BY puts
  // that row first.
  auto help = DynamicHelp("CODE, TERM FROM CODES\r\nORDER BY TERM", "2 + ' - ' + 1", 1);
  help->LoadDynamicItems();
  EXPECT_TRUE(help->ItemsLoaded);
  EXPECT_EQ((std::vector<std::string>{"Asthma - H33", "Diabetes - C10"}), Names(*help));
  const TSQLHelpItem& first = *help->GetItems().GetItem(0);
  EXPECT_EQ("H33", first.GetValue1().AsString());
  EXPECT_EQ(ptText, first.GetParamType());
  EXPECT_EQ("=", first.GetComparator());
  EXPECT_EQ("Asthma - H33", first.Description);

  // A function part, and the item type from the value column's type.
  const std::pair<int, TParamType> columns[] = {{3, ptFloat}, {4, ptDate}, {5, ptInteger}};
  for (const auto& [column, type] : columns) {
    // The first part passes column 2 through LeftStr with 1, which makes A of Asthma. The blank
    // and column 1 follow, giving "A H33". The type comes from the column chosen as the value,
    // even though the format does not show it.
    help = DynamicHelp("CODE, TERM, WEIGHT, SEEN, N FROM CODES ORDER BY TERM", "2(LeftStr,1)+' '+1", column);
    help->LoadDynamicItems();
    EXPECT_EQ("A H33", help->GetItems().GetItem(0)->GetParamName());
    EXPECT_EQ(type, help->GetItems().GetItem(0)->GetParamType()) << column;
  }

  // The All item only with its SELECT, in first place.
  help = DynamicHelp("CODE, TERM FROM CODES ORDER BY TERM", "2", 1);
  // Setting this text is what adds the All item. It is written without SELECT, which the stored
  // value has in front, and the comparator becomes IN because the value is a statement and not a
  // single code.
  help->SQLSelectAllString = "CODE FROM CODES";
  help->LoadDynamicItems();
  ASSERT_EQ(3, help->GetItems().GetCount());
  const TSQLHelpItem& all = *help->GetItems().GetItem(0);
  EXPECT_EQ("All", all.GetParamName());
  EXPECT_EQ(ptSQLStatement, all.GetParamType());
  EXPECT_EQ("IN", all.GetComparator());
  EXPECT_EQ("All values of the codes", all.Description);
  EXPECT_EQ((std::vector<std::string>{"Select CODE FROM CODES"}), all.GetValues());
}

TEST_F(SQLHelpTest, DynamicErrorsCarryTheirPrefix) {
  const std::string prefix = "Error running dynamic SQL help\r\n";
  // The SELECT gives two columns, so 3 is out of range. The failed load must also leave
  // ItemsLoaded false.
  auto help = DynamicHelp("CODE, TERM FROM CODES", "1", 3);
  EXPECT_EQ(prefix + "SQL Parameter is greater than field count", DynamicError(*help));
  EXPECT_FALSE(help->ItemsLoaded);
  help = DynamicHelp("CODE, TERM FROM CODES", " ", 1);
  EXPECT_EQ(prefix + "No output parameters", DynamicError(*help));
  // The second part begins with x where a column number is needed. The message calls it 1, so it
  // counts the parts from 0.
  help = DynamicHelp("CODE, TERM FROM CODES", "1 + x(LeftStr,1)", 1);
  EXPECT_EQ(prefix + "Missing field number from output parameter 1", DynamicError(*help));

  // The SELECT gets the alter-metadata check statements get.
  TPermission& right = CurrentUser(*Params).Permissions->AddNew();
  right.ObjectID = permAlterMetadata;
  right.Flag = 0;
  help = DynamicHelp("1 FROM CODES; DROP TABLE CODES", "1", 1);
  EXPECT_NE(std::string::npos, DynamicError(*help).find("You do not have permission to alter metadata"));
  // Both rows are still there, so the statement was refused before its DROP reached the host.
  EXPECT_EQ(2, HostDB(*Params).HostGetIntegerFromSQL("SELECT COUNT(*) FROM CODES"));
}

TEST_F(SQLHelpTest, HostUserHelpsFilterByFunction) {
  // HOSTUSERS stands in place of a SELECT and lists users of the host system. An item's name is
  // made of title, forenames and surname, and its value is the user's id as an integer.
  auto help = DynamicHelp("HOSTUSERS('Nurse')", "1", 1);
  help->LoadDynamicItems();
  ASSERT_EQ(2, help->GetItems().GetCount());
  EXPECT_EQ("Ms Al Jones", help->GetItems().GetItem(0)->GetParamName());
  EXPECT_EQ("23", help->GetItems().GetItem(0)->GetValue1().AsString());
  EXPECT_EQ(ptInteger, help->GetItems().GetItem(0)->GetParamType());
  // With no function named there is no filter, so all three users come and All makes four. Its
  // text is kept as the plain list of ids, without the SELECT that a query's text gets.
  help = DynamicHelp("HOSTUSERS()", "1", 1);
  help->SQLSelectAllString = "17, 23, 31";
  help->LoadDynamicItems();
  ASSERT_EQ(4, help->GetItems().GetCount());
  EXPECT_EQ("All", help->GetItems().GetItem(0)->GetParamName());
  EXPECT_EQ((std::vector<std::string>{"17, 23, 31"}), help->GetItems().GetItem(0)->GetValues());
}

TEST_F(SQLHelpTest, VersionComparisonSortAndNames) {
  TSQLHelpList list;
  TSQLHelp& entry = list.AddNew();
  entry.GUID = "{11111111-2222-3333-4444-555555555555}";
  entry.Version = 1.05;
  entry.SQLHelpID = 42;
  // The state describes the help passed in as against the listed 1.05, so 1.10 is newer. 1.0499999
  // is off by a ten-millionth and must count as the same version, because the comparison has to
  // tolerate inexact doubles.
  const std::pair<double, TVersionState> cases[] = {
      {1.10, vsNewer}, {1.00, vsOlder}, {1.05, vsSame}, {1.0499999, vsSame}};
  for (const auto& [version, state] : cases) {
    TSQLHelp help;
    help.GUID = entry.GUID;
    help.Version = version;
    EXPECT_EQ(state, list.CompareVersion(help)) << version;
    // A match by GUID also hands the listed id to the help, whatever the state. The stranger below
    // has no match and keeps its 7.
    EXPECT_EQ(42, help.SQLHelpID);
  }
  TSQLHelp stranger;
  stranger.GUID = "{99999999-2222-3333-4444-555555555555}";
  stranger.SQLHelpID = 7;
  EXPECT_EQ(vsAbsent, list.CompareVersion(stranger));
  EXPECT_EQ(7, stranger.SQLHelpID);

  entry.SetHelpName("Codes");
  // The entry itself has id 42 and is left out, so a help does not clash with its own name. Id 0
  // leaves nothing out here.
  EXPECT_FALSE(list.NameExists("CODES", 42));
  EXPECT_TRUE(list.NameExists("codes", 0));

  TSQLHelpList sorted;
  for (const auto& [category, name] :
       std::vector<std::pair<std::string, std::string>>{{"b", "One"}, {"A", "Zed"}, {"a", "Alpha"}}) {
    TSQLHelp& help = sorted.AddNew();
    help.SetHelpName(name);
    help.Category = category;
  }
  // Categories A and a count as equal, so the name decides between them and Alpha comes before
  // Zed. A sort by character code would put A first and give Zed, Alpha, One.
  sorted.Sort();
  std::vector<std::string> order;
  for (const TSQLHelp& help : sorted)
    order.push_back(help.GetHelpName());
  EXPECT_EQ((std::vector<std::string>{"Alpha", "Zed", "One"}), order);
}

TEST(SQLHelpItemListTest, CombinedParamType) {
  const auto combined = [](std::vector<TParamType> types) {
    TSQLHelpItemList items;
    for (TParamType type : types)
      items.AddNew().SetParamType(type);
    return items.CombinedParamType();
  };
  EXPECT_EQ(ptNone, combined({}));
  EXPECT_EQ(ptInteger, combined({ptInteger}));
  // For several items the first type decides the list type: integer first gives a number list even
  // with a text behind it, and a text range first gives a text list.
  EXPECT_EQ(ptNumberList, combined({ptInteger, ptText}));
  EXPECT_EQ(ptTextList, combined({ptTextRange, ptInteger}));
  EXPECT_EQ(ptDateList, combined({ptIntegerDate, ptDate}));
  EXPECT_EQ(ptSQLStatement, combined({ptSQLStatement, ptText}));
  // A string date has no list type, so two of them give ptNone.
  EXPECT_EQ(ptNone, combined({ptStringDate, ptStringDate}));

  // A selection refers to the items of its help.
  TSQLHelpItemList owned;
  owned.AddNew().SetParamName("Alpha");
  owned.AddNew().SetParamName("Beta");
  TSQLHelpItemRefList selection;
  selection.Add(*owned.GetItem(1));
  // Beta is at index 0 of the selection although it is at index 1 of its owner.
  EXPECT_EQ(0, selection.IndexOfName("BETA"));
  // The number is the index to leave out, not an id. Alpha is at 0, so it is found when 1 is left
  // out and not when 0 is.
  EXPECT_TRUE(owned.NameExists("alpha", 1));
  EXPECT_FALSE(owned.NameExists("alpha", 0));
  // Must empty the selection without touching the items, which belong to owned.
  selection.Clear();
  EXPECT_EQ(2, owned.GetCount());
}

TEST(SQLHelpListXMLTest, BothElementFormsReadInPositionOrder) {
  pugi::xml_document document;
  // The place comes from the Sequence attribute or from the number in the element's name, so {C}
  // is third by way of SQLHelp3. Count is 3, which leaves {D} with Sequence 4 unread.
  ASSERT_TRUE(document.load_string("<L Count=\"3\"><SQLHelp Sequence=\"2\" GUID=\"{B}\"/>"
                                   "<SQLHelp Sequence=\"1\" GUID=\"{A}\"/><SQLHelp3 GUID=\"{C}\"/>"
                                   "<SQLHelp Sequence=\"4\" GUID=\"{D}\"/></L>"));
  TSQLHelpList list;
  ASSERT_TRUE(list.LoadFromXML(document.child("L")));
  ASSERT_EQ(3, list.GetCount());
  EXPECT_EQ("{A}", list.GetItem(0)->GUID);
  EXPECT_EQ("{B}", list.GetItem(1)->GUID);
  EXPECT_EQ("{C}", list.GetItem(2)->GUID);

  pugi::xml_document written;
  list.SaveToXML(written.append_child("SQLHelpList"));
  TSQLHelpList again;
  ASSERT_TRUE(again.LoadFromXML(written.child("SQLHelpList")));
  ASSERT_EQ(3, again.GetCount());
  EXPECT_EQ("{C}", again.GetItem(2)->GUID);
  // Saving uses the form with a Sequence attribute, numbered from 1 by place in the list, so {B}
  // is written with 2.
  EXPECT_EQ(
      "2",
      std::string(
          written.child("SQLHelpList").find_child_by_attribute("GUID", "{B}").attribute("Sequence").value()));

  pugi::xml_document noCount;
  ASSERT_TRUE(noCount.load_string("<L><SQLHelp1 GUID=\"{A}\"/></L>"));
  // Without Count the number of places to read is unknown, and the load must fail although a
  // readable element is there.
  EXPECT_FALSE(again.LoadFromXML(noCount.child("L")));
}

} // namespace

namespace {

// A parameter's pick-list GUIDs resolve to the registered helps, read from
// their files; a GUID no help has is skipped.
TEST_F(SQLHelpTest, ParameterPickListsResolveToRegisteredHelps) {
  auto help = FixedHelp("Practices");
  // Saving writes both the file and the row, and both are needed: the GUID is looked up among the
  // registered helps, and the items come from the file.
  help->Save();
  TQueryParameter parameter;
  // The unknown GUID stands first, so skipping it must not end the search. The other is in lower
  // case and must still match.
  parameter.GetSQLHelpGUIDs() = {"{99999999-2222-3333-4444-555555555555}", LowerCase(help->GUID)};
  TSQLHelpList helps;
  ResolveParameterHelps(parameter, helps);
  ASSERT_EQ(1, helps.GetCount());
  EXPECT_EQ("Practices", helps.GetItem(0)->GetHelpName());
  EXPECT_EQ((std::vector<std::string>{"North", "South", "East"}), Names(*helps.GetItem(0)));
}

} // namespace
