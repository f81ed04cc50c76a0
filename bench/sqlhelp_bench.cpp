// Building the items of a dynamic SQL help of 20,000 rows on an SQLite host:
// a value column, a name made of three format parts (a column cut by an
// output function, a literal, a column) and the All item. Prints each round
// and the median, beside the time to open the same SELECT and read its rows
// into memory (the database's share). Goal: under 100 ms.
//   sqlhelp_bench [rounds] [rows]

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSession.h"
#include "bench/BenchTiming.h"
#include "engine/uSQLHelp.h"
#include "hostdb/uKsQuery.h"
#include "platform/db/ksClientDataSet.h"

namespace fs = std::filesystem;

namespace {

void MakeDatabase(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw Exception("cannot make " + file);
  const auto exec = [db](const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "?";
      sqlite3_free(error);
      throw Exception(message);
    }
  };
  exec("CREATE TABLE CODES (CODE VARCHAR(10), TERM VARCHAR(60), SEEN DATE)");
  exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO CODES VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < rows; ++i) {
    char code[16], term[64], seen[16];
    std::snprintf(code, sizeof code, "X%05d", i);
    std::snprintf(term, sizeof term, "Clinical term number %d of the benchmark's code list", i);
    std::snprintf(seen, sizeof seen, "20%02d-%02d-%02d", i % 25, i % 12 + 1, i % 28 + 1);
    sqlite3_bind_text(insert, 1, code, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, term, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, seen, -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec("COMMIT");
  sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000;
  try {
    const fs::path folder = fs::temp_directory_path() / ("sqlhelp_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string database = (folder / "codes.db").string();
    MakeDatabase(database, rows);
    TBenchSession session;
    OpenBenchSession(session, folder.string(), database);

    const std::string select = "CODE, TERM, SEEN FROM CODES ORDER BY CODE";
    std::vector<double> build, read;
    for (int round = 1; round <= rounds; ++round) {
      // The database's share: the same SELECT opened and read into memory.
      auto start = std::chrono::steady_clock::now();
      {
        TKsQuery query(HostDB(*session.Params));
        query.SetSQL({"SELECT " + select});
        query.Open();
        TClientDataSet rowsRead;
        rowsRead.LoadFromDataSet(query.GetDataset());
        if (rowsRead.RecordCount() != rows) throw Exception("The SELECT read a wrong number of rows");
      }
      read.push_back(Seconds(start));

      TSQLHelp help;
      help.SetHelpName("Codes");
      help.SQLHelpType = shtDynamic;
      help.Description = "the benchmark's codes";
      help.SQLSelectString = select;
      help.SQLSelectAllString = "CODE FROM CODES";
      help.FormatString = "2(LeftStr,20) + ' - ' + 1";
      help.SQLParameter = 1;
      start = std::chrono::steady_clock::now();
      help.LoadDynamicItems();
      build.push_back(Seconds(start));
      if (help.GetItems().GetCount() != rows + 1) throw Exception("A wrong number of items");
      std::printf("round %d: items built in %.1f ms (the SELECT read alone %.1f ms); item 2: %s\n", round,
                  build.back() * 1000, read.back() * 1000,
                  help.GetItems().GetItem(1)->GetParamName().c_str());
    }
    std::printf(
        "%d rows: median %.1f ms to build the items (goal under 100 ms), the SELECT read alone %.1f ms\n",
        rows, Median(build) * 1000, Median(read) * 1000);
    CloseBenchSession(session);
    fs::remove_all(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sqlhelp_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
