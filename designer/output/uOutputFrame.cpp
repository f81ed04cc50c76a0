/*
 * Lets the user lay out a query's results: items dragged from the data tree become output objects
 * of FGrid, which the sheet draws and the outputs tree lists. Edits follow one path: change the
 * object, format its cells, reload the sheet's model, apply sizes, then report through Changed.
 * Sheet and model count rows and columns from 0, the grid and its objects from 1, hence the many
 * +1 and -1. FUpdating stops the sheet's and the outputs tree's selections from driving each other
 * in a loop, and FSizing keeps the frame's own resizing from being stored as the user's.
 */
#include "designer/output/uOutputFrame.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QSplitter>
#include <QStyle>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "designer/output/uAutoFilterDlg.h"
#include "designer/output/uCellLabelDlg.h"
#include "designer/output/uChartDlg.h"
#include "designer/output/uConditionalFormatDlg.h"
#include "designer/output/uOutputCellFuncDlg.h"
#include "designer/output/uOutputFieldChange.h"
#include "designer/output/uOutputFormatDlg.h"
#include "designer/output/uOutputGridView.h"
#include "engine/outputs/uSSConditionalFormats.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "hostdb/ksErrorSink.h"
#include "platform/db/ksClientDataSet.h"
#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"

namespace {

// A node of the outputs tree keeps its object's id (KeyRole), one of the
// data tree its statement's GUID (StatementRole); both are looked up when
// needed.
enum { ImageRole = Qt::UserRole + 1, StatementRole, FieldRole, KeyRole };

// An editor asked for without an output frame: the user is told, and the
// answer is Cancel.
bool NotAvailable(IPrompter& prompter, const char* what) {
  prompter.MessageDlg(std::string("The ") + what + " is not available in this version",
                      TMsgDlgType::mtInformation, mbOK);
  return false;
}

// The context the designer's dialogs open with: that of the output frame
// that asks for them; none for any other parent.
const TShellContext* FrameContext(QWidget* parent) {
  for (QWidget* widget = parent; widget; widget = widget->parentWidget())
    if (auto* frame = dynamic_cast<TOutputFrame*>(widget)) return &frame->Context();
  return nullptr;
}

// The data tree offers its items in the designer's drag format.
class TDataTree : public QTreeWidget {
public:
  using QTreeWidget::QTreeWidget;

protected:
  QStringList mimeTypes() const override { return {OutputDragFormat}; }
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
    if (items.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    // The bytes name no item: the frame's drop handler takes the tree's current item instead. They
    // are there so that the format is present in the drag.
    data->setData(OutputDragFormat, "1");
    return data;
  }
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
};

// Gives -1 for no node, a value that no node kind uses, so callers can compare without testing for
// null first.
int Image(const QTreeWidgetItem* item) {
  return item ? item->data(0, ImageRole).toInt() : -1;
}

// Gives 0 for no node and also for nodes without the role, such as the root; ObjectOf takes ids
// from 1 up as real ones.
int ObjectIdOf(const QTreeWidgetItem* item) {
  return item ? item->data(0, KeyRole).toInt() : 0;
}

// The node belongs to no tree yet, so the caller has to add it to one, which then owns it. The
// image number is kept as the node's kind and later decides what a drop or a double click does;
// the icon is only its look.
QTreeWidgetItem* MakeNode(const QString& text, int image) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  item->setData(0, ImageRole, image);
  QStyle* style = QApplication::style();
  QStyle::StandardPixmap icon = QStyle::SP_FileIcon;
  switch (image) {
  case TOutputFrame::niDataSet:
  case TOutputFrame::niDatasets:
  case TOutputFrame::niRoot:
    icon = QStyle::SP_DirIcon;
    break;
  case TOutputFrame::niField:
  case TOutputFrame::niFieldFunc:
    icon = QStyle::SP_FileDialogDetailedView;
    break;
  case TOutputFrame::niFunction:
    icon = QStyle::SP_FileDialogInfoView;
    break;
  case TOutputFrame::niChart:
    icon = QStyle::SP_FileDialogContentsView;
    break;
  case TOutputFrame::niAutoFilter:
    icon = QStyle::SP_FileDialogListView;
    break;
  default:
    break;
  }
  item->setIcon(0, style->standardIcon(icon));
  return item;
}

// A data set's field and function nodes are made here too and carry the same object id as their
// parent, so a click on any of them finds the whole object.
QTreeWidgetItem* MakeObjectNode(const QString& text, int image, const TOutputObject& object) {
  QTreeWidgetItem* item = MakeNode(text, image);
  item->setData(0, KeyRole, object.GetObjectId());
  return item;
}

QTreeWidgetItem* MakeStatementNode(const QString& text, int image, const TStatement& statement) {
  QTreeWidgetItem* item = MakeNode(text, image);
  item->setData(0, StatementRole, QStr(statement.GetGUID()));
  return item;
}

// Decides the alignment of columns made by the dataset wizard: numbers and dates go right, the
// rest left.
bool IsRightAligned(TFieldType type) {
  switch (type) {
  case ftSmallint:
  case ftInteger:
  case ftLargeint:
  case ftWord:
  case ftFloat:
  case ftCurrency:
  case ftBCD:
  case ftFMTBcd:
  case ftDate:
  case ftDateTime:
  case ftAutoInc:
  case ftTimeStamp:
    return true;
  default:
    return false;
  }
}

// The caption of a field's function node, for example "LeftStr,3 [AW]" when the object sizes its
// columns automatically.
std::string FieldFunctionText(const TOutputObject& object, const TOutputField& field) {
  return field.Func.FunctionText + (object.Autowidth ? " [AW]" : "");
}

QFont ObjectFont(const TOutputObject& object) {
  QFont font(QStr(object.Font.Name));
  // Qt refuses point sizes of 0 or less, so a missing size is raised to 1.
  font.setPointSize(std::max(1, object.Font.Size));
  font.setBold(object.Font.Bold);
  font.setItalic(object.Font.Italic);
  font.setUnderline(object.Font.Underline);
  return font;
}

} // namespace

