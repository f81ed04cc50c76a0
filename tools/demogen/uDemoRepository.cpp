#include "tools/demogen/uDemoRepository.h"

#include "engine/uQueryCats.h"
#include "engine/uRepository.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLUsers.h"

namespace {

// The report published as its designer publishes it: the flag in its
// catalogue row and in its query file (the demo's files live in the query
// folder), its edit date and version kept. Only a published report is opened
// for running; the others are only designed.
void PublishReport(TVexaQuery& query) {
  if (!query.Load(true)) throw Exception("The report \"" + query.GetSQLName() + "\" could not be read");
  query.QueryPublished = true;
  if (!query.SaveToDB() || !query.SaveToFile(query.GetFilePath()))
    throw Exception("The report \"" + query.GetSQLName() + "\" could not be published");
}

} // namespace

std::string DemoRepositoryIndex(const TDemoLayout& layout) {
  return layout.Root + "/Repository/" + DemoRepositoryName + ".kqr";
}

TDemoRepositoryContents PublishDemoRepository(const TDemoLayout& layout) {
  TVexaQueryCatList categories;
  categories.LoadFromDB(false);
  int categoryID = categories.IDByName(DemoReportsCategory);
  if (categoryID <= 0) {
    TVexaQueryCat& category = categories.AddNew();
    category.SetNameAndImage(DemoReportsCategory, 0);
    if (!category.SaveToDB())
      throw Exception(std::string("The category ") + DemoReportsCategory + " could not be made");
    categoryID = category.CategoryID;
    // The demo's users may run the demo's reports, also where the category
    // is checked (automation clients).
    TSQLUserList& users = GetUserList(RequiredQuorinParams());
    for (int i = 0; i < users.GetCount(); ++i) {
      const TSQLUser& user = users.GetItem(i);
      if (user.UserID > 0 && !TPermissions().SetFlag(categoryID, user.UserID, 1))
        throw Exception("The category " + std::string(DemoReportsCategory) + " could not be opened to " +
                        user.GetFullName());
    }
  }

  TRepository repository;
  repository.Name = DemoRepositoryName;
  repository.LocalPath = layout.Root + "/Repository";
  repository.URL = repository.GetRepositoryFileName();
  repository.QueryPath = ".\\";
  repository.SQLHelpPath = ".\\";
  TDemoRepositoryContents contents;

  TVexaQueryList queries;
  queries.LoadFromDB();
  for (TVexaQuery& query : queries) {
    if (query.IsTemplate) continue;
    if (!query.QueryPublished) PublishReport(query);
    if (query.CategoryID <= 0) {
      query.CategoryID = categoryID;
      if (!query.SaveToDB()) throw Exception("The report \"" + query.GetSQLName() + "\" could not be filed");
    }
    query.SetCategoryName(categories.NameByID(query.CategoryID));
    repository.GetQueries().AddCopyIfNew(query);
    contents.Reports.push_back(query.GetSQLName());
  }
  TSQLHelpList helps;
  helps.LoadFromDB();
  for (TSQLHelp& help : helps) {
    repository.GetSQLHelps().AddCopyIfNew(help);
    contents.Helps.push_back(help.GetHelpName());
  }

  repository.ClearDirectory();
  repository.CopyQueries();
  repository.CopyHelp();
  repository.WriteRepositoryFile();

  TIniFile params(layout.ParamDir + "/params.ini");
  params.WriteInteger("Repositories", "Count", 1);
  params.WriteString("Repository1", "Name", DemoRepositoryName);
  params.WriteString("Repository1", "URL", repository.URL);
  params.WriteString("Repository1", "Hint", "The demo's saved reports and SQL helps");
  return contents;
}
