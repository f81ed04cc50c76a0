#include "engine/uRepository.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <pugixml.hpp>

#include "engine/uFolderLock.h"
#include "engine/uQueryCats.h"
#include "engine/uQueryFile.h"
#include "engine/uSQLHelp.h"
#include "engine/uSQLLock.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/KsXMLUtilities.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksGUID.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSafeSave.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "platform/crypto/ksCryptoUtils.h"
#include "platform/net/ksDownload.h"

namespace fs = std::filesystem;

namespace {

const std::string RepositoryNamespaceURI = std::string(MakerWebAddress) + "/quorinrepository";
const std::string RepositorySchemaURL = std::string(MakerWebAddress) + "/XML/schemas/KsQueryRepository.xsd";
constexpr const char* EQDArchive = "emis.zip";
constexpr const char* KSXArchive = "kestrinextract.zip";
// Image of a category made by an import.
constexpr int ImportedCategoryImage = 8;

// A folder of the system's temporary folder that only this operation uses
// (made owner-only with a name nobody can predict), removed with everything
// in it when the object goes.
class TPrivateFolder {
public:
  TPrivateFolder() {
    std::string pattern = GetTempDirectory() + RepositoryTempPrefix() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) throw Exception("Unable to create a temporary folder for the repository");
    FPath = pattern + "/";
  }
  ~TPrivateFolder() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;
  // With a "/" at its end.
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

bool IsWebAddress(const std::string& address) {
  return StartsText("http://", address) || StartsText("https://", address);
}

// The text of a web address's segment with its %XX escapes undone.
std::string URLDecode(const std::string& text) {
  const auto hexValue = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

// The first element of that name below node, depth first.
pugi::xml_node FirstElement(const pugi::xml_node& node, const char* name) {
  return node.find_node([name](const pugi::xml_node& n) {
    return n.type() == pugi::node_element && std::string_view(n.name()) == name;
  });
}

// The entries of a list element: the first element named entryName below
// list with each Sequence value, else the first element named entryName
// followed by the number anywhere below root (the older form). Found in one
// walk each; the entries numbered 1 to count, in order of their number. The
// walk goes over the entries the file holds, never over the numbers up to
// a count or a number the file claims.
std::vector<pugi::xml_node> ListEntries(pugi::xml_node root, pugi::xml_node list,
                                        const std::string& entryName, int64_t count) {
  std::map<int64_t, pugi::xml_node> bySequence;
  std::map<int64_t, pugi::xml_node> byName;
  struct TWalker : pugi::xml_tree_walker {
    std::function<void(pugi::xml_node&)> Visit;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element) Visit(node);
      return true;
    }
  } walker;
  walker.Visit = [&](pugi::xml_node& node) {
    if (node.name() != entryName) return;
    int64_t sequence = 0;
    if (TryStrToInt(node.attribute("Sequence").value(), sequence)) bySequence.emplace(sequence, node);
  };
  list.traverse(walker);
  walker.Visit = [&](pugi::xml_node& node) {
    const std::string_view name = node.name();
    if (name.size() <= entryName.size() || name.substr(0, entryName.size()) != entryName) return;
    const std::string_view digits = name.substr(entryName.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    int64_t number = 0;
    if (TryStrToInt(digits, number)) byName.emplace(number, node);
  };
  root.traverse(walker);

  // A number's entry with that Sequence wins over the one named by it.
  std::map<int64_t, pugi::xml_node> numbered = std::move(byName);
  for (const auto& [number, node] : bySequence)
    numbered[number] = node;
  std::vector<pugi::xml_node> entries;
  for (auto found = numbered.lower_bound(1); found != numbered.end() && found->first <= count; ++found)
    entries.push_back(found->second);
  return entries;
}

// Count and the path attribute of a list element; false when either is missing
// (Count then reads as 0).
bool ReadListHeader(const pugi::xml_node& list, const char* pathName, int64_t& count, std::string& path) {
  bool result = true;
  count = 0;
  const pugi::xml_attribute countAttribute = list.attribute("Count");
  if (!countAttribute || !TryStrToInt(countAttribute.value(), count) || count < 0) {
    count = 0;
    result = false;
  }
  const pugi::xml_attribute pathAttribute = list.attribute(pathName);
  if (pathAttribute)
    path = pathAttribute.value();
  else
    result = false;
  return result;
}

bool IsIndexFolderPath(const std::string& path) {
  return path == ".\\" || path == "./";
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string InFolderPath(const std::string& folder, const std::string& name) {
  CheckPlainFileName(name);
  return IncludeTrailingPathDelimiter(folder) + name;
}

void SetAttribute(pugi::xml_node element, const char* name, const std::string& value) {
  pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) attribute = element.append_attribute(name);
  attribute.set_value(value.c_str());
}

void AddText(pugi::xml_node element, const char* name, const std::string& text) {
  element.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

// The same existing folder.
bool SameFolder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// A message on one line: its line breaks become blanks.
std::string OneLine(const std::string& text) {
  return StringReplace(text, "\r\n", " ", rfReplaceAll);
}

void Trace(const std::string& message, const std::string& detail = "") {
  KestrinLog().Log(message, lmGeneral, llTrace, detail);
}

} // namespace

// ---------------------------------------------------------------------------
// TRepositoryEntry

namespace {

// The names of an entry's files beside the index (a web repository's
// archives), as the query's or help's own are made.
std::string QueryFileName(const TRepositoryEntry& entry) {
  return entry.Name + ".kql";
}
std::string QueryZipFileName(const TRepositoryEntry& entry) {
  return entry.Name + "_q.zip";
}
std::string HelpFileName(const TRepositoryEntry& entry) {
  return entry.Name + ".kqh";
}
std::string HelpZipFileName(const TRepositoryEntry& entry) {
  return entry.Name + "_h.zip";
}

// The query of a repository entry with its header, for the steps that need
// the whole query (publishing loads its definition).
std::unique_ptr<TVexaQuery> QueryOfEntry(const TRepositoryEntry& entry) {
  auto query = std::make_unique<TVexaQuery>();
  query->Loading = true;
  query->SetSQLName(entry.Name);
  query->GUID = entry.GUID;
  query->SQLID = entry.LocalID;
  query->CategoryID = entry.CategoryID;
  query->SetCategoryName(entry.Category);
  query->SetAuthor(entry.Author);
  query->SetDescription(entry.Description);
  query->EditDate = entry.EditDate;
  query->Version = entry.Version;
  query->ApplicationVersion = entry.ApplicationVersion;
  query->QueryPublished = entry.QueryPublished;
  query->RepositoryState = entry.State;
  query->GetHostDataBase().Version = entry.DBVersion;
  if (!entry.DBType.empty()) query->GetHostDataBase().SetDBStorageName(entry.DBType);
  query->Loading = false;
  return query;
}

std::unique_ptr<TSQLHelp> HelpOfEntry(const TRepositoryEntry& entry) {
  auto help = std::make_unique<TSQLHelp>();
  help->SetHelpName(entry.Name, false);
  help->GUID = entry.GUID;
  help->SQLHelpID = entry.LocalID;
  help->Author = entry.Author;
  help->Category = entry.Category;
  help->Description = entry.Description;
  help->EditDate = entry.EditDate;
  help->Version = entry.Version;
  help->ApplicationVersion = entry.ApplicationVersion;
  help->VersionState = entry.State;
  return help;
}

} // namespace

std::string TRepositoryEntry::GetGUIDText() const {
  return IsGUIDString(GUID) ? UpperCase(GUID) : std::string();
}

bool TRepositoryEntry::IsFromNewerVersion() const {
  return CompareVersions(ApplicationVersion, RequiredQuorinParams().ApplicationVersion) < 0;
}

void TRepositoryEntry::AssignHeader(const TVexaQuery& query) {
  // The name of the category is kept by the query; reading it changes nothing.
  TVexaQuery& source = const_cast<TVexaQuery&>(query);
  Name = query.GetSQLName();
  GUID = query.GUID;
  Author = query.GetAuthor();
  Category = source.GetCategoryName();
  Description = query.GetDescription();
  DBType = query.GetHostDataBase().DBStorageName;
  DBVersion = query.GetHostDataBase().Version;
  ApplicationVersion = query.ApplicationVersion;
  EditDate = query.EditDate;
  Version = query.Version;
  LocalID = query.SQLID;
  CategoryID = query.CategoryID;
  QueryPublished = query.QueryPublished;
}

void TRepositoryEntry::AssignHeader(const TSQLHelp& help) {
  Name = help.GetHelpName();
  GUID = help.GUID;
  Author = help.Author;
  Category = help.Category;
  Description = help.Description;
  DBType.clear();
  DBVersion.clear();
  ApplicationVersion = help.ApplicationVersion;
  EditDate = help.EditDate;
  Version = help.Version;
  LocalID = help.SQLHelpID;
  CategoryID = 0;
  QueryPublished = false;
}

// ---------------------------------------------------------------------------
// TRepositoryEntryList

namespace {

// The order of the GUID look-up: by GUID ignoring case, then by index.
struct TGUIDOrder {
  const std::vector<TRepositoryEntry>& Items;
  bool operator()(uint32_t a, uint32_t b) const {
    const int order = CompareText(Items[a].GUID, Items[b].GUID);
    return order != 0 ? order < 0 : a < b;
  }
};

} // namespace

TRepositoryEntry* TRepositoryEntryList::GetItem(int index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  return &FItems[static_cast<std::size_t>(index)];
}

void TRepositoryEntryList::MergeAdded() {
  if (FSorted == FByGUID.size()) return;
  const TGUIDOrder order{FItems};
  const auto middle = FByGUID.begin() + static_cast<std::ptrdiff_t>(FSorted);
  std::sort(middle, FByGUID.end(), order);
  std::inplace_merge(FByGUID.begin(), middle, FByGUID.end(), order);
  FSorted = FByGUID.size();
}

void TRepositoryEntryList::Reindex() {
  FByGUID.clear();
  FSorted = 0;
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (!FItems[i].GUID.empty()) FByGUID.push_back(static_cast<uint32_t>(i));
  MergeAdded();
}

TRepositoryEntry* TRepositoryEntryList::FindByGUID(const std::string& guid) {
  if (guid.empty()) return nullptr;
  // Few entries added since the last look-up are searched as they stand;
  // more are sorted in first, so a long list is sorted once, not each time.
  const std::size_t added = FByGUID.size() - FSorted;
  if (added > 16 && added * added > FSorted) MergeAdded();
  for (std::size_t i = FByGUID.size(); i > FSorted; --i)
    if (SameText(FItems[FByGUID[i - 1]].GUID, guid)) return &FItems[FByGUID[i - 1]];
  // The last of the sorted ones with that GUID.
  const auto end = FByGUID.begin() + static_cast<std::ptrdiff_t>(FSorted);
  const auto after = std::partition_point(
      FByGUID.begin(), end, [&](uint32_t index) { return CompareText(FItems[index].GUID, guid) <= 0; });
  if (after == FByGUID.begin() || !SameText(FItems[*(after - 1)].GUID, guid)) return nullptr;
  return &FItems[*(after - 1)];
}

int TRepositoryEntryList::IndexOf(const TRepositoryEntry* entry) const {
  if (FItems.empty() || entry < FItems.data() || entry >= FItems.data() + FItems.size()) return -1;
  return static_cast<int>(entry - FItems.data());
}

TRepositoryEntry& TRepositoryEntryList::Add(TRepositoryEntry entry) {
  FItems.push_back(std::move(entry));
  if (!FItems.back().GUID.empty()) FByGUID.push_back(static_cast<uint32_t>(FItems.size() - 1));
  return FItems.back();
}

void TRepositoryEntryList::AddCopyIfNew(const TVexaQuery& query) {
  if (FindByGUID(query.GUID)) return;
  TRepositoryEntry entry;
  entry.AssignHeader(query);
  Add(std::move(entry));
}

void TRepositoryEntryList::AddCopyIfNew(const TSQLHelp& help) {
  if (FindByGUID(help.GUID)) return;
  TRepositoryEntry entry;
  entry.AssignHeader(help);
  Add(std::move(entry));
}

void TRepositoryEntryList::AssignHeader(TRepositoryEntry& entry, const TVexaQuery& query) {
  const bool sameGUID = SameText(entry.GUID, query.GUID);
  entry.AssignHeader(query);
  if (!sameGUID) Reindex();
}

void TRepositoryEntryList::AssignHeader(TRepositoryEntry& entry, const TSQLHelp& help) {
  const bool sameGUID = SameText(entry.GUID, help.GUID);
  entry.AssignHeader(help);
  if (!sameGUID) Reindex();
}

bool TRepositoryEntryList::Delete(int index) {
  if (index < 0 || index >= GetCount()) return false;
  FItems.erase(FItems.begin() + index);
  Reindex();
  return true;
}

void TRepositoryEntryList::Clear() {
  FItems.clear();
  FByGUID.clear();
  FSorted = 0;
}

// ---------------------------------------------------------------------------
// TRepository

TRepository::TRepository() = default;

TRepository::~TRepository() {
  // A save left part way: what it wrote aside goes (best effort).
  try {
    DiscardStagedFiles();
  } catch (...) {
  }
}

TVexaQueryCatList& TRepository::GetCategories() {
  if (!FCategories) {
    FCategories = std::make_unique<TVexaQueryCatList>();
    FCategories->LoadFromDB(false);
  }
  return *FCategories;
}

pugi::xml_document& TRepository::GetXMLModel() {
  if (!FXMLModel) FXMLModel = std::make_unique<pugi::xml_document>();
  return *FXMLModel;
}

bool TRepository::IsWebRepository() const {
  return IsWebAddress(URL) || IsWebAddress(SQLHelpPath);
}

std::string TRepository::GetRepositoryFileName() const {
  return IncludeTrailingPathDelimiter(LocalPath) + Name + ".kqr";
}

std::string TRepository::GetQueryFolder() const {
  if (IsIndexFolderPath(QueryPath)) return FolderOf(URL);
  return IncludeTrailingPathDelimiter(QueryPath);
}

std::string TRepository::GetHelpFolder() const {
  if (IsIndexFolderPath(SQLHelpPath)) return FolderOf(URL);
  return IncludeTrailingPathDelimiter(SQLHelpPath);
}

std::string TRepository::GetURLFileName() const {
  std::string name = URL;
  std::size_t cut = name.rfind('/');
  if (cut != std::string::npos) name.erase(0, cut + 1);
  cut = name.rfind('\\');
  if (cut != std::string::npos) name.erase(0, cut + 1);
  return name;
}

std::string TRepository::GetZipFileName() const {
  const std::string name = GetURLFileName();
  const std::size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ".zip";
}

std::string TRepository::GetURLBase() const {
  // Everything before the last segment, wherever else its text occurs.
  const std::string name = GetURLFileName();
  if (name.empty() || URL.size() == name.size()) return "";
  return URL.substr(0, URL.size() - name.size());
}

void TRepository::Progress(const std::string& text, int64_t position, int64_t count) {
  if (OnProgress) OnProgress(text, position, count);
}

bool TRepository::FetchArchive(const std::string& address, const std::string& folder, std::string& message) {
  bool success = false;
  Trace("Retrieving Zip File", address);
  RequiredDataModuleSQL().ExtractZip(address, folder, message, success,
                                     [this, address](int64_t received, int64_t total) {
                                       Progress("Retrieving " + address, received, total);
                                       ProcessMessages();
                                       return !FCancelled;
                                     });
  return success;
}

namespace {

// The address of a file of the repository beside its index: a web address
// with the name percent-encoded, or a path.
std::string AddressBeside(const std::string& base, const std::string& name) {
  CheckPlainFileName(name);
  if (IsWebAddress(base)) return URLJoin(base, name);
  return base + name;
}

} // namespace

// ---------------------------------------------------------------------------
// Reading the index

namespace {

// What is wrong with the Count and path attribute of a list element of the
// index at path; empty when nothing is.
std::string ListHeaderProblem(const pugi::xml_node& list, const char* pathName, const std::string& path) {
  const std::string where = "The list " + std::string(list.name()) + " of the repository index " + path;
  const pugi::xml_attribute countAttribute = list.attribute("Count");
  int64_t count = 0;
  if (!countAttribute) return where + " has no Count";
  if (!TryStrToInt(countAttribute.value(), count) || count < 0)
    return where + " has the Count \"" + std::string(countAttribute.value()) +
           "\", which is no number of entries";
  if (!list.attribute(pathName)) return where + " has no " + pathName;
  return "";
}

} // namespace

void TRepository::ReadIndexText(const std::string& path, std::string& text) const {
  text.clear();
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Exception("Cannot open the file " + path);
  char buffer[65536];
  while (file) {
    file.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (text.size() > ReadBounds.MaxIndexBytes)
      throw Exception("The repository index " + path + " is larger than " +
                      IntToStr(static_cast<int64_t>(ReadBounds.MaxIndexBytes)) +
                      " bytes, the most an index may have");
  }
  if (file.bad()) throw Exception("Cannot read the file " + path);
}

bool TRepository::ParseIndex(std::string text, const std::string& path, std::string& message, int& code) {
  pugi::xml_document& document = GetXMLModel();
  document.reset();
  ParseQueryXML(text, document, path);
  // The document holds what the entries are read from.
  std::string().swap(text);
  const pugi::xml_node root = document.document_element();
  bool result = true;
  std::string problem;
  std::vector<pugi::xml_node> queryEntries, helpEntries;
  const pugi::xml_node queries = FirstElement(root, "Queries");
  if (queries) {
    int64_t count = 0;
    if (!ReadListHeader(queries, "QueryPath", count, QueryPath)) {
      result = false;
      problem = ListHeaderProblem(queries, "QueryPath", path);
    }
    queryEntries = ListEntries(root, queries, "Query", count);
  }
  const pugi::xml_node helps = FirstElement(root, "SQLHelpList");
  if (helps) {
    int64_t count = 0;
    if (!ReadListHeader(helps, "SQLHelpPath", count, SQLHelpPath)) {
      if (result) problem = ListHeaderProblem(helps, "SQLHelpPath", path);
      result = false;
    }
    helpEntries = ListEntries(root, helps, "SQLHelp", count);
  }
  // Each entry read is held with its header: the bound comes first.
  if (queryEntries.size() + helpEntries.size() > ReadBounds.MaxEntries)
    throw Exception("The repository index " + path + " lists more than " +
                    IntToStr(static_cast<int64_t>(ReadBounds.MaxEntries)) +
                    " queries and SQL helps, the most an index may list");
  // An entry's header is read as a query's or a help's own reading takes it
  // (with its state against the local store), into an object that lives
  // only while its entry is read; the list keeps the header alone.
  FQueries.Clear();
  FQueries.Reserve(queryEntries.size());
  for (const pugi::xml_node& element : queryEntries) {
    TVexaQuery query;
    query.ReadHeader(element);
    TRepositoryEntry entry;
    entry.AssignHeader(query);
    entry.State = query.RepositoryState;
    FQueries.Add(std::move(entry));
  }
  FSQLHelps.Clear();
  FSQLHelps.Reserve(helpEntries.size());
  for (const pugi::xml_node& element : helpEntries) {
    TSQLHelp help;
    help.ReadHeader(element);
    TRepositoryEntry entry;
    entry.AssignHeader(help);
    entry.State = help.VersionState;
    FSQLHelps.Add(std::move(entry));
  }
  FQueries.IndexAll();
  FSQLHelps.IndexAll();
  if (!helps) {
    message = "Unable to load repository file";
    code = reIndexUnreadable;
  }
  if (!result) {
    message = problem;
    code = reIndexUnreadable;
  }
  // The index's document is not kept: the entries hold what it listed.
  document.reset();
  return result;
}

bool TRepository::ReadRepositoryFile(std::string& message, int& code) {
  FCancelled = false;
  FIndexDigest.clear();
  FIndexIdentity.clear();
  FIndexReadPath.clear();
  std::unique_ptr<TPrivateFolder> download;
  std::string indexPath = URL;
  bool result = false;
  try {
    if (IsWebRepository()) {
      try {
        download = std::make_unique<TPrivateFolder>();
        std::string zipMessage;
        if (!FetchArchive(GetURLBase() + GetZipFileName(), download->Path(), zipMessage)) {
          message = FCancelled ? ReadStoppedText() : zipMessage;
          code = reIndexNotRetrieved;
          return false;
        }
        indexPath = InFolderPath(download->Path(), URLDecode(GetURLFileName()));
      } catch (const std::exception& e) {
        message = e.what();
        code = reIndexNotRetrieved;
        return false;
      }
    }

    // The version states compare with what the program database holds now.
    if (TVexaQueryList* queries = SharedQueryList()) queries->LoadFromDB();
    if (TSQLHelpList* helps = SharedSQLHelpList()) helps->LoadFromDB();

    std::string text;
    std::vector<std::string> notes;
    if (download) {
      ReadIndexText(indexPath, text);
    } else {
      // Read under the folder's lock: never while a save moves its files in,
      // and after a save killed part way was finished.
      ReadRepositoryFolder(
          FolderOf(indexPath),
          [&] {
            ReadIndexText(indexPath, text);
            NoteIndexIdentity();
          },
          &notes, [this] { return !FCancelled; });
    }
    FNotes = notes;
    for (const std::string& note : notes)
      message += (message.empty() ? "" : "\r\n") + note;
    // What the import compares the index with when it reads an entry's file.
    const std::string digest = IsWebRepository() ? std::string() : Sha256(text);
    result = ParseIndex(std::move(text), indexPath, message, code);
    download.reset();
    if (!IsWebRepository()) {
      FIndexDigest = digest;
      if (result) FIndexReadPath = URL;
    }
  } catch (const EQueryXMLError& e) {
    message = e.what();
    code = reIndexUnreadable;
    return false;
  } catch (const std::exception& e) {
    // A stop ends the wait for the folder's lock, which then says who holds it.
    message = FCancelled ? ReadStoppedText() : std::string("Unable to open repository file\r\n") + e.what();
    code = reIndexUnreadable;
    return false;
  }
  return result;
}

namespace {

// The identity of the file at path: device, inode, size and change time;
// empty when it cannot be read.
std::string FileIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
         ":" + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

} // namespace

void TRepository::NoteIndexIdentity() {
  FIndexIdentity = FileIdentity(URL);
}

bool TRepository::SameIndexFile() const {
  return !FIndexIdentity.empty() && FileIdentity(URL) == FIndexIdentity;
}

bool TRepository::IndexUnchanged() const {
  if (FIndexReadPath.empty()) return false;
  std::string text;
  try {
    ReadIndexText(FIndexReadPath, text);
  } catch (const std::exception&) {
    return false;
  }
  return Sha256(text) == FIndexDigest;
}

bool TRepository::ReadEntryWithIndex(const std::string& guid, bool help, std::string& text, bool& reread,
                                     bool& entryFound) {
  reread = false;
  entryFound = true;
  bool read = false;
  const std::string indexFolder = FolderOf(URL);
  const auto goOn = [this] { return !FCancelled; };
  ReadRepositoryFolder(
      indexFolder,
      [&] {
        if (!FIndexReadPath.empty() && FIndexReadPath == URL && !SameIndexFile()) {
          std::string current;
          ReadIndexText(URL, current);
          NoteIndexIdentity();
          const std::string digest = Sha256(current);
          if (digest != FIndexDigest) {
            // A save came in since the index was read: the entry is taken as
            // the index lists it now, with the file that index names.
            if (TVexaQueryList* queries = SharedQueryList()) queries->LoadFromDB();
            if (TSQLHelpList* helps = SharedSQLHelpList()) helps->LoadFromDB();
            std::string message;
            int code = 0;
            FIndexDigest = digest;
            if (!ParseIndex(std::move(current), URL, message, code)) throw Exception(message);
            reread = true;
          }
        }
        std::string name, folder;
        if (help) {
          TRepositoryEntry* entry = FSQLHelps.FindByGUID(guid);
          if (!entry) {
            entryFound = false;
            return;
          }
          name = HelpFileName(*entry);
          folder = GetHelpFolder();
        } else {
          TRepositoryEntry* entry = FQueries.FindByGUID(guid);
          if (!entry) {
            entryFound = false;
            return;
          }
          name = QueryFileName(*entry);
          folder = GetQueryFolder();
        }
        const std::string path = InFolderPath(folder, name);
        if (SameFolder(folder, indexFolder))
          read = ReadFileBytes(path, text);
        else
          ReadRepositoryFolder(
              folder, [&] { read = ReadFileBytes(path, text); }, nullptr, goOn);
      },
      nullptr, goOn);
  return read;
}

// ---------------------------------------------------------------------------
// Publishing

namespace {

// A save writes its files into a hidden folder of its own in the repository
// folder (named SavePrefix + random digits, so no repository name makes it
// too long and no user's leftover is in another's way), holds an exclusive
// flock on its file HolderFile for as long as it lives (so a live save is
// told from a killed one's leftover), and lists what it wrote in the marker
// StagedMarker once every file is written, each given the mode of the file
// it replaces: the index's name first, then the other files. Every folder
// and file of a save takes the mode and group of the repository folder, so
// any user who may change the folder can finish or undo it. It
// then moves them in under the folder's exclusive lock: each file it
// replaces aside first (into ReplacedFolder), the index last by one rename,
// having kept a copy of the old index as PreviousIndex; then the files only
// the old index named go. A save killed at any step is finished by the next
// one to take the folder's lock, reader or writer; a move that fails puts
// the replaced files back. A step that cannot be proven (a file the taker
// cannot see or move) is never guessed: the save is then left whole, for one
// who may to finish, and no reader takes the folder for a whole repository
// meanwhile. No special name has an extension, as every repository file has.
constexpr const char* SavePrefix = ".quorin-save.";
constexpr const char* StagedMarker = "complete";
constexpr const char* HolderFile = "holder";
constexpr const char* PreviousIndex = "previous-index";
constexpr const char* ReplacedFolder = "replaced";
// A save moving its files in holds the folder for well under a second;
// waiting longer than this means a process keeps the lock for itself.
constexpr double FolderLockWait = 60;

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

// Random digits for the name of a save's folder: those of a new GUID.
std::string RandomSaveDigits() {
  std::string digits;
  for (char c : CreateGUIDString())
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  return digits;
}

// Adds a written file to its archive for a web repository; raises when it
// cannot, naming what was published.
void ZipForWeb(const std::string& file, const std::string& archive, const std::string& name) {
  bool success = false;
  RequiredDataModuleSQL().AddFileToZip(file, archive, 0, success);
  if (!success) throw EReposException(reNewerVersion, name + ". Error adding file to zip");
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
  return IncludeTrailingPathDelimiter(folder) + name;
}

// The bytes of a plain file of the shared folder, opened without following
// a link or blocking on a pipe. False with errno's reason; ENOENT when absent.
bool ReadPlainFile(const std::string& path, std::string& bytes, int& error) {
  bytes.clear();
  const int handle = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) {
    error = errno;
    return false;
  }
  struct stat st;
  if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(handle);
    error = EINVAL;
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(handle, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = errno;
      ::close(handle);
      return false;
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(handle);
  error = 0;
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string OwnerOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? UserName(st.st_uid) : std::string("an unknown user");
}

// The names of the files the index at path names (each query and help in
// its plain and its zipped form). whole is false when a file is there that
// cannot be read (or, unless parsed is false, parsed as an index): nothing
// may then be removed on its word. An index that is not there names nothing
// and is whole.
std::set<std::string> IndexFileNames(const std::string& path, bool& whole, bool parsed = true) {
  std::set<std::string> names;
  whole = true;
  std::string text;
  int error = 0;
  if (!ReadPlainFile(path, text, error)) {
    whole = error == ENOENT;
    return names;
  }
  if (text.empty()) return names;
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size())) {
    whole = !parsed;
    return names;
  }
  const pugi::xml_node root = document.document_element();
  const struct {
    const char* List;
    const char* Entry;
    const char* PathAttribute;
    const char* NameAttribute;
    const char* Plain;
    const char* Zipped;
  } lists[] = {{"Queries", "Query", "QueryPath", "SQLName", ".kql", "_q.zip"},
               {"SQLHelpList", "SQLHelp", "SQLHelpPath", "HelpName", ".kqh", "_h.zip"}};
  for (const auto& list : lists) {
    const pugi::xml_node node = FirstElement(root, list.List);
    if (!node) continue;
    int64_t count = 0;
    std::string listPath;
    ReadListHeader(node, list.PathAttribute, count, listPath);
    for (const pugi::xml_node& entry : ListEntries(root, node, list.Entry, count)) {
      const std::string name = entry.attribute(list.NameAttribute).value();
      for (const std::string& file : {name + list.Plain, name + list.Zipped})
        if (!name.empty() && IsPlainFileName(file)) names.insert(file);
    }
  }
  return names;
}

