#pragma once
// A group of writes on one database that either all take effect or none does.
//
// When the database is already inside a transaction begun with
// THostDataBase::HostBeginTransaction (an outer caller's, such as a dialog
// whose Save commits and whose Cancel rolls back all its changes), the group
// joins that transaction under a savepoint: success leaves the commit to the
// outer owner, failure undoes only the group. Otherwise the group runs in a
// transaction of its own, committed by Commit and rolled back when the scope
// ends without it.

#include <string>

class THostDataBase;

class TDBTransactionScope {
public:
  // Begins the transaction or the savepoint; raises when it cannot.
  explicit TDBTransactionScope(THostDataBase& database);
  // Rolls back what Commit did not keep; never raises (a failure is logged).
  ~TDBTransactionScope();
  TDBTransactionScope(const TDBTransactionScope&) = delete;
  TDBTransactionScope& operator=(const TDBTransactionScope&) = delete;

  // Runs a statement inside the group; raises the driver's error.
  void ExecSQL(const std::string& sql);
  // Keeps the group: commits an own transaction, releases a savepoint.
  // Raises when the commit fails (the group is then rolled back).
  void Commit();
  // True when the group joined an outer transaction.
  bool Joined() const { return FJoined; }

private:
  void Rollback();
  void ExecControl(const std::string& sql);
  std::string SavepointSQL(const char* action) const;

  THostDataBase& FDatabase;
  bool FJoined = false;
  bool FActive = false;
  bool FSQLServer = false;
};
