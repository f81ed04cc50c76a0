// The help browser's links stay readable on the page's background: a link
// colour lost on a dark page is lightened, a readable one is kept. The help
// window closes on the keys that close a window and on Escape.

#include <gtest/gtest.h>

#include <QPalette>
#include <QTest>

#include "tests/shell/ShellTestSupport.h"
#include "ui/uHelpViewer.h"

namespace {

TEST(HelpBrowser, LinksReadOnTheirPage) {
  TestApplication();
  TTempDir folder;
  const QPalette original = QApplication::palette();
  struct TCase {
    const char* Name;
    QColor Base;
    QColor Link;
    bool Kept;
  } cases[] = {{"dark page, dark blue link", QColor(30, 30, 30), QColor(0, 0, 255), false},
               {"dark page, light blue link", QColor(30, 30, 30), QColor(90, 160, 240), true},
               {"light page, dark blue link", QColor(255, 255, 255), QColor(0, 0, 255), true},
               {"light page, pale link", QColor(255, 255, 255), QColor(200, 220, 255), false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QPalette palette = original;
    palette.setColor(QPalette::Base, c.Base);
    palette.setColor(QPalette::Link, c.Link);
    palette.setColor(QPalette::LinkVisited, c.Link);
    QApplication::setPalette(palette);
    THelpBrowser browser(folder.Path());
    const QColor link = browser.palette().color(QPalette::Link);
    EXPECT_EQ(c.Kept, link == c.Link);
    // The same hue, only lighter or darker.
    if (!c.Kept) {
      EXPECT_EQ(c.Link.hslHue(), link.hslHue());
      EXPECT_EQ(c.Base.lightness() < 128, link.lightness() > c.Link.lightness());
    }
    EXPECT_EQ(link, browser.palette().color(QPalette::LinkVisited));
  }
  QApplication::setPalette(original);
}

TEST(HelpViewer, ClosesOnItsKeys) {
  TestApplication();
  TTempDir folder;
  WriteFileBytes(folder.File("index.html"), "<h2>Contents</h2>");
  TBareShellContext bare;
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    SCOPED_TRACE(key.toString().toStdString());
    THelpViewer viewer(bare.Context(), folder.Path());
    ASSERT_TRUE(viewer.ShowPage(folder.File("index.html")));
    viewer.show();
    viewer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
    viewer.Browser->setFocus();
    ASSERT_NE(nullptr, QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), key[0].key(), key[0].keyboardModifiers());
    EXPECT_FALSE(viewer.isVisible());
  }
}

} // namespace
