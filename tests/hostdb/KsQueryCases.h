/*
 * Takes a TKsQuery through its life on a live table: opening, reading forward, parameters,
 * counting, scrolling, plans, rows loaded from XML, and errors. SetUp builds a new host whose
 * KQ_PEOPLE table holds Ann, Bob and Cy, and the counts expected below start from those three
 * rows. Query makes a statement on that host, while Count goes through the host itself and so sees
 * what a statement really stored. Where engines differ, the tests branch on Host->Interface.
 */
#pragma once
// The statement object's behaviour on one access kind, shared by the test
// programs of each engine: a program defines MakeTestHost for its engine and
// instantiates the suite.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "tests/support/TestSupport.h"

// A connected host of the engine on a fresh database in the folder.
std::unique_ptr<THostDataBase> MakeTestHost(const TTempDir& folder, const std::string& name);

class KsQueryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Both folders are set before the host is made, so that whatever reads them while it is built
    // finds the test's own folder. The last argument, 1, replaces a value already in the
    // environment, such as that of the test before.
    setenv("QUORIN_PROGRAM_DIR", (Folder.Path() / "program").c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", (Folder.Path() / "config").c_str(), 1);
    Host = MakeTestHost(Folder, "a");
    Host->HostExecSQL("CREATE TABLE KQ_PEOPLE (ID INTEGER NOT NULL, NAME VARCHAR(30), PRIMARY KEY (ID))");
    for (const char* row : {"(1, 'Ann')", "(2, 'Bob')", "(3, 'Cy')"})
      Host->HostExecSQL(std::string("INSERT INTO KQ_PEOPLE (ID, NAME) VALUES ") + row);
  }

  std::unique_ptr<TKsQuery> Query(const std::string& sql) {
    auto query = std::make_unique<TKsQuery>(*Host);
    query->SetSQL({sql});
    return query;
  }

  // The condition is appended directly to the table name, so it must begin with a space: " WHERE
  // ID = 1" works, "WHERE ID = 1" would read KQ_PEOPLEWHERE.
  int64_t Count(const std::string& where = "") {
    return Host->HostGetIntegerFromSQL("SELECT COUNT(*) FROM KQ_PEOPLE" + where);
  }

  // Declared before Host because members are destroyed in reverse order: the host goes first,
  // while the folder with its database still exists.
  TTempDir Folder;
  std::unique_ptr<THostDataBase> Host;
};

TEST_F(KsQueryTest, OpensReadsForwardAndCloses) {
  auto query = std::make_unique<TKsQuery>(*Host);
  EXPECT_TRUE(query->GetUniDirectional());
  EXPECT_FALSE(query->GetActive());
  // The statement is handed over as two lines. They must reach the engine with a separator between
  // them, or it would read KQ_PEOPLEORDER BY.
  query->GetSQL() = {"SELECT ID, NAME FROM KQ_PEOPLE", "ORDER BY ID"};
  query->Open();
  EXPECT_TRUE(query->GetActive());
  ASSERT_EQ(2u, query->GetFields().size());
  std::string names;
  // The loop asks for "name" although the statement spells it NAME, so the field lookup has to
  // ignore case.
  for (; !query->Eof(); query->Next())
    names += VarToStr(query->FieldByName("name")) + ";";
  EXPECT_EQ("Ann;Bob;Cy;", names);
  query->Close();
  EXPECT_FALSE(query->GetActive());
  EXPECT_EQ(Host->IntDBType, query->GetIntDBType());
}

TEST_F(KsQueryTest, PositionalParametersInOrderOfAppearance) {
  auto query = Query("SELECT NAME FROM KQ_PEOPLE WHERE ID > :low AND NAME <> :skip ORDER BY ID");
  // Values are set by position from zero: 0 is :low, 1 is :skip. ID > 1 leaves Bob and Cy, and the
  // second condition takes out Bob.
  query->Params().SetParamValue(0, 1);
  query->Params().SetParamValue(1, "Bob");
  query->Open();
  ASSERT_FALSE(query->Eof());
  EXPECT_EQ("Cy", VarToStr(query->FieldByName("NAME")));
  query->Next();
  EXPECT_TRUE(query->Eof());
}

