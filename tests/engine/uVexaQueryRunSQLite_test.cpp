// Query runs on an SQLite (BDE alias) host.

#include "tests/engine/QueryRunCases.h"

const TTestEngine RunHostEngine = TTestEngine::SQLite;

#include "engine/uPreprocessor.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLUsers.h"

// However the DROP is spaced or commented, a user without the right to alter
// metadata cannot run it, and the table stays; with the right it runs. The
// comment naming another kind of statement is what makes the text one the
// run executes.
TEST_F(QueryRunTest, ADropNeedsTheRightToAlterMetadataHoweverItIsWritten) {
  const char* variants[] = {
      "DROP\tTABLE KEEPME /* INSERT */",
      "DROP\fTABLE KEEPME /* INSERT */",
      "DROP\r\nTABLE KEEPME /* DELETE */",
      "\t\r\n DROP\r\n\tTABLE KEEPME /* INSERT */",
      "DROP\nTABLE KEEPME\n-- INSERT ",
      "DROP /**/TABLE KEEPME /* UPDATE */",
      "/* INSERT */ DROP/* x */ TABLE\f/* y */KEEPME",
  };
  TPermission& right = CurrentUser(*Params).Permissions->AddNew();
  right.ObjectID = permAlterMetadata;
  auto tableExists = [this] { return HostCount("SELECT COUNT(*) FROM sqlite_master WHERE name = 'KEEPME'"); };
  for (const char* sql : variants) {
    for (const int flag : {0, 1}) {
      right.Flag = flag;
      ASSERT_TRUE(Host().HostExecSQL("CREATE TABLE IF NOT EXISTS KEEPME (A INTEGER)"));
      Query = std::make_unique<TVexaQuery>();
      Query->SetSQLName("Run check");
      Query->NewGUID();
      Add(sql);
      const std::string message = RunError();
      if (flag == 0) {
        EXPECT_NE(std::string::npos, message.find("You do not have permission to alter metadata"))
            << sql << "\n"
            << message;
        EXPECT_EQ(1, tableExists()) << sql;
      } else {
        EXPECT_EQ("", message) << sql;
        EXPECT_EQ(0, tableExists()) << sql;
      }
    }
  }
}

// SQLite keeps any number in a DATE column; one outside the calendar fails the
// run with a message naming the field, and the result file stays as it was.
TEST_F(QueryRunTest, AHostDateOutsideTheCalendarFailsTheRunNamingTheField) {
  const char* values[] = {"1e20", "-1e9", "-1e20"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(
        Host().HostExecSQL(std::string("UPDATE PATIENT SET CREATEDATE = ") + value + " WHERE ID = 2"));
    Query->GetStatements().Clear();
    Add("SELECT ID, CREATEDATE FROM PATIENT ORDER BY ID");
    Query->CreateExportFile = true;
    Sink->Entries.clear();
    EXPECT_FALSE(Query->Run(true));
    ASSERT_EQ(1u, Sink->Entries.size());
    const std::string message = Sink->Entries[0].Message;
    EXPECT_EQ(38, Sink->Entries[0].Code);
    EXPECT_EQ(0u, message.find("Error exporting data\r\n")) << message;
    EXPECT_NE(std::string::npos,
              message.find("Invalid value in field CREATEDATE: Invalid argument to date decode"))
        << message;
    EXPECT_FALSE(ResultFileExists());
  }
}
