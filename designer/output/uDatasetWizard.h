#pragma once
// "Datset wizard": header and data colours, borders and an auto filter for a
// data set dropped on the grid.

#include <QDialog>

#include "ui/uShellWindow.h"

class QCheckBox;
class QComboBox;
class TColourCombo;

// What the wizard asks for. Borders: 0 no border, n the border preset n
// (1-12). ApplyAutoFilter is also an input: false disables the box.
struct TDatasetWizardChoice {
  int HeaderBorder = 4;
  int DataBorder = 4;
  int HeaderColour = 0xFFFFFF;
  int DataColour = 0xFFFFFF;
  bool ApplyAutoFilter = true;
};

class TdlgDatasetWizard : public QDialog {
public:
  TdlgDatasetWizard(const TShellContext& context, const TDatasetWizardChoice& choice,
                    QWidget* parent = nullptr);
  ~TdlgDatasetWizard() override;

  TShellWindow& Shell() { return FShell; }
  TColourCombo* cmbHColor;
  QComboBox* cmbHBorderIndex;
  TColourCombo* cmbCColor;
  QComboBox* cmbCBorderIndex;
  QCheckBox* chkAutofilter;

  TDatasetWizardChoice Choice() const;

private:
  TShellWindow FShell;
  bool FAutoFilterAllowed;
};

// True on OK: choice then holds what was chosen (ApplyAutoFilter false when
// it was not allowed). On Cancel choice is left as it was and the data set
// is placed unformatted.
bool ExecuteDatasetWizardDlg(QWidget* parent, const TShellContext& context, TDatasetWizardChoice& choice);
