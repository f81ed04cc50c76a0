// SQLite-only behaviour: DDL checked at prepare, ISO date texts, missing
// files, one statement per call unless a script is asked for, the metadata
// guard, and a stop of the work before a statement's first step.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ksCancelToken.h"
#include "platform/db/ksDBValues.h"
#include "tests/platform/DBTestEngines.h"

namespace {

// The work was stopped before its statement's first step (the engine's own
// interrupt reaches only a statement that runs): each way of running one
// fails as interrupted and changes nothing, until the work has seen its stop.
TEST(SQLiteDriver, AStopBeforeTheFirstStepIsHeard) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecSQL("create table T (A integer)");
  TCancelToken token;
  const std::vector<std::pair<const char*, std::function<void()>>> runs = {
      {"ExecSQL", [&] { connection->ExecSQL("insert into T values (1)"); }},
      {"ExecScript", [&] { connection->ExecScript("insert into T values (2); insert into T values (3)"); }},
      {"Execute", [&] { connection->Prepare("insert into T values (4)")->Execute(); }},
      {"Open", [&] { connection->Prepare("insert into T values (5) returning A")->Open(); }},
  };
  {
    const TCancelScope scope(&token);
    token.Cancel();
    for (const auto& [name, run] : runs) {
      SCOPED_TRACE(name);
      try {
        run();
        ADD_FAILURE() << "ran";
      } catch (const EDatabaseError& e) {
        EXPECT_EQ("interrupted", e.Message());
      }
    }
    token.Acknowledge();
    runs.front().second();
  }
  EXPECT_EQ(1, connection->OpenQuery("select count(*) from T")->FieldValue(0).AsInteger());
}

TEST(SQLiteDriver, PrepareChecksDDLWithoutRunningIt) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  auto create = connection->Prepare("CREATE TEMP TABLE TMP1 (ADDED date, NAME varchar(10))");
  EXPECT_THROW(connection->Prepare("CREATE TABLE TMP2 ADDED date)"), EDatabaseError);
  EXPECT_EQ(0, connection->OpenQuery("select count(*) from sqlite_temp_master")->FieldValue(0).AsInteger());
  create->Execute();
  EXPECT_EQ(1, connection->OpenQuery("select count(*) from sqlite_temp_master")->FieldValue(0).AsInteger());
}

// A statement the engine refuses names the place it stopped, counted in the
// text given (lines and byte columns); the message stays the engine's own.
TEST(SQLiteDriver, ARefusedStatementNamesThePlaceTheEngineStopped) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecSQL("create table T (A integer)");
  const struct {
    std::string SQL;
    const char* Message;
    int Line, Column;
  } cases[] = {
      {"select A\r\nfrom T\r\nwhere NO_SUCH_COLUMN = 1", "no such column: NO_SUCH_COLUMN", 3, 7},
      {"select A fromm T", "near \"T\": syntax error", 1, 16},
      // The engine names no place for a missing table: none is given.
      {"select A from NO_TABLE", "no such table: NO_TABLE", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL);
    for (int call = 0; call < 3; ++call) {
      try {
        if (call == 0)
          connection->Prepare(c.SQL);
        else if (call == 1)
          connection->ExecSQL(c.SQL);
        else
          connection->ExecScript("insert into T values (1);\r\n" + c.SQL);
        ADD_FAILURE() << "not refused";
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(c.Message, e.Message());
        // In a script the place counts from the script's start.
        EXPECT_EQ(c.Line + (call == 2 && c.Line > 0 ? 1 : 0), e.Position().Line) << call;
        EXPECT_EQ(c.Column, e.Position().Column) << call;
      }
    }
  }
}

TEST(SQLiteDriver, DatesAreStoredAsISOText) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecSQL("create table T (D date, S timestamp, X date)");
  auto insert = connection->Prepare("insert into T values (:D, :S, 'not a date')");
  insert->SetParam("D", EncodeDate(2001, 9, 8));
  insert->SetParam("S", ComposeDateTime(EncodeDate(2001, 9, 8), EncodeTime(10, 11, 12, 0)));
  insert->Execute();
  auto raw = connection->OpenQuery("select D || '|' || S from T");
  EXPECT_EQ("2001-09-08|2001-09-08 10:11:12", raw->FieldValue(0).AsString());
  auto typed = connection->OpenQuery("select D, X from T");
  EXPECT_EQ(TVarKind::DateTime, typed->FieldValue(0).Kind());
  // A text that is no date is kept as it is rather than lost.
  EXPECT_EQ("not a date", typed->FieldValue(1).AsString());
}

