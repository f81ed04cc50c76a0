// The e-mail dialog for output files: the key choice, the web mail folder
// with its instructions, the desktop's mail program given the envelope, and
// the refusals (files in use, key files without a key). Envelopes are opened
// by the independent reader of the encryption tests.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <filesystem>

#include "designer/uEmailOutput.h"
#include "foundation/ksErrorCodes.h"
#include "platform/mail/uKsMAPI.h"
#include "tests/designer/ModalAnswer.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/TestDesktop.h"

namespace fs = std::filesystem;

namespace {

// The tests run the real modal dialog: a handler armed beforehand plays the user,
// ExecuteEmailOutputDlg then returns true after a successful OK and false after Cancel or a
// refusal, and the outcome is read from the folders, the clipboard, the mail link or the session's
// messages. Tool runs the Python script through the shell, to make a key pair or to open an
// envelope, and returns its standard output and error output together. It does not report the exit
// status, so callers check the text or the files produced.
std::string Tool(const std::string& arguments) {
  // The shell splits this line, so callers put single quotes around each path or name that they
  // pass.
  const std::string command = "/usr/bin/python3 '" +
                              (SourceRoot() / "tests/platform/EnvelopeTool.py").string() + "' " + arguments +
                              " 2>&1";
  // The deleter is pclose, which also waits for the script to end, so its files are complete when
  // Tool returns.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
    output.append(buffer, got);
  return output;
}

// Call this before the dialog is opened, since opening it blocks the test. The step is copied into
// the handler, but what the step captures by reference must live until the dialog has closed.
void WithDialog(const std::function<void(TdlgEmailOutput&)>& step) {
  WhenDialog([step](QDialog& modal) {
    auto* dialog = dynamic_cast<TdlgEmailOutput*>(&modal);
    ASSERT_NE(nullptr, dialog);
    step(*dialog);
  });
}

// Gives each test two small source files, a folder for keys and an existing folder for web mail.
// The keys folder starts empty; tests that encrypt call AddSiteKey first.
class EmailOutputTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The last argument overwrites a value left by an earlier test.
    setenv("QUORIN_CONFIG_DIR", Dir.File("config").c_str(), 1);
    for (const char* folder : {"keys", "out", "web"})
      fs::create_directories(Dir.Path() / folder);
    WriteFileBytes(Dir.File("out/a.csv"), "ID,NAME\r\n1,Ann\r\n");
    WriteFileBytes(Dir.File("out/b.xml"), "<rows/>");
    // The order matters to the expectations: the instructions list the files in this order, and
    // the envelope for both is called a.enc, like the first.
    Files = {Dir.File("out/a.csv"), Dir.File("out/b.xml")};
  }
  void AddSiteKey() {
    Tool("keygen '" + Dir.File("keys") +
         "' 'County Lab' '{11111111-2222-4333-8444-555555555555}' lab@example.org");
    // A failure here ends only this helper, not the test that called it.
    ASSERT_TRUE(fs::exists(Dir.File("keys/site.ksk")));
  }
  // Declared before Session and therefore destroyed after it.
  TTempDir Dir;
  TShellSession Session;
  std::vector<std::string> Files;
};

