#include "shell/uProgramBlock.h"

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "designer/uParamDlg.h"
#include "designer/uQueryPassword.h"
#include "designer/uTableForm.h"
#include "engine/uEngineStart.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksClientVersions.h"
#include "shell/uCategoryDlgs.h"
#include "shell/uExplorer.h"
#include "shell/uMAIN.h"
#include "shell/uProgressDialog.h"
#include "shell/uRunQueryDlg.h"
#include "shell/uRunScriptDlg.h"
#include "shell/uShellServices.h"
#include "shell/uSignalQuit.h"
#include "shell/uStartOptions.h"
#include "shell/uSupportDlg.h"
#include "ui/uQtPrompter.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uTitleRoom.h"

std::string AutomationUnavailableMessage(const std::string& switchText) {
  return "This program has no automation server: " + switchText +
         " cannot be served. Start quorin without it to work interactively.";
}

std::string NoDisplayMessage(const std::string& reason) {
  return "no display to open the windows on (" + reason +
         "): the program with windows needs a desktop session";
}

namespace {

// While the toolkit connects to the display, its messages are held: when it
// cannot connect it ends the process (a fatal message), and then the one
// line of NoDisplayMessage is all that is said, with exit status 1. Once
// connected, the held messages are passed on.
class TDisplayCheck {
public:
  TDisplayCheck() {
    Held().clear();
    FPrevious = qInstallMessageHandler(&TDisplayCheck::Handle);
  }
  ~TDisplayCheck() { Passed(); }
  TDisplayCheck(const TDisplayCheck&) = delete;
  TDisplayCheck& operator=(const TDisplayCheck&) = delete;

  void Passed() {
    if (FDone) return;
    FDone = true;
    qInstallMessageHandler(FPrevious);
    for (const THeld& held : Held())
      qt_message_output(held.Type, QMessageLogContext(nullptr, 0, nullptr, held.Category.c_str()),
                        held.Message);
    Held().clear();
  }

private:
  struct THeld {
    QtMsgType Type;
    std::string Category;
    QString Message;
  };
  static std::vector<THeld>& Held() {
    static std::vector<THeld> held;
    return held;
  }
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
      Held().push_back({type, context.category ? context.category : "", message});
      return;
    }
    // The display the toolkit tried is named by its first held message.
    QString reason = Held().empty() ? message : Held().front().Message;
    reason = reason.section('\n', 0, 0).trimmed();
    std::cerr << "quorin: " << NoDisplayMessage(reason.toStdString()) << std::endl;
    std::_Exit(1);
  }

  QtMessageHandler FPrevious = nullptr;
  bool FDone = false;
};

// The password line of standard input, without its line break.
std::string ReadPasswordLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return "";
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

} // namespace

// The explorer's calls on the main window, which outlives it.
static TExplorerHooks ProgramExplorerHooks(TShellContext context, TMainForm& mainForm) {
  TExplorerHooks hooks;
  hooks.DesignReport = [&mainForm](const std::string& name) {
    mainForm.OpenWindow(TWindowKey::QueryName(name));
  };
  hooks.OpenTable = [&mainForm](const std::string& hostName, const std::string& relationName) {
    mainForm.OpenWindow(TWindowKey::Relation(hostName, relationName));
  };
  hooks.EditCategories = [context](QWidget* parent) { return ExecuteQueryCatsDlg(context, parent); };
  hooks.RunReport = [context, &mainForm](const std::string& name) {
    ExecuteRunQueryDlg(context, name, &mainForm);
  };
  return hooks;
}

// The run dialogs' calls on the windows made elsewhere: the report's password
// box, the explorer's report node and the support request on a script's error.
static void SetRunDialogHooks(TShellContext context) {
  AskQueryPassword = [context](QWidget* parent, TVexaQuery& query) {
    TdlgQueryPassword dialog(context, query.GetPassword(), parent);
    return dialog.exec() == QDialog::Accepted;
  };
  ReportNodeChanged = [](int sqlID) {
    if (ExplorerForm) ExplorerForm->RefreshQueryNode(sqlID);
  };
  ScriptErrorSupportReport = [context](QWidget*, const std::string& reportText, const std::string& logFile) {
    ExecuteSupportDlgError(context, reportText, logFile);
  };
}

