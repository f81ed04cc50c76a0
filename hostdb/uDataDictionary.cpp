/*
 * Builds the in-memory dictionary of one host database and writes users' descriptions of it back
 * to the program database. A refresh of the list reads the catalogue's names through the host's
 * access object, then pairs the KSTABLES rows with them, so described relations come first and the
 * others follow. A relation starts with little more than its names and category; its field list
 * and source text are read when first asked for and kept until forgotten. Two databases are at
 * work throughout: FHost supplies structure and rows, DataModule supplies descriptions and
 * categories. The list owns the relation objects while other code points to them, so a refresh
 * reuses or retires them instead of freeing them.
 */
#include "hostdb/uDataDictionary.h"

#include <algorithm>

#include "foundation/ksErrorCodes.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uDBTransaction.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uTableCats.h"
#include "platform/db/ksClientDataSet.h"

namespace {

const char* const CRLF = "\r\n";

TDataModuleSQL& DataModule() {
  return RequiredDataModuleSQL();
}

THostDataBase& ProgramDatabase() {
  return DataModule().ProgramDatabase();
}

int CompareIgnoringCase(const std::string& a, const std::string& b) {
  return CompareText(a, b);
}

} // namespace

// ---------------------------------------------------------------------------
// TVexaDBRelation

TVexaDBRelation::TVexaDBRelation(THostDataBase* host) : FHost(host) {
  MakeFieldList();
}

TVexaDBRelation::~TVexaDBRelation() = default;

// Replaces the dataset object itself, so a reference taken earlier from GetFieldList must be
// fetched again after Refresh or Forget. The new list is left closed, and PopulateFields takes a
// closed list to mean that nothing has been read yet.
void TVexaDBRelation::MakeFieldList() {
  FFieldList = std::make_unique<TClientDataSet>();
  FFieldList->AddFieldDef({"ID", ftInteger, 0, 0, 0, true});
  FFieldList->AddFieldDef({"FieldName", ftString, 128, 0, 0, true});
  FFieldList->AddFieldDef({"FieldType", ftString, 20, 0, 0, true});
  FFieldList->AddFieldDef({"Description", ftString, 255});
  FFieldList->AddFieldDef({"Outfield", ftBoolean, 0, 0, 0, true});
}

TDataSet& TVexaDBRelation::GetDataSet() {
  if (!FEmptyDataSet) {
    FEmptyDataSet = std::make_unique<TClientDataSet>();
    FEmptyDataSet->CreateDataSet();
  }
  return *FEmptyDataSet;
}

// A table or view counts as having fields without a look at them. The stored procedure override
// answers from what PopulateFields found instead.
bool TVexaDBRelation::CheckHasFields() {
  HasFields = true;
  return true;
}

std::vector<TIndexDef> TVexaDBRelation::GetIndexDefs() {
  return {};
}

const std::vector<std::string>& TVexaDBRelation::GetSourceText() {
  if (!FSourceText) FSourceText = std::make_unique<std::vector<std::string>>();
  return *FSourceText;
}

void TVexaDBRelation::SetRelationName(const std::string& name) {
  FRelationName = name;
}

// The look-up goes by TableName, the name the program database uses, and not by the catalogue
// name. Of two rows whose field names differ only in case the first one read is kept, because
// emplace does not replace an entry.
std::unordered_map<std::string, std::string> TVexaDBRelation::ReadFieldDescriptions() {
  std::unordered_map<std::string, std::string> result;
  auto query = DataModule().NewQuery();
  query->GetSQL() = {"SELECT REL_DESCRIPTION,  FIELD_NAME", "FROM KSFIELDS",
                     "WHERE RELATION_NAME = " + QuoteSQLStringOrNull(TableName)};
  query->Open();
  for (; !query->Eof(); query->Next()) {
    const TDataSet& row = query->GetDataset();
    result.emplace(UpperCase(VarToStr(row.FieldValue(1))), VarToStr(row.FieldValue(0)));
  }
  query->Close();
  return result;
}

