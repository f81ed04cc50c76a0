/*
 * Keeps the catalogue rows of saved queries, the local copies of their stored files and the
 * in-memory list of queries in step. A query without an SQLID is inserted and takes the new key;
 * one that has it is updated, and rows read back pass through one routine that fills the query's
 * fields. The list loads whole result sets, owns the queries it makes, and finds those whose
 * definition file is gone so that their rows can be purged. That purge needs a complete list and a
 * complete set of file names, so a failed read there raises instead of giving a partial answer.
 * The services installed at the end connect the list to the data module and the session, whose
 * callers reach it through them.
 */
#include "engine/uVexaQueryList.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "engine/uSQLLock.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uDBTransaction.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uIBFuncs.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksDataSet.h"

namespace {

TDataModuleSQL& DataModule() {
  return RequiredDataModuleSQL();
}

void Report(const std::string& message, int code) {
  ReportProgramError(message, code);
}

// A query with its SQL and bound values on the program database.
int64_t IntegerFrom(const std::vector<std::string>& sql, const std::vector<Variant>& values) {
  auto query = DataModule().NewQuery(sql, values);
  query->Open();
  int64_t result = 0;
  if (!query->Eof()) {
    const Variant& value = query->GetDataset().FieldValue(0);
    // No row, a NULL and an empty value all leave 0, which SQLIDFromGUID passes on as "none".
    if (!value.IsNull() && !value.IsEmpty()) result = value.AsInteger();
  }
  query->Close();
  return result;
}

// Empty text becomes NULL, also when it is bound in a where clause. In SQL nothing equals NULL, so
// a lookup by an empty name, GUID or file name matches no row.
Variant TextOrNull(const std::string& text) {
  return text.empty() ? Variant::Null() : Variant(text);
}

// 0 and NoDate are stored as NULL.
Variant DateTimeOrNull(TDateTime value) {
  return value.Val == 0 || value.Val == NoDate.Val ? Variant::Null() : Variant(value);
}

// Folds three cases into nullptr: the dataset has no such field, the value is NULL, or it is
// empty. The pointer refers to the current row's value, so use it before the dataset moves on.
const Variant* Column(const TDataSet& row, const char* name) {
  const int index = row.FindField(name);
  if (index < 0) return nullptr;
  const Variant& value = row.FieldValue(index);
  return value.IsNull() || value.IsEmpty() ? nullptr : &value;
}

// Trimmed, so that blanks padding a column upset neither the name comparison in QueryNameAvailable
// nor the length test on the run time.
std::string TextColumn(const TDataSet& row, const char* name) {
  const Variant* value = Column(row, name);
  return value ? Trim(value->AsString()) : std::string();
}

// False for empty text. A true result means std::stoi can convert the text without finding a stray
// character.
bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Eight attempts leave room for seven pauses, each 25 ms longer than the one before: 25 + 50 + ...
// + 175, 700 ms in all before the conflict is reported.
constexpr int RowWriteAttempts = 8;
constexpr int RowWritePauseMs = 25;

// Runs write, which writes a query's catalogue row and sets joined when its
// work belongs to a transaction the caller opened. Two sessions that finish
// runs of one report at the same moment write its row at once: the later one
// waits for the other's commit and writes again, unless it is joined.
// Failures are reported; false then.
template <class TWrite> bool WriteQueryRow(TWrite&& write) {
  for (int attempt = 1;; ++attempt) {
    // Starts false on each attempt, so a conflict raised before write has opened its transaction
    // can still be tried again.
    bool joined = false;
    try {
      write(joined);
      return true;
    } catch (const std::exception& e) {
      // By now unwinding has destroyed the transaction scope inside write, so the next attempt
      // opens a fresh one. A joined write cannot get that here, because the outer transaction
      // belongs to the caller and stays open. Errors other than a write conflict are reported at
      // once.
      if (!joined && attempt < RowWriteAttempts && IsRowWriteConflict(e)) {
        Pause(RowWritePauseMs * attempt);
        continue;
      }
      Report(e.what(), ecQuerySave);
      return false;
    }
  }
}

// Output and Result files share one table; only Dependent files live in the other.
const char* StoreTable(TStoredFileKind kind) {
  return kind == TStoredFileKind::Dependent ? "KSINPUTFILES" : "KSOUTPUTFILES";
}

} // namespace

