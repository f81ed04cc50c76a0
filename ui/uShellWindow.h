#pragma once
// The contract every window of the program follows, and the registry that
// lists the windows by what they show.
//
// TShellWindow is a helper object that a window (a QMainWindow or a QDialog
// alike) holds as a data member, made with the window and the session's
// context. It becomes the window's child (TShellWindow::Of finds it from the
// window) and, through an event filter on the window, does what every window
// would otherwise copy:
//  - commands, declared as a table (AddCommands: name, caption, keys,
//    handler, enabled rule), and their menu and toolbar items (AddItem), whose
//    enabled states are recomputed in one function (UpdateActions) each time
//    the event loop is about to idle: a command is enabled when the session
//    is not busy and the window's own rule (OnCommandEnabled, or
//    OnCommandState when the rule says why) and the command's rule in the
//    table allow it; a dialog's buttons follow their commands (BindButton,
//    BindHelp); a handler that
//    changes many things holds a TActionUpdateSuspension so the recompute
//    waits until it is done. A disabled command's reason is its tooltip and
//    shows in the window's status bar when the command is hovered or its key
//    is pressed;
//  - keys: one action owns a key in a window. Items own none (the command
//    answers its key), KeyOwners tells which action a key reaches from a
//    focused control, and debug builds warn whenever two enabled actions own
//    one key where the focus is (KeyClashes);
//  - commands run through RunCommand: nothing runs while the session is
//    busy, and an exception becomes an error box;
//  - a command refused, or a close refused, because the session is busy
//    names the running job and offers to stop it (Stop or Continue);
//  - the close policy: a close event is refused, with the reason shown in a
//    box, while the session is busy or while the window's own rule
//    (OnCanClose) refuses. A dialog's accept() and reject() send no close
//    event: a dialog with a close rule of its own asks CanClose in done().
//    While a dialog's own work runs (RunJob), nothing closes it: done(),
//    accept(), reject(), Escape and the title bar's close each stop that
//    work instead, as a Stop does, and the dialog stays. A window that goes
//    all the same (its parent went) stops its own work, and neither a job's
//    end nor a call made with Reaching reaches it afterwards;
//  - the window's place and state in the user's INI ("KsVexaQuorin.ini"),
//    restored when the window is first shown (a place off every screen is
//    brought onto one; a window with no place yet opens inside the work area
//    where it covers the others least) and saved whenever it is hidden
//    after that (closed, accepted, rejected), with OnRestoreState and
//    OnSaveState for the window's own keys, read and written in the same
//    opening of the file.
// Being a data member, the helper and its hooks go before the rest of the
// window is torn down, so no idle recompute ever reaches a half-destroyed
// window.

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ui/KsRzOverrides.h"
#include "ui/uQueuedCall.h"

class IProgressWindow;
class IPrompter;
class IQueryExplorer;
class IWindowHost;
class QAbstractButton;
class QAction;
class QKeyEvent;
class QMenu;
class QWidget;
class TDataModuleSQL;
class TQuorinParams;
class TRvnClientDM;
class TSessionWork;

// The services the program's windows are made with.
struct TShellContext {
  TQuorinParams& Params;
  TDataModuleSQL& DataModule;
  IPrompter& Prompter;
  // True while the session runs database work that windows must neither
  // re-enter nor close under. The one place where the session's work
  // service is plugged into the windows; unset, the session is never busy.
  std::function<bool()> Busy;
  // The window that lists the session's windows (the main window, which
  // puts itself here for the windows it makes); null when there is none.
  IWindowHost* Host = nullptr;
  // The session's services, made and ended by whoever makes the session
  // (the program's main, the automation start, a test's session) and
  // outliving its windows: the work service that runs the session's database
  // work (uSessionWork.h) and the client data module (help, images,
  // companion programs; uRvnClientDM.h), null where the session has none.
  TSessionWork* Work = nullptr;
  TRvnClientDM* ClientDM = nullptr;
  // The session's progress window, made and ended with its work service;
  // null where the session has none (shell/uProgressDialog.h's
  // SessionProgress then gives the process's).
  IProgressWindow* Progress = nullptr;

