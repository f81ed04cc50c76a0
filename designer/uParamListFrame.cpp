/*
 * Shows a query's variables, or a help's fixed items, as rows that can be edited, deleted, sorted
 * and dragged to another such list. Rows hold a name instead of a pointer, and ParameterOf looks
 * the variable up when it is needed. The list is filled by Attach or AttachHelp followed by
 * Reload; edits, deletions and drops then end in Changed, which sets the flag and calls OnChange.
 * A drag carries its source frame's serial number, which the receiving view turns back into a
 * frame through LiveFrames before copying the selected variable.
 */
#include "designer/uParamListFrame.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>
#include <map>
#include <set>

#include "designer/uParamDlg.h"
#include "engine/uSQLHelp.h"
#include "engine/uSystemParams.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uShellWindow.h"

namespace {

// The frames alive by their serial number, so a drop can tell that the frame
// a drag names still exists (a serial is never given twice, an address is).
std::map<qulonglong, TParamListFrame*>& LiveFrames() {
  static std::map<qulonglong, TParamListFrame*> frames;
  return frames;
}

qulonglong NextFrameSerial() {
  static qulonglong serial = 0;
  return ++serial;
}

// A row holds the name of its variable (unique in the list, in any case);
// the variable is looked up in the list when the row is used.
constexpr int NameRole = Qt::UserRole + 1;

QString ToQ(const std::string& text) {
  return QString::fromStdString(text);
}

} // namespace

// An index outside 0 to 6 gives an empty icon. A badge is drawn at its first request, which needs
// a running QApplication for the font and pixmaps.
QIcon ParamListImage(int index) {
  // Small badges drawn in the palette's text colour over a tinted square, so
  // they read in light and dark palettes and stay sharp at any scale.
  static const char* const labels[] = {"V", "D", "#", ".0", "T", "SQL", "P"};
  static const QColor tints[] = {QColor(90, 120, 200), QColor(200, 120, 40),  QColor(40, 150, 90),
                                 QColor(150, 90, 190), QColor(110, 110, 110), QColor(190, 60, 60),
                                 QColor(40, 140, 170)};
  if (index < 0 || index > 6) return {};
  // Drawn once: long lists and trees show the same few pictures on every row.
  // Kept for the life of the process (never destroyed after the application object).
  static QIcon* const cache = new QIcon[7];
  if (!cache[index].isNull()) return cache[index];
  QIcon& icon = cache[index];
  for (int size : {16, 32}) {
    QPixmap pixmap(size, size);
    // A new pixmap holds undefined pixels, which would show in the corners outside the rounded
    // square.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(tints[index]);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), size / 5.0, size / 5.0);
    QFont font = QApplication::font();
    font.setBold(true);
    // Labels of up to two characters take 7/12 of the size, longer ones 5/12, in whole pixels: at
    // 16 that is 9 for "T" and 6 for "SQL", at 32 it is 18 and 13.
    font.setPixelSize(std::max(6, size * (std::strlen(labels[index]) > 2 ? 5 : 7) / 12));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, labels[index]);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// The numbers must stay in step with the labels in ParamListImage. Date and period types get the
// date badge whatever their prefix: ptIntegerDate gives 1, not 2. A type without a case here falls
// to 4.
int ParamTypeImageIndex(int paramType) {
  switch (paramType) {
  case ptInteger:
  case ptIntegerRange:
  case ptNumberList:
    return 2;
  case ptFloat:
  case ptFloatRange:
    return 3;
  case ptPeriod:
  case ptDate:
  case ptDateList:
  case ptIntegerPeriod:
  case ptIntegerDate:
  case ptIntegerDateList:
  case ptStringPeriod:
  case ptStringDate:
  case ptStringDateList:
    return 1;
  case ptSQLStatement:
    return 5;
  default:
    return 4;
  }
}

// --- The list view: drags out, drops from other frames

TParamListView::TParamListView(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("RzListParams");
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  // At most one row is selected, which lets SelectedParameter take the first one.
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(true);
  setAcceptDrops(true);
  // No insertion mark, since a dropped variable goes to the end of the list wherever it is let go.
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::CopyAction);
}

