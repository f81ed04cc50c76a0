/*
 * Shows the progress of long work in a small window whose memo, bar and hand-painted animation
 * change together. SessionProgress picks the window, ShowProgress binds it to a session's context
 * and resets its contents, StepProgress moves it on, and HideProgress stops the timer and gives
 * the cursor back. The Stop button, and Escape through it, cancel work through the context bound
 * last. A process-wide window, made on first use, serves contexts that carry none and lives until
 * FreeProgressDlg.
 */
#include "shell/uProgressDialog.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"

namespace {

// Null until ProgressDlg or SessionProgress first needs it. The window has no parent, so no other
// widget deletes it.
TProgressDlg* GlobalProgressDlg = nullptr;

const int AnimationFrameCount = 8;

// The animation of the window's kind, drawn in the palette's colours: a
// magnifier circling a computer or a file, footsteps, a turning page, a
// message between two computers.
class TAnimationView : public QWidget {
public:
  explicit TAnimationView(QWidget* parent) : QWidget(parent) {
    setObjectName("Animate1");
    setMinimumSize(64, 48);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
  }
  int Kind = paNone;
  int Frame = 0;

protected:
  void paintEvent(QPaintEvent*) override {
    // Any kind outside the drawn range, paNone included, leaves the view blank.
    if (Kind < paFindComputer || Kind > paConnect) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    const QColor accent = palette().color(QPalette::Highlight);
    const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
    const QPointF centre = box.center();
    // One full circle over the cycle: frame 2 of 8 gives a quarter turn, which puts the lens below
    // the centre because y grows downwards.
    const double turn = 2 * M_PI * Frame / AnimationFrameCount;
    painter.setPen(QPen(ink, 1.5));
    switch (Kind) {
    case paFindComputer:
    case paFindFile: {
      const QIcon icon =
          style()->standardIcon(Kind == paFindComputer ? QStyle::SP_ComputerIcon : QStyle::SP_FileIcon);
      icon.paint(&painter, QRectF(centre.x() - 16, centre.y() - 16, 32, 32).toRect());
      const QPointF lens(centre.x() + 12 * std::cos(turn), centre.y() + 10 * std::sin(turn));
      painter.setPen(QPen(accent, 2.5));
      painter.drawEllipse(lens, 7, 7);
      painter.drawLine(lens + QPointF(5, 5), lens + QPointF(11, 11));
      break;
    }
    case paTrudge: {
      // Footsteps along a path, the newest the strongest.
      painter.setPen(Qt::NoPen);
      for (int step = 0; step < 4; ++step) {
        // Adding the frame count before the remainder keeps the age from going negative: frame 0
        // with step 1 gives 7, not -1.
        const int age = (Frame - step + AnimationFrameCount) % AnimationFrameCount;
        if (age > 3) continue;
        QColor colour = accent;
        // Each frame of age takes 0.22 off the opacity, so the oldest mark still drawn, age 3, has
        // 0.34.
        colour.setAlphaF(static_cast<float>(1.0 - age * 0.22));
        painter.setBrush(colour);
        const int position = (Frame - age + AnimationFrameCount) % AnimationFrameCount;
        const double x = box.left() + box.width() * (position + 0.5) / AnimationFrameCount;
        const double y = centre.y() + (position % 2 == 0 ? -5 : 5);
        painter.drawEllipse(QPointF(x, y), 4, 6);
      }
      break;
    }
    case paTurnBook: {
      // An open book whose page turns from right to left.
      const double half = std::min(box.width() / 2, box.height() * 0.8);
      const QPointF spine(centre.x(), centre.y() + half * 0.35);
      const double height = half * 0.9;
      painter.setBrush(palette().color(QPalette::Base));
      for (int side : {-1, 1}) {
        QPolygonF page;
        page << spine << spine + QPointF(side * half, -4) << spine + QPointF(side * half, -4 - height)
             << spine + QPointF(0, -height);
        painter.drawPolygon(page);
      }
      // The half-frame offset keeps the page from lying flat at either end: frame 0 is at pi/16,
      // just off the right side, and frame 7 at 15pi/16, just off the left.
      const double angle = M_PI * (Frame + 0.5) / AnimationFrameCount;
      const QPointF edge(spine.x() + half * std::cos(angle), spine.y() - 4 - half * 0.25 * std::sin(angle));
      QPolygonF turning;
      turning << spine << edge << edge + QPointF(0, -height) << spine + QPointF(0, -height);
      painter.setBrush(accent);
      painter.drawPolygon(turning);
      break;
    }
    case paConnect: {
      // Two computers and the message between them.
      const QSizeF screen(18, 14);
      for (double x : {box.left(), box.right() - screen.width()}) {
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(QPointF(x, centre.y() - screen.height()), screen));
        painter.drawLine(QPointF(x + screen.width() / 2, centre.y()),
                         QPointF(x + screen.width() / 2, centre.y() + 5));
        painter.drawLine(QPointF(x + 3, centre.y() + 5), QPointF(x + screen.width() - 3, centre.y() + 5));
      }
      const double from = box.left() + screen.width() + 4;
      const double to = box.right() - screen.width() - 4;
      painter.setPen(QPen(ink, 1, Qt::DotLine));
      painter.drawLine(QPointF(from, centre.y() - 7), QPointF(to, centre.y() - 7));
      painter.setPen(Qt::NoPen);
      painter.setBrush(accent);
      // Dividing by the frame count less one lets the message start exactly at the left end (frame
      // 0) and arrive exactly at the right (frame 7).
      const double x = from + (to - from) * Frame / (AnimationFrameCount - 1);
      painter.drawEllipse(QPointF(x, centre.y() - 7), 4, 4);
      break;
    }
    default:
      break;
    }
  }
};

} // namespace

