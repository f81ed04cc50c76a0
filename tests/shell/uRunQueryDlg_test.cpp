// The run dialog and the iterator dialog on the demo setup, driven headless:
// the password box, a lock held by another user, the lock released however
// the dialog closes, the iterator's refusals, an iterated run gathered in a
// workbook and the workbook opened on the desktop.

#include "shell/uRunQueryDlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "designer/uOutputFileFrame.h"
#include "designer/uParamDlg.h"
#include "designer/uParamListFrame.h"
#include "designer/uProgressFrame.h"
#include "designer/uSQLHelpListDlg.h"
#include "engine/uQueryParams.h"
#include "engine/uQueryRunner.h"
#include "engine/uSQLHelp.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksOSUtilities.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uSQLUsers.h"
#include "shell/uIteratorDlg.h"
#include "shell/uQueryFinishedDlg.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/RunDialogsTestSupport.h"
#include "tests/support/ForeignRunTurn.h"
#include "tests/support/HeldRun.h"

namespace {

// Each test opens one run dialog through Open, drives its widgets with synthetic clicks and keys,
// and lets Settle or WaitForSessionWork drain the background work before it checks anything.
// Results are read from the session's recorded messages, from the lock rows and, where storage
// matters, from a query reopened on the worker. The fixture owns the dialog, so a test destroys it
// with Dialog.reset(), waits for the session, and only then expects its lock to be gone. The hooks
// take the place of dialogs that would otherwise wait for a user.
class RunQueryDlgTest : public RunDialogsTest {
protected:
  void TearDown() override {
    // The dialog goes first, while the session it was built on still exists. The hooks hold
    // lambdas that capture locals of the test body by reference, and those locals are already gone
    // here, so a hook left set could be called with dangling references.
    Dialog.reset();
    QueryFinishedDlgHook = nullptr;
    AskQueryPassword = nullptr;
    RunDialogsTest::TearDown();
  }
  // make_unique builds the new dialog before the assignment destroys an earlier one, so a test
  // that reopens a report resets Dialog first; otherwise two dialogs would briefly compete for the
  // same lock. The returned reference is valid only until the next Open or reset.
  TRunQueryDlg& Open(const std::string& name) {
    Dialog = std::make_unique<TRunQueryDlg>(Session->Context(), name);
    Dialog->show();
    Settle(*Dialog);
    return *Dialog;
  }
  // Builds the text LockRows gives for a lock held by the current user: report id, slash, user id.
  // Report 12 locked by user 3 is "12/3".
  std::string MyLock(const std::string& name) {
    return std::to_string(SQLIDOf(name)) + "/" + std::to_string(CurrentUser(*Session->Params).UserID);
  }
  // The lambda captures by reference, so this relies on OnWorker returning only once the job has
  // run. An ASSERT inside it leaves the lambda alone: a failed Open records a failure and skips
  // the save, but the calling test carries on.
  void SetPassword(const std::string& name, const std::string& password) {
    const int sqlID = SQLIDOf(name);
    OnWorker([&] {
      TVexaQuery query;
      query.SQLID = sqlID;
      ASSERT_TRUE(query.Open());
      query.SetPassword(password);
      ASSERT_TRUE(query.Save());
    });
  }
  // Null until Open and again after reset, which the tests use to time the dialog's destruction.
  std::unique_ptr<TRunQueryDlg> Dialog;
};

} // namespace

