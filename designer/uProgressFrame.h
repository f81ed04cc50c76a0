#pragma once
// The progress frame of long work shown inside a window: a bar of parts done
// out of the parts in all, a line saying what runs, a busy indicator for the
// output phase and a "Stop" button that calls the stop handler. The designer's
// status window and the run, script and repository dialogs use it.

#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressFrame : public QWidget {
public:
  explicit TProgressFrame(QWidget* parent = nullptr);

  // Told when "Stop" is pressed; nothing happens while it is empty.
  std::function<void()> OnStop;
  // Sets OnStop; "Stop" is enabled only while a handler is set.
  void SetStopHandler(std::function<void()> handler);

  // No part done out of totalParts; outputParts kept for the output phase.
  void Start(int totalParts, int outputParts);
  void StepIt();
  void SetProgressText(const std::string& text);
  void SetProgress(int totalParts, int done);
  // The bar restarts over the output parts and the busy indicator shows.
  void StartOutputPhase();
  void StopAnimation();

  int OutputParts() const { return FOutputParts; }
  int Done() const;
  int Total() const;
  std::string ProgressText() const;

  QProgressBar* ProgressBar;
  QLabel* ProgressLabel;
  QProgressBar* Animation;
  QPushButton* StopButton;

private:
  int FOutputParts = 0;
};
