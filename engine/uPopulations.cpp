#include "engine/uPopulations.h"

#include <algorithm>

#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksGUID.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uDBTransaction.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uIBFuncs.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSessionRegister.h"
#include "platform/db/ksDBConnection.h"
#include "platform/db/ksDataSet.h"

namespace {

TDataModuleSQL& DataModule() {
  return RequiredDataModuleSQL();
}

THostDataBase& ProgramDB() {
  return DataModule().ProgramDatabase();
}

void Report(const std::string& message, int code) {
  ReportProgramError(message, code);
}

// Inserts the register row and gives the POPULATIONID the database generated
// for it, read in the insert's own transaction: from the insert itself where
// the engine returns it, else from the connection's last generated id.
int InsertPopulationRow(THostDataBase& database, const std::vector<Variant>& values) {
  const TODBCServerKind kind = database.Access().ServerKind();
  std::vector<std::string> sql = {
      "Insert into KSPOPULATIONS  (POPULATIONNAME, OWNERGUID, DELWITHSESSION, DESCRIPTION, CREATEDATE, "
      "OWNERSESSION)"};
  if (kind == TODBCServerKind::SQLServer) sql.push_back("OUTPUT INSERTED.POPULATIONID");
  sql.push_back("Values( :POPULATIONNAME, :OWNERGUID, :DELWITHSESSION, :DESCRIPTION, :CREATEDATE, "
                ":OWNERSESSION )");
  auto statement = [&](const std::vector<std::string>& lines, bool withValues) {
    auto query = DataModule().NewQuery();
    query->GetSQL() = lines;
    for (std::size_t i = 0; withValues && i < values.size(); ++i)
      query->Params().SetParamValue(static_cast<int>(i), values[i]);
    return query;
  };
  std::unique_ptr<TKsQuery> id;
  if (kind == TODBCServerKind::SQLite) {
    auto insert = statement(sql, true);
    insert->ExecSQLNoTransaction();
    insert->Close();
    id = statement({"SELECT last_insert_rowid()"}, false);
  } else {
    if (kind != TODBCServerKind::SQLServer) sql.push_back("RETURNING POPULATIONID");
    id = statement(sql, true);
  }
  id->Open();
  if (id->Eof()) throw Exception("The new population row gave no POPULATIONID");
  const int populationID = static_cast<int>(id->GetDataset().FieldValue(0).AsInteger());
  id->Close();
  return populationID;
}

constexpr int DropBuildAttempts = 4;
constexpr int IndexAttempts = 4;

// The rows of a population's name (stored upper- or lower-cased) and owner.
std::string NameAndOwnerCondition(const std::string& name, const std::string& guidText) {
  return "OWNERGUID = " + QuoteSQLStringOrNull(guidText) + " AND POPULATIONNAME IN (" +
         QuoteSQLStringOrNull(UpperCase(name)) + ", " + QuoteSQLStringOrNull(LowerCase(name)) + ")";
}

std::vector<int> PopulationIDs(const std::string& condition) {
  std::vector<int> ids;
  auto query = DataModule().NewQuery();
  query->GetSQL() = {"SELECT POPULATIONID FROM KSPOPULATIONS WHERE " + condition};
  query->Open();
  for (; !query->Eof(); query->Next())
    ids.push_back(static_cast<int>(query->GetDataset().FieldValue(0).AsInteger()));
  query->Close();
  return ids;
}

// Runs work in a transaction of the program database of its own and commits
// it; a failure is rolled back and raised, never reported: the callers
// decide what a refusal means. Raises when a transaction of the caller is
// open on the connection. A drop's attempt on an InterBase-kind database
// takes the waiting drop's transaction (see IBStartDropTransaction) and
// ends it with a plain commit, so that its lock wait ends with it.
template <class TWork> void InOwnTransaction(THostDataBase& database, TWork work, int dropAttempt = 0) {
  if (database.InTransaction) throw Exception("The program database is inside another transaction");
  THostAccess& access = database.Access();
  const bool waitingDrop = dropAttempt > 0 && access.Kind() == dbiInterBase;
  if (waitingDrop)
    IBStartDropTransaction(access.Connection(), dropAttempt);
  else
    access.BeginTransaction();
  database.InTransaction = true;
  try {
    work([&database](const std::string& sql) {
      TKsQuery query(database);
      query.GetSQL() = {sql};
      query.ExecSQLNoTransaction();
      query.Close();
    });
    database.InTransaction = false;
    if (waitingDrop)
      access.Connection().Commit();
    else
      access.CommitTransaction();
  } catch (...) {
    database.InTransaction = false;
    try {
      access.RollbackTransaction();
    } catch (const std::exception& e) {
      KestrinLog().Log("Rolling back a population's transaction failed", ecHostWrite, llWarning, e.what());
    }
    throw;
  }
}

// What the user and the error log are told of a build whose table the engine
// reports damaged, at the drop that finds it and at each later one that meets it.
std::string DamagedTableMessage(const std::string& table, const std::string& file) {
  return "Population table " + table +
         " cannot be dropped: the program database file appears damaged at the table (a drop of it was cut "
         "off before it completed). The program database needs repair: until it is repaired the table is "
         "left as it is and each login tells this again. gfix -mend does not "
         "repair it: it only marks damaged records and pages so that a backup passes over them, and this "
         "table has lost its list of pages. To repair it, with every session of the program closed, back "
         "the file up without the table's rows and restore it to a new file that replaces the old one "
         "(gbak -b -skip_data " +
         table + " " + file + " BACKUP; gbak -c BACKUP NEWFILE); the next login then drops the table.";
}

// When the program database file was made: a restore makes a new file, with
// a later time.
Variant ProgramFileCreated() {
  Variant created;
  DataModule().GetValueFromSQL("SELECT MON$CREATION_DATE FROM MON$DATABASE", created);
  return created;
}

// A build whose table the engine reports damaged is set aside: its row keeps
// no name, DELWITHSESSION becomes 'N' (which the purges of the session's own
// populations pass over) and CREATEDATE the time the file was made. Every
// drop of it is then left out, and the user told of the repair, until the
// file is restored (made later): another drop of a damaged table can leave
// the engine unable to detach from the file at all.
void SetAsideDamagedBuild(int populationID, const std::string& table, const std::exception& cause) {
  try {
    InOwnTransaction(ProgramDB(), [&](auto exec) {
      exec("UPDATE KSPOPULATIONS SET DELWITHSESSION = 'N', CREATEDATE = (SELECT MON$CREATION_DATE FROM "
           "MON$DATABASE) WHERE POPULATIONID = " +
           IntToStr(populationID) + " AND POPULATIONNAME IS NULL");
    });
  } catch (const std::exception& e) {
    KestrinLog().Log("Population build " + IntToStr(populationID) + " not set aside", ecHostWrite, llWarning,
                     e.what());
  }
  KestrinLog().Log("Population table " + table + " is damaged", ecHostWrite, llWarning, cause.what());
  Report(DamagedTableMessage(table, ProgramDB().Database), ecHostWrite);
}

// True, having told the user again, when the build was set aside as damaged
// in this very file (see SetAsideDamagedBuild).
bool LeftAsDamaged(int populationID, const std::string& table) {
  auto query = DataModule().NewQuery();
  query->GetSQL() = {"SELECT DELWITHSESSION, CREATEDATE FROM KSPOPULATIONS WHERE POPULATIONID = " +
                     IntToStr(populationID) + " AND POPULATIONNAME IS NULL"};
  query->Open();
  const bool setAside = !query->Eof() && StartsText("N", Trim(query->GetDataset().FieldValue(0).AsString()));
  const Variant setAsideAt = setAside ? query->GetDataset().FieldValue(1) : Variant();
  query->Close();
  if (!setAside) return false;
  const Variant created = ProgramFileCreated();
  // A file made after the build was set aside is a restored one.
  if (!setAsideAt.IsNull() && !created.IsNull() && !created.IsEmpty() &&
      created.AsDateTime().Val > setAsideAt.AsDateTime().Val)
    return false;
  Report(DamagedTableMessage(table, ProgramDB().Database), ecHostWrite);
  return true;
}

// Drops a build's table and its row in one transaction that first locks the
// row: of the sessions that try at the same moment (logins purging one ended
// session, publishers retiring one build) one drops it and the others are
// refused and leave it. A table still in use (read by another session, or
// held by the engine after this session filled it) is waited for as the host
// layer's drop of a table waits, and otherwise stays, with its row, for a
// later purge. On an InterBase-kind database the table's indexes go first in
// a transaction of their own that also locks the row (see
// IBDropIndexStatements): a process killed while the table's drop commits
// then leaves a table the next purge can drop. Nothing is raised; only a
// damaged table is reported (see SetAsideDamagedBuild); true when the build
// is gone.
bool DropBuildQuietly(int populationID) {
  THostDataBase& database = ProgramDB();
  const bool interBase = database.Access().Kind() == dbiInterBase;
  const int attempts = interBase ? IBDropAttempts : DropBuildAttempts;
  const std::string table = "KSPOP" + IntToStr(populationID);
  const std::string key = " WHERE POPULATIONID = " + IntToStr(populationID);
  try {
    if (interBase && LeftAsDamaged(populationID, table)) return false;
  } catch (const std::exception& e) {
    KestrinLog().Log("Population build " + IntToStr(populationID) + " not looked up", ecHostWrite, llWarning,
                     e.what());
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    bool claimed = false;
    try {
      // An index the session's own compiled statements still use is refused
      // alone: the table's drop takes it.
      if (interBase) {
        try {
          InOwnTransaction(
              database,
              [&](auto exec) {
                exec("UPDATE KSPOPULATIONS SET DELWITHSESSION = DELWITHSESSION" + key);
                claimed = true;
                for (const std::string& statement :
                     IBDropIndexStatements(table, database.Access().Connection()))
                  exec(statement);
              },
              attempt);
        } catch (const std::exception& e) {
          if (!claimed || IBIsDamagedFileRefusal(e)) throw;
        }
      }
      claimed = false;
      InOwnTransaction(
          database,
          [&](auto exec) {
            exec("UPDATE KSPOPULATIONS SET DELWITHSESSION = 'Y'" + key);
            claimed = true;
            try {
              exec("DROP TABLE " + table);
            } catch (const std::exception& e) {
              if (!IsMissingTableMessage(e.what())) throw;
            }
            exec("DELETE FROM KSPOPULATIONS" + key);
          },
          attempt);
      return true;
    } catch (const std::exception& e) {
      if (!claimed) {
        KestrinLog().Log("Population table " + table + " is being dropped by another session", ecHostWrite,
                         llTrace, e.what());
        return false;
      }
      if (interBase && IBIsDamagedFileRefusal(e)) {
        SetAsideDamagedBuild(populationID, table, e);
        return false;
      }
      if (attempt < attempts && (!interBase || IBIsPassingDropRefusal(e))) {
        if (interBase)
          IBPauseBeforeDropAttempt(attempt);
        else
          Pause(50 * attempt);
        continue;
      }
      KestrinLog().Log("Population table " + table + " stays for a later purge", ecHostWrite, llWarning,
                       e.what());
      return false;
    }
  }
}

// The session's attachments to an InterBase-kind program database: its own
// connection and that of every connected host that names the same database
// (the host that statements reading populations run on). Each attachment
// keeps its own view of the catalogue.
std::vector<TDBConnection*> ProgramDatabaseAttachments() {
  THostDataBase& program = ProgramDB();
  std::vector<TDBConnection*> attachments = {&program.Access().Connection()};
  THostDatabaseList* hosts = QuorinParams ? QuorinParams->Slots.Find<THostDatabaseList>() : nullptr;
  for (int i = 0; hosts && i < hosts->GetCount(); ++i) {
    THostDataBase& host = hosts->GetItem(i);
    THostAccess* access = host.FindAccess();
    if (&host == &program || !access || access->Kind() != dbiInterBase || host.Database != program.Database ||
        !host.Connected())
      continue;
    TDBConnection* connection = &access->Connection();
    if (std::find(attachments.begin(), attachments.end(), connection) == attachments.end())
      attachments.push_back(connection);
  }
  return attachments;
}

} // namespace

