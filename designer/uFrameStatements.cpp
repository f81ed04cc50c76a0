/*
 * Shows a query's SQL statements in a sortable grid with an editor for the current one, and
 * carries out the commands that insert, delete, move, clone, drag and retag them. The statements
 * stay in the query: TDsStatements reads and writes them in place, TStatementSort orders them for
 * the view, and FSelectionList holds the selected statement indexes in ascending order. Grid rows
 * and statement indexes differ once the grid is sorted, so StatementOfRow and RowOfStatement
 * translate between them. A structural change resets the model, after which Reselect or
 * FocusCurrentStatement rebuilds the selection with FReselecting set to silence the grid's
 * signals. FLoadingEditor does the same for text put into the editor by code, and FRunning blocks
 * editing during a run.
 */
#include "designer/uFrameStatements.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unistd.h>

#include "designer/uEditorOptionsDlg.h"
#include "designer/uSQLEditor.h"
#include "engine/outputs/uQueryOutput.h"
#include "engine/uPopulations.h"
#include "engine/uQueryParams.h"
#include "engine/uSQLCompletion.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSystemValues.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostObjects.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"
#include "ui/uThemeIcons.h"

namespace {

constexpr const char* DefaultLayoutFile = "StatementFrame.ini";
constexpr const char* LayoutSection = "tvStatements";

// The frames alive in this process, by serial number (a drag names its
// source frame by it).
int NextSerial = 1;

// The length is passed along, so text with a zero byte inside is not cut short there.
QString ToQ(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQ(const QString& text) {
  return text.toUtf8().toStdString();
}

// A date value counts days from 30 December 1899, so 1 January 1900 becomes 2. The time of day,
// held in the fraction, is zero.
TDateTime FromQDate(const QDate& date) {
  return TDateTime(static_cast<double>(QDate(1899, 12, 30).daysTo(date)));
}

// The floor drops the time of day: 2.75 gives day 2, which is 1 January 1900.
QDate ToQDate(TDateTime value) {
  return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(value.Val)));
}

// The pop-up lists of the editor: Enter or a double click chooses, Escape
// or leaving the list hides it.
class TPopupList : public QListWidget {
public:
  // The list starts hidden as a child of the editor. It knows nothing of statements: the callback
  // given here reads the selected items and changes the text.
  TPopupList(QWidget* parent, const char* name, std::function<void()> choose)
      : QListWidget(parent), FChoose(std::move(choose)) {
    setObjectName(name);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setMouseTracking(true);
    hide();
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { FChoose(); });
  }

protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      // Enter and Escape end here and are not passed to the base class, so they cannot also act on
      // the list itself.
      FChoose();
      return;
    }
    if (event->key() == Qt::Key_Escape) {
      Close();
      return;
    }
    QListWidget::keyPressEvent(event);
  }
  // Losing the focus hides the list without choosing, so a click elsewhere leaves the text as it
  // was.
  void focusOutEvent(QFocusEvent* event) override {
    QListWidget::focusOutEvent(event);
    hide();
  }

public:
  // Hands the focus back to the parent, the editor, so that typing goes on at the caret.
  void Close() {
    hide();
    if (parentWidget()) parentWidget()->setFocus();
  }

private:
  std::function<void()> FChoose;
};

// The date picker: Enter takes the date, Escape reverts it; either way the
// editor gets the focus back.
class TDatePicker : public QCalendarWidget {
public:
  // The two callbacks divide the work: escape just notes the cancellation, and done runs when the
  // focus leaves. A key press gives the focus to the editor, which raises the focus change that
  // leads to done.
  TDatePicker(QWidget* parent, std::function<void()> escape, std::function<void()> done)
      : QCalendarWidget(parent), FEscape(std::move(escape)), FDone(std::move(done)) {
    setObjectName("DatePicker");
    setAutoFillBackground(true);
    hide();
  }
  // Focus moves among the calendar's own children: a loss counts only when
  // the focus leaves the picker altogether.
  void FocusLeft() {
    // The visibility test makes the end happen once: done hides the picker, and later focus
    // changes in the application pass by here without effect.
    if (isVisible() && !isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != this)
      FDone();
  }

protected:
  // Qt first offers a key as a shortcut override. Accepting it there keeps a window shortcut on
  // Enter or Escape from taking the key, which then arrives as a key press, and the action happens
  // in that second event.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        event->accept();
        if (event->type() == QEvent::KeyPress) {
          // The cancellation is noted before the focus moves, because moving it can run done at
          // once, and done must already know whether to keep the date.
          if (key->key() == Qt::Key_Escape) FEscape();
          if (parentWidget()) parentWidget()->setFocus();
        }
        return true;
      }
    }
    return QCalendarWidget::event(event);
  }

private:
  std::function<void()> FEscape;
  std::function<void()> FDone;
};

} // namespace

// The grid's data: the query's own statement list, read and written in place.
class TDsStatements : public QAbstractTableModel {
public:
  // The order counts in three places: the values index the captions, number the grid's columns,
  // and form the keys of saved layouts such as "Column5Width". A column put in the middle would
  // make stored layouts apply to the wrong columns.
  enum TColumn {
    colID,
    colVisIndex,
    colStatementSee,
    colStatement,
    colStatementType,
    colDescription,
    colSection,
    colDB,
    colGUID,
    ColumnCount
  };

  explicit TDsStatements(TFrameStatements& frame) : QAbstractTableModel(&frame), FFrame(frame) {}

