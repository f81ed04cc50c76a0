// The error pane: line breaks of database messages made uniform, and the
// line and column edits pointing at a place of the SQL.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>

#include "designer/uSQLErrorForm.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uQtAdapt.h"

TEST(SQLErrorFrame, LineBreaksBecomeCRLF) {
  struct TCase {
    const char* Message;
    const char* Shown;
  } cases[] = {{"one\ntwo", "one\r\ntwo"},
               {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
               {"a\vb\n\nc", "a\r\nb\r\n\r\nc"},
               {"lone\r", "lone\r"},
               {"", ""}};
  for (const TCase& c : cases)
    EXPECT_EQ(c.Shown, UniformLineBreaks(c.Message)) << c.Message;
}

// The pane points at the place the engine named: given beside the message,
// or named in the message's own words; without one the caret stays at the
// start. Columns count bytes of the SQL line.
TEST(SQLErrorFrame, ThePlaceTheEngineNamedIsShownAndSelected) {
  TestApplication();
  TSQLErrorFrame frame;
  frame.show();
  const std::string sql = "SELECT\r\n  A,\r\n  \xc3\xa9"
                          "BCDEF\r\nFROM T";
  const struct {
    const char* Message;
    TSQLPosition Position;
    int Line, Column;
    const char* Selected;
  } cases[] = {
      {"no such column: BCDEF", {3, 5}, 3, 4, "B"},
      {"Column unknown\r\nA\r\nAt line 2, column 3", {}, 2, 3, "A"},
      {"Token unknown - line 4, column 6\r\nT", {}, 4, 6, "T"},
      {"no place named", {}, 1, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    frame.ShowError(c.Message, sql, c.Position);
    EXPECT_TRUE(frame.ShowsError());
    EXPECT_EQ(c.Line, frame.LineEdit->value());
    EXPECT_EQ(c.Column, frame.ColumnEdit->value());
    EXPECT_EQ(c.Selected, StdStr(frame.SQLMemo->textCursor().selectedText()));
  }
  // The message is kept whole, every line of it.
  EXPECT_EQ("no place named", StdStr(frame.MessageMemo->toPlainText()));
}

// A run the user stopped is told in neutral words with an information mark.
TEST(SQLErrorFrame, AStopIsToldAsCancelledNotAsAFailure) {
  TestApplication();
  TSQLErrorFrame frame;
  frame.show();
  frame.ShowError("interrupted", "SELECT 1");
  const QImage failure = frame.Animation->pixmap().toImage();
  frame.ShowCancelled("Cancelled at your request while running Statement 1.", "SELECT 1");
  EXPECT_FALSE(frame.ShowsError());
  EXPECT_EQ("Cancelled at your request while running Statement 1.", StdStr(frame.MessageMemo->toPlainText()));
  EXPECT_NE(failure, frame.Animation->pixmap().toImage());
  EXPECT_EQ("SELECT 1", StdStr(frame.SQLMemo->toPlainText()));
}

TEST(SQLErrorFrame, LineAndColumnSelectThatCharacterAndFollowTheCaret) {
  TestApplication();
  TSQLErrorFrame frame;
  frame.show();
  frame.ShowError("Column unknown\nAt line 3, column 5", "SELECT\r\n  A,\r\n  BCDEF\r\nFROM T");
  EXPECT_EQ("Column unknown\r\nAt line 3, column 5", frame.MessageText());
  frame.LineEdit->setFocus();
  frame.LineEdit->selectAll();
  QTest::keyClicks(frame.LineEdit, "3");
  frame.ColumnEdit->selectAll();
  QTest::keyClicks(frame.ColumnEdit, "5");
  EXPECT_EQ("D", StdStr(frame.SQLMemo->textCursor().selectedText()));
  // A place outside the text changes nothing.
  frame.LineEdit->setValue(40);
  EXPECT_EQ("D", StdStr(frame.SQLMemo->textCursor().selectedText()));

  // A click in the SQL shows the caret's place.
  QTextCursor cursor(frame.SQLMemo->document()->findBlockByNumber(1));
  cursor.setPosition(cursor.position() + 2);
  frame.SQLMemo->setTextCursor(cursor);
  EXPECT_EQ(2, frame.LineEdit->value());
  EXPECT_EQ(3, frame.ColumnEdit->value());
}
