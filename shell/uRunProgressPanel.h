#pragma once
// The progress shown inside the run dialog and the script runner while a
// report runs: a text, a bar counting the statements (then the outputs) and
// a Stop button that stops the run.

#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class TRunProgressPanel : public QWidget {
public:
  explicit TRunProgressPanel(QWidget* parent = nullptr);

  QLabel* ProgressLabel;
  QProgressBar* ProgressBar;
  QPushButton* StopButton;
  // What Stop does; the button is disabled while none is set.
  void SetStopHandler(std::function<void()> handler);

  // The statement phase of totalParts parts; outputParts are kept for the output phase.
  void Start(int totalParts, int outputParts);
  void StepIt();
  void SetProgressText(const std::string& text);
  void StartOutputPhase();
  int Position() const;
  int TotalParts() const;

private:
  std::function<void()> FStopHandler;
  int FOutputParts = 0;
};
