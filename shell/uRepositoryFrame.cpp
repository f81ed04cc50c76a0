#include "shell/uRepositoryFrame.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/uQueryCats.h"
#include "engine/uRepository.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"

namespace {

constexpr int KindRole = Qt::UserRole;
constexpr int GUIDRole = Qt::UserRole + 1;
constexpr int StateRole = Qt::UserRole + 2;

// A description viewer that fetches nothing: images and style sheets the
// HTML names are not loaded, and only web and mail links leave the program.
class TDescriptionViewer : public QTextBrowser {
public:
  explicit TDescriptionViewer(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
      const QString scheme = url.scheme().toLower();
      if (scheme == "http" || scheme == "https" || scheme == "mailto") QDesktopServices::openUrl(url);
    });
  }
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

std::string StateText(TVersionState state) {
  switch (state) {
  case vsAbsent:
    return "new";
  case vsNewer:
    return "updated";
  case vsOlder:
    return "older";
  case vsSame:
    return "same";
  }
  return "";
}

void AddDetails(QTreeWidgetItem* node, double version, const std::string& author, TDateTime editDate) {
  for (const std::string& line :
       {"Version: " + FormatFloat("0.00", version), "Author: " + RepositoryShownName(author),
        "Last edited on " + FormatDateTime("DD/MM/YY", editDate)}) {
    auto* detail = new QTreeWidgetItem(node, QStringList{QStr(line)});
    detail->setData(0, KindRole, TRepositoryFrame::nkDetail);
  }
}

struct TImportOutcome {
  int Code = 0; // 0 done, else the repository error's code
  std::string Message;
  bool Failed = false; // another failure, reported with code 35
  // The job ran (a quitting program takes queued jobs away unstarted), and
  // its work was stopped while it ran.
  bool Ran = false;
  bool Stopped = false;
};

} // namespace

QIcon RepositoryStateIcon(TVersionState state) {
  QStyle* style = QApplication::style();
  switch (state) {
  case vsAbsent:
    return style->standardIcon(QStyle::SP_FileDialogNewFolder);
  case vsNewer:
    return style->standardIcon(QStyle::SP_BrowserReload);
  default:
    return style->standardIcon(QStyle::SP_DialogApplyButton);
  }
}

std::string RepositoryShownName(const std::string& name) {
  if (name.size() <= RepositoryShownNameBytes) return name;
  std::size_t cut = RepositoryShownNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  return name.substr(0, cut) + "...";
}

// --- Progress

TRepositoryProgress::TRepositoryProgress(QWidget* parent) : QWidget(parent) {
  setObjectName("ProgressFrame1");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  StatusText = new QLabel(this);
  StatusText->setObjectName("StatusText");
  Bar = new QProgressBar(this);
  Bar->setObjectName("ProgressBar");
  StopButton = new QPushButton("&Stop", this);
  StopButton->setObjectName("StopButton");
  layout->addWidget(StatusText, 1);
  layout->addWidget(Bar, 1);
  layout->addWidget(StopButton);
  connect(StopButton, &QPushButton::clicked, this, [this] {
    if (OnStop) OnStop();
  });
  hide();
}

void TRepositoryProgress::Start(int count) {
  Bar->setRange(0, std::max(count, 1));
  Bar->setValue(0);
  StatusText->clear();
}

void TRepositoryProgress::Step(const std::string& text) {
  StatusText->setText(QStr(text));
}

void TRepositoryProgress::Advance() {
  Bar->setValue(std::min(Bar->value() + 1, Bar->maximum()));
}

// --- Frame

