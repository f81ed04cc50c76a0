/*
 * Sends a mail through an SMTP server or a configured command, or hands it to the user's mail
 * program to complete. SendMail fills in a missing sender and picks the way: Compose when asked
 * for or when neither is set up, otherwise the server ahead of the command. Both direct ways write
 * the message to a temporary file and pass the recipients separately, as Bcc addresses are not in
 * that file. Compose tries the portal, then xdg-email, then a saved draft. Passwords come from the
 * secret store first and from the user second.
 */
#include "platform/mail/uKsMAPI.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "foundation/ksInstallSettings.h"
#include "foundation/ksOSUtilities.h"
#include "platform/crypto/ksCryptoUtils.h"
#include "platform/mail/ksDesktop.h"
#include "platform/mail/ksMailSecrets.h"

namespace fs = std::filesystem;

namespace {

// A message file in the temporary folder, removed when the object goes.
class TTempMessageFile {
public:
  // Only makes up the name, with 16 random hex digits so that messages sent at the same time do
  // not meet; WriteMailMessage creates the file.
  TTempMessageFile() {
    static const char* hex = "0123456789abcdef";
    std::string name = "quorin-mail-";
    for (unsigned char c : RandomBytes(8)) {
      name += hex[c >> 4];
      name += hex[c & 15];
    }
    FPath = GetTempDirectory() + name + ".eml";
  }
  ~TTempMessageFile() {
    // A destructor must not throw during another exception, so a failed removal is ignored.
    std::error_code ec;
    fs::remove(FPath, ec);
  }
  // A copy would remove the file while the other object still uses it.
  TTempMessageFile(const TTempMessageFile&) = delete;
  TTempMessageFile& operator=(const TTempMessageFile&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// To, Cc and Bcc in that order. Addresses that fail the plain test are dropped without a message,
// and repeated ones are kept.
std::vector<std::string> AllRecipients(const TMailMessage& message) {
  std::vector<std::string> all;
  for (const auto* list : {&message.Recipients, &message.CCRecipients, &message.BCCRecipients})
    for (const auto& a : *list)
      if (IsPlainMailAddress(a)) all.push_back(a);
  return all;
}

// Splits at blanks and tabs, with runs of them counting as one. Quotes have no special meaning, so
// an argument cannot contain a blank.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

struct TCurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct TSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct TFileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// The server's first refusal (a reply line with a 4xx or 5xx code); what the
// client sends (the login among it) is never looked at.
int RecordServerReply(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto& refusal = *static_cast<std::string*>(user);
  // Only the first refusal is kept, so that a reply to a later command does not replace the one
  // that explains the failure.
  if (type == CURLINFO_HEADER_IN && refusal.empty() && size > 0 && (data[0] == '4' || data[0] == '5')) {
    // The data is not zero-terminated, so its size has to be given.
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.pop_back();
    refusal = line;
  }
  return 0;
}

// A return of 0 tells curl that the message is complete.
size_t ReadMessage(char* buffer, size_t size, size_t count, void* user) {
  return std::fread(buffer, size, count, static_cast<std::FILE*>(user));
}

} // namespace

// Trimmed, so that a setting of blanks counts as not set in CanSendDirectly.
TMailSettings TMailSettings::FromInstallation() {
  TMailSettings settings;
  settings.SMTPServer = Trim(InstallSetting("MailSMTPServer"));
  settings.SMTPUser = Trim(InstallSetting("MailSMTPUser"));
  settings.From = Trim(InstallSetting("MailFrom"));
  settings.Command = Trim(InstallSetting("MailCommand"));
  return settings;
}

TKsMAPI::TKsMAPI() : TKsMAPI(TMailSettings::FromInstallation()) {}

// Presets the secret store as the source of passwords. AskPassword and ComposeThroughPortal are
// not set here, and each use tests them first.
TKsMAPI::TKsMAPI(TMailSettings settings) : Settings(std::move(settings)) {
  Services.LookupPassword = LookupMailPassword;
  Services.StorePassword = StoreMailPassword;
}

TKsMAPI& KsMAPI() {
  // Made at the first call, which is when the installation settings are read; this object does not
  // see later changes to them.
  static TKsMAPI mail;
  return mail;
}

// Names the way SendMail would take by default, with the same preference for the server over the
// command.
std::string TKsMAPI::GetDefaultClientName() const {
  if (CanSendDirectly())
    return Settings.SMTPServer.empty() ? "the mail command" : "the mail server " + Settings.SMTPServer;
  const std::string name = DesktopEntryName(DefaultApplicationFor("x-scheme-handler/mailto"));
  return name.empty() ? "the desktop's mail program" : name;
}

bool TKsMAPI::CanSendDirectly() const {
  return !Settings.SMTPServer.empty() || !Settings.Command.empty();
}

bool TKsMAPI::ParseServer(const std::string& setting, std::string& scheme, std::string& host, int& port) {
  std::string rest = Trim(setting);
  scheme = "smtp";
  if (const auto pos = rest.find("://"); pos != std::string::npos) {
    scheme = LowerCase(rest.substr(0, pos));
    rest = rest.substr(pos + 3);
  }
  if (scheme != "smtp" && scheme != "smtps") return false;
  while (!rest.empty() && rest.back() == '/')
    rest.pop_back();
  // 465 is the usual port for encryption from the first byte, 587 the one for mail submission with
  // STARTTLS.
  port = scheme == "smtps" ? 465 : 587;
  std::string portText;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:25"
  // gives ::1 and 25.
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return false;
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return false;
      portText = rest.substr(close + 2);
    }
  } else {
    // An IPv6 address without brackets is cut at its first colon, so "::1" leaves an empty host
    // and is refused below.
    const auto colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) portText = rest.substr(colon + 1);
  }
  // These characters would change the meaning of the URL that SendSMTP builds from the host.
  if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos) return false;
  // An empty port, as in "mail:", keeps the default.
  if (!portText.empty()) {
    int64_t value = 0;
    if (!TryStrToInt(portText, value) || value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
  }
  return true;
}

