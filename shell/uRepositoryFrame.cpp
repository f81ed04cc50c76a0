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

// The node of a query or help: what its line shows is kept once, in its
// own members, and answered as the tree asks for it (text, tool tip,
// picture, kind, GUID, state); its detail lines are made when it first
// opens. A tree of many entries then costs little more per entry than the
// name it shows.
class TEntryNode : public QTreeWidgetItem {
public:
  TEntryNode(QTreeWidgetItem* parent, const TRepositoryEntry& entry, TRepositoryFrame::TNodeKind kind,
             const QIcon& icon)
      : QTreeWidgetItem(parent), FName(QStr(RepositoryShownName(entry.Name))), FGUID(entry.GUID),
        FAuthor(RepositoryShownName(entry.Author)), FIcon(icon), FVersion(entry.Version),
        FEditDate(entry.EditDate), FKind(kind), FState(entry.State) {
    setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  QVariant data(int column, int role) const override {
    if (column != 0) return QTreeWidgetItem::data(column, role);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return FName;
    case Qt::ToolTipRole:
      return FName + QStr(" (" + StateText(FState) + ")");
    case Qt::DecorationRole:
      return FIcon;
    case KindRole:
      return static_cast<int>(FKind);
    case GUIDRole:
      return QStr(FGUID);
    case StateRole:
      return static_cast<int>(FState);
    default:
      return QTreeWidgetItem::data(column, role);
    }
  }
  // The detail lines as they show under the node.
  std::vector<std::string> DetailLines() const {
    return {"Version: " + FormatFloat("0.00", FVersion), "Author: " + FAuthor,
            "Last edited on " + FormatDateTime("DD/MM/YY", FEditDate)};
  }
  void MakeDetails() {
    if (childCount() > 0) return;
    for (const std::string& line : DetailLines()) {
      auto* detail = new QTreeWidgetItem(this, QStringList{QStr(line)});
      detail->setData(0, KindRole, TRepositoryFrame::nkDetail);
    }
  }

private:
  QString FName;
  std::string FGUID;
  std::string FAuthor;
  const QIcon& FIcon;
  double FVersion;
  TDateTime FEditDate;
  TRepositoryFrame::TNodeKind FKind;
  TVersionState FState;
};

// The entry node of a node of the tree; null for another node.
TEntryNode* EntryNode(QTreeWidgetItem* node) {
  if (!node) return nullptr;
  const int kind = node->data(0, KindRole).toInt();
  return kind == TRepositoryFrame::nkQuery || kind == TRepositoryFrame::nkHelp
             ? static_cast<TEntryNode*>(node)
             : nullptr;
}

// How many detail lines an entry node has, made or not.
constexpr int DetailLineCount = 3;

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

