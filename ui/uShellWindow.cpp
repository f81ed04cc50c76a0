#include "ui/uShellWindow.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <exception>
#include <set>
#include <utility>

#include "foundation/ksCancelToken.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uWindowHost.h"

// --- TWindowKey

TSessionWork& TShellContext::WorkService() const {
  return Work ? *Work : SessionWork();
}

IQueryExplorer* TShellContext::Explorer() const {
  return Host ? Host->Explorer() : nullptr;
}

std::string TShellContext::RunningJobName() const {
  return WorkService().RunningJobName();
}

void TShellContext::StopJob(const std::string& job) const {
  WorkService().CancelJob(job);
}

TWindowKey TWindowKey::Query(int sqlID) {
  TWindowKey key;
  key.FValue = TQueryID{sqlID};
  return key;
}

TWindowKey TWindowKey::QueryGUID(const std::string& guid) {
  TWindowKey key;
  key.FValue = TQueryGUID{guid};
  return key;
}

TWindowKey TWindowKey::Relation(const std::string& hostName, const std::string& relationName) {
  TWindowKey key;
  key.FValue = TRelation{hostName, relationName};
  return key;
}

TWindowKey TWindowKey::QueryName(const std::string& name) {
  TWindowKey key;
  key.FValue = TQueryName{name};
  return key;
}

TWindowKey::TKind TWindowKey::Kind() const {
  if (std::holds_alternative<TQueryID>(FValue) || std::holds_alternative<TQueryGUID>(FValue) ||
      std::holds_alternative<TQueryName>(FValue))
    return wkQuery;
  if (std::holds_alternative<TRelation>(FValue)) return wkRelation;
  return wkNone;
}

int TWindowKey::SQLID() const {
  const auto* id = std::get_if<TQueryID>(&FValue);
  return id ? id->SQLID : 0;
}

std::string TWindowKey::GUID() const {
  const auto* guid = std::get_if<TQueryGUID>(&FValue);
  return guid ? guid->GUID : std::string();
}

std::string TWindowKey::Name() const {
  const auto* name = std::get_if<TQueryName>(&FValue);
  return name ? name->Name : std::string();
}

bool TWindowKey::IsQueryName() const {
  return std::holds_alternative<TQueryName>(FValue);
}

std::string TWindowKey::HostName() const {
  const auto* relation = std::get_if<TRelation>(&FValue);
  return relation ? relation->HostName : std::string();
}

std::string TWindowKey::RelationName() const {
  const auto* relation = std::get_if<TRelation>(&FValue);
  return relation ? relation->RelationName : std::string();
}

std::string TWindowKey::Text() const {
  if (const auto* id = std::get_if<TQueryID>(&FValue)) return "query " + IntToStr(id->SQLID);
  if (const auto* guid = std::get_if<TQueryGUID>(&FValue)) return "query " + guid->GUID;
  if (const auto* relation = std::get_if<TRelation>(&FValue))
    return "relation " + relation->HostName + "." + relation->RelationName;
  if (const auto* name = std::get_if<TQueryName>(&FValue)) return "query named " + name->Name;
  return "none";
}

bool TWindowKey::operator==(const TWindowKey& other) const {
  if (FValue.index() != other.FValue.index()) return false;
  if (const auto* id = std::get_if<TQueryID>(&FValue))
    return id->SQLID == std::get<TQueryID>(other.FValue).SQLID;
  if (const auto* guid = std::get_if<TQueryGUID>(&FValue))
    return SameText(guid->GUID, std::get<TQueryGUID>(other.FValue).GUID);
  if (const auto* relation = std::get_if<TRelation>(&FValue)) {
    const TRelation& theirs = std::get<TRelation>(other.FValue);
    return SameText(relation->HostName, theirs.HostName) &&
           SameText(relation->RelationName, theirs.RelationName);
  }
  if (const auto* name = std::get_if<TQueryName>(&FValue))
    return name->Name == std::get<TQueryName>(other.FValue).Name;
  return true;
}

// --- TShellWindow

TShellWindow::TShellWindow(QWidget& window, TShellContext context, TWindowKey key)
    : QObject(&window), FWindow(window), FContext(std::move(context)), FKey(std::move(key)) {
  IniStore.IniFileName = "KsVexaQuorin.ini";
  window.installEventFilter(this);
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (!UpdatesSuspended()) UpdateActions();
    });
}

TShellWindow::~TShellWindow() {
  *FAlive = false;
  // The window's work is of no use once the window has gone: the running
  // job is stopped and runs on for the session, the waiting ones never run.
  if (FWorkJobsRunning > 0) {
    StopOwnWork();
    FContext.WorkService().LeaveJobsOf(this);
  }
  if (FWatchedHandle) FWatchedHandle->removeEventFilter(this);
  FWindow.removeEventFilter(this);
}

QObject* TShellWindow::ReachTarget() const {
  return &FContext.WorkService();
}

void TShellWindow::WatchHandle() {
  // A dialog's done() closes its window without a close event the dialog's
  // filters can refuse (Qt eats it), and Qt's own closes of the window go
  // to the window handle first: a close is refused there.
  QWindow* handle = FWindow.windowHandle();
  if (!handle || handle == FWatchedHandle.data() || !qobject_cast<QDialog*>(&FWindow)) return;
  if (FWatchedHandle) FWatchedHandle->removeEventFilter(this);
  FWatchedHandle = handle;
  handle->installEventFilter(this);
}

const char* const TShellWindow::StoppingTitle = "Stopping (close again to leave the work running)";

