#pragma once
// The demo's saved reports (data/demo/reports) put into a demo setup: each
// report gets its row in the program database's catalogue (KSSQLFILES) and
// its query file in the query folder, both written by the query store as the
// program writes them. The session must be logged in (see
// tools/runner/uToolSession.h).

#include <string>
#include <vector>

// Registers every report file (".kql") of the folder, in name order, keeping
// each report's name and identifier. Raises naming the report when a file
// cannot be read, does not hold the report its name says, or names a report
// whose name or identifier is in the catalogue already, and when the store
// refuses it. Returns the names registered.
std::vector<std::string> RegisterDemoReports(const std::string& folder);

// Gives every active user of the host system the right to use the system
// (a permission row in the program database), so the demo's users can run
// reports. Returns the full names of the users granted.
std::vector<std::string> GrantDemoUsersTheSystem();
