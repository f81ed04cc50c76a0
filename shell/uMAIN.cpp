/*
 * Runs the program's main window: its commands, menus and toolbar, the login, the list of open
 * windows and the shut-down. The constructor creates the commands and copies the command line into
 * the session; InitialiseInterfaces then logs in, applies the user's rights and purges old tables,
 * and reports the outcome through a callback. Database work mostly goes through FShell.RunJob as a
 * job and a completion, with results passed between them in shared pointers. LoggedIn and
 * FRightEnabled decide which commands can be used. FormClose ends by submitting the clean-up that
 * disconnects the databases.
 */
#include "shell/uMAIN.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <memory>

#include "designer/uEditorOptionsDlg.h"
#include "designer/uSQLForm.h"
#include "designer/uSQLHelpListDlg.h"
#include "engine/uRepository.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "platform/db/ksDBConnection.h"
#include "shell/uAbout.h"
#include "shell/uCategoryDlgs.h"
#include "shell/uEditRepositoryDlg.h"
#include "shell/uIBInfoDlg.h"
#include "shell/uPermissionsDlg.h"
#include "shell/uProgressDialog.h"
#include "shell/uQuorinLogin.h"
#include "shell/uRepositoryDlg.h"
#include "shell/uRunScriptDlg.h"
#include "shell/uShellServices.h"
#include "shell/uSupportDlg.h"
#include "shell/uX5RequiresAction.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uUserRights.h"

namespace {

const char* const ProductTitle = "Kestrin Quorin";

// What Delete Orphaned Queries tells the user it did, with the reports it
// kept because someone has them open.
std::string OrphansRemovedText(int removed, const std::vector<std::string>& kept = {}) {
  // With nothing deleted the wording depends on kept: an empty list means that none were found,
  // otherwise that none was deleted. The kept entries follow, set off by one blank line and then
  // one to a line.
  std::string text = removed == 0   ? std::string(kept.empty() ? "No orphaned queries were found"
                                                               : "No orphaned query was deleted")
                     : removed == 1 ? std::string("1 orphaned query was deleted")
                                    : std::to_string(removed) + " orphaned queries were deleted";
  for (std::size_t i = 0; i < kept.size(); ++i)
    text += (i == 0 ? "\r\n\r\n" : "\r\n") + kept[i];
  return text;
}

// How many reports Delete Orphaned Queries would delete, with their names;
// every one of the catalogue, when all says so (what all says comes first).
std::string OrphansQuestion(const std::vector<TOrphanedQuery>& found, const std::string& all) {
  // Limits the length of the message box. With 23 reports found, 20 names are listed, followed by
  // "... and 3 more".
  constexpr std::size_t Listed = 20;
  std::string text = all.empty() ? std::string() : all + ".\r\n\r\n";
  text += found.size() == 1 ? std::string("1 report has no query file")
                            : std::to_string(found.size()) + " reports have no query file";
  text += " and would be deleted:";
  for (std::size_t i = 0; i < found.size() && i < Listed; ++i)
    text += "\r\n" + found[i].Name;
  if (found.size() > Listed) text += "\r\n... and " + std::to_string(found.size() - Listed) + " more";
  return text + (found.size() == 1 ? "\r\n\r\nDelete it?" : "\r\n\r\nDelete them?");
}

std::string TrueFalse(bool value) {
  return value ? "True" : "False";
}

Qt::ToolButtonStyle ToolButtonStyleOf(int barStyle) {
  // The number comes from the stored settings. Values other than 2, 3 and 4 fall back to icons
  // only, so an unknown one does no harm to the toolbar.
  switch (barStyle) {
  case 2:
    return Qt::ToolButtonTextBesideIcon;
  case 3:
    return Qt::ToolButtonTextUnderIcon;
  case 4:
    return Qt::ToolButtonTextOnly;
  default:
    return Qt::ToolButtonIconOnly;
  }
}

} // namespace

TMainForm::TMainForm(TShellContext context, const TCommandLine& commandLine, TMainFormWindows windows)
    : KsIniFileStore1(FShell.IniStore), FContext(context), FShell(*this, context),
      FWindows(std::move(windows)) {
  setObjectName("MainForm");
  // The windows this one makes and opens are listed here.
  FContext.Host = this;
  // New Query and opening a query make a designer window unless the caller gave its own factory.
  if (!FWindows.Makers[TWindowKey::wkQuery])
    FWindows.Makers[TWindowKey::wkQuery] = [this](const TWindowKey& key, const std::string& name) {
      // The result is null for a key that is not a query name, and OpenWindow then lists nothing.
      // An empty name in the key marks a new query, which is passed on as the last argument.
      return key.IsQueryName() ? CreateSQLForm(FContext, name, key.Name().empty()) : nullptr;
    };
  FShell.StateSection = "SaveState";
  FShell.BusyCloseReason = "Please wait for the database work in progress to end before quitting";
  FShell.OnCommandEnabled = [this](const std::string& name) { return CommandEnabled(name); };
  FShell.OnCanClose = [this](std::string& reason) { return CanClose(reason); };
  FShell.OnRestoreState = [this](TKsIniFileStore& store, const std::string&) {
    // The current style is the default, so a store without the value leaves the bars as they are.
    SetBarStyle(store.ReadInteger("Menu", "MenuStyle", FBarManagerStyle));
    FContext.Params.ExcelDrawCharts = store.ReadBool("EditorOptionsDlg", "ExcelDrawCharts", true);
  };
  FShell.OnSaveState = [this](TKsIniFileStore& store, const std::string&) {
    store.WriteInteger("Menu", "MenuStyle", BarStyle);
  };
  CreateCommands();
  // A strip of the menu and the toolbar, with no band below them.
  resize(640, layout()->sizeHint().height());
  FormCreate(commandLine);
  // Comes after FormCreate because the caption shows the log level and the missing host
  // connection, both of which the command line can set.
  UpdateCaption();
  FShell.Context().WorkService().AddBusyListener(this, [this] { BusyChanged(); });
}