std::string PopulationSessionID() {
  return DataModule().SessionID;
}

// ---------------------------------------------------------------------------
// TPopulation

TPopulation::TPopulation() = default;
TPopulation::~TPopulation() = default;

void TPopulation::Assign(const TPopulation& source) {
  Alias = source.Alias;
  Exists = source.Exists;
  MaxAge = source.MaxAge;
  CreateDate = source.CreateDate;
  DelWithSession = source.DelWithSession;
  Description = source.Description;
  Definition = source.Definition;
  FIndexes = source.FIndexes;
  OwnerGUID = source.OwnerGUID;
  Owner = source.Owner;
  PopulationID = source.PopulationID;
  FPopulationName = source.FPopulationName;
  FReadHold = source.FReadHold;
}

void TPopulation::SetPopulationName(const std::string& name) {
  FPopulationName = UpperCase(name);
}

bool TPopulation::SetMaxAgeText(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3) return false;
  int64_t numbers[3] = {};
  for (int i = 0; i < 3; ++i)
    if (!IsNumeric(parts[i]) || !TryStrToInt(Trim(parts[i]), numbers[i])) return false;
  TDateTime time;
  if (!TryEncodeTime(static_cast<int>(numbers[1]), static_cast<int>(numbers[2]), 0, 0, time)) return false;
  MaxAge = TDateTime(static_cast<double>(numbers[0]) + time.Val);
  return true;
}