QStringList TParamListView::mimeTypes() const {
  return {ParamListMimeType, "text/plain"};
}

// A null result makes Qt start no drag. The frame is found as the view's direct parent, so the
// view must stay an immediate child of its TParamListFrame.
QMimeData* TParamListView::mimeData(const QList<QTreeWidgetItem*>& items) const {
  if (items.isEmpty()) return nullptr;
  auto* frame = dynamic_cast<TParamListFrame*>(parentWidget());
  TQueryParameter* parameter = frame ? frame->ParameterOf(items.first()) : nullptr;
  if (!parameter) return nullptr;
  auto* data = new QMimeData;
  // The SQL editor takes the variable's token as written in SQL.
  data->setText(ToQ(parameter->GetToken()));
  // Another variable list takes the variable itself from the frame that holds
  // it, named by its serial number.
  data->setData(ParamListMimeType, QByteArray::number(frame->Serial()));
  return data;
}

// Offers a copy whatever actions are passed in: after a move the base class would remove the
// dragged row while its variable stayed in the query.
void TParamListView::startDrag(Qt::DropActions) {
  QTreeWidget::startDrag(Qt::CopyAction);
}

namespace {

// The frame a drag over the view comes from: another live frame with a
// selected variable; drops onto the view's background are refused.
TParamListFrame* DropSource(TParamListView& view, const QMimeData* data, const QPoint& at) {
  TParamListFrame* source = ParamListFrameOfDrag(data);
  auto* target = dynamic_cast<TParamListFrame*>(view.parentWidget());
  if (!source || !target || source == target || !source->SelectedParameter()) return nullptr;
  if (!target->Query() || target->GetRunMode()) return nullptr;
  // An empty list has nothing but background, so there a drop is taken anywhere.
  if (!view.itemAt(at) && view.topLevelItemCount() > 0) return nullptr;
  return source;
}

} // namespace

// Looking the serial up means that a frame destroyed during the drag gives null, not a dangling
// pointer. Null data, a missing format or text that is no number give null too.
TParamListFrame* ParamListFrameOfDrag(const QMimeData* data) {
  if (!data || !data->hasFormat(ParamListMimeType)) return nullptr;
  bool ok = false;
  const qulonglong serial = data->data(ParamListMimeType).toULongLong(&ok);
  if (!ok) return nullptr;
  const auto found = LiveFrames().find(serial);
  return found == LiveFrames().end() ? nullptr : found->second;
}

// Asks less than DropSource, because Qt sends move events to a widget that accepted the enter:
// refusing a bad position here would shut out the good rows further on.
void TParamListView::dragEnterEvent(QDragEnterEvent* event) {
  if (ParamListFrameOfDrag(event->mimeData()) && ParamListFrameOfDrag(event->mimeData()) != parentWidget())
    event->acceptProposedAction();
  else
    event->ignore();
}