TRepositoryFrame::TRepositoryFrame(TShellContext context, QWidget* parent)
    : QWidget(parent), FContext(context) {
  setObjectName("RepositoryFrame1");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Splitter = new QSplitter(Qt::Horizontal, this);
  TreeRepository = new QTreeWidget(Splitter);
  TreeRepository->setObjectName("TreeRepository");
  TreeRepository->setHeaderHidden(true);
  TreeRepository->setSelectionMode(QAbstractItemView::SingleSelection);
  // Names show whole: a narrow tree scrolls sideways instead of cutting them.
  TreeRepository->setTextElideMode(Qt::ElideNone);
  TreeRepository->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  TreeRepository->header()->setStretchLastSection(false);
  Viewer = new TDescriptionViewer(Splitter);
  Viewer->setObjectName("Viewer");
  Splitter->addWidget(TreeRepository);
  Splitter->addWidget(Viewer);
  Splitter->setStretchFactor(0, 1);
  Splitter->setStretchFactor(1, 1);
  layout->addWidget(Splitter);
  connect(TreeRepository, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  FFolderIcon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
  FStateIcons[0] = RepositoryStateIcon(vsAbsent);
  FStateIcons[1] = RepositoryStateIcon(vsNewer);
  FStateIcons[2] = RepositoryStateIcon(vsSame);
}

const QIcon& TRepositoryFrame::StateIcon(TVersionState state) const {
  switch (state) {
  case vsAbsent:
    return FStateIcons[0];
  case vsNewer:
    return FStateIcons[1];
  default:
    return FStateIcons[2];
  }
}

TRepositoryFrame::~TRepositoryFrame() = default;

void TRepositoryFrame::SetRepository(TRepository* repository) {
  Repository = repository;
  BuildTree();
}

void TRepositoryFrame::SetSelectAction(QAction* action) {
  FSelectAction = action;
  if (FSelectAction) FSelectAction->setEnabled(false);
}

void TRepositoryFrame::SetShownStates(const std::set<TVersionState>& states) {
  ShownStates = states;
  BuildTree();
}

void TRepositoryFrame::BuildTree() {
  TreeRepository->clear();
  // The roots are filled before they join the tree, which then takes them in
  // one step: the cost of a node does not grow with the nodes the tree holds.
  auto* queriesRoot = new QTreeWidgetItem(QStringList{"Queries"});
  queriesRoot->setData(0, KindRole, nkRoot);
  auto* helpsRoot = new QTreeWidgetItem(QStringList{"SQL Help Items"});
  helpsRoot->setData(0, KindRole, nkRoot);
  const QIcon& folder = FFolderIcon;
  auto categoryNode = [&](QTreeWidgetItem* root, QTreeWidgetItem*& last, const std::string& name) {
    if (!last || StdStr(last->text(0)) != name) {
      last = new QTreeWidgetItem(root, QStringList{QStr(name)});
      last->setData(0, KindRole, nkCategory);
      last->setIcon(0, folder);
    }
    return last;
  };
  auto itemNode = [&](QTreeWidgetItem* parent, const std::string& text, TNodeKind kind,
                      const std::string& guid, TVersionState state) {
    auto* node = new QTreeWidgetItem(parent, QStringList{QStr(text)});
    node->setData(0, KindRole, kind);
    node->setData(0, GUIDRole, QStr(guid));
    node->setData(0, StateRole, static_cast<int>(state));
    node->setIcon(0, StateIcon(state));
    node->setToolTip(0, QStr(text + " (" + StateText(state) + ")"));
    return node;
  };
  if (Repository) {
    struct TEntry {
      std::string Category, Name, GUID;
      double Version;
      std::string Author;
      TDateTime EditDate;
      TVersionState State;
    };
    auto sorted = [](std::vector<TEntry>& entries) {
      std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        const int category = CompareText(a.Category, b.Category);
        return category != 0 ? category < 0 : CompareText(a.Name, b.Name) < 0;
      });
    };
    std::vector<TEntry> queries;
    for (TVexaQuery& query : Repository->GetQueries())
      if (ShownStates.count(query.RepositoryState))
        queries.push_back({RepositoryShownName(query.GetCategoryName()),
                           RepositoryShownName(query.GetSQLName()), query.GUID, query.Version,
                           query.GetAuthor(), query.EditDate, query.RepositoryState});
    sorted(queries);
    QTreeWidgetItem* last = nullptr;
    for (const TEntry& entry : queries)
      AddDetails(itemNode(categoryNode(queriesRoot, last, entry.Category), entry.Name, nkQuery, entry.GUID,
                          entry.State),
                 entry.Version, entry.Author, entry.EditDate);
    std::vector<TEntry> helps;
    for (TSQLHelp& help : Repository->GetSQLHelps())
      if (ShownStates.count(help.VersionState))
        helps.push_back({RepositoryShownName(help.Category), RepositoryShownName(help.GetHelpName()),
                         help.GUID, help.Version, help.Author, help.EditDate, help.VersionState});
    sorted(helps);
    last = nullptr;
    for (const TEntry& entry : helps)
      AddDetails(itemNode(categoryNode(helpsRoot, last, entry.Category), entry.Name, nkHelp, entry.GUID,
                          entry.State),
                 entry.Version, entry.Author, entry.EditDate);
  }
  TreeRepository->addTopLevelItems({queriesRoot, helpsRoot});
  // The roots, and the categories under them, open.
  TreeRepository->expandToDepth(1);
  TreeRepository->setCurrentItem(queriesRoot);
  SelectionChanged();
}

