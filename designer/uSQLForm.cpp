/*
 * Builds the query designer's window and drives one query through opening, locking, editing,
 * running, saving and closing. The window and its background jobs share the query through a
 * shared_ptr: a job's body changes it on the worker, and the job's ending function brings small
 * shared results back to the widgets. Opening, saving and closing go through Work, runs go through
 * StartRun and EndRun, and both hand the job to FShell.RunJob. FOpened, FRunning, Initialised and
 * Closing decide which commands, change marks and page fills are let through, and WorkPending
 * keeps the pages from reading a query that a job is changing. FormShow opens the commands once
 * the query is ready; a window that got that far leaves through FinishClose, which releases the
 * result pages before the job that resets the run.
 */
#include "designer/uSQLForm.h"
#include "designer/output/uOutputPage.h"
#include "designer/uParamListFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include "designer/uEditorOptionsDlg.h"
#include "designer/uFrameStatements.h"
#include "designer/uOutputFileFrame.h"
#include "designer/uParamDlg.h"
#include "designer/uProgressFrame.h"
#include "designer/uPropertiesPage.h"
#include "designer/uQueryPassword.h"
#include "designer/uQuerySaveDlg.h"
#include "designer/uResultGrid.h"
#include "designer/uSQLErrorForm.h"
#include "designer/uSQLHelpListDlg.h"
#include "designer/uSQLStatusForm.h"
#include "designer/uSearchReplace.h"
#include "designer/uStatementsPane.h"
#include "designer/uTemplatesPage.h"
#include "engine/uQueryParams.h"
#include "engine/uSQLHelp.h"
#include "engine/uSQLLock.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksGUID.h"
#include "foundation/ksSafeSave.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "platform/db/ksClientDataSet.h"
#include "ui/PopUpText.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uTabPages.h"
#include "ui/uThemeIcons.h"
#include "ui/uWindowHost.h"

namespace {

// The break goes before each line but the first, so {"a", "b"} gives "a", CR LF, "b" with none at
// the end, and an empty list gives an empty string. As long as no element holds a break itself,
// element n is line n of the joined text, which the line numbers of an error position rely on.
std::string JoinCRLF(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\r\n";
    text += lines[i];
  }
  return text;
}

// The current statement's rows as the grid reads them: the in-memory result
// of a DataSet statement whose result is open; null otherwise.
const TClientDataSet* OpenRows(TStatement* statement) {
  // Each test guards the next one, and the pointer form of dynamic_cast gives null for a dataset
  // of another class, so callers need a single null test. The pointer is borrowed from the
  // statement's query: the grid has to let go of it before a job resets or reruns the statement.
  if (!statement || statement->StatementType != stDataSet || !statement->HasQuery()) return nullptr;
  TKsQuery& query = statement->GetQuery();
  if (!query.GetActive()) return nullptr;
  return dynamic_cast<const TClientDataSet*>(&query.GetDataset());
}

// The window that lists the reports refreshes the report's entry (its lock,
// run state, version, category; a new report is listed).
void ReportChanged(int sqlID) {
  // The hook may be unset, and a query that has not been stored has the number 0 and so no entry
  // to refresh. Callers can therefore pass the number without testing it.
  if (ReportNodeChanged && sqlID > 0) ReportNodeChanged(sqlID);
}

// Only a user who may design stores a report; anyone else is told why not.
bool MayDesign(const TShellContext& context) {
  // Any answer but 1 is a refusal, and it is told here. The save methods that call this only have
  // to pass false to their done function and return.
  if (CurrentUser(context.Params).CanDesign() == 1) return true;
  context.Prompter.MessageDlg("You do not have the right to design reports\r\n"
                              "Please talk to your System Administrator",
                              TMsgDlgType::mtError, mbOK);
  return false;
}

// Commands that stay out of reach while the window has no query yet.
const char* const HelpTopics[] = {"enteringstatements", "designanewquery",       "Reportproperties",
                                  "Reportproperties",   "Designingreportoutput", "Designingreportoutput"};

// The focused control when it is a text that can be changed (a line, an
// editable list box's line, a text box); null otherwise.
QWidget* FocusedEditableText() {
  QWidget* focus = QApplication::focusWidget();
  // An editable combo box holds the focus on behalf of its inner line, so the test moves on to
  // that line. A list-only box gives null, and as qobject_cast of null is null, the tests below
  // fall through to the null result.
  if (auto* combo = qobject_cast<QComboBox*>(focus))
    focus = combo->isEditable() ? combo->lineEdit() : nullptr;
  if (auto* line = qobject_cast<QLineEdit*>(focus)) return line->isReadOnly() ? nullptr : line;
  if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) return text->isReadOnly() ? nullptr : text;
  if (auto* text = qobject_cast<QTextEdit*>(focus)) return text->isReadOnly() ? nullptr : text;
  return nullptr;
}

bool FocusedTextEditable() {
  return FocusedEditableText() != nullptr;
}

void DeleteInFocusedText() {
  QWidget* focus = FocusedEditableText();
  if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    line->del();
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
    // textCursor() returns a copy. deleteChar() removes the selection, or the next character when
    // nothing is selected, and the cursor is handed back so that the widget's caret stands where
    // the deletion left it.
    QTextCursor cursor = text->textCursor();
    cursor.deleteChar();
    text->setTextCursor(cursor);
  } else if (auto* rich = qobject_cast<QTextEdit*>(focus)) {
    QTextCursor cursor = rich->textCursor();
    cursor.deleteChar();
    rich->setTextCursor(cursor);
  }
}

// The publish command says what it will do to the report: "Unpublish" a
// published one, "Publish" any other, with the picture the explorer shows
// for the state it gives. Its menu and toolbar items follow it.
void ShowPublishCommand(const TShellWindow& shell, bool published) {
  // Takes the state the query has now, so the caption names the opposite move. FormShow calls it
  // once the query is read and TogglePublished after the flag has been turned; a caller that
  // passed the wanted state instead would show the wrong caption.
  QAction* command = shell.Action("dxBarBPublish");
  if (!command) return;
  const QString caption = published ? "Unpublish" : "Publish";
  command->setText(caption);
  command->setToolTip(caption);
  command->setStatusTip(caption);
  command->setIcon(
      QApplication::style()->standardIcon(published ? QStyle::SP_FileIcon : QStyle::SP_DialogApplyButton));
}

} // namespace

// The window starts under a key made from a new GUID, because the query has no number yet;
// ListUnderSQLID swaps it for the query's number when there is one. The callbacks given to FShell
// here capture this and look the widgets up when they are called, as no page exists at this point.
TSQLForm::TSQLForm(TShellContext context, QWidget* parent)
    : QMainWindow(parent), FShell(*this, context, TWindowKey::QueryGUID(CreateGUIDString())),
      FQuery(std::make_shared<TVexaQuery>()) {
  setObjectName("SQLForm");
  // An accepted close deletes the window. What may still be running then must not depend on it,
  // which is why jobs capture the shared query rather than the window's own pointer to it.
  setAttribute(Qt::WA_DeleteOnClose);
  // The jobs of the output frames hold the query with the window.
  FShell.SharedWithJobs = FQuery;
  FShell.StateSection = "SQLForm";
  FShell.OnCommandEnabled = [this](const std::string& name) { return CommandEnabled(name); };
  FShell.OnRestoreState = [this](TKsIniFileStore& store, const std::string& section) {
    FrameStatements->SetSplitterPercent(store.ReadInteger(section, "StatementSplitter", 40));
  };
  FShell.OnSaveState = [this](TKsIniFileStore& store, const std::string& section) {
    // The share is stored from a window of normal size only, so closing a maximised window leaves
    // the earlier stored value in place. When nothing is stored yet, the restore above falls back
    // to 40 percent.
    if (!isMaximized()) store.WriteInteger(section, "StatementSplitter", FrameStatements->SplitterPercent());
  };
  resize(900, 640);
  // The order matters: CreateCommands fills the layout list from the statements pane that
  // CreatePages makes, and HookQuery follows both because the query's events write to their
  // widgets.
  CreatePages();
  CreateCommands();
  HookQuery();
  // Ahead of the contract's own filter: a close during this window's run stops the run first.
  installEventFilter(this);
  UpdateCaption();
}

// Works in two halves. First each child that reads the query is cut off from it, because C++
// destroys the members, FQuery among them, before the QWidget base class deletes the child
// widgets. Then the events, whose handlers capture this window, are cleared in a job that holds
// its own shared_ptr, so the query lives at least until that job has run.
TSQLForm::~TSQLForm() {
  // The grids and the variable list read the query: they let go before it goes.
  ResultGrid->Release();
  static_cast<TOutputPage*>(OutputPage)->Release();
  FrameStatements->SetQuery(nullptr);
  StatusForm->SetQuery(nullptr);
  OutputFileFrame1->Query = nullptr;
  PropertiesPage->SetQuery(nullptr);
  TemplatesPage->SetQuery(nullptr);
  // The query may outlive the window in a job that still holds it; it no
  // longer reports here. Its events are let go on the worker, after any job
  // that may be raising one: never while a job reads them.
  FShell.Context().WorkService().SubmitCleanUp("Closing the designer's query", [query = FQuery] {
    query->OnStatementChange = nullptr;
    query->OnDataSetOpen = nullptr;
    query->OnDataSetClose = nullptr;
    query->OnChange = nullptr;
    query->OnCurrentOutputChange = nullptr;
  });
}

// Each page below is filled by its own editor.
QWidget* TSQLForm::CreatePropertiesPage() {
  PropertiesPage = new TPropertiesPage(FShell, PageControl);
  PropertiesPage->setObjectName("pgProperties");
  PropertiesPage->SetQuery(FQuery.get());
  return PropertiesPage;
}

QWidget* TSQLForm::CreateTemplatesPage() {
  TemplatesPage = new TTemplatesPage(FShell, PageControl);
  TemplatesPage->setObjectName("pgTemplates");
  TemplatesPage->SetQuery(FQuery.get());
  TemplatesPage->OnCaptionChanged = [this] { UpdateCaption(); };
  // The statements pane and the variable list show the query as it was at their last Reload, so
  // both are read again after the templates page has applied something.
  TemplatesPage->OnApplied = [this] {
    FrameStatements->Reload();
    StatusForm->ParamList->Reload(true);
  };
  return TemplatesPage;
}

