#pragma once
// The entry point the command-line tools share: --help (or -h) prints the
// usage text and --version the version with the database clients', both on
// standard output with exit code 0 and before anything else is done; the
// tool's work runs inside it, a wrong use prints the message and where the
// usage is on standard error (exit code 2), any other failure its message
// (exit code 1).

#include <functional>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "foundation/ksSysUtils.h"
#include "platform/db/ksClientVersions.h"

// A command line the tool cannot use.
class EUsage : public Exception {
public:
  using Exception::Exception;
};

// Is the argument written as an option ("-x", "--name")? A lone "-" is not.
inline bool IsOptionLike(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-';
}

// The refusal of an argument written as an option that is none of the
// tool's: one line, which names the option meant when a dash is missing
// ("-list" for "--list").
inline EUsage UnknownOption(const std::string& arg, std::span<const char* const> options = {}) {
  const std::string text = "Unknown option " + arg;
  if (arg.rfind("--", 0) != 0)
    for (const char* option : options)
      if ("-" + arg == option) return EUsage(text + " (did you mean -" + arg + "?)");
  return EUsage(text);
}

// The line after a wrong use's message: the usage itself would bury the
// message under a screenful.
inline std::string TryHelpLine(const std::string& toolName) {
  return "Try '" + toolName + " --help'.\n";
}

// A message with its CR LF line breaks as a terminal wants them.
inline std::string TerminalText(const std::string& message) {
  return StringReplace(message, "\r\n", "\n", rfReplaceAll);
}

inline int RunToolMain(const char* toolName, const char* usage, int argc, char** argv,
                       const std::function<int(const std::vector<std::string>&)>& run) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << ProgramVersionText(toolName);
      return 0;
    }
  }
  try {
    return run(args);
  } catch (const EUsage& e) {
    std::cerr << toolName << ": " << e.Message() << "\n" << TryHelpLine(toolName);
    return 2;
  } catch (const std::exception& e) {
    std::cerr << toolName << ": " << TerminalText(e.what()) << "\n";
    return 1;
  }
}
