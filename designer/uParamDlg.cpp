/*
 * Edits one query variable or SQL help item: its name, type, comparator and value, with help pick
 * lists, calendar presets and code look-ups to fill them. LoadControls copies the parameter into
 * the controls and WriteParameter copies them back; in between, FCurrentType decides which value
 * panels and comparators TypeChanged offers. Save checks the input first, and an SQL statement is
 * also run as a test job, whose end writes the parameter and closes the dialog. Picks from helps
 * and look-ups may go through the parameter itself, followed by another LoadControls.
 */
#include "designer/uParamDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "designer/uDateEdit.h"
#include "designer/uParamListFrame.h"
#include "designer/uSQLHelpListDlg.h"
#include "engine/uPreprocessor.h"
#include "engine/uQueryParams.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "ui/uQueuedCall.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uUserRights.h"

namespace {

QString ToQ(const std::string& text) {
  return QString::fromStdString(text);
}

std::string FromQ(const QString& text) {
  return text.toStdString();
}

// Every type the engine writes, in its list order.
const std::vector<TParamType>& FullTypeList() {
  // Built on the first call and kept, so callers can hold the reference.
  static const std::vector<TParamType> types = OfferedParamTypes();
  return types;
}

// The types a variable of the type may become when its name is fixed.
std::vector<TParamType> ReducedTypeList(TParamType current) {
  // Groups types whose values are of one sort, so a float range may become a float or an SQL
  // statement but not a text. The integer group has no SQL statement, and a type outside the
  // groups, such as ptSQLStatement itself, gets the full list.
  switch (current) {
  case ptText:
  case ptTextList:
  case ptTextPair:
  case ptTextRange:
    return {ptText, ptTextList, ptTextPair, ptTextRange, ptSQLStatement};
  case ptInteger:
  case ptIntegerRange:
  case ptNumberList:
  case ptIntegerPair:
    return {ptInteger, ptNumberList, ptIntegerPair, ptIntegerRange};
  case ptFloat:
  case ptFloatRange:
    return {ptFloat, ptFloatRange, ptSQLStatement};
  case ptPeriod:
  case ptDate:
  case ptDateList:
  case ptPreset:
    return {ptDate, ptPeriod, ptDateList, ptPreset, ptSQLStatement};
  case ptIntegerPeriod:
  case ptIntegerDate:
  case ptIntegerDateList:
    return {ptIntegerDate, ptIntegerPeriod, ptIntegerDateList, ptSQLStatement};
  case ptStringPeriod:
  case ptStringDate:
  case ptStringDateList:
    return {ptStringDate, ptStringPeriod, ptStringDateList, ptSQLStatement};
  default:
    return FullTypeList();
  }
}

// The presets that stand for one day. They take a scalar comparator such as "=", while the others
// span a period and take BETWEEN.
bool IsSinglePreset(const std::string& name) {
  return name == "Today" || name == "Yesterday" || name == "Tomorrow";
}

bool IsPeriodType(TParamType type) {
  return type == ptPeriod || type == ptIntegerPeriod || type == ptStringPeriod;
}

bool IsSingleDateType(TParamType type) {
  return type == ptDate || type == ptIntegerDate || type == ptStringDate;
}

// The types on which code look-ups work; for another type LookUp first switches to ptTextPair.
bool IsTextKind(TParamType type) {
  return type == ptText || type == ptTextList || type == ptTextPair || type == ptTextRange;
}

// The comparator lists double as the order in the box: FillComparators picks the first entry when
// it has to choose one itself, so "=" stays in front.
const std::vector<const char*> ScalarComparators = {"=", ">", ">=", "<", "<="};
const std::vector<const char*> TextComparators = {"=",  ">",        ">=",   "<",
                                                  "<=", "CONTAINS", "LIKE", "STARTING WITH"};

// An empty memo gives no lines at all, not one empty line. "1\n2\n" splits into "1", "2" and an
// empty piece, which is dropped, so the result has two lines; an empty line in the middle is kept.
std::vector<std::string> MemoLines(const QPlainTextEdit& memo) {
  std::vector<std::string> lines;
  const QString text = memo.toPlainText();
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split('\n'))
    lines.push_back(FromQ(line));
  // A last line break ends the last line; it starts none.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

void SetMemoLines(QPlainTextEdit& memo, const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines)
    list << ToQ(line);
  memo.setPlainText(list.join('\n'));
}

// Takes over the field, which may have been made without a parent, and hands the new label back
// through the reference so that TypeChanged can reword it. The minimum width fits the longest
// label, so the fields of different panels line up.
QWidget* LabelledPanel(QWidget* parent, const char* name, QLabel*& label, QWidget* field) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  label = new QLabel(panel);
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance("Value for Second Field") + 8);
  label->setBuddy(field);
  field->setParent(panel);
  layout->addWidget(label);
  layout->addWidget(field, 1);
  return panel;
}

} // namespace

// The texts are also the stored values: ptPreset variables keep the name itself, and LoadControls
// finds it again by exact text. Changing a spelling here would leave such variables without a
// selected preset.
const std::vector<const char*>& PresetNames() {
  static const std::vector<const char*> names = {"Today",
                                                 "This week",
                                                 "This month",
                                                 "This quarter",
                                                 "This year",
                                                 "Yesterday",
                                                 "Last week",
                                                 "Last month",
                                                 "Last quarter",
                                                 "Last year",
                                                 "Last year (from today)",
                                                 "Tomorrow",
                                                 "Next week",
                                                 "Next month",
                                                 "Next quarter",
                                                 "Next year",
                                                 "Next year (from today)"};
  return names;
}

// --- Shared helpers of the variable and help dialogs

TCodeBrowser& CodeBrowser() {
  // One browser for the whole program, handed out by reference so that it can be set from outside.
  // While it is unset, LookUp tells the user that the browser is not installed.
  static TCodeBrowser browser;
  return browser;
}

// Gives the name used in the "is not installed" message. Several look-ups share one browser, so a
// drug looked up as a Read code is reported as the Read code browser.
std::string CodeLookupName(TCodeLookup lookup) {
  switch (lookup) {
  case TCodeLookup::ReadCode:
  case TCodeLookup::ReadCodeDrug:
    return "Read code browser";
  case TCodeLookup::ICPC:
  case TCodeLookup::ICD10:
    return "ICPC browser";
  case TCodeLookup::Drug:
  case TCodeLookup::GenericDrug:
    return "drug browser";
  case TCodeLookup::Pathology:
    return "pathology browser";
  case TCodeLookup::Immunisation:
    return "immunisation browser";
  }
  return "code browser";
}

const char* const TestingSQLJob = "Testing SQL";

