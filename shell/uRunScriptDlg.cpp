/*
 * Walks the user through a script of steps, each of which may set a report's variable, run the
 * report, show its output files or just show text. Start loads the script, EnterStepForwards opens
 * the step's report through PrepareStepQuery, and the step is then either shown for the user to
 * act on or, when hidden, carried out and passed. CurrentStep, Query, Parameter and ParamType are
 * the state the methods share; Query and Parameter point into reports the script owns, so they are
 * cleared before a report is closed. Report work runs as jobs that hold the script alive and hand
 * their outcome to a callback, where the walk goes on. Each ending passes through done, which
 * gives the reports back.
 */
#include "shell/uRunScriptDlg.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>

#include "designer/uOutputFileFrame.h"
#include "designer/uParamDlg.h"
#include "designer/uProgressFrame.h"
#include "engine/outputs/uQueryOutput.h"
#include "engine/uQueryParams.h"
#include "engine/uRunTurn.h"
#include "engine/uSQLHelp.h"
#include "engine/uScripts.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "shell/uContentLinks.h"
#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"

// Called at the end of ShowErrorPage with the plain-text report and the error log's file name.
// While it is unset, the error is still logged and shown.
std::function<void(QWidget* parent, const std::string& reportText, const std::string& logFile)>
    ScriptErrorSupportReport;

namespace {

// These numbers are indexes into pagesScript, so they must follow the order in which
// CreateControls adds the pages.
enum TPage { pgSetVariable = 0, pgExecute = 1, pgOutputs = 2 };

// Types entered as two dates, a first and a last day.
bool IsPeriodType(TParamType t) {
  return t == ptPeriod || t == ptIntegerPeriod || t == ptStringPeriod;
}
bool IsDateType(TParamType t) {
  return t == ptDate || t == ptIntegerDate || t == ptStringDate;
}
// Types entered in the two plain text fields. A range has a lower and an upper bound, a pair has
// two separate values; the checks in ApplyEntry differ for the two.
bool IsRangeOrPairType(TParamType t) {
  return t == ptIntegerRange || t == ptFloatRange || t == ptTextRange || t == ptIntegerPair ||
         t == ptTextPair;
}
// Types entered in MemoList, one value on each line.
bool IsEntryListType(TParamType t) {
  return t == ptNumberList || t == ptDateList || t == ptTextList || t == ptIntegerDateList ||
         t == ptStringDateList;
}
bool IsSingleValueType(TParamType t) {
  return t == ptText || t == ptInteger || t == ptFloat;
}
// Types no value can be entered for.
bool IsUnusableType(TParamType t) {
  // The last test leans on the order of the enum: whatever is declared after ptTextRange counts as
  // unusable. A type that users should be able to enter has to be declared before it or be
  // excepted here.
  return t == ptNone || t == ptSystemItem || t > ptTextRange;
}

// Spaces around the date are ignored, and blank text is no date, so false comes back without a
// parse.
bool TextToDate(const QString& text, TDateTime& value) {
  return !text.trimmed().isEmpty() && TryStrToDate(StdStr(text.trimmed()), value);
}

// An unset date shows as an empty field instead of as a day: both zero and anything up to NoDate
// count as unset.
QString DateText(TDateTime value) {
  return value.Val <= NoDate.Val || value.Val == 0 ? QString() : QStr(DateToStr(value));
}

// The picture beside the title tells the user what kind of step this is; kinds without a picture
// of their own, such as plain text, get the information image.
std::string ImageOfStep(TScriptStepType type) {
  switch (type) {
  case sstSetVariable:
    return "record.gif";
  case sstExecuteQuery:
    return "Execute.gif";
  case sstViewQueryOutput:
    return "Report.gif";
  default:
    return "Info.gif";
  }
}

// The head every page of the runner shares.
std::string PageHead() {
  // The head ends before the body tag, which each caller adds itself. The style sheet path is
  // relative to the folder CreateControls gives the viewer.
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n"
         "<html><head><title>Untitled Document</title>\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\n"
         "<link href=\"/css/ksstyles.css\" rel=\"stylesheet\" type=\"text/css\"></head>\n";
}

// A page of the runner: the image and title in the top row, the text below.
std::string TablePage(const std::string& image, const std::string& title, const std::string& text) {
  // Title and text go in as HTML, so markup in a step's prompt takes effect. Text that must appear
  // literally has to pass through HtmlEscaped first.
  return PageHead() +
         "<body><table width=\"100%\" cellspacing=\"0\" cellpadding=\"6\">\n"
         "<tr><td width=\"56\" valign=\"middle\"><img src=\"/images/" +
         image + "\"></td><td class=\"GreyHeader\"><h2>" + title +
         "</h2></td></tr>\n"
         "<tr><td></td><td class=\"KsPara\">" +
         text + "</td></tr>\n</table></body></html>\n";
}

std::string HtmlEscaped(const std::string& text) {
  return StdStr(QStr(text).toHtmlEscaped());
}

} // namespace

