/*
 * Shows and edits a list of conditional cell formats in a dialog with room for three conditions.
 * The constructor builds all three groups of widgets, connects them and fills them from the list;
 * groups beyond the list's count stay hidden. Adding and deleting change the list at once, while
 * formulas, comparators, fonts and colours stay in the widgets and groups until OK checks and
 * stores them. Group g stands for item g of the list, which is why conditions are added and
 * removed at the end only.
 */
#include "designer/output/uConditionalFormatDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "designer/output/uFormatCellDlg.h"
#include "designer/output/uOutputDlgSupport.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"

namespace {

const char* const PreviewText = "AaBbCcYyZz";

// The index is the combo box's row, one less than the comparator's value. With nothing selected it
// is -1, which is no range.
bool IsRangeComparator(int index) {
  // "between" and "not between", comparators 1 and 2.
  return index == ccBetween - 1 || index == ccNotBetween - 1;
}

// Groups count from 0 but object names from 1: "cmbCell%" with group 0 gives "cmbCell1".
QString Numbered(const char* name, int group) {
  return QString(name).replace("%", QString::number(group + 1));
}

} // namespace

// Returns a reference to the one shared editor, so assigning to the result installs it. The dialog
// looks at it while it is being built, so an editor installed later does not make the formula
// buttons of an open dialog appear.
TConditionFormulaEditor& ConditionFormulaEditor() {
  static TConditionFormulaEditor editor;
  return editor;
}

