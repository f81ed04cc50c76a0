// Firebird-only behaviour: commit-retaining with an open result, DDL checked
// at prepare, text without a character set, procedures, plan and statistics,
// a server that does not answer, a call that the close under it does not end,
// an attach once the process is told to end.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/ksCancelToken.h"
#include "platform/db/ksFirebirdDriver.h"
#include "tests/platform/DBTestEngines.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FirebirdOwnServer.h"
#include "tests/support/FirebirdTestConnection.h"

namespace {

class FirebirdDriver : public ::testing::Test {
protected:
  void SetUp() override {
    FDatabase = std::make_unique<TTestDatabase>(TTestEngine::Firebird);
    FConnection = FDatabase->Connect();
  }
  std::unique_ptr<TTestDatabase> FDatabase;
  std::unique_ptr<TDBConnection> FConnection;
};

TEST_F(FirebirdDriver, CommitRetainingKeepsAnOpenResult) {
  FConnection->ExecSQL("create table T (A integer)");
  FConnection->StartTransaction();
  for (int i = 1; i <= 3; ++i)
    FConnection->ExecSQL("insert into T values (" + IntToStr(i) + ")");
  auto query = FConnection->OpenQuery("select A from T order by A");
  EXPECT_EQ(1, query->FieldValue(0).AsInteger());
  FConnection->CommitRetaining();
  query->Next();
  EXPECT_EQ(2, query->FieldValue(0).AsInteger());
  FConnection->Commit();
}

TEST_F(FirebirdDriver, PrepareChecksDDLWithoutRunningIt) {
  auto create = FConnection->Prepare("CREATE TABLE TMP1 (ADDED date, NAME varchar(10))");
  EXPECT_TRUE(FConnection->GetTableNames().empty());
  EXPECT_THROW(FConnection->Prepare("CREATE TABLE TMP2 ADDED date)"), EDatabaseError);
  create->Execute();
  EXPECT_EQ(std::vector<std::string>{"TMP1"}, FConnection->GetTableNames());
}

// The engine's message names the place it stopped; the error carries it
// beside the message, which stays whole.
TEST_F(FirebirdDriver, ARefusedStatementNamesThePlaceTheEngineStopped) {
  FConnection->ExecSQL("create table T (A integer)");
  const struct {
    const char* SQL;
    const char* Names;
    int Line, Column;
  } cases[] = {
      {"select A\r\nfrom T\r\nwhere NO_SUCH_COLUMN = 1", "NO_SUCH_COLUMN", 3, 7},
      {"select A fromm T", "Token unknown", 1, 16}, // "fromm" reads as an alias of A
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL);
    try {
      FConnection->Prepare(c.SQL);
      ADD_FAILURE() << "not refused";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string::npos, e.Message().find(c.Names));
      EXPECT_NE(std::string::npos,
                e.Message().find("line " + std::to_string(c.Line) + ", column " + std::to_string(c.Column)));
      EXPECT_EQ(c.Line, e.Position().Line);
      EXPECT_EQ(c.Column, e.Position().Column);
    }
  }
}

TEST_F(FirebirdDriver, DropOfAMissingTableSaysItDoesNotExist) {
  try {
    FConnection->ExecSQL("drop table NOPE");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string::npos, e.Message().find("does not exist")) << e.Message();
    EXPECT_NE(std::string::npos, e.Message().find("\r\n")) << e.Message();
    EXPECT_EQ(-607, e.ErrorCode());
  }
}

TEST_F(FirebirdDriver, TextWithoutCharacterSetUsesTheLegacyCodePage) {
  FConnection->ExecSQL("create table T (OLD varchar(10) character set NONE, FIX char(4) character set NONE)");
  auto insert = FConnection->Prepare("insert into T values (:OLD, :FIX)");
  insert->SetParam("OLD", "caf\xC3\xA9 \xE2\x82\xAC");
  insert->SetParam("FIX", "\xC3\xA9");
  insert->Execute();
  auto query =
      FConnection->OpenQuery("select OLD, FIX, cast(OLD as varchar(10) character set OCTETS) from T");
  EXPECT_EQ("caf\xC3\xA9 \xE2\x82\xAC", query->FieldValue(0).AsString());
  EXPECT_EQ("\xC3\xA9", query->FieldValue(1).AsString());
  EXPECT_EQ(TVarKind::Bytes, query->FieldValue(2).Kind());
  EXPECT_EQ("caf\xE9 \x80", query->FieldValue(2).AsBytes());
}

