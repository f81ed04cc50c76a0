/*
 * Edits how one field of an output object is written out: a text function with up to two numeric
 * parameters, an auto-width flag and the object's conditional formats, three of which can be
 * previewed. The constructor takes the present settings apart into the controls, and SaveClick
 * joins function name and parameters into one comma-separated text again. The combo box is filled
 * from OutputFormatFunctions in order, so its index is also the index into that table. The
 * caller's objects are written in ExecuteOutputFormatDlg, once the dialog has been accepted.
 */
#include "designer/output/uOutputFormatDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "designer/output/uConditionalFormatDlg.h"
#include "designer/output/uOutputDlgSupport.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"

// The names are stored as the first part of a field's function text, so renaming an entry makes
// saved texts miss it. ParamCount decides which parameter boxes are shown and how many values
// SaveClick writes; the dialog has boxes for two at most.
const std::vector<TOutputFuncInfo>& OutputFormatFunctions() {
  static const std::vector<TOutputFuncInfo> functions = {
      {"FieldAsText", 0, "Output the field without reformatting it"},
      {"LeftStr", 1, "Output the leftmost n characters of the field where n is the value of parameter 1"},
      {"RightStr", 1, "Output the rightmost n characters of the field where n is the value of parameter 1"},
      {"MidStr", 2, "Output the parameter 2 number of characters of the field after parameter 1"},
      {"Initials", 0, "Output the first character of each word in the field"},
      {"CleanString", 0, "Remove all extra spaces from the field"},
      {"InitialledName", 0, "Given Title + Forenames + Surname return Title + Initials + Surname"},
      {"FormatFloat", 1, "Output n number of decimal places"},
      {"RgDateIntegerToDate", 0, "Output integer containing reversed date as date"},
      {"MixCase", 0, "Output text as mixed case"},
      {"UpperCase", 0, "Output text all in upper case"},
      {"LowerCase", 0, "Output text all in lower case"},
      {"Base64Integer", 0, "Output text as Base 64 Integer"},
  };
  return functions;
}

namespace {

// Starts at 1, which stays in place when the stored text has no usable number for this parameter.
QSpinBox* ParamEdit(QWidget* parent, const char* name) {
  auto* edit = new QSpinBox(parent);
  edit->setObjectName(name);
  edit->setRange(1, 9999);
  edit->setValue(1);
  return edit;
}

// Reads part n of the function text, 0 being the function's name. A part that GetParam refuses
// with an exception comes back as empty text, so a short or damaged text still opens the dialog.
std::string ParamOf(const TOutputFunc& func, int n) {
  try {
    return func.GetParam(n);
  } catch (const std::exception&) {
    return {};
  }
}

} // namespace

TOutputFormatDlg::TOutputFormatDlg(const TShellContext& context, TOutputFunc& func,
                                   TOutputObject& outputObject, QWidget* parent)
    : QDialog(parent), FShell(*this, context),
      FFormats(std::make_unique<TksSSConditionalFormats>(outputObject.GetConditionalFormats().GetQuery())) {
  setObjectName("OutputFormatDlg");
  setWindowTitle("Output field function");
  FShell.StateSection = "OutputFormatDlg";
  setMinimumWidth(fontMetrics().averageCharWidth() * 55);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  CBFunction = new QComboBox(this);
  CBFunction->setObjectName("CBFunction");
  for (const TOutputFuncInfo& info : OutputFormatFunctions())
    CBFunction->addItem(info.Name);
  form->addRow("&Function", CBFunction);
  EditParam1 = ParamEdit(this, "EditParam1");
  LabelParam1 = new QLabel("Parameter &1", this);
  LabelParam1->setBuddy(EditParam1);
  form->addRow(LabelParam1, EditParam1);
  EditParam2 = ParamEdit(this, "EditParam2");
  LabelParam2 = new QLabel("Parameter &2", this);
  LabelParam2->setBuddy(EditParam2);
  form->addRow(LabelParam2, EditParam2);
  layout->addLayout(form);
  LabelExplain = new QLabel(this);
  LabelExplain->setObjectName("LabelExplain");
  LabelExplain->setWordWrap(true);
  layout->addWidget(LabelExplain);
  chkAutowidth = new QCheckBox("Auto width column", this);
  chkAutowidth->setObjectName("chkAutowidth");
  layout->addWidget(chkAutowidth);
  auto* group = new QGroupBox("Conditional Formats", this);
  auto* groupLayout = new QVBoxLayout(group);
  for (int i = 0; i < 3; ++i) {
    auto* row = new QHBoxLayout;
    CaptionC[i] = new QLabel(QString("Condition %1").arg(i + 1), group);
    CaptionC[i]->setObjectName(QString("CaptionC%1").arg(i + 1));
    pnlPreviewC[i] = new QLabel(group);
    pnlPreviewC[i]->setObjectName(QString("pnlPreviewC%1").arg(i + 1));
    pnlPreviewC[i]->setAutoFillBackground(true);
    pnlPreviewC[i]->setFrameShape(QFrame::StyledPanel);
    pnlPreviewC[i]->setMargin(4);
    row->addWidget(CaptionC[i]);
    row->addWidget(pnlPreviewC[i], 1);
    groupLayout->addLayout(row);
  }
  btnEdit = new QPushButton("&Edit", group);
  btnEdit->setObjectName("btnEdit");
  groupLayout->addWidget(btnEdit, 0, Qt::AlignLeft);
  layout->addWidget(group);
  const TDialogButtons buttons =
      AddDialogButtons(*this, FShell, *layout, "Save ", "Editingoutputdatacells", [this] { SaveClick(); });
  btnSave = buttons.OK;
  btnSave->setObjectName("btnSave");
  btnCancel = buttons.Cancel;
  connect(btnEdit, &QPushButton::clicked, this, [this] { FShell.RunCommand([this] { EditClick(); }); });
  connect(CBFunction, &QComboBox::currentIndexChanged, this, [this] { FunctionChanged(); });

  // FormShow
  FFormats->Assign(outputObject.GetConditionalFormats());
  DrawPreviews();
  const std::string name = ParamOf(func, 0);
  // A name that matches no entry leaves index 0, so the dialog then opens on FieldAsText.
  int index = 0;
  for (int i = 0; i < CBFunction->count(); ++i)
    if (SameText(StdStr(CBFunction->itemText(i)), name)) index = i;
  CBFunction->setCurrentIndex(index);
  // Called directly because setCurrentIndex sends no signal when the index was already 0. It must
  // also run before the values are set: it lowers the minimum for FormatFloat, without which a
  // stored "FormatFloat,0" would be raised to 1.
  FunctionChanged();
  const int count = OutputFormatFunctions()[static_cast<std::size_t>(index)].ParamCount;
  int64_t value = 0;
  if (count >= 1 && TryStrToInt(Trim(ParamOf(func, 1)), value)) EditParam1->setValue(static_cast<int>(value));
  if (count >= 2 && TryStrToInt(Trim(ParamOf(func, 2)), value)) EditParam2->setValue(static_cast<int>(value));
  chkAutowidth->setChecked(outputObject.Autowidth);
}

