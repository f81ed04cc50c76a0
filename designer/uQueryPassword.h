#pragma once
// The password prompt of a password-protected query: the entry is compared
// with the query's password ignoring letter case; a wrong one keeps the
// dialog open.

#include <QDialog>
#include <string>

#include "ui/uShellWindow.h"

class IPrompter;
class QLineEdit;

class TdlgQueryPassword : public QDialog {
public:
  TdlgQueryPassword(TShellContext context, const std::string& password, QWidget* parent = nullptr);
  QLineEdit* edPassword;
  void OKButtonClick();

private:
  TShellWindow FShell;
  IPrompter& FPrompter;
  std::string FPassword;
};

// True when the user entered the password and pressed OK.
bool ExecuteQueryPasswordDlg(const TShellContext& context, const std::string& password,
                             QWidget* parent = nullptr);
