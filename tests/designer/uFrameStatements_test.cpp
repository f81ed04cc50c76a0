// The designer's Edit page driven with keys and the mouse: the statement grid
// over the query's own list (moves, clone, delete, drops between designers),
// the SQL editor storing what is typed, the pop-ups, the Ctrl+click on a
// parameter token, layouts, bulk replace and the read-only state of a run.

#include "designer/uFrameStatements.h"

#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QSignalSpy>
#include <QTableView>
#include <algorithm>
#include <filesystem>

#include "engine/outputs/uQueryHitlist.h"
#include "engine/uQueryParams.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostObjects.h"
#include "tests/designer/DesignerEditSupport.h"

namespace {

// Each test builds a query from SQL texts, opens a designer on it, and drives the frame through
// real key and mouse events, its actions or the grid's model. The outcome is read back from the
// query's statements and compared with what the grid and the editor show. Statements are addressed
// by their index in the query and not by grid row, because sorting makes the two differ. The
// fixture keeps designers, queries and the session apart, and a test may close the designers and
// go on with the same query.
class FrameStatementsTest : public DesignerEditTest {
protected:
  // Clicks the grid's row of the statement, with the modifiers.
  void ClickRow(TFrameStatements& frame, int statement, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTableView& grid = frame.Grid();
    const QAbstractItemModel* model = grid.model();
    int row = -1;
    // Column 0 holds the statement's index under the edit role, so the row is found by content and
    // the click still lands correctly in a sorted grid.
    for (int r = 0; r < model->rowCount(); ++r)
      if (model->index(r, 0).data(Qt::EditRole).toInt() == statement) row = r;
    ASSERT_GE(row, 0);
    // visualRect gives viewport coordinates, which is why the click goes to the viewport and not
    // to the grid itself.
    const QRect cell = grid.visualRect(model->index(row, 2));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, cell.center());
  }
  // A new session logged in to the demo's data name, without windows.
  void LogInAgain(const char* dataName) {
    // Designers show queries and queries use the session, so they are dropped in that order before
    // the session goes.
    Designers.clear();
    Queries.clear();
    // Without this line the new session would be constructed while the old one still existed,
    // because an assignment destroys the old object last.
    Session.reset();
    Session = std::make_unique<TShellSession>();
    std::string message;
    int code = 0;
    Session->Params->SetDataName(dataName);
    ASSERT_TRUE(Session->DataModule->Login(Session->Params->GetHostSystemName(), TDemoRunSetup::Login,
                                           TDemoRunSetup::Password, message, code))
        << message;
  }
  void OfferedOnTheDemoDictionary();
  // Puts the caret of the editor at the byte offset and types the keys.
  void TypeAt(TSQLEditor& editor, int bytePosition, const QString& keys) {
    // An empty string of keys only places the caret and gives the editor the focus, which several
    // tests use. Line feeds are sent as the Return key: "\nwhere" splits into an empty part and
    // "where", so Return comes first and then the word.
    editor.setFocus();
    editor.SetCursorBytePosition(bytePosition);
    const QStringList lines = keys.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
      if (i > 0) QTest::keyClick(&editor, Qt::Key_Return);
      QTest::keyClicks(&editor, lines[i]);
    }
  }
};

TEST_F(FrameStatementsTest, TypingStoresTheSQLWithItsLineBreaksAndRecolours) {
  TVexaQuery& query = MakeQuery({"select a\r\nfrom b", "SELECT 2"});
  TTestDesigner& designer = Open(query);
  TSQLEditor& editor = designer.Frame->Editor();
  // The stored CR LF pair counts as one line break in the document, which gives two blocks.
  EXPECT_EQ(2, editor.document()->blockCount());
  QSignalSpy modified(designer.Frame, &TFrameStatements::Modified);
  // Byte positions count the stored text, where the line break takes two bytes: 8 + 2 + 6 = 16 is
  // the end, although the document has only 15 characters there.
  TypeAt(editor, static_cast<int>(std::string("select a\r\nfrom b").size()), "\nwhere c = 'x'");
  TStatement& statement = *query.GetStatements().GetItem(0);
  // The Return typed in the editor is stored as CR LF, like the break that was there before.
  EXPECT_EQ("select a\r\nfrom b\r\nwhere c = 'x'", statement.GetSQL());
  EXPECT_EQ(stDataSet, statement.StatementType);
  EXPECT_GT(modified.count(), 0);
  // The grid's one-line SQL follows.
  EXPECT_EQ("select a from b where c = 'x'",
            designer.Frame->Grid().model()->index(0, 2).data().toString().toStdString());
  // Its tip shows the SQL whole, on its lines.
  EXPECT_EQ("select a\r\nfrom b\r\nwhere c = 'x'",
            designer.Frame->Grid().model()->index(0, 2).data(Qt::ToolTipRole).toString().toStdString());
  // Every keystroke's colouring is the colouring of the whole text.
  EXPECT_EQ(ColourSQL(editor.Text()), editor.Colouring());
  // The keyword of the new line shows in the reserved-words colour.
  const QTextBlock last = editor.document()->lastBlock();
  bool reserved = false;
  // A line may carry several format ranges, so the one covering "where" is looked for: start 0,
  // length 5.
  for (const QTextLayout::FormatRange& range : last.layout()->formats())
    if (range.start == 0 && range.length == 5 && range.format.foreground().color() == editor.Style().Reserved)
      reserved = true;
  EXPECT_TRUE(reserved);
}

