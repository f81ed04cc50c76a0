#include "foundation/ksCancelToken.h"

#include <chrono>

namespace {

thread_local TCancelToken* CurrentToken = nullptr;
constexpr std::chrono::milliseconds ResendInterval{100};

} // namespace

TCancelToken::~TCancelToken() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  if (FResender.joinable()) FResender.join();
}

int TCancelToken::AddCancelAction(std::function<void()> action) {
  std::lock_guard<std::mutex> guard(FLock);
  FActions.emplace(++FNextId, std::move(action));
  return FNextId;
}

void TCancelToken::RemoveCancelAction(int id) {
  // The lock is held while the cancels are sent: once this returns the
  // action is not running and never runs again.
  std::lock_guard<std::mutex> guard(FLock);
  FActions.erase(id);
}

void TCancelToken::Cancel() {
  if (FCancelled.exchange(true) || FAcknowledged.load()) return;
  std::lock_guard<std::mutex> guard(FLock);
  if (FStopping || FResender.joinable()) return;
  FResender = std::thread([this] { Resend(); });
}

void TCancelToken::Acknowledge() {
  FAcknowledged.store(true);
  FWake.notify_all();
  // A send in progress ends before this returns: the work's next call on
  // its connections meets no cancel of this token.
  std::lock_guard<std::mutex> guard(FLock);
}

void TCancelToken::SendCancels() {
  for (auto& [id, action] : FActions)
    try {
      action();
    } catch (...) {
      // A connection that cannot take the cancel now is asked again.
    }
}

void TCancelToken::Resend() {
  std::unique_lock<std::mutex> guard(FLock);
  while (!FStopping && !FAcknowledged.load()) {
    SendCancels();
    FWake.wait_for(guard, ResendInterval, [this] { return FStopping || FAcknowledged.load(); });
  }
}

TCancelToken* CurrentCancelToken() {
  return CurrentToken;
}

bool CancelRequested() {
  return CurrentToken && CurrentToken->Cancelled();
}

void AcknowledgeCancel() {
  if (CurrentToken && CurrentToken->Cancelled()) CurrentToken->Acknowledge();
}

TCancelScope::TCancelScope(TCancelToken* token) : FPrevious(CurrentToken) {
  CurrentToken = token;
}

TCancelScope::~TCancelScope() {
  CurrentToken = FPrevious;
}
