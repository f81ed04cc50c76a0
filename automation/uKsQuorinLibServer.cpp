/*
 * Answers the D-Bus calls of automation clients and sends them the program's events. A call passes
 * from handleMessage to the user-interface thread, where Dispatch checks it against the Members
 * table and sends it through the queue or straight to Execute, which replies when the member
 * answers. The queue carries out one call at a time, and Executed lets the next one in. Start
 * claims the bus name before anything is served; Stop refuses what still waits and gives the name
 * back. A program started for automation also ends itself once its clients are done.
 */
#include "automation/uKsQuorinLibServer.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>

#include "automation/uAutomationReg.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksGUID.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uSQLDM.h"
#include "shell/uExplorer.h"
#include "shell/uMAIN.h"
#include "ui/uQtAdapt.h"
#include "ui/uQueuedCall.h"
#include "ui/uSessionWork.h"

namespace {

const char* const PropertiesInterface = "org.freedesktop.DBus.Properties";
std::string Text(const QVariant& value) {
  return StdStr(value.toString());
}

// Builds a QStringList because the bus sends that as "as"; a list of QVariant would go out as "av"
// and break the declared result.
QStringList QStrings(const std::vector<std::string>& texts) {
  QStringList list;
  for (const std::string& text : texts)
    list << QStr(text);
  return list;
}

// The answer of a member that runs as a job and answers a Boolean.
TKsQuorinLib::TBoolReply BoolAnswer(const TKsQuorinLibServer::TAnswer& answer) {
  // The braces make a list of one value, the "b" of the reply. Execute drops the values when error
  // is not empty, so a failure needs no separate path here.
  return [answer](bool result, const std::string& error, const std::string& errorName) {
    answer({result}, error, errorName);
  };
}

// Reads the databases as a job of the session's work service, behind the
// job running now, and answers with what it read once the job has ended.
void AnswerFromJob(TKsQuorinLibServer& server, const std::string& name, std::function<QList<QVariant>()> read,
                   const TKsQuorinLibServer::TAnswer& answer) {
  // Shared by the job and its end callback, both of which outlive this function. The callback
  // reads only after the job has ended, so no lock is needed.
  auto values = std::make_shared<QList<QVariant>>();
  // The job's failure carries its message; a refusal's name is kept here.
  auto errorName = std::make_shared<std::string>();
  SessionWork().Submit(
      name,
      [values, errorName, read = std::move(read)] {
        try {
          *values = read();
        } catch (const EAutomationRefusal& e) {
          *errorName = e.ErrorName();
          // Thrown on so that the job still counts as failed and its message reaches the end
          // callback; only the name would be lost on that way.
          throw;
        }
      },
      &server,
      [values, errorName, answer](const std::string& error) {
        answer(error.empty() ? *values : QList<QVariant>(), error,
               error.empty() ? std::string() : *errorName);
      });
}

} // namespace

