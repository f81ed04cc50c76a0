// The handle a driver's Cancel works on: the driver's call runs without the
// target's lock (a second cancel, or the owner asking whether there is one,
// is not held up by a call waiting in the engine), and the owner that clears
// the handle waits for the cancel still working on it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/db/ksCancelTarget.h"

namespace {

constexpr auto Patience = std::chrono::seconds(30);

} // namespace

TEST(CancelTarget, NothingIsCalledWithoutAHandle) {
  TCancelTarget<int*> target;
  int calls = 0;
  target.Cancel([&calls](int*) { ++calls; });
  int handle = 0;
  target.Set(&handle);
  target.Set(nullptr);
  target.Cancel([&calls](int*) { ++calls; });
  EXPECT_EQ(0, calls);
}

// A cancel whose call waits in the engine leaves the target free: a second
// cancel reaches the engine meanwhile.
TEST(CancelTarget, ACancelWaitingInTheDriverDoesNotHoldUpAnother) {
  TCancelTarget<int*> target;
  int handle = 7;
  target.Set(&handle);
  std::promise<void> secondArrived;
  std::shared_future<void> arrived = secondArrived.get_future().share();
  std::promise<void> firstEntered;
  std::atomic<bool> sawSecond{false};
  std::thread first([&] {
    target.Cancel([&](int* h) {
      EXPECT_EQ(&handle, h);
      firstEntered.set_value();
      sawSecond = arrived.wait_for(Patience) == std::future_status::ready;
    });
  });
  firstEntered.get_future().wait();
  std::vector<int*> seen;
  target.Cancel([&](int* h) {
    seen.push_back(h);
    secondArrived.set_value();
  });
  first.join();
  EXPECT_TRUE(sawSecond);
  EXPECT_EQ(std::vector<int*>{&handle}, seen);
}

// The owner clearing the handle (before it frees it) waits until the cancel
// still working on the handle has returned.
TEST(CancelTarget, ClearingTheHandleWaitsForTheCancelUnderWay) {
  TCancelTarget<int*> target;
  int handle = 7;
  target.Set(&handle);
  std::promise<void> entered;
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();
  std::atomic<bool> returned{false};
  std::thread canceller([&] {
    target.Cancel([&](int*) {
      entered.set_value();
      released.wait();
      returned = true;
    });
  });
  entered.get_future().wait();
  std::thread owner([&] {
    target.Set(nullptr);
    EXPECT_TRUE(returned);
  });
  // The owner has time to reach Set (and to return from it, were it not to wait).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  letGo.set_value();
  owner.join();
  canceller.join();
}
