#pragma once
// The About box: the program's version and the session's environment.

#include <QDialog>

class QLabel;
class TQuorinParams;
class TDataModuleSQL;

class TAboutBox : public QDialog {
public:
  TAboutBox(TQuorinParams& params, TDataModuleSQL& dataModule, QWidget* parent = nullptr);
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
  TQuorinParams& FParams;
  TDataModuleSQL& FDataModule;
};

void ExecuteAboutBox(TQuorinParams& params, TDataModuleSQL& dataModule);
