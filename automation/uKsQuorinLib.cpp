#include "automation/uKsQuorinLib.h"

#include "automation/uAutomationReg.h"
#include <memory>

#include "engine/uQueryCats.h"
#include "engine/uQueryEnums.h"
#include "engine/uQueryParams.h"
#include "engine/uRepository.h"
#include "engine/uRunTurn.h"
#include "engine/uSQLLock.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksGUID.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "platform/crypto/ksCryptoUtils.h"
#include "shell/uExplorer.h"
#include "shell/uMAIN.h"
#include "ui/uSessionWork.h"

namespace {

// The parts between "~", every one kept (an empty last part too).
std::vector<std::string> TildeParts(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '~')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The key matches the installation's, compared in a time that tells nothing
// of where they differ or of the key's length. No key is set up: no match.
bool AutomationKeyMatches(const std::string& key) {
  const std::string expected = InstallSetting(TKsQuorinLib::AutomationKeySetting);
  if (expected.empty()) return false;
  return SameBytesConstantTime(Sha256(key), Sha256(expected));
}

// The errors the program reports on this thread while a capture lives
// (the messages a user of the program's windows would have been shown).
thread_local std::vector<std::string>* gCapturedErrors = nullptr;

// Passes every report on to the program's own sink, and keeps those of the
// thread of a capture.
class TCapturingErrorSink : public IErrorSink {
public:
  explicit TCapturingErrorSink(std::shared_ptr<IErrorSink> inner) : FInner(std::move(inner)) {}
  void ReportError(const std::string& message, int code) override {
    if (gCapturedErrors) gCapturedErrors->push_back(message);
    if (FInner) FInner->ReportError(message, code);
  }
  const std::shared_ptr<IErrorSink>& Inner() const { return FInner; }

private:
  std::shared_ptr<IErrorSink> FInner;
};

// The errors reported on this thread for its life.
class TErrorCapture {
public:
  TErrorCapture() : FOuter(gCapturedErrors) { gCapturedErrors = &FMessages; }
  ~TErrorCapture() { gCapturedErrors = FOuter; }
  TErrorCapture(const TErrorCapture&) = delete;
  TErrorCapture& operator=(const TErrorCapture&) = delete;
  bool Empty() const { return FMessages.empty(); }
  // The messages, one after another; fallback when there are none.
  std::string Text(const std::string& fallback) const {
    std::string text;
    for (const std::string& message : FMessages)
      if (text.find(message) == std::string::npos) text += (text.empty() ? "" : "\r\n") + message;
    return text.empty() ? fallback : text;
  }

private:
  std::vector<std::string>* FOuter;
  std::vector<std::string> FMessages;
};

// Whether a database engine's message tells of a user name or password it
// refused (Firebird, SQL Server, PostgreSQL).
bool DatabaseRefusedCredentials(const std::string& text) {
  for (const char* words : {"Your user name and password are not defined", "Login failed for user",
                            "password authentication failed"})
    if (text.find(words) != std::string::npos) return true;
  return false;
}

// Before a client's work on the databases: a server that went away and came
// back since the last work is reached again now, not on the work's first
// statement.
void CheckDatabaseLinks(TDataModuleSQL& dataModule, TQuorinParams& params) {
  if (!dataModule.Connected()) return;
  dataModule.ProgramDatabase().GetConnection().CheckLink();
  THostDatabaseList& hosts = HostDBList(params);
  for (int i = 0; i < hosts.GetCount(); ++i)
    if (hosts.GetItem(i).Connected()) hosts.GetItem(i).GetConnection().CheckLink();
}

} // namespace

