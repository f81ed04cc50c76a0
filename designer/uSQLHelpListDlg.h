#pragma once
// The SQL help list dialogs: the tree of registered helps by category (to
// create, open, copy, delete and import helps, or to choose a help or items
// of one), the helps published for one variable, and the choice of items of
// one help.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "engine/uQueryEnums.h"
#include "ui/uShellWindow.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSortFilterProxyModel;
class QStringListModel;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TSQLHelp;
class TSQLHelpItemRefList;
class TSQLHelpList;

// Pictures of the help trees: the root, a help by its value type, a category.
QIcon SQLHelpTreeImage(int index);

class TSQLHelpListDlg : public QDialog {
public:
  // typeFilter ptNone lists every help; select hides the tool bar and the
  // OK button reads "Select".
  TSQLHelpListDlg(const TShellContext& context, TSQLHelpList& list, TParamType typeFilter, bool select,
                  QWidget* parent = nullptr);
  ~TSQLHelpListDlg() override;

  TShellWindow& Shell() { return FShell; }
  // Loads the list again from the program database (as a job) and builds the
  // tree when it ends; the tree is built at once when noReload.
  void LoadList();
  void BuildTree();
  // The help of the selected node; none for the root or a category.
  TSQLHelp* SelectedHelp() const;
  QTreeWidgetItem* CategoryNode(const std::string& category) const;
  QTreeWidgetItem* HelpNode(const TSQLHelp* help) const;
  bool Loading() const { return FLoading; }

  void New();
  // Opens the selected help item (chooses it, when the list is a chooser).
  void OpenSelected();
  void Copy();
  void Delete();
  void Import(const std::string& path);

  QToolBar* ToolBar;
  QTreeWidget* TreeSQLHelp;
  QLabel* StatusLabel;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;
  QPushButton* BtnHelp;

private:
  void EditCopyOf(TSQLHelp& source);
  // Runs then once the end of the job now ending has been told (a modal
  // dialog opened from a job's end would keep the session busy while it is
  // open); the dialog's commands wait until then.
  void AfterWork(std::function<void()> then);
  QTreeWidgetItem* AddHelpNode(TSQLHelp& help);
  void RemoveHelpNode(TSQLHelp* help);
  // Frees a help of the list that was never saved.
  void Discard(TSQLHelp* help);
  bool EditHelp(TSQLHelp& help, bool isNew);

  TShellWindow FShell;
  TSQLHelpList& FList;
  TParamType FTypeFilter;
  bool FSelect;
  bool FLoading = false;
  QTreeWidgetItem* FRoot = nullptr;
};

class TParamHelpListDlg : public QDialog {
public:
  TParamHelpListDlg(const TShellContext& context, const std::string& paramName, TSQLHelpList& helpList,
                    TParamType typeFilter, QWidget* parent = nullptr);
  ~TParamHelpListDlg() override;

  TShellWindow& Shell() { return FShell; }
  TSQLHelpList& Working() { return *FWorking; }
  // The help of a node of the tree of the helps that may be published; none
  // for a category or the root.
  TSQLHelp* AvailableHelp(const QTreeWidgetItem* node) const;
  void BuildTrees();
  // Publishes the chosen helps; those not read yet are read first, as a job.
  void AddSelected();
  void RemoveSelected();

  QTreeWidget* TreeAllSQLHelp;
  QTreeWidget* TreePublishedHelp;
  QLabel* StatusLabel;
  QPushButton* BtnAdd;
  QPushButton* BtnRemove;
  QPushButton* BtnSave;
  QPushButton* BtnCancel;
  QPushButton* BtnHelp;

private:
  void UpdateButtons();

  TShellWindow FShell;
  std::unique_ptr<TSQLHelpList> FWorking;
  std::unique_ptr<TSQLHelpList> FAvailable;
  TParamType FTypeFilter;
};

class TSelSQLHelpItemDlg : public QDialog {
public:
  TSelSQLHelpItemDlg(const TShellContext& context, TSQLHelp& help, bool multiple, QWidget* parent = nullptr);
  ~TSelSQLHelpItemDlg() override;

  TShellWindow& Shell() { return FShell; }
  // Lists the items; a registered help not read yet is read first, and a
  // dynamic help whose items are not built builds them first, as jobs.
  void LoadItems();
  bool Loading() const { return FLoading; }
  // The chosen items in list order.
  std::unique_ptr<TSQLHelpItemRefList> Chosen() const;
  // Shows only the items whose names hold the text (any case).
  void SetFilter(const QString& text);

  QLabel* DescriptionLabel;
  QLineEdit* EditFilter;
  QListView* ListSQLHelpItems;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;
  QPushButton* BtnHelp;

private:
  void ShowItems();
  void Choose();

  TShellWindow FShell;
  TSQLHelp& FHelp;
  bool FLoading = false;
  bool FReading = false;
  QStringListModel* FModel;
  QSortFilterProxyModel* FFilter;
};

// The managing form over the list (the session's list of registered helps).
void ExecuteSQLHelpListDlg(const TShellContext& context, TSQLHelpList& list, QWidget* parent = nullptr);
// One help chosen; none for a category node or Cancel.
TSQLHelp* ExecuteSQLHelpListDlgSelect(const TShellContext& context, TSQLHelpList& list, TParamType typeFilter,
                                      QWidget* parent = nullptr);
// Items of one chosen help; none for a category node or Cancel.
std::unique_ptr<TSQLHelpItemRefList> ExecuteSQLHelpListDlgSelectItems(const TShellContext& context,
                                                                      TSQLHelpList& list,
                                                                      TParamType typeFilter, bool multiple,
                                                                      QWidget* parent = nullptr);
// The helps published for a variable; true when saved (helpList then holds them).
bool ExecuteParamHelpListDlg(const TShellContext& context, const std::string& paramName,
                             TSQLHelpList& helpList, TParamType typeFilter, QWidget* parent = nullptr);
// Items of the help (they stay the help's); none on Cancel. A registered help
// not read yet is read as the dialog opens: when it cannot be, the dialog
// says "Unable to read file " + path and closes (none).
std::unique_ptr<TSQLHelpItemRefList> ExecuteSelSQLHelpItemDlg(const TShellContext& context, TSQLHelp& help,
                                                              bool multiple, QWidget* parent = nullptr);