// The member OutputPage is kept as a plain QWidget, and both the destructor and FinishClose
// static_cast it back to TOutputPage to release it. This method must go on returning a
// TOutputPage, or those casts are undefined behaviour.
QWidget* TSQLForm::CreateOutputPage() {
  auto* page = new TOutputPage(FShell, *FQuery, PageControl);
  page->OnModified = [this] { MarkModified(); };
  page->OnGoToStatement = [this](int index) {
    PageControl->setCurrentIndex(pgEdit);
    FrameStatements->SetCurrentStatement(index);
  };
  page->OnExported = [this] { ShowPage(pgOutputFiles, !FQuery->GetOutputFileList().empty()); };
  return page;
}

QWidget* TSQLForm::CreateOutputFilesPage() {
  auto* page = new QWidget(PageControl);
  page->setObjectName("pgOutputFiles");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  OutputFileFrame1 = new TOutputFileFrame(FShell.Context(), page);
  OutputFileFrame1->setObjectName("OutputFileFrame1");
  OutputFileFrame1->Query = FQuery.get();
  layout->addWidget(OutputFileFrame1);
  return page;
}

// The tabs are addressed by index throughout (pgEdit, pgDataSet and so on), and HelpTopics lists
// its six topics in the same order. A tab added or moved here needs the page constants and the
// topics changed with it. Dataset, Output and Output Files start hidden until there is something
// to show in them.
void TSQLForm::CreatePages() {
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl1");
  PageControl->setDocumentMode(true);
  FrameStatements = new TStatementsPane(FShell, PageControl);
  FrameStatements->SetQuery(FQuery.get());
  FrameStatements->OnCurrentStatementChanged = [this] { StatementChanged(); };
  FrameStatements->OnModified = [this] { MarkModified(); };
  PageControl->addTab(FrameStatements, "Edit");
  ResultGrid = new TResultGrid(PageControl);
  PageControl->addTab(ResultGrid, "Dataset");
  PageControl->addTab(CreatePropertiesPage(), "Properties");
  PageControl->addTab(CreateTemplatesPage(), "Templates");
  OutputPage = CreateOutputPage();
  PageControl->addTab(OutputPage, "Output");
  PageControl->addTab(CreateOutputFilesPage(), "Output Files");
  PageControl->widget(pgEdit)->setObjectName("pgEdit");
  PageControl->widget(pgDataSet)->setObjectName("pgDataSet");
  ShowPage(pgDataSet, false);
  ShowPage(pgOutput, false);
  ShowPage(pgOutputFiles, false);
  // Connected after the tabs are added and hidden, since both can change the current index.
  // PageChanged would otherwise run on a half-built window that has no commands or status pane
  // yet.
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) { PageChanged(index); });
  setCentralWidget(PageControl);

  StatusForm = new TSQLStatusForm(this);
  StatusForm->SetQuery(FQuery.get());
  StatusForm->ParamList->OnChange = [this] { MarkModified(); };
  StatusForm->ParamList->OnAddVariable = [this] { FShell.RunCommand([this] { NewVariable(); }); };
  connect(&FrameStatements->Frame(), &TFrameStatements::EditParameter, this,
          [this](TQueryParameter* parameter) {
            FShell.RunCommand([this, parameter] { EditParameter(parameter); });
          });
  connect(&FrameStatements->Frame(), &TFrameStatements::OptionsRequested, this, [this] {
    // The action is looked up when the signal arrives, not when it is connected, because
    // CreateCommands adds it after this method has returned.
    if (QAction* options = FShell.Action("ActionEditOptions")) options->trigger();
  });
  StatusForm->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::RightDockWidgetArea);
  addDockWidget(Qt::BottomDockWidgetArea, StatusForm);
  StatusForm->hide();
  ErrorForm = new TSQLErrorForm(this);
  ErrorForm->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::RightDockWidgetArea);
  addDockWidget(Qt::BottomDockWidgetArea, ErrorForm);
  ErrorForm->hide();
  resizeDocks({StatusForm, ErrorForm}, {fontMetrics().height() * 14, fontMetrics().height() * 14},
              Qt::Vertical);

  StateLabel = new QLabel(this);
  StateLabel->setObjectName("StateLabel");
  statusBar()->addWidget(StateLabel, 1);
}

