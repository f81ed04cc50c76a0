#pragma once
// Answers to the modal dialogs a window opens in a test, and the wait for
// the work they start.

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <utility>

#include "designer/uSQLForm.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uSessionWork.h"

// Runs answer on the next modal dialog of that class as soon as it shows (its
// own event loop is running then); another dialog showing meanwhile is left alone.
template <class TDialog> void WhenDialogOf(std::function<void(TDialog&)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(1);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    auto* dialog = dynamic_cast<TDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    answer(*dialog);
  });
  timer->start();
}

// Runs answer on the next modal dialog as soon as it shows.
inline void WhenDialog(std::function<void(QDialog&)> answer) {
  WhenDialogOf<QDialog>(std::move(answer));
}

// Handles events until the session's jobs have ended and been told and, when
// a designer is given, its own work has ended; windows closed meanwhile are
// deleted.
inline void Settle(const QPointer<TSQLForm>& form = nullptr) {
  do {
    WaitForSessionWork();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  } while (SessionWork().Busy() || (form && form->WorkPending()));
}
