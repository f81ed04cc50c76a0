/*
 * Takes one report through opening, locking, running and saving in a modal dialog. The first show
 * starts Prepare, which goes on to Lock and FillDetails; until then BtnExecuteClick does nothing.
 * The slow work is done in jobs given to FShell.RunJob, each with a function for the work and one
 * for its end, and the two share results through a shared pointer. The jobs also hold FRunner,
 * whose query the pages point into, so it lives as long as either needs it. Closing goes through
 * done, which may save first, and the destructor hands the unlocking to the work service.
 */
#include "shell/uRunQueryDlg.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "designer/uOutputFileFrame.h"
#include "designer/uParamListFrame.h"
#include "designer/uProgressFrame.h"
#include "engine/outputs/uQueryOutput.h"
#include "engine/uQueryParams.h"
#include "engine/uQueryRunner.h"
#include "engine/uRunTurn.h"
#include "engine/uSQLHelp.h"
#include "engine/uSQLLock.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "shell/uContentLinks.h"
#include "shell/uIteratorDlg.h"
#include "shell/uQueryFinishedDlg.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uTabPages.h"

// While this is empty, Prepare uses AskPasswordInBox. A function set here has to check the
// password itself: true lets the report go on to be locked, false closes the dialog without a
// message.
std::function<bool(QWidget* parent, TVexaQuery& query)> AskQueryPassword;

namespace {

// A report never run holds no period (its file keeps 0): nothing was measured.
std::string RunTimeText(TDateTime period) {
  if (period.Val == NoDate.Val || period.Val <= 0) return "Not measured";
  return FormatDateTime("hh'hr' mm'min' ss'sec'", period);
}

// The password box used until the program's own query password dialog is set.
bool AskPasswordInBox(QWidget* parent, TVexaQuery& query) {
  QInputDialog box(parent);
  box.setObjectName("QueryPasswordDlg");
  box.setWindowTitle("Query password");
  box.setLabelText(QStr("Enter the password of " + query.GetSQLName()));
  box.setTextEchoMode(QLineEdit::Password);
  if (box.exec() != QDialog::Accepted) return false;
  // Cancel and a wrong password both come back as false, so there is one attempt for each opening
  // of the dialog.
  return StdStr(box.textValue()) == query.GetPassword();
}

// The query belongs to the runner, which a job can keep longer than the dialog. RunEnded therefore
// takes a run's callbacks out again, and BtnExecuteClick sets new ones for the next run.
void ClearQueryHooks(TVexaQuery& query) {
  query.OnWaitForTurn = nullptr;
  query.OnRunWithoutTurn = nullptr;
  query.OnBeforeOutputs = nullptr;
  query.OnAfterOutputs = nullptr;
  query.SetOutputProgressHandler(nullptr);
}

} // namespace

// False means the user has already been told where the workbook is, so a caller needs no message
// of its own.
bool OpenWorkbookOnDesktop(IPrompter& prompter, const std::string& file) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(QStr(file)))) return true;
  prompter.MessageDlg("No program on this desktop opens spreadsheets.\r\nThe workbook is written to " + file,
                      TMsgDlgType::mtInformation, mbOK);
  return false;
}

// The runner is made before the body runs because CreateControls hands its query to the variables
// and outputs pages.
TRunQueryDlg::TRunQueryDlg(TShellContext context, const std::string& sqlName, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FSQLName(sqlName),
      FRunner(std::make_shared<TVexaQueryRunner>()) {
  setObjectName("RunQueryDlg");
  setWindowTitle("Run Query");
  CreateControls();
  // Answers true whatever the command; the handlers check the state themselves, as BtnExecuteClick
  // does with FPrepared.
  FShell.OnCommandEnabled = [](const std::string&) { return true; };
}

TRunQueryDlg::~TRunQueryDlg() {
  if (!FLocked) return;
  // However the dialog went, the lock goes: on the session's worker, which
  // keeps the runner (and its report) until the job has ended.
  FShell.Context().WorkService().SubmitCleanUp("Unlocking " + FSQLName,
                                               [runner = FRunner] { runner->GetQuery().GetLock().Unlock(); });
  if (ReportNodeChanged) ReportNodeChanged(FRunner->GetQuery().SQLID);
}

void TRunQueryDlg::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  ProgressFrame1 = new TProgressFrame(this);
  ProgressFrame1->setObjectName("ProgressFrame1");
  ProgressFrame1->setVisible(false);
  layout->addWidget(ProgressFrame1);

  RzPageControl1 = new QTabWidget(this);
  RzPageControl1->setObjectName("RzPageControl1");
  layout->addWidget(RzPageControl1, 1);

  CreateDetailsPage();
  CreateVariablesPage();
  CreateExcelOptionsPage();
  CreateOutputAndHitlistPages();
  // Details has to be the first page added, since the loop starts at 1 and leaves tab 0 visible.
  // The other four stay hidden until FillDetails knows what the report has.
  for (int i = 1; i < RzPageControl1->count(); ++i)
    ShowTabPage(*RzPageControl1, i, false);

  layout->addWidget(CreateButtonPanel());
  resize(560, 480);
}