// ---------------------------------------------------------------------------
// Row of one query

bool SaveQueryRow(TVexaQuery& query) {
  // The lambda builds its values and its transaction anew on each attempt. An SQLID of 0 marks a
  // query with no row yet and selects the insert; other values select the update.
  return WriteQueryRow([&query](bool& joined) {
    THostDataBase& database = DataModule().ProgramDatabase();
    // The order must match the insert's column list, and the update below depends on it too. The
    // version passes through its text form, so the row holds the number which that text stands
    // for.
    const std::vector<Variant> values = {TextOrNull(query.GetSQLName()),
                                         TextOrNull(query.GetGUIDText()),
                                         Variant(query.QueryPublished ? "Y" : "N"),
                                         Variant(query.CategoryID),
                                         DateTimeOrNull(query.RunDate),
                                         Variant(query.GetRunTimeText()),
                                         Variant(TextToVersion(VersionToText(query.Version))),
                                         DateTimeOrNull(query.EditDate),
                                         Variant(query.IsTemplate ? "Y" : "N")};
    TDBTransactionScope transaction(database);
    joined = transaction.Joined();
    if (query.SQLID == 0) {
      query.SQLID = static_cast<int>(
          DataModule().InsertReturningKey("Insert Into KSSQLFILES (SQLNAME, GUID, QUERYPUBLISHED, "
                                          "CATEGORYID, RUNDATE, RUNTIME, QUERYVERSION, "
                                          "EDITDATE, ISTEMPLATE)",
                                          "VALUES(:SQLNAME, :GUID, :QUERYPUBLISHED, :CATEGORYID, :RUNDATE, "
                                          ":RUNTIME, :QUERYVERSION, :EDITDATE, "
                                          ":ISTEMPLATE)",
                                          "SQLID", values));
      transaction.Commit();
    } else {
      std::vector<Variant> updateValues(values.begin(), values.end());
      // Index 1 is the GUID's place in values. Taking it out leaves eight values for the eight
      // assignments, and the SQLID added next is the ninth, for the where clause. A column added
      // to values must keep to this order in both statements.
      updateValues.erase(updateValues.begin() + 1); // the GUID is never updated
      updateValues.push_back(Variant(query.SQLID));
      // Written at the end of every run: the statement stays prepared.
      TKsQuery& update = DataModule().KeptQuery(
          {"Update KSSQLFILES set", "SQLNAME = :SQLNAME,", "QUERYPUBLISHED = :QUERYPUBLISHED,",
           "CATEGORYID = :CATEGORYID,", "RUNDATE = :RUNDATE,", "RUNTIME = :RUNTIME,",
           "QUERYVERSION = :QUERYVERSION,", "EDITDATE = :EDITDATE,", "ISTEMPLATE = :ISTEMPLATE",
           "where SQLID = :SQLID"},
          updateValues);
      // Runs inside the transaction scope opened above, hence the variant that starts none of its
      // own.
      update.ExecSQLNoTransaction();
      update.Close();
      transaction.Commit();
    }
    // Reached only after the commit in either branch; a failed write raises past it and leaves the
    // flag as it was.
    query.Registered = true;
  });
}

bool SaveQueryRunDate(TVexaQuery& query) {
  return WriteQueryRow([&query](bool& joined) {
    THostDataBase& database = DataModule().ProgramDatabase();
    TDBTransactionScope transaction(database);
    joined = transaction.Joined();
    // Both columns are written together because ReadQueryFromDataSet takes the day from RUNDATE
    // and the time from RUNTIME; one without the other would read back as a moment that never was.
    auto update = DataModule().NewQuery(
        {"Update KSSQLFILES set", "RUNDATE = :RUNDATE,", "RUNTIME = :RUNTIME", "where SQLID = :SQLID"},
        {DateTimeOrNull(query.RunDate), Variant(query.GetRunTimeText()), Variant(query.SQLID)});
    update->ExecSQLNoTransaction();
    update->Close();
    transaction.Commit();
  });
}

