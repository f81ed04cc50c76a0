// Cost of the run engine over the database work it asks for, in one run: a
// demo report run through the engine (TVexaQuery::Run, files only) on the
// large demo database, interleaved with the same processed SQL sent straight
// to the host through the platform's drivers, for the SQLite and the embedded
// Firebird host, with the engine's transaction handling (on Firebird: one
// transaction, committed retaining after each change; tables made with their
// grant). Per statement, then the outputs (the result file on both sides).
// The calculated columns of a DataSet statement (its "$" functions) are
// computed on the raw side too, with plain code per row. The work a run must
// do on the program database is done on both sides, the raw side's on a
// connection of its own made as the engine's (same driver, same durability):
// the register rows of the report's temporary tables on a host without
// temporary tables of its own (a number each, the rows committed in one
// transaction before the first statement) and the run's catalogue row (an
// UPDATE committed in its own transaction). Export files of the report's
// outputs are written by the engine only, on its run's thread while its
// result file is written on another: they cannot be taken out of its span,
// and a report with export files counts them on the engine's side of every
// figure (the line of the outputs says so). Prints the median times and
// engine time / raw time, over the report's SQL and result file alone and
// over all its database and file work; and the
// time of the raw side when every DataSet statement runs twice (once as a
// statement, again for the result file), as the engine ran them before it
// wrote the result file from the rows already read; and the processor time of
// each side, which a busy machine disturbs less.
// The two sides' result files must hold the same rows, and the engine's
// whole database and file work at most 1.3 times the raw side's (median of
// the rounds' ratios), or the exit status is 1; --check holds the rows only.
//   run_bench [--check] [runs] [report] [report run once first]...

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/BenchDemo.h"
#include "bench/BenchShell.h"
#include "bench/BenchTiming.h"
#include "engine/outputs/uQueryOutput.h"
#include "engine/uQueryEnums.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksDataSetParser.h"
#include "hostdb/uDBTransaction.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uQueryFunc.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDBConnection.h"
#include "platform/db/ksDBDriverBase.h"
#include "tools/demogen/uDemoReports.h"
#include "tools/demogen/uDemoSetup.h"
#include "tools/runner/uToolSession.h"

// The embedded Firebird engine and LeakSanitizer do not go together.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace fs = std::filesystem;

namespace {

// The processor seconds of the process so far (all its threads): beside the
// wall-clock times, what a busy machine changes least. Waits for the disk
// (the program database's synchronous writes) count in wall-clock time only.
double ProcessorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The large demo setup in folder, with one administrator and the demo reports.
bool CheckOnly = false;
bool BenchFailed = false;

void MakeSetup(const TDemoLayout& layout, const std::string& login, const std::string& password) {
  // A check run has the small demo: its checks, not its speed, are run.
  MakeBenchDemo(layout, GenerateDemoData(DemoOptions(CheckOnly ? TDemoSize::Small : TDemoSize::Large, 1)),
                login, password);
  TToolSession session;
  session.Login(DemoSQLiteDataName, login, password);
  RegisterDemoReports(std::string(QUORIN_SOURCE_DIR) + "/data/demo/reports");
}

// A calculated column of a DataSet statement as the raw side computes it:
// the engine's processed SQL keeps a placeholder column for each "$" call of
// the select list, which the engine fills per row; the raw side fills it too,
// with plain code for the call.
struct TRawCalc {
  enum TKind { AddStrings, AgeYears, AddMonthsTo, AddDaysTo } Kind = AddStrings;
  std::string Output, Input;
  // ADDSTRINGS: the parts after the first field (a quoted constant or a
  // field name), the case letter and the output length.
  std::vector<std::string> Parts;
  char Case = ' ';
  std::size_t Length = 0;
  // CALCDATE: months or days added.
  int Number = 0;
};

// What the raw side sends for one statement: the engine's processed SQL,
// with the temporary table's definition made plain CREATE TABLE.
struct TRawStatement {
  std::string SQL;
  bool ReturnsRows = false;
  std::string CreatedTable;
  std::vector<TRawCalc> Calcs;
};

// The plain form of each function of the statement's select list. Raises for
// a function the raw side has no plain form of, rather than leave its column
// uncomputed (which would make the raw side do less than the engine).
std::vector<TRawCalc> RawCalcs(TKsQuery& query) {
  std::vector<TRawCalc> calcs;
  if (!query.HasFunctions()) return calcs;
  TQueryFuncList& list = query.GetFunctionList();
  for (int i = 0; i < list.GetCount(); ++i) {
    const TQueryFunc& function = list.GetItem(i);
    std::vector<std::string> args;
    for (const std::string& param : function.Params())
      args.push_back(Trim(param));
    const std::string name = UpperCase(function.FunctionName());
    TRawCalc calc;
    calc.Output = function.OutputField();
    calc.Input = function.InputField();
    if (name == "$ADDSTRINGS" && args.size() >= 4) {
      calc.Kind = TRawCalc::AddStrings;
      calc.Case =
          args[2].empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(args[2][0])));
      calc.Length = static_cast<std::size_t>(std::max(0, function.OutputSize()));
      calc.Parts.assign(args.begin() + 4, args.end());
    } else if (name == "$FORMATDATE" && args.size() >= 3 && UpperCase(args[2]) == "AGEYEARS") {
      calc.Kind = TRawCalc::AgeYears;
    } else if (name == "$CALCDATE" && args.size() >= 3 && args[2].size() >= 2) {
      const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(args[2].back())));
      calc.Number = std::atoi(args[2].substr(0, args[2].size() - 1).c_str());
      calc.Kind = unit == 'D' ? TRawCalc::AddDaysTo : TRawCalc::AddMonthsTo;
      if (unit == 'Y') calc.Number *= 12;
    } else {
      throw Exception("The raw side has no plain form of " + function.CallText());
    }
    calcs.push_back(std::move(calc));
  }
  return calcs;
}

