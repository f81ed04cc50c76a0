#pragma once
// A private Firebird server of a test's own, which the test stops and starts
// again (scripts/fb-test-server.sh in a folder of the test): a server that
// goes away under a session and comes back on the same port, with the same
// password and databases; or one that goes silent (stopped with SIGSTOP, as a
// server machine that hangs or a cut network looks to its clients) and
// answers again once continued. Needs the Firebird server program, as the
// server of scripts/test.sh does (whose QUORIN_FB_SERVER tells that there is
// one).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>

#include "foundation/ksSysUtils.h"
#include "platform/db/ksFirebirdDriver.h"
#include "tests/support/ProgramDBTemplate.h"
#include "tests/support/TestSupport.h"

// A look at a server that a test stopped, left to the client library while
// the server was silent, keeps the library's own shut-down at the test
// program's exit waiting for ever, as it would a program's: once every test
// has run, a test program that left one ends here, with the tests' status.
class TEndWithoutTheClientShutDown : public ::testing::Environment {
public:
  void TearDown() override {
    EndProcessIfFirebirdCallLeft(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
  }
};
inline ::testing::Environment* const EndWithoutTheClientShutDown =
    ::testing::AddGlobalTestEnvironment(new TEndWithoutTheClientShutDown);

class TOwnFirebirdServer {
public:
  explicit TOwnFirebirdServer(const std::string& folder) : FFolder(folder) {}
  ~TOwnFirebirdServer() {
    Resume();
    Script("stop");
  }
  TOwnFirebirdServer(const TOwnFirebirdServer&) = delete;
  TOwnFirebirdServer& operator=(const TOwnFirebirdServer&) = delete;

  // Starts it (again); "127.0.0.1/PORT" in Address() once it accepts connections.
  bool Start() {
    if (!Script("start")) return false;
    FAddress = "127.0.0.1/" + Trim(ReadFileBytes(FFolder + "/port"));
    FPassword = ReadFileBytes(FFolder + "/sysdba.password");
    return true;
  }
  // Stops it and keeps its folder for the next start.
  bool Halt() { return Script("halt"); }
  // Stops the server's process where it is (SIGSTOP): connections stay open,
  // and nothing sent to it is answered until Resume.
  bool Pause() { return Signal(SIGSTOP); }
  bool Resume() { return Signal(SIGCONT); }
  // A request sent to the server waits unread on one of its connections:
  // a client of the paused server is waiting for its answer.
  bool RequestWaits() const {
    const std::size_t slash = FAddress.rfind('/');
    if (slash == std::string::npos) return false;
    const unsigned port = static_cast<unsigned>(std::stoul(FAddress.substr(slash + 1)));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      // "sl local_address rem_address st tx_queue:rx_queue ...", addresses as HEXIP:HEXPORT.
      std::istringstream fields(line);
      std::string number, local, remote, state, queues;
      fields >> number >> local >> remote >> state >> queues;
      const std::size_t colon = local.find(':');
      const std::size_t queueColon = queues.find(':');
      if (colon == std::string::npos || queueColon == std::string::npos) continue;
      // An established connection (state 01) on the server's port with bytes to read.
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && state == "01" &&
          std::stoul(queues.substr(queueColon + 1), nullptr, 16) > 0)
        return true;
    }
    return false;
  }
  const std::string& Address() const { return FAddress; }
  const std::string& Password() const { return FPassword; }

private:
  bool Signal(int number) {
    const std::string pid = Trim(ReadFileBytes(FFolder + "/firebird.pid"));
    return !pid.empty() && kill(static_cast<pid_t>(std::stol(pid)), number) == 0;
  }
  bool Script(const std::string& command) {
    const std::string line = "bash " + ShellQuote((SourceRoot() / "scripts" / "fb-test-server.sh").string()) +
                             " " + command + " " + ShellQuote(FFolder) + " >/dev/null";
    return std::system(line.c_str()) == 0;
  }
  std::string FFolder;
  std::string FAddress;
  std::string FPassword;
};
