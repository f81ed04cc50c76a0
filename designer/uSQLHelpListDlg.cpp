/*
 * Provides three dialogs: one to maintain or pick registered SQL helps, one to choose the helps
 * published for a variable, and one to pick items of a single help. The trees store a key for each
 * help, and HelpOf finds the help in the list behind the tree, so no node holds a pointer. Lists,
 * helps and items are read as jobs whose end routines fill the controls. The Execute routines at
 * the end open the dialogs modally and turn their outcome into a return value.
 */
#include "designer/uSQLHelpListDlg.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "designer/uParamDlg.h"
#include "designer/uParamListFrame.h"
#include "designer/uSQLHelpDlg.h"
#include "engine/uSQLHelp.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"

namespace {

QString ToQ(const std::string& text) {
  return QString::fromStdString(text);
}

// A help's node holds the help's GUID (and its name, for a help that has no
// GUID yet); the help is looked up in the tree's list when the node is used.
constexpr int GUIDRole = Qt::UserRole;
constexpr int KindRole = Qt::UserRole + 1;
constexpr int NameRole = Qt::UserRole + 2;
enum TNodeKind { nkRoot = 0, nkHelp = 1, nkCategory = 5 };

// Gives -1 for a null node, which equals no kind, so callers can pass currentItem() unchecked.
int KindOf(const QTreeWidgetItem* node) {
  return node ? node->data(0, KindRole).toInt() : -1;
}

// The help of the node in the list the tree shows; none for another node or
// a help the list no longer holds.
TSQLHelp* HelpOf(const TSQLHelpList& list, const QTreeWidgetItem* node) {
  // The GUID decides whenever the node has one, so a renamed help is still found by its old node.
  // The name serves only a node whose help had no GUID when the key was set.
  if (KindOf(node) != nkHelp) return nullptr;
  const std::string guid = node->data(0, GUIDRole).toString().toStdString();
  if (!guid.empty()) return list.FindByGUID(guid);
  return list.FindByName(node->data(0, NameRole).toString().toStdString());
}

// Must be called again when a help's name or GUID changes, as OpenSelected does, or HelpOf may no
// longer find the help from its node.
void SetHelpKey(QTreeWidgetItem& node, const TSQLHelp& help) {
  node.setData(0, GUIDRole, ToQ(help.GUID));
  node.setData(0, NameRole, ToQ(help.GetHelpName()));
}

// With a null parent the node belongs to no tree, and the caller has to attach it. With a parent
// it is appended after the existing children.
QTreeWidgetItem* NewNode(QTreeWidgetItem* parent, const QString& text, int kind, const QIcon& icon,
                         const TSQLHelp* help = nullptr) {
  auto* node = new QTreeWidgetItem(parent, {text});
  node->setData(0, KindRole, kind);
  if (help) SetHelpKey(*node, *help);
  node->setIcon(0, icon);
  return node;
}

// Gives an index for SQLHelpTreeImage, not for ParamListImage, whose numbers differ. A date gives
// 4 here, which SQLHelpTreeImage turns into ParamListImage(1). Other types share the index of
// text.
int HelpImage(TParamType type) {
  switch (type) {
  case ptText:
    return 1;
  case ptInteger:
    return 2;
  case ptFloat:
    return 3;
  case ptDate:
    return 4;
  default:
    return 1;
  }
}

QTreeWidget* NewTree(QWidget* parent, const char* name) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName(name);
  tree->setHeaderHidden(true);
  tree->setUniformRowHeights(true);
  tree->setMinimumSize(tree->fontMetrics().horizontalAdvance("M") * 28, tree->fontMetrics().height() * 18);
  return tree;
}

} // namespace

// Indexes 0 and 5 are the root and category icons, 1 to 4 the value types in the numbering of
// HelpImage. Any other index gives an empty icon.
QIcon SQLHelpTreeImage(int index) {
  // Kept for the life of the process (never destroyed after the application object).
  static const QIcon& root = *new QIcon(QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon));
  static const QIcon& category = *new QIcon(QApplication::style()->standardIcon(QStyle::SP_DirIcon));
  switch (index) {
  case 0:
    return root;
  case 1:
    return ParamListImage(4);
  case 2:
    return ParamListImage(2);
  case 3:
    return ParamListImage(3);
  case 4:
    return ParamListImage(1);
  case 5:
    return category;
  default:
    return {};
  }
}

// --- The help list

