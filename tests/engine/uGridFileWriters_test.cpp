// Grid outputs written as CSV, MIQUEST CSV and grid XML files from the rows a
// statement fetched on an SQLite host: the files byte for byte (XML as a
// document), delimiter and qualifier settings, empty rows and cells, nulls,
// dates, "$1", and a CSV read back by Python's csv module.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "engine/outputs/uGridFileWriters.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/KsXMLUtilities.h"
#include "foundation/ksFileUtilities.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "tests/hostdb/DataModuleTestSupport.h"

namespace {

class GridFileWritersTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    Params->DefaultOutputPath = (Tmp.Path() / "out").string();
    std::filesystem::create_directories(Params->DefaultOutputPath);
    ASSERT_TRUE(ConnectSQLiteHost());
    THostDataBase& host = HostDB(*Params);
    ASSERT_TRUE(host.HostExecSQL(
        "CREATE TABLE PATIENT (ID INTEGER, NAME VARCHAR(30), BORN DATE, CODE VARCHAR(10), SCORE INTEGER)"));
    ASSERT_TRUE(host.HostExecSQL("INSERT INTO PATIENT VALUES (1, 'Jo \"JJ\" Lee', '2005-03-03', '$1', 7)"));
    ASSERT_TRUE(host.HostExecSQL("INSERT INTO PATIENT VALUES (2, NULL, NULL, NULL, NULL)"));
    ASSERT_TRUE(host.HostExecSQL("INSERT INTO PATIENT VALUES (3, 'Ann, Smith', '2024-01-05', 'x', NULL)"));
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Fixture");
    Grid = std::make_unique<TQueryOutputGrid>(Query.get());
    Grid->SetOutputName("Patients");
  }
  void TearDown() override {
    Grid.reset();
    Query.reset();
    DataModuleTest::TearDown();
  }

  // A statement whose rows are fetched, as a run leaves them.
  TStatement& Fetched(const std::string& sql) {
    TStatement& statement = Query->GetStatements().AddNew();
    statement.SetSQL(sql);
    TKsQuery& query = statement.GetQuery();
    query.SetSQL({sql});
    query.OpenWithAllRows();
    return statement;
  }

  // The fixture: a label, a Down data set with quotes, nulls and "$1" under
  // it, an empty row, and a cell function summing the IDs (6).
  void BuildFixture() {
    TOutputObject& label = Grid->OutputObjects.AddNew(odtText);
    label.Row = 1;
    label.Col = 1;
    label.Text = "Patients";
    TOutputObject& data = Grid->OutputObjects.AddNew(odtDataSet);
    data.Statement = &Fetched("SELECT ID, NAME, BORN, CODE, SCORE FROM PATIENT ORDER BY ID");
    data.FieldList.AddFieldNames({"ID", "NAME", "BORN", "CODE", "SCORE"});
    data.Row = 2;
    data.Col = 1;
    auto& sum = dynamic_cast<TOutputCellFunc&>(Grid->OutputObjects.AddNew(odtFunction));
    sum.Row = 6;
    sum.Col = 2;
    sum.RangeLeft = 1;
    sum.RangeTop = 2;
    sum.RangeRight = 1;
    sum.RangeBottom = 4;
    sum.FuncType = cfSum;
  }

  std::string CSVFile() { return ReadFileBytes(Grid->GetCSVFilePath()); }

  std::unique_ptr<TVexaQuery> Query;
  std::unique_ptr<TQueryOutputGrid> Grid;
};

TEST_F(GridFileWritersTest, FixtureAsCSVAndMIQUEST) {
  BuildFixture();
  EXPECT_EQ((Tmp.Path() / "out" / "Fixture_Patients.csv").string(), Grid->GetCSVFilePath());
  Grid->ExportCSV();
  // The second record is all null: every field keeps its place. Row 5 holds
  // nothing and writes no line.
  EXPECT_EQ("Patients\r\n"
            "1,\"Jo \"\"JJ\"\" Lee\",\"03/03/2005\",\"$1\",7\r\n"
            "2,\"\",\"\",\"\",\r\n"
            "3,\"Ann, Smith\",\"05/01/2024\",\"x\",\r\n"
            "6\r\n",
            CSVFile());

  Grid->ExportMIQUESTCSV();
  EXPECT_EQ("Patients\r\n"
            "1,\"Jo \"\"JJ\"\" Lee\",\"20050303\",$1,7\r\n"
            "2,\"\",\"\",\"\",\r\n"
            "3,\"Ann, Smith\",\"20240105\",\"x\",\r\n"
            "6\r\n",
            CSVFile());
}

