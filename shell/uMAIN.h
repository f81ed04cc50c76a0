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
#include <set>
#include <string>
#include <vector>

#include "shell/KsRzOverrides.h"
#include "shell/uStartOptions.h"

class IPrompter;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class TDataModuleSQL;
class TObject;
class TQuorinParams;

// The services the program's windows are made with.
struct TShellContext {
  TQuorinParams& Params;
  TDataModuleSQL& DataModule;
  IPrompter& Prompter;
};

// Windows that later parts of the program provide. A command whose window
// is missing stays disabled.
struct TMainFormWindows {
  // A designer window on the query file, or on a new query of that name when
  // isNew; null when the file cannot be opened. The window is shown by the
  // main window.
  std::function<QWidget*(const std::string& name, bool isNew)> CreateQueryWindow;
  // A table window on the relation.
  std::function<QWidget*(TObject* relation, const std::string& name)> CreateTableWindow;
  // The login dialog; by default ExecuteQuorinLoginDlg.
  std::function<bool(const std::string& dataName, const std::string& loginName, const std::string& password)>
      ExecuteLoginDlg;
};

class TMainForm : public QMainWindow {
public:
  // Reads the command line into the session (FormCreate).
  TMainForm(TShellContext context, const TCommandLine& commandLine, TMainFormWindows windows = {});
  ~TMainForm() override;

  bool AutoLogin = false;
  bool LoggedIn = false;
  bool ServerMode = false;
  bool Closing = false;
  // The toolbar style of every bar; 0 until the form state was loaded.
  int BarStyle = 0;
  // The user's settings file "KsVexaQuorin.ini" in the configuration folder.
  TKsIniFileStore KsIniFileStore1;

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

  // --- Commands
  // The command of that name (FileNew1, ActionDropTempTables ...), or the
  // menu or toolbar item of that name; null when there is none.
  QAction* Action(const std::string& name) const;
  QMenu* Menu(const std::string& name) const;
  // Recomputes the commands' enabled states (run whenever the event loop idles).
  void UpdateActions();
  // True once a rule hid the item for the rest of the process.
  bool ItemHidden(const std::string& name) const { return FHidden.count(name) != 0; }
  // The captions of the commands whose windows are not part of this build.
  std::vector<std::string> UnavailableCommands() const;
  // Asks, drops and refreshes in turn as jobs; returns at once.
  void DropAllTemporaryTables();
  // Stops the session's running job (the progress window's Stop does too).
  void StopDatabaseWork();

  // --- Window lists
  QWidget* OpenQueryWindow(const std::string& fileName);
  // Takes the window (this window, not another of the same name) out of the
  // list and the Windows menu; a window leaving by being freed does so too.
  void RemoveQueryWindow(QWidget* window);
  void RenameQueryWindow(QWidget* window, const std::string& newName);
  void ActivateNextQueryWindow(QWidget* window);
  QWidget* OpenTableWindow(TObject* relation, const std::string& name);
  void RemoveTableWindow(QWidget* window);
  int QueryWindowCount() const { return static_cast<int>(FQueryWindows.size()); }
  int TableWindowCount() const { return static_cast<int>(FTableWindows.size()); }
  // The name the list keeps for the window; empty when it is not listed.
  std::string WindowName(const QWidget* window) const;
  // Captions of the Windows menu's items, in order.
  std::vector<std::string> WindowMenuCaptions() const;
  void WindowItemClick(QAction* item);

  // --- Repositories
  void BuildRepositoryMenu();
  // Imports every query and SQL help of the repository whose index is
  // fileName (a folder repository's index or an http(s) address) without
  // showing it; key is accepted and checks nothing. False when the index
  // cannot be read; message says why, or lists the items not imported.
  bool ImportRepository(const std::string& fileName, const std::string& key, std::string& message);
  std::vector<std::string> RepositoryMenuCaptions() const;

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
  struct TWindowEntry {
    QPointer<QWidget> Window;
    QWidget* Identity = nullptr;
    std::string Name;
    TObject* Relation = nullptr;
    QAction* MenuItem = nullptr;
  };

  void FormCreate(const TCommandLine& commandLine);
  void CreateCommands();
  QAction* AddCommand(const char* name, const char* caption, std::function<void()> run);
  QAction* AddItem(QWidget* place, const char* itemName, const char* commandName,
                   const char* caption = nullptr);
  bool CommandLanded(const std::string& name) const;
  bool CommandStateAllows(const std::string& name) const;
  void RunCommand(const std::function<void()>& run);
  // Submits the database work as a job of the session's work service (see
  // uSessionWork); every command is disabled until the service is idle.
  // onDone is told the job's end on this thread; without one a failure is
  // shown.
  void RunDatabaseWork(const std::string& name, std::function<void()> work,
                       std::function<void(const std::string& error)> onDone = nullptr);
  void FinishInitialise(const std::function<void(bool)>& onDone);
  void BusyChanged();
  void ForgetWindow(std::vector<TWindowEntry>& list, QWidget* window);
  QAction* AddWindowMenuItem(QWidget* window, const std::string& caption);
  void FormClose();
  void SaveToolbarLayout();
  void LoadToolbarLayout();

  TShellContext FContext;
  TMainFormWindows FWindows;
  std::map<std::string, QAction*> FCommands;
  std::map<std::string, QAction*> FItems;
  std::map<std::string, QMenu*> FMenus;
  // Items of each command, kept in step with its enabled state.
  std::multimap<std::string, QAction*> FCommandItems;
  std::map<std::string, bool> FRightEnabled;
  std::set<std::string> FHidden;
  QToolBar* FToolBar = nullptr;
  QMenu* FWindowsMenu = nullptr;
  QMenu* FRepositoriesMenu = nullptr;
  std::vector<TWindowEntry> FTableWindows;
  std::vector<TWindowEntry> FQueryWindows;
  std::vector<QAction*> FWindowMenuItems;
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
  QMetaObject::Connection FIdleConnection;
};

// The main window while it exists, else null.
extern TMainForm* MainForm;
