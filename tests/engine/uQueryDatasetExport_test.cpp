// Data exports of a statement's rows on an SQLite host: the value rules, whole
// files with prepended rows and a per-row prefix, the preview, the query
// file's element, failures that leave the previous file in place, and a file
// read back by Python's csv module.

#include "engine/outputs/uQueryDatasetExport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "engine/outputs/uQueryOutput.h"
#include "engine/uEngineStart.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFormatUtils.h"
#include "hostdb/uKsQuery.h"
#include "tests/hostdb/DataModuleTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Checks that exported rows reach the disk byte for byte as expected. The fixture fills a PATIENT
// table on an SQLite host and makes a query whose SQL name begins the output file names. A test
// adds statements, usually runs them, binds an export to one and compares the written file or the
// preview text. The export reads the rows its statement still holds, and opens the statement
// itself when there are none. Failures appear as entries in Sink, which the tests read after the
// call.
class DataExportTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    // Removal has to come before the assignment; after it, it would take out the engine hooks just
    // installed.
    Hooks.Remove();
    Hooks = InstallEngineHooks(*Params, *DM);
    // File paths are built from this folder, the query's SQL name and the output's name, as in
    // out/Feed_Rows.csv.
    Params->DefaultOutputPath = Tmp.File("out");
    fs::create_directories(Params->DefaultOutputPath);
    HostDB(*Params).SetDBStorageName("HOSTA");
    ASSERT_TRUE(ConnectSQLiteHost());
    ASSERT_TRUE(HostDB(*Params).HostExecSQL(
        "CREATE TABLE PATIENT (ID INTEGER, NAME VARCHAR(30), BORN DATE, SEEN TIMESTAMP, WEIGHT FLOAT)"));
    // The three rows carry the awkward values: embedded quotes, a comma inside a name, nulls in
    // several types, blanks around a name, and an ID large enough to need thousands separators.
    Exec("INSERT INTO PATIENT VALUES (1, 'Jo \"JJ\" Lee', '1970-03-01', '2024-01-05 09:05:00', 72.5)");
    Exec("INSERT INTO PATIENT VALUES (2, 'Ann, Smith', NULL, NULL, NULL)");
    Exec("INSERT INTO PATIENT VALUES (1234567, '  Bob  ', '2001-12-31', '2024-02-11 17:30:00', 80)");
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Feed");
    Query->NewGUID();
  }
  void TearDown() override {
    // The query goes while the base fixture's objects still stand; left to the member's destructor
    // it would outlive their tear-down.
    Query.reset();
    DataModuleTest::TearDown();
  }

  // A failed assertion returns only from this helper, so the calling test carries on; the SQL is
  // printed to show which call it was.
  void Exec(const std::string& sql) { ASSERT_TRUE(HostDB(*Params).HostExecSQL(sql)) << sql; }
  // The statement belongs to the query's list. Tests keep the returned reference across later
  // calls of Add.
  TStatement& Add(const std::string& sql) {
    TStatement& statement = Query->GetStatements().AddNew();
    statement.SetSQL(sql);
    return statement;
  }
  // Runs every statement, as a run does before it writes the outputs.
  void RunStatements() { ASSERT_TRUE(Query->RunToStatement(Query->GetStatements().GetCount() - 1)); }
  // The caller owns the export, but the export only points to the statement, which stays in
  // Query's list and must still exist when the export runs.
  std::unique_ptr<TQueryDatasetExport> NewExport(TStatement& statement, const std::string& name = "Rows") {
    auto output = std::make_unique<TQueryDatasetExport>(Query.get());
    output->SetOutputName(name);
    output->Statement = &statement;
    return output;
  }
  // Joins code and message, as in "25 Dataset export definition incomplete : No Statement
  // assigned", so that one comparison covers the number of reports, their order and their text.
  std::vector<std::string> Reports() const {
    std::vector<std::string> texts;
    for (const TRecordingErrorSink::TEntry& entry : Sink->Entries)
      texts.push_back(IntToStr(entry.Code) + " " + entry.Message);
    return texts;
  }

  std::unique_ptr<TVexaQuery> Query;
};

