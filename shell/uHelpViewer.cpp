/*
 * Shows local HTML help pages in a window with history buttons. A page request or a clicked link
 * is turned into a URL, tested by LocalFile against the help folder, and only then given to
 * setSource; the browser then fetches the page and its images through loadResource, which applies
 * the same test. Web and mail links go to the desktop instead.
 */
#include "shell/uHelpViewer.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QStyle>
#include <QToolBar>
#include <QUrl>

#include <filesystem>

#include "shell/uQtAdapt.h"

namespace fs = std::filesystem;

THelpBrowser::THelpBrowser(const std::string& folder, QWidget* parent) : QTextBrowser(parent) {
  std::error_code error;
  FFolder = fs::weakly_canonical(fs::path(folder), error).string();
  setObjectName("HelpBrowser");
  // With link opening off, QTextBrowser only emits anchorClicked, so the handler below decides
  // where each click goes.
  setOpenLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
      QDesktopServices::openUrl(url);
      return;
    }
    // A bare "#part" link has no path to resolve; it scrolls within the page already loaded.
    if (url.hasFragment() && url.path().isEmpty()) {
      scrollToAnchor(url.fragment());
      return;
    }
    const QUrl resolved = source().resolved(url);
    if (!LocalFile(resolved).empty()) setSource(resolved);
  });
}

// Gives the canonical path of a regular file below FFolder, or an empty string for anything else.
// Links and ".." are resolved before the comparison, so both sides must be canonical.
std::string THelpBrowser::LocalFile(const QUrl& url) const {
  if (!url.isLocalFile() && !url.scheme().isEmpty()) return "";
  std::error_code error;
  const fs::path file = fs::weakly_canonical(fs::path(StdStr(url.toLocalFile())), error);
  if (error) return "";
  const std::string path = file.string();
  // The size test keeps the index below in range. The separator test stops sibling names: with
  // folder "/a/help", "/a/help2/x.html" shares the prefix but has '2' at index 7.
  if (path.size() <= FFolder.size() + 1 || path.compare(0, FFolder.size(), FFolder) != 0 ||
      path[FFolder.size()] != '/')
    return "";
  return fs::is_regular_file(file, error) ? path : "";
}

QVariant THelpBrowser::loadResource(int type, const QUrl& name) {
  const std::string path = LocalFile(name.isRelative() ? source().resolved(name) : name);
  if (path.empty()) return {};
  return QTextBrowser::loadResource(type, QUrl::fromLocalFile(QStr(path)));
}

THelpViewer::THelpViewer(TShellContext context, const std::string& folder, QWidget* parent)
    : QMainWindow(parent), FContext(context), FShell(*this, context) {
  setObjectName("HelpViewer");
  setWindowTitle("Quorin Help");
  FShell.StateSection = "HelpViewer";
  Browser = new THelpBrowser(folder, this);
  setCentralWidget(Browser);
  auto* toolBar = addToolBar("Help");
  toolBar->setObjectName("HelpToolBar");
  toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QStyle* style = this->style();
  QAction* back = FShell.AddCommand("actBack", "&Back", [this] { Browser->backward(); });
  back->setIcon(style->standardIcon(QStyle::SP_ArrowBack));
  back->setShortcut(QKeySequence::Back);
  QAction* forward = FShell.AddCommand("actForward", "&Forward", [this] { Browser->forward(); });
  forward->setIcon(style->standardIcon(QStyle::SP_ArrowForward));
  forward->setShortcut(QKeySequence::Forward);
  QAction* contents = FShell.AddCommand(
      "actContents", "&Contents", [this, folder] { ShowPage((fs::path(folder) / "index.html").string()); });
  contents->setIcon(style->standardIcon(QStyle::SP_DirHomeIcon));
  QAction* close = FShell.AddCommand("actClose", "&Close", [this] { this->close(); });
  close->setShortcut(QKeySequence::Close);
  FShell.AddItem(toolBar, "btnBack", "actBack");
  FShell.AddItem(toolBar, "btnForward", "actForward");
  FShell.AddItem(toolBar, "btnContents", "actContents");
  // Close has no toolbar button, so the window itself carries the action and its shortcut.
  addAction(close);
  FShell.OnCommandEnabled = [this](const std::string& name) {
    if (name == "actBack") return Browser->isBackwardAvailable();
    if (name == "actForward") return Browser->isForwardAvailable();
    return true;
  };
  resize(640, 560);
}

// Returns false and leaves the current page showing when LocalFile refuses the path.
bool THelpViewer::ShowPage(const std::string& path) {
  const QUrl url = QUrl::fromLocalFile(QStr(path));
  if (Browser->LocalFile(url).empty()) return false;
  Browser->setSource(url);
  return true;
}
