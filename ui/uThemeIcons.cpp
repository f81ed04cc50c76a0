/*
 * Supplies the style's standard icons, with the black drawings among them recoloured to suit the
 * palette. ThemeIcon fetches the picture and, for the kinds DrawnInBlack names, wraps it in an
 * engine that keeps the untinted icon. Both of the engine's drawing routes, paint and pixmap, end
 * in scaledPixmap, which reads the palette afresh on each call, so a palette change shows at the
 * next drawing without new icons being made.
 */
#include "ui/uThemeIcons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>

namespace {

// Draws the style's picture in the application palette's text colour at
// every size and scale it is asked for.
class TTintedIconEngine : public QIconEngine {
public:
  explicit TTintedIconEngine(QIcon base) : FBase(std::move(base)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The picture is fetched at device resolution: a 16 by 16 rect at scale 2 asks for 32 by 32
    // pixels and so stays sharp.
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    const QPalette palette = QApplication::palette();
    const QColor colour =
        palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::WindowText);
    // The base picture unaltered by a mode: the colour says the mode.
    return TintedPixmap(FBase.pixmap(size, scale, QIcon::Normal, state), colour);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return FBase.actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return FBase.availableSizes(mode, state);
  }
  QIconEngine* clone() const override { return new TTintedIconEngine(FBase); }
  QString key() const override { return "TTintedIconEngine"; }

private:
  QIcon FBase;
};

bool DrawnInBlack(QStyle::StandardPixmap kind) {
  switch (kind) {
  case QStyle::SP_MediaPlay:
  case QStyle::SP_MediaStop:
  case QStyle::SP_MediaPause:
  case QStyle::SP_MediaSeekForward:
  case QStyle::SP_MediaSeekBackward:
  case QStyle::SP_MediaSkipForward:
  case QStyle::SP_MediaSkipBackward:
    return true;
  default:
    return false;
  }
}

} // namespace

QPixmap TintedPixmap(const QPixmap& pixmap, const QColor& colour) {
  if (pixmap.isNull()) return pixmap;
  QPixmap result(pixmap.size());
  // Set before the painter starts, so that drawing at 0, 0 covers the result pixel for pixel.
  result.setDevicePixelRatio(pixmap.devicePixelRatio());
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.drawPixmap(0, 0, pixmap);
  // SourceIn keeps the alpha already drawn and replaces the colour: a black pixel at alpha 128
  // filled with opaque white becomes white at alpha 128.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), colour);
  return result;
}

QIcon ThemeIcon(QStyle::StandardPixmap kind) {
  const QIcon base = QApplication::style()->standardIcon(kind);
  if (!DrawnInBlack(kind) || base.isNull()) return base;
  // QIcon takes ownership of the engine.
  return QIcon(new TTintedIconEngine(base));
}
