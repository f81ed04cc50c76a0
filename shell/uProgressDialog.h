#pragma once
// The modeless progress window: a caption, a memo of the steps done, a bar
// counting parts and an animation. Each session has its own, made and ended
// by whoever makes the session's work service and handed to its windows in
// their context (TShellContext::Progress); windows show, step and hide it,
// never free it. Code that wires a session together without one (a tool's
// windows) has the process's, made on first use.

#include <QDialog>
#include <memory>
#include <string>

#include "ui/uShellWindow.h"
#include "ui/uWindowHost.h"

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// Animation kinds: 0 none, 1 finding a computer, 2 finding a file, 3
// "TRUDGE", 4 "TURNBOOK", 5 "CONNECT".
enum TProgressAnimation : int { paNone = 0, paFindComputer, paFindFile, paTrudge, paTurnBook, paConnect };

class TProgressDlg : public QDialog, public IProgressWindow {
public:
  explicit TProgressDlg(QWidget* parent = nullptr);
  ~TProgressDlg() override;
  // The window follows the window contract of the session it shows the
  // progress of: made with the context each time it is shown for one.
  void UseContext(const TShellContext& context);

  // UseContext, then the caption, text, animation and bar shown.
  void ShowProgress(const TShellContext& context, const std::string& caption, const std::string& text,
                    int animation, int totalParts) override;
  void ShowProgress(const std::string& caption, const std::string& text, int animation, int totalParts);
  // Ends the memo's last line with " DONE", starts the next with nextText
  // and advances the bar by parts.
  void StepProgress(const std::string& nextText, int parts) override;
  void HideProgress() override;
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
  void SetStopVisible(bool visible) override;
  // Escape: the window shows while work runs and goes when it ends, so
  // Escape stops the work where Stop is offered and is ignored elsewhere.
  void reject() override;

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

// The progress window of the context's session: its Progress, else the
// process's.
IProgressWindow& SessionProgress(const TShellContext& context);
// Shows the progress window of the context's session.
void ShowProgressDlg(const TShellContext& context, const std::string& caption, const std::string& text,
                     int animation, int totalParts);

// The process's progress window, made on first use: for code that wires a
// session together without a progress window of its own; windows use their
// context's (SessionProgress).
TProgressDlg& ProgressDlg();
// True once the process's window has been made.
bool ProgressDlgExists();
// Frees the process's window.
void FreeProgressDlg();
