#pragma once
// Calls handed to another thread through Qt's event queue. The queue orders
// a call after everything the queuing thread did before it, but it does so
// inside Qt's own libraries, which a ThreadSanitizer build cannot see into:
// to the race checker, what a job wrote and its end then read would look
// unordered. QueueCall and CallBlocking make the same order visible with a
// lock of this program's own: the queuing thread holds it while it queues,
// and the call takes it before it starts (and before it is thrown away
// unrun, its receiver gone). In any build the lock is held for no more than
// the queuing itself.

#include <QMetaObject>
#include <QObject>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace QueuedCallDetail {

std::recursive_mutex& HandOverLock();

// Ordered after what the queuing thread did before it queued.
inline void TakeHandOver() {
  std::lock_guard<std::recursive_mutex> guard(HandOverLock());
}

template <typename Fn> class THandedCall {
public:
  explicit THandedCall(Fn fn) : FFn(std::move(fn)) {}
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
  Fn FFn;
};

} // namespace QueuedCallDetail

// Queues fn to run on receiver's thread (Qt::QueuedConnection); nothing runs
// once receiver has gone.
template <typename Fn> void QueueCall(QObject* receiver, Fn fn) {
  std::lock_guard<std::recursive_mutex> guard(QueuedCallDetail::HandOverLock());
  QMetaObject::invokeMethod(receiver, QueuedCallDetail::THandedCall<Fn>(std::move(fn)), Qt::QueuedConnection);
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
