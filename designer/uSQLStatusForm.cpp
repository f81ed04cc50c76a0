/*
 * Builds the dock that shows a query's variables, the description of its current statement and its
 * plan, with a progress view that takes the place of the tabs. SetQuery hands one query pointer to
 * the form, the description frame and the variable list. Prepare then refreshes the title and
 * description from it, so it belongs after SetQuery. Description edits go straight to the current
 * statement, while the plan is read-only text passed in by SetPlan.
 */
#include "designer/uSQLStatusForm.h"
#include "designer/uParamListFrame.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "designer/uProgressFrame.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "ui/uQtAdapt.h"
#include "ui/uTabPages.h"

TStatementDescFrame::TStatementDescFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("StatementDescFrame");
  DescLabel = new QLabel("&Description", this);
  DescLabel->setObjectName("lblDescription");
  DescMemo = new QPlainTextEdit(this);
  DescMemo->setObjectName("MemoDescription");
  DescLabel->setBuddy(DescMemo);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(DescLabel);
  layout->addWidget(DescMemo, 1);
  // Each edit is written at once, with the memo's bare line feeds turned into CR LF: "a\nb" is
  // stored as "a\r\nb".
  connect(DescMemo, &QPlainTextEdit::textChanged, this, [this] {
    if (FLoading || !Query) return;
    if (TStatement* statement = Query->GetCurrentStatement())
      statement->SetDescription(StdStr(DescMemo->toPlainText().replace("\n", "\r\n")));
  });
}

void TStatementDescFrame::Load() {
  if (!Query) return;
  TStatement* statement = Query->GetCurrentStatement();
  if (!statement) return;
  // setPlainText emits textChanged before it returns; the flag keeps that handler from writing the
  // text just loaded back to the statement.
  FLoading = true;
  DescLabel->setText(QStr("Description of " + statement->StatementName));
  DescMemo->setPlainText(QStr(statement->GetDescription()).replace("\r\n", "\n"));
  FLoading = false;
}

TSQLStatusForm::TSQLStatusForm(QWidget* parent) : QDockWidget("Query Status", parent) {
  setObjectName("SQLStatusForm");
  auto* body = new QWidget(this);
  Progress = new TProgressFrame(body);
  Progress->hide();
  Pages = new QTabWidget(body);
  Pages->setObjectName("PageControl1");
  VariablesPage = new QWidget(Pages);
  VariablesPage->setObjectName("tsVariables");
  ParamList = new TParamListFrame(VariablesPage);
  // F5 runs the entire query in the designer: the list's Sort keeps its
  // menu item only, so that the key has one owner wherever the focus is.
  ParamList->ActionSort->setShortcut(QKeySequence());
  (new QVBoxLayout(VariablesPage))->addWidget(ParamList);
  // PlanIndex is used as the plan tab's position, so the order of the addTab calls must agree with
  // it.
  Pages->addTab(VariablesPage, "Variables");
  DescFrame = new TStatementDescFrame(Pages);
  Pages->addTab(DescFrame, "Statement Description");
  memoPlan = new QPlainTextEdit(Pages);
  memoPlan->setObjectName("memoPlan");
  memoPlan->setReadOnly(true);
  memoPlan->setLineWrapMode(QPlainTextEdit::NoWrap);
  Pages->addTab(memoPlan, "Plan");
  Pages->setTabToolTip(PlanIndex, "See query plan");
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(Progress, 1);
  layout->addWidget(Pages, 1);
  setWidget(body);
}

void TSQLStatusForm::SetQuery(TVexaQuery* query) {
  FQuery = query;
  DescFrame->Query = query;
  ParamList->Attach(parentWidget(), query);
  if (query) ParamList->Reload(true);
}

void TSQLStatusForm::SetProgressMode(bool on, std::function<void()> stop) {
  // The stop callback is held only while progress is on; turning it off drops the callback and
  // whatever it captured.
  Progress->OnStop = on ? std::move(stop) : nullptr;
  Progress->setVisible(on);
  Pages->setVisible(!on);
}

bool TSQLStatusForm::ProgressMode() const {
  // isHidden tells the widget's own state, so the answer holds even while the dock itself is
  // closed.
  return !Progress->isHidden();
}

void TSQLStatusForm::Prepare(bool firebirdHost) {
  if (FQuery) setWindowTitle(QStr(FQuery->GetSQLName() + " - status"));
  ShowTabPage(*Pages, PlanIndex, firebirdHost);
  DescFrame->Load();
}

void TSQLStatusForm::SetPlan(const std::string& plan) {
  memoPlan->setPlainText(QStr(plan).replace("\r\n", "\n"));
}
