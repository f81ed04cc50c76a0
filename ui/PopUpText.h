#pragma once
// A modal prompt for one line of text.

#include <QDialog>
#include <string>

#include "ui/uShellWindow.h"

class QLabel;
class QLineEdit;

class TGetTextDlg : public QDialog {
public:
  explicit TGetTextDlg(TShellContext context, QWidget* parent = nullptr);
  QLabel* Label;
  QLineEdit* Edit;
  // An empty text is refused ("You must enter some text") and the dialog stays open.
  void OKButtonClick();

private:
  TShellWindow FShell;
};

// Shows the prompt with text in its box (at most maxLength characters); on
// OK text takes what was typed and the result is true, on Cancel text is
// left as it was.
bool ExecuteGetTextDlg(const TShellContext& context, std::string& text, int maxLength,
                       const std::string& caption, const std::string& prompt);
