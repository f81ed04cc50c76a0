// Pages built from imported content: a clicked link reaches the desktop only
// when it leads to a web page or a mail address, and the page loads nothing
// but the style sheets and images of the installation's HTML folder.

#include "shell/uContentLinks.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <filesystem>
#include <fstream>

#include "tests/shell/ShellTestSupport.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Clicks the first character of the viewer's text, where the test puts its link.
void ClickFirstCharacter(THtmlFolderViewer& viewer) {
  QTextCursor cursor(viewer.document());
  cursor.setPosition(1);
  const QPoint at = viewer.cursorRect(cursor).center() - QPoint(2, 0);
  QTest::mouseClick(viewer.viewport(), Qt::LeftButton, {}, at);
}

TEST(ContentLinks, AClickedLinkOpensOnlyAsAWebPageOrMail) {
  TestApplication();
  const struct {
    const char* Link;
    bool Opens;
  } cases[] = {
      {"http://example.org/guide", true},
      {"HTTPS://example.org/a?b=c", true},
      {"mailto:practice@example.org", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"/usr/bin/xterm", false},
      {"images/logo.png", false},
      {"ftp://example.org/x", false},
      {"x-program:run", false},
      {"https://", false},
      {"mailto:", false},
  };
  THtmlFolderViewer viewer;
  viewer.resize(400, 200);
  viewer.show();
  std::vector<std::string> opened;
  viewer.OnOpenLink = [&opened](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Link);
    EXPECT_EQ(c.Opens, IsOpenableContentLink(QUrl(c.Link)));
    opened.clear();
    viewer.setHtml(
        QString("<p><a href=\"%1\">Open the link here</a></p>").arg(QString(c.Link).toHtmlEscaped()));
    ClickFirstCharacter(viewer);
    EXPECT_EQ(c.Opens ? std::vector<std::string>{QUrl(c.Link).toString().toStdString()}
                      : std::vector<std::string>{},
              opened);
    // The page itself never follows a link.
    EXPECT_TRUE(viewer.source().isEmpty());
  }
}

TEST(ContentLinks, APageLoadsOnlyTheStyleSheetsAndImagesOfTheHtmlFolder) {
  TestApplication();
  TTempDir folder;
  const fs::path html = folder.Path() / "html";
  WriteFile(html / "CSS" / "Steps.css", "p { color: red }");
  WriteFile(html / "images" / "logo.png", "png");
  WriteFile(html / "scripts" / "run.js", "js");
  WriteFile(folder.Path() / "secret.txt", "secret");
  fs::create_symlink(folder.Path() / "secret.txt", html / "images" / "linked.png");
  const std::string css = (html / "CSS" / "Steps.css").string();
  const std::string logo = (html / "images" / "logo.png").string();
  const struct {
    const char* Reference;
    std::string Found;
  } cases[] = {
      {"/css/steps.css", css},
      {"css/Steps.css", css},
      {"\\CSS\\STEPS.CSS", css},
      {"/images/logo.png", logo},
      {"images//logo.png", logo},
      {"/images/missing.png", ""},
      {"/images/../../secret.txt", ""},
      {"/css/./Steps.css", ""},
      {"/images/linked.png", ""},
      {"/scripts/run.js", ""},
      {"/secret.txt", ""},
      {"css", ""},
      {"file:///etc/passwd", ""},
      {"http://example.org/css/steps.css", ""},
      {"C:\\css\\steps.css", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reference);
    EXPECT_EQ(c.Found, HtmlFolderResource(html.string(), c.Reference));
  }
  EXPECT_EQ("", HtmlFolderResource("", "/css/steps.css"));

  // The viewer hands the page the found file's bytes and nothing for the rest.
  THtmlFolderViewer viewer;
  viewer.SetHtmlFolder(html.string());
  EXPECT_EQ(QByteArray("p { color: red }"),
            viewer.loadResource(QTextDocument::StyleSheetResource, QUrl("/css/steps.css")).toByteArray());
  EXPECT_FALSE(viewer.loadResource(QTextDocument::ImageResource, QUrl("/images/linked.png")).isValid());
  EXPECT_FALSE(viewer.loadResource(QTextDocument::ImageResource, QUrl("file:///etc/passwd")).isValid());
}

} // namespace
