#pragma once
// The entry point the command-line tools share: --help (or -h) prints the
// usage text and --version the version with the database clients', both on
// standard output with exit code 0 and before anything else is done; the
// tool's work runs inside it, a wrong use prints the message and where the
// usage is on standard error (exit code 2), any other failure its message
// (exit code 1).

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/ksSysUtils.h"
#include "platform/db/ksClientVersions.h"

// A command line the tool cannot use.
class EUsage : public Exception {
public:
  using Exception::Exception;
};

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
