// Preprocessing cost per statement: a 50-statement report with thirty
// $EXPAND_OR clauses and a hundred parameter and system-value tokens written
// in its statements (the clauses expand into 150 more tokens of numbered
// parameters), every statement run through
// TVexaQuery::ProcessStatementSQL (all passes, no execution) on an SQLite
// host, pass after pass; prints the mean time per statement against the goal
// of under 1 ms per statement.
//   preprocess_bench [passes per round] [rounds] [folder]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksSQLiteDriver.h"

namespace {

const int StatementCount = 50;
const int ExpandOrCount = 30;
const int TokenCount = 100;

// A token as a report writes it: the line it stands on, and whether that line
// belongs to the select list (where a parameter goes in without comparator).
struct TTokenLine {
  const char* Text;
  bool InSelectList;
};

// Parameter tokens of several types and system values, used in turn.
const TTokenLine TokenLines[] = {
    {"  AND P.SURNAME $VSurname$", false},      {"  AND P.AGE $VAge$", false},
    {"  AND O.NUMERIC_VALUE $VWeight$", false}, {"  AND E.EVENTDATE $VStart$", false},
    {"  AND E.EVENTDATE $VVisit$", false},      {"  AND E.CLINICIAN $VClinicians$", false},
    {"  AND E.READCODE $VDrugs$", false},       {"  AND P.AGE $VAgeBand$", false},
    {"  AND E.EVENTDATE <= $TODAY", false},     {"  AND P.DOB <= $AGEDATEYRS(18)", false},
    {"  AND P.PRACTICE = $ORGCODE", false},     {"  AND E.EVENTDATEINT <= $TODAYINT", false},
    {"$ORGNAME AS PRACTICE_NAME", true},        {"$VAge$ AS MINIMUM_AGE", true},
};

// Numbered parameter groups that the $EXPAND_OR clauses expand, with their sizes.
struct TExpandGroup {
  const char* Name;
  const char* Field;
  int Size;
};

const TExpandGroup ExpandGroups[] = {
    {"Codes", "E.READCODE", 6},
    {"Tests", "O.TESTCODE", 4},
    {"Meds", "M.DRUGCODE", 5},
};

TQueryParameter& AddParameter(TVexaQuery& query, const std::string& name, TParamType type,
                              const std::string& comparator) {
  TQueryParameter& parameter = query.GetParameters().AddNew();
  parameter.SetParamName(name);
  parameter.SetParamType(type);
  parameter.SetComparator(comparator);
  return parameter;
}

void AddParameters(TVexaQuery& query) {
  AddParameter(query, "Surname", ptText, "=").SetValue1(Variant("O'Brien"));
  AddParameter(query, "Age", ptInteger, ">=").SetValue1(Variant(18));
  AddParameter(query, "Weight", ptFloat, ">").SetValue1(Variant(72.5));
  AddParameter(query, "Start", ptDate, ">=").SetValue1(Variant(EncodeDate(2023, 4, 1)));
  TQueryParameter& visit = AddParameter(query, "Visit", ptPeriod, "BETWEEN");
  visit.SetValue1(Variant(EncodeDate(2023, 4, 1)));
  visit.SetValue2(Variant(EncodeDate(2024, 3, 31)));
  AddParameter(query, "Clinicians", ptNumberList, "IN").SetValues({"12", "7", "31", "4"});
  AddParameter(query, "Drugs", ptTextList, "IN").SetValues({"bu2..", "bu3..", "bu4..", "bu6.."});
  TQueryParameter& band = AddParameter(query, "AgeBand", ptIntegerRange, "BETWEEN");
  band.SetValue1(Variant(40));
  band.SetValue2(Variant(74));
  const char* const codes[] = {"G30..", "G33..", "G34..", "G35..", "G36..", "G38.."};
  for (const TExpandGroup& group : ExpandGroups)
    for (int i = 1; i <= group.Size; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "%02d", i);
      AddParameter(query, std::string(group.Name) + " " + number, ptText, "=")
          .SetValue1(Variant(codes[i - 1]));
    }
}

