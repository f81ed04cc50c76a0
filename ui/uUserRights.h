#pragma once
// Which of the main window's and the explorer's commands each right of the
// current user opens: a command is enabled when the right is held and hidden
// for the rest of the process when it is refused outright (a right with no
// stored row leaves the command shown but disabled). An administrator holds
// every right.

#include <string>
#include <vector>

class TSQLUser;

enum class TUserRight { Administrator, ImportRepositories, SetCategories, Design, EditRepositories };

struct TUserRightRule {
  TUserRight Right;
  // Items enabled only while the right is held.
  std::vector<std::string> Enabled;
  // Items hidden when the right is refused.
  std::vector<std::string> Hidden;
};

// The main window's rules, in the order they are applied.
const std::vector<TUserRightRule>& MainFormRightRules();
// The explorer's rules (its commands and toolbar buttons). Beyond them, the
// explorer shows its Database page only to a user who may design and takes
// dropped files only from a user who may import.
const std::vector<TUserRightRule>& ExplorerRightRules();

// 1 held, 0 refused, -1 no stored row (the user's permission flags); the
// administrator right is 1 or 0.
int UserRightState(const TSQLUser& user, TUserRight right);