TMainForm::~TMainForm() {
  // The automation server told its clients when the window closed (OnClosed).
  FRegistry.reset();
  // Override cursors form a stack shared by the whole application. The one this window pushed has
  // to be popped if it goes while work is still running.
  if (FWaitCursor) QApplication::restoreOverrideCursor();
}

// The pointer and its window are set together, and null clears both. Callers test Explorer()
// before they use it.
void TMainForm::SetExplorer(IQueryExplorer* explorer) {
  FExplorer = explorer;
  FExplorerWindow = explorer ? &explorer->Window() : nullptr;
}

void TMainForm::FormCreate(const TCommandLine& commandLine) {
  AutoLogin = false;
  LoggedIn = false;
  Closing = false;
  ServerMode = commandLine.AutomationStart();
  // The switch value for "not given" leaves the log level as it was.
  if (commandLine.LogLevel != NoLogLevelSwitch) FContext.DataModule.SetLogLevel(commandLine.LogLevel);
  FContext.Params.NoHostConnect = commandLine.NoHostConnect;
  // A connection string is taken over only together with a data name; given alone it has no effect
  // here. It is still applied when the data name was refused, since the exception ends inside the
  // inner block.
  if (commandLine.DataNameGiven) {
    try {
      FContext.DataModule.SetDataName(commandLine.DataName);
    } catch (const std::exception& e) {
      // A data name that names no INI file: the login finds none and says so.
      FContext.DataModule.Log("Data name refused", lmGeneral, llWarning, e.what());
    }
    if (!commandLine.ConnectionString.empty())
      FContext.Params.ConnectionString = commandLine.ConnectionString;
  }
  // Only stores the credentials and the wish to log in. The login itself waits for
  // InitialiseInterfaces, so nothing in this method connects to a database.
  if (commandLine.AutoLogin) {
    FContext.DataModule.LoginName = commandLine.LoginName;
    FContext.DataModule.Password = commandLine.Password;
    AutoLogin = true;
  } else if (!commandLine.LoginName.empty()) {
    // The login dialog asks for the password, the login filled in.
    FContext.DataModule.LoginName = commandLine.LoginName;
  }
}

QAction* TMainForm::AddItem(QWidget* place, const char* itemName, const char* commandName,
                            const char* caption) {
  return FShell.AddItem(place, itemName, commandName, caption ? QString(caption) : QString());
}

