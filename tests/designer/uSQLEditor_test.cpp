// The SQL editor widget: the stored form of its text and the positions the
// engine uses, its colours after every kind of edit (typed, deleted, pasted,
// undone) against the colouring of the whole text, Beautify as one undo
// step, matching braces and the keys it keeps from the window's shortcuts.

#include "designer/uSQLEditor.h"

#include <QAction>
#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <random>

#include <gtest/gtest.h>

#include "tests/shell/ShellTestSupport.h"
#include "ui/uQtAdapt.h"
#include "ui/uShellWindow.h"

namespace {

class SQLEditorTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApplication();
    Window = std::make_unique<QWidget>();
    Editor = new TSQLEditor(Window.get());
    Editor->resize(600, 400);
    Window->resize(600, 400);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    Editor->setFocus();
  }

  static char KindLetter(TSQLColourKind kind) {
    return kind == TSQLColourKind::Reserved   ? 'R'
           : kind == TSQLColourKind::Variable ? 'V'
           : kind == TSQLColourKind::String   ? 'S'
                                              : '.';
  }
  // The colour of each character, block by block, as the editor shows it.
  std::vector<std::string> Shown() const {
    std::vector<std::string> blocks;
    for (QTextBlock block = Editor->document()->begin(); block.isValid(); block = block.next()) {
      std::string kinds(static_cast<std::size_t>(block.text().size()), '.');
      for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        const QColor colour = range.format.foreground().color();
        const char kind = colour == Editor->Style().Reserved    ? 'R'
                          : colour == Editor->Style().Variables ? 'V'
                          : colour == Editor->Style().Strings   ? 'S'
                                                                : '.';
        for (int i = range.start; i < range.start + range.length && i < static_cast<int>(kinds.size()); ++i)
          kinds[static_cast<std::size_t>(i)] = kind;
      }
      blocks.push_back(kinds);
    }
    return blocks;
  }
  // The same from the colouring of the whole stored text (a later word
  // colours over an earlier one, as the editor applies them).
  std::vector<std::string> Expected() const {
    std::vector<std::string> blocks;
    for (QTextBlock block = Editor->document()->begin(); block.isValid(); block = block.next())
      blocks.emplace_back(static_cast<std::size_t>(block.text().size()), '.');
    for (const TSQLColourRun& run : ColourSQL(Editor->Text()).Runs) {
      const int from = Editor->ByteToCharPosition(run.Start);
      const int to = Editor->ByteToCharPosition(run.Start + run.Length);
      for (int at = from; at < to; ++at) {
        const QTextBlock block = Editor->document()->findBlock(at);
        const int inBlock = at - block.position();
        std::string& kinds = blocks[static_cast<std::size_t>(block.blockNumber())];
        if (inBlock < static_cast<int>(kinds.size()))
          kinds[static_cast<std::size_t>(inBlock)] = KindLetter(run.Kind);
      }
    }
    return blocks;
  }

  std::unique_ptr<QWidget> Window;
  TSQLEditor* Editor = nullptr;
};

TEST_F(SQLEditorTest, StoredFormAndPositions) {
  struct TCase {
    const char* Given;
    const char* Stored;
    int Byte;
    int Char;
  };
  const TCase cases[] = {
      {"SELECT a\r\nFROM b", "SELECT a\r\nFROM b", 10, 9},
      {"SELECT a\nFROM b", "SELECT a\r\nFROM b", 12, 11},
      {"a\rb", "a\r\nb", 3, 2},
      {"é\r\n€x", "é\r\n€x", 7, 3},
      {"\xF0\x9F\x98\x80 x", "\xF0\x9F\x98\x80 x", 5, 3},
      {"", "", 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Given);
    Editor->SetText(c.Given);
    EXPECT_EQ(c.Stored, Editor->Text());
    EXPECT_EQ(c.Char, Editor->ByteToCharPosition(c.Byte));
    EXPECT_EQ(c.Byte, Editor->CharToBytePosition(c.Char));
    Editor->SetCursorBytePosition(c.Byte);
    EXPECT_EQ(c.Char, Editor->textCursor().position());
    EXPECT_EQ(c.Byte, Editor->CursorBytePosition());
  }
}

