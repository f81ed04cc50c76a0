#pragma once
// Repositories between two program databases of one engine ("sites"):
// publishing from one, importing into the other, over a folder and over a web
// server of the test's own on 127.0.0.1. Each engine's program defines
// ConnectRepositoryStore.

#include <httplib.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/uEngineStart.h"
#include "engine/uFolderLock.h"
#include "engine/uQueryCats.h"
#include "engine/uRepository.h"
#include "engine/uSQLHelp.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLUsers.h"
#include "platform/hostif/uFakeHostSystem.h"
#include "platform/net/ksDownload.h"
#include "tests/hostdb/DataModuleTestSupport.h"

namespace fs = std::filesystem;

// Points the program database at the named database of the engine in the
// folder (made with the program's tables on first use) and connects it.
void ConnectRepositoryStore(THostDataBase& database, const TTempDir& folder, const std::string& name);

class RepositoryTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    if (IsSkipped()) return;
    Hooks.Remove();
    Hooks = InstallEngineHooks(*Params, *DM);
    Params->ApplicationVersion = "3.2.1.7";
    auto host = std::make_unique<TFakeHostSystem>();
    for (const auto& [id, surname] : std::vector<std::pair<int, std::string>>{{23, "Jones"}, {99, "Other"}}) {
      TFakeHostUser user;
      user.Title = "Ms";
      user.Forenames = "Ann";
      user.Surname = surname;
      user.UserID = id;
      host->Script->Users.push_back(user);
    }
    Params->Slots.Set<THostSystemInterface>(std::move(host));
    CurrentUser(*Params).SetUser(23, "Ms", "Ann", "Jones", "");
    CurrentUser(*Params).IsAdministrator = true;
    UseSite("a");
  }

  // Points the session at a site: its program database and its query and
  // help folders.
  void UseSite(const std::string& site) {
    THostDataBase& database = DM->ProgramDatabase();
    if (database.Connected()) database.Disconnect();
    Params->SQLScriptPath = (Tmp.Path() / site / "sql").string();
    Params->SQLHelpPath = (Tmp.Path() / site / "help").string();
    fs::create_directories(Params->SQLScriptPath);
    fs::create_directories(Params->SQLHelpPath);
    ConnectRepositoryStore(database, Tmp, "site-" + site);
    ASSERT_TRUE(DM->Connected());
    SharedQueryList()->LoadFromDB();
    SharedSQLHelpList()->LoadFromDB();
  }

  int StoreCategory(const std::string& name) {
    TVexaQueryCat category;
    category.SetNameAndImage(name, 2);
    EXPECT_TRUE(category.SaveToDB());
    return category.CategoryID;
  }
  // A stored query of the current site. A GUID given keeps it (as a copy
  // that came from elsewhere).
  std::unique_ptr<TVexaQuery> StoreQuery(const std::string& name, int categoryID, double version,
                                         const std::string& sql, const std::string& guid = "") {
    auto query = std::make_unique<TVexaQuery>();
    query->SetSQLName(name);
    query->CategoryID = categoryID;
    query->Version = version;
    query->QueryPublished = true;
    query->SetDescription("<b>" + name + "</b>\r\nsecond line");
    query->GetStatements().AddNew().SetSQL(sql);
    if (guid.empty()) {
      EXPECT_TRUE(query->Save());
    } else {
      query->GUID = guid;
      EXPECT_TRUE(query->SaveToDBAndFile());
    }
    return query;
  }
  std::unique_ptr<TSQLHelp> StoreHelp(const std::string& name) {
    auto help = std::make_unique<TSQLHelp>();
    help->SetHelpName(name);
    help->NewGUID();
    help->Description = "Practices";
    help->Category = "Areas";
    help->ParamType = ptText;
    for (const char* value : {"North", "South"}) {
      TSQLHelpItem& item = help->GetItems().AddNew();
      item.SetParamName(value);
      item.SetParamType(ptText);
      item.SetComparator("=");
      item.SetValue1(Variant(std::string(value)));
    }
    help->Save();
    return help;
  }

  // Site a holds: category "Diabetes" with "Audit List" (1.5), "Clash" and
  // "Renamed" (2.0), and the help "Practices"; they are published into
  // folder (as web archives when url is a web address).
  void PublishSiteA(const std::string& folder, const std::string& url = "") {
    UseSite("a");
    const int diabetes = StoreCategory("Diabetes");
    Published.clear();
    for (const auto& [name, version] :
         std::vector<std::pair<std::string, double>>{{"Audit List", 1.5}, {"Clash", 1.0}, {"Renamed", 2.0}})
      Published[name] = StoreQuery(name, diabetes, version, "SELECT '" + name + " v2' FROM RDB$DATABASE");
    PublishedHelp = StoreHelp("Practices");

    std::vector<TVexaQuery*> queries;
    for (const auto& entry : Published)
      queries.push_back(entry.second.get());
    Publish(folder, url, queries, {PublishedHelp.get()});
  }

  // Publishes the queries and helps of the current site into folder, as web
  // archives when url is a web address.
  void Publish(const std::string& folder, const std::string& url, const std::vector<TVexaQuery*>& queries,
               const std::vector<TSQLHelp*>& helps) {
    TRepository repository;
    Prepare(repository, folder, url, queries, helps);
    repository.ClearDirectory();
    repository.CopyQueries();
    repository.CopyHelp();
    repository.WriteRepositoryFile();
  }
  // A repository named "Repo" of the queries and helps, to publish into folder.
  void Prepare(TRepository& repository, const std::string& folder, const std::string& url,
               const std::vector<TVexaQuery*>& queries, const std::vector<TSQLHelp*>& helps) {
    repository.Name = "Repo";
    repository.LocalPath = folder;
    repository.URL = url.empty() ? repository.GetRepositoryFileName() : url;
    repository.QueryPath = ".\\";
    repository.SQLHelpPath = ".\\";
    for (TVexaQuery* query : queries)
      repository.GetQueries().AddCopyIfNew(*query);
    for (TSQLHelp* help : helps)
      repository.GetSQLHelps().AddCopyIfNew(*help);
    fs::create_directories(folder);
  }
  // Every entry of the folder (hidden ones too) by name, with a file's bytes.
  static std::map<std::string, std::string> FolderEntries(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      entries[entry.path().filename().string()] =
          entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : std::string("(folder)");
    return entries;
  }

  // Site a holds two queries whose external-data statements need the
  // support files "Extract.ksx" and ExtractGUID + ".eqd", in its query folder.
  std::vector<std::unique_ptr<TVexaQuery>> StoreExtractQueries() {
    Params->UsesEQDFiles = true;
    Params->UsesKSXFiles = true;
    UseSite("a");
    const int category = StoreCategory("Extracts");
    std::vector<std::unique_ptr<TVexaQuery>> queries;
    for (const char* name : {"Extract One", "Extract Two"}) {
      auto query = std::make_unique<TVexaQuery>();
      query->SetSQLName(name);
      query->CategoryID = category;
      TStatement& statement = query->GetStatements().AddNew();
      statement.SetSQL("<EXTERNALDATA GUID=\"" + std::string(ExtractGUID) +
                       "\" ID=\"Extract.ksx\"> </EXTERNALDATA>");
      statement.StatementType = stGetExternalData;
      EXPECT_TRUE(query->Save());
      queries.push_back(std::move(query));
    }
    WriteFileBytes(Params->SQLScriptPath + "/Extract.ksx", "ksx file");
    WriteFileBytes(Params->SQLScriptPath + "/" + ExtractGUID + ".eqd", "eqd file");
    return queries;
  }
  static constexpr const char* ExtractGUID = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

  // Site b: a query and a help of its own named "Clash" and "Practices",
  // and its older copy of "Renamed" under a name of its own.
  void PrepareSiteB() {
    UseSite("b");
    const int mine = StoreCategory("Mine");
    SiteBClash = StoreQuery("Clash", mine, 1.0, "SELECT 'b' FROM RDB$DATABASE");
    SiteBHelp = StoreHelp("Practices");
    SiteBCopy =
        StoreQuery("My Local Name", mine, 1.0, "SELECT 'old' FROM RDB$DATABASE", Published["Renamed"]->GUID);
    SharedQueryList()->LoadFromDB();
  }

  TRepositoryEntry& Entry(TRepository& repository, const std::string& guid) {
    TRepositoryEntry* entry = repository.GetQueries().FindByGUID(guid);
    EXPECT_NE(nullptr, entry) << guid;
    return *entry;
  }
  // The repository error of an import, or 0.
  int ImportCode(TRepository& repository, const std::string& guid, bool autoCreate) {
    try {
      repository.ImportQuery(guid, false, false, autoCreate);
    } catch (const EReposException& e) {
      LastReposMessage = e.what();
      return e.ErrorCode;
    }
    return 0;
  }
  int64_t Count(const std::string& sql) { return DM->GetIntegerFromSQL(sql); }
  std::string Text(const std::string& sql) {
    Variant value;
    DM->GetValueFromSQL(sql, value);
    return value.IsNull() || value.IsEmpty() ? std::string() : Trim(value.AsString());
  }
  // No temporary folder of this process's repository operations is left.
  bool TempFolderEmpty() const {
    for (const fs::directory_entry& entry : fs::directory_iterator(GetTempDirectory()))
      if (StartsText(RepositoryTempPrefix(), entry.path().filename().string())) return false;
    return true;
  }
  bool Reported(const std::string& text, int code) const {
    for (const auto& entry : Sink->Entries)
      if (entry.Code == code && entry.Message.find(text) != std::string::npos) return true;
    return false;
  }

  // The round trip shared by the folder and the web: url addresses the
  // published index as site b sees it.
  void ImportIntoSiteB(const std::string& url) {
    PrepareSiteB();
    const std::string audit = Published["Audit List"]->GUID;
    const std::string clash = Published["Clash"]->GUID;
    const std::string renamed = Published["Renamed"]->GUID;

    TRepository repository;
    repository.URL = url;
    std::string message;
    int code = 0;
    ASSERT_TRUE(repository.ReadRepositoryFile(message, code)) << message;
    EXPECT_EQ(0, code) << message;
    ASSERT_EQ(3, repository.GetQueries().GetCount());
    EXPECT_EQ(vsAbsent, Entry(repository, audit).State);
    EXPECT_EQ(vsAbsent, Entry(repository, clash).State);
    EXPECT_EQ(vsNewer, Entry(repository, renamed).State);
    EXPECT_EQ(SiteBCopy->SQLID, Entry(repository, renamed).LocalID);
    EXPECT_EQ("Diabetes", Entry(repository, audit).Category);
    EXPECT_EQ("<b>Audit List</b>\r\nsecond line", Entry(repository, audit).Description);
    ASSERT_EQ(1, repository.GetSQLHelps().GetCount());
    EXPECT_EQ(vsAbsent, repository.GetSQLHelps().GetItem(0)->State);

    // The category is unknown here: refused, then made.
    EXPECT_EQ(reUnknownCategory, ImportCode(repository, audit, false));
    EXPECT_EQ("The query : Audit List\r\n has an unknown category Diabetes", LastReposMessage);
    EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'Audit List'"));
    EXPECT_EQ(0, ImportCode(repository, audit, true));
    EXPECT_EQ(vsSame, Entry(repository, audit).State);
    const int64_t created = Count("SELECT CATEGORYID FROM KSSQLCATEGORIES WHERE CATEGORYNAME = 'Diabetes'");
    EXPECT_GT(created, 0);
    EXPECT_EQ(8, Count("SELECT IMAGEINDEX FROM KSSQLCATEGORIES WHERE CATEGORYNAME = 'Diabetes'"));
    EXPECT_EQ(created, Count("SELECT CATEGORYID FROM KSSQLFILES WHERE SQLNAME = 'Audit List'"));
    EXPECT_EQ(audit, Text("SELECT GUID FROM KSSQLFILES WHERE SQLNAME = 'Audit List'"));
    TVexaQuery audited;
    audited.SetSQLName("Audit List");
    ASSERT_TRUE(audited.Load(true));
    EXPECT_EQ("SELECT 'Audit List v2' FROM RDB$DATABASE", audited.GetStatements().GetItem(0)->GetSQL());
    EXPECT_EQ(1.5, audited.Version);

    // Another query here has the name: nothing is stored.
    EXPECT_EQ(reNameExists, ImportCode(repository, clash, true));
    EXPECT_EQ("The query : Clash\r\n already exists with a different ID ", LastReposMessage);
    EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'Clash'"));
    EXPECT_EQ(SiteBClash->GUID, Text("SELECT GUID FROM KSSQLFILES WHERE SQLNAME = 'Clash'"));
    EXPECT_EQ(vsAbsent, Entry(repository, clash).State);

    // The local copy is locked by another user: reported, left as it was.
    DM->ExecSQL("INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) VALUES (" +
                IntToStr(SiteBCopy->SQLID) + ", 99, CURRENT_DATE, '1200')");
    Sink->Entries.clear();
    EXPECT_EQ(0, ImportCode(repository, renamed, true));
    EXPECT_TRUE(Reported("Query locked by User :", ecRepositoryImport));
    EXPECT_TRUE(Reported("Import query from repository Error", ecRepositoryImport));
    EXPECT_EQ(vsNewer, Entry(repository, renamed).State);
    EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLLOCKS"));
    TVexaQuery local;
    local.SetSQLName("My Local Name");
    ASSERT_TRUE(local.Load(true));
    EXPECT_EQ("SELECT 'old' FROM RDB$DATABASE", local.GetStatements().GetItem(0)->GetSQL());

    // Unlocked, the update keeps the local name and category; the lock it
    // took is gone again.
    DM->ExecSQL("DELETE FROM KSSQLLOCKS");
    EXPECT_EQ(0, ImportCode(repository, renamed, true));
    EXPECT_EQ(vsSame, Entry(repository, renamed).State);
    EXPECT_EQ("My Local Name", Entry(repository, renamed).Name);
    EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLLOCKS"));
    EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'Renamed'"));
    EXPECT_EQ(SiteBCopy->CategoryID,
              Count("SELECT CATEGORYID FROM KSSQLFILES WHERE SQLID = " + IntToStr(SiteBCopy->SQLID)));
    EXPECT_FALSE(fs::exists(Params->SQLScriptPath + "/Renamed.kql"));
    ASSERT_TRUE(local.Load(true));
    EXPECT_EQ("SELECT 'Renamed v2' FROM RDB$DATABASE", local.GetStatements().GetItem(0)->GetSQL());
    EXPECT_EQ(2.0, local.Version);
    EXPECT_EQ(Published["Renamed"]->GUID, local.GUID);

    // The help replaces the local help of its name, keeping that one's id,
    // and is registered with its GUID and file.
    const std::string helpGUID = repository.GetSQLHelps().GetItem(0)->GUID;
    repository.ImportSQLHelp(helpGUID);
    EXPECT_EQ(vsSame, repository.GetSQLHelps().GetItem(0)->State);
    EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLHELP WHERE HELPNAME = 'Practices'"));
    EXPECT_EQ(SiteBHelp->SQLHelpID, Count("SELECT SQLHELPID FROM KSSQLHELP WHERE HELPNAME = 'Practices'"));
    EXPECT_EQ(PublishedHelp->GUID, Text("SELECT GUID FROM KSSQLHELP WHERE HELPNAME = 'Practices'"));
    TSQLHelp help;
    help.SetHelpName("Practices");
    ASSERT_TRUE(help.Load());
    EXPECT_EQ(2, help.GetItems().GetCount());

    // Read again, everything imported is the same as here.
    TRepository again;
    again.URL = url;
    ASSERT_TRUE(again.ReadRepositoryFile(message, code)) << message;
    EXPECT_EQ(vsSame, Entry(again, audit).State);
    EXPECT_EQ(vsSame, Entry(again, renamed).State);
    EXPECT_EQ(vsAbsent, Entry(again, clash).State);
    EXPECT_EQ(vsSame, again.GetSQLHelps().GetItem(0)->State);
    EXPECT_TRUE(TempFolderEmpty());
  }

  std::map<std::string, std::unique_ptr<TVexaQuery>> Published;
  std::unique_ptr<TSQLHelp> PublishedHelp;
  std::unique_ptr<TVexaQuery> SiteBClash;
  std::unique_ptr<TVexaQuery> SiteBCopy;
  std::unique_ptr<TSQLHelp> SiteBHelp;
  std::string LastReposMessage;
};