// The files every other index of the folder (".kqr" but indexName) names;
// whole is false when one of them cannot be read (a file of that name that
// is no XML document is no index, and names nothing).
std::set<std::string> OtherIndexesFileNames(const std::string& folder, const std::string& indexName,
                                            bool& whole) {
  std::set<std::string> names;
  whole = true;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || !MatchesMask(name, "*.kqr") || SameText(name, indexName)) continue;
    bool read = true;
    const std::set<std::string> named = IndexFileNames(JoinFolder(folder, name), read, false);
    if (!read) whole = false;
    names.insert(named.begin(), named.end());
  }
  if (error) whole = false;
  return names;
}

// The hidden folders of saves in folder (their names).
std::vector<std::string> SaveFolders(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(SavePrefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// A save's list of its files: the index's name, then the others'.
bool ReadManifest(const std::string& save, std::string& index, std::vector<std::string>& files) {
  std::string text;
  int error = 0;
  if (!ReadPlainFile(JoinFolder(save, StagedMarker), text, error)) return false;
  files.clear();
  index.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    start = end + 1;
    if (!IsPlainFileName(name)) continue;
    if (index.empty())
      index = name;
    else
      files.push_back(name);
  }
  return !index.empty();
}

struct TMoveFailure {
  std::string Name;
  std::string Reason;
};

// Gives a file the mode (and group, where this user may) of st. The file
// is opened without following a link: a link planted in a save's folder
// changes nothing it points at.
void TakeMode(const std::string& path, const struct stat& st) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return;
  struct stat own;
  if (::fstat(handle, &own) == 0 && S_ISREG(own.st_mode)) {
    // A user may only give a file a group they belong to: refused, it keeps
    // the group it was made with, as any new file of this user there would.
    if (own.st_gid != st.st_gid && ::fchown(handle, static_cast<uid_t>(-1), st.st_gid) != 0) {
    }
    // Only the file's owner may set its mode: a save finished by another
    // user leaves the mode the file was written with.
    if (::fchmod(handle, st.st_mode & 07777) != 0) {
    }
  }
  ::close(handle);
}