// Each value passes through the same steps: text or picture by field type, quotes doubled, blanks
// trimmed, then the quotes put around it. The cases pin that order, because swapping two steps
// changes the result.
TEST_F(DataExportTest, FormatFieldValueFollowsTheFieldsType) {
  TQueryDatasetExport output(Query.get());
  auto field = [](TFieldType type) {
    TFieldDef def;
    def.Name = "F";
    def.DataType = type;
    return def;
  };
  const TDateTime day = EncodeDate(2024, 1, 5);
  // The date is the whole part and the time the fraction, so the two add up. The 7 seconds have no
  // place in the pictures and must vanish from the result.
  const TDateTime moment(day.Val + EncodeTime(9, 5, 7, 0).Val);
  struct Case {
    const char* Name;
    TFieldType Type;
    Variant Value;
    const char* Quotes;
    const char* NullString;
    const char* Expected;
  };
  // With the two-character quote '| the value a'|b becomes a'|'|b and then '|a'|'|b'|. With a
  // blank as the quote, " a b " doubles to two blanks at each place, trims to "a  b" and gets one
  // blank back on either side. Trimming before doubling would pass the same text here, but the
  // inner blanks show that doubling took place.
  const Case cases[] = {
      {"string with a quote", ftString, Variant("Jo \"JJ\" Lee"), "\"", "", "\"Jo \"\"JJ\"\" Lee\""},
      {"string trimmed after doubling", ftString, Variant("  x\" "), "\"", "", "\"x\"\"\""},
      {"quotes first, last and side by side", ftString, Variant("\"\"a\""), "\"", "", "\"\"\"\"\"a\"\"\""},
      {"no quotes: nothing doubled", ftString, Variant("a\"b"), "", "", "a\"b"},
      {"quotes of two characters", ftString, Variant("a'|b"), "'|", "", "'|a'|'|b'|"},
      {"a blank as the quote: doubled, then trimmed", ftString, Variant(" a b "), " ", "", " a  b "},
      {"wide string", ftWideString, Variant("é\""), "\"", "", "\"é\"\"\""},
      {"memo: text, doubled", ftMemo, Variant("line \"one\""), "\"", "", "\"line \"\"one\"\"\""},
      {"integer in its picture", ftInteger, Variant(1234567), "\"", "", "\"1,234,567\""},
      {"negative integer", ftInteger, Variant(-42), "\"", "", "\"-42\""},
      {"small integer: its text", ftSmallint, Variant(1234), "\"", "", "\"1234\""},
      {"large integer: its text", ftLargeint, Variant(int64_t{12345678901}), "\"", "", "\"12345678901\""},
      {"float in its picture", ftFloat, Variant(2.5), "\"", "", "\"2.50\""},
      {"float rounded", ftFloat, Variant(1234.567), "\"", "", "\"1,234.57\""},
      {"currency as a float", ftCurrency, Variant(3.0), "\"", "", "\"3.00\""},
      {"date", ftDate, Variant(day), "\"", "", "\"20240105\""},
      {"date-time", ftDateTime, Variant(moment), "\"", "", "\"20240105 09:05\""},
      {"null, quoted all the same", ftInteger, Variant::Null(), "\"", "", "\"\""},
      {"null string", ftDate, Variant::Null(), "", "NULL", "NULL"},
      {"boolean: its text", ftBoolean, Variant(true), "\"", "", "\"True\""},
  };
  // One export object serves all cases, so both settings are assigned on every turn; otherwise a
  // case would inherit those of the one before.
  for (const Case& c : cases) {
    output.Quotes = c.Quotes;
    output.NullString = c.NullString;
    EXPECT_EQ(c.Expected, output.FormatFieldValue(field(c.Type), c.Value)) << c.Name;
  }
  // Pictures in the stored lower-case form give the same.
  output.Quotes = "";
  output.DateFormat = "yyyyMMdd";
  // Case matters in this form: MM is the month and mm the minutes, which gives 05/01/2024 09:05
  // for 5 January.
  output.DateTimeFormat = "dd/MM/yyyy hh:mm";
  EXPECT_EQ("20240105", output.FormatFieldValue(field(ftDate), Variant(day)));
  EXPECT_EQ("05/01/2024 09:05", output.FormatFieldValue(field(ftDateTime), Variant(moment)));
}

