/*
 * Edits one repository: reads its index, offers the local queries and SQL help it lacks, takes
 * items in or out and publishes the result into a folder. Loading starts after the first show and
 * is a chain in which each job's end starts the next: LoadAll, at times AwaitExplorerCategories,
 * then LoadLocalQueries and LoadLocalHelps, which sets FLoaded. FWorking is set over that whole
 * chain, an add and a save, and the commands and closing are refused meanwhile. Jobs hold the
 * repository and the categories by shared pointer, while widgets are touched in the jobs' ends.
 */
#include "shell/uEditRepositoryDlg.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <filesystem>

#include "engine/uQueryCats.h"
#include "engine/uRepository.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "shell/uProgressDialog.h"
#include "shell/uRepositoryFrame.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uWindowHost.h"

namespace fs = std::filesystem;

namespace {

// Item data of the two local trees: a query's item holds its SQLID under SQLIDRole, a help item
// its GUID under GUIDRole. AddSelected reads them back by the same roles.
constexpr int SQLIDRole = Qt::UserRole;
constexpr int GUIDRole = Qt::UserRole + 1;
const char* const HelpTopic = "editarepositorye";

// Name and folder of a repository from its index file's path.
void SetFromPath(TRepository& repository, const std::string& path) {
  // "/data/Sales.KQR" gives the folder "/data" and the name "Sales": the extension is looked for
  // in a lowercase copy and erased at that position in the original. URL comes last, since
  // GetRepositoryFileName is asked once folder and name are set.
  const fs::path file(path);
  repository.LocalPath = file.parent_path().string();
  std::string name = file.filename().string();
  const std::size_t at = LowerCase(name).find(".kqr");
  if (at != std::string::npos) name.erase(at, 4);
  repository.Name = name;
  repository.URL = repository.GetRepositoryFileName();
}

// What reading the repository and the local lists found.
struct TLoadResult {
  // Filled by the job on the worker and read in the job's end, so the two do not touch it at the
  // same time.
  bool ReadFailed = false;
  // The read failed as the user's stop ended it.
  bool ReadStopped = false;
  std::string Message;
  // At most one message for each category, as LoadCategoryQueries leaves a category's queries at
  // the first one that fails to load.
  std::vector<std::string> Errors;
};

// loadQueries: the category's queries are read first (the explorer's list
// has them already).
void LoadCategoryQueries(TVexaQueryCat& category, TRepository& repository, TLoadResult& result,
                         bool loadQueries) {
  if (loadQueries) category.LoadQueries();
  for (TVexaQuery& query : category.GetQueries()) {
    if (query.GetCategoryName().empty()) query.SetCategoryName(category.CategoryName);
    TRepositoryEntry* entry = repository.GetQueries().FindByGUID(query.GUID);
    // A query the repository does not list is not loaded in full here; AddSelected does that when
    // the user picks it.
    if (!entry) continue;
    if (!query.Loaded && !query.Load(true)) {
      ReportProgramError("Unable to load the query " + query.GetSQLName(), ecQueryFile);
      result.Errors.push_back("Error reading " + query.GetFilePath());
      break;
    }
    // Publishing writes the local query as it is now.
    repository.GetQueries().AssignHeader(*entry, query);
  }
  // Sub-categories are visited even when a query of this category failed, with the same result
  // object collecting their errors.
  for (TVexaQueryCat& sub : category.GetSubCategories())
    LoadCategoryQueries(sub, repository, result, loadQueries);
}

// The folder of the index file is written ".\\" in index files (as every
// installation reads it) and shown in this system's form, "./".
QString ShownRepositoryPath(const std::string& path) {
  return path == ".\\" || path == "./" ? QString("./") : QStr(path);
}

// Turns what the user typed back into the index file's form: " ./ " and ".\\" are both stored as
// the backslash form, spaces around them ignored. Other text is stored as it was typed.
std::string StoredRepositoryPath(const QString& text) {
  const std::string path = StdStr(text);
  return Trim(path) == "./" || Trim(path) == ".\\" ? std::string(".\\") : path;
}

} // namespace

