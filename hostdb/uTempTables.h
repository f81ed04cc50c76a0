#pragma once
// Temporary tables that queries make on host databases (CREATE TEMP TABLE),
// and their register: every table created on a host has a row in the program
// database's KSSQLTEMPTABLES, so tables left behind by a crash or a lost
// connection are found and dropped later.
//
// Physical names of the temporary kind are "KSTT" followed by the number that
// the program database's GET_TTNO hands out; a table such as KSTTYPES is not
// one of ours and is never counted or dropped by the purges.

#include <memory>
#include <string>
#include <vector>

#include "foundation/ksObjectList.h"
#include "foundation/ksSysUtils.h"

class TDataSet;
class THostDataBase;
class TTempTableReservation;

// What a temporary table knows of the statement that fills it.
class TTempTableStatement : public TObject {
public:
  // The statement's number in its query; -1 when it has none.
  virtual int GetNumber() const = 0;
};

class TTempTable {
public:
  // Takes the physical name at once: the logical name on hosts of IntDBType 0,
  // else a name reserved for its host in reservation (whose register row is
  // written already), else a new "KSTT" name from the program database.
  TTempTable(const std::string& name, const std::string& fieldDefs, const std::string& guid,
             THostDataBase* host, TTempTableReservation* reservation = nullptr);
  // An empty entry, filled from a register row by LoadFromDataSet.
  TTempTable();
  // Drops a created table, or deletes the register row of one never made
  // (best effort: a failure is logged, never raised).
  ~TTempTable();
  TTempTable(const TTempTable&) = delete;
  TTempTable& operator=(const TTempTable&) = delete;

  std::string Name;
  std::string TableName;
  THostDataBase* Host = nullptr;
  std::string GUID;
  std::string FieldDefs;
  // NAME + "." + the column name and one blank, one entry per definition.
  std::vector<std::string> Fields;
  // Columns indexed so far; an index's number is its position here.
  std::vector<std::string> Indexes;
  bool Created = false;
  // The register row of TableName is in the program database: written when the
  // table is made, or ahead of it by a reservation.
  bool Registered = false;
  TTempTableStatement* Statement = nullptr;

  // Checks the definition on the host without creating the table.
  void Prepare();
  // Creates the table on its host and registers it.
  void CreateOnHost();
  // The statement that indexes the column: "CREATE INDEX ..." the first time,
  // "CREATED INDEX ..." for a column already indexed (in any letter case).
  std::string AddIndex(const std::string& column);
  std::string IndexName(int index) const;
  // Drops the table when created; a table that is gone or dropped, or was
  // never made, loses its register row. Created is false afterwards in every
  // case. False when the table was created and could not be dropped: its
  // register row stays for the next purge.
  bool Drop();
  std::string GetFullTableName() const;
  int GetStatementNo() const;
  // Reads a register row. False when the row's host is not one of the
  // configured hosts (the table is then left alone); raises "Unable to find
  // temporary table host database" when there are no hosts at all.
  bool LoadFromDataSet(const TDataSet& row);
  // Replaces the field definitions and the field list built from them.
  void SetFieldDefs(const std::string& fieldDefs);
};

// Register rows written ahead for the temporary tables that a run is about
// to make, all in one transaction of the program database: each commit there
// costs the run a synchronous write, and a run would otherwise commit one row
// just before each table. The rows are committed before any of the tables
// exists, so the purge finds whatever a crash leaves; a row whose table was
// never made names no table and is dropped as one that is gone.
class TTempTableReservation {
public:
  TTempTableReservation() = default;
  // Releases what no table took (best effort).
  ~TTempTableReservation();
  TTempTableReservation(const TTempTableReservation&) = delete;
  TTempTableReservation& operator=(const TTempTableReservation&) = delete;

  // Takes a physical name for each entry of hosts (one entry per table to
  // come; hosts with temporary tables of their own take none) and commits a
  // register row for each under guid, in one transaction. Nothing is reserved
  // when the program database is inside a transaction of its caller's (the
  // rows would not be committed before the tables are made); a failure is
  // raised and leaves nothing reserved.
  void Reserve(const std::vector<THostDataBase*>& hosts, const std::string& guid);
  // The first name reserved for host, taken off the list; empty when none is left.
  std::string Take(const THostDataBase* host);
  // Deletes the register rows of the names no table took; never raises (the
  // rows name no table, and a later purge deletes them).
  void Release();
  std::size_t Count() const { return FEntries.size(); }

private:
  struct TEntry {
    const THostDataBase* Host;
    std::string TableName;
  };
  std::vector<TEntry> FEntries;
};