TProgressDlg::TProgressDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("ProgressDlg");
  setWindowTitle("Progress");
  setModal(false);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  FAnimationView = new TAnimationView(this);
  FMemoEdit = new QPlainTextEdit(this);
  FMemoEdit->setObjectName("Memo1");
  FMemoEdit->setReadOnly(true);
  top->addWidget(FAnimationView);
  top->addWidget(FMemoEdit, 1);
  layout->addLayout(top);
  FBar = new QProgressBar(this);
  FBar->setObjectName("ProgressBar1");
  layout->addWidget(FBar);
  FStopButton = new QPushButton("Stop", this);
  FStopButton->setObjectName("StopButton");
  FStopButton->setVisible(false);
  // FShell is read at the click, not captured now, so the button cancels the work of the session
  // bound at that moment and does nothing before UseContext has run.
  connect(FStopButton, &QPushButton::clicked, this, [this] {
    if (FShell) FShell->Context().WorkService().Cancel();
  });
  layout->addWidget(FStopButton, 0, Qt::AlignRight);
  FAnimationTimer = new QTimer(this);
  // Eight frames of 150 ms make a cycle of 1.2 seconds.
  FAnimationTimer->setInterval(150);
  connect(FAnimationTimer, &QTimer::timeout, this, [this] { NextFrame(); });
  // The layout sizes the window: never smaller than its contents need (the
  // caption, the Stop button and a few lines of the memo at any text scale),
  // at least as wide as a line of steps reads well.
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  FMemoEdit->setMinimumHeight(FMemoEdit->fontMetrics().lineSpacing() * 5);
  resize(std::max(minimumSizeHint().width(), fontMetrics().averageCharWidth() * 60),
         minimumSizeHint().height());
}

TProgressDlg::~TProgressDlg() = default;

void TProgressDlg::UseContext(const TShellContext& context) {
  // Made anew each time: the window outlives a session (a test's), never
  // its contract the session it was made with.
  FShell.reset();
  // The reset has to come first: assignment alone would construct the new TShellWindow on this
  // dialog while the old one still existed.
  FShell = std::make_unique<TShellWindow>(*this, context);
}

void TProgressDlg::SetAnimation(int animation) {
  // Asking for the current kind again changes nothing: the frame, the load count and a running
  // timer stay as they are.
  if (animation == FAnimation) return;
  FAnimationTimer->stop();
  FAnimation = animation;
  FFrame = 0;
  // The cast holds because the constructor puts nothing but a TAnimationView in FAnimationView.
  auto* view = static_cast<TAnimationView*>(FAnimationView);
  view->Kind = animation;
  view->Frame = 0;
  view->update();
  if (animation < paFindComputer || animation > paConnect) return;
  ++FAnimationLoads;
  // A kind changed while the window shows turns at once.
  if (isVisible()) FAnimationTimer->start();
}

