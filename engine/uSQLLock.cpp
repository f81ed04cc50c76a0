#include "engine/uSQLLock.h"

#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uDBTransaction.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSessionRegister.h"
#include "platform/db/ksDBTypes.h"
#include "platform/db/ksDataSet.h"

namespace {

// How long a lock attempt waits for another session's uncommitted lock row:
// LockWaitAttempts inserts, LockWaitPauseMs apart.
constexpr int LockWaitAttempts = 20;
constexpr int LockWaitPauseMs = 50;

THostDataBase& ProgramDatabase() {
  return RequiredDataModuleSQL().ProgramDatabase();
}

// Runs one parameterised write on the program database in a transaction of its own.
void ExecWrite(const std::vector<std::string>& sql, const std::vector<Variant>& values) {
  THostDataBase& database = ProgramDatabase();
  TDBTransactionScope transaction(database);
  TKsQuery query(database);
  query.GetSQL() = sql;
  for (std::size_t i = 0; i < values.size(); ++i)
    query.Params().SetParamValue(static_cast<int>(i), values[i]);
  query.ExecSQLNoTransaction();
  query.Close();
  transaction.Commit();
}

// The session a new lock row records (OWNERSESSION): this session while the
// register can tell it is running, so that the login of a later session
// removes the lock once this session has ended without unlocking (a killed
// run); none otherwise, nor on a program database made before lock rows
// named their session.
std::string LockSession() {
  TDataModuleSQL* dataModule = DataModuleSQL;
  if (!dataModule || !dataModule->SessionRegister().Active()) return "";
  return TSessionRegister::LocksRecordSessions(ProgramDatabase()) ? dataModule->SessionID : "";
}

const Variant* Column(const TDataSet& row, const char* name) {
  const int index = row.FindField(name);
  if (index < 0) return nullptr;
  const Variant& value = row.FieldValue(index);
  return value.IsNull() || value.IsEmpty() ? nullptr : &value;
}

} // namespace

TSQLLock::TSQLLock(TVexaQuery* query) : Query(query) {
  Clear();
}

TSQLLock::~TSQLLock() = default;

void TSQLLock::Clear() {
  LockExists = false;
  OwnLock = false;
  SQLID = 0;
  UserID = 0;
  LockDate = TDateTime(0);
}

std::string TSQLLock::LockedMessage() const {
  const std::string name = GetUserNameFromID(RequiredQuorinParams(), UserID);
  return "Query locked by User :" + name + "\r\n Since :" + FormatDateTime("hh:nn", LockDate) +
         "\r\n on :" + DateToStr(LockDate);
}

bool TSQLLock::Lock(int sqlID) {
  UserID = CurrentUser(RequiredQuorinParams()).UserID;
  SQLID = sqlID;
  if (ReadLock(sqlID)) throw Exception(LockedMessage());
  const int userID = UserID;
  const std::string session = LockSession();
  for (int attempt = 1;; ++attempt) {
    LockDate = Now();
    try {
      if (session.empty())
        ExecWrite({"INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME)",
                   "VALUES (:SQLID, :USERID, :LOCKDATE, :LOCKTIME)"},
                  {Variant(SQLID), Variant(UserID), Variant(DateOf(LockDate)), Variant(GetLockTimeText())});
      else
        ExecWrite({"INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME, OWNERSESSION)",
                   "VALUES (:SQLID, :USERID, :LOCKDATE, :LOCKTIME, :OWNERSESSION)"},
                  {Variant(SQLID), Variant(UserID), Variant(DateOf(LockDate)), Variant(GetLockTimeText()),
                   Variant(session)});
      break;
    } catch (const std::exception& e) {
      const std::string message = e.what();
      // Another session may have locked the query since the look-up: the key
      // refused this row, so the refusal names whoever holds it now.
      bool heldNow = false;
      try {
        heldNow = ReadLock(sqlID);
      } catch (const std::exception&) {
      }
      if (heldNow) throw Exception(LockedMessage());
      UserID = userID;
      if (!IsDuplicateKeyError(e))
        throw Exception("Error locking Query" + IntToStr(sqlID) + "\r\n" + message);
      // The key holds a row that no one can read yet: another session has
      // inserted its lock and not committed it. Wait briefly for it to commit
      // (its holder is then named) or to roll back (this insert then goes in).
      if (attempt >= LockWaitAttempts) throw Exception(UncommittedLockMessage);
      Pause(LockWaitPauseMs);
    }
  }
  LockExists = true;
  OwnLock = true;
  return true;
}

void TSQLLock::Unlock() {
  if (OwnLock) {
    try {
      ExecWrite(
          {"DELETE FROM KSSQLLOCKS", "WHERE SQLID = :SQLID AND USERID = :USERID AND LOCKTIME = :LOCKTIME"},
          {Variant(SQLID), Variant(UserID), Variant(GetLockTimeText())});
    } catch (const std::exception& e) {
      throw Exception("Error unlocking Query" + IntToStr(SQLID) + "\r\n" + e.what());
    }
  }
  Clear();
}

void TSQLLock::RemoveLock(int sqlID) {
  try {
    ExecWrite({"DELETE FROM KSSQLLOCKS", "WHERE SQLID = :SQLID"}, {Variant(sqlID)});
  } catch (const std::exception& e) {
    throw Exception("Error unlocking Query" + IntToStr(sqlID) + "\r\n" + e.what());
  }
  Clear();
}

bool TSQLLock::IsLocked() {
  ReadLock(Query ? Query->SQLID : SQLID);
  return LockExists;
}

bool TSQLLock::ReadLock(int sqlID) {
  TKsQuery query(ProgramDatabase());
  query.GetSQL() = {"Select *", "FROM KSSQLLOCKS", "WHERE SQLID = :SQLID"};
  query.Params().SetParamValue(0, Variant(sqlID));
  query.Open();
  bool result = false;
  if (!query.Eof()) {
    ReadFromDataSet(query.GetDataset());
    result = true;
  }
  query.Close();
  LockExists = result;
  return result;
}

void TSQLLock::ReadFromDataSet(const TDataSet& row) {
  const Variant* value = Column(row, "SQLID");
  SQLID = value ? static_cast<int>(value->AsInteger()) : 0;
  value = Column(row, "USERID");
  UserID = value ? static_cast<int>(value->AsInteger()) : 0;
  value = Column(row, "LOCKDATE");
  LockDate = value ? DateOf(value->AsDateTime()) : TDateTime(0);
  value = Column(row, "LOCKTIME");
  AddLockTime(value ? Trim(value->AsString()) : std::string());
}

void TSQLLock::AddLockTime(const std::string& text) {
  if (text.size() != 4) return;
  for (char c : text)
    if (c < '0' || c > '9') return;
  TDateTime time;
  if (TryEncodeTime(std::stoi(text.substr(0, 2)), std::stoi(text.substr(2, 2)), 0, 0, time))
    LockDate = TDateTime(LockDate.Val + time.Val);
}

std::string TSQLLock::GetLockTimeText() const {
  return FormatDateTime("hhnn", LockDate);
}
