/*
 * Reads the category table of the program database into a tree of objects, writes single
 * categories back, and decides whether the current user may open a report filed in one. A load
 * closes its read before it goes one level down, so the recursion never holds a parent's result
 * set open. Loads and saves report a database error and carry on or return false, while deleting,
 * counting and the access check let it reach the caller. Searches for a category by id or for a
 * query cover only what has been loaded into memory, depth first, and never read the database.
 */
#include "engine/uQueryCats.h"

#include <sstream>

#include <pugixml.hpp>

#include "engine/uVexaQuery.h"
#include "foundation/KsXMLUtilities.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uDBTransaction.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "platform/db/ksDataSet.h"

namespace {

// A column absent from the row reads as 0, the same value that marks an unstored category or a
// top-level parent.
int IntColumn(const TDataSet& row, const char* name) {
  const Variant* value = FindFieldValue(name, row);
  return value ? static_cast<int>(value->AsInteger()) : 0;
}

// Empty text is bound as NULL. In a comparison such as the one in LoadByName, standard SQL then
// matches no row, because "= NULL" is never true.
Variant TextOrNull(const std::string& text) {
  return text.empty() ? Variant::Null() : Variant(text);
}

} // namespace

// ---------------------------------------------------------------------------
// TVexaQueryCat

TVexaQueryCat::TVexaQueryCat()
    : FSubCategories(std::make_unique<TVexaQueryCatList>()), FQueries(std::make_unique<TVexaQueryList>()) {}

// Defined here because TVexaQueryCatList is still incomplete where the header declares this class,
// and the unique_ptr needs the full type to delete it.
TVexaQueryCat::~TVexaQueryCat() = default;

void TVexaQueryCat::ReadFromDataSet(const TDataSet& row) {
  CategoryID = IntColumn(row, "categoryid");
  const Variant* name = FindFieldValue("categoryname", row);
  CategoryName = name ? Trim(name->AsString()) : std::string();
  ImageIndex = IntColumn(row, "imageindex");
  ParentCategoryID = IntColumn(row, "parentcategoryid");
}

void TVexaQueryCat::LoadSubCategories() {
  std::set<int> ancestors;
  LoadSubCategories(ancestors);
}

// Adds its own id to ancestors on entry and takes it out on both ways out, so the set holds just
// the path from the starting category down to this one. With rows 5 and 8 naming each other as
// parent, loading 5 adds 8; loading 8 then finds row 5 in {5, 8}, skips it, and the recursion
// ends.
void TVexaQueryCat::LoadSubCategories(std::set<int>& ancestors) {
  FSubCategories->Clear();
  ancestors.insert(CategoryID);
  try {
    auto read = RequiredDataModuleSQL().NewQuery({"select * from KSSQLCATEGORIES",
                                                  "where PARENTCATEGORYID = :PARENTCATEGORYID",
                                                  "order by CATEGORYNAME"},
                                                 {Variant(CategoryID)});
    read->Open();
    for (; !read->Eof(); read->Next()) {
      auto category = std::make_unique<TVexaQueryCat>();
      category->ReadFromDataSet(read->GetDataset());
      // Tested before the category is added: each recursive call can then rely on its id being new
      // to the set, so its erase removes no ancestor's entry.
      if (ancestors.count(category->CategoryID) > 0) {
        KestrinLog().Log("Query category " + IntToStr(category->CategoryID) +
                             " is its own ancestor; not loaded again",
                         lmGeneral, llWarning);
        continue;
      }
      FSubCategories->Add(std::move(category));
    }
    read->Close();
  } catch (const std::exception& e) {
    // The set is shared with the callers still running, so it must be restored here too. Children
    // read before the error stay in the list, without their own sub-trees.
    ancestors.erase(CategoryID);
    ReportProgramError(e.what(), ecCategoryList);
    return;
  }
  for (TVexaQueryCat& category : *FSubCategories)
    category.LoadSubCategories(ancestors);
  // Without this, the id would still count as an ancestor while the siblings of this category are
  // loaded.
  ancestors.erase(CategoryID);
}

void TVexaQueryCat::LoadQueries() {
  FQueries->LoadCategory(CategoryID);
}

void TVexaQueryCat::LoadByName(const std::string& name) {
  try {
    KestrinLog().Log("About to open category SQL", lmGeneral, llTrace, name);
    auto read =
        RequiredDataModuleSQL().NewQuery({"select CATEGORYID,PARENTCATEGORYID,CATEGORYNAME,IMAGEINDEX",
                                          "from KSSQLCATEGORIES ", "where CATEGORYNAME = :CATEGORYNAME"},
                                         {TextOrNull(name)});
    read->Open();
    if (!read->Eof()) {
      ReadFromDataSet(read->GetDataset());
      KestrinLog().Log("Read SQL CategoryID is", lmGeneral, llTrace, IntToStr(CategoryID));
    }
    read->Close();
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecQueryCategoryLoad);
  }
  KestrinLog().Log("Reading Queries", lmGeneral, llTrace);
  // Reached as well when no row was found or the read failed; it then works with the CategoryID
  // the object already had, 0 for a new one.
  FQueries->LoadCategory(CategoryID);
  KestrinLog().Log("Reading Headers", lmGeneral, llTrace);
  FQueries->LoadHeaders();
}

