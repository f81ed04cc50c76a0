/*
 * Hands a mail message to the desktop's mail portal over D-Bus and hooks this into the shared mail
 * sender. ComposeThroughPortal checks for the portal, gathers the non-empty fields into an options
 * map, opens the attachments and makes one blocking call. A false result leaves the message to the
 * caller.
 */
#include "ui/uMailPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QStringList>
#include <QVariantMap>
#include <fcntl.h>
#include <unistd.h>

#include "platform/mail/uKsMAPI.h"
#include "ui/uQtAdapt.h"

namespace {

const char* const PortalService = "org.freedesktop.portal.Desktop";
const char* const PortalPath = "/org/freedesktop/portal/desktop";
const char* const EmailInterface = "org.freedesktop.portal.Email";

bool PortalPresent(QDBusConnection& bus) {
  QDBusConnectionInterface* names = bus.interface();
  if (!names) return false;
  if (names->isServiceRegistered(PortalService).value()) return true;
  // A portal that is not running yet still counts when the bus can start it on demand.
  const QDBusReply<QStringList> activatable = names->call("ListActivatableNames");
  return activatable.isValid() && activatable.value().contains(PortalService);
}

QStringList Addresses(const std::vector<std::string>& list) {
  QStringList result;
  for (const auto& address : list)
    if (IsPlainMailAddress(address)) result << QStr(address);
  return result;
}

} // namespace

bool ComposeThroughPortal(const TMailMessage& message) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !PortalPresent(bus)) return false;
  QVariantMap options;
  if (const QStringList to = Addresses(message.Recipients); !to.isEmpty()) options["addresses"] = to;
  if (const QStringList cc = Addresses(message.CCRecipients); !cc.isEmpty()) options["cc"] = cc;
  if (const QStringList bcc = Addresses(message.BCCRecipients); !bcc.isEmpty()) options["bcc"] = bcc;
  if (!message.Subject.empty()) options["subject"] = QStr(message.Subject);
  if (!message.Body.empty()) options["body"] = QStr(message.Body);
  std::vector<QDBusUnixFileDescriptor> files;
  for (const auto& path : ExistingAttachments(message)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Gives up before the call is made, so that no message is handed over lacking this attachment.
    if (fd < 0) return false;
    files.emplace_back(fd); // the descriptor object keeps a copy
    ::close(fd);
  }
  if (!files.empty()) {
    // The array is given its element type explicitly; a QVariantList would travel as an array of
    // variants.
    QDBusArgument fds;
    fds.beginArray(qMetaTypeId<QDBusUnixFileDescriptor>());
    for (const auto& file : files)
      fds << file;
    fds.endArray();
    options["attachment_fds"] = QVariant::fromValue(fds);
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(PortalService, PortalPath, EmailInterface, "ComposeEmail");
  call << QString() << options;
  // Waits up to 30 seconds; a timeout or a refusal comes back as an error message and gives false.
  // A reply means that the portal took the request, not that the mail was sent.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

THooksToken InstallMailPortal() {
  THooksToken token;
  // Kept by value for the token to put back. Nested installations have to be removed in reverse
  // order, or an older function comes back.
  auto previous = KsMAPI().Services.ComposeThroughPortal;
  KsMAPI().Services.ComposeThroughPortal = ComposeThroughPortal;
  token.OnRemove([previous] { KsMAPI().Services.ComposeThroughPortal = previous; });
  return token;
}
