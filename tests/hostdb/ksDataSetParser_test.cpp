// XML dataset and query-result files written from SQLite results, compared
// byte for byte with golden files, split back into client-dataset files and
// loaded into the in-memory dataset.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "foundation/ksSysUtils.h"
#include "hostdb/ksClientDataSetXML.h"
#include "hostdb/ksDataSetParser.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDBConnection.h"
#include "platform/db/ksSQLiteDriver.h"
#include "tests/support/FixedClock.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"

namespace {

// The goldens dataset.xml and queryresult.kqd are each compared by more than one test, so
// rewriting one also changes what the re-run and held-row tests expect.
const std::filesystem::path GoldenFolder = SourceRoot() / "tests" / "hostdb" / "golden";

// The query GUID names the result file and becomes the prefix of the split files, and the two
// statement GUIDs tell those files apart. They are written in upper case so that LowerCase() gives
// a different text in the file name tests.
const std::string QueryGUID = "{6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8}";
const std::string FirstGUID = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";
const std::string SecondGUID = "{1B2C3D4E-5F6A-4B7C-9D8E-0F1A2B3C4D5E}";

// Compares with a golden file; QUORIN_UPDATE_GOLDEN=1 rewrites it instead.
void ExpectGolden(const std::string& name, const std::string& actual) {
  std::string path = (GoldenFolder / name).string();
  // The test is whether the variable exists, so QUORIN_UPDATE_GOLDEN=0 also rewrites the file. The
  // read below then compares the new file with the text just written to it.
  if (std::getenv("QUORIN_UPDATE_GOLDEN")) WriteFileBytes(path, actual);
  EXPECT_EQ(ReadFileBytes(path), actual) << name;
}

// Gives a test its own database of three patients in a temporary folder. Patients() opens the
// query over them, HeldPatients() copies its rows into memory, and WriteResultFile() exports
// either form as a query-result file, which the split tests then cut up again. The goldens depend
// on the table, the rows and the query together, so a change to one of them changes the expected
// bytes.
class DataSetParserTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string file = FFolder.File("host.db");
    CreateSQLiteDatabase(file);
    TDBConnectParams params;
    params.Database = file;
    FConnection = CreateDBConnection(TDBEngine::SQLite);
    FConnection->Connect(params);
    // The columns differ in type so that the field definitions and the value formatting are both
    // covered. The name R&D holds a character that has to be escaped wherever the name is written
    // to XML.
    FConnection->ExecSQL("CREATE TABLE PATIENT (ID INTEGER NOT NULL, NAME VARCHAR(20) NOT NULL, "
                         "\"R&D\" VARCHAR(10), FEE MONEY, RATE REAL, BORN DATE, SEEN TIME, "
                         "ARRIVED DATETIME, ACTIVE BOOLEAN, NOTES TEXT, BIG BIGINT, SMALL SMALLINT)");
    auto insert =
        FConnection->Prepare("INSERT INTO PATIENT VALUES (:ID, :NAME, :RD, :FEE, :RATE, :BORN, :SEEN, "
                             ":ARRIVED, :ACTIVE, :NOTES, :BIG, :SMALL)");
    // Values are bound by position, so a row lists twelve values in column order. The one prepared
    // statement is executed again for each row.
    auto row = [&](std::vector<Variant> values) {
      for (int i = 0; i < static_cast<int>(values.size()); ++i)
        insert->SetParamValue(i, values[i]);
      insert->Execute();
    };
    // Row 1 fills every column. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a
    // detour through floating point would show as ...992. ARRIVED has milliseconds, and the texts
    // hold markup, a tab and characters outside ASCII.
    row({1, "O'Brien & <Sons> \"Ltd\"", "a\tb", Currency::FromDouble(12.34), 2.5,
         Variant(EncodeDate(2024, 1, 31)), Variant(EncodeTime(13, 5, 9, 0)),
         Variant(ComposeDateTime(EncodeDate(2024, 1, 31), EncodeTime(13, 5, 9, 123))), true,
         "Caf\xC3\xA9 \xE2\x82\xAC 5", 9007199254740993LL, -7});
    // A date-time exactly at midnight, on a leap day, with Null in every column that allows it
    // except ARRIVED and ACTIVE.
    row({2, "Midnight", Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
         Variant(EncodeDate(2024, 2, 29)), false, Variant::Null(), Variant::Null(), Variant::Null()});
    // The text 0000-00-00 is dropped by the writer, so this R&D comes back as Null. The time is
    // one second past midnight, next to the midnight of row 2, and SMALL is 0 where row 2 has
    // Null, so the two must stay distinct.
    row({3, "One second", "0000-00-00", Currency::FromDouble(-0.5), -1234.5678, Variant::Null(),
         Variant::Null(), Variant(ComposeDateTime(EncodeDate(2023, 12, 1), EncodeTime(0, 0, 1, 0))),
         Variant::Null(), "x", Variant::Null(), 0});
  }

  // The caller passes the whole clause, WHERE included, since it is pasted in before GROUP BY.
  // TENFOLD and count(*) are computed columns, and the second has a name that cannot stand in XML
  // as it is. Grouping by the distinct IDs keeps one row per patient despite the aggregate, and
  // the ordering keeps the bytes repeatable.
  std::unique_ptr<TDBStatement> Patients(const std::string& where = "") {
    auto statement = FConnection->Prepare("SELECT P.*, ID * 10 AS TENFOLD, count(*) FROM PATIENT P " + where +
                                          " GROUP BY P.ID ORDER BY ID");
    statement->Open();
    return statement;
  }

  // The statement's rows held in memory, as a run keeps them.
  std::unique_ptr<TClientDataSet> HeldPatients(const std::string& where = "") {
    auto statement = Patients(where);
    auto held = std::make_unique<TClientDataSet>();
    // The rows are copied while the statement is open. The statement is gone once this method
    // returns, and the held dataset is used without it.
    held->LoadFromDataSet(*statement);
    return held;
  }

  // Writes a file with two statement results, one with rows and one without, and returns its path.
  // An empty folder argument means the fixture's own folder.
  std::string WriteResultFile(TKsDataSetParser& parser, const std::string& folder = "", bool held = false) {
    std::string path = (folder.empty() ? FFolder.Path().string() : folder) + "/" + QueryGUID + ".kqd";
    // The exporter gets raw pointers to these datasets, so they have to live until the export call
    // has returned.
    std::unique_ptr<TDataSet> first, second;
    if (held) {
      first = HeldPatients(), second = HeldPatients("WHERE ID > 99");
    } else {
      // No patient has an ID above 99, so the second result has the full set of columns and no
      // rows.
      first = Patients(), second = Patients("WHERE ID > 99");
    }
    // The fields are filled by position. The names contain & and < so that the head of the file
    // has attributes to escape.
    TQueryResultSource source{QueryGUID,
                              "Fees & visits",
                              "1.10",
                              "0.1.0.0",
                              "{9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D}",
                              "The Surgery <North>",
                              "Demo & Co",
                              42,
                              7};
    parser.ExportKestrinQueryToXML(
        path, source, {{"Patients & fees", FirstGUID, first.get()}, {"None", SecondGUID, second.get()}});
    return path;
  }

  // Declared before the connection so that it is destroyed after it: the database is closed before
  // its folder goes.
  TTempDir FFolder;
  std::unique_ptr<TDBConnection> FConnection;
};

