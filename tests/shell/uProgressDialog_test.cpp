// The progress window: one window made on first use, the animation loaded
// only when its kind changes, steps that end the last line with " DONE",
// the bar counting parts, the wait cursor while shown.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "shell/uProgressDialog.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

// The number of pixels of the picture that are not the window's colour.
int Drawn(const QImage& image, QColor background) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).rgb() != background.rgb()) ++count;
  return count;
}

// Every kind draws a picture, which moves from frame to frame; no kind is
// a character in an empty box.
TEST(ProgressDialog, EachAnimationIsDrawnAndTurns) {
  TestApplication();
  TBareShellContext bare;
  ShowProgressDlg(bare.Context(), "Working", "Step", paNone, 1);
  TProgressDlg& dialog = ProgressDlg();
  QWidget& view = dialog.AnimationView();
  const QColor background = view.palette().color(QPalette::Window);
  EXPECT_EQ(0, Drawn(view.grab().toImage(), background));
  for (int kind : {paFindComputer, paFindFile, paTrudge, paTurnBook, paConnect}) {
    SCOPED_TRACE(kind);
    dialog.SetAnimation(kind);
    const QImage first = view.grab().toImage();
    EXPECT_GT(Drawn(first, background), 40);
    QTest::qWait(400);
    EXPECT_NE(0, dialog.AnimationFrame());
    EXPECT_NE(first, view.grab().toImage());
  }
  EXPECT_TRUE(dialog.findChildren<QLabel*>().isEmpty());
  dialog.HideProgress();
  FreeProgressDlg();
}

TEST(ProgressDialog, ShowStepAndHide) {
  TestApplication();
  TBareShellContext bare;
  EXPECT_FALSE(ProgressDlgExists());
  ShowProgressDlg(bare.Context(), "Purging old data", "Checking temporary tables", paTurnBook, 2);
  TProgressDlg& dialog = ProgressDlg();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ("Purging old data", dialog.windowTitle().toStdString());
  EXPECT_EQ(paTurnBook, dialog.GetAnimation());
  EXPECT_EQ(1, dialog.AnimationLoads());
  EXPECT_EQ(2, dialog.TotalParts());
  EXPECT_EQ(0, dialog.Position());
  ASSERT_NE(nullptr, QApplication::overrideCursor());
  EXPECT_EQ(Qt::WaitCursor, QApplication::overrideCursor()->shape());

  dialog.StepProgress("Dropping tables", 1);
  EXPECT_EQ("Checking temporary tables DONE\r\nDropping tables", dialog.MemoText());
  EXPECT_EQ(1, dialog.Position());
  SaveScreenshot(dialog, "ProgressDlg");
  // A line already ended still gets " DONE".
  dialog.StepProgress("", 1);
  dialog.StepProgress("Last", 1);
  EXPECT_EQ("Checking temporary tables DONE\r\nDropping tables DONE\r\n DONE\r\nLast", dialog.MemoText());
  EXPECT_EQ(2, dialog.Position());

  // The same kind again is not reloaded; another kind is.
  ShowProgressDlg(bare.Context(), "Again", "Text", paTurnBook, 3);
  EXPECT_EQ(&dialog, &ProgressDlg());
  EXPECT_EQ(1, dialog.AnimationLoads());
  EXPECT_EQ("Text", dialog.MemoText());
  dialog.SetAnimation(paFindFile);
  EXPECT_EQ(2, dialog.AnimationLoads());

  dialog.HideProgress();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(nullptr, QApplication::overrideCursor());
  FreeProgressDlg();
  EXPECT_FALSE(ProgressDlgExists());
}

} // namespace
