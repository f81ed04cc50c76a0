#pragma once
// The spreadsheet view of a grid output: a table model over the output's
// objects that shows, cell by cell, what a run writes to the worksheet (the
// rows the statements returned in the last run, labels, cell functions) with
// each object's font, colours, alignment and borders, and the preview of its
// conditional formats. Nothing is copied into cells: the model reads the
// rows the statements hold in memory as the view paints, so a grid over many
// thousands of rows costs only the screen the view shows.
//
// Sheet coordinates are 0-based: sheet row r and column c show grid row r + 1
// and column c + 1.

#include <QAbstractTableModel>
#include <QHash>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

#include "engine/outputs/uOutputGrid.h"

// The spreadsheet's palette of 56 colours (stored values, blue in the high
// byte), entries 40 to 55 replaced by the designer's pale shades.
const std::vector<int>& OutputPalette();
// True, with the colour to show, when the stored colour is in the palette;
// any other colour leaves the cell as it is.
bool PaletteColour(int stored, QColor& shown);
// The stored value of a colour the window chose.
int StoredColour(const QColor& colour);
QColor ShownColour(int stored);
// "A", "Z", "AA", "AD" ... for the 0-based column.
QString SheetColumnName(int col);

class TOutputGridModel : public QAbstractTableModel {
public:
  // Roles beyond Qt's own the delegate paints with.
  enum { BordersRole = Qt::UserRole + 1, WordWrapRole, ObjectRole };

  explicit TOutputGridModel(QObject* parent = nullptr);

  // The grid to show (none: an empty sheet); the record limit caps the rows
  // each data set shows (0 = all).
  void SetGrid(TQueryOutputGrid* grid);
  TQueryOutputGrid* Grid() const { return FGrid; }
  void SetRecordLimit(int limit);
  int RecordLimit() const { return FRecordLimit; }
  // Reads the objects again after they changed.
  void Reload();
  // Only the cells of the object changed.
  void ObjectChanged(const TOutputObject& object);

  // The object covering the sheet cell, as the designer shows it (data sets
  // within the record limit); none when the cell is free.
  TOutputObject* ObjectAtCell(int sheetRow, int sheetCol) const;
  // The records a data set shows here.
  int ShownRecords(const TOutputObject& object) const;
  // The 1-based rectangle the object covers here.
  TGridRect ShownRect(const TOutputObject& object) const;
  // The text the cell shows.
  QString CellText(int sheetRow, int sheetCol) const;
  // Called when the user ends typing into a cell (row, col, text); the
  // designer decides what the text becomes.
  std::function<bool(int sheetRow, int sheetCol, const QString& text)> OnEndEdit;
  // Typing is allowed into the cell.
  std::function<bool(int sheetRow, int sheetCol)> OnCanEdit;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
  QStringList mimeTypes() const override;

private:
  struct TPlaced {
    TOutputObject* Object;
    TGridRect Rect; // 1-based, as shown
  };
  struct TCellLook {
    TOutputObject* Object = nullptr;
    int Record = -1;
    int Field = -1;
  };
  // Everything a cell shows, worked out once per cell until the objects change.
  struct TCellData {
    TOutputObject* Object = nullptr;
    QString Text;
    QVariant Background;
    QVariant Foreground;
    QVariant Font;
    QVariant Alignment;
    QVariant Borders;
    bool WordWrap = false;
  };
  TCellLook Look(int sheetRow, int sheetCol) const;
  QString ObjectCellText(const TCellLook& look) const;
  const TCellData& Cell(int sheetRow, int sheetCol) const;
  TCellData MakeCell(int sheetRow, int sheetCol) const;

  TQueryOutputGrid* FGrid = nullptr;
  int FRecordLimit = 0;
  int FRows = 0;
  int FCols = 0;
  std::vector<TPlaced> FPlaced;
  mutable QHash<quint64, TCellData> FCells;
};

// Paints a cell's borders (the four edges' line styles) over the standard painting.
class TOutputGridDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
  void PaintBorders(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

// The sheet's headings: the highlighted ones filled orange, the others in the
// heading colour, each framed, the caption a little lower.
class TOutputGridHeader : public QHeaderView {
public:
  explicit TOutputGridHeader(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

class TOutputGridView : public QTableView {
public:
  explicit TOutputGridView(QWidget* parent = nullptr);
  TOutputGridModel* Model() const { return FModel; }

  // The 0-based rectangle of the selection (the current cell when nothing
  // is selected).
  TGridRect SelectionRect() const;
  void SelectRect(const TGridRect& sheetRect);

  // A data-tree item was dropped at the sheet cell.
  std::function<void(int sheetRow, int sheetCol)> OnDropAt;
  std::function<void()> OnDoubleClick;
  std::function<void(int sheetRow, int sheetCol)> OnActiveCellChanged;
  std::function<void(int col, int size)> OnResizeCol;
  std::function<void(int row, int size)> OnResizeRow;

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
  TOutputGridModel* FModel;
};

// The drag format of the data tree's items.
inline constexpr const char* OutputDragFormat = "kssqloutput";