// The script and the stop flag are held by shared pointers because jobs on the worker keep copies
// of them, which stay valid whatever happens to the dialog meanwhile.
TdlgRunScript::TdlgRunScript(TShellContext context, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FScript(std::make_shared<TScript>()),
      FStopAsked(std::make_shared<std::atomic<bool>>(false)) {
  setObjectName("dlgRunScript");
  setWindowTitle("Running Script ");
  CreateControls();
  FShell.AddCommands({
      {.Name = "ActionExit",
       .Caption = "Exit",
       .Hint = "Close script",
       .Run =
           [this] {
             // Exit can be pressed once the script has ended, so the flag is set first to let done
             // skip its questions.
             FForceClose = true;
             accept();
           },
       .Enabled = [this](std::string&) { return FExitEnabled; }},
      {.Name = "ActionNext",
       .Caption = "&Next",
       .Hint = "Go to next step",
       .Run = [this] { ActionNextExecute(); },
       .Enabled = [this](std::string&) { return NextEnabled(); }},
      {.Name = "ActionPrevious",
       .Caption = "&Previous",
       .Hint = "Go to previous step",
       .Run = [this] { ActionPreviousExecute(); },
       .Enabled = [this](std::string&) { return PreviousEnabled(); }},
      {.Name = "ActionStop",
       .Caption = "&Stop",
       .Hint = "Stop running this script",
       .Run = [this] { reject(); }},
  });
  // Each button follows its action: caption, hint and enabled state come from the action, and a
  // click triggers it. The rules for when a button may be pressed thus stay in the command table
  // above.
  const struct {
    const char* Command;
    QPushButton* Button;
  } bindings[] = {{"ActionExit", BtnExit},
                  {"ActionNext", BtnNext},
                  {"ActionPrevious", BtnPrevious},
                  {"ActionStop", BtnStop}};
  for (const auto& binding : bindings) {
    QAction* action = FShell.Action(binding.Command);
    binding.Button->setToolTip(action->toolTip());
    binding.Button->setText(action->text());
    connect(binding.Button, &QPushButton::clicked, action, &QAction::trigger);
    // Runs whenever an action changes, which is how the results of NextEnabled and PreviousEnabled
    // reach the buttons after UpdateActions.
    connect(action, &QAction::changed, binding.Button, [this, action, button = binding.Button] {
      button->setEnabled(action->isEnabled());
      // Enter presses Next, or Exit once the script can only be left.
      if (button == BtnNext || button == BtnExit)
        (BtnNext->isEnabled() || !BtnExit->isEnabled() ? BtnNext : BtnExit)->setDefault(true);
    });
    // The signal above comes with a later change, so the state the action has now is copied by
    // hand.
    binding.Button->setEnabled(action->isEnabled());
  }
  BtnNext->setDefault(true);
  FShell.UpdateActions();
}

// Covers a dialog that is destroyed without having gone through done.
TdlgRunScript::~TdlgRunScript() {
  ReleaseScript();
}

// Gives back the reports the script has opened. The dialog's own pointers into them are cleared
// first, since the reports may be gone as soon as the job has run.
void TdlgRunScript::ReleaseScript() {
  Query = nullptr;
  OutputFileFrame1->Query = nullptr;
  Parameter = nullptr;
  // The script unlocks the reports it opened as it goes: that is database
  // work, done on the session's worker like the rest.
  if (FScript->GetOpenQueries().GetCount() == 0) return;
  // The dialog's reference moves into the job and is dropped there, so if it is the last one the
  // script is destroyed on the worker. The lambda is mutable because reset changes the captured
  // pointer.
  FShell.Context().WorkService().Submit("Releasing the script's reports",
                                        [script = std::move(FScript)]() mutable { script.reset(); });
  // The move left FScript null. An empty script takes its place so that Step and the enabled
  // checks can still use it while the window closes.
  FScript = std::make_shared<TScript>();
}

// Builds all controls once. Steps later show and hide panels instead of creating them, so
// everything that depends on a step starts hidden.
void TdlgRunScript::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  Viewer = new THtmlFolderViewer(this);
  Viewer->setObjectName("Viewer");
  Viewer->SetHtmlFolder(FShell.Context().Params.GetHTMLPath());
  Viewer->setMinimumHeight(160);
  layout->addWidget(Viewer, 3);

  pagesScript = new QStackedWidget(this);
  pagesScript->setObjectName("pagesScript");
  layout->addWidget(pagesScript, 2);

  // The order of these three calls gives the pages the indexes named in TPage.
  CreateSetVariablePage();
  CreateExecutePage();
  CreateOutputsPage();
  layout->addWidget(CreateButtonPanel());
  pagesScript->setVisible(false);
  for (QWidget* panel : {PanelValue1, PanelValue2, PanelValueList, PanelPresets, PanelDate1, PanelDate2,
                         pnlComparator, static_cast<QWidget*>(pnlHelp)})
    panel->setVisible(false);
  setTabOrder(Viewer, pagesScript);
  resize(620, 560);
}

// Builds an entry panel for every kind of variable on one page. ShowValuePanels picks the ones
// that suit the variable's type, and ShowHelpPanel takes their place when the step has a pick
// list.
void TdlgRunScript::CreateSetVariablePage() {
  // Set Variable
  tabSetVariable = new QWidget;
  tabSetVariable->setObjectName("tabSetVariable");
  auto* setLayout = new QVBoxLayout(tabSetVariable);
  // Makes one row of label and entry field that can be shown or hidden as a whole. It stores the
  // new label through the reference and gives the field to the panel, so the field must exist
  // before the call.
  auto valuePanel = [&](const char* name, const char* labelName, QLabel*& label, QWidget* edit) {
    auto* panel = new QWidget(tabSetVariable);
    panel->setObjectName(name);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(panel);
    label->setObjectName(labelName);
    label->setBuddy(edit);
    // Every label is at least as wide as this long caption, so the entry fields line up whichever
    // rows are visible.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance("Value for Second Field") + 8);
    edit->setParent(panel);
    row->addWidget(label);
    row->addWidget(edit, 1);
    setLayout->addWidget(panel);
    return panel;
  };
  EditValue1 = new QLineEdit;
  EditValue1->setObjectName("EditValue1");
  PanelValue1 = valuePanel("PanelValue1", "LabelValue1", LabelValue1, EditValue1);
  EditValue2 = new QLineEdit;
  EditValue2->setObjectName("EditValue2");
  PanelValue2 = valuePanel("PanelValue2", "LabelValue2", LabelValue2, EditValue2);
  MemoList = new QPlainTextEdit;
  MemoList->setObjectName("MemoList");
  MemoList->setTabChangesFocus(true);
  PanelValueList = valuePanel("PanelValueList", "LabelValueList", LabelValueList, MemoList);
  CBPresets = new QComboBox;
  CBPresets->setObjectName("CBPresets");
  for (const char* preset : PresetNames())
    CBPresets->addItem(preset);
  // Nothing is chosen at first. The empty text this leaves is what ValueGiven reads as no value.
  CBPresets->setCurrentIndex(-1);
  QLabel* presetLabel = nullptr;
  PanelPresets = valuePanel("PanelPresets", "LabelPresets", presetLabel, CBPresets);
  presetLabel->setText("&Presets");
  DateEditValue1 = new QLineEdit;
  DateEditValue1->setObjectName("DateEditValue1");
  DateEditValue1->setPlaceholderText("dd/mm/yyyy");
  PanelDate1 = valuePanel("PanelDate1", "LabelDate1", LabelDate1, DateEditValue1);
  DateEditValue2 = new QLineEdit;
  DateEditValue2->setObjectName("DateEditValue2");
  DateEditValue2->setPlaceholderText("dd/mm/yyyy");
  PanelDate2 = valuePanel("PanelDate2", "LabelDate2", LabelDate2, DateEditValue2);
  CBComparator = new QComboBox;
  CBComparator->setObjectName("CBComparator");
  QLabel* comparatorLabel = nullptr;
  pnlComparator = valuePanel("pnlComparator", "LabelComparator", comparatorLabel, CBComparator);
  comparatorLabel->setText("&Comparator");
  pnlHelp = new QGroupBox("Choose", tabSetVariable);
  pnlHelp->setObjectName("pnlHelp");
  auto* helpLayout = new QVBoxLayout(pnlHelp);
  RGTypesAll = new QRadioButton("All", pnlHelp);
  RGTypesAll->setObjectName("RGTypesAll");
  RGTypesSelected = new QRadioButton("Selected values", pnlHelp);
  RGTypesSelected->setObjectName("RGTypesSelected");
  lstHelp = new QListWidget(pnlHelp);
  lstHelp->setObjectName("lstHelp");
  helpLayout->addWidget(RGTypesAll);
  helpLayout->addWidget(RGTypesSelected);
  helpLayout->addWidget(lstHelp, 1);
  setLayout->addWidget(pnlHelp, 1);
  setLayout->addStretch();
  // Each switch to the selected values fills the list anew, with every value ticked, so ticks
  // taken away earlier are not kept.
  connect(RGTypesSelected, &QRadioButton::toggled, this, [this](bool selected) {
    if (selected) FillHelpList();
    lstHelp->setVisible(selected);
  });
  // The comparators on offer depend on the preset. The type is checked because the box also
  // changes when FillControls resets it for other variables.
  connect(CBPresets, &QComboBox::currentIndexChanged, this, [this] {
    if (ParamType == ptPreset) FillComparators();
  });
  pagesScript->addWidget(tabSetVariable);
}