TEST_F(KsQueryTest, RecordCountIsRememberedUntilCloseAndOpensAClosedQuery) {
  auto query = Query("SELECT ID FROM KQ_PEOPLE WHERE ID >= 2 ORDER BY ID");
  query->Open();
  EXPECT_EQ(2, query->GetRecordCount());
  // Counting leaves the query on its first row.
  ASSERT_FALSE(query->Eof());
  EXPECT_EQ(2, query->FieldByName("ID").AsInteger());
  Host->HostExecSQL("INSERT INTO KQ_PEOPLE (ID, NAME) VALUES (4, 'Di')");
  // The new row 4 also meets ID >= 2, yet the answer stays 2, because the count taken earlier is
  // kept until the query closes. After reopening it is 3.
  EXPECT_EQ(2, query->GetRecordCount());
  query->Close();
  query->Open();
  EXPECT_EQ(3, query->GetRecordCount());

  auto empty = Query("SELECT ID FROM KQ_PEOPLE WHERE ID > 10");
  empty->Open();
  EXPECT_EQ(0, empty->GetRecordCount());
  // Asked a second time because zero is a valid count too and must not disturb the open, empty
  // result.
  EXPECT_EQ(0, empty->GetRecordCount());
  Host->HostExecSQL("INSERT INTO KQ_PEOPLE (ID, NAME) VALUES (11, 'Ed')");
  empty->Close();
  // The query is closed here. Asking for the count opens it again and finds the row with ID 11.
  EXPECT_EQ(1, empty->GetRecordCount());
  EXPECT_TRUE(empty->GetActive());
}

TEST_F(KsQueryTest, ExecSQLChangesRowsWithParameters) {
  auto query = Query("UPDATE KQ_PEOPLE SET NAME = :name WHERE ID = :id");
  query->Params().SetParamValue(0, "Bea");
  query->Params().SetParamValue(1, 2);
  query->ExecSQL();
  EXPECT_EQ(1, Count(" WHERE NAME = 'Bea'"));
  auto insert = Query("INSERT INTO KQ_PEOPLE (ID, NAME) VALUES (5, 'Eve')");
  // Unlike the ExecSQL call above, this one is followed by a commit from the caller. The three
  // first rows and Eve make 4.
  insert->ExecSQLNoTransaction();
  insert->Commit();
  EXPECT_EQ(4, Count());
}

TEST_F(KsQueryTest, GridDatasetScrollsAndLocates) {
  auto query = Query("SELECT ID, NAME FROM KQ_PEOPLE ORDER BY ID");
  query->Open();
  // Asking for the grid's dataset changes the query itself: outside dbiBDE it turns from
  // one-directional to scrollable and stays open, and Locate depends on that.
  TDataSet* grid = query->GetGridDataset();
  ASSERT_NE(nullptr, grid);
  EXPECT_TRUE(query->GetActive());
  if (Host->Interface == dbiBDE) {
    // Desktop queries are handed to the grid as they are.
    EXPECT_TRUE(query->GetUniDirectional());
    return;
  }
  EXPECT_FALSE(query->GetUniDirectional());
  EXPECT_EQ(3, query->GetRecordCount());
  EXPECT_TRUE(query->Locate("NAME", "cy", loCaseInsensitive));
  EXPECT_EQ(3, query->FieldByName("ID").AsInteger());
  // Without a match Locate returns false and raises nothing.
  EXPECT_FALSE(query->Locate("NAME", "Zed"));
}

TEST_F(KsQueryTest, DirectionByAccessKind) {
  auto query = Query("SELECT ID FROM KQ_PEOPLE");
  query->SetUniDirectional(false);
  // Desktop and InterBase statements stay one-directional; ADO switches to a keyset cursor.
  EXPECT_EQ(Host->Interface != dbiADO, query->GetUniDirectional());
  query->SetUniDirectional(true);
  EXPECT_TRUE(query->GetUniDirectional());
  query->Open();
  // On a one-directional query Locate raises an exception, so a caller can tell this from a row
  // that was not found.
  EXPECT_THROW(query->Locate("ID", 2), Exception);
  // Setting the direction closes an open query.
  query->SetUniDirectional(true);
  // The direction was already true, so even setting the same value closes the query.
  EXPECT_FALSE(query->GetActive());

  // Re-targeted, the query has its kind's default: scrollable.
  auto other = MakeTestHost(Folder, "b");
  other->HostExecSQL("CREATE TABLE KQ_PEOPLE (ID INTEGER NOT NULL, NAME VARCHAR(30))");
  other->HostExecSQL("INSERT INTO KQ_PEOPLE (ID, NAME) VALUES (9, 'Other')");
  query->Open();
  // Changing the host closes the query and drops the direction set above, but keeps the SQL text.
  query->SetHost(*other);
  EXPECT_FALSE(query->GetActive());
  EXPECT_FALSE(query->GetUniDirectional());
  EXPECT_EQ(std::vector<std::string>{"SELECT ID FROM KQ_PEOPLE"}, query->GetSQL());
  query->Open();
  // ID 9 exists only in the second host's table, so reading it shows that the rows come from the
  // new host.
  EXPECT_EQ(9, query->FieldByName("ID").AsInteger());
  EXPECT_TRUE(query->Locate("ID", 9));
  query->Close();
}

