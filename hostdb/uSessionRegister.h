#pragma once
// The register of running sessions in the program database (KSSESSIONS), so
// that a login can tell which sessions no longer run and purge what they left
// behind (their temporary tables, FOR SESSION populations and query locks) while several
// processes share one program database.
//
// A session inserts its row and then keeps it locked through an open
// transaction on a connection of its own for as long as it runs. The engine
// releases that lock when the session's process or connection goes away, however
// it ended (even a killed process). Another session that can delete the row
// therefore knows the session ended; a row it cannot delete (lock conflict)
// belongs to a running session. This works on Firebird (embedded in shared
// mode or a server) and on SQL Server; on other program databases no session
// can be told to have ended, and nothing of another session is purged.

#include <memory>
#include <string>

class THostDataBase;

class TSessionRegister {
public:
  TSessionRegister() = default;
  // Releases the lock and deletes the row (best effort, logged).
  ~TSessionRegister();
  TSessionRegister(const TSessionRegister&) = delete;
  TSessionRegister& operator=(const TSessionRegister&) = delete;

  // Registers the session sessionID in the program database and takes its
  // lock, through a connection of its own made with the program database's
  // settings and these credentials. False, logged, when the program database cannot hold
  // session locks or the register cannot be written.
  bool Start(THostDataBase& programDatabase, const std::string& sessionID, const std::string& login,
             const std::string& password);
  // Releases the lock and deletes the row.
  void Stop();
  // The session is registered and holds its lock.
  bool Active() const { return FLockDatabase != nullptr; }
  const std::string& SessionID() const { return FSessionID; }

  // Deletes the rows of the sessions that no longer run; afterwards every
  // row of KSSESSIONS belongs to a running session. Returns how many rows
  // were removed; nothing is done (0) while this session is not Active, since
  // its own row would be missing and it could not be told apart.
  int RemoveEndedSessions();

  // The query locks of the sessions that no longer run are deleted (the
  // login's purge): a lock row names the session that took it (KSSQLLOCKS's
  // OWNERSESSION), and a program database made before it did gets that
  // column here. Returns how many were removed; nothing is done (0) while
  // this session is not Active, and rows that name no session stay.
  int RemoveEndedSessionLocks();
  // The program database's KSSQLLOCKS has the OWNERSESSION column.
  static bool LocksRecordSessions(THostDataBase& programDatabase);

  // The SQL condition "COLUMN names no running session" (after
  // RemoveEndedSessions): a NULL owner, or one without a KSSESSIONS row.
  static std::string EndedSessionCondition(const std::string& column);

private:
  bool TakeLock();
  // A new connection to the program database with its settings and the
  // session's credentials.
  std::unique_ptr<THostDataBase> Connect() const;

  THostDataBase* FProgramDatabase = nullptr;
  std::unique_ptr<THostDataBase> FLockDatabase;
  // The connection RemoveEndedSessions deletes rows through, refusing lock
  // waits: made at its first call and kept until Stop, since a login purges
  // temporary tables and populations one after the other.
  std::unique_ptr<THostDataBase> FPurgeDatabase;
  std::string FSessionID;
  std::string FLogin;
  std::string FPassword;
};