void TdlgRunScript::CreateExecutePage() {
  // Execute Query
  TabExecute = new QWidget;
  TabExecute->setObjectName("TabExecute");
  auto* executeLayout = new QVBoxLayout(TabExecute);
  ProgressFrame1 = new TProgressFrame(TabExecute);
  ProgressFrame1->setObjectName("ProgressFrame1");
  executeLayout->addWidget(ProgressFrame1);
  pnlRerun = new QWidget(TabExecute);
  pnlRerun->setObjectName("pnlRerun");
  auto* rerunLayout = new QVBoxLayout(pnlRerun);
  auto* rerunText = new QLabel("Click button below to run report again.", pnlRerun);
  rerunText->setWordWrap(true);
  btnReRun = new QPushButton("ReRun Report", pnlRerun);
  btnReRun->setObjectName("btnReRun");
  btnReRun->setToolTip("Rerun Report");
  rerunLayout->addWidget(rerunText);
  rerunLayout->addWidget(btnReRun, 0, Qt::AlignLeft);
  executeLayout->addWidget(pnlRerun);
  executeLayout->addStretch();
  // Done must be cleared first, or RunStepQuery would show this panel again instead of running.
  // Entering the step forwards also clears GoingBack, so a good run leads on to the next step.
  connect(btnReRun, &QPushButton::clicked, this, [this] {
    if (FShell.Busy()) return;
    if (TScriptStep* step = Step()) step->Done = false;
    EnterStepForwards();
  });
  pagesScript->addWidget(TabExecute);
}

void TdlgRunScript::CreateOutputsPage() {
  // Outputs
  TabOutputs = new QWidget;
  TabOutputs->setObjectName("TabOutputs");
  auto* outputsLayout = new QVBoxLayout(TabOutputs);
  OutputFileFrame1 = new TOutputFileFrame(FShell.Context(), TabOutputs);
  OutputFileFrame1->setObjectName("OutputFileFrame1");
  outputsLayout->addWidget(OutputFileFrame1);
  pagesScript->addWidget(TabOutputs);
}

// The buttons sit on a panel of their own so that RunStepQuery can hide them all together while a
// report runs.
QWidget* TdlgRunScript::CreateButtonPanel() {
  // Buttons
  RzPanel1 = new QWidget(this);
  RzPanel1->setObjectName("RzPanel1");
  auto* buttons = new QHBoxLayout(RzPanel1);
  buttons->setContentsMargins(0, 0, 0, 0);
  BtnPrevious = new QPushButton(RzPanel1);
  BtnPrevious->setObjectName("BtnPrevious");
  BtnNext = new QPushButton(RzPanel1);
  BtnNext->setObjectName("BtnNext");
  BtnStop = new QPushButton(RzPanel1);
  BtnStop->setObjectName("BtnStop");
  BtnExit = new QPushButton(RzPanel1);
  BtnExit->setObjectName("BtnExit");
  buttons->addStretch();
  for (QPushButton* button : {BtnPrevious, BtnNext, BtnStop, BtnExit})
    buttons->addWidget(button);
  return RzPanel1;
}

// The script starts with the first showing; later show events, such as after minimising, change
// nothing. The timer lets the event loop take over first, so a close asked for by Start happens in
// a dialog that is already running.
void TdlgRunScript::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (FStarted) return;
  FStarted = true;
  QTimer::singleShot(0, this, [this] { Start(); });
}

// Gives null when CurrentStep lies outside the script's steps, as it does for an empty script.
TScriptStep* TdlgRunScript::Step() const {
  TScriptSteps& steps = FScript->GetSteps();
  if (CurrentStep < 0 || CurrentStep >= steps.GetCount()) return nullptr;
  return steps.GetItem(CurrentStep);
}

// Needs ScriptFile to be set before the dialog is shown. True means the script was read, even if
// it has no steps, in which case the completion page appears at once.
bool TdlgRunScript::Start() {
  if (!FScript->LoadFromFile(ScriptFile)) {
    // A script that cannot be read leaves nothing to show.
    FShell.Context().Prompter.MessageDlg("Unable to load the script " + ScriptFile, TMsgDlgType::mtError,
                                         mbOK);
    CloseWithoutAsking();
    return false;
  }
  CurrentStep = 0;
  setWindowTitle(QStr("Running Script - " + FScript->ScriptName));
  raise();
  activateWindow();
  if (FScript->GetSteps().GetCount() == 0)
    ShowCompletionPage();
  else
    EnterStepForwards();
  return true;
}

// For endings the runner decides on itself: done then neither holds the close back nor asks the
// user.
void TdlgRunScript::CloseWithoutAsking() {
  FForceClose = true;
  reject();
}

