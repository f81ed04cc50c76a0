// The designer's search and replace pane, driven with the keyboard in a
// designer window on the demo setup: searching again and backwards across
// statements, the search history, a single replace and its " Not found",
// and Replace all on the selected statements only.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "designer/uSQLForm.h"
#include "designer/uSearchReplace.h"
#include "designer/uStatementsPane.h"
#include "tests/designer/DesignerFormSupport.h"
#include "ui/uQtAdapt.h"

namespace {

class SearchReplaceTest : public DesignerFormTest {
protected:
  TqWizSearchFrame& Search() const { return *Form->QueryWizards->SearchFrame; }
  TqWizReplaceFrame& Replace() const { return *Form->QueryWizards->ReplaceFrame; }
  void Keys(QKeySequence::StandardKey key) {
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::keyBindings(key).value(0));
  }
  std::string Result() const { return StdStr(Search().lblResult->text()); }
  std::string Selected() const { return StdStr(Editor().textCursor().selectedText()); }
  int Current() const { return Form->FrameStatements->CurrentStatementIndex(); }
};

TEST_F(SearchReplaceTest, SearchGoesOnAfterEachHitAndBackwardsFindsTheHitBeforeTheCaret) {
  const std::string first = "select pat from x -- pat";
  OpenDesigner({first, "select y from z", "select PAT from z"});
  const int second = static_cast<int>(first.rfind("pat")) + 1;

  Keys(QKeySequence::Find);
  ASSERT_TRUE(Form->QueryWizards->isVisible());
  EXPECT_TRUE(Form->Shell().Action("dxBarBSearch")->isChecked());
  ASSERT_TRUE(Search().cbSearch->isAncestorOf(QApplication::focusWidget()) ||
              Search().cbSearch == QApplication::focusWidget());
  EXPECT_FALSE(Search().btnSearch->isEnabled());
  QTest::keyClicks(QApplication::focusWidget(), "pat");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ("Found in Statement 1, Position 8", Result());
  EXPECT_EQ("pat", Selected());
  EXPECT_EQ(&Editor(), QApplication::focusWidget());
  EXPECT_EQ("Search again", StdStr(Search().btnSearch->text()));

  // Search again (the standard key, from the editor) goes on after the hit.
  Keys(QKeySequence::FindNext);
  EXPECT_EQ("Found in Statement 1, Position " + std::to_string(second), Result());
  Keys(QKeySequence::FindNext);
  EXPECT_EQ("Found in Statement 3, Position 8", Result());
  EXPECT_EQ(2, Current());
  EXPECT_EQ("PAT", Selected());
  Keys(QKeySequence::FindNext);
  EXPECT_EQ("Not Found", Result());

  // Backwards from the hit in statement 3: the last hit of statement 1, as
  // statement 2 has none; then the one before it.
  Search().pnlResult->show();
  Form->QueryWizards->SelectHit(2, 8, 3);
  Keys(QKeySequence::FindPrevious);
  EXPECT_EQ("Found in Statement 1, Position " + std::to_string(second), Result());
  EXPECT_EQ(0, Current());
  Keys(QKeySequence::FindPrevious);
  EXPECT_EQ("Found in Statement 1, Position 8", Result());
  Keys(QKeySequence::FindPrevious);
  EXPECT_EQ("Not Found", Result());

  // With the direction chosen in the frame, from the caret: the hit before it.
  Editor().SetCursorBytePosition(static_cast<int>(first.find(" --")));
  Search().rbBackwards->setChecked(true);
  QTest::mouseClick(Search().btnSearch, Qt::LeftButton);
  EXPECT_EQ("Found in Statement 1, Position 8", Result());

  // The history holds a text once whatever its case; a new text starts at the caret again.
  Search().cbSearch->setFocus();
  Search().cbSearch->setEditText("PAT");
  EXPECT_FALSE(Search().pnlResult->isVisible());
  EXPECT_EQ("Search", StdStr(Search().btnSearch->text()));
  QTest::keyClick(Search().cbSearch, Qt::Key_Return);
  EXPECT_EQ(1, Search().cbSearch->count());

  // The key pressed inside the pane closes it and releases the button.
  Search().cbSearch->setFocus();
  Keys(QKeySequence::Find);
  EXPECT_FALSE(Form->QueryWizards->isVisible());
  EXPECT_FALSE(Form->Shell().Action("dxBarBSearch")->isChecked());
}

TEST_F(SearchReplaceTest, ASingleReplaceAsksAndAHitInAnotherStatementIsNotFound) {
  OpenDesigner({"select old from t", "select old from u"});
  Form->Shell().Action("dxBarBReplace")->trigger();
  ASSERT_TRUE(Replace().isVisible());
  EXPECT_EQ(1, Form->QueryWizards->cbMode->currentIndex());
  QTest::keyClicks(Replace().cbSearch, "OLD");
  QTest::keyClicks(Replace().cbReplace, "new");
  Session->Prompter.Answers = {mrYes};
  QTest::keyClick(Replace().cbReplace, Qt::Key_Return);
  ASSERT_EQ(1u, Session->Prompter.Entries.size());
  EXPECT_EQ("Replace this occurrence ?", Session->Prompter.Entries[0].Message);
  EXPECT_EQ("select new from t", Form->Query().GetStatements().GetItem(0)->GetSQL());
  EXPECT_TRUE(Form->Modified);

  // The next hit is in statement 2: reported, nothing changed.
  QTest::mouseClick(Replace().btnReplace, Qt::LeftButton);
  ASSERT_EQ(2u, Session->Prompter.Entries.size());
  EXPECT_EQ("OLD Not found", Session->Prompter.Entries[1].Message);
  EXPECT_EQ(TMsgDlgType::mtInformation, Session->Prompter.Entries[1].DlgType);
  EXPECT_EQ((std::vector<std::string>{"select new from t", "select old from u"}), SQLOf(Form->Query()));
  EXPECT_EQ(0, Current());
}

TEST_F(SearchReplaceTest, ReplaceAllChangesTheSelectedStatementsOnly) {
  OpenDesigner({"select old from t", "select Old from u", "select x from v where old = OLD"});
  Form->FrameStatements->Frame().SelectStatements({0, 2});
  Form->Shell().Action("dxBarBReplace")->trigger();
  QTest::keyClicks(Replace().cbSearch, "old");
  QTest::keyClicks(Replace().cbReplace, "new");
  Replace().chkReplaceAll->setChecked(true);
  QTest::keyClick(Replace().cbSearch, Qt::Key_Return);
  EXPECT_EQ(
      (std::vector<std::string>{"select new from t", "select Old from u", "select x from v where new = new"}),
      SQLOf(Form->Query()));
  // It says how many it replaced, and in which statements.
  TStatementList& statements = Form->Query().GetStatements();
  ASSERT_EQ(1u, Session->Prompter.Entries.size());
  EXPECT_EQ("3 replacements made in:\r\n" + statements.GetItem(0)->GetCaption() + "\r\n" +
                statements.GetItem(2)->GetCaption(),
            Session->Prompter.Entries[0].Message);
  EXPECT_EQ(TMsgDlgType::mtInformation, Session->Prompter.Entries[0].DlgType);
  EXPECT_EQ(1, Replace().cbReplace->count());

  Replace().cbSearch->setEditText("absent");
  QTest::keyClick(Replace().cbSearch, Qt::Key_Return);
  ASSERT_EQ(2u, Session->Prompter.Entries.size());
  EXPECT_EQ("absent Not found", Session->Prompter.Entries[1].Message);
  EXPECT_EQ(1, Replace().cbSearch->count());
}

} // namespace