// The table of the interface: name, argument signature, result signature, whether the call waits
// in the queue, and the function that carries it out. Dispatch compares the argument signature
// exactly, so these functions index args without checking. "sas", for instance, promises a text in
// args[0] and a list of texts in args[1].
const std::vector<TKsQuorinLibServer::TMember>& TKsQuorinLibServer::Members() {
  using TArgs = QList<QVariant>;
  using TAnswer = TKsQuorinLibServer::TAnswer;
  // Built once and never changed, so the pointers FindMember returns stay valid.
  static const std::vector<TMember> members = {
      {"Login", "ssss", "b", true,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         server.FLib.Login(Text(args[0]), Text(args[1]), Text(args[2]), Text(args[3]), BoolAnswer(answer));
       }},
      {"ShowInterface", "", "", true,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs&, const TAnswer& answer) {
         server.FLib.ShowInterface();
         answer({}, "", "");
       }},
      {"ImportRepository", "ss", "b", true,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         server.FLib.ImportRepository(Text(args[0]), Text(args[1]), BoolAnswer(answer));
       }},
      {"ImportQuery", "ss", "b", false,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         answer({server.FLib.ImportQuery(Text(args[0]), Text(args[1]))}, "", "");
       }},
      {"ImportSQLHelp", "ss", "b", false,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         answer({server.FLib.ImportSQLHelp(Text(args[0]), Text(args[1]))}, "", "");
       }},
      {"Logout", "", "", true,
       [](TKsQuorinLibServer& server, const QDBusMessage& message, const TArgs&, const TAnswer& answer) {
         // Goes through the server and not straight to the library, because the sender's bus name
         // is needed to strike the client off.
         server.LogOut(message);
         answer({}, "", "");
       }},
      {"RunQuery", "sas", "b", true,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         std::vector<std::string> variables;
         for (const QString& value : args[1].toStringList())
           variables.push_back(StdStr(value));
         server.FLib.RunQuery(Text(args[0]), variables, BoolAnswer(answer));
       }},
      {"DeleteOrphanedQueries", "", "b", true,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs&, const TAnswer& answer) {
         server.FLib.DeleteOrphanedQueries(BoolAnswer(answer));
       }},
      {"GetOutputsForQuery", "s", "as", true,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         // Checked before the job is submitted: a refusal is thrown to Execute and answered at
         // once, without waiting behind the running job.
         server.FLib.RequireLogin();
         AnswerFromJob(
             server, "Reading a report's outputs",
             [&lib = server.FLib, guid = Text(args[0])] {
               return QList<QVariant>{QStrings(lib.GetOutputsForQuery(guid))};
             },
             answer);
       }},
      {"GetSelectedQuery", "ssbs", "bssbs", false,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         std::string guid = Text(args[0]);
         std::string queryName = Text(args[1]);
         bool published = args[2].toBool();
         int sqlID = 0;
         server.FLib.RequireLogin();
         // The explorer's selection is read here; the report's password in a job.
         if (!server.FLib.GetSelectedQuery(guid, queryName, published, sqlID))
           return answer({false, args[0], args[1], published, args[3]}, "", "");
         AnswerFromJob(
             server, "Reading the selected report",
             [&lib = server.FLib, sqlID, guid, queryName, published, password = Text(args[3])] {
               std::string encrypted = password;
               lib.EncryptSelectedPassword(sqlID, encrypted);
               return QList<QVariant>{true, QStr(guid), QStr(queryName), published, QStr(encrypted)};
             },
             answer);
       }},
      {"GetReportNameForGUID", "s", "s", false,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         server.FLib.RequireLogin();
         AnswerFromJob(
             server, "Reading a report's name",
             [&lib = server.FLib, guid = Text(args[0])] {
               return QList<QVariant>{QStr(lib.GetReportNameForGUID(guid))};
             },
             answer);
       }},
      {"RunScript", "s", "", true,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         // The reply waits until the runner has closed. As the call is queued, the queued calls
         // behind it wait as long, except a Logout that reaches its time limit.
         server.FLib.RunScript(Text(args[0]), [answer] { answer({}, "", ""); });
       }},
      {"RvnLogin", "ss", "bsi", true,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         server.FLib.RvnLogin(
             Text(args[0]), Text(args[1]),
             [answer](bool result, const std::string& text, int errorID, const std::string& error) {
               // With an empty error all three values are sent, even when the login was refused
               // with a text and an error number. A filled error replaces them by an error reply.
               answer({result, QStr(text), errorID}, error, "");
             });
       }},
      {"GetQueryCategoryXML", "s", "ss", false,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         AnswerFromJob(
             server, "Reading a category",
             [&lib = server.FLib, name = Text(args[0])] {
               std::string error;
               const std::string xml = lib.GetQueryCategoryXML(name, error);
               // The error text is the second result of a normal reply, not a D-Bus error; only an
               // exception in the job becomes one.
               return QList<QVariant>{QStr(xml), QStr(error)};
             },
             answer);
       }},
      {"LoginExt", "ssss", "b", true,
       [](TKsQuorinLibServer& server, const QDBusMessage&, const TArgs& args, const TAnswer& answer) {
         server.FLib.LoginExt(Text(args[0]), Text(args[1]), Text(args[2]), Text(args[3]), BoolAnswer(answer));
       }},
  };
  return members;
}

// Compares names exactly, case included; null when the interface has no such member.
const TKsQuorinLibServer::TMember* TKsQuorinLibServer::FindMember(const QString& name) {
  for (const TMember& member : Members())
    if (name == member.Name) return &member;
  return nullptr;
}

TKsQuorinLibServer::TKsQuorinLibServer(const TAutomationContext& context, const QDBusConnection& connection)
    : FContext(context), FConnection(connection), FLib(context) {
  // A default that the owner can replace; Quit and LogOutOfTurn call whatever is set when the
  // program is to end.
  OnQuit = [] { QCoreApplication::quit(); };
  // The explorer's selection reaches the clients as the event.
  TExplorerForm::SelectionListener = [this](const std::string& guid, const std::string& name) {
    SelectedQueryChanged(guid, name);
  };
}

