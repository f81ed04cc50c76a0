#include "ui/uSessionWork.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <iostream>

#include "foundation/ksCancelToken.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/ksPrompterCheck.h"
#include "platform/db/ksFirebirdDriver.h"

namespace {

// The service SessionWork made; the services that exist, the newest last.
TSessionWork* GlobalSessionWork = nullptr;
std::mutex LiveLock;
std::vector<TSessionWork*> LiveServices;
// The services whose jobs a left database call may leave (under LiveLock):
// a service stays here until its worker has ended.
std::vector<TSessionWork*> WorkServices;
std::atomic<int> LeftJobs{0};

// A database call left to its thread: the job of the service whose worker
// made it is left.
void InstallCallLeftHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    SetFirebirdCallLeftHandler([](std::thread::id thread, const std::string& message) {
      std::lock_guard<std::mutex> guard(LiveLock);
      for (TSessionWork* work : WorkServices)
        if (work->LeaveRunningJob(thread, message)) return;
    });
  });
}

// The name of the job whose end this thread is telling, and its service; null when none.
thread_local const std::string* TellingJob = nullptr;
thread_local TSessionWork* TellingWork = nullptr;

// The service of the end told meanwhile.
class TTellingServiceScope {
public:
  explicit TTellingServiceScope(TSessionWork* work) : FPrevious(TellingWork) { TellingWork = work; }
  ~TTellingServiceScope() { TellingWork = FPrevious; }
  TTellingServiceScope(const TTellingServiceScope&) = delete;
  TTellingServiceScope& operator=(const TTellingServiceScope&) = delete;

private:
  TSessionWork* FPrevious;
};

// While a job's end is told: a modal window that shows then was opened
// inside the end.
class TModalWatch : public QObject {
protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      const auto* widget = static_cast<QWidget*>(watched);
      if (widget->isWindow() && widget->isModal())
        TSessionWork::CheckNoModalAtJobEnd("the window " + widget->objectName().toStdString() + " (" +
                                           widget->windowTitle().toStdString() + ")");
    }
    return false;
  }
};

// Tells one job's end to its owner: no modal loop may start meanwhile.
class TJobEndScope {
public:
  TJobEndScope(const std::string& name, TSessionWork& work) : FPrevious(TellingJob), FService(&work) {
    TellingJob = &name;
    if (QCoreApplication* app = QCoreApplication::instance()) {
      app->installEventFilter(&FWatch);
      FWatching = true;
    }
  }
  ~TJobEndScope() {
    if (FWatching) QCoreApplication::instance()->removeEventFilter(&FWatch);
    TellingJob = FPrevious;
  }
  TJobEndScope(const TJobEndScope&) = delete;
  TJobEndScope& operator=(const TJobEndScope&) = delete;

private:
  const std::string* FPrevious;
  TTellingServiceScope FService;
  TModalWatch FWatch;
  bool FWatching = false;
};

} // namespace

bool TSessionWork::TellingJobEnd() {
  return TellingJob != nullptr;
}

TSessionWork* TSessionWork::TellingService() {
  return TellingWork;
}

void TSessionWork::CheckNoModalAtJobEnd(const std::string& what) {
  if (!TellingJob) return;
  const std::string message = "A modal loop of " + what + " started inside the end of the job \"" +
                              *TellingJob + "\": a window opened at a job's end is opened by a queued call";
#ifdef NDEBUG
  KestrinLog().Log(message, lmGeneral, llError);
#else
  std::cerr << message << std::endl;
  std::abort();
#endif
}

TSessionWork::TSessionWork(QObject* parent) : QObject(parent) {
  // The prompters' boxes are modal loops too.
  MessageDlgCheck = [](const std::string& message) {
    if (TellingJobEnd()) CheckNoModalAtJobEnd("the message box \"" + message + "\"");
  };
  InstallCallLeftHandler();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FWorker = std::thread([this] { Work(); });
    FWorkerId.store(FWorker.get_id());
  }
  std::lock_guard<std::mutex> guard(LiveLock);
  LiveServices.push_back(this);
  WorkServices.push_back(this);
}

