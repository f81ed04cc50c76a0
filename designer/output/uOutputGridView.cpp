/*
 * Turns a grid output into an editable spreadsheet: a table model works out which placed object
 * covers a cell and how that cell looks, a delegate paints it, and the view handles drops,
 * double-clicks and selections. Reload lays the objects out as rectangles, Look finds the
 * rectangle under a cell, MakeCell builds text and format from it, Cell stores the result and data
 * hands it out role by role. Objects count rows and columns from 1, the sheet from 0, so the model
 * shifts by one between them. The model keeps bare pointers to the grid's objects and needs a
 * Reload whenever objects are added, removed or moved. Edits, drops, resizes and double-clicks
 * leave through callbacks, which may be unset.
 */
#include "designer/output/uOutputGridView.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <algorithm>

#include "engine/outputs/uSSConditionalFormats.h"
#include "engine/outputs/uSSStyles.h"
#include "platform/db/ksClientDataSet.h"
#include "ui/uQtAdapt.h"

namespace {

// The sheet shows at least this much beyond the objects.
constexpr int SpareRows = 20;
constexpr int SpareCols = 8;
// The smallest sheet shown, however little is placed on it; 26 columns run from A to Z.
constexpr int MinRows = 60;
constexpr int MinCols = 26;

// Packs a colour with red in the low byte, the layout objects store: red 255, green 153, blue 0
// becomes 0x0099FF.
int Bgr(int r, int g, int b) {
  return (b << 16) | (g << 8) | r;
}

} // namespace

// Built once on the first call and then shared, so the returned reference stays valid for the
// whole run. The entries are in stored form and can be compared directly with an object's colour.
const std::vector<int>& OutputPalette() {
  static const std::vector<int> palette = [] {
    // The spreadsheet's standard 56 colours, as red, green, blue.
    const int rgb[56] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                         0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
                         0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
                         0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
                         0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
                         0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
                         0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};
    std::vector<int> colours;
    for (int value : rgb)
      colours.push_back(Bgr((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF));
    // Stored values already (blue in the high byte).
    const int pale[16] = {0xDDD9C3, 0xC5D9F1, 0xDBE5F1, 0xF2DDDC, 0xEAF1DD, 0xE5E0EC, 0xDBEEF3, 0xFDE9D9,
                          0xC5BE97, 0x8DB4E3, 0xB8CCE4, 0xE6B9B8, 0xD7E4BC, 0xB2A1C7, 0xB6DDE8, 0xFCD5B4};
    // Replaces entries 40 to 55, the last 16 of the 56, without passing them through Bgr; the size
    // of the palette stays the same.
    for (int i = 0; i < 16; ++i)
      colours[40 + static_cast<std::size_t>(i)] = pale[i];
    return colours;
  }();
  return palette;
}

// The inverse of Bgr: 0x0099FF gives red 255, green 153, blue 0.
QColor ShownColour(int stored) {
  return QColor(stored & 0xFF, (stored >> 8) & 0xFF, (stored >> 16) & 0xFF);
}

// False for a stored value that is not in the palette; shown is then left untouched, so the caller
// must have its own default ready.
bool PaletteColour(int stored, QColor& shown) {
  const std::vector<int>& palette = OutputPalette();
  if (std::find(palette.begin(), palette.end(), stored) == palette.end()) return false;
  shown = ShownColour(stored);
  return true;
}

int StoredColour(const QColor& colour) {
  return Bgr(colour.red(), colour.green(), colour.blue());
}

// Letters count from 1 and have no zero digit, hence the n - 1 in both steps. Column 27 starts
// with n = 28: 27 % 26 = 1 gives B, then n = 27 / 26 = 1 gives A, so the name is AB. Column 25 is
// Z.
QString SheetColumnName(int col) {
  QString name;
  for (int n = col + 1; n > 0; n = (n - 1) / 26)
    name.prepend(QChar('A' + (n - 1) % 26));
  return name;
}