bool TShellWindow::HoldForOwnWork() {
  if (FWorkJobsRunning == 0 || !qobject_cast<QDialog*>(&FWindow)) return false;
  // Asked again while the stop is unheeded, or with the work only waiting
  // its turn (behind another window's job): the dialog closes and the work
  // is left to the session.
  if (FStopAsked || !FContext.WorkService().RunsWorkOf(this)) {
    LeaveOwnWork();
    return false;
  }
  if (OnBusyClose && OnBusyClose()) return true;
  StopOwnWork();
  FStopAsked = true;
  FTitleBeforeStop = FWindow.windowTitle();
  // First, where a title cut short by the window manager still shows it.
  FWindow.setWindowTitle(FTitleBeforeStop.isEmpty() ? QString(StoppingTitle)
                                                    : QString(StoppingTitle) + " - " + FTitleBeforeStop);
  return true;
}

void TShellWindow::EndStopAsked() {
  if (!FStopAsked) return;
  FStopAsked = false;
  FWindow.setWindowTitle(FTitleBeforeStop);
}

void TShellWindow::LeaveOwnWork() {
  if (FWorkJobsRunning == 0) return;
  StopOwnWork();
  FContext.WorkService().LeaveJobsOf(this);
  // Nothing of the work left reaches the window any more: neither the ends
  // of its jobs (each holds the generation it was started in) nor the calls
  // made with Reaching for it.
  FLeftJobs->store(true);
  FLeftJobs = std::make_shared<std::atomic<bool>>(false);
  *FAlive = false;
  FAlive = std::make_shared<bool>(true);
  FJobsRunning -= FWorkJobsRunning;
  FWorkJobsRunning = 0;
  if (FJobsRunning == 0) OwnWorkRunning = false;
  FWorkLeft = true;
  EndStopAsked();
  FContext.DataModule.Log("The window " + StdStr(FWindow.objectName()) +
                              " closed; its work was left to the session, which ends it",
                          lmGeneral, llWarning);
  UpdateActions();
}

bool TShellWindow::HoldForOwnWork(QEvent* event) {
  if (FWorkJobsRunning == 0 || !qobject_cast<QDialog*>(&FWindow)) return false;
  if (!HoldForOwnWork()) return false;
  event->ignore();
  // done() goes on to tell that the dialog finished (accepted, rejected):
  // it has not, and nobody hears so.
  if (!FWindow.signalsBlocked()) {
    FWindow.blockSignals(true);
    QMetaObject::invokeMethod(
        this, [this] { FWindow.blockSignals(false); }, Qt::QueuedConnection);
  }
  return true;
}

void TShellWindow::StopOwnWork() {
  // Jobs still waiting start stopped; the running one is stopped now.
  FStopOwnWork->store(true);
  FStopOwnWork = std::make_shared<std::atomic<bool>>(false);
  if (FJobService) static_cast<TSessionWork*>(FJobService.data())->CancelJobOf(this);
}