TSessionWork::~TSessionWork() {
  {
    std::lock_guard<std::mutex> guard(LiveLock);
    LiveServices.erase(std::remove(LiveServices.begin(), LiveServices.end(), this), LiveServices.end());
    if (LiveServices.empty()) MessageDlgCheck = nullptr;
  }
  EndWorker();
  std::lock_guard<std::mutex> guard(LiveLock);
  WorkServices.erase(std::remove(WorkServices.begin(), WorkServices.end(), this), WorkServices.end());
}

void TSessionWork::EndWorker() {
  std::thread worker;
  {
    std::unique_lock<std::mutex> guard(FLock);
    FStopping = true;
    FWake.notify_all();
    // A job left meanwhile hands the queue to a new worker: that one is waited for.
    FEnded.wait(guard, [this] { return FWorkerFinished; });
    worker = std::move(FWorker);
  }
  if (worker.joinable()) worker.join();
}

int TSessionWork::LeftJobsRunning() {
  return LeftJobs.load();
}

bool TSessionWork::LeaveRunningJob(std::thread::id thread, const std::string& message) {
  TJob told;
  std::shared_ptr<TCancelToken> token;
  bool heard = false;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (thread != FWorkerId.load() || !FRunState || !FRunningJob) return false;
    {
      // The job is read while its worker cannot have returned from it.
      std::lock_guard<std::mutex> stateGuard(FRunState->Lock);
      if (FRunState->Returned) return false;
      FRunState->Left = true;
      told.Name = FRunningJob->Name;
      told.Receiver = FRunningJob->Receiver;
      told.HasReceiver = FRunningJob->HasReceiver;
      told.CleanUp = FRunningJob->CleanUp;
      told.Owner = FRunningJob->Owner;
      heard = !FRunningLeft;
      if (heard) told.OnDone = std::move(FRunningJob->OnDone);
    }
    ++LeftJobs;
    token = std::move(FRunningToken);
    FRunningName.clear();
    FRunningOwner = nullptr;
    FRunningCleanUp = false;
    FRunningLeft = false;
    FRunningJob = nullptr;
    FRunState.reset();
    // The left thread is never joined; a new worker takes the queue.
    FWorker.detach();
    FWorkerFinished = false;
    FWorker = std::thread([this] { Work(); });
    FWorkerId.store(FWorker.get_id());
  }
  FWake.notify_all();
  // What the job does once its call returns is no longer wanted. The cancel
  // of a dead connection reaches no engine.
  if (token) token->Cancel();
  KestrinLog().Log("The work " + told.Name +
                       " is left to its thread, which waits for a database call that "
                       "does not end: the session's work goes on without it",
                   lmGeneral, llError, message);
  Finished(told, message);
  return true;
}

void TSessionWork::Drain() {
  EndWorker();
  // The ends of the jobs just run are not told, as when the service ends.
  QCoreApplication::removePostedEvents(this);
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = false;
    FOutstanding = 0;
    FQuitRequested = false;
  }
  // Nor are those waiting for the session or listening to its busy state.
  FIdleWaiters.clear();
  FBusyListeners.clear();
  std::lock_guard<std::mutex> guard(FLock);
  FWorkerFinished = false;
  FWorker = std::thread([this] { Work(); });
  FWorkerId.store(FWorker.get_id());
}

void TSessionWork::Submit(const std::string& name, TWork work, QObject* receiver, TDone onDone) {
  Queue(TJob{name, std::move(work), QPointer<QObject>(receiver), receiver != nullptr, std::move(onDone)});
}

void TSessionWork::SubmitCleanUp(const std::string& name, TWork work, QObject* receiver, TDone onDone) {
  Queue(
      TJob{name, std::move(work), QPointer<QObject>(receiver), receiver != nullptr, std::move(onDone), true});
}

void TSessionWork::SubmitTurn(const std::string& name, TWork turn, QObject* receiver, TDone onDone) {
  TJob job{name, std::move(turn), QPointer<QObject>(receiver), receiver != nullptr, std::move(onDone)};
  job.Turn = true;
  Queue(std::move(job));
}

