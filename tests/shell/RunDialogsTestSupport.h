#pragma once
// The run dialogs and the script runner in tests: a logged-in session on the
// shell demo setup, waits for the dialogs' jobs, and the program database's
// lock rows.

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ksFormatUtils.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksDataSet.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"

inline constexpr const char* DiabetesGUID = "{1165C91E-8F4D-4CB5-A3F2-020FD336C4D9}";

class RunDialogsTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    Session = std::make_unique<TShellSession>();
    InstallShellMessagePump();
    bool loggedIn = false;
    std::string message;
    int code = 0;
    OnWorker([&] {
      loggedIn = Session->DataModule->Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password,
                                            message, code);
    });
    ASSERT_TRUE(loggedIn) << message;
  }
  void TearDown() override {
    WaitForSessionWork();
    if (Session) OnWorker([this] { Session->DataModule->DisconnectAll(); });
    Session.reset();
  }

  // Runs the work as a job of the session's work service and waits for it.
  static void OnWorker(std::function<void()> work) {
    std::string failure;
    SessionWork().Submit("Test work", std::move(work), &TestApplication(),
                         [&failure](const std::string& error) { failure = error; });
    WaitForSessionWork();
    EXPECT_EQ("", failure);
  }
  // Handles events until the dialog's own jobs and the session's have ended.
  template <class TDialog> static void Settle(TDialog& dialog) {
    do {
      QCoreApplication::processEvents();
      WaitForSessionWork();
      QCoreApplication::processEvents();
    } while (dialog.Working() || SessionWork().Busy());
    if (TShellWindow* shell = TShellWindow::Of(&dialog)) shell->UpdateActions();
  }
  // Answers the next modal box that opens (found by its object name) with then.
  static void WhenModalOpens(const QString& name, std::function<void(QWidget*)> then) {
    auto* timer = new QTimer(&TestApplication());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, name, then] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal->objectName() != name) return;
      timer->stop();
      timer->deleteLater();
      then(modal);
    });
    timer->start();
  }

  // Lock rows of the program database as "SQLID/USERID".
  std::vector<std::string> LockRows() {
    std::vector<std::string> rows;
    OnWorker([&] {
      auto query = Session->DataModule->NewQuery({"select SQLID, USERID from KSSQLLOCKS"}, {});
      query->Open();
      for (; !query->Eof(); query->Next())
        rows.push_back(VarToStr(*FindFieldValue("sqlid", query->GetDataset())) + "/" +
                       VarToStr(*FindFieldValue("userid", query->GetDataset())));
      query->Close();
    });
    return rows;
  }
  int SQLIDOf(const std::string& name) {
    int sqlID = 0;
    OnWorker([&] {
      auto query =
          Session->DataModule->NewQuery({"select SQLID from KSSQLFILES where SQLNAME = :N"}, {Variant(name)});
      query->Open();
      if (!query->Eof()) sqlID = static_cast<int>(FindFieldValue("sqlid", query->GetDataset())->AsInteger());
      query->Close();
    });
    return sqlID;
  }
  void Execute(const std::string& sql, const std::vector<Variant>& values) {
    OnWorker([&] { Session->DataModule->NewQuery({sql}, values)->ExecSQL(); });
  }

  std::unique_ptr<TShellSession> Session;
  TTempDir Folder;
};
