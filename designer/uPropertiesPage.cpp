/*
 * Shows the properties of the query in FQuery and writes the user's edits back to it.
 * LoadProperties fills the controls with FLoading set, and the handlers do nothing while it is set
 * or while there is no query to write to. Most edits reach the query at once, while the
 * description goes through a separate editor and is stored when that is accepted. The date field
 * is only checked and corrected here, not written to the query.
 */
#include "designer/uPropertiesPage.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "designer/uDateEdit.h"
#include "designer/uHTMLDescEditor.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksStringFuncs.h"
#include "ui/uLinkPolicy.h"
#include "ui/uQtAdapt.h"
#include "ui/uShellWindow.h"

namespace {

// The buddy gets the focus when the letter marked with & in the caption is pressed with Alt.
QLabel* Buddy(const char* caption, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setBuddy(buddy);
  return label;
}

} // namespace

TPropertiesPage::TPropertiesPage(TShellWindow& designer, QWidget* parent)
    : QWidget(parent), FDesigner(designer) {
  setObjectName("PropertiesPage");
  EditAuthor = new QLineEdit(this);
  EditAuthor->setObjectName("EditAuthor");
  DatePickEditDate = new TKsDateEdit(this);
  DatePickEditDate->setObjectName("DatePickEditDate");
  EditVersion = new QLineEdit(this);
  EditVersion->setObjectName("EditVersion");
  edtRunPeriod = new QLineEdit(this);
  edtRunPeriod->setObjectName("edtRunPeriod");
  // The run time is measured, not typed, so the field has no edit handler.
  edtRunPeriod->setReadOnly(true);
  CaptionGUID = new QLabel(this);
  CaptionGUID->setObjectName("CaptionGUID");
  // Lets the user select and copy the text, which a plain label does not allow.
  CaptionGUID->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  chkCreateExportFile = new QCheckBox("Create e&xport file", this);
  chkCreateExportFile->setObjectName("chkCreateExportFile");
  chkEmailBlocked = new QCheckBox("&Block emailing of this report", this);
  chkEmailBlocked->setObjectName("chkEmailBlocked");
  chkClearWorksheets = new QCheckBox("&Clear worksheets before output", this);
  chkClearWorksheets->setObjectName("chkClearWorksheets");
  lblNewerVersion = new QLabel("Report written with newer version of Quorin", this);
  lblNewerVersion->setObjectName("lblNewerVersion");
  lblNewerVersion->setWordWrap(true);
  lblNewerVersion->hide();

  // Has to come before the layout and the tab order, which use the group, the viewer and the
  // button it makes.
  CreateDescriptionGroup();
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->addRow(Buddy("&Author", EditAuthor, this), EditAuthor);
  form->addRow(Buddy("&Last edited", DatePickEditDate, this), DatePickEditDate);
  form->addRow(Buddy("&Version", EditVersion, this), EditVersion);
  form->addRow(Buddy("Run time", edtRunPeriod, this), edtRunPeriod);
  form->addRow(new QLabel("GUID:", this), CaptionGUID);
  auto* flags = new QVBoxLayout;
  flags->addWidget(chkCreateExportFile);
  flags->addWidget(chkEmailBlocked);
  flags->addWidget(chkClearWorksheets);
  flags->addWidget(lblNewerVersion);
  flags->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addLayout(form, 3);
  top->addSpacing(fontMetrics().averageCharWidth() * 4);
  top->addLayout(flags, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(grpDescription, 1);
  // Each call links one pair, so a new control has to be put between two neighbours in this chain
  // to be reached in its visible order.
  setTabOrder(EditAuthor, DatePickEditDate);
  setTabOrder(DatePickEditDate, EditVersion);
  setTabOrder(EditVersion, edtRunPeriod);
  setTabOrder(edtRunPeriod, chkCreateExportFile);
  setTabOrder(chkCreateExportFile, chkEmailBlocked);
  setTabOrder(chkEmailBlocked, chkClearWorksheets);
  setTabOrder(chkClearWorksheets, Viewer);
  setTabOrder(Viewer, btnEditDescription);

  // Runs once all the controls exist, since it connects to them directly.
  ConnectControls();
  // Descriptions come with imported queries: only web pages and mail
  // addresses are handed to the desktop, never a file or a program.
  Viewer->OnLinkClicked = [](const QUrl& url) { OpenExternalLink(url); };
}

void TPropertiesPage::CreateDescriptionGroup() {
  grpDescription = new QGroupBox(" &Description ", this);
  grpDescription->setObjectName("grpDescription");
  Viewer = new THTMLViewer(grpDescription);
  Viewer->setObjectName("Viewer");
  btnEditDescription = new QPushButton("Edit descr&iption", grpDescription);
  btnEditDescription->setObjectName("btnEditDescription");
  auto* edit = new QAction("Edit", this);
  edit->setObjectName("EditDescriptionItem");
  connect(edit, &QAction::triggered, this, [this] { EditDescription(); });
  // One action serves both widgets, so a right click on the group or on the viewer offers the same
  // Edit command.
  for (QWidget* place : {static_cast<QWidget*>(grpDescription), static_cast<QWidget*>(Viewer)}) {
    place->addAction(edit);
    place->setContextMenuPolicy(Qt::ActionsContextMenu);
  }
  auto* descriptionLayout = new QVBoxLayout(grpDescription);
  descriptionLayout->addWidget(Viewer, 1);
  descriptionLayout->addWidget(btnEditDescription, 0, Qt::AlignLeft);
}

// Uses textEdited and clicked, which Qt sends for the user's own actions and not for setText or
// setChecked, so filling the page does not count as an edit.
void TPropertiesPage::ConnectControls() {
  connect(EditAuthor, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (FQuery && !FLoading) FQuery->SetAuthor(StdStr(text));
  });
  connect(EditVersion, &QLineEdit::textEdited, this, [this](const QString& text) { VersionEdited(text); });
  // Leaving the field puts the stored version back, which replaces text that VersionEdited did not
  // accept.
  connect(EditVersion, &QLineEdit::editingFinished, this, [this] { ShowVersion(); });
  // A date being typed is checked when the field is left; one picked or set, at once.
  DatePickEditDate->OnChange = [this] {
    if (!DatePickEditDate->Edit->hasFocus()) DateChanged();
  };
  connect(DatePickEditDate->Edit, &QLineEdit::editingFinished, this, [this] { DateChanged(); });
  // The two plain flags are part of the saved query: changing one is a
  // change to save, as much as any other edit here.
  connect(chkCreateExportFile, &QCheckBox::clicked, this, [this](bool checked) {
    if (!FQuery || FLoading) return;
    // A plain field tells nobody of its change, so Changed has to be called as well.
    FQuery->CreateExportFile = checked;
    FQuery->Changed();
  });
  connect(chkClearWorksheets, &QCheckBox::clicked, this, [this](bool checked) {
    if (!FQuery || FLoading) return;
    FQuery->ClearWorksheets = checked;
    FQuery->Changed();
  });
  connect(chkEmailBlocked, &QCheckBox::clicked, this, [this](bool checked) {
    if (FQuery && !FLoading) FQuery->SetEmailBlocked(checked);
  });
  connect(btnEditDescription, &QPushButton::clicked, this, [this] { EditDescription(); });
}

