// The data dictionary and the completion list on a large host, in one run:
// a host of N tables x 20 columns (SQLite and embedded Firebird), a program
// database (SQLite through ODBC) whose KSTABLES describes every fifth table.
// Prints the median time of a dictionary refresh next to the bare catalogue
// and KSTABLES reads it is built from (interleaved), and the median time of a
// completion request in the middle of a 100-statement query, by context.
//   dictionary_bench [tables] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "engine/uEngineStart.h"
#include "engine/uSQLCompletion.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksIniFiles.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksDBConnection.h"
#include "platform/db/ksFirebirdDriver.h"

// The embedded Firebird engine and LeakSanitizer do not go together.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace fs = std::filesystem;

namespace {

// Zero-padded to five digits, so 49 gives T00049. The completion requests in main count on that
// six-character length for their positions.
std::string TableName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "T%05d", i);
  return name;
}

// Makes tables with the columns C0 to C19, the even ones INTEGER and the odd ones VARCHAR(40). It
// starts and commits its own transactions.
void MakeTables(TDBConnection& connection, int tables) {
  connection.StartTransaction();
  for (int i = 0; i < tables; ++i) {
    std::string ddl = "CREATE TABLE " + TableName(i) + " (";
    for (int c = 0; c < 20; ++c)
      ddl += (c ? ", C" : "C") + std::to_string(c) + (c % 2 ? " VARCHAR(40)" : " INTEGER");
    connection.ExecSQL(ddl + ")");
    // Commits at i = 199, 399 and so on, so that no transaction carries more than 200 tables. The
    // Commit after the loop closes the last batch, which is empty when the count is a multiple of
    // 200.
    if (i % 200 == 199) {
      connection.Commit();
      connection.StartTransaction();
    }
  }
  connection.Commit();
}

// What a refresh reads, without building anything.
void BareReads(THostDataBase& host, TDataModuleSQL& dm) {
  TDBConnection& connection = host.GetConnection();
  // The names are only counted, which gives the reads a result that is used; the time of the calls
  // is what matters.
  std::size_t names = connection.GetTableNames().size() + connection.GetViewNames().size() +
                      connection.GetProcedureNames().size();
  // KSTABLES is in the program database, so this read goes through a different connection from the
  // catalogue reads above. Stepping to Eof makes every row be fetched.
  auto rows = dm.ProgramDatabase().GetConnection().OpenQuery("SELECT * FROM KSTABLES");
  for (; !rows->Eof(); rows->Next())
    ++names;
  if (names == 0) std::printf("nothing read\n");
}

} // namespace