// The order of the calls matters: the path field and the frame must exist before they are filled,
// and CreateTreesAndRepository adds the add and remove commands that OnCommandEnabled, set in
// ConnectCommands, answers for. The frame gets a plain pointer to the repository that FRepository
// keeps alive. Nothing is read yet; that waits for the first show.
TEditRepositoryDlg::TEditRepositoryDlg(TShellContext context, const std::string& path, QWidget* parent)
    : QDialog(parent), FContext(context), FShell(*this, context), FPath(path),
      FRepository(std::make_shared<TRepository>()), FCategories(std::make_shared<TVexaQueryCatList>()) {
  setObjectName("EditRepositoryDlg");
  setWindowTitle("Edit Repository");
  FShell.StateSection = "EditRepositoryDlg";
  auto* layout = new QVBoxLayout(this);

  CreatePathFields(layout);
  CreateTreesAndRepository(layout);
  CreateBottomRow(layout);
  ConnectCommands();
  BtnEditPath->setText(QStr(path));
  RepositoryFrame1->SetRepository(FRepository.get());
  resize(900, 520);
}

void TEditRepositoryDlg::CreatePathFields(QVBoxLayout* layout) {
  auto* fields = new QFormLayout;
  auto* pathRow = new QHBoxLayout;
  BtnEditPath = new QLineEdit(this);
  BtnEditPath->setObjectName("BtnEditPath");
  BtnEditPath->setPlaceholderText("Index file of the repository (.kqr)");
  BtnBrowsePath = new QPushButton("&Browse...", this);
  BtnBrowsePath->setObjectName("BtnBrowsePath");
  pathRow->addWidget(BtnEditPath, 1);
  pathRow->addWidget(BtnBrowsePath);
  EditQueryPath = new QLineEdit(ShownRepositoryPath(".\\"), this);
  EditQueryPath->setObjectName("EditQueryPath");
  EditHelpPath = new QLineEdit(ShownRepositoryPath(".\\"), this);
  EditHelpPath->setObjectName("EditHelpPath");
  auto* pathLabel = new QLabel("&Local Path", this);
  pathLabel->setBuddy(BtnEditPath);
  fields->addRow(pathLabel, pathRow);
  fields->addRow("&Query Path", EditQueryPath);
  fields->addRow("&SQLHelpPath", EditHelpPath);
  layout->addLayout(fields);
}

void TEditRepositoryDlg::CreateTreesAndRepository(QVBoxLayout* layout) {
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  PageControl1 = new QTabWidget(splitter);
  PageControl1->setObjectName("PageControl1");
  TreeSQL = new QTreeWidget(PageControl1);
  TreeSQL->setObjectName("TreeSQL");
  TreeSQL->setHeaderHidden(true);
  TreeSQL->setSelectionMode(QAbstractItemView::ExtendedSelection);
  TreeSQLHelp = new QTreeWidget(PageControl1);
  TreeSQLHelp->setObjectName("TreeSQLHelp");
  TreeSQLHelp->setHeaderHidden(true);
  TreeSQLHelp->setSelectionMode(QAbstractItemView::ExtendedSelection);
  PageControl1->addTab(TreeSQL, "Queries");
  PageControl1->addTab(TreeSQLHelp, "SQL Help");
  auto* middle = new QWidget(splitter);
  auto* middleLayout = new QVBoxLayout(middle);
  middleLayout->addStretch(1);
  QStyle* style = this->style();
  // The commands are added before the buttons are bound and before the frame asks for
  // "ActionRemove", since both look them up by name.
  FShell.AddCommand("ActionAdd", "&Add >>", [this] { AddSelected(); })->setToolTip("Add to repository");
  FShell.AddCommand("ActionRemove", "<< &Remove", [this] { RemoveSelected(); })
      ->setToolTip("Remove from repository");
  BtnAdd = new QPushButton(style->standardIcon(QStyle::SP_ArrowRight), "&Add >>", middle);
  BtnAdd->setObjectName("BtnAdd");
  BtnAdd->setToolTip("Add to repository");
  BtnRemove = new QPushButton(style->standardIcon(QStyle::SP_ArrowLeft), "<< &Remove", middle);
  BtnRemove->setObjectName("BtnRemove");
  BtnRemove->setToolTip("Remove from repository");
  // The buttons run the commands and follow their enabled states.
  for (const auto& [button, name] : {std::pair{BtnAdd, "ActionAdd"}, std::pair{BtnRemove, "ActionRemove"}}) {
    FShell.BindButton(button, name);
    // Both buttons start disabled, as nothing is loaded or selected yet.
    button->setEnabled(false);
  }
  middleLayout->addWidget(BtnAdd);
  middleLayout->addWidget(BtnRemove);
  middleLayout->addStretch(1);
  RepositoryFrame1 = new TRepositoryFrame(FContext, splitter);
  RepositoryFrame1->SetSelectAction(FShell.Action("ActionRemove"));
  splitter->addWidget(PageControl1);
  splitter->addWidget(middle);
  splitter->addWidget(RepositoryFrame1);
  // Stretch goes by position in the splitter: 0 is the local tabs, 1 the column of buttons, 2 the
  // repository. The column is given no stretch factor, so a new widget put between them would
  // shift these numbers.
  splitter->setStretchFactor(0, 2);
  splitter->setStretchFactor(2, 3);
  layout->addWidget(splitter, 1);
}

