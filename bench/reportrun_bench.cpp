// The whole run of a report against an independent program doing the same:
// the real quorin-run runs a saved report whose one DataSet statement reads
// N rows x 10 mixed columns of an SQLite table of the demo's host and whose
// grid output writes them as a CSV file (a heading row, then the rows),
// against `sqlite3 -csv -header` writing the same table, in interleaved
// rounds (each a process of its own, started from a shell). The run does all
// it does on every run: log in, the statement, the CSV file, the
// query-result file, the catalogue row. The CSV files are read back and
// compared value by value (numbers as numbers, dates as days); a value that
// differs, or a median ratio above the goal (1.5) printed beside it, makes
// the exit status 1. Then a workbook report (the same rows, a grid output
// written whole into the report's workbook) against a C program over
// libxlsxwriter's constant-memory mode, goal 1.0 (run it under
// "taskset -c 0,1" for two cores); both workbooks are read back: numbers in
// (-1, 1), dates, long texts and empty cells. At 100,000 and 1,000,000 rows,
// and 5,000,000 with --large (CSV only: a worksheet holds at most 1,048,576
// rows); the goals hold from 1,000,000 rows (the run's
// fixed start, its log-in and the engines' start, weighs on a shorter one,
// whose ratio is shown). The run writes its result file on a second thread:
// "taskset -c 0,1" gives both sides the same two cores. --check runs once at
// 2,000 rows and holds the values only; QUORIN_BENCH_KEEP keeps the setup and
// writes env.sh into it (its folder is the owner's only) for runs by hand.
//   reportrun_bench [--check] [--large] [rounds]

#include <sqlite3.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchDemo.h"
#include "bench/BenchSQLite.h"
#include "bench/BenchShell.h"
#include "bench/BenchTiming.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksSysUtils.h"
#include "platform/xlsx/ksXlsxReader.h"
#include "platform/xlsx/ksXlsxWorkbook.h"
#include "tools/demogen/uDemoReports.h"
#include "tools/demogen/uDemoSetup.h"
#include "tools/runner/uToolSession.h"

// The embedded Firebird engine and LeakSanitizer do not go together.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace fs = std::filesystem;