// Compares the text only and looks up no name. SendSMTP requires encryption for every host that
// this does not accept.
bool TKsMAPI::IsLoopbackHost(const std::string& host) {
  return SameText(host, "localhost") || host == "::1" || host.rfind("127.", 0) == 0;
}

TMailOutcome TKsMAPI::SendMail(const TMailMessage& original, TMailMode mode) {
  // A copy, so that the default sender does not show up in the caller's message.
  TMailMessage message = original;
  if (message.From.empty()) message.From = Settings.From;
  if (mode == mmShowToUser || !CanSendDirectly()) return Compose(message);
  // Tested only for direct sending; in a mail program the user can still add a recipient.
  if (AllRecipients(message).empty()) throw EMailError("The message has no recipient");
  if (!Settings.SMTPServer.empty())
    SendSMTP(message);
  else
    SendWithCommand(message);
  return TMailOutcome::Sent;
}

TMailOutcome TKsMAPI::Compose(const TMailMessage& message) {
  // A portal that returns false has not shown the message, and the next way is tried.
  if (Services.ComposeThroughPortal && Services.ComposeThroughPortal(message))
    return TMailOutcome::ShownToUser;

  const std::vector<std::string> attachments = ExistingAttachments(message);
  if (DesktopProgramExists("xdg-email")) {
    std::vector<std::string> argv = {"xdg-email", "--utf8"};
    for (const auto& a : message.CCRecipients)
      if (IsPlainMailAddress(a)) argv.insert(argv.end(), {"--cc", a});
    for (const auto& a : message.BCCRecipients)
      if (IsPlainMailAddress(a)) argv.insert(argv.end(), {"--bcc", a});
    if (!message.Subject.empty()) argv.insert(argv.end(), {"--subject", message.Subject});
    if (!message.Body.empty()) argv.insert(argv.end(), {"--body", message.Body});
    for (const auto& file : attachments) {
      std::error_code ec;
      // Made absolute because the mail program may run in another folder; the given path is used
      // when that fails.
      const std::string absolute = fs::absolute(file, ec).string();
      argv.insert(argv.end(), {"--attach", ec ? file : absolute});
    }
    // Recipients go last, as plain arguments. The address test refuses a leading "-", so none of
    // them reads as an option.
    for (const auto& a : message.Recipients)
      if (IsPlainMailAddress(a)) argv.push_back(a);
    // Any other exit code, 127 for a program that did not start among them, goes on to the draft.
    if (RunDesktopProgram(argv) == 0) return TMailOutcome::ShownToUser;
  }

  // No desktop mail helper took it: a draft the desktop's mail program opens.
  static const char* hex = "0123456789abcdef";
  // Not a TTempMessageFile: the mail program may read the draft after this call has returned, so
  // the file has to stay.
  std::string name = "Message-";
  for (unsigned char c : RandomBytes(6)) {
    name += hex[c >> 4];
    name += hex[c & 15];
  }
  const std::string draft = GetTempDirectory() + name + ".eml";
  WriteMailMessage(message, draft, true);
  // Set before the test below, so that the path is known even when an exception follows.
  FLastDraftPath = draft;
  if (!DesktopProgramExists("xdg-open"))
    throw EMailError("No mail program is set up on this desktop: the message was saved as " + draft);
  ShellOpenFile(draft, GetTempDirectory());
  return TMailOutcome::SavedAsDraft;
}

void TKsMAPI::SendWithCommand(const TMailMessage& message) {
  std::vector<std::string> argv = SplitWords(Settings.Command);
  if (argv.empty()) throw EMailError("No mail command is set up");
  // Ends the options, so that what follows is taken as recipients only.
  argv.push_back("--");
  for (const auto& a : AllRecipients(message))
    argv.push_back(a);
  // Lives to the end of the call; RunDesktopProgram waits for the command, so the file is there as
  // long as the command reads it as its input.
  TTempMessageFile file;
  WriteMailMessage(message, file.Path());
  const int code = RunDesktopProgram(argv, file.Path());
  // 127 is what RunDesktopProgram returns when it cannot start a program, so it gets a message of
  // its own.
  if (code == 127) throw EMailError("The mail command " + argv[0] + " could not be started");
  if (code != 0) throw EMailError("The mail command " + argv[0] + " failed with exit code " + IntToStr(code));
}

