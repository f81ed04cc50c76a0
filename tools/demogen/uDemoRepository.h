#pragma once
// The demo's folder repository: every report and SQL help registered in a
// setup's program database, published (each report's published flag set in
// its catalogue row and its query file, so that the setup's users may open
// and run it) and written by the repository code as a folder repository in
// DEST/Repository, and listed in the setup's parameter file so that the
// program's repositories menu offers it. Reports filed under no category are
// filed under the repository's category first (a category is what an
// importing installation files them under). On the demo's data names the
// repository and the category are "Demo reports"; on a practice's they are
// named after its data name, so that the practice's own reports are never
// told as the demo's. The session must be logged in (see
// tools/runner/uToolSession.h).

#include <string>
#include <vector>

#include "tools/demogen/uDemoSetup.h"

inline constexpr const char* DemoRepositoryName = "Demo reports";
inline constexpr const char* DemoReportsCategory = "Demo reports";

// The names a setup's repository is published under.
struct TDemoRepositoryNames {
  std::string Name;     // the repository, and its index file's name
  std::string Category; // the query category of reports filed under none
  std::string Hint;     // its hint in the parameter file
};
// The demo's for DemoPractice and DemoPracticeFB; "NAME reports" for the
// data name NAME of a practice.
TDemoRepositoryNames DemoRepositoryNames(const std::string& dataName);

// The repository's index file in the setup.
std::string DemoRepositoryIndex(const TDemoLayout& layout, const std::string& dataName = DemoSQLiteDataName);

// Publishes the repository (replacing an earlier one) and lists it in the
// parameter file; raises naming the step that failed. Returns the names of
// the reports and of the helps published, the category and its id, and the
// reports filed under it by this call. No user is given access to the
// category: DemoUsersWithout (uDemoReports.h) names those who lack it.
struct TDemoRepositoryContents {
  std::vector<std::string> Reports;
  std::vector<std::string> Helps;
  std::string Category;
  int CategoryID = 0;
  std::vector<std::string> Filed;
  // What the save could not finish or clear of earlier saves' leftovers.
  std::vector<std::string> Notes;
};
TDemoRepositoryContents PublishDemoRepository(const TDemoLayout& layout,
                                              const std::string& dataName = DemoSQLiteDataName);