TEST_F(GridFileWritersTest, DelimiterQualifierAndFieldFunctions) {
  BuildFixture();
  TOutputObject& data = *Grid->OutputObjects.GetItem(1);
  data.FieldList.GetItem(1)->Func.FunctionText = "UPPERCASE";
  data.FieldList.GetItem(2)->Func.FunctionText = "LEFTSTR,2";
  Params->SetExportDelimiter("tab");
  Params->SetTextQualifier("{none}");
  Grid->ExportCSV();
  EXPECT_EQ("Patients\r\n"
            "1\tJO \"JJ\" LEE\t03\t$1\t7\r\n"
            "2\t\t\t\t\r\n"
            "3\tANN, SMITH\t05\tx\t\r\n"
            "6\r\n",
            CSVFile());
  // MIQUEST keeps its own delimiter and quotes, and its dates ignore the
  // field function.
  Grid->ExportMIQUESTCSV();
  EXPECT_EQ("Patients\r\n"
            "1,\"JO \"\"JJ\"\" LEE\",\"20050303\",$1,7\r\n"
            "2,\"\",\"\",\"\",\r\n"
            "3,\"ANN, SMITH\",\"20240105\",\"x\",\r\n"
            "6\r\n",
            CSVFile());
  // A delimiter of several characters is cut exactly.
  Params->SetExportDelimiter(";;");
  Params->SetTextQualifier("'");
  Grid->ExportCSV();
  EXPECT_EQ("Patients\r\n"
            "1;;'JO \"JJ\" LEE';;'03';;'$1';;7\r\n"
            "2;;'';;'';;'';;\r\n"
            "3;;'ANN, SMITH';;'05';;'x';;\r\n"
            "6\r\n",
            CSVFile());
}

TEST_F(GridFileWritersTest, UnoccupiedCellsLeaveNoDelimiter) {
  for (const auto& [row, col, text] :
       std::vector<std::tuple<int, int, std::string>>{{1, 1, "a"}, {1, 3, "b"}, {3, 2, "  "}, {4, 4, "c"}}) {
    TOutputObject& label = Grid->OutputObjects.AddNew(odtText);
    label.Row = row;
    label.Col = col;
    label.Text = text;
  }
  // A later object overwrites an earlier one's cell.
  TOutputObject& over = Grid->OutputObjects.AddNew(odtText);
  over.Row = 1;
  over.Col = 3;
  over.Text = "B";
  Params->SetExportDelimiter("\t");
  Grid->ExportCSV();
  EXPECT_EQ("a\tB\r\nc\r\n", CSVFile());
}

// Rows where one data set stands alone and rows where objects meet give the
// same lines: a later data set overwrites an earlier one's cells, a label
// joins a record's line, and a lone one-field data set writes its cell alone.
TEST_F(GridFileWritersTest, DataSetsAndLabelsSharingRows) {
  TOutputObject& first = Grid->OutputObjects.AddNew(odtDataSet);
  first.Statement = &Fetched("SELECT ID, NAME, BORN, CODE, SCORE FROM PATIENT ORDER BY ID");
  first.FieldList.AddFieldNames({"ID", "NAME", "BORN", "CODE", "SCORE"});
  first.Row = 2;
  first.Col = 1;
  TOutputObject& second = Grid->OutputObjects.AddNew(odtDataSet);
  second.Statement = &Fetched("SELECT ID FROM PATIENT ORDER BY ID");
  second.FieldList.AddFieldNames({"ID"});
  second.Row = 3;
  second.Col = 5;
  TOutputObject& label = Grid->OutputObjects.AddNew(odtText);
  label.Row = 4;
  label.Col = 7;
  label.Text = "L";
  Grid->ExportCSV();
  EXPECT_EQ("1,\"Jo \"\"JJ\"\" Lee\",\"03/03/2005\",\"$1\",7\r\n"
            "2,\"\",\"\",\"\",1\r\n"
            "3,\"Ann, Smith\",\"05/01/2024\",\"x\",2,L\r\n"
            "3\r\n",
            CSVFile());
}

