#pragma once
// The warnings Qt gives when a window is broken fail the running test: two
// actions owning one key (the key then does nothing), a connection that
// could not be made (a signal, slot or object that is not there), a method
// invoked by a name that does not exist, a layout set twice, objects and
// timers touched from a thread other than their own, and the window
// contract's own check that one action owns a key. The gui and dbus test
// programs are linked with the guard (target qtwarningguard), which installs
// its message handler before main; every message is still printed.

#include <QString>

// True when the message is one of the warnings of a broken window.
bool IsBrokenWindowWarning(const QString& message);