// Date texts read into date columns give the value the ISO reader gives,
// whatever their form; a text it cannot read stays the text. Every year from
// 1 to 9999 is read at the turns of its months and at times either side of
// the day 0 (30 December 1899), where the time is subtracted.
TEST(SQLiteDriver, DateTextsReadAsTheISOReaderReadsThem) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecSQL("create table T (D date, S datetime, N integer)");
  std::vector<std::string> texts = {"2024-02-29",
                                    "2023-02-29",
                                    "1900-02-29",
                                    "2000-02-29",
                                    "2100-02-28",
                                    "0000-01-01",
                                    "0001-01-01",
                                    "9999-12-31",
                                    "1899-12-30",
                                    "1899-12-29",
                                    "1899-12-29 06:00:00",
                                    "1899-12-30 23:59:59",
                                    "2024-03-05T14:07:09",
                                    "2024-03-05 14:07:09.045",
                                    "2024-03-05 14:07",
                                    "2024-03-05 24:00:00",
                                    "2024-03-05 23:60:00",
                                    "2024-03-05 23:59:60",
                                    "2024-13-01",
                                    "2024-00-10",
                                    "2024-04-31",
                                    "2024-04-00",
                                    "2024-1-05",
                                    "2024/03/05",
                                    "2024-03-05x14:07:09",
                                    "2024-03-05 14-07-09",
                                    "20x4-03-05",
                                    "2024-03-05 ",
                                    " 2024-03-05",
                                    "14:07:09",
                                    "",
                                    "not a date",
                                    "2024-03-05 14:07:09Z",
                                    "2024-03-05 1a:07:09"};
  for (int year = 1; year <= 9999; ++year)
    for (const char* day : {"-01-01", "-02-28", "-02-29", "-03-01", "-12-31"})
      texts.push_back((year < 10     ? "000"
                       : year < 100  ? "00"
                       : year < 1000 ? "0"
                                     : "") +
                      std::to_string(year) + day + (year % 2 ? " 00:00:01" : " 23:59:59"));
  connection->StartTransaction();
  auto insert = connection->Prepare("insert into T values (:D, :D, :N)");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    insert->SetParam("D", texts[i]);
    insert->SetParam("N", static_cast<int64_t>(i));
    insert->Execute();
  }
  connection->Commit();
  auto rows = connection->OpenQuery("select D, S, N from T order by N");
  int read = 0, differences = 0;
  for (; !rows->Eof(); rows->Next(), ++read) {
    const std::string& text = texts[static_cast<std::size_t>(rows->FieldValue(2).AsInteger())];
    TDateTime expected;
    const bool isDate = TryISOToDateTime(text, expected);
    for (int column : {0, 1}) {
      const Variant& value = rows->FieldValue(column);
      const bool same = isDate ? value.Kind() == TVarKind::DateTime && value.AsDateTime().Val == expected.Val
                               : value.Kind() == TVarKind::String && value.StringView() == text;
      if (!same && ++differences <= 10) ADD_FAILURE() << "'" << text << "' read as " << VarToStr(value);
    }
  }
  EXPECT_EQ(static_cast<int>(texts.size()), read);
  EXPECT_EQ(0, differences);
}

