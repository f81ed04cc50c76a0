/*
 * Shows the stored reports by category and the host databases' relations in two trees, and runs
 * the user's commands on the selected node. Database work goes through FShell.RunJob: one function
 * reads or writes on the worker, a second takes the error text and updates the window. The second
 * usually looks its report up again by SQLID, because reading the tree again replaces FCategories
 * and the node maps filled beside it. Each tree is read when its page is shown and its built flag
 * is unset; Refresh and the data module's hooks unset the flags. Commands that change a report
 * take its lock before writing, then move, refresh or remove its node.
 */
#include "shell/uExplorer.h"

#include <QActionGroup>
#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "designer/uEditDataDictionaryDlg.h"
#include "designer/uQuerySaveDlg.h"
#include "designer/uSQLAssistant.h"
#include "engine/uQueryCats.h"
#include "engine/uQueryEnums.h"
#include "engine/uQueryFile.h"
#include "engine/uSQLHelp.h"
#include "engine/uSQLLock.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uTableCats.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uTabPages.h"
#include "ui/uUserRights.h"

// The explorer constructed last, while it lives. The constructor sets it as its final step, and
// the destructor clears it only when it still names that same window, so the end of an older
// explorer does not drop a newer one.
TExplorerForm* ExplorerForm = nullptr;

namespace {

// What a tree node carries: its kind (role KindRole) and the key of its
// object: a category's or a report's id; a host's name, and for a relation
// its host's name and its own. A relation is looked up in its host's
// dictionary when it is needed, so a node outlives a dictionary read anew.
enum TNodeKind { nkNone = 0, nkCategory, nkReport, nkDetail, nkHost, nkTableCat, nkRelation };
constexpr int KindRole = Qt::UserRole;
constexpr int IDRole = Qt::UserRole + 1;
// Report nodes: 3 locked, 1 published, 2 unpublished.
constexpr int StateRole = Qt::UserRole + 2;
// Set on host and relation nodes but not on the table category nodes between them. SelectedHost
// relies on that: a node without this value has no host of its own to name.
constexpr int HostRole = Qt::UserRole + 3;
constexpr int RelationRole = Qt::UserRole + 4;

const char* const AccessMessage =
    "You do not have access rights to this report\r\nPlease talk to your System Administrator";

// A null node gives nkNone, and so does a node without KindRole data, which reads as 0. Callers
// can therefore pass currentItem(), itemAt() or parent() without a test of their own.
TNodeKind KindOf(const QTreeWidgetItem* node) {
  return node ? static_cast<TNodeKind>(node->data(0, KindRole).toInt()) : nkNone;
}

// The style's icons, asked once (asking per node costs more than the node).
const QIcon& StyleIcon(QStyle::StandardPixmap pixmap) {
  // References into a std::map stay valid while other entries are added, so the reference handed
  // out can be kept. An icon keeps the look of the style that was set when it was first asked for.
  static std::map<QStyle::StandardPixmap, QIcon> icons;
  auto it = icons.find(pixmap);
  if (it == icons.end()) it = icons.emplace(pixmap, QApplication::style()->standardIcon(pixmap)).first;
  return it->second;
}

// A padlock in the palette's text colours: a locked report is in use, not
// in error. Drawn, as the style offers no lock of its own.
QIcon LockIcon() {
  // One icon holding four drawn sizes, so Qt can pick a fitting pixmap instead of scaling one up.
  // The colours are those of the palette at the time of drawing.
  QIcon icon;
  const QPalette palette = QApplication::palette();
  const QColor body = palette.color(QPalette::WindowText);
  const QColor face = palette.color(QPalette::Mid);
  for (int size : {16, 24, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes are laid out on a grid of 16 by 16 cells and unit is the pixels of one cell. At
    // size 32 unit is 2, so the body's left edge at 2.5 cells lands on pixel 5 and its width of 11
    // cells becomes 22 pixels.
    const qreal unit = size / 16.0;
    // The shackle above the body.
    QPen shackle(body, 1.6 * unit);
    painter.setPen(shackle);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half of the
    // ellipse. Its rectangle runs from 1.5 to 10.5 cells, which puts the middle at 6; the two
    // straight legs start there and end at 7.5, where the body begins.
    painter.drawArc(QRectF(4.5 * unit, 1.5 * unit, 7 * unit, 9 * unit), 0, 180 * 16);
    painter.drawLine(QPointF(4.5 * unit, 6 * unit), QPointF(4.5 * unit, 7.5 * unit));
    painter.drawLine(QPointF(11.5 * unit, 6 * unit), QPointF(11.5 * unit, 7.5 * unit));
    // The body with its keyhole.
    painter.setPen(QPen(body, 1.0 * unit));
    painter.setBrush(face);
    painter.drawRoundedRect(QRectF(2.5 * unit, 7.5 * unit, 11 * unit, 7.5 * unit), 1.2 * unit, 1.2 * unit);
    painter.setBrush(body);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(8 * unit, 10.5 * unit), 1.2 * unit, 1.2 * unit);
    painter.drawRect(QRectF(7.5 * unit, 10.5 * unit, 1 * unit, 2.8 * unit));
    // Painting must end before the pixmap is copied into the icon, as a pixmap should not be
    // copied while a painter is active on it.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// The padlock is drawn once, at the first call, which needs a running QApplication for its
// palette. A state other than 3 or 1 gets the plain file icon.
const QIcon& StateIcon(int state) {
  static const QIcon locked = LockIcon();
  if (state == 3) return locked;
  return StyleIcon(state == 1 ? QStyle::SP_DialogApplyButton : QStyle::SP_FileIcon);
}

// What of a tree the user set up: the nodes opened and the one chosen, known
// by kind and ID (a detail line by its report and row), so a tree built anew
// shows them again.
struct TTreeMemory {
  // Kind and ID together, since a category and a report may carry the same number: {nkCategory, 5}
  // and {nkReport, 5} are two different nodes.
  std::set<std::pair<int, int>> Expanded;
  bool HasCurrent = false;
  int CurrentKind = 0;
  int CurrentID = 0;
  // Needed for detail lines alone: both lines of a report carry its SQLID, so the row under the
  // report is what tells them apart.
  int CurrentRow = 0;
};

// Must run before the tree is cleared, because it reads the live nodes. Everything is kept by
// value, so the memory outlives them. The const_cast is there because the iterator takes a
// non-const tree; nothing is changed.
TTreeMemory RememberTree(const QTreeWidget& tree) {
  TTreeMemory memory;
  for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&tree)); *it; ++it)
    if ((*it)->isExpanded()) memory.Expanded.insert({KindOf(*it), (*it)->data(0, IDRole).toInt()});
  if (const QTreeWidgetItem* current = tree.currentItem()) {
    memory.HasCurrent = true;
    memory.CurrentKind = KindOf(current);
    memory.CurrentID = current->data(0, IDRole).toInt();
    memory.CurrentRow =
        current->parent() ? current->parent()->indexOfChild(const_cast<QTreeWidgetItem*>(current)) : 0;
  }
  return memory;
}

// Opens the nodes remembered and chooses the one chosen; false when that one
// is gone.
bool RestoreTree(QTreeWidget& tree, const TTreeMemory& memory) {
  // The first node that matches is taken and the walk goes on, since nodes further down may still
  // have to be opened. A false result leaves the current item alone, and the caller decides what
  // to choose instead.
  QTreeWidgetItem* current = nullptr;
  for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
    const int kind = KindOf(*it);
    const int id = (*it)->data(0, IDRole).toInt();
    if (memory.Expanded.count({kind, id})) (*it)->setExpanded(true);
    if (!current && memory.HasCurrent && kind == memory.CurrentKind && id == memory.CurrentID &&
        (kind != nkDetail || ((*it)->parent() && (*it)->parent()->indexOfChild(*it) == memory.CurrentRow)))
      current = *it;
  }
  if (current) tree.setCurrentItem(current);
  return current != nullptr;
}

// Without a client data module there are no image lists, so a plain folder icon from the style
// stands in. TableCatIcon works the same way for table categories.
QIcon CategoryIcon(const TShellContext& context, int index) {
  return context.ClientDM ? context.ClientDM->ImageSQL(index)
                          : QApplication::style()->standardIcon(QStyle::SP_DirIcon);
}

QIcon TableCatIcon(const TShellContext& context, int index) {
  return context.ClientDM ? context.ClientDM->ImageTableCats(index)
                          : QApplication::style()->standardIcon(QStyle::SP_DirIcon);
}

// Loads the top-level categories the user may access, each with its whole
// tree and every category's reports.
void LoadQueries(TVexaQueryCat& category) {
  // Loads this category's reports, then goes down into its subcategories. It needs a list whose
  // categories are already loaded and runs in the worker half of BuildQueryTree, so it must not
  // touch widgets.
  category.LoadQueries();
  for (auto& sub : category.GetSubCategories())
    LoadQueries(sub);
}

// The report's name and category as a small dialog: the default save dialog.
bool DefaultSaveDialog(const TShellContext& context, QWidget* parent, TVexaQuery& report,
                       TVexaQueryCatList& categories) {
  // The report takes the name and category when the dialog is confirmed. False means cancelled or
  // an empty name; callers then save nothing. The new category is only an ID in the report here,
  // and storing it is the caller's work.
  QDialog dialog(parent);
  TShellWindow shell(dialog, context);
  dialog.setObjectName("QuerySaveDlg");
  dialog.setWindowTitle("Save report");
  auto* name = new QLineEdit(QStr(report.GetSQLName()), &dialog);
  name->setObjectName("EditName");
  auto* category = new QComboBox(&dialog);
  category->setObjectName("CBCategory");
  // Lists the category tree flat, indented by two spaces a level, so a category at depth 2 gets
  // four spaces. The ID travels as item data because the indented text is no key. If no category
  // matches the report's, the combo box stays on its first entry.
  std::function<void(const TVexaQueryCat&, int)> add = [&](const TVexaQueryCat& cat, int depth) {
    category->addItem(CategoryIcon(context, cat.ImageIndex),
                      QString(static_cast<qsizetype>(depth) * 2, ' ') + QStr(cat.CategoryName),
                      cat.CategoryID);
    if (cat.CategoryID == report.CategoryID) category->setCurrentIndex(category->count() - 1);
    for (auto& sub : cat.GetSubCategories())
      add(sub, depth + 1);
  };
  for (auto& cat : categories)
    add(cat, 0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  // A name the report cannot take is told and the dialog stays open, with
  // the name as typed.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&context, &dialog, &report, name] {
    // An empty name is not treated as a problem: the dialog closes and the test after exec() turns
    // it into false, the same as Cancel. A name that QueryNameProblem or SetSQLName refuses keeps
    // the dialog open.
    const std::string text = StdStr(name->text().trimmed());
    std::string problem = text.empty() ? std::string() : QueryNameProblem(text);
    if (problem.empty() && !text.empty()) try {
        report.SetSQLName(text);
      } catch (const std::exception& e) {
        problem = e.what();
      }
    if (problem.empty()) return dialog.accept();
    context.Prompter.MessageDlg(problem, TMsgDlgType::mtError, mbOK);
    name->setFocus();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* form = new QFormLayout(&dialog);
  form->addRow("&Name", name);
  form->addRow("&Category", category);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted || name->text().trimmed().isEmpty()) return false;
  report.SetSQLName(StdStr(name->text().trimmed()));
  // The index is -1 when the list holds no categories; the report then keeps the category it came
  // with.
  if (category->currentIndex() >= 0) report.CategoryID = category->currentData().toInt();
  return true;
}

} // namespace

