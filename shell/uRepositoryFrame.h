#pragma once
// The tree of a repository's queries and SQL helps with their version state
// against the local store, and the imports from it. The host dialog gives
// the frame its repository, the action enabled while an item is selected
// and, optionally, a progress frame for the bulk imports.
//
// Imports are database work: each item is a job of the session's work
// service; the questions an import raises (another database type, a newer
// program version) are asked on the window's thread between the jobs, and a
// Yes repeats the item's import with the check waived.

#include <QIcon>
#include <QWidget>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/uQueryEnums.h"
#include "ui/uShellWindow.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;
class TRepository;

// The picture of a version state in the tree and the legend: new, updated,
// no update required (older or the same).
QIcon RepositoryStateIcon(TVersionState state);

// The progress of a bulk import: a text, a bar and a Stop button.
class TRepositoryProgress : public QWidget {
public:
  explicit TRepositoryProgress(QWidget* parent = nullptr);
  void Start(int count);
  void Step(const std::string& text);
  void Advance();
  std::function<void()> OnStop;
  QLabel* StatusText;
  QProgressBar* Bar;
  QPushButton* StopButton;
};

class TRepositoryFrame : public QWidget {
public:
  TRepositoryFrame(TShellContext context, QWidget* parent = nullptr);
  ~TRepositoryFrame() override;

  TRepository* Repository = nullptr;
  std::set<TVersionState> ShownStates{vsAbsent, vsOlder, vsSame, vsNewer};
  bool AutoCreateCategory = false;
  bool Stop = false;
  bool BulkImport = false;
  bool YesToAll = false;
  bool NoToAll = false;
  TRepositoryProgress* Progress = nullptr;

  QSplitter* Splitter;
  QTreeWidget* TreeRepository;
  QTextBrowser* Viewer;

  void SetRepository(TRepository* repository);
  void SetSelectAction(QAction* action);
  void SetShownStates(const std::set<TVersionState>& states);
  void BuildTree();

  // The imports return at once; done runs on this thread once the last of
  // their jobs (and questions) has ended.
  void ImportSelected(bool autoCreateCategory, std::function<void()> done = nullptr);
  void ImportAllQueries(bool autoCreateCategory, std::function<void()> done = nullptr);
  void ImportAllHelps(bool autoCreateCategory, std::function<void()> done = nullptr);
  // An import (its jobs or its questions) is under way.
  bool Importing() const { return FImporting; }
  // Takes the selected query or help out of the repository's lists.
  void RemoveSelected();

  // The selected node's item: its GUID and whether it is a help; empty when
  // no item (or a detail line of one) is selected.
  std::string SelectedGUID(bool& isHelp) const;
  // The node of the item with that GUID; null when it is not shown.
  QTreeWidgetItem* FindItemNode(const std::string& guid) const;
  // The tree as indented text lines (two blanks per level), each item node
  // followed by its state in brackets; for tests and logs.
  std::vector<std::string> TreeLines() const;

  // Kinds of node (held in each node's data).
  enum TNodeKind { nkRoot, nkCategory, nkQuery, nkHelp, nkDetail };

private:
  void SelectionChanged();
  void ImportQueryNode(const std::string& guid, bool ignoreDBType, bool ignoreVersion,
                       std::function<void()> then);
  void ImportHelpNode(const std::string& guid, std::function<void()> then);
  std::shared_ptr<std::vector<std::string>> StartBulkImport(int kind, bool autoCreateCategory,
                                                            const std::function<void()>& done);
  void ImportNext(std::shared_ptr<std::vector<std::string>> guids, std::size_t index, bool helps,
                  std::function<void()> done);
  void FinishBulk(bool helps, std::function<void()> done);
  void ReloadCentralHelps(std::function<void()> then);
  // Reads the categories the import files into again; then is told whether
  // they were read (a failure is told to the user).
  void ReloadCategories(std::function<void(bool reloaded)> then);

  TShellContext FContext;
  QAction* FSelectAction = nullptr;
  bool FImporting = false;
};