TSQLHelpListDlg::TSQLHelpListDlg(const TShellContext& context, TSQLHelpList& list, TParamType typeFilter,
                                 bool select, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FList(list), FTypeFilter(typeFilter), FSelect(select) {
  // The dialog serves two uses. With select set it hides the tool bar, and opening a help means
  // choosing it. Otherwise the helps can be created, edited, copied, imported and deleted. The
  // constructor ends by starting LoadList, so the tree is still empty when the dialog first
  // appears.
  setObjectName("SQLHelpListDlg");
  setWindowTitle("SQL Help items");
  auto* layout = new QVBoxLayout(this);
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QStyle* style = QApplication::style();
  // The tool bar shows the commands themselves, each with its key in its hint.
  auto row = [style](const char* name, const char* caption, const QKeySequence& key,
                     QStyle::StandardPixmap icon, std::function<void()> run) {
    return TShellWindow::TCommandRow{.Name = name,
                                     .Caption = caption,
                                     .Keys = {key},
                                     .Icon = style->standardIcon(icon),
                                     .Hint = QString(caption) + " (" +
                                             key.toString(QKeySequence::NativeText) + ")",
                                     .Run = std::move(run)};
  };
  // Rows with a key also go on the tool bar in the loop below. ActOK has none, so it is reached
  // through BtnOK only.
  const TShellWindow::TCommandTable commands = {
      row("ActNew", "New", QKeySequence::New, QStyle::SP_FileIcon, [this] { New(); }),
      row("ActOpen", "Open", QKeySequence::Open, QStyle::SP_DialogOpenButton, [this] { OpenSelected(); }),
      row("ActDelete", "Delete", QKeySequence::Delete, QStyle::SP_TrashIcon, [this] { Delete(); }),
      row("ActCopy", "Copy", QKeySequence::Copy, QStyle::SP_FileLinkIcon, [this] { Copy(); }),
      row("ActImport", "Import", QKeySequence(Qt::CTRL | Qt::Key_I), QStyle::SP_ArrowDown,
          [this] {
            const QString path =
                QFileDialog::getOpenFileName(this, "Import", QString(), "Kestrin SQL Help Files (*.kqh)");
            if (!path.isEmpty()) Import(path.toStdString());
          }),
      {.Name = "ActOK", .Caption = select ? "Select" : "Done", .Run = [this] { accept(); }},
  };
  FShell.AddCommands(commands);
  for (const TShellWindow::TCommandRow& command : commands)
    if (!command.Keys.isEmpty()) ToolBar->addAction(FShell.Action(command.Name));
  layout->addWidget(ToolBar);
  ToolBar->setVisible(!select);
  TreeSQLHelp = NewTree(this, "TreeSQLHelp");
  layout->addWidget(TreeSQLHelp, 1);
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName("StatusLabel");
  layout->addWidget(StatusLabel);
  auto* buttons = new QDialogButtonBox(this);
  BtnOK = buttons->addButton(select ? "Select" : "Done", QDialogButtonBox::AcceptRole);
  BtnOK->setObjectName("BtnOK");
  BtnOK->setDefault(true);
  BtnCancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  BtnCancel->setObjectName("BtnCancel");
  BtnHelp = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  BtnHelp->setObjectName("BtnHelp");
  layout->addWidget(buttons);
  FShell.BindHelp(BtnHelp, "editsqlhelp");
  FShell.BindButton(BtnOK, "ActOK");
  // Cancel does nothing while a job runs, since the jobs here work on helps of the caller's list.
  connect(BtnCancel, &QPushButton::clicked, this, [this] {
    if (!FShell.Busy()) reject();
  });
  // A double click on the root or a category is left to the tree, which folds or unfolds the node.
  connect(TreeSQLHelp, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) {
    if (KindOf(node) == nkHelp) FShell.RunCommand([this] { OpenSelected(); });
  });
  // While the list is being read no command is enabled. Afterwards three of them need a help as
  // the current node. ActOK does not, so Select can be pressed on a category, and the caller then
  // gets no help.
  FShell.OnCommandEnabled = [this](const std::string& name) {
    if (FLoading) return false;
    if (name == "ActOpen" || name == "ActDelete" || name == "ActCopy") return SelectedHelp() != nullptr;
    return true;
  };
  FShell.OnCanClose = [this](std::string& reason) {
    if (!FLoading) return true;
    reason = "Please wait for the SQL helps to be read";
    return false;
  };
  LoadList();
}

TSQLHelpListDlg::~TSQLHelpListDlg() = default;

// Reads the list again from the database as a job and rebuilds the tree at its end.
void TSQLHelpListDlg::LoadList() {
  FLoading = true;
  TreeSQLHelp->clear();
  // clear() has just deleted the root node, so the pointer must be dropped with it. CategoryNode
  // and HelpNode test for null.
  FRoot = nullptr;
  StatusLabel->setText("Reading the SQL helps...");
  TSQLHelpList* list = &FList;
  FShell.RunJob(
      "Reading the SQL helps",
      [list] {
        // BuildTree begins a new category node whenever the category changes from one help to the
        // next, so it relies on the order that Sort leaves.
        list->LoadFromDB();
        list->Sort();
      },
      [this](const std::string& error) {
        FLoading = false;
        StatusLabel->clear();
        StatusLabel->hide();
        // After an error the tree is still built, from whatever the list holds.
        if (!error.empty()) FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        BuildTree();
        FShell.UpdateActions();
      });
}

