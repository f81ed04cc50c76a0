#pragma once
// Pages built from content the program did not write (a script's step
// prompts, a report's description): a viewer that loads nothing but the style
// sheets and images of the installation's HTML folder, and opens a link only
// when it leads to a web page or a mail address.

#include <QTextBrowser>
#include <QUrl>
#include <functional>
#include <string>

// http, https and mailto links (the link policy's rule); every other scheme
// (file, javascript, data, a bare path) is refused.
bool IsOpenableContentLink(const QUrl& url);
// Opens the link with the desktop's program when it is openable; false when refused.
bool OpenContentLink(const QUrl& url);

// The file under htmlFolder that a page's reference names: one of the folders
// "css" and "images" (letter case ignored, as the pages were written for a
// file system that ignores it), then plain names, "/" or "\" between them.
// Empty for anything else: a scheme, "..", another folder, a missing file.
std::string HtmlFolderResource(const std::string& htmlFolder, const std::string& reference);

class THtmlFolderViewer : public QTextBrowser {
public:
  explicit THtmlFolderViewer(QWidget* parent = nullptr);

  void SetHtmlFolder(const std::string& folder) { FHtmlFolder = folder; }
  const std::string& HtmlFolder() const { return FHtmlFolder; }
  // What a clicked link does when it is openable; OpenContentLink unless
  // replaced (tests record the links instead).
  std::function<void(const QUrl& url)> OnOpenLink;

  QVariant loadResource(int type, const QUrl& name) override;

private:
  std::string FHtmlFolder;
};
