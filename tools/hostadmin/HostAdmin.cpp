// quorin-hostadmin: adds and changes the users and the organisation of the
// local host system, and gives and takes the users' rights. See README.md
// beside this file.

#include "foundation/ksIniFiles.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "platform/db/ksDBConnection.h"
#include "platform/db/ksSQLiteDriver.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tools/common/uToolMain.h"
#include "tools/hostadmin/uHostRights.h"
#include "tools/runner/uToolSession.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Ends with the heading of the rights list, because Usage appends the lines of RightsUsageLines
// straight after it and then UsageTail. A text added below "Rights:" would come between the
// heading and its list.
const char* const UsageHead =
    "Usage: quorin-hostadmin (--ini HOST-INI | --database FILE) [--create] user LOGIN [--id N] [--title T] "
    "[--forenames F] [--surname S] [--function F] [--admin | --no-admin] [--active | --inactive] "
    "[--password]\n"
    "  or:  quorin-hostadmin (--ini HOST-INI | --database FILE) [--create] organisation [--name N] [--code "
    "C] "
    "[--id-text T]\n"
    "  or:  quorin-hostadmin (--ini HOST-INI | --database FILE) users\n"
    "  or:  quorin-hostadmin --data-name NAME --user LOGIN rights USER [--give RIGHT]... [--take RIGHT]...\n"
    "  or:  quorin-hostadmin --help | --version\n"
    "Keeps the users and the organisation of the local host system (the host\n"
    "system class Quorin.LocalHostSystem) in its users database, an SQLite file,\n"
    "and gives the users their rights in the program database.\n"
    "\n"
    "Commands:\n"
    "  user LOGIN              adds the user LOGIN, or changes the fields given of\n"
    "                          the user of that login name (matched ignoring case);\n"
    "                          a new user needs --password. The first user of a new\n"
    "                          users database is an active administrator, and the\n"
    "                          last active administrator stays one\n"
    "  organisation            sets the organisation's name, national code and\n"
    "                          identification text; without options shows them\n"
    "  users                   lists the users: id, login name, administrator,\n"
    "                          active, name and job title\n"
    "  rights USER             gives and takes rights of the user of the login name\n"
    "                          USER, the rights the windows' User permissions dialog\n"
    "                          sets; without --give and --take shows them\n"
    "\n"
    "The users database:\n"
    "  --ini HOST-INI          the file that Database= in [Interface] of the\n"
    "                          host-system INI names (a relative name is taken in\n"
    "                          the INI's folder; LocalHostSystem.db without the key);\n"
    "                          the INI must exist\n"
    "  --database FILE         the file FILE\n"
    "  --create                makes the users database, in a missing or empty file\n"
    "                          only, and only with a user or the organisation; without\n"
    "                          it a missing file is refused. A file that holds other\n"
    "                          tables, or is no database, is refused either way and\n"
    "                          left as it is\n"
    "\n"
    "Options of user:\n"
    "  --id N                  the user id, 1 or above (a new user without it gets\n"
    "                          the next free id)\n"
    "  --title T               the user's title\n"
    "  --forenames F           the user's forenames\n"
    "  --surname S             the user's surname\n"
    "  --function F            the user's job title\n"
    "  --admin, --no-admin     makes the user an administrator of the host system\n"
    "                          (who holds every right), or not\n"
    "  --active, --inactive    lets the user log in, or not\n"
    "  --password              reads the user's password from standard input: on a\n"
    "                          terminal typed twice without echo, otherwise the\n"
    "                          first line; it is never an argument, and only a\n"
    "                          salted hash of it is stored\n"
    "\n"
    "Options of organisation:\n"
    "  --name N                the organisation's name\n"
    "  --code C                the organisation's national code\n"
    "  --id-text T             the organisation's identification text (shown as its\n"
    "                          name in reports)\n"
    "\n"
    "Options of rights:\n"
    "  --data-name NAME        the data name whose program database keeps the rights,\n"
    "                          as quorin-run takes it (in the environment of the\n"
    "                          setup's quorin-env.sh)\n"
    "  --user LOGIN            an administrator of the host system, who logs in with\n"
    "                          the password from QUORIN_PASSWORD, or typed on the\n"
    "                          terminal\n"
    "  --give RIGHT            gives the user the right\n"
    "  --take RIGHT            takes the right from the user\n"
    "\n"
    "Rights:\n";