// Registers the commands first, then builds the menus and toolbars, which refer to them by name.
// An item is named after its command, mostly with "Item" behind it in a menu and "bar" in front in
// a toolbar: ActionRunSQL has ActionRunSQLItem and barActionRunSQL. SetTempTableState finds those
// three by name and CommandEnabled tests names too, so a renamed command has to be changed there
// as well.
void TSQLForm::CreateCommands() {
  QStyle* style = QApplication::style();
  using TRow = TShellWindow::TCommandRow;
  auto editPage = [this] { return PageControl->currentIndex() == pgEdit; };
  auto statementCount = [this] { return FQuery->GetStatements().GetCount(); };
  // Used in two opposite ways: Run SQL is closed while the current statement's temporary table
  // exists, and Drop Temporary Table is open only then. It is worked out at each check, so it
  // follows the current statement.
  auto tempTable = [this] {
    TStatement* statement = FQuery->GetCurrentStatement();
    return statement && statement->TempTableCreated();
  };
  // Edit commands act on the focused control, which answers their keys.
  auto edit = [](const char* name, const char* caption, QKeySequence::StandardKey key, const char* slot) {
    // The slot is called by name on whatever control has the focus; a control without a slot of
    // that name is left as it is, since invokeMethod then merely fails. The name is captured as a
    // bare pointer, so it must be a string literal or something else that lives as long as the
    // command.
    return TRow{
        .Name = name, .Caption = caption, .Keys = {key}, .Reach = TShellWindow::krControl, .Run = [slot] {
          if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
        }};
  };
  FShell.AddCommands({
      {.Name = "ActionSave",
       .Caption = "Save Query",
       .Keys = {QKeySequence::Save},
       .Icon = style->standardIcon(QStyle::SP_DialogSaveButton),
       .Run = [this] { ActionSaveExecute(); }},
      {.Name = "ActionSaveAs",
       .Caption = "Save Query As...",
       .Keys = {TShellWindow::StandardKey(QKeySequence::SaveAs,
                                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S))},
       .Run = [this] { ActionSaveAsExecute(); }},
      {.Name = "ActionSaveSQLScript",
       .Caption = "Save as SQL Script",
       .Run = [this] { ActionSaveSQLScriptExecute(); }},
      {.Name = "ActionSetPassword", .Caption = "Set password", .Run = [this] { ActionSetPasswordExecute(); }},
      {.Name = "ActionEmail", .Caption = "e-mail", .Run = [this] { ActionEmailExecute(); }},
      {.Name = "dxBarBPublish", .Caption = "Publish", .Run = [this] { TogglePublished(); }},
      {.Name = "ActionClose", .Caption = "&Close", .Keys = {QKeySequence::Close}, .Run = [this] { close(); }},

      {.Name = "ActionNewStatement",
       .Caption = "Add Statement",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_Insert)},
       .Run =
           [this] {
             FrameStatements->InsertStatement();
             FrameStatements->Editor()->setFocus();
           },
       .Enabled = [editPage](std::string&) { return editPage(); }},
      {.Name = "ActionDelStatement",
       .Caption = "Delete Statement",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_Delete)},
       .Run =
           [this] {
             ShowPage(pgOutput, false);
             if (FShell.Context().Prompter.MessageDlg("Delete selected statements ?",
                                                      TMsgDlgType::mtConfirmation,
                                                      mbYes | mbNo | mbDefaultNo) == mrYes)
               FrameStatements->DeleteSelectedStatements();
           },
       .Enabled = [editPage, statementCount](std::string&) { return editPage() && statementCount() >= 2; }},
      {.Name = "ActionMoveStatementLeft",
       .Caption = "Statement Up",
       .Run = [this] { FrameStatements->MoveUp(); },
       .Enabled = [this, editPage](std::string&) { return editPage() && FrameStatements->CanMoveUp(); }},
      {.Name = "ActionMoveStatementRight",
       .Caption = "Statement Down",
       .Run = [this] { FrameStatements->MoveDown(); },
       .Enabled = [this, editPage](std::string&) { return editPage() && FrameStatements->CanMoveDown(); }},
      {.Name = "ActionNextStatement",
       .Caption = "Next Statement",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_N)},
       .Run = [this] { FrameStatements->SetCurrentStatement(FrameStatements->CurrentStatementIndex() + 1); },
       .Enabled =
           [this, editPage, statementCount](std::string&) {
             // The index counts from 0: with three statements the command is open at 0 and 1 and
             // closed at 2. Previous Statement mirrors this by needing an index above 0.
             return editPage() && FQuery->CurrentStatementIndex < statementCount() - 1;
           }},
      {.Name = "ActionPreviousStatement",
       .Caption = "Previous Statement",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_P)},
       .Run = [this] { FrameStatements->SetCurrentStatement(FrameStatements->CurrentStatementIndex() - 1); },
       .Enabled = [this, editPage](std::string&) { return editPage() && FQuery->CurrentStatementIndex > 0; }},

      {.Name = "ActionBeautify",
       .Caption = "Beautify",
       .Keys = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},
       .Run = [this] { FrameStatements->Beautify(); },
       .Enabled = [this, editPage](std::string&) { return editPage() && StatementEditable(); }},
      {.Name = "ActionEditOptions",
       .Caption = "Editor Options",
       .Run = [this] { ExecuteEditorOptionsDlg(FShell.Context(), this); }},
      {.Name = "ActWhatsThis",
       .Caption = "Whats this",
       .Keys = {QKeySequence::WhatsThis},
       .Run =
           [this] {
             if (FShell.Context().ClientDM) FShell.Context().ClientDM->EnterWhatsThisMode();
           }},
      {.Name = "dxBarBNewVariable",
       .Caption = "New Variable",
       .Keys = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
       .Run = [this] { NewVariable(); }},
      {.Name = "ActionSQLHelp",
       .Caption = "Select value help",
       .Keys = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)},
       .Run = [this] { SelectValueHelp(); },
       .Enabled = [this, editPage](std::string&) { return editPage() && StatementEditable(); }},
      {.Name = "btnSaveLayout", .Caption = "Save layout...", .Run = [this] { ActionSaveLayoutExecute(); }},

      {.Name = "ActionRunSQL",
       .Caption = "Run SQL",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_Return)},
       .Icon = ThemeIcon(QStyle::SP_MediaPlay),
       .Run = [this] { RunStatement(); },
       .Enabled = [this, tempTable](std::string&) { return FQuery->GetCurrentStatement() && !tempTable(); }},
      {.Name = "ActionPrepareSQL", .Caption = "Prepare SQL", .Run = [this] { PrepareStatement(); }},
      {.Name = "ActionRunToCursor",
       .Caption = "Run To Current Statement",
       .Keys = {QKeySequence(Qt::Key_F9)},
       .Run = [this] { RunToCursor(); }},
      {.Name = "ActionRunfromHere", .Caption = "Run from here", .Run = [this] { RunQuery(false); }},
      {.Name = "ActionRunAll",
       .Caption = "Run Entire Query",
       .Keys = {QKeySequence(Qt::Key_F5)},
       .Icon = ThemeIcon(QStyle::SP_MediaSeekForward),
       .Run = [this] { RunQuery(true); }},
      {.Name = "ActionReset", .Caption = "Reset Query", .Run = [this] { ResetQuery(); }},
      {.Name = "ActionDropTempTable",
       .Caption = "Drop Temporary Table",
       .Run = [this] { DropTempTable(); },
       .Enabled = [tempTable](std::string&) { return tempTable(); }},
      {.Name = "ActionQueryKill",
       .Caption = "Close result dataset",
       .Run = [this] { CloseResult(); },
       .Enabled =
           [this](std::string&) {
             // The order of the two tests matters: OpenRows reads the query, which must not happen
             // while a job may be changing it.
             return !WorkPending() && OpenRows(FQuery->GetCurrentStatement()) != nullptr;
           }},
      {.Name = "ActionOpenQueryResult",
       .Caption = "Open result",
       .Run =
           [this] {
             const QString path = QFileDialog::getOpenFileName(this, "Open remote dataset", QString(),
                                                               QStr(ResultFileFilter()));
             if (!path.isEmpty()) OpenQueryResult(StdStr(path));
           }},
      {.Name = "dxBarBStatusWindow",
       .Caption = "Show status window",
       .Run =
           [this] {
             if (StatusForm->isVisible()) {
               StatusForm->hide();
             } else {
               // Prepare is told whether the primary host is a Firebird one before the pane is
               // shown, as it also is at the other places in this window that show the pane.
               StatusForm->Prepare(PrimaryHostIsFirebird());
               StatusForm->show();
             }
           }},
      {.Name = "dxBarBHelp",
       .Caption = "Help",
       .Keys = {QKeySequence::HelpContents},
       .Run =
           [this] {
             // The index picks the topic of the page in front, so page 4 (Output) gives
             // "Designingreportoutput". QTabWidget answers -1 when it has no current page; that,
             // or a page past the table, falls back to entry 1.
             const int page = PageControl->currentIndex();
             if (FShell.Context().ClientDM)
               FShell.Context().ClientDM->ShowHelpTopic(HelpTopics[page >= 0 && page < 6 ? page : 1]);
           }},

      edit("EditUndo1", "&Undo", QKeySequence::Undo, "undo"),
      edit("EditCut1", "Cu&t", QKeySequence::Cut, "cut"),
      edit("EditCopy1", "&Copy", QKeySequence::Copy, "copy"),
      edit("EditPaste1", "&Paste", QKeySequence::Paste, "paste"),
      edit("EditSelectAll1", "Select &All", QKeySequence::SelectAll, "selectAll"),
      // Delete: the selection, else the character after the cursor, of the
      // text control that has the focus. Enabled only there, so that Delete
      // stays the key of the lists that use it (the templates) and reaches no
      // grid.
      {.Name = "EditDelete1",
       .Caption = "&Delete",
       .Keys = {QKeySequence::Delete},
       .Reach = TShellWindow::krFocus,
       .Run = [] { DeleteInFocusedText(); },
       .Enabled =
           [](std::string& reason) {
             if (FocusedTextEditable()) return true;
             reason = "Delete works on the text where the cursor is";
             return false;
           }},
  });

  // Stop is the one command of a running window: outside the contract, which
  // disables every command while the session is busy.
  ActionStop = new QAction(style->standardIcon(QStyle::SP_BrowserStop), "Stop", this);
  ActionStop->setObjectName("ActionStop");
  ActionStop->setShortcut(QKeySequence::Cancel);
  // Open only between StartRun, which enables it, and EndRun, which disables it again. Stop()
  // tests FRunning besides, as the status pane's progress display can call it too.
  ActionStop->setEnabled(false);
  addAction(ActionStop);
  connect(ActionStop, &QAction::triggered, this, [this] { Stop(); });

  // Menu items show their command's key; the command, which the window holds, answers it.
  auto item = [this](QWidget* place, const std::string& itemName, const char* commandName) {
    FShell.AddItem(place, itemName, commandName);
  };
  auto menu = [this](const char* caption) { return menuBar()->addMenu(caption); };
  QMenu* query = menu("&Query");
  for (const char* name : {"ActionSave", "ActionSaveAs", "ActionSaveSQLScript", "ActionSetPassword",
                           "ActionEmail", "dxBarBPublish"})
    item(query, std::string(name) + "Item", name);
  query->addSeparator();
  item(query, "ActionCloseItem", "ActionClose");
  QMenu* editMenu = menu("&Edit");
  for (const char* name :
       {"EditUndo1", "EditCut1", "EditCopy1", "EditPaste1", "EditDelete1", "EditSelectAll1"})
    editMenu->addAction(FShell.Action(name));
  QMenu* statement = menu("&Statement");
  for (const char* name : {"ActionNewStatement", "ActionDelStatement", "ActionMoveStatementLeft",
                           "ActionMoveStatementRight", "ActionNextStatement", "ActionPreviousStatement"})
    item(statement, std::string(name) + "Item", name);
  statement->addSeparator();
  for (const char* name : {"ActionBeautify", "ActionSQLHelp", "dxBarBNewVariable"})
    item(statement, std::string(name) + "Item", name);
  statement->addSeparator();
  // The stored layouts of the statement grid, listed as the menu opens.
  QMenu* layouts = statement->addMenu("&Layout");
  layouts->setObjectName("LayoutMenu");
  // The combo box made further down is read when the menu opens, so it need not exist yet at this
  // point. A menu choice only sets the combo's text; the combo's own change signal then loads the
  // layout, so choosing the layout already shown does nothing.
  connect(layouts, &QMenu::aboutToShow, this, [this, layouts] {
    layouts->clear();
    for (int i = 0; i < LayoutCombo->count(); ++i) {
      const QString name = LayoutCombo->itemText(i);
      QAction* choice = layouts->addAction(name, this, [this, name] { LayoutCombo->setCurrentText(name); });
      choice->setCheckable(true);
      choice->setChecked(name == LayoutCombo->currentText());
      choice->setEnabled(LayoutCombo->isEnabled());
    }
  });
  item(statement, "btnSaveLayoutItem", "btnSaveLayout");
  statement->addSeparator();
  item(statement, "ActionEditOptionsItem", "ActionEditOptions");
  QMenu* run = menu("&Run");
  for (const char* name : {"ActionRunSQL", "ActionPrepareSQL", "ActionRunToCursor", "ActionRunfromHere",
                           "ActionRunAll", "ActionReset", "ActionDropTempTable", "ActionQueryKill",
                           "ActionOpenQueryResult", "dxBarBStatusWindow"})
    item(run, std::string(name) + "Item", name);
  run->addSeparator();
  run->addAction(ActionStop);
  QMenu* help = menu("&Help");
  item(help, "dxBarBHelpItem", "dxBarBHelp");
  item(help, "ActWhatsThisItem", "ActWhatsThis");

  QToolBar* bar = addToolBar("Query");
  bar->setObjectName("dxBarManager1Bar1");
  for (const char* name : {"ActionSave", "ActionNewStatement", "ActionDelStatement"})
    item(bar, std::string("bar") + name, name);
  item(bar, "barPublish", "dxBarBPublish");
  bar->addSeparator();
  for (const char* name : {"ActionRunSQL", "ActionRunToCursor", "ActionRunAll"})
    item(bar, std::string("bar") + name, name);
  bar->addAction(ActionStop);
  bar->addSeparator();
  item(bar, "barStatusWindow", "dxBarBStatusWindow");
  QueryWizards = InstallQueryWizards(*this, editMenu, bar);

  // On a row of its own, so that the layout choice is never folded away.
  addToolBarBreak(Qt::TopToolBarArea);
  QToolBar* statements = addToolBar("Statements");
  statements->setObjectName("StatementsBar");
  for (const char* name : {"ActionBeautify", "ActionSQLHelp", "dxBarBNewVariable"})
    item(statements, std::string("bar") + name, name);
  statements->addSeparator();
  auto* layoutLabel = new QLabel("Layout ", statements);
  statements->addWidget(layoutLabel);
  LayoutCombo = new QComboBox(statements);
  LayoutCombo->setObjectName("dxcmbLayout");
  LayoutCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  LayoutCombo->setMinimumContentsLength(12);
  LayoutCombo->setToolTip("Layout of the statement grid");
  layoutLabel->setBuddy(LayoutCombo);
  statements->addWidget(LayoutCombo);
  // FillLayouts clears and refills the list, and each change of the current text raises this
  // signal. The guard keeps that from loading layouts, and the test for an empty name covers a
  // list without a current entry.
  connect(LayoutCombo, &QComboBox::currentTextChanged, this, [this](const QString& name) {
    if (!FLayoutGuard && !name.isEmpty()) LoadLayout(StdStr(name));
  });
  item(statements, "barSaveLayout", "btnSaveLayout");
  // Choosing a layout is a command on the statement grid: open when the
  // layout command is (closed during a run, as every command is).
  QAction* saveLayout = FShell.Action("btnSaveLayout");
  // enabledChanged fires on a change only, so the state at this moment has to be copied by hand
  // before the signal is connected.
  LayoutCombo->setEnabled(saveLayout->isEnabled());
  connect(saveLayout, &QAction::enabledChanged, LayoutCombo, &QWidget::setEnabled);
  FillLayouts();

  // Ctrl+Tab goes to the next designer window, before any control sees it.
  auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
  next->setContext(Qt::WindowShortcut);
  connect(next, &QShortcut::activated, this, [this] {
    if (IWindowHost* host = FShell.Context().Host) host->ActivateNextWindow(FShell.Key());
  });
}