// What a stored value reads as depends on its column's declared type and on
// how it is stored; the same column reads each row by what that row holds,
// a text after a Null and a Null after a text among them.
TEST(SQLiteDriver, StoredValuesReadByTheirColumnsType) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  const struct {
    const char* Declared;
    const char* Stored;
    TVarKind Kind;
    std::string Text; // the value's text (a blob's bytes)
  } cases[] = {
      {"boolean", "1", TVarKind::Boolean, "True"},
      {"boolean", "0.5", TVarKind::Float, "0.5"},
      {"numeric(10,2)", "3", TVarKind::Currency, "3"},
      {"numeric(10,2)", "2.25", TVarKind::Currency, "2.25"},
      {"numeric(20,6)", "3", TVarKind::Integer, "3"},
      {"numeric(20,6)", "2.25", TVarKind::Float, "2.25"},
      {"money", "3", TVarKind::Integer, "3"},
      {"money", "2.25", TVarKind::Currency, "2.25"},
      {"double precision", "3", TVarKind::Float, "3"},
      {"double precision", "'x'", TVarKind::String, "x"},
      {"date", "45000", TVarKind::Integer, "45000"},
      {"date", "45000.5", TVarKind::DateTime, "15/03/2023 12:00:00"},
      {"date", "'2023-03-15'", TVarKind::DateTime, "15/03/2023"},
      {"time", "'12:30:00'", TVarKind::DateTime, "30/12/1899 12:30:00"},
      {"integer", "2.5", TVarKind::Float, "2.5"},
      {"integer", "7", TVarKind::Integer, "7"},
      {"varchar(10)", "'seven'", TVarKind::String, "seven"},
      {"blob", "x'00ff'", TVarKind::Bytes, std::string("\x00\xff", 2)},
      {"varchar(10)", "null", TVarKind::Null, ""},
  };
  // One column per case, its rows: the value, a Null, a text, the value again.
  std::string create = "create table T (N integer";
  for (std::size_t i = 0; i < std::size(cases); ++i)
    create += ", C" + std::to_string(i) + " " + cases[i].Declared;
  connection->ExecSQL(create + ")");
  for (const char* row : {"0", "1", "2", "3"}) {
    std::string insert = std::string("insert into T values (") + row;
    for (const auto& c : cases)
      insert += std::string(", ") + (row[0] == '1' ? "null" : row[0] == '2' ? "'text'" : c.Stored);
    connection->ExecSQL(insert + ")");
  }
  auto text = [](const Variant& value) {
    return value.Kind() == TVarKind::Bytes ? value.AsBytes() : VarToStr(value);
  };
  auto rows = connection->OpenQuery("select * from T order by N");
  for (int row = 0; row < 4; ++row, rows->Next()) {
    ASSERT_FALSE(rows->Eof());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Variant& value = rows->FieldValue(static_cast<int>(i) + 1);
      const std::string declared = cases[i].Declared;
      if (row == 1) {
        EXPECT_TRUE(value.IsNull()) << declared;
      } else if (row == 2) {
        EXPECT_EQ("text", text(value)) << declared;
      } else {
        EXPECT_EQ(cases[i].Kind, value.Kind()) << declared << " " << cases[i].Stored;
        EXPECT_EQ(cases[i].Text, text(value)) << declared << " " << cases[i].Stored;
      }
    }
  }
  EXPECT_TRUE(rows->Eof());
  // A column of no declared type takes the type of its first value.
  auto untyped = connection->OpenQuery("select 3 + 0, 'a' || 'b', 2.5 * 1");
  EXPECT_EQ(ftLargeint, untyped->GetFieldDefs()[0].DataType);
  EXPECT_EQ(ftMemo, untyped->GetFieldDefs()[1].DataType);
  EXPECT_EQ(ftFloat, untyped->GetFieldDefs()[2].DataType);
  EXPECT_EQ(3, untyped->FieldValue(0).AsInteger());
  EXPECT_EQ("ab", VarToStr(untyped->FieldValue(1)));
  EXPECT_EQ(2.5, untyped->FieldValue(2).AsFloat());
}

// A whole number in an amount column past what an amount holds is refused
// with the value, as a float past it is; the largest that fits reads whole.
TEST(SQLiteDriver, AnAmountPastTheCurrencyRangeIsRefused) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecSQL("create table T (N integer, A numeric(10,2))");
  connection->ExecSQL("insert into T values (1, 922337203685477), (2, -922337203685477), "
                      "(3, 922337203685478), (4, -9223372036854775808)");
  auto rows = connection->OpenQuery("select A from T where N <= 2 order by N");
  EXPECT_EQ(922337203685477LL * 10000, rows->FieldValue(0).AsCurrency().Scaled);
  rows->Next();
  EXPECT_EQ(-922337203685477LL * 10000, rows->FieldValue(0).AsCurrency().Scaled);
  for (const char* n : {"3", "4"}) {
    try {
      auto past = connection->OpenQuery(std::string("select A from T where N = ") + n);
      (void)past->FieldValue(0);
      ADD_FAILURE() << "no error for row " << n;
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find("is not a valid currency value")) << e.what();
    }
  }
}