// One file waiting for import. The list of them is shared between the steps of ImportNext, as each
// step may end long after the call that started it.
struct TExplorerForm::TDroppedFile {
  std::string Path;
};

// The order of the parts matters. The pages, trees and assistant must exist before CreateCommands,
// which adds actions to them and connects to them, and the commands must exist before the page
// signal is connected, because PageChanged looks up ActionOpen. The hooks and rights come after
// all of these.
TExplorerForm::TExplorerForm(TShellContext context, TExplorerHooks hooks)
    : FContext(context), FShell(*this, context), FHooks(std::move(hooks)) {
  setObjectName("ExplorerForm");
  setWindowTitle("Explorer");
  // The context is captured by value because the hook is called long after the constructor's
  // parameter is gone. A caller's own SaveDialog takes precedence.
  if (!FHooks.SaveDialog)
    FHooks.SaveDialog = [context](QWidget* parent, TVexaQuery& report, TVexaQueryCatList& categories) {
      return DefaultSaveDialog(context, parent, report, categories);
    };
  FShell.OnCommandState = [this](const std::string& name, std::string& reason) {
    return CommandEnabled(name, reason);
  };
  FShell.StateSection = "ExplorerSaveState";
  // Whether the SQL assistant is shown is kept between runs.
  FShell.OnRestoreState = [this](TKsIniFileStore& store, const std::string&) {
    // The action is looked up when the state is restored, not here, where the commands do not
    // exist yet. Checking it fires its toggled signal, which shows the assistant.
    FShell.Action("ActionViewSQLAssistant")
        ->setChecked(store.ReadBool("ExplorerFormState", "ViewSQLAssistant", false));
  };
  FShell.OnSaveState = [this](TKsIniFileStore& store, const std::string&) {
    store.WriteBool("ExplorerFormState", "ViewSQLAssistant",
                    FShell.Action("ActionViewSQLAssistant")->isChecked());
  };
  PagesExplorer = new QTabWidget(this);
  PagesExplorer->setObjectName("PagesExplorer");
  TreeSQL = new QTreeWidget(PagesExplorer);
  TreeSQL->setObjectName("TreeSQL");
  TreeSQL->setHeaderHidden(true);
  TreeSQL->setContextMenuPolicy(Qt::ActionsContextMenu);
  // Mouse events of an item view arrive at its viewport, not at the tree itself, so the start of a
  // report drag has to be watched here. The filter set on the trees further down serves the keys.
  TreeSQL->viewport()->installEventFilter(this);
  TreeDB = new QTreeWidget(PagesExplorer);
  TreeDB->setObjectName("TreeDB");
  TreeDB->setHeaderHidden(true);
  TreeDB->setContextMenuPolicy(Qt::ActionsContextMenu);
  PagesExplorer->addTab(TreeSQL, "Queries");
  PagesExplorer->addTab(TreeDB, "Database");
  setCentralWidget(PagesExplorer);
  // Where a command's hint, or the reason it is disabled, shows.
  statusBar()->setObjectName("ExplorerStatusBar");
  setAcceptDrops(true);
  FAssistant = new TSQLAssistantForm(context, this);
  addDockWidget(Qt::BottomDockWidgetArea, FAssistant);
  FAssistant->hide();
  CreateCommands();
  connect(PagesExplorer, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
  connect(TreeSQL, &QTreeWidget::currentItemChanged, this, [this] { QuerySelectionChanged(); });
  connect(TreeDB, &QTreeWidget::currentItemChanged, this, [this] { DBSelectionChanged(); });
  // A node is opened as the platform activates it: a double click, and
  // Return or Enter on the tree.
  // A report that cannot be opened (one not published) says why.
  connect(TreeSQL, &QTreeWidget::itemActivated, this, [this] { FShell.RunOrTellWhy("ActionOpen"); });
  connect(TreeDB, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    if (KindOf(item) == nkRelation) FShell.RunOrTellWhy("ActionOpen");
  });
  // The menu key and Shift+F10 open a tree's context menu at its current node.
  TreeSQL->installEventFilter(this);
  TreeDB->installEventFilter(this);
  resize(420, 640);
  SetTreeHooks();
  ApplyUserRights();
  if (FContext.Host) FContext.Host->SetExplorer(this);
  ExplorerForm = this;
}

TExplorerForm::~TExplorerForm() {
  ClearTreeHooks();
  if (ExplorerForm == this) ExplorerForm = nullptr;
}

namespace {
const char* const NoDesignRight = "You do not have the right to design reports";
} // namespace

// Creates the commands first, then the toolbars and tree menus that refer to them by name. The
// Enabled functions decide by page, selection and rights; the menus of the trees are simply the
// actions added to each tree.
void TExplorerForm::CreateCommands() {
  QStyle* style = QApplication::style();
  auto icon = [style](QStyle::StandardPixmap pixmap) { return style->standardIcon(pixmap); };
  // These small tests are captured by value in the commands built from them. They are locals of
  // this method, so a capture by reference would be left dangling once it returns.
  auto queries = [this] { return PagesExplorer->currentIndex() == 0; };
  auto report = [this, queries] { return queries() ? SelectedQuery() : nullptr; };
  auto relation = [this, queries] { return !queries() && KindOf(TreeDB->currentItem()) == nkRelation; };
  auto published = [report](std::string& reason) {
    // A reason is given only when a report is selected but unpublished. With nothing selected the
    // command is disabled without a text, and so it is on the Database page, where report() yields
    // null.
    TVexaQuery* selected = report();
    if (selected && !selected->QueryPublished) reason = "Only published reports can be opened";
    return selected && selected->QueryPublished;
  };
  // A design command: for a user with the right to design, on the report selected.
  auto design = [this, report](bool needsReport) {
    // The right is tested before the selection, so a user without it reads that as the reason even
    // when no report is selected. needsReport is false for unlocking, which stays enabled without
    // a selection; UnlockSelected then simply returns.
    return [this, report, needsReport](std::string& reason) {
      if (CurrentUser(FContext.Params).CanDesign() != 1) {
        reason = NoDesignRight;
        return false;
      }
      return !needsReport || report() != nullptr;
    };
  };
  // Every toolbar button shows an icon (the caption is its tooltip).
  FShell.AddCommands({
      {.Name = "ActionOpen",
       .Caption = "Open Report",
       .Keys = {QKeySequence::Open},
       .Icon = icon(QStyle::SP_DialogOpenButton),
       .Hint = "Open",
       .Run = [this] { OpenSelected(); },
       // A relation's node is enough: its relation is looked up when the command runs.
       .Enabled = [queries, relation,
                   published](std::string& reason) { return queries() ? published(reason) : relation(); }},
      {.Name = "ActionDesign",
       .Caption = "Design report",
       .Keys = {QKeySequence("Ctrl+D")},
       .Icon = icon(QStyle::SP_FileDialogDetailedView),
       .Hint = "Design report",
       .Run = [this] { DesignSelected(); },
       .Enabled = design(true)},
      {.Name = "ActionDeleteSQLFile",
       .Caption = "Delete report",
       .Keys = {QKeySequence::Delete},
       .Icon = icon(QStyle::SP_TrashIcon),
       .Hint = "Delete report",
       .Run = [this] { DeleteSelected(); },
       .Enabled = design(true)},
      {.Name = "ActionCopy",
       .Caption = "Copy this report",
       .Icon = icon(QStyle::SP_FileDialogNewFolder),
       .Hint = "Create a copy",
       .Run = [this] { CopySelected(); },
       .Enabled = design(true)},
      {.Name = "ActionRename",
       .Caption = "Rename report",
       .Keys = {QKeySequence("F2")},
       .Icon = icon(QStyle::SP_FileLinkIcon),
       .Hint = "Rename report",
       .Run = [this] { RenameSelected(); },
       .Enabled = design(true)},
      {.Name = "ActionSQLCategories",
       .Caption = "Edit report &Categories",
       .Icon = icon(QStyle::SP_DirIcon),
       .Hint = "Edit Query Categories",
       .Run =
           [this] {
             // The tree is read again only when the hook reports a change by returning true.
             // Without a hook the command does nothing.
             if (FHooks.EditCategories && FHooks.EditCategories(this)) Refresh();
           },
       .Enabled = [this](std::string&) { return CurrentUser(FContext.Params).CanSetCategories() == 1; }},
      {.Name = "ActOverview",
       .Caption = "View overview",
       .Keys = {QKeySequence("Ctrl+W")},
       .Icon = icon(QStyle::SP_FileDialogInfoView),
       .Hint = "View overview",
       .Run = [this] { ViewOverview(); },
       .Enabled = published},
      {.Name = "ActionImportSQLFile",
       .Caption = "Import report",
       .Icon = icon(QStyle::SP_ArrowDown),
       .Hint = "Import report",
       .Run = [this] { ImportCommand(); }},
      {.Name = "ActionUnlock",
       .Caption = "Unlock report",
       .Icon = icon(QStyle::SP_DialogResetButton),
       .Hint = "Unlock report",
       .Run = [this] { UnlockSelected(); },
       .Enabled = design(false)},
      {.Name = "ActionNew",
       .Caption = "New report",
       .Icon = icon(QStyle::SP_FileIcon),
       .Hint = "Create new report",
       .Run =
           [this] {
             // An empty name asks the designer hook for a new report; DesignSelected passes the
             // name of an existing one through the same hook.
             if (FHooks.DesignReport) FHooks.DesignReport("");
           }},
      // Ctrl+R, and F5 as the desktop's refresh key.
      {.Name = "ActionRefresh",
       .Caption = "Refresh explorer listings",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_F5)},
       .Icon = icon(QStyle::SP_BrowserReload),
       .Hint = "Refresh list",
       .Run = [this] { Refresh(); }},
      {.Name = "ActionEditDataDictionary",
       .Caption = "Edit data dictionary",
       .Icon = icon(QStyle::SP_FileDialogContentsView),
       .Hint = "Edit data dictionary for this table",
       .Run = [this] { EditDataDictionary(); },
       .Enabled =
           [this, relation](std::string&) {
             return relation() && CurrentUser(FContext.Params).CanEditDataDictionary() == 1;
           }},
      // Shown and hidden as the command is checked (below).
      {.Name = "ActionViewSQLAssistant",
       .Caption = "View SQL Assistant",
       .Keys = {QKeySequence("Ctrl+A")},
       .Icon = icon(QStyle::SP_TitleBarShadeButton),
       .Hint = "View SQL Assistant",
       .Checkable = true},
      {.Name = "ActionEnableDrag",
       .Caption = "Enable dragging",
       .Icon = icon(QStyle::SP_ArrowRight),
       .Hint = "Enable dragging of reports",
       .Checkable = true},
      {.Name = "ActionHelp",
       .Caption = "Help",
       .Keys = {QKeySequence::HelpContents},
       .Icon = icon(QStyle::SP_DialogHelpButton),
       .Hint = "Help",
       .Run =
           [this] {
             if (FShell.Context().ClientDM) FShell.Context().ClientDM->ShowHelpTopic("explorerwindow");
           }},
  });
  QAction* assistant = FShell.Action("ActionViewSQLAssistant");
  // The action's checked state is the one switch for the assistant: toolbar, menu, shortcut and
  // restored state all end here. A docked assistant is put into the bottom area again when shown,
  // while a floating one keeps its place.
  connect(assistant, &QAction::toggled, this, [this](bool on) {
    FAssistant->setVisible(on);
    if (on && !FAssistant->isFloating()) addDockWidget(Qt::BottomDockWidgetArea, FAssistant);
  });
  // Closing the assistant with its own button has to uncheck the command. The signal also comes
  // when the explorer itself is hidden; isVisible() filters that out, so the choice stays checked
  // and is what OnSaveState writes.
  connect(FAssistant, &QDockWidget::visibilityChanged, this, [this, assistant](bool visible) {
    if (!visible && isVisible() && !FAssistant->isVisible()) assistant->setChecked(false);
  });
  // Actions added to the window make their shortcuts work wherever the focus is in it, including
  // for commands that stand on no toolbar or tree.
  for (const auto& entry : FShell.Commands())
    addAction(entry.second);

  DBToolBar = addToolBar("DB Table Commands");
  DBToolBar->setObjectName("DBToolBar");
  FShell.AddItem(DBToolBar, "BtnOpenTable", "ActionOpen");
  FShell.AddItem(DBToolBar, "BtnEditDictionary", "ActionEditDataDictionary");
  FShell.AddItem(DBToolBar, "BtnViewAssistant", "ActionViewSQLAssistant");
  auto* sortMenu = new QMenu("Sort ", this);
  sortMenu->setObjectName("SortMenu");
  auto* sortGroup = new QActionGroup(this);
  QAction* byCategory = sortMenu->addAction("Sort by category");
  byCategory->setObjectName("SortByCategory");
  QAction* byName = sortMenu->addAction("Sort by Table Name");
  byName->setObjectName("SortByName");
  for (QAction* action : {byCategory, byName}) {
    // The group makes the two sort actions exclude each other. As only triggered is connected, the
    // setChecked calls here and in SetSortMode do not start another read.
    action->setCheckable(true);
    sortGroup->addAction(action);
    connect(action, &QAction::triggered, this,
            [this, byCategory] { SetSortMode(byCategory->isChecked() ? 0 : 1); });
  }
  byCategory->setChecked(true);
  DBToolBar->addAction(sortMenu->menuAction());
  FFilterMenu = new QMenu("Filter", this);
  FFilterMenu->setObjectName("FilterMenu");
  FFilterMenu->menuAction()->setToolTip("Filter table categories");
  connect(FFilterMenu, &QMenu::aboutToHide, this, [this] {
    // A menu closed without a pick costs no read. After a pick, the state of all entries is
    // collected into FPickedCategories, which the next database read takes over.
    if (!FFilterChanged) return;
    FFilterChanged = false;
    // The categories' choice is set by the job that reads the tree again.
    for (QAction* action : FFilterMenu->actions())
      FPickedCategories[action->data().toLongLong()] = action->isChecked();
    Refresh();
  });
  DBToolBar->addAction(FFilterMenu->menuAction());
  FShell.AddItem(DBToolBar, "BtnRefreshDB", "ActionRefresh");
  FShell.AddItem(DBToolBar, "BtnHelpDB", "ActionHelp");

  SQLToolBar = addToolBar("SQL Commands");
  SQLToolBar->setObjectName("SQLToolBar");
  // The item's name is the command's with a prefix: "ActionOpen" becomes "BtnActionOpen" here, and
  // "TreeActionOpen" in the tree's menu below.
  for (const char* name : {"ActionOpen", "ActionUnlock", "ActionRefresh", "ActionImportSQLFile", "ActionNew",
                           "ActionDeleteSQLFile", "ActionDesign", "ActionRename", "ActionCopy",
                           "ActionEnableDrag", "ActionSQLCategories", "ActionHelp"})
    FShell.AddItem(SQLToolBar, std::string("Btn") + name, name);
  SQLToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  DBToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);

  for (const char* name : {"ActionOpen", "ActionDesign", "ActionDeleteSQLFile", "ActionRename"})
    FShell.AddItem(TreeSQL, std::string("Tree") + name, name);
  auto* separator = new QAction(TreeSQL);
  separator->setSeparator(true);
  TreeSQL->addAction(separator);
  FShell.AddItem(TreeSQL, "TreeActOverview", "ActOverview");
  FShell.AddItem(TreeDB, "TreeDBAssistant", "ActionViewSQLAssistant");
  FShell.AddItem(TreeDB, "TreeDBOpen", "ActionOpen");
  // The Queries page is the first one, so its toolbar is the one left showing; PageChanged swaps
  // the two from then on.
  DBToolBar->hide();
}

