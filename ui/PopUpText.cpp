/*
 * Asks for one line of text in a modal dialog and hands it back only when it is not empty.
 * ExecuteGetTextDlg builds the dialog, fills it and runs it; the OK button goes through
 * OKButtonClick, which accepts, while Cancel rejects directly.
 */
#include "ui/PopUpText.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"

TGetTextDlg::TGetTextDlg(TShellContext context, QWidget* parent)
    : QDialog(parent), FShell(*this, std::move(context)) {
  setObjectName("GetTextDlg");
  auto* layout = new QVBoxLayout(this);
  Label = new QLabel(this);
  Label->setObjectName("Label1");
  Edit = new QLineEdit(this);
  Edit->setObjectName("Edit1");
  Label->setBuddy(Edit);
  layout->addWidget(Label);
  layout->addWidget(Edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKButton");
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
  layout->addWidget(buttons);
  // Connected to the check instead of to accept, so that OK cannot close the dialog on an empty
  // text.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OKButtonClick(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TGetTextDlg::OKButtonClick() {
  // Blanks are not trimmed, so a text of spaces alone is accepted.
  if (Edit->text().isEmpty()) {
    FShell.Context().Prompter.MessageDlg("You must enter some text", TMsgDlgType::mtError, mbOK);
    Edit->setFocus();
    return;
  }
  accept();
}

bool ExecuteGetTextDlg(const TShellContext& context, std::string& text, int maxLength,
                       const std::string& caption, const std::string& prompt) {
  TGetTextDlg dialog(context);
  dialog.setWindowTitle(QStr(caption));
  dialog.Label->setText(QStr(prompt));
  // Zero or less keeps QLineEdit's own limit; otherwise a longer starting text is cut to
  // maxLength.
  if (maxLength > 0) dialog.Edit->setMaxLength(maxLength);
  dialog.Edit->setText(QStr(text));
  if (dialog.exec() != QDialog::Accepted) return false;
  text = StdStr(dialog.Edit->text());
  return true;
}
