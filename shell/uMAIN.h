#pragma once
// The main window: reads the command line when it is made, runs the login
// and the start-up work (InitialiseInterfaces), applies the user's rights to
// its commands, lists the designer and table windows it opened in its
// Windows menu, offers the configured repositories, keeps its place and look
// in the user's INI and refuses to close while windows are open or a job of
// the session's work service (its own or an automation client's) runs. Its
// commands are disabled while the service is busy.

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/uStartOptions.h"
#include "ui/KsRzOverrides.h"
#include "ui/uShellWindow.h"
#include "ui/uWindowHost.h"

class IPrompter;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class TDataModuleSQL;
class TQuorinParams;
struct TRepositoryDef;

// Makes the window of what the key names (see TMainForm::OpenWindow), with
// its contract and its own key; name is what the main window lists it under
// (a new query's "UnNamed<n>"). Null when it cannot be made; the main window
// lists and shows it.
using TWindowMaker = std::function<TShellWindow*(const TWindowKey& key, const std::string& name)>;

// Windows that later parts of the program provide, each with its contract,
// whose key is what the window shows. A command whose window is missing
// stays disabled.
struct TMainFormWindows {
  // The maker of each kind of window: a query's name opens a designer window
  // on its file (by default), a relation a table window.
  std::map<TWindowKey::TKind, TWindowMaker> Makers;
  // The login dialog; by default ExecuteQuorinLoginDlg. loginFailure says
  // why the automatic login with these values failed (empty when none was
  // tried).
  std::function<bool(const std::string& dataName, const std::string& loginName, const std::string& password,
                     const std::string& loginFailure)>
      ExecuteLoginDlg;
};

class TMainForm : public QMainWindow, public IWindowHost {
public:
  // Reads the command line into the session (FormCreate).
  TMainForm(TShellContext context, const TCommandLine& commandLine, TMainFormWindows windows = {});
  ~TMainForm() override;

  bool AutoLogin = false;
  bool LoggedIn = false;
  // The message and result code of the last automatic login that failed
  // (both cleared when it succeeds).
  std::string AutoLoginMessage;
  int AutoLoginCode = 0;
  bool ServerMode = false;
  bool Closing = false;
  // The program ends once the window has closed and its session's databases
  // are closed (the user's program; not a test's window).
  bool EndsProgram = false;
  // The toolbar style of every bar; 0 until the form state was loaded.
  int BarStyle = 0;
  // The user's settings file "KsVexaQuorin.ini" in the configuration folder
  // (the window contract's).
  TKsIniFileStore& KsIniFileStore1;

  // --- Start-up
  // The login (automatic, else the dialog), the user's rights and the purge
  // of old data; the database work runs as jobs of the session's work
  // service and onDone is told the result on this window's thread.
  void InitialiseInterfaces(std::function<void(bool started)> onDone);
  void ApplyUserRights();
  void UpdateCaption();
  // The caption UpdateCaption sets.
  std::string CaptionText() const;
  void ShowInterface();
  void EnableTrayIcon(bool enabled);
  void MinimizeToTray();
  void AnimateTrayIcon(bool animate);
  bool HasTaskbar();
  QSystemTrayIcon* TrayIcon() const { return FTrayIcon; }
  // The tray icon is shown (only ever where there is a taskbar).
  bool TrayIconEnabled() const { return FTrayEnabled; }
  // The tray icon's hint; the server-mode hint until changed.
  std::string GetTrayHint() const;
  void SetTrayHint(const std::string& text);
  // ShowInterface has shown the window in this process.
  bool InterfaceShown() const { return FInterfaceShown; }

  // Told when the window has closed for good (after the shut-down's work);
  // the automation server tells its clients from here.
  std::function<void()> OnClosed;
  // Exit while the session's work runs, once the user chose to stop it: the
  // program's shut-down (the running job stopped, the windows closed, and
  // the end within its give-up whether the job heeds its stop or not). Unset,
  // Exit waits for the work as every command does.
  std::function<void()> OnExitWhileBusy;
  // The Exit command: closes the window, or, while work runs, names it and
  // offers to stop it and end the program (OnExitWhileBusy). Windows still
  // open refuse it either way ("Please close open windows before quitting"):
  // each asks about its own unsaved work as the user closes it.
  void Exit();

  // --- Commands
  // The command of that name (FileNew1, ActionDropTempTables ...), or the
  // menu or toolbar item of that name; null when there is none.
  QAction* Action(const std::string& name) const;
  QMenu* Menu(const std::string& name) const;
  // Recomputes the commands' enabled states (run whenever the event loop idles).
  void UpdateActions();
  // True once a rule hid the item for the rest of the process.
  bool ItemHidden(const std::string& name) const { return FHidden.count(name) != 0; }
  // Asks, drops and refreshes in turn as jobs; returns at once.
  void DropAllTemporaryTables();
  // Tools > Delete Orphaned Queries: lists the reports whose query files are
  // gone, asks, then deletes those.
  void DeleteOrphanedQueries();
  // Stops the session's running job (the progress window's Stop does too).
  void StopDatabaseWork();