  bool SessionBusy() const { return Busy && Busy(); }
  // The session's work service (Work; the process's current one where the
  // session gave none).
  TSessionWork& WorkService() const;
  // The session's explorer, as the host knows it; null without a host or
  // an explorer.
  IQueryExplorer* Explorer() const;
  // The name of the job the session's work service runs ("Running Diabetes
  // register"); empty when none runs.
  std::string RunningJobName() const;
  // Stops the running job through its cancel token, as a Stop command does,
  // when it is still the job of that name.
  void StopJob(const std::string& job) const;
};

// Where windows go on the screens' work areas (areas: the primary screen's
// first). PlaceOnScreens: a window frame with every corner on a screen stays;
// any other is moved, and made smaller when larger, into the area it overlaps
// most, the first when it overlaps none. PlaceNewWindow: the top-left corner
// of a new window's frame inside the area, beside or below the frames of the
// windows shown where it covers them least, never right on top of one.
QRect PlaceOnScreens(const QRect& frame, const std::vector<QRect>& areas);
QPoint PlaceNewWindow(const QSize& frame, const QRect& area, const std::vector<QRect>& others);

// What a window shows: a query (by its SQLID, or by its GUID while it has
// none) or a relation of a host database (host name and relation name).
// GUIDs, host and relation names compare ignoring case. A query named by its
// file name (QueryName) is a key to open a window by, never one a window is
// listed under.
class TWindowKey {
public:
  enum TKind { wkNone, wkQuery, wkRelation };

  TWindowKey() = default;
  static TWindowKey Query(int sqlID);
  static TWindowKey QueryGUID(const std::string& guid);
  static TWindowKey Relation(const std::string& hostName, const std::string& relationName);
  // The query of that file name, not yet read; an empty name asks for a new query.
  static TWindowKey QueryName(const std::string& name);

  TKind Kind() const;
  bool IsNone() const { return Kind() == wkNone; }
  // 0 unless the key is a query's SQLID.
  int SQLID() const;
  // Empty unless the key is a query's GUID.
  std::string GUID() const;
  // The file name of a QueryName key; empty for any other.
  std::string Name() const;
  bool IsQueryName() const;
  std::string HostName() const;
  std::string RelationName() const;
  // "query 12", "query {...}", "query named NAME", "relation HOST.NAME" (for
  // logs and test output).
  std::string Text() const;

  bool operator==(const TWindowKey& other) const;

private:
  struct TQueryID {
    int SQLID;
  };
  struct TQueryGUID {
    std::string GUID;
  };
  struct TRelation {
    std::string HostName;
    std::string RelationName;
  };
  struct TQueryName {
    std::string Name;
  };
  std::variant<std::monostate, TQueryID, TQueryGUID, TRelation, TQueryName> FValue;
};

class TShellWindow : public QObject {
  Q_OBJECT

public:
  TShellWindow(QWidget& window, TShellContext context, TWindowKey key = {});
  ~TShellWindow() override;
  TShellWindow(const TShellWindow&) = delete;
  TShellWindow& operator=(const TShellWindow&) = delete;

  // The contract of the window; null when it has none.
  static TShellWindow* Of(const QWidget* window);

  QWidget& Window() const { return FWindow; }
  const TShellContext& Context() const { return FContext; }
  const TWindowKey& Key() const { return FKey; }
  void SetKey(const TWindowKey& key) { FKey = key; }

  // --- Busy state and close policy
  // The session is busy, or the window waits on work it started itself.
  bool Busy() const { return OwnWorkRunning || FContext.SessionBusy(); }
  // The window waits on work it started (RunJob keeps it).
  bool OwnWorkRunning = false;
  // The window's own reasons to stay open; false with the reason to show.
  std::function<bool(std::string& reason)> OnCanClose;
  // The reason given while the session is busy.
  std::string BusyCloseReason =
      "Please wait for the database work in progress to end before closing this window";
  // False, with the reason, when the window may not close now.
  bool CanClose(std::string& reason) const;
  // A window whose own work is the session's (a login that connects) takes
  // a close while it or the session is busy itself: true when it did (the
  // close is then refused without a word), false to refuse it as usual.
  std::function<bool()> OnBusyClose;
  // Names the running job and asks whether to stop it (Stop stops it):
  // "<job>\r\n\r\n<waits>.\r\nStop it now?", waits saying what waits for
  // the job. False, asking nothing, when the session names no running job.
  bool OfferStop(const std::string& waits);