// Looks the row up by SQLID when the query has one, otherwise by its exact name. A hit by name
// also gives the query its SQLID, so that a later SaveQueryRow updates that row instead of
// inserting another.
bool FindQueryRow(TVexaQuery& query) {
  try {
    std::unique_ptr<TKsQuery> read;
    if (query.SQLID > 0)
      read = DataModule().NewQuery({"select * from KSSQLFILES where SQLID = :SQLID"}, {Variant(query.SQLID)});
    else
      read = DataModule().NewQuery({"select * from KSSQLFILES where SQLNAME = :SQLNAME"},
                                   {TextOrNull(query.GetSQLName())});
    read->Open();
    bool result = false;
    // Only the first row counts, should several share the name. With no row the query is left
    // unchanged.
    if (!read->Eof()) {
      ReadQueryFromDataSet(query, read->GetDataset());
      query.Registered = true;
      result = true;
    }
    read->Close();
    return result;
  } catch (const std::exception& e) {
    // A row that could not be read is not a row that is missing.
    throw Exception(std::string(CatalogueUnreadText) + "\r\n" + e.what());
  }
}

bool QueryRowExists(int sqlID) {
  try {
    auto read =
        DataModule().NewQuery({"select count(*) from KSSQLFILES where SQLID = :SQLID"}, {Variant(sqlID)});
    read->Open();
    const bool result = !read->Eof() && read->GetDataset().FieldValue(0).AsInteger() > 0;
    read->Close();
    return result;
  } catch (const std::exception& e) {
    throw Exception(std::string(CatalogueUnreadText) + "\r\n" + e.what());
  }
}

// False has two meanings here: there is no such row, or the read failed and was reported. Callers
// that must tell them apart use FindQueryRow.
bool ReadQueryRow(TVexaQuery& query) {
  try {
    return FindQueryRow(query);
  } catch (const std::exception& e) {
    Report(e.what(), ecQueryRead);
    return false;
  }
}

// Assigns each of its fields even when the column is absent or NULL, so nothing from an earlier
// read survives in a reused query. Fields are found by name, which lets it read wider results such
// as the join in LoadCategory.
void ReadQueryFromDataSet(TVexaQuery& query, const TDataSet& row) {
  const Variant* value = Column(row, "sqlid");
  query.SQLID = value ? static_cast<int>(value->AsInteger()) : 0;
  query.SetSQLName(TextColumn(row, "sqlname"));
  query.GUID = TextColumn(row, "guid");
  // Only a capital Y in first place counts as yes; NULL, empty text and "y" all read as no.
  query.QueryPublished = TextColumn(row, "querypublished").rfind('Y', 0) == 0;
  value = Column(row, "categoryid");
  query.CategoryID = value ? static_cast<int>(value->AsInteger()) : 0;
  value = Column(row, "rundate");
  query.RunDate = value ? value->AsDateTime() : TDateTime(0);
  // RUNTIME holds four digits, hours then minutes, and replaces whatever time RUNDATE carries.
  // With RUNDATE 45000 and "1800" the result is 45000 + 0.75, six in the evening of that day. Text
  // such as "930" or "18:00" fails the test and leaves RUNDATE as read.
  const std::string runTime = TextColumn(row, "runtime");
  TDateTime time;
  if (runTime.size() == 4 && AllDigits(runTime) &&
      TryEncodeTime(std::stoi(runTime.substr(0, 2)), std::stoi(runTime.substr(2, 2)), 0, 0, time))
    query.RunDate = TDateTime(DateOf(query.RunDate).Val + time.Val);
  value = Column(row, "queryversion");
  query.Version = value ? value->AsFloat() : 0;
  value = Column(row, "editdate");
  // A missing edit date becomes NoDate while a missing run date becomes 0. DateTimeOrNull turns
  // both back into NULL, so a read followed by a save keeps the NULL.
  query.EditDate = value ? value->AsDateTime() : NoDate;
  query.IsTemplate = TextColumn(row, "istemplate").rfind('Y', 0) == 0;
}

// Unlike the save functions it catches nothing, so a failure goes to the caller and Deleted stays
// unset. Once set, the flag makes RemoveDeleted drop the query from a list.
void DeleteQueryRow(TVexaQuery& query) {
  THostDataBase& database = DataModule().ProgramDatabase();
  TDBTransactionScope transaction(database);
  auto remove =
      DataModule().NewQuery({"Delete from KSSQLFILES where SQLID = :SQLID"}, {Variant(query.SQLID)});
  remove->ExecSQLNoTransaction();
  remove->Close();
  transaction.Commit();
  query.Deleted = true;
}

