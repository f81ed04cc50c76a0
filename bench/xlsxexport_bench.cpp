// Writing a large result set to a workbook, against an anchor measured in the
// same run: N rows x 10 mixed columns read through SQLite's own C API and
// written by libxlsxwriter in constant-memory mode, cell by cell. Ours reads
// the same rows through the driver and streams them through the workbook
// layer, plain (whole-grid writing) and formatted (styles, a conditional
// format, auto-fitted widths). The same rows also go the whole way a run's
// outputs step takes them: fetched by a statement and written by a grid
// output (one Down data set) in both workbook kinds, kind 1 with a
// conditional format and column widths. Rounds (at least 5, XLSXEXPORT_ROUNDS
// for more) interleave ours with the anchor; each ratio is of the medians and
// is printed with the spread of the rounds and the machine's load. Our rows
// are deflated on every processor the process may use: under
// "taskset -c 0" the same run measures one core. Then: re-exporting one sheet of a
// workbook whose five other sheets hold 20,000 rows each, and the row limit.
// Every workbook written is read back: its ratios in (-1, 1) must be
// numbers, its dates serials, its long texts whole and its empty cells
// empty; a workbook read back wrong or a median ratio that misses the goal
// printed beside it makes the exit status 1 (--check: one round at the size
// given, the goals printed but not held).
//   xlsxexport_bench [--check] [rows] [folder]
// With XLSXEXPORT_PROFILE=1 (or 2) set, the grid output of that kind alone
// runs three times after the fill, for a profiler ("1r", "2r": the second
// and third time over the workbook of the time before).

#include <malloc.h>
#include <sqlite3.h>
#include <xlsxwriter.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "bench/BenchSession.h"
#include "bench/BenchTiming.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uSSConditionalFormats.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "hostdb/uKsQuery.h"
#include "platform/db/ksSQLiteDriver.h"
#include "platform/xlsx/ksXlsxReader.h"
#include "platform/xlsx/ksXlsxWriter.h"
#include "platform/zip/ksZipWriter.h"

