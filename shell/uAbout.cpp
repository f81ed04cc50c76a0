/*
 * Shows a modal box with the program's name and six lines about the session. The constructor only
 * builds the widgets and leaves those lines empty; showEvent has FormShow fill them, so their
 * values are read when the box appears. ExecuteAboutBox keeps the box on the stack and returns
 * once it is closed.
 */
#include "shell/uAbout.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

#include "foundation/uQuorinParams.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "platform/mail/uKsMAPI.h"
#include "ui/uQtAdapt.h"

TAboutBox::TAboutBox(TShellContext context, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FParams(context.Params), FDataModule(context.DataModule) {
  setObjectName("AboutBox");
  setWindowTitle("About");
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setObjectName("ProgramIcon");
  icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
  auto* product = new QLabel("Quorin", this);
  product->setObjectName("ProductName");
  QFont font = product->font();
  font.setPointSize(font.pointSize() * 2);
  font.setBold(true);
  product->setFont(font);
  top->addWidget(icon);
  top->addWidget(product, 1);
  layout->addLayout(top);
  // Makes an empty label, names it and adds it to the column, so the order of the calls below is
  // the order on screen.
  auto label = [&](const char* name) {
    auto* result = new QLabel(this);
    result->setObjectName(name);
    layout->addWidget(result);
    return result;
  };
  LabelVersion = label("LabelVersion");
  LabelExcel = label("LabelExcel");
  LabelMAPI = label("LabelMAPI");
  LabelDBType = label("LabelDBType");
  LabelUser = label("LabelUser");
  LabelNationalCode = label("LabelNationalCode");
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* done = buttons->addButton("Done", QDialogButtonBox::AcceptRole);
  done->setObjectName("OKButton");
  // As the default button it also answers the Enter key.
  done->setDefault(true);
  layout->addWidget(buttons);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

// Asks the data module, the mail client and the host database anew at each call, so an exception
// from one of them leaves the labels after it unfilled.
void TAboutBox::FormShow() {
  LabelVersion->setText(QStr("Version : " + FDataModule.GetFileVersion()));
  LabelExcel->setText(QStr("Excel version : " + FDataModule.GetExcelVersion()));
  LabelMAPI->setText(QStr("Email client : " + KsMAPI().GetDefaultClientName()));
  const THostDataBase& host = HostDB(FParams);
  LabelDBType->setText(QStr("DB Type : " + host.DBName + " " + host.Version));
  LabelUser->setText(QStr("User : " + CurrentUser(FParams).GetFullName()));
  LabelNationalCode->setText(QStr("National Code : " + FParams.OrgCode));
}

void TAboutBox::showEvent(QShowEvent* event) {
  // The texts are set before the base class handles the event, so the box does not appear with
  // empty lines.
  FormShow();
  QDialog::showEvent(event);
  raise();
  activateWindow();
}

void ExecuteAboutBox(TShellContext context) {
  TAboutBox box(std::move(context));
  box.exec();
}