TShellWindow* TShellWindow::Of(const QWidget* window) {
  return window ? window->findChild<TShellWindow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool TShellWindow::CanClose(std::string& reason) const {
  reason.clear();
  // A window that let its work go closes though that work still runs (its
  // own rules wait on that work too).
  if (FWorkLeft && !OwnWorkRunning) return true;
  if (Busy()) {
    reason = BusyCloseReason;
    return false;
  }
  return !OnCanClose || OnCanClose(reason);
}

namespace {
const char* const CommandWaitsText = "The command cannot run until it has ended";
} // namespace

bool TShellWindow::OfferStop(const std::string& waits) {
  const std::string job = FContext.RunningJobName();
  if (job.empty()) return false;
  if (FContext.Prompter.MessageDlg(job + "\r\n\r\n" + waits + ".\r\nStop it now?",
                                   TMsgDlgType::mtConfirmation, mbStop | mbContinue) == mrStop)
    FContext.StopJob(job);
  return true;
}

// --- Jobs

void TShellWindow::RunJob(const std::string& name, std::function<void()> work, TJobEnd end, TJobKind kind) {
  TSessionWork& service = FContext.WorkService();
  FJobService = &service;
  FWorkLeft = false;
  ++FJobsRunning;
  const bool ownWork = kind == TJobKind::Work;
  if (ownWork) ++FWorkJobsRunning;
  OwnWorkRunning = true;
  UpdateActions();
  // Whether the job failed once it was stopped: the job's own (written on
  // the worker before its end, read at the end, which comes after it).
  auto failedStopped = std::make_shared<std::atomic<bool>>(false);
  auto told = [this, ownWork, left = FLeftJobs, failedStopped,
               end = std::move(end)](const std::string& error) {
    // Work the window let go is no longer counted, nor told.
    if (ownWork && left->load()) return;
    if (--FJobsRunning == 0) OwnWorkRunning = false;
    if (ownWork && --FWorkJobsRunning == 0) EndStopAsked();
    FJobStopped = !error.empty() && failedStopped->load();
    try {
      if (end)
        end(error);
      else if (!error.empty())
        TellJobFailure(error, FJobStopped);
    } catch (const std::exception& e) {
      TellJobFailure(e.what(), false);
    }
    FJobStopped = false;
    UpdateActions();
  };
  work = [startStopped = ownWork ? FStopOwnWork : nullptr, failedStopped, work = std::move(work)] {
    // Stopped before its turn came: it starts as a stopped job.
    if (startStopped && startStopped->load())
      if (TCancelToken* token = CurrentCancelToken()) token->Cancel();
    try {
      work();
    } catch (...) {
      if (CancelRequested()) failedStopped->store(true);
      throw;
    }
  };
  // The end is told by a queued call (it may open a box or a dialog), once
  // the service no longer counts the job.
  if (kind == TJobKind::CleanUp)
    service.SubmitCleanUp(name, std::move(work), this, AtJobEnd(this, std::move(told)));
  else
    service.Submit(name, std::move(work), this, AtJobEnd(this, std::move(told)));
}

void TShellWindow::TellJobFailure(const std::string& error, bool byStop) {
  if (error.empty()) return;
  FContext.WorkService().Defer(this, [this, error, byStop] {
    FContext.Prompter.MessageDlg(error, byStop ? TMsgDlgType::mtInformation : TMsgDlgType::mtError, mbOK);
  });
}

TShellWindow& TShellWindow::Holding(const QWidget& part) {
  // A floating pane is a window of its own, inside the one that holds it.
  for (const QWidget* widget = &part; widget; widget = widget->parentWidget())
    if (TShellWindow* shell = Of(widget)) return *shell;
  throw Exception("The window of " + part.objectName().toStdString() + " holds no window contract");
}

bool TShellWindow::StopJob() {
  return FContext.WorkService().CancelJobOf(this);
}

bool TShellWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FWatchedHandle.data() && watched) {
    if (event->type() == QEvent::Close) return HoldForOwnWork(event);
    return false;
  }
  if (watched != &FWindow) return false;
  switch (event->type()) {
  case QEvent::Close: {
    if (HoldForOwnWork(event)) return true;
    if (FWorkLeft && !OwnWorkRunning) break;
    if (OnBusyClose && Busy() && OnBusyClose()) {
      event->ignore();
      return true;
    }
    std::string reason;
    if (CanClose(reason)) break;
    event->ignore();
    if (FContext.SessionBusy() && OfferStop(BusyCloseReason)) return true;
    if (!reason.empty()) FContext.Prompter.MessageDlg(reason, TMsgDlgType::mtInformation, mbOK);
    return true;
  }
  case QEvent::Show:
    FWorkLeft = false;
    WatchHandle();
    if (FShown) break;
    FShown = true;
    try {
      RestoreState();
    } catch (const std::exception& e) {
      FContext.DataModule.Log("Unable to restore the window's place", lmGeneral, llWarning, e.what());
    }
    break;
  case QEvent::KeyPress:
    // A key no control took: a disabled command of that key says why.
    TellDisabledKey(*static_cast<QKeyEvent*>(event));
    break;
  case QEvent::Move:
  case QEvent::Resize:
  case QEvent::Paint:
  case QEvent::WindowActivate:
    if (FFramePlace) CheckFramePlace();
    break;
  case QEvent::Hide:
    if (!FStateRestored || event->spontaneous()) break;
    try {
      SaveState();
    } catch (const std::exception& e) {
      FContext.DataModule.Log("Unable to save the window's place", lmGeneral, llWarning, e.what());
    }
    break;
  default:
    break;
  }
  return false;
}

// --- State

namespace {

std::string SectionOf(const std::string& section, const QWidget& window) {
  return section.empty() ? StdStr(window.objectName()) : section;
}

// The other windows shown now (not menus, tips or the window itself).
std::vector<const QWidget*> OtherWindows(const QWidget& window) {
  std::vector<const QWidget*> others;
  for (const QWidget* other : QApplication::topLevelWidgets())
    if (other != &window && other->isVisible() &&
        (other->windowType() == Qt::Window || other->windowType() == Qt::Dialog))
      others.push_back(other);
  return others;
}

// The window manager's frame around the window: its own once it has been
// shown, else that of another window shown now (none without a manager).
QMargins FrameMargins(const QWidget& window) {
  auto margins = [](const QWidget& shown) {
    const QRect outer = shown.frameGeometry(), inner = shown.geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
  };
  if (!margins(window).isNull()) return margins(window);
  for (const QWidget* other : OtherWindows(window))
    if (!margins(*other).isNull()) return margins(*other);
  return {};
}

// The work areas of the screens (the screen less panels and docks), the
// primary screen's first.
std::vector<QRect> WorkAreas() {
  std::vector<QRect> areas;
  if (QScreen* primary = QGuiApplication::primaryScreen()) areas.push_back(primary->availableGeometry());
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != QGuiApplication::primaryScreen()) areas.push_back(screen->availableGeometry());
  return areas;
}

bool OnSomeArea(const QPoint& point, const std::vector<QRect>& areas) {
  return std::any_of(areas.begin(), areas.end(),
                     [&point](const QRect& area) { return area.contains(point); });
}

// The frame moved, and made smaller where it is larger, to lie inside the area.
QRect FitInto(QRect frame, const QRect& area) {
  frame.setSize(frame.size().boundedTo(area.size()));
  frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() - frame.width() + 1));
  frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() - frame.height() + 1));
  return frame;
}

long long Overlap(const QRect& a, const QRect& b) {
  const QRect common = a.intersected(b);
  return common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
}

} // namespace

// Puts the window's frame (not its inside) at the point. A move does so
// once the frame is known; while the window is being shown for the first
// time under a window manager it is not: the move would put the inside at
// the point and the title bar above it, off the screen at its top edge. Then
// the window system is asked to place the frame there, and since a resize
// before the window manager has framed the window places its inside again,
// the place is checked once the frame is known (CheckFramePlace).
void TShellWindow::MoveFrameTo(const QPoint& point) {
  FWindow.move(point);
  if (QWindow* handle = FWindow.windowHandle(); handle && handle->frameMargins().isNull()) {
    handle->setFramePosition(point);
    FFramePlace = point;
  }
}

