#pragma once
// The automation server on the session bus: the object /KsQuorinLib of the
// service org.kestrin.Quorin with the interface org.kestrin.Quorin.KsQuorinLib
// (see data/automation/org.kestrin.Quorin.KsQuorinLib.xml), whose members
// TKsQuorinLib carries out.
//
// Calls that do something (logins, runs, imports, Logout, ShowInterface)
// wait in a queue and are carried out one at a time in the order they came;
// a long one (a login, a run, the orphan purge) runs as a job of the
// session's work service, which the windows share, and is answered when its
// job has ended. Calls that read the databases do so in a job of their own,
// queued behind the session's running job, and are answered when it has
// ended; the others answer at once. A call the interface refuses (no login,
// a GUID of no report, a data name with no setup, a refused login) answers
// with the refusal's error of the interface (EAutomationRefusal); any other
// failure with org.kestrin.Quorin.Error; each with its message. The events OnClosedByUser and
// OnSelectedQueryChanged are signals: clients receive them, and cannot call
// them.
//
// Clients are known by their bus names. A process started for automation
// ends once its last client has logged out or left the bus, nothing runs,
// nothing waits and no window was asked for (or when no client calls at all
// within StartupWaitMs of the start). A failed login leaves it running: the
// client may call again. A Logout is answered within LogoutAnswerMs even
// behind work that does not end; when it leaves an automation start with no
// client, the program's shut-down stops the work and ends the process within
// its give-up, as Exit does.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "automation/uKsQuorinLib.h"
#include "engine/uRunTurn.h"
#include "shell/uProgramBlock.h"

class QDBusServiceWatcher;
class QTimer;

class TKsQuorinLibServer : public QDBusVirtualObject, public IAutomationServer {
public:
  static constexpr int StartupWaitMs = 60000;
  // How long a Logout waits behind work before it is answered all the same.
  static constexpr int LogoutAnswerMs = 5000;

  TKsQuorinLibServer(const TAutomationContext& context, const QDBusConnection& connection);
  ~TKsQuorinLibServer() override;

  // Registers the object, then claims the service's name; false, logged,
  // when either cannot be done (another process holds the name).
  bool Start() override;
  // Answers what still waits with an error, then gives up the name (which
  // also sees every answer sent before it on its way).
  void Stop() override;

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
  QString introspect(const QString& path) const override;

  // The events.
  void ClosedByUser();
  void SelectedQueryChanged(const std::string& guid, const std::string& name);

  // One member of the interface as the server carries it out. The table of
  // them, in the interface's order, is what calls are dispatched by.
  // The values of an answer, or the message of the failure and the error's
  // name (empty: org.kestrin.Quorin.Error).
  using TAnswer = std::function<void(const QList<QVariant>& values, const std::string& error,
                                     const std::string& errorName)>;

  struct TMember {
    const char* Name;
    // The signatures of the arguments it takes and of its answer.
    const char* Takes;
    const char* Answers;
    // Waits its turn in the queue (it does something); else carried out at
    // once (a read of the databases submits its job at once).
    bool Queued;
    // Carries the call out and answers it, at once or (a member that runs
    // as a job of the session) when its job has ended.
    void (*Carry)(TKsQuorinLibServer& server, const QDBusMessage& message, const QList<QVariant>& args,
                  const TAnswer& answer);
  };
  static const std::vector<TMember>& Members();
  // nullptr when the interface has no member of that name.
  static const TMember* FindMember(const QString& name);

  TKsQuorinLib& Lib() { return FLib; }
  // The bus names of the clients known now.
  const std::set<QString>& Clients() const { return FClients; }
  // What ends the process (the application's quit unless replaced).
  std::function<void()> OnQuit;

private:
  void Dispatch(const QDBusMessage& message);
  // Puts a queued member's call in the queue (with the report's turn it
  // holds, for a RunQuery).
  void Enqueue(const QDBusMessage& message, std::shared_ptr<TRunTurn> turn = nullptr);
  // A RunQuery of a report whose turn another run holds waits for the turn
  // on a thread of its own, out of the queue, so that the other clients'
  // calls go on meanwhile; it joins the queue once it holds the turn. False
  // when the call goes to the queue at once (no login, no GUID: the call
  // tells that in its turn).
  bool TakeTurnBeforeQueue(const QDBusMessage& message);
  void RunQueue();
  // The queued call carried out has been answered: the next may start.
  void Executed();
  // Answers the call, at once or (a member that runs as a job) when its job
  // has ended; then runs next.
  void Execute(const QDBusMessage& message, std::function<void()> then = nullptr);
  void AnswerProperties(const QDBusMessage& message);
  // The client logs out: it is no longer counted.
  void LogOut(const QDBusMessage& message);
  // The Logout still waits behind work past LogoutAnswerMs: answered now;
  // the last client of an automation start ending the program as Exit does.
  void LogOutOfTurn(int id);
  void TrackClient(const QString& name);
  void ClientGone(const QString& name);
  void CheckQuit();
  void Quit();
  void Send(const QDBusMessage& message);

  TAutomationContext FContext;
  QDBusConnection FConnection;
  TKsQuorinLib FLib;
  // A call waiting its turn, with the number it was given.
  struct TQueuedCall {
    QDBusMessage Message;
    int ID = 0;
    // The report's turn a RunQuery took before it joined the queue.
    std::shared_ptr<TRunTurn> Turn;
  };
  std::deque<TQueuedCall> FQueue;
  // The turn of the queued call carried out, held until it is answered.
  std::shared_ptr<TRunTurn> FRunningTurn;
  // The RunQuery calls waiting for their report's turn out of the queue.
  int FTurnWaits = 0;
  // Shared with the threads on which they wait: End ends their waits, Live
  // counts the threads not yet ended.
  struct TTurnWaiters {
    std::atomic<bool> End{false};
    std::atomic<int> Live{0};
  };
  std::shared_ptr<TTurnWaiters> FTurnWaiters = std::make_shared<TTurnWaiters>();
  int FLastCallID = 0;
  std::set<QString> FClients;
  QDBusServiceWatcher* FWatcher = nullptr;
  QTimer* FStartupTimer = nullptr;
  bool FStarted = false;
  bool FBusy = false;
  bool FHadClient = false;
  // The last client logged out: the user closing the window tells nobody.
  bool FReleased = false;
  bool FQuitting = false;
};
