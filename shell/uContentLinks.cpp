/*
 * Decides what a page may load and which of its links may open. A clicked link has to pass
 * IsOpenableContentLink before OnOpenLink gets it, and OpenContentLink tests it once more. A
 * resource goes through HtmlFolderResource, which follows the reference part by part below the
 * HTML folder and gives an empty path for whatever it refuses; loadResource turns that into an
 * empty QVariant.
 */
#include "shell/uContentLinks.h"

#include <QDesktopServices>
#include <QFile>
#include <filesystem>

#include "foundation/ksSysUtils.h"
#include "ui/uLinkPolicy.h"
#include "ui/uQtAdapt.h"

namespace fs = std::filesystem;

bool IsOpenableContentLink(const QUrl& url) {
  return IsOpenableLink(url);
}

bool OpenContentLink(const QUrl& url) {
  if (!IsOpenableContentLink(url)) return false;
  QDesktopServices::openUrl(url);
  return true;
}

namespace {

// The entry of the folder whose name matches ignoring case; empty when none.
fs::path FindIgnoringCase(const fs::path& folder, const std::string& name) {
  std::error_code error;
  if (fs::exists(folder / name, error)) return folder / name;
  // A folder that cannot be read sets the error and gives an end iterator, so the loop does not
  // run and the result is empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    if (SameText(entry.path().filename().string(), name)) return entry.path();
  return {};
}

} // namespace

std::string HtmlFolderResource(const std::string& htmlFolder, const std::string& reference) {
  if (htmlFolder.empty()) return "";
  std::string path = StringReplace(reference, "\\", "/", rfReplaceAll);
  // Only references without a scheme: "/images/x.gif", "images/x.gif".
  if (path.find(':') != std::string::npos) return "";
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Empty parts are dropped: "/images/x.gif" gives "images" and "x.gif". After the last part end
    // is the path's size, so start passes it and the loop ends.
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() < 2) return "";
  if (!SameText(parts[0], "css") && !SameText(parts[0], "images")) return "";
  fs::path found = htmlFolder;
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return "";
    found = FindIgnoringCase(found, part);
    if (found.empty()) return "";
  }
  std::error_code error;
  if (fs::is_symlink(found, error) || !fs::is_regular_file(found, error)) return "";
  return found.string();
}

THtmlFolderViewer::THtmlFolderViewer(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  OnOpenLink = [](const QUrl& url) { OpenContentLink(url); };
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (IsOpenableContentLink(url) && OnOpenLink) OnOpenLink(url);
  });
}

QVariant THtmlFolderViewer::loadResource(int, const QUrl& name) {
  // Percent codes are decoded first: "images/my%20logo.gif" is looked up as "images/my logo.gif".
  const std::string file =
      HtmlFolderResource(FHtmlFolder, StdStr(QUrl::fromPercentEncoding(name.toEncoded())));
  if (file.empty()) return QVariant();
  QFile input(QStr(file));
  if (!input.open(QIODevice::ReadOnly)) return QVariant();
  return input.readAll();
}