// A row read whole gives every field what FieldValue gives it: data values,
// calculated values, a data field the calculation cleared, and Nulls past the
// end and once closed.
TEST(SQLiteDriver, ARowReadWholeGivesEachFieldsValue) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecSQL("create table T (A integer, B varchar(10), PLACEHOLDER integer)");
  connection->ExecSQL("insert into T values (1, 'one', null), (2, null, null), (3, 'three', null)");
  auto query = connection->Prepare("select A, B, PLACEHOLDER from T order by A");
  query->SetFieldCalculated(2);
  query->AddCalcField(TFieldDef{"TWICE", ftInteger});
  query->OnCalcFields = [](TDataSet& row) {
    const int64_t a = row.FieldValue(0).AsInteger();
    row.SetCalcValue(2, a * 100);
    if (a == 3)
      row.ClearFieldValue(1);
    else
      row.SetCalcValue(3, a * 2);
  };
  auto texts = [&query] {
    std::vector<const Variant*> values{nullptr};
    query->RowValues(values);
    std::string whole, oneByOne;
    for (int i = 0; i < query->FieldCount(); ++i) {
      whole += VarToStrDef(*values[static_cast<std::size_t>(i)], "null") + "|";
      oneByOne += VarToStrDef(query->FieldValue(i), "null") + "|";
    }
    EXPECT_EQ(static_cast<std::size_t>(query->FieldCount()), values.size());
    EXPECT_EQ(oneByOne, whole);
    return whole;
  };
  query->Open();
  EXPECT_EQ("1|one|100|2|", texts());
  query->Next();
  EXPECT_EQ("2|null|200|4|", texts());
  query->Next();
  EXPECT_EQ("3|null|300|null|", texts());
  query->Next();
  ASSERT_TRUE(query->Eof());
  EXPECT_EQ("null|null|null|null|", texts());
  query->Close();
  EXPECT_EQ("null|null|null|null|", texts());
}

// A column switched over to a calculated one once the first row typed it is
// not read from then on: a value it could not hold stops nothing.
TEST(SQLiteDriver, AColumnCalculatedAfterTheFirstRowIsNotRead) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecSQL("create table T (A integer, PLACEHOLDER numeric(10,2))");
  connection->ExecSQL("insert into T values (1, null), (2, 1e30)");
  auto query = connection->Prepare("select A, PLACEHOLDER from T order by A");
  query->Open();
  query->SetFieldCalculated(1);
  query->Next();
  ASSERT_FALSE(query->Eof());
  EXPECT_EQ(2, query->FieldValue(0).AsInteger());
  EXPECT_TRUE(query->FieldValue(1).IsNull());
}

TEST(SQLiteDriver, MissingFileIsAnError) {
  TTempDir folder;
  auto connection = CreateDBConnection(TDBEngine::SQLite);
  TDBConnectParams params;
  params.Database = folder.File("absent.db");
  try {
    connection->Connect(params);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string::npos, e.Message().find("unable to open database file")) << e.Message();
  }
  EXPECT_FALSE(connection->Connected());
  EXPECT_FALSE(std::filesystem::exists(params.Database));
}

bool HasTable(TDBConnection& connection, const std::string& name) {
  auto query = connection.Prepare("select count(*) from sqlite_master where name = :N");
  query->SetParam("N", name);
  query->Open();
  return query->FieldValue(0).AsInteger() == 1;
}

int64_t Rows(TDBConnection& connection) {
  return connection.OpenQuery("select count(*) from N")->FieldValue(0).AsInteger();
}