TKsQuorinLibServer::~TKsQuorinLibServer() {
  // Cleared first: the listener holds this object and must not be called once it is being taken
  // down.
  TExplorerForm::SelectionListener = nullptr;
  Stop();
}

// Offers the object first and claims the name second, so a client that sees the name finds the
// object behind it. On any failure it returns false with FStarted unset, and the program runs on
// without automation.
bool TKsQuorinLibServer::Start() {
  TDataModuleSQL& dataModule = FContext.DataModule;
  if (!FConnection.isConnected()) {
    dataModule.Log("No session bus: the program runs without automation", lmGeneral, llWarning,
                   StdStr(FConnection.lastError().message()));
    return false;
  }
  if (!FConnection.registerVirtualObject(AutomationObjectPath, this)) {
    dataModule.Log("The automation object cannot be offered: the program runs without automation", lmGeneral,
                   llWarning, StdStr(FConnection.lastError().message()));
    return false;
  }
  if (!FConnection.registerService(AutomationServiceName)) {
    // Takes back the step before, so that a failed start leaves nothing registered.
    FConnection.unregisterObject(AutomationObjectPath);
    dataModule.Log("Another process of the program serves automation clients: this one runs without "
                   "automation",
                   lmGeneral, llWarning, StdStr(FConnection.lastError().message()));
    return false;
  }
  FStarted = true;
  FWatcher = new QDBusServiceWatcher(this);
  FWatcher->setConnection(FConnection);
  // Only departures matter. TrackClient adds the clients' names one by one as they call.
  FWatcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(FWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
                   [this](const QString& name) { ClientGone(name); });
  // FReleased is set once the last client has logged out; from then on closing the window is no
  // event for anyone. A program started for automation ends with its window in either case.
  FContext.MainForm.OnClosed = [this] {
    if (!FReleased) ClosedByUser();
    if (FContext.StartedForAutomation) Quit();
  };
  if (FContext.StartedForAutomation) {
    FStartupTimer = new QTimer(this);
    FStartupTimer->setSingleShot(true);
    QObject::connect(FStartupTimer, &QTimer::timeout, this, [this] {
      // One call is enough to disarm the timer for good; from then on CheckQuit decides about the
      // end.
      if (FHadClient) return;
      FContext.DataModule.Log("No automation client called: the server ends", lmGeneral, llInformation);
      Quit();
    });
    FStartupTimer->start(StartupWaitMs);
  }
  dataModule.Log("Automation server started", lmGeneral, llInformation, AutomationServiceName);
  return true;
}

void TKsQuorinLibServer::Stop() {
  // The waits for a turn end within a look at the turn; the calls that
  // waited are answered below or, queued after this, as the program closes.
  FTurnWaiters->End.store(true);
  // The waiting threads hold this object, so it must not go before they have ended. They only
  // queue their result and never wait for this thread, so blocking here cannot lock both up.
  while (FTurnWaiters->Live.load() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (!FStarted) return;
  FStarted = false;
  FContext.MainForm.OnClosed = nullptr;
  // Done while the connection still serves the object, so that no waiting client is left without a
  // reply.
  while (!FQueue.empty()) {
    Send(FQueue.front().Message.createErrorReply(AutomationErrorName,
                                                 "The program is closing: the call was not carried out"));
    FQueue.pop_front();
  }
  FConnection.unregisterObject(AutomationObjectPath);
  // A call to the bus: the answers sent before it have reached the bus when it returns.
  FConnection.unregisterService(AutomationServiceName);
}

QString TKsQuorinLibServer::introspect(const QString&) const {
  return QStr(InterfaceElementText());
}

// False leaves the message to the bus library, true means it will be answered here, if only with
// an error. A call may leave out its interface, which D-Bus allows; it is then looked up by its
// member name alone.
bool TKsQuorinLibServer::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
  const QString interface = message.interface();
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  // Introspection and the standard peer calls are the bus library's.
  if (!interface.isEmpty() && interface != AutomationInterfaceName && interface != PropertiesInterface)
    return false;
  // Calls may be delivered on the bus's own thread: everything is done on
  // the user-interface thread, in turn.
  QueueCall(this, [this, message] { Dispatch(message); });
  return true;
}

void TKsQuorinLibServer::Send(const QDBusMessage& message) {
  FConnection.send(message);
}

