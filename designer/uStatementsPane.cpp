#include "designer/uStatementsPane.h"

#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QVBoxLayout>

#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "shell/uQtAdapt.h"

namespace {

QString Shown(const std::string& text) {
  return QStr(text).replace("\r\n", "\n");
}

} // namespace

TStatementsPane::TStatementsPane(TShellWindow& designer, QWidget* parent)
    : QWidget(parent), FDesigner(designer) {
  setObjectName("FrameStatements");
  FList = new QListWidget(this);
  FList->setObjectName("Grid");
  FEditor = new QPlainTextEdit(this);
  FEditor->setObjectName("SQLEditor");
  FEditor->setLineWrapMode(QPlainTextEdit::NoWrap);
  FEditor->setFont(QFont("Monospace"));
  FSplitter = new QSplitter(Qt::Vertical, this);
  FSplitter->setObjectName("Splitter");
  FSplitter->addWidget(FList);
  FSplitter->addWidget(FEditor);
  FSplitter->setStretchFactor(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FSplitter);
  connect(FList, &QListWidget::currentRowChanged, this, [this](int row) {
    if (FLoading || !FQuery || row < 0) return;
    FQuery->SetCurrentStatement(row);
    LoadEditor();
    if (OnCurrentStatementChanged) OnCurrentStatementChanged();
  });
  connect(FEditor, &QPlainTextEdit::textChanged, this, [this] {
    if (!FLoading) StoreEditorText();
  });
}

TStatementsPane::~TStatementsPane() = default;

void TStatementsPane::SetQuery(TVexaQuery* query) {
  FQuery = query;
}

void TStatementsPane::Reload() {
  if (!FQuery) return;
  FLoading = true;
  FList->clear();
  for (const TStatement& statement : FQuery->GetStatements())
    FList->addItem(QStr(statement.StatementName));
  FList->setCurrentRow(FQuery->CurrentStatementIndex);
  FLoading = false;
  LoadEditor();
}

void TStatementsPane::LoadEditor() {
  FLoading = true;
  TStatement* statement = FQuery ? FQuery->GetCurrentStatement() : nullptr;
  FEditor->setPlainText(statement ? Shown(statement->GetSQL()) : QString());
  FLoading = false;
}

int TStatementsPane::CurrentStatementIndex() const {
  return FQuery ? FQuery->CurrentStatementIndex : -1;
}

void TStatementsPane::SetCurrentStatement(int index) {
  if (!FQuery || index < 0 || index >= FQuery->GetStatements().GetCount()) return;
  FQuery->SetCurrentStatement(index);
  FLoading = true;
  FList->setCurrentRow(index);
  FLoading = false;
  LoadEditor();
}

void TStatementsPane::StoreEditorText() {
  if (!FQuery || FRunning) return;
  TStatement* statement = FQuery->GetCurrentStatement();
  if (!statement) return;
  const std::string text = StdStr(FEditor->toPlainText().replace("\n", "\r\n"));
  if (text != statement->GetSQL()) statement->SetSQL(text);
}

void TStatementsPane::SetRunning(bool running) {
  FRunning = running;
  FList->setEnabled(!running);
  FEditor->setReadOnly(running || FReadOnly);
}

void TStatementsPane::SetEditorReadOnly(bool readOnly) {
  FReadOnly = readOnly;
  FEditor->setReadOnly(FRunning || readOnly);
}

bool TStatementsPane::EditorReadOnly() const {
  return FEditor->isReadOnly();
}

int TStatementsPane::InsertStatement() {
  const int index = CurrentStatementIndex() + 1;
  FQuery->GetStatements().InsertNew(index);
  FQuery->Changed();
  Reload();
  SetCurrentStatement(index);
  return index;
}

bool TStatementsPane::DeleteSelectedStatements() {
  if (FQuery->GetStatements().GetCount() < 2) return false;
  const int index = CurrentStatementIndex();
  FQuery->GetStatements().Delete(index);
  FQuery->CurrentStatementIndex = std::min(index, FQuery->GetStatements().GetCount() - 1);
  FQuery->Changed();
  Reload();
  return true;
}

bool TStatementsPane::CanMoveUp() const {
  return FQuery && CurrentStatementIndex() > 0;
}

bool TStatementsPane::CanMoveDown() const {
  return FQuery && CurrentStatementIndex() < FQuery->GetStatements().GetCount() - 1;
}

void TStatementsPane::MoveUp() {
  const int index = CurrentStatementIndex();
  FQuery->GetStatements().Move(index, index - 1);
  FQuery->CurrentStatementIndex = index - 1;
  FQuery->Changed();
  Reload();
}

void TStatementsPane::MoveDown() {
  const int index = CurrentStatementIndex();
  FQuery->GetStatements().Move(index, index + 1);
  FQuery->CurrentStatementIndex = index + 1;
  FQuery->Changed();
  Reload();
}

void TStatementsPane::Beautify() {}

void TStatementsPane::Paste() {
  if (FEditor->hasFocus()) FEditor->paste();
}

int TStatementsPane::SplitterPercent() const {
  const QList<int> sizes = FSplitter->sizes();
  const int total = sizes.value(0) + sizes.value(1);
  return total > 0 ? sizes.value(0) * 100 / total : 40;
}

void TStatementsPane::SetSplitterPercent(int percent) {
  percent = std::clamp(percent, 5, 95);
  FSplitter->setSizes({percent * 10, (100 - percent) * 10});
}

QWidget* TStatementsPane::Editor() const {
  return FEditor;
}

QWidget* TStatementsPane::Grid() const {
  return FList;
}
