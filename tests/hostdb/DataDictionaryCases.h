/*
 * Joins two databases for each case: a host filled with a few tables, a view and, where the engine
 * has them, a procedure, and a copy of the program database that holds the descriptions and
 * categories. The cases write to the program tables through DM, read relations through Host(), and
 * look in Sink for failures that were reported rather than thrown. Order matters, because a
 * description once read is kept until a refresh, so rows are inserted before the first read unless
 * the caching itself is under test. PostgreSQL needs allowances throughout: its catalogue spells
 * unquoted names in lower case, and its list can hold tables of other schemas.
 */
#pragma once
// The data dictionary of a host of one engine, read from its own catalogue and
// merged with KSTABLES and KSFIELDS of an embedded Firebird program database.
// Each engine's program defines DictionaryHostEngine and includes these cases.

#include <algorithm>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/ksErrorCodes.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksClientDataSet.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/platform/DBTestEngines.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestHosts.h"

// The engine is known only at run time here, so the cases branch on it with plain ifs and skips.
extern const TTestEngine DictionaryHostEngine;

// There is no TearDown here: the base class drops DM and Params while HostData still exists, since
// members are destroyed only with the fixture.
class DataDictionaryTest : public DataModuleTest {
protected:
  // The engine is checked first, so an absent one is skipped before a program database is copied.
  // The base SetUp has to run before the rest, because it makes the DM, Params and Tmp used below.
  void SetUp() override {
    std::string reason;
    if (!TTestDatabase::Available(DictionaryHostEngine, reason)) GTEST_SKIP() << reason;
    DataModuleTest::SetUp();
    ASSERT_TRUE(ConnectProgramDBCopy(DM->ProgramDatabase(), Tmp));
    HostData = std::make_unique<TTestDatabase>(DictionaryHostEngine);
    THostDataBase& host = Host();
    if (Postgres()) {
      // Tables of this run live in a schema of their own.
      HostData->Connect();
      host.Interface = dbiADO;
      // The process id names the schema, so process 4321 connects with "set search_path to t4321"
      // and the unqualified names in the cases resolve there. HostData->Connect() must have made
      // that schema already.
      host.ConnectionString = HostData->Params().Database + "ConnSettings={set search_path to t" +
                              std::to_string(getpid()) + "};";
      host.IntDBType = 0;
      ASSERT_TRUE(host.Connect("", ""));
    } else {
      ASSERT_TRUE(ConnectTestHost(host, *HostData));
    }
    // This call stays last: a failed ASSERT_TRUE inside it returns only from MakeHostObjects, not
    // from SetUp. GoogleTest then leaves out the test body.
    MakeHostObjects();
  }

  // Looked up through Params on each call, so it can be used only between SetUp and TearDown.
  THostDataBase& Host() { return HostDB(*Params); }
  bool Postgres() const { return DictionaryHostEngine == TTestEngine::ODBCPostgres; }
  // Has to name the same engines for which MakeHostObjects creates GET_AGE; otherwise Find throws
  // for the missing procedure.
  bool HasProcedures() const {
    return DictionaryHostEngine == TTestEngine::Firebird || DictionaryHostEngine == TTestEngine::ODBCPostgres;
  }
  // The catalogue's spelling of a name written without quotes.
  std::string Unquoted(const std::string& name) const { return Postgres() ? LowerCase(name) : name; }

