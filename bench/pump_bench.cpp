// The data pump: N rows of ten columns from an SQLite host (the desktop access
// kind, as the demo host is reached) into a table of an embedded Firebird
// host through TKsQuery::PumpData, against the baseline of a raw C loop in
// the same run: sqlite3_step over one prepared select, isc_dsql_execute of
// one prepared insert whose parameters point at the values (texts copied,
// ISO dates encoded with isc_encode_sql_date), and isc_commit_retaining every
// 500 rows, as the pump commits. Both sides attach before they are timed.
// The runs alternate (which side goes first, too), each into a fresh table;
// the resident memory is read before and after each run.
//   pump_bench [rows] [rounds] [folder]

#include <ibase.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "foundation/ksKestrinLog.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "platform/db/ksFirebirdDriver.h"
#include "platform/db/ksSQLiteDriver.h"

namespace {

// Times two ways of copying the same SQLite rows into Firebird and reports the ratio between them.
// MakeSource writes the source once, then main creates the Firebird file, attaches both sides and
// makes an empty pair of tables for each round. In a round RawLoop fills one table and
// TKsQuery::PumpData the other, each timed on its own. The source and all target tables are
// created from this one column list, which keeps "select *" and the inserts by position in step; a
// type added here needs a case in RawLoop's switch as well.
const char* const Columns = "(ID integer, CODE varchar(10), TERM varchar(60), EVENTDATE date, VALUE1 double "
                            "precision, VALUE2 double precision, PATIENTID integer, STAFFID integer, "
                            "FLAG integer, NOTE varchar(40))";

// The second number in statm is the resident size in pages, so it is scaled by the page size:
// 2,560 pages of 4,096 bytes give 10,240 kB. Gives 0 when the file cannot be read.
long ResidentKB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Each value follows from the row number alone, so runs with the same row count copy the same
// data. Row 7 gets the code "C7", VALUE1 1.75, VALUE2 10.5 and the note "note 7".
void MakeSource(const std::string& file, int rows) {
  CreateSQLiteDatabase(file);
  auto connection = CreateDBConnection(TDBEngine::SQLite);
  TDBConnectParams params;
  params.Database = file;
  connection->Connect(params);
  connection->ExecSQL(std::string("create table SRC ") + Columns);
  // One transaction around all the inserts; otherwise SQLite would commit each row on its own, and
  // making a million rows would take far longer.
  connection->StartTransaction();
  auto insert = connection->Prepare("insert into SRC values (:a, :b, :c, :d, :e, :f, :g, :h, :i, :j)");
  for (int i = 0; i < rows; ++i) {
    insert->SetParamValue(0, Variant(static_cast<long long>(i)));
    insert->SetParamValue(1, Variant(std::string("C") + std::to_string(i % 9973)));
    insert->SetParamValue(2, Variant("Term of event " + std::to_string(i % 1000) + " with some text"));
    // Whole day numbers from 40000 to 48999, with no time of day, repeating every 9,000 rows.
    insert->SetParamValue(3, Variant(TDateTime(40000.0 + i % 9000)));
    insert->SetParamValue(4, Variant(i * 0.25));
    insert->SetParamValue(5, Variant(i % 100 * 1.5));
    insert->SetParamValue(6, Variant(static_cast<long long>(i % 50000)));
    insert->SetParamValue(7, Variant(static_cast<long long>(i % 40)));
    insert->SetParamValue(8, Variant(static_cast<long long>(i % 2)));
    // Rows 0, 3, 6 and so on have a null note, so both sides have nulls to carry as well as
    // values.
    insert->SetParamValue(9,
                          i % 3 == 0 ? Variant::Null() : Variant(std::string("note ") + std::to_string(i)));
    insert->Execute();
  }
  connection->Commit();
}

// Prints every message in the status vector and ends the program with 2, which keeps a failed call
// apart from the 1 that main returns for a wrong row count. fb_interpret moves the pointer it is
// given on to the next message and returns 0 after the last, hence the local copy.
[[noreturn]] void FailFirebird(const ISC_STATUS* status, const char* what) {
  char text[512];
  const ISC_STATUS* vector = status;
  std::fprintf(stderr, "%s:", what);
  while (fb_interpret(text, sizeof text, &vector))
    std::fprintf(stderr, " %s", text);
  std::fprintf(stderr, "\n");
  std::exit(2);
}

// The baseline's handles, attached once before any round.
struct TRawSide {
  sqlite3* Source = nullptr;
  // Must be 0 before attaching: Firebird takes a handle that is not 0 as one already in use.
  isc_db_handle Target = 0;
};

void AttachRaw(TRawSide& raw, const std::string& sourceFile, const std::string& targetFile) {
  if (sqlite3_open_v2(sourceFile.c_str(), &raw.Source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite open failed\n");
    std::exit(2);
  }
  ISC_STATUS_ARRAY status;
  // A version byte, then for each setting its tag, the length of its value and the value's bytes.
  // The 6 and the 4 count the letters of the user name and the character set, so they must change
  // with them. There is no closing zero; the size is passed with the buffer.
  const char dpb[] = {isc_dpb_version1,
                      isc_dpb_user_name,
                      6,
                      'S',
                      'Y',
                      'S',
                      'D',
                      'B',
                      'A',
                      isc_dpb_lc_ctype,
                      4,
                      'U',
                      'T',
                      'F',
                      '8'};
  if (isc_attach_database(status, 0, targetFile.c_str(), &raw.Target, sizeof dpb, dpb))
    FailFirebird(status, "attach");
}

// Called after the last round: sqlite3_close refuses while a statement is open, and RawLoop
// finalizes its own before it returns.
void DetachRaw(TRawSide& raw) {
  ISC_STATUS_ARRAY status;
  isc_detach_database(status, &raw.Target);
  sqlite3_close(raw.Source);
}

// The baseline: the C APIs alone, the values handed over by position.
void RawLoop(TRawSide& raw, const std::string& table) {
  ISC_STATUS_ARRAY status;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(raw.Source, "select * from SRC", -1, &select, nullptr);
  const int count = sqlite3_column_count(select);
  isc_tr_handle transaction = 0;
  if (isc_start_transaction(status, &transaction, 1, &raw.Target, 0, nullptr)) FailFirebird(status, "start");
  isc_stmt_handle insert = 0;
  if (isc_dsql_allocate_statement(status, &raw.Target, &insert)) FailFirebird(status, "allocate");
  std::string sql = "insert into " + table + " values (";
  for (int i = 0; i < count; ++i)
    sql += i ? ", ?" : "?";
  sql += ")";
  if (isc_dsql_prepare(status, &transaction, &insert, 0, sql.c_str(), 3, nullptr))
    FailFirebird(status, "prepare");
  // XSQLDA is declared with room for a single variable, so the bytes for all of them are allocated
  // here. sqln tells Firebird how many fit and must be set before the describe call.
  std::vector<char> daBytes(XSQLDA_LENGTH(count));
  auto* da = reinterpret_cast<XSQLDA*>(daBytes.data());
  da->version = SQLDA_VERSION1;
  da->sqln = static_cast<short>(count);
  if (isc_dsql_describe_bind(status, &insert, 1, da)) FailFirebird(status, "describe");
  std::vector<std::vector<char>> buffers(static_cast<std::size_t>(count));
  std::vector<short> nulls(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    XSQLVAR& var = da->sqlvar[i];
    // The two extra bytes hold the length that precedes a varying text. Each buffer is sized just
    // once, so the pointers stored in the descriptor stay valid through the loop.
    buffers[i].resize(static_cast<std::size_t>(var.sqllen) + 2);
    var.sqldata = buffers[i].data();
    var.sqlind = &nulls[i];
    // The lowest bit of the type marks a parameter that may be null; with it set, Firebird reads
    // the indicator. The switch below masks it off again to compare the plain type.
    var.sqltype |= 1;
  }
  int rows = 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    for (int i = 0; i < count; ++i) {
      XSQLVAR& var = da->sqlvar[i];
      // An indicator of -1 means null; the buffer then keeps the previous row's value, which
      // Firebird does not read.
      nulls[i] = sqlite3_column_type(select, i) == SQLITE_NULL ? -1 : 0;
      if (nulls[i]) continue;
      switch (var.sqltype & ~1) {
      case SQL_LONG: {
        const ISC_LONG value = static_cast<ISC_LONG>(sqlite3_column_int64(select, i));
        std::memcpy(var.sqldata, &value, sizeof value);
        break;
      }
      case SQL_DOUBLE: {
        const double value = sqlite3_column_double(select, i);
        std::memcpy(var.sqldata, &value, sizeof value);
        break;
      }
      case SQL_TYPE_DATE: {
        // "yyyy-mm-dd", as SQLite keeps dates.
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select, i));
        // struct tm counts years from 1900 and months from 0, and atoi stops at the dash:
        // "2009-07-06" gives 109, 6 and 6.
        struct tm day = {};
        day.tm_year = std::atoi(text) - 1900;
        day.tm_mon = std::atoi(text + 5) - 1;
        day.tm_mday = std::atoi(text + 8);
        ISC_DATE date;
        isc_encode_sql_date(&day, &date);
        std::memcpy(var.sqldata, &date, sizeof date);
        break;
      }
      default: { // SQL_VARYING
        // The text is fetched before its byte count, so that the count is that of the UTF-8 form.
        // A text longer than the column's sqllen is cut to it, which keeps the copy within the
        // buffer.
        const auto* text = sqlite3_column_text(select, i);
        const unsigned short length = static_cast<unsigned short>(
            std::min(sqlite3_column_bytes(select, i), static_cast<int>(var.sqllen)));
        std::memcpy(var.sqldata, &length, 2);
        std::memcpy(var.sqldata + 2, text, length);
      }
      }
    }
    if (isc_dsql_execute(status, &transaction, &insert, 3, da)) FailFirebird(status, "execute");
    // Retaining keeps the transaction handle in use, so the loop goes on with the same prepared
    // insert. With 1,250 rows it commits after 500 and 1,000, and the commit after the loop takes
    // the last 250.
    if (++rows % 500 == 0 && isc_commit_retaining(status, &transaction)) FailFirebird(status, "commit");
  }
  isc_dsql_free_statement(status, &insert, DSQL_drop);
  if (isc_commit_transaction(status, &transaction)) FailFirebird(status, "commit");
  sqlite3_finalize(select);
}

} // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  // Five rounds at least: an argument of 2 still gives 5, one of 8 gives 8.
  const int rounds = std::max(argc > 2 ? std::atoi(argv[2]) : 5, 5);
  const std::filesystem::path folder =
      argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path() / "pump_bench";
  // Empties the folder first, including one named on the command line, so that must hold nothing
  // worth keeping.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "locks");
  // Set before the first Firebird call, since the engine takes its lock folder from the
  // environment when it starts.
  setenv("FIREBIRD_LOCK", (folder / "locks").c_str(), 1);
  KestrinLog().SetLevel(0);

  const std::string sourceFile = (folder / "source.db").string();
  const std::string targetFile = (folder / "target.fdb").string();
  std::printf("Making %d source rows...\n", rows);
  MakeSource(sourceFile, rows);
  TDBConnectParams targetParams;
  targetParams.Database = targetFile;
  targetParams.UserName = "SYSDBA";
  CreateFirebirdDatabase(targetParams);

  THostDataBase source;
  source.Interface = dbiBDE;
  source.IntDBType = 4;
  source.Alias = sourceFile;
  source.Connect("", "");
  THostDataBase target;
  target.Interface = dbiInterBase;
  target.IntDBType = 1;
  target.Database = targetFile;
  target.Connect("SYSDBA", "");
  // All tables are made ahead, so that creating them is not in any timing and each run starts on
  // an empty one.
  for (int round = 0; round < rounds; ++round) {
    target.HostExecSQL("create table RAW" + std::to_string(round) + " " + Columns);
    target.HostExecSQL("create table PUMP" + std::to_string(round) + " " + Columns);
  }

  TRawSide raw;
  AttachRaw(raw, sourceFile, targetFile);

  std::vector<double> rawTimes, pumpTimes, ratios;
  for (int round = 0; round < rounds; ++round) {
    double rawSeconds = 0, pumpSeconds = 0;
    for (int side = 0; side < 2; ++side) {
      // In even rounds the raw side goes first, in odd rounds the pump: round 0 runs raw then
      // pump, round 1 pump then raw.
      const bool rawNow = (side == 0) == (round % 2 == 0);
      const long before = ResidentKB();
      const auto start = std::chrono::steady_clock::now();
      if (rawNow) {
        RawLoop(raw, "RAW" + std::to_string(round));
      } else {
        // Making and destroying the query object both fall within the pump's time, as the block
        // ends before the clock is read.
        TKsQuery query(target);
        query.PumpData(source, "select * from SRC", "PUMP" + std::to_string(round), {}, {}, 0);
      }
      (rawNow ? rawSeconds : pumpSeconds) = Seconds(start);
      std::printf("round %d  %-9s %8.2f s  resident %7ld -> %7ld kB\n", round + 1,
                  rawNow ? "raw C" : "PumpData", rawNow ? rawSeconds : pumpSeconds, before, ResidentKB());
    }
    rawTimes.push_back(rawSeconds);
    pumpTimes.push_back(pumpSeconds);
    // The ratio is taken within a round, where both sides ran close together, so a slow spell
    // weighs less on it: 2.6 s against 2.0 s gives 1.3.
    ratios.push_back(pumpSeconds / rawSeconds);
  }
  DetachRaw(raw);
  // Only the first round's two tables are counted.
  const int64_t copied = target.HostGetIntegerFromSQL("select count(*) from PUMP0");
  const int64_t copiedRaw = target.HostGetIntegerFromSQL("select count(*) from RAW0");
  std::printf(
      "rows %d (pumped %lld, raw %lld); raw C median %.2f s (spread %.2f), pump median %.2f s (spread "
      "%.2f); pump / raw C: median %.3f, spread %.2f (goal <= 1.3); load %.2f\n",
      rows, static_cast<long long>(copied), static_cast<long long>(copiedRaw), Median(rawTimes),
      Spread(rawTimes), Median(pumpTimes), Spread(pumpTimes), Median(ratios), Spread(ratios), MachineLoad());
  // The exit status depends on the row counts alone; a ratio above the goal is printed but does
  // not change it.
  return copied == rows && copiedRaw == rows ? 0 : 1;
}
