#pragma once
// What many windows share: the help router and What's This help, the image
// lists of query and table categories, the look of grids and edits, and the
// INI settings store. One exists for the process, made with the session
// before its windows, which reach it through their context
// (TShellContext::ClientDM); the global RvnClientDM is for the program's
// wiring.
//
// It also reaches the companion programs (code browsers, extract server,
// scheduler, merge tool, update service; see uCompanionPrograms.h), shows
// help pages in the program's help window and a query's overview.

#include <QIcon>
#include <QPixmap>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/KsRzOverrides.h"
#include "ui/uCompanionPrograms.h"
#include "ui/uShellWindow.h"

class IExtractServer;
class IPrompter;
class QWidget;
class THelpViewer;
class TVexaQuery;

class TRvnClientDM {
public:
  // Raises when another exists.
  explicit TRvnClientDM(IPrompter& prompter);
  ~TRvnClientDM();
  TRvnClientDM(const TRvnClientDM&) = delete;
  TRvnClientDM& operator=(const TRvnClientDM&) = delete;

  // --- Help
  // After each login: the help file is the help folder's "KsVexaQuorin"; the
  // Read code browser logs in again on its next use.
  void SetHelpFile();
  const std::string& GetHelpFile() const { return FHelpFile; }
  // The help page of the topic keyword ("<help file>/<keyword>.html") in the
  // help window; a topic that is not installed is told in a box.
  void ShowHelpTopic(const std::string& keyword);
  // The help window once a topic was shown; null before.
  THelpViewer* HelpViewer() const { return FHelpViewer.get(); }
  // Replaces opening the page (tests record what would be opened).
  std::function<bool(const std::string& path)> OpenHelpPage;
  // Starts What's This mode: the next click shows the help of what it hits
  // (its own What's This text, else the help page of its window).
  void EnterWhatsThisMode();
  // The help topic of the windows of that object name (the windows name
  // their topics here); empty when none is registered.
  void RegisterHelpTopic(const std::string& windowName, const std::string& topic);
  std::string HelpTopicOf(const QWidget* window) const;
  bool ReadCodeBrowserConnected() const { return FReadCodeConnected; }

  // --- Images
  // Pictures of the query and category images (ImagesSQL), cached at creation.
  int ImageCount() const { return static_cast<int>(FImageCache.size()); }
  const QPixmap& CachedImage(int index) const;
  QIcon ImageSQL(int index) const;
  QIcon ImageTableCats(int index) const;

  // --- Styles
  // The look of edits and grids, applied to a window and its children.
  void ApplyEditStyle(QWidget& window) const;

  // --- Settings store of the module ("KsVexaQuorin.ini" in the configuration folder)
  TKsIniFileStore RzIniFileDB;

  // The session of the windows the module opens (help, overview); set by
  // the program once the session exists.
  void SetContext(const TShellContext& context);

  // --- Companion programs
  TCompanionPrograms Companions = BuiltInCompanionPrograms();
  std::function<std::unique_ptr<IExtractServer>()> CreateExtractServer;
  // Picks through the Read code browser (or the System 6000 one), as the
  // host settings choose; false when nothing was picked.
  bool BrowseReadCode(std::string& code, std::string& term, int kind, std::string& key);
  bool BrowseReadCodes(const std::string& code, int kind, std::vector<std::string>& list);
  // The other browsers: mode and the caller's texts in, the browser's out.
  bool BrowseICPC(int mode, const std::vector<std::string>& arguments, std::vector<std::string>& results);
  bool BrowseDrug(const std::vector<std::string>& arguments, std::vector<std::string>& results);
  bool BrowseImmunisation(const std::vector<std::string>& arguments, std::vector<std::string>& results);
  // Failures are the caller's (raised), as the pathology browser's were.
  bool BrowsePathology(const std::vector<std::string>& arguments, std::vector<std::string>& results);
  bool ChooseExtractDefinition(std::string& name, std::string& guid);
  // Raises the extract server's failure.
  void FillExtractParameters(TVexaQuery& query);
  bool SchedulerInstalled();
  void OpenScheduler();
  bool MergeToolInstalled();
  void RunMergeTool();
  // The update client's check for this program; true when the server was updated.
  bool CheckForUpdate();
  // The query's variables through the style sheet "ShowQueryParams.XSLT" of
  // the installation, shown in a window of their own (the query file is
  // written first when it is missing). Runs as database work; returns at once.
  void ShowQueryOverview(TVexaQuery& query, std::function<void(QWidget* window)> shown = nullptr);

private:
  // The Read code browser, made on first use and connected once as the
  // session's user to database; a failure is shown and gives false.
  bool ConnectReadCodeBrowser(const std::string& database);
  bool PickS6000(const std::string& code, int kind, bool multiple, std::vector<TBrowserItem>& picked);
  // A pick of the ICPC-2, drug, immunisation or pathology browser in the
  // slot: made of its kind on first use and connected once, as the session's
  // user. A failure is shown as the failure text followed by its own, or
  // raised when the failure text is empty.
  bool PickClinical(std::unique_ptr<IClinicalBrowser>& browser, bool& connected, const char* kind,
                    const std::string& failure, int mode, const std::vector<std::string>& arguments,
                    std::vector<std::string>& results);
  TShellContext& Context();
  void CacheImages();
  void FreeImageCache();

  IPrompter& FPrompter;
  std::string FHelpFile;
  bool FReadCodeConnected = false;
  std::optional<TShellContext> FContext;
  std::map<std::string, std::string> FWindowTopics;
  std::unique_ptr<QObject> FWhatsThisRouter;
  std::unique_ptr<THelpViewer> FHelpViewer;
  std::unique_ptr<IReadCodeBrowser> FReadCodeBrowser;
  std::unique_ptr<IS6000Browser> FS6000Browser;
  std::unique_ptr<IClinicalBrowser> FICPC2Browser, FDrugBrowser, FImmsBrowser, FPathBrowser;
  bool FICPC2Connected = false, FDrugConnected = false, FImmsConnected = false, FPathConnected = false;
  std::unique_ptr<IQueryScheduler> FScheduler;
  bool FSchedulerInstalled = false;
  std::unique_ptr<IMergeTool> FMergeTool;
  bool FMergeToolTested = false;
  std::string FMergeToolPath;
  std::vector<QIcon> FImagesSQL;
  std::vector<QIcon> FImagesTableCats;
  std::vector<QPixmap> FImageCache;
};

// The module while it exists, else null.
extern TRvnClientDM* RvnClientDM;
