#pragma once
// The demo's saved reports (data/demo/reports) put into a demo setup: each
// report gets its row in the program database's catalogue (KSSQLFILES) and
// its query file in the query folder, both written by the query store as the
// program writes them. The session must be logged in (see
// tools/runner/uToolSession.h).

#include <string>
#include <vector>

// Registers every SQL help file (".kqh") of the folder, then every report file
// (".kql"), each in name order, keeping each one's name and identifier; the
// names of the helps registered go to helps when given. Raises naming the report when a file
// cannot be read (with the reader's reason), does not hold the report (or help) its name says, or names
// one whose name or identifier is registered already, and when the store
// refuses it. The query scripts (".kqs") of the folder are copied to the
// session's script folder (SQLScriptPath). Returns the names of the reports registered.
std::vector<std::string> RegisterDemoReports(const std::string& folder,
                                             std::vector<std::string>* helps = nullptr);

// Registering and publishing change no user's rights: only an administrator
// gives them (quorin-hostadmin's rights command, or the windows' User
// permissions). The login names of the active users of the logged-in data
// name's local host system who are no administrators and do not hold the
// right objectID (a permission id, or a query category's id, which a user
// may also hold by being allowed new categories); none on another host system.
std::vector<std::string> DemoUsersWithout(int objectID);

// The command of quorin-hostadmin by which administrator gives user the right
// (its name as the rights command takes it) on the data name, each word
// quoted for the shell where it needs it.
std::string DemoRightsCommand(const std::string& dataName, const std::string& administrator,
                              const std::string& user, const std::string& right);

// Gives each table of the demo's data that the logged-in host holds a table
// category (rows of KSTABLECATEGORIES and KSTABLES in the program database),
// so that the explorer's Database page lists them: "Patients", "Clinical"
// and "Medication", and "Practice" for the rest. A category already there by
// its name is kept; one no table of the host is in is not made. Returns the
// names of the categories given.
std::vector<std::string> WriteDemoTableCategories();
