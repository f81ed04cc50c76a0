#pragma once
// The rights of one host user as the program database keeps them
// (KSSQLPERMISSIONS: OBJECTID, USERID, FLAG), and the users' pass keys
// (KSPASSWORDS: USERID, PASSKEY).
//
// An object id below zero is one of the system rights below; a positive one
// is a query category. A flag is 1 (allowed) or 0 (denied); a user without a
// row on an object has no flag (-1).
//
// Pass keys are stored as salted hashes (the local host's password hash
// form), never in a form that gives the key back. A row written by an older
// installation with the reversible string cipher still verifies, once: it is
// then stored again as a hash. No pass key is ever written to the log.
//
// Every change replaces its row by a delete and an insert that take effect
// together or not at all (uDBTransaction).

#include <memory>
#include <string>
#include <vector>

class TDataSet;

inline constexpr int permUseSystem = -1;
inline constexpr int permDesign = -2;
inline constexpr int permSetCategories = -3;
inline constexpr int permAutoAllow = -4;
inline constexpr int permShowAllCats = -5;
inline constexpr int permEditDataDictionary = -6;
inline constexpr int permEditRepositories = -7;
inline constexpr int permImportRepositories = -8;
inline constexpr int permAlterMetadata = -9;

class TPermission {
public:
  int ObjectID = 0;
  int UserID = 0;
  int Flag = 0;

  // Columns objectid, userid and flag of the current row.
  void ReadFromDataSet(TDataSet& row);
  // Replaces the user's row on the object in the program database. A failure
  // is reported (26 for the delete, 27 for the insert), nothing is changed
  // and the result is false.
  bool Save();
};

class TPermissions {
public:
  TPermissions() = default;
  ~TPermissions();
  TPermissions(const TPermissions&) = delete;
  TPermissions& operator=(const TPermissions&) = delete;

  void Add(std::unique_ptr<TPermission> permission);
  TPermission& AddNew();
  // Frees all, last first.
  void Clear();
  TPermission& GetItem(int index) const { return *FItems.at(static_cast<std::size_t>(index)); }
  int GetCount() const { return static_cast<int>(FItems.size()); }
  TPermission* Last() const { return FItems.empty() ? nullptr : FItems.back().get(); }

  // The first permission on the object, or null.
  TPermission* FindByObject(int objectID) const;
  // Its flag, or -1 when the user has no permission on the object.
  int GetFlag(int objectID) const;
  // Sets the flag of the permission on the object (appending one when there
  // is none) and saves it at once. When the save fails the list stays as it
  // was, like the stored rows; the result says whether it was stored.
  bool SetFlag(int objectID, int userID, int flag);
  // Replaces the list with the user's rows. On an error errorText is
  // "User permission read failed\r\n" + the message, the rows read so far
  // stay and the result is false.
  bool LoadForUser(int userID, std::string& errorText);

  // The user's stored pass key as kept (a salted hash, or the cipher text of
  // an older row); empty when there is none. An error is reported (56) and
  // leaves it empty.
  static void ReadPassword(int userID, std::string& password);
  // True when the password is the user's pass key. Without a stored key only
  // the empty password matches. A key of the older form that matches is
  // stored again as a hash. A read error is reported (56) and gives false.
  static bool CheckPassword(int userID, const std::string& password);
  // Stores the user's pass key as a new salted hash, replacing any row. A
  // failure is reported as "Error setting password\r\n" + message (57),
  // nothing is changed and the result is false.
  static bool WritePassword(int userID, const std::string& password);

private:
  std::vector<std::unique_ptr<TPermission>> FItems;
};