TOutputFormatDlg::~TOutputFormatDlg() = default;

// Fits the explanation and the parameter boxes to the chosen function. An index of -1 (no current
// item) counts as entry 0.
void TOutputFormatDlg::FunctionChanged() {
  const int index = std::max(0, CBFunction->currentIndex());
  const TOutputFuncInfo& info = OutputFormatFunctions()[static_cast<std::size_t>(index)];
  LabelExplain->setText(info.Explanation);
  LabelParam1->setVisible(info.ParamCount >= 1);
  EditParam1->setVisible(info.ParamCount >= 1);
  LabelParam2->setVisible(info.ParamCount >= 2);
  EditParam2->setVisible(info.ParamCount >= 2);
  // Zero decimal places is a valid choice, while the other functions count from 1. Raising the
  // minimum again also lifts a 0 left in the box to 1.
  EditParam1->setMinimum(std::string(info.Name) == "FormatFloat" ? 0 : 1);
}

// Shows the working copy, not the object, so it has to be called again after each edit of
// FFormats. With two formats, rows 1 and 2 appear and the third is hidden.
void TOutputFormatDlg::DrawPreviews() {
  for (int i = 0; i < 3; ++i) {
    QLabel* panel = pnlPreviewC[i];
    const bool shown = i < FFormats->Count();
    panel->setVisible(shown);
    CaptionC[i]->setVisible(shown);
    if (!shown) continue;
    const TksSSConditionalFormat& format = *FFormats->GetItem(i);
    panel->setText(QStr(format.GetDisplayText()));
    QFont font = this->font();
    font.setBold(format.Font.Bold);
    font.setItalic(format.Font.Italic);
    font.setUnderline(format.Font.Underline);
    font.setStrikeOut(format.Font.StrikeOut);
    panel->setFont(font);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::WindowText, QColorOf(format.Font.Colour));
    palette.setColor(QPalette::Window, QColorOf(format.Colour));
    panel->setPalette(palette);
  }
}

void TOutputFormatDlg::EditClick() {
  ExecuteConditionalFormatDlg(this, FShell.Context(), *FFormats);
  DrawPreviews();
}

// The false result is dropped by SaveClick, which uses the call only to report and leave; the
// dialog stays open with the focus on the box to fill in.
bool TOutputFormatDlg::Refuse(const std::string& message, QWidget* focus) {
  FShell.Context().Prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
  focus->setFocus();
  return false;
}

// Builds the text that the constructor can take apart again: MidStr with 3 and 5 gives
// "MidStr,3,5", UpperCase gives just "UpperCase". Values of hidden boxes are left out, as count
// comes from the chosen function.
void TOutputFormatDlg::SaveClick() {
  const std::string name = StdStr(CBFunction->currentText());
  std::string text = name;
  const int count =
      OutputFormatFunctions()[static_cast<std::size_t>(std::max(0, CBFunction->currentIndex()))].ParamCount;
  if (count >= 1) {
    // The box's text is tested because value() gives a number even when the user has cleared the
    // box.
    if (EditParam1->cleanText().isEmpty())
      return (void)Refuse("You have not defined parameter 1", EditParam1);
    text += "," + std::to_string(EditParam1->value());
  }
  if (count >= 2) {
    if (EditParam2->cleanText().isEmpty())
      return (void)Refuse("You have not defined parameter 2", EditParam2);
    text += "," + std::to_string(EditParam2->value());
  }
  // The object takes the edited formats only now: a refused Save followed
  // by Cancel leaves it as it was.
  FNewText = text;
  accept();
}

bool ExecuteOutputFormatDlg(QWidget* parent, const TShellContext& context, TOutputFunc& func,
                            TOutputObject& outputObject) {
  // The dialog lives until the end of this function, so its working formats and controls can still
  // be read after exec has returned.
  TOutputFormatDlg dialog(context, func, outputObject, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  outputObject.GetConditionalFormats().Assign(dialog.WorkingFormats());
  func.FunctionText = dialog.NewFunctionText();
  outputObject.Autowidth = dialog.chkAutowidth->isChecked();
  return true;
}
