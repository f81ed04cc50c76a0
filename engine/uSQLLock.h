#pragma once
// The edit lock of a stored query: one row per locked query in the program
// database's KSSQLLOCKS, keyed by the query's SQLID, so that one user at a
// time edits or runs it. The table's key is what makes the lock safe: of two
// sessions inserting at once, the second is refused and told who holds it.

#include <string>

#include "foundation/ksSysUtils.h"

class TDataSet;
class TVexaQuery;

class TSQLLock : public TObject {
public:
  static constexpr const char* UncommittedLockMessage =
      "Query locked by User :(another session, whose lock is not yet committed)";

  explicit TSQLLock(TVexaQuery* query);
  ~TSQLLock() override;

  // Date and time of the lock (LOCKDATE plus LOCKTIME when read).
  TDateTime LockDate{0};
  // A lock row existed at the last look-up, or this object wrote one.
  bool LockExists = false;
  // This object wrote the row.
  bool OwnLock = false;
  // The owning query (not owned).
  TVexaQuery* Query;
  int SQLID = 0;
  int UserID = 0;

  void Clear();
  // Locks the query for the current user. Raises "Query locked by User :"
  // with the holder's name, time and date when any row exists (the current
  // user's own included), and "Error locking Query" + SQLID for other errors.
  // A row another session has inserted but not committed is waited for about
  // a second; still uncommitted, it gives UncommittedLockMessage.
  bool Lock(int sqlID);
  // Removes the row this object wrote; a lock held by someone else is left
  // alone. The object is cleared either way.
  void Unlock();
  // Removes the lock row of the query whoever holds it: the explicit command
  // for a lock left behind or held by another user.
  void RemoveLock(int sqlID);
  bool IsLocked();
  // True when the query has a lock row; the row's values are read.
  bool ReadLock(int sqlID);
  // SQLID, USERID, LOCKDATE and LOCKTIME of a row; missing or null columns read as 0.
  void ReadFromDataSet(const TDataSet& row);
  // Adds the time of a four-digit "hhnn" text to LockDate; anything else is ignored.
  void AddLockTime(const std::string& text);
  std::string GetLockTimeText() const;
  // The refusal naming the holder, as Lock raises it.
  std::string LockedMessage() const;
};
