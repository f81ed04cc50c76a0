// The function list without a database: parsing calls, argument errors,
// placeholder columns, and computing rows of an in-memory dataset.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ksIniFiles.h"
#include "hostdb/uQueryFunc.h"
#include "platform/db/ksClientDataSet.h"
#include "tests/support/TestSupport.h"

namespace {

class QueryFuncTest : public ::testing::Test {
protected:
  // The folders are set through the environment, which belongs to the whole process, so this runs
  // before a test makes its first list.
  void SetUp() override {
    const std::filesystem::path program = Folder.Path() / "program";
    std::filesystem::create_directories(program);
    setenv("QUORIN_PROGRAM_DIR", program.c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", (Folder.Path() / "config").c_str(), 1);
    TIniFile install((program / "Installation.ini").string());
    // Functions that work with identifiers cannot be made without this setting;
    // MissingFieldsAndPassphraseAreReported empties it to show the error.
    install.WriteString("Installation", "IdentifierPassphrase",
                        "Quorin test passphrase: 68 characters of letters, digits & marks 012");
  }

  // The message of the error that adding the call raises; "" when none.
  std::string AddError(const std::string& call) {
    // A new list for each call keeps one case from affecting the next. An unknown function makes
    // AddFunction return false without an exception, so "" means only that nothing was raised, not
    // that a function was added.
    TQueryFuncList list("NHS Data Authority", 77, 4);
    try {
      list.AddFunction(call);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  TTempDir Folder;
};

TEST_F(QueryFuncTest, ArgumentErrorsWhenTheFunctionIsMade) {
  // The texts are compared whole, including places where the function name runs straight into the
  // message. Checks go beyond the form of a value: 20241345 is a good integer but has month 13 and
  // is refused. The call with >='-3M' is accepted, so a comparison sign and quotes may precede the
  // offset, while 3M without an operator is too short.
  const std::pair<std::string, std::string> cases[] = {
      {"$FORMATDATE()", "Function $FORMATDATE parameter count less than two"},
      {"$BASE64IDTOINT( )", "Function $BASE64IDTOINT parameter count less than two"},
      {"$FORMATDATE(D, Out)", "Function $FORMATDATENo date string format specified"},
      {"$SUBTRACTTIME(T1, Out)", "Function $SUBTRACTTIMENo date string format specified"},
      {"$STRDATETOMONTHSAGE(D, Out, 20240101)", "Function $STRDATETOMONTHSAGE needs 4 parameters"},
      {"$INTDATETOMONTHSAGE(D, Out, 2024-13-45, M)",
       "Function $INTDATETOMONTHSAGE needs an integer date as the base date parameter"},
      {"$INTDATETOMONTHSAGE(D, Out, 20241345, M)",
       "Function $INTDATETOMONTHSAGE needs an integer date as the base date parameter"},
      {"$DATETOMONTHSAGE(D, Out, '2024-01-01')", "Function $DATETOMONTHSAGEAgeFromDate needs 4 parameters"},
      {"$DATETOMONTHSAGE(D, Out, 'soon', Y)",
       "Function $DATETOMONTHSAGEAgeFromDate. Second parameter :'soon' is invalid. Should be a valid date"},
      {"$CALCDATE(D, Out)", "Function $CALCDATEDateCalc needs 3 parameters"},
      {"$CALCDATE(D, Out, 3M)",
       "DateCalc function requires at least three characters [Operator], [Number], [Units]\"3M\""},
      {"$CALCDATE(D, Out, +xM)", "Invalid number in DateCalc function \"+xM\""},
      {"$CALCDATE(D, Out, +2W)", "DateCalc function requires the last character to be D,M or Y - \"+2W\""},
      {"$CALCDATE(D, Out, >='-3M')", ""},
      {"$ADDSTRINGS(A, Out)", "Function $ADDSTRINGS No format type string format specified"},
      {"$ADDSTRINGS(A, Out, U)", "Function $ADDSTRINGSNo field length specified"},
      {"$RANDOMINT(R, ten)", "Error Creating Random Integer Function\r\n'ten' is not a valid integer value"},
      {"$RANDOMINT()", ""},
      {"$USERFUNCTIONFROMID(ID, Out)", "Function $USERFUNCTIONFROMID only expects one argument"},
      {"$GETSUBFIELD(X, Out, 2, |, INTEGER)", "Function $GETSUBFIELD requires six parameters"},
      {"$GETSUBFIELD(X, Out, two, |, INTEGER, 10)",
       "Function $GETSUBFIELD requires a numeric third parameter"},
      {"$GETSUBFIELD(X, Out, 2, |, STRING, ten)",
       "Function $GETSUBFIELD requires a numeric fourth parameter"},
      {"$GETSUBFIELD(X, Out, 2, |, MONEY, 10)",
       "Function $GETSUBFIELD. third parameter should be STRING, INTEGER, FLOAT, DATETIME or DATE "},
      {"$GETSUBSTRING(X, Out, 3)", "Function $GETSUBSTRING requires four parameters"},
      {"$GETSUBSTRING(X, Out, c, 2)", "Function $GETSUBSTRING requires a numeric third parameter"},
      {"$GETSUBSTRING(X, Out, 3, d)", "Function $GETSUBSTRING requires a numeric fourth parameter"},
  };
  for (const auto& [call, message] : cases)
    EXPECT_EQ(message, AddError(call)) << call;
}

TEST_F(QueryFuncTest, OutputFieldsAndPlaceholderColumns) {
  // The second argument names the output column; when it is empty or left out, a default for the
  // function is used, such as DateFormat or Age. The placeholder shows the column's type and
  // width: an integer is 0, a date is '01/01/1900', and a string of length 4 is 'DDDD'.
  const std::pair<std::string, std::string> cases[] = {
      {"$FORMATDATE(DOB, DOBText, dd/mm/yyyy)", "'" + std::string(30, 'D') + "' DOBText"},
      {"$formatdate(DOB, , dd/mm/yyyy)", "'" + std::string(30, 'D') + "' DateFormat"},
      {"$SUBTRACTTIME(T1, Mins, T2)", "0 Mins"},
      {"$STRDATETOMONTHSAGE(D, Age1, 20240101, M)", "0 Age1"},
      {"$INTDATETOMONTHSAGE(D, , 20240101, Y)", "0 Age"},
      {"$CALCDATE(D, , -3M)", "'01/01/1900' CalcDate"},
      {"$DATETOMONTHSAGE(D, , '2024-01-01', Y)", "0 Age"},
      {"$ENCRYPTVAMPID(VID)", "0 ENCRYPTID"},
      {"$ENCRYPTID(NHSNO, Pseudo)", "0 Pseudo"},
      {"$RJDECRYPTSTR(ENC)", "'" + std::string(60, 'D') + "' DECRYPTID"},
      {"$RJENCRYPTIDTOSTR(ID)", "'" + std::string(60, 'D') + "' ENCRYPTID"},
      {"$BASE64IDTOINT(VID)", "0 IDINT"},
      {"$INTDATETODATE(INTD)", "'01/01/1900' TrueDate"},
      {"$ADDSTRINGS(A, , U, 5, B)", "'DDDDD' AddString"},
      {"$RANDOMINT()", "0 RANDOMINT"},
      {"$RANDOMINT(Pick, 10)", "0 Pick"},
      {"$USERFUNCTIONFROMID(USERID)", "'" + std::string(255, 'D') + "' UserFunction"},
      {"$GETSUBFIELD(X, Part, 2, |, STRING, 4)", "'DDDD' Part"},
      {"$GETSUBFIELD(X, Part, 2, |, INTEGER, 10)", "0 Part"},
      {"$GETSUBFIELD(X, Part, 2, |, date, 10)", "'01/01/1900' Part"},
      // Float and date-time outputs name a column of the table itself.
      {"$GETSUBFIELD(X, Amount, 2, |, FLOAT, 10)", " Amount"},
      {"$GETSUBFIELD(X, Stamp, 2, |, DATETIME, 10)", " Stamp"},
      {"$GETSUBSTRING(X, Sub, 3, 2, '-x')", "'DDDD' Sub"},
  };
  TQueryFuncList list("NHS Data Authority", 77, 4);
  for (const auto& [call, column] : cases) {
    // The assertion must hold before Last is used, because after a refused call Last would not be
    // the function of this case.
    ASSERT_TRUE(list.AddFunction(call)) << call;
    EXPECT_EQ(column, list.Last()->GetColumnSQL()) << call;
    EXPECT_EQ(call, list.Last()->CallText());
  }
  EXPECT_EQ(static_cast<int>(std::size(cases)), list.GetCount());
  EXPECT_EQ("DOBText", list.GetCalcFieldNames().front());
  EXPECT_EQ("$FORMATDATE", list.GetItem(0).FunctionName());
  // The output name and the format count as parameters too: DOB, DOBText and dd/mm/yyyy make
  // three.
  EXPECT_EQ(3u, list.GetItem(0).Params().size());
  // Index 8 is $ENCRYPTID(NHSNO, Pseudo). It carries the authority number 77 and the host kind 4
  // that were given to the list.
  EXPECT_EQ(77, list.GetItem(8).AuthorityId());
  EXPECT_EQ(4, list.GetItem(8).HostKind());

  // An unknown name, or a known one without its dollar sign, gives false and not an exception,
  // unlike wrong arguments to a known function.
  EXPECT_FALSE(list.AddFunction("$NOSUCHFUNC(A, B)"));
  EXPECT_FALSE(list.AddFunction("FORMATDATE(A, B, dd)"));
  list.Clear();
  EXPECT_EQ(0, list.GetCount());
  EXPECT_TRUE(list.GetCalcFieldNames().empty());
  EXPECT_EQ(nullptr, list.Last());
}

// Each list keeps the identifier key of its own authority, whatever lists are
// made after it.
TEST_F(QueryFuncTest, EachListEnciphersUnderItsOwnAuthority) {
  // Both lists exist before the first value is worked out. If they shared one key, the second list
  // would have replaced it and the first comparison below would fail.
  TQueryFuncList first("NHS Data Authority", 77, 4);
  ASSERT_TRUE(first.AddFunction("$RJENCRYPTIDTOSTR(ID, CIPHER)"));
  TQueryFuncList second("Another Authority", 78, 4);
  ASSERT_TRUE(second.AddFunction("$RJENCRYPTIDTOSTR(ID, CIPHER)"));

  TClientDataSet rows;
  rows.AddFieldDef({"ID", ftInteger});
  rows.AddCalcField({"CIPHER", ftString, 60});
  // The handler holds a reference to the list, so the list has to live as long as the dataset uses
  // it.
  rows.OnCalcFields = [&first](TDataSet& row) { first.CalcFields(row); };
  rows.CreateDataSet();
  // Only ID is given; the calculated column is filled by the handler.
  rows.AppendRecord({12345});
  EXPECT_EQ("PSKvHZCGerU/Gkb2uzMTdg==", VarToStr(rows.FieldByName("CIPHER")));

  rows.OnCalcFields = [&second](TDataSet& row) { second.CalcFields(row); };
  // Moving to the first row works the calculated field out again, now with the second list's
  // handler, from the same ID 12345.
  rows.First();
  const std::string other = VarToStr(rows.FieldByName("CIPHER"));
  // 24 characters of Base64 ending in two equals signs hold 16 bytes, and the second authority's
  // text has the same length as the first's.
  EXPECT_EQ(24u, other.size());
  EXPECT_NE("PSKvHZCGerU/Gkb2uzMTdg==", other);
}

TEST_F(QueryFuncTest, RandomIntegersStayBelowTheMaximum) {
  TQueryFuncList list("", 0, 4);
  ASSERT_TRUE(list.AddFunction("$RANDOMINT(R, 10)"));
  TClientDataSet rows;
  rows.AddFieldDef({"ID", ftInteger});
  rows.AddCalcField({"R", ftInteger});
  rows.OnCalcFields = [&list](TDataSet& row) { list.CalcFields(row); };
  rows.CreateDataSet();
  bool seen[10] = {};
  // With even draws the chance that one given value is missing after 500 rows is 0.9 to the power
  // 500, about 1 in 10 to the power 22, so a missing value points to a wrong range.
  for (int i = 0; i < 500; ++i) {
    rows.AppendRecord({i});
    const int64_t value = rows.FieldByName("R").AsInteger();
    // This has to stop the test and not just record a failure, because the value is the index into
    // seen on the next line.
    ASSERT_TRUE(value >= 0 && value < 10) << value;
    seen[value] = true;
  }
  for (int value = 0; value < 10; ++value)
    EXPECT_TRUE(seen[value]) << value;
}

TEST_F(QueryFuncTest, MissingFieldsAndPassphraseAreReported) {
  TQueryFuncList list("", 0, 4);
  // Adding the function succeeds although the dataset has no such field; the name is looked up
  // only when a row is calculated.
  ASSERT_TRUE(list.AddFunction("$BASE64IDTOINT(NOFIELD)"));
  TClientDataSet rows;
  rows.AddFieldDef({"ID", ftInteger});
  rows.AddCalcField({"IDINT", ftInteger});
  rows.OnCalcFields = [&list](TDataSet& row) { list.CalcFields(row); };
  rows.CreateDataSet();
  try {
    // The calculated field is worked out while the record is appended, so the error comes out of
    // this call.
    rows.AppendRecord({1});
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string("Error performing VIRA entity to integer"), e.what());
  }
  // The result is the field's index, found without regard to case: ID is 0 and IDINT is 1.
  EXPECT_EQ(1, TQueryFunc::FindField("idint", rows));
  try {
    TQueryFunc::FindField("OTHER", rows);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string("Cannot find field : OTHER"), e.what());
  }

  TIniFile install(Folder.File("program/Installation.ini"));
  // The list was made while the passphrase was still set. The error below shows that the setting
  // is read when such a function is added, not when the list is made.
  install.WriteString("Installation", "IdentifierPassphrase", "");
  try {
    list.AddFunction("$RJDECRYPTSTR(ENC)");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string("The installation setting IdentifierPassphrase is not set: identifiers cannot be "
                          "encrypted"),
              e.what());
  }
}

} // namespace