TEST_F(FirebirdDriver, ProceduresInTheCatalogue) {
  FConnection->ExecSQL("create procedure ADD_ONE (N integer, LABEL varchar(10)) returns (RESULT integer) as "
                       "begin RESULT = :N + 1; suspend; end");
  EXPECT_EQ(std::vector<std::string>{"ADD_ONE"}, FConnection->GetProcedureNames());
  std::vector<TProcedureParam> params = FConnection->GetProcedureParams("ADD_ONE");
  ASSERT_EQ(3u, params.size());
  EXPECT_EQ("N", params[0].Name);
  EXPECT_FALSE(params[0].Output);
  EXPECT_EQ("LONG", params[0].TypeName);
  EXPECT_EQ("VARYING (40)", params[1].TypeName);
  EXPECT_EQ("RESULT", params[2].Name);
  EXPECT_TRUE(params[2].Output);
  std::string source;
  ASSERT_TRUE(FConnection->GetProcedureSource("ADD_ONE", source));
  EXPECT_NE(std::string::npos, source.find("RESULT = :N + 1"));
  EXPECT_FALSE(FConnection->GetProcedureSource("NOPE", source));
  auto query = FConnection->Prepare("select RESULT from ADD_ONE(:N, 'x')");
  query->SetParam("N", 41);
  query->Open();
  EXPECT_EQ(42, query->FieldValue(0).AsInteger());
  auto execute = FConnection->Prepare("execute procedure ADD_ONE(1, 'y')");
  execute->Open();
  EXPECT_EQ(2, execute->FieldValue(0).AsInteger());
  execute->Next();
  EXPECT_TRUE(execute->Eof());
}

TEST_F(FirebirdDriver, PlanAndDatabaseInformation) {
  FConnection->ExecSQL("create table T (A integer not null primary key)");
  FConnection->ExecSQL("insert into T values (1)");
  FConnection->OpenQuery("select * from T");
  auto query = FConnection->Prepare("select * from T where A = 1");
  EXPECT_EQ(0u, query->GetPlan().find("PLAN (T INDEX ("));
  TDatabaseInfo info = FConnection->GetDatabaseInfo();
  EXPECT_GE(info.BaseLevel, 5);
  EXPECT_EQ(12, info.OdsMajor);
  EXPECT_EQ(8192, info.PageSize);
  EXPECT_GT(info.PagesAllocated, 0);
  EXPECT_EQ(3, info.Dialect);
  EXPECT_EQ(FDatabase->Params().Database, info.FileName);
  EXPECT_FALSE(info.Version.empty());
  EXPECT_FALSE(info.AttachedUsers.empty());
  EXPECT_EQ(1, info.TableCounters["INSERTS"]["T"]);
  EXPECT_GE(info.TableCounters["SEQUENTIAL READS"]["T"], 1);
}

TEST_F(FirebirdDriver, ScaledDecimalsAndLargeIntegersStayExact) {
  FConnection->ExecSQL(
      "create table T (BIG bigint, MONEY numeric(18,4), FINE numeric(18,6), SMALL numeric(4,1))");
  auto insert = FConnection->Prepare("insert into T values (:BIG, :MONEY, :FINE, :SMALL)");
  insert->SetParam("BIG", 9007199254740993LL);
  insert->SetParam("MONEY", Currency::FromScaled(-9223372036854775807LL));
  insert->SetParam("FINE", 1.234567);
  insert->SetParam("SMALL", "12.3");
  insert->Execute();
  auto query = FConnection->OpenQuery("select * from T");
  EXPECT_EQ(9007199254740993LL, query->FieldValue(0).AsInteger());
  EXPECT_EQ(-9223372036854775807LL, query->FieldValue(1).AsCurrency().Scaled);
  EXPECT_DOUBLE_EQ(1.234567, query->FieldValue(2).AsFloat());
  EXPECT_EQ(123000, query->FieldValue(3).AsCurrency().Scaled);
  EXPECT_EQ(ftLargeint, query->GetFieldDefs()[0].DataType);
  EXPECT_EQ(4, query->GetFieldDefs()[1].Scale);
}

