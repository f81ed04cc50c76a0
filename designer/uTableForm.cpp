/*
 * Shows one relation of a host database in a window with pages for fields, indexes, source and
 * data. The first show starts Fill, which reads the description in a job and fills the pages in
 * the job's finish callback. Rows are read only once the Data page is opened, batch by batch, by a
 * table model that both the grid and the form view use. Jobs write into shared records and leave
 * the widgets to the callbacks; a shared atomic flag stops a job that has not begun.
 */
#include "designer/uTableForm.h"

#include <QAction>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "designer/uSQLAssistant.h"
#include "foundation/ksSysUtils.h"
#include "foundation/ksVariants.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostObjects.h"
#include "platform/db/ksDataSet.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uTabPages.h"

namespace {

// What the reading of a relation fails with when stopped before it began.
const char* const RelationStoppedText = "The reading of the relation was stopped";

QString Joined(const std::vector<std::string>& parts, const char* separator) {
  QStringList list;
  for (const std::string& part : parts)
    list << QStr(part);
  return list.join(separator);
}

} // namespace

// --- Data model

TRelationDataModel::TRelationDataModel(TVexaDBRelation& relation, TShellWindow& shell, QObject* parent)
    : QAbstractTableModel(parent), FRelation(relation), FShell(shell) {}

// The rows form a flat table, so a valid parent has no children. The count covers the rows fetched
// so far, not those of the relation.
int TRelationDataModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TRelationDataModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

// A row with fewer values than there are columns gives empty cells. The tooltip repeats the cell's
// text, which helps where a column is too narrow for it.
QVariant TRelationDataModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  const auto& row = FRows[static_cast<std::size_t>(index.row())];
  return static_cast<std::size_t>(index.column()) < row.size() ? row[static_cast<std::size_t>(index.column())]
                                                               : QVariant();
}

QVariant TRelationDataModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  return static_cast<std::size_t>(section) < FColumns.size() ? FColumns[static_cast<std::size_t>(section)]
                                                             : QVariant();
}

Qt::ItemFlags TRelationDataModel::flags(const QModelIndex& index) const {
  // The host's rows are shown, never edited.
  return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// While a batch is under way the answer is no, so a view that asks again during scrolling cannot
// start a second read of the same data set.
bool TRelationDataModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && !FAtEnd && !FFetching;
}

// Reads at most BatchRows rows in a job and appends them in the finish callback. Views call this
// by themselves when they are scrolled to the end.
void TRelationDataModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  FFetching = true;
  FJobName = "Reading the rows of " + FRelation.GetRelationName();
  FStopRequested = std::make_shared<std::atomic<bool>>(false);
  if (OnFetchChanged) OnFetchChanged();
  struct TBatch {
    std::vector<QString> Columns;
    std::vector<std::vector<QString>> Rows;
    bool AtEnd = false;
  };
  // Job and callback share the batch, so it lives until both are done. The job does not touch the
  // model's own rows, which the views may be reading meanwhile.
  auto batch = std::make_shared<TBatch>();
  TVexaDBRelation* relation = &FRelation;
  // Column names are needed once. They are read with the first batch and taken over in the
  // callback below.
  const bool first = FColumns.empty();
  FShell.RunJob(
      FJobName,
      [relation, batch, first, stop = FStopRequested] {
        // A stop may come while the job is still waiting for its turn; it then ends before the
        // data set is asked for.
        if (*stop) throw Exception("The reading of the rows was stopped");
        TDataSet& data = relation->GetDataSet();
        if (first)
          for (const TFieldDef& field : data.GetFieldDefs())
            batch->Columns.push_back(QStr(field.Name));
        const int count = data.FieldCount();
        // The loop does not go back to the first row: it continues where the last batch left the
        // data set. It ends after BatchRows rows or at the end of the data.
        for (int n = 0; n < BatchRows && !data.Eof(); ++n) {
          std::vector<QString> row;
          row.reserve(static_cast<std::size_t>(count));
          for (int i = 0; i < count; ++i)
            row.push_back(QStr(VarToStr(data.FieldValue(i))));
          batch->Rows.push_back(std::move(row));
          data.Next();
        }
        // Asked after the last Next, so a relation with exactly BatchRows rows is known to be
        // finished without another, empty fetch.
        batch->AtEnd = data.Eof();
      },
      [this, batch](const std::string& error) {
        // The state is cleared before OnFetchChanged, whose handler asks the model whether it is
        // still fetching in order to set the Stop action.
        FFetching = false;
        FStopRequested.reset();
        if (OnFetchChanged) OnFetchChanged();
        if (!error.empty()) {
          FError = error;
          // A failed or stopped read counts as the end, otherwise the views would ask for the next
          // batch again and again. Rows read before the failure are still added below.
          FAtEnd = true;
        }
        if (!batch->Columns.empty()) {
          // The columns come before the rows, with a full reset, so that the views know the width
          // of the table when rows are inserted.
          beginResetModel();
          FColumns = batch->Columns;
          endResetModel();
        }
        if (!batch->Rows.empty()) {
          // Qt wants the first and the last new index, both included: with 100 rows present and 50
          // new ones this is 100 to 149. An empty batch has no such range and is skipped.
          const int first = static_cast<int>(FRows.size());
          beginInsertRows({}, first, first + static_cast<int>(batch->Rows.size()) - 1);
          for (auto& row : batch->Rows)
            FRows.push_back(std::move(row));
          endInsertRows();
        }
        if (batch->AtEnd) FAtEnd = true;
        if (OnFetched) OnFetched();
      });
}