void TRunQueryDlg::CreateDetailsPage() {
  pgDetails = new QWidget;
  pgDetails->setObjectName("pgDetails");
  auto* details = new QVBoxLayout(pgDetails);
  auto* form = new QFormLayout;
  const auto value = [this](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
  };
  CaptionEdited = value("CaptionEdited");
  capVersion = value("capVersion");
  CaptionRun = value("CaptionRun");
  capRunTime = value("capRunTime");
  form->addRow("Last edited", CaptionEdited);
  form->addRow("Version", capVersion);
  form->addRow("Last run", CaptionRun);
  form->addRow("Run time", capRunTime);
  details->addLayout(form);
  // Each notice starts hidden; FillDetails shows it when the report calls for it.
  const auto notice = [this, details](const char* name, const char* text) {
    auto* panel = new QLabel(text, this);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setWordWrap(true);
    panel->setVisible(false);
    details->addWidget(panel);
    return panel;
  };
  LaterPanel = notice("LaterPanel", "Report written with newer version of Quorin");
  pnlExport = notice("pnlExport", "Data export enabled");
  auto* description = new QGroupBox("&Description", pgDetails);
  auto* descriptionLayout = new QVBoxLayout(description);
  Viewer = new THtmlFolderViewer(description);
  Viewer->setObjectName("Viewer");
  Viewer->SetHtmlFolder(FShell.Context().Params.GetHTMLPath());
  descriptionLayout->addWidget(Viewer);
  details->addWidget(description, 1);
  RzPageControl1->addTab(pgDetails, "Details");
}

void TRunQueryDlg::CreateVariablesPage() {
  pgVariables = new QWidget;
  pgVariables->setObjectName("pgVariables");
  auto* variables = new QVBoxLayout(pgVariables);
  ParamListFrame1 = new TParamListFrame(pgVariables);
  ParamListFrame1->setObjectName("ParamListFrame1");
  ParamListFrame1->SetRunMode(true);
  // The query is still unread here. That works because the runner keeps the same query object for
  // the dialog's life; FillDetails calls Reload once it has been read.
  ParamListFrame1->Attach(this, &FRunner->GetQuery());
  variables->addWidget(ParamListFrame1);
  RzPageControl1->addTab(pgVariables, "Variables");
}

