#pragma once
// The scoped token of installed hooks: whoever installs a layer's hooks on
// the session or the data module gets one, and the hooks are removed when it
// goes (or at Remove), the last installed first. A token must go before the
// objects its hooks were installed on.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class THooksToken {
public:
  THooksToken() = default;
  THooksToken(THooksToken&& other) noexcept : FRemovals(std::exchange(other.FRemovals, {})) {}
  // Removes the hooks this token held, then takes the other's. Hooks newly
  // installed over the same objects are installed after Remove, never
  // before: the removal restores what was there before this token's hooks.
  THooksToken& operator=(THooksToken&& other) noexcept {
    if (this != &other) {
      Remove();
      FRemovals = std::exchange(other.FRemovals, {});
    }
    return *this;
  }
  THooksToken(const THooksToken&) = delete;
  THooksToken& operator=(const THooksToken&) = delete;
  ~THooksToken() { Remove(); }

  // Adds the step that removes what was just installed.
  void OnRemove(std::function<void()> removal) { FRemovals.push_back(std::move(removal)); }
  // Takes over the removals of another token; they run before this token's own.
  void Join(THooksToken&& other) {
    for (auto& removal : std::exchange(other.FRemovals, {}))
      FRemovals.push_back(std::move(removal));
  }
  // Removes the hooks now, the last installed first. Never raises.
  void Remove() noexcept {
    while (!FRemovals.empty()) {
      std::function<void()> removal = std::move(FRemovals.back());
      FRemovals.pop_back();
      try {
        removal();
      } catch (...) {
        // Removing a hook is best effort; the others still go.
      }
    }
  }
  bool Installed() const { return !FRemovals.empty(); }

private:
  std::vector<std::function<void()>> FRemovals;
};

// A hook of a lower layer that a window sets: it runs on its receiver's
// thread whichever thread raises it (a job on the worker, the window thread).
// The receiver sets it together with the way to its thread: deliver runs a
// call there (at once on that thread, from any other by a queued call, the
// raising thread never waiting). Raising an empty hook does nothing. Set,
// Clear and raising may happen on different threads.
class TReceiverHook {
public:
  using TCall = std::function<void()>;
  using TDeliver = std::function<void(TCall call)>;

  TReceiverHook() = default;
  TReceiverHook(const TReceiverHook& other) {
    std::lock_guard<std::mutex> guard(other.FLock);
    FCall = other.FCall;
    FDeliver = other.FDeliver;
  }
  TReceiverHook& operator=(const TReceiverHook& other) {
    if (this == &other) return *this;
    TCall call;
    TDeliver deliver;
    {
      std::lock_guard<std::mutex> guard(other.FLock);
      call = other.FCall;
      deliver = other.FDeliver;
    }
    Set(std::move(call), std::move(deliver));
    return *this;
  }

  // Both or neither: a call without its delivery is not taken.
  void Set(TCall call, TDeliver deliver) {
    std::lock_guard<std::mutex> guard(FLock);
    if (!call || !deliver) {
      FCall = nullptr;
      FDeliver = nullptr;
      return;
    }
    FCall = std::move(call);
    FDeliver = std::move(deliver);
  }
  void Clear() { Set(nullptr, nullptr); }
  bool IsSet() const {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<bool>(FCall);
  }
  explicit operator bool() const { return IsSet(); }
  void operator()() const {
    TCall call;
    TDeliver deliver;
    {
      std::lock_guard<std::mutex> guard(FLock);
      call = FCall;
      deliver = FDeliver;
    }
    if (call) deliver(std::move(call));
  }

private:
  mutable std::mutex FLock;
  TCall FCall;
  TDeliver FDeliver;
};