TEST_F(FrameStatementsTest, ClickingARowMakesItsStatementCurrent) {
  TVexaQuery& query = MakeQuery({"SELECT 1", "SELECT 2", "SELECT 3"});
  TTestDesigner& designer = Open(query);
  int changes = 0;
  // The query outlives this test's body while the counter does not, so the handler is removed
  // again at the end.
  query.OnStatementChange = [&](TVexaQuery&) { ++changes; };
  ClickRow(*designer.Frame, 2);
  EXPECT_EQ(2, query.CurrentStatementIndex);
  EXPECT_EQ(1, changes);
  EXPECT_EQ("SELECT 3", designer.Frame->Editor().Text());
  EXPECT_EQ(std::vector<int>{2}, designer.Frame->SelectionList());
  // The grid sorted by another column keeps the selection by statement.
  designer.Frame->Grid().sortByColumn(2, Qt::DescendingOrder);
  // In descending order the rows show statements 2, 1, 0, so statement 0 is now in the last row.
  // The Ctrl+click adds it to statement 2, which was selected before the sort.
  ClickRow(*designer.Frame, 0, Qt::ControlModifier);
  EXPECT_EQ((std::vector<int>{0, 2}), designer.Frame->SelectionList());
  query.OnStatementChange = nullptr;
}

TEST_F(FrameStatementsTest, TemplateRowsStandOutInTwoTints) {
  TVexaQuery& query = MakeQuery({"S0", "S1", "S2"});
  query.GetStatements().GetItem(1)->TemplateGUID = "{11111111-2222-3333-4444-555555555555}";
  query.GetStatements().GetItem(2)->TemplateGUID = "{11111111-2222-3333-4444-555555555555}";
  TTestDesigner& designer = Open(query);
  const QAbstractItemModel* model = designer.Frame->Grid().model();
  EXPECT_FALSE(model->index(0, 2).data(Qt::BackgroundRole).isValid());
  // Both statements carry the same template GUID, so the two tints come from the position and not
  // from the template.
  const QColor odd = model->index(1, 2).data(Qt::BackgroundRole).value<QColor>();
  const QColor even = model->index(2, 2).data(Qt::BackgroundRole).value<QColor>();
  EXPECT_TRUE(odd.isValid());
  EXPECT_TRUE(even.isValid());
  EXPECT_NE(odd, even);
}

TEST_F(FrameStatementsTest, MovingSelectedRowsUpAndDown) {
  TVexaQuery& query = MakeQuery({"S0", "S1", "S2", "S3", "S4"});
  TTestDesigner& designer = Open(query);
  TFrameStatements& frame = *designer.Frame;
  ClickRow(frame, 2);
  ClickRow(frame, 4, Qt::ControlModifier);
  // Sets the current statement to a known one of the two selected, so that the checks can follow
  // it from 2 to 1 and back.
  query.SetCurrentStatementQuiet(2);
  ASSERT_TRUE(frame.CanMoveUp());
  frame.ActionUpExecute();
  // Each selected statement changes places with its upper neighbour: S2 passes S1 and S4 passes
  // S3. The selection moves along, from {2, 4} to {1, 3}.
  EXPECT_EQ((std::vector<std::string>{"S0", "S2", "S1", "S4", "S3"}), SQLOf(query));
  EXPECT_EQ((std::vector<int>{1, 3}), frame.SelectionList());
  EXPECT_EQ(1, query.CurrentStatementIndex);
  std::vector<int> selectedRows;
  // The view's own selection is checked too, since SelectionList alone would not show that the
  // highlighted rows had stayed behind.
  for (const QModelIndex& row : frame.Grid().selectionModel()->selectedRows())
    selectedRows.push_back(row.data(Qt::EditRole).toInt());
  // Qt promises no order for selectedRows, so the indexes are sorted before comparing.
  std::sort(selectedRows.begin(), selectedRows.end());
  EXPECT_EQ((std::vector<int>{1, 3}), selectedRows);
  // The default names follow the positions.
  EXPECT_EQ("Statement 2", query.GetStatements().GetItem(1)->StatementName);
  frame.ActionDownExecute();
  EXPECT_EQ((std::vector<std::string>{"S0", "S1", "S2", "S3", "S4"}), SQLOf(query));
  EXPECT_EQ(2, query.CurrentStatementIndex);
  // The last row cannot go further down, the first not further up.
  frame.SelectStatements({4});
  // Both limits depend on the selection: statement 4 is the last of five, and statement 0 the
  // first.
  EXPECT_FALSE(frame.CanMoveDown());
  frame.SelectStatements({0});
  EXPECT_FALSE(frame.CanMoveUp());
}

