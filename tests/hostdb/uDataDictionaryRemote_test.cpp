// The data dictionary of a host reached through the remote data service,
// served in this process from an embedded Firebird database.

#include <memory>
#include <string>
#include <vector>

#include "foundation/ksIniFiles.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uRvnDataService.h"
#include "hostdb/uRvnLocalDataService.h"
#include "platform/db/ksClientDataSet.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/platform/DBTestEngines.h"
#include "tests/platform/FirebirdTestProcess.h"

// Serves a Firebird test database through the in-process remote data service and checks what the
// data dictionary reads from it. Set-up fills the database, names it in the service's ini file,
// and connects the host by that name. The test then fetches the relation list from the same host
// object. The service is shared by the whole process, so it is reset before the host connects and
// again on the way out.
class RemoteDictionaryTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    ASSERT_TRUE(ConnectProgramDBCopy(DM->ProgramDatabase(), Tmp));
    {
      // Held only for this block, so the connection that fills the database is gone before the
      // host connects to it.
      auto connection = Database.Connect();
      for (const char* ddl : {"CREATE TABLE PATIENTS (ID INTEGER NOT NULL, SURNAME VARCHAR(30))",
                              "CREATE TABLE \"Pat Notes\" (\"ID\" INTEGER, \"Note Text\" VARCHAR(40))",
                              "CREATE VIEW PATVIEW AS SELECT ID FROM PATIENTS",
                              "CREATE PROCEDURE GET_AGE (A INTEGER, B INTEGER) RETURNS (C INTEGER) AS BEGIN "
                              "C = A + B; SUSPEND; END"})
        connection->ExecSQL(ddl);
      for (int id = 1; id <= 25; ++id)
        connection->ExecSQL("INSERT INTO PATIENTS VALUES (" + std::to_string(id) + ", 'Name')");
    }
    SetRvnDataService(nullptr);
    TIniFile ini(ProgramDir() + "/" + RvnDataServerIniName);
    ini.WriteString(RvnDataServerSection, "Practice",
                    "Provider=Firebird;Data Source=" + Database.Params().Database + ";User ID=SYSDBA");
    THostDataBase& host = HostDB(*Params);
    host.Interface = dbiRemote;
    host.IntDBType = 1;
    // Must match the key written to the ini above; that entry leads the service to the Firebird
    // file.
    host.DataName = "Practice";
    host.RemoteURL = "inproc";
    ASSERT_TRUE(host.Connect("", ""));
  }
  void TearDown() override {
    SetRvnDataService(nullptr);
    DataModuleTest::TearDown();
  }

  TTestDatabase Database{TTestEngine::Firebird};
};

TEST_F(RemoteDictionaryTest, CatalogueFieldsAndAtMostTwentyRows) {
  // Goes in before the list is fetched, as the description and category expected below come from
  // this row.
  DM->ExecSQL("INSERT INTO KSTABLES VALUES('PATIENTS', 'Patient register', 2)");
  TDBRelationList& list = HostDB(*Params).GetDBRelationList();
  ASSERT_NE(nullptr, list.FindByName("PATIENTS"));
  ASSERT_NE(nullptr, list.FindByName("Pat Notes"));
  ASSERT_NE(nullptr, list.FindByName("PATVIEW"));
  ASSERT_NE(nullptr, list.FindByName("GET_AGE"));
  EXPECT_EQ(rtView, list.FindByName("PATVIEW")->RelationType);
  EXPECT_EQ(rtStoredProc, list.FindByName("GET_AGE")->RelationType);
  TVexaDBRelation& patients = *list.FindByName("PATIENTS");
  EXPECT_EQ(2, patients.CategoryID);
  EXPECT_EQ("Patient register", patients.GetDescription());

  // Field names carry their relation's name. The relation keeps its case but the column is put in
  // upper case: "Note Text" comes back as "Pat Notes.NOTE TEXT".
  EXPECT_EQ((std::vector<std::string>{"Pat Notes.ID", "Pat Notes.NOTE TEXT"}),
            list.FindByName("Pat Notes")->GetFieldNames());
  TDataSet& rows = patients.GetDataSet();
  int count = 0;
  for (; !rows.Eof(); rows.Next())
    ++count;
  // Set-up inserted 25 rows, so a count of 20 shows the limit cutting the set short.
  EXPECT_EQ(20, count);

  // The service gives a procedure's text but no parameter list.
  TVexaDBRelation& procedure = *list.FindByName("GET_AGE");
  procedure.PopulateFields();
  EXPECT_FALSE(procedure.CheckHasFields());
  EXPECT_FALSE(procedure.GetSourceText().empty());
  EXPECT_TRUE(Sink->Entries.empty());
}
