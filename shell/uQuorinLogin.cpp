#include "shell/uQuorinLogin.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

#include "foundation/ksCancelToken.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "ui/KsRzOverrides.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"

namespace {

// Upper-cases what is typed in place, so the caret stays where it was.
class TUpperCaseValidator : public QValidator {
public:
  using QValidator::QValidator;
  State validate(QString& input, int& /*pos*/) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

} // namespace

TQuorinLoginDlg::TQuorinLoginDlg(TShellContext context, TLoginIni loginIni, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FPrompter(context.Prompter), FDataModule(context.DataModule),
      FLoginIni(std::move(loginIni)) {
  setObjectName("QuorinLoginDlg");
  setWindowTitle("Login");
  auto* layout = new QVBoxLayout(this);
  auto* product = new QLabel("Quorin", this);
  product->setObjectName("ProductLabel");
  QFont font = product->font();
  font.setPointSize(font.pointSize() * 2);
  font.setBold(true);
  product->setFont(font);
  layout->addWidget(product);
  auto* form = new QFormLayout;
  cboDataName = new TKsRzComboBox(this);
  cboDataName->setObjectName("cboDataName");
  LoginEdit = new TKsRzEdit(this);
  LoginEdit->setObjectName("LoginEdit");
  PasswordEdit = new TKsRzEdit(this);
  PasswordEdit->setObjectName("PasswordEdit");
  PasswordEdit->setEchoMode(QLineEdit::Password);
  form->addRow("&Data", cboDataName);
  form->addRow("&Login", LoginEdit);
  form->addRow("&Password", PasswordEdit);
  layout->addLayout(form);
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName("StatusLabel");
  StatusLabel->setVisible(false);
  layout->addWidget(StatusLabel);
  auto* buttons = new QDialogButtonBox(this);
  LoginBtn = buttons->addButton("Login", QDialogButtonBox::AcceptRole);
  LoginBtn->setObjectName("LoginBtn");
  LoginBtn->setDefault(true);
  CancelBtn = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  CancelBtn->setObjectName("CancelBtn");
  HelpBtn = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  HelpBtn->setObjectName("HelpBtn");
  layout->addWidget(buttons);
  connect(LoginBtn, &QPushButton::clicked, this, [this] { LoginBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
  connect(HelpBtn, &QPushButton::clicked, this, [this] {
    if (FShell.Context().ClientDM) FShell.Context().ClientDM->ShowHelpTopic("logindialog");
  });
  connect(cboDataName, &QComboBox::currentTextChanged, this, [this] { cboDataNameChange(); });
  // Closed while the login connects, the dialog stops the attempt as Cancel does.
  FShell.OnBusyClose = [this] {
    if (!FConnecting) return false;
    reject();
    return true;
  };
}

bool TQuorinLoginDlg::Prepare() {
  cboDataName->blockSignals(true);
  cboDataName->clear();
  for (const std::string& name : FLoginIni.DataNames())
    cboDataName->addItem(QStr(name));
  // The data name given (the command line's, or the session's at a new
  // login) comes before the one the INI remembers.
  const std::string selected = DataName.empty() ? FLoginIni.SelectedDataName() : DataName;
  cboDataName->setCurrentIndex(
      cboDataName->findText(QStr(selected), DataName.empty() ? Qt::MatchExactly : Qt::MatchFixedString));
  cboDataName->blockSignals(false);
  LoginEdit->setText(QStr(LoginName));
  PasswordEdit->setText(QStr(Password));
  if (cboDataName->currentIndex() < 0) {
    // The name asked for is the one missing from the list.
    FPrompter.MessageDlg("The database name :'" + selected + "' doesn" + "'" + "t exist",
                         TMsgDlgType::mtError, mbOK);
    return false;
  }
  cboDataNameChange();
  if (!LoginFailure.empty()) {
    StatusLabel->setText(QStr(LoginFailure).replace("\r\n", "\n"));
    StatusLabel->setVisible(true);
  }
  return true;
}

void TQuorinLoginDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FDataModule.Log("Login dialog shown", lmGeneral, llTrace);
  if (LoginEdit->text().isEmpty()) {
    LoginEdit->setFocus();
  } else if (PasswordEdit->text().isEmpty() || !LoginFailure.empty()) {
    // A password that was refused is typed again.
    PasswordEdit->setFocus();
    PasswordEdit->selectAll();
  }
}

void TQuorinLoginDlg::cboDataNameChange() {
  FLoginUpperCase = UpperCase(StdStr(cboDataName->currentText())).rfind("VISION", 0) == 0;
  if (FLoginUpperCase) {
    if (!LoginEdit->validator()) LoginEdit->setValidator(new TUpperCaseValidator(LoginEdit));
  } else if (const QValidator* validator = LoginEdit->validator()) {
    LoginEdit->setValidator(nullptr);
    delete validator;
  }
}

void TQuorinLoginDlg::LoginBtnClick() {
  if (FConnecting) return;
  if (cboDataName->currentText().isEmpty()) {
    FPrompter.MessageDlg("You must choose a database", TMsgDlgType::mtError, mbOK);
    cboDataName->setFocus();
    return;
  }
  if (LoginEdit->text().isEmpty()) {
    FPrompter.MessageDlg("You must enter a user name", TMsgDlgType::mtError, mbOK);
    LoginEdit->setFocus();
    return;
  }
  if (PasswordEdit->text().isEmpty()) {
    FPrompter.MessageDlg("You must enter a password", TMsgDlgType::mtError, mbOK);
    PasswordEdit->setFocus();
    return;
  }
  LoginFailure.clear();
  DataName = StdStr(cboDataName->currentText());
  LoginName = StdStr(LoginEdit->text());
  Password = StdStr(PasswordEdit->text());
  struct TResult {
    bool LoggedIn = false;
    std::string Message;
    int Code = 0;
  };
  auto result = std::make_shared<TResult>();
  TDataModuleSQL& dataModule = FDataModule;
  SetConnecting(true);
  FShell.RunJob(
      "Logging in to " + DataName,
      [&dataModule, result, dataName = DataName, login = LoginName, password = Password] {
        result->LoggedIn = dataModule.Login(dataName, login, password, result->Message, result->Code);
        if (CancelRequested()) {
          // A login cancelled while it connected is not kept.
          TCancelScope cleanUp(nullptr);
          dataModule.DisconnectAll();
          result->LoggedIn = false;
        }
      },
      [this, result, &dataModule](const std::string& error) {
        if (FCancelAsked && dataModule.Connected()) {
          // The login had got further than the cancel: it is undone.
          FShell.RunJob(
              "Logging out", [&dataModule] { dataModule.DisconnectAll(); },
              [this](const std::string&) {
                SetConnecting(false);
                FCancelAsked = false;
                QDialog::reject();
              });
          return;
        }
        SetConnecting(false);
        if (FCancelAsked) {
          FCancelAsked = false;
          QDialog::reject();
          return;
        }
        LoginEnded(result->LoggedIn, error.empty() ? result->Message : error, result->Code);
      });
}

void TQuorinLoginDlg::SetConnecting(bool connecting) {
  FConnecting = connecting;
  cboDataName->setEnabled(!connecting);
  LoginEdit->setEnabled(!connecting);
  PasswordEdit->setEnabled(!connecting);
  LoginBtn->setEnabled(!connecting);
  // Disabled, the button lost its place as the dialog's default.
  if (!connecting) LoginBtn->setDefault(true);
  StatusLabel->setText(connecting ? QStr("Connecting to " + DataName + "...") : QString());
  StatusLabel->setVisible(connecting);
  if (connecting)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TQuorinLoginDlg::reject() {
  // The attempt was left to the session (the dialog closed while it still
  // waited its turn, or closed again under a stop it did not heed): it never
  // reaches the dialog, which is no longer connecting.
  if (FConnecting && FShell.WorkJobsRunning() == 0) {
    FCancelAsked = false;
    SetConnecting(false);
  }
  if (!FConnecting) {
    QDialog::reject();
    return;
  }
  FCancelAsked = true;
  StatusLabel->setText("Cancelling...");
  FShell.StopJob();
}

void TQuorinLoginDlg::LoginEnded(bool loggedIn, const std::string& message, int code) {
  if (loggedIn) {
    try {
      FLoginIni.WriteSelectedDataName(DataName);
    } catch (const std::exception& e) {
      FDataModule.Log("Unable to store the data name", lmGeneral, llWarning, e.what());
    }
    accept();
    return;
  }
  // A refusal by the host is told in the user's words, the sequence's own
  // text and code going to the log; any other failure as the sequence says it.
  const std::string refusal = QuorinParams ? QuorinParams->HostLoginRefusal : std::string();
  if (!refusal.empty())
    FDataModule.Log("Login refused by the host", lmLoginStep, llError, message + " [" + IntToStr(code) + "]");
  FPrompter.MessageDlg(refusal.empty() ? message + "\r\n[" + IntToStr(code) + "]" : refusal,
                       TMsgDlgType::mtError, mbOK);
  // The boxes were disabled while connecting, which left the focus on
  // Cancel: the refused password is typed again, and Return logs in.
  PasswordEdit->setFocus(Qt::OtherFocusReason);
  PasswordEdit->selectAll();
  LoginBtn->setDefault(true);
}

bool ExecuteQuorinLoginDlg(const TShellContext& context, const std::string& dataName,
                           const std::string& loginName, const std::string& password,
                           const std::string& loginFailure) {
  TQuorinLoginDlg dialog(context);
  dialog.DataName = dataName;
  dialog.LoginName = loginName;
  dialog.Password = password;
  dialog.LoginFailure = loginFailure;
  if (!dialog.Prepare()) return false;
  return dialog.exec() == QDialog::Accepted;
}
