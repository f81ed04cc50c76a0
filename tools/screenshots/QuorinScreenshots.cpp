// quorin-screenshots: logs in to a setup (the demo's: scripts/screenshots.sh)
// the way the program does, opens each window and dialog of the program and
// saves a picture of it, with no display needed (Qt's offscreen platform).
//
//   quorin-screenshots [--dark] [--suffix TEXT] OUTDIR DATANAME LOGIN
//
// The password comes from QUORIN_PASSWORD. Each picture is
// OUTDIR/<window><suffix>.png and its path is printed. --dark draws every
// window in a dark palette. The scale follows QT_SCALE_FACTOR.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/uEngineStart.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "shell/PopUpText.h"
#include "shell/uAbout.h"
#include "shell/uIBInfoDlg.h"
#include "shell/uIteratorDlg.h"
#include "shell/uMAIN.h"
#include "shell/uProgressDialog.h"
#include "shell/uQtAdapt.h"
#include "shell/uQtPrompter.h"
#include "shell/uQueryFinishedDlg.h"
#include "shell/uQuorinLogin.h"
#include "shell/uRunQueryDlg.h"
#include "shell/uRunScriptDlg.h"
#include "shell/uRvnClientDM.h"
#include "shell/uSessionWork.h"
#include "shell/uShellServices.h"
#include "shell/uX5RequiresAction.h"
#include "tools/common/uToolMain.h"

namespace {

const char* const Usage = "usage: quorin-screenshots [--dark] [--suffix TEXT] OUTDIR DATANAME LOGIN\n"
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
    return TShellContext{Params, DataModule, Prompter, [] { return SessionWork().Busy(); }};
  }
  // The database information of the session's host on the page of that index.
  QWidget* DatabaseInformation(int page) {
    auto* dialog = Own(std::make_unique<TIBInfoDlg>(HostDB(Params).GetConnection()));
    dialog->FormShow();
    dialog->Pages->setCurrentIndex(page);
    return dialog;
  }
};

struct TShot {
  const char* Name;
  std::function<QWidget*(TShots& shots)> Make;
};

// Every window and dialog of the program, one line each, in a state a user
// would see it in.
const TShot Shots[] = {
    {"LoginDialog",
     [](TShots& s) -> QWidget* {
       auto* dialog = s.Own(std::make_unique<TQuorinLoginDlg>(s.Prompter, s.DataModule));
       dialog->DataName = s.DataModule.DataName;
       dialog->LoginName = s.DataModule.LoginName;
       dialog->Prepare();
       return dialog;
     }},
    {"MainWindow", [](TShots& s) -> QWidget* { return &s.MainForm; }},
    {"About",
     [](TShots& s) -> QWidget* { return s.Own(std::make_unique<TAboutBox>(s.Params, s.DataModule)); }},
    {"DatabaseInformation", [](TShots& s) -> QWidget* { return s.DatabaseInformation(0); }},
    {"DatabaseInformationAll", [](TShots& s) -> QWidget* { return s.DatabaseInformation(1); }},
    {"Progress",
     [](TShots&) -> QWidget* {
       ShowProgressDlg("Purging old data", "Checking temporary tables", paTurnBook, 2);
       ProgressDlg().StepProgress("Dropping temporary tables", 1);
       ProgressDlg().SetStopVisible(true);
       return &ProgressDlg();
     }},
    {"RemoteReportingAlert",
     [](TShots& s) -> QWidget* { return s.Own(std::make_unique<TdlgX5RequiresAction>()); }},
    {"TextPrompt",
     [](TShots& s) -> QWidget* {
       auto* dialog = s.Own(std::make_unique<TGetTextDlg>(s.Prompter));
       dialog->setWindowTitle("New category");
       dialog->Label->setText("Name of the new category");
       dialog->Edit->setText("Chronic disease");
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
    {"QueryComplete", [](TShots& s) -> QWidget* { return s.Own(std::make_unique<TdlgQueryFinished>()); }},
    {"ScriptRunner",
     [](TShots& s) -> QWidget* {
       auto dialog = std::make_unique<TdlgRunScript>(s.Context());
       dialog->ScriptFile = s.Params.SQLScriptPath + "/Diabetes audit.kqs";
       return s.Ready(std::move(dialog));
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
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
}

// The offscreen platform's notes on what it cannot do are no news here.
void QuietPlatformNotes(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (message.startsWith("This plugin does not support")) return;
  std::cerr << (type == QtDebugMsg ? "" : "qt: ") << message.toStdString() << "\n";
}

// Lets the window lay itself out and paint, as a shown window would.
void Settle() {
  for (int i = 0; i < 3; ++i)
    QApplication::processEvents();
}

int Run(const std::vector<std::string>& args, char** argv) {
  bool dark = false;
  std::string suffix;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--dark")
      dark = true;
    else if (args[i] == "--suffix" && i + 1 < args.size())
      suffix = args[++i];
    else if (args[i].rfind("--", 0) == 0)
      throw EUsage("unknown option " + args[i]);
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
    TShellContext context{*params, *dataModule, prompter, [] { return SessionWork().Busy(); }};
    auto mainForm = std::make_unique<TMainForm>(context, ReadCommandLine({rest[1], rest[2], password}));
    auto clientDM = std::make_unique<TRvnClientDM>(prompter);
    std::optional<bool> started;
    mainForm->InitialiseInterfaces([&](bool result) { started = result; });
    while (!started)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!*started) throw Exception("The login to " + rest[1] + " failed");
    // Nothing modal (the remote-reporting alert) may open when the window shows.
    mainForm->ServerMode = true;
    mainForm->ShowInterface();
    TShots shots{*params, *dataModule, prompter, *mainForm, {}};
    for (const TShot& shot : Shots) {
      try {
        QWidget* window = shot.Make(shots);
        window->show();
        Settle();
        const QString file = outDir + "/" + shot.Name + QString::fromStdString(suffix) + ".png";
        if (!window->grab().save(file)) throw Exception("Cannot write " + file.toStdString());
        std::cout << file.toStdString() << std::endl;
        if (window != mainForm.get()) window->hide();
      } catch (const std::exception& e) {
        std::cerr << "quorin-screenshots: " << shot.Name << ": " << TerminalText(e.what()) << "\n";
        exitCode = 1;
      }
    }
    shots.Made.clear();
    FreeProgressDlg();
    mainForm->close();
    mainForm.reset();
    clientDM.reset();
  }
  SetProcessMessagesHook(nullptr);
  services.Remove();
  dataModule.reset();
  params.reset();
  return exitCode;
}

} // namespace

int main(int argc, char** argv) {
  return RunToolMain("quorin-screenshots", Usage, argc, argv,
                     [argv](const std::vector<std::string>& args) { return Run(args, argv); });
}
