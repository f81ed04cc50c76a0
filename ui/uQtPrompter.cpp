/*
 * Puts a message to the user and gives back the button's answer as a modal result. MessageDlg
 * picks the path: with server mode on or no application object it logs and answers by rule, on the
 * application's thread it shows the box directly, and from another thread it hands the box over
 * and waits. CreateBox builds the box from the button set and ShowBox turns the press back into a
 * result, both through the table ButtonMaps. Stop and Continue have no standard button, so they
 * carry their result in a property.
 */
#include "ui/uQtPrompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "hostdb/ksPrompterCheck.h"
#include "ui/uQtAdapt.h"
#include "ui/uQueuedCall.h"

namespace {

struct TButtonMap {
  TMsgDlgBtn Button;
  QMessageBox::StandardButton Standard;
  TModalResult Result;
};

const TButtonMap ButtonMaps[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
    {mbAll, QMessageBox::YesToAll, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
    {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
};

// The answer a button of the program's own gives (Stop, Continue).
const char* const AnswerProperty = "quorinAnswer";

QMessageBox::Icon BoxIcon(TMsgDlgType dlgType) {
  switch (dlgType) {
  case TMsgDlgType::mtWarning:
    return QMessageBox::Warning;
  case TMsgDlgType::mtError:
    return QMessageBox::Critical;
  case TMsgDlgType::mtInformation:
    return QMessageBox::Information;
  case TMsgDlgType::mtConfirmation:
    return QMessageBox::Question;
  case TMsgDlgType::mtCustom:
    break;
  }
  return QMessageBox::NoIcon;
}

} // namespace

// Continue is tested first, so work that runs is not stopped by a box nobody sees. Yes is not
// chosen: Yes with No gives mrNo, and Yes alone gives mrCancel.
int TQtPrompter::UnattendedAnswer(TMsgDlgButtons buttons) {
  if (buttons & mbContinue) return mrContinue;
  if (buttons & mbOK) return mrOk;
  if (buttons & mbNo) return mrNo;
  return mrCancel;
}

const char* TQtPrompter::DialogTitle(TMsgDlgType dlgType) {
  switch (dlgType) {
  case TMsgDlgType::mtWarning:
    return "Warning";
  case TMsgDlgType::mtError:
    return "Error";
  case TMsgDlgType::mtInformation:
    return "Information";
  case TMsgDlgType::mtConfirmation:
    return "Confirm";
  case TMsgDlgType::mtCustom:
    break;
  }
  return "Kestrin Quorin";
}

int TQtPrompter::MessageDlg(const std::string& message, TMsgDlgType dlgType, TMsgDlgButtons buttons) {
  if (ServerMode || !qApp) {
    // Nobody sees the box: the log keeps what it said.
    KestrinLog().Log(message, lmGeneral, dlgType == TMsgDlgType::mtError ? llError : llWarning);
    return UnattendedAnswer(buttons);
  }
  if (QThread::currentThread() == qApp->thread()) {
    // The hook, when one is set, gets the message before the box opens; a box handed over from a
    // worker does not pass through it.
    if (MessageDlgCheck) MessageDlgCheck(message);
    return ShowBox(message, dlgType, buttons);
  }
  // The lambda may write to this local by reference because CallBlocking returns only after it has
  // run.
  int answer = mrNone;
  CallBlocking(qApp, [&] { answer = ShowBox(message, dlgType, buttons); });
  return answer;
}

std::unique_ptr<QMessageBox> TQtPrompter::CreateBox(const std::string& message, TMsgDlgType dlgType,
                                                    TMsgDlgButtons buttons) {
  auto box = std::make_unique<QMessageBox>(BoxIcon(dlgType), DialogTitle(dlgType),
                                           QStr(message).replace("\r\n", "\n"));
  for (const TButtonMap& map : ButtonMaps)
    if (buttons & map.Button) box->addButton(map.Standard);
  // A question whose Yes destroys what the user keeps is answered by Return
  // only with No.
  if ((buttons & mbDefaultNo) && (buttons & mbNo)) box->setDefaultButton(QMessageBox::No);
  // Work that runs: Stop ends it, Continue (the default, and Escape) lets it run.
  if (buttons & mbStop)
    box->addButton("&Stop", QMessageBox::DestructiveRole)->setProperty(AnswerProperty, mrStop);
  // As both default and escape button, Continue is what Return and Escape press, so a stray key
  // does not end the work.
  if (buttons & mbContinue) {
    QPushButton* button = box->addButton("&Continue", QMessageBox::RejectRole);
    button->setProperty(AnswerProperty, mrContinue);
    box->setDefaultButton(button);
    box->setEscapeButton(button);
  }
  // A button set that yields no button still gets an OK, which ShowBox answers with mrOk.
  if (box->buttons().isEmpty()) box->addButton(QMessageBox::Ok);
  return box;
}

int TQtPrompter::ShowBox(const std::string& message, TMsgDlgType dlgType, TMsgDlgButtons buttons) {
  std::unique_ptr<QMessageBox> box = CreateBox(message, dlgType, buttons);
  const int pressed = box->exec();
  // The property is read first because the value exec returns for a button of the program's own
  // matches no standard button.
  if (const QAbstractButton* clicked = box->clickedButton())
    if (const QVariant answer = clicked->property(AnswerProperty); answer.isValid()) return answer.toInt();
  for (const TButtonMap& map : ButtonMaps)
    if (pressed == map.Standard) return map.Result;
  // Reached when the press matches no row; a box that offers Continue then lets the work run.
  return (buttons & mbContinue) ? mrContinue : mrCancel;
}