void TParamListView::dragMoveEvent(QDragMoveEvent* event) {
  if (DropSource(*this, event->mimeData(), event->position().toPoint())) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

// Checks again, as the answer depends on the drop position and the source's present selection. The
// base class is not called, because DropParameter makes the row itself.
void TParamListView::dropEvent(QDropEvent* event) {
  TParamListFrame* source = DropSource(*this, event->mimeData(), event->position().toPoint());
  if (!source) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  if (auto* target = dynamic_cast<TParamListFrame*>(parentWidget()))
    target->DropParameter(*source->SelectedParameter());
}

// --- The frame

TParamListFrame::TParamListFrame(QWidget* parent) : QWidget(parent), FSerial(NextFrameSerial()) {
  setObjectName("ParamListFrame");
  LiveFrames()[FSerial] = this;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  RzListParams = new TParamListView(this);
  RzListParams->setHeaderLabels({"Name", "Type", "Value", "Published"});
  QHeaderView* header = RzListParams->header();
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(24);
  header->setSectionResizeMode(0, QHeaderView::Interactive);
  header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(2, QHeaderView::Stretch);
  header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
  RzListParams->setColumnWidth(0, std::max(150, fontMetrics().horizontalAdvance("Practice Period 00") + 24));
  RzListParams->setMinimumWidth(RzListParams->columnWidth(0) + 100 + 80);
  layout->addWidget(RzListParams);

  PopupMenu = new QMenu(this);
  ActionAdd = PopupMenu->addAction("Add Variable");
  ActionAdd->setObjectName("AddVariable");
  ActionAdd->setShortcut(QKeySequence(Qt::Key_Insert));
  ActionEdit = PopupMenu->addAction("Edit Variable");
  ActionEdit->setObjectName("EditVariable");
  ActionEdit->setShortcut(QKeySequence(Qt::Key_Return));
  ActionDelete = PopupMenu->addAction("Delete Variable");
  ActionDelete->setObjectName("DeleteVariable");
  ActionDelete->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
  PopupMenu->addSeparator();
  ActionSort = PopupMenu->addAction("Sort");
  ActionSort->setObjectName("SortVariables");
  ActionSort->setShortcut(QKeySequence(Qt::Key_F5));
  for (QAction* action : {ActionAdd, ActionEdit, ActionDelete, ActionSort}) {
    // The shortcuts work while the focus is in the frame or its children, so two frames in one
    // window do not compete for them. For this the actions must belong to the frame, not just to
    // the popup menu.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(action);
  }
  connect(ActionAdd, &QAction::triggered, this, [this] {
    if (OnAddVariable && !FRunMode) OnAddVariable();
  });
  connect(ActionEdit, &QAction::triggered, this, [this] { EditSelected(); });
  connect(ActionDelete, &QAction::triggered, this, [this] { DeleteSelected(); });
  connect(ActionSort, &QAction::triggered, this, [this] { Reload(FShowAll); });
  RzListParams->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(RzListParams, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // OnAddVariable is a plain field that the owner may set at any time, so the state of Add is
    // worked out again before the menu opens.
    UpdateActions();
    PopupMenu->popup(RzListParams->viewport()->mapToGlobal(at));
  });
  connect(RzListParams, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelected(); });
  connect(RzListParams, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
  UpdateActions();
}

// Leaves the registry, so a drag that still names this frame finds none.
TParamListFrame::~TParamListFrame() {
  LiveFrames().erase(FSerial);
}

// At most one of FQuery and FHelp is set, and the lookups choose their source by that. The frame
// deletes neither, so each must stay alive while attached.
void TParamListFrame::Attach(QWidget* owner, TVexaQuery* query) {
  FOwner = owner;
  FQuery = query;
  FHelp = nullptr;
  RzListParams->clear();
  UpdateActions();
}

void TParamListFrame::AttachHelp(QWidget* owner, TSQLHelp* help) {
  FOwner = owner;
  FQuery = nullptr;
  FHelp = help;
  RzListParams->clear();
  UpdateActions();
}

// Sorts the query's own list, not just the rows, so indexes taken earlier may no longer fit. The
// filter applies to a query's variables alone; help items are all listed. The selection is lost,
// and OnChange is not called.
void TParamListFrame::Reload(bool showAll) {
  FShowAll = showAll;
  RzListParams->clear();
  if (FQuery) {
    TQueryParamList& parameters = FQuery->GetParameters();
    parameters.Sort();
    for (TQueryParameter* parameter : Pointers(parameters))
      if (showAll || parameter->Published) AddRow(*parameter);
  } else if (FHelp) {
    for (TSQLHelpItem* item : Pointers(FHelp->GetItems()))
      AddRow(*item);
  }
  FChanged = false;
  UpdateActions();
}