std::string TPopulation::GetOwnerGUIDText() const {
  return IsGUIDString(OwnerGUID) ? UpperCase(OwnerGUID) : std::string();
}

TVexaQuery* TPopulation::GetOwnerQuery() const {
  // Looked up each time: the shared list may have been reloaded since.
  if (OwnerGUID.empty()) return nullptr;
  TVexaQueryList* list = SharedQueryList();
  return list ? list->FindByGUID(OwnerGUID) : nullptr;
}

std::string TPopulation::GetOwnerQueryName() const {
  TVexaQuery* query = GetOwnerQuery();
  return query ? query->GetSQLName() : std::string();
}

std::string TPopulation::GetTableName() const {
  return "KSPOP" + IntToStr(PopulationID);
}

std::string TPopulation::GetQualifiedTableName() const {
  return ProgramDB().GetMSCatalogPrefix() + GetTableName();
}

std::string TPopulation::GetUniqueName() const {
  return GetOwnerGUIDText() + "." + FPopulationName;
}

std::string TPopulation::GetDisplayName() const {
  return GetOwnerQueryName() + "." + FPopulationName;
}

std::string TPopulation::IndexName(int index) const {
  return "IXP" + IntToStr(PopulationID) + "_" + IntToStr(index);
}

const std::vector<std::string>& TPopulation::GetFieldList() {
  if (FFieldList) return *FFieldList;
  try {
    auto query = DataModule().NewQuery();
    query->GetSQL() = {"select * FROM " + GetTableName()};
    query->Open();
    auto fields = std::make_unique<std::vector<std::string>>();
    for (const TFieldDef& def : query->GetDataset().GetFieldDefs())
      fields->push_back(Alias + "." + def.Name);
    query->Close();
    FFieldList = std::move(fields);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error retreiving population fieldlist\r\n") + e.what());
  }
  return *FFieldList;
}