// Characters outside printable ASCII become decimal references, padded to three digits, so a tab
// is &#009;. Characters XML does not allow become U+FFFD, which is 65533. Bytes that do not form
// valid UTF-8 are taken one at a time as Latin-1, which is why a lone E9 and the pair C3 A9 both
// give &#233;.
TEST(KsXMLEscape, EscapesMarkupControlAndNonASCIICharacters) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Expected;
  };
  // The euro sign E2 82 AC decodes to 8192 + 128 + 44 = 8364. Cut to E2 82 it falls back to the
  // two bytes 226 and 130. ED A0 80 would decode to a surrogate, which UTF-8 does not allow, so it
  // is also written byte by byte. The nul case is built by length because a literal would end at
  // the nul and give an empty text.
  const TCase cases[] = {
      {"clean text", "Abc 123 -_.", "Abc 123 -_."},
      {"markup", "<&\"'>", "&lt;&amp;&quot;&apos;&gt;"},
      {"tab and line end", "\t\r\n", "&#009;&#013;&#010;"},
      {"nul, which XML does not allow", std::string(1, '\0'), "&#65533;"},
      {"bytes 25 and 20, which XML does not allow", "\x19\x14", "&#65533;&#65533;"},
      {"U+FFFE", "\xEF\xBF\xBE", "&#65533;"},
      {"surrogate bytes", "\xED\xA0\x80", "&#237;&#160;&#128;"},
      {"delete", "\x7F", "&#127;"},
      {"e acute in UTF-8", "\xC3\xA9", "&#233;"},
      {"e acute in Latin-1", "\xE9", "&#233;"},
      {"no-break space", "\xC2\xA0", "&#160;"},
      {"euro sign", "\xE2\x82\xAC", "&#8364;"},
      {"four-byte character", "\xF0\x9F\x98\x80", "&#128512;"},
      {"truncated sequence", "\xE2\x82", "&#226;&#130;"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(c.Expected, KsXMLEscape(c.Text)) << c.Name;
}

// A character that cannot stand in a name becomes _xHHHH_ with its code in hexadecimal, so & is
// _x0026_. A digit is encoded just at the start of the name. A name that already looks like an
// escape gets its first underscore encoded as _x005F_, or R&D and a literal R_x0026_D could not be
// told apart.
TEST(ClientDataSetAttrName, EncodesWhatCannotStandInAnXMLName) {
  struct TCase {
    const char* Name;
    const char* Expected;
  };
  for (TCase c : {TCase{"PATIENT_ID", "PATIENT_ID"}, TCase{"count(*)", "count_x0028__x002A__x0029_"},
                  TCase{"R&D", "R_x0026_D"}, TCase{"1ST", "_x0031_ST"}, TCase{"A B", "A_x0020_B"},
                  TCase{"_x0026_", "_x005F_x0026_"}, TCase{"Caf\xC3\xA9", "Caf\xC3\xA9"}})
    EXPECT_EQ(c.Expected, ClientDataSetAttrName(c.Name)) << c.Name;
}

TEST_F(DataSetParserTest, DatasetFileMatchesGolden) {
  TKsDataSetParser parser;
  auto statement = Patients();
  std::string path = FFolder.File("patients.xml");
  EXPECT_TRUE(parser.KestrinDatasetToXML(*statement, path, -1));
  ExpectGolden("dataset.xml", ReadFileBytes(path));
  // The writer works under a temporary name made of the path and the process ID. After a
  // successful export that file must no longer be there.
  EXPECT_FALSE(std::filesystem::exists(path + "." + std::to_string(getpid()) + ".tmp"));
}

// Six rows are added to the fixture's three, which makes nine. A limit of -1 writes them all, a
// limit above nine changes nothing, and a limit of 0 still writes one row.
TEST_F(DataSetParserTest, MaxRowsLimitsTheRowsWritten) {
  for (int i = 4; i <= 9; ++i)
    FConnection->ExecSQL("INSERT INTO PATIENT (ID, NAME) VALUES (" + IntToStr(i) + ", 'P')");
  struct TCase {
    int MaxRows;
    int Expected;
  };
  for (TCase c : {TCase{-1, 9}, TCase{5, 5}, TCase{0, 1}, TCase{1, 1}, TCase{20, 9}}) {
    TKsDataSetParser parser;
    auto statement = Patients();
    std::string path = FFolder.File("rows.xml");
    parser.KestrinDatasetToXML(*statement, path, c.MaxRows);
    std::string text = ReadFileBytes(path);
    int rows = 0;
    // The closing bracket is part of the search text, so ROWDATA is not counted as a row.
    for (std::size_t at = text.find("<ROW>"); at != std::string::npos; at = text.find("<ROW>", at + 1))
      ++rows;
    EXPECT_EQ(c.Expected, rows) << "MaxRows " << c.MaxRows;
  }
}

TEST_F(DataSetParserTest, DatasetFileRunsTheStatementAgainFromItsFirstRow) {
  TKsDataSetParser parser;
  auto statement = Patients();
  // Leaves the statement at its end. An export that went on from the current position would write
  // no rows.
  while (!statement->Eof())
    statement->Next();
  std::string path = FFolder.File("again.xml");
  parser.KestrinDatasetToXML(*statement, path, -1);
  EXPECT_EQ(ReadFileBytes((GoldenFolder / "dataset.xml").string()), ReadFileBytes(path));
}

TEST_F(DataSetParserTest, DatasetFileThatCannotBeCreatedRaises) {
  TKsDataSetParser parser;
  auto statement = Patients();
  // The folder "missing" is not created, so opening the output fails before a row is written.
  std::string path = FFolder.File("missing/patients.xml");
  try {
    parser.KestrinDatasetToXML(*statement, path, -1);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_TRUE(
        StartsText("TKsDatasetParser.KestrinDatasetToXML, Error creating file " + path + "\r\n", e.what()))
        << e.what();
  }
}

TEST_F(DataSetParserTest, QueryResultFileMatchesGolden) {
  // The clock has to be fixed before the export runs, or the bytes would depend on when the test
  // is run.
  TFixedClock clock(ComposeDateTime(EncodeDate(2024, 3, 1), EncodeTime(9, 5, 7, 0)));
  TKsDataSetParser parser;
  ExpectGolden("queryresult.kqd", ReadFileBytes(WriteResultFile(parser)));
}

// Held rows are written from where they are kept, by a path of their own:
// the bytes are the statement's.
TEST_F(DataSetParserTest, HeldRowsWriteTheSameBytesAsTheStatement) {
  TFixedClock clock(ComposeDateTime(EncodeDate(2024, 3, 1), EncodeTime(9, 5, 7, 0)));
  TKsDataSetParser parser;
  EXPECT_EQ(ReadFileBytes((GoldenFolder / "queryresult.kqd").string()),
            ReadFileBytes(WriteResultFile(parser, "", true)));
  auto held = HeldPatients();
  // Record numbers count from 0, so this is the last of the three rows. The export still has to
  // begin at the first one.
  held->SetRecNo(2);
  std::string path = FFolder.File("held.xml");
  EXPECT_TRUE(parser.KestrinDatasetToXML(*held, path, -1));
  EXPECT_EQ(ReadFileBytes((GoldenFolder / "dataset.xml").string()), ReadFileBytes(path));
  EXPECT_TRUE(held->Eof());
  // A limited file leaves the dataset on its last row written, as a walk does.
  parser.KestrinDatasetToXML(*held, path, 2);
  // Two rows were written, and the second has record number 1. The dataset stood at its end before
  // this call, so the limited export also started over.
  EXPECT_EQ(1, held->RecNo());
  const std::string text = ReadFileBytes(path);
  EXPECT_NE(std::string::npos, text.find("Data=\"2\""));
  EXPECT_EQ(std::string::npos, text.find("Data=\"3\""));
}

// Values the fast paths take (texts, integers, floats, amounts, dates and
// date-times) and those they leave to the general one, each beside a
// "0000-00-00" and markup, written alike.
TEST_F(DataSetParserTest, HeldValuesAreWrittenAsTheirStatementWritesThem) {
  FConnection->ExecSQL(
      "CREATE TABLE ODD (ID INTEGER, T TEXT, N NUMERIC, D DATE, R REAL, M MONEY, DT DATETIME)");
  // The values sit at the edges of their types: the lowest 64-bit integer, a float close to the
  // largest double, a negative zero, amounts with four decimals and early and late dates. The
  // first text has 0000-00-00 inside a longer run of digits, with spaces around it, and the last
  // row is Null or empty throughout.
  FConnection->ExecSQL(
      "INSERT INTO ODD VALUES (0, '  0000-0000-00-00-00  ', 7, '2024-05-06', 1e-5, -0.5, "
      "'0229-03-12 00:00:00'), "
      "(1, '0000-00-00', '0000-00-00', '0229-03-12', 1.5e300, 12345678.9999, "
      "'1899-12-30 23:59:59.999'), "
      "(2, ' a&b<\x01>\"''c ', 2.25, '1850-01-01', -0.0, 12.3456, '1850-01-01 12:00:00.5'), "
      "(-9223372036854775808, 'Caf\xC3\xA9 \xFF', 12345678901, '9999-12-31', 123456789012345678, -0.0001, "
      "'9999-12-31 23:59:59.999'), "
      "(3, 'x', 0.1, '2024-02-29', 1.79769313486232e308, 0, '2024-02-29 00:00:00.001'), "
      "(NULL, '', NULL, NULL, NULL, NULL, NULL)");
  // Each path gets a statement of its own, as the first export uses up the rows. Sorting by ID
  // gives both the same row order, with the Null ID first as SQLite sorts it.
  auto read = [&] {
    auto statement =
        FConnection->Prepare("SELECT ID, T, N, D, T || 'x' AS \"0000-00-00Z\", R, M, DT FROM ODD ORDER BY 1");
    statement->Open();
    return statement;
  };
  TKsDataSetParser parser;
  auto statement = read();
  const std::string direct = FFolder.File("direct.xml"), kept = FFolder.File("kept.xml");
  parser.KestrinDatasetToXML(*statement, direct, -1);
  auto source = read();
  TClientDataSet held;
  held.LoadFromDataSet(*source);
  parser.KestrinDatasetToXML(held, kept, -1);
  EXPECT_EQ(ReadFileBytes(direct), ReadFileBytes(kept));
  // This is the T of row 2 after both steps: the outer spaces are trimmed, the doubled quote of
  // the SQL literal is one apostrophe, and the control character 01 has become &#65533;.
  EXPECT_NE(std::string::npos, ReadFileBytes(kept).find("\"a&amp;b&lt;&#65533;&gt;&quot;&apos;c\""));
}

TEST_F(DataSetParserTest, AFullDiskIsToldWithTheSystemsReasonAndLeavesNoFile) {
  const std::string folder = FFolder.File("full");
  std::filesystem::create_directories(folder);
  // The action reports its outcome as text instead of asserting inside: the error message,
  // followed by the name of any file that was left behind. A leftover therefore makes the
  // comparison below fail and shows up in its output.
  const std::string result = RunOnFullDisk(folder, [&] {
    TKsDataSetParser parser;
    try {
      WriteResultFile(parser, folder);
    } catch (const Exception& e) {
      // What the folder holds besides the disk's filler.
      std::string left;
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != ".filler") left += " " + entry.path().filename().string();
      return e.Message() + (left.empty() ? "" : " (left:" + left + ")");
    }
    return std::string("written");
  });
  // The message names the final file and not the temporary one, and ends with the system's text
  // for a full disk.
  EXPECT_EQ("Cannot write file " + folder + "/" + QueryGUID + ".kqd: No space left on device", result);
}