TEST_F(FirebirdDriver, ServerPathFormIsPassedToTheClient) {
  TDBConnectParams params = FDatabase->Params();
  params.Database = "127.0.0.1/1:" + params.Database;
  auto connection = CreateDBConnection(TDBEngine::Firebird);
  // No server listens on port 1: the client's own network message comes back.
  try {
    connection->Connect(params);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string::npos, e.Message().find("127.0.0.1")) << e.Message();
  }
}

// A server that takes the connection and never answers it (a listening
// socket of this test that reads nothing, as a stopped server's port does)
// fails the connect within its timeout naming the server as not answering;
// nothing listening at the address and a host without a name's entry are
// told as what they are. The process remembers the silent server: the next
// connect to it fails at once with the same words and sends it nothing,
// while the server that refused is asked again.
TEST_F(FirebirdDriver, AServerThatDoesNotAnswerFailsTheConnectNamingIt) {
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&address), length));
  ASSERT_EQ(0, listen(silent, 16));
  ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length));
  ASSERT_EQ(0, fcntl(silent, F_SETFL, O_NONBLOCK));
  const std::string silentServer = "127.0.0.1/" + std::to_string(ntohs(address.sin_port));
  // The attaches the silent server was sent since the last count: the
  // connections whose first packet names the database (a look at the
  // server names its service manager instead).
  std::vector<int> taken;
  const auto attachesSent = [&] {
    int attaches = 0;
    for (int accepted; (accepted = accept(silent, nullptr, nullptr)) >= 0;) {
      taken.push_back(accepted);
      pollfd readable{accepted, POLLIN, 0};
      char packet[4096];
      const ssize_t got = poll(&readable, 1, 5000) == 1 ? recv(accepted, packet, sizeof packet, 0) : 0;
      if (got > 0 &&
          std::string_view(packet, static_cast<std::size_t>(got)).find(FDatabase->Params().Database) !=
              std::string_view::npos)
        ++attaches;
    }
    return attaches;
  };
  const auto connect = [&](const std::string& server, std::string& message) {
    TDBConnectParams params = FDatabase->Params();
    params.Database = server + ":" + params.Database;
    params.ServerConnectTimeout = 2;
    auto connection = CreateDBConnection(TDBEngine::Firebird);
    const auto started = std::chrono::steady_clock::now();
    try {
      connection->Connect(params);
      ADD_FAILURE() << "connected";
    } catch (const EDatabaseError& e) {
      message = e.Message();
    }
    EXPECT_FALSE(connection->Connected());
    return std::chrono::steady_clock::now() - started;
  };
  const struct {
    std::string Server;
    std::string Told;
    bool Remembered;
  } cases[] = {
      // No server listens on port 1.
      {"127.0.0.1/1", " refused the connection", false},
      {"quorin-no-such-host.invalid", " is not known", false},
      {silentServer, " does not answer", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Server);
    std::string message;
    EXPECT_LT(connect(c.Server, message), std::chrono::seconds(10));
    EXPECT_EQ(0u, message.find("The Firebird server " + c.Server + c.Told)) << message;
    EXPECT_EQ(c.Remembered, FirebirdServerRemembered(c.Server));
  }
  EXPECT_EQ(1, attachesSent());
  std::string again;
  connect(silentServer, again);
  EXPECT_EQ(0u, again.find("The Firebird server " + silentServer + " does not answer")) << again;
  EXPECT_EQ(0, attachesSent());
  for (const int accepted : taken)
    close(accepted);
  close(silent);
}

// The child of the test below: told that the process ends, attaches the
// file QUORIN_ATTACH_ON_END names, and says on its output how that went.
TEST(FirebirdAttachOnEnd, Child) {
  const std::string file = EnvValue("QUORIN_ATTACH_ON_END");
  if (file.empty()) GTEST_SKIP() << "run by FirebirdAttachOnEnd.AnAttachReturningWithinAMomentIsKept";
  SetFirebirdAttachGraceOnEnd(std::chrono::milliseconds(std::stoi(EnvValue("QUORIN_ATTACH_GRACE_MS"))));
  AbandonFirebirdWaits();
  try {
    ConnectFirebirdTestFile(file)->Disconnect();
    std::cout << "attached" << std::endl;
  } catch (const EDatabaseError& e) {
    std::cout << e.Message() << std::endl;
  }
  // An attach left to the engine would hold the engine's shut-down for ever.
  EndProcessIfFirebirdCallLeft(0);
}

