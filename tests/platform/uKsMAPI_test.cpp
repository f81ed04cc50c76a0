// Mail through a real SMTP server on 127.0.0.1 (tests/platform/SmtpTestServer.py,
// python3-aiosmtpd) read back with Python's email parser; the server's
// refusals; a mail command; and composing through the desktop with a mail
// link handler of the test's own.

#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/mail/uKsMAPI.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Built from the source root so that the tests do not depend on the directory they are started in.
std::string Script() {
  return (SourceRoot() / "tests/platform/SmtpTestServer.py").string();
}

// Runs a shell command and returns its whole standard output. It reads in blocks by count, so zero
// bytes survive, and the pointer's deleter calls pclose, which waits for the command to end. The
// exit status is not reported.
std::string Capture(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
    output.append(buffer, got);
  return output;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    // High half first, then low: the byte 0xA3 gives index 10, "a", and then index 3, "3".
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

class KsMAPISmtp : public ::testing::Test {
protected:
  // Starts the server as a child process that prints its port as its first line. Reading that line
  // blocks until the server has written it, so no test connects before a port is known.
  void SetUp() override {
    Server =
        popen(("/usr/bin/python3 '" + Script() + "' serve '" + Received.Path().string() + "'").c_str(), "r");
    ASSERT_NE(Server, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, Server), nullptr);
    Port = std::atoi(line);
    // Text that is no number converts to 0, so this also catches an error line printed in place of
    // a port.
    ASSERT_GT(Port, 0);
  }
  void TearDown() override {
    // The stop file has to be written before pclose, because pclose waits for the server to exit.
    WriteFileBytes(Received.File("stop"), "");
    if (Server) pclose(Server);
  }
  std::string ReadBack() {
    // Error output is merged in, so a failing script shows its own message in the comparison.
    return Capture("/usr/bin/python3 '" + Script() + "' read '" + Received.Path().string() + "' 2>&1");
  }
  // Builds a mailer for the test server whose password comes from callbacks: the look-up finds
  // nothing, which makes the mailer ask, and the answer is the given password, not to be
  // remembered.
  TKsMAPI Mail(const std::string& password) {
    TMailSettings settings;
    settings.SMTPServer = "127.0.0.1:" + std::to_string(Port);
    settings.SMTPUser = "demo";
    settings.From = "practice@example.org";
    TKsMAPI mail(settings);
    mail.Services.LookupPassword = [](const std::string&, const std::string&, std::string&) { return false; };
    // The password is captured by value because the mailer is returned and outlives this
    // function's argument.
    mail.Services.AskPassword = [password](const std::string&, const std::string& user, std::string& answer,
                                           bool& remember) {
      EXPECT_EQ(user, "demo");
      answer = password;
      remember = false;
      return true;
    };
    return mail;
  }

  TTempDir Received;
  TTempDir Files;
  FILE* Server = nullptr;
  int Port = 0;
};

TEST_F(KsMAPISmtp, RecipientsSubjectBodyAndAttachmentsArrive) {
  std::string binary;
  // 7919 is odd, so each run of 256 steps yields every byte value once, including zero and line
  // ends; i = 1 gives 239. The largest product, about 792 million, still fits an int.
  for (int i = 0; i < 100000; ++i)
    binary += static_cast<char>((i * 7919) % 256);
  WriteFileBytes(Files.File("Report.xlsx"), binary);
  WriteFileBytes(Files.File("Zählung ü.csv"), "a,b\r\n1,2\r\n");
  TMailMessage message;
  message.Recipients = {"gp@example.org", "lab@example.org"};
  message.CCRecipients = {"cc@example.org"};
  message.BCCRecipients = {"hidden@example.org"};
  message.Subject = "Diabetes register — Übersicht for Q1 with a subject long enough to be folded over lines";
  // A line holding a single dot would end the data in SMTP, so it arrives only if the sender
  // escapes it.
  message.Body = "First line\nSecond line: £5\n.\nlast";
  // The last file is never created. The message still counts as sent, and the expected text lists
  // just the two files that exist.
  message.Attachments = {Files.File("Report.xlsx"), Files.File("Zählung ü.csv"), Files.File("missing.csv")};
  TKsMAPI mail = Mail("s3cret pass");
  EXPECT_EQ(mail.SendMail(message, mmSubmitAndDeliver), TMailOutcome::Sent);

  // The hidden recipient appears in the envelope but in no header. The CSV counts 10 bytes, so its
  // CRLF line ends arrive unchanged.
  EXPECT_EQ(ReadBack(),
            "envelope from: practice@example.org\n"
            "envelope rcpt: gp@example.org lab@example.org cc@example.org hidden@example.org\n"
            "login: demo\n"
            "From: practice@example.org\n"
            "To: gp@example.org, lab@example.org\n"
            "Cc: cc@example.org\n"
            "Subject: Diabetes register — Übersicht for Q1 with a subject long enough to be folded "
            "over lines\n"
            "Body: \"First line\\nSecond line: \\u00a35\\n.\\nlast\"\n"
            "Attachment: Report.xlsx 100000 " +
                Sha256Hex(binary) +
                "\n"
                "Attachment: Zählung ü.csv 10 " +
                Sha256Hex("a,b\r\n1,2\r\n") + "\n");
}

