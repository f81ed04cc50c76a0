#pragma once
// The dialog that edits a text that may hold parameter tokens: a grid
// output's label, a conditional format's formula, or the query's print
// header or footer. Beside the text it lists the query's variables and the
// system values and inserts the chosen one's token at the cursor; the last
// entry inserts "$EXCELFUNC", which makes a label an Excel formula.

#include <QDialog>
#include <string>

#include "ui/uShellWindow.h"

class IPrompter;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class TOutputObject;
class TVexaQuery;

class TOutputCellLabelDlg : public QDialog {
public:
  TOutputCellLabelDlg(TShellContext context, TVexaQuery& query, QWidget* parent = nullptr);
  TShellWindow& Shell() { return FShell; }

  QLineEdit* EditText;
  QListWidget* RzListParams;
  QPushButton* RzBitBtn1;
  QCheckBox* chkAutoWidth;
  QPushButton* OKButton;

  // Empty texts are accepted (headers and footers).
  bool AllowEmpty = false;
  void SetText(const std::string& text);
  std::string Text() const;
  // Inserts the selected entry's token at the cursor, over the selection.
  void InsertVariable();
  // Refuses an empty text unless allowed; accepts otherwise.
  void OKButtonClick();

protected:
  void showEvent(QShowEvent* event) override;

private:
  TShellWindow FShell;
};

// The label's text edited (its AutoWidth written back on OK); the stored
// text on Cancel.
std::string ExecuteOutputCellLabelDlg(TShellContext context, TOutputObject& object, TVexaQuery& query,
                                      QWidget* parent = nullptr);
std::string ExecuteOutputCellLabelDlgFormula(TShellContext context, const std::string& text,
                                             TVexaQuery& query, QWidget* parent = nullptr);
std::string ExecuteOutputCellLabelDlgHeaderFooter(TShellContext context, const std::string& text,
                                                  TVexaQuery& query, QWidget* parent = nullptr);
