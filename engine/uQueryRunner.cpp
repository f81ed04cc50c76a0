/*
 * Runs a query once, or once per item of a pick list with one parameter set to each item in turn,
 * and can gather the sheets of the runs into one target workbook. Run takes the report's run turn,
 * prepares the target, then calls RunOnce for each item; RunOnce hands over to GatherWorksheets
 * when there is a target. The gatherer and the workbook model share the work of holding the
 * sheets, and the target file is written only after the last item has succeeded. The item index
 * and the cancel flag are shared with the progress callback and with Cancel.
 */
#include "engine/uQueryRunner.h"
#include "engine/uRunTurn.h"

#include <filesystem>

#include "engine/outputs/uQueryOutput.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/ksStringFuncs.h"
#include "platform/xlsx/ksXlsxGather.h"
#include "platform/xlsx/ksXlsxWorkbook.h"
#include "platform/xlsx/ksXlsxWriter.h"

namespace {

// Counted in bytes, so a name with multi-byte UTF-8 characters is cut after fewer than 31
// characters.
constexpr std::size_t MaxSheetName = 31;

// Compares resolved paths, so a relative path or a link still matches its file. Neither file has
// to exist yet, and letter case is ignored.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ignored;
  const std::filesystem::path x = std::filesystem::weakly_canonical(a, ignored);
  const std::filesystem::path y = std::filesystem::weakly_canonical(b, ignored);
  return SameText(x.string(), y.string());
}

} // namespace

std::string UniqueSheetName(const std::string& text, const std::set<std::string>& usedUpperCase) {
  std::string name = text;
  for (char& c : name)
    if (c == ':' || c == '\\' || c == '/' || c == '?' || c == '*' || c == '[' || c == ']') c = '-';
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  // Leading apostrophes go before the cut, so they use up none of the 31 bytes; trailing ones go
  // after it, because the cut itself can leave one at the end.
  while (!name.empty() && name.front() == '\'')
    name.erase(0, 1);
  if (name.size() > MaxSheetName) name.resize(MaxSheetName);
  while (!name.empty() && name.back() == '\'')
    name.pop_back();
  // A cut must not end inside a UTF-8 character.
  while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
    name.pop_back();
  if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
  if (Trim(name).empty()) name = "Sheet";
  std::string result = name;
  // The suffix is paid for out of the base: a 31-byte name already used keeps its first 27 bytes
  // before " (2)", and 26 before " (10)".
  for (int n = 2; usedUpperCase.count(UpperCase(result)) > 0; ++n) {
    const std::string suffix = " (" + IntToStr(n) + ")";
    std::string base = name.substr(0, MaxSheetName - suffix.size());
    while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
      base.pop_back();
    if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
    while (!base.empty() && base.back() == '\'')
      base.pop_back();
    result = base + suffix;
  }
  return result;
}

TVexaQueryRunner::TVexaQueryRunner()
    : FQuery(std::make_unique<TVexaQuery>()), FHelp(std::make_unique<TSQLHelp>()) {
  // Steps count on over the items: with 3 statements, the first statement of the third item is 2 *
  // 3 + 0 + 1 = step 7.
  FQuery->OnStatementChange = [this](TVexaQuery& query) {
    if (!OnProgress) return;
    const int statements = query.GetStatements().GetCount();
    OnProgress(query, FItemIndex * statements + query.CurrentStatementIndex + 1);
  };
}

TVexaQueryRunner::~TVexaQueryRunner() = default;

TQueryParameter* TVexaQueryRunner::GetParameter() const {
  TQueryParamList& parameters = FQuery->GetParameters();
  if (ParamIndex < 0 || ParamIndex >= parameters.GetCount()) return nullptr;
  return parameters.GetItem(ParamIndex);
}

std::string TVexaQueryRunner::GetCurrentValueText() const {
  const TQueryParameter* parameter = GetParameter();
  return parameter ? parameter->GetDescription() : std::string();
}

std::string TVexaQueryRunner::GetStatusText() const {
  const TStatement* statement = FQuery->GetCurrentStatement();
  std::string text = statement ? statement->GetProgressText() : std::string();
  const std::string value = GetCurrentValueText();
  if (!value.empty()) text += "\r\nFor " + value;
  return text;
}

// Builds a dynamic list under the same condition as Run, so progress can be scaled before the run
// starts; 4 statements and 5 items give 20.
int TVexaQueryRunner::GetStepCount() {
  if (GetParameter() && FHelp->SQLHelpType == shtDynamic && !FHelp->ItemsLoaded) FHelp->LoadDynamicItems();
  const int statements = FQuery->GetStatements().GetCount();
  const int items = FHelp->GetItems().GetCount();
  return items > 0 ? statements * items : statements;
}

// Run clears the flag as it starts, so only a cancel asked during a run stops the iteration.
void TVexaQueryRunner::Cancel() {
  FCancelled = true;
  FQuery->Cancel();
}

bool TVexaQueryRunner::OpenInExcel(
    const std::function<bool(const std::string& file, const std::string& folder)>& open) {
  if (TargetWorkbook.empty()) throw Exception("No workbook is named to gather the sheets in");
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(TargetWorkbook, ignored))
    throw Exception("The workbook has not been written yet: " + TargetWorkbook);
  const std::string folder = std::filesystem::path(TargetWorkbook).parent_path().string();
  if (open) return open(TargetWorkbook, folder);
  ShellOpenFile(TargetWorkbook, folder);
  return true;
}

