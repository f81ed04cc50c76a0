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

#include "foundation/ksCancelToken.h"
#include "foundation/ksHooks.h"
#include "foundation/ksObjectList.h"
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

  // The repository's queries (headers until imported) and helps; owned.
  TVexaQueryList& GetQueries() { return *FQueries; }
  TSQLHelpList& GetSQLHelps() { return *FSQLHelps; }
  // Every category the current user may access, loaded on first use.
  TVexaQueryCatList& GetCategories();
  // The index document, made on first use.
  pugi::xml_document& GetXMLModel();

  // URL or SQLHelpPath contains "http".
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
  // the index has no SQL help list. Never raises.
  bool ReadRepositoryFile(std::string& message, int& code);

  // Publishing, in this order, into LocalPath; each raises EReposException
  // (or passes on another failure) and stops at its first failure, or once
  // the work running it is cancelled (also while the index is built). The
  // new files are written aside, in a hidden folder of LocalPath, and moved
  // in only once all are written: the old index first moved aside, the new
  // index last. A publishing stopped or failed leaves the old repository as
  // it was; one killed leaves the old repository whole, or (killed while
  // moving the files in) no index until the next publishing into the folder
  // finishes the move. Of the old repository's files, those its index named
  // and the new one does not are removed; every other file stays.
  // Begins publishing: makes LocalPath when missing; refuses the program's
  // query, help, script and program folders; finishes a publishing killed
  // while it moved its files in. Removes nothing of the old repository.
  void ClearDirectory();
  // The names of what LocalPath holds besides this repository's files (its
  // index, the files the index names, support files; hidden ones aside),
  // sorted: publishing keeps them (or writes over one with the name of a
  // file of the new repository), and the user is asked before a repository
  // is written among them.
  std::vector<std::string> OtherFiles() const;
  void CopyQueries();
  void CopyHelp();
  void WriteRepositoryFile();
  // Builds the index and saves it to GetRepositoryFileName.
  bool SaveXML();
  // Completes a publishing into LocalPath that was killed while it moved
  // its files in; drops what one killed earlier had written aside.
  void FinishInterruptedSave();

  // Imports the repository query with that GUID into the program database
  // and its file store. The stored query has the entry's GUID and name (on
  // an update, the local query's name), whatever its file says; a missing
  // category is made when autoCreateCategory, unless it has no name. Raises
  // EReposException 1-6; other failures (a lock held by another user among
  // them) are reported with code 35 and return normally.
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
  // Publishing: the hidden folder the new files are written into, and the
  // folder the steps write into (that one while publishing).
  std::string StagingFolder() const;
  std::string TargetFolder() const;
  // Runs a publishing step; a failure or stop drops what was written aside.
  template <class TStep> void Staged(TStep&& step);
  void DiscardStagedFiles();
  // Moves the written files in (the index last), then removes the files the
  // old index named and the new one does not.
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
  TCancelFlag FCancelled;
  std::unique_ptr<TSQLHelpList> FSQLHelps;
  std::unique_ptr<TVexaQueryCatList> FCategories;
  std::unique_ptr<TVexaQueryList> FQueries;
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