  void MakeHostObjects() {
    THostDataBase& host = Host();
    ASSERT_TRUE(host.HostExecSQL("CREATE TABLE PATIENTS (ID INTEGER NOT NULL, SURNAME VARCHAR(30))"));
    ASSERT_TRUE(host.HostExecSQL("CREATE TABLE \"Pat Notes\" (\"ID\" INTEGER, \"Note Text\" VARCHAR(40))"));
    // Both names are reserved words, so a statement built on this relation parses only if it
    // quotes them.
    ASSERT_TRUE(host.HostExecSQL("CREATE TABLE \"ORDER\" (\"SELECT\" INTEGER)"));
    ASSERT_TRUE(host.HostExecSQL("CREATE VIEW PATVIEW AS SELECT ID FROM PATIENTS"));
    ASSERT_TRUE(host.HostExecSQL("INSERT INTO PATIENTS (ID, SURNAME) VALUES (1, 'Smith')"));
    if (DictionaryHostEngine == TTestEngine::Firebird) {
      ASSERT_TRUE(host.HostExecSQL("CREATE PROCEDURE GET_AGE (A INTEGER, B INTEGER) RETURNS (C INTEGER) AS "
                                   "BEGIN C = A + B; SUSPEND; END"));
      // Firebird shows new objects to other transactions only after a commit.
      host.HostCommitTransaction();
    } else if (Postgres()) {
      ASSERT_TRUE(host.HostExecSQL("CREATE FUNCTION GET_AGE(A INTEGER, B INTEGER, OUT C INTEGER) AS "
                                   "$$ SELECT A + B $$ LANGUAGE SQL"));
    }
  }

  // Throws for a missing name, so the test fails with that name instead of dereferencing null.
  TVexaDBRelation& Find(TDBRelationList& list, const std::string& name) {
    TVexaDBRelation* relation = list.FindByName(name);
    if (!relation) throw Exception("No relation " + name);
    return *relation;
  }

  // FieldName, FieldType, Description and Outfield of each field-list row, with its ID.
  static std::vector<std::string> Rows(TVexaDBRelation& relation) {
    relation.PopulateFields();
    TClientDataSet& fields = relation.GetFieldList();
    std::vector<std::string> rows;
    // Field 1, SURNAME, described as Family name and marked as output, gives "1 SURNAME Family
    // name out"; an empty description leaves two spaces, as in "0 ID  out". The loop leaves the
    // cursor at the end, so a caller that reads the list afterwards must call First() again.
    for (fields.First(); !fields.Eof(); fields.Next())
      rows.push_back(VarToStr(fields.FieldByName("ID")) + " " + VarToStr(fields.FieldByName("FieldName")) +
                     " " + VarToStr(fields.FieldByName("Description")) + " " +
                     (fields.FieldByName("Outfield").AsBoolean() ? "out" : "in"));
    return rows;
  }

  std::unique_ptr<TTestDatabase> HostData;
};

TEST_F(DataDictionaryTest, CatalogueListsUserRelationsOnly) {
  TDBRelationList& list = Host().GetDBRelationList();
  EXPECT_EQ(&list, &Host().GetDBRelationList());
  EXPECT_EQ(rtTable, Find(list, "PATIENTS").RelationType);
  // The lookup ignores case, while the name returned has the catalogue's spelling.
  EXPECT_EQ(Unquoted("PATIENTS"), Find(list, "patients").GetRelationName());
  EXPECT_EQ(rtTable, Find(list, "Pat Notes").RelationType);
  EXPECT_EQ(rtTable, Find(list, "ORDER").RelationType);
  EXPECT_EQ(rtView, Find(list, "PATVIEW").RelationType);
  if (HasProcedures()) {
    EXPECT_EQ(rtStoredProc, Find(list, "GET_AGE").RelationType);
  }
  for (TVexaDBRelation& relation : list) {
    // Upper case lets one list of prefixes match catalogues of either spelling. Only a match at
    // position 0 fails, so a user table may contain such text further on.
    const std::string name = UpperCase(relation.TableName);
    for (const char* system : {"RDB$", "MON$", "SEC$", "SQLITE_", "PG_", "SYSOBJECTS"})
      EXPECT_NE(0u, name.find(system)) << relation.TableName;
    EXPECT_EQ(0, relation.CategoryID) << relation.TableName;
    EXPECT_EQ(relation.GetRelationName(), relation.TableName);
  }
}

