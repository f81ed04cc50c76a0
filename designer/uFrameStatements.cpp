#include "designer/uFrameStatements.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "designer/uSQLEditor.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "shell/uShellWindow.h"

// The grid's data: the query's own statement list, read and written in place.
class TDsStatements : public QAbstractTableModel {
public:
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

  TStatementList* Statements() const { return FFrame.FQuery ? &FFrame.FQuery->GetStatements() : nullptr; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    const TStatementList* statements = Statements();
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
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::UserRole) return {};
    const TStatementList* statements = Statements();
    if (!statements || index.row() >= statements->GetCount()) return {};
    // A value that cannot be read shows as empty.
    try {
      const TStatement& statement = *statements->GetItem(index.row());
      auto text = [](const std::string& value) { return QString::fromStdString(value); };
      switch (index.column()) {
      case colID:
        return index.row();
      case colVisIndex:
        return statement.GetNumber();
      case colStatementSee:
        return text(statement.GetSQLOneLine());
      case colStatement:
        return text(statement.GetSQL());
      case colStatementType:
        return role == Qt::UserRole ? QVariant(static_cast<int>(statement.StatementType))
                                    : QVariant(text(StatementTypeText(statement.StatementType)));
      case colDescription:
        return text(statement.GetDescription());
      case colSection:
        return text(statement.GetDescriptionTag());
      case colDB: {
        auto* host = const_cast<TStatement&>(statement).GetHostDataBase();
        return host ? text(host->DBName) : QVariant(QString());
      }
      case colGUID:
        return text(statement.GetGUIDText());
      default:
        return {};
      }
    } catch (const std::exception&) {
      return QString();
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags result = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    const int column = index.column();
    if (!FFrame.FRunning &&
        (column == colStatement || column == colDescription || column == colSection || column == colDB))
      result |= Qt::ItemIsEditable;
    return result;
  }

  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole || FFrame.FRunning) return false;
    TStatementList* statements = Statements();
    if (!statements || index.row() >= statements->GetCount()) return false;
    TStatement& statement = *statements->GetItem(index.row());
    const std::string text = value.toString().toStdString();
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
      statement.SetHostDataBase(&HostDBList(FFrame.FDesigner.Context().Params).FindByName(text));
      break;
    default:
      return false;
    }
    Changed();
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    if (index.row() == FFrame.CurrentStatementIndex()) FFrame.LoadEditor();
    return true;
  }

  // The statements' query changed: the outputs are to be made again.
  void Changed() {
    if (FFrame.FQuery) FFrame.FQuery->Changed();
    emit FFrame.Modified();
  }

  void Refresh() {
    beginResetModel();
    endResetModel();
  }

private:
  static std::string StatementTypeText(TStatementType type);
  TFrameStatements& FFrame;
};

std::string TDsStatements::StatementTypeText(TStatementType type) {
  return std::to_string(static_cast<int>(type));
}

TFrameStatements::TFrameStatements(TShellWindow& designer, QWidget* parent)
    : QWidget(parent), FDesigner(designer) {
  setObjectName("FrameStatements");
  FDataSource = new TDsStatements(*this);
  FGrid = new QTableView(this);
  FGrid->setObjectName("tvStatements");
  FGrid->setModel(FDataSource);
  FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FGrid->horizontalHeader()->setStretchLastSection(true);
  FGrid->verticalHeader()->hide();
  for (int column :
       {TDsStatements::colID, TDsStatements::colStatement, TDsStatements::colSection, TDsStatements::colGUID})
    FGrid->setColumnHidden(column, true);

  FEditor = new TSQLEditor(this);
  FSectionCombo = new QComboBox(this);
  FSectionCombo->setObjectName("cboSection");
  FSectionCombo->setEditable(true);
  FDatabasePanel = new QWidget(this);
  FDatabasePanel->setObjectName("PanelDatabase");
  FDatabaseCombo = new QComboBox(FDatabasePanel);
  FDatabaseCombo->setObjectName("cboDatabase");
  auto* databaseLayout = new QHBoxLayout(FDatabasePanel);
  databaseLayout->setContentsMargins(0, 0, 0, 0);
  auto* databaseLabel = new QLabel("&Database", FDatabasePanel);
  databaseLabel->setBuddy(FDatabaseCombo);
  databaseLayout->addWidget(databaseLabel);
  databaseLayout->addWidget(FDatabaseCombo, 1);
  FDatabasePanel->hide();

  auto* editorPane = new QWidget(this);
  auto* editorLayout = new QVBoxLayout(editorPane);
  editorLayout->setContentsMargins(0, 0, 0, 0);
  auto* comboRow = new QHBoxLayout;
  auto* sectionLabel = new QLabel("&Section", editorPane);
  sectionLabel->setBuddy(FSectionCombo);
  comboRow->addWidget(sectionLabel);
  comboRow->addWidget(FSectionCombo, 1);
  comboRow->addWidget(FDatabasePanel, 1);
  editorLayout->addLayout(comboRow);
  editorLayout->addWidget(FEditor, 1);

  FSplitter = new QSplitter(Qt::Vertical, this);
  FSplitter->setObjectName("Splitter");
  FSplitter->addWidget(FGrid);
  FSplitter->addWidget(editorPane);
  FSplitter->setStretchFactor(0, 1);
  FSplitter->setStretchFactor(1, 2);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FSplitter);

  connect(FEditor, &TSQLEditor::TextEdited, this, [this] {
    if (!FLoadingEditor) StoreEditorText();
  });
  connect(FGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (FReselecting || !current.isValid() || !FQuery) return;
            if (current.row() != FQuery->CurrentStatementIndex) SetCurrentStatement(current.row());
          });
}

