#pragma once
// A window's job held where the test chooses while the window goes: a
// point a job waits at (THold), a report's run held at its first statement
// (THeldRun), a job of the window waiting behind it (QueueJobOf).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/uVexaQuery.h"
#include "ui/uShellWindow.h"

// A point where a job on the worker waits until the test releases it (at
// the latest as this goes, so that a failed test leaves no job waiting).
class THold {
public:
  THold() = default;
  ~THold() { Release(); }
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;

  // What the job calls where it is to wait: the first call waits there
  // until released, later ones go on.
  std::function<void()> Point() const {
    return [state = FState] {
      if (!state->Held.exchange(true))
        while (!state->Released)
          std::this_thread::yield();
    };
  }
  // Handles events until a job waits here; false when none does within a
  // minute (the job never came to this point). A hang's bound: jobs come
  // here within a second in the sanitizer build.
  bool WaitHeld() const {
    QElapsedTimer waited;
    waited.start();
    while (!FState->Held && waited.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return FState->Held;
  }
  void Release() const { FState->Released = true; }

private:
  struct TState {
    std::atomic<bool> Held{false};
    std::atomic<bool> Released{false};
  };
  std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// Holds the query's run on the worker as its first statement becomes
// current, before the handler the query had (its window's) hears of it.
// The wait keeps copies of what it needs: a window that drops the query's
// handlers as it goes leaves the wait whole.
class THeldRun : public THold {
public:
  explicit THeldRun(TVexaQuery& query) {
    query.OnStatementChange = [point = Point(), next = query.OnStatementChange](TVexaQuery& sender) {
      const std::function<void()> wait = point;
      const TVexaQuery::TNotifyEvent handler = next;
      wait();
      if (handler) handler(sender);
    };
  }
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
