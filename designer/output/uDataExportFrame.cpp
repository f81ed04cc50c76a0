/*
 * Binds a form of combo boxes, a check box and a line edit to one TQueryDatasetExport at a time.
 * LoadOutput copies the output's settings into the controls with FLoading raised; after that each
 * option's signal writes its own setting back into FOutput and calls OnModified, so there is no
 * separate save step. Statements pass through the combo boxes as GUID strings and are looked up
 * again in the query when chosen. Populate hands the export to the shell's job runner and
 * refreshes the preview when the job reports back.
 */
#include "designer/output/uDataExportFrame.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "engine/outputs/uQueryDatasetExport.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"

namespace {

// Text outside the offered items is allowed, since the handlers read the text and not the index.
// NoInsert keeps typed text from joining the list when Enter is pressed.
QComboBox* EditableCombo(QWidget* parent, const char* name, const QStringList& items) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->addItems(items);
  return box;
}

// The query's DataSet statements by caption, each carrying its statement's
// GUID: the statement is looked up in the query when it is chosen.
void FillStatements(QComboBox* box, TVexaQuery* query) {
  // Clearing first means a null query leaves the box empty. Adding the first item to an empty box
  // makes it current, so the caller has to set the index afterwards, as LoadOutput does; otherwise
  // an output with no statement would appear to have the first one.
  box->clear();
  if (!query) return;
  TStatementList& statements = query->GetStatements();
  for (int i = 0; i < statements.GetCount(); ++i) {
    TStatement* statement = statements.GetItem(i);
    if (statement->StatementType == stDataSet)
      box->addItem(QStr(statement->GetCaption()), QStr(statement->GetGUID()));
  }
}

// Gives -1, which shows the box blank, for a null statement and also for one that is not in the
// list.
int IndexOfStatement(const QComboBox* box, const TStatement* statement) {
  return statement ? box->findData(QStr(statement->GetGUID())) : -1;
}

TStatement* ChosenStatement(const QComboBox* box, TVexaQuery* query) {
  if (box->currentIndex() < 0 || !query) return nullptr;
  return query->GetStatements().FindByGUID(StdStr(box->currentData().toString()));
}

} // namespace

// ConnectControls has to follow the two Create methods, because it uses the pointers they set.
// Connecting last also keeps signals fired while the lists are filled from reaching the handlers.
TDataExportFrame::TDataExportFrame(TShellContext context, QWidget* parent)
    : QWidget(parent), FContext(std::move(context)) {
  setObjectName("DataExportFrame1");
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel("<b>Export Dataset</b>", this);
  layout->addWidget(title);
  CreateStatementRow(layout);
  CreateOptionGroups();
  auto* groups = new QHBoxLayout;
  groups->addWidget(gpCSV);
  groups->addWidget(gpSpecial, 1, Qt::AlignTop);
  layout->addLayout(groups);
  layout->addWidget(new QLabel("Previewing first 10 records", this));
  memoPreview = new QPlainTextEdit(this);
  memoPreview->setObjectName("memoPreview");
  memoPreview->setReadOnly(true);
  memoPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
  memoPreview->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(memoPreview, 1);

  ConnectControls();
  connect(BtnPopulate, &QPushButton::clicked, this, [this] { Populate(); });
}

void TDataExportFrame::CreateStatementRow(QVBoxLayout* layout) {
  auto* top = new QFormLayout;
  CBStatement = new QComboBox(this);
  CBStatement->setObjectName("CBStatement");
  BtnPopulate = new QPushButton("Populate", this);
  BtnPopulate->setObjectName("BtnPopulate");
  auto* statementRow = new QHBoxLayout;
  statementRow->addWidget(CBStatement, 1);
  statementRow->addWidget(BtnPopulate);
  auto* statementLabel = new QLabel("Statement to e&xport", this);
  // The row's field is a layout and not a widget, so QFormLayout would not choose a buddy itself;
  // without this the label's shortcut would not reach the combo box.
  statementLabel->setBuddy(CBStatement);
  top->addRow(statementLabel, statementRow);
  cbExportType = new QComboBox(this);
  cbExportType->setObjectName("cbExportType");
  cbExportType->addItems({"CSV", "XML"});
  auto* typeLabel = new QLabel("Export &Type", this);
  typeLabel->setBuddy(cbExportType);
  top->addRow(typeLabel, cbExportType);
  layout->addLayout(top);
}