void SetCodeBrowserHook(IPrompter& prompter) {
  CodeBrowser() = [&prompter](TCodeLookup lookup, const std::string& code, const std::string& termCode,
                              bool several, std::vector<TCodePick>& picks) {
    if (!RvnClientDM) return false;
    TRvnClientDM& services = *RvnClientDM;
    picks.clear();
    auto text = [](const std::vector<std::string>& texts, std::size_t index) {
      return index < texts.size() ? texts[index] : std::string();
    };
    std::vector<std::string> results;
    try {
      switch (lookup) {
      case TCodeLookup::ReadCode:
      case TCodeLookup::ReadCodeDrug: {
        // The browser's modes: 1 Read codes, 2 drugs.
        const int mode = lookup == TCodeLookup::ReadCodeDrug ? 2 : 1;
        if (several) {
          std::vector<std::string> picked;
          if (!services.BrowseReadCodes(code, mode, picked)) return false;
          // Each slot: the code's five characters, a blank, the term code.
          for (const std::string& slot : picked)
            picks.push_back({slot.substr(0, 5), slot.size() >= 8 ? slot.substr(6, 2) : "", ""});
          return !picks.empty();
        }
        TCodePick pick{code, termCode, ""};
        if (!services.BrowseReadCode(pick.Code, pick.TermCode, mode, pick.Description)) return false;
        picks.push_back(pick);
        return true;
      }
      case TCodeLookup::ICPC:
      case TCodeLookup::ICD10:
        if (!services.BrowseICPC(lookup == TCodeLookup::ICPC ? 1 : 2, {code}, results)) return false;
        picks.push_back({text(results, lookup == TCodeLookup::ICPC ? 0 : 2), "", text(results, 1)});
        break;
      case TCodeLookup::Drug:
      case TCodeLookup::GenericDrug:
        if (!services.BrowseDrug({code}, results)) return false;
        picks.push_back({text(results, lookup == TCodeLookup::Drug ? 0 : 2), "", text(results, 1)});
        break;
      case TCodeLookup::Pathology:
        if (!services.BrowsePathology({code}, results)) return false;
        picks.push_back({text(results, 0), "", text(results, 1)});
        break;
      case TCodeLookup::Immunisation:
        if (!services.BrowseImmunisation({DateToStr(Date())}, results)) return false;
        picks.push_back({text(results, 0), "", text(results, 0)});
        break;
      }
    } catch (const std::exception& e) {
      // The pathology browser's failures are its caller's to show; the others show their own.
      const std::string what =
          lookup == TCodeLookup::Pathology ? "pathology" : "with the " + CodeLookupName(lookup);
      prompter.MessageDlg("Error browsing " + what + "\r\n" + e.what(), TMsgDlgType::mtError, mbOK);
      return false;
    }
    return !picks.front().Code.empty();
  };
}

