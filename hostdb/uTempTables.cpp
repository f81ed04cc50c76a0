#include "hostdb/uTempTables.h"

#include <algorithm>

#include "foundation/ksCancelToken.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uDBTransaction.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSessionRegister.h"

namespace {

constexpr int RegisterErrorCode = ecTempTableRegister;

TDataModuleSQL& ProgramDM() {
  return RequiredDataModuleSQL();
}

void ReportRegisterError(const std::string& message) {
  ReportProgramError(message, RegisterErrorCode);
}

// The session's hosts.
THostDatabaseList& SessionHosts() {
  return HostDBList(RequiredQuorinParams());
}

// A new physical name for a table of a host that keeps temporary tables as
// ordinary ones.
std::string NewPhysicalTableName(THostDataBase& host) {
  std::string name = ProgramDM().NewTempTableName();
  if (host.Access().Dialect().IsDBaseFiles()) name += ".DBF";
  if (!host.TempFilesDir.empty()) name = "\"" + host.TempFilesDir + name + "\"";
  return name;
}

// The register row of a table, owned by this session.
std::string RegisterRowSQL(const std::string& tableName, const std::string& guid, const THostDataBase& host) {
  TDataModuleSQL& dm = ProgramDM();
  return "Insert into KSSQLTEMPTABLES (TABLENAME, GUID, CREATEDATE, HOSTDATABASE, OWNERSESSION) VALUES (" +
         QuoteSQLStringOrNull(tableName) + "," + QuoteSQLStringOrNull(guid) + "," +
         dm.ProgramDatabase().Access().Dialect().DateLiteral(Date()) + "," +
         QuoteSQLStringOrNull(host.DBStorageName) + "," + QuoteSQLStringOrNull(dm.SessionID) + ")";
}

void DeleteRegisterRow(const std::string& tableName) {
  ProgramDM().ExecSQL("Delete from KSSQLTEMPTABLES where TABLENAME = " + QuoteSQLStringOrNull(tableName));
}

} // namespace

