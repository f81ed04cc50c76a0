/*
 * Asks for a replacement for a missing field from a list of names and hands back the name chosen,
 * or an empty string when there is none.
 */
#include "designer/output/uOutputFieldChange.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "ui/uQtAdapt.h"

TdlgChooseField::TdlgChooseField(TShellContext context, const std::string& fieldName,
                                 const std::vector<std::string>& fieldNames, QWidget* parent)
    : QDialog(parent), FShell(*this, std::move(context)) {
  setObjectName("dlgChooseField");
  setWindowTitle("Choose field");
  auto* layout = new QVBoxLayout(this);
  lblField = new QLabel(QStr("Field " + fieldName + " is missing.\nReplace with :"), this);
  lblField->setObjectName("lblField");
  lblField->setWordWrap(true);
  layout->addWidget(lblField);
  lstFields = new QListWidget(this);
  lstFields->setObjectName("lstFields");
  lblField->setBuddy(lstFields);
  for (const std::string& name : fieldNames)
    lstFields->addItem(QStr(name));
  // With the first row chosen in advance, OK gives a result at once.
  if (lstFields->count() > 0) lstFields->setCurrentRow(0);
  layout->addWidget(lstFields, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Activating an entry, for instance with a double click, counts as OK.
  connect(lstFields, &QListWidget::itemActivated, this, &QDialog::accept);
  layout->addWidget(buttons);
}

void ExecuteChooseFieldDlg(const TShellContext& context, QWidget* parent, const std::string& fieldName,
                           const std::vector<std::string>& fieldNames, std::string& result) {
  // Cleared first, so that an empty result means Cancel or no choice. The dialog's label is built
  // after this, so fieldName must not be the same string as result.
  result.clear();
  TdlgChooseField dialog(context, fieldName, fieldNames, parent);
  if (dialog.exec() != QDialog::Accepted) return;
  // A list can have a current item that is not selected, and a list without names has none; both
  // leave result empty.
  if (QListWidgetItem* item = dialog.lstFields->currentItem(); item && item->isSelected())
    result = StdStr(item->text());
}
