#pragma once
// The demo's folder repository: every report and SQL help registered in a
// demo setup's program database, published (each report's published flag
// set in its catalogue row and its query file, so that the setup's users may
// open and run it) and written by the repository code as the
// repository "Demo reports" in DEST/Repository, and listed in the setup's
// parameter file so that the program's repositories menu offers it. Reports
// filed under no category are filed under "Demo reports" first (a category
// is what an importing installation files them under). The session must be
// logged in (see tools/runner/uToolSession.h).

#include <string>
#include <vector>

#include "tools/demogen/uDemoSetup.h"

inline constexpr const char* DemoRepositoryName = "Demo reports";
inline constexpr const char* DemoReportsCategory = "Demo reports";

// The repository's index file in the setup.
std::string DemoRepositoryIndex(const TDemoLayout& layout);

// Publishes the repository (replacing an earlier one) and lists it in the
// parameter file; raises naming the step that failed. Returns the names of
// the reports and of the helps published.
struct TDemoRepositoryContents {
  std::vector<std::string> Reports;
  std::vector<std::string> Helps;
};
TDemoRepositoryContents PublishDemoRepository(const TDemoLayout& layout);
