#pragma once
// The designer on the demo setup with its query run, for the output
// designer's tests: a logged-in main window, a designer on a new or stored
// query, runs settled, and the Output page's parts.

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "designer/output/uOutputFrame.h"
#include "designer/output/uOutputGridView.h"
#include "designer/output/uOutputPage.h"
#include "designer/uSQLForm.h"
#include "designer/uStatementsPane.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/uQueryCats.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "shell/uMAIN.h"
#include "shell/uSessionWork.h"
#include "shell/uStartOptions.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"

// Handles events until the designer's own work and the session's jobs have ended.
inline void SettleForm(const QPointer<TSQLForm>& form) {
  do {
    WaitForSessionWork();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  } while (SessionWork().Busy() || (form && form->WorkPending()));
}

// Runs answer on the next modal dialog as soon as it shows.
inline void WhenModal(std::function<void(QDialog&)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(1);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    answer(*dialog);
  });
  timer->start();
}

// The dataset wizard's answer while a test runs (the dialog itself is the
// wizard's own test's business); the one plugged in before comes back after.
class TWizardAnswer {
public:
  TWizardAnswer(bool ok, TDatasetWizardChoice choice = {}) : FSaved(OutputObjectEditors().DatasetWizard) {
    OutputObjectEditors().DatasetWizard = [ok, choice](QWidget*, IPrompter&, TStatement&, bool allowed,
                                                       TDatasetWizardChoice& chosen) {
      chosen = choice;
      if (!allowed) chosen.AutoFilter = false;
      return ok;
    };
  }
  ~TWizardAnswer() { OutputObjectEditors().DatasetWizard = FSaved; }

private:
  decltype(TOutputObjectEditors::DatasetWizard) FSaved;
};

class OutputDesignerTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::remove(Demo->UserIniFile());
    Session = std::make_unique<TShellSession>();
    Main = std::make_unique<TMainForm>(
        Session->Context(),
        ReadCommandLine({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
    ASSERT_TRUE(Initialise(*Main));
  }
  void TearDown() override {
    std::vector<QPointer<TSQLForm>> forms;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TSQLForm*>(window)) forms.emplace_back(form);
    for (const QPointer<TSQLForm>& form : forms)
      delete form.data();
    SettleForm(nullptr);
    Main.reset();
    Session.reset();
  }

  static int FirstCategoryID() {
    TVexaQueryCatList categories;
    categories.LoadFromDB(false);
    if (categories.GetCount() > 0) return categories.GetItem(0)->CategoryID;
    TVexaQueryCat& category = categories.AddNew();
    category.SetNameAndImage("Test reports", 0);
    EXPECT_TRUE(category.SaveToDB());
    return category.CategoryID;
  }

  // A stored query of the setup (catalogue row and file) with the statements.
  static int StoreQuery(const std::string& name, const std::vector<std::string>& statements) {
    TVexaQuery query;
    query.SetSQLName(name);
    query.CategoryID = FirstCategoryID();
    for (const std::string& sql : statements)
      query.GetStatements().AddNew().SetSQL(sql);
    EXPECT_TRUE(query.Save());
    return query.SQLID;
  }

  // The designer on the stored query (empty name: a new query holding the
  // statements), shown, run entirely and on its Output page.
  QPointer<TSQLForm> Designer(const std::vector<std::string>& statements, const std::string& stored = "") {
    QPointer<TSQLForm> form = qobject_cast<TSQLForm*>(Main->OpenQueryWindow(stored));
    SettleForm(form);
    if (!form) return form;
    if (stored.empty()) {
      TVexaQuery& query = form->Query();
      query.GetStatements().GetItem(0)->SetSQL(statements.front());
      for (std::size_t i = 1; i < statements.size(); ++i)
        query.GetStatements().AddNew().SetSQL(statements[i]);
      form->FrameStatements->Reload();
    }
    form->resize(1200, 800);
    form->show();
    form->RunQuery(true);
    SettleForm(form);
    EXPECT_EQ(TSQLForm::pgOutput, form->PageControl->currentIndex()) << Messages();
    return form;
  }

  static TOutputPage& Page(TSQLForm& form) { return *static_cast<TOutputPage*>(form.OutputPage); }

  // Runs the command when the window allows it now; false when disabled.
  static bool Command(TSQLForm& form, const char* name) {
    form.Shell().UpdateActions();
    QAction* action = form.Shell().Action(name);
    if (!action || !action->isEnabled()) return false;
    action->trigger();
    SettleForm(&form);
    return true;
  }
  static bool Enabled(TSQLForm& form, const char* name) {
    form.Shell().UpdateActions();
    return form.Shell().Action(name)->isEnabled();
  }

  // A new grid output made current, its designer shown.
  static TQueryOutputGrid& NewGrid(TSQLForm& form) {
    EXPECT_TRUE(Command(form, "ActionNewGridOutput"));
    return *dynamic_cast<TQueryOutputGrid*>(form.Query().GetCurrentOutput());
  }

  std::string Messages() const {
    std::string text;
    for (const std::string& message : Session->Messages())
      text += message + "\n";
    return text;
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Main;
};
