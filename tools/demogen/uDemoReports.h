#pragma once
// The demo's saved reports (data/demo/reports) put into a demo setup: each
// report gets its row in the program database's catalogue (KSSQLFILES) and
// its query file in the query folder, both written by the query store as the
// program writes them. The session must be logged in (see
// tools/runner/uToolSession.h).

#include <string>
#include <vector>

class TSQLUser;

// Registers every SQL help file (".kqh") of the folder, then every report file
// (".kql"), each in name order, keeping each one's name and identifier; the
// names of the helps registered go to helps when given. Raises naming the report when a file
// cannot be read (with the reader's reason), does not hold the report (or help) its name says, or names
// one whose name or identifier is registered already, and when the store
// refuses it. The query scripts (".kqs") of the folder are copied to the
// session's script folder (SQLScriptPath). Returns the names of the reports registered.
std::vector<std::string> RegisterDemoReports(const std::string& folder,
                                             std::vector<std::string>* helps = nullptr);

// The user as the tools tell whom they gave a right: the full name, or for a
// user the host knows by no name, the id.
std::string DemoUserText(const TSQLUser& user);

// Gives every active user of the host system the right to use the system
// (a permission row in the program database), so the demo's users can run
// reports. Returns the full names of the users granted (a user without a name
// on the host by the id).
std::vector<std::string> GrantDemoUsersTheSystem();

// Gives each table of the demo's data that the logged-in host holds a table
// category (rows of KSTABLECATEGORIES and KSTABLES in the program database),
// so that the explorer's Database page lists them: "Patients", "Clinical"
// and "Medication", and "Practice" for the rest. A category already there by
// its name is kept; one no table of the host is in is not made. Returns the
// names of the categories given.
std::vector<std::string> WriteDemoTableCategories();