void TDataExportFrame::CreateOptionGroups() {
  gpCSV = new QGroupBox("CSV Options", this);
  gpCSV->setObjectName("gpCSV");
  auto* csv = new QFormLayout(gpCSV);
  cbDateFormat = EditableCombo(gpCSV, "cbDateFormat", {"yyyyMMdd", "dd/MM/yyyy", "dd-MM-yyyyy"});
  cbDateTimeFormat = EditableCombo(
      gpCSV, "cbDateTimeFormat",
      {"yyyyMMdd hh:mm", "dd/MM/yyyy hh:mm", "dd-MM-yyyyy hh:mm", "yyyyMMdd", "dd/MM/yyyy", "dd-MM-yyyyy"});
  cbNullString = EditableCombo(gpCSV, "cbNullString", {"", "null"});
  cbIntegerFormat = EditableCombo(gpCSV, "cbIntegerFormat", {"#,###,##0"});
  cbFloatFormat =
      EditableCombo(gpCSV, "cbFloatFormat", {"#,###,##0.00", "#,###,##0.0", "#,###,##0", "0.0", "0.00", ""});
  cbQuote = EditableCombo(gpCSV, "cbQuote", {"\"", "'"});
  cbDelimiter = EditableCombo(gpCSV, "cbDelimiter", {",", ";", "TAB", "SPACE"});
  ChkFieldNames = new QCheckBox("Field Names", gpCSV);
  ChkFieldNames->setObjectName("ChkFieldNames");
  csv->addRow("&Date format", cbDateFormat);
  csv->addRow("Date Ti&me format", cbDateTimeFormat);
  csv->addRow("&Null string", cbNullString);
  csv->addRow("&Integer format", cbIntegerFormat);
  csv->addRow("&Float format", cbFloatFormat);
  csv->addRow("Q&uote strings", cbQuote);
  csv->addRow("De&limiter", cbDelimiter);
  csv->addRow(ChkFieldNames);
  gpSpecial = new QGroupBox("Special format", this);
  gpSpecial->setObjectName("gpSpecial");
  auto* special = new QFormLayout(gpSpecial);
  cbPrependStatement = new QComboBox(gpSpecial);
  cbPrependStatement->setObjectName("cbPrependStatement");
  cbPrependStatement->installEventFilter(this);
  edtStringPrepend = new QLineEdit(gpSpecial);
  edtStringPrepend->setObjectName("edtStringPrepend");
  special->addRow("Statement to &prepend", cbPrependStatement);
  special->addRow("String to prepend before each data ro&w", edtStringPrepend);
}

void TDataExportFrame::ConnectControls() {
  auto text = [](QComboBox* box) { return StdStr(box->currentText()); };
  // Connects one editable box to one string setting. The setter is captured by value because the
  // connection outlives this call. currentTextChanged also fires on setCurrentText, so without the
  // FLoading test loading an output would write to it and report it modified.
  auto store = [this](QComboBox* box, std::function<void(TQueryDatasetExport&, const std::string&)> set) {
    connect(box, &QComboBox::currentTextChanged, this, [this, set](const QString& value) {
      if (FLoading || !FOutput) return;
      set(*FOutput, StdStr(value));
      Changed();
    });
  };
  (void)text;
  store(cbDateFormat, [](TQueryDatasetExport& o, const std::string& v) { o.DateFormat = v; });
  store(cbDateTimeFormat, [](TQueryDatasetExport& o, const std::string& v) { o.DateTimeFormat = v; });
  store(cbNullString, [](TQueryDatasetExport& o, const std::string& v) { o.NullString = v; });
  store(cbIntegerFormat, [](TQueryDatasetExport& o, const std::string& v) { o.IntegerFormat = v; });
  store(cbFloatFormat, [](TQueryDatasetExport& o, const std::string& v) { o.FloatFormat = v; });
  store(cbQuote, [](TQueryDatasetExport& o, const std::string& v) { o.Quotes = v; });
  store(cbDelimiter, [](TQueryDatasetExport& o, const std::string& v) { o.SetDelimiterText(v); });
  connect(CBStatement, &QComboBox::currentIndexChanged, this, [this] {
    if (FLoading || !FOutput) return;
    FOutput->Statement = ChosenStatement(CBStatement, FOutput->GetQuery());
    Changed();
  });
  connect(cbPrependStatement, &QComboBox::currentIndexChanged, this, [this] {
    if (FLoading || !FOutput) return;
    FOutput->PrependStatement = ChosenStatement(cbPrependStatement, FOutput->GetQuery());
    Changed();
  });
  connect(cbExportType, &QComboBox::currentTextChanged, this, [this](const QString& value) {
    // Comes before the guard because the visible groups must follow the type even while loading or
    // with no output set.
    ShowGroups();
    if (FLoading || !FOutput) return;
    FOutput->ExportType = TextToExportType(StdStr(value));
    Changed();
  });
  connect(ChkFieldNames, &QCheckBox::toggled, this, [this](bool checked) {
    if (FLoading || !FOutput) return;
    FOutput->FieldNames = checked;
    Changed();
  });
  connect(edtStringPrepend, &QLineEdit::textChanged, this, [this](const QString& value) {
    if (FLoading || !FOutput) return;
    FOutput->StringPrepend = StdStr(value);
    Changed();
  });
}

