#include "shell/uMAIN.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

#include "engine/uRepository.h"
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
#include "shell/uBlockingCall.h"
#include "shell/uIBInfoDlg.h"
#include "shell/uProgressDialog.h"
#include "shell/uQtAdapt.h"
#include "shell/uQuorinLogin.h"
#include "shell/uRvnClientDM.h"
#include "shell/uShellServices.h"
#include "shell/uUserRights.h"
#include "shell/uX5RequiresAction.h"

TMainForm* MainForm = nullptr;

namespace {

const char* const ProductTitle = "Kestrin Quorin";
// Images of the Windows menu's items.
const int TableWindowImage = 16;
const int QueryWindowImage = 18;

// Commands whose work is part of this build; the others wait for their
// windows (designer, explorer, administration dialogs, repositories,
// scripts, companion programs) and stay disabled.
const std::set<std::string> LandedCommands = {
    "FileExit1",      "ActionDeleteOrphans", "ActionDBInfo", "actWhatsThis", "ActionDropTempTables",
    "ActionX5Config", "HelpAbout1",          "dxBarBHelp"};

// Commands that work on the program or host databases: only after a login.
const std::set<std::string> DatabaseCommands = {"ActionDeleteOrphans", "ActionDBInfo", "ActionDropTempTables",
                                                "ActionX5Config"};

std::string TrueFalse(bool value) {
  return value ? "True" : "False";
}

// Asks every connection of the session to stop the call it runs.
void CancelSessionCalls(TQuorinParams& params, TDataModuleSQL& dataModule) {
  try {
    THostDataBase& program = dataModule.ProgramDatabase();
    if (program.Connected()) program.GetConnection().Cancel();
  } catch (const std::exception&) {
  }
  THostDatabaseList& hosts = HostDBList(params);
  for (int i = 0; i < hosts.GetCount(); ++i)
    try {
      THostDataBase& host = hosts.GetItem(i);
      TDBConnection* connection = host.Access().MadeConnection();
      if (connection && host.Connected()) connection->Cancel();
    } catch (const std::exception&) {
    }
}

Qt::ToolButtonStyle ToolButtonStyleOf(int barStyle) {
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
    : FContext(context), FWindows(std::move(windows)) {
  setObjectName("MainForm");
  KsIniFileStore1.IniFileName = "KsVexaQuorin.ini";
  CreateCommands();
  resize(640, 90);
  FormCreate(commandLine);
  UpdateCaption();
  MainForm = this;
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    FIdleConnection =
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { UpdateActions(); });
}

TMainForm::~TMainForm() {
  // The automation server told its clients when the window closed (OnClosed).
  disconnect(FIdleConnection);
  for (TWindowEntry& entry : FQueryWindows)
    if (entry.Window) disconnect(entry.Window, nullptr, this, nullptr);
  for (TWindowEntry& entry : FTableWindows)
    if (entry.Window) disconnect(entry.Window, nullptr, this, nullptr);
  FQueryWindows.clear();
  FTableWindows.clear();
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::FormCreate(const TCommandLine& commandLine) {
  AutoLogin = false;
  LoggedIn = false;
  Closing = false;
  ServerMode = commandLine.AutomationStart();
  if (commandLine.LogLevel != NoLogLevelSwitch) FContext.DataModule.SetLogLevel(commandLine.LogLevel);
  FContext.Params.NoHostConnect = commandLine.NoHostConnect;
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
  if (commandLine.AutoLogin) {
    FContext.DataModule.LoginName = commandLine.LoginName;
    FContext.DataModule.Password = commandLine.Password;
    AutoLogin = true;
  }
}

QAction* TMainForm::AddCommand(const char* name, const char* caption, std::function<void()> run) {
  auto* action = new QAction(caption, this);
  action->setObjectName(name);
  connect(action, &QAction::triggered, this, [this, run = std::move(run)] { RunCommand(run); });
  FCommands[name] = action;
  return action;
}

QAction* TMainForm::AddItem(QWidget* place, const char* itemName, const char* commandName,
                            const char* caption) {
  QAction* command = FCommands.at(commandName);
  auto* item = new QAction(caption ? QString(caption) : command->text(), place);
  item->setObjectName(itemName);
  item->setIcon(command->icon());
  item->setShortcut(command->shortcut());
  connect(item, &QAction::triggered, command, &QAction::trigger);
  place->addAction(item);
  FItems[itemName] = item;
  FCommandItems.emplace(commandName, item);
  return item;
}

void TMainForm::CreateCommands() {
  QStyle* style = QApplication::style();
  AddCommand("FileNew1", "&New Query", [this] {
    OpenQueryWindow("");
  })->setIcon(style->standardIcon(QStyle::SP_FileIcon));
  AddCommand("FileExit1", "E&xit", [this] { close(); });
  AddCommand("ActDbExplorer", "DB Explorer", [] {})->setIcon(style->standardIcon(QStyle::SP_DirIcon));
  AddCommand("ActionCategories", "Edit Query &Categories", [] {});
  AddCommand("ActionUsers", "&User permissions", [] {});
  AddCommand("ActionSQLHelp", "Edit &SQL Help", [] {});
  AddCommand("ActionUpdate", "Look for Update", [] {});
  AddCommand("ActionEditRepository", "&Edit repository", [] {});
  AddCommand("ActionNewRepository", "&New repository", [] {});
  AddCommand("ActionSupport", "Support", [] {});
  AddCommand("ActionDeleteOrphans", "Delete Orphaned Queries",
             [this] { RunDatabaseWork([this] { FContext.DataModule.DeleteOrphanedQueries(); }, true); });
  AddCommand("ActionDBInfo", "Database Info",
             [this] { ExecuteIBInfoDlg(HostDB(FContext.Params).GetConnection()); });
  AddCommand("actWhatsThis", "Whats This", [] {
    if (RvnClientDM) RvnClientDM->EnterWhatsThisMode();
  });
  AddCommand("ActionDropTempTables", "Drop All Temporary Tables", [this] { DropAllTemporaryTables(); });
  AddCommand("ActionScheduler", "Scheduler", [] {});
  AddCommand("ActionKestrinMerge", "KestrinMerge", [] {});
  AddCommand("ActionScript", "Run Script", [] {});
  AddCommand("ActionX5Config", "Configure data extraction",
             [this] { RunDatabaseWork([this] { FContext.DataModule.ConfigureDataExtraction(); }, false); });
  AddCommand("HelpAbout1", "&About...", [this] { ExecuteAboutBox(FContext.Params, FContext.DataModule); });
  AddCommand("dxBarBHelp", "Help", [] {
    if (RvnClientDM) RvnClientDM->ShowHelpTopic("themainwindow");
  })->setIcon(style->standardIcon(QStyle::SP_DialogHelpButton));
  AddCommand("dxBarButtonEditorOptions", "Options", [] {});
  auto* helpKey = new QShortcut(QKeySequence::HelpContents, this);
  connect(helpKey, &QShortcut::activated, FCommands.at("dxBarBHelp"), &QAction::trigger);

  auto menu = [this](const char* name, const char* caption) {
    QMenu* result = menuBar()->addMenu(caption);
    result->setObjectName(name);
    result->menuAction()->setObjectName(name);
    FMenus[name] = result;
    FItems[name] = result->menuAction();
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
  QMenu* options = menu("dxBarSubOptions", "&Options");
  AddItem(options, "EditorOptionsItem", "dxBarButtonEditorOptions");
  AddItem(options, "UsersItem", "ActionUsers");
  AddItem(options, "CategoriesItem", "ActionCategories");
  AddItem(options, "SQLHelpItem", "ActionSQLHelp");
  AddItem(options, "X5ConfigItem", "ActionX5Config");
  FRepositoriesMenu = menu("dxBarSubRepositories", "&Repositories");
  QMenu* repositoryEditor = menu("dxBarSubRepository", "&Repository editor");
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
  FToolBar->setObjectName("dxBarManager1Bar1");
  AddItem(FToolBar, "dxBarBExplorer", "ActDbExplorer", "Explorer");
  AddItem(FToolBar, "dxBarBNewQuery", "FileNew1");
  AddItem(FToolBar, "dxBarBUsers", "ActionUsers");
  AddItem(FToolBar, "dxBarBCategories", "ActionCategories");
  AddItem(FToolBar, "dxBarBSQLHelp", "ActionSQLHelp");
  AddItem(FToolBar, "dxBarBHelpButton", "dxBarBHelp");
  FToolBar->setToolButtonStyle(ToolButtonStyleOf(FBarManagerStyle));
  UpdateActions();
}

QAction* TMainForm::Action(const std::string& name) const {
  if (auto it = FCommands.find(name); it != FCommands.end()) return it->second;
  if (auto it = FItems.find(name); it != FItems.end()) return it->second;
  return nullptr;
}

QMenu* TMainForm::Menu(const std::string& name) const {
  auto it = FMenus.find(name);
  return it == FMenus.end() ? nullptr : it->second;
}

bool TMainForm::CommandLanded(const std::string& name) const {
  if (name == "FileNew1") return static_cast<bool>(FWindows.CreateQueryWindow);
  return LandedCommands.count(name) != 0;
}

bool TMainForm::CommandStateAllows(const std::string& name) const {
  if (DatabaseCommands.count(name) && !LoggedIn) return false;
  if (name == "ActionDBInfo") {
    const THostAccess* access = HostDB(FContext.Params).FindAccess();
    return access && access->HasDatabaseInfo();
  }
  if (name == "ActionScheduler") return RvnClientDM && RvnClientDM->SchedulerInstalled();
  if (name == "ActionKestrinMerge") return RvnClientDM && RvnClientDM->MergeToolInstalled();
  return true;
}

void TMainForm::UpdateActions() {
  // While a database call runs on its worker nothing reads the session.
  const bool busy = FBusy || TBlockingCall::Running();
  for (auto& [name, command] : FCommands) {
    bool enabled = !busy && CommandLanded(name);
    if (enabled) {
      auto right = FRightEnabled.find(name);
      enabled = (right == FRightEnabled.end() || right->second) && CommandStateAllows(name);
    }
    if (command->isEnabled() != enabled) command->setEnabled(enabled);
    auto [first, last] = FCommandItems.equal_range(name);
    for (auto it = first; it != last; ++it)
      if (it->second->isEnabled() != enabled) it->second->setEnabled(enabled);
  }
  for (QAction* item : FRepositoryMenuItems)
    item->setEnabled(false);
}

std::vector<std::string> TMainForm::UnavailableCommands() const {
  std::vector<std::string> captions;
  for (const auto& [name, command] : FCommands)
    if (!CommandLanded(name))
      captions.push_back(StringReplace(StdStr(command->text()), "&", "", rfReplaceAll));
  return captions;
}

void TMainForm::RunCommand(const std::function<void()>& run) {
  if (FBusy) return;
  try {
    run();
  } catch (const std::exception& e) {
    FContext.Prompter.MessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
  }
}

void TMainForm::RunDatabaseWork(const std::function<void()>& work, bool cancellable) {
  FBusy = true;
  UpdateActions();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TRestore {
    TMainForm& Form;
    ~TRestore() {
      QApplication::restoreOverrideCursor();
      Form.FBusy = false;
      Form.UpdateActions();
    }
  } restore{*this};
  std::function<void()> cancel;
  if (cancellable) cancel = [this] { CancelDatabaseWork(); };
  TBlockingCall::Run(work, cancel);
}

void TMainForm::CancelDatabaseWork() {
  CancelSessionCalls(FContext.Params, FContext.DataModule);
}

// --- Start-up

bool TMainForm::InitialiseInterfaces() {
  TDataModuleSQL& dataModule = FContext.DataModule;
  bool result = false;
  dataModule.Log("Autologin set to", lmLoginStep, llTrace, TrueFalse(AutoLogin));
  if (AutoLogin) {
    std::string message;
    int code = 0;
    bool loggedIn = false;
    try {
      const std::string hostSystem = FContext.Params.GetHostSystemName();
      RunDatabaseWork(
          [&] {
            loggedIn = dataModule.Login(hostSystem, dataModule.LoginName, dataModule.Password, message, code);
          },
          false);
    } catch (const std::exception& e) {
      dataModule.Log("Automatic login failed", lmLoginStep, llError, e.what());
    }
    LoggedIn = loggedIn;
  }
  if (!LoggedIn) {
    if (ServerMode) return false;
    activateWindow();
    LoggedIn = FWindows.ExecuteLoginDlg
                   ? FWindows.ExecuteLoginDlg(dataModule.DataName, dataModule.LoginName, dataModule.Password)
                   : ExecuteQuorinLoginDlg(FContext.Prompter, dataModule, dataModule.DataName,
                                           dataModule.LoginName, dataModule.Password);
  }
  if (!LoggedIn) return false;
  try {
    if (!RvnClientDM) throw Exception("RvnClientDM not assigned");
    RvnClientDM->SetHelpFile();
    ApplyUserRights();
    if (CurrentUser(FContext.Params).CanUseSystem() != 1) {
      FContext.Prompter.MessageDlg(
          "You do not have access rights to this system\r\nPlease talk to your System Administrator",
          TMsgDlgType::mtError, mbOK);
      return false;
    }
    LoadToolbarLayout();
    if (CurrentUser(FContext.Params).CanImportRepositories() == 1) BuildRepositoryMenu();
    if (!ServerMode) ShowProgressDlg("Purging old data", "Checking temporary tables", paTurnBook, 2);
    try {
      RunDatabaseWork([this] { FContext.Params.PurgeTempTables(); }, true);
    } catch (const std::exception& e) {
      // The purge tidies up only: the start goes on whatever it met.
      dataModule.Log("Purging temporary tables failed", lmGeneral, llWarning, e.what());
    }
    if (!ServerMode) ProgressDlg().HideProgress();
    result = true;
  } catch (const std::exception& e) {
    if (!ServerMode && ProgressDlgExists()) ProgressDlg().HideProgress();
    dataModule.Log("Unable to connect to Host Database :", lmOutsideComponent, llError, e.what());
    FContext.Prompter.MessageDlg(std::string("Unable to connect to Host Database :") + e.what(),
                                 TMsgDlgType::mtError, mbOK);
  }
  dataModule.Log("Completed InitialiseInterfaces, result", lmLoginStep, llTrace, TrueFalse(result));
  return result;
}

void TMainForm::ApplyUserRights() {
  setUpdatesEnabled(false);
  struct TResume {
    TMainForm& Form;
    ~TResume() {
      Form.setUpdatesEnabled(true);
      Form.UpdateCaption();
    }
  } resume{*this};
  const TSQLUser& user = CurrentUser(FContext.Params);
  for (const TUserRightRule& rule : MainFormRightRules()) {
    const int state = UserRightState(user, rule.Right);
    for (const std::string& name : rule.Enabled)
      FRightEnabled[name] = state == 1;
    if (state != 0) continue;
    for (const std::string& name : rule.Hidden) {
      if (QAction* item = Action(name)) item->setVisible(false);
      FHidden.insert(name);
    }
  }
  UpdateActions();
}

std::string TMainForm::CaptionText() const {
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
  raise();
  FContext.DataModule.Log("Finished  ShowInterface", lmGeneral, llTrace);
}

bool TMainForm::HasTaskbar() {
  if (FTaskbarState < 0) FTaskbarState = QSystemTrayIcon::isSystemTrayAvailable() ? 1 : 0;
  return FTaskbarState == 1;
}

void TMainForm::EnableTrayIcon(bool enabled) {
  if (!HasTaskbar()) return;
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
  return FTrayIcon ? StdStr(FTrayIcon->toolTip()) : std::string(ProductTitle) + " (Server Mode)";
}

void TMainForm::SetTrayHint(const std::string& text) {
  if (FTrayIcon) FTrayIcon->setToolTip(QStr(text));
}

void TMainForm::MinimizeToTray() {
  if (HasTaskbar() && FTrayEnabled) hide();
}

void TMainForm::AnimateTrayIcon(bool animate) {
  if (!HasTaskbar() || !FTrayEnabled || !FTrayIcon) return;
  if (!FTrayTimer) {
    FTrayTimer = new QTimer(this);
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
    FTrayIcon->setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
  }
}

// --- Drop All Temporary Tables

void TMainForm::DropAllTemporaryTables() {
  int64_t count = 0;
  RunDatabaseWork([&] { count = FContext.Params.CountTempTables(); }, true);
  if (count == 0) {
    FContext.Prompter.MessageDlg("There are no temporary tables to drop", TMsgDlgType::mtInformation, mbOK);
    return;
  }
  const std::string question = "DROP " + IntToStr(count) + " TEMPORARY TABLE(S)." + "\r\n\r\n" +
                               "Please ensure that all other users are logged out of Quorin " + "\r\n" +
                               "before you do this." + "\r\n" + "Proceed ?";
  if (FContext.Prompter.MessageDlg(question, TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes) {
    std::string errors;
    ShowProgressDlg("Drop All Temporary Tables", "Dropping temporary tables", paTrudge, 1);
    ProgressDlg().SetStopVisible(true);
    try {
      RunDatabaseWork([&] { FContext.Params.DropAllTempTables(errors); }, true);
    } catch (...) {
      ProgressDlg().HideProgress();
      throw;
    }
    ProgressDlg().HideProgress();
    if (!errors.empty())
      FContext.Prompter.MessageDlg("Unable to drop : \r\n" + errors, TMsgDlgType::mtInformation, mbOK);
  }
  RunDatabaseWork([this] { FContext.DataModule.RefreshDataDictionaries(); }, true);
}

// --- Window lists

QAction* TMainForm::AddWindowMenuItem(QWidget* window, const std::string& caption) {
  auto* item = new QAction(QStr(caption), FWindowsMenu);
  item->setObjectName("WindowItem");
  connect(item, &QAction::triggered, this, [this, item] { WindowItemClick(item); });
  item->setData(QVariant::fromValue(static_cast<QObject*>(window)));
  FWindowsMenu->addAction(item);
  FWindowMenuItems.push_back(item);
  return item;
}

QWidget* TMainForm::OpenQueryWindow(const std::string& fileName) {
  if (!FWindows.CreateQueryWindow) return nullptr;
  int untitled = 0;
  for (const TWindowEntry& entry : FQueryWindows) {
    if (entry.Name.rfind("UnNamed", 0) == 0) ++untitled;
    if (!fileName.empty() && entry.Name == fileName && entry.Window) {
      entry.Window->show();
      entry.Window->raise();
      entry.Window->activateWindow();
      return entry.Window;
    }
  }
  const bool isNew = fileName.empty();
  const std::string name = isNew ? "UnNamed" + IntToStr(untitled + 1) : fileName;
  QWidget* window = FWindows.CreateQueryWindow(name, isNew);
  if (!window) return nullptr;
  TWindowEntry entry;
  entry.Window = window;
  entry.Identity = window;
  entry.Name = name;
  entry.MenuItem = AddWindowMenuItem(window, "Query - " + name);
  FQueryWindows.push_back(entry);
  connect(window, &QObject::destroyed, this, [this, window] { ForgetWindow(FQueryWindows, window); });
  window->show();
  return window;
}

QWidget* TMainForm::OpenTableWindow(TObject* relation, const std::string& name) {
  for (const TWindowEntry& entry : FTableWindows)
    if (entry.Relation == relation && entry.Window) {
      entry.Window->show();
      entry.Window->raise();
      return entry.Window;
    }
  if (!FWindows.CreateTableWindow) return nullptr;
  QWidget* window = FWindows.CreateTableWindow(relation, name);
  if (!window) return nullptr;
  TWindowEntry entry;
  entry.Window = window;
  entry.Identity = window;
  entry.Name = name;
  entry.Relation = relation;
  entry.MenuItem = AddWindowMenuItem(window, "Table - " + name);
  FTableWindows.push_back(entry);
  connect(window, &QObject::destroyed, this, [this, window] { ForgetWindow(FTableWindows, window); });
  window->show();
  return window;
}

void TMainForm::ForgetWindow(std::vector<TWindowEntry>& list, QWidget* window) {
  auto it = std::find_if(list.begin(), list.end(),
                         [window](const TWindowEntry& e) { return e.Identity == window; });
  if (it == list.end()) return;
  if (it->Window) disconnect(it->Window, &QObject::destroyed, this, nullptr);
  QAction* item = it->MenuItem;
  list.erase(it);
  FWindowMenuItems.erase(std::remove(FWindowMenuItems.begin(), FWindowMenuItems.end(), item),
                         FWindowMenuItems.end());
  delete item;
}

void TMainForm::RemoveQueryWindow(QWidget* window) {
  ForgetWindow(FQueryWindows, window);
}

void TMainForm::RemoveTableWindow(QWidget* window) {
  ForgetWindow(FTableWindows, window);
}

void TMainForm::RenameQueryWindow(QWidget* window, const std::string& newName) {
  for (TWindowEntry& entry : FQueryWindows)
    if (entry.Identity == window) {
      entry.Name = newName;
      entry.MenuItem->setText(QStr("Query - " + newName));
    }
}

void TMainForm::ActivateNextQueryWindow(QWidget* window) {
  auto it = std::find_if(FQueryWindows.begin(), FQueryWindows.end(),
                         [window](const TWindowEntry& e) { return e.Identity == window; });
  if (it == FQueryWindows.end()) return;
  auto next = std::next(it) == FQueryWindows.end() ? FQueryWindows.begin() : std::next(it);
  if (next != it) WindowItemClick(next->MenuItem);
}

void TMainForm::WindowItemClick(QAction* item) {
  auto* window = qobject_cast<QWidget*>(item->data().value<QObject*>());
  if (!window) return;
  window->show();
  window->raise();
  window->activateWindow();
}

std::string TMainForm::WindowName(const QWidget* window) const {
  for (const auto* list : {&FQueryWindows, &FTableWindows})
    for (const TWindowEntry& entry : *list)
      if (entry.Identity == window) return entry.Name;
  return "";
}

std::vector<std::string> TMainForm::WindowMenuCaptions() const {
  std::vector<std::string> captions;
  for (const QAction* item : FWindowMenuItems)
    captions.push_back(StdStr(item->text()));
  return captions;
}

// --- Repositories

void TMainForm::BuildRepositoryMenu() {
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
    // The repository dialog is not part of this build: the items are shown disabled.
    item->setEnabled(false);
    FRepositoriesMenu->addAction(item);
    FRepositoryMenuItems.push_back(item);
  }
}

bool TMainForm::ImportRepository(const std::string& fileName, const std::string&, std::string& message) {
  if (isVisible()) {
    raise();
    activateWindow();
  }
  return ::ImportRepository(fileName, message);
}

std::vector<std::string> TMainForm::RepositoryMenuCaptions() const {
  std::vector<std::string> captions;
  for (const QAction* item : FRepositoryMenuItems)
    captions.push_back(StdStr(item->text()));
  return captions;
}

// --- Form state

void TMainForm::SaveFormState() {
  TIniStoreOpen open(KsIniFileStore1);
  const QRect place = windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)
                          ? normalGeometry()
                          : geometry();
  KsIniFileStore1.WriteInteger("SaveState", "FormTop", place.top());
  KsIniFileStore1.WriteInteger("SaveState", "FormLeft", place.left());
  KsIniFileStore1.WriteInteger("SaveState", "FormHeight", place.height());
  KsIniFileStore1.WriteInteger("SaveState", "FormWidth", place.width());
  const int state = isMinimized() ? 1 : isMaximized() ? 2 : 0;
  KsIniFileStore1.WriteInteger("SaveState", "WindowState", state);
  KsIniFileStore1.WriteInteger("Menu", "MenuStyle", BarStyle);
}

void TMainForm::LoadFormState() {
  int style = FBarManagerStyle;
  {
    TIniStoreOpen open(KsIniFileStore1);
    const QRect place = geometry();
    const int top = KsIniFileStore1.ReadInteger("SaveState", "FormTop", place.top());
    const int left = KsIniFileStore1.ReadInteger("SaveState", "FormLeft", place.left());
    const int height = KsIniFileStore1.ReadInteger("SaveState", "FormHeight", place.height());
    const int width = KsIniFileStore1.ReadInteger("SaveState", "FormWidth", place.width());
    const int current = isMinimized() ? 1 : isMaximized() ? 2 : 0;
    const int state = KsIniFileStore1.ReadInteger("SaveState", "WindowState", current);
    if (width > 0 && height > 0) setGeometry(left, top, width, height);
    if (state == 2)
      setWindowState(windowState() | Qt::WindowMaximized);
    else if (state == 1)
      setWindowState(windowState() | Qt::WindowMinimized);
    style = KsIniFileStore1.ReadInteger("Menu", "MenuStyle", FBarManagerStyle);
    FContext.Params.ExcelDrawCharts = KsIniFileStore1.ReadBool("EditorOptionsDlg", "ExcelDrawCharts", true);
  }
  SetBarStyle(style);
}

void TMainForm::SetBarStyle(int value) {
  BarStyle = value;
  FBarManagerStyle = value;
  FToolBar->setToolButtonStyle(ToolButtonStyleOf(value));
}

void TMainForm::SetShowAlerts(bool checked) {
  TIniStoreOpen open(KsIniFileStore1);
  KsIniFileStore1.WriteBool("RemoteReporting", "ShowAlerts", checked);
}

bool TMainForm::GetShowAlerts() {
  TIniStoreOpen open(KsIniFileStore1);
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
  KsIniFileStore1.WriteString("BarManager", "Layout", saveState().toHex().toStdString());
}

void TMainForm::LoadToolbarLayout() {
  TIniStoreOpen open(KsIniFileStore1);
  const std::string layout = KsIniFileStore1.ReadString("BarManager", "Layout", "");
  if (!layout.empty()) restoreState(QByteArray::fromHex(QByteArray::fromStdString(layout)));
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (FShown) return;
  FShown = true;
  try {
    LoadFormState();
  } catch (const std::exception& e) {
    FContext.DataModule.Log("Unable to restore the window's place", lmGeneral, llWarning, e.what());
  }
  if (!ServerMode && GetShowAlerts() && FContext.DataModule.ReportsAwaitingAuthorisation())
    ExecuteX5RequiresActionDlg(true, [this](bool checked) { SetShowAlerts(checked); });
}

// --- Shut-down

void TMainForm::closeEvent(QCloseEvent* event) {
  if (FClosed) {
    event->accept();
    return;
  }
  if (FBusy || TBlockingCall::Running()) {
    FContext.Prompter.MessageDlg("Please wait for the database work in progress to end before quitting",
                                 TMsgDlgType::mtInformation, mbOK);
    event->ignore();
    return;
  }
  if (!FTableWindows.empty() || !FQueryWindows.empty()) {
    FContext.Prompter.MessageDlg("Please close open windows before quitting", TMsgDlgType::mtInformation,
                                 mbOK);
    event->ignore();
    return;
  }
  Closing = true;
  try {
    if (BarStyle > 0) SaveFormState();
  } catch (const std::exception& e) {
    FContext.DataModule.Log("Unable to save the window's place", lmGeneral, llWarning, e.what());
  }
  FormClose();
  FClosed = true;
  event->accept();
  if (OnClosed) {
    try {
      OnClosed();
    } catch (const std::exception& e) {
      FContext.DataModule.Log("Telling the automation clients failed", lmGeneral, llWarning, e.what());
    }
  }
}

void TMainForm::FormClose() {
  try {
    SaveToolbarLayout();
  } catch (const std::exception& e) {
    FContext.DataModule.Log("Unable to save the toolbar layout", lmGeneral, llWarning, e.what());
  }
  for (auto* list : {&FTableWindows, &FQueryWindows})
    while (!list->empty()) {
      QPointer<QWidget> window = list->back().Window;
      QWidget* identity = list->back().Identity;
      if (window) window->close();
      ForgetWindow(*list, identity);
    }
  try {
    RunDatabaseWork(
        [this] {
          FContext.DataModule.PurgePopulations();
          FContext.DataModule.DisconnectAll();
        },
        false);
  } catch (const std::exception& e) {
    FContext.DataModule.Log("Closing the databases failed", lmGeneral, llError, e.what());
  }
}
