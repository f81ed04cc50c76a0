// The designer's Properties page, driven with keys and the mouse: a version
// that can only grow, a last-edited date that never lies in the future, the
// run time, the two plain flags that a close no longer loses, the
// description edited through the HTML editor, and its links (only web pages
// and mail reach the desktop).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>

#include "designer/uDateEdit.h"
#include "designer/uHTMLDescEditor.h"
#include "designer/uPropertiesPage.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "tests/designer/DesignerFormSupport.h"
#include "ui/uQtAdapt.h"

namespace {

// Records what reaches the desktop.
class TLinkRecorder : public QObject {
  Q_OBJECT
public slots:
  void Open(const QUrl& url) { Opened.push_back(url.toString().toStdString()); }

public:
  std::vector<std::string> Opened;
};

class PropertiesPageTest : public DesignerFormTest {
protected:
  TPropertiesPage& OpenPage() {
    OpenDesigner({"select 1"});
    Form->PageControl->setCurrentIndex(TSQLForm::pgProperties);
    return *Form->PropertiesPage;
  }
  // Replaces the text of an edit as typed, then leaves it with Tab.
  static void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
};

TEST_F(PropertiesPageTest, TheVersionOnlyGrowsAndTheDateNeverLiesInTheFuture) {
  TPropertiesPage& page = OpenPage();
  EXPECT_EQ("1.00", StdStr(page.EditVersion->text()));

  Type(page.EditVersion, "0.5");
  EXPECT_EQ(1.0, Form->Query().Version);
  EXPECT_FALSE(Form->Modified);
  QTest::keyClick(page.EditVersion, Qt::Key_Tab);
  EXPECT_EQ("1.00", StdStr(page.EditVersion->text()));
  Type(page.EditVersion, "2.5");
  EXPECT_EQ(2.5, Form->Query().Version);
  EXPECT_TRUE(Form->Modified);
  QTest::keyClick(page.EditVersion, Qt::Key_Tab);
  EXPECT_EQ("2.50", StdStr(page.EditVersion->text()));

  // A date typed is checked when the field is left; tomorrow, or nothing, gives today.
  const QString today = QStr(FormatDateTime("dd/mm/yyyy", Date()));
  QLineEdit* date = page.DatePickEditDate->Edit;
  Type(date, QStr(FormatDateTime("dd/mm/yyyy", TDateTime{Date().Val + 1})));
  QTest::keyClick(date, Qt::Key_Tab);
  EXPECT_EQ(today, page.DatePickEditDate->Text());
  date->setFocus();
  date->selectAll();
  QTest::keyClick(date, Qt::Key_Delete);
  QTest::keyClick(date, Qt::Key_Tab);
  EXPECT_EQ(today, page.DatePickEditDate->Text());
  Type(date, "01/02/2020");
  QTest::keyClick(date, Qt::Key_Tab);
  EXPECT_EQ("01/02/2020", StdStr(page.DatePickEditDate->Text()));

  // The run time as the last run measured it, shown again after each run.
  Form->Query().RunPeriod = TDateTime{(3600.0 + 2 * 60 + 3) / 86400.0};
  page.LoadProperties();
  EXPECT_EQ("01hr 02min 03sec", StdStr(page.edtRunPeriod->text()));
  Form->Query().RunPeriod = NoDate;
  page.LoadProperties();
  EXPECT_EQ("Not measured", StdStr(page.edtRunPeriod->text()));
}

TEST_F(PropertiesPageTest, ThePlainFlagsAreChangesThatClosingAsksAbout) {
  struct TCase {
    const char* Box;
    bool TVexaQuery::*Field;
  };
  for (const TCase& c : {TCase{"chkCreateExportFile", &TVexaQuery::CreateExportFile},
                         TCase{"chkClearWorksheets", &TVexaQuery::ClearWorksheets}}) {
    SCOPED_TRACE(c.Box);
    OpenPage();
    auto* box = Form->PropertiesPage->findChild<QCheckBox*>(c.Box);
    ASSERT_NE(nullptr, box);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_TRUE(Form->Query().*c.Field);
    EXPECT_TRUE(Form->Modified);
    Session->Prompter.Entries.clear();
    Session->Prompter.Answers = {mrCancel};
    Form->close();
    ASSERT_EQ(1u, Session->Prompter.Entries.size());
    EXPECT_EQ("You have changed this query, do you wish to save it before closing ?",
              Session->Prompter.Entries[0].Message);
    EXPECT_TRUE(Form->isVisible());
    Settle();
    delete Form;
    Form = nullptr;
  }
}

TEST_F(PropertiesPageTest, TheDescriptionIsEditedAndOnlyWebAndMailLinksOpen) {
  TPropertiesPage& page = OpenPage();
  WhenDialog([](QDialog& dialog) {
    auto* memo = dialog.findChild<QPlainTextEdit*>("Memo");
    ASSERT_NE(nullptr, memo);
    QTest::keyClicks(memo, "<A href=\"file:///etc/passwd\">f</A> <A href=\"mailto:gp@example.org\">m</A> "
                           "<A href=\"https://example.org/\">w</A>");
    dialog.accept();
  });
  QTest::mouseClick(page.btnEditDescription, Qt::LeftButton);
  EXPECT_NE(std::string::npos, Form->Query().GetDescription().find("mailto:gp@example.org"));
  EXPECT_TRUE(Form->Modified);
  EXPECT_NE(std::string::npos, page.Viewer->toPlainText().toStdString().find("f m w"));

  // A click on each link in turn.
  TLinkRecorder recorder;
  const char* const schemes[] = {"file", "mailto", "https", "http"};
  for (const char* scheme : schemes)
    QDesktopServices::setUrlHandler(scheme, &recorder, "Open");
  const QString shown = page.Viewer->toPlainText();
  for (const QString& label : {QString("f "), QString("m "), QString("w")}) {
    QTextCursor cursor(page.Viewer->document());
    cursor.setPosition(static_cast<int>(shown.indexOf(label)));
    const QPoint at = page.Viewer->cursorRect(cursor).center() + QPoint(2, 0);
    QTest::mouseClick(page.Viewer->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }
  for (const char* scheme : schemes)
    QDesktopServices::unsetUrlHandler(scheme);
  EXPECT_EQ((std::vector<std::string>{"mailto:gp@example.org", "https://example.org/"}), recorder.Opened);
}

} // namespace

#include "uPropertiesPage_test.moc"