TEST_F(DataSetParserTest, QueryResultHeadLeavesOutEmptyOrganisationDetails) {
  TFixedClock clock(ComposeDateTime(EncodeDate(2024, 3, 1), EncodeTime(9, 5, 7, 0)));
  TKsDataSetParser parser;
  std::string path = FFolder.File("bare.kqd");
  // The start and end calls are used directly, with no dataset between them, so the file has an
  // empty StatementResults. With blank names, 0 and -1 the organisation element keeps just its
  // GUID attribute.
  parser.ExportKestrinQueryToXMLStart(path, QueryGUID, "Q", "1.00", "0.1.0.0", "{}", "", "", 0, -1);
  parser.ExportKestrinQueryToXMLEnd();
  std::string text = ReadFileBytes(path);
  EXPECT_NE(std::string::npos, text.find("<SourceOrganisation GUID=\"{}\"/>\r\n</SourceQuery>\r\n"
                                         "<StatementResults>\r\n</StatementResults>\r\n</QueryResult>\r\n"))
      << text;
}

TEST_F(DataSetParserTest, QueryResultSplitsIntoFilesThatLoadBackWithTheSameFieldsAndValues) {
  TKsDataSetParser parser;
  std::string path = WriteResultFile(parser);
  // Each statement result becomes a file of its own beside the source, named by the query GUID
  // followed by the statement GUID. The query GUID stays readable as the prefix.
  EXPECT_TRUE(parser.KestrinDatasetToMIDASXMLCollection(path));
  EXPECT_EQ(QueryGUID, parser.GetPrefix());

  std::string firstFile = FFolder.File(QueryGUID + FirstGUID + ".xml");
  std::string secondFile = FFolder.File(QueryGUID + SecondGUID + ".xml");
  ExpectGolden("split.xml", ReadFileBytes(firstFile));
  ExpectGolden("split-empty.xml", ReadFileBytes(secondFile));

  TClientDataSet expected;
  auto statement = Patients();
  expected.LoadFromDataSet(*statement);
  // Text is written trimmed and without "0000-00-00"; an empty value is Null.
  expected.SetRecNo(2);
  // Record 2 is the third patient, whose R&D was 0000-00-00. The expected data is adjusted here
  // because this one value does not survive the writing.
  expected.SetFieldValue("R&D", Variant::Null());

  TClientDataSet loaded;
  LoadClientDataSetFromFile(loaded, firstFile);
  ASSERT_EQ(expected.FieldCount(), loaded.FieldCount());
  for (int i = 0; i < expected.FieldCount(); ++i) {
    const TFieldDef& want = expected.GetFieldDefs()[i];
    const TFieldDef& got = loaded.GetFieldDefs()[i];
    EXPECT_EQ(want.Name, got.Name);
    EXPECT_EQ(want.DataType, got.DataType) << want.Name;
    EXPECT_EQ(want.Size, got.Size) << want.Name;
    EXPECT_EQ(want.Required, got.Required) << want.Name;
    EXPECT_EQ(want.ReadOnly, got.ReadOnly) << want.Name;
  }
  // The loop below stops on the expected dataset alone, so the counts have to agree before both
  // are stepped together.
  ASSERT_EQ(expected.RecordCount(), loaded.RecordCount());
  for (expected.First(), loaded.First(); !expected.Eof(); expected.Next(), loaded.Next()) {
    for (int i = 0; i < expected.FieldCount(); ++i) {
      const Variant& want = expected.FieldValue(i);
      const Variant& got = loaded.FieldValue(i);
      // The kind is compared first, as two values of different kinds can give the same text. The
      // text is compared just for values that are not Null.
      EXPECT_EQ(want.Kind(), got.Kind()) << expected.GetFieldDefs()[i].Name << " row " << expected.RecNo();
      if (!want.IsNull()) {
        EXPECT_EQ(VarToStr(want), VarToStr(got))
            << expected.GetFieldDefs()[i].Name << " row " << expected.RecNo();
      }
    }
  }
  EXPECT_EQ("O'Brien & <Sons> \"Ltd\"", [&] {
    loaded.First();
    return loaded.FieldByName("NAME").AsString();
  }());

  TClientDataSet empty;
  LoadClientDataSetFromFile(empty, secondFile);
  // The field definitions must come through even when the result had no rows.
  EXPECT_EQ(expected.FieldCount(), empty.FieldCount());
  EXPECT_EQ(0, empty.RecordCount());
}