// Walks the list once, collecting the helps of the current category and handing them to its node
// when the next category begins. With helps in the categories A, A, B, node A gets two children
// and node B one.
void TSQLHelpListDlg::BuildTree() {
  TreeSQLHelp->setUpdatesEnabled(false);
  TreeSQLHelp->clear();
  // The nodes are made apart from the tree and put in at once: a node added
  // to the tree one by one costs the view a change signal for each.
  FRoot = NewNode(nullptr, "SQL Help", nkRoot, SQLHelpTreeImage(0));
  QList<QTreeWidgetItem*> categories;
  QList<QTreeWidgetItem*> helps;
  // Attaches the collected helps to the newest category node. It runs before each new category and
  // once after the loop, without which the last category would stay empty.
  const auto close = [&] {
    if (!categories.isEmpty()) categories.back()->addChildren(helps);
    helps.clear();
  };
  std::string last;
  for (TSQLHelp* help : Pointers(FList)) {
    // ptNone as the filter means that helps of all types are shown.
    if (FTypeFilter != ptNone && help->ParamType != FTypeFilter) continue;
    // The test for an empty list is needed for a first help without a category: its text equals
    // the initial value of last, and there would be no node to put it under.
    if (categories.isEmpty() || help->Category != last) {
      close();
      categories.push_back(NewNode(nullptr, ToQ(help->Category), nkCategory, SQLHelpTreeImage(5)));
      last = help->Category;
    }
    helps.push_back(NewNode(nullptr, ToQ(help->GetHelpName()), nkHelp,
                            SQLHelpTreeImage(HelpImage(help->ParamType)), help));
  }
  close();
  FRoot->addChildren(categories);
  TreeSQLHelp->addTopLevelItem(FRoot);
  FRoot->setExpanded(true);
  TreeSQLHelp->setUpdatesEnabled(true);
}

// Follows the current node, not the selection. The result is null for the root, for a category and
// when there is no current node.
TSQLHelp* TSQLHelpListDlg::SelectedHelp() const {
  return HelpOf(FList, TreeSQLHelp->currentItem());
}

// Compares the whole text with case, among the direct children of the root.
QTreeWidgetItem* TSQLHelpListDlg::CategoryNode(const std::string& category) const {
  if (!FRoot) return nullptr;
  for (int i = 0; i < FRoot->childCount(); ++i) {
    QTreeWidgetItem* node = FRoot->child(i);
    if (KindOf(node) == nkCategory && node->text(0) == ToQ(category)) return node;
  }
  return nullptr;
}

// Finds the node by looking up each key in FList, so it works only while the help is still in the
// list.
QTreeWidgetItem* TSQLHelpListDlg::HelpNode(const TSQLHelp* help) const {
  if (!FRoot) return nullptr;
  for (int i = 0; i < FRoot->childCount(); ++i)
    for (int j = 0; j < FRoot->child(i)->childCount(); ++j)
      if (HelpOf(FList, FRoot->child(i)->child(j)) == help) return FRoot->child(i)->child(j);
  return nullptr;
}

// Expects the help to be in FList already. A new node, and a new category if one is needed, goes
// to the end of its siblings, so the sorted order is not kept until the list is next read.
QTreeWidgetItem* TSQLHelpListDlg::AddHelpNode(TSQLHelp& help) {
  if (!FRoot) BuildTree();
  QTreeWidgetItem* category = CategoryNode(help.Category);
  if (!category) category = NewNode(FRoot, ToQ(help.Category), nkCategory, SQLHelpTreeImage(5));
  QTreeWidgetItem* node =
      NewNode(category, ToQ(help.GetHelpName()), nkHelp, SQLHelpTreeImage(HelpImage(help.ParamType)), &help);
  category->setExpanded(true);
  TreeSQLHelp->setCurrentItem(node);
  return node;
}

// Call this before Discard: once the help has left the list, HelpNode can no longer match its
// node.
void TSQLHelpListDlg::RemoveHelpNode(TSQLHelp* help) {
  QTreeWidgetItem* node = HelpNode(help);
  if (!node) return;
  QTreeWidgetItem* category = node->parent();
  // Deleting the item also takes it out of the tree, so the parent has to be fetched first. A
  // category left without helps is removed as well.
  delete node;
  if (category && category != FRoot && category->childCount() == 0) delete category;
}

// Takes the help out of the list, and does nothing if it is not there.
void TSQLHelpListDlg::Discard(TSQLHelp* help) {
  const int index = FList.IndexOf(help);
  if (index >= 0) FList.Delete(index);
}

bool TSQLHelpListDlg::EditHelp(TSQLHelp& help, bool isNew) {
  return ExecuteSQLHelpDlg(FShell.Context(), isNew, help, this);
}

// The help is added to the list before it is edited, because the dialog needs an object to fill.
// If the user cancels, it is taken out again and the tree has not changed.
void TSQLHelpListDlg::New() {
  TSQLHelp& help = FList.AddNew();
  if (EditHelp(help, true))
    AddHelpNode(help);
  else
    Discard(&help);
}

