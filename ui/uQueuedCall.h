#pragma once
// Calls handed to another thread through Qt's event queue. The queue orders
// a call after everything the queuing thread did before it, but it does so
// inside Qt's own libraries, which a ThreadSanitizer build cannot see into:
// to the race checker, what a job wrote and its end then read would look
// unordered. QueueCall and CallBlocking make the same order visible with a
// lock that the call carries, one for each call: the queuing thread holds it
// while it queues, and the call takes it before it starts (and before it is
// thrown away unrun, its receiver gone). So a call is ordered after what its
// queuing thread did before it and orders nothing else: what the receiving
// thread did before it ran a call is not ordered before what the queuing
// thread does next. In any build the lock is held for no more than the
// queuing itself.

#include <QMetaObject>
#include <QObject>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace QueuedCallDetail {

// The lock of one call (recursive: a call Qt throws away while it is being
// queued takes it on the queuing thread).
using THandOver = std::shared_ptr<std::recursive_mutex>;

template <typename Fn> class THandedCall {
public:
  THandedCall(Fn fn, THandOver handOver) : FFn(std::move(fn)), FHandOver(std::move(handOver)) {}
  THandedCall(const THandedCall&) = default;
  THandedCall(THandedCall&&) noexcept = default;
  THandedCall& operator=(const THandedCall&) = delete;
  THandedCall& operator=(THandedCall&&) = delete;
  ~THandedCall() { TakeHandOver(); }
  void operator()() {
    TakeHandOver();
    FFn();
  }

private:
  // Ordered after what the queuing thread did before it queued.
  void TakeHandOver() const {
    if (FHandOver) std::lock_guard<std::recursive_mutex> guard(*FHandOver);
  }

  Fn FFn;
  THandOver FHandOver;
};

} // namespace QueuedCallDetail

// Queues fn to run on receiver's thread (Qt::QueuedConnection); nothing runs
// once receiver has gone.
template <typename Fn> void QueueCall(QObject* receiver, Fn fn) {
  if (!receiver) return;
  auto handOver = std::make_shared<std::recursive_mutex>();
  // Held until the call is queued. The queuing thread keeps no share of the
  // lock: letting go of a share after the call had run would order what the
  // receiving thread did before the queuing thread's next steps.
  std::recursive_mutex& lock = *handOver;
  lock.lock();
  QMetaObject::invokeMethod(receiver, QueuedCallDetail::THandedCall<Fn>(std::move(fn), std::move(handOver)),
                            Qt::QueuedConnection);
  lock.unlock();
}

// Runs fn on receiver's thread and waits for it, from another thread (never
// from receiver's own); receiver outlives the call (the application object).
template <typename Fn> void CallBlocking(QObject* receiver, Fn fn) {
  std::mutex lock;
  std::condition_variable told;
  bool ran = false;
  QueueCall(receiver, [&fn, &lock, &told, &ran] {
    fn();
    // Told under the lock: once the waiter sees ran it returns and its
    // condition variable goes, which a notify after the unlock would use.
    std::lock_guard<std::mutex> guard(lock);
    ran = true;
    told.notify_all();
  });
  std::unique_lock<std::mutex> guard(lock);
  told.wait(guard, [&ran] { return ran; });
}
