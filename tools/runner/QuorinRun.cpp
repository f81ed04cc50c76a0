// quorin-run: runs one saved report through the run engine, as the program
// would run it without a workbook, and prints where its query-result file is.
// See README.md beside this file.

#include <iostream>
#include <string>
#include <vector>

#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksSysUtils.h"
#include "tools/common/uToolMain.h"
#include "tools/runner/uToolSession.h"

namespace {

const char* const Usage = "Usage: quorin-run DATANAME USER REPORT [NAME=VALUE ...]\n"
                          "Runs the saved report REPORT of the catalogue on the data name DATANAME as the\n"
                          "user USER and prints the path of its query-result file.\n"
                          "  NAME=VALUE   sets the report's parameter NAME before the run. VALUE is written\n"
                          "               as the query file stores it: dates as yyyymmdd, list items\n"
                          "               joined by \"|\"; a second value (periods, ranges, pairs)\n"
                          "               follows the first after \"~\".\n"
                          "The password is taken from the environment variable QUORIN_PASSWORD or, on a\n"
                          "terminal, asked for. Set QUORIN_PROGRAM_DIR and QUORIN_CONFIG_DIR as for the\n"
                          "program (for the demo: . DEST/demo-env.sh).\n";

// Types whose parameters hold a second value.
bool HasSecondValue(TParamType paramType) {
  switch (paramType) {
  case ptPeriod:
  case ptIntegerPeriod:
  case ptStringPeriod:
  case ptIntegerRange:
  case ptFloatRange:
  case ptIntegerPair:
  case ptTextPair:
  case ptTextRange:
    return true;
  default:
    return false;
  }
}

void SetParameterValue(TVexaQuery& query, const std::string& assignment) {
  const std::size_t equals = assignment.find('=');
  if (equals == std::string::npos || equals == 0) throw EUsage("A parameter value is written NAME=VALUE");
  const std::string name = assignment.substr(0, equals);
  const std::string value = assignment.substr(equals + 1);
  TQueryParameter* parameter = query.GetParameters().FindByName(name);
  if (!parameter) throw Exception("The report " + query.GetSQLName() + " has no parameter " + name);
  const std::size_t tilde = value.find('~');
  if (HasSecondValue(parameter->GetParamType()) && tilde != std::string::npos) {
    parameter->SetValue1FromPortable(value.substr(0, tilde));
    parameter->SetValue2FromPortable(value.substr(tilde + 1));
  } else {
    parameter->SetValue1FromPortable(value);
  }
}

int Run(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << Usage;
    return 0;
  }
  if (args.size() < 3) throw EUsage("Give the data name, the user and the report");
  const std::string& dataName = args[0];
  const std::string& user = args[1];
  const std::string& reportName = args[2];

  const std::string password = ReadLoginPassword("Password of " + user + ": ");
  TToolSession session;
  session.Login(dataName, user, password);

  TVexaQuery query;
  query.SetSQLName(reportName);
  if (!query.ReadFromDB()) throw Exception("There is no report " + reportName + " in the catalogue");
  if (!query.Load(true)) throw Exception("The report " + reportName + " cannot be read");
  for (std::size_t i = 3; i < args.size(); ++i)
    SetParameterValue(query, args[i]);

  const int count = query.GetStatements().GetCount();
  query.OnStatementChange = [count](TVexaQuery& sender) {
    std::cout << "[" << sender.CurrentStatementIndex + 1 << "/" << count << "] "
              << sender.GetCurrentStatement()->GetCaption() << std::endl;
  };
  const bool done = query.Run(true);
  // The results are written: the run's temporary tables go now, and one the
  // host keeps becomes a warning (its register row stays for the next purge).
  query.ReleaseTempTables();
  for (const std::string& warning : query.RunWarnings)
    std::cout << "Warning: " << TerminalText(warning) << "\n";
  if (!done) throw Exception("The run of " + reportName + " did not complete");
  std::cout << "Result file: " << query.GetResultFilePath() << std::endl;
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  return RunToolMain("quorin-run", Usage, argc, argv, Run);
}
