/*
 * Shows the HTML pages of one help folder and keeps the browser inside it. Pages opened through
 * ShowPage, clicked links to other pages and the resources a page asks for pass LocalFile, which
 * gives a path only for an existing file under the folder; web and mail links go to the desktop
 * instead. The browser also adjusts its link colours for contrast when the palette changes, and
 * the viewer puts the window and its commands around it.
 */
#include "ui/uHelpViewer.h"

#include <QAction>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QStyle>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ui/uQtAdapt.h"

namespace fs = std::filesystem;

THelpBrowser::THelpBrowser(const std::string& folder, QWidget* parent) : QTextBrowser(parent) {
  std::error_code error;
  // Symbolic links and ".." are resolved here as in LocalFile, so that the two paths can be
  // compared as text.
  FFolder = fs::weakly_canonical(fs::path(folder), error).string();
  setObjectName("HelpBrowser");
  // Stops QTextBrowser from following a click itself; anchorClicked is still emitted and the
  // handler below decides.
  setOpenLinks(false);
  UseReadableLinks();
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
      QDesktopServices::openUrl(url);
      return;
    }
    if (url.hasFragment() && url.path().isEmpty()) {
      scrollToAnchor(url.fragment());
      return;
    }
    const QUrl resolved = source().resolved(url);
    if (!LocalFile(resolved).empty()) setSource(resolved);
  });
}

namespace {

// The relative luminance of the colour (0 black, 1 white).
double Luminance(const QColor& colour) {
  // Undoes the sRGB gamma of one channel, so that the weights below apply to linear light.
  auto channel = [](double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  // The lighter colour is on top, so the order of the arguments does not matter; equal colours
  // give 1, black and white 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

void THelpBrowser::UseReadableLinks() {
  QPalette palette = this->palette();
  const QColor base = palette.color(QPalette::Base);
  bool changed = false;
  for (QPalette::ColorRole role : {QPalette::Link, QPalette::LinkVisited}) {
    QColor link = palette.color(role);
    // Lighter on a dark page, darker on a light one, until it reads (4.5:1).
    const bool darkPage = Luminance(base) < 0.5;
    // Twenty steps of 0.05 cover the whole lightness range, which bounds the loop. Pure blue on
    // black has (0.0722 + 0.05) / 0.05 = 2.4, so its lightness rises from 0.5 to 0.55 and on. A
    // grey has a negative hue, which is replaced by 0.
    for (int step = 0; step < 20 && Contrast(link, base) < 4.5; ++step)
      link = QColor::fromHslF(
          link.hslHueF() < 0 ? 0 : link.hslHueF(), link.hslSaturationF(),
          static_cast<float>(std::clamp(link.lightnessF() + (darkPage ? 0.05 : -0.05), 0.0, 1.0)));
    if (link != palette.color(role)) {
      palette.setColor(role, link);
      changed = true;
    }
  }
  if (!changed) return;
  // setPalette sends a PaletteChange event before it returns; the flag keeps changeEvent from
  // starting over.
  FSettingPalette = true;
  setPalette(palette);
  FSettingPalette = false;
}

void THelpBrowser::changeEvent(QEvent* event) {
  QTextBrowser::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !FSettingPalette) UseReadableLinks();
}

std::string THelpBrowser::LocalFile(const QUrl& url) const {
  if (!url.isLocalFile() && !url.scheme().isEmpty()) return "";
  std::error_code error;
  const fs::path file = fs::weakly_canonical(fs::path(StdStr(url.toLocalFile())), error);
  if (error) return "";
  const std::string path = file.string();
  // The prefix alone is not enough: with the folder "/help", "/helpers/a.html" starts the same but
  // has "e" where the slash must be. The length is tested first, so that this index exists and the
  // folder itself is refused.
  if (path.size() <= FFolder.size() + 1 || path.compare(0, FFolder.size(), FFolder) != 0 ||
      path[FFolder.size()] != '/')
    return "";
  return fs::is_regular_file(file, error) ? path : "";
}

QVariant THelpBrowser::loadResource(int type, const QUrl& name) {
  const std::string path = LocalFile(name.isRelative() ? source().resolved(name) : name);
  if (path.empty()) return {};
  // Loads the resolved path that was checked, not the address as given.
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
  // The platform's keys that close a window, and Escape.
  QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
  closeKeys.append(QKeySequence(Qt::Key_Escape));
  close->setShortcuts(closeKeys);
  FShell.AddItem(toolBar, "btnBack", "actBack");
  FShell.AddItem(toolBar, "btnForward", "actForward");
  FShell.AddItem(toolBar, "btnContents", "actContents");
  // Close has no tool bar button, and a shortcut works only for an action that belongs to a
  // widget.
  addAction(close);
  FShell.OnCommandEnabled = [this](const std::string& name) {
    if (name == "actBack") return Browser->isBackwardAvailable();
    if (name == "actForward") return Browser->isForwardAvailable();
    return true;
  };
  resize(640, 560);
}

bool THelpViewer::ShowPage(const std::string& path) {
  const QUrl url = QUrl::fromLocalFile(QStr(path));
  if (Browser->LocalFile(url).empty()) return false;
  Browser->setSource(url);
  return true;
}