void TPopulation::ReadFromDataSet(const TDataSet& row) {
  const Variant* id = FindFieldValue("POPULATIONID", row);
  PopulationID = id ? static_cast<int>(id->AsInteger()) : 0;
  SetPopulationName(GetFieldAsTrimmedString("POPULATIONNAME", row));
  const std::string guid = GetFieldAsTrimmedString("OWNERGUID", row);
  OwnerGUID = IsGUIDString(guid) ? UpperCase(guid) : std::string();
  const Variant* created = FindFieldValue("CREATEDATE", row);
  CreateDate = created ? created->AsDateTime() : TDateTime();
  DelWithSession = StartsText("Y", GetFieldAsTrimmedString("DELWITHSESSION", row));
  Description = GetFieldAsTrimmedString("DESCRIPTION", row);
  Exists = true;
}

bool TPopulation::Find() {
  try {
    const std::string guid = QuoteSQLStringOrNull(GetOwnerGUIDText());
    auto query = DataModule().NewQuery();
    query->GetSQL() = {"SELECT * FROM KSPOPULATIONS ",
                       "WHERE POPULATIONNAME = " + QuoteSQLStringOrNull(UpperCase(FPopulationName)),
                       "AND OWNERGUID = " + guid,
                       "UNION ",
                       "SELECT * FROM KSPOPULATIONS ",
                       "WHERE POPULATIONNAME = " + QuoteSQLStringOrNull(LowerCase(FPopulationName)),
                       "AND OWNERGUID = " + guid};
    query->Open();
    // While two builds publish at once both carry the name: the newest is
    // the population.
    bool found = false;
    int newest = 0;
    for (; !query->Eof(); query->Next()) {
      const Variant* id = FindFieldValue("POPULATIONID", query->GetDataset());
      const int rowID = id ? static_cast<int>(id->AsInteger()) : 0;
      if (found && rowID <= newest) continue;
      ReadFromDataSet(query->GetDataset());
      found = true;
      newest = rowID;
    }
    query->Close();
    return found;
  } catch (const std::exception& e) {
    Report(e.what(), ecPopulationFind);
    return false;
  }
}

