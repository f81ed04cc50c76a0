// Showing a message through the desktop's mail portal: a portal of the
// test's own on a private session bus receives the recipients, subject, body
// and the attachments as open files; without a portal the way is not taken.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QStringList>
#include <QVariantMap>

#include "platform/mail/uKsMAPI.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uMailPortal.h"
#include "ui/uMailServices.h"

namespace {

// Stands in for the desktop's portal so a test can see what a message looks like after crossing
// the bus. The slot copies each call's options into plain fields. The test first tries without a
// portal, then registers this object, sends from the background and runs the event loop until the
// callback reports. Only then does it compare the fields with the message.
class TFakeEmailPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Email")

public slots:
  QDBusObjectPath ComposeEmail(const QString&, const QVariantMap& options) {
    Addresses = options.value("addresses").toStringList();
    Subject = options.value("subject").toString().toStdString();
    Body = options.value("body").toString().toStdString();
    // The descriptor array arrives still marshalled, so it is walked element by element between
    // beginArray and endArray.
    const QDBusArgument fds = options.value("attachment_fds").value<QDBusArgument>();
    fds.beginArray();
    while (!fds.atEnd()) {
      QDBusUnixFileDescriptor fd;
      fds >> fd;
      std::string bytes;
      char buffer[256];
      ssize_t got;
      // Reads until end of file: the 14 bytes of "envelope bytes" come in one pass, and the next
      // read returns 0.
      while ((got = read(fd.fileDescriptor(), buffer, sizeof buffer)) > 0)
        bytes.append(buffer, std::size_t(got));
      Attachments.push_back(bytes);
    }
    fds.endArray();
    return QDBusObjectPath("/org/freedesktop/portal/desktop/request/1");
  }

public:
  QStringList Addresses;
  std::string Subject;
  std::string Body;
  std::vector<std::string> Attachments;
};

TEST(MailPortal, MessageReachesThePortalWithItsFiles) {
  TestApplication();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  TMailMessage message;
  // The second recipient is no address and must be missing from what the portal receives.
  message.Recipients = {"lab@example.org", "-not an address"};
  message.Subject = "Audit output from Demo [Encrypted]";
  message.Body = "Body £";
  TTempDir dir;
  WriteFileBytes(dir.File("a.enc"), "envelope bytes");
  message.Attachments = {dir.File("a.enc"), dir.File("missing.csv")};
  // Has to come before registerService below, while nobody owns the portal's name.
  EXPECT_FALSE(ComposeThroughPortal(message));

  TFakeEmailPortal portal;
  ASSERT_TRUE(
      bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
  THooksToken token = InstallMailServices();
  KsMAPI().Settings = TMailSettings{};
  // Sent as the windows send it: from a thread of its own, told back here.
  bool done = false;
  std::string error;
  // Starts as a different outcome from the expected one, so ShownToUser can only come from the
  // callback.
  TMailOutcome outcome = TMailOutcome::Sent;
  QObject context;
  SendMailInBackground(&context, message, mmShowToUser, [&](const std::string& e, TMailOutcome o) {
    error = e;
    outcome = o;
    done = true;
  });
  // The portal object lives on this thread, so its slot needs this loop running to answer the
  // sender.
  while (!done)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  bus.unregisterService("org.freedesktop.portal.Desktop");
  bus.unregisterObject("/org/freedesktop/portal/desktop");
  EXPECT_EQ(error, "");
  EXPECT_EQ(outcome, TMailOutcome::ShownToUser);
  EXPECT_EQ(portal.Addresses, QStringList{"lab@example.org"});
  EXPECT_EQ(portal.Subject, "Audit output from Demo [Encrypted]");
  EXPECT_EQ(portal.Body, "Body £");
  // One entry only: missing.csv was never written, and is left out without failing the message.
  EXPECT_EQ(portal.Attachments, std::vector<std::string>{"envelope bytes"});
}

} // namespace

#include "uMailPortal_test.moc"
