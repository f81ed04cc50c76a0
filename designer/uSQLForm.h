#pragma once
// The query designer: one window per query, where its statements are
// written and run. The window owns its query for its whole life, holds the
// query's edit lock from opening to closing (except while Save As asks for a
// new name), and docks its status and error panes at the bottom.
//
// Everything that reads or writes a database (opening, locking, saving,
// every run) runs as a job of the session's work service, so the window
// keeps painting; while a run of this window is under way every command but
// Stop is disabled, and closing the window stops the run and closes once it
// has ended.

#include <QMainWindow>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ksSysUtils.h"
#include "platform/db/ksDBTypes.h"
#include "ui/uShellWindow.h"

class QAction;
class QComboBox;
class QTabWidget;
class QLabel;
class TClientDataSet;
class TOutputFileFrame;
class TQueryParameter;
class TResultGrid;
class TSQLHelpList;
class TSQLErrorForm;
class TSQLStatusForm;
class TStatementsPane;
class TfrmQueryWizards;
class TPropertiesPage;
class TTemplatesPage;
class TVexaQuery;

class TSQLForm : public QMainWindow {
  Q_OBJECT

public:
  // Page indexes of the page control.
  enum TPage {
    pgEdit = 0,
    pgDataSet = 1,
    pgProperties = 2,
    pgTemplates = 3,
    pgOutput = 4,
    pgOutputFiles = 5
  };

  explicit TSQLForm(TShellContext context, QWidget* parent = nullptr);
  ~TSQLForm() override;

  TShellWindow& Shell() { return FShell; }
  TVexaQuery& Query() const { return *FQuery; }

  // Opens the query file fileName (or starts a new query of that name);
  // opened is told the result on this window's thread. Refused, the window
  // closes itself.
  void OpenQuery(bool isNew, const std::string& fileName, std::function<void(bool opened)> opened = nullptr);
  // Open has completed (successfully) and the window shows the query.
  bool Opened() const { return FOpened; }

  bool Modified = false;
  bool Initialised = false;
  bool Closing = false;
  void MarkModified();
  void UpdateCaption();
  std::string CaptionText() const;

  // --- Query commands
  // done is told whether the query was saved.
  void ActionSaveExecute(std::function<void(bool saved)> done = nullptr);
  void ActionSaveAsExecute(std::function<void(bool saved)> done = nullptr);
  // Writes the statements' processed SQL to path; a failure is reported.
  void SaveSQLScript(const std::string& path);
  void ActionSaveSQLScriptExecute();
  void ActionSetPasswordExecute();
  void ActionEmailExecute();
  void TogglePublished();

  // --- Editor and variable commands
  // A new variable through the variable dialog (name editable); on OK it is
  // listed in the status pane's variable list, on Cancel it goes.
  void NewVariable();
  // The variable dialog for a variable of the query (Ctrl+click on its token).
  void EditParameter(TQueryParameter* parameter);
  // The SQL condition of an item chosen from the SQL help list, for the
  // current statement's host database, in place of the editor's selection.
  void SelectValueHelp();
  void ChooseValueHelp(TSQLHelpList& helps);
  // Stores the statement grid's layout under a name asked for ("Save view").
  void ActionSaveLayoutExecute();
  // Restores a stored layout of the statement grid; false when there is none of that name.
  bool LoadLayout(const std::string& name);
  // The layout choices: "Default", then every stored layout.
  void FillLayouts(const std::string& selected = "");

  // --- Runs
  void RunStatement();
  void PrepareStatement();
  // Whole query (entire) or from the current statement.
  void RunQuery(bool entire);
  void RunToCursor();
  void ResetQuery();
  void DropTempTable();
  void CloseResult();
  void OpenQueryResult(const std::string& path);
  // Stops this window's run; nothing when none runs.
  void Stop();
  bool Running() const { return FRunning; }
  // Work of this window (a run, or opening, saving, closing) has not ended yet.
  bool WorkPending() const { return FRunning || FShell.OwnWorkRunning; }

