// The error pane: line breaks of database messages made uniform, and the
// line and column edits pointing at a place of the SQL.

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>

#include "designer/uSQLErrorForm.h"
#include "shell/uQtAdapt.h"
#include "tests/shell/ShellTestSupport.h"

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
