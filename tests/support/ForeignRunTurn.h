#pragma once
// Another process holding a report's run turn in an output folder: `flock`
// on the turn file, in a session of its own, until the test ends it (or the
// object goes).

#include <csignal>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>

#include "tests/support/ChildProcess.h"

class TForeignRunTurn {
public:
  // Holds ".{GUID}.run" of folder; Started() says whether the process runs.
  TForeignRunTurn(const std::string& folder, const std::string& guid) : File(folder + "/." + guid + ".run") {
    TChildCommand holder;
    holder.Program = "setsid";
    holder.Arguments = {"flock", File, "sleep", "300"};
    holder.StdOut = holder.StdErr = "/dev/null";
    FPid = StartChild(holder);
  }
  ~TForeignRunTurn() { End(); }
  TForeignRunTurn(const TForeignRunTurn&) = delete;
  TForeignRunTurn& operator=(const TForeignRunTurn&) = delete;

  bool Started() const { return FPid > 0; }
  // Ends the holder and the command it holds the lock for.
  void End() {
    if (FPid <= 0) return;
    kill(-FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

  const std::string File;

private:
  pid_t FPid = -1;
};
