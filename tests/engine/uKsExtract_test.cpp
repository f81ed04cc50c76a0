// Filling a query's variables from an extract definition through an extract
// server test double: the item kinds' variable types, the base population's
// "Diagnosis 01" names, the published flags kept, the variables of a root
// name replaced, and the built-in server saying it is not installed.

#include "engine/uKsExtract.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/uQueryParams.h"
#include "engine/uVexaQuery.h"
#include "foundation/uQuorinParams.h"

namespace {

// Test double that answers from canned sections and records what it was asked, so a test can check
// both the variables a fill produces and the requests it made to get them.
class TRecordingExtractServer : public IExtractServer {
public:
  // Canned items by section name. Parameters looks them up with operator[], so a section the test
  // never set, such as PRESCRIPTIONS, answers with an empty list instead of failing.
  std::map<std::string, std::vector<TExtractParameterItem>> Sections;
  std::vector<std::string> Asked;
  std::vector<std::string> HostListAliases;

  bool ChooseDefinition(std::string& name, std::string& guid) override {
    name = "Extract";
    guid = "{GUID}";
    return true;
  }
  std::vector<TExtractParameterItem> Parameters(const std::string& extractName,
                                                const std::string& extractGUID, const std::string& section,
                                                const std::string& codeType) override {
    // Joining the four arguments into one string lets a single vector comparison check their
    // values and the order of the calls.
    Asked.push_back(extractName + "|" + extractGUID + "|" + section + "|" + codeType);
    return Sections[section];
  }
  std::vector<std::string> HostList(const std::string& alias) override {
    HostListAliases.push_back(alias);
    return {};
  }
};

TEST(KsExtract, ItemKindsMapToVariableTypes) {
  // Several kinds share a type: 5 and 8 are both number lists, 10 and 13 both plain text. The last
  // two rows, 15 and -1, check that a kind outside the known range falls back to text.
  const std::pair<int, TParamType> table[] = {
      {0, ptNone},       {1, ptDate},       {2, ptDateList},   {3, ptPeriod},     {4, ptFloat},
      {5, ptNumberList}, {6, ptFloatRange}, {7, ptInteger},    {8, ptNumberList}, {9, ptIntegerRange},
      {10, ptText},      {11, ptTextList},  {12, ptTextRange}, {13, ptText},      {14, ptPreset},
      {15, ptText},      {-1, ptText},
  };
  for (const auto& [kind, type] : table)
    EXPECT_EQ(static_cast<int>(type), static_cast<int>(ExtractParameterType(kind))) << "kind " << kind;
}

TEST(KsExtract, BasePopulationItemsAreNamedByPosition) {
  // The position counts from zero but the name counts from one, padded to two digits: 0 gives 01
  // and 11 gives 12. The item's own name is dropped here, and both spellings of the section behave
  // alike.
  EXPECT_EQ("Diagnosis 01", ExtractParameterName("BASEPOPULATION", 0, "Asthma"));
  EXPECT_EQ("Diagnosis 12", ExtractParameterName("Base Population", 11, "Asthma"));
  EXPECT_EQ("Asthma", ExtractParameterName("MORBIDITIES", 0, "Asthma"));
  EXPECT_EQ("Asthma", ExtractParameterName("", 3, "Asthma"));
}

TEST(KsExtract, FillsTheQueryVariablesSectionBySection) {
  TQuorinParams params;
  params.MorbidityCodeType = "READ";
  params.PrescriptionCodeType = "BNF";
  params.TestCodeType = "PATH";
  TVexaQuery query;
  query.GetExtract().ExtractName = "Chronic disease";
  query.GetExtract().ExtractGUID = "{E1}";
  // An unpublished variable keeps its flag; an old base-population variable goes.
  TQueryParameter& kept = query.GetParameters().AddNew();
  kept.SetParamName("Smokers");
  kept.Published = false;
  TQueryParameter& old = query.GetParameters().AddNew();
  // The new base population has only two items, so nothing overwrites number 05 by name. It
  // disappears only if the fill clears the variables of the root name "Diagnosis" first.
  old.SetParamName("Diagnosis 05");

  TRecordingExtractServer server;
  // This item has the same name as the variable added above, so the fill meets an existing entry
  // and has to carry its Published flag over.
  server.Sections["MORBIDITIES"] = {{"Smokers", 11, "IN", "137R.", "", "Smoking codes"}};
  server.Sections["BASEPOPULATION"] = {{"Asthma", 11, "IN", "H33..", "", "Asthma codes"},
                                       {"COPD", 11, "IN", "H3...", "", "COPD codes"}};
  server.Sections[""] = {{"Age", 9, "BETWEEN", "18", "65", "Adults"}};
  FillExtractParameters(server, query, params, "DEMOALIAS");

  // Sections must be asked for in this order. BASEPOPULATION is requested with the morbidity code
  // type, READ, as it has none of its own in the parameters.
  EXPECT_EQ(
      (std::vector<std::string>{"Chronic disease|{E1}|MORBIDITIES|READ",
                                "Chronic disease|{E1}|PRESCRIPTIONS|BNF", "Chronic disease|{E1}|TESTS|PATH",
                                "Chronic disease|{E1}|BASEPOPULATION|READ", "Chronic disease|{E1}||"}),
      server.Asked);
  EXPECT_EQ((std::vector<std::string>{"DEMOALIAS"}), server.HostListAliases);
  std::vector<std::string> names;
  for (const TQueryParameter& parameter : query.GetParameters())
    names.push_back(parameter.GetParamName());
  // Age was delivered by the last request yet stands first, so the list is expected in name order
  // and not in order of arrival. Asthma and COPD appear under their numbered names.
  EXPECT_EQ((std::vector<std::string>{"Age", "Diagnosis 01", "Diagnosis 02", "Smokers"}), names);
  const TQueryParamList& parameters = query.GetParameters();
  EXPECT_FALSE(parameters.FindByName("Smokers")->Published);
  // A variable the fill creates starts out published, in contrast to Smokers above.
  EXPECT_TRUE(parameters.FindByName("Diagnosis 01")->Published);
  EXPECT_EQ("Asthma codes", parameters.FindByName("Diagnosis 01")->Description);
  // Item kind 11 becomes a text list, and kind 9 below an integer range, as in the table of the
  // first test.
  EXPECT_EQ(static_cast<int>(ptTextList),
            static_cast<int>(parameters.FindByName("Diagnosis 02")->GetParamType()));
  EXPECT_EQ(static_cast<int>(ptIntegerRange), static_cast<int>(parameters.FindByName("Age")->GetParamType()));
  EXPECT_EQ("BETWEEN", parameters.FindByName("Age")->GetComparator());
}

TEST(KsExtract, TheBuiltInServerIsNotInstalled) {
  TBuiltInExtractServer server;
  std::string name, guid;
  // A try block is used instead of EXPECT_THROW because the message is checked too. FAIL ends the
  // test if the call returns, and an exception of another type escapes to the framework, which
  // reports it as a failure.
  try {
    server.ChooseDefinition(name, guid);
    FAIL() << "no refusal";
  } catch (const ECompanionNotInstalled& e) {
    EXPECT_STREQ("The extract server is not installed", e.what());
  }
}

} // namespace