  // --- Jobs
  // Told a job's end on the window thread: an empty text, or the text of
  // the error the job raised (or why it never started).
  using TJobEnd = std::function<void(const std::string& error)>;
  enum class TJobKind {
    // The window's database work: a quit cancels it or takes it away.
    Work,
    // Clean-up the window owes however the program ends (a lock given back,
    // a run's tables dropped): a quit neither cancels nor takes it away.
    CleanUp
  };
  // Runs the window's database work as the job name of the session's work
  // service, on its worker. From now until its end is told the window counts
  // as busy (OwnWorkRunning, its commands recomputed on and off); the end is
  // told on the window thread by a queued call once the service has counted
  // the job ended (so end may open a box or a dialog), unless the window has
  // gone. An exception end raises is told by TellJobFailure in an error box,
  // and so is a job's error when there is no end (as information when the
  // job was stopped, see JobStopped).
  void RunJob(const std::string& name, std::function<void()> work, TJobEnd end = nullptr,
              TJobKind kind = TJobKind::Work);
  // While a job's end is told: the job ended in a failure after its stop
  // was asked (by the window's Stop or a close, the progress window's Stop
  // or the program's Exit), taken on the worker as the failure left the job.
  // The end tells such a failure as the stop's (TellJobFailure) where it is
  // the stop's own; the default end, which cannot tell, takes it so.
  bool JobStopped() const { return FJobStopped; }
  // Tells a job's failure, by a queued call (no box holds the job's end,
  // and the session counts as busy until the box opens): in an information
  // box when the user's stop made the job fail, else in an error box.
  void TellJobFailure(const std::string& error, bool byStop);
  // Jobs the window started whose end has not yet been told.
  int JobsRunning() const { return FJobsRunning; }
  // Those of them that are the window's work (not clean-up): while there is
  // one, a dialog does not close (see the close policy).
  int WorkJobsRunning() const { return FWorkJobsRunning; }
  // How a job reaches its window from the worker (a step of its progress):
  // the call returned queues fn with its arguments copied to the window
  // thread, where it runs while the window is there and never once it has
  // gone or let the job go (LeaveOwnWork). Made on the window thread, called
  // from any; called on the window thread, fn runs at once (an engine event
  // the window's own edit raises).
  template <typename Fn> auto Reaching(Fn fn) const {
    return [alive = FAlive, target = ReachTarget(), fn](auto... args) {
      if (QThread::currentThread() == target->thread()) {
        if (*alive) fn(args...);
        return;
      }
      QueueCall(target, [alive, fn, args...]() mutable {
        if (*alive) fn(args...);
      });
    };
  }
  // An engine event of the window's objects (see EngineEvent in
  // uSessionWork.h) that reaches the window through Reaching: copy runs on
  // the raising thread, handle gets its value on the window thread.
  template <typename Copy, typename Handle> auto ReachingEvent(Copy copy, Handle handle) const {
    return [copy = std::move(copy), deliver = Reaching(std::move(handle))](auto&&... args) {
      deliver(copy(args...));
    };
  }
  // An engine event of which the window needs only that it happened.
  template <typename Handle> auto ReachingEvent(Handle handle) const {
    return [deliver = Reaching(std::move(handle))](auto&&...) { deliver(); };
  }
  // What the window shares with the jobs of its parts (the designer's
  // query): a part's job that works on the window's objects holds a copy,
  // so that they outlive the window while the job runs.
  std::shared_ptr<void> SharedWithJobs;
  // The contract of the window that part (a frame, a page, a pane, floating
  // or not) is in, whose jobs are the part's; raises when there is none.
  static TShellWindow& Holding(const QWidget& part);
  // Stops the running job when this window started it (its token is
  // cancelled; the jobs queued behind it still run); false, changing
  // nothing, when another's job runs or none.
  bool StopJob();
  // Stops the window's own work (not its clean-up): the running job, and
  // the jobs still waiting, which start stopped (their token cancelled as
  // they start, so they end as a stopped job does).
  void StopOwnWork();
  // A dialog asked to close (a close event, done(), a dialog's own close
  // rule) while its own work runs: true while that work holds the dialog
  // open. The first close stops the work and the dialog says so in its
  // title (StoppingTitle); a close asked again while the stop is unheeded,
  // or a close while the work only waits its turn, leaves the work to the
  // session (LeaveOwnWork) and the dialog closes: false. False at once when
  // no work of its own runs, or for a window that is no dialog.
  bool HoldForOwnWork();
  // The window lets its own work go: its running job runs on for the
  // session, its end logged and never told to the window (nor any call made
  // with Reaching for it); its jobs still waiting are dropped. Until the
  // window is shown again, the session's busy state no longer keeps it open.
  void LeaveOwnWork();
  // A stop of the window's own work was asked by a close and is not yet heeded.
  bool StopAsked() const { return FStopAsked; }
  // What a dialog's title says while a close waits for its work to stop.
  static const char* const StoppingTitle;

