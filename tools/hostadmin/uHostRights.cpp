/*
 * Shows or changes the rights of one user of the local host system, which are stored as flags in
 * the program database. ParseRightsCommand checks the arguments without opening anything, and
 * RunRightsCommand then logs in as an administrator, finds the user in the host system's users
 * database, and loads the categories and the user's flags. System rights and query categories are
 * both turned into object ids and go through the same flag calls. The changes are written in one
 * transaction and reported after its commit. One table of system rights serves parsing, display
 * and the usage text.
 */
#include "tools/hostadmin/uHostRights.h"

#include "engine/uQueryCats.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "platform/hostif/uHostSystemInterface.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tools/common/uToolMain.h"
#include "tools/runner/uToolSession.h"

#include <iostream>

namespace {

// Marks a right as a category and is shared by the test, the cut and the display. The name of a
// system right must not start with it, or it would be looked up among the categories.
const char* const CategoryPrefix = "category:";

// A row added to the table is accepted by ParseRightsCommand, shown by ShowRights and listed in
// the usage text without further changes.
struct TSystemRight {
  // What the command line takes, in exactly this spelling. RunRightsCommand also compares with the
  // text "alter-metadata", so that name has to change in both places.
  const char* Name;
  // Passed to the same GetFlag and SetFlag as the id of a category.
  int ID;
  // The check box of the permissions dialog that sets it.
  const char* Caption;
};

// In the order the dialog's page shows them.
const TSystemRight SystemRights[] = {
    {"use-system", permUseSystem, "Use Quorin"},
    {"auto-allow", permAutoAllow, "Automatically allow access to new categories"},
    {"show-all-categories", permShowAllCats, "Show all categories"},
    {"design", permDesign, "Design Queries and SQL help"},
    {"edit-data-dictionary", permEditDataDictionary, "Edit data dictionary"},
    {"alter-metadata", permAlterMetadata, "Alter metadata (insert, update and delete in database tables)"},
    {"edit-repositories", permEditRepositories, "Edit repositories"},
    {"import", permImportRepositories, "Import Queries and SQL Help"},
    {"edit-categories", permSetCategories, "Edit Query Categories"},
};

// Compares exactly, with case. The pointer leads into the static table and stays valid; an unknown
// name gives null, which ParseRightsCommand turns into the list of known rights.
const TSystemRight* FindSystemRight(const std::string& name) {
  for (const TSystemRight& right : SystemRights)
    if (name == right.Name) return &right;
  return nullptr;
}

// Needs a text that passed IsCategoryRight. It cuts the 9 characters of the prefix, so
// "category:Stock" gives "Stock"; on a shorter text such as "import" substr would throw.
std::string CategoryName(const std::string& right) {
  return right.substr(std::string(CategoryPrefix).size());
}

bool IsCategoryRight(const std::string& right) {
  return right.rfind(CategoryPrefix, 0) == 0;
}

// A category of the tree with its id, depth first as the dialog's tree.
struct TCategoryEntry {
  int ID;
  std::string Name;
};

// Enters a category before its subcategories. The flat list does not keep the parents, so two
// branches may bring in the same name; CategoryID deals with that.
void CollectCategories(const TVexaQueryCatList& list, std::vector<TCategoryEntry>& entries) {
  for (const TVexaQueryCat& category : list) {
    entries.push_back({category.CategoryID, category.CategoryName});
    CollectCategories(category.GetSubCategories(), entries);
  }
}

// Goes through the whole list even after a match, because a name found twice does not tell which
// category is meant and is refused. The starting value 0 is not returned, since a count of 0
// throws.
int CategoryID(const std::vector<TCategoryEntry>& categories, const std::string& name) {
  int found = 0;
  int count = 0;
  for (const TCategoryEntry& entry : categories)
    if (entry.Name == name) {
      found = entry.ID;
      ++count;
    }
  if (count == 0)
    throw Exception("There is no query category \"" + name +
                    "\": the categories are named as the explorer "
                    "shows them, and quorin-hostadmin ... rights USER lists them");
  if (count > 1)
    throw Exception("There are " + IntToStr(count) + " query categories named \"" + name +
                    "\": give the access in the windows' User permissions, where they are told apart");
  return found;
}

// A flag has three states: besides given and taken, a right may have nothing stored for the user,
// which is not the same as taken.
std::string FlagText(int flag) {
  switch (flag) {
  case 1:
    return "given";
  case 0:
    return "taken";
  default:
    return "not set";
  }
}

// Leaves at least one space after the text, so columns do not run together when a text fills the
// width. The width counts bytes, not characters.
std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// The user named by login in the local host system's users database of the
// session's data name.
TLocalHostUser FindHostUser(TQuorinParams& params, const std::string& login) {
  // The users can be looked up here just for the local host system; with another class there is no
  // such users database to open.
  if (!SameText(params.InterfaceClassName, LocalHostSystemClassName))
    throw Exception(
        "The host system of the data name " + params.DataName + " is " +
        (params.InterfaceClassName.empty() ? std::string("not named") : params.InterfaceClassName) +
        ", not the local host system (" + LocalHostSystemClassName +
        ") whose users quorin-hostadmin keeps: give its users their rights in the windows' User "
        "permissions");
  const std::string ini = params.GetHostINIPath();
  TLocalHostDatabase database(TLocalHostDatabase::FileNameFromIni(ini),
                              TLocalHostDatabase::TOpen::ExistingOnly);
  TLocalHostUser user;
  if (!database.FindUser(login, user))
    throw Exception("There is no user " + login + " in the local host system's users database " +
                    database.FileName() + " (quorin-hostadmin --ini " + ini + " users lists them)");
  return user;
}

// A user without a name gets no stray comma: "clerk (user id 4)".
std::string UserText(const TLocalHostUser& user) {
  const std::string name = LocalHostUserName(user);
  return user.LoginName + " (" + (name.empty() ? std::string() : name + ", ") + "user id " +
         IntToStr(user.UserID) + ")";
}

void ShowRights(const TLocalHostUser& user, const TPermissions& permissions,
                const std::vector<TCategoryEntry>& categories, const std::string& dataName) {
  std::cout << "Rights of " << UserText(user) << " on the data name " << dataName << ":\n";
  // The longest system right, "edit-data-dictionary", has 20 characters, and 2 more part the
  // columns. A longer category widens them: "category:Sales Reports" has 22 and makes the width
  // 24.
  std::size_t width = 22;
  for (const TCategoryEntry& entry : categories)
    width = std::max(width, std::string(CategoryPrefix).size() + entry.Name.size() + 2);
  for (const TSystemRight& right : SystemRights)
    std::cout << "  " << Padded(right.Name, width) << Padded(FlagText(permissions.GetFlag(right.ID)), 9)
              << right.Caption << "\n";
  for (const TCategoryEntry& entry : categories)
    std::cout << "  " << Padded(CategoryPrefix + entry.Name, width) << FlagText(permissions.GetFlag(entry.ID))
              << "\n";
  // The flags listed above are what is stored, which for an administrator is not what he may do,
  // hence this note.
  if (user.IsAdministrator)
    std::cout << user.LoginName
              << " is an administrator of the host system, who holds every right but alter-metadata whatever "
                 "is stored.\n";
  if (!user.Active) std::cout << user.LoginName << " is not active on the host system and cannot log in.\n";
}

} // namespace

