/*
 * Warns the user about sending data out, optionally encrypts the output files for a recipient
 * site, and then delivers them by mail program or by webmail folder. ExecuteEmailOutputDlg checks
 * the files and runs the dialog; OKClick settles whether a key is in use and, if so, encrypts on a
 * worker thread before Deliver runs back in the window. FEncrypted has to be set before Deliver,
 * because the subject, the recipient, the clipboard and the instructions text depend on it.
 * FSending is the shared gate: while it is set OK is disabled and the dialog refuses to close, so
 * it must be cleared before accept() can work.
 */
#include "designer/uEmailOutput.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/ksSafeSave.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "ui/uMailServices.h"
#include "ui/uQtAdapt.h"
#include "ui/uQueuedCall.h"
#include "ui/uRvnClientDM.h"

namespace fs = std::filesystem;

namespace {

QLabel* WrappedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

} // namespace

TdlgEmailOutput::TdlgEmailOutput(const TShellContext& context, const std::string& subject,
                                 const std::string& keyFolder, const std::vector<std::string>& files,
                                 QWidget* parent)
    : QDialog(parent), FContext(context), FSubject(subject), FKeyFolder(keyFolder), FFiles(files) {
  setObjectName("dlgEmailOutput");
  setWindowTitle("e-mail Output");
  auto* layout = new QVBoxLayout(this);

  grpNotice = new QGroupBox("IMPORTANT NOTICE", this);
  grpNotice->setObjectName("grpNotice");
  auto* noticeLayout = new QHBoxLayout(grpNotice);
  auto* icon = new QLabel(grpNotice);
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize, iconSize));
  icon->setAlignment(Qt::AlignTop);
  auto* noticeText = new QVBoxLayout;
  noticeText->addWidget(WrappedLabel("You are about to send data externally. ", grpNotice));
  noticeText->addWidget(
      WrappedLabel("Are you sure that sending this data conforms with your responsibilities "
                   "under the data protection act ?",
                   grpNotice));
  noticeText->addWidget(
      WrappedLabel("In particular ensure that the data contains no personal identifiers.", grpNotice));
  noticeLayout->addWidget(icon);
  noticeLayout->addLayout(noticeText, 1);
  layout->addWidget(grpNotice);

  grpDestination = new QGroupBox("Destination", this);
  grpDestination->setObjectName("grpDestination");
  auto* destination = new QFormLayout(grpDestination);
  cbKey = new QComboBox(grpDestination);
  cbKey->setObjectName("cbKey");
  lblName = new QLabel(grpDestination);
  lblName->setObjectName("lblName");
  lblGUID = new QLabel(grpDestination);
  lblGUID->setObjectName("lblGUID");
  lblEMail = new QLabel(grpDestination);
  lblEMail->setObjectName("lblEMail");
  // Selectable text lets the user copy the site's name, GUID or address out of the dialog.
  for (QLabel* value : {lblName, lblGUID, lblEMail})
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  destination->addRow("&Encryption Key", cbKey);
  destination->addRow("Name", lblName);
  destination->addRow("GUID", lblGUID);
  destination->addRow("EMail", lblEMail);
  layout->addWidget(grpDestination);

  pcMailType = new QTabWidget(this);
  pcMailType->setObjectName("pcMailType");
  auto* emailPage = new QWidget(pcMailType);
  auto* emailLayout = new QVBoxLayout(emailPage);
  emailLayout->addWidget(WrappedLabel("1. Click OK to send using:", emailPage));
  lblMailProgram = new QLabel(emailPage);
  lblMailProgram->setObjectName("lblMailProgram");
  emailLayout->addWidget(lblMailProgram);
  emailLayout->addStretch();
  pcMailType->addTab(emailPage, "Email");

  auto* webPage = new QWidget(pcMailType);
  auto* webLayout = new QVBoxLayout(webPage);
  webLayout->addWidget(WrappedLabel("1. Choose folder to place encrypted file in and click OK.", webPage));
  webLayout->addWidget(
      WrappedLabel("The e-mail address above will be placed in the clipboard to paste into the "
                   "webmail app ",
                   webPage));
  auto* folderRow = new QHBoxLayout;
  auto* step2 = new QLabel("&2.", webPage);
  edWebMailDir = new QLineEdit(webPage);
  edWebMailDir->setObjectName("edWebMailDir");
  step2->setBuddy(edWebMailDir);
  btnBrowse = new QPushButton("&Browse...", webPage);
  btnBrowse->setObjectName("btnBrowse");
  folderRow->addWidget(step2);
  folderRow->addWidget(edWebMailDir, 1);
  folderRow->addWidget(btnBrowse);
  webLayout->addLayout(folderRow);
  webLayout->addStretch();
  pcMailType->addTab(webPage, "Webmail");
  layout->addWidget(pcMailType);

  auto* buttons = new QDialogButtonBox(this);
  btnOK = buttons->addButton(QDialogButtonBox::Ok);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = buttons->addButton(QDialogButtonBox::Cancel);
  btnCancel->setObjectName("btnCancel");
  btnHelp = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  btnHelp->setObjectName("btnHelp");
  layout->addWidget(buttons);

  // The signals are connected once the buttons exist, because UpdateOK uses btnOK and the header
  // gives that pointer no initial value. Adding the first tab already changes the current tab,
  // which would be too early for it.
  connect(cbKey, &QComboBox::currentIndexChanged, this, [this] { KeyChanged(); });
  connect(edWebMailDir, &QLineEdit::textChanged, this, [this] { UpdateOK(); });
  connect(pcMailType, &QTabWidget::currentChanged, this, [this] { UpdateOK(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { OKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnHelp, &QPushButton::clicked, this, [this] {
    if (FContext.ClientDM) FContext.ClientDM->ShowHelpTopic("Copyingreportoutput");
  });
  connect(btnBrowse, &QPushButton::clicked, this, [this] {
    const QString current = edWebMailDir->text();
    const QString folder = QFileDialog::getExistingDirectory(
        this, "Choose destination folder for output files", QDir(current).exists() ? current : QString());
    // A cancelled folder dialog returns an empty string, and the folder typed before then stays.
    if (!folder.isEmpty()) edWebMailDir->setText(folder);
  });

  // At least 72 average characters wide; the height of 0 leaves the layout's own height in force.
  resize(sizeHint().expandedTo(QSize(fontMetrics().averageCharWidth() * 72, 0)));
  FShell = std::make_unique<TShellWindow>(*this, context);
  FShell->OnRestoreState = [this](TKsIniFileStore& store, const std::string&) {
    edWebMailDir->setText(QStr(store.ReadString("Email", "WebMailDir", "")));
    const int type = store.ReadInteger("Email", "MailType", 0);
    // A stored value other than 1 opens the Email tab, so a damaged setting such as 7 cannot
    // select a tab that does not exist.
    pcMailType->setCurrentIndex(type == 1 ? 1 : 0);
  };
  FShell->OnSaveState = [this](TKsIniFileStore& store, const std::string&) {
    store.WriteString("Email", "WebMailDir", StdStr(edWebMailDir->text()));
    store.WriteInteger("Email", "MailType", pcMailType->currentIndex());
  };
  FShell->OnCanClose = [this](std::string& reason) {
    if (!FSending) return true;
    reason = "Please wait until the files are handed to the mail program";
    return false;
  };
}

TdlgEmailOutput::~TdlgEmailOutput() = default;

void TdlgEmailOutput::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can be shown again after being hidden; the flag keeps a second showing from refilling
  // the key list and losing the user's choice.
  if (!FShown) {
    FShown = true;
    FormShow();
  }
}

void TdlgEmailOutput::FormShow() {
  // Clearing, filling and selecting would each fire KeyChanged and read key files along the way.
  // The signals stay blocked to the end of the method, and the direct call at the end does the
  // work once.
  QSignalBlocker block(cbKey);
  cbKey->clear();
  // "No encryption" stays at index 0, so the other methods take an index above 0 to mean that a
  // key is chosen.
  cbKey->addItem(NoEncryption);
  std::vector<std::string> keys;
  std::error_code ec;
  // With the error code passed in, a key folder that cannot be opened gives an empty loop instead
  // of an exception, and the list then offers no encryption alone.
  for (const auto& entry : fs::directory_iterator(FKeyFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && MatchesMask(name, "*.ksk")) keys.push_back(name);
  }
  // A directory is read in no particular order, so the names are sorted before the first one is
  // preselected. When there is a key, encryption is therefore the starting choice.
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys)
    cbKey->addItem(QStr(key));
  cbKey->setCurrentIndex(keys.empty() ? 0 : 1);
  lblMailProgram->setText(QStr(KsMAPI().GetDefaultClientName()));
  KeyChanged();
}