// Stands apart from the rights that RightsUsageLines writes, since a category right has a free
// name and no row in the table of system rights. Its description starts in the same column as
// theirs.
const char* const UsageTail = "  category:NAME           access to the query category NAME\n";

// The text is joined once, at the first call, and kept in a static, so the c_str() that main hands
// on stays valid until the program ends.
const std::string& Usage() {
  static const std::string usage = UsageHead + RightsUsageLines() + UsageTail;
  return usage;
}

// Options of the form --name VALUE and flags of the form --name.
struct TOptions {
  // Keyed by the name without its dashes. An option given twice keeps its last value.
  std::map<std::string, std::string> Values;
  // ParseOptions enters a flag only when it is given, so the presence of the key is the answer and
  // the stored bool is not read.
  std::map<std::string, bool> Flags;

  // Keeps "not given" apart from "given as empty text": --title "" yields an empty string and
  // clears the title, while no --title yields nullopt and leaves the title as it was.
  std::optional<std::string> Value(const std::string& name) const {
    auto found = Values.find(name);
    if (found == Values.end()) return std::nullopt;
    return found->second;
  }
  bool Flag(const std::string& name) const { return Flags.count(name) > 0; }
};

// Reads the arguments from index from on; the names come without dashes. The argument after a
// value option is taken as it stands, even if it is empty or starts with dashes, so "--title
// --admin" sets the title to "--admin" and no flag. An argument that matches neither list ends the
// parse with an error, so a caller that allows no names accepts no arguments.
TOptions ParseOptions(const std::vector<std::string>& args, std::size_t from,
                      const std::vector<std::string>& valueNames, const std::vector<std::string>& flagNames) {
  TOptions options;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool known = false;
    for (const std::string& name : valueNames)
      if (arg == "--" + name) {
        if (i + 1 >= args.size()) throw EUsage(arg + " needs a value");
        // Steps over the value so that the loop does not read it as an option. The reference arg
        // stays bound to the option itself, so the comparisons that follow still test the option
        // and not its value.
        options.Values[name] = args[++i];
        known = true;
      }
    for (const std::string& name : flagNames)
      if (arg == "--" + name) {
        options.Flags[name] = true;
        known = true;
      }
    if (known) continue;
    std::vector<std::string> options;
    for (const std::vector<std::string>* names : {&valueNames, &flagNames})
      for (const std::string& name : *names)
        options.push_back("--" + name);
    // The pointers are taken only when the list of strings is complete: a vector that still grows
    // would move the strings and leave the earlier pointers dangling.
    std::vector<const char*> texts;
    for (const std::string& option : options)
      texts.push_back(option.c_str());
    throw UnknownOption(arg, texts);
  }
  return options;
}

// Asks twice on a terminal, where a typing error cannot be seen; piped input has one line read and
// no prompt. Both ways end in the same check for an empty password.
std::string ReadPassword() {
  std::string password;
  if (isatty(STDIN_FILENO)) {
    password = ReadLineWithoutEcho("Password: ");
    if (ReadLineWithoutEcho("Password again: ") != password) throw Exception("The passwords differ");
  } else {
    // At the end of the input getline leaves the password empty, which is refused below. It
    // removes the line feed but not a carriage return before it, so a line ending in CR LF would
    // otherwise give a password with an invisible last character.
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
  }
  if (password.empty()) throw Exception("An empty password is not allowed");
  return password;
}

// ---------------------------------------------------------------------------
// The command line

struct TCommandLine {
  // "--ini" or "--database" with its value; empty for rights.
  std::string Locator;
  // Goes with Locator: if the same option is repeated, the last value counts.
  std::string LocatorValue;
  bool Create = false;
  // Set for rights alone, and required there; with the other commands it is refused.
  std::string DataName;
  // The administrator who logs in for rights, not the user whose rights change, who is the first
  // of Args.
  std::string User;
  std::string Command;
  // The arguments after the command.
  std::vector<std::string> Args;
};

