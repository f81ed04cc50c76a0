/*
 * Edits one calculation cell of a grid: its function, number format, range and, for PERCENT, an
 * input cell. The constructor fills the column and row lists from the grid's size and shows the
 * cell's values. The cell counts columns and rows from 1 and the lists count from 0, so values are
 * shifted by one on the way in and out. SaveClick makes its checks before it writes to the cell,
 * which is held by reference, so a refusal or Cancel leaves the cell as it was.
 */
#include "designer/output/uOutputCellFuncDlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "designer/output/uOutputDlgSupport.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"

namespace {

// The order matters: Explanations goes by the same index, and FunctionChanged and SaveClick take
// index 4 to be PERCENT. The texts must also match those of CellFuncTypeToText, by which the
// constructor finds the entry.
const char* const FunctionNames[] = {"SUM", "MEAN", "MAX", "MIN", "PERCENT"};
const char* const Explanations[] = {
    "Calculate the sum of the range",
    "Calculate the mean of the range",
    "Calculate the maximum value in the range",
    "Calculate the minimum value in the range",
    "Calculate the percentage value of the input cell to the range",
};

QComboBox* List(QWidget* parent, const char* name, const QString& accessibleName) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  // A label has only one buddy, and "Start" and "End" point to the column lists, so the row lists
  // need a name of their own for screen readers.
  list->setAccessibleName(accessibleName);
  return list;
}

// Turns a number counted from 1 into a list index: 3 selects index 2. 0, or a number beyond the
// end of the list, selects nothing (-1).
void Select(QComboBox* list, int oneBased) {
  list->setCurrentIndex(oneBased >= 1 && oneBased <= list->count() ? oneBased - 1 : -1);
}

} // namespace