TEST_F(GridFileWritersTest, RightDataSetRunsRecordsAcrossColumns) {
  TOutputObject& data = Grid->OutputObjects.AddNew(odtDataSet);
  data.Statement = &Fetched("SELECT ID, NAME FROM PATIENT ORDER BY ID");
  data.FieldList.AddFieldNames({"ID", "NAME", "MISSING"});
  data.FieldList.GetItem(2)->Func.FunctionText = "'n/a'";
  data.Direction = odRight;
  data.Row = 1;
  data.Col = 2;
  Grid->ExportCSV();
  EXPECT_EQ("1,2,3\r\n"
            "\"Jo \"\"JJ\"\" Lee\",\"\",\"Ann, Smith\"\r\n"
            "n/a,n/a,n/a\r\n",
            CSVFile());
}

// A file is not bound to a worksheet's size: a data set that runs past the
// last row or column a worksheet holds is written whole.
TEST_F(GridFileWritersTest, DataSetsPastAWorksheetsLastRowOrColumnAreWrittenWhole) {
  // Down from the worksheet's last row: the second and third records lie
  // below it.
  TOutputObject& down = Grid->OutputObjects.AddNew(odtDataSet);
  down.Statement = &Fetched("SELECT ID FROM PATIENT ORDER BY ID");
  down.FieldList.AddFieldNames({"ID"});
  down.Row = MaxGridRows;
  down.Col = 1;
  Grid->ExportCSV();
  EXPECT_EQ("1\r\n2\r\n3\r\n", CSVFile());

  // Right, two records more than a worksheet has columns.
  TQueryOutputGrid wide(Query.get());
  wide.SetOutputName("Wide");
  const int records = MaxGridCols + 2;
  TOutputObject& right = wide.OutputObjects.AddNew(odtDataSet);
  right.Statement = &Fetched("WITH RECURSIVE N(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM N WHERE X < " +
                             std::to_string(records) + ") SELECT X FROM N");
  right.FieldList.AddFieldNames({"X"});
  right.Direction = odRight;
  right.Row = 1;
  right.Col = 1;
  wide.ExportCSV();
  std::string line;
  for (int x = 1; x <= records; ++x)
    line += std::to_string(x) + (x < records ? "," : "\r\n");
  const std::string csv = ReadFileBytes(wide.GetCSVFilePath());
  EXPECT_TRUE(csv == line) << "values written: " << std::count(csv.begin(), csv.end(), ',') + 1;

  wide.ExportXML();
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(wide.GetXMLFilePath().c_str()));
  pugi::xml_node first = document.document_element().child("Row");
  int cols = 0;
  std::string last;
  for (pugi::xml_node col : first.children("Col")) {
    ++cols;
    if (*col.attribute("Value").value()) last = col.attribute("Value").value();
  }
  EXPECT_EQ(records + 2, cols); // and the extent's spare columns, as in every grid XML file
  EXPECT_EQ(std::to_string(records), last);
}

TEST_F(GridFileWritersTest, FixtureAsGridXML) {
  BuildFixture();
  Params->ApplicationVersion = "3.2.1.7";
  Grid->ExportXML();
  EXPECT_EQ((Tmp.Path() / "out" / "Fixture_Patients.xml").string(), Grid->GetXMLFilePath());
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(Grid->GetXMLFilePath().c_str()));
  pugi::xml_node output = document.document_element();
  EXPECT_STREQ("Output", output.name());
  EXPECT_STREQ("Patients", output.attribute("OutputName").value());
  EXPECT_STREQ("3.2.1.7", output.attribute("ApplicationVersion").value());
  TDateTime stamp;
  EXPECT_TRUE(TryStrToDateTime(output.attribute("OutputTime").value(), stamp))
      << output.attribute("OutputTime").value();
  EXPECT_TRUE(output.attribute("DBType"));
  EXPECT_TRUE(output.attribute("DBVersion"));

  // Every row of the matrix (7 by 7: the extent keeps a spare row and column)
  // holds every column; field texts are the plain function results.
  const std::vector<std::vector<std::string>> expected = {
      {"Patients", "", "", "", "", "", ""}, {"1", "Jo \"JJ\" Lee", "03/03/2005", "$1", "7", "", ""},
      {"2", "", "", "", "", "", ""},        {"3", "Ann, Smith", "05/01/2024", "x", "", "", ""},
      {"", "", "", "", "", "", ""},         {"", "6", "", "", "", "", ""},
      {"", "", "", "", "", "", ""},
  };
  std::vector<std::vector<std::string>> read;
  int rowIndex = 0;
  for (pugi::xml_node row : output.children()) {
    EXPECT_STREQ("Row", row.name());
    EXPECT_EQ(++rowIndex, row.attribute("Index").as_int());
    std::vector<std::string>& cells = read.emplace_back();
    int colIndex = 0;
    for (pugi::xml_node col : row.children()) {
      EXPECT_STREQ("Col", col.name());
      EXPECT_EQ(++colIndex, col.attribute("Index").as_int());
      cells.push_back(col.attribute("Value").value());
    }
  }
  EXPECT_EQ(expected, read);
}

