/*
 * Shows a run's progress as a text and a bar that serves two phases in turn. Start sets the range
 * for the first phase and keeps the output count, which StartOutputPhase later makes the new
 * range, so Start has to come first.
 */
#include "shell/uRunProgressPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/uQtAdapt.h"

TRunProgressPanel::TRunProgressPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("ProgressFrame1");
  auto* layout = new QVBoxLayout(this);
  ProgressLabel = new QLabel("Progress", this);
  ProgressLabel->setObjectName("ProgressLabel");
  ProgressLabel->setAlignment(Qt::AlignCenter);
  ProgressLabel->setWordWrap(true);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  StopButton = new QPushButton("&Stop", this);
  StopButton->setObjectName("btnStop");
  StopButton->setEnabled(false);
  connect(StopButton, &QPushButton::clicked, this, [this] {
    if (FStopHandler) FStopHandler();
  });
  layout->addWidget(ProgressLabel);
  layout->addWidget(ProgressBar);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(StopButton);
  buttons->addStretch();
  layout->addLayout(buttons);
}

void TRunProgressPanel::SetStopHandler(std::function<void()> handler) {
  FStopHandler = std::move(handler);
  // An empty std::function converts to false, so passing nullptr disables the button again.
  StopButton->setEnabled(static_cast<bool>(FStopHandler));
}

void TRunProgressPanel::Start(int totalParts, int outputParts) {
  FOutputParts = outputParts;
  // Qt shows a busy indicator when minimum and maximum are both 0, hence at least 1: Start(0, 2)
  // gives the range 0 to 1, and TotalParts then returns 1.
  ProgressBar->setRange(0, std::max(totalParts, 1));
  ProgressBar->setValue(0);
  ProgressLabel->clear();
}

void TRunProgressPanel::StepIt() {
  // Steps beyond the maximum are dropped, so the bar stays full.
  if (ProgressBar->value() < ProgressBar->maximum()) ProgressBar->setValue(ProgressBar->value() + 1);
}

void TRunProgressPanel::SetProgressText(const std::string& text) {
  ProgressLabel->setText(QStr(text));
}

void TRunProgressPanel::StartOutputPhase() {
  ProgressBar->setRange(0, std::max(FOutputParts, 1));
  ProgressBar->setValue(0);
  ProgressLabel->clear();
}

int TRunProgressPanel::Position() const {
  return ProgressBar->value();
}

int TRunProgressPanel::TotalParts() const {
  return ProgressBar->maximum();
}