  // Looked up on each call, so the model never holds on to the list of a query that has been
  // replaced. It is null while there is no query.
  TStatementList* Statements() const { return FFrame.FQuery ? &FFrame.FQuery->GetStatements() : nullptr; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    const TStatementList* statements = Statements();
    // A table has no rows below a row, hence 0 for a valid parent.
    return parent.isValid() || !statements ? 0 : statements->GetCount();
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : ColumnCount;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    static const char* const captions[ColumnCount] = {"PK",          "ID",      "SQL", "Edit", "Type",
                                                      "Description", "Section", "DB",  "GUID"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
      return QString(captions[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
  }

  QVariant data(const QModelIndex& index, int role) const override {
    const TStatementList* statements = Statements();
    // The list is read live, so a view may still ask for a row that was deleted a moment ago,
    // before the model is reset.
    if (!statements || index.row() >= statements->GetCount()) return {};
    if (role == Qt::DecorationRole && index.column() == colStatementType) return TypeIcon(index.row());
    // Statements of a template stand out, in two tints by even and odd row
    // (see-through, so the text stays readable on light and dark palettes).
    if (role == Qt::BackgroundRole) {
      if (statements->GetItem(index.row())->TemplateGUID.empty()) return {};
      // The row is the statement's index, not its place on screen, so a statement keeps its tint
      // when the grid is sorted.
      return index.row() % 2 == 0 ? QColor(255, 190, 0, 60) : QColor(0, 150, 255, 60);
    }
    // A cell too narrow for its text shows it whole as a tip.
    if (role == Qt::ToolTipRole) {
      if (index.column() == colStatementSee) return ToQ(statements->GetItem(index.row())->GetSQL());
      if (index.column() == colDescription) return ToQ(statements->GetItem(index.row())->GetDescription());
      return {};
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    // A value that cannot be read shows as empty.
    try {
      TStatement& statement = *statements->GetItem(index.row());
      switch (index.column()) {
      case colID:
        // Returned as a number, and the grid sorts on these values, so 10 comes after 9 and not
        // after 1.
        return index.row();
      case colVisIndex:
        return statement.GetNumber();
      case colStatementSee:
        return ToQ(statement.GetSQLOneLine());
      case colStatement:
        return ToQ(statement.GetSQL());
      case colStatementType:
        return ToQ(StatementTypeToText(statement.StatementType));
      case colDescription:
        return ToQ(statement.GetDescription());
      case colSection:
        return ToQ(statement.GetDescriptionTag());
      case colDB: {
        THostDataBase* host = statement.GetHostDataBase();
        return host ? ToQ(host->DBName) : QString();
      }
      case colGUID:
        return ToQ(statement.GetGUIDText());
      default:
        return {};
      }
    } catch (const std::exception&) {
      return QString();
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    // Dropping is allowed on an invalid index too, which lets statements be dropped on the empty
    // area below the rows.
    Qt::ItemFlags result = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
    if (!index.isValid()) return result;
    result |= Qt::ItemIsDragEnabled;
    const int column = index.column();
    // During a run no cell can be edited. The one-line SQL column is for reading only; the full
    // text is edited in the "Edit" column or in the editor below.
    if (!FFrame.FRunning &&
        (column == colStatement || column == colDescription || column == colSection || column == colDB))
      result |= Qt::ItemIsEditable;
    return result;
  }

  // Writes one cell into the statement, marks the query as changed, and then brings the controls
  // below the grid into line. It returns false, with nothing written, during a run and for columns
  // that take no input.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole || FFrame.FRunning) return false;
    TStatementList* statements = Statements();
    if (!statements || index.row() >= statements->GetCount()) return false;
    TStatement& statement = *statements->GetItem(index.row());
    const std::string text = FromQ(value.toString());
    switch (index.column()) {
    case colStatement:
      statement.SetSQL(text);
      break;
    case colDescription:
      statement.SetDescription(text);
      break;
    case colSection:
      statement.SetDescriptionTag(text);
      break;
    case colDB:
      // A name that matches no host gives the primary host.
      statement.SetHostDataBase(&HostDBList(FFrame.FDesigner.Context().Params).FindByName(text));
      break;
    default:
      return false;
    }
    Changed();
    // The whole row is announced, since one value can show in several columns: new SQL also
    // changes the one-line text.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    // The editor and the two boxes show the current statement alone, so edits to other rows need
    // no reload.
    if (index.row() == FFrame.CurrentStatementIndex()) {
      if (index.column() == colStatement) FFrame.LoadEditor();
      if (index.column() == colDB) FFrame.FDatabaseCombo->setCurrentText(ToQ(text));
      if (index.column() == colSection) FFrame.FillSections();
    }
    return true;
  }

  // --- Drag and drop of statements
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
  // Copy is the only action on offer; with a move, the view would remove the dragged rows from the
  // source after the drop.
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
  QStringList mimeTypes() const override { return {TFrameStatements::StatementsMimeType}; }
  QMimeData* mimeData(const QModelIndexList&) const override {
    auto* data = new QMimeData;
    // The indexes Qt passes are ignored in favour of FSelectionList, which is sorted by statement
    // index. The dragged statements therefore keep their order in the query even when the grid
    // shows another one.
    data->setData(TFrameStatements::StatementsMimeType, FFrame.StatementsPayload(FFrame.FSelectionList));
    return data;
  }
  bool canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const override {
    return !FFrame.FRunning && data && data->hasFormat(TFrameStatements::StatementsMimeType);
  }
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    // The drop position plays no part: the copies go in after the current statement.
    return FFrame.DropStatements(data->data(TFrameStatements::StatementsMimeType));
  }

  // The statements' query changed: the outputs are to be made again.
  void Changed() {
    // The query is marked before the signal goes out, so whoever receives Modified finds it
    // already changed.
    if (FFrame.FQuery) FFrame.FQuery->Changed();
    emit FFrame.Modified();
  }

  // A reset makes the view forget its selection and current row. Callers that need them rebuild
  // both from FSelectionList and the query's current index.
  void Refresh() {
    beginResetModel();
    endResetModel();
  }

private:
  QIcon TypeIcon(int row) const {
    // The row must already be checked against the list, as data() does before calling this.
    const TStatement* statement = Statements()->GetItem(row);
    QStyle* style = QApplication::style();
    switch (statement->StatementType) {
    case stDataSet:
      return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    case stCreateTempTable:
    case stCreateIndex:
    case stCreatePopulation:
    case stCreatePopulationIndex:
      return style->standardIcon(QStyle::SP_FileDialogNewFolder);
    case stExecute:
      return ThemeIcon(QStyle::SP_MediaPlay);
    case stNotSet:
      return {};
    default:
      return style->standardIcon(QStyle::SP_ArrowRight);
    }
  }

  TFrameStatements& FFrame;
};

namespace {

// The editors of the grid's "Section" and "DB" columns: the query's
// description tags (any other may be typed) and the host databases.
class TStatementDelegate : public QStyledItemDelegate {
public:
  // The items come from a function called each time an editor opens, so newly used tags appear
  // without the delegate being told.
  TStatementDelegate(QObject* parent, std::function<QStringList(int column)> items)
      : QStyledItemDelegate(parent), FItems(std::move(items)) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    const int column = index.column();
    if (column != TDsStatements::colSection && column != TDsStatements::colDB)
      return QStyledItemDelegate::createEditor(parent, option, index);
    auto* combo = new QComboBox(parent);
    // A section may be a new name and can be typed; a database must be one of the known hosts.
    combo->setEditable(column == TDsStatements::colSection);
    combo->addItems(FItems(column));
    return combo;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      // In the box that cannot be typed into, a text without a matching item leaves the selection
      // as it is.
      combo->setCurrentText(index.data(Qt::EditRole).toString());
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      model->setData(index, combo->currentText(), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

private:
  std::function<QStringList(int column)> FItems;
};

// The grid's sort: any column but "Edit".
class TStatementSort : public QSortFilterProxyModel {
public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void sort(int column, Qt::SortOrder order) override {
    // Returning without calling the base class keeps the present order when the "Edit" header is
    // clicked.
    if (column == TDsStatements::colStatement) return;
    QSortFilterProxyModel::sort(column, order);
  }
};

} // namespace

// ---------------------------------------------------------------------------

TFrameStatements::TFrameStatements(TShellWindow& designer, QWidget* parent)
    : QWidget(parent), FDesigner(designer) {
  // The steps below build on each other: the commands attach to the grid, the layout takes the
  // grid and the editor pane, the pop-ups become children of the editor, and the connections need
  // the grid's selection model. The serial number lets a drop recognise a drag from this same
  // frame.
  FSerial = NextSerial++;
  setObjectName("FrameStatements");
  CreateGrid();
  CreateGridCommands();
  QWidget* editorPane = CreateEditorPane();
  LayOut(editorPane);
  CreatePopups();
  ConnectEditorAndGrid();
  connect(&EditorOptions(), &TEditorOptions::Changed, this, [this] { ApplyEditorOptions(); });
  ApplyEditorOptions();
}

void TFrameStatements::CreateGrid() {
  FDataSource = new TDsStatements(*this);
  FSorted = new TStatementSort(this);
  // The grid shows the sorted model, so a row number from the view is not a statement index and
  // must go through StatementOfRow first.
  FSorted->setSourceModel(FDataSource);
  // The edit role carries numbers as numbers, so the numeric columns sort by value and not as
  // text.
  FSorted->setSortRole(Qt::EditRole);
  FGrid = new QTableView(this);
  FGrid->setObjectName("tvStatements");
  FGrid->setModel(FSorted);
  FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FGrid->setSortingEnabled(true);
  // The SQL takes the room the other columns leave.
  QHeaderView* header = FGrid->horizontalHeader();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(TDsStatements::colStatementSee, QHeaderView::Stretch);
  for (int column : {TDsStatements::colID, TDsStatements::colVisIndex, TDsStatements::colStatementType,
                     TDsStatements::colSection, TDsStatements::colDB})
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  // This column keeps the header's default mode, so the user can drag it wider; the columns set
  // above size themselves.
  header->resizeSection(TDsStatements::colDescription, header->fontMetrics().horizontalAdvance('x') * 36);
  FGrid->horizontalHeader()->setSectionsMovable(true);
  FGrid->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  FGrid->verticalHeader()->hide();
  FGrid->setWordWrap(false);
  FGrid->setAcceptDrops(true);
  FGrid->setDropIndicatorShown(true);
  FGrid->setDefaultDropAction(Qt::CopyAction);
  // Statements can be dropped here from the start, but dragging out waits for "Enable drag", so an
  // ordinary mouse selection does not begin a drag.
  FGrid->setDragDropMode(QAbstractItemView::DropOnly);
  // The function runs when a cell editor opens, not now: FDatabaseCombo is created later, in
  // CreateEditorPane.
  FGrid->setItemDelegate(new TStatementDelegate(FGrid, [this](int column) {
    QStringList items;
    if (column == TDsStatements::colDB) {
      for (int i = 0; i < FDatabaseCombo->count(); ++i)
        items << FDatabaseCombo->itemText(i);
    } else if (FQuery) {
      for (const std::string& tag : FQuery->GetStatements().GetDescriptionTags())
        items << ToQ(tag);
    }
    return items;
  }));
  FGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  for (int column :
       {TDsStatements::colID, TDsStatements::colStatement, TDsStatements::colSection, TDsStatements::colGUID})
    FGrid->setColumnHidden(column, true);
  // Sorting by the index shows the statements in the query's own order until a header is clicked.
  FGrid->sortByColumn(TDsStatements::colID, Qt::AscendingOrder);
  // The header's pop-up shows and hides columns (the grid's customisation).
  connect(FGrid->horizontalHeader(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    for (int column = 0; column < TDsStatements::ColumnCount; ++column) {
      QAction* item =
          menu.addAction(FDataSource->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
      item->setCheckable(true);
      // The check mark is set before the signal is connected, so building the menu does not itself
      // hide or show a column.
      item->setChecked(!FGrid->isColumnHidden(column));
      connect(item, &QAction::toggled, this,
              [this, column](bool shown) { FGrid->setColumnHidden(column, !shown); });
    }
    menu.exec(FGrid->horizontalHeader()->mapToGlobal(pos));
  });
}

void TFrameStatements::CreateGridCommands() {
  FEnableDragAction = new QAction("Enable drag", this);
  FEnableDragAction->setObjectName("ActionEnableDrag");
  FEnableDragAction->setCheckable(true);
  // SetRunning reads this action's check mark when a run ends and restores the same drag mode from
  // it.
  connect(FEnableDragAction, &QAction::toggled, this, [this](bool drag) {
    FGrid->setDragEnabled(drag);
    FGrid->setDragDropMode(drag ? QAbstractItemView::DragDrop : QAbstractItemView::DropOnly);
  });
  // The actions added to the grid also serve as its right-click menu.
  FGrid->setContextMenuPolicy(Qt::ActionsContextMenu);
  FGrid->addAction(FEnableDragAction);
  // The statement commands act on the grid's selected rows: their keys apply
  // while the grid has the focus (in the SQL editor Ctrl+D is the date pop-up).
  auto gridCommand = [this](const char* name, const char* caption, QKeyCombination key,
                            void (TFrameStatements::*run)()) {
    auto* action = new QAction(caption, FGrid);
    action->setObjectName(name);
    action->setShortcut(QKeySequence(key));
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Disabled until a selection exists; UpdateGridCommands enables each command by its own rule.
    action->setEnabled(false);
    connect(action, &QAction::triggered, this, [this, run] { (this->*run)(); });
    FGrid->addAction(action);
    return action;
  };
  FUpAction =
      gridCommand("ActionUp", "Move Statement Up", Qt::CTRL | Qt::Key_U, &TFrameStatements::ActionUpExecute);
  FDownAction = gridCommand("ActionDown", "Move Statement Down", Qt::CTRL | Qt::Key_D,
                            &TFrameStatements::ActionDownExecute);
  FCloneAction = gridCommand("ActionClone", "Clone Statements", Qt::CTRL | Qt::Key_E,
                             &TFrameStatements::ActionCloneExecute);
}

QWidget* TFrameStatements::CreateEditorPane() {
  FEditor = new TSQLEditor(this);
  FEditor->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FEditor, &QWidget::customContextMenuRequested, this, &TFrameStatements::ShowEditorMenu);
  FSectionCombo = new QComboBox(this);
  FSectionCombo->setObjectName("cboSection");
  FSectionCombo->setEditable(true);
  // Typed tags are not added by the box itself: SectionChosen gives them to the statements, and
  // FillSections then lists them from there.
  FSectionCombo->setInsertPolicy(QComboBox::NoInsert);
  FSectionCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The filter watches for the box losing the focus; see eventFilter.
  FSectionCombo->installEventFilter(this);
  FDatabasePanel = new QWidget(this);
  FDatabasePanel->setObjectName("PanelDatabase");
  FDatabaseCombo = new QComboBox(FDatabasePanel);
  FDatabaseCombo->setObjectName("cboDatabase");
  FDatabaseCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* databaseLayout = new QHBoxLayout(FDatabasePanel);
  databaseLayout->setContentsMargins(0, 0, 0, 0);
  auto* databaseLabel = new QLabel("&Database", FDatabasePanel);
  databaseLabel->setBuddy(FDatabaseCombo);
  databaseLayout->addWidget(databaseLabel);
  databaseLayout->addWidget(FDatabaseCombo, 1);
  // Hidden until FillHostDataBases finds more than one host to choose from.
  FDatabasePanel->hide();

  auto* editorPane = new QWidget(this);
  auto* editorLayout = new QVBoxLayout(editorPane);
  editorLayout->setContentsMargins(0, 0, 0, 0);
  auto* comboRow = new QHBoxLayout;
  auto* sectionLabel = new QLabel("Sec&tion", editorPane);
  sectionLabel->setBuddy(FSectionCombo);
  comboRow->addWidget(sectionLabel);
  comboRow->addWidget(FSectionCombo, 1);
  comboRow->addWidget(FDatabasePanel, 1);
  comboRow->addStretch();
  editorLayout->addLayout(comboRow);
  editorLayout->addWidget(FEditor, 1);
  return editorPane;
}

void TFrameStatements::LayOut(QWidget* editorPane) {
  FSplitter = new QSplitter(Qt::Vertical, this);
  FSplitter->setObjectName("Splitter");
  // Neither the grid nor the editor can be dragged down to nothing. Extra height is shared one
  // part to the grid and two to the editor.
  FSplitter->setChildrenCollapsible(false);
  FSplitter->addWidget(FGrid);
  FSplitter->addWidget(editorPane);
  FSplitter->setStretchFactor(0, 1);
  FSplitter->setStretchFactor(1, 2);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FSplitter);
  // Tab goes from the grid to the section, the database and the editor, whatever order the widgets
  // were created in.
  setTabOrder(FGrid, FSectionCombo);
  setTabOrder(FSectionCombo, FDatabaseCombo);
  setTabOrder(FDatabaseCombo, FEditor);
}

void TFrameStatements::CreatePopups() {
  // The editor is the parent for two reasons: PlacePopup works in its coordinates, and closing a
  // list gives the focus to its parent.
  FCompletionList = new TPopupList(FEditor, "CompletionList", [this] { ChooseCompletion(); });
  FVariableList = new TPopupList(FEditor, "VariableList", [this] { ChooseVariable(); });
  FDatePicker = new TDatePicker(
      FEditor, [this] { FDateCancelled = true; }, [this] { DatePickerDone(); });
  // Enter on a day (the calendar's own view takes the key) gives the focus back.
  connect(FDatePicker, &QCalendarWidget::activated, this, [this] { FEditor->setFocus(); });
  // With the picker as the receiver, the connection ends when the picker is destroyed, although
  // the application object lives on.
  connect(qApp, &QApplication::focusChanged, FDatePicker,
          [picker = static_cast<TDatePicker*>(FDatePicker)](QWidget*, QWidget*) { picker->FocusLeft(); });
}

void TFrameStatements::ConnectEditorAndGrid() {
  connect(FEditor, &TSQLEditor::TextEdited, this, [this] {
    // LoadEditor also changes the text; the flag keeps that from being stored as an edit.
    if (!FLoadingEditor) StoreEditorText();
  });
  connect(FEditor, &TSQLEditor::CompletionRequested, this, [this] { ShowCompletionList(); });
  connect(FEditor, &TSQLEditor::VariablesRequested, this, &TFrameStatements::ShowVariableList);
  connect(FEditor, &TSQLEditor::DateRequested, this, &TFrameStatements::ShowDatePicker);
  FEditor->OnFindToken = [this](int bytePosition, int& startByte, int& endByte) {
    const TStatement* statement = CurrentStatement();
    if (!statement) return false;
    // The search runs over the statement's SQL, so the editor's text is stored first; otherwise
    // the byte positions could point into older text. The editor counts bytes from 0 and the
    // statement from 1, so byte 0 is looked up as 1.
    StoreEditorText();
    return statement->FindParameterAt(bytePosition + 1, startByte, endByte) != nullptr;
  };
  connect(FEditor, &TSQLEditor::TokenClicked, this, [this](int bytePosition) {
    const TStatement* statement = CurrentStatement();
    int startByte = 0;
    int endByte = 0;
    if (TQueryParameter* parameter =
            statement ? statement->FindParameterAt(bytePosition + 1, startByte, endByte) : nullptr)
      emit EditParameter(parameter);
  });
  connect(FGrid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { SelectionChanged(); });
  connect(FGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // Moves made by the code itself are ignored here, since those methods load the editor
            // on their own.
            if (FReselecting || !current.isValid() || !FQuery) return;
            const int index = StatementOfRow(current.row());
            // The signal goes out for a real change of statement alone, while the editor is loaded
            // again in either case.
            if (index != FQuery->CurrentStatementIndex) {
              FQuery->SetCurrentStatement(index);
              emit CurrentStatementChanged();
            }
            LoadEditor();
          });
  // This signal comes from the user's choice and not from setCurrentText, so showing another
  // statement's tag does not retag the selected ones. A typed tag arrives through the Enter key
  // below.
  connect(FSectionCombo, &QComboBox::activated, this,
          [this](int item) { SectionChosen(FSectionCombo->itemText(item)); });
  connect(FSectionCombo->lineEdit(), &QLineEdit::returnPressed, this,
          [this] { SectionChosen(FSectionCombo->currentText()); });
  connect(FDatabaseCombo, &QComboBox::activated, this, &TFrameStatements::DatabaseChosen);
}

TFrameStatements::~TFrameStatements() {
  // The default layout is kept for the next designer; a failure only logs.
  try {
    // An exception leaving a destructor would end the program, which is why the failure stops
    // here.
    SaveLayout();
  } catch (const std::exception& e) {
    KestrinLog().Log("The statement grid's layout could not be saved", 0, llWarning, e.what());
  }
}

// The frame keeps the pointer and does not delete the query. The selection is dropped because its
// indexes belong to the old list. The editor keeps its old text until Reload.
void TFrameStatements::SetQuery(TVexaQuery* query) {
  FQuery = query;
  FSelectionList.clear();
  FDataSource->Refresh();
}

TStatement* TFrameStatements::CurrentStatement() const {
  return FQuery ? FQuery->GetCurrentStatement() : nullptr;
}

// Gives -1 without a query, which the callers' range checks turn away.
int TFrameStatements::CurrentStatementIndex() const {
  return FQuery ? FQuery->CurrentStatementIndex : -1;
}

// Ignores an index outside the list. For the index that is already current it still selects the
// row, reloads the editor and sends the signal, so it can also be used to bring the view up to
// date.
void TFrameStatements::SetCurrentStatement(int index) {
  if (!FQuery || index < 0 || index >= FQuery->GetStatements().GetCount()) return;
  if (index != FQuery->CurrentStatementIndex) FQuery->SetCurrentStatement(index);
  FocusCurrentStatement();
  LoadEditor();
  emit CurrentStatementChanged();
}

int TFrameStatements::CursorBytePosition() const {
  return FEditor->CursorBytePosition();
}

void TFrameStatements::SetCursorBytePosition(int bytePosition) {
  FEditor->SetCursorBytePosition(bytePosition);
}

// A run and the read-only setting are separate reasons to lock the editor, so it becomes writable
// again only when neither holds. The pop-ups are hidden because a choice from them would change
// the SQL.
void TFrameStatements::SetRunning(bool running) {
  FRunning = running;
  UpdateGridCommands();
  FEditor->setReadOnly(FRunning || FEditorReadOnly);
  FSectionCombo->setEnabled(!FRunning);
  FDatabaseCombo->setEnabled(!FRunning);
  FGrid->setDragDropMode(FRunning                         ? QAbstractItemView::NoDragDrop
                         : FEnableDragAction->isChecked() ? QAbstractItemView::DragDrop
                                                          : QAbstractItemView::DropOnly);
  if (FRunning) {
    FCompletionList->hide();
    FVariableList->hide();
    FDatePicker->hide();
  }
}

void TFrameStatements::SetEditorReadOnly(bool readOnly) {
  FEditorReadOnly = readOnly;
  FEditor->setReadOnly(FRunning || FEditorReadOnly);
}

// --- Loading

void TFrameStatements::LoadStatements() {
  // Lets SaveLayout write: a frame that never loaded statements has no layout worth keeping.
  FLoaded = true;
  // The old value is saved and put back, not set to false, so that a caller which had already
  // silenced the signals keeps them silenced.
  const bool reselecting = FReselecting;
  FReselecting = true;
  FDataSource->Refresh();
  FReselecting = reselecting;
}

// Rebuilds everything from the query: rows, selection, editor and then the section list, which
// keeps the tag LoadEditor has just shown. The saved layout is applied on the first call alone, so
// later reloads leave the user's columns as they are.
void TFrameStatements::Reload() {
  LoadStatements();
  FocusCurrentStatement();
  LoadEditor();
  FillSections();
  if (!FLayoutLoaded) {
    FLayoutLoaded = true;
    const std::string path = LayoutFolder() + DefaultLayoutFile;
    if (std::error_code error; std::filesystem::exists(path, error)) LoadLayoutFrom(path);
  }
}

void TFrameStatements::LoadEditor() {
  const TStatement* statement = CurrentStatement();
  // Without this flag the text being loaded would come back through TextEdited as an edit by the
  // user.
  FLoadingEditor = true;
  FEditor->SetText(statement ? statement->GetSQL() : std::string());
  FLoadingEditor = false;
  if (statement) {
    auto* host = const_cast<TStatement*>(statement)->GetHostDataBase();
    // A statement without a host leaves the database box as it was.
    if (host) FDatabaseCombo->setCurrentText(ToQ(host->DBName));
    FSectionCombo->setCurrentText(ToQ(statement->GetDescriptionTag()));
  }
}

void TFrameStatements::StoreEditorText() {
  TStatement* statement = CurrentStatement();
  if (!statement || FRunning) return;
  // Many methods call this just to be sure the statement is up to date. Stopping at equal text
  // keeps them from marking the query as modified when nobody has typed.
  if (statement->GetSQL() == FEditor->Text()) return;
  statement->SetSQL(FEditor->Text());
  const int row = CurrentStatementIndex();
  emit FDataSource->dataChanged(FDataSource->index(row, 0),
                                FDataSource->index(row, TDsStatements::ColumnCount - 1));
  emit Modified();
}

void TFrameStatements::FillHostDataBases() {
  THostDatabaseList& hosts = HostDBList(FDesigner.Context().Params);
  FDatabaseCombo->clear();
  QStyle* style = QApplication::style();
  // Items are added in the order of the host list, because DatabaseChosen uses the item's position
  // as an index into that list.
  for (int i = 0; i < hosts.GetCount(); ++i)
    FDatabaseCombo->addItem(style->standardIcon(QStyle::SP_DriveHDIcon), ToQ(hosts.GetItem(i).DBName));
  // With a single host there is nothing to choose, so both the box and the grid column disappear.
  FDatabasePanel->setVisible(hosts.GetCount() > 1);
  FGrid->setColumnHidden(TDsStatements::colDB, hosts.GetCount() <= 1);
  if (FDatabaseCombo->count() > 0) FDatabaseCombo->setCurrentIndex(0);
}

void TFrameStatements::FillSections() {
  // Clearing the box would also lose the text on show, so it is kept and put back after the tags
  // are listed again.
  const QString shown = FSectionCombo->currentText();
  FSectionCombo->clear();
  if (!FQuery) return;
  for (const std::string& tag : FQuery->GetStatements().GetDescriptionTags())
    FSectionCombo->addItem(ToQ(tag));
  FSectionCombo->setCurrentText(shown);
}

// --- Rows and the selection list

int TFrameStatements::StatementOfRow(int row) const {
  // With three statements sorted by PK in descending order, row 0 gives statement 2.
  return FSorted->mapToSource(FSorted->index(row, 0)).row();
}

int TFrameStatements::RowOfStatement(int index) const {
  return FSorted->mapFromSource(FDataSource->index(index, 0)).row();
}

// Makes the query's current statement the single selected row. The grid's signals are held back
// meanwhile, and SelectionChanged is then called by hand to rebuild FSelectionList once. An index
// outside the list changes nothing.
void TFrameStatements::FocusCurrentStatement() {
  const int index = CurrentStatementIndex();
  if (index < 0 || index >= FDataSource->rowCount()) return;
  const bool reselecting = FReselecting;
  FReselecting = true;
  FGrid->clearSelection();
  const QModelIndex row = FSorted->index(RowOfStatement(index), TDsStatements::colStatementSee);
  FGrid->selectionModel()->setCurrentIndex(row,
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FGrid->scrollTo(row);
  // Restored before the call below, which returns at once while the flag is set.
  FReselecting = reselecting;
  SelectionChanged();
  // A hidden frame must not take the focus from the page on show.
  if (isVisible()) FGrid->setFocus();
}

// This is the row the grid has as current, which can differ from the query's current statement; -1
// when there is none.
int TFrameStatements::FocusedStatementIndex() const {
  const QModelIndex current = FGrid->currentIndex();
  return current.isValid() ? StatementOfRow(current.row()) : -1;
}

void TFrameStatements::SelectionChanged() {
  if (FReselecting) return;
  FSelectionList.clear();
  for (const QModelIndex& row : FGrid->selectionModel()->selectedRows())
    FSelectionList.push_back(StatementOfRow(row.row()));
  // Qt promises no order for selected rows. The commands depend on this sort, since they read the
  // first entry as the lowest index and the last as the highest: rows for statements 4 and 1 give
  // {1, 4}.
  std::sort(FSelectionList.begin(), FSelectionList.end());
  UpdateGridCommands();
}

void TFrameStatements::UpdateGridCommands() {
  // The three actions are created together, so testing one is enough.
  if (!FUpAction) return;
  FUpAction->setEnabled(CanMoveUp());
  FDownAction->setEnabled(CanMoveDown());
  FCloneAction->setEnabled(CanClone());
}

std::vector<int> TFrameStatements::SelectedStatements() const {
  return FSelectionList;
}

// Indexes are not checked here; Reselect skips those outside the list when it marks the rows.
void TFrameStatements::SelectStatements(const std::vector<int>& indexes) {
  FSelectionList = indexes;
  std::sort(FSelectionList.begin(), FSelectionList.end());
  Reselect();
}

void TFrameStatements::ClearSelectionList() {
  // Empties the list the commands work on; the rows marked in the grid are not touched.
  FSelectionList.clear();
  UpdateGridCommands();
}

// Carries FSelectionList back into the grid, the reverse of SelectionChanged. Commands call it
// after changing the statements: the reset comes first, so that every row number is worked out
// from the new order.
void TFrameStatements::Reselect() {
  const bool reselecting = FReselecting;
  FReselecting = true;
  FDataSource->Refresh();
  FGrid->clearSelection();
  QItemSelection selection;
  for (int index : FSelectionList)
    if (index >= 0 && index < FDataSource->rowCount()) {
      const int row = RowOfStatement(index);
      selection.select(FSorted->index(row, 0), FSorted->index(row, TDsStatements::ColumnCount - 1));
    }
  const int current = CurrentStatementIndex();
  if (current >= 0 && current < FDataSource->rowCount())
    FGrid->selectionModel()->setCurrentIndex(
        FSorted->index(RowOfStatement(current), TDsStatements::colStatementSee),
        QItemSelectionModel::NoUpdate);
  FGrid->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  FReselecting = reselecting;
  UpdateGridCommands();
}

// --- Statement commands

int TFrameStatements::InsertStatement() {
  // The new statement goes in right after the current one: with statement 2 current it gets index
  // 3, which is returned. The result is -1 when there is no query or a run is going on.
  if (!FQuery || FRunning) return -1;
  const int at = CurrentStatementIndex();
  FQuery->GetStatements().InsertNew(at);
  FDataSource->Changed();
  const int index = at + 1;
  FSelectionList = {index};
  FDataSource->Refresh();
  SetCurrentStatement(index);
  FillSections();
  FEditor->setFocus();
  return index;
}

bool TFrameStatements::DeleteSelectedStatements() {
  if (!FQuery || FRunning) return false;
  TStatementList& statements = FQuery->GetStatements();
  std::vector<int> selected = FSelectionList;
  // With no row selected, the command means the current statement.
  if (selected.empty() && CurrentStatementIndex() >= 0) selected = {CurrentStatementIndex()};
  bool deleted = false;
  // Deleted from the highest index down, so the indexes still to come stay right: with 1 and 3
  // selected, deleting 1 first would move statement 3 to 2.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    if (*it < 0 || *it >= statements.GetCount()) continue;
    // A query keeps at least one statement. With all three selected, 2 and 1 are deleted, then the
    // message appears and 0 stays; the method still returns true, as something was deleted.
    if (statements.GetCount() < 2) {
      FDesigner.Context().Prompter.MessageDlg("You must leave one statement", TMsgDlgType::mtError, mbOK);
      break;
    }
    statements.Delete(*it);
    deleted = true;
  }
  if (!deleted) return false;
  FDataSource->Changed();
  // The statement that moves into the place of the first deleted one becomes current. Deleting the
  // last of five, index 4, gives 4, which is held to 3. The lower bound applies when the current
  // index is negative.
  const int current =
      std::clamp(std::min(CurrentStatementIndex(), selected.front()), 0, statements.GetCount() - 1);
  FSelectionList = {current};
  FDataSource->Refresh();
  FQuery->SetCurrentStatement(current);
  Reselect();
  LoadEditor();
  FillSections();
  emit CurrentStatementChanged();
  return true;
}

// The first entry is the lowest, so one selected statement at the top blocks the move for the
// whole group.
bool TFrameStatements::CanMoveUp() const {
  return FQuery && !FRunning && !FSelectionList.empty() && FSelectionList.front() > 0;
}

bool TFrameStatements::CanMoveDown() const {
  // The last entry is the highest; if it is already at the end, the group cannot move down.
  return FQuery && !FRunning && !FSelectionList.empty() &&
         FSelectionList.back() < FQuery->GetStatements().GetCount() - 1;
}

bool TFrameStatements::CanClone() const {
  return FQuery && !FRunning && !FSelectionList.empty();
}

void TFrameStatements::ActionUpExecute() {
  if (!CanMoveUp()) return;
  TStatementList& statements = FQuery->GetStatements();
  const TStatement* current = CurrentStatement();
  // Upwards the lowest index goes first: {1, 2} moves 1 to 0 and then 2 to 1, and the two keep
  // their order. The other way round, the second step would move the wrong statement. The entries
  // are updated in place, so the selection follows.
  for (int& index : FSelectionList) {
    statements.Move(index, index - 1);
    --index;
  }
  // The current statement stays the one it was, wherever the move put it.
  if (current) FQuery->SetCurrentStatement(statements.IndexOf(current));
  Reselect();
  FDataSource->Changed();
  emit CurrentStatementChanged();
}

void TFrameStatements::ActionDownExecute() {
  if (!CanMoveDown()) return;
  TStatementList& statements = FQuery->GetStatements();
  const TStatement* current = CurrentStatement();
  // Downwards the highest goes first, for the same reason: {1, 2} moves 2 to 3 and then 1 to 2.
  for (auto it = FSelectionList.rbegin(); it != FSelectionList.rend(); ++it) {
    statements.Move(*it, *it + 1);
    ++*it;
  }
  if (current) FQuery->SetCurrentStatement(statements.IndexOf(current));
  Reselect();
  FDataSource->Changed();
  emit CurrentStatementChanged();
}

// Inserts copies after the current statement in the order given and selects them. With statement 2
// current, two sources become 3 and 4. The caller must have checked the query, and must have read
// FSelectionList beforehand, as it is emptied here. The current index is left for the caller to
// move.
int TFrameStatements::CopyStatements(const std::vector<const TStatement*>& sources) {
  TStatementList& statements = FQuery->GetStatements();
  const int current = CurrentStatementIndex();
  FSelectionList.clear();
  int copies = 0;
  for (const TStatement* source : sources) {
    TStatement& copy = statements.InsertNew(current + copies);
    copy.Assign(*source);
    ++copies;
    FSelectionList.push_back(current + copies);
  }
  return copies;
}

void TFrameStatements::ActionCloneExecute() {
  if (!CanClone()) return;
  TStatementList& statements = FQuery->GetStatements();
  // The sources are taken before any copy moves them.
  std::vector<const TStatement*> sources;
  for (int index : FSelectionList)
    if (index >= 0 && index < statements.GetCount()) sources.push_back(statements.GetItem(index));
  const int current = CurrentStatementIndex();
  const int copies = CopyStatements(sources);
  // The last copy becomes current. Cloning uses the quiet setter and sends no
  // CurrentStatementChanged, unlike the other copying methods.
  FQuery->SetCurrentStatementQuiet(current + copies);
  Reselect();
  LoadEditor();
  FillSections();
  FDataSource->Changed();
}

// Copies statements out of another query's list. Indexes outside that list are skipped, and when
// none is left the method returns before the selection is touched.
void TFrameStatements::CopyStatementsFrom(TVexaQuery& source, const std::vector<int>& indexes) {
  if (!FQuery || FRunning) return;
  std::vector<const TStatement*> sources;
  for (int index : indexes)
    if (index >= 0 && index < source.GetStatements().GetCount())
      sources.push_back(source.GetStatements().GetItem(index));
  if (sources.empty()) return;
  const int copies = CopyStatements(sources);
  // This counts from the statement that was current before the copying, so two copies after
  // statement 2 make 4 current.
  FQuery->SetCurrentStatement(CurrentStatementIndex() + copies);
  Reselect();
  LoadEditor();
  FillSections();
  FDataSource->Changed();
  emit CurrentStatementChanged();
}

// Packs the statements' contents, not references to them, so that a designer in another process
// can rebuild them. The host travels by name for the same reason. Without a query the list is
// empty, and DropStatements refuses it.
QByteArray TFrameStatements::StatementsPayload(const std::vector<int>& indexes) const {
  QJsonObject payload;
  payload["process"] = static_cast<qint64>(getpid());
  payload["frame"] = FSerial;
  QJsonArray list;
  if (FQuery)
    for (int index : indexes) {
      if (index < 0 || index >= FQuery->GetStatements().GetCount()) continue;
      TStatement& statement = *FQuery->GetStatements().GetItem(index);
      QJsonObject item;
      item["index"] = index;
      item["sql"] = ToQ(statement.GetSQL());
      item["description"] = ToQ(statement.GetDescription());
      item["templateGUID"] = ToQ(statement.TemplateGUID);
      item["guid"] = ToQ(statement.GetGUID());
      item["type"] = static_cast<int>(statement.StatementType);
      THostDataBase* host = statement.GetHostDataBase();
      item["host"] = host ? ToQ(host->DBName) : QString();
      list.append(item);
    }
  payload["statements"] = list;
  return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

bool TFrameStatements::DropStatements(const QByteArray& payload) {
  if (!FQuery || FRunning) return false;
  // Text that is not valid JSON gives an empty object and so an empty list, which is refused
  // below.
  const QJsonObject object = QJsonDocument::fromJson(payload).object();
  const QJsonArray list = object["statements"].toArray();
  if (list.isEmpty()) return false;
  // Both numbers are needed: serials start at 1 in each process, so two programs can each have a
  // frame 1.
  if (object["process"].toInteger() == getpid() && object["frame"].toInt() == FSerial) {
    // A drop onto its own grid clones the selection after asking (once the
    // drag has ended).
    QTimer::singleShot(0, this, [this] {
      if (FDesigner.Context().Prompter.MessageDlg("Do you wish to copy these statements",
                                                  TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes)
        ActionCloneExecute();
    });
    // The drop counts as accepted before the user has answered; the question comes later, from the
    // timer.
    return true;
  }
  // A drop from another designer: the statements as they were dragged.
  std::vector<std::unique_ptr<TStatement>> sources;
  THostDatabaseList& hosts = HostDBList(FDesigner.Context().Params);
  for (const QJsonValue& value : list) {
    const QJsonObject item = value.toObject();
    // Built without an owner and kept alive just for the copying: CopyStatements assigns their
    // contents to new statements in the query, and these are freed on return.
    auto statement = std::make_unique<TStatement>(nullptr);
    statement->SetSQL(FromQ(item["sql"].toString()));
    statement->SetDescription(FromQ(item["description"].toString()));
    statement->TemplateGUID = FromQ(item["templateGUID"].toString());
    statement->SetGUID(FromQ(item["guid"].toString()));
    statement->StatementType = static_cast<TStatementType>(item["type"].toInt());
    const std::string host = FromQ(item["host"].toString());
    if (!host.empty() && hosts.GetCount() > 0) statement->SetHostDataBase(&hosts.FindByName(host));
    sources.push_back(std::move(statement));
  }
  std::vector<const TStatement*> pointers;
  for (const auto& statement : sources)
    pointers.push_back(statement.get());
  const int copies = CopyStatements(pointers);
  FQuery->SetCurrentStatement(CurrentStatementIndex() + copies);
  Reselect();
  LoadEditor();
  FillSections();
  FDataSource->Changed();
  emit CurrentStatementChanged();
  return true;
}

namespace {

// The occurrences of search in text, ignoring case, counted as a replacement
// of every one finds them (left to right, none inside another).
int CountOccurrences(const std::string& text, const std::string& search) {
  // Both texts are put in upper case to ignore case. Each step skips the whole match, so "aa" is
  // found twice in "aaaa" and not three times. The search text must not be empty: the step would
  // be zero and the loop would not end.
  const std::string upperText = UpperCase(text), upperSearch = UpperCase(search);
  int count = 0;
  for (std::size_t at = upperText.find(upperSearch); at != std::string::npos;
       at = upperText.find(upperSearch, at + upperSearch.size()))
    ++count;
  return count;
}

} // namespace

TFrameStatements::TReplaced TFrameStatements::ReplaceInSelected(const std::string& search,
                                                                const std::string& replacement,
                                                                bool renameOutputFields) {
  TReplaced replaced;
  // An empty search text is refused here, which also keeps it away from CountOccurrences.
  if (!FQuery || FRunning || search.empty()) return replaced;
  TStatementList& statements = FQuery->GetStatements();
  std::vector<int> selected = FSelectionList;
  std::sort(selected.begin(), selected.end());
  for (int index : selected) {
    if (index < 0 || index >= statements.GetCount()) continue;
    // The search may run on into later statements and changes both variables to where it found
    // something, so they are set afresh for each statement and the index is compared afterwards.
    int hitIndex = index;
    int position = 1;
    // Only a hit in the statement itself counts.
    if (!FQuery->FindInStatements(search, hitIndex, position, false) || hitIndex != index) continue;
    TStatement* statement = statements.GetItem(index);
    const int count = CountOccurrences(statement->GetSQL(), search);
    if (count == 0) continue;
    // Adds up single replacements, not statements: "id" in "select id, ID" counts 2. The caption
    // recorded next is the one from before the change.
    replaced.Count += count;
    replaced.Statements.push_back(statement->GetCaption());
    // Done while the statement still has its old SQL; the text is replaced in the next step.
    if (renameOutputFields) FQuery->GetOutputs().RenameField(statement, search, replacement);
    statement->SetSQL(StringReplace(statement->GetSQL(), search, replacement, rfReplaceAll | rfIgnoreCase));
  }
  // The current statement may be among those changed, so the editor is loaded again in any case.
  LoadEditor();
  Reselect();
  if (replaced) emit Modified();
  return replaced;
}

// --- Sections and host databases

void TFrameStatements::SectionChosen(const QString& tag) {
  // Gives the tag to the selected statements, or to the current one when none is selected. A blank
  // text is ignored, so emptying the box does not remove a tag.
  if (!FQuery || FRunning || tag.trimmed().isEmpty()) return;
  TStatementList& statements = FQuery->GetStatements();
  std::vector<int> targets = FSelectionList;
  if (targets.empty() && CurrentStatementIndex() >= 0) targets = {CurrentStatementIndex()};
  for (int index : targets)
    if (index >= 0 && index < statements.GetCount()) statements.GetItem(index)->SetDescriptionTag(FromQ(tag));
  Reselect();
  FillSections();
  // FillSections puts the typed text back, so the box is set once more, trimmed and in capitals: "
  // demo " shows as "DEMO".
  FSectionCombo->setCurrentText(tag.trimmed().toUpper());
  FDataSource->Changed();
}

void TFrameStatements::DatabaseChosen(int item) {
  if (!FQuery || FRunning || item < 0) return;
  THostDatabaseList& hosts = HostDBList(FDesigner.Context().Params);
  if (item >= hosts.GetCount()) return;
  // The item's position in the box is the host's index, as FillHostDataBases filled it in that
  // order.
  THostDataBase* host = &hosts.GetItem(item);
  TStatementList& statements = FQuery->GetStatements();
  for (int index : FSelectionList)
    if (index >= 0 && index < statements.GetCount()) statements.GetItem(index)->SetHostDataBase(host);
  // The current statement gets the host even when it is not among the selected rows, because the
  // box shows that statement's database.
  if (TStatement* current = CurrentStatement()) current->SetHostDataBase(host);
  Reselect();
  FDataSource->Changed();
}

// --- Editor commands

void TFrameStatements::Beautify() {
  if (FRunning || FEditor->isReadOnly()) return;
  FEditor->Beautify(static_cast<TBeautifyRule>(EditorOptions().Beautify));
  // Stored explicitly, so the result does not depend on the editor reporting the change; if it
  // already has, this call finds equal text and does nothing.
  StoreEditorText();
}

void TFrameStatements::Paste() {
  if (FRunning || FEditor->isReadOnly()) return;
  FEditor->paste();
  StoreEditorText();
}

void TFrameStatements::ApplyEditorOptions(const TSQLEditorStyle& style) {
  FEditor->SetStyle(style);
}

// Takes the style from the shared editor options; it runs at creation and after each change to
// them.
void TFrameStatements::ApplyEditorOptions() {
  ApplyEditorOptions(EditorOptions().EditorStyle());
}

void TFrameStatements::ShowEditorMenu(const QPoint& pos) {
  QMenu menu(this);
  // One test covers a run, the read-only setting and a completion list being read, as each of them
  // makes the editor read-only.
  const bool writable = !FEditor->isReadOnly();
  menu.addAction("Select All", QKeySequence::SelectAll, FEditor, &QPlainTextEdit::selectAll);
  menu.addAction("Copy", QKeySequence::Copy, FEditor, &QPlainTextEdit::copy)
      ->setEnabled(FEditor->textCursor().hasSelection());
  menu.addAction("Cut", QKeySequence::Cut, FEditor, &QPlainTextEdit::cut)
      ->setEnabled(writable && FEditor->textCursor().hasSelection());
  // Goes through the frame's Paste, which also stores the text in the statement.
  menu.addAction("Paste", QKeySequence::Paste, this, [this] { Paste(); })->setEnabled(writable);
  menu.addAction("Undo", QKeySequence::Undo, FEditor, &QPlainTextEdit::undo)
      ->setEnabled(writable && FEditor->document()->isUndoAvailable());
  menu.addSeparator();
  menu.addAction("Beautify", this, [this] { Beautify(); })->setEnabled(writable);
  menu.addAction("Options", this, [this] { emit OptionsRequested(); });
  menu.exec(FEditor->mapToGlobal(pos));
}

// --- Pop-ups

void TFrameStatements::PlacePopup(QWidget& popup, int width, int height) {
  // Puts the pop-up under the caret and within the editor. It goes above the line when it does not
  // fit below and the caret is in the lower half; otherwise it stays below and is shortened.
  const QRect caret = FEditor->cursorRect();
  // In the editor's own coordinates (the viewport sits inside its margins).
  const QPoint at = FEditor->viewport()->mapTo(FEditor, caret.bottomLeft());
  const int editorHeight = FEditor->height();
  const int editorWidth = FEditor->width();
  int top = at.y();
  // In an editor 400 high, with the caret's bottom at 300, a line of 16 and a list of 170, only
  // 100 is left below, so the top becomes 300 - 16 - 170 = 114. With the caret at 150 a height of
  // 300 stays below and is cut to 250.
  if (editorHeight - top < height && top > editorHeight / 2) top = at.y() - caret.height() - height;
  top = std::max(top, 0);
  height = std::min(height, editorHeight - top);
  int left = at.x();
  // Too near the right edge, the pop-up opens to the left: at 400 in an editor 500 wide, a list of
  // 230 starts at 170.
  if (editorWidth - left < width) left = std::max(0, left - width);
  popup.setGeometry(left, top, std::min(width, editorWidth), height);
}

// True means that reading has begun, not that a list is on show; it may still turn out empty or
// fail. FCompleting keeps a second request from starting meanwhile.
bool TFrameStatements::ShowCompletionList() {
  if (!FQuery || FRunning || FEditor->isReadOnly() || FCompleting) return false;
  // The job reads the statement in the query, so what has just been typed must be there first.
  StoreEditorText();
  // The engine counts characters of the stored text (CR LF as two).
  const std::string& text = FEditor->Text();
  const int bytes = FEditor->CursorBytePosition();
  int characters = 0;
  // In UTF-8 the bytes after the first of a character have 10 as their top bits. Skipping them
  // counts characters: "aé" is three bytes and two characters.
  for (int i = 0; i < bytes; ++i)
    if ((static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) & 0xC0) != 0x80) ++characters;
  // The list may read the host's dictionary: a job of the session's work
  // service, with the editor read-only until the list is there.
  auto lines = std::make_shared<std::vector<TCompletionEntry>>();
  auto any = std::make_shared<bool>(false);
  TVexaQuery* query = FQuery;
  FCompleting = true;
  // Keeps the text and the counted caret position in step with each other until the answer
  // arrives.
  FEditor->setReadOnly(true);
  FDesigner.RunJob(
      "Reading the completion list",
      [query, lines, any, characters] { *any = query->GetCompletionList(*lines, characters); },
      [this, lines, any](const std::string& error) {
        FCompleting = false;
        // Worked out afresh, not simply made writable, since a run may have begun while the list
        // was being read.
        FEditor->setReadOnly(FRunning || FEditorReadOnly);
        if (!error.empty()) {
          FDesigner.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
          return;
        }
        // Nothing to offer, or a run began meanwhile: nothing shows.
        if (!*any || lines->empty() || FRunning) return;
        ShowCompletionItems(*lines);
      });
  return true;
}

void TFrameStatements::ShowCompletionItems(const std::vector<TCompletionEntry>& lines) {
  FCompletionList->clear();
  QStyle* style = QApplication::style();
  const TStatement* statement = CurrentStatement();
  // Populations are written differently in such a statement: one with unique name "P1" and name
  // "Adults" is inserted as "P1(1:0:0, popAdults)", elsewhere by its alias.
  const bool usePopulation = statement && statement->StatementType == stUsePopulation;
  int width = 230;
  for (const TCompletionEntry& entry : lines) {
    QIcon icon;
    std::string insert = Trim(entry.Text);
    QString hint;
    switch (entry.Tag) {
    case TCompletionTag::Relation:
    case TCompletionTag::TempTable:
      icon = style->standardIcon(QStyle::SP_FileDialogDetailedView);
      break;
    case TCompletionTag::PermanentMarker:
    case TCompletionTag::TemporaryMarker:
    case TCompletionTag::PopulationMarker:
      icon = style->standardIcon(QStyle::SP_FileDialogListView);
      break;
    case TCompletionTag::Population:
      icon = style->standardIcon(QStyle::SP_DirHomeIcon);
      // An entry without its population keeps the trimmed list text as the text to insert.
      if (entry.Population) {
        const TPopulation& population = *entry.Population;
        insert = usePopulation
                     ? population.GetUniqueName() + "(1:0:0, pop" + population.GetPopulationName() + ")"
                     : population.Alias;
        hint = ToQ(population.GetPopulationName() + "\n" + population.Description);
      }
      break;
    default:
      icon = style->standardIcon(QStyle::SP_FileIcon);
      break;
    }
    auto* item = new QListWidgetItem(icon, ToQ(entry.Text), FCompletionList);
    // The text to insert is kept apart from the text shown, and ChooseCompletion reads this one.
    item->setData(Qt::UserRole, ToQ(insert));
    if (!hint.isEmpty()) item->setToolTip(hint);
    width = std::max(width, FCompletionList->fontMetrics().horizontalAdvance(item->text()) + 25 +
                                FCompletionList->iconSize().width());
  }
  width += FCompletionList->verticalScrollBar()->sizeHint().width();
  PlacePopup(*FCompletionList, width, 170);
  FCompletionList->show();
  FCompletionList->raise();
  // The first item is selected straight away, so Enter takes it without an arrow key.
  FCompletionList->setCurrentRow(0);
  FCompletionList->setFocus();
}

// Several items may be selected; they are inserted in list order with commas, so the first and
// third rows "a" and "c" give "a, c".
void TFrameStatements::ChooseCompletion() {
  QStringList inserts;
  for (int row = 0; row < FCompletionList->count(); ++row)
    if (FCompletionList->item(row)->isSelected())
      inserts << FCompletionList->item(row)->data(Qt::UserRole).toString();
  static_cast<TPopupList*>(FCompletionList)->Close();
  if (inserts.isEmpty()) return;
  // The word at the caret is replaced, so the beginning already typed is not left in front of the
  // chosen name.
  FEditor->SelectWordAtCaret();
  FEditor->ReplaceSelection(inserts.join(", "));
  StoreEditorText();
}

void TFrameStatements::ShowVariableList() {
  if (!FQuery || FRunning || FEditor->isReadOnly()) return;
  std::vector<TParameterLine> lines;
  FQuery->ListParameters(lines, true, true);
  FVariableList->clear();
  QStyle* style = QApplication::style();
  int width = 0;
  for (const TParameterLine& line : lines) {
    std::string token;
    std::string description;
    if (line.Parameter) {
      // A query parameter is enclosed, a system one is not: "Start" gives "$VStart$" while a
      // system parameter "Today" gives "$Today". Lines that have neither are left out of the list.
      token = "$V" + line.Parameter->GetParamName() + "$";
      description = line.Parameter->GetDescription();
    } else if (line.SystemParam) {
      token = std::string("$") + line.SystemParam->Name;
      description = line.SystemParam->Description;
    } else {
      continue;
    }
    auto* item = new QListWidgetItem(
        style->standardIcon(line.Parameter ? QStyle::SP_FileDialogInfoView : QStyle::SP_ComputerIcon),
        ToQ(line.Name), FVariableList);
    item->setData(Qt::UserRole, ToQ(token));
    item->setToolTip(ToQ(line.Name + "\n" + description));
    width = std::max(width, FVariableList->fontMetrics().horizontalAdvance(item->text()) + 25 +
                                FVariableList->iconSize().width());
  }
  width += FVariableList->verticalScrollBar()->sizeHint().width() + 2 * FVariableList->frameWidth();
  PlacePopup(*FVariableList, std::max(width, 120), 170);
  FVariableList->show();
  FVariableList->raise();
  FVariableList->setCurrentRow(0);
  FVariableList->setFocus();
}

// Takes the current item alone, even when several rows are selected. Closing hides the list
// without emptying it, so the item can still be read afterwards.
void TFrameStatements::ChooseVariable() {
  QListWidgetItem* item = FVariableList->currentItem();
  static_cast<TPopupList*>(FVariableList)->Close();
  if (!item) return;
  FEditor->SelectWordAtCaret();
  FEditor->ReplaceSelection(item->data(Qt::UserRole).toString());
  StoreEditorText();
}

void TFrameStatements::ShowDatePicker() {
  if (!FQuery || FRunning || FEditor->isReadOnly()) return;
  FEditor->SelectWordAtCaret();
  std::string word = FromQ(FEditor->textCursor().selectedText());
  // Quotes are removed so that a date already written as a literal can be read. A word that is no
  // date leaves today's date as the starting day.
  word.erase(std::remove_if(word.begin(), word.end(), [](char c) { return c == '\'' || c == '"'; }),
             word.end());
  TDateTime date = Date();
  TDateTime parsed;
  if (IsValidDate(word) && TryStrToDate(word, parsed)) date = parsed;
  // Cleared before the picker is shown, so an earlier Escape does not cancel this choice.
  FDateCancelled = false;
  FDatePicker->setSelectedDate(ToQDate(date));
  const QSize size = FDatePicker->sizeHint();
  PlacePopup(*FDatePicker, size.width(), size.height());
  FDatePicker->show();
  FDatePicker->raise();
  FDatePicker->setFocus();
}

// Runs when the focus leaves the picker, whether by a key or by a click elsewhere; without Escape
// the selected date is inserted between single quotes. The picker is hidden first, so giving the
// editor the focus at the end does not bring the call round again.
void TFrameStatements::DatePickerDone() {
  FDatePicker->hide();
  if (!FDateCancelled) {
    FEditor->SelectWordAtCaret();
    FEditor->ReplaceSelection(ToQ("'" + DateToStr(FromQDate(FDatePicker->selectedDate())) + "'"));
    StoreEditorText();
  }
  FDateCancelled = false;
  FEditor->setFocus();
}

bool TFrameStatements::eventFilter(QObject* watched, QEvent* event) {
  // Leaving the section combo reselects the rows.
  if (watched == FSectionCombo && event->type() == QEvent::FocusOut && FQuery) Reselect();
  return QWidget::eventFilter(watched, event);
}

// --- Layouts

std::string TFrameStatements::LayoutFolder() {
  // The callers append the file name directly, so the folder has to end with a separator.
  return GetWindowsDir();
}

void TFrameStatements::SaveLayoutTo(const std::string& path) {
  TIniFile file(path);
  QHeaderView* header = FGrid->horizontalHeader();
  for (int column = 0; column < TDsStatements::ColumnCount; ++column) {
    const std::string key = "Column" + std::to_string(column);
    // The keys use the column's fixed number and the position is stored as a value, so the file
    // remains valid however the columns are moved. A hidden column reports a width of 0, which
    // LoadLayoutFrom does not apply.
    file.WriteInteger(LayoutSection, key + "Width", header->sectionSize(column));
    file.WriteInteger(LayoutSection, key + "Position", header->visualIndex(column));
    file.WriteBool(LayoutSection, key + "Hidden", header->isSectionHidden(column));
  }
  file.WriteInteger(LayoutSection, "SortColumn", header->sortIndicatorSection());
  file.WriteInteger(LayoutSection, "SortOrder", header->sortIndicatorOrder() == Qt::AscendingOrder ? 0 : 1);
}

// A key missing from the file leaves that width or visibility as it is. The signals are silenced
// while columns and sort change, and Reselect restores the marked rows at the end.
void TFrameStatements::LoadLayoutFrom(const std::string& path) {
  const TIniFile file(path);
  QHeaderView* header = FGrid->horizontalHeader();
  const bool reselecting = FReselecting;
  FReselecting = true;
  for (int column = 0; column < TDsStatements::ColumnCount; ++column) {
    const std::string key = "Column" + std::to_string(column);
    const int width = file.ReadInteger(LayoutSection, key + "Width", header->sectionSize(column));
    if (width > 0) header->resizeSection(column, width);
    FGrid->setColumnHidden(column,
                           file.ReadBool(LayoutSection, key + "Hidden", header->isSectionHidden(column)));
  }
  // Places are filled from left to right, so a column moved into place 2 leaves 0 and 1 alone. A
  // column without a stored position reads as -1 and matches no place.
  for (int position = 0; position < TDsStatements::ColumnCount; ++position)
    for (int column = 0; column < TDsStatements::ColumnCount; ++column)
      if (file.ReadInteger(LayoutSection, "Column" + std::to_string(column) + "Position", -1) == position)
        header->moveSection(header->visualIndex(column), position);
  const int sortColumn = file.ReadInteger(LayoutSection, "SortColumn", TDsStatements::colID);
  // A number outside the columns, or that of "Edit", which cannot be sorted, leaves the present
  // order.
  if (sortColumn >= 0 && sortColumn < TDsStatements::ColumnCount && sortColumn != TDsStatements::colStatement)
    FGrid->sortByColumn(sortColumn, file.ReadInteger(LayoutSection, "SortOrder", 0) == 0
                                        ? Qt::AscendingOrder
                                        : Qt::DescendingOrder);
  FReselecting = reselecting;
  Reselect();
}

void TFrameStatements::SaveLayout() {
  // Otherwise a frame that was created and closed without statements would replace the user's
  // saved layout with the starting one.
  if (!FLoaded) return;
  SaveLayoutTo(LayoutFolder() + DefaultLayoutFile);
}

void TFrameStatements::SaveNamedLayout(const std::string& name) {
  // The name becomes a file name: one plain component only.
  if (!IsPlainFileName(name)) throw Exception("\"" + name + "\" is not a valid layout name");
  // The layout "Wide" is stored as "StFrame_Wide.ini", beside the default layout.
  SaveLayoutTo(LayoutFolder() + "StFrame_" + name + ".ini");
}

// Unlike saving, which throws on a bad name, loading returns false for a bad name and for a layout
// that does not exist, and leaves the grid unchanged.
bool TFrameStatements::LoadNamedLayout(const std::string& name) {
  if (!IsPlainFileName(name)) return false;
  const std::string path = LayoutFolder() + "StFrame_" + name + ".ini";
  if (std::error_code error; !std::filesystem::exists(path, error)) return false;
  LoadLayoutFrom(path);
  FocusCurrentStatement();
  return true;
}

std::vector<std::string> TFrameStatements::ListLayouts() const {
  std::vector<std::string> names;
  const QDir folder(ToQ(LayoutFolder()));
  for (const QString& file : folder.entryList(QDir::Files, QDir::Name)) {
    if (!file.startsWith("StFrame_") || !file.endsWith(".ini", Qt::CaseInsensitive)) continue;
    // Cuts off the 8 characters of the prefix and the 4 of the extension: "StFrame_Wide.ini" has
    // 16, which leaves the 4 of "Wide". The default layout's file lacks the prefix and is not
    // listed.
    names.push_back(FromQ(file.mid(8, file.size() - 8 - 4)));
  }
  return names;
}
