/*
 * Runs blob, transaction and table look-up cases against a live ODBC host of the engine that the
 * test parameter names. The cases are parameterised, so they run for the engines an including
 * program instantiates. Blob cases first create KSFILES with the column type that suits the
 * engine. Results are checked through return values, through data read back, and through the list
 * of reported errors, which must stay empty where a case expects no error.
 */
#pragma once
// ADO hosts (ODBC): blobs, transactions sent as SQL, and table look-ups.

#include <filesystem>

#include "hostdb/uADOFuncs.h"
#include "tests/hostdb/HostDBCases.h"

class ADOHost : public HostDBTest {
protected:
  TDBConnection& Db() { return Host.GetConnection(); }
  // An ASSERT in a helper leaves just the helper, so after a failed creation the calling test goes
  // on and its own checks fail as well.
  void MakeFiles() {
    ASSERT_TRUE(Host.HostMakeTable("KSFILES", "NAME VARCHAR(40), CONTENT " + std::string(BlobType())));
  }
  // The engines have no common name for a binary column. Any engine other than the two named gets
  // BLOB, so a new one that lacks that type needs a branch here.
  const char* BlobType() const {
    return GetParam() == TTestEngine::ODBCPostgres    ? "BYTEA"
           : GetParam() == TTestEngine::ODBCSQLServer ? "VARBINARY(MAX)"
                                                      : "BLOB";
  }
  TTempDir Files;
};

// Writing the same key twice must insert and then update, leaving one row. The apostrophe in the
// name would end a SQL literal early if it were not handled.
TEST_P(ADOHost, TextBlobsInsertThenUpdate) {
  MakeFiles();
  EXPECT_TRUE(Host.HostWriteTextBlob("KSFILES", "NAME", "O'Brien.kql", "CONTENT", "first"));
  EXPECT_TRUE(Host.HostWriteTextBlob("KSFILES", "NAME", "O'Brien.kql", "CONTENT", "second"));
  EXPECT_EQ(1, Host.HostGetIntegerFromSQL("select count(*) from KSFILES"));
  std::string text;
  Host.HostReadTextBlob("KSFILES", "NAME", "O'Brien.kql", "CONTENT", text);
  EXPECT_EQ("second", text);
  // No row matches, and the text left over from the previous read must be replaced by an empty
  // string, with no error reported.
  Host.HostReadTextBlob("KSFILES", "NAME", "none.kql", "CONTENT", text);
  EXPECT_EQ("", text);

  const std::string file = Files.File("out.kql");
  EXPECT_TRUE(Host.HostReadTextBlobToFile("KSFILES", "NAME", "O'Brien.kql", "CONTENT", file));
  EXPECT_EQ("second", ReadFileBytes(file));
  EXPECT_TRUE(Reported.empty());
}

TEST_P(ADOHost, BinaryBlobsFromAndToFiles) {
  MakeFiles();
  // The length is given because the data starts with a zero byte, where a plain C string would
  // end. The CR LF pair and 0xFF would show up any text conversion on the way.
  const std::string bytes("\x00\x01\xff\r\n\x7f", 6);
  WriteFileBytes(Files.File("in.bin"), bytes);
  EXPECT_TRUE(Host.HostWriteBinaryBlobFromFile("KSFILES", "NAME", "a.zip", "CONTENT", Files.File("in.bin")));
  EXPECT_TRUE(Host.HostReadBinaryBlobToFile("KSFILES", "NAME", "a.zip", "CONTENT", Files.File("out.bin")));
  EXPECT_EQ(bytes, ReadFileBytes(Files.File("out.bin")));
  // A missing row must give false and leave no empty output file behind.
  EXPECT_FALSE(Host.HostReadBinaryBlobToFile("KSFILES", "NAME", "b.zip", "CONTENT", Files.File("none.bin")));
  EXPECT_FALSE(std::filesystem::exists(Files.File("none.bin")));

  WriteFileBytes(Files.File("in.txt"), "text from a file");
  EXPECT_TRUE(Host.HostWriteTextBlobFromFile("KSFILES", "NAME", "b.kqh", "CONTENT", Files.File("in.txt")));
  std::string text;
  Host.HostReadTextBlob("KSFILES", "NAME", "b.kqh", "CONTENT", text);
  EXPECT_EQ("text from a file", text);
  const std::string message = FailureOf(
      [&] { Host.HostWriteTextBlobFromFile("KSFILES", "NAME", "c", "CONTENT", Files.File("no.txt")); });
  EXPECT_EQ(0u, message.find("Error writing text blob\r\n")) << message;
}

// A failed write returns false and reports once, with code 47. Just the start of the message is
// compared, because the rest depends on the database.
TEST_P(ADOHost, WriteTextBlobFailureIsReported) {
  EXPECT_FALSE(Host.HostWriteTextBlob("NOSUCHTABLE", "NAME", "a", "CONTENT", "x"));
  ASSERT_EQ(1u, Reported.size());
  EXPECT_EQ(47, Reported[0].second);
  EXPECT_EQ(0u, Reported[0].first.find("HostWriteTextBlob Error\r\nError writing text blob\r\n"));
}

TEST_P(ADOHost, Transactions) {
  // Created before the transaction begins, so that the rollback undoes the row and not the table.
  ASSERT_TRUE(Host.HostMakeTable("KSTT1", "ID INTEGER"));
  ASSERT_TRUE(Host.HostBeginTransaction());
  EXPECT_TRUE(Host.InTransaction);
  ASSERT_TRUE(Host.HostExecSQL("insert into KSTT1 values (1)"));
  ASSERT_TRUE(Host.HostRollbackTransaction());
  EXPECT_FALSE(Host.InTransaction);
  EXPECT_EQ(0, Host.HostGetIntegerFromSQL("select count(*) from KSTT1"));
  ASSERT_TRUE(Host.HostBeginTransaction());
  ASSERT_TRUE(Host.HostExecSQL("insert into KSTT1 values (2)"));
  ASSERT_TRUE(Host.HostCommitTransaction());
  // One row, not two: the committed 2 is there and the rolled-back 1 stayed away.
  EXPECT_EQ(1, Host.HostGetIntegerFromSQL("select count(*) from KSTT1"));
  EXPECT_TRUE(Reported.empty());
}

TEST_P(ADOHost, TableLookUpsIgnoreBrackets) {
  ASSERT_TRUE(Host.HostMakeTable("KSTT2", "ID INTEGER"));
  EXPECT_TRUE(ADOTableExists("[KSTT2]", Db()));
  EXPECT_FALSE(ADOTableExists("[KSTT404]", Db()));
  // Dropping a table that does not exist counts as success.
  EXPECT_TRUE(ADODropTable("KSTT404", Db()));
}