// Published into a folder, imported from it by a second program database.
TEST_F(RepositoryTest, FolderRoundTrip) {
  const std::string folder = Tmp.File("published");
  fs::create_directories(folder);
  WriteFileBytes(folder + "/notes.txt", "kept");
  WriteFileBytes(folder + "/Stale.kql", "an old query");
  PublishSiteA(folder);
  EXPECT_TRUE(fs::exists(folder + "/Repo.kqr"));
  EXPECT_TRUE(fs::exists(folder + "/Audit List.kql"));
  EXPECT_TRUE(fs::exists(folder + "/Practices.kqh"));
  EXPECT_EQ("kept", ReadFileBytes(folder + "/notes.txt"));
  // No index named it: it is not this repository's.
  EXPECT_EQ("an old query", ReadFileBytes(folder + "/Stale.kql"));
  ImportIntoSiteB(folder + "/Repo.kqr");
}

// A folder repository whose path holds the letters "http" is no web
// repository: its files are published as they are and read back.
TEST_F(RepositoryTest, AFolderWhosePathHoldsHttpIsNoWebRepository) {
  const std::string folder = Tmp.File("http-share") + "/published";
  PublishSiteA(folder);
  EXPECT_TRUE(fs::exists(folder + "/Audit List.kql"));
  EXPECT_FALSE(fs::exists(folder + "/Audit List_q.zip"));
  EXPECT_FALSE(fs::exists(folder + "/Repo.zip"));
  ImportIntoSiteB(folder + "/Repo.kqr");
}

