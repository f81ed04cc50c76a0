#pragma once
// "Choose iterator": the variable of a report and the SQL help whose items a
// run goes through, one run per item with the variable set to the item.
// Finding the helps a variable offers (and loading the chosen one) is a job
// of the session's work service.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "ui/uShellWindow.h"

class QComboBox;
class QPushButton;
class TParamListFrame;
class TSQLHelp;
class TSQLHelpList;
class TQueryParameter;
class TVexaQueryRunner;

// The SQL help list dialog in its selection form over the session's helps,
// offering those whose values suit the variable's type: the help chosen (a
// registered help), none when cancelled.
TSQLHelp* ChooseSQLHelpFromList(const TShellContext& context, QWidget* parent, TQueryParameter& variable);
// Takes the place of ChooseSQLHelpFromList where set.
extern std::function<TSQLHelp*(QWidget* parent, TQueryParameter& variable)> ChooseSQLHelpForVariable;

class TIteratorDlg : public QDialog {
public:
  TIteratorDlg(TShellContext context, TVexaQueryRunner& runner, QWidget* parent = nullptr);
  ~TIteratorDlg() override;

  // The report's published variables, to choose the one iterated.
  TParamListFrame* ParamListFrame1;
  QComboBox* CBSQLHelp;
  QPushButton* BtnSQLHelpCats;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;
  QPushButton* BtnHelp;

  // Index of the selected variable in the report's list; -1 for none.
  int SelectedVariable() const;
  void SelectVariable(int index);
  // Refills the help list for the selected variable (a job).
  void FillHelpList();
  void BtnOKClick();
  bool Working() const { return FShell.OwnWorkRunning; }

  void done(int result) override;

private:
  TShellWindow FShell;
  TVexaQueryRunner& FRunner;
  // The helps the selected variable offers.
  std::shared_ptr<TSQLHelpList> FHelps;
  std::string FWantedHelp;
  bool FChosen = false;
};

// True when the user confirmed a choice: the runner then holds a loaded copy
// of the help (GetHelp) and the variable's index (ParamIndex).
bool ExecuteIteratorDlg(TShellContext context, TVexaQueryRunner& runner, QWidget* parent = nullptr);