// The tests run from the strongest to the weakest. Until FormShow has run, Close alone is open,
// and during a run nothing is, not even Close; the window's own close button is then answered by
// eventFilter. The search commands follow the page in front, the templates page may decide on a
// name by returning a value, and whatever is left is open.
bool TSQLForm::CommandEnabled(const std::string& name) const {
  if (!FOpened || FRunning) return name == "ActionClose" && !FRunning;
  // The wizards search the Edit page's statements; elsewhere their keys are
  // the page's own (Ctrl+R fills right on the Output page).
  if (name == "dxBarBSearch" || name == "dxBarBReplace" || name == "ActionSearchAgain" ||
      name == "ActionSearchBackwards")
    return PageControl->currentIndex() == pgEdit;
  if (const std::optional<bool> enabled = TemplatesPage->CommandEnabled(name)) return *enabled;
  return true;
}

// Gate for Beautify and the value help. SetTempTableState makes the editor read-only while the
// statement's temporary table exists, so the text cannot drift from the table made from it.
bool TSQLForm::StatementEditable() const {
  return FQuery->GetCurrentStatement() && !FrameStatements->EditorReadOnly();
}

void TSQLForm::HookQuery() {
  // The query's events come from the worker while a job of this window
  // works on it and from the window thread otherwise: the window reads the
  // query only when no job does, so what a job raises reaches it as copies.
  FQuery->OnStatementChange = FShell.ReachingEvent(
      [](TVexaQuery& query) -> std::optional<std::string> {
        // Reads the query where the event is raised and passes on just the progress text, as a
        // copy, or nothing when there is no current statement. The function below it is the part
        // that touches the window.
        if (const TStatement* statement = query.GetCurrentStatement()) return statement->GetProgressText();
        return std::nullopt;
      },
      [this](const std::optional<std::string>& progress) {
        if (!WorkPending()) return StatementChanged();
        // A job's statements step the progress; the job's end shows the statement.
        if (!progress) return;
        StatusForm->Progress->SetProgressText(*progress);
        StatusForm->Progress->StepIt();
      });
  // The job's end shows the current statement's data set (StatementChanged).
  FQuery->OnDataSetOpen = FShell.ReachingEvent([this] {
    if (!WorkPending()) DataSetShown(true);
  });
  FQuery->OnDataSetClose = FShell.ReachingEvent([this] {
    if (!WorkPending()) DataSetShown(false);
  });
  // Dropped on the worker, where it never touches the window: what a job
  // changes in the query is not the user's edit.
  FQuery->OnChange = [this, &service = FShell.Context().WorkService()](TVexaQuery&) {
    // A change raised on the window thread counts as an edit, and MarkModified still ignores it
    // while a run or the opening has Initialised switched off.
    if (!service.OnWorker()) MarkModified();
  };
}

// --- Opening

void TSQLForm::Work(const std::string& name, std::function<void()> work,
                    std::function<void(const std::string& error)> ended, bool cleanUp) {
  // Runs work as a job and afterwards ended, with the error text or an empty string. The work
  // function must keep away from the widgets and hold what it needs by value or shared_ptr;
  // results travel to ended in the same shared objects.
  StateLabel->setText(QStr(name + "..."));
  // The next step may start, the window close or a box open at the end.
  FShell.RunJob(
      name, std::move(work),
      [this, ended](const std::string& error) {
        // The order matters: ended may start the next job, as Save As does, and that job writes
        // its own text into the label, which clearing afterwards would wipe out. FillShownPage
        // comes last and does nothing while such a next job is pending, so a page chosen during a
        // chain waits for its final step.
        StateLabel->clear();
        ended(error);
        FillShownPage();
      },
      cleanUp ? TShellWindow::TJobKind::CleanUp : TShellWindow::TJobKind::Work);
}

// Ends an opening that failed. FCloseConfirmed makes closeEvent accept at once, without the
// question about changes and without FinishClose. An empty message closes silently, which suits a
// cancelled password or a report whose other designer has just come forward. The caller hears
// false before the window closes.
void TSQLForm::Refuse(const std::string& message, const std::function<void(bool)>& opened) {
  if (!message.empty()) FShell.Context().Prompter.MessageDlg(message, TMsgDlgType::mtInformation, mbOK);
  FCloseConfirmed = true;
  if (opened) opened(false);
  close();
}

// A new query needs no job and is shown at once. A stored one is read in a job, then checked in
// turn for a failed read, for another designer that has it open, and for its password; TakeLock
// follows only when all three pass. So a report already open in another window is neither asked
// for its password nor locked a second time. opened is called once, with the outcome, and may be
// empty.
void TSQLForm::OpenQuery(bool isNew, const std::string& fileName, std::function<void(bool)> opened) {
  FQuery->SetSQLName(fileName);
  UpdateCaption();
  if (isNew) {
    try {
      FQuery->SetAuthor(CurrentUser(FShell.Context().Params).GetFullName());
    } catch (const std::exception&) {
      // No user logged in: the query has no author yet.
    }
    FQuery->EditDate = Now();
    FormShow();
    if (opened) opened(true);
    return;
  }
  // Open can fail in two ways, by throwing or by returning false. The flag carries the second one
  // out of the job; it starts as false, so a job that threw reads as not opened too.
  auto read = std::make_shared<bool>(false);
  std::shared_ptr<TVexaQuery> query = FQuery;
  Work(
      "Opening " + fileName, [query, read] { *read = query->Open(); },
      [this, read, opened](const std::string& error) {
        // The user is told the same in both cases, but only an exception has a text worth logging.
        if (!error.empty() || !*read) {
          if (!error.empty())
            FShell.Context().DataModule.Log("Unable to read query", lmGeneral, llError, error);
          return Refuse("Unable to read query", opened);
        }
        // The query is open in another designer already: that one comes forward.
        IWindowHost* host = FShell.Context().Host;
        // The number is known only now that the query has been read, so this check could not be
        // made before the job. A query without a number is not looked up, and finding this very
        // window is not a clash.
        if (QWidget* open =
                host && FQuery->SQLID > 0 ? host->Windows().Find(TWindowKey::Query(FQuery->SQLID)) : nullptr;
            open && open != this) {
          TWindowRegistry::Activate(open);
          return Refuse("", opened);
        }
        const std::string password = FQuery->GetPassword();
        if (!password.empty() && !ExecuteQueryPasswordDlg(FShell.Context(), password, this))
          return Refuse("", opened);
        TakeLock(opened);
      });
}

// Second half of opening. The lock comes first in the job, and when it is refused the job returns
// at once, so the temporary tables and the run state of a report held elsewhere stay untouched.
// The refusal is kept apart from the job's own error so that its text is the one shown. The window
// is listed under the query's number and filled only after the job has succeeded.
void TSQLForm::TakeLock(std::function<void(bool)> opened) {
  std::shared_ptr<TVexaQuery> query = FQuery;
  auto lockError = std::make_shared<std::string>();
  auto files = std::make_shared<std::vector<std::string>>();
  Work(
      "Locking " + FQuery->GetSQLName(),
      [query, lockError, files] {
        try {
          query->GetLock().Lock(query->SQLID);
        } catch (const std::exception& e) {
          *lockError = e.what();
          return;
        }
        try {
          query->DropTempTables();
        } catch (const std::exception&) {
          // Tables left behind are dropped by the next purge.
        }
        // Opening starts from a run that has been reset. A failure here, unlike one in dropping
        // the tables, goes out as the job's error and refuses the opening.
        query->ResetRun();
        // The last run's files, read here: stored ones come from the database.
        *files = TOutputFileFrame::FetchFiles(*query);
      },
      [this, lockError, opened, files](const std::string& error) {
        if (!lockError->empty() || !error.empty())
          return Refuse(lockError->empty() ? error : *lockError, opened);
        ListUnderSQLID();
        ReportChanged(FQuery->SQLID);
        FormShow(*files);
        if (opened) opened(true);
      });
}

void TSQLForm::FormShow(const std::vector<std::string>& outputFiles) {
  // A new query starts with one empty statement, so the editor has something to write into. A
  // stored query is left as it was read, even without statements.
  if (FQuery->SQLID <= 0 && FQuery->GetStatements().GetCount() == 0) FQuery->GetStatements().AddNew();
  FQuery->SetCurrentStatementQuiet(0);
  try {
    FrameStatements->FillHostDataBases();
  } catch (const std::exception&) {
    // No session hosts (a designer made before the login): the primary host only.
  }
  FrameStatements->Reload();
  StatusForm->ParamList->Reload(true);
  UpdateCaption();
  LoadOutputFiles(outputFiles);
  ShowPublishCommand(FShell, FQuery->QueryPublished);
  // Set after the views are filled: MarkModified ignores changes while Initialised is false, so
  // loading does not count as an edit. StatementChanged and UpdateActions come after the flags,
  // because CommandEnabled keeps all commands but Close shut until FOpened is true.
  FOpened = true;
  Initialised = true;
  std::string duplicates;
  // The user is told about duplicates, but the query opens all the same; ActionSaveExecute repeats
  // the message and then goes on with the save.
  if (FQuery->GetStatements().FindDuplicateGUIDs(duplicates))
    FShell.Context().Prompter.MessageDlg("Duplicate statement GUIDS :\r\n" + duplicates, TMsgDlgType::mtError,
                                         mbOK);
  StatementChanged();
  FShell.UpdateActions();
}

// --- Caption and changes

