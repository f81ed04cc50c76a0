/*
 * Holds the two rule tables that tie rights to command names, and reads the state of one right
 * from a user. The rows carry names only; nothing here touches a window. A row's two lists need
 * not match: in the main window ImportRepositories enables nothing and only hides
 * dxBarSubRepositories. Each table is built on the first call and lives until the process ends, so
 * the returned reference stays valid.
 */
#include "ui/uUserRights.h"

#include "hostdb/uSQLUsers.h"

const std::vector<TUserRightRule>& MainFormRightRules() {
  static const std::vector<TUserRightRule> rules = {
      {TUserRight::Administrator, {"ActionUsers", "ActionDropTempTables"}, {"dxBarBUsers"}},
      {TUserRight::ImportRepositories, {}, {"dxBarSubRepositories"}},
      {TUserRight::SetCategories, {"ActionCategories"}, {"dxBarBCategories"}},
      {TUserRight::Design, {"FileNew1", "ActionSQLHelp"}, {"FileNewItem", "dxBarBSQLHelp"}},
      {TUserRight::EditRepositories,
       {"ActionEditRepository", "ActionNewRepository"},
       {"dxBarSubRepository", "dxBarBEditRepository", "dxBarBAddRepository"}},
  };
  return rules;
}

const std::vector<TUserRightRule>& ExplorerRightRules() {
  static const std::vector<TUserRightRule> rules = {
      {TUserRight::ImportRepositories, {"ActionImportSQLFile"}, {"BtnActionImportSQLFile"}},
      {TUserRight::SetCategories, {"ActionSQLCategories"}, {"BtnActionSQLCategories"}},
      {TUserRight::Design,
       {"ActionNew", "ActionDesign"},
       {"BtnActionNew", "BtnActionDesign", "BtnActionCopy"}},
  };
  return rules;
}

int UserRightState(const TSQLUser& user, TUserRight right) {
  switch (right) {
  case TUserRight::Administrator:
    return user.IsAdministrator ? 1 : 0;
  case TUserRight::ImportRepositories:
    return user.CanImportRepositories();
  case TUserRight::SetCategories:
    return user.CanSetCategories();
  case TUserRight::Design:
    return user.CanDesign();
  case TUserRight::EditRepositories:
    return user.CanEditRepositories();
  }
  // Reached only by a value outside the enumeration, which counts as refused.
  return 0;
}
