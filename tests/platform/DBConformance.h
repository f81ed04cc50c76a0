/*
 * Runs one set of behaviour checks against whichever engine the test parameter names. For each
 * test the fixture makes a new TTestDatabase, connects to it and picks the engine's SQL spellings;
 * the case then creates its own tables, runs statements through the connection and checks the
 * values, errors and metadata that come back. The tables have fixed names such as T and SAMPLE, so
 * a case relies on starting without them. Where engines differ, a case branches on GetParam() and
 * states the expected result for each. The cancel cases use a second thread and join it before the
 * connection runs anything else.
 */
#pragma once
// The conformance cases every engine's driver passes. Each engine's test
// program includes them and instantiates them for its engine.

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "foundation/ksCancelToken.h"
#include "foundation/ksSysUtils.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDBDriverBase.h"
#include "tests/platform/DBTestEngines.h"

// The pieces of SQL that differ between engines. DialectOf fills it by position, so reordering the
// fields means reordering each of its initialisers too.
struct TDialect {
  const char* Double;
  const char* Timestamp;
  const char* Blob;
  const char* Memo;
  // Appended directly to a select without a table, so a non-empty value has to begin with a space:
  // "select 1" becomes "select 1 from rdb$database" on Firebird and stays as it is elsewhere.
  const char* FromDual;
  // A phrase of the engine's message for a table that does not exist.
  const char* MissingTable;
};

inline TDialect DialectOf(TTestEngine engine) {
  switch (engine) {
  case TTestEngine::Firebird:
    return {"DOUBLE PRECISION", "TIMESTAMP",          "BLOB SUB_TYPE 0",
            "BLOB SUB_TYPE 1",  " from rdb$database", "Table unknown"};
  case TTestEngine::ODBCPostgres:
    return {"DOUBLE PRECISION", "TIMESTAMP", "BYTEA", "TEXT", "", "does not exist"};
  case TTestEngine::ODBCSQLServer:
    return {"FLOAT", "DATETIME", "VARBINARY(MAX)", "VARCHAR(MAX)", "", "Invalid object name"};
  // Both SQLite routes, native and ODBC, end up here. So would a newly added engine without a case
  // of its own, and it would silently get SQLite's type names and error phrase.
  default:
    return {"DOUBLE", "DATETIME", "BLOB", "TEXT", "", "no such table"};
  }
}

// Fixture shared by the cases. The engine comes in as the test parameter, and SetUp builds the
// members from it before the test body runs.
class DBConformance : public ::testing::TestWithParam<TTestEngine> {
protected:
  void SetUp() override {
    std::string reason;
    // GTEST_SKIP returns from SetUp, and the test body is then not run. The cases can therefore
    // use FConnection without a null check, although it is still empty on this path.
    if (!TTestDatabase::Available(GetParam(), reason)) GTEST_SKIP() << reason;
    FDatabase = std::make_unique<TTestDatabase>(GetParam());
    FConnection = FDatabase->Connect();
    FDialect = DialectOf(GetParam());
  }

  // Creates the eight-column table that the value, date, definition and bulk cases share. Those
  // cases address columns by index (ID 0, NAME 1, up to NOTES 7), so a change of the order or
  // number of columns here has to be carried into them.
  void CreateSample() {
    FConnection->ExecSQL(
        std::string("create table SAMPLE (ID integer not null primary key, NAME varchar(20), "
                    "AMOUNT numeric(10,2), RATIO ") +
        FDialect.Double + ", BORN date, SEEN " + FDialect.Timestamp + ", DATA " + FDialect.Blob + ", NOTES " +
        FDialect.Memo + ")");
  }

  // Takes the connection as an argument so that a case can count through a second connection and
  // see just what has been committed.
  int64_t Count(const std::string& table, TDBConnection& connection) {
    auto query = connection.OpenQuery("select count(*) from " + table);
    return query->FieldValue(0).AsInteger();
  }

  // Declared before FConnection on purpose: members are destroyed in reverse order, so the
  // connection closes before the database object goes away.
  std::unique_ptr<TTestDatabase> FDatabase;
  std::unique_ptr<TDBConnection> FConnection;
  TDialect FDialect{};
};

TEST_P(DBConformance, ExecSQLReportsRowsChanged) {
  FConnection->ExecSQL("create table T (A integer, B varchar(10))");
  EXPECT_EQ(1, FConnection->ExecSQL("insert into T (A, B) values (1, 'x')"));
  FConnection->ExecSQL("insert into T (A, B) values (2, 'y')");
  FConnection->ExecSQL("insert into T (A, B) values (3, 'y')");
  // The rows with A 2 and 3 both have B = 'y', so two rows change. They become 12 and 13, which
  // leaves three rows for the final delete to report.
  EXPECT_EQ(2, FConnection->ExecSQL("update T set A = A + 10 where B = 'y'"));
  EXPECT_EQ(0, FConnection->ExecSQL("delete from T where A = 99"));
  EXPECT_EQ(3, FConnection->ExecSQL("delete from T"));
}