TEST_F(DataExportTest, AWholeFileWithPrependedRowsAndAPrefix) {
  // Descending order puts HDR before CNT, so the prepended rows have a fixed sequence.
  TStatement& header = Add("SELECT 'HDR' AS A, 2 AS B UNION ALL SELECT 'CNT', 3 ORDER BY 1 DESC");
  TStatement& rows = Add("SELECT ID, NAME, BORN, WEIGHT FROM PATIENT ORDER BY ID");
  RunStatements();
  auto output = NewExport(rows);
  output->PrependStatement = &header;
  output->StringPrepend = "01";
  output->SetDelimiterText("TAB");
  ASSERT_TRUE(output->Export());
  // The prepended rows come first, without column names of their own, then the header line, then
  // the data. The prefix stands unquoted in front of data rows only. Nulls still get their quotes,
  // and Bob loses his blanks.
  EXPECT_EQ("\"HDR\"\t\"2\"\r\n"
            "\"CNT\"\t\"3\"\r\n"
            "\"ID\"\t\"NAME\"\t\"BORN\"\t\"WEIGHT\"\r\n"
            "01\t\"1\"\t\"Jo \"\"JJ\"\" Lee\"\t\"19700301\"\t\"72.50\"\r\n"
            "01\t\"2\"\t\"Ann, Smith\"\t\"\"\t\"\"\r\n"
            "01\t\"1,234,567\"\t\"Bob\"\t\"20011231\"\t\"80.00\"\r\n",
            ReadFileBytes(output->GetCSVFilePath()));
  EXPECT_EQ(Tmp.File("out/Feed_Rows.csv"), output->GetCSVFilePath());
  EXPECT_TRUE(Sink->Entries.empty());

  // Without quotes, header line and prefix.
  output->PrependStatement = nullptr;
  output->StringPrepend.clear();
  output->Quotes.clear();
  output->FieldNames = false;
  output->SetDelimiterText(";");
  output->NullString = "-";
  // The same object writes to the same path again, so this file replaces the first. With no quote
  // set, the quotes inside Jo's name are left single, and the null string appears bare for both
  // null columns.
  ASSERT_TRUE(output->Export());
  EXPECT_EQ("1;Jo \"JJ\" Lee;19700301;72.50\r\n"
            "2;Ann, Smith;-;-\r\n"
            "1,234,567;Bob;20011231;80.00\r\n",
            ReadFileBytes(output->GetCSVFilePath()));
}

TEST_F(DataExportTest, TheStatementsRowsStayForTheOutputsAfterIt) {
  TStatement& rows = Add("SELECT ID FROM PATIENT ORDER BY ID");
  RunStatements();
  auto first = NewExport(rows, "First");
  auto second = NewExport(rows, "Second");
  second->Quotes.clear();
  ASSERT_TRUE(first->Export());
  // The second export has to start again at the first row although the first export has already
  // read to the end.
  ASSERT_TRUE(second->Export());
  EXPECT_EQ("ID\r\n1\r\n2\r\n1,234,567\r\n", ReadFileBytes(second->GetCSVFilePath()));
  EXPECT_EQ(3, rows.GetQuery().GetRecordCount());
}

TEST_F(DataExportTest, AFailedReopenIsReportedLeavesThePreviousFileAndTheNextOutputRuns) {
  TStatement& gone = Add("SELECT ID FROM PATIENT");
  TStatement& kept = Add("SELECT NAME FROM PATIENT ORDER BY ID");
  RunStatements();
  // The statement's rows are gone and its table with them: the export opens
  // the statement again, which fails.
  gone.CloseQuery();
  // The kept statement still holds the rows of its run, so the rename hurts only the one that must
  // be opened again.
  Exec("ALTER TABLE PATIENT RENAME TO PATIENT_OLD");
  TQueryOutputList outputs(Query.get());
  // The list takes ownership and returns the output by its base type; the cast gives access to the
  // CSV path.
  TQueryDatasetExport& failing = static_cast<TQueryDatasetExport&>(outputs.Add(NewExport(gone, "Gone")));
  outputs.Add(NewExport(kept, "Kept"));
  {
    // The stream closes at the end of this block, so the old content is on disk before the export
    // runs.
    std::ofstream previous(failing.GetCSVFilePath(), std::ios::binary);
    previous << "previous run\r\n";
  }
  outputs.ExportFiles();
  // Stops the test here if there is no entry, since the next lines index the first one.
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(ecOutputRun, Sink->Entries[0].Code);
  EXPECT_NE(std::string::npos, Sink->Entries[0].Message.find("PATIENT")) << Sink->Entries[0].Message;
  EXPECT_EQ("previous run\r\n", ReadFileBytes(failing.GetCSVFilePath()));
  EXPECT_EQ("\"NAME\"\r\n\"Jo \"\"JJ\"\" Lee\"\r\n\"Ann, Smith\"\r\n\"Bob\"\r\n",
            ReadFileBytes(Tmp.File("out/Feed_Kept.csv")));
  // No temporary file stays behind.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Params->DefaultOutputPath))
    ++files;
  // The two files are the untouched Feed_Gone.csv and the new Feed_Kept.csv.
  EXPECT_EQ(2, files);
}

