/*
 * Holds what the session's windows share: help, pictures, edit style and the way to the companion
 * programs. The application-wide event filter sends What's This clicks to ShowHelpTopic by way of
 * the window's object name. Browsers, scheduler and merge tool are made on first use and kept,
 * with flags that remember a connection or a test, while an extract server is made afresh for each
 * call. Code picks, extract parameters and the query overview need SetContext to have run, since
 * Context throws without a session. The overview is built as session work and its window is opened
 * by the callback at the job's end.
 */
#include "ui/uRvnClientDM.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QStyle>
#include <QUrl>
#include <QWhatsThis>
#include <QWidget>

#include <QDialog>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <filesystem>

#include "engine/uKsExtract.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostObjects.h"
#include "platform/xml/ksXSLTransform.h"
#include "ui/uHelpViewer.h"
#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"
#include "ui/uZebClientFunctions.h"

// Set as the constructor's last step and cleared as the destructor's last, so a constructor that
// throws does not leave it pointing at a half-made module.
TRvnClientDM* RvnClientDM = nullptr;

namespace {

// The standard pictures that stand for the images of the query tree
// (closed and open category, query, template, locked, published ...) and
// of the table categories.
const QStyle::StandardPixmap SQLImages[] = {
    QStyle::SP_DirClosedIcon,
    QStyle::SP_DirOpenIcon,
    QStyle::SP_FileIcon,
    QStyle::SP_FileLinkIcon,
    QStyle::SP_FileDialogDetailedView,
    QStyle::SP_DialogSaveButton,
    QStyle::SP_MessageBoxWarning,
    QStyle::SP_BrowserReload,
    QStyle::SP_DriveNetIcon,
};
const QStyle::StandardPixmap TableCatImages[] = {
    QStyle::SP_DirClosedIcon,
    QStyle::SP_DirOpenIcon,
    QStyle::SP_FileDialogListView,
    QStyle::SP_FileDialogInfoView,
};

// In What's This mode a click on something without a What's This text of
// its own shows the help page of its window.
class TWhatsThisRouter : public QObject {
public:
  explicit TWhatsThisRouter(TRvnClientDM& module) : FModule(module) {}

protected:
  // Installed on the application, so it sees the events of all its objects and must return false
  // for whatever it does not handle. What's This mode is left before the topic is shown, because
  // that may open a box or a window. A click on a textless widget in the window named MainForm
  // shows "themainwindow".
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::WhatsThis || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->whatsThis().isEmpty()) return false;
    const std::string topic = FModule.HelpTopicOf(widget->window());
    if (topic.empty()) return false;
    event->accept();
    QWhatsThis::leaveWhatsThisMode();
    FModule.ShowHelpTopic(topic);
    return true;
  }

private:
  TRvnClientDM& FModule;
};

} // namespace

// A second module is refused before anything is set up. Without an application object there is no
// event filter and the picture lists stay empty, because the pictures come from the application's
// style. CacheImages has to follow the filling of FImagesSQL, which it reads.
TRvnClientDM::TRvnClientDM(IPrompter& prompter) : FPrompter(prompter) {
  if (RvnClientDM) throw Exception("Attempt to create duplicate RvnClientDM object");
  CreateExtractServer = [] { return std::make_unique<TBuiltInExtractServer>(); };
  FWindowTopics = {{"MainForm", "themainwindow"},
                   {"QuorinLoginDlg", "logindialog"},
                   {"RepositoryDlg", "importfromrepository"},
                   {"EditRepositoryDlg", "editarepositorye"},
                   {"dlgUpdate", "updateclient"},
                   {"HelpViewer", "index"}};
  if (QApplication::instance()) {
    FWhatsThisRouter = std::make_unique<TWhatsThisRouter>(*this);
    QApplication::instance()->installEventFilter(FWhatsThisRouter.get());
  }
  RzIniFileDB.IniFileName = "KsVexaQuorin.ini";
  if (QApplication::instance()) {
    for (QStyle::StandardPixmap image : SQLImages)
      FImagesSQL.push_back(QApplication::style()->standardIcon(image));
    for (QStyle::StandardPixmap image : TableCatImages)
      FImagesTableCats.push_back(QApplication::style()->standardIcon(image));
  }
  CacheImages();
  RvnClientDM = this;
}