// --- Model

TOutputGridModel::TOutputGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void TOutputGridModel::SetGrid(TQueryOutputGrid* grid) {
  FGrid = grid;
  Reload();
}

void TOutputGridModel::SetRecordLimit(int limit) {
  if (limit == FRecordLimit) return;
  FRecordLimit = std::max(0, limit);
  Reload();
}

// A limit of 0 means no limit, and a limit above the record count has no effect.
int TOutputGridModel::ShownRecords(const TOutputObject& object) const {
  const int records = object.GetRecordCount();
  return FRecordLimit > 0 && FRecordLimit < records ? FRecordLimit : records;
}

// The object's rectangle as the sheet shows it, counted from 1 with both ends included. Only a
// data set that holds data is resized, and only along the direction its records run; anything else
// keeps its own bounds.
TGridRect TOutputGridModel::ShownRect(const TOutputObject& object) const {
  TGridRect rect{object.LeftCol(), object.TopRow(), object.RightCol(), object.BottomRow()};
  if (object.DataType == odtDataSet && object.HasData()) {
    // A data set without records still takes up one line, so it can be seen and selected. With Row
    // 3, 10 records and a limit of 4, Bottom becomes 3 + 4 - 1 = 6.
    const int shown = std::max(1, ShownRecords(object));
    if (object.Direction == odDown)
      rect.Bottom = object.Row + shown - 1;
    else if (object.Direction == odRight)
      rect.Right = object.Col + shown - 1;
  }
  return rect;
}

// Rebuilds the layout and the sheet's size. The model reset makes the view drop its selection and
// current cell, so a caller that wants to keep them has to restore them afterwards.
void TOutputGridModel::Reload() {
  beginResetModel();
  FPlaced.clear();
  FCells.clear();
  int rows = 0, cols = 0;
  if (FGrid) {
    for (TOutputObject& object : FGrid->OutputObjects) {
      // Charts and auto filters fill no cells, and an object whose row or column is below 1 has no
      // place on the sheet.
      if (object.DataType == odtChart || object.DataType == odtAutoFilter || object.Row <= 0 ||
          object.Col <= 0)
        continue;
      const TGridRect rect = ShownRect(object);
      // FPlaced keeps the order of OutputObjects. Look takes the first match, so where rectangles
      // overlap the earlier object owns the cell.
      FPlaced.push_back({&object, rect});
      rows = std::max(rows, rect.Bottom);
      cols = std::max(cols, rect.Right);
    }
    rows = std::max(rows, FGrid->GetRowCount() - 1);
    cols = std::max(cols, FGrid->GetColCount() - 1);
  }
  // Leaves free room past the last used row for further objects: a last row of 50 gives 70 rows, a
  // last row of 10 gives the minimum of 60. The grid's maximum caps both sizes.
  FRows = std::min(MaxGridRows, std::max(MinRows, rows + SpareRows));
  FCols = std::min(MaxGridCols, std::max(MinCols, cols + SpareCols));
  endResetModel();
}

// For changes of content or format only: the repainted area is the rectangle from the last Reload,
// so a change that moves or resizes the object needs Reload instead. The whole cell store is
// dropped, not just this object's cells.
void TOutputGridModel::ObjectChanged(const TOutputObject& object) {
  FCells.clear();
  for (TPlaced& placed : FPlaced)
    if (placed.Object == &object) {
      const TGridRect rect = placed.Rect;
      emit dataChanged(index(std::max(0, rect.Top - 1), std::max(0, rect.Left - 1)),
                       index(std::min(FRows - 1, rect.Bottom - 1), std::min(FCols - 1, rect.Right - 1)));
      return;
    }
}