std::string TRepositoryFrame::SelectedGUID(bool& isHelp) const {
  QTreeWidgetItem* node = TreeRepository->currentItem();
  if (node && node->data(0, KindRole).toInt() == nkDetail) node = node->parent();
  if (!node) return "";
  const int kind = node->data(0, KindRole).toInt();
  if (kind != nkQuery && kind != nkHelp) return "";
  isHelp = kind == nkHelp;
  return StdStr(node->data(0, GUIDRole).toString());
}

QTreeWidgetItem* TRepositoryFrame::FindItemNode(const std::string& guid) const {
  for (QTreeWidgetItemIterator it(TreeRepository); *it; ++it) {
    const int kind = (*it)->data(0, KindRole).toInt();
    if ((kind == nkQuery || kind == nkHelp) && SameText(StdStr((*it)->data(0, GUIDRole).toString()), guid))
      return *it;
  }
  return nullptr;
}

std::vector<std::string> TRepositoryFrame::TreeLines() const {
  std::vector<std::string> lines;
  for (QTreeWidgetItemIterator it(TreeRepository); *it; ++it) {
    int depth = 0;
    for (QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent())
      ++depth;
    std::string line = std::string(static_cast<std::size_t>(depth) * 2, ' ') + StdStr((*it)->text(0));
    const int kind = (*it)->data(0, KindRole).toInt();
    if (kind == nkQuery || kind == nkHelp)
      line += " [" + StateText(static_cast<TVersionState>((*it)->data(0, StateRole).toInt())) + "]";
    lines.push_back(line);
  }
  return lines;
}

void TRepositoryFrame::SelectionChanged() {
  if (FSelectAction) FSelectAction->setEnabled(false);
  Viewer->clear();
  bool isHelp = false;
  const std::string guid = SelectedGUID(isHelp);
  if (guid.empty() || !Repository) return;
  if (isHelp) {
    if (TSQLHelp* help = Repository->GetSQLHelps().FindByGUID(guid)) Viewer->setHtml(QStr(help->Description));
  } else if (TVexaQuery* query = Repository->GetQueries().FindByGUID(guid)) {
    Viewer->setHtml(QStr(query->GetDescription()));
  }
  if (FSelectAction) FSelectAction->setEnabled(true);
}

// --- Imports

void TRepositoryFrame::ImportQueryNode(const std::string& guid, bool ignoreDBType, bool ignoreVersion,
                                       std::function<void()> then) {
  auto outcome = std::make_shared<TImportOutcome>();
  TRepository* repository = Repository;
  const bool autoCreate = AutoCreateCategory;
  TShellWindow::Holding(*this).RunJob(
      "Importing from the repository",
      [repository, guid, ignoreDBType, ignoreVersion, autoCreate, outcome] {
        outcome->Ran = true;
        try {
          repository->ImportQuery(guid, ignoreDBType, ignoreVersion, autoCreate);
        } catch (const EReposException& e) {
          outcome->Code = e.ErrorCode;
          outcome->Message = e.what();
        }
        outcome->Stopped = CancelRequested();
      },
      [this, guid, ignoreDBType, ignoreVersion, outcome, then](const std::string& error) {
        IPrompter& prompter = FContext.Prompter;
        if (!outcome->Ran || outcome->Stopped) WorkStopped();
        if (!outcome->Ran) {
          // Taken away unstarted: the program quits, and says so itself.
        } else if (!error.empty()) {
          ReportProgramError("Error importing Query Update : \"" + error, ecRepositoryImport);
        } else if (outcome->Code == reDatabaseType) {
          if (prompter.MessageDlg(outcome->Message + "\r\n" + "Do you wish to continue?",
                                  TMsgDlgType::mtInformation, mbYes | mbNo) == mrYes)
            return ImportQueryNode(guid, true, ignoreVersion, then);
        } else if (outcome->Code == reNewerVersion) {
          const TMsgDlgButtons buttons = BulkImport ? mbYes | mbNo | mbNoToAll | mbYesToAll : mbYes | mbNo;
          switch (prompter.MessageDlg(outcome->Message, TMsgDlgType::mtInformation, buttons)) {
          case mrYesToAll:
            YesToAll = true;
            [[fallthrough]];
          case mrYes:
            return ImportQueryNode(guid, ignoreDBType, true, then);
          case mrNoToAll:
            NoToAll = true;
            break;
          default:
            break;
          }
        } else if (outcome->Code != 0) {
          ReportProgramError("Error importing Query Update : \"" + outcome->Message, ecRepositoryImport);
        }
        if (then) then();
      });
}

