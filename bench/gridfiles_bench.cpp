// Cost of writing a grid output as CSV and as grid XML, in one run: N rows x
// 10 mixed columns of an SQLite table fetched by a statement and written
// through a grid output (one Down data set), against the anchor of the same
// rows read through SQLite's C API and written by a plain C++ writer into
// the same bytes (each value straight into its buffer, numbers without
// printf, the file made durable before it is renamed, as the grid's safe
// save does); the sqlite3 command line's CSV export of the table is printed
// beside them as the peer. Each measurement runs in a child process
// of its own, interleaved, so its wall time and its peak memory are its own.
//   gridfiles_bench [rows] [runs] [folder]
// With GRIDFILES_PROFILE=csv (or xml) set, the grid path alone runs once in
// the process itself, for a profiler.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSQLite.h"
#include "bench/BenchSession.h"
#include "bench/BenchTiming.h"
#include "engine/outputs/uGridFileWriters.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "hostdb/uKsQuery.h"

namespace fs = std::filesystem;

namespace {

const char* const SelectSQL =
    "SELECT ID, CODE, NAME, AMOUNT, RATIO, BORN, SEEN, FLAG, QTY, NOTE FROM BENCH ORDER BY ID";
const std::vector<std::string> FieldNames = {"ID",   "CODE", "NAME", "AMOUNT", "RATIO",
                                             "BORN", "SEEN", "FLAG", "QTY",    "NOTE"};

// Dates and times as ISO texts, as SQLite keeps them; amounts with two
// decimals; every third note null.
void Fill(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  CheckSQLite(sqlite3_open(file.c_str(), &db), db, "open");
  CheckSQLite(
      sqlite3_exec(db,
                   "CREATE TABLE BENCH (ID INTEGER NOT NULL, CODE VARCHAR(10), NAME VARCHAR(40), "
                   "AMOUNT NUMERIC(12,2), RATIO DOUBLE PRECISION, BORN DATE, SEEN DATETIME, FLAG SMALLINT, "
                   "QTY BIGINT, NOTE VARCHAR(60)); BEGIN",
                   nullptr, nullptr, nullptr),
      db, "create");
  sqlite3_stmt* insert = nullptr;
  CheckSQLite(sqlite3_prepare_v2(db, "INSERT INTO BENCH VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr),
              db, "prepare");
  char text[64];
  for (int i = 0; i < rows; ++i) {
    sqlite3_bind_int(insert, 1, i);
    const std::string code = "C" + std::to_string(i % 1000);
    sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
    const std::string name = (i % 5 == 0 ? "Jo \"JJ\" Lee " : "Patient name ") + std::to_string(i);
    sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 4, (i * 100 + 25) / 100.0);
    sqlite3_bind_double(insert, 5, i / 7.0);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1950 + i % 70, 1 + i % 12, 1 + i % 28);
    sqlite3_bind_text(insert, 6, text, -1, SQLITE_TRANSIENT);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + i % 20, 1 + i % 12, 1 + i % 28,
                  i % 24, i % 60, (i / 7) % 60);
    sqlite3_bind_text(insert, 7, text, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 8, i % 2);
    sqlite3_bind_int64(insert, 9, static_cast<sqlite3_int64>(i) * 1000003);
    const std::string note = "note text for row " + std::to_string(i);
    if (i % 3)
      sqlite3_bind_text(insert, 10, note.c_str(), -1, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(insert, 10);
    CheckSQLite(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  CheckSQLite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// --- The anchor: the C API and a plain writer of the same bytes, each value
// written straight into the buffer (no temporary strings, numbers without
// printf, texts copied and quoted or escaped by runs).

void AppendNumber(std::string& out, double value) {
  char text[32];
  // As printf's %.15G for the values here (no exponent form).
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  out.append(text, result.ptr);
}

void AppendInt(std::string& out, sqlite3_int64 value) {
  char text[24];
  auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

// "yyyy-mm-dd[ hh:nn:ss]" as "dd/mm/yyyy[ hh:nn:ss]", a midnight time left out.
void AppendDate(std::string& out, const char* iso, int length) {
  char text[19];
  std::memcpy(text, iso + 8, 2);
  text[2] = '/';
  std::memcpy(text + 3, iso + 5, 2);
  text[5] = '/';
  std::memcpy(text + 6, iso, 4);
  std::size_t size = 10;
  if (length > 10 && std::memcmp(iso + 11, "00:00:00", 8) != 0) {
    std::memcpy(text + 10, iso + 10, 9);
    size = 19;
  }
  out.append(text, size);
}

void AppendQuotedCSV(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"')) {
    out.append(text.data(), at + 1);
    out += '"';
    text.remove_prefix(at + 1);
  }
  out += text;
  out += '"';
}

void AppendXMLText(std::string& out, std::string_view text) {
  for (std::size_t at = text.find_first_of("&<>\""); at != std::string_view::npos;
       at = text.find_first_of("&<>\"")) {
    out.append(text.data(), at);
    switch (text[at]) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += "&quot;";
    }
    text.remove_prefix(at + 1);
  }
  out += text;
}

// One value as the grid writes it: texts and dates qualified in CSV.
void AppendValue(std::string& out, sqlite3_stmt* statement, int column, bool csv) {
  const int type = sqlite3_column_type(statement, column);
  const bool qualified = column == 1 || column == 2 || column == 5 || column == 6 || column == 9;
  if (type == SQLITE_NULL) {
    if (qualified && csv) out += "\"\"";
    return;
  }
  switch (column) {
  case 3:
  case 4:
    AppendNumber(out, sqlite3_column_double(statement, column));
    break;
  case 5:
  case 6:
    if (csv) out += '"';
    AppendDate(out, reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
               sqlite3_column_bytes(statement, column));
    if (csv) out += '"';
    break;
  case 0:
  case 7:
  case 8:
    AppendInt(out, sqlite3_column_int64(statement, column));
    break;
  default: {
    const std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    if (csv)
      AppendQuotedCSV(out, text);
    else
      AppendXMLText(out, text);
  }
  }
}

void AnchorWrite(const std::string& dbFile, const std::string& outFile, bool csv, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  CheckSQLite(sqlite3_prepare_v2(db, SelectSQL, -1, &statement, nullptr), db, "prepare");
  const std::string temporary = outFile + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  std::string buffer;
  buffer.reserve((1u << 20) + 4096);
  if (!csv)
    buffer +=
        "<?xml version=\"1.0\"?>\n<Output OutputName=\"Bench\" OutputTime=\"01/01/26 00:00:00\" DBType=\"\" "
        "DBVersion=\"\" ApplicationVersion=\"\">\n";
  // The grid's extent runs one row and one column past the data set's end
  // and keeps one spare more (rows + 2 by 12 columns).
  const int cols = static_cast<int>(FieldNames.size()) + 2;
  std::vector<std::string> colStarts;
  for (int c = 0; c < cols; ++c)
    colStarts.push_back("\t\t<Col Index=\"" + std::to_string(c + 1) + "\" Value=\"");
  int row = 0;
  const auto rowStart = [&] {
    buffer += "\t<Row Index=\"";
    AppendInt(buffer, ++row);
    buffer += "\">\n";
  };
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (csv) {
      for (int c = 0; c < 10; ++c) {
        if (c) buffer += ',';
        AppendValue(buffer, statement, c, true);
      }
      buffer += "\r\n";
    } else {
      rowStart();
      for (int c = 0; c < cols; ++c) {
        buffer += colStarts[c];
        if (c < 10) AppendValue(buffer, statement, c, false);
        buffer += "\" />\n";
      }
      buffer += "\t</Row>\n";
    }
    if (buffer.size() >= (1u << 20)) {
      std::fwrite(buffer.data(), 1, buffer.size(), out);
      buffer.clear();
    }
  }
  if (!csv) {
    while (row < rows + 2) {
      rowStart();
      for (int c = 0; c < cols; ++c) {
        buffer += colStarts[c];
        buffer += "\" />\n";
      }
      buffer += "\t</Row>\n";
    }
    buffer += "</Output>\n";
  }
  std::fwrite(buffer.data(), 1, buffer.size(), out);
  // Made durable before it is named, as the grid's safe save does.
  std::fflush(out);
  if (::fsync(fileno(out)) != 0) std::exit(1);
  std::fclose(out);
  std::rename(temporary.c_str(), outFile.c_str());
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// --- The grid output.

long CurrentRSSKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The peak resident size from here on (the fetch's own peak, while its row
// store grows, is not the writer's).
void ResetPeakRSS() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

long PeakRSSKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Fetches the rows as a run does, then writes them; prints the memory the
// writer added over the fetched rows.
void GridWrite(const std::string& outFile, bool csv) {
  const auto start = std::chrono::steady_clock::now();
  // Runs in a child that ends right after: the query and its fetched rows
  // are left to the end of the process, as the anchor's process leaves its
  // own, instead of being freed inside the measured time.
  TVexaQuery& query = *new TVexaQuery;
  query.SetSQLName("Bench");
  TStatement& statement = query.GetStatements().AddNew();
  statement.SetSQL(SelectSQL);
  TKsQuery& fetch = statement.GetQuery();
  fetch.SetSQL({SelectSQL});
  fetch.OpenWithAllRows();
  TQueryOutputGrid& grid = *new TQueryOutputGrid(&query);
  grid.SetOutputName("Bench");
  TOutputObject& data = grid.OutputObjects.AddNew(odtDataSet);
  data.Statement = &statement;
  data.FieldList.AddFieldNames(FieldNames);
  data.Row = 1;
  data.Col = 1;
  const long fetched = CurrentRSSKiB();
  const long fetchPeak = PeakRSSKiB();
  ResetPeakRSS();
  const double fetchSeconds = Seconds(start);
  if (csv) {
    grid.ExportCSV();
    fs::rename(grid.GetCSVFilePath(), outFile);
  } else {
    WriteGridXMLFile(grid, outFile, {"Bench", "01/01/26 00:00:00", "", "", ""});
  }
  const double writeSeconds = Seconds(start) - fetchSeconds;
  std::FILE* note = std::fopen((outFile + ".mem").c_str(), "w");
  std::fprintf(note, "%ld %ld %f %f %ld\n", fetched, PeakRSSKiB(), fetchSeconds, writeSeconds, fetchPeak);
  std::fclose(note);
}

struct TMeasure {
  double Seconds = 0;
  long PeakKiB = 0;
  double CpuSeconds = 0; // user and system time of the child
};

TMeasure InChild(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    work();
    std::fflush(nullptr);
    _exit(0); // no destructors: the measurement ends with the work
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a measurement failed\n");
    std::exit(1);
  }
  const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {Seconds(start), usage.ru_maxrss, cpu(usage.ru_utime) + cpu(usage.ru_stime)};
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TWriterNote {
  long FetchedKiB = 0;
  long PeakKiB = 0;
  double FetchSeconds = 0;
  double WriteSeconds = 0;
  long FetchPeakKiB = 0;
};

TWriterNote WriterNote(const std::string& outFile) {
  std::ifstream in(outFile + ".mem");
  TWriterNote note;
  in >> note.FetchedKiB >> note.PeakKiB >> note.FetchSeconds >> note.WriteSeconds >> note.FetchPeakKiB;
  return note;
}

} // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int runs = std::max(argc > 2 ? std::atoi(argv[2]) : 5, 5);
  const std::string folder = argc > 3 ? argv[3] : (fs::temp_directory_path() / "gridfiles_bench").string();
  const std::string dbFile = folder + "/bench.db";
  const bool profile = getenv("GRIDFILES_PROFILE") != nullptr;
  std::printf("%d rows x 10 columns, %d runs, in %s\n", rows, runs, folder.c_str());
  // A profile reuses the table an earlier run of the folder left, so that
  // filling it stays out of the profile.
  if (!profile || !fs::exists(dbFile)) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    Fill(dbFile, rows);
  }