// The date n months on, on the same day or the last day of a shorter month.
TDateTime PlainAddMonths(TDateTime date, int n) {
  int year = 0, month = 0, day = 0;
  DecodeDate(date, year, month, day);
  const int total = year * 12 + (month - 1) + n;
  const int newYear = total / 12, newMonth = total % 12 + 1;
  static const int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = newYear % 4 == 0 && (newYear % 100 != 0 || newYear % 400 == 0);
  const int last = newMonth == 2 && leap ? 29 : Days[newMonth - 1];
  return EncodeDate(newYear, newMonth, std::min(day, last));
}

// Hooks the plain calculations to the open statement's rows, as the engine
// hooks its functions: the placeholder columns become calculated, and the
// current row gets its values.
void HookRawCalcs(TDataSet& rows, const std::vector<TRawCalc>& calcs) {
  if (calcs.empty()) return;
  struct TBound {
    const TRawCalc* Calc;
    int Output, Input;
    std::vector<int> PartFields;
  };
  auto bound = std::make_shared<std::vector<TBound>>();
  for (const TRawCalc& calc : calcs) {
    TBound entry{&calc, rows.FieldIndex(calc.Output), rows.FieldIndex(calc.Input), {}};
    for (const std::string& part : calc.Parts)
      entry.PartFields.push_back(part.empty() || part[0] == '\'' ? -1 : rows.FieldIndex(part));
    bound->push_back(std::move(entry));
  }
  for (const TBound& entry : *bound)
    rows.SetFieldCalculated(entry.Output);
  int todayYear = 0, todayMonth = 0, todayDay = 0;
  DecodeDate(Date(), todayYear, todayMonth, todayDay);
  rows.OnCalcFields = [bound, todayYear, todayMonth, todayDay](TDataSet& row) {
    for (const TBound& entry : *bound) {
      const Variant& input = row.FieldValue(entry.Input);
      if (VarIsEmptyOrNull(input)) {
        row.SetCalcValue(entry.Output, Variant::Null());
        continue;
      }
      const TRawCalc& calc = *entry.Calc;
      switch (calc.Kind) {
      case TRawCalc::AddStrings: {
        std::string text = VarToStr(input);
        for (std::size_t i = 0; i < calc.Parts.size(); ++i) {
          const std::string& part = calc.Parts[i];
          if (entry.PartFields[i] < 0)
            text.append(part, 1, part.size() >= 2 ? part.size() - 2 : 0);
          else
            text += Trim(VarToStr(row.FieldValue(entry.PartFields[i])));
        }
        if (calc.Case == 'U')
          text = UpperCase(text);
        else if (calc.Case == 'L')
          text = LowerCase(text);
        else if (calc.Case == 'M')
          text = ProperCaseName(text);
        if (calc.Length > 0 && text.size() > calc.Length) text.resize(calc.Length);
        row.SetCalcValue(entry.Output, Variant(text));
        break;
      }
      case TRawCalc::AgeYears: {
        int year = 0, month = 0, day = 0;
        DecodeDate(input.AsDateTime(), year, month, day);
        const int age = todayYear - year - (todayMonth < month || (todayMonth == month && todayDay < day));
        row.SetCalcValue(entry.Output, Variant(static_cast<long long>(age)));
        break;
      }
      case TRawCalc::AddMonthsTo:
        row.SetCalcValue(entry.Output, Variant(PlainAddMonths(DateOf(input.AsDateTime()), calc.Number)));
        break;
      case TRawCalc::AddDaysTo:
        row.SetCalcValue(entry.Output, Variant(TDateTime(DateOf(input.AsDateTime()).Val + calc.Number)));
        break;
      }
    }
  };
  if (!rows.Eof()) rows.OnCalcFields(rows);
}

