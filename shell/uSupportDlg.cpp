/*
 * Composes a support message in a modal dialog and hands it to the background mail sender. The two
 * functions at the end build the dialog, fill in its subject, attachment and, for an error, its
 * text, and run it. SendClick locks the controls and starts the mail, and its callback unlocks
 * them and closes the dialog. The visibility of pnlSend is the shared "mail on its way" state: the
 * shell's close check, done() and the destructor read it, so showing or hiding that label changes
 * whether the dialog can close.
 */
#include "shell/uSupportDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <filesystem>

#include "foundation/ksInstallSettings.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "ui/uMailServices.h"
#include "ui/uQtAdapt.h"

// A setting of blanks alone comes back empty, and SendClick then adds no recipient.
std::string SupportMailbox() {
  return Trim(InstallSetting("SupportMailbox"));
}

std::string SupportLogFile() {
  return KestrinLog().ErrorLogFile();
}

TSupportDlg::TSupportDlg(const TShellContext& context, QWidget* parent) : QDialog(parent), FContext(context) {
  setObjectName("SupportDlg");
  setWindowTitle("Kestrin Diridaz support request");
  auto* layout = new QVBoxLayout(this);

  pnlError = new QWidget(this);
  pnlError->setObjectName("pnlError");
  auto* errorLayout = new QHBoxLayout(pnlError);
  errorLayout->setContentsMargins(0, 0, 0, 0);
  auto* errorIcon = new QLabel(pnlError);
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  errorIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(iconSize, iconSize));
  auto* errorText = new QLabel(
      "An error has occurred. \nClick the send button to e-mail the details to Kestrin support", pnlError);
  errorText->setWordWrap(true);
  errorLayout->addWidget(errorIcon);
  errorLayout->addWidget(errorText, 1);
  // Hidden explicitly, so it stays out of sight when the dialog opens unless
  // ExecuteSupportDlgError has shown it.
  pnlError->hide();
  layout->addWidget(pnlError);

  Label1 = new QLabel("&Enter your support message below", this);
  RzMemoSupport = new QPlainTextEdit(this);
  RzMemoSupport->setObjectName("RzMemoSupport");
  // Tab moves on to the next control instead of putting a tab character into the message.
  RzMemoSupport->setTabChangesFocus(true);
  Label1->setBuddy(RzMemoSupport);
  layout->addWidget(Label1);
  layout->addWidget(RzMemoSupport, 1);

  pnlAttachment = new QWidget(this);
  pnlAttachment->setObjectName("pnlAttachment");
  auto* attachmentLayout = new QHBoxLayout(pnlAttachment);
  attachmentLayout->setContentsMargins(0, 0, 0, 0);
  lblAttachment = new QLabel(pnlAttachment);
  lblAttachment->setObjectName("lblAttachment");
  lblAttachment->setTextInteractionFlags(Qt::TextSelectableByMouse);
  btnRemoveAttachment = new QPushButton("&Leave out", pnlAttachment);
  btnRemoveAttachment->setObjectName("btnRemoveAttachment");
  btnRemoveAttachment->setToolTip("Send the message without this file");
  attachmentLayout->addWidget(lblAttachment, 1);
  attachmentLayout->addWidget(btnRemoveAttachment);
  layout->addWidget(pnlAttachment);
  // ShowAttachment hides the panel that holds this very button, so the focus is moved to the memo.
  connect(btnRemoveAttachment, &QPushButton::clicked, this, [this] {
    Attachments.clear();
    ShowAttachment();
    RzMemoSupport->setFocus();
  });

  pnlSend = new QLabel("Sending mail. Please wait......", this);
  pnlSend->setObjectName("pnlSend");
  pnlSend->hide();
  layout->addWidget(pnlSend);

  auto* buttons = new QDialogButtonBox(this);
  RzBitBtnSend = buttons->addButton("&Send", QDialogButtonBox::AcceptRole);
  RzBitBtnSend->setObjectName("RzBitBtnSend");
  RzBitBtnSend->setDefault(true);
  RzBitBtnCancel = buttons->addButton(QDialogButtonBox::Cancel);
  RzBitBtnCancel->setObjectName("RzBitBtnCancel");
  layout->addWidget(buttons);
  // Send runs SendClick and not accept(): the dialog must stay open until the mail's callback
  // closes it.
  connect(RzBitBtnSend, &QPushButton::clicked, this, [this] { SendClick(); });
  connect(RzBitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  FShell = std::make_unique<TShellWindow>(*this, context);
  // No closing while the mail is on its way.
  FShell->OnCanClose = [this](std::string& reason) {
    if (!pnlSend->isVisible()) return true;
    reason = "Please wait until the mail is sent";
    return false;
  };
  ShowAttachment();
  // At least 70 average characters wide and 18 lines high; the layout's own size hint wins in
  // whichever direction it is larger.
  resize(sizeHint().expandedTo(QSize(fontMetrics().averageCharWidth() * 70, fontMetrics().height() * 18)));
}

