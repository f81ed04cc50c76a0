#pragma once
// The rights of a user of the local host system as the program database
// keeps them: the nine system rights and the access to each query category,
// the same rows and rules as the windows' "User Permissions" dialog. An
// administrator of the host system logs in to a data name, as the program
// does, and gives (flag 1) or takes (flag 0) rights of a user named by login
// name, all changes in one program-database transaction; without changes the
// user's rights are shown.

#include <string>
#include <vector>

// A right as it is written on the command line: one of the system rights'
// names, or "category:" followed by a query category's name.
struct TRightChange {
  std::string Right;
  int Flag = 0; // 1 given, 0 taken
};

struct TRightsCommand {
  std::string DataName;
  std::string AdminLogin;
  std::string UserLogin;
  std::vector<TRightChange> Changes;
};

// The usage's lines that name the system rights, each "  NAME  caption".
std::string RightsUsageLines();

// The command from the arguments after "rights" (USER [--give RIGHT]...
// [--take RIGHT]...); raises EUsage for a wrong use, before anything is read.
TRightsCommand ParseRightsCommand(const std::string& dataName, const std::string& adminLogin,
                                  const std::vector<std::string>& args);

// Logs in (the password from QUORIN_PASSWORD or the terminal), checks that
// the login is an administrator's, then stores the changes or shows the
// rights. Raises with what was wrong; the exit status is the tool's.
int RunRightsCommand(const TRightsCommand& command);