TEST_F(DataExportTest, AStatementThatHoldsNoRowsIsReadForwardOnly) {
  TStatement& rows = Add("SELECT ID FROM PATIENT ORDER BY ID");
  // No run takes place in this test, so the SQL is put into the query directly and the export
  // finds it closed.
  rows.GetQuery().GetSQL() = {"SELECT ID FROM PATIENT ORDER BY ID"};
  auto output = NewExport(rows);
  output->Quotes.clear();
  ASSERT_TRUE(output->Export());
  EXPECT_EQ("ID\r\n1\r\n2\r\n1,234,567\r\n", ReadFileBytes(output->GetCSVFilePath()));
  // An export that opened the query closes it again, whereas rows held from a run stay open for
  // later outputs.
  EXPECT_FALSE(rows.GetQuery().GetActive());
}

TEST_F(DataExportTest, PreviewShowsTheHeaderAndTenRows) {
  Exec("CREATE TABLE MANY (N INTEGER)");
  // The recursion counts from 1 to 500, far more rows than a preview may show.
  Exec("WITH RECURSIVE C(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM C WHERE N < 500) "
       "INSERT INTO MANY SELECT N FROM C");
  TStatement& many = Add("SELECT N FROM MANY ORDER BY N");
  TStatement& none = Add("SELECT N FROM MANY WHERE N < 0");
  RunStatements();
  auto output = NewExport(many);
  output->Quotes.clear();
  std::string expected = "N\r\n";
  for (int i = 1; i <= 10; ++i)
    expected += IntToStr(i) + "\r\n";
  EXPECT_EQ(expected, output->GetPreviewText());
  // The preview is kept until it is cleared.
  output->Delimiter = ";";
  EXPECT_EQ(expected, output->GetPreviewText());

  auto empty = NewExport(none);
  // With the header line off, an empty result yields no line at all, and the preview gives a
  // message instead.
  empty->FieldNames = false;
  EXPECT_EQ("No data to display", empty->GetPreviewText());

  // The XML preview is written in a folder of its own, removed afterwards.
  const std::string temp = Tmp.File("tmp");
  fs::create_directories(temp);
  // The temporary folder is looked up through this variable, so anything the preview leaves behind
  // would show in a folder the test can inspect.
  setenv("TMPDIR", temp.c_str(), 1);
  output->ExportType = detXML;
  // The CSV text is still cached; without clearing it the new export type would have no effect.
  output->ClearPreview();
  const std::string xml = output->GetPreviewText();
  // Reset before the assertions, because a fatal one returns at once and would leave the variable
  // set for later tests.
  unsetenv("TMPDIR");
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
  EXPECT_EQ(10u, document.select_nodes("//ROW").size()) << xml;
  EXPECT_TRUE(fs::is_empty(temp));
  // A preview must not create the file that a real export would write.
  EXPECT_FALSE(fs::exists(output->GetXMLFilePath()));
  EXPECT_TRUE(Sink->Entries.empty());
}

// A value that cannot be written ends the preview with the lines before its
// row, each whole, and is reported.
TEST_F(DataExportTest, APreviewStoppedByAValueKeepsTheWholeLinesBefore) {
  Exec("CREATE TABLE VISIT (ID INTEGER, SEEN DATE)");
  // SQLite accepts the text in a DATE column, so the bad value gets through the insert and fails
  // only when the export formats it.
  Exec("INSERT INTO VISIT VALUES (1, '2024-01-05'), (2, 'not a date'), (3, '2024-01-07')");
  TStatement& rows = Add("SELECT ID, SEEN FROM VISIT ORDER BY ID");
  RunStatements();
  auto output = NewExport(rows);
  // Row 2 has a good ID before its bad date, yet no part of it appears, and row 3 is not reached.
  EXPECT_EQ("\"ID\",\"SEEN\"\r\n\"1\",\"20240105\"\r\n", output->GetPreviewText());
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(ecOutputRun, Sink->Entries[0].Code);
}

TEST_F(DataExportTest, AnXMLExportWritesTheDatasetFile) {
  TStatement& rows = Add("SELECT ID, NAME FROM PATIENT ORDER BY ID");
  RunStatements();
  auto output = NewExport(rows);
  output->ExportType = detXML;
  ASSERT_TRUE(output->Export());
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(output->GetXMLFilePath().c_str()));
  EXPECT_EQ(3u, document.select_nodes("//ROW").size());
  EXPECT_EQ(Tmp.File("out/Feed_Rows.xml"), output->GetXMLFilePath());
  std::vector<std::string> files;
  // The list names the file of the current export type, here the XML one.
  output->AddOutputFiles(files);
  EXPECT_EQ(std::vector<std::string>{output->GetXMLFilePath()}, files);
}

