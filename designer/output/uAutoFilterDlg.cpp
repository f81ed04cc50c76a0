/*
 * Lets the user pick the two corner objects of an auto filter and writes them back only when both
 * are chosen. The constructor fills two parallel combo boxes from the owning grid, and FObjectIds
 * records the id behind each entry. Chosen turns a list position back into an object through those
 * ids, and both the range label and the OK check go through it.
 */
#include "designer/output/uAutoFilterDlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "designer/output/uOutputDlgSupport.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"

TdlgAutoFilter::TdlgAutoFilter(const TShellContext& context, TOutputAutoFilter& autoFilter, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FAutoFilter(autoFilter) {
  setObjectName("dlgAutoFilter");
  setWindowTitle("Autofilter parameters");
  FShell.StateSection = "dlgAutoFilter";
  setMinimumWidth(fontMetrics().averageCharWidth() * 55);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  cmbLeft = new QComboBox(this);
  cmbLeft->setObjectName("cmbLeft");
  cmbRight = new QComboBox(this);
  cmbRight->setObjectName("cmbRight");
  form->addRow("&Left/Top Object", cmbLeft);
  form->addRow("&Bottom/Right Object", cmbRight);
  layout->addLayout(form);
  labelRange = new QLabel(this);
  labelRange->setObjectName("labelRange");
  layout->addWidget(labelRange);
  AddDialogButtons(*this, FShell, *layout, "OK", "AutoFilter", [this] { OKClick(); });

  const TOutputObject* left = autoFilter.GetLeftObject();
  const TOutputObject* right = autoFilter.GetRightObject();
  if (TQueryOutputGrid* grid = autoFilter.GetOwner())
    for (const TOutputObject& object : grid->OutputObjects) {
      if (object.DataType != odtDataSet && object.DataType != odtText && object.DataType != odtFunction)
        continue;
      // One id goes in for each pair of entries added below, so a position in either list is also
      // an index into FObjectIds. Adding or skipping an entry in one place only would make Chosen
      // return the wrong object.
      FObjectIds.push_back(object.GetObjectId());
      cmbLeft->addItem(QStr(object.ObjectName + " [" + object.TopLeftCellRef() + "]"));
      cmbRight->addItem(QStr(object.ObjectName + " [" + object.BottomRightCellRef() + "]"));
      // Positions in the lists, not in the grid: objects of other kinds are not listed.
      if (&object == left) cmbLeft->setCurrentIndex(cmbLeft->count() - 1);
      if (&object == right) cmbRight->setCurrentIndex(cmbRight->count() - 1);
    }
  // QComboBox selects the first item added to an empty list by itself, so an unset end has to be
  // cleared explicitly.
  if (!left) cmbLeft->setCurrentIndex(-1);
  if (!right) cmbRight->setCurrentIndex(-1);
  // Connected after the lists are filled, so the label is not rebuilt for each added item; the
  // call below sets its first text.
  connect(cmbLeft, &QComboBox::currentIndexChanged, this, [this] { UpdateRange(); });
  connect(cmbRight, &QComboBox::currentIndexChanged, this, [this] { UpdateRange(); });
  UpdateRange();
}

TdlgAutoFilter::~TdlgAutoFilter() = default;

TOutputObject* TdlgAutoFilter::Chosen(QComboBox* list) const {
  const int index = list->currentIndex();
  if (index < 0 || index >= static_cast<int>(FObjectIds.size())) return nullptr;
  TQueryOutputGrid* grid = FAutoFilter.GetOwner();
  return grid ? grid->OutputObjects.FindById(FObjectIds[static_cast<std::size_t>(index)]) : nullptr;
}

void TdlgAutoFilter::UpdateRange() {
  // With corners at B2 and D10 this gives "Range : B2:D10"; a missing end leaves its side of the
  // colon blank.
  std::string text = "Range : ";
  if (const TOutputObject* left = Chosen(cmbLeft)) text += left->TopLeftCellRef();
  text += ":";
  if (const TOutputObject* right = Chosen(cmbRight)) text += right->BottomRightCellRef();
  labelRange->setText(QStr(text));
}

void TdlgAutoFilter::OKClick() {
  TOutputObject* left = Chosen(cmbLeft);
  TOutputObject* right = Chosen(cmbRight);
  IPrompter& prompter = FShell.Context().Prompter;
  if (!left) {
    prompter.MessageDlg("Left/Top object not assigned", TMsgDlgType::mtError, mbOK);
    cmbLeft->setFocus();
    return;
  }
  if (!right) {
    prompter.MessageDlg("Bottom/Right object not assigned", TMsgDlgType::mtError, mbOK);
    cmbRight->setFocus();
    return;
  }
  // Both ends are known by now, so a refused OK leaves the filter as it was.
  FAutoFilter.SetLeftObject(left);
  FAutoFilter.SetRightObject(right);
  accept();
}

bool ExecuteAutoFilterDlg(QWidget* parent, const TShellContext& context, TOutputAutoFilter& autoFilter) {
  TdlgAutoFilter dialog(context, autoFilter, parent);
  return dialog.exec() == QDialog::Accepted;
}
