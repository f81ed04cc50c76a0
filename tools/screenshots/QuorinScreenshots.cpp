// quorin-screenshots: logs in to a setup (the demo's: scripts/screenshots.sh)
// the way the program does, opens each window and dialog of the program and
// saves a picture of it, with no display needed (Qt's offscreen platform).
//
//   quorin-screenshots [--dark] [--suffix TEXT] [--only NAME,...] [--keys] OUTDIR DATANAME LOGIN
//
// The password comes from QUORIN_PASSWORD. Each picture is
// OUTDIR/<window><suffix>.png and its path is printed. --dark draws every
// window in a dark palette; --only renders only the windows named. The
// scale follows QT_SCALE_FACTOR. --keys lists, for each window, its
// commands with their keys and every key that more than one action owns
// with the focus on one of its controls (KeyList below); such a key makes
// the exit code 1.

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "designer/output/uAutoFilterDlg.h"
#include "designer/output/uCellLabelDlg.h"
#include "designer/output/uChartDlg.h"
#include "designer/output/uConditionalFormatDlg.h"
#include "designer/output/uDatasetWizard.h"
#include "designer/output/uFormatCellDlg.h"
#include "designer/output/uOutputCellFuncDlg.h"
#include "designer/output/uOutputFieldChange.h"
#include "designer/output/uOutputFormatDlg.h"
#include "designer/output/uOutputFrame.h"
#include "designer/output/uOutputPage.h"
#include "designer/uEditDataDictionaryDlg.h"
#include "designer/uEditorOptionsDlg.h"
#include "designer/uEmailOutput.h"
#include "designer/uFrameStatements.h"
#include "designer/uFrameTreeCats.h"
#include "designer/uHTMLDescEditor.h"
#include "designer/uOutputFileFrame.h"
#include "designer/uParamDlg.h"
#include "designer/uParamListFrame.h"
#include "designer/uQueryPassword.h"
#include "designer/uQuerySaveDlg.h"
#include "designer/uResultGrid.h"
#include "designer/uSQLAssistant.h"
#include "designer/uSQLEditor.h"
#include "designer/uSQLForm.h"
#include "designer/uSQLHelpDlg.h"
#include "designer/uSQLHelpListDlg.h"
#include "designer/uSQLStatusForm.h"
#include "designer/uSearchReplace.h"
#include "designer/uStatementsPane.h"
#include "designer/uTableForm.h"
#include "designer/uTemplates.h"
#include "designer/uTemplatesPage.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/uEngineStart.h"
#include "engine/uQueryParams.h"
#include "engine/uRepository.h"
#include "engine/uSQLHelp.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "platform/db/ksFirebirdDriver.h"
#include "shell/uAbout.h"
#include "shell/uCategoryDlgs.h"
#include "shell/uEditRepositoryDlg.h"
#include "shell/uExplorer.h"
#include "shell/uIBInfoDlg.h"
#include "shell/uIteratorDlg.h"
#include "shell/uMAIN.h"
#include "shell/uPermissionsDlg.h"
#include "shell/uProgressDialog.h"
#include "shell/uQueryFinishedDlg.h"
#include "shell/uQuorinLogin.h"
#include "shell/uRepositoryDlg.h"
#include "shell/uRepositoryFrame.h"
#include "shell/uRunQueryDlg.h"
#include "shell/uRunScriptDlg.h"
#include "shell/uShellServices.h"
#include "shell/uSupportDlg.h"
#include "shell/uX5RequiresAction.h"
#include "tools/common/uToolMain.h"
#include "ui/PopUpText.h"
#include "ui/uHelpViewer.h"
#include "ui/uMnemonics.h"
#include "ui/uQtAdapt.h"
#include "ui/uQtPrompter.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uZebClientFunctions.h"
#include "ui/uZebDownload.h"

namespace {

const char* const Usage =
    "Usage: quorin-screenshots [--dark] [--suffix TEXT] [--only NAME,...] [--keys] OUTDIR DATANAME LOGIN\n"
    "  (the password from QUORIN_PASSWORD)\n";

// No box may wait for a click here: every message is printed and answered
// as an unattended box is.
class TPrintingPrompter : public IPrompter {
public:
  int MessageDlg(const std::string& message, TMsgDlgType, TMsgDlgButtons buttons) override {
    std::cerr << "quorin-screenshots: " << TerminalText(message) << "\n";
    return TQtPrompter::UnattendedAnswer(buttons);
  }
};

// What the windows are made with, and the windows made, freed at the end.
struct TShots {
  TQuorinParams& Params;
  TDataModuleSQL& DataModule;
  IPrompter& Prompter;
  TMainForm& MainForm;
  std::vector<std::unique_ptr<QWidget>> Made;
  std::unique_ptr<TVexaQuery> Query;