// Finds the object under a sheet cell; Object is null when the cell is free. Record and Field are
// worked out only for data sets.
TOutputGridModel::TCellLook TOutputGridModel::Look(int sheetRow, int sheetCol) const {
  const int row = sheetRow + 1, col = sheetCol + 1;
  for (const TPlaced& placed : FPlaced) {
    const TGridRect& r = placed.Rect;
    if (row < r.Top || row > r.Bottom || col < r.Left || col > r.Right) continue;
    TCellLook look{placed.Object};
    if (placed.Object->DataType == odtDataSet) {
      const bool down = placed.Object->Direction != odRight;
      // Both are offsets from the object's first cell. For a data set at Row 3, Col 2 that runs
      // down, sheet cell (4, 2) is row 5, column 3: record 2, field 1. Running right, the same
      // cell is record 1, field 2.
      look.Record = down ? row - placed.Object->Row : col - placed.Object->Col;
      look.Field = down ? col - placed.Object->Col : row - placed.Object->Row;
    }
    return look;
  }
  return {};
}

TOutputObject* TOutputGridModel::ObjectAtCell(int sheetRow, int sheetCol) const {
  return Look(sheetRow, sheetCol).Object;
}

QString TOutputGridModel::ObjectCellText(const TCellLook& look) const {
  const TOutputObject& object = *look.Object;
  // Views ask for text while painting, and Qt does not support exceptions passing through its
  // event handling, so a failing evaluation ends here and shows as an error text in its cell.
  try {
    switch (object.DataType) {
    case odtDataSet: {
      if (!object.HasData()) return QString();
      if (look.Field < 0 || look.Field >= object.FieldList.GetCount()) return QString();
      TOutputFieldValue value;
      Variant held;
      if (!object.GetFieldValue(look.Record, look.Field, value, held)) return "#ERROR";
      return QStr(object.FieldList.GetItem(look.Field)->Func.Evaluate(&value));
    }
    case odtText:
    case odtFunction:
      return QStr(object.GetDisplayText());
    default:
      return QString();
    }
  } catch (const std::exception&) {
    return "#ERROR";
  }
}

// Evaluates the cell anew on each call, without using or filling the store that Cell keeps.
QString TOutputGridModel::CellText(int sheetRow, int sheetCol) const {
  const TCellLook look = Look(sheetRow, sheetCol);
  return look.Object ? ObjectCellText(look) : QString();
}

// A table's cells have no children, so Qt expects 0 for a valid parent.
int TOutputGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FRows;
}

int TOutputGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FCols;
}

// The cells shown are kept; a long scroll starts the store afresh.
const TOutputGridModel::TCellData& TOutputGridModel::Cell(int sheetRow, int sheetCol) const {
  // Row in the upper 32 bits, column in the lower: row 2, column 5 gives 0x200000005. The returned
  // reference points into the store, so use it before the next call to Cell or anything that
  // clears the store.
  const quint64 key = (static_cast<quint64>(sheetRow) << 32) | static_cast<quint32>(sheetCol);
  auto found = FCells.constFind(key);
  if (found != FCells.constEnd()) return *found;
  // Clearing must come before the insert, or the reference about to be returned would dangle.
  if (FCells.size() > 20000) FCells.clear();
  return *FCells.insert(key, MakeCell(sheetRow, sheetCol));
}

