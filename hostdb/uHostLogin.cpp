/*
 * Login fills the session's current user, either with a fixed non-connected administrator or from
 * what the host interface object reports, and then sets the logged-in flag and the metadata guard
 * from the outcome. CheckLoginAndPassword runs Login and adds the test of the internal password.
 * CheckMaintenanceSession does not log in itself: it judges the login name and password that are
 * already in the session. Both refuse through LogOutCurrentUser, so that rights, flag and guard
 * fall back together. The user list and the look-ups ask the host on their own and turn its
 * exceptions into reports or default answers.
 */
#include "hostdb/uHostLogin.h"

#include "foundation/ksErrorCodes.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uRvnLocalDataService.h"
#include "hostdb/uSQLDM.h"
#include "platform/hostif/uHostSystemInterface.h"

namespace {

const char* const CRLF = "\r\n";

// Sets no permissions; Login clears those itself. The id -1 has to stay the one that
// CheckMaintenanceSession passes to CheckPassword.
void MakeBuiltInAdministrator(TSQLUser& user) {
  user.Clear();
  user.SetUser(-1, "The", "Quorin", "Administrator", LowerCase(BuiltInAdministratorName()));
  user.UserFunction = "Administrator";
  user.IsAdministrator = true;
}

// The host interface object; raises when the session has none.
THostSystemInterface& RequireHost(TQuorinParams& params) {
  THostSystemInterface* host = GetHostInterface(params);
  // Within Login this ends in the outer catch, so the caller sees false and a message, not an
  // exception.
  if (!host) throw Exception("No host interface object");
  return *host;
}

// The hosts, and the databases of the remote data service served in this
// process, refuse changes of their schema other than the program's own.
void GuardHostMetadata(TQuorinParams& params, bool guarded) {
  // The setting reaches the hosts that are in the list now; one added afterwards has its own
  // starting state until this runs again.
  THostDatabaseList& hosts = HostDBList(params);
  for (int i = 0; i < hosts.GetCount(); ++i)
    hosts.GetItem(i).SetMetadataGuarded(guarded);
  SetLocalServiceMetadataGuarded(guarded);
}

// No one is logged in: the user of a refused login keeps no rights.
void LogOutCurrentUser(TQuorinParams& params) {
  // The user object stays in its slot and is only emptied, so references to it remain valid.
  TSQLUser& user = CurrentUser(params);
  user.Clear();
  user.Login.clear();
  user.UserFunction.clear();
  user.Permissions->Clear();
  params.HostLoggedIn = false;
  GuardHostMetadata(params, true);
}

// The host's refusal in words for the user.
std::string RefusalText(THostLoginRefusal refusal, const std::string& loginName) {
  // With no default case, a value added to the enum gets the general text after the switch.
  switch (refusal) {
  case THostLoginRefusal::WrongCredentials:
    return "The user name or the password is not correct. Check both and try again.";
  case THostLoginRefusal::InactiveUser:
    return "The user " + loginName +
           " is not active on the host system. Ask your system administrator to make the account active "
           "again.";
  case THostLoginRefusal::Unknown:
    break;
  }
  return "The host system did not accept the login. Check the user name and the password.";
}

} // namespace

TSQLUser& CurrentUser(TQuorinParams& params) {
  return params.Slots.Ensure<TSQLUser>();
}

TSQLUserList& UserList(TQuorinParams& params) {
  return params.Slots.Ensure<TSQLUserList>();
}

// A setting of blanks only comes out empty, which IsBuiltInAdministrator takes as no such account.
std::string BuiltInAdministratorName() {
  return Trim(InstallSetting(AdministratorLoginSetting));
}

bool IsBuiltInAdministrator(const TQuorinParams& params, const std::string& loginName) {
  if (!params.UseInternalPasswords) return false;
  const std::string name = BuiltInAdministratorName();
  // Without the test for an empty name, an empty login would match on an installation that has no
  // built-in administrator.
  return !name.empty() && SameText(loginName, name);
}