namespace {

const char* const Columns = "ID, CODE, NAME, AMOUNT, RATIO, BORN, SEEN, FLAG, QTY, NOTE";
const char* const ColumnNames[] = {"ID",   "CODE", "NAME", "AMOUNT", "RATIO",
                                   "BORN", "SEEN", "FLAG", "QTY",    "NOTE"};
constexpr double Goal = 1.5;
constexpr double WorkbookGoal = 1.0;
// The goals are set for 1,000,000 rows and held from there on; the ratio of a
// shorter run is shown beside them, to show how it grows.
constexpr int GoalRows = 1000000;
constexpr int WorksheetRows = 1048576;
const char* const ShortRunNote = "shown, not held: the goals hold from 1,000,000 rows; a shorter run is "
                                 "mostly the run's fixed start";

std::string TableName(int rows) {
  return "BENCHROWS" + std::to_string(rows);
}

// The report writes a CSV file, or a workbook (kind 2: the grid written whole).
std::string ReportName(int rows, bool workbook = false) {
  return (workbook ? "Bench workbook " : "Bench grid ") + std::to_string(rows);
}

// Ratios in (-1, 1), none a whole number but 0: a number written as text,
// or with too few digits, reads back different.
double Ratio(int i) {
  return ((i % 2001) - 1000) / 1001.0;
}

// Every 50th note a long text; every third null (an empty cell).
std::string Note(int i) {
  std::string note = "Seen at the surgery, visit " + std::to_string(i % 97);
  if (i % 50 == 1)
    while (note.size() < 3000)
      note += " and a long story of the visit " + std::to_string(note.size());
  return note;
}

// Dates as ISO texts, as SQLite keeps them; every third note null; every
// fifth name with quotes and a comma.
void Fill(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  CheckSQLite(sqlite3_open(file.c_str(), &db), db, "open");
  const std::string table = TableName(rows);
  CheckSQLite(
      sqlite3_exec(
          db,
          ("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
           " (ID INTEGER NOT NULL, CODE VARCHAR(10), NAME VARCHAR(40), AMOUNT NUMERIC(12,2), RATIO "
           "DOUBLE PRECISION, BORN DATE, SEEN DATETIME, FLAG SMALLINT, QTY BIGINT, NOTE VARCHAR(60)); "
           "BEGIN")
              .c_str(),
          nullptr, nullptr, nullptr),
      db, "create");
  sqlite3_stmt* insert = nullptr;
  CheckSQLite(sqlite3_prepare_v2(db, ("INSERT INTO " + table + " VALUES (?,?,?,?,?,?,?,?,?,?)").c_str(), -1,
                                 &insert, nullptr),
              db, "prepare");
  char text[64];
  for (int i = 0; i < rows; ++i) {
    sqlite3_bind_int(insert, 1, i);
    const std::string code = "C" + std::to_string(i % 1000);
    sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
    const std::string name = (i % 5 == 0 ? "Lee, \"JJ\" " : "Patient name ") + std::to_string(i);
    sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 4, (i * 100 + 25) / 100.0);
    sqlite3_bind_double(insert, 5, Ratio(i));
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1950 + i % 70, 1 + i % 12, 1 + i % 28);
    sqlite3_bind_text(insert, 6, text, -1, SQLITE_TRANSIENT);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + i % 25, 1 + i % 12, 1 + i % 28,
                  i % 24, i % 60, (i * 7) % 60);
    sqlite3_bind_text(insert, 7, text, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 8, i % 2);
    sqlite3_bind_int64(insert, 9, 1000003LL * i);
    if (i % 3 == 0) {
      sqlite3_bind_null(insert, 10);
    } else {
      const std::string note = Note(i);
      sqlite3_bind_text(insert, 10, note.c_str(), -1, SQLITE_TRANSIENT);
    }
    CheckSQLite(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  CheckSQLite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// A report file: one DataSet statement over the table, a grid output that
// writes a CSV file of a heading row and the statement's rows.
void WriteReportFile(const std::string& path, int rows, int index, bool workbook) {
  char guid[64], statementGuid[64];
  std::snprintf(guid, sizeof guid, "{7A1B2C3D-4E5F-4A6B-8C7D-%012d}", index + 1);
  std::snprintf(statementGuid, sizeof statementGuid, "{8B2C3D4E-5F60-4B7C-9D8E-%012d}", index + 1);
  std::string objects;
  int sequence = 0;
  for (int c = 0; c < 10; ++c)
    objects +=
        "<OutputObject Sequence=\"" + std::to_string(++sequence) + "\" ObjectName=\"Heading " +
        std::to_string(c + 1) + "\" DataType=\"Text\" Direction=\"Down\" Row=\"1\" Col=\"" +
        std::to_string(c + 1) +
        "\" Alignment=\"0\" WordWrap=\"No\" Colour=\"16777215\" Autowidth=\"No\"><OutputLabel Text=\"" +
        ColumnNames[c] +
        "\" /><Font Size=\"10\" Name=\"Arial\" Bold=\"Yes\" Italic=\"No\" Colour=\"0\" Underline=\"No\" "
        "/></OutputObject>\n";
  objects +=
      "<OutputObject Sequence=\"" + std::to_string(++sequence) +
      "\" ObjectName=\"Rows\" DataType=\"DataSet\" Direction=\"Down\" Row=\"2\" Col=\"1\" Alignment=\"0\" "
      "WordWrap=\"No\" Colour=\"16777215\" Autowidth=\"No\"><OutputDataSet StatementName=\"Statement 1\" "
      "GUID=\"" +
      std::string(statementGuid) + "\" /><FieldList Count=\"10\">";
  for (int c = 0; c < 10; ++c)
    objects += "<Field Sequence=\"" + std::to_string(c + 1) + "\" FieldName=\"" + ColumnNames[c] +
               "\" OutputFunction=\"FieldAsText\" />";
  objects += "</FieldList><Font Size=\"10\" Name=\"Arial\" Bold=\"No\" Italic=\"No\" Colour=\"0\" "
             "Underline=\"No\" /></OutputObject>\n";
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\"?>\n<Query SQLName=\"" << Escaped(ReportName(rows, workbook)) << "\" GUID=\""
      << guid
      << "\" Author=\"Bench\" Version=\"1.00\" EditDate=\"2025-03-31T09:00:00\" DBType=\"999DEMO\" "
         "DBVersion=\"1.0\" ApplicationVersion=\"0.1.0.0\" QueryPublished=\"No\" "
         "RunPeriod=\"1899-12-30T00:00:00\" CreateExportFile=\"false\" IsTemplate=\"false\" "
         "EmailBlocked=\"false\" ClearWorksheets=\"false\" xmlns=\"http://www.vexaquorin.org/quorinquery\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"http://www.vexaquorin.org/quorinquery KsQuery2_3.xsd\">\n"
         "<Description>The bench table as a CSV file</Description>\n<Parameters Count=\"0\" />\n"
         "<Statements Count=\"1\">\n<Statement Sequence=\"1\" StatementName=\"Statement 1\" "
         "Description=\"The rows\" StatementType=\"DataSet\" DBType=\"999DEMO\" GUID=\""
      << statementGuid << "\">SELECT " << Columns << " FROM " << TableName(rows)
      << "</Statement>\n</Statements>\n<Outputs Count=\"1\">\n<Output Sequence=\"1\" OutputName=\"Rows\" "
         "Description=\"The rows as a CSV file\" OutputType=\"OutputGrid\">\n<OutputGrid RowCount=\"3\" "
         "ColCount=\"10\" ShowGrid=\"Yes\" ShowHeaders=\"Yes\" SplitAtRow=\"0\" SplitAtCol=\"0\" "
         "ExportToExcel=\""
      << (workbook ? "SpeedCOM" : "CSV") << "\" AutoClearCells=\"No\">\n<OutputObjects Count=\"" << sequence
      << "\">\n"
      << objects << "</OutputObjects>\n</OutputGrid>\n</Output>\n</Outputs>\n</Query>\n";
}

// --- Reading the CSV files back.

// The fields of one CSV line (quoted fields may hold commas and doubled quotes).
bool NextRecord(const std::string& text, std::size_t& at, std::vector<std::string>& fields) {
  fields.clear();
  if (at >= text.size()) return false;
  std::string field;
  bool quoted = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
        field += '"';
        ++at;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
      ++at;
      break;
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  return true;
}

// A date as yyyymmdd from "yyyy-mm-dd..." or "dd/mm/yyyy...", 0 when it is none.
long DateDigits(const std::string& text) {
  int a = 0, b = 0, c = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &a, &b, &c) == 3 && text.size() >= 10 && text[4] == '-')
    return a * 10000L + b * 100 + c;
  if (std::sscanf(text.c_str(), "%2d/%2d/%4d", &a, &b, &c) == 3 && text.size() >= 10 && text[2] == '/')
    return c * 10000L + b * 100 + a;
  return 0;
}