// The browsers are closed while the module is still whole. Destroying the router also takes it off
// the application's filter list, so no later event reaches a module that has gone.
TRvnClientDM::~TRvnClientDM() {
  for (auto* browser : {FICPC2Browser.get(), FDrugBrowser.get(), FImmsBrowser.get(), FPathBrowser.get()})
    if (browser) browser->Close();
  if (FReadCodeBrowser) FReadCodeBrowser->Close();
  if (FS6000Browser) FS6000Browser->Close();
  FWhatsThisRouter.reset();
  FHelpViewer.reset();
  FreeImageCache();
  RvnClientDM = nullptr;
}

// Appends one 16 by 16 pixmap for each query picture, so a cache index equals the ImageSQL index.
void TRvnClientDM::CacheImages() {
  for (const QIcon& icon : FImagesSQL)
    FImageCache.push_back(icon.pixmap(16, 16));
}

void TRvnClientDM::FreeImageCache() {
  FImageCache.clear();
}

// Unlike ImageSQL, which gives an empty icon, an index out of range throws here; a negative one
// becomes a huge unsigned value and throws too.
const QPixmap& TRvnClientDM::CachedImage(int index) const {
  return FImageCache.at(static_cast<std::size_t>(index));
}

QIcon TRvnClientDM::ImageSQL(int index) const {
  return index >= 0 && index < static_cast<int>(FImagesSQL.size())
             ? FImagesSQL[static_cast<std::size_t>(index)]
             : QIcon();
}

QIcon TRvnClientDM::ImageTableCats(int index) const {
  return index >= 0 && index < static_cast<int>(FImagesTableCats.size())
             ? FImagesTableCats[static_cast<std::size_t>(index)]
             : QIcon();
}

// Replaces a style sheet set earlier on this same window, so a window with rules of its own has to
// join them with these.
void TRvnClientDM::ApplyEditStyle(QWidget& window) const {
  // Read-only edits look read-only, as the frame controller drew them.
  window.setStyleSheet("QLineEdit[readOnly=\"true\"], QPlainTextEdit[readOnly=\"true\"] "
                       "{ background: palette(window); }");
}

// Only the flag is cleared: the browser object stays, and the next pick through
// ConnectReadCodeBrowser connects it again.
void TRvnClientDM::SetHelpFile() {
  FHelpFile = GetShareDir() + "help/KsVexaQuorin";
  FReadCodeConnected = false;
}

// The keyword becomes part of a path, so one that is not a plain file name is dropped without a
// message. "index" leads to help/KsVexaQuorin/index.html under the share folder. A missing page is
// told before OpenHelpPage is tried, so that hook gets only pages that exist. Its result is not
// used.
void TRvnClientDM::ShowHelpTopic(const std::string& keyword) {
  if (!IsPlainFileName(keyword)) return;
  if (FHelpFile.empty()) SetHelpFile();
  const std::string path = FHelpFile + "/" + keyword + ".html";
  KestrinLog().Log("Show help topic", lmGeneral, llTrace, path);
  if (!QFile::exists(QStr(path))) {
    FPrompter.MessageDlg("The help topic \"" + keyword + "\" is not installed (" + path + ")",
                         TMsgDlgType::mtInformation, mbOK);
    return;
  }
  if (OpenHelpPage) {
    OpenHelpPage(path);
    return;
  }
  // Before a session exists there is no context to build the help window from, so the desktop
  // opens the page.
  if (!FContext) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QStr(path)));
    return;
  }
  if (!FHelpViewer) FHelpViewer = std::make_unique<THelpViewer>(*FContext, FHelpFile);
  FHelpViewer->ShowPage(path);
  TWindowRegistry::Activate(FHelpViewer.get());
}

void TRvnClientDM::SetContext(const TShellContext& context) {
  // The context is built anew by copy construction, so TShellContext need not be assignable.
  FContext.reset();
  FContext.emplace(context);
}

TShellContext& TRvnClientDM::Context() {
  if (!FContext) throw Exception("RvnClientDM has no session");
  return *FContext;
}