  TBenchSession session;
  OpenBenchSession(session, folder, dbFile);
  std::fflush(stdout);
  if (profile) {
    GridWrite(folder + "/grid.csv", getenv("GRIDFILES_PROFILE")[0] == 'c');
    _exit(0);
  }
  const bool peer = std::system("command -v sqlite3 >/dev/null 2>&1") == 0;

  std::vector<double> anchorCSV, gridCSV, peerCSV, anchorXML, gridXML;
  // Processor time beside the wall clock: less disturbed by other work on a
  // shared machine.
  std::vector<double> cpu[5];
  TMeasure last[5];
  for (int run = 0; run < runs; ++run) {
    last[0] = InChild([&] { AnchorWrite(dbFile, folder + "/anchor.csv", true, rows); });
    anchorCSV.push_back(last[0].Seconds);
    cpu[0].push_back(last[0].CpuSeconds);
    last[1] = InChild([&] { GridWrite(folder + "/grid.csv", true); });
    gridCSV.push_back(last[1].Seconds);
    cpu[1].push_back(last[1].CpuSeconds);
    if (peer) {
      last[2] = InChild([&] {
        const std::string command =
            "sqlite3 -csv '" + dbFile + "' '" + SelectSQL + "' > '" + folder + "/peer.csv'";
        if (std::system(command.c_str()) != 0) _exit(1);
      });
      peerCSV.push_back(last[2].Seconds);
      cpu[2].push_back(last[2].CpuSeconds);
    }
    last[3] = InChild([&] { AnchorWrite(dbFile, folder + "/anchor.xml", false, rows); });
    anchorXML.push_back(last[3].Seconds);
    cpu[3].push_back(last[3].CpuSeconds);
    last[4] = InChild([&] { GridWrite(folder + "/grid.xml", false); });
    gridXML.push_back(last[4].Seconds);
    cpu[4].push_back(last[4].CpuSeconds);
  }