  // --- State in the user's INI
  // The user's settings file, "KsVexaQuorin.ini" in the configuration folder.
  TKsIniFileStore IniStore;
  // The section of the window's keys; the window's object name when empty.
  std::string StateSection;
  // The window's own keys, read and written while the store is open.
  std::function<void(TKsIniFileStore& store, const std::string& section)> OnRestoreState;
  std::function<void(TKsIniFileStore& store, const std::string& section)> OnSaveState;
  // Place (FormTop, FormLeft: the frame's top-left corner; FormHeight,
  // FormWidth: the window's size; the normal place when maximised or
  // minimised) and WindowState (0 normal, 1 minimised, 2
  // maximised), then the window's own keys.
  void SaveState();
  void RestoreState();
  // RestoreState has run: from then on the state is saved when the window hides.
  bool StateRestored() const { return FStateRestored; }

  // --- Commands
  // A command of the window (the design's action); run through RunCommand.
  QAction* AddCommand(const std::string& name, const QString& caption, std::function<void()> run);
  // A menu, toolbar or context-menu item in place bound to the command: it
  // triggers the command and follows its enabled state. The caption is the
  // command's unless given. The item owns no key: the command, which the
  // window holds, answers it; a menu item shows the command's key.
  QAction* AddItem(QWidget* place, const std::string& itemName, const std::string& commandName,
                   const QString& caption = QString());
  // Lists another action (a menu's own action) under its name for Action.
  void AddNamedItem(const std::string& name, QAction* item);

  // A window's commands as data: one row a command, read by AddCommands.
  // Where a command's keys reach it:
  //  - krWindow: anywhere in the window (the window holds the command);
  //  - krFocus: from the window's controls too, for a command that acts on
  //    the focused control and is enabled only where it can;
  //  - krControl: the focused control answers the key itself; the command's
  //    menu item shows it.
  enum TKeyReach { krWindow, krFocus, krControl };
  struct TCommandRow {
    std::string Name;
    QString Caption;
    // The keys that run the command (menus show the first); none for a command without.
    QList<QKeySequence> Keys = {};
    TKeyReach Reach = krWindow;
    QIcon Icon = {};
    // The tooltip and status tip; none when empty.
    QString Hint = {};
    bool Checkable = false;
    std::function<void()> Run = {};
    // The command's own rule for its enabled state, with the reason it is
    // disabled (left empty when there is none to tell). Asked, on each
    // recompute, while the session is not busy and the window's rule
    // (OnCommandState, OnCommandEnabled) allows the command; none: enabled.
    std::function<bool(std::string& reason)> Enabled = {};
    // The command stays enabled and runs while the session is busy too (the
    // program's Exit, whose handler deals with the running work).
    bool WhileBusy = false;
  };
  using TCommandTable = std::vector<TCommandRow>;
  // Adds the table's commands in its order. Raises, changing nothing, when
  // two rows name one command or own one key, naming the window and the key.
  void AddCommands(const TCommandTable& table);
  // A dialog's push button runs the command and follows its enabled state.
  void BindButton(QAbstractButton* button, const std::string& commandName);
  // A dialog's Help button, and F1 anywhere in the dialog, show the help
  // topic (from the session's client data module; nothing without one).
  void BindHelp(QAbstractButton* button, std::function<std::string()> topic);
  void BindHelp(QAbstractButton* button, const std::string& topic);
  // The command of that name, else the item; null when there is none.
  QAction* Action(const std::string& name) const;
  const std::map<std::string, QAction*>& Commands() const { return FCommands; }
  // The window's rule for a command's enabled state while the session is not busy.
  std::function<bool(const std::string& commandName)> OnCommandEnabled;
  // The same rule with the reason a command is disabled (left empty when
  // there is none to tell); used in place of OnCommandEnabled when set.
  std::function<bool(const std::string& commandName, std::string& reason)> OnCommandState;
  // Why the command is disabled, as the last recompute found; empty when it
  // is enabled or its rule gave no reason.
  std::string DisabledReason(const std::string& commandName) const;
  // Recomputes every command's and item's enabled state (run each time the
  // event loop is about to idle, unless suspended).
  void UpdateActions();
  bool UpdatesSuspended() const { return FSuspensions > 0; }
  // Runs a command's work unless the session is busy (then the running job
  // is named and offered to stop); an exception becomes an error box.
  void RunCommand(const std::function<void()>& run);
  // The command as a gesture of the window asks for it (a tree's node
  // activated): enabled, it runs; disabled, the window's status bar says
  // why, as for its key (a busy session names the job and offers to stop).
  void RunOrTellWhy(const std::string& commandName);