// The width of 24 after two spaces puts the captions in the column where the descriptions of the
// usage text start.
std::string RightsUsageLines() {
  std::string lines;
  for (const TSystemRight& right : SystemRights)
    lines += "  " + Padded(right.Name, 24) + right.Caption + "\n";
  return lines;
}

// A system right is checked fully here, a category just for having a name; whether it exists is
// known once RunRightsCommand has read the categories.
TRightsCommand ParseRightsCommand(const std::string& dataName, const std::string& adminLogin,
                                  const std::vector<std::string>& args) {
  static const char* const options[] = {"--give", "--take"};
  TRightsCommand command;
  command.DataName = dataName;
  command.AdminLogin = adminLogin;
  if (args.empty() || args[0].rfind("--", 0) == 0) throw EUsage("rights needs the login name of the user");
  if (IsOptionLike(args[0])) throw UnknownOption(args[0], options);
  command.UserLogin = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg != "--give" && arg != "--take") throw UnknownOption(arg, options);
    if (i + 1 >= args.size() || args[i + 1].empty()) throw EUsage(arg + " needs a right");
    const std::string& right = args[++i];
    // The kind of right picks the test: a category fails on an empty name, as in "category:"
    // alone, and another right fails if the table does not have it.
    if (IsCategoryRight(right) ? CategoryName(right).empty() : !FindSystemRight(right)) {
      std::string names;
      for (const TSystemRight& known : SystemRights)
        names += std::string(known.Name) + ", ";
      throw EUsage("Unknown right " + right + ": the rights are " + names + "and category:NAME");
    }
    const int flag = arg == "--give" ? 1 : 0;
    // Each right may come once, whether repeated or contradicted, so the result does not depend on
    // the order of the changes.
    for (const TRightChange& change : command.Changes)
      if (change.Right == right)
        throw EUsage(change.Flag == flag ? right + (flag ? " given" : " taken") + " twice in one command"
                                         : right + " given and taken in one command");
    command.Changes.push_back({right, flag});
  }
  return command;
}