// The flag catches a job that has not begun, and StopJob interrupts one that is running. The name
// is compared first so that another job running at the moment is not stopped by mistake.
void TRelationDataModel::Stop() {
  if (!FFetching || !FStopRequested) return;
  FStopRequested->store(true);
  if (FShell.Context().WorkService().RunningJobName() == FJobName) FShell.StopJob();
}

// --- Window

TTableForm::TTableForm(TShellContext context, const std::string& hostName, TVexaDBRelation& relation)
    : FContext(context), FShell(*this, context, TWindowKey::Relation(hostName, relation.TableName)),
      FRelation(relation) {
  setObjectName("TableForm");
  // The window deletes itself when closed, so CreateTableWindow can create it without keeping an
  // owner for it.
  setAttribute(Qt::WA_DeleteOnClose);
  FShell.StateSection = "TableForm";
  // The finish callbacks of the jobs hold a pointer to this window or its model, so closing is
  // refused while its own work is running.
  FShell.OnCanClose = [this](std::string& reason) {
    if (!FShell.OwnWorkRunning) return true;
    reason = "Please wait for the rows being read to arrive before closing this window";
    return false;
  };
  RzPageControl1 = new QTabWidget(this);
  RzPageControl1->setObjectName("RzPageControl1");
  TabFields = new QWidget(RzPageControl1);
  Description = new TTabDescriptionFrame(TabFields);
  FieldFrame = new TTabFieldFrame(context, TabFields);
  auto* fieldsLayout = new QVBoxLayout(TabFields);
  auto* splitter = new QSplitter(Qt::Vertical, TabFields);
  splitter->addWidget(Description);
  splitter->addWidget(FieldFrame);
  splitter->setStretchFactor(1, 3);
  splitter->setSizes({120, 360});
  fieldsLayout->addWidget(splitter);

  TabIndexes = new QWidget(RzPageControl1);
  TapdsIndex = new QStandardItemModel(0, 3, this);
  TapdsIndex->setHorizontalHeaderLabels({"ID", "Index Name", "Fields"});
  IndexGrid = new QTableView(TabIndexes);
  IndexGrid->setObjectName("IndexGrid");
  IndexGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  IndexGrid->horizontalHeader()->setStretchLastSection(true);
  IndexGrid->verticalHeader()->hide();
  (new QVBoxLayout(TabIndexes))->addWidget(IndexGrid);

  TabSource = new QWidget(RzPageControl1);
  SourceMemo = new QPlainTextEdit(TabSource);
  SourceMemo->setObjectName("SourceMemo");
  SourceMemo->setReadOnly(true);
  SourceMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  (new QVBoxLayout(TabSource))->addWidget(SourceMemo);

  TabData = new QWidget(RzPageControl1);
  DataViews = new QTabWidget(TabData);
  DataViews->setObjectName("DataViews");
  DataViews->setTabPosition(QTabWidget::South);
  GridView = new QTableView(DataViews);
  GridView->setObjectName("GridView");
  GridView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GridView->setWordWrap(false);
  FormView = new QWidget(DataViews);
  FormView->setObjectName("FormView");
  auto* formOuter = new QVBoxLayout(FormView);
  auto* scroll = new QScrollArea(FormView);
  scroll->setWidgetResizable(true);
  auto* formBody = new QWidget(scroll);
  FFormLayout = new QFormLayout(formBody);
  scroll->setWidget(formBody);
  formOuter->addWidget(scroll, 1);
  auto* navigator = new QHBoxLayout;
  auto* prior = new QPushButton("&Prior", FormView);
  prior->setObjectName("NavPrior");
  auto* next = new QPushButton("&Next", FormView);
  next->setObjectName("NavNext");
  FFormPosition = new QLabel(FormView);
  navigator->addWidget(prior);
  navigator->addWidget(next);
  navigator->addWidget(FFormPosition, 1);
  formOuter->addLayout(navigator);
  connect(prior, &QPushButton::clicked, this, [this] { ShowFormRow(FFormRow - 1); });
  connect(next, &QPushButton::clicked, this, [this] {
    // On the last loaded row the next batch is requested first. If its rows are not there yet,
    // ShowFormRow stays on the last row and shows it again.
    if (FData && FFormRow + 1 >= FData->rowCount() && FData->canFetchMore({})) FData->fetchMore({});
    ShowFormRow(FFormRow + 1);
  });
  DataViews->addTab(GridView, "Grid View");
  DataViews->addTab(FormView, "Form View");
  (new QVBoxLayout(TabData))->addWidget(DataViews);

  RzPageControl1->addTab(TabFields, "Fields");
  RzPageControl1->addTab(TabIndexes, "Indexes");
  RzPageControl1->addTab(TabSource, "Source");
  RzPageControl1->addTab(TabData, "Data");
  setCentralWidget(RzPageControl1);
  auto* done = new QPushButton("Done", this);
  done->setObjectName("BtnDone");
  auto* help = new QPushButton("Help", this);
  help->setObjectName("BtnHelp");
  statusBar()->addPermanentWidget(done);
  statusBar()->addPermanentWidget(help);
  connect(done, &QPushButton::clicked, this, &QWidget::close);
  // Done's keys: the platform's keys that close a window (Ctrl+W, Ctrl+F4).
  auto* doneKey = new QAction("Done", this);
  doneKey->setObjectName("ActionDone");
  doneKey->setShortcuts(QKeySequence::Close);
  doneKey->setShortcutContext(Qt::WindowShortcut);
  addAction(doneKey);
  connect(doneKey, &QAction::triggered, this, &QWidget::close);
  FShell.BindHelp(help, "openadatabasetable");
  // Stop is the one command of a reading window: outside the contract, which
  // disables every command while the session is busy.
  ActionStop = new QAction("&Stop", this);
  ActionStop->setObjectName("ActionStop");
  ActionStop->setShortcut(QKeySequence::Cancel);
  ActionStop->setShortcutContext(Qt::WindowShortcut);
  // Starts disabled; from here on UpdateStop alone switches it.
  ActionStop->setEnabled(false);
  addAction(ActionStop);
  connect(ActionStop, &QAction::triggered, this, [this] { Stop(); });
  // Connected after the pages were added, so adding them does not call PageChanged.
  connect(RzPageControl1, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
  const char* kind = relation.RelationType == rtView         ? "View - "
                     : relation.RelationType == rtStoredProc ? "Stored Procedure - "
                                                             : "Table - ";
  setWindowTitle(QStr(kind + relation.TableName));
  resize(720, 520);
}

// The submitted job captures the table and not the window, which is gone when the job runs.
// Relations that are not a TVexaTable have nothing closed here.
TTableForm::~TTableForm() {
  if (auto* table = dynamic_cast<TVexaTable*>(&FRelation)) {
    // The rows' statement goes with the window, on the worker like all
    // database work; the service logs a failure, as nobody is left to tell.
    FShell.Context().WorkService().Submit("Closing " + FRelation.GetRelationName(),
                                          [table] { table->CloseDataSet(); });
  }
}

// Covers both kinds of reading. FFillStopRequested exists only while Fill's job is pending or
// running, so without it there is nothing more to stop after the rows. As in the data model, the
// name check protects other jobs.
void TTableForm::Stop() {
  if (FData) FData->Stop();
  if (!FFillStopRequested) return;
  FFillStopRequested->store(true);
  if (FShell.Context().WorkService().RunningJobName() == FFillJobName) FShell.StopJob();
}

void TTableForm::UpdateStop() {
  ActionStop->setEnabled(FFillStopRequested || (FData && FData->Fetching()));
}

bool TTableForm::PageVisible(QWidget* page) const {
  return RzPageControl1->isTabVisible(RzPageControl1->indexOf(page));
}

void TTableForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Show events come again, for example after the window was hidden; the relation is read on the
  // first one only.
  if (!FFillStarted) Fill();
}