TEST_F(DataSetParserTest, ValueLongerThan4096CharactersIsWrittenInFull) {
  // The text is 5005 characters long, and more once its brackets are escaped. The marker at the
  // end shows that the tail arrives and is still escaped past character 4096.
  std::string notes(5000, 'n');
  notes += "<end>";
  FConnection->ExecSQL("UPDATE PATIENT SET NOTES = '" + notes + "' WHERE ID = 1");
  TKsDataSetParser parser;
  std::string path = WriteResultFile(parser);
  parser.KestrinDatasetToMIDASXMLCollection(path);
  TClientDataSet loaded;
  LoadClientDataSetFromFile(loaded, FFolder.File(QueryGUID + FirstGUID + ".xml"));
  // Read without a call to First(), which relies on the loader leaving the dataset on its first
  // row. That is patient 1, whose notes were changed.
  EXPECT_EQ(notes, loaded.FieldByName("NOTES").AsString());
}

// Builds the smallest result file the splitter accepts: one statement with one integer field and
// one row. The GUIDs are pasted in as given, so a test can put any text in their place.
std::string ResultFile(const std::string& sourceGUID, const std::string& statementGUID) {
  return "<?xml version=\"1.0\"?>\r\n<QueryResult Version=\"1.0\">\r\n<SourceQuery GUID=\"" + sourceGUID +
         "\"><SourceOrganisation GUID=\"{}\"/></SourceQuery>\r\n<StatementResults>\r\n"
         "<StatementResult StatementName=\"S\" StatementGUID=\"" +
         statementGUID +
         "\">\r\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDDEFS><FIELDDEF fieldname=\"A\" "
         "fieldtype=\"i4\"/>"
         "</FIELDDEFS><PARAMS/></METADATA><ROWDATA><ROW><FIELDS><FIELD FieldName=\"A\" "
         "Data=\"1\"/></FIELDS></ROW>"
         "</ROWDATA></DATAPACKET></StatementResult></StatementResults></QueryResult>";
}

