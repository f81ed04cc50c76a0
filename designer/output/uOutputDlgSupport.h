#pragma once
// What the output designer's dialogs share: stored colours as Qt's, and the
// row of dialog buttons whose OK runs as a command of the dialog's contract.

#include <QColor>
#include <functional>
#include <string>

class QDialog;
class QPushButton;
class QVBoxLayout;
class TShellWindow;

// A stored colour (blue in the high byte) as Qt's, and back (the latter is
// the grid view's, uOutputGridView.cpp).
QColor QColorOf(int stored);
int StoredColour(const QColor& colour); // defined beside the grid view's palette

struct TDialogButtons {
  QPushButton* OK = nullptr;
  QPushButton* Cancel = nullptr;
  QPushButton* Help = nullptr;
};

// OK (okCaption), Cancel and "&Help" (also F1) under the layout. OK runs
// onOK as the command "ActOK" of the dialog's contract (never while the
// session is busy); Cancel rejects. No help button when helpTopic is empty.
TDialogButtons AddDialogButtons(QDialog& dialog, TShellWindow& shell, QVBoxLayout& layout,
                                const QString& okCaption, const std::string& helpTopic,
                                std::function<void()> onOK);