// Works out everything data can be asked for in one go. A free cell yields an empty entry, which
// is stored too, so it is not searched for again.
TOutputGridModel::TCellData TOutputGridModel::MakeCell(int sheetRow, int sheetCol) const {
  TCellData cell;
  const TCellLook look = Look(sheetRow, sheetCol);
  if (!look.Object) return cell;
  const TOutputObject& object = *look.Object;
  cell.Object = look.Object;
  cell.Text = ObjectCellText(look);
  // The conditional formats matching the cell's text; a later one overrides an earlier.
  const TksSSConditionalFormat* matched = nullptr;
  const TksSSConditionalFormats& formats = object.GetConditionalFormats();
  if (formats.Count() > 0) {
    // Formats are tested against the displayed text, so the text has to be complete by now,
    // "#ERROR" included.
    const std::string text = StdStr(cell.Text);
    for (int i = 0; i < formats.Count(); ++i)
      if (formats.GetItem(i)->Matches(text)) matched = formats.GetItem(i);
  }
  QColor colour;
  // A matching format replaces the object's colours outright. If its colour is not in the palette,
  // the background stays unset and the text turns black; the object's own colour is not tried.
  if (PaletteColour(matched ? matched->Colour : object.Colour, colour)) cell.Background = colour;
  cell.Foreground =
      PaletteColour(matched ? matched->Font.Colour : object.Font.Colour, colour) ? colour : QColor(Qt::black);
  QFont font(QStr(object.Font.Name));
  // Qt rejects point sizes below 1. Name and size come from the object even when a format matches;
  // the format supplies only the styles and the colour.
  font.setPointSize(std::max(1, object.Font.Size));
  const TOutputFont& style = matched ? matched->Font : object.Font;
  font.setBold(style.Bold);
  font.setItalic(style.Italic);
  font.setUnderline(style.Underline);
  font.setStrikeOut(style.StrikeOut);
  cell.Font = font;
  const int horizontal = object.Alignment == 1   ? Qt::AlignRight
                         : object.Alignment == 2 ? Qt::AlignHCenter
                                                 : Qt::AlignLeft;
  cell.Alignment = QVariant(horizontal | Qt::AlignVCenter);
  cell.WordWrap = object.WordWrap;
  // Left, top, right, bottom: the object's edges on its boundary, the inside
  // styles on an inner cell's left and bottom edges.
  const TksSSBorderStyle& border = look.Object->GetBorderStyle();
  TGridRect rect{object.Col, object.Row, object.Col, object.Row};
  for (const TPlaced& placed : FPlaced)
    if (placed.Object == look.Object) rect = placed.Rect;
  const int row = sheetRow + 1, col = sheetCol + 1;
  // A line between two cells is supplied by one of them only. In an object on rows 3 to 5, row 3
  // gives the top edge, rows 3 and 4 give the inside line at their bottom, and row 5 gives the
  // bottom edge.
  cell.Borders = QList<QVariant>{
      col == rect.Left ? border.GetLineStyle(EdgeLeft) : border.GetLineStyle(EdgeInsideVertical),
      row == rect.Top ? border.GetLineStyle(EdgeTop) : 0,
      col == rect.Right ? border.GetLineStyle(EdgeRight) : 0,
      row == rect.Bottom ? border.GetLineStyle(EdgeBottom) : border.GetLineStyle(EdgeInsideHorizontal)};
  return cell;
}

QVariant TOutputGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const TCellData& cell = Cell(index.row(), index.column());
  // With nothing returned for a free cell, the view falls back on its own defaults.
  if (!cell.Object) return {};
  switch (role) {
  case Qt::DisplayRole:
  case Qt::EditRole:
    return cell.Text;
  case Qt::BackgroundRole:
    return cell.Background;
  case Qt::ForegroundRole:
    return cell.Foreground;
  case Qt::FontRole:
    return cell.Font;
  case Qt::TextAlignmentRole:
    return cell.Alignment;
  case WordWrapRole:
    return cell.WordWrap;
  case BordersRole:
    return cell.Borders;
  case ObjectRole:
    return QVariant::fromValue(static_cast<void*>(cell.Object));
  default:
    return {};
  }
}

// OnEndEdit decides whether the typed text is taken; a refusal leaves the cell as it was. The
// store is cleared before the signal, since the view reads the cell again at once. The layout is
// not rebuilt here, so a handler that adds or removes an object must see to the Reload.
bool TOutputGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !OnEndEdit) return false;
  if (!OnEndEdit(index.row(), index.column(), value.toString())) return false;
  FCells.clear();
  emit dataChanged(index, index);
  return true;
}

