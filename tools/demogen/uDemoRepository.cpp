/*
 * Publishes the reports and SQL helps of a logged-in setup as a folder repository and lists it in
 * the parameter file. The category is settled first, because reports without one are filed under
 * it. Reports and helps are then collected in one repository object, which writes them out. The
 * parameter file comes last, so a step that raises earlier leaves its entry alone.
 */
#include "tools/demogen/uDemoRepository.h"

#include "engine/uQueryCats.h"
#include "engine/uRepository.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"

namespace {

// The report published as its designer publishes it: the flag in its
// catalogue row and in its query file (the demo's files live in the query
// folder), its edit date and version kept. Only a published report is opened
// for running; the others are only designed.
void PublishReport(TVexaQuery& query) {
  // Read before the flag is set, since the save below writes the query's file from this object. If
  // the row is refused, the file is not written.
  if (!query.Load(true)) throw Exception("The report \"" + query.GetSQLName() + "\" could not be read");
  query.QueryPublished = true;
  if (!query.SaveToDB() || !query.SaveToFile(query.GetFilePath()))
    throw Exception("The report \"" + query.GetSQLName() + "\" could not be published");
}

} // namespace

TDemoRepositoryNames DemoRepositoryNames(const std::string& dataName) {
  // Any other data name, say "Elm", gives "Elm reports" as both repository and category.
  if (dataName == DemoSQLiteDataName || dataName == DemoFirebirdDataName)
    return {DemoRepositoryName, DemoReportsCategory, "The demo's saved reports and SQL helps"};
  return {dataName + " reports", dataName + " reports",
          "The saved reports and SQL helps of the data name " + dataName};
}

// The folder here must stay the same as the LocalPath set in PublishDemoRepository. A root of
// /srv/demo with the demo's data name gives "/srv/demo/Repository/Demo reports.kqr".
std::string DemoRepositoryIndex(const TDemoLayout& layout, const std::string& dataName) {
  return layout.Root + "/Repository/" + DemoRepositoryNames(dataName).Name + ".kqr";
}

TDemoRepositoryContents PublishDemoRepository(const TDemoLayout& layout, const std::string& dataName) {
  const TDemoRepositoryNames names = DemoRepositoryNames(dataName);
  TDemoRepositoryContents contents;
  contents.Category = names.Category;
  TVexaQueryCatList categories;
  categories.LoadFromDB(false);
  int categoryID = categories.IDByName(names.Category);
  // Made only when the name has no id yet, so publishing again reuses the category.
  if (categoryID <= 0) {
    TVexaQueryCat& category = categories.AddNew();
    category.SetNameAndImage(names.Category, 0);
    if (!category.SaveToDB()) throw Exception("The category " + names.Category + " could not be made");
    categoryID = category.CategoryID;
  }
  contents.CategoryID = categoryID;

  TRepository repository;
  repository.Name = names.Name;
  repository.LocalPath = layout.Root + "/Repository";
  repository.URL = repository.GetRepositoryFileName();
  repository.QueryPath = ".\\";
  repository.SQLHelpPath = ".\\";

  TVexaQueryList queries;
  queries.LoadFromDB();
  // The order matters: a report is published, filed and given its category's name before it is
  // copied into the repository, so the copy carries the final values. Templates are left out
  // entirely.
  for (TVexaQuery& query : queries) {
    if (query.IsTemplate) continue;
    if (!query.QueryPublished) PublishReport(query);
    if (query.CategoryID <= 0) {
      query.CategoryID = categoryID;
      if (!query.SaveToDB()) throw Exception("The report \"" + query.GetSQLName() + "\" could not be filed");
      contents.Filed.push_back(query.GetSQLName());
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

  // Cleared first, so that files of an earlier publication do not mix with the new ones. The notes
  // are fetched after the last write to cover all four steps.
  repository.ClearDirectory();
  repository.CopyQueries();
  repository.CopyHelp();
  repository.WriteRepositoryFile();
  contents.Notes = repository.Notes();

  TIniFile params(layout.ParamDir + "/params.ini");
  // The count and the section are fixed, so publishing again overwrites the one entry instead of
  // adding a second.
  params.WriteInteger("Repositories", "Count", 1);
  params.WriteString("Repository1", "Name", names.Name);
  params.WriteString("Repository1", "URL", repository.URL);
  params.WriteString("Repository1", "Hint", names.Hint);
  return contents;
}