namespace {

// --help, --version and a wrong option are answered before anything is read
// or opened: the exit code, or -1 to go on.
int AnswerProgramOption(const std::vector<std::string>& args) {
  std::string unknownOption;
  switch (FindProgramOption(args, unknownOption)) {
  case TProgramOption::Help:
    std::cout << QuorinUsage;
    return 0;
  case TProgramOption::Version:
    std::cout << ProgramVersionText("quorin", {{"Qt", qVersion()}});
    return 0;
  case TProgramOption::Unknown:
    std::cerr << "quorin: Unknown option " << unknownOption << "\nTry 'quorin --help'.\n";
    return 2;
  case TProgramOption::None:
    break;
  }
  return -1;
}

// The command line, its password taken from the environment, the arguments
// or the input, and wiped from the process table.
TCommandLine ReadProgramCommandLine(int argc, char** argv, const std::vector<std::string>& args) {
  const std::string environmentPassword = TakeEnvironmentValue(ProgramPasswordVariable);
  TCommandLine commandLine = ReadCommandLine(args, environmentPassword);
  // The password leaves the process table at once.
  if (argc > 3) WipeArgument(argv[3]);
  if (commandLine.PasswordFromInput) commandLine.Password = ReadPasswordLine();
  return commandLine;
}

// An automation switch this build cannot serve, and the registration
// switches, end the program here: the exit code, or -1 to go on.
int AnswerAutomationSwitch(const TCommandLine& commandLine, const TAutomationEntry& automation) {
  if (commandLine.Automation != TAutomationSwitch::None && !automation.CreateServer) {
    const std::string message = AutomationUnavailableMessage(AutomationSwitchText(commandLine.Automation));
    KestrinLog().Log(message, lmGeneral, llError);
    std::cerr << "quorin: " << message << std::endl;
    return 2;
  }
  if (commandLine.Automation == TAutomationSwitch::RegServer ||
      commandLine.Automation == TAutomationSwitch::UnregServer) {
    std::string message;
    const int code =
        automation.Register(commandLine.Automation == TAutomationSwitch::RegServer, GetExeName(), message);
    (code == 0 ? std::cout : std::cerr) << "quorin: " << message << std::endl;
    return code;
  }
  return -1;
}

// Chooses the platform: an automation start without a display runs
// offscreen (withoutDisplay); a start for the windows needs a display. The
// exit code, or -1 to go on.
int ChooseDisplay(bool automationStart, bool& withoutDisplay) {
  // A start for automation (the bus's activation included) needs no display
  // until a client asks for the window: where there is none it runs on Qt's
  // offscreen platform rather than failing to start.
  withoutDisplay = automationStart && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
                   qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (withoutDisplay) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The windows need a display: without one the program says so and ends.
  if (!automationStart && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
      qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::cerr << "quorin: " << NoDisplayMessage("neither DISPLAY nor WAYLAND_DISPLAY is set") << std::endl;
    return 1;
  }
  return -1;
}

void SetUpApplication(QApplication& application, bool automationStart) {
  QApplication::setApplicationName("Kestrin Quorin");
  // The window manager finds the program's desktop entry and icon by this
  // name. No display name: the toolkit would add it to every window title,
  // and the main window's caption names the program already.
  QGuiApplication::setDesktopFileName("org.kestrin.Quorin");
  InstallTitleRoom(application);
  // An automation start ends when its clients are done or its window closes,
  // never because some other window closed.
  QApplication::setQuitOnLastWindowClosed(!automationStart);
}

// A mistyped setup folder or data name is told (exit code 1); -1 to go on.
int TellMissingSetup(QApplication& application, const TCommandLine& commandLine, bool automationStart) {
  const std::string missing = MissingSetupText(commandLine.DataNameGiven ? commandLine.DataName : "");
  if (!missing.empty()) {
    // SIGINT and SIGTERM close the box.
    TSignalQuit signalQuit(&application, [] {
      if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
    });
    signalQuit.Install();
    std::cerr << "quorin: " << missing << std::endl;
    if (!automationStart) TQtPrompter().MessageDlg(missing, TMsgDlgType::mtError, mbOK);
    return 1;
  }
  return -1;
}

void StartSessionLogging(TDataModuleSQL& dataModule, const TCommandLine& commandLine, bool withoutDisplay) {
  KestrinLog().InitLogging("KsVexaQuorin.exe", dataModule.GetErrorLogFileName(), dataModule.GetLogFileName(),
                           dataModule.GetSQLLogFileName(), false, "", 1000000, dataModule.GetCustomerID(),
                           false);
  // The logging settings just read set their own level: the DEBUG and
  // INFOLOGGING switches win over them.
  if (commandLine.LogLevel != NoLogLevelSwitch) KestrinLog().SetLevel(commandLine.LogLevel);
  if (commandLine.PasswordInArguments) dataModule.Log(PasswordArgumentWarning, lmGeneral, llWarning);
  if (withoutDisplay)
    dataModule.Log("No display: the automation server runs on the offscreen platform", lmGeneral,
                   llInformation);
}

// An automation start: the window in the tray, no login, the server on the
// session bus until its clients are done.
int RunAutomationStart(QApplication& application, const TAutomationEntry& automation, TQuorinParams& params,
                       TDataModuleSQL& dataModule, TMainForm& mainForm, TSignalQuit& signalQuit,
                       std::unique_ptr<IAutomationServer>& server) {
  // No login here: a client logs in through the automation server.
  mainForm.EnableTrayIcon(true);
  mainForm.MinimizeToTray();
  server = automation.CreateServer(TAutomationContext{params, dataModule, mainForm, true});
  if (server->Start()) {
    signalQuit.Install();
    return application.exec();
  }
  std::cerr << "quorin: the automation server could not be offered on the session bus (see "
            << dataModule.GetErrorLogFileName() << ")" << std::endl;
  return 1;
}

// A start for the user: the login and the interface, then the program's
// own automation server, until the main window closes.
int RunUserStart(QApplication& application, const TAutomationEntry& automation, TQuorinParams& params,
                 TDataModuleSQL& dataModule, TMainForm& mainForm, TSignalQuit& signalQuit,
                 std::unique_ptr<IAutomationServer>& server) {
  // The login dialog and the progress window close during the start:
  // that is not the end of the program.
  QApplication::setQuitOnLastWindowClosed(false);
  mainForm.InitialiseInterfaces([&](bool started) {
    if (!started) {
      dataModule.Log("Failed initialise, closing down", lmGeneral, llTrace);
      QMetaObject::invokeMethod(
          &application, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
      return;
    }
    dataModule.Log("Passed initialise, creating forms", lmGeneral, llTrace);
    signalQuit.Install();
    mainForm.ShowInterface();
    mainForm.EndsProgram = true;
    QApplication::setQuitOnLastWindowClosed(true);
    // The user's program serves automation clients too, unless another
    // process of the program does already.
    if (automation.CreateServer) {
      server = automation.CreateServer(TAutomationContext{params, dataModule, mainForm, false});
      if (!server->Start()) server.reset();
    }
  });
  return application.exec();
}

} // namespace

int RunQuorinProgram(int argc, char** argv, const TAutomationEntry& automation) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const int code = AnswerProgramOption(args); code >= 0) return code;
  const TCommandLine commandLine = ReadProgramCommandLine(argc, argv, args);
  if (const int code = AnswerAutomationSwitch(commandLine, automation); code >= 0) return code;
  const bool automationStart = commandLine.AutomationStart();
  bool withoutDisplay = false;
  if (const int code = ChooseDisplay(automationStart, withoutDisplay); code >= 0) return code;

  // The toolkit sees only the program's name: the arguments are ours.
  int qtArgc = 1;
  TDisplayCheck displayCheck;
  QApplication application(qtArgc, argv);
  displayCheck.Passed();
  SetUpApplication(application, automationStart);
  // A mistyped setup folder or data name is told before the session makes
  // its log, key pair and engine configuration there.
  if (const int code = TellMissingSetup(application, commandLine, automationStart); code >= 0) return code;

  auto params = std::make_unique<TQuorinParams>();
  TQtPrompter prompter;
  auto errorSink = std::make_shared<TPrompterErrorSink>(prompter);
  auto dataModule = std::make_unique<TDataModuleSQL>(errorSink);
  THooksToken services = InstallEngineServices(*params, *dataModule);
  services.Join(InstallShellServices(*params));
  InstallShellMessagePump();

  int exitCode = 0;
  {
    // The session's work service, whose busy state every window's commands
    // and close consult, its client data module and its progress window:
    // all outlive the windows.
    auto work = std::make_unique<TSessionWork>();
    auto clientDM = std::make_unique<TRvnClientDM>(prompter);
    auto progress = std::make_unique<TProgressDlg>();
    TShellContext context{*params, *dataModule, prompter, [service = work.get()] { return service->Busy(); }};
    context.Work = work.get();
    context.ClientDM = clientDM.get();
    context.Progress = progress.get();
    progress->UseContext(context);
    TMainFormWindows windows;
    windows.Makers[TWindowKey::wkRelation] = [context](const TWindowKey& key, const std::string&) {
      return CreateTableWindow(context, key.HostName(), key.RelationName());
    };
    auto mainForm = std::make_unique<TMainForm>(context, commandLine, std::move(windows));
    prompter.ServerMode = mainForm->ServerMode;
    clientDM->SetContext(context);
    // The explorer is made with the main window, as its host's, and shown
    // with it after the login.
    auto explorer =
        std::make_unique<TExplorerForm>(mainForm->WindowContext(), ProgramExplorerHooks(context, *mainForm));
    SetRunDialogHooks(context);
    SetCodeBrowserHook(prompter);
    mainForm->hide();

    StartSessionLogging(*dataModule, commandLine, withoutDisplay);
    // A signal ends the program whatever window is open: the running job is
    // cancelled, the dialogs rejected and the windows closed (their locks
    // given back), then the main window closes the way Exit does; the window
    // thread never waits for any of it.
    TSignalShutDown shutDown(
        &application, *mainForm, [&prompter] { prompter.ServerMode = true; },
        [] { QCoreApplication::exit(0); });
    TSignalQuit signalQuit(&application, [&shutDown] { shutDown.Start(); });
    // Exit while work runs, once the user chose to stop it, is the same
    // shut-down, with the same limit.
    mainForm->OnExitWhileBusy = [&shutDown] { shutDown.Start("Exit"); };
    std::unique_ptr<IAutomationServer> server;
    if (automationStart)
      exitCode =
          RunAutomationStart(application, automation, *params, *dataModule, *mainForm, signalQuit, server);
    else
      exitCode = RunUserStart(application, automation, *params, *dataModule, *mainForm, signalQuit, server);
    mainForm->OnExitWhileBusy = nullptr;
    if (server) server->Stop();
    // A shut-down that gave up while a job still ran (one that did not heed
    // its cancel) cannot wait for it: the job uses the session's objects, so
    // the program ends here, its log written, with a status that says so.
    auto endIfGivenUp = [&](bool workLeft) {
      if (!shutDown.GaveUp()) return;
      exitCode = GaveUpExitStatus;
      const std::string stuck = work->RunningJobName();
      if (stuck.empty() && !workLeft) return;
      KestrinLog().Log(
          "Ending: " + (stuck.empty() ? std::string("the session's work") : "the job \"" + stuck + "\"") +
              " did not end; the program ends without waiting for it",
          lmGeneral, llError);
      // The session's end in the program database was not reached: the
      // next login clears what the session left there.
      if (mainForm->LoggedIn)
        KestrinLog().Log("Ending without ending the session in the program database: its session row and the "
                         "locks of its reports are left for the next login to clear",
                         lmGeneral, llWarning);
      std::cout.flush();
      std::cerr.flush();
      std::_Exit(exitCode);
    };
    endIfGivenUp(false);
    // An automation start whose clients are done closes its window's
    // session the way Exit does.
    if (automationStart && mainForm->LoggedIn && !mainForm->Closing) mainForm->close();
    // After a signal the closing of the session's databases is waited for
    // within the shut-down's limit, as its steps were: a database that does
    // not answer does not hold the end.
    if (!shutDown.WaitForWork()) endIfGivenUp(true);
    // The jobs still queued end before the session's objects go.
    work->Drain();
    server.reset();
    explorer.reset();
    mainForm.reset();
    clientDM.reset();
    progress.reset();
    FreeProgressDlg();
    CodeBrowser() = nullptr;
    // Windows closed just now may have queued work of their own (a designer's
    // or a run dialog's unlock): it ends before the data module goes.
    work.reset();
  }
  SetProcessMessagesHook(nullptr);
  services.Remove();
  dataModule.reset();
  params.reset();
  return exitCode;
}
