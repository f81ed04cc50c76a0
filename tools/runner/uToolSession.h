#pragma once
// The session of a command-line tool, set up as the program's start sets up
// its own: the session object, the data module with an error sink that
// writes to standard error, the log files in the program folder, every
// layer's services (InstallEngineServices) and the login sequence of the
// data module. quorin-run and quorin-demogen's register command use it.

#include <memory>
#include <string>

#include "foundation/ksHooks.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/ksErrorSink.h"
#include "tools/common/uToolMain.h"

class TDataModuleSQL;
class TQuorinParams;

// Writes each reported error to standard error: the message (line breaks as
// they are meant) and its code.
class TStdErrErrorSink : public IErrorSink {
public:
  void ReportError(const std::string& message, int code) override;
  // Reports so far.
  int Count() const { return FCount; }
  // Keeps the reports from now on, in their order, until Release writes
  // them: what a failed run's clean-up met is told after the run's failure.
  void Hold() { FHolding = true; }
  void Release();

private:
  int FCount = 0;
  bool FHolding = false;
  std::string FHeld;
};

// SIGINT and SIGTERM end the tool at once with the signal's own default
// action, whatever the database engine is doing: the Firebird client, which
// takes SIGTERM for itself once it is in use and then waits for its
// connections to close, hands the signal over instead. For a tool without
// an interrupt of its own (quorin-demogen); call first thing in main.
void EndToolOnSignals();

// The end of a tool's main: when an attach or a detach of a database was
// left to the engine, the engine's own shut-down would wait for it for ever,
// so the tool says so on standard error and ends here with exitCode; else
// it returns exitCode.
int EndTool(const char* toolName, int exitCode);

// A tool ends after its work: the message without the promise that a lost
// connection is made again for the next work.
std::string WithoutNextWork(std::string message);

// The environment variable a tool takes the login password from.
inline constexpr const char* PasswordVariable = "QUORIN_PASSWORD";

// The password of a tool's login: the value of QUORIN_PASSWORD, which is
// then removed from the environment, or else, when standard input is a
// terminal, a line typed there without echo after the prompt (written to
// standard error). Raises when there is neither. The password is never an
// argument and never written anywhere.
std::string ReadLoginPassword(const std::string& prompt);

// A line typed on the terminal of standard input without echo, after the
// prompt (written to standard error), and the line ended there. A signal that
// ends the tool meanwhile (EndToolOnSignals) gives the terminal its echo back
// and ends the prompt's line, so the shell's prompt starts on a line of its own.
std::string ReadLineWithoutEcho(const std::string& prompt);

// A login the host refused, told in words for the user: a wrong user name or
// password, or an account the host holds inactive.
class ELoginRefused : public Exception {
public:
  using Exception::Exception;
};

// A login that failed for another reason than the host's refusal: the
// login sequence's result code (TLoginCode) and message, for the tool to
// say what to fix. The code is for the log (the login sequence writes it
// there), not for the user's eyes.
class ELoginFailed : public Exception {
public:
  ELoginFailed(const std::string& message, int code)
      : Exception("Login failed: " + message), Code(code), Detail(message) {}
  const int Code;
  // The sequence's message as it gave it.
  const std::string Detail;
};

class TToolSession {
public:
  // The session object and the data module, with their services and the log.
  TToolSession();
  ~TToolSession();
  TToolSession(const TToolSession&) = delete;
  TToolSession& operator=(const TToolSession&) = delete;

  // The login sequence on the data name; raises ELoginFailed ("Login failed:
  // " + the sequence's message) when it fails, or ELoginRefused when the
  // host refused the credentials (the login dialog's words for the refusal,
  // the sequence's text and code going to the log).
  void Login(const std::string& dataName, const std::string& login, const std::string& password);

  TQuorinParams& Params() { return *FParams; }
  TDataModuleSQL& DataModule() { return *FDataModule; }
  TStdErrErrorSink& ErrorSink() { return *FErrorSink; }

private:
  // Declared first: the data module goes before the session object.
  std::unique_ptr<TQuorinParams> FParams;
  std::shared_ptr<TStdErrErrorSink> FErrorSink;
  std::unique_ptr<TDataModuleSQL> FDataModule;
  // Declared last: the hooks go before the data module and the session.
  THooksToken FServices;
};