TEST_F(FrameStatementsTest, CloneCopiesExactlyTheSelectedStatementsBehindTheCurrent) {
  TVexaQuery& query = MakeQuery({"S0", "S1", "S2", "S3"});
  TTestDesigner& designer = Open(query);
  TFrameStatements& frame = *designer.Frame;
  query.GetStatements().GetItem(3)->SetDescription("Third: kept");
  ClickRow(frame, 2);
  ClickRow(frame, 3, Qt::ControlModifier);
  query.SetCurrentStatementQuiet(0);
  // Copied before cloning, because the original moves from index 3 to 5 and its copy takes index
  // 2.
  const std::string guid3 = query.GetStatements().GetItem(3)->GetGUID();
  frame.ActionCloneExecute();
  // The current statement is 0, so the copies take indexes 1 and 2 and the rest moves back by two.
  // The current statement itself is not copied, as it is not selected. Afterwards the copies are
  // selected and the last of them is current.
  EXPECT_EQ((std::vector<std::string>{"S0", "S2", "S3", "S1", "S2", "S3"}), SQLOf(query));
  EXPECT_EQ((std::vector<int>{1, 2}), frame.SelectionList());
  EXPECT_EQ(2, query.CurrentStatementIndex);
  EXPECT_EQ("Third: kept", query.GetStatements().GetItem(2)->GetDescription());
  // A copy in the same query gets a GUID of its own.
  EXPECT_NE(guid3, query.GetStatements().GetItem(2)->GetGUID());
}

TEST_F(FrameStatementsTest, TheGridsKeysMoveAndCloneWhileTheEditorKeepsCtrlDForItsDatePicker) {
  TVexaQuery& query = MakeQuery({"S0", "S1", "S2", "WHERE D > '03/02/2021'"});
  TTestDesigner& designer = Open(query);
  TFrameStatements& frame = *designer.Frame;
  // Qt delivers shortcuts only in the active window, so the keys below would do nothing without
  // this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&designer));
  QTableView& grid = frame.Grid();
  // Each command is named as the designer names it and shown in the grid's pop-up.
  const std::pair<const char*, const char*> commands[] = {{"ActionUp", "Move Statement Up"},
                                                          {"ActionDown", "Move Statement Down"},
                                                          {"ActionClone", "Clone Statements"}};
  for (const auto& [name, caption] : commands) {
    auto* action = grid.findChild<QAction*>(name);
    ASSERT_NE(nullptr, action) << name;
    EXPECT_EQ(caption, action->text().toStdString());
    EXPECT_TRUE(grid.actions().contains(action)) << name;
  }
  ClickRow(frame, 1);
  ASSERT_TRUE(grid.hasFocus());
  QTest::keyClick(&grid, Qt::Key_D, Qt::ControlModifier);
  // Ctrl+D moves the selected statement down from 1 to 2, and the selection goes with it. The two
  // Ctrl+U that follow therefore carry the same statement up to 0.
  EXPECT_EQ((std::vector<std::string>{"S0", "S2", "S1", "WHERE D > '03/02/2021'"}), SQLOf(query));
  EXPECT_EQ((std::vector<int>{2}), frame.SelectionList());
  QTest::keyClick(&grid, Qt::Key_U, Qt::ControlModifier);
  QTest::keyClick(&grid, Qt::Key_U, Qt::ControlModifier);
  EXPECT_EQ((std::vector<std::string>{"S1", "S0", "S2", "WHERE D > '03/02/2021'"}), SQLOf(query));
  // The first row goes no further up.
  QTest::keyClick(&grid, Qt::Key_U, Qt::ControlModifier);
  EXPECT_EQ((std::vector<std::string>{"S1", "S0", "S2", "WHERE D > '03/02/2021'"}), SQLOf(query));
  QTest::keyClick(&grid, Qt::Key_E, Qt::ControlModifier);
  // Ctrl+E puts the copy directly behind the current statement 0, hence S1 twice at the front.
  EXPECT_EQ((std::vector<std::string>{"S1", "S1", "S0", "S2", "WHERE D > '03/02/2021'"}), SQLOf(query));

  // In the editor Ctrl+D opens the date picker and moves nothing.
  ClickRow(frame, 4);
  // Kept to show that neither Ctrl+D nor Ctrl+E changes the list while the editor has the focus.
  const std::vector<std::string> before = SQLOf(query);
  TSQLEditor& editor = frame.Editor();
  editor.setFocus();
  // Byte 14 lies inside the quoted date, whose opening quote is at byte 10.
  editor.SetCursorBytePosition(14);
  QTest::keyClick(&editor, Qt::Key_D, Qt::ControlModifier);
  EXPECT_TRUE(frame.DatePicker().isVisible());
  EXPECT_EQ(QDate(2021, 2, 3), frame.DatePicker().selectedDate());
  // The key goes to the widget that has the focus, since the open picker has taken it from the
  // editor. It must be closed before the editor gets its next key.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QTest::keyClick(&editor, Qt::Key_E, Qt::ControlModifier);
  EXPECT_EQ(before, SQLOf(query));
}

TEST_F(FrameStatementsTest, DeletingLeavesOneStatement) {
  TVexaQuery& query = MakeQuery({"S0", "S1", "S2"});
  TTestDesigner& designer = Open(query);
  TFrameStatements& frame = *designer.Frame;
  ClickRow(frame, 1);
  ASSERT_TRUE(frame.DeleteSelectedStatements());
  EXPECT_EQ((std::vector<std::string>{"S0", "S2"}), SQLOf(query));
  EXPECT_TRUE(Session->Messages().empty());
  frame.SelectStatements({0, 1});
  // Both remaining statements are selected. The first is kept with a message, and the result is
  // still true because S1 was deleted.
  EXPECT_TRUE(frame.DeleteSelectedStatements());
  EXPECT_EQ((std::vector<std::string>{"S0"}), SQLOf(query));
  EXPECT_EQ((std::vector<std::string>{"You must leave one statement"}), Session->Messages());
  // With a single statement there is nothing to delete, so the result is false and the editor goes
  // on showing S0.
  EXPECT_FALSE(frame.DeleteSelectedStatements());
  EXPECT_EQ(1, query.GetStatements().GetCount());
  EXPECT_EQ("S0", frame.Editor().Text());
}

