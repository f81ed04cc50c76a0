#pragma once
// The remote-reporting alert: reports wait for authorisation before they are
// sent. The state of its check box becomes the start-up alert option.

#include <QDialog>
#include <functional>

#include "ui/uShellWindow.h"

class QCheckBox;

class TdlgX5RequiresAction : public QDialog {
public:
  explicit TdlgX5RequiresAction(TShellContext context, QWidget* parent = nullptr);
  QCheckBox* chkX5Alerts;

private:
  TShellWindow FShell;
};

// Shows the alert with the box ticked as showAlerts says; setShowAlerts gets
// the box's state however the alert closes. True when it closed with OK.
bool ExecuteX5RequiresActionDlg(const TShellContext& context, bool showAlerts,
                                const std::function<void(bool)>& setShowAlerts);