// --- Code browsers

bool TRvnClientDM::ConnectReadCodeBrowser(const std::string& database) {
  if (!FReadCodeBrowser) FReadCodeBrowser = Companions.CreateReadCodeBrowser();
  if (FReadCodeConnected) return true;
  // Connected once per login, by whichever pick comes first: a single pick
  // names the session's data, a multiple pick the primary host's alias.
  TQuorinParams& params = Context().Params;
  // The flag is set only after Connect has returned, so a failed login is tried again at the next
  // pick. Once it is set, the database a later call names has no effect until SetHelpFile clears
  // it.
  try {
    FReadCodeBrowser->Connect({database, params.LoginName});
    FReadCodeConnected = true;
    return true;
  } catch (const std::exception& e) {
    FPrompter.MessageDlg(std::string("Unable to connect to ReadCode Browser, Error: ") + e.what(),
                         TMsgDlgType::mtError, mbOK);
    return false;
  }
}

// The Read code browser goes first when both settings are on; with neither on, the answer is false
// without a message. The code is put through FormatReadCode before either browser gets it.
bool TRvnClientDM::BrowseReadCode(std::string& code, std::string& term, int kind, std::string& key) {
  TQuorinParams& params = Context().Params;
  const std::string formatted = FormatReadCode(code);
  if (params.BrowserReadCode) {
    if (!ConnectReadCodeBrowser(params.DataName)) return false;
    TBrowserItem picked;
    if (!FReadCodeBrowser->Pick(formatted, term, picked)) return false;
    code = picked.Code;
    term = picked.Term;
    key = picked.Key;
    return true;
  }
  if (!params.BrowserS6ReadCode) return false;
  std::vector<TBrowserItem> picked;
  if (!PickS6000(formatted, kind, false, picked) || picked.empty()) return false;
  code = picked.front().Code;
  term = picked.front().Term;
  // An item without a key gives its Other text instead.
  key = picked.front().Key.empty() ? picked.front().Other : picked.front().Key;
  return true;
}

// After false the list may already be empty, since the Read code path clears it before the pick.
// Callers should read it only after true.
bool TRvnClientDM::BrowseReadCodes(const std::string& code, int kind, std::vector<std::string>& list) {
  TQuorinParams& params = Context().Params;
  const std::string formatted = FormatReadCode(code);
  if (params.BrowserReadCode) {
    if (!ConnectReadCodeBrowser(HostDB(params).Alias)) return false;
    list.clear();
    std::string slotText;
    if (!FReadCodeBrowser->PickMany(formatted, slotText)) return false;
    list = ReadCodeSlots(slotText);
    return true;
  }
  if (!params.BrowserS6ReadCode) return false;
  std::vector<TBrowserItem> picked;
  if (!PickS6000(formatted, kind, true, picked)) return false;
  list.clear();
  for (const TBrowserItem& item : picked)
    list.push_back(item.Code);
  return true;
}

// The browser is made once, and its options are set at that moment if it is available. Kind 2 asks
// for "M"; another kind, such as 1, asks for "N,O,T".
bool TRvnClientDM::PickS6000(const std::string& code, int kind, bool multiple,
                             std::vector<TBrowserItem>& picked) {
  if (!FS6000Browser) {
    FS6000Browser = Companions.CreateS6000Browser();
    if (FS6000Browser->Available()) FS6000Browser->SetOptions();
  }
  if (!FS6000Browser->Available()) return false;
  return FS6000Browser->Pick(code, kind == 2 ? "M" : "N,O,T", multiple, picked);
}

// The browser is made outside the try block, so a failure to make it is raised even when a failure
// text is given. Connecting and picking share one lambda and so fail in the same way.
bool TRvnClientDM::PickClinical(std::unique_ptr<IClinicalBrowser>& browser, bool& connected, const char* kind,
                                const std::string& failure, int mode,
                                const std::vector<std::string>& arguments,
                                std::vector<std::string>& results) {
  if (!browser) browser = Companions.CreateClinicalBrowser(kind);
  const auto pick = [&] {
    if (!connected) {
      TQuorinParams& params = Context().Params;
      browser->Connect({params.DataName, params.LoginName});
      // Reached only when Connect did not throw, so a failed connection is tried again on the next
      // pick.
      connected = true;
    }
    return browser->Pick(mode, arguments, results);
  };
  if (failure.empty()) return pick();
  try {
    return pick();
  } catch (const std::exception& e) {
    FPrompter.MessageDlg(failure + e.what(), TMsgDlgType::mtError, mbOK);
    return false;
  }
}