void TestSQLReadOnly(THostDataBase& host, const std::string& sql) {
  // Comes before the choice of path, so the check covers the remote service and the direct
  // connection alike.
  CheckMetadataRight(sql);
  if (host.Interface == dbiRemote) {
    // The data service runs only the queries it is sent: the test reads.
    host.HostTestSQL(sql);
    return;
  }
  TDBConnection& connection = host.GetConnection();
  // Starting a transaction here would interfere with the one in progress, and the rollback at the
  // end would throw away the session's pending work.
  if (connection.InTransaction()) {
    // Work of the session holds the connection's transaction: the text is
    // only prepared (parsed and checked against the database), never run.
    connection.Prepare(sql, false);
    return;
  }
  connection.StartReadOnlyTransaction();
  try {
    // Opening runs the statement, so errors that show up only on execution are found too; no rows
    // are fetched here.
    auto statement = connection.Prepare(sql, false);
    statement->Open();
    statement->Close();
  } catch (...) {
    // A rollback that fails as well is swallowed, so that the bare throw below passes on the
    // statement's own error, which is the one worth reporting.
    try {
      connection.Rollback();
    } catch (...) {
    }
    throw;
  }
  // The test ends in a rollback on success too, so nothing of it stays and the connection is free
  // for the session again.
  connection.Rollback();
}

// --- The dialog

TParamDlg::TParamDlg(const TShellContext& context, TQueryParameter& parameter, TParamOwner owner,
                     bool nameEditable, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FParameter(parameter), FOwner(owner),
      FNameEditable(nameEditable) {
  setObjectName("ParamDlg");
  setWindowTitle("Query Variable");
  FShell.StateSection = "ParamDlg";
  // A help item is a parameter of a derived class, so the dialog tells the two uses apart by the
  // object's actual type. For an item the SQL Help button is off and its menu is never built.
  FHelpItem = dynamic_cast<TSQLHelpItem*>(&parameter) != nullptr;
  if (FHelpItem) setWindowTitle("Edit fixed SQL Help Item");
  if (!nameEditable) {
    // Setting values before a run: an SQL statement (run as a subquery) is
    // written only by users who may design queries.
    try {
      // If the user's rights cannot be read, the user counts as one without the right. This is
      // settled before LoadControls, since FillTypeList and TypeChanged both depend on
      // FSQLAllowed.
      FSQLAllowed = UserRightState(CurrentUser(context.Params), TUserRight::Design) == 1;
    } catch (const std::exception&) {
      FSQLAllowed = false;
    }
  }

  // The order matters: the controls must exist before they are connected, and LoadControls comes
  // last because it fills lists, shows panels and needs the database box that ConnectControls
  // fills.
  auto* layout = new QVBoxLayout(this);
  CreateToolBar(layout);
  CreateForm(layout);
  CreateValuePanels(layout);
  CreateChecksAndButtons(layout);
  ConnectButtons();
  ConnectControls();
  ShowLookUps();
  LoadControls();
  setMinimumWidth(fontMetrics().horizontalAdvance("M") * 42);
}

void TParamDlg::CreateToolBar(QVBoxLayout* layout) {
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  BtnHelp = new QToolButton(ToolBar);
  BtnHelp->setObjectName("BtnHelp");
  BtnHelp->setText("SQL Help");
  BtnHelp->setPopupMode(QToolButton::InstantPopup);
  HelpMenu = new QMenu(BtnHelp);
  HelpMenu->setObjectName("HelpMenu");
  BtnHelp->setMenu(HelpMenu);
  // The helps are read when the menu is first opened, as a job.
  connect(HelpMenu, &QMenu::aboutToShow, this, [this] {
    // FHelpMenuBuilt is set as the job starts, so opening the menu again while the helps are being
    // read starts no second job.
    if (!FHelpMenuBuilt && !FHelpItem) BuildHelpMenu();
  });
  ToolBar->addWidget(BtnHelp);
  BtnRC = AddLookUpButton("BtnRC", "Read code", "Look up Read Code", TCodeLookup::ReadCode);
  BtnCalendar = new QToolButton(ToolBar);
  BtnCalendar->setObjectName("BtnCalendar");
  BtnCalendar->setText("Calendar");
  BtnCalendar->setToolTip("Choose a period");
  BtnCalendar->setPopupMode(QToolButton::InstantPopup);
  CalendarMenu = new QMenu(BtnCalendar);
  BtnCalendar->setMenu(CalendarMenu);
  ToolBar->addWidget(BtnCalendar);
  btnICD10 = AddLookUpButton("btnICD10", "ICD10", "Browse ICD10 code", TCodeLookup::ICD10);
  btnDrug = AddLookUpButton("btnDrug", "Drug", "Lookup drug code", TCodeLookup::Drug);
  btnICPC2 = AddLookUpButton("btnICPC2", "ICPC", "Lookup ICPC code", TCodeLookup::ICPC);
  btnDrugG =
      AddLookUpButton("btnDrugG", "Generic drug", "Browse generic drug code", TCodeLookup::GenericDrug);
  btnPath = AddLookUpButton("btnPath", "Pathology", "Browse pathology code", TCodeLookup::Pathology);
  btnImms = AddLookUpButton("btnImms", "Immunisation", "Browse immunisation code", TCodeLookup::Immunisation);
  layout->addWidget(ToolBar);
}

void TParamDlg::CreateForm(QVBoxLayout* layout) {
  auto* form = new QFormLayout;
  EditName = new TKsRzEdit(this);
  EditName->setObjectName("EditName");
  // The name box is given automatic case handling, unlike the description and value boxes, whose
  // text stays under the user's control.
  EditName->SetAutoCase(eEnabled);
  CBType = new QComboBox(this);
  CBType->setObjectName("CBType");
  EditDescription = new TKsRzEdit(this);
  EditDescription->setObjectName("EditDescription");
  CBComparator = new QComboBox(this);
  CBComparator->setObjectName("CBComparator");
  // The labels of the form and of the value panels share one column.
  auto label = [this](const char* text, QWidget* buddy) {
    auto* result = new QLabel(text, this);
    result->setMinimumWidth(result->fontMetrics().horizontalAdvance("Value for Second Field") + 8);
    result->setBuddy(buddy);
    return result;
  };
  form->addRow(label("&Name", EditName), EditName);
  form->addRow(label("&Type", CBType), CBType);
  form->addRow(label("&Description", EditDescription), EditDescription);
  form->addRow(label("C&omparator", CBComparator), CBComparator);
  layout->addLayout(form);
}

void TParamDlg::CreateValuePanels(QVBoxLayout* layout) {
  // The fields are made without a parent, because LabelledPanel puts them into their panels. Each
  // panel is shown or hidden as a whole, label and field together.
  EditValue1 = new TKsRzEdit;
  EditValue1->setObjectName("EditValue1");
  PanelValue1 = LabelledPanel(this, "PanelValue1", LabelValue1, EditValue1);
  EditValue2 = new TKsRzEdit;
  EditValue2->setObjectName("EditValue2");
  PanelValue2 = LabelledPanel(this, "PanelValue2", LabelValue2, EditValue2);
  DateEditValue1 = new TKsDateEdit;
  DateEditValue1->setObjectName("DateEditValue1");
  PanelDate1 = LabelledPanel(this, "PanelDate1", LabelDate1, DateEditValue1);
  DateEditValue2 = new TKsDateEdit;
  DateEditValue2->setObjectName("DateEditValue2");
  PanelDate2 = LabelledPanel(this, "PanelDate2", LabelDate2, DateEditValue2);
  MemoList = new QPlainTextEdit;
  MemoList->setObjectName("MemoList");
  // Tab leaves the memo instead of entering a tab character, so the keyboard can reach the buttons
  // and list lines stay free of tabs.
  MemoList->setTabChangesFocus(true);
  PanelValueList = LabelledPanel(this, "PanelValueList", LabelList, MemoList);
  CBPresets = new QComboBox;
  CBPresets->setObjectName("CBPresets");
  for (const char* name : PresetNames())
    CBPresets->addItem(name);
  QLabel* presetLabel = nullptr;
  PanelPresets = LabelledPanel(this, "PanelPresets", presetLabel, CBPresets);
  presetLabel->setText("&Preset");
  EditField2 = new TKsRzEdit;
  EditField2->setObjectName("EditField2");
  QLabel* field2Label = nullptr;
  PanelField2 = LabelledPanel(this, "PanelField2", field2Label, EditField2);
  field2Label->setText("&Second Field Name");
  cmbHostDB = new QComboBox;
  cmbHostDB->setObjectName("cmbHostDB");
  QLabel* hostLabel = nullptr;
  pnlDB = LabelledPanel(this, "pnlDB", hostLabel, cmbHostDB);
  hostLabel->setText("Data&base");
  for (QWidget* panel : {PanelValue1, PanelValue2, PanelDate1, PanelDate2, PanelPresets, PanelField2, pnlDB})
    layout->addWidget(panel);
  // The list panel alone stretches, so spare height goes to the memo, where lists and SQL
  // statements are typed.
  layout->addWidget(PanelValueList, 1);
}

void TParamDlg::CreateChecksAndButtons(QVBoxLayout* layout) {
  auto* checks = new QHBoxLayout;
  chkDoNotDelete = new QCheckBox("Do not delete", this);
  chkDoNotDelete->setObjectName("chkDoNotDelete");
  chkPublished = new QCheckBox("Published", this);
  chkPublished->setObjectName("chkPublished");
  checks->addWidget(chkDoNotDelete);
  checks->addWidget(chkPublished);
  checks->addStretch();
  layout->addLayout(checks);

  auto* buttons = new QDialogButtonBox(this);
  BtnSave = buttons->addButton("Save ", QDialogButtonBox::AcceptRole);
  BtnSave->setObjectName("BtnSave");
  BtnSave->setDefault(true);
  BtnCancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  BtnCancel->setObjectName("BtnCancel");
  BtnHelpTopic = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  BtnHelpTopic->setObjectName("BtnHelpTopic");
  layout->addWidget(buttons);
}

void TParamDlg::ConnectButtons() {
  // Save goes through the shell's command, while Cancel is connected directly, since it must still
  // work while the test job is running.
  FShell.AddCommand("ActSave", "Save ", [this] { Save(); });
  FShell.BindButton(BtnSave, "ActSave");
  connect(BtnCancel, &QPushButton::clicked, this, [this] {
    // During the test of the SQL, Cancel stops the test and the dialog stays.
    if (FTestingSQL) {
      // Three marks stop the test: FTestStopped tells the job's end handler, the shared flag keeps
      // a job that has not yet begun from running the SQL, and StopJob reaches one that is under
      // way.
      FTestStopped = true;
      if (FTestStopFlag) FTestStopFlag->store(true);
      FShell.StopJob();
      return;
    }
    // While another job is running, such as the reading of the helps, Cancel does nothing, so the
    // dialog does not close under it.
    if (!FShell.Busy()) reject();
  });
  FShell.BindHelp(BtnHelpTopic, "addaqueryvariable");
}

void TParamDlg::ConnectControls() {
  // The session's host databases, by display name.
  THostDatabaseList& hosts = HostDBList(FShell.Context().Params);
  // The rows follow the order of the session's host list, and ChosenHost uses the row number as an
  // index into that list. Sorting or filtering this box would pick the wrong database.
  for (int i = 0; i < hosts.GetCount(); ++i)
    cmbHostDB->addItem(ParamListImage(5), ToQ(hosts.GetItem(i).DBName));
  if (cmbHostDB->count() > 0) cmbHostDB->setCurrentIndex(0);

  EditName->setReadOnly(!FNameEditable);
  chkDoNotDelete->setEnabled(FNameEditable);
  chkPublished->setEnabled(FNameEditable);
  BtnHelp->setEnabled(!FHelpItem);

  // The activated signal comes from the user's choice alone, so setting the index in LoadControls
  // or ChooseType does not come back here.
  connect(CBType, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(FTypes.size()))
      ChooseType(FTypes[static_cast<std::size_t>(index)]);
  });
  connect(CBPresets, &QComboBox::activated, this, [this] { PresetChanged(); });
  DateEditValue1->OnChange = [this] { DateChanged(1); };
  DateEditValue2->OnChange = [this] { DateChanged(2); };
  // FLastValueEdit remembers which of the two value fields was used last. Help items and code
  // look-ups are chosen in menus and other windows, and TakeHelpItems, LookUp and TakeCodePick
  // need to know which field they should fill.
  connect(EditValue1, &QLineEdit::textEdited, this, [this] { FLastValueEdit = 1; });
  connect(EditValue2, &QLineEdit::textEdited, this, [this] { FLastValueEdit = 2; });
  // Clicking into a field without typing counts as well. The connection is on the application, not
  // on a control of the dialog, so its handle is kept for the destructor to undo.
  FFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now == EditValue1 || now == DateEditValue1->Edit) FLastValueEdit = 1;
    if (now == EditValue2 || now == DateEditValue2->Edit) FLastValueEdit = 2;
  });
}