TDlgConditionalFormat::TDlgConditionalFormat(const TShellContext& context, TksSSConditionalFormats& formats,
                                             QWidget* parent)
    : QDialog(parent), FShell(*this, context), FFormats(formats) {
  setObjectName("DlgConditionalFormat");
  setWindowTitle("Conditional Formatting");
  FShell.StateSection = "DlgConditionalFormat";
  auto* layout = new QVBoxLayout(this);
  const char* const groupCaptions[3] = {"Condition &1", "Condition &2", "Condition &3"};
  // Each caption marks a different letter (F, o, r), so the three buttons do not share an Alt
  // shortcut.
  const char* const formatCaptions[3] = {"&Format...", "F&ormat...", "Fo&rmat..."};
  for (int g = 0; g < 3; ++g) {
    CreateConditionGroup(g, groupCaptions[g], formatCaptions[g]);
    layout->addWidget(Groups[g].Group);
    ConnectConditionGroup(g);
  }
  auto* side = new QHBoxLayout;
  btnDelete = new QPushButton("&Delete...", this);
  btnDelete->setObjectName("btnDelete");
  btnAdd = new QPushButton("&Add  >>", this);
  btnAdd->setObjectName("btnAdd");
  side->addWidget(btnAdd);
  side->addWidget(btnDelete);
  side->addStretch();
  layout->addLayout(side);
  const TDialogButtons buttons =
      AddDialogButtons(*this, FShell, *layout, "OK", "Editingoutputdatacells", [this] { OKClick(); });
  btnOK = buttons.OK;
  btnCancel = buttons.Cancel;
  connect(btnAdd, &QPushButton::clicked, this, [this] { FShell.RunCommand([this] { AddClick(); }); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { FShell.RunCommand([this] { DeleteClick(); }); });

  // An empty list gets one default condition, shown without a format.
  const bool wasEmpty = FFormats.Count() == 0;
  // AddFormat makes the count 1, so emptiness has to be read before this line.
  if (wasEmpty) FFormats.AddFormat().SetDefaults();
  for (int g = 0; g < 3; ++g) {
    Groups[g].cmbCell->setCurrentIndex(0);
    Groups[g].cmbComparator->setCurrentIndex(-1);
    // Called outright because setCurrentIndex sends no signal when the index stays the same, as
    // with row 0 of a freshly filled combo box.
    LayoutGroup(g);
    if (g < FFormats.Count()) {
      FillGroup(g, *FFormats.GetItem(g));
      if (wasEmpty) {
        // FillGroup has just marked the format as set and drawn the sample, so both are undone for
        // the default condition.
        Groups[g].FormatSet = false;
        DrawPreview(g);
      }
    }
  }
  SizeForFormats();
}

void TDlgConditionalFormat::CreateConditionGroup(int g, const char* groupCaption, const char* formatCaption) {
  TConditionGroup& group = Groups[g];
  group.Group = new QGroupBox(groupCaption, this);
  group.Group->setObjectName(g == 0 ? QString("grpCondition1") : Numbered("pnlCondition%", g));
  auto* grid = new QGridLayout(group.Group);
  group.cmbCell = new QComboBox(group.Group);
  group.cmbCell->setObjectName(Numbered("cmbCell%", g));
  // The order of the rows matters: OKClick stores the row plus 1 as the condition type, so
  // "Formula Is" becomes 2.
  group.cmbCell->addItems({"Cell Value Is", "Formula Is"});
  group.cmbCell->setAccessibleName("Condition type");
  group.cmbComparator = new QComboBox(group.Group);
  group.cmbComparator->setObjectName(Numbered("cmbComparator%", g));
  // The rows must keep the order of TConditionComparator, as row and value are converted by adding
  // or subtracting 1: "equal to" is row 2 and value 3.
  group.cmbComparator->addItems({"between", "not between", "equal to", "not equal to", "greater than",
                                 "less than", "greater than or equal to", "less than or equal to"});
  group.cmbComparator->setAccessibleName("Comparator");
  group.edtFormula1 = new QLineEdit(group.Group);
  group.edtFormula1->setObjectName(Numbered("edtFormula1C%", g));
  group.edtFormula1->setAccessibleName("Value");
  group.btnFormula1 = new QToolButton(group.Group);
  group.btnFormula1->setText("...");
  group.btnFormula1->setToolTip("Define conditional cell formula");
  // The word "and", the second edit and its button share this parent, so LayoutGroup shows or
  // hides them together.
  group.pnlFormula2 = new QWidget(group.Group);
  group.pnlFormula2->setObjectName(Numbered("pnlFormula2C%", g));
  auto* second = new QHBoxLayout(group.pnlFormula2);
  second->setContentsMargins(0, 0, 0, 0);
  second->addWidget(new QLabel("and", group.pnlFormula2));
  group.edtFormula2 = new QLineEdit(group.pnlFormula2);
  group.edtFormula2->setObjectName(Numbered("EdtFormula2C%", g));
  group.edtFormula2->setAccessibleName("Second value");
  second->addWidget(group.edtFormula2, 1);
  group.btnFormula2 = new QToolButton(group.pnlFormula2);
  group.btnFormula2->setText("...");
  group.btnFormula2->setToolTip("Define conditional cell formula");
  second->addWidget(group.btnFormula2);
  auto* first = new QHBoxLayout;
  first->addWidget(group.edtFormula1, 1);
  first->addWidget(group.btnFormula1);
  auto* row = new QHBoxLayout;
  row->addWidget(group.cmbCell);
  row->addWidget(group.cmbComparator);
  row->addLayout(first, 1);
  row->addWidget(group.pnlFormula2, 1);
  grid->addLayout(row, 0, 0, 1, 2);
  grid->addWidget(new QLabel("Preview of format to use when condition is true:", group.Group), 1, 0, 1, 2);
  group.pnlPreview = new QLabel("No Format Set", group.Group);
  group.pnlPreview->setObjectName(Numbered("pnlPreviewC%", g));
  group.pnlPreview->setAlignment(Qt::AlignCenter);
  // Without this the label would not paint the palette's Window colour, and the chosen cell colour
  // would not show.
  group.pnlPreview->setAutoFillBackground(true);
  group.pnlPreview->setFrameShape(QFrame::StyledPanel);
  group.pnlPreview->setMinimumHeight(group.pnlPreview->sizeHint().height() * 2);
  grid->addWidget(group.pnlPreview, 2, 0);
  group.btnFormat = new QPushButton(formatCaption, group.Group);
  group.btnFormat->setObjectName(Numbered("btnFormat%", g));
  grid->addWidget(group.btnFormat, 2, 1);
  grid->setColumnStretch(0, 1);
}

// The lambdas keep a reference to the group or its index, so the elements of Groups must stay in
// place as long as the dialog lives.
void TDlgConditionalFormat::ConnectConditionGroup(int g) {
  TConditionGroup& group = Groups[g];
  const bool editorInstalled = static_cast<bool>(ConditionFormulaEditor());
  group.btnFormula1->setVisible(editorInstalled);
  group.btnFormula2->setVisible(editorInstalled);
  // The editor works on a copy of the text; the edit changes only when the editor returns true.
  auto editFormula = [this](QLineEdit* edit) {
    std::string formula = StdStr(edit->text());
    if (ConditionFormulaEditor() && ConditionFormulaEditor()(this, FFormats.GetQuery(), formula))
      edit->setText(QStr(formula));
  };
  connect(group.btnFormula1, &QToolButton::clicked, this,
          [editFormula, &group] { editFormula(group.edtFormula1); });
  connect(group.btnFormula2, &QToolButton::clicked, this,
          [editFormula, &group] { editFormula(group.edtFormula2); });
  // Whether the second value shows depends on both combo boxes, so a change in either lays the
  // group out again.
  connect(group.cmbCell, &QComboBox::currentIndexChanged, this, [this, g] { LayoutGroup(g); });
  connect(group.cmbComparator, &QComboBox::currentIndexChanged, this, [this, g] { LayoutGroup(g); });
  connect(group.btnFormat, &QPushButton::clicked, this, [this, g] { FormatClick(g); });
}

TDlgConditionalFormat::~TDlgConditionalFormat() = default;

// Caps the count at the three groups there are. With five formats in the list the first three are
// shown, and OKClick leaves the other two as they are.
int TDlgConditionalFormat::ShownCount() const {
  return std::min(FFormats.Count(), 3);
}

void TDlgConditionalFormat::FillGroup(int g, const TksSSConditionalFormat& format) {
  TConditionGroup& group = Groups[g];
  group.cmbCell->setCurrentIndex(format.ConditionType == ConditionTypeCellValue ? 0 : 1);
  // An undefined comparator shows as an empty combo box, which OKClick refuses until the user
  // picks one.
  group.cmbComparator->setCurrentIndex(format.Comparator == ccUndefined ? -1 : format.Comparator - 1);
  LayoutGroup(g);
  // The texts go in after the combo boxes and the layout, because LayoutGroup can clear the second
  // edit. Set earlier, a stored second value would be lost for "equal to".
  group.edtFormula1->setText(QStr(format.Formula1));
  group.edtFormula2->setText(QStr(format.Formula2));
  group.Font = format.Font;
  group.CellColour = format.Colour;
  group.FormatSet = true;
  DrawPreview(g);
}

void TDlgConditionalFormat::LayoutGroup(int g) {
  TConditionGroup& group = Groups[g];
  const bool cellValue = group.cmbCell->currentIndex() != 1;
  const bool range = IsRangeComparator(group.cmbComparator->currentIndex());
  // Condition 1 lays out a formula with the second value whatever its
  // comparator; conditions 2 and 3 only with "between" or "not between".
  const bool single = g == 0 ? (cellValue && !range) : !range;
  // Clearing keeps a hidden value from being stored by OKClick. Switching a cell value from
  // "between" to "equal to" and back therefore leaves the second edit empty.
  if (single) {
    group.pnlFormula2->setVisible(false);
    group.edtFormula2->clear();
  } else {
    // A formula spreads over the second value's place, which keeps its text.
    group.pnlFormula2->setVisible(cellValue);
  }
}

void TDlgConditionalFormat::DrawPreview(int g) {
  TConditionGroup& group = Groups[g];
  QPalette palette = group.pnlPreview->palette();
  if (!group.FormatSet) {
    group.pnlPreview->setText("No Format Set");
    group.pnlPreview->setFont(font());
    // Puts the dialog's own colours back, as an earlier format may have left its colours on the
    // label.
    group.pnlPreview->setPalette(this->palette());
    return;
  }
  group.pnlPreview->setText(PreviewText);
  // Starts from the dialog's font, so the sample takes just the four styles and the two colours
  // from the format.
  QFont preview = font();
  preview.setBold(group.Font.Bold);
  preview.setItalic(group.Font.Italic);
  preview.setUnderline(group.Font.Underline);
  preview.setStrikeOut(group.Font.StrikeOut);
  group.pnlPreview->setFont(preview);
  palette.setColor(QPalette::WindowText, QColorOf(group.Font.Colour));
  palette.setColor(QPalette::Window, QColorOf(group.CellColour));
  group.pnlPreview->setPalette(palette);
}

// Brings the window in line with the list's count, so it has to run after each add or delete. The
// first group is never hidden here.
void TDlgConditionalFormat::SizeForFormats() {
  const int shown = ShownCount();
  for (int g = 1; g < 3; ++g)
    Groups[g].Group->setVisible(g < shown);
  btnAdd->setEnabled(FFormats.Count() < 3);
  adjustSize();
}

void TDlgConditionalFormat::AddClick() {
  if (FFormats.Count() >= 3) return;
  FFormats.AddFormat().SetDefaults();
  const int g = FFormats.Count() - 1;
  // Takes over the defaults of the new format, since OKClick stores the group's font and colour
  // whether or not FormatSet is true.
  Groups[g].CellColour = FFormats.GetItem(g)->Colour;
  Groups[g].Font = FFormats.GetItem(g)->Font;
  Groups[g].FormatSet = false;
  // The group may still hold the entries of a condition deleted earlier, so every widget is reset
  // before it is shown again.
  Groups[g].cmbCell->setCurrentIndex(0);
  Groups[g].cmbComparator->setCurrentIndex(-1);
  Groups[g].edtFormula1->clear();
  Groups[g].edtFormula2->clear();
  LayoutGroup(g);
  DrawPreview(g);
  SizeForFormats();
}

// Removes the last condition, not a selected one, so the remaining groups still match their items.
// Emptying the list needs a confirmation, with No as the default, and closes the dialog.
void TDlgConditionalFormat::DeleteClick() {
  if (FFormats.Count() <= 1) {
    if (FShell.Context().Prompter.MessageDlg("Delete last conditional format", TMsgDlgType::mtConfirmation,
                                             mbYes | mbNo | mbDefaultNo) != mrYes)
      return;
    FFormats.Clear();
    done(mrYes);
    return;
  }
  FFormats.Delete(FFormats.Count() - 1);
  SizeForFormats();
}

bool TDlgConditionalFormat::Refuse(const std::string& message, QWidget* focus) {
  FShell.Context().Prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
  focus->setFocus();
  return false;
}

// Checks every shown condition before storing any, so a refusal at condition 3 leaves conditions 1
// and 2 unwritten too. The first failure gets the message and the focus, and the dialog stays
// open.
void TDlgConditionalFormat::OKClick() {
  for (int g = 0; g < ShownCount(); ++g) {
    const TConditionGroup& group = Groups[g];
    // Condition 1 is reported without a number; the second group (g = 1) adds " for condition 2".
    const std::string suffix = g == 0 ? "" : " for condition " + std::to_string(g + 1);
    if (group.cmbComparator->currentIndex() < 0)
      return (void)Refuse("You must specify a comparator" + suffix, group.cmbComparator);
    if (group.edtFormula1->text().isEmpty())
      return (void)Refuse("You must specify a value" + suffix, group.edtFormula1);
    // A second value is required only for a cell value with "between" or "not between"; a formula
    // needs just the first edit.
    if (group.cmbCell->currentIndex() == 0 && IsRangeComparator(group.cmbComparator->currentIndex()) &&
        group.edtFormula2->text().isEmpty())
      return (void)Refuse("You must specify a second value" + suffix, group.edtFormula2);
  }
  for (int g = 0; g < ShownCount(); ++g) {
    const TConditionGroup& group = Groups[g];
    TksSSConditionalFormat& format = *FFormats.GetItem(g);
    format.ConditionType = static_cast<unsigned char>(group.cmbCell->currentIndex() + 1);
    // The first pass has ruled out row -1, so the stored value is at least 1.
    format.Comparator = static_cast<TConditionComparator>(group.cmbComparator->currentIndex() + 1);
    format.Formula1 = StdStr(group.edtFormula1->text());
    format.Formula2 = StdStr(group.edtFormula2->text());
    format.Font = group.Font;
    format.Colour = group.CellColour;
  }
  accept();
}

// The cell format dialog gets copies, so cancelling it leaves the group and its preview unchanged.
// The choice reaches the list only through OKClick.
void TDlgConditionalFormat::FormatClick(int g) {
  TConditionGroup& group = Groups[g];
  int colour = group.CellColour;
  TOutputFont chosen = group.Font;
  if (!ExecuteFormatCellsDlg(this, FShell.Context(), colour, chosen)) return;
  group.CellColour = colour;
  group.Font = chosen;
  group.FormatSet = true;
  DrawPreview(g);
}

bool ExecuteConditionalFormatDlg(QWidget* parent, const TShellContext& context,
                                 TksSSConditionalFormats& formats) {
  // The dialog works on the caller's formats directly, so nothing is copied back after it closes.
  TDlgConditionalFormat dialog(context, formats, parent);
  return dialog.exec() == QDialog::Accepted;
}
