/*
 * Loads, looks up and stores users' permission flags, and reads, checks and writes their pass keys
 * in the program database. A TPermissions list is filled by LoadForUser, one TPermission for each
 * row, and SetFlag changes an entry and has that entry write its own row. The pass key methods are
 * static and work on the database alone, without touching the list. CheckPassword can itself
 * write: a match on an older row leads to WritePassword. Database errors are caught here, so
 * callers learn of them through results, an error text or a report.
 */
#include "hostdb/uPermissions.h"

#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksParseData.h"
#include "hostdb/uDBTransaction.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "platform/crypto/ksCryptoUtils.h"
#include "platform/db/ksDataSet.h"
#include "platform/hostif/uHostPasswords.h"

namespace {

const char* const CRLF = "\r\n";
const char* const HashPrefix = "$pbkdf2-sha256$";

void Report(const std::string& message, int code) {
  ReportProgramError(message, code);
}

THostDataBase& ProgramDatabase() {
  return RequiredDataModuleSQL().ProgramDatabase();
}

// A Null flag column counts as 0, so the row still exists but denies.
int FlagOf(const Variant& value) {
  return value.IsNull() ? 0 : static_cast<int>(value.AsInteger());
}

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
  // Digests have the same length for any input, so texts of different lengths can go through the
  // same fixed-size comparison.
  const std::string da = Sha256(a);
  const std::string db = Sha256(b);
  return SameBytesConstantTime(da, db);
}

} // namespace

// ---------------------------------------------------------------------------
// TPermission

void TPermission::ReadFromDataSet(TDataSet& row) {
  ObjectID = static_cast<int>(row.FieldByName("objectid").AsInteger());
  UserID = static_cast<int>(row.FieldByName("userid").AsInteger());
  Flag = FlagOf(row.FieldByName("flag"));
}

bool TPermission::Save() {
  const std::string deleteSQL = std::string("Delete from KSSQLPERMISSIONS") + CRLF +
                                "where OBJECTID = " + IntToStr(ObjectID) + CRLF +
                                "and USERID = " + IntToStr(UserID);
  // The insert names no columns, so its values must stay in the table's order: OBJECTID, USERID,
  // FLAG.
  const std::string insertSQL = std::string("Insert Into KSSQLPERMISSIONS values (") + CRLF +
                                IntToStr(ObjectID) + "," + CRLF + IntToStr(UserID) + "," + CRLF +
                                IntToStr(Flag) + ")";
  // Holds the error code of the step under way. It moves on once the delete has run, so a failed
  // commit is reported with the insert's code.
  int code = ecPermissionDelete;
  try {
    TDBTransactionScope transaction(ProgramDatabase());
    transaction.ExecSQL(deleteSQL);
    code = ecPermissionInsert;
    transaction.ExecSQL(insertSQL);
    transaction.Commit();
    return true;
  } catch (const std::exception& e) {
    Report(e.what(), code);
    return false;
  }
}

// ---------------------------------------------------------------------------
// TPermissions

TPermissions::~TPermissions() {
  Clear();
}

void TPermissions::Add(std::unique_ptr<TPermission> permission) {
  FItems.push_back(std::move(permission));
}

TPermission& TPermissions::AddNew() {
  // Entries are held by pointer, so the returned reference stays valid when the vector grows.
  FItems.push_back(std::make_unique<TPermission>());
  return *FItems.back();
}

void TPermissions::Clear() {
  // Popping one by one fixes the order of destruction, which the vector's own clear does not
  // promise.
  while (!FItems.empty())
    FItems.pop_back();
}

TPermission* TPermissions::FindByObject(int objectID) const {
  for (const auto& permission : FItems)
    if (permission->ObjectID == objectID) return permission.get();
  return nullptr;
}

int TPermissions::GetFlag(int objectID) const {
  const TPermission* permission = FindByObject(objectID);
  // The -1 keeps "no entry" apart from a stored 0, which is a denial.
  return permission ? permission->Flag : -1;
}