TParamDlg::~TParamDlg() {
  // The focus moves while the controls are destroyed.
  disconnect(FFocusWatch);
  // The handlers use other controls of the dialog, so they are taken off before the child widgets
  // are destroyed one after another.
  DateEditValue1->OnChange = nullptr;
  DateEditValue2->OnChange = nullptr;
}

QToolButton* TParamDlg::AddLookUpButton(const char* name, const QString& text, const QString& hint,
                                        TCodeLookup lookup) {
  auto* button = new QToolButton(ToolBar);
  button->setObjectName(name);
  button->setText(text);
  button->setToolTip(hint);
  // The look-up kind is bound to the button, and the click goes through the shell's RunCommand
  // like the help menu's entries.
  connect(button, &QToolButton::clicked, this,
          [this, lookup] { FShell.RunCommand([this, lookup] { LookUp(lookup); }); });
  ToolBar->addWidget(button);
  return button;
}

void TParamDlg::ShowLookUps() {
  const TQuorinParams& params = FShell.Context().Params;
  // A tool bar's widgets show and hide through their actions.
  auto show = [this](QToolButton* button, bool visible) {
    for (QAction* action : ToolBar->actions())
      if (ToolBar->widgetForAction(action) == button) action->setVisible(visible);
  };
  // Either Read code setting shows the Read code button, and the System 6000 one shows the drug
  // button too, because LookUp then serves drugs through the Read code browser.
  show(BtnRC, params.BrowserReadCode || params.BrowserS6ReadCode);
  show(btnICPC2, params.BrowserICPC);
  show(btnICD10, params.BrowserICPC);
  show(btnDrug, params.BrowserDrugs || params.BrowserS6ReadCode);
  show(btnDrugG, params.BrowserDrugs);
  show(btnPath, params.BrowserPathology);
  show(btnImms, params.BrowserImmunisations);
}