void TRunQueryDlg::CreateExcelOptionsPage() {
  pgExcelOptions = new QWidget;
  pgExcelOptions->setObjectName("pgExcelOptions");
  auto* excel = new QFormLayout(pgExcelOptions);
  // The edit and button members are passed by reference and set inside, so code that uses them,
  // such as setReadOnly and the connects below, must come after the two addRow calls.
  const auto buttonEdit = [this](QLineEdit*& edit, QToolButton*& button, const char* editName,
                                 const char* buttonName) {
    auto* row = new QHBoxLayout;
    edit = new QLineEdit(this);
    edit->setObjectName(editName);
    button = new QToolButton(this);
    button->setObjectName(buttonName);
    button->setText("...");
    row->addWidget(edit, 1);
    row->addWidget(button);
    return row;
  };
  excel->addRow("Copy Excel output to",
                buttonEdit(EditCopyExcel, BtnCopyExcel, "EditCopyExcel", "BtnCopyExcel"));
  excel->addRow("Iterate through",
                buttonEdit(ButtonEditIterator, BtnIterator, "ButtonEditIterator", "BtnIterator"));
  // The text only describes the choice held by the runner, so it is written by ChooseIterator and
  // not typed.
  ButtonEditIterator->setReadOnly(true);
  BtnCopyExcel->setToolTip("Choose the workbook that gathers the sheets of every run");
  BtnIterator->setToolTip("Choose the variable and the SQL help to iterate through");
  // The runner's target follows the box at each change, whether typed or set from the file dialog
  // below. Blanks at the ends are cut, so a box holding only blanks gives an empty target, and
  // OpenSpreadsheet then opens the report's own workbook.
  connect(EditCopyExcel, &QLineEdit::textChanged, this,
          [this](const QString& text) { FRunner->TargetWorkbook = StdStr(text.trimmed()); });
  connect(BtnCopyExcel, &QToolButton::clicked, this, [this] {
    QFileDialog dialog(this, "Copy Excel output to", EditCopyExcel->text(), "Excel Spreadsheet (*.xlsx)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("xlsx");
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      EditCopyExcel->setText(dialog.selectedFiles().first());
  });
  connect(BtnIterator, &QToolButton::clicked, this,
          [this] { FShell.RunCommand([this] { ChooseIterator(); }); });
  RzPageControl1->addTab(pgExcelOptions, "Excel Options");
}

void TRunQueryDlg::CreateOutputAndHitlistPages() {
  pgOutputs = new QWidget;
  pgOutputs->setObjectName("pgOutputs");
  auto* outputs = new QVBoxLayout(pgOutputs);
  OutputFileFrame1 = new TOutputFileFrame(FShell.Context(), pgOutputs);
  OutputFileFrame1->setObjectName("OutputFileFrame1");
  OutputFileFrame1->Query = &FRunner->GetQuery();
  outputs->addWidget(OutputFileFrame1);
  RzPageControl1->addTab(pgOutputs, "Outputs");

  pgHitlists = new QWidget;
  pgHitlists->setObjectName("pgHitlists");
  auto* hitlists = new QVBoxLayout(pgHitlists);
  ListHitlist = new QListWidget(pgHitlists);
  ListHitlist->setObjectName("ListHitlist");
  hitlists->addWidget(ListHitlist);
  RzPageControl1->addTab(pgHitlists, "Hitlists");
}

QWidget* TRunQueryDlg::CreateButtonPanel() {
  RunQueryPanel = new QWidget(this);
  RunQueryPanel->setObjectName("RunQueryPanel");
  auto* buttons = new QHBoxLayout(RunQueryPanel);
  buttons->setContentsMargins(0, 0, 0, 0);
  BtnExecute = new QPushButton("&Run", RunQueryPanel);
  BtnExecute->setObjectName("BtnExecute");
  BtnExecute->setToolTip("Run report");
  BtnExecute->setDefault(true);
  BtnClose = new QPushButton("Close", RunQueryPanel);
  BtnClose->setObjectName("BtnClose");
  BtnHelp = new QPushButton("Help", RunQueryPanel);
  BtnHelp->setObjectName("BtnHelp");
  buttons->addStretch();
  buttons->addWidget(BtnExecute);
  buttons->addWidget(BtnClose);
  buttons->addWidget(BtnHelp);
  connect(BtnExecute, &QPushButton::clicked, this,
          [this] { FShell.RunCommand([this] { BtnExecuteClick(); }); });
  // QDialog::reject calls the virtual done, so the button, Escape and the window's close box all
  // meet the same checks and the same question about saving.
  connect(BtnClose, &QPushButton::clicked, this, &QDialog::reject);
  FShell.BindHelp(BtnHelp, "runningqueries");
  return RunQueryPanel;
}

// Asks the tab and not the page: a page's widget is also invisible while another tab is current,
// though its tab is there to be chosen.
bool TRunQueryDlg::PageShown(QWidget* page) const {
  return RzPageControl1->isTabVisible(RzPageControl1->indexOf(page));
}

void TRunQueryDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can get more than one show event, for instance when it is hidden and shown again, but
  // the report must be opened and locked once.
  if (FStarted) return;
  FStarted = true;
  // The zero timer lets the show event finish first; Prepare then runs from the event loop.
  QTimer::singleShot(0, this, [this] { Prepare(); });
}

void TRunQueryDlg::Refuse(const std::string& message) {
  if (!message.empty()) FShell.Context().Prompter.MessageDlg(message, TMsgDlgType::mtInformation, mbOK);
  // Set before reject, so that done closes at once without holding for work or asking about a
  // save. An empty message closes the dialog silently, as after a refused password.
  FClosing = true;
  reject();
}

