/*
 * Turns the argument list, without the program name, into a start request: a help or version
 * option, an automation switch, or a data name with an optional login. Meaning comes partly from
 * position (data name, login and password at 0, 1 and 2) and partly from words searched for in the
 * whole list. FindProgramOption reports unknown options, while ReadCommandLine gathers the rest
 * without reporting errors. The last two functions clear an argument or an environment variable at
 * its source.
 */
#include "shell/uStartOptions.h"

#include <cstdlib>
#include <cstring>

#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"

namespace {

bool HasSwitchWord(const std::vector<std::string>& args, const char* word) {
  for (const std::string& arg : args)
    if (SameText(arg, word)) return true;
  return false;
}

// One of the switch words (which still count as positional arguments).
bool IsSwitchWord(const std::string& arg) {
  // Lets "DEMO DEBUG" with no environment password leave LoginName empty instead of offering DEBUG
  // as the login.
  return HasSwitchWord({arg}, "DEBUG") || HasSwitchWord({arg}, "INFOLOGGING") ||
         HasSwitchWord({arg}, "NOHOSTCONNECT");
}

} // namespace

const char* const QuorinUsage =
    "Usage: quorin [DATANAME | ALIAS~...] [LOGIN] [PASSWORD | -] [DEBUG] [INFOLOGGING] [NOHOSTCONNECT]\n"
    "  or:  quorin /AUTOMATION | /EMBEDDING | /REGSERVER | /UNREGSERVER\n"
    "  or:  quorin --help | --version\n"
    "Starts the workbench with its windows (it needs a desktop session) and logs\n"
    "in: with the dialog, or without it when LOGIN and PASSWORD are given.\n"
    "  DATANAME          the data name to log in to (its settings file\n"
    "                    DATANAME.INI); an alias holding \"~\" logs in to the host\n"
    "                    system EMIS with the alias as its connection string\n"
    "  LOGIN PASSWORD    log in as LOGIN without the dialog; \"-\" as PASSWORD reads\n"
    "                    it from the first line of standard input; with DATANAME\n"
    "                    and LOGIN only, the password comes from QUORIN_PASSWORD\n"
    "                    when it is set, else the login dialog asks for it. A\n"
    "                    PASSWORD typed here can be read by every user of the\n"
    "                    computer (a warning is logged)\n"
    "  DEBUG             logs everything (log level 4); INFOLOGGING logs level 3\n"
    "  NOHOSTCONNECT     works without the host system's database\n"
    "  /AUTOMATION, /EMBEDDING\n"
    "                    serves automation clients on the session bus (no window\n"
    "                    until a client asks for one)\n"
    "  /REGSERVER, /UNREGSERVER\n"
    "                    writes or removes the session bus's activation file for\n"
    "                    this program\n"
    "The settings are read from QUORIN_PROGRAM_DIR and QUORIN_CONFIG_DIR: on a setup\n"
    "made by quorin-setup (the demo or a practice) in DEST, . DEST/quorin-env.sh\n"
    "sets both; on a demo made by the source tree's scripts/make-demo.sh DEST,\n"
    ". DEST/demo-env.sh.\n"
    "Exit status: 0 ended, 1 could not start or log in, 2 wrong use, 3 ended without\n"
    "waiting for database work that did not heed its stop (after a signal or Exit).\n";

// Two passes let help and version win over an unknown option before them: "--foo --help" gives
// Help. unknownOption is written only when Unknown is returned.
TProgramOption FindProgramOption(const std::vector<std::string>& args, std::string& unknownOption) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Position 2 is the password, which may itself begin with a dash or read "--help".
    if (i == 2) continue;
    if (args[i] == "--help" || args[i] == "-h") return TProgramOption::Help;
    if (args[i] == "--version") return TProgramOption::Version;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i == 2 || arg.size() < 2 || arg[0] != '-') continue;
    // Automation switches may start with a dash as well as a slash, so "-EMBEDDING" is not
    // unknown.
    if (FindAutomationSwitch({arg}) != TAutomationSwitch::None) continue;
    unknownOption = arg;
    return TProgramOption::Unknown;
  }
  return TProgramOption::None;
}