  const bool sameCSV = FileBytes(folder + "/anchor.csv") == FileBytes(folder + "/grid.csv");
  const bool sameXML = FileBytes(folder + "/anchor.xml") == FileBytes(folder + "/grid.xml");
  std::printf("same bytes as the anchor: CSV %s, XML %s\n", sameCSV ? "yes" : "NO", sameXML ? "yes" : "NO");
  // Ratios are the median of each run's ratio to its own anchor run, with
  // their spread; the load is the machine's as the table is printed.
  std::printf("load %.2f; goal: grid output CSV and XML x anchor <= 1.30\n", MachineLoad());
  std::printf("%-26s %10s %7s %8s %7s %10s %8s %10s\n", "path", "median s", "spread", "x anchor", "spread",
              "cpu s", "x anchor", "peak MiB");
  auto line = [&](const char* name, int at, const std::vector<double>& times, int anchorAt,
                  const std::vector<double>& anchor) {
    std::vector<double> ratios, cpuRatios;
    for (std::size_t i = 0; i < times.size(); ++i) {
      ratios.push_back(times[i] / anchor[i]);
      cpuRatios.push_back(cpu[at][i] / cpu[anchorAt][i]);
    }
    std::printf("%-26s %10.3f %7.2f %8.2f %7.2f %10.3f %8.2f %10.1f\n", name, Median(times), Spread(times),
                Median(ratios), Spread(ratios), Median(cpu[at]), Median(cpuRatios),
                last[at].PeakKiB / 1024.0);
  };
  line("anchor CSV (C API)", 0, anchorCSV, 0, anchorCSV);
  line("grid output CSV", 1, gridCSV, 0, anchorCSV);
  if (peer) line("peer: sqlite3 -csv", 2, peerCSV, 0, anchorCSV);
  line("anchor grid XML (C API)", 3, anchorXML, 3, anchorXML);
  line("grid output XML", 4, gridXML, 3, anchorXML);
  for (const char* name : {"grid.csv", "grid.xml"}) {
    const TWriterNote note = WriterNote(folder + "/" + name);
    std::printf(
        "%s (last run): fetch %.3f s, write %.3f s; fetch peak %.1f MiB, resident after the fetch %.1f "
        "MiB, peak while writing %.1f MiB (%.1f MiB over the fetched rows)\n",
        name, note.FetchSeconds, note.WriteSeconds, note.FetchPeakKiB / 1024.0, note.FetchedKiB / 1024.0,
        note.PeakKiB / 1024.0, (note.PeakKiB - note.FetchedKiB) / 1024.0);
  }
  CloseBenchSession(session);
  return sameCSV && sameXML ? 0 : 1;
}
