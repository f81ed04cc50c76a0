/*
 * Takes each row of CalcCases through three routes and compares the resulting text. The call is
 * placed in a statement, and TakeOutFunctionCalls removes it from the SQL while recording it in
 * the query. The value is then computed row by row after PrepareCalculatedFields and Open, with
 * the rows held by OpenWithCalculatedFields, or on the way into CF_TARGET by
 * RunWithCalculatedFields. The fixture supplies what the functions draw on: a fixed clock, a
 * passphrase, a user list and, where the engine has one, an identifier look-up.
 */
#pragma once
// Calculated fields on one access kind, shared by the test programs of each
// engine: every function runs in a select and in an insert-select on a real
// database. A program defines MakeTestHost and ConnectProgramDatabase for its
// engine and instantiates the suite.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ksFormatUtils.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksParseData.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsCalcColumns.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uQueryFunc.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "tests/support/FixedClock.h"
#include "tests/support/TestSupport.h"

// A connected host of the engine on a fresh database in the folder.
std::unique_ptr<THostDataBase> MakeTestHost(const TTempDir& folder, const std::string& name);
// Connects the data module's program database where the engine's hosts look
// identifiers up; false when its kind of host has no look-up.
bool ConnectProgramDatabase(TDataModuleSQL& dataModule, const TTempDir& folder);

