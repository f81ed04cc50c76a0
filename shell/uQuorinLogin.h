#pragma once
// The login dialog: the data name (from the login INI's list), the login
// name and the password. Login runs the login sequence itself, as a job of
// the session's work service, so a failed login keeps the dialog open with
// the sequence's message and code; a successful one remembers the data name
// for the next start. While the job connects the dialog says so and its
// Cancel stops the attempt (the dialog closes once the job has ended).

#include <QDialog>
#include <string>

#include "shell/uLoginIni.h"
#include "ui/uShellWindow.h"

class IPrompter;
class QLabel;
class QPushButton;
class TDataModuleSQL;
class TKsRzComboBox;
class TKsRzEdit;

class TQuorinLoginDlg : public QDialog {
public:
  explicit TQuorinLoginDlg(TShellContext context, TLoginIni loginIni = TLoginIni(),
                           QWidget* parent = nullptr);

  TKsRzComboBox* cboDataName;
  TKsRzEdit* LoginEdit;
  TKsRzEdit* PasswordEdit;
  QPushButton* LoginBtn;
  QPushButton* CancelBtn;
  QPushButton* HelpBtn;
  // Says that the login is connecting; hidden otherwise.
  QLabel* StatusLabel;

  // The values given by the caller; after a successful login the values used.
  std::string DataName;
  std::string LoginName;
  std::string Password;
  // Why a login tried before the dialog opened (the command line's) failed:
  // the dialog says so until the user tries again.
  std::string LoginFailure;

  // Fills the list from the login INI and the boxes from the values given;
  // the data name given is selected, else the INI's last one. False (after
  // the error box) when the name to select is not in the list: the dialog
  // is not to be shown.
  bool Prepare();
  // The data-name change rule: a data name beginning with VISION makes the
  // login box upper-case what is typed.
  void cboDataNameChange();
  void LoginBtnClick();
  // The login box upper-cases what is typed.
  bool LoginUpperCase() const { return FLoginUpperCase; }
  // A login job runs.
  bool Connecting() const { return FConnecting; }
  // Cancel (and Escape, and closing the window): while connecting it stops
  // the attempt (the session's work is the login's own), else it closes the
  // dialog.
  void reject() override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  TShellWindow FShell;
  IPrompter& FPrompter;
  TDataModuleSQL& FDataModule;
  TLoginIni FLoginIni;
  bool FLoginUpperCase = false;
  bool FConnecting = false;
  bool FCancelAsked = false;

  void SetConnecting(bool connecting);
  void LoginEnded(bool loggedIn, const std::string& message, int code);
};

// Shows the dialog with the values given (and why a login with them failed,
// when one was tried); true when a login succeeded in it.
bool ExecuteQuorinLoginDlg(const TShellContext& context, const std::string& dataName,
                           const std::string& loginName, const std::string& password,
                           const std::string& loginFailure = "");
