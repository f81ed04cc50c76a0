#pragma once
// The session's work service: one long-lived worker thread runs the session's
// database work as named jobs ("Running Diabetes register"), one at a time in
// the order they were submitted. The windows and the automation server submit
// through the same service, so they share one busy state and the running
// job's name. The window thread never waits for a job: Submit returns at once
// and the job's end reaches its owner as a queued call, once the service has
// counted the job ended (so the owner finds the session no longer busy with
// it). Each job carries a cancel token (see ksCancelToken) that the engine's
// loops read and that stops the job's statements through their drivers.
//
// A job's end runs no modal loop (a dialog's exec, a message box, a file
// dialog, a drag): a window opened at a job's end is opened by a queued call,
// through Defer, OpenAtJobEnd or AtJobEnd below. A modal window or a prompter's
// box opened while an end is told fails loudly in a debug build (and is
// logged in a release build).

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/ksHooks.h"
#include "ui/uQueuedCall.h"

class TCancelToken;

class TSessionWork : public QObject {
public:
  using TWork = std::function<void()>;
  // Told the job's end: an empty text, or the text of the exception it
  // raised (or why it never started).
  using TDone = std::function<void(const std::string& error)>;

  // The session that makes it owns it; it is the process's current service
  // (SessionWork) until it ends or another is made.
  explicit TSessionWork(QObject* parent = nullptr);
  // Lets the jobs still queued run, then ends the worker (at the end of the
  // session, after the message loop).
  ~TSessionWork() override;
  // Lets the jobs still queued run and ends them without telling their
  // owners or the busy listeners (the windows are about to go), then takes
  // work again with a new worker: the windows going may queue work of their
  // own (a lock given back), which runs before the service ends.
  void Drain();

  // Queues the job and returns at once. onDone runs on receiver's thread once
  // the job has ended and been counted so (busy listeners and idle waiters
  // told first), unless receiver has gone by then; without a receiver it
  // runs on the service's thread. A failure nobody is told (no onDone, or
  // receiver gone), and what onDone raises, go to the log.
  void Submit(const std::string& name, TWork work, QObject* receiver = nullptr, TDone onDone = nullptr);
  // Submit for clean-up that must happen however the program ends (giving
  // back a lock, dropping a run's tables): quitting neither cancels it nor
  // takes it away.
  void SubmitCleanUp(const std::string& name, TWork work, QObject* receiver = nullptr,
                     TDone onDone = nullptr);
  // A turn in the queue, for a caller whose work starts on receiver's thread
  // (an automation client's call): when the turn comes, the worker holds
  // while turn runs on receiver's thread, and the jobs turn submits run next,
  // before those submitted while the turn waited. Without a receiver, or
  // once it has gone, turn does not run. onDone is told the turn's end (an
  // error text when turn raised, or when it never came: the program is
  // quitting).
  void SubmitTurn(const std::string& name, TWork turn, QObject* receiver, TDone onDone = nullptr);
  // A job runs or waits, or the end of one has not yet been told (a call
  // that Defer queued has not yet started).
  bool Busy() const;
  // Runs then on receiver's thread by a queued call, after the job's end that
  // asks for it has returned: the session counts as busy until then starts,
  // and no longer once it runs (then may open a modal window). Called on the
  // service's thread; nothing runs once receiver has gone (without a
  // receiver, then always runs).
  void Defer(QObject* receiver, std::function<void()> then);
  // The calling thread is telling a job's end (an owner's done callback runs).
  static bool TellingJobEnd();
  // The service whose job's end the calling thread is telling; null when none.
  static TSessionWork* TellingService();
  // Fails loudly (a debug build ends, a release build logs) when a modal loop
  // of what is starting inside a job's end.
  static void CheckNoModalAtJobEnd(const std::string& what);
  // The name of the running job; empty when none runs.
  std::string RunningJobName() const;
  // Names the running job anew: called by the job, on the worker, once it
  // has read what it works on.
  void NameRunningJob(const std::string& name);
  // Cancels the running job through its token (the jobs waiting behind it
  // still run).
  void Cancel();
  // Cancels the running job when it is the one of that name (a job named
  // to the user, who chose to stop it); false when another runs or none.
  bool CancelJob(const std::string& name);
  // Cancels the running job when owner submitted it (a window's Stop: the
  // job of another window or of an automation client runs on); false when
  // another runs or none.
  bool CancelJobOf(const QObject* owner);
  // The running job was submitted by owner (its receiver).
  bool RunsJobOf(const QObject* owner) const;
  // The running job is owner's and no clean-up (work a close may leave).
  bool RunsWorkOf(const QObject* owner) const;
  // Owner lets its work go (a window closed over work that did not heed its
  // stop, or a window gone): its running job, unless clean-up, runs on for
  // the session, and its end is logged and never told to owner; its jobs
  // still waiting, unless clean-up, are dropped at once without running,
  // their ends told to nobody (logged).
  void LeaveJobsOf(const QObject* owner);
  // The running job was cancelled.
  bool RunningJobCancelled() const;
  // Runs then on receiver's thread once no job runs or waits (at once, by a
  // queued call, when none does).
  void WhenIdle(QObject* receiver, std::function<void()> then);
  // Quitting as a request: the running job is cancelled, the jobs queued
  // behind it and those submitted until quit runs never start (their owners
  // are told so, as the text of an error), except clean-up jobs, which run;
  // quit runs once those have ended, while the window thread goes on
  // handling its events.
  void RequestQuit(std::function<void()> quit);
  bool QuitRequested() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FQuitRequested;
  }
  // Told (on the service's thread) whenever Busy changes.
  void AddBusyListener(QObject* receiver, std::function<void()> listener);
  // The calling thread is the worker.
  bool OnWorker() const { return std::this_thread::get_id() == FWorkerId.load(); }
  // A database call of the running job was left to its thread (the call is
  // made on thread, the service's worker): the job is left to that thread,
  // which is never waited for again, and a new worker takes the queue. The
  // job's owner is told its end now, failing with message (a window that let
  // the job go, the log). The left thread, should it return, ends without
  // touching the service. False when thread is not this service's worker, or
  // its job has returned meanwhile.
  bool LeaveRunningJob(std::thread::id thread, const std::string& message);
  // Jobs left to their threads that have not returned yet, in the process.
  static int LeftJobsRunning();

