// quorin-hostadmin: adds and changes the users and the organisation of the
// local host system. See README.md beside this file.

#include "foundation/ksSysUtils.h"
#include "platform/db/ksFirebirdDriver.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tools/common/uToolMain.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const Usage =
    "Usage: quorin-hostadmin (--ini HOST-INI | --database FILE) [--create] COMMAND [OPTIONS]\n"
    "  --create   makes the host database when its file is missing (a missing\n"
    "             file is refused without it; the INI file must exist)\n"
    "Commands:\n"
    "  user LOGIN [--id N] [--title T] [--forenames F] [--surname S] [--function F]\n"
    "             [--admin | --no-admin] [--active | --inactive] [--password]\n"
    "      Adds the user or changes the fields given; a new user needs --password,\n"
    "      which reads the password from standard input.\n"
    "  organisation [--name N] [--code C] [--id-text T]\n"
    "      Sets the organisation's name, national code and identification text;\n"
    "      without options shows them.\n"
    "  users\n"
    "      Lists the users.\n";

// Options of the form --name VALUE and flags of the form --name.
struct TOptions {
  std::map<std::string, std::string> Values;
  std::map<std::string, bool> Flags;

  std::optional<std::string> Value(const std::string& name) const {
    auto found = Values.find(name);
    if (found == Values.end()) return std::nullopt;
    return found->second;
  }
  bool Flag(const std::string& name) const { return Flags.count(name) > 0; }
};

TOptions ParseOptions(const std::vector<std::string>& args, std::size_t from,
                      const std::vector<std::string>& valueNames, const std::vector<std::string>& flagNames) {
  TOptions options;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool known = false;
    for (const std::string& name : valueNames)
      if (arg == "--" + name) {
        if (i + 1 >= args.size()) throw EUsage(arg + " needs a value");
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
    std::vector<const char*> texts;
    for (const std::string& option : options)
      texts.push_back(option.c_str());
    throw UnknownOption(arg, texts);
  }
  return options;
}

std::string ReadLineNoEcho(const char* prompt) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios old{};
  tcgetattr(STDIN_FILENO, &old);
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line;
  std::getline(std::cin, line);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::fputs("\n", stderr);
  return line;
}

std::string ReadPassword() {
  std::string password;
  if (isatty(STDIN_FILENO)) {
    password = ReadLineNoEcho("Password: ");
    if (ReadLineNoEcho("Password again: ") != password) throw Exception("The passwords differ");
  } else {
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
  }
  if (password.empty()) throw Exception("An empty password is not allowed");
  return password;
}

void CommandUser(TLocalHostDatabase& database, const std::vector<std::string>& args, std::size_t at) {
  if (at >= args.size() || args[at].rfind("--", 0) == 0) throw EUsage("user needs a login name");
  const std::string login = args[at];
  TOptions options = ParseOptions(args, at + 1, {"id", "title", "forenames", "surname", "function"},
                                  {"admin", "no-admin", "active", "inactive", "password"});
  if (options.Flag("admin") && options.Flag("no-admin")) throw EUsage("--admin and --no-admin together");
  if (options.Flag("active") && options.Flag("inactive")) throw EUsage("--active and --inactive together");

  TLocalHostUser user;
  bool exists = database.FindUser(login, user);
  if (!exists) {
    if (!options.Flag("password")) throw EUsage("A new user needs --password");
    user.LoginName = login;
    user.UserID = database.NextUserID();
  }
  if (auto id = options.Value("id")) {
    int64_t value = 0;
    if (!TryStrToInt(*id, value) || value < 1 || value > 2147483647)
      throw EUsage("--id needs a number from 1");
    user.UserID = static_cast<int>(value);
  }
  if (auto value = options.Value("title")) user.Title = *value;
  if (auto value = options.Value("forenames")) user.Forenames = *value;
  if (auto value = options.Value("surname")) user.Surname = *value;
  if (auto value = options.Value("function")) user.UserFunction = *value;
  if (options.Flag("admin")) user.IsAdministrator = true;
  if (options.Flag("no-admin")) user.IsAdministrator = false;
  if (options.Flag("active")) user.Active = true;
  if (options.Flag("inactive")) user.Active = false;
  if (options.Flag("password")) user.PasswordHash = HashHostPassword(ReadPassword());
  database.WriteUser(user);
  std::cout << (exists ? "Changed" : "Added") << " user " << user.LoginName << " (id " << user.UserID
            << ")\n";
}