TEST_F(SQLEditorTest, ColoursFollowEveryEdit) {
  QSignalSpy edited(Editor, &TSQLEditor::TextEdited);
  Editor->SetText("SELECT A FROM T\r\nWHERE B = $VStart$");
  EXPECT_EQ(0, edited.count());
  EXPECT_EQ(Expected(), Shown());
  // Typing a quote turns the rest of the text into a string, on every line.
  Editor->SetCursorBytePosition(7);
  QTest::keyClicks(Editor, "'");
  EXPECT_EQ(Expected(), Shown());
  EXPECT_GT(edited.count(), 0);
  QTest::keyClick(Editor, Qt::Key_Backspace);
  EXPECT_EQ(Expected(), Shown());

  // Random keys, pastes and undos: the colours shown are those of the whole text.
  static const char* const pieces[] = {"SELECT", " ", "'", "$V", "$", "(", ")", ",", "x", "FROM", "é", "ab"};
  const QList<Qt::Key> keys = {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return, Qt::Key_Left,
                               Qt::Key_Right,     Qt::Key_Up,     Qt::Key_Down,   Qt::Key_Home};
  std::mt19937 random(361);
  for (int step = 0; step < 300; ++step) {
    const unsigned choice = random() % 10;
    if (choice < 5) {
      const QString piece = QString::fromUtf8(pieces[random() % std::size(pieces)]);
      // Keys for ASCII; other characters arrive as an input method gives them.
      if (piece.front().unicode() < 0x80)
        QTest::keyClicks(Editor, piece);
      else
        Editor->insertPlainText(piece);
    } else if (choice < 8)
      QTest::keyClick(Editor, keys[static_cast<int>(random() % keys.size())]);
    else if (choice == 8) {
      QApplication::clipboard()->setText("WHERE 'a\nb' = $VX$\n(");
      Editor->paste();
    } else {
      Editor->undo();
    }
    ASSERT_EQ(ColourSQL(Editor->Text()), Editor->Colouring()) << "step " << step;
    ASSERT_EQ(Expected(), Shown()) << "step " << step;
  }
}

TEST_F(SQLEditorTest, BeautifyIsOneUndoStepAndKeepsTheCaret) {
  const std::string text = "select Name, 'MiXed' from Tab\r\nwhere X = $VStart$";
  Editor->SetText(text);
  Editor->SetCursorBytePosition(9);
  Editor->Beautify(brUpperCase);
  EXPECT_EQ("SELECT NAME, 'MiXed' FROM TAB\r\nWHERE X = $VStart$", Editor->Text());
  EXPECT_EQ(9, Editor->CursorBytePosition());
  EXPECT_EQ(Expected(), Shown());
  Editor->undo();
  EXPECT_EQ(text, Editor->Text());
  // Nothing to change: no undo step either.
  Editor->SetText("SELECT 1");
  Editor->Beautify(brLeave);
  EXPECT_FALSE(Editor->document()->isUndoAvailable());
}

TEST_F(SQLEditorTest, MatchingBraceIsMarked) {
  Editor->SetText("SELECT COUNT((A)) FROM T");
  auto marked = [&] {
    std::vector<int> positions;
    for (const QTextEdit::ExtraSelection& selection : Editor->extraSelections())
      if (selection.cursor.hasSelection()) positions.push_back(selection.cursor.selectionStart());
    return positions;
  };
  Editor->SetCursorBytePosition(12);
  EXPECT_EQ((std::vector<int>{12, 16}), marked());
  Editor->SetCursorBytePosition(16);
  EXPECT_EQ((std::vector<int>{16, 12}), marked());
  Editor->SetCursorBytePosition(15);
  EXPECT_EQ((std::vector<int>{15, 13}), marked());
  Editor->SetCursorBytePosition(3);
  EXPECT_TRUE(marked().empty());
}