void TEditRepositoryDlg::CreateBottomRow(QVBoxLayout* layout) {
  auto* bottom = new QHBoxLayout;
  auto* versionLabel = new QLabel("Quorin &version", this);
  edtVersion = new QLineEdit(this);
  edtVersion->setObjectName("edtVersion");
  versionLabel->setBuddy(edtVersion);
  bottom->addWidget(versionLabel);
  bottom->addWidget(edtVersion);
  bottom->addStretch(1);
  auto* buttons = new QDialogButtonBox(this);
  BtnSave = buttons->addButton("Save ", QDialogButtonBox::AcceptRole);
  BtnSave->setObjectName("BtnSave");
  BtnSave->setDefault(true);
  BtnCancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  BtnCancel->setObjectName("BtnCancel");
  BtnHelp = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  BtnHelp->setObjectName("BtnHelp");
  bottom->addWidget(buttons);
  layout->addLayout(bottom);
}

void TEditRepositoryDlg::ConnectCommands() {
  FShell.AddCommand("ActionSave", "Save ", [this] { Save(); });
  connect(BtnSave, &QPushButton::clicked, FShell.Action("ActionSave"), &QAction::trigger);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  FShell.BindHelp(BtnHelp, HelpTopic);
  connect(BtnBrowsePath, &QPushButton::clicked, this, [this] { BrowsePath(); });
  // The typed version goes straight into the session's parameters, without waiting for Save, and
  // stays there until the destructor puts the program's own back. textEdited reports the user's
  // typing alone, so the setText at the end of loading does not write here.
  connect(edtVersion, &QLineEdit::textEdited, this,
          [this](const QString& text) { FContext.Params.ApplicationVersion = StdStr(text); });
  for (QTreeWidget* tree : {TreeSQL, TreeSQLHelp})
    connect(tree, &QTreeWidget::itemSelectionChanged, this, [this] { FShell.UpdateActions(); });

  // Decides for every command, Save included: nothing is enabled before loading has ended or while
  // a job works. Adding also needs a selection in the tab now shown, removing one in the
  // repository's frame. Since the answer depends on FLoaded, FWorking and the selections,
  // UpdateActions has to follow when they change.
  FShell.OnCommandEnabled = [this](const std::string& name) {
    if (!FLoaded || FWorking) return false;
    if (name == "ActionAdd") {
      QTreeWidget* tree = PageControl1->currentIndex() == 0 ? TreeSQL : TreeSQLHelp;
      return !tree->selectedItems().isEmpty();
    }
    if (name == "ActionRemove") {
      bool isHelp = false;
      return !RepositoryFrame1->SelectedGUID(isHelp).empty();
    }
    return true;
  };
  // Refuses a close, with the reason to show, as long as FWorking is set. That covers loading and
  // adding as well as saving, so each job's end has to clear the flag before it closes the dialog.
  FShell.OnCanClose = [this](std::string& reason) {
    if (!FWorking) return true;
    reason = "Please wait for the repository to be written before closing this window";
    return false;
  };
  BtnBrowsePath->setEnabled(true);
  // Kept as a replaceable function, which BrowsePath calls. The save mode lets the user name an
  // index that does not exist yet, and "Sales" typed without an extension becomes "Sales.kqr". A
  // cancelled choice gives an empty string, on which BrowsePath leaves the field as it was.
  AskIndexPath = [this] {
    QFileDialog dialog(this, "Repository index", BtnEditPath->text(), "Kestrin Query Repository (*.kqr)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("kqr");
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
               ? StdStr(dialog.selectedFiles().first())
               : std::string();
  };
}

TEditRepositoryDlg::~TEditRepositoryDlg() {
  // Gone with its parent while it worked: the job's end, which would hide
  // the progress window, no longer reaches it.
  if (FWorking) HideProgress();
  // The version the user may have overridden goes back to the program's own.
  FContext.Params.ApplicationVersion = FContext.DataModule.GetFileVersion();
}

void TEditRepositoryDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can be shown more than once, but is loaded once. When it is hidden again before the
  // timer fires, the flag goes back to false, so that the next show starts the loading after all.
  if (FLoadStarted) return;
  FLoadStarted = true;
  // Once the dialog's own window is shown: the window manager keeps the
  // progress window over it only when that window is already there.
  QTimer::singleShot(0, this, [this] {
    if (isVisible())
      LoadAll();
    else
      FLoadStarted = false;
  });
}