// One table for the whole program, returned by reference so that entries can be replaced. Each
// editor returns true when its changes were accepted; the frame's callers rely on false to mean
// that nothing needs redrawing or that a new object must be removed again.
TOutputObjectEditors& OutputObjectEditors() {
  static TOutputObjectEditors editors{
      [](QWidget* parent, IPrompter& prompter, TStatement&, bool autoFilterAllowed,
         TDatasetWizardChoice& choice) {
        const TShellContext* context = FrameContext(parent);
        if (!context) return NotAvailable(prompter, "dataset wizard");
        // Offers the autofilter ticked from the start, unless the grid already has one.
        choice.ApplyAutoFilter = autoFilterAllowed;
        return ExecuteDatasetWizardDlg(parent, *context, choice);
      },
      [](QWidget* parent, IPrompter& prompter, TOutputObject& object, int fieldIndex) {
        const TShellContext* context = FrameContext(parent);
        TOutputField* field = object.FieldList.GetItem(fieldIndex);
        if (!context || !field) return NotAvailable(prompter, "field function editor");
        return ExecuteOutputFormatDlg(parent, *context, field->Func, object);
      },
      [](QWidget* parent, IPrompter& prompter, TOutputCellFunc& function, const TGridRect& grid) {
        const TShellContext* context = FrameContext(parent);
        if (!context) return NotAvailable(prompter, "cell function editor");
        return ExecuteOutputCellFuncDlg(parent, *context, function, grid);
      },
      [](QWidget* parent, IPrompter& prompter, TOutputChart& chart) {
        const TShellContext* context = FrameContext(parent);
        if (!context) return NotAvailable(prompter, "chart designer");
        // The sheet's selection (0-based) is offered as the chart's range.
        TGridRect selection;
        // Only a frame that is the direct parent has a selection to offer. A selection of {0, 0,
        // 2, 4} is passed on as {1, 1, 3, 5}; with nothing selected the range keeps its default.
        if (auto* frame = dynamic_cast<TOutputFrame*>(parent)) {
          const TGridRect shown = frame->Sheet->SelectionRect();
          if (shown.Left >= 0 && shown.Top >= 0)
            selection = {shown.Left + 1, shown.Top + 1, shown.Right + 1, shown.Bottom + 1};
        }
        return ExecuteChartDlg(parent, *context, chart, selection);
      },
      [](QWidget* parent, IPrompter& prompter, TOutputAutoFilter& filter) {
        const TShellContext* context = FrameContext(parent);
        if (!context) return NotAvailable(prompter, "autofilter editor");
        return ExecuteAutoFilterDlg(parent, *context, filter);
      },
      [](QWidget* parent, IPrompter& prompter, TOutputObject& object) {
        const TShellContext* context = FrameContext(parent);
        if (!context) return NotAvailable(prompter, "conditional format editor");
        // Edited on a copy: Cancel leaves the object's formats as they were.
        TksSSConditionalFormats working(object.GetConditionalFormats().GetQuery());
        working.Assign(object.GetConditionalFormats());
        if (!ExecuteConditionalFormatDlg(parent, *context, working)) return false;
        object.GetConditionalFormats().Assign(working);
        return true;
      }};
  return editors;
}

namespace {

// The hook is shared by the whole program, so the first frame sets it and later ones leave it
// alone. The function captures nothing from that frame and takes its context from the parent it is
// given, so it outlives the frame.
void InstallConditionFormulaEditor() {
  if (ConditionFormulaEditor()) return;
  // A condition's value is edited in the cell label dialog's formula form,
  // with the context of the conditional format dialog that opens it.
  ConditionFormulaEditor() = [](QWidget* parent, TVexaQuery* query, std::string& formula) {
    const TShellWindow* shell = TShellWindow::Of(parent);
    if (!shell || !query) return false;
    const std::string edited = ExecuteOutputCellLabelDlgFormula(shell->Context(), formula, *query, parent);
    // The dialog returns only a text, so an unchanged one is treated like Cancel and the caller is
    // told that nothing was edited.
    if (edited == formula) return false;
    formula = edited;
    return true;
  };
}

} // namespace

// Builds the two trees and the sheet, then ties them together through callbacks. No grid or query
// is set yet, which is why the callbacks and most methods test FGrid first.
TOutputFrame::TOutputFrame(TShellContext context, QWidget* parent)
    : QWidget(parent), FContext(std::move(context)) {
  setObjectName("OutputFrame1");
  InstallConditionFormulaEditor();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  auto* trees = new QSplitter(Qt::Vertical, split);
  TreeData = new TDataTree(trees);
  TreeData->setObjectName("TreeData");
  TreeData->setHeaderHidden(true);
  TreeData->setDragEnabled(true);
  TreeData->setDragDropMode(QAbstractItemView::DragOnly);
  TreeOutputs = new QTreeWidget(trees);
  TreeOutputs->setObjectName("TreeOutputs");
  TreeOutputs->setHeaderHidden(true);
  // Long texts scroll sideways rather than being cut.
  for (QTreeWidget* tree : {TreeData, TreeOutputs}) {
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree->header()->setStretchLastSection(false);
  }
  Sheet = new TOutputGridView(split);
  split->addWidget(trees);
  split->addWidget(Sheet);
  split->setStretchFactor(1, 1);
  split->setSizes({fontMetrics().averageCharWidth() * 32, fontMetrics().averageCharWidth() * 90});
  layout->addWidget(split);

  // The drop carries no item of its own; the current item of the data tree is the one being
  // dragged.
  Sheet->OnDropAt = [this](int row, int col) { DropItemAt(TreeData->currentItem(), row, col); };
  Sheet->OnDoubleClick = [this] { EditSelectedObject(); };
  Sheet->OnActiveCellChanged = [this](int row, int col) { ActiveCellChanged(row, col); };
  // Stores a width the user dragged. Sheet column 4 is grid column 5, so the list must have at
  // least six entries, counting the unused one at 0; a column beyond the list is not stored.
  Sheet->OnResizeCol = [this](int index, int size) {
    if (FSizing || !FGrid) return;
    Changed();
    if (index + 1 < static_cast<int>(FGrid->Cells.ColWidths.size())) FGrid->SetColWidth(index + 1, size);
  };
  Sheet->OnResizeRow = [this](int index, int size) {
    if (FSizing || !FGrid) return;
    // A row taller than the sheet could not be seen whole or easily dragged back, so it is cut to
    // twice the default height. FSizing is set around this because setRowHeight sends the same
    // resize signal again.
    if (size > Sheet->height()) {
      FSizing = true;
      size = Sheet->verticalHeader()->defaultSectionSize() * 2;
      Sheet->setRowHeight(index, size);
      FSizing = false;
    }
    Changed();
    if (index + 1 < static_cast<int>(FGrid->Cells.RowHeights.size()))
      FGrid->SetRowHeight(index + 1, size);
    else
      RebuildRowHeights();
  };
  // The model asks these two while the user types: the first whether a cell may be opened, the
  // second to take over the text.
  Sheet->Model()->OnCanEdit = [this](int row, int col) { return CanTypeInto(row, col); };
  Sheet->Model()->OnEndEdit = [this](int row, int col, const QString& text) {
    return EndEdit(row, col, text);
  };
  connect(TreeOutputs, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (FUpdating) return;
    TOutputObject* object = ObjectOf(item);
    // Charts and autofilters are placed at row -1 and cover no cell, so choosing them leaves the
    // sheet's selection as it is.
    if (!object || Image(item) == niRoot || object->Row <= 0) return;
    // Selecting the rectangle makes the sheet report a new active cell; the flag keeps
    // ActiveCellChanged from setting the tree's item in return. OnSelectionChanged is then called
    // once, here.
    FUpdating = true;
    const TGridRect rect = Sheet->Model()->ShownRect(*object);
    Sheet->SelectRect({rect.Left - 1, rect.Top - 1, rect.Right - 1, rect.Bottom - 1});
    FUpdating = false;
    if (OnSelectionChanged) OnSelectionChanged();
  });
  connect(TreeOutputs, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelectedObject(); });
}

// Only stores the pointer. The data tree shows the new query's statements after the next
// BuildDataTree, which LoadOutput calls.
void TOutputFrame::SetQuery(TVexaQuery* query) {
  FQuery = query;
}

void TOutputFrame::SetRecordLimit(int limit) {
  Sheet->Model()->SetRecordLimit(limit);
  // Without this the next LoadOutput of the same grid would return at once and keep showing the
  // old number of records.
  Loaded = false;
}

