#include "shell/uSignalQuit.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "designer/uSQLForm.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksKestrinLog.h"
#include "platform/db/ksFirebirdDriver.h"
#include "shell/uMAIN.h"
#include "ui/uSessionWork.h"

namespace {

int SignalPipe = -1;

void HandleSignal(int number) {
  // The program ends whatever the engine does: an attach or a detach it
  // never returns from is waited for only a moment.
  AbandonFirebirdWaits();
  const char byte = static_cast<char>(number);
  if (SignalPipe >= 0) [[maybe_unused]]
    auto written = write(SignalPipe, &byte, 1);
}

} // namespace

TSignalQuit::TSignalQuit(QObject* owner, std::function<void()> onSignal) {
  if (pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  SignalPipe = FPipe[1];
  FNotifier = new QSocketNotifier(FPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(FNotifier, &QSocketNotifier::activated, owner, [this, onSignal = std::move(onSignal)] {
    char buffer[16];
    while (read(FPipe[0], buffer, sizeof buffer) > 0) {
    }
    onSignal();
  });
  Install();
}

TSignalQuit::~TSignalQuit() {
  KeepFirebirdClientUpOnSignals(false);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  SignalPipe = -1;
  delete FNotifier;
  if (FPipe[0] >= 0) close(FPipe[0]);
  if (FPipe[1] >= 0) close(FPipe[1]);
}

void TSignalQuit::Install() {
  if (FPipe[1] < 0) return;
  struct sigaction action {};
  action.sa_handler = HandleSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The Firebird client, once a login has loaded it, would shut every
  // connection down on these signals before the program's shut-down could
  // use them (to give back a run's lock, to end the session's row).
  KeepFirebirdClientUpOnSignals(true);
}

// --- TSignalShutDown

TSignalShutDown::TSignalShutDown(QObject* parent, TMainForm& mainForm, std::function<void()> unattended,
                                 std::function<void()> finished)
    : QObject(parent), FMainForm(&mainForm), FWork(mainForm.Shell().Context().WorkService()),
      FUnattended(std::move(unattended)), FFinished(std::move(finished)) {}

void TSignalShutDown::Start(const std::string& why) {
  if (!FStarted) {
    FStarted = true;
    FWhy = why;
    FStartedAt = std::chrono::steady_clock::now();
    KestrinLog().Log("Ending on " + FWhy, lmGeneral, llInformation);
    // Nobody answers a box from now on.
    if (FUnattended) FUnattended();
    // A step waits for the running job's end, which a job that does not
    // heed its cancel never reaches: the give-up comes by its own timer.
    QTimer::singleShot(GiveUpAfterMs, Qt::PreciseTimer, this, [this] { GiveUp(); });
  }
  Step();
}

void TSignalShutDown::LogUnsavedDesign(QWidget* window) {
  const auto* designer = dynamic_cast<const TSQLForm*>(window);
  if (!designer || !designer->Modified) return;
  if (std::find(FLoggedUnsaved.begin(), FLoggedUnsaved.end(), window) != FLoggedUnsaved.end()) return;
  FLoggedUnsaved.emplace_back(window);
  KestrinLog().Log("Ending on " + FWhy + ": the changes to \"" + designer->Query().GetSQLName() +
                       "\" are not saved",
                   lmGeneral, llWarning);
}

void TSignalShutDown::LogUnsavedDesigns() {
  TMainForm* mainForm = FMainForm;
  if (!mainForm) return;
  for (const TWindowKey& key : mainForm->Windows().Keys())
    LogUnsavedDesign(mainForm->Windows().Find(key));
}

void TSignalShutDown::GiveUp() {
  if (FFinishedCalled) return;
  // The windows a running job kept open are left with their changes.
  LogUnsavedDesigns();
  KestrinLog().Log("Ending on " + FWhy + ": windows or work still open are left", lmGeneral, llWarning);
  FGaveUp = true;
  FFinishedCalled = true;
  if (FFinished) FFinished();
}

bool TSignalShutDown::WaitForWork() {
  if (!FStarted) return true;
  const auto deadline = FStartedAt + std::chrono::milliseconds(GiveUpAfterMs);
  while (FWork.Busy()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!FGaveUp) {
        LogUnsavedDesigns();
        KestrinLog().Log("Ending on " + FWhy + ": windows or work still open are left", lmGeneral, llWarning);
      }
      FGaveUp = true;
      return false;
    }
    // The ends of jobs are told through the event queue.
    QEventLoop wait;
    QTimer::singleShot(20, &wait, &QEventLoop::quit);
    wait.exec();
  }
  return true;
}

void TSignalShutDown::Again(int delayMs) {
  if (FStepQueued || FFinishedCalled) return;
  FStepQueued = true;
  QTimer::singleShot(delayMs, this, [this] {
    FStepQueued = false;
    Step();
  });
}

void TSignalShutDown::Step() {
  if (FFinishedCalled) return;
  const auto elapsed = std::chrono::steady_clock::now() - FStartedAt;
  if (elapsed >= std::chrono::milliseconds(GiveUpAfterMs)) {
    GiveUp();
    return;
  }
  TSessionWork& work = FWork;
  // The running job is cancelled and the queued ones dropped (clean-up still
  // runs); the next step comes once none runs or waits.
  if (work.Busy())
    work.RequestQuit([self = QPointer<TSignalShutDown>(this)] {
      if (self) self->Again(0);
    });
  // A modal loop ends first: whoever opened it goes on once it has returned.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    Again(50);
    return;
  }
  if (work.Busy()) return;
  if (TMainForm* mainForm = FMainForm) {
    // Each listed window is asked once; it closes after its own clean-up
    // work (a designer gives back its lock first).
    bool listed = false;
    for (const TWindowKey& key : mainForm->Windows().Keys()) {
      QWidget* window = mainForm->Windows().Find(key);
      if (!window) continue;
      listed = true;
      if (std::find(FAsked.begin(), FAsked.end(), window) != FAsked.end()) continue;
      FAsked.emplace_back(window);
      // Nobody answers the designer's question about its changes: the log
      // keeps what the end gives up.
      LogUnsavedDesign(window);
      window->close();
    }
    if (listed) {
      Again(50);
      return;
    }
    if (!FMainClosed && mainForm->isVisible()) {
      // The close of Exit: the explorer closes, the session's populations
      // go, the databases are disconnected.
      FMainClosed = true;
      mainForm->close();
      Again(0);
      return;
    }
  }
  FFinishedCalled = true;
  if (FFinished) FFinished();
}