// Compares in the program instead of in SQL, so that letter case and padding make no difference.
// The query's own row is known by its GUID, which lets it be saved again under its present name. A
// failed read is reported and answers true, so true alone does not prove that the name is free.
bool QueryNameAvailable(const TVexaQuery& query, const std::string& name) {
  try {
    auto read = DataModule().NewQuery({"select * from KSSQLFILES"}, {});
    read->Open();
    bool result = true;
    for (; !read->Eof(); read->Next()) {
      const TDataSet& row = read->GetDataset();
      if (SameText(TextColumn(row, "sqlname"), name) && !SameText(TextColumn(row, "guid"), query.GUID)) {
        result = false;
        break;
      }
    }
    read->Close();
    return result;
  } catch (const std::exception& e) {
    Report(e.what(), ecQueryNameTest);
    return true;
  }
}

// The query's own row is left out by its SQLID. An empty GUID is bound as NULL, counts no rows and
// so passes as unique. A failed read raises.
bool QueryGUIDUnique(const TVexaQuery& query) {
  return IntegerFrom({"Select count(*) from KSSQLFILES where GUID = :GUID and SQLID <> :SQLID"},
                     {TextOrNull(query.GetGUIDText()), Variant(query.SQLID)}) == 0;
}

int SQLIDFromGUID(const std::string& guid) {
  return static_cast<int>(
      IntegerFrom({"Select SQLID from KSSQLFILES where GUID = :GUID"}, {TextOrNull(guid)}));
}

// ---------------------------------------------------------------------------
// Stored files

TDateTime LocalFileDate(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_time_type stamp = fs::last_write_time(path, error);
  // Any failure gives NoDate, not just a missing file, and FetchStoredFile then copies the file
  // again.
  if (error) return NoDate;
  // File times are counted on a clock of their own, so the stamp is moved to the system clock
  // first and then cast to that clock's precision, which to_time_t requires.
  const auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::filesystem::file_time_type::clock::to_sys(stamp));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm counts years from 1900 and months from 0. Fractions of a second are dropped: a file written
  // at 10:00:05.7 is dated 10:00:05.
  return TDateTime(EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday).Val +
                   EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, 0).Val);
}

void DeleteStoredInputFile(const std::string& fileName) {
  THostDataBase& database = DataModule().ProgramDatabase();
  TDBTransactionScope transaction(database);
  auto remove =
      DataModule().NewQuery({"Delete from KSINPUTFILES where FILENAME = :FILENAME"}, {TextOrNull(fileName)});
  remove->ExecSQLNoTransaction();
  remove->Close();
  transaction.Commit();
}

// Only the table name is joined into the SQL, and it is one of StoreTable's two constants. A row
// whose SAVEDATE is NULL gives NoDate, the same as no row, and so counts as not stored.
TDateTime StoredFileDate(TStoredFileKind kind, const std::string& fileName) {
  auto read = DataModule().NewQuery(
      {std::string("SELECT SAVEDATE FROM ") + StoreTable(kind) + " WHERE FILENAME = :FILENAME"},
      {TextOrNull(fileName)});
  read->Open();
  TDateTime result = NoDate;
  if (!read->Eof()) {
    const Variant& value = read->GetDataset().FieldValue(0);
    if (!value.IsNull() && !value.IsEmpty()) result = value.AsDateTime();
  }
  read->Close();
  return result;
}