void TEditRepositoryDlg::ShowProgressOver(const std::string& caption, const std::string& text, int animation,
                                          int parts) {
  // The session's progress may be something other than a widget; the cast then gives null and the
  // window handling is skipped, while the progress itself is still started below.
  auto* window = dynamic_cast<QWidget*>(&SessionProgress(FContext));
  if (window && windowHandle()) {
    // winId() makes the native window when there is none yet; without it windowHandle() could be
    // null and the progress window would not be tied to this dialog.
    window->winId();
    if (QWindow* handle = window->windowHandle(); handle && handle->transientParent() != windowHandle()) {
      // The window manager keeps a window over the one it is transient for,
      // and the program's modality lets it take input.
      window->hide();
      handle->setTransientParent(windowHandle());
    }
  }
  ShowProgressDlg(FContext, caption, text, animation, parts);
}

void TEditRepositoryDlg::HideProgress() {
  SessionProgress(FContext).HideProgress();
  if (auto* window = dynamic_cast<QWidget*>(&SessionProgress(FContext)))
    if (QWindow* handle = window->windowHandle(); handle && handle->transientParent() == windowHandle())
      handle->setTransientParent(nullptr);
  // The keyboard, which the progress window may have taken, is the
  // dialog's again.
  if (isVisible()) activateWindow();
}

// Ends a loading that cannot go on. FWorking is cleared first, as OnCanClose refuses a close while
// it is set. The message and the reject are deferred together and in that order, so the user reads
// the text over the open dialog. FLoaded stays false, which keeps the commands disabled until
// then.
void TEditRepositoryDlg::CloseUnread(const std::string& message, bool stopped) {
  FWorking = false;
  HideProgress();
  FShell.UpdateActions();
  FContext.WorkService().Defer(this, [this, message, stopped] {
    FContext.Prompter.MessageDlg(message, stopped ? TMsgDlgType::mtInformation : TMsgDlgType::mtError, mbOK);
    reject();
  });
}

void TEditRepositoryDlg::LoadAll() {
  // Three parts for the three steps of the chain, one taken in the end of each job: "Loading local
  // queries", "Loading local SQL Help" and "Finishing". A job added to the chain needs its part
  // counted here.
  ShowProgressOver("Loading repository", "Reading repository XML File", paTurnBook, 3);
  auto result = std::make_shared<TLoadResult>();
  // The job gets the repository by shared pointer and the path as a copy, and does not use the
  // dialog, so it can finish even when the dialog is gone.
  std::shared_ptr<TRepository> repository = FRepository;
  const std::string path = FPath;
  FWorking = true;
  FShell.RunJob(
      "Loading repository",
      [repository, path, result] {
        // An empty path means a new repository: nothing is read, ReadFailed stays false and the
        // end goes on with the "./" paths the fields were made with.
        if (path.empty()) return;
        // Folder and name come first, as ReadRepositoryFile is given no path and has only the
        // repository's own fields to go by.
        SetFromPath(*repository, path);
        int code = 0;
        result->ReadFailed = !repository->ReadRepositoryFile(result->Message, code);
        // A stop counts only when the reading failed; one that came after a complete read does not
        // throw the result away.
        result->ReadStopped = result->ReadFailed && repository->Cancelled();
      },
      [this, result](const std::string& error) {
        // A stop is told as what it did; a failure as the error it is.
        if (!error.empty()) return CloseUnread("Unable to read repository \r\n" + error, false);
        if (result->ReadStopped) return CloseUnread(result->Message, true);
        if (result->ReadFailed) return CloseUnread("Unable to read repository \r\n" + result->Message, false);
        if (!FPath.empty()) {
          EditQueryPath->setText(ShownRepositoryPath(FRepository->QueryPath));
          EditHelpPath->setText(ShownRepositoryPath(FRepository->SQLHelpPath));
          // What killed saves left in the folder that could not be cleared,
          // told once the end has run (no box holds the loading's end).
          std::string notes;
          for (const std::string& note : FRepository->Notes())
            notes += (notes.empty() ? "" : "\r\n") + note;
          if (!notes.empty())
            QMetaObject::invokeMethod(
                this, [this, notes] { FContext.Prompter.MessageDlg(notes, TMsgDlgType::mtWarning, mbOK); },
                Qt::QueuedConnection);
        }
        SessionProgress(FContext).StepProgress("Loading local queries", 1);
        // The explorer's categories, read by the explorer first when it has none.
        IQueryExplorer* explorer = FContext.Explorer();
        // Without an explorer the dialog reads a list of its own. An explorer that has categories
        // shares them. One whose list is missing or empty is told to build its tree first, and the
        // chain goes on from AwaitExplorerCategories.
        if (!explorer) return LoadLocalQueries(true);
        if (explorer->QueryCategories() && explorer->QueryCategories()->GetCount() > 0)
          return LoadLocalQueries(false);
        explorer->BuildQueryTree();
        AwaitExplorerCategories(3);
      });
}

