/*
 * Asks for a password in a modal dialog and reports whether the entry matched.
 * ExecuteQueryPasswordDlg runs the dialog, the OK button leads to OKButtonClick, and a match there
 * is what closes the dialog with Accepted. Cancel closes it with Rejected, which the caller sees
 * as false.
 */
#include "designer/uQueryPassword.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/ksSysUtils.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"

// The password is copied into FPassword, so the caller's string need not outlive the constructor.
TdlgQueryPassword::TdlgQueryPassword(TShellContext context, const std::string& password, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FPrompter(context.Prompter), FPassword(password) {
  setObjectName("dlgQueryPassword");
  setWindowTitle("Password protection");
  auto* notice = new QLabel("This report is password protected !", this);
  notice->setObjectName("lblNotice");
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize, iconSize));
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addWidget(notice, 1);
  edPassword = new QLineEdit(this);
  edPassword->setObjectName("edPassword");
  edPassword->setEchoMode(QLineEdit::Password);
  edPassword->setMaxLength(20);
  auto* form = new QFormLayout;
  auto* label = new QLabel("&Password", this);
  label->setBuddy(edPassword);
  form->addRow(label, edPassword);
  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKBtn");
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelBtn");
  buttons->button(QDialogButtonBox::Help)->setText("&Help");
  // OK goes to OKButtonClick instead of accept(), otherwise a wrong entry would close the dialog
  // as accepted.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OKButtonClick(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] {
    // ClientDM may be null; Help then does nothing.
    if (FShell.Context().ClientDM) FShell.Context().ClientDM->ShowHelpTopic("passwordprotection");
  });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(form);
  layout->addWidget(buttons);
  // The width follows the font: 45 average characters, whatever the font size.
  setMinimumWidth(fontMetrics().averageCharWidth() * 45);
}

void TdlgQueryPassword::OKButtonClick() {
  if (!SameText(StdStr(edPassword->text()), FPassword)) {
    FPrompter.MessageDlg("Incorrect password", TMsgDlgType::mtError, mbOK);
    // With the wrong entry selected and focused, the next typing replaces it.
    edPassword->selectAll();
    edPassword->setFocus();
    return;
  }
  accept();
}

// Blocks until the dialog closes, so the dialog can live on the stack.
bool ExecuteQueryPasswordDlg(const TShellContext& context, const std::string& password, QWidget* parent) {
  TdlgQueryPassword dialog(context, password, parent);
  return dialog.exec() == QDialog::Accepted;
}