int TOutputFrame::RecordLimit() const {
  return Sheet->Model()->RecordLimit();
}

void TOutputFrame::Changed() {
  if (OnModified) OnModified();
}

// Data runs downwards when no FillDirection callback is set.
TOutputDirection TOutputFrame::Direction() const {
  return FillDirection ? FillDirection() : odDown;
}

// Does nothing for a grid that is already drawn. Null is allowed and empties the sheet and the
// outputs tree. Refused field questions are forgotten only when a different grid comes in.
void TOutputFrame::LoadOutput(TQueryOutputGrid* grid) {
  if (Loaded && grid == FGrid) return;
  if (grid != FGrid) FDeclined.clear();
  FGrid = grid;
  Sheet->setShowGrid(!grid || grid->ShowGrid);
  Sheet->horizontalHeader()->setVisible(!grid || grid->ShowHeaders);
  Sheet->verticalHeader()->setVisible(!grid || grid->ShowHeaders);
  Redraw();
  BuildDataTree();
  BuildObjectTree();
}

// --- Drawing

void TOutputFrame::Redraw() {
  Loaded = false;
  if (FGrid) FGrid->SizeToObjects();
  Sheet->Model()->SetGrid(FGrid);
  if (FGrid)
    for (TOutputObject& object : FGrid->OutputObjects)
      if (object.Autowidth) ApplyAutoWidth(object);
  ApplySizes();
  Sheet->setCurrentIndex(Sheet->Model()->index(0, 0));
  Loaded = true;
  if (OnRedrawn) OnRedrawn();
  // The question waits for the drawing's event to end (a page being shown,
  // a job's end being told).
  if (FGrid && !FAskPending) {
    FAskPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          FAskPending = false;
          if (TSessionWork::TellingJobEnd())
            OpenAtJobEnd(this, [this] { AskMissingFields(); });
          else
            AskMissingFields();
        },
        Qt::QueuedConnection);
  }
}

// Looks in each data set object for fields that its fetched rows no longer have and lets the user
// choose a replacement. Objects without rows are passed over, since nothing can be compared. A
// hidden frame asks nothing; the next Redraw queues the question again.
void TOutputFrame::AskMissingFields() {
  if (!FGrid || !isVisible()) return;
  bool renamed = false;
  for (TOutputObject& object : FGrid->OutputObjects) {
    if (object.DataType != odtDataSet) continue;
    const TClientDataSet* rows = object.GetRows();
    if (!rows) continue;
    // A refusal is remembered for the object together with its present rows, so the same result is
    // not asked about twice, while a different row set is.
    const std::pair<int, const void*> key{object.GetObjectId(), rows};
    if (FDeclined.count(key)) continue;
    for (int i = 0; i < object.FieldList.GetCount(); ++i) {
      TOutputField& field = *object.FieldList.GetItem(i);
      if (rows->FindField(field.FieldName) >= 0) continue;
      std::vector<std::string> names;
      for (const TFieldDef& def : rows->GetFieldDefs())
        names.push_back(def.Name);
      std::string chosen;
      ExecuteChooseFieldDlg(FContext, this, field.FieldName, names, chosen);
      // The grid may have gone while the dialog was open.
      if (!FGrid) return;
      if (chosen.empty()) {
        FDeclined.insert(key);
        // One Cancel ends the questions for this object; its further missing fields are not asked
        // about, but the next object is.
        break;
      }
      field.FieldName = chosen;
      renamed = true;
    }
  }
  // The work below is needed only after a rename. The outputs tree is rebuilt rather than
  // refreshed because RefreshObjectNode does not change the captions of field nodes.
  if (!renamed) return;
  Sheet->Model()->Reload();
  for (TOutputObject& object : FGrid->OutputObjects)
    if (object.DataType == odtDataSet && object.Autowidth) ApplyAutoWidth(object);
  ApplySizes();
  BuildObjectTree();
  Changed();
}

// Carries the grid's stored sizes to the sheet. FSizing is set throughout, otherwise each call
// would come back through the resize callbacks as a change by the user.
void TOutputFrame::ApplySizes() {
  FSizing = true;
  QHeaderView* columns = Sheet->horizontalHeader();
  QHeaderView* rows = Sheet->verticalHeader();
  columns->resetDefaultSectionSize();
  rows->setDefaultSectionSize(20);
  // Columns are first put back to the default, so that widths of a grid shown before do not remain
  // on columns the present grid does not have.
  for (int c = 0; c < Sheet->Model()->columnCount(); ++c)
    columns->resizeSection(c, columns->defaultSectionSize());
  if (FGrid) {
    // Starts at 1 because entry 0 stands for no sheet column. Sizes under 4 are raised so that a
    // column, even one stored as 0, stays visible and can be dragged.
    for (int c = 1; c < FGrid->GetColCount(); ++c)
      Sheet->setColumnWidth(c - 1, std::max(4, FGrid->GetColWidth(c)));
    for (int r = 1; r < FGrid->GetRowCount(); ++r)
      if (FGrid->GetRowHeight(r) != 20) Sheet->setRowHeight(r - 1, std::max(4, FGrid->GetRowHeight(r)));
  }
  FSizing = false;
}

// Widens the grid's columns to the longest shown text of the object plus 8 pixels. It changes the
// grid only; ApplySizes must follow for the sheet to show it. Objects that cover no cell are
// skipped.
void TOutputFrame::ApplyAutoWidth(TOutputObject& object) {
  if (!FGrid || object.Row <= 0 || object.Col <= 0) return;
  const QFontMetrics metrics(ObjectFont(object));
  TOutputGridModel& model = *Sheet->Model();
  const TGridRect rect = model.ShownRect(object);
  auto grow = [this](int col, int width) {
    if (FGrid->GetColWidth(col) < width) FGrid->SetColWidth(col, width);
  };
  if (object.DataType == odtDataSet) {
    // A data set's columns start again from 8 and can therefore become narrower. Other objects
    // only ever widen a column, since they may share it with a data set.
    for (int c = rect.Left; c <= rect.Right; ++c)
      FGrid->SetColWidth(c, 8);
  }
  for (int r = rect.Top; r <= rect.Bottom; ++r)
    for (int c = rect.Left; c <= rect.Right; ++c)
      grow(c, metrics.horizontalAdvance(model.CellText(r - 1, c - 1)) + 8);
  // A data set's column going down fits its heading too (the label in the
  // cell just above it, in its own font): a heading cut short would hide
  // what the column holds.
  if (object.DataType != odtDataSet || object.Direction == odRight || rect.Top < 2) return;
  for (int c = rect.Left; c <= rect.Right; ++c) {
    // With data starting at grid row 3 the heading is in grid row 2, which is sheet row 1, hence
    // Top - 2. Data starting in row 1 has no row above it and has already returned.
    const TOutputObject* heading = model.ObjectAtCell(rect.Top - 2, c - 1);
    if (heading && heading->DataType == odtText)
      grow(c, QFontMetrics(ObjectFont(*heading)).horizontalAdvance(model.CellText(rect.Top - 2, c - 1)) + 8);
  }
}