// Once the process is told to end, an attach still gets a moment: one the
// engine returns from within it is kept (a program's own database read while
// it shuts down), one it never returns from is left once it has passed, the
// error saying the process ends. The moment is the test's: a minute for the
// attach slowed by half a second (whatever the load of the machine), one
// second for the one that never returns.
TEST(FirebirdAttachOnEnd, AnAttachReturningWithinAMomentIsKept) {
  if (FirebirdTestsUseServer()) GTEST_SKIP() << "makes the embedded engine slow";
  TTempDir folder;
  const std::string file = folder.File("program.fdb");
  std::filesystem::copy_file(FirebirdTemplate(), file);
  const std::string armed = folder.File("stuck");
  WriteFileBytes(armed, "");
  struct TCase {
    const char* Name;
    std::string Variable;
    const char* Grace;
    std::string Said;
  };
  const TCase cases[] = {
      {"slow", "QUORIN_TEST_SLOW_ATTACH_MS=500", "QUORIN_ATTACH_GRACE_MS=60000", "attached\n"},
      {"stuck", "QUORIN_TEST_STUCK_ATTACH_AFTER=" + armed, "QUORIN_ATTACH_GRACE_MS=1000",
       "was stopped: the process is ending"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TChildCommand command;
    command.Program = std::filesystem::read_symlink("/proc/self/exe").string();
    command.Arguments = {"--gtest_filter=FirebirdAttachOnEnd.Child"};
    command.StdOut = folder.File("out.txt");
    command.StdErr = folder.File("err.txt");
    command.Set = {"ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                   "LD_PRELOAD=" QUORIN_STUCK_STATEMENTS_LIB, "QUORIN_ATTACH_ON_END=" + file, c.Variable,
                   c.Grace};
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = StartChild(command);
    ASSERT_GT(child, 0);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(120))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (std::chrono::steady_clock::now() - started >= std::chrono::seconds(120)) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the child did not end";
    }
    const std::string said = ReadFileBytes(folder.File("out.txt"));
    EXPECT_NE(std::string::npos, said.find(c.Said)) << said << ReadFileBytes(folder.File("err.txt"));
  }
}

} // namespace

// The child of the test below: attaches the database QUORIN_SLOW_ATTACH_TO
// names on the test server, with a connect timeout of one second, and says
// on its output how that went.
TEST(FirebirdSlowServer, Child) {
  const std::string database = EnvValue("QUORIN_SLOW_ATTACH_TO");
  if (database.empty()) GTEST_SKIP() << "run by FirebirdSlowServer.ASlowAttachIsToldApartFromNoAnswer";
  TDBConnectParams params;
  params.Database = database;
  params.UserName = "SYSDBA";
  params.Password = FirebirdServerPassword();
  params.ServerConnectTimeout = 1;
  try {
    CreateDBConnection(TDBEngine::Firebird)->Connect(params);
    std::cout << "attached" << std::endl;
  } catch (const EDatabaseError& e) {
    std::cout << e.Message() << std::endl;
  }
  EndProcessIfFirebirdCallLeft(0);
}

