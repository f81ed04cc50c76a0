/*
 * Keeps the windows alive during a blocking call by running it on a second thread while the caller
 * spins an event loop. Run registers the cancel function, waits, clears it again and passes on the
 * work's exception.
 */
#include "shell/uBlockingCall.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <exception>
#include <mutex>
#include <thread>

#include "foundation/ksSysUtils.h"

namespace {

std::mutex CancelLock;
bool CallRunning = false;
std::function<void()> CallCancel;

} // namespace

void TBlockingCall::Run(const std::function<void()>& work, std::function<void()> cancel) {
  if (CallRunning) throw Exception("Another database call is still running");
  // Off the user-interface thread the work runs in place and is not registered, so Cancel does not
  // reach it.
  if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
    work();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(CancelLock);
    CallRunning = true;
    CallCancel = std::move(cancel);
  }
  std::exception_ptr error;
  QEventLoop loop;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    // The quit is queued, so it is not lost when the work ends before the loop has started.
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  {
    // Cancel calls the function under this same lock, so it cannot be destroyed while it runs.
    std::lock_guard<std::mutex> lock(CancelLock);
    CallRunning = false;
    CallCancel = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

bool TBlockingCall::Running() {
  return CallRunning;
}

bool TBlockingCall::CanCancel() {
  std::lock_guard<std::mutex> lock(CancelLock);
  return CallRunning && CallCancel != nullptr;
}

void TBlockingCall::Cancel() {
  std::lock_guard<std::mutex> lock(CancelLock);
  if (CallRunning && CallCancel) CallCancel();
}

void InstallShellMessagePump() {
  SetProcessMessagesHook([] {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents();
  });
}
