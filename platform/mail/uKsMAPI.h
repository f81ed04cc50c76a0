#pragma once
// The program's one mail sender. A message is either shown to the user to
// complete and send (through the desktop: its mail portal where the program
// with windows offers one, else xdg-email, else a draft ".eml" file opened
// with the desktop's mail program), or sent at once: through an SMTP server
// (libcurl; STARTTLS is required unless the server is on this machine's
// loopback) or through a configured sendmail-style command. With neither set
// up, sending falls back to showing the message.
//
// The settings are installation settings ("Installation.ini"):
//   MailSMTPServer   "host", "host:port", "smtp://host:port" (STARTTLS) or
//                    "smtps://host:port" (TLS from the start); port 587 / 465
//   MailSMTPUser     the login at the server (none: no login)
//   MailFrom         the sender's address
//   MailCommand      a program and its options that reads a message on its
//                    standard input ("/usr/sbin/sendmail -i"); the recipients
//                    follow "--"
// The server's password comes from the desktop's secret store, or is asked
// for each time (and kept in the store when the user asks for that); it is
// never written to a file or a log.

#include <functional>
#include <string>
#include <vector>

#include "foundation/ksSysUtils.h"
#include "platform/mail/ksMailMessage.h"

class EMailError : public Exception {
public:
  using Exception::Exception;
};

struct TMailSettings {
  std::string SMTPServer;
  std::string SMTPUser;
  std::string From;
  std::string Command;

  static TMailSettings FromInstallation();
};

// How SendMail handles the message (the design's modes).
enum TMailMode { mmSubmit = 0, mmSubmitAndDeliver = 1, mmShowToUser = 2 };

// What became of a message.
enum class TMailOutcome { Sent, ShownToUser, SavedAsDraft };

class TKsMAPI {
public:
  struct TServices {
    // Asks the user for the server's password; false when the user cancels.
    // remember: the user wants it kept in the secret store.
    std::function<bool(const std::string& server, const std::string& user, std::string& password,
                       bool& remember)>
        AskPassword;
    // Shows the message through the desktop's mail portal; false when there
    // is none (the next way is tried).
    std::function<bool(const TMailMessage& message)> ComposeThroughPortal;
    // The secret store (libsecret by default).
    std::function<bool(const std::string& server, const std::string& user, std::string& password)>
        LookupPassword;
    std::function<bool(const std::string& server, const std::string& user, const std::string& password)>
        StorePassword;
  };

  TKsMAPI();
  explicit TKsMAPI(TMailSettings settings);

  TServices Services;
  TMailSettings Settings;

  // The name of the desktop's mail program ("Thunderbird Mail"), or a
  // general name when the desktop names none.
  std::string GetDefaultClientName() const;
  // True when mail can be sent without the user (a server or a command).
  bool CanSendDirectly() const;

  // Sends or shows the message by mode. The sender is the settings' From
  // when the message has none. Raises EMailError with a text for the user
  // when the message cannot be sent or shown.
  TMailOutcome SendMail(const TMailMessage& message, TMailMode mode);

  TMailOutcome Compose(const TMailMessage& message);
  void SendSMTP(const TMailMessage& message);
  void SendWithCommand(const TMailMessage& message);

  // The draft file of the last message saved as a draft.
  const std::string& LastDraftPath() const { return FLastDraftPath; }

  // Splits the server setting; false when it cannot be read.
  static bool ParseServer(const std::string& setting, std::string& scheme, std::string& host, int& port);
  static bool IsLoopbackHost(const std::string& host);

private:
  std::string FLastDraftPath;
};

// The shared mail sender of the program (settings from the installation).
TKsMAPI& KsMAPI();