void TSQLHelpListDlg::OpenSelected() {
  TSQLHelp* help = SelectedHelp();
  if (!help) return;
  // In selection mode opening means choosing. The caller reads SelectedHelp after the dialog has
  // closed.
  if (FSelect) {
    accept();
    return;
  }
  // The node is found again after the dialog by what it held: saving may
  // rename the help or give it its first GUID.
  QTreeWidgetItem* node = HelpNode(help);
  // The key is kept by value as it was before editing, since the loop below compares it with the
  // keys still stored in the tree.
  const QVariant guid = node ? node->data(0, GUIDRole) : QVariant();
  const QVariant name = node ? node->data(0, NameRole) : QVariant();
  if (!EditHelp(*help, false)) return;
  for (QTreeWidgetItemIterator it(TreeSQLHelp); *it; ++it)
    if (KindOf(*it) == nkHelp && (*it)->data(0, GUIDRole) == guid && (*it)->data(0, NameRole) == name) {
      SetHelpKey(**it, *help);
      (*it)->setText(0, ToQ(help->GetHelpName()));
      break;
    }
}

// Makes sure that the source is loaded, then edits a copy of it. For a loaded source ReadSQLHelps
// calls the end routine at once, and no message about reading is shown.
void TSQLHelpListDlg::Copy() {
  TSQLHelp* source = SelectedHelp();
  if (!source) return;
  // The source is read first (as a job when it has not been); the copy is
  // made and edited when that ends.
  if (!source->Loaded) {
    StatusLabel->setText(ToQ("Reading " + source->GetHelpName() + "..."));
    StatusLabel->show();
  }
  ReadSQLHelps(FShell, {source}, [this, source](const std::string& error) {
    StatusLabel->hide();
    const std::string message = !error.empty() ? error : source->Loaded ? "" : UnreadableHelpMessage(*source);
    if (!message.empty()) {
      FShell.Context().Prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
      return;
    }
    // EditCopyOf opens a modal dialog, so it is put off until this end routine has returned and
    // the reading is over.
    AfterWork([this, source] { EditCopyOf(*source); });
  });
}

void TSQLHelpListDlg::EditCopyOf(TSQLHelp& source) {
  TSQLHelp& copy = FList.AddNew();
  // The copy is already in the list, so a failure has to take it out before the exception goes on
  // to AfterWork, which shows it.
  try {
    copy.MakeCopyOf(source);
  } catch (...) {
    Discard(&copy);
    throw;
  }
  // Passed as an existing help although it was just made: the edit dialog copies the contents only
  // when isNew is false, and with true it would open empty. The help type is therefore locked too.
  if (EditHelp(copy, false))
    AddHelpNode(copy);
  else
    Discard(&copy);
}

// Runs then from the event loop once the current routine has returned. OwnWorkRunning is set
// meanwhile, so the gap counts as work in progress. The timer is tied to the dialog and does not
// fire if the dialog is destroyed first.
void TSQLHelpListDlg::AfterWork(std::function<void()> then) {
  FShell.OwnWorkRunning = true;
  QTimer::singleShot(0, this, [this, then] {
    // Reset before the call, so that then can start work of its own.
    FShell.OwnWorkRunning = false;
    // An exception must not escape into Qt's event loop, which does not support it, so it ends
    // here as a message.
    try {
      then();
    } catch (const std::exception& e) {
      FShell.Context().Prompter.MessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
    }
    FShell.UpdateActions();
  });
}

// No is the default answer. The node and the list entry go only after the job has succeeded, so a
// failed deletion leaves both in place.
void TSQLHelpListDlg::Delete() {
  TSQLHelp* help = SelectedHelp();
  if (!help) return;
  if (FShell.Context().Prompter.MessageDlg("Are you sure you wish to delete " + help->GetHelpName() + " ?",
                                           TMsgDlgType::mtConfirmation, mbYes | mbNo | mbDefaultNo) != mrYes)
    return;
  FShell.RunJob(
      "Deleting " + help->GetHelpName(), [help] { help->Delete(); },
      [this, help](const std::string& error) {
        if (!error.empty()) {
          FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
          return;
        }
        RemoveHelpNode(help);
        Discard(help);
      });
}

// Loads the file into a new entry of the list, settles a clash with a registered help, and opens
// the result for editing. Every way out other than a save takes the new entry off the list again.
void TSQLHelpListDlg::Import(const std::string& path) {
  TSQLHelp& imported = FList.AddNew();
  if (!imported.LoadFromFile(path)) {
    Discard(&imported);
    return;
  }
  // The search has to wait for the load, since the GUID comes from the file. The imported help
  // skips itself, as it is in the list too, and one without a GUID clashes with nothing.
  TSQLHelp* existing = nullptr;
  for (TSQLHelp* help : Pointers(FList))
    if (help != &imported && !imported.GUID.empty() && SameText(help->GUID, imported.GUID)) existing = help;
  if (existing) {
    const std::string question =
        "A help item with the same identifier is already in the database\r\nExisting item : " +
        existing->GetHelpName() + ", " + existing->GetVersionInfo() +
        "\r\nImported item : " + imported.GetVersionInfo() + "\r\n" +
        "Do you wish to replace it with this one?";
    if (FShell.Context().Prompter.MessageDlg(question, TMsgDlgType::mtInformation,
                                             mbYes | mbNo | mbDefaultNo) != mrYes) {
      Discard(&imported);
      return;
    }
    // The imported help takes the place of the registered one; the files
    // stay where they are until it is saved.
    imported.SetHelpName(existing->GetHelpName(), false);
    imported.SQLHelpID = existing->SQLHelpID;
  }
  // As in EditCopyOf, isNew is false so that the dialog starts from the loaded contents.
  if (!EditHelp(imported, false)) {
    Discard(&imported);
    return;
  }
  // The registered help leaves the list only now, after the imported one was saved. Cancelling the
  // edit dialog leaves it untouched.
  if (existing) {
    RemoveHelpNode(existing);
    Discard(existing);
  }
  AddHelpNode(imported);
}

