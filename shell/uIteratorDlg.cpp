/*
 * Lets the user pick a report variable and the SQL help whose items are to be run through, and
 * stores both in the query runner. Selecting a variable makes FillHelpList start a job that finds
 * the helps on offer; its completion replaces FHelps and refills the combo box. The "..." button
 * can add a further help to both. BtnOKClick loads the chosen help into the runner in a second
 * job, and the dialog accepts itself only when that has succeeded. FHelps and the combo box are
 * matched by help name, so they have to change together.
 */
#include "shell/uIteratorDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "designer/uParamListFrame.h"
#include "designer/uSQLHelpListDlg.h"
#include "engine/uQueryParams.h"
#include "engine/uQueryRunner.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQuery.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"

// Empty by default, and tested before it is called, because calling an empty std::function throws.
std::function<TSQLHelp*(QWidget* parent, TQueryParameter& variable)> ChooseSQLHelpForVariable;

TSQLHelp* ChooseSQLHelpFromList(const TShellContext& context, QWidget* parent, TQueryParameter& variable) {
  TSQLHelpList* list = SessionSQLHelpList();
  // Without a session list the answer is null, which the caller treats as a cancelled choice.
  if (!list) return nullptr;
  return ExecuteSQLHelpListDlgSelect(context, *list, BaseParamType(variable.GetParamType()), parent);
}

