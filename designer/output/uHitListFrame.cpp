/*
 * Edits a hit list output in place: choices in the three drop-downs go straight into the output
 * given to LoadOutput, and OnModified tells the owner. LoadOutput fills the lists, at once or
 * after a job has read the searches, and ends in RefreshSearchState, which copies the chosen
 * search into the output and fetches its last run and hits. Work on the host runs as jobs, and the
 * controls are updated when a job ends. FLoading is set while code fills the lists, so that their
 * signals do not write back into the output.
 */
#include "designer/output/uHitListFrame.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uQueryHitlist.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostSearches.h"
#include "platform/db/ksClientDataSet.h"
#include "ui/PopUpText.h"
#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"

THitlistFrame::THitlistFrame(TShellContext context, QWidget* parent)
    : QWidget(parent), FContext(std::move(context)) {
  setObjectName("HitlistFrame1");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  CBHitlistName = new QComboBox(this);
  CBHitlistName->setObjectName("CBHitlistName");
  NewBtn = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogNewFolder), "&New", this);
  NewBtn->setObjectName("NewBtn");
  NewBtn->setToolTip("Create new hitlist");
  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(CBHitlistName, 1);
  searchRow->addWidget(NewBtn);
  auto* searchLabel = new QLabel("Hit&list Name", this);
  searchLabel->setBuddy(CBHitlistName);
  form->addRow(searchLabel, searchRow);
  CBStatement = new QComboBox(this);
  CBStatement->setObjectName("CBStatement");
  auto* statementLabel = new QLabel("S&tatement", this);
  statementLabel->setBuddy(CBStatement);
  form->addRow(statementLabel, CBStatement);
  CBField = new QComboBox(this);
  CBField->setObjectName("CBField");
  auto* fieldLabel = new QLabel("&Field", this);
  fieldLabel->setBuddy(CBField);
  form->addRow(fieldLabel, CBField);
  LabelLastRun = new QLabel("Last run:", this);
  LabelLastRun->setObjectName("LabelLastRun");
  LabelNoOfHits = new QLabel("No of hits:", this);
  LabelNoOfHits->setObjectName("LabelNoOfHits");
  form->addRow(LabelLastRun);
  form->addRow(LabelNoOfHits);
  BtnPopulate = new QPushButton("Populate", this);
  BtnPopulate->setObjectName("BtnPopulate");
  BtnPopulate->setToolTip("Populate hitlist");
  form->addRow(new QLabel("Populate hitlist", this), BtnPopulate);
  layout->addLayout(form);
  layout->addStretch(1);

  // Qt sends this signal for changes made by code too, clear() and the first addItem() included,
  // hence the FLoading test here and in the two handlers below.
  connect(CBHitlistName, &QComboBox::currentIndexChanged, this, [this] {
    if (FLoading) return;
    RefreshSearchState();
    Changed();
  });
  connect(CBStatement, &QComboBox::currentIndexChanged, this, [this] {
    if (FLoading || !FOutput) return;
    FOutput->Statement = ChosenStatement();
    FillFields();
    Changed();
  });
  connect(CBField, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    if (FLoading || !FOutput) return;
    FOutput->FieldName = StdStr(text);
    UpdateButton();
    Changed();
  });
  connect(NewBtn, &QPushButton::clicked, this, [this] { NewSearch(); });
  connect(BtnPopulate, &QPushButton::clicked, this, [this] { Populate(); });
}

void THitlistFrame::Changed() {
  if (OnModified) OnModified();
}

TStatement* THitlistFrame::ChosenStatement() const {
  // The combo keeps each statement's GUID; the statement is the query's.
  if (!FOutput || CBStatement->currentIndex() < 0) return nullptr;
  return FOutput->GetQuery()->GetStatements().FindByGUID(StdStr(CBStatement->currentData().toString()));
}

void THitlistFrame::UpdateButton() {
  BtnPopulate->setEnabled(FOutput && !CBHitlistName->currentText().isEmpty() &&
                          CBStatement->currentIndex() >= 0 && !CBField->currentText().isEmpty());
}

void THitlistFrame::FillFields() {
  // The flag is put back as it was, not cleared: the fill in LoadOutput calls this while still
  // loading, the statement handler when it is not.
  const bool loading = FLoading;
  FLoading = true;
  CBField->clear();
  TStatement* statement = ChosenStatement();
  // Only plain integer fields of rows the statement holds can be ids.
  if (const TClientDataSet* rows = statement ? FetchedRows(statement) : nullptr)
    for (const TFieldDef& field : rows->GetFieldDefs())
      if (field.DataType == ftInteger) CBField->addItem(QStr(field.Name));
  // addItem makes the first entry current, so the choice is cleared before the output's own field
  // is looked for. If that field is not listed, nothing is selected and the button stays disabled.
  CBField->setCurrentIndex(-1);
  if (FOutput)
    for (int i = 0; i < CBField->count(); ++i)
      if (SameText(StdStr(CBField->itemText(i)), FOutput->FieldName)) CBField->setCurrentIndex(i);
  FLoading = loading;
  UpdateButton();
}

