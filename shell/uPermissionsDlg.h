#pragma once
// "User Permissions": the system rights, the access to each query category
// and (with internal passwords on) the pass key of each host user. Every
// change is written at once inside one program-database transaction that
// Save commits and Cancel rolls back. Pass keys are kept as hashes: the
// edits start empty and the key is never shown.

#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ui/uShellWindow.h"

class QAction;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TSQLUser;
class TSQLUserList;
class TVexaQueryCatList;

class TPermissionsDlg : public QDialog {
public:
  TPermissionsDlg(TShellContext context, QWidget* parent = nullptr);
  ~TPermissionsDlg() override;

  QTreeWidget* UserTree;
  QTabWidget* pgsPermissions;
  QWidget* pgSystem;
  QWidget* pgQueries;
  QWidget* pgPassword;
  // The system check boxes by permission id.
  std::map<int, QCheckBox*> SystemBoxes;
  QTreeWidget* CategoryTree;
  QAction* actAllow;
  QAction* actDeny;
  QAction* BtnSelectAll;
  QAction* BtnDenyall;
  QLabel* lblLogin;
  QLineEdit* edtPassword1;
  QLineEdit* edtPassword2;
  QPushButton* btnPassword;
  QPushButton* BtnSave;

  TSQLUser* User() const { return FUser; }
  // The users and categories are read (and the first user's rights).
  bool Loaded() const { return FLoaded && !FShell.OwnWorkRunning; }
  // Category node access states: 1 denied, 2 allowed, 3 not set.
  static int NodeState(const QTreeWidgetItem* node);
  void ApplyPassword();
  void Allow(bool allow);
  void SetAll(bool allow);

private:
  // The constructor's parts: the three pages, the buttons, and the job that
  // reads the users and categories and fills the two trees.
  void CreateSystemPage();
  void CreateQueriesPage();
  void CreatePasswordPage();
  QDialogButtonBox* CreateButtons();
  void ReadUsersAndCategories();
  void FillCategoryTree();
  // The users grouped by function; gives the first user's node (null without users).
  QTreeWidgetItem* FillUserTree(TSQLUserList& users);
  void LoadUser(TSQLUser* user);
  void BoxClicked(int permission, QCheckBox* box);
  void SetNodeState(QTreeWidgetItem* node, int state);
  void UpdateCategoryButtons();
  void Store(int objectID, int flag, std::function<void()> then = nullptr);

  TShellContext FContext;
  TShellWindow FShell;
  TSQLUser* FUser = nullptr;
  std::unique_ptr<TVexaQueryCatList> FCategories;
  bool FLoaded = false;
  bool FLoadingUser = false;
};

// Begins the program-database transaction as a job and, when it began, shows
// the dialog (window-modal, returning at once); Save commits and Cancel rolls
// back when the dialog ends. onShown, when given, is told the dialog.
void ExecutePermissionsDlg(TShellContext context, QWidget* parent = nullptr,
                           std::function<void(TPermissionsDlg*)> onShown = nullptr);