// The store knows a file by its name alone; the folder part of localPath says only where the copy
// goes.
std::string FetchStoredFile(TStoredFileKind kind, const std::string& localPath) {
  const std::string fileName = std::filesystem::path(localPath).filename().string();
  // The name becomes a path in the local folders.
  CheckPlainFileName(fileName);
  const TDateTime stored = StoredFileDate(kind, fileName);
  // What a file absent from the store means depends on its kind. An Output file yields its local
  // path whether or not a file is there, a Result yields an empty path for the caller to test, and
  // a Dependent file raises because the query relies on it.
  if (stored.Val == NoDate.Val) {
    if (kind == TStoredFileKind::Output) return localPath;
    if (kind == TStoredFileKind::Result) return {};
    throw Exception("Query Dependent file missing from Datastore" + fileName);
  }
  const TDateTime local = LocalFileDate(localPath);
  // Equal dates count as current. With a stored date of 10:00:00, a local file of 10:00:00 is used
  // as it is and one of 09:59:59 is overwritten.
  if (local.Val != NoDate.Val && local.Val >= stored.Val) return localPath;
  std::string message;
  // A copy can fail by returning false or by raising. Both end in the single raise below, which
  // names the kind of file and gives the reason.
  bool copied = false;
  try {
    copied = kind == TStoredFileKind::Dependent ? DataModule().ReadInputFileToFile(fileName, localPath)
                                                : DataModule().ReadOutputFileToFile(fileName, localPath);
    if (!copied) message = "The stored file could not be read";
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (!copied) {
    const char* what = kind == TStoredFileKind::Output   ? "Error copying Query Output file "
                       : kind == TStoredFileKind::Result ? "Error copying Query XML Dataset "
                                                         : "Error copying Query Dependent file ";
    throw Exception(what + fileName + "\r\n" + message);
  }
  return localPath;
}

// ---------------------------------------------------------------------------
// TVexaQueryList

TVexaQueryList::TVexaQueryList() = default;

// Defined here and not in the header, where TVexaQuery is only declared: destroying the owned
// queries needs the complete class.
TVexaQueryList::~TVexaQueryList() = default;

void TVexaQueryList::Add(std::unique_ptr<TVexaQuery> query) {
  FItems.Add(std::move(query));
}

TVexaQuery& TVexaQueryList::AddNew() {
  return FItems.AddItem(std::make_unique<TVexaQuery>());
}

void TVexaQueryList::AddCopyIfNew(const TVexaQuery& query) {
  if (FindByGUID(query.GUID)) return;
  AddNew().AssignHeader(query);
}

void TVexaQueryList::Clear() {
  FItems.Clear();
}

bool TVexaQueryList::Delete(int index) {
  if (index < 0 || index >= GetCount()) return false;
  FItems.Delete(index);
  return true;
}

// Among duplicates this gives the last, whereas FindBySQLID gives the first. Unsaved queries all
// have SQLID 0, so it can matter: for SQLIDs 0, 7, 0 a search for 0 ends at index 2 here and at
// index 0 there.
int TVexaQueryList::IndexOfSQLID(int sqlID) const {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (FItems.GetItem(i)->SQLID == sqlID) return i;
  return -1;
}

bool TVexaQueryList::DeleteBySQLID(int sqlID) {
  const int index = IndexOfSQLID(sqlID);
  if (index < 0) return false;
  FItems.Delete(index);
  return true;
}

std::unique_ptr<TVexaQuery> TVexaQueryList::ExtractBySQLID(int sqlID) {
  const int index = IndexOfSQLID(sqlID);
  return index < 0 ? nullptr : FItems.ExtractAt(index);
}

// Removes one query at most, the last with that name, and the letter case must match exactly,
// unlike the comparison in QueryNameAvailable.
void TVexaQueryList::DeleteByName(const std::string& name) {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (FItems.GetItem(i)->GetSQLName() == name) {
      FItems.Delete(i);
      return;
    }
}

// Ignores letter case and searches from the end. The list keeps ownership of the query returned.
TVexaQuery* TVexaQueryList::FindByGUID(const std::string& guid) const {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (SameText(FItems.GetItem(i)->GUID, guid)) return FItems.GetItem(i);
  return nullptr;
}

TVexaQuery* TVexaQueryList::FindBySQLID(int sqlID) const {
  for (TVexaQuery& query : FItems)
    if (query.SQLID == sqlID) return &query;
  return nullptr;
}

void TVexaQueryList::Move(int curIndex, int newIndex) {
  if (curIndex < 0 || newIndex < 0 || curIndex >= GetCount() || newIndex >= GetCount()) return;
  FItems.Move(curIndex, newIndex);
}

void TVexaQueryList::SortByName() {
  // The sort needs a strict "comes before", so equal names must give false; hence < 0 and not <=
  // 0.
  FItems.Sort([](const TVexaQuery& a, const TVexaQuery& b) { return TVexaQuery::CompareByName(a, b) < 0; });
}

void TVexaQueryList::SortByCategory() {
  FItems.Sort([](TVexaQuery& a, TVexaQuery& b) { return TVexaQuery::CompareByCategory(a, b) < 0; });
}

// The answer describes query, not the entry in the list: version 2.0 against a local 1.5 is
// vsNewer. When the GUID is absent, query keeps its own SQLID and CategoryID.
TVersionState TVexaQueryList::CompareVersion(TVexaQuery& query) const {
  TVexaQuery* local = FindByGUID(query.GUID);
  if (!local) return vsAbsent;
  query.SQLID = local->SQLID;
  query.CategoryID = local->CategoryID;
  if (query.Version > local->Version) return vsNewer;
  if (query.Version != local->Version) return vsOlder;
  return vsSame;
}

void TVexaQueryList::LoadHeaders() {
  for (TVexaQuery& query : FItems)
    if (!query.HeaderLoaded) query.Load(false);
}

void TVexaQueryList::RemoveDeleted() {
  // Runs backwards because a deletion shifts the items after it; going forwards would skip the one
  // that follows each deleted query.
  for (int i = GetCount() - 1; i >= 0; --i)
    if (FItems.GetItem(i)->Deleted) FItems.Delete(i);
}

namespace {

// Ends the messages of failures that stop the search for orphans, all of which come before any
// deletion.
const char* const NothingDeleted = ": no orphaned query was deleted";

// The names of the files in the query folder, in lower case. Raises when the
// folder does not exist or cannot be listed (a share that is not mounted, a
// folder renamed or barred).
std::set<std::string> QueryFolderNames(const std::string& folder) {
  namespace fs = std::filesystem;
  if (Trim(folder).empty()) throw Exception(std::string("No query folder is set") + NothingDeleted);
  std::error_code error;
  // For a missing folder status may set error as well as the not_found type, so the type is tested
  // first. The other way round, a missing folder would be described as an unreadable one.
  const fs::file_status status = fs::status(folder, error);
  if (status.type() == fs::file_type::not_found)
    throw Exception("The query folder " + folder + " does not exist" + NothingDeleted);
  if (error)
    throw Exception("The query folder " + folder + " cannot be read (" + error.message() + ")" +
                    NothingDeleted);
  if (!fs::is_directory(status))
    throw Exception("The query folder " + folder + " is not a folder" + NothingDeleted);
  std::set<std::string> names;
  fs::directory_iterator it(folder, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error))
    names.insert(LowerCase(it->path().filename().string()));
  // An error while opening or stepping ends the loop just as the end of the folder does. Without
  // this test a partial listing would pass for a full one, and the queries whose files were not
  // reached would look orphaned.
  if (error)
    throw Exception("The query folder " + folder + " cannot be read (" + error.message() + ")" +
                    NothingDeleted);
  return names;
}

// The names of the query files kept in the program database. Raises when
// they cannot be read.
std::set<std::string> StoredQueryFileNames() {
  std::set<std::string> names;
  try {
    auto read = DataModule().NewQuery({"SELECT FILENAME FROM KSINPUTFILES"}, {});
    read->Open();
    for (; !read->Eof(); read->Next())
      names.insert(read->GetDataset().FieldValue(0).AsString());
    read->Close();
  } catch (const std::exception& e) {
    throw Exception("The query files kept in the program database cannot be read (" + std::string(e.what()) +
                    ")" + NothingDeleted);
  }
  return names;
}

} // namespace