// Reads what the pages need in one job and fills them in the callback. FBusy stays set until the
// pages are ready, so page changes on the way do not start reading rows.
void TTableForm::Fill() {
  FFillStarted = true;
  FBusy = true;
  struct TRead {
    TRelationInfo Info;
    std::vector<TIndexDef> Indexes;
    std::vector<std::string> Source;
    bool HasFields = true;
  };
  // If the job fails, this record keeps what was read so far and defaults for the rest. HasFields
  // starts as true, so the Fields page then stays visible and is the one chosen.
  auto read = std::make_shared<TRead>();
  TVexaDBRelation* relation = &FRelation;
  FFillJobName = "Reading " + FRelation.GetRelationName();
  FFillStopRequested = std::make_shared<std::atomic<bool>>(false);
  UpdateStop();
  FShell.RunJob(
      FFillJobName,
      [relation, read, stop = FFillStopRequested] {
        // The callback compares the error with this same constant to tell a stop by the user from
        // a real failure, so both places must use one text.
        if (*stop) throw Exception(RelationStoppedText);
        // The type decides what is asked: indexes for tables, source text for views and
        // procedures, and the check for fields for stored procedures alone.
        if (relation->RelationType == rtTable) read->Indexes = relation->GetIndexDefs();
        if (relation->RelationType != rtTable) read->Source = relation->GetSourceText();
        if (relation->RelationType == rtStoredProc) read->HasFields = relation->CheckHasFields();
        read->Info = TRelationInfo::Read(*relation);
      },
      [this, read](const std::string& error) {
        FFillStopRequested.reset();
        UpdateStop();
        // Stopped by the user as it started, or as it read: no error of the relation.
        FShell.TellJobFailure(error, error == RelationStoppedText || FShell.JobStopped());
        // A view ends up with Fields, Source and Data, a table without indexes with Fields and
        // Data, and a stored procedure without fields with Source alone. This also runs after a
        // failure, with whatever was read.
        const TRelationType type = FRelation.RelationType;
        ShowTabPage(*RzPageControl1, RzPageControl1->indexOf(TabSource), type != rtTable);
        ShowTabPage(*RzPageControl1, RzPageControl1->indexOf(TabIndexes),
                    type == rtTable && !read->Indexes.empty());
        ShowTabPage(*RzPageControl1, RzPageControl1->indexOf(TabData), type != rtStoredProc);
        ShowTabPage(*RzPageControl1, RzPageControl1->indexOf(TabFields), read->HasFields);
        int id = 0;
        for (const TIndexDef& index : read->Indexes) {
          auto* name = new QStandardItem(QStr(index.Name));
          QFont bold = name->font();
          bold.setBold(true);
          name->setFont(bold);
          TapdsIndex->appendRow(
              {new QStandardItem(QString::number(id++)), name, new QStandardItem(Joined(index.Fields, ";"))});
        }
        // The model is attached after its rows are in, so the resizing that follows measures the
        // real contents.
        IndexGrid->setModel(TapdsIndex);
        // The ids and the (bold) index names show whole; the fields take the rest.
        IndexGrid->resizeColumnToContents(0);
        IndexGrid->resizeColumnToContents(1);
        SourceMemo->setPlainText(Joined(read->Source, "\n"));
        Description->ShowRelation(&read->Info);
        FieldFrame->ShowRelation(&FRelation, &read->Info);
        // HasFields can be false for a stored procedure only, and its Source page is visible, so
        // the page chosen here is a shown one.
        RzPageControl1->setCurrentWidget(read->HasFields ? TabFields : TabSource);
        // Cleared before PageChanged is called by hand, which would otherwise return at once. The
        // call catches up on page changes ignored during the filling.
        FBusy = false;
        FFilled = true;
        PageChanged();
      });
}