bool SameValue(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char* endA = nullptr;
  char* endB = nullptr;
  const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
  if (!a.empty() && !b.empty() && *endA == 0 && *endB == 0)
    return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(x));
  const long da = DateDigits(a), db = DateDigits(b);
  return da != 0 && da == db;
}

// Compares the run's CSV file with the anchor's, value by value; prints the
// first faults and returns whether every value matched.
bool SameValues(const std::string& runFile, const std::string& anchorFile, int rows) {
  std::string run, anchor;
  if (!ReadFileBytes(runFile, run) || !ReadFileBytes(anchorFile, anchor)) {
    std::printf("  cannot read %s or %s\n", runFile.c_str(), anchorFile.c_str());
    return false;
  }
  std::size_t atRun = 0, atAnchor = 0;
  std::vector<std::string> r, a;
  int records = 0, faults = 0;
  while (true) {
    const bool moreRun = NextRecord(run, atRun, r), moreAnchor = NextRecord(anchor, atAnchor, a);
    if (!moreRun && !moreAnchor) break;
    if (moreRun != moreAnchor) {
      std::printf("  the run's file has %s lines than the anchor's\n", moreRun ? "more" : "fewer");
      return false;
    }
    // The grid's trailing empty cells (its spare column) are no values.
    while (r.size() > a.size() && r.back().empty())
      r.pop_back();
    bool same = r.size() == a.size();
    for (std::size_t i = 0; same && i < r.size(); ++i)
      same = SameValue(r[i], a[i]);
    if (!same && ++faults <= 3) {
      std::string lineRun, lineAnchor;
      for (const auto& f : r)
        lineRun += "[" + f + "]";
      for (const auto& f : a)
        lineAnchor += "[" + f + "]";
      std::printf("  line %d differs:\n    run    %s\n    anchor %s\n", records + 1, lineRun.c_str(),
                  lineAnchor.c_str());
    }
    ++records;
  }
  if (records != rows + 1) std::printf("  %d lines, %d expected\n", records, rows + 1);
  return faults == 0 && records == rows + 1;
}