TEST_F(DataSetParserTest, QueryResultSplitTakesOnlyGUIDsForFileNames) {
  struct TCase {
    const char* Name;
    std::string SourceGUID;
    std::string StatementGUID;
  };
  // Both values end up in a file name, so both have to be GUIDs. Joined to the folder,
  // ../../escaped plus the statement GUID would land two levels up, which is the place checked
  // below.
  const TCase cases[] = {
      {"prefix leaving the folder", "../../escaped", FirstGUID},
      {"prefix with a folder", "sub/" + QueryGUID, FirstGUID},
      {"statement GUID not a GUID", QueryGUID, "../x"},
  };
  for (const TCase& c : cases) {
    TTempDir folder;
    std::string path = folder.File("result.kqd");
    WriteFileBytes(path, ResultFile(c.SourceGUID, c.StatementGUID));
    TKsDataSetParser parser;
    try {
      parser.KestrinDatasetToMIDASXMLCollection(path);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const Exception& e) {
      EXPECT_TRUE(StartsText("TKsDatasetParser.KestrinDatasetToMIDASXMLCollection, Error parsing dataset\r\n",
                             e.what()))
          << e.what();
    }
    // Nothing but the result file itself, here or in the folders above.
    EXPECT_FALSE(std::filesystem::exists(folder.Path().parent_path().parent_path() /
                                         "escaped{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}.xml"));
    // A fresh folder is used for each case, so the single entry is result.kqd.
    EXPECT_EQ(1, static_cast<int>(std::distance(std::filesystem::directory_iterator(folder.Path()), {})))
        << c.Name;
  }
  // A lower-case GUID is taken as written for the prefix and upper-cased for the statement.
  TTempDir folder;
  std::string path = folder.File("result.kqd");
  WriteFileBytes(path, ResultFile(LowerCase(QueryGUID), LowerCase(FirstGUID)));
  TKsDataSetParser parser;
  parser.KestrinDatasetToMIDASXMLCollection(path);
  EXPECT_TRUE(std::filesystem::exists(folder.File(LowerCase(QueryGUID) + FirstGUID + ".xml")));
}