TEST_F(KsQueryTest, PlanOnlyForInterBaseAndNeverForALoadedFile) {
  auto query = Query("SELECT ID FROM KQ_PEOPLE WHERE ID = 1");
  query->Prepare();
  const std::string plan = query->GetPlan();
  if (Host->Interface == dbiInterBase)
    EXPECT_NE(std::string::npos, plan.find("PLAN")) << plan;
  else
    EXPECT_EQ("", plan);

  const std::string file = Folder.File("people.xml");
  // The packet covers the cases a reader must handle: an escaped ampersand, a required field, a
  // time whose milliseconds follow the seconds without a separator (09123 is 9 seconds and 123
  // ms), and a second row that leaves out NAME and SEEN.
  WriteFileBytes(file, "<?xml version=\"1.0\" standalone=\"yes\"?> <DATAPACKET Version=\"2.0\" >\r\n"
                       "<METADATA>\r\n<FIELDS>\r\n"
                       "<FIELD attrname=\"ID\" fieldtype=\"i4\" required=\"true\"/>\r\n"
                       "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"30\"/>\r\n"
                       "<FIELD attrname=\"SEEN\" fieldtype=\"datetime\"/>\r\n"
                       "</FIELDS><PARAMS/>\r\n</METADATA><ROWDATA>\r\n"
                       "<ROW ID=\"7\" NAME=\"A &amp; B\" SEEN=\"20240131T13:05:09123\"/>\r\n"
                       "<ROW ID=\"8\"/>\r\n"
                       "</ROWDATA></DATAPACKET>");
  // Loading puts the file's rows in place of the statement's result: the query becomes active with
  // three fields, though its SQL selects one. The plan is then empty on InterBase too.
  query->LoadFromFile(file);
  EXPECT_EQ("", query->GetPlan());
  EXPECT_TRUE(query->GetActive());
  EXPECT_EQ(2, query->GetRecordCount());
  ASSERT_EQ(3u, query->GetFields().size());
  EXPECT_EQ(ftInteger, query->GetFields()[0].DataType);
  EXPECT_TRUE(query->GetFields()[0].Required);
  EXPECT_EQ(30, query->GetFields()[1].Size);
  EXPECT_EQ(7, query->FieldByName("ID").AsInteger());
  EXPECT_EQ("A & B", VarToStr(query->FieldByName("NAME")));
  EXPECT_EQ(ComposeDateTime(EncodeDate(2024, 1, 31), EncodeTime(13, 5, 9, 123)).Val,
            query->FieldByName("SEEN").AsDateTime().Val);
  query->Next();
  // An attribute missing from a row is read as null, not as an empty string.
  EXPECT_TRUE(query->FieldByName("NAME").IsNull());
  // Closing frees the loaded rows; the statement is the dataset again.
  query->Close();
  EXPECT_FALSE(query->GetActive());
}

TEST_F(KsQueryTest, ExecSQLRaisesDuplicateKeysAsTheirOwnClass) {
  struct TCase {
    const char* Name;
    const char* SQL;
    bool Duplicate;
  };
  // The first statement copies rows 2 and 3 onto their own keys and so breaks the primary key. The
  // second fails for another reason and must not be taken for a duplicate.
  const TCase cases[] = {
      {"duplicate key", "INSERT INTO KQ_PEOPLE (ID, NAME) SELECT ID, NAME FROM KQ_PEOPLE WHERE ID >= 2",
       true},
      {"missing table", "INSERT INTO KQ_NOWHERE (ID, NAME) SELECT ID, NAME FROM KQ_PEOPLE", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto query = Query(c.SQL);
    try {
      query->ExecSQL();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(c.Duplicate, IsDuplicateKeyError(e)) << e.what();
    }
  }
  // The failed statements stored nothing, and the next one runs.
  Query("INSERT INTO KQ_PEOPLE (ID, NAME) SELECT ID + 10, NAME FROM KQ_PEOPLE")->ExecSQL();
  // Three first rows plus copies with IDs 11, 12 and 13 make 6. A row left behind by a failed
  // statement would change the total.
  EXPECT_EQ(6, Count());
}