// --- The helps published for a variable

TParamHelpListDlg::TParamHelpListDlg(const TShellContext& context, const std::string& paramName,
                                     TSQLHelpList& helpList, TParamType typeFilter, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FWorking(std::make_unique<TSQLHelpList>()),
      FAvailable(std::make_unique<TSQLHelpList>()), FTypeFilter(typeFilter) {
  // Works on two lists of its own: FWorking, a copy of the caller's published helps, and
  // FAvailable, a copy of the registered ones. The caller's list is not changed here.
  // ExecuteParamHelpListDlg copies FWorking back when the dialog is accepted.
  setObjectName("ParamHelpListDlg");
  setWindowTitle(ToQ("Published help for " + paramName));
  FWorking->Assign(helpList);
  auto* layout = new QVBoxLayout(this);
  auto* trees = new QHBoxLayout;
  TreeAllSQLHelp = NewTree(this, "TreeAllSQLHelp");
  TreePublishedHelp = NewTree(this, "TreePublishedHelp");
  for (QTreeWidget* tree : {TreeAllSQLHelp, TreePublishedHelp})
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* middle = new QVBoxLayout;
  BtnAdd = new QPushButton("&Add >", this);
  BtnAdd->setObjectName("BtnAdd");
  BtnAdd->setToolTip("Add to published help");
  BtnRemove = new QPushButton("< &Remove", this);
  BtnRemove->setObjectName("BtnRemove");
  BtnRemove->setToolTip("Remove from published help");
  middle->addStretch();
  middle->addWidget(BtnAdd);
  middle->addWidget(BtnRemove);
  middle->addStretch();
  auto titled = [this](const char* title, QTreeWidget* tree) {
    auto* column = new QVBoxLayout;
    auto* label = new QLabel(title, this);
    label->setBuddy(tree);
    column->addWidget(label);
    column->addWidget(tree, 1);
    return column;
  };
  trees->addLayout(titled("A&vailable help", TreeAllSQLHelp), 1);
  trees->addLayout(middle);
  trees->addLayout(titled("&Published help", TreePublishedHelp), 1);
  layout->addLayout(trees, 1);
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName("StatusLabel");
  StatusLabel->hide();
  layout->addWidget(StatusLabel);
  auto* buttons = new QDialogButtonBox(this);
  BtnSave = buttons->addButton("Save ", QDialogButtonBox::AcceptRole);
  BtnSave->setObjectName("BtnSave");
  BtnCancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  BtnCancel->setObjectName("BtnCancel");
  BtnHelp = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  BtnHelp->setObjectName("BtnHelp");
  layout->addWidget(buttons);
  FShell.BindHelp(BtnHelp, "addaqueryvariable");
  connect(BtnSave, &QPushButton::clicked, this, [this] {
    // Helps being read to be published are not dropped by saving meanwhile.
    if (!FShell.OwnWorkRunning) accept();
  });
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(BtnAdd, &QPushButton::clicked, this, [this] { FShell.RunCommand([this] { AddSelected(); }); });
  connect(BtnRemove, &QPushButton::clicked, this,
          [this] { FShell.RunCommand([this] { RemoveSelected(); }); });
  for (QTreeWidget* tree : {TreeAllSQLHelp, TreePublishedHelp})
    connect(tree, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  // The registered helps, read again as a job; the trees fill when it ends.
  BuildTrees();
  UpdateButtons();
  TSQLHelpList* shared = SessionSQLHelpList();
  // Without a session list the available side stays empty, but published helps can still be
  // removed and saved.
  if (!shared) return;
  FShell.RunJob(
      "Reading the SQL helps",
      [shared] {
        shared->LoadFromDB();
        shared->Sort();
      },
      [this, shared](const std::string& error) {
        if (!error.empty()) FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // The copy is made in the end routine, after the job has finished with the shared list.
        // From then on the left tree refers to this dialog's own helps.
        FAvailable->Assign(*shared);
        BuildTrees();
        UpdateButtons();
      });
}

// Has to be called whenever a selection changes or work starts or ends. During work all three
// buttons are off, so that neither list changes under a job.
void TParamHelpListDlg::UpdateButtons() {
  BtnAdd->setEnabled(!FShell.OwnWorkRunning && !TreeAllSQLHelp->selectedItems().isEmpty());
  BtnRemove->setEnabled(!FShell.OwnWorkRunning && !TreePublishedHelp->selectedItems().isEmpty());
  BtnSave->setEnabled(!FShell.OwnWorkRunning);
}

TParamHelpListDlg::~TParamHelpListDlg() = default;

// Refills both trees from the two lists. The old nodes are deleted, so the selection is lost and
// node pointers kept from before must not be used.
void TParamHelpListDlg::BuildTrees() {
  auto fill = [](QTreeWidget* tree, const std::vector<TSQLHelp*>& helps) {
    tree->clear();
    QTreeWidgetItem* root = NewNode(nullptr, "Published Help", nkRoot, SQLHelpTreeImage(0));
    // The root and the categories cannot be selected, so selectedItems() gives helps only.
    root->setFlags(root->flags() & ~Qt::ItemIsSelectable);
    tree->addTopLevelItem(root);
    QTreeWidgetItem* category = nullptr;
    std::string last;
    for (TSQLHelp* help : helps) {
      // As in BuildTree, a new category begins when the text changes, and the first help always
      // gets one, even with an empty category. Nothing is sorted here: helps in the order A, B, A
      // would give three category nodes.
      if (!category || help->Category != last) {
        category = NewNode(root, ToQ(help->Category), nkCategory, SQLHelpTreeImage(5));
        category->setFlags(category->flags() & ~Qt::ItemIsSelectable);
        last = help->Category;
      }
      NewNode(category, ToQ(help->GetHelpName()), nkHelp, SQLHelpTreeImage(HelpImage(help->ParamType)), help);
    }
    tree->expandAll();
  };
  std::vector<TSQLHelp*> published = Pointers(*FWorking);
  fill(TreePublishedHelp, published);
  std::vector<TSQLHelp*> available;
  // Offers helps of exactly the wanted type. Unlike in TSQLHelpListDlg, ptNone does not stand for
  // all types here. A help is left out when FWorking compares it as vsSame, while one with any
  // other result can still be added.
  for (TSQLHelp* help : Pointers(*FAvailable))
    if (help->ParamType == FTypeFilter && FWorking->CompareVersion(*help) != vsSame)
      available.push_back(help);
  fill(TreeAllSQLHelp, available);
}

TSQLHelp* TParamHelpListDlg::AvailableHelp(const QTreeWidgetItem* node) const {
  return HelpOf(*FAvailable, node);
}

// Publishes the helps selected on the left. The pointers are gathered before the read starts,
// because the end routine rebuilds the trees and the selected nodes are then gone.
void TParamHelpListDlg::AddSelected() {
  std::vector<TSQLHelp*> chosen;
  const QList<QTreeWidgetItem*> nodes = TreeAllSQLHelp->selectedItems();
  for (auto node = nodes.rbegin(); node != nodes.rend(); ++node)
    if (TSQLHelp* help = AvailableHelp(*node)) chosen.push_back(help);
  if (chosen.empty()) return;
  // The chosen helps not read yet are read as a job; they are published when
  // it ends, those that could not be read left out.
  ReadSQLHelps(FShell, chosen, [this, chosen](const std::string& error) {
    StatusLabel->hide();
    if (!error.empty()) FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
    // Runs after an error too, so helps that were read before the failure are still published.
    for (TSQLHelp* help : chosen)
      if (help->Loaded) FWorking->AddCopyIfNew(*help);
    BuildTrees();
    UpdateButtons();
  });
  // If all chosen helps were loaded already, the end routine has run by now and there is nothing
  // to wait for. Only when a job is under way is the message shown and are the buttons switched
  // off.
  if (FShell.OwnWorkRunning) {
    StatusLabel->setText("Reading the SQL helps...");
    StatusLabel->show();
    UpdateButtons();
  }
}

void TParamHelpListDlg::RemoveSelected() {
  const QList<QTreeWidgetItem*> nodes = TreePublishedHelp->selectedItems();
  // The trees are rebuilt only after the loop, which keeps the nodes valid. Each index is looked
  // up just before its deletion, since earlier deletions shift those behind them.
  for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
    const int index = FWorking->IndexOf(HelpOf(*FWorking, *node));
    if (index >= 0) FWorking->Delete(index);
  }
  BuildTrees();
}

// --- The choice of items of one help

TSelSQLHelpItemDlg::TSelSQLHelpItemDlg(const TShellContext& context, TSQLHelp& help, bool multiple,
                                       QWidget* parent)
    : QDialog(parent), FShell(*this, context), FHelp(help) {
  setObjectName("SelSQLHelpItemDlg");
  setWindowTitle(ToQ(help.GetHelpName().empty() ? "Select SQL Help Item" : help.GetHelpName()));
  auto* layout = new QVBoxLayout(this);
  DescriptionLabel = new QLabel(ToQ(help.Description), this);
  DescriptionLabel->setObjectName("DescriptionLabel");
  DescriptionLabel->setWordWrap(true);
  layout->addWidget(DescriptionLabel);
  EditFilter = new QLineEdit(this);
  EditFilter->setObjectName("EditFilter");
  EditFilter->setPlaceholderText("Type to filter the items");
  EditFilter->setClearButtonEnabled(true);
  layout->addWidget(EditFilter);
  // FModel holds one row for each item in the help's order, and FFilter hides the rows that do not
  // match. The list shows rows of the filter, so a row must be mapped back before it is used as an
  // item index, as Chosen does.
  FModel = new QStringListModel(this);
  FFilter = new QSortFilterProxyModel(this);
  FFilter->setSourceModel(FModel);
  FFilter->setFilterCaseSensitivity(Qt::CaseInsensitive);
  ListSQLHelpItems = new QListView(this);
  ListSQLHelpItems->setObjectName("ListSQLHelpItems");
  ListSQLHelpItems->setModel(FFilter);
  ListSQLHelpItems->setUniformItemSizes(true);
  ListSQLHelpItems->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListSQLHelpItems->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection
                                              : QAbstractItemView::SingleSelection);
  ListSQLHelpItems->setMinimumSize(fontMetrics().horizontalAdvance("M") * 30, fontMetrics().height() * 16);
  layout->addWidget(ListSQLHelpItems, 1);
  auto* buttons = new QDialogButtonBox(this);
  BtnOK = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  BtnOK->setObjectName("BtnOK");
  BtnOK->setDefault(true);
  BtnCancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  BtnCancel->setObjectName("BtnCancel");
  BtnHelp = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  BtnHelp->setObjectName("BtnHelp");
  layout->addWidget(buttons);
  FShell.BindHelp(BtnHelp, "setaqueryvariable");
  // Goes through Choose and not straight to accept(), so that nothing is accepted while items are
  // still being read.
  connect(BtnOK, &QPushButton::clicked, this, [this] { Choose(); });
  connect(BtnCancel, &QPushButton::clicked, this, [this] {
    // Cancel stops the reading of the items as well (the help's file is read
    // into a copy of its own, which can be left to end).
    if (FLoading && !FReading) FShell.StopJob();
    reject();
  });
  connect(ListSQLHelpItems, &QListView::doubleClicked, this, [this] { Choose(); });
  connect(EditFilter, &QLineEdit::textChanged, this, [this](const QString& text) { SetFilter(text); });
  // Down from the filter goes to the list.
  auto* down = new QShortcut(QKeySequence(Qt::Key_Down), EditFilter, nullptr, nullptr, Qt::WidgetShortcut);
  connect(down, &QShortcut::activated, ListSQLHelpItems, [this] { ListSQLHelpItems->setFocus(); });
  // Comes last because LoadItems, or the job it starts, changes the model, the button and the
  // label made above.
  LoadItems();
}