void TKsQuorinLibServer::Dispatch(const QDBusMessage& message) {
  // Reached by a message that was queued before Stop and is delivered after it.
  if (!FStarted) {
    Send(message.createErrorReply(AutomationErrorName,
                                  "The program is closing: the call was not carried out"));
    return;
  }
  // Comes before the checks, so a client counts from its first message, even one that only reads a
  // property or is refused.
  TrackClient(message.service());
  if (message.interface() == PropertiesInterface) {
    // Read in its turn of the session's work, when no job changes the login.
    SessionWork().SubmitTurn(
        "Reading a property", [this, message] { AnswerProperties(message); }, this,
        [this, message](const std::string& error) {
          // AnswerProperties sends its own reply; this one is for a turn that failed.
          if (!error.empty()) Send(message.createErrorReply(AutomationErrorName, QStr(error)));
        });
    return;
  }
  const TMember* member = FindMember(message.member());
  if (!member) {
    Send(message.createErrorReply(QDBusError::UnknownMethod,
                                  "No member " + message.member() + " in " + AutomationInterfaceName));
    return;
  }
  // The signatures must match to the letter: RunQuery called with "ss" is refused here, since its
  // function expects "sas".
  if (message.signature() != member->Takes) {
    Send(message.createErrorReply(QDBusError::InvalidArgs, message.member() + " takes the arguments (" +
                                                               member->Takes + "), not (" +
                                                               message.signature() + ")"));
    return;
  }
  if (member->Queued) {
    // True means the call has been queued already or will be once its turn is free; queuing it
    // here too would run it twice.
    if (message.member() == "RunQuery" && TakeTurnBeforeQueue(message)) return;
    Enqueue(message);
    return;
  }
  // A read of the databases runs as a job behind the session's running one
  // (a window's or a client's).
  Execute(message);
}

void TKsQuorinLibServer::Enqueue(const QDBusMessage& message, std::shared_ptr<TRunTurn> turn) {
  // Its turn is taken now, in the order the calls came.
  const int id = ++FLastCallID;
  // The turn is empty for calls other than RunQuery, and for a RunQuery that is queued without
  // one.
  FQueue.push_back({message, id, std::move(turn)});
  RunQueue();
  // A Logout still waiting behind work that does not end (a job that
  // ignores its stop) is answered within the bound all the same.
  if (message.member() == "Logout")
    QTimer::singleShot(LogoutAnswerMs, this, [this, id] { LogOutOfTurn(id); });
}

// Takes the report's run turn before the call enters the queue, so that a report someone else is
// running holds up this call only and not the calls behind it. False means that nothing was done
// and the caller queues the call as usual.
bool TKsQuorinLibServer::TakeTurnBeforeQueue(const QDBusMessage& message) {
  // Without a login or a valid GUID there is no turn to take; the call is queued and RunQuery
  // itself gives the refusal.
  if (!FLib.GetLoggedIn() || message.arguments().isEmpty()) return false;
  // Upper case is the stored form of a GUID, so the same report asked for in lower case meets the
  // same turn.
  const std::string guid = UpperCase(Text(message.arguments().at(0)));
  if (!IsGUIDString(guid)) return false;
  // The run's own look at the turn (on the session's work) finds it held by
  // this process, and goes on at once.
  const std::string folder = FContext.Params.DefaultOutputPath;
  const std::string holder = RunTurnHolder(FContext.DataModule.LoginName);
  auto turn = std::make_shared<TRunTurn>();
  // A turn nobody holds is taken at once, and the call keeps its place.
  if (turn->Take(folder, guid, holder, nullptr, [] { return true; })) {
    Enqueue(message, turn);
    return true;
  }
  // Two counts with different ends: FTurnWaits keeps CheckQuit from ending the program until the
  // call is back on this thread, Live lets Stop wait for the thread itself.
  ++FTurnWaits;
  ++FTurnWaiters->Live;
  // The thread has its own share of FTurnWaiters, because the server may be gone as soon as Live
  // reaches zero, while the thread is still finishing.
  std::thread([this, folder, guid, holder, turn, waiters = FTurnWaiters, message] {
    const bool taken = turn->Take(folder, guid, holder, nullptr, [waiters] { return waiters->End.load(); });
    QueueCall(this, [this, turn, taken, message] {
      --FTurnWaits;
      // The turn may have been won just as the program closes; it is released so that it does not
      // block other runs of the report.
      if (!taken || !FStarted) {
        turn->Release();
        Send(message.createErrorReply(AutomationErrorName,
                                      "The program is closing: the call was not carried out"));
        return;
      }
      // Queued only now, so it stands behind the calls that came in during the wait.
      Enqueue(message, turn);
    });
    // Last: the server waits for this before it goes.
    --waiters->Live;
  }).detach();
  return true;
}