void TMainForm::CreateCommands() {
  QStyle* style = QApplication::style();
  // Commands that work on the program or host databases: only after a login.
  auto loggedIn = [this](std::string&) { return LoggedIn; };
  // Commands of the companion programs: only with the client data module.
  auto client = [this](std::string&) { return FShell.Context().ClientDM != nullptr; };
  // The commands are defined before the menus and the toolbar, whose items refer to them by name;
  // one command can thus appear in several places. An Enabled function may fill in the reason why
  // its command cannot be used. FileExit1 alone is marked WhileBusy, because Exit() deals with
  // running work itself.
  FShell.AddCommands({
      {.Name = "FileNew1",
       .Caption = "&New Query",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_N)},
       .Icon = style->standardIcon(QStyle::SP_FileIcon),
       .Run = [this] { OpenWindow(TWindowKey::QueryName("")); }},
      {.Name = "FileExit1",
       .Caption = "E&xit",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_Q)},
       .Run = [this] { Exit(); },
       .WhileBusy = true},
      {.Name = "ActDbExplorer",
       .Caption = "DB Explorer",
       .Icon = style->standardIcon(QStyle::SP_DirIcon),
       .Run =
           [this] {
             // Works as a switch: a visible explorer is hidden, a hidden one is shown and brought
             // to the front. Without an explorer nothing happens.
             IQueryExplorer* explorer = Explorer();
             if (!explorer) return;
             if (explorer->Window().isVisible())
               explorer->Window().hide();
             else
               TWindowRegistry::Activate(&explorer->Window());
           },
       .Enabled = loggedIn},
      {.Name = "ActionCategories",
       .Caption = "Edit Query &Categories",
       .Run =
           [this] {
             // The tree is refreshed only when the dialog returns true, and the explorer is looked
             // up after the dialog has closed.
             if (ExecuteQueryCatsDlg(FContext, this) && Explorer()) Explorer()->Refresh();
           },
       .Enabled = loggedIn},
      {.Name = "ActionUsers",
       .Caption = "&User permissions",
       .Run = [this] { ExecutePermissionsDlg(FContext, this); },
       .Enabled = loggedIn},
      {.Name = "ActionSQLHelp",
       .Caption = "Edit &SQL Help",
       .Run =
           [this] {
             if (TSQLHelpList* helps = SessionSQLHelpList()) ExecuteSQLHelpListDlg(FContext, *helps, this);
           },
       .Enabled = loggedIn},
      {.Name = "ActionUpdate",
       .Caption = "Look for Update",
       .Run =
           [this] {
             if (FShell.Context().ClientDM) FShell.Context().ClientDM->CheckForUpdate();
           },
       .Enabled = client},
      {.Name = "ActionEditRepository",
       .Caption = "&Edit repository",
       .Run = [this] { ExecuteEditRepositoryDlg(FContext, this); },
       .Enabled = loggedIn},
      {.Name = "ActionNewRepository",
       .Caption = "&New repository",
       .Run = [this] { ExecuteEditRepositoryDlgNew(FContext, this); },
       .Enabled = loggedIn},
      {.Name = "ActionSupport",
       .Caption = "Support",
       .Run = [this] { ExecuteSupportDlg(FContext, SupportLogFile()); }},
      {.Name = "ActionDeleteOrphans",
       .Caption = "Delete Orphaned Queries",
       .Run = [this] { DeleteOrphanedQueries(); },
       .Enabled = loggedIn},
      {.Name = "ActionDBInfo",
       .Caption = "Database Info",
       .Run = [this] { ExecuteIBInfoDlg(FContext, HostDB(FContext.Params).GetConnection()); },
       .Enabled =
           [this](std::string&) {
             // The login is tested first, so the host database is not asked for its access object
             // before there is a session. The access may be missing, hence the null test before
             // HasDatabaseInfo.
             if (!LoggedIn) return false;
             const THostAccess* access = HostDB(FContext.Params).FindAccess();
             return access && access->HasDatabaseInfo();
           }},
      {.Name = "actWhatsThis",
       .Caption = "Whats This",
       .Run =
           [this] {
             if (FShell.Context().ClientDM) FShell.Context().ClientDM->EnterWhatsThisMode();
           }},
      {.Name = "ActionDropTempTables",
       .Caption = "Drop All Temporary Tables",
       .Run = [this] { DropAllTemporaryTables(); },
       .Enabled = loggedIn},
      {.Name = "ActionScheduler",
       .Caption = "Scheduler",
       .Run =
           [this] {
             if (FShell.Context().ClientDM) FShell.Context().ClientDM->OpenScheduler();
           },
       .Enabled =
           [this](std::string& reason) {
             // Two cases disable the command. Without the client data module no reason is given;
             // with it, but without the scheduler, the reason says what is missing.
             // ActionKestrinMerge follows the same pattern.
             if (!FShell.Context().ClientDM) return false;
             if (FShell.Context().ClientDM->SchedulerInstalled()) return true;
             reason = "The query scheduler is not installed";
             return false;
           }},
      {.Name = "ActionKestrinMerge",
       .Caption = "KestrinMerge",
       .Run =
           [this] {
             if (FShell.Context().ClientDM) FShell.Context().ClientDM->RunMergeTool();
           },
       .Enabled =
           [this](std::string& reason) {
             if (!FShell.Context().ClientDM) return false;
             if (FShell.Context().ClientDM->MergeToolInstalled()) return true;
             reason = "The merge tool KestrinMerge is not installed";
             return false;
           }},
      {.Name = "ActionScript",
       .Caption = "Run Script",
       .Run = [this] { ExecuteRunScriptDlg(FContext, "", this); },
       .Enabled = loggedIn},
      {.Name = "ActionX5Config",
       .Caption = "Configure data extraction",
       .Run =
           [this] {
             FShell.RunJob("Configuring data extraction",
                           [this] { FContext.DataModule.ConfigureDataExtraction(); });
           },
       .Enabled = loggedIn},
      {.Name = "HelpAbout1", .Caption = "&About...", .Run = [this] { ExecuteAboutBox(FContext); }},
      {.Name = "dxBarBHelp",
       .Caption = "Help",
       .Icon = style->standardIcon(QStyle::SP_DialogHelpButton),
       .Run =
           [this] {
             if (FShell.Context().ClientDM) FShell.Context().ClientDM->ShowHelpTopic("themainwindow");
           }},
      {.Name = "dxBarButtonEditorOptions",
       .Caption = "Options",
       .Run = [this] { ExecuteEditorOptionsDlg(FContext, this); }},
  });
  auto* helpKey = new QShortcut(QKeySequence::HelpContents, this);
  // The help key goes through the action and not straight to its code, so it does nothing while
  // the command is disabled.
  connect(helpKey, &QShortcut::activated, FShell.Action("dxBarBHelp"), &QAction::trigger);

  // Creates a top-level menu and registers it twice: in FMenus, where Menu() finds it by name, and
  // with the shell as a named item. The menu and its action get the same object name.
  auto menu = [this](const char* name, const char* caption) {
    QMenu* result = menuBar()->addMenu(caption);
    result->setObjectName(name);
    result->menuAction()->setObjectName(name);
    FMenus[name] = result;
    FShell.AddNamedItem(name, result->menuAction());
    return result;
  };
  QMenu* file = menu("dxBarSubFile", "&File");
  AddItem(file, "FileNewItem", "FileNew1");
  AddItem(file, "ActionScriptItem", "ActionScript");
  file->addSeparator();
  AddItem(file, "FileExitItem", "FileExit1");
  QMenu* view = menu("dxBarSubView", "&View");
  AddItem(view, "ActDbExplorerItem", "ActDbExplorer");
  FWindowsMenu = menu("dxBarSubWindows", "&Windows");
  // The registry needs the Windows menu and so cannot exist before this point. SetBarStyle, which
  // may be called at other times, tests for it.
  FRegistry = std::make_unique<TWindowRegistry>(FWindowsMenu);
  QMenu* options = menu("dxBarSubOptions", "&Options");
  AddItem(options, "EditorOptionsItem", "dxBarButtonEditorOptions");
  AddItem(options, "UsersItem", "ActionUsers");
  AddItem(options, "CategoriesItem", "ActionCategories");
  AddItem(options, "SQLHelpItem", "ActionSQLHelp");
  AddItem(options, "X5ConfigItem", "ActionX5Config");
  FRepositoriesMenu = menu("dxBarSubRepositories", "&Repositories");
  QMenu* repositoryEditor = menu("dxBarSubRepository", "Repository &editor");
  AddItem(repositoryEditor, "dxBarBEditRepository", "ActionEditRepository");
  AddItem(repositoryEditor, "dxBarBAddRepository", "ActionNewRepository");
  QMenu* tools = menu("dxBarSubTools", "&Tools");
  AddItem(tools, "DeleteOrphansItem", "ActionDeleteOrphans");
  AddItem(tools, "DropTempTablesItem", "ActionDropTempTables");
  AddItem(tools, "DBInfoItem", "ActionDBInfo");
  tools->addSeparator();
  AddItem(tools, "SchedulerItem", "ActionScheduler");
  AddItem(tools, "KestrinMergeItem", "ActionKestrinMerge");
  QMenu* help = menu("dxBarSubHelp", "&Help");
  AddItem(help, "HelpItem", "dxBarBHelp");
  AddItem(help, "WhatsThisItem", "actWhatsThis");
  AddItem(help, "SupportItem", "ActionSupport");
  AddItem(help, "UpdateItem", "ActionUpdate");
  help->addSeparator();
  AddItem(help, "AboutItem", "HelpAbout1");

  FToolBar = addToolBar("Main");
  // Qt's saveState and restoreState recognise a toolbar by its object name. Changing it would make
  // stored layouts lose this bar's place.
  FToolBar->setObjectName("dxBarManager1Bar1");
  AddItem(FToolBar, "dxBarBExplorer", "ActDbExplorer", "Explorer");
  AddItem(FToolBar, "dxBarBNewQuery", "FileNew1");
  AddItem(FToolBar, "dxBarBUsers", "ActionUsers");
  AddItem(FToolBar, "dxBarBCategories", "ActionCategories");
  AddItem(FToolBar, "dxBarBSQLHelp", "ActionSQLHelp");
  AddItem(FToolBar, "dxBarBHelpButton", "dxBarBHelp");
  FToolBar->setToolButtonStyle(ToolButtonStyleOf(FBarManagerStyle));
  // Comes last, when all the commands exist, so their first enabled state is right before the
  // window is shown.
  UpdateActions();
}

