/*
 * Checks that the stored rows, the list in memory and the reported errors agree when flags and
 * pass keys are saved, also when the engine refuses the insert. SetUp connects the data module's
 * program database; the tests then act through TPermissions, which they hand no database, and read
 * the result back in SQL with Rows, StoredFlag and StoredKey. Rows that must survive a refusal are
 * stored before RefuseInserts is called. Sink collects the reported errors, so an empty Sink is
 * part of a successful run.
 */
#pragma once
// Permissions and pass keys on a connected program database, shared by the
// engine programs: each defines ConnectPermissionsDatabase (a program
// database holding KSSQLPERMISSIONS and KSPASSWORDS) and RefuseInserts
// (makes the engine refuse inserts of a permission with flag 5 and of a pass
// key for user 666).

#include "hostdb/uHostObjects.h"
#include "hostdb/uPermissions.h"
#include "tests/hostdb/DataModuleTestSupport.h"

void ConnectPermissionsDatabase(THostDataBase& database, const TTempDir& folder);
void RefuseInserts(TDataModuleSQL& dm);

class PermissionsTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    ConnectPermissionsDatabase(DM->ProgramDatabase(), Tmp);
    // A fatal failure in SetUp keeps the test body from running, so no test works on an
    // unconnected database.
    ASSERT_TRUE(DM->Connected());
  }
  int64_t Rows(const std::string& where) {
    return DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLPERMISSIONS WHERE " + where);
  }
  int64_t StoredFlag(int objectID, int userID) {
    return DM->GetIntegerFromSQL("SELECT FLAG FROM KSSQLPERMISSIONS WHERE OBJECTID = " + IntToStr(objectID) +
                                 " AND USERID = " + IntToStr(userID));
  }
  std::string StoredKey(int userID) {
    Variant value;
    DM->GetValueFromSQL("SELECT PASSKEY FROM KSPASSWORDS WHERE USERID = " + IntToStr(userID), value);
    return VarToStr(value);
  }
};