TEST_F(EmailOutputTest, WithoutKeysOnlyNoEncryptionAndWebmailNeedsAnExistingFolder) {
  WithDialog([&](TdlgEmailOutput& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "e-mail Output");
    ASSERT_EQ(dialog.cbKey->count(), 1);
    EXPECT_EQ(dialog.cbKey->currentText().toStdString(), "No encryption");
    EXPECT_TRUE(dialog.btnOK->isEnabled());
    // On this page OK depends on the folder: it is disabled for an empty field and for a path that
    // does not exist, and enabled once the path names a folder.
    dialog.pcMailType->setCurrentIndex(1);
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    QTest::keyClicks(dialog.edWebMailDir, QString::fromStdString(Dir.File("nowhere")));
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    dialog.edWebMailDir->setText(QString::fromStdString(Dir.File("web")));
    EXPECT_TRUE(dialog.btnOK->isEnabled());
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  });
  EXPECT_TRUE(ExecuteEmailOutputDlg(Session.Context(), "Audit output from Demo", Dir.File("keys"), Files));
  EXPECT_EQ(ReadFileBytes(Dir.File("web/a.csv")), "ID,NAME\r\n1,Ann\r\n");
  EXPECT_EQ(ReadFileBytes(Dir.File("web/b.xml")), "<rows/>");
  EXPECT_EQ(ReadFileBytes(Dir.File("web/Webmail instructions.txt")),
            "To webmail :Audit output from Demo\n\n"
            "1. Compose a new mail in your web e-mail interface\n"
            "2. Type the name of your chosen recipient in the Recipient field\n"
            "3. Set the attached file field to \"" +
                Dir.File("web/a.csv") + ";" + Dir.File("web/b.xml") +
                "\"\n"
                "4. Set the subject field to \"Audit output from Demo\"\n"
                "5. Click the send button\n"
                "6. You may now delete the exported files\n");
  // The folder and the page are remembered for the next time.
  WithDialog([&](TdlgEmailOutput& dialog) {
    // This is a new dialog from a second call, so the values come from what the first one saved on
    // OK.
    EXPECT_EQ(dialog.pcMailType->currentIndex(), 1);
    EXPECT_EQ(dialog.edWebMailDir->text().toStdString(), Dir.File("web"));
    QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(ExecuteEmailOutputDlg(Session.Context(), "x", Dir.File("keys"), Files));
}

TEST_F(EmailOutputTest, EncryptedForTheSiteIntoTheWebmailFolder) {
  AddSiteKey();
  WithDialog([&](TdlgEmailOutput& dialog) {
    // The key file comes after the "No encryption" entry and is the one selected at the start.
    ASSERT_EQ(dialog.cbKey->count(), 2);
    EXPECT_EQ(dialog.cbKey->currentText().toStdString(), "site.ksk");
    EXPECT_EQ(dialog.lblName->text().toStdString(), "County Lab");
    EXPECT_EQ(dialog.lblGUID->text().toStdString(), "{11111111-2222-4333-8444-555555555555}");
    EXPECT_EQ(dialog.lblEMail->text().toStdString(), "lab@example.org");
    SaveScreenshot(dialog, "EmailOutputDlg");
    // Going to entry 0 and back shows that the labels follow the choice; the run needs entry 1
    // again to encrypt.
    dialog.cbKey->setCurrentIndex(0);
    EXPECT_EQ(dialog.lblName->text().toStdString(), "");
    dialog.cbKey->setCurrentIndex(1);
    dialog.pcMailType->setCurrentIndex(1);
    dialog.edWebMailDir->setText(QString::fromStdString(Dir.File("web")));
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  });
  EXPECT_TRUE(ExecuteEmailOutputDlg(Session.Context(), "Audit output from Demo", Dir.File("keys"), Files));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "lab@example.org");
  // Only the envelope was copied; nothing encrypted is left beside the sources.
  EXPECT_FALSE(fs::exists(Dir.File("web/a.csv")));
  EXPECT_FALSE(fs::exists(Dir.File("out/a.enc")));
  EXPECT_FALSE(fs::exists(Dir.File("out/a_csv.enc")));
  const std::string instructions = ReadFileBytes(Dir.File("web/Webmail instructions.txt"));
  EXPECT_NE(instructions.find("2. Place the cursor in the Recipient field and press Ctrl-V to\n"
                              "   paste the e-mail address (lab@example.org)\n"
                              "3. Set the attached file field to \"" +
                              Dir.File("web/a.enc") + "\"\n"),
            std::string::npos)
      << instructions;
  fs::create_directories(Dir.Path() / "opened");
  // The whole output is compared, error output included, so a warning from the script would fail
  // the test as well.
  EXPECT_EQ(Tool("open '" + Dir.File("web/a.enc") + "' '" + Dir.File("keys/site.pem") + "' '" +
                 Dir.File("opened") + "'"),
            "Count=2\nKey=County Lab|{11111111-2222-4333-8444-555555555555}\na.csv\nb.xml\n");
  EXPECT_EQ(ReadFileBytes(Dir.File("opened/a.csv")), "ID,NAME\r\n1,Ann\r\n");
}

