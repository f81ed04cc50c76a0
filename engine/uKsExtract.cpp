/*
 * Fills a query's parameters from what an extract server reports for the query's extract.
 * FillExtractParameters runs FillSection once per section, which converts the server's items into
 * query parameters, merges them and has the query expand them; the host list is applied last. The
 * built-in server throws from its methods, so with it the fill ends at the first request, before
 * any parameter is merged.
 */
#include "engine/uKsExtract.h"

#include <cstdio>

#include "engine/uQueryParams.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"

namespace {

const char* const NotInstalled = "The extract server is not installed";

} // namespace

bool TBuiltInExtractServer::ChooseDefinition(std::string&, std::string&) {
  throw ECompanionNotInstalled(NotInstalled);
}

std::vector<TExtractParameterItem> TBuiltInExtractServer::Parameters(const std::string&, const std::string&,
                                                                     const std::string&, const std::string&) {
  throw ECompanionNotInstalled(NotInstalled);
}

std::vector<std::string> TBuiltInExtractServer::HostList(const std::string&) {
  throw ECompanionNotInstalled(NotInstalled);
}

// Kinds 5 and 8 both become number lists; 10, 13 and any number outside 0 to 14 end up as text.
TParamType ExtractParameterType(int kind) {
  switch (kind) {
  case 0:
    return ptNone;
  case 1:
    return ptDate;
  case 2:
    return ptDateList;
  case 3:
    return ptPeriod;
  case 4:
    return ptFloat;
  case 5:
  case 8:
    return ptNumberList;
  case 6:
    return ptFloatRange;
  case 7:
    return ptInteger;
  case 9:
    return ptIntegerRange;
  case 11:
    return ptTextList;
  case 12:
    return ptTextRange;
  case 14:
    return ptPreset;
  default:
    return ptText;
  }
}

std::string ExtractParameterName(const std::string& section, int index, const std::string& itemName) {
  if (!SameText(section, "BASEPOPULATION") && !SameText(section, "BASE POPULATION")) return itemName;
  // Counts from one with at least two digits: index 0 gives "Diagnosis 01", index 11 "Diagnosis
  // 12". The server's own item name is dropped for this section.
  char number[16];
  std::snprintf(number, sizeof number, "%02d", index + 1);
  return std::string("Diagnosis ") + number;
}

namespace {

void FillSection(IExtractServer& server, TVexaQuery& query, const std::string& section,
                 const std::string& codeType) {
  const TKsExtract& extract = query.GetExtract();
  const std::vector<TExtractParameterItem> items =
      server.Parameters(extract.ExtractName, extract.ExtractGUID, section, codeType);
  TQueryParamList& parameters = query.GetParameters();
  TQueryParamList sectionList(&query);
  std::vector<const TQueryParameter*> added;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TExtractParameterItem& item = items[i];
    auto parameter = std::make_unique<TQueryParameter>(&query);
    parameter->SetParamName(ExtractParameterName(section, static_cast<int>(i), item.Name));
    parameter->SetParamType(ExtractParameterType(item.Kind));
    parameter->SetComparator(item.Comparator);
    parameter->SetValue1FromPortable(item.Value1);
    parameter->SetValue2FromPortable(item.Value2);
    parameter->Description = item.Description;
    // Asked before the delete below, while the query's earlier variables are still in the list.
    parameter->Published = parameters.IsPublished(*parameter);
    // The first of a root name replaces the query's variables of that root.
    const std::string root = parameter->GetRootName();
    // sectionList remembers the roots already met in this section, so only the first item of a
    // root deletes; later ones join it. The test must come before the Add below, or the root would
    // always be found and old variables would stay.
    if (!sectionList.HasRootName(root)) parameters.DeleteByRootName(root);
    parameters.MergeParameter(*parameter);
    sectionList.Add(std::move(parameter));
  }
  // These pointers refer to objects in sectionList, so they are good only until this function
  // returns.
  for (const TQueryParameter& parameter : sectionList)
    added.push_back(&parameter);
  query.ExpandRecursion(section, added);
}

} // namespace

// Sections run in order, each with a fresh list of roots, so a later section replaces variables of
// the same root left by an earlier one. The base population uses the morbidity code type.
void FillExtractParameters(IExtractServer& server, TVexaQuery& query, const TQuorinParams& params,
                           const std::string& hostAlias) {
  FillSection(server, query, "MORBIDITIES", params.MorbidityCodeType);
  FillSection(server, query, "PRESCRIPTIONS", params.PrescriptionCodeType);
  FillSection(server, query, "TESTS", params.TestCodeType);
  FillSection(server, query, "BASEPOPULATION", params.MorbidityCodeType);
  FillSection(server, query, "", "");
  query.ApplyDataSetWizard(server.HostList(hostAlias));
}
