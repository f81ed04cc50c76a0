#pragma once
// Calls handed to another thread through Qt's event queue. The queue orders
// a call after everything the queuing thread did before it (the queue's own
// lock, which a ThreadSanitizer build sees: scripts/tsan.sh builds Qt with
// it); it does not order what the receiving thread does after it ran a call
// before what the queuing thread does next, unless the queuing thread queues
// again after that.

#include <QMetaObject>
#include <QObject>
#include <condition_variable>
#include <mutex>
#include <utility>

// Queues fn to run on receiver's thread (Qt::QueuedConnection); nothing runs
// once receiver has gone.
template <typename Fn> void QueueCall(QObject* receiver, Fn fn) {
  if (!receiver) return;
  QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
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