std::vector<TParamType> TParamDlg::OfferedTypes() const {
  return FTypes;
}

void TParamDlg::FillTypeList() {
  // With a fixed name the list depends on the type the parameter has now, so TakeHelpItems changes
  // the parameter's type before it calls this.
  FTypes = FNameEditable ? FullTypeList() : ReducedTypeList(FParameter.GetParamType());
  // A user without the design right is not offered the SQL type, unless the variable already has
  // it. It then stays in the list so that the box can show it, and TypeChanged makes the memo
  // read-only.
  if (!FSQLAllowed && FParameter.GetParamType() != ptSQLStatement)
    FTypes.erase(std::remove(FTypes.begin(), FTypes.end(), ptSQLStatement), FTypes.end());
  CBType->clear();
  for (TParamType type : FTypes)
    CBType->addItem(ParamListImage(ParamTypeImageIndex(type)), ToQ(ParamTypeToText(type)));
}

THostDataBase* TParamDlg::ChosenHost() const {
  THostDatabaseList& hosts = HostDBList(FShell.Context().Params);
  const int index = cmbHostDB->currentIndex();
  // With no row chosen, the parameter's own database is used, which can be null; Save and
  // WriteParameter both check for that.
  if (index < 0 || index >= hosts.GetCount()) return FParameter.GetHostDataBase();
  return &hosts.GetItem(index);
}

void TParamDlg::LoadControls() {
  // Setting the dates can call DateChanged, which would overwrite the description just loaded; the
  // flag holds it back until the end.
  FLoading = true;
  FillTypeList();
  // A name already in the box is kept, because this also runs after help picks and look-ups, when
  // the user may have typed a name that is not yet in the parameter.
  if (EditName->text().isEmpty()) EditName->setText(ToQ(FParameter.GetParamName()));
  // FIndex is the variable's own place in its list, which Save passes to NameExists. The object
  // itself is searched for first, then its name, which helps when the dialog works on an object
  // that is not in the list. It stays -1 if neither is found.
  FIndex = -1;
  if (FOwner.Query) {
    TQueryParamList& parameters = FOwner.Query->GetParameters();
    for (int i = 0; i < parameters.GetCount() && FIndex < 0; ++i)
      if (parameters.GetItem(i) == &FParameter) FIndex = i;
    if (FIndex < 0) FIndex = parameters.IndexOfName(FParameter.GetParamName());
  } else if (FOwner.Help) {
    TSQLHelpItemList& items = FOwner.Help->GetItems();
    for (int i = 0; i < items.GetCount() && FIndex < 0; ++i)
      if (items.GetItem(i) == &FParameter) FIndex = i;
    if (FIndex < 0) FIndex = items.IndexOfName(FParameter.GetParamName());
  }
  FCurrentType = FParameter.GetParamType();
  const auto at = std::find(FTypes.begin(), FTypes.end(), FCurrentType);
  CBType->setCurrentIndex(at == FTypes.end() ? -1 : static_cast<int>(at - FTypes.begin()));
  EditDescription->setText(ToQ(FParameter.GetDescription()));

  // The pointer to member lets one helper read either date. The stored text is tested first, so
  // the date reader is not called for a value that was never set.
  auto dateOf = [](TDateTime (TQueryParameter::*read)() const, const TQueryParameter& parameter,
                   const std::string& text) {
    // A date variable without a value shows an empty date.
    if (text.empty()) return NoDate;
    return (parameter.*read)();
  };
  const TParamType type = FCurrentType;
  // The value fields are emptied first because the branches below fill only those of the current
  // type; what an earlier type left behind would otherwise reappear when its panel is shown.
  EditValue1->clear();
  EditValue2->clear();
  DateEditValue1->Clear();
  DateEditValue2->Clear();
  if (type == ptText || type == ptInteger || type == ptFloat) {
    EditValue1->setText(ToQ(FParameter.Value1Text()));
  } else if (IsPeriodType(type)) {
    DateEditValue1->SetDate(
        dateOf(&TQueryParameter::Value1AsDateTime, FParameter, FParameter.GetValue1Stored()));
    DateEditValue2->SetDate(
        dateOf(&TQueryParameter::Value2AsDateTime, FParameter, FParameter.GetValue2Stored()));
  } else if (IsSingleDateType(type)) {
    DateEditValue1->SetDate(
        dateOf(&TQueryParameter::Value1AsDateTime, FParameter, FParameter.GetValue1Stored()));
  } else if (IsListParamType(type) || type == ptSQLStatement) {
    // Replacing the text would send the caret to the start, and LookUp reads the line under the
    // caret. The old position is kept but cut to the new length: 12 becomes 8 in a text of 8
    // characters.
    const int caret = MemoList->textCursor().position();
    SetMemoLines(*MemoList, FParameter.GetValues());
    QTextCursor cursor = MemoList->textCursor();
    cursor.setPosition(std::min(caret, static_cast<int>(MemoList->toPlainText().size())));
    MemoList->setTextCursor(cursor);
  } else if (type == ptPreset) {
    CBPresets->setCurrentIndex(CBPresets->findText(ToQ(FParameter.Value1Text())));
  } else {
    EditValue1->setText(ToQ(FParameter.Value1Text()));
    EditValue2->setText(ToQ(FParameter.Value2Text()));
  }
  if (type == ptIntegerPair || type == ptTextPair || type == ptTextRange)
    EditField2->setText(ToQ(FParameter.Field2));
  // Fills the comparator box for the type, so the parameter's own comparator can be selected only
  // after it. If that comparator is not offered for the type, the choice made by FillComparators
  // stands.
  TypeChanged();
  const int comparator = CBComparator->findText(ToQ(UpperCase(FParameter.GetComparator())));
  if (comparator >= 0) CBComparator->setCurrentIndex(comparator);
  if (THostDataBase* host = FParameter.GetHostDataBase()) {
    const int index = HostDBList(FShell.Context().Params).IndexOf(host);
    if (index >= 0) cmbHostDB->setCurrentIndex(index);
  }
  chkPublished->setChecked(FParameter.Published);
  chkDoNotDelete->setChecked(FParameter.DoNotDelete);
  FLoading = false;
}

void TParamDlg::ChooseType(TParamType paramType) {
  // Changes the dialog's type but not the parameter's, which follows in WriteParameter or when a
  // pick is taken. A type outside the offered list leaves the box without a selection, though the
  // panels still change.
  const auto at = std::find(FTypes.begin(), FTypes.end(), paramType);
  CBType->setCurrentIndex(at == FTypes.end() ? -1 : static_cast<int>(at - FTypes.begin()));
  FCurrentType = paramType;
  TypeChanged();
}

