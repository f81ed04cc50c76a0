// Cost of preprocessing one statement as it grows: every pass of
// TVexaQuery::ProcessStatementSQL over a statement of N "b = n or" clauses on
// one line, the same clauses one to a line, N tokens (a parameter's token in
// the select list and in conditions, a system value and a quoted date in
// conditions), and N/4 calculated fields in the select list ($RJDECRYPTSTR
// of as many columns) and N/4 encrypted identifiers in conditions (each a
// different one), at N, 4N and 16N, on an SQLite host; the calculated fields
// again with one more call whose text holds a second "$" (a "$" column, a
// nested encrypted and a nested decrypted identifier). Each processed
// statement is checked against the SQL it must give; the cost must grow by at
// most 6 times for each step of 4 (linear: 4, quadratic: 16).
//   preprocessgrowth_bench [--check] [N] [rounds]
// --check runs the checks once at a small size (the goal is printed, not held).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchGrowth.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uSQLDM.h"
#include "platform/crypto/ksCiphers.h"

namespace {

const double Goal = 6;
const char* const Authority = "Benchmark authority";

// A statement and the SQL its processing must give.
struct TStatementCase {
  std::string SQL, Expected;
};

TStatementCase Clauses(long count, const std::string& separator) {
  std::string sql = "select a from t where";
  for (long i = 0; i < count; ++i)
    sql += separator + "b = " + std::to_string(i) + (i + 1 < count ? " or" : "");
  return {sql, sql};
}

TStatementCase Tokens(long count) {
  const std::string date = DateToSQLLiteral(4, EncodeDate(2024, 2, 1));
  std::string select = "select a", expected = "select a";
  std::string where = " from t where 1 = 1", expectedWhere = where;
  for (long i = 0; i < count / 4; ++i) {
    const std::string n = std::to_string(i);
    select += ", $VA$";
    expected += ", 5";
    where += " and a" + n + " $VA$ and d" + n + " = '01/02/2024' and o" + n + " = $ORGCODE";
    expectedWhere += " and a" + n + " > 5 and d" + n + " = " + date + " and o" + n + " = 'A81001'";
  }
  return {select + where, expected + expectedWhere};
}

// N calculated fields: each replaced by its placeholder column. With a call
// whose text holds a second "$" (one more, halfway along the list), given
// as the text within $RJDECRYPTSTR( ... ).
TStatementCase CalculatedFields(long count, const std::string& holdingDollar = "") {
  const std::string placeholder = ", '" + std::string(60, 'D') + "' DECRYPTID";
  std::string sql = "select a", expected = "select a";
  for (long i = 0; i < count; ++i) {
    if (!holdingDollar.empty() && i == count / 2) {
      sql += ", $RJDECRYPTSTR(" + holdingDollar + ")";
      expected += placeholder;
    }
    sql += ", $RJDECRYPTSTR(F" + std::to_string(i) + ")";
    expected += placeholder;
  }
  return {sql + " from t", expected + " from t"};
}

// N different encrypted identifiers, each replaced by the number it holds.
TStatementCase Identifiers(long count) {
  static std::vector<std::string> ciphers;
  TDataModuleSQL& dataModule = RequiredDataModuleSQL();
  dataModule.SetIdentifierKey(Authority);
  while (static_cast<long>(ciphers.size()) < count)
    ciphers.push_back(dataModule.IdentifierCipher().EncryptString(std::to_string(ciphers.size())));
  std::string sql = "select a from t where", expected = sql;
  for (long i = 0; i < count; ++i) {
    const char* join = i > 0 ? " or" : "";
    sql += std::string(join) + " x = $RJDECRYPTSTR(" + ciphers[static_cast<std::size_t>(i)] + ")";
    expected += std::string(join) + " x = " + std::to_string(i);
  }
  return {sql, expected};
}

// The seconds of processing the statement's SQL; exits when it fails or does
// not give the SQL expected.
double Process(TVexaQuery& query, const TStatementCase& statement) {
  query.GetStatements().GetItem(0)->SetSQL(statement.SQL);
  query.SetCurrentStatementQuiet(0);
  const auto start = std::chrono::steady_clock::now();
  try {
    query.ProcessStatementSQL();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "A statement of %zu characters failed: %s\n%.300s\n", statement.SQL.size(), e.what(),
                 statement.SQL.c_str());
    std::exit(1);
  }
  const double seconds = Seconds(start);
  const std::string processed = JoinLines(query.WorkingSQL);
  if (processed != statement.Expected) {
    std::fprintf(stderr, "A statement of %zu characters was processed into other SQL:\n%.300s\n",
                 statement.SQL.size(), processed.c_str());
    std::exit(1);
  }
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  const bool checkOnly = TakeCheckFlag(argc, argv);
  const long count = argc > 1 ? std::atol(argv[1]) : checkOnly ? 200 : 4000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : checkOnly ? 1 : 5;
  if (count < 4 || rounds < 1) {
    std::fprintf(stderr, "usage: preprocessgrowth_bench [--check] [N] [rounds]\n");
    return 2;
  }
  TGrowthSession session;
  RequiredQuorinParams().OrgCode = "A81001";
  bool met = true;
  {
    TVexaQuery query;
    TQueryParameter& parameter = query.GetParameters().AddNew();
    parameter.SetParamName("A");
    parameter.SetParamType(ptInteger);
    parameter.SetComparator(">");
    parameter.SetValue1(Variant(static_cast<int64_t>(5)));
    query.GetStatements().AddNew();
    const double words = ReportGrowth("One line of N \"b = n or\" clauses", "clauses", count, rounds,
                                      [&](long size) { return Process(query, Clauses(size, " ")); });
    met = HoldGrowth(words, Goal, checkOnly) && met;
    const double lines = ReportGrowth("N lines of one \"b = n or\" clause each", "lines", count, rounds,
                                      [&](long size) { return Process(query, Clauses(size, "\r\n")); });
    met = HoldGrowth(lines, Goal, checkOnly) && met;
    const double tokens =
        ReportGrowth("N tokens: parameter uses, system values, quoted dates", "tokens", count, rounds,
                     [&](long size) { return Process(query, Tokens(size)); });
    met = HoldGrowth(tokens, Goal, checkOnly) && met;
    query.AuthorityName = Authority;
    // A quarter as many calls as words: 1,000, 4,000 and 16,000 by default.
    const double fields = ReportGrowth("N calculated fields in the select list", "fields", count / 4, rounds,
                                       [&](long size) { return Process(query, CalculatedFields(size)); });
    met = HoldGrowth(fields, Goal, checkOnly) && met;
    // The same with one call that holds a second "$": a column whose name
    // ends in "$", an encrypted identifier and a decrypted one as argument.
    const std::pair<const char*, const char*> holdingDollar[] = {
        {"N calculated fields and one of a \"$\" column", "T.ID$"},
        {"N calculated fields and one of an encrypted identifier", "$RJENCRYPTIDTOSTR(G)"},
        {"N calculated fields and one of a decrypted identifier", "$RJDECRYPTSTR(G)"},
    };
    for (const auto& [what, argument] : holdingDollar) {
      const double withDollar =
          ReportGrowth(what, "fields", count / 4, rounds, [&, argument = std::string(argument)](long size) {
            return Process(query, CalculatedFields(size, argument));
          });
      met = HoldGrowth(withDollar, Goal, checkOnly) && met;
    }
    const double identifiers =
        ReportGrowth("N different encrypted identifiers in conditions", "identifiers", count / 4, rounds,
                     [&](long size) { return Process(query, Identifiers(size)); });
    met = HoldGrowth(identifiers, Goal, checkOnly) && met;
  }
  return met ? 0 : 1;
}