void TShellWindow::CheckFramePlace() {
  QWindow* handle = FWindow.windowHandle();
  if (!FFramePlace || !handle || handle->frameMargins().isNull()) return;
  const QPoint place = *FFramePlace;
  FFramePlace.reset();
  if (FWindow.frameGeometry().topLeft() != place) FWindow.move(place);
}

QRect PlaceOnScreens(const QRect& frame, const std::vector<QRect>& areas) {
  if (areas.empty()) return frame;
  // A frame whose corners are all on screens stays where it is (across two
  // screens too); any other is brought onto the screen it overlaps most, or
  // onto the first (the primary) when it overlaps none.
  if (OnSomeArea(frame.topLeft(), areas) && OnSomeArea(frame.topRight(), areas) &&
      OnSomeArea(frame.bottomLeft(), areas) && OnSomeArea(frame.bottomRight(), areas))
    return frame;
  const QRect* best = &areas.front();
  for (const QRect& area : areas)
    if (Overlap(frame, area) > Overlap(frame, *best)) best = &area;
  return FitInto(frame, *best);
}

QPoint PlaceNewWindow(const QSize& frame, const QRect& area, const std::vector<QRect>& others) {
  const QSize size = frame.boundedTo(area.size());
  // Candidate places: the area's top-left corner, beside and below each
  // window shown, and a step down and right of each; the first of those that
  // fit with the least overlap of the others wins (top rows first).
  std::vector<QPoint> places{area.topLeft()};
  for (const QRect& other : others) {
    places.emplace_back(other.right() + 1, other.top());
    places.emplace_back(other.left(), other.bottom() + 1);
    places.emplace_back(area.left(), other.bottom() + 1);
    places.emplace_back(other.right() + 1, area.top());
  }
  const int step = 32;
  for (const QRect& other : others)
    places.push_back(other.topLeft() + QPoint(step, step));
  std::stable_sort(places.begin(), places.end(), [](const QPoint& a, const QPoint& b) {
    return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
  });
  // A place right on top of another window is worse than any overlap.
  auto cost = [&others](const QRect& place) {
    std::pair<int, long long> cost{0, 0};
    for (const QRect& other : others) {
      cost.first += place.topLeft() == other.topLeft();
      cost.second += Overlap(place, other);
    }
    return cost;
  };
  QRect chosen(area.topLeft(), size);
  std::pair<int, long long> least = cost(chosen);
  for (const QPoint& place : places) {
    const QRect rect(place, size);
    if (!area.contains(rect)) continue;
    if (const std::pair<int, long long> found = cost(rect); found < least) {
      chosen = rect;
      least = found;
    }
  }
  return chosen.topLeft();
}

// The place is kept as the frame's top-left corner (where the window manager
// puts the title bar) and the window's own size, so that a place restored is
// never under the screen's top edge whatever the frame.
void TShellWindow::SaveState() {
  const std::string section = SectionOf(StateSection, FWindow);
  TIniStoreOpen open(IniStore);
  const bool placed =
      FWindow.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen);
  const QRect place = placed ? FWindow.normalGeometry() : FWindow.geometry();
  const QMargins frame = FrameMargins(FWindow);
  IniStore.WriteInteger(section, "FormTop", place.top() - frame.top());
  IniStore.WriteInteger(section, "FormLeft", place.left() - frame.left());
  IniStore.WriteInteger(section, "FormHeight", place.height());
  IniStore.WriteInteger(section, "FormWidth", place.width());
  IniStore.WriteInteger(section, "WindowState", FWindow.isMinimized() ? 1 : FWindow.isMaximized() ? 2 : 0);
  if (OnSaveState) OnSaveState(IniStore, section);
}

void TShellWindow::RestoreState() {
  const std::string section = SectionOf(StateSection, FWindow);
  FStateRestored = true;
  TIniStoreOpen open(IniStore);
  const int top = IniStore.ReadInteger(section, "FormTop", INT_MIN);
  const int left = IniStore.ReadInteger(section, "FormLeft", INT_MIN);
  const int height = IniStore.ReadInteger(section, "FormHeight", FWindow.height());
  const int width = IniStore.ReadInteger(section, "FormWidth", FWindow.width());
  const int current = FWindow.isMinimized() ? 1 : FWindow.isMaximized() ? 2 : 0;
  const int state = IniStore.ReadInteger(section, "WindowState", current);
  if (width > 0 && height > 0) FWindow.resize(width, height);
  if (FWindow.isWindow()) {
    const QMargins frame = FrameMargins(FWindow);
    const std::vector<QRect> areas = WorkAreas();
    const QSize outer = FWindow.size().grownBy(frame);
    if (top != INT_MIN && left != INT_MIN) {
      // A saved place off every screen (a screen since removed, another
      // resolution) is brought onto one.
      const QRect place = PlaceOnScreens(QRect(QPoint(left, top), outer), areas);
      FWindow.resize(place.size().shrunkBy(frame));
      MoveFrameTo(place.topLeft());
    } else if (!areas.empty() && !qobject_cast<QDialog*>(&FWindow) && !FWindow.testAttribute(Qt::WA_Moved)) {
      // A window shown for the first time goes inside the work area, where
      // it covers the other windows least; a dialog is already centred on
      // its owner.
      std::vector<QRect> others;
      for (const QWidget* other : OtherWindows(FWindow))
        others.push_back(other->frameGeometry());
      const QPoint at = PlaceNewWindow(outer, areas.front(), others);
      FWindow.resize(outer.boundedTo(areas.front().size()).shrunkBy(frame));
      MoveFrameTo(at);
    }
  } else if (top != INT_MIN && left != INT_MIN) {
    FWindow.move(left, top);
  }
  if (state == 2)
    FWindow.setWindowState(FWindow.windowState() | Qt::WindowMaximized);
  else if (state == 1)
    FWindow.setWindowState(FWindow.windowState() | Qt::WindowMinimized);
  if (OnRestoreState) OnRestoreState(IniStore, section);
}