// A packet is saved under the last valid DatasetID before it. "zero" follows just an invalid one
// and goes to the null GUID, as the attribute on the root element does not count. "one" goes to
// FirstGUID, in upper case. "bad" is ignored, so "again" goes to FirstGUID as well and replaces
// "one".
TEST_F(DataSetParserTest, ExtractSplitIgnoresAnInvalidDatasetID) {
  auto packet = [](const std::string& value) {
    return "<DATAPACKET Version=\"2.0\"><METADATA><FIELDDEFS><FIELDDEF fieldname=\"CODE\" "
           "fieldtype=\"string\" "
           "WIDTH=\"5\"/></FIELDDEFS><PARAMS/></METADATA><ROWDATA><ROW><FIELDS><FIELD FieldName=\"CODE\" "
           "Data=\"" +
           value + "\"/></FIELDS></ROW></ROWDATA></DATAPACKET>";
  };
  std::string path = FFolder.File("bespoke.axr");
  WriteFileBytes(path, "<?xml version=\"1.0\"?><Extract DatasetID=\"" + FirstGUID + "\">" +
                           "<Dataset DatasetID=\"not a guid\"/>" + packet("zero") + "<Dataset DatasetID=\"" +
                           LowerCase(FirstGUID) + "\"/>" + packet("one") + "<Dataset DatasetID=\"bad\"/>" +
                           packet("again") + "</Extract>");
  TKsDataSetParser parser;
  EXPECT_TRUE(parser.KestrinExtractXMLToMIDASXMLCollection(path));
  // An extract has no query GUID, so its files are named by the dataset GUID alone.
  EXPECT_EQ("", parser.GetPrefix());
  struct TCase {
    std::string File;
    std::string Value;
  };
  for (const TCase& c : {TCase{NullGUIDText, "zero"}, TCase{FirstGUID, "again"}}) {
    TClientDataSet loaded;
    LoadClientDataSetFromFile(loaded, FFolder.File(c.File + ".xml"));
    ASSERT_EQ(1, loaded.RecordCount()) << c.File;
    EXPECT_EQ(c.Value, loaded.FieldByName("CODE").AsString()) << c.File;
    EXPECT_EQ(5, loaded.GetFieldDefs()[0].Size);
  }
}

