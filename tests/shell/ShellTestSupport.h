#pragma once
// The program's windows in tests: one application object on Qt's offscreen
// platform, screenshots of the windows driven, and a demo setup with users
// of different rights, made once per build and copied per test program, with
// a session on it per test (session object, data module whose errors reach a recording prompter,
// every layer's hooks, the UI services module).

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QWidget>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/uEngineStart.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksDBDriverBase.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "shell/uMAIN.h"
#include "shell/uProgressDialog.h"
#include "shell/uShellServices.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/DemoRunSupport.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"

// The font library keeps its caches until the process ends; LeakSanitizer
// would count them. (Programs that load embedded Firebird turn leak
// detection off altogether, see FirebirdTestProcess.h.)
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

// The database-call tap of the window tests: a database call that the window
// thread makes while it handles an event (a key, a click, a timer, a queued
// call: a window's own code) fails the test that made it. Test code that
// prepares or reads a database outside the event loop is not a window's.
// With QUORIN_DB_TAP=list the calls are only listed, one a line, in the file
// QUORIN_DB_TAP_FILE (default: stderr).
class TTapApplication : public QApplication {
public:
  TTapApplication(int& argc, char** argv) : QApplication(argc, argv) { SetDBCallTap(&Tap); }
  ~TTapApplication() override { SetDBCallTap(nullptr); }
  bool notify(QObject* receiver, QEvent* event) override {
    const bool windowThread = QThread::currentThread() == thread();
    if (windowThread) ++Depth();
    struct TLeave {
      bool On;
      ~TLeave() {
        if (On) --Depth();
      }
    } leave{windowThread};
    return QApplication::notify(receiver, event);
  }
  static int& Depth() {
    static int depth = 0;
    return depth;
  }

  // The tap the application sets (a test that sets its own puts it back).
  static void Tap(const char* call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || Depth() == 0) return;
    const char* mode = std::getenv("QUORIN_DB_TAP");
    const std::string test =
        ::testing::UnitTest::GetInstance()->current_test_info()
            ? std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "." +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()
            : std::string("(no test)");
    if (mode && std::string(mode) == "list") {
      const char* file = std::getenv("QUORIN_DB_TAP_FILE");
      FILE* out = file ? std::fopen(file, "a") : stderr;
      if (!out) return;
      std::fprintf(out, "%s: %s on the window thread\n", test.c_str(), call);
      if (out != stderr) std::fclose(out);
      return;
    }
    ADD_FAILURE() << "The database call " << call << " was made on the window thread";
  }
};

inline QApplication& TestApplication() {
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
      static TTempDir runtime;
      std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
      setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    }
    static int argc = 1;
    static char name[] = "quorin-test";
    static char* argv[] = {name, nullptr};
    return new TTapApplication(argc, argv);
  }();
  return *application;
}