TEST_F(FrameStatementsTest, InsertedStatementFollowsTheCurrentAndTakesTheEditor) {
  TVexaQuery& query = MakeQuery({"S0", "S1"});
  TTestDesigner& designer = Open(query);
  // The result is the index of the new statement, one behind the current 0. The editor already
  // shows it, so the keys typed next are stored there without a click in the grid.
  EXPECT_EQ(1, designer.Frame->InsertStatement());
  EXPECT_EQ((std::vector<std::string>{"S0", "", "S1"}), SQLOf(query));
  EXPECT_EQ(1, query.CurrentStatementIndex);
  QTest::keyClicks(&designer.Frame->Editor(), "SELECT 9");
  EXPECT_EQ("SELECT 9", query.GetStatements().GetItem(1)->GetSQL());
}

TEST_F(FrameStatementsTest, DropsOfStatementsBetweenDesigners) {
  TVexaQuery& source = MakeQuery({"A0", "A1", "A2"});
  TVexaQuery& target = MakeQuery({"B0", "B1"});
  TTestDesigner& from = Open(source);
  TTestDesigner& to = Open(target);
  ClickRow(*from.Frame, 0);
  ClickRow(*from.Frame, 2, Qt::ControlModifier);
  source.GetStatements().GetItem(2)->SetDescription("Totals: all");
  QAbstractItemModel* fromModel = from.Frame->Grid().model();
  // The caller owns the object that mimeData returns. Only one cell of row 0 is passed, yet both
  // selected statements are carried, as the drop below shows.
  std::unique_ptr<QMimeData> drag(fromModel->mimeData({fromModel->index(0, 0)}));
  ASSERT_TRUE(drag->hasFormat(TFrameStatements::StatementsMimeType));
  QAbstractItemModel* toModel = to.Frame->Grid().model();
  // Row and column -1 with an invalid parent is how Qt reports a drop on the view itself and not
  // on an item.
  ASSERT_TRUE(toModel->canDropMimeData(drag.get(), Qt::CopyAction, -1, -1, QModelIndex()));
  ASSERT_TRUE(toModel->dropMimeData(drag.get(), Qt::CopyAction, -1, -1, QModelIndex()));
  // The copies go behind the target's current statement 0, and the last one, at index 2, becomes
  // current. The source keeps its own three.
  EXPECT_EQ((std::vector<std::string>{"B0", "A0", "A2", "B1"}), SQLOf(target));
  EXPECT_EQ(2, target.CurrentStatementIndex);
  EXPECT_EQ("Totals: all", target.GetStatements().GetItem(2)->GetDescription());
  EXPECT_EQ("A2", to.Frame->Editor().Text());
  EXPECT_EQ((std::vector<std::string>{"A0", "A1", "A2"}), SQLOf(source));

  // Onto its own grid: asked first; No copies nothing, Yes clones.
  std::unique_ptr<QMimeData> own(fromModel->mimeData({fromModel->index(0, 0)}));
  // The answers are used in order, No for the first drop and Yes for the second.
  Session->Prompter.Answers = {mrNo, mrYes};
  ASSERT_TRUE(fromModel->dropMimeData(own.get(), Qt::CopyAction, -1, -1, QModelIndex()));
  // The drop returns true whatever the answer, so only the count tells the result. Pending events
  // are processed first, so that work the drop has posted is finished.
  QCoreApplication::processEvents();
  EXPECT_EQ(3, source.GetStatements().GetCount());
  ASSERT_TRUE(fromModel->dropMimeData(own.get(), Qt::CopyAction, -1, -1, QModelIndex()));
  QCoreApplication::processEvents();
  // The two selected statements were added to the three.
  EXPECT_EQ(5, source.GetStatements().GetCount());
  EXPECT_EQ((std::vector<std::string>{"Do you wish to copy these statements",
                                      "Do you wish to copy these statements"}),
            Session->Messages());
  // Other data is refused.
  QMimeData text;
  text.setText("SELECT 1");
  EXPECT_FALSE(toModel->canDropMimeData(&text, Qt::CopyAction, -1, -1, QModelIndex()));
}