// Takes the options in front of the command and leaves what follows it unread in Args, for the
// parser of that command. With "--database u.db --create user clerk --admin" the loop stops at
// index 3, the command is "user" and Args holds "clerk" and "--admin". So --create has to come
// before the command; after it, the command's own parser refuses it as unknown.
TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  static const char* const options[] = {"--ini", "--database", "--create", "--data-name", "--user"};
  TCommandLine line;
  std::size_t at = 0;
  for (; at < args.size() && IsOptionLike(args[at]); ++at) {
    const std::string& arg = args[at];
    if (arg == "--create") {
      line.Create = true;
      continue;
    }
    // Points at the field that takes the next argument, so that the check for a missing value
    // stands once, below, for the four options that have one.
    std::string* value = nullptr;
    if (arg == "--ini" || arg == "--database") {
      // Two different options would name two files with no rule for which one counts. The same
      // option twice passes.
      if (!line.Locator.empty() && line.Locator != arg) throw EUsage("--ini and --database together");
      line.Locator = arg;
      value = &line.LocatorValue;
    } else if (arg == "--data-name") {
      value = &line.DataName;
    } else if (arg == "--user") {
      value = &line.User;
    } else {
      throw UnknownOption(arg, options);
    }
    // An empty value is refused like a missing one, which lets the checks below treat an empty
    // field as an option that was not given.
    if (at + 1 >= args.size() || args[at + 1].empty()) throw EUsage(arg + " needs a value");
    *value = args[++at];
  }
  if (at >= args.size()) throw EUsage("Missing command: user, organisation, users or rights");
  line.Command = args[at];
  line.Args.assign(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  if (line.Command != "user" && line.Command != "organisation" && line.Command != "users" &&
      line.Command != "rights")
    throw EUsage("Unknown command " + line.Command);
  // The two groups of options do not mix: rights finds its databases through the data name and a
  // login, the other commands work on the file named by --ini or --database. Past this point a
  // command other than rights has a Locator with a value.
  if (line.Command == "rights") {
    if (!line.Locator.empty() || line.Create)
      throw EUsage("rights goes with --data-name and --user, not with --ini, --database or --create");
    if (line.DataName.empty()) throw EUsage("rights needs --data-name");
    if (line.User.empty()) throw EUsage("rights needs --user, an administrator's login name");
  } else {
    if (!line.DataName.empty() || !line.User.empty()) throw EUsage("--data-name and --user go with rights");
    if (line.Locator.empty()) throw EUsage("Name the users database with --ini HOST-INI or --database FILE");
  }
  return line;
}

// The login as typed, not yet trimmed, with the options parsed but not yet applied; ChangedUser
// does both.
struct TUserCommand {
  std::string Login;
  TOptions Options;
};

// Works on the arguments alone and touches no file. Run calls it first for its checks, and
// CommandUser calls it again for the result, so it has to stay free of side effects.
TUserCommand ParseUserCommand(const std::vector<std::string>& args) {
  static const char* const userOptions[] = {"--id",       "--title",   "--forenames", "--surname",
                                            "--function", "--admin",   "--no-admin",  "--active",
                                            "--inactive", "--password"};
  // rfind with position 0 tests for a prefix: "user --id 5" is told that the login name is
  // missing, rather than that --id is unknown.
  if (args.empty() || args[0].rfind("--", 0) == 0) throw EUsage("user needs a login name");
  // A login written as an option ("-x") is a mistyped option.
  if (IsOptionLike(args[0])) throw UnknownOption(args[0], userOptions);
  TUserCommand command;
  command.Login = args[0];
  command.Options = ParseOptions(args, 1, {"id", "title", "forenames", "surname", "function"},
                                 {"admin", "no-admin", "active", "inactive", "password"});
  const TOptions& options = command.Options;
  // A login of blanks passes the checks above, but would be stored as an empty name once
  // ChangedUser has trimmed it.
  if (Trim(command.Login).empty()) throw EUsage("user needs a login name");
  if (options.Flag("admin") && options.Flag("no-admin")) throw EUsage("--admin and --no-admin together");
  if (options.Flag("active") && options.Flag("inactive")) throw EUsage("--active and --inactive together");
  // The upper bound is the largest 32-bit int. ChangedUser converts the same text and casts it to
  // int without a check of its own, so this range is what keeps that cast exact.
  if (auto id = options.Value("id")) {
    int64_t value = 0;
    if (!TryStrToInt(*id, value) || value < 1 || value > 2147483647)
      throw EUsage("--id needs a number from 1");
  }
  return command;
}

// ---------------------------------------------------------------------------
// The users database file