// The names are read once into a set and each query is then looked up in it. The pointers returned
// belong to the list and die with their queries, so a reload or a deletion makes them invalid.
std::vector<TVexaQuery*> TVexaQueryList::FindMissing() const {
  TQuorinParams& params = RequiredQuorinParams();
  const bool datastore = params.StoreFilesInDB;
  const std::set<std::string> present =
      datastore ? StoredQueryFileNames() : QueryFolderNames(params.SQLScriptPath);
  std::vector<TVexaQuery*> missing;
  for (TVexaQuery& query : FItems) {
    // QueryFolderNames gives lower-case names, so the query's name is lowered to match:
    // "Sales.sql" finds a file called "SALES.SQL". Names in the datastore are compared exactly as
    // stored.
    const std::string name = datastore ? query.GetFileName() : LowerCase(query.GetFileName());
    if (!present.count(name)) missing.push_back(&query);
  }
  return missing;
}

std::string EveryQueryMissingText(int count) {
  const TQuorinParams& params = RequiredQuorinParams();
  const std::string where = params.StoreFilesInDB ? std::string("the program database's store of query files")
                                                  : "the query folder " + params.SQLScriptPath;
  // Such a folder exists and lists without error, so QueryFolderNames cannot tell it from a folder
  // that has been emptied. The hint makes no sense for the datastore and is left out there.
  const std::string unmounted = " (a share that is not mounted shows an empty folder)";
  if (count == 1)
    return "The only report of the catalogue would be deleted: " + where + " does not hold its file" +
           (params.StoreFilesInDB ? "" : unmounted);
  return "All " + IntToStr(count) + " reports of the catalogue would be deleted: " + where +
         " holds none of their files" + (params.StoreFilesInDB ? "" : unmounted);
}