// The statements of the report: a temporary table, then 49 selects and
// inserts carrying the $EXPAND_OR clauses and tokens spread over them.
std::vector<std::string> ReportStatements(int& tokens, int& clauses, int& expanded) {
  std::vector<std::vector<std::string>> whereLines(StatementCount);
  std::vector<std::vector<std::string>> selectItems(StatementCount);
  tokens = 0;
  for (int k = 0; k < TokenCount; ++k) {
    const int index = 1 + k % (StatementCount - 1);
    const TTokenLine& line = TokenLines[k % std::size(TokenLines)];
    (line.InSelectList ? selectItems : whereLines)[index].push_back(line.Text);
    ++tokens;
  }
  clauses = 0;
  expanded = 0;
  for (int c = 0; c < ExpandOrCount; ++c) {
    const int index = 1 + c * (StatementCount - 1) / ExpandOrCount;
    const TExpandGroup& group = ExpandGroups[c % std::size(ExpandGroups)];
    whereLines[index].push_back(std::string("  AND ($EXPAND_OR{ ") + group.Field + " $V" + group.Name +
                                "$})");
    ++clauses;
    expanded += group.Size;
  }
  std::vector<std::string> statements;
  statements.push_back("/* Patients of the audit, one row each */\r\n"
                       "CREATE TEMP TABLE Cohort (PATID INTEGER, EVENTDATE DATE, READCODE CHAR(5))");
  for (int i = 1; i < StatementCount; ++i) {
    std::string sql = "/* Step " + std::to_string(i) + " of the audit */\r\n";
    if (i % 10 == 1) sql += "INSERT INTO Cohort (PATID, EVENTDATE, READCODE)\r\n";
    sql += "SELECT P.PATID, E.EVENTDATE, E.READCODE";
    for (const std::string& item : selectItems[i])
      sql += ",\r\n  " + item;
    sql += "\r\n";
    if (i % 10 == 5)
      sql += "FROM Cohort C\r\nJOIN PATIENT P ON P.PATID = C.PATID\r\n";
    else
      sql += "FROM PATIENT P\r\n";
    sql += "JOIN EVENT E ON E.PATID = P.PATID\r\n"
           "LEFT JOIN OBSERVATION O ON O.EVENTID = E.EVENTID\r\n"
           "LEFT JOIN MEDICATION M ON M.EVENTID = E.EVENTID\r\n"
           "WHERE P.STATUS = 'R' -- registered patients only\r\n"
           "  AND E.EVENTDATE >= '01/04/2020'\r\n";
    for (const std::string& line : whereLines[i])
      sql += line + "\r\n";
    if (i % 10 != 1) sql += "ORDER BY P.PATID, E.EVENTDATE";
    statements.push_back(sql);
  }
  return statements;
}

// One pass over every statement, in the order a run makes them; the
// characters of the SQL made. With check, raises when a statement kept a
// token. (On this host, of database type 0, a temporary table's physical
// name is its own name, so the CREATE TEMP TABLE statement needs no run.)
std::size_t ProcessAll(TVexaQuery& query, bool check) {
  std::size_t size = 0;
  for (int i = 0; i < StatementCount; ++i) {
    query.SetCurrentStatementQuiet(i);
    query.ProcessStatementSQL();
    if (check) {
      const std::string text = JoinLines(query.WorkingSQL);
      if (text.find('$') != std::string::npos)
        throw Exception("Statement " + std::to_string(i + 1) + " was not fully processed:\r\n" + text);
    }
    for (const std::string& line : query.WorkingSQL)
      size += line.size();
  }
  return size;
}

} // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::filesystem::path folder =
      argc > 3 ? argv[3] : std::filesystem::temp_directory_path() / "quorin-preprocess-bench";
  if (passes < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: preprocess_bench [passes per round] [rounds] [folder]\n");
    return 2;
  }
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "program");
  setenv("QUORIN_PROGRAM_DIR", (folder / "program").c_str(), 1);
  setenv("QUORIN_CONFIG_DIR", (folder / "config").c_str(), 1);
  int result = 0;
  try {
    TIniFile install((folder / "program" / "Installation.ini").string());
    install.WriteString("Installation", "IdentifierPassphrase",
                        "Benchmark passphrase of the installation, long enough: 0123456789");
    install.WriteString("Installation", "StringCipherKey", "benchmark string cipher key");
    auto params = std::make_unique<TQuorinParams>();
    auto dataModule = std::make_unique<TDataModuleSQL>(std::make_shared<TRecordingErrorSink>());
    // The organisation's name comes from the host system's interface, which
    // this benchmark has not got.
    params->Services.GetHostIDString = [](TQuorinParams&) { return std::string("Riverside Surgery"); };
    params->OrgCode = "A81001";

    THostDataBase& host = HostDB(*params);
    host.SetDBStorageName("HOSTA");
    host.Interface = dbiBDE;
    host.IntDBType = 0;
    host.Alias = (folder / "host.db").string();
    CreateSQLiteDatabase(host.Alias);
    if (!host.Connect("", "")) throw Exception("The SQLite host did not connect");

    auto query = std::make_unique<TVexaQuery>();
    AddParameters(*query);
    int tokens = 0, clauses = 0, expanded = 0;
    for (const std::string& sql : ReportStatements(tokens, clauses, expanded))
      query->GetStatements().AddNew().SetSQL(sql);

    const std::size_t size = ProcessAll(*query, true);

    std::printf("%d statements, %d $EXPAND_OR clauses (%d tokens once expanded), %d parameter and "
                "system-value tokens written, %d parameters; %zu characters of SQL per pass\n",
                StatementCount, clauses, expanded, tokens, query->GetParameters().GetCount(), size);
    double total = 0, best = 0, worst = 0;
    for (int round = 0; round < rounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (int pass = 0; pass < passes; ++pass)
        ProcessAll(*query, false);
      const double perStatement = Seconds(start) / (double(passes) * StatementCount) * 1e3;
      std::printf("round %d: %d passes, %.4f ms per statement\n", round + 1, passes, perStatement);
      total += perStatement;
      best = round == 0 || perStatement < best ? perStatement : best;
      worst = perStatement > worst ? perStatement : worst;
    }
    const double mean = total / rounds;
    std::printf("mean %.4f ms per statement (rounds %.4f to %.4f): %s the goal of < 1 ms per statement\n",
                mean, best, worst, mean < 1.0 ? "meets" : "MISSES");
    query.reset();
    host.Disconnect();
    dataModule.reset();
    params.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    result = 1;
  }
  std::filesystem::remove_all(folder);
  return result;
}