bool TVexaQueryCat::SaveToDB() {
  try {
    THostDataBase& database = RequiredDataModuleSQL().ProgramDatabase();
    // Same order as the markers in both statements below; the update adds CategoryID at the end,
    // where its marker stands.
    const std::vector<Variant> values = {Variant(ParentCategoryID), TextOrNull(CategoryName),
                                         Variant(ImageIndex)};
    TDBTransactionScope transaction(database);
    if (CategoryID == 0) {
      const int id = static_cast<int>(RequiredDataModuleSQL().InsertReturningKey(
          "Insert Into KSSQLCATEGORIES(PARENTCATEGORYID, CATEGORYNAME, IMAGEINDEX)",
          "values (:PARENTCATEGORYID, :CATEGORYNAME, :IMAGEINDEX)", "CATEGORYID", values));
      transaction.Commit();
      // Set only after the commit, so a failed insert leaves CategoryID at 0 and a later SaveToDB
      // inserts again instead of updating a row that was never stored.
      CategoryID = id;
    } else {
      std::vector<Variant> updateValues = values;
      updateValues.push_back(Variant(CategoryID));
      auto update = RequiredDataModuleSQL().NewQuery(
          {"Update KSSQLCATEGORIES set", "PARENTCATEGORYID = :PARENTCATEGORYID,",
           "CATEGORYNAME = :CATEGORYNAME,", "IMAGEINDEX = :IMAGEINDEX", "where CATEGORYID = :CATEGORYID"},
          updateValues);
      // The transaction scope above is already open, so the statement runs inside it and the
      // commit below ends it.
      update->ExecSQLNoTransaction();
      update->Close();
      transaction.Commit();
    }
    return true;
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecCategoryRead);
    return false;
  }
}

// The statement names this one row only, and the object in memory keeps its CategoryID and lists.
void TVexaQueryCat::DeleteFromDB() {
  auto remove = RequiredDataModuleSQL().NewQuery(
      {"Delete from KSSQLCATEGORIES where CATEGORYID = :CATEGORYID"}, {Variant(CategoryID)});
  remove->ExecSQL();
  remove->Close();
}

// Counts the rows in the database, whether or not LoadQueries has run; the QueryCount that
// BuildXML writes is the length of the loaded list instead.
int TVexaQueryCat::GetStoredQueryCount() {
  auto count = RequiredDataModuleSQL().NewQuery(
      {"select count(*) from KSSQLFILES where CATEGORYID = :CATEGORYID"}, {Variant(CategoryID)});
  count->Open();
  int result = 0;
  if (!count->Eof()) {
    const Variant& value = count->GetDataset().FieldValue(0);
    if (!value.IsNull() && !value.IsEmpty()) result = static_cast<int>(value.AsInteger());
  }
  count->Close();
  return result;
}

int TVexaQueryCat::GetSubCategoryCount() const {
  return FSubCategories->GetCount();
}

void TVexaQueryCat::SetNameAndImage(const std::string& name, int imageIndex) {
  CategoryName = name;
  ImageIndex = imageIndex;
}

// Covers the queries now in FQueries, so they must be loaded first; sub-categories are not
// written.
std::string TVexaQueryCat::BuildXML() {
  KestrinLog().Log("Creating XML Model", lmGeneral, llTrace, IntToStr(CategoryID));
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("ReportCategory");
  root.append_attribute("CategoryName").set_value(CategoryName.c_str());
  root.append_attribute("QueryCount").set_value(FQueries->GetCount());
  KestrinLog().Log("Adding text for queries", lmGeneral, llTrace, IntToStr(FQueries->GetCount()));
  for (TVexaQuery& query : *FQueries) {
    // Each query builds its element in a document of its own, which ends with this pass of the
    // loop; append_copy therefore has to copy the element into the result.
    pugi::xml_document single;
    root.append_copy(query.BuildQueryElement(single, true));
  }
  std::ostringstream out;
  SaveXMLDocument(document, out);
  return out.str();
}

// ---------------------------------------------------------------------------
// Access