// Without an OnCanEdit handler every cell is read-only. Cells accept drops whether or not they can
// be typed into.
Qt::ItemFlags TOutputGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
  if (index.isValid() && OnCanEdit && OnCanEdit(index.row(), index.column())) flags |= Qt::ItemIsEditable;
  return flags;
}

QVariant TOutputGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  // Row headings count from 1, so they match the row numbers the objects use.
  return orientation == Qt::Horizontal ? SheetColumnName(section) : QString::number(section + 1);
}

QStringList TOutputGridModel::mimeTypes() const {
  return {OutputDragFormat};
}

// --- Delegate

void TOutputGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // Wrapping is switched off for the view as a whole, so it is turned on cell by cell here.
  if (index.data(TOutputGridModel::WordWrapRole).toBool()) option->features |= QStyleOptionViewItem::WrapText;
}

void TOutputGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // A left-aligned text too long for its cell runs on over the empty cells to
  // its right, as on a worksheet; its background stays in its own cell.
  const auto* view = qobject_cast<const QTableView*>(parent());
  const auto* model = dynamic_cast<const TOutputGridModel*>(index.model());
  const QString text = index.data(Qt::DisplayRole).toString();
  const int alignment = index.data(Qt::TextAlignmentRole).toInt();
  const QFont font = index.data(Qt::FontRole).value<QFont>();
  // The 6 pixels are the 3 pixel margins left and right of the text when it is drawn below.
  const int needed = QFontMetrics(font).horizontalAdvance(text) + 6;
  if (view && model && !text.isEmpty() && !(alignment & (Qt::AlignRight | Qt::AlignHCenter)) &&
      !index.data(TOutputGridModel::WordWrapRole).toBool() && needed > option.rect.width()) {
    int width = option.rect.width();
    // Widens the area until the text fits or an occupied cell stops it. Text needing 156 pixels in
    // columns of 64 takes two free neighbours (192); if the second is occupied, it gets 128 and is
    // shortened with an ellipsis. If the first is occupied, the normal painting further down is
    // used.
    for (int col = index.column() + 1; col < model->columnCount() && width < needed; ++col) {
      if (model->ObjectAtCell(index.row(), col)) break;
      width += view->columnWidth(col);
    }
    if (width > option.rect.width()) {
      // The style paints the cell without its text, so background and selection stay within the
      // cell; the text then goes on top by hand.
      QStyleOptionViewItem plain = option;
      initStyleOption(&plain, index);
      plain.text.clear();
      view->style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, view);
      const QRect runOn(option.rect.left(), option.rect.top(), width, option.rect.height());
      // The painter is shared with the cells painted next, so clip, font and pen must be put back.
      painter->save();
      painter->setClipRect(runOn);
      painter->setFont(font);
      painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
      painter->drawText(runOn.adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(font).elidedText(text, Qt::ElideRight, runOn.width() - 6));
      painter->restore();
      PaintBorders(painter, option, index);
      return;
    }
  }
  QStyledItemDelegate::paint(painter, option, index);
  PaintBorders(painter, option, index);
}

