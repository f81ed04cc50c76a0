#pragma once
// The program's command line, read before the windowing toolkit sees it.
//
//   quorin [DATANAME | ALIAS~...] [LOGIN] [PASSWORD] [DEBUG] [INFOLOGGING] [NOHOSTCONNECT]
//
// Arguments are positional: the first names the data (an alias holding "~"
// stands for the data name "EMIS" with the alias as connection string), the
// second and third are the login and password, and three or more arguments
// log in without the dialog. The switch words DEBUG, INFOLOGGING and
// NOHOSTCONNECT are recognised anywhere (whole argument, any case) and still
// count as positional arguments. The password comes from the environment
// variable QUORIN_PASSWORD (cleared once read) with exactly two arguments,
// or from the first line of standard input with "-" as the third argument;
// with two arguments and no such variable the login dialog asks for it (the
// login filled in). A password given as the third argument itself is still
// taken, for the stored shortcuts that rely on it, but every user of the
// machine can read it in the process list until it is wiped from the
// process's argument memory: the program logs a warning. /AUTOMATION, /EMBEDDING, /REGSERVER and /UNREGSERVER
// (also with "-", any case) ask for the automation server.

#include <string>
#include <vector>

// The usage text of --help (a wrong option gets one line and a pointer to --help).
extern const char* const QuorinUsage;

// An option that is answered without starting the program.
enum class TProgramOption { None, Help, Version, Unknown };

// --help (or -h) and --version, which win wherever they are; otherwise an
// argument that starts with "-" and is none of the automation switches
// (Unknown, its text in unknownOption). The third argument is the password
// and is never read as an option; "-" alone there reads it from standard input.
TProgramOption FindProgramOption(const std::vector<std::string>& args, std::string& unknownOption);

// The automation switches; None for an ordinary start.
enum class TAutomationSwitch { None, Automation, Embedding, RegServer, UnregServer };

// The log level the switches ask for, 0 when none.
inline constexpr int NoLogLevelSwitch = 0;

// The warning logged when the password was the third argument itself.
inline constexpr const char* PasswordArgumentWarning =
    "The password was given on the command line, where every user of this computer can read it: "
    "set QUORIN_PASSWORD and give only the data name and the login, or give \"-\" and type it on "
    "standard input";

// The environment variable that can hold the password of a two-argument start.
inline constexpr const char* ProgramPasswordVariable = "QUORIN_PASSWORD";
// The third argument that reads the password from standard input.
inline constexpr const char* PasswordFromInputArgument = "-";

struct TCommandLine {
  std::vector<std::string> Args;
  TAutomationSwitch Automation = TAutomationSwitch::None;
  bool DataNameGiven = false;
  std::string DataName;
  std::string ConnectionString;
  std::string LoginName;
  std::string Password;
  bool AutoLogin = false;
  bool NoHostConnect = false;
  // 4 for DEBUG, 3 for INFOLOGGING (DEBUG wins), else NoLogLevelSwitch.
  int LogLevel = NoLogLevelSwitch;
  // The password is to be read from standard input (the third argument is "-").
  bool PasswordFromInput = false;
  // The password was the third argument itself (not "-").
  bool PasswordInArguments = false;

  bool AutomationStart() const {
    return Automation == TAutomationSwitch::Automation || Automation == TAutomationSwitch::Embedding;
  }
};

bool HasDebugSwitch(const std::vector<std::string>& args);
bool HasInfoLoggingSwitch(const std::vector<std::string>& args);
bool HasNoHostConnectSwitch(const std::vector<std::string>& args);
// The first automation switch among the arguments.
TAutomationSwitch FindAutomationSwitch(const std::vector<std::string>& args);
// The switch as written on a command line ("/AUTOMATION").
std::string AutomationSwitchText(TAutomationSwitch value);

// Reads the arguments (without the program's name). environmentPassword is
// the value QUORIN_PASSWORD had (empty when unset): with exactly two
// arguments it is the password and the start logs in without the dialog.
TCommandLine ReadCommandLine(const std::vector<std::string>& args,
                             const std::string& environmentPassword = "");

// Overwrites an argument in the process's argument memory, so the process
// table no longer shows it.
void WipeArgument(char* argument);
// The value of the variable, which is then removed from the environment;
// empty when unset.
std::string TakeEnvironmentValue(const char* name);
