// Fetch cost of the drivers against the engines' own C APIs, in one run:
// N rows x 10 mixed columns read through the raw API and through the driver
// (each side attaching and detaching), interleaved, for SQLite and embedded
// Firebird; the fetch into held rows against the driver's forward read; then
// the held rows' memory against the bytes of their values and the
// allocations the fetch makes per value.
//   dbfetch_bench [rows] [folder]
// With DBFETCH_ONLY=held set, only the fetch into held rows on SQLite runs.

#include <ibase.h>
#include <malloc.h>

#include <new>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksFirebirdDriver.h"
#include "platform/db/ksSQLiteDriver.h"

namespace {

const char* const SelectSQL = "select ID, CODE, NAME, AMOUNT, RATIO, BORN, SEEN, FLAG, QTY, NOTE from BENCH";

void Fill(TDBConnection& connection, int rows, bool firebird) {
  connection.ExecSQL(
      std::string("create table BENCH (ID integer not null, CODE varchar(10), NAME varchar(40), "
                  "AMOUNT numeric(12,2), RATIO double precision, BORN date, SEEN ") +
      (firebird ? "timestamp" : "datetime") + ", FLAG smallint, QTY bigint, NOTE varchar(60))");
  connection.StartTransaction();
  auto insert =
      connection.Prepare("insert into BENCH values (:ID, :CODE, :NAME, :AMOUNT, :RATIO, :BORN, :SEEN, "
                         ":FLAG, :QTY, :NOTE)");
  for (int i = 0; i < rows; ++i) {
    insert->SetParamValue(0, i);
    insert->SetParamValue(1, std::string("C").append(std::to_string(i % 1000)));
    insert->SetParamValue(2, std::string("Patient name ").append(std::to_string(i)));
    insert->SetParamValue(3, Currency::FromScaled(static_cast<int64_t>(i) * 100 + 25));
    insert->SetParamValue(4, i / 7.0);
    insert->SetParamValue(5, TDateTime(20000 + i % 20000));
    insert->SetParamValue(6, TDateTime(40000.5 + i % 1000));
    insert->SetParamValue(7, i % 2);
    insert->SetParamValue(8, static_cast<long long>(i) * 1000003);
    insert->SetParamValue(9, i % 3 ? Variant(std::string("note text for row ").append(std::to_string(i)))
                                   : Null());
    insert->Execute();
  }
  connection.Commit();
}

// Reads every value into plain C++ values, as a caller of the C API would,
// the quickest way the driver knows too: each column's value is taken once
// (one lock of the connection) and read from there.
int64_t RawSQLite(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, SelectSQL, -1, &statement, nullptr);
  int64_t check = 0;
  std::string text;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < 10; ++i) {
      sqlite3_value* value = sqlite3_column_value(statement, i);
      switch (sqlite3_value_type(value)) {
      case SQLITE_INTEGER:
        check += sqlite3_value_int64(value);
        break;
      case SQLITE_FLOAT:
        check += static_cast<int64_t>(sqlite3_value_double(value));
        break;
      case SQLITE_TEXT:
        text.assign(reinterpret_cast<const char*>(sqlite3_value_text(value)), sqlite3_value_bytes(value));
        check += text.size();
        break;
      default:
        break;
      }
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return check;
}