bool TPermissions::SetFlag(int objectID, int userID, int flag) {
  TPermission* permission = FindByObject(objectID);
  // Remembers how to undo: a new entry is removed again, an existing one gets its old flag back.
  const bool added = permission == nullptr;
  if (added) {
    permission = &AddNew();
    permission->ObjectID = objectID;
    permission->UserID = userID;
  }
  const int oldFlag = permission->Flag;
  permission->Flag = flag;
  if (permission->Save()) return true;
  // AddNew appended the entry and nothing was added since, so the last item is the one to remove.
  if (added)
    FItems.pop_back();
  else
    permission->Flag = oldFlag;
  return false;
}

bool TPermissions::LoadForUser(int userID, std::string& errorText) {
  // The old entries go before the query runs, so a failed read never leaves another user's rows in
  // the list.
  Clear();
  try {
    std::unique_ptr<TKsQuery> query = std::make_unique<TKsQuery>(ProgramDatabase());
    query->GetSQL() = {"select * from KSSQLPERMISSIONS", "where USERID = " + IntToStr(userID)};
    query->Open();
    for (; !query->Eof(); query->Next())
      AddNew().ReadFromDataSet(query->GetDataset());
    query->Close();
    return true;
  } catch (const std::exception& e) {
    errorText = std::string("User permission read failed") + CRLF + e.what();
    return false;
  }
}

void TPermissions::ReadPassword(int userID, std::string& password) {
  password.clear();
  try {
    TKsQuery query(ProgramDatabase());
    query.GetSQL() = {"Select PASSKEY from KSPASSWORDS WHERE userid = " + IntToStr(userID)};
    query.Open();
    if (!query.Eof()) password = VarToStr(query.GetDataset().FieldValue(0));
    query.Close();
  } catch (const std::exception& e) {
    password.clear();
    Report(std::string("Error getting password") + CRLF + e.what(), ecPasswordRead);
  }
}

bool TPermissions::CheckPassword(int userID, const std::string& password) {
  std::string stored;
  try {
    TKsQuery query(ProgramDatabase());
    query.GetSQL() = {"Select PASSKEY from KSPASSWORDS WHERE userid = " + IntToStr(userID)};
    query.Open();
    if (!query.Eof()) stored = VarToStr(query.GetDataset().FieldValue(0));
    query.Close();
  } catch (const std::exception& e) {
    Report(std::string("Error getting password") + CRLF + e.what(), ecPasswordRead);
    // A failed read must end here: going on with an empty stored key would let the empty password
    // match.
    return false;
  }
  if (stored.empty()) return password.empty();
  // The prefix tells the two stored forms apart; a key without it goes on to the decryption below.
  if (stored.rfind(HashPrefix, 0) == 0) return CheckHostPassword(password, stored);

  // A row of the older, reversible form.
  std::string clear;
  try {
    RequiredDataModuleSQL().DecryptString(stored, clear);
  } catch (const std::exception&) {
    KestrinLog().Log("A stored pass key could not be read", lmGeneral, llWarning, "user " + IntToStr(userID));
    return false;
  }
  // An older key that decrypts to nothing matches no password, not even the empty one.
  if (clear.empty() || !SameSecret(clear, password)) return false;
  // The result of the rewrite does not affect the answer. If it fails, the old row stays and the
  // next successful check tries again.
  if (WritePassword(userID, password))
    KestrinLog().Log("Pass key stored again as a salted hash", lmGeneral, llInformation,
                     "user " + IntToStr(userID));
  return true;
}

bool TPermissions::WritePassword(int userID, const std::string& password) {
  try {
    // Hashing comes before the transaction, so a failure here happens with no row deleted.
    const std::string hash = HashHostPassword(password);
    TDBTransactionScope transaction(ProgramDatabase());
    transaction.ExecSQL("Delete from KSPASSWORDS WHERE USERID = " + IntToStr(userID));
    transaction.ExecSQL(std::string("INSERT INTO KSPASSWORDS (USERID, PASSKEY)") + CRLF + "VALUES(" +
                        IntToStr(userID) + "," + CRLF + QuoteSQLStringOrNull(hash) + ")");
    transaction.Commit();
    return true;
  } catch (const std::exception& e) {
    Report(std::string("Error setting password") + CRLF + e.what(), ecPasswordWrite);
    return false;
  }
}