// Costs nothing on an open list, so callers may call it before each use. The descriptions are read
// before the list is opened: a failure there leaves it closed and the next call tries again.
void TVexaDBRelation::PopulateFields() {
  if (FFieldList->GetActive()) return;
  std::unordered_map<std::string, std::string> descriptions;
  try {
    descriptions = ReadFieldDescriptions();
  } catch (const std::exception& e) {
    throw Exception(std::string("Error populating field description data: ") + e.what());
  }
  try {
    // The catalogue's column descriptions: no rows are read.
    const TFieldDefs defs = FHost->Access().DescribeRelation(FRelationName);
    // Opened only once the catalogue has answered, since an open list counts as populated.
    FFieldList->CreateDataSet();
    int id = 0;
    for (const TFieldDef& def : defs) {
      const std::string name = UpperCase(def.Name);
      auto found = descriptions.find(name);
      // IDs count from 0 in catalogue order. A field without a KSFIELDS row gets a null
      // description, and Outfield is true for each column of a table or view.
      FFieldList->AppendRecord(
          {Variant(static_cast<int64_t>(id++)), Variant(name), Variant(BDEFieldTypeName(def)),
           found == descriptions.end() ? Variant::Null() : Variant(found->second), Variant(true)});
    }
    FOpened = true;
  } catch (const std::exception& e) {
    // Closed again so that the next call does not take a half-filled list for a complete one.
    FFieldList->Close();
    throw Exception(std::string("Error populating field data: ") + e.what());
  }
  FFieldList->First();
}

std::string TVexaDBRelation::GetCategoryName() {
  TTableCat* category = DataModule().GetTableCategories().FindForRelation(*this);
  return category ? category->CategoryName : std::string();
}

const std::string& TVexaDBRelation::GetDescription() {
  if (!FDescriptionLoaded) {
    // Read once: a relation without a KSTABLES row keeps its empty description
    // instead of asking the program database again on every call.
    Variant value;
    DataModule().GetValueFromSQL(
        "select TABDESCRIPTION from KSTABLES WHERE TABLENAME = " + QuoteSQLStringOrNull(TableName), value);
    if (!VarIsClear(value) && !value.IsNull()) FDescription = VarToStr(value);
    FDescriptionLoaded = true;
  }
  return FDescription;
}

// Called by MergeTableInfo when it reuses an object, just before the catalogue name is set and
// TableName is filled again. The rows a table holds are not dropped here but by
// TVexaTable::SetRelationName, so the two calls belong together.
void TVexaDBRelation::Forget() {
  TableName.clear();
  CategoryID = 0;
  HasFields = false;
  MakeFieldList();
  FOpened = false;
  FSourceText.reset();
  FDescription.clear();
  FDescriptionLoaded = false;
}

// The parameter lists have to go too: PopulateFields asks the host for them only when all four are
// empty.
void TVexaStoredProc::Forget() {
  TVexaDBRelation::Forget();
  InputNames.clear();
  InputTypes.clear();
  OutputNames.clear();
  OutputTypes.clear();
}

// Marked as loaded so that GetDescription does not replace the new text with the stored one.
// Nothing reaches KSTABLES until SaveTableInfo runs.
void TVexaDBRelation::SetDescription(const std::string& text) {
  FDescription = text;
  FDescriptionLoaded = true;
}

// Rebuilds FFieldNames on each call, so the returned reference shows new contents after the next
// one. A field ID of table ORDERS is listed as ORDERS.ID.
const std::vector<std::string>& TVexaDBRelation::GetFieldNames() {
  FFieldNames.clear();
  try {
    PopulateFields();
    TClientDataSet& fields = *FFieldList;
    const int nameIndex = fields.FieldIndex("FieldName");
    const int recNo = fields.RecNo();
    for (fields.First(); !fields.Eof(); fields.Next())
      FFieldNames.push_back(TableName + "." + VarToStr(fields.FieldValue(nameIndex)));
    // The walk moved the cursor of the shared field list, so it is put back where it stood. The
    // minimum keeps it within the list: position 5 in a list of 3 records becomes 3.
    fields.SetRecNo(std::min(recNo, fields.RecordCount()));
  } catch (const std::exception& e) {
    // Names gathered before the failure are dropped, so the caller sees either the full list or an
    // empty one.
    FFieldNames.clear();
    ReportProgramError(std::string("Error getting fieldlist from database object") + CRLF + e.what(),
                       ecFieldList);
  }
  return FFieldNames;
}