// The file the options name, and how to name another.
struct THostTarget {
  std::string FileName;
  // The setting or option that names the file.
  std::string Setting;
};

// Turns the option into a file name. With --database the name is taken unchecked and left to
// InspectFile. With --ini the INI itself has to exist, be readable and have the right section
// before its entry is followed. Setting goes along for the messages, so that they name the place
// to correct.
THostTarget HostTarget(const TCommandLine& line) {
  if (line.Locator == "--database") return {line.LocatorValue, "--database"};
  // With an error code is_regular_file does not throw; a failed look yields false and is reported
  // as an INI that does not exist.
  std::error_code error;
  if (!std::filesystem::is_regular_file(line.LocatorValue, error))
    throw Exception("The host-system INI file " + line.LocatorValue + " does not exist");
  if (access(line.LocatorValue.c_str(), R_OK) != 0)
    throw Exception(
        "The host-system INI file " + line.LocatorValue +
        " cannot be read: the user running this may not read it; give that user the right to read "
        "that file");
  // Any other file (a database, a note) would read as an INI naming the
  // default users database beside it.
  if (!TIniFile(line.LocatorValue).SectionExists("Interface"))
    throw Exception("The file " + line.LocatorValue +
                    " is not a host-system INI: it has no [Interface] section naming the local host system's "
                    "users database. Give --ini the data name's INI (ini/NAME.INI of the setup)");
  return {TLocalHostDatabase::FileNameFromIni(line.LocatorValue),
          "Database= in [Interface] of " + line.LocatorValue};
}

enum class TFileKind {
  Missing,       // no file yet
  Empty,         // 0 bytes, or a database without tables
  UsersDatabase, // holds the table of the users
};

// What is in the file; a file that holds something else than the users
// database is refused, read only and never written.
TFileKind InspectFile(const THostTarget& target) {
  namespace fs = std::filesystem;
  const std::string& file = target.FileName;
  // The common end of the refusals below, so that each tells which setting or option to change.
  const std::string correct = ". Correct " + target.Setting +
                              " to name the local host system's users database (--create makes a new one).";
  std::error_code error;
  // status follows links, so a link to nothing looks like a missing file, while symlink_status
  // looks at the link itself. Such a link is refused by name instead of being taken as a free
  // place for a new database.
  const fs::file_status status = fs::status(file, error);
  if (!fs::exists(status)) {
    if (fs::is_symlink(fs::symlink_status(file, error)))
      throw Exception("The users database " + file + " that " + target.Setting + " names is a link to " +
                      fs::read_symlink(file, error).string() + ", which does not exist" + correct);
    return TFileKind::Missing;
  }
  if (!fs::is_regular_file(status))
    throw Exception("The users database " + file + " that " + target.Setting + " names is not a file" +
                    correct);
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw Exception("The users database " + file + " that " + target.Setting +
                    " names cannot be read: " + std::generic_category().message(errno));
  // An SQLite 3 file starts with the 15 characters "SQLite format 3" and a zero byte, 16 bytes in
  // all. The comparison covers the whole array and so includes the zero that ends the literal.
  char header[16] = {};
  in.read(header, sizeof header);
  // Nothing to read means a file of 0 bytes, which SQLite itself takes as a database without
  // content. From 1 to 15 bytes it is some other file, and the length test below refuses it before
  // the bytes are compared.
  if (in.gcount() == 0) return TFileKind::Empty;
  const std::string notADatabase = "The file " + file + " that " + target.Setting +
                                   " names is not a database, so it holds no users "
                                   "of the local host system; it is left as it is" +
                                   correct;
  if (in.gcount() < static_cast<std::streamsize>(sizeof header) ||
      std::memcmp(header, "SQLite format 3", sizeof header) != 0)
    throw Exception(notADatabase);
  std::vector<std::string> tables;
  // A right header does not prove a readable database, so an error from the engine is caught and
  // told again with the file and the setting that names it.
  try {
    tables = InspectDatabaseTables(file);
  } catch (const std::exception& e) {
    throw Exception("The file " + file + " that " + target.Setting + " names cannot be read as a database (" +
                    e.what() + "); it is left as it is" + correct);
  }
  // A database without tables holds nothing that could be lost, so it counts the same as a file of
  // 0 bytes and may be filled with --create.
  if (tables.empty()) return TFileKind::Empty;
  // The table of the users alone decides; other tables beside it do not matter.
  if (std::any_of(tables.begin(), tables.end(),
                  [](const std::string& table) { return SameText(table, "HOSTUSERS"); }))
    return TFileKind::UsersDatabase;
  std::string named;
  // Names at most three tables to keep the message short: A, B, C and D give "A, B, C, ...".
  for (std::size_t i = 0; i < tables.size() && i < 3; ++i)
    named += (i ? ", " : "") + tables[i];
  if (tables.size() > 3) named += ", ...";
  throw Exception("The database " + file + " that " + target.Setting + " names holds tables of its own (" +
                  named +
                  ") and no users of the local host system: it is not a users database, and it is "
                  "left as it is" +
                  correct);
}

