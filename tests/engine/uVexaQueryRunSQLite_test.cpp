// Query runs on an SQLite (BDE alias) host.

#include "tests/engine/QueryRunCases.h"

const TTestEngine RunHostEngine = TTestEngine::SQLite;

#include "engine/outputs/uOutputGrid.h"
#include "engine/uPreprocessor.h"
#include "foundation/ksSafeSave.h"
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

// The result file is written while the run's output files are, from the
// same held rows. It is the file the run's thread writes alone, byte for
// byte. A failure of either side fails the run with its own message; the
// result file then stays as the last complete run left it, and no side
// leaves a temporary file behind.
TEST_F(QueryRunTest, TheResultFileWrittenBesideTheOutputsIsWholeOrNotAtAll) {
  // Enough rows that the result file is still being written when the
  // output's failure comes.
  ASSERT_TRUE(Host().HostExecSQL("CREATE TABLE MANY (ID INTEGER, NAME VARCHAR(20), SEEN DATE)"));
  ASSERT_TRUE(
      Host().HostExecSQL("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < "
                         "20000) INSERT INTO MANY SELECT I, 'Name <' || I || '>', '2024-01-05' FROM N"));
  TStatement& rows = Add("SELECT ID, NAME, SEEN FROM MANY ORDER BY ID");
  auto& grid = static_cast<TQueryOutputGrid&>(*Query->GetOutputs().AddNew(otOutputGrid));
  grid.ExportToExcel = gekCSV;
  TOutputObject& object = grid.OutputObjects.AddObject(odtDataSet, 1, 1, &rows);
  object.FieldList.AddFieldNames({"ID", "NAME"});
  const std::string csvPath = grid.GetCSVFilePath();
  auto noTemporaryFiles = [this] {
    for (const auto& entry : std::filesystem::directory_iterator(Params->DefaultOutputPath))
      EXPECT_FALSE(IsSafeSaveTempName(entry.path().filename().string())) << entry.path();
  };

  ASSERT_TRUE(Query->Run(true)) << (Sink->Entries.empty() ? "" : Sink->Entries[0].Message);
  const std::string previous = ReadFileBytes(Query->GetResultFilePath());
  const std::string csv = ReadFileBytes(csvPath);
  EXPECT_NE(std::string::npos, previous.find("Data=\"Name &lt;20000&gt;\"")) << previous.substr(0, 2000);
  EXPECT_NE(std::string::npos, csv.find("\r\n20000,\"Name <20000>\"\r\n")) << csv.substr(csv.size() - 200);
  // The same file as the run's thread writes from the statements' own rows.
  Query->WriteResultFile();
  EXPECT_TRUE(previous == ReadFileBytes(Query->GetResultFilePath())) << "the result file differs";
  noTemporaryFiles();

  struct TCase {
    const char* Name;
    std::function<void()> Break;
    const char* Message;
  };
  const TCase cases[] = {
      // A date no text can stand for, in a field the output does not show.
      {"the result file fails",
       [this] { ASSERT_TRUE(Host().HostExecSQL("UPDATE MANY SET SEEN = 1e20 WHERE ID = 15000")); },
       "Error exporting data\r\n"},
      // The output's cell function sums a range that holds itself.
      {"the output fails",
       [this, &grid] {
         ASSERT_TRUE(Host().HostExecSQL("UPDATE MANY SET SEEN = '2024-01-05' WHERE ID = 15000"));
         auto& self = static_cast<TOutputCellFunc&>(grid.OutputObjects.AddObject(odtFunction, 2, 4, nullptr));
         self.RangeLeft = self.RangeTop = 1;
         self.RangeRight = self.RangeBottom = 5;
       },
       "Error saving file as CSV\r\n"},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Name);
    entry.Break();
    Sink->Entries.clear();
    FNow = TDateTime(FNow.Val + 1);
    EXPECT_FALSE(Query->Run(true));
    ASSERT_EQ(1u, Sink->Entries.size());
    EXPECT_EQ(0u, Sink->Entries[0].Message.find(entry.Message)) << Sink->Entries[0].Message;
    EXPECT_TRUE(previous == ReadFileBytes(Query->GetResultFilePath())) << "the previous result file changed";
    EXPECT_TRUE(csv == ReadFileBytes(csvPath)) << "the output file changed";
    noTemporaryFiles();
  }

  // A Stop while both are written stops the run: no failure is told, and
  // the result file and the run date stay those of the last complete run.
  grid.OutputObjects.Clear();
  grid.OutputObjects.AddObject(odtDataSet, 1, 1, &rows).FieldList.AddFieldNames({"ID", "NAME"});
  const TDateTime runDate = Query->RunDate;
  bool writing = false;
  Query->OnWriteResultFile = [&writing](TVexaQuery&) { writing = true; };
  SetProcessMessagesHook([this, &writing] {
    if (writing) Query->Cancel();
  });
  Sink->Entries.clear();
  FNow = TDateTime(FNow.Val + 1);
  EXPECT_FALSE(Query->Run(true));
  EXPECT_TRUE(writing);
  EXPECT_TRUE(Sink->Entries.empty());
  EXPECT_EQ(runDate.Val, Query->RunDate.Val);
  EXPECT_TRUE(previous == ReadFileBytes(Query->GetResultFilePath())) << "the previous result file changed";
  noTemporaryFiles();
}
