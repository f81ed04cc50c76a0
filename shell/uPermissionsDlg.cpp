/*
 * Lets an administrator pick a host user from a tree and edit that user's system rights, query
 * category access and password. The constructor builds the pages, then a job reads users and
 * categories; filling the trees selects the first user, whose rights LoadUser reads in a second
 * job. A click goes through Store or SetAll to the user's TPermissions object, and category nodes
 * change only after the write is reported done. ExecutePermissionsDlg must open the transaction
 * before the dialog exists, because edits are written as they are made and the dialog's result
 * later decides between commit and rollback.
 */
#include "shell/uPermissionsDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>

#include "engine/uQueryCats.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"

namespace {

// StateRole holds the access state on category nodes and UserRole the user id on user nodes. Plain
// Qt::UserRole is already taken by the category id, so these start one above it.
constexpr int StateRole = Qt::UserRole + 1;
constexpr int UserRole = Qt::UserRole + 2;

const char* const AlterMetadataWarning =
    "ARE YOU SURE YOU WISH TO DO THIS?\r\nAllowing a user to alter metadata will given them the right to "
    "delete "
    "data \r\nor alter data in system tables. Only experienced users should be able to \r\ndo this.";

// State 2 gives the apply icon and 1 the cancel icon; other values, 3 among them, fall through to
// the question mark.
QIcon AccessIcon(int state) {
  QStyle* style = QApplication::style();
  return style->standardIcon(state == 2   ? QStyle::SP_DialogApplyButton
                             : state == 1 ? QStyle::SP_DialogCancelButton
                                          : QStyle::SP_MessageBoxQuestion);
}

// The user of the id in the list; null when it is not there.
TSQLUser* FindUser(TSQLUserList& users, int userID) {
  // The result points at the list's own item, not a copy, so the Permissions object LoadUser
  // attaches to it stays with the list.
  for (int i = 0; i < users.GetCount(); ++i)
    if (users.GetItem(i).UserID == userID) return &users.GetItem(i);
  return nullptr;
}

} // namespace

// The selection handler is connected before ReadUsersAndCategories is called, since that job's end
// selects the first user and relies on the handler to load the rights.
TPermissionsDlg::TPermissionsDlg(TShellContext context, QWidget* parent)
    : QDialog(parent), FContext(context), FShell(*this, context) {
  setObjectName("PermissionsDlg");
  setWindowTitle("User Permissions");
  UserTree = new QTreeWidget(this);
  UserTree->setObjectName("UserTree");
  UserTree->setHeaderHidden(true);
  pgsPermissions = new QTabWidget(this);
  pgsPermissions->setObjectName("pgsPermissions");
  CreateSystemPage();
  CreateQueriesPage();
  CreatePasswordPage();
  pgsPermissions->addTab(pgSystem, "System");
  pgsPermissions->addTab(pgQueries, "Query Category");
  pgsPermissions->addTab(pgPassword, "Password");
  // Index 2 is the password page because it is added third. A tab inserted before it would need
  // this number changed too.
  pgsPermissions->setTabEnabled(2, context.Params.UseInternalPasswords);

  QDialogButtonBox* buttons = CreateButtons();
  auto* body = new QHBoxLayout;
  body->addWidget(UserTree, 2);
  body->addWidget(pgsPermissions, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addWidget(buttons);
  resize(720, 520);
  // The "Users" root and the function groups carry no UserRole value, so selecting one gives a
  // null user and hides the pages.
  connect(UserTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
    // A user's node keeps the user's id; the user is the list's of the moment.
    TSQLUser* user = node && node->data(0, UserRole).isValid()
                         ? FindUser(UserList(FContext.Params), node->data(0, UserRole).toInt())
                         : nullptr;
    pgsPermissions->setVisible(user != nullptr);
    if (user) LoadUser(user);
  });
  ReadUsersAndCategories();
}