// The row already carries the description, so it is marked as loaded and GetDescription needs no
// query of its own for this relation.
void TVexaDBRelation::LoadFromDataSet(const TDataSet& row) {
  TableName = GetFieldAsString("TABLENAME", row);
  CategoryID = GetFieldAsInteger("CATEGORYID", row);
  FDescription = GetFieldAsString("TABDESCRIPTION", row);
  FDescriptionLoaded = true;
}

// Reads at once, where Forget only clears, and keeps TableName because the program database is
// searched by it. If PopulateFields raises, the description and category stay as they were.
void TVexaDBRelation::Refresh() {
  MakeFieldList();
  FOpened = false;
  PopulateFields();
  FDescriptionLoaded = false;
  GetDescription();
  CategoryID = DataModule().GetTableCategoryID(TableName);
}

// Each part has a transaction of its own, so a failure in KSFIELDS does not undo a KSTABLES row
// that is already committed.
void TVexaDBRelation::SaveToDB() {
  SaveTableInfo();
  SaveFieldInfo();
}

void TVexaDBRelation::SaveTableInfo() {
  if (!FFieldList->GetActive()) return;
  try {
    // The old row is deleted and the new one inserted in one transaction, and Commit is reached
    // only when both statements have succeeded.
    TDBTransactionScope transaction(ProgramDatabase());
    transaction.ExecSQL(std::string("DELETE FROM KSTABLES") + CRLF +
                        "WHERE TABLENAME = " + QuoteSQLStringOrNull(TableName));
    // The INSERT names no columns, so the values must follow the column order of KSTABLES: name,
    // description, category.
    transaction.ExecSQL(std::string("INSERT INTO KSTABLES VALUES(") + CRLF + QuoteSQLStringOrNull(TableName) +
                        "," + CRLF + QuoteSQLStringOrNull(FDescription) + "," + CRLF + IntToStr(CategoryID) +
                        ")");
    transaction.Commit();
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecTableDescriptionWrite);
  }
}

void TVexaDBRelation::SaveFieldInfo() {
  if (!FFieldList->GetActive()) return;
  TClientDataSet& fields = *FFieldList;
  try {
    TDBTransactionScope transaction(ProgramDatabase());
    // All rows of the relation go first, so a field that has left the relation loses its row. Each
    // field in the list then gets one, with or without a description.
    transaction.ExecSQL(std::string("DELETE FROM KSFIELDS") + CRLF +
                        "WHERE RELATION_NAME = " + QuoteSQLStringOrNull(TableName));
    const int nameIndex = fields.FieldIndex("FieldName");
    const int descriptionIndex = fields.FieldIndex("Description");
    for (fields.First(); !fields.Eof(); fields.Next())
      transaction.ExecSQL(std::string("INSERT INTO KSFIELDS VALUES(") + CRLF +
                          QuoteSQLStringOrNull(TableName) + "," + CRLF +
                          QuoteSQLStringOrNull(VarToStr(fields.FieldValue(nameIndex))) + "," + CRLF +
                          QuoteSQLStringOrNull(VarToStr(fields.FieldValue(descriptionIndex))) + ")");
    transaction.Commit();
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecFieldDescriptionWrite);
  }
  // The loop above leaves the shared list at its end; users of it expect the first field.
  fields.First();
}

// The table name decides only between relations of the same category. Each comparison looks up
// both categories again, which makes this the dearer of the two sort orders.
int TVexaDBRelation::CompareByCategory(TVexaDBRelation& a, TVexaDBRelation& b) {
  const int byCategory = CompareIgnoringCase(a.GetCategoryName(), b.GetCategoryName());
  return byCategory != 0 ? byCategory : CompareIgnoringCase(a.TableName, b.TableName);
}

int TVexaDBRelation::CompareByName(const TVexaDBRelation& a, const TVexaDBRelation& b) {
  return CompareIgnoringCase(a.TableName, b.TableName);
}

// ---------------------------------------------------------------------------
// TVexaTable

TVexaTable::TVexaTable(THostDataBase* host) : TVexaDBRelation(host) {
  RelationType = rtTable;
}

TVexaTable::~TVexaTable() = default;

