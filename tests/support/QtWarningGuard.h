#pragma once
// The warnings Qt gives when a window is broken fail the running test: two
// actions owning one key (the key then does nothing), a connection that
// could not be made (a signal, slot or object that is not there), a method
// invoked by a name that does not exist, a layout set twice, objects and
// timers touched from a thread other than their own, and the window
// contract's own check that one action owns a key. So does a dialog of the
// program that shows with push buttons but no default one (Enter would press
// none, or whichever button the focus chain gives). The gui and dbus test
// programs are linked with the guard (target qtwarningguard), which installs
// its message handler before main and its dialog check when the application
// object is made; every message is still printed.

#include <QString>
#include <string>

class QDialog;

// True when the message is one of the warnings of a broken window.
bool IsBrokenWindowWarning(const QString& message);
// Empty when the dialog, as it shows, has a default button or no push button
// at all (and for the dialogs of Qt's own kinds: message boxes, file,
// input, progress dialogs), else the fault.
std::string DialogDefaultButtonFault(const QDialog& dialog);
