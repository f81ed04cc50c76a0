#pragma once
// The modeless progress window: a caption, a memo of the steps done, a bar
// counting parts and an animation. One window for the process, made on first
// use; users show, step and hide it, never free it.

#include <QDialog>
#include <memory>
#include <string>

#include "ui/uShellWindow.h"

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// Animation kinds: 0 none, 1 finding a computer, 2 finding a file, 3
// "TRUDGE", 4 "TURNBOOK", 5 "CONNECT".
enum TProgressAnimation : int { paNone = 0, paFindComputer, paFindFile, paTrudge, paTurnBook, paConnect };

class TProgressDlg : public QDialog {
public:
  explicit TProgressDlg(QWidget* parent = nullptr);
  ~TProgressDlg() override;
  // The window follows the window contract of the session it shows the
  // progress of: made with the context each time it is shown for one.
  void UseContext(const TShellContext& context);

  void ShowProgress(const std::string& caption, const std::string& text, int animation, int totalParts);
  // Ends the memo's last line with " DONE", starts the next with nextText
  // and advances the bar by parts.
  void StepProgress(const std::string& nextText, int parts);
  void HideProgress();
  // Loads the animation of the kind unless it is loaded already.
  void SetAnimation(int animation);

  int GetAnimation() const { return FAnimation; }
  // How often an animation was loaded (a kind shown again is not reloaded).
  int AnimationLoads() const { return FAnimationLoads; }
  // The frame of the animation shown (it turns while the window shows).
  int AnimationFrame() const { return FFrame; }
  QWidget& AnimationView() const { return *FAnimationView; }
  std::string MemoText() const { return FMemo; }
  int Position() const;
  int TotalParts() const;
  // Shows a Stop button that cancels the session's running job (all of it).
  void SetStopVisible(bool visible);

private:
  std::unique_ptr<TShellWindow> FShell;
  void NextFrame();
  QPlainTextEdit* FMemoEdit;
  QProgressBar* FBar;
  // The drawn animation of the kind.
  QWidget* FAnimationView;
  QPushButton* FStopButton;
  QTimer* FAnimationTimer;
  std::string FMemo;
  int FAnimation = paNone;
  int FAnimationLoads = 0;
  int FFrame = 0;
  bool FCursorSet = false;
};

// The process's progress window, made on first use.
TProgressDlg& ProgressDlg();
// True once the window has been made.
bool ProgressDlgExists();
void ShowProgressDlg(const TShellContext& context, const std::string& caption, const std::string& text,
                     int animation, int totalParts);
// Frees the window (at the end of the program).
void FreeProgressDlg();