// The mode and group of a file a save makes for itself (its list, its copy
// of the old index, its holder): the repository folder's group, readable by
// whoever may read the folder, written only by the save's owner (others
// replace such a file, never write into it).
struct stat FileModeOfFolder(const struct stat& folder) {
  struct stat st = folder;
  st.st_mode = S_IFREG | (folder.st_mode & 0444) | 0600;
  return st;
}

// Gives a save's folder (made 0700) the mode and group of the repository
// folder, so that whoever may change the repository folder may move the
// save's files (in a sticky folder, as there: only their owner). False with
// errno set.
bool ShareLikeFolder(const std::string& path, const struct stat& folder) {
  if (::chown(path.c_str(), static_cast<uid_t>(-1), folder.st_gid) != 0) {
    // A group this user is not in: the folder keeps this user's.
  }
  return ::chmod(path.c_str(), folder.st_mode & 07777) == 0;
}

// Whether errno says a name that exists could not be looked at.
bool Unseen(int error) {
  return error != ENOENT && error != ENOTDIR;
}

// A move refused in a sticky folder says whose file it is.
std::string MoveRefusal(int error, const std::string& target) {
  struct stat st, folder;
  std::string text = ErrorText(error);
  if ((error == EPERM || error == EACCES) && ::lstat(target.c_str(), &st) == 0 &&
      ::stat(target.substr(0, target.rfind('/')).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX))
    text += " (the file is " + UserName(st.st_uid) + "'s, and the folder lets only its owner replace it)";
  return text;
}

