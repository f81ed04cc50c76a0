// The script runner on the demo setup, driven headless: Previous over hidden
// steps, the Set Variable page's rule for a period, Stop during a run giving
// ReRun, the error page (escaped) with its support report, a script that
// cannot be read, and the locks the script's reports leave behind.

#include "shell/uRunScriptDlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <atomic>
#include <thread>

#include "designer/uOutputFileFrame.h"
#include "designer/uProgressFrame.h"
#include "engine/uQueryParams.h"
#include "engine/uScripts.h"
#include "engine/uVexaQuery.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uSQLUsers.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/RunDialogsTestSupport.h"
#include "tests/support/HeldRun.h"

namespace {

// One step of a script: its attributes and children as a tool writes them.
std::string Step(const std::string& type, bool visible, const std::string& title,
                 const std::string& more = "", const std::string& children = "") {
  return "<ScriptStep StepType=\"" + type + "\" Visible=\"" + (visible ? "True" : "False") + "\" " + more +
         "><Title>" + title + "</Title>" + children + "</ScriptStep>\n";
}

std::string ScriptText(const std::string& steps) {
  return "<?xml version=\"1.0\"?>\n<Script ScriptName=\"Test script\"><ScriptSteps>\n" + steps +
         "</ScriptSteps></Script>\n";
}

const std::string OnDiabetes = std::string("QueryGUID=\"") + DiabetesGUID + "\"";

class RunScriptDlgTest : public RunDialogsTest {
protected:
  void TearDown() override {
    Dialog.reset();
    ScriptErrorSupportReport = nullptr;
    RunDialogsTest::TearDown();
  }
  // The runner on a script of these steps, shown and settled on its first page.
  TdlgRunScript& Open(const std::string& text) {
    const std::string file = Folder.File("script" + std::to_string(++Scripts) + ".kqs");
    WriteFileBytes(file, text);
    Dialog = std::make_unique<TdlgRunScript>(Session->Context());
    Dialog->ScriptFile = file;
    Dialog->show();
    Settle(*Dialog);
    return *Dialog;
  }
  void Click(QPushButton* button) {
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    Settle(*Dialog);
  }
  std::unique_ptr<TdlgRunScript> Dialog;
  int Scripts = 0;
};

} // namespace