// A text holding a second statement runs nothing through ExecSQL or Prepare;
// a script runs every statement. A NUL byte after a statement (where the
// engine stops reading) ends the call with an error instead of a loop.
TEST(SQLiteDriver, OneCallRunsOneStatementUnlessItIsAScript) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecSQL("create table N (A integer)");
  connection->ExecSQL("create table CANARY (A integer)");
  const struct {
    std::string SQL;
    const char* Message; // empty: one statement, which runs
  } cases[] = {
      {"insert into N values (1); drop table CANARY",
       "Only one statement can be run at a time: drop table CANARY"},
      {"insert into N values (1);drop table CANARY;",
       "Only one statement can be run at a time: drop table CANARY;"},
      {"insert into N values (1) -- x\n; select 1", "Only one statement can be run at a time: select 1"},
      {std::string("INSERT INTO N VALUES (3)\0", 25), "The SQL text holds a NUL byte at position 25"},
      {std::string("INSERT INTO N VALUES (3);\0drop table CANARY", 43),
       "The SQL text holds a NUL byte at position 26"},
      {"insert into N values (1);", ""},
      {"insert into N values (1); -- note\n /* note */ ;; ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL);
    const int64_t before = Rows(*connection);
    for (int call = 0; call < 2; ++call) {
      try {
        if (call == 0)
          connection->ExecSQL(c.SQL);
        else
          connection->Prepare(c.SQL)->Execute();
        EXPECT_EQ("", std::string(c.Message));
        EXPECT_EQ(before + 1 + call, Rows(*connection));
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(c.Message, e.Message());
        EXPECT_EQ(before, Rows(*connection));
      }
    }
    EXPECT_TRUE(HasTable(*connection, "CANARY"));
  }
  connection->ExecScript("insert into N values (7); create table T2 (A integer); insert into T2 values (8);");
  EXPECT_EQ(1, connection->OpenQuery("select count(*) from N where A = 7")->FieldValue(0).AsInteger());
  EXPECT_EQ(1, connection->OpenQuery("select count(*) from T2 where A = 8")->FieldValue(0).AsInteger());
  EXPECT_THROW(connection->ExecScript(std::string("insert into N values (9)\0", 25)), EDatabaseError);
}

