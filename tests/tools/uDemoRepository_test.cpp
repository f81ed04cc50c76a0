// The demo's folder repository: the reports and SQL helps registered in a
// demo setup, published by the demo generator's publish step, then imported
// with no window into a second program database.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <set>

#include "engine/uQueryCats.h"
#include "engine/uRepository.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksIniFiles.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLDM.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/tools/DemoRunSupport.h"
#include "tools/demogen/uDemoRepository.h"

namespace fs = std::filesystem;

namespace {

// Name to GUID of every stored query of the program database.
std::map<std::string, std::string> StoredReports() {
  TVexaQueryList list;
  list.LoadFromDB();
  std::map<std::string, std::string> reports;
  for (const TVexaQuery& query : list)
    reports[query.GetSQLName()] = query.GUID;
  return reports;
}

// The names of the stored queries whose catalogue row is published, and of
// those whose query file in the query folder is.
struct TPublishedReports {
  std::set<std::string> Rows;
  std::set<std::string> Files;
};

TPublishedReports PublishedReports() {
  TVexaQueryList list;
  list.LoadFromDB();
  TPublishedReports published;
  for (const TVexaQuery& query : list) {
    if (query.QueryPublished) published.Rows.insert(query.GetSQLName());
    TVexaQuery file;
    if (file.LoadFromFile(query.GetFilePath()) && file.QueryPublished)
      published.Files.insert(query.GetSQLName());
  }
  return published;
}

} // namespace

TEST(DemoRepository, PublishedReportsImportIntoASecondProgramDatabase) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  setup.UseFolders();
  TToolSession session;
  session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);

  // Registered, no report is published yet; publishing the repository
  // publishes every report, in its catalogue row and its query file, so that
  // the setup's users may open and run them; their edit dates stay.
  EXPECT_TRUE(PublishedReports().Rows.empty());
  EXPECT_TRUE(PublishedReports().Files.empty());
  std::map<std::string, double> edited;
  {
    TVexaQueryList list;
    list.LoadFromDB();
    for (const TVexaQuery& query : list)
      edited[query.GetSQLName()] = query.EditDate.Val;
  }
  const TDemoRepositoryContents contents = PublishDemoRepository(setup.Layout);
  const std::set<std::string> reports(setup.Reports.begin(), setup.Reports.end());
  EXPECT_EQ(reports, PublishedReports().Rows);
  EXPECT_EQ(reports, PublishedReports().Files);
  {
    TVexaQueryList list;
    list.LoadFromDB();
    for (const TVexaQuery& query : list)
      // As the query file keeps it: to the second.
      EXPECT_NEAR(edited[query.GetSQLName()], query.EditDate.Val, 1.0 / 86400) << query.GetSQLName();
  }
  // The category the reports were filed under is opened to nobody: only an
  // administrator gives access.
  {
    TVexaQueryCatList filed;
    filed.LoadFromDB(false);
    EXPECT_EQ(filed.IDByName(DemoReportsCategory), contents.CategoryID);
    TPermissions permissions;
    std::string error;
    ASSERT_TRUE(permissions.LoadForUser(1, error)) << error;
    EXPECT_EQ(-1, permissions.GetFlag(contents.CategoryID));
  }
  EXPECT_EQ(std::set<std::string>(setup.Reports.begin(), setup.Reports.end()),
            std::set<std::string>(contents.Reports.begin(), contents.Reports.end()));
  EXPECT_EQ(std::vector<std::string>{"Chronic conditions"}, contents.Helps);
  const std::string index = DemoRepositoryIndex(setup.Layout);
  ASSERT_TRUE(fs::exists(index));
  for (const std::string& name : contents.Reports)
    EXPECT_TRUE(fs::exists(setup.Layout.Root + "/Repository/" + name + ".kql")) << name;
  TIniFile paramFile(setup.Layout.ParamDir + "/params.ini");
  EXPECT_EQ(1, paramFile.ReadInteger("Repositories", "Count", 0));
  EXPECT_EQ(DemoRepositoryName, paramFile.ReadString("Repository1", "Name", ""));
  EXPECT_EQ(index, paramFile.ReadString("Repository1", "URL", ""));
  const std::map<std::string, std::string> published = StoredReports();
  TSQLHelpList helps;
  helps.LoadFromDB();
  ASSERT_EQ(1, helps.GetCount());
  const std::string helpGUID = helps.GetItem(0)->GUID;

  // A second program database, with query and help folders of its own.
  TTempDir second;
  CopyProgramDBTemplate(second.File("Second.fdb"));
  THostDataBase& database = RequiredDataModuleSQL().ProgramDatabase();
  database.Disconnect();
  database.Database = FirebirdTestDatabase(second.File("Second.fdb"));
  ASSERT_TRUE(database.Connect(FirebirdTestUser(), FirebirdTestPassword()));
  TQuorinParams& params = RequiredQuorinParams();
  params.SQLScriptPath = second.File("Queries");
  params.SQLHelpPath = second.File("Help");
  fs::create_directories(params.SQLScriptPath);
  fs::create_directories(params.SQLHelpPath);
  EXPECT_TRUE(StoredReports().empty());

  std::string message;
  EXPECT_TRUE(ImportRepository(index, message));
  EXPECT_EQ("", message);
  EXPECT_EQ(published, StoredReports());
  // Imported, they are published there too.
  EXPECT_EQ(reports, PublishedReports().Rows);
  for (const auto& [name, guid] : published)
    EXPECT_TRUE(fs::exists(params.SQLScriptPath + "/" + name + ".kql")) << name;
  helps.LoadFromDB();
  ASSERT_EQ(1, helps.GetCount());
  EXPECT_EQ("Chronic conditions", helps.GetItem(0)->GetHelpName());
  EXPECT_EQ(helpGUID, helps.GetItem(0)->GUID);
  EXPECT_TRUE(fs::exists(params.SQLHelpPath + "/Chronic conditions.kqh"));
  TVexaQueryCatList categories;
  categories.LoadFromDB(false);
  EXPECT_GT(categories.IDByName(DemoReportsCategory), 0);

  // Read again, every report is the same as here.
  TRepository repository;
  repository.URL = index;
  int code = 0;
  ASSERT_TRUE(repository.ReadRepositoryFile(message, code)) << message;
  EXPECT_EQ(static_cast<int>(published.size()), repository.GetQueries().GetCount());
  for (const TRepositoryEntry& entry : repository.GetQueries())
    EXPECT_EQ(vsSame, entry.State) << entry.Name;
  ASSERT_EQ(1, repository.GetSQLHelps().GetCount());
  EXPECT_EQ(vsSame, repository.GetSQLHelps().GetItem(0)->State);

  // A missing index is said so, and nothing changes.
  EXPECT_FALSE(ImportRepository(second.File("none.kqr"), message));
  EXPECT_TRUE(StartsText("Unable to read repository \r\nUnable to open repository file", message)) << message;
}

