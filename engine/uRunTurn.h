#pragma once
// Runs of one report into one output folder take their turn: the report's
// result file ({GUID}.kqd), workbook and output files have one name in the
// folder, and two runs at once would write over each other's. The turn is an
// exclusive lock (flock) on the file ".{GUID}.run" of the output folder, held
// for the run, so it works between processes and between the workstations
// that share the folder; the system drops it with its holder, also with one
// that was killed. The file holds who runs, for the run that waits; the run
// removes it as it ends (one that was killed leaves it, for the next run to
// take).
//
// Within one process a turn taken again (a run inside a run that holds the
// turn for its clean-up as well) is the same turn: it is held until the last
// taker has released it.

#include <functional>
#include <string>

class TRunTurn {
public:
  // Told once, when the run has to wait: who holds the turn ("another run"
  // when that cannot be read).
  using TWaitNotice = std::function<void(const std::string& holder)>;
  // Asked about every tenth of a second while the run waits: true stops the
  // wait.
  using TStopRequest = std::function<bool()>;

  TRunTurn() = default;
  ~TRunTurn() { Release(); }
  TRunTurn(const TRunTurn&) = delete;
  TRunTurn& operator=(const TRunTurn&) = delete;

  // Takes the turn of the report with that GUID in the folder, waiting while
  // another run holds it; holder says who this run is. False when stopped
  // while waiting. A folder that does not exist or takes no lock has no
  // turns: the run goes ahead (the log says why), and its outputs fail or
  // succeed as they would.
  bool Take(const std::string& folder, const std::string& guid, const std::string& holder,
            const TWaitNotice& notice, const TStopRequest& stop);
  void Release();
  bool Held() const { return !FPath.empty(); }

  // Milliseconds between two looks at a turn that is held.
  static constexpr int PollMs = 100;

private:
  std::string FPath;
};

// Who this process runs as, for the holder text of a turn: the user, the
// computer, the process and the time.
std::string RunTurnHolder(const std::string& user);
// What a run that waits for its turn tells its user: whose run of the report
// it waits for.
std::string RunTurnWaitText(const std::string& report, const std::string& holder);