void TdlgEmailOutput::KeyChanged() {
  // Both are emptied before the load, so the details of the key shown before do not remain when
  // "No encryption" is picked.
  FSite = TKsCryptSite{};
  FRSA.Clear();
  if (cbKey->currentIndex() > 0) {
    try {
      LoadCryptSiteKey(FSite, (fs::path(FKeyFolder) / StdStr(cbKey->currentText())).string(), &FRSA);
    } catch (const std::exception& e) {
      FContext.DataModule.ReportError(e.what(), ecOutputEncryption);
    }
  }
  lblName->setText(QStr(FSite.Name));
  lblGUID->setText(QStr(FSite.GUID));
  lblEMail->setText(QStr(FSite.Email));
  UpdateOK();
}

// The Email tab needs no further input; the Webmail tab needs an existing folder. The empty text
// is tested separately because QDir takes an empty path as the current directory, which would pass
// as existing.
bool TdlgEmailOutput::OKAllowed() const {
  if (FSending) return false;
  if (pcMailType->currentIndex() == 0) return true;
  const QString folder = edWebMailDir->text();
  return !folder.isEmpty() && QDir(folder).exists();
}

void TdlgEmailOutput::UpdateOK() {
  btnOK->setEnabled(OKAllowed());
}

// Step 2 follows Deliver, which puts the address on the clipboard just when the files are
// encrypted. File paths are joined with semicolons, so "/out/a.csv" and "/out/b.csv" become
// "/out/a.csv;/out/b.csv".
std::string TdlgEmailOutput::InstructionsText(const std::vector<std::string>& copiedFiles) const {
  std::string text = "To webmail :" + FSubject + "\n\n";
  text += "1. Compose a new mail in your web e-mail interface\n";
  if (FEncrypted) {
    text += "2. Place the cursor in the Recipient field and press Ctrl-V to\n";
    text += "   paste the e-mail address (" + FSite.Email + ")\n";
  } else {
    text += "2. Type the name of your chosen recipient in the Recipient field\n";
  }
  std::string joined;
  for (const auto& file : copiedFiles)
    joined += (joined.empty() ? "" : ";") + file;
  text += "3. Set the attached file field to \"" + joined + "\"\n";
  text += "4. Set the subject field to \"" + FSubject + "\"\n";
  text += "5. Click the send button\n";
  text += "6. You may now delete the exported files\n";
  return text;
}