// A save comes in between the reading of the index and the import of an
// entry: the import takes the entry as the new index lists it, with the file
// of that save (a report renamed and of a new version), and a report the
// save took out is told as no longer in the repository.
TEST_F(RepositoryTest, AnImportTakesTheIndexAndTheFilesOfOneSave) {
  const std::string folder = Tmp.File("published");
  PublishSiteA(folder);
  PrepareSiteB();
  TRepository reader;
  reader.URL = folder + "/Repo.kqr";
  std::string message;
  int code = 0;
  ASSERT_TRUE(reader.ReadRepositoryFile(message, code)) << message;
  ASSERT_EQ(3, reader.GetQueries().GetCount());

  UseSite("a");
  TVexaQuery& audit = *Published["Audit List"];
  audit.SetSQLName("Audit List 2");
  audit.Version = 2.5;
  audit.GetStatements().GetItem(0)->SetSQL("SELECT 'Audit List v3' FROM RDB$DATABASE");
  ASSERT_TRUE(audit.Save());
  Publish(folder, "", {&audit, Published["Renamed"].get()}, {PublishedHelp.get()});
  ASSERT_FALSE(fs::exists(folder + "/Clash.kql"));

  UseSite("b");
  EXPECT_EQ(reNotFound, ImportCode(reader, Published["Clash"]->GUID, true));
  EXPECT_EQ("The query : Clash\r\n. Unable to find query for GUID : " + Published["Clash"]->GUID +
                "\r\nThe repository was saved again since it was read, and no longer lists the query",
            LastReposMessage);
  EXPECT_EQ(2, reader.GetQueries().GetCount());
  EXPECT_EQ(0, ImportCode(reader, audit.GUID, true)) << LastReposMessage;
  EXPECT_EQ(1,
            Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'Audit List 2' AND QUERYVERSION = 2.5"));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'Audit List'"));
  TVexaQuery imported;
  imported.SetSQLName("Audit List 2");
  ASSERT_TRUE(imported.Load(true));
  EXPECT_EQ("SELECT 'Audit List v3' FROM RDB$DATABASE", imported.GetStatements().GetItem(0)->GetSQL());
}

