// The command line: data name, connection string, login, password,
// automatic login, NOHOSTCONNECT and log level for the positional rules, the
// switch words, "~" aliases and the automation switches.

#include <gtest/gtest.h>

#include <cstring>

#include "shell/uStartOptions.h"

namespace {

// Turns lists of arguments into start settings with ReadCommandLine and compares the resulting
// fields with tables of expected values. A row of this struct holds two inputs, the arguments
// without the program name and a password from the environment, followed by the results expected
// from them. Further tests cover a switch word in the login's place, the mark on a typed password,
// the search for program options, and the helpers that wipe an argument and take a variable out of
// the environment. The tests pass no state to one another.
struct TLineCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string EnvironmentPassword;
  std::string DataName;
  // Filled in the rows whose first argument contains "~": the argument A~B arrives here whole, and
  // DataName then gets a fixed name instead of the argument.
  std::string ConnectionString;
  std::string LoginName;
  std::string Password;
  // Expected true with three or more arguments, with an alias, or with a login and a password from
  // the environment. The alias needs no credentials.
  bool AutoLogin;
  bool NoHostConnect;
  // 0 without a logging word, 3 for INFOLOGGING and 4 for DEBUG. INFOLOGGING followed by DEBUG
  // gives 4, so the first word found does not settle the level.
  int LogLevel;
  // /AUTOMATION and -Embedding leave DataName empty although they stand first, while /regserver is
  // still kept as the data name.
  TAutomationSwitch Automation;
};

// Rows are filled by position, so their values must keep the order of the fields in TLineCase.
// Positions are counted with the switch words included: in {x, Debug, noHostConnect} the last two
// become login and password and also set log level 4 and NoHostConnect. With two arguments a
// switch word is not taken as a login, so {DemoPractice, infologging} leaves LoginName empty and
// does not log in.
const TLineCase LineCases[] = {
    {"no arguments", {}, "", "", "", "", "", false, false, 0, TAutomationSwitch::None},
    {"data name only",
     {"DemoPractice"},
     "",
     "DemoPractice",
     "",
     "",
     "",
     false,
     false,
     0,
     TAutomationSwitch::None},
    {"DEBUG alone is the data name too",
     {"DEBUG"},
     "",
     "DEBUG",
     "",
     "",
     "",
     false,
     false,
     4,
     TAutomationSwitch::None},
    {"two arguments: the dialog asks, the login filled in",
     {"DemoPractice", "drdemo"},
     "",
     "DemoPractice",
     "",
     "drdemo",
     "",
     false,
     false,
     0,
     TAutomationSwitch::None},
    {"three arguments log in",
     {"DemoPractice", "drdemo", "secret"},
     "",
     "DemoPractice",
     "",
     "drdemo",
     "secret",
     true,
     false,
     0,
     TAutomationSwitch::None},
    {"alias, credentials and NOHOSTCONNECT",
     {"EMISALIAS~1", "user", "pw", "NOHOSTCONNECT"},
     "",
     "EMIS",
     "EMISALIAS~1",
     "user",
     "pw",
     true,
     true,
     0,
     TAutomationSwitch::None},
    {"an alias alone logs in", {"A~B"}, "", "EMIS", "A~B", "", "", true, false, 0, TAutomationSwitch::None},
    {"switch words count as positions",
     {"DemoPractice", "drdemo", "NOHOSTCONNECT"},
     "",
     "DemoPractice",
     "",
     "drdemo",
     "NOHOSTCONNECT",
     true,
     true,
     0,
     TAutomationSwitch::None},
    {"mixed case switches",
     {"x", "Debug", "noHostConnect"},
     "",
     "x",
     "",
     "Debug",
     "noHostConnect",
     true,
     true,
     4,
     TAutomationSwitch::None},
    {"debugx is no switch", {"debugx"}, "", "debugx", "", "", "", false, false, 0, TAutomationSwitch::None},
    {"INFOLOGGING gives level 3",
     {"DemoPractice", "infologging"},
     "",
     "DemoPractice",
     "",
     "",
     "",
     false,
     false,
     3,
     TAutomationSwitch::None},
    {"DEBUG wins over INFOLOGGING",
     {"INFOLOGGING", "DEBUG"},
     "",
     "INFOLOGGING",
     "",
     "",
     "",
     false,
     false,
     4,
     TAutomationSwitch::None},
    {"automation start keeps no data name",
     {"/AUTOMATION"},
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     0,
     TAutomationSwitch::Automation},
    {"automation start with credentials",
     {"-Embedding", "user", "pw"},
     "",
     "",
     "",
     "user",
     "pw",
     true,
     false,
     0,
     TAutomationSwitch::Embedding},
    {"registration switch",
     {"/regserver"},
     "",
     "/regserver",
     "",
     "",
     "",
     false,
     false,
     0,
     TAutomationSwitch::RegServer},
    {"password from the environment with two arguments",
     {"DemoPractice", "drdemo"},
     "env secret",
     "DemoPractice",
     "",
     "drdemo",
     "env secret",
     true,
     false,
     0,
     TAutomationSwitch::None},
    {"the third argument wins over the environment",
     {"DemoPractice", "drdemo", "arg"},
     "env secret",
     "DemoPractice",
     "",
     "drdemo",
     "arg",
     true,
     false,
     0,
     TAutomationSwitch::None},
};