private:
  struct TJob {
    std::string Name;
    TWork Work;
    QPointer<QObject> Receiver;
    bool HasReceiver = false;
    TDone OnDone;
    bool CleanUp = false;
    bool Turn = false;
    // The receiver's address, taken on the submitting thread (to name the
    // running job's owner; never followed).
    const QObject* Owner = nullptr;
  };
  struct TListener {
    QPointer<QObject> Receiver;
    std::function<void()> Call;
  };

  // What the worker and the leave of its job (on another thread) agree
  // on: kept by both, so the worker, once it returns from a job that was
  // left, finds out without touching the service.
  struct TRunState {
    std::mutex Lock;
    bool Left = false;
    bool Returned = false;
  };

  void Queue(TJob job);
  void Work();
  // Lets the jobs still queued run and waits for the worker's end, whichever
  // worker that is by then.
  void EndWorker();
  // Runs a turn's work on its receiver's thread while the worker holds.
  void RunTurn(TJob& job);
  void Finished(TJob& job, const std::string& error);
  // Tells the owner the job's end (a failure of the owner's end is logged).
  static void TellEnd(TJob& job, const std::string& error);
  // Tells the owner of a job taken away before it started.
  void NotStarted(TJob& job);
  void TellBusy();
  void RunIdleWaiters();
  // One end told: the count drops and, when nothing is left, the busy
  // listeners and idle waiters are told.
  void CountEnd();

  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TJob> FQueue;
  std::string FRunningName;
  std::shared_ptr<TCancelToken> FRunningToken;
  // The receiver of the running job, compared by address only.
  const QObject* FRunningOwner = nullptr;
  bool FRunningCleanUp = false;
  // The owner of the running job let it go (LeaveJobsOf).
  bool FRunningLeft = false;
  bool FStopping = false;
  // Submitted jobs whose end has not yet been told; changed on the service's thread only.
  int FOutstanding = 0;
  std::vector<TListener> FBusyListeners;
  std::vector<TListener> FIdleWaiters;
  bool FQuitRequested = false;
  // A turn's work runs on the window thread: the worker holds, and what it
  // submits goes to the front of the queue, in order, at FTurnInsert.
  bool FTurnHeld = false;
  bool FInTurn = false;
  // What the running turn raised; empty when it ended well.
  std::string FTurnError;
  std::size_t FTurnInsert = 0;
  // The running job (on the worker's stack) and its state; null when none.
  TJob* FRunningJob = nullptr;
  std::shared_ptr<TRunState> FRunState;
  std::thread FWorker;
  std::atomic<std::thread::id> FWorkerId;
  // The worker ended (its queue empty, FStopping); told through FEnded.
  bool FWorkerFinished = false;
  std::condition_variable FEnded;
};