bool TVexaQueryRunner::RunOnce() {
  if (FCancelled) return false;
  if (!FQuery->Run(false)) return false;
  // The item's run has completed (its files written, its catalogue row
  // dated): a cancel asked as it ended stops the next item, not this one.
  if (FTarget) GatherWorksheets();
  return true;
}

// With fewer than two outputs a sheet is named after the item alone ("North"); otherwise "Summary"
// becomes "Summary for North". Names are reserved in a copy of the used set, which replaces the
// member only once the sheets have been taken.
void TVexaQueryRunner::GatherWorksheets() {
  TXlsxWorkbook& source = FQuery->GetWorkbook();
  const std::string value = GetCurrentValueText();
  const bool oneOutput = FQuery->GetOutputs().GetCount() < 2;
  std::vector<std::string> names;
  std::set<std::string> used = FUsedSheetNames;
  for (int i = 0; i < source.SheetCount(); ++i) {
    const std::string& sheetName = source.Sheet(i).Name();
    std::string wanted = sheetName;
    if (!value.empty()) wanted = oneOutput ? value : sheetName + " for " + value;
    names.push_back(UniqueSheetName(wanted, used));
    used.insert(UpperCase(names.back()));
  }
  // The saved sheets are taken as their file holds them; once a run's sheets
  // cannot be, the sheets taken so far and all that follow go through the
  // workbook model.
  if (FGatherer && !FGatherer->Add(source, names)) {
    // The sheets gathered earlier go into the model first, which keeps the order of the items; the
    // loop below then adds this run's sheets, which Add did not take. The gatherer stays empty for
    // the rest of the run.
    FGatherer->CopyInto(*FTarget);
    FGatherer.reset();
  }
  if (!FGatherer)
    for (int i = 0; i < source.SheetCount(); ++i)
      FTarget->CopySheet(source.Sheet(i), names[std::size_t(i)]);
  FUsedSheetNames = std::move(used);
  SheetIndex += source.SheetCount();
}

bool TVexaQueryRunner::Run() {
  const TDateTime start = Now();
  HasRun = false;
  FCancelled = false;
  FItemIndex = 0;
  // The items run one after another into the report's files, and no other
  // run of the report comes between them.
  TRunTurn turn;
  // Not getting the turn is reported like a cancel: false, with nothing run.
  if (!FQuery->TakeRunTurn(turn)) {
    FCancelled = true;
    return false;
  }
  const bool wasConnected = FQuery->ExcelConnected();
  FTarget.reset();
  FGatherer.reset();
  FUsedSheetNames.clear();
  SheetIndex = 0;
  if (!TargetWorkbook.empty()) {
    // Checked before ConnectExcel: a raise here lies outside the try block, so restore would not
    // be called.
    if (SameFile(TargetWorkbook, FQuery->GetWorkbookPath()))
      throw Exception("The workbook " + TargetWorkbook +
                      " is the report's own workbook: choose another workbook to gather the sheets in");
    // The runs write into the query's workbook, kept open between them; the
    // target gathers each run's sheets as the saved workbook holds them (or,
    // when it cannot, in a workbook model) and is written once at the end.
    FQuery->ConnectExcel();
    FTarget = std::make_unique<TXlsxWorkbook>();
    FGatherer = std::make_unique<TXlsxSheetGatherer>();
  }
  // Each way out after this point calls it. It disconnects only a connection this run made, so a
  // caller's own stays open.
  const auto restore = [&] {
    if (!wasConnected) FQuery->DisconnectExcel();
    FGatherer.reset();
  };
  try {
    TQueryParameter* parameter = GetParameter();
    if (parameter && FHelp->SQLHelpType == shtDynamic && !FHelp->ItemsLoaded) FHelp->LoadDynamicItems();
    const TSQLHelpItemList& items = FHelp->GetItems();
    // Without a parameter or items the query runs once with its parameters as they stand.
    if (!parameter || items.GetCount() == 0) {
      if (!RunOnce()) {
        restore();
        return false;
      }
    } else {
      // Only the exact text IN gives way to "=": the All item alone runs
      // with IN, as the first item.
      const std::string comparator = parameter->GetComparator() == "IN" ? "=" : parameter->GetComparator();
      for (int i = 0; i < items.GetCount(); ++i) {
        FItemIndex = i;
        const TSQLHelpItem& item = *items.GetItem(i);
        // CopyValues leaves the comparator alone, so it is set separately. For a parameter with
        // "IN", a first item that has "IN" itself keeps it and later items get "="; a parameter
        // with ">" keeps ">" for them. The last item's values stay in the parameter after the run.
        parameter->CopyValues(item);
        parameter->SetComparator(i == 0 && item.GetComparator() == "IN" ? "IN" : comparator);
        if (!RunOnce()) {
          restore();
          return false;
        }
      }
    }
    if (FTarget) {
      const std::filesystem::path folder = std::filesystem::path(TargetWorkbook).parent_path();
      // A bare file name has no parent folder, and there is then nothing to create.
      if (!folder.empty()) std::filesystem::create_directories(folder);
      // The gatherer is gone if any run fell back to the model, which then holds all the sheets.
      if (FGatherer && FGatherer->SheetCount() > 0) {
        FGatherer->Save(TargetWorkbook);
      } else {
        // A workbook file needs at least one sheet, so an empty one is added when the runs gave
        // none.
        if (FTarget->SheetCount() == 0) FTarget->AddSheet(FTarget->NewSheetName());
        SaveXlsxWorkbook(*FTarget, TargetWorkbook);
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  // Reached only when every item has run and the target is written; the period also covers the
  // time spent getting the turn.
  FQuery->RunPeriod = TDateTime(Now().Val - start.Val);
  HasRun = true;
  return true;
}