// Moves the save's file name into folder: the file it replaces goes aside
// into the save's folder first (so that a failure can put it back). A new
// file takes the mode of newMode, when given.
void MoveOneIn(const std::string& save, const std::string& folder, const std::string& name,
               const struct stat* newMode) {
  const std::string staged = JoinFolder(save, name);
  if (!Exists(staged)) return; // moved in already
  const std::string target = JoinFolder(folder, name);
  const std::string aside = JoinFolder(JoinFolder(save, ReplacedFolder), name);
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw TMoveFailure{name, "a folder of that name is in the way"};
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      throw TMoveFailure{name, "something that is not a file is in the way"};
    if (S_ISREG(st.st_mode)) TakeMode(staged, st);
    if (::rename(target.c_str(), aside.c_str()) != 0) throw TMoveFailure{name, MoveRefusal(errno, target)};
  } else if (::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    TakeMode(staged, st);
  } else if (newMode) {
    TakeMode(staged, *newMode);
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) throw TMoveFailure{name, MoveRefusal(errno, target)};
}

// Puts back what a save had moved in before its index, last moved first:
// each file the save moved in returns into the save's folder, and the file
// it replaced returns. Nothing is removed, and a file that cannot be seen is
// left as it is: true when everything is back (the save is then as it was
// before it moved anything), false when the save is to be left whole.
bool RollBack(const std::string& save, const std::string& folder, const std::vector<std::string>& files) {
  bool whole = true;
  const auto cannot = [&](const std::string& what, const std::string& path) {
    KestrinLog().Log("Cannot " + what + " " + path, lmGeneral, llError, ErrorText(errno));
    whole = false;
  };
  for (auto name = files.rbegin(); name != files.rend(); ++name) {
    const std::string target = JoinFolder(folder, *name);
    const std::string staged = JoinFolder(save, *name);
    const std::string aside = JoinFolder(JoinFolder(save, ReplacedFolder), *name);
    struct stat st;
    const bool asideThere = ::lstat(aside.c_str(), &st) == 0;
    if (!asideThere && Unseen(errno)) {
      cannot("see", aside);
      continue;
    }
    const bool stagedThere = ::lstat(staged.c_str(), &st) == 0;
    if (!stagedThere && Unseen(errno)) {
      cannot("see", staged);
      continue;
    }
    if (!stagedThere) {
      // Moved in: the save's file goes back into its folder.
      if (::lstat(target.c_str(), &st) != 0) {
        if (Unseen(errno)) cannot("see", target);
      } else if (::rename(target.c_str(), staged.c_str()) != 0) {
        cannot("take back", target);
        continue;
      }
    }
    if (asideThere && ::rename(aside.c_str(), target.c_str()) != 0) cannot("put back", target);
  }
  return whole;
}

// Whether a save that was stopped had begun to move its files in and had not
// moved its index: the folder then holds neither repository whole. True as
// well when that cannot be seen.
bool SaveTouched(const std::string& save) {
  struct stat st;
  if (::lstat(JoinFolder(save, StagedMarker).c_str(), &st) != 0) return Unseen(errno);
  std::string indexName;
  std::vector<std::string> files;
  if (!ReadManifest(save, indexName, files)) return true;
  if (::lstat(JoinFolder(save, indexName).c_str(), &st) != 0) return Unseen(errno);
  for (const std::string& name : files) {
    if (::lstat(JoinFolder(save, name).c_str(), &st) != 0) return true;
    if (::lstat(JoinFolder(JoinFolder(save, ReplacedFolder), name).c_str(), &st) == 0 || Unseen(errno))
      return true;
  }
  return false;
}