TEST_F(RunScriptDlgTest, PreviousGoesBackOverHiddenStepsToAVisibleOne) {
  const std::string display = "DisplayText";
  const struct {
    const char* Case;
    std::vector<bool> Visible;
    int FirstShown;
    bool PreviousOnFirst;
    int BackTo;
  } cases[] = {
      {"visible, hidden, visible", {true, false, true}, 0, false, 0},
      {"hidden steps before the first visible one", {false, false, true}, 2, false, -1},
      {"two hidden steps between", {true, false, false, true}, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    std::string steps;
    for (std::size_t i = 0; i < c.Visible.size(); ++i)
      steps += Step(display, c.Visible[i], "Page " + std::to_string(i));
    TdlgRunScript& dialog = Open(ScriptText(steps));
    EXPECT_EQ(c.FirstShown, dialog.CurrentStep);
    EXPECT_EQ(c.PreviousOnFirst, dialog.BtnPrevious->isEnabled());
    EXPECT_NE(std::string::npos, dialog.PageHtml().find("Page " + std::to_string(c.FirstShown)));
    // On to the last step, carrying out the hidden ones on the way.
    while (dialog.CurrentStep < static_cast<int>(c.Visible.size()) - 1)
      Click(dialog.BtnNext);
    const int last = static_cast<int>(c.Visible.size()) - 1;
    EXPECT_EQ(last, dialog.CurrentStep);
    if (c.BackTo < 0) {
      EXPECT_FALSE(dialog.BtnPrevious->isEnabled());
      continue;
    }
    Click(dialog.BtnPrevious);
    EXPECT_EQ(c.BackTo, dialog.CurrentStep);
    EXPECT_NE(std::string::npos, dialog.PageHtml().find("Page " + std::to_string(c.BackTo)));
    EXPECT_FALSE(dialog.BtnPrevious->isEnabled());
    EXPECT_TRUE(dialog.BtnNext->isEnabled());
  }
}

TEST_F(RunScriptDlgTest, APeriodWhoseStartIsAfterItsEndKeepsNextDisabled) {
  TdlgRunScript& dialog =
      Open(ScriptText(Step("SetVariable", true, "Audit period", OnDiabetes + " VariableName=\"auditperiod\"",
                           "<Value1>#BLANK</Value1>")));
  ASSERT_NE(nullptr, dialog.Parameter);
  EXPECT_EQ("AuditPeriod", dialog.Parameter->GetParamName());
  EXPECT_TRUE(dialog.PanelDate1->isVisible());
  EXPECT_TRUE(dialog.PanelDate2->isVisible());
  EXPECT_FALSE(dialog.PanelValue1->isVisible());
  EXPECT_EQ("&Between", dialog.LabelDate1->text());
  // "#BLANK": the page starts empty.
  EXPECT_EQ("", dialog.DateEditValue1->text());
  const struct {
    const char* Start;
    const char* End;
    bool NextEnabled;
  } cases[] = {
      {"", "", false},
      {"01/04/2024", "", false},
      {"31/03/2025", "01/04/2024", false},
      {"32/01/2025", "31/03/2025", false},
      {"31/03/2025", "31/03/2025", true},
      {"01/04/2024", "31/03/2025", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Start) + " - " + c.End);
    dialog.DateEditValue1->clear();
    dialog.DateEditValue2->clear();
    QTest::keyClicks(dialog.DateEditValue1, c.Start);
    QTest::keyClicks(dialog.DateEditValue2, c.End);
    Settle(dialog);
    EXPECT_EQ(c.NextEnabled, dialog.BtnNext->isEnabled());
  }
  // Next applies the period and, on the last step, completes the script.
  Click(dialog.BtnNext);
  EXPECT_EQ("01/04/2024", DateToStr(dialog.Parameter->Value1AsDateTime()));
  EXPECT_EQ("31/03/2025", DateToStr(dialog.Parameter->Value2AsDateTime()));
  EXPECT_TRUE(dialog.Script().GetSteps().GetItem(0)->Done);
  EXPECT_TRUE(dialog.ExitEnabled());
  EXPECT_FALSE(dialog.BtnNext->isVisible());
  EXPECT_NE(std::string::npos, dialog.PageHtml().find("Script complete"));
}

TEST_F(RunScriptDlgTest, StopDuringARunShowsReRunAndReRunRunsTheReportAgain) {
  TdlgRunScript& dialog =
      Open(ScriptText(Step("DisplayText", true, "Before the run", OnDiabetes) +
                      Step("ExecuteQuery", true, "The run") + Step("DisplayText", true, "After the run")));
  ASSERT_NE(nullptr, dialog.Query);
  const int sqlID = SQLIDOf("Diabetes register");
  const int me = CurrentUser(*Session->Params).UserID;
  EXPECT_EQ(std::vector<std::string>{std::to_string(sqlID) + "/" + std::to_string(me)}, LockRows());
  // The worker is held while Stop is pressed, so the run meets the stop
  // however fast the report is (the held worker keeps the session busy, so
  // Next is called as its button would).
  std::atomic<bool> release{false};
  SessionWork().Submit("Holding the worker", [&release] {
    while (!release)
      std::this_thread::yield();
  });
  dialog.ActionNextExecute();
  QCoreApplication::processEvents();
  EXPECT_EQ(1, dialog.CurrentStep);
  EXPECT_TRUE(dialog.ProgressFrame1->isVisible());
  EXPECT_FALSE(dialog.RzPanel1->isVisible());
  QTest::mouseClick(dialog.ProgressFrame1->StopButton, Qt::LeftButton);
  release = true;
  Settle(dialog);
  EXPECT_EQ(1, dialog.CurrentStep);
  EXPECT_TRUE(dialog.pnlRerun->isVisible());
  EXPECT_FALSE(dialog.Script().GetSteps().GetItem(1)->Done);
  EXPECT_FALSE(dialog.BtnNext->isEnabled());
  EXPECT_FALSE(dialog.ExitEnabled());
  EXPECT_TRUE(Session->Messages().empty());

  Click(dialog.btnReRun);
  EXPECT_TRUE(dialog.Script().GetSteps().GetItem(1)->Done);
  EXPECT_EQ(2, dialog.CurrentStep);
  // Back on the run's page it offers ReRun instead of running again.
  Click(dialog.BtnPrevious);
  EXPECT_EQ(1, dialog.CurrentStep);
  EXPECT_TRUE(dialog.pnlRerun->isVisible());
  EXPECT_TRUE(dialog.BtnNext->isEnabled());

  // However the runner closes, the script's report is unlocked.
  Session->Prompter.Answers.push_back(mrYes);
  Click(dialog.BtnStop);
  EXPECT_FALSE(dialog.isVisible());
  ASSERT_EQ(1u, Session->Messages().size());
  EXPECT_EQ("Are you sure that you wish to stop this script ?", Session->Messages()[0]);
  Dialog.reset();
  WaitForSessionWork();
  EXPECT_TRUE(LockRows().empty());
}