std::string TSQLForm::CaptionText() const {
  // A changed query named Sales reads "Query - Sales*", and an unchanged template of that name
  // reads "Template - Sales". As the text is put together on each call, a change of name, template
  // state or Modified shows only after UpdateCaption.
  std::string caption = (FQuery->IsTemplate ? "Template - " : "Query - ") + FQuery->GetSQLName();
  if (Modified) caption += "*";
  return caption;
}

void TSQLForm::UpdateCaption() {
  setWindowTitle(QStr(CaptionText()));
}

// Only the first change does anything, so editors may call this on every keystroke. StartRun
// switches Initialised off and EndRun switches it on again, so what a run changes in the query
// leaves the mark alone.
void TSQLForm::MarkModified() {
  if (!Initialised || Modified) return;
  Modified = true;
  UpdateCaption();
}

// --- Pages

void TSQLForm::ShowPage(int page, bool visible) {
  ShowTabPage(*PageControl, page, visible);
}

// By the time this is called the tab has already changed, so a page that may not be shown has to
// be left again rather than prevented. Each of the three pages that read the query is filled here
// when it comes to the front.
void TSQLForm::PageChanged(int index) {
  if (FPageGuard || Closing) return;
  // The pages show the query, which a running job is changing on the worker:
  // the page chosen during a job is filled once the job has ended.
  if (WorkPending()) {
    FLastPage = index;
    FPageChosenDuringJob = true;
    FShell.UpdateActions();
    return;
  }
  if (index == pgOutput && !FQuery->AllDataSetsRun()) {
    // setCurrentIndex raises currentChanged at once, which would enter this method again; the
    // guard makes that inner call return. FLastPage still holds the page the user came from, as it
    // is updated only further down.
    FPageGuard = true;
    PageControl->setCurrentIndex(FLastPage);
    FPageGuard = false;
    FShell.Context().Prompter.MessageDlg("You must run the query before viewing the output",
                                         TMsgDlgType::mtInformation, mbOK);
    return;
  }
  FLastPage = index;
  if (index == pgDataSet) BindResultGrid();
  if (index == pgProperties) PropertiesPage->LoadProperties();
  if (index == pgTemplates) TemplatesPage->LoadTemplatesPage();
  FShell.UpdateActions();
}

// Called at the end of Work and of EndRun. The flag is set by PageChanged alone, so a job during
// which nobody changed the page refills nothing here.
void TSQLForm::FillShownPage() {
  if (Closing || WorkPending() || !FPageChosenDuringJob) return;
  FPageChosenDuringJob = false;
  const int index = PageControl->currentIndex();
  // Chosen during the job, the Output page is left when a data set is still to run.
  if (index == pgOutput && !FQuery->AllDataSetsRun()) {
    // Falls back to Edit and not to FLastPage: PageChanged stored the page chosen during the job
    // there, so FLastPage is the Output page itself by now.
    FPageGuard = true;
    PageControl->setCurrentIndex(pgEdit);
    FPageGuard = false;
    FLastPage = pgEdit;
    return;
  }
  if (index == pgDataSet) BindResultGrid();
  if (index == pgProperties) PropertiesPage->LoadProperties();
  if (index == pgTemplates) TemplatesPage->LoadTemplatesPage();
}

// Brings the window in line with the current statement: the read-only state and run button, the
// description, and the Dataset page. Moving to a statement without open rows therefore hides that
// page. While a job is pending the rows are left alone, and EndRun calls this again.
void TSQLForm::StatementChanged() {
  if (Closing) return;
  SetTempTableState();
  StatusForm->DescFrame->Load();
  if (!WorkPending()) DataSetShown(OpenRows(FQuery->GetCurrentStatement()) != nullptr);
}

void TSQLForm::DataSetShown(bool open) {
  TStatement* statement = FQuery->GetCurrentStatement();
  if (open && statement) {
    // The grid is bound here only when its page is in front; otherwise PageChanged binds it when
    // the user goes there.
    ShowPage(pgDataSet, true);
    ResultGrid->ResultsPanel->setText(QStr("Results for: " + statement->StatementName));
    if (PageControl->currentIndex() == pgDataSet) BindResultGrid();
  } else {
    // The grid lets go of the rows first, and the page is left before its tab is hidden, so the
    // choice of the next page is made here and not by the tab widget.
    ResultGrid->Release();
    if (PageControl->currentIndex() == pgDataSet) PageControl->setCurrentIndex(pgEdit);
    ShowPage(pgDataSet, false);
  }
}

void TSQLForm::BindResultGrid() {
  // During a job the grid reads nothing of the query: it is bound at the job's end.
  if (WorkPending()) return;
  TStatement* statement = FQuery->GetCurrentStatement();
  const TClientDataSet* rows = OpenRows(statement);
  if (!rows) {
    ResultGrid->Release();
    return;
  }
  // The rows are compared by address, so repeated calls for the same result do not bind the grid
  // again. StartRun has released the grid before a run's new rows can arrive.
  if (ResultGrid->Model()->DataSet() != rows) ResultGrid->Bind(rows, statement->StatementName);
}

// Called whenever the current statement or its run state may have changed. An existing temporary
// table locks the editor, and the Done flag turns the run command into a re-run.
void TSQLForm::SetTempTableState() {
  TStatement* statement = FQuery->GetCurrentStatement();
  FrameStatements->SetEditorReadOnly(statement && statement->TempTableCreated());
  // The run button says whether the current statement has run.
  const QString hint = statement && statement->Done ? "Re-Run Statement" : "Run Statement";
  // The command, its toolbar item and its menu item are each updated by name, and a name that is
  // not found is skipped. The tooltip serves as the memory of the last state: tip and icon change
  // together, so an equal tip means that there is nothing to redraw.
  for (const char* name : {"ActionRunSQL", "barActionRunSQL", "ActionRunSQLItem"})
    if (QAction* run = FShell.Action(name); run && run->toolTip() != hint) {
      run->setToolTip(hint);
      run->setStatusTip(hint);
      run->setIcon(ThemeIcon(statement && statement->Done ? QStyle::SP_BrowserReload : QStyle::SP_MediaPlay));
    }
}

bool TSQLForm::PrimaryHostIsFirebird() const {
  // A host that cannot be found, as before any login, counts as not Firebird, so the status pane
  // can be prepared at any time.
  try {
    return HostDB(FShell.Context().Params).Interface == dbiInterBase;
  } catch (const std::exception&) {
    return false;
  }
}

void TSQLForm::ShowError(const std::string& message) {
  ErrorForm->show();
  ErrorForm->raise();
  // The pane gets 18 text lines or two fifths of the window, whichever is more. With lines of 16
  // pixels, a window 640 high gives max(288, 256) = 288, and one 1000 high gives 400.
  resizeDocks({ErrorForm}, {std::max(fontMetrics().lineSpacing() * 18, height() * 2 / 5)}, Qt::Vertical);
  const std::string sql = JoinCRLF(FQuery->WorkingSQL);
  // A run the user stopped ended as asked: no failure is told.
  if (FRunStopped) {
    TStatement* statement = FQuery->GetCurrentStatement();
    ErrorForm->ShowCancelled(statement
                                 ? "Cancelled at your request while running " + statement->StatementName + "."
                                 : std::string("Cancelled at your request."),
                             sql);
    return;
  }
  // The place the engine named, else the one its message names in words.
  const TSQLPosition position = FRunErrorPosition.Known() ? FRunErrorPosition : PositionInMessage(message);
  ErrorForm->ShowError(message, sql, position);
  // Only noted here. The editor may still show another statement, so MarkErrorInEditor uses the
  // place at the end of EndRun, after StatementChanged. A stopped run returns above and leaves the
  // place unknown, as StartRun had set it.
  FMarkErrorAt = position;
}