// The process's current work service: the last one made that still exists,
// for the code that wires a session together (the program's main, the
// automation server, tests); windows use their context's (TShellContext::
// Work). Made on first use when none exists.
TSessionWork& SessionWork();
// Ends the work service SessionWork made (after the message loop; waits for
// the jobs still queued); a session's own ends with the session.
void FreeSessionWork();

// The service of the job whose end is told now, else the current one.
inline TSessionWork& JobEndService() {
  TSessionWork* telling = TSessionWork::TellingService();
  return telling ? *telling : SessionWork();
}

// Opens a window at a job's end: open runs by a queued call (TSessionWork::Defer).
inline void OpenAtJobEnd(QObject* receiver, std::function<void()> open) {
  JobEndService().Defer(receiver, std::move(open));
}

// The done callback of an owner whose job's end may open a modal window or a
// box: the end is handed to then by a queued call (TSessionWork::Defer);
// without a receiver then is always told.
inline TSessionWork::TDone AtJobEnd(QObject* receiver, std::function<void(const std::string& error)> then) {
  return [guard = QPointer<QObject>(receiver), owned = receiver != nullptr,
          then = std::move(then)](const std::string& error) {
    if (!owned || guard) JobEndService().Defer(guard.data(), [then, error] { then(error); });
  };
}

// The message pump of the engine's long work: pending events of the
// user-interface thread are handled; on any other thread it does nothing.
void InstallShellMessagePump();

namespace SessionWorkDetail {
// Arguments are copied into the queued call: the window thread never gets an
// object the raising thread owns (the engine object an event is about).
template <typename A> using TStored = std::decay_t<A>;

template <typename... A> constexpr bool CopyableArguments() {
  return (std::is_copy_constructible_v<std::decay_t<A>> && ...);
}
} // namespace SessionWorkDetail

// A hook or event handler that runs on receiver's thread whichever thread
// raises it: on that thread it runs at once, from any other it is delivered
// by a queued call with its arguments copied (the raising thread never waits
// for it). Nothing runs once receiver has gone. An argument that cannot be
// copied (an engine object the worker owns) does not compile: copy what the
// window needs on the raising thread (EngineEvent).
template <typename Fn> auto OnWindowThread(QObject* receiver, Fn fn) {
  return [guard = QPointer<QObject>(receiver), fn](auto&&... args) {
    static_assert(SessionWorkDetail::CopyableArguments<decltype(args)...>(),
                  "OnWindowThread copies its arguments to the window thread: an argument that cannot be "
                  "copied (an object the worker owns) is not handed over; take what the window needs "
                  "with EngineEvent's copy on the raising thread");
    QObject* target = guard.data();
    if (!target) return;
    if (QThread::currentThread() == target->thread()) {
      fn(std::forward<decltype(args)>(args)...);
      return;
    }
    auto stored = std::make_tuple(SessionWorkDetail::TStored<decltype(args)>(args)...);
    QueueCall(target, [fn, stored]() mutable { std::apply(fn, stored); });
  };
}

// The handler of an engine event (a query's OnStatementChange, OnChange, a
// progress event) for a window, whichever thread raises it (the worker
// during a job, the window thread otherwise): copy runs on the raising
// thread and takes what the window needs from the event's arguments, as
// values; handle gets that value on receiver's thread (see OnWindowThread).
// Nothing of the engine's objects reaches the window thread while a job may
// change them.
template <typename Copy, typename Handle> auto EngineEvent(QObject* receiver, Copy copy, Handle handle) {
  return [copy = std::move(copy), deliver = OnWindowThread(receiver, std::move(handle))](auto&&... args) {
    deliver(copy(args...));
  };
}

// An engine event of which the window needs only that it happened: handle
// runs on receiver's thread, the event's arguments are not handed over.
template <typename Handle> auto EngineEvent(QObject* receiver, Handle handle) {
  return [deliver = OnWindowThread(receiver, std::move(handle))](auto&&...) { deliver(); };
}

// Sets a lower layer's hook to run call on receiver's thread (see
// OnWindowThread); nothing runs once receiver has gone.
inline void SetWindowHook(TReceiverHook& hook, QObject* receiver, std::function<void()> call) {
  hook.Set(std::move(call), [guard = QPointer<QObject>(receiver)](TReceiverHook::TCall raised) {
    QObject* target = guard.data();
    if (!target) return;
    if (QThread::currentThread() == target->thread()) {
      raised();
      return;
    }
    QueueCall(target, std::move(raised));
  });
}
