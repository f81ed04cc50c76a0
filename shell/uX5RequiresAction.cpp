/*
 * Builds a small modal alert with one check box, runs it, and reports two separate things to the
 * caller: the button through the return value and the box through a callback.
 */
#include "shell/uX5RequiresAction.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

// The context is taken by value and moved on into FShell. FShell receives the dialog itself, whose
// QDialog base is already built by then.
TdlgX5RequiresAction::TdlgX5RequiresAction(TShellContext context, QWidget* parent)
    : QDialog(parent), FShell(*this, std::move(context)) {
  setObjectName("dlgX5RequiresAction");
  setWindowTitle("Remote reporting alert");
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel("There are reports awaiting authorisation for sending", this);
  text->setObjectName("Label1");
  layout->addWidget(text);
  chkX5Alerts = new QCheckBox("Show alerts when opening Quorin", this);
  chkX5Alerts->setObjectName("chkX5Alerts");
  layout->addWidget(chkX5Alerts);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool ExecuteX5RequiresActionDlg(const TShellContext& context, bool showAlerts,
                                const std::function<void(bool)>& setShowAlerts) {
  TdlgX5RequiresAction dialog(context);
  dialog.chkX5Alerts->setChecked(showAlerts);
  const bool ok = dialog.exec() == QDialog::Accepted;
  // An empty callback is allowed and skipped. The box can still be read here because exec() only
  // hides the dialog, which lives until this function returns.
  if (setShowAlerts) setShowAlerts(dialog.chkX5Alerts->isChecked());
  return ok;
}