// Accept, reject and the window's close box all come through here. Returning before QDialog::done
// keeps the dialog open, so each refusal simply returns.
void TdlgRunScript::done(int result) {
  std::string reason;
  // A close the runner decides itself comes at the end of its own work; a
  // close while that work runs stops it first.
  if (!FForceClose && FShell.HoldForOwnWork()) return;
  if (!FForceClose && !FShell.CanClose(reason)) {
    FShell.Context().Prompter.MessageDlg(reason, TMsgDlgType::mtInformation, mbOK);
    return;
  }
  // Asks while the script is still under way. On the completion and error pages FExitEnabled is
  // set and the window closes without a question.
  if (!FForceClose && !FExitEnabled &&
      FShell.Context().Prompter.MessageDlg("Are you sure that you wish to stop this script ?",
                                           TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
    return;
  // The reports are let go before anyone hears that the runner has closed.
  ReleaseScript();
  QDialog::done(result);
}

// --- Pages

void TdlgRunScript::ShowHtml(const std::string& html) {
  FPageHtml = html;
  Viewer->setHtml(QStr(html));
}

std::string TdlgRunScript::StepPageHtml(const TScriptStep& step) const {
  // A step that brings its own HTML gives the whole page. Otherwise the page is built from its
  // title and prompt, with Image2 placed ahead of the prompt inside the text cell.
  if (!step.HTMLPrompt.empty()) return step.HTMLPrompt;
  return TablePage(ImageOfStep(step.StepType), step.Title, step.Image2 + step.Prompt);
}

std::string TdlgRunScript::CompletionPageHtml() const {
  return TablePage("tICK.gif", "Script complete ",
                   "<p>This reporting script is now complete </p>"
                   "<p>Click on the exit button below to close the window. </p>");
}

std::string TdlgRunScript::ErrorPageHtml() const {
  // The error's text and the report's name come from outside the program:
  // they are shown as text, never read as HTML.
  std::string body = "Step " + IntToStr(CurrentStep) + "<BR>";
  if (Query) body += HtmlEscaped(Query->GetSQLName()) + "<BR>";
  // The order matters: line ends are first made uniform, then the text is escaped, and the breaks
  // go in last, since escaping would turn them into visible text. So "a<b", a line end and "c"
  // become "a&lt;b<BR>c".
  body += StringReplace(HtmlEscaped(StringReplace(ErrorText, "\r\n", "\n", rfReplaceAll)), "\n", "<BR>",
                        rfReplaceAll);
  return PageHead() +
         "<body><table width=\"100%\" cellspacing=\"0\" cellpadding=\"6\">\n"
         "<tr><td width=\"40\"><img src=\"/images/Stop-3.gif\" class=\"KsTitle\"></td>"
         "<td class=\"KsTitle\"><h2>Script Error </h2></td></tr>\n"
         "<tr><td></td><td class=\"SubHead\">The following error occurred running this script : </td></tr>\n"
         "<tr><td></td><td class=\"KsPara\">" +
         body + "</td></tr>\n</table></body></html>\n";
}

// Ends the script for good: with Previous, Next and Stop hidden, Exit is what remains. ErrorText
// must be set before the call, since both the page and the logged report are made from it.
void TdlgRunScript::ShowErrorPage() {
  FFinished = true;
  FExitEnabled = true;
  BtnNext->setVisible(false);
  // Hiding Previous is also what turns its action off, because PreviousEnabled takes a finished
  // script with a hidden button as an error ending.
  BtnPrevious->setVisible(false);
  BtnStop->setVisible(false);
  pagesScript->setVisible(false);
  ShowHtml(ErrorPageHtml());
  FShell.UpdateActions();
  // The log and the support hook get the same facts as the page, but as plain text with line ends
  // and without escaping.
  std::string report = "Running Script " + FScript->ScriptName + "\r\nStep " + IntToStr(CurrentStep) + "\r\n";
  if (Query) report += Query->GetSQLName() + "\r\n";
  report += ErrorText;
  TDataModuleSQL& dataModule = FShell.Context().DataModule;
  dataModule.Log("Script error", lmGeneral, llError, report);
  if (ScriptErrorSupportReport) ScriptErrorSupportReport(this, report, dataModule.GetErrorLogFileName());
}

// Unlike the error page this leaves Previous visible, so the user can still go back into the
// script. ActionPreviousExecute then undoes the flags and hidden buttons set here.
void TdlgRunScript::ShowCompletionPage() {
  FFinished = true;
  FExitEnabled = true;
  BtnNext->setVisible(false);
  BtnStop->setVisible(false);
  pagesScript->setVisible(false);
  ShowHtml(CompletionPageHtml());
  FShell.UpdateActions();
}

// --- Moving between steps

void TdlgRunScript::EnterStepForwards() {
  GoingBack = false;
  PrepareStepQuery([this](bool ok) {
    if (!ok) {
      ShowErrorPage();
      return;
    }
    TScriptStep* step = Step();
    if (step->Visible) {
      ShowStep();
      return;
    }
    CarryOutStep([this](bool done) {
      if (done && NextEnabled()) ActionNextExecute();
    });
  });
}

// Makes Query the report the step names, then calls the continuation once: directly when no report
// is needed, otherwise after the job. On false ErrorText says why.
void TdlgRunScript::PrepareStepQuery(TThen then) {
  TScriptStep* step = Step();
  // A step that names no report keeps the one an earlier step opened.
  if (!step || step->QueryGUID.empty()) {
    then(true);
    return;
  }
  struct TResult {
    TVexaQuery* Opened = nullptr;
    bool Failed = false;
    std::string Error;
  };
  // The worker writes this and the callback reads it after the job has ended. Sharing it lets it
  // outlive this method, which returns before then.
  auto result = std::make_shared<TResult>();
  TScript* script = FScript.get();
  const std::string guid = step->QueryGUID;
  // Read here, before the job starts, so that the worker doesn't touch the dialog's Query.
  const std::string current = Query ? Query->GetGUIDText() : std::string();
  FShell.RunJob(
      "Opening the report of step " + step->Title,
      [keep = FScript, script, guid, current, result] {
        try {
          result->Opened = script->OpenQuery(guid);
        } catch (const std::exception& e) {
          result->Failed = true;
          result->Error = e.what();
          // The report that was current is let go: the step cannot go on with it.
          if (!current.empty()) try {
              script->CloseQuery(current);
            } catch (const std::exception& closing) {
              RequiredDataModuleSQL().Log("Unable to close the script's report", lmGeneral, llWarning,
                                          closing.what());
            }
        }
      },
      [this, result, then, title = step->Title, guid](const std::string& error) {
        // The variable belonged to the report used so far, so it must not be used with the one
        // just opened. The next step looks its own up by name.
        Parameter = nullptr;
        if (result->Failed || !error.empty()) {
          Query = nullptr;
          ErrorText = result->Failed ? result->Error : error;
          then(false);
          return;
        }
        Query = result->Opened;
        // No exception but no report either means the script's report was not found. The step's
        // title and GUID go into the message so that it can be traced.
        if (!Query) {
          ErrorText = "Unable to find report for step " + title + "\r\n" + "GUID: " + guid;
          then(false);
          return;
        }
        then(true);
      });
}

// Brings a visible step to the screen. Showing may start a job, so the page can still be filling
// when this returns; the jobs' callbacks bring the buttons up to date or move on.
void TdlgRunScript::ShowStep() {
  TScriptStep* step = Step();
  // A text step has nothing to enter, so its page takes the room of the lower half as well.
  pagesScript->setVisible(step->StepType != sstDisplayText);
  switch (step->StepType) {
  case sstSetVariable:
    SetupVariablePage([this](bool ok) {
      if (!ok) ShowErrorPage();
    });
    break;
  case sstExecuteQuery:
    RunStepQuery();
    break;
  case sstViewQueryOutput:
    ShowHtml(StepPageHtml(*step));
    if (!Query) {
      FShell.Context().Prompter.MessageDlg("Query not loaded", TMsgDlgType::mtError, mbOK);
      CloseWithoutAsking();
      return;
    }
    pagesScript->setCurrentIndex(pgOutputs);
    ShowOutputs();
    break;
  case sstDisplayText:
    ShowHtml(StepPageHtml(*step));
    break;
  default:
    break;
  }
  FShell.UpdateActions();
}

// Does a hidden step's work without showing a page. The continuation gets whether it succeeded,
// and an error page already stands by then if an error was reported.
void TdlgRunScript::CarryOutStep(TThen then) {
  TScriptStep* step = Step();
  // Done is marked before the walk goes on, because the continuation may move to another step at
  // once.
  auto finish = [then, step](bool ok) {
    if (ok) step->Done = true;
    then(ok);
  };
  switch (step->StepType) {
  case sstSetVariable:
    ApplyVariable([this, finish](bool ok) {
      if (!ok) ShowErrorPage();
      finish(ok);
    });
    return;
  // The GUID is read before Query is cleared. All pointers the dialog and its output frame hold
  // into the report go before the job closes it, so nothing can reach a closed report.
  case sstCloseQuery: {
    const std::string guid = Query ? Query->GetGUIDText() : std::string();
    TScript* script = FScript.get();
    Query = nullptr;
    OutputFileFrame1->Query = nullptr;
    OutputFileFrame1->Load({});
    Parameter = nullptr;
    FShell.RunJob(
        "Closing a report of the script", [keep = FScript, script, guid] { script->CloseQuery(guid); },
        [this, finish](const std::string& error) {
          if (!error.empty()) {
            ErrorText = error;
            ShowErrorPage();
          }
          finish(error.empty());
        });
    return;
  }
  case sstSaveQuery: {
    TVexaQuery* query = Query;
    auto saved = std::make_shared<bool>(false);
    // Without an open report nothing is saved and the flag stays false.
    FShell.RunJob(
        "Saving a report of the script", [keep = FScript, query, saved] { *saved = query && query->Save(); },
        [this, finish, saved](const std::string& error) {
          if (!error.empty()) {
            ErrorText = error;
            ShowErrorPage();
          }
          finish(error.empty() && *saved);
        });
    return;
  }
  default:
    finish(true);
  }
}

// Decides whether Next can be pressed and whether a hidden step may be followed by the next.
// Nothing moves on while the dialog's own job runs, since its callback still relies on the current
// step.
bool TdlgRunScript::NextEnabled() const {
  if (FFinished || FShell.OwnWorkRunning) return false;
  const TScriptStep* step = Step();
  if (!step) return false;
  switch (step->StepType) {
  case sstSetVariable:
    return ValueGiven();
  // A report step leads on only after a complete run; after a stop the user has to run it again.
  case sstExecuteQuery:
    return step->Done;
  default:
    return true;
  }
}

// The first test tells the two endings apart: the error page has hidden the button, the completion
// page has not. After that, going back needs at least one visible step before this one.
bool TdlgRunScript::PreviousEnabled() const {
  if (FFinished && !BtnPrevious->isVisible()) return false;
  return FScript->GetSteps().VisibleCountBefore(CurrentStep) > 0;
}

void TdlgRunScript::ActionNextExecute() {
  TScriptStep* step = Step();
  if (!step) return;
  auto advance = [this] {
    // The index counts from 0. In a script of five steps, index 3 moves on to 4, while at 4 the
    // test 4 < 4 fails and the completion page appears.
    if (CurrentStep < FScript->GetSteps().GetCount() - 1) {
      ++CurrentStep;
      EnterStepForwards();
    } else {
      ShowCompletionPage();
    }
  };
  // A visible variable step takes its value from the page now, and the script stays there when the
  // value is refused. A hidden one was already applied by CarryOutStep, so it goes straight on.
  if (step->Visible && step->StepType == sstSetVariable) {
    ApplyVariable([advance](bool ok) {
      if (ok) advance();
    });
    return;
  }
  advance();
}

// Goes back to the nearest visible step. Hidden steps on the way are passed by calling this method
// again, and those not yet done are carried out first.
void TdlgRunScript::ActionPreviousExecute() {
  // Beyond the button's state, this keeps the index in range: a visible step before the current
  // one means CurrentStep is at least 1.
  if (!PreviousEnabled()) return;
  FFinished = false;
  FExitEnabled = false;
  BtnNext->setVisible(true);
  BtnStop->setVisible(true);
  --CurrentStep;
  // Tells QueryRunEnded to stay on a report step reached this way instead of moving forward again
  // after its run.
  GoingBack = true;
  PrepareStepQuery([this](bool) {
    TScriptStep* step = Step();
    if (step->Visible) {
      ShowStep();
      return;
    }
    auto back = [this](bool) {
      GoingBack = true;
      if (PreviousEnabled()) ActionPreviousExecute();
    };
    if (!step->Done)
      CarryOutStep(back);
    else
      back(true);
  });
  FShell.UpdateActions();
}

// --- Set Variable

void TdlgRunScript::SetupVariablePage(TThen then) {
  TScriptStep* step = Step();
  pagesScript->setCurrentIndex(pgSetVariable);
  ShowHtml(StepPageHtml(*step));
  if (!Query) {
    then(false);
    return;
  }
  Parameter = Query->GetParameters().FindByName(step->VariableName);
  if (!Parameter) {
    ErrorText = "Unable to locate variable " + step->VariableName;
    then(false);
    return;
  }
  ParamType = Parameter->GetParamType();
  // Panels left over from an earlier variable go first. The comparator is handled in finish,
  // because the step decides about it and not the type.
  for (QWidget* panel : {PanelValue1, PanelValue2, PanelValueList, PanelPresets, PanelDate1, PanelDate2,
                         static_cast<QWidget*>(pnlHelp)})
    panel->setVisible(false);
  FillComparators();
  const auto finish = [this, step, then](bool ok) {
    pnlComparator->setVisible(step->ShowComparator);
    // A step already done shows the value it was given. On a first visit the variable's present
    // value is offered, unless the step's Value1 is "#BLANK", which asks for empty fields.
    const bool fromParameter = step->Done || (ok && step->Value1 != "#BLANK");
    FillControls(fromParameter);
    if (!fromParameter && IsUnusableType(ParamType) && !step->HasHelp()) ok = false;
    if (ok && pnlComparator->isVisible()) {
      // The step's own comparator goes before the variable's. This has to follow FillControls,
      // since choosing a preset there refills the comparator list and sets it back to its first
      // entry. A comparator not in the list leaves the selection alone.
      const std::string comparator = step->Comparator.empty() ? Parameter->GetComparator() : step->Comparator;
      const int index = CBComparator->findText(QStr(comparator));
      if (index >= 0) CBComparator->setCurrentIndex(index);
    }
    FShell.UpdateActions();
    then(ok);
  };
  if (!step->HasHelp()) {
    ShowValuePanels();
    finish(true);
    return;
  }
  // The pointer leads into the step, which belongs to the script; the job's copy of FScript keeps
  // both alive.
  TSQLHelp* help = &step->GetHelp();
  FShell.RunJob(
      "Loading the pick list of step " + step->Title,
      [keep = FScript, help] {
        // A help that has no ID yet is looked up by GUID in the shared list and copied into the
        // step. When that finds nothing the ID stays 0, which the callback reports as a missing
        // help.
        if (!help->Loaded && help->SQLHelpID == 0)
          if (TSQLHelpList* registered = SharedSQLHelpList())
            if (TSQLHelp* central = registered->FindByGUID(help->GUID)) help->Assign(*central, true);
        // The items are loaded from their source the first time and kept, so coming back to the
        // step doesn't load them again.
        if (help->SQLHelpID != 0 && help->SQLHelpType == shtDynamic && !help->ItemsLoaded)
          help->LoadDynamicItems();
      },
      [this, step, help, finish](const std::string& error) {
        if (!error.empty() || help->SQLHelpID == 0) {
          ErrorText = error.empty() ? "Unable to find Help File for step \"" + step->Title + "\"\r\n" +
                                          "Help GUID: " + help->GUID
                                    : error;
          finish(false);
          return;
        }
        ShowHelpPanel();
        finish(true);
      });
}

// Starts with all values chosen, which ValueGiven accepts at once, so the user can press Next
// without touching the list.
void TdlgRunScript::ShowHelpPanel() {
  pnlHelp->setVisible(true);
  RGTypesAll->setChecked(true);
  lstHelp->setVisible(false);
  FillHelpList();
  RGTypesAll->setFocus();
}

void TdlgRunScript::FillHelpList() {
  lstHelp->clear();
  TScriptStep* step = Step();
  if (!step || !step->HasHelp()) return;
  const TSQLHelpItemList& items = step->GetHelp().GetItems();
  // The first item stands for all the values.
  for (int i = 1; i < items.GetCount(); ++i) {
    auto* item = new QListWidgetItem(QStr(items.GetItem(i)->GetParamName()), lstHelp);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    // The row keeps its item's index, because the two differ by one: row 0 holds item 1. ApplyHelp
    // uses this number to find the value.
    item->setData(Qt::UserRole, i);
  }
}

// Shows the entry fields for ParamType and puts the cursor in the first. An ampersand in a caption
// gives the field its shortcut key, through the buddy set when the panel was made.
void TdlgRunScript::ShowValuePanels() {
  QWidget* first = nullptr;
  auto show = [&first](QWidget* panel, QLabel* label, const char* caption, QWidget* entry) {
    panel->setVisible(true);
    // The presets' label already has its caption and is passed as null.
    if (label) label->setText(caption);
    if (!first) first = entry;
  };
  if (IsSingleValueType(ParamType)) {
    show(PanelValue1, LabelValue1, "&Value", EditValue1);
  } else if (IsPeriodType(ParamType)) {
    show(PanelDate1, LabelDate1, "&Between", DateEditValue1);
    show(PanelDate2, LabelDate2, "&and", DateEditValue2);
  } else if (IsDateType(ParamType)) {
    show(PanelDate1, LabelDate1, "&Date", DateEditValue1);
  } else if (ParamType == ptIntegerRange || ParamType == ptFloatRange || ParamType == ptTextRange) {
    show(PanelValue1, LabelValue1, "&Between", EditValue1);
    show(PanelValue2, LabelValue2, "&and", EditValue2);
  } else if (IsEntryListType(ParamType)) {
    show(PanelValueList, LabelValueList, "&List", MemoList);
  } else if (ParamType == ptPreset) {
    show(PanelPresets, nullptr, "", CBPresets);
  } else if (ParamType == ptIntegerPair || ParamType == ptTextPair) {
    show(PanelValue1, LabelValue1, "&Value", EditValue1);
    show(PanelValue2, LabelValue2, "Value for &Second Field", EditValue2);
  }
  if (first) first->setFocus();
}

// Empties every field when no value is to be offered; otherwise it writes the variable's present
// value into the fields for its type.
void TdlgRunScript::FillControls(bool fromParameter) {
  const TQueryParameter* p = Parameter;
  if (!fromParameter || !p) {
    EditValue1->clear();
    EditValue2->clear();
    DateEditValue1->clear();
    DateEditValue2->clear();
    MemoList->clear();
    CBPresets->setCurrentIndex(-1);
    return;
  }
  if (IsSingleValueType(ParamType)) {
    EditValue1->setText(QStr(p->Value1Text()));
    EditValue1->selectAll();
  } else if (IsPeriodType(ParamType)) {
    DateEditValue1->setText(DateText(p->Value1AsDateTime()));
    DateEditValue2->setText(DateText(p->Value2AsDateTime()));
  } else if (IsDateType(ParamType)) {
    DateEditValue1->setText(DateText(p->Value1AsDateTime()));
  } else if (IsEntryListType(ParamType) || ParamType == ptSQLStatement) {
    // Replacing the text sends the cursor to the top, so its line is remembered and restored if
    // the new text is long enough. With the cursor on line index 2 and two new lines, 2 < 2 fails
    // and it stays at the top.
    const int line = MemoList->textCursor().blockNumber();
    QStringList values;
    for (const std::string& value : p->GetValues())
      values << QStr(value);
    MemoList->setPlainText(values.join('\n'));
    if (line < MemoList->blockCount()) {
      QTextCursor cursor(MemoList->document()->findBlockByNumber(line));
      MemoList->setTextCursor(cursor);
    }
  } else if (ParamType == ptPreset) {
    // A value that is no known preset gives index -1, which leaves the box without a choice.
    CBPresets->setCurrentIndex(CBPresets->findText(QStr(p->Value1Text())));
  } else if (IsRangeOrPairType(ParamType)) {
    EditValue1->setText(QStr(p->Value1Text()));
    EditValue2->setText(QStr(p->Value2Text()));
  }
}

// Offers the comparators that make sense for the type, and for a preset those that suit the chosen
// one. An unusable type leaves the list empty.
void TdlgRunScript::FillComparators() {
  CBComparator->clear();
  // Where just one comparator is possible there is nothing to choose, so it is also set on the
  // variable at once.
  const auto only = [this](const char* comparator) {
    CBComparator->addItem(comparator);
    CBComparator->setCurrentIndex(0);
    if (Parameter) Parameter->SetComparator(comparator);
  };
  if (IsPeriodType(ParamType) || ParamType == ptIntegerRange || ParamType == ptFloatRange ||
      ParamType == ptTextRange) {
    only("BETWEEN");
  } else if (IsEntryListType(ParamType) || ParamType == ptSQLStatement) {
    only("IN");
  } else if (ParamType == ptPreset) {
    const QString preset = CBPresets->currentText();
    // These three presets stand for a single day, which can be compared: Today offers "=" or ">".
    // Any other choice is treated as a stretch of time and takes BETWEEN.
    if (preset == "Today" || preset == "Yesterday" || preset == "Tomorrow")
      CBComparator->addItems({"=", ">", ">=", "<", "<="});
    else
      CBComparator->addItem("BETWEEN");
    CBComparator->setCurrentIndex(0);
  } else if (!IsUnusableType(ParamType)) {
    CBComparator->addItems({"=", ">", ">=", "<", "<="});
    if (ParamType == ptText) CBComparator->addItems({"CONTAINS", "LIKE", "STARTING WITH"});
  }
}

// A quick check that decides whether Next can be pressed, without messages. It is looser than
// ApplyEntry: text in a number field is enough here, and ApplyEntry then refuses it if it is not
// numeric.
bool TdlgRunScript::ValueGiven() const {
  const TScriptStep* step = Step();
  if (!step || !Parameter) return false;
  if (step->HasHelp() && pnlHelp->isVisible()) {
    if (RGTypesAll->isChecked()) return true;
    for (int i = 0; i < lstHelp->count(); ++i)
      if (lstHelp->item(i)->checkState() == Qt::Checked) return true;
    return false;
  }
  if (IsSingleValueType(ParamType)) return !EditValue1->text().isEmpty();
  if (IsPeriodType(ParamType)) {
    // Both dates must be readable and in order; the same day twice passes. ApplyEntry doesn't
    // repeat the check of the order.
    TDateTime first, second;
    return TextToDate(DateEditValue1->text(), first) && TextToDate(DateEditValue2->text(), second) &&
           first.Val <= second.Val;
  }
  if (IsDateType(ParamType)) {
    TDateTime first;
    return TextToDate(DateEditValue1->text(), first);
  }
  if (IsEntryListType(ParamType)) return !MemoList->toPlainText().isEmpty();
  if (ParamType == ptPreset) return !CBPresets->currentText().isEmpty();
  if (IsRangeOrPairType(ParamType)) return !EditValue1->text().isEmpty() && !EditValue2->text().isEmpty();
  return false;
}

// Gives the step's variable its value from the first source that applies: a variable of another
// report, the pick list, or the entry fields. It serves both the Next button and hidden steps.
void TdlgRunScript::ApplyVariable(TThen then) {
  TScriptStep* step = Step();
  // A variable looked up for an earlier step of the same report is not this step's.
  if (!Parameter || !SameText(Parameter->GetParamName(), step->VariableName))
    Parameter = Query ? Query->GetParameters().FindByName(step->VariableName) : nullptr;
  if (!Parameter) {
    ErrorText = "Unable to locate variable " + step->VariableName;
    then(false);
    return;
  }
  // Done is set either way, so a step that was done before and now fails no longer counts as done.
  const auto finish = [step, then](bool ok) {
    step->Done = ok;
    then(ok);
  };
  if (!step->CopyQueryGUID.empty()) {
    struct TResult {
      bool Found = false;
      bool Copied = false;
    };
    auto result = std::make_shared<TResult>();
    TScript* script = FScript.get();
    TQueryParameter* target = Parameter;
    // Opening the other report is database work, so the copy happens on the worker. The value is
    // taken over before the source may be closed, as the source variable goes with its report.
    FShell.RunJob(
        "Copying a variable for step " + step->Title,
        [keep = FScript, script, target, result, guid = step->CopyQueryGUID, name = step->CopyVariableName,
         close = step->CloseAfterCopy] {
          TVexaQuery* source = script->OpenQuery(guid);
          if (!source) return;
          result->Found = true;
          if (const TQueryParameter* variable = source->GetParameters().FindByName(name)) {
            target->AssignValue(*variable);
            result->Copied = true;
          }
          if (close) script->CloseQuery(guid);
        },
        [this, step, result, finish](const std::string& error) {
          const std::string where = step->Title + "\r\n" + "GUID: " + step->QueryGUID;
          // The most basic cause wins: an exception, then a report that was not found, then a
          // variable missing from it. On success ErrorText is left as it was.
          if (!error.empty())
            ErrorText = error;
          else if (!result->Found)
            ErrorText = "Unable to find query to copy for step " + where;
          else if (!result->Copied)
            ErrorText = "Unable to find variable to copy for step " + where;
          finish(error.empty() && result->Copied);
        });
    return;
  }
  // A pick list without items can give no value, so the entry fields are used instead.
  if (step->HasHelp() && step->GetHelp().GetItems().GetCount() > 0) {
    finish(ApplyHelp());
    return;
  }
  finish(ApplyEntry());
}

// Takes the value from the pick list. ApplyVariable has made sure there is at least one item,
// which the use of item 0 below depends on.
bool TdlgRunScript::ApplyHelp() {
  TSQLHelp& help = Step()->GetHelp();
  const TSQLHelpItemList& items = help.GetItems();
  // The old values go first, because the ticked ones are added one at a time and would otherwise
  // join them.
  Parameter->ResetSQLValues();
  Parameter->SetValues({});
  Parameter->SetComparator("IN");
  if (RGTypesSelected->isChecked()) {
    // Several values need a list type, which is worked out from item 1, the first real value: an
    // integer or float item makes the variable a ptNumberList, a text item a ptTextList. The
    // combined type remains if the list holds nothing but the item for all.
    TParamType type = items.CombinedParamType();
    if (items.GetCount() > 1) {
      switch (items.GetItem(1)->GetParamType()) {
      case ptText:
        type = ptTextList;
        break;
      case ptInteger:
      case ptFloat:
        type = ptNumberList;
        break;
      case ptDate:
        type = ptDateList;
        break;
      default:
        type = items.GetItem(1)->GetParamType();
      }
    }
    Parameter->SetParamType(type);
    bool any = false;
    for (int i = 0; i < lstHelp->count(); ++i) {
      const QListWidgetItem* entry = lstHelp->item(i);
      if (entry->checkState() != Qt::Checked) continue;
      Parameter->AddValue(items.GetItem(entry->data(Qt::UserRole).toInt())->Value1Text());
      any = true;
    }
    // With nothing ticked the variable has been emptied, and false keeps the script on this step.
    return any;
  }
  // The item for all values brings its own type and values, so both are taken over as they stand.
  const TSQLHelpItem& all = *items.GetItem(0);
  Parameter->SetParamType(all.GetParamType());
  Parameter->SetValues(all.GetValues());
  return true;
}

// Checks the entry completely before it changes the variable, so a refused entry leaves the old
// value in place. Each refusal shows a message and puts the cursor in the field concerned.
bool TdlgRunScript::ApplyEntry() {
  IPrompter& prompter = FShell.Context().Prompter;
  const auto refuse = [&prompter](const std::string& message, QWidget* focus) {
    prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
    if (focus) focus->setFocus();
    return false;
  };
  // Filled by the checks and used again when the values are written, so a date is parsed once.
  TDateTime first, second;
  std::vector<std::string> lines;
  for (const QString& line : MemoList->toPlainText().split('\n'))
    lines.push_back(StdStr(line));
  // Splitting an empty text still gives one empty line, which would count as a value, so the list
  // is emptied.
  if (MemoList->toPlainText().isEmpty()) lines.clear();
  if (IsUnusableType(ParamType) || ParamType == ptSQLStatement)
    return refuse("You must select a variable type", nullptr);
  if (IsSingleValueType(ParamType)) {
    const std::string value = StdStr(EditValue1->text());
    // A text variable takes anything that is not empty; numbers must also be numeric.
    if (value.empty() || (ParamType != ptText && !IsNumeric(value)))
      return refuse("You must enter a valid value", EditValue1);
  } else if (IsPeriodType(ParamType)) {
    if (!TextToDate(DateEditValue1->text(), first))
      return refuse("You must enter a valid date", DateEditValue1);
    if (!TextToDate(DateEditValue2->text(), second))
      return refuse("You must enter a valid date", DateEditValue2);
  } else if (IsDateType(ParamType)) {
    if (!TextToDate(DateEditValue1->text(), first))
      return refuse("You must enter a valid date", DateEditValue1);
  } else if (ParamType == ptNumberList) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!IsNumeric(lines[i]))
        return refuse("Item " + IntToStr(int(i)) + " is not a valid number", MemoList);
  } else if (ParamType == ptDateList || ParamType == ptIntegerDateList || ParamType == ptStringDateList) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      TDateTime date;
      if (!TryStrToDate(lines[i], date))
        return refuse("Item " + IntToStr(int(i)) + " is not a valid date", MemoList);
    }
  } else if (ParamType == ptTextList) {
    // Every line must hold text, including the last: "a" followed by a line end splits into "a"
    // and an empty line and is refused.
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].empty()) return refuse("Item " + IntToStr(int(i)) + " is empty", MemoList);
  } else if (ParamType == ptPreset) {
    if (CBPresets->currentText().isEmpty()) return refuse("You must choose a preset type", CBPresets);
  } else if (IsRangeOrPairType(ParamType)) {
    const std::string v1 = StdStr(EditValue1->text());
    const std::string v2 = StdStr(EditValue2->text());
    // Both ends of a number range must be numeric. In an integer pair that holds for the first
    // value alone, and the second may be any text that is not empty.
    const bool firstNumeric =
        ParamType == ptIntegerRange || ParamType == ptFloatRange || ParamType == ptIntegerPair;
    const bool secondNumeric = ParamType == ptIntegerRange || ParamType == ptFloatRange;
    if (v1.empty() || v2.empty() || (firstNumeric && !IsNumeric(v1)) || (secondNumeric && !IsNumeric(v2)))
      return refuse("You must enter a valid value", EditValue1);
  }
  // From here on the entry is known to be good and the variable is changed, starting with what was
  // worked out from its old value.
  Parameter->ResetSQLValues();
  Parameter->SetComparator(StdStr(CBComparator->currentText()));
  if (IsSingleValueType(ParamType)) {
    Parameter->SetValue1(Variant(StdStr(EditValue1->text())));
  } else if (IsPeriodType(ParamType)) {
    Parameter->SetValue1(Variant(first));
    Parameter->SetValue2(Variant(second));
  } else if (IsDateType(ParamType)) {
    Parameter->SetValue1(Variant(first));
  } else if (IsRangeOrPairType(ParamType)) {
    Parameter->SetValue1(Variant(StdStr(EditValue1->text())));
    Parameter->SetValue2(Variant(StdStr(EditValue2->text())));
  } else if (IsEntryListType(ParamType)) {
    Parameter->SetValues(lines);
  } else if (ParamType == ptPreset) {
    Parameter->SetValue1(Variant(StdStr(CBPresets->currentText())));
  }
  return true;
}