void TSQLForm::MarkErrorInEditor() {
  // The place is taken and cleared in one go, so it is used at most once, even when one of the
  // tests below gives up.
  const TSQLPosition position = FMarkErrorAt;
  FMarkErrorAt = {};
  if (!position.Known() || PageControl->currentIndex() != pgEdit) return;
  // The position is in the SQL sent; the editor shows the statement's own
  // text. The line is marked when the two hold it alike (the preprocessor
  // keeps the lines of a statement; a line it rewrote is not pointed at).
  const std::vector<std::string>& sent = FQuery->WorkingSQL;
  TSQLEditor& editor = FrameStatements->Frame().Editor();
  const std::string& shown = editor.Text();
  std::vector<std::string> lines;
  // Splits at CR LF and keeps empty lines: "a", CR LF, "b" gives two lines, a break at the end
  // gives a last empty line, and an empty text gives one empty line. The numbering therefore
  // agrees with the editor's lines.
  for (std::size_t start = 0;;) {
    const std::size_t end = shown.find("\r\n", start);
    lines.push_back(shown.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  const auto line = static_cast<std::size_t>(position.Line);
  if (line > sent.size() || line > lines.size() || sent[line - 1] != lines[line - 1]) return;
  if (editor.MarkErrorAt(position.Line, position.Column)) editor.setFocus();
}

// --- Runs

void TSQLForm::StartRun(const std::string& name, int total, int done, std::function<void()> work,
                        std::function<void(const std::string& error)> ended) {
  // The editor's text goes into the query before anything else, so that the run uses what the user
  // sees. The pages let go of the old rows before the job can free or replace them. EndRun undoes
  // the flags and the running look set below.
  FrameStatements->StoreEditorText();
  ErrorForm->hide();
  ResultGrid->Release();
  FRunning = true;
  Initialised = false;
  FRunStart = Now();
  FrameStatements->SetRunning(true);
  // Remembered so that EndRun hides the status pane again only when the run was what opened it.
  FStatusWasVisible = StatusForm->isVisible();
  StatusForm->Prepare(PrimaryHostIsFirebird());
  StatusForm->SetProgressMode(true, [this] { Stop(); });
  StatusForm->Progress->Start(total, 0);
  // Progress starts at the statements already done, not at zero: running from the fourth of six
  // statements shows 3 of 6 from the beginning.
  StatusForm->Progress->SetProgress(total, done);
  StatusForm->Progress->SetProgressText(name);
  StatusForm->show();
  ActionStop->setEnabled(true);
  StateLabel->setText(QStr(name + "..."));
  // A Stop pressed before the job has started cancels it as it starts; once
  // it runs, the service cancels it (the flag is set before the service is asked).
  FStopRequested = std::make_shared<std::atomic<bool>>(false);
  FRunStopped = false;
  FRunErrorPosition = {};
  FMarkErrorAt = {};
  // The place in the statement a host named travels beside the message.
  auto position = std::make_shared<TSQLPosition>();
  // Runs on the worker, around the caller's work. It holds the stop flag and the position through
  // shared pointers of its own, so neither depends on the window. An early stop cancels the token
  // but still calls work, which then meets an already cancelled token.
  auto guarded = [work = std::move(work), stop = FStopRequested, position] {
    if (stop->load())
      if (TCancelToken* token = CurrentCancelToken()) token->Cancel();
    try {
      work();
    } catch (const std::exception& e) {
      *position = ErrorPosition(e);
      // Stopped from elsewhere (the stop another window offered, a quit):
      // the run ended as asked, as after this window's Stop.
      if (const TCancelToken* token = CurrentCancelToken(); token && token->Cancelled()) stop->store(true);
      // Thrown on so that the job still ends with its error text. The position had to be read
      // beforehand, while the exception itself was at hand, because the ending function receives a
      // string only.
      throw;
    }
  };
  FShell.RunJob(name, std::move(guarded), [this, ended, position](const std::string& error) {
    FRunErrorPosition = *position;
    EndRun(error, ended);
  });
}

void TSQLForm::EndRun(const std::string& error, const std::function<void(const std::string&)>& ended) {
  {
    // FRunning is cleared first, because eventFilter turns a close into a stop while it is set,
    // and the close() below would then not get through. FRunStopped must be known before ended is
    // called, since ShowError chooses between failure and cancellation by it.
    FRunning = false;
    // A stop the user asked for that ended the run early reads as cancelled.
    FRunStopped = FStopRequested && FStopRequested->load();
    ActionStop->setEnabled(false);
    StateLabel->clear();
    StatusForm->SetProgressMode(false);
    if (!FStatusWasVisible) StatusForm->hide();
    FrameStatements->SetRunning(false);
    Initialised = true;
    if (FCloseAfterRun) {
      // The user closed the window during the run: it closes now, changes
      // asked about as any close does.
      FCloseAfterRun = false;
      // The outcome is still told before the window goes, but the refresh below is skipped.
      // close() then goes through closeEvent, which may ask about changes; answering Cancel there
      // keeps the window open.
      ended(error);
      close();
      return;
    }
    // ended comes before the refresh because it may move to another statement, as RunToCursor and
    // ResetQuery do. StatementChanged then shows the statement that is current at the end.
    ended(error);
    PropertiesPage->LoadProperties();
    SetTempTableState();
    StatementChanged();
    FillShownPage();
    // The editor shows the failed statement now: the place is marked in it.
    MarkErrorInEditor();
    FShell.UpdateActions();
  }
}

// Only asks for the stop. The window stays in its running state until the job has really ended and
// EndRun is called, so a statement that is slow to give up keeps the commands closed.
void TSQLForm::Stop() {
  if (!FRunning) return;
  StatusForm->Progress->SetProgressText("Stopping...");
  if (FStopRequested) FStopRequested->store(true);
  FShell.StopJob();
}

void TSQLForm::RunStatement() {
  TStatement* statement = FQuery->GetCurrentStatement();
  if (!statement) return;
  struct TResult {
    bool Processed = false;
    std::string Plan;
  };
  // Shared by the two functions: the job fills it on the worker and the ending function reads it
  // on the window thread, after the job is over. The plan is copied as text, so showing it needs
  // no further look at the statement.
  auto result = std::make_shared<TResult>();
  std::shared_ptr<TVexaQuery> query = FQuery;
  StartRun(
      "Running " + statement->StatementName, 1, 0,
      [query, result] {
        result->Processed = query->ProcessStatementSQL();
        // When the statement's SQL was not processed, nothing is executed and no plan or rows are
        // shown, but this is not treated as an error.
        if (!result->Processed) return;
        query->ExecuteStatement();
        if (TStatement* current = query->GetCurrentStatement()) result->Plan = current->GetPlan();
      },
      [this, result](const std::string& error) {
        if (!error.empty()) return ShowError(error);
        if (!result->Processed) return;
        StatusForm->SetPlan(result->Plan);
        TStatement* current = FQuery->GetCurrentStatement();
        if (current && current->StatementType == stDataSet && OpenRows(current)) {
          // The tab is made visible before it is chosen. The grid is bound explicitly because
          // setCurrentIndex raises no signal when Dataset is in front already; if PageChanged has
          // bound it, the call changes nothing.
          ShowPage(pgDataSet, true);
          PageControl->setCurrentIndex(pgDataSet);
          BindResultGrid();
        }
      });
}

void TSQLForm::PrepareStatement() {
  auto plan = std::make_shared<std::string>();
  std::shared_ptr<TVexaQuery> query = FQuery;
  StartRun(
      "Preparing", 1, 0,
      [query, plan] {
        query->ProcessStatementSQL();
        query->PrepareCurrentStatement();
        if (TStatement* current = query->GetCurrentStatement()) *plan = current->GetPlan();
      },
      [this, plan](const std::string& error) {
        if (!error.empty()) return ShowError(error);
        StatusForm->SetPlan(*plan);
      });
}

// The index and count are taken before the job starts, because the run moves through the
// statements and leaves another one current. The user's statement is put back afterwards, in the
// query and in the pane, after a failure as well. Output is offered only when the target was the
// last statement: index 4 of five.
void TSQLForm::RunToCursor() {
  const int index = FQuery->CurrentStatementIndex;
  const int count = FQuery->GetStatements().GetCount();
  PageControl->setCurrentIndex(pgEdit);
  std::shared_ptr<TVexaQuery> query = FQuery;
  StartRun(
      "Running to " + FQuery->GetCurrentStatement()->StatementName, count, 0,
      [query, index] { query->RunToStatement(index); },
      [this, index, count](const std::string& error) {
        FQuery->SetCurrentStatementQuiet(index);
        FrameStatements->SetCurrentStatement(index);
        if (!error.empty()) return ShowError(error);
        if (index == count - 1) ShowPage(pgOutput, true);
      });
}

void TSQLForm::RunQuery(bool entire) {
  const int count = FQuery->GetStatements().GetCount();
  // Statement numbers count from 1, so starting at the fourth one gives 3 statements already done.
  // A run of the entire query starts at 0.
  const int done = entire ? 0 : FQuery->GetCurrentStatement()->GetNumber() - 1;
  PageControl->setCurrentIndex(pgEdit);
  auto completed = std::make_shared<bool>(false);
  auto files = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<TVexaQuery> query = FQuery;
  StartRun(
      entire ? "Running " + FQuery->GetSQLName()
             : "Running from " + FQuery->GetCurrentStatement()->StatementName,
      count, done,
      [query, entire, completed, files] {
        *completed = entire ? query->Run(false) : query->RunFromCurrentStatement();
        // The file list is fetched on the worker, since it may be read from the database, and only
        // after a completed run.
        if (*completed) *files = TOutputFileFrame::FetchFiles(*query);
      },
      [this, completed, files](const std::string& error) {
        FrameStatements->Reload();
        ReportChanged(FQuery->SQLID);
        if (!error.empty()) return ShowError(error);
        // A run can end early without an exception. When the user stopped it, ShowError shows the
        // cancelled notice and ignores the empty message; any other early end is left without a
        // message here.
        if (!*completed) {
          if (FRunStopped) ShowError({});
          return;
        }
        // Reached by completed runs only. The start was noted by StartRun before the job was
        // handed over, so any wait for the worker is part of the period.
        FQuery->RunPeriod = TDateTime{Now().Val - FRunStart.Val};
        LoadOutputFiles(*files);
        if (FQuery->AllDataSetsRun()) {
          ShowPage(pgOutput, true);
          PageControl->setCurrentIndex(pgOutput);
        }
      });
}

void TSQLForm::ResetQuery() {
  PageControl->setCurrentIndex(pgEdit);
  // Hidden before the job starts, because the results the Output page reads are about to go. It
  // comes back after a later run.
  ShowPage(pgOutput, false);
  std::shared_ptr<TVexaQuery> query = FQuery;
  StartRun(
      "Resetting " + FQuery->GetSQLName(), 1, 0, [query] { query->ResetRun(); },
      [this](const std::string& error) {
        FQuery->SetCurrentStatementQuiet(0);
        FrameStatements->SetCurrentStatement(0);
        if (!error.empty()) ShowError(error);
      });
}

void TSQLForm::DropTempTable() {
  std::shared_ptr<TVexaQuery> query = FQuery;
  StartRun(
      "Dropping the temporary table", 1, 0,
      [query] {
        if (TStatement* statement = query->GetCurrentStatement()) statement->Reset();
      },
      [this](const std::string& error) {
        if (!error.empty()) ShowError(error);
      });
}

void TSQLForm::CloseResult() {
  // Reset() on the current statement serves both commands, so closing a result runs the same job
  // under the same progress text as dropping a temporary table.
  DropTempTable();
}

void TSQLForm::OpenQueryResult(const std::string& path) {
  PageControl->setCurrentIndex(pgEdit);
  std::shared_ptr<TVexaQuery> query = FQuery;
  auto loaded = std::make_shared<bool>(false);
  StartRun(
      "Opening result", 1, 0, [query, path, loaded] { *loaded = query->LoadFromResultFile(path); },
      [this, loaded](const std::string& error) {
        if (!error.empty()) {
          // After a stop the error pane gives the neutral cancelled notice. Any other failure to
          // import is reported in a box, since it concerns a file and not the SQL shown in the
          // pane.
          if (FRunStopped) return ShowError(error);
          FShell.Context().DataModule.ReportError("Error importing dataset\r\n" + error, 0);
          return;
        }
        if (!*loaded) return;
        BindResultGrid();
        ShowPage(pgOutput, true);
        PageControl->setCurrentIndex(pgOutput);
      });
}

std::string TSQLForm::ResultFileFilter() const {
  // Qt takes the pattern between the brackets as the filter, so the dialog lists files that match
  // this query's own result file name.
  return "Datasets (" + FQuery->GetResultFileName() + ")";
}

// --- Saving

void TSQLForm::SaveQuery(std::function<void(bool)> done) {
  std::shared_ptr<TVexaQuery> query = FQuery;
  auto saved = std::make_shared<bool>(false);
  auto gone = std::make_shared<bool>(false);
  Work(
      "Saving " + FQuery->GetSQLName(),
      [query, saved, gone] {
        // A report deleted from the catalogue while open here is not written
        // back as a file that no row lists.
        *gone = !QueryRowExists(query->SQLID);
        if (!*gone) *saved = query->Save();
      },
      [this, saved, gone, done](const std::string& error) {
        // From here on RegisterAgain owns done and reports the outcome itself. Returning at once
        // keeps it from being called twice.
        if (error.empty() && *gone) return RegisterAgain(done);
        if (!error.empty()) FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        const bool ok = error.empty() && *saved;
        if (ok) {
          Modified = false;
          UpdateCaption();
        }
        ReportChanged(FQuery->SQLID);
        if (done) done(ok);
      });
}

// Called by SaveQuery when the report's row is gone. Declining counts as not saved, so a close
// that is waiting for the save is called off and the changes stay in the window.
void TSQLForm::RegisterAgain(std::function<void(bool)> done) {
  const std::string name = FQuery->GetSQLName();
  if (FShell.Context().Prompter.MessageDlg(
          "The report " + name +
              " is no longer in the catalogue of saved reports: it was deleted while it was open here, "
              "and nothing was saved.\r\n\r\nRegister it again and save it?",
          TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes) {
    if (done) done(false);
    return;
  }
  std::shared_ptr<TVexaQuery> query = FQuery;
  auto saved = std::make_shared<bool>(false);
  auto lockError = std::make_shared<std::string>();
  Work(
      "Saving " + name,
      [query, name, saved, lockError] {
        // Checked before the lock is let go or the number changed, so a clash of names leaves the
        // query exactly as it was.
        if (!query->IsNameAvailable(name))
          throw Exception("Another report is now called " + name +
                          ": save this one under a new name (Save As)");
        // The lock of the row that went.
        query->GetLock().Unlock();
        // A new row for the report, under its own GUID unless another row
        // took that meanwhile; then its definition.
        const int oldID = query->SQLID;
        query->SQLID = 0;
        if (!query->IsGUIDUnique()) query->NewGUID();
        // When no row could be made, the old number comes back and saved stays false. Without that
        // the query would look unsaved, and the next Save would turn into Save As.
        if (!query->SaveToDB()) {
          query->SQLID = oldID;
          return;
        }
        *saved = query->Save();
        try {
          query->GetLock().Lock(query->SQLID);
        } catch (const std::exception& e) {
          *lockError = e.what();
        }
      },
      [this, saved, lockError, done](const std::string& error) {
        IPrompter& prompter = FShell.Context().Prompter;
        if (!error.empty()) prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
        // A lock that could not be taken is told as information only; the save itself still counts
        // as done.
        if (!lockError->empty()) prompter.MessageDlg(*lockError, TMsgDlgType::mtInformation, mbOK);
        const bool ok = error.empty() && *saved;
        if (ok) {
          Modified = false;
          // The new row has a new number, so the window's key has to follow it. Otherwise a search
          // by number would not find this window and the report could be opened twice.
          ListUnderSQLID();
        }
        ReportChanged(FQuery->SQLID);
        UpdateCaption();
        if (done) done(ok);
      });
}

void TSQLForm::ActionSaveExecute(std::function<void(bool)> done) {
  FrameStatements->StoreEditorText();
  std::string duplicates;
  if (FQuery->GetStatements().FindDuplicateGUIDs(duplicates))
    FShell.Context().Prompter.MessageDlg("Duplicate statement GUIDS :\r\n" + duplicates, TMsgDlgType::mtError,
                                         mbOK);
  // A query without a number has no row to write to and needs a name first. The design right is
  // tested below this line because Save As makes the same test itself, and the user should not be
  // told twice.
  if (FQuery->SQLID == 0) return ActionSaveAsExecute(std::move(done));
  if (!MayDesign(FShell.Context())) {
    if (done) done(false);
    return;
  }
  SaveQuery(std::move(done));
}

void TSQLForm::ActionSaveAsExecute(std::function<void(bool)> done) {
  FrameStatements->StoreEditorText();
  if (!MayDesign(FShell.Context())) {
    if (done) done(false);
    return;
  }
  // Kept because the lock is released and the number set to 0 before the dialog opens. A cancelled
  // dialog has to get the number and the category back.
  const int oldID = FQuery->SQLID;
  const std::string oldName = FQuery->GetSQLName();
  const int oldCategory = FQuery->CategoryID;
  std::shared_ptr<TVexaQuery> query = FQuery;
  Work(
      "Unlocking " + oldName, [query] { query->GetLock().Unlock(); },
      [this, query, oldID, oldName, oldCategory, done](const std::string& unlockError) {
        if (!unlockError.empty())
          FShell.Context().DataModule.Log("Unable to unlock the query", lmGeneral, llWarning, unlockError);
        ReportChanged(oldID);
        FQuery->SQLID = 0;
        const bool chosen = ExecuteQuerySaveDlg(FShell.Context(), *FQuery, this);
        // Three outcomes: cancelled, the old number and category return; saved under the same
        // name, compared without regard to case, the old number returns and the same report is
        // overwritten; a new name keeps whatever number the query has after the dialog.
        const bool sameName = SameText(FQuery->GetSQLName(), oldName);
        if (!chosen || sameName) FQuery->SQLID = oldID;
        if (!chosen) FQuery->CategoryID = oldCategory;
        auto saved = std::make_shared<bool>(false);
        auto lockError = std::make_shared<std::string>();
        // This second job runs even after a cancel, because the first one gave up the lock and it
        // has to be taken again. It then saves nothing and is labelled "Locking".
        Work(
            chosen ? "Saving " + FQuery->GetSQLName() : "Locking " + FQuery->GetSQLName(),
            [query, chosen, saved, lockError] {
              if (chosen) *saved = query->Save();
              try {
                if (query->SQLID > 0) query->GetLock().Lock(query->SQLID);
              } catch (const std::exception& e) {
                *lockError = e.what();
              }
            },
            [this, chosen, saved, lockError, oldName, done](const std::string& error) {
              IPrompter& prompter = FShell.Context().Prompter;
              if (!error.empty()) prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
              if (!lockError->empty()) prompter.MessageDlg(*lockError, TMsgDlgType::mtInformation, mbOK);
              // A cancelled dialog counts as not saved, even when the lock came back without
              // trouble. A close waiting for this save then leaves the window open.
              const bool ok = chosen && error.empty() && *saved;
              if (ok) {
                Modified = false;
                ListUnderSQLID();
                IWindowHost* host = FShell.Context().Host;
                if (FQuery->GetSQLName() != oldName && host)
                  host->RenameWindow(FShell.Key(), FQuery->GetSQLName());
              }
              // A new name is a new report to list; a new category moves its entry.
              ReportChanged(FQuery->SQLID);
              UpdateCaption();
              if (done) done(ok);
            });
      });
}

void TSQLForm::SaveSQLScript(const std::string& path) {
  std::shared_ptr<TVexaQuery> query = FQuery;
  Work(
      "Saving " + path, [query, path] { SafeSaveFile(path, query->GetSQLScript() + "\r\n"); },
      [this, path](const std::string& error) {
        if (!error.empty())
          FShell.Context().Prompter.MessageDlg("Unable to save the SQL script " + path + "\r\n" + error,
                                               TMsgDlgType::mtError, mbOK);
      });
}

void TSQLForm::ActionSaveSQLScriptExecute() {
  std::string start = FQuery->GetFilePath();
  // The extension is cut only when the last dot lies in the file name. "/a/sales.txt" becomes
  // "/a/sales" and is offered as "/a/sales.sql", while in "/a.b/sales" a slash follows the dot, so
  // nothing is cut.
  if (const std::size_t dot = start.find_last_of('.');
      dot != std::string::npos && start.find('/', dot) == std::string::npos)
    start.erase(dot);
  QFileDialog dialog(this, "Save as SQL Script", QStr(start + ".sql"), "SQL Scripts (*.sql)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("sql");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveSQLScript(StdStr(dialog.selectedFiles().first()));
}

void TSQLForm::ActionSetPasswordExecute() {
  QDialog dialog(this);
  // Declared after the dialog, so it is destroyed first, while the dialog it was given still
  // exists. The password reaches the query on OK only.
  TShellWindow shell(dialog, FShell.Context());
  dialog.setObjectName("ReportPasswordDlg");
  dialog.setWindowTitle("Report password");
  auto* edit = new QLineEdit(QStr(FQuery->GetPassword()), &dialog);
  edit->setEchoMode(QLineEdit::Password);
  edit->setMaxLength(20);
  auto* form = new QFormLayout(&dialog);
  auto* label = new QLabel("&Password", &dialog);
  label->setBuddy(edit);
  form->addRow(label, edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() == QDialog::Accepted) FQuery->SetPassword(StdStr(edit->text()));
}

void TSQLForm::ActionEmailExecute() {
  IPrompter& prompter = FShell.Context().Prompter;
  // The save ends in a later callback, when this method has long returned, so the lambda is passed
  // on by value. What it refers to is the prompter of the shell's context, not a local object.
  auto tell = [&prompter] {
    prompter.MessageDlg("Mail is not set up on this computer: the query cannot be e-mailed yet",
                        TMsgDlgType::mtInformation, mbOK);
  };
  if (Modified &&
      prompter.MessageDlg("You have changed this query, do you wish to save it before e-mailing ?",
                          TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes)
    return ActionSaveExecute([tell](bool) { tell(); });
  tell();
}

void TSQLForm::TogglePublished() {
  // The question is asked only when an unpublished query is about to be published with data sets
  // still to run. Unpublishing goes ahead without one.
  if (!FQuery->QueryPublished && !FQuery->AllDataSetsRun() &&
      FShell.Context().Prompter.MessageDlg("Are you sure you wish to publish a query before running it ?",
                                           TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
    return;
  FQuery->QueryPublished = !FQuery->QueryPublished;
  ShowPublishCommand(FShell, FQuery->QueryPublished);
  // The published flag is saved with the query: closing asks about it as
  // about any other change.
  MarkModified();
}

// --- Closing

bool TSQLForm::eventFilter(QObject* watched, QEvent* event) {
  // Catches the window's own Close event during a run, turns it into a stop and remembers the
  // wish. Returning true ends the handling, so closeEvent is not reached; EndRun calls close()
  // again when the job is over.
  if (watched == this && event->type() == QEvent::Close && FRunning) {
    FCloseAfterRun = true;
    Stop();
    event->ignore();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// Closing takes two passes. The first is refused here, and FinishClose starts a job that sets
// FCloseConfirmed and calls close() again, which the test at the top accepts. Cancel, or a box
// closed without an answer, keeps the window, and Yes goes on only if the save succeeded.
void TSQLForm::closeEvent(QCloseEvent* event) {
  if (FCloseConfirmed) {
    Closing = true;
    event->accept();
    return;
  }
  event->ignore();
  if (!FOpened) return;
  if (Modified) {
    const int answer = FShell.Context().Prompter.MessageDlg(
        "You have changed this query, do you wish to save it before closing ?", TMsgDlgType::mtConfirmation,
        mbYes | mbNo | mbCancel);
    if (answer == mrCancel || answer == mrNone) return;
    if (answer == mrYes) {
      ActionSaveExecute([this](bool saved) {
        if (saved) FinishClose();
      });
      return;
    }
  }
  FinishClose();
}

void TSQLForm::FinishClose() {
  // Set before the pages are released: PageChanged, StatementChanged and FillShownPage return
  // early while Closing is set, so nothing binds a page again to results the job is freeing.
  Closing = true;
  // The job frees the query's results: the pages that read them let go first.
  ResultGrid->Release();
  static_cast<TOutputPage*>(OutputPage)->Release();
  std::shared_ptr<TVexaQuery> query = FQuery;
  Work(
      "Closing " + FQuery->GetSQLName(),
      [query] {
        query->ResetRun();
        // Releases the lock only when this query owns it, so a lock held elsewhere is left alone.
        if (query->GetLock().OwnLock) query->GetLock().Unlock();
      },
      [this](const std::string& error) {
        if (!error.empty())
          FShell.Context().Prompter.MessageDlg("Error closing SQL Form\r\n" + error, TMsgDlgType::mtError,
                                               mbOK);
        // Set after a failed clean-up too: the error is told, and then the window closes all the
        // same. Closing could otherwise be blocked by a database that is out of reach.
        FCloseConfirmed = true;
        // Told once the window has closed: the refresh is work of its own.
        const int sqlID = FQuery->SQLID;
        close();
        ReportChanged(sqlID);
      },
      true);
}

// --- The main window's list

void TSQLForm::ListUnderSQLID() {
  // A query without a number keeps its GUID key. The host is asked first, and when it refuses the
  // key the shell keeps the old one, so the two always agree; without a host only the shell's key
  // changes.
  if (FQuery->SQLID <= 0) return;
  const TWindowKey key = TWindowKey::Query(FQuery->SQLID);
  if (IWindowHost* host = FShell.Context().Host; host && !host->ReKeyWindow(FShell.Key(), key)) return;
  FShell.SetKey(key);
}

// --- Output files

void TSQLForm::LoadOutputFiles(const std::vector<std::string>& files) {
  // The list was fetched on the worker by the job that opened or ran the query, so this only
  // displays it. An empty list hides the tab.
  OutputFileFrame1->Load(files);
  ShowPage(pgOutputFiles, OutputFileFrame1->HasFiles());
}

// --- Editor and variable commands

void TSQLForm::NewVariable() {
  if (FRunning) return;
  // A cancelled variable leaves the query as it was, its changed mark included.
  const bool wasModified = Modified;
  TQueryParamList& parameters = FQuery->GetParameters();
  TQueryParameter& parameter = parameters.AddNew();
  TParamOwner owner;
  owner.Query = FQuery.get();
  // The parameter joins the query's list before the dialog opens, so a cancel or an exception has
  // to take it out again. It is looked for by address, from the end, which keeps the remaining
  // indexes right after a Delete. Modified is put back because adding and removing may have set
  // it.
  auto discard = [this, &parameters, &parameter, wasModified] {
    for (int i = parameters.GetCount() - 1; i >= 0; --i)
      if (parameters.GetItem(i) == &parameter) parameters.Delete(i);
    Modified = wasModified;
    UpdateCaption();
  };
  bool saved = false;
  try {
    saved = ExecuteParamDlg(FShell.Context(), parameter, owner, true, this);
  } catch (...) {
    discard();
    throw;
  }
  if (!saved) return discard();
  MarkModified();
  StatusForm->Prepare(PrimaryHostIsFirebird());
  StatusForm->show();
  StatusForm->Pages->setCurrentIndex(TSQLStatusForm::VariablesIndex);
  // The row is added only after the dialog was accepted, and has to exist before it can be
  // selected.
  StatusForm->ParamList->AddRow(parameter);
  StatusForm->ParamList->SelectParameter(&parameter);
}

void TSQLForm::EditParameter(TQueryParameter* parameter) {
  // The request comes from the editor and can arrive when no variable may be edited: with none
  // found, during a run, or before the query is open.
  if (!parameter || FRunning || !FOpened) return;
  StatusForm->Prepare(PrimaryHostIsFirebird());
  StatusForm->show();
  StatusForm->Pages->setCurrentIndex(TSQLStatusForm::VariablesIndex);
  if (StatusForm->ParamList->SelectParameter(parameter)) StatusForm->ParamList->EditSelected();
}

void TSQLForm::SelectValueHelp() {
  if (!FQuery->GetCurrentStatement() || FrameStatements->EditorReadOnly()) return;
  // The pick lists come from the program database: read (once) as a job.
  auto helps = std::make_shared<TSQLHelpList*>(nullptr);
  Work(
      "Reading the pick lists", [helps] { *helps = SharedSQLHelpList(); },
      [this, helps](const std::string& error) {
        if (!error.empty()) {
          FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
          return;
        }
        if (*helps) ChooseValueHelp(**helps);
      });
}

void TSQLForm::ChooseValueHelp(TSQLHelpList& helps) {
  // Looked up afresh, as a job has run since SelectValueHelp made the same tests. The dialog's
  // first item is the one used; a cancelled dialog or an empty choice ends here.
  TStatement* statement = FQuery->GetCurrentStatement();
  if (!statement || FRunning || FrameStatements->EditorReadOnly()) return;
  std::shared_ptr<TSQLHelpItemRefList> chosen =
      ExecuteSQLHelpListDlgSelectItems(FShell.Context(), helps, ptNone, false, this);
  if (!chosen || chosen->GetCount() == 0) return;
  TSQLHelpItem* item = chosen->GetItem(0);
  THostDataBase* host = statement->GetHostDataBase();
  // An SQL Statement item reads its values from the host: a job, as every database read.
  auto condition = std::make_shared<std::string>();
  Work(
      "Reading " + item->GetParamName(),
      [chosen, item, host, condition] {
        // Runs on the worker. The list the item was taken from is captured along with the bare
        // item pointer, so it stays alive until the job has ended.
        if (host) item->SetHostDataBase(*host);
        *condition = item->SQLCondition(true, 0);
      },
      [this, condition](const std::string& error) {
        if (!error.empty()) {
          FShell.Context().Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
          return;
        }
        // Tested once more because the values were read in a job: a run may have started, or the
        // editor may have become read-only, and the text must not be changed then. Otherwise the
        // condition replaces the selection as one undo step.
        if (FRunning || FrameStatements->EditorReadOnly()) return;
        TFrameStatements& frame = FrameStatements->Frame();
        frame.VariableList().hide();
        frame.Editor().ReplaceSelection(QStr(*condition));
        frame.Editor().setFocus();
      });
}

void TSQLForm::ActionSaveLayoutExecute() {
  std::string name = StdStr(LayoutCombo->currentText());
  if (!ExecuteGetTextDlg(FShell.Context(), name, 15, "Save view", "Name")) return;
  // Trimmed before the tests, so a name made of blanks counts as no name and ends quietly, while
  // one that is not a plain file name is refused with a message.
  name = Trim(name);
  if (name.empty()) return;
  if (!IsPlainFileName(name)) {
    FShell.Context().Prompter.MessageDlg("\"" + name + "\" is not a valid layout name", TMsgDlgType::mtError,
                                         mbOK);
    return;
  }
  FrameStatements->Frame().SaveNamedLayout(name);
  // Lists the layouts again and selects the new one. FillLayouts does this under its guard, so the
  // layout just saved is not loaded back into the grid it came from.
  FillLayouts(name);
}

bool TSQLForm::LoadLayout(const std::string& name) {
  // Refused during a run, whichever way the request came.
  if (FRunning) return false;
  return FrameStatements->Frame().LoadNamedLayout(name);
}

// Rebuilds the list with "Default" first and just once: stored layouts Default and Wide give the
// entries Default, Wide. The guard covers clearing, filling and selecting, so none of these loads
// a layout; the selected name is only shown.
void TSQLForm::FillLayouts(const std::string& selected) {
  FLayoutGuard = true;
  LayoutCombo->clear();
  LayoutCombo->addItem("Default");
  for (const std::string& name : FrameStatements->Frame().ListLayouts())
    if (name != "Default") LayoutCombo->addItem(QStr(name));
  LayoutCombo->setCurrentText(selected.empty() ? QString("Default") : QStr(selected));
  FLayoutGuard = false;
}

TShellWindow* CreateSQLForm(TShellContext context, const std::string& name, bool isNew) {
  // The window is not tied to an owner here and deletes itself on closing. The shell returned is a
  // member of it, so the pointer is good only as long as the window lives. A stored query is still
  // being read when this returns; its opening ends in a later callback.
  auto* form = new TSQLForm(context);
  form->OpenQuery(isNew, name);
  return &form->Shell();
}
