#pragma once
// The edit dialog of a repository ("Edit Repository"): an author picks local
// published queries and SQL helps and publishes them as a repository folder
// (its index ".kqr" beside the query and help files). The program version
// that publishing stamps into the index can be overridden while the dialog
// lives; it is set back when the dialog goes.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "ui/uShellWindow.h"

class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QVBoxLayout;
class TRepository;
class TRepositoryFrame;
class TVexaQueryCatList;

class TEditRepositoryDlg : public QDialog {
public:
  // path: the index file of the repository to edit; empty for a new one.
  TEditRepositoryDlg(TShellContext context, const std::string& path, QWidget* parent = nullptr);
  ~TEditRepositoryDlg() override;

  TShellWindow& Shell() { return FShell; }
  TRepository& Repository() { return *FRepository; }
  // The repository and the local lists have been read (told once, after
  // the dialog was first shown).
  std::function<void()> OnLoaded;
  bool Loaded() const { return FLoaded; }

  // BtnAdd: the selected queries (Queries page) or helps (SQL Help page)
  // join the repository.
  void AddSelected();
  // Remove: the frame's selected item leaves the repository.
  void RemoveSelected();
  // "Save ": checks the fields, then publishes as database work; done is
  // told whether the repository was written (the dialog then closes). An
  // index at the path that this dialog did not read as it stands is replaced
  // only once the user said so.
  void Save(std::function<void(bool saved)> done = nullptr);
  // Asks for the index file's path (the save dialog); replaced by tests.
  std::function<std::string()> AskIndexPath;

  QLineEdit* BtnEditPath;
  QPushButton* BtnBrowsePath;
  QLineEdit* EditQueryPath;
  QLineEdit* EditHelpPath;
  QTabWidget* PageControl1;
  QTreeWidget* TreeSQL;
  QTreeWidget* TreeSQLHelp;
  QPushButton* BtnAdd;
  QPushButton* BtnRemove;
  TRepositoryFrame* RepositoryFrame1;
  QPushButton* BtnSave;
  QPushButton* BtnCancel;
  QPushButton* BtnHelp;
  QLineEdit* edtVersion;

  // The query categories the dialog lists: the explorer's, when there is one.
  const TVexaQueryCatList* Categories() const { return FCategories.get(); }

protected:
  void showEvent(QShowEvent* event) override;

private:
  // The constructor's parts: the path fields, the trees with the repository
  // between them, the version and buttons row, and the commands' wiring.
  void CreatePathFields(QVBoxLayout* layout);
  void CreateTreesAndRepository(QVBoxLayout* layout);
  void CreateBottomRow(QVBoxLayout* layout);
  void ConnectCommands();
  void LoadAll();
  // The session's progress window, shown over this dialog (a window of its
  // own, which the dialog, modal to the program, would otherwise cover and
  // block), and hidden again.
  void ShowProgressOver(const std::string& caption, const std::string& text, int animation, int parts);
  void HideProgress();
  // Tells the failed (or stopped) read of the index, then closes: a
  // repository the dialog did not read is never saved over from it.
  void CloseUnread(const std::string& message, bool stopped);
  // The index at the save's path is one this dialog read and that is
  // unchanged since; else the user is asked (No keeps it) whether to replace
  // it. False when the save is not to go on.
  bool MayReplaceIndex();
  // The local queries of the categories (step "Loading local queries"),
  // then the SQL helps; ownList: the list is the dialog's own, still to be read.
  void LoadLocalQueries(bool ownList);
  // Loads the local queries once the explorer has read its list (asked
  // again up to tries times); the dialog's own list when it has none.
  void AwaitExplorerCategories(int tries);
  void LoadLocalHelps();
  void BuildTreeSQL();
  void BuildTreeSQLHelp();
  void BrowsePath();

  TShellContext FContext;
  TShellWindow FShell;
  std::string FPath;
  std::shared_ptr<TRepository> FRepository;
  std::shared_ptr<TVexaQueryCatList> FCategories;
  bool FLoaded = false;
  bool FLoadStarted = false;
  bool FWorking = false;
};

// The folder the open dialog of an index starts in: that of the first
// configured repository that is a folder, else the one that holds the query
// folder.
std::string RepositoryFolder(const TShellContext& context);
// Asks for an existing index file ("*.kqr") and opens the edit dialog on it;
// nothing opens when none is chosen. The dialog is window-modal and freed
// when closed; opened is told it.
void ExecuteEditRepositoryDlg(TShellContext context, QWidget* parent = nullptr,
                              std::function<void(TEditRepositoryDlg*)> opened = nullptr);
// The edit dialog on a new repository (no path).
void ExecuteEditRepositoryDlgNew(TShellContext context, QWidget* parent = nullptr,
                                 std::function<void(TEditRepositoryDlg*)> opened = nullptr);