// Moves a finished save in (or goes on where one killed stopped), then
// removes the files only its old index named. A move that fails puts the
// old repository back and raises, naming the file and why.
void MoveSaveIn(const std::string& folder, const std::string& save) {
  std::string indexName;
  std::vector<std::string> files;
  if (!ReadManifest(save, indexName, files)) throw Exception("The save in " + save + " lists no files");
  const std::string index = JoinFolder(folder, indexName);
  const std::string stagedIndex = JoinFolder(save, indexName);
  const std::string previous = JoinFolder(save, PreviousIndex);
  if (Exists(stagedIndex)) {
    struct stat folderMode;
    if (::stat(folder.c_str(), &folderMode) != 0)
      throw Exception("Cannot read the folder " + folder + ": " + ErrorText(errno));
    if (!Exists(previous)) {
      // The old index's names are needed once it is replaced.
      std::string old;
      int error = 0;
      if (!ReadPlainFile(index, old, error) && error != ENOENT)
        throw Exception("Cannot read the index " + index + ": " + ErrorText(error));
      SafeSaveFile(previous, old);
      TakeMode(previous, FileModeOfFolder(folderMode));
    }
    struct stat indexMode;
    const bool hasIndex = ::lstat(index.c_str(), &indexMode) == 0 && S_ISREG(indexMode.st_mode);
    const std::string replaced = JoinFolder(save, ReplacedFolder);
    if (::mkdir(replaced.c_str(), 0700) == 0) {
      // Whoever may change the repository folder may put its files back.
      if (!ShareLikeFolder(replaced, folderMode)) {
        const std::string reason = ErrorText(errno);
        ::rmdir(replaced.c_str());
        throw Exception("Cannot give the folder " + replaced + " the rights of " + folder + ": " + reason);
      }
    } else if (errno != EEXIST) {
      throw Exception("Cannot make the folder " + replaced + ": " + ErrorText(errno));
    }
    try {
      // New files take the mode the repository's index has.
      for (const std::string& name : files)
        MoveOneIn(save, folder, name, hasIndex ? &indexMode : nullptr);
      struct stat st;
      if (::lstat(index.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw TMoveFailure{indexName, "a folder of that name is in the way"};
      if (hasIndex) TakeMode(stagedIndex, indexMode);
      // The one step that replaces the old repository by the new.
      if (::rename(stagedIndex.c_str(), index.c_str()) != 0)
        throw TMoveFailure{indexName, MoveRefusal(errno, index)};
    } catch (const TMoveFailure& failure) {
      const bool undone = RollBack(save, folder, files);
      throw EReposException(reNotFound, "Cannot publish " + failure.Name + " into " + folder + ": " +
                                            failure.Reason +
                                            (undone ? ". The repository was left as it was"
                                                    : ". Not every file moved in could be put back: the save "
                                                      "was left whole in " +
                                                          save + ", to be finished by " + OwnerOf(save) +
                                                          " or another user who may change the folder"));
    }
  }
  // The files the old index named and the new one does not go, unless
  // another index of the folder names them; nothing goes on the word of an
  // index that cannot be read whole.
  bool newWhole = true, oldWhole = true, othersWhole = true;
  const std::set<std::string> old = IndexFileNames(previous, oldWhole);
  if (old.empty()) return;
  const std::set<std::string> kept = IndexFileNames(index, newWhole);
  const std::set<std::string> others = OtherIndexesFileNames(folder, indexName, othersWhole);
  if (!newWhole || !oldWhole || !othersWhole) {
    KestrinLog().Log("No file of the old repository was removed from " + folder, lmGeneral, llError,
                     "an index of the folder could not be read whole");
  } else {
    for (const std::string& name : old) {
      if (kept.count(name) || others.count(name)) continue;
      const std::string path = JoinFolder(folder, name);
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        ::unlink(path.c_str());
    }
  }
}

// Removes a save's folder: its list first, so that a removal cut short never
// leaves a save that looks finished. False with the reason.
bool RemoveSaveFolder(const std::string& save, std::string& reason) {
  if (::unlink(JoinFolder(save, StagedMarker).c_str()) != 0 && errno != ENOENT) {
    reason = ErrorText(errno);
    return false;
  }
  std::error_code error;
  fs::remove_all(save, error);
  reason = error ? error.message() : std::string();
  return !error;
}

// The leftovers of other users' saves this process could not finish or
// clear (by device and inode): told once, then left alone.
std::mutex gGivenUpLock;
std::set<std::pair<dev_t, ino_t>> gGivenUp;

bool GivenUp(const struct stat& st) {
  const std::lock_guard<std::mutex> guard(gGivenUpLock);
  return gGivenUp.count({st.st_dev, st.st_ino}) > 0;
}

void GiveUp(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  const std::lock_guard<std::mutex> guard(gGivenUpLock);
  gGivenUp.insert({st.st_dev, st.st_ino});
}

// Whether a live process holds the save's folder: its holder file is locked
// (looked at with a shared lock, which a descriptor open for reading may
// take). A holder that cannot be looked at is taken for live.
bool SaveIsLive(const std::string& path) {
  const int holder = OpenFolderEntry(JoinFolder(path, HolderFile), false);
  if (holder >= 0) {
    const bool live = HeldByAnother(holder);
    ::close(holder);
    return live;
  }
  if (Unseen(errno)) return true;
  // A save with no holder file yet (made by a release that locked the
  // folder itself).
  const int handle = OpenFolderEntry(path, true);
  if (handle < 0) return false;
  const bool live = HeldByAnother(handle);
  ::close(handle);
  return live;
}

// The saves of the folder that no live process holds (their names); when
// finishedOnly, only those that had written every file; when settling, not
// those this process gave up on.
std::vector<std::string> DeadSaves(const std::string& folder, const std::string& own, bool finishedOnly,
                                   bool settling = false) {
  std::vector<std::pair<int64_t, std::string>> found;
  for (const std::string& name : SaveFolders(folder)) {
    const std::string path = JoinFolder(folder, name);
    if (path == own) continue;
    struct stat folderInfo;
    if (::lstat(path.c_str(), &folderInfo) != 0) continue;
    if (!S_ISDIR(folderInfo.st_mode)) {
      // A link or file planted at such a name is no save's: it goes too.
      if (!finishedOnly) found.emplace_back(0, name);
      continue;
    }
    if (settling && GivenUp(folderInfo)) continue;
    if (SaveIsLive(path)) continue;
    struct stat st;
    const bool finished = ::lstat(JoinFolder(path, StagedMarker).c_str(), &st) == 0;
    if (finishedOnly && !finished) continue;
    found.emplace_back(finished ? static_cast<int64_t>(st.st_mtime) : 0, name);
  }
  // Older saves first: the last one moved in wins.
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (const auto& entry : found)
    names.push_back(entry.second);
  return names;
}

// Under the folder's exclusive lock: finishes each killed save that had
// written every file and clears every other leftover of a killed save. A
// save that can be neither finished nor undone is left whole. What cannot be
// done is told in notes (and the log), with its owner, once per process.
void SettleLeftovers(const std::string& folder, const std::string& own, std::vector<std::string>& notes) {
  const auto tell = [&](const std::string& path, const std::string& note) {
    KestrinLog().Log(note, lmGeneral, llError);
    notes.push_back(note);
    GiveUp(path);
  };
  for (const std::string& name : DeadSaves(folder, own, false, true)) {
    const std::string path = JoinFolder(folder, name);
    const std::string owner = OwnerOf(path);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      ::unlink(path.c_str());
      continue;
    }
    if (Exists(JoinFolder(path, StagedMarker))) {
      try {
        MoveSaveIn(folder, path);
      } catch (const std::exception& e) {
        const std::string note =
            "A save by " + owner + " into " + folder +
            " that was stopped while it moved its files in could not be finished: " + e.what();
        if (SaveTouched(path)) {
          // Some of its files are in, and could not be taken back: the
          // save stays whole for one who may finish it.
          tell(path, note);
          continue;
        }
        KestrinLog().Log(note, lmGeneral, llError);
        notes.push_back(note);
      }
    }
    std::string reason;
    if (!RemoveSaveFolder(path, reason))
      tell(path,
           "The folder " + path + " left by a stopped save of " + owner + " could not be removed: " + reason);
  }
}

// Raises when a save that was stopped while it moved its files in is still
// there unfinished: the folder then holds neither repository whole.
void RefuseUnfinished(const std::string& folder, bool mayChange) {
  for (const std::string& name : DeadSaves(folder, "", true)) {
    const std::string path = JoinFolder(folder, name);
    if (!SaveTouched(path)) continue;
    const std::string owner = OwnerOf(path);
    throw Exception("The repository in " + folder + " cannot be read now: a save by " + owner +
                    " was stopped while it moved its files in, and " +
                    (mayChange ? std::string("this user could not finish it")
                               : std::string("this user may only read the folder")) +
                    ". It is finished when " + owner +
                    " or another user who may change the folder opens the repository; try again then");
  }
}

// Refuses a repository name whose index file name (with ".kqr", or ".zip")
// is longer than the folder's file system allows.
void CheckIndexNameLength(const std::string& folder, const std::string& name) {
  long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  const std::string index = name + ".kqr";
  if (static_cast<long>(index.size()) > longest)
    throw Exception("The repository's name is too long: its index file name \"" + index + "\" has " +
                    IntToStr(static_cast<int64_t>(index.size())) + " bytes, and a file name in " + folder +
                    " may have at most " + IntToStr(static_cast<int64_t>(longest)));
}

// The users whose saves into folder are running (but own).
std::string LiveSavers(const std::string& folder, const std::string& own) {
  std::set<std::string> users;
  for (const std::string& name : SaveFolders(folder)) {
    const std::string path = JoinFolder(folder, name);
    if (path == own) continue;
    const int handle = OpenFolderEntry(path, true);
    if (handle < 0) continue;
    if (HeldByAnother(handle)) users.insert(OwnerOf(path));
    ::close(handle);
  }
  std::string text;
  for (const std::string& user : users)
    text += (text.empty() ? "" : ", ") + user;
  return text;
}

// Raises the failure to take the folder's lock, naming who saves into it.
[[noreturn]] void RefuseLocked(const TFolderLock& lock, const std::string& folder, const std::string& own) {
  const std::string savers = LiveSavers(folder, own);
  if (!savers.empty())
    throw Exception("The repository folder " + folder + " is being saved into by " + savers +
                    ": try again once that save has ended (" + lock.Problem() + ")");
  throw Exception("The repository folder " + folder + " cannot be locked: " + lock.Problem());
}

} // namespace

bool ReadRepositoryFolder(const std::string& folder, const std::function<void()>& read,
                          std::vector<std::string>* notes, const std::function<bool()>& goOn) {
  std::vector<std::string> told;
  TFolderLock lock(folder);
  if (!lock.Opened()) {
    // A folder this user may not write, with no lock file yet: no save of
    // this program was ever made in it, or none can be finished from here.
    Trace("Repository folder read without its lock", lock.Problem());
    read();
    return false;
  }
  if (!lock.Lock(false, FolderLockWait, goOn)) RefuseLocked(lock, folder, "");
  if (lock.Writable() && !DeadSaves(folder, "", false, true).empty()) {
    // A killed save is finished (or its leftover cleared) before reading.
    if (!lock.Lock(true, FolderLockWait, goOn)) RefuseLocked(lock, folder, "");
    SettleLeftovers(folder, "", told);
    if (!lock.Lock(false, FolderLockWait, goOn)) RefuseLocked(lock, folder, "");
  }
  if (notes) notes->insert(notes->end(), told.begin(), told.end());
  RefuseUnfinished(folder, lock.Writable());
  read();
  lock.Unlock();
  return true;
}

std::string TRepository::StagingFolder() const {
  return FStaging;
}

std::string TRepository::TargetFolder() const {
  return FPublishing ? StagingFolder() : LocalPath;
}