// The rows stay open until CloseDataSet or a new name drops them. FOpened is set on every call,
// because Forget and Refresh clear it while CloseDataSet does nothing unless it is set.
TDataSet& TVexaTable::GetDataSet() {
  if (!FDataSet) FDataSet = FHost->Access().OpenRelationData(FRelationName);
  FOpened = true;
  return *FDataSet;
}

std::vector<TIndexDef> TVexaTable::GetIndexDefs() {
  return FHost->Access().ReadIndexDefs(FRelationName);
}

// Only a view has a definition to read. A table gets an empty list, kept in the same way.
const std::vector<std::string>& TVexaTable::GetSourceText() {
  if (!FSourceText) {
    FSourceText = std::make_unique<std::vector<std::string>>();
    if (RelationType == rtView) *FSourceText = FHost->Access().ReadViewSource(FRelationName);
  }
  return *FSourceText;
}

// Open rows belong to the previous name, or to the previous reading when the object is reused, so
// they are dropped even if the name is the same.
void TVexaTable::SetRelationName(const std::string& name) {
  TVexaDBRelation::SetRelationName(name);
  FDataSet.reset();
}

void TVexaTable::CloseDataSet() {
  if (!FOpened) return;
  FDataSet.reset();
  FOpened = false;
}

// ---------------------------------------------------------------------------
// TVexaStoredProc

TVexaStoredProc::TVexaStoredProc(THostDataBase* host) : TVexaDBRelation(host) {
  RelationType = rtStoredProc;
}

TVexaStoredProc::~TVexaStoredProc() = default;

bool TVexaStoredProc::CheckHasFields() {
  return HasFields;
}

const std::vector<std::string>& TVexaStoredProc::GetSourceText() {
  if (!FSourceText)
    FSourceText =
        std::make_unique<std::vector<std::string>>(FHost->Access().ReadProcedureSource(FRelationName));
  return *FSourceText;
}

// Unlike the base class, a failure to read the descriptions is reported and leaves the list
// closed, so a later call tries again. A failure to read the parameters is passed on to the
// caller.
void TVexaStoredProc::PopulateFields() {
  if (FFieldList->GetActive()) return;
  std::unordered_map<std::string, std::string> descriptions;
  try {
    descriptions = ReadFieldDescriptions();
  } catch (const std::exception& e) {
    ReportProgramError(std::string("Error populating field description data: ") + e.what(),
                       ecFieldDescriptionRead);
    return;
  }
  // Parameters already held are not read again. A procedure without any is asked about at each
  // filling, since its empty lists look the same as unread ones.
  if (InputNames.empty() && InputTypes.empty() && OutputNames.empty() && OutputTypes.empty())
    FHost->Access().ReadProcedureParams(FRelationName, InputNames, InputTypes, OutputNames, OutputTypes);
  HasFields = !InputNames.empty() || !OutputNames.empty();
  FFieldList->CreateDataSet();
  // Inputs A and B with output C give the rows 0 A false, 1 B false and 0 C true, because i
  // restarts with each call. A name without a matching type gets an empty type.
  auto append = [&](const std::vector<std::string>& names, const std::vector<std::string>& types, bool out) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string name = UpperCase(names[i]);
      auto found = descriptions.find(name);
      FFieldList->AppendRecord({Variant(static_cast<int64_t>(i)), Variant(name),
                                Variant(i < types.size() ? Trim(types[i]) : std::string()),
                                found == descriptions.end() ? Variant::Null() : Variant(found->second),
                                Variant(out)});
    }
  };
  append(InputNames, InputTypes, false);
  append(OutputNames, OutputTypes, true);
  FFieldList->First();
}

// ---------------------------------------------------------------------------
// TDBRelationList

TDBRelationList::TDBRelationList(THostDataBase* host) : FHost(host) {}

TDBRelationList::~TDBRelationList() = default;

// The pointer is taken before the move, which leaves relation empty. TableName must be set by now,
// because Index files the relation under it.
void TDBRelationList::Add(std::unique_ptr<TVexaDBRelation> relation) {
  TVexaDBRelation* added = relation.get();
  FItems.Add(std::move(relation));
  Index(added);
}