TEST_F(PermissionsTest, SettingAFlagTwiceLeavesOneRowAndLoadingReadsTheUsersRows) {
  TPermissions permissions;
  EXPECT_TRUE(permissions.SetFlag(permDesign, 7, 1));
  EXPECT_TRUE(permissions.SetFlag(permDesign, 7, 0));
  EXPECT_TRUE(permissions.SetFlag(42, 7, 1));
  TPermissions other;
  // User 8 gets a row for the same object, so a load that ignored the user would find three rows
  // for user 7 and not two.
  EXPECT_TRUE(other.SetFlag(permDesign, 8, 1));
  // -2 is the stored value of permDesign. Saving 1 and then 0 must replace the row, not add a
  // second.
  EXPECT_EQ(1, Rows("OBJECTID = -2 AND USERID = 7"));
  EXPECT_EQ(0, StoredFlag(permDesign, 7));

  TPermissions loaded;
  loaded.AddNew().ObjectID = 99; // cleared by the load
  std::string errorText;
  ASSERT_TRUE(loaded.LoadForUser(7, errorText));
  EXPECT_EQ(2, loaded.GetCount());
  EXPECT_EQ(0, loaded.GetFlag(permDesign));
  EXPECT_EQ(1, loaded.GetFlag(42));
  // -1 means that the list has no entry for the object, as distinct from 0, which is a stored
  // flag.
  EXPECT_EQ(-1, loaded.GetFlag(99));
  EXPECT_EQ(7, loaded.FindByObject(42)->UserID);
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(PermissionsTest, AFailedSaveLeavesTheOldRowAndTheListAsTheyWere) {
  TPermissions permissions;
  ASSERT_TRUE(permissions.SetFlag(12, 7, 0)); // a stored deny
  RefuseInserts(*DM);

  // Flag 5 is the value the engine now refuses. The save must put back whatever it did to the old
  // row, and the list keeps 0 as well.
  EXPECT_FALSE(permissions.SetFlag(12, 7, 5));
  EXPECT_EQ(0, StoredFlag(12, 7));
  EXPECT_EQ(1, Rows("OBJECTID = 12"));
  EXPECT_EQ(0, permissions.GetFlag(12));
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(27, Sink->Entries[0].Code);

  // Object 13 had no row before, so a refused first save must add neither a row nor a list entry.
  // The count stays 1, for object 12.
  EXPECT_FALSE(permissions.SetFlag(13, 7, 5));
  EXPECT_EQ(0, Rows("OBJECTID = 13"));
  EXPECT_EQ(1, permissions.GetCount());

  // The database goes on working after the failures.
  EXPECT_TRUE(permissions.SetFlag(12, 7, 1));
  EXPECT_EQ(1, StoredFlag(12, 7));
}

TEST_F(PermissionsTest, SavesJoinAnOuterTransactionWithoutCommittingIt) {
  THostDataBase& database = DM->ProgramDatabase();
  TPermissions permissions;
  ASSERT_TRUE(permissions.SetFlag(permUseSystem, 7, 1));
  RefuseInserts(*DM);

  ASSERT_TRUE(database.HostBeginTransaction());
  EXPECT_TRUE(permissions.SetFlag(permUseSystem, 7, 0));
  EXPECT_TRUE(permissions.SetFlag(permDesign, 7, 1));
  // The refused save inside the caller's transaction must fail alone: the transaction stays open
  // and remains the caller's to end.
  EXPECT_FALSE(permissions.SetFlag(permSetCategories, 7, 5));
  EXPECT_TRUE(database.InTransaction);
  ASSERT_TRUE(database.HostRollbackTransaction());
  // The rollback takes back both successful saves: permUseSystem returns to 1 and the permDesign
  // row is gone, which leaves one row for user 7.
  EXPECT_EQ(1, StoredFlag(permUseSystem, 7));
  EXPECT_EQ(1, Rows("USERID = 7"));

  ASSERT_TRUE(database.HostBeginTransaction());
  EXPECT_TRUE(permissions.SetFlag(permUseSystem, 7, 0));
  // A failed save inside undoes only itself.
  EXPECT_FALSE(permissions.SetFlag(permUseSystem, 7, 5));
  EXPECT_TRUE(permissions.SetFlag(permDesign, 7, 1));
  ASSERT_TRUE(database.HostCommitTransaction());
  // 0 is the value saved just before the refused 5. Had the failure undone the whole transaction
  // so far, the old 1 would be here.
  EXPECT_EQ(0, StoredFlag(permUseSystem, 7));
  EXPECT_EQ(1, StoredFlag(permDesign, 7));
  EXPECT_EQ(2, Rows("USERID = 7"));
}

TEST_F(PermissionsTest, ALoadThatFailsSaysWhyAndKeepsWhatWasRead) {
  DM->ExecSQL("DROP TABLE KSSQLPERMISSIONS");
  TPermissions permissions;
  permissions.AddNew().ObjectID = 3;
  std::string errorText;
  EXPECT_FALSE(permissions.LoadForUser(7, errorText));
  // A find result of 0 means that the text begins with this heading; the cause follows on the next
  // line.
  EXPECT_EQ(0u, errorText.find("User permission read failed\r\n")) << errorText;
  // The entry added before the load is gone even though the load failed.
  EXPECT_EQ(0, permissions.GetCount());
}

TEST_F(PermissionsTest, PassKeysAreStoredAsSaltedHashesAndNeverLogged) {
  KestrinLog().SetLevel(4);
  // The log's present length is kept so that later only the text written by this test's calls is
  // searched.
  const std::string before = Log();
  ASSERT_TRUE(TPermissions::WritePassword(7, "s3cret pass"));
  ASSERT_TRUE(TPermissions::WritePassword(7, "n3w pass key"));
  EXPECT_EQ(1, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KSPASSWORDS WHERE USERID = 7"));
  const std::string stored = StoredKey(7);
  // The prefix names the scheme, PBKDF2 with SHA-256. ReadPassword below returns this stored text,
  // not the pass key.
  EXPECT_EQ(0u, stored.find("$pbkdf2-sha256$"));
  EXPECT_EQ(std::string::npos, stored.find("n3w pass key"));
  std::string read;
  TPermissions::ReadPassword(7, read);
  EXPECT_EQ(stored, read);

  EXPECT_TRUE(TPermissions::CheckPassword(7, "n3w pass key"));
  EXPECT_FALSE(TPermissions::CheckPassword(7, "s3cret pass"));
  EXPECT_FALSE(TPermissions::CheckPassword(7, ""));
  // Without a row only the empty password matches.
  EXPECT_TRUE(TPermissions::CheckPassword(8, ""));
  EXPECT_FALSE(TPermissions::CheckPassword(8, "anything"));
  // The variable still holds user 7's hash, so the empty result shows that a missing row clears
  // it.
  TPermissions::ReadPassword(8, read);
  EXPECT_EQ("", read);

  const std::string written = Log().substr(before.size());
  EXPECT_EQ(std::string::npos, written.find("s3cret pass"));
  EXPECT_EQ(std::string::npos, written.find("n3w pass key"));
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(PermissionsTest, AnEncipheredKeyOfAnOlderInstallationVerifiesOnceAndBecomesAHash) {
  KestrinLog().SetLevel(4);
  const std::string before = Log();
  std::string cipher;
  // The old form is made with the data module's own encryption and inserted directly, because
  // WritePassword would store a hash.
  DM->EncryptString("old key", cipher);
  DM->ExecSQL("INSERT INTO KSPASSWORDS (USERID, PASSKEY) VALUES (9, '" + cipher + "')");

  EXPECT_FALSE(TPermissions::CheckPassword(9, "old kez"));
  // A wrong key leaves the enciphered text as it was. The first right key replaces it with a hash,
  // and later checks run against that.
  EXPECT_EQ(cipher, StoredKey(9));
  EXPECT_TRUE(TPermissions::CheckPassword(9, "old key"));
  const std::string stored = StoredKey(9);
  EXPECT_EQ(0u, stored.find("$pbkdf2-sha256$"));
  EXPECT_TRUE(TPermissions::CheckPassword(9, "old key"));
  EXPECT_FALSE(TPermissions::CheckPassword(9, "old kez"));

  // A row that is neither form matches nothing.
  DM->ExecSQL("INSERT INTO KSPASSWORDS (USERID, PASSKEY) VALUES (10, 'not a cipher text')");
  // The key equals the stored text letter for letter and still fails, so the column is not
  // compared as plain text.
  EXPECT_FALSE(TPermissions::CheckPassword(10, "not a cipher text"));
  EXPECT_EQ(std::string::npos, Log().substr(before.size()).find("old key"));
}

TEST_F(PermissionsTest, AFailedPassKeyWriteKeepsTheOldRow) {
  DM->ExecSQL("INSERT INTO KSPASSWORDS (USERID, PASSKEY) VALUES (666, 'old row')");
  RefuseInserts(*DM);
  // User 666 is the one whose inserts are refused, so the write fails and the old row must still
  // be there.
  EXPECT_FALSE(TPermissions::WritePassword(666, "new pass key"));
  EXPECT_EQ("old row", StoredKey(666));
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(57, Sink->Entries[0].Code);
  EXPECT_EQ(0u, Sink->Entries[0].Message.find("Error setting password\r\n"));
  EXPECT_EQ(std::string::npos, Sink->Entries[0].Message.find("new pass key"));
}

TEST_F(PermissionsTest, APassKeyThatCannotBeReadIsReportedAndMatchesNothing) {
  DM->ExecSQL("DROP TABLE KSPASSWORDS");
  std::string read = "left over";
  TPermissions::ReadPassword(7, read);
  EXPECT_EQ("", read);
  // The empty password matches when a user has no row, but not when the table cannot be read: a
  // failed read must not pass for a missing row.
  EXPECT_FALSE(TPermissions::CheckPassword(7, ""));
  // One entry comes from ReadPassword and one from CheckPassword.
  ASSERT_EQ(2u, Sink->Entries.size());
  for (const auto& entry : Sink->Entries) {
    EXPECT_EQ(56, entry.Code);
    EXPECT_EQ(0u, entry.Message.find("Error getting password\r\n"));
  }
}
