#pragma once
// Interrupts of a command-line run: SIGINT and SIGTERM become the run's
// cancel. The signal handler only writes the signal's number to a pipe; a
// watcher thread reads it and cancels the run's token (see ksCancelToken),
// which stops the call in flight on every connection it was given, again
// every tenth of a second until the run has seen the interrupt, so that a
// statement started just before the run looked at the flag is stopped too.
// The run itself sees the flag where it pumps messages. From a signal on, an
// attach or a detach of a database that the engine does not return from is
// waited for only a moment (see AbandonFirebirdWaits).
//
// A signal ends the tool within seconds whatever the engine does. Before the
// run starts (the login, the look-up of the report, a listing) the work is
// given EndLimitMs to return. Once the run has started, the engine is given
// EndLimitMs to hear the cancel (the run returns), and the run's clean-up
// CleanUpLimitMs from then. When the engine does not answer in that time (an
// engine waiting on a lock a stopped process holds, a server gone silent),
// the error log and standard error say so and the process ends at once, as
// after a kill by the signal: exit status 128 + the signal's number, nothing
// more written (the outputs and the previous result file stay as they were;
// what the run leaves is cleared by the next login).

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/ksCancelToken.h"

class TDBConnection;
class TQuorinParams;
class TDataModuleSQL;

// The exit status of a run ended by SIGINT (128 + SIGINT, as shells report
// it); SIGTERM's is 143 (see TRunInterrupt::ExitCode).
inline constexpr int InterruptedExitCode = 130;
// The exit status of a tool ended on a signal without waiting for its
// engine: that of a process the signal killed.
inline int EndedBySignalExitCode(int signalNumber) {
  return 128 + signalNumber;
}

class TRunInterrupt {
public:
  // Installs the handlers of SIGINT and SIGTERM and starts the watcher. One at a time per process.
  TRunInterrupt();
  // Stops the watcher and puts the previous handlers back.
  ~TRunInterrupt();
  TRunInterrupt(const TRunInterrupt&) = delete;
  TRunInterrupt& operator=(const TRunInterrupt&) = delete;

  // Puts this run's handlers back in place once the session is open: the
  // Firebird client, loaded meanwhile, puts its own in their place (and hands
  // the signals it takes to this run until then).
  void Release();
  // The connections whose calls an interrupt stops: the program database's and
  // those of the session's connected hosts.
  void WatchSession(TDataModuleSQL& dataModule, TQuorinParams& params);
  // A signal has come.
  bool Interrupted() const { return FToken.Cancelled(); }
  // The exit status of a tool the interrupt ended: 128 + the number of the
  // first signal, as shells report a process that signal ended (130 for
  // SIGINT, 143 for SIGTERM).
  static int ExitCode();
  // The run has seen the interrupt: no further cancels are sent, and a cancel
  // one of the watched connections keeps for its next call is dropped, so
  // that the clean-up that follows is not cancelled. Called between calls.
  // After a signal, the clean-up's bound runs from the first call.
  void Acknowledge();
  // The run's token, current on the run's thread while it runs (see TCancelScope).
  TCancelToken& Token() { return FToken; }
  // The run starts: from here an interrupt stops it through its token, and
  // its clean-up is waited for.
  void RunStarts() { FRunStarted.store(true); }
  // The run and its clean-up are over: what is left (the detach of the
  // session's databases) has bounds of its own.
  void RunEnds() { FRunEnded.store(true); }
  // How long the work before the run is given to return after a signal, and
  // the engine to hear the run's cancel.
  static constexpr int EndLimitMs = 5000;
  // How long the run's clean-up (its temporary tables, its lock) is given
  // once the run has heard the interrupt.
  static constexpr int CleanUpLimitMs = 10000;

private:
  void Watch();

  int FPipe[2] = {-1, -1};
  TCancelToken FToken;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FRunStarted{false};
  std::atomic<bool> FRunEnded{false};
  // When the run heard the interrupt (steady-clock ticks; 0 before).
  std::atomic<long long> FHeardAt{0};
  bool FHeld = false;
  std::vector<int> FWatched;
  std::vector<TDBConnection*> FConnections;
  std::thread FWatcher;
};
