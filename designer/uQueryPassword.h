#pragma once
// The password prompt of a password-protected query: the entry is compared
// with the query's password ignoring letter case; a wrong one keeps the
// dialog open.

#include <QDialog>
#include <string>

class IPrompter;
class QLineEdit;

class TdlgQueryPassword : public QDialog {
public:
  TdlgQueryPassword(IPrompter& prompter, const std::string& password, QWidget* parent = nullptr);
  QLineEdit* edPassword;
  void OKButtonClick();

private:
  IPrompter& FPrompter;
  std::string FPassword;
};

// True when the user entered the password and pressed OK.
bool ExecuteQueryPasswordDlg(IPrompter& prompter, const std::string& password, QWidget* parent = nullptr);