// Published by quorin-demogen on a practice's data name, the practice's own
// reports are filed under a category named after it, not the demo's, in a
// repository of that name; the output says which.
TEST(DemoRepository, APracticesReportsArePublishedUnderItsOwnName) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  setup.UseFolders();
  // A practice's data name on the same host.
  fs::copy_file(setup.Layout.HostIniFile(DemoSQLiteDataName), setup.Layout.HostIniFile("Riverside"));
  TTempDir scratch;
  const std::string out = scratch.File("out"), err = scratch.File("err");
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 QUORIN_PASSWORD=" + ShellQuote(TDemoRunSetup::Password) + " " +
      ShellQuote(QUORIN_DEMOGEN_EXE) + " --user " + TDemoRunSetup::Login + " --data-name Riverside publish " +
      ShellQuote(setup.Layout.Root) + " < /dev/null > " + ShellQuote(out) + " 2> " + ShellQuote(err);
  const int status = std::system(command.c_str());
  ASSERT_EQ(0, WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ReadFileBytes(err);
  const std::string output = ReadFileBytes(out);
  EXPECT_EQ(std::string::npos, output.find("Demo reports")) << output;
  // Nobody is given access; the one user, an administrator, needs none.
  EXPECT_EQ(std::string::npos, output.find("Gave ")) << output;
  EXPECT_EQ(std::string::npos, output.find("may not run")) << output;
  for (const std::string& report : setup.Reports)
    EXPECT_NE(std::string::npos, output.find("Filed the report \"" + report +
                                             "\" under the query category \"Riverside reports\"\n"))
        << report << " in " << output;
  const std::string index = setup.Layout.Root + "/Repository/Riverside reports.kqr";
  EXPECT_NE(std::string::npos, output.find("Repository written: " + index + "\n")) << output;
  EXPECT_TRUE(fs::exists(index));
  EXPECT_FALSE(fs::exists(DemoRepositoryIndex(setup.Layout)));
  TIniFile paramFile(setup.Layout.ParamDir + "/params.ini");
  EXPECT_EQ("Riverside reports", paramFile.ReadString("Repository1", "Name", ""));
  EXPECT_EQ("The saved reports and SQL helps of the data name Riverside",
            paramFile.ReadString("Repository1", "Hint", ""));
}
