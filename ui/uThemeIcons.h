#pragma once
// Icons that follow the palette: the style's media pictures (run, run all,
// stop) are black drawings, which a dark palette would hide. They are drawn
// in the palette's text colour (its disabled text colour when disabled).

#include <QColor>
#include <QIcon>
#include <QStyle>

// The style's picture of that kind; a black drawing among them takes the
// palette's text colour.
QIcon ThemeIcon(QStyle::StandardPixmap kind);

// The picture drawn in the colour, its transparency kept.
QPixmap TintedPixmap(const QPixmap& pixmap, const QColor& colour);