void TKsMAPI::SendSMTP(const TMailMessage& message) {
  std::string scheme, host;
  int port = 0;
  if (!ParseServer(Settings.SMTPServer, scheme, host, port))
    throw EMailError("The mail server setting \"" + Settings.SMTPServer + "\" cannot be read");
  // Puts the brackets back for IPv6: ::1 with port 587 becomes "[::1]:587". The same text is the
  // server's key in the secret store, so another port needs its own password entry.
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + IntToStr(port);
  // Empty only when neither the message nor the settings name a sender, as SendMail has already
  // filled it in.
  if (!IsPlainMailAddress(message.From)) throw EMailError("No sender address is set up for mail (MailFrom)");
  const std::vector<std::string> recipients = AllRecipients(message);

  std::string password;
  bool remember = false;
  bool asked = false;
  if (!Settings.SMTPUser.empty()) {
    // The user is asked only when the store has no password. Noting that in asked keeps a password
    // that came from the store from being stored again.
    if (!Services.LookupPassword || !Services.LookupPassword(where, Settings.SMTPUser, password)) {
      if (!Services.AskPassword || !Services.AskPassword(where, Settings.SMTPUser, password, remember))
        throw EMailError("Mail not sent: no password for " + Settings.SMTPUser + " at the mail server " +
                         where);
      asked = true;
    }
  }

  // The library has to be set up once before its first handle, also when several threads send at
  // the same time.
  static std::once_flag curlInit;
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  TTempMessageFile file;
  // Written after the password is known, so that a refused prompt leaves no message on disk.
  WriteMailMessage(message, file.Path());
  std::unique_ptr<std::FILE, TFileCloser> in(std::fopen(file.Path().c_str(), "rb"));
  if (!in) throw EMailError("Error reading file: " + file.Path());
  std::error_code ec;
  const auto size = fs::file_size(file.Path(), ec);

  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) throw EMailError("The mail library could not be started");
  std::unique_ptr<curl_slist, TSlistDeleter> rcpt;
  // Appending returns the head of the list, so ownership is released and taken back at each step.
  // Curl does not copy this list, which therefore has to outlive the transfer.
  for (const auto& a : recipients)
    rcpt.reset(curl_slist_append(rcpt.release(), ("<" + a + ">").c_str()));
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string lastReply;
  const std::string url = scheme + "://" + where;
  const std::string from = "<" + message.From + ">";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadMessage);
  curl_easy_setopt(c, CURLOPT_READDATA, in.get());
  // Without a known size the option is left out and the message is read until its end.
  if (!ec) curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that stalls for a minute is given up; a large one that moves is not.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // With smtps the connection is encrypted from the start. With smtp it has to be upgraded before
  // the login and the message are sent; only for this machine may it go on without.
  if (scheme == "smtp")
    curl_easy_setopt(c, CURLOPT_USE_SSL, IsLoopbackHost(host) ? CURLUSESSL_TRY : CURLUSESSL_ALL);
  if (!Settings.SMTPUser.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, Settings.SMTPUser.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, RecordServerReply);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &lastReply);
  // Curl calls the debug function only in verbose mode; with that function set, nothing is printed
  // to standard error.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

  const CURLcode rc = curl_easy_perform(c);
  // A password the user typed is kept only when it worked and the user asked
  // for that; when the store cannot keep it, it is asked for again next time.
  if (rc == CURLE_OK && asked && remember && Services.StorePassword)
    Services.StorePassword(where, Settings.SMTPUser, password);
  // Placed ahead of the return and the exceptions below, so that success and failure both pass it.
  OPENSSL_cleanse(password.data(), password.size());
  if (rc == CURLE_OK) return;
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // Curl may leave the buffer empty; the general text for the code is used then.
  const std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
  // The server's own words explain a refusal best; they are used for a denied login and a refused
  // message.
  const std::string reply = lastReply.empty() ? detail : lastReply;
  switch (rc) {
  case CURLE_COULDNT_CONNECT:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_OPERATION_TIMEDOUT:
    throw EMailError("Could not connect to the mail server " + where + ": " + detail);
  case CURLE_LOGIN_DENIED:
    throw EMailError("The mail server " + where + " refused the login of " + Settings.SMTPUser + ": " +
                     reply);
  case CURLE_USE_SSL_FAILED:
    throw EMailError("The mail server " + where +
                     " offers no encrypted connection (STARTTLS): mail is not sent to it unencrypted");
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
    throw EMailError("The encrypted connection to the mail server " + where + " failed: " + detail);
  default:
    // A reply code such as 550 means that the server answered and said no; anything lower is
    // reported as a general failure of the transfer.
    if (code >= 400) throw EMailError("The mail server " + where + " refused the message: " + reply);
    throw EMailError("Error sending mail through " + where + ": " + detail);
  }
}
