/*
 * Supplies the do-nothing defaults of an output, the factory that picks the class for a type, and
 * the list that owns a query's outputs. AddNew, InsertNew and LoadFromXML build their outputs with
 * CreateQueryOutput; a run then walks the list with WriteOutputs or ExportFiles, asking for
 * cancellation before each entry. Default names follow the list position and are recomputed after
 * an insert or a delete.
 */
#include "engine/outputs/uQueryOutput.h"

#include <algorithm>

#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uQueryDatasetExport.h"
#include "engine/outputs/uQueryHitlist.h"
#include "engine/uVexaQuery.h"
#include "foundation/KsXMLUtilities.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksStringFuncs.h"

// ---------------------------------------------------------------------------
// TQueryOutput

TQueryOutput::TQueryOutput(TVexaQuery* query, TOutputType type) : FQuery(query), FOutputType(type) {}

TQueryOutput::~TQueryOutput() = default;

void TQueryOutput::SetOutputName(const std::string& name) {
  // The check comes before any change, so a refused name leaves the old one in place. Setting the
  // same name again does not mark the query as changed.
  if (!name.empty()) CheckPlainFileName(name);
  if (name == FOutputName) return;
  FOutputName = name;
  if (FQuery) FQuery->Changed();
}

std::string TQueryOutput::GetWorkbookPath() const {
  return FQuery ? FQuery->GetWorkbookPath() : std::string();
}

void TQueryOutput::RenameField(TStatement*, const std::string&, const std::string&) {}

bool TQueryOutput::UsesStatement(const TStatement*) const {
  return false;
}

void TQueryOutput::StatementRemoved(const TStatement*) {}

void TQueryOutput::WriteAfterRun() {}

void TQueryOutput::ExportFile() {}

void TQueryOutput::AddOutputFiles(std::vector<std::string>&) const {}

void TQueryOutput::WriteOutputAttributes(pugi::xml_node outputElement) const {
  outputElement.append_attribute("OutputName").set_value(FOutputName.c_str());
  if (!Description.empty()) outputElement.append_attribute("Description").set_value(Description.c_str());
  outputElement.append_attribute("OutputType").set_value(OutputTypeToText(FOutputType).c_str());
}

