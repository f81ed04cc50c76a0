// The registry of host classes and the session's hooks that create and
// release the host interface object named by the host-system INI.

#include "platform/hostif/uHostSystemInterface.h"

#include "foundation/ksIniFiles.h"
#include "foundation/uQuorinParams.h"
#include "platform/hostif/uFakeHostSystem.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uLocalHostSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

TEST(HostInterfaceRegistry, CreatesBuiltInClassesIgnoringCase) {
  EXPECT_EQ((std::vector<std::string>{"Quorin.LocalHostSystem", "Quorin.FakeHostSystem"}),
            GetHostInterfaceClassNames());
  struct Case {
    const char* ClassName;
    bool Local;
  };
  const Case cases[] = {
      {"Quorin.LocalHostSystem", true},
      {"quorin.localhostsystem", true},
      {" Quorin.LocalHostSystem ", true},
      {"QUORIN.FAKEHOSTSYSTEM", false},
  };
  for (const Case& c : cases) {
    // The INI path does not exist, so this also shows that creating either class does not need a
    // readable file.
    std::unique_ptr<THostSystemInterface> host =
        CreateHostSystemInterface(c.ClassName, "/nonexistent/Host.INI");
    ASSERT_NE(nullptr, host) << c.ClassName;
    // Checking both casts against one flag proves the object is the expected class and not the
    // other one.
    EXPECT_EQ(c.Local, dynamic_cast<TLocalHostSystem*>(host.get()) != nullptr) << c.ClassName;
    EXPECT_EQ(!c.Local, dynamic_cast<TFakeHostSystem*>(host.get()) != nullptr) << c.ClassName;
  }
}

// The match is on the whole registered name: a longer name, either half alone, a library path or a
// class id gives a null pointer instead of an exception.
TEST(HostInterfaceRegistry, RefusesNamesThatAreNotRegistered) {
  const char* cases[] = {"",
                         "Host.Interface",
                         "Quorin.LocalHostSystem2",
                         "Quorin",
                         "LocalHostSystem",
                         "libhostinterface.so",
                         "/usr/lib/libhostinterface.so",
                         "{6B29FC40-CA47-1067-B31D-00DD010662DA}"};
  for (const char* name : cases)
    EXPECT_EQ(nullptr, CreateHostSystemInterface(name, "Host.INI")) << name;
}