int64_t RawFirebird(const std::string& file) {
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  const char dpb[] = {isc_dpb_version1, isc_dpb_lc_ctype, 4, 'U', 'T', 'F', '8'};
  isc_attach_database(status, 0, file.c_str(), &db, sizeof dpb, dpb);
  isc_tr_handle tr = 0;
  static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                             isc_tpb_nowait};
  isc_start_transaction(status, &tr, 1, &db, sizeof tpb, tpb);
  isc_stmt_handle st = 0;
  isc_dsql_allocate_statement(status, &db, &st);
  std::vector<char> daBytes(XSQLDA_LENGTH(10));
  XSQLDA* da = reinterpret_cast<XSQLDA*>(daBytes.data());
  da->version = SQLDA_VERSION1;
  da->sqln = 10;
  isc_dsql_prepare(status, &tr, &st, 0, SelectSQL, 3, da);
  std::vector<std::vector<char>> buffers(10);
  std::vector<short> nulls(10);
  for (int i = 0; i < 10; ++i) {
    buffers[i].resize(da->sqlvar[i].sqllen + 2);
    da->sqlvar[i].sqldata = buffers[i].data();
    da->sqlvar[i].sqlind = &nulls[i];
  }
  isc_dsql_execute(status, &tr, &st, 3, nullptr);
  int64_t check = 0;
  std::string text;
  while (isc_dsql_fetch(status, &st, 3, da) == 0) {
    for (int i = 0; i < 10; ++i) {
      XSQLVAR& v = da->sqlvar[i];
      if ((v.sqltype & 1) && *v.sqlind < 0) continue;
      switch (v.sqltype & ~1) {
      case SQL_VARYING: {
        unsigned short length;
        std::memcpy(&length, v.sqldata, 2);
        text.assign(v.sqldata + 2, length);
        check += text.size();
        break;
      }
      case SQL_LONG:
      case SQL_TYPE_DATE: {
        int32_t n;
        std::memcpy(&n, v.sqldata, 4);
        check += n;
        break;
      }
      case SQL_SHORT: {
        int16_t n;
        std::memcpy(&n, v.sqldata, 2);
        check += n;
        break;
      }
      case SQL_INT64: {
        int64_t n;
        std::memcpy(&n, v.sqldata, 8);
        check += n;
        break;
      }
      case SQL_DOUBLE: {
        double d;
        std::memcpy(&d, v.sqldata, 8);
        check += static_cast<int64_t>(d);
        break;
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP t;
        std::memcpy(&t, v.sqldata, sizeof t);
        check += t.timestamp_date;
        break;
      }
      default:
        break;
      }
    }
  }
  isc_dsql_free_statement(status, &st, DSQL_drop);
  isc_commit_transaction(status, &tr);
  isc_detach_database(status, &db);
  return check;
}

int64_t Driver(TDBConnection& connection) {
  auto query = connection.OpenQuery(SelectSQL);
  int64_t check = 0;
  for (; !query->Eof(); query->Next())
    for (int i = 0; i < 10; ++i)
      check += query->FieldValue(i).IsNull() ? 0 : 1;
  return check;
}

// The driver's side of the raw comparison does what the raw side does: it
// attaches, reads every row and detaches.
int64_t DriverAttached(TDBEngine engine, const std::string& file) {
  TDBConnectParams params;
  params.Database = file;
  auto connection = CreateDBConnection(engine);
  connection->Connect(params);
  const int64_t check = Driver(*connection);
  connection->Disconnect();
  return check;
}

std::atomic<uint64_t> Allocations{0};

int64_t HeldRows(TDBConnection& connection) {
  auto query = connection.OpenQuery(SelectSQL);
  TClientDataSet rows;
  rows.LoadFromDataSet(*query);
  return rows.RecordCount();
}

// Processor time of the whole process (every thread), in seconds: less
// disturbed than the wall clock by other work on a shared machine.
double ProcessSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

void Report(const char* what, const char* goal, std::vector<double>& baseline, std::vector<double>& measured,
            std::vector<double>& ratios, std::vector<double>& cpuRatios) {
  std::printf(
      "%s: median ratio %.2f (goal %s), spread of ratios %.2f; processor time ratio %.2f (spread "
      "%.2f); baseline median %.3f s (spread %.2f), measured median %.3f s (spread %.2f); load %.2f\n",
      what, Median(ratios), goal, Spread(ratios), Median(cpuRatios), Spread(cpuRatios), Median(baseline),
      Spread(baseline), Median(measured), Spread(measured), MachineLoad());
}

// Rounds alternate which side runs first, so a slow spell of the machine
// falls on both.
template <typename TBase, typename TMeasured>
void Interleave(const char* what, const char* goal, int rounds, TBase base, TMeasured measured) {
  std::vector<double> baseline, times, ratios, cpuRatios;
  for (int round = 0; round < rounds; ++round) {
    double b = 0, m = 0, cpuB = 0, cpuM = 0;
    for (int side = 0; side < 2; ++side) {
      const bool baseNow = (side == 0) == (round % 2 == 0);
      auto start = std::chrono::steady_clock::now();
      const double cpuStart = ProcessSeconds();
      if (baseNow)
        base();
      else
        measured();
      (baseNow ? b : m) = Seconds(start);
      (baseNow ? cpuB : cpuM) = ProcessSeconds() - cpuStart;
    }
    baseline.push_back(b);
    times.push_back(m);
    ratios.push_back(m / b);
    cpuRatios.push_back(cpuM / cpuB);
    std::printf("  %s round %d: baseline %.3f s, measured %.3f s, ratio %.2f, processor time ratio %.2f\n",
                what, round + 1, b, m, m / b, cpuM / cpuB);
  }
  Report(what, goal, baseline, times, ratios, cpuRatios);
}