void TPermissionsDlg::CreateSystemPage() {
  pgSystem = new QWidget(pgsPermissions);
  pgSystem->setObjectName("pgSystem");
  auto group = [this](const char* title) {
    auto* box = new QGroupBox(title, pgSystem);
    // A layout constructed on the box installs itself there, which is why check can call
    // box->layout() without a null test.
    new QVBoxLayout(box);
    return box;
  };
  auto check = [this](QGroupBox* box, int permission, const char* name, const char* caption,
                      const char* hint) {
    auto* checkBox = new QCheckBox(caption, box);
    checkBox->setObjectName(name);
    if (*hint) checkBox->setToolTip(hint);
    box->layout()->addWidget(checkBox);
    // The permission id is the key LoadUser later passes to GetFlag, so a box registered here is
    // loaded and stored without further code.
    SystemBoxes[permission] = checkBox;
    // clicked comes only from the user's action, not from setChecked. With toggled, LoadUser
    // setting the boxes would write each changed flag straight back.
    connect(checkBox, &QCheckBox::clicked, this,
            [this, permission, checkBox] { BoxClicked(permission, checkBox); });
  };
  QGroupBox* run = group("Run Permissions");
  check(run, permUseSystem, "ChkUseSystem", "Use Quorin", "Allow access to Quorin");
  check(run, permAutoAllow, "ChkAutoAllow", "Automatically allow access to new categories",
        "Allow access to categories with no access permissions defined");
  check(run, permShowAllCats, "ChkShowAllCats", "Show all categories",
        "Show categories that user has no permission to access");
  QGroupBox* design = group("Design Permissions");
  check(design, permDesign, "ChkDesign", "Design Queries and SQL help", "");
  check(design, permEditDataDictionary, "ChkEditDataDictionary", "Edit data dictionary", "");
  check(design, permAlterMetadata, "ChkAlterMetadata", "Alter metadata",
        "Allow Insert, Update and Delete to database tables");
  check(design, permEditRepositories, "ChkEditRepositories", "Edit repositories", "");
  QGroupBox* import = group("Import Permissions");
  check(import, permImportRepositories, "ChkImportRepositories", "Import Queries and SQL Help", "");
  check(import, permSetCategories, "ChkSetCategories", "Edit Query Categories", "");
  auto* systemLayout = new QVBoxLayout(pgSystem);
  systemLayout->addWidget(run);
  systemLayout->addWidget(design);
  systemLayout->addWidget(import);
  systemLayout->addStretch();
}

void TPermissionsDlg::CreateQueriesPage() {
  pgQueries = new QWidget(pgsPermissions);
  pgQueries->setObjectName("pgQueries");
  auto* toolBar = new QToolBar(pgQueries);
  QStyle* style = QApplication::style();
  // The lambda captures locals by reference, which holds because it is called only while this
  // method runs.
  auto tool = [&](const char* name, const char* caption, const char* hint, QStyle::StandardPixmap icon) {
    QAction* action = toolBar->addAction(style->standardIcon(icon), caption);
    action->setObjectName(name);
    action->setToolTip(hint);
    return action;
  };
  actAllow = tool("actAllow", "Allow", "Allow access", QStyle::SP_DialogApplyButton);
  actDeny = tool("actDeny", "Deny", "DenyAccess", QStyle::SP_DialogCancelButton);
  BtnSelectAll = tool("BtnSelectAll", "Allow all", "Allow access to all", QStyle::SP_DialogYesButton);
  BtnDenyall = tool("BtnDenyall", "Deny all", "Deny access to all", QStyle::SP_DialogNoButton);
  toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(actAllow, &QAction::triggered, this, [this] { Allow(true); });
  connect(actDeny, &QAction::triggered, this, [this] { Allow(false); });
  connect(BtnSelectAll, &QAction::triggered, this, [this] { SetAll(true); });
  connect(BtnDenyall, &QAction::triggered, this, [this] { SetAll(false); });
  CategoryTree = new QTreeWidget(pgQueries);
  CategoryTree->setObjectName("FrameTreeCats1");
  CategoryTree->setHeaderHidden(true);
  // Which of Allow and Deny is enabled depends on the current node's state, so it is worked out
  // again on each move in the tree.
  connect(CategoryTree, &QTreeWidget::currentItemChanged, this, [this] { UpdateCategoryButtons(); });
  auto* queriesLayout = new QVBoxLayout(pgQueries);
  queriesLayout->addWidget(toolBar);
  queriesLayout->addWidget(CategoryTree);
}