// A right's state decides in two steps. At 0 the items in the rule's Hidden list disappear here;
// at 1 its commands work; at another value the items stay visible but CommandEnabled refuses them.
// Nothing here makes a hidden item visible again.
void TExplorerForm::ApplyUserRights() {
  const TSQLUser& user = CurrentUser(FContext.Params);
  for (const TUserRightRule& rule : ExplorerRightRules()) {
    if (UserRightState(user, rule.Right) != 0) continue;
    // Refused items stay hidden for the rest of the process.
    for (const std::string& name : rule.Hidden)
      if (QAction* item = FShell.Action(name)) item->setVisible(false);
  }
  // Neither has a disabled form: only a right held opens them.
  FAcceptsDroppedFiles = UserRightState(user, TUserRight::ImportRepositories) == 1;
  // The current page is moved away first, so the window is not left on a page whose tab is about
  // to go. Index 1 is the Database page, as the tabs were added in the constructor.
  const bool databasePage = UserRightState(user, TUserRight::Design) == 1;
  if (!databasePage && PagesExplorer->currentIndex() == 1) PagesExplorer->setCurrentIndex(0);
  ShowTabPage(*PagesExplorer, 1, databasePage);
  FShell.UpdateActions();
}

// A command may be named in several rules, and each of those rights must be at 1; the first that
// is not ends the search. Only the design right gives a text as reason. A command no rule names is
// allowed as far as rights go.
bool TExplorerForm::CommandEnabled(const std::string& name, std::string& reason) const {
  const TSQLUser& user = CurrentUser(FContext.Params);
  for (const TUserRightRule& rule : ExplorerRightRules())
    if (std::find(rule.Enabled.begin(), rule.Enabled.end(), name) != rule.Enabled.end() &&
        UserRightState(user, rule.Right) != 1) {
      if (rule.Right == TUserRight::Design) reason = NoDesignRight;
      return false;
    }
  return true;
}

void TExplorerForm::showEvent(QShowEvent* event) {
  // The base class handles the event first, so the window counts as shown before the focus is set
  // and a tree's read is started.
  QMainWindow::showEvent(event);
  // The user starts in the tree of the page shown, not on the page tabs.
  if (!focusWidget()) (PagesExplorer->currentIndex() == 0 ? TreeSQL : TreeDB)->setFocus(Qt::OtherFocusReason);
  // A tree the data module's work changed while the window was hidden is read again.
  PageChanged();
}

// The hooks call back into this window, so they have to be cleared before it goes; the destructor
// does that. A query tree changed while hidden merely loses its built flag, and showEvent leads
// through PageChanged to the read.
void TExplorerForm::SetTreeHooks() {
  // Shown or hidden, the trees follow what the data module's work changes:
  // a shown tree is read again at once, a hidden one when it is next shown.
  TDataModuleSQLServices& services = FContext.DataModule.Services;
  SetWindowHook(services.BuildQueryTree, this, [this] {
    if (isVisible())
      BuildQueryTree();
    else
      FQueryTreeBuilt = false;
  });
  SetWindowHook(services.ResetDatabaseTree, this, [this] { ResetDatabaseTree(); });
  FTreeHooksSet = true;
}

void TExplorerForm::ClearTreeHooks() {
  // The flag makes a second call harmless and keeps a window that set no hooks from clearing them.
  if (!FTreeHooksSet) return;
  FTreeHooksSet = false;
  FContext.DataModule.Services.BuildQueryTree.Clear();
  FContext.DataModule.Services.ResetDatabaseTree.Clear();
}

// Runs on a change of page and each time the window is shown. ActionOpen serves both pages, so its
// text is changed to match. The tree of the page is read only if its flag says it is out of date.
void TExplorerForm::PageChanged() {
  const bool queries = PagesExplorer->currentIndex() == 0;
  QAction* open = FShell.Action("ActionOpen");
  open->setText(queries ? "Open report" : "Open database table");
  open->setToolTip(open->text());
  SQLToolBar->setVisible(queries);
  DBToolBar->setVisible(!queries);
  if (queries)
    EnsureQueryTree();
  else {
    EnsureDatabaseTree();
    DBSelectionChanged();
  }
}

// Both flags are unset but only the tree in view is read now. The other one follows when its page
// is opened, which saves reading dictionaries nobody looks at.
void TExplorerForm::Refresh() {
  FQueryTreeBuilt = false;
  FDatabaseTreeBuilt = false;
  if (PagesExplorer->currentIndex() == 0)
    EnsureQueryTree();
  else
    EnsureDatabaseTree();
}

// --- Queries tree

void TExplorerForm::EnsureQueryTree() {
  if (!FQueryTreeBuilt) BuildQueryTree();
}

// The flag is set before the job starts, not when it ends, so that a page change in the meantime
// does not start a second read. Setting it first also means that a change told during the read can
// unset it again.
void TExplorerForm::BuildQueryTree() {
  FQueryTreeBuilt = true;
  // A shared pointer around a unique one: the job's functions may have to be copyable, which a
  // captured unique_ptr would prevent, while the list still has a single owner that can be moved
  // into FillQueryTree at the end.
  auto categories =
      std::make_shared<std::unique_ptr<TVexaQueryCatList>>(std::make_unique<TVexaQueryCatList>());
  FShell.RunJob(
      "Reading the report categories",
      [categories] {
        (*categories)->LoadFromDB(true);
        for (auto& category : **categories)
          LoadQueries(category);
      },
      [this, categories](const std::string& error) {
        // An error is reported, and the tree is then filled with what was read up to it.
        if (!error.empty()) FContext.DataModule.ReportError(error, ecExplorerTree);
        FillQueryTree(std::move(*categories));
      });
}

