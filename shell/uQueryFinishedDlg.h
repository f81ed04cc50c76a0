#pragma once
// "Query complete": says that a report ran, and offers to open its spreadsheet.

#include <QDialog>
#include <functional>

class QCheckBox;
class QPushButton;

class TdlgQueryFinished : public QDialog {
public:
  explicit TdlgQueryFinished(QWidget* parent = nullptr);
  QCheckBox* chkOpenSpreadsheet;
  QPushButton* BtnOK;
};

// True when the box was offered and left ticked.
bool ExecuteQueryFinishedDlg(bool showOpenSpreadsheet, QWidget* parent = nullptr);
// Replaces the dialog (tests answer it); unset, the dialog is shown.
extern std::function<bool(bool showOpenSpreadsheet)> QueryFinishedDlgHook;