TEST_F(FrameStatementsTest, DatePickerOpensOnTheQuotedDateAndReplacesOnlyThatWord) {
  TVexaQuery& query = MakeQuery({"WHERE D > '03/02/2021' AND E"});
  TTestDesigner& designer = Open(query);
  TSQLEditor& editor = designer.Frame->Editor();
  QCalendarWidget& picker = designer.Frame->DatePicker();
  // Escape leaves the text as it was.
  TypeAt(editor, 14, "");
  QTest::keyClick(&editor, Qt::Key_D, Qt::ControlModifier);
  ASSERT_TRUE(picker.isVisible());
  // The date is read day first, so 03/02 is the third of February.
  EXPECT_EQ(QDate(2021, 2, 3), picker.selectedDate());
  // A date chosen before Escape must not reach the text.
  picker.setSelectedDate(QDate(2022, 5, 6));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ("WHERE D > '03/02/2021' AND E", query.GetStatements().GetItem(0)->GetSQL());
  // Enter takes the date chosen.
  TypeAt(editor, 14, "");
  QTest::keyClick(&editor, Qt::Key_D, Qt::ControlModifier);
  ASSERT_TRUE(picker.isVisible());
  picker.setSelectedDate(QDate(2022, 5, 6));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(picker.isVisible());
  // The sixth of May is written day first again, and the quotes around the word stay.
  EXPECT_EQ("WHERE D > '06/05/2022' AND E", query.GetStatements().GetItem(0)->GetSQL());
  EXPECT_TRUE(editor.hasFocus());
  // A word that is no date opens the picker on today.
  TypeAt(editor, 1, "");
  QTest::keyClick(&editor, Qt::Key_D, Qt::ControlModifier);
  // Day 0 of the date value is 30 December 1899. The cast drops the fraction, which is the time of
  // day.
  EXPECT_EQ(QDate(1899, 12, 30).addDays(static_cast<qint64>(Date().Val)), picker.selectedDate());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
}

TEST_F(FrameStatementsTest, VariableListInsertsTheTokenInPlaceOfTheWord) {
  TVexaQuery& query = MakeQuery({"WHERE D > xyz\r\nAND E"});
  TQueryParameter& parameter = query.GetParameters().AddNew();
  parameter.SetParamName("Start");
  TTestDesigner& designer = Open(query);
  TSQLEditor& editor = designer.Frame->Editor();
  // Byte 11 is inside "xyz", which takes bytes 10 to 12. Choosing an entry replaces the whole word
  // and does not split it at the caret.
  TypeAt(editor, 11, "");
  QTest::keyClick(&editor, Qt::Key_Q, Qt::ControlModifier);
  QListWidget& list = designer.Frame->VariableList();
  ASSERT_TRUE(list.isVisible());
  ASSERT_GT(list.count(), 1);
  // The query's own parameters come first, shown by their plain names; the inserted text is the
  // token made from the name.
  EXPECT_EQ("Start", list.item(0)->text().toStdString());
  // The system parameters follow the query's own.
  EXPECT_EQ("$", list.item(1)->data(Qt::UserRole).toString().left(1).toStdString());
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_FALSE(list.isVisible());
  EXPECT_EQ("WHERE D > $VStart$\r\nAND E", query.GetStatements().GetItem(0)->GetSQL());
  // Escape inserts nothing.
  QTest::keyClick(&editor, Qt::Key_Q, Qt::ControlModifier);
  QTest::keyClick(&list, Qt::Key_Escape);
  EXPECT_FALSE(list.isVisible());
  EXPECT_EQ("WHERE D > $VStart$\r\nAND E", query.GetStatements().GetItem(0)->GetSQL());
}

TEST_F(FrameStatementsTest, CompletionListOffersTheHostsTablesInsideTheEditor) {
  TVexaQuery& query = MakeQuery({"SELECT * FROM "});
  TTestDesigner& designer = Open(query);
  TSQLEditor& editor = designer.Frame->Editor();
  // Byte 14 is the end of the text, so the word at the caret is empty and follows FROM.
  TypeAt(editor, 14, "");
  QTest::keyClick(&editor, Qt::Key_H, Qt::ControlModifier);
  // The list is read by the session's work service; the editor waits read-only.
  EXPECT_TRUE(designer.Frame->Completing());
  // Keys typed now cannot change the text while the answer is still awaited.
  EXPECT_TRUE(editor.isReadOnly());
  // The reply has to be delivered before the list can show and the editor can be edited again.
  WaitForSessionWork();
  EXPECT_FALSE(editor.isReadOnly());
  QListWidget& list = designer.Frame->CompletionList();
  ASSERT_TRUE(list.isVisible());
  ASSERT_GT(list.count(), 0);
  // The list has to lie wholly within the editor's area, also when the caret is near an edge.
  EXPECT_TRUE(editor.rect().contains(list.geometry()));
  EXPECT_GE(list.width(), 230);
  // Read before Return is pressed, as that closes the list. The user role holds the text that will
  // be inserted.
  const std::string first = list.item(0)->data(Qt::UserRole).toString().toStdString();
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_FALSE(list.isVisible());
  EXPECT_EQ("SELECT * FROM " + first, query.GetStatements().GetItem(0)->GetSQL());
}

// Ctrl+H in the editor, after the text was typed into an empty statement
// (the rest of the statement standing after the caret), on the demo's data
// dictionary: what each context offers, in the list's order. The earlier
// statement of the query makes a temporary table and has been processed.
TEST_F(FrameStatementsTest, CompletionOffersWhatEachContextSaysOnTheDemoDictionary) {
  for (const char* dataName : {DemoSQLiteDataName, DemoFirebirdDataName}) {
    SCOPED_TRACE(dataName);
    // Each data name gets a fresh session, so tables or dictionaries of the first database cannot
    // turn up in the second.
    LogInAgain(dataName);
    OfferedOnTheDemoDictionary();
  }
}