// True for "KSTT" followed by one or more digits (ignoring case and the
// blanks around it): the physical names of the temporary kind.
bool IsTempTableName(const std::string& name);

// What both shapes of temporary-table list offer: positions and the
// look-ups by logical and physical name.
template <class TList> class TTempTableLookups {
public:
  int GetCount() const { return FItems.GetCount(); }
  // Raises "List index out of bounds (<index>)".
  TTempTable* GetItem(int index) const { return FItems.GetItem(index); }
  TTempTable* Last() const { return FItems.Last(); }
  int IndexOf(const TTempTable* table) const { return FItems.IndexOf(table); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  // The first entry of that name, ignoring case; none when absent.
  TTempTable* FindByName(const std::string& name) const;
  TTempTable* FindByTableName(const std::string& tableName) const;
  bool Exists(const std::string& name) const { return FindByName(name) != nullptr; }
  bool TableNameExists(const std::string& tableName) const { return FindByTableName(tableName) != nullptr; }
  // The entry's physical (or catalogue-prefixed) name; name itself when absent.
  std::string GetTableName(const std::string& name) const;
  std::string GetFullTableName(const std::string& name) const;

protected:
  TTempTableLookups() = default;
  ~TTempTableLookups() = default;

  TList FItems;
};

extern template class TTempTableLookups<TRefList<TTempTable>>;
extern template class TTempTableLookups<TOwningList<TTempTable>>;

// Tables that their statements own: the tables a query or a statement names.
class TTempTableRefList : public TTempTableLookups<TRefList<TTempTable>> {
public:
  void Add(TTempTable* table) { FItems.Add(table); }
  // Forgets the last entry of that name (exact); nothing when there is none.
  void Remove(const std::string& name);
  // Forgets every entry of that table.
  void Remove(const TTempTable* table);
  void Clear() { FItems.Clear(); }
};

// Tables read from the register, owned by the list: freeing a created one
// drops it (best effort).
class TTempTableList : public TTempTableLookups<TOwningList<TTempTable>> {
public:
  TTempTableList() = default;
  TTempTableList(const TTempTableList&) = delete;
  TTempTableList& operator=(const TTempTableList&) = delete;

  void Add(std::unique_ptr<TTempTable> table) { FItems.Add(std::move(table)); }
  // From the last entry to the first, each freed.
  void Clear();

  // Register reading: the list is cleared first and filled with one owned
  // entry per row of a configured host; false after reporting an error.
  bool LoadAll();
  bool LoadExpired();
  bool LoadByGUID(const std::string& guid);
  // The tables registered by sessions that no longer run (see
  // TSessionRegister); false, with an empty list, when this session cannot
  // tell (its own register row is not locked).
  bool LoadForEndedSessions();

  int64_t CountRegistered();
  int64_t CountOnHost(THostDataBase& host);
  int64_t CountAll();

  void DropExpired();
  // Drops the host tables of the temporary kind that no register row names;
  // nothing when the register cannot be read.
  void DropOrphans();
  // The query's tables, but never those of another running session.
  void DropForGUID(const std::string& guid);
  void DropForEndedSessions();
  // The login's purge: the expired tables, those of sessions that no longer
  // run, and the host tables of the temporary kind that no row names. Errors
  // leave the rows for the next purge.
  void Purge();
  void DropAll(std::string& errors);
  void DropUnregistered(std::string& errors);
  void DropUnregisteredOnHost(THostDataBase& host, std::string& errors);
  void DeleteRegister();

private:
  bool LoadRegister(const std::string& whereLine);
  void DropEach();
  bool IsRegistered(const std::string& tableName) const;
  // Reads the host's tables of the temporary kind; false after reporting an error.
  bool ReadHostTempTables(THostDataBase& host, std::vector<std::string>& names);
  // Drops those of the host's tables read before that no entry names.
  void DropUnregisteredNames(THostDataBase& host, const std::vector<std::string>& names, std::string& errors);

  // Tables registered for hosts that are not configured here: still registered.
  std::vector<std::string> FOtherHostTables;
};