TSelSQLHelpItemDlg::~TSelSQLHelpItemDlg() = default;

// Works in up to two stages: an unread registered help is read and the method calls itself again,
// then a dynamic help without items has them loaded. A help that is not Loaded but has no positive
// SQLHelpID skips the first stage, so a new help can be tried out before it is saved.
void TSelSQLHelpItemDlg::LoadItems() {
  // A registered help not read yet is read first, as a job.
  if (!FHelp.Loaded && FHelp.SQLHelpID > 0) {
    FLoading = true;
    FReading = true;
    BtnOK->setEnabled(false);
    // This row is only a notice. Choose and Chosen do nothing useful while FLoading is set, so it
    // cannot be picked as an item.
    FModel->setStringList({"Reading the items..."});
    ReadSQLHelps(FShell, {&FHelp}, [this](const std::string& error) {
      FLoading = false;
      FReading = false;
      BtnOK->setEnabled(true);
      FModel->setStringList({});
      const std::string message = !error.empty() ? error : FHelp.Loaded ? "" : UnreadableHelpMessage(FHelp);
      if (!message.empty()) {
        FShell.Context().Prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
        reject();
        return;
      }
      // The label was made before the help was read, so its text is set again.
      DescriptionLabel->setText(ToQ(FHelp.Description));
      LoadItems();
    });
    return;
  }
  // The items of a fixed help are part of the help and are shown directly. A dynamic help runs its
  // SELECT only if its items are not loaded yet; TestRun clears ItemsLoaded to force that.
  if (FHelp.SQLHelpType == shtDynamic && !FHelp.ItemsLoaded) {
    FLoading = true;
    BtnOK->setEnabled(false);
    FModel->setStringList({"Reading the items..."});
    // This job works on the help itself, not on a copy as ReadSQLHelps does. That is why Cancel
    // stops it before closing.
    TSQLHelp* help = &FHelp;
    FShell.RunJob(
        "Reading " + FHelp.GetHelpName(), [help] { help->LoadDynamicItems(); },
        [this](const std::string& error) {
          FLoading = false;
          BtnOK->setEnabled(true);
          FModel->setStringList({});
          if (!error.empty()) {
            // A read the user stopped (Cancel, Escape) ended as asked.
            FShell.TellJobFailure(error, FShell.JobStopped());
            return;
          }
          ShowItems();
        });
    return;
  }
  ShowItems();
}