void TParamDlg::FillComparators(const std::vector<const char*>& comparators, bool setOnParameter) {
  const QString before = CBComparator->currentText();
  CBComparator->clear();
  for (const char* comparator : comparators)
    CBComparator->addItem(comparator);
  // The comparator shown before wins if the new list has it, then the parameter's own. Going from
  // a text with LIKE to an integer can find neither: the index is then -1, the box is blank, and
  // Save asks for a comparator.
  int index = CBComparator->findText(before);
  if (index < 0) index = CBComparator->findText(ToQ(UpperCase(FParameter.GetComparator())));
  // A forced or single choice takes the first entry, so BETWEEN and IN need no action from the
  // user.
  if (setOnParameter || comparators.size() == 1) index = 0;
  CBComparator->setCurrentIndex(index);
}

void TParamDlg::FillCalendarMenu(const std::vector<const char*>& presets) {
  CalendarMenu->clear();
  for (const char* name : presets) {
    // The name is copied into a string that the menu entry keeps, so the entry does not depend on
    // the list it was made from.
    const std::string preset = name;
    CalendarMenu->addAction(name, this, [this, preset] { ChooseCalendarPeriod(preset); });
  }
  BtnCalendar->setEnabled(!presets.empty());
}

void TParamDlg::TypeChanged() {
  const TParamType type = FCurrentType;
  BtnRC->setEnabled(IsTextKind(type));
  // Everything is hidden first and each case shows what it needs, so a new type cannot inherit
  // panels from the one before.
  for (QWidget* panel :
       {PanelValue1, PanelValue2, PanelDate1, PanelDate2, PanelValueList, PanelPresets, PanelField2, pnlDB})
    panel->hide();
  // An existing statement can be read but not changed by a user without the design right.
  MemoList->setReadOnly(type == ptSQLStatement && !FSQLAllowed);
  static const std::vector<const char*> rangePresets = {"This week",
                                                        "This month",
                                                        "This quarter",
                                                        "This year",
                                                        "Last week",
                                                        "Last month",
                                                        "Last quarter",
                                                        "Last year",
                                                        "Last year (from today)",
                                                        "Next week",
                                                        "Next month",
                                                        "Next quarter",
                                                        "Next year",
                                                        "Next year (from today)"};
  // Empties the menu and turns the calendar off; the period and single date cases fill it again
  // with presets that fit them.
  FillCalendarMenu({});
  switch (type) {
  case ptText:
    LabelValue1->setText("&Value");
    PanelValue1->show();
    FillComparators(TextComparators, false);
    break;
  case ptInteger:
  case ptFloat:
    LabelValue1->setText("&Value");
    PanelValue1->show();
    FillComparators(ScalarComparators, false);
    break;
  case ptPeriod:
  case ptIntegerPeriod:
  case ptStringPeriod:
    LabelDate1->setText("&Between");
    LabelDate2->setText("&and");
    PanelDate1->show();
    PanelDate2->show();
    FillComparators({"BETWEEN"}, true);
    FillCalendarMenu(rangePresets);
    break;
  case ptDate:
  case ptIntegerDate:
  case ptStringDate:
    LabelDate1->setText("&Date");
    PanelDate1->show();
    FillComparators(ScalarComparators, false);
    FillCalendarMenu({"Today", "Yesterday", "Tomorrow"});
    break;
  case ptIntegerRange:
  case ptFloatRange:
  case ptTextRange:
    LabelValue1->setText("&Between");
    LabelValue2->setText("&and");
    PanelValue1->show();
    PanelValue2->show();
    FillComparators({"BETWEEN"}, true);
    break;
  case ptNumberList:
  case ptDateList:
  case ptTextList:
  case ptIntegerDateList:
  case ptStringDateList:
    LabelList->setText("&List");
    PanelValueList->show();
    FillComparators({"IN"}, true);
    break;
  case ptSQLStatement:
    LabelList->setText("&Statement");
    PanelValueList->show();
    // The database choice appears when there is a choice to make. With one database the box stays
    // hidden, but its selected row still counts in ChosenHost.
    if (cmbHostDB->count() > 1) pnlDB->show();
    FillComparators({"IN"}, true);
    break;
  case ptPreset:
    PanelPresets->show();
    // The comparators of a preset depend on the name chosen, not on the type alone, so this case
    // leaves them to PresetChanged.
    PresetChanged();
    break;
  case ptIntegerPair:
  case ptTextPair:
    LabelValue1->setText("&Value");
    LabelValue2->setText("Value for &Second Field");
    PanelValue1->show();
    PanelValue2->show();
    PanelField2->show();
    FillComparators(ScalarComparators, false);
    break;
  default:
    CBComparator->clear();
    break;
  }
  if (IsTextKind(type) || IsDateParamType(type)) {
    // The calendar works on the date types, Read codes on the text types.
    BtnCalendar->setEnabled(IsDateParamType(type) && !CalendarMenu->isEmpty());
  }
}

void TParamDlg::PresetChanged() {
  const std::string preset = FromQ(CBPresets->currentText());
  // Forcing the first entry means that going from "This week" to "Today" changes BETWEEN to "=",
  // and the way back gives BETWEEN again. No preset chosen counts as a single day.
  if (preset.empty() || IsSinglePreset(preset))
    FillComparators(ScalarComparators, true);
  else
    FillComparators({"BETWEEN"}, true);
}

void TParamDlg::ChooseCalendarPeriod(const std::string& presetName) {
  // A throwaway preset parameter works out the dates, so the calendar follows the same rules as a
  // preset variable and the edited parameter is not touched.
  TQueryParameter period;
  period.SetParamType(ptPreset);
  period.SetValue1(Variant(presetName));
  period.ComputePresetPeriod();
  DateEditValue1->SetDate(period.PeriodStart);
  DateEditValue2->SetDate(period.PeriodEnd);
  // The description is written after both dates, because setting them can call DateChanged, which
  // writes it too. A one-day preset is described by its date, a longer one as "Between" its two
  // ends.
  if (IsSinglePreset(presetName))
    EditDescription->setText(ToQ(DateToStr(period.PeriodStart)));
  else
    EditDescription->setText(
        ToQ("Between " + DateToStr(period.PeriodStart) + " and " + DateToStr(period.PeriodEnd)));
}

void TParamDlg::DateChanged(int which) {
  if (FLoading) return;
  const std::string first = FromQ(DateEditValue1->Text().trimmed());
  const std::string second = FromQ(DateEditValue2->Text().trimmed());
  // isVisibleTo asks whether the panel would show within the dialog, so the answer is right even
  // while the dialog itself is not on screen. The description follows the text as typed, complete
  // or not.
  if (which == 2 || PanelDate2->isVisibleTo(this))
    EditDescription->setText(ToQ("Between " + first + " and " + second));
  else
    EditDescription->setText(ToQ(first));
}

// Always returns false, so a check can report, move the focus and leave in one return statement.
bool TParamDlg::Fail(const std::string& message, QWidget* control) {
  FShell.Context().Prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
  if (control) control->setFocus();
  return false;
}