// A mode other than 1 is passed on as 2, so 0 becomes 2.
bool TRvnClientDM::BrowseICPC(int mode, const std::vector<std::string>& arguments,
                              std::vector<std::string>& results) {
  return PickClinical(FICPC2Browser, FICPC2Connected, "ICPC2", "Error browsing for ICPC code\r\n",
                      mode == 1 ? 1 : 2, arguments, results);
}

bool TRvnClientDM::BrowseDrug(const std::vector<std::string>& arguments, std::vector<std::string>& results) {
  return PickClinical(FDrugBrowser, FDrugConnected, "Drug", "Error browsing drug\r\n", 0, arguments, results);
}

bool TRvnClientDM::BrowseImmunisation(const std::vector<std::string>& arguments,
                                      std::vector<std::string>& results) {
  return PickClinical(FImmsBrowser, FImmsConnected, "Immunisation", "Error browsing immunisation\r\n", 0,
                      arguments, results);
}

// The empty failure text makes PickClinical let exceptions through to the caller instead of
// showing them.
bool TRvnClientDM::BrowsePathology(const std::vector<std::string>& arguments,
                                   std::vector<std::string>& results) {
  return PickClinical(FPathBrowser, FPathConnected, "Pathology", "", 0, arguments, results);
}

// --- Extract definitions

bool TRvnClientDM::ChooseExtractDefinition(std::string& name, std::string& guid) {
  // The choice goes into locals first, so name and guid keep their values when nothing is chosen
  // or the server throws.
  std::unique_ptr<IExtractServer> server = CreateExtractServer();
  std::string chosenName, chosenGUID;
  if (!server->ChooseDefinition(chosenName, chosenGUID)) return false;
  name = chosenName;
  guid = chosenGUID;
  return true;
}

// The free function of the same name does the filling; the leading :: is needed because this
// member hides it.
void TRvnClientDM::FillExtractParameters(TVexaQuery& query) {
  std::unique_ptr<IExtractServer> server = CreateExtractServer();
  TQuorinParams& params = Context().Params;
  ::FillExtractParameters(*server, query, params, HostDB(params).Alias);
}

// --- Scheduler, merge tool, update

bool TRvnClientDM::SchedulerInstalled() {
  // Tested once: the main window asks each time its commands are updated.
  if (!FScheduler) {
    FScheduler = Companions.CreateScheduler();
    // Disconnecting when the user closes the scheduler lets the next OpenScheduler connect and
    // open it again. The callback uses the module, which owns the scheduler.
    FScheduler->OnClosedByUser = [this] { FScheduler->Disconnect(); };
    FSchedulerInstalled = FScheduler->Installed();
  }
  return FSchedulerInstalled;
}

// SchedulerInstalled has to come first because it creates FScheduler. A scheduler already
// connected is only shown, and a failure to connect or open ends here without showing it.
void TRvnClientDM::OpenScheduler() {
  if (!SchedulerInstalled()) {
    FPrompter.MessageDlg("The query scheduler is not installed", TMsgDlgType::mtInformation, mbOK);
    return;
  }
  try {
    if (!FScheduler->Connected()) {
      FScheduler->Connect();
      FScheduler->Open();
    }
  } catch (const std::exception& e) {
    FPrompter.MessageDlg(std::string("Error opening scheduler\r\n") + e.what(), TMsgDlgType::mtError, mbOK);
    return;
  }
  FScheduler->Show();
}

bool TRvnClientDM::MergeToolInstalled() {
  if (!FMergeToolTested) {
    // Set before the test, so a test that throws is not repeated: the path stays empty and later
    // calls answer false.
    FMergeToolTested = true;
    FMergeTool = Companions.CreateMergeTool();
    FMergeToolPath = FMergeTool->InstalledPath();
  }
  return !FMergeToolPath.empty();
}