// Sends a value of each column type through named parameters and reads it back, then runs the same
// prepared statement again with nulls to show that values from the first execution do not linger.
TEST_P(DBConformance, TypedValuesRoundTripThroughParameters) {
  CreateSample();
  auto insert = FConnection->Prepare("insert into SAMPLE (ID, NAME, AMOUNT, RATIO, BORN, SEEN, DATA, NOTES) "
                                     "values (:ID, :NAME, :AMOUNT, :RATIO, :BORN, :SEEN, :DATA, :NOTES)");
  ASSERT_EQ(8, insert->ParamCount());
  const TDateTime born = EncodeDate(1961, 2, 28);
  const TDateTime seen = ComposeDateTime(EncodeDate(2024, 12, 31), EncodeTime(23, 59, 58, 0));
  // The length is given explicitly because the data starts with a zero byte; built from the
  // literal alone the string would be empty.
  const std::string bytes("\x00\x01\xFF\x7F", 4);
  // Holds a two-byte and a three-byte UTF-8 character and an apostrophe. It takes 16 bytes, so it
  // fits varchar(20) whether the engine counts bytes or characters.
  const std::string text = "h\xC3\xA9llo \xE2\x82\xAC, it's";
  insert->SetParam("ID", 1);
  insert->SetParam("NAME", text);
  insert->SetParam("AMOUNT", Currency::FromScaled(-1234500));
  insert->SetParam("RATIO", 0.125);
  insert->SetParam("BORN", born);
  insert->SetParam("SEEN", seen);
  insert->SetParam("DATA", Variant::FromBytes(bytes));
  // Far longer than the varchar columns, so that a fixed buffer in a driver's memo handling would
  // show up as truncated text.
  insert->SetParam("NOTES", std::string(5000, 'n'));
  EXPECT_EQ(1, insert->Execute());
  insert->SetParam("ID", 2);
  for (const char* name : {"NAME", "AMOUNT", "RATIO", "BORN", "SEEN", "DATA", "NOTES"})
    insert->SetParam(name, Null());
  insert->Execute();

  auto query = FConnection->OpenQuery(
      "select ID, NAME, AMOUNT, RATIO, BORN, SEEN, DATA, NOTES from SAMPLE order by ID");
  ASSERT_FALSE(query->Eof());
  EXPECT_EQ(1, query->FieldByName("ID").AsInteger());
  EXPECT_EQ(text, query->FieldByName("name").AsString());
  // Through the SQLite ODBC driver the column does not arrive as a decimal, so just the amount is
  // compared there and not its kind.
  if (GetParam() != TTestEngine::ODBCSQLite) {
    EXPECT_EQ(TVarKind::Currency, query->FieldByName("AMOUNT").Kind());
  }
  // Compares the scaled integers, which keeps floating-point rounding out of the check.
  EXPECT_EQ(-1234500, query->FieldByName("AMOUNT").AsCurrency().Scaled);
  // Exact equality is fair here because 0.125 is a power of two and has an exact binary form.
  EXPECT_EQ(0.125, query->FieldByName("RATIO").AsFloat());
  EXPECT_EQ(TVarKind::DateTime, query->FieldByName("BORN").Kind());
  EXPECT_EQ(born.Val, query->FieldByName("BORN").AsDateTime().Val);
  // TDateTime counts days, so 1e-8 is a little under a millisecond. That allows for rounding of
  // the time fraction but not for a lost second.
  EXPECT_NEAR(seen.Val, query->FieldByName("SEEN").AsDateTime().Val, 1e-8);
  EXPECT_EQ(TVarKind::Bytes, query->FieldByName("DATA").Kind());
  EXPECT_EQ(bytes, query->FieldByName("DATA").AsBytes());
  EXPECT_EQ(std::string(5000, 'n'), query->FieldByName("NOTES").AsString());
  query->Next();
  ASSERT_FALSE(query->Eof());
  // Starts at 1 because column 0 is the ID, the one column set to a value in the second row.
  for (int i = 1; i < query->FieldCount(); ++i)
    EXPECT_TRUE(query->FieldValue(i).IsNull()) << i;
  query->Next();
  EXPECT_TRUE(query->Eof());
  // Reading a field past the last row gives null; it neither throws nor returns the last row's
  // value.
  EXPECT_TRUE(query->FieldValue(0).IsNull());
}

// A date no engine can hold is refused before it is sent, with the
// conversion error, and nothing is written.
TEST_P(DBConformance, DateParametersOutsideTheCalendarAreRefused) {
  CreateSample();
  auto insert = FConnection->Prepare("insert into SAMPLE (ID, BORN, SEEN) values (:ID, :BORN, :SEEN)");
  const double values[] = {1e20, -1e9, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()};
  // Both dates are first set to a valid value and then one is overwritten, so each refusal comes
  // from a single known column. With four values and two columns, eight executions must throw.
  for (const double value : values) {
    for (const char* column : {"BORN", "SEEN"}) {
      insert->SetParam("ID", 1);
      insert->SetParam("BORN", EncodeDate(1961, 2, 28));
      insert->SetParam("SEEN", EncodeDate(1961, 2, 28));
      insert->SetParam(column, TDateTime(value));
      EXPECT_THROW(insert->Execute(), EConvertError) << column << " " << value;
    }
  }
  // A throw alone would not show that nothing was sent; the empty table does.
  EXPECT_EQ(0, Count("SAMPLE", *FConnection));
}