bool Login(TQuorinParams& params, std::string& message) {
  TSQLUser& user = CurrentUser(params);
  bool result = false;
  // Cleared first, so that the words of an earlier refusal do not outlast a login that succeeds or
  // fails for another reason.
  params.HostLoginRefusal.clear();
  try {
    if (params.NoHostConnect) {
      user.Clear();
      user.SetUser(0, "A", "Non-connected", "User", "");
      user.UserFunction.clear();
      user.IsAdministrator = true;
      std::string errorText;
      // The rights are loaded under id 0, and a failed load fails the login although no host is
      // involved.
      result = user.Permissions->LoadForUser(0, errorText);
      if (!result) message = errorText;
      // No host can be asked for its version, so the default from SetDefaults is put back over one
      // that an earlier login may have stored.
      HostDB(params).Version = "1.0";
    } else {
      THostSystemInterface& host = RequireHost(params);
      TDataModuleSQL& dataModule = RequiredDataModuleSQL();
      // A try of its own: the outer catch would turn a logging failure into a failed login.
      try {
        host.InitLogging(dataModule.GetErrorLogFileName(), dataModule.GetLogFileName(),
                         dataModule.GetSQLLogFileName(), 1000000, dataModule.GetCustomerID());
      } catch (const std::exception&) {
        // The host's own logging is optional.
      }
      host.SetInifileName(params.GetHostINIPath());

      bool loggedIn = false;
      // A '~' anywhere in the connection string selects the second form, in which the host gets
      // that string instead of DataName.
      if (params.ConnectionString.find('~') == std::string::npos) {
        loggedIn = host.Login(params.DataName, params.LoginName, params.LoginPassword);
      } else {
        // An EMIS alias: the host takes the program's own credentials.
        if (params.LoginName.empty()) params.LoginName = params.IBLogin;
        if (params.LoginPassword.empty()) params.LoginPassword = params.IBPassword;
        loggedIn = host.Login(params.ConnectionString, params.IBLogin, params.IBPassword);
      }

      if (loggedIn) {
        // The host has accepted the login by now, for the built-in administrator too; what that
        // account skips is asking the host who the user is.
        if (!IsBuiltInAdministrator(params, params.LoginName)) {
          const THostLoggedUser logged = host.LoggedUser();
          user.Clear();
          user.SetUser(logged.UserID, logged.Title, logged.ForeNames, logged.Surname, "");
          user.UserFunction.clear();
          user.IsAdministrator = logged.IsAdministrator;
          std::string errorText;
          // The host has already let the user in, yet a failed load of the rights still makes the
          // whole login fail.
          result = user.Permissions->LoadForUser(logged.UserID, errorText);
          if (!result) message = errorText;
        } else {
          MakeBuiltInAdministrator(user);
          user.Permissions->Clear();
          result = true;
        }
        // An exception from either of these calls still fails the login, because the outer catch
        // resets result.
        HostDB(params).Version = host.DBVersion();
        params.OrgCode = host.Organisation().NationalCode;
      } else {
        message = "Host IF login failed";
        params.HostLoginRefusal = RefusalText(host.LoginRefusal(), params.LoginName);
        result = false;
      }
    }
  } catch (const std::exception& e) {
    KestrinLog().Log("Unable to attach to Host Interface", lmOutsideComponent, llError, e.what());
    message = std::string("Unable to attach to Host Interface") + CRLF + e.what();
    result = false;
  }
  // Reached on success, refusal and exception alike, so the flag and the guard agree with the
  // value returned.
  params.HostLoggedIn = result;
  // The engine holds a user without the right to alter metadata to the
  // session's own tables, whatever the text of a statement.
  GuardHostMetadata(params, !result || user.CanAlterMetadata() != 1);
  return result;
}

bool CheckLoginAndPassword(TQuorinParams& params, const std::string& login, const std::string& password,
                           std::string& message, int& code) {
  params.LoginName = login;
  params.LoginPassword = password;
  // When Login fails, code keeps the value the caller gave it; only the wrong internal password
  // below sets it.
  if (!Login(params, message)) return false;
  if (params.NoHostConnect || !params.UseInternalPasswords) return true;
  // The pass key is looked up by the id Login has just stored: the host's own id, or -1 for the
  // built-in administrator.
  if (TPermissions::CheckPassword(CurrentUser(params).UserID, password)) return true;
  LogOutCurrentUser(params);
  message = "Incorrect password";
  code = lcIncorrectPassword;
  return false;
}