// --- Commands

QAction* TShellWindow::AddCommand(const std::string& name, const QString& caption,
                                  std::function<void()> run) {
  auto* action = new QAction(caption, &FWindow);
  action->setObjectName(QStr(name));
  connect(action, &QAction::triggered, this, [this, run = std::move(run)] { RunCommand(run); });
  FCommands[name] = action;
  return action;
}

QAction* TShellWindow::AddItem(QWidget* place, const std::string& itemName, const std::string& commandName,
                               const QString& caption) {
  QAction* command = FCommands.at(commandName);
  // The command answers the key: an item with the key too would make it
  // ambiguous, so that it did nothing. Menus show it after the caption.
  const bool showKey = !qobject_cast<QToolBar*>(place);
  const auto itemText = [command, showKey](const QString& text) {
    if (showKey && !command->shortcut().isEmpty() && !text.contains('\t'))
      return text + '\t' + command->shortcut().toString(QKeySequence::NativeText);
    return text;
  };
  auto* item = new QAction(itemText(caption.isEmpty() ? command->text() : caption), place);
  item->setObjectName(QStr(itemName));
  item->setIcon(command->icon());
  item->setEnabled(command->isEnabled());
  connect(item, &QAction::triggered, command, &QAction::trigger);
  // An item with the command's caption follows it when the command is
  // renamed or takes another picture (a toggle that says what it will do).
  if (caption.isEmpty())
    connect(command, &QAction::changed, item, [command, item, itemText] {
      if (const QString text = itemText(command->text()); item->text() != text) item->setText(text);
      if (item->icon().cacheKey() != command->icon().cacheKey()) item->setIcon(command->icon());
    });
  place->addAction(item);
  FItems[itemName] = item;
  FCommandItems.emplace(commandName, item);
  return item;
}

void TShellWindow::AddNamedItem(const std::string& name, QAction* item) {
  FItems[name] = item;
}

void TShellWindow::AddCommands(const TCommandTable& table) {
  // The whole table is checked before any of it is added.
  std::map<std::string, std::string> keyOwners;
  std::set<std::string> names;
  for (const TCommandRow& row : table) {
    if (!names.insert(row.Name).second || FCommands.count(row.Name))
      throw Exception("The command " + row.Name + " is declared twice in the window " +
                      StdStr(FWindow.objectName()));
    for (const QKeySequence& key : row.Keys) {
      const std::string text = StdStr(key.toString(QKeySequence::PortableText));
      if (auto [owner, added] = keyOwners.emplace(text, row.Name); !added)
        throw Exception("The key " + text + " is owned twice in the window " + StdStr(FWindow.objectName()) +
                        ": " + owner->second + ", " + row.Name);
    }
  }
  for (const TCommandRow& row : table) {
    QAction* action = AddCommand(
        row.Name, row.Caption, row.Run ? row.Run : [] {});
    if (!row.Icon.isNull()) action->setIcon(row.Icon);
    if (!row.Hint.isEmpty()) {
      action->setToolTip(row.Hint);
      action->setStatusTip(row.Hint);
    }
    action->setCheckable(row.Checkable);
    if (row.Enabled) FCommandRules[row.Name] = row.Enabled;
    if (row.WhileBusy) {
      FWhileBusy.insert(row.Name);
      disconnect(action, &QAction::triggered, this, nullptr);
      connect(action, &QAction::triggered, this, [this, run = row.Run] {
        try {
          if (run) run();
        } catch (const std::exception& e) {
          FContext.Prompter.MessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
        }
      });
    }
    if (row.Keys.isEmpty()) continue;
    action->setShortcuts(row.Keys);
    action->setShortcutContext(row.Reach == krWindow ? Qt::WindowShortcut : Qt::WidgetWithChildrenShortcut);
    if (row.Reach != krControl) FWindow.addAction(action);
  }
}

void TShellWindow::BindButton(QAbstractButton* button, const std::string& commandName) {
  QAction* command = FCommands.at(commandName);
  connect(button, &QAbstractButton::clicked, command, &QAction::trigger);
  connect(command, &QAction::changed, button,
          [button, command] { button->setEnabled(command->isEnabled()); });
}

void TShellWindow::BindHelp(QAbstractButton* button, std::function<std::string()> topic) {
  auto show = [client = FContext.ClientDM, topic = std::move(topic)] {
    if (client) client->ShowHelpTopic(topic());
  };
  if (button) connect(button, &QAbstractButton::clicked, this, show);
  connect(new QShortcut(QKeySequence::HelpContents, &FWindow), &QShortcut::activated, this, show);
}

void TShellWindow::BindHelp(QAbstractButton* button, const std::string& topic) {
  BindHelp(button, [topic] { return topic; });
}

QAction* TShellWindow::Action(const std::string& name) const {
  if (auto it = FCommands.find(name); it != FCommands.end()) return it->second;
  if (auto it = FItems.find(name); it != FItems.end()) return it->second;
  return nullptr;
}