void TPopulation::MakeBuild() {
  THostDataBase& database = ProgramDB();
  // The row has no name until the build is published: no other session
  // finds it, and the purges take it with the session that made it.
  const std::vector<Variant> values = {
      Variant::Null(), Variant(GetOwnerGUIDText()),
      Variant("Y"),    Description.empty() ? Variant::Null() : Variant(Description),
      Variant(Now()),  Variant(PopulationSessionID()),
  };
  PopulationID = 0;
  {
    TDBTransactionScope transaction(database);
    PopulationID = InsertPopulationRow(database, values);
    transaction.Commit();
  }
  FPending = true;
  FIndexes.clear();
  FFieldList.reset();
  if (PopulationID > 0) {
    database.HostMakeTable(GetTableName(), Definition);
    Exists = true;
  }
}

void TPopulation::DropEarlierBuild(int populationID) {
  // Only a build that lost its name (never published, or retired by a newer
  // one) goes; the stored population is retired by this build's publishing.
  auto query = DataModule().NewQuery();
  query->GetSQL() = {"SELECT POPULATIONNAME FROM KSPOPULATIONS WHERE POPULATIONID = " +
                     IntToStr(populationID)};
  query->Open();
  const bool unnamed = !query->Eof() && query->GetDataset().FieldValue(0).IsNull();
  query->Close();
  if (unnamed) DropBuildQuietly(populationID);
}

bool TPopulation::Register() {
  try {
    MakeBuild();
    Publish();
    return PopulationID > 0;
  } catch (const std::exception& e) {
    throw Exception("Error creating population " + FPopulationName + "\r\n" + e.what());
  }
}