  // --- Window lists (by the key of what each window shows; IWindowHost)
  // The window of the key: the listed one brought forward, else one made by
  // the maker of the key's kind (TMainFormWindows::Makers), listed and shown.
  QWidget* OpenWindow(const TWindowKey& key) override;
  // Takes the key's window out of the list and the Windows menu; a window
  // leaving by being destroyed does so too.
  void RemoveWindow(const TWindowKey& key);
  void RenameWindow(const TWindowKey& key, const std::string& newName) override;
  // The window listed under key is listed under newKey from now on (a
  // designer, once it knows its query's SQLID); false when another window is
  // listed under newKey.
  bool ReKeyWindow(const TWindowKey& key, const TWindowKey& newKey) override;
  void ActivateNextWindow(const TWindowKey& key) override;
  int QueryWindowCount() const { return FRegistry->Count(TWindowKey::wkQuery); }
  int TableWindowCount() const { return FRegistry->Count(TWindowKey::wkRelation); }
  // The name the list keeps for the key's window; empty when it is not listed.
  std::string WindowName(const TWindowKey& key) const { return FRegistry->Name(key); }
  // Captions of the Windows menu's items, in order.
  std::vector<std::string> WindowMenuCaptions() const { return FRegistry->MenuCaptions(); }
  void WindowItemClick(QAction* item);

  const TWindowRegistry& Windows() const override { return *FRegistry; }
  int ToolbarStyle() const override { return BarStyle; }
  void SetToolbarStyle(int value) override { SetBarStyle(value); }
  // The session's explorer: the one made with this window's context (its
  // host is this window) while it exists.
  IQueryExplorer* Explorer() const override { return FExplorerWindow ? FExplorer : nullptr; }
  void SetExplorer(IQueryExplorer* explorer) override;
  // The context of the windows this one makes (its host is this window).
  const TShellContext& WindowContext() const { return FContext; }

  // The window's contract.
  TShellWindow& Shell() { return FShell; }

  // --- Repositories
  void BuildRepositoryMenu();
  // Reads the repository of the menu item and opens the import dialog on it.
  void RepositoryItemClick(const TRepositoryDef& definition);
  std::vector<std::string> RepositoryMenuCaptions() const;
  // Runs the query script in the script runner, brought to the front, without
  // waiting for it; finished is told when the runner has closed (at once
  // when no script file is chosen).
  void RunScript(const std::string& fileName, std::function<void()> finished);
  // Imports every query and SQL help of the repository whose index (or web
  // address) is fileName, with the import dialog shown but not modal
  // (ExecuteRepositoryDlgImportAll); returns at once. done is told whether the
  // repository could be read, and why not. key is accepted and not used.
  void ImportRepository(const std::string& fileName, const std::string& key,
                        std::function<void(bool read, const std::string& message)> done);

  // --- Form state and options
  void SaveFormState();
  void LoadFormState();
  void SetBarStyle(int value);
  void SetShowAlerts(bool checked);
  bool GetShowAlerts();
  std::string GetLogin() const;
  void SetLogin(const std::string& value);
  std::string GetPassword() const;
  void SetPassword(const std::string& value);

protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void FormCreate(const TCommandLine& commandLine);
  void CreateCommands();
  QAction* AddItem(QWidget* place, const char* itemName, const char* commandName,
                   const char* caption = nullptr);
  // The rule every command follows before its own (in the command table):
  // the user's rights.
  bool CommandEnabled(const std::string& name) const;
  bool CanClose(std::string& reason) const;
  void FinishInitialise(const std::function<void(bool)>& onDone);
  void BusyChanged();
  QWidget* ListWindow(TShellWindow* window, const std::string& name);
  void FormClose();
  void SaveToolbarLayout();
  void LoadToolbarLayout();

  TShellContext FContext;
  // The window's contract: commands, idle recompute, close policy, state.
  TShellWindow FShell;
  TMainFormWindows FWindows;
  std::map<std::string, QMenu*> FMenus;
  std::map<std::string, bool> FRightEnabled;
  std::set<std::string> FHidden;
  QToolBar* FToolBar = nullptr;
  QMenu* FWindowsMenu = nullptr;
  QMenu* FRepositoriesMenu = nullptr;
  std::unique_ptr<TWindowRegistry> FRegistry;
  IQueryExplorer* FExplorer = nullptr;
  // The explorer's window: FExplorer only while it exists.
  QPointer<QMainWindow> FExplorerWindow;
  std::vector<QAction*> FRepositoryMenuItems;
  QSystemTrayIcon* FTrayIcon = nullptr;
  QTimer* FTrayTimer = nullptr;
  bool FTrayEnabled = false;
  int FTaskbarState = -1;
  bool FInterfaceShown = false;
  int FBarManagerStyle = 1;
  bool FWaitCursor = false;
  bool FShown = false;
  bool FClosed = false;
};