void TdlgEmailOutput::OKClick() {
  // Asked again because the folder may have been removed since the button was last enabled.
  if (!OKAllowed()) return;
  FEncrypted = cbKey->currentIndex() > 0;
  if (!FEncrypted) {
    // The empty envelope tells Deliver that there is no temporary file to delete; FFiles are the
    // user's own outputs and are left in place.
    Deliver(FFiles, "");
    return;
  }
  // Large files take a while: encrypted off the window thread, under the
  // hourglass, with OK disabled and no closing until it ends.
  FSending = true;
  UpdateOK();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The worker gets copies, so it reads no member or widget of the dialog. It merely passes the
  // guarded pointer on, and the queued call is the first to test it.
  const std::vector<std::string> files = FFiles;
  const std::string keyFile = (fs::path(FKeyFolder) / StdStr(cbKey->currentText())).string();
  QPointer<TdlgEmailOutput> self(this);
  QThread* thread = QThread::create([self, files, keyFile] {
    std::string envelope, error;
    TKsCryptSite site;
    try {
      TDMEncrypt encrypt;
      encrypt.EncryptFiles(files, keyFile, site, envelope);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Queued on the application and not on the dialog, so that the cursor is restored and the
    // envelope removed even when the dialog is gone.
    QueueCall(qApp, [self, envelope, error, site] {
      QApplication::restoreOverrideCursor();
      if (!self) {
        std::error_code ec;
        if (!envelope.empty()) fs::remove(envelope, ec);
        return;
      }
      // Cleared before Deliver, whose webmail branch ends in accept(): done() would ignore that
      // call while the flag is set.
      self->FSending = false;
      self->UpdateOK();
      if (!error.empty()) {
        self->FContext.DataModule.ReportError(error, ecOutputEncryption);
        return;
      }
      // The key list stays usable during the encryption, so FSite may by now describe another key.
      // The site returned by the encryption itself is the one whose address must be used.
      self->FSite = site;
      self->Deliver({envelope}, envelope);
    });
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

// The envelope is the path of the encrypted file, or empty for plain files. The webmail branch
// deletes it after copying, and also when copying fails. The chosen tab is read here, after any
// encryption has finished.
void TdlgEmailOutput::Deliver(const std::vector<std::string>& attachments, const std::string& envelope) {
  if (pcMailType->currentIndex() == 1) {
    const std::string folder = StdStr(edWebMailDir->text());
    std::vector<std::string> copied;
    std::error_code ec;
    try {
      for (const auto& file : attachments) {
        const fs::path target = fs::path(folder) / fs::path(file).filename();
        // Without the overwrite option a copy left in the folder by an earlier export would make
        // this throw.
        fs::copy_file(file, target, fs::copy_options::overwrite_existing);
        copied.push_back(target.string());
      }
      // Written after the copies, since the text lists the target paths that were really made.
      SafeSaveFile((fs::path(folder) / InstructionsFileName).string(), InstructionsText(copied));
    } catch (const std::exception& e) {
      if (!envelope.empty()) fs::remove(envelope, ec);
      // No accept() on this path: the dialog stays open so that the user can choose another folder
      // and try again.
      FContext.Prompter.MessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
      return;
    }
    if (!envelope.empty()) fs::remove(envelope, ec);
    ShellOpenFile(folder, folder);
    ShellOpenFile((fs::path(folder) / InstructionsFileName).string(), folder);
    if (FEncrypted) QGuiApplication::clipboard()->setText(QStr(FSite.Email));
    accept();
    return;
  }

  TMailMessage message;
  message.Subject = FSubject + (FEncrypted ? " [Encrypted]" : "");
  // Without a key there is no known address, so the recipient is left for the user to fill in. A
  // subject "Counts" goes out as "Counts [Encrypted]" when a key was used.
  if (FEncrypted && !FSite.Email.empty()) message.Recipients.push_back(FSite.Email);
  message.Attachments = attachments;
  // The envelope stays in the output folder: the desktop's mail program
  // reads the attachment when the user sends the message, after this dialog.
  FSending = true;
  UpdateOK();
  SendMailInBackground(this, message, mmShowToUser, [this](const std::string& error, TMailOutcome) {
    FSending = false;
    UpdateOK();
    if (!error.empty()) {
      FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
      return;
    }
    accept();
  });
}

// accept(), reject() and the window's close button all end in done() in Qt, so one test here
// covers every way out.
void TdlgEmailOutput::done(int result) {
  // Only the dialog's own work holds it open: the session's other work does not.
  if (FSending) return;
  QDialog::done(result);
}

bool ExecuteEmailOutputDlg(const TShellContext& context, const std::string& subject,
                           const std::string& keyFolder, const std::vector<std::string>& files) {
  // The check stops at the first file in use, before a dialog is built, so nothing is encrypted or
  // copied when one of the files is still open.
  for (const auto& file : files) {
    if (IsFileInUse(file)) {
      context.Prompter.MessageDlg("File " + file +
                                      " is in use.\r\nPlease close it before attempting to e-mail",
                                  TMsgDlgType::mtError, mbOK);
      return false;
    }
  }
  TdlgEmailOutput dialog(context, subject, keyFolder, files, QApplication::activeWindow());
  return dialog.exec() == QDialog::Accepted;
}
