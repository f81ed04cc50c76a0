// Cost of replacing a parameter's tokens as their count grows: a statement
// holding N uses of one token (half in the select list, half in conditions)
// through ReplaceParameterTokens, at N, 4N and 16N uses.
//   paramtokens_bench [uses] [rounds]

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/BenchGrowth.h"
#include "bench/BenchSession.h"
#include "engine/uPreprocessor.h"
#include "engine/uQueryParams.h"
#include "engine/uVexaQuery.h"

int main(int argc, char** argv) {
  const long uses = argc > 1 ? std::atol(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // A throw-away session: the values are written as an SQLite host has them.
  const std::string folder = (std::filesystem::temp_directory_path() / "quorin-growth-bench").string();
  std::filesystem::create_directories(folder);
  sqlite3* db = nullptr;
  sqlite3_open((folder + "/bench.db").c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS T (A INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  TBenchSession session;
  OpenBenchSession(session, folder, folder + "/bench.db");
  {
    TVexaQuery query;
    TQueryParameter& parameter = query.GetParameters().AddNew();
    parameter.SetParamName("A");
    parameter.SetParamType(ptInteger);
    parameter.SetComparator(">");
    parameter.SetValue1(Variant(static_cast<int64_t>(5)));
    ReportGrowth("Parameter tokens replaced ($VA$ in a select list and in conditions)", "uses", uses, rounds,
                 [&query](long count) {
                   std::string select = "select ", where = " from t where 1 = 1";
                   for (long i = 0; i < count / 2; ++i) {
                     select += (i ? ", " : "") + std::string("$VA$");
                     where += " and a" + std::to_string(i) + " $VA$";
                   }
                   std::string text = select + where;
                   TSQLValues values;
                   const auto start = std::chrono::steady_clock::now();
                   ReplaceParameterTokens(query, 0, text, values);
                   return Seconds(start);
                 });
  }
  CloseBenchSession(session);
  std::filesystem::remove_all(folder);
  return 0;
}