// --- Execute Query and Outputs

void TdlgRunScript::RunStepQuery() {
  TScriptStep* step = Step();
  ShowHtml(StepPageHtml(*step));
  if (!Query) {
    FShell.Context().Prompter.MessageDlg("Query not loaded", TMsgDlgType::mtError, mbOK);
    CloseWithoutAsking();
    return;
  }
  pagesScript->setCurrentIndex(pgExecute);
  pnlRerun->setVisible(step->Done);
  ProgressFrame1->setVisible(!step->Done);
  if (step->Done) return;
  // The whole button row goes while the report runs, which leaves the progress frame's own Stop.
  // QueryRunEnded brings it back.
  RzPanel1->setVisible(false);
  TVexaQuery* query = Query;
  ProgressFrame1->Start(query->GetStatements().GetCount(), query->GetOutputs().GetCount());
  // The report calls its handlers from the run, on the worker, while Qt's widgets may be used from
  // the main thread only. Each handler below therefore goes through FShell.Reaching. This one also
  // moves the bar by one for every message.
  const auto text = FShell.Reaching([this](const std::string& progress) {
    ProgressFrame1->SetProgressText(progress);
    ProgressFrame1->StepIt();
  });
  query->OnStatementChange = [text](TVexaQuery& sender) {
    const TStatement* statement = sender.GetCurrentStatement();
    text(statement ? statement->GetProgressText() : std::string());
  };
  // Another run of the report into the same output folder holds the turn:
  // the step says whose run it waits for, and Stop stops the wait.
  // A turn's file that cannot be used is told there too.
  const auto turnText =
      FShell.Reaching([this](const std::string& progress) { ProgressFrame1->SetProgressText(progress); });
  query->OnWaitForTurn = [turnText, name = query->GetSQLName()](TVexaQuery&, const std::string& holder) {
    turnText(RunTurnWaitText(name, holder) + " (Stop stops it)");
  };
  query->OnRunWithoutTurn = [turnText](TVexaQuery&, const std::string& text) { turnText(text); };
  query->OnBeforeOutputs =
      [phase = FShell.Reaching([this] { ProgressFrame1->StartOutputPhase(); })](TVexaQuery&) { phase(); };
  query->OnAfterOutputs = [stop = FShell.Reaching([this] { ProgressFrame1->StopAnimation(); })](TVexaQuery&) {
    stop();
  };
  query->SetOutputProgressHandler([text](const std::string& progress) { text(progress); });
  // A stop from an earlier run of this dialog would otherwise end the new run before it began.
  FStopAsked->store(false);
  // A stop has to work at any stage: the flag covers a job that has not started yet, Cancelled
  // tells the running report, and StopJob tells the work service.
  ProgressFrame1->SetStopHandler([this, query, stop = FStopAsked] {
    stop->store(true);
    query->Cancelled = true;
    FShell.StopJob();
  });
  setWindowTitle(QStr("Running Query - " + query->GetSQLName()));
  auto result = std::make_shared<bool>(false);
  FShell.RunJob(
      "Running " + query->GetSQLName(),
      [keep = FScript, query, result, stop = FStopAsked] {
        // Returning here leaves the result false without an error, which QueryRunEnded takes as a
        // stop by the user.
        if (stop->load()) return;
        *result = query->Run(false);
      },
      [this, result](const std::string& error) { QueryRunEnded(*result, error); });
}

