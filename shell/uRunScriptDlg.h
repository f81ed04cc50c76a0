#pragma once
// The script runner: a query script (.kqs) run as a wizard, one page per
// visible step (set a variable, run a report, show its output files, show a
// page of text) with Previous, Next, Stop and Exit; hidden steps are carried
// out without a page. Every step's database work (opening and locking a
// report, loading a pick list, running, saving, closing) is a job of the
// session's work service; the dialog waits for it without blocking. The
// reports the script opened stay locked until the dialog goes.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "engine/uQueryEnums.h"
#include "ui/uShellWindow.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QWidget;
class TQueryParameter;
class TOutputFileFrame;
class TProgressFrame;
class TScript;
class TScriptStep;
class THtmlFolderViewer;
class TVexaQuery;

// The support report on a script's error: the report's text and the error
// log to attach. The program sets it where the support dialog is built; while
// it is unset the report goes to the log only.
extern std::function<void(QWidget* parent, const std::string& reportText, const std::string& logFile)>
    ScriptErrorSupportReport;

class TdlgRunScript : public QDialog {
public:
  explicit TdlgRunScript(TShellContext context, QWidget* parent = nullptr);
  ~TdlgRunScript() override;

  // --- State
  std::string ScriptFile;
  int CurrentStep = 0;
  TParamType ParamType = ptNone;
  std::string ErrorText;
  TQueryParameter* Parameter = nullptr;
  TVexaQuery* Query = nullptr;
  bool GoingBack = false;
  TScript& Script() { return *FScript; }

  // --- Controls
  THtmlFolderViewer* Viewer;
  QStackedWidget* pagesScript;
  QWidget* tabSetVariable;
  QWidget* TabExecute;
  QWidget* TabOutputs;
  QWidget* PanelValue1;
  QLabel* LabelValue1;
  QLineEdit* EditValue1;
  QWidget* PanelValue2;
  QLabel* LabelValue2;
  QLineEdit* EditValue2;
  QWidget* PanelValueList;
  QLabel* LabelValueList;
  QPlainTextEdit* MemoList;
  QWidget* PanelPresets;
  QComboBox* CBPresets;
  QWidget* PanelDate1;
  QLabel* LabelDate1;
  // Dates as the user types them (dd/mm/yyyy); empty is no date.
  QLineEdit* DateEditValue1;
  QWidget* PanelDate2;
  QLabel* LabelDate2;
  QLineEdit* DateEditValue2;
  QWidget* pnlComparator;
  QComboBox* CBComparator;
  QGroupBox* pnlHelp;
  QRadioButton* RGTypesAll;
  QRadioButton* RGTypesSelected;
  QListWidget* lstHelp;
  TProgressFrame* ProgressFrame1;
  QWidget* pnlRerun;
  QPushButton* btnReRun;
  // The current report's output files; a double click opens one.
  TOutputFileFrame* OutputFileFrame1;
  QWidget* RzPanel1;
  QPushButton* BtnExit;
  QPushButton* BtnNext;
  QPushButton* BtnPrevious;
  QPushButton* BtnStop;

  // Loads the script (the dialog's start, once it is shown): false, after a
  // message, when the file cannot be read; the dialog then closes.
  bool Start();
  bool NextEnabled() const;
  bool PreviousEnabled() const;
  bool ExitEnabled() const { return FExitEnabled; }
  // Step work of the dialog is running.
  bool Working() const { return FShell.OwnWorkRunning; }
  // The page the viewer shows.
  const std::string& PageHtml() const { return FPageHtml; }
  // Value given for the current SetVariable step.
  bool ValueGiven() const;

  void ActionNextExecute();
  void ActionPreviousExecute();
  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  using TThen = std::function<void(bool ok)>;
  TShellWindow FShell;
  std::shared_ptr<TScript> FScript;
  std::string FPageHtml;
  bool FExitEnabled = false;
  bool FFinished = false;
  bool FStarted = false;
  bool FForceClose = false;
  std::shared_ptr<std::atomic<bool>> FStopAsked;

  void CreateControls();
  // CreateControls' parts: the three pages of a step (a variable to set,
  // a query to run, its outputs) and the panel of the step buttons.
  void CreateSetVariablePage();
  void CreateExecutePage();
  void CreateOutputsPage();
  QWidget* CreateButtonPanel();
  TScriptStep* Step() const;
  void ShowHtml(const std::string& html);
  std::string StepPageHtml(const TScriptStep& step) const;
  std::string CompletionPageHtml() const;
  std::string ErrorPageHtml() const;

  void EnterStepForwards();
  void PrepareStepQuery(TThen then);
  void ShowStep();
  void CarryOutStep(TThen then);
  void ShowErrorPage();
  void ShowCompletionPage();
  void CloseWithoutAsking();
  // Hands the script to the worker, which unlocks its reports and frees it.
  void ReleaseScript();

  void SetupVariablePage(TThen then);
  void ShowHelpPanel();
  void ShowValuePanels();
  void FillControls(bool fromParameter);
  void FillComparators();
  void FillHelpList();
  void ApplyVariable(TThen then);
  bool ApplyEntry();
  bool ApplyHelp();

  void RunStepQuery();
  void QueryRunEnded(bool result, const std::string& error);
  void ShowOutputs();
  void UpdateButtons();
};

// Runs the script file; with no name, or one that does not exist, the user
// chooses the file first. Nothing is shown when no file is chosen.
void ExecuteRunScriptDlg(TShellContext context, const std::string& fileName, QWidget* parent = nullptr);
// The same without waiting: the runner is shown window-modal and freed when it
// closes, then finished is told. Null (finished told at once) when no file is chosen.
TdlgRunScript* OpenRunScriptDlg(TShellContext context, const std::string& fileName, QWidget* parent,
                                std::function<void()> finished);