TEST(StartOptions, CommandLines) {
  for (const TLineCase& c : LineCases) {
    // Adds the row's name to a failure message; the source line alone would not tell which row
    // failed.
    SCOPED_TRACE(c.Name);
    const TCommandLine line = ReadCommandLine(c.Args, c.EnvironmentPassword);
    // EXPECT rather than ASSERT, so a wrong field does not hide the fields and rows after it.
    EXPECT_EQ(c.DataName, line.DataName);
    EXPECT_EQ(c.ConnectionString, line.ConnectionString);
    EXPECT_EQ(c.LoginName, line.LoginName);
    EXPECT_EQ(c.Password, line.Password);
    EXPECT_EQ(c.AutoLogin, line.AutoLogin);
    EXPECT_EQ(c.NoHostConnect, line.NoHostConnect);
    EXPECT_EQ(c.LogLevel, line.LogLevel);
    EXPECT_EQ(c.Automation, line.Automation);
  }
}

// A switch word in the login's place is no login to fill in.
TEST(StartOptions, ASwitchWordIsNoLoginForTheDialog) {
  // The environment password is left to its default. The word is dropped here because the line has
  // two arguments; with three, the table expects Debug itself as the login.
  EXPECT_EQ("", ReadCommandLine({"DemoPractice", "debug"}).LoginName);
  EXPECT_EQ("drdemo", ReadCommandLine({"DemoPractice", "drdemo"}).LoginName);
}

// Only a password typed as the third argument itself is marked (and warned
// of in the log); the variable and standard input are not.
TEST(StartOptions, APasswordArgumentIsMarked) {
  // The flag tells where the password came from, not whether there is one: the "variable" row has
  // a password too and stays unmarked. A switch after the third argument does not change the mark.
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string EnvironmentPassword;
    bool InArguments;
  } cases[] = {
      {"third argument", {"DemoPractice", "drdemo", "secret"}, "", true},
      {"third argument with switches", {"DemoPractice", "drdemo", "secret", "DEBUG"}, "", true},
      {"standard input", {"DemoPractice", "drdemo", "-"}, "", false},
      {"variable", {"DemoPractice", "drdemo"}, "env secret", false},
      {"dialog", {"DemoPractice", "drdemo"}, "", false},
      {"data name only", {"DemoPractice"}, "env secret", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.InArguments, ReadCommandLine(c.Args, c.EnvironmentPassword).PasswordInArguments);
  }
}

// A lone "-" in the third place announces a password that is still to be read. AutoLogin is
// already on while Password is empty, so a caller has to look at PasswordFromInput before using
// Password.
TEST(StartOptions, PasswordFromStandardInput) {
  const TCommandLine line = ReadCommandLine({"DemoPractice", "drdemo", "-"});
  EXPECT_TRUE(line.PasswordFromInput);
  EXPECT_TRUE(line.AutoLogin);
  EXPECT_EQ("", line.Password);
}

// --help and --version win wherever they are; the third argument is a
// password and never an option; the automation switches are not unknown.
TEST(StartOptions, ProgramOptions) {
  // Unknown is filled only in the rows that expect TProgramOption::Unknown. For {--bogus,
  // --version} the search must go on past the wrong option, and must then not report --bogus.
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    TProgramOption Option;
    std::string Unknown;
  } cases[] = {
      {"none", {}, TProgramOption::None, ""},
      {"help", {"--help"}, TProgramOption::Help, ""},
      {"short help after a data name", {"DemoPractice", "-h"}, TProgramOption::Help, ""},
      {"version wins over a wrong option", {"--bogus", "--version"}, TProgramOption::Version, ""},
      {"wrong option", {"--bogus"}, TProgramOption::Unknown, "--bogus"},
      {"wrong option after a data name", {"DemoPractice", "-x"}, TProgramOption::Unknown, "-x"},
      {"password like an option", {"DemoPractice", "drdemo", "--help"}, TProgramOption::None, ""},
      {"password from standard input", {"DemoPractice", "drdemo", "-"}, TProgramOption::None, ""},
      {"automation switches", {"/AUTOMATION", "-Embedding", "-regserver"}, TProgramOption::None, ""},
      {"switch words",
       {"DemoPractice", "drdemo", "secret", "DEBUG", "NOHOSTCONNECT"},
       TProgramOption::None,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh for each row, so a name left by an earlier row cannot affect the check.
    std::string unknown;
    // The call fills unknown by reference, so it has to come before unknown is compared.
    EXPECT_EQ(c.Option, FindProgramOption(c.Args, unknown));
    EXPECT_EQ(c.Unknown, unknown);
  }
}

TEST(StartOptions, WipedArgumentAndTakenVariable) {
  // An array and not a pointer to the literal, because WipeArgument writes into it. It holds 7
  // bytes: six letters and the terminator.
  char argument[] = "secret";
  WipeArgument(argument);
  // Six written zeros and the literal's own terminator make 7 bytes, so the whole array is
  // compared and a single letter left behind is noticed.
  EXPECT_EQ(0, std::memcmp(argument, "\0\0\0\0\0\0", 7));
  setenv("QUORIN_SHELL_TEST_VALUE", "value", 1);
  EXPECT_EQ("value", TakeEnvironmentValue("QUORIN_SHELL_TEST_VALUE"));
  // getenv gives null only for a variable that is gone; one set to an empty value would give a
  // valid pointer.
  EXPECT_EQ(nullptr, std::getenv("QUORIN_SHELL_TEST_VALUE"));
  // Taking a missing variable gives an empty string, so the value can be had only once.
  EXPECT_EQ("", TakeEnvironmentValue("QUORIN_SHELL_TEST_VALUE"));
}

} // namespace
