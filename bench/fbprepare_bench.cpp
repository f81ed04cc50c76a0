// Memory held by failed Firebird prepares: N statements that the engine
// refuses (a syntax error, an unknown table) prepared through the driver,
// against the same loop on the client library's own calls, once freeing each
// statement handle (the baseline) and once leaving it (what a driver that
// leaks its handles costs). Prints the resident memory before and after each.
//   fbprepare_bench [count] [folder]

#include <ibase.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/db/ksFirebirdDriver.h"

namespace {

const char* const FailingSQL[] = {"select from nowhere", "select X from NO_SUCH_TABLE"};

// Resident memory of the process in kB.
long ResidentKB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void DriverLoop(TDBConnection& connection, int count) {
  for (int i = 0; i < count; ++i) {
    try {
      connection.Prepare(FailingSQL[i % 2]);
    } catch (const std::exception&) {
    }
  }
}

// The client library's calls on an attachment and a transaction of the loop's
// own; freeStatements false keeps every handle. The resident memory is read
// before the attachment goes (which frees whatever it still holds).
void RawLoop(const std::string& file, int count, bool freeStatements, long& before, long& after) {
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  isc_attach_database(status, 0, file.c_str(), &db, 0, nullptr);
  isc_tr_handle transaction = 0;
  isc_start_transaction(status, &transaction, 1, &db, 0, nullptr);
  before = ResidentKB();
  for (int i = 0; i < count; ++i) {
    isc_stmt_handle statement = 0;
    isc_dsql_allocate_statement(status, &db, &statement);
    isc_dsql_prepare(status, &transaction, &statement, 0, FailingSQL[i % 2], 3, nullptr);
    if (freeStatements) isc_dsql_free_statement(status, &statement, DSQL_drop);
  }
  after = ResidentKB();
  isc_commit_transaction(status, &transaction);
  isc_detach_database(status, &db);
}

void Report(const char* label, long before, long after, int count) {
  std::printf("%-34s before %8ld kB  after %8ld kB  growth %7ld kB  (%.1f bytes per prepare)\n", label,
              before, after, after - before, count > 0 ? (after - before) * 1024.0 / count : 0.0);
}

} // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::filesystem::path folder =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "fbprepare_bench";
  std::filesystem::create_directories(folder / "locks");
  setenv("FIREBIRD_LOCK", (folder / "locks").c_str(), 1);
  const std::string file = (folder / "bench.fdb").string();
  std::filesystem::remove(file);
  TDBConnectParams params;
  params.Database = file;
  CreateFirebirdDatabase(params);

  auto connection = CreateFirebirdConnection();
  connection->Connect(params);
  // Warm-up: the engine's caches and the allocator settle first.
  DriverLoop(*connection, 2000);
  long before = 0, after = 0;
  RawLoop(file, 2000, true, before, after);
  malloc_trim(0);

  std::printf("%d failed prepares (embedded Firebird)\n", count);
  for (int round = 1; round <= 2; ++round) {
    RawLoop(file, count, true, before, after);
    Report("raw API, handles freed (baseline)", before, after, count);
    before = ResidentKB();
    DriverLoop(*connection, count);
    Report("driver", before, ResidentKB(), count);
  }
  RawLoop(file, count, false, before, after);
  Report("raw API, handles kept (a leak)", before, after, count);

  connection->Disconnect();
  std::filesystem::remove_all(folder);
  return 0;
}
