// Fetch cost of the drivers against the engines' own C APIs, in one run:
// N rows x 10 mixed columns read through the raw API and through the driver
// (each side attaching and detaching), interleaved, for SQLite and embedded
// Firebird; the fetch into held rows against the driver's forward read; then
// the held rows' memory against the bytes of their values and the
// allocations the fetch makes per value.
// Every side's values are checked against the rows written (sums of the
// identifiers and quantities, the bytes of the names, the null notes); the
// ratios are measured in a quiet round and in a loaded one (a busy process
// on every other core of the machine), each held to its goal.
//   dbfetch_bench [--check] [rows] [folder]
// With DBFETCH_ONLY=held set, only the fetch into held rows on SQLite runs;
// with DBFETCH_ONLY=sqlite, the SQLite driver against the C API too.
// Exits 1 when values read differ from those written or a median ratio
// misses its goal; --check holds the values only (one round, no goal).

#include <ibase.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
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

// What a reader saw of the rows: compared with what was written.
struct TValueCheck {
  int64_t Rows = 0;
  int64_t Ids = 0;
  int64_t Quantities = 0;
  int64_t NameBytes = 0;
  int64_t NullNotes = 0;
  bool operator==(const TValueCheck&) const = default;
};

TValueCheck Written(int rows) {
  TValueCheck c;
  for (int i = 0; i < rows; ++i) {
    ++c.Rows;
    c.Ids += i;
    c.Quantities += static_cast<int64_t>(i) * 1000003;
    c.NameBytes += static_cast<int64_t>(std::string("Patient name ").append(std::to_string(i)).size());
    c.NullNotes += i % 3 == 0;
  }
  return c;
}

// The rows expected of every reader, and whether each matched.
TValueCheck Expected;
bool ValuesDiffer = false;