TOutputCellFuncDlg::TOutputCellFuncDlg(const TShellContext& context, TOutputCellFunc& cellFunc,
                                       const TGridRect& gridRect, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FCellFunc(cellFunc) {
  setObjectName("OutputCellFuncDlg");
  setWindowTitle("Calculation cell");
  FShell.StateSection = "CalcCellDlg";
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  CBFuncType = List(this, "CBFuncType", "Function");
  for (const char* name : FunctionNames)
    CBFuncType->addItem(name);
  form->addRow("&Function", CBFuncType);
  EditFormat = new QLineEdit(this);
  EditFormat->setObjectName("EditFormat");
  form->addRow("F&ormat", EditFormat);
  layout->addLayout(form);

  auto* range = new QGroupBox("Range", this);
  auto* grid = new QGridLayout(range);
  CBStartCol = List(range, "CBStartCol", "Start column");
  CBStartRow = List(range, "CBStartRow", "Start row");
  CBEndCol = List(range, "CBEndCol", "End column");
  CBEndRow = List(range, "CBEndRow", "End row");
  grid->addWidget(new QLabel("Col", range), 0, 1);
  grid->addWidget(new QLabel("Row", range), 0, 2);
  auto* startLabel = new QLabel("&Start", range);
  startLabel->setBuddy(CBStartCol);
  grid->addWidget(startLabel, 1, 0);
  grid->addWidget(CBStartCol, 1, 1);
  grid->addWidget(CBStartRow, 1, 2);
  auto* endLabel = new QLabel("&End", range);
  endLabel->setBuddy(CBEndCol);
  grid->addWidget(endLabel, 2, 0);
  grid->addWidget(CBEndCol, 2, 1);
  grid->addWidget(CBEndRow, 2, 2);
  layout->addWidget(range);

  grpInputCell = new QGroupBox("Input Cell", this);
  grpInputCell->setObjectName("grpInputCell");
  auto* input = new QGridLayout(grpInputCell);
  CBIPCol = List(grpInputCell, "CBIPCol", "Input cell column");
  CBIPRow = List(grpInputCell, "CBIPRow", "Input cell row");
  auto* colLabel = new QLabel("&Col", grpInputCell);
  colLabel->setBuddy(CBIPCol);
  auto* rowLabel = new QLabel("&Row", grpInputCell);
  rowLabel->setBuddy(CBIPRow);
  input->addWidget(colLabel, 0, 0);
  input->addWidget(CBIPCol, 0, 1);
  input->addWidget(rowLabel, 0, 2);
  input->addWidget(CBIPRow, 0, 3);
  layout->addWidget(grpInputCell);
  LabelExplain = new QLabel(this);
  LabelExplain->setObjectName("LabelExplain");
  LabelExplain->setWordWrap(true);
  layout->addWidget(LabelExplain);
  const TDialogButtons buttons =
      AddDialogButtons(*this, FShell, *layout, "Save ", "editinganoutputfunction", [this] { SaveClick(); });
  btnSave = buttons.OK;
  // Replaces the name btnOK that AddDialogButtons gave the button.
  btnSave->setObjectName("btnSave");
  btnCancel = buttons.Cancel;

  // One entry for each column and row from 1 to the grid's edge, so that list index + 1 is the
  // number stored in the cell.
  QStringList letters, rows;
  for (int col = 1; col <= gridRect.Right; ++col)
    letters << QStr(ColumnToLetters(col, false));
  for (int row = 1; row <= gridRect.Bottom; ++row)
    rows << QString::number(row);
  for (QComboBox* list : {CBStartCol, CBEndCol, CBIPCol})
    list->addItems(letters);
  for (QComboBox* list : {CBStartRow, CBEndRow, CBIPRow})
    list->addItems(rows);

  // A function whose text is not listed is shown as the first one, SUM.
  const int function = CBFuncType->findText(QStr(CellFuncTypeToText(cellFunc.FuncType)));
  CBFuncType->setCurrentIndex(function < 0 ? 0 : function);
  EditFormat->setText(QStr(cellFunc.FormatString));
  Select(CBStartCol, cellFunc.RangeLeft);
  Select(CBStartRow, cellFunc.RangeTop);
  Select(CBEndCol, cellFunc.RangeRight);
  Select(CBEndRow, cellFunc.RangeBottom);
  Select(CBIPCol, cellFunc.InputCellX);
  Select(CBIPRow, cellFunc.InputCellY);
  connect(CBFuncType, &QComboBox::currentIndexChanged, this, [this] { FunctionChanged(); });
  // Called directly because the signal was connected only after the function had been set.
  FunctionChanged();
}

TOutputCellFuncDlg::~TOutputCellFuncDlg() = default;

void TOutputCellFuncDlg::FunctionChanged() {
  // With nothing selected the index is -1, which must not reach the array.
  const int index = std::max(0, CBFuncType->currentIndex());
  LabelExplain->setText(Explanations[index]);
  grpInputCell->setVisible(index == 4);
  adjustSize();
}

bool TOutputCellFuncDlg::Refuse(const std::string& message, QWidget* focus) {
  FShell.Context().Prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
  focus->setFocus();
  return false;
}

void TOutputCellFuncDlg::SaveClick() {
  const std::string mask = StdStr(EditFormat->text());
  std::string formatted;
  try {
    // Tries the mask on a sample number; a mask that throws or gives no text is refused.
    formatted = FormatFloat(mask, 200.02);
  } catch (const std::exception&) {
    formatted.clear();
  }
  if (formatted.empty()) return (void)Refuse("Invalid format string", EditFormat);
  // Equal ends are allowed and give a range one column wide: index 1 in both lists stores 2 and 2.
  // An end column left unchosen (-1) is refused once a start column is chosen.
  if (CBEndCol->currentIndex() < CBStartCol->currentIndex())
    return (void)Refuse("End column must be greater or equal to start column", CBEndCol);
  if (CBEndRow->currentIndex() < CBStartRow->currentIndex())
    return (void)Refuse("End row must be greater or equal to start row", CBEndRow);
  const bool percent = CBFuncType->currentIndex() == 4;
  FCellFunc.FuncType = TextToCellFuncType(StdStr(CBFuncType->currentText()));
  FCellFunc.FormatString = mask;
  FCellFunc.RangeLeft = CBStartCol->currentIndex() + 1;
  FCellFunc.RangeTop = CBStartRow->currentIndex() + 1;
  FCellFunc.RangeRight = CBEndCol->currentIndex() + 1;
  FCellFunc.RangeBottom = CBEndRow->currentIndex() + 1;
  // Only PERCENT uses an input cell; the other functions store 0, which Select shows as no choice
  // when the cell is opened again.
  FCellFunc.InputCellX = percent ? CBIPCol->currentIndex() + 1 : 0;
  FCellFunc.InputCellY = percent ? CBIPRow->currentIndex() + 1 : 0;
  accept();
}

bool ExecuteOutputCellFuncDlg(QWidget* parent, const TShellContext& context, TOutputCellFunc& cellFunc,
                              const TGridRect& gridRect) {
  TOutputCellFuncDlg dialog(context, cellFunc, gridRect, parent);
  return dialog.exec() == QDialog::Accepted;
}
