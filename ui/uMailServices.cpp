/*
 * Lets the shared mail sender ask for a password in a window, and sends mail without blocking the
 * caller. SendMailInBackground runs SendMail in a thread of its own; if a password is needed
 * there, the installed hook moves the question to the application's thread and returns with the
 * answer. The result then goes to done through the application object.
 */
#include "ui/uMailServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "platform/mail/ksMailSecrets.h"
#include "ui/uMailPortal.h"
#include "ui/uQtAdapt.h"
#include "ui/uQueuedCall.h"
#include "ui/uShellWindow.h"

namespace {

// The contract of the window the password is asked over: the active
// window's, else that of the first window of the program; null when none is open.
const TShellWindow* OwnerContract() {
  if (const TShellWindow* shell = TShellWindow::Of(QApplication::activeWindow())) return shell;
  for (const QWidget* window : QApplication::topLevelWidgets())
    if (const TShellWindow* shell = TShellWindow::Of(window)) return shell;
  return nullptr;
}

// Asks in a window of the session (in its contract); with no window of the
// program open nothing is asked and no password given.
bool AskPasswordOnWindowThread(const std::string& server, const std::string& user, std::string& password,
                               bool& remember) {
  const TShellWindow* owner = OwnerContract();
  if (!owner) return false;
  QDialog dialog(QApplication::activeWindow());
  TShellWindow shell(dialog, owner->Context());
  dialog.setObjectName("MailPasswordDlg");
  dialog.setWindowTitle("Mail server password");
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(QStr("Password of " + user + " at the mail server " + server + ":"), &dialog);
  auto* edit = new QLineEdit(&dialog);
  edit->setObjectName("edPassword");
  edit->setEchoMode(QLineEdit::Password);
  label->setBuddy(edit);
  layout->addWidget(label);
  layout->addWidget(edit);
  // Stays null without a built-in secret store, and remember then comes out false.
  QCheckBox* keep = nullptr;
  if (MailSecretStoreBuiltIn()) {
    keep = new QCheckBox("&Keep it in the desktop's secret store", &dialog);
    keep->setObjectName("cbKeepPassword");
    layout->addWidget(keep);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // On Cancel, password and remember keep the caller's values.
  if (dialog.exec() != QDialog::Accepted) return false;
  password = StdStr(edit->text());
  edit->clear();
  remember = keep && keep->isChecked();
  return true;
}

} // namespace

THooksToken InstallMailServices() {
  THooksToken token;
  auto previous = KsMAPI().Services.AskPassword;
  KsMAPI().Services.AskPassword = [](const std::string& server, const std::string& user,
                                     std::string& password, bool& remember) {
    bool answered = false;
    // Captures by reference, so it has to finish before the hook returns; answered is read after
    // it.
    auto ask = [&] { answered = AskPasswordOnWindowThread(server, user, password, remember); };
    if (!qApp) return false;
    // A thread that queued the call to itself and waited for it would never get to run it.
    if (QThread::currentThread() == qApp->thread())
      ask();
    else
      CallBlocking(qApp, ask);
    return answered;
  };
  token.OnRemove([previous] { KsMAPI().Services.AskPassword = previous; });
  // One token now undoes both the password hook and the portal.
  token.Join(InstallMailPortal());
  return token;
}

void SendMailInBackground(QObject* context, const TMailMessage& message, TMailMode mode,
                          std::function<void(const std::string& error, TMailOutcome outcome)> done) {
  // Turns null when the context is destroyed; done is then not called.
  QPointer<QObject> target(context);
  QThread* thread = QThread::create([target, message, mode, done = std::move(done)] {
    std::string error;
    // Keeps this value when SendMail throws, so done has to look at error before outcome.
    TMailOutcome outcome = TMailOutcome::Sent;
    try {
      outcome = KsMAPI().SendMail(message, mode);
    } catch (const std::exception& e) {
      // An exception leaving the thread's function would end the program, so it is carried over as
      // text.
      error = e.what();
    }
    // Told through the application object, which outlives every window; the
    // window is looked at on its own thread only.
    QueueCall(qApp, [target, done, error, outcome] {
      if (target) done(error, outcome);
    });
  });
  // The thread object has no parent, so it is deleted through its own finished signal. This is
  // connected before start, so that a quick finish is not missed.
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}
