#pragma once
// Interrupts of a command-line run: SIGINT and SIGTERM become the run's
// cancel. The signal handler only writes the signal's number to a pipe; a
// watcher thread reads it and cancels the run's token (see ksCancelToken),
// which stops the call in flight on every connection it was given, again
// every tenth of a second until the run has seen the interrupt, so that a
// statement started just before the run looked at the flag is stopped too.
// The run itself sees the flag where it pumps messages. From a signal on, an
// attach or a detach of a database that the engine does not return from is
// waited for only a moment (see AbandonFirebirdWaits). Before the run starts
// (the login, the look-up of the report, a listing) a signal ends the tool
// within EndLimitMs whatever the engine does: when the work has not returned
// by then, the error log and standard error say so and the process ends
// with InterruptedExitCode.

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/ksCancelToken.h"

class TDBConnection;
class TQuorinParams;
class TDataModuleSQL;

// The exit status of a run ended by an interrupt (128 + SIGINT, as shells report it).
inline constexpr int InterruptedExitCode = 130;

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
  // The run has seen the interrupt: no further cancels are sent, and a cancel
  // one of the watched connections keeps for its next call is dropped, so
  // that the clean-up that follows is not cancelled. Called between calls.
  void Acknowledge();
  // The run's token, current on the run's thread while it runs (see TCancelScope).
  TCancelToken& Token() { return FToken; }
  // The run starts: from here an interrupt stops it through its token, and
  // its clean-up is waited for.
  void RunStarts() { FRunStarted.store(true); }
  // How long the work before the run is given to return after a signal.
  static constexpr int EndLimitMs = 5000;

private:
  void Watch();

  int FPipe[2] = {-1, -1};
  TCancelToken FToken;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FRunStarted{false};
  bool FHeld = false;
  std::vector<int> FWatched;
  std::vector<TDBConnection*> FConnections;
  std::thread FWatcher;
};
