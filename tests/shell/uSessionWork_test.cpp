// The session's work service on the demo setup: a quit asked during a long
// statement cancels it through its driver (SQLite and embedded Firebird hosts)
// while the window thread goes on handling its events, and a prompt that a
// later job asks from the worker is answered rather than left waiting; a
// hook wrapped for a window is told on the window's thread, with its
// arguments copied; a window's job keeps the window busy until its end, told
// on the window thread, and the window's Stop reaches its statement; a job's end is counted before its owner
// hears of it, a window opened at a job's end is opened by a queued call with the session no longer busy, and
// a modal loop started inside a job's end fails loudly; a job whose database call was left to its thread ends
// for its owner at once and the queue goes on without it.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/ksCancelToken.h"
#include "foundation/ksKestrinLog.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "platform/db/ksDBConnection.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uQtPrompter.h"

namespace {

struct TLongStatement {
  const char* DataName;
  // Runs far longer than any test unless it is stopped.
  const char* SQL;
};

class SessionWorkTest : public ShellDemoTest, public ::testing::WithParamInterface<TLongStatement> {
protected:
  void TearDown() override {
    Form.reset();
    Session.reset();
  }
  // A session logged in to the setup of the case; its primary host.
  THostDataBase& LogIn() {
    Session = std::make_unique<TShellSession>();
    Form = std::make_unique<TMainForm>(
        Session->Context(),
        ReadCommandLine({GetParam().DataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
    EXPECT_TRUE(Initialise(*Form));
    return HostDB(*Session->Params);
  }
  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
};

TEST_P(SessionWorkTest, AQuitDuringALongStatementStopsItAndTheWindowThreadKeepsHandlingEvents) {
  THostDataBase& host = LogIn();
  ASSERT_FALSE(HasFailure());

  std::atomic<int> ticks{0};
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    ++ticks;
    // A prompt shown meanwhile is answered as a user would.
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  ticker.start(5);

  std::atomic<int> ticksAtQuit{-1};
  std::string statementError;
  std::string jobError = "not ended";
  SessionWork().Submit(
      "Running a long statement",
      [&] {
        TKsQuery query(host);
        query.SetSQL({GetParam().SQL});
        try {
          query.Open();
        } catch (const std::exception& e) {
          statementError = e.what();
        }
        query.Close();
        // The job ends only once the window thread has handled twenty more
        // timer ticks after the quit: a window thread that waited for the
        // job would never get there.
        while (ticksAtQuit < 0 || ticks < ticksAtQuit + 20)
          std::this_thread::yield();
      },
      Form.get(), [&](const std::string& error) { jobError = error; });
  while (SessionWork().RunningJobName().empty())
    QCoreApplication::processEvents();

  bool quit = false;
  int answer = -1;
  SessionWork().RequestQuit([&] {
    quit = true;
    // A later job asks the user from the worker.
    SessionWork().Submit("Asking", [&] {
      TQtPrompter prompter;
      answer = prompter.MessageDlg("Carry on?", TMsgDlgType::mtConfirmation, mbYes | mbNo);
    });
  });
  // The request returned at once: the job is still being cancelled.
  ticksAtQuit = ticks.load();
  EXPECT_FALSE(quit);
  EXPECT_TRUE(SessionWork().QuitRequested());
  while (!quit)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  WaitForSessionWork();
  EXPECT_NE("", statementError);
  EXPECT_EQ("", jobError);
  EXPECT_GE(ticks.load(), ticksAtQuit + 20);
  EXPECT_NE(-1, answer);
  EXPECT_FALSE(SessionWork().QuitRequested());
  // The session goes on: the next job is not cancelled.
  int64_t count = -1;
  SessionWork().Submit("Counting", [&] { count = Session->Params->CountTempTables(); });
  WaitForSessionWork();
  EXPECT_EQ(0, count);
}

// A window's job: the window is busy from the call until its end is told,
// the end comes on the window thread after the job, and the window's Stop
// ends the job's statement through its driver; another window's Stop does
// not reach it.
TEST_P(SessionWorkTest, AWindowsJobKeepsItBusyUntilItsEndAndItsStopEndsTheStatement) {
  THostDataBase& host = LogIn();
  ASSERT_FALSE(HasFailure());
  QDialog dialog;
  dialog.setObjectName("RunningDialog");
  TShellWindow shell(dialog, Session->Context());
  QDialog other;
  other.setObjectName("OtherDialog");
  TShellWindow otherShell(other, Session->Context());

  std::atomic<bool> started{false};
  bool told = false;
  std::string error = "not told";
  QThread* toldOn = nullptr;
  bool busyAtEnd = true;
  bool insideEnd = true;
  shell.RunJob(
      "Running a long statement",
      [&] {
        started = true;
        TKsQuery query(host);
        query.SetSQL({GetParam().SQL});
        query.Open();
      },
      [&](const std::string& ended) {
        told = true;
        error = ended;
        toldOn = QThread::currentThread();
        busyAtEnd = shell.Busy();
        insideEnd = TSessionWork::TellingJobEnd();
      });
  EXPECT_TRUE(shell.OwnWorkRunning);
  EXPECT_EQ(1, shell.JobsRunning());
  EXPECT_FALSE(otherShell.OwnWorkRunning);
  while (!started)
    QCoreApplication::processEvents();
  EXPECT_TRUE(Session->Context().WorkService().RunsJobOf(&shell));
  EXPECT_FALSE(otherShell.StopJob());
  EXPECT_FALSE(Session->Context().WorkService().RunningJobCancelled());
  EXPECT_TRUE(shell.StopJob());
  while (!told)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_NE("", error);
  EXPECT_EQ(dialog.thread(), toldOn);
  EXPECT_FALSE(busyAtEnd);
  EXPECT_FALSE(insideEnd);
  EXPECT_FALSE(shell.OwnWorkRunning);
  EXPECT_EQ(0, shell.JobsRunning());
  // Nothing of this window's runs now: its Stop reaches nothing.
  EXPECT_FALSE(shell.StopJob());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, SessionWorkTest,
    ::testing::Values(TLongStatement{DemoSQLiteDataName,
                                     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                     "SELECT COUNT(*) FROM c"},
                      TLongStatement{DemoFirebirdDataName,
                                     "SELECT COUNT(*) FROM RDB$TYPES A, RDB$TYPES B, RDB$TYPES C, "
                                     "RDB$TYPES D, RDB$TYPES E"}),
    [](const ::testing::TestParamInfo<TLongStatement>& info) {
      return std::string(info.param.DataName) == DemoSQLiteDataName ? "SQLite" : "Firebird";
    });

// A quit stops the whole work: the running job is cancelled, the jobs queued
// behind it and those submitted while the quit waits (a follow-up that the
// running job's end submits) never start, and their owners are told.
TEST(SessionWorkQuit, QueuedJobsAndJobsSubmittedMeanwhileNeverStartButCleanUpRuns) {
  TestApplication();
  QObject owner;
  std::vector<std::string> started;
  std::map<std::string, std::string> told;
  auto submit = [&](const std::string& name, TSessionWork::TWork work = nullptr, bool cleanUp = false) {
    (SessionWork().*(cleanUp ? &TSessionWork::SubmitCleanUp : &TSessionWork::Submit))(
        name,
        [&started, name, work] {
          started.push_back(name);
          if (work) work();
        },
        &owner, [&told, name](const std::string& error) { told[name] = error; });
  };
  std::atomic<bool> running{false};
  submit("Running until stopped", [&] {
    running = true;
    while (!CancelRequested())
      std::this_thread::yield();
  });
  submit("Queued behind it");
  // Giving back a lock is clean-up: it runs however the program ends.
  submit(
      "Unlocking, queued", [] { EXPECT_FALSE(CancelRequested()); }, true);
  while (!running)
    QCoreApplication::processEvents();
  // A queued job whose end submits a follow-up, as a window's chained steps do.
  SessionWork().Submit(
      "Queued with a follow-up", [&] { started.push_back("Queued with a follow-up"); }, &owner,
      [&](const std::string&) { submit("Follow-up"); });

  bool quit = false;
  SessionWork().RequestQuit([&] { quit = true; });
  submit("Unlocking, submitted meanwhile", nullptr, true);
  while (!quit)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_EQ((std::vector<std::string>{"Running until stopped", "Unlocking, queued",
                                      "Unlocking, submitted meanwhile"}),
            started);
  for (const char* name : {"Running until stopped", "Unlocking, queued", "Unlocking, submitted meanwhile"})
    EXPECT_EQ("", told[name]) << name;
  for (const char* name : {"Queued behind it", "Follow-up"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(1u, told.count(name));
    EXPECT_EQ(std::string("The work ") + name + " was not started: the program is quitting", told[name]);
  }
  EXPECT_FALSE(SessionWork().Busy());
  EXPECT_FALSE(SessionWork().QuitRequested());
  // After the quit the service takes work again.
  submit("After the quit");
  WaitForSessionWork();
  EXPECT_EQ("After the quit", started.back());
}

// A turn taken while a window's job runs comes when that job ends: the
// worker holds while the turn runs on the window thread, and the job the turn
// submits runs next, before the job a window submitted while the turn waited.
// A turn taken away by a quit tells its owner so.
TEST(SessionWorkTurn, TheJobsOfATurnRunBeforeThoseSubmittedWhileItWaited) {
  TestApplication();
  QObject owner;
  std::mutex lock;
  std::vector<std::string> order;
  auto note = [&](const std::string& step) {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(step);
  };
  std::atomic<bool> release{false};
  SessionWork().Submit("Window job 1", [&] {
    note("window 1 starts");
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    note("window 1 ends");
  });
  bool turnOnWindowThread = false;
  std::string turnEnd = "not told";
  SessionWork().SubmitTurn(
      "Automation call",
      [&] {
        turnOnWindowThread = QThread::currentThread() == owner.thread();
        note("turn");
        SessionWork().Submit("Client job", [&] { note("client job"); });
        SessionWork().Submit("Client job 2", [&] { note("client job 2"); });
      },
      &owner, [&](const std::string& error) { turnEnd = error; });
  SessionWork().Submit("Window job 2", [&] { note("window 2"); });
  release = true;
  WaitForSessionWork();
  EXPECT_TRUE(turnOnWindowThread);
  EXPECT_EQ("", turnEnd);
  EXPECT_EQ((std::vector<std::string>{"window 1 starts", "window 1 ends", "turn", "client job",
                                      "client job 2", "window 2"}),
            order);

  // A quit takes a waiting turn away; its owner hears why.
  release = false;
  order.clear();
  SessionWork().Submit("Window job 1", [&] {
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  bool turnRan = false;
  turnEnd = "not told";
  SessionWork().SubmitTurn(
      "Automation call", [&] { turnRan = true; }, &owner, [&](const std::string& error) { turnEnd = error; });
  bool quit = false;
  SessionWork().RequestQuit([&] { quit = true; });
  release = true;
  while (!quit)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_FALSE(turnRan);
  EXPECT_EQ("The work Automation call was not started: the program is quitting", turnEnd);
}

TEST(OnWindowThread, DeliversOnTheReceiversThreadWithCopiedArgumentsAndNotAfterItHasGone) {
  TestApplication();
  auto receiver = std::make_unique<QObject>();
  std::vector<std::pair<QThread*, std::string>> told;
  auto hook = OnWindowThread(receiver.get(), [&](const std::string& text, int number) {
    told.emplace_back(QThread::currentThread(), text + IntToStr(number));
  });
  std::function<void(const std::string&, int)> installed = hook;
  std::thread worker([&] {
    std::string text = "step ";
    installed(text, 1);
    // The text changes after the call: the delivery has its own copy.
    text = "changed ";
  });
  worker.join();
  EXPECT_TRUE(told.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(receiver->thread(), told[0].first);
  EXPECT_EQ("step 1", told[0].second);
  // On the receiver's own thread it runs at once.
  installed("here ", 2);
  EXPECT_EQ(2u, told.size());
  // Nothing is delivered to a receiver that has gone.
  std::thread late([&] { installed("late ", 3); });
  late.join();
  receiver.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(2u, told.size());
}

// A window's job and its end: the window's commands are disabled while it
// runs and enabled once its end is told; a failing job's error reaches the
// end, or an error box when the window gave none; the end may open a modal
// window; a window gone before its job ended is told nothing.
TEST(ShellWindowJob, TheEndIsToldOnTheWindowThreadWithTheJobsError) {
  TestApplication();
  TBareShellContext bare;
  QDialog dialog;
  dialog.setObjectName("JobDialog");
  TShellWindow shell(dialog, bare.Context());
  QAction* command = shell.AddCommand("ActionRead", "Read", [] {});
  std::vector<std::string> steps;
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  shell.RunJob(
      "Reading",
      [released, &steps] {
        released.wait();
        steps.push_back("job");
        throw Exception("The host is away");
      },
      [&](const std::string& error) {
        steps.push_back("end: " + error + (shell.Busy() ? ", busy" : ", idle"));
        // A modal window opened at the end is allowed: the end is a queued call.
        QTimer::singleShot(0, &dialog, [] {
          if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        QDialog box(&dialog);
        box.setObjectName("EndBox");
        TShellWindow boxShell(box, bare.Context());
        auto* ok = new QPushButton("OK", &box);
        ok->setDefault(true);
        box.exec();
        steps.push_back("box closed");
      });
  EXPECT_TRUE(shell.Busy());
  shell.UpdateActions();
  EXPECT_FALSE(command->isEnabled());
  release->set_value();
  WaitForSessionWork();
  EXPECT_EQ((std::vector<std::string>{"job", "end: The host is away, idle", "box closed"}), steps);
  EXPECT_FALSE(shell.OwnWorkRunning);
  EXPECT_TRUE(command->isEnabled());

  // Without an end the error shows in an error box; so does an end's own.
  shell.RunJob("Failing", [] { throw Exception("No connection"); });
  shell.RunJob(
      "Ending badly", [] {}, [](const std::string&) { throw Exception("The end failed"); });
  EXPECT_EQ(2, shell.JobsRunning());
  WaitForSessionWork();
  EXPECT_EQ(0, shell.JobsRunning());
  ASSERT_EQ(2u, bare.Prompter.Entries.size());
  EXPECT_EQ("No connection", bare.Prompter.Entries[0].Message);
  EXPECT_EQ(TMsgDlgType::mtError, bare.Prompter.Entries[0].DlgType);
  EXPECT_EQ("The end failed", bare.Prompter.Entries[1].Message);

  // A window gone before its job ended hears nothing.
  bool toldGone = false;
  {
    QDialog gone;
    gone.setObjectName("GoneDialog");
    TShellWindow goneShell(gone, bare.Context());
    goneShell.RunJob(
        "Reading for a window that goes", [] {}, [&](const std::string&) { toldGone = true; });
  }
  WaitForSessionWork();
  EXPECT_FALSE(toldGone);
}

// Clean-up a window owes runs even when the program is quitting; its work
// is taken away.
TEST(ShellWindowJob, ACleanUpJobRunsThroughAQuitAndWorkDoesNot) {
  TestApplication();
  TBareShellContext bare;
  QDialog dialog;
  dialog.setObjectName("CleanUpDialog");
  TShellWindow shell(dialog, bare.Context());
  bool quit = false;
  SessionWork().RequestQuit([&] { quit = true; });
  std::vector<std::string> ran;
  std::vector<std::string> errors;
  shell.RunJob(
      "Reading", [&] { ran.push_back("work"); }, [&](const std::string& error) { errors.push_back(error); });
  shell.RunJob(
      "Unlocking", [&] { ran.push_back("clean-up"); },
      [&](const std::string& error) { errors.push_back(error); }, TShellWindow::TJobKind::CleanUp);
  while (!quit)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  WaitForSessionWork();
  EXPECT_EQ(std::vector<std::string>{"clean-up"}, ran);
  ASSERT_EQ(2u, errors.size());
  EXPECT_EQ("The work Reading was not started: the program is quitting", errors[0]);
  EXPECT_EQ("", errors[1]);
}

// An argument that cannot be copied does not reach the window thread:
// OnWindowThread refuses it at compile time; EngineEvent hands over what its
// copy takes on the raising thread.
TEST(EngineEvent, TheWindowGetsWhatTheCopyTookOnTheRaisingThread) {
  TestApplication();
  QObject receiver;
  struct TEngineObject {
    TEngineObject() = default;
    TEngineObject(const TEngineObject&) = delete;
    std::string Text;
  };
  std::vector<std::pair<QThread*, std::string>> told;
  auto event = EngineEvent(
      &receiver, [](TEngineObject& object) { return object.Text; },
      [&](const std::string& text) { told.emplace_back(QThread::currentThread(), text); });
  int happened = 0;
  auto plain = EngineEvent(&receiver, [&] { ++happened; });
  TEngineObject object;
  std::thread worker([&] {
    object.Text = "step 1";
    event(object);
    plain(object);
    // The worker changes its object after the event: the window has its copy.
    object.Text = "changed";
  });
  worker.join();
  EXPECT_TRUE(told.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(receiver.thread(), told[0].first);
  EXPECT_EQ("step 1", told[0].second);
  EXPECT_EQ(1, happened);
  static_assert(!SessionWorkDetail::CopyableArguments<TEngineObject&>());
  static_assert(SessionWorkDetail::CopyableArguments<const std::string&, int>());
}

// A session freed while one of its jobs runs waits for the job's end first:
// the job still uses the session's data module. The job here waits for a
// timer of the window thread, which fires only while the freeing waits.
TEST(SessionWorkEnd, AFreedSessionWaitsForItsRunningJob) {
  auto session = std::make_unique<TShellSession>();
  TDataModuleSQL* dataModule = session->DataModule.get();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::atomic<bool> ended{false};
  SessionWork().Submit("Using the session", [released, dataModule, &ended] {
    released.wait();
    // The session's data module is still there to be used.
    dataModule->Services.BuildQueryTree.Clear();
    ended = true;
  });
  QTimer::singleShot(50, &TestApplication(), [release] { release->set_value(); });
  session.reset();
  EXPECT_TRUE(ended);
  // Without the wait the job is still held: it is let go before the test ends.
  while (!ended) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  WaitForSessionWork();
}

// The owner hears of a job's end once the service has counted it: the
// session is no longer busy with it, and the busy listeners and idle waiters
// have been told already.
TEST(SessionWorkEnd, TheEndIsCountedBeforeTheOwnerHearsOfIt) {
  TestApplication();
  QObject owner;
  std::vector<std::string> told;
  SessionWork().AddBusyListener(&owner, [&] { told.push_back(SessionWork().Busy() ? "busy" : "idle"); });
  bool busyAtEnd = true;
  SessionWork().Submit(
      "Counting", [] {}, &owner,
      [&](const std::string& error) {
        EXPECT_EQ("", error);
        busyAtEnd = SessionWork().Busy();
        told.push_back("owner");
      });
  SessionWork().WhenIdle(&owner, [&] { told.push_back("idle waiter"); });
  WaitForSessionWork();
  EXPECT_FALSE(busyAtEnd);
  EXPECT_EQ((std::vector<std::string>{"busy", "idle", "idle waiter", "owner"}), told);
}

// A window opened at a job's end is opened by a queued call: the session
// counts as busy until that call starts and not while the window is open, so
// the window's commands run; a job the window submits runs and ends meanwhile.
TEST(SessionWorkEnd, AWindowOpenedAtAJobsEndRunsItsCommandsAndWork) {
  TestApplication();
  TBareShellContext bare;
  QObject owner;
  std::vector<std::string> steps;
  bool ranInside = false;
  SessionWork().Submit(
      "Reading", [] {}, &owner,
      [&](const std::string&) {
        steps.push_back("end");
        OpenAtJobEnd(&owner, [&] {
          steps.push_back(SessionWork().Busy() ? "opened while busy" : "opened");
          QDialog dialog;
          TShellWindow shell(dialog, bare.Context());
          dialog.setObjectName("JobEndDialog");
          auto* run = new QPushButton("&Run", &dialog);
          run->setDefault(true);
          QObject::connect(run, &QPushButton::clicked, &dialog, [&] {
            if (SessionWork().Busy()) return;
            SessionWork().Submit(
                "Running from the window", [&] { ranInside = true; }, &dialog,
                [&](const std::string&) { dialog.accept(); });
          });
          QTimer::singleShot(0, &dialog, [&] {
            // A user presses Enter: the default button runs.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog,
                            Qt::Key_Return);
          });
          steps.push_back(dialog.exec() == QDialog::Accepted ? "accepted" : "rejected");
        });
        // Until the queued call starts, the end is not yet told.
        steps.push_back(SessionWork().Busy() ? "busy until opened" : "idle before opened");
      });
  WaitForSessionWork();
  EXPECT_TRUE(ranInside);
  EXPECT_EQ((std::vector<std::string>{"end", "busy until opened", "opened", "accepted"}), steps);
  EXPECT_FALSE(SessionWork().Busy());
}

// AtJobEnd hands the end, with its error, to the owner by a queued call, and
// nothing once the owner has gone.
TEST(SessionWorkEnd, AtJobEndHandsTheErrorOnAndNothingToAnOwnerGone) {
  TestApplication();
  auto owner = std::make_unique<QObject>();
  std::string told = "not told";
  SessionWork().Submit(
      "Failing", [] { throw Exception("The host is away"); }, owner.get(),
      AtJobEnd(owner.get(), [&](const std::string& error) { told = error; }));
  WaitForSessionWork();
  EXPECT_EQ("The host is away", told);
  // The owner goes between the end and the queued call.
  told = "not told";
  QObject service;
  SessionWork().Submit(
      "Failing", [] { throw Exception("again"); }, &service,
      [&, hand = AtJobEnd(owner.get(), [&](const std::string& error) { told = error; })](
          const std::string& error) {
        hand(error);
        owner.reset();
      });
  WaitForSessionWork();
  EXPECT_EQ("not told", told);
  // Without an owner the end is always told.
  SessionWork().Submit(
      "Failing", [] { throw Exception("no owner"); }, nullptr,
      AtJobEnd(nullptr, [&](const std::string& error) { told = error; }));
  WaitForSessionWork();
  EXPECT_EQ("no owner", told);
}

// A failure is never told as a success nor dropped: a turn that raises ends
// with its error (an automation call is answered with it and its queue goes
// on), and a job's failure that nobody hears of (no end handler, or its
// owner gone), or an end handler that raises, goes to the log, the service
// going on.
TEST(SessionWorkFailures, ATurnThatRaisesEndsWithItsErrorAndNoFailureIsDropped) {
  TestApplication();
  static TTempDir logFolder;
  KestrinLog().InitLogging("KsVexaQuorin.exe", logFolder.File("Errorlog.log"), "", "", true, "", 0, 0, false);
  QObject owner;
  std::string turnEnd = "not told";
  SessionWork().SubmitTurn(
      "Automation call Run", [] { throw Exception("The report is locked"); }, &owner,
      [&](const std::string& error) { turnEnd = error; });
  WaitForSessionWork();
  EXPECT_EQ("The report is locked", turnEnd);

  auto gone = std::make_unique<QObject>();
  std::atomic<bool> release{false};
  SessionWork().Submit(
      "Reading for a window gone",
      [&] {
        while (!release)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw Exception("The host went away");
      },
      gone.get(), [](const std::string&) {});
  gone.reset();
  release = true;
  SessionWork().Submit("Closing the rows", [] { throw Exception("The rows could not be closed"); });
  SessionWork().Submit(
      "Showing the rows", [] {}, &owner, [](const std::string&) { throw Exception("The grid is gone"); });
  bool after = false;
  SessionWork().Submit(
      "After", [] {}, &owner, [&](const std::string& error) { after = error.empty(); });
  WaitForSessionWork();
  EXPECT_TRUE(after);
  const std::string log = ReadFileBytes(KestrinLog().ErrorLogFile());
  for (const char* told :
       {"The work Reading for a window gone failed", "The host went away", "The work Closing the rows failed",
        "The rows could not be closed", "The end of the work Showing the rows failed", "The grid is gone"})
    EXPECT_NE(std::string::npos, log.find(told)) << told << " in\n" << log;
  // A turn's failure its owner is told is the owner's to report.
  EXPECT_EQ(std::string::npos, log.find("The report is locked")) << log;
}

// Each session has a work service of its own, the process's current one
// while it is the newest: a window's context reaches its session's, and a
// job's end is deferred on the service that ran the job, never on another.
TEST(SessionWorkSessions, EachSessionOwnsItsServiceAndAJobsEndIsDeferredOnIt) {
  TestApplication();
  auto session = std::make_unique<TShellSession>();
  EXPECT_EQ(session->Work.get(), &SessionWork());
  EXPECT_EQ(session->Work.get(), &session->Context().WorkService());
  EXPECT_EQ(session->ClientDM.get(), session->Context().ClientDM);
  // A service made later is the process's current one.
  auto other = std::make_unique<TSessionWork>();
  EXPECT_EQ(other.get(), &SessionWork());
  EXPECT_EQ(session->Work.get(), &session->Context().WorkService());
  QObject owner;
  std::vector<std::string> told;
  other->AddBusyListener(&owner, [&] { told.push_back("other told"); });
  bool opened = false;
  session->Work->Submit(
      "Reading in the session", [] {}, &owner, AtJobEnd(&owner, [&](const std::string&) {
        opened = true;
        told.push_back("end");
      }));
  while (!opened)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_FALSE(session->Work->Busy());
  EXPECT_FALSE(other->Busy());
  EXPECT_EQ(std::vector<std::string>{"end"}, told);
  other.reset();
  EXPECT_EQ(session->Work.get(), &SessionWork());
  session.reset();
}

// Draining lets the queued jobs run without telling their ends (their owners
// are going), then takes work again: what is submitted afterwards runs and
// its end is told.
TEST(SessionWorkEnd, DrainRunsTheQueuedJobsUntoldAndTakesWorkAgain) {
  TestApplication();
  TSessionWork work;
  QObject owner;
  std::atomic<int> ran{0};
  int told = 0;
  int busyTold = 0;
  work.AddBusyListener(&owner, [&] { ++busyTold; });
  for (int i = 0; i < 3; ++i)
    work.Submit(
        "Queued", [&] { ++ran; }, &owner, [&](const std::string&) { ++told; });
  work.Drain();
  EXPECT_EQ(3, ran);
  EXPECT_FALSE(work.Busy());
  QCoreApplication::processEvents();
  EXPECT_EQ(0, told);
  const int busyBefore = busyTold;
  bool later = false;
  work.Submit(
      "After the drain", [&] { ++ran; }, &owner, [&](const std::string&) { later = true; });
  while (!later)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(4, ran);
  EXPECT_EQ(0, told);
  // The listeners went with the drain.
  EXPECT_EQ(busyBefore, busyTold);
}

// A job whose database call was left to its thread (the driver tells the
// thread that made the call; here a job that waits until the test lets it go
// stands for that call): its owner is told the failure at once, the job
// queued behind it runs on a new worker, a thread that is not the worker's
// leaves nothing, and the service ends without waiting for the left thread,
// which, let go afterwards, returns without touching the service.
TEST(SessionWorkLeave, AJobWhoseCallWasLeftEndsForItsOwnerAndTheQueueGoesOn) {
  TestApplication();
  auto work = std::make_unique<TSessionWork>();
  QObject owner;
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::atomic<bool> waiting{false};
  std::thread::id leftThread, nextThread;
  std::string leftError = "untold", nextError = "untold";
  work->Submit(
      "Waiting on a silent server",
      [released, &waiting, &leftThread] {
        leftThread = std::this_thread::get_id();
        waiting = true;
        released.wait();
      },
      &owner, [&](const std::string& error) { leftError = error; });
  work->Submit(
      "Next", [&nextThread] { nextThread = std::this_thread::get_id(); }, &owner,
      [&](const std::string& error) { nextError = error; });
  const auto turnUntil = [](const auto& condition) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !condition() && std::chrono::steady_clock::now() < end;)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
  };
  ASSERT_TRUE(turnUntil([&] { return waiting.load(); }));
  EXPECT_FALSE(work->LeaveRunningJob(std::this_thread::get_id(), "not the worker"));
  QCoreApplication::processEvents();
  EXPECT_EQ("untold", leftError);
  ASSERT_TRUE(work->LeaveRunningJob(leftThread, "The Firebird server S does not answer"));
  EXPECT_EQ(1, TSessionWork::LeftJobsRunning());
  EXPECT_TRUE(turnUntil([&] { return nextError != "untold"; }));
  EXPECT_EQ("The Firebird server S does not answer", leftError);
  EXPECT_EQ("", nextError);
  EXPECT_NE(leftThread, nextThread);
  EXPECT_FALSE(work->Busy());

  const auto ending = std::chrono::steady_clock::now();
  work.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(10));
  EXPECT_EQ(1, TSessionWork::LeftJobsRunning());
  release->set_value();
  EXPECT_TRUE(turnUntil([] { return TSessionWork::LeftJobsRunning() == 0; }));
}

#ifndef NDEBUG
// A modal loop started inside a job's end (a dialog's exec, a prompter's box)
// ends a debug build with a message that names the job.
TEST(SessionWorkEndDeathTest, AModalLoopInsideAJobsEndFailsLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TestApplication();
        QObject owner;
        SessionWork().Submit(
            "Reading the categories", [] {}, &owner,
            [](const std::string&) {
              QMessageBox box(QMessageBox::Information, "Information", "Read");
              box.exec();
            });
        WaitForSessionWork();
      },
      "started inside the end of the job \"Reading the categories\"");
  EXPECT_DEATH(
      {
        TestApplication();
        QObject owner;
        TRecordingPrompter prompter;
        SessionWork().Submit(
            "Deleting the report", [] {}, &owner,
            [&](const std::string&) { prompter.MessageDlg("Deleted", TMsgDlgType::mtInformation, mbOK); });
        WaitForSessionWork();
      },
      "message box \"Deleted\" started inside the end of the job \"Deleting the report\"");
}
#endif

} // namespace

namespace {

// A database call a window makes while its thread handles an event.
void CallTheDatabaseFromATimer() {
  TestApplication();
  auto connection = CreateDBConnection(TDBEngine::SQLite);
  TDBConnectParams params;
  params.Database = ":memory:";
  connection->Connect(params);
  bool called = false;
  QTimer::singleShot(0, [&] {
    connection->ExecSQL("create table T (A integer)");
    called = true;
  });
  while (!called)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace

// The window tests' tap fails a test whose window thread calls a database
// while it handles an event; the same call made by test code outside the
// event loop, or by a job on the worker, is not a window's.
TEST(DBCallTap, ADatabaseCallWhileTheWindowThreadHandlesAnEventFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(CallTheDatabaseFromATimer(), "was made on the window thread");
  auto connection = CreateDBConnection(TDBEngine::SQLite);
  TDBConnectParams params;
  params.Database = ":memory:";
  connection->Connect(params);
  connection->ExecSQL("create table T (A integer)");
  SessionWork().Submit("Calling the database", [&] { connection->ExecSQL("insert into T values (1)"); });
  WaitForSessionWork();
  EXPECT_EQ(1, connection->OpenQuery("select count(*) from T")->FieldValue(0).AsInteger());
}
