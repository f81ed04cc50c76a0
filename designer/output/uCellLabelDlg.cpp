/*
 * Builds one dialog that edits a line of text with insertable tokens, and wraps it in three
 * functions for its three uses. Each list entry carries its token as item data, so inserting needs
 * no lookup by the shown name. The functions set the title, text and options before running the
 * dialog modally, then return the new text on OK and the old one otherwise. They leave storing the
 * returned text to the caller.
 */
#include "designer/output/uCellLabelDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>

#include "engine/outputs/uOutputGrid.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksSystemValues.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uShellWindow.h"

namespace {

// Serves as both the name shown in the list and the token inserted.
constexpr const char* ExcelFuncMarker = "$EXCELFUNC";
enum { TokenRole = Qt::UserRole + 1 };

} // namespace

TOutputCellLabelDlg::TOutputCellLabelDlg(TShellContext context, TVexaQuery& query, QWidget* parent)
    : QDialog(parent), FShell(*this, std::move(context)) {
  setObjectName("OutputCellLabelDlg");
  FShell.StateSection = "FormatCellDlg";
  setWindowTitle("Format cell label");
  auto* layout = new QGridLayout(this);
  auto* textLabel = new QLabel("&Text", this);
  EditText = new QLineEdit(this);
  EditText->setObjectName("EditText");
  textLabel->setBuddy(EditText);
  auto* listLabel = new QLabel("&Variables", this);
  RzListParams = new QListWidget(this);
  RzListParams->setObjectName("RzListParams");
  listLabel->setBuddy(RzListParams);
  RzBitBtn1 = new QPushButton("&Insert variable", this);
  RzBitBtn1->setObjectName("RzBitBtn1");
  chkAutoWidth = new QCheckBox("AutoWidth", this);
  chkAutoWidth->setObjectName("chkAutoWidth");
  auto* buttons = new QDialogButtonBox(this);
  buttons->setObjectName("SaveButtons");
  OKButton = buttons->addButton("Save ", QDialogButtonBox::AcceptRole);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("CancelButton");
  QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  help->setObjectName("HelpButton");
  layout->addWidget(textLabel, 0, 0);
  layout->addWidget(EditText, 1, 0, 1, 2);
  layout->addWidget(listLabel, 2, 0);
  layout->addWidget(RzListParams, 3, 0, 2, 1);
  layout->addWidget(RzBitBtn1, 3, 1, Qt::AlignTop);
  layout->addWidget(chkAutoWidth, 5, 0);
  layout->addWidget(buttons, 6, 0, 1, 2);
  layout->setRowStretch(4, 1);
  setTabOrder(EditText, RzListParams);
  setTabOrder(RzListParams, RzBitBtn1);
  setTabOrder(RzBitBtn1, chkAutoWidth);

  // The query's own variables, the system values, then the Excel formula marker.
  const QIcon own = style()->standardIcon(QStyle::SP_FileIcon);
  const QIcon system = style()->standardIcon(QStyle::SP_ComputerIcon);
  std::vector<TParameterLine> lines;
  query.ListParameters(lines, true, true);
  for (const TParameterLine& line : lines) {
    auto* item = new QListWidgetItem(line.SystemParam ? system : own, QStr(line.Name), RzListParams);
    // A system value named X inserts $X, while a query variable named X inserts $VX$. The shown
    // name has neither form, which is why the token is stored apart from it.
    item->setData(TokenRole, QStr(line.SystemParam ? "$" + line.Name : "$V" + line.Name + "$"));
  }
  auto* marker = new QListWidgetItem(own, ExcelFuncMarker, RzListParams);
  marker->setData(TokenRole, QString(ExcelFuncMarker));
  // The marker entry is added whatever the query holds, so row 0 exists even for a query without
  // variables.
  RzListParams->setCurrentRow(0);
  // Every name shows whole beside the scroll bar.
  RzListParams->setMinimumWidth(RzListParams->sizeHintForColumn(0) + 2 * RzListParams->frameWidth() +
                                RzListParams->verticalScrollBar()->sizeHint().width());
  // The size follows the font, but is not smaller than the layout asks for.
  resize(QSize(fontMetrics().averageCharWidth() * 60, fontMetrics().height() * 22).expandedTo(sizeHint()));

  connect(RzBitBtn1, &QPushButton::clicked, this, [this] { InsertVariable(); });
  connect(RzListParams, &QListWidget::itemDoubleClicked, this, [this] { InsertVariable(); });
  // Save goes through OKButtonClick rather than straight to accept, so the check for empty text
  // can keep the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OKButtonClick(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  FShell.BindHelp(help, "editinganoutputlabel");
}

void TOutputCellLabelDlg::SetText(const std::string& text) {
  EditText->setText(QStr(text));
}

std::string TOutputCellLabelDlg::Text() const {
  return StdStr(EditText->text());
}

void TOutputCellLabelDlg::InsertVariable() {
  QListWidgetItem* item = RzListParams->currentItem();
  if (!item) return;
  EditText->insert(item->data(TokenRole).toString());
  // Focus returns to the text so that typing can go on after the token.
  EditText->setFocus();
}

void TOutputCellLabelDlg::OKButtonClick() {
  if (EditText->text().isEmpty() && !AllowEmpty) {
    FShell.Context().Prompter.MessageDlg("You must enter some text for the label", TMsgDlgType::mtError,
                                         mbOK);
    EditText->setFocus();
    return;
  }
  accept();
}

// The text is selected on showing, so typing at once replaces it.
void TOutputCellLabelDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  EditText->setFocus();
  EditText->selectAll();
}

namespace {

bool Run(TOutputCellLabelDlg& dialog) {
  return dialog.exec() == QDialog::Accepted;
}

} // namespace

// AutoWidth is written to the object here on OK, but the text is only returned. Cancel returns the
// object's current text, so a caller may store the result either way.
std::string ExecuteOutputCellLabelDlg(TShellContext context, TOutputObject& object, TVexaQuery& query,
                                      QWidget* parent) {
  TOutputCellLabelDlg dialog(std::move(context), query, parent);
  dialog.setWindowTitle("Define Output cell label");
  dialog.SetText(object.GetText());
  dialog.chkAutoWidth->setChecked(object.Autowidth);
  if (!Run(dialog)) return object.GetText();
  object.Autowidth = dialog.chkAutoWidth->isChecked();
  return dialog.Text();
}

std::string ExecuteOutputCellLabelDlgFormula(TShellContext context, const std::string& text,
                                             TVexaQuery& query, QWidget* parent) {
  TOutputCellLabelDlg dialog(std::move(context), query, parent);
  dialog.setWindowTitle("Define conditional cell formula");
  dialog.SetText(text);
  // There is only a text here and no output object to take the setting, so the box is hidden.
  dialog.chkAutoWidth->hide();
  return Run(dialog) ? dialog.Text() : text;
}

std::string ExecuteOutputCellLabelDlgHeaderFooter(TShellContext context, const std::string& text,
                                                  TVexaQuery& query, QWidget* parent) {
  TOutputCellLabelDlg dialog(std::move(context), query, parent);
  dialog.setWindowTitle("Define header/footer");
  dialog.SetText(text);
  // Has to be set before the dialog runs, since OKButtonClick reads it; an empty result then means
  // that the header or footer was cleared.
  dialog.AllowEmpty = true;
  return Run(dialog) ? dialog.Text() : text;
}
