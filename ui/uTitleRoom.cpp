#include "ui/uTitleRoom.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QWidget>

int TitleRoomWidth(const QWidget& window) {
  // Window managers draw titles in a bold face of about the application's
  // size; the buttons (menu, minimise, maximise, close) and margins take
  // about eight line heights.
  QFont font = QApplication::font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  return metrics.horizontalAdvance(window.windowTitle()) + 8 * metrics.height();
}

namespace {

class TTitleRoom : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(watched);
    const Qt::WindowType type = window->windowType();
    if (!window->isWindow() || (type != Qt::Window && type != Qt::Dialog) || window->windowTitle().isEmpty())
      return false;
    const int room = std::min(TitleRoomWidth(*window), window->maximumWidth());
    if (window->width() < room) window->resize(room, window->height());
    return false;
  }
};

} // namespace

void InstallTitleRoom(QApplication& application) {
  application.installEventFilter(new TTitleRoom(&application));
}