// Replaces tree, maps and list in one go on the window's side. The nodes and maps are emptied
// before FCategories is replaced, so no node is left that refers to a list already gone. After
// this, report pointers taken from the old list are invalid.
void TExplorerForm::FillQueryTree(std::unique_ptr<TVexaQueryCatList> categories) {
  TActionUpdateSuspension suspend(FShell);
  // Clearing and filling would fire currentItemChanged many times over half-built contents. The
  // signals are held back, and QuerySelectionChanged is called once by hand at the end instead.
  const QSignalBlocker block(TreeSQL);
  TreeSQL->setUpdatesEnabled(false);
  const TTreeMemory memory = RememberTree(*TreeSQL);
  TreeSQL->clear();
  FCategoryNodes.clear();
  FQueryNodes.clear();
  FCategories = std::move(categories);
  // The nodes are built apart from the tree, then handed to it at once.
  QList<QTreeWidgetItem*> roots;
  for (auto& category : *FCategories) {
    // A temporary parent lets AddCategoryNodes build the whole branch outside the tree.
    // takeChild(0) detaches the finished branch; without it the holder's destructor would delete
    // the nodes.
    QTreeWidgetItem holder;
    AddCategoryNodes(&holder, category);
    roots << holder.takeChild(0);
  }
  TreeSQL->addTopLevelItems(roots);
  // The tree read again opens and chooses what the user had.
  if (!RestoreTree(*TreeSQL, memory) && TreeSQL->topLevelItemCount() > 0)
    TreeSQL->setCurrentItem(TreeSQL->topLevelItem(0));
  TreeSQL->setUpdatesEnabled(true);
  QuerySelectionChanged();
}

// Builds the node, its subcategories and its reports, then sorts, so each level is sorted once
// rather than at every insertion. Both ID maps are filled on the way. With a null parent the node
// goes straight into TreeSQL.
void TExplorerForm::AddCategoryNodes(QTreeWidgetItem* parent, TVexaQueryCat& category) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeSQL);
  node->setText(0, QStr(category.CategoryName));
  node->setIcon(0, CategoryIcon(FContext, category.ImageIndex));
  node->setData(0, KindRole, nkCategory);
  node->setData(0, IDRole, category.CategoryID);
  FCategoryNodes[category.CategoryID] = node;
  for (auto& sub : category.GetSubCategories())
    AddCategoryNodes(node, sub);
  for (auto& report : category.GetQueries()) {
    QTreeWidgetItem* reportNode = new QTreeWidgetItem(node);
    reportNode->setData(0, KindRole, nkReport);
    reportNode->setData(0, IDRole, report.SQLID);
    // The report carries its category's name as text beside the ID, so it has to be set wherever a
    // report is put under a category; AddQueryNodeUnder does the same from the node's text.
    report.SetCategoryName(category.CategoryName);
    SetQueryNodeState(reportNode, report);
    FQueryNodes[report.SQLID] = reportNode;
  }
  SortChildren(node);
}

// The single-report counterpart of AddCategoryNodes, for a report that joins a tree already shown.
// It sorts the category after the insertion, and SortChildren keeps the user's open nodes and
// choice. The report must already be in the list, as the node stores only its ID.
QTreeWidgetItem* TExplorerForm::AddQueryNodeUnder(QTreeWidgetItem* categoryNode, TVexaQuery& report) {
  auto* node = new QTreeWidgetItem(categoryNode);
  node->setData(0, KindRole, nkReport);
  node->setData(0, IDRole, report.SQLID);
  report.SetCategoryName(StdStr(categoryNode->text(0)));
  SetQueryNodeState(node, report);
  FQueryNodes[report.SQLID] = node;
  SortChildren(categoryNode);
  return node;
}

// A lock outranks publication: a published report that someone has locked gets state 3, the
// padlock and the tip "Locked". This can be called again on a node at any time, since text, icon
// and detail lines are all replaced.
void TExplorerForm::SetQueryNodeState(QTreeWidgetItem* node, TVexaQuery& report) {
  node->setText(0, QStr(report.GetSQLName()));
  // A lock row read with the tree or on its own names its user.
  const int state = report.GetLock().UserID != 0 ? 3 : report.QueryPublished ? 1 : 2;
  node->setData(0, StateRole, state);
  node->setIcon(0, StateIcon(state));
  node->setToolTip(0, state == 3 ? "Locked" : state == 1 ? "Published" : "Not published");
  // The detail lines are made again: the node stays open, a chosen line chosen.
  const bool expanded = node->isExpanded();
  // There is no tree while nodes are built apart from it, so no current item either. The row is
  // noted rather than the item, because the detail items are deleted next.
  QTreeWidgetItem* current = node->treeWidget() ? node->treeWidget()->currentItem() : nullptr;
  const int currentRow = current && current->parent() == node ? node->indexOfChild(current) : -1;
  // takeChild removes the line from the node before it is deleted. Taking row 0 each time works
  // until none is left.
  while (node->childCount() > 0)
    delete node->takeChild(0);
  bool first = true;
  for (const std::string& text : {report.GetRunStatusText(), report.GetVersionInfo()}) {
    auto* detail = new QTreeWidgetItem(node);
    detail->setText(0, QStr(text));
    detail->setData(0, KindRole, nkDetail);
    detail->setData(0, IDRole, report.SQLID);
    detail->setIcon(0, StyleIcon(first ? QStyle::SP_ArrowRight : QStyle::SP_FileDialogInfoView));
    first = false;
  }
  // The item went back to closed when it lost its children, so it is opened again only now that it
  // has some.
  if (expanded) node->setExpanded(true);
  if (currentRow >= 0 && currentRow < node->childCount())
    node->treeWidget()->setCurrentItem(node->child(currentRow));
}

void TExplorerForm::SortChildren(QTreeWidgetItem* node) {
  // Taking the children out closes them and drops the choice among them:
  // both are put back once they are in order.
  std::vector<QTreeWidgetItem*> expanded;
  // Notes the open nodes and the current one at all depths under node, not just its direct
  // children, because a branch taken out loses this state as a whole. The item pointers stay
  // valid: the nodes are moved, not made again.
  QTreeWidgetItem* current = nullptr;
  if (QTreeWidget* tree = node->treeWidget()) {
    std::function<void(QTreeWidgetItem*)> note = [&](QTreeWidgetItem* parent) {
      for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* item = parent->child(i);
        if (item->isExpanded()) expanded.push_back(item);
        if (item == tree->currentItem()) current = item;
        note(item);
      }
    };
    note(node);
  }
  QList<QTreeWidgetItem*> children = node->takeChildren();
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Numbers within names compare by value, so "Report 2" comes before "Report 10", where a plain
  // text order would put it after.
  collator.setNumericMode(true);
  // Categories come before reports, and each kind is ordered by name regardless of case. The sort
  // is stable, so names the collator calls equal keep the order they had.
  std::stable_sort(children.begin(), children.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const bool aCategory = KindOf(a) == nkCategory, bCategory = KindOf(b) == nkCategory;
    if (aCategory != bCategory) return aCategory;
    return collator.compare(a->text(0), b->text(0)) < 0;
  });
  node->addChildren(children);
  for (QTreeWidgetItem* item : expanded)
    item->setExpanded(true);
  if (current) node->treeWidget()->setCurrentItem(current);
}

QTreeWidgetItem* TExplorerForm::QueryNode(int sqlID) const {
  auto it = FQueryNodes.find(sqlID);
  return it == FQueryNodes.end() ? nullptr : it->second;
}

QTreeWidgetItem* TExplorerForm::CategoryNode(int categoryID) const {
  auto it = FCategoryNodes.find(categoryID);
  return it == FCategoryNodes.end() ? nullptr : it->second;
}

// A detail line stands for its report, as it carries the same SQLID. The result points into
// FCategories and holds until that list is replaced, so code that waits for a job keeps the SQLID
// and looks the report up again.
TVexaQuery* TExplorerForm::SelectedQuery() const {
  const QTreeWidgetItem* node = TreeSQL->currentItem();
  const TNodeKind kind = KindOf(node);
  if ((kind != nkReport && kind != nkDetail) || !FCategories) return nullptr;
  return FCategories->FindQuery(node->data(0, IDRole).toInt());
}

// Climbs from a report or detail line to the category above it; a category node gives itself. A
// null node, such as blank space under the mouse, ends the loop at once and gives null.
TVexaQueryCat* TExplorerForm::CategoryOf(const QTreeWidgetItem* node) const {
  while (node && KindOf(node) != nkCategory)
    node = node->parent();
  return node && FCategories ? FCategories->FindByID(node->data(0, IDRole).toInt()) : nullptr;
}

// The listener is told when the report changes, not when the node does: moving from a report to
// its detail line keeps the GUID and passes silently. FSelectionTold lets the very first call
// through even when no report is selected and the GUID is empty.
void TExplorerForm::QuerySelectionChanged() {
  TVexaQuery* report = SelectedQuery();
  const std::string guid = report ? report->GetGUIDText() : "";
  if (FSelectionTold && guid == FLastGUID) return;
  FSelectionTold = true;
  FLastGUID = guid;
  if (SelectionListener) SelectionListener(guid, report ? report->GetSQLName() : "");
}

// Takes ownership: the report goes into the list of its own CategoryID, and the node is made from
// there. If that category is not in the list, the error is reported and the report object is freed
// on return.
void TExplorerForm::AddQueryNode(std::unique_ptr<TVexaQuery> report) {
  if (!FCategories) return;
  TVexaQueryCat* category = FCategories->FindByID(report->CategoryID);
  if (!category) {
    FContext.DataModule.ReportError("Unable to find category in list", ecExplorerTree);
    return;
  }
  // The reference is taken before the move, which empties the pointer but leaves the object where
  // it is.
  TVexaQuery& added = *report;
  category->GetQueries().Add(std::move(report));
  if (QTreeWidgetItem* node = CategoryNode(category->CategoryID)) {
    QTreeWidgetItem* reportNode = AddQueryNodeUnder(node, added);
    node->setExpanded(true);
    TreeSQL->setCurrentItem(reportNode);
  }
}

// Moves a report within the tree and the list in memory; storing the new category is done by the
// callers beforehand. The old node goes first, together with its map entry, so the map does not
// point at a deleted item. A report missing from the list means both are out of date, and
// everything is read again.
void TExplorerForm::MoveQueryNode(int sqlID, int newCategoryID) {
  if (!FCategories) return;
  if (QTreeWidgetItem* node = QueryNode(sqlID)) {
    FQueryNodes.erase(sqlID);
    delete node;
  }
  std::unique_ptr<TVexaQuery> report = FCategories->ExtractQuery(sqlID);
  if (!report) {
    Refresh();
    return;
  }
  report->CategoryID = newCategoryID;
  AddQueryNode(std::move(report));
}

