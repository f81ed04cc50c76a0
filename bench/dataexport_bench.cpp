// Cost of a data export to CSV against the work it stands for, in one run:
// N rows x 10 mixed columns of an SQLite host written by TQueryDatasetExport
// (the statement read forward only, every value formatted by its picture,
// the file written under a temporary name), interleaved with the anchor (the
// same rows read through the SQLite C API and the same bytes written by a
// plain C++ writer) and, as the peer, the sqlite3 command line's -csv export
// of the same query (its whole process). Each measurement runs in a process
// of its own, so its peak memory (maximum resident set) is its own; the
// anchor's and the export's times are of their work alone, without the start
// of the process and of the program's session.
// Beside the wall times, the processor time of the anchor's and the export's work,
// steadier than the wall time on a busy machine.
//   dataexport_bench [rows] [rounds]
// The files go to the temporary folder (TMPDIR): about 500 MB for a million rows.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "engine/outputs/uQueryDatasetExport.h"
#include "engine/uEngineStart.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"

namespace fs = std::filesystem;

namespace {

const char* const SelectSQL = "select ID, CODE, NAME, AMOUNT, RATIO, BORN, SEEN, FLAG, QTY, NOTE from BENCH";

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(2);
  }
}

// Rows of ten columns of the kinds reports export: integers, texts (some
// with a quote), a float, a date, a date-time, small and large integers and
// a text that is null in every third row.
void Fill(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db);
  Check(sqlite3_exec(
            db,
            "create table BENCH (ID integer not null, CODE varchar(10), NAME varchar(40), AMOUNT integer, "
            "RATIO double precision, BORN date, SEEN datetime, FLAG smallint, QTY bigint, NOTE "
            "varchar(60)); begin",
            nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* insert = nullptr;
  Check(
      sqlite3_prepare_v2(db, "insert into BENCH values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr),
      db);
  char text[64];
  for (int i = 0; i < rows; ++i) {
    sqlite3_bind_int(insert, 1, i);
    std::snprintf(text, sizeof text, "C%d", i % 1000);
    sqlite3_bind_text(insert, 2, text, -1, SQLITE_TRANSIENT);
    std::snprintf(text, sizeof text, i % 10 ? "Patient name %d" : "Patient \"%d\"", i);
    sqlite3_bind_text(insert, 3, text, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, static_cast<int64_t>(i) * 37 % 100000000);
    sqlite3_bind_double(insert, 5, i / 4.0);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1930 + i % 90, 1 + i % 12, 1 + i % 28);
    sqlite3_bind_text(insert, 6, text, -1, SQLITE_TRANSIENT);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + i % 25, 1 + i % 12, 1 + i % 28,
                  i % 24, i % 60, i % 59);
    sqlite3_bind_text(insert, 7, text, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 8, i % 2);
    sqlite3_bind_int64(insert, 9, static_cast<int64_t>(i) * 1000003);
    if (i % 3) {
      std::snprintf(text, sizeof text, "note text for row %d", i);
      sqlite3_bind_text(insert, 10, text, -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(insert, 10);
    }
    Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// User and system time of this process so far.
double ProcessorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// ---------------------------------------------------------------------------
// The anchor: the C API and a plain writer of the same bytes.

// Digits with "," every three from the right, as the "#,###,##0" picture,
// gathered from the right and appended at once.
void AppendGrouped(std::string& out, long long value) {
  char text[32];
  char* end = text + sizeof text;
  char* p = end;
  const bool negative = value < 0;
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
  int n = 0;
  do {
    if (n > 0 && n % 3 == 0) *--p = ',';
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    ++n;
  } while (magnitude);
  if (negative) *--p = '-';
  out.append(p, end);
}

// Plain digits, as a small or large integer's text.
void AppendDigits(std::string& out, long long value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

// Between quotes, a quote doubled; the runs between quotes appended whole.
void AppendQuoted(std::string& out, const char* text, int length) {
  out += '"';
  const char* end = text + length;
  while (const void* found = std::memchr(text, '"', static_cast<std::size_t>(end - text))) {
    const char* quote = static_cast<const char*>(found);
    out.append(text, quote + 1);
    out += '"';
    text = quote + 1;
  }
  out.append(text, end);
  out += '"';
}

void Anchor(const std::string& file, const std::string& target) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, SelectSQL, -1, &statement, nullptr);
  const std::string temp = target + ".tmp";
  FILE* out = std::fopen(temp.c_str(), "wb");
  // Written in large blocks, as the export writes.
  std::setvbuf(out, nullptr, _IOFBF, 256 * 1024);
  std::string line;
  line = "\"ID\",\"CODE\",\"NAME\",\"AMOUNT\",\"RATIO\",\"BORN\",\"SEEN\",\"FLAG\",\"QTY\",\"NOTE\"\r\n";
  std::fwrite(line.data(), 1, line.size(), out);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    line.clear();
    for (int i = 0; i < 10; ++i) {
      if (i) line += ',';
      // The column's value taken once (one lock of the connection) and read
      // from it, the quickest way the C API gives.
      sqlite3_value* column = sqlite3_column_value(statement, i);
      const int type = sqlite3_value_type(column);
      if (type == SQLITE_NULL) {
        line += "\"\"";
        continue;
      }
      // The text form only of the columns written from it: asking SQLite for
      // the text of a number converts it.
      auto text = [column] { return reinterpret_cast<const char*>(sqlite3_value_text(column)); };
      switch (i) {
      case 0:
      case 3:
        line += '"';
        AppendGrouped(line, sqlite3_value_int64(column));
        line += '"';
        break;
      case 4: {
        const double value = sqlite3_value_double(column);
        const long long cents = std::llround(value * 100);
        line += '"';
        AppendGrouped(line, cents / 100);
        line += '.';
        line += static_cast<char>('0' + cents % 100 / 10);
        line += static_cast<char>('0' + cents % 10);
        line += '"';
        break;
      }
      case 5: { // yyyy-mm-dd to YYYYMMDD
        const char* date = text();
        line += '"';
        line.append(date, 4).append(date + 5, 2).append(date + 8, 2);
        line += '"';
        break;
      }
      case 6: { // yyyy-mm-dd hh:nn:ss to YYYYMMDD hh:nn
        const char* moment = text();
        line += '"';
        line.append(moment, 4).append(moment + 5, 2).append(moment + 8, 2).append(moment + 10, 6);
        line += '"';
        break;
      }
      default:
        if (type == SQLITE_INTEGER) {
          line += '"';
          AppendDigits(line, sqlite3_value_int64(column));
          line += '"';
        } else {
          const char* value = text();
          AppendQuoted(line, value, sqlite3_value_bytes(column));
        }
        break;
      }
    }
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  // Made durable before it is named, as the export's safe save does.
  std::fflush(out);
  if (::fsync(fileno(out)) != 0) std::exit(1);
  std::fclose(out);
  std::rename(temp.c_str(), target.c_str());
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// ---------------------------------------------------------------------------
// The data export through the engine.

void Export(const std::string& file, const std::string& folder) {
  setenv("QUORIN_PROGRAM_DIR", (folder + "/program").c_str(), 1);
  setenv("QUORIN_CONFIG_DIR", (folder + "/config").c_str(), 1);
  auto params = std::make_unique<TQuorinParams>();
  auto dm = std::make_unique<TDataModuleSQL>(std::make_shared<TLogOnlyErrorSink>());
  THooksToken hooks = InstallEngineHooks(*params, *dm);
  params->DefaultOutputPath = folder + "/out";
  THostDataBase& host = HostDB(*params);
  host.Interface = dbiBDE;
  host.Alias = file;
  host.IntDBType = 4;
  if (!host.Connect("SYSDBA", "")) {
    std::fprintf(stderr, "no host\n");
    std::exit(2);
  }
  {
    TVexaQuery query;
    query.SetSQLName("Bench");
    TStatement& statement = query.GetStatements().AddNew();
    statement.SetSQL(SelectSQL);
    // The statement holds no rows: the export reads it forward only.
    statement.GetQuery().GetSQL() = {SelectSQL};
    TQueryDatasetExport output(&query);
    output.SetOutputName("Rows");
    output.Statement = &statement;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessorSeconds();
    if (!output.Export()) std::exit(3);
    std::printf("%.6f %.6f\n", Seconds(start), ProcessorSeconds() - cpuStart);
  }
  hooks.Remove();
  dm.reset();
  params.reset();
}

// ---------------------------------------------------------------------------

// The run's folder, removed also when a measurement fails.
fs::path BenchFolder;

struct TMeasure {
  double Seconds = 0;
  // Processor seconds of the work (user and system), -1 when not measured:
  // on a busy machine steadier than the wall time.
  double ProcessorSeconds = -1;
  long PeakKB = 0;
};

// Runs the command in a process of its own; its wall time and peak memory.
TMeasure RunChild(const std::vector<std::string>& args, const std::string& stdoutFile = "") {
  // What this process has printed but not yet written would be written again
  // by the child, which flushes its copy when it reopens its output.
  std::fflush(stdout);
  std::fflush(stderr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!stdoutFile.empty()) {
      FILE* out = std::freopen(stdoutFile.c_str(), "wb", stdout);
      if (!out) _exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  TMeasure measure;
  measure.Seconds = Seconds(start);
  measure.PeakKB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (%d)\n", args[0].c_str(), status);
    std::error_code ignored;
    if (!BenchFolder.empty()) fs::remove_all(BenchFolder, ignored);
    std::exit(2);
  }
  return measure;
}

// A child that prints the seconds of its work: those replace the process's.
TMeasure RunTimedChild(const std::vector<std::string>& args, const std::string& timeFile) {
  TMeasure measure = RunChild(args, timeFile);
  std::ifstream in(timeFile);
  in >> measure.Seconds >> measure.ProcessorSeconds;
  return measure;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
  // The children print the seconds of the work measured, without the start
  // of the process and of the session.
  if (argc >= 4 && std::strcmp(argv[1], "--anchor") == 0) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessorSeconds();
    Anchor(argv[2], argv[3]);
    std::printf("%.6f %.6f\n", Seconds(start), ProcessorSeconds() - cpuStart);
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--export") == 0) {
    Export(argv[2], argv[3]);
    return 0;
  }
  const bool checkOnly = TakeCheckFlag(argc, argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int rounds = checkOnly ? std::max(1, argc > 2 ? std::atoi(argv[2]) : 1)
                               : std::max(5, argc > 2 ? std::atoi(argv[2]) : 5);
  const fs::path folder = fs::temp_directory_path() / ("dataexport_bench." + std::to_string(getpid()));
  fs::create_directories(folder / "out");
  BenchFolder = folder;
  const std::string db = (folder / "bench.db").string();
  Fill(db, rows);
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string exported = (folder / "out" / "Bench_Rows.csv").string();
  const std::string anchored = (folder / "anchor.csv").string();
  const std::string peer = (folder / "peer.csv").string();
  const std::string timeFile = (folder / "time.txt").string();

  std::vector<double> anchorTimes, exportTimes, peerTimes, anchorCPU, exportCPU, ratios;
  long anchorKB = 0, exportKB = 0, peerKB = 0;
  for (int round = 1; round <= rounds; ++round) {
    const TMeasure a = RunTimedChild({self, "--anchor", db, anchored}, timeFile);
    const TMeasure e = RunTimedChild({self, "--export", db, folder.string()}, timeFile);
    const TMeasure p = RunChild({"/usr/bin/sqlite3", "-csv", "-header", db, SelectSQL}, peer);
    std::printf("round %d: anchor %.3f s, data export %.3f s (%.2fx), sqlite3 -csv %.3f s (%.2fx); processor "
                "anchor %.3f s, data export %.3f s (%.2fx)\n",
                round, a.Seconds, e.Seconds, e.Seconds / a.Seconds, p.Seconds, p.Seconds / a.Seconds,
                a.ProcessorSeconds, e.ProcessorSeconds, e.ProcessorSeconds / a.ProcessorSeconds);
    anchorCPU.push_back(a.ProcessorSeconds);
    exportCPU.push_back(e.ProcessorSeconds);
    anchorTimes.push_back(a.Seconds);
    exportTimes.push_back(e.Seconds);
    ratios.push_back(e.Seconds / a.Seconds);
    peerTimes.push_back(p.Seconds);
    anchorKB = std::max(anchorKB, a.PeakKB);
    exportKB = std::max(exportKB, e.PeakKB);
    peerKB = std::max(peerKB, p.PeakKB);
  }
  const double anchor = Median(anchorTimes);
  std::printf("%d rows x 10 columns, %.1f MB of CSV\n", rows, fs::file_size(exported) / 1e6);
  std::printf(
      "median: anchor %.3f s, data export %.3f s = %.2fx (goal <= 1.3), sqlite3 -csv %.3f s = %.2fx; spread "
      "anchor %.0f%%, data export %.0f%%, sqlite3 %.0f%%; load %.1f\n",
      anchor, Median(exportTimes), Median(exportTimes) / anchor, Median(peerTimes),
      Median(peerTimes) / anchor, 100 * Spread(anchorTimes), 100 * Spread(exportTimes),
      100 * Spread(peerTimes), MachineLoad());
  std::printf("median processor time: anchor %.3f s, data export %.3f s = %.2fx; spread anchor %.0f%%, data "
              "export %.0f%%\n",
              Median(anchorCPU), Median(exportCPU), Median(exportCPU) / Median(anchorCPU),
              100 * Spread(anchorCPU), 100 * Spread(exportCPU));
  std::printf("peak memory: anchor %ld KB, data export %ld KB, sqlite3 -csv %ld KB\n", anchorKB, exportKB,
              peerKB);
  const bool same = SameFile(exported, anchored);
  std::printf("data export bytes equal the anchor's: %s\n", same ? "yes" : "NO");
  PrintRounds("  anchor", anchorTimes);
  PrintRounds("  data export", exportTimes);
  const bool met = ReportGoal("  data export / anchor", ratios, 1.3, checkOnly);
  // Flat memory: the same export of a tenth of the rows.
  const std::string small = (folder / "small.db").string();
  Fill(small, std::max(1, rows / 10));
  const TMeasure tenth = RunTimedChild({self, "--export", small, folder.string()}, timeFile);
  std::printf("peak memory of the data export: %d rows %ld KB, %d rows %ld KB\n", std::max(1, rows / 10),
              tenth.PeakKB, rows, exportKB);
  fs::remove_all(folder);
  if (!same) std::printf("FAILED: the data export's bytes differ from the anchor's\n");
  return same && met ? 0 : 1;
}
