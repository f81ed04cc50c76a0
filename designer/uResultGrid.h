#pragma once
// The Dataset page of the query designer: the rows of the current DataSet
// statement in a grid and in a form, read straight from the statement's
// in-memory result (never copied). The grid shows rows in batches as it is
// scrolled; "Record Count" shows the number of rows, makes every row
// available and then lets the grid be sorted and filtered.

#include <QAbstractTableModel>
#include <QTableView>
#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTabWidget;
class QTableView;
class QFormLayout;
class TClientDataSet;

// The text a value shows in the grid and copies: a text as it is (a memo's
// too), a binary value "(BLOB)".
QString GridText(const TClientDataSet& data, int row, int field);
// The field's values show in a memo of the form view.
bool IsBlobField(const TClientDataSet& data, int field);

class TResultGridModel : public QAbstractTableModel {
public:
  static constexpr int BatchSize = 256;
  // The text a cell copies: as shown.
  static constexpr int CopyRole = Qt::UserRole + 1;

  explicit TResultGridModel(QObject* parent = nullptr);
  // The rows shown (not owned); null shows nothing.
  void SetDataSet(const TClientDataSet* data);
  const TClientDataSet* DataSet() const { return FData; }
  // The rows the grid holds so far.
  int Fetched() const { return FFetched; }
  void FetchAll();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

private:
  int Available() const;
  const TClientDataSet* FData = nullptr;
  int FFetched = 0;
};

// The selected cells of a view as tab-separated text, one line per row (CR LF
// between lines), the rows and columns in the order the view shows them; the
// rows and columns holding a selected cell are copied, a cell among them not
// selected is empty (no selection: the current cell). With
// names, the first line holds the column captions. A value holding a tab, a
// line break or a double quote is quoted, its quotes doubled.
QString SelectedCellsText(const QTableView& view, bool withNames);

// The grid of the Dataset page. Copy (the window's Edit command, Ctrl+C)
// copies the selected block; "Copy with column names" (Ctrl+Shift+C) adds
// the captions.
class TResultTableView : public QTableView {
  Q_OBJECT

public:
  explicit TResultTableView(QWidget* parent = nullptr);
  QAction* CopyAction;
  QAction* CopyWithNamesAction;

public slots:
  void copy();
  void copyWithNames();

protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class TResultGrid : public QWidget {
public:
  explicit TResultGrid(QWidget* parent = nullptr);

  // Shows the rows under "Results for: " and the statement's name.
  void Bind(const TClientDataSet* data, const std::string& statementName);
  // Lets go of the rows (before they change or go).
  void Release();
  bool Bound() const { return FModel->DataSet() != nullptr; }
  // "Record Count": the count as the button's caption, every row in the
  // grid, sorting and filtering on.
  void RecordCountClick();
  bool SortingEnabled() const;
  // Form view: the row shown (0-based).
  void ShowFormRow(int row);
  int FormRow() const { return FFormRow; }

  TResultGridModel* Model() const { return FModel; }
  QSortFilterProxyModel* Sorter() const { return FSorter; }

  QTabWidget* Tabs;
  QLabel* ResultsPanel;
  QPushButton* btnRecordCount;
  QLineEdit* FilterEdit;
  TResultTableView* tvDBGrid;
  QSpinBox* Navigator;
  QWidget* FormView;

private:
  void BuildForm();
  // Widens every column whose caption the sort indicator would cut.
  void FitHeaders();
  TResultGridModel* FModel;
  QSortFilterProxyModel* FSorter;
  QFormLayout* FFormLayout = nullptr;
  QWidget* FFormBody = nullptr;
  int FFormRow = 0;
};