void TRunQueryDlg::Prepare() {
  setWindowTitle(QStr("Run Query - " + FSQLName));
  SetRunning(true);
  ProgressFrame1->SetProgressText("Opening " + FSQLName);
  // Opening and locking run without a stop handler; BtnExecuteClick sets one for the run.
  ProgressFrame1->SetStopHandler(nullptr);
  // Written by the job and read in its end function; shared ownership keeps it alive for both.
  auto opened = std::make_shared<bool>(false);
  TVexaQuery* query = &FRunner->GetQuery();
  FShell.RunJob(
      "Opening " + FSQLName,
      [keep = FRunner, query, opened, name = FSQLName] {
        query->SetSQLName(name);
        *opened = query->Open();
      },
      [this, opened, query](const std::string& error) {
        // Opening fails either with an error, whose text goes to the log, or with a plain false,
        // which has no text to log. The user gets the same message for both.
        if (!error.empty() || !*opened) {
          if (!error.empty())
            FShell.Context().DataModule.Log("Unable to read query", lmGeneral, llError, error);
          Refuse("Unable to read query");
          return;
        }
        // The password is read with the report, so it can be asked for only after the opening. It
        // comes before Lock, so a refused user never takes the lock.
        if (!query->GetPassword().empty()) {
          const auto ask = AskQueryPassword ? AskQueryPassword : AskPasswordInBox;
          if (!ask(this, *query)) {
            Refuse("");
            return;
          }
        }
        Lock();
      });
}

void TRunQueryDlg::Lock() {
  struct TFound {
    bool Locked = false;
    std::vector<std::string> OutputFiles;
    std::vector<std::string> HitlistLines;
  };
  auto found = std::make_shared<TFound>();
  TVexaQuery* query = &FRunner->GetQuery();
  FShell.RunJob(
      "Locking " + FSQLName,
      [keep = FRunner, query, found] {
        query->GetLock().Lock(query->SQLID);
        // Noted straight after the lock is taken, so that a failure in the steps below does not
        // hide that there is a lock to release.
        found->Locked = true;
        // Left-over temporary tables do not keep the report from being used: a failure here is
        // logged as a warning and the job goes on.
        try {
          query->DropTempTables();
        } catch (const std::exception& e) {
          RequiredDataModuleSQL().Log("Unable to drop the report's temporary tables", lmGeneral, llWarning,
                                      e.what());
        }
        // The refresh comes before the files and hitlist lines are fetched, and before FillDetails
        // reads the query, so the pages show the refreshed state.
        if (query->ResultFileIsNewer()) query->RefreshFromResultFile();
        found->OutputFiles = TOutputFileFrame::FetchFiles(*query);
        found->HitlistLines = query->GetOutputs().GetHitlistStatusLines();
      },
      [this, found](const std::string& error) {
        // Taken over before the error is looked at. If Lock succeeds and FetchFiles then throws,
        // Locked is true and error is set: the dialog refuses, and the destructor still unlocks.
        FLocked = found->Locked;
        if (!error.empty()) {
          Refuse(error);
          return;
        }
        FillDetails(found->OutputFiles, found->HitlistLines);
        // Set once the pages are filled. It lets BtnExecuteClick run, lets done look for changed
        // variables, and is what ExecuteRunQueryDlg returns.
        FPrepared = true;
        SetRunning(false);
        if (ReportNodeChanged) ReportNodeChanged(FRunner->GetQuery().SQLID);
        raise();
        activateWindow();
      });
}

// The file names and hitlist lines come in as arguments because the job has already fetched them;
// this method runs in the job's end function and fills the widgets.
void TRunQueryDlg::FillDetails(const std::vector<std::string>& outputFiles,
                               const std::vector<std::string>& hitlistLines) {
  TVexaQuery& query = FRunner->GetQuery();
  CaptionEdited->setText(QStr(DateTimeToStr(query.EditDate)));
  CaptionRun->setText(query.RunDate.Val > 0 ? QStr(DateTimeToStr(query.RunDate)) : QString("Not run"));
  capVersion->setText(QStr(query.GetVersionText()));
  capRunTime->setText(QStr(RunTimeText(query.RunPeriod)));
  const QString description = QStr(query.GetDescription());
  // Qt guesses from the text whether it holds markup, so a plain description keeps its line breaks
  // instead of being run together as HTML.
  if (Qt::mightBeRichText(description))
    Viewer->setHtml(description);
  else
    Viewer->setPlainText(description);
  pnlExport->setVisible(query.CreateExportFile);
  LaterPanel->setVisible(query.IsFromNewerVersion());
  ParamListFrame1->Reload(false);
  FillOutputs(outputFiles);
  ShowTabPage(*RzPageControl1, RzPageControl1->indexOf(pgVariables), query.GetParameters().GetCount() > 0);
  ShowTabPage(*RzPageControl1, RzPageControl1->indexOf(pgExcelOptions), query.HasExcelOutputs());
  ShowTabPage(*RzPageControl1, RzPageControl1->indexOf(pgHitlists), query.HasHitlistOutputs());
  ListHitlist->clear();
  for (const std::string& line : hitlistLines)
    ListHitlist->addItem(QStr(line));
}