// Starts the next call unless one is running. Each path out of here must end in Executed, or FBusy
// stays set and the queue stands still.
void TKsQuorinLibServer::RunQueue() {
  if (FBusy || FQueue.empty() || !FStarted) return;
  FBusy = true;
  const QDBusMessage message = FQueue.front().Message;
  // Moved out before the entry is removed; the server keeps the turn until Executed, through the
  // whole run.
  FRunningTurn = std::move(FQueue.front().Turn);
  FQueue.pop_front();
  // A Logout reads and changes nothing of the session: it waits for no job.
  if (message.member() == "Logout") {
    Execute(message, [this] { Executed(); });
    return;
  }
  // The call takes its turn in the session's work, in the order the calls
  // came: when the turn comes no job runs, and the jobs the call submits run
  // before those a window submitted while it waited.
  SessionWork().SubmitTurn(
      "Automation call " + StdStr(message.member()),
      [this, message] { Execute(message, [this] { Executed(); }); }, this,
      [this, message](const std::string& error) {
        // Without an error Execute has taken over the call, and its answer leads to Executed.
        if (error.empty()) return;
        Send(message.createErrorReply(AutomationErrorName, QStr(error)));
        Executed();
      });
}

// Strikes off the sender and tells the library how many clients remain: with three clients, the
// first Logout passes 2. The last one also sets FReleased, which silences the closing event.
void TKsQuorinLibServer::LogOut(const QDBusMessage& message) {
  FClients.erase(message.service());
  if (FClients.empty()) FReleased = true;
  FLib.Logout(static_cast<int>(FClients.size()));
}

void TKsQuorinLibServer::LogOutOfTurn(int id) {
  const auto waiting =
      std::find_if(FQueue.begin(), FQueue.end(), [id](const TQueuedCall& queued) { return queued.ID == id; });
  // Not found means that the call has left the queue in its turn and is answered there.
  if (waiting == FQueue.end() || !FStarted) return;
  // Copied first, since erasing the entry destroys it.
  const QDBusMessage message = waiting->Message;
  FQueue.erase(waiting);
  FContext.DataModule.Log("Logout answered while work still runs", lmGeneral, llWarning,
                          SessionWork().RunningJobName());
  LogOut(message);
  Send(message.createReply());
  // The last client of an automation start is gone while work runs that
  // does not end: the program's shut-down, which stops the work and ends
  // within its give-up whether the work heeds its stop or not.
  if (!FContext.StartedForAutomation || !FClients.empty() || FQuitting) return;
  FQuitting = true;
  FContext.DataModule.Log("The last automation client logged out while work runs: the server ends", lmGeneral,
                          llInformation);
  if (FContext.MainForm.OnExitWhileBusy) {
    FContext.MainForm.OnExitWhileBusy();
  } else if (OnQuit) {
    OnQuit();
  }
}

void TKsQuorinLibServer::Executed() {
  FBusy = false;
  FRunningTurn.reset();
  if (!FQueue.empty())
    QTimer::singleShot(0, this, [this] { RunQueue(); });
  else
    CheckQuit();
}

// Carries out one call and replies when the member answers, which for a job is long after this
// function has returned; the answer therefore holds its own copies of the message and of then.
void TKsQuorinLibServer::Execute(const QDBusMessage& message, std::function<void()> then) {
  auto answer = [this, message, then](const QList<QVariant>& values, const std::string& error,
                                      const std::string& errorName) {
    // An empty error text is the only sign of success. A failure without a name of its own goes
    // out under the interface's general one.
    Send(error.empty() ? message.createReply(values)
                       : message.createErrorReply(QStr(errorName.empty() ? AutomationErrorName : errorName),
                                                  QStr(error)));
    // After the reply, because then may start the next call or the program's end.
    if (then) then();
  };
  // Catches what a member raises before it returns, such as a missing login; the failure of a job
  // arrives through the answer instead.
  try {
    // Dispatch found the member and checked its arguments.
    FindMember(message.member())->Carry(*this, message, message.arguments(), answer);
  } catch (const EAutomationRefusal& e) {
    answer({}, e.what(), e.ErrorName());
  } catch (const std::exception& e) {
    answer({}, e.what(), "");
  }
}