void TTableForm::PageChanged() {
  // The model is made once, on the first visit to the Data page, so a relation whose data nobody
  // opens has no rows read. Later visits find FData set and keep the rows.
  if (FBusy || RzPageControl1->currentWidget() != TabData || FData) return;
  FData = new TRelationDataModel(FRelation, FShell, this);
  FData->OnFetchChanged = [this] { UpdateStop(); };
  FData->OnFetched = [this] {
    // No form fields yet means this is the first batch. Columns are fitted only then, so widths
    // the user sets later survive further batches. This test must precede the loop that fills
    // FFormEdits.
    if (FFormEdits.empty()) GridView->resizeColumnsToContents();
    if (FFormEdits.empty())
      for (int column = 0; column < FData->columnCount(); ++column) {
        auto* edit = new QLineEdit(FormView);
        edit->setReadOnly(true);
        FFormLayout->addRow(FData->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), edit);
        FFormEdits.push_back(edit);
      }
    if (!FData->Error().empty()) statusBar()->showMessage(QStr(FData->Error()));
    ShowFormRow(FFormRow);
  };
  GridView->setModel(FData);
  // The view gets its selection model from setModel, so the connection has to be made after it.
  connect(GridView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { ShowFormRow(current.row()); });
  FData->fetchMore({});
}