namespace {

const char* const Authority = "NHS Data Authority";
// Must equal the licence number 77 in the ENCRYPTIDS row that SetUp inserts with 9001, or the
// identifier cases would find another value or none.
const int AuthorityId = 77;
// Identifier 12345 enciphered under the authority with the test passphrase.
const char* const Cipher12345 = "PSKvHZCGerU/Gkb2uzMTdg==";

// Where an insert-select puts a function's value.
enum TTarget { tgString, tgInteger, tgDate, tgFloat, tgDateTime };

// One function call with the source row it runs on and the text it must give. The same entry
// builds both the select and the insert-select, so Inputs must name columns that exist in
// CF_SOURCE and in CF_TARGET.
struct TCalcCase {
  const char* Name;
  // The source columns the call reads; they are selected and copied too.
  const char* Inputs;
  // "{BASE}" stands for the host's literal of 1 January 2020.
  const char* Call;
  // Selects a single source row, so both statements handle exactly one record.
  int Id;
  TTarget Target;
  // The value as Text writes it, so a null is <null> and differs from an empty string. For
  // example, an unknown user's function is empty, while a missing subfield is null.
  const char* Expected;
  // The error on hosts whose kind has no identifier look-up.
  const char* ErrorWithoutLookup = nullptr;
};

// Source rows: 1 full, 2 mostly empty, 3 a Monday and a six-character date.
const TCalcCase CalcCases[] = {
    {"FormatDate", "D", "$FORMATDATE(D, DOBTEXT, dd/mm/yyyy)", 1, tgString, "31/05/2024"},
    {"FormatDateNull", "D", "$FORMATDATE(D, DOBTEXT, dd/mm/yyyy)", 2, tgString, "<null>"},
    {"FormatDateAgeYM", "D", "$FORMATDATE(D, DOBTEXT, AGEYM)", 1, tgString, "5y 3m"},
    {"FormatDateAgeYears", "D", "$FORMATDATE(D, DOBTEXT, AGEYEARS)", 1, tgString, "5"},
    {"FormatDateAgeMonths", "D", "$FORMATDATE(D, DOBTEXT, AGEMONTHS)", 1, tgString, "63"},
    {"FormatDateAgeDays", "D", "$FORMATDATE(D, DOBTEXT, AGEDAYS)", 1, tgString, "1933"},
    {"FormatDateNumberedDay", "D", "$FORMATDATE(D, DAYTEXT, NDDD)", 3, tgString, "1 Mon"},
    {"SubtractTime", "T1, T2", "$SUBTRACTTIME(T1, MINS, T2)", 1, tgInteger, "45"},
    {"SubtractTimeOnDate", "T1, T2, D", "$SUBTRACTTIME(T1, MINS, T2, D)", 1, tgInteger, "45"},
    {"SubtractTimeNullDate", "T1, T2, D", "$SUBTRACTTIME(T1, MINS, T2, D)", 2, tgInteger, "<null>"},
    {"StrDateMonths", "INTD", "$STRDATETOMONTHSAGE(INTD, AGEM, 20230115, M)", 1, tgInteger, "11"},
    {"IntDateYears", "INTD", "$INTDATETOMONTHSAGE(INTD, AGEY, 20200115, Y)", 1, tgInteger, "4"},
    {"CalcDateMonthEnd", "D", "$CALCDATE(D, MOVED, -3M)", 1, tgDate, "29/02/2024"},
    {"CalcDateDays", "D", "$CALCDATE(D, MOVED, +10D)", 1, tgDate, "10/06/2024"},
    {"CalcDateYears", "D", "$CALCDATE(D, MOVED, '>+1Y')", 1, tgDate, "31/05/2025"},
    {"DateYears", "D", "$DATETOMONTHSAGE(D, AGEY, {BASE}, Y)", 1, tgInteger, "4"},
    {"DateMonths", "D", "$DATETOMONTHSAGE(D, AGEM, {BASE}, M)", 1, tgInteger, "52"},
    {"EncryptID", "NUM", "$ENCRYPTID(NUM)", 1, tgInteger, "9001",
     "Error performing ID encryption\r\nNo identifier look-up for database kind 4"},
    {"EncryptIDUnknown", "NUM", "$ENCRYPTID(NUM)", 3, tgInteger, "<null>",
     "Error performing ID encryption\r\nNo identifier look-up for database kind 4"},
    {"EncryptVampID", "VID", "$ENCRYPTVAMPID(VID, VAMP)", 1, tgInteger, "9001",
     "Error performing VIRA entity encryption"},
    {"RijndaelEncrypt", "NUM", "$RJENCRYPTIDTOSTR(NUM, CIPHER)", 1, tgString, Cipher12345},
    {"RijndaelEncryptConstant", "", "$RJENCRYPTIDTOSTR('12345', CIPHER)", 2, tgString, Cipher12345},
    {"RijndaelDecrypt", "ENC", "$RJDECRYPTSTR(ENC, PLAIN)", 1, tgString, "12345"},
    {"Base64IDToInt", "VID", "$BASE64IDTOINT(VID)", 1, tgInteger, "12345"},
    {"IntDateToDate", "INTD", "$INTDATETODATE(INTD)", 1, tgDate, "15/01/2024"},
    {"IntDateToDateYear", "INTD", "$INTDATETODATE(INTD)", 2, tgDate, "01/01/2024"},
    {"IntDateToDateSixCharacters", "INTD", "$INTDATETODATE(INTD)", 3, tgDate, "<null>"},
    {"AddStrings", "A, B, C", "$ADDSTRINGS(A, JOINED, U, 20, B, ' ', C)", 1, tgString, "ANNBOB CY"},
    {"AddStringsCut", "A, B", "$ADDSTRINGS(A, JOINED, mixed, 5, B)", 1, tgString, "Annbo"},
    {"RandomInt", "", "$RANDOMINT(R, 1)", 1, tgInteger, "0"},
    {"UserFunction", "USERID", "$USERFUNCTIONFROMID(USERID)", 1, tgString, "Practice Nurse"},
    {"UserFunctionUnknown", "USERID", "$USERFUNCTIONFROMID(USERID)", 2, tgString, ""},
    {"GetSubFieldInteger", "TXT", "$GETSUBFIELD(TXT, PART, 2, |, INTEGER, 10)", 1, tgInteger, "42"},
    {"GetSubFieldMissing", "TXT", "$GETSUBFIELD(TXT, PART, 2, |, INTEGER, 10)", 2, tgInteger, "<null>"},
    {"GetSubFieldString", "TXT", "$GETSUBFIELD(TXT, PART, 3, '|', STRING, 5)", 1, tgString, "9"},
    {"GetSubFieldFloat", "TXT", "$GETSUBFIELD(TXT, FOUT, 2, |, FLOAT, 10)", 1, tgFloat, "42"},
    {"GetSubFieldDate", "DTXT", "$GETSUBFIELD(DTXT, DPART, 1, |, DATE, 10)", 1, tgDate, "01/02/2024"},
    {"GetSubFieldDateTime", "DTXT", "$GETSUBFIELD(DTXT, DTOUT, 2, |, DATETIME, 10)", 1, tgDateTime,
     "03/04/2025 10:20:00"},
    {"GetSubString", "S5", "$GETSUBSTRING(S5, SUB, 3, 2, '-x')", 1, tgString, "CD-x"},
    {"GetSubStringShort", "S5", "$GETSUBSTRING(S5, SUB, 3, 2, '-x')", 2, tgString, "<null>"},
};

// The names must match the last five columns of CF_TARGET. The default branch serves tgDateTime,
// so a target added without its own case would be stored in DT.
const char* TargetColumn(TTarget target) {
  switch (target) {
  case tgString:
    return "S";
  case tgInteger:
    return "I";
  case tgDate:
    return "DD";
  case tgFloat:
    return "F";
  default:
    return "DT";
  }
}

// Gives null a visible form, since null and an empty string could otherwise look alike in a
// comparison.
std::string Text(const Variant& value) {
  return value.IsNull() ? "<null>" : VarToStr(value);
}

// Returns the message of an exception, or an empty string when the work completes. Comparing with
// an empty string therefore asserts success, and a throwing case does not end the loop over the
// others.
std::string ErrorText(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

} // namespace

// Builds the whole chain from session to host for each test and takes it down in reverse. Tests
// reach the calculated fields through queries on Host, while the session and data module behind
// them supply users and identifiers.
class CalcFieldsTest : public ::testing::Test {
protected:
  // Fixes the time at noon on 15 September 2029, which the age cases count to. From 31 May 2024
  // that is 5 years and 3 months, or 5 x 12 + 3 = 63 months. In days it is 1826 for the five years
  // plus 107 more, giving 1933.
  TFixedClock Clock{TDateTime(EncodeDate(2029, 9, 15).Val + 0.5)};