// Publishing again removes only the files the old index named and the new
// one does not: another repository's index and query beside it, and any
// other file, stay, and are what the folder holds besides the repository.
TEST_F(RepositoryTest, PublishingRemovesOnlyWhatTheOldIndexNamedAndTheNewDoesNot) {
  const std::string folder = Tmp.File("published");
  PublishSiteA(folder);
  const std::map<std::string, std::string> others = {{"Audit reports.kqr", "another repository's index"},
                                                     {"Audit - missed reviews.kql", "its query"},
                                                     {"notes.txt", "notes"}};
  for (const auto& [name, bytes] : others)
    WriteFileBytes(folder + "/" + name, bytes);
  TRepository repository;
  Prepare(repository, folder, "", {Published["Audit List"].get()}, {});
  EXPECT_EQ((std::vector<std::string>{"Audit - missed reviews.kql", "Audit reports.kqr", "notes.txt"}),
            repository.OtherFiles());
  repository.ClearDirectory();
  repository.CopyQueries();
  repository.CopyHelp();
  repository.WriteRepositoryFile();
  std::map<std::string, std::string> expected = others;
  expected["Repo.kqr"] = ReadFileBytes(folder + "/Repo.kqr");
  expected["Audit List.kql"] = ReadFileBytes(folder + "/Audit List.kql");
  // The folder's lock, which every user of the folder opens to read or save,
  // and the one by which a waiting save keeps new readers out.
  expected[FolderLockFileName] = "";
  expected[FolderPendingFileName] = "";
  EXPECT_EQ(expected, FolderEntries(folder));
}

// A publishing stopped after its first file is written, or while it builds
// the index, leaves the old repository byte for byte and says so.
TEST_F(RepositoryTest, AStoppedPublishingLeavesTheOldRepositoryAsItWas) {
  const std::string folder = Tmp.File("published");
  PublishSiteA(folder);
  const std::map<std::string, std::string> before = FolderEntries(folder);
  // Every file the next publishing writes differs from the one it replaces.
  std::vector<TVexaQuery*> queries;
  for (auto& [name, query] : Published) {
    query->Version += 1;
    ASSERT_TRUE(query->Save());
    queries.push_back(query.get());
  }
  const struct {
    const char* Step;
    int64_t Position;
  } stops[] = {{"Copying Clash", 1}, {"Writing repository XML file", 2}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.Step);
    TRepository repository;
    Prepare(repository, folder, "", queries, {PublishedHelp.get()});
    repository.OnProgress = [&](const std::string& text, int64_t position, int64_t) {
      if (text == stop.Step && position == stop.Position) repository.Cancel();
    };
    try {
      repository.ClearDirectory();
      repository.CopyQueries();
      repository.CopyHelp();
      repository.WriteRepositoryFile();
      ADD_FAILURE() << "not stopped";
    } catch (const std::exception& e) {
      EXPECT_EQ("Saving the repository was stopped: the repository in " + folder + " was left as it was",
                std::string(e.what()));
    }
    EXPECT_EQ(before, FolderEntries(folder));
  }
}

// Publishing never clears the program's own folders.
TEST_F(RepositoryTest, PublishingRefusesTheProgramsFolders) {
  auto kept = StoreQuery("Kept", 0, 1.0, "SELECT 1 FROM RDB$DATABASE");
  for (const std::string& folder : {Params->SQLScriptPath, Params->SQLHelpPath + "/", ProgramDir()}) {
    SCOPED_TRACE(folder);
    TRepository repository;
    repository.Name = "Repo";
    repository.LocalPath = folder;
    EXPECT_THROW(repository.ClearDirectory(), Exception);
  }
  EXPECT_TRUE(fs::exists(Params->SQLScriptPath + "/Kept.kql"));
}

// Two saves into one folder at once: the second, run whole while the first
// writes its files, never touches them; each publishes a whole repository of
// its own files, and the one that moves in last is what the folder holds.
TEST_F(RepositoryTest, TwoSavesIntoOneFolderKeepToTheirOwnFiles) {
  const std::string folder = Tmp.File("published");
  PublishSiteA(folder);
  TRepository first;
  Prepare(first, folder, "", {Published["Audit List"].get(), Published["Clash"].get()},
          {PublishedHelp.get()});
  first.ClearDirectory();
  first.CopyQueries();
  TRepository second;
  Prepare(second, folder, "", {Published["Renamed"].get()}, {});
  second.ClearDirectory();
  second.CopyQueries();
  second.CopyHelp();
  second.WriteRepositoryFile();
  const std::string secondIndex = ReadFileBytes(folder + "/Repo.kqr");
  EXPECT_NE(std::string::npos, secondIndex.find("SQLName=\"Renamed\""));
  EXPECT_EQ(std::string::npos, secondIndex.find("SQLName=\"Clash\""));
  EXPECT_FALSE(fs::exists(folder + "/Clash.kql"));

  first.CopyHelp();
  first.WriteRepositoryFile();
  std::map<std::string, std::string> files;
  for (const auto& [name, bytes] : FolderEntries(folder))
    if (name[0] != '.') files[name] = bytes;
  EXPECT_EQ((std::vector<std::string>{"Audit List.kql", "Clash.kql", "Practices.kqh", "Repo.kqr"}), [&] {
    std::vector<std::string> names;
    for (const auto& entry : files)
      names.push_back(entry.first);
    return names;
  }());
  TRepository reader;
  reader.URL = folder + "/Repo.kqr";
  std::string message;
  int code = 0;
  ASSERT_TRUE(reader.ReadRepositoryFile(message, code)) << message;
  EXPECT_EQ(2, reader.GetQueries().GetCount());
  for (const TRepositoryEntry& query : reader.GetQueries()) {
    TVexaQuery published;
    EXPECT_TRUE(published.LoadFromFile(folder + "/" + query.Name + ".kql")) << query.Name;
    EXPECT_EQ(query.GUID, published.GUID);
  }
  // No save's folder is left behind.
  for (const auto& [name, bytes] : FolderEntries(folder))
    EXPECT_TRUE(name[0] != '.' || bytes != "(folder)") << name;
}

