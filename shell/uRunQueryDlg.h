#pragma once
// "Run Query": runs a saved report for an end user without the designer:
// its details, its variables, the workbook that gathers an iterated run and
// the iterator, a run with progress and Stop, then its output files and hit
// lists. The report is opened, its password asked for and the report locked
// before the details show; the lock holds while the dialog is open and is
// released however the dialog closes. All database work is done by jobs of
// the session's work service.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "foundation/ksSysUtils.h"
#include "ui/uShellWindow.h"
#include "ui/uWindowHost.h"

class IPrompter;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QToolButton;
class THtmlFolderViewer;
class TOutputFileFrame;
class TParamListFrame;
class TProgressFrame;
class TVexaQuery;
class TVexaQueryRunner;

// Asks for the report's password: true when the right one was given. The
// program's query password dialog takes its place where it is built; unset,
// a plain password box asks.
extern std::function<bool(QWidget* parent, TVexaQuery& query)> AskQueryPassword;

class TRunQueryDlg : public QDialog {
public:
  TRunQueryDlg(TShellContext context, const std::string& sqlName, QWidget* parent = nullptr);
  ~TRunQueryDlg() override;

  QWidget* RunQueryPanel;
  QPushButton* BtnExecute;
  QPushButton* BtnClose;
  QPushButton* BtnHelp;
  TProgressFrame* ProgressFrame1;
  QTabWidget* RzPageControl1;
  QWidget* pgDetails;
  QWidget* pgVariables;
  QWidget* pgExcelOptions;
  QWidget* pgOutputs;
  QWidget* pgHitlists;
  QLabel* CaptionEdited;
  QLabel* capVersion;
  QLabel* CaptionRun;
  QLabel* capRunTime;
  QWidget* LaterPanel;
  QWidget* pnlExport;
  THtmlFolderViewer* Viewer;
  // The report's published variables with their values, to set before a run.
  TParamListFrame* ParamListFrame1;
  QLineEdit* EditCopyExcel;
  QToolButton* BtnCopyExcel;
  QLineEdit* ButtonEditIterator;
  QToolButton* BtnIterator;
  // The report's output files.
  TOutputFileFrame* OutputFileFrame1;
  QListWidget* ListHitlist;

  TVexaQueryRunner& Runner() { return *FRunner; }
  // The report was opened, its password given and the lock taken: its details show.
  bool Prepared() const { return FPrepared; }
  // The report is locked by this dialog.
  bool Locked() const { return FLocked; }
  bool Working() const { return FShell.OwnWorkRunning; }
  bool PageShown(QWidget* page) const;

  void BtnExecuteClick();
  // Opens the iterator dialog; true when a choice was made.
  bool ChooseIterator();
  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  TShellWindow FShell;
  std::string FSQLName;
  std::shared_ptr<TVexaQueryRunner> FRunner;
  bool FStarted = false;
  bool FPrepared = false;
  bool FLocked = false;
  bool FClosing = false;

  void CreateControls();
  // CreateControls' parts: the pages (the last three shown as the report
  // needs them) and the panel of the Run, Close and Help buttons.
  void CreateDetailsPage();
  void CreateVariablesPage();
  void CreateExcelOptionsPage();
  void CreateOutputAndHitlistPages();
  QWidget* CreateButtonPanel();
  void Prepare();
  void Refuse(const std::string& message);
  void Lock();
  void FillDetails(const std::vector<std::string>& outputFiles, const std::vector<std::string>& hitlistLines);
  void FillOutputs(const std::vector<std::string>& outputFiles);
  void SetRunning(bool running);
  // When the report last ran, how long that run took, and whether it ran in this dialog.
  struct TLastRun {
    TDateTime RunDate;
    TDateTime RunPeriod;
    bool HasRun = false;
  };
  // A run ended as its stop asked: told as such, the last run left as it was.
  void RunStopped(const TLastRun& before, const std::string& statement);
  void RunEnded(bool result, const std::string& error, const std::vector<std::string>& outputFiles,
                const std::vector<std::string>& hitlistLines);
  void OpenSpreadsheet();
};

// Opens the report with that name in the dialog; true when its details were
// shown (it was read, its password given and it was locked).
bool ExecuteRunQueryDlg(TShellContext context, const std::string& sqlName, QWidget* parent = nullptr);
// The desktop's program opens the file; false, after a message that says
// where the file is, when no program takes it.
bool OpenWorkbookOnDesktop(IPrompter& prompter, const std::string& file);
