#pragma once
// The scoped token of installed hooks: whoever installs a layer's hooks on
// the session or the data module gets one, and the hooks are removed when it
// goes (or at Remove), the last installed first. A token must go before the
// objects its hooks were installed on.

#include <functional>
#include <utility>
#include <vector>

class THooksToken {
public:
  THooksToken() = default;
  THooksToken(THooksToken&& other) noexcept : FRemovals(std::exchange(other.FRemovals, {})) {}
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