// The names go into the model in the order of the items, so a source row is also the index of its
// item. The first visible row is selected, and OK can be pressed at once.
void TSelSQLHelpItemDlg::ShowItems() {
  QStringList names;
  names.reserve(FHelp.GetItems().GetCount());
  for (TSQLHelpItem* item : Pointers(FHelp.GetItems()))
    names << ToQ(item->GetParamName());
  FModel->setStringList(names);
  if (FFilter->rowCount() > 0)
    ListSQLHelpItems->selectionModel()->select(FFilter->index(0, 0), QItemSelectionModel::ClearAndSelect);
  ListSQLHelpItems->setCurrentIndex(FFilter->index(0, 0));
}

// The text is matched literally and without regard to case. A selected row that is filtered out
// loses its selection, and the first remaining row then takes it: with Anna selected among Anna
// and Bert, typing "be" leaves Bert, now selected. A selected row that still matches stays
// selected.
void TSelSQLHelpItemDlg::SetFilter(const QString& text) {
  FFilter->setFilterFixedString(text);
  if (FFilter->rowCount() > 0 && ListSQLHelpItems->selectionModel()->selectedIndexes().isEmpty())
    ListSQLHelpItems->setCurrentIndex(FFilter->index(0, 0));
}

// Gives the selected items in the help's own order, not in the order they were clicked. The list
// is empty, never null, while loading or with no selection.
std::unique_ptr<TSQLHelpItemRefList> TSelSQLHelpItemDlg::Chosen() const {
  auto chosen = std::make_unique<TSQLHelpItemRefList>();
  if (FLoading) return chosen;
  std::vector<int> rows;
  // A row in the list is a position among the filtered rows. If the filter leaves source rows 2
  // and 5, view row 1 maps to 5.
  for (const QModelIndex& index : ListSQLHelpItems->selectionModel()->selectedIndexes())
    rows.push_back(FFilter->mapToSource(index).row());
  // Qt promises no order for selectedIndexes(), so rows 4 and 1 are put back to 1 and 4.
  std::sort(rows.begin(), rows.end());
  for (int row : rows)
    if (row >= 0 && row < FHelp.GetItems().GetCount()) chosen->Add(*FHelp.GetItems().GetItem(row));
  return chosen;
}