// An existing entry is kept, so a later relation of the same name stays in the list but is not
// found by name.
void TDBRelationList::Index(TVexaDBRelation* relation) {
  FByName.emplace(UpperCase(relation->TableName), relation);
}

// Needed after a sort, which may put another relation first among those that share a name.
void TDBRelationList::Reindex() {
  FByName.clear();
  for (TVexaDBRelation& relation : FItems)
    Index(&relation);
}

void TDBRelationList::Clear() {
  while (FItems.GetCount() > 0)
    FRetired.push_back(FItems.ExtractAt(FItems.GetCount() - 1));
  FByName.clear();
}

TVexaDBRelation* TDBRelationList::FindByName(const std::string& name) const {
  auto found = FByName.find(UpperCase(name));
  return found == FByName.end() ? nullptr : found->second;
}

void TDBRelationList::ReadCatalogue(std::vector<std::string>& tables, std::vector<std::string>& procedures,
                                    std::vector<std::string>& views) {
  THostAccess& access = FHost->Access();
  try {
    access.ReadRelationNames(tables, views);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error retrieving table names") + CRLF + e.what());
  }
  try {
    access.ReadProcedureNames(procedures);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error retrieving table names") + CRLF + e.what());
  }
}

namespace {

// A name list with a hash of its entries, whose entries leave as they are merged.
class TCatalogueNames {
public:
  // Entries are marked as taken, not removed, so positions stay valid. The caller's vector is held
  // by reference: it must outlive this object and not change meanwhile.
  explicit TCatalogueNames(std::vector<std::string>& names) : FNames(names), FTaken(names.size(), false) {
    for (std::size_t i = 0; i < names.size(); ++i)
      FIndex.emplace(UpperCase(names[i]), i);
  }
  // The entry of that name ignoring case, taken out of the list; false when absent.
  bool Take(const std::string& upperName, std::string& entry) {
    // With the entries Orders and ORDERS, the first Take of ORDERS returns Orders and moves the
    // index on to position 1, the second returns ORDERS, and the third returns false.
    auto found = FIndex.find(upperName);
    if (found == FIndex.end()) return false;
    const std::size_t at = found->second;
    FIndex.erase(found);
    // A second entry of the same name (in another letter case) takes its place.
    for (std::size_t i = at + 1; i < FNames.size(); ++i)
      if (!FTaken[i] && UpperCase(FNames[i]) == upperName) {
        FIndex.emplace(upperName, i);
        break;
      }
    FTaken[at] = true;
    entry = FNames[at];
    return true;
  }
  // Visits, in catalogue order, the entries that no KSTABLES row has claimed.
  template <class F> void ForEachLeft(F f) const {
    for (std::size_t i = 0; i < FNames.size(); ++i)
      if (!FTaken[i]) f(FNames[i]);
  }

private:
  std::vector<std::string>& FNames;
  std::vector<bool> FTaken;
  std::unordered_map<std::string, std::size_t> FIndex;
};

} // namespace