void TRepositoryFrame::ImportHelpNode(const std::string& guid, std::function<void()> then) {
  auto message = std::make_shared<std::string>();
  auto outcome = std::make_shared<TImportOutcome>();
  TRepository* repository = Repository;
  TShellWindow::Holding(*this).RunJob(
      "Importing from the repository",
      [repository, guid, message, outcome] {
        outcome->Ran = true;
        try {
          repository->ImportSQLHelp(guid);
        } catch (const std::exception& e) {
          *message = e.what();
        }
        outcome->Stopped = CancelRequested();
      },
      [this, message, outcome, then](const std::string& error) {
        if (!outcome->Ran || outcome->Stopped) WorkStopped();
        const std::string shown = !error.empty() ? error : *message;
        if (outcome->Ran && !shown.empty()) FContext.Prompter.MessageDlg(shown, TMsgDlgType::mtError, mbOK);
        if (BulkImport || !then) {
          if (then) then();
          return;
        }
        ReloadCentralHelps(then);
      });
}

void TRepositoryFrame::ReloadCentralHelps(std::function<void()> then) {
  TShellWindow::Holding(*this).RunJob(
      "Reloading the SQL help list",
      [] {
        if (TSQLHelpList* helps = SharedSQLHelpList()) helps->LoadFromDB();
      },
      [this, then](const std::string& error) {
        if (!error.empty())
          FContext.Prompter.MessageDlg("Unable to reload the SQL help list:\r\n" + error,
                                       TMsgDlgType::mtError, mbOK);
        if (then) then();
      });
}

void TRepositoryFrame::ReloadCategories(std::function<void(bool reloaded)> then) {
  TRepository* repository = Repository;
  auto reloaded = std::make_shared<bool>(false);
  TShellWindow::Holding(*this).RunJob(
      "Reloading the categories",
      // A read that fails has been reported by the list.
      [repository, reloaded] { *reloaded = repository->GetCategories().LoadFromDB(false); },
      [this, reloaded, then](const std::string& error) {
        if (!error.empty())
          FContext.Prompter.MessageDlg("Unable to reload the categories:\r\n" + error, TMsgDlgType::mtError,
                                       mbOK);
        then(error.empty() && *reloaded);
      });
}

void TRepositoryFrame::ImportSelected(bool autoCreateCategory, std::function<void()> done) {
  bool isHelp = false;
  const std::string guid = SelectedGUID(isHelp);
  if (!Repository || guid.empty() || FImporting) {
    if (done) done();
    return;
  }
  AutoCreateCategory = autoCreateCategory;
  FImporting = true;
  auto finish = [this, guid, done] {
    FImporting = false;
    BuildTree();
    if (QTreeWidgetItem* node = FindItemNode(guid)) TreeRepository->setCurrentItem(node);
    if (done) done();
  };
  // Nothing is imported without the categories to file it in.
  ReloadCategories([this, guid, isHelp, finish](bool reloaded) {
    if (!reloaded)
      finish();
    else if (isHelp)
      ImportHelpNode(guid, finish);
    else
      ImportQueryNode(guid, false, false, finish);
  });
}