// Waits until the explorer's list is there, looking at most as often as tries says: from LoadAll
// that is 3, 2, 1, after which the dialog reads its own list. When the explorer is gone it does so
// at once. A list without categories counts as there, so a database that has none causes no
// further waiting.
void TEditRepositoryDlg::AwaitExplorerCategories(int tries) {
  // Idle is told as the end of the explorer's job starts (or before it is
  // handed over): its list is there once that end has run.
  FShell.Context().WorkService().WhenIdle(this, [this, tries] {
    QMetaObject::invokeMethod(
        this,
        [this, tries] {
          IQueryExplorer* explorer = FContext.Explorer();
          const bool listed = explorer && explorer->QueryCategories();
          if (!listed && explorer && tries > 1) return AwaitExplorerCategories(tries - 1);
          LoadLocalQueries(!listed);
        },
        Qt::QueuedConnection);
  });
}

// Takes over the categories and brings the repository's entries up to date from the local queries.
// With ownList false the explorer must still exist, as its list is taken here without a test; what
// the job loads into those queries is then seen by the explorer too.
void TEditRepositoryDlg::LoadLocalQueries(bool ownList) {
  FCategories =
      ownList ? std::make_shared<TVexaQueryCatList>() : FContext.Explorer()->SharedQueryCategories();
  auto result = std::make_shared<TLoadResult>();
  std::shared_ptr<TRepository> repository = FRepository;
  std::shared_ptr<TVexaQueryCatList> categories = FCategories;
  FShell.RunJob(
      "Loading local queries",
      [repository, categories, ownList, result] {
        // A list of its own starts empty, so both the categories and, through LoadCategoryQueries,
        // their queries are read from the database. The explorer's list skips both steps.
        if (ownList) categories->LoadFromDB(true);
        for (TVexaQueryCat& category : *categories)
          LoadCategoryQueries(category, *repository, *result, ownList);
      },
      [this, result](const std::string& error) {
        // Errors are told but do not end the loading: the tree is built from what could be read
        // and the chain goes on to the SQL help.
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        for (const std::string& message : result->Errors)
          FContext.Prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
        BuildTreeSQL();
        SessionProgress(FContext).StepProgress("Loading local SQL Help", 1);
        LoadLocalHelps();
      });
}

void TEditRepositoryDlg::LoadLocalHelps() {
  std::shared_ptr<TRepository> repository = FRepository;
  FShell.RunJob(
      "Loading local SQL Help",
      [repository] {
        // With no shared help list the job does nothing and the repository's help entries stay as
        // they were read from the index. A list already loaded in this session is not read again.
        if (TSQLHelpList* helps = SharedSQLHelpList()) {
          if (!helps->Loaded) helps->LoadFromDB();
          for (TSQLHelp& help : *helps)
            if (TRepositoryEntry* entry = repository->GetSQLHelps().FindByGUID(help.GUID))
              repository->GetSQLHelps().AssignHeader(*entry, help);
        }
      },
      [this](const std::string& error) {
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        BuildTreeSQLHelp();
        SessionProgress(FContext).StepProgress("Finishing", 1);
        RepositoryFrame1->BuildTree();
        edtVersion->setText(QStr(FContext.Params.ApplicationVersion));
        HideProgress();
        // Both flags are set before UpdateActions, because OnCommandEnabled reads them; in the
        // other order the commands would stay disabled. OnLoaded comes last, when the trees are
        // built and Save would accept a call.
        FWorking = false;
        FLoaded = true;
        FShell.UpdateActions();
        if (OnLoaded) OnLoaded();
      });
}