// The tree owns the row and appends it at the end, whatever its name. The name is stored first,
// because RefreshRow finds the variable by it.
void TParamListFrame::AddRow(TQueryParameter& parameter) {
  auto* row = new QTreeWidgetItem(RzListParams);
  row->setData(0, NameRole, ToQ(parameter.GetParamName()));
  RefreshRow(row);
  UpdateActions();
}

void TParamListFrame::RefreshRow(QTreeWidgetItem* row) {
  TQueryParameter* parameter = ParameterOf(row);
  if (!parameter) return;
  row->setText(0, ToQ(parameter->GetParamName()));
  row->setIcon(0, ParamListImage(0));
  row->setIcon(1, ParamListImage(ParamTypeImageIndex(parameter->GetParamType())));
  row->setToolTip(1, ToQ(ParamTypeToText(parameter->GetParamType())));
  std::string value;
  // A variable that cannot describe its value shows the error text instead, so it does not stop
  // the rest of the list from loading.
  try {
    value = parameter->GetDescription();
  } catch (const std::exception& e) {
    value = e.what();
  }
  row->setText(2, ToQ(value));
  row->setToolTip(2, ToQ(value));
  row->setIcon(3, parameter->Published ? ParamListImage(6) : QIcon());
  row->setToolTip(3, parameter->Published ? "Published" : "");
}

// The name under NameRole counts, not the column's text. With neither a query nor a help attached
// the answer is null.
TQueryParameter* TParamListFrame::ParameterOf(const QTreeWidgetItem* row) const {
  if (!row) return nullptr;
  const std::string name = row->data(0, NameRole).toString().toStdString();
  if (FQuery) return FQuery->GetParameters().FindByName(name);
  if (FHelp) {
    const int index = FHelp->GetItems().IndexOfName(name);
    return index < 0 ? nullptr : FHelp->GetItems().GetItem(index);
  }
  return nullptr;
}

QTreeWidgetItem* TParamListFrame::RowOfName(const std::string& name) const {
  for (int i = 0; i < RzListParams->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = RzListParams->topLevelItem(i);
    if (SameText(row->data(0, NameRole).toString().toStdString(), name)) return row;
  }
  return nullptr;
}

// A matching name is not enough: another query's "Period" must not find this list's own "Period",
// so the row has to lead to the very same object.
QTreeWidgetItem* TParamListFrame::RowOf(const TQueryParameter* parameter) const {
  if (!parameter) return nullptr;
  QTreeWidgetItem* row = RowOfName(parameter->GetParamName());
  return row && ParameterOf(row) == parameter ? row : nullptr;
}

// A variable that Reload left out as unpublished has no row, so it gives false and the selection
// stays as it was.
bool TParamListFrame::SelectParameter(const TQueryParameter* parameter) {
  QTreeWidgetItem* row = parameter ? RowOf(parameter) : nullptr;
  if (!row) return false;
  RzListParams->setCurrentItem(row);
  row->setSelected(true);
  RzListParams->scrollToItem(row);
  return true;
}

TQueryParameter* TParamListFrame::SelectedParameter() const {
  const QList<QTreeWidgetItem*> rows = RzListParams->selectedItems();
  return rows.isEmpty() ? nullptr : ParameterOf(rows.first());
}

// This is an index in the query's or help's list, not a row number. With A unpublished, B
// published and the filter on, B is row 0 but index 1.
int TParamListFrame::SelectedIndex() const {
  TQueryParameter* parameter = SelectedParameter();
  if (!parameter) return -1;
  if (FQuery) return FQuery->GetParameters().IndexOfName(parameter->GetParamName());
  if (FHelp) return FHelp->GetItems().IndexOfName(parameter->GetParamName());
  return -1;
}

int TParamListFrame::RowCount() const {
  return RzListParams->topLevelItemCount();
}

// Null gives false here, so callers test for null themselves.
bool TParamListFrame::IsSystem(const TQueryParameter* parameter) const {
  return dynamic_cast<const TSystemParameter*>(parameter) != nullptr;
}