namespace {

// Where RepositoryShownName cuts the name; its size when it is not cut.
std::size_t ShownCut(std::string_view name) {
  if (name.size() <= RepositoryShownNameBytes) return name.size();
  std::size_t cut = RepositoryShownNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

// CompareText of the two names as shown, without making them.
int CompareShown(std::string_view a, std::string_view b) {
  const std::size_t cutA = ShownCut(a), cutB = ShownCut(b);
  const int order = CompareText(a.substr(0, cutA), b.substr(0, cutB));
  if (order != 0) return order;
  // Alike up to the cut: a cut name goes on with "...", after the one that ends there.
  const bool aCut = cutA < a.size(), bCut = cutB < b.size();
  return aCut == bCut ? 0 : aCut ? 1 : -1;
}

} // namespace

std::string RepositoryShownName(const std::string& name) {
  const std::size_t cut = ShownCut(name);
  if (cut == name.size()) return name;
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

void TRepositoryProgress::Advance(int steps) {
  Bar->setValue(std::min(Bar->value() + steps, Bar->maximum()));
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
  connect(TreeRepository, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* node) {
    if (TEntryNode* entry = EntryNode(node)) entry->MakeDetails();
  });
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
  // The entries shown, by category then name (as shown), each list in the
  // order of the index where they are alike.
  auto addEntries = [&](TRepositoryEntryList& list, QTreeWidgetItem* root, TNodeKind kind) {
    std::vector<uint32_t> shown;
    for (int i = 0; i < list.GetCount(); ++i)
      if (ShownStates.count(list.GetItem(i)->State)) shown.push_back(static_cast<uint32_t>(i));
    std::stable_sort(shown.begin(), shown.end(), [&](uint32_t a, uint32_t b) {
      const TRepositoryEntry& x = *list.GetItem(static_cast<int>(a));
      const TRepositoryEntry& y = *list.GetItem(static_cast<int>(b));
      const int category = CompareShown(x.Category, y.Category);
      return category != 0 ? category < 0 : CompareShown(x.Name, y.Name) < 0;
    });
    QTreeWidgetItem* last = nullptr;
    for (uint32_t index : shown) {
      const TRepositoryEntry& entry = *list.GetItem(static_cast<int>(index));
      new TEntryNode(categoryNode(root, last, RepositoryShownName(entry.Category)), entry, kind,
                     StateIcon(entry.State));
    }
  };
  if (Repository) {
    addEntries(Repository->GetQueries(), queriesRoot, nkQuery);
    addEntries(Repository->GetSQLHelps(), helpsRoot, nkHelp);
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
    TEntryNode* entry = EntryNode(*it);
    if (entry) line += " [" + StateText(static_cast<TVersionState>((*it)->data(0, StateRole).toInt())) + "]";
    lines.push_back(line);
    // Detail lines not made yet are listed as they will show.
    if (entry && entry->childCount() == 0)
      for (const std::string& detail : entry->DetailLines())
        lines.push_back(std::string(static_cast<std::size_t>(depth + 1) * 2, ' ') + detail);
  }
  return lines;
}

void TRepositoryFrame::SelectionChanged() {
  if (FSelectAction) FSelectAction->setEnabled(false);
  Viewer->clear();
  bool isHelp = false;
  const std::string guid = SelectedGUID(isHelp);
  if (guid.empty() || !Repository) return;
  TRepositoryEntryList& list = isHelp ? Repository->GetSQLHelps() : Repository->GetQueries();
  if (TRepositoryEntry* entry = list.FindByGUID(guid)) Viewer->setHtml(QStr(entry->Description));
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
  auto items = std::make_shared<TBulkList>();
  // Nodes of no item of the kind count with the item before them.
  auto count = [&items](int steps) {
    (items->Items.empty() ? items->Leading : items->Items.back().Steps) += steps;
    items->Total += steps;
  };
  for (QTreeWidgetItemIterator it(TreeRepository); *it; ++it) {
    // Detail lines not made yet count as the lines they will be.
    TEntryNode* entry = EntryNode(*it);
    const int details = entry && entry->childCount() == 0 ? DetailLineCount : 0;
    if ((*it)->data(0, KindRole).toInt() == kind) {
      items->Items.push_back({StdStr((*it)->data(0, GUIDRole).toString()), StdStr((*it)->text(0))});
      ++items->Total;
      count(details);
    } else {
      count(1 + details);
    }
  }
  if (Progress) {
    Progress->Start(items->Total);
    Progress->Advance(items->Leading);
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
  for (; index < items->Items.size() && !Stop && !NoToAll; ++index) {
    // The program quits: no further item starts.
    if (FContext.WorkService().QuitRequested()) {
      WorkStopped();
      break;
    }
    const TBulkItem& item = items->Items[index];
    if (item.GUID.empty()) {
      if (Progress) Progress->Advance(item.Steps);
      continue;
    }
    if (Progress) Progress->Step("Importing " + item.Name);
    auto next = [this, items, index, helps, done] {
      if (Progress) Progress->Advance(items->Items[index].Steps);
      ImportNext(items, index + 1, helps, done);
    };
    if (helps)
      ImportHelpNode(item.GUID, next);
    else
      ImportQueryNode(item.GUID, false, YesToAll, next);
    return;
  }
  FStopped = index < items->Items.size() && (Stop || FWorkStopped);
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
  TRepositoryEntryList& list = isHelp ? Repository->GetSQLHelps() : Repository->GetQueries();
  if (TRepositoryEntry* entry = list.FindByGUID(guid)) list.Delete(list.IndexOf(entry));
  BuildTree();
}
