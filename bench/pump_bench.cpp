// The data pump: N rows of ten columns from an SQLite host (the desktop access
// kind, as the demo host is reached) into a table of an embedded Firebird
// host through TKsQuery::PumpData, against the baseline of a raw loop over
// the same drivers in the same run: one prepared select on the SQLite
// connection, one prepared insert on the Firebird connection, the values
// handed over by position and a commit-retaining every 500 rows. The runs
// alternate, each into a fresh table; the resident memory is read before and
// after each run.
//   pump_bench [rows] [rounds] [folder]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/ksKestrinLog.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "platform/db/ksFirebirdDriver.h"
#include "platform/db/ksSQLiteDriver.h"

namespace {

const char* const Columns = "(ID integer, CODE varchar(10), TERM varchar(60), EVENTDATE date, VALUE1 double "
                            "precision, VALUE2 double precision, PATIENTID integer, STAFFID integer, "
                            "FLAG integer, NOTE varchar(40))";

long ResidentKB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void MakeSource(const std::string& file, int rows) {
  CreateSQLiteDatabase(file);
  auto connection = CreateDBConnection(TDBEngine::SQLite);
  TDBConnectParams params;
  params.Database = file;
  connection->Connect(params);
  connection->ExecSQL(std::string("create table SRC ") + Columns);
  connection->StartTransaction();
  auto insert = connection->Prepare("insert into SRC values (:a, :b, :c, :d, :e, :f, :g, :h, :i, :j)");
  for (int i = 0; i < rows; ++i) {
    insert->SetParamValue(0, Variant(static_cast<long long>(i)));
    insert->SetParamValue(1, Variant(std::string("C") + std::to_string(i % 9973)));
    insert->SetParamValue(2, Variant("Term of event " + std::to_string(i % 1000) + " with some text"));
    insert->SetParamValue(3, Variant(TDateTime(40000.0 + i % 9000)));
    insert->SetParamValue(4, Variant(i * 0.25));
    insert->SetParamValue(5, Variant(i % 100 * 1.5));
    insert->SetParamValue(6, Variant(static_cast<long long>(i % 50000)));
    insert->SetParamValue(7, Variant(static_cast<long long>(i % 40)));
    insert->SetParamValue(8, Variant(static_cast<long long>(i % 2)));
    insert->SetParamValue(9,
                          i % 3 == 0 ? Variant::Null() : Variant(std::string("note ") + std::to_string(i)));
    insert->Execute();
  }
  connection->Commit();
}

// The baseline: the drivers' own statements, values copied by position.
void RawLoop(TDBConnection& source, TDBConnection& target, const std::string& table) {
  auto select = source.Prepare("select * from SRC");
  select->Open();
  const int count = select->FieldCount();
  std::string sql = "insert into " + table + " values (";
  for (int i = 0; i < count; ++i)
    sql += (i ? ", :p" : ":p") + std::to_string(i);
  auto insert = target.Prepare(sql + ")");
  target.StartTransaction();
  int rows = 0;
  for (; !select->Eof(); select->Next()) {
    for (int i = 0; i < count; ++i)
      insert->SetParamValue(i, select->FieldValue(i));
    insert->Execute();
    if (++rows % 500 == 0) target.CommitRetaining();
  }
  target.Commit();
}

} // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const std::filesystem::path folder =
      argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path() / "pump_bench";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "locks");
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
  for (int round = 0; round < rounds; ++round) {
    target.HostExecSQL("create table RAW" + std::to_string(round) + " " + Columns);
    target.HostExecSQL("create table PUMP" + std::to_string(round) + " " + Columns);
  }

  // The baseline's own connections, of the same drivers.
  auto rawSource = CreateDBConnection(TDBEngine::SQLite);
  TDBConnectParams sourceParams;
  sourceParams.Database = sourceFile;
  rawSource->Connect(sourceParams);
  auto rawTarget = CreateDBConnection(TDBEngine::Firebird);
  rawTarget->Connect(targetParams);

  double rawTotal = 0, pumpTotal = 0;
  for (int round = 0; round < rounds; ++round) {
    long before = ResidentKB();
    auto start = std::chrono::steady_clock::now();
    RawLoop(*rawSource, *rawTarget, "RAW" + std::to_string(round));
    double raw = Seconds(start);
    long after = ResidentKB();
    std::printf("round %d  raw loop   %8.2f s  resident %7ld -> %7ld kB\n", round + 1, raw, before, after);

    before = ResidentKB();
    start = std::chrono::steady_clock::now();
    TKsQuery query(target);
    query.PumpData(source, "select * from SRC", "PUMP" + std::to_string(round), {}, {}, 0);
    double pump = Seconds(start);
    after = ResidentKB();
    std::printf("round %d  PumpData   %8.2f s  resident %7ld -> %7ld kB\n", round + 1, pump, before, after);
    rawTotal += raw;
    pumpTotal += pump;
  }
  const int64_t copied = target.HostGetIntegerFromSQL("select count(*) from PUMP0");
  std::printf("rows %d (pumped %lld)  raw %.2f s  pump %.2f s  ratio %.3f (goal <= 1.3)\n", rows,
              static_cast<long long>(copied), rawTotal, pumpTotal, rawTotal > 0 ? pumpTotal / rawTotal : 0.0);
  return copied == rows ? 0 : 1;
}