bool CanAccessQueryCategory(int categoryID) {
  const TSQLUser& user = CurrentUser(RequiredQuorinParams());
  std::set<int> seen;
  // Climbs one parent per pass, with one read each. For category 12 under top-level 4 it checks
  // 12, then 4, then stops at parent 0. The insert into seen fails on an id met before, so a cycle
  // of parents ends the loop too, with every category in it already checked.
  for (int id = categoryID; id != 0 && seen.insert(id).second;) {
    if (!user.CanAccessCategory(id)) return false;
    auto read = RequiredDataModuleSQL().NewQuery(
        {"select PARENTCATEGORYID from KSSQLCATEGORIES where CATEGORYID = :CATEGORYID"}, {Variant(id)});
    read->Open();
    // A missing row counts as having no parent, so the climb ends after that id's own check.
    id = read->Eof() ? 0 : IntColumn(read->GetDataset(), "parentcategoryid");
    read->Close();
  }
  return true;
}

void CheckReportCategoryAccess(int categoryID, const std::string& reportName) {
  if (!CanAccessQueryCategory(categoryID))
    throw Exception("You do not have access to the category of the report " + reportName);
}

// ---------------------------------------------------------------------------
// TVexaQueryCatList

bool TVexaQueryCatList::LoadFromDB(bool topLevelOnly) {
  // With topLevelOnly false, a sub-category stands in this list in its own right and again inside
  // its parent's tree: 3 under 1 gives entries 1 and 3, and 1 holds another object for 3.
  Clear();
  try {
    std::vector<std::string> sql = {"select * from KSSQLCATEGORIES"};
    if (topLevelOnly) sql.push_back("where PARENTCATEGORYID = 0");
    sql.push_back("order by CATEGORYNAME");
    auto read = RequiredDataModuleSQL().NewQuery(sql, {});
    read->Open();
    TSQLUser& user = CurrentUser(RequiredQuorinParams());
    for (; !read->Eof(); read->Next()) {
      const Variant* id = FindFieldValue("categoryid", read->GetDataset());
      if (!user.CanAccessCategory(id ? static_cast<int>(id->AsInteger()) : 0)) continue;
      AddNew().ReadFromDataSet(read->GetDataset());
    }
    read->Close();
  } catch (const std::exception& e) {
    // Categories added before the error stay in the list, without their sub-trees.
    ReportProgramError(e.what(), ecCategoryRead);
    return false;
  }
  // Runs after the read is closed. An error in a sub-tree is reported there and does not change
  // the true result.
  for (TVexaQueryCat& category : FItems)
    category.LoadSubCategories();
  return true;
}

void TVexaQueryCatList::Add(std::unique_ptr<TVexaQueryCat> category) {
  FItems.Add(std::move(category));
}

TVexaQueryCat& TVexaQueryCatList::AddNew() {
  return FItems.AddItem(std::make_unique<TVexaQueryCat>());
}

void TVexaQueryCatList::Clear() {
  FItems.Clear();
}

void TVexaQueryCatList::DeleteByName(const std::string& name) {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (FItems.GetItem(i)->CategoryName == name) {
      // Deleting shifts the later entries, so the loop must not go on after it; only one of
      // several equal names goes.
      FItems.Delete(i);
      return;
    }
}

// Searches in the same direction as DeleteByName, so among duplicate names both mean the same
// entry.
int TVexaQueryCatList::IDByName(const std::string& name) const {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (FItems.GetItem(i)->CategoryName == name) return FItems.GetItem(i)->CategoryID;
  return 0;
}

// The pointer refers to an object the tree owns; it is invalid once that category is deleted or
// its list cleared or reloaded.
TVexaQueryCat* TVexaQueryCatList::FindByID(int id) const {
  for (TVexaQueryCat& category : FItems) {
    if (category.CategoryID == id) return &category;
    if (TVexaQueryCat* found = category.GetSubCategories().FindByID(id)) return found;
  }
  return nullptr;
}

// An empty result means either no such category or one without a name.
std::string TVexaQueryCatList::NameByID(int id) const {
  const TVexaQueryCat* category = FindByID(id);
  return category ? category->CategoryName : std::string();
}

TVexaQuery* TVexaQueryCatList::FindQuery(int sqlID) const {
  for (TVexaQueryCat& category : FItems) {
    if (TVexaQuery* query = category.GetQueries().FindBySQLID(sqlID)) return query;
    if (TVexaQuery* query = category.GetSubCategories().FindQuery(sqlID)) return query;
  }
  return nullptr;
}

// The extracted query is held by a temporary that ends with this statement, which frees it.
// Pointers to it from FindQuery are dangling afterwards.
bool TVexaQueryCatList::DeleteQuery(int sqlID) {
  return ExtractQuery(sqlID) != nullptr;
}

// Must visit the lists in the same order as FindQuery: if a query is listed twice, the one found
// is then also the one taken out.
std::unique_ptr<TVexaQuery> TVexaQueryCatList::ExtractQuery(int sqlID) {
  for (TVexaQueryCat& category : FItems) {
    if (auto query = category.GetQueries().ExtractBySQLID(sqlID)) return query;
    if (auto query = category.GetSubCategories().ExtractQuery(sqlID)) return query;
  }
  return nullptr;
}
