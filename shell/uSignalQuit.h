#pragma once
// SIGINT and SIGTERM end the program whatever window is open: the handler
// only writes to a pipe that the event loop watches, and the program block
// runs its shut-down from there on the user-interface thread (see
// TSignalShutDown in uProgramBlock.cpp). From the first signal on, an attach
// or a detach of a database that the engine does not return from is waited
// for only a moment (see AbandonFirebirdWaits), and the program then ends
// without the engine's own shut-down (shell/Quorin.cpp). The Firebird
// client, which a login loads, does not shut its connections down on the
// signals it takes: its handler calls this one after its own, so the
// shut-down still has them to give back the locks and end the session's row.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QSocketNotifier;
class TMainForm;
class TSessionWork;

class TSignalQuit {
public:
  // onSignal runs on the user-interface thread for each signal.
  TSignalQuit(QObject* owner, std::function<void()> onSignal);
  ~TSignalQuit();
  TSignalQuit(const TSignalQuit&) = delete;
  TSignalQuit& operator=(const TSignalQuit&) = delete;
  // Puts the handlers back in place (the Firebird client, loaded by the
  // login, installs its own).
  void Install();

private:
  int FPipe[2] = {-1, -1};
  QSocketNotifier* FNotifier = nullptr;
};

// The program's shut-down on a signal, whatever window is open, in steps on
// the user-interface thread that each return to the event loop (so a modal
// loop closed by one step has returned before the next): from the first
// signal on, boxes are answered without being shown; the running job is
// cancelled and the queued ones dropped; every modal dialog is rejected;
// every window of the main window's list is closed (each gives back its lock
// as clean-up work); once no job runs or waits the main window closes the
// way Exit does (populations dropped, the databases disconnected, the
// session's row closed), and finished ends the message loop. GiveUpAfterMs
// after the first signal the steps stop and finished is called whatever is
// still open, a job that does not heed its cancel included.
class TSignalShutDown : public QObject {
public:
  // mainForm: the session's main window (its list of windows, its close);
  // the session's work service is its context's, which outlives the
  // shut-down. A main window gone meanwhile is left out of the steps.
  TSignalShutDown(QObject* parent, TMainForm& mainForm, std::function<void()> unattended,
                  std::function<void()> finished);
  // Starts the shut-down (why: "a signal", "Exit" for the log); a later
  // call takes the next step at once.
  void Start(const std::string& why = "a signal");
  bool Started() const { return FStarted; }
  // The steps stopped at GiveUpAfterMs with windows or work still open.
  bool GaveUp() const { return FGaveUp; }
  // Once the message loop has ended: handles events until the session's
  // work (the closing of its databases) has ended, at most until
  // GiveUpAfterMs after the first signal; false, given up and logged, when
  // a job still runs or waits then. True at once when no shut-down started.
  bool WaitForWork();
  int GiveUpAfterMs = 15000;

private:
  void Step();
  void Again(int delayMs);
  void GiveUp();
  // Logs, once each, the unsaved changes of a listed designer that the end
  // discards.
  void LogUnsavedDesign(QWidget* window);
  void LogUnsavedDesigns();

  QPointer<TMainForm> FMainForm;
  TSessionWork& FWork;
  std::function<void()> FUnattended;
  std::function<void()> FFinished;
  std::string FWhy;
  bool FStarted = false;
  bool FStepQueued = false;
  bool FFinishedCalled = false;
  bool FGaveUp = false;
  bool FMainClosed = false;
  std::chrono::steady_clock::time_point FStartedAt;
  // The listed windows asked to close (each is asked once).
  std::vector<QPointer<QWidget>> FAsked;
  // The designers whose unsaved changes the log has named.
  std::vector<QPointer<QWidget>> FLoggedUnsaved;
};