// Builds the tree anew from FCategories, so it also serves after an add or a removal: what the
// repository lists at that moment is left out.
void TEditRepositoryDlg::BuildTreeSQL() {
  TreeSQL->clear();
  std::function<void(QTreeWidgetItem*, TVexaQueryCat&)> addCategory = [&](QTreeWidgetItem* parent,
                                                                          TVexaQueryCat& category) {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeSQL);
    node->setText(0, QStr(category.CategoryName));
    const QIcon image =
        FShell.Context().ClientDM ? FShell.Context().ClientDM->ImageSQL(category.ImageIndex) : QIcon();
    node->setIcon(0, image);
    // Category nodes can't be selected, only expanded, so every item AddSelected finds in the
    // selection is a query with an SQLID.
    node->setFlags(Qt::ItemIsEnabled);
    for (TVexaQueryCat& sub : category.GetSubCategories())
      addCategory(node, sub);
    for (TVexaQuery& query : category.GetQueries()) {
      // Offered are published queries whose GUID the repository does not list. A category whose
      // queries are all left out still gets its node.
      if (!query.QueryPublished || FRepository->GetQueries().FindByGUID(query.GUID)) continue;
      auto* item = new QTreeWidgetItem(node, QStringList{QStr(query.GetSQLName())});
      item->setIcon(0, image);
      item->setData(0, SQLIDRole, query.SQLID);
    }
  };
  for (TVexaQueryCat& category : *FCategories)
    addCategory(nullptr, category);
  TreeSQL->expandAll();
}

void TEditRepositoryDlg::BuildTreeSQLHelp() {
  TreeSQLHelp->clear();
  auto* root = new QTreeWidgetItem(TreeSQLHelp, QStringList{"SQL Help"});
  root->setFlags(Qt::ItemIsEnabled);
  std::map<std::string, QTreeWidgetItem*> categoryNodes;
  if (TSQLHelpList* helps = SharedSQLHelpList())
    for (TSQLHelp& help : *helps) {
      if (FRepository->GetSQLHelps().FindByGUID(help.GUID)) continue;
      // A reference into the map: for a category met the first time it is null, and assigning the
      // new node through it also records it. The second help of that category then finds the node,
      // so each category is shown once.
      QTreeWidgetItem*& category = categoryNodes[help.Category];
      if (!category) {
        category = new QTreeWidgetItem(root, QStringList{QStr(help.Category)});
        category->setFlags(Qt::ItemIsEnabled);
        category->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
      }
      auto* item = new QTreeWidgetItem(category, QStringList{QStr(help.GetHelpName())});
      item->setData(0, GUIDRole, QStr(help.GUID));
    }
  TreeSQLHelp->expandAll();
}

void TEditRepositoryDlg::AddSelected() {
  const bool queries = PageControl1->currentIndex() == 0;
  QTreeWidget* tree = queries ? TreeSQL : TreeSQLHelp;
  // The tree items stay on this side; the job gets plain ids, since items belong to the widgets
  // and are rebuilt in the job's end. One of the two lists stays empty, depending on the tab, and
  // its loop in the job does nothing.
  std::vector<int> sqlIDs;
  std::vector<std::string> guids;
  const QList<QTreeWidgetItem*> selected = tree->selectedItems();
  // Walked from the end: a selection listed as A, B, C is added in the order C, B, A.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    if (queries)
      sqlIDs.push_back((*it)->data(0, SQLIDRole).toInt());
    else
      guids.push_back(StdStr((*it)->data(0, GUIDRole).toString()));
  }
  std::shared_ptr<TRepository> repository = FRepository;
  std::shared_ptr<TVexaQueryCatList> categories = FCategories;
  FWorking = true;
  FShell.RunJob(
      "Adding to the repository",
      [repository, categories, sqlIDs, guids] {
        for (int sqlID : sqlIDs) {
          TVexaQuery* query = categories->FindQuery(sqlID);
          if (!query) continue;
          // The tree may offer a query of which only part has been read, so it is loaded before it
          // is added. One that fails is reported and passed over, and the others are still added.
          if (!query->Loaded && !query->Load(true)) {
            ReportProgramError("Unable to load the query " + query->GetSQLName(), ecQueryFile);
            continue;
          }
          repository->GetQueries().AddCopyIfNew(*query);
        }
        if (TSQLHelpList* helps = SharedSQLHelpList())
          for (const std::string& guid : guids)
            if (TSQLHelp* help = helps->FindByGUID(guid)) repository->GetSQLHelps().AddCopyIfNew(*help);
      },
      [this](const std::string& error) {
        FWorking = false;
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // Rebuilt after an error too, since items may have been added before it came.
        BuildTreeSQL();
        BuildTreeSQLHelp();
        RepositoryFrame1->BuildTree();
      });
}

