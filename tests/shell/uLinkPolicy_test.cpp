// Links from content the program did not write open only as web pages or mail.

#include <gtest/gtest.h>

#include <QDesktopServices>

#include "tests/shell/ShellTestSupport.h"
#include "ui/uLinkPolicy.h"

namespace {

// Records what reaches the desktop.
class TLinkRecorder : public QObject {
  Q_OBJECT
public slots:
  // QDesktopServices invokes this slot by the name given to setUrlHandler, so its name and single
  // QUrl parameter must stay as they are.
  void Open(const QUrl& url) { Opened.push_back(url.toString().toStdString()); }

public:
  std::vector<std::string> Opened;
};

TEST(LinkPolicy, OnlyWebAndMailLinksOpen) {
  TestApplication();
  struct TCase {
    const char* Link;
    bool Opens;
  };
  const TCase cases[] = {
      {"http://example.org/help", true},
      {"HTTPS://example.org/a?b=c", true},
      {"mailto:support@example.org", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"help/page.html", false},
      {"ftp://example.org/x", false},
      {"smb://server/share", false},
      {"x-program:run", false},
      {"https://", false},
      {"mailto:", false},
  };
  TLinkRecorder recorder;
  // The refused schemes get the handler too, so a link let through by mistake is recorded here
  // instead of starting a real program.
  for (const char* scheme : {"http", "https", "mailto", "file", "javascript", "ftp", "smb", "x-program"})
    QDesktopServices::setUrlHandler(scheme, &recorder, "Open");
  std::vector<std::string> expected;
  for (const TCase& c : cases) {
    EXPECT_EQ(IsOpenableLink(QUrl(c.Link)), c.Opens) << c.Link;
    EXPECT_EQ(OpenExternalLink(QUrl(c.Link)), c.Opens) << c.Link;
    if (c.Opens) expected.push_back(QUrl(c.Link).toString().toStdString());
  }
  // Handlers are registered for the whole process and would outlive the local recorder.
  for (const char* scheme : {"http", "https", "mailto", "file", "javascript", "ftp", "smb", "x-program"})
    QDesktopServices::unsetUrlHandler(scheme);
  // Comparing the whole list also catches a link opened twice or by the mere IsOpenableLink check.
  EXPECT_EQ(recorder.Opened, expected);
}

} // namespace

#include "uLinkPolicy_test.moc"