int main(int argc, char** argv) {
  const int tables = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  // The process id in the name keeps runs at the same time out of each other's files.
  const fs::path folder = fs::temp_directory_path() / ("dictionary_bench_" + std::to_string(getpid()));
  fs::create_directories(folder / "program");
  fs::create_directories(folder / "config");
  fs::create_directories(folder / "locks");
  // The three variables are set before the parameters, the data module and the Firebird engine
  // come into use, and they replace any value inherited from the shell, so the bench works in its
  // own folder.
  setenv("QUORIN_PROGRAM_DIR", (folder / "program").c_str(), 1);
  setenv("QUORIN_CONFIG_DIR", (folder / "config").c_str(), 1);
  setenv("FIREBIRD_LOCK", (folder / "locks").c_str(), 1);
  {
    // The block ends the life of the ini object before TQuorinParams is made below.
    TIniFile install((folder / "program" / "Installation.ini").string());
    install.WriteString("Installation", "IdentifierPassphrase",
                        "Benchmark passphrase of the installation: long enough, digits 0123456789");
    install.WriteString("Installation", "StringCipherKey", "benchmark string cipher key");
  }

  auto params = std::make_unique<TQuorinParams>();
  auto dm = std::make_unique<TDataModuleSQL>();
  // The hooks are installed on both objects, so they are removed before either is destroyed at the
  // end of main.
  THooksToken hooks = InstallEngineHooks(*params, *dm);

  // The program database.
  const std::string programFile = (folder / "program.db").string();
  {
    auto connection = CreateDBConnection(TDBEngine::SQLite);
    TDBConnectParams create;
    create.Database = programFile;
    // Opening for writing leaves an empty file, which SQLite accepts as a database without tables.
    // The direct connection of this block only fills it; it is gone before the program database
    // connects to the same file through ODBC.
    FILE* file = std::fopen(programFile.c_str(), "w");
    std::fclose(file);
    connection->Connect(create);
    connection->ExecSQL(
        "CREATE TABLE KSTABLES (TABLENAME VARCHAR(255) PRIMARY KEY, TABDESCRIPTION VARCHAR(2000), "
        "CATEGORYID INTEGER)");
    connection->ExecSQL("CREATE TABLE KSFIELDS (RELATION_NAME VARCHAR(255), FIELD_NAME VARCHAR(255), "
                        "REL_DESCRIPTION VARCHAR(2000))");
    connection->ExecSQL("CREATE TABLE KSTABLECATEGORIES (CATEGORYID INTEGER, CATEGORYNAME VARCHAR(60), "
                        "IMAGEINDEX INTEGER)");
    connection->StartTransaction();
    // Describes tables 0, 5, 10 and so on, so 5,000 tables give 1,000 rows. The category numbers
    // run from 0 to 6: table 10 gets 10 % 7 = 3. One transaction around the loop spares a commit
    // per row.
    for (int i = 0; i < tables; i += 5)
      connection->ExecSQL("INSERT INTO KSTABLES VALUES ('" + TableName(i) + "', 'Table " + std::to_string(i) +
                          "', " + std::to_string(i % 7) + ")");
    connection->Commit();
  }
  THostDataBase& program = dm->ProgramDatabase();
  program.Interface = dbiADO;
  program.IntDBType = 4;
  program.ConnectionString = "Driver=SQLite3;Database=" + programFile + ";StepAPI=1";
  program.Connect("", "");

  struct THost {
    const char* Name;
    // Owns the host until its refresh has been measured; then it is handed to the parameters' host
    // list.
    std::unique_ptr<THostDataBase> Host;
  };
  std::vector<THost> hosts;
  {
    const std::string file = (folder / "host.db").string();
    FILE* created = std::fopen(file.c_str(), "w");
    std::fclose(created);
    auto host = std::make_unique<THostDataBase>();
    host->Interface = dbiBDE;
    host->IntDBType = 4;
    // For this host the alias is the path of the SQLite file itself.
    host->Alias = file;
    host->Connect("", "");
    MakeTables(host->GetConnection(), tables);
    hosts.push_back({"SQLite", std::move(host)});
  }
  {
    TDBConnectParams create;
    create.Database = (folder / "host.fdb").string();
    create.UserName = "SYSDBA";
    // The database must exist before the host below can connect to it, with the same path and user
    // name.
    CreateFirebirdDatabase(create);
    auto host = std::make_unique<THostDataBase>();
    host->Interface = dbiInterBase;
    host->IntDBType = 1;
    host->Database = create.Database;
    host->Connect("SYSDBA", "");
    MakeTables(host->GetConnection(), tables);
    hosts.push_back({"Firebird", std::move(host)});
  }

  std::printf("%d tables x 20 columns, %d runs, medians\n", tables, runs);
  bool failed = false;
  for (THost& entry : hosts) {
    THostDataBase& host = *entry.Host;
    TDBRelationList& list = host.GetDBRelationList();
    std::vector<double> refresh, bare, ratios;
    // At least five rounds, whatever the argument says, so that the median and spread have enough
    // values.
    for (int run = 0; run < std::max(runs, 5); ++run) {
      auto start = std::chrono::steady_clock::now();
      BareReads(host, *dm);
      bare.push_back(Seconds(start));
      start = std::chrono::steady_clock::now();
      list.Refresh();
      refresh.push_back(Seconds(start));
      // The ratio is taken within a round, whose two measurements ran one after the other under
      // much the same load. The figure printed is the median of these ratios, not the ratio of the
      // two medians.
      ratios.push_back(refresh.back() / bare.back());
    }
    std::printf("%-8s refresh %.3f s (%d relations, spread %.2f), bare reads %.3f s (spread %.2f), ratio "
                "%.2f (spread %.2f); load %.2f\n",
                entry.Name, Median(refresh), list.GetCount(), Spread(refresh), Median(bare), Spread(bare),
                Median(ratios), Spread(ratios), MachineLoad());

    // A query of 100 statements on the host; the request is in statement 50.
    HostDBList(*params).Clear();
    // The list is cleared first, so that the query below finds only the host of this pass. The
    // refresh timing, which used the references to the host, is finished by now.
    HostDBList(*params).Add(std::move(entry.Host));
    TVexaQuery query;
    query.SetSQLName("Bench");
    query.NewGUID();
    // Statement i joins tables i and i + 1, so the last one names T00099 and T00100; the host
    // needs at least 101 tables for all of them to exist.
    for (int i = 0; i < 100; ++i)
      query.GetStatements().AddNew().SetSQL("select * from " + TableName(i) + " a, " + TableName(i + 1) +
                                            " b\r\nwhere a.C0 = b.C0");
    // Index 49, counted from zero, is also the statement whose text each request replaces below.
    query.SetCurrentStatementQuiet(49);
    // Each request stands where the editor offers many entries: the
    // statement's start, the tables after FROM, the fields of two tables in
    // the select list, the fields after WHERE.
    struct TRequest {
      const char* Context;
      std::string SQL;
      // Offset in SQL, counted from zero, at which the completion is asked for.
      int Position;
    };
    // The two spaces after select leave a gap for the caret: position 7 lies between them, with
    // the FROM clause already written behind it.
    const std::string twoTables = "select  from " + TableName(49) + ", " + TableName(50);
    // The other positions are the ends of their texts: "select * from " has 14 characters, the
    // table name and a space make 21, and " a where " after the name makes 14 + 6 + 9 = 29. A
    // change to a text or to TableName needs new positions.
    const TRequest requests[] = {
        {"tables", "select * from ", 14},
        {"after FROM", "select * from " + TableName(49) + " ", 21},
        {"fields", twoTables, 7},
        {"after WHERE", "select * from " + TableName(49) + " a where ", 29},
    };
    std::vector<TCompletionEntry> lines;
    for (const TRequest& request : requests) {
      query.GetStatements().GetItem(49)->SetSQL(request.SQL);
      query.GetCompletionList(lines, request.Position); // first use reads fields
      std::vector<double> times;
      // Four times the rounds of the refresh, 20 by default, as a single request is short.
      for (int run = 0; run < std::max(runs, 5) * 4; ++run) {
        const auto start = std::chrono::steady_clock::now();
        query.GetCompletionList(lines, request.Position);
        times.push_back(Seconds(start));
      }
      std::printf("%-8s completion, %-11s %7.3f ms (spread %.2f, %zu entries); load %.2f\n", entry.Name,
                  request.Context, Median(times) * 1000, Spread(times), lines.size(), MachineLoad());
      // A context that offers (almost) nothing measures nothing.
      if (lines.size() < 20) {
        std::fprintf(stderr, "the %s request gave %zu entries\n", request.Context, lines.size());
        failed = true;
      }
    }
  }
  // The order matters: the hooks go while the objects they were installed on still exist, and the
  // folder goes after the data module and the parameters.
  hooks.Remove();
  dm.reset();
  params.reset();
  fs::remove_all(folder);
  return failed ? 1 : 0;
}