// Heap in use, counting the large blocks malloc maps on its own.
std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The bytes the values themselves need: eight for a number or a date, one
// for a boolean, a text's bytes, nothing for Null.
double ValueBytes(const TClientDataSet& rows) {
  double bytes = 0;
  for (int row = 0; row < rows.RecordCount(); ++row)
    for (int i = 0; i < rows.FieldCount(); ++i) {
      const Variant& value = rows.ValueAt(row, i);
      switch (value.Kind()) {
      case TVarKind::Empty:
      case TVarKind::Null:
        break;
      case TVarKind::Boolean:
        bytes += 1;
        break;
      case TVarKind::String:
      case TVarKind::Bytes:
        bytes += value.StringView().size();
        break;
      default:
        bytes += 8;
      }
    }
  return bytes;
}

void HeldRowMemory(TDBConnection& connection) {
  malloc_trim(0);
  const std::size_t before = HeapInUse();
  const uint64_t allocationsBefore = Allocations.load();
  TClientDataSet data;
  {
    auto query = connection.OpenQuery(SelectSQL);
    data.LoadFromDataSet(*query);
  }
  // The pages come straight from the system, outside malloc's count.
  const std::size_t held = HeapInUse() - before + data.HeldBytes();
  const uint64_t allocations = Allocations.load() - allocationsBefore;
  const int rows = data.RecordCount();
  const double values = ValueBytes(data);
  std::printf("held rows: %d rows, %.1f bytes per row held (heap), values %.1f bytes per row, held / values "
              "%.2f (goal <= 1.50); %.4f allocations per value in the fetch\n",
              rows, double(held) / rows, values / rows, double(held) / values,
              double(allocations) / (double(rows) * 10));
}

} // namespace

void* operator new(std::size_t size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {} // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  constexpr int Rounds = 5;
  std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path() / "quorin-bench";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "locks");
  setenv("FIREBIRD_LOCK", (folder / "locks").c_str(), 1);
  try {
    TDBConnectParams sqlite;
    sqlite.Database = (folder / "bench.db").string();
    CreateSQLiteDatabase(sqlite.Database);
    auto sqliteConnection = CreateDBConnection(TDBEngine::SQLite);
    sqliteConnection->Connect(sqlite);
    Fill(*sqliteConnection, rows, false);

    // DBFETCH_ONLY=held measures the fetch into held rows on SQLite alone.
    if (const char* only = getenv("DBFETCH_ONLY"); only && std::string(only) == "held") {
      Interleave(
          "SQLite held rows / forward read", "<= 1.30", Rounds, [&] { Driver(*sqliteConnection); },
          [&] { HeldRows(*sqliteConnection); });
      HeldRowMemory(*sqliteConnection);
      std::filesystem::remove_all(folder);
      return 0;
    }

    TDBConnectParams firebird;
    firebird.Database = (folder / "bench.fdb").string();
    CreateFirebirdDatabase(firebird);
    auto firebirdConnection = CreateDBConnection(TDBEngine::Firebird);
    firebirdConnection->Connect(firebird);
    Fill(*firebirdConnection, rows, true);

    std::printf("%d rows x 10 columns, %d interleaved rounds each\n", rows, Rounds);

    // Each side attaches, reads every row and detaches.
    Interleave(
        "SQLite driver / C API", "<= 1.30", Rounds, [&] { RawSQLite(sqlite.Database); },
        [&] { DriverAttached(TDBEngine::SQLite, sqlite.Database); });
    Interleave(
        "Firebird driver / C API", "<= 1.30", Rounds, [&] { RawFirebird(firebird.Database); },
        [&] { DriverAttached(TDBEngine::Firebird, firebird.Database); });
    // The fetch into held rows against the driver's plain forward read.
    Interleave(
        "SQLite held rows / forward read", "<= 1.30", Rounds, [&] { Driver(*sqliteConnection); },
        [&] { HeldRows(*sqliteConnection); });
    Interleave(
        "Firebird held rows / forward read", "<= 1.30", Rounds, [&] { Driver(*firebirdConnection); },
        [&] { HeldRows(*firebirdConnection); });
    HeldRowMemory(*sqliteConnection);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}