TEST_F(DataDictionaryTest, KStablesRowsAreMergedByName) {
  DM->ExecSQL("INSERT INTO KSTABLES VALUES('PATIENTS', 'Patient register', 2)");
  DM->ExecSQL("INSERT INTO KSTABLES VALUES('GONE', 'A table dropped long ago', 1)");
  DM->ExecSQL("INSERT INTO KSTABLES VALUES('PATVIEW', 'Identifiers', 3)");
  if (HasProcedures()) DM->ExecSQL("INSERT INTO KSTABLES VALUES('GET_AGE', 'Age from two parts', 4)");
  TDBRelationList& list = Host().GetDBRelationList();

  TVexaDBRelation& patients = Find(list, "PATIENTS");
  // TableName takes the spelling of the KSTABLES row, while GetRelationName keeps the catalogue's.
  // On PostgreSQL the two are PATIENTS and patients.
  EXPECT_EQ("PATIENTS", patients.TableName);
  EXPECT_EQ(Unquoted("PATIENTS"), patients.GetRelationName());
  EXPECT_EQ(2, patients.CategoryID);
  EXPECT_EQ("Patient register", patients.GetDescription());
  // A description row alone does not make a relation; the catalogue decides what is listed.
  EXPECT_EQ(nullptr, list.FindByName("GONE"));
  TVexaDBRelation& view = Find(list, "PATVIEW");
  EXPECT_EQ(rtView, view.RelationType);
  EXPECT_EQ(3, view.CategoryID);
  if (HasProcedures()) {
    EXPECT_EQ(rtStoredProc, Find(list, "GET_AGE").RelationType);
    EXPECT_EQ(4, Find(list, "GET_AGE").CategoryID);
  }
  TVexaDBRelation& notes = Find(list, "Pat Notes");
  EXPECT_EQ(0, notes.CategoryID);
  EXPECT_EQ("", notes.GetDescription());

  // Each catalogue entry is taken once: a refresh lists every relation once
  // (PostgreSQL lists the tables of every schema, other runs' included).
  const int count = list.GetCount();
  list.Refresh();
  if (!Postgres()) {
    EXPECT_EQ(count, list.GetCount());
  }
  EXPECT_EQ(2, Find(list, "PATIENTS").CategoryID);
}

TEST_F(DataDictionaryTest, FieldsAreDescribedWithoutReadingRowsAndQuotedNames) {
  // Rows are keyed by the relation's table name: the catalogue's spelling without a KSTABLES row.
  DM->ExecSQL("INSERT INTO KSFIELDS VALUES('" + Unquoted("PATIENTS") + "', 'SURNAME', 'Family name')");
  TDBRelationList& list = Host().GetDBRelationList();
  TVexaDBRelation& patients = Find(list, "PATIENTS");
  // Field names are listed in upper case on every engine, so the KSFIELDS key SURNAME matches even
  // where the catalogue holds surname. Only the table name depends on the engine.
  EXPECT_EQ((std::vector<std::string>{"0 ID  out", "1 SURNAME Family name out"}), Rows(patients));
  TClientDataSet& fields = patients.GetFieldList();
  fields.First();
  fields.Next();
  // A result of 0 means that the type text begins with CHAR(30), although the column was declared
  // VARCHAR(30).
  EXPECT_EQ(0u, VarToStr(fields.FieldByName("FieldType")).find("CHAR(30)"))
      << VarToStr(fields.FieldByName("FieldType"));
  EXPECT_EQ((std::vector<std::string>{Unquoted("PATIENTS") + ".ID", Unquoted("PATIENTS") + ".SURNAME"}),
            patients.GetFieldNames());

  // Quoted field names are put in upper case too: Note Text is listed as NOTE TEXT.
  EXPECT_EQ((std::vector<std::string>{"0 ID  out", "1 NOTE TEXT  out"}), Rows(Find(list, "Pat Notes")));
  EXPECT_EQ((std::vector<std::string>{"0 SELECT  out"}), Rows(Find(list, "ORDER")));
  EXPECT_EQ((std::vector<std::string>{"0 ID  out"}), Rows(Find(list, "PATVIEW")));
  EXPECT_TRUE(Sink->Entries.empty());

  // Viewing the data reads the rows.
  TDataSet& data = static_cast<TVexaTable&>(patients).GetDataSet();
  ASSERT_FALSE(data.Eof());
  EXPECT_EQ("Smith", VarToStr(data.FieldByName("SURNAME")));
}

