// Catalogue rows, query lists and locks on a program database reached
// through ODBC (SQLite's driver), with two processes racing for one lock.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/db/ksSQLiteDriver.h"
#include "tests/engine/QueryStoreCases.h"
#include "tests/support/TestHosts.h"

void ConnectQueryStore(THostDataBase& database, const TTempDir& folder) {
  ConnectTestHost(database, TTestEngine::ODBCSQLite,
                  NewTestHostDatabase(TTestEngine::ODBCSQLite, folder.File("program.db")));
  for (const char* ddl :
       {"CREATE TABLE KSSQLFILES (SQLID INTEGER PRIMARY KEY AUTOINCREMENT, SQLNAME VARCHAR(255) UNIQUE, GUID "
        "VARCHAR(38), QUERYPUBLISHED CHAR(1), CATEGORYID INTEGER, RUNDATE TIMESTAMP, RUNTIME VARCHAR(10), "
        "QUERYVERSION NUMERIC(9, 2), EDITDATE TIMESTAMP, ISTEMPLATE CHAR(1))",
        "CREATE TABLE KSSQLLOCKS (SQLID INTEGER NOT NULL PRIMARY KEY, USERID INTEGER, LOCKDATE DATE, "
        "LOCKTIME "
        "VARCHAR(10))",
        "CREATE TABLE KSINPUTFILES (FILENAME VARCHAR(255) NOT NULL PRIMARY KEY, FILECONTENT TEXT, SAVEDATE "
        "TIMESTAMP)",
        "CREATE TABLE KSOUTPUTFILES (FILENAME VARCHAR(255) NOT NULL PRIMARY KEY, FILECONTENT BLOB, SAVEDATE "
        "TIMESTAMP)"})
    database.HostExecSQL(ddl);
}

TBrokenRows UnreadableQueryRows(int sqlID) {
  // The absolute value of the smallest integer overflows, which fails the read.
  return {"ALTER TABLE KSSQLFILES ADD COLUMN UNREADABLE INTEGER GENERATED ALWAYS AS (CASE WHEN SQLID > " +
              std::to_string(sqlID) + " THEN abs(-9223372036854775807 - 1) ELSE 0 END) VIRTUAL",
          "ALTER TABLE KSSQLFILES DROP COLUMN UNREADABLE"};
}

// The file store lives on ODBC program databases.
TEST_F(QueryStoreTest, DatastoreHoldsTheQueryFile) {
  Params->StoreFilesInDB = true;
  auto query = NewQuery("Stored");
  query->SetDescription("A & B");
  ASSERT_TRUE(query->Save());
  EXPECT_FALSE(std::filesystem::exists(Params->SQLScriptPath + "/Stored.kql"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSINPUTFILES WHERE FILENAME = 'Stored.kql'"));
  TVexaQuery header;
  header.SetSQLName("Stored");
  ASSERT_TRUE(header.Load(false));
  EXPECT_EQ("A & B", header.GetDescription());
  EXPECT_EQ(Params->SQLScriptPath + "/Stored.kql", header.ExportFile());
  EXPECT_TRUE(std::filesystem::exists(Params->SQLScriptPath + "/Stored.kql"));

  // Queries whose definition is gone leave the list and the catalogue.
  auto gone = NewQuery("Gone");
  ASSERT_TRUE(gone->Save());
  DeleteStoredInputFile("Gone.kql");
  TVexaQueryList list;
  list.LoadFromDB();
  ASSERT_EQ(2, list.GetCount());
  EXPECT_TRUE(list.RemoveMissing());
  ASSERT_EQ(1, list.GetCount());
  EXPECT_EQ("Stored", list.GetItem(0)->GetSQLName());
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'Gone'"));

  query->Delete();
  EXPECT_TRUE(query->Deleted);
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSINPUTFILES"));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLFILES"));
}

// With the files kept in the program database, a store that cannot be read
// is an error and deletes nothing.
TEST_F(QueryStoreTest, OrphanedQueriesStayWhileTheFileStoreCannotBeRead) {
  Params->StoreFilesInDB = true;
  auto query = NewQuery("Stored");
  ASSERT_TRUE(query->Save());
  DM->ExecSQL("ALTER TABLE KSINPUTFILES RENAME TO KSINPUTFILES_AWAY");
  try {
    DM->DeleteOrphanedQueries();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(0u, std::string(e.what()).find("The query files kept in the program database cannot be read ("))
        << e.what();
  }
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLFILES"));
  DM->ExecSQL("ALTER TABLE KSINPUTFILES_AWAY RENAME TO KSINPUTFILES");
  EXPECT_FALSE(DM->DeleteOrphanedQueries());
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLFILES"));
}

TEST_F(QueryStoreTest, StoredOutputFilesAreCopiedOnlyWhenNewer) {
  Params->StoreFilesInDB = true;
  auto query = NewQuery("Book");
  query->GUID = "{77777777-7777-7777-7777-777777777777}";
  const std::string result = query->GetResultFilePath();
  EXPECT_EQ("", query->FetchResultFile());
  EXPECT_EQ(NoDate.Val, query->GetResultFileDate().Val);

  WriteFileBytes(Tmp.File("stored.kqd"), "stored result");
  ASSERT_TRUE(DM->WriteOutputFileFromFile(query->GetResultFileName(), Tmp.File("stored.kqd")));
  // The file store leaves SAVEDATE to its caller.
  const std::string setDate = "UPDATE KSOUTPUTFILES SET SAVEDATE = '2024-03-01 09:05:00' WHERE FILENAME = '" +
                              query->GetResultFileName() + "'";
  DM->ExecSQL(setDate);
  // The local copy is missing.
  EXPECT_EQ(result, query->FetchResultFile());
  EXPECT_EQ("stored result", ReadFileBytes(result));
  EXPECT_EQ(Now().Val, query->GetResultFileDate().Val);

  // A local copy newer than the stored one is used as it is.
  WriteFileBytes(result, "local result");
  ASSERT_TRUE(DM->WriteOutputFileFromFile(query->GetResultFileName(), Tmp.File("stored.kqd")));
  DM->ExecSQL("UPDATE KSOUTPUTFILES SET SAVEDATE = '2000-01-01 00:00:00'");
  EXPECT_EQ(result, query->FetchResultFile());
  EXPECT_EQ("local result", ReadFileBytes(result));
}

// Each process has its own connection to the program database; whichever
// inserts second is refused by the table's key and told who holds the lock.
TEST_F(QueryStoreTest, TwoProcessesRacingForOneLockGetExactlyOne) {
  for (int round = 1; round <= 5; ++round) {
    const int sqlID = 100 + round;
    DM->ProgramDatabase().Disconnect();
    pid_t children[2];
    for (pid_t& child : children) {
      child = fork();
      ASSERT_NE(-1, child);
      if (child == 0) {
        int code = 2;
        try {
          DM->ProgramDatabase().Connect("", "");
          TSQLLock lock(nullptr);
          code = lock.Lock(sqlID) ? 0 : 2;
        } catch (const std::exception& e) {
          code = std::string(e.what()).rfind("Query locked by User :Mr Bob Jones\r\n Since :09:05", 0) == 0
                     ? 1
                     : 3;
        }
        _exit(code);
      }
    }
    std::vector<int> codes;
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ((std::vector<int>{0, 1}), codes) << "round " << round;
    DM->ProgramDatabase().Connect("", "");
    EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLLOCKS WHERE SQLID = " + IntToStr(sqlID)));
  }
}