  // --- Keys
  // The platform's key of a standard command, or the given one where the
  // platform has none (Save As has none without a desktop environment).
  static QKeySequence StandardKey(QKeySequence::StandardKey key, const QKeySequence& otherwise);
  // The enabled actions and shortcuts of the window that the key reaches
  // with the focus on that control (the window's focus widget when null), as
  // Qt's shortcut map resolves them: more than one is a clash, where Qt
  // delivers the key to none of them.
  std::vector<QObject*> KeyOwners(const QKeySequence& key, const QWidget* focus = nullptr) const;
  // Each key that more than one enabled action or shortcut owns with the
  // focus on that control: "<key>: <owner>, <owner>" (owners by object name).
  std::vector<std::string> KeyClashes(const QWidget* focus = nullptr) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  friend class TActionUpdateSuspension;
  QWidget& FWindow;
  TShellContext FContext;
  TWindowKey FKey;
  std::map<std::string, QAction*> FCommands;
  std::map<std::string, QAction*> FItems;
  // The commands' own enabled rules (AddCommands).
  std::map<std::string, std::function<bool(std::string& reason)>> FCommandRules;
  // The commands that run while the session is busy too.
  std::set<std::string> FWhileBusy;
  // Items of each command, kept in step with its enabled state.
  std::multimap<std::string, QAction*> FCommandItems;
  // The reason each command is disabled for; the hints it had before.
  struct TReasonShown {
    std::string Reason;
    QString ToolTip;
    QString StatusTip;
  };
  std::map<QAction*, TReasonShown> FReasons;
  std::map<std::string, std::string> FCommandReasons;
  void ShowReason(QAction* action, const std::string& reason);
  // Tells a disabled command's reason in the status bar when its key is pressed.
  bool TellDisabledKey(const QKeyEvent& key);
  void TellReason(const std::string& reason);
  // Debug builds: warns once of each key two enabled actions own where the focus is.
  void CheckKeys();
  // Gives the focus to the window's default button or first control when the
  // window is active and nothing has it.
  void GiveFocusWhenNone();
  const QWidget* FCheckedFocus = nullptr;
  // The window was busy when its commands' states were last worked out.
  bool FWasBusy = false;
  std::vector<std::string> FClashesTold;
  int FSuspensions = 0;
  bool FShown = false;
  bool FStateRestored = false;
  // Puts the window's frame at the point (see the .cpp).
  void MoveFrameTo(const QPoint& point);
  // Checks the frame's place once the window manager has framed the window.
  void CheckFramePlace();
  std::optional<QPoint> FFramePlace;
  // Jobs RunJob started whose end has not yet been told; those of them of
  // the kind Work.
  int FJobsRunning = 0;
  int FWorkJobsRunning = 0;
  // The service that runs the window's jobs (set by RunJob).
  QPointer<QObject> FJobService;
  // Set for the work jobs submitted before StopOwnWork (each holds it).
  std::shared_ptr<std::atomic<bool>> FStopOwnWork = std::make_shared<std::atomic<bool>>(false);
  // Set for the work jobs started before LeaveOwnWork (each holds it).
  std::shared_ptr<std::atomic<bool>> FLeftJobs = std::make_shared<std::atomic<bool>>(false);
  // False once the window has gone (read on the window thread only).
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  // What Reaching queues its calls to: the work service, which outlives
  // every job it runs.
  QObject* ReachTarget() const;
  // The window handle watched for closes (that of a dialog's done() too).
  QPointer<QObject> FWatchedHandle;
  void WatchHandle();
  // A close event of a dialog while its own work runs (see HoldForOwnWork()).
  bool HoldForOwnWork(QEvent* event);
  // The job whose end is told now failed once it was stopped (JobStopped).
  bool FJobStopped = false;
  // A close stopped the window's own work; the title it had before.
  bool FStopAsked = false;
  QString FTitleBeforeStop;
  void EndStopAsked();
  // The window let its work go (LeaveOwnWork) and may close though the
  // session is busy.
  bool FWorkLeft = false;
};

