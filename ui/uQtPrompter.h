#pragma once
// The program's prompter: message boxes on the screen, or, in an automation
// start, a log line only (no box may wait for a user nobody sees). A box
// asked for from a worker thread is shown by the user-interface thread while
// the worker waits.

#include <memory>

#include "hostdb/ksErrorSink.h"

class QMessageBox;

class TQtPrompter : public IPrompter {
public:
  int MessageDlg(const std::string& message, TMsgDlgType dlgType, TMsgDlgButtons buttons) override;
  // Boxes are logged and answered without being shown.
  bool ServerMode = false;

  // The answer given for a box that is not shown: OK when it has an OK
  // button, else No, else Cancel.
  static int UnattendedAnswer(TMsgDlgButtons buttons);
  // The box's title as the platform's message boxes have it ("Error", "Confirm" ...).
  static const char* DialogTitle(TMsgDlgType dlgType);
  // The box MessageDlg shows, not yet shown.
  static std::unique_ptr<QMessageBox> CreateBox(const std::string& message, TMsgDlgType dlgType,
                                                TMsgDlgButtons buttons);

private:
  int ShowBox(const std::string& message, TMsgDlgType dlgType, TMsgDlgButtons buttons);
};