// Without a query the controls keep what they show. FLoading covers the whole fill, so a date set
// here does not go through the correction in DateChanged.
void TPropertiesPage::LoadProperties() {
  if (!FQuery) return;
  FLoading = true;
  EditAuthor->setText(QStr(FQuery->GetAuthor()));
  DatePickEditDate->SetDate(FQuery->EditDate);
  ShowVersion();
  Viewer->setHtml(QStr(FQuery->GetDescription()));
  CaptionGUID->setText(QStr(FQuery->GUID));
  // NoDate marks a query without a measured run time, which gets words instead of a time of zero.
  edtRunPeriod->setText(FQuery->RunPeriod.Val == NoDate.Val
                            ? QString("Not measured")
                            : QStr(FormatDateTime("hh'hr' mm'min' ss'sec'", FQuery->RunPeriod)));
  chkCreateExportFile->setChecked(FQuery->CreateExportFile);
  chkEmailBlocked->setChecked(FQuery->GetEmailBlocked());
  chkClearWorksheets->setChecked(FQuery->ClearWorksheets);
  // An exception leaves this false, so the notice stays hidden and the load goes on to clear
  // FLoading.
  bool newer = false;
  try {
    newer = FQuery->IsFromNewerVersion();
  } catch (const std::exception&) {
    // No session: nothing to compare with.
  }
  lblNewerVersion->setVisible(newer);
  FLoading = false;
}

void TPropertiesPage::ShowVersion() {
  if (FQuery) EditVersion->setText(QStr(VersionToText(FQuery->Version)));
}

// Runs at every keystroke, so half-typed text is normal and is passed over when it is not numeric.
// With 2.5 stored, a typed value of 2 is not taken, and ShowVersion puts 2.5 back when the field
// is left.
void TPropertiesPage::VersionEdited(const QString& text) {
  if (!FQuery || FLoading) return;
  const std::string typed = StdStr(text.trimmed());
  if (!IsNumeric(typed)) return;
  const double version = TextToVersion(typed);
  // A version only grows.
  if (version >= FQuery->Version) FQuery->SetVersion(version);
}

void TPropertiesPage::DateChanged() {
  if (FLoading) return;
  // The query's edit date is set when it is saved; the field only never shows a future date.
  const bool empty = DatePickEditDate->Text().trimmed().isEmpty();
  // An empty field or a date later than now becomes today. Text that is neither empty nor a date
  // is left as it stands. If SetDate calls OnChange, the second pass finds today's date and
  // changes nothing.
  if (empty || (DatePickEditDate->HasDate() && DatePickEditDate->GetDate() > Now()))
    DatePickEditDate->SetDate(Date());
}

void TPropertiesPage::EditDescription() {
  if (!FQuery) return;
  // The editor works on a copy, so cancelling leaves both the query and the viewer untouched. On
  // acceptance the same text goes to both, which keeps them in step without another
  // LoadProperties.
  std::string text = FQuery->GetDescription();
  if (!ExecuteHTMLEditor(FDesigner.Context(), text, window())) return;
  Viewer->setHtml(QStr(text));
  FQuery->SetDescription(text);
}