QAction* TMainForm::Action(const std::string& name) const {
  return FShell.Action(name);
}

QMenu* TMainForm::Menu(const std::string& name) const {
  auto it = FMenus.find(name);
  return it == FMenus.end() ? nullptr : it->second;
}

bool TMainForm::CommandEnabled(const std::string& name) const {
  // A name that no right rule mentions counts as enabled. Before ApplyUserRights has run the map
  // has no entries from it, and commands are then held back by their own Enabled functions.
  auto right = FRightEnabled.find(name);
  return right == FRightEnabled.end() || right->second;
}

void TMainForm::UpdateActions() {
  // While database work runs nothing reads the session (the contract
  // disables every command).
  FShell.UpdateActions();
}

void TMainForm::BusyChanged() {
  const bool busy = FShell.Context().WorkService().Busy();
  // The cursor changes only when the busy state does. Two busy notices in a row push it once, so
  // the single restore at the end brings the normal cursor back; pushing twice would leave the
  // wait cursor on.
  if (busy != FWaitCursor) {
    if (busy)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
    FWaitCursor = busy;
  }
  UpdateActions();
}

void TMainForm::StopDatabaseWork() {
  FShell.Context().WorkService().Cancel();
}

// --- Start-up

void TMainForm::InitialiseInterfaces(std::function<void(bool started)> onDone) {
  TDataModuleSQL& dataModule = FContext.DataModule;
  dataModule.Log("Autologin set to", lmLoginStep, llTrace, TrueFalse(AutoLogin));
  // Without an automatic login there is no job to wait for: FinishInitialise is called directly
  // and asks the user.
  if (!AutoLogin) {
    FinishInitialise(onDone);
    return;
  }
  struct TLoginResult {
    bool LoggedIn = false;
    std::string Message;
    int Code = 0;
  };
  // The login runs in the job and writes only to this holder. The window's fields are set from it
  // in the completion.
  auto result = std::make_shared<TLoginResult>();
  // Read before the job starts and handed over as a copy, so the job does not have to go to the
  // parameters for it.
  const std::string hostSystem = FContext.Params.GetHostSystemName();
  FShell.RunJob(
      "Logging in",
      [&dataModule, result, hostSystem] {
        result->LoggedIn = dataModule.Login(hostSystem, dataModule.LoginName, dataModule.Password,
                                            result->Message, result->Code);
      },
      [this, result, onDone](const std::string& error) {
        if (!error.empty()) FContext.DataModule.Log("Automatic login failed", lmLoginStep, llError, error);
        LoggedIn = result->LoggedIn;
        // An exception's text takes precedence over the message the login returned. After a
        // success both message and code are cleared, so nothing of an earlier refusal is left to
        // show.
        AutoLoginMessage = LoggedIn ? std::string() : error.empty() ? result->Message : error;
        AutoLoginCode = LoggedIn ? 0 : result->Code;
        FinishInitialise(onDone);
      });
}

void TMainForm::FinishInitialise(const std::function<void(bool)>& onDone) {
  TDataModuleSQL& dataModule = FContext.DataModule;
  // The exits of this method go through finish, so the result is logged and the caller told in the
  // same way whether the start failed early or the purge has ended.
  auto finish = [this, onDone](bool result) {
    FContext.DataModule.Log("Completed InitialiseInterfaces, result", lmLoginStep, llTrace,
                            TrueFalse(result));
    if (onDone) onDone(result);
  };
  if (!LoggedIn) {
    // In server mode a failed login ends the start at once, without a dialog that might have
    // nobody to answer it.
    if (ServerMode) return finish(false);
    activateWindow();
    // The dialog opens with the values the automatic login was refused with
    // and says why, in the words the dialog's own login uses.
    std::string failure;
    if (AutoLogin) {
      // The refusal kept in the parameters is preferred. Otherwise the text is built from the
      // login's own answer: a message "Refused" with code 5 gives "Refused", then "[5]" on the
      // next line. After no automatic login it stays empty.
      failure = FContext.Params.HostLoginRefusal;
      if (failure.empty() && !AutoLoginMessage.empty())
        failure = AutoLoginMessage + "\r\n[" + IntToStr(AutoLoginCode) + "]";
    }
    // A login function supplied by the caller replaces the built-in dialog; both get the same
    // values and return whether the login succeeded.
    LoggedIn = FWindows.ExecuteLoginDlg
                   ? FWindows.ExecuteLoginDlg(dataModule.DataName, dataModule.LoginName, dataModule.Password,
                                              failure)
                   : ExecuteQuorinLoginDlg(FContext, dataModule.DataName, dataModule.LoginName,
                                           dataModule.Password, failure);
  }
  if (!LoggedIn) return finish(false);
  try {
    // Thrown so that the handler below reports it in the same way as a database error and the
    // start ends with false.
    if (!FShell.Context().ClientDM) throw Exception("RvnClientDM not assigned");
    FShell.Context().ClientDM->SetHelpFile();
    ApplyUserRights();
    // Only the value 1 grants access; any other answer ends the start. LoggedIn remains true in
    // that case, so the callback's result and not that field tells whether the program may go on.
    if (CurrentUser(FContext.Params).CanUseSystem() != 1) {
      FContext.Prompter.MessageDlg(
          "You do not have access rights to this system\r\nPlease talk to your System Administrator",
          TMsgDlgType::mtError, mbOK);
      return finish(false);
    }
    LoadToolbarLayout();
    // The repository menu is built here only for users with the import right; for others this
    // start adds no items to it.
    if (CurrentUser(FContext.Params).CanImportRepositories() == 1) BuildRepositoryMenu();
  } catch (const std::exception& e) {
    dataModule.Log("Unable to connect to Host Database :", lmOutsideComponent, llError, e.what());
    FContext.Prompter.MessageDlg(std::string("Unable to connect to Host Database :") + e.what(),
                                 TMsgDlgType::mtError, mbOK);
    return finish(false);
  }
  if (!ServerMode) ShowProgressDlg(FContext, "Purging old data", "Checking temporary tables", paTurnBook, 2);
  // From here the method returns before the start is complete: finish(true) comes from the
  // completion, once the purge has ended. The progress window is hidden first, under the same
  // server mode test that showed it.
  FShell.RunJob(
      "Purging old data", [this] { FContext.Params.PurgeTempTables(); },
      [this, finish](const std::string& error) {
        // The purge tidies up only: the start goes on whatever it met.
        if (!error.empty())
          FContext.DataModule.Log("Purging temporary tables failed", lmGeneral, llWarning, error);
        if (!ServerMode) SessionProgress(FContext).HideProgress();
        finish(true);
      });
}