void TEditRepositoryDlg::RemoveSelected() {
  // The frame takes the entries out of the repository first; the local trees then offer those
  // again that exist locally. An entry without a local counterpart does not come back in either
  // tree.
  RepositoryFrame1->RemoveSelected();
  BuildTreeSQL();
  BuildTreeSQLHelp();
}

void TEditRepositoryDlg::BrowsePath() {
  const std::string chosen = AskIndexPath ? AskIndexPath() : std::string();
  if (!chosen.empty()) BtnEditPath->setText(QStr(chosen));
}

// Checks, asks and then starts the save as a job, so it returns before anything is written. done
// may be empty; otherwise it hears false when a check, an answer or a failure ends the save, and
// true once the repository is written.
void TEditRepositoryDlg::Save(std::function<void(bool)> done) {
  IPrompter& prompter = FContext.Prompter;
  // Nothing is saved before the repository and the local lists were read.
  if (!FLoaded || FWorking) {
    if (done) done(false);
    return;
  }
  auto refuse = [&](const std::string& message, QWidget* focus) {
    prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
    if (focus) focus->setFocus();
    if (done) done(false);
  };
  const std::string path = Trim(StdStr(BtnEditPath->text()));
  if (path.empty()) {
    refuse("You must define a local path for the repository", BtnEditPath);
    BrowsePath();
    return;
  }
  if (Trim(StdStr(EditQueryPath->text())).empty())
    return refuse("You must define a query path for the repository", EditQueryPath);
  if (Trim(StdStr(EditHelpPath->text())).empty())
    return refuse("You must define a help path for the repository", EditHelpPath);
  if (FRepository->GetQueries().GetCount() == 0 && FRepository->GetSQLHelps().GetCount() == 0)
    return refuse("You must include at least one query or SQL Help item", nullptr);

  // The repository gets its paths and name before the questions, as MayReplaceIndex and OtherFiles
  // look where it will be written. They stay set when the user says no; the next Save sets them
  // again from the fields.
  FRepository->QueryPath = StoredRepositoryPath(EditQueryPath->text());
  FRepository->SQLHelpPath = StoredRepositoryPath(EditHelpPath->text());
  SetFromPath(*FRepository, path);
  if (!MayReplaceIndex()) {
    if (done) done(false);
    return;
  }
  // Publishing keeps what else the folder holds, but a repository written
  // among other files is easily mistaken for them (or they for it).
  const std::vector<std::string> others = FRepository->OtherFiles();
  if (!others.empty()) {
    std::string listed;
    // Lists ten names at most: twelve files show the first ten and "...", exactly ten show no
    // dots.
    for (std::size_t i = 0; i < others.size() && i < 10; ++i)
      listed += "\r\n" + others[i];
    if (others.size() > 10) listed += "\r\n...";
    if (prompter.MessageDlg("The folder " + FRepository->LocalPath + " holds other files:" + listed +
                                "\r\n\r\nPublish the repository into this folder?",
                            TMsgDlgType::mtConfirmation, mbYes | mbNo | mbDefaultNo) != mrYes) {
      if (done) done(false);
      return;
    }
  }
  // Four parts, one for each step the job reports: directory, queries, help and index.
  ShowProgressOver("Saving repository", "Assigning new values", paTurnBook, 4);
  std::shared_ptr<TRepository> repository = FRepository;
  // A stop that came once the files were being moved in did not stop the save.
  auto savedWhenStopped = std::make_shared<bool>(false);
  // The session's progress window outlives the job; the steps go while this
  // dialog is there. Cancel, Escape and a close stop the save (the window
  // contract), which leaves the old repository as it was.
  IProgressWindow* progress = &SessionProgress(FContext);
  auto step = FShell.Reaching([progress](const std::string& text) { progress->StepProgress(text, 1); });
  FWorking = true;
  FShell.RunJob(
      "Saving repository",
      [repository, step, savedWhenStopped] {
        // The directory is prepared before anything is copied into it, and the index is written
        // last, when the files it lists have been copied. An error thrown by a step skips the
        // rest, so savedWhenStopped is set only after the index was written.
        step(std::string("Preparing repository directory"));
        repository->ClearDirectory();
        step(std::string("Copying queries"));
        repository->CopyQueries();
        step(std::string("Copying help"));
        repository->CopyHelp();
        step(std::string("Writing repository XML file"));
        repository->WriteRepositoryFile();
        *savedWhenStopped = CancelRequested();
      },
      [this, done, savedWhenStopped](const std::string& error) {
        FWorking = false;
        HideProgress();
        if (!error.empty()) {
          // The user's stop is told as what it did; any other failure, also
          // one met while stopping, as the error it is.
          FShell.TellJobFailure(error, FShell.JobStopped() && error == FRepository->SaveStoppedText());
          // After a failure the dialog stays open with its repository, so the user can change the
          // path and save again.
          if (done) done(false);
          return;
        }
        if (*savedWhenStopped) {
          // The user asked to stop and the dialog closes: it says what was done.
          const std::string text = "The repository was saved in " + FRepository->LocalPath +
                                   ": the stop came once its files were being moved in, which is not undone";
          FContext.WorkService().Defer(this, [this, text, done] {
            FContext.Prompter.MessageDlg(text, TMsgDlgType::mtInformation, mbOK);
            if (done) done(true);
            accept();
          });
          return;
        }
        // done comes before accept, as the functions that open this dialog let it delete itself on
        // closing, and done may still want to use it.
        if (done) done(true);
        accept();
      });
}

