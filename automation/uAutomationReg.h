#pragma once
// The automation server's names on the session bus and its registration:
// /REGSERVER writes the bus's activation file for the service (so that a
// call to the name starts the program with /AUTOMATION) and the interface
// description into the user's data folder; /UNREGSERVER removes both.
//
//   $XDG_DATA_HOME/dbus-1/services/org.kestrin.Quorin.service
//   $XDG_DATA_HOME/dbus-1/interfaces/org.kestrin.Quorin.KsQuorinLib.xml
//
// ($XDG_DATA_HOME defaults to ~/.local/share.)

#include <string>

inline constexpr const char* AutomationServiceName = "org.kestrin.Quorin";
inline constexpr const char* AutomationObjectPath = "/KsQuorinLib";
inline constexpr const char* AutomationInterfaceName = "org.kestrin.Quorin.KsQuorinLib";
// The error a failed call answers with; its message says what failed.
inline constexpr const char* AutomationErrorName = "org.kestrin.Quorin.Error";
// The errors of calls the interface refuses, each with a message that says
// what to do: a member that needs a login called before one, a GUID that
// names no saved report, a data name with no setup, a login refused, an
// orphan purge that would delete every report.
inline constexpr const char* AutomationNotLoggedInError = "org.kestrin.Quorin.KsQuorinLib.Error.NotLoggedIn";
inline constexpr const char* AutomationUnknownReportError =
    "org.kestrin.Quorin.KsQuorinLib.Error.UnknownReport";
inline constexpr const char* AutomationUnknownDataNameError =
    "org.kestrin.Quorin.KsQuorinLib.Error.UnknownDataName";
inline constexpr const char* AutomationLoginFailedError = "org.kestrin.Quorin.KsQuorinLib.Error.LoginFailed";
// An orphan purge that would delete every report of the catalogue: their
// query folder holds none of their files (a share that is not mounted).
inline constexpr const char* AutomationEveryReportOrphanedError =
    "org.kestrin.Quorin.KsQuorinLib.Error.EveryReportOrphaned";

// The user's data folder of the session bus ($XDG_DATA_HOME/dbus-1), without
// a trailing "/".
std::string AutomationDataFolder();
std::string ServiceFilePath();
std::string InterfaceFilePath();

// The activation file's text for the program at programPath.
std::string ServiceFileText(const std::string& programPath);
// The interface element of the description (what introspection answers).
std::string InterfaceElementText();
// The whole interface description.
std::string InterfaceDescriptionText();

// Writes both files (folders made as needed, each file replaced only when
// complete). 0 with a message naming the activation file, or 1 with the reason.
int RegisterAutomationServer(const std::string& programPath, std::string& message);
// Removes both files; files already missing are no failure. 0 or 1 as above.
int UnregisterAutomationServer(std::string& message);
