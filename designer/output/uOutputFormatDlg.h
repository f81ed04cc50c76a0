#pragma once
// "Output field function": the text function of one field of a data-set
// object, the object's auto-width flag and its conditional formats. The
// conditional formats are edited on a working copy that reaches the object
// only when the dialog closes with Save.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "engine/outputs/uOutputGrid.h"
#include "ui/uShellWindow.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

// One function the dialog offers: its name, number of parameters and explanation.
struct TOutputFuncInfo {
  const char* Name;
  int ParamCount;
  const char* Explanation;
};
const std::vector<TOutputFuncInfo>& OutputFormatFunctions();

class TOutputFormatDlg : public QDialog {
public:
  TOutputFormatDlg(const TShellContext& context, TOutputFunc& func, TOutputObject& outputObject,
                   QWidget* parent = nullptr);
  ~TOutputFormatDlg() override;

  TShellWindow& Shell() { return FShell; }
  // The working copy of the object's conditional formats.
  TksSSConditionalFormats& WorkingFormats() { return *FFormats; }

  QComboBox* CBFunction;
  QSpinBox* EditParam1;
  QSpinBox* EditParam2;
  QLabel* LabelParam1;
  QLabel* LabelParam2;
  QLabel* LabelExplain;
  QCheckBox* chkAutowidth;
  QPushButton* btnEdit;
  QLabel* CaptionC[3];
  QLabel* pnlPreviewC[3];
  QPushButton* btnSave;
  QPushButton* btnCancel;

  // Checks the parameters; on success the dialog closes with Save.
  void SaveClick();
  void EditClick();
  // The function text the controls give (valid after a successful Save).
  const std::string& NewFunctionText() const { return FNewText; }

private:
  void FunctionChanged();
  void DrawPreviews();
  bool Refuse(const std::string& message, QWidget* focus);

  TShellWindow FShell;
  std::unique_ptr<TksSSConditionalFormats> FFormats;
  std::string FNewText;
};

// True when closed with Save: func's text, the object's auto-width flag and
// its conditional formats then hold the edits; on Cancel nothing changes.
bool ExecuteOutputFormatDlg(QWidget* parent, const TShellContext& context, TOutputFunc& func,
                            TOutputObject& outputObject);
