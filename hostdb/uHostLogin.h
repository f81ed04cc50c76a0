#pragma once
// The session's calls on the host interface object: logging the user in and
// taking over who that is with the user's rights, the check against the
// program's own pass keys, the list of the host's active users and a few
// look-ups. They work on the session object and keep the current user and
// the user list in its slots.
//
// The built-in administrator: while internal passwords are on, the login name
// of installation setting AdministratorLogin stands for the program's own
// administrator account (user id -1, every right), whom the host is not
// asked about. Without the setting there is no such account.

#include <string>

#include "hostdb/uSQLUsers.h"

class TQuorinParams;

// Installation setting holding the built-in administrator's login name.
inline constexpr const char* AdministratorLoginSetting = "AdministratorLogin";

// The session's logged-in user and the host's user list, made on first use.
TSQLUser& CurrentUser(TQuorinParams& params);
TSQLUserList& UserList(TQuorinParams& params);

// The built-in administrator's login name; empty when the installation has none.
std::string BuiltInAdministratorName();
// True when internal passwords are on and the login names the built-in
// administrator (ignoring case).
bool IsBuiltInAdministrator(const TQuorinParams& params, const std::string& loginName);

// Logs the session's user in through the host interface object and makes
// the current user; on failure message says why (no code is set), and when
// the host refused the credentials the session's HostLoginRefusal says so in
// words for the user. A session without host connection gets the
// non-connected user, an administrator.
bool Login(TQuorinParams& params, std::string& message);
// Login with these credentials, then, with internal passwords on, the check
// of the password against the user's pass key ("Incorrect password", 17).
// A refused password leaves no user logged in.
bool CheckLoginAndPassword(TQuorinParams& params, const std::string& login, const std::string& password,
                           std::string& message, int& code);
// A session without host connection makes its user an administrator, so it is
// granted only when the credentials typed were checked: by the program
// database server (credentialsCheckedByServer) or by the built-in
// administrator's pass key. Installation setting
// AllowUncheckedMaintenanceSessions ("1") lets unchecked sessions in. A
// refusal sets message and code 17 and leaves no user logged in.
bool CheckMaintenanceSession(TQuorinParams& params, bool credentialsCheckedByServer, std::string& message,
                             int& code);
// Installation setting that lets sessions without host connection in unchecked.
inline constexpr const char* AllowUncheckedMaintenanceSetting = "AllowUncheckedMaintenanceSessions";

// Adds the host's active users (and the built-in administrator first when
// that is the session's login) and sorts the list; only when the host
// interface object exists. A failure is reported (20); users added stay.
void FillUserList(TQuorinParams& params, TSQLUserList& list);
// The user list, filled the first time.
TSQLUserList& GetUserList(TQuorinParams& params);

// Look-ups; each gives its default without a host interface object.
std::string GetHostIDString(TQuorinParams& params);
std::string GetUserNameFromID(TQuorinParams& params, int userID);
std::string GetTermCodeFieldName(TQuorinParams& params);
bool HostSupportsHitLists(TQuorinParams& params);

// Lets the session's system values ask the host for the organisation's name.
void InstallHostLoginServices(TQuorinParams& params);