int RunRightsCommand(const TRightsCommand& command) {
  // A mistyped setup folder or data name is told before the session makes
  // its log and engine configuration there.
  if (const std::string missing = MissingSetupText(command.DataName); !missing.empty())
    throw Exception(missing);
  // Asked for after the setup check, so nobody types a password for a data name that cannot be
  // opened.
  const std::string password = ReadLoginPassword("Password of " + command.AdminLogin + ": ");
  TToolSession session;
  session.Login(command.DataName, command.AdminLogin, password);
  TQuorinParams& params = session.Params();
  // The permissions dialog is an administrator's command.
  if (!CurrentUser(params).IsAdministrator)
    throw Exception("Only an administrator of the host system gives and takes rights, and " +
                    command.AdminLogin + " is not one");
  const TLocalHostUser user = FindHostUser(params, command.UserLogin);

  std::vector<TCategoryEntry> categories;
  {
    // The tree is needed just until its ids and names are copied into the flat list.
    TVexaQueryCatList tree;
    if (!tree.LoadFromDB(false)) throw Exception("The query categories could not be read");
    CollectCategories(tree, categories);
  }
  TPermissions permissions;
  std::string errorText;
  if (!permissions.LoadForUser(user.UserID, errorText)) throw Exception(TerminalText(errorText));
  // Without changes the stored flags are shown and no transaction is begun.
  if (command.Changes.empty()) {
    ShowRights(user, permissions, categories, command.DataName);
    return 0;
  }

  // Every name first, so that a wrong one changes nothing.
  std::vector<int> objectIDs;
  // The ids stand in the order of the changes, as the loop below pairs them by index.
  // FindSystemRight is used without a test for null because ParseRightsCommand has refused unknown
  // names.
  for (const TRightChange& change : command.Changes)
    objectIDs.push_back(IsCategoryRight(change.Right) ? CategoryID(categories, CategoryName(change.Right))
                                                      : FindSystemRight(change.Right)->ID);
  // As the dialog: the changes take effect together, or none does.
  THostDataBase& program = session.DataModule().ProgramDatabase();
  if (!program.HostBeginTransaction()) throw Exception("The program database could not begin a transaction");
  // The first flag that fails rolls back those set before it, so the message that no right was
  // changed holds.
  for (std::size_t i = 0; i < command.Changes.size(); ++i)
    if (!permissions.SetFlag(objectIDs[i], user.UserID, command.Changes[i].Flag)) {
      program.HostRollbackTransaction();
      throw Exception("The right " + command.Changes[i].Right + " of " + user.LoginName +
                      " could not be stored (the database's error is above): no right was changed");
    }
  if (!program.HostCommitTransaction())
    throw Exception("The rights of " + user.LoginName + " could not be stored: no right was changed");
  // Printed after the commit, so a right is not reported as given or taken before it is stored.
  for (const TRightChange& change : command.Changes) {
    const std::string what =
        IsCategoryRight(change.Right)
            ? "access to the query category \"" + CategoryName(change.Right) + "\""
            : std::string("the right ") + change.Right + " (" + FindSystemRight(change.Right)->Caption + ")";
    std::cout << (change.Flag == 1 ? "Gave " + UserText(user) + " " : "Took from " + UserText(user) + " ")
              << what << "\n";
  }
  // An administrator holds every right but alter-metadata whatever is stored:
  // a right taken is stored, and holds only once the user is no administrator.
  bool heldAnyway = false;
  // Looks for a right taken that an administrator keeps all the same: "--take design" sets it,
  // "--take alter-metadata" alone does not, since that one is not held by being an administrator.
  for (const TRightChange& change : command.Changes)
    heldAnyway = heldAnyway || (change.Flag == 0 && change.Right != "alter-metadata");
  if (user.IsAdministrator && heldAnyway)
    std::cout << user.LoginName
              << " is an administrator of the host system and still holds every right but alter-metadata: "
                 "a right taken from "
              << user.LoginName << " holds only once " << user.LoginName
              << " is no administrator (quorin-hostadmin ... user " << user.LoginName << " --no-admin)\n";
  if (!user.Active)
    std::cout << user.LoginName << " is not active on the host system and cannot log in until made active.\n";
  return 0;
}