// The runner goes while its report's run is held at the first statement and
// another job of the runner waits behind it: the run goes on without
// reaching the runner (its progress and its end are the session's), the
// waiting job never runs, and the script's report is unlocked as ever.
TEST_F(RunScriptDlgTest, ARunWhoseRunnerHasGoneNeverReachesItAndTheRunnersWaitingJobNeverRuns) {
  const std::string steps = Step("DisplayText", true, "Before the run", OnDiabetes) +
                            Step("ExecuteQuery", true, "The run") +
                            Step("DisplayText", true, "After the run");
  TdlgRunScript& dialog = Open(ScriptText(steps));
  ASSERT_NE(nullptr, dialog.Query);
  // The run is asked for while the worker is held, so that it is held in
  // turn before it starts (the held worker keeps Next closed, so Next is
  // called as its button would).
  THold worker;
  SessionWork().Submit("Holding the worker", worker.Point());
  dialog.ActionNextExecute();
  ASSERT_EQ(1, dialog.CurrentStep);
  THeldRun run(*dialog.Query);
  const TQueuedJob waiting = QueueJobOf(dialog, "Waiting behind the run");
  worker.Release();
  ASSERT_TRUE(run.WaitHeld());
  Dialog.reset();
  QCoreApplication::processEvents();
  run.Release();
  WaitForSessionWork();
  QCoreApplication::processEvents();
  EXPECT_FALSE(*waiting.Ran);
  EXPECT_FALSE(*waiting.Told);
  EXPECT_TRUE(Session->Messages().empty());
  EXPECT_FALSE(SessionWork().Busy());
  EXPECT_TRUE(LockRows().empty());
  // The session runs the script again.
  TdlgRunScript& again = Open(ScriptText(steps));
  ASSERT_NE(nullptr, again.Query);
  Click(again.BtnNext);
  EXPECT_TRUE(again.Script().GetSteps().GetItem(1)->Done);
  EXPECT_EQ(2, again.CurrentStep);
}