bool TPopulation::Reset() {
  const int earlier = PopulationID;
  try {
    MakeBuild();
    if (earlier > 0 && earlier != PopulationID) DropEarlierBuild(earlier);
  } catch (const std::exception& e) {
    throw Exception("Error resetting population " + FPopulationName + "\r\n" + e.what());
  }
  return PopulationID > 0;
}

namespace {
constexpr int PublishAttempts = 8;
constexpr int PublishPauseMs = 25;
} // namespace

void TPopulation::Publish() {
  if (!FPending || PopulationID <= 0) return;
  try {
    THostDataBase& database = ProgramDB();
    // Another session publishing a build of the same name may be retiring
    // this build's row at this moment (below): the write waits for its
    // commit and is made again.
    for (int attempt = 1;; ++attempt) {
      try {
        database.HostExecSQL(
            "UPDATE KSPOPULATIONS  SET POPULATIONNAME = " + QuoteSQLStringOrNull(FPopulationName) +
            ", DELWITHSESSION = " + QuoteSQLStringOrNull(DelWithSession ? "Y" : "N") + ", OWNERSESSION = " +
            QuoteSQLStringOrNull(PopulationSessionID()) + " WHERE POPULATIONID = " + IntToStr(PopulationID));
        break;
      } catch (const std::exception& e) {
        if (attempt >= PublishAttempts || !IsRowWriteConflict(e)) throw;
        Pause(PublishPauseMs * attempt);
      }
    }
    FPending = false;
    // Every older build of the name is retired; this one too when a newer
    // build was published first. Another session retiring the same row at
    // the same moment makes the update fail here: that session finishes it.
    const std::vector<int> named = PopulationIDs(NameAndOwnerCondition(FPopulationName, GetOwnerGUIDText()));
    const int newest = named.empty() ? PopulationID : *std::max_element(named.begin(), named.end());
    for (int id : named) {
      if (id >= newest) continue;
      try {
        database.HostExecSQL("UPDATE KSPOPULATIONS  SET POPULATIONNAME = NULL, DELWITHSESSION = 'Y' WHERE "
                             "POPULATIONID = " +
                             IntToStr(id) + " AND POPULATIONNAME IS NOT NULL");
      } catch (const std::exception& e) {
        KestrinLog().Log("Population build " + IntToStr(id) + " of " + FPopulationName + " not retired",
                         ecHostWrite, llWarning, e.what());
        continue;
      }
      // This session's own build may still be open in its run's results: it
      // goes with the statement's next build or the session's purge.
      if (id != PopulationID) DropBuildQuietly(id);
    }
  } catch (const std::exception& e) {
    throw Exception("Error resetting population " + FPopulationName + "\r\n" + e.what());
  }
}

void TPopulation::Drop() {
  try {
    if (Exists && FPopulationName.empty()) {
      // A build nobody sees: one that is still read stays for a later purge.
      DropBuildQuietly(PopulationID);
    } else if (Exists) {
      THostDataBase& database = ProgramDB();
      // A table that is already gone counts as dropped; the host layer
      // recognises each engine's own message for it.
      if (database.HostDropTable(GetTableName())) {
        FIndexes.clear();
        FFieldList.reset();
        database.HostExecSQL("Delete from KSPOPULATIONS where POPULATIONID = " + IntToStr(PopulationID));
      }
    }
    Exists = false;
  } catch (const std::exception& e) {
    throw Exception("Error dropping population " + FPopulationName + "\r\n" + e.what());
  }
}

void TPopulation::CheckCurrent() {
  if (!DataModule().TableExists(GetTableName()))
    throw Exception("Population Table for " + GetDisplayName() + " missing");
  if (Now().Val - CreateDate.Val > MaxAge.Val)
    throw Exception("Population " + GetDisplayName() + " needs re-running");
}

