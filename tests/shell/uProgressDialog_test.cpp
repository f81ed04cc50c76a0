// The progress window: one window made on first use, the animation loaded
// only when its kind changes, steps that end the last line with " DONE",
// the bar counting parts, the wait cursor while shown.

#include <gtest/gtest.h>

#include "shell/uProgressDialog.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

TEST(ProgressDialog, ShowStepAndHide) {
  TestApplication();
  EXPECT_FALSE(ProgressDlgExists());
  ShowProgressDlg("Purging old data", "Checking temporary tables", paTurnBook, 2);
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
  ShowProgressDlg("Again", "Text", paTurnBook, 3);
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