void TTableForm::ShowFormRow(int row) {
  // Without rows the upper limit below would be -1, and std::clamp needs a range that is not
  // reversed.
  if (!FData || FData->rowCount() == 0) return;
  // A row out of range is moved to the nearest one: "Prior" on the first row stays there, and -1
  // from an invalid current index becomes 0.
  FFormRow = std::clamp(row, 0, FData->rowCount() - 1);
  for (int column = 0; column < static_cast<int>(FFormEdits.size()); ++column)
    FFormEdits[static_cast<std::size_t>(column)]->setText(FData->index(FFormRow, column).data().toString());
  // The plus sign means that more rows may follow: "Row 3 of 200+" turns into "Row 3 of 200" once
  // the end is reached.
  FFormPosition->setText(
      QString("Row %1 of %2%3").arg(FFormRow + 1).arg(FData->rowCount()).arg(FData->AtEnd() ? "" : "+"));
}

// Host names are compared without regard to case. If a matching host lacks the relation, the
// search goes on with the next host, and the result is null when none has it. The new window is
// not shown here, and reading starts only with its first show.
TShellWindow* CreateTableWindow(TShellContext context, const std::string& hostName,
                                const std::string& relationName) {
  THostDatabaseList& hosts = HostDBList(context.Params);
  for (int i = 0; i < hosts.GetCount(); ++i) {
    THostDataBase& host = hosts.GetItem(i);
    if (CompareText(host.DBName, hostName) != 0) continue;
    if (TVexaDBRelation* relation = host.GetDBRelationList().FindByName(relationName))
      return &(new TTableForm(context, hostName, *relation))->Shell();
  }
  return nullptr;
}
