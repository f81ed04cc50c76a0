#pragma once
// A database call that blocks runs on a worker thread while the
// user-interface thread waits in a local event loop: windows repaint, and a
// Stop button can cancel the call through the driver. One call runs at a
// time; windows disable their commands while one runs, so nothing re-enters.

#include <functional>

class TBlockingCall {
public:
  // Runs work on a worker thread and returns when it ends, rethrowing its
  // exception. cancel, when given, is what Cancel calls while the work runs
  // (a driver's cancel, safe from another thread). Without an application
  // object the work runs at once on this thread. Raises when a call runs.
  static void Run(const std::function<void()>& work, std::function<void()> cancel = nullptr);
  static bool Running();
  // True while the running call has a cancel.
  static bool CanCancel();
  // Cancels the running call, when it can be cancelled.
  static void Cancel();
};

// The message pump of the engine's long work: pending events of the
// user-interface thread are handled; on any other thread it does nothing.
void InstallShellMessagePump();
