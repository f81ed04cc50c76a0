/*
 * Runs a dialog that edits one SQL help on a private copy. LoadControls puts the copy into the
 * controls and WriteControls puts the controls back into it. Save leads through the checks in
 * CheckAndSave, for a dynamic help also through a trial read of its items, to Register, which
 * writes the copy and only then assigns it to the caller's help. Long steps run as jobs of FShell,
 * each with an end routine that carries on, and FCopyWork keeps the dialog open while a job uses
 * the copy. ReadSQLHelps, which other windows use too, reads unloaded helps through temporary
 * copies.
 */
#include "designer/uSQLHelpDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "designer/uDateEdit.h"
#include "designer/uParamDlg.h"
#include "designer/uParamListFrame.h"
#include "designer/uSQLHelpListDlg.h"
#include "engine/uSQLHelp.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "ui/uRvnClientDM.h"

namespace {

QString ToQ(const std::string& text) {
  return QString::fromStdString(text);
}

std::string FromQ(const QString& text) {
  return text.toStdString();
}

// The order here is only the order shown in the value type list. LoadControls finds the entry by
// its text and WriteControls turns the text back into a type, so no code depends on the position.
const TParamType ValueTypes[] = {ptText, ptInteger, ptFloat, ptDate};

// Ctrl+F completes the format function whose name starts after the nearest
// "(" before the caret.
class TFormatKeys : public QObject {
public:
  // The dialog is the parent of the filter, so it deletes the filter with itself and the reference
  // in FDialog cannot outlive it.
  explicit TFormatKeys(TSQLHelpDlg& dialog) : QObject(&dialog), FDialog(dialog) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt first sends ShortcutOverride for a key that might be a shortcut. Accepting it makes Qt
    // deliver the key to the field as a normal KeyPress, even if a shortcut uses Ctrl+F. Both
    // events are swallowed, but the completion runs on KeyPress alone, so one stroke completes
    // once.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_F && key->modifiers() == Qt::ControlModifier) {
        event->accept();
        if (event->type() == QEvent::KeyPress) FDialog.CompleteFormat();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

private:
  TSQLHelpDlg& FDialog;
};

// Returns the page and hands its layout back through form, so the caller can add rows to it.
QWidget* FormPage(QWidget* parent, QFormLayout*& form) {
  auto* page = new QWidget(parent);
  form = new QFormLayout(page);
  return page;
}

} // namespace