// Stops at the first bad value, with the focus on its control. An SQL statement passes here
// without a verdict: its text goes out through sqlToTest, and Save runs the real test as a job.
bool TParamDlg::CheckValues(std::string& sqlToTest) {
  const TParamType type = FCurrentType;
  // Blank text never passes; the number test is added where the type needs one. The value is
  // trimmed as WriteParameter trims it, so "  5 " is accepted and stored as "5".
  auto valueOk = [](const QString& text, bool numeric) {
    const std::string value = FromQ(text.trimmed());
    return !value.empty() && (!numeric || IsNumeric(value));
  };
  const char* const invalidValue = "You must enter a valid value";
  switch (type) {
  case ptNone:
  case ptSystemItem:
    return Fail("You must select a variable type", CBType);
  case ptText:
  case ptInteger:
  case ptFloat:
    if (!valueOk(EditValue1->text(), type != ptText)) return Fail(invalidValue, EditValue1);
    return true;
  case ptPeriod:
  case ptIntegerPeriod:
  case ptStringPeriod:
    if (!DateEditValue1->HasDate()) return Fail("You must enter a valid date", DateEditValue1);
    if (!DateEditValue2->HasDate()) return Fail("You must enter a valid date", DateEditValue2);
    return true;
  case ptDate:
  case ptIntegerDate:
  case ptStringDate:
    if (!DateEditValue1->HasDate()) return Fail("You must enter a valid date", DateEditValue1);
    return true;
  case ptNumberList: {
    const std::vector<std::string> lines = MemoLines(*MemoList);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!IsNumeric(Trim(lines[i])))
        return Fail("Item " + std::to_string(i) + " is not a valid number", MemoList);
    return true;
  }
  case ptDateList:
  case ptIntegerDateList:
  case ptStringDateList: {
    const std::vector<std::string> lines = MemoLines(*MemoList);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      TDateTime value;
      if (!TryStrToDate(Trim(lines[i]), value))
        return Fail("Item " + std::to_string(i) + " is not a valid date", MemoList);
    }
    return true;
  }
  case ptTextList: {
    const std::vector<std::string> lines = MemoLines(*MemoList);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].empty()) return Fail("Item " + std::to_string(i) + " is empty", MemoList);
    return true;
  }
  case ptSQLStatement:
    sqlToTest = FromQ(MemoList->toPlainText());
    return true;
  case ptPreset:
    if (CBPresets->currentIndex() < 0) return Fail("You must choose a preset type", CBPresets);
    return true;
  case ptIntegerRange:
  case ptFloatRange:
  case ptIntegerPair:
  case ptTextPair:
  case ptTextRange: {
    // The first value must be a number for the numeric ranges and the integer pair, the second for
    // the ranges alone. An integer pair of 5 and "A" therefore passes, since its second field may
    // hold text.
    const bool numeric1 = type == ptIntegerRange || type == ptFloatRange || type == ptIntegerPair;
    const bool numeric2 = type == ptIntegerRange || type == ptFloatRange;
    if (!valueOk(EditValue1->text(), numeric1)) return Fail(invalidValue, EditValue1);
    if (!valueOk(EditValue2->text(), numeric2)) return Fail(invalidValue, EditValue2);
    return true;
  }
  }
  return true;
}

bool TParamDlg::CheckField2() {
  // Pairs compare two fields, so the second field needs a name; the range types use two values on
  // one field and are let through.
  if ((FCurrentType == ptIntegerPair || FCurrentType == ptTextPair) && EditField2->text().trimmed().isEmpty())
    return Fail("You must enter the name of the second field", EditField2);
  return true;
}

void TParamDlg::Save() {
  // Save can also be triggered while a job runs, and a second test must not start beside the
  // first.
  if (FShell.Busy()) return;
  const std::string name = FromQ(EditName->text().trimmed());
  if (name.empty()) {
    Fail("You must specify a name", EditName);
    return;
  }
  if (CBComparator->currentIndex() < 0) {
    Fail("You must specify a comparator", CBComparator);
    return;
  }
  // An empty description takes the name, and the box shows this even when a later check stops the
  // save.
  if (EditDescription->text().trimmed().isEmpty()) EditDescription->setText(ToQ(name));
  if (FOwner.Query && FOwner.Query->GetParameters().NameExists(name, FIndex)) {
    Fail("This name is used by another variable", EditName);
    return;
  }
  if (FOwner.Help && FOwner.Help->GetItems().NameExists(name, FIndex)) {
    Fail("This name is used by another item", EditName);
    return;
  }
  std::string sql;
  if (!CheckValues(sql)) return;
  // The other types are complete once checked, so they are written and the dialog closes at once;
  // what follows is for SQL statements alone.
  if (FCurrentType != ptSQLStatement) {
    if (!CheckField2()) return;
    WriteParameter();
    accept();
    return;
  }
  THostDataBase* host = ChosenHost();
  if (!host) {
    Fail("Invalid SQL", MemoList);
    return;
  }
  // The SQL is tested on its database as a job of the session's work; Cancel
  // stops it.
  FTestingSQL = true;
  FTestStopped = false;
  // The job may run on another thread, so it shares these atomic flags and holds copies of the
  // rest instead of touching the dialog. One carries the stop into the job, the other brings the
  // outcome back.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  FTestStopFlag = stopped;
  FShell.RunJob(
      TestingSQLJob,
      [host, sql, stopped, cancelled] {
        if (*stopped) return;
        try {
          TestSQLReadOnly(*host, sql);
        } catch (const std::exception&) {
          // An error raised because the test was stopped is not the statement's fault, so it is
          // dropped; the line after the handler records the stop.
          if (!CancelRequested()) throw;
        }
        // Stopped however the stop came (Cancel, Escape, the window's close,
        // the Stop of the busy box): no verdict on the SQL.
        *cancelled = CancelRequested();
      },
      [this, cancelled](const std::string& error) {
        FTestingSQL = false;
        FTestStopFlag.reset();
        // Both marks are needed: if Cancel came before the job began, the job returned early
        // without setting its own flag, and other ways of stopping do not set FTestStopped. The
        // dialog stays open and nothing is written.
        if (FTestStopped || *cancelled) {
          FTestStopped = false;
          return;
        }
        if (!error.empty()) {
          Fail("Invalid SQL", MemoList);
          return;
        }
        // The parameter is written only after the test has passed, so a rejected statement does
        // not reach it from here.
        WriteParameter();
        accept();
      });
}

void TParamDlg::WriteParameter() {
  TQueryParameter& p = FParameter;
  // Runs before the new values go in. The type is then set ahead of the values, each branch of
  // which matches one in LoadControls.
  p.ResetSQLValues();
  p.SetParamName(FromQ(EditName->text().trimmed()));
  if (THostDataBase* host = ChosenHost()) p.SetHostDataBase(*host);
  p.Description = FromQ(EditDescription->text());
  p.SetComparator(FromQ(CBComparator->currentText()));
  p.SetParamType(FCurrentType);
  const TParamType type = FCurrentType;
  if (type == ptText || type == ptInteger || type == ptFloat) {
    p.SetValue1(Variant(FromQ(EditValue1->text().trimmed())));
  } else if (IsPeriodType(type)) {
    p.SetValue1(Variant(DateEditValue1->GetDate()));
    p.SetValue2(Variant(DateEditValue2->GetDate()));
  } else if (IsSingleDateType(type)) {
    p.SetValue1(Variant(DateEditValue1->GetDate()));
  } else if (type == ptIntegerRange || type == ptFloatRange || type == ptTextRange) {
    p.SetValue1(Variant(FromQ(EditValue1->text().trimmed())));
    p.SetValue2(Variant(FromQ(EditValue2->text().trimmed())));
  } else if (IsListParamType(type) || type == ptSQLStatement) {
    std::vector<std::string> lines = MemoLines(*MemoList);
    // List entries are trimmed as CheckValues trims numbers and dates, but the lines of a
    // statement keep their indentation.
    if (type != ptSQLStatement)
      for (std::string& line : lines)
        line = Trim(line);
    p.SetValues(lines);
  } else if (type == ptPreset) {
    p.SetValue1(Variant(FromQ(CBPresets->currentText())));
  } else if (type == ptIntegerPair || type == ptTextPair) {
    p.SetValue1(Variant(FromQ(EditValue1->text().trimmed())));
    p.SetValue2(Variant(FromQ(EditValue2->text().trimmed())));
    p.Field2 = FromQ(EditField2->text().trimmed());
  }
  p.Published = chkPublished->isChecked();
  p.DoNotDelete = chkDoNotDelete->isChecked();
}