TEST_F(DataSetParserTest, SplitOfAMalformedFileRaisesAndLeavesNoPacketFile) {
  std::string path = FFolder.File("broken.kqd");
  std::string text = ResultFile(QueryGUID, FirstGUID);
  // Cuts the file off after a complete row, so the splitter has already met a packet with data
  // when the error comes.
  WriteFileBytes(path, text.substr(0, text.find("</ROWDATA>")));
  TKsDataSetParser parser;
  EXPECT_THROW(parser.KestrinDatasetToMIDASXMLCollection(path), Exception);
  // The folder holds the fixture's database and broken.kqd. Taking off the database leaves 1, and
  // a leftover packet file would make it 2.
  EXPECT_EQ(1, static_cast<int>(std::distance(std::filesystem::directory_iterator(FFolder.Path()), {})) - 1);
  std::string extract = FFolder.File("doctype.axr");
  WriteFileBytes(extract, "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"v\">]><x/>");
  try {
    parser.KestrinExtractXMLToMIDASXMLCollection(extract);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // In this message the path follows InFilename directly, with no space or colon between them.
    EXPECT_TRUE(StartsText("TKsDatasetParser.KestrinExtractXMLToMIDASXMLCollection, Error for InFilename" +
                               extract + "\r\n",
                           e.what()))
        << e.what();
  }
}

// Whatever layout the packets of a file have, every file a split writes is
// well-formed and loads: definitions not closed, a field name twice in a row
// (a result with two columns of one name), an empty field name, and
// definition attributes whose names cannot stand in XML or come twice.
TEST_F(DataSetParserTest, SplitFilesAreWellFormedWhateverThePacketsHold) {
  // In the case with a repeated name the row gives A twice, and the first value is the one that
  // must be kept. Its FIELD elements also stand directly in ROW, without the FIELDS element the
  // exporter's layout has.
  const struct {
    const char* Name;
    std::string Packet;
    int Rows;          // -1: no fields, the file is only parsed
    std::string First; // value of field A in the first row
  } cases[] = {
      {"client layout",
       "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"string\"/></FIELDS>"
       "</METADATA><ROWDATA><ROW A=\"x\"/></ROWDATA></DATAPACKET>",
       -1, ""},
      {"no definitions, no rows", "<DATAPACKET/>", -1, ""},
      {"same name twice",
       "<DATAPACKET><METADATA><FIELDDEFS><FIELDDEF fieldname=\"A\" fieldtype=\"string\" "
       "attrname=\"B\" x:y=\"1\" a&amp;b=\"2\"/></FIELDDEFS></METADATA><ROWDATA><ROW>"
       "<FIELD FieldName=\"A\" Data=\"first\"/><FIELD FieldName=\"A\" Data=\"second\"/>"
       "<FIELD FieldName=\"\" Data=\"no name\"/></ROW></ROWDATA></DATAPACKET>",
       1, "first"},
      {"two definition lists", "<DATAPACKET><FIELDDEFS/><FIELDDEFS/></DATAPACKET>", -1, ""},
  };
  for (const auto& c : cases) {
    TTempDir folder;
    const std::string path = folder.File("extract.axr");
    WriteFileBytes(path, "<Extract><Dataset DatasetID=\"" + FirstGUID + "\"/>" + c.Packet + "</Extract>");
    TKsDataSetParser parser;
    ASSERT_TRUE(parser.KestrinExtractXMLToMIDASXMLCollection(path)) << c.Name;
    pugi::xml_document written;
    // Parsed with pugixml first, so that the file is judged by a parser other than the project's
    // own loader.
    EXPECT_TRUE(written.load_file(folder.File(FirstGUID + ".xml").c_str())) << c.Name;
    if (c.Rows < 0) continue;
    TClientDataSet loaded;
    ASSERT_NO_THROW(LoadClientDataSetFromFile(loaded, folder.File(FirstGUID + ".xml"))) << c.Name;
    EXPECT_EQ(c.Rows, loaded.RecordCount()) << c.Name;
    if (!c.First.empty()) {
      EXPECT_EQ(c.First, loaded.FieldByName("A").AsString()) << c.Name;
    }
  }
}

