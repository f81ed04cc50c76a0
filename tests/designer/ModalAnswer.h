#pragma once
// Answers to the modal dialogs a window opens in a test.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

// Runs answer on the next modal dialog as soon as it shows (its own event loop is running then).
inline void WhenDialog(std::function<void(QDialog&)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(1);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    answer(*dialog);
  });
  timer->start();
}