void TKsQuorinLibServer::AnswerProperties(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  const QString member = message.member();
  auto wrongInterface = [&](const QString& interface) {
    Send(message.createErrorReply(QDBusError::UnknownInterface, "No interface " + interface + " here"));
  };
  try {
    // The signature is tested before args is indexed; a Get with any other arguments falls through
    // to the unknown member reply.
    if (member == "Get" && message.signature() == "ss") {
      if (args[0].toString() != AutomationInterfaceName) return wrongInterface(args[0].toString());
      if (args[1].toString() != "LoggedIn") {
        Send(message.createErrorReply(QDBusError::UnknownProperty, "No property " + args[1].toString()));
        return;
      }
      // Get must return a variant ("v"); without the wrapping the reply would carry a plain "b".
      Send(message.createReply(QVariant::fromValue(QDBusVariant(FLib.GetLoggedIn()))));
    } else if (member == "GetAll" && message.signature() == "s") {
      if (args[0].toString() != AutomationInterfaceName) return wrongInterface(args[0].toString());
      QVariantMap values;
      // A QVariantMap goes out as "a{sv}", the form GetAll must have.
      values.insert("LoggedIn", FLib.GetLoggedIn());
      Send(message.createReply(values));
    } else if (member == "Set" && message.signature() == "ssv") {
      Send(message.createErrorReply(QDBusError::PropertyReadOnly,
                                    "The property " + args[1].toString() + " can only be read"));
    } else {
      Send(message.createErrorReply(QDBusError::UnknownMethod,
                                    "No member " + member + " in " + PropertiesInterface));
    }
  } catch (const std::exception& e) {
    Send(message.createErrorReply(AutomationErrorName, QStr(e.what())));
  }
}

void TKsQuorinLibServer::TrackClient(const QString& name) {
  // Each client is watched once, however often it calls. One that calls again after its Logout is
  // taken in anew.
  if (name.isEmpty() || FClients.count(name)) return;
  FClients.insert(name);
  FHadClient = true;
  FWatcher->addWatchedService(name);
  // A client that left before the watch began is gone already.
  QDBusConnectionInterface* bus = FConnection.interface();
  // The order matters: asked before the watch, a client leaving in between would never be noticed
  // and would keep the program alive.
  if (bus && !bus->isServiceRegistered(name).value()) ClientGone(name);
}

void TKsQuorinLibServer::ClientGone(const QString& name) {
  FWatcher->removeWatchedService(name);
  // A client that logged out was struck off then, and its departure needs nothing more.
  if (!FClients.erase(name)) return;
  FContext.DataModule.Log("An automation client left", lmGeneral, llTrace, StdStr(name));
  CheckQuit();
}

// Ends a program started for automation when no client, running or queued call, wait for a turn or
// report run is left. A visible window also keeps it alive; closing that window then ends it
// through OnClosed.
void TKsQuorinLibServer::CheckQuit() {
  if (!FContext.StartedForAutomation || !FStarted || !FHadClient) return;
  if (!FClients.empty() || FBusy || !FQueue.empty() || FTurnWaits > 0 || FLib.ActiveRuns() > 0 ||
      FContext.MainForm.InterfaceShown())
    return;
  FContext.DataModule.Log("The last automation client is done: the server ends", lmGeneral, llInformation);
  Quit();
}

void TKsQuorinLibServer::Quit() {
  // Several events can ask for the end, for instance a closed window and a departing client; only
  // the first one counts.
  if (FQuitting) return;
  FQuitting = true;
  // After the answers on their way: the loop ends on its next turn.
  QTimer::singleShot(0, this, [this] {
    if (OnQuit) OnQuit();
  });
}

void TKsQuorinLibServer::ClosedByUser() {
  // A signal names no receiver, so it reaches every client that listens for it.
  Send(QDBusMessage::createSignal(AutomationObjectPath, AutomationInterfaceName, "OnClosedByUser"));
}

void TKsQuorinLibServer::SelectedQueryChanged(const std::string& guid, const std::string& name) {
  QDBusMessage signal =
      QDBusMessage::createSignal(AutomationObjectPath, AutomationInterfaceName, "OnSelectedQueryChanged");
  // The arguments go out in this order as "ss": first the GUID, then the name.
  signal << QStr(guid) << QStr(name);
  Send(signal);
}
