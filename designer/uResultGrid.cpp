/*
 * Shows an in-memory result as a grid and as a form of one row, and copies selected cells as text.
 * TResultGridModel reads values from the data set on demand and reports its rows in batches.
 * TResultGrid::Bind hands a data set to the model and builds the form; Release must come before
 * that data changes or is freed, because the model and the form keep reading through the same
 * pointer. The view starts directly on the model; RecordCountClick fetches the remaining rows and
 * then puts the sorting and filtering proxy in between. Form rows are counted in data set order,
 * so positions from a sorted grid are mapped back first.
 */
#include "designer/uResultGrid.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <set>

#include "platform/db/ksClientDataSet.h"
#include "ui/uQtAdapt.h"

bool IsBlobField(const TClientDataSet& data, int field) {
  // The declared field type decides here, whereas GridText goes by the kind of the value itself. A
  // memo field holding text therefore gets a memo editor and still shows its text.
  switch (data.GetFieldDefs()[static_cast<std::size_t>(field)].DataType) {
  case ftBlob:
  case ftMemo:
  case ftGraphic:
  case ftFmtMemo:
    return true;
  default:
    return false;
  }
}

QString GridText(const TClientDataSet& data, int row, int field) {
  const Variant& value = data.ValueAt(row, field);
  // Null and empty values both become an empty text.
  if (value.IsNull() || value.IsEmpty()) return {};
  // A text column of an untyped expression arrives as a memo: only binary
  // values are not shown.
  if (value.Kind() == TVarKind::Bytes) return "(BLOB)";
  return QStr(VarToStr(value));
}

TResultGridModel::TResultGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void TResultGridModel::SetDataSet(const TClientDataSet* data) {
  // The reset makes attached views drop their indexes and ask again for rows and columns, which
  // may all differ in the new data.
  beginResetModel();
  FData = data;
  // The first batch: 256 rows of a result of 1000, or all 100 of a result of 100.
  FFetched = std::min(Available(), BatchSize);
  endResetModel();
}

int TResultGridModel::Available() const {
  return FData ? FData->RecordCount() : 0;
}

void TResultGridModel::FetchAll() {
  // With nothing left to fetch no insertion may be announced, since its last row would lie before
  // its first.
  if (canFetchMore({})) {
    // Both ends are inclusive: with 256 of 1000 rows fetched, rows 256 to 999 are announced.
    beginInsertRows({}, FFetched, Available() - 1);
    FFetched = Available();
    endInsertRows();
  }
}

int TResultGridModel::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so a valid parent gets 0. Views see the fetched rows only, not the
  // size of the result.
  return parent.isValid() ? 0 : FFetched;
}

int TResultGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !FData ? 0 : FData->FieldCount();
}

QVariant TResultGridModel::data(const QModelIndex& index, int role) const {
  if (!FData || !index.isValid() || index.row() >= FFetched) return {};
  if (role == Qt::DisplayRole) return GridText(*FData, index.row(), index.column());
  // Gives the same text as the display; CellText asks for this role when copying.
  if (role == CopyRole) return GridText(*FData, index.row(), index.column());
  if (role == Qt::TextAlignmentRole) {
    // Alignment follows the kind of the single value, so a null in a numeric column is not
    // right-aligned by this test.
    const TVarKind kind = FData->ValueAt(index.row(), index.column()).Kind();
    if (kind == TVarKind::Integer || kind == TVarKind::Float || kind == TVarKind::Currency)
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

QVariant TResultGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || !FData) return {};
  if (orientation == Qt::Horizontal)
    return section < FData->FieldCount() ? QStr(FData->GetFieldDefs()[static_cast<std::size_t>(section)].Name)
                                         : QVariant();
  // Row captions count from 1.
  return section + 1;
}

bool TResultGridModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && FFetched < Available();
}

void TResultGridModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // The last batch is cut to what is left: 1000 rows arrive as 256, 256, 256 and 232.
  const int more = std::min(BatchSize, Available() - FFetched);
  beginInsertRows({}, FFetched, FFetched + more - 1);
  FFetched += more;
  endInsertRows();
}

// --- Copying