void Verify(const char* what, const TValueCheck& seen) {
  if (seen == Expected) return;
  ValuesDiffer = true;
  std::printf(
      "  %s: VALUES DIFFER: rows %lld (written %lld), ids %lld (%lld), quantities %lld (%lld), name bytes "
      "%lld (%lld), null notes %lld (%lld)\n",
      what, static_cast<long long>(seen.Rows), static_cast<long long>(Expected.Rows),
      static_cast<long long>(seen.Ids), static_cast<long long>(Expected.Ids),
      static_cast<long long>(seen.Quantities), static_cast<long long>(Expected.Quantities),
      static_cast<long long>(seen.NameBytes), static_cast<long long>(Expected.NameBytes),
      static_cast<long long>(seen.NullNotes), static_cast<long long>(Expected.NullNotes));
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
  TValueCheck seen;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ++seen.Rows;
    for (int i = 0; i < 10; ++i) {
      sqlite3_value* value = sqlite3_column_value(statement, i);
      switch (sqlite3_value_type(value)) {
      case SQLITE_INTEGER:
        check += sqlite3_value_int64(value);
        if (i == 0) seen.Ids += sqlite3_value_int64(value);
        if (i == 8) seen.Quantities += sqlite3_value_int64(value);
        break;
      case SQLITE_FLOAT:
        check += static_cast<int64_t>(sqlite3_value_double(value));
        break;
      case SQLITE_TEXT:
        text.assign(reinterpret_cast<const char*>(sqlite3_value_text(value)), sqlite3_value_bytes(value));
        check += text.size();
        if (i == 2) seen.NameBytes += static_cast<int64_t>(text.size());
        break;
      default:
        if (i == 9) ++seen.NullNotes;
        break;
      }
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  Verify("SQLite C API", seen);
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
  TValueCheck seen;
  while (isc_dsql_fetch(status, &st, 3, da) == 0) {
    ++seen.Rows;
    for (int i = 0; i < 10; ++i) {
      XSQLVAR& v = da->sqlvar[i];
      if ((v.sqltype & 1) && *v.sqlind < 0) {
        if (i == 9) ++seen.NullNotes;
        continue;
      }
      switch (v.sqltype & ~1) {
      case SQL_VARYING: {
        unsigned short length;
        std::memcpy(&length, v.sqldata, 2);
        text.assign(v.sqldata + 2, length);
        check += text.size();
        if (i == 2) seen.NameBytes += length;
        break;
      }
      case SQL_LONG:
      case SQL_TYPE_DATE: {
        int32_t n;
        std::memcpy(&n, v.sqldata, 4);
        check += n;
        if (i == 0) seen.Ids += n;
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
        if (i == 8) seen.Quantities += n;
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
  Verify("Firebird C API", seen);
  return check;
}

int64_t Driver(TDBConnection& connection) {
  auto query = connection.OpenQuery(SelectSQL);
  int64_t check = 0;
  TValueCheck seen;
  for (; !query->Eof(); query->Next()) {
    ++seen.Rows;
    for (int i = 0; i < 10; ++i)
      check += query->FieldValue(i).IsNull() ? 0 : 1;
    seen.Ids += query->FieldValue(0).AsInteger();
    seen.NameBytes += static_cast<int64_t>(query->FieldValue(2).StringView().size());
    seen.Quantities += query->FieldValue(8).AsInteger();
    seen.NullNotes += query->FieldValue(9).IsNull();
  }
  Verify("driver's forward read", seen);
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

// The held rows' values, read after the fetch (outside its time).
void VerifyHeld(const TClientDataSet& rows) {
  TValueCheck seen;
  std::vector<TClientDataSet::TStoredValue> values(10);
  for (int row = 0; row < rows.RecordCount(); ++row) {
    rows.ReadStoredRow(row, values.data());
    ++seen.Rows;
    seen.Ids += values[0].Integer;
    seen.NameBytes += static_cast<int64_t>(values[2].Text.size());
    seen.Quantities += values[8].Integer;
    seen.NullNotes += values[9].Kind == TVarKind::Null;
  }
  Verify("held rows", seen);
}

// The held rows of the last fetch, checked and freed after its time.
std::unique_ptr<TClientDataSet> LastHeld;

int64_t HeldRows(TDBConnection& connection) {
  auto query = connection.OpenQuery(SelectSQL);
  LastHeld = std::make_unique<TClientDataSet>();
  LastHeld->LoadFromDataSet(*query);
  return LastHeld->RecordCount();
}

void CheckAndFreeHeld() {
  if (!LastHeld) return;
  VerifyHeld(*LastHeld);
  LastHeld.reset();
}

// Other processes busy on every core but the benchmark's own: a spinning
// child pinned to each, until the object goes.
class TBusyCores {
public:
  TBusyCores() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    sched_getaffinity(0, sizeof mine, &mine);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (int core = 0; core < cores; ++core) {
      // With the benchmark pinned, the others; unpinned, one fewer than the cores.
      if (CPU_ISSET(core, &mine) && CPU_COUNT(&mine) < cores) continue;
      if (CPU_COUNT(&mine) == cores && core == cores - 1) break;
      const pid_t child = fork();
      if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        sched_setaffinity(0, sizeof one, &one);
        volatile uint64_t spin = 0;
        for (;;)
          spin = spin + 1;
      }
      if (child > 0) FChildren.push_back(child);
    }
  }
  ~TBusyCores() {
    for (pid_t child : FChildren)
      kill(child, SIGKILL);
    for (pid_t child : FChildren)
      waitpid(child, nullptr, 0);
  }
  TBusyCores(const TBusyCores&) = delete;
  TBusyCores& operator=(const TBusyCores&) = delete;
  std::size_t Count() const { return FChildren.size(); }

private:
  std::vector<pid_t> FChildren;
};

// Processor time of the whole process (every thread), in seconds: less
// disturbed than the wall clock by other work on a shared machine.
double ProcessSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

bool CheckOnly = false;
bool GoalMissed = false;

void Report(const char* what, double goal, std::vector<double>& baseline, std::vector<double>& measured,
            std::vector<double>& ratios, std::vector<double>& cpuRatios) {
  std::printf(
      "%s: median ratio %.2f (goal <= %.2f), spread of ratios %.2f; processor time ratio %.2f (spread "
      "%.2f); baseline median %.3f s (spread %.2f), measured median %.3f s (spread %.2f); load %.2f\n",
      what, Median(ratios), goal, Spread(ratios), Median(cpuRatios), Spread(cpuRatios), Median(baseline),
      Spread(baseline), Median(measured), Spread(measured), MachineLoad());
  if (!ReportGoal("  goal", ratios, goal, CheckOnly)) GoalMissed = true;
}

// Rounds alternate which side runs first, so a slow spell of the machine
// falls on both.
template <typename TBase, typename TMeasured>
void InterleaveOnce(const std::string& what, double goal, int rounds, TBase base, TMeasured measured);

// The rounds quiet, then again with the other cores busy.
template <typename TBase, typename TMeasured>
void Interleave(const char* what, double goal, int rounds, TBase base, TMeasured measured) {
  InterleaveOnce(std::string(what) + " (quiet)", goal, rounds, base, measured);
  if (CheckOnly) return;
  TBusyCores busy;
  InterleaveOnce(std::string(what) + " (loaded: " + std::to_string(busy.Count()) + " busy processes)", goal,
                 rounds, base, measured);
}

template <typename TBase, typename TMeasured>
void InterleaveOnce(const std::string& whatText, double goal, int rounds, TBase base, TMeasured measured) {
  const char* what = whatText.c_str();
  // A first round, not counted: the held rows' first fetch in a process
  // takes fresh pages from the system (a fault and the zeroing of each);
  // later fetches write the pages earlier rows gave back. Printed apart.
  if (!CheckOnly) {
    auto start = std::chrono::steady_clock::now();
    base();
    const double b = Seconds(start);
    start = std::chrono::steady_clock::now();
    measured();
    const double m = Seconds(start);
    CheckAndFreeHeld();
    std::printf("  %s first round (not counted): baseline %.3f s, measured %.3f s, ratio %.2f\n", what, b, m,
                m / b);
  }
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
    CheckAndFreeHeld();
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
              "%.2f (goal <= 1.50%s); %.4f allocations per value in the fetch\n",
              rows, double(held) / rows, values / rows, double(held) / values,
              CheckOnly ? ", not held in a check run: a page outweighs a few rows" : "",
              double(allocations) / (double(rows) * 10));
  if (!CheckOnly && double(held) / values > 1.5) GoalMissed = true;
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
  CheckOnly = TakeCheckFlag(argc, argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int Rounds = CheckOnly ? 1 : 5;
  Expected = Written(rows);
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

    // DBFETCH_ONLY=held measures the fetch into held rows on SQLite alone;
    // DBFETCH_ONLY=sqlite the SQLite driver against the C API too.
    if (const char* only = getenv("DBFETCH_ONLY"); only && std::string(only) == "sqlite") {
      std::printf("%d rows x 10 columns, %d interleaved rounds each\n", rows, Rounds);
      Interleave(
          "SQLite driver / C API", 1.30, Rounds, [&] { RawSQLite(sqlite.Database); },
          [&] { DriverAttached(TDBEngine::SQLite, sqlite.Database); });
      Interleave(
          "SQLite held rows / forward read", 1.30, Rounds, [&] { Driver(*sqliteConnection); },
          [&] { HeldRows(*sqliteConnection); });
      HeldRowMemory(*sqliteConnection);
      std::filesystem::remove_all(folder);
      return ValuesDiffer || GoalMissed ? 1 : 0;
    }
    if (const char* only = getenv("DBFETCH_ONLY"); only && std::string(only) == "held") {
      Interleave(
          "SQLite held rows / forward read", 1.30, Rounds, [&] { Driver(*sqliteConnection); },
          [&] { HeldRows(*sqliteConnection); });
      HeldRowMemory(*sqliteConnection);
      std::filesystem::remove_all(folder);
      return ValuesDiffer || GoalMissed ? 1 : 0;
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
        "SQLite driver / C API", 1.30, Rounds, [&] { RawSQLite(sqlite.Database); },
        [&] { DriverAttached(TDBEngine::SQLite, sqlite.Database); });
    Interleave(
        "Firebird driver / C API", 1.30, Rounds, [&] { RawFirebird(firebird.Database); },
        [&] { DriverAttached(TDBEngine::Firebird, firebird.Database); });
    // The fetch into held rows against the driver's plain forward read.
    Interleave(
        "SQLite held rows / forward read", 1.30, Rounds, [&] { Driver(*sqliteConnection); },
        [&] { HeldRows(*sqliteConnection); });
    Interleave(
        "Firebird held rows / forward read", 1.30, Rounds, [&] { Driver(*firebirdConnection); },
        [&] { HeldRows(*firebirdConnection); });
    HeldRowMemory(*sqliteConnection);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::filesystem::remove_all(folder);
  if (ValuesDiffer) std::printf("FAILED: values read differ from those written\n");
  if (GoalMissed) std::printf("FAILED: a median ratio missed its goal\n");
  return ValuesDiffer || GoalMissed ? 1 : 0;
}
