#include "tools/demogen/uDemoReports.h"

#include <algorithm>
#include <filesystem>

#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLUsers.h"

namespace fs = std::filesystem;

std::vector<std::string> RegisterDemoReports(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().extension() == ".kql") files.push_back(entry.path());
  if (error) throw Exception("Cannot read the folder " + folder + ": " + error.message());
  if (files.empty()) throw Exception("There are no reports in " + folder);
  std::sort(files.begin(), files.end());

  std::vector<std::string> names;
  for (const fs::path& file : files) {
    TVexaQuery query;
    if (!query.LoadFromFile(file.string()))
      throw Exception("The report file " + file.string() + " cannot be read");
    const std::string name = query.GetSQLName();
    if (name + ".kql" != file.filename().string())
      throw Exception("The report file " + file.string() + " holds the report \"" + name + "\"");
    if (SQLIDFromGUID(query.GetGUIDText()) != 0 || !query.IsNameAvailable(name))
      throw Exception("The report \"" + name + "\" or its identifier is in the catalogue already");
    // The row first, so that the file keeps the report's identifier.
    if (!query.SaveToDBAndFile()) throw Exception("The report \"" + name + "\" could not be stored");
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> GrantDemoUsersTheSystem() {
  if (!QuorinParams) throw Exception("No session: log in first");
  std::vector<std::string> granted;
  TSQLUserList& users = GetUserList(*QuorinParams);
  for (int i = 0; i < users.GetCount(); ++i) {
    const TSQLUser& user = users.GetItem(i);
    if (user.UserID <= 0) continue;
    TPermissions permissions;
    if (!permissions.SetFlag(permUseSystem, user.UserID, 1))
      throw Exception("The right to use the system could not be given to " + user.GetFullName());
    granted.push_back(user.GetFullName());
  }
  return granted;
}