// A server that answers, but takes longer than the bound to open the
// database (here an attach made late on this side), is told as slow, not as
// one that does not answer.
TEST(FirebirdSlowServer, ASlowAttachIsToldApartFromNoAnswer) {
  if (FirebirdServerAddress().empty())
    GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
  TTempDir folder;
  const std::string file = folder.File("slow.fdb");
  std::filesystem::copy_file(FirebirdTemplate(), file);
  TChildCommand command;
  command.Program = std::filesystem::read_symlink("/proc/self/exe").string();
  command.Arguments = {"--gtest_filter=FirebirdSlowServer.Child"};
  command.StdOut = folder.File("out.txt");
  command.StdErr = folder.File("err.txt");
  command.Set = {
      "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0", "LD_PRELOAD=" QUORIN_STUCK_STATEMENTS_LIB,
      "QUORIN_SLOW_ATTACH_TO=" + FirebirdServerAddress() + ":" + file, "QUORIN_TEST_SLOW_ATTACH_MS=15000"};
  const pid_t child = StartChild(command);
  ASSERT_GT(child, 0);
  int status = 0;
  const auto started = std::chrono::steady_clock::now();
  while (waitpid(child, &status, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (std::chrono::steady_clock::now() - started >= std::chrono::seconds(120)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the child did not end";
  }
  const std::string said = ReadFileBytes(folder.File("out.txt"));
  EXPECT_NE(std::string::npos, said.find("The Firebird server " + FirebirdServerAddress() +
                                         " answers, but has not opened the database within "))
      << said << ReadFileBytes(folder.File("err.txt"));
  EXPECT_EQ(std::string::npos, said.find("does not answer")) << said;
}

// A server that goes silent (stopped where it is) under a statement: the
// statement's stop is not answered, so within seconds the connection is
// closed under it and it fails saying that the server does not answer; once
// the server answers again, the next work runs on the connection made again.
TEST(FirebirdSilentServer, AStoppedStatementEndsWithinItsBound) {
  if (FirebirdServerAddress().empty())
    GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
  TTempDir folder;
  TOwnFirebirdServer server(folder.File("fb-server"));
  ASSERT_TRUE(server.Start());
  const std::string file = folder.File("silent.fdb");
  std::filesystem::copy_file(FirebirdTemplate(), file);
  TDBConnectParams params;
  params.Database = server.Address() + ":" + file;
  params.UserName = "SYSDBA";
  params.Password = server.Password();
  auto connection = CreateDBConnection(TDBEngine::Firebird);
  connection->Connect(params);

  ASSERT_TRUE(server.Pause());
  TCancelToken token;
  std::string failure;
  std::atomic<bool> done{false};
  std::thread work([&] {
    const TCancelScope scope(&token);
    try {
      connection->ExecSQL("select count(*) from rdb$relations");
    } catch (const EDatabaseError& e) {
      failure = e.what();
    }
    done.store(true);
  });
  const auto waitFor = [](const auto& condition) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
         !condition() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
  };
  EXPECT_TRUE(waitFor([&] { return server.RequestWaits(); }));
  const auto stopped = std::chrono::steady_clock::now();
  token.Cancel();
  const bool ended = waitFor([&] { return done.load(); });
  const auto took = std::chrono::steady_clock::now() - stopped;
  token.Acknowledge();
  ASSERT_TRUE(server.Resume());
  work.join();
  EXPECT_TRUE(ended);
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(0u, failure.find("The Firebird server " + server.Address() + " does not answer")) << failure;

  auto statement = connection->Prepare("select count(*) from rdb$database");
  statement->Open();
  EXPECT_EQ(1, statement->FieldValue(0).AsInteger());
}

// A call to a server that runs on is not cut while the server answers a look
// at it on a channel of its own: the test shortens the probe interval and the
// answer's bound (restored with the fixture) so that the call outlives both.
class FirebirdCallProbe : public ::testing::Test {
protected:
  static constexpr std::chrono::milliseconds ProbeAfter{500};
  static constexpr std::chrono::milliseconds AnswerWithin{3000};

  void SetUp() override {
    if (FirebirdServerAddress().empty())
      GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
    ASSERT_TRUE(FServer.Start());
    const std::string file = FFolder.File("probe.fdb");
    std::filesystem::copy_file(FirebirdTemplate(), file);
    FParams.Database = FServer.Address() + ":" + file;
    FParams.UserName = "SYSDBA";
    FParams.Password = FServer.Password();
    FConnection = CreateDBConnection(TDBEngine::Firebird);
    FConnection->Connect(FParams);
    SetFirebirdCallProbe(ProbeAfter, AnswerWithin);
  }
  void TearDown() override { SetFirebirdCallProbe(std::chrono::seconds(10), std::chrono::seconds(10)); }

  // Waits for the condition at most five minutes (a hang); whether it holds.
  template <typename TCondition> static bool WaitFor(const TCondition& condition) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
         !condition() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
  }

  TTempDir FFolder;
  TOwnFirebirdServer FServer{FFolder.File("fb-server")};
  TDBConnectParams FParams;
  std::unique_ptr<TDBConnection> FConnection;
};