// A file the save cannot put in place (a folder of its name is in the way)
// fails the save naming the file and why; the old repository is whole and as
// it was, and the next save is not blocked by what the failed one left.
TEST_F(RepositoryTest, AMoveThatFailsPutsTheOldRepositoryBack) {
  const std::string folder = Tmp.File("published");
  PublishSiteA(folder);
  auto fresh = StoreQuery("Brand New", 0, 1.0, "SELECT 'new' FROM RDB$DATABASE");
  fs::create_directory(folder + "/Brand New.kql");
  WriteFileBytes(folder + "/Brand New.kql/inside.txt", "the user's");
  const std::map<std::string, std::string> before = FolderEntries(folder);
  std::vector<TVexaQuery*> queries{fresh.get()};
  for (auto& [name, query] : Published) {
    query->Version += 1;
    ASSERT_TRUE(query->Save());
    queries.push_back(query.get());
  }
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    TRepository repository;
    Prepare(repository, folder, "", queries, {PublishedHelp.get()});
    try {
      repository.ClearDirectory();
      repository.CopyQueries();
      repository.CopyHelp();
      repository.WriteRepositoryFile();
      ADD_FAILURE() << "the save went through";
    } catch (const EReposException& e) {
      EXPECT_EQ("Cannot publish Brand New.kql into " + folder +
                    ": a folder of that name is in the way. The repository was left as it was",
                std::string(e.what()));
    }
    EXPECT_EQ(before, FolderEntries(folder));
  }
  fs::remove_all(folder + "/Brand New.kql");
  Publish(folder, "", queries, {PublishedHelp.get()});
  EXPECT_NE(std::string::npos, ReadFileBytes(folder + "/Repo.kqr").find("SQLName=\"Brand New\""));
  EXPECT_EQ("SELECT 'new' FROM RDB$DATABASE", [&] {
    TVexaQuery published;
    EXPECT_TRUE(published.LoadFromFile(folder + "/Brand New.kql"));
    return published.GetStatements().GetCount() ? published.GetStatements().GetItem(0)->GetSQL()
                                                : std::string();
  }());
}

// A file another index of the folder names stays when this repository no
// longer names it, and the edit dialog's question counts it among the
// folder's other files.
TEST_F(RepositoryTest, AFileAnotherIndexNamesStays) {
  const std::string folder = Tmp.File("published");
  PublishSiteA(folder);
  WriteFileBytes(folder + "/Audit.kqr", R"(<?xml version="1.0"?><QueryRepository><Queries Count="1" )"
                                        R"(QueryPath=".\"><Query Sequence="1" SQLName="Clash"/></Queries>)"
                                        R"(<SQLHelpList Count="0" SQLHelpPath=".\"/></QueryRepository>)");
  const std::string clash = ReadFileBytes(folder + "/Clash.kql");
  TRepository repository;
  Prepare(repository, folder, "", {Published["Audit List"].get()}, {});
  EXPECT_EQ((std::vector<std::string>{"Audit.kqr", "Clash.kql"}), repository.OtherFiles());
  repository.ClearDirectory();
  repository.CopyQueries();
  repository.CopyHelp();
  repository.WriteRepositoryFile();
  EXPECT_EQ(clash, ReadFileBytes(folder + "/Clash.kql"));
  EXPECT_FALSE(fs::exists(folder + "/Renamed.kql"));
  EXPECT_FALSE(fs::exists(folder + "/Practices.kqh"));
}

// A replaced file keeps its mode and group; a new file takes the mode of
// the repository's index.
TEST_F(RepositoryTest, PublishedFilesKeepTheModesOfThoseTheyReplace) {
  const std::string folder = Tmp.File("published");
  PublishSiteA(folder);
  auto fresh = StoreQuery("Fresh", 0, 1.0, "SELECT 'fresh' FROM RDB$DATABASE");
  fs::permissions(folder + "/Repo.kqr", fs::perms(0640));
  fs::permissions(folder + "/Audit List.kql", fs::perms(0600));
  const bool root = ::geteuid() == 0;
  // Root may give a file any group: the group of nobody's files.
  const gid_t group = 65534;
  if (root) {
    ASSERT_EQ(0, ::chown((folder + "/Clash.kql").c_str(), static_cast<uid_t>(-1), group));
  }
  const fs::perms clashMode = fs::status(folder + "/Clash.kql").permissions();
  std::vector<TVexaQuery*> queries{fresh.get()};
  for (auto& [name, query] : Published)
    queries.push_back(query.get());
  Publish(folder, "", queries, {PublishedHelp.get()});
  EXPECT_EQ(fs::perms(0640), fs::status(folder + "/Repo.kqr").permissions());
  EXPECT_EQ(fs::perms(0600), fs::status(folder + "/Audit List.kql").permissions());
  EXPECT_EQ(clashMode, fs::status(folder + "/Clash.kql").permissions());
  EXPECT_EQ(fs::perms(0640), fs::status(folder + "/Fresh.kql").permissions());
  struct stat st;
  ASSERT_EQ(0, ::stat((folder + "/Clash.kql").c_str(), &st));
  if (root) {
    EXPECT_EQ(group, st.st_gid);
  }
}

