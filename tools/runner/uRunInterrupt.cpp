#include "tools/runner/uRunInterrupt.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "foundation/ksKestrinLog.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksDBConnection.h"
#include "platform/db/ksFirebirdDriver.h"

namespace {

std::atomic<int> SignalPipe{-1};
// Set by the handler itself, so that a signal let through by Release is seen
// at once, before the watcher has read the pipe.
std::atomic<bool> SignalSeen{false};
// The first of SIGINT and SIGTERM that came (0 before).
std::atomic<int> FirstSignal{0};
struct sigaction PreviousInt {};
struct sigaction PreviousTerm {};

extern "C" void OnInterruptSignal(int signalNumber) {
  const int saved = errno;
  int none = 0;
  FirstSignal.compare_exchange_strong(none, signalNumber);
  SignalSeen.store(true);
  // The tool ends whatever the engine does: an attach or a detach it never
  // returns from is waited for only a moment.
  AbandonFirebirdWaits();
  const int pipe = SignalPipe.load();
  if (pipe >= 0) {
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = write(pipe, &byte, 1);
  }
  errno = saved;
}

struct sigaction InterruptAction() {
  struct sigaction action {};
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return action;
}

// The tool ends on a signal without waiting any longer for its engine (a
// login or a statement that the engine never returns from: a lock held by a
// stopped process, a server gone silent), as a process the signal killed.
[[noreturn]] void EndWithoutTheEngine(int signalNumber, bool runStarted, int waitedMs) {
  const std::string seconds = std::to_string(waitedMs / 1000);
  try {
    KestrinLog().Log(runStarted ? "Ending on a signal: the database engine did not answer within " + seconds +
                                      " s while the run stopped; the run ends without waiting for it, as if "
                                      "killed"
                                : "Ending on a signal: the database engine did not return within " + seconds +
                                      " s before the run started; the tool ends without waiting for it",
                     lmGeneral, llError);
  } catch (...) {
    // Standard error says it below.
  }
  if (runStarted)
    std::cerr << "quorin-run: interrupted; the database engine did not answer, so the run ends without "
                 "waiting for it, as if killed: its outputs and the previous result file are as they were, "
                 "and what it leaves (its lock, its temporary tables) is cleared at the next login"
              << std::endl;
  else
    std::cerr << "quorin-run: interrupted before the run started; nothing was run. The database engine did "
                 "not answer, so the tool ends without waiting for it"
              << std::endl;
  std::cout.flush();
  _exit(EndedBySignalExitCode(signalNumber));
}

TDBConnection* HostConnection(THostDataBase& host) {
  if (!host.Connected()) return nullptr;
  return host.Access().MadeConnection();
}

} // namespace

TRunInterrupt::TRunInterrupt() {
  if (pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw Exception("Cannot make the interrupt pipe");
  SignalSeen.store(false);
  FirstSignal.store(0);
  SignalPipe.store(FPipe[1]);
  struct sigaction action = InterruptAction();
  sigaction(SIGINT, &action, &PreviousInt);
  sigaction(SIGTERM, &action, &PreviousTerm);
  // The Firebird client, loaded now or later, does not shut down on them:
  // they are this run's interrupt.
  KeepFirebirdClientUpOnSignals(true);
  FHeld = true;
  FWatcher = std::thread([this] { Watch(); });
}

int TRunInterrupt::ExitCode() {
  const int signalNumber = FirstSignal.load();
  return EndedBySignalExitCode(signalNumber != 0 ? signalNumber : SIGINT);
}

void TRunInterrupt::Release() {
  if (!FHeld) return;
  struct sigaction action = InterruptAction();
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  FHeld = false;
  if (SignalSeen.load()) FToken.Cancel();
}

TRunInterrupt::~TRunInterrupt() {
  // No cancel reaches the connections once the run is over.
  FToken.Acknowledge();
  Release();
  KeepFirebirdClientUpOnSignals(false);
  sigaction(SIGINT, &PreviousInt, nullptr);
  sigaction(SIGTERM, &PreviousTerm, nullptr);
  SignalPipe.store(-1);
  FStopping.store(true);
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(FPipe[1], &byte, 1);
  if (FWatcher.joinable()) FWatcher.join();
  close(FPipe[0]);
  close(FPipe[1]);
}

void TRunInterrupt::WatchSession(TDataModuleSQL& dataModule, TQuorinParams& params) {
  std::vector<TDBConnection*> connections;
  if (TDBConnection* connection = HostConnection(dataModule.ProgramDatabase()))
    connections.push_back(connection);
  THostDatabaseList& hosts = HostDBList(params);
  for (int i = 0; i < hosts.GetCount(); ++i)
    if (TDBConnection* connection = HostConnection(hosts.GetItem(i))) connections.push_back(connection);
  for (int id : FWatched)
    FToken.RemoveCancelAction(id);
  FWatched.clear();
  FConnections = connections;
  for (TDBConnection* connection : connections)
    FWatched.push_back(FToken.AddCancelAction([connection] { connection->Cancel(); }));
}

void TRunInterrupt::Acknowledge() {
  FToken.Acknowledge();
  if (!FToken.Cancelled()) return;
  long long never = 0;
  FHeardAt.compare_exchange_strong(never, std::chrono::steady_clock::now().time_since_epoch().count());
  for (TDBConnection* connection : FConnections)
    connection->ClearCancel();
}

void TRunInterrupt::Watch() {
  using TClock = std::chrono::steady_clock;
  pollfd entry{FPipe[0], POLLIN, 0};
  std::optional<TClock::time_point> signalled;
  int signalNumber = 0;
  while (!FStopping.load()) {
    int timeoutMs = -1;
    if (signalled && !FRunEnded.load()) {
      // Before the run and until the run hears the cancel: the signal's
      // bound; once it has heard it, the clean-up's.
      const bool runStarted = FRunStarted.load();
      const long long heard = FHeardAt.load();
      const bool cleaningUp = runStarted && heard != 0;
      const int limitMs = cleaningUp ? CleanUpLimitMs : EndLimitMs;
      const TClock::time_point endBy =
          (cleaningUp ? TClock::time_point(TClock::duration(heard)) : *signalled) +
          std::chrono::milliseconds(limitMs);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(endBy - TClock::now()).count();
      if (left <= 0) EndWithoutTheEngine(signalNumber, runStarted, limitMs);
      timeoutMs = static_cast<int>(left);
    }
    if (poll(&entry, 1, timeoutMs) <= 0) continue;
    char bytes[16];
    ssize_t count;
    while ((count = read(FPipe[0], bytes, sizeof bytes)) > 0)
      for (ssize_t i = 0; i < count; ++i)
        if (bytes[i] == SIGINT || bytes[i] == SIGTERM) {
          FToken.Cancel();
          if (!signalled) {
            signalled = TClock::now();
            signalNumber = static_cast<unsigned char>(bytes[i]);
          }
        }
  }
}