void TPermissionsDlg::CreatePasswordPage() {
  pgPassword = new QWidget(pgsPermissions);
  pgPassword->setObjectName("pgPassword");
  lblLogin = new QLabel(pgPassword);
  lblLogin->setObjectName("lblLogin");
  auto* note =
      new QLabel("Set the selected user's password for Quorin here. \n\nThe password must have a minimum of "
                 "five characters",
                 pgPassword);
  note->setWordWrap(true);
  edtPassword1 = new QLineEdit(pgPassword);
  edtPassword1->setObjectName("edtPassword1");
  edtPassword2 = new QLineEdit(pgPassword);
  edtPassword2->setObjectName("edtPassword2");
  for (QLineEdit* edit : {edtPassword1, edtPassword2}) {
    edit->setEchoMode(QLineEdit::Password);
    // Together with the minimum in ApplyPassword, this gives plain ASCII passwords a range of 5 to
    // 15 characters.
    edit->setMaxLength(15);
    // textEdited is not emitted by clear(), so code that empties the edits has to disable the
    // button itself. The handler reads btnPassword through this at typing time, so the button may
    // be created further down.
    connect(edit, &QLineEdit::textEdited, this,
            [this] { btnPassword->setEnabled(!edtPassword1->text().isEmpty()); });
  }
  btnPassword = new QPushButton("Apply password", pgPassword);
  btnPassword->setObjectName("btnPassword");
  btnPassword->setEnabled(false);
  connect(btnPassword, &QPushButton::clicked, this, [this] { ApplyPassword(); });
  auto* passwordLayout = new QFormLayout(pgPassword);
  passwordLayout->addRow(lblLogin);
  passwordLayout->addRow(note);
  passwordLayout->addRow("&Password", edtPassword1);
  passwordLayout->addRow("&Check Password", edtPassword2);
  passwordLayout->addRow(btnPassword);
}

// Save and Cancel only end the dialog with a result here; the commit or rollback hangs on the
// finished signal connected in ExecutePermissionsDlg.
QDialogButtonBox* TPermissionsDlg::CreateButtons() {
  auto* buttons = new QDialogButtonBox(this);
  BtnSave = buttons->addButton("Save ", QDialogButtonBox::AcceptRole);
  BtnSave->setObjectName("BtnSave");
  BtnSave->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  FShell.BindHelp(help, "settinguserpermissions");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  return buttons;
}

void TPermissionsDlg::ReadUsersAndCategories() {
  TQuorinParams* params = &FContext.Params;
  // The job and its end function are separate closures that both need the list, so the unique_ptr
  // sits in a shared holder until the end function moves it into FCategories.
  auto categories =
      std::make_shared<std::unique_ptr<TVexaQueryCatList>>(std::make_unique<TVexaQueryCatList>());
  FShell.RunJob(
      "Reading the users and categories",
      [params, categories] {
        // The job body touches data only. Widgets are filled in the end function.
        GetUserList(*params);
        (*categories)->LoadFromDB(true);
      },
      [this, params, categories](const std::string& error) {
        // After an error the end function still goes on with whatever was read; the category list
        // may be empty but is not null, as it was created before the job.
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // FillCategoryTree walks *FCategories, so ownership must be taken over first.
        FCategories = std::move(*categories);
        FillCategoryTree();
        QTreeWidgetItem* first = FillUserTree(UserList(*params));
        FLoaded = true;
        // Making the node current fires the handler from the constructor, which shows the pages
        // and starts LoadUser. Without users nothing would fire, so the pages are hidden here.
        if (first)
          UserTree->setCurrentItem(first);
        else
          pgsPermissions->hide();
      });
}