// A repository name as long as a file name allows (with ".kqr") is
// published and read back.
TEST_F(RepositoryTest, ARepositoryOfTheLongestNameIsPublished) {
  const std::string folder = Tmp.File("published");
  auto query = StoreQuery("Long", 0, 1.0, "SELECT 1 FROM RDB$DATABASE");
  TRepository repository;
  Prepare(repository, folder, "", {query.get()}, {});
  repository.Name = std::string(251, 'r');
  repository.URL = repository.GetRepositoryFileName();
  repository.ClearDirectory();
  repository.CopyQueries();
  repository.CopyHelp();
  repository.WriteRepositoryFile();
  TRepository reader;
  reader.URL = repository.URL;
  std::string message;
  int code = 0;
  ASSERT_TRUE(reader.ReadRepositoryFile(message, code)) << message;
  EXPECT_EQ(1, reader.GetQueries().GetCount());

  // A name one byte longer, and the longest that is still too long, are
  // refused before anything is written, saying why.
  for (const std::size_t length : {std::size_t{252}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    const std::map<std::string, std::string> before = FolderEntries(folder);
    TRepository longer;
    Prepare(longer, folder, "", {query.get()}, {});
    longer.Name = std::string(length, 'r');
    longer.URL = longer.GetRepositoryFileName();
    try {
      longer.ClearDirectory();
      longer.CopyQueries();
      longer.CopyHelp();
      longer.WriteRepositoryFile();
      ADD_FAILURE() << "published";
    } catch (const std::exception& e) {
      EXPECT_EQ("The repository's name is too long: its index file name \"" + longer.Name + ".kqr\" has " +
                    std::to_string(length + 4) + " bytes, and a file name in " + folder +
                    " may have at most 255",
                std::string(e.what()));
    }
    EXPECT_EQ(before, FolderEntries(folder));
  }
}

// What a killed save of another user left (its folder made 0755 by its
// owner, root here) does not block a save by a user who may not remove it
// (nobody): the save goes through and names the leftover with its owner.
TEST_F(RepositoryTest, AnotherUsersLeftoverDoesNotBlockASave) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user (nobody) needs root";
  const std::string folder = Tmp.File("published");
  PublishSiteA(folder);
  // Every user may reach and change the repository folder.
  fs::permissions(Tmp.Path(), fs::perms(0755));
  fs::permissions(folder, fs::perms(0777));
  // Root's leftovers: one of a save that would finish by the same name as
  // this one's, and one of another save, each with a file in it.
  std::vector<std::string> leftovers;
  for (const std::string& name :
       {std::string(".Repo.kqr.saving"), std::string(".quorin-save.00112233aabbccdd")}) {
    leftovers.push_back(folder + "/" + name);
    fs::create_directory(leftovers.back());
    fs::permissions(leftovers.back(), fs::perms(0755));
    WriteFileBytes(leftovers.back() + "/Audit List.kql", "half written");
  }
  // This thread acts as nobody for the file system (setfsuid is per thread).
  struct TActAsNobody {
    TActAsNobody() {
      ::setfsgid(65534);
      ::setfsuid(65534);
    }
    ~TActAsNobody() {
      ::setfsuid(0);
      ::setfsgid(0);
    }
  };
  std::vector<TVexaQuery*> queries;
  for (auto& [name, query] : Published)
    queries.push_back(query.get());
  TRepository repository;
  Prepare(repository, folder, "", queries, {});
  // Read from the program database before the thread acts as nobody.
  repository.GetCategories();
  {
    TActAsNobody nobody;
    ASSERT_NE(0, ::mkdir((leftovers[0] + "/probe").c_str(), 0700)) << "not acting as nobody";
    EXPECT_NO_THROW(repository.ClearDirectory());
  }
  repository.CopyQueries();
  repository.CopyHelp();
  {
    TActAsNobody nobody;
    EXPECT_NO_THROW(repository.WriteRepositoryFile());
  }
  EXPECT_EQ(std::string::npos, ReadFileBytes(folder + "/Repo.kqr").find("Practices"));
  EXPECT_FALSE(fs::exists(folder + "/Practices.kqh"));
  ASSERT_FALSE(repository.Notes().empty());
  EXPECT_NE(std::string::npos, repository.Notes()[0].find(leftovers[1])) << repository.Notes()[0];
  EXPECT_NE(std::string::npos, repository.Notes()[0].find("of root")) << repository.Notes()[0];
}

// In a sticky folder only a file's owner may replace it: a save by another
// user (nobody) is refused, says whose file stopped it, and leaves the
// repository as it was.
TEST_F(RepositoryTest, ASaveAStickyFolderRefusesNamesWhoseFileItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user (nobody) needs root";
  const std::string folder = Tmp.File("published");
  PublishSiteA(folder);
  fs::permissions(Tmp.Path(), fs::perms(0755));
  ::chmod(folder.c_str(), 01777);
  // The folder's locks, as a folder of every user has them.
  for (const char* name : {FolderLockFileName, FolderPendingFileName})
    ::chmod((folder + "/" + name).c_str(), 0666);
  const std::map<std::string, std::string> before = FolderEntries(folder);
  struct TActAsNobody {
    TActAsNobody() {
      ::setfsgid(65534);
      ::setfsuid(65534);
    }
    ~TActAsNobody() {
      ::setfsuid(0);
      ::setfsgid(0);
    }
  };
  std::vector<TVexaQuery*> queries;
  for (auto& [name, query] : Published)
    queries.push_back(query.get());
  TRepository repository;
  Prepare(repository, folder, "", queries, {});
  repository.GetCategories();
  {
    TActAsNobody nobody;
    ASSERT_NO_THROW(repository.ClearDirectory());
  }
  repository.CopyQueries();
  repository.CopyHelp();
  std::string message;
  {
    TActAsNobody nobody;
    try {
      repository.WriteRepositoryFile();
    } catch (const std::exception& e) {
      message = e.what();
    }
  }
  EXPECT_NE(std::string::npos,
            message.find("(the file is root's, and the folder lets only its owner replace it)"))
      << message;
  EXPECT_NE(std::string::npos, message.find("The repository was left as it was")) << message;
  EXPECT_EQ(before, FolderEntries(folder));
}