// Checks the column definitions obtained in two ways, from the catalogue with DescribeTable and
// from a prepared but unopened select. Both have to give the same answers.
TEST_P(DBConformance, FieldDefinitionsAreExact) {
  CreateSample();
  for (bool described : {false, true}) {
    SCOPED_TRACE(described ? "DescribeTable" : "query");
    TFieldDefs defs = described ? FConnection->DescribeTable("SAMPLE")
                                : FConnection->Prepare("select * from SAMPLE")->GetFieldDefs();
    ASSERT_EQ(8u, defs.size());
    // Names are compared in upper case because engines fold unquoted identifiers differently;
    // PostgreSQL, for one, stores them in lower case.
    EXPECT_EQ("ID", UpperCase(defs[0].Name));
    EXPECT_EQ(ftInteger, defs[0].DataType);
    // The SQLite ODBC driver reports neither nullability nor decimal columns.
    const bool exact = GetParam() != TTestEngine::ODBCSQLite;
    EXPECT_EQ(exact, defs[0].Required);
    EXPECT_TRUE(defs[1].DataType == ftString || defs[1].DataType == ftWideString) << defs[1].DataType;
    EXPECT_EQ(20, defs[1].Size);
    EXPECT_FALSE(defs[1].Required);
    EXPECT_EQ(exact ? ftBCD : ftFloat, defs[2].DataType);
    EXPECT_EQ(exact ? 2 : 0, defs[2].Scale);
    EXPECT_EQ(ftFloat, defs[3].DataType);
    EXPECT_EQ(ftDate, defs[4].DataType);
    EXPECT_EQ(ftDateTime, defs[5].DataType);
    // Engines report binary columns under different types, so three are accepted. Code that looks
    // for a blob column has to allow for all three.
    EXPECT_TRUE(defs[6].DataType == ftBlob || defs[6].DataType == ftVarBytes || defs[6].DataType == ftBytes)
        << defs[6].DataType;
    EXPECT_EQ(ftMemo, defs[7].DataType);
  }
}

// The first column keeps its name and later ones get _1, _2 and so on. Names differing just in
// case count as repeats, because FieldByName ignores case: the third column, "a", becomes A_2.
TEST_P(DBConformance, UnnamedAndRepeatedColumnsGetStableNames) {
  auto query = FConnection->OpenQuery(std::string("select 1 as A, 2 as A, 3 as a") + FDialect.FromDual);
  const TFieldDefs& defs = query->GetFieldDefs();
  ASSERT_EQ(3u, defs.size());
  EXPECT_EQ("A", UpperCase(defs[0].Name));
  EXPECT_EQ("A_1", UpperCase(defs[1].Name));
  EXPECT_EQ("A_2", UpperCase(defs[2].Name));
  EXPECT_EQ(2, query->FieldByName("a_1").AsInteger());
}

TEST_P(DBConformance, NamedParametersRepeatAndBindByPosition) {
  FConnection->ExecSQL("create table T (A integer, B integer)");
  FConnection->ExecSQL("insert into T (A, B) values (1, 5)");
  FConnection->ExecSQL("insert into T (A, B) values (5, 2)");
  FConnection->ExecSQL("insert into T (A, B) values (3, 3)");
  // The colon inside the comment must not be taken for a parameter, while :V used twice makes two
  // positions, hence a ParamCount of 2.
  auto query = FConnection->Prepare("select A from T /* :notaparam */ where A = :V or B = :V order by A");
  ASSERT_EQ(2, query->ParamCount());
  // Setting by name fills each position with that name, ignoring case. With 5 in both, row (1,5)
  // matches on B and row (5,2) on A, which gives 1 and 5.
  query->SetParam("v", 5);
  query->Open();
  std::vector<int64_t> found;
  for (; !query->Eof(); query->Next())
    found.push_back(query->FieldValue(0).AsInteger());
  EXPECT_EQ((std::vector<int64_t>{1, 5}), found);
  // Setting by index changes one position only. The query now asks for A = 3 or B = 0 and finds
  // row (3,3). Had the second position kept its 5, row (1,5) would sort first and the value read
  // would be 1.
  query->SetParamValue(0, 3);
  query->SetParamValue(1, 0);
  // Opening again without a close runs the statement afresh with the new values and starts at the
  // first row.
  query->Open();
  EXPECT_EQ(3, query->FieldValue(0).AsInteger());
  EXPECT_THROW(query->SetParam("missing", 1), EDatabaseError);
}

TEST_P(DBConformance, TransactionsCommitRollBackAndRetain) {
  FConnection->ExecSQL("create table T (A integer)");
  // The second connection sees just committed rows, which is how the case tells a real commit from
  // a change visible only to its own connection.
  auto other = FDatabase->Connect();
  FConnection->StartTransaction();
  FConnection->ExecSQL("insert into T (A) values (1)");
  FConnection->Rollback();
  EXPECT_FALSE(FConnection->InTransaction());
  EXPECT_EQ(0, Count("T", *FConnection));

  FConnection->StartTransaction();
  FConnection->ExecSQL("insert into T (A) values (2)");
  FConnection->CommitRetaining();
  // CommitRetaining makes the work permanent but leaves a transaction open. The next insert
  // therefore belongs to it and needs the Commit below.
  EXPECT_TRUE(FConnection->InTransaction());
  EXPECT_EQ(1, Count("T", *other));
  FConnection->ExecSQL("insert into T (A) values (3)");
  FConnection->Commit();
  EXPECT_EQ(2, Count("T", *other));
  // The previous Commit ended the transaction, so another one has nothing to commit and must throw
  // instead of passing silently.
  EXPECT_THROW(FConnection->Commit(), EDatabaseError);
}

