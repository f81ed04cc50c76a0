// scripts/install-deps.sh on a machine of stand-ins: the package tools
// (dpkg-query, apt-get), the service tools (update-rc.d, systemctl) and the
// database servers' init scripts are small scripts that write what they were
// asked to a log, and the machine's policy folder (/usr/sbin), init scripts
// (/etc/init.d) and /run are folders of the test, bound over the real ones in
// a mount namespace of the script's own. The database servers' system
// services are neither started by the install nor left enabled: the tests
// start private servers of their own.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class InstallDeps : public testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "binds folders over the machine's own: needs root";
    if (std::system("unshare -m true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
    for (const char* folder : {"bin", "sbin", "init.d", "run"})
      fs::create_directories(Machine.Path() / folder);
    const std::string log = Machine.File("log");
    // Every package asked about is installed but those listed in "missing".
    Script("bin/dpkg-query", "shift 2\nfor p; do grep -qx \"$p\" " + Quote(Machine.File("missing")) +
                                 " 2>/dev/null || echo \"$p install ok installed\"; done\n");
    // The install asks the policy, as a package's scripts do, whether the
    // servers' services may start.
    Script("bin/apt-get", "echo \"apt-get $*\" >> " + Quote(log) +
                              "\n[ \"$1\" = install ] || exit 0\n"
                              "for s in firebird3.0 postgresql; do\n"
                              "  if [ -x /usr/sbin/policy-rc.d ]; then /usr/sbin/policy-rc.d $s start; r=$?;"
                              " else r=none; fi\n"
                              "  echo \"policy $s $r\" >> " +
                              Quote(log) + "\ndone\n");
    for (const char* tool : {"update-rc.d", "systemctl"})
      Script(std::string("bin/") + tool, "echo \"" + std::string(tool) + " $*\" >> " + Quote(log) + "\n");
    for (const char* service : {"firebird3.0", "postgresql"})
      Script(std::string("init.d/") + service,
             "echo \"init.d " + std::string(service) + " $*\" >> " + Quote(log) + "\n");
  }

  void Script(const std::string& path, const std::string& body) {
    const std::string file = Machine.File(path);
    WriteFileBytes(file, "#!/bin/sh\n" + body);
    chmod(file.c_str(), 0755);
  }

  // Runs the script with the packages named missing; its output in Output,
  // what the stand-ins were asked in Log.
  int Run(const std::string& missing) {
    WriteFileBytes(Machine.File("missing"), missing);
    fs::remove(Machine.File("log"));
    const std::string out = Machine.File("out.txt");
    const std::string command =
        "unshare -m sh -c 'mount --bind \"$1/sbin\" /usr/sbin && mount --bind \"$1/init.d\" /etc/init.d && "
        "mount --bind \"$1/run\" /run && exec env PATH=\"$1/bin:/usr/bin:/bin\" bash \"$2\"' sh " +
        Quote(Machine.Path().string()) + " " +
        Quote((SourceRoot() / "scripts" / "install-deps.sh").string()) + " > " + Quote(out) + " 2>&1";
    const int status = std::system(command.c_str());
    Output = ReadFileBytes(out);
    Log = ReadFileBytes(Machine.File("log"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TTempDir Machine;
  std::string Output;
  std::string Log;
};

} // namespace

TEST_F(InstallDeps, TheDatabaseServersServicesAreNeitherStartedNorLeftEnabled) {
  const std::string install = "apt-get update -q\napt-get install -y -q --no-install-recommends ";
  struct TCase {
    const char* Name;
    std::string Missing;
    std::string MachinePolicy; // the policy the machine has of its own ("" none)
    std::string Log;
  };
  const TCase cases[] = {
      {"both servers new, no policy of the machine's own", "firebird3.0-server\npostgresql\n", "",
       install + "firebird3.0-server postgresql\npolicy firebird3.0 101\npolicy postgresql 101\n"
                 "update-rc.d firebird3.0 disable\nupdate-rc.d postgresql disable\n"},
      {"PostgreSQL new, a policy of the machine's own that lets services start", "postgresql\n", "exit 0\n",
       install + "postgresql\npolicy firebird3.0 0\npolicy postgresql 0\ninit.d postgresql stop\n"
                 "update-rc.d postgresql disable\n"},
      {"PostgreSQL new, a policy of the machine's own that starts none", "postgresql\n", "exit 101\n",
       install +
           "postgresql\npolicy firebird3.0 101\npolicy postgresql 101\nupdate-rc.d postgresql disable\n"},
      {"everything installed", "", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string policy = Machine.File("sbin/policy-rc.d");
    fs::remove(policy);
    if (!c.MachinePolicy.empty()) Script("sbin/policy-rc.d", c.MachinePolicy);
    EXPECT_EQ(0, Run(c.Missing)) << Output;
    EXPECT_EQ("", Output);
    EXPECT_EQ(c.Log, Log);
    // The policy made for the install is gone; the machine's own stays as it was.
    EXPECT_EQ(c.MachinePolicy.empty() ? "" : "#!/bin/sh\n" + c.MachinePolicy, ReadFileBytes(policy));
  }
}