TEST_F(GridFileWritersTest, XMLKeepsWhitespaceAndMarkup) {
  TOutputObject& label = Grid->OutputObjects.AddNew(odtText);
  label.Row = 1;
  label.Col = 1;
  label.Text = "a <b> & \"c\"\r\n\tline 2  ";
  Grid->ExportXML();
  pugi::xml_document document;
  ASSERT_TRUE(
      document.load_file(Grid->GetXMLFilePath().c_str(), pugi::parse_default | pugi::parse_wconv_attribute));
  pugi::xml_node first = document.document_element().child("Row").child("Col");
  EXPECT_EQ(label.Text, first.attribute("Value").value());
  // The 1 by 1 label grid has a spare row and column.
  EXPECT_EQ(2, std::distance(document.document_element().children("Row").begin(),
                             document.document_element().children("Row").end()));
}

TEST_F(GridFileWritersTest, FailuresNameTheWriterAndKeepTheOldFile) {
  BuildFixture();
  Grid->ExportCSV();
  const std::string before = CSVFile();
  // A cell function whose range holds its own cell fails the whole file.
  auto& self = dynamic_cast<TOutputCellFunc&>(Grid->OutputObjects.AddNew(odtFunction));
  self.Row = 7;
  self.Col = 1;
  self.RangeLeft = 1;
  self.RangeTop = 1;
  self.RangeRight = 2;
  self.RangeBottom = 8;
  const struct {
    void (TQueryOutputGrid::*Export)();
    const char* Prefix;
  } writers[] = {
      {&TQueryOutputGrid::ExportCSV, "Error saving file as CSV\r\n"},
      {&TQueryOutputGrid::ExportMIQUESTCSV, "Error saving file as MIQUEST CSV\r\n"},
      {&TQueryOutputGrid::ExportXML, "Error saving file as XML\r\n"},
  };
  for (const auto& w : writers) {
    try {
      (Grid.get()->*w.Export)();
      ADD_FAILURE() << w.Prefix;
    } catch (const Exception& e) {
      const std::string message = e.Message();
      EXPECT_EQ(0u, message.find(w.Prefix)) << message;
      EXPECT_NE(std::string::npos, message.find("A cell output function cannot refer to itself")) << message;
    }
  }
  EXPECT_EQ(before, CSVFile());
  EXPECT_FALSE(std::filesystem::exists(Grid->GetXMLFilePath()));

  // A folder that is not there.
  Grid->OutputObjects.RemoveObject(&self);
  Params->DefaultOutputPath = (Tmp.Path() / "gone").string();
  try {
    Grid->ExportCSV();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(0u, e.Message().find("Error saving file as CSV\r\n")) << e.Message();
  }
}

