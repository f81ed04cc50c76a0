#pragma once
// A private Firebird server of a test's own, which the test stops and starts
// again (scripts/fb-test-server.sh in a folder of the test): a server that
// goes away under a session and comes back on the same port, with the same
// password and databases. Needs the Firebird server program, as the server of
// scripts/test.sh does (whose QUORIN_FB_SERVER tells that there is one).

#include <cstdlib>
#include <string>

#include "foundation/ksSysUtils.h"
#include "tests/support/ProgramDBTemplate.h"
#include "tests/support/TestSupport.h"

class TOwnFirebirdServer {
public:
  explicit TOwnFirebirdServer(const std::string& folder) : FFolder(folder) {}
  ~TOwnFirebirdServer() { Script("stop"); }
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
  const std::string& Address() const { return FAddress; }
  const std::string& Password() const { return FPassword; }

private:
  bool Script(const std::string& command) {
    const std::string line = "bash " + ShellQuote((SourceRoot() / "scripts" / "fb-test-server.sh").string()) +
                             " " + command + " " + ShellQuote(FFolder) + " >/dev/null";
    return std::system(line.c_str()) == 0;
  }
  std::string FFolder;
  std::string FAddress;
  std::string FPassword;
};
