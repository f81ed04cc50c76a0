// The progress window: each session's own (the process's, made on first
// use, where a session has none), the animation loaded only when its kind
// changes, steps that end the last line with " DONE", the bar counting parts,
// the wait cursor while shown, Stop reaching the job of the window's session,
// a size its layout gives at any text size.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/ksCancelToken.h"
#include "ui/uSessionWork.h"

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

// Two sessions in one process each show, step, hide and stop through their
// own window: Stop ends the job of its window's session, not that of the
// process's current work service.
TEST(ProgressDialog, EachSessionHasItsOwnWindowWhoseStopEndsItsOwnJob) {
  TestApplication();
  // One settings object per process: the two sessions differ in their work
  // services and progress windows.
  TBareShellContext bare;
  struct TSession {
    explicit TSession(TBareShellContext& bare) : Bare(bare) {}
    TBareShellContext& Bare;
    TSessionWork Work;
    TProgressDlg Progress;
    std::atomic<bool> Started{false};
    std::atomic<bool> Stopped{false};
    bool Ended = false;
    TShellContext Context() {
      TShellContext context = Bare.Context();
      context.Work = &Work;
      context.Busy = [this] { return Work.Busy(); };
      context.Progress = &Progress;
      return context;
    }
    // A job that runs until it is stopped (at most ten seconds).
    void StartJob() {
      Work.Submit(
          "Waiting to be stopped",
          [this] {
            Started = true;
            for (int i = 0; i < 1000 && !CancelRequested(); ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Stopped = CancelRequested();
          },
          &Progress, [this](const std::string&) { Ended = true; });
    }
  };
  TSession first(bare);
  // The second is the process's current work service.
  TSession second(bare);
  ASSERT_EQ(&second.Work, &SessionWork());
  ShowProgressDlg(first.Context(), "Loading repository", "Reading repository XML File", paNone, 3);
  ShowProgressDlg(second.Context(), "Closing", "Closing the databases", paNone, 1);
  SessionProgress(first.Context()).StepProgress("Loading local queries", 1);
  EXPECT_EQ("Reading repository XML File DONE\r\nLoading local queries", first.Progress.MemoText());
  EXPECT_EQ(1, first.Progress.Position());
  EXPECT_EQ("Closing the databases", second.Progress.MemoText());
  EXPECT_EQ(0, second.Progress.Position());
  EXPECT_EQ("Loading repository", first.Progress.windowTitle().toStdString());
  EXPECT_EQ("Closing", second.Progress.windowTitle().toStdString());
  EXPECT_FALSE(ProgressDlgExists());

  first.StartJob();
  second.StartJob();
  // Stop cancels a running job: both have started.
  for (int i = 0; i < 500 && !(first.Started && second.Started); ++i)
    QTest::qWait(10);
  ASSERT_TRUE(first.Started && second.Started);
  SessionProgress(first.Context()).SetStopVisible(true);
  auto* stop = first.Progress.findChild<QPushButton*>("StopButton");
  ASSERT_NE(nullptr, stop);
  ASSERT_TRUE(stop->isVisible());
  QTest::mouseClick(stop, Qt::LeftButton);
  for (int i = 0; i < 500 && !first.Ended; ++i)
    QTest::qWait(10);
  ASSERT_TRUE(first.Ended);
  EXPECT_TRUE(first.Stopped);
  EXPECT_TRUE(second.Work.Busy());
  EXPECT_FALSE(second.Ended);

  second.Progress.SetStopVisible(true);
  QTest::mouseClick(second.Progress.findChild<QPushButton*>("StopButton"), Qt::LeftButton);
  for (int i = 0; i < 500 && !second.Ended; ++i)
    QTest::qWait(10);
  EXPECT_TRUE(second.Stopped);
  SessionProgress(second.Context()).HideProgress();
  EXPECT_TRUE(first.Progress.isVisible());
  EXPECT_FALSE(second.Progress.isVisible());
  first.Progress.HideProgress();
  EXPECT_EQ(nullptr, QApplication::overrideCursor());
  EXPECT_FALSE(ProgressDlgExists());
}

// Escape on the progress window never hides it while the work runs on: it
// is ignored while no Stop is offered and stops the work where one is; the
// window goes when the work's owner hides it.
TEST(ProgressDialog, EscapeStopsTheWorkWhereStopIsOfferedAndNeverHidesTheWindow) {
  TestApplication();
  TBareShellContext bare;
  TSessionWork work;
  TProgressDlg progress;
  TShellContext context = bare.Context();
  context.Work = &work;
  context.Busy = [&work] { return work.Busy(); };
  context.Progress = &progress;
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  bool ended = false;
  work.Submit(
      "Waiting to be stopped",
      [&] {
        started = true;
        for (int i = 0; i < 1000 && !CancelRequested(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stopped = CancelRequested();
      },
      &progress, [&](const std::string&) { ended = true; });
  for (int i = 0; i < 500 && !started; ++i)
    QTest::qWait(10);
  ASSERT_TRUE(started);
  ShowProgressDlg(context, "Saving repository", "Writing the index", paNone, 2);
  progress.activateWindow();
  progress.findChild<QPlainTextEdit*>("Memo1")->setFocus();
  for (int i = 0; i < 100 && QApplication::focusWidget() == nullptr; ++i)
    QTest::qWait(10);
  ASSERT_NE(nullptr, QApplication::focusWidget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QTest::qWait(50);
  EXPECT_TRUE(progress.isVisible());
  EXPECT_FALSE(ended);

  progress.SetStopVisible(true);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  for (int i = 0; i < 500 && !ended; ++i)
    QTest::qWait(10);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(progress.isVisible());
  progress.HideProgress();
  EXPECT_FALSE(progress.isVisible());
}

// The window takes the size its layout needs: at two and three times the
// text size every control gets at least its own minimum, and the memo shows
// a few lines (a fixed size cuts them at three times).
TEST(ProgressDialog, TheLayoutSizesTheWindowAtAnyTextSize) {
  TestApplication();
  const QFont saved = QApplication::font();
  for (double scale : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE(scale);
    QFont font = saved;
    font.setPointSizeF(saved.pointSizeF() * scale);
    QApplication::setFont(font);
    TBareShellContext bare;
    TProgressDlg dialog;
    TShellContext context = bare.Context();
    context.Progress = &dialog;
    ShowProgressDlg(context, "Dropping temporary tables", "Dropping temporary tables", paTrudge, 2);
    dialog.SetStopVisible(true);
    QApplication::processEvents();
    EXPECT_GE(dialog.width(), dialog.minimumSizeHint().width());
    EXPECT_GE(dialog.height(), dialog.minimumSizeHint().height());
    for (QWidget* control : std::initializer_list<QWidget*>{
             dialog.findChild<QPushButton*>("StopButton"), dialog.findChild<QProgressBar*>("ProgressBar1"),
             dialog.findChild<QPlainTextEdit*>("Memo1"), &dialog.AnimationView()}) {
      ASSERT_NE(nullptr, control);
      SCOPED_TRACE(control->objectName().toStdString());
      EXPECT_GE(control->width(), control->minimumSizeHint().width());
      EXPECT_GE(control->height(), control->minimumSizeHint().height());
      EXPECT_TRUE(dialog.rect().contains(QRect(control->mapTo(&dialog, QPoint(0, 0)), control->size())));
    }
    auto* stop = dialog.findChild<QPushButton*>("StopButton");
    EXPECT_GE(stop->contentsRect().width(), stop->fontMetrics().horizontalAdvance("Stop"));
    auto* memo = dialog.findChild<QPlainTextEdit*>("Memo1");
    EXPECT_GE(memo->viewport()->height(), memo->fontMetrics().lineSpacing() * 3);
    dialog.HideProgress();
  }
  QApplication::setFont(saved);
}

} // namespace