void TMainForm::ApplyUserRights() {
  setUpdatesEnabled(false);
  struct TResume {
    TMainForm& Form;
    // Runs on each way out of the method, an exception included. Without it the window would stay
    // frozen, with its repainting switched off.
    ~TResume() {
      Form.setUpdatesEnabled(true);
      Form.UpdateCaption();
    }
  } resume{*this};
  const TSQLUser& user = CurrentUser(FContext.Params);
  for (const TUserRightRule& rule : MainFormRightRules()) {
    const int state = UserRightState(user, rule.Right);
    // The state has three outcomes: 1 enables the rule's commands, 0 disables them and also hides
    // the items listed below, and any other value disables them but leaves them visible.
    for (const std::string& name : rule.Enabled)
      FRightEnabled[name] = state == 1;
    if (state != 0) continue;
    for (const std::string& name : rule.Hidden) {
      // A name without an action is still noted in FHidden. This method hides items but does not
      // show them again, so a later user with more rights would not get them back through it.
      if (QAction* item = Action(name)) item->setVisible(false);
      FHidden.insert(name);
    }
  }
  if (IQueryExplorer* explorer = Explorer()) explorer->ApplyUserRights();
  // Needed at the end because the loop changes FRightEnabled only; the actions themselves follow
  // when they are updated.
  UpdateActions();
}

std::string TMainForm::CaptionText() const {
  // The parts are appended in a fixed order. For a database "Sales" with trace logging and no host
  // connection the result is "Kestrin Quorin - Sales [Debug Mode] HOST DB NOT CONNECTED".
  std::string caption = std::string(ProductTitle) + " - " + HostDB(FContext.Params).DBName;
  if (FContext.DataModule.LogLevel() == llTrace) caption += " [Debug Mode]";
  if (FContext.Params.NoHostConnect) caption += " HOST DB NOT CONNECTED";
  return caption;
}

void TMainForm::UpdateCaption() {
  setWindowTitle(QStr(CaptionText()));
}

void TMainForm::ShowInterface() {
  FContext.DataModule.Log("In ShowInterface", lmGeneral, llTrace);
  FInterfaceShown = true;
  setVisible(true);
  show();
  if (IQueryExplorer* explorer = Explorer()) explorer->Window().show();
  raise();
  // The user starts in the explorer (its tree has the focus).
  if (IQueryExplorer* explorer = Explorer()) explorer->Window().activateWindow();
  FContext.DataModule.Log("Finished  ShowInterface", lmGeneral, llTrace);
}

bool TMainForm::HasTaskbar() {
  // A negative state means that the system has not been asked yet. The answer is kept as 0 or 1,
  // so a tray that appears later is not noticed.
  if (FTaskbarState < 0) FTaskbarState = QSystemTrayIcon::isSystemTrayAvailable() ? 1 : 0;
  return FTaskbarState == 1;
}

void TMainForm::EnableTrayIcon(bool enabled) {
  if (!HasTaskbar()) return;
  // The icon and its menu are made on the first call and afterwards only shown or hidden. The menu
  // items use the same commands as the main menu, so they share their enabled state.
  if (!FTrayIcon) {
    FTrayIcon = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon), this);
    FTrayIcon->setToolTip(QString(ProductTitle) + " (Server Mode)");
    auto* menu = new QMenu(this);
    menu->setObjectName("TrayMenu");
    AddItem(menu, "TrayExitItem", "FileExit1");
    menu->addSeparator();
    AddItem(menu, "TrayAboutItem", "HelpAbout1");
    FTrayIcon->setContextMenu(menu);
  }
  FTrayEnabled = enabled;
  FTrayIcon->setVisible(enabled);
}

std::string TMainForm::GetTrayHint() const {
  // Before the icon exists this returns the text it will be created with.
  return FTrayIcon ? StdStr(FTrayIcon->toolTip()) : std::string(ProductTitle) + " (Server Mode)";
}

void TMainForm::SetTrayHint(const std::string& text) {
  if (FTrayIcon) FTrayIcon->setToolTip(QStr(text));
}

void TMainForm::MinimizeToTray() {
  // Hides the window only when the tray icon has been switched on, so that some part of the
  // program stays visible to the user.
  if (HasTaskbar() && FTrayEnabled) hide();
}

void TMainForm::AnimateTrayIcon(bool animate) {
  if (!HasTaskbar() || !FTrayEnabled || !FTrayIcon) return;
  if (!FTrayTimer) {
    FTrayTimer = new QTimer(this);
    // The picture changes every 400 milliseconds, so one full cycle takes 800. The timer is made
    // on first use and then kept, stopped or running.
    FTrayTimer->setInterval(400);
    connect(FTrayTimer, &QTimer::timeout, this, [this] {
      static bool second = false;
      second = !second;
      FTrayIcon->setIcon(
          QApplication::style()->standardIcon(second ? QStyle::SP_BrowserReload : QStyle::SP_ComputerIcon));
    });
  }
  if (animate) {
    FTrayTimer->start();
  } else {
    FTrayTimer->stop();
    // The timer may have stopped on the other picture, so the normal icon is set explicitly.
    FTrayIcon->setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
  }
}