bool HasDebugSwitch(const std::vector<std::string>& args) {
  return HasSwitchWord(args, "DEBUG");
}

bool HasInfoLoggingSwitch(const std::vector<std::string>& args) {
  return HasSwitchWord(args, "INFOLOGGING");
}

bool HasNoHostConnectSwitch(const std::vector<std::string>& args) {
  return HasSwitchWord(args, "NOHOSTCONNECT");
}

TAutomationSwitch FindAutomationSwitch(const std::vector<std::string>& args) {
  static const struct {
    const char* Word;
    TAutomationSwitch Value;
  } switches[] = {{"AUTOMATION", TAutomationSwitch::Automation},
                  {"EMBEDDING", TAutomationSwitch::Embedding},
                  {"REGSERVER", TAutomationSwitch::RegServer},
                  {"UNREGSERVER", TAutomationSwitch::UnregServer}};
  // The first argument that matches decides: "/REGSERVER /AUTOMATION" gives RegServer.
  for (const std::string& arg : args) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
    for (const auto& entry : switches)
      if (SameText(arg.substr(1), entry.Word)) return entry.Value;
  }
  return TAutomationSwitch::None;
}

std::string AutomationSwitchText(TAutomationSwitch value) {
  switch (value) {
  case TAutomationSwitch::Automation:
    return "/AUTOMATION";
  case TAutomationSwitch::Embedding:
    return "/EMBEDDING";
  case TAutomationSwitch::RegServer:
    return "/REGSERVER";
  case TAutomationSwitch::UnregServer:
    return "/UNREGSERVER";
  case TAutomationSwitch::None:
    break;
  }
  return "";
}

TCommandLine ReadCommandLine(const std::vector<std::string>& args, const std::string& environmentPassword) {
  TCommandLine line;
  line.Args = args;
  line.Automation = FindAutomationSwitch(args);
  // DEBUG wins when both words are present; with neither, LogLevel keeps its default.
  if (HasDebugSwitch(args))
    line.LogLevel = 4;
  else if (HasInfoLoggingSwitch(args))
    line.LogLevel = 3;
  line.NoHostConnect = HasNoHostConnectSwitch(args);
  // On an automation start the first argument may be the switch itself, so no data name is taken
  // from it.
  if (!line.AutomationStart() && !args.empty()) {
    line.DataNameGiven = true;
    if (args[0].find('~') == std::string::npos) {
      line.DataName = args[0];
    } else {
      // The whole argument, tilde included, becomes the connection string, and AutoLogin is set
      // even when no login name follows.
      line.DataName = "EMIS";
      line.ConnectionString = args[0];
      line.AutoLogin = true;
    }
  }
  // With three or more arguments the one at position 2 takes precedence over environmentPassword:
  // "DEMO CLERK -" sets LoginName to CLERK and PasswordFromInput to true.
  if (args.size() > 2) {
    line.LoginName = args[1];
    if (args[2] == PasswordFromInputArgument)
      line.PasswordFromInput = true;
    else {
      line.Password = args[2];
      line.PasswordInArguments = true;
    }
    line.AutoLogin = true;
  } else if (args.size() == 2 && !environmentPassword.empty()) {
    line.LoginName = args[1];
    line.Password = environmentPassword;
    line.AutoLogin = true;
  } else if (args.size() == 2 && !IsSwitchWord(args[1])) {
    // Without the variable the login dialog asks, the login filled in.
    line.LoginName = args[1];
  }
  return line;
}

// Overwrites the caller's characters in place, so any copy must be taken first; afterwards the
// argument reads as an empty string. Null is ignored.
void WipeArgument(char* argument) {
  if (argument) std::memset(argument, 0, std::strlen(argument));
}

// Gives an empty string both for an unset variable and for an empty one; a second call for the
// same name finds nothing.
std::string TakeEnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return "";
  std::string result = value;
  // The value is copied first because removing the variable can invalidate the pointer from
  // getenv. Child processes started later do not inherit it.
  unsetenv(name); // NOLINT(concurrency-mt-unsafe): read once at the start, before any thread
  return result;
}