// Asks before an index is replaced that this window does not know in its present state. Opening
// a.kqr and saving it back unchanged asks nothing; if it was altered meanwhile, or an existing
// b.kqr is chosen instead, the user is asked with the matching reason.
bool TEditRepositoryDlg::MayReplaceIndex() {
  const std::string index = FRepository->GetRepositoryFileName();
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is missing still counts as
  // something in the way.
  if (!fs::exists(fs::symlink_status(index, error))) return true;
  const std::string& read = FRepository->IndexReadPath();
  // Compares the files and not the spelling of their paths, so a relative and a full path to one
  // index are the same. A new repository has read none, and a failed comparison counts as another
  // file.
  const bool same = !read.empty() && fs::equivalent(index, read, error) && !error;
  if (same && FRepository->IndexUnchanged()) return true;
  const std::string why = same ? " has changed since this window read it" : " was not read by this window";
  return FContext.Prompter.MessageDlg(
             "The repository " + index + why +
                 ": saving replaces it, and the files of its reports and SQL help "
                 "that this repository does not list are removed.\r\n\r\nReplace it?",
             TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes;
}

// Gives the folder where the open dialog starts. The first repository that is not on the web, has
// a URL and whose folder exists decides; later ones are not looked at.
std::string RepositoryFolder(const TShellContext& context) {
  std::error_code error;
  for (int i = 0; i < SessionRepositories(context.Params).GetCount(); ++i) {
    const TRepository& repository = *SessionRepositories(context.Params).GetItem(i);
    if (repository.IsWebRepository() || repository.URL.empty()) continue;
    const fs::path folder = fs::path(repository.URL).parent_path();
    if (fs::is_directory(folder, error)) return folder.string();
  }
  // None configured: the folder that holds the query folder.
  const fs::path queries = fs::path(context.Params.SQLScriptPath).lexically_normal();
  // "/data/sql/" and "/data/sql" must both give "/data". The first has no file name after its last
  // slash, so one parent_path() just takes the slash off before the next goes up a level.
  const fs::path folder = (queries.has_filename() ? queries : queries.parent_path()).parent_path();
  return fs::is_directory(folder, error) ? folder.string() : std::string();
}

// Opens the dialog with an empty path, which LoadAll takes as a new repository. It returns while
// the dialog is still open; the dialog deletes itself on closing, so the pointer given to opened
// must not be used after that.
void ExecuteEditRepositoryDlgNew(TShellContext context, QWidget* parent,
                                 std::function<void(TEditRepositoryDlg*)> opened) {
  auto* dialog = new TEditRepositoryDlg(context, "", parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->show();
  if (opened) opened(dialog);
}

void ExecuteEditRepositoryDlg(TShellContext context, QWidget* parent,
                              std::function<void(TEditRepositoryDlg*)> opened) {
  const QString path = QFileDialog::getOpenFileName(
      parent, "Open repository", QStr(RepositoryFolder(context)), "KestrinQuery Repository (*.kqr)");
  // A cancelled choice opens no dialog, and opened is not called.
  if (path.isEmpty()) return;
  auto* dialog = new TEditRepositoryDlg(context, StdStr(path), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->show();
  if (opened) opened(dialog);
}