// --- Drop All Temporary Tables

void TMainForm::DeleteOrphanedQueries() {
  // The work takes two jobs with a question between them: the first only searches, the second
  // deletes after the user agrees. The holders are shared because this method returns long before
  // either completion runs.
  auto found = std::make_shared<std::vector<TOrphanedQuery>>();
  auto all = std::make_shared<std::string>();
  FShell.RunJob(
      "Looking for orphaned queries",
      [this, found, all] {
        *found = FContext.DataModule.FindOrphanedQueries();
        *all = EveryQueryMissingNote(FContext.DataModule, found->size());
      },
      [this, found, all](const std::string& error) {
        // The comma expression with void() shows the message and leaves the void lambda in one
        // statement.
        if (!error.empty()) return FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK), void();
        if (found->empty())
          return FContext.Prompter.MessageDlg(OrphansRemovedText(0), TMsgDlgType::mtInformation, mbOK),
                 void();
        // A folder that looks empty may only be out of reach: the user sees
        // what would go before anything does, and is told when it is every
        // report.
        if (FContext.Prompter.MessageDlg(OrphansQuestion(*found, *all), TMsgDlgType::mtConfirmation,
                                         mbYes | mbNo | mbDefaultNo) != mrYes)
          return;
        // The second job gets the ids of the reports found by the search the user was asked about.
        // Nothing is deleted unless the answer was Yes, and No is the default button.
        auto confirmed = std::make_shared<std::vector<int>>();
        for (const TOrphanedQuery& query : *found)
          confirmed->push_back(query.SQLID);
        auto removed = std::make_shared<int>(0);
        auto kept = std::make_shared<std::vector<std::string>>();
        FShell.RunJob(
            "Deleting orphaned queries",
            [this, confirmed, removed, kept] {
              *removed = FContext.DataModule.DeleteOrphanedQueriesCounted(confirmed.get(), kept.get());
            },
            [this, removed, kept](const std::string& error) {
              if (!error.empty())
                return FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK), void();
              FContext.Prompter.MessageDlg(OrphansRemovedText(*removed, *kept), TMsgDlgType::mtInformation,
                                           mbOK);
            });
      });
}

void TMainForm::DropAllTemporaryTables() {
  auto count = std::make_shared<int64_t>(0);
  // Rereads the dictionaries in a job of its own. It runs after the drop, failed or not, and also
  // when the user declines; a failed count or a count of zero ends without it.
  auto refresh = [this] {
    FShell.RunJob("Refreshing the data dictionaries",
                  [this] { FContext.DataModule.RefreshDataDictionaries(); });
  };
  FShell.RunJob(
      "Counting temporary tables", [this, count] { *count = FContext.Params.CountTempTables(); },
      [this, count, refresh](const std::string& error) {
        if (!error.empty()) {
          FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
          return;
        }
        if (*count == 0) {
          FContext.Prompter.MessageDlg("There are no temporary tables to drop", TMsgDlgType::mtInformation,
                                       mbOK);
          return;
        }
        const std::string question = "DROP " + IntToStr(*count) + " TEMPORARY TABLE(S)." + "\r\n\r\n" +
                                     "Please ensure that all other users are logged out of Quorin " + "\r\n" +
                                     "before you do this." + "\r\n" + "Proceed ?";
        if (FContext.Prompter.MessageDlg(question, TMsgDlgType::mtConfirmation, mbYes | mbNo | mbDefaultNo) !=
            mrYes) {
          refresh();
          return;
        }
        // Two kinds of failure are kept apart: an exception ends the job and arrives as error,
        // while this text collects what DropAllTempTables reports itself. The completion shows the
        // exception first and this text only when there was none.
        auto errors = std::make_shared<std::string>();
        ShowProgressDlg(FContext, "Drop All Temporary Tables", "Dropping temporary tables", paTrudge, 1);
        SessionProgress(FContext).SetStopVisible(true);
        FShell.RunJob(
            "Dropping temporary tables", [this, errors] { FContext.Params.DropAllTempTables(*errors); },
            [this, errors, refresh](const std::string& error) {
              // Hidden before any message box, and on failure too, so the progress window does not
              // remain beside the message.
              SessionProgress(FContext).HideProgress();
              if (!error.empty())
                FContext.Prompter.MessageDlg(error, TMsgDlgType::mtError, mbOK);
              else if (!errors->empty())
                FContext.Prompter.MessageDlg("Unable to drop : \r\n" + *errors, TMsgDlgType::mtInformation,
                                             mbOK);
              refresh();
            });
      });
}

// --- Window lists

QWidget* TMainForm::ListWindow(TShellWindow* shell, const std::string& name) {
  // The window is listed before it is shown. If the registry refuses it by throwing, the window is
  // deleted here, since nothing else has taken charge of it yet, and the exception goes on to the
  // caller.
  QWidget* window = &shell->Window();
  try {
    FRegistry->Add(shell->Key(), window, name);
  } catch (...) {
    delete window;
    throw;
  }
  window->show();
  return window;
}

QWidget* TMainForm::OpenWindow(const TWindowKey& key) {
  // Keeps one window to a key: a second request brings the open window to the front and returns
  // it, without calling the maker.
  if (QWidget* open = FRegistry->Find(key)) {
    TWindowRegistry::Activate(open);
    return open;
  }
  auto maker = FWindows.Makers.find(key.Kind());
  // Both tests are needed. A kind may be absent from the map, or present with an empty function,
  // and calling the latter would throw.
  if (maker == FWindows.Makers.end() || !maker->second) return nullptr;
  // The name listed: a new query is "UnNamed<n>", one more than those listed.
  std::string name = key.Kind() == TWindowKey::wkRelation ? key.RelationName() : key.Name();
  if (key.IsQueryName() && name.empty()) {
    int untitled = 0;
    // The rfind with position 0 tests for the beginning of the name. With "UnNamed1" and
    // "UnNamed2" listed, the count is 2 and the new window is named "UnNamed3".
    for (const TWindowKey& listed : FRegistry->Keys())
      if (listed.Kind() == TWindowKey::wkQuery && FRegistry->Name(listed).rfind("UnNamed", 0) == 0)
        ++untitled;
    name = "UnNamed" + IntToStr(untitled + 1);
  }
  // The key still has its empty name for a new query, by which the default maker recognises one;
  // the made-up name travels separately. A maker that returns null opens nothing.
  TShellWindow* window = maker->second(key, name);
  return window ? ListWindow(window, name) : nullptr;
}