// Handles this thread's events until the session's work service is idle: the
// jobs submitted so far have ended and their ends have been told.
inline void WaitForSessionWork() {
  while (SessionWork().Busy())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The main window's start-up run to its end; whether it started.
inline bool Initialise(TMainForm& form) {
  int result = -1;
  form.InitialiseInterfaces([&](bool started) { result = started ? 1 : 0; });
  while (result < 0)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  WaitForSessionWork();
  return result == 1;
}

// Saves a picture of the window as <test>-<name>.png in the screenshot folder.
inline void SaveScreenshot(QWidget& window, const std::string& name) {
  QDir().mkpath(QUORIN_SCREENSHOT_DIR);
  window.grab().save(QString(QUORIN_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png");
}

// Users of the demo setup besides its administrator "tester".
struct TShellDemoUser {
  int UserID;
  const char* Login;
  const char* Password;
};
inline constexpr TShellDemoUser DesignerUser{2, "designer", "designer password"};
inline constexpr TShellDemoUser PlainUser{3, "plain", "plain password"};
inline constexpr TShellDemoUser BarredUser{4, "barred", "barred password"};

// Makes the demo setup of the shell tests in the layout's folder: a demo setup
// for runs (tests/tools/DemoRunSupport.h) from the reports of reportsFolder,
// with three more users: designer (may use the system and design, edit
// repositories; categories and repository imports refused), plain (may use
// the system, no other row: the rest is neither granted nor refused) and
// barred (refused the system). Empty when complete, else what went wrong.
inline std::string WriteShellDemo(TDemoLayout& layout, const std::string& reportsFolder) {
  std::vector<std::string> reports;
  const std::string problem = TDemoRunSetup::Write(layout, GenerateDemoData(DemoOptions(TDemoSize::Small, 1)),
                                                   reportsFolder, reports);
  if (!problem.empty()) return problem;
  TLocalHostDatabase hosts(layout.LocalHostDatabaseFile);
  for (const TShellDemoUser& entry : {DesignerUser, PlainUser, BarredUser}) {
    TLocalHostUser user;
    user.UserID = entry.UserID;
    user.LoginName = entry.Login;
    user.Surname = entry.Login;
    user.Title = "Dr";
    user.Forenames = "Test";
    user.PasswordHash = HashHostPassword(entry.Password, 1000);
    hosts.WriteUser(user);
  }
  try {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    const int flags[][3] = {{permUseSystem, DesignerUser.UserID, 1},
                            {permDesign, DesignerUser.UserID, 1},
                            {permEditRepositories, DesignerUser.UserID, 1},
                            {permSetCategories, DesignerUser.UserID, 0},
                            {permImportRepositories, DesignerUser.UserID, 0},
                            {permUseSystem, PlainUser.UserID, 1},
                            {permUseSystem, BarredUser.UserID, 0}};
    for (const auto& flag : flags)
      if (TPermissions permissions; !permissions.SetFlag(flag[0], flag[1], flag[2]))
        return "A permission row could not be written";
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

#ifdef QUORIN_SHELL_DEMO_TEMPLATE
// A new folder for a demo setup, removed when the process ends. The embedded
// Firebird engine takes its lock folder (the program-data folder's
// "Firebird/lock" of the setup that logs in first) once per process and keeps
// it: a setup removed earlier would leave every later login of the process
// without its lock files.
inline TTempDir& NewShellDemoFolder() {
  static std::vector<std::unique_ptr<TTempDir>> folders;
  return *folders.emplace_back(std::make_unique<TTempDir>());
}

// The shell tests' demo setup, copied from the one the build makes once
// (target shell_demo_template, see WriteShellDemo) into a folder of its own:
// the settings files name the copy's own folders.
struct TShellDemo {
  TTempDir& Folder = NewShellDemoFolder();
  TDemoLayout Layout{Folder.File("demo")};
  // Empty when the setup is complete; else what went wrong.
  std::string Problem;

  TShellDemo() {
    UsePrivateFirebirdLocks();
    Problem = CopyTemplate();
    UseFolders();
  }

  void UseFolders() const { TDemoRunSetup::UseFolders(Layout); }
  // The user's settings file of the program ("KsVexaQuorin.ini" in the configuration folder).
  std::string UserIniFile() const { return Layout.ConfigDir + "/KsVexaQuorin.ini"; }

private:
  std::string CopyTemplate() {
    namespace fs = std::filesystem;
    const std::string source = TDemoLayout(QUORIN_SHELL_DEMO_TEMPLATE).Root;
    if (!fs::exists(source + ".stamp"))
      return "The demo template " + source + " is missing: build the shell_demo_template target";
    std::error_code error;
    fs::copy(source, Layout.Root, fs::copy_options::recursive, error);
    if (error) return "The demo template cannot be copied: " + error.message();
    // Only the settings files hold the setup's own paths.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Layout.Root)) {
      std::string extension = entry.path().extension().string();
      for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!entry.is_regular_file() || extension != ".ini") continue;
      std::string text = ReadFileBytes(entry.path().string());
      for (std::size_t at = text.find(source); at != std::string::npos;
           at = text.find(source, at + Layout.Root.size()))
        text.replace(at, source.size(), Layout.Root);
      WriteFileBytes(entry.path().string(), text);
    }
    return "";
  }
};
#endif

// The context of windows made in a test without a session (nothing logged
// in): settings, a data module and a recording prompter of their own.
struct TBareShellContext {
  TQuorinParams Params;
  TDataModuleSQL DataModule;
  TRecordingPrompter Prompter;
  TShellContext Context() { return TShellContext{Params, DataModule, Prompter, {}}; }
};

// A session of the program on the demo setup, as the program block makes it,
// with a work service of its own (the process's current one while it lives)
// and a progress window of its own.
struct TShellSession {
  std::unique_ptr<TSessionWork> Work;
  std::unique_ptr<TProgressDlg> Progress;
  std::unique_ptr<TQuorinParams> Params = std::make_unique<TQuorinParams>();
  TRecordingPrompter Prompter;
  std::unique_ptr<TDataModuleSQL> DataModule =
      std::make_unique<TDataModuleSQL>(std::make_shared<TPrompterErrorSink>(Prompter));
  THooksToken Hooks;
  std::unique_ptr<TRvnClientDM> ClientDM;

  TShellSession() {
    TestApplication();
    Work = std::make_unique<TSessionWork>();
    Hooks = InstallEngineServices(*Params, *DataModule);
    Hooks.Join(InstallShellServices(*Params));
    ClientDM = std::make_unique<TRvnClientDM>(Prompter);
    Progress = std::make_unique<TProgressDlg>();
    Progress->UseContext(Context());
    ClientDM->SetContext(Context());
  }
  // The jobs still queued or running use the session's data module, slot
  // store and connections: they end before any of it is freed.
  ~TShellSession() {
    WaitForSessionWork();
    // The progress window holds a contract made with the session's context.
    Progress.reset();
    Work.reset();
    ClientDM.reset();
    Hooks.Remove();
    DataModule.reset();
    Params.reset();
  }
  // The context the program block gives its windows, busy while a blocking call runs.
  TShellContext Context() {
    TShellContext context{*Params, *DataModule, Prompter, [work = Work.get()] { return work->Busy(); }};
    context.Work = Work.get();
    context.ClientDM = ClientDM.get();
    context.Progress = Progress.get();
    return context;
  }
  // The messages shown so far, in order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const auto& entry : Prompter.Entries)
      messages.push_back(entry.Message);
    return messages;
  }
};

#ifdef QUORIN_EXE
// Starts the program quorin (QUORIN_EXE) with the arguments on Qt's offscreen
// platform, its standard error into errFile, with the variables of set
// ("NAME=value": a library loaded into it, what arms that library). The
// program loads embedded Firebird, so leak detection is off in it (see
// FirebirdTestProcess.h).
inline pid_t StartProgram(const std::vector<std::string>& args, const std::string& errFile,
                          const std::vector<std::string>& set = {}) {
  TChildCommand command;
  command.Program = QUORIN_EXE;
  command.Arguments = args;
  // A library a test loads into the program comes before the sanitizers' runtime.
  command.Set = {"QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
  command.Set.insert(command.Set.end(), set.begin(), set.end());
  command.StdIn.clear();
  command.StdErr = errFile;
  const pid_t pid = StartChild(command);
  return pid;
}
#endif

// Waits for the process to end: its exit code, or 128 + the signal that ended it.
inline int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