namespace {

const char* const SelectSQL = "select ID, CODE, NAME, AMOUNT, RATIO, BORN, SEEN, FLAG, QTY, NOTE from BENCH";

// Processor time of the process so far (less disturbed by other work on a
// shared machine than the wall clock).
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Ratios in (-1, 1), none of them a whole number but 0: a number written as
// text, or with too few digits, reads back different.
double Ratio(int i) {
  return ((i % 2001) - 1000) / 1001.0;
}

// Every 50th note a long text (beyond the 255 characters of old cell
// limits); the others short.
std::string Note(int i) {
  std::string note = "note text for row " + std::to_string(i);
  if (i % 50 == 1)
    while (note.size() < 3000)
      note += " and a long story of the visit, " + std::to_string(note.size());
  return note;
}

void Fill(TDBConnection& connection, int rows) {
  connection.ExecSQL("create table BENCH (ID integer not null, CODE varchar(10), NAME varchar(40), "
                     "AMOUNT numeric(12,2), RATIO double precision, BORN date, SEEN datetime, FLAG smallint, "
                     "QTY bigint, NOTE varchar(60))");
  connection.StartTransaction();
  auto insert =
      connection.Prepare("insert into BENCH values (:ID, :CODE, :NAME, :AMOUNT, :RATIO, :BORN, :SEEN, "
                         ":FLAG, :QTY, :NOTE)");
  for (int i = 0; i < rows; ++i) {
    insert->SetParamValue(0, i);
    insert->SetParamValue(1, std::string("0").append(std::to_string(i % 1000)));
    insert->SetParamValue(2, std::string("Patient name ").append(std::to_string(i)));
    insert->SetParamValue(3, Currency::FromScaled(static_cast<int64_t>(i) * 100 + 25));
    insert->SetParamValue(4, Ratio(i));
    insert->SetParamValue(5, TDateTime(20000 + i % 20000));
    insert->SetParamValue(6, TDateTime(40000.5 + i % 1000));
    insert->SetParamValue(7, i % 2);
    insert->SetParamValue(8, static_cast<long long>(i) * 1000003);
    insert->SetParamValue(9, i % 3 ? Variant(Note(i)) : Null());
    insert->Execute();
  }
  connection.Commit();
}

// What a workbook read back holds of the rows: the cells of each row of the
// table, found by its ID (the first column written), checked against the
// values written. Returns the rows that were right; prints the first faults.
int CheckWorkbook(const std::string& file, int rows) {
  std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
  std::vector<char> seen(static_cast<std::size_t>(rows), 0);
  int right = 0, faults = 0;
  auto fault = [&](int id, const char* what) {
    if (++faults <= 5) std::printf("  %s: row of ID %d: %s\n", file.c_str(), id, what);
  };
  book->Sheet(0).ForEachRow([&](const TXlsxRowData& row) {
    // Cells by column relative to the first one: a grid output places its data set where it is told.
    if (row.Cells.empty() || row.Cells[0].Type != TXlsxCellType::Number) return;
    const int first = row.Cells[0].Col;
    const double idValue = row.Cells[0].Number;
    const int id = static_cast<int>(idValue);
    if (id != idValue || id < 0 || id >= rows || seen[static_cast<std::size_t>(id)]) return;
    seen[static_cast<std::size_t>(id)] = 1;
    const TXlsxCell* cells[10] = {};
    for (const TXlsxCell& cell : row.Cells)
      if (cell.Col - first >= 0 && cell.Col - first < 10) cells[cell.Col - first] = &cell;
    auto number = [](const TXlsxCell* cell) { return cell && cell->Type == TXlsxCellType::Number; };
    if (!cells[2] || cells[2]->Type != TXlsxCellType::String ||
        cells[2]->Text != std::string("Patient name ").append(std::to_string(id)))
      return fault(id, "the name is not its text");
    // Within a sixteenth digit: libxlsxwriter writes 16 significant digits,
    // which do not always give the double back; fifteen, or text, fail.
    if (!number(cells[4]) || std::fabs(cells[4]->Number - Ratio(id)) > 1e-15 * std::fabs(Ratio(id)))
      return fault(id, "the ratio in (-1, 1) is not its number");
    if (!cells[5] || (cells[5]->Type != TXlsxCellType::Date && cells[5]->Type != TXlsxCellType::Number) ||
        cells[5]->Number != 20000 + id % 20000)
      return fault(id, "the date is not its serial");
    const bool blank = !cells[9] || cells[9]->Type == TXlsxCellType::Blank;
    if (id % 3 == 0 ? !blank : (blank || cells[9]->Text != Note(id)))
      return fault(id,
                   id % 3 == 0 ? "the empty note is not empty" : "the note (long or short) is not its text");
    ++right;
  });
  if (right != rows) std::printf("  %s: %d of %d rows read back right\n", file.c_str(), right, rows);
  return right;
}

// Resident memory, sampled every 5 ms while a step runs.
class TPeakMemory {
public:
  TPeakMemory() {
    malloc_trim(0);
    FBase = Resident();
    FPeak = FBase;
    FThread = std::thread([this] {
      while (!FStop) {
        std::size_t now = Resident();
        std::size_t peak = FPeak;
        if (now > peak) FPeak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~TPeakMemory() { Stop(); }
  // Peak growth over the start, in MB.
  double Stop() {
    if (FThread.joinable()) {
      FStop = true;
      FThread.join();
    }
    return (static_cast<double>(FPeak) - static_cast<double>(FBase)) / (1024 * 1024);
  }

private:
  static std::size_t Resident() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  }
  std::size_t FBase = 0;
  std::atomic<std::size_t> FPeak{0};
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// The serial day number of a "yyyy-mm-dd[ hh:mm:ss]" text as SQLite holds
// dates, as the workbook stores dates (days since 1899-12-30).
double DateSerial(const char* text) {
  auto number = [&](int at, int digits) {
    int value = 0;
    for (int i = 0; i < digits; ++i)
      value = value * 10 + (text[at + i] - '0');
    return value;
  };
  if (std::strlen(text) < 10) return 0;
  int y = number(0, 4), m = number(5, 2);
  const int d = number(8, 2);
  // Days from civil (proleptic Gregorian).
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  double serial = era * 146097 + doe - 719468 + 25569;
  if (std::strlen(text) >= 19)
    serial += (number(11, 2) * 3600 + number(14, 2) * 60 + number(17, 2)) / 86400.0;
  return serial;
}

// The anchor: the raw C API's values written as they come, the date columns
// (BORN, SEEN) as dates, the way ours writes them.
void Anchor(const std::string& dbFile, const std::string& out) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, SelectSQL, -1, &statement, nullptr);
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(out.c_str(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Data");
  lxw_format* date = workbook_add_format(book);
  format_set_num_format(date, "dd/mm/yyyy");
  lxw_row_t row = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < 10; ++i) {
      const bool isDate = i == 5 || i == 6;
      switch (sqlite3_column_type(statement, i)) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        worksheet_write_number(sheet, row, i, sqlite3_column_double(statement, i), isDate ? date : nullptr);
        break;
      case SQLITE_TEXT:
        if (isDate)
          worksheet_write_number(sheet, row, i,
                                 DateSerial(reinterpret_cast<const char*>(sqlite3_column_text(statement, i))),
                                 date);
        else
          worksheet_write_string(sheet, row, i,
                                 reinterpret_cast<const char*>(sqlite3_column_text(statement, i)), nullptr);
        break;
      default:
        break;
      }
    }
    ++row;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  workbook_close(book);
}

// The driver's rows as cells, one row per record.
class TQueryRows : public TXlsxRowSource {
public:
  TQueryRows(TDataSet& data, int firstRow, std::vector<int> styles)
      : FData(data), FRow(firstRow), FStyles(styles) {}
  bool NextRow(TXlsxRowData& row) override {
    if (FData.Eof()) return false;
    row.Row = FRow++;
    row.Height = -1;
    row.Hidden = false;
    row.Cells.clear();
    for (int i = 0; i < FData.FieldCount(); ++i) {
      const Variant& v = FData.FieldValue(i);
      int style = FStyles.empty() ? 0 : FStyles[i];
      switch (v.Kind()) {
      case TVarKind::Integer:
      case TVarKind::Float:
      case TVarKind::Currency:
        row.Cells.push_back(TXlsxCell::MakeNumber(i, v.AsFloat(), style));
        break;
      case TVarKind::DateTime:
        row.Cells.push_back(TXlsxCell::MakeDate(i, v.AsFloat(), style));
        break;
      case TVarKind::String:
        row.Cells.push_back(TXlsxCell::MakeString(i, std::string(v.StringView()), style));
        break;
      default:
        if (style) row.Cells.push_back(TXlsxCell::MakeBlank(i, style));
        break;
      }
    }
    FData.Next();
    return true;
  }

private:
  TDataSet& FData;
  int FRow;
  std::vector<int> FStyles;
};

void Ours(TDBConnection& connection, const std::string& out, bool formatted) {
  auto query = connection.OpenQuery(SelectSQL);
  TXlsxWorkbook book;
  TXlsxSheet& sheet = book.AddSheet("Data");
  std::vector<int> styles;
  if (formatted) {
    TXlsxStyle style;
    style.Font.Name = "Arial";
    style.Font.Size = 10;
    style.Left = style.Right = TXlsxBorderLine::Thin;
    for (int i = 0; i < 10; ++i)
      styles.push_back(book.AddStyle(style));
    TXlsxConditionalFormat cf;
    cf.Operator = TXlsxCFOperator::GreaterThan;
    cf.Formula1 = "500000";
    cf.Format.FillColour = 0xFFC7CE;
    sheet.SetConditionalFormats({0, 0, XlsxMaxRows - 1, 0}, {cf});
    for (int c = 0; c < 10; ++c)
      sheet.AutoFits.push_back({c, 0, XlsxMaxRows - 1});
  }
  sheet.AddRowSource(std::make_unique<TQueryRows>(*query, 0, styles));
  SaveXlsxWorkbook(book, out);
}

void ReExport(TDBConnection& connection, const std::filesystem::path& folder) {
  const std::string file = (folder / "five.xlsx").string();
  {
    TXlsxWorkbook book;
    for (int s = 0; s < 6; ++s) {
      TXlsxSheet& sheet = book.AddSheet("Sheet " + std::to_string(s + 1));
      auto query = connection.OpenQuery(std::string(SelectSQL) + " where ID < 20000");
      sheet.AddRowSource(std::make_unique<TQueryRows>(*query, 0, std::vector<int>()));
      book.Sheet(s).LoadCells();
    }
    SaveXlsxWorkbook(book, file);
  }
  for (int round = 0; round < 3; ++round) {
    TPeakMemory memory;
    auto start = std::chrono::steady_clock::now();
    bool existed = false;
    std::unique_ptr<TXlsxWorkbook> book = OpenXlsxWorkbook(file, existed);
    double opened = Seconds(start);
    TXlsxSheet& sheet = *book->FindSheet("Sheet 3");
    auto query = connection.OpenQuery(std::string(SelectSQL) + " where ID < 20000");
    sheet.AddRowSource(std::make_unique<TQueryRows>(*query, 0, std::vector<int>()));
    SaveXlsxWorkbook(*book, file);
    double total = Seconds(start);
    std::printf(
        "re-export of one sheet beside five of 20,000 rows: open %.3f s, total %.3f s, peak +%.1f MB\n",
        opened, total, memory.Stop());
  }
}

class TTooMany : public TXlsxRowSource {
public:
  bool NextRow(TXlsxRowData& row) override {
    if (FNext > XlsxMaxRows + 10) return false;
    row.Row = FNext++;
    row.Cells = {TXlsxCell::MakeNumber(0, row.Row)};
    return true;
  }
  int FNext = 0;
};

// The rows fetched by a statement and written into the query's workbook by a
// grid output of that kind, as a run's outputs step writes them.
// A fresh workbook (the query's first run) unless rerun: then the query's
// workbook of the previous round is there and its sheet is written over.
void GridOutput(TGridExportKind kind, bool rerun = false) {
  TVexaQuery query;
  query.SetSQLName(kind == gekCOM ? "grid-kind1" : "grid-kind2");
  if (!rerun) std::filesystem::remove(query.GetWorkbookPath());
  TStatement& statement = query.GetStatements().AddNew();
  statement.SetSQL(SelectSQL);
  TKsQuery& fetch = statement.GetQuery();
  fetch.SetSQL({SelectSQL});
  fetch.OpenWithAllRows();
  auto& grid = static_cast<TQueryOutputGrid&>(*query.GetOutputs().AddNew(otOutputGrid));
  grid.SetOutputName("Bench");
  grid.ExportToExcel = kind;
  TOutputObject& data = grid.OutputObjects.AddObject(odtDataSet, 1, 1, &statement);
  data.FieldList.AddFieldNames(
      {"ID", "CODE", "NAME", "AMOUNT", "RATIO", "BORN", "SEEN", "FLAG", "QTY", "NOTE"});
  if (kind == gekCOM) {
    TksSSConditionalFormat& format = data.GetConditionalFormats().AddFormat();
    format.Comparator = ccGreater;
    format.Formula1 = "500000";
    format.Colour = 0x00FFFF;
    grid.Cells.Resize(12, 2);
    for (int col = 1; col <= 10; ++col)
      grid.SetColWidth(col, 60 + 10 * col);
  }
  query.WriteOutputs();
}

} // namespace

int main(int argc, char** argv) {
  const bool checkOnly = TakeCheckFlag(argc, argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  bool failed = false;
  std::filesystem::path folder =
      argc > 2 ? argv[2] : std::filesystem::temp_directory_path() / "quorin-xlsx-bench";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  try {
    TDBConnectParams sqlite;
    sqlite.Database = (folder / "bench.db").string();
    CreateSQLiteDatabase(sqlite.Database);
    auto connection = CreateDBConnection(TDBEngine::SQLite);
    connection->Connect(sqlite);
    Fill(*connection, rows);
    std::printf("%d rows x 10 columns\n", rows);
    if (const char* profile = getenv("XLSXEXPORT_PROFILE")) {
      // The grid output of one kind alone, once, for a profiler.
      TBenchSession session;
      OpenBenchSession(session, folder.string(), sqlite.Database);
      for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        GridOutput(profile[0] == '1' ? gekCOM : gekSpeedCOM, round > 0 && profile[1] == 'r');
        std::printf("grid output %.3f s\n", Seconds(start));
      }
      CloseBenchSession(session);
      return 0;
    }

    // Anchor and ours interleaved, round by round; ratios are of medians.
    const int rounds =
        checkOnly ? 1 : std::max(5, getenv("XLSXEXPORT_ROUNDS") ? std::atoi(getenv("XLSXEXPORT_ROUNDS")) : 5);
    std::printf("%u processors usable; rows deflated on %u threads\n", UsableProcessors(),
                UsableProcessors());
    // goal 0: printed without a goal.
    auto ratioLine = [&](const char* what, const std::vector<double>& ours, const std::vector<double>& anchor,
                         double goal) {
      std::printf("%s: %.2f (median %.2f s against %.2f s; spread %.0f%% / %.0f%%; load %.1f)\n", what,
                  Median(ours) / Median(anchor), Median(ours), Median(anchor), 100 * Spread(ours),
                  100 * Spread(anchor), MachineLoad());
      if (goal <= 0) return;
      std::vector<double> ratios;
      for (std::size_t i = 0; i < ours.size() && i < anchor.size(); ++i)
        ratios.push_back(ours[i] / anchor[i]);
      if (!ReportGoal("  goal", ratios, goal, checkOnly)) failed = true;
    };
    auto readBack = [&](const std::string& file) {
      if (CheckWorkbook(file, rows) != rows) failed = true;
    };
    std::vector<double> anchorWall, plainWall, formattedWall, anchorCpu, plainCpu, formattedCpu;
    for (int round = 0; round < rounds; ++round) {
      auto measure = [](const std::function<void()>& step, double& wall, double& cpu, double& peak) {
        TPeakMemory memory;
        double cpuStart = CpuSeconds();
        auto start = std::chrono::steady_clock::now();
        step();
        wall = Seconds(start);
        cpu = CpuSeconds() - cpuStart;
        peak = memory.Stop();
      };
      double wall[3], cpu[3], peak[3];
      measure([&] { Anchor(sqlite.Database, (folder / "anchor.xlsx").string()); }, wall[0], cpu[0], peak[0]);
      measure([&] { Ours(*connection, (folder / "plain.xlsx").string(), false); }, wall[1], cpu[1], peak[1]);
      measure([&] { Ours(*connection, (folder / "formatted.xlsx").string(), true); }, wall[2], cpu[2],
              peak[2]);
      std::printf(
          "round %d: anchor %.2f s wall %.2f s cpu (+%.1f MB); plain %.2f s wall %.2f s cpu (+%.1f MB); "
          "formatted %.2f s wall %.2f s cpu (+%.1f MB); load %.1f\n",
          round + 1, wall[0], cpu[0], peak[0], wall[1], cpu[1], peak[1], wall[2], cpu[2], peak[2],
          MachineLoad());
      anchorWall.push_back(wall[0]);
      plainWall.push_back(wall[1]);
      formattedWall.push_back(wall[2]);
      anchorCpu.push_back(cpu[0]);
      plainCpu.push_back(cpu[1]);
      formattedCpu.push_back(cpu[2]);
    }
    ratioLine("workbook layer plain / anchor, wall", plainWall, anchorWall, 1.0);
    ratioLine("workbook layer formatted / anchor, wall", formattedWall, anchorWall, 1.3);
    ratioLine("workbook layer plain / anchor, cpu", plainCpu, anchorCpu, 0);
    ratioLine("workbook layer formatted / anchor, cpu", formattedCpu, anchorCpu, 0);
    for (const char* file : {"anchor.xlsx", "plain.xlsx", "formatted.xlsx"})
      readBack((folder / file).string());
    std::printf("file sizes: anchor (zlib level 6) %.1f MB, plain %.1f MB (%.2fx)\n",
                std::filesystem::file_size(folder / "anchor.xlsx") / 1e6,
                std::filesystem::file_size(folder / "plain.xlsx") / 1e6,
                static_cast<double>(std::filesystem::file_size(folder / "plain.xlsx")) /
                    static_cast<double>(std::filesystem::file_size(folder / "anchor.xlsx")));

    TBenchSession session;
    OpenBenchSession(session, folder.string(), sqlite.Database);
    std::vector<double> gridWall[2], gridCpu[2], gridAnchorWall, gridAnchorCpu;
    for (int round = 0; round < rounds; ++round) {
      double peak[3];
      for (int step = 0; step < 3; ++step) {
        TPeakMemory memory;
        const double cpuStart = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (step == 0)
          Anchor(sqlite.Database, (folder / "anchor.xlsx").string());
        else
          GridOutput(step == 1 ? gekSpeedCOM : gekCOM);
        const double wall = Seconds(start), cpu = CpuSeconds() - cpuStart;
        peak[step] = memory.Stop();
        if (step == 0) {
          gridAnchorWall.push_back(wall);
          gridAnchorCpu.push_back(cpu);
        } else {
          gridWall[step - 1].push_back(wall);
          gridCpu[step - 1].push_back(cpu);
        }
      }
      std::printf("grid round %d: anchor %.2f s, kind 2 %.2f s, kind 1 %.2f s; peak growth anchor +%.1f MB, "
                  "kind 2 +%.1f MB, kind 1 +%.1f MB (fetched rows included); load %.1f\n",
                  round + 1, gridAnchorWall.back(), gridWall[0].back(), gridWall[1].back(), peak[0], peak[1],
                  peak[2], MachineLoad());
    }
    ratioLine("grid output kind 2 / anchor, wall", gridWall[0], gridAnchorWall, 1.0);
    ratioLine("grid output kind 1 / anchor, wall", gridWall[1], gridAnchorWall, 1.3);
    ratioLine("grid output kind 2 / anchor, cpu", gridCpu[0], gridAnchorCpu, 0);
    ratioLine("grid output kind 1 / anchor, cpu", gridCpu[1], gridAnchorCpu, 0);
    for (TGridExportKind kind : {gekSpeedCOM, gekCOM}) {
      TVexaQuery query;
      query.SetSQLName(kind == gekCOM ? "grid-kind1" : "grid-kind2");
      readBack(query.GetWorkbookPath());
    }
    // A run again over the query's workbook of the run before: the old sheet's
    // rows are read through while the new ones are written over them.
    for (TGridExportKind kind : {gekSpeedCOM, gekCOM}) {
      GridOutput(kind);
      TPeakMemory memory;
      const auto start = std::chrono::steady_clock::now();
      GridOutput(kind, true);
      const double wall = Seconds(start);
      std::printf(
          "grid output kind %d again over its workbook: %.2f s wall (%.2fx the anchor), peak +%.1f MB\n",
          kind == gekCOM ? 1 : 2, wall, wall / Median(gridAnchorWall), memory.Stop());
    }
    CloseBenchSession(session);

    ReExport(*connection, folder);

    // The row limit writes a million rows before it is met: not in a check run.
    if (checkOnly) {
      std::filesystem::remove_all(folder);
      if (failed) std::printf("FAILED: a workbook read back wrong\n");
      return failed ? 1 : 0;
    }
    const std::string limit = (folder / "limit.xlsx").string();
    std::filesystem::copy_file(folder / "plain.xlsx", limit);
    auto before = std::filesystem::file_size(limit);
    TXlsxWorkbook book;
    book.AddSheet("Big").AddRowSource(std::make_unique<TTooMany>());
    auto start = std::chrono::steady_clock::now();
    try {
      SaveXlsxWorkbook(book, limit);
      std::printf("row limit: no error (wrong)\n");
      failed = true;
    } catch (const EXlsxError& e) {
      const bool unchanged = std::filesystem::file_size(limit) == before;
      std::printf("row limit: \"%s\" after %.3f s; old file %s\n", e.what(), Seconds(start),
                  unchanged ? "unchanged" : "CHANGED");
      failed = failed || !unchanged;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::filesystem::remove_all(folder);
  if (failed) std::printf("FAILED: a workbook read back wrong or a median ratio missed its goal\n");
  return failed ? 1 : 0;
}
