// The support request: an empty message is refused with a warning, the
// subject names the site (and the customer when there is one), the log can
// be left out, and the mail reaches the support mailbox through the mail
// layer's mail command (a script of the test's own that keeps what it gets;
// the message is read back with Python's email parser).

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "foundation/ksIniFiles.h"
#include "platform/mail/uKsMAPI.h"
#include "shell/uSupportDlg.h"
#include "tests/shell/ShellTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Drives the support dialog with key presses and clicks and checks the mail that comes out at the
// other end. SetUp fills a temporary folder with an installation file, a small log and a shell
// script that stands in for the mail command. A test first queues its steps with WithDialog and
// then opens the dialog, so the steps run while the dialog is up and end by pressing Send. Once
// the dialog has returned, the test checks the messages recorded by the session and, where mail
// was delivered, what Received reads back.
class SupportDlgTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Dir.Path() / "program");
    setenv("QUORIN_PROGRAM_DIR", Dir.File("program").c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", Dir.File("config").c_str(), 1);
    fs::create_directories(Dir.Path() / "mail");
    // The script skips its options, such as the -i set below, up to "--" and relies on that word
    // being there. Standard input becomes msg-1.eml and the remaining arguments, joined by spaces,
    // the recipient. The file names are fixed, so a second mail in one test would overwrite the
    // first.
    const std::string command = Dir.File("sendmail.sh");
    // Keeps the message and its recipients (the arguments after "--") as the
    // mail tests' reader expects them.
    WriteFileBytes(command, "#!/bin/sh\nwhile [ \"$1\" != \"--\" ]; do shift; done; shift\n"
                            "cat > '" +
                                Dir.File("mail/msg-1.eml") +
                                "'\n"
                                "printf '{\"from\": \"\", \"rcpt\": [\"%s\"], \"login\": null}' \"$*\" > '" +
                                Dir.File("mail/msg-1.json") + "'\n");
    // The script is run as a program, so it needs the execute permission.
    fs::permissions(command, fs::perms::owner_all);
    TIniFile install(Dir.File("program/Installation.ini"));
    install.WriteString("Installation", "SupportMailbox", "support@example.org");
    install.WriteString("Installation", "MailCommand", command + " -i");
    install.WriteString("Installation", "MailFrom", "practice@example.org");
    // Has to follow the writes to Installation.ini, since the settings are taken from the
    // installation.
    KsMAPI().Settings = TMailSettings::FromInstallation();
    // These are 12 bytes with the line feed, the size that the error report test expects for the
    // attachment.
    WriteFileBytes(Dir.File("errors.log"), "12:00 error\n");
    Session.Params->Services.GetHostIDString = [](TQuorinParams&) { return std::string("Demo Practice"); };
  }
  // The mail settings outlive the fixture, so they are reset; a later test would otherwise still
  // have this test's script as its mail command.
  void TearDown() override { KsMAPI().Settings = TMailSettings{}; }

  // Runs the reader script over the mail folder and returns what it prints. Its error output is
  // merged in, so a failure of the reader shows up in the text being compared.
  std::string Received() {
    const std::string command = "/usr/bin/python3 '" +
                                (SourceRoot() / "tests/platform/SmtpTestServer.py").string() + "' read '" +
                                Dir.File("mail") + "' 2>&1";
    // pclose as the deleter closes the pipe and waits for the reader on leaving the function.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
      output.append(buffer, got);
    return output;
  }

  // Declared before Session, so the folder is created first and destroyed last.
  TTempDir Dir;
  TShellSession Session;
};

// Must be called before the dialog is opened, because the opening call does not return until the
// dialog closes. The zero timer fires once the event loop runs. The step is copied into the
// timer's function, which runs after WithDialog has returned.
void WithDialog(const std::function<void(TSupportDlg&)>& step) {
  QTimer::singleShot(0, [step] {
    auto* dialog = dynamic_cast<TSupportDlg*>(QApplication::activeModalWidget());
    // On failure this leaves only the timer's function, and the step is not run.
    ASSERT_NE(nullptr, dialog);
    step(*dialog);
  });
}

