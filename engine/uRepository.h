#pragma once
// Query repositories: a published collection of queries and SQL helps that
// other installations import. A repository is an index file Name + ".kqr"
// (root QueryRepository) listing the queries and helps with their headers,
// with the query files (".kql") and help files (".kqh") beside it. A folder
// repository is addressed by the path of its index; a web repository by the
// web address of its index, and then every file travels as a zip archive.
//
// Everything read from a repository is outside input: names from the index
// and from query and support files pass the one file-name check query names
// use, archives are unpacked by the zip store's safe extraction into a
// private temporary folder made for each operation, names put into web
// addresses are percent-encoded, and publishing deletes only files the
// repository's old index named, never in the program's own folders.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/uQueryEnums.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksHooks.h"
#include "foundation/ksObjectList.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSysUtils.h"

namespace pugi {
class xml_document;
}

class TQuorinParams;
class TSQLHelp;
class TSQLHelpList;
class TVexaQuery;
class TVexaQueryCatList;
class TVexaQueryList;

// Codes of the repository errors and of the index reading.
enum TReposErrorCode : int {
  reDatabaseType = 1,     // a query of another database type; a local query that cannot be loaded
  reNewerVersion = 2,     // a query of a newer program version; the zip store refused a file
  reRetrieve = 3,         // a file not retrieved from the web; a local help that cannot be loaded
  reNotFound = 4,         // no such query or local copy; the index not written
  reUnknownCategory = 5,  // the query's category does not exist and is not to be made
  reNameExists = 6,       // another stored query (another GUID) has the name
  reLocalHelpMissing = 7, // the local copy of a help is not in the help list
  reIndexNotRetrieved = 8,
  reIndexUnreadable = 9,
};

// How much of a repository index is read: an index file larger than
// MaxIndexBytes, or one that lists more than MaxEntries queries and helps,
// is refused with a message naming the bound, rather than held in memory.
struct TRepositoryReadBounds {
  std::size_t MaxIndexBytes = std::size_t{64} * 1024 * 1024;
  std::size_t MaxEntries = 100000;
};

// One entry of a repository index: the header of a query or an SQL help as
// the index (or, when publishing, the local copy) gives it, and its state
// against the local store. An entry holds the strings the index gives it and
// little else, so an index of many entries costs about what its text does;
// the whole query or help is made only for the entry imported or published.
struct TRepositoryEntry {
  std::string Name;
  // As given; GetGUIDText is its valid form.
  std::string GUID;
  std::string Author;
  std::string Category;
  // The description's lines joined by CR LF.
  std::string Description;
  // The host database type (storage name) and version the entry was
  // written for, and the program version that wrote it.
  std::string DBType;
  std::string DBVersion;
  std::string ApplicationVersion;
  TDateTime EditDate = NoDate;
  double Version = 1.0;
  // The local copy's id (SQLID, SQLHelpID) and category; 0 when none.
  int LocalID = 0;
  int CategoryID = 0;
  TVersionState State = vsAbsent;
  bool QueryPublished = false;

  // The GUID upper-cased when it is a valid one, else empty.
  std::string GetGUIDText() const;
  // Written by a newer program version than the one running.
  bool IsFromNewerVersion() const;
  // Takes the header of a query or a help (State stays as it is).
  void AssignHeader(const TVexaQuery& query);
  void AssignHeader(const TSQLHelp& help);
};