// The engine's whole database and file work at most this many times the raw side's.
constexpr double RunGoal = 1.3;

// The row data of a query-result file: each packet's ROWDATA element, in order.
std::string RowData(const std::string& path) {
  std::string text, rows;
  if (!ReadFileBytes(path, text)) return rows;
  for (std::size_t at = text.find("<ROWDATA>"); at != std::string::npos; at = text.find("<ROWDATA>", at)) {
    const std::size_t end = text.find("</ROWDATA>", at);
    if (end == std::string::npos) break;
    rows.append(text, at, end - at);
    at = end;
  }
  return rows;
}

// The program database's work of a run, done the plain way on the program
// database's own connection, in the engine's own transaction scope (joined
// to a transaction the program database has open, else one of its own,
// committed): a connection of the raw side's own would find its page cache
// stale after every engine round and pay for reading it again. Its
// statements are prepared once and kept for the whole bench (the cheapest
// plain way).
class TRawProgramWork {
public:
  TRawProgramWork(THostDataBase& program, TVexaQuery& query, int registerRows, std::string hostName,
                  std::string sessionID)
      : FQuery(query), FRegisterRows(registerRows), FHostName(std::move(hostName)),
        FSessionID(std::move(sessionID)), FProgram(program), FConnection(&program.GetConnection()) {
    FNumber = FConnection->Prepare("select TTNO from GET_TTNO");
    FRegister =
        FConnection->Prepare("Insert into KSSQLTEMPTABLES (TABLENAME, GUID, CREATEDATE, HOSTDATABASE, "
                             "OWNERSESSION) VALUES (:TABLENAME, :GUID, :CREATEDATE, :HOSTDATABASE, "
                             ":OWNERSESSION)");
    FUnregister = FConnection->Prepare("Delete from KSSQLTEMPTABLES where TABLENAME = :TABLENAME");
    FCatalogue = FConnection->Prepare(
        "Update KSSQLFILES set SQLNAME = :SQLNAME, QUERYPUBLISHED = :QUERYPUBLISHED, CATEGORYID = "
        ":CATEGORYID, "
        "RUNDATE = :RUNDATE, RUNTIME = :RUNTIME, QUERYVERSION = :QUERYVERSION, EDITDATE = :EDITDATE, "
        "ISTEMPLATE = :ISTEMPLATE where SQLID = :SQLID");
  }
  ~TRawProgramWork() {
    FNumber.reset();
    FRegister.reset();
    FUnregister.reset();
    FCatalogue.reset();
  }
  TRawProgramWork(const TRawProgramWork&) = delete;
  TRawProgramWork& operator=(const TRawProgramWork&) = delete;

  int RegisterRows() const { return FRegisterRows; }