void TMainForm::RemoveWindow(const TWindowKey& key) {
  FRegistry->Remove(key);
}

void TMainForm::RenameWindow(const TWindowKey& key, const std::string& newName) {
  FRegistry->Rename(key, newName);
}

bool TMainForm::ReKeyWindow(const TWindowKey& key, const TWindowKey& newKey) {
  return FRegistry->ReKey(key, newKey);
}

void TMainForm::ActivateNextWindow(const TWindowKey& key) {
  const TWindowKey next = FRegistry->Next(key);
  // Nothing happens when there is no next window or when the next one is the window asked about,
  // as with a single open window.
  if (!next.IsNone() && !(next == key)) TWindowRegistry::Activate(FRegistry->Find(next));
}

void TMainForm::WindowItemClick(QAction* item) {
  // The menu lists the registry's windows in the registry's order (two may
  // show the same caption, as tables of one name on two hosts): the item's
  // place names the key, and the window is the one listed under it now.
  const qsizetype at = FWindowsMenu->actions().indexOf(item);
  const std::vector<TWindowKey> keys = FRegistry->Keys();
  // The position is -1 for an item that is not in the menu. The upper test covers a menu that is
  // longer than the registry's list.
  if (at < 0 || static_cast<std::size_t>(at) >= keys.size()) return;
  if (QWidget* window = FRegistry->Find(keys[static_cast<std::size_t>(at)]))
    TWindowRegistry::Activate(window);
}

// --- Repositories

void TMainForm::BuildRepositoryMenu() {
  // Deleting an action also takes it out of its menu. The list of pointers is cleared right after,
  // so the menu can be rebuilt without touching deleted items.
  for (QAction* item : FRepositoryMenuItems)
    delete item;
  FRepositoryMenuItems.clear();
  for (const TRepositoryDef& repository : RepositoryDefs(FContext.Params)) {
    auto* item = new QAction(QStr(repository.Name), FRepositoriesMenu);
    item->setObjectName("RepositoryItem");
    item->setToolTip(QStr(repository.Hint));
    item->setStatusTip(QStr(repository.Hint));
    item->setData(QStr(repository.URL));
    item->setIcon(QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon));
    // The definition is captured as a copy, so the menu item does not depend on the list this loop
    // walks through.
    connect(item, &QAction::triggered, this, [this, repository] { RepositoryItemClick(repository); });
    FRepositoriesMenu->addAction(item);
    FRepositoryMenuItems.push_back(item);
  }
}

void TMainForm::RepositoryItemClick(const TRepositoryDef& definition) {
  if (FShell.Busy()) return;
  // The dialog gets an object of its own, filled from the menu's definition, so changes made there
  // do not reach the definition.
  auto repository = std::make_shared<TRepository>();
  repository->Name = definition.Name;
  repository->URL = definition.URL;
  repository->Hint = definition.Hint;
  ExecuteRepositoryDlg(FContext, repository, this);
}

void TMainForm::ImportRepository(const std::string& fileName, const std::string&,
                                 std::function<void(bool, const std::string&)> done) {
  auto repository = std::make_shared<TRepository>();
  repository->URL = fileName;
  ExecuteRepositoryDlgImportAll(FContext, repository, this, std::move(done));
}

void TMainForm::RunScript(const std::string& fileName, std::function<void()> finished) {
  // A hidden main window, as in server mode, is left hidden; the script dialog opens in either
  // case.
  if (isVisible()) {
    raise();
    activateWindow();
  }
  OpenRunScriptDlg(FContext, fileName, this, std::move(finished));
}

std::vector<std::string> TMainForm::RepositoryMenuCaptions() const {
  std::vector<std::string> captions;
  for (const QAction* item : FRepositoryMenuItems)
    captions.push_back(StdStr(item->text()));
  return captions;
}

// --- Form state

void TMainForm::SaveFormState() {
  FShell.SaveState();
}

void TMainForm::LoadFormState() {
  FShell.RestoreState();
}

void TMainForm::SetBarStyle(int value) {
  // BarStyle is the value that gets saved. FBarManagerStyle is the one used when the toolbar is
  // built and as the default when the state is restored. Both are set here so that they agree.
  BarStyle = value;
  FBarManagerStyle = value;
  const Qt::ToolButtonStyle style = ToolButtonStyleOf(value);
  FToolBar->setToolButtonStyle(style);
  // The explorer's bars and those of every open query window follow.
  std::vector<QWidget*> windows;
  if (IQueryExplorer* explorer = Explorer()) windows.push_back(&explorer->Window());
  // Besides the explorer only query windows take part; the other listed kinds keep their own bars.
  // The search below goes through all nested children, so bars inside panels are found as well.
  if (FRegistry)
    for (const TWindowKey& key : FRegistry->Keys())
      if (key.Kind() == TWindowKey::wkQuery) windows.push_back(FRegistry->Find(key));
  for (QWidget* window : windows)
    if (window)
      for (QToolBar* bar : window->findChildren<QToolBar*>())
        bar->setToolButtonStyle(style);
}

void TMainForm::SetShowAlerts(bool checked) {
  TIniStoreOpen open(KsIniFileStore1);
  KsIniFileStore1.WriteBool("RemoteReporting", "ShowAlerts", checked);
}

bool TMainForm::GetShowAlerts() {
  TIniStoreOpen open(KsIniFileStore1);
  // A store without the value counts as true, so the alert appears until the user turns it off.
  return KsIniFileStore1.ReadBool("RemoteReporting", "ShowAlerts", true);
}

std::string TMainForm::GetLogin() const {
  return FContext.DataModule.LoginName;
}

void TMainForm::SetLogin(const std::string& value) {
  FContext.DataModule.LoginName = value;
}