// The output is kept by pointer, so it must stay alive until another one, or null, is loaded. Null
// empties the statement and field lists and disables the button.
void THitlistFrame::LoadOutput(TQueryOutputHitlist* output) {
  FOutput = output;
  if (!output) {
    FLoading = true;
    CBStatement->clear();
    CBField->clear();
    FLoading = false;
    UpdateButton();
    return;
  }
  TQuorinParams& params = FContext.Params;
  auto fill = [this] {
    // Read from FOutput when the fill runs, not taken from the argument: at the end of a job
    // another output, or null, may have been loaded. With null only the search names are listed.
    TQueryOutputHitlist* output = FOutput;
    FLoading = true;
    CBHitlistName->clear();
    TSearchList& searches = SearchList(FContext.Params);
    for (int i = 0; i < searches.GetCount(); ++i)
      CBHitlistName->addItem(QStr(searches.GetItem(i)->SearchName));
    CBStatement->clear();
    if (output) {
      TStatementList& statements = output->GetQuery()->GetStatements();
      for (int i = 0; i < statements.GetCount(); ++i)
        if (statements.GetItem(i)->StatementType == stDataSet)
          CBStatement->addItem(QStr(statements.GetItem(i)->GetCaption()),
                               QStr(statements.GetItem(i)->GetGUID()));
      // Nothing shows as chosen that the output has not chosen.
      CBStatement->setCurrentIndex(-1);
      CBHitlistName->setCurrentIndex(
          CBHitlistName->findText(QStr(output->GetSearchName()), Qt::MatchExactly));
      // findData gives -1 for a statement that is not listed, such as one that is not a data set,
      // and nothing is then selected.
      if (output->Statement)
        CBStatement->setCurrentIndex(CBStatement->findData(QStr(output->Statement->GetGUID())));
    }
    FillFields();
    FLoading = false;
    RefreshSearchState();
  };
  (void)output;
  if (SearchList(params).GetCount() > 0) return fill();
  // The host's searches are read once, as a job.
  TShellWindow::Holding(*this).RunJob(
      "Reading the host's searches", [&params] { SearchList(params).ReadAll(); },
      [fill](const std::string&) { fill(); });
}

// The button is set first because the method may return early, without an output or a known
// search. The output takes the name and its own copy of the search before the job starts; the
// labels change only when the job ends.
void THitlistFrame::RefreshSearchState() {
  UpdateButton();
  // The search of the name chosen, in the session's list as it is now.
  TSearch* search = CBHitlistName->currentIndex() < 0
                        ? nullptr
                        : SearchList(FContext.Params).FindByName(StdStr(CBHitlistName->currentText()));
  if (!FOutput || !search) return;
  FOutput->SetSearchName(search->SearchName);
  FOutput->GetSearch().Assign(*search);
  struct TState {
    Variant Date;
    int Hits = -1;
  };
  // Shared by the job, which fills it, and the closing callback, which reads it, as this method's
  // locals are gone by then. Hits stays -1 until a count is read, and -1 leaves the label blank.
  auto state = std::make_shared<TState>();
  // The job reads a copy of the output's search (the host's search object
  // shared), which the designer's query may outlive or lose meanwhile.
  auto copy = std::make_shared<TSearch>();
  copy->Assign(FOutput->GetSearch());
  TShellWindow::Holding(*this).RunJob(
      "Reading the search " + search->SearchName,
      [copy, state] {
        state->Date = copy->DateRan();
        state->Hits = copy->NoOfHits();
      },
      [this, state](const std::string&) {
        const bool dated = !state->Date.IsNull() && !state->Date.IsEmpty();
        LabelLastRun->setText(QStr(
            "Last run: " + (dated ? FormatDateTime("dd/mm/yyyy", state->Date.AsDateTime()) : "Not run")));
        LabelNoOfHits->setText(state->Hits == -1 ? QString() : QString("No of hits: %1").arg(state->Hits));
      });
}

void THitlistFrame::NewSearch() {
  std::string name;
  if (!ExecuteGetTextDlg(FContext, name, 40, "Hitlist name", "Name")) return;
  // Keeps its false if AddExternalSearch throws, and the callback then adds no entry to the list.
  auto added = std::make_shared<bool>(false);
  TQuorinParams& params = FContext.Params;
  TShellWindow::Holding(*this).RunJob(
      "Creating the search " + name,
      [&params, name, added] { *added = SearchList(params).AddExternalSearch(name); },
      [this, added](const std::string& error) {
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        if (!*added) return;
        TSearch* search = SearchList(FContext.Params).Last();
        CBHitlistName->addItem(QStr(search->SearchName));
        // Making the new entry current sends the change signal, and its handler stores the search
        // in the output, refreshes the state and reports the change.
        CBHitlistName->setCurrentIndex(CBHitlistName->count() - 1);
      });
}

void THitlistFrame::Populate(std::function<void()> done) {
  if (!FOutput) return;
  TQueryOutputHitlist* output = FOutput;
  // Disabled until the job ends, so that a second click cannot start it again; RefreshSearchState
  // enables it if the choices are still complete.
  BtnPopulate->setEnabled(false);
  TShellWindow& shell = TShellWindow::Holding(*this);
  // The output is the query's, which the job holds with the window.
  shell.RunJob(
      "Populating " + output->GetSearchName(), [output, keep = shell.SharedWithJobs] { output->Populate(); },
      [this, done](const std::string& error) {
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        RefreshSearchState();
        // Called after a failure as well, but not when there was no output to populate.
        if (done) done();
      });
}