void TPermissionsDlg::FillCategoryTree() {
  // A std::function is used because the lambda calls itself for the subcategories, to whatever
  // depth they nest. A null parent makes a top-level node.
  std::function<void(QTreeWidgetItem*, const TVexaQueryCat&)> add = [&](QTreeWidgetItem* parent,
                                                                        const TVexaQueryCat& category) {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(CategoryTree);
    node->setText(0, QStr(category.CategoryName));
    // This id goes to the same GetFlag and SetFlag calls as the system permission ids, and nothing
    // in those calls tells the two kinds apart.
    node->setData(0, Qt::UserRole, category.CategoryID);
    // Nodes stay at "Not set" until a user's flags have been loaded.
    SetNodeState(node, 3);
    for (auto& sub : category.GetSubCategories())
      add(node, sub);
  };
  for (auto& category : *FCategories)
    add(nullptr, category);
  CategoryTree->expandAll();
}

// Users in the order nurse, nurse, doctor, nurse give three group nodes, two of them for nurse, so
// tidy grouping depends on the order of the list.
QTreeWidgetItem* TPermissionsDlg::FillUserTree(TSQLUserList& users) {
  auto* root = new QTreeWidgetItem(UserTree, {"Users"});
  root->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon));
  QTreeWidgetItem* groupNode = nullptr;
  QTreeWidgetItem* first = nullptr;
  std::string function;
  for (int i = 0; i < users.GetCount(); ++i) {
    TSQLUser& user = users.GetItem(i);
    // Users of one function are grouped only while they follow each other.
    if (!groupNode || user.UserFunction != function) {
      groupNode = new QTreeWidgetItem(root, {QStr(user.UserFunction)});
      groupNode->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
      function = user.UserFunction;
    }
    auto* node = new QTreeWidgetItem(groupNode, {QStr(user.GetFullName())});
    node->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_FileIcon));
    // The id is stored rather than a pointer, so each selection looks the user up afresh.
    node->setData(0, UserRole, user.UserID);
    if (!first) first = node;
  }
  UserTree->expandAll();
  return first;
}

TPermissionsDlg::~TPermissionsDlg() = default;

// A null node and a node without a stored state both give 0, which matches none of the states 1 to
// 3 and so leaves Allow and Deny disabled.
int TPermissionsDlg::NodeState(const QTreeWidgetItem* node) {
  return node ? node->data(0, StateRole).toInt() : 0;
}

void TPermissionsDlg::SetNodeState(QTreeWidgetItem* node, int state) {
  node->setData(0, StateRole, state);
  node->setIcon(0, AccessIcon(state));
  node->setToolTip(0, state == 2 ? "Allowed" : state == 1 ? "Denied" : "Not set");
}