// Three outcomes meet here: a good run moves on, a run without result or error was stopped and may
// be repeated, and an error ends the script.
void TdlgRunScript::QueryRunEnded(bool result, const std::string& error) {
  TScriptStep* step = Step();
  setWindowTitle(QStr("Running Script - " + FScript->ScriptName));
  step->Done = result && error.empty();
  // The report stays open for later steps, so the handlers tied to this run's progress display are
  // taken off it.
  if (Query) {
    Query->OnStatementChange = nullptr;
    Query->OnWaitForTurn = nullptr;
    Query->OnRunWithoutTurn = nullptr;
    Query->OnBeforeOutputs = nullptr;
    Query->OnAfterOutputs = nullptr;
    Query->SetOutputProgressHandler(nullptr);
  }
  ProgressFrame1->SetStopHandler(nullptr);
  RzPanel1->setVisible(true);
  if (step->Done) {
    // Someone who came back to this step stays here and can run it again or press Next. Going
    // forwards, the script moves on by itself.
    if (GoingBack) {
      ProgressFrame1->setVisible(false);
      pnlRerun->setVisible(true);
    } else {
      ActionNextExecute();
    }
    return;
  }
  if (error.empty()) {
    // Stopped by the user (a run that returns without an error was cancelled).
    ProgressFrame1->setVisible(false);
    pnlRerun->setVisible(true);
    btnReRun->setFocus();
    return;
  }
  ErrorText = error;
  ShowErrorPage();
}