void TRunQueryDlg::FillOutputs(const std::vector<std::string>& outputFiles) {
  OutputFileFrame1->Load(outputFiles);
  // Workbooks are written by the program itself: the page shows whenever there are files.
  ShowTabPage(*RzPageControl1, RzPageControl1->indexOf(pgOutputs), OutputFileFrame1->HasFiles());
}

// Swaps the pages and buttons for the progress and back. With the button panel hidden, Run cannot
// be clicked a second time; Escape still reaches done, which holds the close while work is under
// way.
void TRunQueryDlg::SetRunning(bool running) {
  RunQueryPanel->setVisible(!running);
  RzPageControl1->setVisible(!running);
  ProgressFrame1->setVisible(running);
}

bool TRunQueryDlg::ChooseIterator() {
  if (!ExecuteIteratorDlg(FShell.Context(), *FRunner, this)) return false;
  const TQueryParameter* parameter = FRunner->GetParameter();
  // The box reads, for example, "Region = Regions" for a variable Region and a help Regions, and
  // is emptied when the runner has no parameter after the dialog.
  ButtonEditIterator->setText(
      parameter ? QStr(parameter->GetParamName() + " = " + FRunner->GetHelp().GetHelpName()) : QString());
  return true;
}

void TRunQueryDlg::BtnExecuteClick() {
  if (!FPrepared) return;
  TVexaQuery& query = FRunner->GetQuery();
  // The run is refused only when three things hold together: the workbook exists, the target box
  // is blank, and a variable to iterate through is chosen. Without an iterator a blank box is
  // fine.
  if (query.WorkbookExists() && EditCopyExcel->text().trimmed().isEmpty() && FRunner->GetParameter()) {
    FShell.Context().Prompter.MessageDlg(
        "You must specify an Excel spreadsheet to copy the iterated output to", TMsgDlgType::mtError, mbOK);
    RzPageControl1->setCurrentWidget(pgExcelOptions);
    EditCopyExcel->setFocus();
    return;
  }
  SetRunning(true);
  const int outputs = query.GetOutputs().GetCount();
  // The callbacks below are called from the job, while Qt widgets may be used only on the window's
  // thread, so they are wrapped by FShell.Reaching instead of touching the frame directly.
  const auto started = FShell.Reaching([this, outputs](int steps) { ProgressFrame1->Start(steps, outputs); });
  const auto progress = FShell.Reaching([this](const std::string& text, int step) {
    ProgressFrame1->SetProgressText(text);
    // QProgressBar ignores a value above its maximum, so without the limit the bar would stay
    // where it was: step 12 of 10 is shown as 10.
    ProgressFrame1->ProgressBar->setValue(std::min(step, ProgressFrame1->Total()));
  });
  const auto outputText = FShell.Reaching([this](const std::string& text) {
    ProgressFrame1->SetProgressText(text);
    ProgressFrame1->StepIt();
  });
  struct TResult {
    bool Ran = false;
    // The run ended as its stop asked (Stop, Escape, a close).
    bool Stopped = false;
    // The statement the run was at: written on the worker, read at the job's end.
    std::string Statement;
    std::vector<std::string> OutputFiles;
    std::vector<std::string> HitlistLines;
  };
  auto result = std::make_shared<TResult>();
  TVexaQueryRunner* runner = FRunner.get();
  // The callback is stored in the runner itself, so it takes the plain pointer: a shared one would
  // make the runner own itself and never be freed. The job's keep holds the runner while the
  // callback is in use.
  runner->OnProgress = [runner, progress, result](TVexaQuery& ran, int step) {
    // With no current statement the last name stays, so RunStopped can still say where the run
    // was.
    if (const TStatement* statement = ran.GetCurrentStatement()) result->Statement = statement->StatementName;
    progress(runner->GetStatusText(), step);
  };
  // Another run of the report into the same output folder (another
  // program's, a command line's, another workstation's) holds the turn: the
  // dialog says whose run this one waits for, and Stop stops the wait.
  // A turn's file that cannot be used is told there too.
  const auto turnText =
      FShell.Reaching([this](const std::string& text) { ProgressFrame1->SetProgressText(text); });
  query.OnWaitForTurn = [turnText, name = FSQLName](TVexaQuery&, const std::string& holder) {
    turnText(RunTurnWaitText(name, holder) + " (Stop stops it)");
  };
  query.OnRunWithoutTurn = [turnText](TVexaQuery&, const std::string& text) { turnText(text); };
  query.OnBeforeOutputs =
      [phase = FShell.Reaching([this] { ProgressFrame1->StartOutputPhase(); })](TVexaQuery&) { phase(); };
  query.OnAfterOutputs = [stop = FShell.Reaching([this] { ProgressFrame1->StopAnimation(); })](TVexaQuery&) {
    stop();
  };
  query.SetOutputProgressHandler([outputText](const std::string& text) { outputText(text); });
  // Stop only asks for the end of the job; the dialog comes back when the job's end function runs.
  ProgressFrame1->SetStopHandler([this] { FShell.StopJob(); });
  // A stopped run leaves the report's last run as it was.
  const TLastRun before{query.RunDate, query.RunPeriod, FRunner->HasRun};
  FShell.RunJob(
      "Running " + FSQLName,
      [keep = FRunner, runner, started, result] {
        // Sent before Run, so that the bar has its range before the first progress step is
        // measured against it.
        started(runner->GetStepCount());
        result->Ran = runner->Run();
        if (!result->Ran) {
          // Asked inside the job, and only after Run returned false, to tell a stop from a run
          // that failed by itself.
          result->Stopped = CancelRequested();
          return;
        }
        // The run has completed (its files written, its catalogue row
        // dated): a stop asked as it ended came too late for it, and its
        // files are listed all the same.
        TCancelScope listing(nullptr);
        TVexaQuery& ran = runner->GetQuery();
        result->OutputFiles = TOutputFileFrame::FetchFiles(ran);
        result->HitlistLines = ran.GetOutputs().GetHitlistStatusLines();
      },
      [this, result, before](const std::string& error) {
        // A run that completed is told as completed, whatever its stop.
        if (!result->Ran && (result->Stopped || (!error.empty() && FShell.JobStopped())))
          return RunStopped(before, result->Statement);
        // Reached by a completed run, by a failure with its error text, and by a run that returned
        // false without being stopped.
        RunEnded(result->Ran, error, result->OutputFiles, result->HitlistLines);
      });
}

