#pragma once
// Extract definitions: the maker's companion extract server keeps named
// extract definitions, each with the parameters of its sections, and a host
// list per database alias. A query refers to one definition (its extract
// name and GUID); filling the query from it turns the server's parameter
// items into the query's variables and expands the statements marked for
// recursion. The server is reached only through IExtractServer; the one
// built into this program says the companion is not installed.

#include <memory>
#include <string>
#include <vector>

#include "engine/uQueryEnums.h"
#include "foundation/ksSysUtils.h"

class TQuorinParams;
class TVexaQuery;

// One parameter item of a definition's section.
struct TExtractParameterItem {
  std::string Name;
  int Kind = 0;
  std::string Comparator;
  // The values as portable texts.
  std::string Value1;
  std::string Value2;
  std::string Description;
};

class IExtractServer {
public:
  virtual ~IExtractServer() = default;
  // Lets the user choose a definition; false when none was chosen.
  virtual bool ChooseDefinition(std::string& name, std::string& guid) = 0;
  // The items of a section ("" for the definition's own parameters).
  virtual std::vector<TExtractParameterItem> Parameters(const std::string& extractName,
                                                        const std::string& extractGUID,
                                                        const std::string& section,
                                                        const std::string& codeType) = 0;
  // The host list lines of a database alias, for the query's statements.
  virtual std::vector<std::string> HostList(const std::string& alias) = 0;
};

// Raised by the built-in server: the companion is not part of this installation.
class ECompanionNotInstalled : public Exception {
public:
  using Exception::Exception;
};

// The server built into this program: every call raises "The extract
// server is not installed".
class TBuiltInExtractServer : public IExtractServer {
public:
  bool ChooseDefinition(std::string& name, std::string& guid) override;
  std::vector<TExtractParameterItem> Parameters(const std::string& extractName,
                                                const std::string& extractGUID, const std::string& section,
                                                const std::string& codeType) override;
  std::vector<std::string> HostList(const std::string& alias) override;
};

// The variable type of an item's kind: 1 Date, 2 Date List, 3 Period, 4
// Float, 5 and 8 Number List, 6 Float Range, 7 Integer, 9 Integer Range, 11
// Text List, 12 Text Range, 14 Preset, 0 none, any other Text.
TParamType ExtractParameterType(int kind);
// The variable name of the item at 0-based position index of a section: in
// the base population ("BASEPOPULATION" or "BASE POPULATION", any case)
// "Diagnosis 01", "Diagnosis 02" ...; elsewhere the item's own name.
std::string ExtractParameterName(const std::string& section, int index, const std::string& itemName);

// Fills the query's variables from its extract definition, section by
// section ("MORBIDITIES", "PRESCRIPTIONS", "TESTS", "BASEPOPULATION", then
// the definition's own), with the session's code types, then applies the
// host list of the primary host's alias to the statements. Raises the
// server's errors.
void FillExtractParameters(IExtractServer& server, TVexaQuery& query, const TQuorinParams& params,
                           const std::string& hostAlias);
