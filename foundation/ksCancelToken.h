#pragma once
// The cancel token of one piece of long work (a job of the session's work
// service). Cancel sets its flag, which the engine's loops read through the
// token current on their thread, and stops the calls in flight on the
// connections the work registered: the driver cancels are safe from another
// thread. A cancel can reach a connection just before its next call starts,
// so it is sent again every tenth of a second until the work acknowledges
// that it has seen the cancel (work that ends acknowledges).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class TCancelToken {
public:
  TCancelToken() = default;
  // Stops the repeated cancel.
  ~TCancelToken();
  TCancelToken(const TCancelToken&) = delete;
  TCancelToken& operator=(const TCancelToken&) = delete;

  // What stops the work's call in flight (a connection's cancel); the id
  // that removes it. Never called after RemoveCancelAction has returned.
  int AddCancelAction(std::function<void()> action);
  void RemoveCancelAction(int id);

  // Sets the flag and sends the registered cancels until Acknowledge.
  void Cancel();
  bool Cancelled() const { return FCancelled.load(); }
  // The work has seen the cancel (or ended): no further cancel is sent, and
  // none is being sent once this returns. Not to be called from an action.
  void Acknowledge();
  bool Acknowledged() const { return FAcknowledged.load(); }

private:
  void Resend();
  void SendCancels();

  std::atomic<bool> FCancelled{false};
  std::atomic<bool> FAcknowledged{false};
  std::mutex FLock;
  std::condition_variable FWake;
  std::map<int, std::function<void()>> FActions;
  int FNextId = 0;
  bool FStopping = false;
  std::thread FResender;
};

// The token of the work running on this thread; null when none.
TCancelToken* CurrentCancelToken();
// The work running on this thread has been cancelled.
bool CancelRequested();
// The work on this thread has seen its cancel: no further cancel is sent.
void AcknowledgeCancel();

// Makes a token the current one of this thread for the scope's life. With no
// token the scope's work cannot be cancelled: clean-up after a cancel (the
// run's temporary tables are still dropped) runs in such a scope.
class TCancelScope {
public:
  explicit TCancelScope(TCancelToken* token);
  ~TCancelScope();
  TCancelScope(const TCancelScope&) = delete;
  TCancelScope& operator=(const TCancelScope&) = delete;

private:
  TCancelToken* FPrevious;
};

// A cancel flag of an engine object: set by the object's own Cancel, and also
// read as set once the work running on the reading thread was cancelled, so
// every loop that tests the flag stops at the work's token too.
class TCancelFlag {
public:
  TCancelFlag() = default;
  TCancelFlag(const TCancelFlag& other) : FSet(other.FSet.load()) {}
  TCancelFlag& operator=(const TCancelFlag& other) {
    FSet.store(other.FSet.load());
    return *this;
  }
  TCancelFlag& operator=(bool value) {
    FSet.store(value);
    return *this;
  }
  operator bool() const { return FSet.load() || CancelRequested(); }

private:
  std::atomic<bool> FSet{false};
};