// OK without a chosen item closes the dialog like Cancel, so an accepted dialog has at least one
// item.
void TSelSQLHelpItemDlg::Choose() {
  if (FLoading) return;
  if (Chosen()->GetCount() > 0)
    accept();
  else
    reject();
}

// --- Entry routines

void ExecuteSQLHelpListDlg(const TShellContext& context, TSQLHelpList& list, QWidget* parent) {
  // Opened with ptNone and without selection mode, so it shows all types and the full tool bar.
  // The result of exec() is not needed, as changes are saved while the dialog is open.
  TSQLHelpListDlg dialog(context, list, ptNone, false, parent);
  dialog.exec();
}

// The help returned belongs to the given list, not to the dialog, and is not to be deleted by the
// caller. The result is null after Cancel, and also when Select was pressed with no help as the
// current node.
TSQLHelp* ExecuteSQLHelpListDlgSelect(const TShellContext& context, TSQLHelpList& list, TParamType typeFilter,
                                      QWidget* parent) {
  TSQLHelpListDlg dialog(context, list, typeFilter, true, parent);
  if (dialog.exec() != QDialog::Accepted) return nullptr;
  return dialog.SelectedHelp();
}

std::unique_ptr<TSQLHelpItemRefList> ExecuteSQLHelpListDlgSelectItems(const TShellContext& context,
                                                                      TSQLHelpList& list,
                                                                      TParamType typeFilter, bool multiple,
                                                                      QWidget* parent) {
  // Two dialogs in turn: first the help, then its items. Cancelling either of them gives null.
  TSQLHelp* help = ExecuteSQLHelpListDlgSelect(context, list, typeFilter, parent);
  if (!help) return nullptr;
  return ExecuteSelSQLHelpItemDlg(context, *help, multiple, parent);
}

bool ExecuteParamHelpListDlg(const TShellContext& context, const std::string& paramName,
                             TSQLHelpList& helpList, TParamType typeFilter, QWidget* parent) {
  TParamHelpListDlg dialog(context, paramName, helpList, typeFilter, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Must happen while the dialog still exists, since the working list belongs to it. When false is
  // returned the caller's list is as it was.
  helpList.Assign(dialog.Working());
  return true;
}

// Cancelling and choosing nothing both give null, so a list that is returned always has at least
// one item.
std::unique_ptr<TSQLHelpItemRefList> ExecuteSelSQLHelpItemDlg(const TShellContext& context, TSQLHelp& help,
                                                              bool multiple, QWidget* parent) {
  TSelSQLHelpItemDlg dialog(context, help, multiple, parent);
  if (dialog.exec() != QDialog::Accepted) return nullptr;
  auto chosen = dialog.Chosen();
  if (chosen->GetCount() == 0) return nullptr;
  return chosen;
}