void TShellWindow::UpdateActions() {
  const bool busy = Busy();
  bool changed = false;
  for (auto& [name, command] : FCommands) {
    std::string reason;
    const bool whileBusy = FWhileBusy.count(name) > 0;
    bool enabled = !busy || whileBusy;
    if (enabled) {
      if (OnCommandState)
        enabled = OnCommandState(name, reason);
      else if (OnCommandEnabled)
        enabled = OnCommandEnabled(name);
    }
    if (enabled)
      if (auto rule = FCommandRules.find(name); rule != FCommandRules.end()) enabled = rule->second(reason);
    if (enabled) reason.clear();
    if (command->isEnabled() != enabled) {
      command->setEnabled(enabled);
      changed = true;
    }
    ShowReason(command, reason);
    auto [first, last] = FCommandItems.equal_range(name);
    for (auto it = first; it != last; ++it) {
      if (it->second->isEnabled() != enabled) it->second->setEnabled(enabled);
      ShowReason(it->second, reason);
    }
    if (reason.empty())
      FCommandReasons.erase(name);
    else
      FCommandReasons[name] = reason;
  }
  // Once idle, a window shown while it was busy may have had nothing to take the focus.
  if (!busy && FWasBusy) GiveFocusWhenNone();
  FWasBusy = busy;
#ifndef NDEBUG
  if (changed || FWindow.focusWidget() != FCheckedFocus) CheckKeys();
#else
  (void)changed;
#endif
}

void TShellWindow::GiveFocusWhenNone() {
  // A window made active while its controls were off (shown while a job
  // ran) had nothing to take the focus, and none takes it later by itself:
  // the default button takes it, else the first control Tab reaches.
  if (!FWindow.isActiveWindow() || QApplication::focusWidget()) return;
  auto takes = [this](QWidget* widget) {
    return widget->window() == &FWindow && widget->isVisible() && widget->isEnabled() &&
           (widget->focusPolicy() & Qt::TabFocus);
  };
  for (QPushButton* button : FWindow.findChildren<QPushButton*>())
    if (button->isDefault() && takes(button)) {
      button->setFocus(Qt::OtherFocusReason);
      return;
    }
  for (QWidget* widget = FWindow.nextInFocusChain(); widget && widget != &FWindow;
       widget = widget->nextInFocusChain())
    if (takes(widget)) {
      widget->setFocus(Qt::TabFocusReason);
      return;
    }
}

std::string TShellWindow::DisabledReason(const std::string& commandName) const {
  auto it = FCommandReasons.find(commandName);
  return it == FCommandReasons.end() ? std::string() : it->second;
}

void TShellWindow::ShowReason(QAction* action, const std::string& reason) {
  auto it = FReasons.find(action);
  if (reason.empty()) {
    if (it == FReasons.end()) return;
    // A hint the window set meanwhile stays.
    const QString shown = QStr(it->second.Reason);
    if (action->toolTip() == shown) action->setToolTip(it->second.ToolTip);
    if (action->statusTip() == shown) action->setStatusTip(it->second.StatusTip);
    FReasons.erase(it);
    return;
  }
  const QString text = QStr(reason);
  if (it == FReasons.end()) {
    FReasons.emplace(action, TReasonShown{reason, action->toolTip(), action->statusTip()});
  } else if (it->second.Reason != reason || action->toolTip() != text || action->statusTip() != text) {
    const QString shown = QStr(it->second.Reason);
    if (action->toolTip() != shown) it->second.ToolTip = action->toolTip();
    if (action->statusTip() != shown) it->second.StatusTip = action->statusTip();
    it->second.Reason = reason;
  } else {
    return;
  }
  action->setToolTip(text);
  action->setStatusTip(text);
}