  // A number for each temporary table and its register row, committed in one
  // transaction. The seconds it took.
  double Register() {
    const auto start = std::chrono::steady_clock::now();
    FNames.clear();
    if (FRegisterRows == 0) return 0;
    TDBTransactionScope transaction(FProgram);
    for (int i = 0; i < FRegisterRows; ++i) {
      FNumber->Open();
      const long long number = FNumber->FieldValue(0).AsInteger();
      FNumber->Close();
      if (number == 0) throw Exception("GET_TTNO returned no number");
      FNames.push_back("KSTT" + std::to_string(number));
      FRegister->SetParam("TABLENAME", Variant(FNames.back()));
      FRegister->SetParam("GUID", Variant(FQuery.GetGUIDText()));
      FRegister->SetParam("CREATEDATE", Variant(Date()));
      FRegister->SetParam("HOSTDATABASE", Variant(FHostName));
      FRegister->SetParam("OWNERSESSION", Variant(FSessionID));
      FRegister->Execute();
    }
    transaction.Commit();
    return Seconds(start);
  }

  // The register rows go when the tables are dropped, after the run (as the
  // engine's, outside the timed span).
  void Unregister() {
    if (FNames.empty()) return;
    TDBTransactionScope transaction(FProgram);
    for (const std::string& name : FNames) {
      FUnregister->SetParam("TABLENAME", Variant(name));
      FUnregister->Execute();
    }
    transaction.Commit();
    FNames.clear();
  }

  // The run's catalogue row, committed in its own transaction. The seconds
  // it took.
  double Catalogue() {
    const auto start = std::chrono::steady_clock::now();
    TDBTransactionScope transaction(FProgram);
    FCatalogue->SetParam("SQLNAME", Variant(FQuery.GetSQLName()));
    FCatalogue->SetParam("QUERYPUBLISHED", Variant(FQuery.QueryPublished ? "Y" : "N"));
    FCatalogue->SetParam("CATEGORYID", Variant(FQuery.CategoryID));
    FCatalogue->SetParam("RUNDATE", Variant(Now()));
    FCatalogue->SetParam("RUNTIME", Variant(FQuery.GetRunTimeText()));
    FCatalogue->SetParam("QUERYVERSION", Variant(TextToVersion(VersionToText(FQuery.Version))));
    FCatalogue->SetParam("EDITDATE", FQuery.EditDate.Val == 0 ? Variant::Null() : Variant(FQuery.EditDate));
    FCatalogue->SetParam("ISTEMPLATE", Variant(FQuery.IsTemplate ? "Y" : "N"));
    FCatalogue->SetParam("SQLID", Variant(FQuery.SQLID));
    if (FCatalogue->Execute() != 1) throw Exception("The raw side's catalogue row was not written");
    transaction.Commit();
    return Seconds(start);
  }

private:
  TVexaQuery& FQuery;
  int FRegisterRows;
  std::string FHostName, FSessionID;
  THostDataBase& FProgram;
  TDBConnection* FConnection;
  std::unique_ptr<TDBStatement> FNumber, FRegister, FUnregister, FCatalogue;
  std::vector<std::string> FNames;
};

// The statements of one raw round: the engine's table and index names
// ("KSTT" + n, "AX" + n + "_") made the round's own, so that no round
// depends on a drop of an earlier one.
std::vector<TRawStatement> RoundStatements(const std::vector<TRawStatement>& statements, int round) {
  static const std::regex table("\\bKSTT([0-9]+)\\b"), index("\\bAX([0-9]+)_");
  const std::string prefix = "RW" + std::to_string(round);
  std::vector<TRawStatement> result = statements;
  for (TRawStatement& statement : result) {
    statement.SQL = std::regex_replace(statement.SQL, table, prefix + "T$1");
    statement.SQL = std::regex_replace(statement.SQL, index, prefix + "X$1_");
    statement.CreatedTable = std::regex_replace(statement.CreatedTable, table, prefix + "T$1");
  }
  return result;
}

// How the raw side treats statements with rows.
enum class TRawRows {
  // Read once into memory when the statement runs; the result file is written
  // from those rows (what the engine does).
  Once,
  // Opened when the statement runs, and run again from its first row by the
  // result file's writer (what the engine did before it kept the rows: each
  // DataSet statement ran twice).
  Twice
};

