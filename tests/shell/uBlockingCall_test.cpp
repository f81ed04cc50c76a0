// A database call on the worker thread while the window's thread keeps
// handling events: the events run meanwhile, Stop cancels a running SQLite
// statement through the driver and its error reaches the caller, a second
// call is refused while one runs.

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <thread>

#include "foundation/ksSysUtils.h"
#include "platform/db/ksDBConnection.h"
#include "shell/uBlockingCall.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/TestHosts.h"

namespace {

TEST(BlockingCall, StopCancelsTheRunningStatement) {
  TestApplication();
  TTempDir folder;
  auto connection = CreateDBConnection(TDBEngine::SQLite);
  TDBConnectParams params;
  params.Database = folder.File("slow.db");
  CreateSQLiteDatabase(params.Database);
  connection->Connect(params);
  bool cancellable = false;
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(1);
  QTimer::singleShot(50, [&] {
    cancellable = TBlockingCall::CanCancel();
    TBlockingCall::Cancel();
  });
  std::string error;
  try {
    // Counts for far longer than any test runs unless it is stopped.
    TBlockingCall::Run(
        [&] {
          connection->ExecSQL("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                              "SELECT COUNT(*) FROM c");
        },
        [&] { connection->Cancel(); });
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_TRUE(cancellable);
  EXPECT_NE("", error);
  EXPECT_LT(0, ticks);
  EXPECT_FALSE(TBlockingCall::Running());
}

TEST(BlockingCall, OneCallAtATime) {
  TestApplication();
  InstallShellMessagePump();
  std::atomic<bool> release{false};
  std::string refusal;
  bool runningInside = false;
  QTimer::singleShot(0, [&] {
    runningInside = TBlockingCall::Running();
    try {
      TBlockingCall::Run([] {});
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    release = true;
  });
  TBlockingCall::Run([&] {
    // Long work pumps messages: off the window's thread that does nothing.
    ProcessMessages();
    while (!release)
      std::this_thread::yield();
  });
  EXPECT_TRUE(runningInside);
  EXPECT_EQ("Another database call is still running", refusal);
  EXPECT_FALSE(TBlockingCall::CanCancel());
  SetProcessMessagesHook(nullptr);
}

} // namespace
