#pragma once
// The "Define SQL Help" dialog: creates or edits one SQL help on a copy of
// it (name, type, value type, category, properties, and either its fixed
// items or its dynamic SELECT with the format of the item names), checks the
// entries on Save, registers and writes the copy, and only then copies it
// back to the help it was given.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/uShellWindow.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolBar;
class QVBoxLayout;
class TKsDateEdit;
class TKsRzEdit;
class TParamListFrame;
class TSQLHelp;

class TSQLHelpDlg : public QDialog {
public:
  // help is the help to edit (for a new one, an empty help to fill).
  TSQLHelpDlg(const TShellContext& context, bool isNew, TSQLHelp& help, QWidget* parent = nullptr);
  ~TSQLHelpDlg() override;

  TShellWindow& Shell() { return FShell; }
  // The dialog's own copy of the help.
  TSQLHelp& Copy() { return *FCopy; }
  // An existing help not read yet is read as a job when the dialog opens;
  // the controls fill when it ends.
  bool Reading() const { return FReading; }
  void LoadControls();
  // The Save button: the checks in order, then registering and writing the
  // copy (as jobs); the dialog closes with Save when they are done.
  void Save();
  // The Execute button: the item selection on the copy as it stands.
  void TestRun();
  void NewItem();
  // Ctrl+F in the format description.
  void CompleteFormat();

  QLabel* StatusLabel;
  QTabWidget* Pages;
  QWidget* PageHelp;
  QWidget* PageProperties;
  TKsRzEdit* EditName;
  QComboBox* CBHelpType;
  QComboBox* CBParamType;
  QComboBox* CBCategory;
  QWidget* PanelFixed;
  QToolBar* ItemBar;
  TParamListFrame* ParamListFrame1;
  QWidget* PanelDynamic;
  QPlainTextEdit* MemoSQLSelectString;
  QSpinBox* EditSQLParam;
  QLineEdit* EditFormatStr;
  QPlainTextEdit* MemoSQLSelectAll;
  QPushButton* BtnExecute;
  QWidget* pnlDB;
  QComboBox* cmbHostDB;
  TKsRzEdit* EditDescription;
  QLabel* CaptionGUID;
  TKsRzEdit* EditAuthor;
  TKsDateEdit* DatePickEditDate;
  QLineEdit* EditVersion;
  QPushButton* BtnSave;
  QPushButton* BtnCancel;
  QPushButton* BtnHelp;

protected:
  // Save's jobs work on the dialog's copy of the help: the dialog stays open
  // until they have ended (the other jobs work on objects of their own or of
  // the session, and their ends are not told to a dialog that has gone).
  void done(int result) override;

private:
  // The constructor's parts: on the Help page the form, the fixed items'
  // panel and the dynamic help's panel; the Properties page; the buttons and
  // the signals of the controls.
  void CreateHelpForm(QVBoxLayout* helpLayout);
  void CreateFixedPanel(QVBoxLayout* helpLayout);
  void CreateDynamicPanel(QVBoxLayout* helpLayout);
  void CreatePropertiesPage();
  void CreateButtons(QVBoxLayout* layout);
  void ConnectControls();
  void ReadHelp();
  void ShowPanel();
  // The controls into the copy; the name only when saving (a new name moves
  // the help's file).
  void WriteControls(bool withName);
  bool Fail(const std::string& message, QWidget* page, QWidget* control);
  // The checks in order (the registered helps read), then Register.
  void CheckAndSave();
  void Register();
  void HostChosen();

  TShellWindow FShell;
  TSQLHelp& FHelp;
  std::unique_ptr<TSQLHelp> FCopy;
  bool FIsNew;
  bool FReading = false;
  // A job works on FCopy.
  bool FCopyWork = false;
};

// Opens the dialog; true when the help was saved (it then holds the saved
// copy). An existing help that is not loaded is read as the dialog opens:
// when it cannot be, the dialog says "Unable to read file " + its path and
// closes.
bool ExecuteSQLHelpDlg(const TShellContext& context, bool isNew, TSQLHelp& help, QWidget* parent = nullptr);

// Reads the helps not read yet (their files, or the files kept in the
// program database) as one job of the window's work. The job reads copies of
// its own, so a window closed meanwhile leaves nothing half-read; when it
// ends, each help read takes its copy's contents on the window's thread, then
// done is told the job's error text (empty when none). A help whose file is
// missing stays not Loaded. When every help is read already, done runs at once.
void ReadSQLHelps(TShellWindow& shell, const std::vector<TSQLHelp*>& helps,
                  std::function<void(const std::string& error)> done);
// The message for a help that could not be read.
std::string UnreadableHelpMessage(const TSQLHelp& help);