void CommandOrganisation(TLocalHostDatabase& database, const std::vector<std::string>& args, std::size_t at) {
  TOptions options = ParseOptions(args, at, {"name", "code", "id-text"}, {});
  THostOrganisation organisation = database.GetOrganisation();
  std::string idText = database.GetLicenseString();
  if (options.Values.empty()) {
    std::cout << "Name: " << organisation.Name << "\nNational code: " << organisation.NationalCode
              << "\nIdentification: " << idText << "\n";
    return;
  }
  database.SetOrganisation(options.Value("name").value_or(organisation.Name),
                           options.Value("code").value_or(organisation.NationalCode),
                           options.Value("id-text").value_or(idText));
}

void CommandUsers(TLocalHostDatabase& database, const std::vector<std::string>& args, std::size_t at) {
  ParseOptions(args, at, {}, {});
  for (const TLocalHostUser& user : database.GetUsers(false))
    std::cout << user.UserID << "\t" << user.LoginName << "\t" << (user.IsAdministrator ? "admin" : "-")
              << "\t" << (user.Active ? "active" : "inactive") << "\t" << LocalHostUserName(user) << "\t"
              << user.UserFunction << "\n";
}

// The host database the options name: through the host-system INI (which
// must exist) or directly. A missing database file is refused with its path
// unless create is set: a mistyped name must not become a new, empty host.
std::string HostDatabaseFile(const std::string& option, const std::string& name, bool create) {
  std::error_code error;
  std::string fileName = name;
  if (option == "--ini") {
    if (!std::filesystem::is_regular_file(name, error))
      throw Exception("The host-system INI file " + name + " does not exist");
    fileName = TLocalHostDatabase::FileNameFromIni(name);
  }
  if (!create && !std::filesystem::exists(fileName, error))
    throw Exception("The host database " + fileName + " does not exist (--create makes a new one)");
  return fileName;
}

int Run(const std::vector<std::string>& args) {
  static const char* const options[] = {"--ini", "--database", "--create"};
  if (!args.empty() && args[0] != "--ini" && args[0] != "--database" && IsOptionLike(args[0]))
    throw UnknownOption(args[0], options);
  if (args.size() < 3) throw EUsage("Missing arguments");
  if (args[0] != "--ini" && args[0] != "--database") throw EUsage("The first option is --ini or --database");
  std::size_t at = 2;
  const bool create = args[at] == "--create";
  if (create) ++at;
  if (at >= args.size()) throw EUsage("Missing arguments");
  if (IsOptionLike(args[at])) throw UnknownOption(args[at], options);

  const std::string& command = args[at];
  if (command != "user" && command != "organisation" && command != "users")
    throw EUsage("Unknown command " + command);
  // A login written as an option ("-x") is a mistyped option, told before
  // the database is opened.
  static const char* const userOptions[] = {"--id",       "--title",   "--forenames", "--surname",
                                            "--function", "--admin",   "--no-admin",  "--active",
                                            "--inactive", "--password"};
  if (command == "user" && at + 1 < args.size() && IsOptionLike(args[at + 1]) &&
      args[at + 1].rfind("--", 0) != 0)
    throw UnknownOption(args[at + 1], userOptions);
  TLocalHostDatabase database(HostDatabaseFile(args[0], args[1], create));
  if (command == "user")
    CommandUser(database, args, at + 1);
  else if (command == "organisation")
    CommandOrganisation(database, args, at + 1);
  else
    CommandUsers(database, args, at + 1);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const int code = RunToolMain("quorin-hostadmin", Usage, argc, argv, Run);
  // As every program that can open a database of the engine: an attach or a
  // detach left to it would hold the engine's own shut-down for ever.
  EndProcessIfFirebirdCallLeft(code);
  return code;
}