// Under a guard the engine refuses every change of the schema the guard does
// not allow, however the statement names it, with the guard's refusal, and
// asks once per statement with the change as the authorizer names it; an
// allowed table and its indexes go. VACUUM, which the authorizer never sees,
// is refused because it writes.
TEST(SQLiteDriver, TheMetadataGuardDecidesWhatStatementsMayChange) {
  TTestDatabase database(TTestEngine::SQLite);
  auto connection = database.Connect();
  connection->ExecScript("create table CANARY (A integer, B integer); create index CANARY_A on CANARY (A);"
                         "create view CANARY_V as select A from CANARY;"
                         "create trigger CANARY_T after insert on CANARY begin select 1; end;"
                         "create table MINE (A integer); create index MINE_A on MINE (A);"
                         "insert into CANARY values (1, 2);");
  std::vector<TMetadataRequest> asked;
  ASSERT_TRUE(connection->SetMetadataGuard([&asked](const TMetadataRequest& request) {
    asked.push_back(request);
    return request.Table == "MINE" && request.Object != TSchemaObject::Trigger;
  }));
  // The guard stays through a new connect.
  connection->Disconnect();
  connection->Connect(database.Params());
  const TTempDir folder;
  const std::string copy = folder.File("copy.db");
  using A = TSchemaAction;
  using O = TSchemaObject;
  const struct {
    std::string SQL;
    TMetadataRequest Asked; // Action Other with an empty name: the guard is not asked
  } refused[] = {
      {"drop table CANARY", {A::Drop, O::Table, "CANARY", "CANARY"}},
      {"DROP TABLE \"canary\"", {A::Drop, O::Table, "CANARY", "CANARY"}},
      {"drop table if exists main.[CANARY]", {A::Drop, O::Table, "CANARY", "CANARY"}},
      {"drop index CANARY_A", {A::Drop, O::Index, "CANARY_A", "CANARY"}},
      {"drop view CANARY_V", {A::Drop, O::View, "CANARY_V", ""}},
      {"drop trigger CANARY_T", {A::Drop, O::Trigger, "CANARY_T", "CANARY"}},
      {"alter table CANARY rename to GONE", {A::Alter, O::Table, "CANARY", "CANARY"}},
      {"alter table CANARY drop column B", {A::Alter, O::Table, "CANARY", "CANARY"}},
      {"alter table CANARY rename column B to C /* UPDATE */", {A::Alter, O::Table, "CANARY", "CANARY"}},
      {"create table OTHER (A integer)", {A::Create, O::Table, "OTHER", "OTHER"}},
      {"create temp table OTHER (A integer)", {A::Create, O::Table, "OTHER", "OTHER"}},
      {"create index CANARY_B on CANARY (B)", {A::Create, O::Index, "CANARY_B", "CANARY"}},
      {"create view V2 as select 1", {A::Create, O::View, "V2", ""}},
      {"create trigger T2 after insert on MINE begin delete from CANARY; end",
       {A::Create, O::Trigger, "T2", "MINE"}},
      {"create\ttrigger\nT3 after insert on CANARY begin delete from CANARY; end",
       {A::Create, O::Trigger, "T3", "CANARY"}},
      {"pragma user_version = 7", {A::Alter, O::Other, "PRAGMA user_version", ""}},
      {"attach database '" + copy + "' as X", {A::Other, O::Other, copy, ""}},
      {"vacuum into '" + copy + "' /* INSERT */", {A::Other, O::Other, "", ""}},
      {"vacuum", {A::Other, O::Other, "", ""}},
      {"create\xC2\xA0table OTHER (A integer)", {A::Other, O::Other, "", ""}},
      {"select 1;\xE2\x80\x83"
       "drop table CANARY",
       {A::Other, O::Other, "", ""}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.SQL);
    asked.clear();
    for (int call = 0; call < 3; ++call) {
      try {
        if (call == 0)
          connection->ExecSQL(c.SQL);
        else if (call == 1)
          connection->Prepare(c.SQL)->Execute();
        else
          connection->ExecScript(c.SQL);
        ADD_FAILURE() << "ran";
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(MetadataRefusalText, e.Message());
      }
    }
    if (c.Asked.Name.empty()) {
      EXPECT_TRUE(asked.empty());
    } else {
      ASSERT_EQ(3u, asked.size());
      EXPECT_EQ(c.Asked.Action, asked[0].Action);
      EXPECT_EQ(c.Asked.Object, asked[0].Object);
      EXPECT_EQ(c.Asked.Name, asked[0].Name);
      EXPECT_EQ(c.Asked.Table, asked[0].Table);
    }
  }
  // Nor can the schema table be written directly.
  EXPECT_THROW(connection->ExecSQL("delete from sqlite_master where name = 'CANARY'"), EDatabaseError);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(HasTable(*connection, "CANARY"));
  EXPECT_TRUE(HasTable(*connection, "CANARY_V"));
  EXPECT_EQ(
      2,
      connection->OpenQuery("select count(*) from pragma_table_info('CANARY')")->FieldValue(0).AsInteger());
  EXPECT_EQ(1, connection->OpenQuery("select count(*) from CANARY")->FieldValue(0).AsInteger());
  EXPECT_EQ(1, connection->OpenQuery("select count(*) from sqlite_master where type = 'trigger'")
                   ->FieldValue(0)
                   .AsInteger());

  // Data, reading pragmas and transactions run; so do the changes allowed.
  connection->ExecSQL("insert into CANARY values (3, 4) /* CREATE TABLE */");
  connection->ExecSQL("pragma table_info(CANARY)");
  connection->StartReadOnlyTransaction();
  connection->Rollback();
  connection->ExecSQL("create index MINE_B on MINE (A)");
  connection->ExecSQL("alter table MINE add column B integer");
  connection->ExecSQL("drop index MINE_A");
  connection->ExecSQL("drop table MINE");
  EXPECT_FALSE(HasTable(*connection, "MINE"));
  // Without a guard every statement runs again.
  ASSERT_TRUE(connection->SetMetadataGuard(nullptr));
  connection->ExecSQL("drop table CANARY");
  EXPECT_FALSE(HasTable(*connection, "CANARY"));
  connection->ExecSQL("vacuum into '" + copy + "'");
  EXPECT_TRUE(std::filesystem::exists(copy));
}

} // namespace