// --- SQL help pick lists

void TParamDlg::BuildHelpMenu() {
  // Set before the job is started, so that the menu counts as built from here on; the disabled
  // line tells the user what is going on until FillHelpMenu replaces it.
  FHelpMenuBuilt = true;
  HelpMenu->clear();
  HelpMenu->addAction("Reading the SQL helps...")->setEnabled(false);
  // The helps of the variable are found (and the session's list read when it
  // was not) as a job, on a copy of the variable's help identifiers.
  auto helps = std::make_shared<TSQLHelpList>();
  auto variable = std::make_shared<TQueryParameter>();
  // The job gets its own parameter with just the identifiers, so it does not read the variable
  // while the user is editing it.
  variable->GetSQLHelpGUIDs() = FParameter.GetSQLHelpGUIDs();
  FShell.RunJob(
      "Reading the SQL helps",
      [variable, helps] {
        try {
          ResolveParameterHelps(*variable, *helps);
        } catch (const std::exception& e) {
          // A help that cannot be loaded is left out of the menu; a list of
          // helps that cannot be read is told.
          if (std::string(e.what()).rfind(SQLHelpsUnreadText, 0) == 0) throw;
        }
      },
      [this, helps](const std::string& error) {
        // The menu is filled even after an error, with whatever helps were found, so the entry for
        // the help categories stays within reach.
        FillHelpMenu(helps);
        if (error.empty()) return;
        // Shown once the job's end is over.
        QueueCall(this,
                  [this, error] { FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK); });
      });
}

void TParamDlg::FillHelpMenu(const std::shared_ptr<TSQLHelpList>& helps) {
  // Runs when the helps have been read and again after the published helps were edited, so it
  // starts from an empty menu.
  HelpMenu->clear();
  int entries = 0;
  for (TSQLHelp* help : Pointers(*helps)) {
    if (help->GetHelpName().empty()) continue;
    ++entries;
    // The entry uses a bare pointer to a help inside the list; holding the shared list as well
    // keeps that help alive as long as the entry exists.
    HelpMenu->addAction(ToQ(help->GetHelpName()), this, [this, help, helps] {
      FShell.RunCommand([this, help] {
        auto items = ExecuteSelSQLHelpItemDlg(FShell.Context(), *help, IsListParamType(FCurrentType), this);
        if (items) TakeHelpItems(*items);
      });
    });
  }
  // Nameless helps were skipped, so the count of entries actually added decides whether a
  // separator is needed.
  if (entries > 0) HelpMenu->addSeparator();
  HelpMenu->addAction("SQL Help Categories", this, [this] {
    FShell.RunCommand([this] {
      TSQLHelpList* list = SessionSQLHelpList();
      // The session may have no list of helps; the entry then does nothing.
      if (!list) return;
      auto items = ExecuteSQLHelpListDlgSelectItems(FShell.Context(), *list, BaseParamType(FCurrentType),
                                                    IsListParamType(FCurrentType), this);
      if (items) TakeHelpItems(*items);
    });
  });
  if (CBType->isEnabled()) {
    HelpMenu->addSeparator();
    HelpMenu->addAction("Edit published help", this, [this, helps] {
      FShell.RunCommand([this, helps] {
        if (!ExecuteParamHelpListDlg(FShell.Context(), FromQ(EditName->text()), *helps,
                                     BaseParamType(FCurrentType), this))
          return;
        // The variable's identifiers are replaced as a whole by those of the edited list, in its
        // order, so helps removed in that dialog are dropped here too.
        std::vector<std::string>& guids = FParameter.GetSQLHelpGUIDs();
        guids.clear();
        for (TSQLHelp* help : Pointers(*helps))
          guids.push_back(help->GUID);
        // The published helps are the saved list itself: nothing to read
        // again. Filled once this entry's own call has returned.
        QTimer::singleShot(0, this, [this, helps] { FillHelpMenu(helps); });
      });
    });
  }
}

namespace {

// The values of the items for a list: scalar items give their value, list
// and SQL Statement items their lists.
std::vector<std::string> ItemValues(const TSQLHelpItemRefList& items) {
  // The order of the items is kept and duplicates are not removed: a list item with 1 and 2
  // followed by a scalar 2 gives 1, 2, 2.
  std::vector<std::string> values;
  for (TSQLHelpItem* item : Pointers(items)) {
    const TParamType type = item->GetParamType();
    if (IsListParamType(type) || type == ptSQLStatement)
      values.insert(values.end(), item->GetValues().begin(), item->GetValues().end());
    else
      values.push_back(item->Value1Text());
  }
  return values;
}

} // namespace

void TParamDlg::TakeHelpItems(const TSQLHelpItemRefList& items) {
  if (items.GetCount() == 0) return;
  TSQLHelpItem& first = *items.GetItem(0);
  const TParamType combined = items.CombinedParamType();
  // The first item is tested as well as the combined type, because its own type would reach the
  // parameter through Assign or AssignValue below.
  if (!FSQLAllowed && (combined == ptSQLStatement || first.GetParamType() == ptSQLStatement)) {
    Fail("Only a user who may design queries can set an SQL statement", CBType);
    return;
  }
  // Puts the items into the controls of the current type and returns false where that type cannot
  // simply be filled, as with pairs and presets. Single-value types take the first item, lists
  // take the values of them all.
  auto fill = [&]() -> bool {
    const TParamType type = FCurrentType;
    const bool secondValue = FLastValueEdit == 2;
    switch (type) {
    case ptText:
    case ptInteger:
    case ptFloat:
    case ptIntegerRange:
    case ptFloatRange:
      (secondValue && PanelValue2->isVisibleTo(this) ? EditValue2 : EditValue1)
          ->setText(ToQ(first.Value1Text()));
      return true;
    case ptSQLStatement:
      SetMemoLines(*MemoList, first.GetValues());
      return true;
    case ptPreset:
    case ptIntegerPair:
    case ptTextPair:
    case ptTextRange:
      return false;
    default:
      break;
    }
    if (IsListParamType(type)) {
      SetMemoLines(*MemoList, ItemValues(items));
      return true;
    }
    if (IsDateParamType(type)) {
      // The date goes into the second field if that one was used last and is showing, otherwise
      // into the first, so a period can be filled with two picks.
      const TDateTime date = first.Value1AsDateTime();
      (secondValue && PanelDate2->isVisibleTo(this) ? DateEditValue2 : DateEditValue1)->SetDate(date);
      return true;
    }
    return false;
  };
  bool filled = false;
  // There are three ways: items of the current type fill the controls directly, items that form a
  // list of another type switch the variable to that type first, and the rest are taken over by
  // the parameter and loaded back.
  if (combined == FCurrentType) {
    filled = fill();
  } else if (IsListParamType(combined)) {
    // The parameter changes type before FillTypeList, which works from it. An integer variable
    // with a fixed name is offered no text list; once the parameter is a ptTextList, the text
    // types are listed and ChooseType can select it.
    FParameter.SetParamType(combined);
    FParameter.SetComparator("IN");
    if (std::find(FTypes.begin(), FTypes.end(), combined) == FTypes.end()) FillTypeList();
    ChooseType(combined);
    CBComparator->setCurrentIndex(CBComparator->findText("IN"));
    filled = fill();
  }
  EditDescription->setText(ToQ(first.GetDescription()));
  if (!filled) {
    // LoadControls fills the name box only if it is empty, which is the case where the whole item
    // is assigned; with a name already typed, AssignValue is used instead.
    if (EditName->text().isEmpty())
      FParameter.Assign(first);
    else
      FParameter.AssignValue(first);
    LoadControls();
  }
}