bool TShellWindow::TellDisabledKey(const QKeyEvent& key) {
  if (key.key() == 0 || key.key() == Qt::Key_unknown) return false;
  const bool busy = FContext.SessionBusy();
  if (FCommandReasons.empty() && !busy) return false;
  const QKeySequence pressed(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
  for (const auto& [name, command] : FCommands) {
    if (command->isEnabled() || !command->shortcuts().contains(pressed)) continue;
    // Refused for the session's work: the job is named and offered to stop.
    if (busy && OfferStop(CommandWaitsText)) return true;
    if (auto reason = FCommandReasons.find(name); reason != FCommandReasons.end()) {
      TellReason(reason->second);
      return true;
    }
  }
  return false;
}

void TShellWindow::RunOrTellWhy(const std::string& commandName) {
  QAction* command = FCommands.at(commandName);
  UpdateActions();
  if (command->isEnabled()) {
    command->trigger();
    return;
  }
  if (FContext.SessionBusy() && OfferStop(CommandWaitsText)) return;
  if (auto reason = FCommandReasons.find(commandName); reason != FCommandReasons.end())
    TellReason(reason->second);
}

void TShellWindow::TellReason(const std::string& reason) {
  if (auto* main = qobject_cast<QMainWindow*>(&FWindow)) main->statusBar()->showMessage(QStr(reason), 10000);
}

void TShellWindow::RunCommand(const std::function<void()>& run) {
  if (Busy()) {
    if (FContext.SessionBusy()) OfferStop(CommandWaitsText);
    return;
  }
  try {
    run();
  } catch (const std::exception& e) {
    FContext.Prompter.MessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
  }
}

// --- Keys

namespace {

// What owns keys in a window: an action shown in one of its controls, or a
// shortcut object of one of them.
struct TKeyHolder {
  QObject* Object;
  QList<QKeySequence> Keys;
};

std::vector<TKeyHolder> KeyHolders(QWidget& window) {
  std::vector<TKeyHolder> holders;
  QSet<QObject*> seen;
  QList<QWidget*> widgets = window.findChildren<QWidget*>();
  widgets.prepend(&window);
  for (QWidget* widget : widgets)
    for (QAction* action : widget->actions())
      if (!action->shortcuts().isEmpty() && !seen.contains(action)) {
        seen.insert(action);
        holders.push_back({action, action->shortcuts()});
      }
  for (QShortcut* shortcut : window.findChildren<QShortcut*>())
    if (!shortcut->keys().isEmpty()) holders.push_back({shortcut, shortcut->keys()});
  return holders;
}

// The window a control's window shortcuts belong to: a floating dock
// widget's is the window it docks into.
const QWidget* ShortcutWindow(const QWidget* widget) {
  const QWidget* window = widget->window();
  while (qobject_cast<const QDockWidget*>(window) && window->parentWidget())
    window = window->parentWidget()->window();
  return window;
}

// Whether a shortcut of the control in that context is live with the focus
// on focus (the rules of Qt's shortcut map).
bool ControlInScope(Qt::ShortcutContext context, const QWidget* control, const QWidget* focus) {
  if (!control->isVisible() || !control->isEnabled()) return false;
  switch (context) {
  case Qt::ApplicationShortcut:
    return true;
  case Qt::WidgetShortcut:
    return control == focus;
  case Qt::WidgetWithChildrenShortcut: {
    const QWidget* widget = focus;
    while (widget && widget != control &&
           (widget->windowType() == Qt::Widget || widget->windowType() == Qt::Popup ||
            widget->windowType() == Qt::SubWindow))
      widget = widget->parentWidget();
    return widget == control;
  }
  case Qt::WindowShortcut:
    return ShortcutWindow(control) == ShortcutWindow(focus);
  }
  return false;
}

bool ActionInScope(Qt::ShortcutContext context, const QAction* action, const QWidget* focus, int depth = 0) {
  if (depth > 8) return false;
  for (QObject* object : action->associatedObjects()) {
    if (auto* menu = qobject_cast<QMenu*>(object)) {
      // An item of a menu acts through the menu's own entry.
      if (ActionInScope(context, menu->menuAction(), focus, depth + 1)) return true;
    } else if (auto* control = qobject_cast<QWidget*>(object)) {
      if (ControlInScope(context, control, focus)) return true;
    }
  }
  return false;
}

bool HolderLive(const TKeyHolder& holder, const QWidget* focus) {
  if (auto* action = qobject_cast<QAction*>(holder.Object))
    return action->isEnabled() && action->isVisible() &&
           ActionInScope(action->shortcutContext(), action, focus);
  auto* shortcut = static_cast<QShortcut*>(holder.Object);
  auto* control = qobject_cast<QWidget*>(shortcut->parent());
  return shortcut->isEnabled() && control && ControlInScope(shortcut->context(), control, focus);
}

std::string HolderName(const QObject* object) {
  std::string name = StdStr(object->objectName());
  if (name.empty())
    if (auto* action = qobject_cast<const QAction*>(object)) name = "\"" + StdStr(action->text()) + "\"";
  if (name.empty()) name = object->metaObject()->className();
  return name;
}

} // namespace

QKeySequence TShellWindow::StandardKey(QKeySequence::StandardKey key, const QKeySequence& otherwise) {
  const QKeySequence platform(key);
  return platform.isEmpty() ? otherwise : platform;
}

std::vector<QObject*> TShellWindow::KeyOwners(const QKeySequence& key, const QWidget* focus) const {
  if (!focus) focus = FWindow.focusWidget();
  if (!focus) focus = &FWindow;
  std::vector<QObject*> owners;
  for (const TKeyHolder& holder : KeyHolders(FWindow))
    if (holder.Keys.contains(key) && HolderLive(holder, focus)) owners.push_back(holder.Object);
  return owners;
}

std::vector<std::string> TShellWindow::KeyClashes(const QWidget* focus) const {
  if (!focus) focus = FWindow.focusWidget();
  if (!focus) focus = &FWindow;
  std::map<QString, std::vector<QObject*>> owners;
  for (const TKeyHolder& holder : KeyHolders(FWindow)) {
    if (!HolderLive(holder, focus)) continue;
    for (const QKeySequence& key : holder.Keys) {
      std::vector<QObject*>& list = owners[key.toString(QKeySequence::PortableText)];
      if (std::find(list.begin(), list.end(), holder.Object) == list.end()) list.push_back(holder.Object);
    }
  }
  std::vector<std::string> clashes;
  for (const auto& [key, list] : owners) {
    if (list.size() < 2) continue;
    std::string text = StdStr(key) + ":";
    for (std::size_t i = 0; i < list.size(); ++i)
      text += (i ? ", " : " ") + HolderName(list[i]);
    clashes.push_back(text);
  }
  return clashes;
}

void TShellWindow::CheckKeys() {
  FCheckedFocus = FWindow.focusWidget();
  if (!FWindow.isVisible()) return;
  for (const std::string& clash : KeyClashes()) {
    if (std::find(FClashesTold.begin(), FClashesTold.end(), clash) != FClashesTold.end()) continue;
    FClashesTold.push_back(clash);
    qWarning("Key owned by more than one action in the window %s: %s", qPrintable(FWindow.objectName()),
             clash.c_str());
  }
}

TActionUpdateSuspension::TActionUpdateSuspension(TShellWindow& window) : FWindow(window) {
  ++FWindow.FSuspensions;
}

TActionUpdateSuspension::~TActionUpdateSuspension() {
  if (--FWindow.FSuspensions == 0) FWindow.UpdateActions();
}

// --- TWindowRegistry

TWindowRegistry::TWindowRegistry(QMenu* windowsMenu, QObject* parent) : QObject(parent), FMenu(windowsMenu) {}

TWindowRegistry::~TWindowRegistry() {
  for (TEntry& entry : FEntries)
    if (entry.Window) disconnect(entry.Window, nullptr, this, nullptr);
}

std::string TWindowRegistry::Caption(const TWindowKey& key, const std::string& name) {
  return (key.Kind() == TWindowKey::wkRelation ? "Table - " : "Query - ") + name;
}

void TWindowRegistry::Add(const TWindowKey& key, QWidget* window, const std::string& name) {
  if (key.IsNone() || key.IsQueryName()) throw Exception("A window is listed without a key");
  if (Locate(key) != FEntries.end()) throw Exception("A window is listed already for the " + key.Text());
  TEntry entry;
  entry.Key = key;
  entry.Window = window;
  entry.Identity = window;
  entry.Name = name;
  if (FMenu) {
    entry.MenuItem = new QAction(QStr(Caption(key, name)), FMenu);
    entry.MenuItem->setObjectName("WindowItem");
    connect(entry.MenuItem, &QAction::triggered, this, [window = entry.Window] { Activate(window); });
    FMenu->addAction(entry.MenuItem);
  }
  connect(window, &QObject::destroyed, this, [this](QObject* gone) {
    auto it = std::find_if(FEntries.begin(), FEntries.end(),
                           [gone](const TEntry& e) { return e.Identity == gone; });
    if (it != FEntries.end()) Forget(it);
  });
  FEntries.push_back(std::move(entry));
}

std::vector<TWindowRegistry::TEntry>::iterator TWindowRegistry::Locate(const TWindowKey& key) {
  return std::find_if(FEntries.begin(), FEntries.end(), [&key](const TEntry& e) { return e.Key == key; });
}

std::vector<TWindowRegistry::TEntry>::const_iterator TWindowRegistry::Locate(const TWindowKey& key) const {
  return std::find_if(FEntries.begin(), FEntries.end(), [&key](const TEntry& e) { return e.Key == key; });
}

void TWindowRegistry::Forget(std::vector<TEntry>::iterator entry) {
  if (entry->Window) disconnect(entry->Window, &QObject::destroyed, this, nullptr);
  QAction* item = entry->MenuItem;
  FEntries.erase(entry);
  delete item;
}

QWidget* TWindowRegistry::Find(const TWindowKey& key) const {
  if (key.IsQueryName()) return key.Name().empty() ? nullptr : FindByName(TWindowKey::wkQuery, key.Name());
  auto it = Locate(key);
  return it == FEntries.end() ? nullptr : it->Window.data();
}

QWidget* TWindowRegistry::FindByName(TWindowKey::TKind kind, const std::string& name) const {
  for (const TEntry& entry : FEntries)
    if (entry.Key.Kind() == kind && entry.Name == name && entry.Window) return entry.Window;
  return nullptr;
}

TWindowKey TWindowRegistry::KeyOf(const QWidget* window) const {
  for (const TEntry& entry : FEntries)
    if (entry.Identity == window) return entry.Key;
  return {};
}

std::string TWindowRegistry::Name(const TWindowKey& key) const {
  auto it = Locate(key);
  return it == FEntries.end() ? std::string() : it->Name;
}

bool TWindowRegistry::Remove(const TWindowKey& key) {
  auto it = Locate(key);
  if (it == FEntries.end()) return false;
  Forget(it);
  return true;
}

void TWindowRegistry::Rename(const TWindowKey& key, const std::string& newName) {
  auto it = Locate(key);
  if (it == FEntries.end()) return;
  it->Name = newName;
  if (it->MenuItem) it->MenuItem->setText(QStr(Caption(key, newName)));
}

bool TWindowRegistry::ReKey(const TWindowKey& key, const TWindowKey& newKey) {
  if (newKey.IsNone()) return false;
  if (newKey == key) return true;
  if (Locate(newKey) != FEntries.end()) return false;
  auto it = Locate(key);
  if (it != FEntries.end()) it->Key = newKey;
  return true;
}

TWindowKey TWindowRegistry::Next(const TWindowKey& key) const {
  auto current = Locate(key);
  if (current == FEntries.end()) return {};
  const TWindowKey::TKind kind = key.Kind();
  for (auto it = std::next(current); it != FEntries.end(); ++it)
    if (it->Key.Kind() == kind) return it->Key;
  for (auto it = FEntries.begin(); it != current; ++it)
    if (it->Key.Kind() == kind) return it->Key;
  return key;
}

int TWindowRegistry::Count(TWindowKey::TKind kind) const {
  return static_cast<int>(std::count_if(FEntries.begin(), FEntries.end(),
                                        [kind](const TEntry& e) { return e.Key.Kind() == kind; }));
}

std::vector<TWindowKey> TWindowRegistry::Keys() const {
  std::vector<TWindowKey> keys;
  for (const TEntry& entry : FEntries)
    keys.push_back(entry.Key);
  return keys;
}

std::vector<std::string> TWindowRegistry::MenuCaptions() const {
  std::vector<std::string> captions;
  for (const TEntry& entry : FEntries)
    if (entry.MenuItem) captions.push_back(StdStr(entry.MenuItem->text()));
  return captions;
}

void TWindowRegistry::Activate(QWidget* window) {
  if (!window) return;
  window->show();
  window->raise();
  window->activateWindow();
}
