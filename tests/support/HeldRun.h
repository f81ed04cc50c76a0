#pragma once
// A window's job held where the test chooses while the window goes: a
// report's run held at its first statement (THeldRun), a job of the window
// waiting behind it (QueueJobOf).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/uVexaQuery.h"
#include "ui/uShellWindow.h"

// Holds the query's run on the worker as its first statement becomes
// current, before the handler the query had (its window's) hears of it;
// the run goes on once released. The wait keeps copies of what it needs: a
// window that drops the query's handlers as it goes leaves the wait whole.
class THeldRun {
public:
  explicit THeldRun(TVexaQuery& query) {
    query.OnStatementChange = [state = FState, next = query.OnStatementChange](TVexaQuery& sender) {
      const std::shared_ptr<TState> held = state;
      const TVexaQuery::TNotifyEvent handler = next;
      if (!held->Held.exchange(true))
        while (!held->Released)
          std::this_thread::yield();
      if (handler) handler(sender);
    };
  }
  ~THeldRun() { Release(); }
  THeldRun(const THeldRun&) = delete;
  THeldRun& operator=(const THeldRun&) = delete;

  // Handles events until the run is held; false when it is not within ten
  // seconds (the run never came to its first statement).
  bool WaitHeld() const {
    QElapsedTimer waited;
    waited.start();
    while (!FState->Held && waited.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return FState->Held;
  }
  void Release() { FState->Released = true; }

private:
  struct TState {
    std::atomic<bool> Held{false};
    std::atomic<bool> Released{false};
  };
  std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// What became of a job queued for a window: whether its work ran and
// whether its end was told.
struct TQueuedJob {
  std::shared_ptr<std::atomic<bool>> Ran = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> Told = std::make_shared<std::atomic<bool>>(false);
};

// A job of the window's own work, submitted as the window submits its jobs.
inline TQueuedJob QueueJobOf(const QWidget& window, const std::string& name) {
  TShellWindow* shell = TShellWindow::Of(&window);
  if (!shell) throw std::logic_error("The window holds no window contract");
  TQueuedJob job;
  shell->RunJob(
      name, [ran = job.Ran] { *ran = true; }, [told = job.Told](const std::string&) { *told = true; });
  return job;
}