  template <class T> T* Own(std::unique_ptr<T> window) {
    T* result = window.get();
    Made.push_back(std::move(window));
    return result;
  }
  QWidget* Box(const std::string& message, TMsgDlgType dlgType, TMsgDlgButtons buttons) {
    return Own(TQtPrompter::CreateBox(message, dlgType, buttons));
  }
  // Shows the window and lets the session's jobs end (a dialog that opens
  // its report, or runs a script step, does so in jobs).
  template <class T> T* Ready(std::unique_ptr<T> window) {
    T* result = Own(std::move(window));
    result->show();
    WaitForJobs();
    return result;
  }
  static void WaitForJobs() {
    do {
      QApplication::processEvents();
      while (SessionWork().Busy())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      QApplication::processEvents();
    } while (SessionWork().Busy());
  }
  TShellContext Context() {
    TShellContext context{Params, DataModule, Prompter, [] { return SessionWork().Busy(); }};
    context.ClientDM = RvnClientDM;
    return context;
  }
  // The support request, as the Support command or an error report opens it.
  QWidget* Support(const std::string& errorText) {
    auto* dialog = Own(std::make_unique<TSupportDlg>(Context()));
    dialog->Subject = (errorText.empty() ? "Support for " : "Error from ") + dialog->SiteText();
    dialog->SetAttachment(SupportLogFile());
    if (!errorText.empty()) {
      dialog->RzMemoSupport->setPlainText(QString::fromStdString(errorText));
      dialog->pnlError->show();
    }
    return dialog;
  }
  std::unique_ptr<TVexaQuery> LabelQuery;
  // The output files of the demo's diabetes register as a run in the designer
  // leaves them, the first selected: what a user meets after a run, on every
  // pass alike, whatever an earlier picture or pass left in the output folder.
  QWidget* OutputFiles() {
    auto* form = static_cast<TSQLForm*>(DesignerOutput());
    form->hide();
    auto* frame = Own(std::make_unique<TOutputFileFrame>(Context()));
    frame->Query = &form->Query();
    frame->Load(TOutputFileFrame::FetchFiles(form->Query()));
    frame->resize(frame->sizeHint().expandedTo(QSize(frame->fontMetrics().averageCharWidth() * 60, 0)));
    return frame;
  }
  // Handles events until the session's jobs and the designer's own work have ended.
  static void AwaitWork(const TSQLForm* form) {
    do
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    while (SessionWork().Busy() || (form && form->WorkPending()));
    QCoreApplication::processEvents();
  }
  // A designer on a new query of that name holding the statements (a demo
  // report's definition when fromFile); the first statement run when asked.
  QWidget* Designer(const std::string& name, const std::vector<std::string>& statements, bool fromFile,
                    bool run) {
    auto* form = Own(std::make_unique<TSQLForm>(Context()));
    form->OpenQuery(true, name);
    TVexaQuery& query = form->Query();
    if (fromFile) query.LoadFromFile(query.GetFilePath());
    for (std::size_t i = 0; i < statements.size(); ++i)
      (i < static_cast<std::size_t>(query.GetStatements().GetCount())
           ? *query.GetStatements().GetItem(static_cast<int>(i))
           : query.GetStatements().AddNew())
          .SetSQL(statements[i]);
    query.SetCurrentStatementQuiet(0);
    form->FrameStatements->Reload();
    form->Modified = false;
    form->UpdateCaption();
    form->resize(1000, 700);
    form->show();
    if (run) {
      form->RunStatement();
      AwaitWork(form);
    }
    return form;
  }
  // The designer on the demo's diabetes register with the caret in its
  // second statement after the text given, the key pressed with Ctrl in
  // the SQL editor (H completion, Q variables, D date) and its pop-up shown.
  QWidget* EditorPopup(const std::string& after, Qt::Key key) {
    return EditorPopup(static_cast<TSQLForm*>(Designer("Diabetes register", {}, true, false)), 1, after, key);
  }
  QWidget* EditorPopup(TSQLForm* form, int statement, const std::string& after, Qt::Key key) {
    TFrameStatements& frame = form->FrameStatements->Frame();
    frame.SetCurrentStatement(statement);
    TSQLEditor& editor = frame.Editor();
    const std::size_t at = editor.Text().find(after);
    if (at == std::string::npos) throw Exception("The statement holds no " + after);
    form->activateWindow();
    editor.setFocus();
    editor.SetCursorBytePosition(static_cast<int>(at + after.size()));
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
    QApplication::sendEvent(&editor, &press);
    AwaitWork(form);
    return form;
  }
  // The designer on the demo's diabetes register, run, with the output of
  // that name current on its Output page.
  QWidget* DesignerOutputNamed(const char* name) {
    auto* form = static_cast<TSQLForm*>(DesignerOutput());
    auto* page = static_cast<TOutputPage*>(form->OutputPage);
    for (QAction* output : page->OutputButtons->actions())
      if (output->text() == name) output->trigger();
    AwaitWork(form);
    return form;
  }
  // The designer with its status window shown docked on the page of that index.
  QWidget* DesignerStatus(int page) {
    auto* form = static_cast<TSQLForm*>(Designer("Diabetes register", {}, true, false));
    form->Shell().Action("dxBarBStatusWindow")->trigger();
    // The report's variables, read from its file after the window was made.
    form->StatusForm->ParamList->Reload(true);
    form->StatusForm->Pages->setCurrentIndex(page);
    if (page == TSQLStatusForm::PlanIndex)
      form->StatusForm->SetPlan("PLAN JOIN (J NATURAL, P INDEX (RDB$PRIMARY1))");
    AwaitWork(form);
    return form;
  }
  // The script runner on a script written into the shots' folder.
  std::unique_ptr<QTemporaryDir> ScriptFolder;
  TdlgRunScript* Script(const std::string& name, const std::string& steps) {
    if (!ScriptFolder) ScriptFolder = std::make_unique<QTemporaryDir>();
    const std::string file = StdStr(ScriptFolder->path()) + "/" + name + ".kqs";
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Script ScriptName=\"" << name
                        << "\">\n<Description>" << name << "</Description>\n<ScriptSteps>\n"
                        << steps << "</ScriptSteps>\n</Script>\n";
    auto dialog = std::make_unique<TdlgRunScript>(Context());
    dialog->ScriptFile = file;
    auto* runner = Ready(std::move(dialog));
    TShellWindow::Of(runner)->UpdateActions();
    return runner;
  }
  // The designer on the demo's diabetes register, run, on its Output page.
  QWidget* DesignerOutput() {
    auto* form = static_cast<TSQLForm*>(Designer("Diabetes register", {}, true, false));
    form->resize(1280, 800);
    form->RunQuery(true);
    AwaitWork(form);
    return form;
  }
  // The jobs of the windows made have ended.
  static void WaitForWork() {
    while (SessionWork().Busy())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  // The explorer on the page of that index, its trees built and opened.
  QWidget* Explorer(int page) {
    // The Database page is a designer's: the demo GP is shown it as one
    // (in this process only; nothing is stored).
    TSQLUser& user = CurrentUser(Params);
    if (page == 1 && user.CanDesign() != 1) {
      TPermission& design = user.Permissions->AddNew();
      design.ObjectID = permDesign;
      design.UserID = user.UserID;
      design.Flag = 1;
    }
    auto* explorer = Own(std::make_unique<TExplorerForm>(Context()));
    explorer->resize(460, 720);
    explorer->show();
    explorer->PagesExplorer->setCurrentIndex(page);
    WaitForWork();
    explorer->TreeSQL->expandAll();
    if (page == 1) {
      explorer->Shell().Action("ActionViewSQLAssistant")->setChecked(true);
      WaitForWork();
    }
    return explorer;
  }
  // The first relation of the primary host of that type (a table or a view),
  // or the one that many after it.
  // The relations of that type in the order of their names (the host's list
  // is in no fixed order, and each pass must show the same one).
  TVexaDBRelation& Relation(TRelationType type, int skip = 0) {
    WaitForWork();
    std::vector<TVexaDBRelation*> found;
    for (TVexaDBRelation& relation : HostDB(Params).GetDBRelationList())
      if (relation.RelationType == type) found.push_back(&relation);
    std::sort(found.begin(), found.end(),
              [](const TVexaDBRelation* a, const TVexaDBRelation* b) { return a->TableName < b->TableName; });
    if (skip < 0 || skip >= static_cast<int>(found.size()))
      throw Exception("The demo's host has no relation of that type");
    return *found[static_cast<std::size_t>(skip)];
  }
  // The demo's host has tables only: a stored procedure counting its
  // current patients is made there (and kept) for the table viewer's Source
  // page, which shows a procedure's source on every kind of host.
  TVexaDBRelation& Procedure() {
    WaitForWork();
    THostDataBase& host = HostDB(Params);
    for (TVexaDBRelation& relation : host.GetDBRelationList())
      if (relation.RelationType == rtStoredProc) return relation;
    // The demo's GP may not alter the host's metadata: the tool makes its
    // fixture outside the guard that keeps the user from it.
    const bool guarded = host.GetMetadataGuarded();
    host.SetMetadataGuarded(false);
    const bool made =
        host.HostExecSQL("CREATE PROCEDURE CURRENT_PATIENT_COUNT RETURNS (TOTAL INTEGER)\n"
                         "AS\nBEGIN\n  TOTAL = (SELECT COUNT(*) FROM PATIENT WHERE DEREGDATE IS NULL);\n"
                         "  SUSPEND;\nEND");
    host.SetMetadataGuarded(guarded);
    if (!made) throw Exception("The demo's host refused the procedure CURRENT_PATIENT_COUNT");
    host.RefreshDBRelationList();
    return Relation(rtStoredProc);
  }
  // A table viewer on the page.
  QWidget* Table(TRelationType type, int page, int skip = 0) {
    TVexaDBRelation& relation = type == rtStoredProc ? Procedure() : Relation(type, skip);
    auto* window = static_cast<TTableForm*>(
        &CreateTableWindow(Context(), HostDB(Params).DBName, relation.TableName)->Window());
    Made.emplace_back(window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    WaitForWork();
    window->RzPageControl1->setCurrentIndex(page);
    WaitForWork();
    return window;
  }
  // Handles events until ready says so.
  static void WaitFor(const std::function<bool()>& ready) {
    while (!ready())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  // The first configured repository (the demo's), read.
  QWidget* RepositoryDialog() {
    if (RepositoryDefs(Params).empty()) throw Exception("No repository is configured");
    auto repository = std::make_shared<TRepository>();
    repository->Name = RepositoryDefs(Params).front().Name;
    repository->URL = RepositoryDefs(Params).front().URL;
    QWidget* dialog = nullptr;
    bool told = false;
    ExecuteRepositoryDlg(Context(), repository, nullptr, [&](TRepositoryDlg* opened) {
      dialog = opened;
      told = true;
    });
    WaitFor([&] { return told; });
    if (!dialog) throw Exception("The repository could not be read");
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // The first query selected, its description beside the tree.
    TRepositoryFrame* frame = static_cast<TRepositoryDlg*>(dialog)->RepositoryFrame1;
    for (QTreeWidgetItemIterator it(frame->TreeRepository); *it; ++it)
      if ((*it)->data(0, Qt::UserRole).toInt() == TRepositoryFrame::nkQuery) {
        frame->TreeRepository->setCurrentItem(*it);
        break;
      }
    dialog->setWindowModality(Qt::NonModal);
    return Own(std::unique_ptr<QWidget>(dialog));
  }
  // The overview of a demo report's variables.
  QWidget* QueryOverview() {
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Condition register");
    QWidget* window = nullptr;
    bool told = false;
    RvnClientDM->ShowQueryOverview(*Query, [&](QWidget* shown) {
      window = shown;
      told = true;
    });
    WaitFor([&] { return told; });
    if (!window) throw Exception("The overview could not be made");
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    return Own(std::unique_ptr<QWidget>(window));
  }
  QWidget* EditRepositoryDialog() {
    if (RepositoryDefs(Params).empty()) throw Exception("No repository is configured");
    auto* dialog = Own(std::make_unique<TEditRepositoryDlg>(Context(), RepositoryDefs(Params).front().URL));
    bool loaded = false;
    dialog->OnLoaded = [&] { loaded = true; };
    dialog->show();
    WaitFor([&] { return loaded; });
    return dialog;
  }
  QWidget* DatabaseInformation(int page) {
    auto* dialog = Own(std::make_unique<TIBInfoDlg>(Context(), HostDB(Params).GetConnection()));
    dialog->FormShow();
    // The summary is filled when the job that reads the figures has ended.
    while (SessionWork().Busy())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    dialog->Pages->setCurrentIndex(page);
    return dialog;
  }
};

// The window the SQL assistant floats from, as it floats from the explorer:
// its jobs run under this window's contract.
class TAssistantHost : public QMainWindow {
public:
  explicit TAssistantHost(TShellContext context) : Shell(*this, std::move(context)) {}
  TShellWindow Shell;
};

// The designer's Edit page on a query of three statements, the second current.
class TStatementsShot : public QWidget {
public:
  explicit TStatementsShot(TShellContext context) : Shell(*this, std::move(context)) {
    setWindowTitle("Statements");
    Query.SetSQLName("Diabetes review");
    Query.GetParameters().AddNew().SetParamName("Start Date");
    // On the demo's tables, so that the editor's pop-ups offer their fields.
    const char* const statements[][2] = {
        {"Register: patients", "CREATE TEMP TABLE DIAB (PATIENTID INTEGER, SURNAME VARCHAR(40))"},
        {"Register: reviews",
         "SELECT D.PATIENTID, D.SURNAME, COUNT(J.READCODE) AS REVIEWS\r\nFROM DIAB D\r\n"
         "  INNER JOIN JOURNAL J ON (J.PATIENTID = D.PATIENTID)\r\nWHERE J.EVENTDATE BETWEEN $VStart Date$ "
         "AND $TODAY\r\n  AND J.READCODE LIKE 'C10%'\r\nGROUP BY D.PATIENTID, D.SURNAME\r\nORDER BY "
         "D.SURNAME"},
        {"Totals", "SELECT COUNT(*) FROM DIAB"}};
    for (const auto& statement : statements) {
      TStatement& added = Query.GetStatements().AddNew();
      added.SetDescription(statement[0]);
      added.SetSQL(statement[1]);
    }
    Query.SetCurrentStatementQuiet(1);
    auto* layout = new QVBoxLayout(this);
    Frame = new TFrameStatements(Shell, this);
    layout->addWidget(Frame);
    Frame->SetQuery(&Query);
    Frame->FillHostDataBases();
    Frame->Reload();
    Frame->Editor().SetCursorBytePosition(40);
    resize(900, 600);
  }
  // The frame goes before the query it shows.
  ~TStatementsShot() override { delete Frame; }
  TShellWindow Shell;
  TVexaQuery Query;
  TFrameStatements* Frame;
};

// The session's jobs (the dialogs read the program database as jobs) have ended.
void WaitForWork() {
  while (SessionWork().Busy())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
}

// The variables of the demo's report "Condition register" and two more, in a
// query that lives as long as the windows.
struct TDemoVariables : QWidget {
  TVexaQuery Query;
  TDemoVariables() {
    auto add = [this](const char* name, TParamType type, const char* comparator, const char* value1,
                      const char* value2, const char* description) -> TQueryParameter& {
      TQueryParameter& parameter = Query.GetParameters().AddNew();
      parameter.SetParamName(name);
      parameter.SetParamType(type);
      parameter.SetComparator(comparator);
      if (*value1) parameter.SetValue1FromPortable(value1);
      if (*value2) parameter.SetValue2FromPortable(value2);
      parameter.Description = description;
      return parameter;
    };
    TQueryParameter& code = add("ConditionCode", ptText, "=", "C10F.", "", "C10F. Type 2 diabetes mellitus");
    if (TSQLHelpList* helps = SharedSQLHelpList())
      if (TSQLHelp* help = helps->FindByName("Chronic conditions"))
        code.GetSQLHelpGUIDs().push_back(help->GUID);
    add("Audit period", ptPeriod, "BETWEEN", "20240401", "20250331", "Between 01/04/2024 and 31/03/2025");
    add("Minimum age", ptInteger, ">=", "18", "", "18").Published = false;
  }
};

TDemoVariables& DemoVariables(TShots& s) {
  static TDemoVariables* variables = nullptr;
  if (!variables) variables = s.Own(std::make_unique<TDemoVariables>());
  return *variables;
}

TSQLHelp& DemoHelp() {
  TSQLHelp* help = SharedSQLHelpList() ? SharedSQLHelpList()->FindByName("Chronic conditions") : nullptr;
  if (!help) throw Exception("The demo's SQL help \"Chronic conditions\" is not registered");
  if (!help->Loaded && !help->Load()) throw Exception("Unable to read file " + help->GetFilePath());
  return *help;
}

// A list of published helps (empty) that lives as long as the windows.
struct TSQLHelpListHolder : QWidget {
  TSQLHelpList List;
};

TShellContext Context(TShots& s) {
  TShellContext context{s.Params, s.DataModule, s.Prompter, [] { return SessionWork().Busy(); }};
  context.ClientDM = RvnClientDM;
  return context;
}

// The output designer's dialogs on a grid output of the diabetes register:
// patients by age band and sex, a chart of them and an auto filter. The
// dialogs are its children and go before the query they edit.
class TOutputDialogShots : public QWidget {
public:
  explicit TOutputDialogShots(TShellContext context) : Context(std::move(context)) {
    Query.SetSQLName("Diabetes register");
    Grid = dynamic_cast<TQueryOutputGrid*>(Query.GetOutputs().AddNew(otOutputGrid));
    Grid->SetOutputName("Register");
    Grid->ExportToExcel = gekCOM;
    const char* const cells[][3] = {{"Men", "Women", ""},
                                    {"0-39", "12", "9"},
                                    {"40-59", "31", "24"},
                                    {"60-79", "46", "38"},
                                    {"80+", "17", "22"}};
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col) {
        const char* text = row == 0 ? (col == 0 ? "" : cells[0][col - 1]) : cells[row][col];
        if (*text) Grid->OutputObjects.AddObject(odtText, row + 2, col + 1, nullptr).Text = text;
      }
    Grid->Cells.SetSize(8, 30);
    Chart = static_cast<TOutputChart*>(&Grid->OutputObjects.AddObject(odtChart, 8, 1, nullptr));
    Chart->Chart.Title = "Diabetic patients by age";
    Chart->Chart.HasLegend = 1;
    Chart->Chart.LegendPosition = LegendBottom;
    Chart->Chart.Width = 360;
    Chart->Chart.Height = 220;
    Chart->Chart.labValue = 1;
    Label = Grid->OutputObjects.FindByName("OutputData 1");
    TksSSConditionalFormats& formats = Label->GetConditionalFormats();
    TksSSConditionalFormat& high = formats.AddFormat();
    high.SetDefaults();
    high.Comparator = ccGreater;
    high.Formula1 = "40";
    high.Colour = 0xCCCCFF;
    high.Font.Bold = true;
    high.Font.Colour = 0x000080;
    TksSSConditionalFormat& range = formats.AddFormat();
    range.SetDefaults();
    range.Comparator = ccBetween;
    range.Formula1 = "10";
    range.Formula2 = "$VLow limit$";
    range.Colour = 0xCCFFCC;
    Func.FunctionText = "LEFTSTR,3";
    Filter = static_cast<TOutputAutoFilter*>(&Grid->OutputObjects.AddObject(odtAutoFilter, 1, 1, nullptr));
    Filter->SetLeftObject(Grid->OutputObjects.FindByName("OutputData 1"));
    Filter->SetRightObject(Grid->OutputObjects.FindByName("OutputData 14"));
    CellFunc = static_cast<TOutputCellFunc*>(&Grid->OutputObjects.AddObject(odtFunction, 7, 2, nullptr));
    CellFunc->FuncType = cfPercent;
    CellFunc->RangeLeft = 2;
    CellFunc->RangeTop = 3;
    CellFunc->RangeRight = 2;
    CellFunc->RangeBottom = 6;
    CellFunc->InputCellX = 2;
    CellFunc->InputCellY = 5;
    CellFunc->FormatString = "0.0";
  }
  ~TOutputDialogShots() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }
  QWidget* ChartDesigner(const char* type, int page) {
    auto* dialog = new TChartDlg(Context, *Chart, TGridRect{1, 2, 3, 6}, this);
    dialog->btnRange->click();
    dialog->cbChartType->setCurrentIndex(dialog->cbChartType->findText(type));
    dialog->RzPageControl1->setCurrentIndex(page);
    dialog->resize(dialog->sizeHint());
    return dialog;
  }
  TShellContext Context;
  TVexaQuery Query;
  TQueryOutputGrid* Grid;
  TOutputChart* Chart;
  TOutputObject* Label;
  TOutputAutoFilter* Filter;
  TOutputCellFunc* CellFunc;
  TOutputFunc Func;
};

TOutputDialogShots& OutputDialogs(TShots& s) {
  static QPointer<TOutputDialogShots> shots;
  if (!shots) shots = s.Own(std::make_unique<TOutputDialogShots>(s.Context()));
  return *shots;
}

struct TShot {
  const char* Name;
  std::function<QWidget*(TShots& shots)> Make;
};

// A download half done, as the update service reports it.
class TShotApplication : public IZebApplication {
public:
  std::string Name() override { return "KsVexaQuorin"; }
  std::string AvailableVersion() override { return "2.5.0.10"; }
  std::string InstalledVersion() override { return "2.5.0.2"; }
  void StartDownload() override {}
  TZebDownloadStatus DownloadStatus() override {
    return {zdRunning, 1000, 400, "", "Downloading installer: 40%"};
  }
  void CancelDownload() override {}
  void CopyToServer() override {}
} ShotApplication;

// Every window and dialog of the program, one line each, in a state a user
// would see it in.
const TShot Shots[] = {
    {"LoginDialog",
     [](TShots& s) -> QWidget* {
       auto* dialog = s.Own(std::make_unique<TQuorinLoginDlg>(s.Context()));
       dialog->DataName = s.DataModule.DataName;
       dialog->LoginName = s.DataModule.LoginName;
       dialog->Prepare();
       return dialog;
     }},
    {"MainWindow", [](TShots& s) -> QWidget* { return &s.MainForm; }},
    {"Explorer", [](TShots& s) { return s.Explorer(0); }},
    {"ExplorerDatabase", [](TShots& s) { return s.Explorer(1); }},
    {"TableViewerFields", [](TShots& s) { return s.Table(rtTable, 0); }},
    {"TableViewerIndexes", [](TShots& s) { return s.Table(rtTable, 1); }},
    {"TableViewerData", [](TShots& s) { return s.Table(rtTable, 3); }},
    {"TableViewerSource", [](TShots& s) { return s.Table(rtStoredProc, 2); }},
    {"TableViewerFormView",
     [](TShots& s) {
       // Another table: the first one's rows were read to their end by the
       // Data page's window, which stays open.
       auto* window = static_cast<TTableForm*>(s.Table(rtTable, 3, 1));
       window->DataViews->setCurrentWidget(window->FormView);
       s.WaitForWork();
       return window;
     }},

    {"SQLAssistant",
     [](TShots& s) -> QWidget* {
       auto* host = s.Own(std::make_unique<TAssistantHost>(s.Context()));
       auto* assistant = new TSQLAssistantForm(s.Context(), host);
       host->addDockWidget(Qt::RightDockWidgetArea, assistant);
       assistant->setFloating(true);
       assistant->resize(640, 300);
       assistant->ShowRelation(&s.Relation(rtTable));
       s.WaitForWork();
       return assistant;
     }},
    {"UniqueValues",
     [](TShots& s) -> QWidget* {
       TVexaDBRelation& relation = s.Relation(rtTable);
       // The dialog takes the column's own name, as the assistant's field list gives it (the
       // dictionary's field names are qualified by the table's).
       const std::string field = relation.GetFieldNames().at(0).substr(relation.TableName.size() + 1);
       auto* dialog =
           s.Own(std::make_unique<TUniqueValuesDlg>(s.Context(), relation.TableName, field, relation));
       s.WaitForWork();
       return dialog;
     }},
    {"EditDataDictionary",
     [](TShots& s) -> QWidget* {
       auto* dialog = s.Own(std::make_unique<TEditDataDictionaryDlg>(s.Context(), s.Relation(rtTable)));
       s.WaitForWork();
       return dialog;
     }},
    {"QueryCategories",
     [](TShots& s) -> QWidget* {
       auto* dialog = s.Own(std::make_unique<TQueryCatsDlg>(s.Context()));
       s.WaitForWork();
       return dialog;
     }},
    {"EditQueryCategory",
     [](TShots& s) -> QWidget* {
       auto* dialog = s.Own(std::make_unique<TNewQueryCatsDlg>(s.Context(), nullptr));
       s.WaitForWork();
       dialog->EditCategoryName->setText("Chronic disease");
       dialog->CBIcon->setCurrentIndex(0);
       return dialog;
     }},
    {"UserPermissions",
     [](TShots& s) -> QWidget* {
       auto* dialog = s.Own(std::make_unique<TPermissionsDlg>(s.Context()));
       s.WaitForWork();
       return dialog;
     }},
    {"About", [](TShots& s) -> QWidget* { return s.Own(std::make_unique<TAboutBox>(s.Context())); }},
    {"DatabaseInformation", [](TShots& s) -> QWidget* { return s.DatabaseInformation(0); }},
    {"DatabaseInformationAll", [](TShots& s) -> QWidget* { return s.DatabaseInformation(1); }},
    {"Progress",
     [](TShots& s) -> QWidget* {
       ShowProgressDlg(s.Context(), "Purging old data", "Checking temporary tables", paTurnBook, 2);
       ProgressDlg().StepProgress("Dropping temporary tables", 1);
       ProgressDlg().SetStopVisible(true);
       return &ProgressDlg();
     }},
    {"RemoteReportingAlert",
     [](TShots& s) -> QWidget* { return s.Own(std::make_unique<TdlgX5RequiresAction>(s.Context())); }},
    {"SupportRequest", [](TShots& s) { return s.Support(""); }},
    {"SupportRequestError",
     [](TShots& s) { return s.Support("Unable to connect to Host Database :Database not connected"); }},
    {"EmailOutput",
     [](TShots& s) -> QWidget* {
       return s.Own(std::make_unique<TdlgEmailOutput>(
           s.Context(), "Diabetes register output from Demo Practice", s.Params.GetKeyPath(),
           std::vector<std::string>{s.Params.DefaultOutputPath + "/Diabetes register.xlsx"}));
     }},
    {"OutputFiles", [](TShots& s) { return s.OutputFiles(); }},
    {"EmailOutputWebmail",
     [](TShots& s) -> QWidget* {
       auto* dialog = s.Own(std::make_unique<TdlgEmailOutput>(
           s.Context(), "Diabetes register output from Demo Practice", s.Params.GetKeyPath(),
           std::vector<std::string>{s.Params.DefaultOutputPath + "/Diabetes register.xlsx"}));
       // The page last used is restored when the dialog shows.
       dialog->show();
       dialog->pcMailType->setCurrentIndex(1);
       return dialog;
     }},

    {"TextPrompt",
     [](TShots& s) -> QWidget* {
       auto* dialog = s.Own(std::make_unique<TGetTextDlg>(s.Context()));
       dialog->setWindowTitle("New category");
       dialog->Label->setText("Name of the new category");
       dialog->Edit->setText("Chronic disease");
       return dialog;
     }},
    {"EditorOptions",
     [](TShots& s) -> QWidget* {
       return s.Own(
           std::make_unique<TEditorOptionsDlg>(TShellContext{s.Params, s.DataModule, s.Prompter, {}}));
     }},
    {"EditorOptionsEditor",
     [](TShots& s) -> QWidget* {
       auto* dialog =
           s.Own(std::make_unique<TEditorOptionsDlg>(TShellContext{s.Params, s.DataModule, s.Prompter, {}}));
       dialog->PageControl->setCurrentIndex(1);
       return dialog;
     }},
    {"EditorOptionsExport",
     [](TShots& s) -> QWidget* {
       auto* dialog =
           s.Own(std::make_unique<TEditorOptionsDlg>(TShellContext{s.Params, s.DataModule, s.Prompter, {}}));
       dialog->PageControl->setCurrentIndex(2);
       return dialog;
     }},
    {"EditorOptionsAlerts",
     [](TShots& s) -> QWidget* {
       auto* dialog =
           s.Own(std::make_unique<TEditorOptionsDlg>(TShellContext{s.Params, s.DataModule, s.Prompter, {}}));
       dialog->PageControl->setCurrentIndex(3);
       return dialog;
     }},
    {"StatementsFrame",
     [](TShots& s) -> QWidget* {
       return s.Own(std::make_unique<TStatementsShot>(TShellContext{s.Params, s.DataModule, s.Prompter, {}}));
     }},
    {"QueryDesigner", [](TShots& s) { return s.Designer("Diabetes register", {}, true, false); }},
    {"QueryDesignerResult",
     [](TShots& s) {
       return s.Designer("Patients", {"SELECT PATIENTID, SURNAME, FORENAME, DATEOFBIRTH FROM PATIENT"}, false,
                         true);
     }},
    {"QueryDesignerOutput",
     [](TShots& s) {
       // The output whose grid holds the report's conditional format and
       // chart. Its condition is a formula, which the sheet does not
       // preview: the chart's values show the same rule as a cell value
       // condition; the chart's node is selected.
       auto* form = static_cast<TSQLForm*>(s.DesignerOutput());
       auto* page = static_cast<TOutputPage*>(form->OutputPage);
       for (QAction* output : page->OutputButtons->actions())
         if (output->text() == "HbA1c") output->trigger();
       TShots::AwaitWork(form);
       TOutputFrame& frame = *page->OutputFrame1;
       if (TQueryOutputGrid* grid = frame.Grid()) {
         if (TOutputObject* values = grid->OutputObjects.ObjectAt(3, 11);
             values && values->GetConditionalFormats().Count() == 0) {
           TksSSConditionalFormat& format = values->GetConditionalFormats().AddFormat();
           format.SetDefaults();
           format.Comparator = ccGreater;
           format.Formula1 = "58";
           format.Colour = 0xCC99FF;      // rose
           format.Font.Colour = 0x000080; // maroon
           format.Font.Bold = true;
           frame.Redraw();
         }
         for (const TOutputObject& object : grid->OutputObjects)
           if (object.DataType == odtChart)
             for (QTreeWidgetItem* node : frame.TreeOutputs->findItems(
                      QStr(static_cast<const TOutputChart&>(object).Chart.GetChartName()),
                      Qt::MatchExactly | Qt::MatchRecursive)) {
               frame.TreeOutputs->setCurrentItem(node);
               frame.TreeOutputs->scrollToItem(node);
             }
       }
       return form;
     }},
    {"EditorCompletion", [](TShots& s) { return s.EditorPopup("WHERE ", Qt::Key_H); }},
    {"EditorCompletionFields",
     [](TShots& s) {
       return s.EditorPopup(
           static_cast<TSQLForm*>(
               s.Designer("Patients", {"SELECT PATIENT.SURNAME, PATIENT.\r\nFROM PATIENT"}, false, false)),
           0, "PATIENT.SURNAME, PATIENT.", Qt::Key_H);
     }},
    {"EditorVariables", [](TShots& s) { return s.EditorPopup("J.READCODE ", Qt::Key_Q); }},
    {"EditorDate", [](TShots& s) { return s.EditorPopup("J.READCODE ", Qt::Key_D); }},
    {"QueryDesignerDataExport", [](TShots& s) { return s.DesignerOutputNamed("Register feed"); }},
    {"QueryDesignerHitList", [](TShots& s) { return s.DesignerOutputNamed("Register search"); }},
    {"QueryDesignerOutputFiles",
     [](TShots& s) {
       auto* form = static_cast<TSQLForm*>(s.DesignerOutput());
       form->PageControl->setCurrentIndex(TSQLForm::pgOutputFiles);
       TShots::AwaitWork(form);
       return form;
     }},
    {"QueryDesignerResultFormView",
     [](TShots& s) {
       auto* form = static_cast<TSQLForm*>(s.Designer(
           "Patients", {"SELECT PATIENTID, SURNAME, FORENAME, DATEOFBIRTH FROM PATIENT"}, false, true));
       form->ResultGrid->Tabs->setCurrentWidget(form->ResultGrid->FormView);
       return form;
     }},
    {"StatusVariables", [](TShots& s) { return s.DesignerStatus(TSQLStatusForm::VariablesIndex); }},
    {"StatusDescription", [](TShots& s) { return s.DesignerStatus(TSQLStatusForm::DescriptionIndex); }},
    {"StatusPlan", [](TShots& s) { return s.DesignerStatus(TSQLStatusForm::PlanIndex); }},
    {"QueryDesignerReplace",
     [](TShots& s) {
       auto* form = static_cast<TSQLForm*>(s.Designer("Diabetes register", {}, true, false));
       form->Shell().Action("dxBarBReplace")->trigger();
       form->QueryWizards->ReplaceFrame->cbSearch->setEditText("J.PATIENTID");
       form->QueryWizards->ReplaceFrame->cbReplace->setEditText("J.PATID");
       return form;
     }},
    {"OutputCellLabel",
     [](TShots& s) -> QWidget* {
       s.LabelQuery = std::make_unique<TVexaQuery>();
       s.LabelQuery->GetParameters().AddNew().SetParamName("Review period");
       auto* dialog = s.Own(std::make_unique<TOutputCellLabelDlg>(s.Context(), *s.LabelQuery));
       dialog->setWindowTitle("Define Output cell label");
       dialog->SetText("Reviews between $VReview period$");
       return dialog;
     }},
    {"QueryDesignerError",
     [](TShots& s) { return s.Designer("Failing", {"SELECT NO_SUCH_COLUMN FROM PATIENT"}, false, true); }},
    {"QueryDesignerProperties",
     [](TShots& s) {
       auto* form = static_cast<TSQLForm*>(s.Designer("Diabetes register", {}, true, false));
       if (form->Query().GetDescription().empty())
         form->Query().SetDescription(
             "<P><B>Diabetes register</B></P>\r\nPatients with a diabetes code, for the "
             "annual review.<UL><LI>Type 1<LI>Type 2</UL>\r\n"
             "<A href=\"https://example.org/diabetes\">Guidance</A>");
       form->Query().RunPeriod = TDateTime{95.0 / 86400.0};
       form->PageControl->setCurrentIndex(TSQLForm::pgProperties);
       return form;
     }},
    {"QueryDesignerTemplates",
     [](TShots& s) {
       auto* form = static_cast<TSQLForm*>(s.Designer("Diabetes register", {}, true, false));
       auto base = std::make_unique<TVexaQuery>();
       base->SetSQLName("Condition register");
       base->NewGUID();
       form->Query().GetImportTemplates().push_back(std::move(base));
       auto gone = std::make_unique<TVexaQuery>();
       gone->SetSQLName("Retired practice list");
       gone->NewGUID();
       form->Query().GetImportTemplates().push_back(std::move(gone));
       form->PageControl->setCurrentIndex(TSQLForm::pgTemplates);
       TShots::AwaitWork(form);
       form->TemplatesPage->lstTemplates->setCurrentRow(0);
       return form;
     }},
    {"QueryDesignerSearch",
     [](TShots& s) {
       auto* form = static_cast<TSQLForm*>(s.Designer("Diabetes register", {}, true, false));
       form->Shell().Action("dxBarBSearch")->trigger();
       form->QueryWizards->SearchFrame->cbSearch->setEditText("PATIENT");
       form->QueryWizards->SearchFrame->Search(false);
       return form;
     }},
    {"HTMLEditor",
     [](TShots& s) -> QWidget* {
       auto* editor = s.Own(std::make_unique<Thtmleditor>(Context(s)));
       editor->SetText("<P align=\"center\"><B>Diabetes register</B></P>\r\nPatients with a diabetes code, "
                       "for the <I>annual review</I>.\r\n<UL>\r\n<LI>Type 1\r\n<LI>Type 2\r\n</UL>\r\n"
                       "<A href=\"https://example.org/diabetes\">Guidance</A>");
       QTextCursor cursor = editor->Memo->textCursor();
       cursor.setPosition(24);
       editor->Memo->setTextCursor(cursor);
       return editor;
     }},
    {"QueryPassword",
     [](TShots& s) -> QWidget* { return s.Own(std::make_unique<TdlgQueryPassword>(s.Context(), "secret")); }},
    {"TemplateChooser",
     [](TShots& s) -> QWidget* {
       std::optional<std::vector<TVexaQuery*>> templates;
       LoadTemplateQueries(Context(s), &s.MainForm,
                           [&](std::vector<TVexaQuery*> found) { templates = found; });
       while (!templates)
         QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
       return s.Own(std::make_unique<TdlgTemplates>(s.Context(), *templates));
     }},
    {"SaveQuery",
     [](TShots& s) -> QWidget* {
       auto* query = new TVexaQuery;
       query->SetSQLName("Diabetes register");
       auto* dialog = s.Own(std::make_unique<TQuerySaveDlg>(s.Context(), *query));
       // The query lives as long as its dialog.
       QObject::connect(dialog, &QObject::destroyed, [query] { delete query; });
       while (!dialog->FrameTreeCats1->Loaded())
         QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
       return dialog;
     }},
    {"VariableList",
     [](TShots& s) -> QWidget* {
       auto* window = s.Own(std::make_unique<QDialog>());
       // The list as the designer's pane shows it, in a window with the contract.
       new TShellWindow(*window, s.Context());
       window->setWindowTitle("Variables");
       auto* frame = new TParamListFrame(window);
       auto* layout = new QVBoxLayout(window);
       layout->addWidget(frame);
       frame->Attach(window, &DemoVariables(s).Query);
       frame->Reload(true);
       frame->SelectParameter(DemoVariables(s).Query.GetParameters().FindByName("ConditionCode"));
       window->resize(frame->sizeHint().width() * 2, frame->sizeHint().height());
       return window;
     }},
    {"VariableDialog",
     [](TShots& s) -> QWidget* {
       TVexaQuery& query = DemoVariables(s).Query;
       return s.Own(std::make_unique<TParamDlg>(Context(s),
                                                *query.GetParameters().FindByName("ConditionCode"),
                                                TParamOwner{&query, nullptr}, true));
     }},
    {"VariableDialogPeriod",
     [](TShots& s) -> QWidget* {
       TVexaQuery& query = DemoVariables(s).Query;
       return s.Own(std::make_unique<TParamDlg>(Context(s), *query.GetParameters().FindByName("Audit period"),
                                                TParamOwner{&query, nullptr}, false));
     }},
    {"SQLHelpList",
     [](TShots& s) -> QWidget* {
       auto* dialog =
           s.Own(std::make_unique<TSQLHelpListDlg>(Context(s), *SharedSQLHelpList(), ptNone, false));
       WaitForWork();
       dialog->TreeSQLHelp->expandAll();
       return dialog;
     }},
    {"SQLHelpDefinition",
     [](TShots& s) -> QWidget* {
       auto* dialog = s.Own(std::make_unique<TSQLHelpDlg>(Context(s), false, DemoHelp()));
       WaitForWork();
       return dialog;
     }},
    {"PublishedHelp",
     [](TShots& s) -> QWidget* {
       auto* published = s.Own(std::make_unique<TSQLHelpListHolder>());
       auto* dialog =
           s.Own(std::make_unique<TParamHelpListDlg>(Context(s), "ConditionCode", published->List, ptText));
       WaitForWork();
       return dialog;
     }},
    {"SQLHelpItems",
     [](TShots& s) -> QWidget* {
       auto* dialog = s.Own(std::make_unique<TSelSQLHelpItemDlg>(Context(s), DemoHelp(), true));
       WaitForWork();
       return dialog;
     }},
    {"RunQuery",
     [](TShots& s) -> QWidget* {
       return s.Ready(std::make_unique<TRunQueryDlg>(s.Context(), "Practice indicators"));
     }},
    {"ChooseIterator",
     [](TShots& s) -> QWidget* {
       auto* run = s.Ready(std::make_unique<TRunQueryDlg>(s.Context(), "Condition register"));
       run->hide();
       auto* dialog = s.Ready(std::make_unique<TIteratorDlg>(s.Context(), run->Runner()));
       dialog->SelectVariable(0);
       s.WaitForJobs();
       return dialog;
     }},
    {"QueryComplete",
     [](TShots& s) -> QWidget* { return s.Own(std::make_unique<TdlgQueryFinished>(s.Context())); }},
    {"ScriptRunner",
     [](TShots& s) -> QWidget* {
       auto dialog = std::make_unique<TdlgRunScript>(s.Context());
       dialog->ScriptFile = s.Params.SQLScriptPath + "/Diabetes audit.kqs";
       auto* runner = s.Ready(std::move(dialog));
       // The commands as the user sees them: the screenshot's event passes never idle.
       TShellWindow::Of(runner)->UpdateActions();
       return runner;
     }},
    {"ScriptRunnerComplete",
     [](TShots& s) -> QWidget* {
       TdlgRunScript* runner = s.Script("Welcome", "<ScriptStep StepType=\"DisplayText\" Visible=\"True\">\n"
                                                   "<Title>Welcome</Title>\n<Prompt>The practice's "
                                                   "monthly reports follow.</Prompt>\n</ScriptStep>\n");
       runner->ActionNextExecute();
       s.WaitForJobs();
       TShellWindow::Of(runner)->UpdateActions();
       return runner;
     }},
    {"ScriptRunnerError",
     [](TShots& s) -> QWidget* {
       return s.Script(
           "Retired audit",
           "<ScriptStep StepType=\"ExecuteQuery\" Visible=\"True\" "
           "QueryGUID=\"{0E0E0E0E-1111-2222-3333-444444444444}\" QueryName=\"Retired practice list\">\n"
           "<Title>Running the retired list</Title>\n<Prompt>The list is being built.</Prompt>\n"
           "</ScriptStep>\n");
     }},
    {"ScriptRunnerCopy",
     [](TShots& s) -> QWidget* {
       return s.Script("Hypertension audit",
                       "<ScriptStep StepType=\"SetVariable\" Visible=\"True\" "
                       "QueryGUID=\"{552F221E-B7AB-4E7C-A3AC-F54654B36822}\" "
                       "QueryName=\"Hypertension blood pressure control\" VariableName=\"AuditPeriod\" "
                       "ShowComparator=\"False\">\n<Title>Audit period</Title>\n"
                       "<Prompt>The audit period of the diabetes register is used again: press Next to "
                       "take it.</Prompt>\n<Value1></Value1>\n<Copy><QueryGUID>"
                       "{1165C91E-8F4D-4CB5-A3F2-020FD336C4D9}</QueryGUID><VariableName>AuditPeriod"
                       "</VariableName><CloseAfterCopy>True</CloseAfterCopy></Copy>\n</ScriptStep>\n");
     }},
    {"PromptInformation",
     [](TShots& s) {
       return s.Box("There are no temporary tables to drop", TMsgDlgType::mtInformation, mbOK);
     }},
    {"PromptConfirmation",
     [](TShots& s) {
       return s.Box("DROP 3 TEMPORARY TABLE(S).\r\n\r\nPlease ensure that all other users are logged out of "
                    "Quorin \r\nbefore you do this.\r\nProceed ?",
                    TMsgDlgType::mtConfirmation, mbYes | mbNo);
     }},
    {"PromptWarning",
     [](TShots& s) {
       return s.Box("Please close open windows before quitting", TMsgDlgType::mtWarning, mbOK);
     }},
    {"Repository", [](TShots& s) { return s.RepositoryDialog(); }},
    {"EditRepository", [](TShots& s) { return s.EditRepositoryDialog(); }},
    {"QueryOverview", [](TShots& s) { return s.QueryOverview(); }},
    {"UpdateDownload",
     [](TShots& s) -> QWidget* { return s.Own(std::make_unique<TdlgUpdate>(s.Context(), ShotApplication)); }},
    {"Help",
     [](TShots& s) -> QWidget* {
       auto* viewer = s.Own(std::make_unique<THelpViewer>(s.Context(), GetShareDir() + "help/KsVexaQuorin"));
       viewer->ShowPage(GetShareDir() + "help/KsVexaQuorin/importfromrepository.html");
       return viewer;
     }},
    {"ChartDesigner", [](TShots& s) { return OutputDialogs(s).ChartDesigner("Clustered column", 0); }},
    {"ChartDesignerFlatType", [](TShots& s) { return OutputDialogs(s).ChartDesigner("3D Pie", 0); }},
    {"ChartDesignerSeries", [](TShots& s) { return OutputDialogs(s).ChartDesigner("Bar Clustered", 3); }},
    {"ConditionalFormatting",
     [](TShots& s) -> QWidget* {
       TOutputDialogShots& o = OutputDialogs(s);
       return new TDlgConditionalFormat(o.Context, o.Label->GetConditionalFormats(), &o);
     }},
    {"FormatCells",
     [](TShots& s) -> QWidget* {
       TOutputDialogShots& o = OutputDialogs(s);
       const TksSSConditionalFormat& format = *o.Label->GetConditionalFormats().GetItem(0);
       return new TDlgFormatCells(o.Context, format.Colour, format.Font, &o);
     }},
    {"OutputFieldFunction",
     [](TShots& s) -> QWidget* {
       TOutputDialogShots& o = OutputDialogs(s);
       return new TOutputFormatDlg(o.Context, o.Func, *o.Label, &o);
     }},
    {"CalculationCell",
     [](TShots& s) -> QWidget* {
       TOutputDialogShots& o = OutputDialogs(s);
       return new TOutputCellFuncDlg(o.Context, *o.CellFunc, o.Grid->GetGridRect(), &o);
     }},
    {"ChooseField",
     [](TShots& s) -> QWidget* {
       return new TdlgChooseField(OutputDialogs(s).Context, "HBA1C",
                                  {"PATIENT_ID", "SURNAME", "HBA1C_RESULT", "REVIEW_DATE"},
                                  &OutputDialogs(s));
     }},
    {"AutoFilter",
     [](TShots& s) -> QWidget* {
       TOutputDialogShots& o = OutputDialogs(s);
       return new TdlgAutoFilter(o.Context, *o.Filter, &o);
     }},
    {"DatasetWizard",
     [](TShots& s) -> QWidget* {
       TDatasetWizardChoice choice;
       choice.HeaderColour = 0xC0C0C0;
       return new TdlgDatasetWizard(OutputDialogs(s).Context, choice, &OutputDialogs(s));
     }},
    {"PromptError",
     [](TShots& s) {
       return s.Box("Unable to connect to Host Database :Database not connected", TMsgDlgType::mtError, mbOK);
     }},
};

void UseDarkPalette() {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QPalette dark;
  const QColor window(45, 45, 48), base(30, 30, 30), text(230, 230, 230), disabled(128, 128, 128);
  dark.setColor(QPalette::Window, window);
  dark.setColor(QPalette::WindowText, text);
  dark.setColor(QPalette::Base, base);
  dark.setColor(QPalette::AlternateBase, window);
  dark.setColor(QPalette::ToolTipBase, base);
  dark.setColor(QPalette::ToolTipText, text);
  dark.setColor(QPalette::Text, text);
  dark.setColor(QPalette::Button, window);
  dark.setColor(QPalette::ButtonText, text);
  dark.setColor(QPalette::BrightText, Qt::red);
  dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
  dark.setColor(QPalette::HighlightedText, Qt::black);
  dark.setColor(QPalette::Link, QColor(90, 160, 240));
  dark.setColor(QPalette::PlaceholderText, disabled);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    dark.setColor(QPalette::Disabled, role, disabled);
  QApplication::setPalette(dark);
}

// Qt's offscreen platform with a screen of a common desktop's size (its own
// is 800 x 600, on which message boxes wrap their lines early), unless the
// caller chose a platform.
void UseOffscreenDesktop(const std::string& folder) {
  if (std::getenv("QT_QPA_PLATFORM")) return;
  const std::string config = folder + "/screen.json";
  std::ofstream(config)
      << R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
      << R"( "logicalDpi": 96}], "windowFrameMargins": false})";
  // Before the application object and any thread.
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1); // NOLINT(concurrency-mt-unsafe)
}

// The offscreen platform's notes on what it cannot do are no news here.
void QuietPlatformNotes(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (message.startsWith("This plugin does not support")) return;
  std::cerr << (type == QtDebugMsg ? "" : "qt: ") << message.toStdString() << "\n";
}

// The keys of the window the shot shows, one line each:
//   window <shot> <class> <objectName>
//   command <shot> <command> <key> "<caption>"      (commands with a key)
//   clash <shot> <key>: <owner>, <owner> (focus <control>)
//   mnemonic <shot> <key>: <owner>, ...                (Alt+letter of captions)
//   clash <shot> <key>: <owner>, <owner> (mnemonic)
//   control <shot> <control> <key>                  (keys a control answers itself)
// a clash being a key more than one enabled action owns with the focus on
// that control (each focusable control shown is tried), one an enabled
// action owns where a control answers it itself (the SQL editor's pop-up
// keys), or an Alt+letter that more than one caption (or a caption and an
// action) owns. A window outside the
// window contract is listed as "nocontract <shot> <class> <objectName>", a
// pane or frame shown on its own (a floating dock widget) as "pane ...".
// The number of clashes found.
int KeyList(const std::string& shot, QWidget& shown) {
  QWidget& window = *shown.window();
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(window).name(), nullptr, nullptr, &status);
  const std::string id =
      shot + " " + (demangled ? demangled : typeid(window).name()) + " " + StdStr(window.objectName());
  std::free(demangled);
  TShellWindow* shell = TShellWindow::Of(&window);
  if (!shell && !qobject_cast<QMainWindow*>(&window) && !qobject_cast<QDialog*>(&window)) {
    // A pane or frame on its own: its keys are those of the window it goes into.
    std::cout << "pane " << id << std::endl;
    return 0;
  }
  if (!shell) {
    std::cout << "nocontract " << id << std::endl;
    return 0;
  }
  std::cout << "window " << id << std::endl;
  shell->UpdateActions();
  for (const auto& [name, command] : shell->Commands())
    for (const QKeySequence& key : command->shortcuts())
      std::cout << "command " << shot << " " << name << " "
                << StdStr(key.toString(QKeySequence::PortableText)) << " \"" << StdStr(command->text())
                << "\"" << std::endl;
  std::vector<const QWidget*> controls{&window};
  for (const QWidget* control : window.findChildren<QWidget*>())
    if (control->focusPolicy() != Qt::NoFocus && control->isVisible() && control->isEnabled() &&
        control->window() == &window)
      controls.push_back(control);
  std::vector<std::string> told;
  for (const QWidget* control : controls)
    for (const std::string& clash : shell->KeyClashes(control)) {
      if (std::find(told.begin(), told.end(), clash) != told.end()) continue;
      told.push_back(clash);
      std::cout << "clash " << shot << " " << clash << " (focus "
                << (control->objectName().isEmpty() ? control->metaObject()->className()
                                                    : StdStr(control->objectName()))
                << ")" << std::endl;
    }
  for (const TSQLEditor* editor : window.findChildren<TSQLEditor*>()) {
    if (!editor->isVisible()) continue;
    const std::string name = StdStr(editor->objectName());
    for (const QKeySequence& key : TSQLEditor::PopupKeys()) {
      const std::string text = StdStr(key.toString(QKeySequence::PortableText));
      std::cout << "control " << shot << " " << name << " " << text << std::endl;
      for (QObject* owner : shell->KeyOwners(key, editor)) {
        told.push_back(text);
        std::cout << "clash " << shot << " " << text << ": " << name << ", " << StdStr(owner->objectName())
                  << " (focus " << name << ")" << std::endl;
      }
    }
  }
  int mnemonicClashes = 0;
  for (const TMnemonic& mnemonic : WindowMnemonics(window)) {
    std::string owners;
    for (const std::string& owner : mnemonic.Owners)
      owners += (owners.empty() ? " " : ", ") + owner;
    std::cout << "mnemonic " << shot << " " << mnemonic.Key << ":" << owners << std::endl;
    if (mnemonic.Owners.size() < 2) continue;
    ++mnemonicClashes;
    std::cout << "clash " << shot << " " << mnemonic.Key << ":" << owners << " (mnemonic)" << std::endl;
  }
  return static_cast<int>(told.size()) + mnemonicClashes;
}