// A separate void function, so that a failed ASSERT ends the checks for one data name and the
// caller's loop still goes on to the next.
void FrameStatementsTest::OfferedOnTheDemoDictionary() {
  using TTexts = std::vector<std::string>;
  TDBRelationList& dictionary = HostDB(*Session->Params).GetDBRelationList();
  ASSERT_NE(nullptr, dictionary.FindByName("PATIENT"));
  // This is a copy, so sorting it below leaves the dictionary alone. The first name is checked
  // before the sort, while the fields are still in the order given by the dictionary.
  TTexts patient = dictionary.FindByName("PATIENT")->GetFieldNames();
  ASSERT_GT(patient.size(), 3u);
  EXPECT_EQ("PATIENT.PATIENTID", patient.front());
  std::sort(patient.begin(), patient.end());
  // Takes the first list by value and appends the second without sorting, because the completion
  // list keeps its groups apart, for example COUNT(*) before the fields.
  auto join = [](TTexts first, const TTexts& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  TTexts tables;
  for (TVexaDBRelation& relation : dictionary)
    tables.push_back(relation.TableName);
  // The temporary table is no part of the host's dictionary, so it is added by hand before
  // sorting.
  tables.push_back("DIABETICS");
  std::sort(tables.begin(), tables.end());
  TTexts patientsWithP;
  // Keeps the fields whose names begin with P. Searching backwards from position 0 matches only at
  // the start.
  for (const std::string& field : patient)
    if (field.rfind("PATIENT.P", 0) == 0) patientsWithP.push_back(field);
  ASSERT_FALSE(patientsWithP.empty());

  // Typed is entered in front of After, so the caret ends up between the two when the list is
  // asked for.
  struct TCase {
    const char* Name;
    QString Typed;
    std::string After;
    TTexts Expected;
  };
  // The lists must match in full and in order. After "FROM PATIENT " an empty word offers the
  // tables and then WHERE, while a W narrows this to WHERE.
  const TCase cases[] = {
      {"an empty statement", "", "", {"DELETE", "INSERT", "SELECT", "UPDATE"}},
      {"a statement keyword begun", "se", "", {"SELECT"}},
      {"an empty word after WHERE", "SELECT * FROM PATIENT WHERE ", "",
       join({"COUNT(*)", "GROUP BY", "ORDER BY"}, patient)},
      {"after the table's name and a dot", "SELECT PATIENT.", " FROM PATIENT", patient},
      {"a field begun", "SELECT PATIENT.P", " FROM PATIENT", patientsWithP},
      {"an empty word in the select list", "SELECT ", " FROM PATIENT", join({"COUNT(*)"}, patient)},
      {"a table begun after FROM", "SELECT * FROM PAT", "", {"PATIENT"}},
      {"an empty word after FROM", "SELECT * FROM PATIENT ", "", join(tables, {"WHERE"})},
      {"a clause begun after FROM", "SELECT * FROM PATIENT W", "", {"WHERE"}},
      {"after SET", "UPDATE PATIENT SET ", "", join({"COUNT(*)"}, patient)},
      {"after INSERT INTO", "INSERT INTO J", "", {"JOURNAL"}},
      {"after ORDER BY", "SELECT * FROM PATIENT ORDER BY PATIENT.P", "", patientsWithP},
      {"the earlier statement's temporary table", "SELECT * FROM DIA", "", {"DIABETICS"}},
      {"its fields",
       "SELECT * FROM DIABETICS WHERE DIABETICS.",
       "",
       {"DIABETICS.DIAGNOSED", "DIABETICS.PATIENTID"}},
  };
  TVexaQuery& query =
      MakeQuery({"CREATE TEMP TABLE DIABETICS (PATIENTID INTEGER, DIAGNOSED DATE)", "SELECT 1"});
  // Statement 0 has to be processed while it is current, because the table it makes and its fields
  // are offered in the last two cases.
  ASSERT_TRUE(query.ProcessStatementSQL());
  query.SetCurrentStatementQuiet(1);
  TTestDesigner& designer = Open(query);
  TSQLEditor& editor = designer.Frame->Editor();
  QListWidget& list = designer.Frame->CompletionList();
  for (const TCase& c : cases) {
    // SetSQL changes the statement behind the editor's back, so Reload must follow before typing
    // at byte 0.
    query.GetStatements().GetItem(1)->SetSQL(c.After);
    designer.Frame->Reload();
    TypeAt(editor, 0, c.Typed);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
    WaitForSessionWork();
    // Stays empty when no list shows, so a missing list appears in the failure message as an empty
    // result.
    TTexts offered;
    if (list.isVisible())
      for (int row = 0; row < list.count(); ++row)
        offered.push_back(list.item(row)->text().toStdString());
    EXPECT_EQ(c.Expected, offered) << c.Name;
    // An open list would keep the focus, so it is closed before the next case types.
    if (list.isVisible()) QTest::keyClick(&list, Qt::Key_Escape);
  }
  // Enter puts the chosen field in place of the word typed.
  query.GetStatements().GetItem(1)->SetSQL(" FROM PATIENT");
  designer.Frame->Reload();
  TypeAt(editor, 0, "SELECT PATIENT.");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
  WaitForSessionWork();
  ASSERT_TRUE(list.isVisible());
  // Moves from the first entry to the second, which is patient[1] in the sorted fields. The chosen
  // text replaces "PATIENT." as a whole and does not add to it.
  QTest::keyClick(&list, Qt::Key_Down);
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_EQ("SELECT " + patient[1] + " FROM PATIENT", query.GetStatements().GetItem(1)->GetSQL());
  // Inside an unclosed comment nothing shows.
  query.GetStatements().GetItem(1)->SetSQL("");
  designer.Frame->Reload();
  TypeAt(editor, 0, "SELECT * /* who ");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
  WaitForSessionWork();
  // The demo text ends inside a comment that is never closed, so Ctrl+H finds nothing to complete
  // there.
  EXPECT_FALSE(list.isVisible());
}

TEST_F(FrameStatementsTest, CtrlClickOnAParameterTokenAsksToEditIt) {
  TVexaQuery& query = MakeQuery({"WHERE D > $VStart$ AND E"});
  TQueryParameter& parameter = query.GetParameters().AddNew();
  parameter.SetParamName("Start");
  TTestDesigner& designer = Open(query);
  TSQLEditor& editor = designer.Frame->Editor();
  std::vector<TQueryParameter*> edited;
  QObject::connect(designer.Frame, &TFrameStatements::EditParameter,
                   [&](TQueryParameter* chosen) { edited.push_back(chosen); });
  QTextCursor inside(editor.document());
  // The token $VStart$ takes positions 10 to 17, so 13 is inside it. Position 2 further down lies
  // in WHERE, outside any token.
  inside.setPosition(13);
  const QPoint token = editor.cursorRect(inside).center();
  QTextCursor outside(editor.document());
  outside.setPosition(2);
  const QPoint plain = editor.cursorRect(outside).center();
  // The event is built by hand because QTest::mouseMove cannot pass the Ctrl modifier.
  QMouseEvent hover(QEvent::MouseMove, token, editor.viewport()->mapToGlobal(token), Qt::NoButton,
                    Qt::NoButton, Qt::ControlModifier);
  QApplication::sendEvent(editor.viewport(), &hover);
  // The underline covers the whole token, eight characters with both dollar signs, and not just
  // the part under the mouse.
  EXPECT_EQ(10, editor.UnderlineStart());
  EXPECT_EQ(8, editor.UnderlineLength());
  QMouseEvent away(QEvent::MouseMove, plain, editor.viewport()->mapToGlobal(plain), Qt::NoButton,
                   Qt::NoButton, Qt::ControlModifier);
  QApplication::sendEvent(editor.viewport(), &away);
  EXPECT_EQ(-1, editor.UnderlineStart());
  // The click on plain text comes first, so an empty list proves that Ctrl+click alone emits
  // nothing.
  QTest::mouseClick(editor.viewport(), Qt::LeftButton, Qt::ControlModifier, plain);
  EXPECT_TRUE(edited.empty());
  QTest::mouseClick(editor.viewport(), Qt::LeftButton, Qt::ControlModifier, token);
  // Pointers are compared, so the signal must carry the query's own parameter and not a copy.
  EXPECT_EQ(std::vector<TQueryParameter*>{&parameter}, edited);
  // The click leaves the text and the caret as they were.
  EXPECT_EQ("WHERE D > $VStart$ AND E", editor.Text());
}

TEST_F(FrameStatementsTest, ReplaceInSelectedChangesOnlyTheSelectedStatements) {
  TVexaQuery& query = MakeQuery({"select Code from A", "SELECT CODE FROM B", "select code from C"});
  TTestDesigner& designer = Open(query);
  designer.Frame->SelectStatements({2, 0});
  // The search ignores case, as "Code" and "code" are both replaced. Statement 1 would match too
  // and is left out only because it is not selected.
  const TFrameStatements::TReplaced replaced = designer.Frame->ReplaceInSelected("code", "READCODE", false);
  EXPECT_EQ(2, replaced.Count);
  // The captions come in the order of the query, although the selection was given as 2, 0.
  EXPECT_EQ((std::vector<std::string>{query.GetStatements().GetItem(0)->GetCaption(),
                                      query.GetStatements().GetItem(2)->GetCaption()}),
            replaced.Statements);
  EXPECT_EQ(
      (std::vector<std::string>{"select READCODE from A", "SELECT CODE FROM B", "select READCODE from C"}),
      SQLOf(query));
  // The result converts to false when nothing was replaced.
  EXPECT_FALSE(designer.Frame->ReplaceInSelected("nothing", "x", false));
  EXPECT_EQ("select READCODE from A", designer.Frame->Editor().Text());
  // Renaming the output fields too: a hit list on the field follows.
  auto* hitlist = dynamic_cast<TQueryOutputHitlist*>(query.AddOutput(otHitlist));
  ASSERT_NE(nullptr, hitlist);
  hitlist->FieldName = "PATID";
  query.GetStatements().GetItem(2)->SetSQL("select PATID from C");
  designer.Frame->SelectStatements({2});
  // With the last argument true, the outputs that name the field are changed along with the SQL.
  // The hit list would otherwise go on asking for PATID.
  EXPECT_TRUE(designer.Frame->ReplaceInSelected("PATID", "PATIENT_ID", true));
  EXPECT_EQ("PATIENT_ID", hitlist->FieldName);
  EXPECT_EQ("select PATIENT_ID from C", query.GetStatements().GetItem(2)->GetSQL());
}

TEST_F(FrameStatementsTest, NamedLayoutsAreFilesOfTheConfigurationFolder) {
  TVexaQuery& query = MakeQuery({"S0", "S1"});
  TTestDesigner& designer = Open(query);
  TFrameStatements& frame = *designer.Frame;
  QTableView& grid = frame.Grid();
  grid.setColumnHidden(8, false);
  grid.horizontalHeader()->resizeSection(5, 211);
  frame.SaveNamedLayout("Wide");
  EXPECT_TRUE(std::filesystem::exists(TFrameStatements::LayoutFolder() + "StFrame_Wide.ini"));
  EXPECT_EQ(std::vector<std::string>{"Wide"}, frame.ListLayouts());
  // The grid is changed away from the saved state, so that loading the layout has something to
  // restore: column 8 shown and column 5 back from 90 to 211.
  grid.setColumnHidden(8, true);
  grid.horizontalHeader()->resizeSection(5, 90);
  // A missing layout changes nothing; a name that is no file name is refused.
  EXPECT_FALSE(frame.LoadNamedLayout("Missing"));
  EXPECT_TRUE(grid.isColumnHidden(8));
  // A name with a path in it is refused in two ways: loading returns false, while saving throws.
  EXPECT_FALSE(frame.LoadNamedLayout("../Wide"));
  EXPECT_THROW(frame.SaveNamedLayout("../x"), std::exception);
  EXPECT_TRUE(frame.LoadNamedLayout("Wide"));
  EXPECT_FALSE(grid.isColumnHidden(8));
  EXPECT_EQ(211, grid.horizontalHeader()->sectionSize(5));
  // The default layout is written when the frame goes, and read by the next one.
  Designers.clear();
  // Clearing the designers destroyed the first frame, but the query is kept elsewhere by the
  // fixture and can be opened again.
  TTestDesigner& next = Open(query);
  EXPECT_FALSE(next.Frame->Grid().isColumnHidden(8));
}

TEST_F(FrameStatementsTest, DuringARunNothingChanges) {
  TVexaQuery& query = MakeQuery({"S0", "S1", "S2"});
  TTestDesigner& designer = Open(query);
  TFrameStatements& frame = *designer.Frame;
  ClickRow(frame, 1);
  // From here each way of changing the query is tried: typing, moving, cloning, deleting,
  // inserting and editing a cell.
  frame.SetRunning(true);
  QTest::keyClicks(&frame.Editor(), "typed");
  EXPECT_EQ("S1", query.GetStatements().GetItem(1)->GetSQL());
  EXPECT_FALSE(frame.CanMoveUp());
  EXPECT_FALSE(frame.CanClone());
  EXPECT_FALSE(frame.DeleteSelectedStatements());
  // The result -1 stands for a refused insertion; otherwise it would be the new index.
  EXPECT_EQ(-1, frame.InsertStatement());
  QAbstractItemModel* model = frame.Grid().model();
  EXPECT_FALSE(model->setData(model->index(1, 5), "Description", Qt::EditRole));
  EXPECT_EQ(3, query.GetStatements().GetCount());
  frame.SetRunning(false);
  // The same cell takes an edit once the run is over, so the refusal above came from the run and
  // not from the column.
  EXPECT_TRUE(model->setData(model->index(1, 5), "Totals: sum", Qt::EditRole));
  // The tag is the part of the description before the colon, in capitals.
  EXPECT_EQ("TOTALS", query.GetStatements().GetItem(1)->GetDescriptionTag());
}

TEST_F(FrameStatementsTest, ChoosingASectionTagsTheSelectedStatements) {
  TVexaQuery& query = MakeQuery({"S0", "S1", "S2"});
  query.GetStatements().GetItem(0)->SetDescription("Setup: tables");
  TTestDesigner& designer = Open(query);
  designer.Frame->SelectStatements({1, 2});
  QComboBox& section = designer.Frame->SectionCombo();
  EXPECT_NE(-1, section.findText("SETUP"));
  section.setFocus();
  // Selecting the old text makes the typed section replace it instead of being added to it.
  section.lineEdit()->selectAll();
  QTest::keyClicks(&section, "Report");
  QTest::keyClick(&section, Qt::Key_Return);
  EXPECT_EQ("REPORT", query.GetStatements().GetItem(1)->GetDescriptionTag());
  EXPECT_EQ("REPORT", query.GetStatements().GetItem(2)->GetDescriptionTag());
  // Statement 0 was not selected and keeps its section.
  EXPECT_EQ("SETUP", query.GetStatements().GetItem(0)->GetDescriptionTag());
  // The grid's "Section" column edits with the same tags.
  QTableView& grid = designer.Frame->Grid();
  // The column is shown first, so that its cell can be edited in the grid.
  grid.setColumnHidden(6, false);
  const QModelIndex cell = grid.model()->index(0, 6);
  grid.setCurrentIndex(cell);
  grid.edit(cell);
  // Item views create their cell editors as children of the viewport, so the combo is looked for
  // there.
  auto* editor = grid.viewport()->findChild<QComboBox*>();
  ASSERT_NE(nullptr, editor);
  EXPECT_NE(-1, editor->findText("REPORT"));
  editor->setCurrentText("REPORT");
  // Return commits the text to the model; setting it in the combo alone would not change the
  // statement.
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ("REPORT", query.GetStatements().GetItem(0)->GetDescriptionTag());
  // The new tag replaces the old one at the front of the description: "REPORT: " is six letters, a
  // colon and a space, eight characters.
  EXPECT_EQ("REPORT: ", query.GetStatements().GetItem(0)->GetDescription().substr(0, 8));
}

} // namespace
