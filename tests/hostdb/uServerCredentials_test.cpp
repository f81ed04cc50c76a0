// Credentials on a Firebird server: the program database and InterBase hosts
// are opened with the configured login or the user's own, a refused login and
// a server that is down or goes away name the server, the next work after the
// server is back succeeds, and no password reaches the log. Runs against the
// private server of scripts/test.sh (QUORIN_FB_SERVER, QUORIN_FB_PASSWORD);
// the server that goes away is a second private server of the test's own.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/ksIniFiles.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "platform/db/ksFirebirdDriver.h"
#include "platform/hostif/uFakeHostSystem.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/FirebirdOwnServer.h"
#include "tests/support/FirebirdTestServer.h"
#include "tests/support/ProgramDBTemplate.h"

namespace {

namespace fs = std::filesystem;

// The message of the call's failure; empty when it did not fail.
template <typename F> std::string FailureOf(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Users of the server's security database made for one test and dropped after
// it; their names carry the process id, since parallel tests share the server.
class TServerUsers {
public:
  explicit TServerUsers(const std::string& database) {
    FAdmin = CreateDBConnection(TDBEngine::Firebird);
    FAdmin->Connect({database, "SYSDBA", FirebirdServerPassword(), "", "WINDOWS-1252"});
  }
  ~TServerUsers() {
    for (const std::string& name : FNames) {
      try {
        FAdmin->ExecSQL("DROP USER " + name);
      } catch (...) {
      }
    }
  }
  // Makes the user and gives it the rights on every table, procedure and
  // sequence of the database (as an installation grants them to its users).
  std::string Add(const std::string& stem, const std::string& password) {
    const std::string name = stem + "_" + std::to_string(getpid());
    FAdmin->ExecSQL("CREATE OR ALTER USER " + name + " PASSWORD '" + password + "' USING PLUGIN Srp");
    FNames.push_back(name);
    return name;
  }
  void GrantAllTo(const std::string& name) {
    FAdmin->ExecSQL(
        "EXECUTE BLOCK AS DECLARE n VARCHAR(63); BEGIN "
        "FOR SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
        "INTO :n DO EXECUTE STATEMENT 'GRANT ALL ON \"' || n || '\" TO USER " +
        name +
        "'; "
        "FOR SELECT TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES "
        "INTO :n DO EXECUTE STATEMENT 'GRANT EXECUTE ON PROCEDURE \"' || n || '\" TO USER " +
        name +
        "'; "
        "FOR SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) "
        "= 0 INTO :n DO EXECUTE STATEMENT 'GRANT USAGE ON SEQUENCE \"' || n || '\" TO USER " +
        name + "'; END");
  }

private:
  std::unique_ptr<TDBConnection> FAdmin;
  std::vector<std::string> FNames;
};

std::string CurrentUserOf(THostDataBase& host) {
  return Trim(host.HostGetValueFromSQL("SELECT CURRENT_USER FROM RDB$DATABASE").AsString());
}

class ServerCredentialsTest : public DataModuleTest {
protected:
  void SetUp() override {
    if (FirebirdServerAddress().empty())
      GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
    DataModuleTest::SetUp();
    KestrinLog().SetLevel(4);
  }
  // A copy of the program-database template in the test's folder, as the
  // server names it.
  std::string ServerCopy(const std::string& name, const std::string& server = FirebirdServerAddress()) {
    CopyProgramDBTemplate(Tmp.File(name));
    return server + ":" + Tmp.File(name);
  }
  std::string ServerText(const std::string& name, const std::string& server = FirebirdServerAddress()) {
    return "Firebird server " + server + ", database " + Tmp.File(name);
  }
};

} // namespace

TEST_F(ServerCredentialsTest, HostsOpenWithTheConfiguredOrTheUsersOwnLogin) {
  const std::string database = ServerCopy("host.fdb");
  TServerUsers users(database);
  const std::string own = users.Add("OWNUSER", "own-pw");
  const std::string configured = users.Add("HOSTUSER", "host-pw");
  const std::string program = users.Add("PROGUSER", "prog-pw");
  Params->IBLogin = program;
  Params->IBPassword = "prog-pw";
  const struct {
    const char* Name;
    std::string HostLogin;
    std::string HostPassword;
    bool KestrinISC4;
    std::string GivenPassword;
    std::string Expected; // the server's CURRENT_USER; empty: refused
  } cases[] = {
      {"the host's own login wins", configured, "host-pw", true, "wrong", configured},
      {"the program's login", "", "", true, "wrong", program},
      {"the user's own login", "", "", false, "own-pw", own},
      {"the user's wrong password", "", "", false, "wrong", ""},
      {"the host's wrong password", configured, "wrong", false, "own-pw", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    THostDataBase host;
    host.Interface = dbiInterBase;
    host.Database = database;
    host.Login = c.HostLogin;
    host.Password = c.HostPassword;
    Params->KestrinISC4 = c.KestrinISC4;
    if (c.Expected.empty()) {
      const std::string message = FailureOf([&] { host.Connect(own, c.GivenPassword); });
      EXPECT_EQ(0u, message.find("Unable to connect to IB Host data : \r\n")) << message;
      EXPECT_TRUE(Contains(message, "Your user name and password are not defined")) << message;
      EXPECT_TRUE(Contains(message, ServerText("host.fdb"))) << message;
      EXPECT_FALSE(host.Connected());
    } else {
      ASSERT_TRUE(host.Connect(own, c.GivenPassword));
      EXPECT_EQ(c.Expected, CurrentUserOf(host));
      EXPECT_EQ("TCPv4", Trim(host.HostGetValueFromSQL("SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS "
                                                       "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION")
                                  .AsString()));
    }
  }
}

// The login sequence on a program database and a Firebird host on servers,
// with the user's own server login: a wrong password and a server that is
// down fail with the server named, the right password then logs in, and
// neither password is logged.
TEST_F(ServerCredentialsTest, TheLoginSequenceNamesTheServerAndLogsNoPassword) {
  const std::string programDB = ServerCopy("program.fdb");
  const std::string hostDB = ServerCopy("host.fdb");
  TServerUsers programUsers(programDB);
  TServerUsers hostUsers(hostDB);
  const std::string ann = programUsers.Add("ANN", "Ann-Secret-7");
  programUsers.GrantAllTo(ann);
  hostUsers.GrantAllTo(ann);

  for (const char* folder : {"scripts", "help", "output", "params", "keys"})
    fs::create_directories(Tmp.Path() / folder);
  WriteFileBytes(Tmp.File("params/params.ini"),
                 "[Organisation]\nGUID={8E2F1F2A-6C1B-4D0E-9C3A-1B2C3D4E5F60}\n");
  const std::string iniPath = ProgramDir() + "/Riverside.INI";
  {
    TIniFile ini(iniPath);
    ini.WriteInteger("HostDB", "DBCount", 1);
    ini.WriteInteger("HostDB", "Interface", 1);
    ini.WriteString("HostDB", "DBName", "Practice host");
    ini.WriteString("HostDB", "Database", hostDB);
    ini.WriteInteger("SQLDB", "Interface", 1);
    ini.WriteString("SQLDB", "Database", programDB);
    ini.WriteString("Paths", "SQLScriptPath", Tmp.File("scripts"));
    ini.WriteString("Paths", "SQLHelpPath", Tmp.File("help"));
    ini.WriteString("Paths", "DefaultOutputPath", Tmp.File("output"));
    ini.WriteString("Paths", "ParamPath", Tmp.File("params"));
    ini.WriteString("Paths", "KeyPath", Tmp.File("keys"));
    ini.WriteString("Interface", "ClassName", FakeHostSystemClassName);
  }
  SetHostInterfaceServices(*Params);
  auto create = Params->Services.CreateHostInterface;
  Params->Services.CreateHostInterface = [create, ann](TQuorinParams& params, const std::string& name) {
    const bool made = create(params, name);
    if (auto* fake = dynamic_cast<TFakeHostSystem*>(GetHostInterface(params)))
      fake->Script->Users = {{ann, "Ann-Secret-7", true, "Dr", "Ann", "Smith", "GP", 7, true}};
    return made;
  };

  const std::size_t mark = Log().size();
  std::string message;
  int code = 0;
  EXPECT_FALSE(DM->Login("Riverside", ann, "Wrong-Guess-3", message, code));
  EXPECT_EQ(15, code);
  EXPECT_EQ(0u, message.find("Quorin database login failed\r\n")) << message;
  EXPECT_TRUE(Contains(message, ServerText("program.fdb"))) << message;

  // A host server that is down: nothing listens on the port any more.
  TOwnFirebirdServer down(Tmp.File("own-server"));
  ASSERT_TRUE(down.Start());
  ASSERT_TRUE(down.Halt());
  TIniFile(iniPath).WriteString("HostDB", "Database", down.Address() + ":" + Tmp.File("host.fdb"));
  message.clear();
  code = 0;
  EXPECT_FALSE(DM->Login("Riverside", ann, "Ann-Secret-7", message, code));
  EXPECT_EQ(16, code);
  EXPECT_EQ(0u,
            message.find("Host database login failed for Practice host[Unable to connect to IB Host data"))
      << message;
  EXPECT_TRUE(Contains(message, "Unable to complete network request")) << message;
  EXPECT_TRUE(Contains(message, ServerText("host.fdb", down.Address()))) << message;

  TIniFile(iniPath).WriteString("HostDB", "Database", hostDB);
  message.clear();
  code = 0;
  ASSERT_TRUE(DM->Login("Riverside", ann, "Ann-Secret-7", message, code)) << message;
  EXPECT_EQ(ann, CurrentUserOf(DM->ProgramDatabase()));
  EXPECT_EQ(ann, CurrentUserOf(HostDB(*Params)));

  const std::string log = Log().substr(mark);
  EXPECT_TRUE(Contains(log, "Quorin database login failed"));
  EXPECT_FALSE(Contains(log, "Ann-Secret-7"));
  EXPECT_FALSE(Contains(log, "Wrong-Guess-3"));
  EXPECT_FALSE(Contains(log, FirebirdServerPassword()));
}

// The server stops while a session works on it: the next statement fails
// naming the server, work while it is away fails the same way, and once it
// is back the same host object works again, with what was committed before.
// A start that tries another port (the one it chose was taken meanwhile, by
// a server another test started) keeps the folder's security database and
// password: its folder holds them and no port, as here.
TEST_F(ServerCredentialsTest, AServerStartedOnAnotherPortKeepsItsPassword) {
  TOwnFirebirdServer server(Tmp.File("moved-server"));
  ASSERT_TRUE(server.Start());
  const std::string password = server.Password();
  ASSERT_TRUE(server.Halt());
  std::filesystem::remove(Tmp.File("moved-server") + "/port");
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(password, server.Password());
  CopyProgramDBTemplate(Tmp.File("moved.fdb"));
  THostDataBase host;
  host.Interface = dbiInterBase;
  host.Database = server.Address() + ":" + Tmp.File("moved.fdb");
  host.Login = "SYSDBA";
  host.Password = server.Password();
  EXPECT_TRUE(host.Connect("", ""));
}

TEST_F(ServerCredentialsTest, AServerThatGoesAwayNamesItselfAndTheNextRunWorksWhenItIsBack) {
  TOwnFirebirdServer server(Tmp.File("own-server"));
  ASSERT_TRUE(server.Start());
  CopyProgramDBTemplate(Tmp.File("host.fdb"));
  THostDataBase host;
  host.Interface = dbiInterBase;
  host.Database = server.Address() + ":" + Tmp.File("host.fdb");
  host.Login = "SYSDBA";
  host.Password = server.Password();
  const std::size_t mark = Log().size();
  ASSERT_TRUE(host.Connect("", ""));
  ASSERT_TRUE(host.HostMakeTable("KSTT1", "ID INTEGER"));
  ASSERT_TRUE(host.HostExecSQL("insert into KSTT1 values (1)"));
  // Commit-retaining keeps the transaction open when the server goes.
  EXPECT_TRUE(host.GetConnection().InTransaction());

  ASSERT_TRUE(server.Halt());
  const std::string lost = FailureOf([&] { host.HostGetIntegerFromSQL("select count(*) from KSTT1"); });
  EXPECT_TRUE(Contains(lost, "The connection to the " + ServerText("host.fdb", server.Address()) +
                                 " was lost; it is made again for the next work"))
      << lost;
  const std::string away = FailureOf([&] { host.HostExecSQL("insert into KSTT1 values (2)"); });
  EXPECT_TRUE(Contains(away, "Unable to complete network request")) << away;
  EXPECT_TRUE(Contains(away, ServerText("host.fdb", server.Address()))) << away;

  ASSERT_TRUE(server.Start());
  EXPECT_EQ(1, host.HostGetIntegerFromSQL("select count(*) from KSTT1"));
  ASSERT_TRUE(host.HostExecSQL("insert into KSTT1 values (3)"));
  EXPECT_EQ(4, host.HostGetIntegerFromSQL("select sum(ID) from KSTT1"));
  EXPECT_TRUE(host.Connected());

  EXPECT_FALSE(Contains(Log().substr(mark), server.Password()));
}