namespace {

// A session whose folders and host-system INI live in a temporary folder.
class HostSessionTest : public ::testing::Test {
protected:
  // The environment, folders and INI files are all in place before the parameters object is built,
  // so it finds them whenever it reads them.
  void SetUp() override {
    setenv("QUORIN_PROGRAM_DIR", (Tmp.Path() / "program").c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", (Tmp.Path() / "config").c_str(), 1);
    for (const char* folder : {"program", "ini", "sql", "help", "out", "params"})
      fs::create_directories(Tmp.Path() / folder);
    // Points the session at the ini folder, where HostIni() puts the host-system INI. The value
    // ends in a slash.
    TIniFile(Tmp.File("program/Inifilepath.INI")).WriteString("MappedINIFile", "Path", Tmp.File("ini") + "/");
    TIniFile ini(HostIni());
    ini.WriteString("Paths", "SQLScriptPath", Tmp.File("sql"));
    ini.WriteString("Paths", "SQLHelpPath", Tmp.File("help"));
    ini.WriteString("Paths", "DefaultOutputPath", Tmp.File("out"));
    ini.WriteString("Paths", "ParamPath", Tmp.File("params"));
    ini.WriteString("Paths", "KeyPath", Tmp.File("keys"));
    TIniFile(Tmp.File("params/params.ini")).WriteString("Repositories", "Count", "0");
    Params = std::make_unique<TQuorinParams>();
    Params->SetDataName("S6000GDB");
    // Installs the hooks that create and release the host object. It has to come before
    // ReadLocalParams, which the tests use to trigger them.
    SetHostInterfaceServices(*Params);
  }
  // Ends the session while its temporary folder still exists. Resetting again is harmless when a
  // test has already done so.
  void TearDown() override { Params.reset(); }

  std::string HostIni() const { return Tmp.File("ini/System 6000.INI"); }
  void SetClassName(const std::string& name) {
    TIniFile(HostIni()).WriteString("Interface", "ClassName", name);
  }

  TTempDir Tmp;
  std::unique_ptr<TQuorinParams> Params;
};

} // namespace

TEST_F(HostSessionTest, UnknownClassLeavesNoHostObject) {
  SetClassName("Host.Interface");
  std::string message;
  int code = 0;
  EXPECT_FALSE(Params->ReadLocalParams(message, code));
  // A failed read reports through both out-parameters, so code and message are checked along with
  // the null host.
  EXPECT_EQ(11, code);
  EXPECT_EQ("Unable to find host class", message);
  EXPECT_EQ(nullptr, GetHostInterface(*Params));
}

TEST_F(HostSessionTest, NoHostConnectCreatesNoHostObject) {
  SetClassName("Quorin.FakeHostSystem");
  // The class name is a registered one, so the missing host object can only come from this flag,
  // which must be set before the read.
  Params->NoHostConnect = true;
  std::string message;
  int code = 0;
  EXPECT_TRUE(Params->ReadLocalParams(message, code)) << message;
  EXPECT_EQ(nullptr, GetHostInterface(*Params));
}

TEST_F(HostSessionTest, SessionLogsOutWhenItReleasesTheHost) {
  SetClassName("quorin.fakehostsystem");
  std::string message;
  int code = 0;
  ASSERT_TRUE(Params->ReadLocalParams(message, code)) << message;
  auto* fake = dynamic_cast<TFakeHostSystem*>(GetHostInterface(*Params));
  ASSERT_NE(nullptr, fake);
  // The shared pointer keeps the script alive after the host object is destroyed. The raw pointer
  // beside it dangles after the next read, so the calls are checked through the script.
  std::shared_ptr<TFakeHostScript> script = fake->Script;

  // Reading the INI again releases the first object before making a new one.
  ASSERT_TRUE(Params->ReadLocalParams(message, code)) << message;
  // Comparing the whole list shows that exactly one logout was recorded and nothing else.
  EXPECT_EQ(std::vector<std::string>{"Logout"}, script->Calls);
  auto* second = dynamic_cast<TFakeHostSystem*>(GetHostInterface(*Params));
  ASSERT_NE(nullptr, second);
  std::shared_ptr<TFakeHostScript> secondScript = second->Script;

  // A logout that fails is logged and the object released all the same.
  secondScript->Fail("Logout", "Host gone away");
  // Destroys the session with the failure armed. An exception leaving the destructor would end the
  // test program, so reaching the next line shows that it was caught.
  Params.reset();
  EXPECT_EQ(std::vector<std::string>{"Logout"}, secondScript->Calls);
}

TEST_F(HostSessionTest, LocalHostNamedByTheIniLogsUsersIn) {
  SetClassName("Quorin.LocalHostSystem");
  // The bare file name is taken relative to the INI's folder, giving ini/practice.db, the same
  // file that is filled below.
  TIniFile(HostIni()).WriteString("Interface", "Database", "practice.db");
  {
    // The inner block closes this connection before the session opens the file for itself.
    TLocalHostDatabase database(Tmp.File("ini/practice.db"));
    TLocalHostUser user;
    user.UserID = 12;
    user.LoginName = "jbloggs";
    user.PasswordHash = HashHostPassword("pw-12", 1000);
    user.Title = "Dr";
    user.Forenames = "Joe";
    user.Surname = "Bloggs";
    database.WriteUser(user);
    database.SetOrganisation("Hill Practice", "B82002", "Hill Practice");
  }
  std::string message;
  int code = 0;
  ASSERT_TRUE(Params->ReadLocalParams(message, code)) << message;
  THostSystemInterface* host = GetHostInterface(*Params);
  ASSERT_NE(nullptr, host);
  // The host is told which INI to use before the first login, since the login finds the users
  // database through it.
  host->SetInifileName(Params->GetHostINIPath());
  // A refused attempt comes first, to show that it does not stop the correct one that follows.
  EXPECT_FALSE(host->Login(Params->DataName, "jbloggs", "pw-13"));
  ASSERT_TRUE(host->Login(Params->DataName, "jbloggs", "pw-12"));
  EXPECT_EQ(12, host->LoggedUser().UserID);
  EXPECT_EQ("B82002", host->Organisation().NationalCode);
  // The name is built from title, forenames and surname with single spaces between them.
  EXPECT_EQ("Dr Joe Bloggs", host->UserNameFromID(12));
}
