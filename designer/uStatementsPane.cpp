/*
 * Passes the designer window's calls on to the statements frame it holds and hands the frame's
 * signals back through two callbacks. It adds a little state and policy of its own: a running flag
 * that locks the grid and holds back the storing of editor text, and a splitter position expressed
 * in percent.
 */
#include "designer/uStatementsPane.h"

#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include "designer/uFrameStatements.h"
#include "designer/uSQLEditor.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"

TStatementsPane::TStatementsPane(TShellWindow& designer, QWidget* parent) : QWidget(parent) {
  setObjectName("pgEditPane");
  FFrame = new TFrameStatements(designer, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FFrame);
  // The callback is read when the signal arrives, so the window may set it at a later time; while
  // it is unset the signal is dropped.
  connect(FFrame, &TFrameStatements::CurrentStatementChanged, this, [this] {
    if (OnCurrentStatementChanged) OnCurrentStatementChanged();
  });
  connect(FFrame, &TFrameStatements::Modified, this, [this] {
    if (OnModified) OnModified();
  });
}

TStatementsPane::~TStatementsPane() = default;

void TStatementsPane::SetQuery(TVexaQuery* query) {
  FFrame->SetQuery(query);
}

void TStatementsPane::Reload() {
  FFrame->Reload();
}

void TStatementsPane::FillHostDataBases() {
  FFrame->FillHostDataBases();
}

int TStatementsPane::CurrentStatementIndex() const {
  return FFrame->CurrentStatementIndex();
}

void TStatementsPane::SetCurrentStatement(int index) {
  FFrame->SetCurrentStatement(index);
}

// Equal text is not stored, so a call without an edit leaves the query untouched. During a run the
// text is not stored at all, and without a current statement there is nowhere to put it.
void TStatementsPane::StoreEditorText() {
  const TStatement* statement = FFrame->CurrentStatement();
  if (!FRunning && statement && FFrame->Editor().Text() != statement->GetSQL()) FFrame->StoreEditorText();
}

void TStatementsPane::SetRunning(bool running) {
  FRunning = running;
  FFrame->SetRunning(running);
  // The statements stay as the run found them.
  FFrame->Grid().setEnabled(!running);
}

void TStatementsPane::SetEditorReadOnly(bool readOnly) {
  FFrame->SetEditorReadOnly(readOnly);
}

bool TStatementsPane::EditorReadOnly() const {
  return FFrame->Editor().isReadOnly();
}

int TStatementsPane::InsertStatement() {
  return FFrame->InsertStatement();
}

bool TStatementsPane::DeleteSelectedStatements() {
  return FFrame->DeleteSelectedStatements();
}

bool TStatementsPane::CanMoveUp() const {
  return FFrame->CanMoveUp();
}

bool TStatementsPane::CanMoveDown() const {
  return FFrame->CanMoveDown();
}

void TStatementsPane::MoveUp() {
  FFrame->ActionUpExecute();
}

void TStatementsPane::MoveDown() {
  FFrame->ActionDownExecute();
}

void TStatementsPane::Beautify() {
  FFrame->Beautify();
}

void TStatementsPane::Paste() {
  FFrame->Paste();
}

// Heights of 200 and 300 give 40. Before the splitter has a size the total is 0, and the fixed 40
// avoids a division by zero.
int TStatementsPane::SplitterPercent() const {
  const QList<int> sizes = FFrame->Splitter().sizes();
  const int total = sizes.value(0) + sizes.value(1);
  return total > 0 ? sizes.value(0) * 100 / total : 40;
}

void TStatementsPane::SetSplitterPercent(int percent) {
  // The limits keep both parts from getting a size of 0. QSplitter scales the sizes to its real
  // height, so only their ratio counts: 40 gives 400 to 600.
  percent = std::clamp(percent, 5, 95);
  FFrame->Splitter().setSizes({percent * 10, (100 - percent) * 10});
}

QWidget* TStatementsPane::Editor() const {
  return &FFrame->Editor();
}

QWidget* TStatementsPane::Grid() const {
  return &FFrame->Grid();
}