// Sends the statements as they are; the time of each statement goes to
// times. Statements with rows are opened, then written to a query-result
// file at resultPath with the engine's own writer, so both sides do the same
// database and file work and the difference is the engine's. The seconds the
// result file took.
double RunRaw(TDBConnection& connection, const std::vector<TRawStatement>& statements,
              std::vector<double>& times, const std::string& resultPath, TRawRows rows = TRawRows::Once) {
  times.clear();
  std::vector<std::unique_ptr<TDBStatement>> open;
  std::vector<std::unique_ptr<TClientDataSet>> read;
  // Firebird: as the engine's host access does, each change runs in the
  // connection's transaction, committed retaining; a table is made with its
  // grant; rows are read inside that transaction.
  const bool firebird = connection.Engine() == TDBEngine::Firebird;
  for (const TRawStatement& statement : statements) {
    const auto start = std::chrono::steady_clock::now();
    if (firebird && !statement.ReturnsRows && !connection.InTransaction()) connection.StartTransaction();
    if (!statement.ReturnsRows) {
      connection.ExecSQL(statement.SQL);
      if (firebird && !statement.CreatedTable.empty())
        connection.ExecSQL("GRANT ALL ON " + statement.CreatedTable + " TO PUBLIC");
      if (firebird) connection.CommitRetaining();
    } else {
      open.push_back(connection.Prepare(statement.SQL));
      open.back()->Open();
      HookRawCalcs(*open.back(), statement.Calcs);
      if (rows == TRawRows::Once) {
        read.push_back(std::make_unique<TClientDataSet>());
        read.back()->LoadFromDataSet(*open.back());
        open.back()->Close();
      }
    }
    times.push_back(Seconds(start));
  }
  const auto start = std::chrono::steady_clock::now();
  TKsDataSetParser parser;
  parser.ExportKestrinQueryToXMLStart(resultPath, "{00000000-0000-0000-0000-000000000001}", "Raw", "1.00", "",
                                      "", "", "", 0, 0);
  for (std::size_t i = 0; i < open.size(); ++i) {
    TDataSet& dataSet = rows == TRawRows::Once ? static_cast<TDataSet&>(*read[i]) : *open[i];
    if (!parser.ExportKestrinQueryToXMLAppendDataSet(dataSet, "Statement",
                                                     "{00000000-0000-0000-0000-000000000002}"))
      throw Exception("The raw result file could not be written");
  }
  parser.ExportKestrinQueryToXMLEnd();
  const double seconds = Seconds(start);
  // The engine keeps its transaction; the raw side ends its own, untimed,
  // so that its tables can be dropped.
  open.clear();
  if (connection.InTransaction()) connection.Commit();
  return seconds;
}

// Best effort: the bench's database goes at the end anyway.
void DropRawTables(TDBConnection& connection, const std::vector<TRawStatement>& statements) {
  for (const TRawStatement& statement : statements) {
    if (statement.CreatedTable.empty()) continue;
    try {
      connection.ExecSQL("DROP TABLE " + statement.CreatedTable);
    } catch (const std::exception&) {
    }
  }
}

// The result file as the engine wrote it before it kept the rows: each
// DataSet statement, read forward only, was run again from its first row by
// the file's writer. Writes such a file to path after a run; the seconds it took.
double WriteResultFileAsBefore(TVexaQuery& query, const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  TKsDataSetParser parser;
  parser.ExportKestrinQueryToXMLStart(path, query.GetGUIDText(), query.GetSQLName(), "1.00", "", "", "", "",
                                      0, 0);
  for (int i = 0; i < query.GetStatements().GetCount(); ++i) {
    TStatement& statement = *query.GetStatements().GetItem(i);
    if (statement.StatementType != stDataSet) continue;
    parser.ExportKestrinQueryToXMLAppendDataSet(statement.GetQueryForExport().GetDataset(),
                                                statement.StatementName, statement.GetGUIDText());
  }
  parser.ExportKestrinQueryToXMLEnd();
  return Seconds(start);
}