// Every kind of value a column can hold on this host, under every declared
// type (SQLite keeps what it is given: text in a date column, a number in a
// text column), written as the field functions write each value one at a
// time: numbers, currency, dates, times, booleans, blobs, blanks, quotes,
// markup, control characters, UTF-8 and bytes that are not UTF-8.
TEST_F(GridFileWritersTest, EveryValueKindIsWrittenAsItsFieldFunctionGivesIt) {
  THostDataBase& host = HostDB(*Params);
  ASSERT_TRUE(host.HostExecSQL(
      "CREATE TABLE MIXED (I INTEGER, BIG BIGINT, R DOUBLE, M MONEY, N NUMERIC(12,2), S VARCHAR(40), "
      "MEMO TEXT, D DATE, DT DATETIME, T TIME, B BOOLEAN, X BLOB)"));
  const std::vector<std::string> rows = {
      "0, 0, 0.0, 0, 0, '', '', '1899-12-30', '1899-12-30 00:00:00', '00:00:00', 0, x''",
      "-7, 9223372036854775807, -2.5, -0.0001, -12.5, '  padded  ', ' x ', '2024-02-29', "
      "'2024-02-29 13:05:09', '23:59:59', 1, x'00ff'",
      "123456, -9223372036854775808, 142857.142857143, 12.3456, 99.99, 'say \"hi\", <b>&amp;</b>', "
      "'line' || char(13) || char(10) || 'two' || char(9) || 'tab', '1753-01-01', '2000-01-01 00:00:00', "
      "'12:00:00', 0, x'41'",
      "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
      "42, 1, 1e-5, 1.5, 3, 42, 1.5, 45000, 45000.75, 0.5, 'yes', 'text in a blob'",
      "1, 2, 1.5e20, 92233720368.5477, 0.01, 'caf' || char(233) || ' ' || char(8364), "
      "CAST(x'ff41c3' AS TEXT), 'not a date', '2024-13-45', 'noon', 2, 7",
      "3, 4, 0.1, 100, 1e3, '$1', char(1) || 'ctl' || char(127), 1e300, -1e300, 2.25, 0.5, 2.5",
  };
  for (const std::string& row : rows)
    ASSERT_TRUE(host.HostExecSQL("INSERT INTO MIXED VALUES (" + row + ")")) << row;
  const std::vector<std::string> names = {"I", "BIG", "R", "M", "N", "S", "MEMO", "D", "DT", "T", "B", "X"};
  TOutputObject& data = Grid->OutputObjects.AddNew(odtDataSet);
  std::string select;
  for (const std::string& name : names)
    select += (select.empty() ? "" : ", ") + name;
  data.Statement = &Fetched("SELECT " + select + " FROM MIXED ORDER BY rowid");
  data.FieldList.AddFieldNames(names);
  // The same columns again through functions, and a field the rows lack.
  data.FieldList.AddFieldNames({"S", "R", "D", "ABSENT"});
  data.FieldList.GetItem(12)->Func.FunctionText = "UPPERCASE";
  data.FieldList.GetItem(13)->Func.FunctionText = "FORMATFLOAT,2";
  data.FieldList.GetItem(14)->Func.FunctionText = "LEFTSTR,4";
  data.Row = 1;
  data.Col = 1;
  const TClientDataSet& held = *data.GetRows();
  ASSERT_EQ(static_cast<int>(rows.size()), held.RecordCount());

  // What each field's function gives for the value, read back as a Variant.
  const auto expectedText = [&](int record, int field, TGridTextForm form) {
    const TOutputField& outputField = *data.FieldList.GetItem(field);
    const int index = held.FindField(outputField.FieldName);
    const Variant value = index >= 0 ? held.ValueAt(record, index) : Variant();
    TOutputFieldValue fieldValue;
    fieldValue.Def = index >= 0 ? &held.GetFieldDefs()[static_cast<std::size_t>(index)] : nullptr;
    fieldValue.Value = &value;
    const TOutputFieldValue* pointer = index >= 0 ? &fieldValue : nullptr;
    switch (form) {
    case TGridTextForm::CSV:
      return outputField.Func.GetCSVText(pointer, "\"");
    case TGridTextForm::MIQUEST:
      return outputField.Func.GetMIQUESTText(pointer);
    default:
      return outputField.Func.Evaluate(pointer);
    }
  };
  const int fields = data.FieldList.GetCount();
  for (const TGridTextForm form : {TGridTextForm::CSV, TGridTextForm::MIQUEST}) {
    std::string expected;
    for (int record = 0; record < held.RecordCount(); ++record) {
      for (int field = 0; field < fields; ++field)
        expected += (field ? "," : "") + expectedText(record, field, form);
      expected += "\r\n";
    }
    if (form == TGridTextForm::CSV)
      Grid->ExportCSV();
    else
      Grid->ExportMIQUESTCSV();
    EXPECT_EQ(expected, CSVFile()) << (form == TGridTextForm::CSV ? "CSV" : "MIQUEST");
  }

  // The XML file byte for byte, values escaped by the foundation's escaping.
  std::string expected =
      "<?xml version=\"1.0\"?>\n<Output OutputName=\"Mixed\" OutputTime=\"01/02/03 04:05:06\" "
      "DBType=\"&lt;db&gt;\" DBVersion=\"3\" ApplicationVersion=\"1.0\">\n";
  for (int row = 1; row <= held.RecordCount() + 2; ++row) {
    expected += "\t<Row Index=\"" + std::to_string(row) + "\">\n";
    for (int col = 1; col <= fields + 2; ++col) {
      const bool value = row <= held.RecordCount() && col <= fields;
      expected += "\t\t<Col Index=\"" + std::to_string(col) + "\" Value=\"" +
                  (value ? XMLEscaped(expectedText(row - 1, col - 1, TGridTextForm::Plain)) : "") + "\" />\n";
    }
    expected += "\t</Row>\n";
  }
  expected += "</Output>\n";
  const std::string xmlPath = (Tmp.Path() / "mixed.xml").string();
  WriteGridXMLFile(*Grid, xmlPath, {"Mixed", "01/02/03 04:05:06", "<db>", "3", "1.0"});
  EXPECT_EQ(expected, ReadFileBytes(xmlPath));
}

