#pragma once
// The "Define SQL Help" dialog: creates or edits one SQL help on a copy of
// it (name, type, value type, category, properties, and either its fixed
// items or its dynamic SELECT with the format of the item names), checks the
// entries on Save, registers and writes the copy, and only then copies it
// back to the help it was given.

#include <QDialog>
#include <memory>
#include <string>

#include "shell/uShellWindow.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolBar;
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
  void LoadControls();
  // The Save button: the checks in order, then registering and writing the
  // copy (as jobs); the dialog closes with Save when they are done.
  void Save();
  // The Execute button: the item selection on the copy as it stands.
  void TestRun();
  void NewItem();
  // Ctrl+F in the format description.
  void CompleteFormat();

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

private:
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
};

// Opens the dialog; true when the help was saved (it then holds the saved
// copy). An existing help that is not loaded is read first: "Unable to read
// file " + its path is raised when it cannot be.
bool ExecuteSQLHelpDlg(const TShellContext& context, bool isNew, TSQLHelp& help, QWidget* parent = nullptr);