// The entries of one kind (queries or SQL helps) of a repository, in the
// order of the index. An entry is found by its GUID (ignoring case; the last
// one of a GUID given twice) through a sorted look-up, so finding each entry
// of a long list in turn costs about what reading it did.
class TRepositoryEntryList {
public:
  int GetCount() const { return static_cast<int>(FItems.size()); }
  // Null outside the list.
  TRepositoryEntry* GetItem(int index);
  // Null for an empty GUID or one no entry has.
  TRepositoryEntry* FindByGUID(const std::string& guid);
  // -1 when the entry is not one of the list's.
  int IndexOf(const TRepositoryEntry* entry) const;
  TRepositoryEntry& Add(TRepositoryEntry entry);
  // Adds the header of a local query or help unless an entry has its GUID.
  void AddCopyIfNew(const TVexaQuery& query);
  void AddCopyIfNew(const TSQLHelp& help);
  bool Delete(int index);
  void Clear();
  void Reserve(std::size_t count) { FItems.reserve(count); }
  // Sorts every entry added into the GUID look-up, so that look-ups change
  // nothing until the next entry is added (a window and a job may look up
  // at once).
  void IndexAll() { MergeAdded(); }
  // Takes the header of a query or help into an entry of the list, whose
  // GUID it may change.
  void AssignHeader(TRepositoryEntry& entry, const TVexaQuery& query);
  void AssignHeader(TRepositoryEntry& entry, const TSQLHelp& help);
  auto begin() { return FItems.begin(); }
  auto end() { return FItems.end(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  // Sorts the entries added since the last look-up into FByGUID.
  void MergeAdded();
  void Reindex();
  std::vector<TRepositoryEntry> FItems;
  // The indices of the entries that have a GUID: the first FSorted of them
  // in order of GUID (then index), the rest as they were added.
  std::vector<uint32_t> FByGUID;
  std::size_t FSorted = 0;
};

// A repository error with its code (TReposErrorCode 1 to 7).
class EReposException : public Exception {
public:
  EReposException(int errorCode, const std::string& message) : Exception(message), ErrorCode(errorCode) {}
  int ErrorCode;
};

class TRepository : public TObject {
public:
  TRepository();
  ~TRepository() override;
  TRepository(const TRepository&) = delete;
  TRepository& operator=(const TRepository&) = delete;

  // The index attributes: the folders of the query and help files; ".\" (or
  // "./") means the folder of the index file.
  std::string SQLHelpPath;
  std::string QueryPath;
  // The folder publishing writes into.
  std::string LocalPath;
  // The settings' values: the menu hint, the name (the index is Name +
  // ".kqr") and the address of the index (a path, or a web address).
  std::string Hint;
  std::string Name;
  std::string URL;

  // Progress of long work (publishing, imports, downloads): a text and the
  // position out of count (count 0 when unknown). Optional.
  std::function<void(const std::string& text, int64_t position, int64_t count)> OnProgress;
  // Asks the running operation to stop: a download in progress is cancelled
  // and a bulk import ends after its current item. Cleared when reading the
  // index, a bulk import or publishing starts.
  void Cancel() { FCancelled = true; }
  bool Cancelled() const { return FCancelled; }
  // What a save that was stopped fails with (the folder is left as it was).
  std::string SaveStoppedText() const;
  // What a reading of the index that was stopped fails with.
  std::string ReadStoppedText() const;

  // The repository's queries and helps as its index lists them (or as
  // publishing is to list them).
  TRepositoryEntryList& GetQueries() { return FQueries; }
  TRepositoryEntryList& GetSQLHelps() { return FSQLHelps; }
  // Every category the current user may access, loaded on first use.
  TVexaQueryCatList& GetCategories();
  // The document the index is built in while it is written, made on first
  // use; the index read is not kept in it.
  pugi::xml_document& GetXMLModel();

  // URL or SQLHelpPath is a web address (http:// or https://).
  bool IsWebRepository() const;
  // LocalPath + "/" + Name + ".kqr".
  std::string GetRepositoryFileName() const;
  // QueryPath (SQLHelpPath) with a path delimiter at its end, or for ".\"
  // the folder of URL.
  std::string GetQueryFolder() const;
  std::string GetHelpFolder() const;
  const std::string& GetQueryPath() const { return QueryPath; }
  const std::string& GetSQLHelpPath() const { return SQLHelpPath; }
  // The last segment of URL (after its last "/", then its last "\").
  std::string GetURLFileName() const;
  // GetURLFileName with its extension replaced by ".zip".
  std::string GetZipFileName() const;
  // URL without its last segment; empty when URL is only that segment.
  std::string GetURLBase() const;

  // Reads the index (a web repository's from its zip): the queries and helps
  // with their version states against the local store. False with code 8
  // when a web index is not retrieved, 9 when it cannot be read (the message
  // says why); true with code 9 and "Unable to load repository file" when
  // the index has no SQL help list. Never raises. An index beyond
  // ReadBounds is refused (code 9).
  bool ReadRepositoryFile(std::string& message, int& code);
  TRepositoryReadBounds ReadBounds;
  // The folder repository index this object last read whole (URL at that
  // read); empty when it read none.
  const std::string& IndexReadPath() const { return FIndexReadPath; }
  // The file at IndexReadPath still holds the bytes that were read.
  bool IndexUnchanged() const;

  // Publishing, in this order, into LocalPath; each raises EReposException
  // (or passes on another failure) and stops at its first failure, or once
  // the work running it is cancelled (also while the index is built). The
  // new files are written aside, in a hidden folder of LocalPath that is
  // this save's own, and moved in only once all are written, under the
  // folder's exclusive lock: the new files first, then the new index over
  // the old one, then the files only the old index named (and no other index
  // of the folder names) go. A reader (under the shared lock) sees the whole
  // old or the whole new repository. A publishing stopped or failed leaves
  // the old repository as it was (a move that fails puts back what it had
  // replaced, and names the file in the way); one killed at any point is
  // finished, or its leftover cleared, by the next one to take the lock,
  // reader or writer. A replaced file keeps its mode (and group where the
  // user may set it); a new file takes the mode of the old index.
  // Begins publishing: makes LocalPath when missing; refuses the program's
  // query, help, script and program folders; makes and holds this save's
  // folder. Removes nothing of the old repository.
  void ClearDirectory();
  // The names of what LocalPath holds besides this repository's files (its
  // index, the files the index names and no other index of the folder names,
  // support files; hidden ones aside), sorted: publishing keeps them (or
  // writes over one with the name of a file of the new repository), and the
  // user is asked before a repository is written among them.
  std::vector<std::string> OtherFiles() const;
  void CopyQueries();
  void CopyHelp();
  void WriteRepositoryFile();
  // Builds the index and saves it to GetRepositoryFileName.
  bool SaveXML();
  // Under LocalPath's exclusive lock, finishes every save into it that was
  // killed once it had written its files, and clears what other killed
  // saves left (what cannot be cleared is logged with its owner).
  void FinishInterruptedSave();
  // What the last read of the index, publishing or FinishInterruptedSave
  // could not finish or clear of killed saves' leftovers, each naming its
  // owner (also logged).
  const std::vector<std::string>& Notes() const { return FNotes; }

  // Imports the repository query with that GUID into the program database
  // and its file store. A folder repository's entry file is read under the
  // folder's shared lock together with the index: when the index is no
  // longer the one read (a save came in between), the index is read again
  // first and the entry is taken as the new index lists it. The stored query has the entry's GUID and name
  // (on an update, the local query's name), whatever its file says; a missing category is made when
  // autoCreateCategory, unless it has no name. Raises EReposException 1-6; other failures (a lock held by
  // another user among them) are reported with code 35 and return normally.
  void ImportQuery(const std::string& guid, bool ignoreDBType, bool ignoreVersion, bool autoCreateCategory);
  // Imports the repository help with that GUID. Raises EReposException 3 or
  // 7; other failures are reported with code 35.
  void ImportSQLHelp(const std::string& guid);
  // Support files of an import, fetched at most once per object. A web
  // repository's support archive is unpacked apart, and only files of its
  // kind (".eqd", ".ksx") reach the query folder.
  void CopyEQDFiles();
  void CopyExtractFiles();
  void StoreSupportFiles(TVexaQuery& query);

  // Reads the index, then imports every query and every help, as the import
  // dialog's "Import Queries" and "Import Help" do, without any window or
  // question: a query of another database type or of a newer program
  // version is skipped; other failures are reported (code 35). Categories
  // are created when autoCreateCategory. Stops after the current item once
  // Cancel is called. True when the index could be read; message then lists
  // every item not imported with the reason, one per line (empty when all
  // were). False when it could not, with "Unable to read repository \r\n"
  // and the reason in message.
  bool ImportAll(bool autoCreateCategory, std::string& message);

  // The HTML listing of the queries grouped by category; a failure is
  // reported (code 62).
  void WriteHTML(const std::string& fileName);

private:
  // Unpacks a web archive into folder; the download's progress and cancel
  // are this object's. False with the zip store's message.
  bool FetchArchive(const std::string& address, const std::string& folder, std::string& message);
  void Progress(const std::string& text, int64_t position, int64_t count);
  // The imports with every failure raised.
  void DoImportQuery(const std::string& guid, bool ignoreDBType, bool ignoreVersion, bool autoCreateCategory);
  void DoImportSQLHelp(const std::string& guid);
  void CopySupportFiles(bool eqd);
  // Builds the lists from the index's text (its path for messages); false
  // with message and code when a list's Count or path is missing or wrong.
  // The text goes once it is parsed.
  bool ParseIndex(std::string text, const std::string& path, std::string& message, int& code);
  // Reads the bytes of a folder repository's index within ReadBounds.
  void ReadIndexText(const std::string& path, std::string& text) const;
  // Reads the file of the entry with that GUID of a folder repository
  // together with the index, under the index folder's shared lock (and the
  // entry folder's, when another): an index changed since it was read is
  // read again first (reread tells). False when the file cannot be read;
  // entryFound false when the index no longer lists the entry.
  bool ReadEntryWithIndex(const std::string& guid, bool help, std::string& text, bool& reread,
                          bool& entryFound);
  // Publishing: this save's hidden folder the new files are written into,
  // and the folder the steps write into (that one while publishing).
  std::string StagingFolder() const;
  std::string TargetFolder() const;
  // Runs a publishing step; a failure or stop drops what was written aside.
  template <class TStep> void Staged(TStep&& step);
  void DiscardStagedFiles();
  // Marks the save's files written, then moves them in under the folder's
  // exclusive lock (after any killed save's) and drops the save's folder.
  void MoveStagedFilesIn();
  // Raises when the work publishing runs in was cancelled.
  void CheckPublishingGoesOn() const;
  // Builds the index and writes it to path; stoppable: progress is told and
  // a cancel of the work is heard between the entries.
  void WriteIndex(const std::string& path, bool stoppable);

  bool FCopiedKSX = false;
  bool FCopiedEQD = false;
  // Between ClearDirectory and the end of WriteRepositoryFile.
  bool FPublishing = false;
  // This save's folder, and the descriptor whose flock tells it is live.
  std::string FStaging;
  int FStagingHandle = -1;
  std::vector<std::string> FNotes;
  // The digest of a folder repository's index as last read, and the
  // identity of its file then (device, inode, size, change time): a save puts
  // a new file in its place, so while the identity stays the bytes are not
  // read again.
  std::string FIndexDigest;
  std::string FIndexIdentity;
  void NoteIndexIdentity();
  bool SameIndexFile() const;
  std::string FIndexReadPath;
  TCancelFlag FCancelled;
  TRepositoryEntryList FSQLHelps;
  std::unique_ptr<TVexaQueryCatList> FCategories;
  TRepositoryEntryList FQueries;
  std::unique_ptr<pugi::xml_document> FXMLModel;
};

// The configured repositories, in order; owns them.
class TRepositoryList : public TObject {
public:
  TRepositoryList() = default;
  ~TRepositoryList() override;
  TRepositoryList(const TRepositoryList&) = delete;
  TRepositoryList& operator=(const TRepositoryList&) = delete;

  void Add(std::unique_ptr<TRepository> repository);
  TRepository& AddNew();
  // Frees the repositories from the last to the first.
  void Clear();
  TRepository* Last() const { return FItems.Last(); }
  // Raises "List index out of bounds (<index>)".
  TRepository* GetItem(int index) const { return FItems.GetItem(index); }
  int GetCount() const { return FItems.GetCount(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  TOwningList<TRepository> FItems;
};

// The session's configured repositories (made when missing), filled at login
// from the settings.
TRepositoryList& SessionRepositories(TQuorinParams& params);
// Installs the session service that fills SessionRepositories from the
// settings' list; the hook goes when the token goes.
[[nodiscard]] THooksToken InstallRepositoryServices(TQuorinParams& params);

// Runs read under the shared lock of a repository folder, after every save
// into it that was killed part way was finished or cleared (notes then get
// what could not be, with its owner). Waits while a save moves its files in
// (at most a minute, and while goOn says so); raises when the lock stays
// held, naming who saves. A folder with no lock file that this user cannot
// make is read as it stands (false).
bool ReadRepositoryFolder(const std::string& folder, const std::function<void()>& read,
                          std::vector<std::string>* notes = nullptr, const std::function<bool()>& goOn = {});

// The start of the names of the private temporary folders this process's
// repository operations make in the system's temporary folder (with the
// process id in it); each is removed when its operation ends.
std::string RepositoryTempPrefix();

// Imports every query and SQL help of the repository whose index is fileName
// (a folder repository's index path, or a web repository's http(s) address)
// with no window: reads the index, imports all queries (categories created
// when missing), then all helps. True when the index could be read; then
// message lists the items not imported, one per line (empty when all were).
// False when it could not be read, with "Unable to read repository \r\n" and
// the reason in message. Never raises. The automation server's
// ImportRepository uses it.
bool ImportRepository(const std::string& fileName, std::string& message);