TEST_F(RunScriptDlgTest, TheErrorPageShowsTheErrorAsTextAndReportsIt) {
  const std::string missingGUID = "{0A1B2C3D-0000-4000-8000-00000000ABCD}";
  const struct {
    const char* Case;
    std::string Steps;
    std::string Escaped;
    std::string Report;
  } cases[] = {
      {"a report that is not stored",
       Step("DisplayText", true, "Open &lt;b&gt;it&lt;/b&gt; &amp; go", "QueryGUID=\"" + missingGUID + "\""),
       "Step 0<BR>Unable to find report for step Open &lt;b&gt;it&lt;/b&gt; &amp; go<BR>GUID: " + missingGUID,
       "Running Script Test script\r\nStep 0\r\nUnable to find report for step Open <b>it</b> & "
       "go\r\nGUID: " +
           missingGUID},
      {"a variable the report lacks",
       Step("DisplayText", true, "Intro", OnDiabetes) +
           Step("SetVariable", true, "Set it", "VariableName=\"&lt;img src=x&gt;\""),
       "Step 1<BR>Diabetes register<BR>Unable to locate variable &lt;img src=x&gt;",
       "Running Script Test script\r\nStep 1\r\nDiabetes register\r\nUnable to locate variable <img src=x>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    std::vector<std::string> reports;
    std::string attached;
    ScriptErrorSupportReport = [&](QWidget*, const std::string& text, const std::string& logFile) {
      reports.push_back(text);
      attached = logFile;
    };
    TdlgRunScript& dialog = Open(ScriptText(c.Steps));
    if (!dialog.ExitEnabled()) Click(dialog.BtnNext);
    EXPECT_NE(std::string::npos, dialog.PageHtml().find(c.Escaped)) << dialog.PageHtml();
    EXPECT_EQ(std::string::npos, dialog.PageHtml().find("<b>it</b>"));
    EXPECT_EQ(std::string::npos, dialog.PageHtml().find("<img src=x>"));
    EXPECT_EQ(std::vector<std::string>{c.Report}, reports);
    EXPECT_EQ(Session->DataModule->GetErrorLogFileName(), attached);
    EXPECT_TRUE(dialog.ExitEnabled());
    EXPECT_FALSE(dialog.BtnNext->isVisible());
    EXPECT_FALSE(dialog.BtnPrevious->isVisible());
    EXPECT_FALSE(dialog.BtnStop->isVisible());
    EXPECT_FALSE(dialog.pagesScript->isVisible());
    SaveScreenshot(dialog, "RunScriptDlg-Error");
    // Exit closes without asking.
    Click(dialog.BtnExit);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(Session->Messages().empty());
    Dialog.reset();
    WaitForSessionWork();
    EXPECT_TRUE(LockRows().empty());
  }
}

TEST_F(RunScriptDlgTest, AScriptThatCannotBeReadIsToldAndTheRunnerCloses) {
  for (const char* text : {"<Script ScriptName=\"Broken\"><ScriptSteps>", "not xml at all"}) {
    SCOPED_TRACE(text);
    Session->Prompter.Entries.clear();
    TdlgRunScript& dialog = Open(text);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QDialog::Rejected, dialog.result());
    ASSERT_EQ(1u, Session->Messages().size());
    EXPECT_EQ("Unable to load the script " + dialog.ScriptFile, Session->Messages()[0]);
  }
}

TEST_F(RunScriptDlgTest, TheDemoScriptSetsTheAuditPeriodRunsTheReportAndListsItsFiles) {
  const std::string file = Session->Params->SQLScriptPath + "/Diabetes audit.kqs";
  Dialog = std::make_unique<TdlgRunScript>(Session->Context());
  Dialog->ScriptFile = file;
  Dialog->show();
  Settle(*Dialog);
  TdlgRunScript& dialog = *Dialog;
  EXPECT_EQ("Running Script - Diabetes audit", dialog.windowTitle().toStdString());
  SaveScreenshot(dialog, "RunScriptDlg-SetVariable");
  // The period the report holds is offered: Next is enabled at once.
  EXPECT_FALSE(dialog.DateEditValue1->text().isEmpty());
  Click(dialog.BtnNext);
  // The run went on to the output files by itself.
  EXPECT_EQ(2, dialog.CurrentStep);
  EXPECT_EQ(dialog.TabOutputs, dialog.pagesScript->currentWidget());
  Settle(dialog);
  QStringList files;
  for (int i = 0; i < dialog.OutputFileFrame1->RowCount(); ++i)
    files << dialog.OutputFileFrame1->lvFiles->topLevelItem(i)->text(0);
  EXPECT_TRUE(files.contains("Diabetes register_Register.csv")) << files.join(", ").toStdString();
  Click(dialog.BtnNext);
  EXPECT_TRUE(dialog.ExitEnabled());
  Click(dialog.BtnExit);
  Dialog.reset();
  WaitForSessionWork();
  EXPECT_TRUE(LockRows().empty());
}
