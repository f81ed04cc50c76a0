/*
 * Shows a repository's entries in a dialog and passes import requests on to the frame that holds
 * the tree. The index is read first as a background job, and the job's end creates the dialog on
 * the repository or reports why it could not be read. The toggle buttons yield a set of version
 * states, which goes to the frame and makes it rebuild its tree; imports end in callbacks that
 * apply this filter again. While the frame is importing, closing is refused and the commands other
 * than Help are off. The import of everything drives the same dialog, queries first and then
 * helps, and closes it afterwards.
 */
#include "shell/uRepositoryDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/uRepository.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "shell/uProgressDialog.h"
#include "shell/uRepositoryFrame.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"

namespace {

// The button starts checked, so its states count as shown until a stored setting or a click says
// otherwise.
QToolButton* ToggleButton(QWidget* parent, const char* name, const char* caption, const char* hint) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(caption);
  button->setToolTip(hint);
  button->setCheckable(true);
  button->setChecked(true);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  return button;
}

QLabel* LegendPanel(QWidget* parent, const char* name, const char* caption) {
  auto* panel = new QLabel(parent);
  panel->setObjectName(name);
  panel->setText(caption);
  return panel;
}

// A legend entry: the state's picture and its text.
QWidget* LegendEntry(QWidget* parent, QLabel* text, TVersionState state) {
  // Adding the text label to this layout makes the entry its parent. ApplyFilter relies on that:
  // it hides the label's parent, so that picture and text go together.
  auto* entry = new QWidget(parent);
  auto* layout = new QHBoxLayout(entry);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* picture = new QLabel(entry);
  const int size = parent->style()->pixelMetric(QStyle::PM_SmallIconSize);
  picture->setPixmap(RepositoryStateIcon(state).pixmap(size, size));
  layout->addWidget(picture);
  layout->addWidget(text);
  return entry;
}

const char* const HelpTopic = "importfromrepository";

} // namespace

// The order matters: the command bar registers actImportSelected before the frame is given that
// action, and the window rules come once the frame and the filter buttons they use exist. The
// repository is held by reference and must outlive the dialog.
TRepositoryDlg::TRepositoryDlg(TShellContext context, TRepository& repository, QWidget* parent)
    : QDialog(parent), FContext(context), FShell(*this, context), FRepository(repository) {
  setObjectName("RepositoryDlg");
  setWindowTitle("Repository");
  FShell.StateSection = "RepositoryDlg";
  auto* layout = new QVBoxLayout(this);

  layout->addWidget(CreateCommandBar());
  layout->addWidget(CreateFilterBar());
  RepositoryFrame1 = new TRepositoryFrame(context, this);
  RepositoryFrame1->SetSelectAction(FShell.Action("actImportSelected"));
  layout->addWidget(RepositoryFrame1, 1);
  ProgressFrame1 = new TRepositoryProgress(this);
  RepositoryFrame1->Progress = ProgressFrame1;
  layout->addWidget(ProgressFrame1);

  layout->addLayout(CreateStatusRow());
  SetWindowRules();
  RepositoryFrame1->SetRepository(&FRepository);
  resize(760, 480);
}

