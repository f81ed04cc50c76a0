/*
 * Turns stored colours into Qt's and adds the button row of the designer's dialogs, where OK runs
 * a shell command and Cancel rejects the dialog unless the shell is busy.
 */
#include "designer/output/uOutputDlgSupport.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "ui/uRvnClientDM.h"
#include "ui/uShellWindow.h"

QColor QColorOf(int stored) {
  // Red is the low byte: 0x3366CC gives red 0xCC, green 0x66 and blue 0x33.
  return QColor(stored & 0xFF, (stored >> 8) & 0xFF, (stored >> 16) & 0xFF);
}

TDialogButtons AddDialogButtons(QDialog& dialog, TShellWindow& shell, QVBoxLayout& layout,
                                const QString& okCaption, const std::string& helpTopic,
                                std::function<void()> onOK) {
  TDialogButtons result;
  auto* buttons = new QDialogButtonBox(&dialog);
  result.OK = buttons->addButton(okCaption, QDialogButtonBox::AcceptRole);
  result.OK->setObjectName("btnOK");
  result.OK->setDefault(true);
  result.Cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  result.Cancel->setObjectName("btnCancel");
  layout.addWidget(buttons);
  // The button box's accepted signal is not connected to the dialog, so onOK has to close it
  // itself, for instance with accept().
  shell.AddCommands({{.Name = "ActOK", .Caption = okCaption, .Run = std::move(onOK)}});
  shell.BindButton(result.OK, "ActOK");
  QObject::connect(result.Cancel, &QPushButton::clicked, &dialog, [&dialog, &shell] {
    if (!shell.Busy()) dialog.reject();
  });
  if (!helpTopic.empty()) {
    result.Help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
    result.Help->setObjectName("btnHelp");
    shell.BindHelp(result.Help, helpTopic);
  }
  return result;
}