// Lists the report's output files, which a job looks up. An error is told in a message and does
// not end the script.
void TdlgRunScript::ShowOutputs() {
  TVexaQuery* query = Query;
  OutputFileFrame1->Query = query;
  // Empties the list at once, so files of an earlier report don't stand under this one while the
  // job runs.
  OutputFileFrame1->Load({});
  auto files = std::make_shared<std::vector<std::string>>();
  FShell.RunJob(
      "Finding the output files of " + query->GetSQLName(),
      [keep = FScript, query, files] { *files = TOutputFileFrame::FetchFiles(*query); },
      [this, query, files](const std::string& error) {
        if (!error.empty()) FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // The frame may have been given another report or none by now, and then this result is
        // dropped.
        if (OutputFileFrame1->Query == query) OutputFileFrame1->Load(*files);
      });
}

namespace {

// The script file: the name given when it exists, else the user's choice.
std::string ChosenScriptFile(const TShellContext& context, const std::string& fileName, QWidget* parent) {
  // With an error code, exists reports trouble such as an unreadable folder as not found instead
  // of throwing.
  std::error_code ignored;
  if (!fileName.empty() && std::filesystem::exists(fileName, ignored)) return fileName;
  const std::string chosen = StdStr(QFileDialog::getOpenFileName(
      parent, "Open query script", QStr(context.Params.SQLScriptPath), "Kestrin Query Scripts (*.kqs)"));
  // A cancelled file dialog gives an empty name, which the callers take as nothing to run.
  return !chosen.empty() && std::filesystem::exists(chosen, ignored) ? chosen : std::string();
}

} // namespace