bool IsTempTableName(const std::string& name) {
  const std::string text = UpperCase(Trim(name));
  if (text.size() <= 4 || text.compare(0, 4, "KSTT") != 0) return false;
  return std::all_of(text.begin() + 4, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---------------------------------------------------------------------------
// TTempTable

TTempTable::TTempTable() = default;

TTempTable::TTempTable(const std::string& name, const std::string& fieldDefs, const std::string& guid,
                       THostDataBase* host, TTempTableReservation* reservation)
    : Name(name), Host(host), GUID(guid) {
  if (!Host) throw Exception("Unable to find temporary table host database");
  if (Host->Access().Dialect().HasEngineTempTables()) {
    TableName = Name;
  } else {
    if (reservation) TableName = reservation->Take(Host);
    Registered = !TableName.empty();
    if (!Registered) TableName = NewPhysicalTableName(*Host);
  }
  SetFieldDefs(fieldDefs);
}

TTempTable::~TTempTable() {
  if (!Created && !Registered) return;
  try {
    Drop();
  } catch (const std::exception& e) {
    KestrinLog().Log("Error dropping temporary table " + Name, RegisterErrorCode, llError, e.what());
  }
}

void TTempTable::SetFieldDefs(const std::string& fieldDefs) {
  FieldDefs = fieldDefs;
  Fields.clear();
  std::vector<std::string> definitions;
  SplitText(fieldDefs, ',', definitions);
  for (const std::string& definition : definitions) {
    const std::string text = Trim(UpperCase(definition));
    const std::size_t blank = text.find(' ');
    Fields.push_back(Name + "." + (blank == std::string::npos ? std::string() : text.substr(0, blank + 1)));
  }
}

void TTempTable::Prepare() {
  try {
    if (!Host) throw Exception("Unable to find temporary table host database");
    Host->HostPrepareTable(TableName, FieldDefs);
  } catch (const std::exception&) {
    throw Exception("Error creating temporary table " + Name);
  }
}

void TTempTable::CreateOnHost() {
  try {
    if (!Host) throw Exception("Unable to find temporary table host database");
    // The row goes in first (or went in ahead, reserved), committed, with the
    // session that makes the table: another login's purge drops a host table
    // of this kind that no row names, so the table must never be there
    // without its row. When the session no longer runs, the next login's
    // purge drops what it left.
    if (!Registered) ProgramDM().ExecSQL(RegisterRowSQL(TableName, GUID, *Host));
    Registered = true;
    try {
      Host->HostMakeTempTable(TableName, FieldDefs);
    } catch (const std::exception&) {
      Registered = false;
      try {
        DeleteRegisterRow(TableName);
      } catch (const std::exception& e) {
        // Left for a later purge: the row names no table.
        KestrinLog().Log("Error removing the register row of " + TableName, RegisterErrorCode, llWarning,
                         e.what());
      }
      throw;
    }
    Created = true;
  } catch (const std::exception& e) {
    RaiseWithMessage("Error creating temporary table " + Name + "\r\n" + e.what(), e);
  }
}

std::string TTempTable::IndexName(int index) const {
  std::string base = TableName;
  if (Host && !Host->TempFilesDir.empty()) {
    base = StringReplace(base, "\"", "", rfReplaceAll);
    const std::size_t slash = base.find_last_of("\\/");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos) base = base.substr(0, dot);
  }
  return StringReplace(base + "_" + IntToStr(index), "KSTT", "AX", rfNone);
}

std::string TTempTable::AddIndex(const std::string& column) {
  try {
    const std::string upperColumn = UpperCase(column);
    for (std::size_t i = 0; i < Indexes.size(); ++i)
      if (SameText(Indexes[i], column))
        return "CREATED INDEX " + IndexName(static_cast<int>(i)) + " ON " + TableName + "( " + upperColumn +
               ")";
    Indexes.push_back(column);
    return "CREATE INDEX " + IndexName(static_cast<int>(Indexes.size()) - 1) + " ON " + TableName + "( " +
           upperColumn + ")";
  } catch (const std::exception& e) {
    throw Exception("Error creating temporary table index on (" + UpperCase(column) + ")\r\n" + e.what());
  }
}

bool TTempTable::Drop() {
  bool dropped = false;
  const bool made = Created;
  if (made) {
    try {
      if (!Host) throw Exception("Unable to find temporary table host database");
      dropped = Host->HostDropTable(TableName);
    } catch (const std::exception& e) {
      if (UpperCase(e.what()).find("DOES NOT EXIST") != std::string::npos) dropped = true;
    }
  }
  // A table left on its host keeps its row for the next purge; a row
  // reserved for a table never made goes with the table's entry.
  const bool deleteRow = dropped || (!made && Registered);
  Created = false;
  Registered = false;
  try {
    if (deleteRow) {
      DeleteRegisterRow(TableName);
      Indexes.clear();
    }
  } catch (const std::exception& e) {
    throw Exception("Error dropping temporary table " + Name + "\r\n" + e.what());
  }
  return dropped;
}

std::string TTempTable::GetFullTableName() const {
  return (Host ? Host->GetMSCatalogPrefix() : std::string()) + TableName;
}

int TTempTable::GetStatementNo() const {
  return Statement ? Statement->GetNumber() : -1;
}

bool TTempTable::LoadFromDataSet(const TDataSet& row) {
  TableName = Trim(VarToStr(row.FieldByName("TABLENAME")));
  GUID = Trim(VarToStr(row.FieldByName("GUID")));
  const std::string code = VarToStr(row.FieldByName("hostdatabase"));
  Host = nullptr;
  THostDatabaseList* hosts = &SessionHosts();
  if (hosts->GetCount() == 0) throw Exception("Unable to find temporary table host database");
  // A row of a host that this installation does not configure belongs to
  // another installation sharing the program database: never the first host's.
  for (int i = 0; i < hosts->GetCount(); ++i)
    if (hosts->GetItem(i).DBStorageName == code) {
      Host = &hosts->GetItem(i);
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// TTempTableReservation

TTempTableReservation::~TTempTableReservation() {
  Release();
}

void TTempTableReservation::Reserve(const std::vector<THostDataBase*>& hosts, const std::string& guid) {
  Release();
  THostDataBase& program = ProgramDM().ProgramDatabase();
  if (program.InTransaction) return;
  std::vector<THostDataBase*> takers;
  for (THostDataBase* host : hosts)
    if (host && !host->Access().Dialect().HasEngineTempTables()) takers.push_back(host);
  if (takers.empty()) return;
  // The numbers are taken inside the rows' transaction: taken alone, each
  // would end a transaction of its own, a synchronous write apiece.
  TDBTransactionScope transaction(program);
  std::vector<TEntry> entries;
  for (THostDataBase* host : takers)
    entries.push_back({host, NewPhysicalTableName(*host)});
  for (const TEntry& entry : entries)
    transaction.ExecSQL(RegisterRowSQL(entry.TableName, guid, *entry.Host));
  transaction.Commit();
  FEntries = std::move(entries);
}

std::string TTempTableReservation::Take(const THostDataBase* host) {
  for (auto entry = FEntries.begin(); entry != FEntries.end(); ++entry)
    if (entry->Host == host) {
      std::string name = std::move(entry->TableName);
      FEntries.erase(entry);
      return name;
    }
  return {};
}

void TTempTableReservation::Release() {
  if (FEntries.empty()) return;
  std::string names;
  for (const TEntry& entry : FEntries)
    names += (names.empty() ? "" : ",") + QuoteSQLStringOrNull(entry.TableName);
  FEntries.clear();
  try {
    ProgramDM().ExecSQL("Delete from KSSQLTEMPTABLES where TABLENAME in (" + names + ")");
  } catch (const std::exception& e) {
    KestrinLog().Log("Error removing the register rows of unused temporary table names", RegisterErrorCode,
                     llWarning, e.what());
  }
}

// ---------------------------------------------------------------------------
// TTempTableList

template <class TList> TTempTable* TTempTableLookups<TList>::FindByName(const std::string& name) const {
  for (TTempTable& table : FItems)
    if (SameText(table.Name, name)) return &table;
  return nullptr;
}

template <class TList>
TTempTable* TTempTableLookups<TList>::FindByTableName(const std::string& tableName) const {
  for (TTempTable& table : FItems)
    if (SameText(table.TableName, tableName)) return &table;
  return nullptr;
}

template <class TList> std::string TTempTableLookups<TList>::GetTableName(const std::string& name) const {
  const TTempTable* table = FindByName(name);
  return table ? table->TableName : name;
}

template <class TList> std::string TTempTableLookups<TList>::GetFullTableName(const std::string& name) const {
  const TTempTable* table = FindByName(name);
  return table ? table->GetFullTableName() : name;
}

template class TTempTableLookups<TRefList<TTempTable>>;
template class TTempTableLookups<TOwningList<TTempTable>>;

void TTempTableRefList::Remove(const std::string& name) {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (FItems.GetItem(i)->Name == name) {
      FItems.Delete(i);
      return;
    }
}

void TTempTableRefList::Remove(const TTempTable* table) {
  while (FItems.Remove(table) >= 0) {
  }
}

void TTempTableList::Clear() {
  FItems.Clear();
  FOtherHostTables.clear();
}

// --- Register

bool TTempTableList::LoadRegister(const std::string& whereLine) {
  Clear();
  try {
    std::unique_ptr<TKsQuery> query = ProgramDM().NewQuery();
    query->GetSQL() = {"select TABLENAME, GUID, HOSTDATABASE from KSSQLTEMPTABLES"};
    if (!whereLine.empty()) query->GetSQL().push_back(whereLine);
    query->Open();
    while (!query->Eof()) {
      auto table = std::make_unique<TTempTable>();
      if (table->LoadFromDataSet(query->GetDataset()))
        Add(std::move(table));
      else
        FOtherHostTables.push_back(table->TableName);
      query->Next();
    }
    query->Close();
    return true;
  } catch (const std::exception& e) {
    ReportRegisterError(std::string("Error reading temporary tables\r\n") + e.what());
    return false;
  }
}

bool TTempTableList::LoadAll() {
  return LoadRegister("");
}

bool TTempTableList::LoadExpired() {
  const TSQLDialect dialect = ProgramDM().ProgramDatabase().Access().Dialect();
  std::string where = "where CREATEDATE < " + dialect.DateLiteral(TDateTime(Date() - 1));
  // A session that has run since before yesterday keeps its tables; a
  // session that cannot tell the running sessions apart takes them all.
  if (DataModuleSQL && DataModuleSQL->SessionRegister().Active())
    where += " and (OWNERSESSION is null or " + TSessionRegister::EndedSessionCondition("OWNERSESSION") + ")";
  return LoadRegister(where);
}

bool TTempTableList::LoadByGUID(const std::string& guid) {
  return LoadRegister("where GUID = " + QuoteSQLStringOrNull(guid));
}

bool TTempTableList::LoadForEndedSessions() {
  // Only a session that holds its own register lock can tell the ended
  // sessions from the running ones.
  if (!DataModuleSQL || !DataModuleSQL->SessionRegister().Active()) {
    Clear();
    return false;
  }
  DataModuleSQL->SessionRegister().RemoveEndedSessions();
  return LoadRegister("where OWNERSESSION is not null and " +
                      TSessionRegister::EndedSessionCondition("OWNERSESSION"));
}

int64_t TTempTableList::CountRegistered() {
  try {
    return ProgramDM().GetIntegerFromSQL("SELECT Count(*) from KSSQLTEMPTABLES");
  } catch (const std::exception& e) {
    ReportRegisterError(std::string("Error counting temporary tables\r\n") + e.what());
    return 0;
  }
}

bool TTempTableList::ReadHostTempTables(THostDataBase& host, std::vector<std::string>& names) {
  names.clear();
  // A session without host connections has nothing to read there.
  if (!host.Connected()) return true;
  try {
    const std::vector<std::string> sql = host.Access().TempTableListSQL();
    if (sql.empty()) return true;
    TKsQuery query(host);
    query.GetSQL() = sql;
    query.Open();
    while (!query.Eof()) {
      const std::string name = VarToStr(query.GetDataset().FieldValue(0));
      if (IsTempTableName(name)) names.push_back(name);
      query.Next();
    }
    query.Close();
    return true;
  } catch (const std::exception& e) {
    ReportRegisterError("Error reading temporary tables of " + host.DBName + "\r\n" + e.what());
    return false;
  }
}

int64_t TTempTableList::CountOnHost(THostDataBase& host) {
  std::vector<std::string> names;
  if (!ReadHostTempTables(host, names)) return 0;
  return static_cast<int64_t>(names.size());
}

int64_t TTempTableList::CountAll() {
  const int64_t registered = CountRegistered();
  int64_t onHosts = 0;
  THostDatabaseList& hosts = SessionHosts();
  for (int i = 0; i < hosts.GetCount(); ++i)
    onHosts += CountOnHost(hosts.GetItem(i));
  return std::max(registered, onHosts);
}

// --- Dropping

void TTempTableList::DropEach() {
  for (TTempTable& table : FItems) {
    // A cancelled purge leaves the rest registered for the next one.
    if (CancelRequested()) return;
    // A host this session has not connected keeps its tables for a later purge.
    if (!table.Host || !table.Host->Connected()) continue;
    try {
      table.Created = true;
      table.Drop();
    } catch (const std::exception&) {
      // Left registered: the next purge tries again.
    }
  }
}

void TTempTableList::DropExpired() {
  if (LoadExpired()) DropEach();
}

void TTempTableList::DropForGUID(const std::string& guid) {
  // Another session may be running the same query (without its lock): its
  // tables stay. This session's, those of ended sessions and those that
  // name no session go; a session that cannot tell drops them all.
  std::string where = "where GUID = " + QuoteSQLStringOrNull(guid);
  if (DataModuleSQL && DataModuleSQL->SessionRegister().Active())
    where +=
        " and (OWNERSESSION is null or OWNERSESSION = " + QuoteSQLStringOrNull(DataModuleSQL->SessionID) +
        " or " + TSessionRegister::EndedSessionCondition("OWNERSESSION") + ")";
  if (LoadRegister(where)) DropEach();
}

void TTempTableList::DropForEndedSessions() {
  if (LoadForEndedSessions()) DropEach();
}

void TTempTableList::Purge() {
  if (CancelRequested()) return;
  DropExpired();
  DropForEndedSessions();
  DropOrphans();
  Clear();
}

void TTempTableList::DropOrphans() {
  // The hosts are read before the register. A table is registered before it
  // is made, so a table another session has just made is named by a row by
  // the time the register is read; read the other way round, its row could
  // come in between and the running session lose its table.
  THostDatabaseList& hosts = SessionHosts();
  std::vector<std::vector<std::string>> found(static_cast<std::size_t>(hosts.GetCount()));
  for (int i = 0; i < hosts.GetCount(); ++i)
    if (!ReadHostTempTables(hosts.GetItem(i), found[i])) found[i].clear();
  // Without the whole register every table of another running copy would
  // look unregistered.
  if (!LoadAll()) return;
  std::string errors;
  for (int i = 0; i < hosts.GetCount(); ++i)
    DropUnregisteredNames(hosts.GetItem(i), found[i], errors);
}

void TTempTableList::DropAll(std::string& errors) {
  LoadAll();
  errors.clear();
  for (TTempTable& table : FItems) {
    // The tables not dropped yet stay registered.
    if (CancelRequested()) return;
    try {
      table.Created = true;
      table.Drop();
    } catch (const std::exception& e) {
      errors += "\r\n" + table.TableName + ": " + e.what() + "\r\n";
    }
  }
  Clear();
  std::string more;
  DropUnregistered(more);
  errors += more;
  DeleteRegister();
}

bool TTempTableList::IsRegistered(const std::string& tableName) const {
  if (TableNameExists(tableName)) return true;
  return std::any_of(FOtherHostTables.begin(), FOtherHostTables.end(),
                     [&](const std::string& name) { return SameText(name, tableName); });
}

void TTempTableList::DropUnregistered(std::string& errors) {
  errors.clear();
  THostDatabaseList& hosts = SessionHosts();
  for (int i = 0; i < hosts.GetCount(); ++i)
    DropUnregisteredOnHost(hosts.GetItem(i), errors);
}

void TTempTableList::DropUnregisteredOnHost(THostDataBase& host, std::string& errors) {
  std::vector<std::string> names;
  if (ReadHostTempTables(host, names)) DropUnregisteredNames(host, names, errors);
}

void TTempTableList::DropUnregisteredNames(THostDataBase& host, const std::vector<std::string>& names,
                                           std::string& errors) {
  std::vector<std::string> orphans;
  for (const std::string& name : names)
    if (!IsRegistered(Trim(name))) orphans.push_back(name);
  for (const std::string& name : orphans) {
    if (CancelRequested()) return;
    try {
      host.HostDropTableNow(name);
    } catch (const std::exception& e) {
      errors += "\r\n" + name + ": " + e.what() + "\r\n";
    }
  }
}

void TTempTableList::DeleteRegister() {
  try {
    ProgramDM().ExecSQL("DELETE from KSSQLTEMPTABLES");
  } catch (const std::exception& e) {
    ReportRegisterError(std::string("Error deleting temporary table register\r\n") + e.what());
  }
}
