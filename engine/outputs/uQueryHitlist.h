#pragma once
// The hit-list output: fills a saved search of the host clinical system with
// the integer ids one statement of the query returned, so that a run hands its
// result straight back to the clinical system. Failures are reported (a run
// failure 23, a search the host cannot make 24, an incomplete definition 25)
// and never raised, so the run's other outputs are still written.

#include <string>
#include <vector>

#include "engine/outputs/uQueryOutput.h"
#include "hostdb/uHostSearches.h"

class TQueryOutputHitlist : public TQueryOutput {
public:
  explicit TQueryOutputHitlist(TVexaQuery* query);

  // The result field holding the ids.
  std::string FieldName;
  // The statement whose rows give the ids (not owned).
  TStatement* Statement = nullptr;

  // The output's own copy of the host search.
  TSearch& GetSearch() { return FSearch; }
  const std::string& GetSearchName() const { return FSearch.SearchName; }
  void SetSearchName(const std::string& name) { FSearch.SearchName = name; }

  // "Search = <name>", "Statement := <caption>", "Last run: DD/MM/YYYY" or
  // "Not run", and "No of hits: <n>" when the host gives a count.
  const std::vector<std::string>& GetStatusLines();

  // Reads every id of the statement's rows, then locks the search, clears it,
  // fills it with the ids and releases it. A row whose id is not a number
  // (or is empty) stops before the search is touched, so the search keeps its
  // previous hit list. False after reporting a failure.
  bool Populate();

  // The OutputHitlist element (or the Output element itself when it has
  // none). False when the statement, the search or an attribute is missing;
  // a search the host does not have is made there.
  bool ReadHitlistElement(pugi::xml_node outputElement);

  void RenameField(TStatement* statement, const std::string& oldName, const std::string& newName) override;
  bool UsesStatement(const TStatement* statement) const override;
  void LoadFromXML(pugi::xml_node outputElement) override;
  // Writes the OutputHitlist element only when the definition is complete;
  // otherwise reports what is missing (25).
  void SaveToXML(pugi::xml_node outputElement) const override;
  bool CanSave() const override;
  void WriteAfterRun() override;

private:
  TSearch FSearch;
  std::vector<std::string> FStatusLines;
};