bool TPopulation::HoldForReading() {
  FReadHold.reset();
  THostAccess& access = ProgramDB().Access();
  // Only there does a prepared statement keep its table from being dropped.
  if (access.Kind() != dbiInterBase) return true;
  // Every attachment that may read the table holds it: a drop that waits for
  // the table and is refused makes an attachment that knows the table
  // without holding it take it for dropped ("table id N is not defined")
  // for as long as the attachment lasts.
  auto holds = std::make_shared<std::vector<std::unique_ptr<TDBStatement>>>();
  try {
    for (TDBConnection* attachment : ProgramDatabaseAttachments())
      holds->push_back(attachment->Prepare("select * from " + GetTableName(), false));
  } catch (const std::exception& e) {
    KestrinLog().Log("Population table " + GetTableName() + " cannot be held for reading", ecHostWrite,
                     llTrace, e.what());
    return false;
  }
  FReadHold = std::move(holds);
  return true;
}

std::string TPopulation::AddIndex(const std::string& fields) {
  auto found = std::find_if(FIndexes.begin(), FIndexes.end(),
                            [&](const std::string& indexed) { return SameText(indexed, fields); });
  if (found != FIndexes.end()) {
    const int index = static_cast<int>(found - FIndexes.begin());
    return "CREATED INDEX " + IndexName(index) + " ON " + GetTableName() + "( " + fields + ")";
  }
  const int index = static_cast<int>(FIndexes.size());
  FIndexes.push_back(fields);
  const std::string tail = IndexName(index) + " ON " + GetTableName() + "( " + fields + ")";
  // In a transaction of its own, so that a refused index leaves nothing
  // pending on the connection for its next write to fail on; a table held a
  // moment by another session's work on the catalogue is tried again.
  for (int attempt = 1; attempt <= IndexAttempts; ++attempt) {
    try {
      InOwnTransaction(ProgramDB(), [&](auto exec) { exec("CREATE INDEX " + tail); });
      return "CREATED INDEX " + tail;
    } catch (const std::exception& e) {
      const std::string message = LowerCase(e.what());
      if (message.find("in use") == std::string::npos && message.find("conflict") == std::string::npos) break;
      Pause(50 * attempt);
    }
  }
  // The caller runs the returned CREATE INDEX text itself.
  return "CREATE INDEX " + tail;
}

// ---------------------------------------------------------------------------
// TPopulations

template <class TList> TPopulation* TPopulationLookups<TList>::FindByName(const std::string& name) const {
  for (TPopulation& population : FItems)
    if (SameText(population.GetPopulationName(), name)) return &population;
  return nullptr;
}

template <class TList> TPopulation* TPopulationLookups<TList>::FindByAlias(const std::string& alias) const {
  for (TPopulation& population : FItems)
    if (SameText(population.Alias, alias)) return &population;
  return nullptr;
}

template <class TList>
TPopulation* TPopulationLookups<TList>::FindByUniqueName(const std::string& uniqueName) const {
  for (TPopulation& population : FItems)
    if (SameText(population.GetUniqueName(), uniqueName)) return &population;
  return nullptr;
}

template class TPopulationLookups<TRefList<TPopulation>>;
template class TPopulationLookups<TOwningList<TPopulation>>;

void TPopulationRefList::Add(TPopulation* population) {
  FItems.Add(population);
  population->Owner = this;
}

void TPopulationRefList::Remove(const TPopulation* population) {
  while (FItems.Remove(population) >= 0) {
  }
}

void TPopulationRefList::LoadByOwnerAndForget(const std::string& guidText) {
  Clear();
  TPopulations stored;
  stored.LoadByOwner(guidText);
}

void TPopulationRefList::PublishBuilt() {
  for (TPopulation& population : FItems)
    if (population.IsPending()) population.Publish();
}

void TPopulations::Add(std::unique_ptr<TPopulation> population) {
  TPopulation& added = FItems.AddItem(std::move(population));
  added.Owner = this;
}

TPopulation* TPopulations::AddCopy(const TPopulation& population) {
  TPopulation* entry = FindByUniqueName(population.GetUniqueName());
  if (!entry) entry = &FItems.AddItem(std::make_unique<TPopulation>());
  entry->Assign(population);
  entry->Owner = this;
  return entry;
}