namespace {

QString CopiedValue(QString text) {
  if (!text.contains('\t') && !text.contains('\n') && !text.contains('\r') && !text.contains('"'))
    return text;
  // For example, a"b is copied as "a""b", and a value with a line break stays in one cell when
  // pasted into a spreadsheet.
  return '"' + text.replace('"', "\"\"") + '"';
}

QString CellText(const QModelIndex& index) {
  // A model that does not know CopyRole returns an invalid value; the displayed text is copied
  // then.
  const QVariant copied = index.data(TResultGridModel::CopyRole);
  return copied.isValid() ? copied.toString() : index.data().toString();
}

} // namespace

QString SelectedCellsText(const QTableView& view, bool withNames) {
  const QAbstractItemModel* model = view.model();
  const QItemSelectionModel* selection = view.selectionModel();
  if (!model || !selection) return {};
  QModelIndexList cells = selection->selectedIndexes();
  // Nothing selected: the current cell is the block.
  if (cells.isEmpty() && view.currentIndex().isValid()) cells << view.currentIndex();
  if (cells.isEmpty()) return {};
  const QHeaderView* header = view.horizontalHeader();
  // The sets sort and remove duplicates: each row and column appears once and in view order,
  // whatever order the cells were selected in.
  std::set<int> rows;
  std::set<int> columns; // visual order
  std::set<std::pair<int, int>> chosen;
  for (const QModelIndex& cell : cells) {
    if (view.isColumnHidden(cell.column())) continue;
    // Columns are kept by visual position, so columns the user has moved are copied as they
    // appear; logicalIndex turns the position back when the model is asked.
    const int visual = header->visualIndex(cell.column());
    rows.insert(cell.row());
    columns.insert(visual);
    chosen.insert({cell.row(), visual});
  }
  QStringList lines;
  if (withNames) {
    QStringList names;
    for (int visual : columns)
      names << CopiedValue(model->headerData(header->logicalIndex(visual), Qt::Horizontal).toString());
    lines << names.join('\t');
  }
  // Fills the whole block of rows and columns. With x selected in row 0, column 0 and y in row 1,
  // column 1, the lines are x followed by a tab, and a tab followed by y.
  for (int row : rows) {
    QStringList values;
    for (int visual : columns)
      values << (chosen.count({row, visual})
                     ? CopiedValue(CellText(model->index(row, header->logicalIndex(visual))))
                     : QString());
    lines << values.join('\t');
  }
  // There is no line break after the last line.
  return lines.join("\r\n");
}

TResultTableView::TResultTableView(QWidget* parent) : QTableView(parent) {
  CopyAction = new QAction("&Copy", this);
  CopyAction->setObjectName("actCopyCells");
  CopyAction->setShortcut(QKeySequence::Copy);
  // The window's Edit command answers the key and calls copy(); the item
  // shows it.
  CopyAction->setShortcutContext(Qt::WidgetShortcut);
  connect(CopyAction, &QAction::triggered, this, &TResultTableView::copy);
  CopyWithNamesAction = new QAction("Copy with column &names", this);
  CopyWithNamesAction->setObjectName("actCopyCellsWithNames");
  CopyWithNamesAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  CopyWithNamesAction->setShortcutContext(Qt::WidgetShortcut);
  connect(CopyWithNamesAction, &QAction::triggered, this, &TResultTableView::copyWithNames);
  // Adding the action to the view makes its shortcut work while the view has the focus. CopyAction
  // is not added, as keyPressEvent answers the copy key here.
  addAction(CopyWithNamesAction);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    menu.addAction(CopyAction);
    menu.addAction(CopyWithNamesAction);
    CopyAction->setEnabled(model() && model()->rowCount() > 0);
    CopyWithNamesAction->setEnabled(CopyAction->isEnabled());
    // A scroll area reports the position relative to its viewport, so that is the widget to map
    // from; the view itself would be off by its headers.
    menu.exec(viewport()->mapToGlobal(pos));
  });
}