void TDBRelationList::MergeTableInfo(TDataSet& rows, std::vector<std::string>& tables,
                                     std::vector<std::string>& procedures, std::vector<std::string>& views) {
  const std::string extension = FHost->GetServerType() == hstDesktop ? ".DBF" : "";
  TCatalogueNames tableNames(tables), procedureNames(procedures), viewNames(views);
  // The relation of that kind and catalogue name: the one of the last
  // reading when there was one (whoever holds it keeps a valid, current
  // object), else a new one.
  auto make = [this](TRelationType type, const std::string& relationName) {
    std::unique_ptr<TVexaDBRelation> relation;
    // The kind is part of the key, so a table and a procedure of the same name stay apart: 0ORDERS
    // and 2ORDERS.
    auto found = FPrevious.find(IntToStr(type) + UpperCase(relationName));
    // The key ignores case, so the exact name is compared as well. A relation whose name changed
    // only in case gets a new object.
    if (found != FPrevious.end() && found->second->GetRelationName() == relationName) {
      relation = std::move(found->second);
      FPrevious.erase(found);
      relation->Forget();
    } else if (type == rtStoredProc) {
      relation = std::make_unique<TVexaStoredProc>(FHost);
    } else {
      relation = std::make_unique<TVexaTable>(FHost);
      relation->RelationType = type;
    }
    relation->SetRelationName(relationName);
    return relation;
  };
  const int nameIndex = rows.FieldIndex("TABLENAME");
  std::string entry;
  for (; !rows.Eof(); rows.Next()) {
    // A row does not say which kind it describes, so tables are tried first, then procedures, then
    // views. If a table and a procedure share a name, a second row of that name goes to the
    // procedure.
    const std::string upperName = UpperCase(VarToStr(rows.FieldValue(nameIndex)));
    std::unique_ptr<TVexaDBRelation> relation;
    if (tableNames.Take(upperName, entry))
      relation = make(rtTable, entry + extension);
    else if (procedureNames.Take(upperName, entry))
      relation = make(rtStoredProc, entry);
    else if (viewNames.Take(upperName, entry))
      relation = make(rtView, entry);
    else
      continue; // describes nothing in this database
    relation->LoadFromDataSet(rows);
    Add(std::move(relation));
  }
  // Without a row the catalogue name, with any extension, serves as TableName, and category 0
  // stands for none.
  auto addLeft = [this](std::unique_ptr<TVexaDBRelation> relation) {
    relation->TableName = relation->GetRelationName();
    relation->CategoryID = 0;
    Add(std::move(relation));
  };
  tableNames.ForEachLeft([&](const std::string& name) { addLeft(make(rtTable, Trim(name) + extension)); });
  procedureNames.ForEachLeft([&](const std::string& name) { addLeft(make(rtStoredProc, Trim(name))); });
  viewNames.ForEachLeft([&](const std::string& name) { addLeft(make(rtView, Trim(name))); });
}

// The current relations move to FPrevious, MergeTableInfo takes back those it meets again, and the
// destructor of TRetireLeft retires the rest.
void TDBRelationList::Refresh() {
  // The relations read last time, by kind and catalogue name, for reuse.
  FPrevious.clear();
  while (FItems.GetCount() > 0) {
    std::unique_ptr<TVexaDBRelation> relation = FItems.ExtractAt(FItems.GetCount() - 1);
    const std::string key = IntToStr(relation->RelationType) + UpperCase(relation->GetRelationName());
    auto found = FPrevious.find(key);
    // Two relations can share a key when their names differ only in case. The one stored before is
    // retired, since the assignment below would otherwise free it.
    if (found != FPrevious.end()) FRetired.push_back(std::move(found->second));
    FPrevious[key] = std::move(relation);
  }
  // The index points at relations that have just left the list, and Index would not overwrite
  // their entries.
  FByName.clear();
  // A destructor does this so that it also happens when the reading raises; FPrevious must not
  // free relations that others still hold.
  struct TRetireLeft {
    TDBRelationList& List;
    ~TRetireLeft() {
      // Relations that are gone from the catalogue stay valid for their holders.
      for (auto& [key, relation] : List.FPrevious)
        if (relation) List.FRetired.push_back(std::move(relation));
      List.FPrevious.clear();
    }
  } retireLeft{*this};
  try {
    std::vector<std::string> tables, procedures, views;
    // All names are read before a relation is built, so a failure here leaves the list empty and
    // the old relations retired.
    ReadCatalogue(tables, procedures, views);
    auto query = DataModule().NewQuery();
    query->GetSQL() = {"SELECT * FROM KSTABLES"};
    query->SetUniDirectional(true);
    query->Open();
    MergeTableInfo(query->GetDataset(), tables, procedures, views);
    query->Close();
  } catch (const std::exception& e) {
    throw Exception(std::string("Error populating Database relation lis") + CRLF + e.what());
  }
}

void TDBRelationList::SortByCategory() {
  if (FItems.IsEmpty()) return;
  // The comparison gives a negative, zero or positive number, while Sort wants to know whether a
  // comes before b, hence the test for less than zero.
  FItems.Sort(
      [](TVexaDBRelation& a, TVexaDBRelation& b) { return TVexaDBRelation::CompareByCategory(a, b) < 0; });
  Reindex();
}

void TDBRelationList::SortByName() {
  if (FItems.IsEmpty()) return;
  FItems.Sort(
      [](TVexaDBRelation& a, TVexaDBRelation& b) { return TVexaDBRelation::CompareByName(a, b) < 0; });
  Reindex();
}
