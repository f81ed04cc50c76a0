// The About box before and after a login, the remote-reporting alert's
// check box, and the database information dialog on an embedded Firebird
// database.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <regex>

#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "platform/db/ksDBDriverBase.h"
#include "platform/mail/uKsMAPI.h"
#include "shell/uAbout.h"
#include "shell/uIBInfoDlg.h"
#include "shell/uX5RequiresAction.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/TestHosts.h"

namespace {

std::string LabelText(QLabel* label) {
  return label->text().toStdString();
}

TEST(AboutBox, WithoutAndWithLogin) {
  UsePrivateFirebirdLocks();
  TShellDemo demo;
  ASSERT_EQ("", demo.Problem);
  demo.UseFolders();
  {
    // This block ends the first session and its box before the second session below is made.
    // FormShow is called directly, so the labels are checked without the box being on the screen.
    TShellSession session;
    TAboutBox box(session.Context());
    box.FormShow();
    EXPECT_EQ("Version : " + session.DataModule->GetFileVersion(), LabelText(box.LabelVersion));
    // The label joins name, blank and version. With no login the name is empty, so two blanks
    // stand before "1.0".
    EXPECT_EQ("DB Type :  1.0", LabelText(box.LabelDBType));
    EXPECT_EQ("User : " + CurrentUser(*session.Params).GetFullName(), LabelText(box.LabelUser));
    EXPECT_EQ("National Code : ", LabelText(box.LabelNationalCode));
    // The workbook writer built in, with its version.
    EXPECT_TRUE(std::regex_match(LabelText(box.LabelExcel),
                                 std::regex("Excel version : libxlsxwriter [0-9]+\\.[0-9]+\\.[0-9]+")))
        << LabelText(box.LabelExcel);
  }
  TShellSession session;
  // The form and the box are built on the session's context, so the session is declared first and
  // destroyed last.
  TMainForm form(session.Context(),
                 ReadCommandLine({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
  ASSERT_TRUE(Initialise(form));
  TAboutBox box(session.Context());
  box.show();
  const THostDataBase& host = HostDB(*session.Params);
  EXPECT_EQ("DB Type : " + host.DBName + " " + host.Version, LabelText(box.LabelDBType));
  EXPECT_EQ("User : " + CurrentUser(*session.Params).GetFullName(), LabelText(box.LabelUser));
  // The check above compares two readings of the current user and would also pass with both empty;
  // this one proves that a real user is logged in.
  EXPECT_NE(std::string::npos, LabelText(box.LabelUser).find("Tester"));
  EXPECT_EQ("National Code : DEMO01", LabelText(box.LabelNationalCode));
  SaveScreenshot(box, "AboutBox");
  // The mail client is named as the mail layer sends: a server or a command
  // set up for the installation comes before the desktop's mail program.
  const struct {
    TMailSettings Settings;
    const char* Label;
  } mail[] = {{{"smtp.example.org", "", "", ""}, "Email client : the mail server smtp.example.org"},
              {{"", "", "", "/usr/sbin/sendmail -i"}, "Email client : the mail command"}};
  for (const auto& test : mail) {
    // KsMAPI() hands out one shared object, so the settings outlast this loop and are put back to
    // their defaults below. FormShow has to run again for the label to follow them.
    KsMAPI().Settings = test.Settings;
    box.FormShow();
    EXPECT_EQ(test.Label, LabelText(box.LabelMAPI));
  }
  KsMAPI().Settings = TMailSettings{};
  box.FormShow();
  // Without a server or command the rest of the label depends on the machine, so the test asks for
  // the prefix at position 0 and, below, for some text after it.
  EXPECT_EQ(0u, LabelText(box.LabelMAPI).find("Email client : "));
  EXPECT_GT(LabelText(box.LabelMAPI).size(), std::string("Email client : ").size());
}

TEST(RemoteReportingAlert, TheCheckBoxBecomesTheOptionEvenOnCancel) {
  TestApplication();
  TBareShellContext bare;
  struct TCase {
    // Tick is the state the check box is left in, Ok whether the dialog is accepted or rejected.
    // {false, false} is the case of the test's name: unticked, then cancelled, and still stored.
    bool Tick;
    bool Ok;
  };
  for (const TCase c : {TCase{false, false}, TCase{true, true}, TCase{false, true}}) {
    // Queued before the dialog opens, because the call below returns only once the dialog is
    // closed; the timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [c] {
      auto* dialog = dynamic_cast<TdlgX5RequiresAction*>(QApplication::activeModalWidget());
      ASSERT_NE(nullptr, dialog);
      EXPECT_TRUE(dialog->chkX5Alerts->isChecked());
      SaveScreenshot(*dialog, "RemoteReportingAlert");
      dialog->chkX5Alerts->setChecked(c.Tick);
      if (c.Ok)
        dialog->accept();
      else
        dialog->reject();
    });
    int calls = 0;
    // Starts as the opposite of the expected value, so a callback that never ran cannot pass: for
    // Tick false it starts true and must become false.
    bool stored = !c.Tick;
    EXPECT_EQ(c.Ok, ExecuteX5RequiresActionDlg(bare.Context(), true, [&](bool checked) {
                ++calls;
                stored = checked;
              }));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(c.Tick, stored);
  }
}

TEST(DatabaseInformation, SummaryPagesAndUsers) {
  TestApplication();
  UsePrivateFirebirdLocks();
  TTempDir folder;
  auto host = MakeConnectedTestHost(TTestEngine::Firebird, folder, "info");
  ASSERT_TRUE(host->Connected());
  TBareShellContext bare;
  TIBInfoDlg dialog(bare.Context(), host->GetConnection());
  // The database is read by a job: the window thread makes no database call.
  std::atomic<int> windowThreadCalls{0};
  static std::atomic<int>* counted = nullptr;
  // Assigned apart from the declaration: a static is initialised once, so a repeated run of the
  // test would otherwise count into the previous run's dead variable.
  counted = &windowThreadCalls;
  SetDBCallTap([](const char*) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++*counted;
  });
  dialog.FormShow();
  // FormShow only starts the reading; the result is there after the session's work has been waited
  // for.
  EXPECT_FALSE(dialog.Read());
  WaitForSessionWork();
  // The counting tap goes before this test reads the database itself on the window's thread, and
  // before the counter it points to goes out of scope.
  SetDBCallTap(&TTapApplication::Tap);
  EXPECT_TRUE(dialog.Read());
  EXPECT_EQ(0, windowThreadCalls.load());
  const TDatabaseInfo info = host->GetConnection().GetDatabaseInfo();
  EXPECT_EQ(folder.File("info.fdb"), dialog.SummaryValue("File"));
  EXPECT_EQ(std::to_string(info.PageSize), dialog.SummaryValue("Page size"));
  EXPECT_EQ(std::to_string(info.OdsMajor) + "." + std::to_string(info.OdsMinor),
            dialog.SummaryValue("On Disk Structure"));
  EXPECT_EQ(std::to_string(info.AttachedUsers.size()), dialog.SummaryValue("Attached users"));
  // Both factors become double before they are multiplied, so a large file does not overflow: 8192
  // * 300000 is 2457600000, more than a 32-bit int holds.
  EXPECT_EQ(BytesText(static_cast<double>(info.PageSize) * static_cast<double>(info.PagesAllocated)),
            dialog.SummaryValue("File Size"));
  // Memory use can differ between two readings, so just the last six characters, the blank and
  // "bytes", are compared.
  EXPECT_EQ(" bytes",
            dialog.SummaryValue("Current memory ").substr(dialog.SummaryValue("Current memory ").size() - 6));
  dialog.show();
  QApplication::processEvents();
  SaveScreenshot(dialog, "IBInfoDlg");
  // Every line of the summary is shown whole at the dialog's size, without scrolling.
  const QRect view = dialog.SummaryGrid->viewport()->rect();
  // The item's rectangle and the viewport's are in the same coordinates, so a value cut off at an
  // edge fails as well as one scrolled out. Column 0 names the line in the failure message.
  for (int row = 0; row < dialog.SummaryGrid->rowCount(); ++row)
    EXPECT_TRUE(view.contains(dialog.SummaryGrid->visualItemRect(dialog.SummaryGrid->item(row, 1))))
        << dialog.SummaryGrid->item(row, 0)->text().toStdString();
  dialog.Pages->setCurrentIndex(1);
  EXPECT_FALSE(dialog.AllInfoMemo->toPlainText().isEmpty());
  dialog.Pages->setCurrentIndex(2);
  EXPECT_EQ(static_cast<int>(info.AttachedUsers.size()), dialog.UsersList->count());
  EXPECT_EQ("1,234,567 bytes", BytesText(1234567));
  EXPECT_EQ("0 bytes", BytesText(0));
}

} // namespace