  // --- Parts
  TStatementsPane* FrameStatements;
  QTabWidget* PageControl;
  TResultGrid* ResultGrid;
  TSQLStatusForm* StatusForm;
  TSQLErrorForm* ErrorForm;
  QAction* ActionStop;
  QWidget* OutputPage;
  QLabel* StateLabel;
  // "Layout" on the statements bar.
  QComboBox* LayoutCombo;
  TOutputFileFrame* OutputFileFrame1;
  // The search and replace pane, and the Properties and Templates pages.
  TfrmQueryWizards* QueryWizards = nullptr;
  TPropertiesPage* PropertiesPage = nullptr;
  TTemplatesPage* TemplatesPage = nullptr;

  // The file-name filter and title of "Open result", fixed to this query's result file.
  std::string ResultFileFilter() const;

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct TRunEnd;
  void CreateCommands();
  void CreatePages();
  QWidget* CreatePropertiesPage();
  QWidget* CreateTemplatesPage();
  QWidget* CreateOutputPage();
  QWidget* CreateOutputFilesPage();
  // The rule every command follows before its own (in the command table):
  // nothing but Close while the query is not open or runs.
  bool CommandEnabled(const std::string& name) const;
  // The current statement is there to edit.
  bool StatementEditable() const;
  void FormShow(const std::vector<std::string>& outputFiles = {});
  void Refuse(const std::string& message, const std::function<void(bool)>& opened);
  void TakeLock(std::function<void(bool)> opened);
  void HookQuery();
  void StatementChanged();
  void DataSetShown(bool open);
  void ShowPage(int page, bool visible);
  void PageChanged(int index);
  // Fills the page chosen during a job of the window, once none runs.
  void FillShownPage();
  void BindResultGrid();
  void SetTempTableState();
  void ShowError(const std::string& message);
  // Puts the editor's caret on the place the last failure named, and marks it.
  void MarkErrorInEditor();
  // A run: the status pane in progress mode while work runs as a job; then
  // ended is told the job's error (empty when none) on this window's thread.
  void StartRun(const std::string& name, int total, int done, std::function<void()> work,
                std::function<void(const std::string& error)> ended);
  void EndRun(const std::string& error, const std::function<void(const std::string& error)>& ended);
  // Database work that is no run (open, lock, save) as a job of this window,
  // its name in the state label meanwhile; cleanUp: the job runs even when
  // the program is quitting.
  void Work(const std::string& name, std::function<void()> work,
            std::function<void(const std::string& error)> ended, bool cleanUp = false);
  void SaveQuery(std::function<void(bool saved)> done);
  // A save found the report's catalogue row gone: says so and, when the user
  // asks, registers the report again (a new row) and saves it.
  void RegisterAgain(std::function<void(bool saved)> done);
  void FinishClose();
  bool PrimaryHostIsFirebird() const;
  // Lists the window under its query's SQLID in the main window (once known).
  void ListUnderSQLID();
  // The output files of the last run, and the "Output Files" page when there are any.
  // Lists files fetched on the worker (TOutputFileFrame::FetchFiles).
  void LoadOutputFiles(const std::vector<std::string>& files);

  TShellWindow FShell;
  std::shared_ptr<TVexaQuery> FQuery;
  bool FOpened = false;
  bool FRunning = false;
  // A page was chosen while a job of the window ran: it is filled at the job's end.
  bool FPageChosenDuringJob = false;
  bool FStatusWasVisible = false;
  bool FCloseAfterRun = false;
  bool FCloseConfirmed = false;
  bool FPageGuard = false;
  bool FLayoutGuard = false;
  int FLastPage = pgEdit;
  TDateTime FRunStart{0};
  // Set by Stop for the run's job (read on the worker).
  std::shared_ptr<std::atomic<bool>> FStopRequested;
  // The run ended after the user asked it to stop.
  bool FRunStopped = false;
  // The place in the statement the run's failure named, and the one still to
  // be marked in the editor.
  TSQLPosition FRunErrorPosition;
  TSQLPosition FMarkErrorAt;
};

// The designer window on the query file (or a new query of that name), as
// the main window's factory makes it.
TShellWindow* CreateSQLForm(TShellContext context, const std::string& name, bool isNew);
