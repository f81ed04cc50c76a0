#pragma once
// What many windows share: the help router and What's This help, the image
// lists of query and table categories, the look of grids and edits, and the
// INI settings store. One exists for the process (RvnClientDM), made by the
// program after the main window.
//
// The companion programs (code browsers, scheduler, merge tool, update
// client, mail) are not part of this build: their tests say "not installed".

#include <QIcon>
#include <QPixmap>
#include <functional>
#include <string>
#include <vector>

#include "shell/KsRzOverrides.h"

class IPrompter;
class QWidget;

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
  // desktop's browser; a topic that is not installed is told in a box.
  void ShowHelpTopic(const std::string& keyword);
  // Replaces opening the page (tests record what would be opened).
  std::function<bool(const std::string& path)> OpenHelpPage;
  // Starts What's This mode: the next click shows the help of what it hits.
  void EnterWhatsThisMode();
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

  // --- Companion programs (none in this build)
  bool SchedulerInstalled() const { return false; }
  bool MergeToolInstalled() const { return false; }

private:
  void CacheImages();
  void FreeImageCache();

  IPrompter& FPrompter;
  std::string FHelpFile;
  bool FReadCodeConnected = false;
  std::vector<QIcon> FImagesSQL;
  std::vector<QIcon> FImagesTableCats;
  std::vector<QPixmap> FImageCache;
};

// The module while it exists, else null.
extern TRvnClientDM* RvnClientDM;
