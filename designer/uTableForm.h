#pragma once
// The table viewer: one window per relation of a host's data dictionary,
// with its fields and descriptions, its indexes (tables that have index
// definitions), its source text (views and stored procedures) and its data
// (tables and views), shown read-only as a grid and as a form of the current
// row. Rows are fetched on demand, a batch at a time, by jobs of the session's
// work service; the window never reads the relation while a job runs.

#include <QAbstractTableModel>
#include <QMainWindow>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ui/uShellWindow.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QFormLayout;
class QLineEdit;
class TTabDescriptionFrame;
class TTabFieldFrame;
class TVexaDBRelation;

// The relation's rows, read-only, fetched a batch at a time.
class TRelationDataModel : public QAbstractTableModel {
public:
  static constexpr int BatchRows = 200;
  TRelationDataModel(TVexaDBRelation& relation, TShellWindow& shell, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  bool AtEnd() const { return FAtEnd; }
  bool Fetching() const { return FFetching; }
  const std::string& Error() const { return FError; }
  // Told when a batch has arrived.
  std::function<void()> OnFetched;
  // Told when a batch starts being read and when it has arrived.
  std::function<void()> OnFetchChanged;
  // Stops the batch being read (its job ends with the cancel; a job not yet
  // started never reads).
  void Stop();

private:
  TVexaDBRelation& FRelation;
  TShellWindow& FShell;
  std::vector<QString> FColumns;
  std::vector<std::vector<QString>> FRows;
  bool FAtEnd = false;
  bool FFetching = false;
  std::string FError;
  // The batch job's name and its stop request.
  std::string FJobName;
  std::shared_ptr<std::atomic<bool>> FStopRequested;
};

class TTableForm : public QMainWindow {
public:
  TTableForm(TShellContext context, const std::string& hostName, TVexaDBRelation& relation);
  ~TTableForm() override;

  TShellWindow& Shell() { return FShell; }
  // Stops the window's read running (Escape); enabled while one runs.
  QAction* ActionStop;
  void Stop();
  TVexaDBRelation& Relation() const { return FRelation; }
  QTabWidget* RzPageControl1;
  QWidget* TabFields;
  QWidget* TabIndexes;
  QWidget* TabSource;
  QWidget* TabData;
  TTabDescriptionFrame* Description;
  TTabFieldFrame* FieldFrame;
  QTableView* IndexGrid;
  QStandardItemModel* TapdsIndex;
  QPlainTextEdit* SourceMemo;
  QTabWidget* DataViews;
  QTableView* GridView;
  QWidget* FormView;
  TRelationDataModel* DataModel() const { return FData; }
  // The pages are filled (the job that reads the relation has ended).
  bool Filled() const { return FFilled; }
  // Whether the page of that widget is shown in the page control.
  bool PageVisible(QWidget* page) const;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void Fill();
  void PageChanged();
  void UpdateStop();
  void ShowFormRow(int row);

  TShellContext FContext;
  TShellWindow FShell;
  TVexaDBRelation& FRelation;
  TRelationDataModel* FData = nullptr;
  QFormLayout* FFormLayout = nullptr;
  std::vector<QLineEdit*> FFormEdits;
  QLabel* FFormPosition = nullptr;
  int FFormRow = 0;
  bool FBusy = false;
  bool FFilled = false;
  bool FFillStarted = false;
  std::string FFillJobName;
  std::shared_ptr<std::atomic<bool>> FFillStopRequested;
};

// The table window of the host's relation (the host by its DBName); null
// when the host's dictionary has no such relation. The caller shows it.
TShellWindow* CreateTableWindow(TShellContext context, const std::string& hostName,
                                const std::string& relationName);