void TOutputGridDelegate::PaintBorders(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
  const QList<QVariant> edges = index.data(TOutputGridModel::BordersRole).toList();
  // A free cell delivers no list and so gets no borders.
  if (edges.size() != 4) return;
  // The right and bottom lines are pulled in by one pixel to fall inside the cell.
  const QRect r = option.rect.adjusted(0, 0, -1, -1);
  const QLine lines[4] = {{r.topLeft(), r.bottomLeft()},
                          {r.topLeft(), r.topRight()},
                          {r.topRight(), r.bottomRight()},
                          {r.bottomLeft(), r.bottomRight()}};
  painter->save();
  for (int i = 0; i < 4; ++i) {
    const int style = edges[i].toInt();
    if (style == LineStyleDefault || style == LineStyleNone) continue;
    QPen pen(Qt::black);
    pen.setWidth(style == LineStyleMedium || style == 8 || style == 10 || style == 12 ? 2
                 : style == LineStyleThick                                            ? 3
                                                                                      : 1);
    // Pattern and width are chosen separately: style 3 is dashed at one pixel, style 8 dashed at
    // two.
    if (style == 3 || style == 8) pen.setStyle(Qt::DashLine);
    if (style == 4 || style == 7) pen.setStyle(Qt::DotLine);
    if (style == 9 || style == 10 || style == 13) pen.setStyle(Qt::DashDotLine);
    if (style == 11 || style == 12) pen.setStyle(Qt::DashDotDotLine);
    painter->setPen(pen);
    painter->drawLine(lines[i]);
    if (style == LineStyleDouble) {
      // The second line of a double border lies two pixels further into the cell: rightwards from
      // the left edge, downwards from the top, leftwards from the right, upwards from the bottom.
      const QPoint shift = i % 2 == 0 ? QPoint(i == 0 ? 2 : -2, 0) : QPoint(0, i == 1 ? 2 : -2);
      painter->drawLine(lines[i].translated(shift));
    }
  }
  painter->restore();
}

// --- Headings

TOutputGridHeader::TOutputGridHeader(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {
  // A header created by hand is not clickable, unlike the one QTableView makes for itself; without
  // this a click on a heading would not select its row or column.
  setSectionsClickable(true);
  setHighlightSections(true);
}

// Draws the heading itself instead of leaving it to the style, so that it stands out when the
// selection touches its row or column or the current cell lies in it.
void TOutputGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (!rect.isValid()) return;
  bool highlighted = false;
  if (const QItemSelectionModel* selection = selectionModel()) {
    const QModelIndex current = selection->currentIndex();
    highlighted = orientation() == Qt::Horizontal
                      ? selection->columnIntersectsSelection(logicalIndex, rootIndex()) ||
                            (current.isValid() && current.column() == logicalIndex)
                      : selection->rowIntersectsSelection(logicalIndex, rootIndex()) ||
                            (current.isValid() && current.row() == logicalIndex);
  }
  painter->save();
  painter->fillRect(rect, highlighted ? QColor(0xF8, 0xBA, 0x5C) : palette().color(QPalette::Button));
  painter->setPen(palette().color(QPalette::Dark));
  painter->drawRect(rect.adjusted(0, 0, -1, -1));
  painter->setPen(highlighted ? QColor(Qt::black) : palette().color(QPalette::ButtonText));
  const QString caption = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
  painter->drawText(rect.adjusted(0, 2, 0, 2), Qt::AlignCenter, caption);
  painter->restore();
}

// --- View

TOutputGridView::TOutputGridView(QWidget* parent) : QTableView(parent), FModel(new TOutputGridModel(this)) {
  setObjectName("cxSSheet");
  // The sheet is paper, as the workbook prints it: the cells' stored colours
  // (black text by default) stay readable whatever the desktop's palette.
  QPalette paper = palette();
  paper.setColor(QPalette::Base, Qt::white);
  paper.setColor(QPalette::Text, Qt::black);
  paper.setColor(QPalette::AlternateBase, QColor(0xF4, 0xF4, 0xF4));
  // Set on the viewport only, so the headings keep the desktop's colours.
  viewport()->setPalette(paper);
  viewport()->setAutoFillBackground(true);
  // The headers must be replaced before the connections below are made, which would otherwise be
  // tied to the discarded ones.
  setHorizontalHeader(new TOutputGridHeader(Qt::Horizontal, this));
  setVerticalHeader(new TOutputGridHeader(Qt::Vertical, this));
  setModel(FModel);
  setItemDelegate(new TOutputGridDelegate(this));
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setDropIndicatorShown(false);
  // Keeps the selection one rectangle, so SelectionRect describes it exactly.
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setWordWrap(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // Lets rows and columns become narrower than the style's usual minimum, down to 4 pixels.
  verticalHeader()->setMinimumSectionSize(4);
  horizontalHeader()->setMinimumSectionSize(4);
  // The signal also comes when code sets a size, not just when the user drags, so a handler that
  // applies sizes itself has to ignore the calls it causes.
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int index, int, int size) {
    if (OnResizeCol) OnResizeCol(index, size);
  });
  connect(verticalHeader(), &QHeaderView::sectionResized, this, [this](int index, int, int size) {
    if (OnResizeRow) OnResizeRow(index, size);
  });
}

