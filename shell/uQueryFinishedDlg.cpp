/*
 * Tells the user that a query has run and returns whether to open its spreadsheet, taking the
 * answer from a hook if one is set and otherwise from a modal dialog.
 */
#include "shell/uQueryFinishedDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

std::function<bool(bool showOpenSpreadsheet)> QueryFinishedDlgHook;

TdlgQueryFinished::TdlgQueryFinished(TShellContext context, QWidget* parent)
    : QDialog(parent), FShell(*this, std::move(context)) {
  setObjectName("dlgQueryFinished");
  setWindowTitle("Query complete");
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel("Query run successfully", this);
  text->setObjectName("lblDone");
  layout->addWidget(text);
  chkOpenSpreadsheet = new QCheckBox("Open spreadsheet", this);
  chkOpenSpreadsheet->setObjectName("chkOpenSpreadsheet");
  chkOpenSpreadsheet->setChecked(true);
  layout->addWidget(chkOpenSpreadsheet);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  BtnOK = buttons->button(QDialogButtonBox::Ok);
  BtnOK->setObjectName("BtnOK");
  BtnOK->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

bool ExecuteQueryFinishedDlg(const TShellContext& context, bool showOpenSpreadsheet, QWidget* parent) {
  // The hook's answer is returned as it is, even when the box wasn't to be offered.
  if (QueryFinishedDlgHook) return QueryFinishedDlgHook(showOpenSpreadsheet);
  TdlgQueryFinished dialog(context, parent);
  dialog.chkOpenSpreadsheet->setVisible(showOpenSpreadsheet);
  dialog.exec();
  // The box starts ticked and stays so while hidden, hence the test of showOpenSpreadsheet. The
  // result of exec isn't used: closing with Escape counts the tick just as OK does.
  return showOpenSpreadsheet && dialog.chkOpenSpreadsheet->isChecked();
}
