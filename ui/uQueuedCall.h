#pragma once
// Calls handed to another thread through Qt's event queue. The queue orders
// a call after everything the queuing thread did before it, but it does so
// inside Qt's own libraries, which a ThreadSanitizer build cannot see into:
// to the race checker, what a job wrote and its end then read would look
// unordered. In a ThreadSanitizer build each call carries that order itself:
// the call is released where the queuing thread makes it (the copy Qt keeps,
// made inside the queuing) and acquired where it runs or is thrown away
// unrun. So a call is ordered after what its queuing thread did before it
// and orders nothing else: what the receiving thread did before it ran a
// call is not ordered before what the queuing thread does next. Other builds
// leave the order to Qt's queue, at no cost.

#include <QMetaObject>
#include <QObject>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QUORIN_TSAN_CALLS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORIN_TSAN_CALLS 1
#endif
#endif
#ifdef QUORIN_TSAN_CALLS
#include <sanitizer/tsan_interface.h>
#endif

namespace QueuedCallDetail {

// What the calling thread did so far is ordered before an Acquired of at.
inline void Released(const void* at) {
#ifdef QUORIN_TSAN_CALLS
  __tsan_release(const_cast<void*>(at));
#else
  (void)at;
#endif
}

// Ordered after every Released of at.
inline void Acquired(const void* at) {
#ifdef QUORIN_TSAN_CALLS
  __tsan_acquire(const_cast<void*>(at));
#else
  (void)at;
#endif
}

template <typename Fn> class THandedCall {
public:
  explicit THandedCall(Fn fn) : FFn(std::move(fn)) { Released(this); }
  // Each copy Qt makes is ordered after its source and released in turn.
  THandedCall(const THandedCall& other) : FFn((Acquired(&other), other.FFn)) { Released(this); }
  THandedCall(THandedCall&& other) noexcept : FFn((Acquired(&other), std::move(other.FFn))) {
    Released(this);
  }
  THandedCall& operator=(const THandedCall&) = delete;
  THandedCall& operator=(THandedCall&&) = delete;
  // Thrown away unrun (its receiver gone), what it holds goes in order too.
  ~THandedCall() { Acquired(this); }
  void operator()() {
    Acquired(this);
    FFn();
    // Qt may throw the call away on the queuing thread once it has run (the
    // queuing thread let go of it last): that comes after the run.
    Released(this);
  }

private:
  Fn FFn;
};

} // namespace QueuedCallDetail

// Queues fn to run on receiver's thread (Qt::QueuedConnection); nothing runs
// once receiver has gone.
template <typename Fn> void QueueCall(QObject* receiver, Fn fn) {
  if (!receiver) return;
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