// The run now (each DataSet statement runs once; the file is written from its
// rows) against the run as it was: the same run plus the second execution of
// every DataSet statement that the old result file's writer made.
void BenchRowsReadOnce(const std::string& dataName, TVexaQuery& query, int runs) {
  std::vector<double> after, before;
  const std::string scratch = query.GetResultFilePath() + ".before";
  for (int run = 1; run <= runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!query.Run(true)) throw Exception("A run failed");
    const double now = Seconds(start);
    after.push_back(now);
    before.push_back(now + WriteResultFileAsBefore(query, scratch));
    query.ResetRun();
  }
  std::error_code ignored;
  fs::remove(scratch, ignored);
  std::printf("%-15s %-36s run now %8.1f ms   as before (DataSet statements run twice) %8.1f ms   "
              "before / now %.2f\n",
              dataName.c_str(), query.GetSQLName().c_str(), Median(after) * 1000, Median(before) * 1000,
              Median(before) / Median(after));
}

void Bench(const std::string& dataName, const std::string& login, const std::string& password,
           const std::string& reportName, int runs) {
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
  // What the raw side sends is taken now: resetting the run forgets the
  // statements' temporary tables, which the raw side creates under the same
  // names.
  std::vector<TRawStatement> raw;
  // The temporary tables that take a register row.
  int registerRows = 0;
  for (int i = 0; i < count; ++i) {
    TStatement& statement = *query.GetStatements().GetItem(i);
    TRawStatement entry;
    entry.SQL = JoinLines(processed[static_cast<std::size_t>(i)]);
    if (statement.TempTable) {
      if (!statement.GetHostDataBase()->Access().Dialect().HasEngineTempTables()) ++registerRows;
      entry.CreatedTable = statement.TempTable->TableName;
      entry.SQL = "CREATE TABLE " + entry.CreatedTable + " (" + statement.TempTable->FieldDefs + ")";
    }
    entry.ReturnsRows = statement.StatementType == stDataSet;
    if (entry.ReturnsRows) entry.Calcs = RawCalcs(statement.GetQuery());
    raw.push_back(entry);
  }

  bool oneHost = true;
  for (int i = 0; i < count; ++i)
    oneHost = oneHost && query.GetStatements().GetItem(i)->GetHostDataBase() == &host;
  if (!oneHost) {
    // Statements on two hosts (the program database's too): no raw side.
    BenchRowsReadOnce(dataName, query, runs);
    query.ResetRun();
    return;
  }
  BenchRowsReadOnce(dataName, query, runs);

  // The engine drops its tables (on Firebird not always: see the report).
  query.ResetRun();

  // A connection of its own to the host's database, made as the host's was.
  TDBConnection& hostConnection = host.GetConnection();
  auto connection = CreateDBConnection(hostConnection.Engine());
  connection->Connect(dynamic_cast<TDBConnectionBase&>(hostConnection).Params());
  TRawProgramWork program(RequiredDataModuleSQL().ProgramDatabase(), query, registerRows, host.DBStorageName,
                          RequiredDataModuleSQL().SessionID);
  // A warm-up of the raw side, as the engine's first run was.
  std::vector<TRawStatement> round = RoundStatements(raw, 0);
  std::vector<double> rawSteps;
  const std::string rawResultPath = query.GetResultFilePath() + ".raw";
  program.Register();
  RunRaw(*connection, round, rawSteps, rawResultPath);
  program.Catalogue();
  DropRawTables(*connection, round);
  program.Unregister();

  // The engine's run, in spans: from its start to the first statement's turn
  // (the register rows of its temporary tables); per statement, from its turn
  // to the next statement's (the last one's span ends where the result file
  // begins); the result file, with the export files of the report's outputs
  // written beside it (by the engine only); the catalogue row, to the end of
  // the run.
  using TClock = std::chrono::steady_clock;
  const std::size_t n = static_cast<std::size_t>(count);
  std::vector<TClock::time_point> turns(n + 1);
  query.OnStatementChange = [&turns](TVexaQuery& sender) {
    turns[static_cast<std::size_t>(sender.CurrentStatementIndex)] = TClock::now();
  };
  query.OnWriteResultFile = [&turns, n](TVexaQuery&) { turns[n] = TClock::now(); };
  TClock::time_point exportsStart{}, catalogueStart{};
  query.GetOutputs().OnProgress = [&exportsStart](TQueryOutputList&, const std::string&) {
    if (exportsStart == TClock::time_point{}) exportsStart = TClock::now();
  };
  query.OnWriteCatalogueRow = [&catalogueStart](TVexaQuery&) { catalogueStart = TClock::now(); };
  auto span = [](TClock::time_point from, TClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  std::vector<double> engineRegister, engineOutputs, engineCatalogue;
  bool exportsSeen = false;
  std::vector<double> rawRegister, rawCatalogue, rawAll, rawResultFileTimes;
  std::vector<double> engineTimes, rawTimes, twiceTimes, engineProcessor, rawProcessor;
  std::vector<std::vector<double>> engineByStatement(n), rawByStatement(n);
  for (int run = 1; run <= runs; ++run) {
    double processor = ProcessorSeconds();
    exportsStart = catalogueStart = {};
    auto start = TClock::now();
    if (!query.Run(true)) throw Exception("A run failed");
    const auto end = TClock::now();
    if (catalogueStart == TClock::time_point{}) throw Exception("The run wrote no catalogue row");
    const bool exports = exportsStart != TClock::time_point{};
    engineProcessor.push_back(ProcessorSeconds() - processor);
    engineTimes.push_back(span(start, end));
    engineRegister.push_back(span(start, turns[0]));
    for (std::size_t i = 0; i < n; ++i)
      engineByStatement[i].push_back(span(turns[i], turns[i + 1]));
    engineOutputs.push_back(span(turns[n], catalogueStart));
    exportsSeen = exportsSeen || exports;
    engineCatalogue.push_back(span(catalogueStart, end));
    query.ResetRun();

    round = RoundStatements(raw, run);
    processor = ProcessorSeconds();
    start = TClock::now();
    const double registering = program.Register();
    const auto sqlStart = TClock::now();
    const double file = RunRaw(*connection, round, rawSteps, rawResultPath);
    rawTimes.push_back(Seconds(sqlStart));
    const double catalogue = program.Catalogue();
    rawAll.push_back(Seconds(start));
    rawProcessor.push_back(ProcessorSeconds() - processor);
    rawRegister.push_back(registering);
    rawCatalogue.push_back(catalogue);
    for (std::size_t i = 0; i < n; ++i)
      rawByStatement[i].push_back(rawSteps[i]);
    rawResultFileTimes.push_back(file);
    DropRawTables(*connection, round);
    program.Unregister();

    // The engine's cost before it kept the rows: every DataSet statement run
    // a second time by the result file's writer.
    round = RoundStatements(raw, runs + run);
    start = std::chrono::steady_clock::now();
    RunRaw(*connection, round, rawSteps, rawResultPath, TRawRows::Twice);
    twiceTimes.push_back(Seconds(start));
    DropRawTables(*connection, round);
  }
  query.OnStatementChange = nullptr;
  query.OnWriteResultFile = nullptr;
  query.OnWriteCatalogueRow = nullptr;
  query.GetOutputs().OnProgress = nullptr;
  connection->Disconnect();
  const double engine = Median(engineTimes), direct = Median(rawTimes);
  const double engineAll = engine, directAll = Median(rawAll);
  std::printf("%-15s %-36s %3d statements  (load %.1f)\n", dataName.c_str(), reportName.c_str(), count,
              MachineLoad());
  std::printf(
      "    all its database and file work: engine %8.1f ms  raw %8.1f ms  ratio %.3f  (overhead %+.1f%%; "
      "spread engine %.0f%%, raw %.0f%%)\n",
      engineAll * 1000, directAll * 1000, engineAll / directAll, (engineAll / directAll - 1) * 100,
      100 * Spread(engineTimes), 100 * Spread(rawAll));
  std::printf(
      "    its SQL and result file alone:  engine %8.1f ms  raw %8.1f ms  ratio %.3f  (overhead %+.1f%%; "
      "spread engine %.0f%%, raw %.0f%%; the engine's whole run)\n",
      engine * 1000, direct * 1000, engine / direct, (engine / direct - 1) * 100, 100 * Spread(engineTimes),
      100 * Spread(rawTimes));
  std::printf("    processor time: engine %8.1f ms  raw %8.1f ms  ratio %.3f  (the engine's export files "
              "included)\n",
              Median(engineProcessor) * 1000, Median(rawProcessor) * 1000,
              Median(engineProcessor) / Median(rawProcessor));
  std::printf(
      "    rows read once (engine) %8.1f ms   DataSet statements run twice (the engine before) %8.1f ms"
      "   before / after %.2f\n",
      engine * 1000, Median(twiceTimes) * 1000, Median(twiceTimes) / engine);
  char registerLine[80];
  std::snprintf(registerLine, sizeof registerLine, "   Program   register rows of %d temporary table(s)",
                program.RegisterRows());
  std::printf("    %-69s engine %7.2f ms  raw %7.2f ms\n", registerLine, Median(engineRegister) * 1000,
              Median(rawRegister) * 1000);
  for (std::size_t i = 0; i < n; ++i) {
    const TStatement& statement = *query.GetStatements().GetItem(static_cast<int>(i));
    std::printf("    %2zu %-9s %-56.56s engine %7.2f ms  raw %7.2f ms\n", i + 1,
                StatementTypeToText(statement.StatementType).c_str(), statement.GetDescription().c_str(),
                Median(engineByStatement[i]) * 1000, Median(rawByStatement[i]) * 1000);
  }
  std::printf("    %-69s engine %7.2f ms  raw %7.2f ms\n",
              exportsSeen ? "   Outputs   the result file, the export files beside it (engine only)"
                          : "   Outputs   the result file",
              Median(engineOutputs) * 1000, Median(rawResultFileTimes) * 1000);
  std::printf("    %-69s engine %7.2f ms  raw %7.2f ms\n", "   Program   the catalogue row",
              Median(engineCatalogue) * 1000, Median(rawCatalogue) * 1000);
  // The two result files hold the same rows: their row data, packet by packet.
  const std::string engineRows = RowData(query.GetResultFilePath()), rawRows = RowData(rawResultPath);
  if (engineRows.empty() != rawRows.empty() || engineRows != rawRows) {
    std::printf("    FAILED: the raw side's result file holds other rows than the engine's\n");
    BenchFailed = true;
  } else {
    std::printf("    the result files hold the same rows (%zu bytes of row data)\n", engineRows.size());
  }
  PrintRounds("    engine, all its work", engineTimes);
  PrintRounds("    raw, all its work", rawAll);
  std::vector<double> ratios;
  for (std::size_t i = 0; i < engineTimes.size(); ++i)
    ratios.push_back(engineTimes[i] / rawAll[i]);
  if (!ReportGoal("    engine / raw, all its work", ratios, RunGoal, CheckOnly)) BenchFailed = true;
}

} // namespace