QToolBar* TRepositoryDlg::CreateCommandBar() {
  auto* toolBar = new QToolBar(this);
  toolBar->setObjectName("ToolBar1");
  toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QStyle* style = this->style();
  FShell.AddCommands({
      {.Name = "actImportQueries",
       .Caption = "Import &Queries",
       .Icon = style->standardIcon(QStyle::SP_ArrowDown),
       .Hint = "Import all queries in repository",
       .Run = [this] { ImportQueries(); }},
      {.Name = "actImportHelp",
       .Caption = "Import &Help",
       .Icon = style->standardIcon(QStyle::SP_ArrowDown),
       .Hint = "Import all sql help in repository",
       .Run = [this] { ImportHelp(); }},
      {.Name = "actImportSelected",
       .Caption = "&Import selected",
       .Icon = style->standardIcon(QStyle::SP_DialogOkButton),
       .Hint = "Import the selected item",
       .Run = [this] { ImportSelected(); },
       .Enabled =
           [this](std::string&) {
             // Only the GUID counts here. It is empty for a root or a category, while a detail
             // line answers with the GUID of the query or help above it.
             bool isHelp = false;
             return !RepositoryFrame1->SelectedGUID(isHelp).empty();
           }},
      {.Name = "actHelp",
       .Caption = "Help",
       .Icon = style->standardIcon(QStyle::SP_DialogHelpButton),
       .Run =
           [this] {
             if (FShell.Context().ClientDM) FShell.Context().ClientDM->ShowHelpTopic(HelpTopic);
           }},
  });
  FShell.AddItem(toolBar, "btnImportQueries", "actImportQueries");
  FShell.AddItem(toolBar, "btnImportHelp", "actImportHelp");
  FShell.AddItem(toolBar, "btnImportSelected", "actImportSelected");
  toolBar->addSeparator();
  ChkAutoCreateCats = new QCheckBox("&Auto create categories", toolBar);
  ChkAutoCreateCats->setObjectName("ChkAutoCreateCats");
  toolBar->addWidget(ChkAutoCreateCats);
  toolBar->addSeparator();
  FShell.AddItem(toolBar, "btnHelp", "actHelp");
  return toolBar;
}

QToolBar* TRepositoryDlg::CreateFilterBar() {
  // The filter: which version states the tree shows.
  auto* filterBar = new QToolBar(this);
  filterBar->setObjectName("FilterBar");
  filterBar->addWidget(new QLabel("Show: ", filterBar));
  btnNew = ToggleButton(filterBar, "btnNew", "Show new items", "Show new items");
  btnUpdated = ToggleButton(filterBar, "btnUpdated", "Show updated items", "Show updated items");
  btnOld =
      ToggleButton(filterBar, "btnOld", "Show items that are older", "Show items that are equal or older");
  // RepositoryStateIcon gives vsOlder and vsSame the same picture, so one icon stands for both
  // states of this button.
  btnOld->setIcon(RepositoryStateIcon(vsSame));
  btnNew->setIcon(RepositoryStateIcon(vsAbsent));
  btnUpdated->setIcon(RepositoryStateIcon(vsNewer));
  for (QToolButton* button : {btnNew, btnUpdated, btnOld}) {
    filterBar->addWidget(button);
    // The signal is clicked, not toggled: setChecked does not emit it, so restoring the stored
    // buttons does not run the filter with its progress window.
    connect(button, &QToolButton::clicked, this, [this] { FilterClick(); });
  }
  return filterBar;
}

QHBoxLayout* TRepositoryDlg::CreateStatusRow() {
  auto* statusBar = new QHBoxLayout;
  PanelNew = LegendPanel(this, "PanelNew", "= New");
  PanelUpdate = LegendPanel(this, "PanelUpdate", "= Updated Version");
  PanelSameOrOlder = LegendPanel(this, "PanelSameOrOlder", "= No Update Required");
  statusBar->addWidget(LegendEntry(this, PanelNew, vsAbsent));
  statusBar->addWidget(LegendEntry(this, PanelUpdate, vsNewer));
  statusBar->addWidget(LegendEntry(this, PanelSameOrOlder, vsSame));
  statusBar->addStretch(1);
  DoneButton = new QPushButton("&Done", this);
  DoneButton->setObjectName("DoneButton");
  DoneButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setObjectName("CancelButton");
  statusBar->addWidget(DoneButton);
  statusBar->addWidget(CancelButton);
  // Both buttons end in done(), as accept and reject call it, so neither can close the dialog
  // during an import.
  connect(DoneButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  auto* helpKey = new QShortcut(QKeySequence::HelpContents, this);
  connect(helpKey, &QShortcut::activated, FShell.Action("actHelp"), &QAction::trigger);
  return statusBar;
}

// Hooks the dialog into its shell. They read the frame and the buttons when called, so they
// reflect the state at that moment.
void TRepositoryDlg::SetWindowRules() {
  FShell.OnCommandEnabled = [this](const std::string& name) {
    // Help stays available during an import; the other commands wait, which keeps a second import
    // from being started from the toolbar.
    return !RepositoryFrame1->Importing() || name == "actHelp";
  };
  FShell.OnCanClose = [this](std::string& reason) {
    if (!RepositoryFrame1->Importing()) return true;
    reason = "Please wait for the import to end before closing this window";
    return false;
  };
  FShell.OnRestoreState = [this](TKsIniFileStore& store, const std::string& section) {
    // The keys must match those written in OnSaveState. A missing key reads as true, so a user
    // without stored settings sees new, updated and older items alike.
    btnNew->setChecked(store.ReadBool(section, "New1Checked", true));
    btnOld->setChecked(store.ReadBool(section, "SameorOlder1Checked", true));
    btnUpdated->setChecked(store.ReadBool(section, "Update1Checked", true));
  };
  FShell.OnSaveState = [this](TKsIniFileStore& store, const std::string& section) {
    store.WriteBool(section, "New1Checked", btnNew->isChecked());
    store.WriteBool(section, "SameorOlder1Checked", btnOld->isChecked());
    store.WriteBool(section, "Update1Checked", btnUpdated->isChecked());
  };
}

TRepositoryDlg::~TRepositoryDlg() = default;

// Showing the dialog rebuilds the tree from the buttons as they stand. The hide and show in
// ExecuteRepositoryDlgImportAll therefore do so again before its import collects the items.
void TRepositoryDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  setWindowTitle(QStr("Repository : " + FRepository.Name));
  ApplyFilter();
}