TEST_P(DBConformance, ReadOnlyTransactionsRefuseChangesWhereTheEngineHasThem) {
  FConnection->ExecSQL("create table T (A integer)");
  FConnection->ExecSQL("insert into T (A) values (0)");
  const TTestEngine engine = GetParam();
  // Servers reached through ODBC get a plain transaction (rolled back by its caller).
  const bool refuses = engine == TTestEngine::SQLite || engine == TTestEngine::Firebird;
  for (const char* change : {"insert into T (A) values (1)", "delete from T"}) {
    SCOPED_TRACE(change);
    FConnection->StartReadOnlyTransaction();
    EXPECT_TRUE(FConnection->InTransaction());
    bool refused = false;
    try {
      FConnection->ExecSQL(change);
    } catch (const EDatabaseError&) {
      refused = true;
    }
    // Needed on both paths. Where the change was refused it ends the transaction; where the change
    // ran it undoes it, so the count is 1 in either case and the next round starts from the same
    // single row.
    FConnection->Rollback();
    EXPECT_EQ(refuses, refused);
    EXPECT_EQ(1, Count("T", *FConnection));
  }
  // Reading works in it, and the transactions after it write again.
  FConnection->StartReadOnlyTransaction();
  EXPECT_EQ(1, Count("T", *FConnection));
  FConnection->Rollback();
  FConnection->StartTransaction();
  FConnection->ExecSQL("insert into T (A) values (2)");
  FConnection->Commit();
  FConnection->ExecSQL("insert into T (A) values (3)");
  // The rows are 0 from the start, 2 from the explicit transaction and 3 from the statement run
  // outside one.
  EXPECT_EQ(3, Count("T", *FConnection));
}

TEST_P(DBConformance, ErrorsKeepTheEngineMessage) {
  try {
    FConnection->ExecSQL("select * from NO_SUCH_TABLE");
    // FAIL returns from the test, so the checks after the try block run only when the expected
    // error was caught.
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string::npos, e.Message().find(FDialect.MissingTable)) << e.Message();
    // Drivers identify an error by a native code, an SQLSTATE or both, so one of the two is
    // enough.
    EXPECT_TRUE(e.ErrorCode() != 0 || !e.SQLState().empty());
  }
  // The connection stays usable after a failure.
  EXPECT_EQ(1,
            FConnection->OpenQuery(std::string("select 1") + FDialect.FromDual)->FieldValue(0).AsInteger());
}

TEST_P(DBConformance, CatalogueListsTablesViewsAndIndexes) {
  FConnection->ExecSQL(
      "create table ITEMS (ID integer not null, CODE varchar(10) not null, primary key (ID, CODE))");
  FConnection->ExecSQL("create unique index ITEMS_CODE on ITEMS (CODE)");
  FConnection->ExecSQL("create view ITEM_CODES as select CODE from ITEMS");
  // Compares without regard to case, since each engine returns the names as it stored them.
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
      if (SameText(n, name)) return true;
    return false;
  };
  EXPECT_TRUE(has(FConnection->GetTableNames(), "ITEMS"));
  EXPECT_FALSE(has(FConnection->GetTableNames(), "ITEM_CODES"));
  EXPECT_TRUE(has(FConnection->GetViewNames(), "ITEM_CODES"));
  bool foundCode = false, foundPrimary = false;
  // The table name has to be given as the catalogue stores it. PostgreSQL folds the unquoted ITEMS
  // of the create statement to lower case, hence "items" there.
  for (const TIndexDef& index :
       FConnection->GetIndexes(GetParam() == TTestEngine::ODBCPostgres ? "items" : "ITEMS")) {
    if (SameText(index.Name, "ITEMS_CODE")) {
      foundCode = true;
      EXPECT_TRUE(index.Unique);
      ASSERT_EQ(1u, index.Fields.size());
      EXPECT_TRUE(SameText("CODE", index.Fields[0]));
    }
    foundPrimary = foundPrimary || index.Primary;
  }
  EXPECT_TRUE(foundCode);
  EXPECT_TRUE(foundPrimary);
}

TEST_P(DBConformance, CalculatedFieldsAndTheClientDataSet) {
  FConnection->ExecSQL("create table T (A integer, PLACEHOLDER integer)");
  for (int i = 1; i <= 3; ++i)
    FConnection->ExecSQL("insert into T (A) values (" + IntToStr(i) + ")");
  auto query = FConnection->Prepare("select A, PLACEHOLDER from T order by A");
  // Turns a column that the select really returns into a calculated one. Its stored value is null
  // in each row, so the 200 found later can only come from OnCalcFields. This and the added field
  // are set up before Open.
  query->SetFieldCalculated(1);
  // An added field comes after the selected ones: A is 0, PLACEHOLDER 1 and TWICE 2. The handler
  // below writes by these indexes.
  query->AddCalcField(TFieldDef{"TWICE", ftInteger});
  query->OnCalcFields = [](TDataSet& row) {
    row.SetCalcValue(1, row.FieldValue(0).AsInteger() * 100);
    row.SetCalcValue(2, row.FieldValue(0).AsInteger() * 2);
  };
  query->Open();
  TClientDataSet copy;
  copy.LoadFromDataSet(*query);
  ASSERT_EQ(3, copy.RecordCount());
  // For A = 2 the handler gives TWICE = 4 and PLACEHOLDER = 200, so locating 4 must land on that
  // row. The lookup ignores the case of the field name.
  EXPECT_TRUE(copy.Locate("twice", 4));
  EXPECT_EQ(2, GetFieldAsInteger("A", copy));
  EXPECT_EQ(200, GetFieldAsInteger("PLACEHOLDER", copy));
  // In the copy the calculated results are ordinary stored values, so the field no longer counts
  // as calculated and needs no handler.
  EXPECT_FALSE(copy.GetFieldDefs()[2].Calculated);
}