std::string CheckedGUID(const std::string& text) {
  if (!IsGUIDString(text))
    throw Exception("'" + text + "' is not a GUID of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  return UpperCase(text);
}

namespace {

// The values set on a copy of the parameter by the very parsing that sets
// them for the run: a value that passes the check of its form but that the
// setting refuses (a number with a tab or a control character about it) is
// refused here, before any parameter of the report has changed.
std::string TrialSetProblem(const TQueryParameter& parameter, const std::vector<std::string>& parts) {
  TQueryParameter trial;
  trial.Assign(parameter);
  const bool second = HasSecondValueParamType(parameter.GetParamType());
  for (int number = 1; number <= (second ? 2 : 1); ++number) {
    const std::string& text = parts[static_cast<std::size_t>(number) + 1];
    try {
      if (number == 1)
        trial.SetValue1FromPortable(text);
      else
        trial.SetValue2FromPortable(text);
    } catch (const std::exception&) {
      return "Parameter " + parameter.GetParamName() + ": " + (number == 2 ? "the second value " : "") +
             "\"" + text + "\" cannot be read; expected " +
             PortableValueForm(parameter.GetParamType(), number);
    }
  }
  return {};
}

} // namespace

std::vector<std::string> CheckedRunVariables(TVexaQuery& query, const std::vector<std::string>& variables) {
  std::vector<std::string> problems;
  struct TValue {
    TQueryParameter* Parameter;
    std::vector<std::string> Parts;
  };
  std::vector<TValue> values;
  for (const std::string& text : variables) {
    if (text.empty()) continue;
    std::vector<std::string> parts = TildeParts(text);
    if (parts.size() != 8) {
      problems.push_back("The variable '" + text +
                         "' is not of the form name~type~value1~value2~description~comparator~field2~host");
      continue;
    }
    TQueryParameter* parameter = query.GetParameters().FindByName(parts[0]);
    if (!parameter) {
      problems.push_back("The report " + query.GetSQLName() + " has no parameter " + parts[0]);
      continue;
    }
    // What a parameter does to the statements is the report's: only its
    // values come from the client.
    const THostDataBase* host = parameter->GetHostDataBase();
    const std::string storedHost = host ? host->DBStorageName : std::string();
    auto differs = [](const std::string& given, const std::string& stored) {
      return !Trim(given).empty() && !SameText(Trim(given), Trim(stored));
    };
    if (differs(parts[1], ParamTypeToText(parameter->GetParamType())) ||
        differs(parts[5], parameter->GetComparator()) || differs(parts[6], parameter->Field2) ||
        differs(parts[7], storedHost)) {
      problems.push_back("The variable " + parts[0] +
                         " may set only the parameter's values: its type, comparator, second field and "
                         "host stay as the report has them");
      continue;
    }
    // A variable without its value would run the report on no value at all.
    if (Trim(parts[2]).empty()) {
      problems.push_back("The variable " + parts[0] +
                         " gives no value: give the value to run the report with (" +
                         PortableValueForm(parameter->GetParamType(), 1) + ")");
      continue;
    }
    std::string problem = parameter->CheckPortableValue(parts[2], 1);
    if (problem.empty() && HasSecondValueParamType(parameter->GetParamType()))
      problem = parameter->CheckPortableValue(parts[3], 2);
    if (problem.empty()) problem = TrialSetProblem(*parameter, parts);
    if (!problem.empty()) {
      problems.push_back(problem);
      continue;
    }
    values.push_back({parameter, parts});
  }
  if (!problems.empty()) {
    std::string message;
    for (const std::string& problem : problems)
      message += (message.empty() ? "" : "\r\n") + problem;
    throw Exception(message + "\r\nThe report was not run.");
  }
  std::vector<std::string> applied;
  for (TValue& value : values) {
    value.Parameter->SetValue1FromPortable(value.Parts[2]);
    if (HasSecondValueParamType(value.Parameter->GetParamType()))
      value.Parameter->SetValue2FromPortable(value.Parts[3]);
    applied.push_back(value.Parts[0]);
  }
  return applied;
}

TKsQuorinLib::TKsQuorinLib(const TAutomationContext& context) : FContext(context) {
  // The errors of a client's work are its answer too: they are kept from the
  // thread of the work while it runs (see TErrorCapture).
  FOwnSink = std::make_shared<TCapturingErrorSink>(FContext.DataModule.GetErrorSink());
  FContext.DataModule.SetErrorSink(FOwnSink);
}

TKsQuorinLib::~TKsQuorinLib() {
  if (FContext.DataModule.GetErrorSink() == FOwnSink)
    FContext.DataModule.SetErrorSink(static_cast<TCapturingErrorSink&>(*FOwnSink).Inner());
}

void TKsQuorinLib::RequireLogin() {
  if (!FContext.DataModule.Connected())
    throw EAutomationRefusal(AutomationNotLoggedInError,
                             "Log in first: call Login with a data name, a user name and a password");
}

namespace {

[[noreturn]] void RefuseUnknownReport(const std::string& guid) {
  throw EAutomationRefusal(AutomationUnknownReportError,
                           "There is no saved report with the GUID " + guid +
                               " in the catalogue: check the GUID (GetSelectedQuery answers the one of the "
                               "report selected in the explorer)");
}

// Runs the work of a job, keeping the name of a refusal it raises for the
// answer (the job's failure carries only its message).
template <typename TWork> void KeepingRefusal(std::string& errorName, TWork work) {
  try {
    work();
  } catch (const EAutomationRefusal& e) {
    errorName = e.ErrorName();
    throw;
  }
}

} // namespace

// --- Logins

void TKsQuorinLib::SetAlias(const std::string& alias) {
  if (alias.find('~') == std::string::npos) {
    FContext.DataModule.SetDataName(alias);
  } else {
    FContext.DataModule.SetDataName("EMIS");
    FContext.Params.ConnectionString = alias;
  }
}

void TKsQuorinLib::DoLogin(const std::string& alias, const std::string& login, const std::string& password,
                           bool extended, const std::string& connectionString, TBoolReply reply) {
  TDataModuleSQL& dataModule = FContext.DataModule;
  dataModule.Log("About to check login", lmGeneral, llTrace, login);
  if (Trim(alias).empty())
    return reply(false,
                 "The data name is empty: call Login with the name of a data name of the installation.",
                 AutomationUnknownDataNameError);
  // A refused login leaves the server as it was: the client may try again.
  const std::string refused = "The login to " + alias + " as " + login +
                              " was refused: check the user name and password, and that the user may use "
                              "the system (the program's log says which)";
  // What a refused login got as far as is undone (the program database it
  // connected, a user without the right to use the system): the next call
  // of the client meets a session with no login, and may log in again.
  auto refuse = [this, reply, refused, alias, login] {
    FContext.MainForm.LoggedIn = false;
    FContext.Params.HostLoggedIn = false;
    TDataModuleSQL& dm = FContext.DataModule;
    const std::string setup = SetupFailureText(alias, login);
    const std::string message = setup.empty() ? refused : setup;
    if (!dm.Connected()) return reply(false, message, AutomationLoginFailedError);
    SessionWork().Submit(
        "Logging out", [&dm] { dm.DisconnectAll(); }, &FContext.MainForm,
        [reply, message](const std::string&) { reply(false, message, AutomationLoginFailedError); });
  };
  auto answer = [this, reply, refuse] {
    const bool result =
        FContext.DataModule.Connected() && (FContext.Params.HostLoggedIn || FContext.Params.NoHostConnect);
    if (!result) return refuse();
    reply(result, "", "");
  };
  if (dataModule.Connected()) {
    if (!dataModule.IsCurrentDataName(alias)) return reply(false, "", "");
    // A client joins the session the program holds, as the session's user:
    // never as another, whose rights it would believe it had.
    const std::string sessionUser = dataModule.LoginName;
    if (!login.empty() && !SameText(Trim(login), Trim(sessionUser)))
      return reply(false,
                   "The program is logged in to " + dataModule.DataName + " as " + sessionUser +
                       ": a client joins that session only as " + sessionUser + ", not as " + login +
                       ". Log in as " + sessionUser + ", or once the session has ended.",
                   AutomationLoginFailedError);
    return answer();
  }
  // A data name with no setup is told before the login is tried.
  if (!extended && alias.find('~') == std::string::npos)
    if (const std::string missing = MissingSetupText(alias); !missing.empty())
      return reply(false, missing + "\r\nCall Login with the name of a data name of the installation.",
                   AutomationUnknownDataNameError);
  try {
    if (extended) {
      FContext.Params.ConnectionString = connectionString;
      dataModule.SetDataName(alias);
    } else {
      SetAlias(alias);
    }
  } catch (const std::exception& e) {
    // A data name that names no INI file: the login finds none and says so.
    dataModule.Log("Data name refused", lmGeneral, llWarning, e.what());
  }
  dataModule.Log("vAlias", lmGeneral, llTrace, alias);
  FContext.MainForm.SetLogin(login);
  FContext.MainForm.SetPassword(password);
  if (SameText(login, "NOHOSTCONNECT")) FContext.Params.NoHostConnect = true;
  dataModule.Log("Login", lmGeneral, llTrace, login);
  FContext.MainForm.AutoLogin = true;
  FContext.MainForm.InitialiseInterfaces([answer, refuse](bool started) {
    if (!started) return refuse();
    answer();
  });
}

std::string TKsQuorinLib::SetupFailureText(const std::string& alias, const std::string& login) const {
  const TQuorinParams& params = FContext.Params;
  const struct {
    int Code;
    const char* Key;
    const std::string& Folder;
  } folders[] = {
      {lcSQLScriptFolderMissing, "SQLScriptPath", params.SQLScriptPath},
      {lcSQLHelpFolderMissing, "SQLHelpPath", params.SQLHelpPath},
      {lcOutputFolderMissing, "DefaultOutputPath", params.DefaultOutputPath},
      {lcParameterFolderMissing, "ParamPath", params.ParamPath},
  };
  const int code = FContext.MainForm.AutoLoginCode;
  const std::string& message = FContext.MainForm.AutoLoginMessage;
  for (const auto& entry : folders)
    if (entry.Code == code)
      return "The login to " + alias + " as " + login + " failed: " + message + " " + entry.Folder + " (" +
             entry.Key + " in [Paths] of the data name's INI file): make the folder, or set " + entry.Key +
             " to a folder that exists.";
  // A database that could not be opened (a server stopped, silent or
  // refusing) is no refused password: the answer says what the database did.
  if ((code == lcProgramDBLoginFailed || code == lcHostDBLoginFailed) && !DatabaseRefusedCredentials(message))
    return "The login to " + alias + " as " + login +
           " failed: " + (code == lcProgramDBLoginFailed ? "the program database" : "a host database") +
           " could not be opened, so the user name and password were not checked\r\n" + message;
  return {};
}

void TKsQuorinLib::Login(const std::string& alias, const std::string& login, const std::string& password,
                         const std::string&, TBoolReply reply) {
  DoLogin(alias, login, password, false, "", std::move(reply));
}

void TKsQuorinLib::LoginExt(const std::string& alias, const std::string& connectionString,
                            const std::string& login, const std::string& password, TBoolReply reply) {
  DoLogin(alias, login, password, true, connectionString, std::move(reply));
}

void TKsQuorinLib::RvnLogin(const std::string& alias, const std::string& key, TRvnLoginReply reply) {
  TDataModuleSQL& dataModule = FContext.DataModule;
  dataModule.Log("Rvn Login for alias", lmGeneral, llTrace, alias);
  dataModule.Log("checking key", lmGeneral, llTrace);
  if (!AutomationKeyMatches(key)) return reply(false, "Check key failed", 0, "");
  dataModule.Log("checking datamodule connection status", lmGeneral, llTrace);
  if (dataModule.Connected()) return reply(true, "", 0, "");
  try {
    SetAlias(alias);
  } catch (const std::exception& e) {
    dataModule.Log("Data name refused", lmGeneral, llWarning, e.what());
  }
  dataModule.Log(alias.find('~') == std::string::npos ? "Generic alias found" : "EMIS LV alias found",
                 lmGeneral, llTrace, alias);
  struct TResult {
    bool LoggedIn = false;
    std::string Message;
    int ErrorID = 0;
  };
  auto result = std::make_shared<TResult>();
  TQuorinParams& params = FContext.Params;
  SessionWork().Submit(
      "Logging in",
      [&params, &dataModule, result] {
        if (params.ReadPersistedLogin(result->Message))
          result->LoggedIn = dataModule.Login(params.GetHostSystemName(), params.LoginName,
                                              params.LoginPassword, result->Message, result->ErrorID);
      },
      &FContext.MainForm, AtJobEnd(&FContext.MainForm, [this, result, reply](const std::string& error) {
        if (!error.empty() || !result->LoggedIn) {
          return reply(false, error.empty() ? result->Message : error, result->ErrorID, "");
        }
        // The rest of the start-up as after any login: the user's rights (the
        // right to use the system first), the toolbar, the purge.
        FContext.MainForm.AutoLogin = false;
        FContext.MainForm.LoggedIn = true;
        FContext.MainForm.InitialiseInterfaces([this, result, reply](bool started) {
          if (!started)
            return reply(false, "You do not have access rights to this system", result->ErrorID, "");
          if (!FContext.DataModule.Connected() || !FContext.Params.HostLoggedIn)
            return reply(false, "Host is disconnected", result->ErrorID, "");
          reply(true, "", result->ErrorID, "");
        });
      }));
}

bool TKsQuorinLib::GetLoggedIn() {
  return FContext.DataModule.Connected();
}

void TKsQuorinLib::Logout(int clientsLeft) {
  FContext.DataModule.Log("QuorinLib.Logout, iRefCount", lmGeneral, llTrace, IntToStr(clientsLeft));
}

void TKsQuorinLib::ShowInterface() {
  FContext.MainForm.ShowInterface();
}

// --- Imports

void TKsQuorinLib::ImportRepository(const std::string& name, const std::string& key, TBoolReply reply) {
  if (!FContext.DataModule.Connected())
    throw EAutomationRefusal(AutomationNotLoggedInError,
                             "Log in before importing a repository: call Login first");
  if (CurrentUser(FContext.Params).CanImportRepositories() != 1)
    throw Exception("You do not have the right to import repositories");
  TMainForm& mainForm = FContext.MainForm;
  if (mainForm.isVisible()) {
    mainForm.raise();
    mainForm.activateWindow();
  }
  // Every query and pick list of the repository, through the import dialog
  // (not modal); what was left out is the installation's to see in the log
  // (the server's boxes are logged), the client hears whether the repository
  // was read.
  mainForm.ImportRepository(name, key, [reply](bool read, const std::string& message) {
    reply(read, read ? std::string() : message, "");
  });
}

bool TKsQuorinLib::ImportQuery(const std::string&, const std::string&) {
  return false;
}

bool TKsQuorinLib::ImportSQLHelp(const std::string&, const std::string&) {
  return false;
}

// --- Reports

int TKsQuorinLib::FindSQLID(const std::string& guid) {
  if (TVexaQueryList* list = SharedQueryList())
    if (TVexaQuery* query = list->FindByGUID(guid)) return query->SQLID;
  // Saved since the list was read.
  try {
    return SQLIDFromGUID(guid);
  } catch (const std::exception& e) {
    // A catalogue that cannot be read is no answer that the report is missing.
    throw Exception(std::string(CatalogueUnreadText) + "\r\n" + e.what());
  }
}

bool TKsQuorinLib::TakeRunLock(TVexaQuery& query) {
  TSQLLock& lock = query.GetLock();
  try {
    return lock.Lock(query.SQLID);
  } catch (const std::exception& e) {
    const bool rowRead = lock.ReadLock(query.SQLID);
    if (!rowRead && std::string(e.what()) != TSQLLock::UncommittedLockMessage) throw;
    const bool sameUser = rowRead && lock.UserID == CurrentUser(FContext.Params).UserID;
    const bool stale = sameUser && Now().Val - lock.LockDate.Val >= StaleLockHours / 24;
    if (!stale) {
      FContext.DataModule.Log("Run without the report's lock", lmGeneral, llInformation, e.what());
      lock.Clear();
      return false;
    }
    FContext.DataModule.Log("Breaking a lock left behind", lmGeneral, llInformation, e.what());
    lock.RemoveLock(query.SQLID);
    return lock.Lock(query.SQLID);
  }
}

void TKsQuorinLib::RunQuery(const std::string& guidText, const std::vector<std::string>& variables,
                            TBoolReply reply) {
  RequireLogin();
  const std::string guid = CheckedGUID(guidText);
  TMainForm& mainForm = FContext.MainForm;
  if (FActiveRuns == 0 && !FContext.StartedForAutomation) mainForm.EnableTrayIcon(true);
  ++FActiveRuns;
  const std::string hint = mainForm.GetTrayHint();
  mainForm.AnimateTrayIcon(true);
  // The window thread reads nothing from the databases: the job reads the
  // query list and then names itself after the report.
  auto result = std::make_shared<bool>(false);
  auto errorName = std::make_shared<std::string>();
  SessionWork().Submit(
      "Running a report",
      [this, guid, variables, result, errorName] {
        KeepingRefusal(*errorName, [&] {
          CheckDatabaseLinks(FContext.DataModule, FContext.Params);
          if (TVexaQueryList* list = SharedQueryList())
            if (TVexaQuery* query = list->FindByGUID(guid))
              SessionWork().NameRunningJob("Running " + query->GetSQLName());
          const int sqlID = FindSQLID(guid);
          if (sqlID == 0) RefuseUnknownReport(guid);
          const TErrorCapture errors;
          *result = RunReport(sqlID, variables);
          // A run that failed says why, as the program would have shown it;
          // one that was stopped answers false.
          if (!*result && !CancelRequested())
            throw Exception(errors.Text("The report with the GUID " + guid +
                                        " did not run to its end: the program's log says why"));
        });
      },
      &mainForm,
      // Whatever the run did: the tray as it was.
      [this, hint, result, errorName, reply](const std::string& error) {
        TMainForm& form = FContext.MainForm;
        form.AnimateTrayIcon(false);
        form.SetTrayHint(hint);
        if (--FActiveRuns == 0 && !FContext.StartedForAutomation) form.EnableTrayIcon(false);
        reply(*result, error, error.empty() ? std::string() : *errorName);
      });
}

bool TKsQuorinLib::RunReport(int sqlID, const std::vector<std::string>& variables) {
  auto query = std::make_unique<TVexaQuery>();
  // The run's temporary tables go with the query, also after a cancel.
  struct TDropAfter {
    std::unique_ptr<TVexaQuery>& Query;
    ~TDropAfter() {
      TCancelScope cleanUp(nullptr);
      Query.reset();
    }
  } dropAfter{query};
  query->SQLID = sqlID;
  // A catalogue that cannot be read raises, with the database's message.
  if (!FindQueryRow(*query) || !query->Load(true)) return false;
  const std::string name = query->GetSQLName();
  CheckReportCategoryAccess(query->CategoryID, name);
  CheckedRunVariables(*query, variables);

  // Another run of the report into the same output folder (a window's, a
  // command line's, another workstation's) would write over this one's
  // files, whoever holds the report's lock: the run waits for its turn,
  // named so in the session's work, and holds it until the report is saved.
  query->OnWaitForTurn = [name](TVexaQuery&, const std::string& holder) {
    SessionWork().NameRunningJob("Waiting to run " + name + " (" + holder + " runs it)");
  };
  TRunTurn turn;
  if (!query->TakeRunTurn(turn)) return false;
  query->OnWaitForTurn = nullptr;
  SessionWork().NameRunningJob("Running " + name);

  const bool ownLock = TakeRunLock(*query);
  const int statementCount = query->GetStatements().GetCount();
  TMainForm& mainForm = FContext.MainForm;
  // The tray shows the statement reached; the hint is set on the window's thread.
  auto showStep = OnWindowThread(&mainForm, [&mainForm, name, statementCount](int index) {
    if (!mainForm.TrayIconEnabled()) return;
    mainForm.SetTrayHint("Running " + name + " " + IntToStr(index + 1) + "/" + IntToStr(statementCount));
  });
  query->OnStatementChange = [showStep](TVexaQuery& sender) { showStep(sender.CurrentStatementIndex); };
  // Whatever the run does: the lock released.
  struct TRunEnd {
    TKsQuorinLib& Lib;
    TVexaQuery& Query;
    bool OwnLock;
    ~TRunEnd() {
      TCancelScope cleanUp(nullptr);
      Query.OnStatementChange = nullptr;
      if (!OwnLock) return;
      try {
        Query.GetLock().Unlock();
      } catch (const std::exception& e) {
        Lib.FContext.DataModule.Log("Unable to release the report's lock", lmGeneral, llError, e.what());
      }
    }
  } runEnd{*this, *query, ownLock};

  // Without the lock the run rewrites neither the report's file nor its
  // catalogue row: edits saved meanwhile by whoever holds it stay; only the
  // time of the run is stored.
  if (!ownLock) query->Registered = false;
  const bool result = query->Run(false);
  if (!result && CancelRequested()) return false;
  if (ownLock) {
    query->Save();
  } else {
    query->Registered = true;
    if (result) SaveQueryRunDate(*query);
  }
  return result;
}

void TKsQuorinLib::DeleteOrphanedQueries(TBoolReply reply) {
  RequireLogin();
  auto result = std::make_shared<bool>(false);
  auto errorName = std::make_shared<std::string>();
  TDataModuleSQL& dataModule = FContext.DataModule;
  TQuorinParams& params = FContext.Params;
  SessionWork().Submit(
      "Deleting orphaned queries",
      [&dataModule, &params, result, errorName] {
        CheckDatabaseLinks(dataModule, params);
        const TErrorCapture errors;
        // No person answers here: a purge that would take every report
        // (an empty mount point) is refused, and nothing goes.
        KeepingRefusal(*errorName, [&] {
          try {
            *result = dataModule.DeleteOrphanedQueries();
          } catch (const EEveryQueryMissing& e) {
            throw EAutomationRefusal(AutomationEveryReportOrphanedError, e.what());
          }
        });
        if (!errors.Empty()) throw Exception(errors.Text(""));
      },
      &FContext.MainForm, AtJobEnd(&FContext.MainForm, [result, errorName, reply](const std::string& error) {
        reply(*result, error, error.empty() ? std::string() : *errorName);
      }));
}

std::vector<std::string> TKsQuorinLib::GetOutputsForQuery(const std::string& guidText) {
  std::vector<std::string> paths;
  RequireLogin();
  const std::string guid = CheckedGUID(guidText);
  CheckDatabaseLinks(FContext.DataModule, FContext.Params);
  const int sqlID = FindSQLID(guid);
  if (sqlID == 0) RefuseUnknownReport(guid);
  const TErrorCapture errors;
  TVexaQuery query;
  query.SQLID = sqlID;
  if (!FindQueryRow(query) || !query.Load(true))
    throw Exception(
        errors.Text("The report with the GUID " + guid + " cannot be read: the program's log says why"));
  query.RefreshFromResultFile();
  const int count = static_cast<int>(query.GetOutputFileList().size());
  for (int i = 0; i < count; ++i)
    paths.push_back(query.FetchOutputFile(i));
  // A file that could not be fetched is no answer.
  if (!errors.Empty()) throw Exception(errors.Text(""));
  return paths;
}

bool TKsQuorinLib::GetSelectedQuery(std::string& selectedGUID, std::string& selectedName, bool& isPublished,
                                    int& sqlID) {
  if (!FContext.DataModule.Connected() || !ExplorerForm) return false;
  const TVexaQuery* selected = ExplorerForm->SelectedQuery();
  if (!selected) return false;
  selectedGUID = selected->GetGUIDText();
  selectedName = selected->GetSQLName();
  isPublished = selected->QueryPublished;
  sqlID = selected->SQLID;
  return true;
}

void TKsQuorinLib::EncryptSelectedPassword(int sqlID, std::string& encryptedPassword) {
  // The report is read again for its password, which leaves only encrypted.
  TVexaQuery query;
  query.SQLID = sqlID;
  if (query.Open()) {
    const std::string password = query.GetPassword();
    if (!password.empty()) FContext.DataModule.RSAEncrypt(password, encryptedPassword);
  }
}

std::string TKsQuorinLib::GetReportNameForGUID(const std::string& guid) {
  RequireLogin();
  const std::string checked = CheckedGUID(guid);
  if (TVexaQueryList* list = SharedQueryList())
    if (TVexaQuery* query = list->FindByGUID(checked)) return query->GetSQLName();
  TVexaQuery query;
  query.SQLID = FindSQLID(checked);
  if (query.SQLID == 0 || !FindQueryRow(query)) RefuseUnknownReport(checked);
  return query.GetSQLName();
}

void TKsQuorinLib::RunScript(const std::string& fileName, std::function<void()> finished) {
  RequireLogin();
  FContext.MainForm.RunScript(fileName, std::move(finished));
}

std::string TKsQuorinLib::GetQueryCategoryXML(const std::string& categoryName, std::string& errorMessage) {
  errorMessage.clear();
  try {
    if (!FContext.DataModule.Connected()) {
      errorMessage = "Log in before asking for a category";
      return "";
    }
    TVexaQueryCat category;
    category.LoadByName(categoryName);
    if (category.CategoryID == 0) {
      errorMessage = "Unable to find a category named " + categoryName;
      return "";
    }
    if (!CanAccessQueryCategory(category.CategoryID)) {
      errorMessage = "You do not have access to the category " + categoryName;
      return "";
    }
    return category.BuildXML();
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return "";
  }
}