bool TPopulations::Load(const std::string& sql) {
  Clear();
  try {
    auto query = DataModule().NewQuery();
    query->GetSQL() = {sql};
    query->Open();
    while (!query->Eof()) {
      auto population = std::make_unique<TPopulation>();
      population->ReadFromDataSet(query->GetDataset());
      Add(std::move(population));
      query->Next();
    }
    query->Close();
    return true;
  } catch (const std::exception& e) {
    Report(e.what(), ecTempTableRegister);
    return false;
  }
}

bool TPopulations::LoadAll() {
  return Load("select * from KSPOPULATIONS where POPULATIONNAME is not null");
}

bool TPopulations::LoadByOwner(const std::string& guidText) {
  return Load("select * FROM KSPOPULATIONS where OWNERGUID = " + QuoteSQLStringOrNull(guidText));
}

TPopulation* TPopulations::LoadByReference(const std::string& reference) {
  const std::size_t dot = reference.find('.');
  if (dot == std::string::npos) {
    Clear();
    return nullptr;
  }
  for (int attempt = 1;; ++attempt) {
    LoadByOwner(reference.substr(0, dot));
    // The newest row of the name, should two builds carry it for a moment.
    TPopulation* found = nullptr;
    for (TPopulation& population : FItems)
      if (SameText(population.GetPopulationName(), reference.substr(dot + 1)) &&
          (!found || population.PopulationID > found->PopulationID))
        found = &population;
    // A build still missing its table the second time is the reader's to
    // report (CheckCurrent).
    if (!found || found->HoldForReading() || attempt == 2) return found;
  }
}

void TPopulations::DropLoaded() {
  for (int i = GetCount() - 1; i >= 0; --i) {
    FItems.GetItem(i)->Drop();
    FItems.Delete(i);
  }
}

void TPopulations::DropForOwner(const std::string& guidText) {
  LoadByOwner(guidText);
  DropLoaded();
}

void TPopulations::DropSessionPopulations() {
  // Other sessions' populations stay: their owners may still be using them.
  Load("select * from KSPOPULATIONS where DELWITHSESSION = 'Y' and OWNERSESSION = " +
       QuoteSQLStringOrNull(PopulationSessionID()));
  DropLoaded();
}

void TPopulations::DropEndedSessionPopulations() {
  // Only a session that holds its own register lock can tell the ended
  // sessions from the running ones.
  if (!DataModuleSQL || !DataModuleSQL->SessionRegister().Active()) return;
  DataModuleSQL->SessionRegister().RemoveEndedSessions();
  // A build without a name is one nobody sees (never published, retired, or
  // set aside as damaged): it goes with its session whatever DELWITHSESSION
  // says, a damaged one once its file is repaired.
  if (!Load("select * from KSPOPULATIONS where (DELWITHSESSION = 'Y' or POPULATIONNAME is null) and "
            "(OWNERSESSION is null or " +
            TSessionRegister::EndedSessionCondition("OWNERSESSION") + ")"))
    return;
  // Other sessions' logins purge the same rows at the same moment: each
  // build is dropped by one of them, and what cannot go yet is left for the
  // next login's purge.
  for (int i = GetCount() - 1; i >= 0; --i) {
    DropBuildQuietly(FItems.GetItem(i)->PopulationID);
    FItems.Delete(i);
  }
}

void InstallPopulationServices(TDataModuleSQL& dataModule) {
  dataModule.Slots.Ensure<TPopulations>();
  dataModule.Services.DropSessionPopulations = [](TDataModuleSQL&) {
    TPopulations populations;
    populations.DropSessionPopulations();
  };
  dataModule.Services.DropEndedSessionPopulations = [](TDataModuleSQL&) {
    TPopulations populations;
    populations.DropEndedSessionPopulations();
  };
}