TEST_F(DataDictionaryTest, StoredProcedureParametersMakeInputAndOutputRows) {
  if (!HasProcedures()) GTEST_SKIP() << "the engine keeps no stored procedures";
  DM->ExecSQL("INSERT INTO KSFIELDS VALUES('" + Unquoted("GET_AGE") + "', 'C', 'The sum')");
  TVexaDBRelation& procedure = Find(Host().GetDBRelationList(), "GET_AGE");
  // A procedure has no fields until PopulateFields has run, which Rows does on the next line.
  EXPECT_FALSE(procedure.CheckHasFields());
  // Outputs are numbered from 0 again after the inputs, so A and C both have ID 0 and an ID
  // identifies a row only together with its direction.
  EXPECT_EQ((std::vector<std::string>{"0 A  in", "1 B  in", "0 C The sum out"}), Rows(procedure));
  EXPECT_TRUE(procedure.CheckHasFields());
  EXPECT_EQ(3, static_cast<TVexaStoredProc&>(procedure).GetParamCount());
}

TEST_F(DataDictionaryTest, SavingWritesDescriptionsAndEmptyOnesAsNull) {
  TDBRelationList& list = Host().GetDBRelationList();
  TVexaDBRelation& notes = Find(list, "Pat Notes");
  // Never populated: nothing is written.
  notes.SaveToDB();
  EXPECT_EQ(0, DM->GetIntegerFromSQL("select count(*) from KSTABLES"));

  notes.PopulateFields();
  notes.SetDescription("");
  notes.CategoryID = 5;
  TClientDataSet& fields = notes.GetFieldList();
  fields.First();
  fields.SetFieldValue("Description", Variant(std::string("Row number")));
  notes.SaveToDB();
  EXPECT_TRUE(Sink->Entries.empty());
  // The row is written even with a null description, since it also carries the category.
  EXPECT_EQ(1, DM->GetIntegerFromSQL("select count(*) from KSTABLES where TABLENAME = 'Pat Notes' and "
                                     "TABDESCRIPTION is null and CATEGORYID = 5"));
  EXPECT_EQ(1, DM->GetIntegerFromSQL("select count(*) from KSFIELDS where RELATION_NAME = 'Pat Notes' and "
                                     "FIELD_NAME = 'ID' and REL_DESCRIPTION = 'Row number'"));
  // A field without a description gets a row as well, so this table of two fields makes two
  // KSFIELDS rows.
  EXPECT_EQ(1, DM->GetIntegerFromSQL("select count(*) from KSFIELDS where RELATION_NAME = 'Pat Notes' and "
                                     "FIELD_NAME = 'NOTE TEXT' and REL_DESCRIPTION is null"));
  // Saving again replaces the rows.
  notes.SetDescription("Free text");
  notes.SaveToDB();
  EXPECT_EQ("Free text", VarToStr(DM->ProgramDatabase().HostGetValueFromSQL(
                             "select TABDESCRIPTION from KSTABLES where TABLENAME = 'Pat Notes'")));
  // Two fields saved twice leave 2 rows, not 4.
  EXPECT_EQ(2, DM->GetIntegerFromSQL("select count(*) from KSFIELDS"));
}

TEST_F(DataDictionaryTest, FailedSavesReportTheirCodes) {
  TVexaDBRelation& patients = Find(Host().GetDBRelationList(), "PATIENTS");
  // Populated before the tables are dropped, because SaveToDB writes nothing for a relation that
  // was never populated.
  patients.PopulateFields();
  DM->ExecSQL("DROP TABLE KSTABLES");
  DM->ExecSQL("DROP TABLE KSFIELDS");
  patients.SaveToDB();
  // The first failure does not stop the second write. KSFIELDS is reported once, although PATIENTS
  // has two fields.
  ASSERT_EQ(2u, Sink->Entries.size());
  EXPECT_EQ(ecTableDescriptionWrite, Sink->Entries[0].Code);
  EXPECT_EQ(ecFieldDescriptionWrite, Sink->Entries[1].Code);
  EXPECT_NE(std::string::npos, Sink->Entries[0].Message.find("KSTABLES")) << Sink->Entries[0].Message;
}