// The rows of a fetch are taken over whole, in storage blocks of their own:
// every value keeps its kind, nulls stay null, and the statement's values are
// handed over rather than copied.
TEST_P(DBConformance, AClientDataSetTakesOverAFetchOfManyRows) {
  CreateSample();
  const int rows = 3000; // 24,000 values: several storage blocks
  FConnection->StartTransaction();
  auto insert =
      FConnection->Prepare("insert into SAMPLE (ID, NAME, RATIO, BORN) values (:ID, :NAME, :RATIO, :BORN)");
  for (int i = 0; i < rows; ++i) {
    insert->SetParam("ID", i);
    // Every seventh NAME and every fifth RATIO is null, so the nulls fall in different rows and in
    // both columns where the cycles meet, as in rows 0 and 35. The check loop below repeats the
    // same two conditions; change them together.
    insert->SetParam("NAME", i % 7 == 0 ? Null() : Variant("name " + IntToStr(i) + " long text"));
    // Quarters have an exact binary form, so the values read back can be compared with ==.
    insert->SetParam("RATIO", i % 5 == 0 ? Null() : Variant(i / 4.0));
    insert->SetParam("BORN", TDateTime(20000 + i));
    insert->Execute();
  }
  FConnection->Commit();
  // A value kept from the statement's row keeps its text when the statement
  // refills the row with the next one.
  {
    auto query = FConnection->OpenQuery("select NAME from SAMPLE where ID in (1, 2) order by ID");
    const Variant kept = query->FieldValue(0);
    query->Next();
    EXPECT_EQ("name 1 long text", kept.AsString());
    EXPECT_EQ("name 2 long text", query->FieldValue(0).AsString());
  }
  // Held in memory, and with a bound small enough that most rows go to the
  // temporary file: the same rows either way.
  for (const std::size_t bound : {TRowStore::DefaultMemoryBound, std::size_t{16384}}) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    auto query = FConnection->OpenQuery("select ID, NAME, RATIO, BORN from SAMPLE order by ID");
    TClientDataSet copy(bound);
    copy.LoadFromDataSet(*query);
    // LoadFromDataSet reads the source to its end, so the query cannot be read on from where it
    // was.
    EXPECT_TRUE(query->Eof());
    ASSERT_EQ(rows, copy.RecordCount());
    // The default bound holds all the rows in memory, while 16384 bytes does not, so spilling is
    // expected in the second round alone. If the default bound or the row size changes, this
    // expectation may have to change too.
    EXPECT_EQ(bound < TRowStore::DefaultMemoryBound, copy.RowsSpilled());
    EXPECT_LE(copy.HeldBytes(), bound);
    int wrong = 0;
    // Forward, then every seventh row backwards (pages read back out of order).
    std::vector<int> order;
    for (int i = 0; i < rows; ++i)
      order.push_back(i);
    // Goes from row 2999 down to row 3. Jumping back by seven defeats a reader that only copes
    // with rows in ascending order.
    for (int i = rows - 1; i >= 0; i -= 7)
      order.push_back(i);
    for (int i : order) {
      // The four values are bound by reference and compared together, so reading a further cell of
      // the same row must not invalidate the ones already read.
      const Variant &id = copy.ValueAt(i, 0), &name = copy.ValueAt(i, 1), &ratio = copy.ValueAt(i, 2),
                    &born = copy.ValueAt(i, 3);
      const bool right =
          id.AsInteger() == i &&
          (i % 7 == 0 ? name.IsNull() : name.AsString() == "name " + IntToStr(i) + " long text") &&
          (i % 5 == 0 ? ratio.IsNull() : ratio.AsFloat() == i / 4.0) && born.Kind() == TVarKind::DateTime &&
          born.AsDateTime().Val == 20000 + i;
      // Reports the first three wrong rows and just counts the rest, so that one fault does not
      // produce thousands of messages. The total is checked after the loop.
      if (!right && ++wrong <= 3) ADD_FAILURE() << "row " << i;
    }
    EXPECT_EQ(0, wrong);
    // Row 2999 is not a multiple of seven, so its NAME is set and must still be a string after the
    // transfer.
    EXPECT_EQ(TVarKind::String, copy.ValueAt(rows - 1, 1).Kind());
    // Rows appended afterwards go on from the last one; reading moves as before.
    copy.AppendRecord({rows, "added"});
    // The appended record gives two values for four fields; the others become null. Its index
    // equals the old row count because indexes start at 0.
    EXPECT_EQ(rows + 1, copy.RecordCount());
    EXPECT_EQ("added", copy.ValueAt(rows, 1).AsString());
    EXPECT_TRUE(copy.ValueAt(rows, 3).IsNull());
    copy.SetRecNo(2095);
    // SetRecNo counts from 0 like ValueAt, so record 2095 is the row with that ID. As 2095 leaves
    // 2 when divided by 7, its name is not null.
    EXPECT_EQ(2095 % 7 == 0 ? "" : "name 2095 long text", VarToStr(copy.FieldValue(1)));
    // An edit of an early row (in the file under the small bound) reads back.
    copy.SetRecNo(3);
    copy.SetFieldValue(1, "edited");
    EXPECT_EQ("edited", copy.ValueAt(3, 1).AsString());
    // The row next to the edited one is read as well, to show that writing one row back leaves its
    // neighbour untouched.
    EXPECT_EQ("name 4 long text", copy.ValueAt(4, 1).AsString());
  }
}

// The statement object remains usable as an object after its connection has been disconnected and
// even destroyed: Released() reports the state, and running it throws EDatabaseError instead of
// reaching into the closed connection.
TEST_P(DBConformance, StatementsOutliveTheirConnection) {
  auto query = FConnection->Prepare(std::string("select 1") + FDialect.FromDual);
  EXPECT_FALSE(query->Released());
  FConnection->Disconnect();
  EXPECT_TRUE(query->Released());
  EXPECT_THROW(query->Open(), EDatabaseError);
  FConnection.reset();
  EXPECT_THROW(query->Execute(), EDatabaseError);
}

