#pragma once
// What a driver's Cancel works on (the connection's or the running
// statement's handle), handed from the thread that owns the connection to the
// thread that cancels. No lock is held across the driver's call: the call may
// wait inside the database engine, whose own locks another thread holds, and
// a lock of ours around it would close a cycle. Instead a cancel under way is
// counted, and the owner that replaces or clears the handle (before freeing
// it) waits for that cancel to return.

#include <condition_variable>
#include <mutex>
#include <utility>

template <typename THandle> class TCancelTarget {
public:
  TCancelTarget() = default;
  TCancelTarget(const TCancelTarget&) = delete;
  TCancelTarget& operator=(const TCancelTarget&) = delete;

  // The handle a cancel works on from now (an empty one: nothing to cancel).
  // Returns once no cancel still works on the one before.
  void Set(THandle handle) {
    std::unique_lock<std::mutex> guard(FLock);
    FIdle.wait(guard, [this] { return FCancelling == 0; });
    FHandle = std::move(handle);
  }

  // Calls cancel with the handle, when there is one; without the lock held.
  template <typename TCancel> void Cancel(TCancel cancel) {
    THandle handle{};
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (!FHandle) return;
      handle = FHandle;
      ++FCancelling;
    }
    // Counted off however the call ends.
    struct TDone {
      TCancelTarget& Target;
      ~TDone() {
        {
          std::lock_guard<std::mutex> guard(Target.FLock);
          --Target.FCancelling;
        }
        Target.FIdle.notify_all();
      }
    } done{*this};
    cancel(handle);
  }

private:
  std::mutex FLock;
  std::condition_variable FIdle;
  THandle FHandle{};
  int FCancelling = 0;
};