// --- Workbooks.

// The serial of an ISO date (and time) text.
double DateSerial(const char* text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const int read = std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
  if (read < 3) return 0;
  return EncodeDate(year, month, day).Val + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// The independent program: the table read through SQLite's C API and
// written by libxlsxwriter in constant-memory mode, a heading row first,
// dates as serials with a date format.
void AnchorWorkbook(const std::string& dbFile, const std::string& table, const std::string& out) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  CheckSQLite(sqlite3_prepare_v2(db, (std::string("SELECT ") + Columns + " FROM " + table).c_str(), -1,
                                 &statement, nullptr),
              db, "prepare");
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(out.c_str(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Rows");
  lxw_format* date = workbook_add_format(book);
  format_set_num_format(date, "dd/mm/yyyy");
  for (int c = 0; c < 10; ++c)
    worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), ColumnNames[c], nullptr);
  lxw_row_t row = 1;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < 10; ++i) {
      const bool isDate = i == 5 || i == 6;
      switch (sqlite3_column_type(statement, i)) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        worksheet_write_number(sheet, row, static_cast<lxw_col_t>(i), sqlite3_column_double(statement, i),
                               nullptr);
        break;
      case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        if (isDate)
          worksheet_write_number(sheet, row, static_cast<lxw_col_t>(i), DateSerial(text), date);
        else
          worksheet_write_string(sheet, row, static_cast<lxw_col_t>(i), text, nullptr);
        break;
      }
      default:
        break;
      }
    }
    ++row;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  if (workbook_close(book) != LXW_NO_ERROR) std::exit(2);
}

// Reads a workbook back: every row of the table found by its ID, its name
// a text, its ratio in (-1, 1) a number (to libxlsxwriter's sixteenth
// digit), its birth date a date serial, its note whole (long ones too) or
// empty. Prints the first faults; true when every row was right.
bool CheckWorkbook(const std::string& file, int rows) {
  std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
  std::vector<char> seen(static_cast<std::size_t>(rows), 0);
  int right = 0, faults = 0;
  auto fault = [&](int id, const char* what) {
    if (++faults <= 3) std::printf("  %s: row of ID %d: %s\n", file.c_str(), id, what);
  };
  book->Sheet(0).ForEachRow([&](const TXlsxRowData& row) {
    if (row.Cells.empty() || row.Cells[0].Type != TXlsxCellType::Number) return;
    const int first = row.Cells[0].Col;
    const int id = static_cast<int>(row.Cells[0].Number);
    if (id != row.Cells[0].Number || id < 0 || id >= rows || seen[static_cast<std::size_t>(id)]) return;
    seen[static_cast<std::size_t>(id)] = 1;
    const TXlsxCell* cells[10] = {};
    for (const TXlsxCell& cell : row.Cells)
      if (cell.Col - first >= 0 && cell.Col - first < 10) cells[cell.Col - first] = &cell;
    const std::string name = (id % 5 == 0 ? "Lee, \"JJ\" " : "Patient name ") + std::to_string(id);
    if (!cells[2] || cells[2]->Type != TXlsxCellType::String || cells[2]->Text != name)
      return fault(id, "the name is not its text");
    if (!cells[4] || cells[4]->Type != TXlsxCellType::Number ||
        std::fabs(cells[4]->Number - Ratio(id)) > 1e-15 * std::fabs(Ratio(id)))
      return fault(id, "the ratio in (-1, 1) is not its number");
    const double born = EncodeDate(1950 + id % 70, 1 + id % 12, 1 + id % 28).Val;
    if (!cells[5] || (cells[5]->Type != TXlsxCellType::Date && cells[5]->Type != TXlsxCellType::Number) ||
        cells[5]->Number != born)
      return fault(id, "the birth date is not its serial");
    const bool blank = !cells[9] || cells[9]->Type == TXlsxCellType::Blank;
    if (id % 3 == 0 ? !blank : (blank || cells[9]->Text != Note(id)))
      return fault(id, id % 3 == 0 ? "the empty note is not empty" : "the note is not its text");
    ++right;
  });
  if (right != rows) std::printf("  %s: %d of %d rows read back right\n", file.c_str(), right, rows);
  return right == rows;
}

