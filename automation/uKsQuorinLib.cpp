#include "automation/uKsQuorinLib.h"

#include <memory>

#include "engine/uQueryCats.h"
#include "engine/uQueryEnums.h"
#include "engine/uQueryParams.h"
#include "engine/uSQLLock.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksGUID.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "platform/crypto/ksCryptoUtils.h"
#include "shell/uMAIN.h"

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

} // namespace

std::string CheckedGUID(const std::string& text) {
  if (!IsGUIDString(text))
    throw Exception("'" + text + "' is not a GUID of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  return UpperCase(text);
}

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
    std::string problem = parameter->CheckPortableValue(parts[2], 1);
    if (problem.empty() && HasSecondValueParamType(parameter->GetParamType()))
      problem = parameter->CheckPortableValue(parts[3], 2);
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

TKsQuorinLib::TKsQuorinLib(const TAutomationContext& context) : FContext(context) {}

// --- Logins

void TKsQuorinLib::SetAlias(const std::string& alias) {
  if (alias.find('~') == std::string::npos) {
    FContext.DataModule.SetDataName(alias);
  } else {
    FContext.DataModule.SetDataName("EMIS");
    FContext.Params.ConnectionString = alias;
  }
}

void TKsQuorinLib::LoginFailed() {
  // Only a process started for automation ends: the user's own program
  // stays whatever a client tried.
  if (FContext.StartedForAutomation) FTerminateRequested = true;
}

bool TKsQuorinLib::DoLogin(const std::string& alias, const std::string& login, const std::string& password,
                           bool extended, const std::string& connectionString) {
  TDataModuleSQL& dataModule = FContext.DataModule;
  dataModule.Log("About to check login", lmGeneral, llTrace, login);
  if (dataModule.Connected()) {
    if (!dataModule.IsCurrentDataName(alias)) return false;
  } else {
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
    if (!FContext.MainForm.InitialiseInterfaces()) {
      LoginFailed();
      return false;
    }
  }
  const bool result =
      dataModule.Connected() && (FContext.Params.HostLoggedIn || FContext.Params.NoHostConnect);
  if (!result) LoginFailed();
  return result;
}

bool TKsQuorinLib::Login(const std::string& alias, const std::string& login, const std::string& password,
                         const std::string&) {
  return DoLogin(alias, login, password, false, "");
}

bool TKsQuorinLib::LoginExt(const std::string& alias, const std::string& connectionString,
                            const std::string& login, const std::string& password) {
  return DoLogin(alias, login, password, true, connectionString);
}

bool TKsQuorinLib::RvnLogin(const std::string& alias, const std::string& key, std::string& message,
                            int& errorID) {
  TDataModuleSQL& dataModule = FContext.DataModule;
  message.clear();
  dataModule.Log("Rvn Login for alias", lmGeneral, llTrace, alias);
  dataModule.Log("checking key", lmGeneral, llTrace);
  if (!AutomationKeyMatches(key)) {
    message = "Check key failed";
    return false;
  }
  dataModule.Log("checking datamodule connection status", lmGeneral, llTrace);
  if (dataModule.Connected()) return true;
  try {
    SetAlias(alias);
  } catch (const std::exception& e) {
    dataModule.Log("Data name refused", lmGeneral, llWarning, e.what());
  }
  dataModule.Log(alias.find('~') == std::string::npos ? "Generic alias found" : "EMIS LV alias found",
                 lmGeneral, llTrace, alias);
  bool loggedIn = false;
  std::string loginMessage;
  if (FContext.Params.ReadPersistedLogin(loginMessage)) {
    loggedIn = dataModule.Login(FContext.Params.GetHostSystemName(), FContext.Params.LoginName,
                                FContext.Params.LoginPassword, loginMessage, errorID);
  }
  if (!loggedIn) {
    message = loginMessage;
    LoginFailed();
    return false;
  }
  // The rest of the start-up as after any login: the user's rights (the
  // right to use the system first), the toolbar, the purge.
  FContext.MainForm.AutoLogin = false;
  FContext.MainForm.LoggedIn = true;
  if (!FContext.MainForm.InitialiseInterfaces()) {
    message = "You do not have access rights to this system";
    LoginFailed();
    return false;
  }
  if (!dataModule.Connected() || !FContext.Params.HostLoggedIn) {
    message = "Host is disconnected";
    LoginFailed();
    return false;
  }
  return true;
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

bool TKsQuorinLib::ImportRepository(const std::string& name, const std::string& key) {
  if (!FContext.DataModule.Connected()) throw Exception("Log in before importing a repository");
  if (CurrentUser(FContext.Params).CanImportRepositories() != 1)
    throw Exception("You do not have the right to import repositories");
  std::string message;
  if (!FContext.MainForm.ImportRepository(name, key, message)) throw Exception(message);
  // What was left out is the installation's to see in the log; the client
  // hears that the repository was read.
  if (!message.empty())
    FContext.DataModule.Log("Repository items not imported", lmGeneral, llWarning, message);
  return true;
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
  return SQLIDFromGUID(guid);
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

bool TKsQuorinLib::RunQuery(const std::string& guidText, const std::vector<std::string>& variables) {
  TDataModuleSQL& dataModule = FContext.DataModule;
  if (!dataModule.Connected()) return false;
  const std::string guid = CheckedGUID(guidText);
  const int sqlID = FindSQLID(guid);
  if (sqlID == 0) return false;
  auto query = std::make_unique<TVexaQuery>();
  query->SQLID = sqlID;
  if (!query->Open()) return false;
  const std::string name = query->GetSQLName();
  CheckReportCategoryAccess(query->CategoryID, name);
  CheckedRunVariables(*query, variables);

  TMainForm& mainForm = FContext.MainForm;
  const bool ownLock = TakeRunLock(*query);
  const int statementCount = query->GetStatements().GetCount();
  query->OnStatementChange = [&mainForm, name, statementCount](TVexaQuery& sender) {
    if (!mainForm.TrayIconEnabled()) return;
    mainForm.SetTrayHint("Running " + name + " " + IntToStr(sender.CurrentStatementIndex + 1) + "/" +
                         IntToStr(statementCount));
    ProcessMessages();
  };
  if (FActiveRuns == 0 && !FContext.StartedForAutomation) mainForm.EnableTrayIcon(true);
  ++FActiveRuns;
  const std::string hint = mainForm.GetTrayHint();
  // Whatever the run does: the tray as it was, the lock released.
  struct TRunEnd {
    TKsQuorinLib& Lib;
    TVexaQuery& Query;
    bool OwnLock;
    std::string Hint;
    ~TRunEnd() {
      TMainForm& form = Lib.FContext.MainForm;
      form.AnimateTrayIcon(false);
      form.SetTrayHint(Hint);
      Query.OnStatementChange = nullptr;
      if (OwnLock) {
        try {
          Query.GetLock().Unlock();
        } catch (const std::exception& e) {
          Lib.FContext.DataModule.Log("Unable to release the report's lock", lmGeneral, llError, e.what());
        }
      }
      if (--Lib.FActiveRuns == 0 && !Lib.FContext.StartedForAutomation) form.EnableTrayIcon(false);
    }
  } runEnd{*this, *query, ownLock, hint};

  mainForm.AnimateTrayIcon(true);
  // Without the lock the run rewrites neither the report's file nor its
  // catalogue row: edits saved meanwhile by whoever holds it stay; only the
  // time of the run is stored.
  if (!ownLock) query->Registered = false;
  const bool result = query->Run(false);
  if (ownLock) {
    query->Save();
  } else {
    query->Registered = true;
    if (result) SaveQueryRunDate(*query);
  }
  return result;
}

bool TKsQuorinLib::DeleteOrphanedQueries() {
  if (!FContext.DataModule.Connected()) return false;
  return FContext.DataModule.DeleteOrphanedQueries();
}

std::vector<std::string> TKsQuorinLib::GetOutputsForQuery(const std::string& guidText) {
  std::vector<std::string> paths;
  if (!FContext.DataModule.Connected()) return paths;
  const int sqlID = FindSQLID(CheckedGUID(guidText));
  if (sqlID == 0) return paths;
  TVexaQuery query;
  query.SQLID = sqlID;
  if (!query.Open()) return paths;
  query.RefreshFromResultFile();
  const int count = static_cast<int>(query.GetOutputFileList().size());
  for (int i = 0; i < count; ++i)
    paths.push_back(query.FetchOutputFile(i));
  return paths;
}

bool TKsQuorinLib::GetSelectedQuery(std::string&, std::string&, bool&, std::string&) {
  return false;
}

std::string TKsQuorinLib::GetReportNameForGUID(const std::string& guid) {
  if (!FContext.DataModule.Connected() || !IsGUIDString(guid)) return "";
  if (TVexaQueryList* list = SharedQueryList())
    if (TVexaQuery* query = list->FindByGUID(guid)) return query->GetSQLName();
  TVexaQuery query;
  query.SQLID = SQLIDFromGUID(UpperCase(guid));
  if (query.SQLID == 0 || !query.ReadFromDB()) return "";
  return query.GetSQLName();
}

void TKsQuorinLib::RunScript(const std::string&) {
  if (!FContext.DataModule.Connected()) return;
  throw Exception("Running a script is not part of this program yet: the script runner window is "
                  "still to come");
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