TEST_F(DataDictionaryTest, DescriptionWithoutARowIsReadOnceUntilRefresh) {
  TVexaDBRelation& notes = Find(Host().GetDBRelationList(), "Pat Notes");
  EXPECT_EQ("", notes.GetDescription());
  DM->ExecSQL("INSERT INTO KSTABLES VALUES('Pat Notes', 'Written elsewhere', 7)");
  EXPECT_EQ("", notes.GetDescription());
  // Refreshing the single relation is enough; the list need not be read again.
  notes.Refresh();
  EXPECT_EQ("Written elsewhere", notes.GetDescription());
  EXPECT_EQ(7, notes.CategoryID);
}

TEST_F(DataDictionaryTest, RefreshKeepsRelationsHeldElsewhereAlive) {
  DM->ExecSQL("INSERT INTO KSFIELDS VALUES('" + Unquoted("PATIENTS") + "', 'ID', 'Number')");
  TDBRelationList& list = Host().GetDBRelationList();
  TVexaDBRelation* held = &Find(list, "PATIENTS");
  // Both plain pointers are used after the refresh, so the objects have to outlive their place in
  // the list.
  TVexaDBRelation* dropped = &Find(list, "ORDER");
  EXPECT_EQ((std::vector<std::string>{"0 ID Number out", "1 SURNAME  out"}), Rows(*held));
  ASSERT_TRUE(Host().HostExecSQL("CREATE TABLE ADDED_LATER (ID INTEGER)"));
  ASSERT_TRUE(Host().HostExecSQL("DROP TABLE \"ORDER\""));
  if (Host().Interface == dbiInterBase) Host().HostCommitTransaction();
  // No condition is needed: the table holds just the row inserted above.
  DM->ExecSQL("UPDATE KSFIELDS SET REL_DESCRIPTION = 'Patient number'");
  DM->RefreshDataDictionaries();
  EXPECT_TRUE(Sink->Entries.empty());
  EXPECT_NE(nullptr, list.FindByName("ADDED_LATER"));
  // A relation still in the catalogue keeps its object, read afresh.
  EXPECT_EQ(held, list.FindByName("PATIENTS"));
  EXPECT_EQ((std::vector<std::string>{"0 ID Patient number out", "1 SURNAME  out"}), Rows(*held));
  // One that is gone leaves the list but stays usable by whoever held it.
  if (!Postgres()) {
    // Not checked on PostgreSQL, where another schema may still have a table of this name.
    EXPECT_EQ(nullptr, list.FindByName("ORDER"));
  }
  EXPECT_EQ("ORDER", dropped->TableName);
  EXPECT_EQ("ORDER", dropped->GetRelationName());
}

TEST_F(DataDictionaryTest, SortsByNameAndByCategory) {
  DM->ExecSQL("INSERT INTO KSTABLECATEGORIES VALUES(1, 'Zeta', 0)");
  DM->ExecSQL("INSERT INTO KSTABLECATEGORIES VALUES(2, 'Alpha', 0)");
  // PATIENTS has the lower category number and the earlier name, but Zeta sorts after Alpha. Only
  // an order by category name puts it behind PATVIEW.
  DM->ExecSQL("INSERT INTO KSTABLES VALUES('PATIENTS', NULL, 1)");
  DM->ExecSQL("INSERT INTO KSTABLES VALUES('PATVIEW', NULL, 2)");
  TDBRelationList& list = Host().GetDBRelationList();
  list.SortByName();
  // Equal neighbours are allowed, as a name can occur in more than one PostgreSQL schema.
  for (int i = 1; i < list.GetCount(); ++i)
    EXPECT_LE(CompareText(list.GetItem(i - 1)->TableName, list.GetItem(i)->TableName), 0);
  list.SortByCategory();
  // No category (empty name) first, then Alpha, then Zeta.
  EXPECT_EQ("PATIENTS", list.GetItem(list.GetCount() - 1)->TableName);
  EXPECT_EQ("PATVIEW", list.GetItem(list.GetCount() - 2)->TableName);
  EXPECT_EQ("Alpha", list.GetItem(list.GetCount() - 2)->GetCategoryName());
  EXPECT_EQ("", Find(list, "Pat Notes").GetCategoryName());
  // The first of that name in the sorted list (PostgreSQL lists other runs' tables as well).
  EXPECT_EQ(CompareText("PATIENTS", list.FindByName("patients")->TableName), 0);
}
