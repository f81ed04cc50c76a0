#pragma once
// "Calculation cell": the function, number format, range and (for PERCENT)
// input cell of a calculation cell of a grid output.

#include <QDialog>
#include <string>

#include "engine/outputs/uOutputGrid.h"
#include "ui/uShellWindow.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TOutputCellFuncDlg : public QDialog {
public:
  // gridRect: the output's grid (1, 1, column count, row count).
  TOutputCellFuncDlg(const TShellContext& context, TOutputCellFunc& cellFunc, const TGridRect& gridRect,
                     QWidget* parent = nullptr);
  ~TOutputCellFuncDlg() override;

  TShellWindow& Shell() { return FShell; }
  QComboBox* CBFuncType;
  QLineEdit* EditFormat;
  QComboBox* CBStartCol;
  QComboBox* CBStartRow;
  QComboBox* CBEndCol;
  QComboBox* CBEndRow;
  QGroupBox* grpInputCell;
  QComboBox* CBIPCol;
  QComboBox* CBIPRow;
  QLabel* LabelExplain;
  QPushButton* btnSave;
  QPushButton* btnCancel;

  // Checks the entries; on success writes them into the cell and closes.
  void SaveClick();

private:
  void FunctionChanged();
  bool Refuse(const std::string& message, QWidget* focus);

  TShellWindow FShell;
  TOutputCellFunc& FCellFunc;
};

// True when closed with Save (the cell then holds the edits).
bool ExecuteOutputCellFuncDlg(QWidget* parent, const TShellContext& context, TOutputCellFunc& cellFunc,
                              const TGridRect& gridRect);