// The place a database error named: the caret goes there and the word
// there is marked (wavy), until the text changes; a place outside the text
// changes nothing.
TEST_F(SQLEditorTest, TheErrorsPlaceGetsTheCaretAndAMark) {
  Editor->SetText("SELECT A\r\nFROM T\r\nWHERE \xc3\xa9 = NO_SUCH_COLUMN");
  auto waved = [&] {
    std::string text;
    for (const QTextEdit::ExtraSelection& selection : Editor->extraSelections())
      if (selection.format.underlineStyle() == QTextCharFormat::WaveUnderline)
        text += StdStr(selection.cursor.selectedText()) + "|";
    return text;
  };
  const struct {
    int Line, Column;
    bool Marked;
    int Caret; // editor position
    const char* Mark;
  } cases[] = {
      {3, 12, true, 26, "NO_SUCH_COLUMN|"}, // columns count bytes: "é" is two
      {1, 8, true, 7, "A|"},
      {2, 5, true, 13, " |"},
      {2, 7, true, 15, ""}, // the end of a line: the caret there
      {4, 1, false, 15, ""},
      {1, 40, false, 15, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Line) + ":" + std::to_string(c.Column));
    EXPECT_EQ(c.Marked, Editor->MarkErrorAt(c.Line, c.Column));
    EXPECT_EQ(c.Caret, Editor->textCursor().position());
    if (c.Marked && *c.Mark) {
      EXPECT_EQ(c.Mark, waved());
    }
  }
  ASSERT_TRUE(Editor->MarkErrorAt(3, 12));
  EXPECT_EQ(14, Editor->ErrorMarkLength());
  // Typing takes the mark away.
  Editor->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
  EXPECT_EQ(-1, Editor->ErrorMarkStart());
  EXPECT_EQ("", waved());
}

TEST_F(SQLEditorTest, PopupKeysComeBeforeTheWindowsShortcuts) {
  auto* moveDown = new QAction("Move Statement Down", Window.get());
  moveDown->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  Window->addAction(moveDown);
  QSignalSpy triggered(moveDown, &QAction::triggered);
  QSignalSpy date(Editor, &TSQLEditor::DateRequested);
  QSignalSpy completion(Editor, &TSQLEditor::CompletionRequested);
  QSignalSpy variables(Editor, &TSQLEditor::VariablesRequested);
  Window->activateWindow();
  Editor->setFocus();
  QTest::keyClick(Editor, Qt::Key_D, Qt::ControlModifier);
  QTest::keyClick(Editor, Qt::Key_H, Qt::ControlModifier);
  QTest::keyClick(Editor, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(1, date.count());
  EXPECT_EQ(1, completion.count());
  EXPECT_EQ(1, variables.count());
  EXPECT_EQ(0, triggered.count());
  EXPECT_EQ("", Editor->Text());
  // Shift+Enter starts a line as Enter does.
  QTest::keyClicks(Editor, "a");
  QTest::keyClick(Editor, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(Editor, "b");
  EXPECT_EQ("a\r\nb", Editor->Text());
  EXPECT_EQ(2, Editor->document()->blockCount());
}

TEST_F(SQLEditorTest, TheWindowsCommandKeysWinOverTheEditorsOwn) {
  TShellSession session;
  TShellWindow shell(*Window, session.Context());
  bool enabled = true;
  shell.OnCommandEnabled = [&enabled](const std::string&) { return enabled; };
  int added = 0;
  QAction* add = shell.AddCommand("ActionNewStatement", "Add Statement", [&added] { ++added; });
  add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
  Window->addAction(add);
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  Editor->setFocus();
  shell.UpdateActions();
  QTest::keyClicks(Editor, "select 1");
  Editor->selectAll();
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->setText("before");
  // Ctrl+Ins, on this platform also the editor's copy key, is the window's.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(1, added);
  EXPECT_EQ("before", StdStr(clipboard->text()));
  // A key the window has no command for stays the editor's.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ("select 1", StdStr(clipboard->text()));
  // So does the key of a disabled command.
  enabled = false;
  shell.UpdateActions();
  clipboard->setText("before");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(1, added);
  if (QKeySequence::keyBindings(QKeySequence::Copy).contains(QKeySequence(Qt::CTRL | Qt::Key_Insert))) {
    EXPECT_EQ("select 1", StdStr(clipboard->text()));
  }
  EXPECT_EQ("select 1", Editor->Text());
}

TEST_F(SQLEditorTest, DroppedTokensGoWhereTheMouseLetsGo) {
  Editor->SetText("WHERE D >  AND E");
  QSignalSpy edited(Editor, &TSQLEditor::TextEdited);
  QTextCursor at(Editor->document());
  at.setPosition(10);
  const QPoint point = Editor->cursorRect(at).center();
  QMimeData data;
  data.setData(TSQLEditor::SQLTextMimeType, "$VStart$");
  QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Editor->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Editor->viewport(), &move);
  EXPECT_TRUE(move.isAccepted());
  QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Editor->viewport(), &drop);
  EXPECT_EQ("WHERE D > $VStart$ AND E", Editor->Text());
  EXPECT_GT(edited.count(), 0);
  EXPECT_EQ(Expected(), Shown());
}

} // namespace