// Draws one object after it was made or edited. SizeToObjects comes first so that the grid has
// room for its cells; the auto width is applied only when FormatObjectCells reports success.
void TOutputFrame::Render(TOutputObject& object) {
  if (!FGrid) return;
  FGrid->SizeToObjects();
  if (FGrid->FormatObjectCells(object) && object.Autowidth) ApplyAutoWidth(object);
  Sheet->Model()->Reload();
  ApplySizes();
}

// --- Trees

void TOutputFrame::BuildDataTree() {
  TreeData->clear();
  TreeData->addTopLevelItem(MakeNode("Label", niLabel));
  TreeData->addTopLevelItem(MakeNode("Function", niFunction));
  TreeData->addTopLevelItem(MakeNode("Chart", niChart));
  TreeData->addTopLevelItem(MakeNode("AutoFilter", niAutoFilter));
  QTreeWidgetItem* datasets = MakeNode("Datasets", niDatasets);
  TreeData->addTopLevelItem(datasets);
  if (!FQuery) return;
  TStatementList& statements = FQuery->GetStatements();
  for (int i = 0; i < statements.GetCount(); ++i) {
    TStatement* statement = statements.GetItem(i);
    if (statement->StatementType != stDataSet) continue;
    QTreeWidgetItem* node = MakeStatementNode(QStr(statement->StatementName), niDataSet, *statement);
    datasets->addChild(node);
    // The rows the statement fetched in the last run name its fields.
    if (const TClientDataSet* rows = FetchedRows(statement))
      for (const TFieldDef& field : rows->GetFieldDefs()) {
        QTreeWidgetItem* child = MakeStatementNode(QStr(field.Name), niField, *statement);
        child->setData(0, FieldRole, QStr(field.Name));
        node->addChild(child);
      }
  }
  datasets->setExpanded(true);
}