int main(int argc, char** argv) {
  CheckOnly = TakeCheckFlag(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string report = argc > 2 ? argv[2] : "Hypertension blood pressure control";
  char pattern[] = "/tmp/quorin-run-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("run_bench: mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  int result = 0;
  try {
    fs::create_directories(folder / "locks");
    setenv("FIREBIRD_LOCK", (folder / "locks").c_str(), 1);
    const TDemoLayout layout((folder / "demo").string());
    const std::string login = "bench", password = RandomPassword();
    std::printf("Making the large demo setup in %s ...\n", layout.Root.c_str());
    MakeSetup(layout, login, password);
    std::printf(
        "Median of %d interleaved runs each; the raw side sends the engine's processed SQL and writes "
        "the same result file.\n",
        runs);
    // Reports run once first: those whose populations the report uses.
    for (int i = 3; i < argc; ++i) {
      TToolSession session;
      session.Login(DemoSQLiteDataName, login, password);
      TVexaQuery first;
      first.SetSQLName(argv[i]);
      if (!first.Open() || !first.Run(true))
        throw Exception(std::string("The report ") + argv[i] + " failed");
      first.ResetRun();
    }
    for (const char* dataName : {DemoSQLiteDataName, DemoFirebirdDataName})
      Bench(dataName, login, password, report, runs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run_bench: %s\n", TerminalText(e.what()).c_str());
    result = 1;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result != 0 || BenchFailed ? 1 : 0;
}
