// The explorer's selection as automation clients see it, on a private
// session bus and the demo setup: selecting a report sends
// OnSelectedQueryChanged with its GUID and name, GetSelectedQuery answers
// it, and a category node selected answers false.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QThread>
#include <QTreeWidget>
#include <chrono>

#include "automation/uKsQuorinLibServer.h"
#include "engine/uQueryCats.h"
#include "hostdb/uKsQuery.h"
#include "shell/uExplorer.h"
#include "tests/automation/AutomationTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"

// Records the event's arguments as a bus client receives them.
class TSelectionRecorder : public QObject {
  Q_OBJECT
public:
  std::vector<std::pair<std::string, std::string>> Events;
public slots:
  void Changed(const QString& guid, const QString& name) {
    Events.emplace_back(guid.toStdString(), name.toStdString());
  }
};

namespace {

const char* const DiabetesGUID = "{1165C91E-8F4D-4CB5-A3F2-020FD336C4D9}";

class ExplorerAutomationTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    TestApplication();
    Bus = std::make_unique<TPrivateSessionBus>(Folder.File("services"));
    ASSERT_NE("", Bus->Address());
  }
  void TearDown() override {
    Explorer.reset();
    if (Server) Server->Stop();
    Server.reset();
    Form.reset();
    Session.reset();
    SetProcessMessagesHook(nullptr);
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("server");
    Bus.reset();
  }

  TTempDir Folder;
  std::unique_ptr<TPrivateSessionBus> Bus;
  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
  std::unique_ptr<TKsQuorinLibServer> Server;
  std::unique_ptr<TExplorerForm> Explorer;
};

TEST_F(ExplorerAutomationTest, ASelectedReportIsSentToClientsAndAnswered) {
  Session = std::make_unique<TShellSession>();
  InstallShellMessagePump();
  Form = std::make_unique<TMainForm>(Session->Context(), ReadCommandLine({"/AUTOMATION"}));
  Server = std::make_unique<TKsQuorinLibServer>(
      TAutomationContext{*Session->Params, *Session->DataModule, *Form, true},
      QDBusConnection::connectToBus(Bus->QAddress(), "server"));
  Server->OnQuit = [] {};
  ASSERT_TRUE(Server->Start());
  QDBusConnection client = QDBusConnection::connectToBus(Bus->QAddress(), "client");
  TSelectionRecorder recorder;
  ASSERT_TRUE(client.connect(AutomationServiceName, AutomationObjectPath, AutomationInterfaceName,
                             "OnSelectedQueryChanged", &recorder, SLOT(Changed(QString, QString))));
  ASSERT_TRUE(
      CallAndWait(client, "Login", {DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password, ""})
          .arguments()
          .value(0)
          .toBool());
  // The demo's reports filed in a category the explorer shows.
  TVexaQueryCat category;
  category.SetNameAndImage("Demo reports", 0);
  ASSERT_TRUE(category.SaveToDB());
  Session->DataModule
      ->NewQuery({"update KSSQLFILES set CATEGORYID = :C, QUERYPUBLISHED = 'Y'"},
                 {Variant(category.CategoryID)})
      ->ExecSQL();

  Explorer = std::make_unique<TExplorerForm>(Session->Context());
  Explorer->show();
  WaitForSessionWork();
  QTreeWidget* tree = Explorer->TreeSQL;
  ASSERT_EQ(1, tree->topLevelItemCount());
  // The category node is selected first: no report.
  const QDBusMessage none = CallAndWait(client, "GetSelectedQuery", {"as passed", "", false, ""});
  EXPECT_EQ((QList<QVariant>{false, "as passed", "", false, ""}), none.arguments());

  const auto found = tree->findItems("Diabetes register", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_FALSE(found.isEmpty());
  // A detail line selects its report; the event is sent once for it.
  tree->setCurrentItem(found.first());
  tree->setCurrentItem(found.first()->child(0));
  const QDBusMessage answer = CallAndWait(client, "GetSelectedQuery", {"", "", false, "left"});
  EXPECT_EQ((QList<QVariant>{true, DiabetesGUID, "Diabetes register", true, "left"}), answer.arguments());
  // The event comes through the bus: waited for, with a bound for a hang only.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (recorder.Events.empty() && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {{DiabetesGUID, "Diabetes register"}};
  EXPECT_EQ(expected, std::vector(recorder.Events.end() - std::min<std::ptrdiff_t>(recorder.Events.size(), 1),
                                  recorder.Events.end()));
  EXPECT_EQ(1, std::count(recorder.Events.begin(), recorder.Events.end(), expected.front()));
}

} // namespace

#include "uExplorerAutomation_test.moc"