// The server goes silent under a statement that nobody stops: the look at
// it gets no answer, so the connection is closed under the statement, which
// fails saying that the server does not answer; once the server answers
// again, the next statement runs on the connection made again.
TEST_F(FirebirdCallProbe, AStatementToASilentServerEndsUnasked) {
  ASSERT_TRUE(FServer.Pause());
  std::string failure;
  std::atomic<bool> done{false};
  const auto started = std::chrono::steady_clock::now();
  std::thread work([&] {
    try {
      FConnection->ExecSQL("select count(*) from rdb$relations");
      failure = "succeeded";
    } catch (const EDatabaseError& e) {
      failure = e.what();
    }
    done.store(true);
  });
  EXPECT_TRUE(WaitFor([&] { return FServer.RequestWaits(); }));
  const bool ended = WaitFor([&] { return done.load(); });
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(FServer.Resume());
  work.join();
  EXPECT_TRUE(ended);
  // The look begins half a second into the call and is given three seconds;
  // a bound well under the driver's own (ten seconds each) shows that it
  // was these that ended the call.
  EXPECT_LT(took, std::chrono::seconds(12));
  EXPECT_EQ(0u, failure.find("The Firebird server " + FServer.Address() + " does not answer")) << failure;

  auto statement = FConnection->Prepare("select count(*) from rdb$database");
  statement->Open();
  EXPECT_EQ(1, statement->FieldValue(0).AsInteger());
}

// A live server kept busy by one statement for longer than several probe
// intervals and the answer's bound: the statement is not cut and gives its
// result. The server counts for five seconds by its own clock (the time
// read anew on each turn), so the statement's length does not depend on the
// machine's speed.
TEST_F(FirebirdCallProbe, ALongStatementOfABusyServerIsNotCut) {
  const auto attachment = [this] {
    return FConnection->OpenQuery("select current_connection from rdb$database")->FieldValue(0).AsInteger();
  };
  const int64_t before = attachment();
  const auto started = std::chrono::steady_clock::now();
  auto statement = FConnection->Prepare(
      "execute block returns (TURNS bigint, TABLES integer) as "
      "declare STARTED timestamp; "
      "begin "
      "  STARTED = cast('NOW' as timestamp); TURNS = 0; "
      "  while (datediff(millisecond from STARTED to cast('NOW' as timestamp)) < 5000) do TURNS = TURNS + 1; "
      "  select count(*) from rdb$database into TABLES; "
      "  suspend; "
      "end",
      false);
  statement->Open();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GT(took, 2 * ProbeAfter + AnswerWithin);
  EXPECT_GT(statement->FieldValue(0).AsInteger(), 0);
  EXPECT_EQ(1, statement->FieldValue(1).AsInteger());
  statement->Next();
  EXPECT_TRUE(statement->Eof());
  // Still the same attachment: nothing was closed under it.
  EXPECT_EQ(before, attachment());
}

// The order of a close the watch decided and what the calls do meanwhile:
// the test's hook on the watch's thread signals that the close is decided,
// and holds it until the test lets it go on.
struct THeldClose {
  static inline std::mutex Lock;
  static inline std::condition_variable Changed;
  static inline bool Reached = false;
  static inline bool Go = false;
  static void Hook() {
    std::unique_lock<std::mutex> guard(Lock);
    Reached = true;
    Changed.notify_all();
    Changed.wait_for(guard, std::chrono::minutes(2), [] { return Go; });
  }
  static bool WaitReached() {
    std::unique_lock<std::mutex> guard(Lock);
    return Changed.wait_for(guard, std::chrono::minutes(5), [] { return Reached; });
  }
  static void LetGo() {
    std::lock_guard<std::mutex> guard(Lock);
    Go = true;
    Changed.notify_all();
  }
  explicit THeldClose() { SetFirebirdCloseHook(Hook); }
  ~THeldClose() {
    LetGo();
    SetFirebirdCloseHook(nullptr);
    Reached = Go = false;
  }
};

