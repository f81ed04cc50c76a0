/*
 * Lets the user browse, add, edit and delete query categories in a tree. Database work goes
 * through FShell.RunJob, which takes the work and a function that gets its error text, empty on
 * success; results pass between the two in shared pointers. FLoaded tells whether the tree has
 * been filled. The edit dialog closes only after a successful save, and the list dialog then reads
 * the whole tree again, while a delete just removes the one node.
 */
#include "shell/uCategoryDlgs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>

#include "engine/uQueryCats.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"

namespace {

void AddHelp(QDialog* dialog, QDialogButtonBox* buttons, TRvnClientDM* client) {
  // Without a client the button and the key are there but do nothing.
  auto showHelp = [client] {
    if (client) client->ShowHelpTopic("editingquerycategories");
  };
  QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  QObject::connect(help, &QPushButton::clicked, dialog, showHelp);
  QObject::connect(new QShortcut(QKeySequence::HelpContents, dialog), &QShortcut::activated, dialog,
                   showHelp);
}

QTreeWidget* NewTree(QWidget* parent) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName("FrameTreeCats1");
  tree->setHeaderHidden(true);
  return tree;
}

} // namespace

// --- Category tree

TCategoryTree::TCategoryTree(QTreeWidget* tree) : Tree(tree) {}

TCategoryTree::~TCategoryTree() = default;

// Touches no widget and needs no tree object, so it can serve as the work of a job, with Show
// called afterwards.
std::unique_ptr<TVexaQueryCatList> TCategoryTree::ReadAll() {
  auto list = std::make_unique<TVexaQueryCatList>();
  list->LoadFromDB(true);
  return list;
}

// Takes over the list and drops the old one, so pointers got earlier from Selected or Find must
// not be used after this. The list must not be null; callers pass an empty one when reading
// failed.
void TCategoryTree::Show(std::unique_ptr<TVexaQueryCatList> categories) {
  Categories = std::move(categories);
  Tree->clear();
  // A std::function, so that it can call itself for the sub-categories; a null parent makes a
  // top-level node.
  std::function<void(QTreeWidgetItem*, const TVexaQueryCat&)> add = [&](QTreeWidgetItem* parent,
                                                                        const TVexaQueryCat& category) {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Tree);
    node->setText(0, QStr(category.CategoryName));
    // The node holds the id rather than a pointer; Selected looks it up in the current list.
    node->setData(0, Qt::UserRole, category.CategoryID);
    if (ClientDM) node->setIcon(0, ClientDM->ImageSQL(category.ImageIndex));
    for (auto& sub : category.GetSubCategories())
      add(node, sub);
  };
  for (auto& category : *Categories)
    add(nullptr, category);
  Tree->expandAll();
  if (Tree->topLevelItemCount() > 0) Tree->setCurrentItem(Tree->topLevelItem(0));
}

// Null when no node is current or the id is not in the list.
TVexaQueryCat* TCategoryTree::Selected() const {
  const QTreeWidgetItem* node = Tree->currentItem();
  return node ? Find(node->data(0, Qt::UserRole).toInt()) : nullptr;
}

TVexaQueryCat* TCategoryTree::Find(int categoryID) const {
  return Categories ? Categories->FindByID(categoryID) : nullptr;
}

// --- Edit dialog