TEST_F(KsMAPISmtp, RefusalsAreClearErrors) {
  struct TCase {
    std::string Password;
    std::string Recipient;
    bool Refused; // nothing listens on the port
    std::string Expected;
  };
  const std::string where = "127.0.0.1:" + std::to_string(Port);
  // The case without a listener must stay last, because it stops the server that the other two
  // need.
  for (const TCase& c :
       {TCase{"wrong", "gp@example.org", false,
              "The mail server " + where + " refused the login of demo: 535"},
        TCase{"s3cret pass", "refused@example.org", false,
              "The mail server " + where + " refused the message: 550 5.1.1 Mailbox unavailable"},
        TCase{"s3cret pass", "gp@example.org", true, "Could not connect to the mail server 127.0.0.1:"}}) {
    SCOPED_TRACE(c.Expected);
    TKsMAPI mail = Mail(c.Password);
    if (c.Refused) {
      // A port that was free a moment ago: nothing listens there.
      TearDown();
      // The fixture's own TearDown runs again after the test; the null pointer keeps it from
      // closing the same stream twice.
      Server = nullptr;
      mail.Settings.SMTPServer = "127.0.0.1:" + std::to_string(Port);
    }
    TMailMessage message;
    message.Recipients = {c.Recipient};
    message.Subject = "x";
    try {
      mail.SendMail(message, mmSubmit);
      ADD_FAILURE() << "sent";
    } catch (const EMailError& e) {
      // Compares only the start of the message, because the text after it can vary with the server
      // or the system.
      EXPECT_EQ(std::string(e.what()).substr(0, c.Expected.size()), c.Expected) << e.what();
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
    }
  }
  // None of the three attempts may have left a message with the server.
  EXPECT_EQ(ReadBack(), "");
}

class KsMAPIDesktop : public ::testing::Test {
protected:
  TTestDesktop Desktop;
  TTempDir Dir;
};

TEST_F(KsMAPIDesktop, ShownToTheUserThroughTheMailLinkHandler) {
  WriteFileBytes(Dir.File("out.csv"), "1,2\n");
  TMailMessage message;
  message.Recipients = {"lab@example.org"};
  message.Subject = "Output & more";
  message.Body = "See attached";
  message.Attachments = {Dir.File("out.csv")};
  // Neither a server nor a command: sending at once falls back to showing.
  TKsMAPI mail{TMailSettings{}};
  EXPECT_EQ(mail.GetDefaultClientName(), "Test Mail");
  for (TMailMode mode : {mmShowToUser, mmSubmitAndDeliver}) {
    // Removes the link recorded by the previous mode, so each pass reads only what it caused
    // itself.
    fs::remove(Desktop.Record);
    EXPECT_EQ(mail.SendMail(message, mode), TMailOutcome::ShownToUser);
    const std::string link = Desktop.MailLink();
    EXPECT_EQ(link.rfind("mailto:lab@example.org?", 0), 0u) << link;
    // A raw ampersand would start a new field in the link, so it has to appear as %26 and the
    // spaces as %20.
    EXPECT_NE(link.find("subject=Output%20%26%20more"), std::string::npos) << link;
    EXPECT_NE(link.find("body=See%20attached"), std::string::npos) << link;
    EXPECT_NE(link.find("attach=" + Dir.File("out.csv")), std::string::npos) << link;
  }
}

TEST_F(KsMAPIDesktop, MailCommandGetsTheMessageAndEveryRecipient) {
  const std::string command = Dir.File("sendmail.sh");
  WriteFileBytes(command, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Dir.File("args.txt") + "'\ncat > '" +
                              Dir.File("message.eml") + "'\n");
  fs::permissions(command, fs::perms::owner_all);
  TMailSettings settings;
  settings.Command = command + " -i";
  settings.From = "practice@example.org";
  TKsMAPI mail(settings);
  TMailMessage message;
  message.Recipients = {"gp@example.org"};
  message.BCCRecipients = {"hidden@example.org"};
  message.Subject = "Support for Demo";
  message.Body = "Body text";
  EXPECT_EQ(mail.SendMail(message, mmSubmitAndDeliver), TMailOutcome::Sent);
  // The command text is split into program and option. The double dash ends the options, so an
  // address that begins with a dash cannot be taken for one. The hidden recipient is passed here.
  EXPECT_EQ(ReadFileBytes(Dir.File("args.txt")), "-i\n--\ngp@example.org\nhidden@example.org\n");
  const std::string sent = ReadFileBytes(Dir.File("message.eml"));
  EXPECT_NE(sent.find("Subject: Support for Demo\r\n"), std::string::npos);
  // The hidden address must not show in the message that the other recipients receive.
  EXPECT_EQ(sent.find("hidden@example.org"), std::string::npos);

  // Reads all its input before failing, so the sender meets the exit code and not a broken pipe.
  WriteFileBytes(command, "#!/bin/sh\ncat > /dev/null\nexit 75\n");
  try {
    mail.SendMail(message, mmSubmit);
    ADD_FAILURE() << "sent";
  } catch (const EMailError& e) {
    // The error names the program alone, without the option that follows it in the settings.
    EXPECT_STREQ(e.what(), ("The mail command " + command + " failed with exit code 75").c_str());
  }
}

} // namespace