std::string TMainForm::GetPassword() const {
  return FContext.DataModule.Password;
}

void TMainForm::SetPassword(const std::string& value) {
  FContext.DataModule.Password = value;
}

void TMainForm::SaveToolbarLayout() {
  TIniStoreOpen open(KsIniFileStore1);
  // Qt returns the layout as binary data. Written as hex it is plain text that a string entry can
  // hold; LoadToolbarLayout turns it back.
  KsIniFileStore1.WriteString("BarManager", "Layout", saveState().toHex().toStdString());
}

void TMainForm::LoadToolbarLayout() {
  TIniStoreOpen open(KsIniFileStore1);
  const std::string layout = KsIniFileStore1.ReadString("BarManager", "Layout", "");
  // An empty entry means that no layout was saved, and the bars stay where CreateCommands put
  // them.
  if (!layout.empty()) restoreState(QByteArray::fromHex(QByteArray::fromStdString(layout)));
}

void TMainForm::showEvent(QShowEvent* event) {
  // The contract restored the window's place before it was shown.
  QMainWindow::showEvent(event);
  // The window can be hidden and shown many times, for instance by way of the tray. The alert
  // check belongs to the first showing only.
  if (FShown) return;
  FShown = true;
  // The order of the tests matters: the reports are looked up last, and so not at all in server
  // mode or with alerts turned off. The callback stores the dialog's check box for the next start.
  if (!ServerMode && GetShowAlerts() && FContext.DataModule.ReportsAwaitingAuthorisation())
    ExecuteX5RequiresActionDlg(FContext, true, [this](bool checked) { SetShowAlerts(checked); });
}

// --- Shut-down

void TMainForm::Exit() {
  const TShellContext& context = FShell.Context();
  // With no work running this is an ordinary close, and the remaining checks and the clean-up
  // follow from the close event.
  if (!context.SessionBusy()) {
    close();
    return;
  }
  // Open windows refuse the end as when no work runs: the shut-down that
  // ends the work answers every box unseen, and a window's unsaved work is
  // given up only on its user's own answer, when the user closes it.
  if (std::string reason; !CanClose(reason)) {
    context.Prompter.MessageDlg(reason, TMsgDlgType::mtInformation, mbOK);
    return;
  }
  // Without a shut-down to hand the work to, Exit waits as other commands do.
  if (!OnExitWhileBusy) {
    // Without a handler the method offers to stop the work and returns. The program does not end
    // by itself afterwards; the user has to choose Exit again.
    FShell.OfferStop("The program cannot end until it has ended");
    return;
  }
  // The name may be empty, in which case the question speaks of database work in general. Only a
  // Yes passes control to the handler.
  const std::string job = context.RunningJobName();
  if (context.Prompter.MessageDlg((job.empty() ? std::string("Database work is in progress") : job) +
                                      "\r\n\r\nThe program cannot end until it has ended.\r\n"
                                      "Stop it and exit?",
                                  TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes)
    OnExitWhileBusy();
}

bool TMainForm::CanClose(std::string& reason) const {
  // Once the window has closed, the list no longer counts and a repeated close is let through.
  // Before that, a single listed window is enough to refuse.
  if (!FClosed && FRegistry->Count() > 0) {
    reason = "Please close open windows before quitting";
    return false;
  }
  return true;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The contract refused the close while work runs or windows are open, and
  // saves the window's place when it hides.
  if (FClosed) {
    event->accept();
    return;
  }
  Closing = true;
  FormClose();
  FClosed = true;
  event->accept();
  if (OnClosed) {
    // The listener runs after the window counts as closed. Its exceptions are logged here because
    // they must not leave a Qt event handler.
    try {
      OnClosed();
    } catch (const std::exception& e) {
      FContext.DataModule.Log("Telling the automation clients failed", lmGeneral, llWarning, e.what());
    }
  }
}

void TMainForm::FormClose() {
  // A layout that cannot be saved is only logged: the windows and databases still have to be
  // closed.
  try {
    SaveToolbarLayout();
  } catch (const std::exception& e) {
    FContext.DataModule.Log("Unable to save the toolbar layout", lmGeneral, llWarning, e.what());
  }
  if (IQueryExplorer* explorer = Explorer()) explorer->Window().close();
  for (const TWindowKey& key : FRegistry->Keys()) {
    // Closing may delete the window, so it is held through a QPointer, which turns null by itself.
    // The key is removed in either case, so the list ends up empty.
    if (QPointer<QWidget> window = FRegistry->Find(key)) window->close();
    FRegistry->Remove(key);
  }
  // The last work of the session is a clean-up job on the worker, with its
  // progress shown: a quit neither cancels nor takes it away, and the
  // program's end waits for it before the session goes.
  if (!ServerMode) ShowProgressDlg(FContext, "Closing", "Closing the databases", paTrudge, 1);
  // The job and its completion may run when this window is gone. They therefore capture the data
  // module, the progress window and the flag, and not this.
  TDataModuleSQL* dataModule = &FContext.DataModule;
  // The session's progress window outlives its work service's jobs.
  IProgressWindow* progress = ServerMode ? nullptr : &SessionProgress(FContext);
  const bool ends = EndsProgram;
  FShell.Context().WorkService().SubmitCleanUp(
      "Closing the databases",
      [dataModule] {
        // A failed purge is caught inside the job so that DisconnectAll still runs and the
        // connections do not stay open.
        try {
          dataModule->PurgePopulations();
        } catch (const std::exception& e) {
          dataModule->Log("Purging the session's populations failed", lmGeneral, llError, e.what());
        }
        dataModule->DisconnectAll();
      },
      nullptr,
      [dataModule, progress, ends](const std::string& error) {
        // The pointer is null in server mode, where no progress window was shown. The quit comes
        // last, after the window is hidden and any error logged, and also when the clean-up
        // failed.
        if (progress) progress->HideProgress();
        if (!error.empty()) dataModule->Log("Closing the databases failed", lmGeneral, llError, error);
        // The progress window, hidden rather than closed, would otherwise
        // keep the program running with no window shown.
        if (ends) QCoreApplication::quit();
      });
}