TNewQueryCatsDlg::TNewQueryCatsDlg(TShellContext context, const TVexaQueryCat* category, QWidget* parent)
    : QDialog(parent), FrameTreeCats1(NewTree(this)), FContext(context), FShell(*this, context) {
  setObjectName("NewQueryCatsDlg");
  // A null category means adding a new one; otherwise the dialog edits the one given.
  FEditing = category != nullptr;
  setWindowTitle(FEditing ? "Edit query category" : "Add Query Category");
  EditCategoryName = new QLineEdit(this);
  EditCategoryName->setObjectName("EditCategoryName");
  CBIcon = new QComboBox(this);
  CBIcon->setObjectName("CBIcon");
  const int images = FShell.Context().ClientDM ? FShell.Context().ClientDM->ImageCount() : 0;
  // Each item is its image alone; its number is told to screen readers and as a tip.
  for (int i = 0; i < images; ++i) {
    // The image number is kept as the item's data, which Save reads back.
    CBIcon->addItem(FShell.Context().ClientDM->ImageSQL(i), QString(), i);
    CBIcon->setItemData(i, QString("Icon %1").arg(i), Qt::ToolTipRole);
    CBIcon->setItemData(i, QString("Icon %1").arg(i), Qt::AccessibleTextRole);
  }
  // Adding the first item selects it; undone here, so that Save can insist on a deliberate choice.
  CBIcon->setCurrentIndex(-1);
  RzCheckBoxParentCat = new QCheckBox("&Parent Category", this);
  RzCheckBoxParentCat->setObjectName("RzCheckBoxParentCat");
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* save = buttons->addButton("Save ", QDialogButtonBox::AcceptRole);
  save->setObjectName("BtnSave");
  save->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  AddHelp(this, buttons, FContext.ClientDM);
  // Set before the tree is filled, as Show takes the icons from it.
  FrameTreeCats1.ClientDM = FContext.ClientDM;
  connect(save, &QPushButton::clicked, this, [this] { Save(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* form = new QFormLayout;
  form->addRow("&Name", EditCategoryName);
  form->addRow("&Icon", CBIcon);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(RzCheckBoxParentCat);
  layout->addWidget(FrameTreeCats1.Tree, 1);
  layout->addWidget(buttons);
  if (category) {
    // The id and the name are copied, so the dialog does not need the category after the
    // constructor.
    FCategoryID = category->CategoryID;
    FOriginalName = category->CategoryName;
    EditCategoryName->setText(QStr(category->CategoryName));
    // An image number beyond the icons at hand leaves none chosen, and Save then asks for one.
    CBIcon->setCurrentIndex(category->ImageIndex < CBIcon->count() ? category->ImageIndex : -1);
    // A parent id of 0 marks a top-level category.
    RzCheckBoxParentCat->setChecked(category->ParentCategoryID != 0);
  }
  // The work fills this slot and the completion function empties it; the shared pointer keeps it
  // alive for both, whichever is released first.
  auto list = std::make_shared<std::unique_ptr<TVexaQueryCatList>>();
  FShell.RunJob(
      "Reading the report categories", [list] { *list = TCategoryTree::ReadAll(); },
      [this, list](const std::string& error) {
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // After a failure an empty list is shown, so that FLoaded can be set and a category can
        // still be entered.
        FrameTreeCats1.Show(*list ? std::move(*list) : std::make_unique<TVexaQueryCatList>());
        FLoaded = true;
      });
  resize(420, 480);
}

TNewQueryCatsDlg::~TNewQueryCatsDlg() = default;

// Returns ok; when it is false, first shows the message and moves the focus to the field at fault,
// so callers just return.
bool TNewQueryCatsDlg::Check(bool ok, const std::string& message, QWidget* focus, TMsgDlgType type) {
  if (ok) return true;
  FContext.Prompter.MessageDlg(message, type, mbOK);
  focus->setFocus();
  return false;
}

void TNewQueryCatsDlg::Save() {
  // Until the tree is read no parent could be looked up, and a second click must not start a
  // second save.
  if (!FLoaded || FShell.OwnWorkRunning) return;
  const std::string name = Trim(StdStr(EditCategoryName->text()));
  if (!Check(!name.empty(), "You cannot leave the name field blank", EditCategoryName)) return;
  if (!Check(CBIcon->currentIndex() >= 0, "You must choose an icon", CBIcon)) return;
  const TVexaQueryCat* selected = FrameTreeCats1.Selected();
  if (FEditing && selected) {
    // The edited category itself, or any category below it, cannot become its parent.
    bool own = false;
    // Climbs from the chosen category through its parents. Editing 3 and choosing 9, which lies
    // under 5, which lies under 3, visits 9, 5 and 3 and is refused.
    for (const TVexaQueryCat* at = selected; at;
         at = at->ParentCategoryID ? FrameTreeCats1.Find(at->ParentCategoryID) : nullptr) {
      if (at->CategoryID == FCategoryID) own = true;
      // Also stops at a category recorded as its own parent, which would keep the climb going for
      // ever.
      if (own || at->ParentCategoryID == at->CategoryID) break;
    }
    if (!Check(!own, "A category cannot be its own parent", EditCategoryName)) return;
  }
  if (!Check(!RzCheckBoxParentCat->isChecked() || selected, "You must specify a parent category",
             FrameTreeCats1.Tree, TMsgDlgType::mtError))
    return;
  // With the box checked, selected cannot be null here: the check above has returned in that case.
  const int parent = RzCheckBoxParentCat->isChecked() ? selected->CategoryID : 0;
  const int image = CBIcon->currentData().toInt();
  // Copied to a local, like the name and the image, so that the work uses no member of the dialog.
  const int categoryID = FCategoryID;
  // Categories are found by name: a new name may not be another category's.
  const bool checkName = !FEditing || name != FOriginalName;
  auto exists = std::make_shared<bool>(false);
  TDataModuleSQL* dataModule = &FContext.DataModule;
  FShell.RunJob(
      "Saving the category " + name,
      [=] {
        // A name already taken is no error: the work ends without saving, and the completion
        // function shows the message and puts the focus on the name.
        if (checkName && dataModule->QueryCategoryExists(name)) {
          *exists = true;
          return;
        }
        TVexaQueryCat category;
        // For a new category the id keeps the value the constructor gave it.
        if (categoryID != 0) category.CategoryID = categoryID;
        category.ParentCategoryID = parent;
        category.SetNameAndImage(name, image);
        if (!category.SaveToDB()) throw Exception("Unable to save the category " + name);
      },
      [this, exists](const std::string& error) {
        // After an error the dialog stays open with its entries, so the user can try again.
        if (!error.empty()) return FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK), void();
        if (!Check(!*exists, "A category of this name already exists", EditCategoryName)) return;
        accept();
      });
}

// --- List dialog

TQueryCatsDlg::TQueryCatsDlg(TShellContext context, QWidget* parent)
    : QDialog(parent), FrameTreeCats1(NewTree(this)), FContext(context), FShell(*this, context) {
  setObjectName("QueryCatsDlg");
  setWindowTitle("Query Categories");
  auto* toolBar = new QToolBar(this);
  QStyle* style = QApplication::style();
  // Makes one tool bar action that also answers the key given. The function is captured by value,
  // because it outlives this constructor.
  auto button = [&](const char* name, const char* hint, QStyle::StandardPixmap icon, const QKeySequence& key,
                    std::function<void()> run) {
    QAction* action = toolBar->addAction(style->standardIcon(icon), hint);
    action->setObjectName(name);
    action->setToolTip(hint);
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, [this, run] {
      // A click while the shell is busy is dropped, not queued.
      if (!FShell.Busy()) FShell.RunCommand(run);
    });
  };
  button("BtnNew", "New", QStyle::SP_FileIcon, QKeySequence::New, [this] { NewCategory(); });
  button("BtnOpen", "Open", QStyle::SP_DialogOpenButton, QKeySequence::Open, [this] { OpenCategory(); });
  button("BtnDelete1", "Delete", QStyle::SP_TrashIcon, QKeySequence::Delete, [this] { DeleteCategory(); });
  toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(FrameTreeCats1.Tree, &QTreeWidget::itemDoubleClicked, this, [this] { OpenCategory(); });
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* done = buttons->addButton("Done", QDialogButtonBox::AcceptRole);
  done->setObjectName("BtnDone");
  done->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  AddHelp(this, buttons, FContext.ClientDM);
  // Needed before Reload at the end of the constructor, whose tree takes its icons from here.
  FrameTreeCats1.ClientDM = FContext.ClientDM;
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(toolBar);
  layout->addWidget(FrameTreeCats1.Tree, 1);
  layout->addWidget(buttons);
  resize(380, 460);
  Reload();
}

TQueryCatsDlg::~TQueryCatsDlg() = default;

void TQueryCatsDlg::Reload() {
  // Cleared while the list is being read again; the old tree stays visible until Show replaces it.
  FLoaded = false;
  auto list = std::make_shared<std::unique_ptr<TVexaQueryCatList>>();
  FShell.RunJob(
      "Reading the report categories", [list] { *list = TCategoryTree::ReadAll(); },
      [this, list](const std::string& error) {
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        FrameTreeCats1.Show(*list ? std::move(*list) : std::make_unique<TVexaQueryCatList>());
        FLoaded = true;
      });
}

void TQueryCatsDlg::NewCategory() {
  TNewQueryCatsDlg dialog(FContext, nullptr, this);
  // A cancelled dialog has saved nothing, so the tree need not be read again.
  if (dialog.exec() != QDialog::Accepted) return;
  FChanged = true;
  Reload();
}

void TQueryCatsDlg::OpenCategory() {
  // Points into the current list, which Reload replaces; it is therefore not used after the dialog
  // has closed.
  const TVexaQueryCat* category = FrameTreeCats1.Selected();
  if (!category) return;
  TNewQueryCatsDlg dialog(FContext, category, this);
  if (dialog.exec() != QDialog::Accepted) return;
  FChanged = true;
  Reload();
}

// Runs in two jobs with a question between them: the first counts reports and sub-categories, and
// only if both counts are 0 and the user agrees does the second delete.
void TQueryCatsDlg::DeleteCategory() {
  TVexaQueryCat* category = FrameTreeCats1.Selected();
  if (!category) return;
  // Kept as a number, because the completion functions look the category and its node up again.
  const int categoryID = category->CategoryID;
  auto queries = std::make_shared<int>(0);
  auto subCategories = std::make_shared<int>(0);
  FShell.RunJob(
      "Counting the category's reports",
      [category, queries, subCategories] {
        *queries = category->GetStoredQueryCount();
        // Sub-categories the user may not see count too.
        TVexaQueryCat probe;
        // The probe has just the id and loads its sub-categories itself. If the list shows 0 but
        // the probe finds 2, the larger count stands and the delete is refused.
        probe.CategoryID = category->CategoryID;
        probe.LoadSubCategories();
        *subCategories = std::max(probe.GetSubCategoryCount(), category->GetSubCategoryCount());
      },
      [this, categoryID, queries, subCategories](const std::string& error) {
        // Looked up anew rather than kept from before the count, so that a category no longer in
        // the list is noticed.
        TVexaQueryCat* target = FrameTreeCats1.Find(categoryID);
        if (!error.empty() || !target)
          return FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK), void();
        if (*queries >= 1)
          return FContext.Prompter.MessageDlg("You cannot delete a category that contains queries",
                                              TMsgDlgType::mtWarning, mbOK),
                 void();
        if (*subCategories >= 1)
          return FContext.Prompter.MessageDlg("You cannot delete a category that contains subcategories",
                                              TMsgDlgType::mtWarning, mbOK),
                 void();
        // No is the default answer, so a hasty Enter deletes nothing.
        if (FContext.Prompter.MessageDlg("Are you sure you wish to delete " + target->CategoryName,
                                         TMsgDlgType::mtConfirmation, mbYes | mbNo | mbDefaultNo) != mrYes)
          return;
        // The work uses target directly, so the list it belongs to must not be replaced before
        // this job ends.
        FShell.RunJob(
            "Deleting the category " + target->CategoryName, [target] { target->DeleteFromDB(); },
            [this, categoryID](const std::string& deleteError) {
              if (!deleteError.empty())
                return FContext.Prompter.MessageDlg(deleteError, TMsgDlgType::mtError, mbOK), void();
              FChanged = true;
              // Removes the node without reading the tree again, which keeps the rest as the user
              // left it. The list still holds the category until the next Reload, but with its
              // node gone it can no longer be selected.
              for (QTreeWidgetItemIterator it(FrameTreeCats1.Tree); *it; ++it)
                if ((*it)->data(0, Qt::UserRole).toInt() == categoryID) {
                  delete *it;
                  break;
                }
            });
      });
}

bool ExecuteQueryCatsDlg(TShellContext context, QWidget* parent) {
  TQueryCatsDlg dialog(context, parent);
  dialog.exec();
  // Asked after the dialog has closed, whichever button closed it: additions, edits and deletes
  // are already in the database, and Cancel does not undo them.
  return dialog.Changed();
}
