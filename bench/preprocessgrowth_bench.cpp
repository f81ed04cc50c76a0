// Cost of replacing a parameter's tokens as their count grows: a statement
// holding N uses of one token (half in the select list, half in conditions)
// through ReplaceParameterTokens, at N, 4N and 16N uses.
//   paramtokens_bench [uses] [rounds]

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench/BenchGrowth.h"
#include "engine/uPreprocessor.h"
#include "engine/uQueryParams.h"
#include "engine/uVexaQuery.h"

int main(int argc, char** argv) {
  const long uses = argc > 1 ? std::atol(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  TGrowthSession session;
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
  return 0;
}