void TRepository::ClearDirectory() {
  FCancelled = false;
  DiscardStagedFiles();
  TQuorinParams& params = RequiredQuorinParams();
  if (Trim(LocalPath).empty()) throw Exception("The repository has no folder to publish into");
  const std::string folder = LocalPath;
  const struct {
    std::string Folder;
    const char* What;
  } refused[] = {
      {params.SQLScriptPath, "query and script"},
      {params.SQLHelpPath, "SQL help"},
      {GetProgramDir(), "program"},
      {fs::path(GetExeName()).parent_path().string(), "program"},
      {params.ParamPath, "parameter"},
  };
  for (const auto& r : refused)
    if (SameFolder(folder, r.Folder))
      throw Exception("A repository cannot be published into the " + std::string(r.What) + " folder " +
                      folder);

  std::error_code error;
  if (!fs::is_directory(folder, error)) fs::create_directories(folder);
  CheckPlainFileName(Name + ".kqr");
  CheckIndexNameLength(folder, Name);
  // The save's own folder is made and held under the folder's lock, so that
  // no one clearing leftovers takes it for a killed save's. Nothing else in
  // the folder changes until every file is written there.
  TFolderLock lock(folder);
  if (!lock.Lock(false, FolderLockWait, [this] { return !FCancelled; })) {
    CheckPublishingGoesOn();
    RefuseLocked(lock, folder, "");
  }
  struct stat folderMode;
  if (::stat(folder.c_str(), &folderMode) != 0)
    throw Exception("Cannot read the folder " + folder + ": " + ErrorText(errno));
  for (int attempt = 0; FStaging.empty(); ++attempt) {
    const std::string path = JoinFolder(folder, SavePrefix + RandomSaveDigits());
    if (::mkdir(path.c_str(), 0700) == 0) {
      // The save is held by an exclusive lock on a file of its own, open for
      // writing (NFS takes no exclusive lock on a directory).
      const std::string holder = JoinFolder(path, HolderFile);
      FStagingHandle =
          ::open(holder.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (FStagingHandle < 0 || ::flock(FStagingHandle, LOCK_EX | LOCK_NB) != 0) {
        const std::string reason = ErrorText(errno);
        if (FStagingHandle >= 0) ::close(FStagingHandle);
        FStagingHandle = -1;
        ::unlink(holder.c_str());
        ::rmdir(path.c_str());
        throw Exception("Cannot hold the folder " + path + ": " + reason);
      }
      FStaging = path;
      // Every user who may change the repository folder may finish or clear
      // this one if the save is killed.
      TakeMode(holder, FileModeOfFolder(folderMode));
      if (!ShareLikeFolder(path, folderMode)) {
      }
    } else if (errno != EEXIST || attempt >= 100) {
      throw Exception("Cannot make a folder in " + folder + " to save the repository: " + ErrorText(errno));
    }
  }
  FPublishing = true;
}

void TRepository::FinishInterruptedSave() {
  FNotes.clear();
  TFolderLock lock(LocalPath);
  if (!lock.Lock(true, FolderLockWait, [this] { return !FCancelled; }))
    RefuseLocked(lock, LocalPath, FStaging);
  SettleLeftovers(LocalPath, FStaging, FNotes);
}

void TRepository::DiscardStagedFiles() {
  FPublishing = false;
  if (!FStaging.empty()) {
    std::string reason;
    // A save that moved some of its files in and could not take them back
    // stays whole, for the next one to take the folder's lock to finish.
    if (SaveTouched(FStaging))
      KestrinLog().Log("The save is left in " + FStaging + " to be finished", lmGeneral, llError);
    else if (!RemoveSaveFolder(FStaging, reason))
      KestrinLog().Log("Cannot remove the folder " + FStaging, lmGeneral, llError, reason);
  }
  if (FStagingHandle >= 0) ::close(FStagingHandle);
  FStagingHandle = -1;
  FStaging.clear();
}

template <class TStep> void TRepository::Staged(TStep&& step) {
  try {
    step();
  } catch (...) {
    // A save stopped or failed part way leaves the old repository as it was.
    if (FPublishing) DiscardStagedFiles();
    throw;
  }
}

void TRepository::MoveStagedFilesIn() {
  // The list of what the save wrote, the index first, marks it finished.
  std::string manifest = Name + ".kqr\n";
  for (const fs::directory_entry& entry : fs::directory_iterator(FStaging)) {
    const std::string name = entry.path().filename().string();
    if (name != StagedMarker && name != PreviousIndex && name != ReplacedFolder && name != HolderFile &&
        name != Name + ".kqr" && !IsSafeSaveTempName(name))
      manifest += name + "\n";
  }
  // Each file takes now the mode of the file it replaces (a new one that of
  // the index), so that a save finished by another user keeps them.
  struct stat folderMode, indexMode;
  const bool hasIndex =
      ::lstat(GetRepositoryFileName().c_str(), &indexMode) == 0 && S_ISREG(indexMode.st_mode);
  for (const fs::directory_entry& entry : fs::directory_iterator(FStaging)) {
    const std::string name = entry.path().filename().string();
    struct stat st;
    if (::lstat(JoinFolder(LocalPath, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      TakeMode(entry.path().string(), st);
    else if (hasIndex && name != HolderFile)
      TakeMode(entry.path().string(), indexMode);
  }
  const std::string marker = JoinFolder(FStaging, StagedMarker);
  SafeSaveFile(marker, manifest);
  if (::stat(LocalPath.c_str(), &folderMode) == 0) TakeMode(marker, FileModeOfFolder(folderMode));
  TFolderLock lock(LocalPath);
  if (!lock.Lock(true, FolderLockWait, [this] { return !FCancelled; })) {
    CheckPublishingGoesOn();
    RefuseLocked(lock, LocalPath, FStaging);
  }
  // Saves killed before this one go in first.
  FNotes.clear();
  SettleLeftovers(LocalPath, FStaging, FNotes);
  MoveSaveIn(LocalPath, FStaging);
  DiscardStagedFiles();
}

std::string TRepository::ReadStoppedText() const {
  return "Reading the repository " + URL + " was stopped";
}

std::string TRepository::SaveStoppedText() const {
  return "Saving the repository was stopped: the repository in " + LocalPath + " was left as it was";
}

void TRepository::CheckPublishingGoesOn() const {
  if (FCancelled) throw Exception(SaveStoppedText());
}

std::vector<std::string> TRepository::OtherFiles() const {
  std::vector<std::string> others;
  std::error_code error;
  if (Trim(LocalPath).empty() || !fs::is_directory(LocalPath, error)) return others;
  // This repository's files: its index and what it names but no other index
  // of the folder names, and the support files its queries need.
  bool whole = true;
  std::set<std::string> own = IndexFileNames(GetRepositoryFileName(), whole);
  for (const std::string& name : OtherIndexesFileNames(LocalPath, Name + ".kqr", whole))
    own.erase(name);
  own.insert(Name + ".kqr");
  own.insert(Name + ".zip");
  for (const fs::directory_entry& entry : fs::directory_iterator(LocalPath, error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    const bool support = MatchesMask(name, "*.eqd") || MatchesMask(name, "*.ksx") ||
                         SameText(name, EQDArchive) || SameText(name, KSXArchive);
    if (!fs::is_regular_file(entry.symlink_status()) || (!own.count(name) && !support))
      others.push_back(name);
  }
  std::sort(others.begin(), others.end());
  return others;
}

void TRepository::CopyQueries() {
  Staged([this] {
    TQuorinParams& params = RequiredQuorinParams();
    TDataModuleSQL& dataModule = RequiredDataModuleSQL();
    const bool web = IsWebRepository();
    const std::string folder = TargetFolder();
    std::set<std::string> supportFiles;
    const int count = FQueries.GetCount();
    for (int i = 0; i < count; ++i) {
      TRepositoryEntry& entry = *FQueries.GetItem(i);
      const std::string name = entry.Name;
      Progress("Copying " + name, i, count);
      CheckPublishingGoesOn();
      std::unique_ptr<TVexaQuery> loaded = QueryOfEntry(entry);
      TVexaQuery& query = *loaded;
      if (!query.Load(true)) throw EReposException(reDatabaseType, name + ". Error finding local query");
      // The index lists the query as it was copied.
      const TVersionState state = entry.State;
      FQueries.AssignHeader(entry, query);
      entry.State = state;
      const std::string file = InFolderPath(folder, query.GetFileName());
      if (!query.SaveToFile(file))
        throw EReposException(reDatabaseType, name + ". Error finding local query");
      if (web) {
        ZipForWeb(file, InFolderPath(folder, query.GetZipFileName()), name);
        fs::remove(file);
      }
      if (params.UsesSupportFiles()) {
        query.FetchDependentFiles();
        for (const std::string& dependent : query.GetDependentFiles())
          supportFiles.insert(dependent);
      }
      ProcessMessages();
    }
    for (const std::string& name : supportFiles) {
      CheckPublishingGoesOn();
      const std::string source = InFolderPath(params.SQLScriptPath, name);
      if (!web) {
        std::string bytes;
        if (!ReadFileBytes(source, bytes)) throw Exception("Cannot read the support file " + source);
        SafeSaveFile(InFolderPath(folder, name), bytes);
        continue;
      }
      const std::string lower = LowerCase(name);
      const char* archive = lower.find(".eqd") != std::string::npos   ? EQDArchive
                            : lower.find(".ksx") != std::string::npos ? KSXArchive
                                                                      : nullptr;
      if (!archive) continue;
      bool ignored = false;
      dataModule.AddFileToZip(source, InFolderPath(folder, archive), 0, ignored);
    }
  });
}

void TRepository::CopyHelp() {
  Staged([this] {
    const bool web = IsWebRepository();
    const std::string folder = TargetFolder();
    const int count = FSQLHelps.GetCount();
    for (int i = 0; i < count; ++i) {
      TRepositoryEntry& entry = *FSQLHelps.GetItem(i);
      const std::string name = entry.Name;
      Progress("Copying " + name, i, count);
      CheckPublishingGoesOn();
      std::unique_ptr<TSQLHelp> loaded = HelpOfEntry(entry);
      TSQLHelp& help = *loaded;
      if (!help.Load()) throw EReposException(reRetrieve, name + ". Error finding local help");
      const TVersionState state = entry.State;
      FSQLHelps.AssignHeader(entry, help);
      entry.State = state;
      const std::string file = InFolderPath(folder, help.GetFileName());
      if (!help.SaveToFile(file)) throw EReposException(reRetrieve, name + ". Error finding local help");
      if (web) {
        ZipForWeb(file, InFolderPath(folder, help.GetZipFileName()), name);
        fs::remove(file);
      }
      ProcessMessages();
    }
  });
}

void TRepository::WriteRepositoryFile() {
  Staged([this] {
    CheckPublishingGoesOn();
    const std::string folder = TargetFolder();
    const std::string index = InFolderPath(folder, Name + ".kqr");
    try {
      WriteIndex(index, true);
    } catch (const std::exception& e) {
      if (FCancelled) throw;
      KestrinLog().Log("Error writing repository file", lmGeneral, llError, e.what());
      throw EReposException(reNotFound, std::string("Error finding writing repository file\r\n") + e.what());
    }
    if (IsWebRepository()) ZipForWeb(index, InFolderPath(folder, Name + ".zip"), Name);
    if (!FPublishing) return;
    // The last moment a stop leaves the old repository as it was.
    CheckPublishingGoesOn();
    Progress("Moving the repository's files in", 0, 0);
    MoveStagedFilesIn();
  });
}

bool TRepository::SaveXML() {
  try {
    WriteIndex(GetRepositoryFileName(), false);
    return true;
  } catch (const std::exception& e) {
    KestrinLog().Log("Error writing repository file", lmGeneral, llError, e.what());
    return false;
  }
}

void TRepository::WriteIndex(const std::string& path, bool stoppable) {
  TQuorinParams& params = RequiredQuorinParams();
  CheckPlainFileName(Name + ".kqr");
  pugi::xml_document& document = GetXMLModel();
  document.reset();
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  pugi::xml_node root = document.append_child("QueryRepository");
  root.append_attribute("xmlns") = RepositoryNamespaceURI.c_str();
  root.append_attribute("xmlns:xsi") = XMLSchemaInstanceURI;
  root.append_attribute("xsi:schemaLocation") = (RepositoryNamespaceURI + " " + RepositorySchemaURL).c_str();

  const std::string hostType = params.GetHostDBType();
  pugi::xml_node queries = root.append_child("Queries");
  queries.append_attribute("Count") = FQueries.GetCount();
  queries.append_attribute("QueryPath") = QueryPath.c_str();
  const int64_t entries = FQueries.GetCount() + FSQLHelps.GetCount();
  int sequence = 0;
  for (const TRepositoryEntry& query : FQueries) {
    if (stoppable) {
      Progress("Writing repository XML file", sequence, entries);
      CheckPublishingGoesOn();
    }
    pugi::xml_node entry = queries.append_child("Query");
    std::string category = query.Category;
    if (category.empty() && query.CategoryID > 0) category = GetCategories().NameByID(query.CategoryID);
    entry.append_attribute("Sequence") = ++sequence;
    entry.append_attribute("SQLName") = query.Name.c_str();
    entry.append_attribute("GUID") = query.GetGUIDText().c_str();
    entry.append_attribute("Author") = query.Author.c_str();
    entry.append_attribute("Version") = VersionToText(query.Version).c_str();
    entry.append_attribute("Category") = category.c_str();
    entry.append_attribute("EditDate") = DateTimeToISO(query.EditDate).c_str();
    entry.append_attribute("DBType") = hostType.c_str();
    entry.append_attribute("DBVersion") = query.DBVersion.c_str();
    entry.append_attribute("ApplicationVersion") =
        (query.IsFromNewerVersion() ? query.ApplicationVersion : params.ApplicationVersion).c_str();
    entry.append_attribute("QueryPublished") = BoolToYesNo(query.QueryPublished).c_str();
    AddText(entry, "Description", query.Description);
  }

  pugi::xml_node helps = root.append_child("SQLHelpList");
  helps.append_attribute("Count") = FSQLHelps.GetCount();
  helps.append_attribute("SQLHelpPath") = SQLHelpPath.c_str();
  const std::string hostVersion = params.GetHostDBVersion();
  const int queryCount = sequence;
  sequence = 0;
  for (const TRepositoryEntry& help : FSQLHelps) {
    if (stoppable) {
      Progress("Writing repository XML file", queryCount + sequence, entries);
      CheckPublishingGoesOn();
    }
    pugi::xml_node entry = helps.append_child("SQLHelp");
    entry.append_attribute("Sequence") = ++sequence;
    entry.append_attribute("HelpName") = help.Name.c_str();
    entry.append_attribute("Author") = help.Author.c_str();
    entry.append_attribute("GUID") = help.GetGUIDText().c_str();
    entry.append_attribute("Category") = help.Category.c_str();
    entry.append_attribute("Version") = VersionToText(help.Version).c_str();
    entry.append_attribute("EditDate") = FormatDateTime("dd/mm/yy hh:nn:ss", help.EditDate).c_str();
    entry.append_attribute("DBType") = hostType.c_str();
    entry.append_attribute("DBVersion") = hostVersion.c_str();
    entry.append_attribute("ApplicationVersion") = params.ApplicationVersion.c_str();
    AddText(entry, "Description", help.Description);
  }
  const std::string text = QueryXMLText(document);
  document.reset();
  if (stoppable) CheckPublishingGoesOn();
  SafeSaveFile(path, text);
}

// ---------------------------------------------------------------------------
// Importing

namespace {

// The query document of a repository entry, named and identified as the
// import decided: the names in it and its GUID are not taken from the file.
std::unique_ptr<TVexaQuery> QueryFromDocument(pugi::xml_document& document, const std::string& name,
                                              const std::string& guidText) {
  pugi::xml_node root = FirstElement(document, "Query");
  if (!root) throw Exception("Unable to read file from repository");
  SetAttribute(root, "SQLName", name);
  SetAttribute(root, "GUID", guidText);
  auto query = std::make_unique<TVexaQuery>();
  query->Loading = true;
  ReadQueryDOMPass(*query, document);
  query->Loading = false;
  if (!query->Loaded) throw Exception("Unable to read file from repository");
  return query;
}

} // namespace

void TRepository::ImportQuery(const std::string& guid, bool ignoreDBType, bool ignoreVersion,
                              bool autoCreateCategory) {
  try {
    DoImportQuery(guid, ignoreDBType, ignoreVersion, autoCreateCategory);
  } catch (const EReposException&) {
    throw;
  } catch (const std::exception& e) {
    ReportProgramError(std::string("Import query from repository Error\r\n") + e.what(), ecRepositoryImport);
  }
}

void TRepository::DoImportQuery(const std::string& guid, bool ignoreDBType, bool ignoreVersion,
                                bool autoCreateCategory) {
  TQuorinParams& params = RequiredQuorinParams();
  TRepositoryEntry* entry = FQueries.FindByGUID(guid);
  std::string prefix = "The query : " + (entry ? entry->Name : std::string()) + "\r\n";
  if (!entry) throw EReposException(reNotFound, prefix + ". Unable to find query for GUID : " + guid);

  const auto check = [&] {
    if (!ignoreDBType && !SameText(entry->DBType, params.GetHostDBType()))
      throw EReposException(
          reDatabaseType,
          prefix + "is designed for a different database\r\nThis system is: " + params.GetHostDBType() +
              "\r\nImported query for DB: " + HostSystemDisplayName(entry->DBType));
    if (!ignoreVersion && entry->IsFromNewerVersion())
      throw EReposException(reNewerVersion, prefix +
                                                "was written with a newer version of Quorin and may not work "
                                                "until you upgrade your version\r\nDo you wish to continue?");
  };
  check();

  // The definition: the entry's file from the repository (a web
  // repository's unpacked into a folder of this import).
  pugi::xml_document document;
  {
    std::string text;
    if (IsWebRepository()) {
      TPrivateFolder download;
      std::string message;
      if (!FetchArchive(AddressBeside(GetURLBase(), QueryZipFileName(*entry)), download.Path(), message))
        throw EReposException(reRetrieve, prefix + ". Error retrieving file from web");
      if (!ReadFileBytes(InFolderPath(download.Path(), QueryFileName(*entry)), text))
        throw Exception("Unable to read file from repository");
    } else {
      bool reread = false, found = true;
      const bool read = ReadEntryWithIndex(guid, false, text, reread, found);
      if (reread) {
        // The index changed since it was read: the entry as it lists it now.
        entry = FQueries.FindByGUID(guid);
        if (!entry || !found)
          throw EReposException(reNotFound, prefix + ". Unable to find query for GUID : " + guid +
                                                "\r\nThe repository was saved again since it was read, and "
                                                "no longer lists the query");
        prefix = "The query : " + entry->Name + "\r\n";
        check();
      }
      if (!read) throw Exception("Unable to read file from repository");
    }
    ParseQueryXML(text, document, QueryFileName(*entry));
  }

  std::unique_ptr<TVexaQuery> imported;
  if (entry->LocalID <= 0) {
    const std::string category = entry->Category;
    int categoryID = GetCategories().IDByName(category);
    if (categoryID <= 0) {
      // A category without a name is never made.
      if (!autoCreateCategory || Trim(category).empty())
        throw EReposException(reUnknownCategory, prefix + " has an unknown category " + category);
      TVexaQueryCat& created = GetCategories().AddNew();
      created.SetNameAndImage(category, ImportedCategoryImage);
      created.ParentCategoryID = 0;
      if (!created.SaveToDB()) throw Exception("Unable to create the category " + category);
      categoryID = created.CategoryID;
    }
    imported = QueryFromDocument(document, entry->Name, entry->GetGUIDText());
    imported->SQLID = 0;
    imported->CategoryID = categoryID;
    imported->SetCategoryName(category);
    if (!imported->IsNameAvailable(entry->Name))
      throw EReposException(reNameExists, prefix + " already exists with a different ID ");
    if (!imported->SaveToDBAndFile()) throw Exception("Unable to save the query " + entry->Name);
  } else {
    TVexaQueryList* local = SharedQueryList();
    TVexaQuery* localQuery = local ? local->FindByGUID(entry->GUID) : nullptr;
    if (!localQuery) throw EReposException(reNotFound, prefix + ". Error finding local query");
    // An import never renames a local query.
    imported = QueryFromDocument(document, localQuery->GetSQLName(), entry->GetGUIDText());
    imported->SQLID = entry->LocalID;
    imported->CategoryID = entry->CategoryID;
    imported->SetCategoryName(entry->Category);
    imported->GetLock().Lock(imported->SQLID);
    bool saved = false;
    try {
      saved = imported->SaveToDBAndFile();
    } catch (...) {
      imported->GetLock().Unlock();
      throw;
    }
    imported->GetLock().Unlock();
    if (!saved) throw Exception("Unable to save the query " + localQuery->GetSQLName());
  }
  imported->RepositoryState = vsSame;

  // The entry becomes the query as it was stored.
  FQueries.AssignHeader(*entry, *imported);
  entry->State = vsSame;

  CopyEQDFiles();
  CopyExtractFiles();
  StoreSupportFiles(*imported);
}

void TRepository::ImportSQLHelp(const std::string& guid) {
  try {
    DoImportSQLHelp(guid);
  } catch (const EReposException&) {
    throw;
  } catch (const std::exception& e) {
    ReportProgramError(std::string("Import help from repository Error\r\n") + e.what(), ecRepositoryImport);
  }
}

void TRepository::DoImportSQLHelp(const std::string& guid) {
  TRepositoryEntry* entry = FSQLHelps.FindByGUID(guid);
  if (!entry) throw Exception("Unable to find the help " + guid + " in the repository");
  std::string name = entry->Name;

  pugi::xml_document document;
  {
    std::string text;
    if (IsWebRepository()) {
      TPrivateFolder download;
      std::string message;
      if (!FetchArchive(AddressBeside(GetURLBase(), HelpZipFileName(*entry)), download.Path(), message))
        throw EReposException(reRetrieve, name + ". Error retrieving help file from web");
      if (!ReadFileBytes(InFolderPath(download.Path(), HelpFileName(*entry)), text))
        throw Exception("Unable to read help file from repository");
    } else {
      bool reread = false, found = true;
      const bool read = ReadEntryWithIndex(guid, true, text, reread, found);
      if (reread) {
        entry = FSQLHelps.FindByGUID(guid);
        if (!entry || !found)
          throw Exception(name + ". The repository was saved again since it was read, and no longer lists "
                                 "the help");
        name = entry->Name;
      }
      if (!read) throw Exception("Unable to read help file from repository");
    }
    ParseQueryXML(text, document, HelpFileName(*entry));
  }

  TSQLHelpList* local = SharedSQLHelpList();
  std::string storedName = name;
  int helpID = entry->LocalID;
  if (helpID <= 0) {
    // Replaces a local help of the same name.
    if (TSQLHelp* sameName = local ? local->FindByName(name) : nullptr) helpID = sameName->SQLHelpID;
  } else {
    TSQLHelp* localHelp = local ? local->FindByGUID(entry->GUID) : nullptr;
    if (!localHelp) throw EReposException(reLocalHelpMissing, name + ". Error finding local help file");
    storedName = localHelp->GetHelpName();
  }

  // The name and GUID the import decided, whatever the file says.
  pugi::xml_node root = FirstElement(document, "SQLHelp");
  if (!root) throw Exception("Unable to read help file from repository");
  SetAttribute(root, "HelpName", storedName);
  SetAttribute(root, "GUID", entry->GetGUIDText());
  auto imported = std::make_unique<TSQLHelp>();
  if (!imported->ReadDocument(document)) throw Exception("Unable to read help file from repository");
  imported->Loaded = true;
  imported->SQLHelpID = helpID;
  imported->Save();

  // The entry becomes what was stored.
  FSQLHelps.AssignHeader(*entry, *imported);
  entry->State = vsSame;
}

// ---------------------------------------------------------------------------
// Support files

void TRepository::CopySupportFiles(bool eqd) {
  TQuorinParams& params = RequiredQuorinParams();
  const char* kind = eqd ? "EQD" : "KSX";
  const bool uses = eqd ? params.UsesEQDFiles : params.UsesKSXFiles;
  bool& copied = eqd ? FCopiedEQD : FCopiedKSX;
  Trace(std::string("Uses ") + kind + "Files", BoolToYesNo(uses));
  Trace(std::string("FCopied") + kind, BoolToYesNo(copied));
  if (!uses || copied) return;
  const std::string mask = eqd ? "*.eqd" : "*.ksx";
  const bool web = IsWebRepository();
  Trace("IsWebRepository", web ? "Yes" : "No");
  Trace("Local Path", params.SQLScriptPath);
  struct TSetWhenDone {
    bool& Flag;
    ~TSetWhenDone() { Flag = true; }
  } setWhenDone{copied};

  ClearFileAttributes(params.SQLScriptPath, mask);
  if (web) {
    // The archive is unpacked apart; only files of the kind reach the
    // query folder.
    TPrivateFolder download;
    std::string message;
    if (FetchArchive(AddressBeside(GetURLBase(), eqd ? EQDArchive : KSXArchive), download.Path(), message)) {
      CopyFilesByMask(download.Path(), params.SQLScriptPath, mask);
      ClearFileAttributes(params.SQLScriptPath, mask);
    }
  } else {
    CopyFilesByMask(GetQueryFolder(), params.SQLScriptPath, mask);
  }
}

void TRepository::CopyEQDFiles() {
  try {
    CopySupportFiles(true);
  } catch (const std::exception& e) {
    KestrinLog().Log("Error getting *.eqd files", lmOutsideComponent, llError, e.what());
  }
}

void TRepository::CopyExtractFiles() {
  CopySupportFiles(false);
}

void TRepository::StoreSupportFiles(TVexaQuery& query) {
  TQuorinParams& params = RequiredQuorinParams();
  if (!params.StoreFilesInDB || !params.UsesSupportFiles()) return;
  for (const std::string& name : query.GetDependentFiles()) {
    const std::string lower = LowerCase(name);
    if ((params.UsesKSXFiles && lower.find(".ksx") != std::string::npos) ||
        (params.UsesEQDFiles && lower.find(".eqd") != std::string::npos))
      RequiredDataModuleSQL().WriteInputFileFromFile(name, InFolderPath(params.SQLScriptPath, name));
  }
}

// ---------------------------------------------------------------------------
// Importing everything

bool TRepository::ImportAll(bool autoCreateCategory, std::string& message) {
  message.clear();
  std::string readMessage;
  int code = 0;
  if (!ReadRepositoryFile(readMessage, code)) {
    message = "Unable to read repository \r\n" + readMessage;
    return false;
  }
  std::vector<std::string> failures;

  if (FCategories) FCategories->LoadFromDB(false);
  // The entries as this read lists them: an import that reads the index
  // again (a save came in) changes the lists, not what is walked.
  struct TItem {
    std::string GUID, Name;
  };
  std::vector<TItem> items;
  items.reserve(static_cast<std::size_t>(FQueries.GetCount()));
  for (const TRepositoryEntry& query : FQueries)
    items.push_back({query.GetGUIDText(), query.Name});
  for (std::size_t i = 0; i < items.size() && !FCancelled; ++i) {
    const std::string& name = items[i].Name;
    if (items[i].GUID.empty()) {
      // An entry without a GUID names no query an import can find again.
      failures.push_back(name + ": the entry has no GUID");
      continue;
    }
    if (!FQueries.FindByGUID(items[i].GUID)) continue;
    Progress("Importing " + name, static_cast<int64_t>(i), static_cast<int64_t>(items.size()));
    try {
      DoImportQuery(items[i].GUID, false, false, autoCreateCategory);
    } catch (const EReposException& e) {
      if (e.ErrorCode != reDatabaseType && e.ErrorCode != reNewerVersion)
        ReportProgramError(std::string("Error importing Query Update : \"") + e.what(), ecRepositoryImport);
      failures.push_back(name + ": " + OneLine(e.what()));
    } catch (const std::exception& e) {
      ReportProgramError(std::string("Import query from repository Error\r\n") + e.what(),
                         ecRepositoryImport);
      failures.push_back(name + ": " + OneLine(e.what()));
    }
    ProcessMessages();
  }

  items.clear();
  for (const TRepositoryEntry& help : FSQLHelps)
    items.push_back({help.GetGUIDText(), help.Name});
  for (std::size_t i = 0; i < items.size() && !FCancelled; ++i) {
    const std::string& name = items[i].Name;
    if (items[i].GUID.empty()) {
      failures.push_back(name + ": the entry has no GUID");
      continue;
    }
    if (!FSQLHelps.FindByGUID(items[i].GUID)) continue;
    Progress("Importing " + name, static_cast<int64_t>(i), static_cast<int64_t>(items.size()));
    try {
      DoImportSQLHelp(items[i].GUID);
    } catch (const std::exception& e) {
      ReportProgramError(std::string("Import help from repository Error\r\n") + e.what(), ecRepositoryImport);
      failures.push_back(name + ": " + OneLine(e.what()));
    }
    ProcessMessages();
  }
  if (TSQLHelpList* helps = SharedSQLHelpList()) helps->LoadFromDB();
  if (FCancelled) failures.push_back("The import was cancelled");

  for (const std::string& line : failures)
    message += (message.empty() ? "" : "\r\n") + line;
  return true;
}

// ---------------------------------------------------------------------------
// HTML listing

void TRepository::WriteHTML(const std::string& fileName) {
  try {
    std::string html = "<font face=\"Arial, Helvetica, sans-serif\">\r\n";
    bool tableOpen = false;
    std::string previous;
    bool first = true;
    for (const TRepositoryEntry& query : FQueries) {
      const std::string category = query.Category;
      if (first || !SameText(category, previous)) {
        if (tableOpen) html += "</table>\r\n";
        html += "<p><b>" + XMLEscaped(category) + "</b></p>\r\n";
        html += "<table width=\"100%\" border=1>\r\n";
        tableOpen = true;
      }
      first = false;
      previous = category;
      html += "<tr>\r\n";
      html += "<td width=\"28%\">" + XMLEscaped(query.Name) + "</td>\r\n";
      html += "<td width=\"72%\">" + query.Description + "</td>\r\n";
      html += "</tr>\r\n";
    }
    if (tableOpen) html += "</table>\r\n";
    html += "</font>\r\n";
    SafeSaveFile(fileName, html);
  } catch (const std::exception& e) {
    ReportProgramError(std::string("Error writing repository to HTML\r\n") + e.what(), ecRepositoryHTML);
  }
}

// ---------------------------------------------------------------------------
// TRepositoryList

TRepositoryList::~TRepositoryList() {
  Clear();
}

void TRepositoryList::Add(std::unique_ptr<TRepository> repository) {
  FItems.Add(std::move(repository));
}

TRepository& TRepositoryList::AddNew() {
  return FItems.AddItem(std::make_unique<TRepository>());
}

void TRepositoryList::Clear() {
  FItems.Clear();
}

std::string RepositoryTempPrefix() {
  return "quorin-repository-" + IntToStr(::getpid()) + "-";
}

TRepositoryList& SessionRepositories(TQuorinParams& params) {
  return params.Slots.Ensure<TRepositoryList>();
}

THooksToken InstallRepositoryServices(TQuorinParams& params) {
  THooksToken token;
  auto previous = params.Services.SetRepositories;
  params.Services.SetRepositories = [previous](TQuorinParams& session,
                                               const std::vector<TRepositoryDef>& list) {
    TRepositoryList& repositories = SessionRepositories(session);
    repositories.Clear();
    for (const TRepositoryDef& definition : list) {
      TRepository& repository = repositories.AddNew();
      repository.Name = definition.Name;
      repository.URL = definition.URL;
      repository.Hint = definition.Hint;
    }
    if (previous) previous(session, list);
  };
  token.OnRemove([&params, previous] { params.Services.SetRepositories = previous; });
  return token;
}

bool ImportRepository(const std::string& fileName, std::string& message) {
  try {
    TRepository repository;
    repository.URL = fileName;
    return repository.ImportAll(true, message);
  } catch (const std::exception& e) {
    message = std::string("Unable to read repository \r\n") + e.what();
    return false;
  }
}