bool CheckMaintenanceSession(TQuorinParams& params, bool credentialsCheckedByServer, std::string& message,
                             int& code) {
  if (credentialsCheckedByServer) return true;
  // An empty password is turned down before CheckPassword is asked, so the outcome does not depend
  // on its answer for an empty one.
  if (IsBuiltInAdministrator(params, params.LoginName) && !params.LoginPassword.empty() &&
      TPermissions::CheckPassword(-1, params.LoginPassword))
    return true;
  // " TRUE " and "1" let the session in; another text, such as "yes", leads to the refusal.
  const std::string allowed = Trim(InstallSetting(AllowUncheckedMaintenanceSetting));
  if (allowed == "1" || SameText(allowed, "true")) {
    KestrinLog().Log("Session without host connection let in unchecked by the installation's setting",
                     lmGeneral, llWarning, params.LoginName);
    return true;
  }
  LogOutCurrentUser(params);
  message = "A session without host connection needs a login that the Quorin database server or the "
            "administrator's Quorin password has checked";
  code = lcIncorrectPassword;
  return false;
}

void FillUserList(TQuorinParams& params, TSQLUserList& list) {
  THostSystemInterface* host = GetHostInterface(params);
  if (!host) return;
  try {
    if (IsBuiltInAdministrator(params, params.LoginName)) MakeBuiltInAdministrator(list.AddNew());
    for (const THostActiveUser& active : host->ActiveUsers()) {
      TSQLUser& user = list.AddNew();
      user.SetUser(active.UserID, active.Title, active.Forenames, active.Surname, "");
      user.UserFunction = active.UserFunction;
    }
    list.Sort();
    // Set last, so a fill that broke off is not taken as complete.
    list.Loaded = true;
  } catch (const std::exception& e) {
    HostReportError(std::string("Unable to populate user list") + CRLF + e.what(), ecHostUserLookup);
  }
}

TSQLUserList& GetUserList(TQuorinParams& params) {
  TSQLUserList& list = UserList(params);
  // Without a host interface object the list stays unloaded, and a later call can still fill it.
  if (!list.Loaded) FillUserList(params, list);
  return list;
}

std::string GetHostIDString(TQuorinParams& params) {
  THostSystemInterface* host = GetHostInterface(params);
  if (!host) return {};
  try {
    return Trim(host->LicenseString());
  } catch (const std::exception& e) {
    // The log gets the exception's text, the report only the general message.
    KestrinLog().Log("Unable to get ID String", ecHostUserLookup, llWarning, e.what());
    HostReportError("Unable to get ID String", ecHostUserLookup);
    return {};
  }
}

std::string GetUserNameFromID(TQuorinParams& params, int userID) {
  THostSystemInterface* host = GetHostInterface(params);
  if (!host) return {};
  try {
    return host->UserNameFromID(Variant(userID));
  } catch (const std::exception& e) {
    KestrinLog().Log("Unable to get User Name", ecHostUserLookup, llWarning, e.what());
    HostReportError("Unable to get User Name", ecHostUserLookup);
    return {};
  }
}

std::string GetTermCodeFieldName(TQuorinParams& params) {
  THostSystemInterface* host = GetHostInterface(params);
  if (!host) return "Unknown";
  try {
    return host->TermCodeFieldName();
  } catch (const std::exception&) {
    // Neither logged nor reported: a failed call gives the same answer as a missing host.
    return "Unknown";
  }
}

bool HostSupportsHitLists(TQuorinParams& params) {
  THostSystemInterface* host = GetHostInterface(params);
  if (!host) return false;
  try {
    return host->SupportsHitLists();
  } catch (const std::exception&) {
    return false;
  }
}

void InstallHostLoginServices(TQuorinParams& params) {
  // Works on the session passed at the call and captures nothing, so it holds no reference to
  // params.
  params.Services.GetHostIDString = [](TQuorinParams& session) { return GetHostIDString(session); };
}
