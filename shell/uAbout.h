#pragma once
// The About box: the program's version and the session's environment.

#include <QDialog>

#include "ui/uShellWindow.h"

class QLabel;
class TQuorinParams;
class TDataModuleSQL;

class TAboutBox : public QDialog {
public:
  explicit TAboutBox(TShellContext context, QWidget* parent = nullptr);
  QLabel* LabelVersion;
  QLabel* LabelExcel;
  QLabel* LabelMAPI;
  QLabel* LabelDBType;
  QLabel* LabelUser;
  QLabel* LabelNationalCode;
  // Fills the labels (done when the box is shown).
  void FormShow();

protected:
  void showEvent(QShowEvent* event) override;

private:
  TShellWindow FShell;
  TQuorinParams& FParams;
  TDataModuleSQL& FDataModule;
};

void ExecuteAboutBox(TShellContext context);
