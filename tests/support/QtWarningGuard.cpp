/*
 * Turns signs of a broken window into failures of the running test by two routes: a message
 * handler, installed during static initialization, matches the text of Qt's warnings, and an event
 * filter on the application inspects dialogs as they show. Both only add a failure, so the test
 * runs on.
 */
#include "tests/support/QtWarningGuard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QPushButton>
#include <QtGlobal>
#include <cstdio>
#include <cstring>

namespace {

const char* const BrokenWindowWarnings[] = {
    "Ambiguous shortcut overload",
    "Key owned by more than one action",
    "QObject::connect",
    "QMetaObject::invokeMethod: No such method",
    "Attempting to add QLayout",
    "Attempting to set QLayout",
    "Cannot create children for a parent that is in a different thread",
    "Cannot set parent, new parent is in a different thread",
    "Timers cannot be started from another thread",
    "Timers cannot be stopped from another thread",
    "Cannot move to target thread",
    "Cannot send events to objects owned by a different thread",
    "It is not safe to use pixmaps outside the GUI thread",
};

// Constant-initialized, so it is ready before the constructor of Install stores the replaced
// handler here.
QtMessageHandler Previous = nullptr;

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (Previous)
    Previous(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(message));
  if ((type == QtWarningMsg || type == QtCriticalMsg) && IsBrokenWindowWarning(message))
    ADD_FAILURE() << "Qt warns of a broken window: " << message.toStdString();
}

struct TInstall {
  TInstall() { Previous = qInstallMessageHandler(Handle); }
} Install;

// Checks each dialog as it shows: its children have had their show events
// (a button box has made its accept button the default), the dialog's own
// choice of a fallback has not been made yet.
class TDialogCheck : public QObject {
protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType())
      if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow())
        if (const std::string fault = DialogDefaultButtonFault(*dialog); !fault.empty())
          ADD_FAILURE() << fault;
    // False lets the event go on to the dialog, which still has to show.
    return false;
  }
};

void InstallDialogCheck() {
  // Static because installEventFilter takes no ownership and the filter must outlive this call.
  static TDialogCheck check;
  QCoreApplication::instance()->installEventFilter(&check);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallDialogCheck)

std::string DialogDefaultButtonFault(const QDialog& dialog) {
  // Qt's own kinds of dialog choose their buttons themselves.
  const char* kind = dialog.metaObject()->className();
  // QMessageBox is passed over and a plain QDialog is checked. A subclass without Q_OBJECT reports
  // its base's name, so it is judged as that base.
  if (kind[0] == 'Q' && std::strcmp(kind, "QDialog") != 0) return "";
  bool buttons = false;
  for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
    // The search is recursive, so it also finds buttons of dialogs nested under this one.
    if (button->window() != &dialog) continue;
    if (button->isDefault()) return "";
    // A default button has already ended the search, hidden or not; only buttons not explicitly
    // hidden make one necessary.
    if (!button->isHidden()) buttons = true;
  }
  if (!buttons) return "";
  return "The dialog " + dialog.objectName().toStdString() + " (" + kind + ", \"" +
         dialog.windowTitle().toStdString() + "\") shows with no default button";
}

bool IsBrokenWindowWarning(const QString& message) {
  for (const char* warning : BrokenWindowWarnings)
    if (message.contains(QLatin1String(warning))) return true;
  return false;
}
