#pragma once
// The explorer: the second main window. Its "Queries" page is the tree of the
// query categories with their reports (run, design, copy, rename, delete,
// unlock, import, drops of query, pick-list and support files, moves between
// categories, reports dragged out as their query files); its "Database" page
// is the tree of every host database's relations, grouped by table category
// or listed by name and filtered by the categories the user selected, from
// which table windows and the data-dictionary editor open. The SQL assistant
// docks at its bottom.
//
// The trees are read by jobs of the session's work service and built on the
// window thread from what the job read; every change to the program database
// (deletes, locks, saves, imports) runs as a job too.

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/uShellWindow.h"
#include "ui/uWindowHost.h"

class QMenu;
class QTabWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TDBRelationList;
class THostDataBase;
class TSQLAssistantForm;
class TVexaDBRelation;
class TVexaQuery;
class TVexaQueryCat;
class TVexaQueryCatList;

// What an explorer needs of the rest of the program; each unset hook leaves
// its command doing nothing.
struct TExplorerHooks {
  // Runs the report (the run dialog) by its name.
  std::function<void(const std::string& sqlName)> RunReport;
  // Opens the designer on the report of that name; an empty name is a new report.
  std::function<void(const std::string& sqlName)> DesignReport;
  // Opens the table window of the host's relation.
  std::function<void(const std::string& hostName, const std::string& relationName)> OpenTable;
  // The report's save dialog (name and category); true on OK.
  std::function<bool(QWidget* parent, TVexaQuery& report, TVexaQueryCatList& categories)> SaveDialog;
  // The categories dialog; true when anything changed.
  std::function<bool(QWidget* parent)> EditCategories;
};

// Made with a context whose host is the main window, the explorer is the
// host's (IWindowHost::Explorer) while it exists.
class TExplorerForm : public QMainWindow, public IQueryExplorer {
public:
  TExplorerForm(TShellContext context, TExplorerHooks hooks = {});
  ~TExplorerForm() override;

  // Told the GUID text and name of the report selected in the Queries tree
  // (both empty when no report is), whenever the selection changes; the
  // automation server listens here while it runs.
  static inline std::function<void(const std::string& guid, const std::string& name)> SelectionListener;

  TShellWindow& Shell() { return FShell; }
  QMainWindow& Window() override { return *this; }
  QTabWidget* PagesExplorer = nullptr;
  QTreeWidget* TreeSQL = nullptr;
  QTreeWidget* TreeDB = nullptr;
  QToolBar* SQLToolBar = nullptr;
  QToolBar* DBToolBar = nullptr;

  // --- Queries page
  // Rebuilds the Queries tree (as a job; the tree is rebuilt when it ends).
  void BuildQueryTree() override;
  void ResetDatabaseTree();
  // The tree of the page shown is built when it is not.
  void EnsureQueryTree();
  void EnsureDatabaseTree();
  // Both trees are marked not built and the page shown is rebuilt.
  void Refresh() override;
  // Keeps the tree in step after the report was saved elsewhere (designer, run dialog).
  void AddQueryNode(std::unique_ptr<TVexaQuery> report);
  void MoveQueryNode(int sqlID, int newCategoryID);
  void RefreshQueryNode(int sqlID);
  // The report of the selected node (a detail line gives its report); null otherwise.
  TVexaQuery* SelectedQuery() const;
  // The tree's node of the report; null when it is not shown.
  QTreeWidgetItem* QueryNode(int sqlID) const;
  QTreeWidgetItem* CategoryNode(int categoryID) const;
  TVexaQueryCatList* QueryCategories() const override { return FCategories.get(); }
  // The same list, kept alive for a window that works on it while the
  // explorer reads its tree again.
  std::shared_ptr<TVexaQueryCatList> SharedQueryCategories() const override { return FCategories; }
  // Imports the files (a drop's or the import command's); categoryID -1 keeps
  // each report's own category. Rebuilds the tree when anything new was added.
  void ImportFiles(const std::vector<std::string>& files, int categoryID);
  // Moves the report to the category (a drag inside the tree).
  void DropQueryOnCategory(int sqlID, int categoryID);

  // --- Database page
  // 0 by category, 1 by table name.
  int SortMode() const { return FSortMode; }
  void SetSortMode(int mode);
  // The relation of the selected node as the job that read the tree found
  // it; null when none is selected. The window never looks into a host's
  // dictionary outside a command (while the session is idle): a job of any
  // window may be reading it anew on the worker.
  TVexaDBRelation* SelectedRelation() const;
  // The host of the selected node (or of its relation), by name; null otherwise.
  THostDataBase* SelectedHost() const;
  TSQLAssistantForm* Assistant() const { return FAssistant; }
  // The filter menu's entries, one per table category.
  QMenu* FilterMenu() const { return FFilterMenu; }