// Counted from 0, unlike the objects' rectangles. Without a selection it is the current cell, and
// without that the top-left cell, so the result always names a cell.
TGridRect TOutputGridView::SelectionRect() const {
  const QModelIndexList indexes = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
  if (indexes.isEmpty()) {
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : 0, col = current.isValid() ? current.column() : 0;
    return {col, row, col, row};
  }
  TGridRect rect{indexes.first().column(), indexes.first().row(), indexes.first().column(),
                 indexes.first().row()};
  for (const QModelIndex& index : indexes) {
    rect.Left = std::min(rect.Left, index.column());
    rect.Right = std::max(rect.Right, index.column());
    rect.Top = std::min(rect.Top, index.row());
    rect.Bottom = std::max(rect.Bottom, index.row());
  }
  return rect;
}

// Takes a rectangle counted from 0 and trims it to the sheet. One that starts beyond the last row
// or column changes nothing.
void TOutputGridView::SelectRect(const TGridRect& sheetRect) {
  const QModelIndex topLeft = FModel->index(std::max(0, sheetRect.Top), std::max(0, sheetRect.Left));
  const QModelIndex bottomRight = FModel->index(std::min(FModel->rowCount() - 1, sheetRect.Bottom),
                                                std::min(FModel->columnCount() - 1, sheetRect.Right));
  if (!topLeft.isValid()) return;
  // NoUpdate moves the current cell without touching the selection. OnActiveCellChanged can
  // therefore run before the new selection is in place and still see the old one.
  selectionModel()->setCurrentIndex(topLeft, QItemSelectionModel::NoUpdate);
  selectionModel()->select(QItemSelection(topLeft, bottomRight.isValid() ? bottomRight : topLeft),
                           QItemSelectionModel::ClearAndSelect);
  scrollTo(topLeft);
}

void TOutputGridView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasFormat(OutputDragFormat))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TOutputGridView::dragMoveEvent(QDragMoveEvent* event) {
  // Entering needs only the right format; while moving, the pointer must also be over a cell.
  if (event->mimeData()->hasFormat(OutputDragFormat) && indexAt(event->position().toPoint()).isValid())
    event->acceptProposedAction();
  else
    event->ignore();
}

// The base class is not called, so the model takes no part in the drop. The dragged data is not
// read either: the handler learns only the cell and has to know the dragged item itself.
void TOutputGridView::dropEvent(QDropEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!event->mimeData()->hasFormat(OutputDragFormat) || !index.isValid()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  if (OnDropAt) OnDropAt(index.row(), index.column());
}

void TOutputGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // An object's cell opens its editor; a free cell or a label's cell is typed into.
  if (index.isValid() && OnDoubleClick) {
    TOutputObject* object = FModel->ObjectAtCell(index.row(), index.column());
    if (object && object->DataType != odtText) {
      // OnDoubleClick takes no cell, so the clicked one is made current first. Returning without
      // the base class keeps an in-cell editor from opening as well.
      setCurrentIndex(index);
      OnDoubleClick();
      return;
    }
  }
  QTableView::mouseDoubleClickEvent(event);
}

void TOutputGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Nothing is reported when there is no current cell any more.
  if (current.isValid() && OnActiveCellChanged) OnActiveCellChanged(current.row(), current.column());
}
