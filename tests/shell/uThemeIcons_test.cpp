// The style's black media pictures drawn in the palette's text colour, so a
// dark palette shows them; the other pictures are the style's own.

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>

#include "tests/shell/ShellTestSupport.h"
#include "ui/uThemeIcons.h"

namespace {

// The colours of the picture's opaque pixels.
std::vector<QRgb> OpaqueColours(const QPixmap& pixmap) {
  std::vector<QRgb> colours;
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) == 255) colours.push_back(image.pixel(x, y) | 0xFF000000u);
  return colours;
}

TEST(ThemeIcons, MediaPicturesTakeThePalettesTextColour) {
  TestApplication();
  const QPalette original = QApplication::palette();
  struct TCase {
    const char* Name;
    QColor Text;
    QColor Disabled;
  } cases[] = {{"dark", QColor(230, 230, 230), QColor(128, 128, 128)},
               {"light", QColor(0, 0, 0), QColor(120, 120, 120)}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QPalette palette = original;
    palette.setColor(QPalette::Active, QPalette::WindowText, c.Text);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, c.Disabled);
    QApplication::setPalette(palette);
    for (QStyle::StandardPixmap kind : {QStyle::SP_MediaPlay, QStyle::SP_MediaSeekForward}) {
      const QIcon icon = ThemeIcon(kind);
      const std::vector<QRgb> normal = OpaqueColours(icon.pixmap(16, 16));
      ASSERT_FALSE(normal.empty()) << kind;
      for (QRgb colour : normal)
        EXPECT_EQ(c.Text.rgb(), colour) << kind;
      for (QRgb colour : OpaqueColours(icon.pixmap(QSize(16, 16), QIcon::Disabled)))
        EXPECT_EQ(c.Disabled.rgb(), colour) << kind;
      // At twice the scale as well.
      const QPixmap large = icon.pixmap(QSize(16, 16), 2.0);
      EXPECT_EQ(32, large.width());
      for (QRgb colour : OpaqueColours(large))
        EXPECT_EQ(c.Text.rgb(), colour) << kind;
    }
  }
  QApplication::setPalette(original);
  // Other pictures are the style's own.
  EXPECT_EQ(QApplication::style()->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16).toImage(),
            ThemeIcon(QStyle::SP_DirIcon).pixmap(16, 16).toImage());
}

} // namespace