void TSessionWork::Queue(TJob job) {
  job.Owner = job.Receiver.data();
  const bool wasBusy = Busy();
  bool refused = false;
  {
    std::lock_guard<std::mutex> guard(FLock);
    ++FOutstanding;
    refused = FQuitRequested && !job.CleanUp;
    if (!refused && FInTurn && QThread::currentThread() == thread()) {
      // Work of the turn running now goes before what waited behind it.
      FTurnInsert = std::min(FTurnInsert, FQueue.size());
      FQueue.insert(FQueue.begin() + static_cast<std::ptrdiff_t>(FTurnInsert++), std::move(job));
    } else if (!refused) {
      FQueue.push_back(std::move(job));
    }
  }
  // Once quitting was asked for, no further work but clean-up starts.
  if (refused)
    NotStarted(job);
  else
    FWake.notify_all();
  if (!wasBusy) {
    if (QThread::currentThread() == thread())
      TellBusy();
    else
      QueueCall(this, [this] { TellBusy(); });
  }
}

bool TSessionWork::Busy() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FOutstanding > 0;
}

std::string TSessionWork::RunningJobName() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRunningName;
}

void TSessionWork::NameRunningJob(const std::string& name) {
  std::lock_guard<std::mutex> guard(FLock);
  if (!FRunningName.empty()) FRunningName = name;
}

void TSessionWork::Cancel() {
  std::shared_ptr<TCancelToken> token;
  {
    std::lock_guard<std::mutex> guard(FLock);
    token = FRunningToken;
  }
  if (token) token->Cancel();
}

bool TSessionWork::CancelJob(const std::string& name) {
  std::shared_ptr<TCancelToken> token;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FRunningName != name) return false;
    token = FRunningToken;
  }
  if (token) token->Cancel();
  return token != nullptr;
}

bool TSessionWork::CancelJobOf(const QObject* owner) {
  std::shared_ptr<TCancelToken> token;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (!owner || FRunningOwner != owner) return false;
    token = FRunningToken;
  }
  if (token) token->Cancel();
  return token != nullptr;
}

bool TSessionWork::RunsJobOf(const QObject* owner) const {
  std::lock_guard<std::mutex> guard(FLock);
  return owner && FRunningOwner == owner && !FRunningName.empty();
}

bool TSessionWork::RunsWorkOf(const QObject* owner) const {
  std::lock_guard<std::mutex> guard(FLock);
  return owner && FRunningOwner == owner && !FRunningName.empty() && !FRunningCleanUp;
}

void TSessionWork::LeaveJobsOf(const QObject* owner) {
  if (!owner) return;
  std::deque<TJob> dropped;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FRunningOwner == owner && !FRunningCleanUp && FRunningToken) {
      FRunningLeft = true;
      FRunningOwner = nullptr;
    }
    std::deque<TJob> kept;
    for (TJob& job : FQueue)
      (job.Owner == owner && !job.CleanUp && !job.Turn ? dropped : kept).push_back(std::move(job));
    FQueue.swap(kept);
    FTurnInsert = std::min(FTurnInsert, FQueue.size());
  }
  for (TJob& job : dropped) {
    KestrinLog().Log("The work " + job.Name + " was not started: its window has closed", lmGeneral,
                     llInformation);
    job.OnDone = nullptr;
    Finished(job, "");
  }
}

bool TSessionWork::RunningJobCancelled() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRunningToken && FRunningToken->Cancelled();
}

namespace {

// The text of a failure that came without one.
std::string FailureText(const std::string& jobName, const std::string& message) {
  return message.empty() ? "The work " + jobName + " failed" : message;
}

} // namespace

