#pragma once
// The download dialog of the update client ("Downloading"): starts the
// download once the dialog is visible, then polls the service on a timer
// (so the window stays responsive and Cancel only asks the service to stop)
// until the service reports the download's end; the dialog then closes
// itself.

#include <QDialog>
#include <string>

#include "ui/uShellWindow.h"

class IZebApplication;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TdlgUpdate : public QDialog {
public:
  TdlgUpdate(TShellContext context, IZebApplication& application, QWidget* parent = nullptr);

  // Where the dialog is in its work.
  enum TStage { usWaiting, usDownloading, usFinished };
  TStage Stage() const { return FStage; }
  // The server was updated.
  bool Updated() const { return FUpdated; }
  // Time between two polls of the service (200 ms).
  void SetPollInterval(int milliseconds);

  QProgressBar* ProgressBar1;
  QLabel* lblStatus;
  QPushButton* btnCancel;

protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

private:
  void Tick();
  void StartDownload();
  void Poll();
  void Finish(int state, const std::string& errorText);

  IZebApplication& FApplication;
  TShellWindow FShell;
  IPrompter& FPrompter;
  QTimer* FTimer;
  TStage FStage = usWaiting;
  bool FCancelRequested = false;
  bool FUpdated = false;
};

// Shows the dialog modally; true when the server was updated.
bool ExecuteUpdateDlg(IZebApplication& application, const TShellContext& context);
