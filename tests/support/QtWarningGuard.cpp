#include "tests/support/QtWarningGuard.h"

#include <gtest/gtest.h>

#include <QtGlobal>
#include <cstdio>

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

} // namespace

bool IsBrokenWindowWarning(const QString& message) {
  for (const char* warning : BrokenWindowWarnings)
    if (message.contains(QLatin1String(warning))) return true;
  return false;
}