void TRunQueryDlg::RunStopped(const TLastRun& before, const std::string& statement) {
  TVexaQuery& query = FRunner->GetQuery();
  // Put back before RunEnded, which shows the run time from the query. With HasRun back too, done
  // does not offer to save the running time of a run that was stopped.
  query.RunDate = before.RunDate;
  query.RunPeriod = before.RunPeriod;
  FRunner->HasRun = before.HasRun;
  // False with no error makes RunEnded clean up and return without a message; the user is told
  // below.
  RunEnded(false, "", {}, {});
  FShell.Context().Prompter.MessageDlg(statement.empty()
                                           ? std::string("Cancelled at your request.")
                                           : "Cancelled at your request while running " + statement + ".",
                                       TMsgDlgType::mtInformation, mbOK);
}

// The common end of a run, whatever its outcome. Callbacks and stop handler are removed and the
// pages brought back before the first return, so a failed or stopped run leaves the dialog ready
// for another try.
void TRunQueryDlg::RunEnded(bool result, const std::string& error,
                            const std::vector<std::string>& outputFiles,
                            const std::vector<std::string>& hitlistLines) {
  TVexaQuery& query = FRunner->GetQuery();
  FRunner->OnProgress = nullptr;
  ClearQueryHooks(query);
  ProgressFrame1->SetStopHandler(nullptr);
  SetRunning(false);
  BtnExecute->setEnabled(true);
  capRunTime->setText(QStr(RunTimeText(query.RunPeriod)));
  if (!error.empty()) {
    FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
    return;
  }
  // Past this point the run has completed, so the files, hitlists and run date are shown anew;
  // otherwise the earlier lists stay.
  if (!result) return;
  if (ReportNodeChanged) ReportNodeChanged(query.SQLID);
  FillOutputs(outputFiles);
  // FillOutputs hides the page when there are no files, so it is made current only if its tab is
  // visible.
  if (PageShown(pgOutputs)) RzPageControl1->setCurrentWidget(pgOutputs);
  ListHitlist->clear();
  for (const std::string& line : hitlistLines)
    ListHitlist->addItem(QStr(line));
  CaptionRun->setText(query.RunDate.Val > 0 ? QStr(DateTimeToStr(query.RunDate)) : QString("Not run"));
  if (ExecuteQueryFinishedDlg(FShell.Context(), query.HasExcelOutputs(), this)) OpenSpreadsheet();
}

