#pragma once
// SIGINT and SIGTERM end the program the way its Exit command does, as a
// request: the program block cancels the session's running job and asks the
// main window to close once it has ended (which refuses while windows are
// open). The handler only writes to a pipe that the event loop watches.

class QObject;
class QSocketNotifier;

class TSignalQuit {
public:
  // onSignal runs on the user-interface thread for each signal.
  explicit TSignalQuit(QObject* owner, void (*onSignal)());
  ~TSignalQuit();
  TSignalQuit(const TSignalQuit&) = delete;
  TSignalQuit& operator=(const TSignalQuit&) = delete;
  // Puts the handlers back in place (the Firebird client, loaded by the
  // login, installs its own).
  void Install();

private:
  int FPipe[2] = {-1, -1};
  QSocketNotifier* FNotifier = nullptr;
};