// FUser is set before the job starts, so the end function can tell whether its user is still the
// selected one.
void TPermissionsDlg::LoadUser(TSQLUser* user) {
  FUser = user;
  if (!user->Permissions) user->Permissions = std::make_shared<TPermissions>();
  // The job holds the permissions with the user list.
  std::shared_ptr<TPermissions> permissions = user->Permissions;
  const int userID = user->UserID;
  // A failure can arrive two ways: as text filled in by LoadForUser or as the job's own error. The
  // job's error is shown in preference when both are present.
  auto errorText = std::make_shared<std::string>();
  FLoadingUser = true;
  FShell.RunJob(
      "Reading the user's permissions",
      [permissions, userID, errorText] { permissions->LoadForUser(userID, *errorText); },
      [this, user, permissions, errorText](const std::string& error) {
        FLoadingUser = false;
        // If another user was selected while this job ran, its result is dropped; otherwise the
        // pages would show one user's rights under another's name.
        if (user != FUser) return;
        if (!error.empty() || !errorText->empty())
          FContext.Prompter.MessageDlg(error.empty() ? *errorText : error, TMsgDlgType::mtError, mbOK);
        // A check box has two states, so a denied flag and an unset one both appear unchecked.
        for (const auto& [permission, box] : SystemBoxes)
          box->setChecked(permissions->GetFlag(permission) == 1);
        for (QTreeWidgetItemIterator it(CategoryTree); *it; ++it) {
          const int flag = permissions->GetFlag((*it)->data(0, Qt::UserRole).toInt());
          // Stored flags and node states are numbered differently: flag 1 becomes state 2, flag 0
          // becomes state 1, and another value becomes state 3.
          SetNodeState(*it, flag == 1 ? 2 : flag == 0 ? 1 : 3);
        }
        // The current node's state may have changed without the selection moving, so no signal
        // would refresh the buttons.
        UpdateCategoryButtons();
        // The stored key is a hash: the edits start empty and it is never shown.
        edtPassword1->clear();
        edtPassword2->clear();
        btnPassword->setEnabled(false);
        lblLogin->setText(QStr(user->Login.empty() ? user->GetFullName() : user->Login));
      });
}

// The permissions object and user id are copied before the job starts, so selecting another user
// meanwhile does not redirect the write. The then callback runs only if SetFlag returned true.
void TPermissionsDlg::Store(int objectID, int flag, std::function<void()> then) {
  if (!FUser) return;
  std::shared_ptr<TPermissions> permissions = FUser->Permissions;
  const int userID = FUser->UserID;
  auto stored = std::make_shared<bool>(false);
  FShell.RunJob(
      "Storing a permission", [=] { *stored = permissions->SetFlag(objectID, userID, flag); },
      [this, stored, then](const std::string& error) {
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        if (*stored && then) then();
      });
}