// Holds the idle recompute of a window's commands while it lives; the
// commands are recomputed once when the last suspension ends.
class TActionUpdateSuspension {
public:
  explicit TActionUpdateSuspension(TShellWindow& window);
  ~TActionUpdateSuspension();
  TActionUpdateSuspension(const TActionUpdateSuspension&) = delete;
  TActionUpdateSuspension& operator=(const TActionUpdateSuspension&) = delete;

private:
  TShellWindow& FWindow;
};

// The windows a window opened, by the key of what each shows, in the order
// they were opened, each with an item in a Windows menu ("Query - <name>",
// "Table - <name>"). A window that is destroyed leaves the registry.
class TWindowRegistry : public QObject {
public:
  explicit TWindowRegistry(QMenu* windowsMenu, QObject* parent = nullptr);
  ~TWindowRegistry() override;

  // Lists the window under its key; raises when the key is empty, a query's
  // name or listed already.
  void Add(const TWindowKey& key, QWidget* window, const std::string& name);
  // The window listed under the key (for a query's name: the first query
  // window listed under that name); null when none.
  QWidget* Find(const TWindowKey& key) const;
  // The first window of that kind listed under that name; null when none.
  QWidget* FindByName(TWindowKey::TKind kind, const std::string& name) const;
  // The key the window is listed under; an empty key when it is not listed.
  TWindowKey KeyOf(const QWidget* window) const;
  // The name listed for the key; empty when the key is not listed.
  std::string Name(const TWindowKey& key) const;
  // Takes the key's window out of the list and the menu (the window stays open).
  bool Remove(const TWindowKey& key);
  void Rename(const TWindowKey& key, const std::string& newName);
  // Lists the key's window under newKey in its place; false, changing
  // nothing, when another window is listed under newKey.
  bool ReKey(const TWindowKey& key, const TWindowKey& newKey);
  // The key of the next window of the same kind after key, from the first
  // after the last; the key itself when it is the only one.
  TWindowKey Next(const TWindowKey& key) const;
  int Count(TWindowKey::TKind kind) const;
  int Count() const { return static_cast<int>(FEntries.size()); }
  // The keys listed, in order.
  std::vector<TWindowKey> Keys() const;
  std::vector<std::string> MenuCaptions() const;
  // Shows the window, raises and activates it.
  static void Activate(QWidget* window);

private:
  struct TEntry {
    TWindowKey Key;
    QPointer<QWidget> Window;
    // The window's address, to find the entry when it is being destroyed.
    const QObject* Identity = nullptr;
    std::string Name;
    QAction* MenuItem = nullptr;
  };
  std::vector<TEntry>::iterator Locate(const TWindowKey& key);
  std::vector<TEntry>::const_iterator Locate(const TWindowKey& key) const;
  void Forget(std::vector<TEntry>::iterator entry);
  static std::string Caption(const TWindowKey& key, const std::string& name);

  QMenu* FMenu;
  std::vector<TEntry> FEntries;
};
