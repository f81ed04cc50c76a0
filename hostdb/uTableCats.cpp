/*
 * Joins two stores: category rows come from the program database, while each category's Selected
 * flag comes from an ini file keyed by name, so a renamed category starts out selected again.
 * LoadFromDB fills the list before ReadSelection applies the flags, and the destructor writes
 * changed flags back.
 */
#include "hostdb/uTableCats.h"

#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksDataSet.h"

void TTableCat::ReadFromDataSet(const TDataSet& row) {
  CategoryID = GetFieldAsInteger("CATEGORYID", row);
  CategoryName = Trim(GetFieldAsString("CATEGORYNAME", row));
  ImageIndex = static_cast<int>(GetFieldAsInteger("IMAGEINDEX", row));
}

TTableCatList::~TTableCatList() {
  try {
    // Runs while FItems still exists; an exception leaving a destructor would end the program.
    SaveSelection();
  } catch (const std::exception& e) {
    KestrinLog().Log("Unable to save the table category selection", lmGeneral, llError, e.what());
  }
}

std::string TTableCatList::SelectionFileName() {
  return FileInFolder(GetWindowsDir(), "Tablecats.ini");
}

void TTableCatList::LoadFromDB() {
  // Flags changed since the last save go with the old items.
  Clear();
  try {
    auto query = RequiredDataModuleSQL().NewQuery();
    query->GetSQL() = {"select * from KSTABLECATEGORIES", "order by CATEGORYNAME"};
    query->Open();
    for (; !query->Eof(); query->Next()) {
      auto category = std::make_unique<TTableCat>();
      category->ReadFromDataSet(query->GetDataset());
      Add(std::move(category));
    }
    query->Close();
    ReadSelection();
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecTableCategories);
  }
}

void TTableCatList::ReadSelection() {
  TIniFile ini(SelectionFileName());
  for (TTableCat& category : FItems)
    if (!category.CategoryName.empty())
      category.Selected = ini.ReadBool(category.CategoryName, "Selected", true);
}

void TTableCatList::SaveSelection() {
  if (FItems.IsEmpty()) return;
  TIniFile ini(SelectionFileName());
  // The default is the opposite of Selected, so a missing key always counts as changed: with
  // Selected true it reads false, differs, and true is written. Equal stored values cause no
  // write.
  for (TTableCat& category : FItems)
    if (!category.CategoryName.empty() &&
        ini.ReadBool(category.CategoryName, "Selected", !category.Selected) != category.Selected)
      ini.WriteBool(category.CategoryName, "Selected", category.Selected);
}

TTableCat* TTableCatList::FindForRelation(TVexaDBRelation& relation) const {
  // The id is stored in the caller's relation, so once it is non-negative later calls skip the
  // lookup.
  if (relation.CategoryID < 0)
    relation.CategoryID = RequiredDataModuleSQL().GetTableCategoryID(relation.TableName);
  for (TTableCat& category : FItems)
    if (category.CategoryID == relation.CategoryID) return &category;
  return nullptr;
}

void TTableCatList::SortByName() {
  FItems.Sort([](TTableCat& a, TTableCat& b) { return CompareText(a.CategoryName, b.CategoryName) < 0; });
}
