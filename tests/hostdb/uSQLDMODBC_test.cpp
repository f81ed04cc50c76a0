// The data module on a program database reached through ODBC (SQLite's
// driver), where the file store lives.

#include <filesystem>

#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/ProgramDatabaseCases.h"
#include "tests/support/TestHosts.h"

// Connects a program database kept in an SQLite file in the test's own folder and reached through
// ODBC, then creates its tables one statement at a time. The test below needs KSINPUTFILES and
// KSOUTPUTFILES to exist, since it puts text and binary files through the module's file store and
// compares what comes back. Each file is keyed by its name alone.
void ConnectProgramDatabase(THostDataBase& database, const TTempDir& folder) {
  ConnectTestHost(database, TTestEngine::ODBCSQLite,
                  NewTestHostDatabase(TTestEngine::ODBCSQLite, folder.File("program.db")));
  for (
      const char* ddl :
      {"CREATE TABLE KSINPUTFILES (FILENAME VARCHAR(255) NOT NULL PRIMARY KEY, FILECONTENT TEXT, SAVEDATE "
       "TIMESTAMP)",
       "CREATE TABLE KSOUTPUTFILES (FILENAME VARCHAR(255) NOT NULL PRIMARY KEY, FILECONTENT BLOB, SAVEDATE "
       "TIMESTAMP)",
       "CREATE TABLE PARAMS (SECTIONNAME VARCHAR(100) NOT NULL, VALUENAME VARCHAR(100) NOT NULL, VALUE "
       "VARCHAR(4000), PRIMARY KEY (SECTIONNAME, VALUENAME))",
       "CREATE TABLE KSSQLHELP (SQLHELPID INTEGER PRIMARY KEY, HELPNAME VARCHAR(255), CATEGORY VARCHAR(100))",
       "CREATE TABLE KSTABLES (TABLENAME VARCHAR(255) NOT NULL PRIMARY KEY, TABDESCRIPTION VARCHAR(2000), "
       "CATEGORYID INTEGER)",
       "CREATE TABLE KSSQLCATEGORIES (CATEGORYID INTEGER PRIMARY KEY, PARENTCATEGORYID INTEGER, CATEGORYNAME "
       "VARCHAR(100), IMAGEINDEX INTEGER)"})
    database.HostExecSQL(ddl);
}

TEST_F(ProgramDatabaseTest, FileStoreRoundTrips) {
  const std::string text = "<Query Name=\"A & B\">\r\n  caf\xc3\xa9 'quoted'\r\n</Query>";
  EXPECT_TRUE(DM->WriteInputFileText("report.kql", text));
  // The name is the primary key, so a second write has to replace the row: the count stays 1 and
  // the read returns the longer text with its final line break.
  EXPECT_TRUE(DM->WriteInputFileText("report.kql", text + "\r\n"));
  EXPECT_EQ(1, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KSINPUTFILES"));
  std::string read;
  DM->ReadInputFileText("report.kql", read);
  EXPECT_EQ(text + "\r\n", read);

  const std::string disk = Tmp.File("help.kqh");
  WriteFileBytes(disk, "<SQLHelp/>");
  EXPECT_TRUE(DM->WriteInputFileFromFile("help.kqh", disk));
  EXPECT_TRUE(DM->ReadInputFileToFile("help.kqh", Tmp.File("help copy.kqh")));
  EXPECT_EQ("<SQLHelp/>", ReadFileBytes(Tmp.File("help copy.kqh")));
  // A name without a row gives false and must not leave an empty target file behind.
  EXPECT_FALSE(DM->ReadInputFileToFile("missing.kqh", Tmp.File("missing copy.kqh")));
  EXPECT_FALSE(std::filesystem::exists(Tmp.File("missing copy.kqh")));

  std::string bytes;
  // All 256 byte values, then doubled to 512 bytes: zero bytes and sequences that are not valid
  // UTF-8 must survive the BLOB column, which a conversion to text or a stop at the first zero
  // would spoil.
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  bytes += bytes;
  WriteFileBytes(Tmp.File("book.xlsx"), bytes);
  EXPECT_TRUE(DM->WriteOutputFileFromFile("book.xlsx", Tmp.File("book.xlsx")));
  EXPECT_TRUE(DM->ReadOutputFileToFile("book.xlsx", Tmp.File("book copy.xlsx")));
  EXPECT_EQ(bytes, ReadFileBytes(Tmp.File("book copy.xlsx")));
}