// MergeToolInstalled also fills FMergeTool and the path, which the last line uses.
void TRvnClientDM::RunMergeTool() {
  if (!MergeToolInstalled()) {
    FPrompter.MessageDlg("The merge tool KestrinMerge is not installed", TMsgDlgType::mtInformation, mbOK);
    return;
  }
  FMergeTool->ActivateOrOpen(FMergeToolPath);
}

bool TRvnClientDM::CheckForUpdate() {
  return ZebClient().CheckForUpdate(Context(), "KsVexaQuorin.exe");
}

// --- Query overview

void TRvnClientDM::ShowQueryOverview(TVexaQuery& query, std::function<void(QWidget*)> shown) {
  const std::string path = query.GetFilePath();
  KestrinLog().Log("Going to look at Query", lmGeneral, llInformation, path);
  struct TOverview {
    std::string HTML;
    std::string Error;
  };
  // Shared by the work and its end callback: the work fills it, the callback reads it, and it
  // lives as long as either holds it.
  auto overview = std::make_shared<TOverview>();
  const std::string styleSheet = GetShareDir() + "ShowQueryParams.XSLT";
  // The work uses the query through this plain pointer after the method has returned, so the
  // caller must keep the query alive until the job has ended.
  TVexaQuery* target = &query;
  QObject* receiver = qApp;
  // The overview is a window of the session, in the window contract.
  const TShellContext context = Context();
  SessionWork().Submit(
      "Showing the query overview",
      [target, path, styleSheet, overview] {
        std::error_code error;
        // With an error code passed, exists does not throw; a path that cannot be examined counts
        // as missing and the query file is written.
        if (!std::filesystem::exists(path, error)) {
          if (!target->Load(true) || !target->SaveToFile(path)) {
            overview->Error = "Unable to write the query file " + path;
            return;
          }
        }
        // A failed transformation leaves no half-made page behind; the error text is what the
        // callback goes by.
        if (!TransformXMLFile(path, styleSheet, overview->HTML, overview->Error)) overview->HTML.clear();
      },
      receiver, AtJobEnd(receiver, [this, overview, shown, context](const std::string& error) {
        // The job's own error is shown in preference to the one the work noted. The caller's
        // function is told of a failure by a null window.
        if (!error.empty() || !overview->Error.empty()) {
          FPrompter.MessageDlg(!error.empty() ? error : overview->Error, TMsgDlgType::mtError, mbOK);
          if (shown) shown(nullptr);
          return;
        }
        auto* window = new QDialog(QApplication::activeWindow());
        // The window's contract goes with it (a child of the window).
        new TShellWindow(*window, context);
        window->setObjectName("QueryOverview");
        window->setWindowTitle("Query overview");
        // The window frees itself and its children when closed, so the pointer given to shown must
        // not be used after that.
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(window);
        // The overview is shown as it is: nothing it names is fetched.
        struct TQuietBrowser : QTextBrowser {
          using QTextBrowser::QTextBrowser;
          QVariant loadResource(int, const QUrl&) override { return {}; }
        };
        auto* browser = new TQuietBrowser(window);
        browser->setObjectName("OverviewBrowser");
        // A click on a link does not make the browser leave the overview.
        browser->setOpenLinks(false);
        browser->setHtml(QStr(overview->HTML));
        layout->addWidget(browser);
        window->resize(640, 420);
        window->show();
        if (shown) shown(window);
      }));
}

// A name registered again takes the new topic, including the names the constructor filled in.
void TRvnClientDM::RegisterHelpTopic(const std::string& windowName, const std::string& topic) {
  FWindowTopics[windowName] = topic;
}

// Looks up the object name exactly as set; a null window or an unknown name gives an empty topic,
// which makes the What's This filter let the event pass.
std::string TRvnClientDM::HelpTopicOf(const QWidget* window) const {
  if (!window) return "";
  auto found = FWindowTopics.find(StdStr(window->objectName()));
  return found == FWindowTopics.end() ? std::string() : found->second;
}

void TRvnClientDM::EnterWhatsThisMode() {
  QWhatsThis::enterWhatsThisMode();
}