// Reads one report and its lock again without reading the whole tree. If the report or its node is
// unknown here, a full refresh is the fallback. In the second half both are looked up anew, as
// either may have gone during the job.
void TExplorerForm::RefreshQueryNode(int sqlID) {
  TVexaQuery* report = FCategories ? FCategories->FindQuery(sqlID) : nullptr;
  QTreeWidgetItem* node = QueryNode(sqlID);
  if (!report || !node) return Refresh();
  FShell.RunJob(
      "Reading the report " + report->GetSQLName(),
      [report, sqlID] {
        report->ReadFromDB();
        // With no lock row found, a user ID left from an earlier read would still show the
        // padlock, so it is set to 0.
        if (!report->GetLock().ReadLock(sqlID)) report->GetLock().UserID = 0;
      },
      [this, sqlID](const std::string& error) {
        if (!error.empty()) FContext.DataModule.ReportError(error, ecExplorerTree);
        TVexaQuery* again = FCategories ? FCategories->FindQuery(sqlID) : nullptr;
        if (QTreeWidgetItem* current = QueryNode(sqlID); again && current) {
          // Saved into another category elsewhere: the node moves there.
          const TVexaQueryCat* shown = CategoryOf(current->parent());
          if (shown && shown->CategoryID != again->CategoryID) return MoveQueryNode(sqlID, again->CategoryID);
          SetQueryNodeState(current, *again);
          // The name may have changed with the read, and with it the place among the siblings.
          SortChildren(current->parent());
        }
      });
}

// --- Commands on reports

void TExplorerForm::RefusedAccess() {
  FContext.Prompter.MessageDlg(AccessMessage, TMsgDlgType::mtError, mbOK);
}

// The common entry of the commands that act on a report. Null means nothing to do, and the user
// has already been told if it was for lack of the right. A chosen detail line is replaced by its
// report's node, so the selection afterwards shows what the command worked on.
TVexaQuery* TExplorerForm::CheckedReport(bool needsDesign) {
  TVexaQuery* report = SelectedQuery();
  if (!report) return nullptr;
  if (needsDesign && CurrentUser(FContext.Params).CanDesign() != 1) {
    RefusedAccess();
    return nullptr;
  }
  // A detail line acts on its report.
  if (KindOf(TreeSQL->currentItem()) == nkDetail) TreeSQL->setCurrentItem(TreeSQL->currentItem()->parent());
  return report;
}

// Runs then with the report when the user may open its category (the
// category and every one above it); else the access message.
#define WITH_ACCESS(report, body)                                                                            \
  do {                                                                                                       \
    const int sqlID_ = (report)->SQLID;                                                                      \
    const int categoryID_ = (report)->CategoryID;                                                            \
    auto allowed_ = std::make_shared<bool>(false);                                                           \
    FShell.RunJob(                                                                                           \
        "Checking the report's category",                                                                    \
        [allowed_, categoryID_] { *allowed_ = CanAccessQueryCategory(categoryID_); },                        \
        [this, allowed_, sqlID_](const std::string& error_) {                                                \
          if (!error_.empty())                                                                               \
            return FContext.Prompter.MessageDlg(error_, TMsgDlgType::mtError, mbOK), void();                 \
          if (!*allowed_) return RefusedAccess();                                                            \
          TVexaQuery* checked = FCategories ? FCategories->FindQuery(sqlID_) : nullptr;                      \
          if (!checked) return;                                                                              \
          body                                                                                               \
        });                                                                                                  \
  } while (false)

// One command for both pages. A table is opened by its host's name and table name. A report passes
// the category check first, and what runs is the report found again after that check, not the
// pointer taken before it.
void TExplorerForm::OpenSelected() {
  if (PagesExplorer->currentIndex() == 1) {
    TVexaDBRelation* relation = FoundSelectedRelation();
    THostDataBase* host = SelectedHost();
    if (relation && host && FHooks.OpenTable) FHooks.OpenTable(host->DBName, relation->TableName);
    return;
  }
  TVexaQuery* report = CheckedReport(false);
  // An unpublished report is only designed, never run from here.
  if (!report || !report->QueryPublished) return;
  WITH_ACCESS(report, {
    if (FHooks.RunReport) FHooks.RunReport(checked->GetSQLName());
  });
}

void TExplorerForm::DesignSelected() {
  TVexaQuery* report = CheckedReport(true);
  if (!report) return;
  WITH_ACCESS(report, {
    if (FHooks.DesignReport) FHooks.DesignReport(checked->GetSQLName());
  });
}

// The report is locked before the question is asked, so nobody else can start editing it while the
// user decides. A lock that cannot be had ends the command with its text. The default answer is
// No.
void TExplorerForm::DeleteSelected() {
  TVexaQuery* report = CheckedReport(true);
  if (!report) return;
  WITH_ACCESS(report, {
    const int sqlID = checked->SQLID;
    FShell.RunJob(
        "Locking the report", [checked, sqlID] { checked->GetLock().Lock(sqlID); },
        [this, sqlID](const std::string& lockError) {
          TVexaQuery* target = FCategories ? FCategories->FindQuery(sqlID) : nullptr;
          if (!target) return;
          if (!lockError.empty())
            return FContext.Prompter.MessageDlg(lockError, TMsgDlgType::mtInformation, mbOK), void();
          if (FContext.Prompter.MessageDlg(
                  "Are you sure you want to delete the Query " + target->GetSQLName(),
                  TMsgDlgType::mtConfirmation, mbYes | mbNo | mbDefaultNo) != mrYes) {
            // The lock was taken only for the question, so a refusal has to give it back.
            FShell.RunJob("Unlocking the report", [target] { target->GetLock().Unlock(); });
            return;
          }
          FShell.RunJob(
              "Deleting the report " + target->GetSQLName(), [target] { target->Delete(); },
              [this, sqlID](const std::string& error) {
                if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
                if (QTreeWidgetItem* node = QueryNode(sqlID)) {
                  FQueryNodes.erase(sqlID);
                  delete node;
                }
                if (FCategories) FCategories->DeleteQuery(sqlID);
                QuerySelectionChanged();
              });
        });
  });
}

// Reads the whole report into a separate object, gives that a new identity, lets the user name and
// place it, then saves it. The original is only read, so no lock is taken. A cancelled dialog
// drops the copy with the last reference to it.
void TExplorerForm::CopySelected() {
  TVexaQuery* report = CheckedReport(true);
  if (!report) return;
  WITH_ACCESS(report, {
    auto copy = std::make_shared<std::unique_ptr<TVexaQuery>>(std::make_unique<TVexaQuery>());
    FShell.RunJob(
        "Reading the report " + checked->GetSQLName(),
        [checked, copy] {
          (*copy)->AssignHeader(*checked);
          if (!(*copy)->Load(true)) throw Exception("Unable to read the report " + checked->GetSQLName());
        },
        [this, copy](const std::string& error) {
          if (!error.empty()) return FContext.DataModule.ReportError(error, ecQueryFile);
          TVexaQuery& report = **copy;
          const std::string name = "Copy of " + report.GetSQLName();
          // ID 0 and a new GUID separate the copy from its original. Without them it would still
          // carry the identity of the stored report. The dialog then starts from "Copy of " and
          // the old name, which the user may change.
          report.SQLID = 0;
          report.SetVersion(1.0);
          report.NewGUID();
          report.SetSQLName(name);
          if (!FHooks.SaveDialog(this, report, *FCategories)) return;
          FShell.RunJob(
              "Saving the report " + report.GetSQLName(),
              [copy] {
                // The name is tested on the worker just before the save, because it is a question
                // to the database and the answer counts at that moment, not when the dialog was
                // opened.
                if (!(*copy)->IsNameAvailable((*copy)->GetSQLName()))
                  throw Exception("A query with the name " + (*copy)->GetSQLName() + " already exists");
                if (!(*copy)->Save()) throw Exception("Unable to save the report " + (*copy)->GetSQLName());
              },
              [this, copy](const std::string& saveError) {
                if (!saveError.empty())
                  return FContext.Prompter.MessageDlg(saveError, TMsgDlgType::mtError, mbOK), void();
                AddQueryNode(std::move(*copy));
              });
        });
  });
}

// Runs in three stages: lock and open on the worker, the save dialog on the window, then save and
// unlock on the worker. The lock is held across the dialog, so the name and category the user sees
// cannot be changed by another user meanwhile.
void TExplorerForm::RenameSelected() {
  TVexaQuery* report = CheckedReport(true);
  if (!report) return;
  WITH_ACCESS(report, {
    const int sqlID = checked->SQLID;
    FShell.RunJob(
        "Opening the report " + checked->GetSQLName(),
        [checked, sqlID] {
          checked->GetLock().Lock(sqlID);
          if (!checked->Open()) {
            // A failed open ends the command in the next stage, where no unlocking job is started,
            // so the lock has to be given back here.
            checked->GetLock().Unlock();
            throw Exception("Unable to open the report " + checked->GetSQLName());
          }
        },
        [this, sqlID](const std::string& lockError) {
          TVexaQuery* target = FCategories ? FCategories->FindQuery(sqlID) : nullptr;
          if (!target) return;
          if (!lockError.empty())
            return FContext.Prompter.MessageDlg(lockError, TMsgDlgType::mtError, mbOK), void();
          const std::string oldName = target->GetSQLName();
          const int oldCategory = target->CategoryID;
          bool saving = false;
          // A dialog that throws is told and counts as cancelled. The exception must not leave
          // this function, because the job below is also what releases the lock.
          try {
            saving = FHooks.SaveDialog(this, *target, *FCategories);
          } catch (const std::exception& e) {
            FContext.Prompter.MessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
          }
          const int newCategory = target->CategoryID;
          FShell.RunJob(
              "Saving the report " + target->GetSQLName(),
              [target, saving] {
                // The destructor unlocks on each way out, including a Save that fails by
                // exception. When saving is false, releasing the lock is all this job does.
                struct TUnlock {
                  TVexaQuery* Report;
                  ~TUnlock() { Report->GetLock().Unlock(); }
                } unlock{target};
                if (saving && !target->Save())
                  throw Exception("Unable to save the report " + target->GetSQLName());
              },
              [this, sqlID, oldName, oldCategory, newCategory](const std::string& error) {
                if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
                TVexaQuery* renamed = FCategories ? FCategories->FindQuery(sqlID) : nullptr;
                if (!renamed) return;
                if (newCategory != oldCategory)
                  MoveQueryNode(sqlID, newCategory);
                else if (QTreeWidgetItem* node = QueryNode(sqlID);
                         node && CompareText(oldName, renamed->GetSQLName()) != 0) {
                  node->setText(0, QStr(renamed->GetSQLName()));
                  SortChildren(node->parent());
                }
              });
        });
  });
}