// Makes the users database in a missing or empty file with its first
// content. A failed --create leaves the name as it found it; the loser of two
// made at once is told to use the winner's.
void MakeUsersDatabase(const std::string& fileName, const std::function<void(TLocalHostDatabase&)>& fill) {
  // The one error translated here is that of a name taken in the meantime. Others, such as one
  // thrown by fill while it writes the first content, pass through to the caller unchanged.
  try {
    TLocalHostDatabase::MakeNew(fileName, fill);
  } catch (const ELocalHostDatabaseTaken&) {
    throw Exception("The users database " + fileName +
                    " was made by another quorin-hostadmin at the same moment: run the command again without "
                    "--create");
  }
}

// ---------------------------------------------------------------------------
// The commands

bool IsActiveAdministrator(const TLocalHostUser& user) {
  // Both are needed: an administrator who is inactive cannot log in, so he does not count when the
  // last one is looked for.
  return user.IsAdministrator && user.Active;
}

// The user as the command leaves it, checked against the users the database
// holds now (none for a new one): a new user needs a password, an id is one
// user's, and the database keeps an active administrator once it has one.
TLocalHostUser ChangedUser(const TUserCommand& command, const std::vector<TLocalHostUser>& users,
                           bool& exists, const std::string& usersCommand) {
  // Works on copies and writes nothing, so an exception from here leaves the database as it was.
  // CommandUser stores the result.
  const TOptions& options = command.Options;
  // The key is trimmed and in upper case, and the stored names are compared in the same form, so
  // "clerk" and " CLERK " are one user. An existing user keeps the spelling that is stored.
  const std::string key = UpperCase(Trim(command.Login));
  TLocalHostUser user;
  exists = false;
  // Counts the users other than the one being changed, so it tells whether an active administrator
  // remains whatever this command does to its own user.
  bool otherAdministrator = false;
  // Starting from 0 gives the first user the id 1. Gaps are not filled: ids 1, 2 and 7 make 8 the
  // next one.
  int highest = 0;
  for (const TLocalHostUser& other : users) {
    highest = std::max(highest, other.UserID);
    if (UpperCase(Trim(other.LoginName)) == key) {
      // Starting from the stored user is what keeps the fields that the command does not name.
      user = other;
      exists = true;
    } else if (IsActiveAdministrator(other)) {
      otherAdministrator = true;
    }
  }
  // Taken before the flags are applied below, since afterwards the old state is gone.
  const bool wasAdministrator = exists && IsActiveAdministrator(user);
  if (!exists) {
    if (!options.Flag("password")) throw EUsage("A new user needs --password");
    user.LoginName = Trim(command.Login);
    user.UserID = highest + 1;
  }
  // Replaces the id just chosen for a new user, or the stored id of an existing one.
  // RunRightsCommand loads and stores rights by this id.
  if (auto id = options.Value("id")) user.UserID = static_cast<int>(StrToInt(*id));
  // Runs after the id is settled, so it covers one that was given as well as one that was kept.
  // The user's own entry is passed over by its key, so giving a user the id he already has is no
  // clash.
  for (const TLocalHostUser& other : users)
    if (other.UserID == user.UserID && UpperCase(Trim(other.LoginName)) != key)
      throw Exception("The user id " + IntToStr(user.UserID) + " is the user " + other.LoginName + "'s");
  if (auto value = options.Value("title")) user.Title = *value;
  if (auto value = options.Value("forenames")) user.Forenames = *value;
  if (auto value = options.Value("surname")) user.Surname = *value;
  if (auto value = options.Value("function")) user.UserFunction = *value;
  if (options.Flag("admin")) user.IsAdministrator = true;
  if (options.Flag("no-admin")) user.IsAdministrator = false;
  if (options.Flag("active")) user.Active = true;
  if (options.Flag("inactive")) user.Active = false;

  // The change may go ahead if an active administrator is there afterwards, either this user or
  // another. The cases below are those that would leave none.
  if (IsActiveAdministrator(user) || otherAdministrator) return user;
  // With no users yet the first one has to be the administrator, so a new database does not start
  // without one.
  if (users.empty())
    throw Exception("The first user of a users database is its administrator, who gives the other users "
                    "their rights: add " +
                    user.LoginName + " with --admin (and not --inactive)");
  if (wasAdministrator)
    throw Exception(user.LoginName +
                    " is the last active administrator of the local host system: without one nobody may give "
                    "the users their rights or manage them. Make another user an administrator first (" +
                    usersCommand + " user LOGIN --admin)");
  // Here the database had no active administrator before the command either. The change takes
  // nothing away and is let through, so such a database can still be edited.
  return user;
}

