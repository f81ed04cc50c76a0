#include "tools/runner/uToolSession.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <termios.h>
#include <unistd.h>

#include "engine/uEngineStart.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "platform/db/ksDBDriverBase.h"
#include "platform/db/ksFirebirdDriver.h"

std::string WithoutNextWork(std::string message) {
  const std::string note = LinkRemadeNote;
  for (std::size_t at = message.find(note); at != std::string::npos; at = message.find(note, at))
    message.erase(at, note.size());
  return message;
}

void TStdErrErrorSink::ReportError(const std::string& message, int code) {
  ++FCount;
  const std::string line = TerminalText(WithoutNextWork(message)) + " [" + std::to_string(code) + "]\n";
  if (FHolding) {
    FHeld += line;
    return;
  }
  std::cerr << line << std::flush;
}

void TStdErrErrorSink::Release() {
  FHolding = false;
  std::cerr << FHeld << std::flush;
  FHeld.clear();
}

namespace {

// The terminal's modes while a prompt waits with its echo off, given back by
// a signal that ends the tool there.
termios PromptTerminal{};
volatile sig_atomic_t PromptWaiting = 0;

extern "C" void EndOnSignal(int number) {
  // A prompt's line is ended, and the echo given back, as its read would.
  if (PromptWaiting) {
    tcsetattr(STDIN_FILENO, TCSANOW, &PromptTerminal);
    const char newline = '\n';
    if (write(STDERR_FILENO, &newline, 1) < 0) {
      // Nothing more can be done for the terminal.
    }
  }
  // The default action of the signal ends the process once this returns.
  std::signal(number, SIG_DFL);
  raise(number);
}

} // namespace

void EndToolOnSignals() {
  struct sigaction action {};
  action.sa_handler = EndOnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  KeepFirebirdClientUpOnSignals(true);
}

int EndTool(const char* toolName, int exitCode) {
  if (FirebirdDetachLeft())
    std::cerr << toolName
              << ": the database engine did not finish closing a database (see the error log); what was "
                 "written is kept, and the tool ends without waiting for the engine"
              << std::endl;
  EndProcessIfFirebirdCallLeft(exitCode);
  return exitCode;
}

std::string ReadLineWithoutEcho(const std::string& prompt) {
  std::cerr << prompt << std::flush;
  termios saved{};
  const bool active = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (active) {
    PromptTerminal = saved;
    PromptWaiting = 1;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  if (!std::getline(std::cin, line)) line.clear();
  if (active) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    PromptWaiting = 0;
  }
  std::cerr << std::endl;
  return line;
}

std::string ReadLoginPassword(const std::string& prompt) {
  if (const char* value = std::getenv(PasswordVariable)) {
    std::string password = value;
    // Read once at the tool's login, before its first job, and kept from
    // the processes it starts.
    unsetenv(PasswordVariable); // NOLINT(concurrency-mt-unsafe)
    return password;
  }
  if (!isatty(STDIN_FILENO))
    throw Exception(std::string("No password: set ") + PasswordVariable + " or run on a terminal");
  return ReadLineWithoutEcho(prompt);
}

TToolSession::TToolSession() {
  FParams = std::make_unique<TQuorinParams>();
  FErrorSink = std::make_shared<TStdErrErrorSink>();
  FDataModule = std::make_unique<TDataModuleSQL>(FErrorSink);
  FServices = InstallEngineServices(*FParams, *FDataModule);
  // The program's own log files, in the program folder, as its start writes them.
  KestrinLog().InitLogging("KsVexaQuorin.exe", FDataModule->GetErrorLogFileName(),
                           FDataModule->GetLogFileName(), FDataModule->GetSQLLogFileName(), false, "",
                           1000000, FDataModule->GetCustomerID(), false);
}

TToolSession::~TToolSession() {
  FServices.Remove();
  FDataModule.reset();
  FParams.reset();
}

void TToolSession::Login(const std::string& dataName, const std::string& login, const std::string& password) {
  std::string message;
  int code = 0;
  // As the program's start: the data name is set first and the login is
  // made on the host-system name it maps to.
  FParams->SetDataName(dataName);
  if (!FDataModule->Login(FParams->GetHostSystemName(), login, password, message, code)) {
    const std::string refusal = FParams->HostLoginRefusal;
    if (refusal.empty()) throw ELoginFailed(message, code);
    FDataModule->Log("Login refused by the host", lmLoginStep, llError,
                     message + " [" + IntToStr(code) + "]");
    throw ELoginRefused("Login failed: " + refusal);
  }
  // As the program's main window after the login: only a user granted the
  // right to use the system goes on.
  if (CurrentUser(*FParams).CanUseSystem() != 1)
    throw Exception(
        "You do not have access rights to this system\r\nPlease talk to your System Administrator");
}