// Reads the lock again before asking, since the tree may show an old state. If it is gone by now,
// nothing is asked or done. After the attempt, failed or not, the node is read again so its icon
// matches the database.
void TExplorerForm::UnlockSelected() {
  TVexaQuery* report = CheckedReport(true);
  if (!report) return;
  const int sqlID = report->SQLID;
  auto locked = std::make_shared<bool>(false);
  FShell.RunJob(
      "Reading the report's lock", [report, sqlID, locked] { *locked = report->GetLock().ReadLock(sqlID); },
      [this, sqlID, locked](const std::string& error) {
        if (!error.empty()) return FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK), void();
        TVexaQuery* target = FCategories ? FCategories->FindQuery(sqlID) : nullptr;
        if (!*locked || !target) return;
        if (FContext.Prompter.MessageDlg(
                "Unlocking a report without checking that it is not in use can cause "
                "\r\ndamage to your data\r\nDo you wish to unlock this query?",
                TMsgDlgType::mtWarning, mbYes | mbNo | mbDefaultNo) != mrYes)
          return;
        FShell.RunJob(
            "Unlocking the report", [target, sqlID] { target->GetLock().RemoveLock(sqlID); },
            [this, sqlID](const std::string& unlockError) {
              if (!unlockError.empty()) FContext.Prompter.MessageDlg(unlockError, TMsgDlgType::mtError, mbOK);
              RefreshQueryNode(sqlID);
            });
      });
}

void TExplorerForm::ViewOverview() {
  TVexaQuery* report = SelectedQuery();
  if (!report || !report->QueryPublished || !FShell.Context().ClientDM) return;
  FShell.Context().ClientDM->ShowQueryOverview(*report);
}

// --- Imports and drops

void TExplorerForm::ImportCommand() {
  const QString file =
      QFileDialog::getOpenFileName(this, "Import report", QString(), "Kestrin Query Files (*.kql)");
  if (!file.isEmpty()) ImportFiles({StdStr(file)}, -1);
}

// A categoryID of -1 means that no category was chosen, and a report then keeps the one of its
// file. Another value is the category the files were dropped on. The shared flag notes whether a
// new report was stored.
void TExplorerForm::ImportFiles(const std::vector<std::string>& files, int categoryID) {
  auto list = std::make_shared<std::vector<TDroppedFile>>();
  for (const std::string& file : files)
    list->push_back({file});
  ImportNext(list, 0, categoryID, std::make_shared<bool>(false));
}

// Handles one file and calls itself with the next index when that file is done, so the files are
// imported one after another and their questions do not overlap. A file that is refused or fails
// is told, and the rest still follow.
void TExplorerForm::ImportNext(std::shared_ptr<std::vector<TDroppedFile>> files, std::size_t index,
                               int categoryID, std::shared_ptr<bool> added) {
  if (index >= files->size()) {
    // The tree is read once after the last file, and only if a new report was added. A report that
    // was replaced has its own node refreshed instead.
    if (*added) BuildQueryTree();
    return;
  }
  const std::string path = (*files)[index].Path;
  const std::string name = std::filesystem::path(path).filename().string();
  // Passing an error code keeps is_regular_file from throwing; a path that cannot be examined
  // counts as no regular file and is refused like the others.
  std::error_code error;
  // Only plain regular files are read; a name that is no plain file name is refused.
  if (!IsPlainFileName(name) || !std::filesystem::is_regular_file(path, error)) {
    FContext.Prompter.MessageDlg("File " + name + "\r\n" + "is not an Kestrin Query or Help File",
                                 TMsgDlgType::mtInformation, mbOK);
    return ImportNext(files, index + 1, categoryID, added);
  }
  // The continuation handed to the jobs: it tells a failure, if there is one, and goes on. An
  // empty text means success or a refusal by the user, so each path must call it exactly once or
  // the remaining files are lost.
  auto next = [this, files, index, categoryID, added](const std::string& failure) {
    if (!failure.empty()) FContext.Prompter.MessageDlg(failure, TMsgDlgType::mtError, mbOK);
    ImportNext(files, index + 1, categoryID, added);
  };
  switch (FileKindFromName(name)) {
  case qfkQuery:
    return ImportQueryFile(files, index, categoryID, added);
  case qfkSQLHelp: {
    auto message = std::make_shared<std::string>();
    auto replace = std::make_shared<int>(0);
    // The stored pick list with the file's GUID, else its name, is asked about first.
    auto help = std::make_shared<std::unique_ptr<TSQLHelp>>(std::make_unique<TSQLHelp>());
    auto existing = std::make_shared<std::string>();
    FShell.RunJob(
        "Reading the pick list " + name,
        [path, help, existing] {
          if (!(*help)->LoadFromFile(path)) throw Exception("Unable to read " + path);
          if (TSQLHelpList* list = SharedSQLHelpList()) {
            TSQLHelp* stored = list->FindByGUID((*help)->GUID);
            if (!stored) stored = list->FindByName((*help)->GetHelpName());
            if (stored) *existing = stored->GetHelpName() + ", " + stored->GetVersionInfo();
          }
        },
        [this, help, existing, path, next](const std::string& error) {
          if (!error.empty()) return next(error);
          if (!existing->empty() &&
              FContext.Prompter.MessageDlg(
                  "A help item with the same identifier is already in the database\r\nExisting item : " +
                      *existing + "\r\n" + "Imported item : " + (*help)->GetVersionInfo() + "\r\n" +
                      "Do you wish to replace it with this one?",
                  TMsgDlgType::mtConfirmation, mbYes | mbNo | mbDefaultNo) != mrYes)
            return next("");
          // Fixed here, while the user's answer is known. The save job uses it to tell an agreed
          // replacement from an addition.
          const bool replacing = !existing->empty();
          FShell.RunJob(
              "Saving the pick list",
              [help, replacing, path] {
                // The stored item is searched again by the same two steps, because no pointer was
                // carried over from the first job. A replaced item loads the file into the
                // existing object and so stays the same entry in the shared list; a new one is
                // added to that list. Without a list the loaded help is saved directly.
                TSQLHelpList* list = SharedSQLHelpList();
                TSQLHelp* stored = list ? list->FindByGUID((*help)->GUID) : nullptr;
                if (!stored && list) stored = list->FindByName((*help)->GetHelpName());
                if (replacing && stored) {
                  stored->LoadFromFile(path);
                  stored->Save();
                } else if (list) {
                  TSQLHelp& item = list->AddNew();
                  item.LoadFromFile(path);
                  item.Save();
                } else {
                  (*help)->Save();
                }
              },
              [this, help, replacing, next](const std::string& saveError) {
                if (saveError.empty())
                  FContext.Prompter.MessageDlg("SQL Help item " + (*help)->GetHelpName() +
                                                   (replacing ? " replaced" : " added"),
                                               TMsgDlgType::mtInformation, mbOK);
                next(saveError);
              });
        });
    return;
  }
  case qfkEQD:
  case qfkExtract: {
    const bool eqd = FileKindFromName(name) == qfkEQD;
    TQuorinParams& params = FContext.Params;
    // The settings are read into locals before the job starts, so the worker uses plain copies and
    // not the shared parameters. A copy in the database needs StoreFilesInDB as well as the
    // setting for the kind of file at hand.
    const std::string folder = params.SQLScriptPath;
    const bool store = params.StoreFilesInDB && (eqd ? params.UsesEQDFiles : params.UsesKSXFiles);
    FShell.RunJob(
        "Copying " + name,
        [path, name, folder, store] {
          const std::string target = FileInFolder(folder, name);
          std::string bytes, reason;
          if (!ReadFileBytes(path, bytes, reason)) throw Exception("Unable to read " + path + ": " + reason);
          // The file is written to the script folder first, because the database copy is then made
          // from that target. The whole source is read before this, so an unreadable one leaves an
          // existing target as it was.
          WriteFileReplacing(target, bytes);
          if (store && !RequiredDataModuleSQL().WriteInputFileFromFile(name, target))
            throw Exception("Unable to store " + name);
        },
        next);
    return;
  }
  default:
    FContext.Prompter.MessageDlg("File " + name + "\r" + "\n" + "is not an Kestrin Query or Help File",
                                 TMsgDlgType::mtInformation, mbOK);
    return ImportNext(files, index + 1, categoryID, added);
  }
}