// The watch found the server silent under a call and decided to close the
// connection under it; before it does, the server answers again, the call
// returns and the next call starts. The close applies to the call watched
// only: the next call, a statement that keeps the server busy for a few
// seconds, is not cut, and gives its result on the same attachment.
TEST_F(FirebirdCallProbe, TheWatchClosesOnlyTheCallItWatched) {
  const int64_t attachment =
      FConnection->OpenQuery("select current_connection from rdb$database")->FieldValue(0).AsInteger();
  THeldClose held;
  ASSERT_TRUE(FServer.Pause());
  std::string first, next;
  std::atomic<bool> firstDone{false}, nextStarted{false}, nextDone{false};
  std::thread work([&] {
    try {
      first = VarToStr(FConnection->OpenQuery("select count(*) from rdb$database")->FieldValue(0));
    } catch (const EDatabaseError& e) {
      first = e.what();
    }
    firstDone.store(true);
    nextStarted.store(true);
    try {
      auto busy = FConnection->Prepare(
          "execute block returns (N integer) as declare STARTED timestamp; begin "
          "STARTED = cast('NOW' as timestamp); "
          "while (datediff(millisecond from STARTED to cast('NOW' as timestamp)) < 3000) do N = 0; "
          "N = current_connection; suspend; end",
          false);
      busy->Open();
      next = VarToStr(busy->FieldValue(0));
    } catch (const EDatabaseError& e) {
      next = e.what();
    }
    nextDone.store(true);
  });
  const bool reached = THeldClose::WaitReached();
  ASSERT_TRUE(FServer.Resume());
  EXPECT_TRUE(reached);
  EXPECT_TRUE(WaitFor([&] { return firstDone.load(); }));
  EXPECT_TRUE(WaitFor([&] { return nextStarted.load(); }));
  // The next call is under way on the server when the close goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(nextDone.load());
  THeldClose::LetGo();
  work.join();
  EXPECT_EQ("1", first);
  EXPECT_EQ(std::to_string(attachment), next);
}

// The close under a call to a silent server does not end it: the test's
// switch makes the close reach no engine call, and stands for a close that
// the client library did not carry out. Five seconds after the close the
// call is left to its thread: the handler is told which thread, naming the
// server, while the call still waits. Once the server answers again the
// call returns; the server then goes silent once more, and the next call on
// the dead connection fails at once saying so, and its disconnect and
// destructor return at once: none of them reaches the silent server.
TEST_F(FirebirdCallProbe, ACallTheCloseDoesNotEndIsLeftToItsThread) {
  struct TInertClose {
    TInertClose() { SetFirebirdCloseInert(true); }
    ~TInertClose() {
      SetFirebirdCloseInert(false);
      SetFirebirdCallLeftHandler(nullptr);
    }
  } inert;
  std::mutex lock;
  std::condition_variable changed;
  std::thread::id leftThread;
  std::string leftMessage;
  SetFirebirdCallLeftHandler([&](std::thread::id thread, const std::string& message) {
    std::lock_guard<std::mutex> guard(lock);
    leftThread = thread;
    leftMessage = message;
    changed.notify_all();
  });
  ASSERT_TRUE(FServer.Pause());
  const auto paused = std::chrono::steady_clock::now();
  std::atomic<bool> returned{false}, goOn{false}, done{false};
  std::string next;
  std::chrono::steady_clock::duration nextTook{}, endTook{};
  std::thread work([&] {
    try {
      FConnection->ExecSQL("select count(*) from rdb$relations");
    } catch (const EDatabaseError&) {
      // Whatever the left call gives, the work no longer uses it.
    }
    returned.store(true);
    WaitFor([&] { return goOn.load(); });
    auto started = std::chrono::steady_clock::now();
    try {
      FConnection->ExecSQL("select count(*) from rdb$database");
      next = "succeeded";
    } catch (const EDatabaseError& e) {
      next = e.what();
    }
    nextTook = std::chrono::steady_clock::now() - started;
    started = std::chrono::steady_clock::now();
    FConnection->Disconnect();
    FConnection.reset();
    endTook = std::chrono::steady_clock::now() - started;
    done.store(true);
  });
  const std::thread::id workId = work.get_id();
  bool told = false;
  {
    std::unique_lock<std::mutex> guard(lock);
    told = changed.wait_for(guard, std::chrono::minutes(2), [&] { return leftThread != std::thread::id(); });
  }
  const auto tookToLeave = std::chrono::steady_clock::now() - paused;
  EXPECT_TRUE(told);
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(workId, leftThread);
  EXPECT_EQ(0u, leftMessage.find("The Firebird server " + FServer.Address() + " does not answer"))
      << leftMessage;
  // The look after half a second, its three seconds, then five.
  EXPECT_GT(tookToLeave, ProbeAfter + AnswerWithin + std::chrono::seconds(5));
  EXPECT_LT(tookToLeave, std::chrono::seconds(40));

  ASSERT_TRUE(FServer.Resume());
  EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
  ASSERT_TRUE(FServer.Pause());
  goOn.store(true);
  const bool ended = WaitFor([&] { return done.load(); });
  ASSERT_TRUE(FServer.Resume());
  work.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(0u, next.find("The Firebird server " + FServer.Address() + " does not answer")) << next;
  EXPECT_LT(nextTook, std::chrono::seconds(2));
  EXPECT_LT(endTook, std::chrono::seconds(2));
}

