/*
 * Edits one relation's dictionary entries through two jobs, one that reads and one that saves. The
 * constructor builds empty controls with Save disabled, and the end of the reading job fills them
 * and sets FFilled, without which Save does nothing. Save copies the controls' values, and its job
 * writes them into the relation, stores it and reads it back. As the relation itself is changed
 * before it is stored, ExecuteEditDataDictionaryDlg refreshes it whenever the dialog ends without
 * being accepted.
 */
#include "designer/uEditDataDictionaryDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <memory>

#include "designer/uSQLAssistant.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uTableCats.h"
#include "platform/db/ksClientDataSet.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"

TEditDataDictionaryDlg::TEditDataDictionaryDlg(TShellContext context, TVexaDBRelation& relation,
                                               QWidget* parent)
    : QDialog(parent), FContext(context), FShell(*this, context), FRelation(relation) {
  setObjectName("EditDataDictionaryDlg");
  setWindowTitle(QStr("Edit Data Dictionary for: " + relation.GetRelationName()));
  TableCatsCB = new QComboBox(this);
  TableCatsCB->setObjectName("TableCatsCB");
  dxMemTabDesc = new QPlainTextEdit(this);
  dxMemTabDesc->setObjectName("dxMemTabDesc");
  FieldFrame = new TTabFieldFrame(context, this);
  FieldFrame->SetDescriptionsEditable(true);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* save = buttons->addButton("Save ", QDialogButtonBox::AcceptRole);
  save->setObjectName("BtnSave");
  save->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  // The box's accepted signal is left unconnected on purpose of order: the dialog may close only
  // when the saving job has ended, which is where accept() is called.
  connect(save, &QPushButton::clicked, this, [this] { Save(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  FShell.BindHelp(help, "editthedatadictionary");
  auto* form = new QFormLayout;
  form->addRow("Table &category", TableCatsCB);
  form->addRow("&Description", dxMemTabDesc);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(new QLabel("&Fields", this));
  layout->addWidget(FieldFrame, 1);
  layout->addWidget(buttons);
  resize(640, 520);
  save->setEnabled(false);

  // Carries the result from the reading step to the step that fills the controls; each lambda
  // holds a share, so it lives as long as either needs it.
  auto info = std::make_shared<TRelationInfo>();
  TVexaDBRelation* target = &relation;
  // A pointer to the module itself, because the context parameter is gone once the constructor
  // returns.
  TDataModuleSQL* dataModule = &context.DataModule;
  FShell.RunJob(
      "Reading the data dictionary of " + relation.GetRelationName(),
      [target, info, dataModule] {
        // Sorted before the loop at the job's end walks the same list, which gives the combo its
        // order.
        dataModule->GetTableCategories().SortByName();
        *info = TRelationInfo::Read(*target);
      },
      [this, info, save](const std::string& error) {
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        for (auto& category : FContext.DataModule.GetTableCategories()) {
          TableCatsCB->addItem(FShell.Context().ClientDM
                                   ? FShell.Context().ClientDM->ImageTableCats(category.ImageIndex)
                                   : QIcon(),
                               QStr(category.CategoryName), static_cast<qlonglong>(category.CategoryID));
          // The item was just appended, so its index is the count less one: the third category
          // added is item 2.
          if (category.CategoryID == FRelation.CategoryID)
            TableCatsCB->setCurrentIndex(TableCatsCB->count() - 1);
        }
        // A combo selects its first item by itself when it is filled, so a relation without a
        // category needs the selection taken away again.
        if (FRelation.CategoryID <= 0) TableCatsCB->setCurrentIndex(-1);
        dxMemTabDesc->setPlainText(QStr(info->Description));
        FieldFrame->ShowRelation(&FRelation, info.get());
        save->setEnabled(true);
        FFilled = true;
      });
}

TEditDataDictionaryDlg::~TEditDataDictionaryDlg() = default;

void TEditDataDictionaryDlg::Save() {
  if (!FFilled || FShell.OwnWorkRunning) return;
  // The values are taken from the controls here, so that the job works on copies and touches no
  // widget.
  const std::string description = StdStr(dxMemTabDesc->toPlainText());
  // With nothing selected the relation keeps the category it has.
  const int64_t category =
      TableCatsCB->currentIndex() >= 0 ? TableCatsCB->currentData().toLongLong() : FRelation.CategoryID;
  const auto fields = FieldFrame->EditedDescriptions();
  TVexaDBRelation* target = &FRelation;
  FShell.RunJob(
      "Saving the data dictionary of " + FRelation.GetRelationName(),
      [target, description, category, fields] {
        target->SetDescription(description);
        target->CategoryID = category;
        TClientDataSet& list = target->GetFieldList();
        // The column positions are looked up once and hold for all rows.
        const int name = list.FieldIndex("FieldName"), text = list.FieldIndex("Description");
        for (int row = 0; row < list.RecordCount(); ++row)
          for (const auto& [field, value] : fields)
            if (VarToStr(list.ValueAt(row, name)) == field) {
              // SetFieldValue takes no row, so the record must be made current first. Rows whose
              // name is not among the edited fields stay as they are.
              list.SetRecNo(row);
              list.SetFieldValue(text, Variant(value));
            }
        target->SaveToDB();
        target->Refresh();
      },
      [this](const std::string& error) {
        // The trailing void() gives the return the lambda's void type. After a failure the dialog
        // stays open with the edits in its controls, so Save can be tried again.
        if (!error.empty()) return FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK), void();
        accept();
      });
}

bool ExecuteEditDataDictionaryDlg(TShellContext context, TVexaDBRelation& relation, QWidget* parent) {
  TEditDataDictionaryDlg dialog(context, relation, parent);
  if (dialog.exec() == QDialog::Accepted) return true;
  // The edits are dropped: the relation is read again. A read that fails
  // is told, as the relation may still hold edits of a failed save.
  TVexaDBRelation* target = &relation;
  // The name and the prompter's address are captured apart from the context, which is local to
  // this call; the relation is captured by address and must exist until the refresh has run.
  const std::string name = relation.GetRelationName();
  IPrompter* prompter = &context.Prompter;
  context.WorkService().Submit(
      "Reading the data dictionary of " + name, [target] { target->Refresh(); }, parent,
      AtJobEnd(parent, [prompter, name](const std::string& error) {
        if (error.empty()) return;
        prompter->MessageDlg("The data dictionary of " + name + " could not be read again:\r\n" + error +
                                 "\r\nIt may still show the edits cancelled.",
                             TMsgDlgType::mtError, mbOK);
      }));
  return false;
}