// A whole repository with no window: what the import dialog would ask about
// is skipped and listed with every other item not imported; the rest comes
// in. A cancel ends the import after the item under way.
TEST_F(RepositoryTest, ImportAllListsWhatItDidNotImport) {
  const std::string folder = Tmp.File("published");
  PublishSiteA(folder);
  {
    pugi::xml_document index;
    ASSERT_TRUE(index.load_file((folder + "/Repo.kqr").c_str()));
    for (pugi::xml_node query : index.child("QueryRepository").child("Queries").children("Query")) {
      const std::string name = query.attribute("SQLName").value();
      if (name == "Audit List") query.attribute("DBType").set_value("OTHER");
      if (name == "Renamed") query.attribute("ApplicationVersion").set_value("9.0.0.0");
    }
    // Entries without a GUID are listed each under its own name.
    pugi::xml_node queries = index.child("QueryRepository").child("Queries");
    for (const char* name : {"No GUID one", "No GUID two"}) {
      const int sequence = queries.attribute("Count").as_int() + 1;
      pugi::xml_node entry = queries.append_child("Query");
      entry.append_attribute("Sequence") = sequence;
      entry.append_attribute("SQLName") = name;
      queries.attribute("Count") = sequence;
    }
    ASSERT_TRUE(index.save_file((folder + "/Repo.kqr").c_str()));
  }
  auto lines = [](const std::string& text) {
    std::vector<std::string> result;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      result.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return result;
  };

  PrepareSiteB();
  Sink->Entries.clear();
  TRepository repository;
  repository.URL = folder + "/Repo.kqr";
  std::string message;
  ASSERT_TRUE(repository.ImportAll(true, message));
  const std::vector<std::string> skipped = lines(message);
  ASSERT_EQ(5u, skipped.size()) << message;
  EXPECT_TRUE(StartsText(
      "Audit List: The query : Audit List is designed for a different database This system is: ", skipped[0]))
      << skipped[0];
  EXPECT_TRUE(StartsText("Clash: The query : Clash  already exists with a different ID", skipped[1]))
      << skipped[1];
  EXPECT_TRUE(
      StartsText("Renamed: The query : Renamed was written with a newer version of Quorin", skipped[2]))
      << skipped[2];
  EXPECT_EQ("No GUID one: the entry has no GUID", skipped[3]);
  EXPECT_EQ("No GUID two: the entry has no GUID", skipped[4]);
  // Only the failure that is no question is reported.
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(ecRepositoryImport, Sink->Entries[0].Code);
  EXPECT_TRUE(StartsText("Error importing Query Update : \"The query : Clash", Sink->Entries[0].Message));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'Audit List'"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'My Local Name' AND QUERYVERSION = 1"));
  EXPECT_EQ(PublishedHelp->GUID, Text("SELECT GUID FROM KSSQLHELP WHERE HELPNAME = 'Practices'"));

  UseSite("c");
  TRepository cancelled;
  cancelled.URL = folder + "/Repo.kqr";
  cancelled.OnProgress = [&](const std::string& text, int64_t, int64_t) {
    if (text == "Importing Clash") cancelled.Cancel();
  };
  ASSERT_TRUE(cancelled.ImportAll(true, message));
  const std::vector<std::string> left = lines(message);
  ASSERT_EQ(2u, left.size()) << message;
  EXPECT_TRUE(StartsText("Audit List: ", left[0]));
  EXPECT_EQ("The import was cancelled", left[1]);
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLFILES"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'Clash'"));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLHELP"));
}

// Support files come with the first imported query that needs them, once for
// each repository object.
TEST_F(RepositoryTest, SupportFilesOncePerRepository) {
  auto queries = StoreExtractQueries();
  const std::string folder = Tmp.File("published");
  Publish(folder, "", {queries[0].get(), queries[1].get()}, {});
  EXPECT_EQ("ksx file", ReadFileBytes(folder + "/Extract.ksx"));
  EXPECT_EQ("eqd file", ReadFileBytes(folder + "/" + ExtractGUID + ".eqd"));

  UseSite("b");
  const std::string ksx = Params->SQLScriptPath + "/Extract.ksx";
  const std::string eqd = Params->SQLScriptPath + "/" + ExtractGUID + ".eqd";
  std::string message;
  int code = 0;
  TRepository repository;
  repository.URL = folder + "/Repo.kqr";
  ASSERT_TRUE(repository.ReadRepositoryFile(message, code)) << message;
  EXPECT_EQ(0, ImportCode(repository, queries[0]->GUID, true));
  EXPECT_EQ("ksx file", ReadFileBytes(ksx));
  EXPECT_EQ("eqd file", ReadFileBytes(eqd));
  fs::remove(ksx);
  fs::remove(eqd);
  EXPECT_EQ(0, ImportCode(repository, queries[1]->GUID, true));
  EXPECT_FALSE(fs::exists(ksx));
  EXPECT_FALSE(fs::exists(eqd));

  TRepository again;
  again.URL = folder + "/Repo.kqr";
  ASSERT_TRUE(again.ReadRepositoryFile(message, code)) << message;
  EXPECT_EQ(vsSame, Entry(again, queries[1]->GUID).State);
  EXPECT_EQ(0, ImportCode(again, queries[1]->GUID, true));
  EXPECT_EQ("ksx file", ReadFileBytes(ksx));
  EXPECT_EQ("eqd file", ReadFileBytes(eqd));
}

// A web server of the test's own serving the published folder, with a fault
// that can be set for each file.
class WebRepositoryTest : public RepositoryTest {
protected:
  enum class TFault { None, NotFound, CutShort, Slow, RedirectToFile };

  void SetUp() override {
    RepositoryTest::SetUp();
    if (IsSkipped()) return;
    Served = Tmp.File("served");
    fs::create_directories(Served);
    Server.Get(R"(/repo/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string name = request.matches[1];
      TFault fault = TFault::None;
      {
        std::lock_guard<std::mutex> lock(FaultMutex);
        Requested.push_back(request.target);
        if (Faults.count(name)) fault = Faults[name];
      }
      switch (fault) {
      case TFault::NotFound:
        response.status = 404;
        return;
      case TFault::RedirectToFile:
        response.set_redirect("file://" + Served + "/Repo.zip");
        return;
      case TFault::CutShort:
        response.set_content_provider(100000, "application/zip",
                                      [](size_t offset, size_t, httplib::DataSink& sink) {
                                        if (offset == 0) sink.write("PK\x03\x04", 4);
                                        return false;
                                      });
        return;
      case TFault::Slow:
        response.set_chunked_content_provider("application/zip",
                                              [this](size_t offset, httplib::DataSink& sink) {
                                                if (offset == 0) return sink.write("PK", 2);
                                                std::unique_lock<std::mutex> lock(FaultMutex);
                                                Release.wait(lock, [this] { return Released; });
                                                return false;
                                              });
        return;
      case TFault::None:
        break;
      }
      const std::string bytes = ReadFileBytes(Served + "/" + name);
      if (!fs::exists(Served + "/" + name)) {
        response.status = 404;
        return;
      }
      response.set_content(bytes, "application/zip");
    });
    Port = Server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(Port, 0);
    Base = "http://127.0.0.1:" + std::to_string(Port) + "/repo/";
    Thread = std::thread([this] { Server.listen_after_bind(); });
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(FaultMutex);
      Released = true;
    }
    Release.notify_all();
    Server.stop();
    if (Thread.joinable()) Thread.join();
    RepositoryTest::TearDown();
  }
  void SetFault(const std::string& name, TFault fault) {
    std::lock_guard<std::mutex> lock(FaultMutex);
    Faults[name] = fault;
  }

  std::string Served;
  std::string Base;
  httplib::Server Server;
  std::thread Thread;
  int Port = 0;
  std::mutex FaultMutex;
  std::condition_variable Release;
  bool Released = false;
  std::map<std::string, TFault> Faults;
  std::vector<std::string> Requested;
};