// Runs the script and returns when the dialog has closed. The file name must be set before exec,
// because the first showing starts the script.
void ExecuteRunScriptDlg(TShellContext context, const std::string& fileName, QWidget* parent) {
  const std::string file = ChosenScriptFile(context, fileName, parent);
  if (file.empty()) return;
  TdlgRunScript dialog(context, parent);
  dialog.ScriptFile = file;
  dialog.exec();
}

// Opens the runner and returns at once. The finished function is called when the dialog ends, or
// straight away when no file was chosen, so a caller waiting for it is not left hanging.
TdlgRunScript* OpenRunScriptDlg(TShellContext context, const std::string& fileName, QWidget* parent,
                                std::function<void()> finished) {
  const std::string file = ChosenScriptFile(context, fileName, parent);
  if (file.empty()) {
    if (finished) finished();
    return nullptr;
  }
  auto* dialog = new TdlgRunScript(context, parent);
  dialog->ScriptFile = file;
  // The dialog deletes itself after closing, so the pointer returned is good only until then.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Blocks the parent's window alone, or the whole program when there is no parent. Qt applies the
  // modality when the window is shown, so it is set before show.
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  if (finished) QObject::connect(dialog, &QDialog::finished, [finished] { finished(); });
  dialog->show();
  return dialog;
}