// A holder of a prepared statement learns that the connection was made again
// since: the statement stays released, and one prepared anew runs.
TEST_P(DBConformance, AStatementOfAConnectionMadeAgainIsReleased) {
  const std::string text = std::string("select 1") + FDialect.FromDual;
  auto kept = FConnection->Prepare(text);
  kept->Open();
  // auto makes a copy, so the parameters remain available after Disconnect. The cast to a
  // reference throws if a driver's connection does not derive from TDBConnectionBase, and the test
  // then fails.
  auto params = dynamic_cast<TDBConnectionBase&>(*FConnection).Params();
  FConnection->Disconnect();
  FConnection->Connect(params);
  EXPECT_TRUE(kept->Released());
  EXPECT_THROW(kept->Open(), EDatabaseError);
  auto fresh = FConnection->Prepare(text);
  EXPECT_FALSE(fresh->Released());
  fresh->Open();
  EXPECT_EQ(fresh->FieldValue(0).AsInteger(), 1);
}

TEST_P(DBConformance, CancelStopsALongQuery) {
  // Each statement runs far longer than the test should take: a huge cross join, a server-side
  // wait of a minute, or for SQLite a recursion without an end. Only the cancel can finish that
  // last one.
  std::string sql;
  switch (GetParam()) {
  case TTestEngine::Firebird:
    sql = "select count(*) from rdb$fields a, rdb$fields b, rdb$fields c, rdb$fields d";
    break;
  case TTestEngine::ODBCPostgres:
    sql = "select pg_sleep(60)";
    break;
  case TTestEngine::ODBCSQLServer:
    sql = "waitfor delay '00:01:00'";
    break;
  default:
    sql = "with recursive N(I) as (select 1 union all select I + 1 from N) select count(*) from N";
  }
  std::atomic<bool> done{false};
  // Cancels again every 50 milliseconds, because a cancel that arrives before the statement has
  // started may find nothing to stop.
  std::thread canceller([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      FConnection->Cancel();
    }
  });
  EXPECT_THROW(FConnection->OpenQuery(sql), EDatabaseError);
  // EXPECT_THROW catches exceptions of other types too, so this line is reached even when the
  // check fails. Destroying the thread without joining it would end the whole program.
  done = true;
  // Joined before the next statement, so that a late Cancel cannot hit the short select that
  // proves the connection still works.
  canceller.join();
  EXPECT_EQ(1,
            FConnection->OpenQuery(std::string("select 1") + FDialect.FromDual)->FieldValue(0).AsInteger());
}

// A statement of work running under a cancel token (a job of the session's
// work service) is stopped by the token's cancel, at every call that can run
// long: the open (the first fetch), the execute, a later fetch. The driver
// registers each call itself; the work's code knows nothing of it.
TEST_P(DBConformance, AJobsCancelStopsEachOfItsStatementCalls) {
  const bool firebird = GetParam() == TTestEngine::Firebird;
  const bool sqlite = GetParam() == TTestEngine::SQLite;
  if (!firebird && !sqlite) GTEST_SKIP() << "the long statements below are written for SQLite and Firebird";
  // Long work: a count over a large product (Firebird's recursion stops at
  // 1024 levels), an endless recursive count (SQLite).
  const std::string longCount =
      firebird ? "select count(*) from rdb$fields a, rdb$fields b, rdb$fields c, rdb$fields d"
               : "with recursive N(I) as (select 1 union all select I + 1 from N) select count(*) from N";
  // SQLite runs this twice, in the "execute" and the "exec" case. The cancelled create must leave
  // no CANCEL_N behind, or the second run would fail with a different error at once and never
  // reach the long count.
  const std::string longChange =
      firebird ? "execute block as declare n bigint; begin select count(*) from rdb$fields a, rdb$fields b, "
                 "rdb$fields c, rdb$fields d into :n; end"
               : "create table CANCEL_N as " + longCount;
  // A phrase of the engine's own message, in lower case because the caught text is lowered before
  // the search. It tells a cancelled statement from one that failed for another reason.
  const std::string cancelled = firebird ? "operation was cancelled" : "interrupt";
  struct TCase {
    const char* Name;
    std::function<void(TDBConnection&)> Work;
  };
  const TCase cases[] = {
      {"open", [&](TDBConnection& c) { c.Prepare(longCount)->Open(); }},
      {"execute", [&](TDBConnection& c) { c.Prepare(longChange, false)->Execute(); }},
      {"exec", [&](TDBConnection& c) { c.ExecSQL(longChange); }},
      {"fetch",
       [&](TDBConnection& c) {
         // The first row comes at once; the second after the long count.
         auto rows = c.Prepare(firebird ? "select 1 from rdb$database union all " + longCount
                                        : "with recursive N(I) as (select 1 union all select I + 1 from N) "
                                          "select I from N where I = 1 or I = 0");
         // Open must return with the first row and not wait for the whole result, so that the
         // cancel hits Next. On SQLite the condition matches I = 1 and nothing after it, so Next
         // searches without end.
         rows->Open();
         ASSERT_EQ(1, rows->FieldValue(0).AsInteger());
         rows->Next();
       }},
  };
  // The cases share one connection, so each also shows that the connection recovered from the
  // cancel before it. The token is new each time, since a cancelled one would carry over.
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TCancelToken token;
    std::atomic<bool> started{false};
    std::string error = "no error";
    std::thread job([&] {
      // The scope is opened on the job's own thread, around the database work, and the token has
      // to outlive it. Joining the thread before the token goes out of scope ensures that.
      TCancelScope scope(&token);
      started = true;
      try {
        test.Work(*FConnection);
      } catch (const EDatabaseError& e) {
        error = e.what();
      }
      AcknowledgeCancel();
    });
    while (!started)
      std::this_thread::yield();
    // started is set just before the work begins, so this pause gives the statement time to be
    // running when the cancel comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    token.Cancel();
    job.join();
    // error is written by the job thread and read here without a lock; the join above orders the
    // two.
    EXPECT_NE(std::string::npos, LowerCase(error).find(cancelled)) << error;
  }
  // The connection serves the next statement.
  EXPECT_EQ(1,
            FConnection->OpenQuery(std::string("select 1") + FDialect.FromDual)->FieldValue(0).AsInteger());
}