void TRepositoryDlg::done(int result) {
  std::string reason;
  if (!FShell.CanClose(reason)) {
    FContext.Prompter.MessageDlg(reason, TMsgDlgType::mtInformation, mbOK);
    // Returning without QDialog::done leaves the dialog open, and finished is not emitted.
    return;
  }
  QDialog::done(result);
}

// Turns the buttons into the states the tree shows. With only btnOld checked the set is {vsOlder,
// vsSame} and one legend entry remains; with none checked the set is empty and the tree keeps just
// its two roots.
void TRepositoryDlg::ApplyFilter() {
  std::set<TVersionState> states;
  if (btnNew->isChecked()) states.insert(vsAbsent);
  if (btnUpdated->isChecked()) states.insert(vsNewer);
  if (btnOld->isChecked()) states.insert({vsOlder, vsSame});
  // The parent is the entry made by LegendEntry; hiding the label alone would leave its picture
  // standing.
  PanelNew->parentWidget()->setVisible(btnNew->isChecked());
  PanelUpdate->parentWidget()->setVisible(btnUpdated->isChecked());
  PanelSameOrOlder->parentWidget()->setVisible(btnOld->isChecked());
  RepositoryFrame1->SetShownStates(states);
}

void TRepositoryDlg::FilterClick() {
  ShowProgressDlg(FContext, "Repository", "Loading filtered items", paNone, 1);
  ApplyFilter();
  // The rebuild has finished when ApplyFilter returns, so the progress window can go at once.
  SessionProgress(FContext).HideProgress();
}

void TRepositoryDlg::ImportSelected(std::function<void()> done) {
  // With nothing selected, or an import already running, the frame calls back before this call
  // returns; done must cope with that.
  RepositoryFrame1->ImportSelected(ChkAutoCreateCats->isChecked(), [this, done] {
    ApplyFilter();
    if (done) done();
  });
}

// The frame takes its items from the tree as it is filtered, so states whose button is off are not
// imported.
void TRepositoryDlg::BulkImport(bool helps, std::function<void()> done) {
  // Hidden before the frame is called, because a frame that cannot start calls finish at once;
  // hiding afterwards would leave the buttons hidden.
  DoneButton->hide();
  CancelButton->hide();
  auto finish = [this, done] {
    DoneButton->show();
    CancelButton->show();
    // The frame does not rebuild its tree after a bulk import, so it is done here, before the
    // caller is told.
    ApplyFilter();
    if (done) done();
  };
  if (helps)
    RepositoryFrame1->ImportAllHelps(ChkAutoCreateCats->isChecked(), finish);
  else
    RepositoryFrame1->ImportAllQueries(ChkAutoCreateCats->isChecked(), finish);
}

// The frame reloads the categories before the first query. If that fails no query is imported, yet
// done still runs.
void TRepositoryDlg::ImportQueries(std::function<void()> done) {
  BulkImport(false, std::move(done));
}

