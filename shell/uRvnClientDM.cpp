/*
 * Builds two icon lists from the application's style, keeps small pixmaps drawn from the first of
 * them, and turns help keywords into local pages. The constructor fills the lists before the cache
 * and publishes the global pointer last; the destructor clears it. Without an application object
 * both lists stay empty. Help needs a base path, which the first topic shown sets if nothing has
 * set it before.
 */
#include "shell/uRvnClientDM.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QStyle>
#include <QUrl>
#include <QWhatsThis>
#include <QWidget>

#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "hostdb/ksErrorSink.h"
#include "shell/uQtAdapt.h"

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

} // namespace

TRvnClientDM::TRvnClientDM(IPrompter& prompter) : FPrompter(prompter) {
  // A throw here skips the destructor, so the global pointer to the first object stays set.
  if (RvnClientDM) throw Exception("Attempt to create duplicate RvnClientDM object");
  RzIniFileDB.IniFileName = "KsVexaQuorin.ini";
  if (QApplication::instance()) {
    for (QStyle::StandardPixmap image : SQLImages)
      FImagesSQL.push_back(QApplication::style()->standardIcon(image));
    for (QStyle::StandardPixmap image : TableCatImages)
      FImagesTableCats.push_back(QApplication::style()->standardIcon(image));
  }
  // Must follow the loop that fills FImagesSQL, since the cache is drawn from it once: entry n is
  // the 16 by 16 pixmap of icon n.
  CacheImages();
  RvnClientDM = this;
}

TRvnClientDM::~TRvnClientDM() {
  FreeImageCache();
  RvnClientDM = nullptr;
}

void TRvnClientDM::CacheImages() {
  for (const QIcon& icon : FImagesSQL)
    FImageCache.push_back(icon.pixmap(16, 16));
}

void TRvnClientDM::FreeImageCache() {
  FImageCache.clear();
}

// An index outside the cache, including a negative one turned into a huge unsigned value, throws
// std::out_of_range; ImageSQL returns an empty icon instead.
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

void TRvnClientDM::ApplyEditStyle(QWidget& window) const {
  // Read-only edits look read-only, as the frame controller drew them.
  window.setStyleSheet("QLineEdit[readOnly=\"true\"], QPlainTextEdit[readOnly=\"true\"] "
                       "{ background: palette(window); }");
}

void TRvnClientDM::SetHelpFile() {
  FHelpFile = GetShareDir() + "help/KsVexaQuorin";
  FReadCodeConnected = false;
}

void TRvnClientDM::ShowHelpTopic(const std::string& keyword) {
  // The keyword becomes part of a path, so one that is not a plain file name is dropped without a
  // message.
  if (!IsPlainFileName(keyword)) return;
  if (FHelpFile.empty()) SetHelpFile();
  const std::string path = FHelpFile + "/" + keyword + ".html";
  KestrinLog().Log("Show help topic", lmGeneral, llTrace, path);
  if (!QFile::exists(QStr(path))) {
    FPrompter.MessageDlg("The help topic \"" + keyword + "\" is not installed (" + path + ")",
                         TMsgDlgType::mtInformation, mbOK);
    return;
  }
  // Reached only for a page that exists; the hook's result is ignored, so returning false does not
  // fall back to the browser.
  if (OpenHelpPage) {
    OpenHelpPage(path);
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(QStr(path)));
}

void TRvnClientDM::EnterWhatsThisMode() {
  QWhatsThis::enterWhatsThisMode();
}