void TPermissionsDlg::BoxClicked(int permission, QCheckBox* box) {
  if (FShell.OwnWorkRunning || !FUser) {
    // The box has already flipped when clicked arrives, so flipping it again restores what was
    // shown, and setChecked does not bring the handler back.
    box->setChecked(!box->isChecked());
    return;
  }
  // Only switching this right on asks for confirmation. Any answer but Yes unchecks the box, and
  // the call below then stores 0.
  if (permission == permAlterMetadata && box->isChecked() &&
      FContext.Prompter.MessageDlg(AlterMetadataWarning, TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes)
    box->setChecked(false);
  Store(permission, box->isChecked() ? 1 : 0);
}

void TPermissionsDlg::UpdateCategoryButtons() {
  const int state = NodeState(CategoryTree->currentItem());
  // An unset category can go either way, while a decided one offers only the opposite choice.
  actAllow->setEnabled(state == 1 || state == 3);
  actDeny->setEnabled(state == 2 || state == 3);
}

void TPermissionsDlg::Allow(bool allow) {
  QTreeWidgetItem* node = CategoryTree->currentItem();
  if (!node || FShell.OwnWorkRunning) return;
  // Deny, for example, writes flag 0 and turns the node to state 1 once the write has succeeded.
  // Store itself handles the case of no user.
  Store(node->data(0, Qt::UserRole).toInt(), allow ? 1 : 0, [this, node, allow] {
    SetNodeState(node, allow ? 2 : 1);
    UpdateCategoryButtons();
  });
}

void TPermissionsDlg::SetAll(bool allow) {
  if (FShell.OwnWorkRunning || !FUser) return;
  // Each node is paired with its id in tree order, and ids follows the same order, so result i
  // belongs to node i. The job gets the plain ids and no tree items.
  std::vector<std::pair<int, QTreeWidgetItem*>> nodes;
  for (QTreeWidgetItemIterator it(CategoryTree); *it; ++it)
    nodes.emplace_back((*it)->data(0, Qt::UserRole).toInt(), *it);
  std::shared_ptr<TPermissions> permissions = FUser->Permissions;
  const int userID = FUser->UserID;
  std::vector<int> ids;
  for (const auto& entry : nodes)
    ids.push_back(entry.first);
  auto stored = std::make_shared<std::vector<bool>>();
  FShell.RunJob(
      "Storing the category permissions",
      [=] {
        for (int id : ids)
          stored->push_back(permissions->SetFlag(id, userID, allow ? 1 : 0));
      },
      [this, nodes, stored, allow](const std::string& error) {
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // Results can be fewer than nodes when the job stops early: with 3 results for 10 nodes,
        // only the first 3 are considered, and of those only the ones stored as true change.
        for (std::size_t i = 0; i < stored->size() && i < nodes.size(); ++i)
          if ((*stored)[i]) SetNodeState(nodes[i].second, allow ? 2 : 1);
        UpdateCategoryButtons();
      });
}

void TPermissionsDlg::ApplyPassword() {
  if (!FUser || FShell.OwnWorkRunning) return;
  const std::string key = StdStr(edtPassword1->text());
  if (key != StdStr(edtPassword2->text())) {
    FContext.Prompter.MessageDlg("Check password doesn't match password", TMsgDlgType::mtError, mbOK);
    return;
  }
  // Four bytes are refused and five pass. The match with the second edit is tested first, so a
  // short mismatched entry reports the mismatch.
  if (key.size() <= 4) {
    FContext.Prompter.MessageDlg("The password must be at least 5 characters long", TMsgDlgType::mtError,
                                 mbOK);
    return;
  }
  const int userID = FUser->UserID;
  auto written = std::make_shared<bool>(false);
  FShell.RunJob(
      "Storing the pass key", [=] { *written = TPermissions::WritePassword(userID, key); },
      [this, written](const std::string& error) {
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // The edits are emptied only after a successful write, so after a failure the user can try
        // again without retyping.
        if (*written) {
          btnPassword->setEnabled(false);
          edtPassword1->clear();
          edtPassword2->clear();
        }
      });
}

void ExecutePermissionsDlg(TShellContext context, QWidget* parent,
                           std::function<void(TPermissionsDlg*)> onShown) {
  THostDataBase* program = &context.DataModule.ProgramDatabase();
  auto began = std::make_shared<bool>(false);
  // The parent may be destroyed while the job runs. The QPointer then reads null, and the dialog
  // would be created without a parent rather than with a dangling one.
  QPointer<QWidget> owner = parent;
  context.WorkService().Submit(
      "Opening the user permissions", [program, began] { *began = program->HostBeginTransaction(); }, parent,
      AtJobEnd(parent, [context, program, began, owner, onShown](const std::string& error) {
        if (!error.empty()) context.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // Without a transaction there would be nothing for Cancel to undo, so the dialog is not
        // created and onShown is not called.
        if (!*began) return;
        auto* dialog = new TPermissionsDlg(context, owner);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Input to the program's other windows is blocked while the dialog is open, though show()
        // returns at once and runs no nested event loop.
        dialog->setWindowModality(Qt::ApplicationModal);
        // finished also follows Escape and the window's close button, which count as reject, so
        // those roll back like Cancel.
        QObject::connect(dialog, &QDialog::finished, dialog, [context, program](int result) {
          // Save keeps every change made in the dialog; Cancel undoes them all.
          const bool commit = result == QDialog::Accepted;
          // The job captures only the database pointer and the flag, because WA_DeleteOnClose may
          // delete the dialog before the job runs.
          context.WorkService().Submit(
              commit ? "Saving the user permissions" : "Cancelling the user permissions", [program, commit] {
                if (commit)
                  program->HostCommitTransaction();
                else
                  program->HostRollbackTransaction();
              });
        });
        dialog->show();
        if (onShown) onShown(dialog);
      }));
}