TEST_F(DataExportTest, TheElementRoundTripsAndReadsItsDefaults) {
  TStatement& rows = Add("SELECT ID FROM PATIENT");
  // Statements are saved by name and looked up by that name in the query on reading, so the names
  // must be set before the element is written.
  rows.StatementName = "Rows";
  TStatement& head = Add("SELECT 1");
  head.StatementName = "Head";
  auto output = NewExport(rows);
  output->PrependStatement = &head;
  output->StringPrepend = "01";
  // Words for the delimiter are accepted in either case and saved in upper case, so "space" comes
  // back as SPACE.
  output->SetDelimiterText("space");
  EXPECT_EQ(" ", output->Delimiter);
  output->FieldNames = false;
  pugi::xml_document document;
  pugi::xml_node element = document.append_child("Output");
  output->SaveToXML(element);
  std::vector<std::string> names;
  // Attributes are collected in document order, so the comparison fixes their order as well as
  // their values. Minutes are nn in the stored picture and mm in memory.
  for (pugi::xml_attribute attribute : element.child("OutputDataExport").attributes())
    names.push_back(std::string(attribute.name()) + "=" + attribute.value());
  EXPECT_EQ(
      (std::vector<std::string>{"StatementName=Rows", "ExportType=CSV", "DateFormat=YYYYMMDD",
                                "DateTimeFormat=YYYYMMDD hh:nn", "NullString=", "IntegerFormat=#,###,##0",
                                "FloatFormat=#,###,##0.00", "Quotes=\"", "Delimiter=SPACE", "FieldNames=No",
                                "PrependStatementName=Head", "StringPrepend=01"}),
      names);
  EXPECT_EQ("Rows", std::string(element.attribute("OutputName").value()));

  TQueryDatasetExport loaded(Query.get());
  ASSERT_TRUE(loaded.ReadDataExportElement(element));
  // Comparing addresses proves that reading finds the query's own statements rather than making
  // new ones.
  EXPECT_EQ(&rows, loaded.Statement);
  EXPECT_EQ(&head, loaded.PrependStatement);
  EXPECT_EQ(" ", loaded.Delimiter);
  EXPECT_FALSE(loaded.FieldNames);
  EXPECT_EQ("01", loaded.StringPrepend);
  EXPECT_EQ(detCSV, loaded.ExportType);

  // An element without its optional attributes: an XML export with the defaults.
  pugi::xml_document bare;
  bare.load_string("<Output><OutputDataExport StatementName=\"Rows\" Delimiter=\";\"/></Output>");
  // Reading into the object loaded before shows that absent attributes reset it: FieldNames was
  // off and a prepended statement was set, and both return to their defaults. A missing type means
  // XML, not the CSV a new export starts with.
  ASSERT_TRUE(loaded.ReadDataExportElement(bare.first_child()));
  EXPECT_EQ(detXML, loaded.ExportType);
  EXPECT_EQ("yyyyMMdd", loaded.DateFormat);
  EXPECT_EQ("yyyyMMdd hh:mm", loaded.DateTimeFormat);
  EXPECT_EQ("\"", loaded.Quotes);
  EXPECT_EQ(";", loaded.GetDelimiterText());
  EXPECT_TRUE(loaded.FieldNames);
  EXPECT_EQ(nullptr, loaded.PrependStatement);
  bare.load_string("<Output><OutputDataExport StatementName=\"Missing\"/></Output>");
  EXPECT_FALSE(loaded.ReadDataExportElement(bare.first_child()));

  // Without a statement nothing of the export is written.
  TQueryDatasetExport incomplete(Query.get());
  pugi::xml_node other = document.append_child("Output");
  incomplete.SaveToXML(other);
  EXPECT_FALSE(other.child("OutputDataExport"));
  EXPECT_FALSE(incomplete.CanSave());
  // A single report covers the failed read, the save and the CanSave call together.
  EXPECT_EQ((std::vector<std::string>{"25 Dataset export definition incomplete : No Statement assigned"}),
            Reports());
}