double TimeCommand(const std::string& commandLine) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(commandLine.c_str());
  const double seconds = Seconds(start);
  if (status != 0) {
    std::fprintf(stderr, "failed: %s\n", commandLine.c_str());
    std::exit(2);
  }
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--workbook-anchor") == 0) {
    AnchorWorkbook(argv[2], argv[3], argv[4]);
    return 0;
  }
  const bool checkOnly = TakeCheckFlag(argc, argv);
  bool large = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--large") == 0) {
      large = true;
      for (int j = i; j < argc; ++j)
        argv[j] = argv[j + 1];
      --argc;
      break;
    }
  const int rounds = checkOnly ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<int> sizes = checkOnly ? std::vector<int>{2000} : std::vector<int>{100000, 1000000};
  if (large && !checkOnly) sizes.push_back(5000000);

  char pattern[] = "/tmp/quorin-reportrun-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("reportrun_bench: mkdtemp");
    return 2;
  }
  const fs::path folder = pattern;
  bool failed = false;
  try {
    fs::create_directories(folder / "locks");
    fs::create_directories(folder / "reports");
    setenv("FIREBIRD_LOCK", (folder / "locks").c_str(), 1);
    const TDemoLayout layout((folder / "demo").string());
    const std::string login = "bench", password = RandomPassword();
    MakeBenchDemo(layout, GenerateDemoData(DemoOptions(TDemoSize::Small, 1)), login, password);
    setenv("QUORIN_PASSWORD", password.c_str(), 1);
    if (std::getenv("QUORIN_BENCH_KEEP")) {
      std::ofstream env((folder / "env.sh").string());
      env << "export QUORIN_PROGRAM_DIR=" << ShellQuote(layout.ProgramDir)
          << " QUORIN_CONFIG_DIR=" << ShellQuote(layout.ConfigDir)
          << " FIREBIRD_LOCK=" << ShellQuote((folder / "locks").string())
          << " QUORIN_PASSWORD=" << ShellQuote(password) << "\n";
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      Fill(layout.SQLiteHostFile, sizes[i]);
      for (bool workbook : {false, true})
        WriteReportFile((folder / "reports" / (ReportName(sizes[i], workbook) + ".kql")).string(), sizes[i],
                        static_cast<int>(i) + (workbook ? 100 : 0), workbook);
    }
    std::vector<std::string> csvFiles, workbookFiles;
    {
      TToolSession session;
      session.Login(DemoSQLiteDataName, login, password);
      RegisterDemoReports((folder / "reports").string());
      for (int rows : sizes) {
        TVexaQuery query;
        query.SetSQLName(ReportName(rows));
        if (!query.Open()) throw Exception("The report " + ReportName(rows) + " cannot be opened");
        csvFiles.push_back(static_cast<TQueryOutputGrid&>(*query.GetOutputs().GetItem(0)).GetCSVFilePath());
        TVexaQuery workbookQuery;
        workbookQuery.SetSQLName(ReportName(rows, true));
        if (!workbookQuery.Open())
          throw Exception("The report " + ReportName(rows, true) + " cannot be opened");
        workbookFiles.push_back(workbookQuery.GetWorkbookPath());
      }
    }
    std::printf("Whole runs of a grid CSV report (quorin-run) against sqlite3 -csv -header, %d interleaved "
                "rounds per size; load at the start %.2f\n",
                rounds, MachineLoad());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const int rows = sizes[i];
      const std::string anchorFile = (folder / "anchor.csv").string();
      const std::string run = ShellQuote(QUORIN_RUN_EXE) + " " + DemoSQLiteDataName + " " + login + " " +
                              ShellQuote(ReportName(rows)) + " > /dev/null";
      const std::string anchor = "sqlite3 -csv -header " + ShellQuote(layout.SQLiteHostFile) + " " +
                                 ShellQuote(std::string("SELECT ") + Columns + " FROM " + TableName(rows)) +
                                 " > " + ShellQuote(anchorFile);
      std::vector<double> runTimes, anchorTimes, ratios;
      for (int round = 0; round < rounds; ++round) {
        // Which side goes first alternates, so a slow spell falls on both.
        double r, a;
        if (round % 2 == 0) {
          r = TimeCommand(run);
          a = TimeCommand(anchor);
        } else {
          a = TimeCommand(anchor);
          r = TimeCommand(run);
        }
        runTimes.push_back(r);
        anchorTimes.push_back(a);
        ratios.push_back(r / a);
      }
      std::printf("%d rows x 10 columns (CSV %.1f MB):\n", rows,
                  static_cast<double>(fs::file_size(csvFiles[i])) / 1e6);
      const bool same = SameValues(csvFiles[i], anchorFile, rows);
      std::printf("  values of the run's CSV file equal sqlite3's: %s\n", same ? "yes" : "NO");
      PrintRounds("  quorin-run", runTimes);
      PrintRounds("  sqlite3 -csv -header", anchorTimes);
      const bool met = rows < GoalRows ? (ReportRatio("  quorin-run / sqlite3", ratios, ShortRunNote), true)
                                       : ReportGoal("  quorin-run / sqlite3", ratios, Goal, checkOnly);
      failed = failed || !same || !met;
    }
    // The workbook report against the C program over libxlsxwriter (the
    // processors the benchmark may use are both sides': "taskset -c 0,1"
    // for two cores).
    std::printf("Whole runs of a workbook report (quorin-run, grid written whole) against a C program over "
                "libxlsxwriter in constant-memory mode, %d interleaved rounds per size\n",
                rounds);
    const std::string self = fs::canonical("/proc/self/exe").string();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const int rows = sizes[i];
      if (rows >= WorksheetRows) {
        // The heading row and the rows would not fit one worksheet.
        std::printf("%d rows: no workbook at this size (a worksheet holds at most %d rows)\n", rows,
                    WorksheetRows);
        continue;
      }
      const std::string anchorFile = (folder / "anchor.xlsx").string();
      const std::string run = ShellQuote(QUORIN_RUN_EXE) + " " + DemoSQLiteDataName + " " + login + " " +
                              ShellQuote(ReportName(rows, true)) + " > /dev/null";
      const std::string anchor = ShellQuote(self) + " --workbook-anchor " +
                                 ShellQuote(layout.SQLiteHostFile) + " " + TableName(rows) + " " +
                                 ShellQuote(anchorFile);
      std::vector<double> runTimes, anchorTimes, ratios;
      for (int round = 0; round < rounds; ++round) {
        double r, a;
        if (round % 2 == 0) {
          r = TimeCommand(run);
          a = TimeCommand(anchor);
        } else {
          a = TimeCommand(anchor);
          r = TimeCommand(run);
        }
        runTimes.push_back(r);
        anchorTimes.push_back(a);
        ratios.push_back(r / a);
      }
      std::printf("%d rows x 10 columns (workbook %.1f MB, the C program's %.1f MB):\n", rows,
                  static_cast<double>(fs::file_size(workbookFiles[i])) / 1e6,
                  static_cast<double>(fs::file_size(anchorFile)) / 1e6);
      const bool same = CheckWorkbook(workbookFiles[i], rows) && CheckWorkbook(anchorFile, rows);
      std::printf("  both workbooks read back right: %s\n", same ? "yes" : "NO");
      PrintRounds("  quorin-run", runTimes);
      PrintRounds("  C program over libxlsxwriter", anchorTimes);
      const bool met = rows < GoalRows
                           ? (ReportRatio("  quorin-run / C program", ratios, ShortRunNote), true)
                           : ReportGoal("  quorin-run / C program", ratios, WorkbookGoal, checkOnly);
      failed = failed || !same || !met;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reportrun_bench: %s\n", e.what());
    failed = true;
  }
  std::error_code ignored;
  // QUORIN_BENCH_KEEP keeps the demo and its reports for a look by hand.
  if (std::getenv("QUORIN_BENCH_KEEP"))
    std::printf("kept: %s\n", folder.c_str());
  else
    fs::remove_all(folder, ignored);
  if (failed) std::printf("FAILED: values differ or a median ratio missed its goal\n");
  return failed ? 1 : 0;
}