std::string EveryQueryMissingNote(TDataModuleSQL& dataModule, std::size_t missing) {
  const TVexaQueryList* list = dataModule.Slots.Find<TVexaQueryList>();
  // The test for 0 keeps an empty list with nothing missing from counting as "every query". The
  // comparison is with the list as it stands now, so ask before it is reloaded or changed.
  if (!list || missing == 0 || missing != static_cast<std::size_t>(list->GetCount())) return "";
  return EveryQueryMissingText(list->GetCount());
}

std::string KeptOrphanText(const std::string& name, const std::string& holder) {
  return name + " is open in " + holder + "'s designer and was kept";
}

bool TVexaQueryList::RemoveMissing(const std::vector<int>* only, std::vector<std::string>* kept) {
  const std::vector<TVexaQuery*> missing = FindMissing();
  // Stops only an unattended purge that would take everything: 3 missing of 3 raises, 2 of 3 goes
  // on. With only given, this check is skipped.
  if (!only && !missing.empty() && missing.size() == static_cast<std::size_t>(GetCount()))
    throw EEveryQueryMissing(EveryQueryMissingText(GetCount()) +
                             "; nothing was deleted: they go only when a person confirms it (Tools > Delete "
                             "Orphaned Queries in the program's window asks first)");
  bool result = false;
  for (TVexaQuery* query : missing) {
    // An empty vector is not the same as a null pointer: it is a choice of nothing, so every query
    // is passed over.
    if (only && std::find(only->begin(), only->end(), query->SQLID) == only->end()) continue;
    // As Delete refuses a locked query, so does the purge: the holder's next
    // save would otherwise write a definition that no row lists.
    TSQLLock lock(nullptr);
    if (lock.ReadLock(query->SQLID)) {
      const std::string text =
          KeptOrphanText(query->GetSQLName(), GetUserNameFromID(RequiredQuorinParams(), lock.UserID));
      KestrinLog().Log(text, lmGeneral, llWarning);
      if (kept) kept->push_back(text);
      continue;
    }
    // The row goes before the list entry. If the deletion raises, this query and the rest stay in
    // the list, while those already handled are gone from both.
    query->DeleteFromDB();
    // The index is looked up afresh because earlier removals have shifted it. This frees the
    // query, so the pointer must not be used afterwards.
    FItems.Delete(IndexOf(query));
    result = true;
  }
  return result;
}

void TVexaQueryList::Read(const std::vector<std::string>& sql, bool withLocks) {
  Clear();
  auto read = DataModule().NewQuery(sql, {});
  read->Open();
  for (; !read->Eof(); read->Next()) {
    TVexaQuery& query = AddNew();
    ReadQueryFromDataSet(query, read->GetDataset());
    // Needs the lock columns in the result, so withLocks goes only with SQL that selects them, as
    // LoadCategory's does.
    if (withLocks) query.GetLock().ReadFromDataSet(read->GetDataset());
  }
  read->Close();
  // Comes after the cursor is closed. A read that fails part of the way skips this step, so the
  // rows kept by Load are then unrepaired.
  for (TVexaQuery& query : *this)
    query.RepairHeader();
}