TFrameStatements::~TFrameStatements() = default;

void TFrameStatements::SetQuery(TVexaQuery* query) {
  FQuery = query;
  FDataSource->Refresh();
}

TStatement* TFrameStatements::CurrentStatement() const {
  return FQuery ? FQuery->GetCurrentStatement() : nullptr;
}

int TFrameStatements::CurrentStatementIndex() const {
  return FQuery ? FQuery->CurrentStatementIndex : -1;
}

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

void TFrameStatements::SetRunning(bool running) {
  FRunning = running;
  FEditor->setReadOnly(FRunning || FEditorReadOnly);
}

void TFrameStatements::SetEditorReadOnly(bool readOnly) {
  FEditorReadOnly = readOnly;
  FEditor->setReadOnly(FRunning || FEditorReadOnly);
}

void TFrameStatements::LoadStatements() {
  FDataSource->Refresh();
}

void TFrameStatements::Reload() {
  LoadStatements();
  FocusCurrentStatement();
  LoadEditor();
}

void TFrameStatements::LoadEditor() {
  const TStatement* statement = CurrentStatement();
  FLoadingEditor = true;
  FEditor->SetText(statement ? statement->GetSQL() : std::string());
  FLoadingEditor = false;
}

void TFrameStatements::StoreEditorText() {
  TStatement* statement = CurrentStatement();
  if (!statement || FRunning) return;
  statement->SetSQL(FEditor->Text());
  const int row = CurrentStatementIndex();
  emit FDataSource->dataChanged(FDataSource->index(row, 0),
                                FDataSource->index(row, TDsStatements::ColumnCount - 1));
  emit Modified();
}

void TFrameStatements::FillHostDataBases() {
  THostDatabaseList& hosts = HostDBList(FDesigner.Context().Params);
  FDatabaseCombo->clear();
  for (int i = 0; i < hosts.GetCount(); ++i)
    FDatabaseCombo->addItem(QString::fromStdString(hosts.GetItem(i).DBName));
  FDatabasePanel->setVisible(hosts.GetCount() > 1);
  FGrid->setColumnHidden(TDsStatements::colDB, hosts.GetCount() <= 1);
}

void TFrameStatements::FocusCurrentStatement() {
  const int row = CurrentStatementIndex();
  if (row < 0 || row >= FDataSource->rowCount()) return;
  FReselecting = true;
  FGrid->clearSelection();
  FGrid->selectionModel()->setCurrentIndex(FDataSource->index(row, TDsStatements::colStatementSee),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FReselecting = false;
}

int TFrameStatements::FocusedStatementIndex() const {
  const QModelIndex current = FGrid->currentIndex();
  return current.isValid() ? current.row() : -1;
}

std::vector<int> TFrameStatements::SelectedStatements() const {
  std::vector<int> result;
  for (const QModelIndex& row : FGrid->selectionModel()->selectedRows())
    result.push_back(row.row());
  std::sort(result.begin(), result.end());
  return result;
}

void TFrameStatements::SelectStatements(const std::vector<int>& indexes) {
  FReselecting = true;
  FGrid->clearSelection();
  for (int index : indexes)
    FGrid->selectionModel()->select(FDataSource->index(index, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  FReselecting = false;
}

void TFrameStatements::ClearSelectionList() {}

int TFrameStatements::InsertStatement() {
  return -1;
}

bool TFrameStatements::DeleteSelectedStatements() {
  return false;
}

bool TFrameStatements::CanMoveUp() const {
  return false;
}

bool TFrameStatements::CanMoveDown() const {
  return false;
}

bool TFrameStatements::CanClone() const {
  return false;
}

void TFrameStatements::ActionUpExecute() {}
void TFrameStatements::ActionDownExecute() {}
void TFrameStatements::ActionCloneExecute() {}
void TFrameStatements::CopyStatementsFrom(TVexaQuery&, const std::vector<int>&) {}

bool TFrameStatements::ReplaceInSelected(const std::string&, const std::string&, bool) {
  return false;
}

void TFrameStatements::Beautify() {}
void TFrameStatements::Paste() {}

void TFrameStatements::ApplyEditorOptions(const TSQLEditorStyle& style) {
  FEditor->SetStyle(style);
}

void TFrameStatements::SaveLayout() {}
void TFrameStatements::SaveNamedLayout(const std::string&) {}
bool TFrameStatements::LoadNamedLayout(const std::string&) {
  return false;
}
std::vector<std::string> TFrameStatements::ListLayouts() const {
  return {};
}