// Reads the file and all facts about stored reports in one job, then asks its questions on the
// window. A report whose GUID is unknown goes through the save dialog as a new one; a known GUID
// leads to a replacement or to nothing. Both ways end in next.
void TExplorerForm::ImportQueryFile(std::shared_ptr<std::vector<TDroppedFile>> files, std::size_t index,
                                    int categoryID, std::shared_ptr<bool> added) {
  const std::string path = (*files)[index].Path;
  // What the worker finds out for the questions asked afterwards. Everything is held by value, and
  // the struct lives as long as one of the job's functions refers to it.
  struct TState {
    std::unique_ptr<TVexaQuery> Report = std::make_unique<TVexaQuery>();
    bool Loaded = false, OtherDB = false, Newer = false, Unique = true;
    std::string DBName, ExistingName, ExistingVersion;
    int ExistingSQLID = 0, ExistingCategory = 0;
  };
  auto state = std::make_shared<TState>();
  const std::string primary = HostDB(FContext.Params).DBStorageName;
  auto next = [this, files, index, categoryID, added](const std::string& failure) {
    if (!failure.empty()) FContext.Prompter.MessageDlg(failure, TMsgDlgType::mtError, mbOK);
    ImportNext(files, index + 1, categoryID, added);
  };
  FShell.RunJob(
      "Reading the report " + path,
      [state, path, categoryID, primary] {
        TVexaQuery& report = *state->Report;
        state->Loaded = report.LoadFromFile(path);
        if (!state->Loaded) return;
        // Done right after loading, since loading sets the report's fields from the file. A
        // category chosen by dropping then wins over the one in the file, and the save dialog
        // starts with it.
        if (categoryID >= 0) report.CategoryID = categoryID;
        state->OtherDB = CompareText(report.GetHostDataBase().DBStorageName, primary) != 0;
        state->DBName = report.GetHostDataBase().DBName;
        state->Newer = report.IsFromNewerVersion();
        state->Unique = report.IsGUIDUnique();
        if (!state->Unique) {
          // The stored report with that GUID, whether or not it is shown.
          TVexaQuery existing;
          existing.SQLID = SQLIDFromGUID(UpperCase(report.GUID));
          if (existing.SQLID != 0 && existing.ReadFromDB()) {
            state->ExistingSQLID = existing.SQLID;
            state->ExistingName = existing.GetSQLName();
            state->ExistingVersion = existing.GetVersionInfo();
            state->ExistingCategory = existing.CategoryID;
          }
        }
      },
      [this, state, categoryID, next, added](const std::string& error) {
        // A file that could not be loaded without an exception leaves error empty, so next is
        // called with an empty text and goes on without a message.
        if (!error.empty() || !state->Loaded) return next(error);
        TVexaQuery& report = *state->Report;
        if (state->OtherDB && FContext.Prompter.MessageDlg(
                                  "The query you wish to import is designed for a different database\r\n"
                                  "Imported query for DB: " +
                                      state->DBName + "\r\n" + "Do you wish to continue?",
                                  TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
          return next("");
        if (state->Newer &&
            FContext.Prompter.MessageDlg(
                "The query you wish to import was written with a newer version of Quorin and may not work "
                "until you upgrade your version\r\nDo you wish to continue?",
                TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
          return next("");
        if (!state->Unique) {
          // A GUID already stored is only ever replaced, never stored twice.
          if (state->ExistingSQLID == 0) return next("Unable to find the stored query with this identifier");
          if (FContext.Prompter.MessageDlg("A query with the same identifier is already in the database\r\n"
                                           "Existing query : " +
                                               state->ExistingName + ", " + state->ExistingVersion + "\r\n" +
                                               "Imported query : " + report.GetVersionInfo() + "\r\n" +
                                               "Do you wish to replace it with this one?",
                                           TMsgDlgType::mtConfirmation, mbYes | mbNo | mbDefaultNo) != mrYes)
            return next("");
          if (CurrentUser(FContext.Params).CanDesign() != 1) {
            RefusedAccess();
            return next("");
          }
          auto allowed = std::make_shared<bool>(false);
          FShell.RunJob(
              "Replacing the report " + state->ExistingName,
              [state, categoryID, allowed] {
                // The category checked is the one the stored report is in, not the one it would go
                // to. A refusal leaves allowed false without an error, and the second half tells
                // the two cases apart by that.
                if (!CanAccessQueryCategory(state->ExistingCategory)) return;
                *allowed = true;
                TVexaQuery& imported = *state->Report;
                // The lock is taken on the stored report's ID before the imported one takes that
                // ID over. The guard is made after Lock, so if Lock throws, no lock is released
                // that was not obtained.
                imported.GetLock().Lock(state->ExistingSQLID);
                struct TUnlock {
                  TVexaQuery& Report;
                  ~TUnlock() { Report.GetLock().Unlock(); }
                } unlock{imported};
                // The imported report takes the stored one's ID and name, which turns the save
                // into a replacement. Imported without a chosen category it also keeps the stored
                // one, so the user finds it where it was.
                imported.SQLID = state->ExistingSQLID;
                imported.SetSQLName(state->ExistingName);
                if (categoryID < 0) imported.CategoryID = state->ExistingCategory;
                if (!imported.SaveToDBAndFile())
                  throw Exception("Unable to save the report " + state->ExistingName);
              },
              [this, state, allowed, next](const std::string& saveError) {
                if (saveError.empty() && !*allowed) RefusedAccess();
                const int sqlID = state->ExistingSQLID;
                // Example: the stored report is in category 3 and the file was dropped on category
                // 7. Line by line, loading sets CategoryID to 7, the save keeps it, and 7 differs
                // from 3, so the node moves. Imported by the command, with -1, the category
                // becomes 3 again and the node stays.
                if (saveError.empty() && *allowed && state->Report->CategoryID != state->ExistingCategory)
                  MoveQueryNode(sqlID, state->Report->CategoryID);
                if (QueryNode(sqlID)) RefreshQueryNode(sqlID);
                next(saveError);
              });
          return;
        }
        // Without a category ID, the category's name from the file is looked up in the local list,
        // so the save dialog can start on a category of the same name.
        if (report.CategoryID == 0 && FCategories)
          report.CategoryID = FCategories->IDByName(report.GetCategoryName());
        if (!FHooks.SaveDialog(this, report, *FCategories)) return next("");
        FShell.RunJob(
            "Saving the report " + report.GetSQLName(),
            [state] {
              TVexaQuery& imported = *state->Report;
              // A report of another GUID is never overwritten by name.
              if (!imported.IsNameAvailable(imported.GetSQLName()))
                throw Exception("A query with the name " + imported.GetSQLName() + " already exists");
              if (!imported.IsGUIDUnique())
                throw Exception("A query with the same identifier is already in the database");
              if (!imported.SaveToDBAndFile())
                throw Exception("Unable to save the report " + imported.GetSQLName());
            },
            [added, next](const std::string& saveError) {
              if (saveError.empty()) *added = true;
              next(saveError);
            });
      });
}

// Gives -1 over blank space, which is the value ImportFiles takes as no category chosen. A point
// over a report or detail line counts as its category.
int TExplorerForm::CategoryIDAt(const QPoint& treePoint) const {
  const TVexaQueryCat* category = CategoryOf(TreeSQL->itemAt(treePoint));
  return category ? category->CategoryID : -1;
}

void TExplorerForm::dragEnterEvent(QDragEnterEvent* event) {
  // A report dragged inside the tree moves; files from outside are imports.
  if (event->mimeData()->hasUrls() && PagesExplorer->currentIndex() == 0 &&
      (FDraggedSQLID != 0 || FAcceptsDroppedFiles))
    event->acceptProposedAction();
}

// Repeats the test of dragEnterEvent without the page, as the drag could only enter on the Queries
// page.
void TExplorerForm::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls() && (FDraggedSQLID != 0 || FAcceptsDroppedFiles))
    event->acceptProposedAction();
}

void TExplorerForm::dropEvent(QDropEvent* event) {
  const QPoint treePoint = TreeSQL->viewport()->mapFrom(this, event->position().toPoint());
  const int categoryID = CategoryIDAt(treePoint);
  // A number other than 0 means the drag began in this tree, so the report is moved and the file
  // in the drag data is ignored. It is cleared before anything else starts, so the next drop is
  // not taken for the same report.
  if (FDraggedSQLID != 0) {
    const int sqlID = FDraggedSQLID;
    FDraggedSQLID = 0;
    event->acceptProposedAction();
    // Over blank space categoryID is -1 and the report stays where it is.
    if (categoryID > 0) DropQueryOnCategory(sqlID, categoryID);
    return;
  }
  if (!FAcceptsDroppedFiles) return;
  std::vector<std::string> files;
  // Addresses that are not local files are skipped. If none are left, the drop is not accepted.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files.push_back(StdStr(url.toLocalFile()));
  if (files.empty()) return;
  event->acceptProposedAction();
  if (QWidget* main = QApplication::activeWindow()) main->raise();
  ImportFiles(files, categoryID);
}

// Dropping a report on its own category, or on one of that category's reports, does nothing. The
// node moves only after the database has taken the change, so a failed move leaves the tree as it
// was.
void TExplorerForm::DropQueryOnCategory(int sqlID, int categoryID) {
  TVexaQuery* report = FCategories ? FCategories->FindQuery(sqlID) : nullptr;
  TVexaQueryCat* category = FCategories ? FCategories->FindByID(categoryID) : nullptr;
  if (!report || !category || report->CategoryID == categoryID) return;
  const std::string categoryName = category->CategoryName;
  FShell.RunJob(
      "Moving the report " + report->GetSQLName(),
      [report, sqlID, categoryID, categoryName] {
        report->GetLock().Lock(sqlID);
        struct TUnlock {
          TVexaQuery* Report;
          ~TUnlock() { Report->GetLock().Unlock(); }
        } unlock{report};
        // Read again under the lock so that the save writes the report's present state and not an
        // older one from the tree. The new category must be set after this, as the read would
        // overwrite it.
        report->ReadFromDB();
        report->CategoryID = categoryID;
        report->SetCategoryName(categoryName);
        if (!report->SaveToDB()) throw Exception("Unable to move the report " + report->GetSQLName());
      },
      [this, sqlID, categoryID](const std::string& error) {
        if (!error.empty())
          return FContext.Prompter.MessageDlg(error, TMsgDlgType::mtInformation, mbOK), void();
        MoveQueryNode(sqlID, categoryID);
      });
}

// Watches keys on both trees and the mouse on the viewport of TreeSQL. Returning true ends the
// event here; what is not handled goes on to the base class, so selecting and scrolling work as
// usual.
bool TExplorerForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == TreeSQL || watched == TreeDB) && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag says only where a key sits, so it is removed before the modifiers are
    // compared exactly.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
      ShowTreeMenu(*static_cast<QTreeWidget*>(watched));
      return true;
    }
  }
  if (watched == TreeSQL->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      FPressPoint = static_cast<QMouseEvent*>(event)->position().toPoint();
    } else if (event->type() == QEvent::MouseMove) {
      auto* move = static_cast<QMouseEvent*>(event);
      // A drag starts once the mouse has moved far enough with the left button held. From (50, 40)
      // to (56, 45) the distance is 6 + 5 = 11, which is enough for a start distance of 10.
      // Dragging must also be enabled and a report selected.
      if ((move->buttons() & Qt::LeftButton) &&
          (move->position().toPoint() - FPressPoint).manhattanLength() >= QApplication::startDragDistance() &&
          FShell.Action("ActionEnableDrag")->isChecked() && SelectedQuery()) {
        StartReportDrag();
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// The menu is built from the tree's own actions, the same ones Qt shows for a right click. Their
// states are updated first, because the menu would otherwise show them as of the last selection.
// It deletes itself when closed.
void TExplorerForm::ShowTreeMenu(QTreeWidget& tree) {
  // The commands a right click shows, at the current node (else the tree's corner).
  FShell.UpdateActions();
  auto* menu = new QMenu(this);
  menu->setObjectName("TreeContextMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addActions(tree.actions());
  // The menu opens under the node, indented by its height. A node at (20, 100) that is 18 high has
  // its lower left corner at (20, 117), so the menu appears at (38, 117). A node with no valid
  // rectangle falls back to the corner.
  const QRect node = tree.currentItem() ? tree.visualItemRect(tree.currentItem()) : QRect();
  const QPoint place = node.isValid() ? node.bottomLeft() + QPoint(node.height(), 0) : QPoint(0, 0);
  menu->popup(tree.viewport()->mapToGlobal(place));
}

// Other programs need a real file to take, so the report is exported before the drag begins. The
// file's address is in the drag data for them, while this window goes by FDraggedSQLID alone.
void TExplorerForm::StartReportDrag() {
  TVexaQuery* report = SelectedQuery();
  if (!report) return;
  const int sqlID = report->SQLID;
  auto path = std::make_shared<std::string>();
  // The query file is written (from the datastore) before the drag starts.
  FShell.RunJob(
      "Writing the report's file", [report, path] { *path = report->ExportFile(); },
      [this, sqlID, path](const std::string& error) {
        if (!error.empty()) return FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK), void();
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(QStr(*path))});
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // exec() returns only when the drag is over, so the number is set just for its duration.
        // Clearing it afterwards covers drags that end outside or are cancelled, where dropEvent
        // does not run.
        FDraggedSQLID = sqlID;
        drag->exec(Qt::CopyAction | Qt::MoveAction);
        FDraggedSQLID = 0;
      });
}

// --- Database tree

void TExplorerForm::ResetDatabaseTree() {
  // The dictionaries have changed, so the tree is marked out of date in any case. It is read at
  // once only when the user is looking at it.
  FDatabaseTreeBuilt = false;
  if (isVisible() && PagesExplorer->currentIndex() == 1) EnsureDatabaseTree();
}

// Mode 0 groups by category and 1 lists by name. The same mode again does nothing, so clicking the
// checked entry costs no read. The menu is brought into line for calls that do not come from it.
void TExplorerForm::SetSortMode(int mode) {
  if (mode == FSortMode) return;
  FSortMode = mode;
  QAction* byCategory = findChild<QAction*>("SortByCategory");
  QAction* byName = findChild<QAction*>("SortByName");
  if (byCategory && byName) (mode == 0 ? byCategory : byName)->setChecked(true);
  Refresh();
}