// Any text holding the delimiter, the qualifier or a line break is qualified,
// whatever made it (a title, a label, a number field's function): Python's
// csv module reads every line back to the grid's cells.
TEST_F(GridFileWritersTest, TitlesAndTextsHoldingTheDelimiterAreQualified) {
  BuildFixture();
  Grid->OutputObjects.GetItem(0)->Text = "Diabetes register, HbA1c from \"Audit\" period";
  TOutputObject& note = Grid->OutputObjects.AddNew(odtText);
  note.Row = 7;
  note.Col = 1;
  note.Text = "two\r\nlines;\tand a tab";
  // A constant on a number field: numbers are not qualified for their type.
  Grid->OutputObjects.GetItem(1)->FieldList.GetItem(4)->Func.FunctionText = "'a, \"b\";c'";

  // The grid's cells, as the plain form gives them, one JSON list a line.
  const auto json = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text)
      out += c == '"'    ? "\\\""
             : c == '\\' ? "\\\\"
             : c == '\n' ? "\\n"
             : c == '\r' ? "\\r"
             : c == '\t' ? "\\t"
                         : std::string(1, c);
    return out + "\"";
  };
  std::string expected;
  {
    TGridValueRows rows(*Grid, TGridTextForm::Plain);
    for (int row = 1; row <= rows.GetRowCount(); ++row) {
      std::string line;
      bool any = false;
      for (const TGridEntry& entry : rows.ReadRow(row)) {
        if (entry.Kind == TGridEntryKind::Unoccupied) continue;
        line += (any ? ", " : "") + json(entry.Text);
        any = true;
      }
      if (any) expected += "[" + line + "]\n";
    }
  }
  ASSERT_TRUE(expected.find("register, HbA1c") != std::string::npos) << expected;

  struct Case {
    const char* Delimiter;
    const char* Python;
  } cases[] = {{",", ","}, {"tab", "\\t"}, {";", ";"}};
  for (const Case& c : cases) {
    Params->SetExportDelimiter(c.Delimiter);
    Params->SetTextQualifier("\"");
    Grid->ExportCSV();
    const std::string script = Tmp.File("read.py");
    WriteFileBytes(script, std::string("import csv, json, sys\n"
                                       "with open(sys.argv[1], newline='') as f:\n"
                                       "    for row in csv.reader(f, delimiter='") +
                               c.Python + "'):\n        print(json.dumps(row))\n");
    const std::string command = "/usr/bin/python3 '" + script + "' '" + Grid->GetCSVFilePath() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
      output += buffer;
    ASSERT_EQ(0, pclose(pipe)) << command;
    EXPECT_EQ(expected, output) << c.Delimiter << "\n" << CSVFile();
  }
}

// Python's csv module, an independent reader, reads the same values in the
// same columns.
TEST_F(GridFileWritersTest, PythonReadsTheCSVBack) {
  BuildFixture();
  struct Case {
    const char* Delimiter;
    bool MIQUEST;
    const char* Python;
  } cases[] = {
      {",", false, "csv.reader(f)"},
      {"tab", false, "csv.reader(f, delimiter='\\t')"},
      {",", true, "csv.reader(f)"},
  };
  for (const Case& c : cases) {
    Params->SetExportDelimiter(c.Delimiter);
    if (c.MIQUEST)
      Grid->ExportMIQUESTCSV();
    else
      Grid->ExportCSV();
    const std::string script = Tmp.File("read.py");
    WriteFileBytes(script, std::string("import csv, sys\n"
                                       "with open(sys.argv[1], newline='') as f:\n"
                                       "    for row in ") +
                               c.Python + ":\n        print('|'.join(row))\n");
    const std::string command = "python3 '" + script + "' '" + Grid->GetCSVFilePath() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
      output += buffer;
    ASSERT_EQ(0, pclose(pipe)) << command;
    const std::string born = c.MIQUEST ? "20050303" : "03/03/2005";
    const std::string born3 = c.MIQUEST ? "20240105" : "05/01/2024";
    EXPECT_EQ("Patients\n1|Jo \"JJ\" Lee|" + born + "|$1|7\n2||||\n3|Ann, Smith|" + born3 + "|x|\n6\n",
              output)
        << c.Delimiter << (c.MIQUEST ? " MIQUEST" : "");
  }
}

} // namespace