// Starts an import of every node of the kind: the answers to all are
// forgotten, every node of the tree counts for the progress, and the items
// of that kind are taken in tree order. Null when no import can start
// (done has been told).
TRepositoryFrame::TBulkItems TRepositoryFrame::StartBulkImport(int kind, bool autoCreateCategory,
                                                               const std::function<void()>& done) {
  if (!Repository || FImporting) {
    if (done) done();
    return nullptr;
  }
  YesToAll = false;
  NoToAll = false;
  Stop = false;
  FStopped = false;
  FWorkStopped = false;
  BulkImport = true;
  AutoCreateCategory = autoCreateCategory;
  FImporting = true;
  auto items = std::make_shared<std::vector<TBulkItem>>();
  for (QTreeWidgetItemIterator it(TreeRepository); *it; ++it) {
    if ((*it)->data(0, KindRole).toInt() == kind)
      items->push_back({StdStr((*it)->data(0, GUIDRole).toString()), StdStr((*it)->text(0))});
    else
      items->emplace_back();
  }
  if (Progress) {
    Progress->Start(static_cast<int>(items->size()));
    Progress->OnStop = [this] { Stop = true; };
    Progress->show();
  }
  return items;
}

void TRepositoryFrame::ImportAllQueries(bool autoCreateCategory, std::function<void()> done) {
  auto items = StartBulkImport(nkQuery, autoCreateCategory, done);
  if (!items) return;
  ReloadCategories([this, items, done](bool reloaded) {
    if (reloaded)
      ImportNext(items, 0, false, done);
    else
      FinishBulk(false, done);
  });
}

void TRepositoryFrame::ImportAllHelps(bool autoCreateCategory, std::function<void()> done) {
  auto items = StartBulkImport(nkHelp, autoCreateCategory, done);
  if (items) ImportNext(items, 0, true, done);
}

void TRepositoryFrame::WorkStopped() {
  FWorkStopped = true;
  Stop = true;
}

void TRepositoryFrame::ImportNext(TBulkItems items, std::size_t index, bool helps,
                                  std::function<void()> done) {
  // A loop over the nodes: a turn ends only at an item's import (a job),
  // whose end goes on from the node after it. Ends after the node during
  // which Stop or No to All was chosen.
  for (; index < items->size() && !Stop && !NoToAll; ++index) {
    // The program quits: no further item starts.
    if (FContext.WorkService().QuitRequested()) {
      WorkStopped();
      break;
    }
    const TBulkItem& item = (*items)[index];
    if (item.GUID.empty()) {
      if (Progress) Progress->Advance();
      continue;
    }
    if (Progress) Progress->Step("Importing " + item.Name);
    auto next = [this, items, index, helps, done] {
      if (Progress) Progress->Advance();
      ImportNext(items, index + 1, helps, done);
    };
    if (helps)
      ImportHelpNode(item.GUID, next);
    else
      ImportQueryNode(item.GUID, false, YesToAll, next);
    return;
  }
  FStopped = index < items->size() && (Stop || FWorkStopped);
  FinishBulk(helps, done);
}

void TRepositoryFrame::FinishBulk(bool helps, std::function<void()> done) {
  // The host rebuilds the tree once told (with its filter).
  auto finish = [this, done] {
    if (Progress) Progress->hide();
    BulkImport = false;
    FImporting = false;
    if (done) done();
  };
  // Work that was stopped (or is no longer taken) reads nothing more.
  if (helps && !FWorkStopped)
    ReloadCentralHelps(finish);
  else
    finish();
}

void TRepositoryFrame::RemoveSelected() {
  bool isHelp = false;
  const std::string guid = SelectedGUID(isHelp);
  if (!Repository || guid.empty()) return;
  if (isHelp) {
    TSQLHelpList& helps = Repository->GetSQLHelps();
    if (TSQLHelp* help = helps.FindByGUID(guid)) helps.Delete(helps.IndexOf(help));
  } else {
    TVexaQueryList& queries = Repository->GetQueries();
    if (TVexaQuery* query = queries.FindByGUID(guid)) queries.Delete(queries.IndexOf(query));
  }
  BuildTree();
}