void TProgressDlg::NextFrame() {
  if (FAnimation < paFindComputer || FAnimation > paConnect) return;
  FFrame = (FFrame + 1) % AnimationFrameCount;
  auto* view = static_cast<TAnimationView*>(FAnimationView);
  view->Frame = FFrame;
  view->update();
}

void TProgressDlg::ShowProgress(const TShellContext& context, const std::string& caption,
                                const std::string& text, int animation, int totalParts) {
  UseContext(context);
  ShowProgress(caption, text, animation, totalParts);
}

void TProgressDlg::ShowProgress(const std::string& caption, const std::string& text, int animation,
                                int totalParts) {
  // SetAnimation doesn't start the timer for an unchanged kind or a hidden window, so the timer is
  // started separately below.
  SetAnimation(animation);
  // A QProgressBar with the range 0 to 0 turns into a busy indicator, so a total of zero or less
  // becomes one part.
  FBar->setRange(0, totalParts > 0 ? totalParts : 1);
  FBar->setValue(0);
  if (FAnimation != paNone) FAnimationTimer->start();
  // Qt stacks override cursors. The flag lets repeated shows push just one, which the single
  // restore in HideProgress then removes.
  if (!FCursorSet) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FCursorSet = true;
  }
  setWindowTitle(QStr(caption));
  FMemo = text;
  FMemoEdit->setPlainText(QStr(FMemo));
  if (const QScreen* screen = QApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
  show();
  // Paints at once, so the window is drawn even if the caller goes straight on working without
  // returning to the event loop.
  repaint();
}

void TProgressDlg::StepProgress(const std::string& nextText, int parts) {
  // FMemo keeps the text with CRLF line ends: "Reading" stepped with "Writing" becomes "Reading
  // DONE\r\nWriting". The conversion to plain line feeds below touches just the copy that is
  // displayed.
  FMemo += " DONE\r\n" + nextText;
  FMemoEdit->setPlainText(QStr(FMemo).replace("\r\n", "\n"));
  // QProgressBar ignores a value beyond its maximum, so an overshoot is clamped: at 8 of 10, a
  // step of 5 fills the bar instead of leaving it at 8.
  FBar->setValue(std::min(FBar->maximum(), FBar->value() + parts));
  repaint();
}

// Can be called again or without a show before it, since the cursor is restored only if this
// window set it. Stop is hidden too, so the next show has to offer it anew.
void TProgressDlg::HideProgress() {
  FAnimationTimer->stop();
  if (FCursorSet) {
    QApplication::restoreOverrideCursor();
    FCursorSet = false;
  }
  SetStopVisible(false);
  hide();
}

int TProgressDlg::Position() const {
  return FBar->value();
}

int TProgressDlg::TotalParts() const {
  return FBar->maximum();
}

void TProgressDlg::SetStopVisible(bool visible) {
  FStopButton->setVisible(visible);
}

void TProgressDlg::reject() {
  // QDialog's own reject isn't called, so Escape never closes the window; HideProgress does that.
  if (FStopButton->isVisible()) FStopButton->click();
}

TProgressDlg& ProgressDlg() {
  if (!GlobalProgressDlg) GlobalProgressDlg = new TProgressDlg;
  return *GlobalProgressDlg;
}

bool ProgressDlgExists() {
  return GlobalProgressDlg != nullptr;
}

IProgressWindow& SessionProgress(const TShellContext& context) {
  // A window supplied by the context stays its owner's; the process's is made only when there is
  // none.
  if (context.Progress) return *context.Progress;
  if (!GlobalProgressDlg) GlobalProgressDlg = new TProgressDlg;
  return *GlobalProgressDlg;
}

void ShowProgressDlg(const TShellContext& context, const std::string& caption, const std::string& text,
                     int animation, int totalParts) {
  SessionProgress(context).ShowProgress(context, caption, text, animation, totalParts);
}

void FreeProgressDlg() {
  delete GlobalProgressDlg;
  // Back to null, so that ProgressDlgExists tells the truth and the next use makes a new window.
  // References obtained earlier are dead from here on.
  GlobalProgressDlg = nullptr;
}
