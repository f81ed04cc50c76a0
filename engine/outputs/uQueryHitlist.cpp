/*
 * Turns one column of a statement's grid rows into the hit list of a host search. LoadFromXML
 * binds the output to a statement, a field and a private copy of the search; after a run
 * WriteAfterRun calls Populate, which gathers the ids through RowID and then writes them under the
 * search's lock. GetStatusLines reads that same copy, and CanSave decides whether SaveToXML stores
 * the binding.
 */
#include "engine/outputs/uQueryHitlist.h"

#include <cstdint>
#include <limits>

#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksClientDataSet.h"

namespace {

// The OutputHitlist child of the Output element, or the element itself.
pugi::xml_node HitlistElement(pugi::xml_node outputElement) {
  pugi::xml_node child = outputElement.child("OutputHitlist");
  return child ? child : outputElement;
}

// The id of the current row: the field's integer conversion, which refuses
// text that is no number; an empty id is refused too, as hit lists hold
// patients only.
int RowID(const TDataSet& dataSet, int fieldIndex, const std::string& fieldName) {
  const Variant& value = dataSet.FieldValue(fieldIndex);
  if (VarIsEmptyOrNull(value)) throw Exception("Field " + fieldName + " holds no id");
  // Text is read as the platform reads an integer field's text.
  const int64_t id = value.Kind() == TVarKind::String ? StrToInt(value.StringView()) : value.AsInteger();
  // The range is checked on the 64-bit value, because the cast below would silently alter a larger
  // one: 2147483648 fits int64_t but is one above the int limit, so it raises here.
  if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
    throw Exception("'" + IntToStr(id) + "' is not a valid integer value");
  return static_cast<int>(id);
}

} // namespace

TQueryOutputHitlist::TQueryOutputHitlist(TVexaQuery* query) : TQueryOutput(query, otHitlist) {}

// The lines live in FStatusLines and are rebuilt on each call, so a reference kept from an earlier
// call shows the new text.
const std::vector<std::string>& TQueryOutputHitlist::GetStatusLines() {
  FStatusLines.clear();
  FStatusLines.push_back("Search = " + FSearch.SearchName);
  FStatusLines.push_back("Statement := " + (Statement ? Statement->GetCaption() : std::string()));
  const Variant ran = FSearch.DateRan();
  if (VarIsEmptyOrNull(ran))
    FStatusLines.push_back("Not run");
  else
    FStatusLines.push_back("Last run: " + FormatDateTime("dd/mm/yyyy", ran.AsDateTime()));
  const int hits = FSearch.NoOfHits();
  if (hits >= 0) FStatusLines.push_back("No of hits: " + IntToStr(hits));
  return FStatusLines;
}

bool TQueryOutputHitlist::Populate() {
  // Every id is read before the search is touched: a row that is not an id
  // leaves the search with its previous hit list.
  std::vector<int> ids;
  try {
    if (!Statement) throw Exception("No statement assigned");
    TDataSet* dataSet = Statement->GetQuery().GetGridDataset();
    // Without an open dataset ids stays empty, and the search is then cleared and filled with
    // Null, which counts as success.
    if (dataSet && dataSet->GetActive()) {
      // A client dataset may have been left on a later row, and reading on from there would drop
      // the earlier ids.
      if (auto* rows = dynamic_cast<TClientDataSet*>(dataSet)) rows->First();
      const int fieldIndex = dataSet->FieldIndex(FieldName);
      for (; !dataSet->Eof(); dataSet->Next())
        ids.push_back(RowID(*dataSet, fieldIndex, FieldName));
    }
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecOutputRun);
    return false;
  }

  std::string reason;
  if (!FSearch.ApplyLock(reason)) {
    ReportProgramError("Hitlist " + FSearch.SearchName + " " + reason, ecOutputRun);
    return false;
  }
  bool result = true;
  try {
    FSearch.ClearHitlist();
    if (ids.empty()) {
      FSearch.Populate(Null());
    } else {
      // The bounds are inclusive, so three ids give 0 to 2. An empty vector would give 0 to -1,
      // hence the separate Null branch.
      Variant array = VarArrayCreate(0, static_cast<int>(ids.size()) - 1, varInteger);
      for (std::size_t i = 0; i < ids.size(); ++i)
        array.SetElement(static_cast<int>(i), Variant(ids[i]));
      FSearch.Populate(array);
    }
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecOutputRun);
    result = false;
  }
  // Reached after success and after a caught failure alike, so the lock taken above does not
  // outlast this call.
  FSearch.UnLock();
  return result;
}

bool TQueryOutputHitlist::ReadHitlistElement(pugi::xml_node outputElement) {
  pugi::xml_node element = HitlistElement(outputElement);
  TVexaQuery* query = GetQuery();
  Statement = query ? query->GetStatements().FindByName(element.attribute("StatementName").value()) : nullptr;
  // Leaving before the search lookup means that an element with an unknown statement creates no
  // search in the host.
  if (!Statement) return false;

  const std::string name = element.attribute("SearchName").value();
  // Starts from a bare search with the stored name, so SearchName is kept even if the host search
  // can be neither found nor made.
  FSearch = TSearch(nullptr, name);
  TSearchList& searches = SearchList(RequiredQuorinParams());
  if (searches.GetCount() == 0) searches.ReadAll();
  if (TSearch* found = searches.FindByName(name)) {
    FSearch.Assign(*found);
  } else if (searches.AddExternalSearch(name)) {
    FSearch.Assign(*searches.Last());
  } else {
    ReportProgramError("Unable to create search " + name, ecHitListSearch);
    return false;
  }
  FieldName = element.attribute("FieldName").value();
  return element.attribute("SearchName") && element.attribute("FieldName");
}

void TQueryOutputHitlist::RenameField(TStatement*, const std::string& oldName, const std::string& newName) {
  if (FieldName == oldName) FieldName = newName;
}

bool TQueryOutputHitlist::UsesStatement(const TStatement* statement) const {
  // Without the null test an output that has no statement would match a null argument.
  return statement && statement == Statement;
}

void TQueryOutputHitlist::LoadFromXML(pugi::xml_node outputElement) {
  ReadHitlistElement(outputElement);
}

bool TQueryOutputHitlist::CanSave() const {
  return Statement && !Statement->StatementName.empty() && !FSearch.SearchName.empty() && !FieldName.empty();
}

void TQueryOutputHitlist::SaveToXML(pugi::xml_node outputElement) const {
  WriteOutputAttributes(outputElement);
  if (!Statement) {
    ReportProgramError("Hitlist output definition incomplete : No Statement assigned", ecOutputIncomplete);
    return;
  }
  if (!CanSave()) {
    ReportProgramError("Hitlist output definition incomplete", ecOutputIncomplete);
    return;
  }
  pugi::xml_node element = outputElement.append_child("OutputHitlist");
  element.append_attribute("StatementName").set_value(Statement->StatementName.c_str());
  element.append_attribute("SearchName").set_value(FSearch.SearchName.c_str());
  element.append_attribute("FieldName").set_value(FieldName.c_str());
}

void TQueryOutputHitlist::WriteAfterRun() {
  // The result can be dropped because Populate has already reported its failure; the run goes on
  // to the next output.
  Populate();
}
