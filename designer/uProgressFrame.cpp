/*
 * Shows how far long work has come, with a bar, a line of text, a busy indicator and a stop
 * button. The caller begins with Start, reports through StepIt and SetProgressText, and may go on
 * to StartOutputPhase, which restarts the bar with the part count kept from Start. The frame does
 * no work of its own and just passes a press of the button to the handler.
 */
#include "designer/uProgressFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/uQtAdapt.h"

TProgressFrame::TProgressFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("ProgressFrame");
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  // Not 0 to 0, which Qt draws as a busy bar, as wanted for Animation below.
  ProgressBar->setRange(0, 1);
  ProgressBar->setValue(0);
  ProgressLabel = new QLabel("Progress", this);
  ProgressLabel->setObjectName("lblProgress");
  // Its texts are a statement's, a file's or another process's words: shown as they are.
  ProgressLabel->setTextFormat(Qt::PlainText);
  ProgressLabel->setAlignment(Qt::AlignCenter);
  ProgressLabel->setWordWrap(true);
  // A busy indicator in place of the file-copy animation while outputs are written.
  Animation = new QProgressBar(this);
  Animation->setObjectName("Animate1");
  Animation->setRange(0, 0);
  Animation->setTextVisible(false);
  Animation->hide();
  StopButton = new QPushButton("Stop", this);
  StopButton->setObjectName("btnStop");
  connect(StopButton, &QPushButton::clicked, this, [this] {
    if (OnStop) OnStop();
  });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ProgressLabel);
  layout->addWidget(ProgressBar);
  layout->addWidget(Animation);
  layout->addStretch();
  // The button centred at the bottom of its panel.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(StopButton);
  buttons->addStretch();
  layout->addLayout(buttons);
}

void TProgressFrame::Start(int totalParts, int outputParts) {
  FOutputParts = outputParts;
  SetProgress(totalParts, 0);
}

// The button's state is set here, so assigning OnStop directly leaves it as it was.
void TProgressFrame::SetStopHandler(std::function<void()> handler) {
  OnStop = std::move(handler);
  StopButton->setEnabled(static_cast<bool>(OnStop));
}

// Stops at the maximum: with 3 parts, a fourth step leaves 3.
void TProgressFrame::StepIt() {
  if (ProgressBar->value() < ProgressBar->maximum()) ProgressBar->setValue(ProgressBar->value() + 1);
}

void TProgressFrame::SetProgressText(const std::string& text) {
  ProgressLabel->setText(QStr(text));
}

// Clears the text, so SetProgressText must come afterwards. A total of 0 becomes a range of 0 to
// 1, and a negative done counts as 0.
void TProgressFrame::SetProgress(int totalParts, int done) {
  ProgressBar->setRange(0, totalParts > 0 ? totalParts : 1);
  ProgressBar->setValue(done < 0 ? 0 : done);
  ProgressLabel->clear();
}

// The indicator stays visible until StopAnimation is called.
void TProgressFrame::StartOutputPhase() {
  SetProgress(FOutputParts, 0);
  Animation->show();
}

void TProgressFrame::StopAnimation() {
  Animation->hide();
}

int TProgressFrame::Done() const {
  return ProgressBar->value();
}

int TProgressFrame::Total() const {
  return ProgressBar->maximum();
}

std::string TProgressFrame::ProgressText() const {
  return StdStr(ProgressLabel->text());
}
