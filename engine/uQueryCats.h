#pragma once
// Query categories: the tree of KSSQLCATEGORIES in which stored queries are
// filed. Only top-level categories are filtered by the current user's access
// right; a sub-category is checked when one of its reports is opened.
//
// Names and ids reach the program database as bound values. A new row takes
// the key the database generated for it, in the insert's own transaction, so
// two categories of one name never get each other's id. Loading the tree skips
// a row that is already one of its own ancestors, so a cycle in the table
// loads without end.

#include <memory>
#include <set>
#include <string>

#include "engine/uVexaQueryList.h"
#include "foundation/ksObjectList.h"
#include "foundation/ksSysUtils.h"

class TDataSet;
class TVexaQueryCatList;

class TVexaQueryCat : public TObject {
public:
  TVexaQueryCat();
  ~TVexaQueryCat() override;
  TVexaQueryCat(const TVexaQueryCat&) = delete;
  TVexaQueryCat& operator=(const TVexaQueryCat&) = delete;

  // 0 while the category is not stored.
  int CategoryID = 0;
  std::string CategoryName;
  // Index into the query image list.
  int ImageIndex = 0;
  // 0 for a top-level category.
  int ParentCategoryID = 0;

  TVexaQueryCatList& GetSubCategories() const { return *FSubCategories; }
  TVexaQueryList& GetQueries() const { return *FQueries; }

  // Columns categoryid, categoryname (trimmed), imageindex, parentcategoryid.
  void ReadFromDataSet(const TDataSet& row);
  // The whole tree below this category, depth first, by name; an error is
  // reported (10).
  void LoadSubCategories();
  // The category's stored queries with their lock rows.
  void LoadQueries();
  // The row of that name (the first one read) with its queries' headers; an
  // error is reported (5). CategoryID stays 0 when there is no such row.
  void LoadByName(const std::string& name);
  // Inserts (CategoryID 0, which then takes the generated key) or updates
  // the row in a transaction of its own. An error is reported (1), the
  // values stay and the result is false.
  bool SaveToDB();
  // Raises the database's error.
  void DeleteFromDB();
  int GetStoredQueryCount();
  int GetSubCategoryCount() const;
  void SetNameAndImage(const std::string& name, int imageIndex);
  // The "ReportCategory" document of the category and its query list.
  std::string BuildXML();

private:
  friend class TVexaQueryCatList;
  // ancestors: the ids of this category and those above it in this load.
  void LoadSubCategories(std::set<int>& ancestors);

  std::unique_ptr<TVexaQueryCatList> FSubCategories;
  std::unique_ptr<TVexaQueryList> FQueries;
};

// Whether the current user may open a report filed in the category: every
// category from it up to its top-level one must be accessible (a category
// whose row is gone is judged by its own id). A report in no category (0)
// may be opened. Raises the program database's error.
bool CanAccessQueryCategory(int categoryID);
// Every way to run or open a report asks this first: raises "You do not have
// access to the category of the report <name>" when the current user may not
// open a report filed in its category (CanAccessQueryCategory).
void CheckReportCategoryAccess(int categoryID, const std::string& reportName);

// An ordered list that owns its categories.
class TVexaQueryCatList : public TObject {
public:
  TVexaQueryCatList() = default;
  ~TVexaQueryCatList() override = default;
  TVexaQueryCatList(const TVexaQueryCatList&) = delete;
  TVexaQueryCatList& operator=(const TVexaQueryCatList&) = delete;

  // Clears the list, then holds every category (or only the top-level ones)
  // the current user may access, each with its whole tree; an error is
  // reported (1) and the result is false.
  bool LoadFromDB(bool topLevelOnly);

  void Add(std::unique_ptr<TVexaQueryCat> category);
  TVexaQueryCat& AddNew();
  void Clear();
  // Raises "List index out of bounds (<index>)".
  TVexaQueryCat* GetItem(int index) const { return FItems.GetItem(index); }
  int GetCount() const { return FItems.GetCount(); }
  TVexaQueryCat* Last() const { return FItems.Last(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  // This level only, from the last entry: the first category of exactly that
  // name is freed; its id; 0 when none.
  void DeleteByName(const std::string& name);
  int IDByName(const std::string& name) const;
  // Depth first over the whole tree, a category before its sub-categories.
  TVexaQueryCat* FindByID(int id) const;
  std::string NameByID(int id) const;
  // The query with that SQLID in the first category (depth first) listing
  // it; none when absent. Windows keep their own map from a query's key to
  // the tree item showing it.
  TVexaQuery* FindQuery(int sqlID) const;
  // Removes the query from the first category (depth first) listing it and
  // frees it; true when found.
  bool DeleteQuery(int sqlID);
  // The same query taken out of its list and handed to the caller; none when
  // absent.
  std::unique_ptr<TVexaQuery> ExtractQuery(int sqlID);

private:
  TOwningList<TVexaQueryCat> FItems;
};
