/*
 * Runs one application's download from start to finish inside a modal dialog. Showing the dialog
 * arms a single-shot timer, and its ticks move the work from waiting to downloading and then poll
 * the application until it reports something other than running. Cancel and Escape only set a
 * flag, which the next poll passes on. Every ending, including an exception from the application,
 * goes through one closing step that tells the user the outcome and closes the dialog. Whether the
 * server was updated is kept in its own flag, apart from the dialog's result code.
 */
#include "ui/uZebDownload.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"
#include "ui/uZebClientFunctions.h"

TdlgUpdate::TdlgUpdate(TShellContext context, IZebApplication& application, QWidget* parent)
    : QDialog(parent), FApplication(application), FShell(*this, context), FPrompter(context.Prompter) {
  setObjectName("dlgUpdate");
  setWindowTitle("Downloading");
  auto* layout = new QVBoxLayout(this);
  lblStatus = new QLabel(this);
  lblStatus->setObjectName("lblStatus");
  lblStatus->setWordWrap(true);
  lblStatus->setMinimumWidth(fontMetrics().averageCharWidth() * 50);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  auto* buttons = new QDialogButtonBox(this);
  btnCancel = buttons->addButton(QDialogButtonBox::Cancel);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setDefault(true);
  layout->addWidget(lblStatus);
  layout->addWidget(ProgressBar1);
  layout->addWidget(buttons);
  connect(btnCancel, &QPushButton::clicked, this, [this] { FCancelRequested = true; });
  FTimer = new QTimer(this);
  // Single shot, so polls never overlap: Poll arms the timer again only while the state is
  // zdRunning, and a finished download leaves it stopped.
  FTimer->setSingleShot(true);
  FTimer->setInterval(200);
  connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
}

void TdlgUpdate::SetPollInterval(int milliseconds) {
  FTimer->setInterval(milliseconds);
}

void TdlgUpdate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can receive more than one show event; the stage check keeps a later one from starting
  // the download again.
  if (FStage != usWaiting) return;
  setWindowTitle(QStr("Downloading installer for " + FApplication.Name()));
  // The download starts once the dialog is on the screen.
  FTimer->start(0);
}

void TdlgUpdate::reject() {
  // Escape or the window's close button asks the service to stop; the
  // dialog closes when the service reports the end.
  if (FStage == usFinished) {
    QDialog::reject();
    return;
  }
  FCancelRequested = true;
}

void TdlgUpdate::Tick() {
  if (FStage == usWaiting)
    StartDownload();
  else if (FStage == usDownloading)
    Poll();
}

void TdlgUpdate::StartDownload() {
  FCancelRequested = false;
  ProgressBar1->setRange(0, 1000);
  ProgressBar1->setValue(0);
  FStage = usDownloading;
  try {
    FApplication.StartDownload();
  } catch (const std::exception& e) {
    return Finish(zdFailed, e.what());
  }
  // Polls at once, so a download that has already ended is handled without waiting for a tick.
  Poll();
}

void TdlgUpdate::Poll() {
  TZebDownloadStatus status;
  try {
    if (FCancelRequested) FApplication.CancelDownload();
    status = FApplication.DownloadStatus();
  } catch (const std::exception& e) {
    return Finish(zdFailed, e.what());
  }
  // With no known total the bar keeps its earlier range, since a range of 0 to 0 would turn it
  // into a busy indicator. Done is capped because QProgressBar ignores values outside its range:
  // 1200 of 1000 shows as 1000.
  if (status.Total > 0) {
    ProgressBar1->setRange(0, status.Total);
    ProgressBar1->setValue(std::min(status.Done, status.Total));
  }
  lblStatus->setText(QStr(status.StatusText));
  if (status.State == zdRunning) {
    FTimer->start();
    return;
  }
  Finish(status.State, status.ErrorText);
}

void TdlgUpdate::Finish(int state, const std::string& errorText) {
  // Set before any message box opens, so that from here on reject() really closes the dialog.
  FStage = usFinished;
  switch (state) {
  case zdFailed:
    FPrompter.MessageDlg("Error getting update \r\n" + errorText, TMsgDlgType::mtError, mbOK);
    break;
  case zdDownloaded:
    lblStatus->setText("Downloaded successfully, copying to server....");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
      FApplication.CopyToServer();
      // Reached only when CopyToServer returns without throwing; a completed download alone does
      // not count as an update.
      FUpdated = true;
    } catch (const std::exception& e) {
      QApplication::restoreOverrideCursor();
      FPrompter.MessageDlg("Error getting update \r\n" + std::string(e.what()), TMsgDlgType::mtError, mbOK);
      break;
    }
    QApplication::restoreOverrideCursor();
    lblStatus->setText("Copyied to server");
    FPrompter.MessageDlg("Server updated successfully\r\nClose and restart " + FApplication.Name() +
                             " to install upgrade",
                         TMsgDlgType::mtInformation, mbOK);
    break;
  case zdCancelled:
    FPrompter.MessageDlg("Download cancelled", TMsgDlgType::mtInformation, mbOK);
    break;
  default:
    FPrompter.MessageDlg("Unknown reason for ending download", TMsgDlgType::mtInformation, mbOK);
  }
  QDialog::accept();
}

bool ExecuteUpdateDlg(IZebApplication& application, const TShellContext& context) {
  TdlgUpdate dialog(context, application, QApplication::activeWindow());
  dialog.exec();
  // The result of exec() can't tell success from failure, because Finish accepts the dialog in
  // both cases.
  return dialog.Updated();
}
