// Fetch cost of the drivers against the engines' own C APIs, in one run:
// N rows x 10 mixed columns read through the raw API and through the driver,
// interleaved, for SQLite and embedded Firebird; then the in-memory dataset's
// memory per row beyond the values it holds.
//   dbfetch_bench [rows] [folder]

#include <ibase.h>
#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Reads every value into plain C++ values, as a caller of the C API would.
int64_t RawSQLite(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, SelectSQL, -1, &statement, nullptr);
  int64_t check = 0;
  std::string text;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < 10; ++i) {
      switch (sqlite3_column_type(statement, i)) {
      case SQLITE_INTEGER:
        check += sqlite3_column_int64(statement, i);
        break;
      case SQLITE_FLOAT:
        check += static_cast<int64_t>(sqlite3_column_double(statement, i));
        break;
      case SQLITE_TEXT:
        text.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                    sqlite3_column_bytes(statement, i));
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

void Compare(const char* engine, const std::string& file, TDBConnection& connection,
             int64_t (*raw)(const std::string&)) {
  double rawTotal = 0, driverTotal = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    raw(file);
    double rawTime = Seconds(start);
    start = std::chrono::steady_clock::now();
    Driver(connection);
    double driverTime = Seconds(start);
    std::printf("%-9s round %d: raw %.3f s, driver %.3f s, ratio %.2f\n", engine, round + 1, rawTime,
                driverTime, driverTime / rawTime);
    rawTotal += rawTime;
    driverTotal += driverTime;
  }
  std::printf("%-9s driver / raw API: %.2f (goal <= 1.30)\n", engine, driverTotal / rawTotal);
}

// Heap in use, counting the large blocks malloc maps on its own.
std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void DataSetOverhead(TDBConnection& connection) {
  const std::size_t before = HeapInUse();
  TClientDataSet data;
  {
    auto query = connection.OpenQuery(SelectSQL);
    data.LoadFromDataSet(*query);
  }
  const std::size_t withDataSet = HeapInUse() - before;
  const int rows = data.RecordCount();
  // The same values held in the smallest plain form: one exact array.
  const std::size_t beforePlain = HeapInUse();
  std::vector<Variant> plain;
  plain.reserve(static_cast<std::size_t>(rows) * 10);
  {
    auto query = connection.OpenQuery(SelectSQL);
    for (; !query->Eof(); query->Next())
      for (int i = 0; i < 10; ++i)
        plain.push_back(query->FieldValue(i));
  }
  const std::size_t values = HeapInUse() - beforePlain;
  std::printf("dataset: %d rows, %.1f bytes per row, values %.1f bytes per row, overhead %.1f bytes per row "
              "(goal <= 100)\n",
              rows, double(withDataSet) / rows, double(values) / rows,
              (double(withDataSet) - double(values)) / rows);
}

} // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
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

    TDBConnectParams firebird;
    firebird.Database = (folder / "bench.fdb").string();
    CreateFirebirdDatabase(firebird);
    auto firebirdConnection = CreateDBConnection(TDBEngine::Firebird);
    firebirdConnection->Connect(firebird);
    Fill(*firebirdConnection, rows, true);

    std::printf("%d rows x 10 columns\n", rows);
    Compare("SQLite", sqlite.Database, *sqliteConnection, RawSQLite);
    Compare("Firebird", firebird.Database, *firebirdConnection, RawFirebird);
    DataSetOverhead(*sqliteConnection);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}
