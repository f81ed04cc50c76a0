#include "shell/uProgressDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/uQtAdapt.h"
#include "shell/uSessionWork.h"

namespace {

TProgressDlg* GlobalProgressDlg = nullptr;

// The frames of the drawn animations: a few characters turning.
const char* const AnimationFrames[][4] = {
    {"", "", "", ""},
    {"[=   ]", "[ =  ]", "[  = ]", "[   =]"},
    {"[.   ]", "[..  ]", "[... ]", "[....]"},
    {"-", "\\", "|", "/"},
    {"|", "/", "-", "\\"},
    {"<->", "<=>", "<#>", "<=>"},
};

} // namespace

TProgressDlg::TProgressDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("ProgressDlg");
  setWindowTitle("Progress");
  setModal(false);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  FAnimationLabel = new QLabel(this);
  FAnimationLabel->setObjectName("Animate1");
  FAnimationLabel->setMinimumWidth(60);
  FMemoEdit = new QPlainTextEdit(this);
  FMemoEdit->setObjectName("Memo1");
  FMemoEdit->setReadOnly(true);
  top->addWidget(FAnimationLabel);
  top->addWidget(FMemoEdit, 1);
  layout->addLayout(top);
  FBar = new QProgressBar(this);
  FBar->setObjectName("ProgressBar1");
  layout->addWidget(FBar);
  FStopButton = new QPushButton("Stop", this);
  FStopButton->setObjectName("StopButton");
  FStopButton->setVisible(false);
  connect(FStopButton, &QPushButton::clicked, this, [] { SessionWork().Cancel(); });
  layout->addWidget(FStopButton, 0, Qt::AlignRight);
  FAnimationTimer = new QTimer(this);
  FAnimationTimer->setInterval(150);
  connect(FAnimationTimer, &QTimer::timeout, this, [this] { NextFrame(); });
  setFixedSize(420, 220);
}

void TProgressDlg::SetAnimation(int animation) {
  if (animation == FAnimation) return;
  FAnimationTimer->stop();
  FAnimationLabel->clear();
  FAnimation = animation;
  FFrame = 0;
  if (animation < paFindComputer || animation > paConnect) return;
  ++FAnimationLoads;
  if (animation == paFindComputer || animation == paFindFile) {
    const QStyle::StandardPixmap icon =
        animation == paFindComputer ? QStyle::SP_ComputerIcon : QStyle::SP_FileIcon;
    FAnimationLabel->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
  }
}

void TProgressDlg::NextFrame() {
  if (FAnimation == paFindComputer || FAnimation == paFindFile) return;
  if (FAnimation < paFindComputer || FAnimation > paConnect) return;
  FAnimationLabel->setText(AnimationFrames[FAnimation][FFrame]);
  FFrame = (FFrame + 1) % 4;
}

void TProgressDlg::ShowProgress(const std::string& caption, const std::string& text, int animation,
                                int totalParts) {
  SetAnimation(animation);
  FBar->setRange(0, totalParts > 0 ? totalParts : 1);
  FBar->setValue(0);
  if (FAnimation != paNone) FAnimationTimer->start();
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
  repaint();
}

void TProgressDlg::StepProgress(const std::string& nextText, int parts) {
  FMemo += " DONE\r\n" + nextText;
  FMemoEdit->setPlainText(QStr(FMemo).replace("\r\n", "\n"));
  FBar->setValue(std::min(FBar->maximum(), FBar->value() + parts));
  repaint();
}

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

TProgressDlg& ProgressDlg() {
  if (!GlobalProgressDlg) GlobalProgressDlg = new TProgressDlg;
  return *GlobalProgressDlg;
}

bool ProgressDlgExists() {
  return GlobalProgressDlg != nullptr;
}

void ShowProgressDlg(const std::string& caption, const std::string& text, int animation, int totalParts) {
  ProgressDlg().ShowProgress(caption, text, animation, totalParts);
}

void FreeProgressDlg() {
  delete GlobalProgressDlg;
  GlobalProgressDlg = nullptr;
}