// A label still showing means that the callback has not yet undone SendClick's wait cursor.
// Override cursors are stacked for the whole application, so that one would outlive the dialog.
TSupportDlg::~TSupportDlg() {
  if (pnlSend->isVisible()) QApplication::restoreOverrideCursor();
}

// The host's name comes from an optional service, hence the test before the call. A customer ID of
// 0 or less is left out: "Hill Surgery" with ID 42 gives "Hill Surgery. Customer ID 42", with ID 0
// just "Hill Surgery".
std::string TSupportDlg::SiteText() const {
  std::string text;
  if (FContext.Params.Services.GetHostIDString)
    text = FContext.Params.Services.GetHostIDString(FContext.Params);
  const int customerID = FContext.DataModule.GetCustomerID();
  if (customerID > 0) text += ". Customer ID " + IntToStr(customerID);
  return text;
}

void TSupportDlg::SetAttachment(const std::string& fileName) {
  Attachments.clear();
  std::error_code ec;
  // With the error code argument a failed check counts as "no file" instead of throwing. A folder
  // is not attached either.
  if (!fileName.empty() && std::filesystem::is_regular_file(fileName, ec)) Attachments.push_back(fileName);
  ShowAttachment();
}

void TSupportDlg::ShowAttachment() {
  pnlAttachment->setVisible(!Attachments.empty());
  if (!Attachments.empty())
    lblAttachment->setText("Attached: " + QFileInfo(QStr(Attachments.front())).fileName());
}

void TSupportDlg::SendClick() {
  // A message of only spaces or line breaks counts as empty; the text that is sent keeps its
  // blanks.
  if (RzMemoSupport->toPlainText().trimmed().isEmpty()) {
    FContext.Prompter.MessageDlg("You must enter a support request into the text area",
                                 TMsgDlgType::mtWarning, mbOK);
    RzMemoSupport->setFocus();
    return;
  }
  TMailMessage message;
  message.Subject = Subject;
  message.Body = StdStr(RzMemoSupport->toPlainText());
  message.Attachments = Attachments;
  if (const std::string mailbox = SupportMailbox(); !mailbox.empty()) message.Recipients.push_back(mailbox);
  // Locked until the callback runs, so that a second click cannot send the message twice and the
  // text on screen stays the one being sent.
  RzBitBtnSend->setEnabled(false);
  RzBitBtnCancel->setEnabled(false);
  RzMemoSupport->setReadOnly(true);
  btnRemoveAttachment->setEnabled(false);
  pnlSend->show();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SendMailInBackground(this, message, mmSubmitAndDeliver, [this](const std::string& error, TMailOutcome) {
    QApplication::restoreOverrideCursor();
    // Must come before accept(), which ends in done(): with the label still visible done() would
    // return at once and the dialog would stay open.
    pnlSend->hide();
    RzBitBtnSend->setEnabled(true);
    RzBitBtnCancel->setEnabled(true);
    RzMemoSupport->setReadOnly(false);
    btnRemoveAttachment->setEnabled(true);
    // The dialog closes as accepted after a failed send too, so only this text tells the two
    // outcomes apart.
    FLastError = error;
    if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
    accept();
  });
}

// Both accept() and reject() arrive here, so this one test also covers Cancel and the Escape key.
void TSupportDlg::done(int result) {
  // Only the dialog's own work holds it open: the session's other work does not.
  if (pnlSend->isVisible()) return;
  QDialog::done(result);
}

void ExecuteSupportDlg(const TShellContext& context, const std::string& attachmentFile) {
  TSupportDlg dialog(context, QApplication::activeWindow());
  dialog.Subject = "Support for " + dialog.SiteText();
  dialog.SetAttachment(attachmentFile);
  dialog.exec();
}

void ExecuteSupportDlgError(const TShellContext& context, const std::string& errorText,
                            const std::string& attachmentFile) {
  TSupportDlg dialog(context, QApplication::activeWindow());
  // The error text becomes ordinary memo text, which the user can edit or add to before sending.
  dialog.RzMemoSupport->setPlainText(QStr(errorText));
  dialog.Subject = "Error from " + dialog.SiteText();
  dialog.SetAttachment(attachmentFile);
  dialog.pnlError->show();
  dialog.exec();
}