TEST_F(EmailOutputTest, EncryptedEnvelopeGoesToTheDesktopMailProgram) {
  AddSiteKey();
  TTestDesktop desktop;
  // Replaces the mail settings that an earlier test may have left in this shared object.
  KsMAPI().Settings = TMailSettings{};
  WithDialog([&](TdlgEmailOutput& dialog) {
    EXPECT_EQ(dialog.lblMailProgram->text().toStdString(), "Test Mail");
    dialog.pcMailType->setCurrentIndex(0);
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  });
  EXPECT_TRUE(ExecuteEmailOutputDlg(Session.Context(), "Audit output from Demo", Dir.File("keys"), Files));
  const std::string link = desktop.MailLink();
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(link.rfind("mailto:lab@example.org?", 0), 0u) << link;
  // The dialog adds " [Encrypted]" to the subject; in the link a space becomes %20 and the
  // brackets %5B and %5D.
  EXPECT_NE(link.find("subject=Audit%20output%20from%20Demo%20%5BEncrypted%5D"), std::string::npos) << link;
  EXPECT_NE(link.find("attach=" + Dir.File("out/a.enc")), std::string::npos) << link;
  // The mail program reads the envelope when the user sends the message.
  EXPECT_TRUE(fs::exists(Dir.File("out/a.enc")));
}

TEST_F(EmailOutputTest, RefusalsKeepTheDialogOpenOrUnopened) {
  // A key file without its key: reported with the encryption code; OK stays in the dialog.
  WriteFileBytes(Dir.File("keys/nokey.ksk"), "<K><EncryptionKey><Site Name=\"Lab\" GUID=\"{G}\" "
                                             "Email=\"x@example.org\"/></EncryptionKey></K>");
  // Starts false, so the check after the run also fails if the handler never got this far.
  bool stayedOpen = false;
  WithDialog([&](TdlgEmailOutput& dialog) {
    // The site's name can still be read, so the file is offered and the missing key shows only on
    // encrypting.
    EXPECT_EQ(dialog.lblName->text().toStdString(), "Lab");
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    // Encrypting runs off the window thread; OK is back when it has ended.
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    // The end of the encryption reaches the dialog as an event, so events must be processed here.
    // WaitForMoreEvents sleeps between them instead of spinning.
    while (!dialog.btnOK->isEnabled())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Must be read before Cancel, which closes the dialog in any case.
    stayedOpen = dialog.isVisible();
    QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(ExecuteEmailOutputDlg(Session.Context(), "x", Dir.File("keys"), Files));
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(Session.Messages(), std::vector<std::string>{"Encryption key element missing"});
  EXPECT_EQ(Dir.EntryCount(), 4); // nothing new beside the sources
  EXPECT_FALSE(fs::exists(Dir.File("out/a_csv.enc")));

  // A file another program holds locked: refused before the dialog.
  const int fd = open(Dir.File("out/b.xml").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file, not to the process, so another open of the same file
  // in this process meets it as it would meet another program's lock.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // No handler is armed here, so a dialog that did open would have nobody to answer it.
  EXPECT_FALSE(ExecuteEmailOutputDlg(Session.Context(), "x", Dir.File("keys"), Files));
  // Closing the only descriptor also releases the lock.
  close(fd);
  EXPECT_EQ(Session.Messages().back(),
            "File " + Dir.File("out/b.xml") + " is in use.\r\nPlease close it before attempting to e-mail");
}

} // namespace