  // Applies the current user's rights: enables and hides the commands of
  // ExplorerRightRules, shows the Database page only to a user who may design
  // and takes dropped files only from a user who may import. Run when the
  // explorer is made and by the main window after each login.
  void ApplyUserRights() override;
  // Files dropped from outside are imported (the user may import).
  bool AcceptsDroppedFiles() const { return FAcceptsDroppedFiles; }

  // Something of the explorer's own runs or is waited on.
  bool Working() const { return FShell.JobsRunning() > 0; }

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  struct TDroppedFile;
  struct TDatabaseTreeCopy;
  // A relation of the Database tree, as the job that read the tree copied it.
  struct TRelationCopy {
    std::string TableName;
    std::string RelationName;
    // Handed to jobs and to the windows that open on it; never read here.
    TVexaDBRelation* Relation = nullptr;
  };
  void CreateCommands();
  // The rights every command follows before its own rule (in the command
  // table): false, with why (empty when plain to see), for a command the
  // user's rights refuse.
  bool CommandEnabled(const std::string& name, std::string& reason) const;
  void PageChanged();
  void QuerySelectionChanged();
  void DBSelectionChanged();
  // SelectedRelation for a command: one gone since the tree was built is
  // said and the tree read again.
  TVexaDBRelation* FoundSelectedRelation();
  void FillQueryTree(std::unique_ptr<TVexaQueryCatList> categories);
  void AddCategoryNodes(QTreeWidgetItem* parent, TVexaQueryCat& category);
  QTreeWidgetItem* AddQueryNodeUnder(QTreeWidgetItem* categoryNode, TVexaQuery& report);
  void SetQueryNodeState(QTreeWidgetItem* node, TVexaQuery& report);
  void SortChildren(QTreeWidgetItem* node);
  TVexaQueryCat* CategoryOf(const QTreeWidgetItem* node) const;
  // The report's category and every one above it may be opened by the user.
  bool MayOpenCategory(const TVexaQuery& report);
  void RefusedAccess();
  // The report, its category's access and (for changes) the design right checked.
  TVexaQuery* CheckedReport(bool needsDesign);
  void OpenSelected();
  void DesignSelected();
  void DeleteSelected();
  void CopySelected();
  void RenameSelected();
  void UnlockSelected();
  void ImportCommand();
  void EditDataDictionary();
  void ViewOverview();
  void FillDatabaseTree(const TDatabaseTreeCopy& copy);
  void BuildCategoryFilterMenu(const TDatabaseTreeCopy& copy);
  // The copy of the selected relation node's relation; null otherwise.
  const TRelationCopy* SelectedRelationCopy() const;
  // The tree's context menu, opened from the keyboard (the menu key, Shift+F10).
  void ShowTreeMenu(QTreeWidget& tree);
  void StartReportDrag();
  void ImportNext(std::shared_ptr<std::vector<TDroppedFile>> files, std::size_t index, int categoryID,
                  std::shared_ptr<bool> added);
  void ImportQueryFile(std::shared_ptr<std::vector<TDroppedFile>> files, std::size_t index, int categoryID,
                       std::shared_ptr<bool> added);
  int CategoryIDAt(const QPoint& treePoint) const;

  TShellContext FContext;
  TShellWindow FShell;
  TExplorerHooks FHooks;
  // The data module's tree hooks are this window's (set while it exists).
  bool FTreeHooksSet = false;
  void SetTreeHooks();
  void ClearTreeHooks();
  std::shared_ptr<TVexaQueryCatList> FCategories;
  std::map<int, QTreeWidgetItem*> FCategoryNodes;
  std::map<int, QTreeWidgetItem*> FQueryNodes;
  bool FQueryTreeBuilt = false;
  bool FDatabaseTreeBuilt = false;
  bool FFilterChanged = false;
  // The relations of the Database tree by upper-cased host and table name.
  std::map<std::pair<std::string, std::string>, TRelationCopy> FRelations;
  // The table categories the user picked in the filter menu and their
  // choice, applied by the next reading of the tree.
  std::map<int64_t, bool> FPickedCategories;
  int FSortMode = 0;
  QMenu* FFilterMenu = nullptr;
  TSQLAssistantForm* FAssistant = nullptr;
  QPoint FPressPoint;
  int FDraggedSQLID = 0;
  std::string FLastGUID;
  bool FSelectionTold = false;
  bool FAcceptsDroppedFiles = false;
};

// The explorer made last, while it exists, else null: the process's, whose
// selection the automation server answers. Windows reach their session's
// explorer through their context's host (IWindowHost::Explorer).
extern TExplorerForm* ExplorerForm;
