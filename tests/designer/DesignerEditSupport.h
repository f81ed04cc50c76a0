#pragma once
// A designer's Edit page in tests: a window with the window contract holding
// the statements frame, on a session logged in to the demo setup (an SQLite
// host), with a query of its own.

#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "designer/uFrameStatements.h"
#include "designer/uSQLEditor.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"

// The window a statements frame lives in.
class TTestDesigner : public QWidget {
public:
  explicit TTestDesigner(TShellContext context) : Shell(*this, std::move(context)) {
    setObjectName("TestDesigner");
    auto* layout = new QVBoxLayout(this);
    Frame = new TFrameStatements(Shell, this);
    layout->addWidget(Frame);
    resize(900, 640);
  }
  TShellWindow Shell;
  TFrameStatements* Frame;
};

class DesignerEditTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    Session = std::make_unique<TShellSession>();
    std::string message;
    int code = 0;
    Session->Params->SetDataName(DemoSQLiteDataName);
    ASSERT_TRUE(Session->DataModule->Login(Session->Params->GetHostSystemName(), TDemoRunSetup::Login,
                                           TDemoRunSetup::Password, message, code))
        << message;
  }
  void TearDown() override {
    Designers.clear();
    Queries.clear();
    Session.reset();
  }

  // A query with the statements' SQL, the first current.
  TVexaQuery& MakeQuery(const std::vector<std::string>& sql) {
    auto query = std::make_unique<TVexaQuery>();
    query->SetSQLName("Edit page");
    query->NewGUID();
    for (const std::string& text : sql)
      query->GetStatements().AddNew().SetSQL(text);
    query->SetCurrentStatementQuiet(0);
    Queries.push_back(std::move(query));
    return *Queries.back();
  }
  // A designer window shown on the query.
  TTestDesigner& Open(TVexaQuery& query) {
    auto designer = std::make_unique<TTestDesigner>(Session->Context());
    designer->Frame->SetQuery(&query);
    designer->Frame->FillHostDataBases();
    designer->Frame->Reload();
    designer->show();
    designer->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(designer.get()));
    Designers.push_back(std::move(designer));
    return *Designers.back();
  }

  std::vector<std::string> SQLOf(const TVexaQuery& query) const {
    std::vector<std::string> result;
    for (const TStatement& statement : query.GetStatements())
      result.push_back(statement.GetSQL());
    return result;
  }

  std::unique_ptr<TShellSession> Session;
  std::vector<std::unique_ptr<TVexaQuery>> Queries;
  // Declared after the queries: the windows go first.
  std::vector<std::unique_ptr<TTestDesigner>> Designers;
};