void TResultTableView::copy() {
  const QString text = SelectedCellsText(*this, false);
  // An empty text leaves the clipboard as it was.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TResultTableView::copyWithNames() {
  const QString text = SelectedCellsText(*this, true);
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TResultTableView::keyPressEvent(QKeyEvent* event) {
  // The view's own copy takes one cell: the block is copied instead.
  if (event == QKeySequence::Copy) {
    copy();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

// --- TResultGrid

TResultGrid::TResultGrid(QWidget* parent) : QWidget(parent) {
  setObjectName("ResultGrid");
  FModel = new TResultGridModel(this);
  FSorter = new QSortFilterProxyModel(this);
  // Column -1 makes the filter look at every column, so a row stays when any of its cells contains
  // the text.
  FSorter->setFilterKeyColumn(-1);
  FSorter->setFilterCaseSensitivity(Qt::CaseInsensitive);

  ResultsPanel = new QLabel("Results for: ", this);
  ResultsPanel->setObjectName("PanelResults");
  btnRecordCount = new QPushButton("Record Count", this);
  btnRecordCount->setObjectName("btnRecordCount");
  FilterEdit = new QLineEdit(this);
  FilterEdit->setObjectName("edFilter");
  FilterEdit->setPlaceholderText("Filter rows");
  FilterEdit->setClearButtonEnabled(true);
  // The filter appears with RecordCountClick, since before that the view does not go through the
  // proxy.
  FilterEdit->hide();
  auto* top = new QHBoxLayout;
  top->addWidget(ResultsPanel, 1);
  top->addWidget(FilterEdit);
  top->addWidget(btnRecordCount);

  Tabs = new QTabWidget(this);
  Tabs->setObjectName("cxPageControl1");
  tvDBGrid = new TResultTableView(Tabs);
  tvDBGrid->setObjectName("tvDBGrid");
  tvDBGrid->setModel(FModel);
  tvDBGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvDBGrid->setAlternatingRowColors(true);
  tvDBGrid->verticalHeader()->setDefaultSectionSize(tvDBGrid->fontMetrics().height() + 6);
  Tabs->addTab(tvDBGrid, "Grid View");

  FormView = new QWidget(Tabs);
  FormView->setObjectName("tsFormView");
  Navigator = new QSpinBox(FormView);
  Navigator->setObjectName("DBNavigator1");
  Navigator->setMinimum(1);
  Navigator->setPrefix("Row ");
  auto* scroll = new QScrollArea(FormView);
  scroll->setWidgetResizable(true);
  FFormBody = new QWidget(scroll);
  FFormLayout = new QFormLayout(FFormBody);
  scroll->setWidget(FFormBody);
  auto* formLayout = new QVBoxLayout(FormView);
  formLayout->addWidget(Navigator);
  formLayout->addWidget(scroll, 1);
  Tabs->addTab(FormView, "Form View");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(top);
  layout->addWidget(Tabs, 1);

  connect(btnRecordCount, &QPushButton::clicked, this, [this] { RecordCountClick(); });
  // A fixed string is matched literally, so characters such as "*" or "." have no special meaning.
  connect(FilterEdit, &QLineEdit::textChanged, FSorter, &QSortFilterProxyModel::setFilterFixedString);
  // The navigator counts from 1, ShowFormRow from 0.
  connect(Navigator, &QSpinBox::valueChanged, this, [this](int value) { ShowFormRow(value - 1); });
  connect(tvDBGrid, &QTableView::activated, this, [this](const QModelIndex& index) {
    // With the proxy in place the index is a sorted position. If the third line shown is row 10 of
    // the data, the navigator gets 11 and the form shows row 10.
    const QModelIndex source = tvDBGrid->model() == FSorter ? FSorter->mapToSource(index) : index;
    Navigator->setValue(source.row() + 1);
  });
}

void TResultGrid::Bind(const TClientDataSet* data, const std::string& statementName) {
  // Start from the plain state, so no filter, sorting or count of the previous statement carries
  // over.
  Release();
  ResultsPanel->setText(QStr("Results for: " + statementName));
  FModel->SetDataSet(data);
  tvDBGrid->resizeColumnsToContents();
  // Very long values would push the other columns out of sight, so a column starts at no more than
  // 400 pixels.
  for (int column = 0; column < FModel->columnCount(); ++column)
    if (tvDBGrid->columnWidth(column) > 400) tvDBGrid->setColumnWidth(column, 400);
  BuildForm();
}

void TResultGrid::Release() {
  // Clearing the field also clears the proxy's filter through textChanged, so the next statement
  // starts unfiltered.
  FilterEdit->clear();
  FilterEdit->hide();
  tvDBGrid->setSortingEnabled(false);
  // The view goes back to the model before the proxy loses its source, and the data pointer is
  // dropped after that. BuildForm then finds no data and empties the form.
  tvDBGrid->setModel(FModel);
  FSorter->setSourceModel(nullptr);
  FModel->SetDataSet(nullptr);
  btnRecordCount->setText("Record Count");
  FFormRow = 0;
  BuildForm();
}

void TResultGrid::RecordCountClick() {
  const TClientDataSet* data = FModel->DataSet();
  if (!data) return;
  btnRecordCount->setText(QString::number(data->RecordCount()));
  // Must come before sorting: the proxy knows only the rows the model reports, so with 256 of 1000
  // fetched it would sort and filter just those.
  FModel->FetchAll();
  // A second click updates the caption but keeps the sorting the user has chosen.
  if (tvDBGrid->model() != FSorter) {
    FSorter->setSourceModel(FModel);
    tvDBGrid->setModel(FSorter);
    // Enabling sorting sorts at once by the column of the header's indicator. Setting it to none
    // first keeps the rows in the order of the data until the user clicks a caption.
    tvDBGrid->sortByColumn(-1, Qt::AscendingOrder);
    tvDBGrid->setSortingEnabled(true);
    FitHeaders();
  }
  FilterEdit->show();
}

void TResultGrid::FitHeaders() {
  // A sortable header keeps room for the indicator beside each caption.
  QHeaderView* header = tvDBGrid->horizontalHeader();
  // Columns are widened here and not narrowed, so a long caption may exceed the 400 pixels set by
  // Bind.
  for (int column = 0; column < header->count(); ++column)
    if (const int needed = header->sectionSizeHint(column); tvDBGrid->columnWidth(column) < needed)
      tvDBGrid->setColumnWidth(column, needed);
}

bool TResultGrid::SortingEnabled() const {
  return tvDBGrid->isSortingEnabled();
}

void TResultGrid::BuildForm() {
  // removeRow also deletes the label and the editor of the row.
  while (FFormLayout->rowCount() > 0)
    FFormLayout->removeRow(0);
  const TClientDataSet* data = FModel->DataSet();
  const int rows = data ? data->RecordCount() : 0;
  // Without the block, setting the value could call ShowFormRow while the form has no editors yet.
  Navigator->blockSignals(true);
  // The navigator's minimum is 1, so an empty result keeps the range 1 to 1 and is disabled
  // instead.
  Navigator->setMaximum(std::max(rows, 1));
  Navigator->setValue(1);
  Navigator->blockSignals(false);
  Navigator->setEnabled(rows > 0);
  if (!data) return;
  // One form row per field, in field order; ShowFormRow finds the editor of a field by that
  // position.
  for (int field = 0; field < data->FieldCount(); ++field) {
    QWidget* editor;
    if (IsBlobField(*data, field)) {
      auto* memo = new QPlainTextEdit(FFormBody);
      memo->setReadOnly(true);
      memo->setObjectName(QStr("memo" + data->GetFieldDefs()[static_cast<std::size_t>(field)].Name));
      editor = memo;
    } else {
      auto* edit = new QLineEdit(FFormBody);
      edit->setReadOnly(true);
      editor = edit;
    }
    FFormLayout->addRow(QStr(data->GetFieldDefs()[static_cast<std::size_t>(field)].Name), editor);
  }
  // The navigator was set silently, so the first row is shown here. An empty result leaves the
  // editors blank.
  ShowFormRow(0);
}

void TResultGrid::ShowFormRow(int row) {
  const TClientDataSet* data = FModel->DataSet();
  // Rows out of range are ignored, and FFormRow keeps the last row shown.
  if (!data || row < 0 || row >= data->RecordCount()) return;
  FFormRow = row;
  for (int field = 0; field < data->FieldCount() && field < FFormLayout->rowCount(); ++field) {
    QWidget* editor = FFormLayout->itemAt(field, QFormLayout::FieldRole)->widget();
    const QString text = GridText(*data, row, field);
    // BuildForm made either a memo or a line edit; the cast finds out which one stands in this
    // row.
    if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
      memo->setPlainText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(editor))
      edit->setText(text);
  }
}