// Checks that errors from a repeated key are told apart from other constraint and syntax errors,
// whichever kind of key or index was hit and whether the statement was prepared or run directly.
TEST_P(DBConformance, DuplicateKeyErrorsAreClassified) {
  const bool sqlite = GetParam() == TTestEngine::SQLite || GetParam() == TTestEngine::ODBCSQLite;
  // SQLite checks foreign keys only when asked, per connection.
  if (sqlite) FConnection->ExecSQL("pragma foreign_keys = on");
  FConnection->ExecSQL("create table DK_PARENT (ID integer not null primary key)");
  FConnection->ExecSQL(
      "create table DK_ITEMS (ID integer not null primary key, CODE varchar(10) not null unique, "
      "TAG varchar(10), PARENT integer references DK_PARENT (ID))");
  FConnection->ExecSQL("create unique index DK_ITEMS_TAG on DK_ITEMS (TAG)");
  FConnection->ExecSQL("insert into DK_PARENT (ID) values (1)");
  // The one row the cases collide with. Each insert below breaks a single rule against it: (1,
  // 'b') repeats only the ID, (2, 'a') only the CODE, and the 't' case only the TAG.
  FConnection->ExecSQL("insert into DK_ITEMS (ID, CODE, TAG, PARENT) values (1, 'a', 't', 1)");
  struct TCase {
    const char* Name;
    const char* SQL;
    bool Duplicate;
  };
  const TCase cases[] = {
      {"primary key", "insert into DK_ITEMS (ID, CODE) values (1, 'b')", true},
      {"unique constraint", "insert into DK_ITEMS (ID, CODE) values (2, 'a')", true},
      {"unique index", "insert into DK_ITEMS (ID, CODE, TAG) values (2, 'b', 't')", true},
      {"insert select", "insert into DK_ITEMS (ID, CODE) select ID, 'c' from DK_ITEMS", true},
      {"not null", "insert into DK_ITEMS (ID, CODE) values (2, null)", false},
      {"foreign key", "insert into DK_ITEMS (ID, CODE, PARENT) values (2, 'b', 99)", false},
      {"syntax", "insert into DK_ITEMS (ID, CODE) values (2, ", false},
  };
  for (const TCase& c : cases) {
    // Straight through the connection, and prepared then run as a statement.
    for (bool prepared : {false, true}) {
      // Every case must fail on both paths. An insert that got through would add a row and change
      // what the later cases collide with, which is why the final count has to be 1.
      SCOPED_TRACE(std::string(c.Name) + (prepared ? ", prepared" : ", direct"));
      try {
        if (prepared)
          FConnection->Prepare(c.SQL, false)->Execute();
        else
          FConnection->ExecSQL(c.SQL);
        ADD_FAILURE() << "no error";
      } catch (const EDatabaseError& e) {
        // The flag on the exception and the free function must agree, so callers may use either.
        EXPECT_EQ(c.Duplicate, e.DuplicateKey()) << e.Message();
        EXPECT_EQ(c.Duplicate, IsDuplicateKeyError(e)) << e.Message();
      }
    }
  }
  EXPECT_EQ(1, Count("DK_ITEMS", *FConnection));
}

