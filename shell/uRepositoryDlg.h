#pragma once
// The import dialog of a repository ("Repository"): the repository's tree
// with its version states, filtered by three toggle buttons whose state and
// the window's place are kept in the user's INI (section "RepositoryDlg"),
// importing the selected item, all queries or all SQL helps.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "ui/uShellWindow.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolBar;
class QToolButton;
class TRepository;
class TRepositoryFrame;
class TRepositoryProgress;

class TRepositoryDlg : public QDialog {
public:
  // The dialog on a repository whose index has been read (not owned).
  TRepositoryDlg(TShellContext context, TRepository& repository, QWidget* parent = nullptr);
  ~TRepositoryDlg() override;

  TShellWindow& Shell() { return FShell; }
  TRepository& Repository() { return FRepository; }

  // Shows the states the toggle buttons select, with their legend panels.
  void ApplyFilter();
  // The toolbar's commands; each returns at once, done runs when it ended.
  void ImportSelected(std::function<void()> done = nullptr);
  void ImportQueries(std::function<void()> done = nullptr);
  void ImportHelp(std::function<void()> done = nullptr);

  TRepositoryFrame* RepositoryFrame1;
  TRepositoryProgress* ProgressFrame1;
  QCheckBox* ChkAutoCreateCats;
  QToolButton* btnOld;
  QToolButton* btnNew;
  QToolButton* btnUpdated;
  QPushButton* DoneButton;
  QPushButton* CancelButton;
  QLabel* PanelNew;
  QLabel* PanelUpdate;
  QLabel* PanelSameOrOlder;

  // Refused, with the reason in a box, while an import is under way.
  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  // The constructor's parts: the import commands' bar, the filter bar, the
  // legend and buttons row, and the window's command, close and state rules.
  QToolBar* CreateCommandBar();
  QToolBar* CreateFilterBar();
  QHBoxLayout* CreateStatusRow();
  void SetWindowRules();
  void FilterClick();
  void BulkImport(bool helps, std::function<void()> done);

  TShellContext FContext;
  TShellWindow FShell;
  TRepository& FRepository;
};

// Reads the repository's index as database work (with the progress window)
// and opens the import dialog on it (window-modal, freed when closed);
// returns at once. A failure to read is shown ("Unable to read repository"
// and the reason) and nothing opens. opened, when given, is told the dialog
// (null on failure); failed, when given, the text that was shown.
void ExecuteRepositoryDlg(TShellContext context, std::shared_ptr<TRepository> repository,
                          QWidget* parent = nullptr, std::function<void(TRepositoryDlg*)> opened = nullptr,
                          std::function<void(const std::string& message)> failed = nullptr);

// Reads the repository as ExecuteRepositoryDlg does, then, with the dialog
// shown but not modal, imports all its queries and then all its SQL helps
// and closes it; returns at once. done is told true when the repository could
// be read; false with the text shown when it could not (as
// ExecuteRepositoryDlg shows it).
void ExecuteRepositoryDlgImportAll(TShellContext context, std::shared_ptr<TRepository> repository,
                                   QWidget* parent = nullptr,
                                   std::function<void(bool read, const std::string& message)> done = nullptr);