void TSessionWork::Work() {
  std::unique_lock<std::mutex> guard(FLock);
  for (;;) {
    FWake.wait(guard, [this] { return FStopping || !FQueue.empty(); });
    if (FQueue.empty()) {
      FWorkerFinished = true;
      FEnded.notify_all();
      return;
    }
    TJob job = std::move(FQueue.front());
    FQueue.pop_front();
    if (job.Turn) {
      FRunningName = job.Name;
      FTurnHeld = true;
      FTurnError.clear();
      guard.unlock();
      RunTurn(job);
      guard.lock();
      FWake.wait(guard, [this] { return FStopping || !FTurnHeld; });
      FRunningName.clear();
      const std::string turnError = std::move(FTurnError);
      guard.unlock();
      Finished(job, turnError);
      guard.lock();
      continue;
    }
    auto token = std::make_shared<TCancelToken>();
    auto state = std::make_shared<TRunState>();
    FRunningName = job.Name;
    FRunningToken = token;
    FRunningOwner = job.Owner;
    FRunningCleanUp = job.CleanUp;
    FRunningJob = &job;
    FRunState = state;
    guard.unlock();
    std::string error;
    {
      TCancelScope scope(token.get());
      try {
        job.Work();
      } catch (const std::exception& e) {
        error = FailureText(job.Name, e.what());
      } catch (...) {
        error = FailureText(job.Name, "");
      }
    }
    // A job that has ended acknowledges its cancel.
    token->Acknowledge();
    bool wasLeft = false;
    {
      std::lock_guard<std::mutex> stateGuard(state->Lock);
      state->Returned = true;
      wasLeft = state->Left;
    }
    if (wasLeft) {
      // Its end was told when it was left, and a new worker runs the queue:
      // the service is not touched again (it may have gone).
      KestrinLog().Log("The work " + job.Name + ", left to its thread, has returned", lmGeneral,
                       llInformation, error);
      --LeftJobs;
      return;
    }
    guard.lock();
    FRunningJob = nullptr;
    FRunState.reset();
    FRunningName.clear();
    FRunningToken.reset();
    FRunningOwner = nullptr;
    FRunningCleanUp = false;
    const bool left = FRunningLeft;
    FRunningLeft = false;
    guard.unlock();
    token.reset();
    if (left) {
      // Its window closed over it: the end is the log's, never the window's.
      KestrinLog().Log("The work " + job.Name + " ended after its window had closed", lmGeneral,
                       error.empty() ? llInformation : llError, error);
      job.OnDone = nullptr;
      error.clear();
    }
    Finished(job, error);
    guard.lock();
  }
}

void TSessionWork::RunTurn(TJob& job) {
  QueueCall(this, [this, receiver = job.Receiver, owned = job.HasReceiver, turn = job.Work, name = job.Name] {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FInTurn = true;
      FTurnInsert = 0;
    }
    // A turn that raised ends with its error, told to its owner as a job's is.
    std::string error;
    if (!owned || receiver) {
      try {
        turn();
      } catch (const std::exception& e) {
        error = FailureText(name, e.what());
      } catch (...) {
        error = FailureText(name, "");
      }
    }
    {
      std::lock_guard<std::mutex> guard(FLock);
      FInTurn = false;
      FTurnHeld = false;
      FTurnError = std::move(error);
    }
    FWake.notify_all();
  });
}

void TSessionWork::Finished(TJob& job, const std::string& error) {
  auto done = std::make_shared<TJob>(std::move(job));
  QueueCall(this, [this, done, error] {
    // The end is counted, and told to those waiting for the session,
    // before the owner hears of it: the owner finds the session no
    // longer busy with this job.
    CountEnd();
    if (!done->OnDone || (done->HasReceiver && !done->Receiver)) {
      // Nobody hears of this end: a failure goes to the log.
      if (!error.empty()) KestrinLog().Log("The work " + done->Name + " failed", lmGeneral, llError, error);
      return;
    }
    if (done->HasReceiver && done->Receiver->thread() != thread()) {
      QueueCall(done->Receiver.data(), [service = QPointer<TSessionWork>(this), done, error] {
        TTellingServiceScope scope(service.data());
        TellEnd(*done, error);
      });
      return;
    }
    TJobEndScope scope(done->Name, *this);
    TellEnd(*done, error);
  });
}