// Files from outside that are too deep or not UTF-8 are refused with the file
// and the byte by the splitters and by the client-dataset loader.
TEST_F(DataSetParserTest, HostileFilesAreRefusedWithTheFileAndTheByte) {
  // The elements are closed again properly, so the depth is the only thing to object to.
  std::string deep = "<?xml version=\"1.0\"?>";
  const std::size_t firstTag = deep.size();
  for (int i = 0; i < 100000; ++i)
    deep += "<x>";
  for (int i = 0; i < 100000; ++i)
    deep += "</x>";
  const std::string packet = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" "
                             "fieldtype=\"string\" WIDTH=\"5\"/></FIELDS></METADATA><ROWDATA><ROW A=\"";
  const struct {
    const char* Name;
    std::string Text;
    std::string Message; // after the file name and ": "
  } cases[] = {
      {"deep", deep,
       "elements nested deeper than 256 at byte " + IntToStr(static_cast<int64_t>(firstTag + 256 * 3 + 1))},
      {"not utf8", packet + "a\xE2\x82\"/></ROWDATA></DATAPACKET>",
       "invalid UTF-8 at byte " + IntToStr(static_cast<int64_t>(packet.size() + 2))},
      {"latin1", packet + "caf\xE9\"/></ROWDATA></DATAPACKET>",
       "invalid UTF-8 at byte " + IntToStr(static_cast<int64_t>(packet.size() + 4))},
      {"reference to a surrogate", packet + "&#xD800;\"/></ROWDATA></DATAPACKET>",
       "character reference &#xD800; to a character XML does not allow at byte " +
           IntToStr(static_cast<int64_t>(packet.size() + 1))},
      {"reference to U+FFFE", packet + "a&#xFFFE;\"/></ROWDATA></DATAPACKET>",
       "character reference &#xFFFE; to a character XML does not allow at byte " +
           IntToStr(static_cast<int64_t>(packet.size() + 2))},
      {"reference to a control character", packet + "ab&#1;\"/></ROWDATA></DATAPACKET>",
       "character reference &#1; to a character XML does not allow at byte " +
           IntToStr(static_cast<int64_t>(packet.size() + 3))},
  };
  for (const auto& c : cases) {
    const std::string path = FFolder.File(std::string(c.Name) + ".xml");
    WriteFileBytes(path, c.Text);
    TKsDataSetParser parser;
    // The same parser object goes through both splitters, so the second call also shows that it
    // can be used again after an error.
    for (const bool extract : {false, true}) {
      try {
        extract ? parser.KestrinExtractXMLToMIDASXMLCollection(path)
                : parser.KestrinDatasetToMIDASXMLCollection(path);
        ADD_FAILURE() << c.Name << ": no error";
      } catch (const Exception& e) {
        const std::string message = e.what();
        // Checks that the message ends with the path, a colon, a space and the reason. The 2
        // stands for the colon and the space.
        EXPECT_EQ(message.size() - c.Message.size() - path.size() - 2, message.rfind(path + ": " + c.Message))
            << message;
      }
    }
    TClientDataSet loaded;
    try {
      LoadClientDataSetFromFile(loaded, path);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const Exception& e) {
      // The dataset loader puts the path on the first line and the reason on a line of its own, so
      // there the reason starts with a capital letter.
      std::string expected = c.Message;
      expected[0] = static_cast<char>(std::toupper(expected[0]));
      EXPECT_EQ("Error loading dataset file " + path + "\r\n" + expected, std::string(e.what()));
    }
  }
  // A character reference may not stand for half of a UTF-16 pair.
  const std::string path = FFolder.File("surrogate.xml");
  // The markup before the reference is 62 bytes long, so its ampersand is byte 63. Changing an
  // element or attribute here moves that number.
  WriteFileBytes(path, "<Extract><DATAPACKET><ROWDATA><ROW><FIELD FieldName=\"A\" Data=\"&#xD800;\"/></ROW>"
                       "</ROWDATA></DATAPACKET></Extract>");
  TKsDataSetParser parser;
  try {
    parser.KestrinExtractXMLToMIDASXMLCollection(path);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.ends_with(
        path + ": character reference &#xD800; to a character XML does not allow at byte 63"))
        << message;
  }
}

} // namespace

// A field's cell is the first attribute of the field's attribute name in its
// row, wherever the attribute stands; fields of one name share it and get
// names of their own; a row without the attribute leaves the field Null.
TEST(ClientDataSetXML, EachFieldReadsTheFirstAttributeOfItsName) {
  TClientDataSet loaded;
  // The attributes of the row stand in another order than the fields, Z belongs to no field, and A
  // comes twice. The field "B c" finds its cell under the encoded name B_x0020_c.
  LoadClientDataSetFromXML(
      loaded, "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
              "<FIELD attrname=\"A\" fieldtype=\"i4\"/>"
              "<FIELD attrname=\"B c\" fieldtype=\"string\" WIDTH=\"5\"/>"
              "<FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"5\"/>"
              "<FIELD attrname=\"D\" fieldtype=\"string\" WIDTH=\"5\"/>"
              "</FIELDS><PARAMS/></METADATA><ROWDATA>"
              "<ROW D=\"d\" Z=\"other\" B_x0020_c=\"bc\" A=\"1\" A=\"2\"/><ROW/>"
              "</ROWDATA></DATAPACKET>");
  std::vector<std::string> names;
  for (const TFieldDef& def : loaded.GetFieldDefs())
    names.push_back(def.Name);
  EXPECT_EQ((std::vector<std::string>{"A", "B c", "A_1", "D"}), names);
  // The empty ROW element still counts as a record.
  ASSERT_EQ(2, loaded.RecordCount());
  loaded.First();
  EXPECT_EQ(1, loaded.FieldValue(0).AsInteger());
  EXPECT_EQ("bc", VarToStr(loaded.FieldValue(1)));
  // The second field called A is renamed A_1 but reads the same cell as the first, here as text.
  // The value is 1 and not 2, because a repeated attribute is not handed on to the next field of
  // that name.
  EXPECT_EQ("1", VarToStr(loaded.FieldValue(2)));
  EXPECT_EQ("d", VarToStr(loaded.FieldValue(3)));
  loaded.Next();
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(loaded.FieldValue(i).IsNull()) << i;
}
