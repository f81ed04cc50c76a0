#pragma once
// The query store: each saved query's row in the program database's
// KSSQLFILES (its SQLID, name, GUID and catalogue values), the local copies
// of files kept in the datastore, and TVexaQueryList, the list of queries
// that every collection of queries uses.
//
// Every value reaches the program database as a bound parameter. A first
// save takes the SQLID the insert generated, in the insert's transaction.

#include <memory>
#include <string>
#include <vector>

#include "engine/uQueryEnums.h"
#include "foundation/ksObjectList.h"
#include "foundation/ksSysUtils.h"

class TDataSet;
class TVexaQuery;
class TDataModuleSQL;

// Raised by TVexaQueryList::RemoveMissing when every query would go and no
// person chose them.
class EEveryQueryMissing : public Exception {
public:
  using Exception::Exception;
};

// Says that every query of the catalogue (count of them) would be deleted
// as orphaned, and where none of their files is (the query folder, or the
// program database's store of files).
std::string EveryQueryMissingText(int count);
// The same when the last look for orphaned queries of the data module
// (FindOrphanedQueries) found every query of the catalogue missing, missing
// being how many it found; empty otherwise.
std::string EveryQueryMissingNote(TDataModuleSQL& dataModule, std::size_t missing);

// Says that the orphaned query name was not deleted because holder has it open.
std::string KeptOrphanText(const std::string& name, const std::string& holder);

// Row operations of one query (reached through TVexaQuery's members).
bool SaveQueryRow(TVexaQuery& query);
// Writes only RUNDATE and RUNTIME of the query's row (a run of a report
// someone else holds locked: their edits stay as they saved them). Reports
// its failure and returns false.
bool SaveQueryRunDate(TVexaQuery& query);
bool ReadQueryRow(TVexaQuery& query);
// ReadQueryRow raising the read's failure instead (CatalogueUnreadText, then
// the database's message): false only when the catalogue was read and holds
// no such row.
bool FindQueryRow(TVexaQuery& query);
// The first line of the failure of a catalogue that cannot be read.
inline constexpr const char* CatalogueUnreadText = "The catalogue of saved reports cannot be read";
void ReadQueryFromDataSet(TVexaQuery& query, const TDataSet& row);
void DeleteQueryRow(TVexaQuery& query);
bool QueryNameAvailable(const TVexaQuery& query, const std::string& name);
bool QueryGUIDUnique(const TVexaQuery& query);
// True when the catalogue holds a row with that SQLID; raises when it cannot be read.
bool QueryRowExists(int sqlID);
// The SQLID of the row with that GUID; 0 when none.
int SQLIDFromGUID(const std::string& guid);

// Stored files (datastore on): the local path of the file, copied from the
// store when the local copy is missing or older. Kinds of stored file:
enum class TStoredFileKind { Output, Result, Dependent };
std::string FetchStoredFile(TStoredFileKind kind, const std::string& localPath);
// SAVEDATE of the stored file (NoDate when not stored).
TDateTime StoredFileDate(TStoredFileKind kind, const std::string& fileName);
// Removes a query file (or support file) from the datastore.
void DeleteStoredInputFile(const std::string& fileName);
// The modification time of a local file; NoDate when it does not exist.
TDateTime LocalFileDate(const std::string& path);

// A list of queries that owns them: removing a query frees it unless it is
// extracted.
class TVexaQueryList : public TObject {
public:
  TVexaQueryList();
  ~TVexaQueryList() override;
  TVexaQueryList(const TVexaQueryList&) = delete;
  TVexaQueryList& operator=(const TVexaQueryList&) = delete;

  void Add(std::unique_ptr<TVexaQuery> query);
  TVexaQuery& AddNew();
  // Appends a copy of the query's header unless a query with its GUID is here.
  void AddCopyIfNew(const TVexaQuery& query);
  void Clear();
  // False when index is outside the list.
  bool Delete(int index);
  // From the end, the first query with that SQLID: freed, or handed to the
  // caller; false or none when there is no such query.
  bool DeleteBySQLID(int sqlID);
  std::unique_ptr<TVexaQuery> ExtractBySQLID(int sqlID);
  void DeleteByName(const std::string& name);

  // Raises "List index out of bounds (<index>)".
  TVexaQuery* GetItem(int index) const { return FItems.GetItem(index); }
  int GetCount() const { return FItems.GetCount(); }
  TVexaQuery* Last() const { return FItems.Last(); }
  int IndexOf(const TVexaQuery* query) const { return FItems.IndexOf(query); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  TVexaQuery* FindByGUID(const std::string& guid) const;
  // The first query with that SQLID; none when absent.
  TVexaQuery* FindBySQLID(int sqlID) const;
  // Nothing happens unless both indexes are inside the list.
  void Move(int curIndex, int newIndex);
  void SortByName();
  void SortByCategory();

  // The state of query (a repository entry) against the entry here with its
  // GUID; query takes over that entry's SQLID and CategoryID.
  TVersionState CompareVersion(TVexaQuery& query) const;
  void LoadHeaders();
  void RemoveDeleted();
  // The queries whose definition is gone: with the datastore on, no stored
  // file has the query's file name; otherwise the query folder holds no file
  // of that name (in any case). Raises, naming the folder, when the query
  // folder does not exist or cannot be listed, or when the stored files
  // cannot be read: what cannot be seen is never taken for gone.
  std::vector<TVexaQuery*> FindMissing() const;
  // Deletes the rows of the missing queries (only those with one of the
  // SQLIDs, when given) and removes them from the list; true when any was
  // removed. Raises as FindMissing, before anything is deleted. Without
  // SQLIDs (no person chose them) it raises EEveryQueryMissing, deleting
  // nothing, when every query of the list would go: a query folder that
  // holds none of their files is more likely a share that is not mounted
  // than a catalogue whose every file was removed. A missing query that
  // someone holds locked (open in a designer, a run or a script) is kept:
  // its save would write the file back for a row no longer there. Each kept
  // one is logged and, when kept is given, told there (KeptOrphanText).
  bool RemoveMissing(const std::vector<int>* only = nullptr, std::vector<std::string>* kept = nullptr);

  // Loaders: the list is cleared, then holds one query per row read. A read
  // that fails is reported, and the list holds the rows read before it.
  void LoadFromDB();
  // LoadFromDB raising the read's failure instead (the list is then empty).
  void ReadFromDB();
  void LoadTemplates();
  void LoadCategory(int categoryID);

private:
  // From the end, the index of the first query with that SQLID; -1 when none.
  int IndexOfSQLID(int sqlID) const;
  void Load(const std::vector<std::string>& sql, int errorCode, bool withLocks);
  // The rows of the SQL, raising a failure of the read.
  void Read(const std::vector<std::string>& sql, bool withLocks);

  TOwningList<TVexaQuery> FItems;
};

// The data module's shared query list (loaded from the program database
// while empty); none without a data module.
TVexaQueryList* SharedQueryList();
// Fills the data module's query-list services.
void InstallQueryListServices();