void TRunQueryDlg::OpenSpreadsheet() {
  IPrompter& prompter = FShell.Context().Prompter;
  // An empty target means the sheets were not gathered elsewhere, so the report's own workbook is
  // opened, if it exists. With a target set, the runner chooses the file and calls back to have it
  // opened.
  if (FRunner->TargetWorkbook.empty()) {
    TVexaQuery& query = FRunner->GetQuery();
    if (!query.WorkbookExists()) {
      prompter.MessageDlg("The workbook has not been written yet: " + query.GetWorkbookPath(),
                          TMsgDlgType::mtInformation, mbOK);
      return;
    }
    OpenWorkbookOnDesktop(prompter, query.GetWorkbookPath());
    return;
  }
  FRunner->OpenInExcel([&prompter](const std::string& file, const std::string&) {
    return OpenWorkbookOnDesktop(prompter, file);
  });
}

void TRunQueryDlg::done(int result) {
  std::string reason;
  // A close the dialog decides itself comes at the end of its own work; a
  // close while that work runs stops it first.
  if (!FClosing && FShell.HoldForOwnWork()) return;
  if (!FClosing && !FShell.CanClose(reason)) {
    FShell.Context().Prompter.MessageDlg(reason, TMsgDlgType::mtInformation, mbOK);
    return;
  }
  // Before FPrepared the variables have not been loaded, so a change counts only after it.
  const bool changed = FPrepared && ParamListFrame1->GetChanged();
  // Closes without a question when the dialog has decided to close, or when no variable was
  // changed and no run is left to record.
  if (FClosing || (!changed && !FRunner->HasRun)) {
    QDialog::done(result);
    return;
  }
  // From here on done goes straight through, so the question is asked once.
  FClosing = true;
  // If a variable was changed and the report was run as well, the question names the variable; Yes
  // leads to the same Save in both cases.
  const std::string question = changed ? "You have changed a variable value, do you wish to save this ?"
                                       : "Do you wish to save the running time for this report ?";
  if (FShell.Context().Prompter.MessageDlg(question, TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes) {
    QDialog::done(result);
    return;
  }
  TVexaQuery* query = &FRunner->GetQuery();
  FShell.RunJob(
      "Saving " + FSQLName, [keep = FRunner, query] { query->Save(); },
      [this, result](const std::string& error) {
        // A failed save is told to the user, but the dialog closes all the same.
        if (!error.empty()) FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // Called from the job's end, so the dialog stays open until the save has ended and then
        // returns the result first asked for.
        QDialog::done(result);
      });
}

bool ExecuteRunQueryDlg(TShellContext context, const std::string& sqlName, QWidget* parent) {
  // The control the user opened the report from (the explorer's tree) has
  // the focus again when the dialog closes, not the dialog's parent window.
  QPointer<QWidget> back = QApplication::focusWidget();
  TRunQueryDlg dialog(context, sqlName, parent);
  dialog.exec();
  // QPointer turns null if the control was deleted while the dialog was open, so a tree rebuilt in
  // the meantime is simply left alone.
  if (back && back->isVisible()) {
    back->window()->activateWindow();
    back->setFocus(Qt::ActiveWindowFocusReason);
  }
  // Tells whether the report was opened, locked and shown, not whether it was run. The dialog is
  // destroyed on return, and its destructor then submits the unlocking.
  return dialog.Prepared();
}