// Finds a node at any depth by its exact caption. Captions need not be unique, for instance the
// same field name in two statements; the first match is returned then.
QTreeWidgetItem* TOutputFrame::DataNode(const std::string& caption) const {
  const QList<QTreeWidgetItem*> found =
      TreeData->findItems(QStr(caption), Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

// Appends the node for one object and makes the root first if it is missing. The casts below rely
// on DataType telling the object's real class.
QTreeWidgetItem* TOutputFrame::AddObjectNode(TOutputObject& object) {
  QTreeWidgetItem* root = TreeOutputs->topLevelItem(0);
  if (!root) {
    root = MakeNode("Output data", niRoot);
    TreeOutputs->addTopLevelItem(root);
  }
  QTreeWidgetItem* node = nullptr;
  switch (object.DataType) {
  case odtDataSet: {
    node = MakeObjectNode(QStr(object.Statement ? object.Statement->StatementName : object.ObjectName),
                          niDataSet, object);
    for (int i = 0; i < object.FieldList.GetCount(); ++i) {
      const TOutputField& field = *object.FieldList.GetItem(i);
      QTreeWidgetItem* fieldNode = MakeObjectNode(QStr(field.FieldName), niField, object);
      // Here FieldRole holds the field's index in FieldList, whereas in the data tree it holds the
      // field's name. EditSelectedObject passes this index on to the field function editor.
      fieldNode->setData(0, FieldRole, i);
      QTreeWidgetItem* function = MakeObjectNode(QStr(FieldFunctionText(object, field)), niFieldFunc, object);
      function->setData(0, FieldRole, i);
      fieldNode->addChild(function);
      node->addChild(fieldNode);
    }
    break;
  }
  case odtText:
    node = MakeObjectNode(QStr(object.GetText()), niLabel, object);
    break;
  case odtFunction:
    node = MakeObjectNode(QStr(static_cast<TOutputCellFunc&>(object).GetFormulaText()), niFunction, object);
    break;
  case odtChart:
    node = MakeObjectNode(QStr(static_cast<TOutputChart&>(object).Chart.GetChartName()), niChart, object);
    break;
  case odtAutoFilter:
    node = MakeObjectNode(QStr(static_cast<TOutputAutoFilter&>(object).GetRangeText()), niAutoFilter, object);
    break;
  default:
    node = MakeObjectNode(QString(), niDataSet, object);
    break;
  }
  root->addChild(node);
  root->setExpanded(true);
  return node;
}

void TOutputFrame::BuildObjectTree() {
  // Clearing the tree changes its current item; without the flag that would move the sheet's
  // selection.
  FUpdating = true;
  TreeOutputs->clear();
  TreeOutputs->addTopLevelItem(MakeNode("Output data", niRoot));
  if (FGrid)
    for (TOutputObject& object : FGrid->OutputObjects)
      AddObjectNode(object);
  TreeOutputs->topLevelItem(0)->setExpanded(true);
  FUpdating = false;
}

// Looks the object up by id on each call, so a node whose object has been removed gives null
// rather than a stale pointer. The root and nodes of the data tree have no id and give null too.
TOutputObject* TOutputFrame::ObjectOf(const QTreeWidgetItem* node) const {
  const int id = ObjectIdOf(node);
  return FGrid && id > 0 ? FGrid->OutputObjects.FindById(id) : nullptr;
}

QTreeWidgetItem* TOutputFrame::ObjectNode(const TOutputObject* object) const {
  QTreeWidgetItem* root = TreeOutputs->topLevelItem(0);
  if (!root || !object) return nullptr;
  // Only direct children of the root are compared, because the field nodes below carry the same id
  // as their data set.
  for (int i = 0; i < root->childCount(); ++i)
    if (ObjectIdOf(root->child(i)) == object->GetObjectId()) return root->child(i);
  return nullptr;
}

// Updates captions in place, which keeps the current item and the expanded nodes. For a data set
// only the function captions change; the loop stops at the shorter of nodes and fields, so a field
// added later gets no node here.
void TOutputFrame::RefreshObjectNode(TOutputObject& object) {
  QTreeWidgetItem* node = ObjectNode(&object);
  if (!node) return;
  switch (object.DataType) {
  case odtText:
    node->setText(0, QStr(object.GetText()));
    break;
  case odtFunction:
    node->setText(0, QStr(static_cast<TOutputCellFunc&>(object).GetFormulaText()));
    break;
  case odtAutoFilter:
    node->setText(0, QStr(static_cast<TOutputAutoFilter&>(object).GetRangeText()));
    break;
  case odtChart:
    node->setText(0, QStr(static_cast<TOutputChart&>(object).Chart.GetChartName()));
    break;
  case odtDataSet:
    for (int i = 0; i < node->childCount() && i < object.FieldList.GetCount(); ++i)
      if (QTreeWidgetItem* function = node->child(i)->child(0))
        function->setText(0, QStr(FieldFunctionText(object, *object.FieldList.GetItem(i))));
    break;
  default:
    break;
  }
}

// --- Placing

void TOutputFrame::DropItemAt(QTreeWidgetItem* item, int sheetRow, int sheetCol) {
  if (!FGrid || !item) return;
  IPrompter& prompter = FContext.Prompter;
  TOutputObjectList& objects = FGrid->OutputObjects;
  const int image = Image(item);
  if (image == niChart) {
    // The chart is added before its editor opens, so that the editor works on an object of the
    // grid; Cancel takes it out again. Row and column -1 mean that it covers no cell. The
    // autofilter below is handled in the same way.
    auto& chart = static_cast<TOutputChart&>(objects.AddObject(odtChart, -1, -1, nullptr));
    if (!OutputObjectEditors().Chart(this, prompter, chart)) {
      objects.RemoveObject(&chart);
    } else {
      AddObjectNode(chart);
      Changed();
    }
    window()->activateWindow();
    return;
  }
  if (image == niAutoFilter) {
    if (objects.HasAutoFilter()) {
      prompter.MessageDlg("You can only add one autofilter to a grid", TMsgDlgType::mtWarning, mbOK);
      return;
    }
    auto& filter = static_cast<TOutputAutoFilter&>(objects.AddObject(odtAutoFilter, -1, -1, nullptr));
    if (!OutputObjectEditors().AutoFilter(this, prompter, filter)) {
      objects.RemoveObject(&filter);
    } else {
      AddObjectNode(filter);
      Changed();
    }
    return;
  }
  // The Datasets heading can be dragged like any item but stands for nothing that could be placed.
  if (image != niDataSet && image != niField && image != niLabel && image != niFunction) return;
  const int row = sheetRow + 1, col = sheetCol + 1;
  const bool right = Direction() == odRight;
  // Labels and functions carry no GUID, so no statement is expected for them and they count as one
  // record and one field.
  TStatement* statement =
      FQuery && item ? FQuery->GetStatements().FindByGUID(StdStr(item->data(0, StatementRole).toString()))
                     : nullptr;
  const TClientDataSet* rows = statement ? FetchedRows(statement) : nullptr;
  // An empty or missing result still takes one cell, otherwise the rectangle would end before it
  // starts.
  const int records = std::max(1, rows ? rows->RecordCount() : 1);
  const int fields = std::max(1, rows ? static_cast<int>(rows->GetFieldDefs().size()) : 1);
  // The cells to test, in the object's own direction. A field with 10 records dropped on sheet row
  // 1, column 2 gives {3, 2, 3, 11} going down and {3, 2, 12, 2} going right.
  TGridRect rect{col, row, col, row};
  if (image == niDataSet)
    rect = right ? TGridRect{col, row, col + records - 1, row + fields - 1}
                 : TGridRect{col, row, col + fields - 1, row + records - 1};
  else if (image == niField)
    rect = right ? TGridRect{col, row, col + records - 1, row} : TGridRect{col, row, col, row + records - 1};
  if (objects.IntersectsRect(rect)) {
    prompter.MessageDlg("There is already an output object at this location", TMsgDlgType::mtWarning, mbOK);
    return;
  }
  // Whole data sets may become many objects and go through the wizard; the method does its own
  // drawing and calls Changed itself.
  if (image == niDataSet) return DropStatement(statement, row, col);
  TOutputObject* made = nullptr;
  if (image == niField) {
    made = &objects.AddObject(odtDataSet, row, col, statement);
    made->FieldList.AddFieldNames({StdStr(item->data(0, FieldRole).toString())});
    made->Colour = FGrid->DefaultColour;
    made->Autowidth = true;
    made->SetBorderType(0);
    made->Direction = right ? odRight : odDown;
  } else if (image == niLabel) {
    made = &objects.AddObject(odtText, row, col, nullptr);
    made->Text.clear();
    made->Colour = FGrid->DefaultColour;
    made->Font.Bold = FGrid->DefaultFont.Bold;
  } else {
    auto& function = static_cast<TOutputCellFunc&>(objects.AddObject(odtFunction, row, col, nullptr));
    // The range of a new function starts out as the cells selected on the sheet, moved from
    // counting by 0 to counting by 1.
    const TGridRect selection = Sheet->SelectionRect();
    function.RangeLeft = selection.Left + 1;
    function.RangeTop = selection.Top + 1;
    function.RangeRight = selection.Right + 1;
    function.RangeBottom = selection.Bottom + 1;
    made = &function;
  }
  AddObjectNode(*made);
  Render(*made);
  Changed();
}

// Places a whole statement. If the wizard is accepted, each field gets its own data object and a
// bold label; if it is cancelled, or not available, one plain object with all the fields is made.
// A cancelled wizard therefore does not cancel the drop.
void TOutputFrame::DropStatement(TStatement* statement, int row, int col) {
  if (!FGrid || !statement) return;
  TOutputObjectList& objects = FGrid->OutputObjects;
  const TOutputDirection direction = Direction() == odRight ? odRight : odDown;
  TDatasetWizardChoice choice;
  const bool ok = OutputObjectEditors().DatasetWizard(this, FContext.Prompter, *statement,
                                                      !objects.HasAutoFilter(), choice);
  const TClientDataSet* rows = FetchedRows(statement);
  std::vector<std::string> names;
  std::vector<TFieldType> types;
  if (rows)
    for (const TFieldDef& field : rows->GetFieldDefs()) {
      names.push_back(field.Name);
      types.push_back(field.DataType);
    }
  std::vector<TOutputObject*> made;
  if (ok) {
    TOutputObject* firstLabel = nullptr;
    TOutputObject* lastData = nullptr;
    // Fields A and B dropped at row 2, column 3 give labels at (2, 3) and (2, 4) and data at (3,
    // 3) and (3, 4).
    for (std::size_t k = 0; k < names.size(); ++k) {
      const int at = col + static_cast<int>(k);
      TOutputObject& data = objects.AddObject(odtDataSet, row + 1, at, statement);
      data.FieldList.AddFieldNames({names[k]});
      data.Colour = choice.DataColour;
      data.Autowidth = true;
      data.SetBorderType(choice.DataBorder);
      data.Direction = direction;
      data.Alignment = IsRightAligned(types[k]) ? 1 : 0;
      TOutputObject& label = objects.AddObject(odtText, row, at, nullptr);
      label.Text = names[k];
      label.Font.Bold = true;
      label.Colour = choice.HeaderColour;
      label.Autowidth = true;
      label.SetBorderType(choice.HeaderBorder);
      if (!firstLabel) firstLabel = &label;
      lastData = &data;
      made.push_back(&data);
      made.push_back(&label);
    }
    if (choice.ApplyAutoFilter && firstLabel && lastData && !objects.HasAutoFilter()) {
      auto& filter = static_cast<TOutputAutoFilter&>(objects.AddObject(odtAutoFilter, -1, -1, nullptr));
      // The filter refers to objects instead of cells: from the first heading to the last data
      // column. DeleteObject may later refuse to remove objects that a filter refers to.
      filter.SetLeftObject(firstLabel);
      filter.SetRightObject(lastData);
      made.push_back(&filter);
    }
  } else {
    TOutputObject& data = objects.AddObject(odtDataSet, row, col, statement);
    data.FieldList.AddFieldNames(names);
    data.Direction = direction;
    made.push_back(&data);
  }
  for (TOutputObject* object : made)
    AddObjectNode(*object);
  // The steps of Render, done for the whole batch, so that the model is reloaded and the sizes are
  // applied once and not for each object.
  FGrid->SizeToObjects();
  for (TOutputObject* object : made)
    if (FGrid->FormatObjectCells(*object) && object->Autowidth) ApplyAutoWidth(*object);
  Sheet->Model()->Reload();
  ApplySizes();
  Changed();
}

// --- Selection and editing

TOutputObject* TOutputFrame::SelectedObject() const {
  if (!FGrid) return nullptr;
  const TGridRect selection = Sheet->SelectionRect();
  if (TOutputObject* object = Sheet->Model()->ObjectAtCell(selection.Top, selection.Left)) return object;
  QTreeWidgetItem* node = TreeOutputs->currentItem();
  if (Image(node) == niChart || Image(node) == niAutoFilter) return ObjectOf(node);
  return nullptr;
}

// Does nothing for null or for an object without a node. Outside FUpdating the change of the
// tree's item also selects the object's cells on the sheet.
void TOutputFrame::SelectObject(TOutputObject* object) {
  if (QTreeWidgetItem* node = ObjectNode(object)) TreeOutputs->setCurrentItem(node);
}

// Returns the objects that share at least one cell with the selection, in the grid's order. The
// pointers are only good until an object is removed.
std::vector<TOutputObject*> TOutputFrame::SelectionObjects() const {
  std::vector<TOutputObject*> found;
  if (!FGrid) return found;
  const TGridRect s = Sheet->SelectionRect();
  const TGridRect rect{s.Left + 1, s.Top + 1, s.Right + 1, s.Bottom + 1};
  for (TOutputObject& object : FGrid->OutputObjects) {
    if (object.Row <= 0 || object.Col <= 0) continue;
    const TGridRect shown = Sheet->Model()->ShownRect(object);
    // Two ranges meet when the later start is not after the earlier end. Selected rows 2 to 4 and
    // an object in rows 4 to 9 give 4 <= 4, so they meet; rows 5 to 9 give 5 <= 4 and do not.
    if (std::max(rect.Top, shown.Top) <= std::min(rect.Bottom, shown.Bottom) &&
        std::max(rect.Left, shown.Left) <= std::min(rect.Right, shown.Right))
      found.push_back(&object);
  }
  return found;
}

// Follows the sheet's active cell in the outputs tree; an empty cell clears the tree's current
// item. Without FUpdating the tree would answer by selecting the object's whole rectangle, and a
// single cell of a data set could not stay selected.
void TOutputFrame::ActiveCellChanged(int sheetRow, int sheetCol) {
  if (FUpdating) return;
  FUpdating = true;
  if (TOutputObject* object = Sheet->Model()->ObjectAtCell(sheetRow, sheetCol))
    SelectObject(object);
  else
    TreeOutputs->setCurrentItem(nullptr);
  FUpdating = false;
  if (OnSelectionChanged) OnSelectionChanged();
}

// Typing is open to empty cells, where it makes a new label, and to existing labels. Data,
// functions and other objects are changed through their editors.
bool TOutputFrame::CanTypeInto(int sheetRow, int sheetCol) const {
  if (!FGrid) return false;
  TOutputObject* object = Sheet->Model()->ObjectAtCell(sheetRow, sheetCol);
  return !object || object->DataType == odtText;
}

// Takes over a typed text and returns whether it was accepted. Text typed into an empty cell
// creates a label there; leaving an empty cell empty creates nothing.
bool TOutputFrame::EndEdit(int sheetRow, int sheetCol, const QString& typed) {
  if (!FGrid) return false;
  TOutputObject* label = Sheet->Model()->ObjectAtCell(sheetRow, sheetCol);
  if (label && label->DataType != odtText) return false;
  // Drops a midnight time, so "Due 00:00" is stored as "Due".
  std::string text = StringReplace(StdStr(typed), " 00:00", "", rfReplaceAll);
  if (!label) {
    if (text.empty()) return false;
    label = &FGrid->OutputObjects.AddObject(odtText, sheetRow + 1, sheetCol + 1, nullptr);
    label->Text = text;
    AddObjectNode(*label);
  } else if (text.empty()) {
    // A label that is cleared stays an object of the grid and gets this marker as its text.
    label->Text = "#EMPTY";
  } else if (!SameText(text, label->GetDisplayText())) {
    label->Text = text;
  }
  RefreshObjectNode(*label);
  Changed();
  // Drawn once the view has closed its cell editor.
  const int id = label->GetObjectId();
  QMetaObject::invokeMethod(
      this,
      [this, id] {
        if (!FGrid) return;
        if (TOutputObject* object = FGrid->OutputObjects.FindById(id)) Render(*object);
      },
      Qt::QueuedConnection);
  return true;
}

// True for any node of the outputs tree except the root; with no current node there is nothing to
// edit.
bool TOutputFrame::CanEditSelected() const {
  QTreeWidgetItem* node = TreeOutputs->currentItem();
  const int image = Image(node);
  return node && image != niRoot && image >= 0;
}

// Opens the editor that fits the kind of the current node. A found object means that FGrid is set,
// as ObjectOf gives null without it. After a refused data or function editor nothing is redrawn.
void TOutputFrame::EditSelectedObject() {
  QTreeWidgetItem* node = TreeOutputs->currentItem();
  auto* object = ObjectOf(node);
  if (!object || !FQuery) return;
  IPrompter& prompter = FContext.Prompter;
  switch (Image(node)) {
  case niDataSet:
  case niField:
  case niFieldFunc: {
    // A data set's own node has no field index, so its first field is edited; that is why an empty
    // field list has to be ruled out before the call.
    const int field = Image(node) == niDataSet ? 0 : node->data(0, FieldRole).toInt();
    if (object->FieldList.GetCount() == 0) return;
    if (!OutputObjectEditors().FieldFunction(this, prompter, *object, field)) return;
    RefreshObjectNode(*object);
    Render(*object);
    Changed();
    return;
  }
  case niLabel: {
    // This dialog returns the text and not whether it was accepted, so a change is recognised by
    // comparing with the old text.
    const std::string text = ExecuteOutputCellLabelDlg(FContext, *object, *FQuery, this);
    if (text != object->GetText()) Changed();
    object->SetText(text);
    RefreshObjectNode(*object);
    Render(*object);
    return;
  }
  case niFunction: {
    auto& function = static_cast<TOutputCellFunc&>(*object);
    if (!OutputObjectEditors().CellFunction(this, prompter, function, FGrid->GetGridRect())) return;
    RefreshObjectNode(function);
    Render(function);
    Changed();
    return;
  }
  case niChart:
    if (OutputObjectEditors().Chart(this, prompter, static_cast<TOutputChart&>(*object))) Changed();
    window()->activateWindow();
    return;
  case niAutoFilter:
    if (OutputObjectEditors().AutoFilter(this, prompter, static_cast<TOutputAutoFilter&>(*object))) Changed();
    // Refreshed after Cancel as well; the caption is simply read again from the filter.
    RefreshObjectNode(*object);
    return;
  default:
    return;
  }
}

// --- Formatting

void TOutputFrame::FormatSelection(const std::function<void(TOutputObject&)>& change,
                                   const std::function<void(TQueryOutputGrid&)>& changeDefault) {
  if (!FGrid || FUpdating) return;
  const std::vector<TOutputObject*> objects = SelectionObjects();
  if (objects.empty()) {
    if (changeDefault) changeDefault(*FGrid);
  } else {
    for (TOutputObject* object : objects) {
      change(*object);
      FGrid->FormatObjectCells(*object);
    }
    Sheet->Model()->Reload();
    for (TOutputObject* object : objects)
      if (object->Autowidth) ApplyAutoWidth(*object);
    ApplySizes();
    Sheet->viewport()->update();
  }
  Changed();
}

void TOutputFrame::SetAlignment(int alignment) {
  FormatSelection([alignment](TOutputObject& o) { o.Alignment = alignment; },
                  [alignment](TQueryOutputGrid& g) { g.DefaultAlignment = alignment; });
}

// Each object flips its own setting, so a selection of one bold and one plain object ends up as
// one plain and one bold.
void TOutputFrame::ToggleFontStyle(int style) {
  auto toggle = [style](TOutputFont& font) {
    if (style == FontStyleBold) font.Bold = !font.Bold;
    if (style == FontStyleItalic) font.Italic = !font.Italic;
    if (style == FontStyleUnderline) font.Underline = !font.Underline;
    if (style == FontStyleStrikeOut) font.StrikeOut = !font.StrikeOut;
  };
  FormatSelection([toggle](TOutputObject& o) { toggle(o.Font); },
                  [toggle](TQueryOutputGrid& g) { toggle(g.DefaultFont); });
}

void TOutputFrame::SetFontName(const std::string& name) {
  FormatSelection([name](TOutputObject& o) { o.Font.Name = name; },
                  [name](TQueryOutputGrid& g) { g.DefaultFont.Name = name; });
}

void TOutputFrame::SetFontSize(int size) {
  FormatSelection([size](TOutputObject& o) { o.Font.Size = size; },
                  [size](TQueryOutputGrid& g) { g.DefaultFont.Size = size; });
}

void TOutputFrame::SetFontColour(int colour) {
  FormatSelection([colour](TOutputObject& o) { o.Font.Colour = colour; },
                  [colour](TQueryOutputGrid& g) { g.DefaultFont.Colour = colour; });
}

void TOutputFrame::SetColour(int colour) {
  FormatSelection([colour](TOutputObject& o) { o.Colour = colour; },
                  [colour](TQueryOutputGrid& g) { g.DefaultColour = colour; });
}

void TOutputFrame::SetWordWrap(bool wrap) {
  FormatSelection([wrap](TOutputObject& o) { o.WordWrap = wrap; },
                  [wrap](TQueryOutputGrid& g) { g.DefaultWordWrap = wrap; });
}

void TOutputFrame::SetBorderType(int borderType) {
  // There is no default border to change, so with no object selected the grid's defaults stay as
  // they are.
  FormatSelection([borderType](TOutputObject& o) { o.SetBorderType(borderType); }, nullptr);
}

// --- Rows and columns

void TOutputFrame::AfterGridEdit() {
  for (TOutputObject& object : FGrid->OutputObjects)
    RefreshObjectNode(object);
  RebuildRowHeights();
  Redraw();
  Changed();
}

void TOutputFrame::RebuildRowHeights() {
  if (!FGrid) return;
  std::vector<std::string>& heights = FGrid->Cells.RowHeights;
  heights.clear();
  // Entry 0 belongs to no sheet row and is filled in to keep the numbering from 1. A grid row
  // count of 4 gives four entries: this one and the heights of sheet rows 0 to 2.
  heights.push_back("20");
  for (int r = 1; r < FGrid->GetRowCount(); ++r)
    heights.push_back(IntToStr(Sheet->rowHeight(r - 1)));
}

void TOutputFrame::InsertRow() {
  if (!FGrid) return;
  // The new row is asked for at the top row of the selection, converted to the grid's numbering;
  // InsertCol does the same with the left column.
  FGrid->InsertRow(Sheet->SelectionRect().Top + 1);
  AfterGridEdit();
}

void TOutputFrame::InsertCol() {
  if (!FGrid) return;
  FGrid->InsertCol(Sheet->SelectionRect().Left + 1);
  AfterGridEdit();
}

// The grid refuses a deletion by throwing; its message is shown to the user and the refresh is
// skipped.
void TOutputFrame::DeleteRow() {
  if (!FGrid) return;
  try {
    FGrid->DeleteRow(Sheet->SelectionRect().Top + 1);
  } catch (const std::exception& e) {
    FContext.Prompter.MessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
    return;
  }
  AfterGridEdit();
}

void TOutputFrame::DeleteCol() {
  if (!FGrid) return;
  try {
    FGrid->DeleteCol(Sheet->SelectionRect().Left + 1);
  } catch (const std::exception& e) {
    FContext.Prompter.MessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
    return;
  }
  AfterGridEdit();
}

// --- Fill

bool TOutputFrame::CanFill(TFillDirection direction) const {
  if (!FGrid) return false;
  const TGridRect s = Sheet->SelectionRect();
  TOutputObject* object = Sheet->Model()->ObjectAtCell(s.Top, s.Left);
  if (!object || (object->DataType != odtText && object->DataType != odtFunction)) return false;
  if (object->Row != s.Top + 1 || object->Col != s.Left + 1) return false;
  return direction == fdDown ? s.Bottom > s.Top : s.Right > s.Left;
}

// Copies the first object over the rest of the selection's first column or row. With sheet rows 1
// to 4 selected the source is in grid row 2, last is 5, and copies are made for rows 3, 4 and 5.
void TOutputFrame::Fill(TFillDirection direction) {
  if (!CanFill(direction)) return;
  const TGridRect s = Sheet->SelectionRect();
  TOutputObject& source = *Sheet->Model()->ObjectAtCell(s.Top, s.Left);
  const bool down = direction == fdDown;
  const int last = down ? s.Bottom + 1 : s.Right + 1;
  const int from = down ? source.Row : source.Col;
  std::vector<TOutputObject*> made;
  for (int at = from + 1; at <= last; ++at) {
    const int row = down ? at : source.Row, col = down ? source.Col : at;
    // Cells that already hold an object are passed over and keep it; the copies after them still
    // get their full distance.
    if (FGrid->OutputObjects.ObjectAt(row, col)) continue;
    TOutputObject& copy = FGrid->OutputObjects.AddObject(source.DataType, row, col, source.Statement);
    copy.Assign(source);
    if (auto* function = dynamic_cast<TOutputCellFunc*>(&copy)) {
      // Ranges move along with the copy: a function filled right from column 2 with the range in
      // column 2 reads column 4 in the copy at column 4. The input cell moves as well, except for
      // cfSum.
      const int distance = at - from;
      if (down) {
        function->RangeTop += distance;
        function->RangeBottom += distance;
        if (function->FuncType != cfSum) function->InputCellY += distance;
      } else {
        function->RangeLeft += distance;
        function->RangeRight += distance;
        if (function->FuncType != cfSum) function->InputCellX += distance;
      }
    }
    made.push_back(&copy);
  }
  FGrid->SizeToObjects();
  for (TOutputObject* object : made) {
    FGrid->FormatObjectCells(*object);
    AddObjectNode(*object);
  }
  Sheet->Model()->Reload();
  ApplySizes();
  Changed();
}

// --- Objects

bool TOutputFrame::CanMove(int delta) const {
  const TOutputObject* object = ObjectOf(TreeOutputs->currentItem());
  if (!FGrid || !object || Image(TreeOutputs->currentItem()) == niRoot) return false;
  const int index = FGrid->OutputObjects.IndexOf(object) + delta;
  return index >= 0 && index < FGrid->OutputObjects.GetCount();
}

void TOutputFrame::MoveObject(int delta) {
  if (!CanMove(delta)) return;
  TOutputObject* object = ObjectOf(TreeOutputs->currentItem());
  const int index = FGrid->OutputObjects.IndexOf(object);
  FGrid->OutputObjects.Move(index, index + delta);
  // The tree lists objects in the grid's order and is rebuilt for the new one. That loses the
  // current item, so the moved object is selected again and can be moved further with the next
  // call.
  BuildObjectTree();
  SelectObject(object);
  Sheet->Model()->Reload();
  Changed();
}

// Returns false, with a message, when a filter still refers to the object. On success the object
// is gone, and callers must not use their pointer again.
bool TOutputFrame::DeleteObject(TOutputObject* object) {
  if (!FGrid || !object) return false;
  if (!FGrid->OutputObjects.CanDeleteObject(object)) {
    FContext.Prompter.MessageDlg("This object is referenced by a filter and cannot be deleted.",
                                 TMsgDlgType::mtWarning, mbOK);
    return false;
  }
  // Deleting the current node makes the tree choose another, which would move the sheet's
  // selection. The node goes before the object because it is found by the object's id.
  FUpdating = true;
  delete ObjectNode(object);
  FUpdating = false;
  FGrid->OutputObjects.RemoveObject(object);
  FGrid->SizeToObjects();
  Sheet->Model()->Reload();
  ApplySizes();
  Changed();
  return true;
}

// The setting is saved with the grid if there is one; without a grid only the sheet changes.
// SetShowHeaders works likewise, and LoadOutput reads both back.
void TOutputFrame::SetShowGrid(bool show) {
  if (FGrid) FGrid->ShowGrid = show;
  Sheet->setShowGrid(show);
  Changed();
}

void TOutputFrame::SetShowHeaders(bool show) {
  if (FGrid) FGrid->ShowHeaders = show;
  Sheet->horizontalHeader()->setVisible(show);
  Sheet->verticalHeader()->setVisible(show);
  Changed();
}

void TOutputFrame::ClearGrid() {
  if (!FGrid) return;
  FGrid->OutputObjects.Clear();
  // The cells are emptied too, as removing the objects alone would leave the list of stored sizes
  // and cells behind; Redraw then sizes the grid again.
  FGrid->Cells.SetSize(0, 0);
  Redraw();
  BuildObjectTree();
  Changed();
}

void TOutputFrame::ResetRowHeights() {
  if (!FGrid) return;
  for (int r = 1; r < FGrid->GetRowCount(); ++r)
    FGrid->SetRowHeight(r, Sheet->verticalHeader()->defaultSectionSize());
  ApplySizes();
  FSizing = true;
  // ApplySizes covers only rows the grid knows. The sheet can show more, so these are set here,
  // again under FSizing so that they are not stored as the user's changes.
  for (int r = 0; r < Sheet->Model()->rowCount(); ++r)
    Sheet->setRowHeight(r, Sheet->verticalHeader()->defaultSectionSize());
  FSizing = false;
  Changed();
}

// Also overrides widths found by auto width; they return when an object is next drawn with it.
void TOutputFrame::ResetColWidths() {
  if (!FGrid) return;
  const int width = Sheet->horizontalHeader()->defaultSectionSize();
  for (int c = 1; c < FGrid->GetColCount(); ++c)
    FGrid->SetColWidth(c, width);
  ApplySizes();
  Changed();
}

// --- Printing

void TOutputFrame::Print(QPrinter& printer) {
  if (!FGrid) return;
  TOutputGridModel& model = *Sheet->Model();
  int cols = 0, rows = 0;
  FGrid->GetExtent(cols, rows);
  // The extent counts the unused entry 0, so an extent of 4 rows prints 3. The model's count gets
  // the same +1 before the two are compared.
  rows = std::min(rows, model.rowCount() + 1);
  cols = std::min(cols, model.columnCount() + 1);
  // The used cells as a table with each cell's look.
  QString html = "<table cellspacing=0 cellpadding=2 style='border-collapse:collapse'>";
  for (int r = 0; r < rows - 1; ++r) {
    html += "<tr>";
    for (int c = 0; c < cols - 1; ++c) {
      // Colours, font and alignment are asked for through the model's roles; a role without a
      // value adds no style and leaves the table's default.
      const QModelIndex index = model.index(r, c);
      QString style = QString("width:%1px;").arg(Sheet->columnWidth(c));
      const QVariant background = index.data(Qt::BackgroundRole);
      if (background.isValid()) style += "background-color:" + background.value<QColor>().name() + ";";
      const QVariant font = index.data(Qt::FontRole);
      if (font.isValid()) {
        const QFont f = font.value<QFont>();
        style += QString("font-family:'%1';font-size:%2pt;").arg(f.family()).arg(f.pointSize());
        if (f.bold()) style += "font-weight:bold;";
        if (f.italic()) style += "font-style:italic;";
        if (f.underline()) style += "text-decoration:underline;";
      }
      const QVariant colour = index.data(Qt::ForegroundRole);
      if (colour.isValid()) style += "color:" + colour.value<QColor>().name() + ";";
      const int alignment = index.data(Qt::TextAlignmentRole).toInt();
      const char* align = alignment & Qt::AlignRight     ? "right"
                          : alignment & Qt::AlignHCenter ? "center"
                                                         : "left";
      // The three values go in with one arg call, so a "%1" inside a cell's text is not taken for
      // a place to fill. Escaping keeps "<" and "&" in the text from being read as HTML.
      html += QString("<td align=%1 style=\"%2\">%3</td>")
                  .arg(align, style, model.CellText(r, c).toHtmlEscaped());
    }
    html += "</tr>";
  }
  html += "</table>";
  QTextDocument document;
  document.setHtml(html);
  const std::string header = FQuery ? FQuery->GetPrintHeaderText() : std::string();
  const std::string footer = FQuery ? FQuery->GetPrintFooterText() : std::string();
  QPainter painter;
  // Fails when the printer cannot be opened; nothing is printed then.
  if (!painter.begin(&printer)) return;
  const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
  const QRectF area(0, 0, page.width(), page.height());
  // One strip of two text lines' height is kept at the top for the header and one at the bottom
  // for the footer. The body gets the rest, but never less than one strip.
  const qreal line = painter.fontMetrics().height() * 2;
  const QRectF body(0, line, area.width(), std::max<qreal>(line, area.height() - 2 * line));
  // Must be set before pageCount, which depends on the page size.
  document.setPageSize(body.size());
  const int pages = std::max(1, document.pageCount());
  for (int p = 0; p < pages; ++p) {
    if (p > 0) printer.newPage();
    painter.drawText(QRectF(0, 0, area.width(), line), Qt::AlignHCenter | Qt::AlignTop, QStr(header));
    painter.drawText(QRectF(0, area.height() - line, area.width(), line), Qt::AlignHCenter | Qt::AlignBottom,
                     QStr(footer));
    painter.save();
    // Shifts page p of the long document into the body. With a body 1000 high starting at 40, page
    // 1 is moved by -960, so its part from 1000 to 2000 lands at 40 to 1040. Save and restore keep
    // the shift from the next page's header and footer.
    painter.translate(body.left(), body.top() - p * body.height());
    document.drawContents(&painter, QRectF(0, p * body.height(), body.width(), body.height()));
    painter.restore();
  }
  painter.end();
}