void TVexaQueryList::Load(const std::vector<std::string>& sql, int errorCode, bool withLocks) {
  try {
    Read(sql, withLocks);
  } catch (const std::exception& e) {
    Report(e.what(), errorCode);
  }
}

void TVexaQueryList::LoadFromDB() {
  Load({"select * from KSSQLFILES"}, ecQueryListLoad, false);
  RemoveDeleted();
}

void TVexaQueryList::ReadFromDB() {
  try {
    Read({"select * from KSSQLFILES"}, false);
  } catch (...) {
    Clear();
    throw;
  }
  RemoveDeleted();
}

void TVexaQueryList::LoadTemplates() {
  Load({"select * from KSSQLFILES where ISTEMPLATE = 'Y'"}, ecQueryListLoad, false);
  RemoveDeleted();
}

// The outer join keeps queries that nobody has locked, with NULL in their lock columns. Only those
// three columns come from the lock table, so SQLID appears once in the result. The category number
// is written into the text because Load passes no bound values.
void TVexaQueryList::LoadCategory(int categoryID) {
  Load({"select distinct KSSQLFILES.*, USERID, LOCKDATE, LOCKTIME",
        "from KSSQLFILES left outer join KSSQLLOCKS on", "KSSQLLOCKS.SQLID = KSSQLFILES.SQLID",
        "where CATEGORYID = " + IntToStr(categoryID), "order by SQLNAME"},
       5, true);
}

// ---------------------------------------------------------------------------
// The shared list

TVexaQueryList* SharedQueryList() {
  return RequiredDataModuleSQL().GetQueryList<TVexaQueryList>();
}

// The session's service is set only if QuorinParams already exists, so call this after the
// session's parameters are created. Each service works on the data module or session it is called
// with, not on one captured here.
void InstallQueryListServices() {
  TDataModuleSQL& dataModule = RequiredDataModuleSQL();
  dataModule.Services.LoadQueryList = [](TDataModuleSQL& dataModule) {
    TVexaQueryList& list = dataModule.Slots.Ensure<TVexaQueryList>();
    // Loads only while the list is empty, so repeated calls keep the queries and any pointers to
    // them. Without a connection the list stays empty and a later call tries again.
    if (list.GetCount() == 0 && dataModule.Connected()) list.LoadFromDB();
  };
  // The list as the program database holds it now: it may never have been
  // read in this session, or be older than the files' removal. A list read
  // only in part would take the rows it lacks for kept ones.
  auto current = [](TDataModuleSQL& dataModule) -> TVexaQueryList& {
    TVexaQueryList& list = dataModule.Slots.Ensure<TVexaQueryList>();
    try {
      // Reads into the shared list itself, which frees the queries it held; pointers taken from it
      // earlier are no longer valid.
      list.ReadFromDB();
    } catch (const std::exception& e) {
      throw Exception("The list of reports cannot be read (" + std::string(e.what()) + ")" + NothingDeleted);
    }
    return list;
  };
  dataModule.Services.FindMissingQueries = [current](TDataModuleSQL& dataModule) {
    // Numbers and names are copied out instead of pointers, since the next call reloads the list
    // and frees its queries.
    std::vector<TOrphanedQuery> found;
    for (const TVexaQuery* query : current(dataModule).FindMissing())
      found.push_back({query->SQLID, query->GetSQLName()});
    return found;
  };
  dataModule.Services.RemoveMissingQueries =
      [current](TDataModuleSQL& dataModule, const std::vector<int>* only, std::vector<std::string>* kept) {
        TVexaQueryList& list = current(dataModule);
        // Counted after the reload, so the difference is exactly what was removed. With 10
        // queries, 3 missing and 1 of those locked, 8 remain and the result is 2.
        const int before = list.GetCount();
        list.RemoveMissing(only, kept);
        return before - list.GetCount();
      };
  // The session's list holds the template queries.
  if (QuorinParams)
    QuorinParams->Services.LoadTemplateQueries = [](TQuorinParams& session) {
      TVexaQueryList& list = session.Slots.Ensure<TVexaQueryList>();
      list.LoadTemplates();
      // The SQL for templates asks for no order, so the list is sorted here.
      list.SortByName();
    };
}