// Works in run mode too, with the dialog told so through !FRunMode. A cancelled dialog or the lack
// of a shell window gives false and leaves the row and the changed flag alone.
bool TParamListFrame::EditSelected() {
  TQueryParameter* parameter = SelectedParameter();
  if (!parameter || IsSystem(parameter)) return false;
  TShellWindow* shell = nullptr;
  for (const QWidget* widget = this; widget && !shell; widget = widget->parentWidget())
    shell = TShellWindow::Of(widget);
  if (!shell && FOwner) shell = TShellWindow::Of(FOwner);
  if (!shell) return false;
  TParamOwner owner;
  owner.Query = FQuery;
  owner.Help = FHelp;
  // The dialog may rename the variable: its row takes the new name.
  const std::string name = parameter->GetParamName();
  if (!ExecuteParamDlg(shell->Context(), *parameter, owner, !FRunMode, window())) return false;
  // The row still holds the old name. After a rename the new one must be stored before RefreshRow,
  // whose lookup would otherwise fail.
  if (QTreeWidgetItem* row = RowOfName(name)) {
    row->setData(0, NameRole, ToQ(parameter->GetParamName()));
    RefreshRow(row);
  }
  Changed();
  return true;
}

bool TParamListFrame::DeleteSelected() {
  TQueryParameter* parameter = SelectedParameter();
  if (!parameter || IsSystem(parameter) || FRunMode) return false;
  // Taken while the row is still there, since it is worked out from the selection.
  const int index = SelectedIndex();
  if (index < 0) return false;
  // RowOf reads the variable's name, so the row has to go before the variable is deleted.
  const int row = RzListParams->indexOfTopLevelItem(RowOf(parameter));
  delete RzListParams->takeTopLevelItem(row);
  if (FQuery)
    FQuery->GetParameters().Delete(index);
  else if (FHelp)
    FHelp->GetItems().Delete(index);
  if (index < RzListParams->topLevelItemCount()) {
    RzListParams->topLevelItem(index)->setSelected(true);
    RzListParams->setCurrentItem(RzListParams->topLevelItem(index));
  }
  Changed();
  return true;
}

// The source list keeps its own variable. A name already taken is refused even when the filter
// hides that variable. Run mode is tested in DropSource, not here.
bool TParamListFrame::DropParameter(const TQueryParameter& source) {
  if (!FQuery) return false;
  TQueryParamList& parameters = FQuery->GetParameters();
  if (parameters.IndexOfName(source.GetParamName()) >= 0) {
    TShellWindow* shell = nullptr;
    for (const QWidget* widget = this; widget && !shell; widget = widget->parentWidget())
      shell = TShellWindow::Of(widget);
    if (shell)
      shell->Context().Prompter.MessageDlg("There is already a variable of this name", TMsgDlgType::mtError,
                                           mbOK);
    return false;
  }
  TQueryParameter& parameter = parameters.AddNew();
  // The order matters: AddRow stores the variable's name as the row's key, and SelectParameter
  // needs the row. An unpublished variable gets a row even with the filter on, until the next
  // Reload.
  parameter.Assign(source);
  AddRow(parameter);
  SelectParameter(&parameter);
  Changed();
  return true;
}

void TParamListFrame::SetRunMode(bool value) {
  FRunMode = value;
  UpdateActions();
}

// OnChange comes last, so a handler sees the flag and the actions up to date; one that calls
// Reload clears the flag again.
void TParamListFrame::Changed() {
  FChanged = true;
  UpdateActions();
  if (OnChange) OnChange();
}

// Edit stays enabled in run mode, unlike Add and Delete. The actions are used without a null
// check, so the constructor must have made all four before this runs.
void TParamListFrame::UpdateActions() {
  TQueryParameter* parameter = SelectedParameter();
  const bool editable = parameter && !IsSystem(parameter);
  ActionAdd->setEnabled(!FRunMode && static_cast<bool>(OnAddVariable));
  ActionEdit->setEnabled(editable);
  ActionDelete->setEnabled(editable && !FRunMode);
  ActionSort->setEnabled(FQuery || FHelp);
}