TEST_F(SupportDlgTest, EmptyMessageIsRefusedAndTheLogCanBeLeftOut) {
  Session.DataModule->Services.GetCustomerID = [] { return 9001; };
  WithDialog([&](TSupportDlg& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Kestrin Diridaz support request");
    EXPECT_EQ(dialog.Subject, "Support for Demo Practice. Customer ID 9001");
    EXPECT_EQ(dialog.lblAttachment->text().toStdString(), "Attached: errors.log");
    EXPECT_FALSE(dialog.pnlError->isVisible());
    SaveScreenshot(dialog, "SupportDlg");
    // Two blanks count as an empty message. They stay in the field, which is why the body checked
    // below begins with two spaces.
    QTest::keyClicks(dialog.RzMemoSupport, "  ");
    QTest::mouseClick(dialog.RzBitBtnSend, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.RzBitBtnSend->isEnabled());
    EXPECT_TRUE(dialog.RzBitBtnCancel->isEnabled());
    QTest::keyClicks(dialog.RzMemoSupport, "The report will not run");
    QTest::mouseClick(dialog.btnRemoveAttachment, Qt::LeftButton);
    EXPECT_FALSE(dialog.pnlAttachment->isVisible());
    QTest::mouseClick(dialog.RzBitBtnSend, Qt::LeftButton);
    // Checked right after the click: while the mail is on its way the button is disabled, so it
    // cannot be sent twice.
    EXPECT_FALSE(dialog.RzBitBtnSend->isEnabled());
    EXPECT_TRUE(dialog.pnlSend->isVisible());
  });
  ExecuteSupportDlg(Session.Context(), Dir.File("errors.log"));
  // ASSERT, because the next line reads the first entry and must not run when there is none.
  ASSERT_EQ(Session.Messages(),
            std::vector<std::string>{"You must enter a support request into the text area"});
  EXPECT_EQ(Session.Prompter.Entries[0].DlgType, TMsgDlgType::mtWarning);
  // The whole output is compared, so an attachment line would fail the test. The empty sender and
  // the login None come from the fixed values that the script writes.
  EXPECT_EQ(Received(), "envelope from: \n"
                        "envelope rcpt: support@example.org\n"
                        "login: None\n"
                        "From: practice@example.org\n"
                        "To: support@example.org\n"
                        "Subject: Support for Demo Practice. Customer ID 9001\n"
                        "Body: \"  The report will not run\"\n");
}

TEST_F(SupportDlgTest, ErrorReportCarriesTheErrorAndTheLog) {
  Session.DataModule->Services.GetCustomerID = [] { return 9001; };
  WithDialog([&](TSupportDlg& dialog) {
    EXPECT_EQ(dialog.Subject, "Error from Demo Practice. Customer ID 9001");
    EXPECT_TRUE(dialog.pnlError->isVisible());
    // The error text is already in the field, so Send works without typing.
    EXPECT_EQ(dialog.RzMemoSupport->toPlainText().toStdString(), "Statement failed\nline 2");
    SaveScreenshot(dialog, "SupportDlgError");
    QTest::mouseClick(dialog.RzBitBtnSend, Qt::LeftButton);
  });
  ExecuteSupportDlgError(Session.Context(), "Statement failed\nline 2", Dir.File("errors.log"));
  EXPECT_TRUE(Session.Messages().empty());
  const std::string received = Received();
  EXPECT_NE(received.find("Subject: Error from Demo Practice. Customer ID 9001\n"), std::string::npos)
      << received;
  // The reader prints the body on one line, with the line break as a backslash and n.
  EXPECT_NE(received.find("Body: \"Statement failed\\nline 2\"\n"), std::string::npos) << received;
  // Only the name and the 12 bytes are checked; the text after them is left open.
  EXPECT_NE(received.find("Attachment: errors.log 12 "), std::string::npos) << received;
}

TEST_F(SupportDlgTest, MailErrorIsShownAndTheDialogCloses) {
  // Replaces the script under the same path, so the settings from SetUp still apply. It reads its
  // input to the end before failing, so the sender can finish writing.
  WriteFileBytes(Dir.File("sendmail.sh"), "#!/bin/sh\ncat > /dev/null\nexit 69\n");
  // No customer number: the subject names the site only.
  Session.DataModule->Services.GetCustomerID = [] { return -1; };
  WithDialog([&](TSupportDlg& dialog) {
    EXPECT_EQ(dialog.Subject, "Support for Demo Practice");
    QTest::keyClicks(dialog.RzMemoSupport, "Help");
    QTest::mouseClick(dialog.RzBitBtnSend, Qt::LeftButton);
  });
  ExecuteSupportDlg(Session.Context(), "");
  // The message names the script without its -i option. Send was pressed only once, so reaching
  // this line shows that the dialog closed despite the error.
  EXPECT_EQ(Session.Messages(), std::vector<std::string>{"The mail command " + Dir.File("sendmail.sh") +
                                                         " failed with exit code 69"});
}

} // namespace