namespace {

struct TTreeRelation {
  std::string TableName;
  std::string RelationName;
  TRelationType Type = rtUnknown;
  std::string CategoryName;
  int CategoryImage = 0;
  // Points into the host's dictionary and is not owned here. The names beside it are copies, so
  // filling the tree needs no access to the dictionary.
  TVexaDBRelation* Relation = nullptr;
};

struct TTreeHost {
  std::string DBName;
  std::vector<TTreeRelation> Relations;
};

struct TTreeCategory {
  int64_t CategoryID = 0;
  std::string CategoryName;
  int ImageIndex = 0;
  bool Selected = false;
};

} // namespace

// What the Database tree shows, copied on the worker by the job that read it.
struct TExplorerForm::TDatabaseTreeCopy {
  // The window fills its tree from these copies alone and does not read the shared lists while a
  // job might be changing them.
  std::vector<TTreeHost> Hosts;
  std::vector<TTreeCategory> Categories;
};

// Sorting mode and picks are taken into locals before the job starts, so a click made during the
// read does not change it halfway. The flag is set at the start for the same reason as in
// BuildQueryTree.
void TExplorerForm::EnsureDatabaseTree() {
  if (FDatabaseTreeBuilt) return;
  FDatabaseTreeBuilt = true;
  auto copy = std::make_shared<TDatabaseTreeCopy>();
  const int sortMode = FSortMode;
  std::map<int64_t, bool> picked;
  // The swap empties the member, so each pick is applied by one read and not again by later ones.
  // With no pick waiting, the categories keep the choice they have.
  picked.swap(FPickedCategories);
  TDataModuleSQL* dataModule = &FContext.DataModule;
  TQuorinParams* params = &FContext.Params;
  FShell.RunJob(
      "Reading the data dictionaries",
      [copy, sortMode, picked, dataModule, params] {
        TTableCatList& categories = dataModule->GetTableCategories();
        for (auto& category : categories) {
          auto choice = picked.find(category.CategoryID);
          if (choice != picked.end()) category.Selected = choice->second;
          copy->Categories.push_back(
              {category.CategoryID, category.CategoryName, category.ImageIndex, category.Selected});
        }
        // Each host's dictionary is sorted in place and then copied in that order; grouping in
        // FillDatabaseTree depends on it. A relation without a category, or in one not selected,
        // is left out, but its host still gets a node.
        THostDatabaseList& hosts = HostDBList(*params);
        for (int i = 0; i < hosts.GetCount(); ++i) {
          THostDataBase& host = hosts.GetItem(i);
          TDBRelationList& list = host.GetDBRelationList();
          // Categories looked up by table name are resolved here, not on the window thread.
          for (auto& relation : list)
            categories.FindForRelation(relation);
          if (sortMode == 1)
            list.SortByName();
          else
            list.SortByCategory();
          TTreeHost& shown = copy->Hosts.emplace_back();
          shown.DBName = host.DBName;
          for (auto& relation : list) {
            TTableCat* category = categories.FindForRelation(relation);
            if (!category || !category->Selected) continue;
            shown.Relations.push_back({relation.TableName, relation.GetRelationName(), relation.RelationType,
                                       category->CategoryName, category->ImageIndex, &relation});
          }
        }
      },
      [this, copy](const std::string& error) {
        if (!error.empty()) FContext.DataModule.ReportError(error, ecExplorerTree);
        BuildCategoryFilterMenu(*copy);
        FillDatabaseTree(*copy);
      });
}

// The menu is filled by the first read that brings categories and is then left alone, so its check
// marks remain the user's. Each action carries its category's ID, which is the key used in
// FPickedCategories.
void TExplorerForm::BuildCategoryFilterMenu(const TDatabaseTreeCopy& copy) {
  if (!FFilterMenu->isEmpty()) return;
  for (const TTreeCategory& category : copy.Categories) {
    QAction* action =
        FFilterMenu->addAction(TableCatIcon(FContext, category.ImageIndex), QStr(category.CategoryName));
    action->setCheckable(true);
    action->setChecked(category.Selected);
    action->setData(static_cast<qlonglong>(category.CategoryID));
    connect(action, &QAction::triggered, this, [this] {
      FFilterChanged = true;
      // The menu stays open while the user picks.
      FFilterMenu->show();
    });
  }
}

// Fills the tree from the copy with signals held back, then chooses a node and calls
// DBSelectionChanged once. FRelations is filled alongside, as the nodes hold only names and need
// it to reach a relation's details.
void TExplorerForm::FillDatabaseTree(const TDatabaseTreeCopy& copy) {
  TActionUpdateSuspension suspend(FShell);
  const QSignalBlocker block(TreeDB);
  TreeDB->setUpdatesEnabled(false);
  TreeDB->clear();
  FRelations.clear();
  QStyle* style = QApplication::style();
  for (const TTreeHost& host : copy.Hosts) {
    auto* root = new QTreeWidgetItem(TreeDB);
    // A host whose name already says so (the program database, "Quorin
    // Database") is not called a database twice.
    const bool named = EndsText(" Database", host.DBName) || SameText(host.DBName, "Database");
    root->setText(0, QStr(named ? host.DBName : host.DBName + " Database"));
    root->setIcon(0, style->standardIcon(QStyle::SP_DriveHDIcon));
    root->setData(0, KindRole, nkHost);
    root->setData(0, HostRole, QStr(host.DBName));
    QTreeWidgetItem* group = nullptr;
    std::string groupName;
    for (const TTreeRelation& relation : host.Relations) {
      QTreeWidgetItem* parent = root;
      if (FSortMode == 0) {
        // A new group starts when the category's name differs from the one before. This gives one
        // group per category only because the relations arrive sorted by category; in another
        // order the same name would appear several times.
        if (!group || relation.CategoryName != groupName) {
          group = new QTreeWidgetItem(root);
          group->setText(0, QStr(relation.CategoryName));
          group->setIcon(0, TableCatIcon(FContext, relation.CategoryImage));
          group->setData(0, KindRole, nkTableCat);
          groupName = relation.CategoryName;
        }
        parent = group;
      }
      auto* node = new QTreeWidgetItem(parent);
      node->setText(0, QStr(relation.TableName));
      node->setIcon(0, relation.Type == rtView         ? style->standardIcon(QStyle::SP_FileDialogListView)
                       : relation.Type == rtStoredProc ? style->standardIcon(QStyle::SP_CommandLink)
                                                       : TableCatIcon(FContext, relation.CategoryImage));
      node->setData(0, KindRole, nkRelation);
      node->setData(0, HostRole, QStr(host.DBName));
      node->setData(0, RelationRole, QStr(relation.TableName));
      // The key is host and table in upper case, so a lookup does not depend on case. emplace
      // keeps the first entry if the same key comes twice.
      FRelations.emplace(std::make_pair(UpperCase(host.DBName), UpperCase(relation.TableName)),
                         TRelationCopy{relation.TableName, relation.RelationName, relation.Relation});
    }
    root->setExpanded(true);
  }
  TreeDB->setUpdatesEnabled(true);
  // The iterator goes down into children first, so the second node is the first thing under the
  // first host, or the next host if that one is empty. A tree with a single bare host gets no
  // current item here.
  QTreeWidgetItemIterator it(TreeDB);
  if (*it) ++it;
  if (*it) TreeDB->setCurrentItem(*it);
  DBSelectionChanged();
}

// The pointer leads into FRelations and is good until the tree is filled again. Null means the
// current node is a host or a category, or there is none.
const TExplorerForm::TRelationCopy* TExplorerForm::SelectedRelationCopy() const {
  const QTreeWidgetItem* node = TreeDB->currentItem();
  if (KindOf(node) != nkRelation) return nullptr;
  auto found = FRelations.find(std::make_pair(UpperCase(StdStr(node->data(0, HostRole).toString())),
                                              UpperCase(StdStr(node->data(0, RelationRole).toString()))));
  return found == FRelations.end() ? nullptr : &found->second;
}

TVexaDBRelation* TExplorerForm::SelectedRelation() const {
  const TRelationCopy* copy = SelectedRelationCopy();
  return copy ? copy->Relation : nullptr;
}

// Finds the host by name each time instead of keeping a pointer in the node, so a list of hosts
// that has been read again is no problem. Host and relation nodes both give their host.
THostDataBase* TExplorerForm::SelectedHost() const {
  const QTreeWidgetItem* node = TreeDB->currentItem();
  if (!node || !node->data(0, HostRole).isValid()) return nullptr;
  const std::string name = StdStr(node->data(0, HostRole).toString());
  THostDatabaseList& hosts = HostDBList(FContext.Params);
  for (int i = 0; i < hosts.GetCount(); ++i)
    if (CompareText(hosts.GetItem(i).DBName, name) == 0) return &hosts.GetItem(i);
  return nullptr;
}

// Used by commands that act on the relation, while SelectedRelation returns what was noted when
// the tree was filled. The name is looked up in the present dictionary, and null means there is
// nothing to act on.
TVexaDBRelation* TExplorerForm::FoundSelectedRelation() {
  const QTreeWidgetItem* node = TreeDB->currentItem();
  THostDataBase* host = SelectedHost();
  if (KindOf(node) != nkRelation || !host) return nullptr;
  // A command runs only while the session is idle (no job reads a dictionary
  // now): the relation is the host's dictionary's of the moment.
  if (TVexaDBRelation* relation =
          host->GetDBRelationList().FindByName(StdStr(node->data(0, RelationRole).toString())))
    return relation;
  // Gone since the tree was built (dropped, or the dictionary read again
  // without it): said, and the tree read again without it.
  FContext.Prompter.MessageDlg(StdStr(node->data(0, RelationRole).toString()) +
                                   " is no longer in the data dictionary of " +
                                   StdStr(node->data(0, HostRole).toString()),
                               TMsgDlgType::mtInformation, mbOK);
  ResetDatabaseTree();
  return nullptr;
}

// A host or category node leaves the assistant on the relation it showed last.
void TExplorerForm::DBSelectionChanged() {
  if (const TRelationCopy* copy = SelectedRelationCopy())
    FAssistant->ShowRelation(copy->Relation, copy->RelationName);
}

void TExplorerForm::EditDataDictionary() {
  TVexaDBRelation* relation = FoundSelectedRelation();
  if (!relation) return;
  // The name is copied before the dialog opens, because the entry it comes from is removed when
  // the tree is filled again. It is needed afterwards to show the relation anew.
  const TRelationCopy* copy = SelectedRelationCopy();
  const std::string name = copy ? copy->RelationName : std::string();
  if (!ExecuteEditDataDictionaryDlg(FContext, *relation, this)) return;
  // The description and the category may have changed: both are read again.
  FAssistant->ShowRelation(relation, name);
  ResetDatabaseTree();
}