TEST_F(RunQueryDlgTest, AReportWhosePasswordIsNotGivenIsNeitherLockedNorShown) {
  const std::string report = "Medication by BNF chapter";
  SetPassword(report, "open sesame");
  // The wrong password is the right one with a single character added, so a check that compared
  // only the beginning would let it through and fail the case.
  const struct {
    const char* Case;
    bool Cancel;
    const char* Typed;
    bool Shown;
  } cases[] = {
      {"cancelled", true, "", false},
      {"wrong password", false, "open sesame!", false},
      {"right password", false, "open sesame", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    bool asked = false;
    // The query password dialog's place: the answer is checked against the
    // stored (enciphered) password as that dialog does.
    AskQueryPassword = [&](QWidget*, TVexaQuery& query) {
      asked = true;
      return !c.Cancel && query.GetPassword() == c.Typed;
    };
    TRunQueryDlg& dialog = Open(report);
    EXPECT_TRUE(asked);
    EXPECT_EQ(c.Shown, dialog.Prepared());
    EXPECT_EQ(c.Shown, dialog.isVisible());
    EXPECT_EQ(c.Shown, dialog.Locked());
    EXPECT_TRUE(Session->Messages().empty());
    // One expectation covers both outcomes: a shown dialog holds exactly one lock, the current
    // user's, and a refused one leaves the table with no rows at all.
    EXPECT_EQ(c.Shown ? std::vector<std::string>{MyLock(report)} : std::vector<std::string>{}, LockRows());
    Dialog.reset();
    // The lock rows are read only after the session's queued work has finished, so a release still
    // under way is not mistaken for a lock left behind.
    WaitForSessionWork();
    EXPECT_TRUE(LockRows().empty());
  }
  SetPassword(report, "");
}

TEST_F(RunQueryDlgTest, AReportLockedByAnotherUserIsToldAndNotShown) {
  const int sqlID = SQLIDOf("Diabetes register");
  Execute("insert into KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) values (:SQLID, :USERID, :LOCKDATE, "
          ":LOCKTIME)",
          {Variant(sqlID), Variant(DesignerUser.UserID), Variant(DateOf(Now())), Variant("0930")});
  // Taken after the insert and before the dialog opens, so the later comparison would show the
  // foreign row being removed, replaced or joined by another.
  const std::vector<std::string> before = LockRows();
  TRunQueryDlg& dialog = Open("Diabetes register");
  EXPECT_FALSE(dialog.Prepared());
  EXPECT_FALSE(dialog.isVisible());
  ASSERT_EQ(1u, Session->Messages().size());
  // rfind with position 0 can match only at the start, so it returns 0 for a message with this
  // prefix and npos otherwise. The text after the prefix is not checked.
  EXPECT_EQ(0u, Session->Messages()[0].rfind("Query locked by User :", 0)) << Session->Messages()[0];
  EXPECT_EQ(TMsgDlgType::mtInformation, Session->Prompter.Entries[0].DlgType);
  Dialog.reset();
  WaitForSessionWork();
  // The other user's lock stays as it was.
  EXPECT_EQ(before, LockRows());
  // The row was inserted directly and belongs to no dialog, so the test has to delete it itself.
  Execute("delete from KSSQLLOCKS", {});
}

TEST_F(RunQueryDlgTest, TheLockIsReleasedHoweverTheDialogCloses) {
  // Each way of closing is a function run on the open dialog. The last one does not close it at
  // all but throws, which leaves the release to the dialog's destruction.
  const struct {
    const char* Case;
    std::function<void(TRunQueryDlg&)> Close;
  } cases[] = {
      {"Close button", [](TRunQueryDlg& d) { QTest::mouseClick(d.BtnClose, Qt::LeftButton); }},
      {"Escape", [](TRunQueryDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"window closed", [](TRunQueryDlg& d) { d.close(); }},
      {"accepted", [](TRunQueryDlg& d) { d.accept(); }},
      {"an exception while it is open", [](TRunQueryDlg&) { throw std::runtime_error("unwinding"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TRunQueryDlg& dialog = Open("Diabetes register");
    ASSERT_TRUE(dialog.Prepared());
    EXPECT_EQ("Run Query - Diabetes register", dialog.windowTitle().toStdString());
    EXPECT_EQ("1.00", dialog.capVersion->text().toStdString());
    EXPECT_TRUE(dialog.PageShown(dialog.pgVariables));
    EXPECT_EQ(std::vector<std::string>{MyLock("Diabetes register")}, LockRows());
    // In the throwing case the visibility check is skipped, because the dialog is still on screen
    // when the handler is reached. The reset below then destroys it, and the lock must be gone
    // just as in the other cases.
    try {
      c.Close(dialog);
      EXPECT_FALSE(dialog.isVisible());
    } catch (const std::runtime_error&) {
    }
    Dialog.reset();
    WaitForSessionWork();
    EXPECT_TRUE(LockRows().empty());
  }
}

// The dialog goes while its run is held at the report's first statement and
// another job of the dialog waits behind it: the run goes on without
// reaching the dialog (its progress and its end are the session's), the
// waiting job never runs, and the report's lock is released as ever.
TEST_F(RunQueryDlgTest, ARunWhoseDialogHasGoneNeverReachesItAndTheDialogsWaitingJobNeverRuns) {
  TRunQueryDlg& dialog = Open("Diabetes register");
  ASSERT_TRUE(dialog.Prepared());
  bool finished = false;
  QueryFinishedDlgHook = [&finished](bool) {
    finished = true;
    return false;
  };
  // The hold is put on the query before Execute is clicked, so the run cannot get past its first
  // statement unnoticed.
  THeldRun run(dialog.Runner().GetQuery());
  QTest::mouseClick(dialog.BtnExecute, Qt::LeftButton);
  ASSERT_TRUE(run.WaitHeld());
  // Queued only once the run is known to be held, which guarantees that this job is behind it and
  // has not started when the dialog goes.
  const TQueuedJob waiting = QueueJobOf(dialog, "Waiting behind the run");
  // From here the dialog reference dangles; the test touches only the hold, the queued job's flags
  // and the session.
  Dialog.reset();
  QCoreApplication::processEvents();
  run.Release();
  WaitForSessionWork();
  // The run's end may have posted events to this thread. Delivering them now gives a late call to
  // the hook or the dialog the chance to show itself before the checks.
  QCoreApplication::processEvents();
  EXPECT_FALSE(*waiting.Ran);
  EXPECT_FALSE(*waiting.Told);
  EXPECT_FALSE(finished);
  EXPECT_TRUE(Session->Messages().empty());
  EXPECT_FALSE(SessionWork().Busy());
  EXPECT_TRUE(LockRows().empty());
  // The session runs the report again.
  TRunQueryDlg& again = Open("Diabetes register");
  ASSERT_TRUE(again.Prepared());
  QTest::mouseClick(again.BtnExecute, Qt::LeftButton);
  Settle(again);
  // The same hook that stayed silent above is called by this ordinary run, which shows that the
  // earlier false was not due to a hook that never works.
  EXPECT_TRUE(finished);
}

// The demo's reports were never run: their files hold no run period.
TEST_F(RunQueryDlgTest, AReportNeverRunHasItsRunTimeNotMeasured) {
  TRunQueryDlg& dialog = Open("Practice indicators");
  ASSERT_TRUE(dialog.Prepared());
  EXPECT_EQ("Not run", dialog.CaptionRun->text().toStdString());
  EXPECT_EQ("Not measured", dialog.capRunTime->text().toStdString());
}

TEST_F(RunQueryDlgTest, AnIteratedRunNeedsItsChoicesAndGathersItsSheetsInTheWorkbookNamed) {
  TRunQueryDlg& dialog = Open("Condition register");
  ASSERT_TRUE(dialog.Prepared());
  EXPECT_TRUE(dialog.PageShown(dialog.pgExcelOptions));
  // The dialog and the iterator share this runner: the iterator stores the chosen variable and
  // help in it, and the dialog's next run reads them from there.
  TVexaQueryRunner& runner = dialog.Runner();

  // The iterator dialog refuses until a variable and a list are chosen.
  TIteratorDlg iterator(Session->Context(), runner);
  iterator.show();
  Settle(iterator);
  EXPECT_FALSE(iterator.CBSQLHelp->isEnabled());
  QTest::mouseClick(iterator.BtnOK, Qt::LeftButton);
  ASSERT_EQ(1u, Session->Messages().size());
  EXPECT_EQ("You must define a parameter to iterate", Session->Messages()[0]);
  EXPECT_TRUE(iterator.isVisible());
  QTreeWidget* variables = iterator.ParamListFrame1->RzListParams;
  ASSERT_EQ(1, variables->topLevelItemCount());
  // Item views take mouse events through their viewport, so the click goes there, at the centre of
  // the row's rectangle.
  QTest::mouseClick(variables->viewport(), Qt::LeftButton, {},
                    variables->visualItemRect(variables->topLevelItem(0)).center());
  Settle(iterator);
  EXPECT_TRUE(iterator.CBSQLHelp->isEnabled());
  ASSERT_EQ(1, iterator.CBSQLHelp->count());
  EXPECT_EQ("Chronic conditions", iterator.CBSQLHelp->itemText(0).toStdString());
  // Index -1 means no current entry. Even a single suitable help is not preselected, which is why
  // the OK click below is refused a second time.
  EXPECT_EQ(-1, iterator.CBSQLHelp->currentIndex());
  QTest::mouseClick(iterator.BtnOK, Qt::LeftButton);
  EXPECT_EQ(2u, Session->Messages().size());
  EXPECT_TRUE(iterator.isVisible());
  iterator.CBSQLHelp->setCurrentIndex(0);
  QTest::mouseClick(iterator.BtnOK, Qt::LeftButton);
  Settle(iterator);
  EXPECT_EQ(QDialog::Accepted, iterator.result());
  EXPECT_FALSE(iterator.isVisible());
  EXPECT_EQ(0, runner.ParamIndex);
  EXPECT_EQ("Chronic conditions", runner.GetHelp().GetHelpName());
  // Still the two refusals from before: the accepted choice adds no message. The counts in this
  // test accumulate, so each later number includes these.
  EXPECT_EQ(2u, Session->Messages().size());

  // A first run without the iterator writes the report's own workbook.
  std::vector<bool> offered;
  QueryFinishedDlgHook = [&offered](bool showOpenSpreadsheet) {
    offered.push_back(showOpenSpreadsheet);
    return false;
  };
  // An index of -1 switches iteration off, while the help chosen above stays in the runner.
  // Setting the index back to 0 further down is enough to iterate again.
  runner.ParamIndex = -1;
  QTest::mouseClick(dialog.BtnExecute, Qt::LeftButton);
  Settle(dialog);
  EXPECT_EQ(std::vector<bool>{true}, offered);
  ASSERT_TRUE(runner.GetQuery().WorkbookExists());
  // The output files page shows the run's files, the workbook first, present.
  EXPECT_TRUE(dialog.PageShown(dialog.pgOutputs));
  EXPECT_EQ(dialog.pgOutputs, dialog.RzPageControl1->currentWidget());
  ASSERT_GE(dialog.OutputFileFrame1->RowCount(), 1);
  EXPECT_EQ(runner.GetQuery().GetWorkbookPath(), dialog.OutputFileFrame1->RowFile(0));
  EXPECT_EQ(0, dialog.OutputFileFrame1->RowImage(0));
  EXPECT_TRUE(dialog.OutputFileFrame1->actOpenOutput->isEnabled());
  EXPECT_FALSE(dialog.ProgressFrame1->isVisible());
  EXPECT_FALSE(dialog.ProgressFrame1->StopButton->isEnabled());

  // Iterated, the sheets must go to a workbook of their own.
  runner.ParamIndex = 0;
  QTest::mouseClick(dialog.BtnExecute, Qt::LeftButton);
  Settle(dialog);
  ASSERT_EQ(3u, Session->Messages().size());
  EXPECT_EQ("You must specify an Excel spreadsheet to copy the iterated output to", Session->Messages()[2]);
  EXPECT_EQ(dialog.pgExcelOptions, dialog.RzPageControl1->currentWidget());
  // The count has not moved since the first run, so the refused run never reached the point where
  // a finished run is announced.
  EXPECT_EQ(1u, offered.size());
  // With iteration on and no workbook named, there is nothing to open, so the call throws even
  // though the callback would report success.
  EXPECT_THROW(runner.OpenInExcel([](const std::string&, const std::string&) { return true; }), Exception);

  const std::string gathered = Folder.File("gathered.xlsx");
  dialog.EditCopyExcel->setText(QString::fromStdString(gathered));
  QTest::mouseClick(dialog.BtnExecute, Qt::LeftButton);
  Settle(dialog);
  EXPECT_EQ(3u, Session->Messages().size()) << Session->Messages().back();
  EXPECT_EQ(2u, offered.size());
  EXPECT_TRUE(std::filesystem::exists(gathered));
  EXPECT_TRUE(dialog.BtnExecute->isVisible());
  std::vector<std::string> opened;
  // The callback records what it was asked to open and returns false, and that false comes back as
  // the result. One recorded entry therefore shows that the named workbook was tried once, in its
  // own folder.
  EXPECT_FALSE(runner.OpenInExcel([&opened](const std::string& file, const std::string& folder) {
    opened.push_back(file + " in " + folder);
    return false;
  }));
  EXPECT_EQ(std::vector<std::string>{gathered + " in " + Folder.Path().string()}, opened);

  // Closing after a run asks whether to keep the run time.
  Session->Prompter.Answers.push_back(mrNo);
  QTest::mouseClick(dialog.BtnClose, Qt::LeftButton);
  Settle(dialog);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ("Do you wish to save the running time for this report ?", Session->Messages().back());
  Dialog.reset();
  WaitForSessionWork();
  EXPECT_TRUE(LockRows().empty());
}

TEST_F(RunQueryDlgTest, TheVariablesPageSetsPublishedValuesAndClosingOffersToSaveThem) {
  const std::string report = "Hypertension blood pressure control";
  // The order matters: the first case must find the stored 140 untouched, and the second
  // overwrites it with 150. Reversed, the unsaved case would read 150 and fail.
  const struct {
    const char* Case;
    TModalResult Answer;
    const char* Stored;
  } cases[] = {
      {"not saved", mrNo, "140"},
      {"saved", mrYes, "150"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TRunQueryDlg& dialog = Open(report);
    ASSERT_TRUE(dialog.Prepared());
    TParamListFrame& frame = *dialog.ParamListFrame1;
    // Run mode: the published variables, sorted; nothing added or deleted.
    EXPECT_TRUE(frame.GetRunMode());
    std::vector<std::string> rows;
    for (int i = 0; i < frame.RowCount(); ++i)
      rows.push_back(frame.RzListParams->topLevelItem(i)->text(0).toStdString());
    EXPECT_EQ(
        (std::vector<std::string>{"AuditPeriod", "DiastolicTarget", "HypertensionCodes", "SystolicTarget"}),
        rows);
    EXPECT_FALSE(frame.ActionAdd->isEnabled());
    dialog.RzPageControl1->setCurrentWidget(dialog.pgVariables);
    // Rows are sorted by name, as checked above, so index 3 is SystolicTarget, after AuditPeriod,
    // DiastolicTarget and HypertensionCodes.
    QTreeWidgetItem* row = frame.RzListParams->topLevelItem(3);
    const QPoint at = frame.RzListParams->visualItemRect(row).center();
    QTest::mouseClick(frame.RzListParams->viewport(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(frame.ActionDelete->isEnabled());
    bool nameReadOnly = false;
    // Must be set up before the double click, because the click does not return until the modal
    // dialog has closed.
    WhenModalOpens("ParamDlg", [&nameReadOnly](QWidget* modal) {
      auto* variable = static_cast<TParamDlg*>(modal);
      nameReadOnly = variable->EditName->isReadOnly();
      variable->EditValue1->setText("150");
      QTest::mouseClick(variable->BtnSave, Qt::LeftButton);
    });
    QTest::mouseDClick(frame.RzListParams->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(nameReadOnly);
    EXPECT_TRUE(frame.GetChanged());
    // The edit reaches the runner's query at once. Whether it also reaches the database is decided
    // only by the answer given on closing.
    EXPECT_EQ("150",
              VarToStr(dialog.Runner().GetQuery().GetParameters().FindByName("SystolicTarget")->GetValue1()));

    Session->Prompter.Answers.push_back(c.Answer);
    QTest::mouseClick(dialog.BtnClose, Qt::LeftButton);
    Settle(dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ("You have changed a variable value, do you wish to save this ?", Session->Messages().back());
    Dialog.reset();
    WaitForSessionWork();
    EXPECT_TRUE(LockRows().empty());
    std::string stored;
    const int sqlID = SQLIDOf(report);
    // A fresh query is opened from the database, so the value read is the stored one and not the
    // edit still held in memory by the dialog.
    OnWorker([&] {
      TVexaQuery query;
      query.SQLID = sqlID;
      ASSERT_TRUE(query.Open());
      stored = VarToStr(query.GetParameters().FindByName("SystolicTarget")->GetValue1());
    });
    EXPECT_EQ(c.Stored, stored);
  }
}

TEST_F(RunQueryDlgTest, TheIteratorsHelpButtonChoosesFromTheHelpListBySuitableType) {
  TRunQueryDlg& dialog = Open("Condition register");
  ASSERT_TRUE(dialog.Prepared());
  TIteratorDlg iterator(Session->Context(), dialog.Runner());
  iterator.show();
  Settle(iterator);
  EXPECT_FALSE(iterator.BtnSQLHelpCats->isEnabled());
  ASSERT_TRUE(
      iterator.ParamListFrame1->SelectParameter(dialog.Runner().GetQuery().GetParameters().GetItem(0)));
  Settle(iterator);
  ASSERT_TRUE(iterator.BtnSQLHelpCats->isEnabled());
  // The variable's own help is listed, not chosen: the choice comes from the help list.
  ASSERT_EQ(1, iterator.CBSQLHelp->count());
  EXPECT_EQ(-1, iterator.CBSQLHelp->currentIndex());
  std::vector<std::string> offered;
  std::string mode;
  WhenModalOpens("SQLHelpListDlg", [&](QWidget* modal) {
    auto* list = static_cast<TSQLHelpListDlg*>(modal);
    // Waits up to 1000 rounds of 10 ms, about ten seconds, for the list to load. The tree is read
    // only after that, since a half-loaded one would give too few helps.
    for (int i = 0; i < 1000 && (list->Loading() || SessionWork().Busy()); ++i)
      QTest::qWait(10);
    list->Shell().UpdateActions();
    mode = list->BtnOK->text().toStdString();
    QTreeWidgetItem* root = list->TreeSQLHelp->topLevelItem(0);
    // The helps sit two levels below the root, so only the grandchildren's names are collected and
    // the groups between are passed over.
    for (int i = 0; i < root->childCount(); ++i)
      for (int j = 0; j < root->child(i)->childCount(); ++j)
        offered.push_back(root->child(i)->child(j)->text(0).toStdString());
    TSQLHelp* help = SharedSQLHelpList()->FindByName("Chronic conditions");
    list->TreeSQLHelp->setCurrentItem(list->HelpNode(help));
    // A click on a disabled button would do nothing and leave the modal dialog open, hanging the
    // test. The failure is recorded without leaving the lambda so that reject can still end the
    // dialog.
    if (!list->BtnOK->isEnabled()) {
      ADD_FAILURE() << "Select stays disabled";
      list->reject();
      return;
    }
    QTest::mouseClick(list->BtnOK, Qt::LeftButton);
  });
  QTest::mouseClick(iterator.BtnSQLHelpCats, Qt::LeftButton);
  EXPECT_EQ("Select", mode);
  // Only text helps suit the text variable.
  EXPECT_EQ(std::vector<std::string>{"Chronic conditions"}, offered);
  ASSERT_EQ(1, iterator.CBSQLHelp->count());
  EXPECT_EQ("Chronic conditions", iterator.CBSQLHelp->currentText().toStdString());
  QTest::mouseClick(iterator.BtnOK, Qt::LeftButton);
  Settle(iterator);
  EXPECT_EQ(QDialog::Accepted, iterator.result());
  EXPECT_EQ("Chronic conditions", dialog.Runner().GetHelp().GetHelpName());
}

// Another process runs the report into the same output folder: the dialog's
// run waits for its turn and says so, Stop (the real button) stops the wait
// with nothing run, and once the other run has ended a run goes through.
TEST_F(RunQueryDlgTest, ARunWaitingForItsTurnSaysSoAndStopEndsTheWait) {
  TRunQueryDlg& dialog = Open("Diabetes register");
  ASSERT_TRUE(dialog.Prepared());
  TForeignRunTurn other(Session->Params->DefaultOutputPath, DiabetesGUID);
  ASSERT_TRUE(other.Started());
  const std::string& turnFile = other.File;
  // Polls for up to 3000 rounds of 10 ms, about thirty seconds, and tests the condition once more
  // at the end. qWait keeps the event loop running, so the dialog can update its progress text
  // meanwhile.
  const auto until = [](const std::function<bool()>& condition) {
    for (int i = 0; i < 3000 && !condition(); ++i)
      QTest::qWait(10);
    return condition();
  };
  // Execute is clicked only once the other process really holds the turn file; otherwise the
  // dialog's run could take the turn first and never wait.
  ASSERT_TRUE(until([&] { return IsFileInUse(turnFile); }));
  int finished = 0;
  QueryFinishedDlgHook = [&finished](bool) {
    ++finished;
    return false;
  };
  QTest::mouseClick(dialog.BtnExecute, Qt::LeftButton);
  ASSERT_TRUE(until([&] {
    return dialog.ProgressFrame1->ProgressText().rfind("Waiting for its turn", 0) == 0;
  })) << dialog.ProgressFrame1->ProgressText();
  EXPECT_NE(std::string::npos,
            dialog.ProgressFrame1->ProgressText().find(
                "the report Diabetes register is being run into the same output folder by"));
  ASSERT_TRUE(dialog.ProgressFrame1->StopButton->isEnabled());
  QTest::mouseClick(dialog.ProgressFrame1->StopButton, Qt::LeftButton);
  Settle(dialog);
  EXPECT_EQ(0, finished);
  EXPECT_TRUE(dialog.BtnExecute->isEnabled());
  EXPECT_EQ("Not run", dialog.CaptionRun->text().toStdString());

  other.End();
  QTest::mouseClick(dialog.BtnExecute, Qt::LeftButton);
  Settle(dialog);
  EXPECT_EQ(1, finished);
  EXPECT_NE("Not run", dialog.CaptionRun->text().toStdString());
}

// A run stopped from the dialog says so, as the designer says it, and leaves
// the report's last run as it was: the labels, the report held and its
// catalogue row. A stop asked as the run writes its catalogue row, its
// outputs done, either stops that write (a stopped run as above) or comes
// too late for it (a completed run, told and dated as completed): never a
// dated row behind a run told as stopped, nor a stop told by nothing.
TEST_F(RunQueryDlgTest, AStoppedRunSaysSoAndLeavesTheLastRunAsItWas) {
  // Reads the date from the table itself, apart from what the dialog's query holds. A null field
  // pointer becomes "(null)", so the before and after values can be compared even when there is no
  // date.
  const auto rowRunDate = [this](int sqlID) {
    std::string date;
    OnWorker([&] {
      auto query = Session->DataModule->NewQuery({"select RUNDATE from KSSQLFILES where SQLID = :ID"},
                                                 {Variant(sqlID)});
      query->Open();
      const Variant* value = FindFieldValue("rundate", query->GetDataset());
      date = value ? VarToStr(*value) : "(null)";
      query->Close();
    });
    return date;
  };
  const struct {
    const char* Case;
    bool AtCatalogueRow;
  } cases[] = {{"at its first statement", false}, {"as its catalogue row is written", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // The checks below compare the whole message list, so entries from the previous case must not
    // remain.
    Session->Prompter.Entries.clear();
    TRunQueryDlg& dialog = Open("Diabetes register");
    ASSERT_TRUE(dialog.Prepared());
    TVexaQuery& query = dialog.Runner().GetQuery();
    const int sqlID = query.SQLID;
    // The last run is noted in four places, the catalogue row, the query and two labels, before
    // anything starts. A stopped run must leave all four equal to these.
    const std::string rowDate = rowRunDate(sqlID);
    const TDateTime runDate = query.RunDate;
    const QString lastRun = dialog.CaptionRun->text();
    const QString runTime = dialog.capRunTime->text();
    int finished = 0;
    QueryFinishedDlgHook = [&finished](bool) {
      ++finished;
      return false;
    };
    THold hold;
    std::unique_ptr<THeldRun> held;
    // The catalogue case holds the run through the query's own callback, the other through
    // THeldRun at the first statement. Only one of the two is in force in each pass.
    if (c.AtCatalogueRow)
      query.OnWriteCatalogueRow = [point = hold.Point()](TVexaQuery&) { point(); };
    else
      held = std::make_unique<THeldRun>(query);
    // The cast gives both branches one type, so the reference binds to the hold actually in use
    // and not to a copy.
    const THold& waiting = held ? static_cast<const THold&>(*held) : hold;
    QTest::mouseClick(dialog.BtnExecute, Qt::LeftButton);
    ASSERT_TRUE(waiting.WaitHeld());
    // The catalogue row is written after the outputs, when the last statement is the one a stop
    // message names. With five statements that is index 4; a run held at its start names index 0.
    const int at = c.AtCatalogueRow ? query.GetStatements().GetCount() - 1 : 0;
    const std::string statementName = query.GetStatements().GetItem(at)->StatementName;
    ASSERT_TRUE(dialog.ProgressFrame1->StopButton->isEnabled());
    QTest::mouseClick(dialog.ProgressFrame1->StopButton, Qt::LeftButton);
    // Stop was clicked while the run was still held, so the request is already in place when the
    // run moves on.
    waiting.Release();
    Settle(dialog);
    // The callback refers to this pass's hold, which is destroyed at the end of the loop body, so
    // it is removed as soon as the run has settled.
    query.OnWriteCatalogueRow = nullptr;
    EXPECT_TRUE(dialog.BtnExecute->isVisible());
    EXPECT_TRUE(dialog.BtnExecute->isEnabled());
    // The finished hook is what tells the two outcomes apart. At the catalogue row either is
    // accepted, but each must then be consistent throughout: messages, labels, query and stored
    // date.
    const bool completed = finished > 0;
    if (!c.AtCatalogueRow) {
      EXPECT_FALSE(completed);
    }
    if (completed) {
      EXPECT_EQ(1, finished);
      EXPECT_TRUE(Session->Messages().empty()) << Session->Messages().front();
      EXPECT_NE(runDate.Val, query.RunDate.Val);
      EXPECT_EQ(DateTimeToStr(query.RunDate), dialog.CaptionRun->text().toStdString());
      EXPECT_NE(rowDate, rowRunDate(sqlID));
      EXPECT_TRUE(dialog.Runner().HasRun);
      // A completed run makes the close ask about keeping the run time, so the answer has to be
      // waiting before the button is clicked.
      Session->Prompter.Answers = {mrNo};
    } else {
      EXPECT_EQ(std::vector<std::string>{"Cancelled at your request while running " + statementName + "."},
                Session->Messages());
      EXPECT_EQ(lastRun.toStdString(), dialog.CaptionRun->text().toStdString());
      EXPECT_EQ(runTime.toStdString(), dialog.capRunTime->text().toStdString());
      EXPECT_EQ(runDate.Val, query.RunDate.Val);
      EXPECT_EQ(rowDate, rowRunDate(sqlID));
      // Nothing ran to be kept: the close asks nothing.
      EXPECT_FALSE(dialog.Runner().HasRun);
      // Removes the stop message already checked, so that the test after the close sees only what
      // the close itself asked.
      Session->Prompter.Entries.clear();
    }
    QTest::mouseClick(dialog.BtnClose, Qt::LeftButton);
    Settle(dialog);
    EXPECT_FALSE(dialog.isVisible());
    if (!completed) {
      EXPECT_TRUE(Session->Messages().empty()) << Session->Messages().front();
    }
    Dialog.reset();
  }
}
