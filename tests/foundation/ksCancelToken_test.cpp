// The cancel token: a cancel is sent to the registered connections until the
// work acknowledges it, and once Acknowledge has returned no cancel is being
// sent, so the work's next call (its clean-up) cannot be stopped by one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/ksCancelToken.h"

namespace {

using namespace std::chrono_literals;

TEST(CancelToken, ASendInProgressEndsBeforeAcknowledgeReturns) {
  TCancelToken token;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  // A cancel that takes a while to reach its connection.
  token.AddCancelAction([&] {
    ++started;
    std::this_thread::sleep_for(300ms);
    ++finished;
  });
  token.Cancel();
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (started.load() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(1, started.load());
  token.Acknowledge();
  EXPECT_EQ(started.load(), finished.load());
  const int sent = started.load();
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(sent, started.load()) << "a cancel was sent after the acknowledgement";
}

TEST(CancelToken, TheCancelIsSentAgainUntilAcknowledged) {
  TCancelToken token;
  std::atomic<int> sent{0};
  token.AddCancelAction([&] { ++sent; });
  EXPECT_FALSE(token.Cancelled());
  token.Cancel();
  EXPECT_TRUE(token.Cancelled());
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (sent.load() < 3 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(sent.load(), 3);
  token.Acknowledge();
  EXPECT_TRUE(token.Acknowledged());
  const int atAcknowledge = sent.load();
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(atAcknowledge, sent.load());
}

TEST(CancelToken, TheScopeMakesTheTokenCurrentForItsLife) {
  TCancelToken token;
  EXPECT_EQ(nullptr, CurrentCancelToken());
  {
    TCancelScope scope(&token);
    EXPECT_EQ(&token, CurrentCancelToken());
    EXPECT_FALSE(CancelRequested());
    token.Cancel();
    EXPECT_TRUE(CancelRequested());
    {
      // Clean-up after a cancel runs without a token.
      TCancelScope cleanUp(nullptr);
      EXPECT_FALSE(CancelRequested());
    }
    EXPECT_TRUE(CancelRequested());
    AcknowledgeCancel();
    EXPECT_TRUE(token.Acknowledged());
  }
  EXPECT_EQ(nullptr, CurrentCancelToken());
}

} // namespace