// Published as archives and served over http, imported by a second program
// database; names with blanks travel percent-encoded.
TEST_F(WebRepositoryTest, WebRoundTrip) {
  PublishSiteA(Served, Base + "Repo.kqr");
  EXPECT_TRUE(fs::exists(Served + "/Repo.zip"));
  EXPECT_TRUE(fs::exists(Served + "/Repo.kqr"));
  EXPECT_TRUE(fs::exists(Served + "/Audit List_q.zip"));
  EXPECT_FALSE(fs::exists(Served + "/Audit List.kql"));
  EXPECT_TRUE(fs::exists(Served + "/Practices_h.zip"));
  EXPECT_FALSE(fs::exists(Served + "/Practices.kqh"));
  ImportIntoSiteB(Base + "Repo.kqr");
  std::lock_guard<std::mutex> lock(FaultMutex);
  EXPECT_NE(Requested.end(), std::find(Requested.begin(), Requested.end(), "/repo/Audit%20List_q.zip"));
}

// Each failure of a transfer is the repository's error, leaves no file and no
// temporary folder, and stores nothing.
TEST_F(WebRepositoryTest, TransferFaults) {
  PublishSiteA(Served, Base + "Repo.kqr");
  UseSite("b");
  const std::string audit = Published["Audit List"]->GUID;
  // An archive whose entry leads out of the folder it is unpacked into.
  {
    int error = 0;
    zip_t* archive = zip_open((Served + "/Audit List_q.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(nullptr, archive);
    static const char body[] = "<Query SQLName=\"x\"/>";
    zip_source_t* source = zip_source_buffer(archive, body, sizeof body - 1, 0);
    ASSERT_GE(zip_file_add(archive, "../x.kql", source, 0), 0);
    ASSERT_EQ(0, zip_close(archive));
  }
  const struct {
    const char* Name;
    TFault Fault;
  } cases[] = {
      {"not found", TFault::NotFound},
      {"cut short", TFault::CutShort},
      {"entry outside the folder", TFault::None},
      {"redirect to a file", TFault::RedirectToFile},
      {"slow body cancelled", TFault::Slow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetFault("Audit List_q.zip", c.Fault);
    TRepository repository;
    repository.URL = Base + "Repo.kqr";
    std::string message;
    int code = 0;
    ASSERT_TRUE(repository.ReadRepositoryFile(message, code)) << message;
    repository.OnProgress = [&](const std::string& text, int64_t position, int64_t) {
      if (c.Fault == TFault::Slow && StartsText("Retrieving", text) && position > 0) repository.Cancel();
    };
    EXPECT_EQ(reRetrieve, ImportCode(repository, audit, true));
    EXPECT_EQ("The query : Audit List\r\n. Error retrieving file from web", LastReposMessage);
    EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLFILES WHERE SQLNAME = 'Audit List'"));
    EXPECT_FALSE(fs::exists(Params->SQLScriptPath + "/Audit List.kql"));
    EXPECT_FALSE(fs::exists(Tmp.File("x.kql")));
    EXPECT_FALSE(fs::exists(Params->SQLScriptPath + "/x.kql"));
    EXPECT_TRUE(TempFolderEmpty());
  }

  // The index: missing, or redirected elsewhere than http.
  for (const auto& [name, url, fault] : std::vector<std::tuple<std::string, std::string, TFault>>{
           {"index missing", Base + "None.kqr", TFault::None},
           {"index redirected", Base + "Repo.kqr", TFault::RedirectToFile}}) {
    SCOPED_TRACE(name);
    SetFault("Repo.zip", fault);
    TRepository repository;
    repository.URL = url;
    std::string message;
    int code = 0;
    EXPECT_FALSE(repository.ReadRepositoryFile(message, code));
    EXPECT_EQ(reIndexNotRetrieved, code);
    EXPECT_NE(std::string::npos, message.find("failed")) << message;
    EXPECT_TRUE(TempFolderEmpty());
  }
}

// A web repository's support archives give the query folder only files of
// their kind; with files kept in the program database (ODBC) the support
// files are stored there too.
TEST_F(WebRepositoryTest, SupportArchives) {
  auto queries = StoreExtractQueries();
  Publish(Served, Base + "Repo.kqr", {queries[0].get()}, {});
  EXPECT_TRUE(fs::exists(Served + "/emis.zip"));
  ASSERT_TRUE(fs::exists(Served + "/kestrinextract.zip"));
  {
    int error = 0;
    zip_t* archive = zip_open((Served + "/kestrinextract.zip").c_str(), ZIP_TRUNCATE, &error);
    ASSERT_NE(nullptr, archive);
    static const char ksx[] = "served ksx";
    static const char sneaky[] = "<Query/>";
    ASSERT_GE(zip_file_add(archive, "Extract.ksx", zip_source_buffer(archive, ksx, sizeof ksx - 1, 0), 0), 0);
    ASSERT_GE(
        zip_file_add(archive, "Sneaky.kql", zip_source_buffer(archive, sneaky, sizeof sneaky - 1, 0), 0), 0);
    ASSERT_EQ(0, zip_close(archive));
  }

  UseSite("b");
  // The file store lives on ODBC program databases.
  const bool datastore = DM->ProgramDatabase().Interface == dbiADO;
  Params->StoreFilesInDB = datastore;
  TRepository repository;
  repository.URL = Base + "Repo.kqr";
  std::string message;
  int code = 0;
  ASSERT_TRUE(repository.ReadRepositoryFile(message, code)) << message;
  EXPECT_EQ(0, ImportCode(repository, queries[0]->GUID, true));
  EXPECT_EQ("served ksx", ReadFileBytes(Params->SQLScriptPath + "/Extract.ksx"));
  EXPECT_EQ("eqd file", ReadFileBytes(Params->SQLScriptPath + "/" + ExtractGUID + ".eqd"));
  EXPECT_FALSE(fs::exists(Params->SQLScriptPath + "/Sneaky.kql"));
  for (const std::string& name :
       {std::string("Extract One.kql"), std::string("Extract.ksx"), std::string(ExtractGUID) + ".eqd"})
    EXPECT_EQ(datastore ? 1 : 0, Count("SELECT COUNT(*) FROM KSINPUTFILES WHERE FILENAME = '" + name + "'"))
        << name;
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSINPUTFILES WHERE FILENAME = 'Sneaky.kql'"));
  EXPECT_TRUE(TempFolderEmpty());
}
