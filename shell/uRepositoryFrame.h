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
// A name as the tree and the progress show it: one longer than
// RepositoryShownNameBytes is cut there (at a character's start) and ends
// with "...", so a name of any length costs what a line of the tree does.
constexpr std::size_t RepositoryShownNameBytes = 200;
std::string RepositoryShownName(const std::string& name);

// The progress of a bulk import: a text, a bar and a Stop button.
class TRepositoryProgress : public QWidget {
public:
  explicit TRepositoryProgress(QWidget* parent = nullptr);
  void Start(int count);
  void Step(const std::string& text);
  void Advance(int steps = 1);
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
  // The last bulk import ended before its last item: Stop was pressed, or
  // its work was stopped (a Stop of the session's work, Exit, a signal).
  bool Stopped() const { return FStopped; }
  // Takes the selected query or help out of the repository's lists.
  void RemoveSelected();

  // The selected node's item: its GUID and whether it is a help; empty when
  // no item (or a detail line of one) is selected.
  std::string SelectedGUID(bool& isHelp) const;
  // The node of the item with that GUID; null when it is not shown.
  QTreeWidgetItem* FindItemNode(const std::string& guid) const;
  // The tree as indented text lines (two blanks per level), each item node
  // followed by its state in brackets, and by its detail lines whether or
  // not they were made yet (they are made when the node first opens); for
  // tests and logs.
  std::vector<std::string> TreeLines() const;

  // Kinds of node (held in each node's data).
  enum TNodeKind { nkRoot, nkCategory, nkQuery, nkHelp, nkDetail };

private:
  void SelectionChanged();
  void ImportQueryNode(const std::string& guid, bool ignoreDBType, bool ignoreVersion,
                       std::function<void()> then);
  void ImportHelpNode(const std::string& guid, std::function<void()> then);
  // An item of a bulk import: its GUID (empty for an item without one), the
  // name it shows, and the steps of the progress it stands for (its node
  // and the nodes of no item of the kind after it). Leading: the steps of
  // the nodes before the first item; Total: every node's.
  struct TBulkItem {
    std::string GUID;
    std::string Name;
    int Steps = 1;
  };
  struct TBulkList {
    std::vector<TBulkItem> Items;
    int Leading = 0;
    int Total = 0;
  };
  using TBulkItems = std::shared_ptr<TBulkList>;
  TBulkItems StartBulkImport(int kind, bool autoCreateCategory, const std::function<void()>& done);
  void ImportNext(TBulkItems items, std::size_t index, bool helps, std::function<void()> done);
  // A job of an import ended stopped, or was never started (the program
  // quits): the bulk import goes no further.
  void WorkStopped();
  void FinishBulk(bool helps, std::function<void()> done);
  void ReloadCentralHelps(std::function<void()> then);
  // Reads the categories the import files into again; then is told whether
  // they were read (a failure is told to the user).
  void ReloadCategories(std::function<void(bool reloaded)> then);

  TShellContext FContext;
  QAction* FSelectAction = nullptr;
  bool FImporting = false;
  bool FStopped = false;
  bool FWorkStopped = false;
  // The pictures of the tree, made once and shared by every node.
  QIcon FFolderIcon;
  QIcon FStateIcons[3];
  const QIcon& StateIcon(TVersionState state) const;
};
