#pragma once
// "Query complete": says that a report ran, and offers to open its spreadsheet.

#include <QDialog>
#include <functional>

#include "ui/uShellWindow.h"

class QCheckBox;
class QPushButton;

class TdlgQueryFinished : public QDialog {
public:
  explicit TdlgQueryFinished(TShellContext context, QWidget* parent = nullptr);
  QCheckBox* chkOpenSpreadsheet;
  QPushButton* BtnOK;

private:
  TShellWindow FShell;
};

// True when the box was offered and left ticked.
bool ExecuteQueryFinishedDlg(const TShellContext& context, bool showOpenSpreadsheet,
                             QWidget* parent = nullptr);
// Replaces the dialog (tests answer it); unset, the dialog is shown.
extern std::function<bool(bool showOpenSpreadsheet)> QueryFinishedDlgHook;
