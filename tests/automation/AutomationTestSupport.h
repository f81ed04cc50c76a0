#pragma once
// A private session bus for a test (a dbus-daemon of its own, whose
// activation files are read from a folder of the test's, listening in a
// short folder of its own under the system's temporary folder, so that the
// socket's path stays within the system's limit wherever the build is), and calls to the
// automation server that keep this thread's event loop turning while they
// wait, so a server in the same process answers them.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "automation/uAutomationReg.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

class TPrivateSessionBus {
public:
  // Activation files are read from serviceFolder.
  explicit TPrivateSessionBus(const std::string& serviceFolder) {
    char socketFolder[] = "/tmp/quorin-bus-XXXXXX";
    if (!mkdtemp(socketFolder)) return;
    FSocketFolder = socketFolder;
    const std::string config = FFolder.File("bus.conf");
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n"
           "  <listen>unix:dir="
        << FSocketFolder
        << "</listen>\n"
           "  <servicedir>"
        << serviceFolder
        << "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
           "  </policy>\n</busconfig>\n";
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    // The bus ends with the test, however the test ends (a crash, a
    // sanitizer's end, an _exit skip this object's destructor): the daemon
    // is killed when the thread that made it goes. It writes to a file of
    // the test's, never to the test's own output, which the test runner
    // reads until every holder has closed it.
    TChildCommand daemon;
    daemon.Program = "setpriv";
    daemon.Arguments = {"--pdeathsig",
                        "KILL",
                        "dbus-daemon",
                        "--nofork",
                        "--nopidfile",
                        "--config-file=" + config,
                        "--print-address=" + std::to_string(pipeEnds[1])};
    daemon.StdIn.clear();
    daemon.StdOut = FFolder.File("bus-output.txt");
    daemon.StdErr = FFolder.File("bus-errors.txt");
    daemon.Close = {pipeEnds[0]};
    FPid = StartChild(daemon);
    close(pipeEnds[1]);
    char buffer[512];
    ssize_t count;
    while ((count = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
      FAddress.append(buffer, static_cast<std::size_t>(count));
      if (FAddress.find('\n') != std::string::npos) break;
    }
    close(pipeEnds[0]);
    while (!FAddress.empty() && (FAddress.back() == '\n' || FAddress.back() == '\r'))
      FAddress.pop_back();
  }
  ~TPrivateSessionBus() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    std::error_code ignored;
    if (!FSocketFolder.empty()) std::filesystem::remove_all(FSocketFolder, ignored);
  }
  TPrivateSessionBus(const TPrivateSessionBus&) = delete;
  TPrivateSessionBus& operator=(const TPrivateSessionBus&) = delete;

  // Empty when the bus did not start.
  const std::string& Address() const { return FAddress; }
  QString QAddress() const { return QString::fromStdString(FAddress); }

private:
  TTempDir FFolder;
  std::string FSocketFolder;
  pid_t FPid = -1;
  std::string FAddress;
};

// A call of the server's interface (or another of its object's).
inline QDBusMessage AutomationCall(const QString& member, const QList<QVariant>& args = {},
                                   const QString& interface = AutomationInterfaceName) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(AutomationServiceName, AutomationObjectPath, interface, member);
  call.setArguments(args);
  return call;
}

// Turns this thread's event loop until the condition holds or timeoutMs
// have passed; the condition's last value.
template <typename TCondition> bool TurnEventLoopUntil(TCondition condition, int timeoutMs = 300000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition() && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    usleep(2000);
  }
  return condition();
}

// Sends the call and turns the event loop until its answer is in.
inline QDBusMessage CallAndWait(QDBusConnection& connection, const QDBusMessage& call,
                                int timeoutMs = 120000) {
  QDBusPendingCall pending = connection.asyncCall(call, timeoutMs);
  TurnEventLoopUntil([&] { return pending.isFinished(); }, timeoutMs + 1000);
  pending.waitForFinished();
  return pending.reply();
}

inline QDBusMessage CallAndWait(QDBusConnection& connection, const QString& member,
                                const QList<QVariant>& args = {}) {
  return CallAndWait(connection, AutomationCall(member, args));
}