  void SetUp() override {
    const std::filesystem::path program = Folder.Path() / "program";
    std::filesystem::create_directories(program);
    setenv("QUORIN_PROGRAM_DIR", program.c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", (Folder.Path() / "config").c_str(), 1);
    TIniFile install((program / "Installation.ini").string());
    // Cipher12345 is the result for exactly this passphrase, so changing one means recomputing the
    // other.
    install.WriteString("Installation", "IdentifierPassphrase",
                        "Quorin test passphrase: 68 characters of letters, digits & marks 012");
    Params = std::make_unique<TQuorinParams>();
    auto users = std::make_unique<TSQLUserList>();
    // AddNew appends the user and Last then refers to that same entry, so the two lines fill in
    // one user. Source row 1 has user 7 and gets Practice Nurse, while row 2 has 99, which is not
    // in the list.
    users->AddNew().UserFunction = "Receptionist";
    users->Last()->UserID = 6;
    users->AddNew().UserFunction = "Practice Nurse";
    users->Last()->UserID = 7;
    // Hands the list over to the session, so users must not be touched after this line.
    Params->Slots.Set(std::move(users));
    DM = std::make_unique<TDataModuleSQL>();
    // Connects the data module to the session. The token is kept because the connection has to be
    // undone while both objects still exist.
    Hooks = DM->InstallSessionServices(*Params);
    // Where this is false the look-up table and procedure are not created, and the test loop
    // expects ErrorWithoutLookup for the cases that have one.
    HasLookup = ConnectProgramDatabase(*DM, Folder);
    if (HasLookup) {
      ASSERT_TRUE(DM->ExecSQL(
          "CREATE TABLE ENCRYPTIDS (ENCRYPTSTR VARCHAR(60), LICENSEID INTEGER, ENCRYPTID INTEGER)"));
      // When no row matches, the output stays unset and SUSPEND still returns one row holding
      // null. That is the result expected for NUM 54321 in source row 3.
      ASSERT_TRUE(DM->ExecSQL(
          "CREATE PROCEDURE LOOKUP_ENCRYPTID (ENCRYPTSTR VARCHAR(60), LICENSEID INTEGER) "
          "RETURNS (ENCRYPTID INTEGER) AS BEGIN "
          "SELECT ENCRYPTID FROM ENCRYPTIDS WHERE ENCRYPTSTR = :ENCRYPTSTR AND LICENSEID = :LICENSEID "
          "INTO :ENCRYPTID; SUSPEND; END"));
      ASSERT_TRUE(
          DM->ExecSQL(std::string("INSERT INTO ENCRYPTIDS VALUES ('") + Cipher12345 + "', 77, 9001)"));
      // The same cipher under another licence number. A look-up that ignored LICENSEID could
      // return 9002 instead of 9001.
      ASSERT_TRUE(
          DM->ExecSQL(std::string("INSERT INTO ENCRYPTIDS VALUES ('") + Cipher12345 + "', 78, 9002)"));
    }

    Host = MakeTestHost(Folder, "host");
    // FOUT and DTOUT are output names in GETSUBFIELD calls and real columns here as well. The
    // insert below does not list them, so they stay null.
    Host->HostExecSQL("CREATE TABLE CF_SOURCE (ID INTEGER NOT NULL, D DATE, T1 VARCHAR(5), T2 VARCHAR(5), "
                      "INTD VARCHAR(8), TXT VARCHAR(40), DTXT VARCHAR(40), A VARCHAR(20), B VARCHAR(20), "
                      "C VARCHAR(20), VID VARCHAR(4), NUM VARCHAR(15), USERID INTEGER, ENC VARCHAR(60), "
                      "S5 VARCHAR(5), FOUT DOUBLE PRECISION, DTOUT TIMESTAMP)");
    // Repeats the input columns of CF_SOURCE so they can be copied along with the result, then
    // adds one column for each TTarget value.
    Host->HostExecSQL("CREATE TABLE CF_TARGET (ID INTEGER, D DATE, T1 VARCHAR(5), T2 VARCHAR(5), "
                      "INTD VARCHAR(8), TXT VARCHAR(40), DTXT VARCHAR(40), A VARCHAR(20), B VARCHAR(20), "
                      "C VARCHAR(20), VID VARCHAR(4), NUM VARCHAR(15), USERID INTEGER, ENC VARCHAR(60), "
                      "S5 VARCHAR(5), S VARCHAR(255), I INTEGER, DD DATE, F DOUBLE PRECISION, DT TIMESTAMP)");
    TKsQuery insert(*Host);
    insert.SetSQL(
        {"INSERT INTO CF_SOURCE (ID, D, T1, T2, INTD, TXT, DTXT, A, B, C, VID, NUM, USERID, ENC, S5) "
         "VALUES (:ID, :D, :T1, :T2, :INTD, :TXT, :DTXT, :A, :B, :C, :VID, :NUM, :USERID, :ENC, :S5)"});
    // Values are bound by position, so each row must follow the column order of the insert above.
    // The gaps are deliberate. Row 2 has TXT 7 with no second subfield and S5 AB with nothing at
    // position 3. INTD is a full date in row 1, a bare year in row 2 that becomes 1 January, and
    // six characters in row 3 that give null.
    const Variant rows[][15] = {
        {1, EncodeDate(2024, 5, 31), "10:30", "09:45", "20240115", "7|42|9", "01/02/2024|03/04/2025 10:20",
         "ann", "bob", "cy", "030t", "12345", 7, Cipher12345, "ABCDE"},
        {2, Null(), "10:30", "09:45", "2024", "7", Null(), Null(), Null(), Null(), Null(), Null(), 99, Null(),
         "AB"},
        {3, EncodeDate(2024, 1, 1), Null(), Null(), "202401", Null(), Null(), Null(), Null(), Null(), Null(),
         "54321", Null(), Null(), Null()},
    };
    for (const auto& row : rows) {
      for (int i = 0; i < 15; ++i)
        insert.Params().SetParamValue(i, row[i]);
      insert.ExecSQL();
    }
  }

  // Goes from user to provider: the host first, then the hooks while the session and data module
  // are both alive, then the module, and the session last.
  void TearDown() override {
    Host.reset();
    Hooks.Remove();
    DM.reset();
    Params.reset();
  }

  // The input columns and the call.
  std::string ColumnsOf(const TCalcCase& c) const {
    // Adds the comma only when there are inputs. INTD gives INTD, $INTDATETODATE(INTD), while the
    // empty inputs of RandomInt leave just the call.
    return std::string(c.Inputs) + (*c.Inputs ? ", " : "") + CallOf(c);
  }

  // Date literals differ between engines, so the base date is filled in for the connected host.
  // From 1 January 2020 to row 1's 31 May 2024 there are 4 whole years, or 4 x 12 + 4 = 52 whole
  // months.
  std::string CallOf(const TCalcCase& c) const {
    return StringReplace(c.Call, "{BASE}", DateToSQLLiteral(Host->IntDBType, EncodeDate(2020, 1, 1)),
                         rfReplaceAll);
  }

  // A select's steps: calls taken out, SQL set, placeholder columns made
  // calculated, rows read; or, as the run engine reads a DataSet, the select
  // run once with every row held. The computed column's type goes to type.
  std::string RunSelect(const TCalcCase& c, bool once = false, TFieldType* type = nullptr) {
    TKsQuery query(*Host);
    // The call is recorded in the query passed in, so the returned SQL has to be set on that same
    // query. Another one would have no functions to compute.
    const std::string sql = TakeOutFunctionCalls(
        query, "SELECT ID, " + ColumnsOf(c) + " FROM CF_SOURCE WHERE ID = " + IntToStr(c.Id), Authority,
        AuthorityId);
    query.SetSQL({sql});
    if (once) {
      query.OpenWithCalculatedFields();
      // The record count is meaningful here because this route holds the rows it has read.
      EXPECT_EQ(1, query.GetRecordCount());
    } else {
      // Comes after SetSQL and before Open, since the columns must be marked as calculated before
      // the first row is fetched.
      query.PrepareCalculatedFields();
      query.Open();
    }
    EXPECT_FALSE(query.Eof());
    // The name is taken from the recorded function because some calls, such as
    // $INTDATETODATE(INTD), do not state an output column. The statement holds one call, so it is
    // item 0.
    const std::string field = query.GetFunctionList().GetItem(0).OutputField();
    const std::string value = Text(query.FieldByName(field));
    if (type)
      *type = query.GetFields()[static_cast<std::size_t>(query.GetDataset().FieldIndex(field))].DataType;
    query.Close();
    return value;
  }

  std::string RunInsertSelect(const TCalcCase& c) {
    // The cases of one test share the table, and the count of one row below depends on starting
    // empty.
    Host->HostExecSQL("DELETE FROM CF_TARGET");
    TKsQuery query(*Host);
    const std::string column = TargetColumn(c.Target);
    // The target list and the select list must keep the same order: ID, the inputs, then the
    // computed value.
    const std::string sql = TakeOutFunctionCalls(
        query,
        "insert into CF_TARGET (ID, " + std::string(c.Inputs) + (*c.Inputs ? ", " : "") + column +
            ")\r\nselect ID, " + ColumnsOf(c) + " from CF_SOURCE where ID = " + IntToStr(c.Id),
        Authority, AuthorityId);
    query.SetSQL({sql});
    query.RunWithCalculatedFields();
    EXPECT_EQ(1, Host->HostGetIntegerFromSQL("SELECT COUNT(*) FROM CF_TARGET"));
    // Reads the value back with a separate plain query, so the comparison covers what the host
    // stored and not what the first query computed.
    TKsQuery stored(*Host);
    stored.SetSQL({"SELECT " + column + " FROM CF_TARGET WHERE ID = " + IntToStr(c.Id)});
    stored.Open();
    return Text(stored.GetDataset().FieldValue(0));
  }

  // Declared ahead of the session, data module and host, so it is destroyed after them.
  TTempDir Folder;
  std::unique_ptr<TQuorinParams> Params;
  std::unique_ptr<TDataModuleSQL> DM;
  THooksToken Hooks;
  std::unique_ptr<THostDataBase> Host;
  bool HasLookup = false;
};

TEST_F(CalcFieldsTest, EveryFunctionInASelectAndInAnInsertSelect) {
  for (const TCalcCase& c : CalcCases) {
    SCOPED_TRACE(c.Name);
    // Without a look-up, all three routes must fail with the same text, so that a caller sees one
    // error however the statement is run.
    if (c.ErrorWithoutLookup && !HasLookup) {
      EXPECT_EQ(c.ErrorWithoutLookup, ErrorText([&] { RunSelect(c); }));
      EXPECT_EQ(c.ErrorWithoutLookup, ErrorText([&] { RunSelect(c, true); }));
      EXPECT_EQ(c.ErrorWithoutLookup, ErrorText([&] { RunInsertSelect(c); }));
      continue;
    }
    std::string selected, selectedOnce, inserted;
    TFieldType type = ftUnknown, typeOnce = ftUnknown;
    EXPECT_EQ("", ErrorText([&] { selected = RunSelect(c, false, &type); }));
    EXPECT_EQ(c.Expected, selected);
    // Run once, the select gives the same value in a column of the same type.
    EXPECT_EQ("", ErrorText([&] { selectedOnce = RunSelect(c, true, &typeOnce); }));
    EXPECT_EQ(c.Expected, selectedOnce);
    // The value is compared as text, which could hide a difference in column type between the two
    // ways of reading, so the types are compared separately.
    EXPECT_EQ(type, typeOnce);
    EXPECT_EQ("", ErrorText([&] { inserted = RunInsertSelect(c); }));
    EXPECT_EQ(c.Expected, inserted);
  }
}

// Runs two functions in one statement over all three source rows, which shows that each value
// lands in its own column and that nothing carries over from one row to the next.
TEST_F(CalcFieldsTest, SeveralFunctionsAndAConsumedInputInOneInsertSelect) {
  TKsQuery query(*Host);
  const std::string sql = TakeOutFunctionCalls(query,
                                               "INSERT INTO CF_TARGET (ID, TXT, D, I, DD) SELECT ID, TXT, D, "
                                               "$GETSUBFIELD(TXT, PART, 2, |, INTEGER, 10, Y), "
                                               "$CALCDATE(D, MOVED, +1D) FROM CF_SOURCE ORDER BY ID",
                                               Authority, AuthorityId);
  query.SetSQL({sql});
  query.RunWithCalculatedFields();
  // Five columns come from ID, TXT, D and the two calls. The first call follows the three plain
  // columns, so its output PART is at index 3.
  ASSERT_EQ(5u, query.FieldList.size());
  EXPECT_EQ("PART", UpperCase(query.FieldList[3]->FieldName));
  auto rows = std::make_unique<TKsQuery>(*Host);
  rows->SetSQL({"SELECT ID, TXT, I, DD FROM CF_TARGET ORDER BY ID"});
  rows->Open();
  std::string seen;
  for (; !rows->Eof(); rows->Next())
    seen += Text(rows->FieldByName("ID")) + ":" + Text(rows->FieldByName("TXT")) + "," +
            Text(rows->FieldByName("I")) + "," + Text(rows->FieldByName("DD")) + ";";
  // The input read by GETSUBFIELD with its last argument Y is not copied.
  EXPECT_EQ("1:<null>,42,01/06/2024;2:<null>,<null>,<null>;3:<null>,<null>,02/01/2024;", seen);
}

TEST_F(CalcFieldsTest, AnInsertSelectOfNoRowsInsertsNothing) {
  // Where a function's column is typed by its first value, there is none.
  Host->HostExecSQL("DELETE FROM CF_TARGET");
  // The condition ID < 0 matches no source row. The run must end without an error and leave the
  // table empty.
  TKsQuery query(*Host);
  query.SetSQL(
      {TakeOutFunctionCalls(query,
                            "INSERT INTO CF_TARGET (ID, I) SELECT ID, "
                            "$GETSUBFIELD(TXT, PART, 2, |, INTEGER, 10, Y) FROM CF_SOURCE WHERE ID < 0",
                            Authority, AuthorityId)});
  EXPECT_EQ("", ErrorText([&] { query.RunWithCalculatedFields(); }));
  EXPECT_EQ(0, Host->HostGetIntegerFromSQL("SELECT COUNT(*) FROM CF_TARGET"));
}

TEST_F(CalcFieldsTest, RowErrorsStopTheReadAndWrongStatementsAreRefused) {
  TKsQuery query(*Host);
  // The first subfield of row 1 is 01/02/2024, which cannot be read as a number. The error arises
  // while rows are read, so preparing succeeds and Open throws. The run-once route below must give
  // the same message.
  query.SetSQL({TakeOutFunctionCalls(
      query, "SELECT ID, DTXT, $GETSUBFIELD(DTXT, FOUT, 1, |, FLOAT, 10) FROM CF_SOURCE ORDER BY ID",
      Authority, AuthorityId)});
  query.PrepareCalculatedFields();
  EXPECT_EQ("Error performing Get Sub Field Function\r\n'01/02/2024' is not a valid floating point value",
            ErrorText([&] { query.Open(); }));
  TKsQuery once(*Host);
  once.SetSQL({TakeOutFunctionCalls(
      once, "SELECT ID, DTXT, $GETSUBFIELD(DTXT, FOUT, 1, |, FLOAT, 10) FROM CF_SOURCE ORDER BY ID",
      Authority, AuthorityId)});
  EXPECT_EQ("Error performing Get Sub Field Function\r\n'01/02/2024' is not a valid floating point value",
            ErrorText([&] { once.OpenWithCalculatedFields(); }));

  TKsQuery plain(*Host);
  // No function has been recorded on this query, so both ways of reading refuse to start.
  EXPECT_EQ("Function list not assigned", ErrorText([&] { plain.PrepareCalculatedFields(); }));
  EXPECT_EQ("Function list not assigned", ErrorText([&] { plain.OpenWithCalculatedFields(); }));
  // Records the function directly, without taking it out of a statement, so the SQL has to carry
  // the placeholder column itself: a constant under the output name TRUEDATE.
  plain.AddFunction("$INTDATETODATE(INTD)", Authority, AuthorityId);
  // Valid for reading, but RunWithCalculatedFields needs an insert-select and refuses a bare
  // select. The insert with a values list further down is refused with a different message, as it
  // has no select to compute from.
  plain.SetSQL({"SELECT ID, INTD, '01/01/1900' TRUEDATE FROM CF_SOURCE"});
  EXPECT_EQ("Unable to run this query with calculated fields",
            ErrorText([&] { plain.RunWithCalculatedFields(); }));
  plain.SetSQL({"insert into CF_TARGET (ID) values (1)"});
  EXPECT_EQ("Invalid insert into clause", ErrorText([&] { plain.RunWithCalculatedFields(); }));

  // A scrollable read (a grid) keeps the computed values in its rows.
  plain.SetSQL({"SELECT ID, INTD, '01/01/1900' TRUEDATE FROM CF_SOURCE ORDER BY ID"});
  // The same query is used again after the refusals, with its recorded function still in place, so
  // a failed run must not spoil a later read.
  plain.PrepareCalculatedFields();
  plain.Open();
  TDataSet* grid = plain.GetGridDataset();
  ASSERT_NE(nullptr, grid);
  std::string dates;
  for (; !grid->Eof(); grid->Next())
    dates += Text(grid->FieldByName("TRUEDATE")) + ";";
  // The three INTD values 20240115, 2024 and 202401 in order of ID, read through the grid's
  // dataset instead of the query.
  EXPECT_EQ("15/01/2024;01/01/2024;<null>;", dates);
}