// --- Code look-ups

void TParamDlg::LookUp(TCodeLookup lookup) {
  // The look-ups give text codes, so a variable of another type becomes a text pair. Only the Read
  // code button is turned off for such types; the others can still be clicked.
  if (!IsTextKind(FCurrentType)) ChooseType(ptTextPair);
  TCodeBrowser& browser = CodeBrowser();
  const TQuorinParams& params = FShell.Context().Params;
  // Drugs are looked up as Read codes, in the browser's drug mode, where the
  // System 6000 browser serves them.
  const TCodeLookup asked =
      (lookup == TCodeLookup::Drug || lookup == TCodeLookup::GenericDrug) && params.BrowserS6ReadCode
          ? TCodeLookup::ReadCodeDrug
          : lookup;
  const bool readCode = asked == TCodeLookup::ReadCode || asked == TCodeLookup::ReadCodeDrug;
  if (!browser) {
    FShell.Context().Prompter.MessageDlg("The " + CodeLookupName(asked) +
                                             " is not installed on this computer",
                                         TMsgDlgType::mtInformation, mbOK);
    return;
  }
  const TParamType type = FCurrentType;
  std::string code;
  std::string termCode;
  if (type == ptTextList) {
    // For a list, the line under the caret is the starting code. "ABCDE12" gives the code "ABCDE"
    // and the term code "12"; a line shorter than five characters gives no code, and one shorter
    // than seven no term code.
    QTextCursor cursor = MemoList->textCursor();
    const std::string line = FromQ(cursor.block().text());
    if (line.size() > 4) code = line.substr(0, 5);
    if (line.size() > 6) termCode = line.substr(5, 2);
  } else {
    const std::string value =
        FromQ((type == ptTextRange && FLastValueEdit == 2 ? EditValue2 : EditValue1)->text());
    // Unlike in a list, a short value is passed on as it is. The term code comes from the second
    // field of a pair, or from the characters after the fifth in a plain text.
    code = value.substr(0, std::min<std::size_t>(5, value.size()));
    if (type == ptTextPair)
      termCode = FromQ(EditValue2->text());
    else if (type == ptText && value.size() > 5)
      termCode = value.substr(5, 2);
  }
  std::vector<TCodePick> picks;
  // The browser is told whether several codes are welcome, which holds for Read codes going into a
  // text list. Giving up in the browser, or choosing nothing, leaves the variable as it was.
  if (!browser(asked, code, termCode, type == ptTextList && readCode, picks) || picks.empty()) return;
  TakeCodePick(asked, picks);
}

void TParamDlg::TakeCodePick(TCodeLookup lookup, const std::vector<TCodePick>& picks) {
  const TCodePick& pick = picks.front();
  THostDataBase* host = FParameter.GetHostDataBase();
  const bool readCode = lookup == TCodeLookup::ReadCode || lookup == TCodeLookup::ReadCodeDrug;
  // Term codes are added to the code only for Read codes and only if the variable's database asks
  // for them; without a database they are left off.
  const bool termCodes = host && host->IncludeRCTermCode && readCode;
  const TParamType type = FCurrentType;
  std::string code = pick.Code;
  if (termCodes) code += pick.TermCode;
  switch (type) {
  case ptText:
  case ptTextPair: {
    FParameter.SetValue1(Variant(code));
    // Comparators starting with C, L or S, that is CONTAINS, LIKE and STARTING WITH, still make
    // sense with a looked-up code and are kept. The others, such as ">=", fall back to "=".
    const std::string comparator = UpperCase(FromQ(CBComparator->currentText()));
    FParameter.SetComparator(!comparator.empty() &&
                                     (comparator[0] == 'C' || comparator[0] == 'L' || comparator[0] == 'S')
                                 ? comparator
                                 : "=");
    // LoadControls takes the type from the parameter, so the dialog's type is stored first; LookUp
    // may have just switched it to a pair.
    FParameter.SetParamType(type);
    if (type == ptTextPair && readCode) {
      FParameter.SetValue2(Variant(pick.TermCode));
      FParameter.Field2 = GetTermCodeFieldName(FShell.Context().Params);
    }
    FParameter.Description = pick.Description;
    break;
  }
  case ptTextList: {
    // The picks are added to what the memo holds now, including lines not yet saved. Each code is
    // cut to five characters before its term code is added.
    std::vector<std::string> values = MemoLines(*MemoList);
    for (const TCodePick& each : picks) {
      std::string value = each.Code.substr(0, std::min<std::size_t>(5, each.Code.size()));
      if (termCodes) value += each.TermCode;
      values.push_back(value);
    }
    FParameter.SetParamType(ptTextList);
    FParameter.SetValues(values);
    FParameter.SetComparator("IN");
    break;
  }
  case ptTextRange:
    // Just the end of the range used last is replaced, so two look-ups fill both ends.
    if (FLastValueEdit == 2)
      FParameter.SetValue2(Variant(code));
    else
      FParameter.SetValue1(Variant(code));
    FParameter.SetComparator("BETWEEN");
    FParameter.SetParamType(ptTextRange);
    break;
  default:
    return;
  }
  LoadControls();
  // Repeated after the reload, so the box shows the picked code's description whatever the
  // parameter's own description reads as.
  if (type == ptText || type == ptTextPair) EditDescription->setText(ToQ(pick.Description));
}

// True means that Save has written the parameter. On false it can still have changed, because help
// picks and look-ups may write to it while the dialog is open.
bool ExecuteParamDlg(const TShellContext& context, TQueryParameter& parameter, TParamOwner owner,
                     bool nameEditable, QWidget* parent) {
  TParamDlg dialog(context, parameter, owner, nameEditable, parent);
  return dialog.exec() == QDialog::Accepted;
}