// Under a metadata guard every engine refuses the changes of the schema its
// guard refuses before they run, with the guard's text, however the
// statement is written (comments and strings naming a data statement, tabs,
// new lines and Unicode blanks between the words, a second statement); the
// table keeps its rows and columns. The program's own table statements,
// asked as the change they make, run where the guard allows them, and
// without a guard the refused statements run again.
TEST_P(DBConformance, AGuardedConnectionRefusesTheSchemaChangesItsGuardRefuses) {
  const TTestEngine engine = GetParam();
  const bool sqlite = engine == TTestEngine::SQLite || engine == TTestEngine::ODBCSQLite;
  const bool firebird = engine == TTestEngine::Firebird;
  const bool postgres = engine == TTestEngine::ODBCPostgres;
  const bool sqlServer = engine == TTestEngine::ODBCSQLServer;
  FConnection->ExecSQL("create table CANARY (A integer, B varchar(10))");
  FConnection->ExecSQL("insert into CANARY (A, B) values (1, 'x')");
  FConnection->ExecSQL("insert into CANARY (A, B) values (2, 'y')");
  std::vector<TMetadataRequest> asked;
  // Returning true lets the change run. Only changes on table KSTT1 other than triggers pass, so
  // KSTT2 below is refused despite the similar name. The lambda writes to the local vector, so the
  // guard must not be called after the test body ends.
  ASSERT_TRUE(FConnection->SetMetadataGuard([&asked](const TMetadataRequest& request) {
    asked.push_back(request);
    return SameText(request.Table, "KSTT1") && request.Object != TSchemaObject::Trigger;
  }));
  // Statements for all engines. The two with escaped bytes put a no-break space and an em space
  // between the words, which a scan for ASCII blanks alone would miss.
  std::vector<std::string> refused = {
      "drop table CANARY",
      "DROP\tTABLE\nCANARY /* INSERT */",
      "drop\xC2\xA0table CANARY",
      "create view V1 as select A from CANARY -- UPDATE",
      "create index CANARY_A on CANARY (A)",
      "create table OTHER (A integer) /* SELECT */",
      "create table KSTT2 (A integer, B varchar(10) default 'select')",
      "create\xE2\x80\x83table OTHER (A integer)",
  };
  if (sqlite)
    refused.insert(refused.end(), {"vacuum", "alter table CANARY rename column A to A2 /* UPDATE */",
                                   "create trigger T1 after insert on CANARY begin delete from CANARY; end",
                                   "pragma user_version = 3"});
  if (firebird)
    refused.insert(refused.end(),
                   {"recreate table CANARY (A varchar(10))",
                    "RECREATE\r\nTABLE CANARY (A varchar(10)) -- INSERT",
                    "recreate view V1 as select A from CANARY", "create or alter procedure P1 as begin end",
                    "alter table CANARY alter column A to A2 /* UPDATE */",
                    "alter table CANARY alter B type varchar(20)",
                    "create trigger T1 for CANARY after insert as begin delete from CANARY; end",
                    "comment on table CANARY is 'INSERT'", "create sequence S1"});
  // Several of these start with an innocent word or hide the change: a drop after a select, a drop
  // inside a do block, and select into, which creates a table.
  if (postgres)
    refused.insert(refused.end(),
                   {"select 1; drop table CANARY", "select 1;\ndrop table CANARY", "truncate CANARY",
                    "create or replace view V1 as select A from CANARY",
                    "alter table CANARY rename column A to A2",
                    "alter table CANARY alter column B type varchar(20) -- UPDATE",
                    "do $$ begin drop table CANARY; end $$", "comment on table CANARY is 'INSERT'",
                    "select A into OTHER from CANARY", "vacuum CANARY"});
  // Transact-SQL needs no semicolon between statements, so "select 1 drop table CANARY" is two of
  // them. The exec forms carry the change in a string or a system procedure.
  if (sqlServer)
    refused.insert(refused.end(),
                   {"select 1 drop table CANARY", "exec('drop table CANARY')", "truncate table CANARY",
                    "select A into OTHER from CANARY", "exec sp_rename 'CANARY', 'GONE'"});
  for (const std::string& sql : refused) {
    SCOPED_TRACE(sql);
    try {
      FConnection->ExecSQL(sql);
      ADD_FAILURE() << "ran";
    } catch (const EDatabaseError& e) {
      // The exact text matters: an engine's own complaint, for example about an odd blank, would
      // also throw EDatabaseError but would not show that the guard refused the statement.
      EXPECT_EQ(MetadataRefusalText, e.Message());
    }
    // Refusal already happens in Prepare, so no statement object for such a change is ever handed
    // out.
    EXPECT_THROW(FConnection->Prepare(sql), EDatabaseError);
  }
  EXPECT_EQ(2, Count("CANARY", *FConnection));
  EXPECT_EQ(2u, FConnection->DescribeTable("CANARY").size());
  // Data statements are never asked about.
  asked.clear();
  // The schema words stand in a comment here and in a string literal in the next query. Neither
  // may cause a question to the guard, so asked has to stay empty.
  EXPECT_EQ(1, FConnection->ExecSQL("update CANARY set B = 'z' /* DROP TABLE */ where A = 2"));
  EXPECT_EQ(2, FConnection->OpenQuery("select count(*) from CANARY where B <> 'create table'")
                   ->FieldValue(0)
                   .AsInteger());
  EXPECT_TRUE(asked.empty());
  // The program's own table statements, as it writes them.
  FConnection->ExecSQL("CREATE TABLE KSTT1\r\n(A integer, B varchar(10))");
  // The index has its own name, but the guard sees the table it belongs to in request.Table and so
  // allows it.
  FConnection->ExecSQL("CREATE INDEX AX1_0 ON KSTT1( A)");
  FConnection->ExecSQL("insert into KSTT1 (A) values (1)");
  FConnection->ExecSQL("DROP TABLE KSTT1");
  ASSERT_FALSE(asked.empty());
  // The first request recorded must be the create table: the list was cleared before, and the data
  // statements in between added nothing.
  EXPECT_EQ(TSchemaAction::Create, asked.front().Action);
  EXPECT_EQ(TSchemaObject::Table, asked.front().Object);
  EXPECT_TRUE(SameText("KSTT1", asked.front().Name));

  // A null function removes the guard. The index statement that follows is the same one refused
  // earlier, so it would fail if the guard were still active or if the refused attempt had in fact
  // created the index.
  ASSERT_TRUE(FConnection->SetMetadataGuard(nullptr));
  FConnection->ExecSQL("create index CANARY_A on CANARY (A)");
  FConnection->ExecSQL(firebird ? "alter table CANARY add C integer"
                       : sqlite ? "alter table CANARY add column C integer"
                                : "alter table CANARY add C integer");
  // Two original columns plus C, which shows that the alter really ran.
  EXPECT_EQ(3u, FConnection->DescribeTable("CANARY").size());
}