// Lets the window lay itself out and paint, as a shown window would.
void Settle() {
  for (int i = 0; i < 3; ++i)
    QApplication::processEvents();
}

int Run(const std::vector<std::string>& args, char** argv) {
  bool dark = false;
  bool keys = false;
  std::string suffix;
  QStringList only;
  std::vector<std::string> rest;
  // The windows' last jobs (a table window closes its rows) end first.
  TShots::WaitForWork();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--dark")
      dark = true;
    else if (args[i] == "--keys")
      keys = true;
    else if (args[i] == "--suffix" && i + 1 < args.size())
      suffix = args[++i];
    else if (args[i] == "--only" && i + 1 < args.size())
      only = QString::fromStdString(args[++i]).split(',');
    else if (args[i].rfind("--", 0) == 0)
      throw EUsage("Unknown option " + args[i]);
    else
      rest.push_back(args[i]);
  }
  if (rest.size() != 3) throw EUsage("three arguments expected");
  const char* password = std::getenv("QUORIN_PASSWORD");
  if (!password) throw EUsage("QUORIN_PASSWORD is not set");
  const QString outDir = QString::fromStdString(rest[0]);
  if (!QDir().mkpath(outDir)) throw Exception("Cannot make the folder " + rest[0]);

  QTemporaryDir screenFolder;
  UseOffscreenDesktop(StdStr(screenFolder.path()));
  qInstallMessageHandler(QuietPlatformNotes);
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  QApplication::setApplicationName("Kestrin Quorin");
  if (dark) UseDarkPalette();

  auto params = std::make_unique<TQuorinParams>();
  TPrintingPrompter prompter;
  auto dataModule = std::make_unique<TDataModuleSQL>(std::make_shared<TPrompterErrorSink>(prompter));
  THooksToken services = InstallEngineServices(*params, *dataModule);
  services.Join(InstallShellServices(*params));
  InstallShellMessagePump();
  int exitCode = 0;
  {
    auto clientDM = std::make_unique<TRvnClientDM>(prompter);
    TShellContext context{*params, *dataModule, prompter, [] { return SessionWork().Busy(); }};
    context.ClientDM = clientDM.get();
    auto mainForm = std::make_unique<TMainForm>(context, ReadCommandLine({rest[1], rest[2], password}));
    clientDM->SetContext(context);
    std::optional<bool> started;
    mainForm->InitialiseInterfaces([&](bool result) { started = result; });
    while (!started)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!*started) throw Exception("The login to " + rest[1] + " failed");
    // Nothing modal (the remote-reporting alert) may open when the window shows.
    mainForm->ServerMode = true;
    mainForm->ShowInterface();
    TShots shots{*params, *dataModule, prompter, *mainForm, {}, {}, {}, {}};
    for (const TShot& shot : Shots) {
      if (!only.isEmpty() && !only.contains(shot.Name)) continue;
      try {
        QWidget* window = shot.Make(shots);
        window->show();
        Settle();
        const QString file = outDir + "/" + shot.Name + QString::fromStdString(suffix) + ".png";
        if (keys) {
          if (KeyList(shot.Name, *window) > 0) exitCode = 1;
        } else {
          if (!window->grab().save(file)) throw Exception("Cannot write " + file.toStdString());
          std::cout << file.toStdString() << std::endl;
        }
        if (window != mainForm.get()) window->hide();
      } catch (const std::exception& e) {
        std::cerr << "quorin-screenshots: " << shot.Name << ": " << TerminalText(e.what()) << "\n";
        exitCode = 1;
      }
    }
    shots.Made.clear();
    shots.Query.reset();
    FreeProgressDlg();
    // The windows freed above unlock their reports in jobs: the main window
    // closes once those have ended.
    TShots::WaitForWork();
    mainForm->close();
    mainForm.reset();
    clientDM.reset();
    // The windows' own closing work (unlocks) ends before the data module goes.
    FreeSessionWork();
  }
  SetProcessMessagesHook(nullptr);
  services.Remove();
  dataModule.reset();
  params.reset();
  return exitCode;
}

} // namespace

int main(int argc, char** argv) {
  const int code = RunToolMain("quorin-screenshots", Usage, argc, argv,
                               [argv](const std::vector<std::string>& args) { return Run(args, argv); });
  // An attach or a detach the engine never returned from was left to it: its
  // own shut-down at exit would wait for it for ever.
  EndProcessIfFirebirdCallLeft(code);
  return code;
}