std::unique_ptr<TQueryOutput> CreateQueryOutput(TOutputType type, TVexaQuery* query) {
  // Callers must test for nullptr: the list's own methods skip or refuse such types instead of
  // storing an empty entry.
  switch (type) {
  case otOutputGrid:
    return std::make_unique<TQueryOutputGrid>(query);
  case otDataExport:
    return std::make_unique<TQueryDatasetExport>(query);
  case otHitlist:
    return std::make_unique<TQueryOutputHitlist>(query);
  default:
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// TQueryOutputList

TQueryOutputList::TQueryOutputList(TVexaQuery* query) : FQuery(query) {}

TQueryOutputList::~TQueryOutputList() {
  Clear();
}

TQueryOutput* TQueryOutputList::AddNew(TOutputType type) {
  std::unique_ptr<TQueryOutput> output = CreateQueryOutput(type, FQuery);
  if (!output) return nullptr;
  TQueryOutput& added = FItems.AddItem(std::move(output));
  // The count already includes the new output, so the third one becomes "Output 3".
  added.SetOutputName("Output " + IntToStr(FItems.GetCount()));
  if (FQuery) FQuery->Changed();
  return &added;
}

TQueryOutput* TQueryOutputList::InsertNew(TOutputType type, int afterIndex) {
  std::unique_ptr<TQueryOutput> output = CreateQueryOutput(type, FQuery);
  if (!output) return nullptr;
  // An afterIndex of -1 inserts at the front, and one past the end is cut back to an append: with
  // three outputs, 9 gives index 3.
  const int index = std::clamp(afterIndex + 1, 0, FItems.GetCount());
  TQueryOutput& inserted = FItems.Insert(index, std::move(output));
  // The new output still has an empty name, so this call names it too; an "Output 2" pushed to
  // index 2 becomes "Output 3".
  RenameDefaultNamesFrom(index);
  if (FQuery) FQuery->Changed();
  return &inserted;
}

// Leaves the name alone and does not call Changed itself, unlike AddNew and InsertNew.
TQueryOutput& TQueryOutputList::Add(std::unique_ptr<TQueryOutput> output) {
  return FItems.AddItem(std::move(output));
}

void TQueryOutputList::Delete(int index) {
  FItems.Delete(index);
  RenameDefaultNamesFrom(index);
  if (FQuery) FQuery->Changed();
}

void TQueryOutputList::RenameDefaultNamesFrom(int index) {
  for (int i = std::max(index, 0); i < FItems.GetCount(); ++i) {
    TQueryOutput& output = *FItems.GetItem(i);
    const std::string& name = output.GetOutputName();
    // Only the prefix is tested, so "Output by age" at index 1 is replaced as well, by "Output 2".
    if (name.empty() || name.rfind("Output", 0) == 0) output.SetOutputName("Output " + IntToStr(i + 1));
  }
}

void TQueryOutputList::RemoveStatement(const TStatement* statement) {
  // Walking backwards keeps the indexes still to be visited valid when an entry is deleted.
  for (int i = FItems.GetCount() - 1; i >= 0; --i) {
    TQueryOutput& output = *FItems.GetItem(i);
    // A grid is kept even if it uses the statement, since it may also hold objects of other
    // statements.
    if (output.GetOutputType() != otOutputGrid && output.UsesStatement(statement))
      FItems.Delete(i);
    else
      output.StatementRemoved(statement);
  }
}

void TQueryOutputList::RenameField(TStatement* statement, const std::string& oldName,
                                   const std::string& newName) {
  for (TQueryOutput& output : FItems)
    output.RenameField(statement, oldName, newName);
}

void TQueryOutputList::Clear() {
  FItems.Clear();
}

bool TQueryOutputList::HasExcelOutputs() const {
  return std::any_of(FItems.begin(), FItems.end(),
                     [](const TQueryOutput& output) { return output.IsWorkbookOutput(); });
}

const std::vector<std::string>& TQueryOutputList::GetHitlistStatusLines() {
  // The list is rebuilt on each call, so a reference returned earlier shows the new lines.
  FHitlistStatus.clear();
  for (TQueryOutput& output : FItems) {
    auto* hitlist = dynamic_cast<TQueryOutputHitlist*>(&output);
    if (!hitlist) continue;
    const std::vector<std::string>& lines = hitlist->GetStatusLines();
    FHitlistStatus.insert(FHitlistStatus.end(), lines.begin(), lines.end());
    FHitlistStatus.emplace_back();
  }
  return FHitlistStatus;
}

bool TQueryOutputList::HasHitlistOutputs() const {
  return std::any_of(FItems.begin(), FItems.end(),
                     [](const TQueryOutput& output) { return output.GetOutputType() == otHitlist; });
}

void TQueryOutputList::Progress(const TQueryOutput& output) {
  // Calling an unset std::function would throw std::bad_function_call.
  if (OnProgress) OnProgress(*this, "Writing Output '" + output.GetOutputName() + "'");
}

void TQueryOutputList::WriteOutputs() {
  for (int i = 0; i < FItems.GetCount(); ++i) {
    // Cancelling takes effect between outputs: those already written stay written, and the
    // exception ends the walk.
    if (CancelRequested()) throw ERunCancelled("The run was cancelled while its outputs were written");
    TQueryOutput& output = *FItems.GetItem(i);
    Progress(output);
    if (FQuery) FQuery->SetCurrentOutput(i);
    output.WriteAfterRun();
  }
}

void TQueryOutputList::ExportFiles() {
  for (int i = 0; i < FItems.GetCount(); ++i) {
    if (CancelRequested()) throw ERunCancelled("The run was cancelled while its outputs were written");
    TQueryOutput& output = *FItems.GetItem(i);
    Progress(output);
    if (FQuery) FQuery->SetCurrentOutput(i);
    output.ExportFile();
  }
}

// Adds to what the list already holds. A missing OutputName only turns the result false while the
// output is still loaded; a type without an output class is skipped and does not affect the
// result.
bool TQueryOutputList::LoadFromXML(pugi::xml_node outputsElement, bool hitListsSupported) {
  bool found = true;
  const int count = GetXMLAttrInt("Count", outputsElement, found);
  if (!found) return false;
  bool result = true;
  for (pugi::xml_node entry : XMLElementsBySequence(outputsElement, "Output", count)) {
    const TOutputType type = TextToOutputType(entry.attribute("OutputType").value());
    // ExcelMerge has no output object, and hit lists need a host that makes them.
    if (type == otExcelMerge || (type == otHitlist && !hitListsSupported)) continue;
    std::unique_ptr<TQueryOutput> output = CreateQueryOutput(type, FQuery);
    if (!output) continue;
    if (!entry.attribute("OutputName")) result = false;
    // A name that cannot be a file name refuses the whole load: it would
    // become a path when the output is written.
    output->SetOutputName(entry.attribute("OutputName").value());
    output->Description = entry.attribute("Description").value();
    output->LoadFromXML(entry);
    Add(std::move(output));
  }
  return result;
}

// The walk goes on after an incomplete output, so each one can report its own gap. Sequence runs
// from 1 to Count, as LoadFromXML expects.
bool TQueryOutputList::SaveToXML(pugi::xml_node outputsElement) const {
  bool result = true;
  outputsElement.append_attribute("Count").set_value(FItems.GetCount());
  int sequence = 0;
  for (const TQueryOutput& output : FItems) {
    pugi::xml_node entry = outputsElement.append_child("Output");
    entry.append_attribute("Sequence").set_value(++sequence);
    output.SaveToXML(entry);
    if (!output.CanSave()) result = false;
  }
  return result;
}
