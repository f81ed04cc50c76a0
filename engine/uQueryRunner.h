#pragma once
// Runs a query once, or once for every item of an SQL help with one of the
// query's parameters set to each item in turn, and gathers the worksheets of
// every run into one target workbook, each copy named after its item.

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "engine/uSQLHelp.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksSysUtils.h"

class TVexaQuery;
class TQueryParameter;
class TXlsxSheetGatherer;
class TXlsxWorkbook;

// A sheet name the spreadsheet accepts, made from a text: the characters
// : \ / ? * [ ] become "-", apostrophes at either end are trimmed, the name is
// cut to 31 characters, and a name already used (letter case ignored) gets
// " (2)", " (3)", ... within the 31 characters. An empty text gives "Sheet".
std::string UniqueSheetName(const std::string& text, const std::set<std::string>& usedUpperCase);

class TVexaQueryRunner : public TObject {
public:
  TVexaQueryRunner();
  ~TVexaQueryRunner() override;
  TVexaQueryRunner(const TVexaQueryRunner&) = delete;
  TVexaQueryRunner& operator=(const TVexaQueryRunner&) = delete;

  // Index of the iterated parameter in the query's list; -1 for none.
  int ParamIndex = -1;
  // The workbook that gathers the sheets; empty for none. It may not be the
  // query's own workbook.
  std::string TargetWorkbook;
  // The number of sheets gathered so far into the target.
  int SheetIndex = 0;
  // Told of every statement change of the running query, with the step
  // reached over all items (from 1).
  std::function<void(TVexaQuery& query, int step)> OnProgress;
  bool HasRun = false;

  TVexaQuery& GetQuery() { return *FQuery; }
  TSQLHelp& GetHelp() { return *FHelp; }
  // The query's parameter at ParamIndex; none when out of range.
  TQueryParameter* GetParameter() const;
  // The description of the parameter (the current item's during a run);
  // empty without a parameter.
  std::string GetCurrentValueText() const;
  // The current statement's progress text, and "\r\nFor " + the value text
  // when there is one.
  std::string GetStatusText() const;
  // Statements times items (the items of a dynamic help built first), or
  // the statements alone without items.
  int GetStepCount();

  // Runs as described above; false when cancelled, in which case the target
  // workbook is not written. Errors of the runs raise.
  bool Run();
  // Stops the running query before its next statement and the iteration
  // before its next item.
  void Cancel();
  // Opens the target workbook with the desktop's program for it (open is
  // told the file and its folder; ShellOpenFile when none is given): false
  // when the opener reports that no program took the file. Raises when there
  // is no target or it has not been written yet; writing never depends on a
  // program to view the workbook.
  bool
  OpenInExcel(const std::function<bool(const std::string& file, const std::string& folder)>& open = nullptr);

private:
  bool RunOnce();
  void GatherWorksheets();

  std::unique_ptr<TVexaQuery> FQuery;
  std::unique_ptr<TSQLHelp> FHelp;
  // The target: the runs' sheets taken part for part from the report's saved
  // workbook while they can be, else copied into the workbook model.
  std::unique_ptr<TXlsxSheetGatherer> FGatherer;
  std::unique_ptr<TXlsxWorkbook> FTarget;
  std::set<std::string> FUsedSheetNames;
  int FItemIndex = 0;
  TCancelFlag FCancelled;
};