// A users database this user may only read: a change is refused naming the
// file, or its folder, where the engine writes its journal.
void RefuseReadOnly(const std::string& file, const TCommandLine& line) {
  // organisation without arguments just shows the values, so it also works on a file that may not
  // be written. Run does not call this function for users.
  if (line.Command == "organisation" && line.Args.empty()) return;
  const std::string folder = std::filesystem::path(file).parent_path().string();
  if (access(file.c_str(), W_OK) != 0)
    throw Exception("The users database " + file +
                    " cannot be written: the user running this may not write it; give that user the right to "
                    "write that file");
  // A bare file name such as "users.db" has an empty parent path, which stands for the current
  // folder, so "." is tested in its place.
  if (access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
    throw Exception("The users database " + file +
                    " cannot be written: the user running this may not write its folder " + folder +
                    ", where each change keeps its journal; give that user the right to write that folder");
}

// The command line that names the same users database, for a message.
std::string UsersCommand(const TCommandLine& line) {
  // ChangedUser appends "user LOGIN --admin" to this, which makes a full command to run next.
  // Rights, which has no Locator, does not come here.
  return "quorin-hostadmin " + line.Locator + " " + ShellWord(line.LocatorValue);
}

// Reads the users, works out the changed one, and writes it last. Without a users database the
// list is empty and database stays null; Run has then already made sure that --create was given,
// so a null pointer here means that the file is to be made.
int CommandUser(const TCommandLine& line, const THostTarget& target, TFileKind kind) {
  const TUserCommand command = ParseUserCommand(line.Args);
  std::unique_ptr<TLocalHostDatabase> database;
  std::vector<TLocalHostUser> users;
  if (kind == TFileKind::UsersDatabase) {
    database = std::make_unique<TLocalHostDatabase>(target.FileName, TLocalHostDatabase::TOpen::ExistingOnly);
    users = database->GetUsers(false);
  }
  bool exists = false;
  TLocalHostUser user = ChangedUser(command, users, exists, UsersCommand(line));
  // The password last of the checks, and before anything is made.
  if (command.Options.Flag("password")) user.PasswordHash = HashHostPassword(ReadPassword());
  if (database) {
    database->WriteUser(user);
  } else {
    // The new user is written as the first content while the database is being made, so no users
    // database without a user is left behind if the write fails.
    MakeUsersDatabase(target.FileName, [&user](TLocalHostDatabase& created) { created.WriteUser(user); });
  }
  // Reached after the write has succeeded, since a failure throws. The id is shown because a new
  // user may have been given one.
  std::cout << (exists ? "Changed" : "Added") << " user " << user.LoginName << " (id " << user.UserID
            << ")\n";
  return 0;
}

// Without options it shows the three values, with options it sets them. The write takes name, code
// and identification text together, so those not given have to be supplied from somewhere: empty
// for a new database, the stored values for an existing one.
int CommandOrganisation(const TCommandLine& line, const THostTarget& target, TFileKind kind) {
  const TOptions options = ParseOptions(line.Args, 0, {"name", "code", "id-text"}, {});
  if (kind != TFileKind::UsersDatabase) {
    // "--create organisation" alone has nothing to store, so it is refused instead of leaving a
    // database without content.
    if (options.Values.empty())
      throw Exception("The users database " + target.FileName +
                      " is not made yet: --create makes it only to set the organisation (--name, --code, "
                      "--id-text) or to add a user");
    MakeUsersDatabase(target.FileName, [&options](TLocalHostDatabase& created) {
      created.SetOrganisation(options.Value("name").value_or(""), options.Value("code").value_or(""),
                              options.Value("id-text").value_or(""));
    });
    return 0;
  }
  TLocalHostDatabase database(target.FileName, TLocalHostDatabase::TOpen::ExistingOnly);
  THostOrganisation organisation = database.GetOrganisation();
  std::string idText = database.GetLicenseString();
  if (options.Values.empty()) {
    std::cout << "Name: " << organisation.Name << "\nNational code: " << organisation.NationalCode
              << "\nIdentification: " << idText << "\n";
    return 0;
  }
  // The values read above fill in for the options not given. An option given as empty text does
  // count, so --name "" clears the name and keeps the other two.
  database.SetOrganisation(options.Value("name").value_or(organisation.Name),
                           options.Value("code").value_or(organisation.NationalCode),
                           options.Value("id-text").value_or(idText));
  return 0;
}

// Prints one line per user with six fields parted by tabs. Its options are parsed with two empty
// lists, so an argument after users is an error.
int CommandUsers(const TCommandLine& line, const THostTarget& target, TFileKind kind) {
  ParseOptions(line.Args, 0, {}, {});
  // Comes up with "--create users" on a missing or empty file: Run lets that through because of
  // --create, but a list gives nothing to put into a new database.
  if (kind != TFileKind::UsersDatabase)
    throw Exception("The users database " + target.FileName +
                    " is not made yet, so there are no users to list: --create makes it with its first user "
                    "(user LOGIN --admin --password)");
  TLocalHostDatabase database(target.FileName, TLocalHostDatabase::TOpen::ExistingOnly);
  for (const TLocalHostUser& user : database.GetUsers(false))
    std::cout << user.UserID << "\t" << user.LoginName << "\t" << (user.IsAdministrator ? "admin" : "-")
              << "\t" << (user.Active ? "active" : "inactive") << "\t" << LocalHostUserName(user) << "\t"
              << user.UserFunction << "\n";
  return 0;
}

// Goes from the cheap checks to the costly ones: arguments, then the file name, then the content
// of the file, then the right to write it, and last the command, which may ask for a password. An
// error in an earlier step thus shows before a later one has begun.
int Run(const std::vector<std::string>& args) {
  const TCommandLine line = ParseCommandLine(args);
  // Branches off before HostTarget, because rights has no Locator from which a file could be
  // named.
  if (line.Command == "rights")
    return RunRightsCommand(ParseRightsCommand(line.DataName, line.User, line.Args));
  // Every argument is checked before the file is looked at.
  if (line.Command == "user")
    ParseUserCommand(line.Args);
  else
    ParseOptions(line.Args, 0,
                 line.Command == "organisation" ? std::vector<std::string>{"name", "code", "id-text"}
                                                : std::vector<std::string>{},
                 {});
  const THostTarget target = HostTarget(line);
  const TFileKind kind = InspectFile(target);
  // --create is not looked at when a users database is already there: the command then goes on as
  // it would without it.
  if (kind == TFileKind::UsersDatabase && line.Command != "users") RefuseReadOnly(target.FileName, line);
  // A mistyped name must not become a new, empty host.
  if (kind == TFileKind::Missing && !line.Create)
    throw Exception("The host database " + target.FileName + " does not exist (--create makes a new one)");
  if (kind == TFileKind::Empty && !line.Create)
    throw Exception("The file " + target.FileName + " that " + target.Setting +
                    " names is empty: --create makes the users database in it");
  if (line.Command == "user") return CommandUser(line, target, kind);
  if (line.Command == "organisation") return CommandOrganisation(line, target, kind);
  return CommandUsers(line, target, kind);
}

} // namespace

int main(int argc, char** argv) {
  // The rights command opens the program database: as every tool that may,
  // a signal ends it at once, and an attach or a detach left to the engine
  // does not hold its end.
  EndToolOnSignals();
  return EndTool("quorin-hostadmin", RunToolMain("quorin-hostadmin", Usage().c_str(), argc, argv, Run));
}