TEST_F(DataExportTest, WithTheDatastoreOnTheFileIsKeptInTheProgramDatabase) {
  ASSERT_TRUE(ConnectSQLiteProgramDB());
  DM->ExecSQL("CREATE TABLE KSOUTPUTFILES (FILENAME VARCHAR(255) NOT NULL PRIMARY KEY, FILECONTENT BLOB, "
              "SAVEDATE TIMESTAMP)");
  Params->StoreFilesInDB = true;
  TStatement& rows = Add("SELECT ID FROM PATIENT ORDER BY ID");
  RunStatements();
  auto output = NewExport(rows);
  ASSERT_TRUE(output->Export());
  const std::string copy = Tmp.File("copy.csv");
  // The stored key is the bare file name without its folder.
  ASSERT_TRUE(DM->ReadOutputFileToFile("Feed_Rows.csv", copy));
  EXPECT_EQ("\"ID\"\r\n\"1\"\r\n\"2\"\r\n\"1,234,567\"\r\n", ReadFileBytes(copy));

  // A store that fails is the export's failure.
  DM->ExecSQL("DROP TABLE KSOUTPUTFILES");
  // The rows are still held and the path is the same; dropping the table leaves the store as the
  // step that fails.
  EXPECT_FALSE(output->Export());
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(ecOutputRun, Sink->Entries[0].Code);
  // Position 0 means the message begins with this text; the database's own wording may follow.
  EXPECT_EQ(0u, Sink->Entries[0].Message.find("Error storing output file Feed_Rows.csv"))
      << Sink->Entries[0].Message;
}

TEST_F(DataExportTest, AnIncompleteExportFailsTheQueryFileWhateverFollowsIt) {
  TStatement& rows = Add("SELECT ID FROM PATIENT");
  TQueryOutputList outputs(Query.get());
  outputs.Add(std::make_unique<TQueryDatasetExport>(Query.get())).SetOutputName("Unbound");
  outputs.Add(NewExport(rows, "Bound"));
  pugi::xml_document document;
  // The incomplete output comes first and a complete one after it, so a result taken from the last
  // output alone would wrongly be true.
  EXPECT_FALSE(outputs.SaveToXML(document.append_child("Outputs")));
  EXPECT_EQ((std::vector<std::string>{"25 Dataset export definition incomplete : No Statement assigned"}),
            Reports());
}

TEST_F(DataExportTest, ExportTypeTexts) {
  EXPECT_EQ("CSV", ExportTypeToText(detCSV));
  EXPECT_EQ("XML", ExportTypeToText(detXML));
  EXPECT_EQ(detCSV, TextToExportType("csv"));
  EXPECT_EQ(detXML, TextToExportType("XML"));
  // Empty text falls back to XML, which agrees with an element that has no type attribute.
  EXPECT_EQ(detXML, TextToExportType(""));
}

TEST_F(DataExportTest, APythonCSVReaderReadsTheSameValues) {
  // A line break inside a quoted value must not end the record for the reader. ID 3 sorts between
  // 2 and 1234567.
  Exec("INSERT INTO PATIENT VALUES (3, 'line one\nline two', NULL, NULL, 1.25)");
  TStatement& rows = Add("SELECT ID, NAME, WEIGHT FROM PATIENT ORDER BY ID");
  RunStatements();
  auto output = NewExport(rows);
  // This picture has no grouping, so 1234567 is written without commas.
  output->IntegerFormat = "0";
  output->StringPrepend = "P";
  ASSERT_TRUE(output->Export());
  const std::string script = Tmp.File("read.py");
  {
    std::ofstream py(script);
    // An empty newline argument leaves line ends to the csv module, and repr prints the inner
    // break as \n, keeping each record on one line of the result.
    py << "import csv, sys\n"
          "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
          "    for row in csv.reader(f):\n"
          "        print('|'.join(repr(v) for v in row))\n";
  }
  const std::string result = Tmp.File("read.txt");
  ASSERT_EQ(0,
            std::system(
                ("python3 '" + script + "' '" + output->GetCSVFilePath() + "' > '" + result + "'").c_str()));
  // The header has three values and the data rows four, because the prefix is a column of its own
  // in the data rows only. The null weight reads back as empty text.
  EXPECT_EQ("'ID'|'NAME'|'WEIGHT'\n"
            "'P'|'1'|'Jo \"JJ\" Lee'|'72.50'\n"
            "'P'|'2'|'Ann, Smith'|''\n"
            "'P'|'3'|'line one\\nline two'|'1.25'\n"
            "'P'|'1234567'|'Bob'|'80.00'\n",
            ReadFileBytes(result));
}

} // namespace