void TDataExportFrame::Changed() {
  if (OnModified) OnModified();
}

void TDataExportFrame::ShowGroups() {
  const bool csv = cbExportType->currentText() == "CSV";
  gpCSV->setVisible(csv);
  gpSpecial->setVisible(csv);
}

// FLoading is raised first and dropped last: filling the lists and setting the controls can fire
// the handlers, and FOutput already points at the new output. A null output empties both statement
// lists, and later edits are ignored because the handlers test FOutput.
void TDataExportFrame::LoadOutput(TQueryDatasetExport* output) {
  FLoading = true;
  FOutput = output;
  TVexaQuery* query = output ? output->GetQuery() : nullptr;
  FillStatements(CBStatement, query);
  FillStatements(cbPrependStatement, query);
  if (output) {
    CBStatement->setCurrentIndex(IndexOfStatement(CBStatement, output->Statement));
    cbPrependStatement->setCurrentIndex(
        output->PrependStatement ? IndexOfStatement(cbPrependStatement, output->PrependStatement) : -1);
    cbExportType->setCurrentText(QStr(ExportTypeToText(output->ExportType)));
    cbDateFormat->setCurrentText(QStr(output->DateFormat));
    cbDateTimeFormat->setCurrentText(QStr(output->DateTimeFormat));
    cbNullString->setCurrentText(QStr(output->NullString));
    cbIntegerFormat->setCurrentText(QStr(output->IntegerFormat));
    cbFloatFormat->setCurrentText(QStr(output->FloatFormat));
    cbQuote->setCurrentText(QStr(output->Quotes));
    cbDelimiter->setCurrentText(QStr(output->GetDelimiterText()));
    ChkFieldNames->setChecked(output->FieldNames);
    edtStringPrepend->setText(QStr(output->StringPrepend));
    memoPreview->setPlainText(QStr(output->GetPreviewText()));
  }
  // Called directly because selecting the type already shown fires no signal.
  ShowGroups();
  FLoading = false;
}

bool TDataExportFrame::eventFilter(QObject* watched, QEvent* event) {
  // Delete in the prepend box leaves the output without a prepend statement.
  if (watched == cbPrependStatement && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    // Fires currentIndexChanged, whose handler finds no chosen statement, stores null and reports
    // the change. If the index is already -1, nothing fires and the output is not reported
    // modified.
    cbPrependStatement->setCurrentIndex(-1);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Starts the export as a job and finishes in the second callback, so the file is not yet written
// when this returns. Without an output it returns at once and done is not called.
void TDataExportFrame::Populate(std::function<void(bool)> done) {
  if (!FOutput) return;
  memoPreview->clear();
  TQueryDatasetExport* output = FOutput;
  // Shared by both callbacks: the first stores Export's result and the second reads it. It starts
  // false so that a job failing before the assignment counts as not written.
  auto written = std::make_shared<bool>(false);
  // Override cursors stack for the whole application, so this one needs the matching restore in
  // the finishing callback. The button is disabled for the same span, which keeps a second click
  // from starting an overlapping export.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  BtnPopulate->setEnabled(false);
  TShellWindow& shell = TShellWindow::Holding(*this);
  // The output is the query's, which the job holds with the window.
  shell.RunJob(
      "Exporting " + output->GetOutputName(),
      [output, written, keep = shell.SharedWithJobs] {
        *written = output->Export();
        output->BuildPreview();
      },
      [this, output, written, done](const std::string& error) {
        QApplication::restoreOverrideCursor();
        BtnPopulate->setEnabled(true);
        if (!error.empty()) FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // LoadOutput may have switched FOutput while the job ran; the preview of the output now
        // shown must not be replaced by this one's.
        if (output == FOutput) memoPreview->setPlainText(QStr(output->GetPreviewText()));
        // True needs both an empty error and a true result from Export. If Export returns false
        // without an error, done gets false and no message appears.
        if (done) done(error.empty() && *written);
      });
}
