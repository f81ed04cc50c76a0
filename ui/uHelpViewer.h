#pragma once
// The program's help window: the HTML pages of the help folder shipped with
// the installation, with Back, Forward and Contents. Only pages and images
// inside the help folder are loaded; links that leave it (web or mail
// addresses) go to the desktop, and nothing else is followed.

#include <QMainWindow>
#include <QTextBrowser>
#include <string>

#include "ui/uShellWindow.h"

// A browser confined to one folder.
class THelpBrowser : public QTextBrowser {
public:
  THelpBrowser(const std::string& folder, QWidget* parent = nullptr);
  QVariant loadResource(int type, const QUrl& name) override;
  // The file of the address when it lies inside the folder; empty otherwise.
  std::string LocalFile(const QUrl& url) const;
  const std::string& Folder() const { return FFolder; }

protected:
  void changeEvent(QEvent* event) override;

private:
  // Links in the palette's link colour, made lighter or darker when that
  // colour would be lost on the page's background.
  void UseReadableLinks();
  bool FSettingPalette = false;
  std::string FFolder;
};

class THelpViewer : public QMainWindow {
public:
  THelpViewer(TShellContext context, const std::string& folder, QWidget* parent = nullptr);

  // Shows the page (a file of the help folder); false when it is not one.
  bool ShowPage(const std::string& path);
  THelpBrowser* Browser;
  TShellWindow& Shell() { return FShell; }

private:
  TShellContext FContext;
  TShellWindow FShell;
};