void TSessionWork::TellEnd(TJob& job, const std::string& error) {
  // The service goes on whatever the owner's end does; what it raised goes
  // to the log, with the job's own failure when it had one.
  std::string failure;
  try {
    job.OnDone(error);
    return;
  } catch (const std::exception& e) {
    failure = FailureText(job.Name, e.what());
  } catch (...) {
    failure = FailureText(job.Name, "");
  }
  try {
    KestrinLog().Log("The end of the work " + job.Name + " failed", lmGeneral, llError,
                     error.empty() ? failure : failure + " (the work: " + error + ")");
  } catch (...) {
    // The log is the last resort: a failure to write it is dropped.
  }
}

void TSessionWork::CountEnd() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    --FOutstanding;
  }
  if (!Busy()) {
    TellBusy();
    RunIdleWaiters();
  }
}

void TSessionWork::Defer(QObject* receiver, std::function<void()> then) {
  const bool wasBusy = Busy();
  {
    std::lock_guard<std::mutex> guard(FLock);
    ++FOutstanding;
  }
  if (!wasBusy) TellBusy();
  QueueCall(this,
            [this, guard = QPointer<QObject>(receiver), owned = receiver != nullptr, then = std::move(then)] {
              CountEnd();
              if (owned && !guard) return;
              try {
                then();
              } catch (const std::exception& e) {
                KestrinLog().Log("A window opened at a job's end failed", lmGeneral, llError, e.what());
              }
            });
}

void TSessionWork::TellBusy() {
  FBusyListeners.erase(std::remove_if(FBusyListeners.begin(), FBusyListeners.end(),
                                      [](const TListener& listener) { return !listener.Receiver; }),
                       FBusyListeners.end());
  const std::vector<TListener> listeners = FBusyListeners;
  for (const TListener& listener : listeners)
    if (listener.Receiver) listener.Call();
}

void TSessionWork::RunIdleWaiters() {
  std::vector<TListener> waiters;
  waiters.swap(FIdleWaiters);
  for (const TListener& waiter : waiters)
    if (waiter.Receiver) waiter.Call();
}

void TSessionWork::WhenIdle(QObject* receiver, std::function<void()> then) {
  if (Busy()) {
    FIdleWaiters.push_back({QPointer<QObject>(receiver), std::move(then)});
    return;
  }
  QueueCall(receiver, std::move(then));
}

void TSessionWork::RequestQuit(std::function<void()> quit) {
  std::shared_ptr<TCancelToken> token;
  std::deque<TJob> queued;
  {
    // One step for the worker: the job it runs is cancelled and the ones
    // behind it are taken away before it can start the next.
    std::lock_guard<std::mutex> guard(FLock);
    FQuitRequested = true;
    if (!FRunningCleanUp) token = FRunningToken;
    std::deque<TJob> kept;
    for (TJob& job : FQueue)
      (job.CleanUp ? kept : queued).push_back(std::move(job));
    FQueue.swap(kept);
  }
  if (token) token->Cancel();
  for (TJob& job : queued)
    NotStarted(job);
  WhenIdle(this, [this, quit = std::move(quit)] {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FQuitRequested = false;
    }
    quit();
  });
}

void TSessionWork::NotStarted(TJob& job) {
  Finished(job, "The work " + job.Name + " was not started: the program is quitting");
}

void TSessionWork::AddBusyListener(QObject* receiver, std::function<void()> listener) {
  FBusyListeners.push_back({QPointer<QObject>(receiver), std::move(listener)});
}

TSessionWork& SessionWork() {
  {
    std::lock_guard<std::mutex> guard(LiveLock);
    if (!LiveServices.empty()) return *LiveServices.back();
  }
  GlobalSessionWork = new TSessionWork;
  return *GlobalSessionWork;
}

void FreeSessionWork() {
  delete GlobalSessionWork;
  GlobalSessionWork = nullptr;
}

void InstallShellMessagePump() {
  SetProcessMessagesHook([] {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents();
  });
}
