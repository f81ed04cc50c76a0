#include "engine/uPopulations.h"

#include <algorithm>

#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksGUID.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uDBTransaction.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSessionRegister.h"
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

std::string NowLiteral() {
  return DateTimeToSQLLiteral(ProgramDB().IntDBType, Now());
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
    const bool found = !query->Eof();
    if (found) ReadFromDataSet(query->GetDataset());
    query->Close();
    return found;
  } catch (const std::exception& e) {
    Report(e.what(), ecPopulationFind);
    return false;
  }
}

bool TPopulation::Register() {
  try {
    PopulationID = 0;
    THostDataBase& database = ProgramDB();
    const std::vector<Variant> values = {
        Variant(FPopulationName),
        Variant(GetOwnerGUIDText()),
        Variant(DelWithSession ? "Y" : "N"),
        Description.empty() ? Variant::Null() : Variant(Description),
        Variant(Now()),
        Variant(PopulationSessionID()),
    };
    {
      TDBTransactionScope transaction(database);
      PopulationID = InsertPopulationRow(database, values);
      transaction.Commit();
    }
    if (PopulationID > 0) {
      database.HostMakeTable(GetTableName(), Definition);
      FFieldList.reset();
      Exists = true;
    }
    return PopulationID > 0;
  } catch (const std::exception& e) {
    throw Exception("Error creating population " + FPopulationName + "\r\n" + e.what());
  }
}

bool TPopulation::Reset() {
  // Finding the row reads its stored description; the statement's own is the one to keep.
  const std::string description = Description;
  if (!Find()) return Register();
  Description = description;
  THostDataBase& database = ProgramDB();
  if (!database.HostDropTable(GetTableName())) return false;
  FIndexes.clear();
  FFieldList.reset();
  try {
    database.HostMakeTable(GetTableName(), Definition);
    // The session that makes the table again owns it from now on.
    return database.HostExecSQL(
        "UPDATE KSPOPULATIONS  SET DESCRIPTION = " + QuoteSQLStringOrNull(Description) + "," +
        " CREATEDATE = " + NowLiteral() + ", OWNERSESSION = " + QuoteSQLStringOrNull(PopulationSessionID()) +
        " WHERE POPULATIONID = " + IntToStr(PopulationID));
  } catch (const std::exception& e) {
    throw Exception("Error resetting population " + FPopulationName + "\r\n" + e.what());
  }
}

void TPopulation::Drop() {
  try {
    if (Exists) {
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
  try {
    if (ProgramDB().HostExecSQL("CREATE INDEX " + tail)) return "CREATED INDEX " + tail;
  } catch (const std::exception&) {
    // The caller runs the returned CREATE INDEX text itself.
  }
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
  LoadByOwner(reference.substr(0, dot));
  return FindByName(reference.substr(dot + 1));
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
  if (!Load("select * from KSPOPULATIONS where DELWITHSESSION = 'Y' and (OWNERSESSION is null or " +
            TSessionRegister::EndedSessionCondition("OWNERSESSION") + ")"))
    return;
  for (int i = GetCount() - 1; i >= 0; --i) {
    TPopulation& population = *FItems.GetItem(i);
    try {
      population.Drop();
    } catch (const std::exception& e) {
      // Left for the next login's purge.
      KestrinLog().Log("Error dropping population " + population.GetPopulationName(), ecHostWrite, llWarning,
                       e.what());
    }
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
