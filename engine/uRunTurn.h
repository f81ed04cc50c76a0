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
// The folder is shared by several users: the file takes the folder's mode,
// so every user who may write the folder may write it, and the turn is an
// exclusive lock on it open for writing (NFS takes no other). A file this run
// may only read (another user's) is looked at with a shared lock: waited for
// while held, else replaced by one of this run's; where the folder does not
// let it be replaced, the run goes ahead without its turn and says why. The
// file is opened without following a link and without waiting, and used
// only when it is a regular file: the run never writes through a link or
// into a FIFO planted in its place. The holder note is best effort: written
// only into a file this run may write and that has no other name.
//
// Within one process a turn taken again (a run inside a run that holds the
// turn for its clean-up as well) is the same turn: it is held until the last
// taker has released it.

#include <functional>
#include <string>
#include <vector>

class TRunTurn {
public:
  // Told once, when the run has to wait: who holds the turn ("another run"
  // when that cannot be read).
  using TWaitNotice = std::function<void(const std::string& holder)>;
  // Asked about every tenth of a second while the run waits: true stops the
  // wait.
  using TStopRequest = std::function<bool()>;
  // Told when the run goes ahead without its turn: what its user is told,
  // naming the turn's file and why it cannot be used.
  using TNoTurnNotice = std::function<void(const std::string& text)>;

  TRunTurn() = default;
  ~TRunTurn() { Release(); }
  TRunTurn(const TRunTurn&) = delete;
  TRunTurn& operator=(const TRunTurn&) = delete;

  // Takes the turn of the report with that GUID in the folder, waiting while
  // another run holds it; holder says who this run is. False when stopped
  // while waiting. A folder that does not exist has no turns: the run goes
  // ahead, and its outputs fail or succeed as they would. A turn's file that
  // is no regular file, cannot be opened or takes no lock is left as it is:
  // the run goes ahead, the log says why and noTurn is told.
  bool Take(const std::string& folder, const std::string& guid, const std::string& holder,
            const TWaitNotice& notice, const TStopRequest& stop, const TNoTurnNotice& noTurn = nullptr);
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
// What a run that goes ahead without its turn tells its user; problem names
// the turn's file and why it cannot be used.
std::string RunWithoutTurnText(const std::string& problem);
// What a run that waits for its turn tells its user: whose run of the report
// it waits for.
std::string RunTurnWaitText(const std::string& report, const std::string& holder);
// What a run is told before it starts when a file it writes (paths) belongs
// to another user in a sticky folder, where only a file's owner (or the
// folder's) may replace it: the run could do all its work and then fail to
// write it. Empty when every file may be written.
std::string StickyOutputRefusal(const std::vector<std::string>& paths);
