// Cost of the run engine over the database work it asks for, in one run: a
// demo report run through the engine (TVexaQuery::Run, files only) on the
// large demo database, interleaved with the same processed SQL sent straight
// to the host through the platform's drivers, for the SQLite and the embedded
// Firebird host. Prints the median times and engine time / raw time.
//   run_bench [runs] [report]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <openssl/rand.h>

#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "platform/db/ksDBConnection.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tools/demogen/uDemoReports.h"
#include "tools/demogen/uDemoSetup.h"
#include "tools/runner/uToolSession.h"

// The embedded Firebird engine and LeakSanitizer do not go together.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A password made for this run only.
std::string RandomPassword() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw Exception("No random bytes");
  std::string text;
  for (unsigned char b : bytes)
    text += "0123456789abcdefghijklmnopqrstuvwxyz"[b % 36];
  return text;
}

// The large demo setup in folder, with one administrator and the demo reports.
void MakeSetup(const TDemoLayout& layout, const std::string& login, const std::string& password) {
  WriteDemoSetup(layout, GenerateDemoData(DemoOptions(TDemoSize::Large, 1)));
  const std::string script = std::string(QUORIN_SOURCE_DIR) + "/scripts/create-program-db.sh";
  if (std::system(("bash " + ShellQuote(script) + " " + ShellQuote(layout.ProgramDatabaseFile)).c_str()) != 0)
    throw Exception("create-program-db.sh failed");
  {
    TLocalHostDatabase database(layout.LocalHostDatabaseFile);
    database.SetOrganisation("Riverside Demo Surgery", "DEMO01", "Riverside Demo Surgery");
    TLocalHostUser user;
    user.UserID = 1;
    user.LoginName = login;
    user.Surname = "Bench";
    user.IsAdministrator = true;
    user.PasswordHash = HashHostPassword(password, 1000);
    database.WriteUser(user);
  }
  setenv("QUORIN_PROGRAM_DIR", layout.ProgramDir.c_str(), 1);
  setenv("QUORIN_CONFIG_DIR", layout.ConfigDir.c_str(), 1);
  TToolSession session;
  session.Login(DemoSQLiteDataName, login, password);
  RegisterDemoReports(std::string(QUORIN_SOURCE_DIR) + "/data/demo/reports");
}

// What the raw side sends for one statement: the engine's processed SQL,
// with the temporary table's definition made plain CREATE TABLE.
struct TRawStatement {
  std::string SQL;
  bool ReturnsRows = false;
  std::string CreatedTable;
};

// Sends the statements as they are and reads every value of every row.
int64_t RunRaw(TDBConnection& connection, const std::vector<TRawStatement>& statements) {
  int64_t check = 0;
  for (const TRawStatement& statement : statements) {
    if (!statement.ReturnsRows) {
      connection.ExecSQL(statement.SQL);
      continue;
    }
    auto query = connection.Prepare(statement.SQL);
    query->Open();
    for (; !query->Eof(); query->Next())
      for (int i = 0; i < query->FieldCount(); ++i)
        check += VarToStr(query->FieldValue(i)).size();
    query->Close();
  }
  return check;
}

void DropRawTables(TDBConnection& connection, const std::vector<TRawStatement>& statements) {
  for (const TRawStatement& statement : statements)
    if (!statement.CreatedTable.empty()) connection.ExecSQL("DROP TABLE " + statement.CreatedTable);
}

void Bench(const TDemoLayout& layout, const std::string& dataName, const std::string& login,
           const std::string& password, const std::string& reportName, int runs) {
  TToolSession session;
  session.Login(dataName, login, password);
  THostDataBase& host = HostDB(session.Params());

  TVexaQuery query;
  query.SetSQLName(reportName);
  if (!query.Open()) throw Exception("Cannot open the report " + reportName);
  const int count = query.GetStatements().GetCount();

  // A first run gives the processed SQL of every statement: each statement's
  // text is in WorkingSQL until the next statement becomes current.
  std::vector<std::vector<std::string>> processed(static_cast<std::size_t>(count));
  query.OnStatementChange = [&processed](TVexaQuery& sender) {
    if (sender.CurrentStatementIndex > 0)
      processed[static_cast<std::size_t>(sender.CurrentStatementIndex - 1)] = sender.WorkingSQL;
  };
  if (!query.Run(true)) throw Exception("The first run failed");
  processed.back() = query.WorkingSQL;
  query.OnStatementChange = nullptr;

  std::vector<TRawStatement> raw;
  for (int i = 0; i < count; ++i) {
    const TStatement& statement = *query.GetStatements().GetItem(i);
    if (statement.GetHostDataBase() != &host) throw Exception("The bench report must run on one host");
    TRawStatement entry;
    entry.SQL = JoinLines(processed[static_cast<std::size_t>(i)]);
    if (statement.TempTable) {
      entry.CreatedTable = statement.TempTable->TableName;
      entry.SQL = "CREATE TABLE " + entry.CreatedTable + " (" + statement.TempTable->FieldDefs + ")";
    }
    entry.ReturnsRows = statement.StatementType == stDataSet;
    raw.push_back(entry);
  }
  // The engine's tables go, so that the raw side can make tables of the same names.
  query.ResetRun();

  auto connection = CreateDBConnection(host.Interface == dbiBDE ? TDBEngine::SQLite : TDBEngine::Firebird);
  TDBConnectParams params;
  params.Database = host.Interface == dbiBDE ? ResolveBDEAlias(host.Alias) : host.Database;
  params.UserName = "SYSDBA";
  params.CharSet = host.Interface == dbiBDE ? "" : host.CharSet;
  connection->Connect(params);
  // A warm-up of the raw side, as the engine's first run was.
  RunRaw(*connection, raw);
  DropRawTables(*connection, raw);

  std::vector<double> engineTimes, rawTimes;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (!query.Run(true)) throw Exception("A run failed");
    engineTimes.push_back(Seconds(start));
    query.ResetRun();

    start = std::chrono::steady_clock::now();
    RunRaw(*connection, raw);
    rawTimes.push_back(Seconds(start));
    DropRawTables(*connection, raw);
  }
  connection->Disconnect();
  const double engine = Median(engineTimes), direct = Median(rawTimes);
  std::printf("%-15s %-36s %3d statements  engine %8.1f ms  raw %8.1f ms  ratio %.3f  (overhead %+.1f%%)\n",
              dataName.c_str(), reportName.c_str(), count, engine * 1000, direct * 1000, engine / direct,
              (engine / direct - 1) * 100);
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string report = argc > 2 ? argv[2] : "Hypertension blood pressure control";
  try {
    char pattern[] = "/tmp/quorin-run-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw Exception("Cannot make a temporary folder");
    const fs::path folder = pattern;
    fs::create_directories(folder / "locks");
    setenv("FIREBIRD_LOCK", (folder / "locks").c_str(), 1);
    const TDemoLayout layout((folder / "demo").string());
    const std::string login = "bench", password = RandomPassword();
    std::printf("Making the large demo setup in %s ...\n", layout.Root.c_str());
    MakeSetup(layout, login, password);
    std::printf("Median of %d interleaved runs each; the raw side sends the engine's processed SQL.\n", runs);
    for (const char* dataName : {DemoSQLiteDataName, DemoFirebirdDataName})
      Bench(layout, dataName, login, password, report, runs);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run_bench: %s\n", TerminalText(e.what()).c_str());
    return 1;
  }
  return 0;
}