void TRepositoryDlg::ImportHelp(std::function<void()> done) {
  BulkImport(true, std::move(done));
}

void ExecuteRepositoryDlg(TShellContext context, std::shared_ptr<TRepository> repository, QWidget* parent,
                          std::function<void(TRepositoryDlg*)> opened,
                          std::function<void(const std::string& message)> failed) {
  ShowProgressDlg(context, "Reading repository", "Connecting to repository", paConnect, 2);
  // Filled by the job and read at its end. It is shared because this function has returned by
  // then.
  struct TRead {
    bool Success = false;
    std::string Message;
    int Code = 0;
  };
  auto read = std::make_shared<TRead>();
  // Without a parent window the application object receives the job's end.
  QObject* receiver = parent ? static_cast<QObject*>(parent) : qApp;
  context.WorkService().Submit(
      "Reading repository",
      [repository, read] { read->Success = repository->ReadRepositoryFile(read->Message, read->Code); },
      receiver,
      AtJobEnd(receiver, [context, repository, read, parent, opened, failed](const std::string& error) {
        SessionProgress(context).HideProgress();
        // Two failures meet here: an error of the job itself arrives in error, while a read that
        // returned false left its reason in the result. The job's error takes precedence in the
        // text.
        if (!error.empty() || !read->Success) {
          const std::string message =
              "Unable to read repository \r\n" + (error.empty() ? read->Message : error);
          context.Prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
          // failed comes before opened(nullptr): ExecuteRepositoryDlgImportAll stores the text in
          // the first and passes it on in the second.
          if (failed) failed(message);
          if (opened) opened(nullptr);
          return;
        }
        auto* dialog = new TRepositoryDlg(context, *repository, parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog keeps the repository it shows; once it closes, an
        // explorer that is shown lists what was imported.
        QObject::connect(dialog, &QObject::destroyed, [repository] {});
        QObject::connect(dialog, &QDialog::finished,
                         [context] { context.DataModule.Services.BuildQueryTree(); });
        dialog->ChkAutoCreateCats->setChecked(true);
        // Set before show, since Qt applies a change of modality only when a window is next shown.
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
        if (opened) opened(dialog);
      }));
}

void ExecuteRepositoryDlgImportAll(TShellContext context, std::shared_ptr<TRepository> repository,
                                   QWidget* parent, std::function<void(bool, const std::string&)> done) {
  // Carries the text from the failed callback, at the end of the call below, to the opened
  // callback that reports it.
  auto message = std::make_shared<std::string>();
  ExecuteRepositoryDlg(
      context, std::move(repository), parent,
      [context, done, message](TRepositoryDlg* dialog) {
        if (!dialog) {
          if (done) done(false, *message);
          return;
        }
        // Shown while it works, without holding the rest of the program.
        dialog->hide();
        dialog->setWindowModality(Qt::NonModal);
        dialog->show();
        // The dialog deletes itself when closed, so the later callbacks check this pointer; a
        // dialog that has gone counts as stopped.
        QPointer<TRepositoryDlg> guard(dialog);
        // Closed once the import's last job has been told, so nothing holds
        // the dialog open. A stopped import (Stop, a stop of the work, Exit,
        // a signal) goes no further and is told as not done.
        auto finish = [context, guard, done](bool stopped) {
          context.WorkService().WhenIdle(qApp, [guard, done, stopped] {
            if (guard) guard->close();
            if (done) done(!stopped, stopped ? "The import of the repository was stopped" : "");
          });
        };
        // The helps can start inside this callback because the frame has already cleared its
        // importing flag and the tree has been rebuilt. No to All ends the queries without
        // counting as stopped, so the helps still follow. Stop counts only if items were left:
        // chosen during the third of five it ends everything, during the fifth it does not.
        dialog->ImportQueries([guard, finish] {
          if (!guard || guard->RepositoryFrame1->Stopped()) return finish(true);
          guard->ImportHelp([guard, finish] { finish(!guard || guard->RepositoryFrame1->Stopped()); });
        });
      },
      [message](const std::string& shown) { *message = shown; });
}
