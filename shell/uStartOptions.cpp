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

} // namespace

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
  if (HasDebugSwitch(args))
    line.LogLevel = 4;
  else if (HasInfoLoggingSwitch(args))
    line.LogLevel = 3;
  line.NoHostConnect = HasNoHostConnectSwitch(args);
  if (!line.AutomationStart() && !args.empty()) {
    line.DataNameGiven = true;
    if (args[0].find('~') == std::string::npos) {
      line.DataName = args[0];
    } else {
      line.DataName = "EMIS";
      line.ConnectionString = args[0];
      line.AutoLogin = true;
    }
  }
  if (args.size() > 2) {
    line.LoginName = args[1];
    if (args[2] == PasswordFromInputArgument)
      line.PasswordFromInput = true;
    else
      line.Password = args[2];
    line.AutoLogin = true;
  } else if (args.size() == 2 && !environmentPassword.empty()) {
    line.LoginName = args[1];
    line.Password = environmentPassword;
    line.AutoLogin = true;
  }
  return line;
}

void WipeArgument(char* argument) {
  if (argument) std::memset(argument, 0, std::strlen(argument));
}

std::string TakeEnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return "";
  std::string result = value;
  unsetenv(name);
  return result;
}