TIteratorDlg::TIteratorDlg(TShellContext context, TVexaQueryRunner& runner, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FRunner(runner), FHelps(std::make_shared<TSQLHelpList>()) {
  setObjectName("IteratorDlg");
  setWindowTitle("Choose iterator");
  auto* layout = new QVBoxLayout(this);
  auto* variableLabel = new QLabel("&Variable", this);
  // The variable list in its iterator form: values are set here, nothing is added or removed.
  ParamListFrame1 = new TParamListFrame(this);
  ParamListFrame1->setObjectName("ParamListFrame1");
  ParamListFrame1->SetRunMode(true);
  ParamListFrame1->Attach(this, &runner.GetQuery());
  variableLabel->setBuddy(ParamListFrame1);
  layout->addWidget(variableLabel);
  layout->addWidget(ParamListFrame1, 1);
  auto* helpLabel = new QLabel("SQL &Help Item to iterate through", this);
  layout->addWidget(helpLabel);
  auto* helpRow = new QHBoxLayout;
  CBSQLHelp = new QComboBox(this);
  CBSQLHelp->setObjectName("CBSQLHelp");
  helpLabel->setBuddy(CBSQLHelp);
  BtnSQLHelpCats = new QPushButton("...", this);
  BtnSQLHelpCats->setObjectName("BtnSQLHelpCats");
  BtnSQLHelpCats->setToolTip("Choose from SQL Help dialog");
  helpRow->addWidget(CBSQLHelp, 1);
  helpRow->addWidget(BtnSQLHelpCats);
  layout->addLayout(helpRow);
  auto* buttons = new QDialogButtonBox(this);
  BtnOK = buttons->addButton("Save ", QDialogButtonBox::AcceptRole);
  BtnOK->setObjectName("BtnOK");
  BtnOK->setDefault(true);
  BtnCancel = buttons->addButton(QDialogButtonBox::Cancel);
  BtnCancel->setObjectName("BtnCancel");
  BtnHelp = buttons->addButton(QDialogButtonBox::Help);
  BtnHelp->setObjectName("BtnHelp");
  layout->addWidget(buttons);
  connect(BtnOK, &QPushButton::clicked, this, [this] { FShell.RunCommand([this] { BtnOKClick(); }); });
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  FShell.BindHelp(BtnHelp, "runningqueries");
  connect(BtnSQLHelpCats, &QPushButton::clicked, this, [this] {
    // Needs a selected variable, as the result is dereferenced below. FillHelpList sees to that by
    // disabling the button while the selected index is negative.
    TQueryParameter* variable = FRunner.GetQuery().GetParameters().GetItem(SelectedVariable());
    TSQLHelp* chosen = ChooseSQLHelpForVariable ? ChooseSQLHelpForVariable(this, *variable)
                                                : ChooseSQLHelpFromList(FShell.Context(), this, *variable);
    if (!chosen) return;
    // A help already on offer under this name is not added twice; its entry is just selected. A
    // new one is copied into FHelps as well as the combo box, since BtnOKClick looks the text up
    // in FHelps.
    if (!FHelps->FindByName(chosen->GetHelpName())) {
      TSQLHelp& added = FHelps->AddNew();
      added.Assign(*chosen, false);
      CBSQLHelp->addItem(QStr(added.GetHelpName()));
    }
    CBSQLHelp->setCurrentIndex(CBSQLHelp->findText(QStr(chosen->GetHelpName())));
  });

  // The index chosen before refers to the list as it is now: the reload sorts it.
  const TQueryParameter* chosen =
      runner.ParamIndex >= 0 ? runner.GetQuery().GetParameters().GetItem(runner.ParamIndex) : nullptr;
  ParamListFrame1->Reload(false);
  // The position is found again by name after the sort. For example, with variables C, A, B and
  // index 0, C is chosen; sorted to A, B, C it has index 2, and ParamIndex follows it.
  if (chosen) runner.ParamIndex = runner.GetQuery().GetParameters().IndexOfName(chosen->GetParamName());
  // Wide enough for a variable's value beside its name.
  resize(std::max(sizeHint().width(), fontMetrics().horizontalAdvance('M') * 56), sizeHint().height());
  FShell.OnCommandEnabled = [](const std::string&) { return true; };
  connect(ParamListFrame1->RzListParams, &QTreeWidget::itemSelectionChanged, this,
          [this] { FillHelpList(); });
  // Set before SelectVariable, whose selection change already leads to FillHelpList; the
  // completion there uses this name to preselect the help chosen last time.
  FWantedHelp = runner.ParamIndex >= 0 ? runner.GetHelp().GetHelpName() : std::string();
  if (runner.ParamIndex >= 0) SelectVariable(runner.ParamIndex);
  FillHelpList();
}

TIteratorDlg::~TIteratorDlg() = default;

int TIteratorDlg::SelectedVariable() const {
  return ParamListFrame1->SelectedIndex();
}

void TIteratorDlg::SelectVariable(int index) {
  TQueryParamList& parameters = FRunner.GetQuery().GetParameters();
  // An index outside the list is ignored and the selection stays as it was.
  if (index >= 0 && index < parameters.GetCount())
    ParamListFrame1->SelectParameter(parameters.GetItem(index));
}

void TIteratorDlg::FillHelpList() {
  // The old entries go at once, so while the job runs no help of the previously selected variable
  // can be confirmed: BtnOKClick refuses an empty choice.
  CBSQLHelp->clear();
  const int index = SelectedVariable();
  CBSQLHelp->setEnabled(index >= 0);
  BtnSQLHelpCats->setEnabled(index >= 0);
  if (index < 0) return;
  const TQueryParameter* variable = FRunner.GetQuery().GetParameters().GetItem(index);
  // Each job fills a list of its own. FHelps, which the window uses meanwhile, is exchanged only
  // in the completion.
  auto helps = std::make_shared<TSQLHelpList>();
  FShell.RunJob(
      "Finding the pick lists of " + variable->GetParamName(),
      [variable, helps] { ResolveParameterHelps(*variable, *helps); },
      [this, helps, index](const std::string& error) {
        // An error is reported but does not end the completion: the combo box is still filled with
        // whatever the list holds.
        if (!error.empty()) FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // The selection moved on while the helps were found: its own job fills the list.
        if (SelectedVariable() != index) return;
        FHelps = helps;
        CBSQLHelp->clear();
        for (const TSQLHelp& help : *FHelps)
          if (!help.GetHelpName().empty()) CBSQLHelp->addItem(QStr(help.GetHelpName()));
        // Index -1 leaves nothing chosen, and findText gives -1 too when the wanted help is no
        // longer offered. The name is cleared afterwards, so it preselects once and later fills
        // start without a choice.
        CBSQLHelp->setCurrentIndex(FWantedHelp.empty() ? -1 : CBSQLHelp->findText(QStr(FWantedHelp)));
        FWantedHelp.clear();
        FShell.UpdateActions();
      });
}

void TIteratorDlg::BtnOKClick() {
  IPrompter& prompter = FShell.Context().Prompter;
  if (CBSQLHelp->currentIndex() < 0) {
    prompter.MessageDlg("You must define a parameter to iterate", TMsgDlgType::mtError, mbOK);
    CBSQLHelp->setFocus();
    return;
  }
  const int variable = SelectedVariable();
  if (variable < 0) {
    prompter.MessageDlg("You must define a list to iterate through", TMsgDlgType::mtError, mbOK);
    ParamListFrame1->RzListParams->setFocus();
    return;
  }
  // Looked up by text and not by position: helps without a name are left out of the combo box, so
  // the two positions can differ.
  TSQLHelp* chosen = FHelps->FindByName(StdStr(CBSQLHelp->currentText()));
  if (!chosen) return;
  TVexaQueryRunner* runner = &FRunner;
  // The job captures FHelps beside the raw pointer. That keeps the list, and with it the chosen
  // help, alive even if FHelps is replaced before the load ends.
  FShell.RunJob(
      "Loading the pick list " + chosen->GetHelpName(),
      [runner, chosen, helps = FHelps] { runner->GetHelp().Assign(*chosen, true); },
      [this, runner, variable](const std::string& error) {
        if (!error.empty()) {
          FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
          return;
        }
        // The index is stored only after the load succeeded; on an error the dialog stays open for
        // another try.
        runner->ParamIndex = variable;
        // Has to come before accept(), which ends in done(): that skips the check for running work
        // only when this flag is set.
        FChosen = true;
        accept();
      });
}

// Accepting, cancelling and closing the dialog by its frame all pass through here, so this one
// check keeps it open while its work runs.
void TIteratorDlg::done(int result) {
  std::string reason;
  // Closing on the choice comes at the end of the dialog's own work.
  if (!FChosen && !FShell.CanClose(reason)) {
    FShell.Context().Prompter.MessageDlg(reason, TMsgDlgType::mtInformation, mbOK);
    return;
  }
  QDialog::done(result);
}

bool ExecuteIteratorDlg(TShellContext context, TVexaQueryRunner& runner, QWidget* parent) {
  TIteratorDlg dialog(context, runner, parent);
  return dialog.exec() == QDialog::Accepted;
}