// The look at the link before new work (a ping) went unanswered for its
// bound, and the close under it was decided; before it goes on, the server
// answers again and the ping returns. The close applies to the ping in
// flight only: the look succeeds, and the next statement runs on the same
// attachment rather than failing as not answering.
TEST(FirebirdSilentServer, APingsCloseAppliesToThePingOnly) {
  if (FirebirdServerAddress().empty())
    GTEST_SKIP() << "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server)";
  TTempDir folder;
  TOwnFirebirdServer server(folder.File("fb-server"));
  ASSERT_TRUE(server.Start());
  const std::string file = folder.File("ping.fdb");
  std::filesystem::copy_file(FirebirdTemplate(), file);
  TDBConnectParams params;
  params.Database = server.Address() + ":" + file;
  params.UserName = "SYSDBA";
  params.Password = server.Password();
  auto connection = CreateDBConnection(TDBEngine::Firebird);
  connection->Connect(params);
  const auto attachment = [&] {
    return connection->OpenQuery("select current_connection from rdb$database")->FieldValue(0).AsInteger();
  };
  const int64_t before = attachment();

  THeldClose held;
  ASSERT_TRUE(server.Pause());
  std::string looked = "not yet";
  std::thread look([&] {
    try {
      connection->CheckLink();
      looked.clear();
    } catch (const EDatabaseError& e) {
      looked = e.what();
    }
  });
  const bool reached = THeldClose::WaitReached();
  ASSERT_TRUE(server.Resume());
  EXPECT_TRUE(reached);
  // The ping's answer comes back meanwhile.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  THeldClose::LetGo();
  look.join();
  EXPECT_EQ("", looked);
  EXPECT_EQ(before, attachment());
}

// Each value of the attachment's parameter block has a one-byte length: a
// longer one is refused before anything is sent.
TEST_F(FirebirdDriver, LoginValuesLongerThan255BytesAreRefused) {
  const std::string longest(255, 'p');
  const std::string tooLong(256, 'x');
  struct Case {
    const char* Name;
    void (*Set)(TDBConnectParams&, const std::string&);
    const char* Message;
  };
  const Case cases[] = {
      {"user", [](TDBConnectParams& p, const std::string& v) { p.UserName = v; },
       "The user name is longer than the 255 bytes a Firebird connection takes"},
      {"password", [](TDBConnectParams& p, const std::string& v) { p.Password = v; },
       "The password is longer than the 255 bytes a Firebird connection takes"},
      {"charset", [](TDBConnectParams& p, const std::string& v) { p.CharSet = v; },
       "The character set name is longer than the 255 bytes a Firebird connection takes"},
  };
  for (const Case& c : cases) {
    TDBConnectParams params = FDatabase->Params();
    c.Set(params, tooLong);
    auto connection = CreateDBConnection(TDBEngine::Firebird);
    try {
      connection->Connect(params);
      ADD_FAILURE() << c.Name << ": connected";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(c.Message), e.Message()) << c.Name;
    }
    EXPECT_FALSE(connection->Connected()) << c.Name;
  }
  // The embedded engine checks no password: one of the full length gets through whole.
  TDBConnectParams params = FDatabase->Params();
  params.Password = longest;
  auto connection = CreateDBConnection(TDBEngine::Firebird);
  connection->Connect(params);
  EXPECT_EQ(1, connection->OpenQuery("select count(*) from rdb$database")->FieldValue(0).AsInteger());
}