// Builds the controls first, then connects them, then fills them, because ConnectControls needs
// each control to exist. For a new help the copy stays empty and nothing is taken from help. An
// existing help that is loaded is copied at once, and one that is not is left to ReadHelp.
TSQLHelpDlg::TSQLHelpDlg(const TShellContext& context, bool isNew, TSQLHelp& help, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FHelp(help), FCopy(std::make_unique<TSQLHelp>()),
      FIsNew(isNew) {
  setObjectName("SQLHelpDlg");
  setWindowTitle("Define SQL Help");
  FReading = !isNew && !help.Loaded;
  if (!isNew) {
    setWindowTitle(ToQ("Edit : " + help.GetHelpName()));
    if (!FReading) FCopy->Assign(help, false);
  }

  auto* layout = new QVBoxLayout(this);
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName("StatusLabel");
  StatusLabel->hide();
  layout->addWidget(StatusLabel);
  Pages = new QTabWidget(this);
  Pages->setObjectName("Pages");
  layout->addWidget(Pages, 1);

  // Page "Help"
  PageHelp = new QWidget(Pages);
  PageHelp->setObjectName("PageHelp");
  auto* helpLayout = new QVBoxLayout(PageHelp);
  CreateHelpForm(helpLayout);
  CreateFixedPanel(helpLayout);
  CreateDynamicPanel(helpLayout);
  Pages->addTab(PageHelp, "Help");

  CreatePropertiesPage();
  CreateButtons(layout);
  ConnectControls();
  // The row in cmbHostDB is the index in the host list, which HostChosen relies on, so the rows
  // must be neither sorted nor filtered. The picker is shown only when there are at least two
  // hosts to choose from.
  THostDatabaseList& hosts = HostDBList(context.Params);
  for (int i = 0; i < hosts.GetCount(); ++i)
    cmbHostDB->addItem(ParamListImage(5), ToQ(hosts.GetItem(i).DBName));
  pnlDB->setVisible(hosts.GetCount() > 1);
  if (FReading)
    ReadHelp();
  else
    LoadControls();
  setMinimumSize(fontMetrics().horizontalAdvance("M") * 46, fontMetrics().height() * 30);
}

void TSQLHelpDlg::CreateHelpForm(QVBoxLayout* helpLayout) {
  auto* form = new QFormLayout;
  EditName = new TKsRzEdit(PageHelp);
  EditName->setObjectName("EditName");
  EditName->setMaxLength(30);
  CBHelpType = new QComboBox(PageHelp);
  CBHelpType->setObjectName("CBHelpType");
  // The positions matter: ShowPanel, WriteControls and CheckAndSave take index 1 as dynamic and
  // any other index as fixed.
  CBHelpType->addItems({"Fixed", "Dynamic"});
  // The type can be chosen only while the help is new. For an existing one it decides which of the
  // two panels is filled.
  CBHelpType->setEnabled(FIsNew);
  CBParamType = new QComboBox(PageHelp);
  CBParamType->setObjectName("CBParamType");
  for (TParamType type : ValueTypes)
    CBParamType->addItem(ParamListImage(ParamTypeImageIndex(type)), ToQ(ParamTypeToText(type)));
  CBCategory = new QComboBox(PageHelp);
  CBCategory->setObjectName("CBCategory");
  // A category may be typed as well as picked. NoInsert keeps typed text out of the list when
  // Enter is pressed, and the code reads currentText, so a new category needs no entry of its own.
  CBCategory->setEditable(true);
  CBCategory->setInsertPolicy(QComboBox::NoInsert);
  form->addRow("&Name", EditName);
  form->addRow("Help &Type", CBHelpType);
  form->addRow("&Value Type", CBParamType);
  form->addRow("&Category", CBCategory);
  helpLayout->addLayout(form);
}

void TSQLHelpDlg::CreateFixedPanel(QVBoxLayout* helpLayout) {
  PanelFixed = new QWidget(PageHelp);
  PanelFixed->setObjectName("PanelFixed");
  auto* fixedLayout = new QVBoxLayout(PanelFixed);
  fixedLayout->setContentsMargins(0, 0, 0, 0);
  ItemBar = new QToolBar(PanelFixed);
  ItemBar->setObjectName("ItemBar");
  ItemBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  ParamListFrame1 = new TParamListFrame(PanelFixed);
  ParamListFrame1->setObjectName("ParamListFrame1");
  // The frame is given the bare pointer of the copy. FCopy is therefore created once, in the
  // constructor's initializers, and later filled with Assign, not replaced by another object.
  ParamListFrame1->AttachHelp(this, FCopy.get());
  ParamListFrame1->OnAddVariable = [this] { NewItem(); };
  QAction* newItem =
      ItemBar->addAction("New Item", this, [this] { FShell.RunCommand([this] { NewItem(); }); });
  newItem->setObjectName("NewItem");
  newItem->setToolTip("New Item (Ins)");
  QAction* editItem = ItemBar->addAction(
      "Edit item", this, [this] { FShell.RunCommand([this] { ParamListFrame1->EditSelected(); }); });
  editItem->setObjectName("EditItem");
  QAction* deleteItem = ItemBar->addAction(
      "Delete item", this, [this] { FShell.RunCommand([this] { ParamListFrame1->DeleteSelected(); }); });
  deleteItem->setObjectName("DeleteItem");
  fixedLayout->addWidget(ItemBar);
  fixedLayout->addWidget(ParamListFrame1, 1);
  helpLayout->addWidget(PanelFixed, 1);
}

void TSQLHelpDlg::CreateDynamicPanel(QVBoxLayout* helpLayout) {
  PanelDynamic = new QWidget(PageHelp);
  PanelDynamic->setObjectName("PanelDynamic");
  auto* dynamicForm = new QFormLayout(PanelDynamic);
  dynamicForm->setContentsMargins(0, 0, 0, 0);
  MemoSQLSelectString = new QPlainTextEdit(PanelDynamic);
  MemoSQLSelectString->setObjectName("MemoSQLSelectString");
  // Tab moves to the next control here, so it cannot be used to indent the SELECT.
  MemoSQLSelectString->setTabChangesFocus(true);
  EditSQLParam = new QSpinBox(PanelDynamic);
  EditSQLParam->setObjectName("EditSQLParam");
  // LoadControls limits the stored number to this same range before it sets it.
  EditSQLParam->setRange(1, 8);
  EditSQLParam->setValue(1);
  EditFormatStr = new QLineEdit(PanelDynamic);
  EditFormatStr->setObjectName("EditFormatStr");
  EditFormatStr->setToolTip("Ctrl+F completes the function after \"(\"");
  EditFormatStr->installEventFilter(new TFormatKeys(*this));
  MemoSQLSelectAll = new QPlainTextEdit(PanelDynamic);
  MemoSQLSelectAll->setObjectName("MemoSQLSelectAll");
  MemoSQLSelectAll->setTabChangesFocus(true);
  MemoSQLSelectAll->setMaximumHeight(MemoSQLSelectAll->fontMetrics().height() * 4);
  BtnExecute = new QPushButton("Execute", PanelDynamic);
  BtnExecute->setObjectName("BtnExecute");
  pnlDB = new QWidget(PanelDynamic);
  auto* dbLayout = new QHBoxLayout(pnlDB);
  dbLayout->setContentsMargins(0, 0, 0, 0);
  cmbHostDB = new QComboBox(pnlDB);
  cmbHostDB->setObjectName("cmbHostDB");
  dbLayout->addWidget(cmbHostDB, 1);
  dynamicForm->addRow("&Select", MemoSQLSelectString);
  dynamicForm->addRow("SQL &Parameter", EditSQLParam);
  dynamicForm->addRow("&Format description", EditFormatStr);
  dynamicForm->addRow("&All Select", MemoSQLSelectAll);
  auto* executeRow = new QHBoxLayout;
  executeRow->addWidget(pnlDB, 1);
  executeRow->addWidget(BtnExecute);
  dynamicForm->addRow("", executeRow);
  helpLayout->addWidget(PanelDynamic, 1);
}

void TSQLHelpDlg::CreatePropertiesPage() {
  // Page "Properties"
  QFormLayout* properties = nullptr;
  PageProperties = FormPage(Pages, properties);
  PageProperties->setObjectName("PageProperties");
  EditDescription = new TKsRzEdit(PageProperties);
  EditDescription->setObjectName("EditDescription");
  EditDescription->setMaxLength(50);
  CaptionGUID = new QLabel(PageProperties);
  CaptionGUID->setObjectName("CaptionGUID");
  CaptionGUID->setTextInteractionFlags(Qt::TextSelectableByMouse);
  EditAuthor = new TKsRzEdit(PageProperties);
  EditAuthor->setObjectName("EditAuthor");
  DatePickEditDate = new TKsDateEdit(PageProperties);
  DatePickEditDate->setObjectName("DatePickEditDate");
  EditVersion = new QLineEdit(PageProperties);
  EditVersion->setObjectName("EditVersion");
  EditVersion->setMaxLength(30);
  // This text stands only until LoadControls puts the copy's own version text in its place.
  EditVersion->setText("1.0");
  properties->addRow("&Description", EditDescription);
  properties->addRow("GUID", CaptionGUID);
  properties->addRow("&Author", EditAuthor);
  properties->addRow("&Last edited", DatePickEditDate);
  properties->addRow("&Version", EditVersion);
  Pages->addTab(PageProperties, "Properties");
}

// The roles only place the buttons. The accepted and rejected signals of the box are not
// connected, because Save must run its checks and jobs before the dialog may close.
// ConnectControls binds each button instead.
void TSQLHelpDlg::CreateButtons(QVBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(this);
  BtnSave = buttons->addButton("Save ", QDialogButtonBox::AcceptRole);
  BtnSave->setObjectName("BtnSave");
  BtnSave->setDefault(true);
  BtnCancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  BtnCancel->setObjectName("BtnCancel");
  BtnHelp = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  BtnHelp->setObjectName("BtnHelp");
  layout->addWidget(buttons);
}

void TSQLHelpDlg::ConnectControls() {
  FShell.AddCommands({
      {.Name = "ActSave", .Caption = "Save ", .Run = [this] { Save(); }},
      {.Name = "ActExecute", .Caption = "Execute", .Run = [this] { TestRun(); }},
  });
  FShell.BindButton(BtnSave, "ActSave");
  FShell.BindButton(BtnExecute, "ActExecute");
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  FShell.BindHelp(BtnHelp, "editsqlhelp");
  connect(CBHelpType, &QComboBox::currentIndexChanged, this, [this] { ShowPanel(); });
  connect(CBCategory, &QComboBox::currentTextChanged, this, [this] { ShowPanel(); });
  connect(EditFormatStr, &QLineEdit::textChanged, this, [this] { HostChosen(); });
  connect(cmbHostDB, &QComboBox::currentIndexChanged, this, [this] { HostChosen(); });
}

// Defined here because the header only forward declares TSQLHelp, and the unique_ptr needs the
// complete type to delete the copy.
TSQLHelpDlg::~TSQLHelpDlg() = default;

// Shows the dialog with its pages disabled and empty boxes while the help is read, then either
// fills it or reports the failure and closes.
void TSQLHelpDlg::ReadHelp() {
  // Which panel the help needs is known once its file is read.
  Pages->setEnabled(false);
  CBHelpType->setCurrentIndex(-1);
  CBParamType->setCurrentIndex(-1);
  // The panels must be hidden after the index is set to -1: that change calls ShowPanel, which
  // shows the fixed panel for any index but 1.
  PanelFixed->hide();
  PanelDynamic->hide();
  EditName->setText(ToQ(FHelp.GetHelpName()));
  StatusLabel->setText(ToQ("Reading " + FHelp.GetHelpName() + "..."));
  StatusLabel->show();
  ReadSQLHelps(FShell, {&FHelp}, [this](const std::string& error) {
    FReading = false;
    StatusLabel->hide();
    Pages->setEnabled(true);
    // The job's own error comes first. Without one, a help that is still not Loaded gets the
    // message about its file, and an empty message means that the read succeeded.
    const std::string message = !error.empty() ? error : FHelp.Loaded ? "" : UnreadableHelpMessage(FHelp);
    if (!message.empty()) {
      FShell.Context().Prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
      reject();
      return;
    }
    FCopy->Assign(FHelp, false);
    LoadControls();
  });
}

// accept() and reject(), and with them Escape and the window's close box, end in this method, so a
// single test holds the dialog open while a job uses FCopy. The end routines of those jobs must
// clear FCopyWork before they call accept(), or the dialog would refuse to close.
void TSQLHelpDlg::done(int result) {
  if (FCopyWork) {
    FShell.Context().Prompter.MessageDlg(FShell.BusyCloseReason, TMsgDlgType::mtInformation, mbOK);
    return;
  }
  QDialog::done(result);
}

// Fills all controls from FCopy. It runs at the end of the constructor, or from ReadHelp once the
// help has been read, and it also completes a missing author and date in the copy itself.
void TSQLHelpDlg::LoadControls() {
  TSQLHelp& copy = *FCopy;
  const TShellContext& context = FShell.Context();
  // The categories are read again as a job; the list fills when it ends.
  TDataModuleSQL* dataModule = &context.DataModule;
  FShell.RunJob(
      "Reading the SQL help categories", [dataModule] { dataModule->LoadSQLHelpCategories(); },
      [this, dataModule](const std::string&) {
        // The text is saved and put back because clear() empties it and the first added item
        // becomes the current one. This keeps what the user has typed or LoadControls has set
        // while the job ran.
        const QString current = CBCategory->currentText();
        CBCategory->clear();
        for (const std::string& category : dataModule->SQLHelpCategories())
          CBCategory->addItem(ToQ(category));
        CBCategory->setCurrentText(current);
      });
  EditName->setText(ToQ(copy.GetHelpName()));
  CBHelpType->setCurrentIndex(copy.SQLHelpType == shtDynamic ? 1 : 0);
  EditDescription->setText(ToQ(copy.Description));
  ParamListFrame1->Reload(true);
  MemoSQLSelectString->setPlainText(ToQ(copy.SQLSelectString));
  MemoSQLSelectAll->setPlainText(ToQ(copy.SQLSelectAllString));
  // A stored number outside the range is pulled to the nearest end: 0 becomes 1 and 12 becomes 8.
  EditSQLParam->setValue(std::max(1, std::min(8, copy.SQLParameter)));
  EditFormatStr->setText(ToQ(copy.FormatString));
  // A help without an author gets the current user's full name. If that lookup throws, the author
  // stays empty and the dialog opens all the same.
  if (copy.Author.empty()) {
    try {
      copy.Author = CurrentUser(context.Params).GetFullName();
    } catch (const std::exception&) {
    }
  }
  EditAuthor->setText(ToQ(copy.Author));
  if (copy.EditDate.Val == 0 || copy.EditDate.Val == NoDate.Val) copy.EditDate = Now();
  DatePickEditDate->SetDate(copy.EditDate);
  EditVersion->setText(ToQ(copy.GetVersionText()));
  CBParamType->setCurrentIndex(CBParamType->findText(ToQ(ParamTypeToText(copy.ParamType))));
  // A type without a text leaves the list without a choice, and CheckAndSave then asks for one.
  if (ParamTypeToText(copy.ParamType).empty()) CBParamType->setCurrentIndex(-1);
  CBCategory->setCurrentText(ToQ(copy.Category));
  CaptionGUID->setText(ToQ(copy.GetGUIDText()));
  if (THostDataBase* host = copy.GetHostDataBase()) {
    const int index = HostDBList(context.Params).IndexOf(host);
    if (index >= 0) cmbHostDB->setCurrentIndex(index);
  }
  // Called directly because setting the type list to the index it already has sends no signal, as
  // happens with a new fixed help, where the index is 0 from the start.
  ShowPanel();
}

void TSQLHelpDlg::ShowPanel() {
  const bool dynamic = CBHelpType->currentIndex() == 1;
  PanelFixed->setVisible(!dynamic);
  PanelDynamic->setVisible(dynamic);
}

// Puts the chosen host into the copy at once, not in WriteControls. With no row chosen the copy
// keeps the host it has.
void TSQLHelpDlg::HostChosen() {
  THostDatabaseList& hosts = HostDBList(FShell.Context().Params);
  const int index = cmbHostDB->currentIndex();
  if (index >= 0 && index < hosts.GetCount()) FCopy->SetHostDataBase(&hosts.GetItem(index));
}

void TSQLHelpDlg::WriteControls(bool withName) {
  TSQLHelp& copy = *FCopy;
  const std::string name = FromQ(EditName->text().trimmed());
  if (withName) copy.SetHelpName(name);
  copy.SQLHelpType = CBHelpType->currentIndex() == 1 ? shtDynamic : shtFixed;
  copy.Description = FromQ(EditDescription->text().trimmed());
  // This fallback matters for TestRun, which makes no checks. On the way through Save an empty
  // description has been refused before.
  if (copy.Description.empty()) copy.Description = name;
  copy.ParamType = TextToParamType(FromQ(CBParamType->currentText()));
  const std::string version = FromQ(EditVersion->text().trimmed());
  // Text that is not a number leaves the version alone, as a lower number does. With 2.0 in the
  // copy, 1.5 is ignored and 2.1 is taken.
  double value = 0;
  // A version never goes down.
  if (TryStrToFloat(version, value) && CompareHelpVersions(value, copy.Version) >= 0) copy.Version = value;
  if (copy.SQLHelpType == shtDynamic) {
    copy.SQLSelectString = FromQ(MemoSQLSelectString->toPlainText());
    copy.SQLParameter = EditSQLParam->value();
    copy.SQLSelectAllString = FromQ(MemoSQLSelectAll->toPlainText());
    copy.FormatString = FromQ(EditFormatStr->text());
  } else {
    copy.SQLSelectString.clear();
    copy.SQLParameter = 1;
  }
  copy.Author = FromQ(EditAuthor->text());
  // The copy gets the moment of writing, not the date shown in the picker.
  copy.EditDate = Now();
  copy.Category = FromQ(CBCategory->currentText().trimmed());
}

// Brings the page to the front before setting the focus, since the faulty entry may be on the tab
// that is not showing. Either pointer may be null to skip its step.
bool TSQLHelpDlg::Fail(const std::string& message, QWidget* page, QWidget* control) {
  FShell.Context().Prompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
  if (page) Pages->setCurrentWidget(page);
  if (control) control->setFocus();
  return false;
}

// Does nothing while another job runs, such as the reading of the categories that LoadControls
// starts. Without a session list or a connection the checks run straight away.
void TSQLHelpDlg::Save() {
  if (FShell.Busy()) return;
  // The name is checked against the registered helps: when the session has
  // not read them yet, they are read as a job and the checks run at its end.
  TSQLHelpList* list = SessionSQLHelpList();
  if (list && !list->Loaded && FShell.Context().DataModule.Connected()) {
    FShell.RunJob(
        "Reading the SQL helps",
        [list] {
          // Asked again inside the job, because the list may have been loaded between the click
          // and the start of the job.
          if (!list->Loaded) list->LoadFromDB();
        },
        [this](const std::string& error) {
          if (!error.empty()) {
            FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
            return;
          }
          CheckAndSave();
        });
    return;
  }
  CheckAndSave();
}

// Makes the quick checks first and stops at the first that fails, with the focus on the entry
// concerned. The trial read of a dynamic help comes last, because it needs the database and a job.
void TSQLHelpDlg::CheckAndSave() {
  const std::string name = FromQ(EditName->text().trimmed());
  if (name.empty()) {
    Fail("You must specify a name", PageHelp, EditName);
    return;
  }
  if (TSQLHelpList* list = SessionSQLHelpList(); list && list->NameExists(name, FCopy->SQLHelpID)) {
    Fail("This name is already used by an SQL help", PageHelp, EditName);
    return;
  }
  if (EditDescription->text().trimmed().isEmpty()) {
    Fail("You must enter a description", PageProperties, EditDescription);
    return;
  }
  if (CBCategory->currentText().trimmed().isEmpty()) {
    Fail("You must specify a category", PageHelp, CBCategory);
    return;
  }
  if (!DatePickEditDate->HasDate() || DatePickEditDate->GetDate().Val > Now().Val)
    DatePickEditDate->SetDate(Date());
  // The number is parsed here only to refuse bad text. WriteControls parses it again and decides
  // whether it replaces the version.
  double version = 0;
  if (!TryStrToFloat(FromQ(EditVersion->text().trimmed()), version)) {
    Fail("You must enter a valid version number", PageProperties, EditVersion);
    return;
  }
  if (CBParamType->currentIndex() < 0) {
    Fail("You select a value type", PageHelp, CBParamType);
    return;
  }
  if (CBHelpType->currentIndex() == 1) {
    if (MemoSQLSelectString->toPlainText().trimmed().isEmpty()) {
      Fail("You must enter a select string", PageHelp, MemoSQLSelectString);
      return;
    }
    if (EditFormatStr->text().trimmed().isEmpty()) {
      Fail("You must enter a format description string", PageHelp, EditFormatStr);
      return;
    }
    // The trial read must see the entries as they stand, so they go into the copy now. The name is
    // held back until Register, so a failed trial leaves the copy with its old name.
    WriteControls(false);
    TSQLHelp* copy = FCopy.get();
    // The items are built as a test, on the help's database, as a job.
    FCopyWork = true;
    FShell.RunJob(
        "Testing " + name, [copy] { copy->LoadDynamicItems(); },
        [this](const std::string& error) {
          // Cleared before anything else, on both paths: after a failure the user may close the
          // dialog again, and after a success Register sets the flag anew for its own job.
          FCopyWork = false;
          if (!error.empty()) {
            Fail("Error creating sql help list\r\n" + error, PageHelp, EditFormatStr);
            return;
          }
          Register();
        });
    return;
  }
  if (ParamListFrame1->RowCount() == 0 || FCopy->GetItems().GetCount() == 0) {
    Fail("You must define at least one help item", PageHelp, ParamListFrame1->RzListParams);
    return;
  }
  Register();
}

// Last step of a save. It writes the controls, now with the name, makes sure that there is a GUID,
// and stores the copy as a job.
void TSQLHelpDlg::Register() {
  WriteControls(true);
  TSQLHelp& copy = *FCopy;
  // The GUID has to exist before the job writes the help. The copy counts as Loaded because its
  // contents come from the controls and no file remains to be read.
  if (!copy.HasGUID()) {
    copy.NewGUID();
    copy.Loaded = true;
  }
  CaptionGUID->setText(ToQ(copy.GetGUIDText()));
  TSQLHelp* help = &copy;
  FCopyWork = true;
  FShell.RunJob(
      "Saving " + copy.GetHelpName(),
      [help] {
        // If the first call throws, the second is not reached and the end routine gets the error.
        help->SaveToDB();
        help->SaveXML();
      },
      [this](const std::string& error) {
        FCopyWork = false;
        if (!error.empty()) {
          FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
          return;
        }
        // The caller's help changes only here, after both writes have succeeded. On an error it
        // keeps its old contents and the dialog stays open for another try.
        FHelp.Assign(*FCopy, false);
        accept();
      });
}

void TSQLHelpDlg::TestRun() {
  TSQLHelp& copy = *FCopy;
  // Without this the selection dialog would show the items from an earlier run and not execute the
  // SELECT as it is now typed.
  copy.ItemsLoaded = false;
  WriteControls(false);
  ExecuteSelSQLHelpItemDlg(FShell.Context(), copy, false, this);
}

// The item belongs to this method until the user confirms it, so cancelling destroys it and leaves
// the copy unchanged.
void TSQLHelpDlg::NewItem() {
  auto item = std::make_unique<TSQLHelpItem>();
  TParamOwner owner;
  owner.Help = FCopy.get();
  if (!ExecuteParamDlg(FShell.Context(), *item, owner, true, this)) return;
  // Taken before the move, which empties the pointer. The item itself does not move, so the
  // reference stays good for the two calls on the frame.
  TSQLHelpItem& added = *item;
  FCopy->GetItems().Add(std::move(item));
  ParamListFrame1->AddRow(added);
  ParamListFrame1->SelectParameter(&added);
}

// Replaces what stands between the bracket and the caret with a full function call. With "Name(l"
// and the caret at 6, the bracket is at 4 and the typed part is "l", which gives "Name(LeftStr,1)"
// with the caret at 4 + 1 + 10 = 15. Text to the right of the caret is kept.
void TSQLHelpDlg::CompleteFormat() {
  const QString text = EditFormatStr->text();
  const int caret = EditFormatStr->cursorPosition();
  const int bracket = static_cast<int>(text.lastIndexOf('(', caret - 1));
  if (bracket < 0) return;
  const QString typed = text.mid(bracket + 1, caret - bracket - 1);
  if (typed.isEmpty()) return;
  QString completion;
  // Only the first typed letter decides, in either case. With any other letter the field is left
  // as it is.
  switch (typed.at(0).toUpper().unicode()) {
  case 'I':
    completion = "Initials)";
    break;
  case 'L':
    completion = "LeftStr,1)";
    break;
  case 'M':
    completion = "MidStr,1,1)";
    break;
  case 'R':
    completion = "RightStr,1)";
    break;
  default:
    return;
  }
  EditFormatStr->setText(text.left(bracket + 1) + completion + text.mid(caret));
  // Set after the text, because setText moves the caret to the end of the field.
  EditFormatStr->setCursorPosition(bracket + 1 + static_cast<int>(completion.size()));
}

bool ExecuteSQLHelpDlg(const TShellContext& context, bool isNew, TSQLHelp& help, QWidget* parent) {
  TSQLHelpDlg dialog(context, isNew, help, parent);
  return dialog.exec() == QDialog::Accepted;
}

std::string UnreadableHelpMessage(const TSQLHelp& help) {
  return "Unable to read file " + help.GetFilePath();
}

// The helps must stay alive until the job ends, since the end routine writes to them through these
// pointers. A caller must be ready for done to run either before this call returns or later, at
// the end of the job.
void ReadSQLHelps(TShellWindow& shell, const std::vector<TSQLHelp*>& helps,
                  std::function<void(const std::string& error)> done) {
  using TRead = std::pair<TSQLHelp*, std::unique_ptr<TSQLHelp>>;
  // Shared by the job and its end routine, so the copies live until both are finished. The vector
  // itself could not be captured by value in a std::function, as its unique_ptr members cannot be
  // copied.
  auto reads = std::make_shared<std::vector<TRead>>();
  for (TSQLHelp* help : helps) {
    if (help->Loaded) continue;
    auto copy = std::make_unique<TSQLHelp>();
    // Load works on the copy, so the copy first takes over what the help already holds.
    copy->Assign(*help, false);
    reads->emplace_back(help, std::move(copy));
  }
  if (reads->empty()) {
    done(std::string());
    return;
  }
  const std::string name =
      reads->size() == 1 ? "Reading " + reads->front().first->GetHelpName() : "Reading the SQL helps";
  // The job touches only its copies; the helps themselves change on the window's thread.
  shell.RunJob(
      name,
      [reads] {
        // If one Load throws, the helps after it are not read. Those read before it are still
        // taken over by the end routine.
        for (TRead& read : *reads)
          read.second->Load();
      },
      [reads, done](const std::string& error) {
        // The contents are handed over before done runs, so done can test Loaded on the helps
        // themselves.
        for (TRead& read : *reads)
          if (read.second->Loaded) read.first->Assign(*read.second, false);
        done(error);
      });
}
